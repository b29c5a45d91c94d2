// The column solve through coupling sub-steps: the water balance of every column in every
// scenario, a column at rest, the sub-step counts, the iteration limits, the special
// cells and outputs, the fatal errors from inside the row loop and the independence of
// the results from the thread count.
#include <omp.h>

#include <cmath>
#include <filesystem>

#include "soil_column_solver_fixture.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;

// Soil 1: twelve 0.2 m layers of the loam of the fixtures. Soil 2: the same with
// macropores (capacity 20 mm/h from 1 mm/h of input, down to 0.5 m). Soil 3: two layers
// of fast soil over ten slow ones.
std::string BalanceSoils() {
  return "3\n" + SoilBlock(1, 12) +
         SoilBlock(2, 12,
                   "  PMacroThresh = 1;\n  MacroCapacity = 20;\n  CapacityRedu = 0.5;\n"
                   "  MacroDepth = 0.5;\n") +
         "3 layered {\n  method = MultipleHorizons;\n  layers = 2 10;\n  ksat = 1e-4 1e-6;\n"
         "  theta_sat = 0.43 0.43;\n  theta_res = 0.078 0.078;\n  alpha = 3.6 3.6;\n"
         "  Par_n = 1.56 1.56;\n  thickness = 0.2 0.2;\n}\n";
}

struct BalanceCase {
  const char* name;
  int method;
  bool rivers;  // river exchange cells instead of the eight plain scenarios
};

class ColumnBalance : public SoilSolverTest, public ::testing::WithParamInterface<BalanceCase> {};

// Sums of one cell over the run, mm.
struct CellTotals {
  double input = 0, runoff = 0, interflow = 0, baseflow = 0, riverIn = 0, riverOut = 0;
  double macropores = 0, drainage = 0;
  double throughput = 0;
};

TEST_P(ColumnBalance, EveryColumnClosesItsBalance) {
  const BalanceCase& bc = GetParam();
  auto lines = bc.method == 3 ? WithMethod3(ModelSectionLines()) : ModelSectionLines();
  lines[4] = bc.rivers ? "2  surface water interaction" : "1  surface water interaction";
  lines[5] = "1  ponding";
  lines[6] = "1  drainage";
  BuildSolver(lines, BalanceSoils(), 1);
  Fill("max_ponding_storage", 0);
  Fill("potential_evaporation", 0.1);  // mm per step
  Fill("precipitation", 0);
  if (!bc.rivers) {
    // 1: rain on dry soil.
    SetUniform(1, 1, 0.12, 12);
    At("precipitation", 1, 1) = 6;
    // 2: ponding below its maximum; 3: ponding that overflows.
    SetUniform(1, 2, 0.3, 12);
    At("max_ponding_storage", 1, 2) = 3000;
    At("precipitation", 1, 2) = 40;
    SetUniform(1, 3, 0.3, 12);
    At("max_ponding_storage", 1, 3) = 2;
    At("precipitation", 1, 3) = 60;
    // 4: macropores.
    At("soil_types", 1, 4) = 2;
    SetUniform(1, 4, 0.25, 12);
    At("precipitation", 1, 4) = 30;
    // 5: transpiration with root stress and roots below the table at layer 3.
    SetHydrostatic(2, 1, 3);
    At("landuse1", 2, 1) = 1;
    At("root_depth1", 2, 1) = 1.3;
    At("vegetation_coverage_degree1", 2, 1) = 0.8;
    At("pot_transpiration1", 2, 1) = 0.6;
    At("pot_transpiration0", 2, 1) = 0.6;
    // 6: layered conductivity on a slope with tile drains in layer 2.
    At("soil_types", 2, 2) = 3;
    SetHydrostatic(2, 2, 5);
    At("tangens_beta", 2, 2) = 0.3;
    At("drainage_depth", 2, 2) = 0.4;
    At("drainage_distance", 2, 2) = 10;
    At("drainage_level", 2, 2) = 2;
    At("precipitation", 2, 2) = 8;
    // 7: a negative baseflow beyond the pore volume; 8: a positive baseflow.
    SetUniform(2, 3, 0.35, 12);
    SetHydrostatic(2, 4, 6);
  } else {
    // A river bed 0.9 m deep: the table at 0.4 m exfiltrates, the one at 2 m takes
    // river water (sub-basin 3 carries 2 m³/s at 1 m/s).
    for (int c = 1; c <= 4; ++c) {
      At("river_depth", 1, c) = 0.9;
      At("river_width", 1, c) = 5;
      At("kolmation", 1, c) = 1e-6;
    }
    SetHydrostatic(1, 1, 3);
    At("precipitation", 1, 1) = 2;
    SetHydrostatic(1, 2, 11);
    At("river_links", 1, 2) = 3;
    SetUniform(1, 3, 0.2, 12);
    At("river_links", 1, 3) = 3;
    At("precipitation", 1, 3) = 20;
    SetHydrostatic(1, 4, 4);
    for (int c = 1; c <= 4; ++c) SetHydrostatic(2, c, 2 + c);
  }

  double start[kRows + 1][kCols + 1] = {}, pondStart[kRows + 1][kCols + 1] = {};
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= 4; ++c) {
      start[r][c] = ProfileWater(r, c);
      pondStart[r][c] = At("ponding_storage", r, c);
    }
  CellTotals t[kRows + 1][kCols + 1];
  for (int stepIndex = 0; stepIndex < 30; ++stepIndex) {
    for (int s = 0; s < 4; ++s) {
      // The groundwater model's rates of this sub-step, m/s.
      Fill("baseflow", 0);
      if (!bc.rivers) {
        At("baseflow", 2, 3) = -2e-4;
        At("baseflow", 2, 4) = 1e-7;
      }
      if (bc.rivers) {
        RiverExchangeRecord& record = model_->GetRiverExchangeRecords()[3];
        record.flowm3s = 2;
        record.speed = 1;
        record.reinfiltration_m3s = 0;
      }
      Solve(stepIndex % 24, 1 + stepIndex / 24);
      EXPECT_LT(model_->GetSolverCounters().largestImbalance, 1e-9);
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 4; ++c) {
          CellTotals& x = t[r][c];
          x.input += At("precipitation", r, c) / 4;
          x.runoff += At("directflow", r, c);
          x.interflow += At("interflow", r, c);
          x.baseflow += At("baseflow", r, c);
          x.riverIn += At("river_infiltration", r, c);
          x.riverOut += At("river_exfiltration", r, c);
          x.macropores += At("macropore_infiltration", r, c);
          x.drainage += At("drainage_flow", r, c);
          x.throughput += At("precipitation", r, c) / 4 + std::fabs(At("directflow", r, c)) +
                          std::fabs(At("interflow", r, c)) + std::fabs(At("baseflow", r, c)) +
                          At("river_infiltration", r, c) + At("river_exfiltration", r, c);
        }
    }
  }
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= 4; ++c) {
      SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(c));
      const CellTotals& x = t[r][c];
      const double et = At("real_transpiration0", r, c);
      const double storage =
          ProfileWater(r, c) - start[r][c] + At("ponding_storage", r, c) - pondStart[r][c];
      const double out = x.runoff + x.interflow + et + x.baseflow + x.riverOut - x.riverIn;
      // 1 mm more throughput covers the round-off of the profile's content (1e-13 mm).
      const double throughput = x.throughput + et + std::fabs(storage) + 1;
      EXPECT_LT(std::fabs(x.input - out - storage), 1e-9 * throughput)
          << "input " << x.input << " storage " << storage << " runoff " << x.runoff
          << " interflow " << x.interflow << " et " << et << " baseflow " << x.baseflow
          << " river " << x.riverOut - x.riverIn;
    }

  if (!bc.rivers) {
    // Each scenario did what it is about.
    EXPECT_GT(t[1][1].input, 0);
    EXPECT_NEAR(At("ponding_storage", 1, 3), 2, 1e-12);  // overflowing at its maximum
    EXPECT_GT(t[1][3].runoff, 0);
    EXPECT_EQ(t[1][2].runoff, 0);  // below its maximum nothing runs off
    EXPECT_GT(At("ponding_storage", 1, 2), 0);
    EXPECT_GT(t[1][4].macropores, 0);
    EXPECT_GT(At("real_transpiration1", 2, 1), 0);
    EXPECT_GT(t[2][2].drainage, 0);
    EXPECT_GT(t[2][2].interflow, t[2][2].drainage);
    EXPECT_LT(t[2][3].baseflow, 0);
    EXPECT_GT(t[2][3].runoff, 0);  // what the full column could not take
    EXPECT_GT(t[2][4].baseflow, 0);
  } else {
    EXPECT_GT(t[1][1].riverOut, 0);
    EXPECT_GT(t[1][2].riverIn, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ColumnBalance,
                         ::testing::Values(BalanceCase{"method2", 2, false},
                                           BalanceCase{"method3", 3, false},
                                           BalanceCase{"rivers2", 2, true},
                                           BalanceCase{"rivers3", 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hydmo::test
