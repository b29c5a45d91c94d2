// The column loop on 1, 2 and 3 processes: each process solves the cells it owns, and
// every owned cell ends bit for bit as in a run where one process owns all cells, with and
// without heat transfer. A fully glacierized cell with heat takes its profile from a cell
// of its own process, which may differ between process counts: it is left out.
//
//   MPIRegions
//   row 1:  0 0 0 0 0
//   row 2:  P P P P P     (P: the last process)
#include <mpi.h>

#include <cstring>

#include "soil_column_solver_fixture.h"

namespace hydmo::test {
namespace {

struct ProcessCase {
  const char* name;
  int method;      // of the soil water
  int heatMethod;  // 0: no heat transfer
};

void PrintTo(const ProcessCase& c, std::ostream* os) {
  *os << c.name;
}

class SolverProcesses : public SoilSolverTest, public ::testing::WithParamInterface<ProcessCase> {
 protected:
  // The cell's grid values and stack levels, in a fixed order.
  std::vector<double> CellValues(int r, int c) {
    std::vector<double> v;
    for (auto& [name, g] : grids_) v.push_back(g[r][c]);
    for (StackMatrix st : AllStacks()) v.insert(v.end(), st[r][c], st[r][c] + n_ + 1);
    return v;
  }
};

TEST_P(SolverProcesses, OwnCellsAsInOneProcess) {
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  const ProcessCase& pc = GetParam();
  const bool heat = pc.heatMethod > 0;
  if (heat) {
    BuildHeatSolver(ScenarioLines(pc.method, false), BalanceSoils(), pc.heatMethod, 1800, 1);
    SetScenarioValues(false);
    Fill("temperature", -6);
    Fill("T_Lower_Boundary_Condition", 2);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= 4; ++c) SetTemperature(r, c, 1);
    At("GlacierizedCells", 2, 4) = 1;
  } else {
    SetUpScenarios(pc.method, false);
  }
  auto leftOut = [&](int r, int c) { return heat && r == 2 && c == 4; };
  const std::vector<double> start = Snapshot();
  auto run = [&] {
    for (int s = 0; s < 8; ++s) {
      SetExchange(false);
      Solve(s / 4, 1);
    }
  };
  // Reference: this process owns every cell.
  Fill("MPIRegions", rank_);
  run();
  std::vector<double> reference[kRows + 1][kCols + 1];
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= 4; ++c) reference[r][c] = CellValues(r, c);

  Restore(start);
  for (int c = 1; c <= kCols; ++c) {
    At("MPIRegions", 1, c) = 0;
    At("MPIRegions", 2, c) = size - 1;
  }
  SetExchange(false);  // as the run leaves the groundwater model's rates
  std::vector<double> untouched[kRows + 1][kCols + 1];
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= 4; ++c) untouched[r][c] = CellValues(r, c);
  run();
  int owned = 0;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= 4; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      const bool own = static_cast<int>(At("MPIRegions", r, c)) == rank_;
      owned += own ? 1 : 0;
      if (leftOut(r, c)) continue;
      const std::vector<double> now = CellValues(r, c);
      const std::vector<double>& expected = own ? reference[r][c] : untouched[r][c];
      ASSERT_EQ(now.size(), expected.size());
      EXPECT_EQ(std::memcmp(now.data(), expected.data(), now.size() * sizeof(double)), 0);
    }
  int total = 0;
  MPI_Allreduce(&owned, &total, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_EQ(total, 8);
  EXPECT_LT(model_->GetSolverCounters().largestImbalance, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Methods, SolverProcesses,
                         ::testing::Values(ProcessCase{"method2", 2, 0},
                                           ProcessCase{"method3", 3, 0},
                                           ProcessCase{"method2heat1", 2, 1},
                                           ProcessCase{"method3heat11", 3, 11}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hydmo::test
