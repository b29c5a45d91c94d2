// Steps of the Picard iteration of one soil column per second, as the column solver runs
// them for every cell, sub-step and iteration; and the two redistribution variants.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "config/soil_table.h"
#include "core/diagnostics.h"
#include "soil/soil_column.h"

namespace {

using namespace hydmo;

// A wetting column of n layers of 0.1 m with the table at layer n − 2.
struct Column {
  explicit Column(int n)
      : diag((std::filesystem::temp_directory_path() / "soil_column_bench_diag.xml").string(),
             kFatal, 0, 1, &console) {
    std::istringstream in(
        "1\n1 loam {\n method = MultipleHorizons;\n layers = " + std::to_string(n) +
        ";\n ksat = 1e-5;\n theta_sat = 0.43;\n theta_res = 0.078;\n"
        " alpha = 3.6;\n Par_n = 1.56;\n thickness = 0.1;\n}\n");
    table = ReadSoilTable(diag, in);
    // Two elements more than layers: index 0 holds the surface, as in z[0], and layers run from 1
    // to n.
    for (auto& a : storage) a.assign(static_cast<size_t>(n) + 2, 0.0);
    // Where the look-ups start, as the column solver keeps it per layer.
    for (auto& a : pieces) a.assign(static_cast<size_t>(n) + 2, 0);
    // The column is a set of pointers into the vectors, assigned by position. The vectors must not
    // be resized afterwards, and a copied Column would still point into the original.
    c = SoilColumn{storage[0].data(),
                   storage[1].data(),
                   storage[2].data(),
                   storage[3].data(),
                   storage[4].data(),
                   storage[5].data(),
                   storage[6].data(),
                   storage[7].data(),
                   storage[8].data(),
                   storage[9].data(),
                   storage[10].data(),
                   storage[11].data(),
                   storage[12].data(),
                   storage[13].data(),
                   nullptr,
                   {pieces[0].data(), pieces[1].data(), pieces[2].data(), pieces[3].data()}};
    p.soil = &table[1];
    p.layerCount = n;
    cell.groundwaterLayer = n - 2;
    // The top of layer n - 2 lies n - 3 layers below the surface: for n = 10 the table is in layer
    // 8, at -0.7 m.
    cell.groundwaterDistance = -0.1 * (n - 3);
    cell.dt = 300;
    c.z[0] = 100;
    for (int i = 1; i <= n; ++i) {
      c.dz[i] = 0.1;
      c.z[i] = c.z[i - 1] - 0.1;
      c.thetaS[i] = 0.43;
      c.thetaL[i] = 0.078;
      // Layers above the table start at 0.25, the others at saturation. All three water contents
      // start equal; for n = 10, layers 1 to 7 are unsaturated.
      c.theta0[i] = c.thetaK[i] = c.thetaNew[i] = i < n - 2 ? 0.25 : 0.43;
      c.head[i] = c.z[i];
    }
  }
  ~Column() { DeleteSoilRecords(table); }

  // Declared before diag, whose constructor takes its address.
  std::ostringstream console;
  DiagnosticsStream diag;
  SoilRecord* table = nullptr;
  std::vector<double> storage[14];
  std::vector<int> pieces[4];
  SoilColumn c;
  SoilColumnParameters p;
  SoilColumnCell cell;
};

void BM_PicardIteration(benchmark::State& state) {
  Column col(static_cast<int>(state.range(0)));
  int iteration = 0, counter = 0;
  for (auto _ : state) {
    // The steps depend on one another: heads give the fluxes, fluxes move the water, and the
    // saturation update closes the iteration. The heads see iterations 0 to 99, the update 1 to
    // 100.
    ComputeColumnHeads(col.p, col.c, col.cell, iteration);
    ColumnExchangeTotals totals;
    ComputeColumnFluxes(col.p, col.c, col.cell, 5e-6, nullptr, totals);
    RedistributeColumnWaterSmall(col.p, col.c, col.cell, 10, {}, totals);
    ++iteration;
    benchmark::DoNotOptimize(
        UpdateColumnSaturation(col.p, col.c, col.cell, iteration, counter).largestChange);
    // Restarts the counters only; the column keeps its water contents.
    if (iteration == 100) iteration = counter = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PicardIteration)->Arg(10)->Arg(50);

void BM_Redistribution(benchmark::State& state) {
  Column col(50);
  const bool small = state.range(0) != 0;
  // Every third flux has the opposite sign, so neighbouring layers gain and lose water. The fluxes
  // are set once, outside the timed loop.
  for (int i = 1; i <= 50; ++i) col.c.q[i] = i % 3 == 0 ? 1e-4 : -1e-4;
  for (auto _ : state) {
    ColumnExchangeTotals totals;
    if (small)
      RedistributeColumnWaterSmall(col.p, col.c, col.cell, 10, {}, totals);
    else
      RedistributeColumnWater(col.p, col.c, col.cell, 10, {}, totals);
    benchmark::DoNotOptimize(col.c.q[1]);
  }
  state.SetItemsProcessed(state.iterations());
}
// Argument 0 runs RedistributeColumnWater, 1 the small variant.
BENCHMARK(BM_Redistribution)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
