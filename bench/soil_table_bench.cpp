// Look-ups per second of the soil tables, as the soil column solver calls them for
// every layer, cell and iteration.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <vector>

#include "config/soil_table.h"
#include "core/diagnostics.h"

namespace {

using hydmo::SoilRecord;

// Holds the one-soil table and the input values that the four benchmarks share. The constructor
// parses the loam text, builds the freezing curves and fills the input arrays, so none of this
// set-up falls into a timed loop.
struct Soil {
  Soil()
      : diag((std::filesystem::temp_directory_path() / "soiltable_bench_diag.xml").string(),
             hydmo::kFatal, 0, 1, &console) {
    std::istringstream in(
        "1\n1 loam {\n method = MultipleHorizons;\n layers = 5;\n ksat = 1e-5;\n"
        " theta_sat = 0.43;\n theta_res = 0.078;\n alpha = 3.6;\n Par_n = 1.56;\n"
        " thickness = 0.2;\n}\n");
    table = hydmo::ReadSoilTable(diag, in);
    for (int layer = 0; layer <= table[1].GetLayerCount(); ++layer)
      table[1].BuildFreezingCurve(layer, 1.2);
    // Values spread over the whole range, so the searches take every path.
    for (int k = 0; k < 1024; ++k) {
      // Runs from 0.07 to 0.44, just past theta_res 0.078 and theta_sat 0.43, so water contents
      // outside the soil's range are timed too.
      theta.push_back(0.07 + 0.37 * k / 1023.0);
      // Squaring k crowds the values towards zero: k = 512 gives about 40, a quarter of the
      // largest value.
      psi.push_back(160.0 * k * k / (1023.0 * 1023.0));
    }
  }
  ~Soil() { hydmo::DeleteSoilRecords(table); }
  // Declared before diag, which gets its address, so it is built first and destroyed after it.
  std::ostringstream console;
  hydmo::DiagnosticsStream diag;
  SoilRecord* table = nullptr;
  std::vector<double> theta, psi;
};

Soil& TheSoil() {
  static Soil soil;
  return soil;
}

void BM_SuctionFromWaterContent(benchmark::State& state) {
  const Soil& s = TheSoil();
  size_t k = 0;
  for (auto _ : state) {
    // The mask wraps k at the 1024 entries; it needs a power of two and must change with the
    // arrays' size.
    benchmark::DoNotOptimize(s.table[1].SuctionFromWaterContent(1, s.theta[k++ & 1023]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SuctionFromWaterContent);

void BM_WaterContentFromSuction(benchmark::State& state) {
  const Soil& s = TheSoil();
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.table[1].WaterContentFromSuction(1, s.psi[k++ & 1023]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WaterContentFromSuction);

void BM_RelativeConductivity(benchmark::State& state) {
  const Soil& s = TheSoil();
  size_t k = 0;
  for (auto _ : state) {
    const double t = s.theta[k++ & 1023];
    benchmark::DoNotOptimize(s.table[1].RelativeConductivityFromWaterContent(1, t, t + 0.01));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RelativeConductivity);

void BM_LiquidFractionsOfColumn(benchmark::State& state) {
  const Soil& s = TheSoil();
  std::vector<double> temps(6), water(6), frac(6), deriv(6);
  size_t k = 0;
  for (auto _ : state) {
    for (int i = 1; i <= 5; ++i) {
      temps[i] = -3.0 * s.theta[(k + i) & 1023];
      // Pairs each temperature with a water content 6 * i entries further on: theta[3] with
      // theta[21] for k = 0 and i = 3.
      water[i] = s.theta[(k + 7 * i) & 1023];
    }
    ++k;
    s.table[1].GetLiquidFractions(0, frac.data(), deriv.data(), temps.data(), water.data());
    benchmark::DoNotOptimize(frac.data());
  }
  // Counts layers, not calls: five per iteration.
  state.SetItemsProcessed(state.iterations() * 5);
}
BENCHMARK(BM_LiquidFractionsOfColumn);

}  // namespace

BENCHMARK_MAIN();
