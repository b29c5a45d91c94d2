// An interpolator's control section, its station files and the advance of its records
// from the start date to the end of the input, with the rewind of a spin-up.
#include "meteo/meteo_interpolator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/exit_code.h"
#include "meteo/station_grids_fixture.h"
#include "sub_model_shell_test.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;

// The shared shell cases are instantiated by the sub-model test of this folder.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SubModelShellTest);

// Slot of the grid table that Build hands to the constructor for the result grid.
// StatisticsHeaderAndScalingGrid fills this slot with a scaling grid of its own and therefore
// builds with slot 7.
constexpr int kResultIndex = 6;
// Lines 4 to 18 of a section: result grid, write code, scaling, statistics, nodata 9998,
// IDW weight 2, IDW fraction 0.5, maximum distance 30000, anisotropy slope and ratio, the four
// limits, no scenario.
constexpr const char* kTail =
    "result.asc   result grid\n0\n1.0\nstat.txt 0\n9998   "
    "nodata\n2\n0.5\n30000\n0\n1\n-100\n-101\n100\n"
    "101\n0\n";

// The tests share one path: Stations writes a station file and returns its path, Section puts that
// path into a control section, WriteControl stores the section, and Build runs the constructor,
// which leaves the start record current. ReadNextRecord then moves on one record at a time, and
// ExpectDate and Values look at the record reached.
class InterpolatorTest : public StationGridsTest {
 protected:
  // The base class prepares the context first, then the period is laid over it. ModelDate lists
  // its parts from the smallest up: minute, hour, day, month, year, so {0, 23, 31, 12, 2001} is 31
  // December 2001, 23:00. Tests that need another period change context_ before they call Build.
  void SetUp() override {
    StationGridsTest::SetUp();
    context_.startDate = ModelDate{0, 0, 1, 1, 2001};
    context_.endDate = ModelDate{0, 23, 31, 12, 2001};
    context_.modelTimeStep = 60;
  }
  // The interpolator was built on context_ and publishes its grid in table_, so it is destroyed
  // while the state of the base fixture still stands.
  void TearDown() override {
    interpolator_.reset();
    StationGridsTest::TearDown();
  }

  // A station file: title, titles with one altitude per station (station s at 100 * s m),
  // x = 1000 * s and y = 5000 + s, the names line, then the rows.
  std::string Stations(const std::string& file, const std::string& titles, int stations,
                       const std::string& rows) const {
    // The titles are split into words only to count them. Each coordinate row then starts with as
    // many "-" as there are titles, which puts the x and y of a station in the same column as its
    // altitude. With "YY MM DD HH" and 2 stations, the altitudes 100 and 200 stand in columns 5
    // and 6, and so do 1000 and 2000 below them.
    std::istringstream words(titles);
    std::string lead;
    for (std::string w; words >> w;) lead += "- ";
    std::ostringstream text;
    text << "station data of the test\n" << titles;
    for (int s = 1; s <= stations; ++s) text << " " << 100 * s;
    text << "\n" << lead;
    for (int s = 1; s <= stations; ++s) text << " " << 1000 * s;
    text << "\n" << lead;
    for (int s = 1; s <= stations; ++s) text << " " << 5000 + s;
    text << "\nnames\n" << rows;
    WriteFile(Path(file), text.str());
    return Path(file);
  }

  // "[temperature]" with its method, station-file lines and third line.
  std::string Section(int method, const std::vector<std::string>& stationLines,
                      const std::string& line3, const std::string& tail = kTail,
                      const std::string& name = "temperature") const {
    // -1 stands for a method line without a number.
    const std::string code = method == -1 ? "one" : std::to_string(method);
    // The section "[other]" in front makes the interpolator search for its own name rather than
    // take the first section of the file.
    std::string text = "[other]\n1\n[" + name + "]\n" + code + "   method\n";
    // Each entry becomes one line: an empty list leaves the station line out, while an empty
    // string writes a blank line. ControlSectionErrorTest needs the second form to reach the
    // message about the second station file.
    for (const std::string& line : stationLines) text += line + "\n";
    return text + line3 + "\n" + tail;
  }

  // Runs the constructor and returns its exit code, 0 on success. A failing constructor both
  // stores its code in error and throws it, and the two must agree.
  int Build(const std::string& name = "temperature") {
    // The start value -1 differs from the 0 of a run without a throw, so a constructor that
    // returned without storing a code would fail the comparison below.
    int error = -1;
    // The previous interpolator goes first, so that two never share the result slot in tests that
    // build several times. It also means that interpolator_ is null after a failed Build, because
    // make_unique throws before the assignment; the error tests check exactly that.
    interpolator_.reset();
    const int thrown = ExitCodeOf([&] {
      interpolator_ = std::make_unique<MeteoInterpolator>(error, context_, nullptr, kCapacity, name,
                                                          kResultIndex);
    });
    EXPECT_EQ(thrown, error) << "the code is stored and thrown on";
    return error;
  }

  // GetCurrentDate fills its arguments in the order minute, hour, day, month, year, while
  // ExpectDate takes its arguments from the year down.
  ModelDate Date() const {
    ModelDate d;
    interpolator_->GetCurrentDate(d.minute, d.hour, d.day, d.month, d.year);
    return d;
  }
  // Both dates are compared as a single key, so one check covers all five parts. The message
  // prints the parts of the date found, since the bare keys are hard to read in a failure.
  void ExpectDate(int year, int month, int day, int hour, int minute) const {
    const ModelDate d = Date();
    EXPECT_EQ(DateKey(d), DateKey(year, month, day, hour, minute))
        << d.year << "-" << d.month << "-" << d.day << " " << d.hour << ":" << d.minute;
  }
  // Returns the station values of the current record for the station file with the given index,
  // counted from 0 in the order of the lines in the section.
  std::vector<double> Values(int file = 0) const {
    const StationFile& f = interpolator_->GetStationFile(file);
    // Stations are numbered from 1 in the arrays of StationFile, so element 0 holds no station and
    // is left out. In the returned vector, station s is therefore element s - 1.
    return {f.values.begin() + 1, f.values.end()};
  }

  static constexpr int kCapacity = 200;
  // Null before the first Build and after a Build that failed, so a test must see Build return 0
  // before it uses the pointer.
  std::unique_ptr<MeteoInterpolator> interpolator_;
};

// ---- station file headers and rows ----

struct HeaderCase {
  const char* name;
  // Column titles without the altitudes, which Stations appends. Their number also sets how many
  // columns precede the first station.
  const char* titles;
  // Appended directly to the path in the control section, so a marker has to bring its own leading
  // blank.
  const char* additional;  // the marker on the station-file line
  const char* rows;        // start row, then the next
  bool minuteColumn;
  int stations;
  // Like all ModelDate values it begins with the minute: {30, 0, 1, 1, 2001} is 0:30 on 1 January
  // 2001.
  ModelDate second;           // date of the row after the start
  std::vector<double> start;  // values of the start row
  std::vector<double> next;   // values of the row after
};
// GoogleTest finds this overload by the type of the parameter and prints the case name in its
// messages. Without it the struct would be shown as raw bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) {
  *os << c.name;
}

// Joins the fixture with the parameter interface, so that each header case gets a fresh context
// and its own files.
class StationHeaderTest : public InterpolatorTest,
                          public ::testing::WithParamInterface<HeaderCase> {};

// Reads the same file in two steps, because the start record is found by the constructor and later
// records come through ReadNextRecord. Header, date and values have to be right on both ways.
TEST_P(StationHeaderTest, StationsDatesAndValues) {
  const HeaderCase& c = GetParam();
  const std::string file = Stations("st.txt", c.titles, c.stations, c.rows);
  // No file none.reg is written, and the build still has to return 0: method 1 keeps the name from
  // the third line without needing the file.
  WriteControl(Section(1, {file + c.additional}, "none.reg"));
  ASSERT_EQ(Build(), 0) << Console();
  const StationFile& f = interpolator_->GetStationFile(0);
  EXPECT_EQ(f.minuteColumn, c.minuteColumn);
  ASSERT_EQ(f.stationCount, c.stations);
  for (int s = 1; s <= c.stations; ++s) {
    // Stations derived altitude and coordinates from the station number, so a shift by one column
    // shows at once: station 2 must have altitude 200, x 2000 and y 5002.
    EXPECT_EQ(f.altitude[s], 100 * s);
    EXPECT_EQ(f.x[s], 1000 * s);
    EXPECT_EQ(f.y[s], 5000 + s);
  }
  // The start record is current straight after Build, without a call of ReadNextRecord. In
  // ThreeStationsHourly this also shows that the row of 31 December 2000, with its values of 9,
  // was passed over in the search for the start date.
  ExpectDate(2001, 1, 1, 0, 0);
  EXPECT_EQ(Values(), c.start);
  EXPECT_FALSE(f.uniform) << "the start record never carries the flag";
  interpolator_->ReadNextRecord();
  EXPECT_FALSE(interpolator_->IsAtEnd());
  const ModelDate& n = c.second;
  ExpectDate(n.year, n.month, n.day, n.hour, n.minute);
  EXPECT_EQ(Values(), c.next);
  EXPECT_THAT(Console(), HasSubstr(" (" + std::to_string(c.stations) + ") Stationen "));
}

// The cases vary what stands between the date and the first station. A fifth title mm makes a
// minute column, whereas id does not and is skipped only through AdditionalColumns=1, so texts
// such as A7 are never read as values. In MinuteAndThreeAdditional the marker stands amid other
// words, and its start row is separated by tabs; five date columns and three additional ones put
// the single station in column 9.
INSTANTIATE_TEST_SUITE_P(
    Files, StationHeaderTest,
    ::testing::Values(HeaderCase{"ThreeStationsHourly",
                                 "YY MM DD HH",
                                 "",
                                 "2000 12 31 23 9 9 9\n2001 1 1 0 1.5 2 3\n2001 1 1 1 4 5 6\n",
                                 false,
                                 3,
                                 ModelDate{0, 1, 1, 1, 2001},
                                 {1.5, 2, 3},
                                 {4, 5, 6}},
                      // The rest of a row after the last station is a comment.
                      HeaderCase{"MinuteColumn",
                                 "YY MM DD HH mm",
                                 "",
                                 "2001 1 1 0 0 1 2 comment\n2001 1 1 0 30 3 4\n",
                                 true,
                                 2,
                                 ModelDate{30, 0, 1, 1, 2001},
                                 {1, 2},
                                 {3, 4}},
                      HeaderCase{"AdditionalColumn",
                                 "YY MM DD HH id",
                                 "   AdditionalColumns=1",
                                 "2001 1 1 0 A7 1 2\n2001 1 1 1 B8 3 4\n",
                                 false,
                                 2,
                                 ModelDate{0, 1, 1, 1, 2001},
                                 {1, 2},
                                 {3, 4}},
                      HeaderCase{"MinuteAndThreeAdditional",
                                 "YYYY MM DD HH mm a b c",
                                 " temperature stations AdditionalColumns=3 hourly",
                                 "2001\t1\t1\t0\t0\tx\ty\tz\t7\n2001 1 1 0 15 x y z 8\n",
                                 true,
                                 1,
                                 ModelDate{15, 0, 1, 1, 2001},
                                 {7},
                                 {8}},
                      // Blank lines between the rows are passed over.
                      HeaderCase{"BlankLines",
                                 "YY MM DD HH",
                                 "",
                                 "2001 1 1 0 1 2\n\n \t\n2001 1 1 1 3 4\n",
                                 false,
                                 2,
                                 ModelDate{0, 1, 1, 1, 2001},
                                 {1, 2},
                                 {3, 4}}),
    CaseName());

// A station file that is not a table of numbers ends the run with 49, naming the file,
// the row (the line of the file) and the column; nothing of it enters a grid.
struct StationFileErrorCase {
  const char* name;
  const char* text;      // the whole file; data rows begin on line 6
  bool atStart;          // found while the start row is searched, else at the next record
  const char* expected;  // after "error reading station file <file>, "
};
// Gives the case name instead of raw bytes in the messages of GoogleTest.
void PrintTo(const StationFileErrorCase& c, std::ostream* os) {
  *os << c.name;
}

// Each case brings a whole file of its own instead of using Stations, because some of them damage
// the coordinate rows that Stations would write correctly.
class StationFileErrorTest : public InterpolatorTest,
                             public ::testing::WithParamInterface<StationFileErrorCase> {};

// The code is the same for all cases; only the moment and the message differ. The expected text is
// matched as a part of the console output, so a case may give just the beginning of a longer
// message, as LongLastRow does without the part in brackets.
TEST_P(StationFileErrorTest, EndsTheRunNamingFileRowAndColumn) {
  const StationFileErrorCase& c = GetParam();
  WriteFile(Path("st.txt"), c.text);
  WriteControl(Section(1, {Path("st.txt")}, "none.reg"));
  if (c.atStart) {
    EXPECT_EQ(Build(), exit_codes::kStationFileRead);
  } else {
    // The bad row is row 7, right behind a correct start row 6. The build must succeed with it,
    // and the first advance must be the one that throws, which shows that an error is raised when
    // its record is due and not earlier.
    ASSERT_EQ(Build(), 0) << Console();
    EXPECT_EQ(ExitCodeOf([&] { interpolator_->ReadNextRecord(); }), exit_codes::kStationFileRead);
  }
  EXPECT_THAT(Console(),
              HasSubstr("error reading station file " + Path("st.txt") + ", " + c.expected));
}

// Two stations, rows from line 6.
#define TWO_STATIONS(rows) \
  "t\nYY MM DD HH 100 200\n- - - - 1000 2000\n- - - - 5001 5002\nnames\n" rows

// TWO_STATIONS has four date columns and two stations, hence 6 columns with station 1 in column 5;
// its argument must be a string literal, as it is joined to the header literals. Columns are
// counted per line: in ShortStartRow the 2 on the next line does not complete the row. The forms
// 0x10, nan and inf would be accepted by strtod and 1e999 would overflow to infinity, but a
// station file may hold none of them.
INSTANTIATE_TEST_SUITE_P(
    Files, StationFileErrorTest,
    ::testing::Values(
        // Today's year of the next row must not stand in for a missing value.
        StationFileErrorCase{"ShortRowBetweenRows",
                             TWO_STATIONS("2001 1 1 0 1 2\n2001 1 1 1 3\n2001 1 1 2 5 6\n"), false,
                             "row 7: 5 columns instead of 6"},
        StationFileErrorCase{"ShortStartRow", TWO_STATIONS("2001 1 1 0 1\n2\n2001 1 1 1 3 4\n"),
                             true, "row 6: 5 columns instead of 6"},
        // A value more would move every station's value on by one and drop the last.
        StationFileErrorCase{"LongRowBetweenRows",
                             TWO_STATIONS("2001 1 1 0 1 2\n2001 1 1 1 9.9 3 4\n2001 1 1 2 5 6\n"),
                             false,
                             "row 7: 7 columns instead of 6 (4 date and additional columns, 2 "
                             "stations)"},
        // A comment after the last value is allowed (StationHeaderTest), not a number.
        StationFileErrorCase{"LongStartRowWithAComment",
                             TWO_STATIONS("2001 1 1 0 1 2 3 comment\n2001 1 1 1 3 4\n"), true,
                             "row 6: 7 columns instead of 6"},
        // Unlike a short one, a long last row is no row still being written.
        StationFileErrorCase{"LongLastRow", TWO_STATIONS("2001 1 1 0 1 2\n2001 1 1 1 3 4 5\n"),
                             false, "row 7: 7 columns instead of 6"},
        StationFileErrorCase{"DecimalComma", TWO_STATIONS("2001 1 1 0 1 2\n2001 1 1 1 1,5 4\n"),
                             false, "row 7, column 5 (station 1): \"1,5\" is not a number"},
        StationFileErrorCase{"ExponentWithoutDigits",
                             TWO_STATIONS("2001 1 1 0 1 2\n2001 1 1 1 3 1e\n"), false,
                             "row 7, column 6 (station 2): \"1e\" is not a number"},
        StationFileErrorCase{"Hexadecimal", TWO_STATIONS("2001 1 1 0 0x10 2\n"), true,
                             "row 6, column 5 (station 1): \"0x10\" is not a number"},
        StationFileErrorCase{"SignAlone", TWO_STATIONS("2001 1 1 0 1 2\n2001 1 1 1 3 +\n"), false,
                             "row 7, column 6 (station 2): \"+\" is not a number"},
        StationFileErrorCase{"NotANumber", TWO_STATIONS("2001 1 1 0 1 nan\n"), true,
                             "row 6, column 6 (station 2): \"nan\" is not a number"},
        StationFileErrorCase{"Infinite", TWO_STATIONS("2001 1 1 0 1 2\n2001 1 1 1 inf 4\n"), false,
                             "row 7, column 5 (station 1): \"inf\" is not a number"},
        StationFileErrorCase{"TooLarge", TWO_STATIONS("2001 1 1 0 1 2\n2001 1 1 1 3 1e999\n"),
                             false, "row 7, column 6 (station 2): \"1e999\" is not a number"},
        StationFileErrorCase{"DayNotANumber", TWO_STATIONS("2001 1 1 0 1 2\n2001 1 x 1 3 4\n"),
                             false, "row 7, column 3: \"x\" is not a date"},
        StationFileErrorCase{"CoordinateNaN",
                             "t\nYY MM DD HH 100 200\n- - - - 1000 NaN\n- - - - 5001 5002\n"
                             "names\n2001 1 1 0 1 2\n",
                             true, "row 3, column 6 (station 2): \"NaN\" is not a number"},
        StationFileErrorCase{"CoordinateRowShort",
                             "t\nYY MM DD HH 100 200\n- - - - 1000 2000\n- - - - 5001\n"
                             "names\n2001 1 1 0 1 2\n",
                             true, "row 4: 5 columns instead of 6"},
        StationFileErrorCase{"CoordinateRowLong",
                             "t\nYY MM DD HH 100 200\n- - - - 1000 2000 3000\n- - - - 5001 5002\n"
                             "names\n2001 1 1 0 1 2\n",
                             true, "row 3: 7 columns instead of 6"}),
    CaseName());

// A year of two digits gets 1900 added over its whole range, with no switch to the next century
// for small numbers.
TEST_F(InterpolatorTest, TwoDigitYearsAreOf1900To1999) {
  context_.startDate = ModelDate{0, 23, 31, 12, 1995};
  context_.endDate = ModelDate{0, 0, 1, 1, 2010};
  // 05 is read as 1905, not 2005: the advance leaves 1995 backwards.
  WriteControl(Section(4, {Stations("st.txt", "YY MM DD HH", 1, "95 12 31 23 1\n05 1 1 0 2\n")},
                       "none.reg"));
  // The row "95 12 31 23" has to match the start year 1995 given in four digits, so the conversion
  // already takes part in the search for the start date.
  ASSERT_EQ(Build(), 0) << Console();
  ExpectDate(1995, 12, 31, 23, 0);
  // The next row is accepted although its date lies 90 years before the current one: the advance
  // follows the order of the file and does not require rising dates.
  interpolator_->ReadNextRecord();
  ExpectDate(1905, 1, 1, 0, 0);
  EXPECT_EQ(Values(), std::vector<double>{2});
}

// The nodata number n of the section bounds valid values to -n to n, both ends included. A value
// outside becomes the marker -n - 1, whatever its own sign, so 10000 with n = 9999 is stored as
// -10000.
TEST_F(InterpolatorTest, ValuesOutsideTheNodataBoundAreMissing) {
  struct Case {
    const char* nodata;
    double value;
    // In the first case the stored number equals the one in the file, but only by coincidence:
    // -9999 is below -9998 and is replaced by the marker -9998 - 1, which is again -9999.
    double stored;
  } cases[] = {
      {"9998", -9999, -9999},   // below -9998: the marker -9998 - 1
      {"9999", -9999, -9999},   // valid
      {"9999", 10000, -10000},  // above 9999: the marker
      {"9999", 9999, 9999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.nodata) + " " + std::to_string(c.value));
    std::string tail = kTail;
    // The first "9998" in the tail is the nodata line, and each replacement also has four digits.
    tail.replace(tail.find("9998"), 4, c.nodata);
    std::ostringstream rows;
    // The tested value stands at station 1 in the start row and at station 2 in the next one, so
    // the bound is checked for the constructor and for the advance, and for the first and the last
    // column. The neighbour value 1 must stay untouched.
    rows << "2001 1 1 0 " << c.value << " 1\n2001 1 1 1 1 " << c.value << "\n";
    WriteControl(Section(1, {Stations("st.txt", "YY MM DD HH", 2, rows.str())}, "x", tail));
    ASSERT_EQ(Build(), 0) << Console();
    EXPECT_EQ(Values(), (std::vector<double>{c.stored, 1}));
    interpolator_->ReadNextRecord();
    EXPECT_EQ(Values(), (std::vector<double>{1, c.stored}));
  }
}

// The flag tells whether all valid values of a record are equal. It belongs to the current record
// and is worked out anew with each advance, as the sequence true, false, true shows.
TEST_F(InterpolatorTest, UniformRecordFlag) {
  // Missing values (-9999 with nodata 9998) do not count; a record without any valid
  // value counts as uniform.
  WriteControl(Section(1,
                       {Stations("st.txt", "YY MM DD HH", 3,
                                 "2001 1 1 0 4.5 4.5 4.5\n2001 1 1 1 4.5 -9999 4.5\n"
                                 "2001 1 1 2 4.5 4.6 -9999\n2001 1 1 3 -9999 -9999 -9999\n")},
                       "x"));
  ASSERT_EQ(Build(), 0) << Console();
  // The start row holds 4.5 three times and is still not marked, so the flag can be missing on an
  // equal record but a caller cannot conclude from false that the values differ.
  EXPECT_FALSE(interpolator_->GetStationFile(0).uniform);
  // Hour 1 has 4.5 twice and one missing value, hour 2 has 4.5 and 4.6, and hour 3 has no valid
  // value at all.
  const bool expected[] = {true, false, true};
  for (bool uniform : expected) {
    interpolator_->ReadNextRecord();
    EXPECT_EQ(interpolator_->GetStationFile(0).uniform, uniform);
  }
}

// ---- the end of the input ----

TEST_F(InterpolatorTest, EndRowOfZerosEndsTheInputAndKeepsTheLastRecord) {
  // A row starting with zeros for the date closes the input. It has three columns instead of five,
  // yet it is not reported as a short row, and the row of hour 2 behind it is never reached.
  WriteControl(Section(
      1,
      {Stations("st.txt", "YY MM DD HH", 1, "2001 1 1 0 1\n2001 1 1 1 2\n0 0 0\n2001 1 1 2 3\n")},
      "x"));
  ASSERT_EQ(Build(), 0) << Console();
  interpolator_->ReadNextRecord();
  EXPECT_FALSE(interpolator_->IsAtEnd());
  // The second round shows that a call after the end changes nothing: the flag stays set and the
  // record of hour 1 stays current, so callers may go on using its values.
  for (int call = 0; call < 2; ++call) {
    interpolator_->ReadNextRecord();
    EXPECT_TRUE(interpolator_->IsAtEnd());
    ExpectDate(2001, 1, 1, 1, 0);
    EXPECT_EQ(Values(), std::vector<double>{2});
  }
}

// The first text ends without a line break, and its last row still counts because it has all 6
// columns. In the third text the row of hour 2 has 5 columns and ends the input quietly; the same
// short row with another one behind it is an error, as ShortRowBetweenRows checks.
TEST_F(InterpolatorTest, FileEndEndsTheInputAfterTheLastCompleteRow) {
  // The last row lacks its second value: it is not a record.
  for (const char* rows : {"2001 1 1 0 1 1\n2001 1 1 1 2 2", "2001 1 1 0 1 1\n2001 1 1 1 2 2\n",
                           "2001 1 1 0 1 1\n2001 1 1 1 2 2\n2001 1 1 2 3\n"}) {
    SCOPED_TRACE(rows);
    WriteControl(Section(1, {Stations("st.txt", "YY MM DD HH", 2, rows)}, "x"));
    ASSERT_EQ(Build(), 0) << Console();
    interpolator_->ReadNextRecord();
    EXPECT_FALSE(interpolator_->IsAtEnd());
    // The end is noticed only by the call that finds no further record. It leaves the last
    // complete record in place, so date and values are those of hour 1.
    interpolator_->ReadNextRecord();
    EXPECT_TRUE(interpolator_->IsAtEnd());
    ExpectDate(2001, 1, 1, 1, 0);
    EXPECT_EQ(Values(), (std::vector<double>{2, 2}));
  }
}

// The end date is inclusive: a record at exactly that date is delivered as a normal one, and the
// first row beyond it is refused.
TEST_F(InterpolatorTest, EndDateRecordIsTheLastOne) {
  context_.startDate = ModelDate{0, 21, 31, 12, 2001};
  context_.endDate = ModelDate{0, 23, 31, 12, 2001};
  WriteControl(Section(1,
                       {Stations("st.txt", "YY MM DD HH", 1,
                                 "2001 12 31 21 1\n2001 12 31 22 2\n2001 12 31 23 3\n"
                                 "2002 1 1 0 4\n")},
                       "x"));
  ASSERT_EQ(Build(), 0) << Console();
  interpolator_->ReadNextRecord();
  interpolator_->ReadNextRecord();
  // The record of 23:00 equals the end date, but the flag is still off, so a loop that tests
  // IsAtEnd after each advance also processes this record.
  EXPECT_FALSE(interpolator_->IsAtEnd());
  ExpectDate(2001, 12, 31, 23, 0);
  // The row of 1 January 2002 is complete and readable. It lies past the end date, so the call
  // sets the flag and keeps the record of 23:00 with its value 3.
  interpolator_->ReadNextRecord();
  EXPECT_TRUE(interpolator_->IsAtEnd());
  ExpectDate(2001, 12, 31, 23, 0);
  EXPECT_EQ(Values(), std::vector<double>{3});
}

// A run is cancelled by moving the end date to the current record. The ordinary end check of the
// next advance then finishes the run, although the file still has a row for hour 2.
TEST_F(InterpolatorTest, CancelMakesTheCurrentRecordTheLast) {
  WriteControl(Section(
      1, {Stations("st.txt", "YY MM DD HH", 1, "2001 1 1 0 1\n2001 1 1 1 2\n2001 1 1 2 3\n")},
      "x"));
  ASSERT_EQ(Build(), 0) << Console();
  interpolator_->ReadNextRecord();
  interpolator_->SetEndDateToCurrent();
  EXPECT_EQ(interpolator_->endDateKey, DateKey(2001, 1, 1, 1, 0));
  // Moving the end date does not set the flag itself, so the current step can still be completed.
  EXPECT_FALSE(interpolator_->IsAtEnd());
  interpolator_->ReadNextRecord();
  EXPECT_TRUE(interpolator_->IsAtEnd());
  ExpectDate(2001, 1, 1, 1, 0);
}

// ---- blocks and rewind ----

// 1000 stations: a block holds 2097152 / (1001 * 8 + 20) = 261 rows, so the 599 rows
// after the start row take blocks of 261, 261 and 77 rows.
TEST_F(InterpolatorTest, BlocksRefillAcrossTheirBordersAndRewindRepeatsThePeriod) {
  // The station count is chosen to make a block small: with 1000 stations 600 rows are enough to
  // cross two block borders, while with 50 stations a single block would take 4899 rows.
  constexpr int kStations = 1000;
  constexpr int kRows = 600;
  // For a fixed station the value moves on by 7 with each row and does not repeat within 600 rows,
  // so a row that is skipped, doubled or taken from an old block gives a wrong number. Row 2 has
  // 514 at station 500.
  auto value = [](int row, int station) { return (row * 7 + station) % 1000; };
  std::ostringstream rows;
  for (int i = 1; i <= kRows; ++i) {
    // The row number is turned into day and hour: row 24 is day 1, hour 23 and row 25 is day 2,
    // hour 0. The 600 rows fill 25 days, so the month never changes.
    rows << 2001 << " " << 1 << " " << 1 + (i - 1) / 24 << " " << (i - 1) % 24;
    for (int s = 1; s <= kStations; ++s) rows << " " << value(i, s);
    rows << "\n";
  }
  WriteControl(Section(1, {Stations("st.txt", "YY MM DD HH", kStations, rows.str())}, "x"));
  ASSERT_EQ(Build(), 0) << Console();
  // The capacity is the whole-number quotient of the block size and the size of a row. For 50
  // stations this is 2097152 / (51 * 8 + 20) = 2097152 / 428, rounded down to 4899; for 300
  // stations the divisor is 2428 and the result 863.
  EXPECT_EQ(StationRecordBuffer::CapacityFor(kStations), 261);
  EXPECT_EQ(StationRecordBuffer::CapacityFor(50), 4899);
  EXPECT_EQ(StationRecordBuffer::CapacityFor(300), 863);

  // Checks date and values of row i against the formulas that wrote the file. An ASSERT inside the
  // lambda leaves only the lambda, not the test, so the trace with the row number is what tells
  // the failures apart.
  auto expectRow = [&](int i) {
    SCOPED_TRACE(i);
    ExpectDate(2001, 1, 1 + (i - 1) / 24, (i - 1) % 24, 0);
    const std::vector<double> v = Values();
    // The first and the last station are included because errors in the row layout show at the
    // ends; index s - 1 makes up for the element that Values drops.
    for (int s : {1, 2, 500, 1000}) ASSERT_EQ(v[s - 1], value(i, s));
  };
  // The second pass repeats every check after a rewind, so the blocks have to be filled again from
  // the start row on, with the same borders as before.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    expectRow(1);
    for (int i = 2; i <= kRows; ++i) {
      interpolator_->ReadNextRecord();
      ASSERT_FALSE(interpolator_->IsAtEnd());
      expectRow(i);
    }
    // One call more than there are rows: it finds the end of the file and must leave row 600
    // current.
    interpolator_->ReadNextRecord();
    EXPECT_TRUE(interpolator_->IsAtEnd());
    expectRow(kRows);
    // The spin-up repetition: back to the start record, read again from the file.
    interpolator_->Rewind();
    // Rewind takes the end flag back but does not load a record. The ReadNextRecord after it
    // delivers the start row, unlike after Build, where that row is current already; without this
    // call the next pass would begin with the wrong record.
    EXPECT_FALSE(interpolator_->IsAtEnd());
    interpolator_->ReadNextRecord();
  }
}

// The file is changed between reading and rewinding, so the test can tell values read afresh from
// values kept in memory.
TEST_F(InterpolatorTest, RewindReadsTheStartRowAgainFromTheFile) {
  const std::string file =
      Stations("st.txt", "YY MM DD HH", 1, "2001 1 1 0 1\n2001 1 1 1 2\n2001 1 1 2 3\n");
  WriteControl(Section(1, {file}, "x"));
  ASSERT_EQ(Build(), 0) << Console();
  // Two advances bring the interpolator to the last row, so the rewind has to go back over rows
  // that were already read.
  interpolator_->ReadNextRecord();
  interpolator_->ReadNextRecord();
  ExpectDate(2001, 1, 1, 2, 0);
  // The same bytes but another start value: a rewind must not use the old block.
  std::string text = ReadFile(file);
  // Both texts have 12 characters, so the later rows keep their position in the file and only the
  // value of the start row changes from 1 to 9.
  text.replace(text.find("2001 1 1 0 1"), 12, "2001 1 1 0 9");
  WriteFile(file, text);
  interpolator_->Rewind();
  // The first advance after a rewind yields the start record itself, not the one after it.
  interpolator_->ReadNextRecord();
  ExpectDate(2001, 1, 1, 0, 0);
  EXPECT_EQ(Values(), std::vector<double>{9});
  interpolator_->ReadNextRecord();
  ExpectDate(2001, 1, 1, 1, 0);
  EXPECT_EQ(Values(), std::vector<double>{2});
}

// ---- start date ----

TEST_F(InterpolatorTest, StartDateMissingFromTheFile) {
  // The start date has to match a row exactly; the search does not settle for the nearest or the
  // next one. Each case reaches the end of the input without a match, by a different way.
  struct Case {
    const char* name;
    const char* titles;
    const char* rows;
    ModelDate start;
    // The date as the message prints it, without leading zeros: 1:0 stands for 1:00.
    const char* date;
  } cases[] = {
      {"between two rows", "YY MM DD HH", "2001 1 1 0 1\n2001 1 1 2 2\n",
       ModelDate{0, 1, 1, 1, 2001}, "1.1.2001, 1:0"},
      {"minute without minute column", "YY MM DD HH", "2001 1 1 0 1\n2001 1 1 1 2\n",
       ModelDate{30, 0, 1, 1, 2001}, "1.1.2001, 0:30"},
      {"after the end row", "YY MM DD HH mm", "2001 1 1 0 0 1\n0 0 0 0 0 0\n",
       ModelDate{0, 0, 2, 1, 2001}, "2.1.2001, 0:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The three cases: 1:00 lies between rows of hours 0 and 2; 0:30 cannot match where there is
    // no minute column, as the rows then stand for full hours; and the end row of zeros stops the
    // search before 2 January.
    context_.startDate = c.start;
    const std::string file = Stations("st.txt", c.titles, 1, c.rows);
    WriteControl(Section(1, {file}, "x"));
    EXPECT_EQ(Build(), exit_codes::kStartDateMissing);
    ExpectFatal("\nfile " + file + " dosnt contain date " + c.date + "(feof)!");
    // The constructor threw, so there is no interpolator with an undefined start record to work
    // with.
    EXPECT_FALSE(interpolator_);
  }
}

// ---- two station files ----

TEST_F(InterpolatorTest, TwoStationFilesAdvanceTogether) {
  // Both files hold the same stations and dates but different values, which lets the checks tell
  // which file a value came from.
  const std::string a = Stations("a.txt", "YY MM DD HH", 2, "2001 1 1 0 1 2\n2001 1 1 1 3 4\n");
  const std::string b = Stations("b.txt", "YY MM DD HH", 2, "2001 1 1 0 5 6\n2001 1 1 1 7 8\n");
  // Methods 6 and 8 combine two station files, and one call of ReadNextRecord has to advance both.
  // AdditionalColumns=0 on the second line must act as if the marker were absent.
  for (int method : {6, 8}) {
    SCOPED_TRACE(method);
    WriteControl(Section(method, {a, b + " AdditionalColumns=0"}, "x"));
    ASSERT_EQ(Build(), 0) << Console();
    interpolator_->ReadNextRecord();
    ExpectDate(2001, 1, 1, 1, 0);
    EXPECT_EQ(Values(0), (std::vector<double>{3, 4}));
    EXPECT_EQ(Values(1), (std::vector<double>{7, 8}));
    // Both files end after hour 1, and a single end flag covers the two of them.
    interpolator_->ReadNextRecord();
    EXPECT_TRUE(interpolator_->IsAtEnd());
  }
}

TEST_F(InterpolatorTest, StationFilesWithRowsShiftedByAnHour) {
  // The start rows agree, so the build passes. Only the advance finds hour 1 in one file and hour
  // 2 in the other.
  const std::string a = Stations("a.txt", "YY MM DD HH", 1, "2001 1 1 0 1\n2001 1 1 1 3\n");
  const std::string b = Stations("b.txt", "YY MM DD HH", 1, "2001 1 1 0 5\n2001 1 1 2 7\n");
  WriteControl(Section(6, {a, b}, "x"));
  ASSERT_EQ(Build(), 0) << Console();
  // Records of different dates must not be combined, so the advance ends the run instead of
  // waiting for the file that is behind. Both dates are printed, with minute 0 as neither file has
  // a minute column.
  EXPECT_EQ(ExitCodeOf([&] { interpolator_->ReadNextRecord(); }), exit_codes::kStationFilesDiffer);
  ExpectFatal("error reading date from stationfiles:");
  EXPECT_THAT(Console(), HasSubstr("file " + a + ": YYYY=2001, MM=1, DD=1, HH=1 mm=0"));
  EXPECT_THAT(Console(), HasSubstr("file " + b + ": YYYY=2001, MM=1, DD=1, HH=2 mm=0"));
}

TEST_F(InterpolatorTest, StationFilesOfDifferentStations) {
  // The stations of both files are compared in the constructor, first their number and then
  // altitude and coordinates one by one. Values of station s in the two files are combined, so
  // they must belong to the same place.
  const std::string a = Stations("a.txt", "YY MM DD HH", 2, "2001 1 1 0 1 2\n");
  const std::string b = Stations("b.txt", "YY MM DD HH", 3, "2001 1 1 0 5 6 7\n");
  WriteControl(Section(8, {a, b}, "x"));
  EXPECT_EQ(Build(), exit_codes::kStationFilesDiffer);
  ExpectFatal(
      "\n------- Error 73 in Interpolation input data ---------\nmeteorological station files " +
      b + " \nand " + a +
      " contain a different number of stations \n(3 and 2, resp.)\nthese data has to be "
      "identical in both files for interpolation method 6\n------- Program terminated due to "
      "input data error ---------\n\n");

  // Station 2 of the second file 10 m higher.
  std::string text = ReadFile(a);
  // With its leading blank and line break the pattern fits only the altitude of station 2 in the
  // title line; the x value 2000 does not match. Number of stations and coordinates stay equal, so
  // this reaches the second comparison, which passes station 1 and stops at station 2.
  text.replace(text.find(" 200\n"), 5, " 210\n");
  const std::string c = Path("c.txt");
  WriteFile(c, text);
  WriteControl(Section(6, {a, c}, "x"));
  EXPECT_EQ(Build(), exit_codes::kStationFilesDiffer);
  ExpectFatal(
      "\n------- Error 73 in Interpolation input data ---------\nAltitude and/or "
      "coordinates of station 2 are different in\nmeteorological station files " +
      c + "\nH: 210,\tX: 2000\tY: 5002\nand\n" + a +
      "\nH: 200,\tX: 2000\tY: 5002\nThese data has to be identical in both files for "
      "interpolation method 6\n------- Program terminated due to input data error "
      "---------\n\n");
}

// ---- control section ----

TEST_F(InterpolatorTest, ConfigurationValuesAndDescription) {
  // A single row is enough here, since the test looks only at what the constructor sets up.
  const std::string file = Stations("st.txt", "YY MM DD HH", 1, "2001 1 1 0 1\n");
  WriteControl(Section(1, {file}, "unused.reg"));
  ASSERT_EQ(Build(), 0) << Console();
  const InterpolatorConfiguration& c = interpolator_->GetConfiguration();
  EXPECT_EQ(c.regressionFileName, "unused.reg");
  EXPECT_EQ(c.resultGridName, "result.asc");
  EXPECT_EQ(c.statisticFileName, "stat.txt");
  EXPECT_EQ(c.nodataValue, 9998);
  // The marker follows from the nodata line: -9998 - 1.
  EXPECT_EQ(c.MissingMarker(), -9999);
  // 30000 * 30000 = 900000000. Code that needs the distance itself has to allow for this; the
  // description below still shows 30000.
  EXPECT_EQ(c.maxDistance, 900000000) << "stored squared for the weight 2";
  // The limit lines in order: lower limit, its replacement, upper limit, its replacement.
  EXPECT_EQ(c.lowerLimit, -100);
  EXPECT_EQ(c.lowerReplacement, -101);
  EXPECT_EQ(c.upperLimit, 100);
  EXPECT_EQ(c.upperReplacement, 101);
  EXPECT_EQ(c.szenUse, 0);
  EXPECT_EQ(interpolator_->GetDescription(),
            "temperature interpolated with idw from " + file +
                ", zones from zones.asc, weighting =  2.0,  maxentf =    30000, control file " +
                context_.controlFileName + ", additional columns: 0");
  // The result grid is published under the input's name, filled with nodata.
  const GridTableEntry& entry = table_[kResultIndex];
  // The table is how other code finds the grid: the entry bears the name of the section and points
  // to the same matrix as GetResultGrid, not to a copy.
  EXPECT_EQ(entry.gridName, "temperature");
  EXPECT_EQ(entry.fileName, "result.asc");
  EXPECT_EQ(entry.grid, interpolator_->GetResultGrid());
  // No step has been interpolated yet, so one inner cell is enough to show the filling.
  EXPECT_EQ(entry.grid[2][2], context_.nodata);
  // Null means that there is no grid of the name ScalingGrid_temperature in memory;
  // StatisticsHeaderAndScalingGrid covers the other case.
  EXPECT_EQ(interpolator_->GetScalingGrid(), nullptr);
  // Releasing takes the result grid out of the table while the interpolator object itself still
  // exists.
  interpolator_->ReleaseModule();
  EXPECT_FALSE(table_[kResultIndex].hasFileName);
  EXPECT_THAT(Console(), HasSubstr("deleting interpolator for temperature"));
}

TEST_F(InterpolatorTest, DescriptionOfEveryStationMethod) {
  // The first file has an additional column and the second has none, so the descriptions of
  // methods 6 and 8 show whether each count is kept with its own file.
  const std::string a = Stations("a.txt", "YY MM DD HH id", 1, "2001 1 1 0 x 1\n");
  const std::string b = Stations("b.txt", "YY MM DD HH", 1, "2001 1 1 0 2\n");
  const std::string cf = context_.controlFileName;
  struct Case {
    int method;
    // The third line depends on the method: a name for methods 5 to 8, five numbers for 10 and 11,
    // and a lapse rate for 12. A wrong kind of line would end the build with an error.
    const char* line3;
    std::string description;
  } cases[] = {
      {5, "x",
       "temperature interpolated with bilinear interpolation from " + a +
           ", zones from zones.asc, control file " + cf + ", additional columns: 1"},
      {6, "x",
       "temperature interpolated with bilinear interpolation of gradients (" + a +
           ", add. col.: 1) and residuals (" + b +
           ", add. col.: 0), linearly combined, zones from zones.asc, control file " + cf},
      {7, "x",
       "temperature interpolated with bicubic spline interpolation (" + a +
           ", add. col.: 1), zones from zones.asc, control file " + cf},
      {8, "x",
       "temperature interpolated with bicubic spline interpolation of gradients (" + a +
           ", add. col.: 1) and residuals (" + b +
           ", add. col.: 0), linearly combined, zones from zones.asc, control file " + cf},
      {10, "1 2 3 4 5",
       "temperature interpolated with elevation dependent regression for values taken from " + a +
           ", control file " + cf},
      {11, "1 2 3 4 5",
       "temperature interpolated with elevation dependent regression + idw, all values taken "
       "from " +
           a + ", control file " + cf},
      {12, "-0.0065",
       "temperature interpolated with Thiessen plus elevation lapserate, all values taken from " +
           a + ", control file " + cf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // The second line is read by methods 6 and 8 only.
    std::vector<std::string> lines = {a + " AdditionalColumns=1"};
    // For the other methods a second station line would be taken for the third line of the section
    // and shift everything after it.
    if (c.method == 6 || c.method == 8) lines.push_back(b);
    WriteControl(Section(c.method, lines, c.line3));
    ASSERT_EQ(Build(), 0) << Console();
    EXPECT_EQ(interpolator_->GetDescription(), c.description);
  }
}

TEST_F(InterpolatorTest, MethodLines) {
  const std::string file = Stations("st.txt", "YY MM DD HH", 1, "2001 1 1 0 1\n");
  // Each case gives the third line of the section and the settings that must come out of it. The
  // numbers left out of the line keep a default: 0 for lapseRate, -9999 for the optional ones.
  struct Case {
    int method;
    const char* line;
    double lapseRate, inversionHeight, fixedUpper;
    // P-type sets the flag when it follows the three numbers. Behind the lapse rate alone the flag
    // remains 0, as the fourth case shows.
    int pType;
    // The optional sixth number of the regression line, given here for method 11 only.
    double upperLapseRate;
  } cases[] = {
      {12, "-0.0065", -0.0065, -9999, -9999, 0, -9999},
      {12, "-0.0065 1500 -0.004", -0.0065, 1500, -0.004, 0, -9999},
      {12, "-0.0065 1500 -0.004 P-type precipitation", -0.0065, 1500, -0.004, 1, -9999},
      {12, "-0.0065 P-type", -0.0065, -9999, -9999, 0, -9999},
      {10, "200 800 50 1 5000", 0, -9999, -9999, 0, -9999},
      {11, "200 800 50 1 5000 -0.006", 0, -9999, -9999, 0, -0.006},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WriteControl(Section(c.method, {file}, c.line));
    ASSERT_EQ(Build(), 0) << Console();
    const InterpolatorConfiguration& k = interpolator_->GetConfiguration();
    EXPECT_EQ(k.lapseRate, c.lapseRate);
    EXPECT_EQ(k.inversionHeight, c.inversionHeight);
    EXPECT_EQ(k.fixedUpperLapseRate, c.fixedUpper);
    EXPECT_EQ(k.pTypeFlag, c.pType);
    EXPECT_EQ(k.upperLapseRate, c.upperLapseRate);
    // Methods 10 and 11 share the form of the line, so the same five numbers are expected for
    // both: 200, 800, 50, 1 and 5000 in this order.
    if (c.method != 12) {
      EXPECT_EQ(k.lowerInversion, 200);
      EXPECT_EQ(k.upperInversion, 800);
      EXPECT_EQ(k.inversionTolerance, 50);
      EXPECT_EQ(k.inversionOverlap, 1);
      EXPECT_EQ(k.clusterRange, 5000);
    }
  }
}

TEST_F(InterpolatorTest, ScenarioPointsInPercent) {
  std::string tail = kTail;
  // The last "0\n" of the tail is the scenario line; a search from the front would hit an earlier
  // one, such as the write code. The new text switches the scenario on with method 3 and one data
  // row of 14 numbers, and the word behind them is ignored.
  tail.replace(tail.rfind("0\n"), 2,
               "1  SzenUse\n3  SzenMeth\n1  SzenNum\n100 200 10 0 -10 1 2 3 4 5 6 7 8 9 rest\n");
  WriteControl(Section(1, {Stations("st.txt", "YY MM DD HH", 1, "2001 1 1 0 1\n")}, "x", tail));
  ASSERT_EQ(Build(), 0) << Console();
  // Rows and columns of the scenario data both count from 1.
  const auto& point = interpolator_->GetConfiguration().scenarioPoints.at(1);
  EXPECT_EQ(point[1], 100);
  EXPECT_EQ(point[2], 200);
  // From the third column on, a change in percent p is stored as the factor 1 + p / 100: 10
  // becomes 1.1, 0 becomes 1.0 and -10 becomes 0.9. The first two columns keep their numbers.
  EXPECT_DOUBLE_EQ(point[3], 1.1);
  EXPECT_DOUBLE_EQ(point[4], 1.0);
  EXPECT_DOUBLE_EQ(point[5], 0.9);
  // The 14th number is 9 and gives 1.09, so the conversion reaches the last column.
  EXPECT_DOUBLE_EQ(point[14], 1.09);
}

TEST_F(InterpolatorTest, StatisticsHeaderAndScalingGrid) {
  // The test owns this matrix. The table and the interpolator only hold its address, which is why
  // the test frees it at the end.
  GridMatrix scaling = memory_.matrix(1, 2, 1, 2, 2);
  // The name joins "ScalingGrid_" to the section name, and by this name the constructor finds the
  // grid. Its slot 6 is the usual result slot, so the result goes to slot 7 below and Build cannot
  // be used.
  Add(6, "ScalingGrid_temperature", scaling);
  std::string tail = kTail;
  // Only the code behind the file name changes, from 0 to 1001; the file name itself stays.
  tail.replace(tail.find("stat.txt 0"), 10, "stat.txt 1001");
  const std::string file = Stations("st.txt", "YY MM DD HH mm", 1, "2001 1 1 0 0 1\n");
  WriteControl(Section(4, {file}, "x", tail));
  int error = -1;
  interpolator_ =
      std::make_unique<MeteoInterpolator>(error, context_, nullptr, kCapacity, "temperature", 7);
  ASSERT_EQ(error, 0) << Console();
  EXPECT_EQ(interpolator_->GetScalingGrid(), scaling);
  // The header is read while the interpolator still exists, so the constructor must have written
  // it out to disk and not just buffered it.
  EXPECT_THAT(ReadFile(Path("stat.txt")),
              HasSubstr("temperature interpolated with Thiessen from " + file +
                        ", zones from zones.asc, control file " + context_.controlFileName +
                        ", additional columns: 0"));
  // The interpolator holds the address of the scaling grid and has to go before the matrix is
  // freed. The bounds given to FreeMatrix must be those of the allocation.
  interpolator_.reset();
  memory_.FreeMatrix(scaling, 1, 2, 1, 2);
}

// Station file and section are correct; the flag alone makes the constructor ask for further
// grids. The fixture does not provide HydrologicResponseUnits, so the build ends there and names
// the grid.
TEST_F(InterpolatorTest, SpinUpNeedsItsGrids) {
  context_.spinUpFlag = 1;
  WriteControl(Section(1, {Stations("st.txt", "YY MM DD HH", 1, "2001 1 1 0 1\n")}, "x"));
  EXPECT_EQ(Build(), exit_codes::kGridMissing);
  EXPECT_THAT(Console(), HasSubstr("HydrologicResponseUnits not found in memory"));
}

struct ErrorCase {
  const char* name;
  // The value -1 makes Section write the word "one" in place of a number.
  int method;
  std::vector<std::string> stationLines;  // "@" stands for the station file
  const char* line3;
  // The lines from the result grid on. Many cases cut this text off after the faulty line, as
  // reading stops there.
  const char* tail;
  int code;
  // The expected text of the fatal message; for the longer messages it can be just a part that
  // identifies them.
  const char* message;
};
// Gives the case name instead of raw bytes in the messages of GoogleTest.
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class ControlSectionErrorTest : public InterpolatorTest,
                                public ::testing::WithParamInterface<ErrorCase> {};

// A correct station file is written for each case, so a failure comes from the control section.
// The exception is StationFileMissing, which names a file that does not exist.
TEST_P(ControlSectionErrorTest, MessageAndCode) {
  const ErrorCase& c = GetParam();
  const std::string file = Stations("st.txt", "YY MM DD HH", 1, "2001 1 1 0 1\n");
  std::vector<std::string> lines;
  // The line is copied because the path of the station file is known only at run time and has to
  // replace the "@" of the constant case.
  for (std::string line : c.stationLines) {
    if (const auto at = line.find('@'); at != std::string::npos) line.replace(at, 1, file);
    lines.push_back(line);
  }
  WriteControl(Section(c.method, lines, c.line3, c.tail));
  EXPECT_EQ(Build(), c.code);
  std::string message = c.message;
  if (const auto at = message.find('@'); at != std::string::npos) message.replace(at, 1, file);
  ExpectFatal(message);
  EXPECT_FALSE(interpolator_);
  // A failed constructor must leave the table as it was: an entry that stayed would point to a
  // grid whose owner is gone.
  EXPECT_FALSE(table_[kResultIndex].hasFileName) << "nothing stays registered";
}

// Shared by two cases: a lapse rate line without any number, and one with two numbers. One number
// or three are accepted, as MethodLines shows, since the inversion height is of no use without the
// upper lapse rate.
const char* const kLapseRateError =
    "error reading the required parameter \"lapse rate\" and/or optional parameters "
    "inversion_hight and fix upper lapse rate for interpolation of temperature";

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlSectionErrorTest,
    ::testing::Values(
        ErrorCase{"MethodUnreadable",
                  -1,
                  {},
                  "",
                  "",
                  17,
                  "error in control file, 1 [idw], 2 [regress], [3] [idw+regr], 4 [thiessen] 5 "
                  "[bilinear] 6 [BIGRES] 7 [bicubic spline] 8 [SPLINERES] 9 [ReadGrid] 10 [EDR "
                  "from station data] 11 [IDW + EDR from station data] 12 [Thiessen combines "
                  "with elevation gradient] for ; temperaturenot found!"},
        ErrorCase{"BlankStationLine",
                  1,
                  {"   "},
                  "x",
                  kTail,
                  49,
                  "error reading station data file name nr. 0 for interpolation of temperature"},
        ErrorCase{"SecondStationLineBlank",
                  6,
                  {"@", ""},
                  "x",
                  kTail,
                  49,
                  "error reading station data file name nr. 1 for interpolation of temperature"},
        ErrorCase{"AdditionalColumnsNegative",
                  1,
                  {"@ AdditionalColumns=-1"},
                  "x",
                  kTail,
                  49,
                  "AdditionalColumns= of station data file nr. 0 for interpolation of temperature "
                  "must be followed by a number of 0 to 1000"},
        ErrorCase{"AdditionalColumnsNoNumber",
                  1,
                  {"@ AdditionalColumns=two"},
                  "x",
                  kTail,
                  49,
                  "AdditionalColumns= of station data file nr. 0"},
        ErrorCase{
            "StationFileMissing", 1, {"nofile.txt"}, "x", kTail, 49, "\nerror opening nofile.txt"},
        ErrorCase{"LapseRateMissing", 12, {"@"}, "", kTail, 49, kLapseRateError},
        ErrorCase{"TwoLapseRateValues", 12, {"@"}, "-0.0065 1500", kTail, 49, kLapseRateError},
        ErrorCase{"FourRegressionValues",
                  10,
                  {"@"},
                  "200 800 50 1",
                  kTail,
                  49,
                  "error reading the required 5 or 6 regression parameters <lower inversion> "
                  "<upper inversion> <tolerance> <overlap> <clusterrange> [<lapse rate above "
                  "upper inversion>] for interpolation of temperature"},
        ErrorCase{"FourGifValues",
                  9,
                  {"@"},
                  "8.9e-5 0.0767 127 6e-6",
                  kTail,
                  49,
                  "error reading the required 5 GIF-Mapping parameters f1 (default=8.916787e-5), "
                  "x1 (0.0767528404), threshold (127), f2 (default=6.00e-006), x2 (0.098) for "
                  "interpolation of temperature"},
        ErrorCase{"WriteCodeUnreadable",
                  1,
                  {"@"},
                  "x",
                  "result.asc\nnever\n",
                  17,
                  "error in control file, grid write code for result grid in ; "
                  "temperaturenot found!"},
        ErrorCase{"StatisticsCodeMissing",
                  1,
                  {"@"},
                  "x",
                  "result.asc\n0\n1\nstat.txt\n",
                  17,
                  "error in control file, name of the statistic result file in ; "
                  "temperaturenot found!"},
        ErrorCase{"UpperLimitUnreadable",
                  1,
                  {"@"},
                  "x",
                  "r.asc\n0\n1\ns.txt 0\n9998\n2\n0.5\n30000\n0\n1\n-100\n-101\nhigh\n",
                  17,
                  "error in control file, upper limit of results in ; temperaturenot found!"},
        // Positional numbers are whole words: a decimal comma is refused, not read as 1.
        ErrorCase{"UpperLimitWithDecimalComma",
                  1,
                  {"@"},
                  "x",
                  "r.asc\n0\n1\ns.txt 0\n9998\n2\n0.5\n30000\n0\n1\n-100\n-101\n1,5\n101\n0\n",
                  17,
                  "error in control file, upper limit of results in temperature: \"1,5\" is not a "
                  "decimal number"},
        ErrorCase{"LowerReplacementWithUnit",
                  1,
                  {"@"},
                  "x",
                  "r.asc\n0\n1\ns.txt 0\n9998\n2\n0.5\n30000\n0\n1\n-100\n-101K\n100\n101\n0\n",
                  17,
                  "error in control file, replacement of results below the lower limit in "
                  "temperature: \"-101K\" is not a decimal number"},
        ErrorCase{"ClusterRangeWithDecimalComma",
                  10,
                  {"@"},
                  "200 800 50 1 1,5",
                  kTail,
                  49,
                  "error in control file, method line (line 3) of temperature: \"200 800 50 1 "
                  "1,5\" holds a value that is not a decimal number (\"1,5\")"},
        ErrorCase{
            "OverlapNotWhole",
            11,
            {"@"},
            "200 800 50 0.5 1000",
            kTail,
            49,
            "error in control file, method line (line 3) of temperature: \"200 800 50 0.5 1000\" "
            "holds a value that is not a whole number (\"0.5\")"},
        ErrorCase{"LapseRateWithDecimalComma",
                  12,
                  {"@"},
                  "-0,0065",
                  kTail,
                  49,
                  "error in control file, method line (line 3) of temperature: \"-0,0065\" holds a "
                  "value that is not a decimal number (\"-0,0065\")"},
        ErrorCase{
            "GifThresholdNotWhole",
            9,
            {"@"},
            "8.9e-5 0.0767 127.5 6e-6 0.098",
            kTail,
            49,
            "error in control file, method line (line 3) of temperature: \"8.9e-5 0.0767 127.5 "
            "6e-6 0.098\" holds a value that is not a whole number (\"127.5\")"},
        ErrorCase{"ScenarioValueWithDecimalComma",
                  1,
                  {"@"},
                  "x",
                  "r.asc\n0\n1\ns.txt 0\n9998\n2\n0.5\n30000\n0\n1\n-100\n-101\n100\n101\n1\n1\n1\n"
                  "1 2 3,5 4 5 6 7 8 9 10 11 12 13 14\n",
                  48,
                  "error! scenario-data row 1, column 3 in temperature: \"3,5\" is not a decimal "
                  "number"},
        ErrorCase{"ScenarioGridOfMarchMissing",
                  1,
                  {"@"},
                  "x",
                  "r.asc\n0\n1\ns.txt 0\n9998\n2\n0.5\n30000\n0\n1\n-100\n-101\n100\n101\n1\n5\n"
                  "jan.asc\nfeb.asc\n",
                  17,
                  "error in control file: scenario grid for month 3 in temperature not "
                  "found!\nThere have to be exactly 12 filenames after the sceario application "
                  "mode\nreferring to each of the 12 months if using scenario method 5.\nHowever, "
                  "if methods 0..4 are used, NO FILENAMES are allowed there\n (for backwards "
                  "compatibility reasons)"},
        ErrorCase{"ScenarioValueUnreadable",
                  1,
                  {"@"},
                  "x",
                  "r.asc\n0\n1\ns.txt 0\n9998\n2\n0.5\n30000\n0\n1\n-100\n-101\n100\n101\n1\n1\n2\n"
                  "1 2 3 4 5 6 7 8 9 10 11 12 13 14\n1 2 3 x\n",
                  48,
                  "error! scenario-data row 2, column 4 in temperature: read error!"},
        ErrorCase{"MethodOutOfRange",
                  13,
                  {"@"},
                  "x",
                  kTail,
                  53,
                  "error! interpolation method has to range from 1..12 (here: 13)\n"},
        ErrorCase{"MethodZero",
                  0,
                  {"@"},
                  "x",
                  kTail,
                  53,
                  "error! interpolation method has to range from 1..12 (here: 0)\n"}),
    CaseName());

TEST_F(InterpolatorTest, SectionOrControlFileMissing) {
  // The control file exists and can be read, but the search for "[temperature]" runs to its end.
  // That has another code than a file that cannot be opened, which follows below.
  WriteControl("[precipitation]\n1\n");
  EXPECT_EQ(Build(), exit_codes::kControlFileKey);
  ExpectFatal("error in control file, [temperature]; (EOF)not found!");

  context_.controlFileName = Path("absent.intern");
  EXPECT_EQ(Build(), exit_codes::kInputOpen);
  ExpectFatal("error opening " + Path("absent.intern"));
}

TEST_F(InterpolatorTest, RequiredGrids) {
  WriteControl(Section(1, {Stations("st.txt", "YY MM DD HH", 1, "2001 1 1 0 1\n")}, "x"));
  // Grids are looked up by name, so renaming an entry hides its grid without freeing anything.
  table_[3].gridName = "RelCellAreaOld";
  EXPECT_EQ(Build(), exit_codes::kRelCellAreaMissing);
  ExpectFatal(
      "\n-----------------------------------------------------------\nHydmo-KLV no longer works "
      "without a RelCellArea-Grid.\nIf this message appears, then something is wrong with the "
      "code,\nso please contact the author.\n"
      "-----------------------------------------------------------\n\n");
  // The name is put back first, so that this build passes the check for RelCellArea and gets to
  // the coordinates.
  table_[3].gridName = "RelCellArea";
  table_[4].gridName = "CoordXOld";
  EXPECT_EQ(Build(), exit_codes::kGridMissing);
  EXPECT_THAT(Console(), HasSubstr("CoordX not found in memory"));
}

TEST_F(InterpolatorTest, RegressionFilesNeedHourlySteps) {
  const std::string file = Stations("st.txt", "YY MM DD HH", 1, "2001 1 1 0 1\n");
  for (int method : {2, 3}) {
    SCOPED_TRACE(method);
    // reg.txt does not exist either, so the code for the time step shows that this check comes
    // before the file is opened.
    context_.modelTimeStep = 30;
    // Method 2 reads its station-file line but never opens the file.
    WriteControl(Section(method, {method == 2 ? std::string("absent.txt") : file}, "reg.txt"));
    EXPECT_EQ(Build(), exit_codes::kRegressionTimeStep);
    ExpectFatal(
        "interpolation method 2 or 3 with externally prepared regression files does not work "
        "for time steps less than one hour - please use interpolation methods 10 or 11 instead");
    // Hourly steps pass the check and go on to the regression file, absent here.
    context_.modelTimeStep = 60;
    // The same section with the same absent file now ends with a different code and message, which
    // proves that 60 minutes are accepted.
    EXPECT_EQ(Build(), exit_codes::kStationFileRead);
    ExpectFatal("\nerror opening file reg.txt");
  }
}

TEST_F(InterpolatorTest, MeshMethodWithOneStationTakesItsValue) {
  // One station has no mesh: every cell falls back to the inverse distance, its value.
  WriteControl(Section(5, {Stations("st.txt", "YY MM DD HH", 1, "2001 1 1 0 1\n")}, "x"));
  ASSERT_EQ(Build(), 0) << Console();
  interpolator_->SetStationWarnings(1);
  // Minutes are divided by 60.0 to get hours, as a floating-point division, so shorter steps would
  // not be cut to 0.
  interpolator_->SetTimeStepHours(60 / 60.0);
  EXPECT_EQ(interpolator_->GetTimeStepHours(), 1.0);
  // There is no distance between stations when there is just one, and -9999 marks this.
  EXPECT_EQ(interpolator_->GetStationSpacing().horizontal, -9999);
  // The step runs inside ExitCodeOf, so a fatal end shows up as a code with the console text
  // instead of ending the test by an exception.
  ASSERT_EQ(ExitCodeOf([&] {
              interpolator_->InterpolateStep({0, 0, 1, 1, 2001});
            }),
            0)
      << Console();
  const GridMatrix result = interpolator_->GetResultGrid();
  const GridMatrix zones = table_[1].grid;
  // Rows and columns of a GridMatrix count from 1 up to and including nrows and ncols.
  for (int r = 1; r <= context_.nrows; ++r)
    for (int c = 1; c <= context_.ncols; ++c) {
      // Cells without a zone lie outside the area and are left out of the check; each of the
      // others must hold the value 1 of the only station, however far away it is.
      if (zones[r][c] != context_.nodata) {
        EXPECT_EQ(result[r][c], 1) << r << ", " << c;
      }
    }
}

}  // namespace
}  // namespace hydmo::test
