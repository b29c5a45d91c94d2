// Reservoir steps by a seasonal rule table in 60 sub-steps with an abstraction drawing from
// the reservoir, and re-levels of a lake of 100 x 100 cells.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/grid_allocator.h"
#include "routing/abstraction.h"
#include "routing/reservoir.h"

namespace {

using hydmo::Abstraction;
using hydmo::AbstractionSettings;
using hydmo::GridMatrix;
using hydmo::Reservoir;
using hydmo::ReservoirSettings;

// A temporary directory with a diagnostics stream, removed at the end.
class BenchDirectory {
 public:
  // mkdtemp replaces the X characters in place, so it needs a writable string. The directory must
  // exist before the diagnostics file is opened in it.
  BenchDirectory() {
    std::string pattern = "/tmp/hydmo_reservoir_bench_XXXXXX";
    dir = mkdtemp(pattern.data());
    diag = std::make_unique<hydmo::DiagnosticsStream>(dir + "/diag.xml", 0, 0, 1, &console);
  }
  // The stream is closed first, so that its file is finished before the directory is deleted.
  ~BenchDirectory() {
    diag.reset();
    std::filesystem::remove_all(dir);
  }
  // Writes the text and reopens it for reading. The writing stream is a temporary, closed before
  // fopen runs. The caller owns the returned handle and must close it; a second call overwrites
  // the same file.
  std::FILE* ControlFile(const std::string& text) {
    const std::string name = dir + "/control.txt";
    std::ofstream(name) << text;
    return std::fopen(name.c_str(), "rb");
  }

  // A reservoir of sub-basin 1 with hourly steps, its files in the directory.
  ReservoirSettings Settings() const {
    // The settings borrow the diagnostics stream, so they are valid only while this object lives.
    // The directory ends with a slash, ready for a file name to be appended.
    ReservoirSettings settings;
    settings.diagnostics = diag.get();
    settings.outputDirectory = dir + "/";
    settings.timeStepMinutes = 60;
    settings.subbasinIndex = kSubbasinIndex;
    settings.subbasinCode = 1;
    return settings;
  }

  static constexpr int kSubbasinIndex[2] = {0, 1};
  std::string dir;
  std::ostringstream console;
  std::unique_ptr<hydmo::DiagnosticsStream> diag;
};

// Builds one reservoir and one abstraction from text, lets both read their rules from the same
// control file, then steps them through a repeating year.
void BM_RuleReservoirStep(benchmark::State& state) {
  BenchDirectory bench;
  // The numbers ending the section names match the codes in the description below: reservoir 3 and
  // abstraction 2.
  std::FILE* control = bench.ControlFile(
      "[abstraction_rule_reservoir_3]\n4 1 91 182 274\n0 0 0 0 0\n2e5 1 2 3 2\n6e5 4 6 8 5\n"
      "1e6 10 14 18 12\nTargetCap = 8 12 16 10\nWeekDays = 1234567 12345 -1 -1\n"
      "start_hour = 0 6 -1 -1\nstop_hour = 23 20 -1 -1\n\n"
      "[abstraction_rule_abstraction_2]\n2\n0 0\n1e6 1\n");
  ReservoirSettings settings = bench.Settings();
  Reservoir reservoir;
  reservoir.Init(settings);
  // Place 0 stays without Init; the abstraction in use sits at index 1, and RunTimeStep is given
  // the count 1.
  std::vector<Abstraction> abstractions(2);
  AbstractionSettings a;
  a.diagnostics = bench.diag.get();
  a.areaValue = 100;
  a.timeStepMinutes = 60;
  a.outputDirectory = settings.outputDirectory;
  abstractions[1].Init(a);
  std::istringstream description(
      "AL 2 = intern_with_rule_from_reservoir SP 3 file = res3.txt V0 = 5e5 C0 = 0 "
      "UseRunningAvg = 24");
  // Skips the two letters of AL so that the code 2 can be read, leaving the stream at the text
  // that follows it.
  description.seekg(2);
  int code = 0;
  description >> code;
  abstractions[1].ReadParameters(code, description, 2021, 1, 1, 0, 0);
  // Moves to just behind SP in the same text, where the reservoir code 3 stands.
  description.seekg(static_cast<std::streamoff>(description.str().find("SP") + 2));
  description >> code;
  reservoir.ReadParameters(code, description);
  reservoir.WriteHeader();
  reservoir.ReadRules(control);
  abstractions[1].ReadRules(control);
  std::fclose(control);

  const double water[2] = {0, 0};
  const double* flowTable[1] = {water};
  std::int64_t steps = 0;
  for (auto _ : state) {
    // 8760 hours make a year of 365 days, after which the sequence starts again.
    const int n = static_cast<int>(steps % 8760);
    // Swings between 3 and 9, with a period of about 126 steps.
    const double inflow = 6 + 3 * std::sin(n / 20.0);
    // A month is taken as 730 hours and days wrap at 28, so every date is valid. Hour 1500 gives
    // month 3, day 7, hour 12.
    reservoir.RunTimeStep(60, 100, 200, nullptr, flowTable, inflow, abstractions.data(), 1, 2021,
                          1 + n / 730, 1 + (n / 24) % 28, n % 24, 0);
    reservoir.BufferOutputRow(2021, 1 + n / 730, 1 + (n / 24) % 28, n % 24, 0);
    ++steps;
  }
  benchmark::DoNotOptimize(reservoir.Volume());
  state.counters["steps_per_second"] =
      benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RuleReservoirStep)->Unit(benchmark::kMicrosecond);

// A bowl of 100 x 100 cells of 10 m whose DEM rises 2 cm per m from its centre, filled to
// 3 m above its lowest cell.
void BM_LakeRelevel(benchmark::State& state) {
  constexpr int kSize = 100;
  BenchDirectory bench;
  std::filesystem::current_path(bench.dir);  // "W_V_Table_NN.dat" goes to the working directory
  hydmo::GridAllocator memory;
  std::vector<GridMatrix> grids;
  // Every grid made here is also recorded in grids, which the loop at the end uses to free them.
  auto grid = [&](double value) {
    GridMatrix g = memory.matrix(1, kSize, 1, kSize, kSize);
    for (int r = 1; r <= kSize; ++r)
      for (int c = 1; c <= kSize; ++c) g[r][c] = value;
    grids.push_back(g);
    return g;
  };
  hydmo::LakeGrids lake;
  // The lake code 7 on every cell is the one passed to ReadParameters below.
  lake.lakeCodes = grid(7);
  lake.pondingStorage = grid(0);
  lake.maxPondingStorage = grid(0);
  lake.zoneGrid = grid(1);
  lake.elevation = grid(0);
  lake.realTranspiration = grid(0);
  lake.precipitation = grid(0);
  double top = 0;
  for (int r = 1; r <= kSize; ++r)
    for (int c = 1; c <= kSize; ++c) {
      // A cell is 10 m wide, so 2 cm per m is 0.2 per cell. The centre lies between cells 50 and
      // 51, which puts the lowest cells at about 100.14 and the corners at about 114.0.
      lake.elevation[r][c] = 100 + 0.2 * std::hypot(r - 50.5, c - 50.5);
      top = std::max(top, lake.elevation[r][c]);
    }
  // Needs a second pass because top is known only after the first. The factor 1000 turns metres
  // into millimetres: about 13859 for the lowest cells and 0 for the highest.
  for (int r = 1; r <= kSize; ++r)
    for (int c = 1; c <= kSize; ++c)
      lake.maxPondingStorage[r][c] = (top - lake.elevation[r][c]) * 1000;

  ReservoirSettings settings = bench.Settings();
  settings.ncols = kSize;
  settings.nrows = kSize;
  settings.cellsize = 10;
  settings.lakeFlag = 1;
  Reservoir reservoir;
  reservoir.Init(settings);
  reservoir.SetLakeGrids(lake);
  std::istringstream description(" file = lake7.txt V0 = 0 C0 = 0");
  reservoir.ReadParameters(7, description);
  reservoir.WriteLevelVolumeTable();
  // Read after the table is written; the first volume serves as the full lake for scaling the
  // loop.
  const double full = reservoir.LevelVolume().volumes.front();
  std::int64_t relevels = 0;
  for (auto _ : state) {
    // Sweeps from 20 to just under 80 percent of full in 97 steps, so each call asks for a
    // different volume from the one before.
    const double volume = full * (0.2 + 0.6 * static_cast<double>(relevels % 97) / 97);
    benchmark::DoNotOptimize(reservoir.SetLakeVolume(volume));
    ++relevels;
  }
  state.counters["relevels_per_second"] =
      benchmark::Counter(static_cast<double>(relevels), benchmark::Counter::kIsRate);
  for (GridMatrix g : grids) memory.FreeMatrix(g, 1, kSize, 1, kSize);
  // Leaves the temporary directory before bench removes it at the end of the function.
  std::filesystem::current_path("/tmp");
}
BENCHMARK(BM_LakeRelevel)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
