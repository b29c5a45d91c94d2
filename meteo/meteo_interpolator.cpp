/*
 * Sets up, advances, rewinds and frees the interpolator of one meteorological input. Construction
 * binds the shared grids, reads the control section, allocates the result grid and then opens the
 * inputs that the chosen method needs. ReadNextRecord moves those inputs forward together and
 * keeps currentDate on the record in use until atEnd_ is set; Rewind clears that flag and puts
 * them back before the start record. Failed construction, ReleaseModule and the destructor share
 * one cleanup, FreeOwned, which therefore has to cope with a half-built object and with repeated
 * calls.
 */
#include "meteo/meteo_interpolator.h"

#include <utility>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/zone_statistic.h"

namespace hydmo {

namespace {
constexpr std::size_t kMaxNameLength = 100;
constexpr double kDegreesToRadians = 3.14159265359 / 180;
}  // namespace

// The stage says which of the three BindGrids calls in Construct fills the entry. The cell area is
// marked optional so that its absence reaches the null check in Construct, which ends with its own
// exit code and message.
const GridRead<MeteoInterpolator> MeteoInterpolator::kGridReads[] = {
    {.grids = {grids::kRelCellArea},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .stage = kAreaStage,
     .grid = &MeteoInterpolator::relCellArea_},
    {.grids = {grids::kCoordX},
     .from = ReadsFrom::kSetUp,
     .stage = kCoordinateStage,
     .grid = &MeteoInterpolator::coordX_},
    {.grids = {grids::kCoordY},
     .from = ReadsFrom::kSetUp,
     .stage = kCoordinateStage,
     .grid = &MeteoInterpolator::coordY_},
    // Its own, under the input's name.
    {.grids = {grids::kScalingGrid},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .stage = kScalingStage,
     .grid = &MeteoInterpolator::scalingGrid_},
};

const GridPublish MeteoInterpolator::kGridPublishes[] = {
    {grids::kScenarioGrid},
    {grids::kRotatedCoordX, StepTurn::kSetUp},
    {grids::kRotatedCoordY, StepTurn::kSetUp},
};

const GridContract& MeteoInterpolator::GridContractOf() {
  // Built on the first call and shared by all instances, so it does not depend on the order in
  // which static objects of other source files are initialised.
  static const GridContract contract =
      GridContract::Of(GridProducer::kInterpolator, "interpolator", StepTurn::kForcing,
                       kGridPublishes, kSpinUpUnitReads, kGridReads, kDecompositionReads);
  return contract;
}

MeteoInterpolator::MeteoInterpolator(int& error, const SubModelContext& c,
                                     ZoneStatisticsRegistry* registry, int registryCapacity,
                                     const std::string& inputName, int resultGridIndex)
    : ModelComponent(c.diagnostics, c.controlFileName, c.writeAscii, c.writeDouble, c.writeNetCDF,
                     c.inputDirectory, c.outputDirectory, c.mpiCellCounts, c.haloSendList,
                     c.haloReceiveList, c.spinUpFlag, c.spinUpUnits),
      registry_(registry),
      registryCapacity_(registryCapacity),
      inputName_(inputName.substr(0, kMaxNameLength)),
      resultGridIndex_(resultGridIndex) {
  error = 0;
  try {
    // C++ does not run this class's destructor when its constructor throws, so both handlers have
    // to release the raw grids and the statistics themselves. The code is also stored in error,
    // because the caller receives no object to ask.
    Construct(c);
  } catch (const ExitCode& e) {
    error = e.code;
    CloseControlFile();
    FreeOwned();
    throw;
  } catch (...) {
    error = exit_codes::kConstructorException;
    CloseControlFile();
    FreeOwned();
    ThrowExitCode(error);
  }
}

// The order of the steps matters: the control section decides the method, the method decides the
// rows of the result grid and the inputs to open, and the statistics header needs the finished
// description.
void MeteoInterpolator::Construct(const SubModelContext& c) {
  if (diagnostics_) {
    *diagnostics_ << "file " << __FILE__ << ", compiled at " << __DATE__ << ", " << __TIME__
                  << kEndEntry;
  }
  SetModuleName(inputName_);
  if (diagnostics_)
    *diagnostics_ << "DEBUG: initializing interpolator for " << inputName_ << kEndEntry;

  gridTable = c.gridTable;
  progressInterval = c.progressInterval;
  timeStepMinutes = c.modelTimeStep;
  c.CopyGeometryTo(geometry);
  rowColumnRange = c.rowColumnRange;
  zoneIndex = c.zoneIndex;
  zoneCount = c.zoneCount;
  maxZoneCode = c.maxZoneCode;
  zoneOutputCount = c.zoneOutputCount;
  zoneOutputList = c.zoneOutputList;
  startDate = c.startDate;
  endDate = c.endDate;
  endDateKey = DateKey(endDate);
  if (gridTable != nullptr) {
    // These two grids are taken by fixed position in the table, not by name; without a table both
    // pointers stay null.
    zoneGrid_ = (*gridTable)[1].grid;
    elevationGrid_ = (*gridTable)[2].grid;
  }

  if (hydrologicResponseUnitGrid == nullptr) BindGrids(kSpinUpUnitReads, *this);
  BindGrids(kGridReads, *this, {.stage = kAreaStage});
  if (relCellArea_ == nullptr) {
    Fail(exit_codes::kRelCellAreaMissing,
         "\n-----------------------------------------------------------\nHydmo-KLV no "
         "longer works without a RelCellArea-Grid.\nIf this message appears, then something is "
         "wrong with the code,\nso please contact the author.\n"
         "-----------------------------------------------------------\n\n");
  }
  geometry.RelCellArea = relCellArea_;
  BindGrids(kGridReads, *this, {.stage = kCoordinateStage});
  // The inputs without stations (regression file, grid list) keep the plain cell
  // coordinates; station inputs may rotate them below.
  idwX_ = coordX_;
  idwY_ = coordY_;

  ReadControlSection();
  // A reference, not a copy: the slope converted to radians further down is also what config shows
  // from then on.
  const InterpolatorConfiguration& config = configuration_;
  const int method = config.method;

  // Method 9 reads whole grids on process 0 and scatters them.
  resultFirstRow_ = geometry.FirstOwnRow;
  // The bounds are kept as members because FreeOwned must free the grid with the bounds it was
  // allocated with. With 100 rows and own rows 1 to 50, process 0 allocates 1 to 100 for method 9
  // and 1 to 50 for the other methods.
  resultLastRow_ = geometry.LastOwnRow;
  if (method == kReadGrid && mpiRank == 0) {
    resultFirstRow_ = 1;
    resultLastRow_ = geometry.nrows;
  }
  resultGrid_ = matrix(resultFirstRow_, resultLastRow_, 1, geometry.ncols, geometry.nrows);
  RegisterGrid(resultGridIndex_, config.resultGridName, resultGrid_, nullptr, 0, inputName_,
               config.resultWriteCode, geometry.FirstOwnRow, geometry.LastOwnRow);
  // A cell that gets no value in a step keeps its earlier one, so nodata marks the cells that have
  // not had a value yet.
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r)
    for (int col = 1; col <= geometry.ncols; ++col) resultGrid_[r][col] = geometry.nodata_value;

  if (config.szenUse == 1 && (config.szenMeth == 5 || config.szenMeth == 6))
    ReadScenarioGrid(startDate.month);

  // With a nodataValue of 9999 the marker is -10000, below the -9999 that HasValidRegression
  // accepts, so no regression counts as valid before one is read or fitted.
  regression_.SetMissing(config.MissingMarker());
  const int unset = config.MissingDateMarker();
  currentDate = ModelDate{unset, unset, unset, unset, unset};
  for (StationFile& file : stationFiles_) file.date = currentDate;

  if (ReadsStationFiles()) {
    for (int k = 0; k < config.stationFileCount; ++k) {
      StationFile& file = stationFiles_[static_cast<std::size_t>(k)];
      AnalyzeStationFile(file);
      // The comparison waits for k = 1 because both files must have been analysed by then.
      if (k == 1) CompareStationFiles(stationFiles_[0], file);
      SeekStationStartDate(file);
      StationRecordBuffer& buffer = file.buffer;
      buffer.allocated = StationRecordBuffer::CapacityFor(file.stationCount);
      // Records and station values count from 1, hence the extra element in both. With 20 stations
      // each record gets 21 doubles, and records[0] stays without values.
      buffer.records.assign(static_cast<std::size_t>(buffer.allocated) + 1, StationRecord{});
      for (int i = 1; i <= buffer.allocated; ++i)
        buffer.records[static_cast<std::size_t>(i)].values.assign(
            static_cast<std::size_t>(file.stationCount) + 1, 0.0);
      buffer.filled = 0;
      buffer.position = buffer.allocated + 1;  // the first advance refills the buffer
    }
    // The mesh direction found here can replace the configured anisotropy, so it has to be settled
    // before the slope is converted. The conversion in turn comes before the rotation and must
    // happen once: 45 degrees become about 0.785, and a second pass would shrink that again.
    ComputeStationNeighbours();
    configuration_.anisotropySlope *= kDegreesToRadians;
    CreateRotatedCoordinates();
    CheckAnisotropy();
    ComputeStationSpacing();
    if (method == kBilinear || method == kBilinearGradientsAndResiduals) ChooseLookupStations();
    if (method == kBicubicSpline || method == kSplineGradientsAndResiduals) BuildSplineMesh();
    currentDate = stationFiles_[0].date;
  }
  if (method == kRegression || method == kIdwAndRegression) {
    // ReadNextRecord compares station and regression dates down to the hour, so records within one
    // hour could not be told apart. A step of 60 minutes passes, 59 ends the run.
    if (timeStepMinutes < 60) {
      Fail(exit_codes::kRegressionTimeStep,
           "interpolation method 2 or 3 with externally prepared regression files does "
           "not work for time steps less than one hour - please use interpolation methods 10 or "
           "11 instead");
    }
    OpenRegressionInput();
  }
  if (method == kReadGrid) OpenGridList();

  atEnd_ = false;
  description_ = BuildDescription();

  if (c.zoneRecords != nullptr) {
    // The statistics get their own copy of the zone records, with code, relative area and area sum
    // taken over and the other fields at their defaults. ZoneStatistic receives a pointer into
    // this vector, so do not resize it while statistics_ exists.
    statisticsZones_.assign(static_cast<std::size_t>(zoneCount) + 1, ZoneRecord{});
    for (int z = 0; z <= zoneCount; ++z) {
      statisticsZones_[static_cast<std::size_t>(z)].zoneCode = c.zoneRecords[z].zoneCode;
      statisticsZones_[static_cast<std::size_t>(z)].relativeArea = c.zoneRecords[z].relativeArea;
      statisticsZones_[static_cast<std::size_t>(z)].areaSum = c.zoneRecords[z].areaSum;
    }
  }
  int statisticsError = 0;
  statistics_ = new ZoneStatistic(
      statisticsError, diagnostics_, geometry.RelCellArea, geometry.nrows, geometry.ncols,
      statisticsZones_.empty() ? nullptr : statisticsZones_.data(), zoneCount, config.statisticCode,
      3, config.statisticFileName, outputDirectory, zoneOutputCount, zoneOutputList,
      stationFiles_[0].minuteColumn);
  // statistics_ is already assigned at this point, so the handlers in the constructor can delete
  // it when this throws.
  if (statisticsError != 0) ThrowExitCode(statisticsError);
  statistics_->WriteHeader(description_, inputName_, registry_, registryCapacity_);

  BindGrids(kGridReads, *this, {.stage = kScalingStage});
}

void MeteoInterpolator::LookUpRegionGrids() {
  BindRegionGrids();
}

void MeteoInterpolator::ReadScenarioGrid(int month) {
  // Without the strip table the other processes would keep a grid of zeros.
  LookUpRegionGrids();
  scenarioMonth_ = month;
  // month must lie in 1 to 12, while the file array starts at 0 with January: March, month 3,
  // takes element 2.
  const std::string& file =
      configuration_.scenarioGridFiles[static_cast<std::size_t>(scenarioMonth_ - 1)];
  // Holes of the zone area take 0, that is no change.
  ReadGrid(file, scenarioGrid_, 1, true, true, 0.0, false, true, false, false);
  // The scenario grid takes the table entry right after the result grid, so that entry must be
  // kept free for it. FreeScenarioGrid relies on the same offset.
  RegisterGrid(resultGridIndex_ + 1, file, scenarioGrid_, nullptr, 0, grids::kScenarioGrid, 0,
               geometry.FirstOwnRow, geometry.LastOwnRow);
}

// Without ReleaseModule (a test, or a run that ends early) the grids still go.
MeteoInterpolator::~MeteoInterpolator() {
  FreeOwned();
}

bool MeteoInterpolator::ReadsStationFiles() const {
  const int m = configuration_.method;
  // Methods 1 to 12 without 2 and 9. Method 3 counts as a station method because it combines
  // stations with a regression file.
  return m >= kIdw && m <= kThiessenWithLapseRate && m != kRegression && m != kReadGrid;
}

void MeteoInterpolator::Fail(int code, const std::string& message) const {
  // The throw below passes on the code alone, so the text has to be written first.
  if (diagnostics_) *diagnostics_ << "FATAL: " << message << kEndEntry;
  ThrowExitCode(code);
}

void MeteoInterpolator::GetCurrentDate(int& minute, int& hour, int& day, int& month,
                                       int& year) const {
  minute = currentDate.minute;
  hour = currentDate.hour;
  day = currentDate.day;
  month = currentDate.month;
  year = currentDate.year;
}

void MeteoInterpolator::SetEndDateToCurrent() {
  endDate = currentDate;
  // endDateKey must change together with endDate; Construct sets the pair the same way.
  endDateKey = DateKey(endDate);
}

void MeteoInterpolator::ReadNextRecord() {
  // An input at its end keeps its last record.
  if (atEnd_) return;
  const int method = configuration_.method;
  if (method == kReadGrid) {
    NextGridListEntry();
    return;
  }
  if (ReadsStationFiles()) {
    NextStationRecord(stationFiles_[0]);
    // File 0 leads: when it ends, currentDate stays on the last record and the second file is not
    // advanced.
    if (atEnd_) return;
    currentDate = stationFiles_[0].date;
    for (int k = 1; k < configuration_.stationFileCount; ++k)
      NextStationRecord(stationFiles_[static_cast<std::size_t>(k)]);
    for (int k = 0; k < configuration_.stationFileCount; ++k) {
      // Both files must stand on the same date after the advance, otherwise values of different
      // times would be combined.
      if (DateKey(stationFiles_[static_cast<std::size_t>(k)].date) != DateKey(currentDate))
        ReportDateMismatch();
    }
  }
  if (method == kRegression || method == kIdwAndRegression) {
    // A copy, because currentDate may change before the mismatch report needs the station date.
    // For method 2 it holds the previous record's date and is not compared.
    const ModelDate station = currentDate;
    NextRegressionRecord();
    if (atEnd_) return;
    const ModelDate& r = regressionDate_;
    // The minute is left out: a station record of 14:30 matches a regression record of 14:00, and
    // currentDate then takes the regression date.
    if (method == kIdwAndRegression && (r.year != station.year || r.month != station.month ||
                                        r.day != station.day || r.hour != station.hour))
      ReportRegressionDateMismatch(station);
    currentDate = regressionDate_;
  }
}

void MeteoInterpolator::Rewind() {
  // Without this, ReadNextRecord would return at once after a run that reached the end.
  atEnd_ = false;
  const int method = configuration_.method;
  if (ReadsStationFiles()) {
    for (int k = 0; k < configuration_.stationFileCount; ++k) {
      StationFile& file = stationFiles_[static_cast<std::size_t>(k)];
      // Offset and line count describe the same place in the file, so they have to be reset
      // together.
      file.buffer.nextBlockOffset = file.startOffset;
      file.buffer.linesBeforeNextBlock = file.linesBeforeStart;
      file.buffer.position = file.buffer.filled + 1;  // the next advance refills from the start row
      file.date = startDate;
    }
  }
  if (method == kRegression || method == kIdwAndRegression) {
    regressionFile_->Rewind();
    // Method 2 must not find itself at the end date at the next advance.
    if (method == kRegression) {
      // Method 3 needs no such reset, since station file 0 sets currentDate at the next advance.
      currentDate = startDate;
      regressionDate_ = startDate;
    }
  }
  if (method == kReadGrid) {
    gridList_->Rewind(startDate);
    stationFiles_[0].date = startDate;
  }
}

void MeteoInterpolator::FlushStatistics() {
  if (statistics_ != nullptr) statistics_->FlushRows();
}

// The interpolation methods are not built yet: a step refuses instead of publishing a grid.
void MeteoInterpolator::RefuseNotBuilt() const {
  RefuseNotAvailableYet(diagnostics_, "interpolation method " +
                                          std::to_string(configuration_.method) +
                                          " of the interpolator for " + inputName_);
}

void MeteoInterpolator::ReleaseModule() {
  if (diagnostics_) *diagnostics_ << "DEBUG: deleting interpolator for " << inputName_ << kEndEntry;
  // Unregisters grids, so it runs before the base class releases its own state.
  FreeOwned();
  ModelComponent::ReleaseModule();
}

void MeteoInterpolator::FreeScenarioGrid() {
  if (scenarioGrid_ == nullptr) return;
  // Process 0 holds all rows of this grid and the others their own rows, and the bounds passed to
  // FreeMatrix must follow that split.
  const bool whole = mpiRank == 0;
  FreeMatrix(scenarioGrid_, whole ? 1 : geometry.FirstOwnRow,
             whole ? geometry.nrows : geometry.LastOwnRow, 1, geometry.ncols);
  scenarioGrid_ = nullptr;
  UnregisterGrid(resultGridIndex_ + 1);
}

// Each raw pointer is checked before it is freed and set to null afterwards, so a second call
// finds nothing left to free.
void MeteoInterpolator::FreeOwned() {
  FreeScenarioGrid();
  // The pairs hold the addresses of the members, so the loop clears the grid pointers and table
  // indices themselves and not copies.
  for (auto [grid, index] :
       {std::pair{&rotatedX_, &rotatedXIndex_}, {&rotatedY_, &rotatedYIndex_}}) {
    if (*grid == nullptr) continue;
    FreeMatrix(*grid, geometry.FirstOwnRow, geometry.LastOwnRow, 1, geometry.ncols);
    *grid = nullptr;
    UnregisterGrid(*index);
    *index = 0;
  }
  // These are borrowed pointers to the plain or the rotated coordinates; they are cleared, not
  // freed, so that they do not point at the grids just released.
  idwX_ = idwY_ = nullptr;
  spline_.reset();
  splineMesh_ = SplineMesh{};
  meshCorners_.clear();
  if (secondSplineGrid_ != nullptr) {
    FreeMatrix(secondSplineGrid_, geometry.FirstOwnRow, geometry.LastOwnRow, 1, geometry.ncols);
    secondSplineGrid_ = nullptr;
  }
  if (resultGrid_ != nullptr) {
    FreeMatrix(resultGrid_, resultFirstRow_, resultLastRow_, 1, geometry.ncols);
    resultGrid_ = nullptr;
    UnregisterGrid(resultGridIndex_);
  }
  // The zone records handed to the statistics are still alive here, and deleting a null pointer
  // does nothing.
  delete statistics_;
  statistics_ = nullptr;
  for (StationFile& file : stationFiles_) file = StationFile{};
  regressionFile_.reset();
  gridList_.reset();
}

}  // namespace hydmo
