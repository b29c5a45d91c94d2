// The cell kernels of the explicit surface flow on single cells built by hand.
#include "lateral/surface_flow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>

namespace hydmo {
namespace {

constexpr double kPi = std::numbers::pi;

// A cell at 100 m whose neighbour at row offset dr and column offset dc lies at
// 100 + rise(dr, dc); every neighbour present and dry.
CellNeighbourhood CellWith(const std::function<double(int, int)>& rise, double depth = 0) {
  CellNeighbourhood cell;
  cell.elevation = 100;
  cell.depth = depth;
  for (int j = 1; j <= 8; ++j) {
    cell.present[j] = cell.hasData[j] = true;
    cell.neighbourElevation[j] = 100 + rise(kRowStep[j], kColumnStep[j]);
  }
  return cell;
}

// ---- slope and aspect ----

struct AspectCase {
  const char* name;
  std::function<double(int, int)> rise;
  double slope;   // per metre, cells of 10 m
  double aspect;  // degrees
};

TEST(SurfaceFlowSlope, SteepestDropAndPlaneOnTies) {
  const double w = 10;
  // The bearing of the steepest descent of the plane through the four orthogonal
  // neighbours, from north over east: rising gx to the east and gy to the north.
  auto descent = [](double gx, double gy) {
    const double a = std::atan2(-gx, -gy) * 180 / kPi;
    return a < 0 ? a + 360 : a;
  };
  const AspectCase cases[] = {
      // 1 m lower to the south: the drop of 1 m over 10 m, aspect 180.
      {"falls south", [](int dr, int) { return -1.0 * dr; }, 0.1, 180},
      {"falls east", [](int, int dc) { return -2.0 * dc; }, 0.2, 90},
      // North-west: 2 m lower over the diagonal, 2 · 0.7072135785007072 / 10.
      {"falls north-west", [](int dr, int dc) { return 1.0 * dr + 1.0 * dc; },
       2 * 0.7072135785007072 / 10, 315},
      // A ridge: east and west drop 1 m alike; the plane through N, E, S, W falls to the
      // south (0.2 m), not to the east that the lower direction number would give.
      {"ridge tilted south", [](int dr, int dc) { return -std::abs(dc) - 0.2 * dr; }, 0.1,
       descent(0, (0.2 - -0.2) * 0.5 / w)},
      // North-east and south-east drop alike: the plane of E 0.5 m lower, W 0.5 m higher
      // and N 0.2 m higher than S.
      {"two diagonals",
       [](int dr, int dc) {
         if (dc == 1 && dr != 0) return -1.0;
         if (dc == 1) return -0.5;
         if (dc == -1 && dr == 0) return 0.5;
         return dr == -1 ? 0.2 : 0.0;
       },
       0.07072135785007072, descent((-0.5 - 0.5) * 0.5 / w, (0.2 - 0) * 0.5 / w)},
  };
  for (const AspectCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SlopeAndAspect s = ComputeSlopeAndAspect(CellWith(c.rise), w);
    EXPECT_EQ(s.kind, CellKind::kInterior);
    EXPECT_NEAR(s.slope, c.slope, 1e-12);
    EXPECT_NEAR(s.aspect, c.aspect, 1e-9);
  }
}

TEST(SurfaceFlowSlope, KindsOfCells) {
  CellNeighbourhood river = CellWith([](int dr, int) { return -dr; });
  river.river = true;
  EXPECT_EQ(ComputeSlopeAndAspect(river, 10).kind, CellKind::kRiver);
  CellNeighbourhood border = CellWith([](int dr, int) { return -dr; });
  border.gridBorder = true;
  EXPECT_EQ(ComputeSlopeAndAspect(border, 10).kind, CellKind::kBorder);
  // A neighbour of zone 0 has data but is not present.
  CellNeighbourhood gap = CellWith([](int dr, int) { return -dr; });
  gap.present[6] = false;
  EXPECT_EQ(ComputeSlopeAndAspect(gap, 10).kind, CellKind::kBorder);
}

// Methods 3 to 5 see the water surface, 1 and 2 the terrain alone.
TEST(SurfaceFlowSlope, WaterDepthEntersOnlyTheWaterSurfaceMethods) {
  CellNeighbourhood flat = CellWith([](int, int) { return 0.0; }, 0.2);
  for (int j = 1; j <= 8; ++j) flat.neighbourDepth[j] = j == 3 ? 0.05 : 0.1;
  for (int method : {1, 2, 3, 4, 5}) {
    SCOPED_TRACE(method);
    const SlopeAndAspect s = ComputeSlopeAndAspect(SurfaceDepthsOf(flat, method), 10);
    if (method <= 2) {
      EXPECT_EQ(s.slope, 0);
    } else {
      EXPECT_NEAR(s.slope, (0.2 - 0.05) / 10, 1e-13);  // towards the shallower east
      EXPECT_EQ(s.aspect, 90);
    }
  }
}

// ---- flow weights ----

// Aspect 20 degrees at a cell whose neighbours all lie lower: north with its two
// neighbours, cos 20° : cos 20° · cos 25° (north-west) : cos 20° · sin 25° (north-east).
TEST(SurfaceFlowWeights, AspectTwentyDegreesSplitsBetweenNorthAndItsNeighbours) {
  const CellNeighbourhood cell = CellWith([](int, int) { return -5.0; });
  const SlopeAndAspect slope{0.5, 20, CellKind::kInterior};
  const double d = kPi / 180;
  const double main = std::cos(20 * d);
  const double left = main * std::cos(25 * d);
  const double right = main * std::sin(25 * d);
  const double sum = main + left + right;
  double w[9] = {};
  EXPECT_EQ(ComputeFlowWeights(cell, slope, kTerrainSplit, -0.01, w), 1);
  EXPECT_NEAR(w[1], 0.429, 5e-4);
  EXPECT_NEAR(w[8], 0.389, 5e-4);
  EXPECT_NEAR(w[2], 0.181, 5e-4);
  EXPECT_NEAR(w[1], main / sum, 1e-5);
  EXPECT_NEAR(w[8], left / sum, 1e-5);
  EXPECT_NEAR(w[2], right / sum, 1e-5);
  for (int j : {3, 4, 5, 6, 7}) EXPECT_EQ(w[j], 0) << j;

  // On a convex cell the main direction takes all; the steepest methods never split.
  for (auto [method, curvature] : {std::pair{kTerrainSplit, 0.01}, {kTerrainSteepest, -0.01}}) {
    SCOPED_TRACE(method);
    double only[9] = {};
    EXPECT_EQ(ComputeFlowWeights(cell, slope, method, curvature, only), 1);
    EXPECT_EQ(only[1], 1);
    for (int j = 2; j <= 8; ++j) EXPECT_EQ(only[j], 0) << j;
  }
}

// The aspect points north, but north and its neighbours lie higher than the cell: the
// drop rule sends the water to the only lower neighbour, the south.
TEST(SurfaceFlowWeights, UphillCutFallsBackToTheDropRule) {
  const CellNeighbourhood cell = CellWith([](int dr, int dc) {
    if (dr == 1 && dc == 0) return -1.0;
    return dr == -1 ? 1.0 : 0.5;
  });
  double w[9] = {};
  EXPECT_EQ(
      ComputeFlowWeights(cell, SlopeAndAspect{0.1, 0, CellKind::kInterior}, kTerrainSplit, -1, w),
      5);
  for (int j = 1; j <= 8; ++j) EXPECT_EQ(w[j], j == 5 ? 1 : 0) << j;
}

TEST(SurfaceFlowWeights, FlatInteriorCellHasNoOutflow) {
  const CellNeighbourhood cell = CellWith([](int, int) { return 0.0; }, 0.01);
  for (int method : {1, 2}) {
    SCOPED_TRACE(method);
    const SlopeAndAspect slope = ComputeSlopeAndAspect(SurfaceDepthsOf(cell, method), 10);
    double w[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(ComputeFlowWeights(SurfaceDepthsOf(cell, method), slope, method, 0, w), 0);
    for (int j = 1; j <= 8; ++j) EXPECT_EQ(w[j], 0) << j;
    double v[9] = {};
    double q[9] = {};
    const CellFlowResult r =
        ComputeCellFlow(cell, CellFlowInput{method, slope.kind, 10, 0.9}, FlowResistanceInput{},
                        SurfaceFlowSettings{}, w, 0, v, q);
    EXPECT_EQ(r.total, 0);
  }
}

// A border cell: 2 m down to the south, 4 m down to the south-east (its weight
// 4 · 0.7071068123730965), the rest higher or absent.
TEST(SurfaceFlowWeights, DropRuleSharesOrTakesTheLargest) {
  CellNeighbourhood cell = CellWith([](int dr, int dc) {
    if (dr == 1 && dc == 0) return -2.0;
    if (dr == 1 && dc == 1) return -4.0;
    return 1.0;
  });
  cell.gridBorder = true;
  cell.present[1] = cell.hasData[1] = false;
  const double diagonal = 4 * 0.7071068123730965;
  const SlopeAndAspect slope = ComputeSlopeAndAspect(cell, 10);
  ASSERT_EQ(slope.kind, CellKind::kBorder);
  double shared[9] = {};
  EXPECT_EQ(ComputeFlowWeights(cell, slope, kTerrainSplit, 0, shared), 4);
  EXPECT_NEAR(shared[5], 2 / (2 + diagonal), 1e-15);
  EXPECT_NEAR(shared[4], diagonal / (2 + diagonal), 1e-15);
  double steepest[9] = {};
  EXPECT_EQ(ComputeFlowWeights(cell, slope, kTerrainSteepest, 0, steepest), 4);
  for (int j = 1; j <= 8; ++j) EXPECT_EQ(steepest[j], j == 4 ? 1 : 0) << j;
}

TEST(SurfaceFlowWeights, CountsDirectionsThatKeptTheirWeight) {
  const double before[9] = {0, 0.5, 0.5, 0, 0, 0, 0, 0, 0};
  const double after[9] = {0, 0.495, 0.48, 0.025, 0, 0, 0, 0, 0};
  // North changed by 0.005, north-east by 0.02, east by 0.025, the rest not at all.
  EXPECT_EQ(CountUnchangedWeights(before, after), 6);
}

// ---- flow resistance ----

struct ResistanceCase {
  double v;      // m/s
  double u;      // m
  double cover;  // residue cover
  double stem;   // m
};

// "conserving": kr = 1 / (a · (100 · cover)^b · Re^(−c)), Re = 4000000 · v · u, the
// coefficients of "SR_rough_coeff2" from Re 20000 on.
double ConservingByHand(const FlowResistanceInput& land, const ResistanceCase& c) {
  const double re = 4000000 * c.v * c.u;
  const double* k = re >= 20000 ? land.roughness2 : land.roughness1;
  return 1 / (k[0] * std::pow(100 * c.cover, k[1]) * std::pow(re, -k[2]));
}

// "nonconserving": stems of diameter d in rows ax by ay, written out step by step.
double NonconservingByHand(const FlowResistanceInput& land, const SurfaceFlowSettings& s,
                           const ResistanceCase& c, double e) {
  const double d = c.stem;
  const double v = c.v;
  const double u = c.u;
  double lambda = 0;
  if (d >= 0.001 && u >= s.cropRoughnessDepth) {
    const double red = d * v * 1e6;
    const double cd = red < 800     ? 3.07 * std::pow(red, -0.168)
                      : red < 8000  ? 1.0
                      : red < 10000 ? 1.2
                                    : land.stemDragCoefficient;
    double anl = 50 * d;
    if (anl > s.wakeLengthTolerance) {
      const double slope = cd * e / (v * v) > 0.04 ? 0.04 * v * v / cd : e;
      double before = 0;
      for (int i = 0; i < s.wakeLengthSteps; ++i) {
        anl = 128.9 * cd * d * std::pow(1 + 19.6318 * anl * slope / (v * v), -2.14);
        if (std::abs(anl - before) <= s.wakeLengthTolerance) break;
        before = anl;
      }
    }
    const double ax = land.cropDistanceX;
    const double ay = land.cropDistanceY;
    const double beta = std::pow(0.24 * std::pow(anl, 0.59) * std::pow(cd * d, 0.41) / ay, 1.1);
    const double alpha = std::pow(anl / ax, -0.48);
    const double m = std::max(5 * d, ay);
    const double b = m / (m - d);
    double fr = v / std::sqrt(9.8159 * u);
    if (b * b * b * fr > 0.666) fr = 2 / (3 * b * b * b);
    const double f = std::max(fr, 0.05);
    double y = 0.6;
    for (int i = 0; i < s.wakeLengthSteps; ++i) {
      const double next = 2 * f * (y - b) / (y * y - 1);
      const bool done = std::abs(y - next) <= 1e-4;
      y = next;
      if (done) break;
    }
    lambda =
        (0.655 * cd * beta + 1.5065 * cd * alpha + 2 * (1 - y) / (f * f)) * 4 * u * d / (m * ax);
  }
  const double x = std::pow(u, 0.3333);
  const double k2 = land.strickler * land.strickler;
  const double radicand = 78.5272 / ((78.5272 / (x * k2) + lambda) * x);
  return radicand > 0 ? std::sqrt(radicand) : 0.001;
}

TEST(SurfaceFlowResistance, TheThreeCultivationsOverATableOfFlows) {
  SurfaceFlowSettings settings;
  settings.wakeLengthTolerance = 1e-4;
  settings.wakeLengthSteps = 30;
  settings.cropRoughnessDepth = 0.002;
  const ResistanceCase cases[] = {
      {0.05, 0.004, 0.3, 0.02},   // slow sheet flow: Re 800, stems Re 1000
      {0.4, 0.02, 0.1, 0.005},    // Re 32000: the second coefficients; stems Re 2000
      {0.9, 0.05, 0.6, 0.012},    // stems Re 10800: "SR_C_WR"
      {0.6, 0.03, 0.2, 0.015},    // stems Re 9000: drag 1.2
      {0.02, 0.003, 0.05, 0.03},  // stems Re 600: drag from the Reynolds number
  };
  for (const ResistanceCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "v " << c.v << " u " << c.u << " cover " << c.cover << " stem " << c.stem);
    const double e = 0.1;
    FlowResistanceInput conserving;
    conserving.cultivation = 1;
    conserving.residueCover = c.cover;
    conserving.roughness2[0] = 0.03;  // another pair above Re 20000
    conserving.roughness2[1] = 0.6;
    conserving.roughness2[2] = 0.1;
    const double kc = FlowResistance(conserving, settings, c.v, c.u, e);
    EXPECT_NEAR(kc, ConservingByHand(conserving, c), 1e-12 * kc);
    FlowResistanceInput stems;
    stems.cultivation = 2;
    stems.strickler = 20;
    stems.stemDiameter = c.stem;
    stems.cropDistanceX = 0.75;
    stems.cropDistanceY = 0.25;
    const double ks = FlowResistance(stems, settings, c.v, c.u, e);
    EXPECT_NEAR(ks, NonconservingByHand(stems, settings, c, e), 1e-12 * ks);
    EXPECT_LT(ks, stems.strickler);  // stems slow the flow down
  }
}

// Without vegetation the resistance is the land use's k_st.
TEST(SurfaceFlowResistance, StricklerWithoutVegetation) {
  SurfaceFlowSettings settings;
  settings.cropRoughnessDepth = 0.01;
  FlowResistanceInput land;
  land.strickler = 17;
  land.cultivation = 2;
  land.stemDiameter = 0.0005;  // thinner than the 1 mm that counts
  EXPECT_NEAR(FlowResistance(land, settings, 0.3, 0.02, 0.2), 17, 1e-12);
  land.stemDiameter = 0.02;  // below the crop-roughness depth
  EXPECT_NEAR(FlowResistance(land, settings, 0.3, 0.005, 0.2), 17, 1e-12);
  land.cultivation = 3;
  EXPECT_EQ(FlowResistance(land, settings, 0.3, 0.05, 0.2), 17);
}

// ---- velocities and outflows ----

// A border cell that drains only to the south, 1 m lower, over cells of 10 m.
CellNeighbourhood SouthDrain(double depth, double drop) {
  CellNeighbourhood cell =
      CellWith([drop](int dr, int dc) { return dr == 1 && dc == 0 ? -drop : 1.0; }, depth);
  cell.gridBorder = true;
  return cell;
}

TEST(SurfaceFlowVelocity, OtherLandFlowsAtManningStricklerOfItsDepth) {
  SurfaceFlowSettings s;
  s.velocityTolerance = 1e-12;
  s.velocitySteps = 200;
  s.longestStep = 60;
  FlowResistanceInput land;
  land.strickler = 12;
  const double weights[9] = {0, 0, 0, 0, 0, 1, 0, 0, 0};
  // 2 mm of water: the depth that would carry a longest step's volume is deeper, so the
  // water flows at v = H^0.66667 · k_st · sqrt(G) with G = (H + 1 m) / 10 m.
  const double h = 0.002;
  double v[9] = {};
  double q[9] = {};
  const CellFlowResult r = ComputeCellFlow(
      SouthDrain(h, 1), CellFlowInput{1, CellKind::kBorder, 10, 0.9}, land, s, weights, 5, v, q);
  const double expected = std::pow(h, 0.66667) * 12 * std::sqrt((h + 1) / 10);
  EXPECT_NEAR(v[5], expected, 1e-12);
  EXPECT_NEAR(q[5], expected * 10 * h, 1e-14);
  EXPECT_NEAR(r.total, q[5], 1e-18);
  EXPECT_EQ(q[0], q[5]);  // level 0: the main direction's outflow

  // 5 cm on a drop of 5 m with steps of 600 s: the flow would leave faster than the cell
  // can hold it over a longest step, so it carries the cell's water over that step.
  s.longestStep = 600;
  const double deep = 0.05;
  const CellFlowResult fast = ComputeCellFlow(
      SouthDrain(deep, 5), CellFlowInput{1, CellKind::kBorder, 10, 0.9}, land, s, weights, 5, v, q);
  EXPECT_NEAR(fast.total, 100 * deep / 600, 1e-12);
}

TEST(SurfaceFlowVelocity, CappedMethodLimitsTheVelocity) {
  SurfaceFlowSettings s;
  s.shortestStep = 2;
  double weights[9] = {0, 0, 0, 0, 0, 1, 0, 0, 0};
  double v[9] = {};
  double q[9] = {};
  const CellFlowInput input{kWaterSurfaceCapped, CellKind::kBorder, 10, 0.9};
  // Slow: 10 · H^0.66667 · sqrt(G).
  const double h = 0.001;
  ComputeCellFlow(SouthDrain(h, 0.01), input, FlowResistanceInput{}, s, weights, 5, v, q);
  const double slow = 10 * std::pow(h, 0.66667) * std::sqrt((h + 0.01) / 10);
  EXPECT_NEAR(v[5], slow, 1e-12 * slow);  // 100 - 99.99 is 0.01 to 1e-12
  EXPECT_NEAR(q[5], slow * 10 * h, 1e-12 * q[5]);
  // Fast: 0.05 · w / S, and 0.070710675 · w / S across a diagonal of width w · 1.4142135.
  ComputeCellFlow(SouthDrain(0.5, 10), input, FlowResistanceInput{}, s, weights, 5, v, q);
  EXPECT_EQ(v[5], 0.05 * 10 / 2);
  CellNeighbourhood diagonal = SouthDrain(0.5, 0);
  diagonal.neighbourElevation[4] = 90;
  weights[5] = 0;
  weights[4] = 1;
  ComputeCellFlow(diagonal, input, FlowResistanceInput{}, s, weights, 4, v, q);
  EXPECT_EQ(v[4], 0.070710675 * 10 / 2);
  EXPECT_NEAR(q[4], v[4] * 10 * 1.4142135 * 0.5, 1e-12);
}

// ---- steps ----

TEST(SurfaceFlowSteps, WholeFractionsOfTheSubStep) {
  struct Case {
    double bound;
    double expected;
  } cases[] = {{700, 720}, {7, 3600.0 / 514}, {5000, 3600}, {600, 600}, {3600, 3600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound);
    EXPECT_DOUBLE_EQ(WholeFractionOfSubStep(3600, c.bound), c.expected);
  }
}

TEST(SurfaceFlowSteps, StableStepGivesWholeStepsBetweenTheBounds) {
  // 3600 s over a stable step of 50 s: 1 + 72 = 73 steps of 3600/73 s.
  EXPECT_DOUBLE_EQ(RoutingStepLength(3600, 50, 1, 3600), 3600.0 / 73);
  EXPECT_EQ(RoutingStepLength(3600, 1e36, 1, 60), 60);  // above L: L
  EXPECT_EQ(RoutingStepLength(3600, 0.4, 1, 60), 1);    // below S: S
}

TEST(SurfaceFlowSteps, OutflowShareKeepsTheSendersVolume) {
  const double flux[9] = {99, 0.002, 0, 0.001, 0, 0, 0, 0, -5};
  // 0.003 m³/s over 60 s take 0.18 m³; a cell of 100 m² holds 0.1 m³ at 1 mm.
  EXPECT_NEAR(OutflowShare(0.001, flux, 60, 100), 0.1 / 0.18, 1e-15);
  EXPECT_EQ(OutflowShare(0.01, flux, 60, 100), 1);
  EXPECT_EQ(OutflowShare(0, flux, 60, 100), 0);
  const double none[9] = {};
  EXPECT_EQ(OutflowShare(0, none, 60, 100), 1);
}

// ---- plan curvature and storage mixing ----

TEST(SurfaceFlowCurvature, FlatWindowAndNodata) {
  const double flat[9] = {5, 5, 5, 5, 5, 5, 5, 5, 5};
  EXPECT_EQ(PlanCurvature(flat, 10, -9999), 0);
  double hole[9] = {5, 5, 5, 5, 5, 5, 5, -9999, 5};
  EXPECT_EQ(PlanCurvature(hole, 10, -9999), -9999);
}

TEST(SurfaceFlowConcentration, LinearStorageMixesByVolume) {
  // 2 mm at 3 units into a storage that gave 4 mm at 1 unit, recession 0.25:
  // (3 · 2 · 0.75 + 4 · 1 · 0.25) / (0.75 · 2 + 0.25 · 4) = 5.5 / 2.5.
  EXPECT_DOUBLE_EQ(StorageOutflowConcentration(2, 3, 4, 1, 0.25, 2.5), 5.5 / 2.5);
  EXPECT_EQ(StorageOutflowConcentration(0, 3, 0, 1, 0.25, 0), 0);
}

}  // namespace
}  // namespace hydmo
