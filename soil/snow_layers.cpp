#include "soil/snow_layers.h"

#include <algorithm>

#include "config/soil_table.h"

namespace hydmo {

void ColdSnowLayerColumn(const SoilRecord& snowType, int n, double surface, double* height,
                         double* theta, double* heads) {
  height[n] = surface;
  for (int k = n - 1; k >= 0; --k) height[k] = height[k + 1] + snowType.thickness[k];
  theta[0] = 0;
  for (int k = 1; k <= n; ++k) theta[k] = snowType.theta_res[k];
  for (int k = n; k >= 1; --k)
    heads[k] = (height[k - 1] + height[k]) / 2 - snowType.SuctionFromWaterContent(k, theta[k]);
  heads[0] = heads[1] + snowType.thickness[1] / 2;
}

int InitSnowLayerIndex(int n, const double* solid, const double* thickness, const double* height,
                       double airTemperature, double soilTemperature, double* temperature) {
  int u = n + 1;
  for (int k = n; k > 0 && solid[k] > 0; --k) u = k;
  const double depth = u > n ? 0 : thickness[u] + height[u] - height[n];
  for (int k = u; k <= n; ++k) {
    const double middle =
        k == u ? thickness[u] / 2 : thickness[u] + height[u] - (height[k] + height[k - 1]) / 2;
    // A pack without a thickness takes the air's temperature throughout.
    const double share = depth > 0 ? middle / depth : 0;
    temperature[k] = std::min((1 - share) * airTemperature + share * soilTemperature, 0.0);
  }
  for (int k = 0; k < u && k <= n; ++k) temperature[k] = kNoSnowValue;
  return u;
}

}  // namespace hydmo
