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
  ClearCellsOutsideTheBasin();
}

void MeteoInterpolator::ClearCellsOutsideTheBasin() {
  // Process 0 reads the whole listed grid. Outside the basin every process holds nodata,
  // as the grids it writes: the same on any number of processes. (The step fills the own
  // rows' columns; the basin cells of other processes keep what was read.)
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  for (int r = resultFirstRow_; r <= resultLastRow_; ++r) {
    const bool own = r >= geometry.FirstOwnRow && r <= geometry.LastOwnRow;
    const RowColumnRange range =
        own ? ColumnsOfRow(rowColumnRange, r, ncols) : RowColumnRange{1, 0};
    const double* owners = mpiRegions != nullptr ? mpiRegions[r] : nullptr;
    double* row = resultGrid_[r];
    for (int c = 1; c <= ncols; ++c) {
      if (c >= range.first && c <= range.last) continue;
      if (owners != nullptr && owners[c] != nodata) continue;
      row[c] = nodata;
    }
  }
}

// ---- value at a point ----

bool MeteoInterpolator::OwnsCell(int row, int col) {
  LookUpRegionGrids();
  if (row < geometry.FirstOwnRow || row > geometry.LastOwnRow) return false;
  const RowColumnRange range = ColumnsOfRow(rowColumnRange, row, geometry.ncols);
  if (col < range.first || col > range.last || zoneGrid_[row][col] == geometry.nodata_value)
    return false;
  return mpiRegions == nullptr || mpiRegions[row][col] == mpiRank;
}

void MeteoInterpolator::CheckValueAtPointAvailable() const {
  const int method = configuration_.method;
  if (method < kIdw || method > kThiessenWithLapseRate) {
    RefuseNotAvailableYet(diagnostics_, "interpolation method " + std::to_string(method) +
                                            " at a point for the interpolator of " + inputName_);
  }
}

double MeteoInterpolator::InterpolateAtPoint(double x, double y, double z, double* /*scratch*/) {
  const InterpolatorConfiguration& c = configuration_;
  const double modelNodata = geometry.nodata_value;
  const bool positioned = x != modelNodata && y != modelNodata;
  // The monthly scenario grid is read by the step itself (a collective read); the
  // scenario points only need their value for the day.
  if (c.szenUse == 1 && c.szenMeth != 5 && c.szenMeth != 6)
    UpdateScenario(currentDate.month, currentDate.day);

  Point rotated{x, y};
  if (c.anisotropyRatio < 1 && positioned)
    rotated = RotateAboutCorner(x, y, geometry.xllcorner, geometry.yllcorner, c.anisotropySlope);
  int row = 0, col = 0;
  CellOfPoint(geometry, x, y, row, col);
  // Grids of the own rows are read only where the point lies in them; a point without
  // position is evaluated by process 0, which holds the whole grids it reads.
  const bool ownRow = positioned && row >= geometry.FirstOwnRow && row <= geometry.LastOwnRow;
  // The listed and the scenario grid reach the other processes at their own cells alone:
  // elsewhere (outside the basin) a point finds no listed value and no scenario change,
  // on any number of processes.
  const bool cellValues = positioned ? OwnsCell(row, col) : mpiRank == 0;

  double raw = 0;
  switch (c.method) {
    case kIdw:
      raw = IdwValue(rotated.x, rotated.y);
      break;
    case kRegression:
    case kElevationDependentRegression:
      raw = RegressionValueAt(regression_, x, y, z, c.nodataValue, modelNodata);
      break;
    case kIdwAndRegression:
    case kIdwAndElevationDependentRegression:
      raw =
          BlendRegressionAndIdw(RegressionValueAt(regression_, x, y, z, c.nodataValue, modelNodata),
                                IdwValue(rotated.x, rotated.y), c.idwFraction, c.nodataValue);
      break;
    case kThiessen:
      raw = NearestStation(Stations(0), x, y, c.nodataValue);
      break;
    case kBilinear:
    case kBilinearGradientsAndResiduals: {
      // Outside the own rows there are no corner stations: the inverse distance, as at a
      // cell whose square is incomplete.
      const MeshCorners corners = ownRow ? meshCorners_[MeshCellIndex(row, col)] : MeshCorners{};
      raw = BilinearFromMesh(corners, RotatedStations(0), rotated.x, rotated.y, idw_);
      if (c.method == kBilinearGradientsAndResiduals) {
        const double gradient =
            BilinearFromMesh(corners, RotatedStations(1), rotated.x, rotated.y, idw_);
        raw = IsValidValue(raw, c.nodataValue) && IsValidValue(gradient, c.nodataValue)
                  ? raw + gradient * (ownRow ? elevationGrid_[row][col] : z)
                  : c.MissingMarker();
      }
      break;
    }
    case kBicubicSpline:
    case kSplineGradientsAndResiduals: {
      // The nearest station to the cell's centre, as where the spline has a gap.
      const double cx = ownRow ? coordX_[row][col] : modelNodata;
      const double cy = ownRow ? coordY_[row][col] : modelNodata;
      raw = NearestStation(Stations(0), cx, cy, c.nodataValue);
      break;
    }
    case kReadGrid:
      if (!cellValues) return c.MissingMarker();
      raw = resultGrid_[row][col];
      break;
    case kThiessenWithLapseRate:
      raw = NearestStationLapseRate(Stations(0), x, y, z, ConfiguredLapseRates(), c.nodataValue);
      break;
    default:
      CheckValueAtPointAvailable();
      return configuration_.MissingMarker();
  }
  const PostProcessing p = PostProcessingSettings();
  // No scenario change: 0 added (method 6) or a factor of 1 (method 5).
  const bool scenarioGrid = c.szenMeth == 5 || c.szenMeth == 6;
  const double noChange = c.szenMeth == 6 ? 0.0 : 1.0;
  const double s = !p.scenario                   ? 0
                   : scenarioGrid && !cellValues ? noChange
                                                 : ScenarioValueAt(row, col, x, y);
  // The scaling grid belongs to the cells of the step, not to a point.
  return PostProcess(raw, p, s, false, 0);
}

}  // namespace hydmo
