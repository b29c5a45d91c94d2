// The column loop on 1, 2 and 3 processes: each process solves the cells it owns, and
// every owned cell ends bit for bit as in a run where one process owns all cells.
//
//   MPIRegions
//   row 1:  0 0 0 0 0
//   row 2:  P P P P P     (P: the last process)
#include <mpi.h>

#include <cstring>

#include "soil_column_solver_fixture.h"

namespace hydmo::test {
namespace {

class SolverProcesses : public SoilSolverTest, public ::testing::WithParamInterface<int> {
 protected:
  // The cell's grid values and stack levels, in a fixed order.
  std::vector<double> CellValues(int r, int c) {
    std::vector<double> v;
    for (auto& [name, g] : grids_) v.push_back(g[r][c]);
    for (auto& [name, st] : stacks_) v.insert(v.end(), st[r][c], st[r][c] + n_ + 1);
    return v;
  }
};

TEST_P(SolverProcesses, OwnCellsAsInOneProcess) {
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  SetUpScenarios(GetParam(), false);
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
      const std::vector<double> now = CellValues(r, c);
      const std::vector<double>& expected = own ? reference[r][c] : untouched[r][c];
      ASSERT_EQ(now.size(), expected.size());
      EXPECT_EQ(std::memcmp(now.data(), expected.data(), now.size() * sizeof(double)), 0);
      owned += own ? 1 : 0;
    }
  int total = 0;
  MPI_Allreduce(&owned, &total, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_EQ(total, 8);
  EXPECT_LT(model_->GetSolverCounters().largestImbalance, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Methods, SolverProcesses, ::testing::Values(2, 3));

}  // namespace
}  // namespace hydmo::test
