// Routing-only mode: the channel routing re-routes the total runoff per sub-basin of an
// earlier run, row by row from the start date, and the run ends with the input or at the
// end date. Sub-basin 40 (index 4) is in no routing description, so its routed value is
// its runoff of the step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "channel_routing_fixture.h"
#include "core/exit_code.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;

// Statistics header as the zone statistics write it, then rows of four sub-basins and the
// total; the runoff of sub-basin index k in row h is h + k / 10.
std::string Header(bool minutes) {
  return std::string(minutes ? "YY\tMM\tDD\tHH\tmm" : "YY\tMM\tDD\tHH") +
         "\t\"10\"\t\"20\"\t\"30\"\t\"40\"\ttot_average\n"
         "total runoff [mm per zone]\n--\t--\t--\t--\t0.4\t0.3\t0.3\t0.2\t1.0\n";
}
std::string Row(int year, int day, int hour, double base, int minute = -1, int columns = 5) {
  std::string row = std::to_string(year) + "\t1\t" + std::to_string(day) + "\t" +
                    std::to_string(hour) + (minute >= 0 ? "\t" + std::to_string(minute) : "");
  for (int k = 1; k <= columns; ++k) {
    char v[32];
    std::snprintf(v, sizeof v, "\t%.6f", k <= 4 ? base + k / 10.0 : base);
    row += v;
  }
  return row + "\n";
}
// Rows of hours 0..count-1 of 1 January (from hour first).
std::string Rows(int year, int first, int count) {
  std::string t;
  for (int h = first; h < first + count; ++h) t += Row(year, 1 + h / 24, h % 24, h);
  return t;
}

class RoutingOnlyTest : public ChannelRoutingTest {
 protected:
  void SetUp() override {
    ChannelRoutingTest::SetUp();
    context_.routingOnly = 1;
    context_.startDate = ModelDate{0, 2, 1, 1, 2001};
    context_.endDate = ModelDate{0, 6, 1, 1, 2001};
  }
  // The control file names the input on the 21st line after "[unsatzon_model]".
  int BuildWith(const std::string& inputName) {
    Section s;
    s.descriptions = "TG 20 (AE = 7, AErel = 1)\nOL 10 " + Channel(4) + "\n";
    s.tail = "[unsatzon_model]\n";
    for (int k = 1; k <= 20; ++k) s.tail += std::to_string(k) + "   some value\n";
    s.tail += inputName + " 2001   Qg statistics\n";
    return Build(s);
  }
  // The set-up and the steps as the driver makes them; the dates of the steps.
  std::vector<ModelDate> RunAll(std::vector<double>* unrouted = nullptr) {
    Wire(nullptr);
    std::vector<ModelDate> dates;
    for (int guard = 0; guard < 100; ++guard) {
      ModelDate d;
      model_->GetRoutingInputDate(d.minute, d.hour, d.day, d.month, d.year);
      dates.push_back(d);
      Step(d);
      if (unrouted != nullptr) unrouted->push_back(model_->RoutedValue(4));
      const bool end = model_->IsRoutingInputAtEnd();
      model_->AdvanceRoutingInput();
      if (end) break;
    }
    return dates;
  }
  static std::vector<int> Hours(const std::vector<ModelDate>& dates) {
    std::vector<int> h;
    for (const ModelDate& d : dates) h.push_back(d.hour + 24 * (d.day - 1));
    return h;
  }
};

// Rows beyond the end date: hours 2 to 6 are routed, each with its own row.
TEST_F(RoutingOnlyTest, RoutesEveryRowFromStartToEndDate) {
  WriteFile(Path("qg.sta"), Header(false) + Rows(2001, 0, 10));
  ASSERT_EQ(BuildWith("qg.sta"), 0) << Console();
  std::vector<double> unrouted;
  const std::vector<ModelDate> dates = RunAll(&unrouted);
  EXPECT_EQ(Hours(dates), (std::vector<int>{2, 3, 4, 5, 6}));
  EXPECT_EQ(dates.front().year, 2001);
  EXPECT_EQ(unrouted, (std::vector<double>{2.4, 3.4, 4.4, 5.4, 6.4}));
  EXPECT_EQ(model_->RoutingInputFileName(), Path("qg.sta"));
  EXPECT_THAT(Console(), HasSubstr("looking for starting date in " + Path("qg.sta")));
  EXPECT_THAT(Console(), HasSubstr("routing only for day 2001-01-01"));
  model_->ReleaseInputRow();
  EXPECT_EQ(model_->RoutingInputFileName(), "");
}

// An input that ends before the end date: its last row is routed once, then the run ends;
// a two-digit year is found with 1900 added, and the step dates keep it as written.
TEST_F(RoutingOnlyTest, ShortInputAndTwoDigitYears) {
  const struct {
    int written;
    int year;
  } cases[] = {{2001, 2001}, {95, 1995}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    context_.startDate = ModelDate{0, 2, 1, 1, c.year};
    context_.endDate = ModelDate{0, 6, 1, 1, c.year};
    WriteFile(Path("qg.sta"), Header(false) + Rows(c.written, 0, 5));
    ASSERT_EQ(BuildWith("qg.sta"), 0) << Console();
    std::vector<double> unrouted;
    const std::vector<ModelDate> dates = RunAll(&unrouted);
    EXPECT_EQ(Hours(dates), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(unrouted, (std::vector<double>{2.4, 3.4, 4.4}));
    EXPECT_EQ(dates.back().year, c.written);
    // The input stays on its last row.
    model_->AdvanceRoutingInput();
    ModelDate d;
    model_->GetRoutingInputDate(d.minute, d.hour, d.day, d.month, d.year);
    EXPECT_EQ(d.hour, 4);
    model_.reset();
  }
}

// What ends a run at its set-up, with the message of each.
TEST_F(RoutingOnlyTest, Refusals) {
  const std::string file = Path("qg.sta");
  const std::string unreadable =
      "error opening " + file +
      "\nseparate routing with -mode:routing can only be done with valid input data as result "
      "of a former model run (total runoff for each subbasin)!";
  std::string fourColumns = Header(false);
  for (int h = 0; h < 4; ++h) fourColumns += Row(2001, 1, h, h, -1, 4);
  std::string halfHours = "YY\tMM\tDD\tHH\tmm\t\"10\"\n";
  for (int h = 0; h < 4; ++h) halfHours += Row(2001, 1, h, h, 30);
  const struct {
    const char* name;
    std::string text;  // "-": no file
    int code;
    std::string message;
  } cases[] = {
      {"no file", "-", exit_codes::kRoutingOnlyInput, unreadable},
      {"no data row", Header(false), exit_codes::kRoutingOnlyInput, unreadable},
      {"a word in a row", Header(false) + Rows(2001, 0, 1) + "2001\t1\t1\t1\tx\t1\t1\t1\t1\n",
       exit_codes::kRoutingOnlyInput, unreadable},
      {"N columns", fourColumns, exit_codes::kRoutingOnlyColumns,
       "error: number of expected columns in " + file +
           " doesn't match the number of subbasins defined in the control file!"},
      {"start only at another minute", halfHours, exit_codes::kRoutingOnlyStart,
       "error looking for start date 2001-01-01 02:00 (run into error at actual position: "
       "2001-01-01 03:30) in " +
           file},
      {"start missing", Header(false) + Rows(2001, 5, 3), exit_codes::kRoutingOnlyStart,
       "error looking for start date 2001-01-01 02:00 (run into error at actual position: "
       "2001-01-01 07:00) in " +
           file},
      {"missing runoff", Header(false) + "2001\t1\t1\t2\t1\t-9999\t1\t1\t1\n",
       exit_codes::kRoutingOnlyInput,
       "error reading " + file + ": the runoff of subbasin 2 at 2001-01-01 02:00 is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(file.c_str());
    if (c.text != "-") WriteFile(file, c.text);
    ASSERT_EQ(BuildWith("qg.sta"), 0) << Console();
    console_.str("");
    EXPECT_EQ(ExitCodeOf([&] { Wire(nullptr); }), c.code);
    EXPECT_THAT(Console(), HasSubstr(c.message));
    model_.reset();
  }
}

// The control file is opened again for the name of the input: 28 when it is gone.
TEST_F(RoutingOnlyTest, ControlFileGoneEndsWith28) {
  WriteFile(Path("qg.sta"), Header(false) + Rows(2001, 0, 5));
  ASSERT_EQ(BuildWith("qg.sta"), 0) << Console();
  std::remove(context_.controlFileName.c_str());
  EXPECT_EQ(ExitCodeOf([&] { model_->SetRunoffInput(nullptr); }), exit_codes::kInputOpen);
  EXPECT_THAT(Console(), HasSubstr("error opening " + context_.controlFileName +
                                   " (in initialize routingmode)"));
}

}  // namespace
}  // namespace hydmo::test
