// Heat transfer through the column solve against closed forms: the linear steady profile
// between fixed air and lower-boundary temperatures, a daily-type wave of the air
// temperature damped and delayed with depth, frozen soil holding back water, the water
// balance over a freeze–thaw period and the independence of the thread count.
#include <omp.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "soil_column_solver_fixture.h"

namespace hydmo::test {
namespace {

// The loam of the fixtures with a dry conductivity of 2 W/(m·K) and a dry heat capacity
// of 1500 kg/m³ · 800 J/(kg·K); n layers of dz m; ksat m/s.
std::string HeatSoil(int layers, double dz, double ksat = 1e-5) {
  std::ostringstream extra;
  extra << "  thickness = " << dz
        << ";\n  DryThermalConduct = 2;\n  DryDensity = 1500;\n  DryHeatCapacity = 800;\n";
  return "1\n" + SolverSoilBlock(1, layers, ksat, extra.str());
}

// Saturated, unfrozen loam (porosity 0.43): no air, so λ = λw^0.43 · λd^0.57 (geometric
// mean of water and solid), C = θ·ρw·cw + ρd·cd.
double SaturatedDiffusivity() {
  const double lambda = std::pow(0.5562, 0.43) * std::pow(2.0, 0.57);
  const double capacity = 0.43 * 1000 * 4187 + 1500 * 800;
  return lambda / capacity;  // m²/s
}

class HeatSolve : public SoilSolverTest, public ::testing::WithParamInterface<int> {
 protected:
  // Every cell saturated to the surface (uniform and at rest, as the column test of the
  // water shows for a hydrostatic profile), at temperature t.
  void SaturateAll(double t) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= 4; ++c) {
        SetHydrostatic(r, c, 1);
        SetTemperature(r, c, t);
      }
    Fill("precipitation", 0);
    Fill("potential_evaporation", 0);
  }
  double Mid(int k) const { return 0.5 * (2 * k - 1) * thickness_; }  // depth, m
  double Temperature(int r, int c, int k) { return ModelStack("Soil_Temperature_Stack")[r][c][k]; }
  double thickness_ = 0.2;
};

// Fixed air and lower-boundary temperatures: heat flows from the surface (the air with
// n-factor 1) to the bottom of the profile through a uniform conductivity, so the steady
// temperature falls linearly with depth: T(z) = Ta + (Tb − Ta)·z / D.
TEST_P(HeatSolve, FixedBoundariesLeadToTheLinearSteadyProfile) {
  auto lines = ModelSectionLines();
  lines[2] = "1440  time step";
  BuildHeatSolver(lines, HeatSoil(5, 0.2), GetParam());
  SaturateAll(5);
  Fill("temperature", 8);
  Fill("T_Lower_Boundary_Condition", 2);
  // Slowest mode: exp(−π²κt/D²) with D = 1 m, κ ≈ 3.8e-7 m²/s: after 100 days e^−33.
  for (int day = 1; day <= 100; ++day)
    for (int s = 0; s < 4; ++s) Solve(0, day);
  const double depth = 1.0;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= 4; ++c)
      for (int k = 1; k <= 5; ++k) {
        SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(c) + " layer " +
                     std::to_string(k));
        EXPECT_NEAR(Temperature(r, c, k), 8 + (2 - 8) * Mid(k) / depth, 1e-9);
        EXPECT_EQ(ModelStack("Soil_SE_Stack")[r][c][k], 1);  // unfrozen
        ASSERT_NEAR(Stack("theta", r, c)[k], 0.43, 1e-9);    // still at rest
      }
  // Thawed from the surface to a lower boundary above 0: no thaw front.
  EXPECT_EQ(RegisteredGrid("ThawDepthTMod")[1][1], 0);
}

// A surface temperature Tm + A0·sin(ωt) over a deep uniform column (the half-space)
// gives Tm + A0·exp(−z/d)·sin(ωt − z/d), d = sqrt(2κ/ω). Between two depths the wave is
// damped by exp(−Δz/d) and delayed by Δz/d, whatever the surface discretisation does.
TEST_P(HeatSolve, SinusoidalAirIsDampedAndDelayedWithDepth) {
  thickness_ = 0.05;
  const int layers = 40;  // 2 m, some ten damping depths: the bottom does not matter
  // Sub-steps of 300 s; a wave of four days.
  BuildHeatSolver(ModelSectionLines(), HeatSoil(layers, thickness_), GetParam(), 300);
  const double tm = 10, a0 = 5;
  SaturateAll(tm);
  Fill("T_Lower_Boundary_Condition", tm);
  const int perPeriod = 96;  // hourly steps
  const double omega = 2 * std::numbers::pi / (perPeriod * 3600.0);
  const double d = std::sqrt(2 * SaturatedDiffusivity() / omega);  // about 0.21 m
  const int upper = 3, lower = 7;                                  // middles 0.125 and 0.325 m
  double s[2] = {}, c[2] = {};
  const int periods = 5;
  for (int step = 0; step < periods * perPeriod; ++step) {
    // The air of the hour is the wave at its middle: a piecewise constant forcing whose
    // fundamental has the wave's phase.
    Fill("temperature", tm + a0 * std::sin(omega * (step + 0.5) * 3600));
    for (int sub = 0; sub < 4; ++sub) Solve(step % 24, 1 + step / 24);
    ASSERT_GT(Temperature(1, 1, 1), 0);  // never frozen
    if (step < (periods - 1) * perPeriod) continue;
    // Fourier projection of the last period at the step's end.
    const double t = omega * (step + 1) * 3600;
    for (int i = 0; i < 2; ++i) {
      const double v = Temperature(1, 1, i == 0 ? upper : lower) - tm;
      s[i] += v * std::sin(t);
      c[i] += v * std::cos(t);
    }
  }
  const double ratio = std::hypot(s[1], c[1]) / std::hypot(s[0], c[0]);
  const double lag = std::atan2(c[0], s[0]) - std::atan2(c[1], s[1]);
  const double dz = Mid(lower) - Mid(upper);
  // Tolerance: central differences with dz/d ≈ 0.24 change the complex decay rate by
  // about (dz/d)²/12 ≈ 0.5 %; sub-steps of 300 s against a four-day wave (ωΔt ≈ 0.005)
  // add some 0.3 %. Over Δz/d ≈ 1 that is below 1 % of the ratio and 0.01 rad of lag;
  // twice that is allowed.
  EXPECT_NEAR(ratio / std::exp(-dz / d), 1, 0.02) << "ratio " << ratio << " d " << d;
  EXPECT_NEAR(lag, dz / d, 0.02) << "lag " << lag;
  EXPECT_GT(lag, 0.5);  // a real delay, not a coincidence of a still profile
}

// Row 1 at rest: soil, air and lower boundary at 0 °C; row 2 warmed from 2 °C by air at
// 12 °C; hours of one solver sub-step with five heat sub-steps. A heat sub-step of a column at rest
// leaves every temperature as it was, so the rest of the solver sub-step's heat sub-steps are not
// run; every grid and stack holds the same bits as when they all run.
TEST_P(HeatSolve, HeatSubstepsThatChangeNothingAreSkippedWithTheSameResult) {
  BuildHeatSolver(ModelSectionLines(), HeatSoil(5, 0.2), GetParam());
  SaturateAll(0);
  for (int c = 1; c <= 4; ++c) {
    At("temperature", 1, c) = 0;
    At("T_Lower_Boundary_Condition", 1, c) = 0;
    SetTemperature(2, c, 2);
    At("temperature", 2, c) = 12;
    At("T_Lower_Boundary_Condition", 2, c) = 2;
  }
  const std::vector<double> start = Snapshot();
  const SoilSolverContext model = model_->GetSolverContext();
  std::vector<double> results[2];
  SoilSolverCounters counters[2];
  for (int i = 0; i < 2; ++i) {
    Restore(start);
    SoilSolverContext context = model;
    context.heat.skipUnchanged = i == 0;
    // Five heat sub-steps in each solver sub-step of an hour.
    context.heat.stepSeconds = 3600;
    context.heat.shortestStep = context.heat.longestStep = 900;
    SoilColumnWorkspace w;
    w.Allocate(n_, 0, 1);
    w.AllocateHeat();
    for (int hour = 0; hour < 6; ++hour)
      for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) SolveSoilColumn(context, KernelStep(hour, 3600), r, c, w);
    results[i] = Snapshot();
    counters[i] = w.counters;
  }
  EXPECT_GT(counters[0].heatSubstepsSkipped, 0);
  EXPECT_EQ(counters[1].heatSubstepsSkipped, 0);
  EXPECT_EQ(counters[0].heatSubsteps, counters[1].heatSubsteps);
  ASSERT_EQ(results[0].size(), results[1].size());
  EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(double)),
            0);
  // Row 2 warmed: the comparison is not one of columns at rest.
  EXPECT_GT(Temperature(2, 1, 1), 2.5);
  EXPECT_EQ(Temperature(1, 1, 1), 0);
}

INSTANTIATE_TEST_SUITE_P(ExplicitAndImplicit, HeatSolve, ::testing::Values(1, 11),
                         [](const auto& info) { return "method" + std::to_string(info.param); });

// The heat sub-steps of the whole hour (3600 s, four coupling sub-steps of 900 s) from a
// column in equilibrium with the air come from the longest heat step alone, and combine
// with one water sub-step of the dynamic method: up to twice the water count both take
// the larger count, beyond it the water count stays.
struct CountCase {
  double longest;     // s
  int waterSubsteps;  // "number_of_substeps"
};

void PrintTo(const CountCase& c, std::ostream* os) {
  *os << "longest " << c.longest << " s";
}

class HeatSubstepsInTheSolve : public SoilSolverTest,
                               public ::testing::WithParamInterface<CountCase> {};

TEST_P(HeatSubstepsInTheSolve, PrePassCountCombinesWithTheWaterCount) {
  BuildHeatSolver(WithMethod3(ModelSectionLines()), HeatSoil(5, 0.2), 1, GetParam().longest);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= 4; ++c) {
      SetHydrostatic(r, c, 1);
      SetTemperature(r, c, 5);
    }
  Fill("precipitation", 0);
  Fill("potential_evaporation", 0);
  Fill("temperature", 5);
  Fill("T_Lower_Boundary_Condition", 5);
  Solve();
  EXPECT_EQ(At("number_of_substeps", 1, 1), GetParam().waterSubsteps);
  EXPECT_EQ(ModelStack("Soil_Temperature_Stack")[1][1][3], 5);  // nothing to change
}

INSTANTIATE_TEST_SUITE_P(LongestSteps, HeatSubstepsInTheSolve,
                         ::testing::Values(CountCase{3600, 1},  // n_h = 1
                                           CountCase{1800, 2},  // n_h = 2 ≤ 2·1: both 2
                                           CountCase{600, 1}),  // n_h = 6 > 2·1: 7 heat steps
                         [](const auto& info) {
                           return "longest" + std::to_string(static_cast<int>(info.param.longest));
                         });

class FrozenColumn : public SoilSolverTest {};

TEST_F(FrozenColumn, LetsLessWaterThroughThanUnfrozen) {
  // Rain on the same dry column, at −5 °C in row 1 and +5 °C in row 2 (air and lower
  // boundary alike): ice takes conductivity and pore room.
  BuildHeatSolver(ModelSectionLines(), HeatSoil(12, 0.2), 1);
  Fill("precipitation", 20);
  Fill("potential_evaporation", 0);
  double start[kRows + 1] = {};
  for (int r = 1; r <= kRows; ++r) {
    const double t = r == 1 ? -5 : 5;
    for (int c = 1; c <= 4; ++c) {
      SetUniform(r, c, 0.25, 12);
      SetTemperature(r, c, t);
      At("temperature", r, c) = t;
      At("T_Lower_Boundary_Condition", r, c) = t;
    }
    start[r] = ProfileWater(r, 1);
  }
  double runoff[kRows + 1] = {};
  for (int hour = 0; hour < 6; ++hour)
    for (int s = 0; s < 4; ++s) {
      Solve(hour);
      for (int r = 1; r <= kRows; ++r) runoff[r] += At("directflow", r, 1);
    }
  EXPECT_LT(ModelStack("Soil_SE_Stack")[1][1][1], 0.5);  // frozen indeed
  EXPECT_EQ(ModelStack("Soil_SE_Stack")[2][1][1], 1);
  const double frozenIn = ProfileWater(1, 1) - start[1];
  const double thawedIn = ProfileWater(2, 1) - start[2];
  EXPECT_GT(thawedIn, 0);
  EXPECT_LT(frozenIn, thawedIn);
  EXPECT_GT(runoff[1], runoff[2]);
  // The frozen profile is reported as frozen from the surface: no thaw front.
  EXPECT_EQ(RegisteredGrid("ThawDepthTMod")[1][1], 0);
}

// The water scenarios of the column test with the air swinging from −10 to +10 °C over
// the run: every column keeps its balance through freezing and thawing, and the results
// do not depend on the thread count.
class FreezeThaw : public SoilSolverTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    SoilSolverTest::SetUp();
    BuildHeatSolver(ScenarioLines(2, false), BalanceSoils(), GetParam(), 1800, 1);
    SetScenarioValues(false);
    Fill("T_Lower_Boundary_Condition", 1);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= 4; ++c) SetTemperature(r, c, 1);
  }
  // Air of step i of a 48-step swing.
  void SetAir(int i) { Fill("temperature", -10 * std::cos(2 * std::numbers::pi * i / 48.0)); }
};

TEST_P(FreezeThaw, EveryColumnKeepsItsBalance) {
  double start[kRows + 1][kCols + 1] = {}, pondStart[kRows + 1][kCols + 1] = {};
  double in[kRows + 1][kCols + 1] = {}, out[kRows + 1][kCols + 1] = {};
  double through[kRows + 1][kCols + 1] = {};
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= 4; ++c) {
      start[r][c] = ProfileWater(r, c);
      pondStart[r][c] = At("ponding_storage", r, c);
    }
  double lowest = 1;
  for (int i = 0; i < 48; ++i) {
    SetAir(i);
    for (int s = 0; s < 4; ++s) {
      SetExchange(false);
      Solve(i % 24, 1 + i / 24);
      EXPECT_LT(model_->GetSolverCounters().largestImbalance, 1e-9);
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 4; ++c) {
          const double p = At("precipitation", r, c) / 4;
          // Drained water is part of the interflow.
          const double o = At("directflow", r, c) + At("interflow", r, c) + At("baseflow", r, c);
          in[r][c] += p;
          out[r][c] += o;
          through[r][c] += p + std::fabs(At("directflow", r, c)) +
                           std::fabs(At("interflow", r, c)) + std::fabs(At("baseflow", r, c));
          lowest = std::min(lowest, ModelStack("Soil_SE_Stack")[r][c][1]);
        }
    }
  }
  EXPECT_LT(lowest, 0.9);  // ice formed on the way
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= 4; ++c) {
      SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(c));
      const double et = At("real_transpiration0", r, c);
      const double storage =
          ProfileWater(r, c) - start[r][c] + At("ponding_storage", r, c) - pondStart[r][c];
      const double balance = in[r][c] - out[r][c] - et - storage;
      // As the water test: 1 mm more throughput covers the round-off of the content.
      EXPECT_LT(std::fabs(balance), 1e-9 * (through[r][c] + et + std::fabs(storage) + 1));
    }
}

TEST_P(FreezeThaw, SameResultsWithOneAndFourThreads) {
  const int threads = omp_get_max_threads();
  const std::vector<double> start = Snapshot();  // with the heat stacks
  std::vector<double> results[2];
  for (int i = 0; i < 2; ++i) {
    Restore(start);
    omp_set_num_threads(i == 0 ? 1 : 4);
    for (int step = 0; step < 24; ++step) {
      SetAir(step);
      for (int s = 0; s < 4; ++s) {
        SetExchange(false);
        Solve(step, 1);
      }
    }
    results[i] = Snapshot();
  }
  omp_set_num_threads(threads);
  ASSERT_EQ(results[0].size(), results[1].size());
  EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(double)),
            0);
}

INSTANTIATE_TEST_SUITE_P(ExplicitAndImplicit, FreezeThaw, ::testing::Values(1, 11),
                         [](const auto& info) { return "method" + std::to_string(info.param); });

// A fully glacierized cell takes the profile of the nearest computed cell, raised by
// 0.007 K per metre by which that cell's first layer lies higher; without such a cell it
// keeps its own.
//
//   row 1:  G  D  .  .      G: glacierized at 100 m, D: its donor 50 m higher
//   row 2:  .  .  .  .
TEST_F(FrozenColumn, GlacierizedCellTakesTheNearestProfile) {
  BuildHeatSolver(ModelSectionLines(), HeatSoil(12, 0.2), 11);
  Fill("precipitation", 0);
  Fill("T_Lower_Boundary_Condition", 4);
  Fill("temperature", -3);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= 4; ++c) {
      SetHydrostatic(r, c, 6);
      SetTemperature(r, c, 2);
    }
  for (int k = 0; k <= n_; ++k) {
    Stack("geodetic_heads", 1, 2)[k] += 50;
    Stack("hydraulic_heads", 1, 2)[k] += 50;
  }
  At("GlacierizedCells", 1, 1) = 1;
  Solve();
  StackMatrix t = ModelStack("Soil_Temperature_Stack");
  EXPECT_NE(t[1][2][1], 2);  // the donor was computed
  for (int k = 1; k <= n_; ++k) EXPECT_NEAR(t[1][1][k], t[1][2][k] + 0.007 * 50, 1e-12) << k;

  // Every cell glacierized: no donor, the profiles stay.
  Fill("GlacierizedCells", 1);
  SetTemperature(1, 1, 2);
  Solve();
  for (int k = 1; k <= n_; ++k) EXPECT_EQ(t[1][1][k], 2) << k;
}

}  // namespace
}  // namespace hydmo::test
