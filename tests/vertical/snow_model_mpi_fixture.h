// The snow model on bands of processes: the sub-basins, the elevation with ties, the
// grids every snow model reads, its context on this process's band and the model's
// grids gathered on process 0.
#pragma once

#include <gtest/gtest.h>
#include <mpi.h>

#include <functional>
#include <memory>
#include <string>

#include "core/mpi_domain_fixture.h"
#include "core/sub_model.h"
#include "core/zone_statistic.h"
#include "vertical/snow_model.h"

namespace hydmo::testing {

class SnowModelMpiFixture : public MPIDomainTest {
 protected:
  // Sub-basin 1 in rows 1-4, sub-basin 2 in rows 5-9 (row 5 holds no domain cell).
  static double Subbasin(int r) { return r <= 4 ? 1 : 2; }
  // With ties, so that the order of equal elevations counts.
  static double Elevation(int r, int c) { return 1000 + 10 * ((r * c) % 7); }

  void TearDown() override {
    model_.reset();
    MPIDomainTest::TearDown();
  }

  // The elevation model (entry 2), the decomposition, the sub-basins, albedo and land
  // use; every process holds all rows of the input grids.
  void AddBandGrids(const std::function<double(int, int)>& elevation) {
    elevation_ = NewGrid(1, kRows, elevation);
    obj_->RegisterGrid(2, "dem.asc", elevation_, nullptr, 0, "elevation", 0, 1, kRows);
    Decompose();
    if (rank_ != 0) {
      // The zone grid of the other processes (process 0's is whole already).
      table_[1].grid =
          NewGrid(1, kRows, [](int r, int c) { return DefaultDomain(r, c) ? 1 : kNodata; });
    }
    Add("zonegrid_soilmodel",
        [](int r, int c) { return DefaultDomain(r, c) ? Subbasin(r) : kNodata; });
    Add("albedo", [](int, int) { return 0.2; });
    Add("landuse1", [](int, int) { return 3; });
  }
  // The record of one model zone of code 1 covering the domain.
  void SetOneZone() {
    zoneRecords_[1].zoneCode = 1;
    zoneRecords_[1].relativeArea = 1;
  }
  // The context on this process's band with its halos, one zone, the year 2001, cells
  // of `cellsize` metres and steps of `timeStep` minutes.
  void SetSnowBandContext(double cellsize, int timeStep) {
    SetOneZone();
    context_ = BandContext()
                   .Zones(zoneIndex_, zoneRecords_, 1)
                   .CellSize(cellsize)
                   .Halos(decomposition_)
                   .Period(ModelDate{0, 0, 1, 1, 2001}, ModelDate{0, 0, 31, 12, 2001}, timeStep);
  }

  void Add(const std::string& name, const std::function<double(int, int)>& fill) {
    GridMatrix g = NewGrid(1, kRows, fill);
    obj_->RegisterGrid(table_.FirstFreeIndex(1), name + ".asc", g, nullptr, 0, name, 0, 1, kRows);
  }
  int Entry(const std::string& name) const {
    for (int i = 1; i < kGridTableLimit && table_[i].hasFileName; ++i)
      if (table_[i].gridName == name) return i;
    return 0;
  }
  // The entry's grid gathered on process 0, `check(r, c, value)` called in every
  // domain cell there.
  void CheckGathered(const std::string& name, const std::function<void(int, int, double)>& check) {
    SCOPED_TRACE(name);
    const int entry = Entry(name);
    ASSERT_GT(entry, 0);
    GridMatrix whole = model_->GatherGridCopy(entry, nullptr);
    if (rank_ != 0) return;
    ASSERT_NE(whole, nullptr);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (DefaultDomain(r, c)) check(r, c, whole[r][c]);
    model_->FreeMatrix(whole, 1, kRows, 1, kCols);
  }

  GridMatrix elevation_ = nullptr;
  int zoneIndex_[2] = {0, 1};
  ZoneRecord zoneRecords_[2];
  SubModelContext context_;
  ZoneStatisticsRegistry registry_;
  std::unique_ptr<SnowModel> model_;
};

}  // namespace hydmo::testing
