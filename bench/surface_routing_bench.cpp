// Cell-steps per second of the surface routing's routing steps on 1000 x 1000 cells of
// 100 m, a plane falling to the south with rough bumps, under steady rain that drains to a
// river along the southern edge: hourly sub-steps, routing steps of at most 600 s (the
// velocities recomputed in full about once per 600 s), by the terrain split (method 1)
// and the water-surface split (method 3), on one thread and on all. The implicit
// water-surface flow (method 6) on the same plane under a shallow cover of 2 mm more in
// every sub-step of 600 s, one routing step each, heads solved to 1e-6 m: cells per second
// per head sweep and head iterations per routing step, on 1, 2, 4 and 8 threads.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_grids.h"
#include "config/land_use_table.h"
#include "core/sub_model.h"
#include "lateral/surface_routing_model.h"
#include "soil/runoff_concentration.h"

namespace {

using namespace hydmo;

constexpr int kSize = 1000;

const char* kLandUses =
    "2 entries\n"
    "1 meadow { method = VariableDayCount; RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
    "  JulDays = 1, 366; Albedo = 0.2, 0.2; rsc = 60, 60; LAI = 1, 1; Z0 = 0.1, 0.1;\n"
    "  VCF = 0.5, 0.5; RootDepth = 0.2, 0.2; AltDep = 0, 0; SR_K_ST = 12; }\n"
    "2 maize { method = VariableDayCount; RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
    "  JulDays = 1, 366; Albedo = 0.2, 0.2; rsc = 60, 60; LAI = 1, 1; Z0 = 0.1, 0.1;\n"
    "  VCF = 0.5, 0.5; RootDepth = 0.2, 0.2; AltDep = 0, 0; SR_K_ST = 20;\n"
    "  SR_cultivation = nonconserving; SR_StemDiameter = 0.02, 0.02; }\n";

// A fixed pseudo-random bump of cell (r, c) in -0.5..0.5.
double Bump(int r, int c) {
  const unsigned h = static_cast<unsigned>(r * 73856093) ^ static_cast<unsigned>(c * 19349663);
  return static_cast<double>(h % 1000) / 1000.0 - 0.5;
}

class SurfaceRoutingRun : public bench::BenchGrids {
 public:
  explicit SurfaceRoutingRun(int method) : BenchGrids("surface", kSize) {
    std::istringstream landUses(kLandUses);
    landUseTable_ = ReadLandUseEntries(*diag, landUses, 2);
    // Method 6 takes a cell as land where the river grids hold nodata.
    const bool implicit = method == kImplicitWaterSurface;
    const double land = implicit ? -9999.0 : 0.0;
    const auto river = [land](int r, int) { return r == kSize ? 2.0 : land; };
    Add("zonegrid", [](int, int) { return 1.0; });
    Add("elevation", [](int r, int c) { return 2000.0 - 2.0 * r + 0.4 * Bump(r, c); });
    Add(hydmo::grids::kSoilModelZones.Name(), [](int, int) { return 1.0; });
    Add(hydmo::grids::kLandUseOfLayer.Member(1).Name(),
        [](int r, int c) { return (r / 50 + c / 50) % 2 == 0 ? 1.0 : 2.0; });
    Add(hydmo::grids::kVegetationCover.Member(1).Name(), [](int, int) { return 0.5; });
    Add(hydmo::grids::kSoilTypes.Name(), [](int, int) { return 1.0; });
    storage_ = Add(hydmo::grids::kSiltingUpSurfaceStorage.Name(), [](int, int) { return 0.0; });
    directflow_ = Add(hydmo::grids::kDirectflow.Name(), [](int, int) { return 0.0; });
    Add(hydmo::grids::kInterflow.Name(), [](int, int) { return 0.0; });
    Add(hydmo::grids::kRiverDepth.Name(), river);
    Add(hydmo::grids::kRiverWidth.Name(), river);
    Add(hydmo::grids::kRiverLinks.Name(), river);
    std::ofstream(dir + "/control.intern")
        << "[SurfaceRoutingModel]\n1\n60\n"
        << method << "\nqdsr 0\nqisr 0\nqbsr 0\nqgsr 0\nvelocity.stk\n0\nfluxes.stk\n0\n0.001\n20\n"
        << (implicit ? "1e-6\n1000\n600\n600\n" : "0.001\n20\n1\n600\n") << "0.001\n1\n0\n";
    SubModelContext context = Context("control.intern");
    UseOneZone(context);
    context.progressInterval = 0;
    context.modelTimeStep = 60;
    context.startDate = ModelDate{0, 0, 1, 6, 2001};
    context.endDate = ModelDate{0, 0, 30, 6, 2001};
    context.landUseTable = landUseTable_;
    int error = 0;
    // Method 6: sub-steps of 600 s.
    model_ = std::make_unique<SurfaceRoutingModel>(error, context, nullptr, 200, implicit ? 6 : 1);
    ExitOnSetUpError(error);
    model_->SetupTracers(error, 0, nullptr, nullptr, 200);
    ExitOnSetUpError(error);
    baseflow_.Allocate(0, 1);
    storageConstants_.assign(2, 60);
    model_->SetBaseflowArrays(baseflow_.Rows());
    model_->SetDirectRunoffStorageConstants(storageConstants_.data());
    model_->SetInterflowStorageConstants(storageConstants_.data());
    model_->StartTimeStep({0, 0, 1, 6, 2001});
  }
  ~SurfaceRoutingRun() {
    model_.reset();
    LandUseTableRelease(landUseTable_);
  }

  // One sub-step of 2 mm rain on the water left; returns its routing steps.
  int SubStep() {
#pragma omp parallel for schedule(static)
    for (int r = 1; r <= kSize; ++r)
      for (int c = 1; c <= kSize; ++c) directflow_[r][c] = storage_[r][c] + 2;
    model_->RunSubStep({0, 0, 1, 6, 2001});
    return model_->LastRoutingStepCount();
  }
  long HeadIterationTotal() const {
    return model_->HeadIterationTotal();
  }

 private:
  LandUseRecord* landUseTable_ = nullptr;
  GridMatrix storage_ = nullptr;
  GridMatrix directflow_ = nullptr;
  SubbasinRunoffTable baseflow_;
  std::vector<double> storageConstants_;
  std::unique_ptr<SurfaceRoutingModel> model_;
};

// range(0): method 1 or 3; range(1): OpenMP threads. Items: cells times routing steps.
void BM_SurfaceRoutingSteps(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(1));
  const int previous = omp_get_max_threads();
  omp_set_num_threads(threads);
  SurfaceRoutingRun run(static_cast<int>(state.range(0)));
  run.SubStep();  // the flow paths settle in
  long steps = 0;
  for (auto _ : state) steps += run.SubStep();
  omp_set_num_threads(previous);
  state.SetItemsProcessed(steps * kSize * kSize);
  state.counters["threads"] = threads;
  state.counters["routing_steps"] = static_cast<double>(steps);
}

void SurfaceRoutingArguments(benchmark::internal::Benchmark* b) {
  bench::MethodsOnOneAndAllThreads(b, {1, 3});
}
BENCHMARK(BM_SurfaceRoutingSteps)
    ->Apply(SurfaceRoutingArguments)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// range(0): OpenMP threads. Items: cells times head sweeps (one iteration sweeps both
// halves of the cells once).
void BM_ImplicitHeadIterations(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int previous = omp_get_max_threads();
  omp_set_num_threads(threads);
  SurfaceRoutingRun run(kImplicitWaterSurface);
  for (int i = 0; i < 3; ++i) run.SubStep();  // a water cover forms
  const long before = run.HeadIterationTotal();
  long steps = 0;
  for (auto _ : state) steps += run.SubStep();
  const long iterations = run.HeadIterationTotal() - before;
  omp_set_num_threads(previous);
  state.SetItemsProcessed(iterations * kSize * kSize);
  state.counters["threads"] = threads;
  state.counters["iterations_per_step"] =
      steps > 0 ? static_cast<double>(iterations) / static_cast<double>(steps) : 0;
}
BENCHMARK(BM_ImplicitHeadIterations)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
