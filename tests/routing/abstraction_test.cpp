// Abstractions: the threshold rule, units and areas, the "from_file" series, the rule tables
// with their caps and windows, the abstraction file and the faults of an element.
#include "routing/abstraction.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "reservoir_fixture.h"

namespace hydmo::test {
namespace {

// Drives Abstraction with element texts like those of a description and checks amounts, messages,
// exit codes and the output file. The helpers fix the order of calls: Init with time step and
// area, then the element text, then ReadRules for the modes with a rule table, and after that the
// computation. Amounts are in mm over the area and rates in m³/s, so with the defaults of 60 min
// and 100 km² a rate of 1 m³/s is 0.036 mm. The total already taken lives in the caller's variable
// and passes by reference from call to call.
class AbstractionTest : public ReservoirTest {
 protected:
  // An abstraction of a description of area km² (flow factor 1) with time step dt.
  void SetUpElement(Abstraction& abstraction, const std::string& element, double dt = 60,
                    double area = 100, const ModelDate& start = ModelDate{0, 0, 1, 1, 2021}) {
    // The settings go in before the element is read: threshold and maximum are already in mm once
    // set-up returns, and that conversion takes the time step and the area.
    abstraction.Init(AbstractionSettingsOf(dt, area));
    std::istringstream description("TG 1 = 100 1 " + element);
    SetUpAbstraction(abstraction, description, start);
  }
  // The same with its rule section.
  void SetUpRule(Abstraction& abstraction, const std::string& element, const std::string& rules,
                 double dt = 60, double area = 100) {
    SetUpElement(abstraction, element, dt, area);
    // The section name carries the number of the abstraction, so the element handed to this helper
    // has to be "AL 4"; with another number ReadRules ends with 34.
    abstraction.ReadRules(ControlFile("[abstraction_rule_abstraction_4]\n" + rules));
  }
  // Returns the amount of this call alone and adds it to taken. The available amount is the total
  // before anything was taken, so callers pass the same figure again and do not subtract earlier
  // amounts themselves.
  double Compute(Abstraction& abstraction, double available, double& taken,
                 const ModelDate& d = ModelDate{0, 12, 1, 6, 2021}) {
    return abstraction.ComputeAbstraction(flowTable_, taken, available, d.year, d.month, d.day,
                                          d.hour);
  }

  // Flow received by other elements, in mm, with position 1 as the reference that the cap test
  // fills. Zeros mean that nothing has been received.
  double water_[3] = {0, 0, 0};
  // A table of one row that points at water_, so a test changes what the abstraction sees by
  // writing to water_. An index other than 0 would read past the table.
  const double* flowTable_[1] = {water_};
};

// The amount is (available − T) · f, limited to Max and never below 0. In the last case (5 − 1) ·
// 0.5 = 2 exceeds 1.5, so 1.5 is taken. Both modes must give the same amounts, since they differ
// just in where the water goes.
TEST_F(AbstractionTest, ThresholdFractionAndMaximum) {
  struct Case {
    const char* name;
    std::string values;  // T f Max (mm)
    double available;
    double taken;
  };
  const Case cases[] = {
      {"HalfAboveThreshold", "1 0.5 10", 5, 2},  // (5 − 1) · 0.5
      {"SmallFlow", "1 0.5 10", 1.5, 0.25},      // (1.5 − 1) · 0.5
      {"BelowThreshold", "1 0.5 10", 0.8, 0},
      {"WholeExcessLeavesThreshold", "1 1 10", 5, 4},  // 5 − 1, leaving exactly T
      {"MaximumZero", "1 0.5 0", 5, 0},
      {"Maximum", "1 0.5 1.5", 5, 1.5},
  };
  for (const char* mode : {"intern", "extern"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode) + " " + c.name);
      Abstraction abstraction;
      // The extern mode expects a file name between the mode and the threshold; the intern mode
      // reads the threshold straight away.
      const std::string file = std::string(mode) == "extern" ? " out4.txt " : " ";
      SetUpElement(abstraction, "AL 4 = " + std::string(mode) + file + c.values + " mm");
      double taken = 0;
      EXPECT_DOUBLE_EQ(Compute(abstraction, c.available, taken), c.taken);
      EXPECT_DOUBLE_EQ(taken, c.taken);
    }
  }
}

// The fraction refers to the full available amount, not to the rest. The second call wants (5 − 1)
// · 0.5 = 2 again, where the 3 mm left would give only 1. What is left above the threshold is
// merely a limit: 3 − 1 = 2 allows the second call in full, 1 − 1 = 0 stops the third.
TEST_F(AbstractionTest, TakenAmountIsCumulative) {
  Abstraction abstraction;
  SetUpElement(abstraction, "AL 4 = intern 1 0.5 10 mm");
  double taken = 0;
  EXPECT_DOUBLE_EQ(Compute(abstraction, 5, taken), 2);  // 3 left
  EXPECT_DOUBLE_EQ(Compute(abstraction, 5, taken), 2);  // 1 left: exactly T
  EXPECT_DOUBLE_EQ(Compute(abstraction, 5, taken), 0);  // nothing above T
  EXPECT_DOUBLE_EQ(taken, 4);
}

// Threshold and maximum share the one unit at the end of the element, while the fraction has no
// unit and stays as written. Three spellings of the rate are accepted, and values in mm pass
// unchanged.
TEST_F(AbstractionTest, RatesConvertOverTheDescriptionsArea) {
  struct Case {
    const char* unit;
    double threshold, maximum;
  };
  // 0.06 · 60 min / 100 km² = 0.036.
  const Case cases[] = {
      {"m3/s", 0.36, 0.72}, {"m^3/s", 0.36, 0.72}, {"m3s", 0.36, 0.72}, {"mm", 10, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    Abstraction abstraction;
    SetUpElement(abstraction, "AL 4 = intern 10 0.5 20 " + std::string(c.unit));
    EXPECT_DOUBLE_EQ(abstraction.Threshold(), c.threshold);
    EXPECT_DOUBLE_EQ(abstraction.Maximum(), c.maximum);
    EXPECT_DOUBLE_EQ(abstraction.Fraction(), 0.5);
  }
  Abstraction abstraction;
  abstraction.Init(AbstractionSettingsOf(60, 100, 2));     // 100 km² with flow factor 2: 50 km²
  EXPECT_DOUBLE_EQ(abstraction.ConvertM3sToMm(1), 0.072);  // 0.06 · 60 / 50
  EXPECT_DOUBLE_EQ(abstraction.ConvertMmToM3s(0.072), 1);  // back, exactly inverse
  // The area check of the description refers T and Max to the zone grid's area.
  Abstraction rescaled;
  SetUpElement(rescaled, "AL 4 = intern 8 0.5 16 mm");
  // Rescaling keeps the volume of water: the same volume over a smaller area is a greater depth,
  // so both limits grow by 100 / 80 = 1.25.
  rescaled.RescaleArea(80);
  EXPECT_DOUBLE_EQ(rescaled.Threshold(), 10);  // 8 · 100 / 80
  EXPECT_DOUBLE_EQ(rescaled.Maximum(), 20);
  EXPECT_DOUBLE_EQ(rescaled.Area(), 80);
}

// The rows are hourly from 0 to 3 h, below a title and a heading line. The warm-up call and the
// first dated call both give the row of the start date; later calls move on by one row and stay on
// the last one.
TEST_F(AbstractionTest, SeriesFromFile) {
  WriteFile(Path("in.txt"),
            "abstractions of the town\nYY MM DD HH Q1 Q2\n2021 1 1 0 1 2\n2021 1 1 1 -9999 3\n"
            "121 1 1 2 -4 5\n2021 1 1 3 2.5 6\n");
  struct Case {
    const char* name;
    int column;
    std::vector<double> rates;  // m³/s of the calls, the first one in a warm-up step
  };
  const Case cases[] = {
      // Missing (-9999) and negative values take nothing; the last row repeats.
      {"Column0", 0, {1, 1, 0, 0, 2.5, 2.5, 2.5}},
      {"Column1", 1, {2, 2, 3, 5, 6, 6, 6}},
      {"ColumnOutsideTheTable", 2, {0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Abstraction abstraction;
    SetUpElement(abstraction, "AL 4 = from_file (town) input_file = in.txt column = " +
                                  std::to_string(c.column) + " out = out4.txt");
    EXPECT_EQ(abstraction.InputPath(), "in.txt");  // no directory added
    EXPECT_EQ(abstraction.OutputPath(), TempDir() + "out4.txt");
    double taken = 0;
    for (std::size_t i = 0; i < c.rates.size(); ++i) {
      // ModelDate lists minute, hour, day, month, year. The default date marks a warm-up step;
      // call i = 1 is hour 0, so hours 4 and 5 already lie past the end of the table.
      const ModelDate date =
          i == 0 ? ModelDate{} : ModelDate{0, static_cast<int>(i) - 1, 1, 1, 2021};
      // The total runs on over all calls, so the share of one call is checked as a difference.
      const double before = taken;
      EXPECT_DOUBLE_EQ(Compute(abstraction, 1000, taken, date), c.rates[i] * 0.036) << i;
      EXPECT_DOUBLE_EQ(taken - before, c.rates[i] * 0.036);
    }
    // Never more than what is left.
    EXPECT_NEAR(Compute(abstraction, taken + 0.01, taken), std::min(0.01, c.rates.back() * 0.036),
                1e-12);
  }
  // A year below 1000 counts from 1900.
  Abstraction late;
  // Starting at 2 h picks the row written with year 121, which is 2021, and its second value 5.
  // The call below passes the default date in June, so the row comes from the start date and not
  // from the date of the call.
  SetUpElement(late, "AL 4 = from_file input_file = in.txt column = 1 out = out4.txt", 60, 100,
               ModelDate{0, 2, 1, 1, 2021});
  double taken = 0;
  EXPECT_DOUBLE_EQ(Compute(late, 1000, taken), 5 * 0.036);
}

// Each fault shows during set-up, before any amount is computed. A file that cannot be opened
// gives 37; a file that opens but lacks the start date or holds a value that is not finite gives
// 38.
TEST_F(AbstractionTest, SeriesFaults) {
  WriteFile(Path("in.txt"), "YY MM DD HH Q\n2021 1 1 0 1\n2021 1 1 1 2\n");
  WriteFile(Path("bad.txt"), "YY MM DD HH Q\n2021 1 1 0 1\n2021 1 1 1 inf\n");
  struct Case {
    const char* name;
    std::string input;
    ModelDate start;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"NoFile", "none.txt", ModelDate{0, 0, 1, 1, 2021}, 37,
       "error opening none.txt for abstraction 4"},
      {"NoStartDate", "in.txt", ModelDate{0, 5, 2, 1, 2021}, 38,
       "starting date 2.1.2021, 5. h in in.txt not found."},
      {"ValueNotFinite", "bad.txt", ModelDate{0, 1, 1, 1, 2021}, 38,
       "a value of column 0 of bad.txt is not finite for abstraction 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The console text is collected over the whole test, so it is emptied here; otherwise a
    // message of an earlier case could satisfy the check.
    console_.str("");
    Abstraction abstraction;
    EXPECT_EQ(ExitCodeOf([&] {
                SetUpElement(abstraction,
                             "AL 4 = from_file input_file = " + c.input + " column = 0 out = o.txt",
                             60, 100, c.start);
              }),
              c.code);
    EXPECT_THAT(Console(), HasSubstr(c.message));
  }
}

// The first rule line holds the number of rows and, optionally, the first day of each season;
// every row is a flow index followed by one rate per season. Between rows the rate is
// interpolated, so 50 m³/s gives 20 and 30 for the two columns.
TEST_F(AbstractionTest, RuleByTheAvailableFlow) {
  // Rate by flow: columns from days 1 and 182, 10 + 0.2 q and 20 + 0.2 q below 100 m³/s.
  const std::string seasons = "2 1 182\n0 10 20\n100 30 40\n";
  // 1 April is day 91, so its share of the way from day 1 to day 182 is (91 − 1) / (182 − 1),
  // about 0.497. The blended rate is then about 24.97 m³/s.
  const double u = 90.0 / 181;  // on 1 April
  struct Case {
    const char* name;
    std::string rules;
    double flow;  // m³/s available
    ModelDate date;
    double rate;  // m³/s taken
  };
  const Case cases[] = {
      {"Blended", seasons, 50, ModelDate{0, 12, 1, 4, 2021}, (1 - u) * 20 + u * 30},
      // Above the last index: the current column's last row, without the blend.
      {"AboveTheTable", seasons, 200, ModelDate{0, 12, 1, 4, 2021}, 40},
      {"BelowEveryIndex", "2\n10 5\n20 5\n", 5, ModelDate{0, 12, 1, 4, 2021}, 0},
      // Modes 6 and 7 take no notice of weekdays and hours (1 April 2021 is a Thursday).
      {"WindowIgnored", "2\n0 7\n1000 7\nWeekDays = 6\nstart_hour = 1\nstop_hour = 2\n", 50,
       ModelDate{0, 12, 1, 4, 2021}, 7},
      {"Warm-up", "2\n0 7\n1000 7\n", 50, ModelDate{}, 7},
  };
  for (const char* mode : {"intern_with_rule", "extern_with_rule out4.txt"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode) + " " + c.name);
      Abstraction abstraction;
      // Both modes read the same section and must agree; the extern one only adds its output file.
      SetUpRule(abstraction, "AL 4 = " + std::string(mode), c.rules);
      double taken = 0;
      // The available water in mm over 100 km² that makes the flow.
      const double available = c.flow * 60 / (100 * 1000.0 / 60);
      const double mm = Compute(abstraction, available, taken, c.date);
      // The flow is converted to mm and the result back to m³/s, so the tolerance grows with the
      // rate; the added 1 keeps it above zero for a rate of 0.
      EXPECT_NEAR(abstraction.ConvertMmToM3s(mm), c.rate, 1e-6 * (1 + c.rate)) << available;
    }
  }
}

// The cap limits received plus taken flow: with 7 m³/s received and a cap of 10, only 3 of the 20
// in the table are taken. A received flow above the cap gives 0, not a negative rate. A missing
// cap, a cap of 0 or reference index 0 all mean no limit.
TEST_F(AbstractionTest, CapHoldsTheReceivingFlowToTargetCap) {
  struct Case {
    const char* name;
    std::string keys;
    int referenceIndex;
    double rate;  // m³/s
  };
  const Case cases[] = {
      {"CappedAt10", "TargetCap = 10\n", 1, 3},  // 7 m³/s received already
      {"NoCapLine", "", 1, 20},
      {"CapZero", "TargetCap = 0\n", 1, 20},
      {"NoReference", "TargetCap = 10\n", 0, 20},
      {"ReceivedAboveCap", "TargetCap = 5\n", 1, 0},
  };
  // 7 m³/s over the reference area of 50 km² in mm per hour.
  const double received = 7 * 60 / (50 * 1000.0 / 60);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Abstraction intern, fromReservoir;
    // Both rows give 20, so the table yields 20 m³/s whether it is entered with a flow or with a
    // volume, and any lower result comes from the cap.
    SetUpRule(intern, "AL 4 = intern_with_rule", "2\n0 20\n1e9 20\n" + c.keys);
    SetUpRule(fromReservoir, "AL 4 = intern_with_rule_from_reservoir",
              "2\n0 20\n1e9 20\n" + c.keys);
    intern.SetValues(2, 50, 1, c.referenceIndex, 50);
    fromReservoir.SetValues(2, 50, 1, c.referenceIndex, 50);
    // This is 0.504 mm and counts over the reference area of 50 km². Read over the abstraction's
    // own 100 km² it would be 14 m³/s, and the cap of 10 would leave nothing to take.
    water_[1] = received;
    // ApplyRules takes the available water in mm and returns mm, hence the conversion below.
    // ApplyRuleTable, used for the reservoir mode, takes a volume in m³ and returns m³/s directly.
    const double mm = intern.ApplyRules(flowTable_, 100, 2021, 6, 1, 12, 0);
    EXPECT_NEAR(intern.ConvertMmToM3s(mm), c.rate, 1e-6);
    // A reservoir's abstraction reads the receiving flow at position 1 of its buffer.
    double buffer[3] = {0, received, 0};
    // Only entry 1 has a buffer. Entry 0 is null, so a cap that looked there would dereference a
    // null pointer.
    double* buffers[2] = {nullptr, buffer};
    EXPECT_NEAR(fromReservoir.ApplyRuleTable(buffers, 5e5, 2021, 6, 1, 12, 0), c.rate, 1e-6);
  }
}

// Unlike the modes that follow the available flow, this one closes outside its weekdays and hours,
// and during warm-up. Weekday digits count from Monday as 1, and 1 January 2024 is a Monday.
// Without a WeekDays line the hours have no effect either: Saturday at 23 h still gives 2.
TEST_F(AbstractionTest, ReservoirRuleKeepsItsWindow) {
  struct Case {
    const char* name;
    std::string keys;
    ModelDate date;
    double rate;
  };
  const std::string workdays = "WeekDays = 12345\nstart_hour = 6\nstop_hour = 18\n";
  const Case cases[] = {
      {"MondayInHours", workdays, ModelDate{0, 12, 1, 1, 2024}, 2},
      {"MondayEvening", workdays, ModelDate{0, 20, 1, 1, 2024}, 0},
      {"Saturday", workdays, ModelDate{0, 12, 6, 1, 2024}, 0},
      {"NoWeekDays", "start_hour = 6\nstop_hour = 18\n", ModelDate{0, 23, 6, 1, 2024}, 2},
      {"Warm-up", "", ModelDate{}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Abstraction abstraction;
    // 2e-6 m³/s per m³ of the reference volume.
    SetUpRule(abstraction, "AL 4 = intern_with_rule_from_reservoir", "2\n0 0\n1e7 20\n" + c.keys);
    const ModelDate& d = c.date;
    // A volume of 1e6 m³ lies a tenth of the way to 1e7, which gives 2 m³/s. The flow table may be
    // null because no case sets a TargetCap, so no received flow is needed.
    EXPECT_DOUBLE_EQ(
        abstraction.ApplyRuleTable(nullptr, 1e6, d.year, d.month, d.day, d.hour, d.minute), c.rate);
  }
}

// The header stands twice, with the abstraction's name between, and is on disk as soon as set-up
// ends. A minute column appears for the 15-minute step but not for the hourly one, although the
// caller passes the minute in both cases.
TEST_F(AbstractionTest, AbstractionFileByteForByte) {
  struct Case {
    const char* name;
    double dt;
    int tracers;
    std::string header;
    std::string row;
  };
  const Case cases[] = {
      {"QuarterHourWithTracers", 15, 2, "YY\tMM\tDD\tHH\tmm\tm^3/s\tta_\ttb_",
       "2021\t 3\t 5\t 7\t15\t1.5\t2\t0.001\n"},
      {"Hourly", 60, 0, "YY\tMM\tDD\tHH\tm^3/s", "2021\t 3\t 5\t 7\t1.5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The number of tracers has to be set before the element, because set-up already writes the
    // header with one column per tracer.
    SetTracers(c.tracers);
    Abstraction abstraction;
    SetUpElement(abstraction, "AL 4 = extern out4.txt 1 0.5 10 mm", c.dt);
    const std::string head = c.header + "\nabstraction_4\n" + c.header + "\n";
    EXPECT_EQ(ReadFile("out4.txt"), head);
    // The flow comes first and the tracers follow. The hourly case has no tracers, so only 1.5 of
    // these three values reaches its row.
    const double values[3] = {1.5, 2, 0.001};
    abstraction.BufferOutputRow(2021, 3, 5, 7, 15, values);
    // With 0 the rows stay in memory and the file is unchanged; with 1 they are appended.
    abstraction.FlushBuffers(0);
    EXPECT_EQ(ReadFile("out4.txt"), head);
    abstraction.FlushBuffers(1);
    EXPECT_EQ(ReadFile("out4.txt"), head + c.row);
  }
}

TEST_F(AbstractionTest, OnlyModesThatLeaveTheModelWriteAFile) {
  struct Case {
    const char* element;
    bool file;
  };
  WriteFile(Path("in.txt"), "YY MM DD HH Q\n2021 1 1 0 1\n");
  const Case cases[] = {
      {"AL 4 = intern 1 0.5 10 mm", false},
      {"AL 4 = intern_with_rule", false},
      {"AL 4 = intern_with_rule_from_reservoir", false},
      {"AL 4 = extern out4.txt 1 0.5 10 mm", true},
      {"AL 4 = extern_with_rule out4.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    // A file left by the previous case would make the check below true for a mode that writes
    // none.
    std::filesystem::remove("out4.txt");
    Abstraction abstraction;
    SetUpElement(abstraction, c.element);
    const double values[1] = {1};
    // Buffering and flushing must also be harmless in the modes without a file, so the caller need
    // not ask for the mode first.
    abstraction.BufferOutputRow(2021, 1, 1, 0, 0, values);
    abstraction.FlushBuffers(1);
    EXPECT_EQ(std::filesystem::exists("out4.txt"), c.file);
  }
}

TEST_F(AbstractionTest, BufferHoldsAboutTwoMebibytes) {
  struct Case {
    int tracers;
    int rows;
  };
  // Each tracer adds 8 bytes to a row, 28 + 2 · 8 = 44, and the division drops the remainder:
  // 74898.3 and 47662.5 become 74898 and 47662 whole rows.
  const Case cases[] = {{0, 74898}, {2, 47662}};  // 2097152 / 28 and 2097152 / 44
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tracers);
    SetTracers(c.tracers);
    Abstraction abstraction;
    SetUpElement(abstraction, "AL 4 = extern out4.txt 1 0.5 10 mm");
    EXPECT_EQ(abstraction.RowCapacity(), c.rows);
  }
  // A full buffer is written before the next row.
  SetTracers(0);
  Abstraction abstraction;
  SetUpElement(abstraction, "AL 4 = extern out4.txt 1 0.5 10 mm");
  const double values[1] = {1};
  // The loop adds one row more than fits. That last row forces out the 74898 before it and itself
  // stays in memory, so the file holds the three header lines and 74898 rows without any call to
  // FlushBuffers.
  for (int i = 0; i <= 74898; ++i) abstraction.BufferOutputRow(2021, 1, 1, 0, 0, values);
  EXPECT_EQ(ReadLines("out4.txt").size(), 3u + 74898u);
}

// Faults in the text give 44, an output file that cannot be created gives 37. Modes are matched
// with their case, the unit has no default, and a missing directory is not created. The values
// must follow their own mode directly: those of AL 5 may not be borrowed for AL 4.
TEST_F(AbstractionTest, ElementFaults) {
  struct Case {
    const char* name;
    std::string element;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"ModeInCapitals", "AL 4 = Extern out.txt 1 0.5 10 mm", 44,
       "the modus \"Extern\" is not supported for abstraction 4"},
      {"NoMode", "AL 4 intern", 44, "the modus \"\" is not supported for abstraction 4"},
      {"TooFewValues", "AL 4 = intern 1 0.5", 44,
       "abstraction 4 (intern): threshold, fraction and maximum are not three numbers"},
      {"NoUnit", "AL 4 = intern 1 0.5 10", 44,
       "abstraction 4 (intern): no unit after threshold, fraction and maximum"},
      {"NegativeMaximum", "AL 4 = intern 1 0.5 -10 mm", 44,
       "abstraction 4 (intern): threshold, fraction and maximum must not be negative"},
      {"ValuesOfTheNextElement", "AL 4 = intern AL 5 = intern 1 0.5 10 mm", 44,
       "abstraction 4 (intern): threshold, fraction and maximum are not three numbers"},
      {"NoOutputFile", "AL 4 = extern_with_rule", 44,
       "abstraction 4 (extern_with_rule): no output file name"},
      {"OutputNotCreated", "AL 4 = extern missing_dir/out.txt 1 0.5 10 mm", 37,
       "error opening " + TempDir() + "missing_dir/out.txt for abstraction 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_.str("");
    Abstraction abstraction;
    EXPECT_EQ(ExitCodeOf([&] { SetUpElement(abstraction, c.element); }), c.code);
    EXPECT_THAT(Console(), HasSubstr(c.message));
  }
}

// Threshold, fraction, maximum and column are each one number as a whole. Read up to its
// first stray character, a maximum "0,5" was 0 (its ",5" taken for the unit, so mm); every
// such text is refused with 44 naming the abstraction, the value and the text.
TEST_F(AbstractionTest, ValueThatIsNotWhollyOneNumberEndsWith44) {
  // The list covers text with a valid start ("0,5", "1.5.2"), forms that the C library's strtod
  // accepts (hexadecimal, nan, inf) and an exponent too large for a double.
  const char* const numbers[] = {"0,5", "1500000abc", "0x10", "nan", "inf", "1e999", "1.5.2"};
  const struct {
    const char* name;
    std::string element;  // "%s" stands for the value
  } values[] = {
      {"threshold", "AL 4 = intern %s 0.2 0.5 m3/s"},
      {"fraction", "AL 4 = extern out4.txt 1 %s 0.5 m3/s"},
      {"maximum", "AL 4 = extern out4.txt 1 0.2 %s m3/s"},
  };
  // Each refusal uses a fresh abstraction and an empty console, so nothing carries over from the
  // value before.
  auto refuses = [&](const std::string& element, const std::string& message) {
    SCOPED_TRACE(element);
    console_.str("");
    Abstraction abstraction;
    EXPECT_EQ(ExitCodeOf([&] { SetUpElement(abstraction, element); }), 44);
    EXPECT_THAT(Console(), HasSubstr(message));
  };
  for (const auto& v : values) {
    for (const char* number : numbers) {
      std::string element = v.element;
      element.replace(element.find("%s"), 2, number);
      // "AL 4 = " is 7 characters long and both modes used here have 6 letters, so this cuts out
      // the mode. A mode of another length in the table would need a different cut.
      const std::string mode = v.element.substr(7, 6);
      refuses(element, "abstraction 4 (" + mode + "): the " + v.name + " is not a number: \"" +
                           number + "\"");
    }
  }
  // The file is valid and has a column 0, so a refusal below can only come from the text of the
  // column number.
  WriteFile(Path("in.txt"), "YY MM DD HH Q1\n2021 1 1 0 1\n");
  for (const char* column : {"1.5", "0x1", "1,0", "0abc"}) {
    refuses(
        std::string("AL 4 = from_file input_file = in.txt column = ") + column + " out = out4.txt",
        std::string("abstraction 4 (from_file): the column is not a whole number: \"") + column +
            "\"");
  }
  // Decimal numbers in any of their forms are read.
  Abstraction abstraction;
  // A leading plus sign, a point without digits on one side and a capital E are all valid; 1.5E1
  // is 15.
  SetUpElement(abstraction, "AL 4 = intern +1. .5 1.5E1 mm");
  EXPECT_DOUBLE_EQ(abstraction.Threshold(), 1);
  EXPECT_DOUBLE_EQ(abstraction.Fraction(), 0.5);
  EXPECT_DOUBLE_EQ(abstraction.Maximum(), 15);
}

TEST_F(AbstractionTest, FileAndSectionFaults) {
  Abstraction abstraction;
  SetUpElement(abstraction, "AL 4 = extern_with_rule out4.txt");
  // The section present belongs to number 5, and abstraction 4 must not make do with it.
  EXPECT_EQ(ExitCodeOf([&] {
              abstraction.ReadRules(ControlFile("[abstraction_rule_abstraction_5]\n1\n0 1\n"));
            }),
            34);
  EXPECT_THAT(Console(), HasSubstr("section [abstraction_rule_abstraction_4] not found in control "
                                   "file"));
  // The first line announces 2 rows and only one follows, so the end of the file is met too early.
  EXPECT_EQ(ExitCodeOf([&] {
              abstraction.ReadRules(ControlFile("[abstraction_rule_abstraction_4]\n2\n0 1\n"));
            }),
            29);
  EXPECT_THAT(Console(), HasSubstr("section [abstraction_rule_abstraction_4], line 2: only 1 of 2 "
                                   "rule lines before the end of the file"));
  // Rows that cannot be appended end the run with 65.
  const double values[1] = {1};
  abstraction.BufferOutputRow(2021, 1, 1, 0, 0, values);
  // A directory in place of the file makes opening it fail. The file has to go first, as a
  // directory cannot be created under a name that a file still holds. The row is already buffered
  // by then, so the fault appears at the flush.
  std::filesystem::remove(Path("out4.txt"));
  std::filesystem::create_directory(Path("out4.txt"));
  EXPECT_EQ(ExitCodeOf([&] { abstraction.FlushBuffers(1); }), 65);
  EXPECT_THAT(Console(), HasSubstr("error opening reservoir file " + TempDir() + "out4.txt"));
}

}  // namespace
}  // namespace hydmo::test
