// A run context of one process over a 2 x 2 grid of one zone with the grids an interpolator
// looks up: elevation, RelCellArea, CoordX and CoordY at the entries 2 to 5, every cell 1.
#pragma once

#include <string>

#include "core/grid_table.h"
#include "sub_model_shell_test.h"

namespace hydmo::test {

class StationGridsTest : public SubModelContextTest {
 protected:
  void SetUp() override {
    SubModelContextTest::SetUp();
    for (GridMatrix* g : {&elevation_, &relCellArea_, &coordX_, &coordY_}) {
      *g = memory_.matrix(1, 2, 1, 2, 2);
      for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c) (*g)[r][c] = 1;
    }
    Add(2, "elevation", elevation_);
    Add(3, "RelCellArea", relCellArea_);
    Add(4, "CoordX", coordX_);
    Add(5, "CoordY", coordY_);
  }
  void TearDown() override {
    for (GridMatrix g : {elevation_, relCellArea_, coordX_, coordY_})
      memory_.FreeMatrix(g, 1, 2, 1, 2);
    SubModelContextTest::TearDown();
  }

  // Registers grid at the entry under name, its file name + ".asc", over both rows.
  void Add(int index, const std::string& name, GridMatrix grid) {
    GridTableEntry& e = table_[index];
    e.fileName = name + ".asc";
    e.hasFileName = true;
    e.gridName = name;
    e.grid = grid;
    e.firstRow = 1;
    e.lastRow = 2;
  }

  GridMatrix elevation_ = nullptr;
  GridMatrix relCellArea_ = nullptr;
  GridMatrix coordX_ = nullptr;
  GridMatrix coordY_ = nullptr;
};

}  // namespace hydmo::test
