// The step of an interpolator: the record of the model date turned into the result grid
// over the own rows, post-processed, copied to the members of spin-up units and summed
// into the zone statistics.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "config/spin_up.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/mpi_services.h"
#include "core/zone_statistic.h"
#include "meteo/meteo_interpolator.h"

namespace hydmo {

namespace {

// The label of the progress line is right-aligned in this many characters.
constexpr std::size_t kProgressLabelWidth = 20;

}  // namespace

// Gate for InterpolateStep. The methods listed here are the ones that have a case in MethodValue,
// and the two switches must stay in step. A method added only there is refused before the step
// begins. One added only here falls to the default of MethodValue on a record that is not uniform,
// and its cells are then counted under kNoRegression.
bool MeteoInterpolator::MethodIsBuilt() const {
  switch (configuration_.method) {
    case kIdw:
    case kRegression:
    case kIdwAndRegression:
    case kThiessen:
    case kReadGrid:
    case kElevationDependentRegression:
    case kIdwAndElevationDependentRegression:
    case kThiessenWithLapseRate:
    case kBilinear:
    case kBilinearGradientsAndResiduals:
    case kBicubicSpline:
    case kSplineGradientsAndResiduals:
      return true;
    default:
      return false;
  }
}

// The view gets the start of the file's own vectors, including place 0, which holds no station:
// stations are numbered 1 to stationCount and the vectors have one element more. The arrays belong
// to the StationFile, so a view should not be kept across a new assignment of those vectors.
StationView MeteoInterpolator::Stations(int file) const {
  const StationFile& f = stationFiles_[static_cast<std::size_t>(file)];
  return StationView{f.stationCount, f.x.data(), f.y.data(), f.altitude.data(), f.values.data()};
}

// Only x and y differ from Stations(); altitudes and values come from the same StationFile, so
// both views show the record in use. The point compared with these stations must be given in the
// rotated system too.
StationView MeteoInterpolator::RotatedStations(int file) const {
  const auto k = static_cast<std::size_t>(file);
  const StationFile& f = stationFiles_[k];
  return StationView{f.stationCount, rotatedStationX_[k].data(), rotatedStationY_[k].data(),
                     f.altitude.data(), f.values.data()};
}

// Runs one step on the record already in use; it reads no station row itself. The order matters:
// the scenario values and whole-grid results must be ready before InterpolateRows reads them cell
// by cell, and the zone statistic stays open from before the first cell is added until after the
// last.
void MeteoInterpolator::InterpolateStep(const ModelDate& date) {
  // The names bind by position, so they must follow the member order of ModelDate: minute first,
  // year last. A swapped pair would still compile, as all of them are plain numbers.
  const auto [minute, hour, day, month, year] = date;
  if (!MethodIsBuilt()) RefuseNotBuilt();
  CheckStepDate(date);
  LookUpRegionGrids();
  if (!omp_in_parallel()) WriteProgressLine(date);
  if (configuration_.szenUse == 1) UpdateScenario(month, day);
  PrepareWholeGrid();

  // A record whose valid stations all report one value gives that value everywhere.
  const StationFile& first = stationFiles_[0];
  // The flag is also set when no station is valid, because UpdateUniformFlag then leaves minimum
  // and maximum both at 0. In that case the loop below finds nothing and the uniform value stays
  // the missing marker, so the cells are treated as having no value. With 3.5, a missing value and
  // 3.5, the record is uniform and the value is 3.5.
  uniformRecord_ = first.uniform;
  uniformValue_ = configuration_.MissingMarker();
  if (uniformRecord_) {
    for (int s = 1; s <= first.stationCount; ++s) {
      const double v = first.values[static_cast<std::size_t>(s)];
      if (IsValidValue(v, configuration_.nodataValue)) {
        uniformValue_ = v;
        break;
      }
    }
  }

  // Set once here, before the threads of InterpolateRows start; they only read it.
  postProcessing_ = PostProcessingSettings();

  statistics_->BeginStep();
  // Must come before the copy to the spin-up units, which takes the finished, post-processed value
  // of each unit's master cell.
  InterpolateRows();
  CopyUnitsAndAddStatistics();
  statistics_->FinishStep(year, month, day, hour, minute, 1);
}

// The initializers go by position and must match the member order of PostProcessing. Several
// neighbours are of the same kind, so an exchanged limit and replacement would not be noticed by
// the compiler.
PostProcessing MeteoInterpolator::PostProcessingSettings() const {
  const InterpolatorConfiguration& c = configuration_;
  return PostProcessing{c.scalingFactor,
                        c.lowerLimit,
                        c.lowerReplacement,
                        c.upperLimit,
                        c.upperReplacement,
                        c.szenUse == 1,
                        c.szenMeth == 1 || c.szenMeth == 6,
                        c.nodataValue};
}

// The own record must already stand at the model date; no nearest record is taken. The five parts
// are compared one by one without normalizing, so hour 24 of one day does not match hour 0 of the
// next. A difference ends the run.
void MeteoInterpolator::CheckStepDate(const ModelDate& date) const {
  const auto [minute, hour, day, month, year] = date;
  const ModelDate& own = currentDate;
  if (own.minute == minute && own.hour == hour && own.day == day && own.month == month &&
      own.year == year)
    return;
  *diagnostics_ << "FATAL: -----------------------------------------------------------------------"
                   "------\nerror in date columns of "
                << inputName_
                << "\n\nfirst Meteo data set (this is the set from which data is get:\n"
                << day << "." << month << "." << year << " " << hour << ":" << minute
                << " h\n\nbut in " << inputName_ << ":\n"
                << own.day << "." << own.month << "." << own.year << " " << own.hour << ":"
                << own.minute
                << " h\n\n-----------------------------------------------------------------------"
                   "------\n"
                << kEndEntry;
  ThrowExitCode(exit_codes::kInputDate);
}

void MeteoInterpolator::WriteProgressLine(const ModelDate& date) const {
  const auto [minute, hour, day, month, year] = date;
  if (diagnostics_ == nullptr || !ProgressLineDue(progressInterval, timeStepMinutes, minute, hour))
    return;
  std::string label = inputName_;
  // A name of 13 characters gets 7 blanks in front; one of 20 or more is written whole. The size
  // test is needed because the difference is unsigned and would wrap to a huge count for a longer
  // name.
  if (label.size() < kProgressLabelWidth) label.insert(0, kProgressLabelWidth - label.size(), ' ');
  DiagnosticsStream& diag = *diagnostics_;
  diag << label << " " << day << "." << month << "." << year << " " << hour;
  // Minutes appear only for steps shorter than an hour: a step of 30 gives "6:30 h", a step of 60
  // gives "6. h".
  if (timeStepMinutes >= 1 && timeStepMinutes <= 59)
    diag << ":" << minute << " h ";
  else
    diag << ". h ";
  if (configuration_.szenUse == 1) diag << "using scenarios!";
  diag << kEndEntry;
}

// Brings the scenario data to the date in one of two ways: methods 5 and 6 hold one grid per
// month, the others work out a value for the day at each scenario point. ScenarioValueAt makes the
// same distinction, so both tests must change together.
void MeteoInterpolator::UpdateScenario(int month, int day) {
  InterpolatorConfiguration& c = configuration_;
  if (c.szenMeth == 5 || c.szenMeth == 6) {
    // The grid is read again only when the month changes. A month outside 1 to 12 leaves the
    // present grid in use.
    if (month == scenarioMonth_ || month < 1 || month > 12) return;
    FreeScenarioGrid();
    ReadScenarioGrid(month);
    return;
  }
  // Starts at 1: place 0 of the list is not given a value.
  for (std::size_t i = 1; i < c.scenarioPoints.size(); ++i) {
    ScenarioPoint& point = c.scenarioPoints[i];
    // The day's value is stored in the point itself, because ScenarioValueAt later hands over the
    // points without a date.
    point[15] = ScenarioDayValue(point, month, day);
  }
}

// The grid methods use row and column, the point methods x and y. Without a loaded grid the
// scenario value is 0.0. The caller passes the unrotated cell coordinates, not those used for the
// inverse distance.
double MeteoInterpolator::ScenarioValueAt(int row, int column, double x, double y) const {
  const InterpolatorConfiguration& c = configuration_;
  if (c.szenMeth == 5 || c.szenMeth == 6)
    return scenarioGrid_ != nullptr ? scenarioGrid_[row][column] : 0.0;
  return NearestScenarioValue(c.scenarioPoints, x, y);
}

void MeteoInterpolator::PrepareWholeGrid() {
  // The whole-grid methods (splines, grid lists) fill the result grid here.
  const int method = configuration_.method;
  if (method == kReadGrid) ReadGridListStep();
  if (method == kBicubicSpline || method == kSplineGradientsAndResiduals) {
    // The configured nodata value is a bound on both sides, as in StoredValue: with 9999, the
    // lowest valid value is -9999.
    const double lowestValid = -configuration_.nodataValue;
    spline_->Interpolate(stationFiles_[0].values.data(), lowestValid, resultGrid_);
    // This method needs two grids: the intercepts of the first file go to the result grid, the
    // gradients of the second to a grid of their own. MethodValue joins them with the elevation of
    // the cell.
    if (method == kSplineGradientsAndResiduals)
      spline_->Interpolate(stationFiles_[1].values.data(), lowestValid, secondSplineGrid_);
  }
}

// Gives each cell of the own rows one of three outcomes: nodata for cells that are not computed
// here or are empty in a listed grid, a new post-processed value, or the content it already has,
// counted by cause. Rows are shared among threads, so whatever is called per cell must not change
// shared state, apart from the cell's own place in the result grid.
void MeteoInterpolator::InterpolateRows() {
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  // Two different nodata notions meet here. The geometry's value marks empty grid cells and is
  // compared for equality; the configured one bounds the valid range of station and result values.
  const double bound = configuration_.nodataValue;
  const GridMatrix zones = zoneGrid_;
  const GridMatrix owners = mpiRegions;
  // Stays null without spin-up, which switches off the member test in the loop.
  const GridMatrix masters = spinUpFlag != 0 ? masterHydrologicResponseUnitGrid : nullptr;
  const double rank = mpiRank;
  const bool scenario = configuration_.szenUse == 1;
  const GridMatrix scaling = scalingGrid_;
  const bool listedGrid = configuration_.method == kReadGrid;
  // Cells of this step without a value, by cause, and of them those without an earlier
  // value to keep.
  long noValue[kNoValueCauseCount] = {};
  // Each thread counts in its own copy, and the reduction adds them up at the end of the loop.
  long withoutEarlierValue = 0;
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : noValue[:kNoValueCauseCount], \
                                                            withoutEarlierValue)
  for (int r = first; r <= last; ++r) {
    const auto [c0, c1] = ColumnsOfRow(rowColumnRange, r, ncols);
    double* result = resultGrid_[r];
    for (int col = c0; col <= c1; ++col) {
      if (zones[r][col] == nodata || (owners != nullptr && owners[r][col] != rank) ||
          (masters != nullptr && masters[r][col] == nodata)) {
        // Member cells of spin-up units get nodata only for now; CopyUnitsAndAddStatistics
        // replaces it with the value of their master cell.
        result[col] = nodata;
        continue;
      }
      // These coordinates belong to the interpolation and must be in the same system as the
      // stations that IdwValue and the mesh methods use. The scenario lookup below takes coordX_
      // and coordY_ instead.
      const double x = idwX_[r][col];
      const double y = idwY_[r][col];
      double value = 0;
      const bool computed = MethodValue(r, col, x, y, value);
      if (computed && listedGrid && !(std::isfinite(value) && IsValidValue(value, bound))) {
        // A cell without data in the listed grid stays without.
        result[col] = nodata;
        continue;
      }
      if (computed && std::isfinite(value) && IsValidValue(value, bound)) {
        const double s = scenario ? ScenarioValueAt(r, col, coordX_[r][col], coordY_[r][col]) : 0;
        value = PostProcess(value, postProcessing_, s, scaling != nullptr,
                            scaling != nullptr ? scaling[r][col] : 0);
        // The limits and replacements apply as configured; only what left the range of
        // numbers is no value.
        if (std::isfinite(value)) {
          result[col] = value;
          continue;
        }
      }
      // No value this step: the cell keeps that of the previous step, never a marker.
      ++noValue[static_cast<int>(CauseOfNoValue(computed, value, x, y))];
      // Nodata left in the cell means there is nothing to keep. A single such cell makes
      // ReportCellsWithoutValue end the run.
      if (result[col] == nodata) ++withoutEarlierValue;
    }
  }
  // Called outside the thread loop and on every process, even one with no such cells, because the
  // counts are summed over all processes.
  ReportCellsWithoutValue(noValue, withoutEarlierValue);
}

// Looks for the reason only after a cell has failed, so cells with a value do not pay for it. A
// missing regression is known from MethodValue's return; otherwise the stations are examined again
// for this point.
NoValueCause MeteoInterpolator::CauseOfNoValue(bool computed, double value, double x,
                                               double y) const {
  if (!computed) return NoValueCause::kNoRegression;
  if (std::isfinite(value) && IsValidValue(value, configuration_.nodataValue)) {
    // A value that the scaling, scenario or scaling grid took out of the range of numbers.
    return NoValueCause::kNotFinite;
  }
  // Same choice of stations as in IdwValue, so that the cause is sought with the distances that
  // the interpolation used.
  const bool anisotropic = configuration_.anisotropyRatio < 1;
  const double scale = anisotropic ? configuration_.anisotropyRatio : 1.0;
  NoValueCause cause = InverseDistanceNoValueCause(anisotropic ? RotatedStations(0) : Stations(0),
                                                   x, y, idw_, scale);
  // The gradients of methods 6 and 8 come from the second file.
  if (cause == NoValueCause::kNotFinite && configuration_.stationFileCount == 2)
    cause = InverseDistanceNoValueCause(anisotropic ? RotatedStations(1) : Stations(1), x, y, idw_,
                                        scale);
  return cause;
}

// Returns silently when each cell has a value, ends the run when a cell has neither a new nor an
// earlier one, and otherwise may write a warning. With several processes both arguments come back
// as totals over all of them.
void MeteoInterpolator::ReportCellsWithoutValue(long* noValue, long& withoutEarlierValue) const {
  if (MpiRunning() && mpiSize > 1) {
    long counts[kNoValueCauseCount + 1];
    for (int k = 0; k < kNoValueCauseCount; ++k) counts[k] = noValue[k];
    counts[kNoValueCauseCount] = withoutEarlierValue;
    // With 0 cells on one process and 5 on another, both go on with 5 and take the same decision
    // below. On local counts, one process would end the run while the other waited for it in a
    // later collective call. The return for a total of 0 must therefore stay after this call.
    MPI_Allreduce(MPI_IN_PLACE, counts, kNoValueCauseCount + 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
    for (int k = 0; k < kNoValueCauseCount; ++k) noValue[k] = counts[k];
    withoutEarlierValue = counts[kNoValueCauseCount];
  }
  long total = 0;
  for (int k = 0; k < kNoValueCauseCount; ++k) total += noValue[k];
  if (total == 0) return;

  const InterpolatorConfiguration& c = configuration_;
  // For weight 2 the maximum distance is held as a square, so the root is taken for the message:
  // 100000000 is shown as 10000.
  const double distance = c.idwWeight == 2 ? std::sqrt(c.maxDistance) : c.maxDistance;
  std::ostringstream causes;
  const char* separator = "";
  for (int k = 0; k < kNoValueCauseCount; ++k) {
    if (noValue[k] == 0) continue;
    causes << separator << noValue[k] << " cells: ";
    separator = "; ";
    // The counters are indexed by the cause's number, so the causes must be numbered from 0
    // without gaps up to kNoValueCauseCount.
    switch (static_cast<NoValueCause>(k)) {
      case NoValueCause::kNoStationValue:
        causes << "no station has a valid value";
        break;
      case NoValueCause::kBeyondMaximumDistance:
        causes << "every station with a value lies beyond the maximum distance of " << distance;
        if (c.anisotropyRatio < 1)
          causes << " (anisotropic distance, the main axis difference shortened by b/a = "
                 << c.anisotropyRatio << ")";
        break;
      case NoValueCause::kWeightsUnderflow:
        causes << "the weights (idw-weight " << c.idwWeight
               << ") of every station in reach are below the smallest number";
        break;
      case NoValueCause::kNotFinite:
        causes << "the value is beyond the range of numbers";
        break;
      case NoValueCause::kNoRegression:
        causes << "the step has no regression";
        break;
    }
  }
  const ModelDate& d = currentDate;
  std::ostringstream text;
  if (withoutEarlierValue > 0) {
    text << "FATAL: " << inputName_ << " has no value at " << d.day << "." << d.month << "."
         << d.year << " " << d.hour << ":" << d.minute << " for " << withoutEarlierValue
         << " cells without an earlier value to keep (" << causes.str() << ")";
    // Only process 0 writes the message, but every process goes on to the exit below.
    if (diagnostics_ != nullptr && mpiRank == 0) *diagnostics_ << text.str().c_str() << kEndEntry;
    ThrowExitCode(exit_codes::kStationFileRead);
  }
  // Cells out of reach of the stations are reported when the station warnings are on;
  // a record or regression without any value always.
  const long outOfReach = noValue[static_cast<int>(NoValueCause::kBeyondMaximumDistance)] +
                          noValue[static_cast<int>(NoValueCause::kWeightsUnderflow)];
  // With the station warnings off, 10 cells that are all out of reach stay unreported; if one of
  // the 10 has another cause, the warning is written and names all causes.
  if (diagnostics_ == nullptr || mpiRank != 0 || (stationWarnings_ == 0 && total == outOfReach))
    return;
  text << "WARNING: " << inputName_ << " at " << d.day << "." << d.month << "." << d.year << " "
       << d.hour << ":" << d.minute << ": " << total
       << " cells keep the value of the previous step (" << causes.str() << ")";
  *diagnostics_ << text.str().c_str() << kEndEntry;
}

// Returns false only when the method gives no value at all. True does not promise a usable number:
// the value may be the missing marker, so the caller still checks range and finiteness before
// post-processing.
bool MeteoInterpolator::MethodValue(int row, int column, double x, double y, double& value) const {
  const InterpolatorConfiguration& c = configuration_;
  const int method = c.method;
  // The lapse-rate method still moves the uniform value to the cell's elevation; the
  // regressions and grid lists do not use the stations' record.
  if (uniformRecord_ && method != kThiessenWithLapseRate && method != kRegression &&
      method != kElevationDependentRegression && method != kReadGrid) {
    value = uniformValue_;
    return true;
  }
  switch (method) {
    case kIdw:
      value = IdwValue(x, y);
      return true;
    case kRegression:
    case kElevationDependentRegression:
      // Without a regression for the step the cell keeps what it had.
      if (!HasValidRegression()) return false;
      value = RegressionCellValue(row, column);
      return true;
    case kIdwAndRegression:
    case kIdwAndElevationDependentRegression: {
      // Needed in both cases: as a part of the blend, and as the whole value when the step has no
      // regression.
      const double idw = IdwValue(x, y);
      value = HasValidRegression() ? BlendRegressionAndIdw(RegressionCellValue(row, column), idw,
                                                           c.idwFraction, c.nodataValue)
                                   : idw;
      return true;
    }
    case kReadGrid:
      // The grid of the list was read into the result grid before the loop.
      value = resultGrid_[row][column];
      return true;
    case kThiessen:
      value =
          NearestStation(Stations(0), coordX_[row][column], coordY_[row][column], c.nodataValue);
      return true;
    case kThiessenWithLapseRate:
      // The nearest-station methods pair the unrotated cell coordinates with the unrotated
      // stations; mixing the two systems would pick the wrong station.
      value = NearestStationLapseRate(Stations(0), coordX_[row][column], coordY_[row][column],
                                      elevationGrid_[row][column], ConfiguredLapseRates(),
                                      c.nodataValue);
      return true;
    case kBilinear:
      // The mesh methods take the rotated stations whatever the anisotropy ratio is, so those
      // arrays must be filled for them even at a ratio of 1.
      value = BilinearFromMesh(meshCorners_[MeshCellIndex(row, column)], RotatedStations(0), x, y,
                               idw_);
      return true;
    case kBilinearGradientsAndResiduals: {
      // One set of corners serves both files. This holds only if station numbers mean the same
      // places in each, which is what CompareStationFiles checks.
      const MeshCorners& corners = meshCorners_[MeshCellIndex(row, column)];
      // An intercept of 12 and a gradient of -0.006 give 12 - 3 = 9 at an elevation of 500.
      const double intercept = BilinearFromMesh(corners, RotatedStations(0), x, y, idw_);
      const double gradient = BilinearFromMesh(corners, RotatedStations(1), x, y, idw_);
      // A missing part leaves the cell without a value instead of a sum of markers.
      value = IsValidValue(intercept, c.nodataValue) && IsValidValue(gradient, c.nodataValue)
                  ? intercept + gradient * elevationGrid_[row][column]
                  : c.MissingMarker();
      return true;
    }
    case kBicubicSpline: {
      // Still the unprocessed spline value that PrepareWholeGrid wrote in this step;
      // InterpolateRows then overwrites it. Where the spline left nodata, the inverse distance
      // fills in.
      const double spline = resultGrid_[row][column];
      value = spline != geometry.nodata_value ? spline : IdwValue(x, y);
      return true;
    }
    case kSplineGradientsAndResiduals: {
      const double intercept = resultGrid_[row][column];
      const double gradient = secondSplineGrid_[row][column];
      const double nodata = geometry.nodata_value;
      value = intercept != nodata && gradient != nodata
                  ? intercept + gradient * elevationGrid_[row][column]
                  : IdwValue(x, y);
      return true;
    }
    default:
      return false;
  }
}

// Works on a copy, so the configuration keeps its values. An upper lapse rate of -9999 with an
// inversion height of 800 gives -9999 for both; the test against -9998 avoids comparing for exact
// equality.
LapseRates MeteoInterpolator::ConfiguredLapseRates() const {
  const InterpolatorConfiguration& c = configuration_;
  LapseRates rates{c.lapseRate, c.inversionHeight, c.fixedUpperLapseRate, c.pTypeFlag != 0};
  // Without a fixed upper lapse rate there is no inversion either.
  if (c.fixedUpperLapseRate <= -9998) rates.inversionHeight = rates.upperLapseRate = -9999;
  return rates;
}

// The point must be in the same system as the stations chosen here: rotated for a ratio below 1,
// unrotated otherwise.
double MeteoInterpolator::IdwValue(double x, double y) const {
  return configuration_.anisotropyRatio < 1
             ? InverseDistanceAnisotropic(RotatedStations(0), x, y, idw_)
             : InverseDistance(Stations(0), x, y, idw_);
}

// A second pass over the own rows, separate from InterpolateRows because a member may lie in a row
// before its master's; only when all rows are done is each master value final.
void MeteoInterpolator::CopyUnitsAndAddStatistics() {
  const double nodata = geometry.nodata_value;
  const GridMatrix zones = zoneGrid_;
  const GridMatrix owners = mpiRegions;
  const bool units = spinUpFlag != 0 && masterHydrologicResponseUnitGrid != nullptr &&
                     hydrologicResponseUnitGrid != nullptr && spinUpUnits != nullptr;
  // Without units to fill and without an active statistic the pass would change nothing.
  if (!units && !statistics_->IsActive()) return;
  const double rank = mpiRank;
  const int firstRow = geometry.FirstOwnRow;
  const int lastRow = geometry.LastOwnRow;
  // A member cell copies its master, which is never a member itself: the rows are
  // independent. The statistic keeps per-row sums.
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = firstRow; r <= lastRow; ++r) {
    const auto [c0, c1] = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
    for (int col = c0; col <= c1; ++col) {
      if (zones[r][col] == nodata || (owners != nullptr && owners[r][col] != rank)) continue;
      // Nodata in the master grid marks a member cell; its unit number then leads to the row and
      // column of the master. Numbers below 1 or beyond the list are passed over, and the cell
      // stays nodata.
      if (units && masterHydrologicResponseUnitGrid[r][col] == nodata) {
        const int id = static_cast<int>(hydrologicResponseUnitGrid[r][col]);
        // The first cell of a unit lies in the rows of its process.
        if (id >= 1 && id < static_cast<int>(spinUpUnits->size())) {
          const HydrologicResponseUnit& unit = (*spinUpUnits)[static_cast<std::size_t>(id)];
          // Rows of other processes are not computed here, so a master outside the own rows is not
          // copied.
          if (unit.row >= geometry.FirstOwnRow && unit.row <= geometry.LastOwnRow)
            resultGrid_[r][col] = resultGrid_[unit.row][unit.column];
        }
      }
      // A cell without data in a listed grid has no part in the zone means.
      if (resultGrid_[r][col] == nodata) continue;
      // The zone grid holds zone codes, which zoneIndex turns into places in the statistic.
      // Without that table all cells count for zone 0.
      const int zone = zoneIndex != nullptr ? zoneIndex[static_cast<int>(zones[r][col])] : 0;
      statistics_->AddCellValue(r, col, zone, resultGrid_[r][col], 1.0);
    }
  }
}

void MeteoInterpolator::WriteResultGrid() {
  WriteGridOutputs(resultGridIndex_, 1, false);
}

}  // namespace hydmo
