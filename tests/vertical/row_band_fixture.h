// A 7 x 5 domain of two zones cut into bands of rows, one band a process, for vertical
// models run under mpiexec: every grid is whole on every process, and process p owns
// rows first(p)..first(p + 1) - 1.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/grid_table.h"
#include "core/sub_model.h"
#include "sub_model_context_builder.h"
#include "test_util.h"

namespace hydmo::test {

template <class Model>
class RowBandTest : public ::testing::Test {
 protected:
  static constexpr int kRows = 7;
  static constexpr int kCols = 5;
  static constexpr double kNodata = -9999;

  //   column 1 2 3 4 5
  //   row 1   . 1 1 1 .      zone 1 in rows 1-3, zone 2 below;
  //   row 2   1 1 1 1 1      "." outside the domain
  //   ...
  //   row 7   . 2 2 2 2
  static bool InDomain(int r, int c) {
    return !((r == 1 || r == 7) && c == 1) && !(r == 1 && c == 5);
  }
  static int ZoneOf(int r) { return r <= 3 ? 1 : 2; }

  // The bands, the "zones" and "MPIRegions" grids and the context every model shares;
  // the model's own grids come next in the grid table.
  void SetUp() override {
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    dir_ = TempDir();
    diag_ = std::make_unique<DiagnosticsStream>(dir_ + "diag.xml", 4, rank_, size_, &console_);
    auto first = [&](int p) { return 1 + p * kRows / size_; };
    firstOwn_ = first(rank_);
    lastOwn_ = first(rank_ + 1) - 1;
    Add("zones", [&](int r, int c) { return InDomain(r, c) ? ZoneOf(r) : kNodata; });
    Add("MPIRegions", [&](int r, int) {
      for (int p = 0; p < size_; ++p)
        if (r >= first(p) && r < first(p + 1)) return static_cast<double>(p);
      return 0.0;
    });
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (InDomain(r, c)) {
          if (ranges_[static_cast<size_t>(r)].first < 1) ranges_[static_cast<size_t>(r)].first = c;
          ranges_[static_cast<size_t>(r)].last = c;
        }
    records_[1].zoneCode = 1;
    records_[2].zoneCode = 2;
    records_[1].relativeArea = 11.0 / 32;
    records_[2].relativeArea = 21.0 / 32;

    context_ = SubModelContextBuilder(diag_.get(), &table_, dir_)
                   .Grid(WholeGridGeometry(kRows, kCols, 0, 0, 100, kNodata))
                   .OwnRows(firstOwn_, lastOwn_)
                   .Zones(zoneIndex_, records_, 2)
                   .Ranges(ranges_.data())
                   .Start(ModelDate{0, 0, 1, 1, 2001})
                   .End(ModelDate{0, 0, 31, 12, 2001});
  }
  void TearDown() override {
    model_.reset();
    for (GridMatrix grid : grids_) memory_.FreeMatrix(grid, 1, kRows, 1, kCols);
    MPI_Barrier(MPI_COMM_WORLD);
  }

  // A whole grid on every process, at the next grid-table entry.
  template <class Fill>
  GridMatrix Add(const std::string& name, Fill fill) {
    GridMatrix grid = memory_.matrix(1, kRows, 1, kCols, kRows);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) grid[r][c] = fill(r, c);
    grids_.push_back(grid);
    GridTableEntry& entry = table_[next_++];
    RegisterNamedGrid(entry, name, grid);
    entry.firstRow = 1;
    entry.lastRow = kRows;
    return grid;
  }
  GridMatrix Grid(const std::string& name) const {
    return table_[model_->FindGrid(name, false)].grid;
  }
  bool Own(int r, int c) const { return InDomain(r, c) && r >= firstOwn_ && r <= lastOwn_; }
  // The last line of a statistics file holds the mean over all zones.
  void ExpectLastMean(const std::string& file, double mean) const {
    if (rank_ != 0) return;
    char expected[32];
    std::snprintf(expected, sizeof expected, "\t%.4f", mean);
    const std::vector<std::string> lines = ReadLines(dir_ + file);
    ASSERT_FALSE(lines.empty()) << file;
    EXPECT_THAT(lines.back(), ::testing::HasSubstr(expected)) << file;
  }

  int rank_ = 0;
  int size_ = 1;
  int firstOwn_ = 1;
  int lastOwn_ = 1;
  std::string dir_;
  std::ostringstream console_;
  std::unique_ptr<DiagnosticsStream> diag_;
  GridAllocator memory_;
  GridTable table_;
  int next_ = 1;
  std::vector<GridMatrix> grids_;
  std::vector<RowColumnRange> ranges_ = std::vector<RowColumnRange>(kRows + 1);
  ZoneRecord records_[3];
  int zoneIndex_[3] = {0, 1, 2};
  SubModelContext context_;
  std::unique_ptr<Model> model_;
};

}  // namespace hydmo::test
