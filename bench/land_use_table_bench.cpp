// Cost of the day-dependent land-use lookups as the cell loops of the sub-models call them.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "config/land_use_table.h"
#include "core/diagnostics.h"

namespace {

// Measures three land-use lookups on records parsed from this text: leaf area and root depth by
// day number, and canopy resistance by calendar date. The first entry gives its own day nodes,
// while the second lists its values by position. Parsing happens once, before the timed loop.
const char* const kTable =
    "2\n"
    "3 grass { method = VariableDayCount;\n"
    "  RootDist = 1.2; TReduWet = 0.95; HReduDry = 3.45; JulDays = 1, 120, 180, 250, 366;\n"
    "  Albedo = 0.15, 0.2, 0.25, 0.2, 0.15; rsc = 80, 60, 50, 60, 80; LAI = 1, 2, 4, 3, 1;\n"
    "  Z0 = 0.1, 0.2, 0.4, 0.3, 0.1; VCF = 0.5, 0.6, 0.9, 0.8, 0.5;\n"
    "  RootDepth = 0.2, 0.4, 0.8, 0.6, 0.2; AltDep = 0.02, 0.02, 0.02, -0.02, -0.02; }\n"
    "8 meadow 0.2 40 60 70 80 90 100 100 90 80 70 60 50 100 150 250 300 1 3 3 1 "
    "0.01 0.1 0.1 0.01 0.2 0.8 0.8 0.2 0.1 0.5 0.5 0.1 1.2 3.45\n";

void BM_LandUseLookups(benchmark::State& state) {
  std::ostringstream console;
  hydmo::DiagnosticsStream diag("/tmp/landuse_bench.xml", 0, 0, 1, &console);
  std::istringstream section(kTable);
  hydmo::LandUseRecord* table = hydmo::ReadLandUseEntries(diag, section, 2);
  // The argument is a position in the table, 1 or 2, not one of the codes 3 and 8.
  const hydmo::LandUseRecord& r = table[state.range(0)];
  int day = 1;
  for (auto _ : state) {
    // Cycles through seven elevations from 400 to 1300.
    const double elevation = 400 + (day % 7) * 150;
    double sum = r.GetLAIAtDay(diag, day, elevation, 1, 1, 1);
    // Limiting the day to 28 keeps every date valid: day 30 becomes 3 July.
    sum += r.GetRscAtDate(diag, 1 + day % 28, 1 + day % 12, 2001, elevation, 1, 1, 1);
    sum += r.GetRootDepthAtDay(diag, day, elevation, 1, 1, 1);
    benchmark::DoNotOptimize(sum);
    day = day % 366 + 1;
  }
  // The table came from ReadLandUseEntries as a raw pointer and is handed back here.
  hydmo::LandUseTableRelease(table);
}
BENCHMARK(BM_LandUseLookups)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
