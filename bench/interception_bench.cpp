// Cells per second of the interception step on 1000 x 1000 cells, with one and three
// vegetation layers (the storages take the cells on one thread per process), and with
// the snow canopy and its energy balance (method 31), whose cells share the threads.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_grids.h"
#include "config/multilayer_table.h"
#include "core/diagnostics.h"
#include "core/grid_table.h"
#include "core/mpi_services.h"
#include "core/sub_model.h"
#include "vertical/interception_model.h"

namespace {

using hydmo::GridMatrix;

// Times the interception model's step on a square grid of kSize by kSize cells. Run fills the
// input grids, writes a control file and builds the model from it, and both benchmarks then call
// RunTimeStep in their loops. Before each step the clock is paused while RefreshDemand rewrites
// the transpiration grids, so only the model's own work is measured. The method number decides
// which extra grids and control entries are needed, and these must agree with each other before
// the model is constructed.
constexpr int kSize = 1000;

// Set-up order matters: grids first, then the control file, then the context with its zones, and
// the model last, because its constructor receives that context.
struct Run : hydmo::bench::BenchGrids {
  explicit Run(int layers, int method = 12) : BenchGrids("interception", kSize) {
    Add("zones", [](int, int) { return 1.0; });
    Add(hydmo::grids::kElevationModel.Name(), [](int r, int c) { return 300 + r + 0.5 * c; });
    // Vegetation layers count from 1. Leaf area thins with the layer number and grows eastwards:
    // layer 2 at column 500 gets 4 / 2 + 0.5 = 2.5.
    for (int k = 1; k <= layers; ++k) {
      Add(hydmo::grids::kLandUseOfLayer.Member(k).Name(), [](int, int) { return 1.0; });
      Add(hydmo::grids::kLeafAreaIndex.Member(k).Name(),
          [k](int, int c) { return 4.0 / k + 0.001 * c; });
      Add(hydmo::grids::kVegetationCover.Member(k).Name(), [](int, int) { return 0.8; });
      Add(hydmo::grids::kRoughnessLength.Member(k).Name(), [k](int, int) { return 1.0 / k; });
      Add(hydmo::grids::kCanopyResistance.Member(k).Name(), [](int, int) { return 70.0; });
      Add(hydmo::grids::kInterceptionResistance.Member(k).Name(), [](int, int) { return 20.0; });
    }
    // These grids also have a member 0, so this loop starts one lower than the one above. Pushing
    // in order makes the position in transpiration equal to the member number.
    for (int k = 0; k <= layers; ++k) {
      transpiration.push_back(Add(hydmo::grids::kPotentialTranspiration.Member(k).Name(),
                                  [](int, int) { return 0.0; }));
      Add(hydmo::grids::kPotentialInterceptionEvaporation.Member(k).Name(),
          [](int r, int) { return 0.1 + 0.0001 * r; });
      Add(hydmo::grids::kRealTranspiration.Member(k).Name(), [](int, int) { return 0.0; });
    }
    // Gives 0 to 3 in steps of 0.5 along the diagonals, so one diagonal in seven stays dry.
    Add(hydmo::grids::kPrecipitation.Name(), [](int r, int c) { return (r + c) % 7 * 0.5; });
    if (method >= 21) {
      // Around 0 °C, so that snow is held, melts and sublimates across the grid.
      Add(hydmo::grids::kTemperature.Name(), [](int r, int c) { return -4 + (r * 7 + c * 3) % 9; });
      Add(hydmo::grids::kCorrectedGlobalRadiation.Name(),
          [](int r, int) { return 0.5 * (r % 600); });
      Add(hydmo::grids::kWindSpeed.Name(), [](int, int c) { return 0.5 + 0.005 * c; });
      Add(hydmo::grids::kAirHumidity.Name(), [](int r, int) { return 0.6 + 0.0004 * r; });
      Add(hydmo::grids::kCloudiness.Name(), [](int, int c) { return 0.001 * c; });
    }
    // Method 31 passes the earlier test as well, so it gets the meteorological grids above in
    // addition to these.
    if (method >= 31) {
      Add(hydmo::grids::kAlbedo.Name(), [](int, int) { return 0.8; });
      Add(hydmo::grids::kTotalSnowStorage.Name(),
          [](int r, int) { return r % 10 == 0 ? 0.0 : 50.0; });
      Add(hydmo::grids::kSnowSurfaceTemperature.Name(), [](int, int) { return 268.0; });
    }
    // The entries are positional, so the pieces must be appended in this order. Method 31 gets the
    // ten c blocks, the three numbers and then the four e blocks.
    std::string control = "[interception_model]\n1\n60\n" + std::to_string(method) +
                          "\ntf\n0\ntf 0\nei\n0\nei 0\nis\n0\nis 0\n0.3\n0\n";
    if (method >= 21) {
      for (int k = 0; k < 10; ++k) control += "c" + std::to_string(k) + "\n0\nc 0\n";
      control += "0.5\n0.1\n1\n";
    }
    if (method >= 31)
      for (int k = 0; k < 4; ++k) control += "e" + std::to_string(k) + "\n0\ne 0\n";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // context names the file.
    std::ofstream(dir + "/control") << control;
    hydmo::SubModelContext context = Context("control");
    UseOneZone(context);
    if (layers > 1) UseThreeLayerStack(context);
    context.modelTimeStep = 60;
    int error = 0;
    model = std::make_unique<hydmo::InterceptionModel>(error, context, nullptr, 200);
    if (error != 0) throw std::runtime_error("set-up failed: " + console.str());
    model->SetSnowTransition(0, 1);
  }
  // Releases the model while the grid handles and the base, with its console, still exist.
  ~Run() { model.reset(); }
  // The demand the evapotranspiration model would publish before each step.
  void RefreshDemand() {
    for (std::size_t k = 0; k < transpiration.size(); ++k)
      for (int r = 1; r <= kSize; ++r)
        for (int c = 1; c <= kSize; ++c) transpiration[k][r][c] = k == 0 ? 0.6 : 0.2;
  }

  // Handles to the grids registered through Add, indexed by member number; rows and columns count
  // from 1.
  std::vector<GridMatrix> transpiration;
  std::unique_ptr<hydmo::InterceptionModel> model;
};

// Argument: vegetation layers.
void BM_InterceptionStep(benchmark::State& state) {
  const int layers = static_cast<int>(state.range(0));
  Run run(layers);
  int hour = 0;
  for (auto _ : state) {
    // With three layers the refill writes four grids of a million cells, which would otherwise
    // count as model time.
    state.PauseTiming();
    run.RefreshDemand();
    state.ResumeTiming();
    run.model->RunTimeStep({0, hour % 24, 21, 6, 2001});
    ++hour;
  }
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_InterceptionStep)->ArgName("layers")->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

// Method 31 on one layer. Argument: threads (0: all).
void BM_SnowCanopyStep(benchmark::State& state) {
  // The argument 0 is resolved here, and the counter below reports the number actually used.
  const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : omp_get_num_procs();
  omp_set_num_threads(threads);
  Run run(1, 31);
  int hour = 0;
  for (auto _ : state) {
    state.PauseTiming();
    run.RefreshDemand();
    state.ResumeTiming();
    run.model->RunTimeStep({0, hour % 24, 10, 1, 2001});
    ++hour;
  }
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
  state.counters["threads"] = threads;
}
BENCHMARK(BM_SnowCanopyStep)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
