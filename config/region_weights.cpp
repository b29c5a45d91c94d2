#include "config/region_weights.h"

#include <algorithm>
#include <cmath>

namespace hydmo {

RegionWeights ComputeRegionWeightsOfCell(int regionCount, double d, const RegionSearchResult& s) {
  RegionWeights w;
  if (regionCount < 2) return w;
  const double f = 0.5 / d;
  // Linear blend: half and half at the border, the own region alone from d cells on.
  w.own = std::clamp(0.5 + f * s.distanceToSecond, 0.5, 1.0);
  if (regionCount == 2) {
    w.second = 1 - w.own;
    return w;
  }
  if (s.thirdRegion <= 0) {
    w.third = 0;
    w.second = s.secondRegion <= 0 ? 0 : 1 - w.own;
    return w;
  }
  // Three regions meet: inverse distances to the border and to the two other regions,
  // lowered by a share that grows with the distance from the nearest of them.
  const double d2 = s.distanceToSecondCell;
  const double d3 = s.distanceToThirdCell;
  const double m = std::min(d2, d3);
  auto positive = [](double a) { return a <= 0 ? 1.0 : a; };
  const double a1 = positive(d - m);
  const double a2 = positive(d2 + d);
  const double a3 = positive(d3 + d);
  const double k = (0.9 - 0.5 * std::cos(1.5707963 * std::min({a1, a2, a3}) / d)) * f;
  const double b1 = std::max(0.0, 1 / a1 - k);
  const double b2 = std::max(0.0, 1 / a2 - k);
  const double b3 = std::max(0.0, 1 / a3 - k);
  const double sum = b1 + b2 + b3;
  if (!(sum > 0)) return w;  // cannot happen for d >= 1, the only case with other regions
  w.own = b1 / sum;
  w.second = b2 / sum;
  if (w.own + w.second > 1) w.second = 1 - w.own;
  w.third = 1 - (w.own + w.second);
  return w;
}

}  // namespace hydmo
