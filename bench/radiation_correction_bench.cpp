// Cells per second of the radiation correction on 1000 x 1000 cells: the sum of the
// beam on the inclined cells of one sub-step on one thread and on all, and the terrain
// shade of one sub-step (one process casts it over the whole domain).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>

#include "core/grid_allocator.h"
#include "core/solar_geometry.h"
#include "meteo/inclined_radiation.h"

namespace {

using namespace hydmo;

constexpr int kSize = 1000;

// Hilly terrain with slopes of every direction, a sunshine grid with overcast patches
// and a shadow grid as the shade of a low sun leaves it.
class Terrain {
 public:
  Terrain() {
    auto grid = [&] { return memory_.matrix(1, kSize, 1, kSize, kSize); };
    rows_.firstRow = 1;
    rows_.lastRow = kSize;
    rows_.ncols = kSize;
    rows_.cells = grid();
    zones_ = grid();
    rows_.slope = grid();
    rows_.aspect = grid();
    rows_.shadow = grid();
    rows_.sunshine = grid();
    rows_.temperature = grid();
    rows_.correction = grid();
    rows_.inclinedSum = grid();
    rows_.correctedTemperature = grid();
    elevation_ = grid();
    for (int r = 1; r <= kSize; ++r)
      for (int c = 1; c <= kSize; ++c) {
        zones_[r][c] = 1 + (r / 100) * 10 + c / 100;
        rows_.cells[r][c] = 1;
        rows_.slope[r][c] = (r * 7 + c * 3) % 40;
        rows_.aspect[r][c] = (r * 13 + c * 29) % 360;
        rows_.shadow[r][c] = (r + c) % 5 == 0 ? 1 : 0;
        rows_.sunshine[r][c] = 0.05 * ((r + 2 * c) % 20);
        rows_.temperature[r][c] = 10;
        elevation_[r][c] = 500 + 300 * std::sin(r / 37.0) * std::cos(c / 53.0);
      }
  }
  ~Terrain() {
    GridMatrix grids[] = {rows_.cells,       zones_,
                          rows_.slope,       rows_.aspect,
                          rows_.shadow,      rows_.sunshine,
                          rows_.temperature, rows_.correction,
                          rows_.inclinedSum, rows_.correctedTemperature,
                          elevation_};
    for (GridMatrix g : grids) memory_.FreeMatrix(g, 1, kSize, 1, kSize);
  }
  const RadiationCorrectionRowGrids& Rows() const { return rows_; }
  TerrainGrids Whole() const { return TerrainGrids{elevation_, zones_, kSize, kSize, 50, -9999}; }

 private:
  GridAllocator memory_;
  RadiationCorrectionRowGrids rows_;
  GridMatrix elevation_ = nullptr;
  GridMatrix zones_ = nullptr;
};

SunOfSubStep MorningSun() {
  SunOfSubStep sun;
  sun.night = false;
  sun.daylightFraction = 1;
  sun.azimuth = 1.9;
  sun.zenith = 1.2;
  sun.cosZenith = std::cos(sun.zenith);
  sun.beamEnergy = DirectBeamEnergy(kSolarPi / 2 - sun.zenith, sun.cosZenith, 1, 1);
  return sun;
}

void BM_SumInclinedRadiationRows(benchmark::State& state) {
  static Terrain terrain;
  omp_set_num_threads(static_cast<int>(state.range(0)));
  const SunOfSubStep sun = MorningSun();
  for (auto _ : state) {
    SumInclinedRadiationRows(terrain.Rows(), sun);
    benchmark::ClobberMemory();
  }
  state.counters["cells/s"] = benchmark::Counter(static_cast<double>(kSize) * kSize,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ApplyRadiationCorrectionRows(benchmark::State& state) {
  static Terrain terrain;
  omp_set_num_threads(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ApplyRadiationCorrectionRows(terrain.Rows(), 1, true, 2);  // factors stay as they are
    benchmark::ClobberMemory();
  }
  state.counters["cells/s"] = benchmark::Counter(static_cast<double>(kSize) * kSize,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CastTerrainShadow(benchmark::State& state) {
  static Terrain terrain;
  // An eastern and a south-western sun: rays along rows and along columns.
  const double azimuth = state.range(0) == 0 ? 1.9 : 3.8;
  for (auto _ : state) {
    CastTerrainShadow(terrain.Whole(), azimuth, 0.35, terrain.Rows().shadow);
    benchmark::ClobberMemory();
  }
  state.counters["cells/s"] = benchmark::Counter(static_cast<double>(kSize) * kSize,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void ThreadCounts(benchmark::internal::Benchmark* b) {
  b->Arg(1);
  if (omp_get_max_threads() > 1) b->Arg(omp_get_max_threads());
}

BENCHMARK(BM_SumInclinedRadiationRows)->Apply(ThreadCounts)->UseRealTime();
BENCHMARK(BM_ApplyRadiationCorrectionRows)->Apply(ThreadCounts)->UseRealTime();
BENCHMARK(BM_CastTerrainShadow)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
