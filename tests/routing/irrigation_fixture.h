// The irrigation on the channel routing's grid of four sub-basins of 1 km² cells
// (channel_routing_fixture.h):
//
//   10 10 20 20        sub-basin index 1: code 10, 4 cells   index 3: code 30, 3 cells
//   10 10 20 30        sub-basin index 2: code 20, 3 cells   index 4: code 40, 2 cells
//   40 40 30 30
//
// with the grids the soil model and the configuration hand it, an irrigation table the
// tests fill, and the routing's tables either made here (the irrigation alone) or taken
// from a channel routing built by the test.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "channel_routing_fixture.h"
#include "config/irrigation_table.h"
#include "routing/irrigation_cell.h"
#include "routing/irrigation_model.h"
#include "routing/routing_tables.h"

namespace hydmo::test {

class IrrigationTest : public ChannelRoutingTest {
 public:
  // Public: the cases of a table reach the fixture through their lambdas.
  // Cells of each sub-basin index, row and column from 1.
  struct Cell {
    int r;
    int c;
  };
  static std::vector<Cell> CellsOf(int subbasin) {
    switch (subbasin) {
      case 1:
        return {{1, 1}, {1, 2}, {2, 1}, {2, 2}};
      case 2:
        return {{1, 3}, {1, 4}, {2, 3}};
      case 3:
        return {{2, 4}, {3, 3}, {3, 4}};
      default:
        return {{3, 1}, {3, 2}};
    }
  }

  // The grids the irrigation reads, with their value before the tests change them.
  struct InputGrid {
    const char* name;
    double value;
    GridMatrix grid = nullptr;
  };
  enum Input {
    kPrecipitation,
    kCodes,
    kMaxPumping,
    kAmounts,
    kTheta,
    kThetaLow,
    kThetaHigh,
    kEtrRatio,
    kRootDepth,
    kInputCount
  };

  void SetUp() override {
    ChannelRoutingTest::SetUp();
    inputs_ = {{{"precipitation", 1},
                {"irrigation_codes", 0},
                {"Max_Pumping", 1000},
                {"irrigation_amounts", 0},
                {"SB_1_grid", 0.3},
                {"SBLOW_grid", 0.2},
                {"SBHIGH_grid", 0.4},
                {"ETR2ETP", 1},
                {"root_depth1", 0.5}}};
    int entry = 3;
    for (InputGrid& g : inputs_) {
      g.grid = NewGrid(g.value);
      RegisterNamedGrid(table_[entry++], g.name, g.grid);
    }
    entries_.assign(1, IrrigationRecord{});
    context_.irrigationTable = entries_.data();
    targets_.downstream = {0, 2, 3, 0, 0};  // 10 -> 20 -> 30, 40 alone
    targets_.description = {0, 0, 1, 2, 0};
    areas_.areas = {12, 4, 3, 3, 2};
    areas_.flowFactors.assign(5, 1.0);
  }
  void TearDown() override {
    irrigation_.reset();
    for (GridMatrix g : owned_) memory_.FreeMatrix(g, 1, kRows, 1, kCols);
    ChannelRoutingTest::TearDown();
  }

  GridMatrix NewGrid(double value) {
    GridMatrix g = memory_.matrix(1, kRows, 1, kCols, kRows);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) g[r][c] = value;
    owned_.push_back(g);
    return g;
  }
  GridMatrix Grid(Input which) { return inputs_[which].grid; }
  void SetAll(Input which, double value) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) Grid(which)[r][c] = value;
  }
  void SetSubbasin(Input which, int subbasin, double value) {
    for (const Cell& cell : CellsOf(subbasin)) Grid(which)[cell.r][cell.c] = value;
  }

  // Entry k of the irrigation table (entries 1..k are made when missing).
  IrrigationRecord& Entry(int k, int method, int origin) {
    if (static_cast<int>(entries_.size()) <= k) entries_.resize(static_cast<std::size_t>(k) + 1);
    entries_[0].code = static_cast<int>(entries_.size()) - 1;
    context_.irrigationTable = entries_.data();
    IrrigationRecord& e = entries_[static_cast<std::size_t>(k)];
    e.code = k;
    e.method = method;
    e.origin = origin;
    return e;
  }
  // The control file: the routing section (when given) and "[irrigation]". The model's
  // time step becomes dt too: the irrigation takes no other.
  std::string IrrigationSection(double dt, int groundwaterCode = 2001,
                                int surfaceWaterCode = 2001) {
    context_.modelTimeStep = static_cast<int>(dt);
    return "[irrigation]\n1   switch\n" + std::to_string(static_cast<int>(dt)) + "   time step\n" +
           "irrigation_gw.sta " + std::to_string(groundwaterCode) + "\n" + "irrigation_sw.sta " +
           std::to_string(surfaceWaterCode) + "\n";
  }

  // Builds the irrigation from the control file text; returns its constructor's result.
  int BuildIrrigation(const std::string& controlText) {
    WriteFile(context_.controlFileName, controlText);
    int error = -1;
    irrigation_.reset();
    const int thrown = ExitCodeOf([&] {
      irrigation_ =
          std::make_unique<IrrigationModel>(error, context_, &registry_, kZoneStatisticsCapacity);
    });
    EXPECT_EQ(thrown, 0) << "the constructor must not throw";
    return error;
  }

  // The routing's tables made here: rivers and reservoirs (tracers 0..T by sub-basin 0..4).
  void WireOwnTables(RiverExchangeRecord* river = nullptr) {
    const std::size_t width = kSubbasins + 1;
    const std::size_t rows = static_cast<std::size_t>(TracerCount()) + 1;
    rivers_.assign(rows * width, 0.0);
    reservoirs_.assign(rows * width, 0.0);
    riverRows_.assign(rows, nullptr);
    reservoirRows_.assign(rows, nullptr);
    for (std::size_t t = 0; t < rows; ++t) {
      riverRows_[t] = rivers_.data() + t * width;
      reservoirRows_[t] = reservoirs_.data() + t * width;
    }
    irrigation_->SetRiverExchangeRecords(river);
    irrigation_->FindTracerGrids();
    irrigation_->SetMaxIrrigation(riverRows_.data(), reservoirRows_.data());
    irrigation_->SetRoutingTargets(&targets_);
    irrigation_->SetSubbasinAreas(&areas_);
    irrigation_->SetInitialised(1);
  }
  double& River(int t, int k) { return riverRows_[static_cast<std::size_t>(t)][k]; }
  double& Reservoir(int t, int k) { return reservoirRows_[static_cast<std::size_t>(t)][k]; }

  std::vector<InputGrid> inputs_;
  std::vector<GridMatrix> owned_;
  std::vector<IrrigationRecord> entries_;
  RoutingTargetTable targets_;
  SubbasinAreaTable areas_;
  std::vector<double> rivers_;
  std::vector<double> reservoirs_;
  std::vector<double*> riverRows_;
  std::vector<double*> reservoirRows_;
  std::unique_ptr<IrrigationModel> irrigation_;
};

}  // namespace hydmo::test
