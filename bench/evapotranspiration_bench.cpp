// Cells per second of the potential evapotranspiration step on 1000 x 1000 cells:
// Penman-Monteith with one and three vegetation layers and Hamon, on 1 and N threads.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_grids.h"
#include "config/multilayer_table.h"
#include "core/diagnostics.h"
#include "core/grid_table.h"
#include "core/mpi_services.h"
#include "core/sub_model.h"
#include "vertical/evapotranspiration_model.h"

namespace {

using hydmo::GridMatrix;

// Times the potential evapotranspiration of single hourly steps on smooth synthetic grids. Run
// fills the grids, writes the control section and builds the model from a context that refers to
// both. The benchmark sets the thread count first, so set-up already uses it, then creates one Run
// and steps its model through daytime hours. Only the steps are timed.
constexpr int kSize = 1000;

// Holds the input and the model of one benchmark run. The layer count must be 1 or 3, since more
// than one layer always selects the three-layer stack.
struct Run : hydmo::bench::BenchGrids {
  explicit Run(int method, int layers) : BenchGrids("et", kSize) {
    Add("zones", [](int, int) { return 1.0; });
    Add(hydmo::grids::kTemperature.Name(), [](int r, int c) { return 5 + 0.01 * r + 0.005 * c; });
    // Below the day temperature in every cell, by 3 + 0.005 c degrees.
    Add(hydmo::grids::kNightTemperature.Name(), [](int r, int) { return 2 + 0.01 * r; });
    Add(hydmo::grids::kElevationModel.Name(), [](int r, int c) { return 300 + r + 0.5 * c; });
    if (layers > 1) Add(hydmo::grids::kLandUse.Name(), [](int, int) { return 1.0; });
    // Each layer has its own set of vegetation grids. Leaf area index and roughness length shrink
    // with the layer number: 4, 2, 1.33 and 1, 0.5, 0.33.
    for (int k = 1; k <= layers; ++k) {
      Add(hydmo::grids::kLandUseOfLayer.Member(k).Name(), [](int, int) { return 1.0; });
      Add(hydmo::grids::kLeafAreaIndex.Member(k).Name(), [k](int, int) { return 4.0 / k; });
      Add(hydmo::grids::kRootDepth.Member(k).Name(), [](int, int) { return 0.5; });
      Add(hydmo::grids::kVegetationCover.Member(k).Name(), [](int, int) { return 0.8; });
      Add(hydmo::grids::kCanopyResistance.Member(k).Name(), [](int, int) { return 70.0; });
      Add(hydmo::grids::kInterceptionResistance.Member(k).Name(), [](int, int) { return 20.0; });
      Add(hydmo::grids::kRoughnessLength.Member(k).Name(), [k](int, int) { return 1.0 / k; });
    }
    Add(hydmo::grids::kWindSpeed.Name(), [](int, int c) { return 1 + 0.001 * c; });
    Add(hydmo::grids::kSurfaceEvaporationResistance.Name(), [](int, int) { return 150.0; });
    Add(hydmo::grids::kAlbedo.Name(), [](int, int) { return 0.2; });
    Add(hydmo::grids::kAirHumidity.Name(), [](int r, int) { return 0.5 + 0.0002 * r; });
    Add(hydmo::grids::kGlobalRadiation.Name(),
        [](int r, int c) { return 400 + 0.1 * r + 0.05 * c; });
    // The values are read by position, and the method is the fourth line. The temporary stream
    // closes at the end of the statement, before the model is built.
    std::ofstream(dir + "/control") << "[evapotranspiration]\n1\n60\n"
                                    << method
                                    << "\n1 1 1 1 1 1 1 1 1 1 1 1\n"
                                       "0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2\n"
                                       "0.5\netp\n0\netp 0\netr\n0\netr 0\npe\n0\npe 0\nre\n0\n"
                                       "re 0\nse\n0\nse 0\neip\n0\neip 0\nrg 0\n"
                                       "0.23 0.1 0.6 0.07\n0.072 -0.808 1.749 -0.239\n0.7 0.05\n"
                                       "1500\n2 3 4 5 6 7 8 7 6 5 4 3\n0.6 0.1\n\n\n";
    hydmo::SubModelContext context = Context("control");
    UseOneZone(context);
    if (layers > 1) UseThreeLayerStack(context);
    context.latitude = 47;
    context.longitude = 8;
    context.referenceMeridian = 15;
    context.modelTimeStep = 60;
    int error = 0;
    model = std::make_unique<hydmo::EvapotranspirationModel>(error, context, nullptr, 200);
    // A constructor has no return value for the error, so it throws with the console text as the
    // reason.
    if (error != 0) throw std::runtime_error("set-up failed: " + console.str());
  }
  // The model was built on the grids and context data of the base class, so it is released before
  // them.
  ~Run() { model.reset(); }

  // A pointer, because the model can be built only after the constructor body has added the grids
  // and written the control file.
  std::unique_ptr<hydmo::EvapotranspirationModel> model;
};

// Arguments: method, layers, threads (0: all).
void BM_PotentialEvapotranspiration(benchmark::State& state) {
  const int method = static_cast<int>(state.range(0));
  const int layers = static_cast<int>(state.range(1));
  const int threads = state.range(2) > 0 ? static_cast<int>(state.range(2)) : omp_get_num_procs();
  omp_set_num_threads(threads);
  Run run(method, layers);
  // Counts the steps; the hour passed on is 10 + hour % 6, so it runs from 10 to 15 on 21 June and
  // starts again.
  int hour = 0;
  for (auto _ : state) {
    // Daylight hours only, so that Penman-Monteith computes its radiation every step.
    run.model->RunPotentialEvapotranspiration({0, 10 + hour % 6, 21, 6, 2001});
    ++hour;
  }
  // A cell counts once however many layers it has, so the rates with one and three layers compare
  // directly.
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
  state.counters["threads"] = threads;
}
// Wall time, since the main thread's CPU time would miss the work of the other threads. Method 2
// runs with one layer only.
BENCHMARK(BM_PotentialEvapotranspiration)
    ->ArgNames({"method", "layers", "threads"})
    ->Args({1, 1, 1})
    ->Args({1, 1, 0})
    ->Args({1, 3, 1})
    ->Args({1, 3, 0})
    ->Args({2, 1, 1})
    ->Args({2, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
