// The pieces of the snow step that work on one cell or one small grid: day values of
// the monthly tables, albedo, release of melt water, glacier melt, firn layers,
// permafrost, the linear storages of glacier runoff and the slides.
#include "vertical/snow_step_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/grid_allocator.h"
#include "vertical/snow_model.h"

namespace hydmo::test {
namespace {

constexpr double N = -9999;

TEST(MonthlyTableDayValue, MidMonthGivesTheMonthAndEdgesBlendTheNeighbours) {
  // t[m] = 10 · m; entry 0 repeats December (120), entry 13 January (10).
  double t[14];
  for (int m = 1; m <= 12; ++m) t[m] = 10.0 * m;
  t[0] = 120;
  t[13] = 10;
  struct Case {
    int day, month, length;
    double expected;
  } cases[] = {
      {15, 3, 31, 30},                              // day 15: the month itself
      {16, 3, 31, 30},                              // day 16 too
      {1, 3, 31, (14 * 20.0 + 16 * 30.0) / 30},     // 1 March: (14·Feb + 16·Mar) / 30
      {1, 1, 31, (14 * 120.0 + 16 * 10.0) / 30},    // 1 January reaches back to December
      {31, 12, 31, (16 * 120.0 + 15 * 10.0) / 31},  // 31 December reaches on to January
      {28, 2, 28, (16 * 20.0 + 12 * 30.0) / 28},    // end of February toward March
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.day) + "." + std::to_string(c.month));
    EXPECT_NEAR(MonthlyTableDayValue(t, c.day, c.month, c.length), c.expected, 1e-12);
  }
}

TEST(SnowAlbedo, DecaysFasterOnColdDays) {
  EXPECT_DOUBLE_EQ(SnowAlbedo(0.5, 0.9, 0, -3), 0.9);
  EXPECT_NEAR(SnowAlbedo(0.5, 0.9, 10, -1), 0.5 + 0.4 * std::exp(-1.2), 1e-12);
  EXPECT_NEAR(SnowAlbedo(0.5, 0.9, 10, 0), 0.5 + 0.4 * std::exp(-1.2), 1e-12);
  EXPECT_NEAR(SnowAlbedo(0.5, 0.9, 10, 0.1), 0.5 + 0.4 * std::exp(-0.5), 1e-12);
}

TEST(ApplySnowMelt, ReleasesWaterAboveTheHoldingCapacity) {
  struct Case {
    const char* name;
    double melt, S, W;
    double applied, outflow, meltOnly, S1, W1;
  } cases[] = {
      // 3 mm melt: S 7, W 3, held 0.1 · 7 = 0.7, 2.3 leave.
      {"melt", 3, 10, 0, 3, 2.3, 2.3, 7, 0.7},
      // No melt: the 5 - 1 mm above the capacity leave, but are no melt.
      {"excess without melt", 0, 10, 5, 0, 4, 0, 10, 1},
      // More melt than snow: all of it leaves.
      {"melt beyond the pack", 20, 10, 0, 10, 10, 10, 0, 0},
      // A snow-free cell passes all its rain.
      {"rain on no snow", 5, 0, 4, 0, 4, 0, 0, 0},
      // Within the capacity nothing leaves.
      {"held", 0.5, 10, 0.4, 0.5, 0, 0, 9.5, 0.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double S = c.S;
    double W = c.W;
    const MeltRelease out = ApplySnowMelt(c.melt, 0.1, S, W);
    EXPECT_NEAR(out.applied, c.applied, 1e-12);
    EXPECT_NEAR(out.outflow, c.outflow, 1e-12);
    EXPECT_NEAR(out.meltOnly, c.meltOnly, 1e-12);
    EXPECT_NEAR(S, c.S1, 1e-12);
    EXPECT_NEAR(W, c.W1, 1e-12);
  }
}

TEST(ReleaseSnowTracer, TheOutflowTakesItsShareWithinTheLimit) {
  struct Case {
    const char* name;
    double stored, outflow, volume, maxConc;
    double released, left;
  } cases[] = {
      // 2 of 10 mm leave with a fifth of 30.
      {"share", 30, 2, 10, 1000, 6, 24},
      // max_conc 1: at most 1 · 2 mm.
      {"limited", 30, 2, 10, 1, 2, 28},
      {"no water", 30, 0, 0, 1000, 0, 30},
      // The whole pack leaves with all it holds; stored · outflow / outflow rounds above
      // stored for these values and left the amount 1.8e-15 below 0.
      {"whole pack", 15.168425546645881, 11.751612122871189, 11.751612122871189, 1000,
       15.168425546645881, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double stored = c.stored;
    EXPECT_DOUBLE_EQ(ReleaseSnowTracer(stored, c.outflow, c.volume, c.maxConc), c.released);
    EXPECT_GE(stored, 0);
    EXPECT_DOUBLE_EQ(stored, c.left);
  }
}

TEST(GlacierIceFirnMelt, TemperatureIndexAndRadiationMethods) {
  GlacierMeltInput base;
  base.temperature = 5;
  base.T0 = 0;
  base.stepsPerDay = 2;
  base.DDFice = 6;
  base.DDFfirn = 4;
  base.MF = 1;
  base.radiation = 100;
  base.AiceOfDay = 0.002;
  base.AsnowOfDay = 0.003;
  struct Case {
    const char* name;
    int method;
    bool firn;
    double debris, scaling, L;
    double ice, firnMelt;
  } cases[] = {
      // 6 · 5 / 2 = 15, less 1 mm of snow melt on the glacier.
      {"1 ice", 1, false, 1, 1, 1, 14, 0},
      // Debris 0.5 and scaling 2 cancel; DDFfirn 4 · 5 / 2 = 10.
      {"1 firn", 1, true, 0.5, 2, 0, 0, 10},
      {"11 ice, debris", 11, false, 0.5, 1, 0, 7.5, 0},
      {"11 firn", 11, true, 1, 1, 2, 0, 8},
      // (100 · 0.002 + 1 / 2) · 0.5 · 2 · 5 = 3.5.
      {"2 ice", 2, false, 0.5, 2, 0, 3.5, 0},
      // (100 · 0.003 + 1 / 2) · 5 = 4; debris does not touch firn.
      {"2 firn", 2, true, 0.5, 2, 0, 0, 4},
      {"12 ice", 12, false, 1, 1, 0.5, 3.5 - 0.5, 0},
      {"13 firn", 13, true, 1, 1, 1, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlacierMeltInput in = base;
    in.method = c.method;
    in.firn = c.firn;
    in.debris = c.debris;
    in.debrisScaling = c.scaling;
    in.snowMeltOnGlacier = c.L;
    const GlacierMelt out = GlacierIceFirnMelt(in);
    EXPECT_NEAR(out.ice, c.ice, 1e-12);
    EXPECT_NEAR(out.firn, c.firnMelt, 1e-12);
  }
}

TEST(TakeFirnMelt, EmptiesLayersFromTheTopAndReturnsTheRest) {
  struct Case {
    const char* name;
    double h;
    std::vector<double> after;  // elements 0..3
    double rest;
  } cases[] = {
      {"within the first layer", 2, {6, 3, 3, N}, 0},
      {"into the second layer", 6, {2, 0, 2, N}, 0},
      {"beyond all layers", 10, {0, 0, 0, 0}, 2},  // the nodata layer gave 0,
      {"nothing", 0, {8, 5, 3, N}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double levels[4] = {8, 5, 3, N};  // the third layer is nodata, counted as 0
    EXPECT_NEAR(TakeFirnMelt(levels, 3, c.h, N), c.rest, 1e-12);
    for (int k = 0; k <= 3; ++k) EXPECT_NEAR(levels[k], c.after[static_cast<size_t>(k)], 1e-12);
  }
}

TEST(UpdatePermafrost, ThawsWhileSnowFreeAndRefreezesUnderLastingSnow) {
  struct Case {
    const char* name;
    double swe;
    PermafrostCell before, after;
  } cases[] = {
      // 3 + 1 snow-free days: √4 · 0.1 = 0.2 m; roots at 0.5 m go up to it.
      {"thaw", 0, {0, 3, 0.1, 0.5}, {0, 4, 0.2, 0.2}},
      // 10 mm is not more than Max_SWE_SnowFree: still snow-free.
      {"thin snow", 10, {0, 8, 0, 1}, {0, 9, 0.3, 0.3}},
      // The fifth snow day reaches Min_Snow_Age_Refreeze: frozen again.
      {"refreeze", 20, {4, 9, 0.3, 0.3}, {5, 0, 0, 0}},
      // Snow for too short a time: thaw depth kept.
      {"young snow", 20, {1, 9, 0.3, 0.3}, {2, 9, 0.3, 0.3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PermafrostCell cell = c.before;
    UpdatePermafrost(c.swe, 10, 5, 1, 0.1, cell);
    EXPECT_NEAR(cell.snowCoverDays, c.after.snowCoverDays, 1e-12);
    EXPECT_NEAR(cell.snowFreeDays, c.after.snowFreeDays, 1e-12);
    EXPECT_NEAR(cell.thawDepth, c.after.thawDepth, 1e-12);
    EXPECT_NEAR(cell.rootDepth, c.after.rootDepth, 1e-12);
  }
}

TEST(LinearStorageOutflow, ClosedFormAndNoGlacierShare) {
  const double keep = std::exp(-0.1);  // dt 1 h, k 10 h
  EXPECT_NEAR(LinearStorageOutflow(1, 2, 0.5, 1, 10), (1 - keep) * 4 + keep * 1, 1e-12);
  EXPECT_DOUBLE_EQ(LinearStorageOutflow(1, 2, 0, 1, 10), 0);
}

// A whole domain of rows × cols for the slides; every grid 1-based.
class SlideTest : public ::testing::Test {
 protected:
  void Build(int rows, int cols) {
    d_.nrows = rows;
    d_.ncols = cols;
    d_.nodata = N;
    d_.minSlideSlope = 30;
    d_.slideMassFrac = 0.1;
    for (GridMatrix* g :
         {&d_.zone, &d_.total, &d_.liquid, &d_.solid, &d_.share[0], &d_.share[1], &d_.share[2],
          &d_.share[3], &d_.slope, &d_.maxDeposition, &d_.orderRow, &d_.orderCol, &d_.inputMass,
          &d_.mobileMass, &d_.deposition, &elevation_}) {
      *g = memory_.matrix(1, rows, 1, cols, rows);
      for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) (*g)[r][c] = 0;
      grids_.push_back(*g);
    }
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= cols; ++c) {
        d_.zone[r][c] = 1;
        d_.slope[r][c] = 40;
        d_.maxDeposition[r][c] = 1000;
      }
  }
  // The slide order from the elevations, as the set-up builds it.
  void Order() {
    std::vector<ElevationOrderCell> cells;
    for (int r = 1; r <= d_.nrows; ++r)
      for (int c = 1; c <= d_.ncols; ++c)
        if (d_.zone[r][c] != N) cells.push_back({r, c, elevation_[r][c]});
    const auto order = DescendingElevationOrder(cells);
    size_t k = 0;
    for (int r = 1; r <= d_.nrows; ++r)
      for (int c = 1; c <= d_.ncols; ++c) {
        if (d_.zone[r][c] == N) {
          d_.orderRow[r][c] = d_.orderCol[r][c] = N;
          continue;
        }
        d_.orderRow[r][c] = order[k].row;
        d_.orderCol[r][c] = order[k].col;
        ++k;
      }
  }
  void Snow(int r, int c, double total, double liquid) {
    d_.total[r][c] = total;
    d_.liquid[r][c] = liquid;
    d_.solid[r][c] = total - liquid;
  }
  void TearDown() override {
    for (GridMatrix g : grids_) memory_.FreeMatrix(g, 1, d_.nrows, 1, d_.ncols);
  }
  GridAllocator memory_;
  std::vector<GridMatrix> grids_;
  GridMatrix elevation_ = nullptr;
  SlideDomain d_;
};

TEST_F(SlideTest, OverflowBeyondTheLargestDepositionPassesOn) {
  // One row falling to the east: 300 m, 200 m, 100 m; every cell gives all to the east.
  Build(1, 3);
  for (int c = 1; c <= 3; ++c) {
    elevation_[1][c] = 400 - 100 * c;
    d_.share[2][1][c] = 1;
  }
  d_.maxDeposition[1][2] = 5;
  Snow(1, 1, 100, 10);
  Order();
  RunSlides(d_);
  // Cell 1 sets 10 % = 10 mm moving; cell 2 keeps 5 and passes 5 on to cell 3, which
  // has no eastern neighbour and keeps what it got.
  EXPECT_DOUBLE_EQ(d_.inputMass[1][1], 10);
  EXPECT_DOUBLE_EQ(d_.total[1][1], 90);
  EXPECT_DOUBLE_EQ(d_.liquid[1][1], 9);  // the liquid share 10 % stays
  EXPECT_DOUBLE_EQ(d_.solid[1][1], 81);
  EXPECT_DOUBLE_EQ(d_.deposition[1][2], 5);
  EXPECT_DOUBLE_EQ(d_.mobileMass[1][2], 0);
  EXPECT_DOUBLE_EQ(d_.total[1][2], 5);
  EXPECT_DOUBLE_EQ(d_.solid[1][2], 5);
  EXPECT_DOUBLE_EQ(d_.deposition[1][3], 5);
  EXPECT_DOUBLE_EQ(d_.total[1][3], 5);
}

TEST_F(SlideTest, ACellWithoutSlideNeighboursKeepsItsMobileMass) {
  // Its only eastern neighbour lies in another zone.
  Build(1, 2);
  d_.zone[1][2] = 2;
  elevation_[1][1] = 200;
  elevation_[1][2] = 100;
  d_.share[2][1][1] = 1;
  Snow(1, 1, 50, 0);
  Order();
  RunSlides(d_);
  EXPECT_DOUBLE_EQ(d_.inputMass[1][1], 5);
  EXPECT_DOUBLE_EQ(d_.mobileMass[1][1], 5);
  EXPECT_DOUBLE_EQ(d_.total[1][1], 50);  // 45 + 5 put back
  EXPECT_DOUBLE_EQ(d_.total[1][2], 0);
}

TEST_F(SlideTest, AFlatCellPassesOnWhatArrives) {
  Build(1, 3);
  for (int c = 1; c <= 3; ++c) {
    elevation_[1][c] = 400 - 100 * c;
    d_.share[2][1][c] = 1;
  }
  d_.slope[1][2] = 10;  // flatter than 30 degrees
  d_.maxDeposition[1][2] = 0;
  Snow(1, 1, 100, 0);
  Snow(1, 2, 100, 0);
  Order();
  RunSlides(d_);
  EXPECT_DOUBLE_EQ(d_.inputMass[1][2], 0);  // starts no slide of its own snow
  EXPECT_DOUBLE_EQ(d_.total[1][2], 100);
  EXPECT_DOUBLE_EQ(d_.deposition[1][3], 10);  // the 10 mm from above went through
  EXPECT_DOUBLE_EQ(d_.total[1][3], 10);
}

TEST_F(SlideTest, TotalSnowOfADomainWithoutGlaciersIsKept) {
  // 6 × 5 cells with a hole, random shares, slopes, depositions and snow.
  Build(6, 5);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> u(0, 1);
  for (int r = 1; r <= 6; ++r)
    for (int c = 1; c <= 5; ++c) {
      elevation_[r][c] = std::floor(u(random) * 5) * 100;  // with ties
      for (int k = 0; k < 4; ++k) d_.share[k][r][c] = u(random) < 0.3 ? 0 : u(random);
      d_.slope[r][c] = 60 * u(random);
      d_.maxDeposition[r][c] = 5 * u(random);
      d_.zone[r][c] = c <= 3 ? 1 : 2;
      const double z = u(random) < 0.2 ? 0 : 200 * u(random);
      Snow(r, c, z, z * 0.1 * u(random));
    }
  d_.zone[3][3] = N;
  Snow(3, 3, 0, 0);
  d_.slideMassFrac = 0.4;
  Order();
  double before = 0;
  for (int r = 1; r <= 6; ++r)
    for (int c = 1; c <= 5; ++c)
      if (d_.zone[r][c] != N) before += d_.total[r][c];
  RunSlides(d_);
  double after = 0;
  double moved = 0;
  for (int r = 1; r <= 6; ++r)
    for (int c = 1; c <= 5; ++c) {
      if (d_.zone[r][c] == N) continue;
      after += d_.total[r][c];
      moved += d_.inputMass[r][c];
      EXPECT_NEAR(d_.total[r][c], d_.solid[r][c] + d_.liquid[r][c], 1e-9);
    }
  EXPECT_GT(moved, 1);  // the slides did move snow
  EXPECT_NEAR(after, before, 1e-9);
}

}  // namespace
}  // namespace hydmo::test
