// A run context of one process over a small grid with the input grids the
// evapotranspiration model reads registered as fixtures, and its control section
// written line by line so that a case can change one line.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/land_use_table.h"
#include "config/multilayer_table.h"
#include "core/grid_table.h"
#include "sub_model_shell_test.h"
#include "vertical/evapotranspiration_model.h"
#include "vertical/land_use_model_test.h"
#include "vertical/potential_evapotranspiration.h"

namespace hydmo::test {

// The 31 lines after switch and time step, each with its comment where the line
// allows one.
struct EvapotranspirationSection {
  std::string timeStep = "1440";
  std::array<std::string, 32> line = {
      "",
      "1        Methode fuer ETP",
      "1 1 1 1 1 1 1 1 1 1 1 1",
      "0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2",
      "0.5      fk - Coastfactor (WENDLING) for",
      "etp.grd  Name of the ETP-Grids",
      "0        Writegrid ETP",
      "etp.stat 0  Name of ETP-stat.file",
      "etr.grd  Name of the ETR-Grids",
      "0        Writegrid ETR",
      "etr.stat 0  Name of the ETR-stat.file",
      "pevap.grd",
      "0",
      "pevap.stat 0",
      "revap.grd",
      "0",
      "revap.stat 0",
      "sevap.grd",
      "0",
      "sevap.stat 0",
      "eip.grd",
      "0",
      "eip.stat 0",
      "rgex.stat 0",
      "0.23 0.1 0.6 0.07   c0..c3",  // sum 1
      "0.072 -0.808 1.749 -0.239  CS[0..3]",
      "0.7 0.05   transmissivity",
      "1500       elevation scale of the amplitude",
      "2 3 4 5 6 7 8 7 6 5 4 3   amplitudes",
      "0.6 0.1   day fraction and variability",
      "cloud.stat 0",
      "HamonCorrectionOpenWater = 0.8",
  };

  std::string Text(int moduleSwitch = 1) const {
    std::string text = "[other_model]\n1\n60\n[evapotranspiration]\n" +
                       std::to_string(moduleSwitch) + "   switch\n" + timeStep +
                       "   time step in minutes\n";
    for (int i = 1; i <= 31; ++i) text += line[static_cast<size_t>(i)] + "\n";
    return text;
  }
};

// The weather of every cell after AddPenmanGrids, for steps of the given length (the
// temperature, the part and the radiation are the test's).
inline PenmanMonteithWeather PenmanGridsWeather(double stepMinutes) {
  PenmanMonteithWeather w;
  w.stepMinutes = stepMinutes;
  w.elevation = 400;
  w.humidity = 0.6;
  w.windSpeed = 2;
  return w;
}

// The vegetation layer of every cell after AddPenmanGrids.
inline PenmanMonteithLayer PenmanGridsLayer() {
  PenmanMonteithLayer layer;
  layer.leafAreaIndex = 3;
  layer.cover = 0.8;
  layer.canopyResistance = 70;
  layer.interceptionResistance = 20;
  layer.roughnessLength = 0.05;
  layer.soilResistance = 150;
  return layer;
}

class EvapotranspirationTest : public LandUseModelTest<EvapotranspirationModel> {
 public:
  // Cases of a table prepare the fixture through these.
  void SetUp() override {
    SubModelContextTest::SetUp();
    nextIndex_ = 2;
  }
  void TearDown() override {
    model_.reset();
    for (auto& [grid, rows] : grids_) memory_.FreeMatrix(grid, 1, rows, 1, cols_);
    LandUseModelTest::TearDown();
  }

  // A grid of the run's size holding value, under name at the next grid-table entry.
  GridMatrix AddGrid(const std::string& name, double value) {
    GridMatrix grid = memory_.matrix(1, rows_, 1, cols_, rows_);
    for (int r = 1; r <= rows_; ++r)
      for (int c = 1; c <= cols_; ++c) grid[r][c] = value;
    grids_.push_back({grid, rows_});
    GridTableEntry& entry = table_[nextIndex_++];
    RegisterNamedGrid(entry, name, grid);
    entry.firstRow = 1;
    entry.lastRow = rows_;
    return grid;
  }
  // A run of rows x cols cells of zone 1 in place of the 2 x 2 one; before any AddGrid.
  GridMatrix Resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    GridMatrix zones = AddGrid("zonegrid", 1);
    table_[1].grid = zones;
    table_[1].lastRow = rows;
    table_[--nextIndex_].SetEmpty();
    context_.nrows = rows;
    context_.ncols = cols;
    context_.lastOwnRow = rows;
    return zones;
  }
  // The land-use and cover grids of layers 1..n.
  void AddLayerGrids(int n) {
    for (int k = 1; k <= n; ++k) {
      const std::string s = std::to_string(k);
      AddGrid("landuse" + s, 1);
      AddGrid("leaf_area_index" + s, 3);
      AddGrid("root_depth" + s, 0.5);
      AddGrid("vegetation_coverage_degree" + s, 0.8);
      AddGrid("SurfaceCanopyResistance" + s, 70);
      AddGrid("SurfaceIntercepResistance" + s, 20);
      AddGrid("RoughnessLength" + s, 0.05);
    }
  }
  // Everything Penman-Monteith with one layer needs.
  void AddPenmanGrids() {
    AddGrid("temperature", 15);
    AddGrid("[elevation_model]", 400);
    AddLayerGrids(1);
    AddGrid("wind_speed", 2);
    AddGrid("SurfaceEvaporationResistance", 150);
    AddGrid("albedo", 0.2);
    AddGrid("air_humidity", 0.6);
    AddGrid("global_radiation", 300);
    AddGrid("temperature_night", 8);
  }
  // The text on the console, where a message shows whole.
  void ExpectText(const std::string& text) const {
    EXPECT_THAT(Console(), ::testing::HasSubstr(text));
  }
  // A land-use table whose first class has the given Hamon factor.
  void UseLandUseTable(double hamonFactor) {
    std::istringstream in(
        "1\n1 grass { method = VariableDayCount;\n"
        "  RootDist = 1.2; TReduWet = 0.95; HReduDry = 3.45; ETPHamonFactor = " +
        std::to_string(hamonFactor) +
        ";\n  JulDays = 1, 120, 180, 250, 366;\n"
        "  Albedo = 0.2, 0.2, 0.2, 0.2, 0.2;\n  rsc = 70, 70, 70, 70, 70;\n"
        "  LAI = 3, 3, 3, 3, 3;\n  Z0 = 0.05, 0.05, 0.05, 0.05, 0.05;\n"
        "  VCF = 0.8, 0.8, 0.8, 0.8, 0.8;\n  RootDepth = 0.5, 0.5, 0.5, 0.5, 0.5;\n"
        "  AltDep = 0, 0, 0, 0, 0;\n}\n");
    landUse_ = ReadLandUseEntries(*diag_, in, 1);
    context_.landUseTable = landUse_;
  }

  int rows_ = 2;
  int cols_ = 2;
  int nextIndex_ = 2;
  std::vector<std::pair<GridMatrix, int>> grids_;
};

}  // namespace hydmo::test
