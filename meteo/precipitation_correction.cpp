/*
 * Scales precipitation by a wind-dependent factor, either at the stations before interpolation or
 * cell by cell in the finished grid. Set-up reads the factor parameters, finds where
 * precipitation, temperature and wind come from and settles on one of the two ways; a single input
 * that is not interpolated from stations is enough to choose the grid. In station mode,
 * CorrectStationValues evaluates temperature and wind at the stations and, for methods with a
 * regression, also refits the regression lines from corrected samples. Its point evaluation is
 * collective, so every process must call it with the same points in the same order. Both ways
 * multiply in place, so each needs fresh precipitation values at every step. The station way also
 * needs the maximum elevation set beforehand, as zone 3 is sampled up to it.
 */
#include "meteo/precipitation_correction.h"

#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/mpi_services.h"
#include "meteo/elevation_regression.h"
#include "meteo/meteo_interpolator.h"

namespace hydmo {

namespace {

// Slopes of zones 2 and 3 closer than this count as parallel: the lines do not meet.
constexpr double kParallelSlopes = 0.0001;

// Replaces the line b z + a by the least-squares line through its own values times the factors.
// All samples are computed before a and b are overwritten, and factors needs an entry for every
// height. With a = 2, b = 0.01 and a factor of 1.1 at z = 100, the sample is (1 + 2) * 1.1 = 3.3.
void RefitZone(double& a, double& b, const std::vector<double>& heights,
               const std::vector<double>& factors) {
  std::vector<double> corrected(heights.size());
  for (std::size_t i = 0; i < heights.size(); ++i) corrected[i] = (b * heights[i] + a) * factors[i];
  double slope = 0, intercept = 0;
  if (FitLeastSquaresLine(heights.data(), corrected.data(), static_cast<int>(heights.size()), slope,
                          intercept)) {
    // Reached only when the fit reports success; otherwise the uncorrected line stays in force.
    b = slope;
    a = intercept;
  }
}

}  // namespace

double PrecipitationFactor(const PrecipitationCorrectionParameters& p, bool hasTemperature,
                           double temperature, double wind) {
  // A wind speed below 0 is no wind.
  wind = std::max(wind, 0.0);
  // The threshold itself counts as snow. With a snow slope of 0.05, a snow constant of 1.1 and a
  // wind of 4, the factor is 0.05 * 4 + 1.1 = 1.3.
  if (hasTemperature && temperature <= p.thresholdTemperature)
    return p.snowSlope * wind + p.snowConstant;
  return p.rainSlope * wind + p.rainConstant;
}

// Chooses the sample heights from the regression as it stands before the refit. The caller must
// evaluate the factors at exactly these heights and pass them on in the same order.
RegressionRefitPlan PlanRegressionRefit(const ZoneRegressionCopy& r, double maxElevation) {
  RegressionRefitPlan plan;
  // A zone 1 without extent or with slope 0 is left as it is, and zone 2 is sampled from 0
  // instead. If h2 is not above 0 either, lowZone stays 0 and no lower line is refitted.
  if (r.h1 <= 0 || r.b[1] == 0) {
    if (r.h2 > 0) {
      plan.lowZone = 2;
      plan.lowHeights = SampleHeights(0, 0.1 * r.h2, r.h2);
    }
  } else {
    plan.lowZone = 1;
    plan.lowHeights = SampleHeights(0, 0.1 * r.h1, r.h1);
  }
  // Zone 3 is refitted only if it has a slope and the terrain reaches above h2; that second
  // condition also keeps the step positive.
  if (r.b[3] != 0 && r.h2 < maxElevation) {
    const double step = (maxElevation - r.h2) * 0.1;
    // The step is a tenth of the terrain range above h2, but the end can lie higher than the
    // terrain. With h2 = 800 and a maximum of 1200 the step is 40 and the end 1600; with h2 = 300
    // and a maximum of 1500 the step is 120 and the end 1500.
    plan.upperHeights = SampleHeights(r.h2, step, std::max(2 * r.h2, maxElevation));
  }
  return plan;
}

// The lines are refitted first and joined afterwards, because the join uses the new coefficients
// of the neighbouring zones. h1 is never changed; h2 moves only when there is no zone 1.
void ApplyRegressionRefit(ZoneRegressionCopy& r, const RegressionRefitPlan& plan,
                          const std::vector<double>& lowFactors,
                          const std::vector<double>& upperFactors) {
  if (plan.lowZone != 0)
    RefitZone(r.a[plan.lowZone], r.b[plan.lowZone], plan.lowHeights, lowFactors);
  if (!plan.upperHeights.empty()) RefitZone(r.a[3], r.b[3], plan.upperHeights, upperFactors);
  // Zone 2 joins its neighbours again: where lines 2 and 3 meet, or from the end of
  // zone 1 at h1 to the start of zone 3 at h2.
  if (r.h1 <= 0) {
    // The limit moves to the height where both lines give the same value. With a2 = 100, b2 = 0.5,
    // a3 = 300 and b3 = 0.3 it is (100 - 300) / (0.3 - 0.5) = 1000, where both lines give 600. For
    // nearly parallel lines the division would blow up, so h2 keeps its value.
    if (std::fabs(r.b[3] - r.b[2]) > kParallelSlopes) r.h2 = (r.a[2] - r.a[3]) / (r.b[3] - r.b[2]);
  } else if (r.h2 == r.h1) {
    // A zone 2 of no width carries zone 1's line.
    r.a[2] = r.a[1];
    // Handled apart because the general case below divides by h2 - h1, which is 0 here.
    r.b[2] = r.b[1];
  } else {
    r.b[2] = ((r.b[3] * r.h2 + r.a[3]) - (r.b[1] * r.h1 + r.a[1])) / (r.h2 - r.h1);
    r.a[2] = (r.b[1] - r.b[2]) * r.h1 + r.a[1];
  }
}

// Rows and columns count from 1, and y grows northwards while rows grow southwards. With 100 rows,
// a cell size of 1000 and the corner at 0, the point x = 2500, y = 2500 gives row 100 - 2 = 98 and
// column 2 + 1 = 3. A point on the north edge, y = 100000, gives 0 and is raised to row 1.
void CellOfPoint(const ModelGridGeometry& g, double x, double y, int& row, int& col) {
  // Limited before the conversion, so that a far point cannot overflow the int.
  const double r = std::clamp(g.nrows - std::trunc((y - g.yllcorner) / g.cellsize), 1.0,
                              static_cast<double>(g.nrows));
  const double c =
      std::clamp(std::trunc((x - g.xllcorner) / g.cellsize) + 1, 1.0, static_cast<double>(g.ncols));
  row = static_cast<int>(r);
  col = static_cast<int>(c);
}

// A failure leaves a constructed but incomplete object, so the caller has to look at error before
// using it.
PrecipitationCorrection::PrecipitationCorrection(int& error, const SubModelContext& c,
                                                 MeteoInterpolator** interpolators,
                                                 int interpolatorCount,
                                                 const std::vector<std::string>& inputNames,
                                                 int regressionSetCount)
    : ModelComponent(c.diagnostics, c.controlFileName, c.writeAscii, c.writeDouble, c.writeNetCDF,
                     c.inputDirectory, c.outputDirectory, c.mpiCellCounts, c.haloSendList,
                     c.haloReceiveList, c.spinUpFlag, c.spinUpUnits),
      interpolatorCount_(interpolators != nullptr ? std::max(0, interpolatorCount) : 0),
      inputNames_(inputNames),
      regressionSetCount_(std::max(1, regressionSetCount)) {
  error = 0;
  // Entry 0 is copied too, which keeps the positions equal to those in inputNames_. The caller's
  // table must therefore have interpolatorCount + 1 elements; the code here uses only entries from
  // 1 on.
  if (interpolatorCount_ > 0)
    interpolators_.assign(interpolators, interpolators + interpolatorCount_ + 1);
  try {
    Construct(c);
  } catch (const ExitCode& e) {
    // Construct can throw while the control file is still open, so both handlers close it.
    error = e.code;
    CloseControlFile();
  } catch (...) {
    error = exit_codes::kConstructorException;
    CloseControlFile();
  }
}

// ---- grid contract ----
// Temperature and wind are corrected as inputs of their own when they are, else taken
// from the grid table when it has them: they are looked up by hand.
const GridRead<PrecipitationCorrection> PrecipitationCorrection::kGridReads[] = {
    {.grids = {grids::kPrecipitation},
     .from = ReadsFrom::kThisStep,
     .grid = &PrecipitationCorrection::precipitationGrid_},
    {.grids = {grids::kTemperature}, .need = GridNeed::kOptional, .stage = kLookedUpByHand},
    {.grids = {grids::kWindSpeed}, .need = GridNeed::kOptional, .stage = kLookedUpByHand},
    {.grids = {grids::kMpiRegions},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .stage = kLookedUpByHand},
};

// The contract is built at the first call and the same object is returned from then on, so
// references and pointers to it stay valid. Construct also takes the module name from it.
const GridContract& PrecipitationCorrection::GridContractOf() {
  // It corrects the precipitation grid in place and publishes no grid of its own.
  static const GridContract contract =
      GridContract::Of(GridProducer::kPrecipitationCorrection, "precipitation_correction",
                       StepTurn::kForcing, {}, kGridReads);
  return contract;
}

// The order matters: the parameters come first because a switched-off correction needs nothing
// more, then the inputs are located, and only then can the factors be checked and the mode be
// settled.
void PrecipitationCorrection::Construct(const SubModelContext& c) {
  SetModuleName(std::string(GridContractOf().module));
  gridTable = c.gridTable;
  rowColumnRange = c.rowColumnRange;
  c.CopyGeometryTo(geometry);

  if (!OpenControlFile()) {
    if (diagnostics_) *diagnostics_ << "FATAL: error opening " << controlFileName << kEndEntry;
    ThrowExitCode(exit_codes::kInputOpen);
  }
  SeekSection("[precipitation_correction]", true);
  PrecipitationCorrectionParameters& p = parameters_;
  ReadControlValue(controlFile, p.correctionSwitch, "do_it fuer ");
  // A switched-off correction needs no factors, so a section of the switch alone will do.
  if (p.correctionSwitch != 0) {
    ReadControlValue(controlFile, p.thresholdTemperature, "Grenztemperatur fuer ");
    ReadControlValue(controlFile, p.rainConstant, "Konstante Regen fuer ");
    ReadControlValue(controlFile, p.rainSlope, "Anstieg Regen fuer ");
    ReadControlValue(controlFile, p.snowConstant, "Konstante Schnee fuer ");
    ReadControlValue(controlFile, p.snowSlope, "Anstieg Schnee fuer ");
  }
  const int closed = std::fclose(controlFile);
  // Cleared before the result is examined: the pointer is invalid after fclose even if that fails,
  // and the constructor's handler calls CloseControlFile after the throw below.
  controlFile = nullptr;
  if (closed != 0) {
    if (diagnostics_) *diagnostics_ << "FATAL: error closing" << controlFileName << kEndEntry;
    ThrowExitCode(exit_codes::kControlFileClose);
  }

  // Without interpolated inputs there is nothing to correct.
  if (c.routingOnly) p.correctionSwitch = 0;
  // From here on, the grids, indices and buffers keep their initial values; the correction methods
  // return at once because IsActive is 0.
  if (p.correctionSwitch == 0) return;

  // regressionSetCount_ is at least 1, so the front entry that RefitRegression works on exists.
  regressionCopy_.assign(static_cast<std::size_t>(regressionSetCount_), ZoneRegressionCopy{});

  precipitationIndex_ = FindInput(grids::kPrecipitation.Name());
  if (precipitationIndex_ == 0) {
    // Without an input of that name the precipitation grid comes from elsewhere; the
    // last interpolator's nodata value decides what counts as precipitation.
    precipitationIndex_ = interpolatorCount_;
    gridCorrectionMode_ = true;
  }
  BindGrids(kGridReads, *this);

  // Looks for an input first among the interpolators, then in the grid table. A plain grid or an
  // interpolator that reads grids forces grid correction, since such an input has no stations to
  // evaluate at a point. If neither is found, index is -1, the grid stays null and the correction
  // goes on without that input.
  auto locate = [&](const std::string& name, int& index, bool& present, GridMatrix& grid) {
    index = FindInput(name);
    present = index > 0;
    if (!present) {
      index = -1;
      present = FindPlainGrid(name);
      if (present) gridCorrectionMode_ = true;
    }
    if (present) grid = (*gridTable)[RequireGrid(name)].grid;
    if (index > 0 && interpolators_[index]->GetMethod() == kReadGrid) gridCorrectionMode_ = true;
  };
  locate(grids::kTemperature.Name(), temperatureIndex_, hasTemperature_, temperatureGrid_);
  locate(grids::kWindSpeed.Name(), windIndex_, hasWind_, windGrid_);
  // Must follow both lookups: the wind range depends on windIndex_, and the snow factor is checked
  // only if there is a temperature.
  CheckFactorsOverWindRange();
  if (gridCorrectionMode_) return;

  MeteoInterpolator& precipitation = *interpolators_[precipitationIndex_];
  precipitationMethod_ = precipitation.GetMethod();
  // Precipitation that is read as a grid has no station values to scale, so no station buffers are
  // needed.
  if (precipitationMethod_ == kReadGrid) {
    gridCorrectionMode_ = true;
    return;
  }
  // With a pure regression, CorrectStationValues skips the station loop, so one entry is enough.
  // The buffers have one element more than there are stations because stations count from 1.
  const int stations =
      (precipitationMethod_ == kRegression || precipitationMethod_ == kElevationDependentRegression)
          ? 1
          : precipitation.GetStationCount();
  stationTemperature_.assign(static_cast<std::size_t>(stations) + 1, 0.0);
  stationWind_.assign(static_cast<std::size_t>(stations) + 1, 0.0);
  if (temperatureIndex_ > 0) {
    temperatureScratch_.assign(
        static_cast<std::size_t>(interpolators_[temperatureIndex_]->GetStationCount()) + 1, 0.0);
  }
  if (windIndex_ > 0) {
    windScratch_.assign(static_cast<std::size_t>(interpolators_[windIndex_]->GetStationCount()) + 1,
                        0.0);
  }
}

PrecipitationCorrection::~PrecipitationCorrection() = default;

void PrecipitationCorrection::CheckFactorsOverWindRange() {
  // A missing or absent wind speed counts as 0, and so does a negative one (the factor
  // takes no wind below 0); an interpolated one lies within its limits or takes a
  // replacement. The factor is linear in the wind: the ends of the range decide.
  const double low = 0;
  // Starts at 0, so negative limits and replacements have no influence. Limits of 0 and 30 with
  // replacements of 2 and 35 give 35.
  double high = 0;
  if (windIndex_ > 0) {
    const InterpolatorConfiguration& w = interpolators_[windIndex_]->GetConfiguration();
    for (double v : {w.lowerLimit, w.lowerReplacement, w.upperLimit, w.upperReplacement})
      high = std::max(high, v);
  }
  const PrecipitationCorrectionParameters& p = parameters_;
  // Evaluates the factor at both ends of the range and stops the set-up at the first bad one. With
  // a constant of 1 and a slope of -0.03, a wind of 0 gives 1 and passes, but a wind of 35 gives 1
  // - 1.05 = -0.05 and is refused.
  auto check = [&](const char* constantKey, double constant, const char* slopeKey, double slope) {
    for (double wind : {low, high}) {
      const double factor = slope * wind + constant;
      if (std::isfinite(factor) && factor >= 0) continue;
      std::ostringstream text;
      text << "FATAL: error in control file, [precipitation_correction]: \"" << constantKey << "\" "
           << constant << " and \"" << slopeKey << "\" " << slope << " give the factor " << factor
           << " at a wind speed of " << wind << " (wind speeds from " << low << " to " << high
           << "); a correction factor is a finite number of at least 0";
      if (diagnostics_) *diagnostics_ << text.str().c_str() << kEndEntry;
      ThrowExitCode(exit_codes::kControlFileKey);
    }
  };
  check("Konstante Regen", p.rainConstant, "Anstieg Regen", p.rainSlope);
  if (hasTemperature_) check("Konstante Schnee", p.snowConstant, "Anstieg Schnee", p.snowSlope);
}

// The search starts at 1 so that 0 can mean absent, and it ends at the shorter of the two tables.
// If a name occurs twice, the first position counts.
int PrecipitationCorrection::FindInput(const std::string& name) const {
  for (int k = 1; k <= interpolatorCount_ && k < static_cast<int>(inputNames_.size()); ++k)
    if (inputNames_[static_cast<std::size_t>(k)] == name) return k;
  return 0;
}

bool PrecipitationCorrection::FindPlainGrid(const std::string& name) const {
  if (gridTable == nullptr) return false;
  for (int k = 1; k <= 999; ++k) {
    const GridTableEntry& e = (*gridTable)[k];
    // The first later entry without a grid or file name ends the list. Entry 1 is exempt from this
    // test and is always compared by name.
    if (k > 1 && (e.grid == nullptr || !e.hasFileName)) break;
    if (e.gridName == name) return true;
  }
  return false;
}

double PrecipitationCorrection::FactorAt(double temperature, double wind) const {
  return PrecipitationFactor(parameters_, hasTemperature_, temperature, wind);
}

// Fills temperature and wind with one value per point, identical on all processes. The reductions
// work element by element, so n and the order of the points must agree everywhere, and so must the
// early return below.
void PrecipitationCorrection::ConditionsAtPoints(const std::vector<double>& x,
                                                 const std::vector<double>& y,
                                                 const std::vector<double>& z,
                                                 std::vector<double>& temperature,
                                                 std::vector<double>& wind) {
  const std::size_t n = z.size();
  // One degree above the threshold is enough to make PrecipitationFactor choose rain, so a missing
  // temperature needs no flag of its own.
  const double rain = parameters_.thresholdTemperature + 1;
  temperature.assign(n, rain);
  wind.assign(n, 0.0);
  if (n == 0 || (temperatureIndex_ <= 0 && windIndex_ <= 0)) return;

  // Each point goes to one process: the owner of its cell's row, process 0 for a point
  // without position (it holds the whole grids that such a point reads).
  const double nodata = geometry.nodata_value;
  const bool collective = MpiRunning() && mpiSize > 1;
  std::vector<int> owner(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] == nodata || y[i] == nodata) continue;
    int row = 0, col = 0;
    CellOfPoint(geometry, x[i], y[i], row, col);
    const bool own = row >= geometry.FirstOwnRow && row <= geometry.LastOwnRow;
    // INT_MAX loses against any rank in the minimum. For a point in a row of process 2 of three,
    // the entries INT_MAX, INT_MAX and 2 reduce to 2 on every process.
    owner[i] = own ? mpiRank : INT_MAX;
  }
  if (collective) {
    MPI_Allreduce(MPI_IN_PLACE, owner.data(), static_cast<int>(n), MPI_INT, MPI_MIN,
                  MPI_COMM_WORLD);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const int evaluator = owner[i] == INT_MAX ? 0 : owner[i];
    if (evaluator != mpiRank) {
      // Zeros let the sum below act as a broadcast of the evaluator's value: 0, 0 and 3.5 add up
      // to 3.5. They must also replace the preset rain value, which would otherwise be added once
      // per process when temperature has no interpolator.
      temperature[i] = 0;
      wind[i] = 0;
      continue;
    }
    if (temperatureIndex_ > 0) {
      MeteoInterpolator& t = *interpolators_[temperatureIndex_];
      const double v = t.InterpolateAtPoint(x[i], y[i], z[i], temperatureScratch_.data());
      // The bound itself still counts as valid; only values below it are replaced.
      temperature[i] = v < -t.GetNodataValue() ? rain : v;
    }
    if (windIndex_ > 0) {
      MeteoInterpolator& w = *interpolators_[windIndex_];
      const double v = w.InterpolateAtPoint(x[i], y[i], z[i], windScratch_.data());
      wind[i] = v < -w.GetNodataValue() ? 0.0 : v;
    }
  }
  if (collective) {
    MPI_Allreduce(MPI_IN_PLACE, temperature.data(), static_cast<int>(n), MPI_DOUBLE, MPI_SUM,
                  MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, wind.data(), static_cast<int>(n), MPI_DOUBLE, MPI_SUM,
                  MPI_COMM_WORLD);
  }
}

// Runs in two parts: station values are scaled for the methods that use them, then the regression
// is refitted for the methods that have one. Combined methods go through both. A second call in
// the same step would apply the factors twice.
void PrecipitationCorrection::CorrectStationValues() {
  if (!IsActive() || gridCorrectionMode_) return;
  // Every process refuses alike before the collective evaluation.
  for (int index : {temperatureIndex_, windIndex_})
    if (index > 0) interpolators_[index]->CheckValueAtPointAvailable();
  regressionSetCount_ = 1;
  MeteoInterpolator& precipitation = *interpolators_[precipitationIndex_];
  const int method = precipitationMethod_;
  if (method != kRegression && method != kElevationDependentRegression) {
    const int n = precipitation.GetStationCount();
    const double* px = precipitation.GetStationX();
    const double* py = precipitation.GetStationY();
    const double* pz = precipitation.GetStationAltitudes();
    // The interpolator's arrays start at 1 and these copies at 0, hence the shift by one when the
    // conditions are stored below.
    std::vector<double> x(px + 1, px + n + 1), y(py + 1, py + n + 1), z(pz + 1, pz + n + 1);
    std::vector<double> t, w;
    ConditionsAtPoints(x, y, z, t, w);
    const double valid = -precipitation.GetNodataValue();
    for (int i = 1; i <= n; ++i) {
      stationTemperature_[static_cast<std::size_t>(i)] = t[static_cast<std::size_t>(i - 1)];
      stationWind_[static_cast<std::size_t>(i)] = w[static_cast<std::size_t>(i - 1)];
    }
    // With two files (base value and elevation gradient of the same stations) both are
    // scaled, so that the interpolated b1 + b2 z is corrected as a whole.
    for (int k = 0; k < precipitation.GetStationFileCount(); ++k) {
      // The conditions belong to the station, not to the file, so each file gets the same factor.
      // With a base value of 2, a gradient of 0.01, z = 300 and a factor of 1.2, scaling both
      // gives 2.4 + 0.012 * 300 = 6, the same as 5 * 1.2.
      double* values = precipitation.GetStationValues(k);
      for (int i = 1; i <= n; ++i) {
        if (values[i] < valid) continue;  // missing stays missing
        values[i] *= FactorAt(stationTemperature_[static_cast<std::size_t>(i)],
                              stationWind_[static_cast<std::size_t>(i)]);
      }
    }
    // Equal values before need not be equal after: rain here, snow there.
    precipitation.StationValuesChanged();
  }
  if (method == kRegression || method == kIdwAndRegression ||
      method == kElevationDependentRegression || method == kIdwAndElevationDependentRegression)
    RefitRegression(precipitation);
}

// Takes the lines of regression set 1 from the interpolator, samples them with the factors and
// hands the refitted lines back.
void PrecipitationCorrection::RefitRegression(MeteoInterpolator& precipitation) {
  ZoneRegressionCopy& r = regressionCopy_.front();
  precipitation.GetRegressionParameters(1, r.h1, r.h2, r.a, r.b);
  // A missing intercept means there is no regression to correct. The return skips a collective
  // evaluation, so all processes must hold the same regression parameters here.
  if (r.a[1] < -precipitation.GetNodataValue()) return;
  // maxElevation_ is 0 until SetMaxElevation is called, and zone 3 would then be left out of the
  // plan for any h2 of 0 or more.
  const RegressionRefitPlan plan = PlanRegressionRefit(r, maxElevation_);
  // The samples have no position: the regression of temperature and wind at that height.
  std::vector<double> z = plan.lowHeights;
  z.insert(z.end(), plan.upperHeights.begin(), plan.upperHeights.end());
  const std::vector<double> noPosition(z.size(), geometry.nodata_value);
  std::vector<double> t, w;
  ConditionsAtPoints(noPosition, noPosition, z, t, w);
  std::vector<double> lowFactors, upperFactors;
  // Splits the joined results at the number of low heights: with 11 of them, entries 0 to 10 are
  // low factors and entry 11 is the first upper one.
  for (std::size_t i = 0; i < z.size(); ++i)
    (i < plan.lowHeights.size() ? lowFactors : upperFactors).push_back(FactorAt(t[i], w[i]));
  ApplyRegressionRefit(r, plan, lowFactors, upperFactors);
  // h2 goes back with the coefficients because the join may have moved it; h1 does not need to.
  precipitation.SetRegressionParameters(1, r.a, r.b, r.h2);
}

namespace {

// Where a value counts as missing: below an interpolator's -nodata, at or below the
// model nodata for a grid of no interpolator.
struct MissingBound {
  double bound;
  bool inclusive;
  // Equality decides the difference: a grid cell that holds exactly the model nodata is missing,
  // while an interpolated value equal to its bound is valid.
  bool IsMissing(double v) const { return inclusive ? v <= bound : v < bound; }
};

MissingBound BoundOf(const std::vector<MeteoInterpolator*>& interpolators, int index,
                     double modelNodata) {
  if (index > 0) return {-interpolators[static_cast<std::size_t>(index)]->GetNodataValue(), false};
  return {modelNodata, true};
}

}  // namespace

// Multiplies the cells of this process's own rows in place, so it must run after the precipitation
// grid of the step is complete and only once per step.
void PrecipitationCorrection::CorrectGrid() {
  if (!IsActive()) return;
  if (!regionsLookedUp_) {
    // Searched for at the first call only. A null result is kept as well, and then no cell is left
    // out because of its region.
    mpiRegions = FindGridMatrix(grids::kMpiRegions);
    regionsLookedUp_ = true;
  }
  const double modelNodata = geometry.nodata_value;
  const MissingBound p = BoundOf(interpolators_, precipitationIndex_, modelNodata);
  const MissingBound t = BoundOf(interpolators_, temperatureIndex_, modelNodata);
  const MissingBound w = BoundOf(interpolators_, windIndex_, modelNodata);
  const PrecipitationCorrectionParameters& par = parameters_;
  // These copies refer to the same cells as the members, so the writes in the loop go to the
  // shared precipitation grid.
  const GridMatrix precipitation = precipitationGrid_;
  const GridMatrix temperature = temperatureGrid_;
  const GridMatrix wind = windGrid_;
  const GridMatrix regions = mpiRegions;
  const int rank = mpiRank;
  // CorrectPrecipitationRows: each cell is read and written by one thread.
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    const auto [first, last] = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
    for (int c = first; c <= last; ++c) {
      // Own rows can contain cells assigned to another process; those are left unchanged here.
      if (regions != nullptr && static_cast<int>(regions[r][c]) != rank) continue;
      const double value = precipitation[r][c];
      // A missing value must not be scaled, as the product could leave the range that marks it as
      // missing.
      if (p.IsMissing(value)) continue;
      const double windSpeed = (wind != nullptr && !w.IsMissing(wind[r][c])) ? wind[r][c] : 0.0;
      // Decided for each cell: one without a valid temperature takes the rain factor, even if its
      // neighbours have snow.
      const bool hasT = temperature != nullptr && !t.IsMissing(temperature[r][c]);
      precipitation[r][c] =
          PrecipitationFactor(par, hasT, hasT ? temperature[r][c] : 0.0, windSpeed) * value;
    }
  }
}

// Empties buffers that CorrectStationValues indexes without a check, while the correction switch
// stays as it was. No station correction may follow this call.
void PrecipitationCorrection::ReleaseModule() {
  stationTemperature_.clear();
  stationWind_.clear();
  regressionCopy_.clear();
  ModelComponent::ReleaseModule();
}

}  // namespace hydmo
