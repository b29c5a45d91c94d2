// Frozen soil of one column: the count of heat sub-steps, the surface n-factor, the
// critical temperatures, the thaw depth, the frozen thickness below the groundwater table,
// the colmation switch and the search for a donor of a fully glacierized cell.
#include "soil/soil_frost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "soil_column_fixture.h"

namespace hydmo::test {
namespace {

TEST(HeatSubsteps, CountFromTheFirstLayerAndTheLongestStep) {
  struct Case {
    const char* name;
    double change, d, step, shortest, longest;
    int deeper;
    int expected;
  };
  const Case cases[] = {
      // No change: only the longest step counts, 3600 / 2 = 1800 is not above 1800.
      {"longest step only", 0, 1, 3600, 60, 1800, 3, 2},
      // 10 > 1·n until n = 10; 3600 / 10 = 360 s stays above the shortest.
      {"change against d·n", 10, 1, 3600, 60, 3600, 0, 10},
      // 1000 > 0.5·n holds far beyond; 3600 / n > 600 stops at n = 6.
      {"shortest step stops the change rule", -1000, 0.5, 3600, 600, 3600, 0, 6},
      // The deeper layers test the longest step only, which n = 6 already meets.
      {"deeper layers add nothing", -1000, 0.5, 3600, 600, 3600, 5, 6},
      // d = 0: |d·n| never catches up, the shortest step ends the rise: 3600 / 60 = 60.
      {"air at the layer's temperature", 1, 0, 3600, 60, 3600, 0, 60},
      // Signs do not matter: 4 > |−2·n| until n = 2.
      {"negative d", 4, -2, 3600, 1, 3600, 0, 2},
      // 1e6 > n until n = 1e6 (86400 / 1e6 s is still above the shortest of 1 ms).
      {"a million sub-steps", 1e6, 1, 86400, 1e-3, 86400, 2, 1000000},
      // Both rules together: the change asks for 3, the longest step of 1000 s for 4.
      {"the larger of the two rules", 3, 1, 3600, 60, 1000, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HeatSubstepCount(c.change, c.d, c.step, c.shortest, c.longest, c.deeper), c.expected);
  }
}

TEST(HeatSubsteps, NFactorOfDayThenLandUseThenSection) {
  const double none = -9999.9;
  struct Case {
    const char* name;
    NFactorChoice choice;
    double air;
    double expected;
  };
  const Case cases[] = {
      {"the day's value first", {0.7, 0.4, 1.2, 0.9, 1.1}, -5, 0.7},
      {"freezing value below 0 °C", {none, 0.4, 1.2, 0.9, 1.1}, -0.5, 0.4},
      {"thawing value at 0 °C", {none, 0.4, 1.2, 0.9, 1.1}, 0, 1.2},
      {"section's freezing value", {none, none, 1.2, 0.9, 1.1}, -3, 0.9},
      {"section's thawing value", {none, 0.4, none, 0.9, 1.1}, 3, 1.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChooseNFactor(c.choice, c.air), c.expected);
  }
}

class FrozenSoil : public SoilColumnTest {
 protected:
  // Three layers of 0.2 m below a surface at 100 m: midpoints at 99.9, 99.7 and 99.5 m,
  // bottom at 99.4 m; every critical temperature tc.
  void SetUp() override {
    SoilColumnTest::SetUp();
    Build(3);
  }
  std::vector<double> Critical(double tc) const { return std::vector<double>(4, tc); }
};

TEST_F(FrozenSoil, CriticalTemperatureFromTheFreezingTable) {
  // Layer k's table falls linearly to 0 at its entry 1000·k/3: the first entry at or
  // below a liquid share of 0.5 is 500·k/3 (rounded up), at −10·j/1000 °C.
  for (int k = 1; k <= 3; ++k) {
    SoilRecord::FreezingTable& table = Soil().liquidFraction[static_cast<size_t>(k)];
    const double end = 1000.0 * k / 3;
    for (int j = 0; j <= SoilRecord::kFreezingTableSize; ++j) table[j] = std::max(0.0, 1 - j / end);
  }
  double tc[4] = {};
  CriticalTemperatures(Soil(), 3, 0.5, tc);
  EXPECT_NEAR(tc[1], -10 * 167 / 1000.0, 1e-12);  // 1 − j/333.3 ≤ 0.5 from j = 167
  EXPECT_NEAR(tc[2], -10 * 334 / 1000.0, 1e-12);  // 1 − j/666.7 ≤ 0.5 from j = 334
  EXPECT_NEAR(tc[3], -10 * 500 / 1000.0, 1e-12);  // 1 − j/1000 ≤ 0.5 from j = 500
  EXPECT_EQ(tc[0], tc[1]);

  // A table that never falls to the share: its last entry, −10 °C.
  SoilRecord::FreezingTable& table = Soil().liquidFraction[1];
  table.fill(0.9);
  CriticalTemperatures(Soil(), 3, 0.5, tc);
  EXPECT_EQ(tc[1], -10);
}

TEST_F(FrozenSoil, ThawDepthBetweenMidpoints) {
  struct Case {
    const char* name;
    double t1, t2, t3, lower;
    double expected;  // m below the surface
  };
  const Case cases[] = {
      // T − tc: 2.5 at 99.9 m, −1 at 99.7 m: 0 lies 0.2·2.5/3.5 = 1/7 m below the first midpoint.
      {"thawed over frozen", 2, -1.5, -3, -3, 0.1 + 1.0 / 7},
      // The uppermost boundary counts: 1.5 and −1 give 0.1 + 0.2·1.5/2.5 = 0.22 m.
      {"the uppermost front", 1, -1.5, 1, -3, 0.22},
      // A layer exactly at its tc: the front lies at its midpoint, 0.3 m.
      {"front at a layer at tc", 1, -0.5, -0.5, -3, 0.3},
      {"everything frozen", -1, -1, -1, -1, 0},
      {"everything thawed", 1, 1, 1, 1, 0},
      // Only the lowest layer thawed, the boundary frozen: the bottom of the profile.
      {"only the lowest layer thawed", -2, -2, 1, -3, 0.6},
      {"lowest thawed over a thawed boundary", -2, -2, 1, 1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const double t[4] = {0, k.t1, k.t2, k.t3};
    EXPECT_NEAR(ThawDepth(3, c.z, t, Critical(-0.5).data(), k.lower), k.expected, 1e-12);
  }
}

TEST_F(FrozenSoil, FrozenThicknessBelowTheTable) {
  struct Case {
    const char* name;
    double surface, t1, t2, t3, lower, table;
    double expected;  // m
  };
  const Case cases[] = {
      {"frozen throughout, table at 99.8 m", -2, -2, -2, -2, -2, 99.8, 0.4},
      {"table above the surface", -2, -2, -2, -2, -2, 100.5, 0.6},
      {"table below the profile", -2, -2, -2, -2, -2, 99.3, 0},
      {"thawed throughout", 1, 1, 1, 1, 1, 100, 0},
      // T − tc = 1 at 99.9 m and −1 at 99.7 m: frozen from 99.8 m down to 99.4 m.
      {"frost below 99.8 m, table at the surface", 1, 1, -1, -1, -1, 100, 0.4},
      {"frost below 99.8 m, table at 99.75 m", 1, 1, -1, -1, -1, 99.75, 0.35},
      {"frost below 99.8 m, table at 99.85 m", 1, 1, -1, -1, -1, 99.85, 0.4},
      // Frozen at the surface (nf·Ts = −1) down to 99.8 m.
      {"frozen top, table at the surface", -1, -1, 1, 1, 1, 100, 0.2},
      {"frozen top, table at 99.9 m", -1, -1, 1, 1, 1, 99.9, 0.1},
      // The lower boundary alone frozen: from midpoint 3 (T − tc = 1) to the bottom
      // (−1), 0 at 99.45 m.
      {"frozen from below", 1, 1, 1, 1, -1, 100, 0.05},
      // Every value at tc: frozen everywhere, and no division by the zero difference.
      {"everything at tc", 0, 0, 0, 0, 0, 100, 0.6},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const double t[4] = {0, k.t1, k.t2, k.t3};
    EXPECT_NEAR(
        FrozenThicknessBelowTable(3, c.z, t, Critical(0).data(), k.surface, k.lower, k.table),
        k.expected, 1e-12);
  }
}

TEST(FrozenSoilColmation, ExactlyAtTheCriticalTemperatureIsFrozen) {
  EXPECT_EQ(ChooseColmation(-0.5, -0.5, 1e-8, 1e-5), 1e-8);
  EXPECT_EQ(ChooseColmation(-0.6, -0.5, 1e-8, 1e-5), 1e-8);
  EXPECT_EQ(ChooseColmation(-0.4, -0.5, 1e-8, 1e-5), 1e-5);
}

TEST(GlacierDonor, NearestRingThenRowsThenColumns) {
  // A 5 × 5 band, the glacierized cell at (3, 3):
  //
  //   row 1:  a  .  .  .  .
  //   row 2:  .  b  c  .  .
  //   row 3:  .  .  X  d  .
  //   row 4:  .  .  e  .  .
  //   row 5:  .  .  .  .  .
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> donors;
    bool found;
    int row, col;
  };
  const Case cases[] = {
      {"ring 1 before ring 2", {{1, 1}, {4, 3}}, true, 4, 3},
      {"rows first within a ring", {{3, 4}, {4, 3}}, true, 3, 4},
      {"columns within a row", {{2, 3}, {2, 2}}, true, 2, 2},
      {"far corner of ring 2", {{1, 1}}, true, 1, 1},
      {"none", {}, false, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto isDonor = [&](int r, int c) {
      for (const auto& [dr, dc] : k.donors)
        if (dr == r && dc == c) return true;
      return false;
    };
    int r = 0, c = 0;
    EXPECT_EQ(FindNearestDonor(3, 3, 1, 5, 5, isDonor, r, c), k.found);
    EXPECT_EQ(r, k.row);
    EXPECT_EQ(c, k.col);
  }
  // Cells outside the band are not searched; the cell itself is never its donor; the
  // band's far edge is reached from a cell at its other edge.
  auto only = [](int row, int col) { return [=](int r, int c) { return r == row && c == col; }; };
  int r = 0, c = 0;
  EXPECT_FALSE(FindNearestDonor(3, 3, 2, 4, 5, only(1, 3), r, c));
  EXPECT_FALSE(FindNearestDonor(3, 3, 1, 5, 5, only(3, 3), r, c));
  EXPECT_TRUE(FindNearestDonor(1, 1, 1, 5, 5, only(5, 5), r, c));
  EXPECT_EQ(r, 5);
  EXPECT_EQ(c, 5);
}

}  // namespace
}  // namespace hydmo::test
