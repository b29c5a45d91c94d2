// Solver sub-steps whose Picard iteration ends at its limit above the tolerance: they start
// again as two halves down to the shortest half, columns that converge are not touched.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "soil_column_solver_fixture.h"

namespace hydmo::test {
namespace {

constexpr double kSandKsat = 8.25e-5;  // m/s: 297 mm/h
constexpr int kThinLayers = 40;        // of 1 cm
constexpr int kTableLayer = 55;        // the table at its top, the layers above hydrostatic

// Sand in 40 layers of 1 cm over 20 of 10 cm (2.4 m).
std::string SandyColumn() {
  std::ostringstream b;
  b << "1\n1 sand {\n  method = MultipleHorizons;\n  layers = " << kThinLayers
    << " 20;\n  ksat = " << kSandKsat
    << ";\n  theta_sat = 0.43;\n  theta_res = 0.045;\n  alpha = 14.5;\n  Par_n = 2.68;\n"
       "  thickness = 0.01 0.1;\n}\n";
  return b.str();
}

class HalvedSubsteps : public SoilSolverTest {
 protected:
  // Cell (1, 1) of the sandy column, solved through the kernel in coupling sub-steps of an
  // hour: one solver sub-step of 3600 s with fixed sub-steps.
  void SetUpSand(double shortestHalf) {
    BuildSolver(ModelSectionLines(), SandyColumn());
    SetHydrostatic(1, 1, kTableLayer);
    context_ = model_->GetSolverContext();
    context_.parameters.substepCount = 1;
    context_.parameters.shortestHalf = shortestHalf;
    w_.Allocate(n_, 0, 1);
  }
  // One hour with `rain` mm; the hour's counters.
  SoilSolverCounters Hour(int hour, double rain) {
    At("precipitation", 1, 1) = rain;
    w_.counters = SoilSolverCounters{};
    SolveSoilColumn(context_, KernelStep(hour, 3600), 1, 1, w_);
    return w_.counters;
  }
  // How far the driest thin layer lies below the drier of its two neighbours, m³/m³.
  double DeepestDip() {
    const double* t = Stack("theta", 1, 1);
    double dip = 0;
    for (int k = 2; k < kThinLayers; ++k) dip = std::max(dip, std::min(t[k - 1], t[k + 1]) - t[k]);
    return dip;
  }

  SoilSolverContext context_;
  SoilColumnWorkspace w_;
};

// Hourly rain of 10 mm (a thirtieth of the saturated conductivity) for six hours on thin
// layers of sand, in sub-steps of an hour that the layers cannot carry in one piece.
TEST_F(HalvedSubsteps, ThinSandyColumnUnderHourlyRainConvergesInHalves) {
  SetUpSand(SoilSolverParameters::kShortestHalfStep);
  const double start = ProfileWater(1, 1);
  double rain = 0, runoff = 0;
  long halved = 0;
  for (int hour = 0; hour < 24; ++hour) {
    SCOPED_TRACE("hour " + std::to_string(hour));
    const double input = hour < 6 ? 10 : 0;
    const SoilSolverCounters counters = Hour(hour, input);
    rain += input;
    halved += counters.halved;
    EXPECT_EQ(counters.unconverged, 0);
    EXPECT_LT(counters.largestImbalance, 1e-9);
    // Rain far below the saturated conductivity all enters the sand.
    EXPECT_EQ(At("directflow", 1, 1), 0);
    EXPECT_EQ(At("infiltration_excess", 1, 1), 0);
    runoff += At("directflow", 1, 1);
    // Behind the front the layers wiggle by a few hundredths at most; a layer left near
    // its residual content between wetter ones lies some 0.2 below them.
    if (hour >= 1) {
      EXPECT_LT(DeepestDip(), 0.05);
    }
  }
  // The sub-steps of an hour did not converge in one piece.
  EXPECT_GT(halved, 0);
  // No evapotranspiration, no slope, no groundwater model: what fell is in the profile.
  EXPECT_NEAR(ProfileWater(1, 1) - start, rain - runoff, 1e-9 * rain);
}

// The same hours with no halving: sub-steps of an hour are kept unconverged, and the
// column shows it.
TEST_F(HalvedSubsteps, UnhalvedHoursEndUnconverged) {
  SetUpSand(std::numeric_limits<double>::infinity());
  long unconverged = 0;
  double runoff = 0, dip = 0;
  for (int hour = 0; hour < 24; ++hour) {
    const SoilSolverCounters counters = Hour(hour, hour < 6 ? 10 : 0);
    EXPECT_EQ(counters.halved, 0);
    unconverged += counters.unconverged;
    runoff += At("directflow", 1, 1);
    if (hour >= 1) dip = std::max(dip, DeepestDip());
  }
  EXPECT_GT(unconverged, 0);
  EXPECT_GT(runoff, 0);
  EXPECT_GT(dip, 0.05);
}

// The same sandy column with heat transfer (implicit heat steps): 20 °C air over soil at
// 2 °C, one heat sub-step per solver sub-step. An hour that fails in one piece and
// converges in two halves must leave the column as two coupling sub-steps of half an hour
// with half the rain each (which halve further as the hour's halves did): the halves advance the
// heat over their own half hour only, from the temperatures at the start of the failed hour.
class HalvedSubstepsWithHeat : public HalvedSubsteps {
 protected:
  void SetUpSandWithHeat() {
    std::string soil = SandyColumn();
    soil.insert(soil.rfind('}'),
                "  DryThermalConduct = 2;\n  DryDensity = 1500;\n  DryHeatCapacity = 800;\n");
    BuildHeatSolver(ModelSectionLines(), soil, kImplicitMethod, 3600);
    SetHydrostatic(1, 1, kTableLayer);
    SetTemperature(1, 1, kSoil);
    Fill("temperature", kAir);
    Fill("T_Lower_Boundary_Condition", kSoil);
    context_ = model_->GetSolverContext();
    context_.parameters.substepCount = 1;
    context_.parameters.shortestHalf = SoilSolverParameters::kShortestHalfStep;
    // One heat sub-step per hour, whatever the column's state.
    context_.heat.stepSeconds = context_.heat.shortestStep = context_.heat.longestStep = 3600;
    w_.Allocate(n_, 0, 1);
    w_.AllocateHeat();
  }
  SoilSolverCounters Call(int hour, double seconds, double rain) {
    At("precipitation", 1, 1) = rain;
    w_.counters = SoilSolverCounters{};
    SolveSoilColumn(context_, KernelStep(hour, seconds), 1, 1, w_);
    return w_.counters;
  }
  // The temperatures and contents of layers 1..n of cell (1, 1).
  std::vector<double> Column() {
    const double* t = ModelStack("Soil_Temperature_Stack")[1][1];
    const double* theta = Stack("theta", 1, 1);
    std::vector<double> v(t + 1, t + n_ + 1);
    v.insert(v.end(), theta + 1, theta + n_ + 1);
    return v;
  }
  static constexpr int kImplicitMethod = 11;
  static constexpr double kAir = 20, kSoil = 2;  // °C
};

TEST_F(HalvedSubstepsWithHeat, HalvedHourEqualsTwoHalfHours) {
  SetUpSandWithHeat();
  int compared = 0;
  for (int hour = 0; hour < 6; ++hour) {
    SCOPED_TRACE("hour " + std::to_string(hour));
    const std::vector<double> start = Snapshot();
    const SoilSolverCounters counters = Call(hour, 3600, 10);
    EXPECT_EQ(counters.unconverged, 0);
    const std::vector<double> afterHour = Snapshot();
    const std::vector<double> halved = Column();
    // Heated from above toward 20 °C, never beyond either boundary.
    for (int k = 1; k <= n_; ++k) {
      EXPECT_GE(halved[static_cast<size_t>(k - 1)], kSoil - 1e-9);
      EXPECT_LE(halved[static_cast<size_t>(k - 1)], kAir + 1e-9);
    }
    if (counters.halved >= 1) {
      // The same as two coupling sub-steps of half an hour, which repeat the halvings
      // below the first.
      Restore(start);
      long halvedBelow = 0;
      for (int half = 0; half < 2; ++half) {
        const SoilSolverCounters c = Call(hour, 1800, 5);
        halvedBelow += c.halved;
        EXPECT_EQ(c.unconverged, 0);
      }
      EXPECT_EQ(halvedBelow, counters.halved - 1);
      const std::vector<double> explicitHalves = Column();
      for (size_t i = 0; i < halved.size(); ++i)
        EXPECT_NEAR(halved[i], explicitHalves[i], 1e-9) << "value " << i;
      ++compared;
      Restore(afterHour);
    }
  }
  // Some hour was halved, and the surface warmed.
  EXPECT_GT(compared, 0);
  EXPECT_GT(Column()[0], kSoil + 1);
}

// Four heat sub-steps of 900 s per hour (the longest heat step 1200 s gives three, the
// solver sub-step's count the next multiple above). An hour that fails in one piece runs
// its four; its halves share them, two of 900 s each, instead of running four again each;
// every half or quarter halved further gives each of its halves one. So an hour halved h
// times runs 4 + 2·2 + 2·(h − 1) heat sub-steps, where running all of them again in
// every half took 4·(1 + 2·h). Heated toward the air as before.
TEST_F(HalvedSubstepsWithHeat, HalvesShareTheHeatSubstepsOfTheHour) {
  SetUpSandWithHeat();
  context_.heat.shortestStep = context_.heat.longestStep = 1200;
  long halved = 0;
  for (int hour = 0; hour < 6; ++hour) {
    SCOPED_TRACE("hour " + std::to_string(hour));
    const SoilSolverCounters counters = Call(hour, 3600, 10);
    EXPECT_EQ(counters.unconverged, 0);
    halved += counters.halved;
    const long h = counters.halved;
    EXPECT_EQ(counters.heatSubsteps, h == 0 ? 4 : 4 + 2 * 2 + 2 * (h - 1));
    const std::vector<double> column = Column();
    for (int k = 1; k <= n_; ++k) {
      EXPECT_GE(column[static_cast<size_t>(k - 1)], kSoil - 1e-9);
      EXPECT_LE(column[static_cast<size_t>(k - 1)], kAir + 1e-9);
    }
  }
  EXPECT_GT(halved, 0);
  EXPECT_GT(Column()[0], kSoil + 1);
}

// The scenarios of the balance tests (plain cells, river cells) over their first three
// hours converge in every sub-step: allowed to halve or not, every grid and stack holds the
// same bits.
class ConvergingColumns : public SoilSolverTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ConvergingColumns, AreNotTouched) {
  const bool rivers = GetParam();
  SetUpScenarios(2, rivers);
  const std::vector<double> start = Snapshot();
  std::vector<double> results[2];
  for (int run = 0; run < 2; ++run) {
    Restore(start);
    SoilSolverContext context = model_->GetSolverContext();
    if (run == 1) context.parameters.shortestHalf = std::numeric_limits<double>::infinity();
    RiverExchangeArray records = MakeRiverExchangeArray(8);
    SoilColumnWorkspace w;
    w.Allocate(n_, 0, 1);
    for (int call = 0; call < 12; ++call) {
      SetExchange(rivers, records.data());
      const SoilSolverStep step = KernelStep(call / 4, 900, records.data());
      w.counters = SoilSolverCounters{};
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) SolveSoilColumn(context, step, r, c, w);
      EXPECT_EQ(w.counters.halved, 0);
      EXPECT_EQ(w.counters.unconverged, 0);
    }
    results[run] = Snapshot();
  }
  ASSERT_EQ(results[0].size(), results[1].size());
  EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(double)),
            0);
  // The columns moved: the comparison is not one of columns at rest.
  EXPECT_NE(std::memcmp(start.data(), results[0].data(), start.size() * sizeof(double)), 0);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ConvergingColumns, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "rivers" : "plain"; });

}  // namespace
}  // namespace hydmo::test
