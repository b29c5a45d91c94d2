// The re-infiltration exchange of one sub-step (pack, messages, unpack, the swaps in and
// out) for 1000 river-link cells, under mpiexec -n 3: ten links of 100 cells, each
// running down all 30 rows of the domain and so through the bands of every process, owned
// in turn by the processes. What travels per cell is as large as in a run with one
// land-use layer: 60 grids and the four soil stacks of 15 layers. Reports microseconds
// per sub-step and the values per cell; only process 0 prints.
#include <benchmark/benchmark.h>
#include <mpi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_silent_reporter.h"
#include "core/grid_allocator.h"
#include "soil/reinfiltration_exchange.h"

namespace {

using namespace hydmo;

constexpr int kRows = 30;
constexpr int kCols = 40;
constexpr int kLinks = 10;
constexpr int kCellsPerLink = 100;
constexpr int kGrids = 60;
constexpr int kStacks = 4;
constexpr int kLayers = 15;
constexpr int kIterations = 2000;  // the same on every process

int Rank() {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  return rank;
}
int Size() {
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  return size;
}

// The northern band goes to the highest process.
int BandOf(int row, int size) {
  return size - 1 - (row - 1) * size / kRows;
}

class ExchangeBench {
 public:
  ExchangeBench() : rank_(Rank()), size_(Size()) {
    for (int i = 0; i < kGrids; ++i) {
      GridMatrix g = memory_.matrix(1, kRows, 1, kCols, kRows);
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) g[r][c] = i + r * 0.01 + c * 1e-4;
      grids_.push_back(TravellingGrid{"g" + std::to_string(i), g});
    }
    for (int i = 0; i < kStacks; ++i)
      stacks_.push_back(TravellingStack{"s" + std::to_string(i),
                                        memory_.Alloc3DMatrix(1, kRows, 1, kCols, kLayers, kRows),
                                        kLayers + 1});
    for (int j = 0; j < kLinks; ++j) {
      std::vector<RiverLinkCell> cells;
      for (int i = 0; i < kCellsPerLink; ++i) {
        const int row = 1 + i % kRows;
        const int column = 4 * j + 1 + i / kRows;
        cells.emplace_back(row, column, 0, j + 1, BandOf(row, size_), j % size_, i);
      }
      links_.emplace_back(j + 1, j % size_, kCellsPerLink, cells);
    }
    BuildLinkCellLists(links_, rank_, size_, send_, receive_);
    int first = kRows;
    for (int r = 1; r <= kRows; ++r)
      if (BandOf(r, size_) == rank_) first = std::min(first, r);
    ReinfiltrationPlace place;
    place.rank = rank_;
    place.processCount = size_;
    place.firstOwnRow = first;
    exchange_.Configure(ReinfiltrationLists{&links_, &send_, &receive_}, grids_, stacks_, place);
    exchange_.AllocateExchangeRow();
    exchange_.AllocateBuffers();
  }
  ~ExchangeBench() {
    exchange_.Free();
    for (TravellingGrid& g : grids_) memory_.FreeMatrix(g.grid, 1, kRows, 1, kCols);
    for (TravellingStack& s : stacks_) memory_.Free3DMatrix(s.stack, 1, kRows);
  }
  void SubStep() {
    exchange_.ExchangeReinfiltrationCellsIn();
    exchange_.ExchangeReinfiltrationCellsOut();
  }
  int ValuesPerCell() const { return exchange_.ValuesPerCell(); }

 private:
  int rank_, size_;
  GridAllocator memory_;
  std::vector<TravellingGrid> grids_;
  std::vector<TravellingStack> stacks_;
  std::vector<RiverLink> links_;
  std::vector<ReinfiltrationCellList> send_, receive_;
  ReinfiltrationExchange exchange_;
};

void BM_ReinfiltrationExchange(benchmark::State& state) {
  ExchangeBench bench;
  bench.SubStep();
  MPI_Barrier(MPI_COMM_WORLD);
  for (auto _ : state) bench.SubStep();
  MPI_Barrier(MPI_COMM_WORLD);
  state.counters["us_per_substep"] = benchmark::Counter(
      1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["values_per_cell"] = bench.ValuesPerCell();
  state.counters["link_cells"] = kLinks * kCellsPerLink;
  state.counters["processes"] = Size();
}
BENCHMARK(BM_ReinfiltrationExchange)
    ->Iterations(kIterations)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  benchmark::Initialize(&argc, argv);
  if (Rank() == 0) {
    benchmark::RunSpecifiedBenchmarks();
  } else {
    hydmo::bench::SilentReporter silent;
    benchmark::RunSpecifiedBenchmarks(&silent);
  }
  benchmark::Shutdown();
  MPI_Finalize();
  return 0;
}
