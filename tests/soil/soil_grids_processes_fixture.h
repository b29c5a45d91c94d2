// A soil model over the fixture's two rows on 1, 2 and 3 processes: row 1 belongs to
// process 0, row 2 to the last process (process 0 alone on one process); on three
// processes process 1 holds row 2 as its band without a cell of its own.
#pragma once

#include <mpi.h>

#include "unsaturated_zone_fixture.h"

namespace hydmo::test {

class SoilGridsProcesses : public UnsaturatedZoneTest {
 protected:
  void SetUp() override {
    UnsaturatedZoneTest::SetUp();
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    // Process 0 holds row 1 (and on one process row 2); the others share row 2.
    c_.firstOwnRow = rank_ == 0 ? 1 : 2;
    c_.lastOwnRow = rank_ == 0 && size_ > 1 ? 1 : 2;
    SetUpRegionGrids();
    MPI_Barrier(MPI_COMM_WORLD);
  }
  void SetUpRegionGrids() {
    AddGrid("MPIRegions");
    GridMatrix regions = extraGrids_.back();
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) regions[r][c] = c == kCols ? kNodata : Owner(r, c);
    AddGrid("MPIHelper");
    FillHelper(extraGrids_.back());
  }
  int Owner(int r, int /*c*/) const { return r == 1 ? 0 : size_ - 1; }
  bool Own(int r, int c) const { return c < kCols && Owner(r, c) == rank_; }
  // The strip lists: on process 0 (owner, length) runs of every row, elsewhere
  // (first column, length) of the own runs.
  void FillHelper(GridMatrix helper) const {
    for (int r = 1; r <= kRows; ++r) {
      int k = 0;
      if (rank_ == 0) {
        for (int c = 1; c < kCols;) {
          int end = c;
          while (end + 1 < kCols && Owner(r, end + 1) == Owner(r, c)) ++end;
          ++k;
          helper[r][2 * k - 1] = Owner(r, c);
          helper[r][2 * k] = end - c + 1;
          c = end + 1;
        }
      } else if (r >= c_.firstOwnRow && r <= c_.lastOwnRow) {
        for (int c = 1; c < kCols;) {
          if (Owner(r, c) != rank_) {
            ++c;
            continue;
          }
          int end = c;
          while (end + 1 < kCols && Owner(r, end + 1) == rank_) ++end;
          ++k;
          helper[r][2 * k - 1] = c;
          helper[r][2 * k] = end - c + 1;
          c = end + 1;
        }
      }
    }
  }
  GridMatrix Grid(const std::string& name) const {
    for (int i = 1; i < kGridTableLimit && table_[i].HasFileName(); ++i)
      if (table_[i].gridName == name) return table_[i].grid;
    ADD_FAILURE() << name;
    return nullptr;
  }
  StackMatrix Stack(const std::string& name) const {
    for (int i = 1; i < kGridTableLimit && table_[i].HasFileName(); ++i)
      if (table_[i].gridName == name) return table_[i].stack;
    ADD_FAILURE() << name;
    return nullptr;
  }
  std::vector<std::string> RegisteredNames() const {
    std::vector<std::string> names;
    for (int i = 3 + static_cast<int>(extraGrids_.size());
         i < kGridTableLimit && table_[i].HasFileName(); ++i)
      names.push_back(table_[i].gridName);
    return names;
  }
  // A fresh grid table with the zone and region grids, for the next build.
  void ResetRun() {
    model_.reset();
    table_ = GridTable();
    RegisterNamedGrid(table_[1], "zonegrid", zones_);
    RegisterNamedGrid(table_[2], "zonegrid_soilmodel", zones_);
    for (GridMatrix g : extraGrids_) memory_.FreeMatrix(g, 1, kRows, 1, kCols);
    extraGrids_.clear();
    SetUpRegionGrids();
  }
  int BuildAll(const std::map<int, std::string>& lines, const std::string& more = "") {
    if (rank_ == 0) WriteFile(c_.controlFileName, SectionText(lines) + more);
    AddRequiredInputs();
    MPI_Barrier(MPI_COMM_WORLD);
    int error = -1;
    model_ = std::make_unique<UnsaturatedZoneModel>(error, c_, nullptr, 200, 4, noCells_, noCells_,
                                                    links_);
    MPI_Barrier(MPI_COMM_WORLD);
    return error;
  }

  int size_ = 1;
};

}  // namespace hydmo::test
