// One step of an interpolator on a grid of two rows and three columns: the method values
// of the cells, the post-processing, scenarios, spin-up units, zone statistics, the date
// check, the progress line and the warnings of cells without a station in reach.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/spin_up.h"
#include "core/exit_code.h"
#include "core/mpi_services.h"
#include "core/sub_model.h"
#include "meteo/meteo_interpolator.h"
#include "meteo/one_zone_fixture.h"
#include "test_util.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr double kNodata = -9999;
constexpr int kRows = 2;
constexpr int kCols = 3;

// The cells and their coordinates (x = column, y = 3 - row) and elevations; cell (2, 3)
// lies outside the zones:
//
//   row 1:  (1,2) 100 m   (2,2) 200 m   (3,2) 300 m
//   row 2:  (1,1) 1100 m  (2,1) 1200 m  outside
struct Station {
  double x, y, altitude;
};
// Station 1 at cell (1, 1), station 2 at cell (1, 3).
const std::vector<Station> kTwoStations = {{1, 2, 100}, {3, 2, 300}};

// The lines of an interpolator section after the method.
struct SectionLines {
  std::string line3 = "none.reg";
  double scaling = 1;
  std::string statistic = "stat.txt 1001";
  double idwWeight = 2;
  double maxDistance = 30000;
  double slope = 0;
  double ratio = 1;
  double lowerLimit = -100;
  double lowerReplacement = -100;
  std::string scenario = "0";
};

class InterpolatorStepTest : public OneZoneInterpolatorTest<kRows, kCols> {
 protected:
  void SetUp() override {
    DiagnosticsTest::SetUp();
    AddGrid("zonegrid", [](int r, int c) { return r == 2 && c == 3 ? kNodata : 1.0; });
    AddGrid("elevation", [](int r, int c) { return 100.0 * c + 1000.0 * (r - 1); });
    AddGrid("RelCellArea", [](int, int) { return 1.0; });
    AddGrid("CoordX", [](int, int c) { return static_cast<double>(c); });
    AddGrid("CoordY", [](int r, int) { return 3.0 - r; });
    records_[1].relativeArea = 1;
    SetUpContext(1, kNodata);
    context_.progressInterval = 24;
    context_.startDate = ModelDate{0, 0, 1, 1, 2001};
    context_.endDate = ModelDate{0, 23, 31, 12, 2001};
    context_.modelTimeStep = 60;
  }

  // The station file: one altitude, x and y per station, then the rows.
  std::string Stations(const std::vector<Station>& stations, const std::string& rows) const {
    std::ostringstream text;
    text << "stations of the test\nYY MM DD HH";
    for (const Station& s : stations) text << " " << s.altitude;
    text << "\n- - - -";
    for (const Station& s : stations) text << " " << s.x;
    text << "\n- - - -";
    for (const Station& s : stations) text << " " << s.y;
    text << "\nnames\n" << rows;
    WriteFile(Path("stations.txt"), text.str());
    return Path("stations.txt");
  }

  void WriteSection(int method, const SectionLines& l = {}) const {
    std::ostringstream text;
    text << "[temperature]\n"
         << method << "   method\n"
         << Path("stations.txt") << "\n"
         << l.line3 << "\nresult.asc\n0\n"
         << l.scaling << "\n"
         << l.statistic << "\n9998\n"
         << l.idwWeight << "\n0.5\n"
         << l.maxDistance << "\n"
         << l.slope << "\n"
         << l.ratio << "\n"
         << l.lowerLimit << "\n"
         << l.lowerReplacement << "\n100\n100\n"
         << l.scenario << "\n";
    WriteFile(context_.controlFileName, text.str());
  }

  // Builds the interpolator with the warnings of cells without a station in reach.
  int Build() {
    const int error = OneZoneInterpolatorTest::Build();
    if (interpolator_) interpolator_->SetStationWarnings(1);
    return error;
  }

  // An entry of the level: on the console without its prefix, in the diagnostics file
  // with its level.
  void ExpectEntry(int level, const std::string& text) const {
    EXPECT_THAT(Console(), HasSubstr(text));
    EXPECT_THAT(ReadFile(DiagnosticsFileName()),
                HasSubstr("level=\"" + std::to_string(level) + "\" description= \"" +
                          DiagnosticsStream::EscapeForFile(text)));
  }

  void ExpectGrid(const double (&expected)[kRows][kCols]) const {
    const GridMatrix result = interpolator_->GetResultGrid();
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        EXPECT_NEAR(result[r][c], expected[r - 1][c - 1], 1e-9) << "cell " << r << ", " << c;
  }
};

// Stations 10 and 20 under 1/d²; a station at a cell's own position weighs 1:
// (1,1): 1 and 1/4 -> (10 + 0.25·20) / 1.25 = 12;  (1,2): equal -> 15;  (1,3): 18;
// (2,1): 1 and 1/5 -> (10 + 4) / 1.2 = 35/3;  (2,2): 1/2 and 1/2 -> 15.
const double kIdwGrid[kRows][kCols] = {{12, 15, 18}, {35.0 / 3, 15, kNodata}};

TEST_F(InterpolatorStepTest, InverseDistanceGridAndZoneMean) {
  Stations(kTwoStations, "2001 1 1 0 10 20\n2001 1 1 1 1 1\n");
  WriteSection(1);
  ASSERT_EQ(Build(), 0) << Console();
  ASSERT_EQ(Step(), 0) << Console();
  ExpectGrid(kIdwGrid);
  interpolator_->FlushStatistics();
  // The zone mean of the five cells: (12 + 15 + 18 + 35/3 + 15) / 5 = 43/3.
  EXPECT_THAT(ReadFile(Path("stat.txt")), HasSubstr("2001\t 1\t 1\t 0\t14.333"));
  EXPECT_THAT(Console(), Not(HasSubstr("no station within")));
}

TEST_F(InterpolatorStepTest, PostProcessingScalesLimitsAndScalingGrid) {
  AddGrid("ScalingGrid_temperature", [](int r, int) { return r == 1 ? 0.5 : 1.0; });
  Stations(kTwoStations, "2001 1 1 0 10 20\n");
  SectionLines lines;
  lines.scaling = 2;
  lines.lowerLimit = 25;        // 24 (= 2·12) and 70/3 are below it ...
  lines.lowerReplacement = 25;  // ... and become 25; row 1 is then halved by the grid
  WriteSection(1, lines);
  ASSERT_EQ(Build(), 0) << Console();
  ASSERT_EQ(Step(), 0) << Console();
  ExpectGrid({{12.5, 15, 18}, {25, 30, kNodata}});
}

TEST_F(InterpolatorStepTest, CellsOutOfReachKeepTheirValueWithOneWarningPerStep) {
  // Station 3 lies at cell (2,2), which is sqrt(2) from the others; every other cell is
  // within 1 of a station. The lower limit 0 with its replacement 0 must not make 0 of a
  // cell without value.
  //   record 1 (10, 20, 30): (1,1) 10; (1,2) (10 + 20 + 30) / 3 = 20; (1,3) 20;
  //                          (2,1) (10 + 30) / 2 = 20; (2,2) 30.
  //   record 2 (11, 21, -):  (1,1) 11; (1,2) 16; (1,3) 21; (2,1) 11; (2,2) keeps 30.
  Stations({{1, 2, 100}, {3, 2, 300}, {2, 1, 200}},
           "2001 1 1 0 10 20 30\n2001 1 1 1 11 21 -9999\n2001 1 1 2 11 21 -9999\n");
  SectionLines lines;
  lines.maxDistance = 1;
  lines.lowerLimit = 0;
  lines.lowerReplacement = 0;
  WriteSection(1, lines);
  ASSERT_EQ(Build(), 0) << Console();
  ASSERT_EQ(Step(), 0) << Console();
  ExpectGrid({{10, 20, 20}, {20, 30, kNodata}});
  EXPECT_THAT(Console(), Not(HasSubstr("keep the value")));
  interpolator_->ReadNextRecord();
  ASSERT_EQ(Step(), 0) << Console();
  ExpectGrid({{11, 16, 21}, {11, 30, kNodata}});
  const std::string warning =
      "temperature at 1.1.2001 1:0: 1 cells keep the value of the previous step (1 cells: "
      "every station with a value lies beyond the maximum distance of 1)";
  ExpectEntry(2, warning);
  EXPECT_EQ(Console().find("keep the value"), Console().rfind("keep the value"))
      << "one warning for the step, not one per cell";

  // Without the station warnings the cells out of reach are not reported.
  console_.str("");
  interpolator_->SetStationWarnings(0);
  interpolator_->ReadNextRecord();
  ASSERT_EQ(Step(), 0);
  ExpectGrid({{11, 16, 21}, {11, 30, kNodata}});
  EXPECT_THAT(Console(), Not(HasSubstr("keep the value")));
}

// A cell without a value at the first step has nothing to keep: the run ends with 49,
// naming the input, the date and why no station gave a value.
struct FirstStepCase {
  const char* name;
  std::vector<Station> stations;
  const char* rows;
  double idwWeight;
  double maxDistance;
  double ratio;
  const char* message;
};
void PrintTo(const FirstStepCase& c, std::ostream* os) {
  *os << c.name;
}

class FirstStepWithoutValueTest : public InterpolatorStepTest,
                                  public ::testing::WithParamInterface<FirstStepCase> {};

TEST_P(FirstStepWithoutValueTest, EndsTheRun) {
  const FirstStepCase& c = GetParam();
  Stations(c.stations, c.rows);
  SectionLines lines;
  lines.idwWeight = c.idwWeight;
  lines.maxDistance = c.maxDistance;
  lines.ratio = c.ratio;
  WriteSection(1, lines);
  ASSERT_EQ(Build(), 0) << Console();
  EXPECT_EQ(Step(), exit_codes::kStationFileRead);
  ExpectEntry(0, std::string("temperature has no value at 1.1.2001 0:0 for ") + c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, FirstStepWithoutValueTest,
    ::testing::Values(
        // Cell (2,2) is sqrt(2) from both stations.
        FirstStepCase{"BeyondReach", kTwoStations, "2001 1 1 0 10 20\n", 2, 1, 1,
                      "1 cells without an earlier value to keep (1 cells: every station with a "
                      "value lies beyond the maximum distance of 1)"},
        // Slope 0, b/a 0.5: from (2,2) the stations are (0.5, 1) away, 1.25 > 1 squared.
        FirstStepCase{"BeyondAnisotropicReach", kTwoStations, "2001 1 1 0 10 20\n", 2, 1, 0.5,
                      "1 cells without an earlier value to keep (1 cells: every station with a "
                      "value lies beyond the maximum distance of 1 (anisotropic distance, the "
                      "main axis difference shortened by b/a = 0.5))"},
        // One station at (1,2): cell (1,3) is 2 away, 2^-1100 is below the smallest double.
        FirstStepCase{"WeightsUnderflow",
                      {{1, 2, 100}},
                      "2001 1 1 0 10\n",
                      1100,
                      30000,
                      1,
                      "1 cells without an earlier value to keep (1 cells: the weights (idw-weight "
                      "1100) of every station in reach are below the smallest number)"},
        FirstStepCase{"NoStationValue", kTwoStations, "2001 1 1 0 -9999 -9999\n", 2, 30000, 1,
                      "5 cells without an earlier value to keep (5 cells: no station has a valid "
                      "value)"}),
    CaseName());

TEST_F(InterpolatorStepTest, NearestStationAndLapseRates) {
  Stations(kTwoStations, "2001 1 1 0 10 20\n");
  // Thiessen: the cells (1,2) and (2,2) lie halfway; the later station (20) wins.
  WriteSection(4);
  ASSERT_EQ(Build(), 0) << Console();
  ASSERT_EQ(Step(), 0) << Console();
  ExpectGrid({{10, 20, 20}, {10, 20, kNodata}});

  // Lapse rate -0.01 per m; on a tie the earlier station (10 at 100 m) wins:
  // (1,2): 10 - 0.01·100 = 9;  (2,1): 10 - 0.01·1000 = 0;  (2,2): 10 - 0.01·1100 = -1.
  SectionLines lines;
  lines.line3 = "-0.01   lapse rate";
  WriteSection(12, lines);
  ASSERT_EQ(Build(), 0) << Console();
  ASSERT_EQ(Step(), 0) << Console();
  ExpectGrid({{10, 9, 20}, {0, -1, kNodata}});
}

TEST_F(InterpolatorStepTest, UniformRecordGivesItsValueEverywhere) {
  // The second record: the valid stations both report 7, the third is missing; the third
  // record has no valid value at all.
  Stations({{1, 2, 100}, {3, 2, 300}, {2, 1, 200}},
           "2001 1 1 0 10 20 30\n2001 1 1 1 -9999 7 7\n2001 1 1 2 -9999 -9999 -9999\n");
  SectionLines lines;
  lines.maxDistance = 0.1;  // no cell but the stations' own is in reach
  WriteSection(1, lines);
  ASSERT_EQ(Build(), 0) << Console();
  interpolator_->SetStationWarnings(0);
  interpolator_->ReadNextRecord();
  ASSERT_EQ(Step(), 0) << Console();
  ExpectGrid({{7, 7, 7}, {7, 7, kNodata}});
  // A record without any value leaves the cells as they were, with a warning even when
  // the station warnings are off.
  interpolator_->ReadNextRecord();
  ASSERT_EQ(Step(), 0) << Console();
  ExpectGrid({{7, 7, 7}, {7, 7, kNodata}});
  ExpectEntry(2,
              "temperature at 1.1.2001 2:0: 5 cells keep the value of the previous step (5 cells: "
              "no station has a valid value)");

  // The lapse-rate method moves the uniform value from the nearest valid station:
  // (1,1): station 3 at 200 m (station 1 is missing) -> 7 - 0.01·(100 - 200) = 8;
  // (1,2): stations 2 and 3 tie, the earlier one at 300 m -> 7 - 0.01·(200 - 300) = 8;
  // (1,3): station 2 -> 7;  (2,1) and (2,2): station 3 -> -2, -3.
  lines.line3 = "-0.01";
  WriteSection(12, lines);
  ASSERT_EQ(Build(), 0) << Console();
  interpolator_->ReadNextRecord();
  ASSERT_EQ(Step(), 0) << Console();
  ExpectGrid({{8, 8, 7}, {-2, -3, kNodata}});
}

TEST_F(InterpolatorStepTest, ScenarioPointsOfTheDay) {
  // Point 1 at station 1 with 3 in every month, point 2 at station 2 with 31 in January
  // and 0 in December: on 1 January (16·31 + 15·0) / 31 = 16. Cells at x = 2 lie halfway;
  // the later point wins. Method 1 adds.
  Stations(kTwoStations, "2001 1 1 0 10 20\n");
  SectionLines lines;
  lines.scenario =
      "1   SzenUse\n1   SzenMeth\n2   SzenNum\n1 2 3 3 3 3 3 3 3 3 3 3 3 3\n"
      "3 2 31 0 0 0 0 0 0 0 0 0 0 0\n";
  WriteSection(1, lines);
  ASSERT_EQ(Build(), 0) << Console();
  ASSERT_EQ(Step(), 0) << Console();
  ExpectGrid({{12 + 3, 15 + 16, 18 + 16}, {35.0 / 3 + 3, 15 + 16, kNodata}});
}

TEST_F(InterpolatorStepTest, AnisotropyAlongTheNorthAxis) {
  // Cell (2,1) at (1,1): station A one east (10), station B one north (20). With the main
  // axis at 90° and b/a = 0.5 the north difference is halved: B weighs four times A,
  // (4·20 + 10) / 5 = 18.
  Stations({{2, 1, 0}, {1, 2, 0}}, "2001 1 1 0 10 20\n");
  SectionLines lines;
  lines.slope = 90;
  lines.ratio = 0.5;
  WriteSection(1, lines);
  ASSERT_EQ(Build(), 0) << Console();
  ASSERT_EQ(Step(), 0) << Console();
  EXPECT_NEAR(interpolator_->GetResultGrid()[2][1], 18, 1e-9);
  // The rotated cell coordinates are published: turned by -90° about the corner (0, 0),
  // (x, y) becomes (y, -x).
  const int x = table_.FirstFreeIndex(1) - 2;
  ASSERT_EQ(table_[x].gridName, "CoordXRot_temperature");
  ASSERT_EQ(table_[x + 1].gridName, "CoordYRot_temperature");
  EXPECT_NEAR(table_[x].grid[2][1], 1, 1e-9);
  EXPECT_NEAR(table_[x + 1].grid[2][1], -1, 1e-9);
  interpolator_->ReleaseModule();
  EXPECT_FALSE(table_[x].hasFileName);
  EXPECT_FALSE(table_[x + 1].hasFileName);
}

TEST_F(InterpolatorStepTest, AnisotropyOutOfRange) {
  Stations(kTwoStations, "2001 1 1 0 10 20\n");
  struct Case {
    const char* name;
    double slope, ratio;
    const char* message;
  } cases[] = {
      {"SlopeOf91", 91, 0.5, "anisotropy slope has to range from -90 to +90 degree \n"},
      {"SlopeOfMinus91", -91, 1, "anisotropy slope has to range from -90 to +90 degree \n"},
      {"RatioOf0", 0, 0, "ratio of anisotropy has to range from +1 to >0 liegen"},
      {"RatioAbove1", 0, 1.2, "ratio of anisotropy has to range from +1 to >0 liegen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SectionLines lines;
    lines.slope = c.slope;
    lines.ratio = c.ratio;
    WriteSection(4, lines);
    console_.str("");
    EXPECT_EQ(Build(), exit_codes::kAnisotropy);
    ExpectEntry(0, c.message);
    EXPECT_EQ(table_.FirstFreeIndex(1), 6) << "the failed set-up leaves no grid behind";
  }
}

TEST_F(InterpolatorStepTest, RecordOfAnotherDateEndsTheRun) {
  Stations(kTwoStations, "2001 1 1 0 10 20\n");
  WriteSection(1);
  ASSERT_EQ(Build(), 0) << Console();
  // Only the minute differs.
  EXPECT_EQ(ExitCodeOf([&] {
              interpolator_->InterpolateStep({30, 0, 1, 1, 2001});
            }),
            exit_codes::kInputDate);
  ExpectEntry(0,
              "-------------------------------------------------------------------"
              "----------\nerror in date columns of temperature\n\nfirst Meteo data set "
              "(this is the set from which data is get:\n1.1.2001 0:30 h\n\nbut in "
              "temperature:\n1.1.2001 0:0 h\n\n-------------------------------------"
              "----------------------------------------\n");
}

TEST_F(InterpolatorStepTest, ProgressLines) {
  Stations(kTwoStations, "2001 1 1 0 10 20\n");
  struct Case {
    const char* name;
    int interval;
    int step;
    const char* scenario;
    const char* line;  // null: no line
  } cases[] = {
      {"Hourly", 1, 60, "0", "         temperature 1.1.2001 0. h "},
      {"HalfHourly", 1, 30, "0", "         temperature 1.1.2001 0:0 h "},
      {"WithScenario", 1, 60, "1\n2\n0", "         temperature 1.1.2001 0. h using scenarios!"},
      {"IntervalNotReached", 24, 60, "0", nullptr},
      {"IntervalZero", 0, 60, "0", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context_.progressInterval = c.interval;
    context_.modelTimeStep = c.step;
    SectionLines lines;
    lines.scenario = c.scenario;
    WriteSection(1, lines);
    ASSERT_EQ(Build(), 0) << Console();
    console_.str("");
    ASSERT_EQ(Step(), 0);
    if (c.line != nullptr)
      EXPECT_THAT(Console(), HasSubstr(c.line));
    else
      EXPECT_THAT(Console(), Not(HasSubstr("temperature 1.1.2001")));
  }
}

TEST_F(InterpolatorStepTest, SpinUpUnitsCopyTheirFirstCell) {
  // Unit 1: cells (1,1) and (2,2), first cell (1,1). Unit 2: (1,2), (1,3) and (2,1),
  // first cell (1,2).
  AddGrid("HydrologicResponseUnits", [](int r, int c) { return r == c ? 1.0 : 2.0; });
  AddGrid("MasterHydrologicResponseUnits",
          [](int r, int c) { return r == 1 && c == 1 ? 1.0 : (r == 1 && c == 2 ? 2.0 : kNodata); });
  std::vector<HydrologicResponseUnit> units(3);
  units[1].row = 1;
  units[1].column = 1;
  units[2].row = 1;
  units[2].column = 2;
  context_.spinUpFlag = 1;
  context_.spinUpUnits = &units;
  Stations(kTwoStations, "2001 1 1 0 10 20\n");
  WriteSection(1);
  ASSERT_EQ(Build(), 0) << Console();
  ASSERT_EQ(Step(), 0) << Console();
  ExpectGrid({{12, 15, 15}, {15, 12, kNodata}});
  interpolator_->FlushStatistics();
  // Counted with the copied values: (12 + 15 + 15 + 15 + 12) / 5.
  EXPECT_THAT(ReadFile(Path("stat.txt")), HasSubstr("\t13.800"));
}

TEST_F(InterpolatorStepTest, CellsOfOtherProcessesAreLeftOut) {
  // Column 3 belongs to process 1.
  AddGrid("MPIRegions", [](int, int c) { return c == 3 ? 1.0 : 0.0; });
  Stations(kTwoStations, "2001 1 1 0 10 20\n");
  WriteSection(1);
  ASSERT_EQ(Build(), 0) << Console();
  ASSERT_EQ(Step(), 0) << Console();
  ExpectGrid({{12, 15, kNodata}, {35.0 / 3, 15, kNodata}});
}

}  // namespace
}  // namespace hydmo::test
