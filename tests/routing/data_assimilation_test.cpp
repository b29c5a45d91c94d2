// Data assimilation on one process: calendar times, the snow split of one cell, lake levels
// from "hydmo" and "ravo" lists, and the FATAL entry and code of every bad rule. The grid
// rules, which read grid files with every process, are in data_assimilation_mpi_test.cpp.
#include "routing/data_assimilation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/grid_names.h"
#include "reservoir_fixture.h"
#include "routing/assimilated_snow.h"
#include "sub_model_shell_test.h"

namespace hydmo::test {
namespace {

// The shell cases of the routing's sub-models are instantiated in sub_models_test.cpp; this
// file takes only the context fixture of that header.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SubModelShellTest);

using ::testing::HasSubstr;
using ::testing::Not;

// FATAL entries show on the console without their level.
constexpr const char* kHead =
    "\n---------------------- error in data assimilation model ------------------- \n";
constexpr const char* kDash =
    "\n-----------------------------------------------------------------------\n";

TEST(AssimilationTimeTest, CalendarTimesInUtc) {
  constexpr std::int64_t kDay = 86400;
  struct Case {
    const char* name;
    int year, month, day, hour, shift;
    std::int64_t expected;  // seconds since 1970-01-01 00:00 UTC
  } cases[] = {
      {"epoch", 1970, 1, 1, 0, 0, 0},
      {"one day and five hours", 1970, 1, 2, 5, 0, kDay + 5 * 3600},
      // 2001-01-01 is 31 years (8 leap days) after the epoch: 11323 days.
      {"2001", 2001, 1, 1, 0, 0, 11323 * kDay},
      {"shift moves the hour back", 2001, 1, 1, 0, 24, 11322 * kDay},
      // 2000 is a leap year: 29 February exists, 1 March is 60 days after 1 January.
      {"leap day", 2000, 3, 1, 0, 0, (11323 - 366 + 60) * kDay},
      // Out-of-range fields roll over: hour 24 of 28 February 2001 is 1 March.
      {"hour 24", 2001, 2, 28, 24, 0, (11323 + 59) * kDay},
      {"month 13", 2000, 13, 1, 0, 0, 11323 * kDay},
      // Summer time never moves a record: 1 July at 12 is 181 days and 12 hours on.
      {"summer", 2001, 7, 1, 12, 0, (11323 + 181) * kDay + 12 * 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AssimilationTime(c.year, c.month, c.day, c.hour, c.shift), c.expected);
  }
}

TEST(AssimilatedSnowTest, SplitOfOneCell) {
  struct Case {
    const char* name;
    double total, percent;
    bool weighing;
    AssimilatedSnowCell before;
    AssimilatedSnowCell after;
  } cases[] = {
      // Liquid 2 and solid 6 keep their ratio 1:3: 12 mm give 3 and 9.
      {"by the present ratio", 12, 30, false, {2, 6}, {3, 9}},
      // No solid storage: 30 % of 10 mm liquid, 70 % solid.
      {"solid 0", 10, 30, false, {4, 0}, {3, 7}},
      {"p = 100", 10, 100, false, {0, 0}, {10, 0}},
      // Weighing: the on-glacier storages split by their own ratio (1:1) and take the total;
      // a glacier cell keeps only them.
      {"glacier cell", 8, 30, true, {2, 6, 1, 1, 5, 1}, {0, 0, 4, 4, 8, 1}},
      // No glacier: the on-glacier storages go, the others keep their split.
      {"no glacier", 8, 30, true, {2, 6, 1, 1, 5, 0}, {2, 6, 0, 0, 0, 0}},
      // A partly glacierized cell keeps both; no solid on the glacier: p of the total.
      {"partly glacierized", 10, 40, true, {1, 1, 0, 0, 0, 0.5}, {5, 5, 4, 6, 10, 0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AssimilatedSnowCell cell = c.before;
    AssimilateSnowCell(c.total, c.percent, c.weighing, cell);
    EXPECT_DOUBLE_EQ(cell.liquid, c.after.liquid);
    EXPECT_DOUBLE_EQ(cell.solid, c.after.solid);
    EXPECT_DOUBLE_EQ(cell.liquidOnGlacier, c.after.liquidOnGlacier);
    EXPECT_DOUBLE_EQ(cell.solidOnGlacier, c.after.solidOnGlacier);
    EXPECT_DOUBLE_EQ(cell.totalOnGlacier, c.after.totalOnGlacier);
  }
}

// One "hydmo" record: year, month, day, hour and the value.
struct Record {
  int year, month, day, hour;
  std::string value;
};

// The 2 x 2 domain of the context with a grid "assimilated" for the grid rules, and a lake of code
// 6 on both cells of the first row (2 · 100 m², the ground at 100 m) whose level the reservoir
// rules set.
class DataAssimilationTest : public SubModelContextTest {
 protected:
  void SetUp() override {
    SubModelContextTest::SetUp();
    context_.modelTimeStep = 60;
    target_ = NewGrid(-1);
    Register("assimilated", target_);
  }
  void TearDown() override {
    model_.reset();
    for (GridMatrix g : grids_) memory_.FreeMatrix(g, 1, 2, 1, 2);
    SubModelContextTest::TearDown();
  }

  GridMatrix NewGrid(double value) {
    GridMatrix g = memory_.matrix(1, 2, 1, 2, 2);
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 2; ++c) g[r][c] = value;
    grids_.push_back(g);
    return g;
  }
  void Register(const std::string& name, GridMatrix grid) {
    GridTableEntry& e = table_[table_.FirstFreeIndex(1)];
    RegisterNamedGrid(e, name, grid);
    e.firstRow = 1;
    e.lastRow = 2;
  }
  // A list file in the "hydmo" layout; returns its path.
  std::string HydmoList(const std::string& name, const std::vector<Record>& records) const {
    std::ostringstream text;
    text << "list of assimilated values\n"
         << "YY MM DD HH 1\nYY MM DD HH 2\nYY MM DD HH 3\nYY MM DD HH values\n";
    for (const Record& r : records)
      text << r.year << ' ' << r.month << ' ' << r.day << ' ' << r.hour << ' ' << r.value << '\n';
    WriteFile(Path(name), text.str());
    return Path(name);
  }
  // The section with its rule blocks; dt is the sub-model's time step in minutes.
  void Section(int blocks, const std::string& text, int dt = 60) const {
    WriteControl("[data_assimilation]\n1   switch\n" + std::to_string(dt) + "   time step\n" +
                 std::to_string(blocks) + "   rules\n" + text);
  }
  static std::string GridBlock(const std::string& list, const std::string& options = "") {
    return "grid {\n  grid-ID = assimilated;\n  listfilename = " + list + ";\n" + options + "}\n";
  }
  int Build() {
    int error = -1;
    model_ = std::make_unique<DataAssimilation>(error, context_, nullptr, 10, 1,
                                                lakeCells_.empty() ? nullptr : lakeCells_.data(),
                                                &reservoirs_);
    return error;
  }
  void Step(int hour) { model_->RunTimeStep(ModelDate{0, hour, 1, 1, 2001}); }
  // The lake: its grids in the grid table, set up as the routing description sets it up.
  void MakeLake(bool isLake = true) {
    lake_ = std::make_unique<LakeDomain>(2, 2, 10);
    lake_->SetLakeCell(1, 1, 6, 1, 100, 3000);
    lake_->SetLakeCell(1, 2, 6, 1, 100, 3000);
    lake_->lakeCodes[2][1] = lake_->lakeCodes[2][2] = -9999;
    Register("ponding_storage", lake_->ponding);
    Register("lake_codes", lake_->lakeCodes);
    ReservoirSettings s;
    s.diagnostics = diag_.get();
    s.subbasinCode = 1;
    s.subbasinIndex = lake_->subbasinIndex.data();
    s.maxZoneCode = LakeDomain::kMaxZoneCode;
    s.ncols = s.nrows = 2;
    s.cellsize = 10;
    s.lakeFlag = isLake ? 1 : 0;
    s.outputDirectory = Path("");
    s.timeStepMinutes = 60;
    reservoir_.Init(s);
    if (isLake) reservoir_.SetLakeGrids(lake_->Grids());
    std::istringstream element(" file = lake6.txt V0 = 0 C0 = 0");
    reservoir_.ReadParameters(6, element);
    reservoir_.WriteLevelVolumeTable();
    reservoir_.WriteHeader();
    reservoir_.SetLakeVolume(0);
    reservoirs_ = {&reservoir_};
  }
  static std::string ReservoirBlock(const std::string& list, const std::string& options = "",
                                    int code = 6) {
    return "reservoir {\n  lake-ID = " + std::to_string(code) +
           ";\n  AverageWaterTable = 100;\n  listfilename = " + list + ";\n" + options + "}\n";
  }
  // Level, volume and ponding storage of the lake for the level w (both cells wet).
  void ExpectLake(double w) const {
    EXPECT_NEAR(reservoir_.Level(), w, 1e-9);
    EXPECT_NEAR(reservoir_.Volume(), (w - 100) * 200, 1e-6);  // 2 cells of 100 m²
    EXPECT_NEAR(lake_->ponding[1][1], (w - 100) * 1000, 1e-6);
    EXPECT_NEAR(lake_->ponding[1][2], (w - 100) * 1000, 1e-6);
  }

  GridMatrix target_ = nullptr;
  std::vector<GridMatrix> grids_;
  std::unique_ptr<LakeDomain> lake_;
  Reservoir reservoir_;
  std::vector<Reservoir*> reservoirs_;
  std::vector<int> lakeCells_;
  std::unique_ptr<DataAssimilation> model_;
};

TEST_F(DataAssimilationTest, LakeLevelFromAHydmoList) {
  MakeLake();
  const std::string list = HydmoList("levels.txt", {{2000, 12, 31, 23, "103"},
                                                    {2001, 1, 1, 0, "100.5"},
                                                    {2001, 1, 1, 1, "-9999"},
                                                    {2001, 1, 1, 2, "101.2"},
                                                    {2001, 1, 1, 3, "113"}});
  Section(1, ReservoirBlock(list));
  ASSERT_EQ(Build(), 0);
  ASSERT_EQ(model_->Rules().size(), 1u);
  const auto& rule = static_cast<const ReservoirAssimilationRule&>(*model_->Rules()[0]);
  EXPECT_EQ(rule.LakeId(), 6);
  EXPECT_EQ(rule.GetFormat(), ReservoirAssimilationRule::Format::kHydmo);
  EXPECT_EQ(rule.SkipRows(), 0);
  Step(0);
  ExpectLake(100.5);  // 0.5 m over 200 m²: 100 m³, 500 mm on each cell
  Step(1);            // -9999: the lake keeps its level
  ExpectLake(100.5);
  Step(2);
  ExpectLake(101.2);
  Step(3);  // 10 m above the top of the table (103 m): the highest level taken
  ExpectLake(113);
}

TEST_F(DataAssimilationTest, SkipRowsOfAHydmoList) {
  struct Case {
    int skiprows;
    double levels[4];  // after the steps of hours 0..3
  } cases[] = {
      // 1 ends the applied record's line only: every record is applied.
      {1, {100.1, 100.2, 100.3, 100.4}},
      // 2 skips one record line after each applied record: hours 1 and 3 are not applied.
      {2, {100.1, 100.1, 100.3, 100.3}},
  };
  MakeLake();
  const std::string list = HydmoList("levels.txt", {{2001, 1, 1, 0, "100.1"},
                                                    {2001, 1, 1, 1, "100.2"},
                                                    {2001, 1, 1, 2, "100.3"},
                                                    {2001, 1, 1, 3, "100.4"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skiprows);
    Section(1, ReservoirBlock(list, "  options = {\n    format = hydmo;\n    skiprows = " +
                                        std::to_string(c.skiprows) + ";\n  }\n"));
    ASSERT_EQ(Build(), 0);
    for (int h = 0; h < 4; ++h) {
      SCOPED_TRACE(h);
      Step(h);
      ExpectLake(c.levels[h]);
    }
  }
  EXPECT_THAT(Console(), Not(HasSubstr("WARNING")));
}

// A "ravo" line: the date in columns 22..34, the level right-aligned in columns 39..48.
std::string RavoLine(int year, int month, int day, int hour, const std::string& level) {
  char line[64];
  std::snprintf(line, sizeof line, "%-22s%04d-%02d-%02d %02d:00 %10s", "gauge 4711", year, month,
                day, hour, level.c_str());
  return line;
}

TEST_F(DataAssimilationTest, LakeLevelFromARavoList) {
  ASSERT_EQ(RavoLine(2001, 1, 1, 0, "100.5").substr(22, 4), "2001");
  ASSERT_EQ(RavoLine(2001, 1, 1, 0, "100.5").substr(39, 10), "     100.5");
  MakeLake();
  WriteFile(Path("ravo.txt"),
            "station gauge 4711\nunit m a.s.l.\n---\n" + RavoLine(2000, 12, 31, 23, "103.0") +
                "\n" + RavoLine(2001, 1, 1, 0, "100.5") + "\n" + RavoLine(2001, 1, 1, 1, "-9999") +
                "\n" + RavoLine(2001, 1, 1, 2, "101.2") + "\n\n");
  Section(1, ReservoirBlock(Path("ravo.txt"),
                            "  options = {\n    format = ravo;\n    skiprows = 0;\n  }\n"));
  ASSERT_EQ(Build(), 0);
  const auto& rule = static_cast<const ReservoirAssimilationRule&>(*model_->Rules()[0]);
  EXPECT_EQ(rule.GetFormat(), ReservoirAssimilationRule::Format::kRavo);
  EXPECT_EQ(rule.NextLevel(), 100.5);
  Step(0);
  ExpectLake(100.5);
  Step(1);
  ExpectLake(100.5);
  Step(2);
  ExpectLake(101.2);
  // The empty line ends the list.
  Step(3);
  ExpectLake(101.2);
  EXPECT_FALSE(rule.HasPendingRecord());
}

// A level to be applied that the lake cannot have: below its lowest cell (100 m) or more than
// 10 m above the top of its level/volume table (103 m). A record passed over before the
// start is never applied and never refused.
TEST_F(DataAssimilationTest, LevelsTheLakeCannotHaveEndTheStep) {
  MakeLake();
  HydmoList("high.txt",
            {{2000, 12, 31, 23, "1e308"}, {2001, 1, 1, 0, "100.5"}, {2001, 1, 1, 1, "1e308"}});
  HydmoList("low.txt", {{2001, 1, 1, 0, "99.5"}});
  HydmoList("hair.txt", {{2001, 1, 1, 0, "113.0000001"}});
  WriteFile(Path("high_ravo.txt"), "a\nb\nc\n" + RavoLine(2001, 1, 1, 0, "113.01") + "\n");
  const struct {
    const char* list;
    std::string options;
    int hour;  // of the failing step
    std::string message;
  } cases[] = {
      {"high.txt", "", 1,
       "lake level 1e+308 m on line 8 of input list file " + Path("high.txt") +
           " for reservoir-type data assimilation for reservoir 6 lies outside 100 m (its lowest "
           "cell) to 113 m (10 m above the top of its level/volume table)"},
      {"low.txt", "", 0, "lake level 99.5 m on line 6 of input list file " + Path("low.txt")},
      // Six digits showed it as 113, the highest level taken.
      {"hair.txt", "", 0,
       "lake level 113.0000001 m on line 6 of input list file " + Path("hair.txt") +
           " for reservoir-type data assimilation for reservoir 6 lies outside 100 m (its lowest "
           "cell) to 113 m"},
      {"high_ravo.txt", "  options = {\n    format = ravo;\n    skiprows = 0;\n  }\n", 0,
       "lake level 113.01 m on line 4 of input list file " + Path("high_ravo.txt")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    reservoir_.SetLakeVolume(0);
    Section(1, ReservoirBlock(Path(c.list), c.options));
    ASSERT_EQ(Build(), 0) << Console();
    for (int h = 0; h < c.hour; ++h) Step(h);
    EXPECT_EQ(ExitCodeOf([&] { Step(c.hour); }), exit_codes::kAssimilationRule);
    ExpectFatal(std::string(kHead) + c.message);
  }
}

// A rule that cannot be built. "@" in a text stands for the test's directory.
struct BadRuleCase {
  const char* name;
  std::vector<const char*> grids;  // registered before the rule is read
  int lake;                        // 0 none, 1 the lake grids and a lake, 2 a plain reservoir
  std::string block;
  int code;
  std::string message;
};
void PrintTo(const BadRuleCase& c, std::ostream* os) {
  *os << c.name;
}

class BadRuleTest : public DataAssimilationTest, public ::testing::WithParamInterface<BadRuleCase> {
 protected:
  std::string Resolve(std::string text) const {
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at))
      text.replace(at, 1, Path(""));
    return text;
  }
};

TEST_P(BadRuleTest, EndsWithItsMessageAndCode) {
  const BadRuleCase& c = GetParam();
  HydmoList("list.txt", {{2001, 1, 1, 0, "a.asc"}});
  HydmoList("baddate.txt", {{2001, 13, 1, 0, "100"}});
  HydmoList("badlevel.txt", {{2001, 1, 1, 0, "high"}});
  WriteFile(Path("short.txt"), "a\nb\nc\n2001-01-01 00:00 100.5\n");
  for (const char* g : c.grids) Register(g, NewGrid(0));
  if (c.lake > 0) MakeLake(c.lake == 1);
  Section(1, Resolve(c.block));
  EXPECT_EQ(Build(), c.code);
  EXPECT_EQ(model_->controlFile, nullptr);
  if (c.code == exit_codes::kGridMissing)
    EXPECT_THAT(Console(), HasSubstr(c.message));
  else
    ExpectFatal(Resolve(c.message));
}

const std::string kWeighing =
    "  options = {\n    split-into-liquid-and-solid = false;\n"
    "    weighing-by-glacierized-fraction = true;\n  }\n";
const std::string kSplit =
    "  options = {\n    split-into-liquid-and-solid = true;\n"
    "    weighing-by-glacierized-fraction = false;\n    default-liquid-percentage = 20;\n  }\n";
const std::string kGlacierText =
    " not available as grid in the actual model configuration\nset "
    "\"weighing-by-glacierized-fraction\" to false when glacier model is inactive \n";
const std::string kRavoOptions = "  options = {\n    format = ravo;\n    skiprows = 0;\n  }\n";
std::string Grid(const std::string& options) {
  return "grid {\n  grid-ID = assimilated;\n  listfilename = @list.txt;\n" + options + "}\n";
}
std::string Lake(const std::string& list, const std::string& options = "", int code = 6) {
  return "reservoir {\n  lake-ID = " + std::to_string(code) +
         ";\n  AverageWaterTable = 100;\n  listfilename = @" + list + ";\n" + options + "}\n";
}
std::string Missing(const std::string& name) {
  return std::string(kHead) + "entity " + name +
         " not available as grid in the actual model configuration" + kDash;
}

const BadRuleCase kBadRules[] = {
    {"UnknownGrid",
     {},
     0,
     "grid {\n  grid-ID = nothing;\n  listfilename = x;\n}\n",
     1210,
     Missing("nothing")},
    {"SplitWithoutLiquid", {}, 0, Grid(kSplit), 1211, Missing("snowstorage_liquid")},
    {"SplitWithoutSolid",
     {"snowstorage_liquid"},
     0,
     Grid(kSplit),
     1212,
     Missing("snowstorage_solid")},
    {"WeighingWithoutTotal",
     {},
     0,
     Grid(kWeighing),
     1214,
     std::string(kHead) + "entity TotalSnowStorage_onGlacier" + kGlacierText + kDash},
    {"WeighingWithoutSolid",
     {"TotalSnowStorage_onGlacier"},
     0,
     Grid(kWeighing),
     1215,
     std::string(kHead) + "entity SolidSnowStorage_onGlacier" + kGlacierText + kDash},
    {"WeighingWithoutLiquid",
     {"TotalSnowStorage_onGlacier", "SolidSnowStorage_onGlacier"},
     0,
     Grid(kWeighing),
     1216,
     std::string(kHead) + "entity LiquidSnowStorage_onGlacier" + kGlacierText + kDash},
    {"WeighingWithoutGlacierCells",
     {"TotalSnowStorage_onGlacier", "SolidSnowStorage_onGlacier", "LiquidSnowStorage_onGlacier"},
     0,
     Grid(kWeighing),
     1214,
     std::string(kHead) + "entity GlacierizedCells" + kGlacierText + kDash},
    {"GridListNotOpened",
     {},
     0,
     "grid {\n  grid-ID = assimilated;\n  listfilename = @nolist.txt;\n}\n",
     1200,
     std::string(kHead) +
         "error opening input list file @nolist.txt for grid-type data assimilation in entity "
         "assimilated" +
         kDash},
    {"KeyMissing",
     {},
     0,
     "grid {\n  grid-ID = assimilated;\n}\n",
     1299,
     std::string(kHead) +
         "key \"listfilename\" missing or without a valid value in grid-type data assimilation "
         "in entity assimilated" +
         kDash},
    {"ReservoirWithoutLakeGrids", {}, 0, Lake("list.txt"), 33, "ponding_storage"},
    {"NoSuchReservoir",
     {},
     1,
     Lake("list.txt", "", 9),
     1220,
     std::string(kHead) +
         "reservoir 9 as defined for data assimilation not found in the actual model "
         "configuration" +
         kDash},
    {"ReservoirThatIsNoLake",
     {},
     2,
     Lake("list.txt"),
     1220,
     std::string(kHead) +
         "reservoir 6 as defined for data assimilation is not a lake: its level cannot be set "
         "without the lake model" +
         kDash},
    {"UnknownFormat",
     {},
     1,
     Lake("list.txt", "  options = {\n    format = csv;\n    skiprows = 0;\n  }\n"),
     1220,
     std::string(kHead) + "for reservoir 6: format csvnot defined " + kDash},
    {"ReservoirListNotOpened",
     {},
     1,
     Lake("nolist.txt"),
     1200,
     std::string(kHead) +
         "error opening input list file @nolist.txt for reservoir-type data assimilation for "
         "reservoir 6" +
         kDash},
    {"BadDate",
     {},
     1,
     Lake("baddate.txt"),
     1205,
     std::string(kHead) +
         "error reading datetime format in @baddate.txt for reservoir-type data assimilation "
         "for reservoir 6" +
         kDash},
    {"LevelNotANumber",
     {},
     1,
     Lake("badlevel.txt"),
     1299,
     std::string(kHead) +
         "error reading line 6 of input list file @badlevel.txt for reservoir-type data "
         "assimilation for reservoir 6" +
         kDash},
    {"RavoLineTooShort",
     {},
     1,
     Lake("short.txt", kRavoOptions),
     1299,
     std::string(kHead) +
         "error reading line 4 of input list file @short.txt for reservoir-type data "
         "assimilation for reservoir 6" +
         kDash},
};
INSTANTIATE_TEST_SUITE_P(DataAssimilation, BadRuleTest, ::testing::ValuesIn(kBadRules), CaseName());

TEST_F(DataAssimilationTest, ControlFileEndingInABlockKeepsTheCompleteOnes) {
  const std::string list = HydmoList("list.txt", {{2001, 1, 1, 0, "a.asc"}});
  Section(3, GridBlock(list) + "\ngrid {\n  grid-ID = assimilated;\n");
  ASSERT_EQ(Build(), 0);
  EXPECT_EQ(model_->Rules().size(), 1u);
  EXPECT_THAT(Console(), HasSubstr("data assimilation: the control file ends after 1 of 3 rule "
                                   "blocks; only those are applied"));
  EXPECT_THAT(ReadFile(DiagnosticsFileName()), HasSubstr("level=\"2\""));  // a WARNING
}

}  // namespace
}  // namespace hydmo::test
