// The cell kernels of the implicit water-surface flow on single cells and faces built by
// hand.
#include "lateral/surface_water_heads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace hydmo {
namespace {

constexpr HeadCellClass kLand = HeadCellClass::kLand;
constexpr HeadCellClass kRiver = HeadCellClass::kRiver;
constexpr HeadCellClass kHeld = HeadCellClass::kHeld;
constexpr HeadCellClass kOutside = HeadCellClass::kOutside;

// ---- face conductances ----

TEST(SurfaceWaterHeadsFace, ConductanceOfTwoSides) {
  struct Case {
    const char* name;
    HeadCell a;
    HeadCell b;
    double expected;
  } cases[] = {
      // k_st·depth on each side, 10·0.2 = 2 and 12·0.1 = 1.2: 2·2·1.2/3.2 = 1.5.
      {"two wet cells", {kLand, 1.2, 1.0, 10}, {kLand, 1.1, 1.0, 12}, 1.5},
      // The dry side at 1 m takes the side whose water stands at 1.2 m: 12·0.2 = 2.4.
      {"dry next to wetter and higher", {kLand, 1.0, 1.0, 10}, {kLand, 1.2, 1.0, 12}, 2.4},
      // A wet cell at 1.1 m above a dry cell at 0.5 m: the dry side takes 10·0.1 = 1.
      {"wet above lower dry", {kLand, 1.1, 1.0, 10}, {kLand, 0.5, 0.5, 12}, 1.0},
      // The dry cell at 2 m stands above the wet one's water at 1.2 m: nothing runs.
      {"dry above wet", {kLand, 2.0, 2.0, 10}, {kLand, 1.2, 1.0, 12}, 0},
      // A dry side without roughness takes nothing.
      {"dry without roughness", {kLand, 1.0, 1.0, 0}, {kLand, 1.2, 1.0, 12}, 0},
      {"two dry cells", {kLand, 1.0, 1.0, 10}, {kLand, 0.5, 0.5, 12}, 0},
      // A river conducts with its k_st: 10·0.2 = 2 and 30: 2·2·30/32 = 3.75.
      {"wet land and river", {kLand, 1.2, 1.0, 10}, {kRiver, 0.4, 0.4, 30}, 3.75},
      // Dry land above a river: the river's water stands lower, nothing runs.
      {"dry land above a river", {kLand, 1.0, 1.0, 10}, {kRiver, 0.4, 0.4, 30}, 0},
      {"held cell", {kLand, 1.2, 1.0, 10}, {kHeld, 1.5, 1.0, 12}, 0},
      {"outside", {kLand, 1.2, 1.0, 10}, {kOutside, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(FaceConductance(c.a, c.b), c.expected, 1e-15);
    // A face is the same from either side.
    EXPECT_EQ(FaceConductance(c.a, c.b), FaceConductance(c.b, c.a));
  }
}

TEST(SurfaceWaterHeadsFace, NoNumberConductsNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const HeadCell wet{kLand, 1.2, 1.0, 10};
  EXPECT_EQ(FaceConductance(wet, HeadCell{kLand, nan, 1.0, 10}), 0);
  EXPECT_EQ(FaceConductance(HeadCell{kLand, 1.0, nan, 10}, wet), 0);
}

TEST(SurfaceWaterHeadsFace, CoefficientOverTheMeanSizes) {
  // Cells of 10 m: the conductance itself.
  EXPECT_EQ(FaceCoefficient(2.5, 10, 10, 10, 10), 2.5);
  // Faces 8 and 12 m long (mean 10), centres 20 and 30 m across (mean 25): 2.5·10/25 = 1.
  EXPECT_DOUBLE_EQ(FaceCoefficient(2.5, 8, 12, 20, 30), 1.0);
}

// ---- head update ----

TEST(SurfaceWaterHeadsUpdate, NeighbourHeadAsTheCellSeesIt) {
  const double head = 1.3;  // the cell's head over its terrain at 1.0 m
  const double terrain = 1.0;
  struct Case {
    const char* name;
    HeadNeighbour n;
    double expected;
  } cases[] = {
      {"beyond the border", {false, false, 5, 5}, head},
      {"river", {true, true, 0.2, 0.2}, terrain},
      // The neighbour's ground at 2 m is above the cell's water: its 0.25 m of depth over
      // the cell's head.
      {"neighbour's ground above the water", {true, false, 2.25, 2.0}, 1.55},
      // A neighbour whose water stands below the cell's ground counts at that ground.
      {"neighbour's water below the ground", {true, false, 0.7, 0.5}, terrain},
      {"neighbour's water", {true, false, 1.2, 0.9}, 1.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(AdjustedNeighbourHead(head, terrain, c.n), c.expected);
  }
}

// A cell of 10 m by 20 m at 1.0 m with water at 1.2 m (1.1 m at the step's start) in a
// step of 100 s: storage term 200/100 = 2 m²/s.
HeadStencil CellOfTwoHundredSquareMetres() {
  HeadStencil s;
  s.head = 1.2;
  s.oldHead = 1.1;
  s.terrain = 1.0;
  s.dx = 10;
  s.dy = 20;
  s.dt = 100;
  s.neighbour[kFaceNorth] = {true, false, 1.5, 1.1};  // higher water
  s.neighbour[kFaceEast] = {true, true, 0.5, 0.5};    // river: counts at 1.0
  s.neighbour[kFaceSouth] = {false, false, 0, 0};     // beyond the border: 1.2
  s.neighbour[kFaceWest] = {true, false, 3.1, 3.0};   // ground above: 1.2 + 0.1
  s.coefficient[kFaceNorth] = 1;
  s.coefficient[kFaceEast] = 2;
  s.coefficient[kFaceSouth] = 0.5;
  s.coefficient[kFaceWest] = 0.25;
  return s;
}

TEST(SurfaceWaterHeadsUpdate, BackwardEulerOverTheFourFaces) {
  const HeadUpdate u = UpdateHead(CellOfTwoHundredSquareMetres());
  // Σa = 3.75; Σa·h = 1.5 + 2·1.0 + 0.5·1.2 + 0.25·1.3 = 4.425;
  // (1.1·2 + 4.425) / (2 + 3.75) = 6.625 / 5.75.
  EXPECT_DOUBLE_EQ(u.sumCoefficients, 3.75);
  EXPECT_DOUBLE_EQ(u.sumProducts, 4.425);
  EXPECT_DOUBLE_EQ(u.diagonal, 5.75);
  EXPECT_DOUBLE_EQ(u.head, 6.625 / 5.75);
  const double adjusted[4] = {1.5, 1.0, 1.2, 1.3};
  for (int f = 0; f < kHeadFaces; ++f) {
    EXPECT_DOUBLE_EQ(u.adjusted[f], adjusted[f]) << f;
    EXPECT_DOUBLE_EQ(u.products[f], CellOfTwoHundredSquareMetres().coefficient[f] * adjusted[f]);
  }
}

TEST(SurfaceWaterHeadsUpdate, FaceWithoutCoefficientAddsNothing) {
  HeadStencil s = CellOfTwoHundredSquareMetres();
  s.coefficient[kFaceNorth] = 0;
  s.neighbour[kFaceNorth].head = std::numeric_limits<double>::quiet_NaN();
  const HeadUpdate u = UpdateHead(s);
  // (2.2 + 2.925) / (2 + 2.75)
  EXPECT_DOUBLE_EQ(u.head, 5.125 / 4.75);
}

TEST(SurfaceWaterHeadsUpdate, ConvergedHeadsOfTwoCellsKeepTheirWater) {
  // Two cells of 10 m x 10 m on flat ground at 0, 0.3 m and 0.1 m of water, one face of
  // coefficient 2 and a step of 50 s: the exact implicit heads are
  // h1 = (0.3 + μ·0.4)/(1 + 2μ), μ = a·Δt/A = 1, that is 0.7/3 and 0.5/3.
  HeadStencil one;
  one.dx = one.dy = 10;
  one.dt = 50;
  one.oldHead = one.head = 0.3;
  one.neighbour[kFaceEast] = {true, false, 0.1, 0};
  one.coefficient[kFaceEast] = 2;
  HeadStencil two = one;
  two.oldHead = two.head = 0.1;
  two.neighbour[kFaceEast] = {};
  two.coefficient[kFaceEast] = 0;
  two.neighbour[kFaceWest] = {true, false, 0.3, 0};
  two.coefficient[kFaceWest] = 2;
  for (int sweep = 0; sweep < 200; ++sweep) {
    one.head = UpdateHead(one).head;
    two.neighbour[kFaceWest].head = one.head;
    two.head = UpdateHead(two).head;
    one.neighbour[kFaceEast].head = two.head;
  }
  EXPECT_NEAR(one.head, 0.7 / 3, 1e-15);
  EXPECT_NEAR(two.head, 0.5 / 3, 1e-15);
  EXPECT_NEAR(one.head + two.head, 0.4, 1e-15);
}

// ---- face flows ----

TEST(SurfaceWaterHeadsFlows, SignsDepthsAndWidths) {
  const FaceFlows flows = ComputeFaceFlows(CellOfTwoHundredSquareMetres());
  // North: 1·(1.5 - 1.2) = 0.3 southward into the cell, over the mean depth of 0.4 and
  // 0.2 m on the 10 m face: 0.3/(0.3·10) = 0.1 m/s.
  EXPECT_NEAR(flows.flux[kFaceNorth], 0.3, 1e-15);
  EXPECT_NEAR(flows.velocity[kFaceNorth], 0.1, 1e-15);
  // East to the river: 2·(1.2 - 1.0) = 0.4 eastward, mean depth (0 + 0.2)/2 on 20 m.
  EXPECT_NEAR(flows.flux[kFaceEast], 0.4, 1e-15);
  EXPECT_NEAR(flows.velocity[kFaceEast], 0.4 / (0.1 * 20), 1e-15);
  // The border passes nothing.
  EXPECT_EQ(flows.flux[kFaceSouth], 0);
  EXPECT_EQ(flows.velocity[kFaceSouth], 0);
  // West: the neighbour's 0.1 m over the cell's head, 0.25·0.1 eastward into the cell,
  // mean depth (0.1 + 0.2)/2 on 20 m.
  EXPECT_NEAR(flows.flux[kFaceWest], 0.025, 1e-15);
  EXPECT_NEAR(flows.velocity[kFaceWest], 0.025 / (0.15 * 20), 1e-15);
}

TEST(SurfaceWaterHeadsFlows, NeighbourWaterBelowTheGroundCarriesNoDepth) {
  HeadStencil s = CellOfTwoHundredSquareMetres();
  // The south neighbour's water at 0.8 m stands below the cell's ground: it counts at
  // 1.0 m with no depth; 0.5·(1.2 - 1.0) = 0.1 southward over (0 + 0.2)/2 on 10 m.
  s.neighbour[kFaceSouth] = {true, false, 0.8, 0.6};
  const FaceFlows flows = ComputeFaceFlows(s);
  EXPECT_NEAR(flows.flux[kFaceSouth], 0.1, 1e-15);
  EXPECT_NEAR(flows.velocity[kFaceSouth], 0.1 / (0.1 * 10), 1e-15);
}

TEST(SurfaceWaterHeadsFlows, MeanMagnitude) {
  // (|1| + |-2|)² + (|4| + |0|)² = 25; sqrt(25/4) = 2.5.
  const double value[4] = {1, 4, -2, 0};
  EXPECT_DOUBLE_EQ(MeanFlowMagnitude(value), 2.5);
}

}  // namespace
}  // namespace hydmo
