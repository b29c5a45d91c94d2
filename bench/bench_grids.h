// Whole square grids on one process for the benchmarks of a sub-model: a temporary
// directory, a diagnostics stream, and a grid table filled from entry 1 on; and the
// (method, threads) arguments the sub-model benchmarks share.
#pragma once

#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/multilayer_table.h"
#include "core/diagnostics.h"
#include "core/grid_table.h"
#include "core/sub_model.h"

namespace hydmo::bench {

// Arguments (method, threads) of a benchmark: each method on one thread and, where the
// machine has more, on all of them.
inline void MethodsOnOneAndAllThreads(benchmark::internal::Benchmark* b,
                                      std::initializer_list<int> methods) {
  const int all = omp_get_max_threads();
  for (int method : methods) {
    b->Args({method, 1});
    if (all > 1) b->Args({method, all});
  }
}

class BenchGrids {
 public:
  // The directory is /tmp/hydmo_<tag>_bench_XXXXXX.
  BenchGrids(const std::string& tag, int size) : size_(size) {
    std::string pattern = "/tmp/hydmo_" + tag + "_bench_XXXXXX";
    dir = mkdtemp(pattern.data());
    diag = std::make_unique<DiagnosticsStream>(dir + "/diag.xml", 0, 0, 1, &console);
  }
  ~BenchGrids() {
    for (GridMatrix grid : grids) memory.FreeMatrix(grid, 1, size_, 1, size_);
    if (multiLayer != nullptr) MultiLayerLandUseTableRelease(multiLayer);
    diag.reset();
    std::filesystem::remove_all(dir);
  }
  BenchGrids(const BenchGrids&) = delete;
  BenchGrids& operator=(const BenchGrids&) = delete;

  // A whole grid at the next grid-table entry.
  template <class Fill>
  GridMatrix Add(const std::string& name, Fill fill) {
    GridMatrix grid = memory.matrix(1, size_, 1, size_, size_);
    for (int r = 1; r <= size_; ++r)
      for (int c = 1; c <= size_; ++c) grid[r][c] = fill(r, c);
    grids.push_back(grid);
    GridTableEntry& entry = table[next++];
    entry.fileName = entry.gridName = name;
    entry.hasFileName = true;
    entry.grid = grid;
    entry.firstRow = 1;
    entry.lastRow = size_;
    return grid;
  }

  // One process owning every row, cells of 100 m, output into the directory.
  SubModelContext Context(const std::string& controlFile) {
    SubModelContext context;
    context.diagnostics = diag.get();
    context.controlFileName = dir + "/" + controlFile;
    context.gridTable = &table;
    context.ncols = size_;
    context.nrows = size_;
    context.firstOwnRow = 1;
    context.lastOwnRow = size_;
    context.cellsize = 100;
    context.outputDirectory = dir + "/";
    return context;
  }

  // Ends the program with the set-up's messages when a sub-model's set-up failed.
  void ExitOnSetUpError(int error) const {
    if (error == 0) return;
    std::fprintf(stderr, "set-up failed with %d:\n%s\n", error, console.str().c_str());
    std::exit(1);
  }

  // Every cell in zone 1.
  void UseOneZone(SubModelContext& context) {
    ranges.assign(static_cast<std::size_t>(size_) + 1, RowColumnRange{1, size_});
    records[1].zoneCode = 1;
    records[1].relativeArea = 1;
    context.zoneIndex = zoneIndex;
    context.zoneRecords = records;
    context.rowColumnRange = ranges.data();
    context.zoneCount = 1;
    context.maxZoneCode = 1;
  }

  // Land use 1 as a stack of the layers 1, 2 and 3.
  void UseThreeLayerStack(SubModelContext& context) {
    std::istringstream in("1\n1 stack { Landuse_Layers = 1, 2, 3; }\n");
    multiLayer = ReadMultiLayerLandUseEntries(*diag, in);
    context.multiLayerLandUseTable = multiLayer;
  }

  std::string dir;
  std::ostringstream console;
  std::unique_ptr<DiagnosticsStream> diag;
  GridAllocator memory;
  GridTable table;
  int next = 1;
  std::vector<GridMatrix> grids;
  std::vector<RowColumnRange> ranges;
  ZoneRecord records[2];
  int zoneIndex[2] = {0, 1};
  MultiLayerLandUseRecord* multiLayer = nullptr;

 private:
  int size_;
};

}  // namespace hydmo::bench
