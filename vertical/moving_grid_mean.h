// MovingGridMean: the latest grids of one quantity, up to a fixed depth, and the mean of
// a cell over them (the daily mean air temperature of the snow in the canopy).
#pragma once

#include <vector>

#include "core/grid_allocator.h"

namespace hydmo {

// The temperature snapshots of one day: one per clock hour, at most 24, at least one.
int DailySnapshotDepth(double stepMinutes);

class MovingGridMean : public GridAllocator {
 public:
  // An empty mean over grids of rows firstRow..lastRow and columns 1..columnCount
  // (rowCount is the row array size they were allocated with).
  MovingGridMean(int maxDepth, int firstRow, int lastRow, int rowCount, int columnCount);
  ~MovingGridMean() override;

  MovingGridMean(const MovingGridMean&) = delete;
  MovingGridMean& operator=(const MovingGridMean&) = delete;

  // A zero-filled grid of the mean's rows, for the next Push.
  GridMatrix NewGrid();
  // Takes ownership of grid (allocated over the mean's rows) as the newest; frees the
  // oldest when more than the depth are held. Returns true.
  bool Push(GridMatrix grid);
  // Mean of the cell over the grids held, oldest first; only asked after a push.
  double CellMean(int row, int column) const;

  int Count() const { return static_cast<int>(grids_.size()); }
  int MaxDepth() const { return maxDepth_; }

 private:
  std::vector<GridMatrix> grids_;  // oldest first
  int firstRow_;
  int lastRow_;
  int rowCount_;
  int columnCount_;
  int maxDepth_;
};

}  // namespace hydmo
