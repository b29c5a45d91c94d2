// Weights of the regression regions of one cell: its own region and up to two other
// regions found within the transition distance, blended so that the weights change
// smoothly across region borders.
#pragma once

namespace hydmo {

struct RegionWeights {
  double own = 1;     // weight of the cell's own region
  double second = 0;  // of the nearest other region
  double third = 0;   // of a third region
};

// What the search around a cell found, in cells: the whole-cell distance to the second
// region (the transition distance when none was found), the second and third region
// (0 for none), and the distances to the cells remembered for them.
struct RegionSearchResult {
  double distanceToSecond = 0;
  double secondRegion = 0;
  double thirdRegion = 0;
  double distanceToSecondCell = 0;
  double distanceToThirdCell = 0;
};

// Weights for regionCount regions of the domain and a transition distance of d cells
// (d > 0). With two regions the own weight grows from 0.5 at the border by 0.5 / d per
// cell up to 1.
RegionWeights ComputeRegionWeightsOfCell(int regionCount, double d, const RegionSearchResult& s);

}  // namespace hydmo
