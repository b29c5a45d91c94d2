#include "vertical/moving_grid_mean.h"

#include <algorithm>

namespace hydmo {

int DailySnapshotDepth(double stepMinutes) {
  // A snapshot is taken at most once per clock hour, so a day never needs more than 24;
  // steps of more than a day still keep the latest one.
  constexpr int kHoursPerDay = 24;
  if (!(stepMinutes > 0)) return kHoursPerDay;
  const double steps = 1440 / stepMinutes;
  if (steps >= kHoursPerDay) return kHoursPerDay;
  return std::max(1, static_cast<int>(steps));
}

MovingGridMean::MovingGridMean(int maxDepth, int firstRow, int lastRow, int rowCount,
                               int columnCount)
    : firstRow_(firstRow),
      lastRow_(lastRow),
      rowCount_(rowCount),
      columnCount_(columnCount),
      maxDepth_(maxDepth) {
  grids_.reserve(static_cast<std::size_t>(std::max(maxDepth, 0)) + 1);
}

MovingGridMean::~MovingGridMean() {
  for (auto grid = grids_.rbegin(); grid != grids_.rend(); ++grid)
    FreeMatrix(*grid, firstRow_, lastRow_, 1, columnCount_);
}

GridMatrix MovingGridMean::NewGrid() {
  return matrix(firstRow_, lastRow_, 1, columnCount_, rowCount_);
}

bool MovingGridMean::Push(GridMatrix grid) {
  grids_.push_back(grid);
  if (static_cast<int>(grids_.size()) > maxDepth_) {
    FreeMatrix(grids_.front(), firstRow_, lastRow_, 1, columnCount_);
    grids_.erase(grids_.begin());
  }
  return true;
}

double MovingGridMean::CellMean(int row, int column) const {
  double sum = 0;
  for (GridMatrix grid : grids_) sum += grid[row][column];
  return sum / static_cast<double>(grids_.size());
}

}  // namespace hydmo
