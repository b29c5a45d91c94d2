#include "config/configuration.h"

#include <mpi.h>

#include <exception>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/mpi_services.h"

namespace hydmo {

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
    this->gridTable = gridTable;
    zoneStatisticsRegistry = registry;
    zoneStatisticsCapacity = registryCapacity;
    landUseLayers.assign(1, nullptr);
  } catch (const ExitCode& e) {
    errorCode = e.code;
  } catch (...) {
    errorCode = exit_codes::kConstructorException;
  }
}

Configuration::~Configuration() {
  ReleaseTables();
}

void Configuration::CloseControlFileChecked() {
  if (controlFile == nullptr) return;
  const int status = std::fclose(controlFile);
  controlFile = nullptr;
  if (status != 0) {
    *diagnostics_ << "FATAL: error closing " << controlFileName << kEndEntry;
    ThrowExitCode(exit_codes::kControlFileClose);
  }
}

void Configuration::RunPreprocessingStage() {
  preprocessedControlFile = controlFileName;
  if (mpiRank == 0) {
    CompileSymbols(controlFileName, preprocessedControlFile);
  } else {
    preprocessedControlFile = controlFileName + ".intern";
    controlFileName = preprocessedControlFile;
  }
  // Nobody reads the preprocessed copy before process 0 has closed it.
  if (MpiRunning()) MPI_Barrier(MPI_COMM_WORLD);

  ReadOutputSettings(controlFileName, globalSettings);
  minToIntEnd = globalSettings.minToIntEnd;
  minToIntEndHours = globalSettings.minToIntEnd / 60.0;
  writeAsciiGrids = globalSettings.writeAsciiGrids;
  writeDoubleGrids = globalSettings.writeDoubleGrids;
  writeNetCDFGrids = globalSettings.writeNetCDFGrids;
  inputDirectory = globalSettings.inputDirectory;
  outputDirectory = globalSettings.outputDirectory;
  timeStepMinutes = globalSettings.timeStep;
}

void Configuration::ReportStageNotBuilt() {
  *diagnostics_ << "FATAL: stage " << stage
                << " of the configuration set-up (model domain and parameter tables) is not part"
                   " of this build of Hydmo"
                << kEndEntry;
  ThrowExitCode(exit_codes::kConstructorException);
}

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
      irrigationSwitch = 0;
      ReadIrrigationTable(tableLevel);
      ReadRadiationCorrectionSwitch();
      CloseControlFileChecked();
      break;
    default:
      ReportStageNotBuilt();
  }
  ++stage;
  return stage;
}

void Configuration::GetGlobalParameters(GlobalParameters& out) {
  out.preprocessedControlFile = std::move(preprocessedControlFile);
  preprocessedControlFile.clear();
  out.settings = globalSettings;
  out.geometry = geometry;
  out.start = startDate;
  out.end = endDate;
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
}

int Configuration::ReadSubstepCount() {
  if (!OpenControlFile()) {
    *diagnostics_ << "FATAL: Error opening " << controlFileName << kEndEntry;
    ThrowExitCode(exit_codes::kInputOpen);
  }
  int count = 1;
  if (SeekSection("[soil_surface_groundwater_substeps]", false)) {
    if (std::fscanf(controlFile, "%d", &count) != 1) {
      CloseControlFile();
      ReportControlFileError("sub step counter from [soil_surface_groundwater_substeps]", "");
    }
  }
  CloseControlFileChecked();
  substepCount = count;
  return count;
}

}  // namespace hydmo
