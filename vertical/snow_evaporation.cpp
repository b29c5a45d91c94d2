#include "vertical/snow_evaporation.h"

#include <algorithm>

namespace hydmo {

double EvaporateSnow(double& snow, SnowEvaporationDemand& demand) {
  double evaporated = 0;
  auto take = [&](double& from) {
    const double amount = std::min(snow, from);
    evaporated += amount;
    snow -= amount;
    from -= amount;
    return amount;
  };
  for (int k = 1; k <= demand.layerCount; ++k) {
    if (!demand.vegetated[k]) continue;
    const double served = take(demand.layers[k]);
    // The soil's demand is part of that potential: the snow served its share too.
    if (k == 1) demand.soil -= demand.bareShare * served;
  }
  take(demand.soil);
  return evaporated;
}

}  // namespace hydmo
