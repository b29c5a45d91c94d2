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
