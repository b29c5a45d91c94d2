// The soil model at a coupling point whose external model gives the groundwater table,
// on the runoff fixture (runoff_step_fixture.h): columns 1 and 3 hold their table at the
// surface (layer 1), columns 2 and 4 at the top of layer 3 (0.4 m down), layers of 0.2 m
// over the surface at 100 m; column 5 lies outside the zones.
#include <vector>

#include "runoff_step_fixture.h"
#include "soil/external_groundwater_table.h"

namespace hydmo::test {
namespace {

class SoilExternalTable : public RunoffStepTest {
 protected:
  // The model's own grid of that name, every cell set to value.
  GridMatrix ModelGrid(const std::string& name, double value) {
    GridMatrix g = RegisteredGrid(name);
    EXPECT_NE(g, nullptr) << name;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) g[r][c] = value;
    return g;
  }
};

TEST_F(SoilExternalTable, EveryCellOfTheBandTakesTheGivenTable) {
  BuildRun();
  ASSERT_EQ(SetUpTracers(), 0) << Console();
  GridMatrix external = ModelGrid("GWTableExtern", kNodata);
  GridMatrix balance = ModelGrid("Balance", 7);
  Fill("baseflow", 0.5);
  external[1][2] = 99.5;  // falls 0.1 m within layer 3
  external[2][3] = 99.1;  // falls across layers 1 to 5
  external[1][5] = 90;    // outside the zones
  // Cell (1, 1) has no external value: its table stays.

  // What the column kernel makes of the two cells with a table.
  struct Expected {
    int r, c;
    ExternalTableMove move;
    std::vector<double> theta;
  };
  std::vector<Expected> expected;
  for (auto [r, c] : {std::pair{1, 2}, std::pair{2, 3}}) {
    std::vector<double> theta(Stack("theta", r, c), Stack("theta", r, c) + n_ + 1);
    const ExternalTableMove move =
        MoveColumnToExternalTable(SoilOf(r, c), n_, Stack("geodetic_heads", r, c), theta.data(),
                                  static_cast<int>(At("groundwater_level", r, c)),
                                  At("groundwater_distance", r, c) + 100, external[r][c]);
    expected.push_back({r, c, move, theta});
  }
  EXPECT_FALSE(model_->HasExternalGroundwaterTable());

  model_->ApplyExternalGroundwaterTable(60);

  EXPECT_TRUE(model_->HasExternalGroundwaterTable());
  for (const Expected& e : expected) {
    SCOPED_TRACE(std::to_string(e.r) + "," + std::to_string(e.c));
    EXPECT_EQ(At("groundwater_level", e.r, e.c), e.move.layer);
    EXPECT_NEAR(At("groundwater_distance", e.r, e.c), external[e.r][e.c] - 100, 1e-12);
    EXPECT_EQ(At("baseflow", e.r, e.c), 0);
    EXPECT_EQ(balance[e.r][e.c], e.move.balance);
    for (int k = 1; k <= n_; ++k) EXPECT_EQ(Stack("theta", e.r, e.c)[k], e.theta[k]);
  }
  EXPECT_EQ(At("groundwater_level", 1, 2), 3);
  EXPECT_EQ(At("groundwater_level", 2, 3), 5);
  EXPECT_LT(balance[1][2], 0);
  // No external value: balance 0, the column and its baseflow as they were.
  EXPECT_EQ(balance[1][1], 0);
  EXPECT_EQ(At("groundwater_distance", 1, 1), 0);
  EXPECT_EQ(At("groundwater_level", 1, 1), 1);
  EXPECT_EQ(At("baseflow", 1, 1), 0.5);
  // Outside the zones: nodata.
  EXPECT_EQ(balance[1][5], kNodata);
  EXPECT_EQ(At("baseflow", 1, 5), kNodata);
  EXPECT_EQ(At("groundwater_distance", 1, 5), kNodata);
  // The column solve of the next step takes the table's storage change as the flow into it.
  Step(0, 0);
  EXPECT_TRUE(model_->GetSolverContext().parameters.externalGroundwaterTable);
}

}  // namespace
}  // namespace hydmo::test
