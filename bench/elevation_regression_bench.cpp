// Cost of one interpolation step by elevation regression on a 1000 x 1000 grid: the value
// of a prepared regression with trend at every cell (method 2), the fit to 50 stations
// plus the cells (method 10), and the wind and snow correction of a precipitation grid.
// Cells per second on 1 and on all OpenMP threads (the argument is the thread count).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/grid_table.h"
#include "core/sub_model.h"
#include "meteo/elevation_regression.h"
#include "meteo/precipitation_correction.h"

namespace {

constexpr int kSide = 1000;
constexpr int kStations = 50;
constexpr double kNodata = 9998;

struct Terrain {
  hydmo::GridAllocator memory;
  hydmo::GridMatrix elevation = nullptr, x = nullptr, y = nullptr;
  Terrain() {
    for (hydmo::GridMatrix* g : {&elevation, &x, &y}) *g = memory.matrix(1, kSide, 1, kSide, kSide);
    for (int r = 1; r <= kSide; ++r)
      for (int c = 1; c <= kSide; ++c) {
        elevation[r][c] = 200 + 2.5 * ((r * 7 + c * 3) % 1000);
        x[r][c] = 5e5 + 100.0 * c;
        y[r][c] = 5e6 + 100.0 * (kSide - r);
      }
  }
  ~Terrain() {
    for (hydmo::GridMatrix g : {elevation, x, y}) memory.FreeMatrix(g, 1, kSide, 1, kSide);
  }
};

Terrain& SharedTerrain() {
  static Terrain terrain;
  return terrain;
}

void FillGrid(const hydmo::ElevationRegression& r, hydmo::GridMatrix out) {
  Terrain& t = SharedTerrain();
#pragma omp parallel for schedule(dynamic, 1)
  for (int row = 1; row <= kSide; ++row)
    for (int c = 1; c <= kSide; ++c)
      out[row][c] = hydmo::RegressionValueAt(r, t.x[row][c], t.y[row][c], t.elevation[row][c],
                                             kNodata, -9999);
}

void BM_PreparedRegressionWithTrend(benchmark::State& state) {
  omp_set_num_threads(static_cast<int>(state.range(0)));
  hydmo::GridAllocator memory;
  hydmo::GridMatrix out = memory.matrix(1, kSide, 1, kSide, kSide);
  hydmo::ElevationRegression r;
  const double values[11] = {12, -0.004, 600, 14, -0.0065, 1800, 10, -0.0042, 11.5, 1e-6, -2e-6};
  r.SetFromValues(values);
  SharedTerrain();  // built before the timing
  for (auto _ : state) {
    FillGrid(r, out);
    benchmark::DoNotOptimize(out[kSide / 2][kSide / 2]);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
  memory.FreeMatrix(out, 1, kSide, 1, kSide);
}

void BM_FittedRegression(benchmark::State& state) {
  omp_set_num_threads(static_cast<int>(state.range(0)));
  hydmo::GridAllocator memory;
  hydmo::GridMatrix out = memory.matrix(1, kSide, 1, kSide, kSide);
  std::mt19937 random(3);
  std::uniform_real_distribution<double> altitude(200, 2800), offset(0, 1e5), noise(-1, 1);
  std::vector<double> h{0}, v{0}, x{0}, y{0};
  for (int k = 0; k < kStations; ++k) {
    h.push_back(altitude(random));
    x.push_back(5e5 + offset(random));
    y.push_back(5e6 + offset(random));
    v.push_back(15 - 0.006 * h.back() + noise(random));
  }
  hydmo::ElevationRegressionSettings settings;
  settings.lowerInversion = 800;
  settings.upperInversion = 1600;
  settings.tolerance = 100;
  settings.clusterRange = 20;
  hydmo::ElevationRegression r;
  SharedTerrain();
  for (auto _ : state) {
    hydmo::FitElevationRegression(settings, kStations, h.data(), v.data(), x.data(), y.data(),
                                  kNodata, r);
    FillGrid(r, out);
    benchmark::DoNotOptimize(out[kSide / 2][kSide / 2]);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
  memory.FreeMatrix(out, 1, kSide, 1, kSide);
}

void BM_PrecipitationGridCorrection(benchmark::State& state) {
  omp_set_num_threads(static_cast<int>(state.range(0)));
  const std::string control = "/tmp/precipitation_correction_bench.ctl";
  std::ofstream(control) << "[precipitation_correction]\n1\n0.5\n1.05\n0.01\n1.2\n0.1\n";
  std::ostringstream console;
  hydmo::DiagnosticsStream stream("/tmp/precipitation_correction_bench_diag.xml", 0, 0, 1,
                                  &console);
  hydmo::GridAllocator memory;
  hydmo::GridTable table;
  const char* names[] = {"zonegrid", "precipitation", "temperature", "wind_speed"};
  std::vector<hydmo::GridMatrix> grids;
  for (int i = 0; i < 4; ++i) {
    hydmo::GridMatrix g = memory.matrix(1, kSide, 1, kSide, kSide);
    for (int r = 1; r <= kSide; ++r)
      for (int c = 1; c <= kSide; ++c) g[r][c] = i == 2 ? ((r + c) % 7) - 3.0 : (r * c) % 5;
    hydmo::GridTableEntry& e = table[i + 1];
    e.fileName = e.gridName = names[i];
    e.hasFileName = true;
    e.grid = g;
    e.firstRow = 1;
    e.lastRow = kSide;
    grids.push_back(g);
  }
  std::vector<hydmo::RowColumnRange> ranges(static_cast<std::size_t>(kSide) + 1, {1, kSide});
  hydmo::SubModelContext context;
  context.diagnostics = &stream;
  context.controlFileName = control;
  context.gridTable = &table;
  context.rowColumnRange = ranges.data();
  context.ncols = kSide;
  context.nrows = kSide;
  context.firstOwnRow = 1;
  context.lastOwnRow = kSide;
  context.cellsize = 100;
  int error = 0;
  hydmo::PrecipitationCorrection correction(error, context, nullptr, 0, {""}, 1);
  if (error != 0) state.SkipWithError("set-up failed");
  for (auto _ : state) {
    correction.CorrectGrid();
    // Back to small values, so that repeated factors do not overflow.
    state.PauseTiming();
    for (int r = 1; r <= kSide; ++r)
      for (int c = 1; c <= kSide; ++c) grids[1][r][c] = (r * c) % 5;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
  for (hydmo::GridMatrix g : grids) memory.FreeMatrix(g, 1, kSide, 1, kSide);
}

void Threads(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(omp_get_max_threads())->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PreparedRegressionWithTrend)->Apply(Threads);
BENCHMARK(BM_FittedRegression)->Apply(Threads);
BENCHMARK(BM_PrecipitationGridCorrection)->Apply(Threads);

}  // namespace

BENCHMARK_MAIN();
