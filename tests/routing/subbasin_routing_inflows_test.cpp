// Inflows of a routing description: constant inflows, and external inflows found at the
// start date from a given row, read row by row with two-digit years and missing values,
// and every fault of their files.
#include "subbasin_routing_fixture.h"

namespace hydmo::test {
namespace {

// Two header lines, then rows 3, 4 and 5 of the file: discharge (m³/s) and one tracer.
constexpr const char* kSeries =
    "inflow of the test\n"
    "YY MM DD HH Q c\n"
    "98 12 31 23 5 1\n"
    "99 1 1 0 -9999 -9999\n"
    "99 1 1 1 4 2\n";

// Sets up a sub-basin fed by a single external or constant inflow and follows its water from the
// input to the flow table and the outlet. Tests build the description with WithInflow, then call
// Tables, Prepare and RouteStep hour by hour. Faults are expected either from SetUpInflow or from
// the step that reads the bad row.
class InflowTest : public SubbasinRoutingTest {
 protected:
  void SetUp() override {
    SubbasinRoutingTest::SetUp();
    // With one tracer, index 0 is the discharge and index 1 the tracer, in startValues as well as
    // in Flow, so a file row needs two value columns.
    SetTracers(1);
  }

  // TG 50 (25 km²) with ZL 1 on a 4 km² channel without storage.
  SubbasinRouting& WithInflow(const InflowSource& source) {
    // The reference points into descriptions_, so it must not be used after a test has cleared
    // that list.
    SubbasinRouting& d = Describe(Setup(50, Elements(0, 0, 1), 25));
    d.SetUpInflow(1, source);
    d.SetUpChannel(1, source.code, {}, ShortChannel(0.01, 4), OneDischarge(1), 0, false);
    return d;
  }

  // Rows count from 1 and include header lines, so the default 3 is the first data row of kSeries.
  // Columns 1 to 4 hold the date, which makes 5 the first value column. The start date, 0 h, is
  // row 4 of kSeries.
  InflowSource Extern(const std::string& text, int firstRow = 3, int column = 5) {
    WriteFile(Path("inflow.txt"), text);
    InflowSource s;
    s.code = 1;
    s.mode = InflowMode::kExtern;
    s.fileName = Path("inflow.txt");
    s.firstRow = firstRow;
    s.column = column;
    s.start = Date(1999, 1, 1, 0);
    return s;
  }

  // Inflows follow the sub-basins in the flow table, so inflow 1 takes the first index after them.
  static constexpr int kInflowIndex = kSubbasins + 1;
};

TEST_F(InflowTest, ConstantInflowReachesTheOutletEveryStep) {
  InflowSource constant;
  constant.code = 1;
  constant.constantValue = 2.5;
  SubbasinRouting& d = WithInflow(constant);
  Tables(1);
  // Prepare already puts the start value into the flow table, which is why it can be checked
  // before any step.
  Prepare(d);
  // 2.5 m³/s over the channel's 4 km² for 60 minutes: 2.5·0.06·60/4 mm.
  EXPECT_DOUBLE_EQ(Flow(0, kInflowIndex), 2.25);
  for (int s = 0; s < 3; ++s) {
    RouteStep(Date(1999, 1, 1, s), {0, 0, 0, 0, 0, 0});
    EXPECT_DOUBLE_EQ(Flow(0, kInflowIndex), 2.25);
    // At the outlet as mm over 25 km²: 2.25·4/25.
    EXPECT_NEAR(Flow(0, 5), 2.25 * 4 / 25, 1e-15);
  }
}

TEST_F(InflowTest, ConstantInflowOutsideItsRangeIsRefused) {
  // One value below the range, and one that is finite but far above the upper bound.
  for (double q : {-5.0, 1e308}) {
    SCOPED_TRACE(q);
    console_.str("");
    InflowSource constant;
    constant.code = 1;
    constant.constantValue = q;
    SubbasinRouting& d = Describe(Setup(50, Elements(0, 0, 1), 25));
    std::ostringstream text;
    // The stream writes 1e308 as 1e+308, the form expected in the message.
    text << "routing description of subbasin 50: the discharge " << q
         << " m3/s of the constant inflow ZL 1 lies outside 0 to 1000000 m3/s";
    ExpectFatal([&] { d.SetUpInflow(1, constant); }, exit_codes::kInflowCode, text.str());
  }
}

TEST_F(InflowTest, ExternInflowStandsOnTheStartDateFromAnyRowBeforeIt) {
  // Row 1 begins in the header text, row 3 one hour before the start, and row 4 on the start row
  // itself; all must find the same start.
  for (int firstRow : {1, 3, 4}) {
    SCOPED_TRACE(firstRow);
    // The same sub-basin is set up again on each pass, so the former description and its areas
    // must go first.
    descriptions_.clear();
    ResetAreas();
    SubbasinRouting& d = WithInflow(Extern(kSeries, firstRow));
    // The start row's missing values are no water and no tracer.
    EXPECT_EQ(d.Inflow(1).startValues[0], 0);
    EXPECT_EQ(d.Inflow(1).startValues[1], 0);
    Tables(1);
    Prepare(d);
    RouteStep(Date(1999, 1, 1, 0), {0, 0, 0, 0, 0, 0});
    EXPECT_EQ(Flow(0, kInflowIndex), 0);
    EXPECT_EQ(Flow(1, kInflowIndex), 0);
    // Year 99 is 1999; 4 m³/s over 4 km² for 60 minutes is 3.6 mm.
    RouteStep(Date(1999, 1, 1, 1), {0, 0, 0, 0, 0, 0});
    EXPECT_DOUBLE_EQ(Flow(0, kInflowIndex), 3.6);
    // The tracer value is passed on as read; the conversion to mm applies to the discharge alone.
    EXPECT_EQ(Flow(1, kInflowIndex), 2);
    // Row 5 served the 1 h step, so the 2 h step finds no row left and ends the run.
    ExpectFatal(
        [&] {
          RouteStep(Date(1999, 1, 1, 2), {0, 0, 0, 0, 0, 0});
        },
        39,
        "error reading from " + Path("inflow.txt") +
            " (or from its buffer) for inflow 1\nreached end of file!");
  }
}

TEST_F(InflowTest, ValueColumnIsTheGivenColumnAfterTheDate) {
  // Column 6: the discharge in the second value column, the tracer after it.
  SubbasinRouting& d =
      WithInflow(Extern("YY MM DD HH x Q c\n99 1 1 0 7 1 3\n99 1 1 1 8 2 4\n", 1, 6));
  // Start values stay in the file's unit: 1 m³/s here, but 1·0.06·60/4 = 0.9 mm in the flow table
  // below.
  EXPECT_EQ(d.Inflow(1).startValues[0], 1);
  EXPECT_EQ(d.Inflow(1).startValues[1], 3);
  Tables(1);
  Prepare(d);
  EXPECT_DOUBLE_EQ(Flow(0, kInflowIndex), 1 * 0.06 * 60 / 4);
  RouteStep(Date(1999, 1, 1, 0), {0, 0, 0, 0, 0, 0});
  RouteStep(Date(1999, 1, 1, 1), {0, 0, 0, 0, 0, 0});
  EXPECT_DOUBLE_EQ(Flow(0, kInflowIndex), 2 * 0.06 * 60 / 4);
  EXPECT_EQ(Flow(1, kInflowIndex), 4);
}

// Codes differ by stage: 37 when the file cannot be opened or has no data rows, 38 when the start
// row or its columns and values are unusable.
TEST_F(InflowTest, FaultsOfTheFileEndTheSetUp) {
  struct Case {
    const char* name;
    const char* text;  // null: no file
    int firstRow, column;
    int code;
    // Part of the expected output; some cases stop before the upper limit.
    std::string message;
  };
  const std::string file = Path("inflow.txt");
  const Case cases[] = {
      {"no file", nullptr, 3, 5, 37, "error opening " + Path("missing.txt") + " for inflow 1"},
      {"no data rows", "YY MM DD HH Q\n", 3, 5, 37,
       "error opening " + file + " for inflow 1 (no data rows)"},
      {"first row beyond the file", kSeries, 50, 5, 38,
       "error searching in " + file + " for row 50\nactual reached row: 4"},
      {"start date after the first row", kSeries, 5, 5, 38,
       "starting date 1.1.1999, 0:0 h in " + file + " not found (search started at row 5)"},
      {"too few columns", kSeries, 3, 6, 38,
       "there is not the required number of columns in " + file +
           " for reading ZL[1] and the follwoing 1 tracer values starting from column 6"},
      {"date column", kSeries, 3, 4, 38,
       "column 4 of " + file + " for ZL[1] is a date column; the values start from column 5"},
      {"start value not a number", "98 12 31 23 5 1\n99 1 1 0 nan 1\n", 1, 5, 38,
       "value nan of " + file + " in the row of the start date for ZL[1] is not a number"},
      {"negative start value", "99 1 1 0 -5 1\n", 1, 5, 38,
       "inflow -5 m3/s of " + file +
           " at 1999.1.1, 0:0 h for inflow 1 lies outside 0 to 1000000 m3/s"},
      {"start value beyond any river", "99 1 1 0 1e308 1\n", 1, 5, 38,
       "inflow 1e+308 m3/s of " + file + " at 1999.1.1, 0:0 h for inflow 1 lies outside 0 to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_.str("");
    // A null text still writes an empty inflow.txt, so the file name is then turned to one that
    // was not written.
    InflowSource source = Extern(c.text == nullptr ? "" : c.text, c.firstRow, c.column);
    if (c.text == nullptr) source.fileName = Path("missing.txt");
    SubbasinRouting& d = Describe(Setup(50, Elements(0, 0, 1), 25));
    // The set-up of the sub-basin stays outside the lambda, so the fatal end must come from
    // SetUpInflow.
    ExpectFatal([&] { d.SetUpInflow(1, source); }, c.code, c.message);
  }
}

// The start row is valid in these files and the second row is at fault, so the set-up succeeds and
// the error appears in the 1 h step. A date that does not match gives 36, a bad value 39.
TEST_F(InflowTest, FaultsWhileReadingEndTheRun) {
  struct Case {
    const char* name;
    const char* text;
    ModelDate step;
    int code;
    std::string message;
  };
  const std::string file = Path("inflow.txt");
  const Case cases[] = {
      {"a gap in the dates", "99 1 1 0 1 1\n99 1 1 2 1 1\n", Date(1999, 1, 1, 1), 36,
       "error comparing dates in " + file +
           ":\n     read: 99.1.1, 2:0 h,\nshould be: 1999.1.1, 1:0 h.\n"},
      {"not a number", "99 1 1 0 1 1\n99 1 1 1 inf 1\n", Date(1999, 1, 1, 1), 39,
       "value inf of " + file + " at 99.1.1, 1:0 h for inflow 1 is not a number"},
      {"negative", "99 1 1 0 1 1\n99 1 1 1 -5 1\n", Date(1999, 1, 1, 1), 39,
       "inflow -5 m3/s of " + file +
           " at 99.1.1, 1:0 h for inflow 1 lies outside 0 to 1000000 m3/s"},
      {"beyond any river", "99 1 1 0 1 1\n99 1 1 1 2e6 1\n", Date(1999, 1, 1, 1), 39,
       "inflow 2e+06 m3/s of " + file + " at 99.1.1, 1:0 h for inflow 1 lies outside 0 to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    descriptions_.clear();
    ResetAreas();
    console_.str("");
    SubbasinRouting& d = WithInflow(Extern(c.text, 1));
    Tables(1);
    Prepare(d);
    // Must pass, as it uses the valid start row; the next step meets the faulty one.
    RouteStep(Date(1999, 1, 1, 0), {0, 0, 0, 0, 0, 0});
    ExpectFatal([&] { RouteStep(c.step, {0, 0, 0, 0, 0, 0}); }, c.code, c.message);
  }
}

}  // namespace
}  // namespace hydmo::test
