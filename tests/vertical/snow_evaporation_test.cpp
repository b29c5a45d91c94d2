// Snow evaporation of one cell: the snow meets the layers' demand from the top, then the
// soil's; where layer 1's potential is the cell's whole the soil's demand is its bare
// share and shrinks with what the snow served of the layer.
#include "vertical/snow_evaporation.h"

#include <gtest/gtest.h>

#include <vector>

namespace hydmo::test {
namespace {

struct SnowCase {
  const char* name;
  double snow;
  std::vector<double> layers;  // 1..n, index 0 unused
  std::vector<bool> vegetated;
  double soil;
  double bareShare;
  double evaporated, snowAfter;
  std::vector<double> layersAfter;
  double soilAfter;
};

TEST(EvaporateSnow, WorkedCases) {
  const SnowCase cases[] = {
      // A soil demand of its own (Penman-Monteith): 2 mm of snow against 1.5 and 1 mm
      // evaporate 1.5 + 0.5; the soil keeps 0.5.
      {"own soil demand", 2, {0, 1.5}, {false, true}, 1, 0, 2, 0, {0, 0}, 0.5},
      // Hamon with cover 0.75: layer 1 holds the cell's 1.5 mm, the soil's demand is its
      // bare 0.25 · 1.5 = 0.375. The snow serves all 1.5 mm and with them the soil's
      // share: 0.375 − 0.25 · 1.5 = 0, and 0.5 mm of snow stay.
      {"bare share, snow enough", 2, {0, 1.5}, {false, true}, 0.375, 0.25, 1.5, 0.5, {0, 0}, 0},
      // 1 mm of snow serves 1 of the 1.5 mm: the soil's demand falls to the bare share of
      // the 0.5 mm left, 0.375 − 0.25 = 0.125.
      {"bare share, snow short", 1, {0, 1.5}, {false, true}, 0.375, 0.25, 1, 0, {0, 0.5}, 0.125},
      // Layer 1 without land use takes nothing and lowers nothing: layer 2 takes 1, the
      // soil 1, and 1 mm of the 3 stays.
      {"layer without land use", 3, {0, 5, 1}, {false, false, true}, 1, 0.25, 2, 1, {0, 5, 0}, 0},
      // No snow: nothing changes.
      {"no snow", 0, {0, 1.5}, {false, true}, 0.375, 0.25, 0, 0, {0, 1.5}, 0.375},
  };
  for (const SnowCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> layers = c.layers;
    const int n = static_cast<int>(layers.size()) - 1;
    bool vegetated[3] = {};
    for (int k = 0; k <= n; ++k) vegetated[k] = c.vegetated[static_cast<size_t>(k)];
    SnowEvaporationDemand demand{layers.data(), vegetated, n, c.soil, c.bareShare};
    double snow = c.snow;
    EXPECT_DOUBLE_EQ(EvaporateSnow(snow, demand), c.evaporated);
    EXPECT_DOUBLE_EQ(snow, c.snowAfter);
    for (int k = 1; k <= n; ++k)
      EXPECT_DOUBLE_EQ(layers[static_cast<size_t>(k)], c.layersAfter[static_cast<size_t>(k)]) << k;
    EXPECT_DOUBLE_EQ(demand.soil, c.soilAfter);
  }
}

}  // namespace
}  // namespace hydmo::test
