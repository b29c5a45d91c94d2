// A small model domain cut into bands by the MPI decomposition, for tests that run
// under mpiexec with any number of processes. Rows 1-4 and 6-9 hold 12 domain cells
// each and row 5 none, so that two equal processes meet at an empty row.
#pragma once

#include <gtest/gtest.h>
#include <mpi.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/mpi_decomposition.h"
#include "core/diagnostics.h"
#include "core/grid_table.h"
#include "core/model_component.h"
#include "core/sub_model.h"
#include "sub_model_context_builder.h"
#include "test_util.h"

namespace hydmo::testing {

class MPIDomainTest : public ::testing::Test {
 protected:
  static constexpr int kRows = 9;
  static constexpr int kCols = 8;
  static constexpr double kNodata = -9999;

  static bool DefaultDomain(int r, int c) {
    return (r <= 4 && c >= 2 && c <= 4) || (r >= 6 && c >= 3 && c <= 5);
  }
  // Exactly representable as float and printed exactly by "%g".
  static double F(int r, int c) { return 100.0 * r + c + 0.5; }

  void SetUp() override {
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    dir_ = hydmo::test::TempDir();
    if (rank_ == 0) std::ofstream(dir_ + "speed.dat") << "1.0\n";
    MPI_Barrier(MPI_COMM_WORLD);
    diag_ = std::make_unique<DiagnosticsStream>(dir_ + "diag.xml", 4, rank_, size_, &console_);
    obj_ = hydmo::test::NewGridObject(
        diag_.get(), dir_, "mpitest", &table_,
        hydmo::test::WholeGridGeometry(kRows, kCols, 600000, 200000, 50, kNodata));
  }

  void TearDown() override {
    for (auto& [grid, first, last] : grids_) obj_->FreeMatrix(grid, first, last, 1, kCols);
    if (zones_ != nullptr) obj_->FreeMatrix(zones_, 1, kRows, 1, kCols);
    MPI_Barrier(MPI_COMM_WORLD);
  }

  // Runs the decomposition; the zone grid (entry 1) is whole on process 0.
  void Decompose(const std::function<bool(int, int)>& inDomain = DefaultDomain) {
    inDomain_ = inDomain;
    if (rank_ == 0) {
      zones_ = obj_->matrix(1, kRows, 1, kCols, kRows);
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) zones_[r][c] = inDomain(r, c) ? 1 : kNodata;
    }
    obj_->RegisterGrid(1, "zones.asc", zones_, nullptr, 1, "zones", 0, 1, kRows);
    ranges_.assign(kRows + 1, RowColumnRange{0, 0});
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (inDomain(r, c)) {
          if (ranges_[r].first < 1) ranges_[r].first = c;
          ranges_[r].last = c;
        }
    obj_->rowColumnRange = ranges_.data();
    MPIDecompositionInput input;
    input.zones = zones_;
    input.speedFactorFile = dir_ + "speed.dat";
    CreateMPIRegions(*obj_, input, decomposition_);
  }

  int Owner(int r, int c) const { return static_cast<int>(obj_->mpiRegions[r][c]); }
  bool Own(int r, int c) const {
    return obj_->mpiRegions[r] != nullptr && obj_->mpiRegions[r][c] == rank_;
  }
  int OwnFirst() const { return obj_->geometry.FirstOwnRow; }
  int OwnLast() const { return obj_->geometry.LastOwnRow; }
  int HaloFirst() const { return OwnFirst() > 1 ? OwnFirst() - 1 : 1; }
  int HaloLast() const { return OwnLast() < kRows ? OwnLast() + 1 : kRows; }

  // A grid owned by the fixture, rows first..last, every cell set by fill(r, c).
  GridMatrix NewGrid(int first, int last, const std::function<double(int, int)>& fill) {
    GridMatrix g = obj_->matrix(first, last, 1, kCols, kRows);
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= kCols; ++c) g[r][c] = fill(r, c);
    grids_.push_back({g, first, last});
    return g;
  }
  void Adopt(GridMatrix g, int first, int last) { grids_.push_back({g, first, last}); }
  // A grid whole on every process.
  GridMatrix Whole(const std::function<double(int, int)>& fill) { return NewGrid(1, kRows, fill); }
  // Registers a whole grid as a read input at the next free entry; returns the entry.
  int RegisterInput(const std::string& name, GridMatrix grid) {
    const int index = table_.FirstFreeIndex(1);
    obj_->RegisterGrid(index, name, grid, nullptr, 1, name, 0, 1, kRows);
    return index;
  }
  // A sub-model's context on this process's band after Decompose(): the geometry, the
  // grid table and the test's directory; the test adds its zones, dates and tables.
  test::SubModelContextBuilder BandContext() {
    return test::SubModelContextBuilder(diag_.get(), &table_, dir_)
        .Grid(test::WholeGridGeometry(kRows, kCols, 600000, 200000, 50, kNodata))
        .OwnRows(OwnFirst(), OwnLast())
        .Ranges(ranges_.data())
        .InputDirectory(dir_)
        .End(ModelDate{0, 0, 31, 12, 2001})
        .TimeStep(60);
  }
  double DomainValue(int r, int c) const { return inDomain_(r, c) ? F(r, c) : kNodata; }

  int rank_ = 0;
  int size_ = 1;
  std::string dir_;
  std::ostringstream console_;
  std::unique_ptr<DiagnosticsStream> diag_;
  std::unique_ptr<ModelComponent> obj_;
  GridTable table_;
  GridMatrix zones_ = nullptr;
  std::vector<RowColumnRange> ranges_;
  MPIDecomposition decomposition_;
  std::function<bool(int, int)> inDomain_ = DefaultDomain;
  struct OwnedGrid {
    GridMatrix grid;
    int first;
    int last;
  };
  std::vector<OwnedGrid> grids_;
};

}  // namespace hydmo::testing
