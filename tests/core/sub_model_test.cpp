/*
 * Checks the base of the sub-models from construction to clean-up: reading switch and time step
 * from a control file, progress lines, tracer set-up, and the ranking of soil zones. The fixtures
 * build on each other: the base one registers a small zone grid in a grid table and prepares a
 * context, the tests change that context or write a control file, and only then construct the
 * sub-model, which reads both in its constructor. Failures are seen as exit codes and as text on a
 * captured console. Since that console collects everything, tests that compare or count its text
 * clear it first. Grids entered through Register belong to the fixture and are freed after each
 * test.
 */
#include "core/sub_model.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>

#include "config/tracer_setup.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/zone_statistic.h"
#include "sub_model_context_builder.h"
#include "test_util.h"

namespace hydmo {
namespace {

// A sub-model as the real ones are built: the base reads the section head, the
// sub-model reads its method from the still open control file and closes it.
class TestSubModel : public SubModel {
 public:
  TestSubModel(const SubModelContext& c, const std::string& name, bool required)
      : SubModel(c, name, 1, required) {
    // With switch 0, or without an optional section, the base has already closed the file and left
    // controlFile null, so the method may be read only when the switch is on.
    if (moduleSwitch != 0) {
      ReadControlValue(controlFile, method, "method of ");
      CloseControlFileChecked();
    }
  }
};

// Gives each test a grid table, two zone records and a context that can still be changed. The
// context keeps pointers to members of the fixture, so a sub-model must not outlive the test.
class SubModelTest : public test::DiagnosticsTest {
 protected:
  SubModelTest() : DiagnosticsTest() {}
  void SetUp() override {
    // The base set-up comes first, because the context below needs its diagnostics stream and
    // scratch directory.
    DiagnosticsTest::SetUp();

    // A 3 x 4 zone grid with one nodata cell, registered at entry 1.
    zoneGrid_ = memory_.matrix(1, kRows, 1, kCols, kRows);
    // Each cell holds its row number as zone id.
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) zoneGrid_[r][c] = r;
    // The nodata cell lies in the middle of the grid, so loops that fill tracer grids have to test
    // each cell and not just the border.
    zoneGrid_[2][3] = -9999;
    Register(1, "zones.asc", "zonegrid", zoneGrid_);

    zoneRecords_[1].zoneCode = 1;
    zoneRecords_[1].relativeArea = 0.5;
    zoneRecords_[2].zoneCode = 2;
    zoneRecords_[2].relativeArea = 0.5;

    ctx_ = test::SubModelContextBuilder(diag_.get(), &table_, dir_.string() + "/")
               .Grid(test::WholeGridGeometry(kRows, kCols, 0, 0, 100, -9999))
               .Zones(zoneIndex_, zoneRecords_, 2)
               .End(ModelDate{30, 12, 31, 12, 2001});
  }
  void TearDown() override {
    // Every grid is freed with the same bounds, so only grids of kRows by kCols may go through
    // Register; a grid of another size has to be freed by its test.
    for (GridMatrix g : owned_) memory_.FreeMatrix(g, 1, kRows, 1, kCols);
    DiagnosticsTest::TearDown();
  }

  // Fills a table entry so that it counts as taken, and hands the grid over to the fixture. The
  // rows 1 to kRows mean that the entry covers the whole grid.
  void Register(int index, const std::string& file, const std::string& name, GridMatrix grid) {
    GridTableEntry& e = table_[index];
    e.fileName = file;
    e.hasFileName = true;
    e.gridName = name;
    e.grid = grid;
    e.firstRow = 1;
    e.lastRow = kRows;
    owned_.push_back(grid);
  }
  void Control(const std::string& text) { test::WriteFile(ctx_.controlFileName, text); }

  static constexpr int kRows = 3;
  static constexpr int kCols = 4;
  GridAllocator memory_;
  std::vector<GridMatrix> owned_;
  GridMatrix zoneGrid_ = nullptr;
  GridTable table_;
  // Maps a zone id to its record; index 0 is unused as a record number, because the records count
  // from 1.
  int zoneIndex_[3] = {0, 1, 2};
  ZoneRecord zoneRecords_[3];
  SubModelContext ctx_;
};

// ---- section, switch and time step ----

TEST_F(SubModelTest, ReadsSwitchAndTimeStepAndLeavesTheFileToTheSubModel) {
  // Element 0 is left free for the number of entries: the constructor is expected to write
  // zoneOutputCount, here 2, into it, while the entries themselves start at 1.
  int outputList[4] = {0, 1, 2, 0};
  ctx_.zoneOutputList = outputList;
  ctx_.zoneOutputCount = 2;
  ctx_.minToIntEnd = 60;
  // Only the pointer is compared below, so the weights need no values.
  Register(2, "rca.asc", "RelCellArea", memory_.matrix(1, kRows, 1, kCols, kRows));
  // The section [other] comes first with different numbers, so reading from the top of the file
  // instead of from the right section would give a time step of 5.
  Control(
      "[other]\n1\n5\n"
      "[test_model]\n"
      "1   switch\n"
      "60   time step in minutes\n"
      "4   method\n");
  TestSubModel m(ctx_, "test_model", true);
  EXPECT_EQ(m.IsActive(), 1);
  EXPECT_EQ(m.GetTimeStep(), 60);
  EXPECT_EQ(m.timeStepMinutes, 60);
  EXPECT_DOUBLE_EQ(m.stepsPerDay, 24);
  EXPECT_DOUBLE_EQ(m.minToIntEndHours, 1.0);
  EXPECT_EQ(m.method, 4);  // read by the sub-model after the base
  EXPECT_EQ(m.controlFile, nullptr);
  EXPECT_EQ(outputList[0], 2);
  EXPECT_EQ(m.zoneGrid, zoneGrid_);
  EXPECT_EQ(m.geometry.RelCellArea, table_[2].grid);
  EXPECT_EQ(m.endDateKey, DateKey(2001, 12, 31, 12, 30));
  EXPECT_EQ(m.ModuleName(), "test_model");
  EXPECT_NE(Console().find("initializing module test_model"), std::string::npos);
}

TEST_F(SubModelTest, SwitchZeroClosesTheControlFile) {
  // The time step is read even when the switch is 0, and the file is closed by the base, as the
  // sub-model then reads nothing more.
  Control("[test_model]\n0\n1440\n");
  TestSubModel m(ctx_, "test_model", true);
  EXPECT_EQ(m.IsActive(), 0);
  EXPECT_EQ(m.controlFile, nullptr);
  EXPECT_EQ(m.GetTimeStep(), 1440);
}

TEST_F(SubModelTest, MissingSectionIsFatalOnlyWhenRequired) {
  Control("[snow_model]\n1\n60\n");
  EXPECT_EQ(test::ExitCodeOf([&] { TestSubModel m(ctx_, "special_output", true); }),
            exit_codes::kControlFileKey);
  EXPECT_NE(Console().find("error in control file, [special_output]; (EOF)not found!"),
            std::string::npos);

  // The same file with required set to false gives an object that exists but is switched off. It
  // is kept in m so that it can be inspected after the lambda returns.
  std::unique_ptr<TestSubModel> m;
  EXPECT_EQ(
      test::ExitCodeOf([&] { m = std::make_unique<TestSubModel>(ctx_, "special_output", false); }),
      0);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->IsActive(), 0);
  EXPECT_EQ(m->controlFile, nullptr);
}

TEST_F(SubModelTest, ControlFileErrors) {
  // No control file at all.
  EXPECT_EQ(test::ExitCodeOf([&] { TestSubModel m(ctx_, "test_model", true); }),
            exit_codes::kInputOpen);
  EXPECT_NE(Console().find("error opening " + ctx_.controlFileName), std::string::npos);
  // A switch that is no number.
  Control("[test_model]\non\n60\n");
  EXPECT_EQ(test::ExitCodeOf([&] { TestSubModel m(ctx_, "test_model", true); }),
            exit_codes::kControlFileKey);
  // A missing time step.
  Control("[test_model]\n1\n");
  EXPECT_EQ(test::ExitCodeOf([&] { TestSubModel m(ctx_, "test_model", true); }),
            exit_codes::kControlFileKey);
}

// The sub-model constructors report failures through their error argument: the base's
// errors arrive there, with the control file closed, and nothing is thrown.
TEST_F(SubModelTest, FailuresThroughTheErrorArgument) {
  struct Case {
    const char* name;
    const char* control;
    int code;
  };
  const Case cases[] = {
      {"section missing", "[other]\n1\n60\n", exit_codes::kControlFileKey},
      {"switch no number", "[test_model]\non\n60\n", exit_codes::kControlFileKey},
      {"time step missing", "[test_model]\n1\n", exit_codes::kControlFileKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Control(c.control);
    // Starting at -1 tells a constructor that sets the argument from one that leaves it alone,
    // also when the expected value is 0.
    int error = -1;
    std::unique_ptr<SubModel> m;
    // Exit code 0 here means that nothing was thrown; the failure itself is in error, and the
    // object exists all the same.
    EXPECT_EQ(test::ExitCodeOf(
                  [&] { m = std::make_unique<SubModel>(error, ctx_, "test_model", 1, true); }),
              0);
    EXPECT_EQ(error, c.code);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->controlFile, nullptr);
  }
  // Success: 0, the start date and the irrigation table kept like the other tables.
  Control("[test_model]\n0\n60\n");
  ctx_.startDate = ModelDate{0, 6, 2, 1, 2001};
  int error = -1;
  SubModel m(error, ctx_, "test_model", 1, true);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(DateKey(m.startDate), DateKey(2001, 1, 2, 6, 0));
  EXPECT_EQ(m.irrigationTable, ctx_.irrigationTable);
}

TEST_F(SubModelTest, NotAvailableYetIsOneFatalText) {
  EXPECT_EQ(test::ExitCodeOf([&] { RefuseNotAvailableYet(diag_.get(), "snow_model"); }),
            exit_codes::kConstructorException);
  // The console shows the entry without its level; the diagnostics file keeps it as FATAL.
  EXPECT_EQ(Console().rfind("snow_model: this sub-model is not available yet in this build\n", 0),
            0u)
      << Console();
  EXPECT_NE(test::ReadFile(DiagnosticsFileName())
                .find("level=\"0\" description= \"snow_model: this sub-model is not available "
                      "yet in this build\""),
            std::string::npos);
}

// This mode also serves tests further down that need a sub-model object but no control file. The
// module name stays empty, so such a test has to set it if it matters.
TEST_F(SubModelTest, WithoutZoneIndexTheSubModelIsOffAndReadsNothing) {
  ctx_.zoneIndex = nullptr;  // and no control file exists
  TestSubModel m(ctx_, "test_model", true);
  EXPECT_EQ(m.IsActive(), 0);
  EXPECT_EQ(m.ModuleName(), "");
  EXPECT_EQ(Console(), "");
}

// A step that is no whole number of minutes dividing a day ends the set-up of every
// sub-model that runs with 17; a sub-model that is off does not look at it.
TEST_F(SubModelTest, TimeStepMustDivideADay) {
  struct Case {
    const char* step;
    int moduleSwitch;
    int code;
  };
  // 7 fails because 1440 / 7 is not whole, 2880 because it is longer than a day, and 0.5 because
  // it is no whole number of minutes, although it fits into a day. 1e308 is far beyond the range
  // of an int, so it has to be refused before any conversion to one.
  const Case cases[] = {{"0", 1, 17},    {"-60", 1, 17}, {"7", 1, 17},     {"30.5", 1, 17},
                        {"2880", 1, 17}, {"0.5", 1, 17}, {"1e308", 1, 17}, {"1", 1, 0},
                        {"15", 1, 0},    {"1440", 1, 0}, {"0", 0, 0},      {"7", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " switch " + std::to_string(c.moduleSwitch));
    // Without clearing, the text of an earlier case would satisfy the searches below.
    console_.str("");
    // The last 1 is the method, which TestSubModel reads after the base when the switch is on.
    Control("[test_model]\n" + std::to_string(c.moduleSwitch) + "\n" + c.step + "\n1\n");
    EXPECT_EQ(test::ExitCodeOf([&] { TestSubModel m(ctx_, "test_model", true); }), c.code);
    if (c.code != 0) {
      EXPECT_NE(Console().find("the time step of test_model is "), std::string::npos);
      EXPECT_NE(Console().find("error in control file, time interval for ; test_modelnot found!"),
                std::string::npos);
    }
  }
}

TEST_F(SubModelTest, TimeStepShorterThanMinToIntEnd) {
  struct Case {
    double step;
    double minToIntEnd;
    int code;
  };
  // A step equal to min_to_int_end is allowed; one minute more than the step is refused with 63.
  const Case cases[] = {{1440, 1440, 0}, {1440, 1441, 63}, {60, 0, 0}, {60, 61, 63}, {15, 15, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.step) + " / " + std::to_string(c.minToIntEnd));
    // std::to_string writes 1440 as 1440.000000, so this also shows that a whole number with
    // decimals is accepted as time step.
    Control("[test_model]\n1\n" + std::to_string(c.step) + "\n1\n");
    ctx_.minToIntEnd = c.minToIntEnd;
    EXPECT_EQ(test::ExitCodeOf([&] { TestSubModel m(ctx_, "test_model", true); }), c.code);
  }
  // The console is not cleared in this loop, so the message of the second case is still there.
  EXPECT_NE(Console().find("is shorter than the parameter min_to_int_end with 1441 minutes"),
            std::string::npos);
}

// ---- progress line ----

class ProgressTest : public SubModelTest {
 protected:
  // Builds a running sub-model and then drops the messages of its set-up, so that a test can
  // compare the whole console with one progress line.
  std::unique_ptr<TestSubModel> Make(double step, int interval, double minToIntEnd) {
    Control("[test_model]\n1\n" + std::to_string(step) + "\n1\n");
    ctx_.progressInterval = interval;
    ctx_.minToIntEnd = minToIntEnd;
    auto m = std::make_unique<TestSubModel>(ctx_, "test_model", true);
    console_.str("");
    return m;
  }
  // Number of progress lines of a day of steps.
  int LinesOfADay(TestSubModel& m, int stepMinutes) {
    console_.str("");
    // Steps are dated by their end: the last one, t = 1440, becomes hour 0 and minute 0, on the
    // same calendar day as the others because only hour and minute matter for the count.
    for (int t = stepMinutes; t <= 1440; t += stepMinutes)
      m.BeginTimeStep({t % 60, t / 60 % 24, 2, 3, 2000});
    int lines = 0;
    // Each progress line contains this text once; searching on from p + 1 moves past the match
    // just counted.
    for (std::size_t p = Console().find("(time of meteo data)"); p != std::string::npos;
         p = Console().find("(time of meteo data)", p + 1))
      ++lines;
    return lines;
  }
};

TEST_F(ProgressTest, SubHourlyStepsShowHourAndMinute) {
  auto m = Make(15, 1, 0);
  m->BeginTimeStep({45, 7, 2, 3, 2000});
  // The label is right-aligned in 20 columns, here ten blanks before the ten letters of
  // test_model. The text ends with the rank prefix of the next console line, not with a line
  // break.
  EXPECT_EQ(Console(), "          test_model 2.3.2000 7:45 h (time of meteo data)\n(mpi-rank  0) ");
  EXPECT_EQ(m->currentDate.minute, 45);
  EXPECT_EQ(m->currentDate.year, 2000);
  EXPECT_EQ(LinesOfADay(*m, 15), 96);  // interval 1: every step
}

TEST_F(ProgressTest, HourlyStepsAndLabels) {
  auto m = Make(60, 6, 0);
  // A label given by the caller replaces the module name, and the suffix follows the text in
  // brackets.
  m->BeginTimeStep({0, 12, 2, 3, 2000}, "my label", " suffix");
  EXPECT_EQ(Console(),
            "            my label 2.3.2000 12. h (time of meteo data) suffix\n(mpi-rank  0) ");
  // Hours 6, 12, 18 and 0 of the day.
  EXPECT_EQ(LinesOfADay(*m, 60), 4);
  // Hour 7 is no multiple of 6, so no line is added to those of the day just counted.
  m->BeginTimeStep({0, 7, 2, 3, 2000});
  EXPECT_EQ(Console().find("7. h"), std::string::npos);
}

TEST_F(ProgressTest, IntervalsOfTheLineCondition) {
  struct Case {
    double step;
    int interval;
    double minToIntEnd;
    int lines;
  };
  // In the first case min_to_int_end is 60 minutes, so the hour reached is one later than the
  // date: 5 + 1 = 6 is a multiple of 6 and gives a line. In the second, hours 2, 4 and so on up to
  // 22 give one line each, 11 in all.
  const Case cases[] = {
      {60, 6, 60, 4},    // shifted by one hour: 5, 11, 17, 23
      {15, 2, 0, 11},    // sub-hourly: every 2 hours except hour 0
      {1440, 24, 0, 1},  // daily: hour 0
      {60, 0, 0, 0},     // an interval below 1 writes no line
      {15, -3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.step) + " every " + std::to_string(c.interval));
    auto m = Make(c.step, c.interval, c.minToIntEnd);
    EXPECT_EQ(LinesOfADay(*m, static_cast<int>(c.step)), c.lines);
  }
}

TEST_F(ProgressTest, OffSubModelAndParallelRegionsWriteNothing) {
  auto m = Make(60, 1, 0);
#pragma omp parallel num_threads(2)
  {
#pragma omp single
    // Two threads make the region an active one for OpenMP, which a single thread would not, and
    // the single construct keeps it to one call.
    m->BeginTimeStep({0, 5, 6, 7, 2008});
  }
  EXPECT_EQ(Console(), "");
  EXPECT_EQ(m->currentDate.hour, 5);  // the date is stored all the same

  // An inactive sub-model ignores the call altogether: unlike in the parallel region, the date is
  // not stored either, so hour 5 remains.
  m->moduleSwitch = 0;
  m->BeginTimeStep({0, 9, 6, 7, 2008});
  EXPECT_EQ(Console(), "");
  EXPECT_EQ(m->currentDate.hour, 5);
}

// ---- floating-point report and tracer formulas ----

TEST_F(SubModelTest, FloatingPointErrorIsReportedOnce) {
  Control("[test_model]\n1\n60\n1\n");
  TestSubModel m(ctx_, "test_model", true);
  console_.str("");
  // The flag goes through three states: 0 reports nothing, 1 reports and becomes 2, and 2
  // suppresses the next report and returns to 0. An error raised after that can be reported again.
  m.ReportFloatingPointError(1, 2, 3, 4, 0.5, 1, 2, 3, 4);
  EXPECT_EQ(Console(), "");
  m.floatingPointFlag = 1;  // as the signal handler sets it
  m.ReportFloatingPointError(1, 2, 3, 4, 0.5, 1, 2, 3, 4);
  EXPECT_NE(Console().find("fpe in i1: 1, i2: 2, i3: 3, i4: 4\na1: 0.5 a2: 1 a3: 2 a4: 3 a5: 4 "),
            std::string::npos);
  EXPECT_EQ(m.floatingPointFlag, 2);
  console_.str("");
  m.ReportFloatingPointError(1, 2, 3, 4, 0.5, 1, 2, 3, 4);
  EXPECT_EQ(Console(), "");
  EXPECT_EQ(m.floatingPointFlag, 0);
}

TEST_F(SubModelTest, ConcentrationFormulas) {
  // The formulas depend only on their arguments, so a sub-model that is off and has no control
  // file is enough.
  ctx_.zoneIndex = nullptr;
  TestSubModel m(ctx_, "test_model", true);
  // The mean is weighted by the two amounts: (2 * 1 + 4 * 3) / (1 + 3) = 3.5. With no amount at
  // all, or with NaN as an amount, the result is 0 instead of NaN.
  EXPECT_DOUBLE_EQ(m.MixConcentration(2, 4, 1, 3), 3.5);
  EXPECT_EQ(m.MixConcentration(2, 4, 0, 0), 0);
  EXPECT_EQ(m.MixConcentration(2, 4, std::nan(""), 1), 0);
  // The mass stays while the water shrinks: 2 * 10 / (10 - 5) = 4. With nothing left the divisor
  // would be 0, so that case returns 0.
  EXPECT_DOUBLE_EQ(m.ConcentrateByEvaporation(2, 10, 5), 4);
  EXPECT_EQ(m.ConcentrateByEvaporation(2, 10, 10), 0);  // everything evaporated
  EXPECT_DOUBLE_EQ(m.ComputeTracerMass(2.5, 4), 10);
}

// ---- tracers ----

TEST_F(SubModelTest, TracerGridsAndStatisticsGetTheirNames) {
  Control("[test_model]\n1\n60\n1\n");
  TestSubModel m(ctx_, "test_model", true);
  // Tracers count from 1, so two of them need three elements and element 0 is not used.
  TracerDefinition tracers[3];
  tracers[1].name = "abc";
  tracers[1].statext = "stat";
  tracers[1].gridext = "grid";
  tracers[1].statcode = 1001;
  tracers[1].radioactive = 1;
  tracers[1].half_time = 2;  // days
  tracers[2].name = "d__";
  tracers[2].path = "sub_";
  tracers[2].statext = "st";
  tracers[2].gridext = "gr";
  tracers[2].statcode = 1001;
  ZoneStatisticsRegistry registry;
  int error = -1;
  m.SetupTracers(error, 2, tracers, &registry, registry.Capacity());
  ASSERT_EQ(error, 0);
  ASSERT_EQ(m.tracerCount, 2);

  const SubModelTracerState& t1 = m.tracerStates[1];
  // The extension is cut to three characters, stat to sta and grid to gri, while the shorter st
  // stays as it is. The path of tracer 2 is put directly before its name, without a separator.
  EXPECT_EQ(t1.statisticsFileName, "abctest_.sta");
  EXPECT_EQ(t1.gridFileName, "abctest_.gri");
  EXPECT_EQ(m.tracerStates[2].statisticsFileName, "sub_d__test_.st");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "abctest_.sta"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "sub_d__test_.st"));
  EXPECT_EQ(registry[1].name, "tracer concentration for tracer 1 (abc) _submodel:test_model");
  // Half of it decays in two days: 48 hourly steps.
  EXPECT_NEAR(std::pow(t1.decayFactorPerStep, 48), 0.5, 1e-9);
  EXPECT_EQ(m.tracerStates[2].decayFactorPerStep, 1);

  // Entry 1 holds the zone grid: the tracer grids follow it densely.
  EXPECT_EQ(t1.storedConcentrationIndex, 2);
  EXPECT_EQ(t1.fluxConcentrationIndex, 3);
  EXPECT_EQ(table_[2].gridName, "concstor_tracer_1_test_model");
  EXPECT_EQ(table_[3].gridName, "concflux_tracer_1_test_model");
  EXPECT_EQ(table_[5].gridName, "concflux_tracer_2_test_model");
  EXPECT_EQ(table_[2].fileName, "abctest_.gri");
  EXPECT_EQ(table_[2].grid, t1.storedConcentration);
  // Each tracer has zone records of its own, with zone codes and relative areas as in the context.
  EXPECT_EQ(m.tracerStates[1].zoneRecords[2].zoneCode, 2);
  EXPECT_EQ(m.tracerStates[1].zoneRecords[2].relativeArea, 0.5);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c)
      EXPECT_EQ(t1.storedConcentration[r][c], zoneGrid_[r][c] == -9999 ? -9999 : 0);

  // t1 refers into tracerStates and must not be used after this call. The table entries are given
  // back as well, so the first free index is 2 again, right after the zone grid.
  m.FreeTracers();
  EXPECT_EQ(m.tracerStates, nullptr);
  EXPECT_FALSE(table_[2].hasFileName);
  EXPECT_FALSE(table_[5].hasFileName);
  EXPECT_EQ(table_.FirstFreeIndex(), 2);
}

// A row outside this process's band holds nodata, as the process that owns it writes it,
// so that the written grid does not depend on the number of processes.
TEST_F(SubModelTest, TracerStoredConcentrationIsNodataOutsideTheBand) {
  // Row 1 now belongs to another process, while its cells in the zone grid still hold a valid id;
  // only the band can turn them into nodata.
  ctx_.firstOwnRow = 2;
  Control("[test_model]\n1\n60\n1\n");
  TestSubModel m(ctx_, "test_model", true);
  TracerDefinition tracers[2];
  tracers[1].name = "abc";
  int error = -1;
  // Without a registry the tracers are set up all the same.
  m.SetupTracers(error, 1, tracers, nullptr, 0);
  ASSERT_EQ(error, 0) << Console();
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c)
      EXPECT_EQ(m.tracerStates[1].storedConcentration[r][c],
                r == 1 || zoneGrid_[r][c] == -9999 ? -9999 : 0)
          << r << "," << c;
  m.FreeTracers();
}

TEST_F(SubModelTest, TracerSetupFailuresComeBackAsError) {
  Control("[test_model]\n1\n60\n1\n");
  TestSubModel m(ctx_, "test_model", true);
  // Every grid-table entry is taken.
  for (int i = 2; i < kGridTableLimit; ++i) {
    // hasFileName marks an entry as taken. Entry 1 already holds the zone grid, so the loop starts
    // at 2.
    table_[i].hasFileName = true;
    table_[i].gridName = "g" + std::to_string(i);
  }
  TracerDefinition tracers[2];
  tracers[1].name = "abc";
  int error = 0;
  m.SetupTracers(error, 1, tracers, nullptr, 0);
  EXPECT_EQ(error, exit_codes::kGridTable);
  EXPECT_NE(Console().find("no free grid left."), std::string::npos);
  // Freeing has to work after a set-up that stopped half-way, too.
  m.FreeTracers();

  // error still holds the code of the failure above, so the 0 below shows that a set-up without
  // tracers resets it.
  m.SetupTracers(error, 0, tracers, nullptr, 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(m.tracerStates, nullptr);
}

// ---- text helpers ----

TEST(TextHelpers, FindSubstringPos) {
  // Positions count from 0, and 0 also means not found, so a caller cannot tell a match at the
  // start from none.
  EXPECT_EQ(FindSubstringPos("a = 1;", "="), 2);
  EXPECT_EQ(FindSubstringPos("= 1;", "="), 0);  // at the start: as absent
  EXPECT_EQ(FindSubstringPos("a 1", "="), 0);
  EXPECT_EQ(FindSubstringPos("key=1;x=2", ";"), 5);
}

TEST(TextHelpers, ExtractSubstringInPlace) {
  struct Case {
    std::string text;
    int start;
    int n;
    std::string result;
  };
  // The characters from start to start + n are kept, both ends included, so n = 1 keeps two: cd
  // from abcdef at 2. A negative start or n leaves the text unchanged.
  const Case cases[] = {
      {"abcdef", 1, 5 - 1, "bcdef"},  // drop the first character
      {"abcdef", 2, 1, "cd"},        {"abcdef", 0, 0, "a"},
      {"abcdef", 4, 10, "ef"},  // past the end: what is there
      {"abcdef", -1, 2, "abcdef"},   {"abcdef", 1, -2, "abcdef"},
  };
  for (const Case& c : cases) {
    std::string buffer = c.text;
    // The returned reference is the argument itself, so calls can be chained without a copy.
    EXPECT_EQ(&ExtractSubstringInPlace(buffer, c.start, c.n), &buffer);
    EXPECT_EQ(buffer, c.result) << c.start << " " << c.n;
  }
}

// ---- zones of the soil model ----

class RankZonesTest : public SubModelTest {
 protected:
  void SetUp() override {
    SubModelTest::SetUp();
    soilZones_ = memory_.matrix(1, kRows, 1, kCols, kRows);
    Register(2, "soilzones.asc", "zonegrid_soilmodel", soilZones_);
    // The object is built switched off and thus without name, table or geometry; the lines below
    // fill in by hand what the ranking uses.
    ctx_.zoneIndex = nullptr;  // the object only lends its grid table and geometry
    object_ = std::make_unique<TestSubModel>(ctx_, "snow_model", true);
    object_->SetModuleName("snow_model");
    object_->gridTable = &table_;
    object_->geometry.nrows = kRows;
    object_->geometry.ncols = kCols;
    object_->geometry.nodata_value = -9999;
    object_->geometry.cellsize = 100;
  }
  void TearDown() override {
    // The ranking allocates both arrays and the caller deletes them. The object goes before the
    // base clean-up, which frees the grids that it points to.
    delete[] records_;
    delete[] index_;
    object_.reset();
    SubModelTest::TearDown();
  }
  int Rank() {
    return test::ExitCodeOf(
        [&] { RankSoilModelZones(*object_, grid_, records_, index_, count_, largest_); });
  }
  // Fills row by row from the left; cells beyond the given values become nodata, so Fill({}) gives
  // a grid without any zone.
  void Fill(std::initializer_list<double> values) {
    auto v = values.begin();
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) soilZones_[r][c] = v != values.end() ? *v++ : -9999;
  }

  GridMatrix soilZones_ = nullptr;
  std::unique_ptr<TestSubModel> object_;
  GridMatrix grid_ = nullptr;
  ZoneRecord* records_ = nullptr;
  int* index_ = nullptr;
  int count_ = -1;
  int largest_ = -1;
};

TEST_F(RankZonesTest, RanksZonesByIdAndCountsTheirCells) {
  // Rounded: 7 7 3 3 / 3 32767 - 0 / 7 7 4 0 (halves round up).
  Fill({7, 7, 3, 3, 3, 32767, -9999, 0, 6.6, 7.4, 3.5, 0});
  ASSERT_EQ(Rank(), 0);
  EXPECT_EQ(grid_, soilZones_);
  ASSERT_EQ(count_, 5);
  EXPECT_EQ(largest_, 32767);
  const double zone[] = {0, 3, 4, 7, 32767};
  // Four cells fall into zone 7: the two 7s, 6.6 and 7.4. 3.5 rounds up to 4 and does not join
  // zone 3. Without area weights each of the 11 valid cells weighs 1.
  const double cells[] = {2, 3, 1, 4, 1};
  double shareSum = 0;
  for (int z = 1; z <= count_; ++z) {
    EXPECT_EQ(records_[z].zoneCode, zone[z - 1]);
    EXPECT_EQ(records_[z].valueSum, cells[z - 1]);
    EXPECT_EQ(records_[z].weightSum, cells[z - 1]);
    EXPECT_EQ(records_[z].areaSum, cells[z - 1]);
    EXPECT_DOUBLE_EQ(records_[z].relativeArea, cells[z - 1] / 11);
    // The index is addressed by the zone id itself, so it has to reach up to the largest id, here
    // 32767.
    EXPECT_EQ(index_[static_cast<int>(zone[z - 1])], z);
    shareSum += records_[z].relativeArea;
  }
  EXPECT_DOUBLE_EQ(shareSum, 1);
  EXPECT_EQ(records_[0].zoneCode, 1);
  // Record 0 holds the total: 100 * 11 * 100 * 1e-6 = 0.11.
  EXPECT_DOUBLE_EQ(records_[0].relativeArea, 100 * 11 * 100 * 1e-6);
  EXPECT_NE(Console().find("ranking zones from soilzones.asc for snow_model"), std::string::npos);
}

TEST_F(RankZonesTest, FractionalAreaWeightsStillGiveSharesSummingToOne) {
  Fill({1, 1, 2, 2, 1, 2, 3, 3});
  GridMatrix weights = memory_.matrix(1, kRows, 1, kCols, kRows);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) weights[r][c] = 0.3 + 0.05 * c;
  Register(3, "rca.asc", "RelCellArea", weights);
  object_->geometry.RelCellArea = weights;
  ASSERT_EQ(Rank(), 0);
  ASSERT_EQ(count_, 3);
  double total = 0;
  double shares = 0;
  for (int z = 1; z <= count_; ++z) {
    total += records_[z].weightSum;
    shares += records_[z].relativeArea;
  }
  EXPECT_NEAR(shares, 1, 1e-12);
  EXPECT_DOUBLE_EQ(records_[1].weightSum, 0.35 + 0.4 + 0.35);  // zone 1: (1,1) (1,2) (2,1)
  // valueSum counts cells and ignores the weights.
  EXPECT_EQ(records_[1].valueSum, 3);
  EXPECT_DOUBLE_EQ(records_[0].relativeArea, 100 * total * 100 * 1e-6);
}

TEST_F(RankZonesTest, ZoneIdErrors) {
  struct Case {
    double value;
    int code;
  };
  // A damaged binary grid may hold NaN: no id at all, so out of range too.
  const Case cases[] = {{0, 0},  {32767, 0}, {32767.4, 0}, {32768, 3},
                        {-1, 3}, {-0.6, 3},  {NAN, 3},     {INFINITY, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Fill({5, c.value});
    // A successful ranking leaves new arrays behind, so the previous ones are freed first. Setting
    // them to null keeps the clean-up from deleting them twice if the next ranking fails before it
    // allocates.
    delete[] records_;
    delete[] index_;
    records_ = nullptr;
    index_ = nullptr;
    EXPECT_EQ(Rank(), c.code);
  }
  EXPECT_NE(Console().find("wrong zone index in soilzones.asc!\n Zones have to range from 0 to "
                           "32767!"),
            std::string::npos);

  Fill({});
  EXPECT_EQ(Rank(), exit_codes::kAllZonesNodata);
  EXPECT_NE(Console().find("all cells in soilzones.asc are NODATA!"), std::string::npos);

  // The grid is found by its name in the table, not by its entry number, so renaming it is enough
  // to make it missing.
  table_[2].gridName = "other";
  EXPECT_EQ(Rank(), exit_codes::kGridMissing);
}

TEST_F(RankZonesTest, TooManyZones) {
  // A wide grid: 10001 distinct ids are more subbasins than allowed.
  constexpr int kWide = 10001;
  GridMatrix wide = memory_.matrix(1, 1, 1, kWide, 1);
  for (int c = 1; c <= kWide; ++c) wide[1][c] = c;
  // Set directly instead of through Register, because the fixture would free the grid with the
  // bounds of a 3 by 4 one.
  table_[2].grid = wide;
  object_->geometry.nrows = 1;
  object_->geometry.ncols = kWide;
  EXPECT_EQ(Rank(), exit_codes::kTooManyZones);
  EXPECT_NE(Console().find("too much subbasins (10001) in snow_model (max. 10000). Ende!"),
            std::string::npos);
  memory_.FreeMatrix(wide, 1, 1, 1, kWide);

  // More distinct ids than the ranking can hold.
  constexpr int kWider = 16001;
  GridMatrix wider = memory_.matrix(1, 1, 1, kWider, 1);
  for (int c = 1; c <= kWider; ++c) wider[1][c] = c;
  table_[2].grid = wider;
  object_->geometry.ncols = kWider;
  // The exit code is the same as above but the message differs: this limit of 16000 is met while
  // the ids are collected, and the text names the grid file instead of the module.
  EXPECT_EQ(Rank(), exit_codes::kTooManyZones);
  EXPECT_NE(Console().find("too much zones in soilzones.asc, (max. 16000!)"), std::string::npos);
  memory_.FreeMatrix(wider, 1, 1, 1, kWider);
  // Points the entry back to the fixture's grid, so that the table does not keep a pointer to
  // freed memory.
  table_[2].grid = soilZones_;
}

}  // namespace
}  // namespace hydmo
