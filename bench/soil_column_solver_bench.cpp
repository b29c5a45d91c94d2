// The soil column solve: microseconds per column and simulated day for one 1.5 m column
// of 15 layers under daily forcing (wet and dry spells) over ten years, fixed (method 2)
// and dynamic sub-steps (method 3, shortest step 60 s); and columns per second of one
// coupling sub-step on 1000 x 1000 cells with one thread and with all.
#include <benchmark/benchmark.h>
#include <omp.h>

#include "soil_bench_run.h"

namespace {

using namespace hydmo;

constexpr int kYears = 10;

// A size x size domain of one sub-basin with the soil model's grids and stacks; a step is
// one column solve of every cell.
class SoilRun : public bench::SoilBenchRun {
 public:
  SoilRun(int size, int timeStep, int method)
      : SoilBenchRun("soil_solver", size, timeStep, method) {}
  void Step(int d) { Model().SolveSoilColumnRows(1, {0, 0, 1 + d % 28, 1 + (d / 28) % 12, 2001}); }
};

// range(0): method. One column, daily steps over ten years per iteration.
void BM_ColumnDays(benchmark::State& state) {
  const int previous = omp_get_max_threads();
  omp_set_num_threads(1);
  SoilRun run(1, 1440, static_cast<int>(state.range(0)));
  const int days = 365 * kYears;
  for (auto _ : state)
    for (int d = 0; d < days; ++d) {
      run.Force(d);
      run.Step(d);
    }
  omp_set_num_threads(previous);
  // Invert the rate to read microseconds per column and day.
  state.counters["us_per_column_day"] = benchmark::Counter(
      days * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ColumnDays)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// range(0): method; range(1): threads. One coupling sub-step of an hour on 10⁶ columns.
void BM_GridStep(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(1));
  const int previous = omp_get_max_threads();
  omp_set_num_threads(threads);
  SoilRun run(1000, 60, static_cast<int>(state.range(0)));
  run.Force(1);
  run.Step(0);  // sets up the threads' workspaces
  int d = 0;
  for (auto _ : state) run.Step(++d);
  omp_set_num_threads(previous);
  state.SetItemsProcessed(state.iterations() * 1000 * 1000);
  state.counters["threads"] = threads;
}
void GridArguments(benchmark::internal::Benchmark* b) {
  bench::MethodsOnOneAndAllThreads(b, {2, 3});
}
BENCHMARK(BM_GridStep)->Apply(GridArguments)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
