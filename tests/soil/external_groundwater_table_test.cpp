// The soil column moved to a groundwater table an external model gives, on one column of
// four layers of 0.2 m (surface 100 m, lower boundaries 99.8, 99.6, 99.4 and 99.2 m), each
// holding θ = 0.3 of θs = 0.43, with the table at 99.7 m in layer 2. f = θs − θf is what a
// layer gives up per m of table fall (θf: the content at 3.45 m suction, from the soil's
// own table); a rise fills the missing θs − θ = 0.13.
#include "soil/external_groundwater_table.h"

#include <vector>

#include "soil_column_fixture.h"

namespace hydmo::test {
namespace {

class ExternalTable : public SoilColumnTest {
 protected:
  void SetUp() override {
    SoilColumnTest::SetUp();
    Build(4, 0.2);
  }
  double Drainable(int k) {
    return Soil().theta_sat[k] - Soil().WaterContentFromSuction(k, kFieldCapacitySuction);
  }
};

TEST_F(ExternalTable, MovesTheColumnToTheGivenTable) {
  const double f = Drainable(1);
  // The same soil in every layer.
  for (int k = 2; k <= 4; ++k) ASSERT_EQ(Drainable(k), f);
  // θf of the closed form lies near the table's value.
  EXPECT_NEAR(Soil().theta_sat[1] - f, vg.Theta(kFieldCapacitySuction), 1e-3);
  const struct {
    const char* name;
    double external;
    double table;  // the table elevation afterwards
    int layer;
    std::vector<double> theta;  // layers 1..4 afterwards
  } cases[] = {
      // 0.05 m of layer 2 drained: θ2 −= f·0.05/0.2.
      {"FallingWithinTheLayer", 99.65, 99.65, 2, {0.3, 0.3 - 0.25 * f, 0.3, 0.3}},
      // 0.1 m of layer 2, all of layer 3, 0.1 m of layer 4.
      {"FallingAcrossLayers", 99.3, 99.3, 4, {0.3, 0.3 - 0.5 * f, 0.3 - f, 0.3 - 0.5 * f}},
      // Held at the lowest boundary: layers 3 and 4 drained whole.
      {"BelowTheLastBoundary", 98.0, 99.2, 4, {0.3, 0.3 - 0.5 * f, 0.3 - f, 0.3 - f}},
      // 0.05 m of rise fills 0.13·0.05 m: θ2 += 0.13·0.05/0.2.
      {"RisingWithinTheLayer", 99.75, 99.75, 2, {0.3, 0.3325, 0.3, 0.3}},
      // Layer 2 saturated whole (0.13·0.2 m), layer 1 gets 0.13·0.1 m.
      {"RisingAcrossLayers", 99.9, 99.9, 1, {0.365, 0.43, 0.3, 0.3}},
      // Layer 1 only up to saturation although the table stands 0.5 m above the surface.
      {"AboveTheSurface", 100.5, 100.5, 1, {0.43, 0.43, 0.3, 0.3}},
      {"Unchanged", 99.7, 99.7, 2, {0.3, 0.3, 0.3, 0.3}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    double theta[5] = {0, 0.3, 0.3, 0.3, 0.3};
    const ExternalTableMove move =
        MoveColumnToExternalTable(Soil(), 4, c.z, theta, 2, 99.7, t.external);
    EXPECT_EQ(move.layer, t.layer);
    EXPECT_NEAR(move.table, t.table, 1e-12);
    double water = 0;  // m
    for (int k = 1; k <= 4; ++k) {
      EXPECT_NEAR(theta[k], t.theta[static_cast<std::size_t>(k - 1)], 1e-12) << "layer " << k;
      water += (theta[k] - 0.3) * 0.2;
    }
    EXPECT_NEAR(move.balance, 1000 * water, 1e-9);
  }
}

// A layer nearly empty gives what it has, never more: the balance stays the water moved.
TEST_F(ExternalTable, NoContentLeavesZeroToSaturation) {
  const double f = Drainable(1);
  double theta[5] = {0, 0.3, 0.5 * f, 0.3, 0.3};
  const ExternalTableMove move = MoveColumnToExternalTable(Soil(), 4, c.z, theta, 2, 99.8, 99.6);
  EXPECT_EQ(theta[2], 0);
  EXPECT_NEAR(move.balance, -1000 * 0.5 * f * 0.2, 1e-9);
}

}  // namespace
}  // namespace hydmo::test
