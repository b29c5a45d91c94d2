// Cells per second of the mesh methods of an interpolator's step (bilinear, and bicubic
// splines with their column and row passes) with 50 stations on a 5 x 10 lattice, and of
// a regional superposition of 2 entities over 3 region layers, on 1000 x 1000 cells, on
// one thread and on every thread of the machine.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_grids.h"
#include "core/sub_model.h"
#include "meteo/meteo_interpolator.h"
#include "meteo/regional_superposition.h"

namespace {

constexpr int kSize = 1000;

int Threads(const benchmark::State& state, int index) {
  return state.range(index) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(index));
}

// 5 columns x 10 rows of stations 24 km x 11 km apart, turned by 20 degrees when asked.
void WriteInputs(const std::string& dir, int method) {
  std::ofstream stations(dir + "stations.txt");
  std::ostringstream altitude, x, y, values;
  for (int j = 0; j < 10; ++j)
    for (int i = 0; i < 5; ++i) {
      altitude << " " << 300 + 17 * (i + 5 * j);
      x << " " << 2000 + 24000 * i;
      y << " " << 1000 + 11000 * j;
      values << " " << 0.5 * i - 0.3 * j + 0.01 * i * j;
    }
  stations << "stations\nYY MM DD HH" << altitude.str() << "\n- - - -" << x.str() << "\n- - - -"
           << y.str() << "\nnames\n2001 1 1 0" << values.str() << "\n";
  std::ofstream(dir + "control.intern")
      << "[temperature]\n"
      << method << "\n"
      << dir << "stations.txt\nnone.reg\nresult\n0\n1\nstat.txt 0\n9998\n2\n0.5\n40000\n0\n1\n"
      << "-100\n-100\n100\n100\n0\n";
}

void BM_MeshInterpolateStep(benchmark::State& state) {
  const int method = static_cast<int>(state.range(0));
  const int threads = Threads(state, 1);
  hydmo::bench::InterpolatorBenchGrids domain("mesh_interpolation", kSize);
  WriteInputs(domain.dir + "/", method);
  domain.TimeInterpolateStep(state, threads);
}
// Method, threads (0: every processor).
BENCHMARK(BM_MeshInterpolateStep)
    ->Args({5, 1})
    ->Args({5, 0})
    ->Args({7, 1})
    ->Args({7, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Superposition(benchmark::State& state) {
  const int threads = Threads(state, 0);
  hydmo::bench::InterpolatorBenchGrids domain("mesh_interpolation", kSize);
  domain.Add("in1", [](int r, int c) { return 0.01 * r + c; });
  domain.Add("in2", [](int r, int c) { return 3.0 - 0.001 * r * c; });
  // Three bands of regions with transitions at their borders.
  domain.Add(hydmo::grids::kRegressionRegions.Name(),
             [](int, int c) { return 1.0 + (3 * (c - 1)) / kSize; });
  domain.Add(hydmo::grids::kRegressionWeights.Member(1).Name(),
             [](int, int c) { return c % 100 < 10 ? 0.6 : 1.0; });
  domain.Add(hydmo::grids::kRegressionRegionsOfLayer.Member(2).Name(),
             [](int, int c) { return c % 100 < 10 ? 2.0 : 0.0; });
  domain.Add(hydmo::grids::kRegressionWeights.Member(2).Name(),
             [](int, int c) { return c % 100 < 10 ? 0.3 : 0.0; });
  domain.Add(hydmo::grids::kRegressionRegionsOfLayer.Member(3).Name(),
             [](int, int c) { return c % 100 < 10 ? 3.0 : 0.0; });
  domain.Add(hydmo::grids::kRegressionWeights.Member(3).Name(),
             [](int, int c) { return c % 100 < 10 ? 0.1 : 0.0; });
  std::ofstream(domain.dir + "/control.intern")
      << "[RegionalSuperposition]\n1\n60\nNumberOfEntities = 1;\nmix {\n"
      << "entityinputgrid = in1; regions = 1 2 3; weights = 0.5 1.5 2;\n"
      << "entityinputgrid = in2; regions = 1 2 3; weights = 1 -1 3;\n"
      << "outputgrid = mix; writecode = 0; outputtable = mix.txt; statcode = 0;\n}\n";
  const int ranks[4] = {0, 1, 2, 3};
  int error = 0;
  hydmo::RegionalSuperposition superposition(error, domain.InterpolatorContext(), nullptr, 200, 3,
                                             3, ranks);
  omp_set_num_threads(threads);
  for (auto _ : state) {
    superposition.RunTimeStep({0, 0, 1, 1, 2001});
    benchmark::DoNotOptimize(superposition.GetInstance(0).GetOutputGrid()[kSize / 2][kSize / 2]);
  }
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
  state.counters["threads"] = threads;
}
// Threads (0: every processor).
BENCHMARK(BM_Superposition)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
