// Tracers of the soil model on 1, 2 and 3 processes (column c of the runoff fixture on
// process (c - 1) mod P): the concentrations of the total runoff and the tracer stacks of
// the own cells are those of the same run with every cell on process 0.
#include <mpi.h>

#include <cmath>
#include <cstring>

#include "soil_tracer_fixture.h"

namespace hydmo::test {
namespace {

class TracerProcesses : public SoilTracerTest {
 protected:
  void SetUp() override {
    SoilTracerTest::SetUp();
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
  }
  void Spread(bool spread) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) At("MPIRegions", r, c) = spread ? (c - 1) % size_ : 0;
  }
  bool Own(int r, int c) { return static_cast<int>(At("MPIRegions", r, c)) == rank_; }
  int size_ = 1;
};

TEST_F(TracerProcesses, TotalRunoffAsOnOneProcess) {
  const double rain[] = {5, 12, 0, 7};
  // Without travel times (which each process turns into zones for its own cells only)
  // every cell books into zone 1.
  Define({{.soilini = 1, .gwini = 2}, {.evaporating = true, .soilini = 3, .gwini = 1}});
  BuildRun(Lines(), false, Arrivals({4, 0.5}));
  Spread(true);
  ASSERT_EQ(SetUpSoilTracers(), 0) << Console();
  // Every process holds every column's tracers (the set-up fills its own cells only).
  for (int t = 1; t <= 2; ++t) {
    StackMatrix st = model_->GetTracerStack(t);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c < kCols; ++c)
        for (int k = 0; k <= n_; ++k) st[r][c][k] = k == 0 ? 0 : t + 0.1 * k + 0.01 * (r + c);
  }
  const CarriedState start = Carried();
  const SoilRunoffArrays& a = model_->GetRunoffArrays();
  // Every cell on process 0 first, then spread; the same start each time.
  std::vector<double> total[2];
  std::vector<std::vector<double>> stacks[2];
  for (int run = 0; run < 2; ++run) {
    Restore(start);
    Spread(run == 1);
    for (int t = 0; t < 4; ++t) {
      Step(t, rain[t]);
      for (int tr = 0; tr <= 2; ++tr)
        for (int s = 1; s <= 2; ++s) total[run].push_back(a.totalRunoff[tr][s]);
    }
    stacks[run] = Carried().stacks;
  }
  if (rank_ == 0) {
    ASSERT_EQ(total[0].size(), total[1].size());
    for (std::size_t i = 0; i < total[0].size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(total[1][i], total[0][i], 1e-12 * std::fabs(total[0][i]));
    }
    // The tracers reached the outlets.
    EXPECT_GT(total[0][total[0].size() - 4], 0);
  }
  // Every own cell's tracer column as when process 0 held it.
  Spread(true);
  for (std::size_t t = 0; t < 2; ++t)
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c < kCols; ++c) {
        if (!Own(r, c)) continue;
        const std::size_t at = static_cast<std::size_t>(((r - 1) * 4 + c - 1) * (n_ + 1));
        SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
        if (rank_ == 0) {
          EXPECT_EQ(std::memcmp(&stacks[1][t][at], &stacks[0][t][at], (n_ + 1) * sizeof(double)),
                    0);
        }
      }
}

}  // namespace
}  // namespace hydmo::test
