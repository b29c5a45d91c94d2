// The model domain on any number of processes: the geometry from the zone grid's header,
// the zone table with the column range of every row, the file of the process regions,
// and the table codes of the land-use, soil and irrigation grids becoming positions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/land_use_table.h"
#include "config/multilayer_table.h"
#include "configuration_setup_fixture.h"

namespace hydmo {
namespace {

using test::AsciiGrid;
using test::ControlFile;
using test::GridShape;
using test::IsCorner;
using test::kNodata;
using ::testing::HasSubstr;
using ::testing::Not;

// Six by six cells, corners outside the domain:
//
//   -   7   7   7   7   -
//   7   7   7   7   7   7
//   2   2   2   2   2   2
//   2  3.0 3.7 3.9  2   2       3.0, 3.7 and 3.9 are all zone 3
//   5   5   5   5   5   5
//   -   5   5   5   5   -
double ZoneValue(int r, int c) {
  // The corners are tested first, because the row tests below would otherwise give them 7 or 5 and
  // the domain would grow from 32 to 36 cells.
  if (IsCorner(r, c)) return kNodata;
  if (r <= 2) return 7;
  // This test has to come before the one for rows up to 4, which would turn the three cells into
  // zone 2. The fractions check that a zone is found by the whole part of its value: 3.0, 3.7 and
  // 3.9 must end up as one zone of three cells.
  if (r == 4 && c >= 2 && c <= 4) return c == 2 ? 3.0 : (c == 3 ? 3.7 : 3.9);
  if (r <= 4) return 2;
  return 5;
}
// Land-use codes 5, 1, 3 in pairs of columns; the table lists them as 5, 1, 3.
double LandUseCode(int, int c) {
  // The row plays no part, so the corners carry a land-use code as well although the zone grid
  // leaves them out of the domain.
  return c <= 2 ? 5 : (c <= 4 ? 1 : 3);
}
// Gives the 1-based place of a code in the table order 5, 1, 3. Whatever is neither 5 nor 1 gets
// 3, so callers must pass one of the three codes.
double Position(double code) {
  return code == 5 ? 1 : (code == 1 ? 2 : 3);
}

// Writes a consistent set of input grids before each test. A test then overwrites single files or
// alters the control file, so that only the point under test differs from a run that succeeds.
class ZonesMpiTest : public test::SetUpMpiTest {
 protected:
  void SetUp() override {
    SetUpMpiTest::SetUp();
    Write("zones.asc", AsciiGrid(shape_, ZoneValue));
    // The elevations leave out the same corners as the zone grid, and rise by one per column from
    // 501 to 506.
    Write("dem.asc",
          AsciiGrid(shape_, [](int r, int c) { return IsCorner(r, c) ? kNodata : 500.0 + c; }));
    Write("landuse.asc", AsciiGrid(shape_, LandUseCode));
    // Rows 1 to 3 hold code 4 and rows 4 to 6 code 9. The soil table lists 9 before 4, so
    // replacing the codes reverses their order: 4 becomes 2 and 9 becomes 1.
    Write("soil.asc", AsciiGrid(shape_, [](int r, int) { return r <= 3 ? 4.0 : 9.0; }));
    // The albedo entry has a default value and no file is written for it here. It still counts as
    // one of the three standard grids.
    control_.standardGrids = {"landuse.asc landuse 0", "soil.asc soil_types 0",
                              "albedo albedo 0 readcode=0 defaultValue=0.2"};
  }

  // GoogleTest builds a new fixture object for each test, so entries a test adds here do not reach
  // the next one.
  ControlFile control_;
};

TEST_F(ZonesMpiTest, ZonesAreRankedByCodeWithTheirCellsAndRowRanges) {
  // This has to be an ASSERT: the lines after it dereference the configuration, which is of use
  // only after a run that succeeded.
  ASSERT_EQ(Run(control_, 7), 0) << Console();
  const Configuration& c = *config_;
  EXPECT_EQ(c.geometry.ncols, 6);
  EXPECT_EQ(c.geometry.nrows, 6);
  EXPECT_EQ(c.geometry.xllcorner, 1000);
  EXPECT_EQ(c.geometry.yllcorner, 2000);
  EXPECT_EQ(c.geometry.cellsize, 100);
  EXPECT_EQ(c.geometry.nodata_value, kNodata);

  // Codes 7, 2, 3, 5 in order of appearance; ranked 2, 3, 5, 7.
  ASSERT_EQ(c.zoneCount, 4);
  // This is the largest code, not the number of zones. The index by code has to reach up to it, as
  // the lookup of code 7 below shows.
  EXPECT_EQ(c.maxZoneCode, 7);
  // Element 0 is a filler in both arrays, so that z can be used directly as the 1-based rank of a
  // zone.
  const double codes[5] = {0, 2, 3, 5, 7};
  // Zone 2 has the six cells of row 3 and columns 1, 5 and 6 of row 4, which makes 9. Zone 3 has
  // the other three cells of row 4. Zones 5 and 7 each have one full row and one row without its
  // corners, 6 + 4 = 10.
  const double cells[5] = {0, 9, 3, 10, 10};  // 32 cells in all
  for (int z = 1; z <= 4; ++z) {
    SCOPED_TRACE(z);
    EXPECT_EQ(c.zoneRecords[z].zoneCode, codes[z]);
    // The index leads from a code back to its rank: code 2 gives 1 and code 7 gives 4.
    EXPECT_EQ(c.zoneIndex[static_cast<int>(codes[z])], z);
    EXPECT_EQ(c.zoneRecords[z].weightSum, cells[z]);
    EXPECT_EQ(c.zoneRecords[z].areaSum, cells[z]);
    // The share is taken of the 32 domain cells, not of the 36 in the grid: zone 2 has 9 / 32 =
    // 0.28125.
    EXPECT_DOUBLE_EQ(c.zoneRecords[z].relativeArea, cells[z] / 32);
  }
  // Record 0: the area of the domain in km², 32 cells of 100 m x 100 m.
  EXPECT_DOUBLE_EQ(c.zoneRecords[0].relativeArea, 0.32);
  // Code 4 lies below the largest code but occurs nowhere in the grid. Rank 0 stands for such a
  // gap, which works because real ranks begin at 1.
  EXPECT_EQ(c.zoneIndex[4], 0);

  // Column ranges: rows 1 and 6 lack their corners. Other processes keep only their own.
  for (int r = 1; r <= 6; ++r) {
    SCOPED_TRACE(r);
    // Process 0 knows the range of each row, while another process knows only the rows from its
    // first to its last own row. With one process the first condition covers everything.
    const bool held = rank_ == 0 || (r >= c.geometry.FirstOwnRow && r <= c.geometry.LastOwnRow);
    // A row that is not held has the range 0 to -1. Its last column lies before its first, so a
    // loop over the range does nothing.
    const int first = held ? (r == 1 || r == 6 ? 2 : 1) : 0;
    const int last = held ? (r == 1 || r == 6 ? 5 : 6) : -1;
    EXPECT_EQ(c.rowColumnRange[r].first, first);
    EXPECT_EQ(c.rowColumnRange[r].last, last);
  }

  // The zone grid reached every owner: each process holds its own cells as in the file.
  ForOwnCells([&](int r, int col) { EXPECT_EQ(c.zoneGrid[r][col], ZoneValue(r, col)); });
  // The four corners belong to no process, so the own cells add up to the 32 domain cells however
  // many processes there are.
  EXPECT_EQ(OwnedTotal(), 32);
  EXPECT_EQ(c.gridCount, 3 + 3);  // three standard grids and the three region grids

  // Process 0 wrote the owner of every domain cell.
  MPI_Barrier(MPI_COMM_WORLD);
  // Each process reads this file, not just process 0. The barrier keeps the others from opening it
  // before process 0 has returned from its run.
  const auto regions = test::ReadDoubleGrid("MPIRegions_0");
  // Rows and columns are counted from 1, so six rows need seven elements and row 0 is not looked
  // at.
  ASSERT_EQ(regions.size(), 7u);
  std::vector<int> perProcess(static_cast<std::size_t>(size_), 0);
  for (int r = 1; r <= 6; ++r)
    for (int col = 1; col <= 6; ++col) {
      const double owner = regions[static_cast<std::size_t>(r)][static_cast<std::size_t>(col)];
      if (IsCorner(r, col)) {
        EXPECT_EQ(owner, kNodata);
      } else {
        // The value becomes an index on the next line, so this must stop the test. A NODATA value
        // of -9999 inside the domain would otherwise write outside the vector.
        ASSERT_TRUE(owner >= 0 && owner < size_) << owner;
        ++perProcess[static_cast<std::size_t>(owner)];
      }
    }
  // The owners counted in the file must agree with the cell counts that each process holds in its
  // own configuration.
  for (int p = 0; p < size_; ++p)
    EXPECT_EQ(perProcess[static_cast<std::size_t>(p)], c.MPICellCounts[p]);
}

TEST_F(ZonesMpiTest, TheZoneGridHeaderMayComeInCapitalsOrAsBinaryGrid) {
  // Only the spelling of the header key changes; the cells are the same, so the same four zones
  // are expected.
  Write("zones.asc", AsciiGrid(shape_, ZoneValue, "NCOLS"));
  ASSERT_EQ(Run(control_, 7), 0) << Console();
  EXPECT_EQ(config_->zoneCount, 4);

  // A binary float grid with its twelve header values, in an input directory.
  if (rank_ == 0) {
    std::string bytes;
    // The order is columns, rows, lower left corner in x and y, cell size and NODATA value, then
    // six zeros. As floats they take 12 * 4 = 48 bytes.
    const float header[12] = {6, 6, 1000, 2000, 100, -9999, 0, 0, 0, 0, 0, 0};
    bytes.append(reinterpret_cast<const char*>(header), sizeof header);
    // The cells follow row by row from the top, four bytes each, which adds 144 bytes. As floats
    // 3.7 and 3.9 are no longer exact, but their whole part is still 3, so the number of zones
    // stays 4.
    for (int r = 1; r <= 6; ++r)
      for (int col = 1; col <= 6; ++col) {
        const float v = static_cast<float>(ZoneValue(r, col));
        bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
      }
    std::filesystem::create_directory("in");
    test::WriteFile("in/zones.bin", bytes);
    // The other grids are copied beside the zone grid because the control file below names a
    // different input directory for this run.
    test::WriteFile("in/dem.asc", test::ReadFile("dem.asc"));
    test::WriteFile("in/landuse.asc", test::ReadFile("landuse.asc"));
    test::WriteFile("in/soil.asc", test::ReadFile("soil.asc"));
  }
  ControlFile binary = control_;
  binary.outputInterval =
      "[output_interval]\n24\n1\n0\n60\ntimestep = 60\nWriteDoubleGrids = 1\n"
      "InitialStateDirectory = in/\n\n";
  // The name carries no directory, and zones.bin was written only below "in", so the run finds it
  // only through the directory setting.
  binary.zoneGrid = "zones.bin";
  ASSERT_EQ(Run(binary, 7), 0) << Console();
  EXPECT_EQ(config_->zoneCount, 4);
  EXPECT_EQ(config_->geometry.xllcorner, 1000);
}

// Cuts the header after the given number of values, which must not exceed 12 or the string would
// be read past the array. Nine values leave 36 bytes, so the tenth is the first one missing, as
// the expected message says.
std::string FloatHeaderFile(float nodata, int values) {
  const float header[12] = {6, 6, 1000, 2000, 100, nodata, 0, 0, 0, 0, 0, 0};
  return std::string(reinterpret_cast<const char*>(header),
                     static_cast<std::size_t>(values) * sizeof(float));
}

std::string ShortDoubleHeader() {
  const double header[7] = {6, 6, 1000, 2000, 100, -9999, 0};
  return std::string(reinterpret_cast<const char*>(header), sizeof header);
}

TEST_F(ZonesMpiTest, FaultsOfTheZoneGridStopWithTheirCodes) {
  // The shape gives 127 * 127 = 16129 cells, and the case for too many zones numbers them from 0
  // to 16128. That exceeds 16000 zones while each code stays below 32767, so the range check does
  // not answer first.
  const GridShape wide{127, 127, 0, 0, 100};
  struct Case {
    const char* name;
    std::string zones;  // empty: no file
    int code;
    std::string message;
  } cases[] = {
      {"missing", "", 21, "error opening zones.asc"},
      {"neither text nor binary", "hello world, no grid\n", 22,
       "could not recognise file format (ascii, float or double) for zones.asc"},
      {"binary grid with nodata -9998", FloatHeaderFile(-9998, 12) + std::string(144, '\0'), 22,
       "could not recognise file format (ascii, float or double) for zones.asc"},
      {"double header cut short", ShortDoubleHeader(), 22,
       "error reading double value from the header of zones.asc"},
      {"float header cut short", FloatHeaderFile(-9999, 9), 22,
       "error reading double value #10 from the header of zones.asc"},
      {"unreadable text header", "ncols 6\nnrows six\n", 22, "error reading zones.asc"},
      {"code above 32767",
       AsciiGrid(shape_, [](int r, int c) { return r == 3 && c == 3 ? 32768 : 1; }), 3,
       "invalid zone code in zones.asc!\n (codes has to be between 0 and 32767)!"},
      {"negative code", AsciiGrid(shape_, [](int r, int) { return r == 2 ? -5 : 1; }), 3,
       "invalid zone code in zones.asc!\n (codes has to be between 0 and 32767)!"},
      {"16001 zones", AsciiGrid(wide, [](int r, int c) { return (r - 1) * 127 + c - 1.0; }), 4,
       "too much zones in zones.asc, (max. 16000)!"},
      {"no cell with data", AsciiGrid(shape_, [](int, int) { return kNodata; }), 7,
       "all cells in the zone grid zones.asc are NODATA!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the case with no file would still find the grid from the set-up or from an
    // earlier case.
    if (rank_ == 0) std::remove("zones.asc");
    if (!c.zones.empty()) Write("zones.asc", c.zones);
    // The elevation model must match a large zone grid for its faults to be reached.
    Write("dem.asc", c.code == 4 ? AsciiGrid(wide, [](int, int) { return 1.0; })
                                 : AsciiGrid(shape_, [](int, int) { return 1.0; }));
    // EXPECT rather than ASSERT lets the remaining cases run after one has failed.
    EXPECT_EQ(Run(control_, 7), c.code);
    ExpectFatal(c.message);
  }
}

TEST_F(ZonesMpiTest, TableCodesBecomeTablePositions) {
  // A float code counts by its whole part: 1.6 is land use 1.
  Write("landuse.asc",
        AsciiGrid(shape_, [](int r, int c) { return r == 5 && c == 3 ? 1.6 : LandUseCode(r, c); }));
  ASSERT_EQ(Run(control_, 16), 0) << Console();
  // Without a multi-layer table the land-use grid is layer 1 under the name "landuse1".
  const GridMatrix landUse = Grid("landuse1");
  const GridMatrix soil = Grid("soil_types");
  ASSERT_NE(landUse, nullptr);
  ASSERT_NE(soil, nullptr);
  // Without a multi-layer table no grid goes by the plain name, and its index is 0.
  EXPECT_EQ(Index("landuse"), 0);
  ForOwnCells([&](int r, int c) {
    // The cell written as 1.6 is compared with the position of code 1, which LandUseCode gives for
    // column 3, so both sides are 2.
    EXPECT_EQ(landUse[r][c], Position(LandUseCode(r, c))) << r << "," << c;
    // Soil codes 9 and 4 are at positions 1 and 2.
    EXPECT_EQ(soil[r][c], r <= 3 ? 2 : 1) << r << "," << c;
  });
  ExpectLogged("1.: checking codes in land use grid");
  ExpectLogged("2.:replacing codes in land use grid landuse.asc");
  ExpectLogged("5 replaced by 1 ...");
  ExpectLogged("1 replaced by 2 ...");
  if (rank_ == 0) {
    // Code 3 already stands at position 3. Nothing is replaced, so no such line may be logged.
    EXPECT_THAT(Console(), Not(HasSubstr("3 replaced by")));
  }
  ExpectLogged("1.: checking soil type codes");
  ExpectLogged("9 replaced by 1 ...");
  ExpectLogged("4 replaced by 2 ...");
}

TEST_F(ZonesMpiTest, IrrigationCodesOfZeroOrBelowNeedNoTableEntry) {
  Write("irrigation.asc",
        AsciiGrid(shape_, [](int r, int) { return r == 1 ? 0.0 : (r == 2 ? -1.0 : 12.0); }));
  control_.standardGrids.push_back("irrigation.asc irrigation_codes 0");
  control_.irrigation =
      "[irrigation]\n1\n\n[irrigation_table]\n1\n12 field 2 0 3.45 0.5 starting from 05 01 with "
      "10 mm to 05 31 with 20 mm every 10 days\n\n";
  ASSERT_EQ(Run(control_, 16), 0) << Console();
  const GridMatrix irrigation = Grid("irrigation_codes");
  ForOwnCells([&](int r, int c) {
    // The table has the single entry 12, so 12 becomes position 1. The 0 of row 1 and the -1 of
    // row 2 keep their values and do not stop the run.
    EXPECT_EQ(irrigation[r][c], r == 1 ? 0.0 : (r == 2 ? -1.0 : 1.0)) << r << "," << c;
  });
  ExpectLogged("12 replaced by 1 ...");
}

const std::string kDashes =
    "-----------------------------------------------------------------------";

TEST_F(ZonesMpiTest, CodesMissingFromTheirTablesStopTheRun) {
  struct Case {
    const char* name;
    std::string landUse;  // grid text
    std::string soil;
    std::string irrigation;  // section, or empty for irrigation off
    std::string multiLayer;
    int code;
    std::string message;
    // The default lets most cases end after the message. With code 2 everywhere the fault is
    // reported at row 1, column 2, because column 1 of that row is a corner outside the domain.
    std::string irrigationGrid = "";  // empty: code 2 on every cell
  };
  const std::string kIrrigationTable =
      "[irrigation]\n1\n\n[irrigation_table]\n1\n12 field 2 0 3.45 0.5 starting from 05 01 "
      "with 10 mm to 05 31 with 20 mm every 10 days\n\n";
  // A grid of value(r, c) with "nan" at one cell.
  const auto nanAt = [&](int row, int col, auto value) {
    // The function is copied into the inner lambda. As its type is left open, both LandUseCode and
    // a lambda can be passed.
    return AsciiGrid(shape_,
                     [=](int r, int c) { return r == row && c == col ? NAN : value(r, c); });
  };
  const std::string goodLandUse = AsciiGrid(shape_, LandUseCode);
  const std::string goodSoil = AsciiGrid(shape_, [](int, int) { return 4.0; });
  const std::string landUse8 =
      AsciiGrid(shape_, [](int r, int c) { return r == 3 && c == 2 ? 8 : LandUseCode(r, c); });
  // The entries have the same codes and order as the land-use table. The -9999 marks a layer that
  // is not there, which is allowed in the second place but not in the first.
  const std::string twoLayers =
      "[multilayer_landuse]\n3\n5 meadow { Landuse_Layers = 5, -9999; }\n"
      "1 field { Landuse_Layers = 1, 5; }\n3 forest { Landuse_Layers = 3, 1; }\n\n";
  const Case cases[] = {
      {"land use", landUse8, goodSoil, "", "", 31,
       "\n" + kDashes +
           "\nland use 8 in grid landuse.asc (landuse)\nis not present in the "
           "land use table in the control file \n" +
           kDashes + "\n\n"},
      {"multi-layer land use", landUse8, goodSoil, "", twoLayers, 311,
       "\n" + kDashes +
           "\nland use 8 in grid landuse.asc (landuse)\nis not present in the "
           "multilayer-landuse-table in the control file \n" +
           kDashes + "\n\n"},
      {"layer code", goodLandUse, goodSoil, "",
       "[multilayer_landuse]\n3\n5 meadow { Landuse_Layers = 5, 6; }\n"
       "1 field { Landuse_Layers = 1, 5; }\n3 forest { Landuse_Layers = 3, 1; }\n\n",
       312,
       "\n" + kDashes +
           "\nError: not all layer codes from landuse 5 from "
           "MultiLayer_Landuse-Table\nare present in the landuse-table in the control file: Here, "
           "code 6 is missing.\n" +
           kDashes + "\n\n"},
      {"first layer without land use", goodLandUse, goodSoil, "",
       "[multilayer_landuse]\n3\n5 meadow { Landuse_Layers = 5, 1; }\n"
       "1 field { Landuse_Layers = -9999, 5; }\n3 forest { Landuse_Layers = 3, 1; }\n\n",
       312,
       "\n\n" + kDashes +
           "\nError: the first Layer code of each MultiLayer-Landuse Entry "
           "\nmust be a valid entry (not 9999 or larger):\nHere, line 2 contains -9999 as first "
           "layer "
           "code.\n" +
           kDashes + "\n\n"},
      {"soil", goodLandUse, AsciiGrid(shape_, [](int r, int) { return r == 6 ? 7.0 : 4.0; }), "",
       "", 32,
       "\n" + kDashes +
           "\nsoil type 7 in grid soil.asc (soil_types)\nis not present in the "
           "control file \n" +
           kDashes + "\n\n"},
      {"irrigation", goodLandUse, goodSoil, kIrrigationTable, "", 31,
       "\n" + kDashes +
           "\nirrigation type 2 in grid irrigation.asc (irrigation_codes)\nis "
           "not present in the irrigation table in the control file \n" +
           kDashes + "\n\n(cell at row 1, column 2)"},
      // Values that are no number name their cell; no code of 0 or below lets them pass.
      {"land use nan", nanAt(3, 2, LandUseCode), goodSoil, "", "", 31,
       "\nland use nan in grid landuse.asc (landuse)\nis not present in the land use table in "
       "the control file \n" +
           kDashes + "\n\n(cell at row 3, column 2)"},
      {"soil nan", goodLandUse, nanAt(5, 4, [](int, int) { return 4.0; }), "", "", 32,
       "\nsoil type nan in grid soil.asc (soil_types)\nis not present in the control file \n" +
           kDashes + "\n\n(cell at row 5, column 4)"},
      {"irrigation nan", goodLandUse, goodSoil, kIrrigationTable, "", 31,
       "\nirrigation type nan in grid irrigation.asc (irrigation_codes)\nis "
       "not present in the irrigation table in the control file \n" +
           kDashes + "\n\n(cell at row 4, column 2)",
       nanAt(4, 2, [](int, int) { return 12.0; })},
      {"irrigation -inf", goodLandUse, goodSoil, kIrrigationTable, "", 31,
       "\nirrigation type -inf in grid irrigation.asc (irrigation_codes)\n",
       AsciiGrid(shape_, [](int r, int c) { return r == 6 && c == 3 ? -HUGE_VAL : 12.0; })},
  };
  // All three grids are written anew for each case, so the fault of one case cannot stop the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("landuse.asc", c.landUse);
    Write("soil.asc", c.soil);
    Write("irrigation.asc", c.irrigationGrid.empty()
                                ? AsciiGrid(shape_, [](int, int) { return 2.0; })
                                : c.irrigationGrid);
    // The irrigation grid is added to a copy. Added to the member, it would be listed again with
    // each irrigation case and would remain for cases with irrigation off.
    ControlFile control = control_;
    if (!c.irrigation.empty()) {
      control.irrigation = c.irrigation;
      control.standardGrids.push_back("irrigation.asc irrigation_codes 0");
    }
    control.multiLayer = c.multiLayer;
    EXPECT_EQ(Run(control, 16), c.code);
    if (rank_ == 0) {
      EXPECT_THAT(Console(), HasSubstr(c.message));
    }
  }
}

TEST_F(ZonesMpiTest, LayerCodesBecomeLandUsePositions) {
  // Land-use table order 5, 1, 3; layer codes 3 and 1 of entry 3 become positions 3 and 2,
  // and code 5 of entry 1 becomes position 1.
  control_.multiLayer =
      "[multilayer_landuse]\n3\n5 meadow { Landuse_Layers = 5, -9999; }\n"
      "1 field { Landuse_Layers = 1, 5; }\n3 forest { Landuse_Layers = 3, 1; }\n\n";
  ASSERT_EQ(Run(control_, 13), 0) << Console();
  const MultiLayerLandUseRecord* table = config_->multiLayerLandUseTable;
  ASSERT_NE(table, nullptr);
  // Row 0 and column 0 are fillers for the 1-based counting. Entry 2 lists the codes 1 and 5,
  // which stand at positions 2 and 1; the -9999 of entry 1 must come through unchanged.
  const int expected[4][3] = {{0, 0, 0}, {0, 1, -9999}, {0, 2, 1}, {0, 3, 2}};
  for (int e = 1; e <= 3; ++e)
    for (int k = 1; k <= 2; ++k)
      EXPECT_EQ(table[e].GetLayerCode(k), expected[e][k]) << e << "," << k;
  // The land-use grid holds multi-layer positions; the layer grids the land-use positions.
  const GridMatrix positions = Grid("landuse");
  const GridMatrix layer1 = Grid("landuse1");
  const GridMatrix layer2 = Grid("landuse2");
  ASSERT_NE(layer1, nullptr);
  ASSERT_NE(layer2, nullptr);
  EXPECT_EQ(config_->landUseLayerCount, 2);
  ForOwnCells([&](int r, int c) {
    // Both tables list 5, 1, 3, so one function gives the position in either. Column 3 has code 1,
    // so p is 2, its first layer is 2 and its second is 1.
    const int p = static_cast<int>(Position(LandUseCode(r, c)));
    EXPECT_EQ(positions[r][c], p);
    EXPECT_EQ(layer1[r][c], expected[p][1]);
    EXPECT_EQ(layer2[r][c], expected[p][2]);
  });
  ExpectLogged("Code replacement in MultiLayer-Landuse 2: changed Layer-Code #1 from 1 to 2");
  if (rank_ == 0) {
    // The first layer of entry 3 is code 3 at position 3, which stays as it is and so must leave
    // no line in the log.
    EXPECT_THAT(Console(), Not(HasSubstr("Code replacement in MultiLayer-Landuse 3: changed "
                                         "Layer-Code #1")));
  }
}

}  // namespace
}  // namespace hydmo
