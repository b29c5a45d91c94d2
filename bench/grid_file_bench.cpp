// Read and write throughput of 2000 x 2000 grids in ASCII and binary form (MB/s of file).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "core/diagnostics.h"
#include "core/model_component.h"

namespace {

using hydmo::GridMatrix;

// Measures how fast a grid is written to and read from disk, as text and as binary. One Setup,
// created on first use, holds the component, the sample grid and the file prefix for all four
// benchmarks. Write and Read do the work for both forms, and the file size turns their iterations
// into bytes per second.
constexpr int kSize = 2000;

struct Setup {
  Setup() {
    // The process id keeps the files of concurrent runs apart. This is a name prefix, not a
    // directory.
    dir = "/tmp/gridfile_bench_" + std::to_string(::getpid()) + "_";
    diag = std::make_unique<hydmo::DiagnosticsStream>(dir + "diag.xml", 0, 0, 1, &console);
    obj = std::make_unique<hydmo::ModelComponent>(diag.get(), "", false, false, false, dir, dir,
                                                  nullptr, nullptr, nullptr, 0, nullptr);
    auto& g = obj->geometry;
    g.ncols = g.nrows = kSize;
    g.FirstOwnRow = 1;
    g.LastOwnRow = kSize;
    g.xllcorner = 3500000;
    g.yllcorner = 5200000;
    g.cellsize = 25;
    g.nodata_value = -9999;
    grid = obj->matrix(1, kSize, 1, kSize, kSize);
    // Scattered values from 0 to 1000.002 in steps of 0.001, none equal to the nodata value. The
    // integer sum stays below 2.3e8 and fits an int.
    for (int r = 1; r <= kSize; ++r)
      for (int c = 1; c <= kSize; ++c) grid[r][c] = 0.001 * ((r * 7919 + c * 104729) % 1000003);
  }
  ~Setup() {
    obj->FreeMatrix(grid, 1, kSize, 1, kSize);
    for (const char* f : {"g.asc", "g.bin", "diag_0.xml"}) std::remove((dir + f).c_str());
  }
  // Seeks to the end to get the size. A file that cannot be opened counts as 0 bytes, which shows
  // as zero throughput.
  long long FileBytes(const std::string& name) const {
    std::FILE* f = std::fopen((dir + name).c_str(), "rb");
    if (f == nullptr) return 0;
    std::fseek(f, 0, SEEK_END);
    const long long n = std::ftell(f);
    std::fclose(f);
    return n;
  }
  // Declared in order of dependence: the component uses the diagnostics stream, which uses the
  // console, and destruction runs in reverse.
  std::ostringstream console;
  std::string dir;
  std::unique_ptr<hydmo::DiagnosticsStream> diag;
  std::unique_ptr<hydmo::ModelComponent> obj;
  GridMatrix grid = nullptr;
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

void Write(benchmark::State& state, bool ascii) {
  Setup& s = Shared();
  const char* name = ascii ? "g.asc" : "g.bin";
  for (auto _ : state) s.obj->WriteGrid(name, s.grid, ascii, false, false);
  state.SetBytesProcessed(state.iterations() * s.FileBytes(name));
}

void Read(benchmark::State& state, bool ascii) {
  Setup& s = Shared();
  const char* name = ascii ? "g.asc" : "g.bin";
  // Writes the file untimed, so reading does not depend on a write benchmark having run before.
  s.obj->WriteGrid(name, s.grid, ascii, false, false);
  for (auto _ : state) {
    // Starts as null and is freed in each iteration, so the measured time includes the grid's
    // memory handling.
    GridMatrix g = nullptr;
    s.obj->ReadGrid(name, g, 0, true, false, 0, false, true, true, false);
    s.obj->FreeMatrix(g, 1, kSize, 1, kSize);
  }
  state.SetBytesProcessed(state.iterations() * s.FileBytes(name));
}

void BM_WriteAsciiGrid(benchmark::State& state) {
  Write(state, true);
}
void BM_ReadAsciiGrid(benchmark::State& state) {
  Read(state, true);
}
void BM_WriteBinaryGrid(benchmark::State& state) {
  Write(state, false);
}
void BM_ReadBinaryGrid(benchmark::State& state) {
  Read(state, false);
}

// Without UseRealTime the rates refer to CPU time, so waiting for the disk is not counted.
BENCHMARK(BM_WriteAsciiGrid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAsciiGrid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBinaryGrid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBinaryGrid)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
