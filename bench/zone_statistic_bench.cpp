// Cost of feeding a zone statistic every cell of a grid and finishing the step.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/zone_statistic.h"

namespace {

// The first argument is the side of a square grid, the second the number of zones. Grids, records
// and the statistic are set up before the timed loop, so only feeding the cells and finishing the
// step is measured.
void BM_ZoneStatisticStep(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const int cols = rows;
  const int zones = static_cast<int>(state.range(1));
  std::ostringstream console;
  hydmo::DiagnosticsStream stream("/tmp/zonestat_bench_diag.xml", 0, 0, 1, &console);
  // Zones count from 1, so there is one more record than zones and entry 0 stays unused.
  std::vector<hydmo::ZoneRecord> records(static_cast<size_t>(zones) + 1);
  for (int z = 1; z <= zones; ++z) {
    records[static_cast<size_t>(z)].zoneCode = z;
    records[static_cast<size_t>(z)].relativeArea = 1.0 / zones;
  }
  std::vector<std::vector<double>> areaRows(
      static_cast<size_t>(rows) + 1, std::vector<double>(static_cast<size_t>(cols) + 1, 1.0));
  // The statistic takes the grid as an array of row pointers; areaRows owns the memory and must
  // outlive it.
  std::vector<double*> area(static_cast<size_t>(rows) + 1);
  for (int r = 0; r <= rows; ++r)
    area[static_cast<size_t>(r)] = areaRows[static_cast<size_t>(r)].data();
  int error = 0;
  hydmo::ZoneStatistic statistic(error, &stream, area.data(), rows, cols, records.data(), zones,
                                 2024, 5, "/tmp/zonestat_bench.stat", "", 0, nullptr, false);
  statistic.WriteHeader("bench", "(default)", nullptr, 0);
  int step = 0;
  for (auto _ : state) {
    statistic.BeginStep();
    // Zone codes cycle along a row and stay within 1..zones: with 200 columns and 10 zones, cell
    // (1, 1) gets 1 + 201 % 10 = 2.
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= cols; ++c)
        statistic.AddCellValue(r, c, 1 + (r * cols + c) % zones, r + c, 1.0);
    ++step;
    // Each iteration counts as one hour: step 23 is day 1, hour 23, and step 24 is day 2, hour 0.
    statistic.FinishStep(2001, 1, 1 + step / 24, step % 24, 0, 0);
  }
  state.SetItemsProcessed(state.iterations() * rows * cols);
}
BENCHMARK(BM_ZoneStatisticStep)->Args({200, 10})->Args({1000, 500});

}  // namespace

BENCHMARK_MAIN();
