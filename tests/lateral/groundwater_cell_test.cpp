// The per-cell work of the groundwater model, one cell at a time, against values worked
// out by hand.
#include "lateral/groundwater_cell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace hydmo::test {
namespace {

AquiferSide Side(double k, double b, double h, double top, double glacier = 0) {
  return AquiferSide{k, b, b, h, top, glacier};
}

struct FaceCase {
  const char* name;
  AquiferSide cell;
  AquiferSide next;
  bool usable;
  double expected;  // m²/s
};

TEST(GroundwaterFace, TransmissivityOfFacesTable) {
  const FaceCase cases[] = {
      // Both confined: K·b = 1e-4·10 = 1e-3 on each side, harmonic mean 1e-3.
      {"both confined", Side(1e-4, 10, 120, 100), Side(1e-4, 10, 115, 100), true, 1e-3},
      // Confined 1e-3 against unconfined 1e-4·(95 − 100 + 10) = 5e-4: 2·1e-3·5e-4/1.5e-3.
      {"confined and unconfined", Side(1e-4, 10, 120, 100), Side(1e-4, 10, 95, 100), true,
       2 * 1e-3 * 5e-4 / 1.5e-3},
      // 0.005 m above the top is not confined yet: 1e-4·(100.005 − 100 + 10).
      {"just below the confined margin", Side(1e-4, 10, 100.005, 100), Side(1e-4, 10, 100.005, 100),
       true, 1e-4 * 10.005},
      // A dry cell (head below its bottom) takes the wet side's 1e-3 when water flows in.
      {"dry cell fed by its neighbour", Side(1e-4, 10, 85, 100), Side(1e-4, 10, 120, 100), true,
       1e-3},
      // The dry side is the neighbour and the water flows into it: it takes the cell's value.
      {"dry neighbour fed by the cell", Side(1e-4, 10, 120, 100), Side(1e-4, 10, 85, 100), true,
       1e-3},
      // Water would flow out of the dry cell: the face carries nothing.
      {"dry cell draining", Side(1e-4, 10, 85, 100), Side(1e-4, 10, 80, 100), true, 0},
      // A glacier share on either side closes the face.
      {"glacier share on the cell", Side(1e-4, 10, 120, 100, 0.3), Side(1e-4, 10, 115, 100), true,
       0},
      {"glacier share on the neighbour", Side(1e-4, 10, 120, 100), Side(1e-4, 10, 115, 100, 0.3),
       true, 0},
      // Another zone (switch 3) or no neighbour: nothing.
      {"neighbour not usable", Side(1e-4, 10, 120, 100), Side(1e-4, 10, 115, 100), false, 0},
      // Without conductivity the dry cell cannot take its neighbour's value.
      {"dry cell without conductivity", Side(0, 10, 85, 100), Side(1e-4, 10, 120, 100), true, 0},
  };
  for (const FaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(FaceTransmissivity(c.cell, c.next, c.usable), c.expected, 1e-15);
  }
}

TEST(GroundwaterFace, FrozenDepthShortensOnlyTheUnconfinedThickness) {
  // Confined: K·b with the whole thickness 1e-4·10; unconfined: K·(h − top + b_unfrozen)
  // = 1e-4·(99 − 100 + 6) = 5e-4.
  const AquiferSide confined{1e-4, 10, 6, 120, 100, 0};
  const AquiferSide unconfined{1e-4, 10, 6, 99, 100, 0};
  EXPECT_DOUBLE_EQ(SideTransmissivity(confined), 1e-3);
  EXPECT_DOUBLE_EQ(SideTransmissivity(unconfined), 5e-4);
}

TEST(GroundwaterSor, RelaxationFactorsAndConvergenceWeight) {
  struct Case {
    const char* name;
    double gaussSeidel, current, previous, expected;
  };
  const Case cases[] = {
      {"no move since the last iterate", 10.5, 10, 10, 1},
      // 1 + (14 − 10)/(10 − 9) = 5, capped at 2.
      {"large factor capped", 14, 10, 9, 2},
      // 1 + (7 − 10)/(10 − 9) = −2: not above 0, so 1.
      {"negative factor", 7, 10, 9, 1},
      // 1 + (10.5 − 10)/(10 − 9) = 1.5.
      {"factor within bounds", 10.5, 10, 9, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(AdaptiveRelaxationFactor(c.gaussSeidel, c.current, c.previous), c.expected);
  }
  // 10 + 1.5·(10.4 − 10) = 10.6; a factor of 1 gives the Gauss-Seidel head itself.
  EXPECT_DOUBLE_EQ(RelaxedHead(10.4, 10, 1.5), 10 + 1.5 * (10.4 - 10));
  EXPECT_EQ(RelaxedHead(10.4, 10, 1), 10.4);
  // A full layer (top 95 at or below the old head 100) counts a fifth of |10.4 − 10|.
  EXPECT_DOUBLE_EQ(ConvergenceChange(10.4, 10, 95, 100), 0.2 * (10.4 - 10));
  EXPECT_DOUBLE_EQ(ConvergenceChange(10.4, 10, 105, 100), 10.4 - 10);
}

TEST(GroundwaterSor, GaussSeidelHeadIsTheCellBalance) {
  // Two faces of conductance 2e-3 m²/s with heads 12 (new) / 11 (old) and 8 / 9, area 1e4,
  // S 0.1, dt 3600 s, source 1e-7 m/s, alpha 0.5, h_old 10:
  //   (2e-3·(0.5·11 + 0.5·12) + 2e-3·(0.5·9 + 0.5·8) − 0.5·10·4e-3
  //    + 1e4·(1e-7 + 0.1·10/3600)) / (1e4·0.1/3600 + 0.5·4e-3)
  SorCell cell;
  cell.current = 10;
  cell.old = 10;
  cell.storage = 0.1;
  cell.source = 1e-7;
  cell.area = 1e4;
  cell.faces[0] = SorFace{2e-3, 12, 11};
  cell.faces[1] = SorFace{2e-3, 8, 9};
  cell.faces[2] = SorFace{0, 10, 10};
  cell.faces[3] = SorFace{0, 10, 10};
  const double expected = (2e-3 * (0.5 * 11 + 0.5 * 12) + 2e-3 * (0.5 * 9 + 0.5 * 8) -
                           0.5 * 10 * 4e-3 + 1e4 * (1e-7 + 0.1 * 10 / 3600)) /
                          (1e4 * 0.1 / 3600 + 0.5 * 4e-3);
  EXPECT_NEAR(GaussSeidelHead(cell, 0.5, 3600), expected, 1e-12);
  // Without faces the head moves by (q + V)·dt/S.
  for (SorFace& f : cell.faces) f = SorFace{0, 10, 10};
  EXPECT_NEAR(GaussSeidelHead(cell, 0.5, 3600), 10 + 1e-7 * 3600 / 0.1, 1e-12);
}

TEST(GroundwaterSor, RowEquationIsTheSameCellBalance) {
  // Four faces of different conductances and heads, alpha 0.7: with the heads of the west
  // and east neighbours put into the row's equation, it gives the point SOR's head.
  SorCell cell;
  cell.current = cell.old = 10;
  cell.storage = 0.1;
  cell.source = 1e-7;
  cell.area = 1e4;
  cell.faces[0] = SorFace{2e-3, 12, 11};  // north
  cell.faces[1] = SorFace{1e-3, 8, 9};    // east
  cell.faces[2] = SorFace{3e-3, 10.5, 10.2};
  cell.faces[3] = SorFace{4e-3, 9.5, 9.8};  // west
  const double alpha = 0.7;
  const RowCellEquation e = RowEquation(cell, alpha, 3600);
  const double head = (e.known + alpha * 1e-3 * 8 + alpha * 4e-3 * 9.5) / e.diagonal;
  EXPECT_NEAR(head, GaussSeidelHead(cell, alpha, 3600), 1e-12);
}

TEST(GroundwaterLeakage, LeakageBetweenLayersTable) {
  struct Case {
    const char* name;
    double upper, lower, lowerTop, expected;
  };
  const double f = 1e-6;  // 1/s
  const Case cases[] = {
      // Lower head above the upper: up by the difference 0.4 m.
      {"upward", 50, 50.4, 45, 0.4 * f},
      // Lower layer confined (top at or below its head): the difference, downward.
      {"down into a confined layer", 50, 49.7, 49, -0.3 * f},
      // Lower layer unconfined, upper head above its top: drains by top − h_u = −1.5.
      {"down onto an unconfined layer", 50, 40, 48.5, -1 * f},
      {"small drain onto an unconfined layer", 50, 40, 49.6, -0.4 * f},
      // Upper head below the unconfined lower layer's top: nothing.
      {"upper head below the lower top", 45, 40, 48, 0},
      // The difference counts at most 1 m.
      {"capped upward", 50, 53, 45, 1 * f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Storage and step at which none of these rates exchanges more than the layers hold.
    EXPECT_NEAR(LeakageRate(c.upper, c.lower, c.lowerTop, f, 0.1, 0.15, 3600), c.expected, 1e-18);
  }
}

TEST(GroundwaterLeakage, LeakageOfASubstepIsBoundedByWhatTheLayersHold) {
  // A daily step with factors up to a sandy profile's vertical conductance: the fixed
  // rate alone would move more water than evens out the heads, or drain the upper layer
  // below the lower one's top (water the soil column does not hold).
  struct Case {
    const char* name;
    double upper, lower, lowerTop, factor, sUpper, sLower, expected;
  };
  const double day = 86400;
  const Case cases[] = {
      // Confined lower layer 0.5 m below: the heads even out at 0.5 · 0.1·0.15/0.25 m.
      {"down, evens out", 50, 49.5, 49, 5e-6, 0.1, 0.15, -0.5 * 0.06 / day},
      // Upward by 0.2 m into an upper layer of S 0.1, a lower one of S 0.1.
      {"up, evens out", 50, 50.2, 45, 5e-6, 0.1, 0.1, 0.2 * 0.05 / day},
      // Unconfined lower layer far below: the upper one holds 0.3 m · 0.1 above its top.
      {"down, upper drains to the top", 49.3, 40, 49, 5e-6, 0.1, 0.1, -0.3 * 0.1 / day},
      // Unconfined lower layer just below its top: evening out bounds first.
      {"down, lower nearly full", 49.3, 48.95, 49, 5e-6, 0.1, 0.1, -0.35 * 0.05 / day},
      // A small factor stays below both bounds.
      {"small factor", 49.3, 40, 49, 1e-8, 0.1, 0.1, -0.3 * 1e-8},
      // No storage, no exchange.
      {"no storage", 50, 51, 45, 5e-6, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(LeakageRate(c.upper, c.lower, c.lowerTop, c.factor, c.sUpper, c.sLower, day),
                c.expected, 1e-15);
  }
}

TEST(GroundwaterCell, FirstLayerHeadTakesThePondAtTheSurface) {
  // 100 + (−0.0005) + 30 mm of pond; the silt storage only without a pond.
  EXPECT_DOUBLE_EQ(FirstLayerHead(100, -0.0005, true, 30, true, 50), 100 - 0.0005 + 0.030);
  EXPECT_DOUBLE_EQ(FirstLayerHead(100, -0.0005, false, 30, true, 50), 100 - 0.0005 + 0.050);
  EXPECT_DOUBLE_EQ(FirstLayerHead(100, -0.0005, false, 30, true, 0), 100 - 0.0005);
  // A table 2 mm down is no longer at the surface.
  EXPECT_DOUBLE_EQ(FirstLayerHead(100, -0.002, true, 30, true, 50), 100 - 0.002);
}

TEST(GroundwaterCell, TridiagonalSolveOfAKnownSystem) {
  // x = (1, 2, 3): rows 2x0 − x1 = 0, −x0 + 2x1 − x2 = 0, −x1 + 2x2 = 4, row by row.
  std::vector<double> lower{0, -1, -1}, diagonal{2, 2, 2}, upper{-1, -1, 0}, rhs{0, 0, 4}, x(3);
  for (std::size_t m = 1; m < 3; ++m)
    EliminateRow(lower[m], diagonal[m - 1], upper[m - 1], rhs[m - 1], diagonal[m], rhs[m]);
  x[2] = SubstitutedValue(diagonal[2], rhs[2], upper[2], 0);
  for (std::size_t m = 2; m-- > 0;)
    x[m] = SubstitutedValue(diagonal[m], rhs[m], upper[m], x[m + 1]);
  EXPECT_NEAR(x[0], 1, 1e-14);
  EXPECT_NEAR(x[1], 2, 1e-14);
  EXPECT_NEAR(x[2], 3, 1e-14);
  // One cell: the quotient.
  EXPECT_EQ(SubstitutedValue(-4, 8, 0, 0), -2);
}

TEST(GroundwaterCell, StoredVolumeAndBalance) {
  // Full layer: 1e4 m²·0.2·10 m; partly full: h_old − top + b = 95 − 100 + 10 = 5 m; dry: 0.
  EXPECT_DOUBLE_EQ(StoredVolume(1e4, 0.2, 101, 100, 10), 1e4 * 0.2 * 10);
  EXPECT_DOUBLE_EQ(StoredVolume(1e4, 0.2, 95, 100, 10), 1e4 * 0.2 * 5);
  EXPECT_DOUBLE_EQ(StoredVolume(1e4, 0.2, 85, 100, 10), 0);
  // Darcy through a face, the new heads 12 and 10 weighted by alpha, those at the start,
  // 11 and 10.5, by the rest: (alpha·2 + (1 − alpha)·0.5)/100 m · 1e-3 m²/s · 100 m · 3600 s.
  const struct { double alpha, expected; } faces[] = {{1, 7.2}, {0.5, 4.5}, {0, 1.8}};
  for (const auto& f : faces) {
    SCOPED_TRACE(f.alpha);
    EXPECT_NEAR(FaceVolume(12, 10, 11, 10.5, f.alpha, 100, 1e-3, 100, 3600), f.expected, 1e-12);
  }
  // Rise of 0.01 m at S 0.1 stores 1 mm; an inflow of 5 m³ over 1e4 m² is 0.5 mm:
  // balance 1 − 0.5 = 0.5 mm.
  CellVolumes v;
  v.stored = 2000;
  v.north = 3;
  v.below = 2;
  EXPECT_NEAR(BalanceMillimetres(10.01, 10, 0.1, v, 1e4), 0.5, 1e-9);
}

// The cell's stored water and its inflows mix; the outflows leave at the mixture, so the
// concentration stays within those mixed, however much flows out.
TEST(GroundwaterCell, TracerMixing) {
  struct Case {
    const char* name;
    CellVolumes v;  // stored, north, east, south, west, above, below (m³)
    double own;
    double expected;
  };
  // Inflows carry 7 from the north, 1 from the layer below.
  const double carried[6] = {7, 9, 9, 9, 9, 1};
  const Case cases[] = {
      {"no water moves", {1000, 0, 0, 0, 0, 0, 0}, 3, 3},
      // (1000·3 + 100·7)/1100, whatever leaves to the east.
      {"inflow and a smaller outflow", {1000, 100, -50, 0, 0, 0, 0}, 3, 3700.0 / 1100},
      // Out 1099.99 m³ of the 1100 m³ held: the rest keeps the mixture (3700/1100), which
      // the old rule, (3000 + 700 − 1099.99·3)/0.01, put at 39,997.
      {"nearly all water leaves", {1000, 100, -1099.99, 0, 0, 0, 0}, 3, 3700.0 / 1100},
      // More leaves than the cell held (the layer falls below its bottom): the little
      // water that stays is still the mixture, not 0 or a negative amount.
      {"more leaves than was held", {197, 4, -2, 0, 0, 0, -203}, 0.5, (197 * 0.5 + 4 * 7) / 201},
      {"a dry cell passes its inflow on", {0, 0, 0, 0, 0, 0, 2}, 3, 1},
      {"no water at all keeps its value", {0, 0, -1, 0, 0, 0, 0}, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(MixedTracerConcentration(c.v, c.own, carried), c.expected, 1e-12);
  }
}

TEST(GroundwaterSor, SmallestStableTimeWeight) {
  // 1/2 − 1/(2·dt·ΣC/(A·S)): a cell storing more than its faces move in a sub-step (at
  // most 1) takes any weight, a stiff one needs nearly 1/2.
  const struct {
    double stiffness, expected;
  } cases[] = {{0, 0}, {0.5, 0}, {1, 0}, {2, 0.25}, {144.1, 0.5 - 0.5 / 144.1}, {1e12, 0.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stiffness);
    EXPECT_NEAR(SmallestStableAlpha(c.stiffness), c.expected, 1e-12);
  }
  // A side carries at most K·(b + 0.01 m): 1e-4 · 10.01.
  EXPECT_DOUBLE_EQ(SideTransmissivityBound(1e-4, 10), 1e-4 * 10.01);
}

TEST(GroundwaterCell, OscillationNeedsTwoOppositeSwings) {
  struct Case {
    double previous, current;
    bool expected;
  };
  const Case cases[] = {{0.1, -0.1, true},
                        {-0.1, 0.1, true},
                        {0.1, 0.1, false},
                        {0.001, -0.1, false},
                        {0.1, -0.001, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.previous) + " then " + std::to_string(c.current));
    EXPECT_EQ(IsOscillating(c.previous, c.current, 0.01), c.expected);
  }
}

}  // namespace
}  // namespace hydmo::test
