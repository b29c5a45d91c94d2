// Cost of the regression-region weights of the set-up: every domain cell searches the
// circle of the transition distance (about pi d^2 cells) for other regions. Three regions
// in bands of columns on a square grid; cells per second for transition distances of 5,
// 10 and 20 cells.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "core/diagnostics.h"
#include "core/grid_names.h"
#include "core/grid_table.h"

namespace {

// Times ComputeRegionWeights on a configuration filled in by hand. Grids are registered under
// fixed indices, the configuration is told which index holds which region or weight layer, and the
// computation is then repeated for one transition distance. At the end the grids are unregistered
// before their memory is freed.
void BM_RegionWeights(benchmark::State& state) {
  const int n = 400;
  const int cells = static_cast<int>(state.range(0));
  std::ostringstream console;
  hydmo::DiagnosticsStream stream("/tmp/region_weights_bench_diag.xml", 0, 0, 1, &console);
  hydmo::GridTable table;
  int error = 0;
  hydmo::Configuration config(error, &stream, "/tmp/region_weights_bench.ctl", nullptr, 0, 2,
                              &table);
  config.geometry.ncols = n;
  config.geometry.nrows = n;
  config.geometry.FirstOwnRow = 1;
  config.geometry.LastOwnRow = n;
  config.geometry.cellsize = 100;
  config.geometry.nodata_value = -9999;
  // One column range per row, with place 0 unused because rows count from 1. The configuration
  // gets only a pointer, so the vector must outlive its use.
  std::vector<hydmo::RowColumnRange> ranges(static_cast<size_t>(n) + 1, {1, n});
  config.rowColumnRange = ranges.data();

  std::vector<hydmo::GridMatrix> grids;
  // Allocates, fills and registers one grid, and keeps the handle for freeing. The value argument
  // is a plain function pointer, so the lambdas passed in cannot capture anything.
  auto add = [&](int index, const hydmo::GridRef& grid, double (*value)(int, int)) {
    const std::string name = grid.Name();
    hydmo::GridMatrix g = config.matrix(1, n, 1, n, n);
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c) g[r][c] = value(r, c);
    config.RegisterGrid(index, name, g, nullptr, 1, name, 0, 1, n);
    grids.push_back(g);
  };
  add(1, hydmo::grids::kZoneGrid, [](int, int) { return 1.0; });
  // The integer division makes the bands: columns 1 to 134 are region 1, 135 to 267 region 2 and
  // 268 to 400 region 3.
  add(2, hydmo::grids::kRegressionRegions, [](int, int c) { return 1.0 + (c - 1) * 3 / 400; });
  add(3, hydmo::grids::kRegressionWeights.Member(1), [](int, int) { return 0.0; });
  add(4, hydmo::grids::kRegressionRegionsOfLayer.Member(2), [](int, int) { return 0.0; });
  add(5, hydmo::grids::kRegressionWeights.Member(2), [](int, int) { return 0.0; });
  add(6, hydmo::grids::kRegressionRegionsOfLayer.Member(3), [](int, int) { return 0.0; });
  add(7, hydmo::grids::kRegressionWeights.Member(3), [](int, int) { return 0.0; });
  config.regionCount = 3;
  // These numbers must match the indices passed to add above: regions in 2, 4 and 6, weights in 3,
  // 5 and 7.
  config.regionGridIndex = 2;
  config.regionWeightIndices[1] = 3;
  config.regionGridIndices[2] = 4;
  config.regionWeightIndices[2] = 5;
  config.regionGridIndices[3] = 6;
  config.regionWeightIndices[3] = 7;
  // Converts cells to a length with the cell size of 100, so 5 cells become 500.
  config.transitionDistance = cells * 100.0;

  for (auto _ : state) {
    config.ComputeRegionWeights();
    // Empties the captured console text so that it cannot pile up over the iterations.
    console.str("");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n) * n);
  for (int index = 1; index <= 7; ++index) config.UnregisterGrid(index);
  for (hydmo::GridMatrix g : grids) config.FreeMatrix(g, 1, n, 1, n);
}
BENCHMARK(BM_RegionWeights)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
