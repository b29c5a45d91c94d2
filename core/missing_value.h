// The missing-value marker (-9999) of grids, stacks and layer values as the cell loops test
// it: with room for a marker that went through a text file and back.
#pragma once

namespace hydmo {

inline constexpr double kMissingValueLimit = -9998.9;

constexpr bool IsMissingValue(double v) {
  return v <= kMissingValueLimit;
}

}  // namespace hydmo
