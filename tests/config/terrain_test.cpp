// Slope and aspect of one cell, the mean direction of aspects, derived file names and
// the weights of the regression regions of one cell.
#include "config/terrain.h"

#include <gtest/gtest.h>

#include <cmath>

#include "config/region_weights.h"

namespace hydmo {
namespace {

TEST(SlopeAndAspect, PlanesGiveTheirSlopeAndTheDirectionTheyFace) {
  // Cells of 100 m; the neighbours lie one cell away, so a plane rising 1 m per cell has
  // a gradient of 2 m over 200 m = 0.01.
  const double onePercent = std::atan(0.01) * 57.29577951307855;  // about 0.5729 degrees
  struct Case {
    const char* name;
    double north, south, west, east;
    double slope, aspect;
  } cases[] = {
      {"rising to the east faces west", 500, 500, 499, 501, onePercent, 270},
      {"rising to the west faces east", 500, 500, 501, 499, onePercent, 90},
      {"rising to the north faces south", 501, 499, 500, 500, onePercent, 180},
      {"rising to the south faces north", 499, 501, 500, 500, onePercent, 0},
      {"flat", 500, 500, 500, 500, 0, 0},
      // Rising to the north-east by 1 m per cell in each direction: gradient 0.01 in x
      // and y, slope atan(0.01 * sqrt 2); facing south-west: 180 - 45 + 90.
      {"rising to the north-east faces south-west", 501, 499, 499, 501,
       std::atan(0.01 * std::sqrt(2.0)) * 57.29577951307855, 225},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SlopeAndAspect sa = ComputeSlopeAndAspect(c.north, c.south, c.west, c.east, 100);
    EXPECT_NEAR(sa.slope, c.slope, 1e-9);
    EXPECT_NEAR(sa.aspect, c.aspect, 1e-9);
  }
  EXPECT_NEAR(onePercent, 0.5729, 1e-4);
}

TEST(SlopeAndAspect, AspectsAverageAsDirections) {
  struct Case {
    const char* name;
    std::vector<double> angles;
    double mean;
  } cases[] = {
      {"either side of north", {350, 10}, 0},
      {"either side of east", {80, 100}, 90},
      {"three around south", {170, 180, 190}, 180},
      {"north-west and north-east", {315, 45}, 0},
      // Opposite directions cancel out: the plain mean stands in.
      {"opposite", {0, 180}, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(CircularMeanDegrees(c.angles.data(), static_cast<int>(c.angles.size())), c.mean,
                1e-9);
  }
}

TEST(DerivedGridNames, TheExtensionIsReplacedButNeverADirectoryName) {
  EXPECT_EQ(DerivedGridFileName("grids/zones.asc", ".intern.csx"), "grids/zones.intern.csx");
  EXPECT_EQ(DerivedGridFileName("grids.v2/zones", ".intern.csx"), "grids.v2/zones.intern.csx");
  EXPECT_EQ(DerivedGridFileName("grids.v2\\zones", ".intern.sl"), "grids.v2\\zones.intern.sl");
  EXPECT_EQ(DerivedGridFileName("zones", ".intern.rca"), "zones.intern.rca");
  EXPECT_EQ(DerivedGridFileName("a.b.c", ".intern.cx"), "a.b.intern.cx");
  EXPECT_FALSE(HasExtension("dir.x/name"));
  EXPECT_TRUE(HasExtension("dir.x/name.y"));
}

TEST(RegionWeights, TwoRegionsBlendOverTheTransitionDistance) {
  // d = 10 cells: the own weight is 0.5 + 0.05 t, t cells from the other region, up to 1.
  struct Case {
    double t;
    double own;
  } cases[] = {{1, 0.55}, {4, 0.7}, {9, 0.95}, {10, 1.0}, {0, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    RegionSearchResult found;
    found.distanceToSecond = c.t;
    found.secondRegion = c.t < 10 ? 2 : 0;
    const RegionWeights w = ComputeRegionWeightsOfCell(2, 10, found);
    EXPECT_NEAR(w.own, c.own, 1e-12);
    EXPECT_NEAR(w.second, 1 - c.own, 1e-12);
    EXPECT_EQ(w.third, 0);
  }
  // One region: weight 1 whatever was found.
  EXPECT_EQ(ComputeRegionWeightsOfCell(1, 10, RegionSearchResult{}).own, 1);
}

TEST(RegionWeights, ThreeRegionsShareByInverseDistances) {
  // d = 10, f = 0.05; regions 2 and 3 at 3 and 5 cells: m = 3, a1 = 7, a2 = 13, a3 = 15,
  // k = (0.9 - 0.5 cos(pi/2 * 7/10)) * 0.05 = (0.9 - 0.5 * 0.4539905) * 0.05 = 0.0336502,
  // b = 1/a - k: 0.1092069, 0.0432728, 0.0330164; sum 0.1854961.
  RegionSearchResult found;
  found.distanceToSecond = 3;
  found.secondRegion = 2;
  found.thirdRegion = 3;
  found.distanceToSecondCell = 3;
  found.distanceToThirdCell = 5;
  const RegionWeights w = ComputeRegionWeightsOfCell(3, 10, found);
  EXPECT_NEAR(w.own, 0.1092069 / 0.1854961, 1e-6);
  EXPECT_NEAR(w.second, 0.0432728 / 0.1854961, 1e-6);
  EXPECT_NEAR(w.own + w.second + w.third, 1, 1e-12);

  // Three regions in the domain but only one other near the cell: the two-region blend.
  found.thirdRegion = 0;
  const RegionWeights two = ComputeRegionWeightsOfCell(3, 10, found);
  EXPECT_NEAR(two.own, 0.65, 1e-12);
  EXPECT_NEAR(two.second, 0.35, 1e-12);
  EXPECT_EQ(two.third, 0);
}

}  // namespace
}  // namespace hydmo
