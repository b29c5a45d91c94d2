// Rule tables of reservoirs and abstractions: the calendar, the seasonal column and its blend,
// the weekday and hour window, the lookups and the reading of a rule section with its faults.
#include "routing/rule_table.h"

#include <cstdio>
#include <string>
#include <vector>

#include "reservoir_fixture.h"

namespace hydmo::test {
namespace {

// One table_ serves a whole test, and several tests read into it once per case. They pass only if
// each Read drops what the section before it left, such as a WeekDays key or the flow index, so a
// new field of the table needs a reset in Read as well.
class RuleTableTest : public ReservoirTest {
 protected:
  // The section "[rules]" of a control file that holds another section before it.
  RuleSectionText Read(const std::string& body, bool withConnection = true) {
    std::FILE* file = ControlFile("[other]\n1\n0 1\n\n[rules] the table\n" + body);
    // The search leaves the file behind the header line and Read goes on from there, so the two
    // calls must keep this order on the same file.
    RuleTable::FindSection(file, "[rules]", diag_.get());
    return table_.Read(file, "[rules]", withConnection, diag_.get());
  }

  // Columns and rows count from 1 and the column comes first, as in values[column][row]; element 0
  // of the per-column vectors belongs to no season.
  RuleTable table_;
};

// Weekdays count from 1 for Monday to 7 for Sunday, the digits that a WeekDays key uses.
TEST(CalendarTest, WeekdaysOfKnownDates) {
  struct Case {
    int year, month, day, weekday;
  };
  const Case cases[] = {
      {1970, 1, 1, 4},                     // a Thursday
      {2000, 1, 1, 6},                     // a Saturday
      {2024, 1, 1, 1},                     // a Monday
      {2024, 2, 29, 4},                    // leap day, a Thursday
      {2023, 12, 31, 7}, {1900, 3, 1, 4},  // 1900 has no leap day: 59 days after Monday 1 January
      {2024, 3, 0, 4},                     // day 0 of March is 29 February
      {2024, 1, 0, 7},                     // day 0 of January is 31 December of the year before
      {2024, 13, 1, 3},                    // month 13 is January 2025, a Wednesday
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                 std::to_string(c.day));
    EXPECT_EQ(Weekday(c.year, c.month, c.day), c.weekday);
  }
}

// No year is passed, so a date has the same number in leap years and others, and a start day keeps
// its calendar date. For 27 October the nine months before give 273, and 273 + 27 = 300.
TEST(CalendarTest, DayOfYearIgnoresLeapDays) {
  EXPECT_EQ(DayOfYearWithoutLeapDays(1, 1), 1);
  EXPECT_EQ(DayOfYearWithoutLeapDays(3, 1), 60);  // 31 + 28 + 1
  EXPECT_EQ(DayOfYearWithoutLeapDays(4, 1), 91);  // 31 + 28 + 31 + 1
  EXPECT_EQ(DayOfYearWithoutLeapDays(10, 27), 300);
  EXPECT_EQ(DayOfYearWithoutLeapDays(12, 31), 365);
}

// The number of words in the first line sets the columns: "12 1 182" gives two seasons starting on
// days 1 and 182. A lone second word opens no season, so "12 5" still yields one column that
// starts on day 1, not on day 5.
TEST_F(RuleTableTest, FirstLineGivesRowsColumnsAndStartDays) {
  struct Case {
    const char* name;
    std::string body;
    int rows;
    std::vector<int> startDays;  // 1..columns
  };
  std::string twelveRows;
  // Each row holds two values even for the cases with one season, so these also show that a
  // surplus value in a rule line is accepted.
  for (int j = 0; j < 12; ++j) twelveRows += std::to_string(j * 100) + " 1 2\n";
  const Case cases[] = {
      {"OnlyRowCount", "12\n" + twelveRows, 12, {1}},
      {"SecondWordNotRead", "12 5\n" + twelveRows, 12, {1}},
      {"TwoSeasons", "12 1 182\n" + twelveRows, 12, {1, 182}},
      {"TabsBetweenWords", "12\t1\t182\r\n" + twelveRows, 12, {1, 182}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Read(c.body);
    EXPECT_EQ(table_.rows, c.rows);
    // A wrong column count has to stop the test here, because the loop below uses it to index
    // startDays and would run past its end.
    ASSERT_EQ(table_.columns, static_cast<int>(c.startDays.size()));
    for (int i = 1; i <= table_.columns; ++i)
      EXPECT_EQ(table_.startDay[static_cast<std::size_t>(i)],
                c.startDays[static_cast<std::size_t>(i - 1)]);
    // Row 12 comes from j = 11, hence 11 · 100 = 1100.
    EXPECT_DOUBLE_EQ(table_.index[12], 1100);
    EXPECT_DOUBLE_EQ(table_.values[1][12], 1);
  }
}

// The line that is no key is passed over, while the blank line ends the keys, so the second
// TargetCap with 99 must not replace 5 and -1.
TEST_F(RuleTableTest, KeyLinesSetTheRuleColumnsUntilABlankLine) {
  Read(
      "3 1 182\n0 0 0\n100 1 2\n200 3 6\n"
      "TargetCap = 5 -1\nWeekDays = 12345 67\nstart_hour = 6 22\nstop_hour = 18 4\n"
      "a comment line\nTableIndex = Flow\n\nTargetCap = 99 99\n");
  // Element 0 keeps the -1 that stands for "not set", and the same -1 may be written in the file,
  // as for the second season here.
  EXPECT_EQ(table_.targetCap, (std::vector<double>{-1, 5, -1}));
  EXPECT_EQ(table_.weekDays, (std::vector<int>{-1, 12345, 67}));
  EXPECT_EQ(table_.startHour, (std::vector<int>{-1, 6, 22}));
  EXPECT_EQ(table_.stopHour, (std::vector<int>{-1, 18, 4}));
  EXPECT_TRUE(table_.flowIndex);
  // With the flow as index the slopes are index steps over value steps: 100 / 1, 100 / 2.
  EXPECT_DOUBLE_EQ(table_.slopes[1][1], 100);
  EXPECT_DOUBLE_EQ(table_.slopes[1][2], 50);
  // Column 2 rises from 2 to 6 between rows 2 and 3 while the index rises by 100, hence 100 / 4.
  EXPECT_DOUBLE_EQ(table_.slopes[2][2], 25);
  // The last row has no row after it to form a step with, so its slope is 0.
  EXPECT_DOUBLE_EQ(table_.slopes[2][3], 0);
}

// The key after the foreign header belongs to another section; reading on would set the cap to 7
// instead of leaving it at -1.
TEST_F(RuleTableTest, KeyLinesEndAtTheNextSection) {
  Read("2\n0 1\n10 2\n[next_section]\nTargetCap = 7\n");
  EXPECT_EQ(table_.targetCap[1], -1);
  EXPECT_FALSE(table_.flowIndex);
  EXPECT_DOUBLE_EQ(table_.slopes[1][1], 0.1);  // (2 − 1) / (10 − 0)
}

TEST_F(RuleTableTest, ConnectionBlockFollowsARowCountOfZero) {
  // The block comes back as raw text up to and including the line of its closing brace; "rest"
  // behind it is not taken in.
  const RuleSectionText text =
      Read("0\nHydraulicConnection {\n TargetReservoir = 3;\n ChannelWidth = 2\n}\nrest\n");
  EXPECT_EQ(table_.rows, 0);
  EXPECT_TRUE(text.connection);
  EXPECT_EQ(text.connectionBlock,
            "HydraulicConnection {\n TargetReservoir = 3;\n ChannelWidth = 2\n}\n");
  // An abstraction rule has no connection: its next line is left alone.
  const RuleSectionText none = Read("0\nHydraulicConnection {\n}\n", false);
  EXPECT_FALSE(none.connection);
}

// The weights name the later of two neighbouring seasons: u belongs to that column and v = 1 - u
// to the one before it. On a start day u is 1, so the blend is the plain value of that season.
TEST_F(RuleTableTest, WeightsOfTheSeasons) {
  Read("1 1 182\n0 4 8\n");
  struct Case {
    const char* name;
    int month, day;
    int column;
    double u;
  };
  const Case cases[] = {
      {"FirstDay", 1, 1, 1, 1.0},
      {"Day91HalfWay", 4, 1, 2, 90.0 / 181},  // (91 − 1) / (182 − 1)
      {"Day182", 7, 1, 2, 1.0},
      {"Day300Extrapolated", 10, 27, 2, 299.0 / 181},  // beyond the last start day
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Past the last start day u exceeds 1 and v turns negative, so the blend leaves the range of
    // the two values: on day 300 u is about 1.65 and 4 and 8 blend to about 10.6.
    const RuleWeights w = table_.Weights(c.month, c.day);
    EXPECT_EQ(w.column, c.column);
    EXPECT_DOUBLE_EQ(w.u, c.u);
    EXPECT_DOUBLE_EQ(w.v, 1 - c.u);
    // The blend of 4 and 8.
    EXPECT_DOUBLE_EQ(table_.BlendValue(w, 1), c.column == 1 ? 4 : (1 - c.u) * 4 + c.u * 8);
  }
  EXPECT_NEAR(table_.Weights(4, 1).u, 0.5, 0.01);  // about one half each on day 91
}

// Both ends of the hour window count as inside, and a start above the stop makes the window run
// over midnight. Once WeekDays is set, missing hours make the rule inactive; without WeekDays the
// hours are not consulted, so Sunday 3:00 is active despite a window of 6 to 18. The all-zero date
// of the warm-up is inactive.
TEST_F(RuleTableTest, WeekdayAndHourWindow) {
  struct Case {
    const char* name;
    std::string keys;
    // Hours by which the time is moved back before weekday and hour are checked: Saturday 0:00
    // with a shift of 1 becomes Friday 23:00, which the night window accepts.
    double hourShift;
    int year, month, day, hour;
    bool active;
  };
  const std::string workdays = "WeekDays = 12345\nstart_hour = 6\nstop_hour = 18\n";
  const std::string night = "WeekDays = 12345\nstart_hour = 22\nstop_hour = 4\n";
  // 2024-01-01 is a Monday, 2024-01-06 a Saturday, 2024-01-07 a Sunday.
  const Case cases[] = {
      {"WorkdayFirstHour", workdays, 0, 2024, 1, 1, 6, true},
      {"WorkdayLastHour", workdays, 0, 2024, 1, 1, 18, true},
      {"WorkdayBefore", workdays, 0, 2024, 1, 1, 5, false},
      {"WorkdayAfter", workdays, 0, 2024, 1, 1, 19, false},
      {"FridayNoon", workdays, 0, 2024, 1, 5, 12, true},
      {"SaturdayNoon", workdays, 0, 2024, 1, 6, 12, false},
      {"NightAt22", night, 0, 2024, 1, 1, 22, true},
      {"NightAt23", night, 0, 2024, 1, 1, 23, true},
      {"NightAt0", night, 0, 2024, 1, 2, 0, true},
      {"NightAt4", night, 0, 2024, 1, 2, 4, true},
      {"NightAt5", night, 0, 2024, 1, 2, 5, false},
      {"NightAt21", night, 0, 2024, 1, 2, 21, false},
      // Saturday 0:00 belongs to Friday once moved back by the shift of 1 h.
      {"SaturdayMidnightUnshifted", night, 0, 2024, 1, 6, 0, false},
      {"SaturdayMidnightShifted", night, 1, 2024, 1, 6, 0, true},
      {"WeekDaysWithoutHours", "WeekDays = 12345\n", 0, 2024, 1, 1, 12, false},
      {"NoWeekDays", "start_hour = 6\nstop_hour = 18\n", 0, 2024, 1, 7, 3, true},
      {"NoWeekDaysWarmUp", "", 0, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Read("1\n0 1\n" + c.keys);
    // The warm-up case also sends month 0 and day 0 through here, so Weights has to cope with a
    // date outside the calendar.
    const RuleWeights w = table_.Weights(c.month, c.day);
    EXPECT_EQ(table_.IsActive(w, c.hourShift, c.year, c.month, c.day, c.hour), c.active);
  }
}

TEST_F(RuleTableTest, LookUpsAlongTheSegments) {
  // Index 0, 100, 200 with values 0, 10, 30: slopes 0.1 and 0.2.
  Read("3\n0 0\n100 10\n200 30\n");
  // Default weights are enough for a table of one season: the lookups return the values of column
  // 1 unblended.
  const RuleWeights w;
  EXPECT_DOUBLE_EQ(table_.LookUpByIndex(50, w), 5);
  EXPECT_DOUBLE_EQ(table_.LookUpByIndex(150, w), 20);  // (150 − 100) · 0.2 + 10
  // There is no cap at the last row: (250 − 200) · 0.2 + 30 = 40.
  EXPECT_DOUBLE_EQ(table_.LookUpByIndex(250, w), 40);  // along the last segment
  EXPECT_DOUBLE_EQ(table_.LookUpByIndex(0, w), 0);     // not above the first index value
  // By value: the rates 0, 5, 10 as index, the volumes 0, 100, 300 as values.
  Read("3\n0 0\n5 100\n10 300\nTableIndex = Flow\n");
  EXPECT_DOUBLE_EQ(table_.LookUpByValue(50, w), 2.5);   // 50 · 5 / 100
  EXPECT_DOUBLE_EQ(table_.LookUpByValue(200, w), 7.5);  // (200 − 100) · 5 / 200 + 5
  // A value below the first row gives 0 and is not extended backwards, which would give the
  // negative rate −1 · 5 / 100 = −0.05.
  EXPECT_DOUBLE_EQ(table_.LookUpByValue(-1, w), 0);
}

TEST_F(RuleTableTest, FaultsNameTheSectionAndLine) {
  struct Case {
    const char* name;
    std::string body;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"WordInFirstLine", "12 rows\n", 29, "section [rules], line 1: \"rows\" is not a number"},
      {"FractionalRowCount", "1.5\n0 1\n", 29, "row count \"1.5\" is not a whole number"},
      {"StartDayOutsideYear", "1 1 400\n0 1 2\n", 29,
       "start day 400 is not a day of the year (1 to 365)"},
      {"FewerRuleLines", "3\n0 1\n1 2\n", 29,
       "section [rules], line 3: only 2 of 3 rule lines before the end of the file"},
      {"ShortRuleLine", "2 1 182\n0 1 2\n5 1\n", 29,
       "line 3: rule line 2 of 2 holds fewer than 3 values"},
      {"WordInRuleLine", "2\n0 1\n1 x\n", 29, "line 3: rule value \"x\" is not a number"},
      {"WeekDayEight", "1\n0 1\nWeekDays = 128\n", 29,
       "line 3: WeekDays \"128\" holds a digit outside 1 to 7"},
      {"CapNotANumber", "1\n0 1\nTargetCap = five\n", 29, "TargetCap \"five\" is not a number"},
      {"HourOutsideDay", "1\n0 1\nstart_hour = 25\n", 29, "hour 25 is outside -1 to 24"},
      {"ConnectionNotClosed", "0\nHydraulicConnection {\n TargetReservoir = 2;\n", 29,
       "line 3: HydraulicConnection block without \"}\""},
      {"NegativeRelease", "3\n0 0\n100 -2\n200 3\n", 29,
       "section [rules], line 3: rule value -2 is negative"},
      {"NegativeReleaseOfTheSecondSeason", "2 1 182\n0 0 0\n100 1 -0.5\n", 29,
       "line 3: rule value -0.5 is negative"},
      {"NegativeIndex", "2\n-10 0\n100 1\n", 29, "line 2: index value -10 is negative"},
      {"RowsNotAscending", "3\n0 0\n200 1\n100 3\n", 29,
       "section [rules], line 4: index value 100 is below the one of the rule line before it; "
       "the rows ascend"},
      {"FlowIndexColumnNotAscending", "3\n0 0\n5 300\n10 100\nTableIndex = Flow\n", 29,
       "section [rules]: with \"TableIndex = Flow\" the rule columns are looked up by their "
       "values and ascend, but rule line 3 holds 100 in rule column 1 below the 300 of the line "
       "before it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the message of an earlier case could satisfy the search for the current one.
    console_.str("");
    EXPECT_EQ(ExitCodeOf([&] { Read(c.body); }), c.code);
    EXPECT_THAT(Console(), HasSubstr(c.message));
  }
}

// The closing bracket is part of the name, so "[rules_2]" is no match for "[rules]". A section
// that is absent ends with 34, a faulty one with 29.
TEST_F(RuleTableTest, MissingSectionEndsWith34) {
  std::FILE* file = ControlFile("[rules_2]\n1\n0 1\n");
  EXPECT_EQ(ExitCodeOf([&] { RuleTable::FindSection(file, "[rules]", diag_.get()); }), 34);
  EXPECT_THAT(Console(), HasSubstr("section [rules] not found in control file"));
}

}  // namespace
}  // namespace hydmo::test
