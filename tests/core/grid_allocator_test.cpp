/*
 * Checks how the allocator lays out grids and stacks in memory, and which exit codes it throws
 * when a request fails. The rows of a grid come in blocks, contiguous inside each block, and the
 * layout test walks the same blocks through ForEachGridBlock to predict row addresses. The free
 * calls take bounds again as arguments, so a caller has to keep those it allocated with.
 */
#include "core/grid_allocator.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "test_util.h"

namespace hydmo {
namespace {

// Collects the block sizes in call order. On the way it checks that each block starts where the
// one before ended and that the last one ends at lastRow, so a gap or an overlap fails even if the
// sizes look right.
std::vector<int> Partition(int firstRow, int lastRow, int lastCol) {
  std::vector<int> sizes;
  int next = firstRow;
  GridAllocator::ForEachGridBlock(firstRow, lastRow, lastCol, [&](int start, int count) {
    EXPECT_EQ(start, next);
    next += count;
    sizes.push_back(count);
  });
  EXPECT_EQ(next, lastRow + 1);
  return sizes;
}

TEST(GridAllocator, CeilLog2) {
  const std::pair<double, double> cases[] = {{0.5, 0}, {1, 0},     {2, 1},
                                             {3, 2},   {1024, 10}, {1025, 11}};
  for (auto [x, expected] : cases) EXPECT_EQ(GridAllocator::CeilLog2(x), expected) << x;
}

TEST(GridAllocator, GridBlockPartition) {
  struct Case {
    int rows, lastCol;
    std::vector<int> blocks;
  } cases[] = {
      {1000, 1000, {523, 261, 130, 86}},
      {10, 10, {5, 2, 2, 1}},
      {100, 1, {62, 30, 8}},
      {3, 100000, {2, 1}},
      {1, 10, {1}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Partition(1, c.rows, c.lastCol), c.blocks) << c.rows << "x" << c.lastCol;
}

TEST(GridAllocator, GridLayoutIsZeroedContiguousPerBlockAndNullOutsideBand) {
  GridAllocator mem;
  // A band of rows 4..13 in a grid of 20 rows, as a process holds it.
  GridMatrix g = mem.matrix(4, 13, 1, 10, 20);
  for (int r = 0; r <= 20; ++r) {
    if (r < 4 || r > 13) {
      EXPECT_EQ(g[r], nullptr) << r;
      continue;
    }
    for (int c = 0; c <= 10; ++c) EXPECT_EQ(g[r][c], 0.0);
  }
  // A row takes 11 values, columns 0 to 10, because column 0 is allocated although the first
  // column is 1. Row start + 2 of a block therefore begins 22 values after row start.
  GridAllocator::ForEachGridBlock(4, 13, 10, [&](int start, int count) {
    for (int k = 1; k < count; ++k) EXPECT_EQ(g[start + k], g[start] + 11 * k);
  });
  g[13][10] = 5;  // the last cell is writable
  mem.FreeMatrix(g, 4, 13, 1, 10);
  mem.FreeMatrix(nullptr, 1, 2, 1, 2);  // ignored
}

TEST(GridAllocator, StackLayout) {
  GridAllocator mem;
  StackMatrix s = mem.Alloc3DMatrix(2, 3, 3, 5, 0, 4);
  EXPECT_EQ(s[1], nullptr);
  EXPECT_EQ(s[4], nullptr);
  for (int r = 2; r <= 3; ++r) {
    EXPECT_EQ(s[r][1], nullptr);
    EXPECT_EQ(s[r][2], nullptr);
    EXPECT_EQ(s[r][0] + 3, s[r][3]);  // one value per cell with levels 0
    for (int c = 3; c <= 5; ++c) EXPECT_EQ(s[r][c][0], 0.0);
  }
  mem.Free3DMatrix(s, 2, 3);
  // Levels 0 to 3 make four values per cell, so the next column starts 4 values further on.
  StackMatrix t = mem.Alloc3DMatrix(1, 2, 1, 4, 3, 2);
  EXPECT_EQ(t[1][2], t[1][1] + 4);
  t[2][4][3] = 1.0;
  mem.Free3DMatrix(t, 1, 2);
  mem.Free3DMatrix(nullptr, 1, 2);
}

TEST(GridAllocator, FailuresGiveTheirCodes) {
  std::ostringstream console;
  DiagnosticsStream diag(test::TestPath("hydmo_mem.xml"), 4, 0, 1, &console);
  GridAllocator mem(&diag, "testmodule");
  // The pointer given to FreeMatrix is no matrix, so that case relies on the row length being
  // refused before the pointer is used.
  struct Case {
    std::function<void()> call;
    int code;
  } cases[] = {
      {[&] { mem.matrix(1, 2, 1, 268435453, 2); }, exit_codes::kAllocation},  // too long rows
      {[&] { mem.FreeMatrix(reinterpret_cast<GridMatrix>(&mem), 1, 2, 1, 268435453); },
       exit_codes::kAllocation},
      {[&] { mem.AllocBytes(-1, 7); }, exit_codes::kByteBlock},
      {[&] { mem.ReportMemoryError(3); }, exit_codes::kByteBlock},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no exit code thrown";
    } catch (const ExitCode& e) {
      EXPECT_EQ(e.code, c.code);
    }
  }
  // The console is not cleared between the cases, so texts of earlier ones still stand in it. The
  // 7 is the second argument of AllocBytes.
  EXPECT_NE(console.str().find("too long matrix rows"), std::string::npos);
  EXPECT_NE(console.str().find("memory allocation error in testmodule (7)"), std::string::npos);
  char* block = mem.AllocBytes(2401, 1);
  for (int i = 0; i < 2401; ++i) ASSERT_EQ(block[i], 0);
  mem.FreeBytes(block);
}

}  // namespace
}  // namespace hydmo
