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

#include "core/diagnostics.h"
#include "core/grid_table.h"
#include "core/sub_model.h"
#include "meteo/meteo_interpolator.h"

namespace {

constexpr int kSize = 1000;
constexpr int kStations = 20;
const std::string kDir = "/tmp/station_interpolation_bench_";

// The whole domain on one process: zones, elevation, cell areas and coordinates.
class Domain {
 public:
  Domain() {
    const char* names[] = {"zonegrid", "elevation", "RelCellArea", "CoordX", "CoordY"};
    for (int i = 0; i < 5; ++i) {
      hydmo::GridMatrix g = memory_.matrix(1, kSize, 1, kSize, kSize);
      for (int r = 1; r <= kSize; ++r)
        for (int c = 1; c <= kSize; ++c) {
          const double values[] = {1.0 + (r > kSize / 2), 500.0 + r + 0.5 * c, 1.0, 100.0 * c - 50,
                                   100.0 * (kSize - r) + 50};
          g[r][c] = values[i];
        }
      grids_.push_back(g);
      hydmo::GridTableEntry& e = table_[i + 1];
      e.fileName = e.gridName = names[i];
      e.hasFileName = true;
      e.grid = g;
      e.firstRow = 1;
      e.lastRow = kSize;
    }
    rowRanges_.assign(kSize + 1, hydmo::RowColumnRange{1, kSize});
  }
  ~Domain() {
    for (hydmo::GridMatrix g : grids_) memory_.FreeMatrix(g, 1, kSize, 1, kSize);
  }

  hydmo::GridTable table_;
  std::vector<hydmo::RowColumnRange> rowRanges_;

 private:
  hydmo::GridAllocator memory_;
  std::vector<hydmo::GridMatrix> grids_;
};

void WriteInputs(int method, double ratio) {
  std::ofstream stations(kDir + "stations.txt");
  std::ostringstream altitude, x, y, values;
  for (int s = 0; s < kStations; ++s) {
    altitude << " " << 300 + 83 * s;
    x << " " << 2500 + (s * 37 % kStations) * 4800;
    y << " " << 3100 + (s * 53 % kStations) * 4700;
    values << " " << 0.5 * s - 3;
  }
  stations << "stations\nYY MM DD HH" << altitude.str() << "\n- - - -" << x.str() << "\n- - - -"
           << y.str() << "\nnames\n2001 1 1 0" << values.str() << "\n";
  std::ofstream(kDir + "control.intern") << "[temperature]\n"
                                         << method << "\n"
                                         << kDir << "stations.txt\n"
                                         << (method == 12 ? "-0.0065 1200 0.003" : "none.reg")
                                         << "\nresult\n0\n1\nstat.txt 0\n9998\n2\n0.5\n40000\n30\n"
                                         << ratio << "\n-100\n-100\n100\n100\n0\n";
}

void BM_InterpolateStep(benchmark::State& state) {
  const int method = static_cast<int>(state.range(0));
  const double ratio = state.range(1) / 100.0;
  const int threads = state.range(2) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(2));
  WriteInputs(method, ratio);
  std::ostringstream console;
  hydmo::DiagnosticsStream stream(kDir + "diag.xml", 0, 0, 1, &console);
  Domain domain;
  hydmo::ZoneRecord records[3];
  int zoneIndex[3] = {0, 1, 2};
  hydmo::SubModelContext c;
  c.diagnostics = &stream;
  c.controlFileName = kDir + "control.intern";
  c.gridTable = &domain.table_;
  c.zoneIndex = zoneIndex;
  c.zoneRecords = records;
  c.zoneCount = 2;
  c.maxZoneCode = 2;
  c.rowColumnRange = domain.rowRanges_.data();
  c.ncols = c.nrows = kSize;
  c.firstOwnRow = 1;
  c.lastOwnRow = kSize;
  c.cellsize = 100;
  c.progressInterval = 24;
  c.startDate = hydmo::ModelDate{0, 0, 1, 1, 2001};
  c.endDate = hydmo::ModelDate{0, 23, 1, 1, 2001};
  c.modelTimeStep = 60;
  int error = 0;
  hydmo::MeteoInterpolator interpolator(error, c, nullptr, 200, "temperature", 6);
  omp_set_num_threads(threads);
  for (auto _ : state) {
    interpolator.InterpolateStep(0, 0, 1, 1, 2001);
    benchmark::DoNotOptimize(interpolator.GetResultGrid()[kSize / 2][kSize / 2]);
  }
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
  state.counters["threads"] = threads;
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
