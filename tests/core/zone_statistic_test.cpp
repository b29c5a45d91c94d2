/*
 * Checks zone averages and sums, and routed-discharge scores, by feeding small series and reading
 * back the text files, registry and console output. The usual path is one-based zone records from
 * the fixture, WriteHeader, then per step BeginStep, the cell values and FinishStep; rows gather
 * in a buffer until it fills, FlushRows is called or the statistic is destroyed. Statistics work
 * directly on the fixture's records, so tests can inspect or fill the sums there. Output files
 * start with three header lines, so data rows are looked up from index 3. The discharge tests
 * reuse the fixture and add a score table built from sums per time shift.
 */
#include "core/zone_statistic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "test_directory.h"

namespace hydmo {
namespace {

// A file that cannot be opened gives an empty list, so a missing file shows up as a wrong line
// count and not as an error of its own.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// getline yields no field after a final tab: "a\t" splits into one part, so an empty last column
// would lower the field count that tests compare.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> parts;
  std::stringstream ss(line);
  std::string part;
  while (std::getline(ss, part, '\t')) parts.push_back(part);
  return parts;
}

// Decides by opening for reading, so a file without read permission counts as absent. The
// /dev/full cases use this to skip themselves where that device is not available.
bool FileExists(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

class ZoneStatisticTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite and test name together give each test its own output files, so tests do not read what
    // another one wrote.
    prefix_ = std::string(info->test_suite_name()) + "_" + info->name();
    // Parameterized tests carry a slash in their names, which would turn the prefix into a path
    // through a folder.
    for (char& c : prefix_)
      if (c == '/') c = '_';
    // Messages are copied to console_, where tests search them. The 4 stands in the place where
    // other tests pass kWarning.
    stream_ = std::make_unique<DiagnosticsStream>(test::TempDir() + prefix_ + "_diag.xml", 4, 0, 1,
                                                  &console_);
    SetZones({11, 22, 33}, {0.2, 0.3, 0.5});
  }

  // Record 0 is padding, so zone z sits at index z and the vector is one longer than the codes.
  // Statistics keep using the pointer from records_.data(), and assign may reallocate, so zones
  // have to be set before a statistic is made. shares needs at least as many entries as codes.
  void SetZones(const std::vector<double>& codes, const std::vector<double>& shares) {
    records_.assign(codes.size() + 1, ZoneRecord{});
    for (size_t i = 0; i < codes.size(); ++i) {
      records_[i + 1].zoneCode = codes[i];
      records_[i + 1].relativeArea = shares[i];
    }
  }

  // The count leaves out the padding record 0.
  int Zones() const { return static_cast<int>(records_.size()) - 1; }

  // File name relative to the temporary directory, which is passed as output directory.
  std::string Name(const std::string& suffix) const { return prefix_ + suffix; }
  // The full path under which the tests read a file that the statistic was given as Name plus
  // output directory.
  std::string Path(const std::string& suffix) const { return test::TempDir() + prefix_ + suffix; }

  // Builds a statistic on the fixture's records and expects construction to succeed. An area grid,
  // if given, is indexed from 1 in both directions and stays owned by the caller, who must keep it
  // alive while cells are added.
  std::unique_ptr<ZoneStatistic> Make(int code, int precision = 5,
                                      const std::vector<int>& list = {}, bool minute = false,
                                      GridMatrix area = nullptr, int rows = 0, int cols = 0) {
    // The list is passed one-based, so its codes start at index 1; {11, 33} becomes 2, 11, 33,
    // with the length in the unused front slot. The vector is gone when Make returns, so the
    // constructor has to take from it whatever later calls need.
    std::vector<int> oneBased(list.size() + 1, static_cast<int>(list.size()));
    for (size_t i = 0; i < list.size(); ++i) oneBased[i + 1] = list[i];
    // Starts at -1 so that a constructor that forgets to set the result fails the check for 0.
    int error = -1;
    auto s = std::make_unique<ZoneStatistic>(
        error, stream_.get(), area, rows, cols, records_.data(), Zones(), code, precision,
        Name(".stat"), test::TempDir(), static_cast<int>(list.size()),
        list.empty() ? nullptr : oneBased.data(), minute);
    EXPECT_EQ(error, 0);
    return s;
  }

  std::string prefix_;
  // Members are destroyed in reverse order, so the stream, which holds a pointer to this buffer,
  // goes first.
  std::ostringstream console_;
  std::unique_ptr<DiagnosticsStream> stream_;
  std::vector<ZoneRecord> records_;
};

// With code 1000 the statistic accepts the full call sequence but leaves no trace in the file, the
// registry or the zone records.
TEST_F(ZoneStatisticTest, InactiveCodeWritesNothing) {
  auto s = Make(1000);
  EXPECT_FALSE(s->IsActive());
  ZoneStatisticsRegistry registry;
  // -1 marks an inactive statistic; 0 is the answer of a full registry and a positive number is a
  // slot.
  EXPECT_EQ(s->WriteHeader("d", "o", &registry, 200), -1);
  s->BeginStep();
  s->AddCellValue(1, 1, 1, 5.0, 1.0);
  s->FinishStep(2001, 1, 1, 0, 0, 0);
  // Destroyed before the file is looked for, because the destructor writes buffered rows and could
  // still create it.
  s.reset();
  EXPECT_FALSE(FileExists(Path(".stat")));
  EXPECT_FALSE(registry[1].InUse());
  EXPECT_EQ(records_[1].weightSum, 0.0);
}

// The header has three lines: column titles, description with submodel, and the area fractions
// under dashes for the date columns. Fractions carry seven decimals, the total's 1 only four.
TEST_F(ZoneStatisticTest, HeaderTitleAndFractionLines) {
  struct Case {
    // The code picks the columns: 2001 and 4001 show every zone, 5024 just the listed ones and
    // 1001 the total alone. With 11 and 33 listed, the fractions are 0.2 and 0.5 but the total
    // stays 1.0000, since it covers all zones.
    int code;
    std::vector<int> list;
    // Adds an mm column after HH and one more pair of dashes below it.
    bool minute;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {2001,
       {},
       false,
       {"YY\tMM\tDD\tHH\t\"11\"\t\"22\"\t\"33\"\ttot_average", "grid A_submodel:(default)",
        "--\t--\t--\t--\t0.2000000\t0.3000000\t0.5000000\t1.0000"}},
      {4001,
       {},
       true,
       {"YY\tMM\tDD\tHH\tmm\t\"11\"\t\"22\"\t\"33\"\ttot_average", "grid A_submodel:(default)",
        "--\t--\t--\t--\t--\t0.2000000\t0.3000000\t0.5000000\t1.0000"}},
      {5024,
       {11, 33},
       false,
       {"YY\tMM\tDD\tHH\t\"11\"\t\"33\"\ttot_average", "grid A_submodel:(default)",
        "--\t--\t--\t--\t0.2000000\t0.5000000\t1.0000"}},
      {1001,
       {},
       false,
       {"YY\tMM\tDD\tHH\ttot_average", "grid A_submodel:(default)", "--\t--\t--\t--\t1.0000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto s = Make(c.code, 5, c.list, c.minute);
    ZoneStatisticsRegistry registry;
    // The registry is new for each case, so the first slot, 1, is returned every time.
    EXPECT_EQ(s->WriteHeader("grid A", "(default)", &registry, 200), 1);
    // All cases share one file name, and the comparison covers the whole file, so WriteHeader must
    // replace old content and not append to it.
    EXPECT_EQ(ReadLines(Path(".stat")), c.lines);
  }
}

TEST_F(ZoneStatisticTest, EveryStepRowAveragesWithAndWithoutAreaGrid) {
  // Cells (1,1) and (1,2) in zone 1, (2,1) in zone 2; zone 3 gets no cell.
  std::vector<double> row0(3), row1(3, 1.0), row2(3, 1.0);
  // Row pointers are indexed by row number; row 0 and column 0 exist only to make the grid
  // one-based.
  double* area[3] = {row0.data(), row1.data(), row2.data()};
  row1[1] = 1.0;
  row1[2] = 3.0;
  row2[1] = 2.0;
  // Without an area grid each cell counts by its weight of 1. With areas 1, 3 and 2, step 1 gives
  // zone 1 (2 + 12) / 4 = 3.5 in place of 3, and the total (2 + 12 + 10) / 6 = 4 in place of 11 /
  // 3.
  for (bool withArea : {false, true}) {
    SCOPED_TRACE(withArea);
    auto s = withArea ? Make(2001, 5, {}, false, area, 2, 2) : Make(2001);
    s->WriteHeader("g", "o", nullptr, 0);
    for (int step = 1; step <= 3; ++step) {
      s->BeginStep();
      s->AddCellValue(1, 1, 1, 2.0 * step, 1.0);
      s->AddCellValue(1, 2, 1, 4.0 * step, 1.0);
      s->AddCellValue(2, 1, 2, 5.0 * step, 1.0);
      s->FinishStep(2001, 2, 28, step, 0, 0);
    }
    // Three rows are far below the buffer's capacity, so without this call the file would still
    // hold just the header.
    s->FlushRows();
    const auto lines = ReadLines(Path(".stat"));
    ASSERT_EQ(lines.size(), 6u);
    for (int step = 1; step <= 3; ++step) {
      // Step 1 is at index 3, behind the three header lines.
      const auto f = Split(lines[static_cast<size_t>(step) + 2]);
      ASSERT_EQ(f.size(), 8u);
      EXPECT_EQ(f[0], "2001");
      // Month, day and hour are padded with a blank to two characters, so the text is compared
      // with the blank included.
      EXPECT_EQ(f[1], " 2");
      EXPECT_EQ(f[2], "28");
      EXPECT_EQ(f[3], " " + std::to_string(step));
      const double a1 = withArea ? 1.0 : 1.0, a2 = withArea ? 3.0 : 1.0, a3 = withArea ? 2.0 : 1.0;
      const double zone1 = (2.0 * step * a1 + 4.0 * step * a2) / (a1 + a2);
      const double zone2 = 5.0 * step;
      const double total = (2.0 * step * a1 + 4.0 * step * a2 + 5.0 * step * a3) / (a1 + a2 + a3);
      EXPECT_DOUBLE_EQ(std::stod(f[4]), zone1);
      EXPECT_DOUBLE_EQ(std::stod(f[5]), zone2);
      EXPECT_EQ(f[6], "0.00000");  // zone without cells
      // The total is rounded to five decimals in the file, hence a tolerance of half the last
      // digit. The zone averages are multiples of 0.5 and come back exactly.
      EXPECT_NEAR(std::stod(f[7]), total, 5e-6);
    }
    if (!withArea) {
      EXPECT_EQ(lines[3], "2001\t 2\t28\t 1\t3.00000\t5.00000\t0.00000\t3.66667");
    } else {
      EXPECT_EQ(Split(lines[3])[4], "3.50000");
    }
  }
}

// A cell without a usable area is not dropped: it enters both sums as if its area were 1. Three
// ways of lacking one are covered: a nodata entry, a null row pointer and an index beyond the
// grid.
TEST_F(ZoneStatisticTest, AreaCellsOutsideTheGridOrNodataCountWithWeightOnly) {
  std::vector<double> row1(3, -9999.0);
  // Only row 1 is present; row 2 is null although the grid is declared with two rows, so the row
  // pointer must be checked before it is read.
  double* area[3] = {nullptr, row1.data(), nullptr};
  row1[2] = 3.0;
  auto s = Make(2001, 99, {}, false, area, 2, 2);
  s->BeginStep();
  s->AddCellValue(1, 1, 1, 2.0, 1.0);  // nodata area: weight only
  s->AddCellValue(1, 2, 1, 4.0, 1.0);  // area 3
  s->AddCellValue(2, 1, 2, 6.0, 1.0);  // row not held by this process
  s->AddCellValue(5, 9, 2, 8.0, 1.0);  // outside the grid
  s->FinishStep(2001, 1, 1, 1, 0, 0);
  // Cell (1,1) contributes 2 * 1 and cell (1,2) 4 * 3, over an area sum of 1 + 3. FinishStep
  // leaves these sums in the record, so they can be read without going through the file.
  EXPECT_DOUBLE_EQ(records_[1].valueSum / records_[1].areaSum, (2.0 + 12.0) / 4.0);
  EXPECT_DOUBLE_EQ(records_[2].valueSum / records_[2].areaSum, 7.0);
}

// The cells' sums are exact until the step's end rounds them once: the same bits
// whatever order the rows come in and however many threads feed them. The values make
// the grouping visible: a running double sum would lose every 1 added to 2^53.
TEST_F(ZoneStatisticTest, CellSumsGiveTheSameBitsForAnyOrderAndThreadCount) {
  // From here on neighbouring doubles are 2 apart, so adding 1 in plain double arithmetic rounds
  // back to the same number.
  constexpr double kBig = 9007199254740992.0;  // 2^53
  struct Cell {
    int row, column, zone;
    double value;
  };
  std::vector<Cell> cells;
  // Zone 1, one cell per row: 2^53, six times 1, -2^53: exactly 6 (in row order a double
  // sum would give 0).
  cells.push_back({1, 1, 1, kBig});
  for (int r = 2; r <= 7; ++r) cells.push_back({r, 1, 1, 1.0});
  cells.push_back({8, 1, 1, -kBig});
  // Zone 2 in one row: 2^53 + 1 + 1 - 2^53 = 2; row 10 adds 0.25 + 0.25: 2.5.
  for (int c = 1; c <= 4; ++c) cells.push_back({9, c, 2, c == 1 ? kBig : (c == 4 ? -kBig : 1.0)});
  // Row 10 alternates zones 3 and 2: 0.5 + 0.5 = 1 for zone 3.
  for (int c = 1; c <= 4; ++c)
    cells.push_back({10, c, c % 2 == 1 ? 3 : 2, c % 2 == 1 ? 0.5 : 0.25});
  // Indexed by zone with slot 0 unused. The numbers are exactly representable, so the test can
  // demand equality without a tolerance.
  const double expected[4] = {0, 6.0, 2.5, 1.0};
  // Every cell has weight 1, so these are cell counts: zone 2 has four cells in row 9 and two in
  // row 10. Without an area grid the area sums equal them.
  const double weights[4] = {0, 8, 6, 2};

  // Feeds one whole row from one thread and makes no test assertion, so the parallel loop can call
  // it.
  auto feedRow = [&](ZoneStatistic& s, int r) {
    for (const Cell& cell : cells)
      if (cell.row == r) s.AddCellValue(cell.row, cell.column, cell.zone, cell.value, 1.0);
  };
  struct Feed {
    const char* label;
    std::vector<int> rows;  // empty: rows 1..10 on four threads
  };
  const std::vector<Feed> feeds = {{"ascending", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
                                   {"descending", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
                                   {"shuffled", {8, 3, 10, 1, 6, 9, 2, 7, 5, 4}},
                                   {"four threads", {}}};
  for (const Feed& feed : feeds) {
    SCOPED_TRACE(feed.label);
    // The records still hold the previous feed's sums here, so the same expected values also show
    // that a new statistic's first step does not add to them.
    auto s = Make(2001, 99, {}, false, nullptr, 10, 4);
    s->BeginStep();
    if (feed.rows.empty()) {
#pragma omp parallel for schedule(dynamic, 1) num_threads(4)
      for (int r = 1; r <= 10; ++r) feedRow(*s, r);
    } else {
      for (int r : feed.rows) feedRow(*s, r);
    }
    // Called after the parallel loop has joined, since it needs the cells of all threads before it
    // rounds the sums into the records.
    s->FinishStep(2001, 1, 1, 1, 0, 0);
    for (int z = 1; z <= 3; ++z) {
      SCOPED_TRACE(z);
      EXPECT_EQ(records_[static_cast<size_t>(z)].valueSum, expected[z]);
      EXPECT_EQ(records_[static_cast<size_t>(z)].weightSum, weights[z]);
      EXPECT_EQ(records_[static_cast<size_t>(z)].areaSum, weights[z]);
    }
  }
}

// Fifty steps make two complete rows, at steps 24 and 48; steps 49 and 50 belong to an unfinished
// period and must not appear in the file.
TEST_F(ZoneStatisticTest, ListedZonesAggregatedOverTwentyFourSteps) {
  auto s = Make(5024, 99, {11, 33}, true);
  s->WriteHeader("g", "o", nullptr, 0);
  // Zone z gets z cells per step, each with value step + 10 z + cell.
  std::vector<double> zoneSum(4, 0.0), zoneCells(4, 0.0);
  double allSum = 0, allCells = 0;
  std::vector<std::vector<double>> expected;
  for (int step = 1; step <= 50; ++step) {
    s->BeginStep();
    for (int z = 1; z <= 3; ++z) {
      for (int cell = 1; cell <= z; ++cell) {
        // Values differ by step, zone and cell, so a mix-up changes the result. Over steps 1 to 24
        // zone 1 averages 12.5 + 10 + 1 = 23.5, zone 3 44.5, and the total is (1 * 23.5 + 2 * 34 +
        // 3 * 44.5) / 6 = 37.5.
        const double v = step + 10.0 * z + cell;
        s->AddCellValue(z, cell, z, v, 1.0);
        zoneSum[static_cast<size_t>(z)] += v;
        zoneCells[static_cast<size_t>(z)] += 1;
        allSum += v;
        allCells += 1;
      }
    }
    s->FinishStep(2001, 1, 1 + (step - 1) / 24, (step - 1) % 24, 30, 0);
    if (step % 24 == 0) {
      // Zone 2 has no column because it is not listed, but its cells still count in the total.
      expected.push_back({zoneSum[1] / zoneCells[1], zoneSum[3] / zoneCells[3], allSum / allCells});
      zoneSum.assign(4, 0.0);
      zoneCells.assign(4, 0.0);
      allSum = allCells = 0;
    }
  }
  s.reset();  // the destructor writes what is buffered
  const auto lines = ReadLines(Path(".stat"));
  ASSERT_EQ(lines.size(), 3u + expected.size());
  for (size_t r = 0; r < expected.size(); ++r) {
    const auto f = Split(lines[3 + r]);
    ASSERT_EQ(f.size(), 8u);
    // The row carries the date of the period's last step: step 24 is hour 23.
    EXPECT_EQ(f[3], "23");
    EXPECT_EQ(f[4], "30");
    for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(std::stod(f[5 + c]), expected[r][c], 1e-4);
  }
}

// Each step's average is added up, not the cell values: zone 1 gives 24 * 2 = 48 although it has
// two cells of 2. The total adds the step average 7 / 3 to reach 56. Code 4024 writes zones and
// total, 3024 the total alone.
TEST_F(ZoneStatisticTest, SumTypesAddUpOverThePeriod) {
  // Zone 1: two cells of 2.0, zone 2: one cell of 3.0, every step.
  for (int code : {4024, 3024}) {
    SCOPED_TRACE(code);
    auto s = Make(code, 99);
    s->WriteHeader("g", "o", nullptr, 0);
    for (int step = 1; step <= 24; ++step) {
      s->BeginStep();
      s->AddCellValue(1, 1, 1, 2.0, 1.0);
      s->AddCellValue(1, 2, 1, 2.0, 1.0);
      s->AddCellValue(2, 1, 2, 3.0, 1.0);
      s->FinishStep(2001, 1, 1, step - 1, 0, 0);
    }
    // The single row is complete only at step 24 and waits in the buffer.
    EXPECT_EQ(s->BufferedRows(), 1);
    s->FlushRows();
    const auto f = Split(ReadLines(Path(".stat")).at(3));
    const double total = 24.0 * (2.0 + 2.0 + 3.0) / 3.0;
    if (code == 4024) {
      ASSERT_EQ(f.size(), 8u);
      EXPECT_DOUBLE_EQ(std::stod(f[4]), 24.0 * 2.0);
      EXPECT_DOUBLE_EQ(std::stod(f[5]), 24.0 * 3.0);
      EXPECT_DOUBLE_EQ(std::stod(f[6]), 0.0);
      EXPECT_DOUBLE_EQ(std::stod(f[7]), total);
    } else {
      ASSERT_EQ(f.size(), 5u);
      EXPECT_DOUBLE_EQ(std::stod(f[4]), total);
    }
  }
}

// Code 2000 is active, unlike 1000, but its last three digits give no steps per row. Cells are
// accepted and the header is written, yet neither the steps nor the destructor adds a row.
TEST_F(ZoneStatisticTest, AggregationZeroNeverCompletesARow) {
  auto s = Make(2000);
  s->WriteHeader("g", "o", nullptr, 0);
  for (int step = 1; step <= 5; ++step) {
    s->BeginStep();
    s->AddCellValue(1, 1, 1, 1.0, 1.0);
    s->FinishStep(2001, 1, 1, step, 0, 0);
  }
  EXPECT_EQ(s->BufferedRows(), 0);
  s.reset();
  EXPECT_EQ(ReadLines(Path(".stat")).size(), 3u);
}

TEST_F(ZoneStatisticTest, OutputListMustFollowZoneOrder) {
  SetZones({5, 6, 7, 9}, {0.25, 0.25, 0.25, 0.25});
  struct Case {
    std::vector<int> list;
    int error;
    std::string code;  // the code reported
  };
  // The list is matched in one forward pass over the zones, and the first code not found after the
  // previous match is reported. For {7, 5} the search goes on behind 7, so 5 is refused although
  // the zone exists; a repeated code fails the same way.
  const std::vector<Case> cases = {
      {{5, 7, 9}, 0, ""}, {{6}, 0, ""},     {{7, 5}, 1, "5"},          {{5, 9, 7}, 1, "7"},
      {{5, 8}, 1, "8"},   {{5, 5}, 1, "5"}, {{9, 9, 9, 9, 9}, 1, "9"},
  };
  // The refusal ends the run: a FATAL entry, kept by a diagnostics file of warnings.
  const std::string diag = test::TempDir() + prefix_ + "_warnings.xml";
  stream_ = std::make_unique<DiagnosticsStream>(diag, kWarning, 0, 1, &console_);
  std::vector<std::string> refused;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.list));
    // Emptied per case, so that a message from an earlier refusal cannot satisfy this check.
    console_.str("");
    std::vector<int> oneBased(c.list.size() + 1, 0);
    for (size_t i = 0; i < c.list.size(); ++i) oneBased[i + 1] = c.list[i];
    int error = -1;
    ZoneStatistic s(error, stream_.get(), nullptr, 0, 0, records_.data(), Zones(), 6001, 5,
                    Name(".stat"), test::TempDir(), static_cast<int>(c.list.size()),
                    oneBased.data(), false);
    EXPECT_EQ(error, c.error);
    // A refused list does not throw: the constructor returns with error 1 and an object that
    // reports itself invalid.
    EXPECT_EQ(s.IsValid(), c.error == 0);
    if (c.error != 0) {
      EXPECT_NE(console_.str().find(
                    "there is a code in the output list which no zone exists for (" + c.code + ")"),
                std::string::npos)
          << console_.str();
      refused.push_back(c.code);
    }
  }
  // Closes off the diagnostics file before it is read back.
  stream_->Finish();
  std::vector<std::string> entries;
  for (const std::string& line : ReadLines(DiagnosticsStream::ProcessFileName(diag, 0)))
    if (line.find("no zone exists for") != std::string::npos) entries.push_back(line);
  ASSERT_EQ(entries.size(), refused.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    // rfind with position 0 only tests the start of the line, so the entry must begin with this
    // text, including the level.
    EXPECT_EQ(
        entries[i].rfind("\t<line level=\"0\" description= \";; -- error --;; there is a code "
                         "in the output list which no zone exists for (" +
                             refused[i] + ")\"/>",
                         0),
        0u)
        << entries[i];
  }
}

// Row buffers of 2097152 bytes hold 8 bytes per column plus 16 per row: three zones and the total
// take 48 bytes, so 43690 rows fit. Codes 1001 and 3024 have a fixed 65536 rows whatever the zone
// count. For 5001 only the two listed zones and the total count, not all 20000.
TEST_F(ZoneStatisticTest, BufferCapacityByType) {
  struct Case {
    int code;
    int zones;
    int listLength;
    int capacity;
  };
  const std::vector<Case> cases = {
      {1001, 3, 0, 65536},
      {3024, 50000, 0, 65536},
      {2001, 3, 0, 2097152 / (8 * 4 + 16)},
      {4001, 20000, 0, 2097152 / (8 * 20001 + 16)},
      {5001, 20000, 2, 2097152 / (8 * 3 + 16)},
      {6001, 3, 0, 2097152 / (8 * 1 + 16)},
      {2001, 400000, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::vector<double> codes(static_cast<size_t>(c.zones)), shares(codes.size(), 0.0);
    for (int z = 0; z < c.zones; ++z) codes[static_cast<size_t>(z)] = z + 1;
    // The previous case's statistic was a temporary and is already gone, so the records can be
    // replaced here.
    SetZones(codes, shares);
    std::vector<int> list(static_cast<size_t>(c.listLength));
    for (int j = 0; j < c.listLength; ++j) list[static_cast<size_t>(j)] = j + 1;
    EXPECT_EQ(Make(c.code, 5, list)->BufferCapacity(), c.capacity);
  }
}

// A row takes 8 * 20001 + 16 = 160024 bytes, so 13 fit. Thirty steps fill the buffer twice, which
// puts 26 rows in the file and leaves 4 buffered; the flush and later the destructor append the
// rest without losing or repeating a row.
TEST_F(ZoneStatisticTest, FullBufferIsAppendedAndFlushKeepsEveryRow) {
  // 20000 zones: 13 rows fit the buffer.
  std::vector<double> codes(20000), shares(20000, 1.0 / 20000);
  for (size_t z = 0; z < codes.size(); ++z) codes[z] = static_cast<double>(z + 1);
  SetZones(codes, shares);
  auto s = Make(2001, 99);
  ASSERT_EQ(s->BufferCapacity(), 13);
  s->WriteHeader("g", "o", nullptr, 0);
  // Step k has the single value k, so zone 1's column equals the row number and shows a missing or
  // misplaced row at once.
  auto step = [&](int k) {
    s->BeginStep();
    s->AddCellValue(1, 1, 1, k, 1.0);
    s->FinishStep(2001, 1, 1 + k / 24, k % 24, 0, 0);
  };
  for (int k = 1; k <= 30; ++k) step(k);
  EXPECT_EQ(s->BufferedRows(), 4);
  EXPECT_EQ(ReadLines(Path(".stat")).size(), 3u + 26u);
  s->FlushRows();  // as on the flush command: every step so far is in the file
  auto lines = ReadLines(Path(".stat"));
  ASSERT_EQ(lines.size(), 3u + 30u);
  for (int k = 31; k <= 33; ++k) step(k);
  // Steps 31 to 33 are only in the buffer; destroying the statistic writes them.
  s.reset();
  lines = ReadLines(Path(".stat"));
  ASSERT_EQ(lines.size(), 3u + 33u);
  for (int k = 1; k <= 33; ++k) {
    const auto f = Split(lines[static_cast<size_t>(k) + 2]);
    ASSERT_EQ(f.size(), 4u + 20001u);
    EXPECT_EQ(std::stod(f[4]), k) << "row " << k;
    EXPECT_EQ(std::stod(f[3]), k % 24);
  }
}

// Steps without cells still produce rows. Two rows of 48 bytes give the 96 in the message.
TEST_F(ZoneStatisticTest, FlushReportsBufferBytes) {
  auto s = Make(2001);
  s->WriteHeader("g", "o", nullptr, 0);
  for (int k = 1; k <= 2; ++k) {
    s->BeginStep();
    s->FinishStep(2001, 1, 1, k, 0, 0);
  }
  console_.str("");
  s->FlushRows();
  EXPECT_NE(console_.str().find("write " + Path(".stat") + "(96 of 2097152 buffer-bytes)"),
            std::string::npos)
      << console_.str();
  console_.str("");
  s->FlushRows();  // nothing buffered: nothing written
  EXPECT_EQ(console_.str(), "");
}

// The registry entry is filled by WriteHeader and then updated by each finished row, before any
// flush. Both statistics share the fixture's records, but only the first one is stepped.
TEST_F(ZoneStatisticTest, RegistryRecordsTheLatestRow) {
  ZoneStatisticsRegistry registry;
  ASSERT_EQ(registry.Capacity(), 200);
  const std::string longDescription(3000, 'x');  // longer than any fixed buffer
  auto a = Make(2001, 99);
  EXPECT_EQ(a->WriteHeader(longDescription, "snow_model", &registry, 200), 1);
  int error = 0;
  ZoneStatistic b(error, stream_.get(), nullptr, 0, 0, records_.data(), Zones(), 5001, 5,
                  Name(".b.stat"), test::TempDir(), 0, nullptr, false);
  // Slots are handed out in order, and the return value is the slot taken.
  EXPECT_EQ(b.WriteHeader("soil moisture", "unsatzon_model", &registry, 200), 2);

  const ZoneStatisticsRecord& r = registry[1];
  EXPECT_EQ(r.name, longDescription + "_submodel:snow_model");
  EXPECT_EQ(ReadLines(Path(".stat")).at(1), r.name);
  EXPECT_EQ(r.columnCount, 4);
  for (int c = 1; c <= 3; ++c) {
    EXPECT_EQ(r.zoneCodes[c], records_[static_cast<size_t>(c)].zoneCode);
    EXPECT_EQ(r.zoneFractions[c], records_[static_cast<size_t>(c)].relativeArea);
  }
  // The total column follows the zones, with code 0 and fraction 1.
  EXPECT_EQ(r.zoneCodes[4], 0.0);
  EXPECT_EQ(r.zoneFractions[4], 1.0);
  EXPECT_EQ(registry[2].name, "soil moisture_submodel:unsatzon_model");
  EXPECT_EQ(registry[2].columnCount, 1);

  a->BeginStep();
  a->AddCellValue(1, 1, 1, 4.0, 1.0);
  // The same cell position is used twice with different zones; without an area grid only the zone
  // and the value matter. The total becomes (4 + 8) / 2 = 6.
  a->AddCellValue(1, 1, 2, 8.0, 1.0);
  a->FinishStep(2004, 2, 29, 6, 0, 0);
  EXPECT_EQ(r.latestValues[1], 4.0);
  EXPECT_EQ(r.latestValues[2], 8.0);
  EXPECT_EQ(r.latestValues[3], 0.0);
  EXPECT_EQ(r.latestValues[4], 6.0);
  // Index 0 is the year, 2 the day and 3 the hour.
  EXPECT_EQ(r.lastRowDate[0], 2004);
  EXPECT_EQ(r.lastRowDate[2], 29);
  EXPECT_EQ(r.lastRowDate[3], 6);

  // A full registry registers nothing and says so.
  ZoneStatisticsRegistry small(1);
  auto c = Make(2001);
  EXPECT_EQ(c->WriteHeader("x", "y", &small, 1), 1);
  auto d = Make(2001);
  // 0 means no free slot was left; the header call itself still succeeds.
  EXPECT_EQ(d->WriteHeader("x", "y", &small, 1), 0);
}

// Code 15 stands for a file that cannot be opened and 16 for one that cannot be closed. Both
// arrive as a thrown ExitCode, so the test fails if WriteHeader returns normally.
TEST_F(ZoneStatisticTest, FileErrorsEndTheRunWithTheirCodes) {
  {
    int error = 0;
    ZoneStatistic s(error, stream_.get(), nullptr, 0, 0, records_.data(), Zones(), 2001, 5,
                    "missing_dir/x.stat", test::TempDir(), 0, nullptr, false);
    try {
      s.WriteHeader("g", "o", nullptr, 0);
      ADD_FAILURE() << "no exit code";
    } catch (const ExitCode& e) {
      EXPECT_EQ(e.code, 15);
    }
    // The path as the file system was asked for it, on the line of the message: a line end
    // before it became "error opening ;<path>" in the diagnostics file.
    EXPECT_THAT(console_.str(),
                ::testing::HasSubstr("error opening " + test::TempDir() +
                                     "missing_dir/x.stat (No such file or directory)"));
  }
  // Leaves the test here, after the first half has been checked.
  if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  int error = 0;
  // An absolute name is not prefixed; writes to /dev/full fail when the file is closed.
  ZoneStatistic s(error, stream_.get(), nullptr, 0, 0, records_.data(), Zones(), 2001, 5,
                  "/dev/full", test::TempDir(), 0, nullptr, false);
  EXPECT_EQ(s.FileName(), "/dev/full");
  try {
    s.WriteHeader("g", "o", nullptr, 0);
    ADD_FAILURE() << "no exit code";
  } catch (const ExitCode& e) {
    EXPECT_EQ(e.code, 16);
  }
  EXPECT_NE(console_.str().find("cannot close /dev/full"), std::string::npos);
}

// A statistics file that cannot be written ends the run with an entry naming the file at
// the FATAL level, so that a diagnostics file that keeps only warnings and worse still
// tells why the run ended: whether the header, the rows or the efficiency table failed,
// for the zone statistics and for the routed discharges.
TEST_F(ZoneStatisticTest, FileFailuresAreFatalEntriesOfTheDiagnosticsFile) {
  const std::string diag = test::TempDir() + prefix_ + "_warnings.xml";
  const struct {
    const char* name;
    bool discharge;
    const char* suffix;  // of the statistics file
    // Turns the file into a folder when the header is written (0), after it (1); 2 writes
    // to /dev/full.
    int fault;
    const char* failing;  // "header", "rows" or "table"
    int code;
    const char* message;  // of the level-0 entry, before the file's name
  } cases[] = {
      {"zone statistic header", false, ".stat", 0, "header", 15, "error opening "},
      {"zone statistic rows", false, ".stat", 1, "rows", 15, "error opening "},
      {"zone statistic on a full disk", false, "/dev/full", 2, "header", 16, "cannot close "},
      {"routed discharge header", true, ".q", 0, "header", 15, "error opening "},
      {"routed discharge rows", true, ".q", 1, "rows", 15, "error opening "},
      {"efficiency table", true, ".q", 1, "table", 15, "error opening "},
  };
  // Each case provokes one failure at a chosen point and then requires that every diagnostics line
  // naming the file is the expected level-0 entry.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fault == 2 && !FileExists("/dev/full")) continue;
    // Removes the folder that an earlier case left under this name. For the full-disk case Path
    // gives a name below the temporary directory, so the device itself is not touched.
    std::filesystem::remove_all(Path(c.suffix));
    stream_ = std::make_unique<DiagnosticsStream>(diag, kWarning, 0, 1, &console_);
    const std::string file = c.fault == 2 ? std::string("/dev/full") : Path(c.suffix);
    int error = -1;
    std::unique_ptr<ZoneStatistic> s;
    // Points into the object owned by s and stays null for plain zone statistics; the table case
    // is a discharge case, so it can use the pointer unchecked.
    DischargeStatistic* discharge = nullptr;
    if (c.discharge) {
      auto d = std::make_unique<DischargeStatistic>(error, stream_.get(), records_.data(), nullptr,
                                                    Zones(), 2001, Name(c.suffix), test::TempDir(),
                                                    0, nullptr, false);
      discharge = d.get();
      s = std::move(d);
    } else {
      s = std::make_unique<ZoneStatistic>(error, stream_.get(), nullptr, 0, 0, records_.data(),
                                          Zones(), 2001, 5, c.fault == 2 ? file : Name(c.suffix),
                                          test::TempDir(), 0, nullptr, false);
    }
    ASSERT_EQ(error, 0);
    // A folder in the file's place makes opening for writing fail.
    if (c.fault == 0) std::filesystem::create_directory(file);
    int code = 0;
    try {
      s->WriteHeader("g", "o", nullptr, 0);
      if (c.fault == 1) {
        // The header was written normally; replacing the file by a folder now makes the next
        // opening fail.
        std::filesystem::remove(file);
        std::filesystem::create_directory(file);
      }
      if (std::string(c.failing) == "table") {
        // Null sums are enough here, because the file cannot be opened whatever the table would
        // contain.
        double* none[21] = {};
        discharge->WriteEfficiencyTable(none, none);
      } else {
        s->BeginStep();
        if (discharge != nullptr)
          discharge->FinishRoutingStep(2001, 1, 1, 1, 0);
        else
          s->FinishStep(2001, 1, 1, 1, 0, 0);
        s->FlushRows();
      }
    } catch (const ExitCode& e) {
      code = e.code;
    }
    EXPECT_EQ(code, c.code);
    // Destroyed before the stream is finished, so that entries from the destructor's last attempt
    // to write also reach the file.
    s.reset();
    stream_->Finish();
    std::vector<std::string> naming;
    for (const std::string& line : ReadLines(DiagnosticsStream::ProcessFileName(diag, 0)))
      if (line.find(file) != std::string::npos) naming.push_back(line);
    // Rows still buffered are tried once more when the statistic is deleted.
    ASSERT_FALSE(naming.empty());
    const std::string entry = std::string("\t<line level=\"0\" description= \"") + c.message + file;
    for (const std::string& line : naming) EXPECT_EQ(line.rfind(entry, 0), 0u) << line;
  }
  std::filesystem::remove_all(Path(".stat"));
  std::filesystem::remove_all(Path(".q"));
}

// Does nothing; the test needs only its address to recognise its own handler.
void TestInterruptHandler(int) {}

// Writing the header and flushing may not leave another SIGINT handler installed. The checks in
// between do not abort the test, so the restoring call at the end is always reached on a normal
// return.
TEST_F(ZoneStatisticTest, HeaderAndFlushLeaveTheProgramsInterruptHandler) {
  struct sigaction own {
  }, previous{}, now{};
  own.sa_handler = TestInterruptHandler;
  sigemptyset(&own.sa_mask);
  sigaction(SIGINT, &own, &previous);
  auto s = Make(2001);
  s->WriteHeader("g", "o", nullptr, 0);
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, &TestInterruptHandler);
  s->BeginStep();
  s->FinishStep(2001, 1, 1, 1, 0, 0);
  s->FlushRows();
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, &TestInterruptHandler);
  // The handler belongs to the whole process, so it is put back for the tests that follow.
  sigaction(SIGINT, &previous, nullptr);
}

// ---- routed discharges ----

class DischargeStatisticTest : public ZoneStatisticTest {
 protected:
  // Runs the base set-up for the file names and the stream, then replaces its zones. The fractions
  // are zero because the header's third line comes from zoneValues_ here.
  void SetUp() override {
    ZoneStatisticTest::SetUp();
    SetZones({1, 2, 3}, {0, 0, 0});
  }
  // Hands over pointers to fixture members, which outlive the statistic made in a test body.
  std::unique_ptr<DischargeStatistic> MakeRout(int code) {
    int error = -1;
    auto s = std::make_unique<DischargeStatistic>(error, stream_.get(), records_.data(),
                                                  zoneValues_.data(), Zones(), code, Name(".q"),
                                                  test::TempDir(), 0, nullptr, false);
    EXPECT_EQ(error, 0);
    return s;
  }
  // One-based like the records, with slot 0 unused.
  std::vector<double> zoneValues_ = {0, 12.5, 100.25, 7.0};
};

TEST_F(DischargeStatisticTest, HeaderAndRowsHaveNoTotal) {
  ZoneStatisticsRegistry registry;
  auto s = MakeRout(2001);
  // Registers two entries, the simulated discharge and the observed runoff, and returns the slot
  // of the second.
  EXPECT_EQ(s->WriteHeader("routed discharge [ m3 per sec ] ", "routing_model", &registry, 200), 2);
  EXPECT_EQ(registry[1].name, "routed discharge [ m3 per sec ] _submodel:routing_model");
  EXPECT_EQ(registry[2].name, "observed Runoff");
  EXPECT_EQ(registry[2].columnCount, 4);
  EXPECT_EQ(registry[2].zoneCodes[3], 3.0);
  EXPECT_EQ(registry[1].zoneFractions[2], 100.25);
  for (int step = 1; step <= 2; ++step) {
    s->BeginStep();
    for (int z = 1; z <= 3; ++z) {
      // The sums are filled directly in the records, as no cells are involved. This comes after
      // BeginStep; had the first step's sums remained, zone 1 would show 2.25 in the second row
      // and not 3.
      records_[static_cast<size_t>(z)].weightSum += 1;
      records_[static_cast<size_t>(z)].areaSum += 1;
      records_[static_cast<size_t>(z)].valueSum += z * 1.5 * step;
    }
    s->FinishRoutingStep(2002, 7, 14, step, 0);
  }
  EXPECT_EQ(registry[1].latestValues[3], 9.0);
  // The observed entry gets the row's date as well.
  EXPECT_EQ(registry[2].lastRowDate[3], 2);
  s.reset();
  const std::vector<std::string> expected = {
      "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"",
      "routed discharge [ m3 per sec ] _submodel:routing_model",
      "--\t--\t--\t--\t12.5000000\t100.2500000\t7.0000000",
      "2002\t 7\t14\t 1\t1.50000\t3.00000\t4.50000",
      "2002\t 7\t14\t 2\t3.00000\t6.00000\t9.00000",
  };
  EXPECT_EQ(ReadLines(Path(".q")), expected);
}

// Reference values from the raw series, computed with two-pass variances.
double Mean(const std::vector<double>& x) {
  double s = 0;
  for (double v : x) s += v;
  return s / static_cast<double>(x.size());
}
// Divides by n - 1, so it needs at least two values.
double SampleVariance(const std::vector<double>& x) {
  const double m = Mean(x);
  double s = 0;
  for (double v : x) s += (v - m) * (v - m);
  return s / static_cast<double>(x.size() - 1);
}

TEST_F(DischargeStatisticTest, EfficiencyTableMatchesAnIndependentComputation) {
  // Zones 1 and 2 get a simulated and an observed series; zone 3 has no observations.
  const int steps = 60;
  std::vector<std::vector<double>> sim(3), obs(3);
  unsigned seed = 12345;
  // A fixed seed makes the series repeatable. Unsigned overflow wraps by definition, and the low
  // bits, which repeat quickly in such a generator, are shifted away. Results run from 0 to 9.999.
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>((seed >> 8) % 10000) / 1000.0;
  };
  for (int z = 1; z <= 2; ++z) {
    for (int t = 0; t < steps; ++t) {
      // The base stays between 2 and 8 and only positive noise is added, so the logarithms further
      // down are defined.
      const double base = 5.0 + 3.0 * std::sin(0.2 * t + z);
      obs[static_cast<size_t>(z)].push_back(base + 0.1 * next());
      sim[static_cast<size_t>(z)].push_back(base * (0.9 + 0.02 * z) + 0.2 * next());
    }
  }
  // The sums the channel routing hands over: per shift and zone, residuals
  // sim[t] - obs[t + s] and the observed values used.
  std::vector<std::vector<double>> linStore(21, std::vector<double>(6 * 4, 0.0));
  std::vector<std::vector<double>> logStore = linStore;
  for (int s = -10; s <= 10; ++s) {
    for (int z = 1; z <= 2; ++z) {
      for (int t = 0; t < steps; ++t) {
        // Pairs reaching beyond the series are left out, so shift 10 has 50 pairs and not 60.
        if (t + s < 0 || t + s >= steps) continue;
        const double o = obs[static_cast<size_t>(z)][static_cast<size_t>(t + s)];
        const double m = sim[static_cast<size_t>(z)][static_cast<size_t>(t)];
        const double pairs[2][2] = {{m - o, o}, {std::log(m) - std::log(o), std::log(o)}};
        for (int k = 0; k < 2; ++k) {
          double* a = (k == 0 ? linStore : logStore)[static_cast<size_t>(s + 10)].data() + 6 * z;
          // The order is count, sum and sum of squares, first for the residuals and then for the
          // observed values.
          a[0] += 1;
          a[1] += pairs[k][0];
          a[2] += pairs[k][0] * pairs[k][0];
          a[3] += 1;
          a[4] += pairs[k][1];
          a[5] += pairs[k][1] * pairs[k][1];
        }
      }
    }
  }
  double* lin[21];
  double* log[21];
  for (int i = 0; i < 21; ++i) {
    lin[i] = linStore[static_cast<size_t>(i)].data();
    log[i] = logStore[static_cast<size_t>(i)].data();
  }

  auto s = MakeRout(2001);
  s->WriteHeader("q", "routing_model", nullptr, 0);
  s->BeginStep();
  s->FinishRoutingStep(2002, 1, 1, 0, 0);  // a buffered row goes before the table
  s->WriteEfficiencyTable(lin, log);
  const auto lines = ReadLines(Path(".q"));
  // Header, one data row, four blocks of a rule and 21 shifts, and a closing rule.
  ASSERT_EQ(lines.size(), 3u + 1u + 4u * 22u + 1u);
  EXPECT_EQ(Split(lines[3])[0], "2002");

  const char* labels[4] = {"lin. R-square", "log. R-square", "coeff.var.lin", "coeff.var.log"};
  const char* capitals[4] = {"LIN. R-SQUARE", "LOG. R-SQUARE", "COEFF.VAR.LIN", "COEFF.VAR.LOG"};
  size_t line = 4;
  for (int b = 0; b < 4; ++b) {
    EXPECT_EQ(lines[line++], "----------------------");
    for (int shift = -10; shift <= 10; ++shift, ++line) {
      SCOPED_TRACE(std::string(labels[b]) + " shift " + std::to_string(shift));
      const auto f = Split(lines[line]);
      ASSERT_EQ(f.size(), 5u);
      // The row without a shift is set off by capital letters.
      EXPECT_EQ(f[0], shift == 0 ? capitals[b] : labels[b]);
      EXPECT_EQ(f[1], std::to_string(shift));
      for (int z = 1; z <= 2; ++z) {
        std::vector<double> residuals, observed;
        for (int t = 0; t < steps; ++t) {
          if (t + shift < 0 || t + shift >= steps) continue;
          double o = obs[static_cast<size_t>(z)][static_cast<size_t>(t + shift)];
          double m = sim[static_cast<size_t>(z)][static_cast<size_t>(t)];
          if (b == 1 || b == 3) {
            o = std::log(o);
            m = std::log(m);
          }
          residuals.push_back(m - o);
          observed.push_back(o);
        }
        double reference;
        // R-square takes the squared residuals as they are, so a constant offset lowers it; the
        // coefficient below uses the variance of the residuals, which removes the offset.
        if (b < 2) {
          double squares = 0;
          for (double r : residuals) squares += r * r;
          reference =
              1.0 - squares / static_cast<double>(residuals.size() - 1) / SampleVariance(observed);
        } else {
          reference = 1.0 - SampleVariance(residuals) / SampleVariance(observed);
        }
        // The length from the decimal point to the end is 5: the point and four digits.
        EXPECT_EQ(f[static_cast<size_t>(z) + 1].size() - f[static_cast<size_t>(z) + 1].find('.'),
                  5u);  // four decimals
        EXPECT_NEAR(std::stod(f[static_cast<size_t>(z) + 1]), reference, 5.1e-5);
        // The linear coefficient without a shift is also left in the zone record with weight 1,
        // unrounded, hence the much smaller tolerance.
        if (b == 2 && shift == 0) {
          EXPECT_EQ(records_[static_cast<size_t>(z)].weightSum, 1.0);
          EXPECT_NEAR(records_[static_cast<size_t>(z)].valueSum, reference, 1e-9);
        }
      }
      EXPECT_EQ(f[4], "-9999.0000");  // no observations: no score
    }
  }
  EXPECT_EQ(lines[line], "----------------------");
}

// The six sums of one zone from its simulated and observed series.
void AddPairs(double* sums, const std::vector<double>& sim, const std::vector<double>& obs) {
  for (size_t t = 0; t < obs.size(); ++t) {
    const double residual = sim[t] - obs[t];
    sums[0] += 1;
    sums[1] += residual;
    sums[2] += residual * residual;
    sums[3] += 1;
    sums[4] += obs[t];
    sums[5] += obs[t] * obs[t];
  }
}

TEST_F(DischargeStatisticTest, EntriesWithoutAScoreAreWrittenAsNodata) {
  // Shift 0: zone 1 observed 1, 2, 3 (variance 1), simulated 1, 2, 4: residuals 0, 0, 1.
  //   R-square = 1 - (1 / 2) / 1 = 0.5; coefficient 1 - var(0, 0, 1) / 1 = 1 - 1/3.
  // Zone 2: two pairs only. Zone 3: observed constant 0.3 (a variance of 3e-17 after
  // rounding), simulated 0.2, 0.3, 0.5.
  // Shift 1: zone 1 simulated exactly as observed: a perfect 1 (residuals without
  // variance are a score, observations without variance are not). Other shifts: no sums.
  std::vector<double> shift0(6 * 4, 0.0), shift1(6 * 4, 0.0);
  AddPairs(shift0.data() + 6, {1, 2, 4}, {1, 2, 3});
  AddPairs(shift0.data() + 12, {1, 5}, {2, 3});
  AddPairs(shift0.data() + 18, {0.2, 0.3, 0.5}, {0.3, 0.3, 0.3});
  AddPairs(shift1.data() + 6, {1, 2, 3}, {1, 2, 3});
  // Shifts without sums stay null, and their entries must come out as nodata.
  double* sums[21] = {};
  sums[10] = shift0.data();
  sums[11] = shift1.data();

  auto s = MakeRout(2001);
  s->WriteHeader("q", "routing_model", nullptr, 0);
  // The same sums serve as linear and logarithmic input, so blocks 0 and 1 agree, and so do 2 and
  // 3.
  s->WriteEfficiencyTable(sums, sums);
  const auto lines = ReadLines(Path(".q"));
  ASSERT_EQ(lines.size(), 3u + 4u * 22u + 1u);
  const char* nodata = "-9999.0000";
  for (int b = 0; b < 4; ++b) {
    const bool coefficient = b >= 2;
    for (int shift = -10; shift <= 10; ++shift) {
      SCOPED_TRACE("block " + std::to_string(b) + " shift " + std::to_string(shift));
      // Skips the three header lines, 22 lines per earlier block and the block's rule: block 2
      // without a shift is at 3 + 44 + 1 + 10 = 58.
      const auto f = Split(lines[3 + 22 * static_cast<size_t>(b) + 1 + (shift + 10)]);
      ASSERT_EQ(f.size(), 5u);
      std::vector<std::string> expected(3, nodata);
      if (shift == 0) expected[0] = coefficient ? "0.6667" : "0.5000";
      if (shift == 1) expected[0] = "1.0000";
      EXPECT_EQ(std::vector<std::string>(f.begin() + 2, f.end()), expected);
    }
  }
  // The published coefficient at no shift is the table's entry, nodata included.
  EXPECT_NEAR(records_[1].valueSum, 2.0 / 3.0, 1e-12);
  EXPECT_EQ(records_[2].valueSum, -9999);
  EXPECT_EQ(records_[3].valueSum, -9999);
}

}  // namespace
}  // namespace hydmo
