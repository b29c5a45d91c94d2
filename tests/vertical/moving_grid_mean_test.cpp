// The moving mean of grids: the depth bounds what is held, the oldest grids are freed
// first, and the mean of a cell is over what is held.
#include "vertical/moving_grid_mean.h"

#include <gtest/gtest.h>

#include <vector>

namespace hydmo::test {
namespace {

// Records the value of cell (1, 1) of every grid it frees.
class RecordingMean : public MovingGridMean {
 public:
  using MovingGridMean::MovingGridMean;
  ~RecordingMean() override = default;
  void FreeMatrix(GridMatrix grid, int firstRow, int lastRow, int firstCol, int lastCol) override {
    freed.push_back(grid[firstRow][1]);
    MovingGridMean::FreeMatrix(grid, firstRow, lastRow, firstCol, lastCol);
  }
  std::vector<double> freed;
};

// Pushes grids over rows 3..4 and 2 columns, push i holding i in cell (3, 1) and 2i in (4, 2).
void PushSeries(MovingGridMean& mean, int count) {
  for (int i = 1; i <= count; ++i) {
    GridMatrix grid = mean.NewGrid();
    grid[3][1] = i;
    grid[4][2] = 2 * i;
    EXPECT_TRUE(mean.Push(grid));
  }
}

TEST(MovingGridMean, HoldsTheLatestUpToItsDepth) {
  const struct {
    int depth, pushes, held;
    double mean31;  // mean of 1..pushes over the last `held`
  } cases[] = {
      {24, 30, 24, (7 + 30) / 2.0},  // pushes 7..30
      {1, 5, 1, 5},                  // the newest
      {24, 3, 3, 2},                 // fewer than the depth: 1, 2, 3
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth * 100 + c.pushes);
    RecordingMean mean(c.depth, 3, 4, 6, 2);
    PushSeries(mean, c.pushes);
    EXPECT_EQ(mean.Count(), c.held);
    EXPECT_DOUBLE_EQ(mean.CellMean(3, 1), c.mean31);
    EXPECT_DOUBLE_EQ(mean.CellMean(4, 2), 2 * c.mean31);
    // The grids freed so far are the oldest, in push order.
    std::vector<double> oldest;
    for (int i = 1; i <= c.pushes - c.held; ++i) oldest.push_back(i);
    EXPECT_EQ(mean.freed, oldest);
  }
}

TEST(DailySnapshotDepth, OnePerHourOfADayAtLeastOne) {
  const struct {
    double step;
    int depth;
  } cases[] = {{60, 24}, {1440, 1}, {30, 24}, {10, 24}, {90, 16}, {720, 2}, {2880, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    EXPECT_EQ(DailySnapshotDepth(c.step), c.depth);
  }
}

}  // namespace
}  // namespace hydmo::test
