// Inputs of an interpolator that are not station tables: the regression file of
// methods 2 and 3, the regression fitted to the stations of methods 10 and 11, the grid
// list of method 9, and the value of the interpolator at a single point.
#include <algorithm>
#include <cmath>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/signals.h"
#include "meteo/meteo_interpolator.h"
#include "meteo/precipitation_correction.h"

namespace hydmo {

namespace {

bool UsesRegression(int method) {
  return method == kRegression || method == kIdwAndRegression ||
         method == kElevationDependentRegression || method == kIdwAndElevationDependentRegression;
}

constexpr int kMonthLengths[13] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

}  // namespace

// ---- set-up ----

void MeteoInterpolator::OpenRegressionInput() {
  regressionFile_ =
      std::make_unique<RegressionFile>(diagnostics_, configuration_.regressionFileName);
  RegressionRecord start;
  regressionFile_->Open(startDate, inputName_, start);
  regression_.SetFromValues(&start.values[1]);
  regressionDate_ = ModelDate{0, start.hour, start.day, start.month, start.year};
  if (configuration_.method == kRegression) currentDate = regressionDate_;
}

void MeteoInterpolator::OpenGridList() {
  StationFile& file = stationFiles_[0];
  AnalyzeStationFile(file);
  gridList_ = std::make_unique<GridList>(diagnostics_, file.name, file.additionalColumns,
                                         file.minuteColumn);
  gridList_->SeekStartDate(startDate, inputName_);
  // The first value column of the header: cell size, then x and y of the listed grids'
  // origin. The zone grid keeps cells outside the model area out of a resampled grid.
  if (file.stationCount >= 1)
    SetInputGeoreference(file.x[1], file.y[1], file.altitude[1], zoneGrid_);
  file.uniform = false;
  file.date = gridList_->Date();
  currentDate = gridList_->Date();
}

// ---- record advance ----

void MeteoInterpolator::NextRegressionRecord() {
  const ModelDate& d = regressionDate_;
  // Method 3 ends with its station file.
  if (configuration_.method != kIdwAndRegression &&
      DateKey(d.year, d.month, d.day, d.hour, endDate.minute) >= endDateKey)
    atEnd_ = true;
  if (atEnd_) return;
  const RegressionRecord& r = regressionFile_->Next();
  if (r.year == 0 && r.month == 0 && r.day == 0) {
    atEnd_ = true;
    return;
  }
  regressionDate_ = ModelDate{0, r.hour, r.day, r.month, r.year};
  regression_.SetFromValues(&r.values[1]);
}

void MeteoInterpolator::ReportRegressionDateMismatch(const ModelDate& s) const {
  const ModelDate& r = regressionDate_;
  const std::string line(77, '-');
  *diagnostics_ << "FATAL: " << line << "\nerror in date column of " << inputName_
                << " for IDW*Regress \n\nDate from station/regress file " << stationFiles_[0].name
                << ":\n"
                << s.day << "." << s.month << "." << s.year << " " << s.hour
                << " h\n\nbut date from regres file " << configuration_.regressionFileName << ":\n"
                << r.day << "." << r.month << "." << r.year << " " << r.hour << " h\n\n"
                << line << "\n"
                << kEndEntry;
  ThrowExitCode(exit_codes::kInputDate);
}

void MeteoInterpolator::NextGridListEntry() {
  if (DateKey(gridList_->Date()) >= endDateKey) {
    atEnd_ = true;
    gridList_->Close();
    return;
  }
  if (atEnd_) return;
  if (!gridList_->Next()) {
    atEnd_ = true;
    gridList_->Close();
    return;
  }
  stationFiles_[0].date = gridList_->Date();
  currentDate = gridList_->Date();
}

const std::string& MeteoInterpolator::GetCurrentGridName() const {
  static const std::string kNone;
  return gridList_ ? gridList_->GridName() : kNone;
}

// ---- regression of the step ----

void MeteoInterpolator::ComputeElevationRegression(int fileIndex) {
  const InterpolatorConfiguration& c = configuration_;
  ElevationRegressionSettings settings;
  settings.lowerInversion = c.lowerInversion;
  settings.upperInversion = c.upperInversion;
  settings.tolerance = c.inversionTolerance;
  settings.overlap = c.inversionOverlap;
  settings.clusterRange = c.clusterRange;
  settings.upperLapseRate = c.upperLapseRate;
  const StationFile& f = stationFiles_.at(static_cast<std::size_t>(fileIndex));
  FitElevationRegression(settings, f.stationCount, f.altitude.data(), f.values.data(), f.x.data(),
                         f.y.data(), c.nodataValue, regression_);
}

void MeteoInterpolator::GetRegressionParameters(int /*regressionSet*/, double& h1, double& h2,
                                                double* a, double* b) const {
  const ElevationRegression& r = regression_;
  if (!UsesRegression(configuration_.method)) {
    const double m = configuration_.MissingMarker();
    h1 = h2 = m;
    for (int k = 1; k <= 3; ++k) a[k] = b[k] = m;
    return;
  }
  h1 = r.h1;
  h2 = r.h2;
  a[1] = r.a1;
  a[2] = r.a2;
  a[3] = r.a3;
  b[1] = r.b1;
  b[2] = r.b2;
  b[3] = r.b3;
}

void MeteoInterpolator::SetRegressionParameters(int /*regressionSet*/, const double* a,
                                                const double* b, double h2) {
  ElevationRegression& r = regression_;
  r.a1 = a[1];
  r.a2 = a[2];
  r.a3 = a[3];
  r.b1 = b[1];
  r.b2 = b[2];
  r.b3 = b[3];
  r.h2 = h2;
}

double MeteoInterpolator::RegressionCellValue(int row, int col) const {
  return RegressionValueAt(regression_, coordX_[row][col], coordY_[row][col],
                           elevationGrid_[row][col], configuration_.nodataValue,
                           geometry.nodata_value);
}

bool MeteoInterpolator::InterpolateRegressionStep(GridMatrix target) const {
  if (!HasValidRegression()) return false;
  const double nodata = geometry.nodata_value;
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    const int first = rowColumnRange != nullptr ? rowColumnRange[r].first : 1;
    const int last = rowColumnRange != nullptr ? rowColumnRange[r].last : geometry.ncols;
    for (int c = std::max(first, 1); c <= last; ++c) {
      if (zoneGrid_[r][c] == nodata) continue;
      if (mpiRegions != nullptr && static_cast<int>(mpiRegions[r][c]) != mpiRank) continue;
      target[r][c] = RegressionCellValue(r, c);
    }
  }
  return true;
}

// ---- grid list ----

void MeteoInterpolator::ReadGridListStep() {
  if (!gridList_) return;
  const std::string& name = gridList_->GridName();
  if (name == kNoGridName && lastValidGridName_.empty()) {
    Fail(exit_codes::kNoValidGridName,
         "interpolation method 9 (read from grid) no valid grid name was found (-9999 as input) "
         "and no last valid grid name present (i.e., simulation starts, when input list file "
         "contains -9999 only)");
  }
  if (name != kNoGridName) lastValidGridName_ = name;
  LookUpRegionGrids();
  // Ctrl-C must not interrupt the collective read half-way.
  RestoreDefaultInterruptHandler();
  ReadGrid(lastValidGridName_, resultGrid_, 0, false, true, 0.0, false, true);
  InstallInterruptHandler();
}

// ---- value at a point ----

void MeteoInterpolator::UpdateScenarioDayValues() {
  const int d = currentDate.day;
  const int m = std::clamp(currentDate.month, 1, 12);
  for (int p = 1; p <= configuration_.szenNum; ++p) {
    auto& v = configuration_.scenarioPoints[static_cast<std::size_t>(p)];
    // Columns 3..14 hold January..December.
    const double self = v[static_cast<std::size_t>(m + 2)];
    if (d <= 15) {
      const double o = kMonthLengths[m - 1];
      const double previous = v[static_cast<std::size_t>(m == 1 ? 14 : m + 1)];
      v[15] = (d + o - 16) / o * self + (16 - d) / o * previous;
    } else {
      const double o = kMonthLengths[m];
      const double next = v[static_cast<std::size_t>(m == 12 ? 3 : m + 3)];
      v[15] = (o - d + 15) / o * self + (d - 15) / o * next;
    }
  }
}

double MeteoInterpolator::ScenarioValueAtPoint(int row, int col, double x, double y) const {
  const InterpolatorConfiguration& c = configuration_;
  if (c.szenMeth == 5 || c.szenMeth == 6) return scenarioGrid_[row][col];
  double best = 1e15;
  double value = 0;
  for (int p = 1; p <= c.szenNum; ++p) {
    const auto& v = c.scenarioPoints[static_cast<std::size_t>(p)];
    const double s = (v[1] - x) * (v[1] - x) + (v[2] - y) * (v[2] - y);
    // On equal distance the later point wins.
    if (s <= best) {
      best = s;
      value = v[15];
    }
  }
  return value;
}

double MeteoInterpolator::InterpolateAtPoint(double x, double y, double z, double* scratch) {
  const InterpolatorConfiguration& c = configuration_;
  const double modelNodata = geometry.nodata_value;
  const bool positioned = x != modelNodata && y != modelNodata;
  if (c.szenUse == 1 && c.szenMeth != 5 && c.szenMeth != 6) UpdateScenarioDayValues();

  double xr = x, yr = y;
  if (c.anisotropyRatio < 1 && positioned) {
    const double dx = x - geometry.xllcorner, dy = y - geometry.yllcorner;
    const double radius = std::sqrt(dx * dx + dy * dy);
    const double angle = dx != 0 ? std::atan2(dy, dx) : (dy > 0 ? 1.570796326795 : -1.570796326795);
    xr = geometry.xllcorner + radius * std::cos(angle - c.anisotropySlope);
    yr = geometry.yllcorner + radius * std::sin(angle - c.anisotropySlope);
  }
  int row = 0, col = 0;
  CellOfPoint(geometry, x, y, row, col);

  double raw = 0;
  switch (c.method) {
    case kRegression:
    case kElevationDependentRegression:
      raw = RegressionValueAt(regression_, x, y, z, c.nodataValue, modelNodata);
      break;
    case kIdwAndRegression:
    case kIdwAndElevationDependentRegression: {
      const double regression = RegressionValueAt(regression_, x, y, z, c.nodataValue, modelNodata);
      const double idw = StationMethodAtPoint(x, y, xr, yr, z, scratch);
      raw = BlendRegressionAndIdw(regression, idw, c.idwFraction, c.nodataValue);
      break;
    }
    case kReadGrid:
      raw = resultGrid_[row][col];
      break;
    default:
      raw = StationMethodAtPoint(x, y, xr, yr, z, scratch);
      break;
  }
  if (raw < -c.nodataValue) return raw;
  double v = raw * c.scalingFactor;
  if (v < c.lowerLimit) {
    v = c.lowerReplacement;
  } else if (v > c.upperLimit) {
    v = c.upperReplacement;
  }
  if (c.szenUse == 1) {
    const double s = ScenarioValueAtPoint(row, col, x, y);
    v = (c.szenMeth == 1 || c.szenMeth == 6) ? v + s : v * s;
  }
  return v;
}

// The station kernels (inverse distance, nearest station, station mesh) belong to the
// per-step interpolation; until they are connected here a point of such a method is
// refused instead of given a wrong value.
double MeteoInterpolator::StationMethodAtPoint(double, double, double, double, double, double*) {
  RefuseNotAvailableYet(diagnostics_, "interpolation method " +
                                          std::to_string(configuration_.method) +
                                          " at a point for the interpolator of " + inputName_);
}

}  // namespace hydmo
