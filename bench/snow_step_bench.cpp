// Cells per second of the snow step on 1000 x 1000 cells, temperature index (method 1)
// and energy balance (method 5), on 1 and N OpenMP threads; and of the slide passes that
// process 0 runs over the whole domain.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_grids.h"
#include "core/diagnostics.h"
#include "core/grid_table.h"
#include "core/mpi_services.h"
#include "core/sub_model.h"
#include "vertical/snow_model.h"
#include "vertical/snow_step_kernels.h"

namespace {

using hydmo::GridMatrix;

constexpr int kSize = 1000;

// Lines of "[snow_model]"; METHOD is replaced.
const char* const kSection =
    "1   switch\n720   time step\nMETHOD   method\n1.0   transzone\n0.5   T0R\n0.0   T0\n0.1   "
    "CWH\n0.05   CRFR\n2.5   monthly DDF\n1.5   temperature melt factor\n0.2   wind melt "
    "factor\n0.01   z0\n1.0   RMFMIN\n3.0   RMFMAX\n0.5   ALBsnow_min\n0.9   "
    "ALBsnow_max\nrain.asc\n0\nprain.sta 0\nsnowf.asc\n0\npsnow.sta 0\ndays.asc\n0\ndays.sta "
    "0\nage.asc\n0\nage.sta 0\nalbedo.sta 0\noutflow.asc\n0\noutflow.sta 0\nmelt.asc\n0\nmelt.sta "
    "0\nssolid.asc\n0\nsliquid.asc\n0\nstotal.sta 0\nstotal.asc\n0\n0   "
    "readgrid\nsnowtemp.asc\n0\nsnowtemp.sta 0\nsurftemp.asc\n0\nsurftemp.sta "
    "0\ninmass.asc\n0\ninmass.sta 0\nmobile.asc\n0\nmobile.sta 0\ndepo.asc\n0\ndepo.sta 0\n55   "
    "maxDepositionSlope\n1   maxDepositionFactor\n30   minSlideSlope\n0.01   slideMassFrac\n1   "
    "LWINcorr\n1   LWOUTcorr\n1.0   EnBalScaling\n";

// Owns the grids, the control file and the model of one snow run. The forcing is filled once here;
// between steps the benchmark changes only the date.
struct Run : hydmo::bench::BenchGrids {
  explicit Run(int method) : BenchGrids("snow", kSize) {
    Add("zones", [](int, int) { return 1.0; });
    Add("elevation", [](int r, int c) { return 300 + r + 0.5 * c; });
    Add(hydmo::grids::kSoilModelZones.Name(), [](int, int) { return 1.0; });
    Add(hydmo::grids::kAlbedo.Name(), [](int, int) { return 0.2; });
    Add(hydmo::grids::kLandUseOfLayer.Member(1).Name(), [](int, int) { return 1.0; });
    // Precipitation runs from 0 to 3 in steps of 0.5 and temperature from -5 to 5, so that
    // neighbouring cells differ in rain, snowfall and melt conditions.
    Add(hydmo::grids::kPrecipitation.Name(), [](int r, int c) { return (r + c) % 7 * 0.5; });
    Add(hydmo::grids::kTemperature.Name(), [](int r, int c) { return (r * 3 + c) % 11 - 5.0; });
    Add(hydmo::grids::kWindSpeed.Name(), [](int, int c) { return 1 + 0.001 * c; });
    Add(hydmo::grids::kAirHumidity.Name(), [](int, int) { return 0.7; });
    Add(hydmo::grids::kCorrectedGlobalRadiation.Name(), [](int r, int) { return 200 + 0.01 * r; });
    Add(hydmo::grids::kCloudiness.Name(), [](int, int) { return 0.5; });
    std::string section = kSection;
    // The search is case-sensitive and finds the placeholder, not the lower-case word after it; 6
    // is the placeholder's length.
    section.replace(section.find("METHOD"), 6, std::to_string(method));
    if (method <= 4) {
      // Methods up to 4 end after the read-grid line.
      size_t at = 0;
      // Each pass moves to the character after the next line break, so 43 passes end just behind
      // the read-grid line, the 43rd of the section. A line added or removed before it changes
      // this count.
      for (int line = 0; line < 43; ++line) at = section.find('\n', at) + 1;
      section.resize(at);
    }
    std::ofstream(dir + "/control") << "[snow_model]\n" << section;
    hydmo::SubModelContext context = Context("control");
    UseOneZone(context);
    // Has to agree with the 720 minutes in the section and with the 12-hour spacing of the dates
    // passed to RunTimeStep.
    context.modelTimeStep = 720;
    int error = 0;
    model = std::make_unique<hydmo::SnowModel>(error, context, nullptr, 200);
    // A failed set-up ends the run with the console text, before the model is used.
    if (error != 0) throw std::runtime_error("set-up failed: " + console.str());
    model->SelectInputGrids(0);
  }
  // The model is released while the grids of the base class still exist.
  ~Run() { model.reset(); }

  std::unique_ptr<hydmo::SnowModel> model;
};

// Arguments: snow method, OpenMP threads (0: all).
void BM_SnowStep(benchmark::State& state) {
  const int method = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  // Comes before the run is built, so that set-up and steps use the same number of threads.
  omp_set_num_threads(threads > 0 ? threads : omp_get_num_procs());
  Run run(method);
  int step = 0;
  for (auto _ : state) {
    // Two steps make a day, at hours 0 and 12, and the day runs from 10 to 24 February before
    // starting over. Step 5 is hour 12 of day 10 + 2 = 12; step 30 is back at hour 0 of day 10.
    run.model->RunTimeStep({0, step % 2 == 0 ? 0 : 12, 10 + step / 2 % 15, 2, 2001});
    ++step;
  }
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_SnowStep)
    ->ArgNames({"method", "threads"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({5, 1})
    ->Args({5, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The three slide passes over a whole domain with shares to every neighbour.
void BM_SlidePasses(benchmark::State& state) {
  hydmo::GridAllocator memory;
  std::vector<GridMatrix> grids;
  // Allocates a grid with indices from 1, fills it with one value and keeps its handle in the
  // list, through which all grids are freed at the end.
  auto grid = [&](double v) {
    GridMatrix g = memory.matrix(1, kSize, 1, kSize, kSize);
    for (int r = 1; r <= kSize; ++r)
      for (int c = 1; c <= kSize; ++c) g[r][c] = v;
    grids.push_back(g);
    return g;
  };
  hydmo::SlideDomain d;
  d.nrows = d.ncols = kSize;
  d.zone = grid(1);
  // The total is the sum of the liquid and solid parts below, 5 + 95 = 100, and should stay so
  // when one of them is changed.
  d.total = grid(100);
  d.liquid = grid(5);
  d.solid = grid(95);
  for (auto& share : d.share) share = grid(0.25);
  d.slope = grid(40);
  d.maxDeposition = grid(0.2);
  d.orderRow = grid(0);
  d.orderCol = grid(0);
  d.inputMass = grid(0);
  d.mobileMass = grid(0);
  d.deposition = grid(0);
  // A tilted plane: the order follows the rows.
  for (int r = 1; r <= kSize; ++r)
    for (int c = 1; c <= kSize; ++c) {
      // The order grids hold the row and column of the cell to be handled at that position. Here
      // each position names its own cell, so the zeros they were created with must be overwritten
      // before the slides run.
      d.orderRow[r][c] = r;
      d.orderCol[r][c] = c;
    }
  // Nothing is refilled between iterations: what one run leaves in the grids is the input of the
  // next.
  for (auto _ : state) hydmo::RunSlides(d);
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
  // The bounds have to be those given at allocation.
  for (GridMatrix g : grids) memory.FreeMatrix(g, 1, kSize, 1, kSize);
}
BENCHMARK(BM_SlidePasses)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
