// Land-use layers and their parameter grids at the start of the run, on any number of
// processes: one layer without a multi-layer table, several with one, the bounds of the
// parameters, grids that keep their own input, and the phenology state grids.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mpi.h>

#include <string>

#include "config/land_use_table.h"
#include "configuration_setup_fixture.h"

namespace hydmo {
namespace {

using test::AsciiGrid;
using test::ControlFile;
using test::IsCorner;
using test::kNodata;

// Columns 1-2 land use 5 (meadow, position 1), 3-4 land use 1 (field, 2), 5-6 land use 3
// (forest, 3).
int PositionOfColumn(int c) {
  return c <= 2 ? 1 : (c <= 4 ? 2 : 3);
}

class LandUseLayersMpiTest : public test::SetUpMpiTest {
 protected:
  void SetUp() override {
    SetUpMpiTest::SetUp();
    WriteZonesWithoutCorners();
    Write("landuse.asc",
          AsciiGrid(shape_, [](int, int c) { return c <= 2 ? 5.0 : (c <= 4 ? 1.0 : 3.0); }));
    control_.standardGrids = {"landuse.asc landuse 0",
                              "albedo albedo 0 readcode=0 defaultValue=0.5"};
  }
  // Checks value(r, c) at the own cells of a grid and nodata at the own rows' corners.
  void ExpectOwn(const std::string& name, const std::function<double(int, int)>& value,
                 double tolerance = 1e-12) {
    SCOPED_TRACE(name);
    const GridMatrix grid = Grid(name);
    ASSERT_NE(grid, nullptr);
    ForOwnCells(
        [&](int r, int c) { EXPECT_NEAR(grid[r][c], value(r, c), tolerance) << r << "," << c; });
  }

  ControlFile control_;
};

TEST_F(LandUseLayersMpiTest, OneLayerGetsItsParameterGridsAtTheStartDate) {
  ASSERT_EQ(Run(control_), 0) << Console();
  EXPECT_EQ(config_->landUseLayerCount, 1);
  EXPECT_EQ(Index("landuse"), 0);
  ASSERT_NE(Index("landuse1"), 0);
  // 1 January at 501..506 m: the one-line entries shift their fix points 100, 150 by
  // trunc((z - 400) * 0.025) = 2 days and 250, 300 by -2. Day 1 lies between the last
  // fix point of the year before (300 - 366 = -66) and 102:
  //   value = (67 * v1 + 101 * v4) / 168.
  const auto fromFixPoints = [](double v1, double v4) { return (67 * v1 + 101 * v4) / 168; };
  const double lai[4] = {0, fromFixPoints(2, 1), 1, 5};  // meadow LAI 2 4 4 1, field 1, forest 5
  ExpectOwn("leaf_area_index1", [&](int, int c) { return lai[PositionOfColumn(c)]; });
  // Field: vegetation cover 1.3 is bounded to 1 and root depth 0 raised to 0.01.
  const double cover[4] = {0, 0.2, 1, 0.9};
  ExpectOwn("vegetation_coverage_degree1", [&](int, int c) { return cover[PositionOfColumn(c)]; });
  const double root[4] = {0, 0.1, 0.01, 1.5};
  ExpectOwn("root_depth1", [&](int, int c) { return root[PositionOfColumn(c)]; });
  const double z0[4] = {0, 0.01, 0.02, 1};
  ExpectOwn("RoughnessLength1", [&](int, int c) { return z0[PositionOfColumn(c)]; });
  // The one-line albedo holds the whole year and replaces the grid's 0.5.
  const double albedo[4] = {0, 0.2, 0.25, 0.15};
  ExpectOwn("albedo", [&](int, int c) { return albedo[PositionOfColumn(c)]; });
  // Monthly resistances on 1 January: between 15 December (50) and 15 January (40),
  // x = 31 on 15..46: (16 * 40 + 15 * 50) / 31.
  ExpectOwn(
      "SurfaceCanopyResistance1", [](int, int) { return 1390.0 / 31; }, 1e-9);
  ExpectOwn(
      "SurfaceEvaporationResistance", [](int, int) { return 1390.0 / 31; }, 1e-9);
  ExpectOwn("VegetationStart1", [](int, int) { return 0.0; });
  ExpectOwn("VegetationStop1", [](int, int) { return -1.0; });
  ExpectOwn("VegetationDuration1", [](int, int) { return 0.0; });
  // No entry of a dynamic phenology method: no phenology grids.
  EXPECT_EQ(Index("TemperatureAVG"), 0);
  EXPECT_EQ(Index("Pheno_start1"), 0);
  EXPECT_EQ(Index("MultipleStartTimes1"), 0);

  // Cells of other processes and outside the domain are nodata on every row held.
  const GridMatrix lai1 = Grid("leaf_area_index1");
  const GridTableEntry& entry = (*table_)[Index("leaf_area_index1")];
  for (int r = entry.firstRow; r <= entry.lastRow; ++r)
    for (int c = 1; c <= 6; ++c)
      if (IsCorner(r, c)) {
        EXPECT_EQ(lai1[r][c], kNodata);
      }
}

TEST_F(LandUseLayersMpiTest, EveryLayerOfAMultiLayerTableGetsItsGrids) {
  control_.multiLayer =
      "[multilayer_landuse]\n3\n5 meadow { Landuse_Layers = 5, -9999; }\n"
      "1 field { Landuse_Layers = 1, 5; }\n3 forest { Landuse_Layers = 3, 1; }\n\n";
  ASSERT_EQ(Run(control_), 0) << Console();
  EXPECT_EQ(config_->landUseLayerCount, 2);
  // Layer 2: no land use under the meadow, meadow (LAI from its fix points) under the
  // field, field (LAI 1) under the forest.
  const double fromMeadow = (67 * 2 + 101 * 1) / 168.0;
  ExpectOwn("leaf_area_index2", [&](int, int c) {
    const int p = PositionOfColumn(c);
    return p == 1 ? kNodata : (p == 2 ? fromMeadow : 1.0);
  });
  ExpectOwn("RoughnessLength2", [](int, int c) {
    return PositionOfColumn(c) == 1 ? kNodata : 0.01 + (PositionOfColumn(c) == 3) * 0.01;
  });
  ExpectOwn("VegetationStart2",
            [](int, int c) { return PositionOfColumn(c) == 1 ? kNodata : 0.0; });
  // Layer 1 keeps the land use of the cell; the albedo is that of layer 1.
  ExpectOwn("leaf_area_index1", [&](int, int c) {
    const double lai[4] = {0, fromMeadow, 1, 5};
    return lai[PositionOfColumn(c)];
  });
  ExpectOwn("albedo", [](int, int c) {
    const double albedo[4] = {0, 0.2, 0.25, 0.15};
    return albedo[PositionOfColumn(c)];
  });
}

// Block entries with five fix points; LAI 1, 2, 4, 3, 1 and no altitude shift.
const std::string kLists =
    "  Albedo = 0.15, 0.2, 0.25, 0.2, 0.15;\n  rsc = 80, 60, 50, 60, 80;\n"
    "  LAI = 1, 2, 4, 3, 1;\n  Z0 = 0.1, 0.2, 0.4, 0.3, 0.1;\n  VCF = 0.5, 0.6, 0.9, 0.8, 0.5;\n"
    "  RootDepth = 0.2, 0.4, 0.8, 0.6, 0.2;\n  AltDep = 0, 0, 0, 0, 0;\n";

TEST_F(LandUseLayersMpiTest, GridsWhoseBitIsClearKeepTheirInput) {
  // Bit 64 (root depth) clear: the root depth read as a standard grid stays as it is.
  control_.landUse =
      "[landuse_table]\n3\n"
      "5 grass { method = VariableDayCount;\n  RootDist = 1; TReduWet = 0.9; HReduDry = 3;\n"
      "  useInternalParameters = 10111111;\n  JulDays = 1, 120, 180, 250, 366;\n" +
      kLists + "}\n" +
      "1 grass2 { method = VariableDayCount;\n  RootDist = 1; TReduWet = 0.9; HReduDry = 3;\n"
      "  JulDays = 1, 120, 180, 250, 366;\n" +
      kLists + "}\n" +
      "3 grass3 { method = VariableDayCount;\n  RootDist = 1; TReduWet = 0.9; HReduDry = 3;\n"
      "  useInternalParameters = 00000000;\n  JulDays = 1, 120, 180, 250, 366;\n" +
      kLists + "}\n\n";
  Write("root.asc", AsciiGrid(shape_, [](int r, int c) { return 0.001 * (10 * r + c); }));
  control_.standardGrids.push_back("root.asc root_depth1 0");
  ASSERT_EQ(Run(control_), 0) << Console();
  // Grass and grass3 keep the grid (raised to at least 0.01); grass2 takes 0.2 of day 1.
  ExpectOwn("root_depth1", [](int r, int c) {
    return PositionOfColumn(c) == 2 ? 0.2 : std::max(0.01, 0.001 * (10 * r + c));
  });
  // Grass3 leaves even the albedo grid's 0.5 alone.
  ExpectOwn("albedo", [](int, int c) { return PositionOfColumn(c) == 3 ? 0.5 : 0.15; });
}

TEST_F(LandUseLayersMpiTest, DynamicPhenologyStartsFromTheEntriesOwnValues) {
  const std::string dp1Keys =
      "  F* = 20; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 150;\n";
  control_.landUse =
      "[landuse_table]\n3\n"
      "5 larch { method = DynamicPhenology_1;\n  RootDist = 1; TReduWet = 0.9; HReduDry = 3;\n"
      "  JulDays = 1, 90, -1, 30, 366;\n" +
      dp1Keys + kLists + "}\n" +
      "1 maize { method = DynamicPhenology_3;\n  RootDist = 1; TReduWet = 0.9; HReduDry = 3;\n"
      "  JulDays = 1, 100, 200, 366;\n"
      "  DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 1; maxStartJDforDP1 = 150;\n"
      "  ForcingThreshold = -1, -1, 50, -1;\n"
      "  Albedo = 0.2, 0.2, 0.2, 0.2; rsc = 50, 50, 50, 50; LAI = 1, 1, 5, 1;\n"
      "  Z0 = 0.1, 0.1, 0.1, 0.1; VCF = 1, 1, 1, 1; RootDepth = 0.2, 0.2, 0.2, 0.2;\n"
      "  AltDep = 0.01, 0, 0, 0;\n}\n" +
      "3 birch { method = DynamicPhenology_2;\n  RootDist = 1; TReduWet = 0.9; HReduDry = 3;\n"
      "  JulDays = 1, 90, -1, 30, 366;\n" +
      dp1Keys +
      "  DP2_t0_dorm = 244; DP2_t1_dorm = 30; DP2_T_Bf = 5; DP2_T_Bc = 4;\n"
      "  DP2_Par_a = 1000; DP2_Par_b = -0.01;\n" +
      kLists + "}\n\n";
  ASSERT_EQ(Run(control_), 0) << Console();
  for (const char* name :
       {"TemperatureAVG", "StartDayOfLeaveFall", "TemperatureMOVAVG7", "SumOfForcingUnits1",
        "Pheno_start1", "SumOfChillingUnits1", "FStar_ForcingThreshold1", "MultipleStartTimes1"})
    EXPECT_NE(Index(name), 0) << name;
  // No state given: forcing and chilling 0, the start day unknown (-1, the block's start
  // offset for a run that starts before maxStartJDforDP1), the threshold the entry's F*;
  // the maize, of another method, keeps the new grids' 0.
  ExpectOwn("SumOfForcingUnits1", [](int, int) { return 0.0; });
  ExpectOwn("SumOfChillingUnits1", [](int, int) { return 0.0; });
  ExpectOwn("Pheno_start1", [](int, int c) { return PositionOfColumn(c) == 2 ? 0.0 : -1.0; });
  ExpectOwn("FStar_ForcingThreshold1",
            [](int, int c) { return PositionOfColumn(c) == 2 ? 0.0 : 20.0; });
  // Without a chilling state the birch keeps growing with the simple model for now.
  EXPECT_EQ(config_->landUseTable[3].GetStartFlag(), 1);
  EXPECT_EQ(config_->landUseTable[1].GetStartFlag(), 1);
  EXPECT_EQ(config_->maxFixPointCount, 5);

  // The fix-point days of the maize on 1 January: fix point 1 shifted by
  // trunc(0.01 * (z - 400)) = 1 day (z = 501..506), fix point 2 unknown (-1) until its
  // forcing threshold is reached, the others as read; beyond its 4 fix points nodata.
  const GridTableEntry& stackEntry = (*table_)[Index("MultipleStartTimes1")];
  ASSERT_NE(stackEntry.stack, nullptr);
  EXPECT_EQ(stackEntry.levelCount, 5);
  ForOwnCells([&](int r, int c) {
    const double* q = stackEntry.stack[r][c];
    if (PositionOfColumn(c) != 2) {
      // Larch and birch: their fix points 1, 90, -1, 30, 366 as read (no altitude shift).
      const double days[6] = {0, 1, 90, -1, 30, 366};
      for (int f = 0; f <= 5; ++f) EXPECT_EQ(q[f], days[f]) << f;
      return;
    }
    EXPECT_EQ(q[0], 0);
    EXPECT_EQ(q[1], 2);
    EXPECT_EQ(q[2], 100);
    EXPECT_EQ(q[3], -1);
    EXPECT_EQ(q[4], 366);
    EXPECT_EQ(q[5], kNodata);
  });
  // Grids registered after the stack are still found by name.
  EXPECT_GT(config_->FindGrid("slope_angle", false), Index("MultipleStartTimes1"));
}

TEST_F(LandUseLayersMpiTest, AlbedoGridIsRequired) {
  control_.standardGrids = {"landuse.asc landuse 0"};
  EXPECT_EQ(Run(control_), 12);
  ExpectFatal(
      "Albedo Grid not found for use within Landuse-Table.\n This grid must be read in as "
      "standard or variable grid (there, it can be created automatically)");
}

}  // namespace
}  // namespace hydmo
