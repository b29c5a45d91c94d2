#include "core/time_series.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/exit_code.h"
#include "test_util.h"

namespace hydmo {
namespace {

class TimeSeriesTest : public test::ScratchDirTest {
 protected:
  TimeSeriesTest() : ScratchDirTest() {}
  std::string Write(const std::string& text) {
    const std::string name = Path("t" + std::to_string(files_++) + ".txt");
    test::WriteFile(name, text);
    return name;
  }
  // A table of `rows` hourly rows with `columns` values; value c of row r is r * 100 + c.
  std::string WriteTable(int rows, int columns, bool minutes) {
    std::string text = "discharges of the gauges\nYY MM DD HH";
    text += minutes ? " mm" : "";
    for (int c = 0; c < columns; ++c) text += " Q" + std::to_string(c);
    text += "\n";
    char buffer[64];
    for (int r = 0; r < rows; ++r) {
      std::snprintf(buffer, sizeof buffer, "%d %d %d %d", 2000 + r / 8760, 1 + (r / 720) % 12,
                    1 + (r / 24) % 30, r % 24);
      text += buffer;
      if (minutes) text += " " + std::to_string(r % 60);
      for (int c = 0; c < columns; ++c) text += " " + std::to_string(r * 100 + c);
      text += "\n";
    }
    return Write(text);
  }

  int files_ = 0;
};

TEST_F(TimeSeriesTest, MinuteColumnAndValueColumns) {
  const std::string name = Write(
      "# inflows\nstation list\n YY MM DD HH\nYY MM DD HH mm Q1 Q2\n2023 1 15 6 30 1.5 -2\n"
      "2023 1 15 7 0 2.5 3e2\n");
  TimeSeriesTable table;
  EXPECT_EQ(table.Open(name), 4);
  EXPECT_TRUE(table.HasMinuteColumn());
  EXPECT_EQ(table.GetColumnCount(), 2);
  EXPECT_EQ(table.GetRowCount(), 2);
  EXPECT_EQ(table.GetState(), TimeSeriesTable::kLastBlock);
  int y = 0, m = 0, d = 0, h = 0, mi = 0;
  table.GetDate(y, m, d, h, mi);
  EXPECT_EQ((std::vector<int>{y, m, d, h, mi}), (std::vector<int>{2023, 1, 15, 6, 30}));
  EXPECT_DOUBLE_EQ(table.GetValue(0), 1.5);
  EXPECT_DOUBLE_EQ(table.GetValue(1), -2);
  EXPECT_DOUBLE_EQ(table.GetValue(2), -9999);
  EXPECT_DOUBLE_EQ(table.GetValue(-1), -9999);
  table.NextRow();
  EXPECT_DOUBLE_EQ(table.GetValue(1), 300);
  EXPECT_DOUBLE_EQ(table.GetValue(2), -9999);
  table.NextRow();
  EXPECT_EQ(table.GetState(), TimeSeriesTable::kPastEnd);

  // Back before the first row: the next advance lands on row 0.
  table.SetRow(0);
  EXPECT_EQ(table.StepBack(), 0);
  EXPECT_EQ(table.GetCurrentRow(), -1);
  table.NextRow();
  EXPECT_EQ(table.GetCurrentRow(), 0);
}

TEST_F(TimeSeriesTest, HeaderLineVariants) {
  struct Case {
    std::string head;
    bool minutes;
    int columns;
  } cases[] = {
      {"YY MM DD HH Q1\n", false, 2},
      {"YY MM DD HH mm\n", false, 2},  // "mm" at the end of the line: no minute column
      {"YY\tMM\tDD\tHH\tmm\tQ1\n", true, 1},
      {"comment\n\n  indented line\nXX\n", false, 2},
  };
  for (const Case& c : cases) {
    const std::string name = Write(c.head + "2020 5 1 0 7 8\n2020 5 1 1 9 10\n");
    TimeSeriesTable table(name);
    EXPECT_EQ(table.HasMinuteColumn(), c.minutes) << c.head;
    EXPECT_EQ(table.GetColumnCount(), c.columns) << c.head;
    EXPECT_EQ(table.GetRowCount(), 2) << c.head;
    table.NextRow();
    EXPECT_DOUBLE_EQ(table.GetValue(c.columns - 1), 10) << c.head;
  }
}

TEST_F(TimeSeriesTest, ReadsInBlocksOfTheBufferSize) {
  struct Case {
    int rows;
    bool minutes;
    std::vector<int> blocks;
  } cases[] = {
      {25000, false, {10416, 10416, 4168}},
      {25000, true, {10416, 10416, 4168}},
      {20832, false, {10416, 10416}},  // the last block is filled exactly
  };
  for (const Case& c : cases) {
    TimeSeriesTable table(WriteTable(c.rows, 10, c.minutes));
    ASSERT_EQ(table.GetBlockCapacity(), 10416);
    std::vector<int> blocks;
    int expected = 0;
    bool valuesOk = true;
    while (table.GetState() == TimeSeriesTable::kOpen ||
           table.GetState() == TimeSeriesTable::kLastBlock) {
      if (table.GetCurrentRow() == 0) blocks.push_back(table.GetRowCount());
      valuesOk = valuesOk && table.GetValue(0) == expected * 100.0 &&
                 table.GetValue(9) == expected * 100.0 + 9;
      int y, m, d, h, mi = -1;
      table.GetDate(y, m, d, h, mi);
      valuesOk = valuesOk && h == expected % 24 && mi == (c.minutes ? expected % 60 : 0);
      ++expected;
      table.NextRow();
    }
    EXPECT_TRUE(valuesOk) << c.rows;
    EXPECT_EQ(expected, c.rows);
    EXPECT_EQ(blocks, c.blocks);
    EXPECT_EQ(table.GetState(), TimeSeriesTable::kPastEnd);
    table.NextRow();
    EXPECT_EQ(table.GetState(), TimeSeriesTable::kPastEnd);
  }
}

TEST_F(TimeSeriesTest, ABlockOfNoRowsEndsTheTable) {
  // Capacity 2 rows (48 / (8 + 16)); the rows fill the last block exactly and a few
  // bytes that are no row follow, so the next load finds nothing.
  const std::string name =
      Write("2020 1 1 1 10\n2020 1 1 2 11\n2020 1 1 3 12\n2020 1 1 4 13\n\x1a");
  TimeSeriesTable table;
  EXPECT_EQ(table.Open(name, 48), 0);
  std::vector<double> seen;
  for (int guard = 0; guard < 10 && table.GetState() == TimeSeriesTable::kOpen; ++guard) {
    seen.push_back(table.GetValue(0));
    table.NextRow();
  }
  EXPECT_EQ(seen, (std::vector<double>{10, 11, 12, 13}));
  EXPECT_EQ(table.GetState(), TimeSeriesTable::kPastEnd);
  EXPECT_EQ(table.GetRowCount(), 0);
  EXPECT_DOUBLE_EQ(table.GetValue(0), -9999);  // no stale row
  table.NextRow();
  EXPECT_EQ(table.GetState(), TimeSeriesTable::kPastEnd);
}

TEST_F(TimeSeriesTest, EndsAndFailures) {
  // Trailing blank lines do not produce a row, whether shorter or longer than 10 bytes.
  for (const std::string& tail :
       {std::string("\n\n\n"), std::string(30, '\n'), std::string("  \r\n")}) {
    TimeSeriesTable table(Write("YY MM DD HH v\n2020 1 1 1 5\n2020 1 1 2 6\n" + tail));
    EXPECT_EQ(table.GetRowCount(), 2);
    EXPECT_EQ(table.GetState(), TimeSeriesTable::kLastBlock);
  }
  {
    TimeSeriesTable table;
    EXPECT_EQ(table.Open((dir_ / "missing.txt").string()), 3);
    EXPECT_EQ(table.GetState(), TimeSeriesTable::kOpenFailed);
    EXPECT_DOUBLE_EQ(table.GetValue(0), -9999);
  }
  {
    TimeSeriesTable table;
    EXPECT_EQ(table.Open(Write("header only\nYY MM DD HH\n")), 5);
    EXPECT_EQ(table.GetState(), TimeSeriesTable::kNoData);
  }
  {
    // A word in a later row stops the series with state 5.
    TimeSeriesTable table(Write("2020 1 1 1 5\n2020 1 1 2 six\n2020 1 1 3 7\n"));
    EXPECT_EQ(table.GetState(), TimeSeriesTable::kNoData);
    EXPECT_EQ(table.GetRowCount(), 1);
    EXPECT_DOUBLE_EQ(table.GetValue(0), 5);
  }
  {
    // A row cut short at the end of the file is not a row.
    TimeSeriesTable table(Write("2020 1 1 1 5 6\n2020 1 1 2 7\n"));
    EXPECT_EQ(table.GetState(), TimeSeriesTable::kNoData);
  }
  try {
    TimeSeriesTable table(Write("2020 x 1 1 5\n"));
    FAIL() << "no exit code";
  } catch (const ExitCode& e) {
    EXPECT_EQ(e.code, exit_codes::kTableFirstLine);
  }
}

// Every date and value is one number as a whole: a word that only begins like one fails
// its row (state 5) instead of being read up to its first stray character, and the rows
// before it stay. A value spelled "nan" or "inf" is read as such, for the reader of the
// table to refuse naming its date and column.
TEST_F(TimeSeriesTest, ValuesAreWholeNumbers) {
  const struct {
    const char* value;  // of the second row's second column
    bool read;
  } cases[] = {
      {"2.5", true},    {"+2.5", true},     {"-25e-1", true}, {".5", true},    {"nan", true},
      {"-inf", true},   {"Infinity", true}, {"2.5x", false},  {"1,5", false},  {"0x10", false},
      {"1.5.3", false}, {"1e400", false},   {"2.5e", false},  {"nanx", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The word stands at the end of the file, where fewer than ten bytes follow it.
    TimeSeriesTable table(
        Write("YY MM DD HH a b\n2020 1 1 1 4 5\n2020 1 1 2 6 " + std::string(c.value) + "\n"));
    ASSERT_EQ(table.GetColumnCount(), 2);
    if (c.read) {
      EXPECT_EQ(table.GetState(), TimeSeriesTable::kLastBlock);
      ASSERT_EQ(table.GetRowCount(), 2);
      table.SetRow(1);
      const double expected = std::strtod(c.value, nullptr);
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(table.GetValue(1)));
      } else {
        EXPECT_EQ(table.GetValue(1), expected);
      }
    } else {
      EXPECT_EQ(table.GetState(), TimeSeriesTable::kNoData);
      EXPECT_EQ(table.GetRowCount(), 1);
    }
  }
  // The first data line names the columns: its words after the date up to the first that
  // is no number; a date that is none ends with 201.
  TimeSeriesTable counted(Write("2020 1 1 1 4 nan 1,5 6\n"));
  EXPECT_EQ(counted.GetColumnCount(), 2);
  for (const char* date : {"2020 1 1.5 1 4\n", "2020 1 1 0x1 4\n"}) {
    SCOPED_TRACE(date);
    EXPECT_EQ(test::ExitCodeOf([&] { TimeSeriesTable table(Write(date)); }, 0),
              exit_codes::kTableFirstLine);
  }
}

TEST(TokenizeTest, FieldsAndQuotes) {
  struct Case {
    std::string text, delimiters;
    std::vector<std::string> fields;
  } cases[] = {
      {"a,\"b,c\",d", ",", {"a", "\"b,c\"", "d"}},
      {"a,,b,,,c,", ",", {"a", "b", "c"}},
      {"  x \t y  ", " \t", {"x", "y"}},
      {"\"say \\\"hi\\\"\",z", ",", {"\"say \\\"hi\\\"\"", "z"}},  // escaped quotes
      {"\"ends \\\\\",z", ",", {"\"ends \\\\\"", "z"}},            // two backslashes: not escaped
      {"a,\"open, rest", ",", {"a", "\"open, rest"}},              // unclosed quote: rest
      {"a,\"b,c\",d", ",\"", {"a", "b", "c", "d"}},                // quote as delimiter
      {"", ",", {}},
      {",,,", ",", {}},
      {"1;2 3,4", "\t ;,", {"1", "2", "3", "4"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> list{"kept"};
    EXPECT_EQ(Tokenize(c.text, c.delimiters, list), static_cast<int>(c.fields.size()) + 1)
        << c.text;
    list.erase(list.begin());
    EXPECT_EQ(list, c.fields) << c.text;
  }
}

}  // namespace
}  // namespace hydmo
