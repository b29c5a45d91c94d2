// Cells per second of an interpolator's step (inverse distance of 20 stations, with and
// without anisotropy, and the nearest station with lapse rates) on 1000 x 1000 cells, on
// one thread and on every thread of the machine.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_grids.h"
#include "meteo/meteo_interpolator.h"

namespace {

constexpr int kSize = 1000;
constexpr int kStations = 20;
void WriteInputs(const std::string& dir, int method, double ratio) {
  std::ofstream stations(dir + "stations.txt");
  std::ostringstream altitude, x, y, values;
  for (int s = 0; s < kStations; ++s) {
    altitude << " " << 300 + 83 * s;
    x << " " << 2500 + (s * 37 % kStations) * 4800;
    y << " " << 3100 + (s * 53 % kStations) * 4700;
    values << " " << 0.5 * s - 3;
  }
  stations << "stations\nYY MM DD HH" << altitude.str() << "\n- - - -" << x.str() << "\n- - - -"
           << y.str() << "\nnames\n2001 1 1 0" << values.str() << "\n";
  std::ofstream(dir + "control.intern") << "[temperature]\n"
                                        << method << "\n"
                                        << dir << "stations.txt\n"
                                        << (method == 12 ? "-0.0065 1200 0.003" : "none.reg")
                                        << "\nresult\n0\n1\nstat.txt 0\n9998\n2\n0.5\n40000\n30\n"
                                        << ratio << "\n-100\n-100\n100\n100\n0\n";
}

void BM_InterpolateStep(benchmark::State& state) {
  const int method = static_cast<int>(state.range(0));
  const double ratio = state.range(1) / 100.0;
  const int threads = state.range(2) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(2));
  hydmo::bench::InterpolatorBenchGrids domain("station_interpolation", kSize);
  WriteInputs(domain.dir + "/", method, ratio);
  domain.TimeInterpolateStep(state, threads);
}
// Method, anisotropy ratio in percent, threads (0: every processor).
BENCHMARK(BM_InterpolateStep)
    ->Args({1, 100, 1})
    ->Args({1, 100, 0})
    ->Args({1, 50, 1})
    ->Args({1, 50, 0})
    ->Args({12, 100, 1})
    ->Args({12, 100, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
