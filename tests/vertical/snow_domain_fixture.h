// The snow model on a small domain of one process: `Rows` rows of four columns, two
// model zones, the grids it reads registered at the next entries of the table, and its
// context for the year 2001.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/grid_allocator.h"
#include "core/grid_table.h"
#include "core/sub_model.h"
#include "core/zone_statistic.h"
#include "sub_model_context_builder.h"
#include "test_util.h"
#include "vertical/snow_model.h"

namespace hydmo::test {

template <int Rows>
class SnowDomainTest : public DiagnosticsTest {
 protected:
  static constexpr int kDomainRows = Rows;
  static constexpr int kDomainCols = 4;

  void TearDown() override {
    model_.reset();
    for (GridMatrix g : grids_) memory_.FreeMatrix(g, 1, kDomainRows, 1, kDomainCols);
    DiagnosticsTest::TearDown();
  }

  // The context of the whole domain: cells of 1 km, zones 1 and 2 of the given shares
  // of its area, nodata -9999, steps of `timeStep` minutes.
  void SetDomainContext(double area1, double area2, int timeStep) {
    zoneRecords_[1].zoneCode = 1;
    zoneRecords_[1].relativeArea = area1;
    zoneRecords_[2].zoneCode = 2;
    zoneRecords_[2].relativeArea = area2;
    context_ = SubModelContextBuilder(diag_.get(), &table_, Path(""))
                   .Grid(WholeGridGeometry(kDomainRows, kDomainCols, 0, 0, 1000, -9999))
                   .Zones(zoneIndex_, zoneRecords_, 2)
                   .InputDirectory(Path(""))
                   .Period(ModelDate{0, 0, 1, 1, 2001}, ModelDate{0, 0, 31, 12, 2001}, timeStep);
  }

  // Registers a whole grid at the next entry of the table (entries follow each other,
  // as the table's searches expect).
  GridMatrix AddGrid(const std::string& name, const std::vector<std::vector<double>>& values) {
    GridMatrix g = memory_.matrix(1, kDomainRows, 1, kDomainCols, kDomainRows);
    for (int r = 1; r <= kDomainRows; ++r)
      for (int c = 1; c <= kDomainCols; ++c) g[r][c] = values[r - 1][c - 1];
    grids_.push_back(g);
    GridTableEntry& e = table_[table_.FirstFreeIndex(1)];
    RegisterNamedGrid(e, name, g);
    e.firstRow = 1;
    e.lastRow = kDomainRows;
    return g;
  }
  GridMatrix Grid(const std::string& name) const {
    for (int i = 1; i < kGridTableLimit && table_[i].hasFileName; ++i)
      if (table_[i].gridName == name) return table_[i].grid;
    return nullptr;
  }

  GridAllocator memory_;
  std::vector<GridMatrix> grids_;
  GridTable table_;
  int zoneIndex_[3] = {0, 1, 2};
  ZoneRecord zoneRecords_[3];
  SubModelContext context_;
  ZoneStatisticsRegistry registry_;
  std::unique_ptr<SnowModel> model_;
};

}  // namespace hydmo::test
