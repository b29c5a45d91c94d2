/*
 * Checks how the text of an irrigation table becomes records with dated amounts, and how faulty
 * text is refused. Rules are parsed either alone or inside a whole table section read from a
 * string stream. The resulting schedule is copied into a plain list of dates and compared with the
 * expected one. Failures arrive as a thrown exit code, while their wording goes to a console
 * stream shared by the tests' helpers. That stream therefore has to be emptied before the text of
 * a new action is searched.
 */
#include "config/irrigation_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "test_util.h"

namespace hydmo {
namespace {

// Element 0 is a filler so that the month number is the index. February has 28 days, which the
// roll-over dates below depend on.
constexpr int kMonths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

struct Date {
  int month, day;
  double amount;
};

class IrrigationTableTest : public ::testing::Test {
 protected:
  IrrigationTableTest() : diag_(test::TestPath("irrigtable_diag.xml"), kDebug, 0, 1, &console_) {}

  // The fixed code 8 is the one the messages must name, as the tests for bad rules and for rules
  // without dates expect.
  IrrigationRecord Rules(const std::string& rules) {
    IrrigationRecord r;
    ParseIrrigationRules(diag_, 8, rules, kMonths, r);
    return r;
  }

  // The arrays of the record count from 1 up to scheduleCount, while the returned list counts from
  // 0: date 1 of the record is element 0 here.
  static std::vector<Date> Schedule(const IrrigationRecord& r) {
    std::vector<Date> dates;
    for (int k = 1; k <= r.scheduleCount; ++k)
      dates.push_back({r.months[k], r.days[k], r.amounts[k]});
    return dates;
  }

  // Empties the console first, so a later search sees only what this action wrote. An action that
  // ends without throwing gives -1, and an exception of another type is not caught here.
  int FailureCode(const std::function<void()>& action) {
    console_.str("");
    try {
      action();
    } catch (const ExitCode& e) {
      return e.code;
    }
    return -1;
  }

  // This must stay declared before diag_, which is given its address. Members are built in this
  // order and destroyed in reverse, so the stream exists as long as its user does.
  std::ostringstream console_;
  DiagnosticsStream diag_;
};

void ExpectSchedule(const std::vector<Date>& got, const std::vector<Date>& want,
                    const std::string& rule) {
  // Unequal sizes end the helper here, as the loop would otherwise read past the shorter list. The
  // calling test itself carries on.
  ASSERT_EQ(got.size(), want.size()) << rule;
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(got[k].month, want[k].month) << rule << " #" << k;
    EXPECT_EQ(got[k].day, want[k].day) << rule << " #" << k;
    EXPECT_NEAR(got[k].amount, want[k].amount, 1e-12) << rule << " #" << k;
  }
}

// Amounts grow evenly over the dates that fit, not over the calendar. Four dates from 10 to 20 mm
// rise by 10 / 3 each. From 5 25 to 6 10 only 5 25 and 6 4 fit, and 6 4 takes the full end amount
// of 6. A single date takes the end amount too.
TEST_F(IrrigationTableTest, RulesExpandIntoDatesAndAmounts) {
  // Dates outside the calendar are drawn to its limits: 4 31 becomes 4 30 and 13 0 becomes 12 1.
  // Thirty days after 1 31 is day 61; less the 31 days of January and the 28 of February this is 3
  // 2. Fourteen days after 12 20 is day 34 of December, which is 1 3.
  struct Case {
    std::string rule;
    std::vector<Date> dates;
  } cases[] = {
      {"starting from 5 1 with 10 mm to 5 31 with 20 mm every 10 days",
       {{5, 1, 10}, {5, 11, 10 + 10 / 3.0}, {5, 21, 10 + 20 / 3.0}, {5, 31, 20}}},
      {"starting from 5 25 with 4 mm to 6 10 with 6 mm every 10 days", {{5, 25, 4}, {6, 4, 6}}},
      {"starting from 5 25 with 4 mm to 6 1 with 6 mm every 10 days", {{5, 25, 6}}},
      {"starting from 4 31 with 5 mm 3 times every 7 days", {{4, 30, 5}, {5, 7, 5}, {5, 14, 5}}},
      {"starting from 5 20 with 1 mm to 5 10 with 2 mm every 1 days", {}},
      {"starting from 7 3 with 1 mm to 7 3 with 2 mm every 5 days", {{7, 3, 2}}},
      {"starting from 13 0 with 3 mm 1 times every 2 days", {{12, 1, 3}}},
      // Roll-over past a month shorter than the interval and past the end of the year.
      {"starting from 1 31 with 2 mm to 3 31 with 2 mm every 30 days", {{1, 31, 2}, {3, 2, 2}}},
      {"starting from 12 20 with 2 mm 3 times every 7 days", {{12, 20, 2}, {12, 27, 2}, {1, 3, 2}}},
      {"starting from 12 20 with 2 mm to 12 31 with 4 mm every 400 days", {{12, 20, 4}}},
      {"starting from 6 1 with 1 mm 2 times every 2 days; starting from 6 1 with 3 mm to 6 3 "
       "with 5 mm every 2 days",
       {{6, 1, 1}, {6, 3, 1}, {6, 1, 3}, {6, 3, 5}}},
  };
  for (const Case& c : cases) ExpectSchedule(Schedule(Rules(c.rule)), c.dates, c.rule);
}

TEST_F(IrrigationTableTest, BadRulesGiveTheSyntaxReport) {
  const std::string syntax = "there are 4 possible ways to define irrigation rules";
  const char* rules[] = {
      "every 10 days from 5 1",
      "starting from 5 with 10 mm to 5 31 with 20 mm every 10 days",
      "starting from 5 1 to 5 31 every 10 days",
      "starting from 5 1 with 10 mm to 5 31 with 20 mm every 0 days",
      "starting from 5 1 with 10 mm to 5 31 with 20 mm every -3 days",
      "starting from 5 1 with 10 mm to 5 31 with 20 mm",
      "starting from 5 1 with 10 mm 3 times",
      "starting from 5 1 with 10 mm 100000 times every 1 days",
      "starting from 5 1 with 10 mm every 3 days",
  };
  for (const char* rule : rules) {
    // The interval must be above zero and the number of dates is limited, so both 0 days and
    // 100000 times give the same exit code as a rule with a missing part.
    EXPECT_EQ(FailureCode([&] { Rules(rule); }), exit_codes::kTableEntry) << rule;
    EXPECT_NE(console_.str().find("irrigation description for irrigation type 8 is wrong"),
              std::string::npos)
        << rule;
    EXPECT_NE(console_.str().find(syntax), std::string::npos) << rule;
  }
}

TEST_F(IrrigationTableTest, TableReadsEveryMethod) {
  std::istringstream in(
      "4\n"
      "11 fixed 1 2 30 3.45 3\n  4 15 20.5\n  5 1 25 6 1 30\n"
      "12 rules 2 1 25 3.0 starting from 5 1 with 10 mm to 5 31 with 20 mm every 10 days\n"
      "13 suction 3 0 40 5\n"
      "14 ratio 4 3 0.6\n");
  // The caller owns the returned array. The array form of unique_ptr is needed so that it is
  // released with delete[].
  std::unique_ptr<IrrigationRecord[]> t(ReadIrrigationTable(diag_, in, kMonths));
  // Record 0 holds no irrigation type; its code is the number of entries, and the types begin at
  // 1.
  EXPECT_EQ(t[0].code, 4);
  EXPECT_EQ(t[1].code, 11);
  EXPECT_EQ(t[1].name, "fixed");
  EXPECT_EQ(t[1].origin, 2);
  EXPECT_DOUBLE_EQ(t[1].psi_dry, 30);
  ExpectSchedule(Schedule(t[1]), {{4, 15, 20.5}, {5, 1, 25}, {6, 1, 30}}, "method 1");
  EXPECT_EQ(t[2].method, 2);
  EXPECT_DOUBLE_EQ(t[2].psi_wet, 3.0);
  EXPECT_EQ(t[2].scheduleCount, 4);
  EXPECT_EQ(t[3].scheduleCount, 0);
  // Method 3 has no dates, so its arrays stay empty and must not be indexed.
  EXPECT_TRUE(t[3].months.empty());
  EXPECT_DOUBLE_EQ(t[3].psi_dry, 40);
  EXPECT_DOUBLE_EQ(t[4].minEtrEtp, 0.6);
  // Method 4 gives a ratio in place of the two psi values, so 20 and 3.45 do not come from the
  // text of the entry but are filled in by the reader.
  EXPECT_DOUBLE_EQ(t[4].psi_dry, 20);
  EXPECT_DOUBLE_EQ(t[4].psi_wet, 3.45);
}

TEST_F(IrrigationTableTest, EntryErrorsEndWith29) {
  // Most of these messages count entries, so "irrigation code 1" means the first entry although
  // its code is 11. The section that announces two entries but has one fails at entry 2. A fault
  // in a rule is reported with the code itself.
  struct Case {
    std::string section, text;
  } cases[] = {
      {"1\n11 fixed one 2 30 3.45\n",
       "for irrigation code 1: code, name, method, or origin could not be read correctly"},
      {"1\n11 " + std::string(51, 'n') + " 3 2 30 3.45\n", "code, name, method, or origin"},
      {"2\n11 a 3 2 30 3.45\n", "for irrigation code 2: code, name"},
      {"1\n11 fixed 3 2 30\n", "for irrigation code 1: psi_dry or psi_wet could not be read"},
      {"1\n11 ratio 4 2 high\n", ": min(ETR/ETP) could not be read correctly"},
      {"1\n11 fixed 1 2 30 3 x\n", ": tabcnt could not be read correctly"},
      {"1\n11 fixed 1 2 30 3 2 4 15 20 5 x 3\n",
       "for irrigation code 1 month[2] or day[2] or amount[2] could not be read"},
      {"1\n11 rules 2 2 30 3 from 5 1 with 10 mm\n", "irrigation type 11 is wrong"},
      {"x\n", "number of irrigation types"},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.section);
    // The array is deleted in case the call returns after all, so a failing test does not leak it.
    EXPECT_EQ(FailureCode([&] { delete[] ReadIrrigationTable(diag_, in, kMonths); }),
              exit_codes::kTableEntry)
        << c.section;
    EXPECT_NE(console_.str().find(c.text), std::string::npos) << c.section << console_.str();
  }
}

// Amounts of a schedule lie within 0 and 1000 mm (a metre of water in one irrigation).
TEST_F(IrrigationTableTest, AmountsOutsideTheirRangeEndWith29) {
  const std::string rule = "starting from 5 1 with 10 mm to 5 31 with 20 mm every 10 days";
  // Replaces the first occurrence only. The text to replace must be in the rule, because otherwise
  // find returns npos and replace throws std::out_of_range.
  const auto with = [&](const char* from, const char* to) {
    std::string r = rule;
    return r.replace(r.find(from), std::string(from).size(), to);
  };
  // Unlike the messages for unreadable items, these name the code of the entry, 11 or 12, and then
  // either the number of the date or the whole rule.
  struct Case {
    std::string section, text;
  } cases[] = {
      {"1\n11 fixed 1 2 30 3 2 4 15 20 5 1 1e308\n",
       "for irrigation code 11: the amount 1e308 mm of date 2 (5 1) lies outside 0 to 1000 mm"},
      // The amount as written: printed rounded, 1000.0001 read "1000", inside the bound.
      {"1\n11 fixed 1 2 30 3 1 10 2 1000.0001\n",
       "for irrigation code 11: the amount 1000.0001 mm of date 1 (10 2) lies outside 0 to 1000 "
       "mm"},
      {"1\n11 fixed 1 2 30 3 1 10 1 -5\n",
       "for irrigation code 11: the amount -5 mm of date 1 (10 1) lies outside 0 to 1000 mm"},
      {"1\n12 rules 2 1 25 3 " + with("with 10", "with -10") + "\n",
       "for irrigation code 12: the amount -10 mm of the rule \"" + with("with 10", "with -10") +
           "\" lies outside 0 to 1000 mm"},
      {"1\n12 rules 2 1 25 3 " + with("with 20", "with 1000.5") + "\n",
       "for irrigation code 12: the amount 1000.5 mm of the rule"},
      {"1\n12 rules 2 1 25 3 starting from 5 1 with 2000 mm 3 times every 7 days\n",
       "for irrigation code 12: the amount 2000 mm of the rule"},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.section);
    EXPECT_EQ(FailureCode([&] { delete[] ReadIrrigationTable(diag_, in, kMonths); }),
              exit_codes::kTableEntry)
        << c.section;
    EXPECT_NE(console_.str().find(c.text), std::string::npos) << c.section << console_.str();
  }
  // Both ends are amounts.
  std::istringstream in("1\n11 fixed 1 2 30 3 2 4 15 0 5 1 1000\n");
  std::unique_ptr<IrrigationRecord[]> t(ReadIrrigationTable(diag_, in, kMonths));
  ExpectSchedule(Schedule(t[1]), {{4, 15, 0}, {5, 1, 1000}}, "bounds");
}

// Every number of the table is one decimal number as a whole. Read up to their first stray
// character or as hexadecimal, "0x5" and "0x1p2" were amounts of 5 and 4 mm and "5x" one
// of 5; each such text ends the run with 29, naming the entry, the item and the text.
TEST_F(IrrigationTableTest, NumbersAreWhollyOneNumberOrRefused) {
  const struct {
    const char* amount;
    double value;         // when read
    const char* refusal;  // empty: read
  } amounts[] = {
      {"0x5", 0, "is not a decimal number"},
      {"0x1p2", 0, "is not a decimal number"},
      {"5x", 0, "is not a decimal number"},
      {"5,5", 0, "is not a decimal number"},
      {"nan", 0, "is not a finite number"},
      {"inf", 0, "is not a finite number"},
      {"1e400", 0, "is not a finite number"},
      {"5", 5, ""},
      {"+2.5", 2.5, ""},
      {"1e1", 10, ""},
  };
  for (const auto& a : amounts) {
    SCOPED_TRACE(a.amount);
    // A date of a method-1 schedule, and the first and last amounts of a rule.
    const std::string dates = std::string("1\n11 fixed 1 2 30 3 1 10 2 ") + a.amount + "\n";
    const std::string rule =
        std::string("starting from 5 1 with ") + a.amount + " mm to 5 11 with 1 mm every 10 days";
    const std::string last =
        std::string("starting from 5 1 with 1 mm to 5 11 with ") + a.amount + " mm every 10 days";
    // The rule from 5 1 to 5 11 every 10 days has exactly two dates. Its first amount is therefore
    // found at date 1 and its last amount, unscaled, at date 2.
    const struct {
      std::string section;
      int date;  // of the amount
    } places[] = {{dates, 1},
                  {"1\n12 rules 2 1 25 3 " + rule + "\n", 1},
                  {"1\n12 rules 2 1 25 3 " + last + "\n", 2}};
    for (const auto& [section, date] : places) {
      SCOPED_TRACE(section);
      std::istringstream in(section);
      // An empty refusal means the text is a valid number. The table is then read normally, and
      // the checks for failure below are skipped.
      if (*a.refusal == '\0') {
        std::unique_ptr<IrrigationRecord[]> t(ReadIrrigationTable(diag_, in, kMonths));
        EXPECT_DOUBLE_EQ(t[1].amounts[date], a.value);
        continue;
      }
      EXPECT_EQ(FailureCode([&] { delete[] ReadIrrigationTable(diag_, in, kMonths); }),
                exit_codes::kTableEntry);
      const std::string text = std::string("\"") + a.amount + "\" ";
      // The two sources report differently: a schedule names the entry by its place, 1, and the
      // item as amount[1], while a rule names the code 12 and quotes the rule.
      if (section == dates) {
        EXPECT_NE(console_.str().find("for irrigation code 1 month[1] or day[1] or amount[1] "
                                      "could not be read\namount[1] " +
                                      text + a.refusal),
                  std::string::npos)
            << console_.str();
      } else {
        EXPECT_NE(console_.str().find("for irrigation code 12: " + text + "in the rule \""),
                  std::string::npos)
            << console_.str();
        EXPECT_NE(console_.str().find(a.refusal), std::string::npos) << console_.str();
      }
    }
  }
  // The whole numbers and the other values of an entry, each named.
  const struct {
    // Codes, methods, origins, counts and dates must be whole numbers, so 2.5 is refused as an
    // origin although it is a valid decimal. A comma is not accepted as the decimal sign, not even
    // in the number of entries.
    std::string section, text;
  } items[] = {
      {"1\n11x fixed 1 2 30 3.45\n", "code \"11x\" is not a whole number"},
      {"1\n11 fixed 0x1 2 30 3.45\n", "method \"0x1\" is not a whole number"},
      {"1\n11 fixed 3 2.5 30 3.45\n", "origin \"2.5\" is not a whole number"},
      {"1\n11 fixed 3 2 30,5 3.45\n", "psi_dry \"30,5\" is not a decimal number"},
      {"1\n11 fixed 3 2 30 nan\n", "psi_wet \"nan\" is not a finite number"},
      {"1\n11 ratio 4 2 0,6\n", "min(ETR/ETP) \"0,6\" is not a decimal number"},
      {"1\n11 fixed 1 2 30 3 1x 10 2 5\n", "tabcnt \"1x\" is not a whole number"},
      {"1\n11 fixed 1 2 30 3 1 10x 2 5\n", "month[1] \"10x\" is not a whole number"},
      {"1\n12 rules 2 1 25 3 starting from 5 1.5 with 1 mm 3 times every 7 days\n",
       "\"1.5\" in the rule"},
      {"1\n12 rules 2 1 25 3 starting from 5 1 with 1 mm 3 times every 7x days\n",
       "\"7x\" in the rule"},
      {"1,5\n", "number of irrigation types"},
  };
  for (const auto& item : items) {
    std::istringstream in(item.section);
    EXPECT_EQ(FailureCode([&] { delete[] ReadIrrigationTable(diag_, in, kMonths); }),
              exit_codes::kTableEntry)
        << item.section;
    EXPECT_NE(console_.str().find(item.text), std::string::npos) << item.section << console_.str();
  }
}

// A rule whose end lies before its start (over New Year) schedules nothing; the user
// is told so instead of silently losing the irrigation.
TEST_F(IrrigationTableTest, RuleEndingBeforeItsStartIsReported) {
  console_.str("");
  // The parser returns normally here, without an exit code. Both dates are taken within one year,
  // so 01 10 lies before 12 20 and no date fits.
  IrrigationRecord r = Rules("starting from 12 20 with 10 mm to 01 10 with 20 mm every 10 days");
  EXPECT_EQ(r.scheduleCount, 0);
  EXPECT_NE(console_.str().find("irrigation code 8: the rule"), std::string::npos)
      << console_.str();
  EXPECT_NE(console_.str().find("schedules no date"), std::string::npos);
  // The report of the first rule has to be cleared, or the search below would find it and blame
  // the second rule.
  console_.str("");
  Rules("starting from 05 01 with 10 mm to 05 31 with 20 mm every 10 days");
  EXPECT_EQ(console_.str().find("schedules no date"), std::string::npos);
}

}  // namespace
}  // namespace hydmo
