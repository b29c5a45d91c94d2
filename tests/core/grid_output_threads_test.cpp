// Grid output on the threads: the write-code sums and means, the minimum and maximum,
// the statistics of the binary writer and the text of ASCII grids come out the same,
// byte for byte, for one thread and for four.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/grid_table.h"
#include "core/model_component.h"
#include "core/output_files.h"
#include "test_util.h"

namespace hydmo {
namespace {

constexpr int kRows = 40;
constexpr int kCols = 7;
constexpr double kNodata = -9999;
constexpr double kBig = 9007199254740992.0;  // 2^53: a 1 added to it is lost to rounding

bool IsData(int r, int c) {
  return !(c == 1 && r % 5 == 0) && !(r == 7 && c == 4);
}

// Step values: 2^53 in the first cell, small values elsewhere, so that the sums of the
// binary writer's statistics depend on the order in which the cells are added.
double Value(int step, int r, int c) {
  if (r == 1 && c == 1) return kBig;
  return 0.25 * ((r * 7 + c * 3 + step) % 11) - 1;
}

// One thread count's files, name -> bytes.
using Files = std::map<std::string, std::string>;

class GridOutputThreadsTest : public test::DiagnosticsTest {
 protected:
  void TearDown() override {
    omp_set_num_threads(threadsBefore_);
    DiagnosticsTest::TearDown();
  }

  // Writes a grid of kRows x kCols with the write code through three daily steps, the
  // last of which ends the run, on the given number of threads.
  Files RunSteps(int threads, int writeCode, bool ascii, const std::string& tag) {
    omp_set_num_threads(threads);
    const std::string out = Path(tag + std::to_string(threads)) + "/";
    std::filesystem::create_directories(out);
    GridTable table;
    ModelComponent object(diag_.get(), "", ascii, !ascii, false, "", "", nullptr, nullptr, nullptr,
                          0, nullptr);
    object.SetModuleName("threads");
    object.gridTable = &table;
    object.geometry = test::WholeGridGeometry(kRows, kCols, 1000, 2000, 10, kNodata);
    std::vector<RowColumnRange> ranges(kRows + 1, RowColumnRange{1, kCols});
    object.rowColumnRange = ranges.data();
    object.endDate = {0, 24, 3, 1, 2023};
    object.endDateKey = DateKey(object.endDate);
    GridMatrix zones = object.matrix(1, kRows, 1, kCols, kRows);
    GridMatrix grid = object.matrix(1, kRows, 1, kCols, kRows);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) zones[r][c] = IsData(r, c) ? 1 : kNodata;
    object.RegisterGrid(1, "zones", zones, nullptr, 1, "[zone_grid]", 0, 1, kRows);
    object.RegisterGrid(2, out + "grid.asc", grid, nullptr, 1, "grid", writeCode, 1, kRows);
    for (int step = 1; step <= 3; ++step) {
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) grid[r][c] = IsData(r, c) ? Value(step, r, c) : kNodata;
      object.currentDate = {0, 24, step, 1, 2023};
      object.WriteGridOutputs(2, 1, false);
    }
    object.UnregisterGrid(1);
    object.UnregisterGrid(2);
    object.FreeMatrix(zones, 1, kRows, 1, kCols);
    object.FreeMatrix(grid, 1, kRows, 1, kCols);
    Files files;
    for (const auto& f : std::filesystem::directory_iterator(out))
      files[f.path().filename().string()] = test::ReadFile(f.path());
    return files;
  }

  int threadsBefore_ = omp_get_max_threads();
};

TEST_F(GridOutputThreadsTest, MeansMinimaMaximaAndBinaryStatisticsAreTheSameBytes) {
  // Digit 1 = 1: the grid at every step; 5: the mean over the run; 3: minimum and maximum.
  const Files one = RunSteps(1, 351, false, "binary");
  const Files four = RunSteps(4, 351, false, "binary");
  ASSERT_EQ(one.size(), 4u);  // grid.asc, grid.mit, grid.min, grid.max
  for (const auto& [name, bytes] : one) {
    SCOPED_TRACE(name);
    ASSERT_EQ(four.count(name), 1u);
    EXPECT_TRUE(four.at(name) == bytes);
  }
  // Binary doubles: 12 header values, then the rows; the mean is the sum of the three
  // steps over their count.
  const std::string& mean = one.at("grid.mit");
  ASSERT_EQ(mean.size(), (12u + kRows * kCols) * sizeof(double));
  const auto* values = reinterpret_cast<const double*>(mean.data());
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      SCOPED_TRACE(::testing::Message() << "row " << r << " column " << c);
      const double v = values[12 + (r - 1) * kCols + (c - 1)];
      if (!IsData(r, c)) {
        EXPECT_EQ(v, kNodata);
        continue;
      }
      EXPECT_DOUBLE_EQ(v, (Value(1, r, c) + Value(2, r, c) + Value(3, r, c)) / 3);
    }
}

// The ASCII writer's text is that of the C library's "%g", row after row, whatever the
// number of threads: values of every form, nodata, and a row the process does not hold.
TEST_F(GridOutputThreadsTest, AsciiGridIsThePrintfTextForAnyThreadCount) {
  const double forms[] = {0.0,      -0.0,   1.0,     -9999.0,     0.1,    123456.0, 1234567.0,
                          1e-5,     1e-4,   -2.5e-7, 3.14159265,  -1e300, 2.0 / 3,  1e6,
                          99999.95, 0.0001, 7.0e21,  -123.456789, 5e-324, 65536.5,  -0.00012345};
  constexpr int kForms = static_cast<int>(sizeof forms / sizeof forms[0]);
  constexpr int kAbsentRow = 9;
  std::string expected;
  {
    char line[256];
    std::snprintf(line, sizeof line,
                  "ncols\t%d\nnrows\t%d\nxllcorner\t%lf\nyllcorner\t%lf\ncellsize\t%lf\n"
                  "nodata_value\t%lf\n",
                  kCols, kRows, 1000.0, 2000.0, 10.0, kNodata);
    expected = line;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        const double v = r == kAbsentRow ? kNodata : forms[(r * kCols + c) % kForms];
        std::snprintf(line, sizeof line, c < kCols ? "%g\t" : "%g\n", v);
        expected += line;
      }
  }
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    auto object =
        test::NewGridObject(diag_.get(), Path("") + "/", "threads", nullptr,
                            test::WholeGridGeometry(kRows, kCols, 1000, 2000, 10, kNodata));
    GridMatrix grid = object->matrix(1, kRows, 1, kCols, kRows);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) grid[r][c] = forms[(r * kCols + c) % kForms];
    double* absent = grid[kAbsentRow];
    grid[kAbsentRow] = nullptr;
    const std::string name = "text" + std::to_string(threads) + ".asc";
    object->WriteGrid(name, grid, true, false, false);
    grid[kAbsentRow] = absent;
    object->FreeMatrix(grid, 1, kRows, 1, kCols);
    EXPECT_TRUE(test::ReadFile(Path(name)) == expected);
  }
}

// A stack's main level is written as a grid under the stack's own name just before the
// stack: with the grid still in flight on a writer thread, the file must end as the stack.
TEST_F(GridOutputThreadsTest, StackReplacesTheGridOfItsNameStillWrittenInTheBackground) {
  constexpr int kBigRows = 300;
  constexpr int kBigCols = 400;
  constexpr int kLevels = 2;
  const auto geometry = test::WholeGridGeometry(kBigRows, kBigCols, 1000, 2000, 10, kNodata);
  // ASCII: binary stacks are written through MPI-IO, which this test binary does not start.
  {
    const bool ascii = true;
    auto object = test::NewGridObject(diag_.get(), Path("") + "/", "threads", nullptr, geometry);
    GridMatrix grid = object->matrix(1, kBigRows, 1, kBigCols, kBigRows);
    StackMatrix stack = object->Alloc3DMatrix(1, kBigRows, 1, kBigCols, kLevels, kBigRows);
    for (int r = 1; r <= kBigRows; ++r)
      for (int c = 1; c <= kBigCols; ++c) {
        grid[r][c] = 1.0 / (r + c);  // long texts: the grid is larger than the stack's start
        for (int l = 0; l <= kLevels; ++l) stack[r][c][l] = r + 0.5 * l;
      }
    object->WriteStack("alone.stk", stack, kLevels, ascii, false, false);
    const std::string alone = test::ReadFile(Path("alone.stk"));
    ASSERT_FALSE(alone.empty());
    WriteOutputFilesInBackground(true);
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(round);
      const std::string name = "both" + std::to_string(round) + ".stk";
      object->WriteGrid(name, grid, ascii, false, false);
      object->WriteStack(name, stack, kLevels, ascii, false, false);
      WaitForOutputFiles();
      EXPECT_TRUE(test::ReadFile(Path(name)) == alone);
    }
    WriteOutputFilesInBackground(false);
    object->Free3DMatrix(stack, 1, kBigRows);
    object->FreeMatrix(grid, 1, kBigRows, 1, kBigCols);
  }
}

}  // namespace
}  // namespace hydmo
