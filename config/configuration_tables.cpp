// The parameter tables of a run, read in the table stages of the set-up. The
// entries themselves are parsed by the table readers of their own files.
#include "config/configuration.h"
#include "config/irrigation_table.h"
#include "config/land_use_table.h"
#include "config/multilayer_table.h"
#include "config/soil_table.h"
#include "core/diagnostics.h"

namespace hydmo {

// Each reader releases the table of an earlier read first, then seeks its section in the control
// file and hands the open file to the parser, so a repeated read replaces the records instead of
// adding to them. The multi-layer section may be missing, and its reader then stops after the
// release. ReleaseTables frees the same four tables at once.
void Configuration::ReadMultiLayerLandUseTable() {
  MultiLayerLandUseTableRelease(multiLayerLandUseTable);
  if (!SeekSection("[multilayer_landuse]", false)) return;
  multiLayerLandUseTable = ReadMultiLayerLandUseEntries(*diagnostics_, controlFile);
}

void Configuration::ReadLandUseTable(int level) {
  LandUseTableRelease(landUseTable);
  SeekSection("[landuse_table]", true);
  landUseTable = ReadLandUseEntries(*diagnostics_, controlFile, level);
}

void Configuration::ReadSoilTable(int /*level*/) {
  DeleteSoilRecords(soilTable);
  SeekSection("[soil_table]", true);
  soilTable = hydmo::ReadSoilTable(*diagnostics_, controlFile);
}

void Configuration::ReadIrrigationTable(int /*level*/) {
  DeleteIrrigationRecords(irrigationTable);
  SeekSection("[irrigation]", true);
  ReadControlValue(controlFile, irrigationSwitch, "irrigation switch (0=off, 1=on)");
  // With the switch at 0 the irrigation section ends here: the old records are already released
  // and the table section is not looked for.
  if (irrigationSwitch == 0) return;
  SeekSection("[irrigation_table]", true);
  irrigationTable = hydmo::ReadIrrigationTable(*diagnostics_, controlFile, daysPerMonth);
}

void Configuration::ReadRadiationCorrectionSwitch() {
  SeekSection("[radiation_correction]", true);
  ReadControlValue(controlFile, radiationCorrectionSwitch, "radiation correction switch");
}

void Configuration::ReleaseTables() {
  MultiLayerLandUseTableRelease(multiLayerLandUseTable);
  LandUseTableRelease(landUseTable);
  DeleteSoilRecords(soilTable);
  DeleteIrrigationRecords(irrigationTable);
}

}  // namespace hydmo
