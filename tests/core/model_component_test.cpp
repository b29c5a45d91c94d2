/*
 * Checks the control-file readers, error reports, run log and running statistics of a model
 * component, and the free helpers for date keys, row ranges and paths, against exact results. The
 * fixture tests write a control file, open it and read it front to back, so each read starts where
 * the one before it stopped. Failing calls run inside test::ExitCodeOf, which turns the exit into
 * a number, and the console stream is then compared as a whole. The remaining tests work on plain
 * values or on a default-constructed component.
 */
#include "core/model_component.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <sstream>
#include <vector>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "test_util.h"

namespace hydmo {
namespace {

// In the expected texts the line break that ends a message is followed at once by the prefix of
// the next line, so the first message has no prefix in front.
constexpr const char* kNext = "\n(mpi-rank  0) ";

class ModelComponentTest : public test::DiagnosticsTest {
 protected:
  ModelComponentTest() : DiagnosticsTest() {}
  void SetUp() override {
    DiagnosticsTest::SetUp();
    object_ = std::make_unique<ModelComponent>(diag_.get(), (dir_ / "control.intern").string(),
                                               false, false, false, "", "", nullptr, nullptr,
                                               nullptr, 0, nullptr);
    object_->SetModuleName("unsatzon_model");
  }
  void TearDown() override {
    // The component was given a plain pointer to diag_, so it is destroyed before the base class
    // tear-down runs.
    object_.reset();
    DiagnosticsTest::TearDown();
  }
  // Writes the control file and opens it.
  void Control(const std::string& text) {
    test::WriteFile(object_->controlFileName, text);
    ASSERT_TRUE(object_->OpenControlFile());
  }

  std::unique_ptr<ModelComponent> object_;
};

TEST_F(ModelComponentTest, ReadsPositionalValuesAndSkipsTheRestOfEachLine) {
  const std::string longComment(3000, 'x');
  // The trailing texts hold bait such as 99 and 77: a reader that stopped right behind its value,
  // and not at the end of the line, would take its next value from them.
  Control(
      "[unsatzon_model] the section\n"
      "1   switch: 0 off, 1 on 99\n"
      "\n\n"
      "0.25e1 factor\n"
      "soil.dat  file name " +
      longComment +
      " 77\n"
      "name 12  a pair\n"
      "3 4\n"
      "-7 last\n");
  ASSERT_TRUE(object_->SeekSection("[unsatzon_model]", true));
  int i = 0;
  double d = 0;
  std::string s;
  EXPECT_EQ(object_->ReadControlValue(object_->controlFile, i, "switch"), 1);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(object_->ReadControlValue(object_->controlFile, d, "factor"),
            1);  // blank lines skipped
  EXPECT_DOUBLE_EQ(d, 2.5);
  object_->ReadControlValue(object_->controlFile, s, "file");
  EXPECT_EQ(s, "soil.dat");
  int code = 0;
  // The comment longer than 2400 characters does not leak into the next value.
  EXPECT_EQ(object_->ReadControlPair(object_->controlFile, s, code, "pair"), 2);
  EXPECT_EQ(s, "name");
  EXPECT_EQ(code, 12);
  int a = 0, b = 0;
  object_->ReadControlPair(object_->controlFile, a, b, "pair");
  // One check covers both numbers and their order: 3 * 10 + 4 = 34, while swapped values would
  // give 43.
  EXPECT_EQ(a * 10 + b, 34);
  long l = 0;
  object_->ReadControlValue(object_->controlFile, l, "last");
  EXPECT_EQ(l, -7);
  EXPECT_EQ(Console(), "");
}

TEST_F(ModelComponentTest, UnreadableValueWritesTheNextWordAndEndsWith17) {
  Control("[unsatzon_model]\nabc def\n");
  ASSERT_TRUE(object_->SeekSection("[unsatzon_model]", true));
  double d = 0;
  EXPECT_EQ(test::ExitCodeOf(
                [&] { object_->ReadControlValue(object_->controlFile, d, "kf-factor "); }, -1),
            exit_codes::kControlFileKey);
  // The report has two stages: first the next unread word, which shows where the reader stood,
  // then the key, a semicolon and the module name run together with "not found!". The blank before
  // the semicolon belongs to the key passed in.
  EXPECT_EQ(Console(), std::string("--> In .\n  Next line in Hydmo control file: ") + kNext +
                           "abc" + kNext +
                           "error in control file, kf-factor ; unsatzon_modelnot found!" + kNext);
  diag_->Finish();
  const std::string xml = test::ReadFile(DiagnosticsFileName());
  EXPECT_NE(xml.find("level=\"0\" description= \"error in control file, kf-factor ; "
                     "unsatzon_modelnot found!\""),
            std::string::npos)
      << xml;
}

TEST_F(ModelComponentTest, FailuresOfTheReaders) {
  struct Case {
    const char* text;
    int kind;  // 0 int value, 1 string value, 2 pair string/int
    const char* console;
  } cases[] = {
      // End of file: the next word is empty.
      {"", 0,
       "--> In .\n  Next line in Hydmo control file: \n(mpi-rank  0) \n(mpi-rank  0) "
       "error in control file, what; unsatzon_modelnot found!\n(mpi-rank  0) "},
      {"   \n\n", 1,
       "--> In .\n  Next line in Hydmo control file: \n(mpi-rank  0) \n(mpi-rank  0) "
       "error in control file, what; unsatzon_modelnot found!\n(mpi-rank  0) "},
      // A pair reports without the two entries.
      {"name\nword\n", 2, "error in control file, what; unsatzon_modelnot found!\n(mpi-rank  0) "},
      {"name", 2, "error in control file, what; unsatzon_modelnot found!\n(mpi-rank  0) "},
  };
  // The pair cases fail at the second entry: "word" is no int, and in the last text the file ends
  // after "name". Both give the same short message, without the next word that single values
  // report.
  for (const Case& c : cases) {
    console_.str("");
    Control(c.text);
    int i = 0;
    std::string s;
    const int code = test::ExitCodeOf(
        [&] {
          if (c.kind == 0) object_->ReadControlValue(object_->controlFile, i, "what");
          if (c.kind == 1) object_->ReadControlValue(object_->controlFile, s, "what");
          if (c.kind == 2) object_->ReadControlPair(object_->controlFile, s, i, "what");
        },
        -1);
    EXPECT_EQ(code, exit_codes::kControlFileKey) << c.text;
    EXPECT_EQ(Console(), c.console) << c.text;
  }
}

TEST_F(ModelComponentTest, PositionalNumbersAreWholeWords) {
  // A number ends at white space or at the end of the file; a word that begins like a
  // number but goes on ("1,5" read as 1 would be a silent error) ends the run with 17,
  // naming the section, the key and the whole word.
  struct Case {
    const char* name;
    const char* text;
    int kind;             // 0 double, 1 int, 2 pair string/int, 3 pair double/double
    double value;         // the value read (the second of a pair)
    const char* refused;  // the end of the FATAL text, or null when the value is read
  } cases[] = {
      {"decimal comma", "1,5   upper limit\n", 0, 0, "\"1,5\" is not a decimal number"},
      {"hexadecimal", "0x10\n", 0, 0, "\"0x10\" is not a decimal number"},
      {"unit glued on", "2.5mm\n", 0, 0, "\"2.5mm\" is not a decimal number"},
      {"exponent without digits", "1e\n", 0, 0, "\"1e\" is not a decimal number"},
      {"not finite", "1e999 x\n", 0, 0, "\"1e999\" is not a finite number"},
      {"fraction for an int", "1.5\n", 1, 0, "\"1.5\" is not a whole number"},
      {"comma for an int", "1,5\n", 1, 0, "\"1,5\" is not a whole number"},
      {"too large for an int", "4294967296\n", 1, 0, "\"4294967296\" does not fit an int"},
      {"code of a pair", "zones.txt 2001x\n", 2, 0, "\"2001x\" is not a whole number"},
      {"second of a pair", "1.5 2,5\n", 3, 0, "\"2,5\" is not a decimal number"},
      {"tab after the number", "1.5\tcomment\n", 0, 1.5, nullptr},
      {"end of file after the number", "-2.5e-1", 0, -0.25, nullptr},
      {"point without fraction", "5. five\n", 0, 5, nullptr},
      {"fraction without whole part", "\n\n.5\r\n", 0, 0.5, nullptr},
      {"signed int", "+12 twelve\n", 1, 12, nullptr},
      {"pair", "zones.txt 2001 statistic\n", 2, 2001, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_.str("");
    Control(std::string("[temperature]\n") + c.text);
    object_->SetModuleName("temperature");
    ASSERT_TRUE(object_->SeekSection("[temperature]", true));
    double d = 0;
    int i = 0;
    std::string s;
    // Without a second argument a run that does not exit yields 0, the code expected below when
    // the value is read.
    const int code = test::ExitCodeOf([&] {
      if (c.kind == 0)
        object_->ReadControlValue(object_->controlFile, d, "upper limit of results in ");
      if (c.kind == 1)
        object_->ReadControlValue(object_->controlFile, i, "upper limit of results in ");
      if (c.kind == 2)
        object_->ReadControlPair(object_->controlFile, s, i, "upper limit of results in ");
      // Both results go to the same variable, which would end up with the second one. In the
      // single case of this kind 1.5 is accepted and "2,5" is refused.
      if (c.kind == 3)
        object_->ReadControlPair(object_->controlFile, d, d, "upper limit of results in ");
    });
    if (c.refused == nullptr) {
      EXPECT_EQ(code, 0) << Console();
      EXPECT_EQ(c.kind == 0 || c.kind == 3 ? d : i, c.value);
      EXPECT_EQ(Console(), "");
    } else {
      EXPECT_EQ(code, exit_codes::kControlFileKey);
      // A refused word is named with its reason after a colon, in a single message; the "not
      // found!" wording and the next-word report do not appear.
      EXPECT_EQ(Console(), std::string("error in control file, upper limit of results in "
                                       "temperature: ") +
                               c.refused + kNext);
    }
  }
}

TEST_F(ModelComponentTest, SeekSectionFindsOnlyTheFirstWordOfALine) {
  Control("[other] x\nfree [snow_model]\n[Snow_Model]\n[snow_model] values follow\n5\n[last]");
  // The second line has the name only as its second word and the third differs in case, so the
  // match is the fourth line and the value read next is 5.
  EXPECT_TRUE(object_->SeekSection("[snow_model]", false));
  int v = 0;
  object_->ReadControlValue(object_->controlFile, v, "v");
  EXPECT_EQ(v, 5);                                      // positioned at the line after the header
  EXPECT_TRUE(object_->SeekSection("[other]", false));  // rewinds
  EXPECT_TRUE(object_->SeekSection("", false));
  EXPECT_FALSE(object_->SeekSection("[SNOW_MODEL]", false));
  EXPECT_FALSE(object_->SeekSection("x", false));
  // The header on the last line without line end is not found.
  EXPECT_FALSE(object_->SeekSection("[last]", false));
  EXPECT_EQ(Console(), "");
  // With true as second argument a missing section ends the run instead of returning false, and
  // "(EOF)" stands where the readers put the module name.
  EXPECT_EQ(test::ExitCodeOf([&] { object_->SeekSection("[routing_model]", true); }, -1),
            exit_codes::kControlFileKey);
  EXPECT_EQ(Console(),
            std::string("error in control file, [routing_model]; (EOF)not found!") + kNext);
}

TEST_F(ModelComponentTest, ReadAndWriteErrorsCarryFileAndCode) {
  EXPECT_EQ(test::ExitCodeOf([&] { object_->ReportWriteError("out.grd", 4); }, -1),
            exit_codes::kWriteError);
  EXPECT_EQ(test::ExitCodeOf([&] { object_->ReportReadError("in.grd", 7); }, -1),
            exit_codes::kReadError);
  EXPECT_EQ(Console(),
            std::string("write error out.grd ! (4)") + kNext + "read error in.grd ! (7)" + kNext);
}

// The key counts minutes as if every month had 31 days: 535680 per year, 44640 per month, 1440 per
// day. For 2000-01-01 this gives 1071360000 + 44640 + 1440 = 1071406080. December 31 at 24:00 adds
// 535680 + 44640 + 1440 to the year's part and so equals January 1 of 2001 at 0:00.
TEST(DateKeyTest, KeysOfTheThirtyOneDayCalendar) {
  struct Case {
    int year, month, day, hour, minute, key;
  } cases[] = {
      {2000, 1, 1, 0, 0, 1071406080},
      {2000, 12, 31, 24, 0, 1071941760},
      {2001, 1, 1, 0, 0, 1071941760},
      {2000, 1, 1, 1, 30, 1071406080 + 90},
      {0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DateKey(c.year, c.month, c.day, c.hour, c.minute), c.key) << c.year << "-" << c.month;
  ModelComponent object;
  object.SetDate(2000, 12, 31, 24, 0);
  // SetDate() keeps the date as given next to the key: hour 24 stays 24, although the key equals
  // that of hour 0 on the next day.
  EXPECT_EQ(object.endDateKey, DateKey(2001, 1, 1, 0, 0));
  EXPECT_EQ(object.endDate.hour, 24);
}

TEST(DateKeyTest, KeysBeyondTheIntRangeStayOrdered) {
  // 535680 * 100001 + 44640 * 1 + 1440 * 1 = 53568581760: far past the int range.
  EXPECT_EQ(ExactDateKey(100001, 1, 1, 0, 0), 53568581760LL);
  // With month and day 0 only the year term remains. The smallest int is written as a subtraction
  // because 2147483648 by itself does not fit an int.
  EXPECT_EQ(ExactDateKey(-2147483647 - 1, 0, 0, 0, 0), -2147483648LL * 535680);
  // DateKey() clamps to the int range where ExactDateKey() goes on counting, so a far date does
  // not wrap round to a small key. The fourth row just fits: 4008-01-01 has the key 2147051520,
  // and 432127 minutes more reach INT_MAX exactly.
  struct Case {
    const char* name;
    int year, month, day, hour, minute, key;
  } cases[] = {
      {"far future", 100001, 1, 1, 0, 0, INT_MAX},
      {"most negative year", -2147483647 - 1, 1, 1, 0, 0, INT_MIN},
      {"hours past the key", 2000, 1, 1, 2147483647, 0, INT_MAX},
      {"last fitting minute", 4008, 1, 1, 0, 2147483647 - 2147051520, INT_MAX},
      {"unchanged inside", 2000, 1, 1, 1, 30, 1071406080 + 90},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DateKey(c.year, c.month, c.day, c.hour, c.minute), c.key) << c.name;
}

TEST(ColumnsOfRowTest, ColumnsACellLoopVisits) {
  // Rows of a five-column grid; row 0 is unused, as in the tables the set-up builds.
  const RowColumnRange table[] = {
      {0, 0},   // 0
      {2, 4},   // 1: inside the grid
      {3, 9},   // 2: reaches past column 5
      {0, -1},  // 3: no data
      {0, 3},   // 4: a first column below 1 marks no data, whatever the last says
      {5, 5},   // 5: one cell at the edge
      {1, 5},   // 6: the whole row
  };
  struct Case {
    const char* name;
    const RowColumnRange* table;
    int row;
    std::vector<int> columns;
  } cases[] = {
      {"no table: every column", nullptr, 2, {1, 2, 3, 4, 5}},
      {"row inside the grid", table, 1, {2, 3, 4}},
      {"range cut at the last column", table, 2, {3, 4, 5}},
      {"row without data", table, 3, {}},
      {"first column 0", table, 4, {}},
      {"single edge cell", table, 5, {5}},
      {"whole row", table, 6, {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A row without data has to come back with last below first, so that the loop makes no pass;
    // the raw entry {0, 3} would visit columns 0 to 3. The stored {3, 9} is cut to 3..5 by the
    // column count in the last argument.
    const RowColumnRange cols = ColumnsOfRow(c.table, c.row, 5);
    std::vector<int> visited;
    for (int col = cols.first; col <= cols.last; ++col) visited.push_back(col);
    EXPECT_EQ(visited, c.columns);
  }
}

TEST(RunningStatisticsTest, SummaryOfWeightedValues) {
  struct Value {
    double value, weight;
  };
  struct Case {
    std::vector<Value> values;
    // The order is count, minimum, maximum, sum, mean, standard deviation. The count adds up the
    // weights: the value 5 with weight 0.5 gives count 0.5, sum 2.5 and mean 2.5 / 0.5 = 5. The
    // deviation fits a division by count - 1: for 1, 2, 3 it is sqrt(2 / 2) = 1. Two values are
    // too few for it and give nodata; with no values the mean is nodata too.
    StatisticsSummary expected;
  } cases[] = {
      {{{1, 1}, {2, 1}, {3, 1}}, {3, 1, 3, 6, 2, 1}},
      {{{1, 1}, {3, 1}}, {2, 1, 3, 4, 2, -9999}},
      {{{-9998.5, 1}, {4, 1}}, {1, 4, 4, 4, 4, -9999}},  // 0.5 above nodata: ignored
      {{{5, 0.5}}, {0.5, 5, 5, 2.5, 5, -9999}},
      {{}, {0, 0, 0, 0, -9999, -9999}},
      {{{3, 1}, {1, 1}, {2, 1}}, {3, 1, 3, 6, 2, 1}},
      {{{-2, 1}, {-2, 1}, {-2, 1}}, {3, -2, -2, -6, -2, 0}},    // no negative deviation
      {{{0, 0}, {7, 1}, {8, 1}, {9, 1}}, {3, 0, 9, 24, 8, 1}},  // a weight-0 value still sets min
  };
  ModelComponent object;
  for (const Case& c : cases) {
    // One object serves all cases, so the reset clears the previous sums. Its argument is both the
    // input to ignore and the mark for a mean or deviation that cannot be given.
    object.ResetStatistics(-9999);
    for (const Value& v : c.values) object.AddToStatistics(v.value, v.weight);
    const StatisticsSummary s = object.GetStatistics();
    EXPECT_DOUBLE_EQ(s.count, c.expected.count);
    EXPECT_DOUBLE_EQ(s.minimum, c.expected.minimum);
    EXPECT_DOUBLE_EQ(s.maximum, c.expected.maximum);
    EXPECT_DOUBLE_EQ(s.sum, c.expected.sum);
    EXPECT_DOUBLE_EQ(s.mean, c.expected.mean);
    EXPECT_DOUBLE_EQ(s.standardDeviation, c.expected.standardDeviation);
  }
}

TEST(InterpolateLinearTest, ExtrapolatesAndHandlesEqualPoints) {
  // Equal x values would mean a division by zero; the first y value is returned instead.
  EXPECT_DOUBLE_EQ(ModelComponent::InterpolateLinear(1, 10, 1, 20, 5), 10);
  EXPECT_DOUBLE_EQ(ModelComponent::InterpolateLinear(0, 0, 10, 100, 15), 150);
  EXPECT_DOUBLE_EQ(ModelComponent::InterpolateLinear(0, 0, 10, 100, 2.5), 25);
}

// In these cases a name is absolute when it starts with a slash, two backslashes, or one letter, a
// colon and a separator; "C:z" lacks the separator and is prefixed. MakeFullPath() changes its
// argument in place, while JoinFullPath() returns the result, and both have to agree.
TEST(MakeFullPathTest, AbsoluteNamesStayAndOthersArePrefixed) {
  struct Case {
    std::string directory, name, expected;
  } cases[] = {
      {"/data/in/", "grid.asc", "/data/in/grid.asc"},
      {"/data/in/pre_", "grid.asc", "/data/in/pre_grid.asc"},  // no separator added
      {"d:/in/", "C:\\maps\\z.asc", "C:\\maps\\z.asc"},
      {"d:/in/", "C:/maps/z.asc", "C:/maps/z.asc"},
      {"d:/in/", "\\\\server\\share\\z", "\\\\server\\share\\z"},
      {"d:/in/", "/abs/z.asc", "/abs/z.asc"},
      {"d:/in/", "ab:/z", "d:/in/ab:/z"},  // the colon is not after a drive letter
      {"d:/in/", "C:z", "d:/in/C:z"},
      {"", "grid.asc", "grid.asc"},
  };
  for (const Case& c : cases) {
    std::string name = c.name;
    MakeFullPath(c.directory, name);
    EXPECT_EQ(name, c.expected) << c.name;
    EXPECT_EQ(JoinFullPath(c.directory, c.name), c.expected);
  }
}

TEST_F(ModelComponentTest, RunLogOnProcessZeroOnly) {
  // The run log is written to the current directory, the test's own.
  object_->WriteModelLog("first");
  object_->WriteModelLog("second");
  ModelComponent other;
  // The process number is part of the log's file name, so an entry from process 1 would show up as
  // modell_1.log.
  other.mpiRank = 1;
  other.WriteModelLog("from process 1");

  EXPECT_FALSE(std::filesystem::exists(dir_ / "modell_1.log"));
  const std::vector<std::string> lines = test::ReadLines(dir_ / "modell_0.log");
  // Each call: the ctime layout (24 characters and a line end), ": ", the text, a line end.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].size(), 24u);
  EXPECT_EQ(lines[1], ": first");
  EXPECT_EQ(lines[2].size(), 24u);
  EXPECT_EQ(lines[3], ": second");
}

TEST_F(ModelComponentTest, ReleaseModuleReportsAndFreesOwnedTexts) {
  object_->scratchText2 = "[unsatzon_model]";
  // The message carries the module name, so it has to be written before the name is cleared.
  // TearDown() still destroys the object afterwards, so a release must leave it destructible.
  object_->ReleaseModule();
  EXPECT_EQ(Console(), std::string("deleting module unsatzon_model") + kNext);
  EXPECT_TRUE(object_->ModuleName().empty());
  EXPECT_TRUE(object_->scratchText2.empty());
  EXPECT_TRUE(object_->controlFileName.empty());
}

TEST_F(ModelComponentTest, ConstructorDefaults) {
  EXPECT_EQ(object_->initialised, 0);
  EXPECT_EQ(object_->mpiSize, 1);
  // The month index starts at 1, so entry 2 is February, without a leap day.
  EXPECT_EQ(object_->daysPerMonth[2], 28);
  EXPECT_EQ(object_->gifThreshold, 127);
  EXPECT_EQ(object_->requests[999], MPI_REQUEST_NULL);
  EXPECT_EQ(object_->controlFile, nullptr);
}

}  // namespace
}  // namespace hydmo
