// The grids derived from the domain on any number of processes: cell sizes, relative
// cell areas and cell-centre coordinates, slope and aspect, the highest elevation, and
// the regression regions with their weights. Every derived grid is written once, and its
// file holds the same values whatever the number of processes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "configuration_setup_fixture.h"

namespace hydmo {
namespace {

using test::AsciiGrid;
using test::ControlFile;
using test::GridShape;
using test::IsCorner;
using test::kNodata;
using ::testing::HasSubstr;

// Six by six cells of 100 m, corners outside the domain.

const double kOnePercentSlope = std::atan(0.01) * 57.29577951307855;  // about 0.5729 degrees

class TerrainMpiTest : public test::SetUpMpiTest {
 protected:
  void SetUp() override {
    SetUpMpiTest::SetUp();
    WriteZonesWithoutCorners();
    WriteDem([](int, int c) { return 500.0 + c; });
  }
  void WriteDem(const test::CellValue& value) {
    Write("dem.asc", AsciiGrid(shape_, [value](int r, int c) {
            return IsCorner(r, c) ? kNodata : value(r, c);
          }));
  }
  // Expects the file of a derived grid to hold value(r, c) in the domain and nodata at
  // the corners.
  void ExpectGridFile(const std::string& name, const test::CellValue& value, double tolerance = 0) {
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank_ != 0) return;
    SCOPED_TRACE(name);
    const auto grid = test::ReadDoubleGrid(name);
    ASSERT_EQ(grid.size(), static_cast<std::size_t>(shape_.rows) + 1);
    for (int r = 1; r <= shape_.rows; ++r)
      for (int c = 1; c <= shape_.cols; ++c) {
        const double v = grid[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
        if (IsCorner(r, c))
          EXPECT_EQ(v, kNodata) << r << "," << c;
        else
          EXPECT_NEAR(v, value(r, c), tolerance) << r << "," << c;
      }
  }
  // Files of the test directory whose name holds ".intern.".
  std::set<std::string> InternFiles() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
      if (entry.path().filename().string().find(".intern.") != std::string::npos)
        names.insert(entry.path().filename().string());
    return names;
  }

  ControlFile control_;
};

TEST_F(TerrainMpiTest, RegularDomainGetsItsDerivedGridsWrittenOnce) {
  ASSERT_EQ(Run(control_), 0) << Console();
  ExpectGridFile("zones.intern.csx", [](int, int) { return 100.0; });
  ExpectGridFile("zones.intern.csy", [](int, int) { return 100.0; });
  ExpectGridFile("zones.intern.rca", [](int, int) { return 1.0; });
  // Cell centres: (column - 0.5) * 100 + 1000 and (6 - row + 0.5) * 100 + 2000.
  ExpectGridFile("zones.intern.cx", [](int, int c) { return (c - 0.5) * 100 + 1000; });
  ExpectGridFile("zones.intern.cy", [](int r, int) { return (6 - r + 0.5) * 100 + 2000; });
  // A plane rising 1 m per cell to the east faces west; the cells of the margin, whose
  // neighbours are not all known, take the mean of their neighbours: the same plane.
  ExpectGridFile(
      "dem.intern.sl", [](int, int) { return kOnePercentSlope; }, 1e-12);
  ExpectGridFile(
      "dem.intern.ex", [](int, int) { return 270.0; }, 1e-9);
  // One region: weight 1.
  ExpectGridFile("zones.intern.intern.w1", [](int, int) { return 1.0; });
  if (rank_ == 0) {
    // Each written once, under its own name, and nothing else.
    const std::set<std::string> expected = {
        "zones.intern.csx", "zones.intern.csy", "zones.intern.rca", "zones.intern.cx",
        "zones.intern.cy",  "dem.intern.sl",    "dem.intern.ex",    "zones.intern.intern.w1"};
    EXPECT_EQ(InternFiles(), expected);
  }
  // The same values in memory, on the cells each process owns.
  const GridMatrix slope = Grid("slope_angle");
  const GridMatrix aspect = Grid("slope_aspect");
  const GridMatrix coordX = Grid("CoordX");
  ForOwnCells([&](int r, int c) {
    EXPECT_NEAR(slope[r][c], kOnePercentSlope, 1e-12);
    EXPECT_NEAR(aspect[r][c], 270, 1e-9);
    EXPECT_EQ(coordX[r][c], (c - 0.5) * 100 + 1000);
  });
  EXPECT_EQ(config_->GetMaxElevation(), 506);
  EXPECT_EQ(Index("regression_regions2"), 0);
  EXPECT_EQ(config_->regionCount, 1);
  // Entries 1 and 2, the three region grids of the processes, five cell-size and
  // coordinate grids, slope and aspect: the search ends at entry 13.
  ExpectLogged("ice-grid not found in memory (at position 13)");
}

TEST_F(TerrainMpiTest, SlopeAndAspectOfOtherPlanes) {
  struct Case {
    const char* name;
    test::CellValue dem;
    double slope;
    double aspect;
  } cases[] = {
      {"rising to the north", [](int r, int) { return 600.0 - r; }, kOnePercentSlope, 180},
      {"flat", [](int, int) { return 700.0; }, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteDem(c.dem);
    ASSERT_EQ(Run(control_), 0) << Console();
    ExpectGridFile(
        "dem.intern.sl", [&](int, int) { return c.slope; }, 1e-12);
    ExpectGridFile(
        "dem.intern.ex", [&](int, int) { return c.aspect; }, 1e-9);
  }
}

TEST_F(TerrainMpiTest, AspectGapsAreFilledWithTheMeanDirection) {
  // Rows fall to the north by 10 m per row; across the columns the terrain rises by
  // 3.52654 m to column 3 and falls again, so that cell (2,2) faces 350 degrees, cell
  // (2,3) north and cell (2,4) 10 degrees (tan 80 = 5.67128 = 0.1 / (3.52654 * 0.005)).
  const double rise[7] = {0, 0, 1, 3.52654, 1, 0, 0};
  WriteDem([&](int r, int c) { return 10.0 * r + rise[c]; });
  ASSERT_EQ(Run(control_), 0) << Console();
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank_ != 0) return;
  const auto aspect = test::ReadDoubleGrid("dem.intern.ex");
  ASSERT_FALSE(aspect.empty());
  EXPECT_NEAR(aspect[2][2], 350, 1e-4);
  EXPECT_NEAR(aspect[2][3], 0, 1e-9);
  EXPECT_NEAR(aspect[2][4], 10, 1e-4);
  // Cell (1,2) of the margin has two known neighbours, (2,3) and (2,2): the direction
  // between north and 350 degrees is 355, not the plain mean 175.
  EXPECT_NEAR(aspect[1][2], 355, 1e-4);
}

TEST_F(TerrainMpiTest, CellSizesFollowTheGridsGiven) {
  // RelCellArea 4 at cell (3,3): both sizes 200 m there; the coordinates of the cells
  // east and north of it move by the extra 100 m.
  Write("rca.asc", AsciiGrid(shape_, [](int r, int c) { return r == 3 && c == 3 ? 4.0 : 1.0; }));
  ControlFile withArea = control_;
  withArea.standardGrids = {"rca.asc RelCellArea 0"};
  ASSERT_EQ(Run(withArea), 0) << Console();
  const auto size = [](int r, int c) { return r == 3 && c == 3 ? 200.0 : 100.0; };
  ExpectGridFile("zones.intern.csx", size);
  ExpectGridFile("zones.intern.csy", size);
  ExpectGridFile("zones.intern.cx", [](int r, int c) {
    if (r != 3 || c < 3) return (c - 0.5) * 100 + 1000;
    return c == 3 ? 1300.0 : (c - 0.5) * 100 + 1100;  // corner 1200 + 100; then one cell later
  });
  ExpectGridFile("zones.intern.cy", [](int r, int c) {
    if (c != 3 || r > 3) return (6 - r + 0.5) * 100 + 2000;
    return r == 3 ? 2400.0 : (6 - r + 0.5) * 100 + 2100;
  });
  if (rank_ == 0) {
    EXPECT_FALSE(std::filesystem::exists("zones.intern.rca"));
  }

  // Both sizes given: the relative area is their product over the nominal cell area.
  Write("csx.asc",
        AsciiGrid(shape_, [](int r, int c) { return r == 2 && c == 3 ? 200.0 : 100.0; }));
  Write("csy.asc", AsciiGrid(shape_, [](int r, int c) { return r == 2 && c == 3 ? 25.0 : 100.0; }));
  ControlFile withSizes = control_;
  withSizes.standardGrids = {"csx.asc CellSizeX 0", "csy.asc CellSizeY 0"};
  ASSERT_EQ(Run(withSizes), 0) << Console();
  ExpectGridFile("zones.intern.rca", [](int r, int c) { return r == 2 && c == 3 ? 0.5 : 1.0; });
  const GridMatrix area = config_->geometry.RelCellArea;
  ForOwnCells([&](int r, int c) { EXPECT_EQ(area[r][c], r == 2 && c == 3 ? 0.5 : 1.0); });
}

TEST_F(TerrainMpiTest, CellSizesThatDisagreeStopTheRun) {
  const auto one = [](int, int) { return 1.0; };
  const auto hundred = [](int, int) { return 100.0; };
  const auto at23 = [](double there, double elsewhere) {
    return [=](int r, int c) { return r == 2 && c == 3 ? there : elsewhere; };
  };
  struct Case {
    const char* name;
    test::CellValue x, y, area;  // null: not given
    int code;
    std::string message;
  } cases[] = {
      {"x alone", hundred, nullptr, nullptr, 66,
       "the grid CellSizeY is missing: with the grid CellSizeX (from csx.asc) either it or the "
       "grid RelCellArea must be given as well"},
      {"y alone", nullptr, hundred, nullptr, 66,
       "the grid CellSizeX is missing: with the grid CellSizeY (from csy.asc) either it or the "
       "grid RelCellArea must be given as well"},
      {"area too large", hundred, hundred, at23(1.00002, 1), 66,
       "Cell size Y (100, from csy.asc) times\ncell size X (100, from csx.asc) \ndivided by the "
       "mean cell area is 1 and differs from \nthe relative grid cell size 1.00002 (from rca.asc) "
       "by more than 0.001%%\n"},
      {"area too small", hundred, hundred, at23(0.99998, 1), 66,
       "Cell size Y (100, from csy.asc) times\ncell size X (100, from csx.asc) \ndivided by the "
       "mean cell area is 1 and differs from \nthe relative grid cell size 0.99998 (from rca.asc) "
       "by more than 0.001%%\n"},
      {"area close enough", hundred, hundred, at23(1.000005, 1), 0, ""},
      {"x of zero", at23(0, 100), nullptr, one, 66,
       "cell size in x direction is zero at row 2, column 3,\nread from file csx.asc\n"},
      {"y of zero", nullptr, at23(0, 100), one, 66,
       "cell size in y direction is zero at row 2, column 3,\nread from file csy.asc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlFile control = control_;
    auto give = [&](const test::CellValue& value, const char* file, const char* name) {
      if (!value) return;
      Write(file, AsciiGrid(shape_, value));
      control.standardGrids.push_back(std::string(file) + " " + name + " 0");
    };
    give(c.x, "csx.asc", "CellSizeX");
    give(c.y, "csy.asc", "CellSizeY");
    give(c.area, "rca.asc", "RelCellArea");
    EXPECT_EQ(Run(control, 10), c.code);
    if (c.code != 0) ExpectFatal(c.message);
  }
}

// Regions: three rows of 24 cells, region 1 in columns 1 to 12 and region 2 in columns
// 13 to 24; transition distance 1000 m, 10 cells of 100 m.
class RegionsMpiTest : public test::SetUpMpiTest {
 protected:
  void SetUp() override {
    SetUpMpiTest::SetUp();
    shape_ = GridShape{3, 24, 0, 0, 100};
    Write("zones.asc", AsciiGrid(shape_, [](int, int) { return 1.0; }));
    Write("dem.asc", AsciiGrid(shape_, [](int, int) { return 800.0; }));
    Write("regions.asc", AsciiGrid(shape_, [](int, int c) { return c <= 12 ? 1.0 : 2.0; }));
    control_.standardGrids = {"regions.asc regression_regions 0"};
  }
  ControlFile control_;
};

// Whole cells from the cell to the nearest cell of the other region.
int CellsToTheBorder(int c) {
  return c <= 12 ? 13 - c : c - 12;
}

TEST_F(RegionsMpiTest, TwoRegionsBlendOverTenCells) {
  ASSERT_EQ(Run(control_), 0) << Console();
  ASSERT_EQ(config_->regionCount, 2);
  EXPECT_EQ(config_->maxRegionCode, 2);
  // Centres: mean row 2, mean columns 6.5 and 18.5.
  const RegionRecord* records = config_->regionRecordTable.data();
  EXPECT_EQ(records[1].centreRow, 2);
  EXPECT_EQ(records[1].centreColumn, 6);
  EXPECT_EQ(records[1].meanColumn, 6.5);
  EXPECT_EQ(records[2].centreColumn, 18);
  EXPECT_EQ(records[2].cellCount, 36);

  // 0.5 + 0.05 t up to 1: 4 cells from the border 0.7 and 0.3, from 10 cells on 1 and 0,
  // next to it 0.55 and 0.45. The other region is known within 10 cells only.
  const auto own = [](int, int c) { return std::min(1.0, 0.5 + 0.05 * CellsToTheBorder(c)); };
  const auto other = [&](int r, int c) { return 1 - own(r, c); };
  const auto otherRegion = [](int, int c) {
    if (CellsToTheBorder(c) > 10) return 0.0;
    return c <= 12 ? 2.0 : 1.0;
  };
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank_ == 0) {
    const auto w1 = test::ReadDoubleGrid("regions.intern.w1");
    const auto w2 = test::ReadDoubleGrid("regions.intern.w2");
    const auto r2 = test::ReadDoubleGrid("regions.intern.r2");
    ASSERT_EQ(w1.size(), 4u);
    ASSERT_EQ(w2.size(), 4u);
    ASSERT_EQ(r2.size(), 4u);
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 24; ++c) {
        SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
        EXPECT_NEAR(w1[r][c], own(r, c), 1e-12);
        EXPECT_NEAR(w2[r][c], other(r, c), 1e-12);
        EXPECT_EQ(r2[r][c], otherRegion(r, c));
      }
    EXPECT_NEAR(w1[2][9], 0.7, 1e-12);
    EXPECT_NEAR(w1[2][12], 0.55, 1e-12);
    EXPECT_FALSE(std::filesystem::exists("regions.intern.w3"));
  }
  const GridMatrix weights = Grid("regression_weights1");
  ForOwnCells([&](int r, int c) { EXPECT_NEAR(weights[r][c], own(r, c), 1e-12); });
  EXPECT_EQ(Index("regression_regions3"), 0);
}

TEST_F(RegionsMpiTest, TransitionDistanceZeroKeepsEveryCellInItsRegion) {
  control_.regions = "[region_transition_distance]\n0\n\n";
  ASSERT_EQ(Run(control_), 0) << Console();
  EXPECT_EQ(config_->transitionDistance, 0.01);
  const GridMatrix w1 = Grid("regression_weights1");
  const GridMatrix w2 = Grid("regression_weights2");
  ForOwnCells([&](int r, int c) {
    EXPECT_EQ(w1[r][c], 1.0);
    EXPECT_EQ(w2[r][c], 0.0);
  });
}

// With several processes every process computes a block of rows for process 0: the grids
// are those of process 0 computing every row itself, bit for bit. Three regions with
// ragged borders over 15 rows, so that each block searches rows of its neighbours.
TEST_F(RegionsMpiTest, RowsComputedTogetherEqualThoseOfProcessZeroAlone) {
  shape_ = GridShape{15, 24, 0, 0, 100};
  Write("zones.asc", AsciiGrid(shape_, [](int r, int c) { return r + c < 5 ? kNodata : 1.0; }));
  Write("dem.asc", AsciiGrid(shape_, [](int, int) { return 800.0; }));
  Write("regions.asc", AsciiGrid(shape_, [](int r, int c) {
          return c + (r % 4) <= 9 ? 12.0 : (c + r / 3 <= 18 ? 3.0 : 7.0);
        }));
  ASSERT_EQ(Run(control_), 0) << Console();
  ASSERT_EQ(config_->regionCount, 3);
  if (rank_ != 0) return;
  const char* names[] = {"regression_weights1", "regression_regions2", "regression_weights2",
                         "regression_regions3", "regression_weights3"};
  std::vector<std::vector<double>> together;
  for (const char* name : names) {
    const GridMatrix grid = Grid(name);
    std::vector<double>& values = together.emplace_back();
    for (int r = 1; r <= shape_.rows; ++r) values.insert(values.end(), grid[r] + 1, grid[r] + 25);
  }
  config_->ComputeRegionWeights();
  for (std::size_t k = 0; k < together.size(); ++k) {
    SCOPED_TRACE(names[k]);
    const GridMatrix grid = Grid(names[k]);
    for (int r = 1; r <= shape_.rows; ++r)
      for (int c = 1; c <= 24; ++c)
        EXPECT_EQ(grid[r][c], together[k][static_cast<std::size_t>((r - 1) * 24 + c - 1)])
            << r << "," << c;
  }
}

TEST_F(RegionsMpiTest, RegionCodesAreRankedAndCheckedEverywhere) {
  // Codes 12, 3 and 7: ranks 3 -> 1, 7 -> 2, 12 -> 3, and a third weight grid.
  Write("regions.asc",
        AsciiGrid(shape_, [](int, int c) { return c <= 8 ? 12 : (c <= 16 ? 3 : 7); }));
  ASSERT_EQ(Run(control_), 0) << Console();
  ASSERT_EQ(config_->regionCount, 3);
  EXPECT_EQ(config_->regionIndexTable[3], 1);
  EXPECT_EQ(config_->regionIndexTable[7], 2);
  EXPECT_EQ(config_->regionIndexTable[12], 3);
  EXPECT_NE(Index("regression_weights3"), 0);
  const GridMatrix w1 = Grid("regression_weights1");
  const GridMatrix w2 = Grid("regression_weights2");
  const GridMatrix w3 = Grid("regression_weights3");
  ForOwnCells([&](int r, int c) { EXPECT_NEAR(w1[r][c] + w2[r][c] + w3[r][c], 1, 1e-12); });

  struct Case {
    const char* name;
    test::CellValue regions;
    int code;
    std::string message;
  } cases[] = {
      {"code 0", [](int r, int c) { return r == 2 && c == 5 ? 0.0 : 1.0; }, 3,
       "invalid region code in regions.asc!\n (codes has to be between 1 and 32767)!\n"},
      {"nodata inside the domain", [](int r, int c) { return r == 3 && c == 1 ? kNodata : 1.0; }, 3,
       "invalid region code in regions.asc!\n (codes has to be between 1 and 32767)!\n"},
      {"31 regions", [](int, int c) { return c + 0.0; }, 4,
       "too much zones in regions.asc, (max. 30)!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GridShape wide = shape_;
    if (c.code == 4) wide.cols = 31;
    Write("zones.asc", AsciiGrid(wide, [](int, int) { return 1.0; }));
    Write("dem.asc", AsciiGrid(wide, [](int, int) { return 800.0; }));
    Write("regions.asc", AsciiGrid(wide, c.regions));
    EXPECT_EQ(Run(control_), c.code);
    ExpectFatal(c.message);
  }
}

}  // namespace
}  // namespace hydmo
