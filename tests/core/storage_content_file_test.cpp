// What every section of the storage content file shares: the writer that keeps the first
// system error, the search for a section, the comparison of stored values and the ledger
// that decides whether a section is appended.
#include "core/storage_content_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>

#include "core/diagnostics.h"
#include "test_util.h"

namespace hydmo::test {
namespace {

class StorageContentFile : public ScratchDirTest {};

TEST_F(StorageContentFile, WriterCreatesOrAppends) {
  const std::string path = Path("storage.ftz_0");
  WriteFile(path, "[earlier]\n");
  {
    StateSectionWriter out(path, false);
    out.Print("[first]\n%d (count)\n", 2);
    EXPECT_EQ(out.Close(), 0);
  }
  StateSectionWriter out(path, true);
  out.Print("[second]\n%.17g\n", 0.1);
  EXPECT_EQ(out.Close(), 0);
  EXPECT_EQ(ReadFile(path), "[first]\n2 (count)\n[second]\n0.10000000000000001\n");
}

TEST_F(StorageContentFile, WriterKeepsTheSystemError) {
  const std::string directory = Path("a_directory");
  std::filesystem::create_directory(directory);
  const struct {
    const char* name;
    std::string path;
    int error;
  } cases[] = {
      {"NotOpened", directory, EISDIR},
      {"NoDirectory", Path("missing/storage.ftz_0"), ENOENT},
      // Buffered lines reach the full device only at the flush.
      {"DiskFull", "/dev/full", ENOSPC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateSectionWriter out(c.path, true);
    out.Print("[section]\n");
    EXPECT_EQ(out.Close(), c.error);
    // A second close reports the same.
    EXPECT_EQ(out.Close(), c.error);
  }
}

TEST_F(StorageContentFile, FindsTheSectionAndStandsAfterIt) {
  const std::string path = Path("storage.ftz_0");
  const std::string longLine(2400, 'x');
  WriteFile(path, "[routing_model]\n1\n" + longLine + "snow_model beyond the line limit\n" +
                      "[unsatzon_model]\n11 (number of subasins)\n");
  const struct {
    const char* name;
    bool found;
  } cases[] = {{"unsatzon_model", true}, {"routing_model", true}, {"snow_model", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(FindStateSection(file, c.name), c.found);
    if (c.name == std::string("unsatzon_model")) {
      int count = 0;
      EXPECT_EQ(std::fscanf(file, "%d", &count), 1);
      EXPECT_EQ(count, 11);
    }
    std::fclose(file);
  }
}

TEST(StoredValue, DiffersBeyondTheRelativeTolerance) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    double stored, current;
    bool differs;
  } cases[] = {
      {"Equal", 120, 120, false},
      // 120 + 1/1024 is 8.1e-6 relative, 120 + 1/512 is 1.6e-5.
      {"WithinTolerance", 120.0009765625, 120, false},
      {"BeyondTolerance", 120.001953125, 120, true},
      // Relative to the stored value: 1e-5 of 100000 is 1.
      {"RelativeToStored", 100000, 100000.9, false},
      {"StoredZeroAgainstAValue", 0, 1e-300, true},
      {"StoredZeroAgainstZero", 0, 0, false},
      {"StoredValueAgainstZero", 1e-300, 0, true},
      {"InfinityMatchesItself", inf, inf, false},
      {"InfinityAgainstAValue", inf, 1e300, true},
      {"NaNMatchesNothing", nan, nan, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StoredValueDiffers(c.stored, c.current), c.differs);
  }
}

TEST(StoredValue, FullPrecisionTextReadsBackTheSameDouble) {
  for (double v : {0.1, 1.0 / 3, -2.5e-310, 1e300, std::nextafter(1.0, 2.0)}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(std::strtod(FullPrecisionText(v).c_str(), nullptr), v);
  }
  EXPECT_EQ(FullPrecisionText(0.2), "0.20000000000000001");
}

// The numbers of a section as its writers write them, each up to white space or a
// comment; what C's "%lf" would also take is refused with its word.
TEST_F(StorageContentFile, StoredNumbersAreDecimal) {
  const struct {
    const char* text;
    ScanResult result;
    double value;      // when read
    const char* word;  // the word read or refused
    const char* rest;  // what the file holds after it
  } cases[] = {
      {"  1.5 (QDd[0][1])\n", ScanResult::kRead, 1.5, "1.5", " (QDd[0][1])\n"},
      {"\n\n-2.5e-3\n", ScanResult::kRead, -0.0025, "-2.5e-3", "\n"},
      {"0(TG code and Qice_slr value)\n", ScanResult::kRead, 0, "0",
       "(TG code and Qice_slr value)\n"},
      {"0x10 (QDd[0][1])\n", ScanResult::kRefused, 0, "0x10", " (QDd[0][1])\n"},
      {"nan\n", ScanResult::kRefused, 0, "nan", "\n"},
      {"-inf (x)", ScanResult::kRefused, 0, "-inf", " (x)"},
      {"1,5 (x)", ScanResult::kRefused, 0, "1,5", " (x)"},
      {"1e400 (x)", ScanResult::kRefused, 0, "1e400", " (x)"},
      {"(QDd[0][1])\n", ScanResult::kNone, 0, "", "(QDd[0][1])\n"},
      {"   \n", ScanResult::kNone, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFile(Path("n.txt"), c.text);
    std::FILE* f = std::fopen(Path("n.txt").c_str(), "r");
    ASSERT_NE(f, nullptr);
    double value = -7;
    std::string word;
    EXPECT_EQ(ReadStoredNumber(f, value, word), c.result);
    EXPECT_EQ(word, c.word);
    EXPECT_EQ(value, c.result == ScanResult::kRead ? c.value : -7);
    std::string rest;
    for (int ch; (ch = std::fgetc(f)) != EOF;) rest.push_back(static_cast<char>(ch));
    EXPECT_EQ(rest, c.rest);
    std::fclose(f);
  }
  EXPECT_STREQ(StoredNumberRefusal("0x10"), "is not a decimal number");
  EXPECT_STREQ(StoredNumberRefusal("-inf"), "is not a finite number");
}

// Values within their range pass; one at most 1e-9 below its lowest bound is taken as the
// bound and counted for one WARNING; any other is refused with the reason.
// A value only compared with this run's parameter: one number as a whole, and besides the
// infinity that "%.17g" writes for an infinite parameter.
TEST_F(StorageContentFile, ComparedNumbers) {
  const struct {
    const char* text;
    ScanResult result;
    double value;
  } cases[] = {
      {"2.5 (x)", ScanResult::kRead, 2.5},    {"inf (kelsqlat)", ScanResult::kRead, HUGE_VAL},
      {"-inf", ScanResult::kRead, -HUGE_VAL}, {"nan", ScanResult::kRefused, 0},
      {"1,5 (x)", ScanResult::kRefused, 0},   {"2x", ScanResult::kRefused, 0},
      {"infinity", ScanResult::kRefused, 0},  {"many", ScanResult::kNone, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFile(Path("n.txt"), c.text);
    std::FILE* f = std::fopen(Path("n.txt").c_str(), "r");
    ASSERT_NE(f, nullptr);
    double value = -7;
    std::string word;
    EXPECT_EQ(ReadComparedNumber(f, value, word), c.result);
    EXPECT_EQ(value, c.result == ScanResult::kRead ? c.value : -7);
    std::fclose(f);
  }
}

// A section line by line: lines numbered from the file's first, blank lines passed over
// (or not, by NextRaw), the values apart from the comment, and the rest of a line handed
// on as the next one.
TEST_F(StorageContentFile, SectionLines) {
  WriteFile(Path("s.txt"),
            "[other]\n1 2 (x)\n[routing_model]\r\n\n  \n7 (code\r\n1.5 2.5 0 3 (tracer\n\n"
            "[unsatzon_model]\n");
  std::FILE* f = std::fopen(Path("s.txt").c_str(), "r");
  ASSERT_NE(f, nullptr);
  StateSectionLines lines(f);
  ASSERT_TRUE(lines.FindSection("routing_model"));
  EXPECT_EQ(lines.LineNumber(), 3);
  ASSERT_TRUE(lines.Next());
  EXPECT_EQ(lines.LineNumber(), 6);
  ASSERT_EQ(lines.Values().size(), 1u);
  EXPECT_EQ(lines.Values()[0], "7");
  EXPECT_EQ(lines.Comment(), "(code\r");
  EXPECT_EQ(lines.Shown(), "\"7 (code\"");
  ASSERT_TRUE(lines.Next());
  ASSERT_EQ(lines.Values().size(), 4u);
  EXPECT_FALSE(lines.StartsSection());
  // The first two values taken, the rest is the next line.
  lines.HandOn(lines.EndOfValue(1));
  ASSERT_TRUE(lines.Next());
  EXPECT_EQ(lines.LineNumber(), 7);
  ASSERT_EQ(lines.Values().size(), 2u);
  EXPECT_EQ(lines.Values()[0], "0");
  EXPECT_EQ(lines.Comment(), "(tracer");
  ASSERT_TRUE(lines.NextRaw());
  EXPECT_TRUE(lines.Values().empty());
  EXPECT_FALSE(lines.HasComment());
  ASSERT_TRUE(lines.Next());
  EXPECT_TRUE(lines.StartsSection());
  EXPECT_FALSE(lines.Next());
  std::fclose(f);
}

TEST_F(StorageContentFile, StoredValueRanges) {
  std::ostringstream console;
  DiagnosticsStream diag(Path("d.xml"), 4, 0, 1, &console);
  StoredValueCheck check(&diag, "in/storage.ftz_0", "snow_model");
  const struct {
    double value;
    double lowest, highest;
    std::string why;
    double taken;
  } cases[] = {
      {0, 0, 1, "", 0},
      {1, 0, 1, "", 1},
      {-1e-9, 0, 1, "", 0},
      {-3e-10, 0, 1, "", 0},
      {-1.01e-9, 0, 1, "is below 0", -1.01e-9},
      {1 + 1e-12, 0, 1, "is above 1", 1 + 1e-12},
      {1e308, 0, 1e7, "is above 1e+07", 1e308},
      {-5, -4, 4, "is below -4", -5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    double v = c.value;
    EXPECT_EQ(check.Check(v, c.lowest, c.highest, "Qice_slr"), c.why);
    EXPECT_EQ(v, c.taken);
  }
  check.WarnRoundOff();
  EXPECT_THAT(console.str(), ::testing::HasSubstr(
                                 "storage content file in/storage.ftz_0, section [snow_model]: 2 "
                                 "values at most 1e-09 below their lowest bound (round-off) taken "
                                 "as the bound, the first Qice_slr = -1.0000000000000001e-09"));
  // Nothing to say without such values.
  std::ostringstream quiet;
  DiagnosticsStream other(Path("e.xml"), 4, 0, 1, &quiet);
  StoredValueCheck none(&other, "x", "y");
  double v = 0.5;
  EXPECT_EQ(none.Check(v, 0, 1, "v"), "");
  none.WarnRoundOff();
  EXPECT_THAT(quiet.str(), ::testing::Not(::testing::HasSubstr("round-off")));
}

// A mismatch names the file, its section and what the difference means after the
// message every reader shares.
TEST_F(StorageContentFile, MismatchNamesTheFileAndTheReason) {
  std::ostringstream console;
  DiagnosticsStream diag(Path("d.xml"), 4, 0, 1, &console);
  EXPECT_EQ(ExitCodeOf([&] {
              EndWithStateMismatch(&diag, "number of processes", "2", "3", "in/storage.ftz_1",
                                   "unsatzon_model");
            }),
            71);
  EXPECT_THAT(console.str(),
              ::testing::HasSubstr(
                  "error in storage file content reading number of processes:\nvalue in actual "
                  "control is:   2\nbut value in storage file is: 3\nHydmo throws...\nstorage "
                  "content file in/storage.ftz_1, section [unsatzon_model]: the file was "
                  "written by a run on 3 processes; with tracers a run continues only on as many "
                  "processes as wrote its files (the tracers at the surface of the columns stay "
                  "with their cells' processes)"));
}

TEST(StorageContentLedgerTest, KeepsSectionsAndTheFirstLostFile) {
  StorageContentLedger ledger;
  EXPECT_FALSE(ledger.HasSectionOfThisRun("out/storage.ftz_0"));
  EXPECT_EQ(ledger.FirstLostWithError(), "");
  ledger.RecordSection("out/storage.ftz_0");
  EXPECT_TRUE(ledger.HasSectionOfThisRun("out/storage.ftz_0"));
  EXPECT_FALSE(ledger.HasSectionOfThisRun("out/storage.ftz_1"));
  ledger.RecordLost("out/storage.ftz_1", ENOSPC);
  ledger.RecordLost("out/storage.ftz_2", EISDIR);
  EXPECT_EQ(ledger.FirstLost(), "out/storage.ftz_1");
  EXPECT_EQ(ledger.FirstLostWithError(), "out/storage.ftz_1 (No space left on device)");
}

}  // namespace
}  // namespace hydmo::test
