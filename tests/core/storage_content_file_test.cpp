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
