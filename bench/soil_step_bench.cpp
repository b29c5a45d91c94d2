// The soil model's whole time step (opening, sub-steps with the column solve and the
// booking of runoff and statistics, end with the runoff concentration; no file output)
// on columns of 15 layers under daily forcing: microseconds per column and simulated day
// with fixed (method 2) and dynamic sub-steps (method 3, shortest step 60 s), and with
// fixed sub-steps and heat transfer (explicit method 1, implicit method 11), on one
// thread and on all of them.
#include <benchmark/benchmark.h>
#include <omp.h>

#include "soil_bench_run.h"

namespace {

using namespace hydmo;

constexpr int kSize = 40;   // 40 x 40 columns
constexpr int kDays = 365;  // simulated days per iteration: wet and dry spells

// Level columns, their travel times to the outlet 0 to 4 days.
double TravelTime(int r, int c) {
  return 1728.0 * (r + c - 2);
}

class SoilStepRun : public bench::SoilBenchRun {
 public:
  explicit SoilStepRun(int method, int heatMethod = 0)
      : SoilBenchRun("soil_step", kSize, 1440, method, {{"flow_times", TravelTime}}, heatMethod) {
    int error = 0;
    Model().SetupTracers(error, 0, nullptr, nullptr, 200);
    ExitOnSetUpError(error);
  }
  // Day d's forcing, then the whole step.
  void Day(int d) {
    Force(d);
    const ModelDate date{0, 24, 1 + d % 28, 1 + (d / 28) % 12, 2001};
    UnsaturatedZoneModel& m = Model();
    m.PrepareTimeStep(date);
    for (int k = 0; k < m.GetSubstepCount(); ++k) m.RunSubStep(date);
    m.FinishTimeStep(date);
  }
  double TotalRunoff() { return Model().GetRunoffArrays().totalRunoff[0][1]; }
};

// A year of daily steps of 1600 columns per iteration, on `threads` threads.
void RunSoilSteps(benchmark::State& state, int method, int heatMethod, int threads) {
  const int previous = omp_get_max_threads();
  omp_set_num_threads(threads);
  SoilStepRun run(method, heatMethod);
  run.Day(0);  // sets up the threads' workspaces
  int d = 1;
  for (auto _ : state)
    for (int k = 0; k < kDays; ++k) run.Day(d++);
  benchmark::DoNotOptimize(run.TotalRunoff());
  omp_set_num_threads(previous);
  // Invert the rate to read microseconds per column and day.
  state.counters["us_per_column_day"] = benchmark::Counter(
      kDays * kSize * kSize * 1e-6,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["threads"] = threads;
}

// range(0): method; range(1): threads.
void BM_SoilStep(benchmark::State& state) {
  RunSoilSteps(state, static_cast<int>(state.range(0)), 0, static_cast<int>(state.range(1)));
}
void Arguments(benchmark::internal::Benchmark* b) {
  bench::MethodsOnOneAndAllThreads(b, {2, 3});
}
BENCHMARK(BM_SoilStep)->Apply(Arguments)->Unit(benchmark::kMillisecond)->UseRealTime();

// Fixed sub-steps with heat transfer. range(0): heat method (1 explicit, 11 implicit);
// range(1): threads.
void BM_SoilStepHeat(benchmark::State& state) {
  RunSoilSteps(state, 2, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}
void HeatArguments(benchmark::internal::Benchmark* b) {
  bench::MethodsOnOneAndAllThreads(b, {1, 11});
}
BENCHMARK(BM_SoilStepHeat)->Apply(HeatArguments)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
