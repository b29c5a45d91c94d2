// The step of an interpolator: the record of the model date turned into the result grid
// over the own rows, post-processed, copied to the members of spin-up units and summed
// into the zone statistics.
#include <omp.h>

#include <algorithm>
#include <string>

#include "config/spin_up.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/zone_statistic.h"
#include "meteo/meteo_interpolator.h"

namespace hydmo {

namespace {

constexpr const char* kNoStation = "no station within the specified search radius!";
// The label of the progress line is right-aligned in this many characters.
constexpr std::size_t kProgressLabelWidth = 20;

}  // namespace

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

StationView MeteoInterpolator::Stations(int file) const {
  const StationFile& f = stationFiles_[static_cast<std::size_t>(file)];
  return StationView{f.stationCount, f.x.data(), f.y.data(), f.altitude.data(), f.values.data()};
}

StationView MeteoInterpolator::RotatedStations(int file) const {
  const auto k = static_cast<std::size_t>(file);
  const StationFile& f = stationFiles_[k];
  return StationView{f.stationCount, rotatedStationX_[k].data(), rotatedStationY_[k].data(),
                     f.altitude.data(), f.values.data()};
}

void MeteoInterpolator::InterpolateStep(int minute, int hour, int day, int month, int year) {
  if (!MethodIsBuilt()) RefuseNotBuilt();
  CheckStepDate(minute, hour, day, month, year);
  LookUpRegionGrids();
  if (!omp_in_parallel()) WriteProgressLine(minute, hour, day, month, year);
  if (configuration_.szenUse == 1) UpdateScenario(month, day);
  PrepareWholeGrid();

  // A record whose valid stations all report one value gives that value everywhere.
  const StationFile& first = stationFiles_[0];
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

  postProcessing_ = PostProcessingSettings();

  statistics_->BeginStep();
  InterpolateRows();
  CopyUnitsAndAddStatistics();
  statistics_->FinishStep(year, month, day, hour, minute, 1);
}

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

void MeteoInterpolator::CheckStepDate(int minute, int hour, int day, int month, int year) const {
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

void MeteoInterpolator::WriteProgressLine(int minute, int hour, int day, int month,
                                          int year) const {
  if (diagnostics_ == nullptr || !ProgressLineDue(progressInterval, timeStepMinutes, minute, hour))
    return;
  std::string label = inputName_;
  if (label.size() < kProgressLabelWidth) label.insert(0, kProgressLabelWidth - label.size(), ' ');
  DiagnosticsStream& diag = *diagnostics_;
  diag << label << " " << day << "." << month << "." << year << " " << hour;
  if (timeStepMinutes >= 1 && timeStepMinutes <= 59)
    diag << ":" << minute << " h ";
  else
    diag << ". h ";
  if (configuration_.szenUse == 1) diag << "using scenarios!";
  diag << kEndEntry;
}

void MeteoInterpolator::UpdateScenario(int month, int day) {
  InterpolatorConfiguration& c = configuration_;
  if (c.szenMeth == 5 || c.szenMeth == 6) {
    if (month == scenarioMonth_ || month < 1 || month > 12) return;
    FreeScenarioGrid();
    ReadScenarioGrid(month);
    return;
  }
  for (std::size_t i = 1; i < c.scenarioPoints.size(); ++i) {
    ScenarioPoint& point = c.scenarioPoints[i];
    point[15] = ScenarioDayValue(point, month, day);
  }
}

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
    const double lowestValid = -configuration_.nodataValue;
    spline_->Interpolate(stationFiles_[0].values.data(), lowestValid, resultGrid_);
    if (method == kSplineGradientsAndResiduals)
      spline_->Interpolate(stationFiles_[1].values.data(), lowestValid, secondSplineGrid_);
  }
}

void MeteoInterpolator::InterpolateRows() {
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  const GridMatrix zones = zoneGrid_;
  const GridMatrix owners = mpiRegions;
  const GridMatrix masters = spinUpFlag != 0 ? masterHydrologicResponseUnitGrid : nullptr;
  const double rank = mpiRank;
  const bool scenario = configuration_.szenUse == 1;
  const GridMatrix scaling = scalingGrid_;
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = first; r <= last; ++r) {
    const auto [c0, c1] = ColumnsOfRow(rowColumnRange, r, ncols);
    double* result = resultGrid_[r];
    for (int col = c0; col <= c1; ++col) {
      if (zones[r][col] == nodata || (owners != nullptr && owners[r][col] != rank) ||
          (masters != nullptr && masters[r][col] == nodata)) {
        result[col] = nodata;
        continue;
      }
      const double x = idwX_[r][col];
      const double y = idwY_[r][col];
      double value = 0;
      if (!MethodValue(r, col, x, y, value)) continue;
      const double s = scenario ? ScenarioValueAt(r, col, coordX_[r][col], coordY_[r][col]) : 0;
      value = PostProcess(value, postProcessing_, s, scaling != nullptr,
                          scaling != nullptr ? scaling[r][col] : 0);
      // A value missing after all is the grid's nodata, whatever the input's marker.
      result[col] = IsValidValue(value, configuration_.nodataValue) ? value : nodata;
    }
  }
}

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
      if (!IsValidValue(value, c.nodataValue)) WarnNoStation("WARNING:  at x=", x, y);
      return true;
    case kRegression:
    case kElevationDependentRegression:
      // Without a regression for the step the cell keeps what it had.
      if (!HasValidRegression()) return false;
      value = RegressionCellValue(row, column);
      return true;
    case kIdwAndRegression:
    case kIdwAndElevationDependentRegression: {
      const double idw = IdwValue(x, y);
      if (!IsValidValue(idw, c.nodataValue)) WarnNoStation("WARNING: at x=", x, y);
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
      value = NearestStationLapseRate(Stations(0), coordX_[row][column], coordY_[row][column],
                                      elevationGrid_[row][column], ConfiguredLapseRates(),
                                      c.nodataValue);
      return true;
    case kBilinear:
      value = BilinearFromMesh(meshCorners_[MeshCellIndex(row, column)], RotatedStations(0), x, y,
                               idw_);
      return true;
    case kBilinearGradientsAndResiduals: {
      const MeshCorners& corners = meshCorners_[MeshCellIndex(row, column)];
      const double intercept = BilinearFromMesh(corners, RotatedStations(0), x, y, idw_);
      const double gradient = BilinearFromMesh(corners, RotatedStations(1), x, y, idw_);
      // A missing part leaves the cell without a value instead of a sum of markers.
      value = IsValidValue(intercept, c.nodataValue) && IsValidValue(gradient, c.nodataValue)
                  ? intercept + gradient * elevationGrid_[row][column]
                  : c.MissingMarker();
      return true;
    }
    case kBicubicSpline: {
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

LapseRates MeteoInterpolator::ConfiguredLapseRates() const {
  const InterpolatorConfiguration& c = configuration_;
  LapseRates rates{c.lapseRate, c.inversionHeight, c.fixedUpperLapseRate, c.pTypeFlag != 0};
  // Without a fixed upper lapse rate there is no inversion either.
  if (c.fixedUpperLapseRate <= -9998) rates.inversionHeight = rates.upperLapseRate = -9999;
  return rates;
}

double MeteoInterpolator::IdwValue(double x, double y) const {
  return configuration_.anisotropyRatio < 1
             ? InverseDistanceAnisotropic(RotatedStations(0), x, y, idw_)
             : InverseDistance(Stations(0), x, y, idw_);
}

void MeteoInterpolator::WarnNoStation(const char* prefix, double x, double y) const {
  if (stationWarnings_ == 0 || diagnostics_ == nullptr) return;
#pragma omp critical(hydmo_diagnostics)
  *diagnostics_ << prefix << x << ", y=" << y << " " << kNoStation << kEndEntry;
}

void MeteoInterpolator::CopyUnitsAndAddStatistics() {
  const double nodata = geometry.nodata_value;
  const GridMatrix zones = zoneGrid_;
  const GridMatrix owners = mpiRegions;
  const bool units = spinUpFlag != 0 && masterHydrologicResponseUnitGrid != nullptr &&
                     hydrologicResponseUnitGrid != nullptr && spinUpUnits != nullptr;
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
      if (units && masterHydrologicResponseUnitGrid[r][col] == nodata) {
        const int id = static_cast<int>(hydrologicResponseUnitGrid[r][col]);
        // The first cell of a unit lies in the rows of its process.
        if (id >= 1 && id < static_cast<int>(spinUpUnits->size())) {
          const HydrologicResponseUnit& unit = (*spinUpUnits)[static_cast<std::size_t>(id)];
          if (unit.row >= geometry.FirstOwnRow && unit.row <= geometry.LastOwnRow)
            resultGrid_[r][col] = resultGrid_[unit.row][unit.column];
        }
      }
      const int zone = zoneIndex != nullptr ? zoneIndex[static_cast<int>(zones[r][col])] : 0;
      statistics_->AddCellValue(r, col, zone, resultGrid_[r][col], 1.0);
    }
  }
}

void MeteoInterpolator::WriteResultGrid() {
  WriteGridOutputs(resultGridIndex_, 1, false);
}

}  // namespace hydmo
