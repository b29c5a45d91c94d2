// The groundwater solvers on a 1000 x 1000 layer (layer 2 of two, held at 100 m on the
// west edge and 90 m on the east edge): cells per second of one point-SOR sweep, the
// iterations and the time of a sub-step solved to 1e-4 m from a perturbed start (fixed
// and adaptive over-relaxation), line-implicit sweeps per second; each on 1, 2, 4 and 8
// threads.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_grids.h"
#include "config/soil_table.h"
#include "lateral/groundwater_model.h"

namespace {

using namespace hydmo;

constexpr int kSize = 1000;
constexpr double kNodata = -9999;

class GroundwaterRun : public bench::BenchGrids {
 public:
  // relaxation: the section's sor-parameter (0 or less: adaptive); method 1 or 2.
  GroundwaterRun(int method, double relaxation) : BenchGrids("groundwater", kSize) {
    Add("zones", [](int, int) { return 1.0; });
    Add(hydmo::grids::kElevationModel.Name(), [](int, int) { return 100.0; });
    for (int layer : {1, 2}) {
      Add(hydmo::grids::kAquiferThickness.Member(layer).Name(), [](int, int) { return 20.0; });
      Add(hydmo::grids::kGroundwaterConductivityX.Member(layer).Name(),
          [](int r, int c) { return 1e-4 * (1 + 0.5 * std::sin(0.01 * (r + c))); });
      Add(hydmo::grids::kGroundwaterConductivityY.Member(layer).Name(),
          [](int r, int c) { return 1e-4 * (1 + 0.5 * std::cos(0.01 * (r - c))); });
      Add(hydmo::grids::kGroundwaterStorageCoefficient.Member(layer).Name(),
          [](int, int) { return 0.1; });
      Add(hydmo::grids::kGroundwaterFixedHead.Member(layer).Name(), [](int, int c) {
        return c == 1 ? 100.0 : c == kSize ? 90.0 : kNodata;
      });
      Add(hydmo::grids::kGroundwaterFixedFlux.Member(layer).Name(),
          [](int, int) { return kNodata; });
    }
    Add(hydmo::grids::kGroundwaterColmation.Member(1).Name(), [](int, int) { return 0.0; });
    Add(hydmo::grids::kGroundwaterDistance.Name(), [](int, int) { return -1.0; });
    Add(hydmo::grids::kBaseflow.Name(), [](int, int) { return 0.0; });
    Add(hydmo::grids::kGroundwaterRecharge.Name(), [](int, int) { return 0.0; });
    Add(hydmo::grids::kSoilTypes.Name(), [](int, int) { return 1.0; });
    soils_.resize(2);
    soils_[0].code = 1;
    soils_[1].totalDepth = 2;

    std::string control = "[groundwater_flow]\n1\n1440\n" + std::to_string(method) +
                          "\n100000\n0.0001\n1\n" + std::to_string(relaxation) + "\n0\n2\n0 0\n" +
                          "point.txt\n";
    for (const char* l : {"1", "2"})
      control += std::string("h") + l + ".asc\n0\nfx" + l + "\n0\nfy" + l + "\n0\nb" + l + "\n0\n";
    std::ofstream(dir + "/control.intern") << control;

    SubModelContext context = Context("control.intern");
    UseOneZone(context);
    context.progressInterval = 0;
    context.nodata = kNodata;
    context.soilTable = soils_.data();
    int error = 0;
    model = std::make_unique<GroundwaterModel>(error, context, nullptr, 200, 1);
    ExitOnSetUpError(error);
    model->ComputeFaceTransmissivities();
    // The start: the straight line between the held edges with a bump of ±0.5 m.
    start_.assign(static_cast<std::size_t>(kSize) * kSize, 0.0);
    for (int r = 1; r <= kSize; ++r)
      for (int c = 1; c <= kSize; ++c)
        start_[Slot(r, c)] =
            100 - 10.0 * (c - 1) / (kSize - 1) + 0.5 * std::sin(0.05 * r) * std::sin(0.07 * c);
    Restart();
  }
  ~GroundwaterRun() { model.reset(); }

  // Layer 2 back at the perturbed start.
  void Restart() {
    for (GroundwaterLayerGrid which : {kLayerHead, kLayerOldHead, kLayerIterationHead}) {
      GridMatrix h = model->LayerGrid(2, which);
      for (int r = 1; r <= kSize; ++r)
        for (int c = 1; c <= kSize; ++c) h[r][c] = start_[Slot(r, c)];
    }
  }

  std::unique_ptr<GroundwaterModel> model;

 private:
  static std::size_t Slot(int r, int c) {
    return static_cast<std::size_t>(r - 1) * kSize + static_cast<std::size_t>(c - 1);
  }
  std::vector<SoilRecord> soils_;
  std::vector<double> start_;
};

// Restores the thread count of the process when the benchmark ends.
class Threads {
 public:
  explicit Threads(int n) : previous_(omp_get_max_threads()) { omp_set_num_threads(n); }
  ~Threads() { omp_set_num_threads(previous_); }

 private:
  int previous_;
};

// range(0): 1 fixed factor 1.8, 0 adaptive; range(1): threads.
void BM_PointSorSweep(benchmark::State& state) {
  Threads threads(static_cast<int>(state.range(1)));
  GroundwaterRun run(kPointSor, state.range(0) == 1 ? 1.8 : 0);
  for (auto _ : state) benchmark::DoNotOptimize(run.model->SweepPointSor(2));
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
  state.counters["threads"] = static_cast<double>(state.range(1));
}

// One sub-step whose layer 2 is iterated until no head changes by more than 1e-4 m.
void BM_PointSorToTolerance(benchmark::State& state) {
  Threads threads(static_cast<int>(state.range(1)));
  GroundwaterRun run(kPointSor, state.range(0) == 1 ? 1.8 : 0);
  double iterations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    run.Restart();
    state.ResumeTiming();
    run.model->RunSubStep({0, 0, 1, 1, 2001});
    iterations = run.model->LayerCounters(2).iterations;
  }
  state.counters["iterations"] = iterations;
  state.counters["threads"] = static_cast<double>(state.range(1));
}

void BM_LineImplicitSweep(benchmark::State& state) {
  Threads threads(static_cast<int>(state.range(0)));
  GroundwaterRun run(kLineImplicit, 1);
  for (auto _ : state) benchmark::DoNotOptimize(run.model->SweepLineImplicit(2));
  state.SetItemsProcessed(state.iterations());
  state.counters["cells/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kSize * kSize, benchmark::Counter::kIsRate);
  state.counters["threads"] = static_cast<double>(state.range(0));
}

void FactorsAndThreads(benchmark::internal::Benchmark* b) {
  for (int fixed : {1, 0})
    for (int threads : {1, 2, 4, 8}) b->Args({fixed, threads});
}

BENCHMARK(BM_PointSorSweep)->Apply(FactorsAndThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PointSorToTolerance)
    ->Apply(FactorsAndThreads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_LineImplicitSweep)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
