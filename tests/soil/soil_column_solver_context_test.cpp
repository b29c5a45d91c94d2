// The column solve on its own: SolveSoilColumn, called cell by cell with a context built
// here from the grids, the soil table and the section's values, before any soil model
// exists, leaves every grid and stack bit for bit as the soil model's row loop does over
// the same start.
#include <cstring>

#include "soil_column_solver_fixture.h"

namespace hydmo::test {
namespace {

struct ContextCase {
  const char* name;
  int method;
  bool rivers;
};
void PrintTo(const ContextCase& c, std::ostream* os) {
  *os << c.name;
}

class ColumnSolveWithoutModel : public SoilSolverTest,
                                public ::testing::WithParamInterface<ContextCase> {};

// Per call of the loop: every grid and stack value, the counters and the re-infiltration
// of sub-basin 3.
struct CallResult {
  std::vector<double> values;
  long unconverged = 0;
  double largestImbalance = 0;
  double reinfiltration = 0;
};

TEST_P(ColumnSolveWithoutModel, GivesWhatTheRowLoopGives) {
  const ContextCase& cc = GetParam();
  constexpr int kCalls = 12;  // three hours of four coupling sub-steps
  RegisterSolverGrids(BalanceSoils());
  FillDefaults();
  SetScenarioValues(cc.rivers);
  const std::vector<double> start = Snapshot();

  ASSERT_TRUE(model_ == nullptr);  // the solve below runs without a soil model
  const SoilSolverContext context = ContextByHand(cc.method, cc.rivers);
  RiverExchangeArray records = MakeRiverExchangeArray(8);
  SoilColumnWorkspace w;
  w.Allocate(n_, 0, 1);
  std::vector<CallResult> alone(kCalls);
  for (int call = 0; call < kCalls; ++call) {
    SetExchange(cc.rivers, records.data());
    // An hour in four coupling sub-steps.
    const SoilSolverStep step = KernelStep(call / 4, 900, records.data());
    w.counters = SoilSolverCounters{};
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) SolveSoilColumn(context, step, r, c, w);
    alone[static_cast<size_t>(call)] =
        CallResult{Snapshot(), w.counters.unconverged, w.counters.largestImbalance,
                   records[3].reinfiltration_m3s};
  }

  BuildSolverModel(ScenarioLines(cc.method, cc.rivers), 1);
  Restore(start);
  for (int call = 0; call < kCalls; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    SetExchange(cc.rivers);
    Solve(call / 4, 1);
    const CallResult& expected = alone[static_cast<size_t>(call)];
    const std::vector<double> values = Snapshot();
    ASSERT_EQ(values.size(), expected.values.size());
    EXPECT_EQ(std::memcmp(values.data(), expected.values.data(), values.size() * sizeof(double)),
              0);
    EXPECT_EQ(model_->GetSolverCounters().unconverged, expected.unconverged);
    EXPECT_EQ(model_->GetSolverCounters().largestImbalance, expected.largestImbalance);
    if (cc.rivers) {
      EXPECT_EQ(model_->GetRiverExchangeRecords()[3].reinfiltration_m3s, expected.reinfiltration);
    }
  }
  // The scenarios moved water: the comparison is not one of columns at rest.
  EXPECT_NE(std::memcmp(start.data(), alone.back().values.data(), start.size() * sizeof(double)),
            0);
  if (cc.rivers) {
    EXPECT_GT(alone.back().reinfiltration, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ColumnSolveWithoutModel,
                         ::testing::Values(ContextCase{"method2", 2, false},
                                           ContextCase{"method3", 3, false},
                                           ContextCase{"rivers2", 2, true},
                                           ContextCase{"rivers3", 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hydmo::test
