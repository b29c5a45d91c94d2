// Data assimilation under 1, 2 and 3 processes: grid rules replace their grid on every
// process at the dates of their list file (split into snow storages on the own cells), and a
// lake level set on process 0 reaches the ponding storage of every owner of a lake cell.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lake_band_fixture.h"
#include "routing/data_assimilation.h"

namespace hydmo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class DataAssimilationMpiTest : public LakeBandTest {
 protected:
  void SetUp() override {
    LakeBandTest::SetUp();
    // Every process knows the zones of its cells, as the run's zone grid.
    table_[1].grid = Whole([](int r, int c) { return InRectangle(r, c) ? 1.0 : kNodata; });
    target_ = Whole([](int, int) { return -1.0; });
    RegisterInput("assimilated", target_);
  }
  void TearDown() override {
    assimilation_.reset();
    LakeBandTest::TearDown();
  }

  // A grid file of the domain (nodata outside it) with value(r, c) in its cells.
  void GridFile(const std::string& name, double offset) {
    if (rank_ == 0) {
      GridMatrix whole = NewGrid(1, kRows, [&](int r, int c) { return Value(r, c, offset); });
      obj_->WriteGrid(name, whole, true, false, false);
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
  static double Value(int r, int c, double offset) {
    return InRectangle(r, c) ? offset + 10 * r + c : kNodata;
  }
  // A list file in the "hydmo" layout; its records are "year month day hour value" lines.
  std::string List(const std::string& name, const std::string& records) {
    if (rank_ == 0)
      std::ofstream(dir_ + name) << "list\nYY MM DD HH 1\nYY MM DD HH 2\nYY MM DD HH 3\n"
                                 << "YY MM DD HH values\n"
                                 << records;
    MPI_Barrier(MPI_COMM_WORLD);
    return dir_ + name;
  }
  static std::string Section(int blocks, const std::string& text, int dt = 60) {
    return "[data_assimilation]\n1   switch\n" + std::to_string(dt) + "   time step\n" +
           std::to_string(blocks) + "   rules\n" + text;
  }
  static std::string GridBlock(const std::string& list, const std::string& options = "") {
    return "grid {\n  grid-ID = assimilated;\n  listfilename = " + list + ";\n" + options + "}\n";
  }
  void WriteSection(const std::string& section) {
    if (rank_ == 0) std::ofstream(dir_ + "control.intern") << section;
    MPI_Barrier(MPI_COMM_WORLD);
  }
  int BuildAssimilation(const int* lakeCells = nullptr) {
    int error = -1;
    assimilation_ = std::make_unique<DataAssimilation>(
        error, context_, &registry_, kZoneStatisticsCapacity, 1, lakeCells, &reservoirs_);
    return error;
  }
  void Step(int hour, int minute = 0) {
    assimilation_->RunTimeStep(ModelDate{minute, hour, 1, 1, 2001});
  }
  // Every own cell of the domain holds value(r, c) of the grid file of that offset.
  void ExpectOwnCells(GridMatrix grid, double offset) const {
    for (int r = OwnFirst(); r <= OwnLast(); ++r)
      for (int c = 1; c <= kCols; ++c)
        if (Own(r, c)) {
          EXPECT_EQ(grid[r][c], Value(r, c, offset)) << r << "/" << c;
        }
  }

  // The routing with its lake set up as the driver sets it up, and a data assimilation
  // section with one reservoir rule for lakeId over the records.
  void SetUpRoutedLake(int lakeId, const std::string& records) {
    RegisterLakeGrids();
    const std::string list = List("levels.txt", records);
    WriteControl(kLakes, Section(1, "reservoir {\n  lake-ID = " + std::to_string(lakeId) +
                                        ";\n  AverageWaterTable = 100;\n  listfilename = " + list +
                                        ";\n}\n"));
    ASSERT_EQ(Build(), 0);
    if (rank_ == 0) model_->SetRunoffInput(runoffRows_);
    model_->SetUpLakeExchange(0);
    if (rank_ == 0) {
      model_->InitializeRouting();
      model_->CollectReservoirs(reservoirs_);
    }
  }

  GridMatrix target_ = nullptr;
  std::vector<Reservoir*> reservoirs_;
  std::unique_ptr<DataAssimilation> assimilation_;
  std::vector<double> runoff_ = std::vector<double>(3, 0.0);  // no runoff into the lake
  double* runoffRows_[1] = {runoff_.data()};
};

TEST_F(DataAssimilationMpiTest, GridRuleReplacesItsGridAtItsDatesOnEveryProcess) {
  GridFile("a.asc", 1000);
  GridFile("b.asc", 2000);
  // The first record lies before the start: passed over, its file never read.
  const std::string list =
      List("list.txt", "2000 12 31 23 never.asc\n2001 1 1 0 a.asc\n2001 1 1 2 b.asc\n");
  // A block that begins with neither keyword makes no rule but counts: the grid rule after
  // it is the second and last block.
  WriteSection(Section(2, "note {\n  anything = 1;\n}\n" + GridBlock(list)));
  ASSERT_EQ(BuildAssimilation(), 0);
  EXPECT_EQ(assimilation_->RuleBlockCount(), 2);
  ASSERT_EQ(assimilation_->Rules().size(), 1u);
  EXPECT_EQ(assimilation_->controlFile, nullptr);

  Step(0);  // the record dated at the start
  ExpectOwnCells(target_, 1000);
  for (int r = OwnFirst(); r <= OwnLast(); ++r) target_[r][2] = -5;
  Step(1);  // no record: what the model left stays
  for (int r = OwnFirst(); r <= OwnLast(); ++r)
    if (Own(r, 2)) {
      EXPECT_EQ(target_[r][2], -5);
    }
  Step(2);
  ExpectOwnCells(target_, 2000);
  for (int r = OwnFirst(); r <= OwnLast(); ++r) target_[r][2] = -5;
  Step(3);  // the list has ended
  for (int r = OwnFirst(); r <= OwnLast(); ++r)
    if (Own(r, 2)) {
      EXPECT_EQ(target_[r][2], -5);
    }
  EXPECT_THAT(console_.str(), Not(HasSubstr("WARNING")));
}

TEST_F(DataAssimilationMpiTest, StepsShorterThanAnHourApplyARecordAtTheFirstStepOfItsHour) {
  GridFile("a.asc", 1000);
  GridFile("b.asc", 2000);
  GridFile("c.asc", 3000);
  const std::string list =
      List("list.txt", "2001 1 1 0 a.asc\n2001 1 1 0 b.asc\n2001 1 1 1 c.asc\n");
  WriteSection(Section(1, GridBlock(list), 15));
  ASSERT_EQ(BuildAssimilation(), 0);
  Step(0, 0);
  ExpectOwnCells(target_, 1000);
  // The second record of the same hour at the next step of that hour.
  Step(0, 15);
  ExpectOwnCells(target_, 2000);
  Step(0, 30);
  Step(0, 45);
  ExpectOwnCells(target_, 2000);
  Step(1, 0);
  ExpectOwnCells(target_, 3000);
}

TEST_F(DataAssimilationMpiTest, RecordBetweenTwoStepsIsSkippedWithAWarning) {
  GridFile("a.asc", 1000);
  GridFile("c.asc", 3000);
  const std::string list =
      List("daily.txt", "2001 1 1 0 a.asc\n2001 1 1 12 between.asc\n2001 1 2 0 c.asc\n");
  WriteSection(Section(1, GridBlock(list), 1440));
  ASSERT_EQ(BuildAssimilation(), 0);
  assimilation_->RunTimeStep(ModelDate{0, 0, 1, 1, 2001});
  ExpectOwnCells(target_, 1000);
  EXPECT_THAT(console_.str(), Not(HasSubstr("WARNING")));
  // The rule goes on after the skipped record.
  assimilation_->RunTimeStep(ModelDate{0, 0, 2, 1, 2001});
  ExpectOwnCells(target_, 3000);
  // A WARNING entry shows on process 0's console without its level.
  if (rank_ == 0) {
    EXPECT_THAT(console_.str(), HasSubstr("data assimilation: the record of 2001-01-01 12:00 in "
                                          "list file " +
                                          list + " falls between two time steps and is skipped"));
  }
}

TEST_F(DataAssimilationMpiTest, SplitIntoLiquidAndSolidWithGlacierMasks) {
  // Column 2 glacier, column 3 none, column 4 partly glacierized; in columns 4..6 no solid
  // snow, so that 25 % of the new value is liquid.
  GridMatrix liquid = Whole([](int, int) { return 2.0; });
  GridMatrix solid = Whole([](int, int c) { return c >= 4 ? 0.0 : 6.0; });
  GridMatrix liquidOnGlacier = Whole([](int, int) { return 1.0; });
  GridMatrix solidOnGlacier = Whole([](int, int) { return 3.0; });
  GridMatrix totalOnGlacier = Whole([](int, int) { return 4.0; });
  GridMatrix glacierized = Whole([](int, int c) { return c == 2 ? 1.0 : c == 4 ? 0.5 : 0.0; });
  RegisterInput("snowstorage_liquid", liquid);
  RegisterInput("snowstorage_solid", solid);
  RegisterInput("TotalSnowStorage_onGlacier", totalOnGlacier);
  RegisterInput("SolidSnowStorage_onGlacier", solidOnGlacier);
  RegisterInput("LiquidSnowStorage_onGlacier", liquidOnGlacier);
  RegisterInput("GlacierizedCells", glacierized);
  GridFile("swe.asc", 0);
  const std::string list = List("snow.txt", "2001 1 1 0 swe.asc\n");
  WriteSection(Section(1, GridBlock(list,
                                    "  options = {\n    split-into-liquid-and-solid = true;\n"
                                    "    weighing-by-glacierized-fraction = true;\n"
                                    "    default-liquid-percentage = 25;\n  }\n")));
  ASSERT_EQ(BuildAssimilation(), 0);
  Step(0);
  for (int r = OwnFirst(); r <= OwnLast(); ++r)
    for (int c = 1; c <= kCols; ++c) {
      if (!Own(r, c)) continue;
      SCOPED_TRACE(std::to_string(r) + "/" + std::to_string(c));
      const double x = Value(r, c, 0);
      double l = 0, s = 0, lg = 0, sg = 0, tg = 0;
      switch (c) {
        case 2:  // glacier: x split 1:3 on the glacier, the off-glacier storages emptied
          lg = x / 4, sg = 3 * x / 4, tg = x;
          break;
        case 3:  // no glacier: x split 1:3 off the glacier, the on-glacier storages emptied
          l = x / 4, s = 3 * x / 4;
          break;
        case 4:  // partly: both, off the glacier by the default 25 %
          l = x / 4, s = 3 * x / 4, lg = x / 4, sg = 3 * x / 4, tg = x;
          break;
        default:  // no glacier, no solid snow: 25 % liquid
          l = x / 4, s = 3 * x / 4;
      }
      EXPECT_DOUBLE_EQ(target_[r][c], x);
      EXPECT_DOUBLE_EQ(liquid[r][c], l);
      EXPECT_DOUBLE_EQ(solid[r][c], s);
      EXPECT_DOUBLE_EQ(liquidOnGlacier[r][c], lg);
      EXPECT_DOUBLE_EQ(solidOnGlacier[r][c], sg);
      EXPECT_DOUBLE_EQ(totalOnGlacier[r][c], tg);
    }
}

// A grid file with one value no snow cover (split) or no grid (without split) can hold, in
// the last row: every process ends, process 0 names the file, the cell and the value.
TEST_F(DataAssimilationMpiTest, GridValuesOutsideTheirRangeAreRefusedOnEveryProcess) {
  RegisterInput("snowstorage_liquid", Whole([](int, int) { return 1.0; }));
  RegisterInput("snowstorage_solid", Whole([](int, int) { return 1.0; }));
  const std::string split =
      "  options = {\n    split-into-liquid-and-solid = true;\n"
      "    weighing-by-glacierized-fraction = false;\n    default-liquid-percentage = 25;\n  }\n";
  const std::string kLastRow = std::to_string(kRows);
  const struct {
    const char* name;
    double value;
    std::string options;
    std::string text;  // after the file name
  } cases[] = {
      {"missing snow", kNodata, split, "-9999 at row " + kLastRow + ", column 6, below 0"},
      {"negative snow", -0.5, split, "-0.5 at row " + kLastRow + ", column 6, below 0"},
      {"snow beyond any cover", 1e30, split,
       "1e+30 at row " + kLastRow + ", column 6, above 100000"},
      {"snow not a number", NAN, split,
       "nan at row " + kLastRow + ", column 6: not a finite number"},
      // Without the split the grid may hold any finite value, but no missing one: the
      // lowest taken is the double above -9998.9, which counts as missing.
      {"missing value", kNodata, "",
       "-9999 at row " + kLastRow + ", column 6, below -9998.899999999998"},
      {"infinite value", HUGE_VAL, "",
       "inf at row " + kLastRow + ", column 6: not a finite number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (rank_ == 0) {
      GridMatrix whole = NewGrid(1, kRows, [&](int r, int col) {
        return r == kRows && col == 6 ? c.value : Value(r, col, 0);
      });
      obj_->WriteGrid("holes.asc", whole, true, false, false);
    }
    const std::string list = List("snow.txt", "2001 1 1 0 holes.asc\n");
    WriteSection(Section(1, GridBlock(list, c.options)));
    ASSERT_EQ(BuildAssimilation(), 0);
    console_.str("");
    EXPECT_EQ(hydmo::test::ExitCodeOf([&] { Step(0); }), exit_codes::kGridValue);
    if (rank_ == 0) {
      EXPECT_THAT(console_.str(), HasSubstr("holes.asc holds " + c.text));
    }
  }
  // A snow cover of 100 m of water is the most an assimilated survey may give.
  if (rank_ == 0) {
    GridMatrix whole = NewGrid(
        1, kRows, [&](int r, int col) { return r == kRows && col == 6 ? 1e5 : Value(r, col, 0); });
    obj_->WriteGrid("holes.asc", whole, true, false, false);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  WriteSection(Section(1, GridBlock(List("snow.txt", "2001 1 1 0 holes.asc\n"), split)));
  ASSERT_EQ(BuildAssimilation(), 0);
  EXPECT_EQ(hydmo::test::ExitCodeOf([&] { Step(0); }), 0);
}

// The lake of the routing (code 5, seven cells of 2500 m² on ground at 100 m in every band)
// takes its level from the list on process 0; every owner of a lake cell then holds the
// flat lake's ponding storage, on any number of processes.
TEST_F(DataAssimilationMpiTest, LakeLevelReachesEveryOwnerOfALakeCell) {
  SetUpRoutedLake(5, "2001 1 1 0 100.4\n2001 1 1 1 -9999\n2001 1 1 2 100.75\n");
  const int* counts = model_->GetLakeCellsPerMPIRank();
  ASSERT_NE(counts, nullptr);
  ASSERT_EQ(BuildAssimilation(counts), 0);
  EXPECT_EQ(assimilation_->Rules().size(), rank_ == 0 ? 1u : 0u);
  GridMatrix pond = hydmo::test::GridNamed(table_, "ponding_storage");
  ASSERT_NE(pond, nullptr);
  const double levels[] = {100.4, 100.4, 100.75};  // -9999 leaves the lake as it is
  for (int h = 0; h < 3; ++h) {
    SCOPED_TRACE(h);
    Step(h);
    const double w = levels[h];
    if (rank_ == 0) {
      const Reservoir& lake = *reservoirs_.front();
      EXPECT_NEAR(lake.Level(), w, 1e-9);
      EXPECT_NEAR(lake.Volume(), (w - 100) * kLakeCells * kCellArea, 1e-6);
    }
    for (int r = OwnFirst(); r <= OwnLast(); ++r)
      for (int c = 1; c <= kCols; ++c)
        if (IsLakeCell(r, c) && Own(r, c)) {
          EXPECT_NEAR(pond[r][c], (w - 100) * 1000, 1e-6) << r << "/" << c;
        }
  }
}

// A rule that fails on process 0 alone (the reservoirs live there) ends every process.
TEST_F(DataAssimilationMpiTest, LakeIdThatIsNoReservoirEndsEveryProcess) {
  SetUpRoutedLake(9, "2001 1 1 0 100.4\n");
  EXPECT_EQ(BuildAssimilation(model_->GetLakeCellsPerMPIRank()), 1220);
  if (rank_ == 0) {
    EXPECT_THAT(console_.str(), HasSubstr("reservoir 9 as defined for data assimilation not found "
                                          "in the actual model configuration"));
  }
}

}  // namespace
}  // namespace hydmo::testing
