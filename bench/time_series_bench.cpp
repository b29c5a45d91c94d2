// Reading a time-series table of one million rows block by block.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/time_series.h"

namespace {

constexpr int kRows = 1000000;

// Writes the table once per column count and returns its name.
std::string TableFile(int columns) {
  // The process id keeps the files of runs going on at the same time apart.
  const std::string name =
      (std::filesystem::temp_directory_path() /
       ("hydmo_ts_bench_" + std::to_string(::getpid()) + "_" + std::to_string(columns) + ".txt"))
          .string();
  if (std::filesystem::exists(name)) return name;
  std::FILE* file = std::fopen(name.c_str(), "w");
  std::fprintf(file, "YY MM DD HH mm");
  for (int c = 0; c < columns; ++c) std::fprintf(file, " Q%d", c);
  std::fprintf(file, "\n");
  for (int r = 0; r < kRows; ++r) {
    // Each field wraps on its own: row 11 gives 1990 12 12 11 11 and row 12 gives 1990 1 13 12 12.
    // Days stop at 28, so they exist in every month.
    std::fprintf(file, "%d %d %d %d %d", 1990 + r / 525600, 1 + r % 12, 1 + r % 28, r % 24, r % 60);
    for (int c = 0; c < columns; ++c) std::fprintf(file, " %.3f", r * 0.001 + c);
    std::fprintf(file, "\n");
  }
  std::fclose(file);
  return name;
}

void BM_ReadTimeSeriesTable(benchmark::State& state) {
  const int columns = static_cast<int>(state.range(0));
  // Writing the file before the timed loop keeps its cost out of the figures.
  const std::string name = TableFile(columns);
  std::int64_t rows = 0;
  for (auto _ : state) {
    // Constructed anew per iteration, so the timing includes setting up the table as well as
    // reading it.
    hydmo::TimeSeriesTable table(name);
    double sum = 0;
    // Rows are read in both states; any other state ends the pass.
    while (table.GetState() == hydmo::TimeSeriesTable::kOpen ||
           table.GetState() == hydmo::TimeSeriesTable::kLastBlock) {
      sum += table.GetValue(0);
      ++rows;
      table.NextRow();
    }
    // Keeps the compiler from dropping the otherwise unused sum.
    benchmark::DoNotOptimize(sum);
  }
  // Rows add up over all iterations, and kIsRate divides them by the measured time.
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  std::filesystem::remove(name);
}
BENCHMARK(BM_ReadTimeSeriesTable)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
