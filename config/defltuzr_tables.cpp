// The parameter tables of a run, read in the table stages of the set-up. The
// entries themselves are parsed by the table readers of their own files.
#include "config/defltuzr.h"
#include "config/irrigtable.h"
#include "config/landuse.h"
#include "config/multilayer.h"
#include "config/soiltable.h"
#include "core/diagnostics.h"

namespace hydmo {

// The section is optional: when it is not found, the method returns with the earlier table already
// released and no entries read.
void defaultini::ReadMultiLayerLandUseTable() {
  MultiLayerLandUseTableRelease(multiLayerLandUseTable);
  if (!SeekSection("[multilayer_landuse]", false)) return;
  multiLayerLandUseTable = ReadMultiLayerLandUseEntries(*diagnostics_, controlFile);
}

void defaultini::ReadLandUseTable(int level) {
  LandUseTableRelease(landUseTable);
  SeekSection("[landuse_table]", true);
  landUseTable = ReadLandUseEntries(*diagnostics_, controlFile, level);
}

void defaultini::ReadSoilTable(int /*level*/) {
  DeleteSoilRecords(soilTable);
  SeekSection("[soil_table]", true);
  // The qualifier is needed because the member of the same name hides the namespace's reader.
  soilTable = hydmo::ReadSoilTable(*diagnostics_, controlFile);
}

void defaultini::ReadIrrigationTable(int /*level*/) {
  // This leaves the pointer null, so a run with the switch at 0 holds no irrigation table.
  DeleteIrrigationRecords(irrigationTable);
  SeekSection("[irrigation]", true);
  ReadControlValue(controlFile, irrigationSwitch, "irrigation switch (0=off, 1=on)");
  // Any value other than 0 goes on to read the table.
  if (irrigationSwitch == 0) return;
  SeekSection("[irrigation_table]", true);
  // daysPerMonth must be filled by now: its entries 1 to 12 limit and step the rule dates. The
  // returned array holds the record count in element 0's code, with records from index 1.
  irrigationTable = hydmo::ReadIrrigationTable(*diagnostics_, controlFile, daysPerMonth);
}

void defaultini::ReadRadiationCorrectionSwitch() {
  SeekSection("[radiation_correction]", true);
  ReadControlValue(controlFile, radiationCorrectionSwitch, "radiation correction switch");
}

void defaultini::ReleaseTables() {
  MultiLayerLandUseTableRelease(multiLayerLandUseTable);
  LandUseTableRelease(landUseTable);
  DeleteSoilRecords(soilTable);
  // Deleting also nulls the pointer, so repeating this call frees nothing twice.
  DeleteIrrigationRecords(irrigationTable);
}

}  // namespace hydmo
