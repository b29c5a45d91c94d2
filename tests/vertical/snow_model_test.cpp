// Set-up of the snow model from its control-file sections on a small domain of one
// process: the values read and checked, the statistics, the grids it registers, the
// glaciers and the permafrost.
#include "vertical/snow_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_table.h"
#include "core/tracer_definition.h"
#include "core/zone_statistic.h"
#include "test_util.h"
#include "vertical/snow_domain_fixture.h"
#include "vertical/snow_sections.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr double N = -9999;  // nodata
// The expectation tables, elevation literals and StorageLastRow checks are laid out by hand for 3
// rows and 4 columns, and ExpectGrid indexes them with these constants. A new size here needs the
// tables changed with it.
constexpr int kRows = 3;
constexpr int kCols = 4;
using Values = std::vector<std::vector<double>>;

// Model zones and sub-basins of the domain (N outside):
//   1 1 2 2
//   1 1 2 2
//   N 1 2 2
const Values kZones = {{1, 1, 2, 2}, {1, 1, 2, 2}, {N, 1, 2, 2}};

// Tests follow one order: write the control file, register the input grids in table_, call Build,
// then read model_, table_, the console and the files. Build constructs the model and looks up its
// required grids at once, so a grid added later is seen only by calls that search the table again,
// such as SelectInputGrids or ReadLakeModel.
class SnowModelTest : public SnowDomainTest<kRows> {
 protected:
  // The order of the AddGrid calls is relied on elsewhere. Tests change the elevation through
  // table_[2], and tests that empty the table register grids_[0] to grids_[4] again under the same
  // five names. A grid inserted between these would shift both.
  void SetUp() override {
    SnowDomainTest::SetUp();
    AddGrid("zonegrid", kZones);       // entry 1
    AddGrid("elevation", Fill(1000));  // entry 2
    AddGrid("zonegrid_soilmodel", kZones);
    AddGrid("albedo", Fill(0.2));
    AddGrid("landuse1", Fill(3));
    // The two shares are those of the zones in kZones: 5 of the 11 domain cells belong to
    // sub-basin 1 and 6 to sub-basin 2. They come back in the statistics headers as 0.4545455 and
    // 0.5454545.
    SetDomainContext(5.0 / 11, 6.0 / 11, 1440);
  }

  // Fills the cell (3,1) outside the zones as well, so an input made this way has no nodata cell.
  static Values Fill(double v) { return Values(kRows, std::vector<double>(kCols, v)); }

  // The grids the energy-balance, slide and redistribution methods look up.
  void AddMethodGrids(int method) {
    // A method can belong to several groups, so the conditions are independent: method 7 is in all
    // three and gets cloudiness, four slide fractions, slope_angle and deposition_index. The
    // vapor_pressure grid of method 4 is not added here; a test that expects method 4 to build
    // registers it itself.
    if (IsEnergyBalanceMethod(method)) AddGrid("cloudiness", Fill(0.5));
    if (IsSlideMethod(method)) {
      // Four fractions of 0.25 add up to 1 in each cell.
      for (int k = 1; k <= 4; ++k) AddGrid("slidefraction" + std::to_string(k), Fill(0.25));
      AddGrid("slope_angle", Fill(20));
    }
    if (IsRedistributionMethod(method)) AddGrid("deposition_index", Fill(1));
  }
  void WriteAsciiGrid(const std::string& name, const Values& values) const {
    std::string text =
        "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1000\n"
        "nodata_value -9999\n";
    for (const auto& row : values) {
      for (double v : row) text += std::to_string(v) + " ";
      text += "\n";
    }
    WriteFile(Path(name), text);
  }

  // Writes "[snow_model]" (its first `count` lines) and, when given, more sections.
  void WriteControl(const std::vector<std::string>& lines, size_t count = 65,
                    const std::string& more = "") const {
    // The leading section means that "[snow_model]" has to be found by its key and not by its
    // position. The text of more follows directly on the last line written, so a reader that takes
    // one line too many runs into the next section header. Each call replaces the whole file.
    WriteFile(context_.controlFileName,
              "[other_model]\n1\n60\n[snow_model]\n" + Join(lines, count) + more);
  }
  static size_t LinesOfMethod(int method) { return method > 4 ? 65 : 43; }
  void WriteMethod(int method, const std::string& more = "") const {
    // Cutting the section at the length the method reads puts more where the reader should already
    // have stopped.
    WriteControl(DefaultSnowLines(method), LinesOfMethod(method), more);
  }

  // Returns the error code that the constructor stores in its first argument. The start value -1
  // shows up in the result if the constructor sets nothing. Set-up failures are expected as this
  // code and not as an exception, unlike those of later calls such as SelectInputGrids or
  // ReadLakeModel. The new model is complete before the assignment destroys the old one, so tests
  // that build repeatedly reset model_ and the grid table between the builds.
  int Build() {
    int error = -1;
    const int thrown =
        ExitCodeOf([&] { model_ = std::make_unique<SnowModel>(error, context_, &registry_, 200); });
    EXPECT_EQ(thrown, 0) << "the constructor must not throw";
    if (model_) {
      // The control file has to be closed on success and on failure alike; this check runs after
      // both.
      EXPECT_EQ(model_->controlFile, nullptr);
    }
    return error;
  }
  // Searches entries from 1 up to the first one without a file name, so an entry behind a gap is
  // not found. The result 0 means "not registered" and cannot be confused with a hit, because the
  // search starts at 1.
  int Entry(const std::string& name) const {
    for (int i = 1; i < kGridTableLimit && table_[i].hasFileName; ++i)
      if (table_[i].gridName == name) return i;
    return 0;
  }
  // Grids count rows and columns from 1, the expected table from 0. Nodata is compared like any
  // other value, so the expectation must hold N where the grid should have it. The null check
  // leaves only this helper; the calling test goes on.
  void ExpectGrid(const std::string& name, const Values& expected) const {
    SCOPED_TRACE(name);
    GridMatrix g = Grid(name);
    ASSERT_NE(g, nullptr);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        EXPECT_DOUBLE_EQ(g[r][c], expected[r - 1][c - 1]) << "row " << r << " col " << c;
  }
  // A FATAL entry holding text: on the console without its level prefix, in the
  // diagnostics file in an entry of level 0.
  void ExpectFatal(std::string text) const {
    const std::string prefix = "FATAL: ";
    // Expected texts may be given with or without the level prefix, so a case table can quote a
    // message in either form. The prefix is cut only at the very start of the text.
    if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
    EXPECT_THAT(Console(), HasSubstr(text));
    const std::string file = ReadFile(DiagnosticsFileName());
    // The file holds the message in escaped form, so the expected text has to go through the same
    // escaping before it can be found.
    const size_t at = file.find(DiagnosticsStream::EscapeForFile(text));
    ASSERT_NE(at, std::string::npos) << file;
    // Searching backwards from the message finds the opening of the entry that contains it. Only
    // the part between that opening and the message is tested for the level, so the level of a
    // neighbouring entry cannot satisfy the check.
    const size_t line = file.rfind("<line", at);
    ASSERT_NE(line, std::string::npos);
    EXPECT_THAT(file.substr(line, at - line), HasSubstr("level=\"0\""));
  }
};

// 0 in the domain, nodata outside.
const Values kZeroInDomain = {{0, 0, 0, 0}, {0, 0, 0, 0}, {N, 0, 0, 0}};

// ---- the section "[snow_model]" ----

struct SectionCase {
  // One changed line of an otherwise valid section, with the exit code and message it should lead
  // to. The method must be one that reads the line: lines from 44 on have an effect only with a
  // method above 4. When code is 0 the message is not used.
  const char* name;
  int method;
  int line;  // 1-based line of "[snow_model]" replaced by text
  const char* text;
  int code;  // 0: accepted
  const char* message;
};

// Googletest finds this overload through the namespace of the type and prints the case name on a
// failure, where it would otherwise print the raw bytes of the struct. It therefore has to stay in
// the same namespace as SectionCase.
void PrintTo(const SectionCase& c, std::ostream* os) {
  *os << c.name;
}

// The fixture already derives from the Googletest base class, so only the parameter interface is
// added; TestWithParam would bring in that base a second time.
class SnowSectionTest : public SnowModelTest, public ::testing::WithParamInterface<SectionCase> {};

TEST_P(SnowSectionTest, LineCheck) {
  const SectionCase& c = GetParam();
  std::vector<std::string> lines = DefaultSnowLines(c.method);
  lines[static_cast<size_t>(c.line - 1)] = c.text;
  WriteControl(lines, LinesOfMethod(c.method));
  AddMethodGrids(c.method);
  // A wrong code ends the test here, so the model is not questioned when it should have been
  // accepted but was refused.
  ASSERT_EQ(Build(), c.code);
  if (c.code != 0) {
    ExpectFatal(c.message);
  } else {
    EXPECT_EQ(model_->IsActive(), 1);
    EXPECT_THAT(Console(), Not(HasSubstr("FATAL")));
  }
}

// The rejected values lie at or just beyond a bound, the accepted ones at the end of the list lie
// exactly on it. The slopes include 0 and 90, the mass fraction and the long-wave factors exclude
// 0 and include their upper bound 1 or 3, and the deposition factor excludes 0. Code 408 is shared
// by three parameters, so only the message tells them apart. A line without a readable number
// gives 17 instead.
const SectionCase kSectionCases[] = {
    // A line end and one character do not make a file name.
    {"ShortLine44", 5, 44, "a", 404,
     "FATAL: cannot read additional parameters for snow model methods 5 to 11 from "},
    {"DepositionSlope91", 8, 59, "91", 405,
     "FATAL: maxDepositionSlope not within parameter bounds of [0...90] Here: 91"},
    {"DepositionFactor0", 8, 60, "0", 406,
     "FATAL: maxDepositionFactor not within parameter bounds of (0...inf). Here: 0"},
    {"SlideSlopeNegative", 8, 61, "-1", 407,
     "FATAL: minSlideSlope not within parameter bounds of [0...90]. Here: -1"},
    {"SlideMassFraction0", 8, 62, "0", 408,
     "FATAL: slideMassFrac not within parameter bounds of (0...1.0]. Here: 0"},
    {"LongWaveIn3point1", 5, 63, "3.1", 408,
     "FATAL: incoming long wave radiation correction factor LWINcorr not within parameter "
     "bounds of (0...3.0]. Here: 3.1"},
    {"LongWaveOut0", 5, 64, "0", 408,
     "FATAL: outgoing long wave radiation correction factor LWOUTcorr not within parameter "
     "bounds of (0...3.0]. Here: 0"},
    {"MonthlyLineWithoutNumber", 1, 9, "none", 17,
     "error in control file, MonthlyDDF for ; snow_modelnot found!"},
    {"WindLineWithoutNumber", 1, 11, "", 17,
     "error in control file, MonthlyWindMeltFactor for ; snow_modelnot found!"},
    {"UnreadableT0", 1, 6, "warm", 17, "error in control file, T0 for ; snow_modelnot found!"},
    {"DepositionSlope0", 8, 59, "0", 0, ""},
    {"DepositionSlope90", 8, 59, "90", 0, ""},
    {"SlideSlope0", 8, 61, "0", 0, ""},
    {"SlideSlope90", 8, 61, "90", 0, ""},
    {"SlideMassFraction1", 8, 62, "1", 0, ""},
    {"LongWaveIn3", 5, 63, "3", 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, SnowSectionTest, ::testing::ValuesIn(kSectionCases), CaseName());

TEST_F(SnowModelTest, ShortLine44NamesTheControlFile) {
  std::vector<std::string> lines = DefaultSnowLines(7);
  lines[43] = "";
  WriteControl(lines);
  EXPECT_EQ(Build(), exit_codes::kSnowExtraBlock);
  ExpectFatal("FATAL: cannot read additional parameters for snow model methods 5 to 11 from " +
              context_.controlFileName);
}

TEST_F(SnowModelTest, ValuesOfTheSectionAndTheMonthlyLines) {
  std::vector<std::string> lines = DefaultSnowLines(5);
  // Twelve values: January 1 .. December 12.
  lines[9] = "1 2 3 4 5 6 7 8 9 10 11 12   temperature melt factors";
  // Three numbers are too few for the months, so the values 0.4 and 0.5 are dropped and 0.3
  // applies throughout. Twelve numbers, as in the line before, are taken month by month.
  lines[10] = "0.3 0.4 0.5   fewer than twelve: the first for every month";
  WriteControl(lines);
  AddMethodGrids(5);
  ASSERT_EQ(Build(), 0);
  const SnowParameters& p = model_->Parameters();
  EXPECT_EQ(p.method, 5);
  EXPECT_EQ(model_->GetMethod(), 5);
  EXPECT_DOUBLE_EQ(p.transzone, 1.0);
  EXPECT_DOUBLE_EQ(p.T0R, 0.5);
  EXPECT_DOUBLE_EQ(p.CRFR, 0.05);
  // The monthly arrays have 14 entries. Entries 1 to 12 are the months, and 0 and 13 repeat the
  // month beyond the turn of the year, so the neighbours m - 1 and m + 1 of a month exist for
  // January and December too.
  for (int m = 0; m <= 13; ++m) {
    SCOPED_TRACE(m);
    EXPECT_DOUBLE_EQ(p.degreeDayFactor[m], 2.5);  // one value: every entry
    EXPECT_DOUBLE_EQ(p.windMeltFactor[m], 0.3);
  }
  for (int m = 1; m <= 12; ++m) EXPECT_DOUBLE_EQ(p.temperatureMeltFactor[m], m);
  EXPECT_DOUBLE_EQ(p.temperatureMeltFactor[0], 12);  // December before January
  EXPECT_DOUBLE_EQ(p.temperatureMeltFactor[13], 1);  // January after December
  // RMF from 1 to 3: amplitude (3 - 1) / 2 = 1, mean 1 + 1 = 2.
  EXPECT_DOUBLE_EQ(p.RMFAmplitude, 1);
  // The mean is the lower bound plus the amplitude, so mean minus amplitude gives back 1 and mean
  // plus amplitude gives 3. SeasonalFactorsOfTheDay uses both values in a sine over the year.
  EXPECT_DOUBLE_EQ(p.RMFMean, 2);
  EXPECT_DOUBLE_EQ(p.energyBalanceScaling, 1.0);
  EXPECT_EQ(model_->Outputs().rainFraction.name, "rain.asc");
  EXPECT_EQ(model_->Outputs().snowTemperature.name, "snowtemp.asc");
  EXPECT_FALSE(model_->HasGlaciers());
  EXPECT_FALSE(model_->HasPermafrost());
}

TEST_F(SnowModelTest, MissingEnergyBalanceScalingWarnsAndKeepsOne) {
  std::vector<std::string> lines = DefaultSnowLines(5);
  WriteControl(lines, 64, "[next_section]\n1\n");
  AddMethodGrids(5);
  ASSERT_EQ(Build(), 0);
  EXPECT_DOUBLE_EQ(model_->Parameters().energyBalanceScaling, 1.0);
  EXPECT_THAT(Console(), HasSubstr("Could not read the optional parameter EnBalScaling (double),\n"
                                   "for snow melt methods with energy baöance that will be used "
                                   "for scaling the energy balance (i.e. affect melt rates)\n"
                                   "Setting default values of 1.0"));
}

TEST_F(SnowModelTest, EnergyBalanceScalingIsRead) {
  std::vector<std::string> lines = DefaultSnowLines(5);
  // A value other than the default 1.0 is needed here, otherwise a line that was ignored would
  // pass unnoticed.
  lines[64] = "0.75 scaling";
  WriteControl(lines);
  AddMethodGrids(5);
  ASSERT_EQ(Build(), 0);
  EXPECT_DOUBLE_EQ(model_->Parameters().energyBalanceScaling, 0.75);
  EXPECT_THAT(Console(), Not(HasSubstr("EnBalScaling")));
}

TEST_F(SnowModelTest, RainThresholdBelowMeltThresholdIsRaised) {
  std::vector<std::string> lines = DefaultSnowLines(1);
  // T0R is -1.0 and T0 is 0.5. The two contradict each other, and the set-up solves this by
  // lifting T0R to 0.5 and going on. The entry in the diagnostics file has level 1, where a fatal
  // one has level 0.
  lines[4] = "-1.0 T0R";
  lines[5] = "0.5 T0";
  WriteControl(lines, 43);
  ASSERT_EQ(Build(), 0);
  EXPECT_DOUBLE_EQ(model_->GetT0R(), 0.5);
  EXPECT_THAT(Console(),
              HasSubstr("   T0R (threshold temperature rain/snow) < T0 (threshold temperature snow "
                        "melt)  \n   because these thresholds are contradicting each other, T0R "
                        "was set to T0!"));
  EXPECT_THAT(ReadFile(DiagnosticsFileName()), HasSubstr("level=\"1\""));
}

TEST_F(SnowModelTest, MethodsUpToFourReadNothingAfterLine43) {
  // The next section follows at once: reading on would fail.
  WriteControl(DefaultSnowLines(4), 43, "[other]\nx\n");
  // Method 4 needs this grid; without it the build would end with kGridMissing before the test
  // could show anything about the lines read.
  AddGrid("vapor_pressure", Fill(8));
  ASSERT_EQ(Build(), 0);
  EXPECT_EQ(model_->Outputs().snowTemperature.name, "");
}

TEST_F(SnowModelTest, MissingSectionSwitchZeroAndRoutingOnly) {
  WriteFile(context_.controlFileName, "[other_model]\n1\n60\n");
  EXPECT_EQ(Build(), exit_codes::kControlFileKey);
  ExpectFatal("error in control file, [snow_model]; (EOF)not found!");

  std::vector<std::string> lines = DefaultSnowLines(1);
  lines[0] = "0 switch";
  // With the switch at 0 the two lines written are enough: the model asks for neither parameters
  // nor grids, and its grid pointers stay null.
  WriteControl(lines, 2);
  ASSERT_EQ(Build(), 0);
  EXPECT_EQ(model_->IsActive(), 0);
  EXPECT_EQ(model_->GetMethod(), 0);
  EXPECT_EQ(model_->GetSolidSnowStorageGrid(), nullptr);
  // Every operation of an inactive snow model returns at once.
  SnowModel& snow = *model_;
  // The operations below are given arguments that an active model could not work with, such as
  // null tracer definitions and a state file that does not exist. Each call has to test for the
  // inactive state before it uses an argument, looks up a grid or opens a file.
  double row[3] = {0, 1, 2};
  double* rows[2] = {row, row};
  snow.SetRadiationCorrectionGrid(rows);
  EXPECT_EQ(snow.GetT0R(), 0);
  EXPECT_EQ(snow.GetTransitionZone(), 0);
  snow.SelectInputGrids(1);
  snow.ReadLakeModel("[lake_model]");
  snow.SetHeatTransferActive(true);
  snow.SetLayeredSnow(true, nullptr, 1.5);
  snow.SetDumpMode(true, false, false, 5);
  snow.SetSubbasinRunoff(rows);
  EXPECT_EQ(snow.initialised, 0);  // only an active snow model is marked
  snow.ReadState("storage.ftz", 1);
  int error = -1;
  // The start value -1 shows that an inactive model still reports success: it has to set error to
  // 0 even though it sets up no tracer.
  snow.SetupTracers(error, 2, nullptr, nullptr, 200);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(snow.tracerCount, 0);
  snow.RunTimeStep({0, 12, 1, 1, 2001});
  snow.FinishTimeStep({0, 12, 1, 1, 2001});
  snow.FlushBuffers();
  EXPECT_THAT(Console(), Not(HasSubstr("not available")));

  // With routing only, the model stays inactive although the switch line itself asks for it. No
  // grid is registered either, as the failed lookup below shows.
  context_.routingOnly = 1;
  WriteControl(DefaultSnowLines(1), 2);  // nothing past the time step is read
  ASSERT_EQ(Build(), 0);
  EXPECT_EQ(model_->IsActive(), 0);
  EXPECT_EQ(Entry("snowstorage_solid"), 0);
}

TEST_F(SnowModelTest, TimeStepShorterThanTheShiftToTheStepEnd) {
  // The time step must be at least as long as min_to_int_end. The value 721 exceeds the step in
  // the default lines, so the set-up refuses the combination with a code of its own.
  context_.minToIntEnd = 721;
  WriteControl(DefaultSnowLines(1), 43);
  EXPECT_EQ(Build(), exit_codes::kTimeStepTooShort);
  EXPECT_THAT(Console(), HasSubstr("is shorter than the parameter min_to_int_end"));
}

// ---- grids ----

struct MissingGridCase {
  // One required grid left out. The test registers the other grids of the method, so the failure
  // can only come from the one named in missing.
  const char* name;
  int method;
  int timeStep;  // minutes
  const char* missing;
};

void PrintTo(const MissingGridCase& c, std::ostream* os) {
  *os << c.name;
}

class SnowMissingGridTest : public SnowModelTest,
                            public ::testing::WithParamInterface<MissingGridCase> {};

TEST_P(SnowMissingGridTest, EndsWith33) {
  const MissingGridCase& c = GetParam();
  std::vector<std::string> lines = DefaultSnowLines(c.method);
  // The time step is held in the control file and in the context. Both are set to the value of the
  // case, so the set-up sees one consistent step.
  lines[1] = std::to_string(c.timeStep);
  context_.modelTimeStep = c.timeStep;
  WriteControl(lines, LinesOfMethod(c.method));
  if (c.timeStep > 720 && std::string(c.missing) != "temperature_night")
    AddGrid("temperature_night", Fill(-2));
  if (IsEnergyBalanceMethod(c.method) && std::string(c.missing) != "cloudiness")
    AddGrid("cloudiness", Fill(0.5));
  if (IsSlideMethod(c.method)) {
    // For the case SlideFractionMethod8 this registers slidefraction1, 2 and 4 and leaves out
    // slidefraction3, so a lookup that tested only the first of the four would not report the gap.
    for (int k = 1; k <= 4; ++k) {
      const std::string name = "slidefraction" + std::to_string(k);
      if (name != c.missing) AddGrid(name, Fill(0.25));
    }
    if (std::string(c.missing) != "slope_angle") AddGrid("slope_angle", Fill(20));
  }
  if (IsRedistributionMethod(c.method) && std::string(c.missing) != "deposition_index")
    AddGrid("deposition_index", Fill(1));
  EXPECT_EQ(Build(), exit_codes::kGridMissing);
  ExpectFatal(std::string(c.missing) +
              " not found in memory,\nThese data are needed within "
              "snow_model");
}

// Steps of 720 minutes keep temperature_night out of the requirements, so only the first case,
// with 1440 minutes, can fail on it. Cloudiness is checked for each of the four energy-balance
// methods 5, 6, 7 and 11. Method 14 needs slide and redistribution grids; here only its slope is
// left out.
const MissingGridCase kMissingGridCases[] = {
    {"NightTemperatureForDailySteps", 1, 1440, "temperature_night"},
    {"CloudinessMethod5", 5, 720, "cloudiness"},
    {"CloudinessMethod6", 6, 720, "cloudiness"},
    {"CloudinessMethod7", 7, 720, "cloudiness"},
    {"CloudinessMethod11", 11, 720, "cloudiness"},
    {"SlideFractionMethod8", 8, 720, "slidefraction3"},
    {"SlopeMethod14", 14, 720, "slope_angle"},
    {"DepositionIndexMethod10", 10, 720, "deposition_index"},
    {"VapourPressureMethod4", 4, 720, "vapor_pressure"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SnowMissingGridTest, ::testing::ValuesIn(kMissingGridCases),
                         CaseName());

TEST_F(SnowModelTest, NoNightTemperatureNeededFor720MinuteSteps) {
  std::vector<std::string> lines = DefaultSnowLines(1);
  // This is the longest step that does without the night temperature; the grid is required only
  // above 720 minutes.
  lines[1] = "720";
  WriteControl(lines, 43);
  EXPECT_EQ(Build(), 0);
}

TEST_F(SnowModelTest, NoFreeGridTableEntry) {
  WriteControl(DefaultSnowLines(1), 43);
  // Registered before the table is filled up, so a lack of this input cannot be the reason for the
  // failure.
  AddGrid("temperature_night", Fill(-2));
  // Each pass takes the entry just found, and the next search starts from there, until
  // FirstFreeIndex has none left to return. The flag hasFileName has to be set with the names,
  // because it marks an entry as used.
  for (int i = table_.FirstFreeIndex(1); i > 0; i = table_.FirstFreeIndex(i)) {
    table_[i].fileName = table_[i].gridName = "filler" + std::to_string(i);
    table_[i].hasFileName = true;
  }
  EXPECT_EQ(Build(), exit_codes::kGridTable);
  ExpectFatal(
      "FATAL: no free grid left. Please contact the author to set the number of available "
      "grids to a larger number 1000");
}

TEST_F(SnowModelTest, ColdStartGridsOfATemperatureIndexMethod) {
  WriteControl(DefaultSnowLines(1), 43);
  AddGrid("temperature_night", Fill(-2));
  // Taken after the last input grid is registered and before Build. With the five grids of the
  // fixture and temperature_night in entries 1 to 6 this is 7, so the nine grids below are
  // expected in entries 7 to 15.
  const int firstFree = table_.FirstFreeIndex(1);
  ASSERT_EQ(Build(), 0);
  // Registered from the first free entry on, in this order.
  const char* order[] = {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total",
                         "days_snow",         "snow_age",           "snow_fraction",
                         "rain_fraction",     "snowcover_outflow",  "melt_from_snowcover"};
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(Entry(order[k]), firstFree + k) << order[k];
    ExpectGrid(order[k], kZeroInDomain);
  }
  // The file name of an output grid comes from the section, while the grid name is fixed by the
  // model. Other models look the grid up by its grid name.
  EXPECT_EQ(table_[Entry("rain_fraction")].fileName, "rain.asc");
  EXPECT_EQ(model_->GetSolidSnowStorageGrid(), Grid("snowstorage_solid"));
  // Snow temperature belongs to the energy-balance methods and max_deposition to the methods that
  // move snow, so a temperature-index method registers neither.
  EXPECT_EQ(Entry("snowtemp"), 0);
  EXPECT_EQ(Entry("max_deposition"), 0);
  EXPECT_FALSE(model_->WholeGridOnRoot());
}

TEST_F(SnowModelTest, EnergyBalanceColdStartHasNoSnowTemperature) {
  WriteMethod(5);
  AddMethodGrids(5);
  ASSERT_EQ(Build(), 0);
  const Values allNodata(kRows, std::vector<double>(kCols, N));
  // Without snow there is no snow temperature, so both temperature grids start as nodata inside
  // the domain as well. EnergyBalance starts as 0 in every cell, including (3,1) outside the
  // zones, which sets it apart from the storages compared with kZeroInDomain.
  ExpectGrid("snowtemp", allNodata);
  ExpectGrid("surftemp", allNodata);
  ExpectGrid("EnergyBalance", Fill(0));
}

TEST_F(SnowModelTest, SlideGridsAndDescendingElevationOrder) {
  // Elevations (rows 1..3):     row-major domain cells 1..11:
  //   10 30 30 20                  1  2  3  4
  //   50 30 40 20                  5  6  7  8
  //    N 60 10 30                     9 10 11
  // Descending, ties in reverse row-major order: (3,2) 60, (2,1) 50, (2,3) 40, then the
  // 30s (3,4), (2,2), (1,3), (1,2), the 20s (2,4), (1,4), the 10s (3,3), (1,1).
  const Values elevation = {{10, 30, 30, 20}, {50, 30, 40, 20}, {N, 60, 10, 30}};
  // Writes straight into the elevation grid in entry 2. This has to happen before Build, because
  // the constructor sorts the cells.
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) table_[2].grid[r][c] = elevation[r - 1][c - 1];
  WriteMethod(8);
  AddMethodGrids(8);
  // Slopes 0, 27.5 (half of 55), 55 and 60 degrees.
  GridMatrix slope = Grid("slope_angle");
  // The limit is 55 degrees and the mass at slope 0 is 1 mm, so these cells give 1, 0.5, 0 and 0.
  // At 60 degrees the formula alone would give about -0.09, which is cut off at 0. The other cells
  // keep the 20 degrees of AddMethodGrids and give 35 / 55, about 0.64.
  slope[1][1] = 0;
  slope[1][2] = 27.5;
  slope[1][3] = 55;
  slope[1][4] = 60;
  ASSERT_EQ(Build(), 0);
  // The methods that move snow between cells need the whole grid in one process, so the storage
  // rows run over the full height.
  EXPECT_TRUE(model_->WholeGridOnRoot());
  EXPECT_EQ(model_->StorageFirstRow(), 1);
  EXPECT_EQ(model_->StorageLastRow(), kRows);
  // The two grids form a list: the k-th domain cell in row-major order holds the row and column of
  // the k-th highest cell. Cell (1,1) holds (3,2), the peak of 60 m, and the last cell (3,4) holds
  // (1,1), one of the two cells of 10 m. The cell outside the domain takes no place in the list
  // and stays nodata.
  ExpectGrid("elev_order_row", {{3, 2, 2, 3}, {2, 1, 1, 2}, {N, 1, 3, 1}});
  ExpectGrid("elev_order_col", {{2, 1, 3, 4}, {2, 3, 2, 4}, {N, 4, 3, 1}});
  // (1 - slope / 55) * 1 mm; 0 from 55 degrees on.
  ExpectGrid("max_deposition", {{1, 0.5, 0, 0},
                                {1 - 20.0 / 55, 1 - 20.0 / 55, 1 - 20.0 / 55, 1 - 20.0 / 55},
                                {N, 1 - 20.0 / 55, 1 - 20.0 / 55, 1 - 20.0 / 55}});
  ExpectGrid("input_mass", kZeroInDomain);
  ExpectGrid("mobile_mass", kZeroInDomain);
  ExpectGrid("deposition", kZeroInDomain);
  EXPECT_EQ(table_[Entry("max_deposition")].fileName, "");
}

TEST_F(SnowModelTest, EqualElevationsAndNoDepositionSlope) {
  std::vector<std::string> lines = DefaultSnowLines(9);
  lines[58] = "0   maxDepositionSlope";
  WriteControl(lines);
  AddMethodGrids(9);
  ASSERT_EQ(Build(), 0);
  ExpectGrid("max_deposition", kZeroInDomain);
  // All 1000 m: the k-th cell gets the k-th from the end of the row-major list.
  ExpectGrid("elev_order_row", {{3, 3, 3, 2}, {2, 2, 2, 1}, {N, 1, 1, 1}});
  ExpectGrid("elev_order_col", {{4, 3, 2, 4}, {3, 2, 1, 4}, {N, 3, 2, 1}});
}

// ---- statistics ----

TEST_F(SnowModelTest, StatisticsHeadersOfEveryMethodFamily) {
  // The titles that a method adds to the common ones, and those that must not turn up. Method 7
  // combines energy balance with snow transport and so has nothing absent; method 1 adds nothing.
  struct Family {
    int method;
    std::vector<std::string> titles;
    std::vector<std::string> absent;
  };
  const std::vector<std::string> always = {"snow_melt_(effective_outflow_from_snow_cover)___",
                                           "snow_melt_only(effective_outflow_from_snow_cover)___",
                                           "snow_storage_in_mm___",
                                           "snow_days____",
                                           "snow_age____",
                                           "p_snow____",
                                           "p_rain____",
                                           "albedo____"};
  const Family families[] = {
      {1, {}, {"snowtemp____", "input_mass____"}},
      {11, {"snowtemp____", "surftemp____"}, {"input_mass____"}},
      {12, {"input_mass____", "mobile_mass____", "deposition____"}, {"snowtemp____"}},
      {7,
       {"snowtemp____", "surftemp____", "input_mass____", "mobile_mass____", "deposition____"},
       {}},
  };
  for (const Family& f : families) {
    SCOPED_TRACE(f.method);
    std::vector<std::string> lines = DefaultSnowLines(f.method);
    // Turns on the statistics that are switched off with code 0: a line ending in "x.sta 0"
    // becomes "x.sta 1001". Only the last character is replaced, so a line with text after the
    // code is left as it is.
    for (std::string& line : lines)
      if (line.size() > 6 && line.substr(line.size() - 6) == ".sta 0")
        line.replace(line.size() - 1, 1, "1001");
    lines[1] = "720";
    WriteControl(lines, LinesOfMethod(f.method));
    // Each family starts with an empty table and the five grids of the fixture. The entries
    // registered by the previous model would otherwise still be there and be found by name.
    table_ = GridTable();
    for (size_t i = 0; i < 5; ++i) {
      // The names must stand in the order in which SetUp added the grids, because grids_[i] is
      // matched to names[i] by position alone.
      const char* names[] = {"zonegrid", "elevation", "zonegrid_soilmodel", "albedo", "landuse1"};
      RegisterNamedGrid(table_[static_cast<int>(i) + 1], names[i], grids_[i]);
    }
    AddMethodGrids(f.method);
    // A fresh registry keeps the statistics of one family from being joined with those of the
    // next.
    registry_ = ZoneStatisticsRegistry();
    ASSERT_EQ(Build(), 0);
    std::string all;
    // A file that the method did not write is read as empty text, so one list of files serves all
    // families, and a title is found in whichever file holds it.
    for (const char* file :
         {"outflow.sta", "melt.sta", "stotal.sta", "days.sta", "age.sta", "psnow.sta", "prain.sta",
          "albedo.sta", "snowtemp.sta", "surftemp.sta", "inmass.sta", "mobile.sta", "depo.sta"})
      all += ReadFile(Path(file));
    std::vector<std::string> expected = always;
    expected.insert(expected.end(), f.titles.begin(), f.titles.end());
    for (const std::string& title : expected)
      EXPECT_THAT(all, HasSubstr("\n" + title + "_submodel:snow_model\n"));
    for (const std::string& title : f.absent) EXPECT_THAT(all, Not(HasSubstr(title)));
    // Files left from this family would supply titles to the next one and could both hide a
    // missing title and break the check for absent ones.
    for (const char* file :
         {"outflow.sta", "melt.sta", "stotal.sta", "days.sta", "age.sta", "psnow.sta", "prain.sta",
          "albedo.sta", "snowtemp.sta", "surftemp.sta", "inmass.sta", "mobile.sta", "depo.sta"})
      std::filesystem::remove(Path(file));
    model_.reset();
  }
}

// ---- glaciers ----

class GlacierTest : public SnowModelTest {
 protected:
  void SetUp() override {
    SnowModelTest::SetUp();
    snowLines_ = DefaultSnowLines(1);
    // With a 720-minute step no test of this class needs the temperature_night grid.
    snowLines_[1] = "720";
  }
  void WriteGlacier(const std::vector<std::string>& lines, size_t count) const {
    WriteControl(snowLines_, 43, count == 0 ? "" : "[ice_firn]\n" + Join(lines, count));
  }
  // The dynamic glacier methods take the glacier area from these two grids; the static ones use
  // ice_firn instead.
  void AddDynamicGrids(const Values& fraction, const Values& codes) {
    AddGrid("GlacierizedCells", fraction);
    AddGrid("GlacierCodes", codes);
  }
  std::vector<std::string> snowLines_;
};

// Glacier fractions and codes of a dynamic glacier with one cell at 2000 m + 100 m:
const Values kFraction = {{0.5, 0, 0, 0}, {0, 0, 0, 0}, {N, 0, 0, 1}};
// Fractions and codes belong together: (1,1) is half covered by glacier 1 and (3,4) fully by
// glacier 2, while cells without ice have nodata as their code. The case GlacierCellWithoutCode
// breaks this pairing at (1,1).
const Values kCodes = {{1, N, N, N}, {N, N, N, N}, {N, N, N, 2}};

// One set-up that has to fail, either through a changed line, a section that is cut short or left
// out, or a pair of grids that do not fit together. The grids are registered in every case, so
// that the glacier section is sought even when it is not there.
struct GlacierCase {
  const char* name;
  int method;
  int line;  // replaced line of "[ice_firn]"; 0: none
  const char* text;
  size_t count;  // lines of the section written
  Values fraction;
  Values codes;
  int code;
  const char* message;
};

void PrintTo(const GlacierCase& c, std::ostream* os) {
  *os << c.name;
}

class GlacierSectionTest : public GlacierTest, public ::testing::WithParamInterface<GlacierCase> {};

TEST_P(GlacierSectionTest, Check) {
  const GlacierCase& c = GetParam();
  std::vector<std::string> lines = DefaultGlacierLines(c.method);
  if (c.line > 0) lines[static_cast<size_t>(c.line - 1)] = c.text;
  WriteGlacier(lines, c.count);
  AddDynamicGrids(c.fraction, c.codes);
  // Present in all cases, so a method that corrects the melt by radiation does not stop for want
  // of this grid before it reaches the fault under test.
  AddGrid("global_radiation", Fill(100));
  EXPECT_EQ(Build(), c.code);
  ExpectFatal(c.message);
}

// Both forms of "no ice" occur here: 0 in most cells and nodata in (3,3), which lies inside the
// domain. Neither counts as a glacier cell.
const Values kNoGlacier = {{0, 0, 0, 0}, {0, 0, 0, 0}, {N, 0, N, 0}};
const Values kNoCodes = {{N, N, N, N}, {N, N, N, N}, {N, N, N, N}};

// Code 80 stands for a glacier set-up that can be read but not used; 17 stands for a section or
// number that is not found. Values out of range are reported like values that are absent: the
// month 13 and the day 0 give the same message as a date with only one number.
const GlacierCase kGlacierCases[] = {
    {"Method3", 3, 0, "", 53, kFraction, kCodes, 80,
     "Method for glacier melt must be 1(resp 11 for dynamic model; t-index)\n or 2 (resp. 12 for "
     "dynamic model; t-index with correction by radiation) or 13"},
    {"GlacierCellWithoutCode",
     11,
     0,
     "",
     53,
     kFraction,
     {{N, N, N, N}, {N, N, N, N}, {N, N, N, 2}},
     80,
     "There is a cell in the GlacierizedCells-grid having no valid value in \nGlacierCodes (must "
     "be an integer ID for each separate glacier) at row 1 and col 1"},
    {"NoGlacierCell", 12, 0, "", 53, kNoGlacier, kNoCodes, 80,
     "There are no glacierized cells in GlacierizedCells-grid (all nodata or equal to 0)!"},
    // Codes outside the glacier cells, but only nodata (or 0) where sub-basins are.
    {"OnlyNodataCodes",
     13,
     0,
     "",
     53,
     {{0, 0, 0, 0}, {0, 0, 0, 0}, {N, 0, 0, 0.5}},
     {{0, N, N, N}, {N, N, N, N}, {7, N, N, 0}},
     80,
     "FATAL: \n----------- Fatal Error: ----------\nThe GlacierCodes grid (GlacierCodes)contains "
     "nodata values only. \nDynamic glacier modelling will not be possible without \ndistinct "
     "glacier codes for each glacier"},
    {"FirnLineIncomplete", 11, 25, "3 2000", 53, kFraction, kCodes, 80,
     "Could not read the three parameters firn_levels (int),\nfirn_base (double), and "
     "deltafirnper100m (double)  \nfor dynamic glacier modelling "},
    {"EvaluationDateIncomplete", 11, 26, "30", 53, kFraction, kCodes, 80,
     "Could not read the two parameters GMBEvalDay (int 1...31)\nand GMBEvalMonth (int 1..12) for "
     "dynamic glacier modelling "},
    {"EvaluationMonth13", 11, 26, "30 13", 53, kFraction, kCodes, 80,
     "Could not read the two parameters GMBEvalDay (int 1...31)"},
    {"EvaluationDay0", 11, 26, "0 9", 53, kFraction, kCodes, 80,
     "Could not read the two parameters GMBEvalDay (int 1...31)"},
    {"VolumeAreaIncomplete", 11, 27, "0.03 1.36 10", 53, kFraction, kCodes, 80,
     "Could not read the four parameters VAscaling, VAexponent, numElevBands and "
     "extraWeightFactorBand0\nfor Volume-Area-Relation in dynamic glacier modelling "},
    {"SectionMissing", 11, 0, "", 0, kFraction, kCodes, 17,
     "error in control file, [ice_firn]; (EOF)not found!"},
    {"UnreadableDDF", 11, 2, "x", 53, kFraction, kCodes, 17,
     "error in control file, DDFice  for ; snow_modelnot found!"},
};

INSTANTIATE_TEST_SUITE_P(Cases, GlacierSectionTest, ::testing::ValuesIn(kGlacierCases), CaseName());

TEST_F(GlacierTest, StaticMethodWithoutIceFirnGrid) {
  WriteGlacier(DefaultGlacierLines(1), 22);
  // The grid of the dynamic methods is enough to make the model look for the glacier section.
  // Method 1 then asks for ice_firn, and GlacierizedCells does not stand in for it.
  AddGrid("GlacierizedCells", kFraction);
  EXPECT_EQ(Build(), exit_codes::kGridMissing);
  ExpectFatal("ice_firn not found in memory");
}

TEST_F(GlacierTest, RadiationRequiredForMethods2And12) {
  WriteGlacier(DefaultGlacierLines(2), 22);
  AddGrid("ice_firn", kFraction);
  EXPECT_EQ(Build(), exit_codes::kGridMissing);
  EXPECT_THAT(Console(), HasSubstr("global_radiation, Ieff_max"));
}

TEST_F(GlacierTest, StaticGlaciersEndAfterLine22) {
  std::vector<std::string> lines = DefaultGlacierLines(1);
  lines[21] = "q.sta 1001";
  // Lines 16-22 only: the next section starts right after line 22.
  WriteGlacier(lines, 22);
  // Fractions of the sub-basins 1 (cells (1,1) (1,2) (2,1) (2,2) (3,2)) and 2:
  //   1.7  -0.5  0.25 0           sub-basin 1: 1 + 0 + 0 + 0 + 0 = 1 glacierized, 4 not
  //   0     0    0    0           sub-basin 2: 0.25 + 0.5 = 0.75 glacierized, 5.25 not
  //   N     0    0    0.5
  AddGrid("ice_firn", {{1.7, -0.5, 0.25, 0}, {0, 0, 0, 0}, {N, 0, 0, 0.5}});
  // Fractions are limited to the range 0 to 1 before they are summed: 1.7 counts as 1 and -0.5 as
  // 0. The glacierized and unglacierized shares are in units of cells and add up to the cell count
  // of the sub-basin, 1 + 4 = 5 and 0.75 + 5.25 = 6.
  ASSERT_EQ(Build(), 0);
  ASSERT_TRUE(model_->HasGlaciers());
  const GlacierParameters& g = model_->Glacier();
  EXPECT_EQ(g.snowOnIceStatistic.name, "q_qsgl_.sta");
  EXPECT_EQ(g.snowOnIceStatistic.code, 1001);
  EXPECT_EQ(g.snowWithoutGlaciers.code, 0);
  EXPECT_THAT(ReadFile(Path("q_qsgl_.sta")),
              HasSubstr("\nsnow_melt_from_ice_areas___submodel:snow_model\n"));
  EXPECT_THAT(ReadFile(Path("q.sta")),
              HasSubstr("\nglacier_melt_total(firn+ice)___submodel:snow_model\n"));
  // Aice from 0.1 to 0.3: amplitude 0.1, mean 0.2; Asnow 0.2..0.6: 0.2 and 0.4.
  EXPECT_DOUBLE_EQ(g.AiceAmplitude, 0.1);
  EXPECT_DOUBLE_EQ(g.AiceMean, 0.2);
  EXPECT_DOUBLE_EQ(g.AsnowAmplitude, 0.2);
  EXPECT_DOUBLE_EQ(g.AsnowMean, 0.4);
  ASSERT_EQ(model_->SubbasinCount(), 2);
  const auto& shares = model_->GlacierShares();
  EXPECT_EQ(shares[1].hasGlacier, 1);
  EXPECT_DOUBLE_EQ(shares[1].glacierized, 1);
  EXPECT_DOUBLE_EQ(shares[1].unglacierized, 4);
  EXPECT_EQ(shares[2].hasGlacier, 1);
  EXPECT_DOUBLE_EQ(shares[2].glacierized, 0.75);
  EXPECT_DOUBLE_EQ(shares[2].unglacierized, 5.25);
  // The storages of ice, firn and snow start at 0.5, 0.25 and 0.125, and the start value is the
  // same for both sub-basins whatever their glacier area.
  EXPECT_DOUBLE_EQ(model_->State().Qice_slr[2], 0.5);
  EXPECT_DOUBLE_EQ(model_->State().Qsnow_slr[1], 0.125);
  ExpectGrid("melt_from_firn", kZeroInDomain);
  ExpectGrid("melt_from_ice", kZeroInDomain);
  // Melt grids exist for static glaciers too, but the stack of firn layers belongs to the dynamic
  // model.
  EXPECT_EQ(Entry("firn_WE_stack"), 0);
}

TEST_F(GlacierTest, NegativeFractionSetsNoFlag) {
  WriteGlacier(DefaultGlacierLines(1), 22);
  // In sub-basin 1 the only value other than 0 is negative. It counts as 0, so the sub-basin has
  // no glacier flag and all 5 cells are unglacierized. In sub-basin 2 the 6 full cells add up to
  // 6.
  AddGrid("ice_firn", {{-0.5, 0, 1, 1}, {0, 0, 1, 1}, {N, 0, 1, 1}});
  ASSERT_EQ(Build(), 0);
  const auto& shares = model_->GlacierShares();
  EXPECT_EQ(shares[1].hasGlacier, 0);
  EXPECT_DOUBLE_EQ(shares[1].glacierized, 0);
  EXPECT_DOUBLE_EQ(shares[1].unglacierized, 5);
  EXPECT_DOUBLE_EQ(shares[2].glacierized, 6);
}

TEST_F(GlacierTest, NameWithoutDotGetsTheSuffixAppended) {
  EXPECT_EQ(SnowOnIceStatisticName("q.sta"), "q_qsgl_.sta");
  // The suffix goes in front of the last dot, so the dot in the directory name run.1 is passed
  // over and the extension .txt is kept.
  EXPECT_EQ(SnowOnIceStatisticName("out/run.1/qglac.txt"), "out/run.1/qglac_qsgl_.txt");
  EXPECT_EQ(SnowOnIceStatisticName("qglac"), "qglac_qsgl_");
}

TEST_F(GlacierTest, DynamicGlaciersWithInitialFirn) {
  // Elevations: (1,1) 1500 m = 500 m below firn_base 2000, (3,4) 2100 m = 100 m above.
  table_[2].grid[1][1] = 1500;
  // Changed before Build, because the initial firn is computed from the elevation while the model
  // is constructed.
  table_[2].grid[3][4] = 2100;
  WriteGlacier(DefaultGlacierLines(11), 53);
  AddDynamicGrids(kFraction, kCodes);
  ASSERT_EQ(Build(), 0);
  const GlacierParameters& g = model_->Glacier();
  // Three firn layers are kept behind a level 0 that holds their sum, so the loops over the stack
  // run from 0 or 1 up to 3.
  EXPECT_EQ(g.firnLevels, 3);
  EXPECT_EQ(g.GMBEvalDay, 30);
  EXPECT_EQ(g.GMBEvalMonth, 9);
  EXPECT_EQ(g.numElevBands, 10);
  EXPECT_DOUBLE_EQ(g.maxSnowPackToCreateGlacier, 800);
  EXPECT_DOUBLE_EQ(g.relSizeNewGlacier, 0.5);
  EXPECT_TRUE(model_->WholeGridOnRoot());
  const int stack = Entry("firn_WE_stack");
  ASSERT_GT(stack, 0);
  EXPECT_EQ(table_[stack].levelCount, 3);
  EXPECT_EQ(table_[stack].fileName, "firn.stack");
  StackMatrix firn = table_[stack].stack;
  ASSERT_NE(firn, nullptr);
  // 500 m below: 0 in every layer.
  for (int k = 0; k <= 3; ++k) EXPECT_DOUBLE_EQ(firn[1][1][k], 0) << k;
  // 100 m above: 100 m * 0.5 mm/m = 50 mm per layer, level 0 the sum 150 mm.
  for (int k = 1; k <= 3; ++k) EXPECT_DOUBLE_EQ(firn[3][4][k], 50) << k;
  EXPECT_DOUBLE_EQ(firn[3][4][0], 150);
  // Where there is no ice the stack holds nodata and not 0, which keeps a cell without glacier
  // apart from a glacier cell without firn such as (1,1).
  EXPECT_DOUBLE_EQ(firn[2][2][0], N);  // no glacier
  // Seen as a plain grid, the stack shows its level 0, the sum over the layers: 150 in (3,4).
  ExpectGrid("firn_WE_stack", {{0, N, N, N}, {N, N, N, N}, {N, N, N, 150}});
  // The copies for the previous state start equal to the current fractions and codes, so no change
  // of the glacier area is seen at the start.
  ExpectGrid("GlacierizedCellsOld", kFraction);
  ExpectGrid("GlacierCodesOld", kCodes);
  ExpectGrid("GlacierMassBalance", kZeroInDomain);
  ExpectGrid("TotalSnowStorage_onGlacier", kZeroInDomain);
  ExpectGrid("SnowEvaporation_onGlacier", kZeroInDomain);
  EXPECT_EQ(Entry("surftemp_onGlacier"), 0);  // not an energy-balance method
  for (const char* file :
       {"qfirn.sta", "qsnowglac.sta", "firn.sta", "gmb1.sta", "gmb2.sta", "snowwithout.sta"})
    EXPECT_EQ(ReadFile(Path(file)), "") << file;  // code 0 writes nothing
}

TEST_F(GlacierTest, StatisticsHeadersOfDynamicGlaciers) {
  std::vector<std::string> lines = DefaultGlacierLines(11);
  // Code 0 writes nothing, so the codes are switched to 2001 as in the test of the snow
  // statistics. Only lines that end in ".sta 0" are touched.
  for (std::string& line : lines)
    if (line.size() > 6 && line.substr(line.size() - 6) == ".sta 0")
      line.replace(line.size() - 1, 1, "2001");  // every zone
  WriteGlacier(lines, 53);
  AddDynamicGrids(kFraction, kCodes);
  ASSERT_EQ(Build(), 0);
  const std::pair<const char*, const char*> headers[] = {
      {"qfirn.sta", "glacier_melt_from_firn_areas__"},
      {"qice.sta", "glacier_melt_from_ice_areas__"},
      {"qsnowglac.sta", "snow_melt_from_ice_areas__"},
      {"q.sta", "glacier_melt_total(firn+ice)__"},
      {"snowwithout.sta", "snow_storage_in_mm_WITHOUT_GLACIERS_"},
      {"firn.sta", "WE_in_firn_[mm_per_subbasin]"},
      {"gmb1.sta", "glacier_mass_balance_[mm_per_subbasin]"},
      {"gmb2.sta", "glacier_mass_balance_[mm_GlacierPartOfSubbasin]"}};
  // Each title is tied to its own file here, so two statistics with exchanged file names are
  // noticed. The first line holds the codes, the second the title and the third the shares.
  for (const auto& [file, title] : headers) {
    SCOPED_TRACE(file);
    const std::vector<std::string> text = ReadLines(Path(file));
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(text[1], std::string(title) + "_submodel:snow_model");
    // Sub-basin statistics show the sub-basins 1 and 2 with their shares 5/11 and 6/11.
    EXPECT_THAT(text[0], HasSubstr("\"1\"\t\"2\""));
    EXPECT_THAT(text[2], HasSubstr("\t0.4545455\t0.5454545"));
  }
}

TEST_F(GlacierTest, MissingLine53WarnsAndKeepsDefaults) {
  WriteGlacier(DefaultGlacierLines(13), 52);
  AddDynamicGrids(kFraction, kCodes);
  AddGrid("Ieff_max", Fill(100));
  ASSERT_EQ(Build(), 0);
  EXPECT_DOUBLE_EQ(model_->Glacier().maxSnowPackToCreateGlacier, 1000);
  EXPECT_DOUBLE_EQ(model_->Glacier().relSizeNewGlacier, 0.25);
  EXPECT_THAT(Console(),
              HasSubstr("Could not read the two optional parameters maxSnowPackToCreateGlacier "
                        "(double),\nand relSizeNewGlacier (double) for dynamic glacier modelling"));
}

TEST_F(GlacierTest, NoGlacierGridNoGlacierSection) {
  // Without "ice_firn" and "GlacierizedCells" the section is not sought.
  WriteControl(snowLines_, 43);
  ASSERT_EQ(Build(), 0);
  EXPECT_FALSE(model_->HasGlaciers());
  EXPECT_EQ(Entry("melt_from_ice"), 0);
}

// ---- permafrost ----

class PermafrostTest : public SnowModelTest {
 protected:
  void SetUp() override {
    SnowModelTest::SetUp();
    lines_ = DefaultSnowLines(1);
    lines_[1] = "720";
  }
  // Lets a test place any text after the snow section, including none, to try a section that is
  // absent or wrong.
  void WritePermafrost(const std::string& section) const { WriteControl(lines_, 43, section); }
  std::vector<std::string> lines_;
};

// The values follow in a fixed order: the method, the snow age for refreezing, the limit for
// snow-free ground, the statistic with its code and the reduced conductivity.
const char* const kPermafrostSection =
    "[permafrost]\n1 method\n20 refreeze\n5 snow free\nthaw.sta 1001\n1e-9 ksat\n";

TEST_F(PermafrostTest, CountersCreatedAndSectionRead) {
  WritePermafrost(kPermafrostSection);
  AddGrid("ThawCoeffPermaFrost", Fill(0.1));
  AddGrid("PermafrostThawDepth", Fill(0));
  AddGrid("root_depth1", Fill(0.5));
  // Registered beforehand with 12 days, so the model has to adopt this grid and must not replace
  // it by one that starts at 0. SnowCoverDaysGrid is not registered, so the model creates it, with
  // zeros in the domain and no output file.
  GridMatrix free = AddGrid("SnowFreeDaysGrid", Fill(12));
  ASSERT_EQ(Build(), 0);
  EXPECT_TRUE(model_->HasPermafrost());
  EXPECT_EQ(Grid("SnowFreeDaysGrid"), free);  // taken over
  ExpectGrid("SnowCoverDaysGrid", kZeroInDomain);
  EXPECT_EQ(table_[Entry("SnowCoverDaysGrid")].fileName, "");
  const PermafrostParameters& p = model_->Permafrost();
  EXPECT_DOUBLE_EQ(p.Min_Snow_Age_Refreeze, 20);
  EXPECT_DOUBLE_EQ(p.Max_SWE_SnowFree, 5);
  EXPECT_DOUBLE_EQ(p.ReducedKsat, 1e-9);
  EXPECT_THAT(ReadFile(Path("thaw.sta")), HasSubstr("\nthaw_depth_in_m__submodel:snow_model\n"));
}

TEST_F(PermafrostTest, Failures) {
  struct Case {
    const char* name;
    const char* section;
    bool rootDepth;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"Method2", "[permafrost]\n2\n20\n5\nthaw.sta 0\n1e-9\n", true, 80,
       "FATAL: method for permafrost melt must be 1 (alpha*sqrt(time))"},
      {"NoRootDepth", kPermafrostSection, false, 33, "root_depth1 not found in memory"},
      {"SectionMissing", "", true, 17, "error in control file, [permafrost]; (EOF)not found!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WritePermafrost(c.section);
    // The counters and storages registered by the previous case must not be found again, so the
    // table is emptied and the five grids of the fixture are entered in their old order.
    table_ = GridTable();
    const char* names[] = {"zonegrid", "elevation", "zonegrid_soilmodel", "albedo", "landuse1"};
    for (int i = 0; i < 5; ++i) RegisterNamedGrid(table_[i + 1], names[i], grids_[i]);
    AddGrid("ThawCoeffPermaFrost", Fill(0.1));
    AddGrid("PermafrostThawDepth", Fill(0));
    if (c.rootDepth) AddGrid("root_depth1", Fill(0.5));
    EXPECT_EQ(Build(), c.code);
    // The console keeps the output of the earlier cases. The three messages differ, so an earlier
    // one cannot satisfy a later check.
    ExpectFatal(c.message);
    model_.reset();
  }
}

TEST_F(PermafrostTest, ThawDepthGridAloneLeavesPermafrostOff) {
  WritePermafrost(kPermafrostSection);
  // The thaw depth alone is not enough: ThawCoeffPermaFrost is not registered, so permafrost stays
  // off. The section in the control file is then left without effect and no counter grid is
  // created.
  AddGrid("PermafrostThawDepth", Fill(0));
  ASSERT_EQ(Build(), 0);
  EXPECT_FALSE(model_->HasPermafrost());
  EXPECT_EQ(Entry("SnowCoverDaysGrid"), 0);
}

// ---- the step ----

TEST_F(SnowModelTest, AnUnwiredSnowModelLooksItsInputsUpAtTheFirstStep) {
  WriteControl(DefaultSnowLines(1), 43);
  AddGrid("temperature_night", Fill(-2));
  ASSERT_EQ(Build(), 0);
  // The constructor does not ask for precipitation or temperature; they are looked up when the
  // inputs are selected. A model without them is therefore built without an error, and the lack
  // shows in the first step, as an exception and no longer as an error argument.
  EXPECT_EQ(model_->initialised, 0);
  // Not wired by a driver: the first step looks its inputs up itself.
  EXPECT_EQ(ExitCodeOf([&] {
              model_->RunTimeStep({0, 12, 1, 1, 2001});
            }),
            exit_codes::kGridMissing);
  ExpectFatal("precipitation not found in memory");
}

TEST_F(SnowModelTest, AnActiveSnowModelStepsWithItsInputs) {
  WriteControl(DefaultSnowLines(1), 43);
  AddGrid("temperature_night", Fill(-2));
  AddGrid("precipitation", Fill(3));
  AddGrid("temperature", Fill(-2));
  ASSERT_EQ(Build(), 0);
  EXPECT_EQ(ExitCodeOf([&] {
              model_->RunTimeStep({0, 12, 1, 1, 2001});
              model_->FinishTimeStep({0, 12, 1, 1, 2001});
            }),
            0);
  EXPECT_THAT(Console(), Not(HasSubstr("not available")));
  // The storage started at 0, so after one step it equals the precipitation: at -2 degrees nothing
  // falls as rain and nothing melts.
  EXPECT_DOUBLE_EQ(Grid("snowstorage_solid")[1][1], 3);  // 3 mm of snow at -2 °C
}

TEST_F(SnowModelTest, SpinUpUnitsNeedTheirGrids) {
  // With the flag set, both grids of response units become required inputs of the constructor. The
  // message names the first of the two.
  context_.spinUpFlag = 1;
  WriteControl(DefaultSnowLines(1), 43);
  EXPECT_EQ(Build(), exit_codes::kGridMissing);
  ExpectFatal("HydrologicResponseUnits not found in memory");
}

TEST_F(SnowModelTest, SpinUpUnitsWithTheirGrids) {
  context_.spinUpFlag = 1;
  WriteControl(DefaultSnowLines(1), 43);
  GridMatrix units = AddGrid("HydrologicResponseUnits", Fill(1));
  AddGrid("MasterHydrologicResponseUnits", Fill(N));
  ASSERT_EQ(Build(), 0);
  // The model keeps the pointer of the registered grid and does not make a copy, so changes in the
  // grid table's grid are seen by the model.
  EXPECT_EQ(model_->hydrologicResponseUnitGrid, units);
}

// ---- wiring: input grids, lake cells, layered snow, tracers ----

struct InputCase {
  // A set of registered grids and the choice expected from it. An empty name means that the method
  // does not use this input and so must not select one, even if a suitable grid is registered.
  const char* name;
  int method;
  char orderFlag;
  std::vector<std::string> present;  // grids registered besides the domain's
  std::string waterInput, wind, humidity, radiation, temperature;  // "" : none chosen
};

void PrintTo(const InputCase& c, std::ostream* os) {
  *os << c.name;
}

class SnowInputGridTest : public SnowModelTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(SnowInputGridTest, Chooses) {
  const InputCase& c = GetParam();
  WriteMethod(c.method);
  AddMethodGrids(c.method);
  // Only the presence of a grid decides the choice, so any value will do. The grids have to be
  // registered before SelectInputGrids, which searches by name.
  for (const std::string& name : c.present) AddGrid(name, Fill(1));
  ASSERT_EQ(Build(), 0) << Console();
  model_->SelectInputGrids(c.orderFlag);
  const SnowModel::SelectedInputs& s = model_->Selected();
  EXPECT_EQ(s.waterInputName, c.waterInput);
  EXPECT_EQ(s.waterInput, Grid(c.waterInput));
  EXPECT_EQ(s.windName, c.wind);
  EXPECT_EQ(s.humidityName, c.humidity);
  EXPECT_EQ(s.radiationName, c.radiation);
  EXPECT_EQ(s.temperatureName, c.temperature);
  // The two canopy grids have no fallback. Without a canopy model they are not registered, and
  // both sides of the comparison are null.
  EXPECT_EQ(s.canopySnow, Grid("Snow_canopy_unload_solid"));
  EXPECT_EQ(s.canopyLongWave, Grid("Snow_canopy_IR_radiation"));
}

const std::vector<std::string> kOpenField = {"precipitation",
                                             "throughfall0",
                                             "wind_speed",
                                             "air_humidity",
                                             "AspectCorrectedGlobalRadiation",
                                             "temperature",
                                             "temperature_14"};
const std::vector<std::string> kUnderCanopy = {"precipitation",
                                               "throughfall0",
                                               "wind_speed",
                                               "air_humidity",
                                               "AspectCorrectedGlobalRadiation",
                                               "corr_temperature",
                                               "Snow_canopy_wind",
                                               "Snow_canopy_rh",
                                               "Snow_canopy_rad",
                                               "Snow_canopy_temperature",
                                               "Snow_canopy_unload_solid",
                                               "Snow_canopy_IR_radiation"};

// An order flag of 0 takes precipitation; 1 takes throughfall0 if it exists and falls back to
// precipitation. Wind, humidity, radiation and temperature prefer the canopy grid to the
// open-field one, and temperature goes on through corr_temperature and temperature to
// temperature_14. Methods 1 to 3 select no humidity or radiation, and method 1 no wind, even if
// such grids are registered.
const InputCase kInputCases[] = {
    // Snow before interception takes the precipitation even where throughfall exists.
    {"SnowFirst", 2, 0, kOpenField, "precipitation", "wind_speed", "", "", "temperature"},
    {"InterceptionFirst", 2, 1, kOpenField, "throughfall0", "wind_speed", "", "", "temperature"},
    {"InterceptionFirstWithoutThroughfall",
     1,
     1,
     {"precipitation", "temperature_14"},
     "precipitation",
     "",
     "",
     "",
     "temperature_14"},
    {"EnergyBalance", 5, 0, kOpenField, "precipitation", "wind_speed", "air_humidity",
     "AspectCorrectedGlobalRadiation", "temperature"},
    {"UnderTheCanopy", 11, 1, kUnderCanopy, "throughfall0", "Snow_canopy_wind", "Snow_canopy_rh",
     "Snow_canopy_rad", "Snow_canopy_temperature"},
    {"CorrectedTemperature",
     3,
     0,
     {"precipitation", "wind_speed", "corr_temperature", "temperature"},
     "precipitation",
     "wind_speed",
     "",
     "",
     "corr_temperature"},
};
INSTANTIATE_TEST_SUITE_P(Cases, SnowInputGridTest, ::testing::ValuesIn(kInputCases), CaseName());

TEST_F(SnowModelTest, MissingInputGridEndsWith33) {
  // Grids that are not enough for the method and flag. In the first case throughfall0 is there but
  // does not replace precipitation, because the flag 0 puts snow ahead of interception. The other
  // messages list the names that were tried, in the order of preference.
  struct Case {
    int method;
    char orderFlag;
    std::vector<std::string> present;
    const char* message;
  } cases[] = {
      {1, 0, {"throughfall0", "temperature"}, "precipitation not found in memory"},
      {1, 1, {"temperature"}, "Wether throughfall0, precipitation or ungueltiger_Name"},
      {2, 0, {"precipitation", "temperature"}, "Wether Snow_canopy_wind, wind_speed or"},
      {5,
       0,
       {"precipitation", "temperature", "wind_speed", "air_humidity"},
       "Wether Snow_canopy_rad, AspectCorrectedGlobalRadiation or"},
      {1,
       0,
       {"precipitation"},
       "Wether Snow_canopy_temperature, corr_temperature, temperature or temperature_14"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    table_ = GridTable();
    const char* names[] = {"zonegrid", "elevation", "zonegrid_soilmodel", "albedo", "landuse1"};
    for (size_t i = 0; i < 5; ++i)
      RegisterNamedGrid(table_[static_cast<int>(i) + 1], names[i], grids_[i]);
    WriteMethod(c.method);
    AddMethodGrids(c.method);
    for (const std::string& name : c.present) AddGrid(name, Fill(1));
    // The build still succeeds: the inputs are missed only by SelectInputGrids, which throws.
    ASSERT_EQ(Build(), 0) << Console();
    EXPECT_EQ(ExitCodeOf([&] { model_->SelectInputGrids(c.orderFlag); }), exit_codes::kGridMissing);
    EXPECT_THAT(Console(), HasSubstr(c.message));
    model_.reset();
  }
}

class SnowLakeTest : public SnowModelTest {
 protected:
  // The section is written before the model is built, and ReadLakeModel reads the same file again
  // later. The grids of the test have to be registered by then, but not necessarily before the
  // build.
  void Write(const std::string& lakeSection) {
    WriteControl(DefaultSnowLines(1), 43, lakeSection);
    ASSERT_EQ(Build(), 0) << Console();
  }
};

TEST_F(SnowLakeTest, NoLakeGridSwitchesLakesOff) {
  Write("");  // no section needed either
  model_->ReadLakeModel("[lake_model]");
  EXPECT_EQ(model_->LakeSwitch(), 0);
  EXPECT_THAT(Console(), HasSubstr("no LAKE-grid was found in snow_model\n"
                                   "Lake modelling is switched off for snow_model."));
}

TEST_F(SnowLakeTest, SwitchZeroLooksForNoPondingGrid) {
  AddGrid("lake_codes", Fill(1));
  // With the switch at 0 a lake grid without a ponding grid is accepted; the same grids with the
  // switch at 1 end in an error in the test of failures below.
  Write("[lake_model]\n0  flow control\n");
  model_->ReadLakeModel("[lake_model]");
  EXPECT_EQ(model_->LakeSwitch(), 0);
  EXPECT_EQ(model_->PondingStorage(), nullptr);
  EXPECT_EQ(model_->controlFile, nullptr);
}

TEST_F(SnowLakeTest, PondingGridOfTheTopLayer) {
  GridMatrix lakes = AddGrid("lake_codes", Fill(1));
  GridMatrix top = AddGrid("ponding_storage_top", Fill(0));
  Write("[lake_model]\n1  flow control\n1 more entries of other models\n");
  model_->ReadLakeModel("[lake_model]");
  EXPECT_EQ(model_->LakeSwitch(), 1);
  EXPECT_EQ(model_->LakeCodes(), lakes);
  EXPECT_EQ(model_->PondingStorage(), top);
  // "ponding_storage" is preferred.
  GridMatrix ponding = AddGrid("ponding_storage", Fill(0));
  // The lake set-up can be repeated and then searches the table anew. This time both ponding grids
  // are registered and the choice moves from the top layer's grid to ponding_storage.
  model_->ReadLakeModel("[lake_model]");
  EXPECT_EQ(model_->PondingStorage(), ponding);
}

TEST_F(SnowLakeTest, SpinUpUnitsHaveNoLakes) {
  context_.spinUpFlag = 1;
  AddGrid("HydrologicResponseUnits", Fill(1));
  AddGrid("MasterHydrologicResponseUnits", Fill(N));
  AddGrid("lake_codes", Fill(1));
  Write("[lake_model]\n1  flow control\n");
  // The switch is 1 and a lake grid exists, but no ponding grid does. In normal operation that is
  // an error; with response units the lakes are off before the ponding grid is sought.
  model_->ReadLakeModel("[lake_model]");
  EXPECT_EQ(model_->LakeSwitch(), 0);
}

TEST_F(SnowLakeTest, Failures) {
  AddGrid("lake_codes", Fill(1));
  Write("[lake_model]\n1  flow control\n");
  EXPECT_EQ(ExitCodeOf([&] { model_->ReadLakeModel("[lake_model]"); }), exit_codes::kInputOpen);
  ExpectFatal(
      "FATAL: \n\n=======================================\n!!!! ERROR !!!! \n\n\nLAKE-grid was "
      "found, but no POND-Grid. For using lakes,\nboth grids as well as the MAXPOND grid must be "
      "present.");
  // The section had already been opened and read when the ponding grid was found to be absent, so
  // the file must be closed on the way out of the exception as well.
  EXPECT_EQ(model_->controlFile, nullptr);
  EXPECT_EQ(ExitCodeOf([&] { model_->ReadLakeModel("[lakes]"); }), exit_codes::kControlFileKey);
  ExpectFatal("error in control file, [lakes]; (EOF)not found!");
  // Removed only now, because the constructor needed the file too. The failure to open it has a
  // different text from that of the absent ponding grid, although both share one code.
  std::filesystem::remove(context_.controlFileName);
  EXPECT_EQ(ExitCodeOf([&] { model_->ReadLakeModel("[lake_model]"); }), exit_codes::kInputOpen);
  ExpectFatal("FATAL: error opening " + context_.controlFileName);
}

TEST_F(SnowModelTest, LayeredSnowStacksOfTheSoilModel) {
  WriteMethod(1);
  ASSERT_EQ(Build(), 0);
  StackMatrix stacks[5] = {};
  const char* names[] = {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid",
                         "SnowLayerThickness", "SnowDensity", "Temperature_Stack_Snow"};
  // The position in names fixes the meaning of the stack: 0 solid, 1 liquid, 2 thickness, 3
  // density and 4 temperature. The checks below use these indices. The entries have no plain grid,
  // so the stack is set by hand after the registration.
  for (int k = 0; k < 5; ++k) {
    stacks[k] = memory_.Alloc3DMatrix(1, kRows, 1, kCols, 3, kRows);
    GridTableEntry& e = table_[table_.FirstFreeIndex(1)];
    RegisterNamedGrid(e, names[k], nullptr);
    e.stack = stacks[k];
    e.levelCount = 3;
  }
  // SetLayeredSnow decides by this flag whether it looks up the temperature stack, so the flag has
  // to be set first. Switching it on later does not fetch the stack by itself; SetLayeredSnow has
  // to be called again, as below.
  model_->SetHeatTransferActive(false);
  EXPECT_EQ(ExitCodeOf([&] { model_->SetLayeredSnow(true, nullptr, -1.5); }),
            exit_codes::kGridMissing);
  EXPECT_THAT(Console(), HasSubstr("upperIndexSnow not found in memory"));
  GridMatrix upper = AddGrid("upperIndexSnow", Fill(4));
  model_->SetLayeredSnow(true, nullptr, -1.5);
  EXPECT_TRUE(model_->IsLayeredSnowActive());
  EXPECT_FALSE(model_->IsHeatTransferActive());
  EXPECT_EQ(model_->LayeredSnow().solid, stacks[0]);
  EXPECT_EQ(model_->LayeredSnow().density, stacks[3]);
  EXPECT_EQ(model_->LayeredSnow().upperIndex, upper);
  EXPECT_EQ(model_->LayeredSnow().temperature, nullptr);  // only with heat transfer
  model_->SetHeatTransferActive(true);
  EXPECT_TRUE(model_->IsHeatTransferActive());
  model_->SetLayeredSnow(true, nullptr, -1.5);
  EXPECT_EQ(model_->LayeredSnow().temperature, stacks[4]);
  model_->SetLayeredSnow(false, nullptr, 0);
  EXPECT_FALSE(model_->IsLayeredSnowActive());
  // The model holds pointers into the stacks, so it is destroyed before they are freed.
  model_.reset();
  for (StackMatrix s : stacks) memory_.Free3DMatrix(s, 1, kRows);
}

TEST_F(SnowModelTest, TracerInputPrefersIrrigation) {
  WriteMethod(1);
  ASSERT_EQ(Build(), 0);
  GridMatrix input1 = AddGrid("concflux_tracer_1_input", Fill(1));
  GridMatrix irrigation1 = AddGrid("concflux_tracer_1_irrigation", Fill(2));
  GridMatrix input2 = AddGrid("concflux_tracer_2_input", Fill(3));
  (void)input1;
  // Tracers count from 1, so entry 0 stays empty and three tracers need four entries. For the same
  // reason the list of input grids has size 3 after a set-up with two tracers.
  TracerDefinition tracers[4];
  for (int j = 1; j <= 3; ++j) {
    tracers[j].name = "tr" + std::to_string(j);
    tracers[j].path = Path("");
  }
  int error = -1;
  model_->SetupTracers(error, 2, tracers, nullptr, 200);
  ASSERT_EQ(error, 0) << Console();
  ASSERT_EQ(model_->TracerInputGrids().size(), 3u);
  EXPECT_EQ(model_->TracerInputGrids()[1], irrigation1);
  EXPECT_EQ(model_->TracerInputGrids()[2], input2);
  // The tracers of the first set-up are released before the second one, which would otherwise
  // build on top of them. The failure of the third tracer comes back through error and not as an
  // exception.
  model_->FreeTracers();
  // A third tracer has neither grid.
  model_->SetupTracers(error, 3, tracers, nullptr, 200);
  EXPECT_EQ(error, exit_codes::kGridMissing);
  EXPECT_THAT(Console(),
              HasSubstr("Wether concflux_tracer_3_irrigation, concflux_tracer_3_input or"));
}

TEST_F(SnowModelTest, DumpSettingsAreKept) {
  WriteMethod(1);
  ASSERT_EQ(Build(), 0);
  // The flags alternate and the count is 7, so a swap of neighbouring arguments would change a
  // result.
  model_->SetDumpMode(true, false, true, 7);
  EXPECT_TRUE(model_->GetDumpSettings().dump);
  EXPECT_FALSE(model_->GetDumpSettings().closeAfterDump);
  EXPECT_TRUE(model_->GetDumpSettings().repairAfterDump);
  EXPECT_EQ(model_->GetDumpSettings().maxDumpFiles, 7);
}

// ---- the section "[snow_model]" of the storage content file ----

class SnowStateTest : public GlacierTest {
 protected:
  // Static glaciers: storages of each sub-basin start at 0.5, 0.25 and 0.125 mm.
  // A fresh grid table for each model: a model destroyed without release leaves its
  // entries behind.
  void ResetTable() {
    // The model goes first, because it holds pointers to grids and entries of the table that is
    // then replaced.
    model_.reset();
    table_ = GridTable();
    const char* names[] = {"zonegrid", "elevation", "zonegrid_soilmodel", "albedo", "landuse1"};
    for (size_t i = 0; i < 5; ++i)
      RegisterNamedGrid(table_[static_cast<int>(i) + 1], names[i], grids_[i]);
  }
  void BuildWithGlaciers() {
    ResetTable();
    // Both sub-basins have some ice, (1,1) and (2,2) in the first and (3,4) in the second, so both
    // have storages to save and read.
    AddGrid("ice_firn", {{1, 0, 0, 0}, {0, 2, 0, 0}, {N, 0, 0, 1}});
    WriteGlacier(DefaultGlacierLines(1), 22);
    ASSERT_EQ(Build(), 0) << Console();
    ASSERT_TRUE(model_->HasGlaciers());
  }
  void BuildWithoutGlaciers() {
    ResetTable();
    WriteGlacier({}, 0);
    ASSERT_EQ(Build(), 0) << Console();
  }
  // The driver's last wiring step, then the release.
  void Start(const char* name, int readGrid) {
    // This call marks the model as initialised. Without it ReleaseModule writes no state, which
    // NotInitialisedWritesNothing relies on.
    model_->SetSubbasinRunoff(nullptr);
    model_->ReadState(name, readGrid);
  }
  // Compares for exact equality, because values read from the file must not lose a digit.
  void ExpectStorages(double ice, double firn, double snow) const {
    for (size_t i = 1; i <= 2; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(model_->State().Qice_slr[i], ice);
      EXPECT_EQ(model_->State().Qfirn_slr[i], firn);
      EXPECT_EQ(model_->State().Qsnow_slr[i], snow);
    }
  }
  // Builds the section exactly as the release writes it: the number of sub-basins, then three
  // lines for each with its code and one storage, and an empty line at the end. The number is
  // followed directly by an opening parenthesis, so the reader has to end the number there. Both
  // sub-basins get the same three values, passed as text so that a test can insert something that
  // is not a number.
  static std::string Section(const std::string& ice, const std::string& firn,
                             const std::string& snow) {
    std::string text = "[snow_model]\n2 (number of subasins)\n";
    for (int i = 1; i <= 2; ++i) {
      const std::string code = std::to_string(i) + "\t";
      text += code + ice + "(TG code and Qice_slr value)\n";
      text += code + firn + "(TG code and Qfirn_slr value)\n";
      text += code + snow + "(TG code and Qsnow_slr value)\n";
    }
    return text + "\n";
  }
};

TEST_F(SnowStateTest, ReadGrid2Or4KeepsNoState) {
  BuildWithGlaciers();
  // The 9s would show if the file were read. With these modes the start values remain and no file
  // name is kept.
  WriteFile(Path("storage_0"), Section("9", "9", "9"));
  for (int readGrid : {2, 4}) {
    SCOPED_TRACE(readGrid);
    Start("storage_0", readGrid);
    ExpectStorages(0.5, 0.25, 0.125);
    EXPECT_EQ(model_->State().stateFileName, "");
  }
  WriteFile(Path("storage_0"), "[unsatzon_model]\n");
  // Since no file name was kept, the release has nowhere to write and leaves the text as it is.
  model_->ReleaseModule();
  EXPECT_EQ(ReadFile(Path("storage_0")), "[unsatzon_model]\n");
}

TEST_F(SnowStateTest, ColdStartWritesTheInitialValuesAtRelease) {
  BuildWithGlaciers();
  Start("storage_0", 0);
  EXPECT_EQ(model_->State().stateFileName, "storage_0");
  ExpectStorages(0.5, 0.25, 0.125);
  // The file is written between start and release, as the soil model would do it. The snow model
  // has to append its section to what stands there; opening the file anew would lose the soil
  // lines.
  WriteFile(Path("storage_0"), "[unsatzon_model]\nsoil lines\n");
  model_->ReleaseModule();
  EXPECT_EQ(ReadFile(Path("storage_0")),
            "[unsatzon_model]\nsoil lines\n" + Section("0.5", "0.25", "0.125"));
  EXPECT_TRUE(model_->StateWriteFailure().empty());
  // The release gives the grid-table entries back.
  EXPECT_EQ(Entry("snowstorage_solid"), 0);
}

TEST_F(SnowStateTest, WithoutGlaciersTheSectionHoldsZeros) {
  BuildWithoutGlaciers();
  WriteFile(Path("storage_0"), Section("7", "7", "7"));
  Start("storage_0", 1);  // nothing to read without glacier storages
  // Emptied after the start, so the text read back is only what the release wrote. The section
  // keeps its full form without glaciers, with zeros in place of the storages and not the 7s from
  // the old file.
  WriteFile(Path("storage_0"), "");
  model_->ReleaseModule();
  EXPECT_EQ(ReadFile(Path("storage_0")), Section("0", "0", "0"));
}

TEST_F(SnowStateTest, NotInitialisedWritesNothing) {
  BuildWithGlaciers();
  // Calls ReadState directly and leaves out the step in Start that marks the model as initialised,
  // so the release must not even create the file.
  model_->ReadState("storage_0", 0);
  model_->ReleaseModule();
  EXPECT_FALSE(std::filesystem::exists(Path("storage_0")));
}

TEST_F(SnowStateTest, WriteThenReadRestoresBitForBit) {
  BuildWithGlaciers();
  Start("storage_0", 0);
  // Values that are easily changed on the way through text: a negative zero, the smallest positive
  // double and the double next to 1, which differs from 1 only in its last bit. All of them stay
  // within the accepted range, since -0.0 is not less than 0.
  const double values[3][3] = {{0.1, 1.0 / 3, 2e-17},
                               {123456.789012345, -0.0, 5e-324},
                               {std::nextafter(1.0, 2.0), 9876543.21, 7.0 / 9}};
  SnowState& state = model_->MutableState();
  for (size_t i = 1; i <= 2; ++i) {
    state.Qice_slr[i] = values[i][0];
    state.Qfirn_slr[i] = values[i][1];
    state.Qsnow_slr[i] = values[i][2];
  }
  WriteFile(Path("storage_0"), "[unsatzon_model]\nsoil lines\n");
  model_->ReleaseModule();

  BuildWithGlaciers();
  Start("storage_0", 1);
  for (size_t i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    // The bytes are compared because -0.0 == 0.0 holds, so an ordinary comparison would not notice
    // a lost sign.
    EXPECT_EQ(std::memcmp(&model_->State().Qice_slr[i], &values[i][0], sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&model_->State().Qfirn_slr[i], &values[i][1], sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&model_->State().Qsnow_slr[i], &values[i][2], sizeof(double)), 0);
  }
}

// After the soil model's section as it is written, whose comments mention snowmelt.
TEST_F(SnowStateTest, ReadAfterTheSoilSection) {
  const std::string soil =
      "[unsatzon_model]\n2 (number of subasins)\n1\t2\t(code)\n"
      "0.20000000000000001 0.20000000000000001 (surface runoff fraction of snowmelt)\n"
      "0 (number of tracers)\n1 (number of processes)\n\n";
  WriteFile(Path("storage_0"), soil + Section("0.75", "0.5", "0.25"));
  BuildWithGlaciers();
  Start("storage_0", 1);
  ExpectStorages(0.75, 0.5, 0.25);
}

TEST_F(SnowStateTest, OldSixDecimalFilesAreRead) {
  BuildWithGlaciers();
  WriteFile(Path("storage_0"), Section("0.333333", "1.500000", "0.000000"));
  // Mode 3 reads the state just as mode 1 does. The text 0.333333 has to give exactly that decimal
  // value; the digits lost when it was written cannot be restored.
  Start("storage_0", 3);
  ExpectStorages(0.333333, 1.5, 0);
}

TEST_F(SnowStateTest, MissingFileOrSectionIsAColdStart) {
  BuildWithGlaciers();
  // A file that cannot be opened for reading is no error: the model warns and keeps its start
  // values. The second half shows the same for a file that exists but has only the section of the
  // soil model.
  Start("storage_0", 1);
  ExpectStorages(0.5, 0.25, 0.125);
  EXPECT_THAT(Console(), HasSubstr("in snow/glacier model: error opening storage content file " +
                                   Path("storage_0")));
  EXPECT_THAT(Console(), HasSubstr("glacier model will be run with cold start initialization "
                                   "values"));
  model_.reset();

  BuildWithGlaciers();
  WriteFile(Path("storage_1"), "[unsatzon_model]\n2 (number of subbasins)\n");
  Start("storage_1", 1);
  ExpectStorages(0.5, 0.25, 0.125);
  EXPECT_THAT(Console(), HasSubstr("in snow/glacier model: [snow_model] not found in storage "
                                   "content file " +
                                   Path("storage_1")));
}

TEST_F(SnowStateTest, AnotherSetUpEndsWith71) {
  // State files that do not fit the model being run. The number of sub-basins is checked first,
  // then the code at the start of each storage line: in the second case the first line is right
  // and the second has 7 where sub-basin 1 still belongs. In the third case the file ends at that
  // place, which is reported as "(no number)".
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"[snow_model]\n3 (number of subasins)\n",
       "(snow model) error in storage file content reading number of subbasins:\nvalue in "
       "actual control is:   2\nbut value in storage file is: 3\nHydmo throws..."},
      {"[snow_model]\n2 (number of subasins)\n1\t0.5(x)\n7\t0.5(x)\n",
       "reading subbasin code:\nvalue in actual control is:   1\nbut value in storage file is: 7"},
      {"[snow_model]\n2 (number of subasins)\n1\t0.5(x)\n",
       "reading subbasin code:\nvalue in actual control is:   1\nbut value in storage file is: (no "
       "number)"},
      // Counts and codes are whole words: no part of one is taken.
      {"[snow_model]\n2.5 (number of subasins)\n",
       "reading number of subbasins:\nvalue in actual control is:   2\nbut value in storage file "
       "is: 2.5"},
      {"[snow_model]\n2 (number of subasins)\n1x\t0.5(x)\n",
       "reading subbasin code:\nvalue in actual control is:   1\nbut value in storage file is: 1x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    BuildWithGlaciers();
    WriteFile(Path("storage_0"), c.text);
    EXPECT_EQ(ExitCodeOf([&] { Start("storage_0", 1); }), exit_codes::kStateFileContent);
    ExpectFatal(c.message);
    EXPECT_THAT(Console(), HasSubstr("Hydmo throws...\nstorage content file " + Path("storage_0") +
                                     ", section [snow_model]: "));
    model_.reset();
  }
}

// A glacier storage is a decimal number of 0 to 1e7 mm; one a little below 0 (round-off)
// is read as 0 with a WARNING.
TEST_F(SnowStateTest, StoragesBeyondTheirBoundsEndWith71) {
  const std::string in = Path("storage_0") + ", section [snow_model]: ";
  const struct {
    const char* ice;
    std::string message;  // empty: read as 0
  } cases[] = {
      {"-1000000", in + "-1000000 is below 0"},
      {"1e308", in + "1e308 is above 1e+07"},
      {"0x10", in + "0x10 is not a decimal number"},
      {"nan", in + "nan is not a finite number"},
      // A line is taken whole: a value more is refused, not passed over.
      {"0.5 7", in + "3 values where 2 belong (line 3 \"1\t0.5 7(TG code and Qice_slr value)\")"},
      {"-1e-12", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ice);
    BuildWithGlaciers();
    WriteFile(Path("storage_0"), Section(c.ice, "0.5", "0.25"));
    // Drops the output of the build and of earlier cases, so the checks below see only the
    // messages of this read.
    console_.str("");
    if (c.message.empty()) {
      EXPECT_EQ(ExitCodeOf([&] { Start("storage_0", 1); }), 0) << Console();
      // The value -1e-12 lies less than 1e-9 below the bound and becomes 0. The warning counts 2
      // values, because Section writes the same ice storage for both sub-basins. At -1000000 the
      // distance is far too large and the read fails.
      ExpectStorages(0, 0.5, 0.25);
      EXPECT_THAT(Console(), HasSubstr("storage content file " + Path("storage_0") +
                                       ", section [snow_model]: 2 values at most 1e-09 below "
                                       "their lowest bound (round-off) taken as the bound"));
    } else {
      EXPECT_EQ(ExitCodeOf([&] { Start("storage_0", 1); }), exit_codes::kStateFileContent);
      ExpectFatal("(snow model) error in storage file content reading storage of subbasin 1 in " +
                  c.message);
    }
    model_.reset();
  }
}

TEST_F(SnowStateTest, UnwritableFileWarnsAndIsReported) {
  BuildWithGlaciers();
  // Mode 0 does not open the file, so the absent directory is noticed only at the release. That
  // must not throw: the failure is reported by a warning and by the path in StateWriteFailure.
  Start("no_such_dir/storage_0", 0);
  model_->ReleaseModule();
  const std::string path = Path("no_such_dir/storage_0");
  EXPECT_EQ(model_->StateWriteFailure(), path);
  EXPECT_THAT(Console(), HasSubstr("in snow/glacier model: error writing storage content file " +
                                   path + " (No such file or directory)"));
}

TEST_F(SnowStateTest, CompareStateValue) {
  BuildWithGlaciers();
  // Compares relative to the configured value: 2.00001 differs from 2 by 0.00001 / 2 = 5e-6 and
  // passes, while 2.1 differs by 0.05 and does not. A configured 0 allows no division, so 0
  // against 0 has to be accepted on its own.
  struct Case {
    const char* stored;
    double configured;
    int code;
  } cases[] = {
      {"2.00001", 2, 0},  // relative difference 5e-6
      {"2.1", 2, exit_codes::kStateFileContent},
      {"0", 0, 0},
      {"0", 1, exit_codes::kStateFileContent},
      {"-4", -4, 0},
      // One number as a whole: no part of a word is compared.
      {"2,5", 2, exit_codes::kStateFileContent},
      {"2x", 2, exit_codes::kStateFileContent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    WriteFile(Path("value"), c.stored);
    std::FILE* file = std::fopen(Path("value").c_str(), "r");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ExitCodeOf([&] { model_->CompareStateValue(file, c.configured, "test value"); }),
              c.code);
    // CompareStateValue leaves the file open, also when it throws, so the test closes it before
    // the next case writes the file again.
    std::fclose(file);
  }
  // This is the message of the case that compares the stored 0 with 1. The console still holds it
  // although later cases have added theirs.
  ExpectFatal(
      "error in storage file content reading test value:\nvalue in actual control is:   "
      "1\nbut value in storage file is: 0");
}

TEST_F(SnowStateTest, SeasonalFactorsOfTheDay) {
  BuildWithGlaciers();
  // This is 2 * pi / 365, one full turn in a year. The factor is amplitude * sin((day - 80) * f) +
  // mean, so it crosses its mean on day 80. On 1 March, day 31 + 28 + 1 = 60, the melt factor is
  // about 2 - 0.34 = 1.66; on 21 June, day 172, the snow factor is about 0.6, close to its
  // maximum.
  const double f = 0.017214206;
  // RMFMIN 1, RMFMAX 3; Aice 0.1..0.3; Asnow 0.2..0.6; 1 March is day 60 of the year.
  EXPECT_NEAR(model_->GetMeltFactorOfDay(1, 3), 1 * std::sin((60 - 80) * f) + 2, 1e-12);
  EXPECT_NEAR(model_->GetIceRadiationFactorOfDay(1, 3), 0.1 * std::sin((60 - 80) * f) + 0.2, 1e-12);
  EXPECT_NEAR(model_->GetSnowRadiationFactorOfDay(21, 6), 0.2 * std::sin((172 - 80) * f) + 0.4,
              1e-12);
}

// ---- kernels ----

TEST(SnowMethodTable, SlidesRedistributionAndEnergyBalance) {
  // code:               1  2  3  4  5  6  7  8  9 10 11 12 13 14
  const int slides[] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 1, 0, 1};
  const int redist[] = {0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 0, 1, 1};
  const int energy[] = {0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0};
  // Method m is found at index m - 1 of the tables. The groups overlap: 7 is in all three, 9 and
  // 14 slide and redistribute, 6 slides with an energy balance and 11 redistributes with one.
  // Methods 1 to 4 are in none. AddMethodGrids and the tests of missing grids choose their inputs
  // by these functions, so a changed group also changes what those tests register.
  for (int m = 1; m <= 14; ++m) {
    SCOPED_TRACE(m);
    EXPECT_EQ(IsSlideMethod(m), slides[m - 1] == 1);
    EXPECT_EQ(IsRedistributionMethod(m), redist[m - 1] == 1);
    EXPECT_EQ(IsEnergyBalanceMethod(m), energy[m - 1] == 1);
  }
}

}  // namespace
}  // namespace hydmo::test
