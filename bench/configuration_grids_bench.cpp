// Cost of one step of the zone statistics of a standard grid: the walk over the own
// cells of the domain with their zone lookup, and the finishing of the step.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "core/diagnostics.h"
#include "core/grid_names.h"
#include "core/grid_table.h"
#include "core/zone_statistic.h"

namespace {

// Times Begin, Add and Finish of the grid statistics on an n x n grid with 50 zones. A control
// file written first declares one standard grid with a statistics file. The configuration is built
// from it, then gets its geometry, zone grid and zone tables by hand. These must be in place
// before the standard grid and its statistics are created, and only the three calls in the loop
// are timed.
void BM_StandardGridStatisticsStep(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int zones = 50;
  const std::string base = "/tmp/standardgrids_bench";
  {
    std::FILE* f = std::fopen((base + ".ctl").c_str(), "w");
    std::fprintf(f,
                 "[zone_grid]\nz.asc\n[elevation_model]\nd.asc\n[standard_grids]\n1\n"
                 "s.asc soil 0 readcode=0 defaultValue=2 statfile=%s.stat statcode=2001\n",
                 base.c_str());
    // Closing flushes the buffered text, so the configuration built below finds the whole file.
    std::fclose(f);
  }
  std::ostringstream console;
  hydmo::DiagnosticsStream stream(base + "_diag.xml", 0, 0, 1, &console);
  hydmo::GridTable table;
  int error = 0;
  hydmo::Configuration config(error, &stream, base + ".ctl", nullptr, 0, 2, &table);
  config.RunGridSectionsStage();
  config.geometry.ncols = n;
  config.geometry.nrows = n;
  config.geometry.nodata_value = -9999;
  hydmo::GridMatrix zoneGrid = config.matrix(1, n, 1, n, n);
  std::vector<hydmo::RowColumnRange> ranges(static_cast<size_t>(n) + 1, {1, n});
  // One slot more than zones, so that a zone code is its own index; slot 0 stays unused.
  std::vector<hydmo::ZoneRecord> records(zones + 1);
  std::vector<int> index(zones + 1);
  for (int z = 1; z <= zones; ++z) {
    records[static_cast<size_t>(z)].zoneCode = z;
    records[static_cast<size_t>(z)].relativeArea = 1.0 / zones;
    index[static_cast<size_t>(z)] = z;
  }
  // Every seventh column is nodata. The zones are bands of eight rows: row 17 gives 1 + 2 = 3, and
  // row 400 starts again at zone 1.
  for (int r = 1; r <= n; ++r)
    for (int c = 1; c <= n; ++c) zoneGrid[r][c] = (c % 7 == 0) ? -9999 : 1 + (r / 8) % zones;
  config.RegisterGrid(1, "z.asc", zoneGrid, nullptr, 1, hydmo::grids::kZoneGrid.Name(), 0, 1, n);
  config.rowColumnRange = ranges.data();
  config.zoneRecords = records.data();
  config.zoneIndex = index.data();
  config.zoneCount = zones;
  config.maxZoneCode = zones;
  config.ReadOrCreateStandardGrids();
  config.CreateGridStatistics();
  int step = 0;
  for (auto _ : state) {
    config.BeginGridStatistics();
    config.AddGridStatistics();
    ++step;
    // The day stays within 1 to 28: step 24 is day 2, hour 0, and step 672 is day 1 again.
    config.FinishGridStatistics(2001, 1, 1 + step / 24 % 28, step % 24, 0);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n) * n);
  config.DeleteGridStatistics();
  // The created standard grid belongs to the configuration, which frees it.
  config.UnregisterGrid(3);
  config.FreeMatrix(zoneGrid, 1, n, 1, n);
  std::remove((base + ".ctl").c_str());
  std::remove((base + ".stat").c_str());
}
BENCHMARK(BM_StandardGridStatisticsStep)->Arg(256)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
