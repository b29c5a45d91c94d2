// A test on one process whose grids are whole Rows x Cols grids, each set by a fill
// function and registered by name at a grid-table entry the test chooses.
#pragma once

#include <string>
#include <vector>

#include "core/grid_table.h"
#include "core/model_component.h"
#include "test_util.h"

namespace hydmo::test {

template <int Rows, int Cols>
class WholeGridTest : public DiagnosticsTest {
 protected:
  static constexpr int kRows = Rows;
  static constexpr int kCols = Cols;

  // After the model that reads them.
  void FreeGrids() {
    for (GridMatrix g : grids_) memory_.FreeMatrix(g, 1, kRows, 1, kCols);
    grids_.clear();
  }

  GridMatrix Grid(double (*fill)(int, int)) {
    GridMatrix g = memory_.matrix(1, kRows, 1, kCols, kRows);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) g[r][c] = fill(r, c);
    grids_.push_back(g);
    return g;
  }
  void Register(int index, const std::string& name, GridMatrix grid) {
    GridTableEntry& e = table_[index];
    RegisterNamedGrid(e, name, grid);
    e.firstRow = 1;
    e.lastRow = kRows;
  }
  GridMatrix TableGrid(const std::string& name) const {
    for (int i = 1; i < kGridTableLimit; ++i)
      if (table_[i].hasFileName && table_[i].gridName == name) return table_[i].grid;
    return nullptr;
  }

  GridAllocator memory_;
  std::vector<GridMatrix> grids_;
  GridTable table_;
};

}  // namespace hydmo::test
