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
#include "core/grid_names.h"
#include "core/grid_table.h"
#include "core/sub_model.h"
#include "meteo/meteo_interpolator.h"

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

// The grids a meteorological interpolator reads, on cells of 100 m from the origin: zone 1
// in the upper and zone 2 in the lower half of the rows, the elevation rising to the south
// and the east, equal cell areas and the cell centres as coordinates.
class InterpolatorBenchGrids : public BenchGrids {
 public:
  InterpolatorBenchGrids(const std::string& tag, int size) : BenchGrids(tag, size), size_(size) {
    Add("zonegrid", [size](int r, int) { return 1.0 + (r > size / 2); });
    Add("elevation", [](int r, int c) { return 500.0 + r + 0.5 * c; });
    Add(grids::kRelCellArea.Name(), [](int, int) { return 1.0; });
    Add(grids::kCoordX.Name(), [](int, int c) { return 100.0 * c - 50; });
    Add(grids::kCoordY.Name(), [size](int r, int) { return 100.0 * (size - r) + 50; });
    ranges.assign(static_cast<std::size_t>(size) + 1, RowColumnRange{1, size});
    twoZoneRecords[1].zoneCode = 1;
    twoZoneRecords[2].zoneCode = 2;
    twoZoneRecords[1].relativeArea = twoZoneRecords[2].relativeArea = 0.5;
  }

  // The control file "control.intern" in the directory; the first day of 2001 in hourly
  // steps, a progress line a day.
  SubModelContext InterpolatorContext() {
    SubModelContext context = Context("control.intern");
    context.zoneIndex = twoZoneIndex;
    context.zoneRecords = twoZoneRecords;
    context.rowColumnRange = ranges.data();
    context.zoneCount = 2;
    context.maxZoneCode = 2;
    context.progressInterval = 24;
    context.startDate = ModelDate{0, 0, 1, 1, 2001};
    context.endDate = ModelDate{0, 23, 1, 1, 2001};
    context.modelTimeStep = 60;
    return context;
  }

  // Times the step of the air temperature's interpolator of the control file on the threads:
  // cells per second.
  void TimeInterpolateStep(benchmark::State& state, int threads) {
    int error = 0;
    MeteoInterpolator interpolator(error, InterpolatorContext(), nullptr, 200,
                                   grids::kTemperature.Name(), 6);
    omp_set_num_threads(threads);
    for (auto _ : state) {
      interpolator.InterpolateStep({0, 0, 1, 1, 2001});
      benchmark::DoNotOptimize(interpolator.GetResultGrid()[size_ / 2][size_ / 2]);
    }
    state.SetItemsProcessed(state.iterations() * size_ * size_);
    state.counters["threads"] = threads;
  }

  ZoneRecord twoZoneRecords[3];
  int twoZoneIndex[3] = {0, 1, 2};

 private:
  int size_;
};

}  // namespace hydmo::bench
