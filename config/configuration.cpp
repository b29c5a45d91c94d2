/*
 * Takes a run through its set-up one stage at a time and hands the results to the components built
 * afterwards. The caller repeats RunInitStage until done is set; a stage relies on the fields,
 * grid-table entries and open control file that earlier stages left behind. GetGlobalParameters
 * then copies the settings but passes tables as plain pointers, which ReleaseModule makes invalid.
 * Failures travel as ExitCode exceptions, and RunOnRoot turns one on process 0 into the same one
 * on every process.
 */
#include "config/configuration.h"

#include <mpi.h>

#include <algorithm>
#include <exception>

#include "config/irrigation_table.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/mpi_services.h"

namespace hydmo {

// Exceptions from the body end up in errorCode. The base class is constructed outside the try
// block, so an exception from there still reaches the caller.
Configuration::Configuration(int& errorCode, DiagnosticsStream* stream,
                             const std::string& controlFileName, ZoneStatisticsRegistry* registry,
                             int registryCapacity, int /*tableLevel*/, GridTable* gridTable)
    : ModelComponent(stream, controlFileName, false, false, false, std::string(), std::string(),
                     nullptr, nullptr, nullptr, 0, nullptr) {
  errorCode = 0;
  try {
    // Level 1 tables are not supported: every run works with level 2.
    tableLevel = 2;
    *diagnostics_ << "file defltuzr, compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
    SetModuleName("defaults");
    // The parameter hides the member of the same name, so the assignment needs this->.
    this->gridTable = gridTable;
    zoneStatisticsRegistry = registry;
    zoneStatisticsCapacity = registryCapacity;
    // Element 0 is reserved for the land-use grid of the cells, so layer k can sit at element k.
    landUseLayers.assign(1, nullptr);
  } catch (const ExitCode& e) {
    errorCode = e.code;
  } catch (...) {
    errorCode = exit_codes::kConstructorException;
  }
}

// Frees tables and grids when a run ends without ReleaseModule. After ReleaseModule both calls run
// a second time, so they must cope with having nothing left to free.
Configuration::~Configuration() {
  ReleaseTables();
  ReleaseOwnedGrids();
}

// The order matters: the fix-point days are written while their entry and stack still exist,
// entries leave the grid table before the owned grids are freed, and the base class comes last.
void Configuration::ReleaseModule() {
  if (released_) return;
  // Set before the work starts, so a second call does nothing even if the first one ended in an
  // exception.
  released_ = true;
  // The coupling lists (their accumulators are freed with the other grids).
  if (couplingMode != 0) {
    semaphoreFileName.clear();
    informSemaphoreFileName.clear();
    informSemaphoreContent.clear();
    couplingReads.clear();
    couplingWrites.clear();
    couplingStatistics.clear();
  }
  // The river links and halo lists.
  HaloSendList = nullptr;
  HaloReceiveList = nullptr;
  MPICellCounts = nullptr;
  decomposition = MPIDecomposition{};
  ReleaseTables();

  // The fix-point days of layer 1 as they stand at the end, for a later run.
  if (multipleStartTimesIndex > 0) {
    const GridTableEntry& entry = (*gridTable)[multipleStartTimesIndex];
    GatherStack(multipleStartTimesIndex, nullptr);
    WriteStack(entry.fileName + "_End", entry.stack, maxFixPointCount, writeAsciiGrids,
               writeDoubleGrids, writeNetCDFGrids);
  }
  multipleStartTimes.clear();
  multipleStartTimesIndices.clear();
  for (int kind = 0; kind < kLayerGridKinds; ++kind) {
    layerGrids[kind].clear();
    layerGridIndices[kind].clear();
  }
  landUseLayers.clear();
  variableGridIndices.clear();
  variableGridReadCodes.clear();
  DeleteGridStatistics();

  // Entries 1 and 2 are not part of gridCount, hence the 2: with gridCount 5 the entries 1 to 7
  // are unregistered. The cap keeps the loop inside the table.
  const int lastIndex = std::min(gridCount + 2, kGridTableLimit - 1);
  if (gridTable != nullptr)
    for (int index = 1; index <= lastIndex; ++index) UnregisterGrid(index);
  ReleaseOwnedGrids();
  // These members are only shortcuts, so they are reset once the grids are gone and cannot lead to
  // freed memory.
  zoneGrid = elevationGrid = nullptr;
  mpiRegions = mpiHelper = nullptr;
  geometry.RelCellArea = nullptr;
  temperatureMovingAverageStack = nullptr;

  // The base's pointers look into the vectors below and are reset before that memory goes.
  rowColumnRange = nullptr;
  zoneRecords = nullptr;
  zoneIndex = nullptr;
  // Swapping with an empty temporary gives the memory back at once; clear() would keep the
  // capacity.
  std::vector<RowColumnRange>().swap(rowColumnRangeTable);
  std::vector<ZoneRecord>().swap(zoneRecordTable);
  std::vector<int>().swap(zoneIndexTable);
  std::vector<int>().swap(regionIndexTable);
  std::vector<RegionRecord>().swap(regionRecordTable);
  inputDirectory.clear();
  outputDirectory.clear();
  ModelComponent::ReleaseModule();
}

// ---- grids the configuration owns ----

GridMatrix Configuration::NewGrid(int first, int last) {
  return owned_.NewGrid(*this, first, last);
}

StackMatrix Configuration::NewStack(int first, int last, int levels) {
  return owned_.NewStack(*this, first, last, levels);
}

void Configuration::Adopt(GridMatrix grid, int first, int last) {
  owned_.Adopt(grid, first, last);
}

void Configuration::FreeOwnedGrid(GridMatrix grid) {
  owned_.Free(*this, grid);
}

void Configuration::ReleaseOwnedGrids() {
  owned_.Release(*this, false);
}

void Configuration::DomainRows(int& first, int& last) const {
  if (mpiRank == 0) {
    first = 1;
    last = geometry.nrows;
    return;
  }
  BandRows(first, last);
}

// With 100 rows, own rows 26..50 give 25..51 and own rows 1..25 give 1..26, as there is no halo
// beyond the grid's edge. A last own row below the first counts as not set and extends the band to
// the last row, so 0 and 0 give 1..100.
void Configuration::BandRows(int& first, int& last) const {
  const int nrows = geometry.nrows;
  first = std::max(1, geometry.FirstOwnRow);
  last = geometry.LastOwnRow >= first ? std::min(nrows, geometry.LastOwnRow) : nrows;
  if (first > 1) --first;
  if (last < nrows) ++last;
}

// A missing grid table is treated like a full one. Valid indices start at 1, which leaves 0 to
// mean that no entry is free.
int Configuration::FreeGridIndex(const std::string& message) {
  const int index = gridTable != nullptr ? gridTable->FirstFreeIndex(1) : 0;
  if (index > 0) return index;
  *diagnostics_ << "FATAL: " << message << kEndEntry;
  ThrowExitCode(exit_codes::kGridTable);
}

// The index is looked up first, so a full table throws before any grid is allocated. gridCount has
// to grow with each registration, because ReleaseModule unregisters entries only up to gridCount +
// 2.
int Configuration::CreateGrid(const std::string& name, const std::string& fileName, int first,
                              int last, int writeCode, const std::string& fullMessage) {
  const int index = FreeGridIndex(fullMessage);
  GridMatrix grid = NewGrid(first, last);
  RegisterGrid(index, fileName, grid, nullptr, 1, name, writeCode, first, last);
  ++gridCount;
  return index;
}

// Switches the entry's first write digit to 1 for a single call and puts the old value back on
// both ways out, so an exception does not change the later outputs of the grid.
void Configuration::WriteOnce(int index) {
  GridTableEntry& entry = (*gridTable)[index];
  const int saved = entry.writeDigit1;
  entry.writeDigit1 = 1;
  try {
    WriteGridOutputs(index, 1, false);
  } catch (...) {
    entry.writeDigit1 = saved;
    throw;
  }
  entry.writeDigit1 = saved;
}

// An entry that is registered but has no grid also gives 0, so a positive result can be
// dereferenced.
int Configuration::FindGridWithData(const std::string& name) const {
  const int index = FindGrid(name, true);
  return index > 0 && (*gridTable)[index].grid != nullptr ? index : 0;
}

// ---- failures every process ends with ----

void Configuration::RunOnRoot(const std::function<void()>& work) {
  // Stays 0 on the other processes until the broadcast overwrites it with the code of process 0.
  int code = 0;
  if (mpiRank == 0) {
    try {
      work();
    } catch (const ExitCode& e) {
      code = e.code;
    }
  }
  // Every process has to arrive here, as the broadcast is collective. If work throws code 28 on
  // process 0, all processes receive 28 and throw it below.
  if (mpiSize > 1 && MpiRunning()) MPI_Bcast(&code, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (code != 0) ThrowExitCode(code);
}

// ---- the staged set-up ----

void Configuration::CloseControlFileChecked() {
  // A file that is already closed is no error, so callers need not track whether an earlier stage
  // closed it.
  if (controlFile == nullptr) return;
  const int status = std::fclose(controlFile);
  // Cleared before the status is checked: after fclose the stream is gone even on failure, and
  // closing it again would be undefined.
  controlFile = nullptr;
  if (status != 0) {
    *diagnostics_ << "FATAL: error closing " << controlFileName << kEndEntry;
    ThrowExitCode(exit_codes::kControlFileClose);
  }
}

void Configuration::OpenControlFileChecked() {
  if (OpenControlFile()) return;
  *diagnostics_ << "FATAL: error opening " << controlFileName << kEndEntry;
  ThrowExitCode(exit_codes::kInputOpen);
}

void Configuration::RunPreprocessingStage() {
  preprocessedControlFile = controlFileName;
  if (mpiRank == 0) {
    CompileSymbols(controlFileName, preprocessedControlFile);
  } else {
    // Only process 0 compiles the file; the others build the name themselves, so the suffix must
    // match the one CompileSymbols uses.
    preprocessedControlFile = controlFileName + ".intern";
    controlFileName = preprocessedControlFile;
  }
  // Nobody reads the preprocessed copy before process 0 has closed it.
  if (MpiRunning()) MPI_Barrier(MPI_COMM_WORLD);

  // Every process reads the settings itself from the preprocessed copy, so nothing has to be
  // broadcast here.
  ReadOutputSettings(controlFileName, globalSettings);
  minToIntEnd = globalSettings.minToIntEnd;
  // Minutes to hours: 90 becomes 1.5.
  minToIntEndHours = globalSettings.minToIntEnd / 60.0;
  writeAsciiGrids = globalSettings.writeAsciiGrids;
  writeDoubleGrids = globalSettings.writeDoubleGrids;
  writeNetCDFGrids = globalSettings.writeNetCDFGrids;
  inputDirectory = globalSettings.inputDirectory;
  outputDirectory = globalSettings.outputDirectory;
  timeStepMinutes = globalSettings.timeStep;
}

// Stages 0 to 22 each take one call and the next call sets done. The counter moves on only after a
// stage has returned, so an exception leaves it at the failed stage.
int Configuration::RunInitStage(bool& done) {
  done = false;
  switch (stage) {
    case 0:
      RunPreprocessingStage();
      break;
    case 1:
      RunGridSectionsStage();
      break;
    case 2:
      // The control file was opened in stage 1 and stays open.
      ReadModelTime();
      endDateKey = DateKey(endDate);
      break;
    case 3:
      ReadMultiLayerLandUseTable();
      ReadLandUseTable(tableLevel);
      break;
    case 4:
      ReadSoilTable(tableLevel);
      break;
    case 5:
      // Starts as off, so the later stages see 0 unless reading the section turns it on.
      irrigationSwitch = 0;
      ReadIrrigationTable(tableLevel);
      ReadRadiationCorrectionSwitch();
      CloseControlFileChecked();
      break;
    case 6:
      RunDomainStage();
      break;
    case 7:
      RunZoneStage();
      break;
    case 8:
      ReadOrCreateStandardGrids();
      ReadVariableGrids();
      break;
    case 9: {
      // Needs the grids of stage 8. The pointer stays null when no such grid holds data yet.
      const int index = FindGridWithData(grids::kRelCellArea.Name());
      geometry.RelCellArea = index > 0 ? (*gridTable)[index].grid : nullptr;
      break;
    }
    case 10:
      CheckCellSizes();
      break;
    case 11:
      CreateCoordinateGrids();
      break;
    case 12:
      // Entry 2 is the elevation model. Its maximum is taken over all processes, so each of them
      // ends up with the same value although it may hold only a band of rows.
      elevationGrid = (*gridTable)[2].grid;
      maxElevation = GlobalMaximum(2);
      break;
    case 13:
      RunLandUseLayerStage();
      break;
    case 14:
      // A single layer gets its parameter grids as well.
      if (landUseLayerCount > 0) {
        *diagnostics_ << "generateMultiLayerParameterGrids..." << kEndEntry;
        generateMultiLayerParameterGrids(landUseLayerCount);
        *diagnostics_ << "...ok" << kEndEntry;
      }
      break;
    case 15:
      if (irrigationSwitch != 0) {
        *diagnostics_ << "check_irrig_Codes" << kEndEntry;
        check_irrig_Codes(FindGrid(grids::kIrrigationCodes.Name(), false));
        *diagnostics_ << "...ok" << kEndEntry;
      } else {
        DeleteIrrigationRecords(irrigationTable);
      }
      break;
    case 16:
      *diagnostics_ << "check_SOIL_Codes..." << kEndEntry;
      // Replaces the soil codes in the grid by table positions, so it must run once per reading of
      // the grid; a second pass would take positions for codes.
      check_SOIL_Codes(FindGrid(grids::kSoilTypes.Name(), false));
      *diagnostics_ << "...ok" << kEndEntry;
      break;
    case 17:
      break;  // a step of level 1 tables, which no run uses
    case 18:
      *diagnostics_ << "make_Slope_and_Aspect..." << kEndEntry;
      make_Slope_and_Aspect();
      *diagnostics_ << "...ok" << kEndEntry;
      break;
    case 19:
      *diagnostics_ << "check_ice_firn_grid..." << kEndEntry;
      check_ice_firn_grid();
      *diagnostics_ << "...ok" << kEndEntry;
      break;
    case 20:
      *diagnostics_ << "MakeRegionWeightGrids..." << kEndEntry;
      MakeRegionWeightGrids();
      *diagnostics_ << "...ok" << kEndEntry;
      break;
    case 21:
      // Nothing to do; the number only keeps the sequence of stages without a gap.
      break;
    case 22:
      // The control file stays open for the final call.
      *diagnostics_ << "GetCouplingParameters..." << kEndEntry;
      GetCouplingParameters();
      *diagnostics_ << "...ok" << kEndEntry;
      break;
    default:
      // The counter is not advanced here, so further calls come back to this branch, where closing
      // an already closed file does nothing.
      CloseControlFileChecked();
      SetProgressInterval(1);
      done = true;
      return stage;
  }
  ++stage;
  return stage;
}

void Configuration::GetGlobalParameters(GlobalParameters& out) {
  // A moved-from string has no specified content, so it is cleared explicitly; a second call then
  // hands out an empty name.
  out.preprocessedControlFile = std::move(preprocessedControlFile);
  preprocessedControlFile.clear();
  out.settings = globalSettings;
  out.geometry = geometry;
  out.start = startDate;
  out.end = endDate;
  // This and the other table pointers are borrowed: the tables stay with this object, and the
  // receiver must neither free them nor use them after the release.
  out.rowColumnRange = rowColumnRange;
  out.zoneRecords = zoneRecords;
  out.zoneIndex = zoneIndex;
  out.zoneCount = zoneCount;
  out.maxZoneCode = maxZoneCode;
  out.standardGridCount = gridCount;
  out.landUseTable = landUseTable;
  out.soilTable = soilTable;
  out.irrigationTable = tableLevel == 2 ? irrigationTable : nullptr;
  out.multiLayerLandUseTable = multiLayerLandUseTable;
  out.writeAsciiGrids = writeAsciiGrids;
  out.writeDoubleGrids = writeDoubleGrids;
  out.writeNetCDFGrids = writeNetCDFGrids;
  out.inputDirectory = inputDirectory;
  out.outputDirectory = outputDirectory;
  out.mpiCellCounts = MPICellCounts;
  out.haloSendList = HaloSendList;
  out.haloReceiveList = HaloReceiveList;
  out.regionCount = regionCount;
  out.maxRegionCode = maxRegionCode;
  // data() of an empty vector need not be null, so the receiver gets an explicit null when there
  // are no regions.
  out.regionIndex = regionIndexTable.empty() ? nullptr : regionIndexTable.data();
  out.regionRecords = regionRecordTable.empty() ? nullptr : regionRecordTable.data();
}

int Configuration::ReadSubstepCount() {
  if (!OpenControlFile()) {
    *diagnostics_ << "FATAL: Error opening " << controlFileName << kEndEntry;
    ThrowExitCode(exit_codes::kInputOpen);
  }
  // Kept when the section is absent; a section that is present must hold a readable number.
  int count = 1;
  if (SeekSection("[soil_surface_groundwater_substeps]", false)) {
    if (!ScanControlNumber(controlFile, count, "sub step counter",
                           " in [soil_surface_groundwater_substeps]")) {
      // The plain close is used because the checked one could throw its own code and hide the
      // reading error reported next.
      CloseControlFile();
      ReportControlFileError("sub step counter from [soil_surface_groundwater_substeps]", "");
    }
  }
  // Closed before the count is stored, so a failed close leaves substepCount as it was.
  CloseControlFileChecked();
  substepCount = count;
  return count;
}

}  // namespace hydmo
