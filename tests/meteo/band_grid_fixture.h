// A test under mpiexec of a sub-model over one zone: every process holds whole Rows x Cols
// grids and computes its own band of rows, process p the rows p·Rows/size + 1 to
// (p + 1)·Rows/size.
#pragma once

#include <gtest/gtest.h>
#include <mpi.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/grid_table.h"
#include "core/model_component.h"
#include "meteo/one_zone_fixture.h"
#include "test_util.h"

namespace hydmo::test {

template <int Rows, int Cols>
class BandGridTest : public ::testing::Test, public OneZoneContext {
 protected:
  void SetUp() override {
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    dir_ = TempDir();
    stream_ = std::make_unique<DiagnosticsStream>(dir_ + "diag.xml", 4, rank_, size_, &console_);
    first_ = FirstRow(rank_);
    last_ = FirstRow(rank_ + 1) - 1;
  }
  void TearDown() override {
    for (GridMatrix g : grids_) memory_.FreeMatrix(g, 1, Rows, 1, Cols);
  }

  // The first row of process p's band.
  int FirstRow(int p) const { return p * Rows / size_ + 1; }

  // The context of this process's band, its files in the test's directory.
  void SetUpContext(double cellsize, double nodata) {
    ModelGridGeometry grid = WholeGridGeometry(Rows, Cols, 0, 0, cellsize, nodata);
    grid.FirstOwnRow = first_;
    grid.LastOwnRow = last_;
    SetOneZoneContext(stream_.get(), &table_, dir_, grid);
  }

  // A whole grid filled by value(r, c), registered at the next entry of the table.
  GridMatrix AddGrid(const std::string& name, double (*value)(int, int)) {
    const GridMatrix g = memory_.matrix(1, Rows, 1, Cols, Rows);
    for (int r = 1; r <= Rows; ++r)
      for (int c = 1; c <= Cols; ++c) g[r][c] = value(r, c);
    grids_.push_back(g);
    GridTableEntry& e = table_[static_cast<int>(grids_.size())];
    RegisterNamedGrid(e, name, g);
    e.firstRow = 1;
    e.lastRow = Rows;
    return g;
  }

  // Registers grids[i] at entry i + 1 under names[i], its file name + ".asc", over all rows.
  void RegisterGrids(const std::vector<std::string>& names, const std::vector<GridMatrix>& grids) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      GridTableEntry& e = table_[static_cast<int>(i) + 1];
      e.fileName = names[i] + ".asc";
      e.hasFileName = true;
      e.gridName = names[i];
      e.grid = grids[i];
      e.firstRow = 1;
      e.lastRow = Rows;
    }
  }

  // The whole grid on process 0 from the own rows of every process; cell (r, c) at
  // (r - 1)·Cols + c - 1.
  std::vector<double> Gather(GridMatrix grid) const {
    std::vector<double> own;
    for (int r = first_; r <= last_; ++r)
      for (int c = 1; c <= Cols; ++c) own.push_back(grid[r][c]);
    std::vector<int> counts(static_cast<std::size_t>(size_));
    std::vector<int> offsets(static_cast<std::size_t>(size_));
    for (int p = 0; p < size_; ++p) {
      counts[static_cast<std::size_t>(p)] = (FirstRow(p + 1) - FirstRow(p)) * Cols;
      offsets[static_cast<std::size_t>(p)] = (FirstRow(p) - 1) * Cols;
    }
    std::vector<double> whole(static_cast<std::size_t>(Rows * Cols));
    MPI_Gatherv(own.data(), static_cast<int>(own.size()), MPI_DOUBLE, whole.data(), counts.data(),
                offsets.data(), MPI_DOUBLE, 0, MPI_COMM_WORLD);
    return whole;
  }

  int rank_ = 0;
  int size_ = 1;
  int first_ = 1;
  int last_ = 1;
  std::string dir_;
  std::ostringstream console_;
  std::unique_ptr<DiagnosticsStream> stream_;
  GridAllocator memory_;
  GridTable table_;
  std::vector<GridMatrix> grids_;
};

}  // namespace hydmo::test
