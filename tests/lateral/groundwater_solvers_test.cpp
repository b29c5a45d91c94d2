// The groundwater solvers against closed forms of groundwater hydraulics, on layer 2 of
// a two-layer set-up: "gw_kolmation_1" is 0 and both layers store alike, so layer 2 is
// an aquifer of its own while layer 1 follows the soil model's table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "groundwater_fixture.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;

// Surface at 100 m, a 2 m soil profile: layer 2 starts at 98 m.
constexpr double kLayer2Top = 98;

// Both layers store alike, so that layer 2 behaves as an aquifer of its own.
void SetStorage(GroundwaterDomain& d, double storage) {
  for (const char* name : {"gw_storage_coeff_1", "gw_storage_coeff_2"})
    d.Set(name, [storage](int, int) { return storage; });
}

TEST_F(GroundwaterTest, SteadyConfinedFlowBetweenFixedHeadsIsLinear) {
  // 3 x 11 cells of 100 m, heads held at 120 m (column 1) and 110 m (column 11): the
  // head falls by 1 m per cell, h = 121 − c, and every x-face carries
  // K·Δh/L = 1e-4 m/s · 10 m / 1000 m = 1e-6 m/s.
  GroundwaterDomain& d = Domain(3, 11);
  d.SetDefaults(2);
  SetStorage(d, 1e-5);
  d.Set("gw_boundary_fix_h_2", [](int, int c) {
    return c == 1 ? 120.0 : c == 11 ? 110.0 : kGwNodata;
  });
  GroundwaterSection section;
  section.timeStep = 1440;
  section.relaxation = 1.5;
  Build(section);
  Run(10);
  const GridMatrix h = Head(2);
  const GridMatrix flowX = domain_->model->LayerGrid(2, kLayerFlowX);
  const GridMatrix flowY = domain_->model->LayerGrid(2, kLayerFlowY);
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 11; ++c) {
      SCOPED_TRACE("row " + std::to_string(r) + ", column " + std::to_string(c));
      EXPECT_NEAR(h[r][c], 121.0 - c, 1e-6);
      if (c < 11) {
        EXPECT_NEAR(flowX[r][c], 1e-6, 1e-12);
      }
      EXPECT_NEAR(flowY[r][c], 0, 1e-12);
    }
}

TEST_F(GroundwaterTest, PumpedWellFollowsThiem) {
  // 41 x 41 cells of 10 m, T = 1e-4 m/s · 20 m = 2e-3 m²/s, a well of Q = 0.01 m³/s at
  // the centre, every cell from R = 150 m outward held at the Thiem head
  // h(r) = 150 − Q/(2πT)·ln(R/r). Drawdown s(r) = Q/(2πT)·ln(R/r).
  constexpr int kSize = 41;
  constexpr int kCentre = 21;
  constexpr double kDx = 10;
  constexpr double kT = 1e-4 * 20;
  constexpr double kQ = 0.01;
  constexpr double kRing = 150;
  const double scale = kQ / (2 * std::numbers::pi * kT);
  auto radius = [&](int r, int c) { return kDx * std::hypot(r - kCentre, c - kCentre); };
  GroundwaterDomain& d = Domain(kSize, kSize);
  d.cellsize = kDx;
  d.SetDefaults(2);
  d.Set("aquifer_thickness_2", [](int, int) { return 20.0; });
  SetStorage(d, 1e-5);
  d.Set("gw_boundary_fix_h_2", [&](int r, int c) {
    const double x = radius(r, c);
    return x >= kRing ? 150 - scale * std::log(kRing / x) : kGwNodata;
  });
  d.Set("gw_boundary_fix_q_2",
        [&](int r, int c) { return r == kCentre && c == kCentre ? -kQ / (kDx * kDx) : kGwNodata; });
  GroundwaterSection section;
  section.timeStep = 1440;
  section.relaxation = 1.9;
  section.maxIterations = 20000;
  Build(section);
  Run(4);
  const GridMatrix h = Head(2);
  for (int r = 1; r <= kSize; ++r)
    for (int c = 1; c <= kSize; ++c) {
      const double x = radius(r, c);
      if (x < 3 * kDx || x >= kRing) continue;
      SCOPED_TRACE("r = " + std::to_string(x) + " m");
      const double thiem = scale * std::log(kRing / x);
      EXPECT_NEAR(150 - h[r][c], thiem, 0.01 * thiem);
    }
  // At the well the head is that of the equivalent radius 0.208·Δx (Peaceman).
  const double well = scale * std::log(kRing / (0.208 * kDx));
  EXPECT_NEAR(150 - h[kCentre][kCentre], well, 0.02 * well);
}

TEST_F(GroundwaterTest, UnconfinedStripWithRechargeFollowsDupuit) {
  // A strip of 51 cells of 20 m over a base at 48 m (layer 2 from 98 m, 50 m thick),
  // saturated thickness held at h1 = 12 m (x = 0) and h2 = 7 m (x = L = 1000 m), recharge
  // W = 1e-8 m/s, K = 1e-4 m/s:
  //   h(x)² = h1² − (h1² − h2²)·x/L + (W/K)·x·(L − x).
  constexpr int kCells = 51;
  constexpr double kDx = 20;
  constexpr double kBase = 48;
  constexpr double kW = 1e-8;
  constexpr double kK = 1e-4;
  constexpr double kL = (kCells - 1) * kDx;
  GroundwaterDomain& d = Domain(3, kCells);
  d.cellsize = kDx;
  d.SetDefaults(2);
  d.Set("aquifer_thickness_2", [](int, int) { return 50.0; });
  SetStorage(d, 1e-4);
  d.Set("gw_boundary_fix_h_2", [](int, int c) {
    return c == 1 ? kBase + 12 : c == kCells ? kBase + 7 : kGwNodata;
  });
  d.Set("gw_boundary_fix_q_2", [](int, int c) { return c == 1 || c == kCells ? kGwNodata : kW; });
  GroundwaterSection section;
  section.timeStep = 1440;
  section.relaxation = 1.9;
  section.maxIterations = 50000;
  Build(section);
  Run(40);
  const GridMatrix h = Head(2);
  for (int c = 1; c <= kCells; ++c) {
    const double x = (c - 1) * kDx;
    const double dupuit = std::sqrt(144 - (144 - 49) * x / kL + kW / kK * x * (kL - x));
    SCOPED_TRACE("x = " + std::to_string(x) + " m");
    for (int r = 1; r <= 3; ++r) EXPECT_NEAR(h[r][c] - kBase, dupuit, 0.005 * dupuit);
  }
  EXPECT_LT(h[2][26], kLayer2Top);  // unconfined throughout
}

TEST_F(GroundwaterTest, HeadStepSpreadsAlongAConfinedStripAsErfc) {
  // A strip of 201 cells of 10 m starting at 100 m, its first cell raised to 105 m at
  // t = 0; T = 1e-4 m/s · 10 m = 1e-3 m²/s, S = 1e-3, so T/S = 1 m²/s:
  //   h(x, t) = 100 + 5·erfc(x / (2·√(t·T/S))).
  constexpr int kCells = 201;
  constexpr double kDx = 10;
  constexpr double kDiffusivity = 1e-3 / 1e-3;
  GroundwaterDomain& d = Domain(1, kCells);
  d.cellsize = kDx;
  d.SetDefaults(2);
  d.Set("groundwater_distance", [](int, int) { return 0.0; });
  SetStorage(d, 1e-3);
  d.Set("gw_boundary_fix_h_2", [](int, int c) { return c == 1 ? 105.0 : kGwNodata; });
  GroundwaterSection section;
  section.timeStep = 60;
  section.relaxation = 1.5;
  constexpr int kSubsteps = 4;  // 900 s each
  Build(section, kSubsteps);
  int done = 0;
  for (const double hours : {12.0, 24.0, 48.0}) {
    const int target = static_cast<int>(hours * kSubsteps);
    Run(target - done, done);
    done = target;
    const double t = hours * 3600;
    const GridMatrix h = Head(2);
    for (int c = 1; c <= kCells; ++c) {
      const double x = (c - 1) * kDx;
      const double expected = 100 + 5 * std::erfc(x / (2 * std::sqrt(t * kDiffusivity)));
      SCOPED_TRACE("t = " + std::to_string(hours) + " h, x = " + std::to_string(x) + " m");
      EXPECT_NEAR(h[1][c], expected, 0.02 * 5);
    }
  }
}

// 6 x 8 cells of 10 m: heads held at both ends, a pumped cell and conductivities that
// vary from cell to cell, lower across the rows.
void SetUpSteadyComparison(GroundwaterDomain& d) {
  d.cellsize = 10;
  d.SetDefaults(2);
  d.Set("gw_k_x_2", [](int r, int c) { return 1e-4 * (1 + 0.5 * std::sin(r + 2.0 * c)); });
  d.Set("gw_k_y_2", [](int r, int c) { return 2e-5 * (1 + 0.5 * std::cos(2.0 * r - c)); });
  d.Set("gw_boundary_fix_h_2", [](int, int c) {
    return c == 1 ? 105.0 : c == 8 ? 100.0 : kGwNodata;
  });
  d.Set("gw_boundary_fix_q_2", [](int r, int c) { return r == 3 && c == 4 ? -2e-5 : kGwNodata; });
}

TEST_F(GroundwaterTest, SolversAgreeAtSteadyState) {
  struct Variant {
    const char* name;
    int method;
    double relaxation;
    double timeStep;  // minutes
  };
  const Variant variants[] = {{"point SOR, fixed factor", kPointSor, 1.5, 1440},
                              {"point SOR, adaptive factor", kPointSor, 0, 1440},
                              {"line relaxation", kLineImplicit, 1, 1440}};
  std::vector<std::vector<double>> heads;
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    SetUpSteadyComparison(Domain(6, 8));
    GroundwaterSection section;
    section.method = v.method;
    section.relaxation = v.relaxation;
    section.timeStep = v.timeStep;
    section.allowedError = 1e-13;
    section.maxIterations = 5000;
    Build(section);
    const GridMatrix h = Head(2);
    std::vector<double> now(48, 0.0);
    // Sub-steps until a sub-step moves no head by more than 1e-11 m.
    double moved = 1;
    int done = 0;
    for (; done < 5000 && moved > 1e-11; ++done) {
      Run(1, done);
      moved = 0;
      for (int r = 1; r <= 6; ++r)
        for (int c = 1; c <= 8; ++c) {
          double& before = now[static_cast<std::size_t>((r - 1) * 8 + c - 1)];
          moved = std::max(moved, std::fabs(h[r][c] - before));
          before = h[r][c];
        }
    }
    ASSERT_LE(moved, 1e-11) << "no steady state after " << done << " sub-steps";
    heads.push_back(now);
  }
  for (std::size_t v = 1; v < heads.size(); ++v)
    for (std::size_t k = 0; k < heads[0].size(); ++k)
      EXPECT_NEAR(heads[v][k], heads[0][k], 1e-6) << variants[v].name << ", cell " << k;
  // The well draws the heads below the straight line between the ends.
  EXPECT_LT(heads[0][2 * 8 + 3], 105 - 5.0 * 3 / 7);
}

// ---- held heads and the equations both solvers solve ----

struct SolverVariant {
  const char* name;
  int method;
};
constexpr SolverVariant kBothSolvers[] = {{"point SOR", kPointSor},
                                          {"line relaxation", kLineImplicit}};

// One section for either solver: point SOR iterated to round-off.
GroundwaterSection SolverSection(int method, int layers) {
  GroundwaterSection section;
  section.method = method;
  section.layers = layers;
  section.timeStep = 1440;  // one daily sub-step: dt = 86400 s
  section.allowedError = 1e-13;
  section.maxIterations = 10000;
  return section;
}

struct HeldHeadCase {
  const char* name;
  int cols;
  int layers;
  std::function<void(GroundwaterDomain&)> setUp;
  int layer;                     // the layer checked
  std::vector<double> expected;  // its heads, columns 1..cols, after every sub-step
  int substeps;
};

// A cell held at a fixed head has that head from the start, in every layer and every
// sub-step: its neighbours and the layers below see it from the first sub-step on, with
// either solver.
TEST_F(GroundwaterTest, HeldHeadsActFromTheStartWithEitherSolver) {
  constexpr double kDay = 86400;
  const HeldHeadCase cases[] = {
      // 1 x 3 on layer 2 (top 98 m, b = 10 m, K = 1e-4 m/s), from 98 m, column 3 held at
      // 110 m. Every side carries T = 1e-3 m²/s (unconfined at 98 m: K·(98 − 98 + 10);
      // confined at 110 m: K·b), so each face conducts C = 1e-3 m²/s. With
      // S = 8.64e-3 the storage term A·S/dt = 1e4 · 8.64e-3 / 86400 = 1e-3 equals C:
      // with x = h − 98, 2x1 = x2 and 3x2 − x1 = 12, so x2 = 4.8 and x1 = 2.4.
      {"a held head of layer 2 reaches its neighbours in the first sub-step",
       3,
       2,
       [](GroundwaterDomain& d) {
         d.Set("gw_storage_coeff_1", [](int, int) { return 8.64e-3; });
         d.Set("gw_storage_coeff_2", [](int, int) { return 8.64e-3; });
         d.Set("gw_boundary_fix_h_2", [](int, int c) { return c == 3 ? 110.0 : kGwNodata; });
       },
       2,
       {100.4, 102.8, 110},
       1},
      // 1 x 3 on layer 1 (top 100 m, the 2 m soil profile) with the table at 99 m,
      // column 3 held at 110 m, in each of two sub-steps. The free sides carry
      // K·(99 − 100 + 2) = 1e-4 m²/s, the held one K·b = 2e-4 (confined), so the faces
      // conduct C = 1e-4 and, harmonically, 2·1e-4·2e-4 / 3e-4 = 4C/3; S = 8.64e-4 makes
      // A·S/dt = 1e-4 = C: with x = h − 99, 2x1 = x2 and (10/3)x2 − x1 = (4/3)·11, so
      // x2 = 88/17 and x1 = 44/17. The free cells start again from the table in every
      // sub-step, the held one from its head.
      {"a held head of layer 1 acts in every sub-step",
       3,
       1,
       [](GroundwaterDomain& d) {
         d.Set("groundwater_distance", [](int, int) { return -1.0; });
         d.Set("gw_storage_coeff_1", [](int, int) { return 8.64e-4; });
         d.Set("gw_boundary_fix_h_1", [](int, int c) { return c == 3 ? 110.0 : kGwNodata; });
       },
       1,
       {99 + 44.0 / 17, 99 + 88.0 / 17, 110},
       2},
      // One cell in three layers, layer 3 held at 100.5 m, layers 1 and 2 at 98 m:
      // leakage between layers 2 and 3 is 1e-7 1/s · min(100.5 − 98, 1 m) = 1e-7 m/s up
      // into layer 2 from the first sub-step on, which rises by 1e-7 · 86400 / 0.1 =
      // 0.0864 m in a day.
      {"a held head of layer 3 leaks into layer 2 in the first sub-step",
       1,
       3,
       [](GroundwaterDomain& d) {
         d.Set("gw_kolmation_2", [](int, int) { return 1e-7; });
         d.Set("gw_boundary_fix_h_3", [](int, int) { return 100.5; });
       },
       2,
       {98 + 1e-7 * kDay / 0.1},
       1},
  };
  for (const HeldHeadCase& c : cases) {
    for (const SolverVariant& solver : kBothSolvers) {
      SCOPED_TRACE(std::string(c.name) + ", " + solver.name);
      GroundwaterDomain& d = Domain(1, c.cols);
      d.SetDefaults(c.layers);
      c.setUp(d);
      Build(SolverSection(solver.method, c.layers));
      for (int k = 0; k < c.substeps; ++k) {
        Run(1, k);
        const GridMatrix h = Head(c.layer);
        for (int col = 1; col <= c.cols; ++col)
          EXPECT_NEAR(h[1][col], c.expected[static_cast<std::size_t>(col) - 1], 1e-9)
              << "sub-step " << k + 1 << ", column " << col;
      }
      // A held cell hands the soil no baseflow: its head neither fell nor rose.
      if (c.layer == 1) {
        EXPECT_EQ(d.Grid("baseflow")[1][c.cols], 0);
      }
    }
  }
}

// A lower layer stores with the first layer's coefficient (the drainable storage the
// soil model writes) while it is not full, its head at the sub-step's start below its
// top, and with its own coefficient from its top up. One cell, two layers (layer 2 from
// 98 m), S_1 = 0.2, S_2 = 0.05, a fixed flux of q = 1e-7 m/s into layer 2, daily
// sub-steps of dt = 86400 s: each sub-step raises the head by q·dt/S, 0.0432 m with S_1,
// 0.1728 m with S_2, and the balance (storage change minus inflow, the fixed flux not in
// it) holds q·dt = 8.64 mm in every sub-step, with either solver.
struct StorageCase {
  const char* name;
  double distance;  // groundwater_distance (m): both layers start at 100 m + distance
  int substeps;
  double head;  // of layer 2 after the sub-steps
};

TEST_F(GroundwaterTest, LowerLayerStoresWithTheFirstLayersCoefficientUntilItIsFull) {
  constexpr double kRiseFirst = 1e-7 * 86400 / 0.2;  // 0.0432 m
  constexpr double kRiseOwn = 1e-7 * 86400 / 0.05;   // 0.1728 m
  const StorageCase cases[] = {
      {"not full, 95 m below a top of 98 m: S_1", -5, 1, 95 + kRiseFirst},
      {"full at its top, 98 m: S_2", -2, 1, 98 + kRiseOwn},
      {"full, 99 m: S_2", -1, 1, 99 + kRiseOwn},
      // 97.95 m: S_1 in the first two sub-steps (97.9932 m after the first), S_2 once
      // the head at a sub-step's start has reached the top (98.0364 m after the second).
      {"filling up across its top, from 97.95 m", -2.05, 3, 97.95 + 2 * kRiseFirst + kRiseOwn},
  };
  for (const StorageCase& c : cases) {
    for (const SolverVariant& solver : kBothSolvers) {
      SCOPED_TRACE(std::string(c.name) + ", " + solver.name);
      GroundwaterDomain& d = Domain(1, 1);
      d.SetDefaults(2);
      d.Set("groundwater_distance", [&c](int, int) { return c.distance; });
      d.Set("gw_storage_coeff_1", [](int, int) { return 0.2; });
      d.Set("gw_storage_coeff_2", [](int, int) { return 0.05; });
      d.Set("gw_boundary_fix_q_2", [](int, int) { return 1e-7; });
      GroundwaterModel& m = Build(SolverSection(solver.method, 2));
      for (int k = 0; k < c.substeps; ++k) {
        Run(1, k);
        EXPECT_NEAR(m.LayerGrid(2, kLayerBalance)[1][1], 1e-7 * 86400 * 1000, 1e-9)
            << "sub-step " << k + 1 << " (mm)";
      }
      EXPECT_NEAR(Head(2)[1][1], c.head, 1e-12);
    }
  }
}

// Two layers leaking into each other, layer 2 held at 96 m in one cell and partly below
// its top (98 m), cells of it filling across that top: with either solver the balance of
// every cell that is not held closes in every sub-step (storage change with the
// coefficient of a full or a not full layer, less the lateral and vertical inflow as the
// solver moved it), and the held cell's balance books the water the other cells of its
// layer lost to it, so that the balances sum to the water the aquifer stored and the
// solver is a choice of speed, not of physics. Both solvers solve the same equations, the
// line relaxation each row at once with the rows above and below as they stand, and give
// the same heads, in one row and across the rows.
//
//   layer 2 of three rows, the table at 100 m − 0.5 m − 0.4 m·column − 0.2 m·(row − 1)
//   (the one row: the first of them, held in its last cell):
//     . . . . . .
//     . . . . . H    H: held at 96 m, with neighbours in its row and across the rows
//     . . . . . .
struct BalanceDomain {
  const char* name;
  int rows;
  int heldRow;  // layer 2 is held in the last column of this row
  // Cells of 100 m, else rows of cells 90, 100 and 110 m wide and 80, 100 and 125 m long:
  // each cell measures a face's distance by its own size, so that a face carries more
  // water one way than back, and only the balance of each cell closes.
  bool uniformCells;
};

TEST_F(GroundwaterTest, SolversAgreeWithLeakageAndTheirBalancesClose) {
  constexpr int kCols = 6;
  constexpr int kSubsteps = 8;
  constexpr double kDt = 86400;  // s: one daily sub-step
  constexpr double kFirstS = 0.2;
  constexpr double kHeld = 96;      // m
  constexpr double kClosed = 1e-6;  // mm: the point SOR's iteration error
  auto ownStorage = [](int c) { return 0.02 + 0.01 * c; };
  const BalanceDomain domains[] = {{"one row", 1, 1, true},
                                   {"three rows", 3, 2, true},
                                   {"three rows of cells of three sizes", 3, 2, false}};

  for (const BalanceDomain& domain : domains) {
    const int rows = domain.rows;
    auto held = [&](int r, int c) { return r == domain.heldRow && c == kCols; };
    // [solver][sub-step]: the heads of both layers, row-wise
    std::vector<std::vector<double>> heads[std::size(kBothSolvers)];
    for (std::size_t v = 0; v < std::size(kBothSolvers); ++v) {
      const SolverVariant& solver = kBothSolvers[v];
      SCOPED_TRACE(std::string(domain.name) + ", " + solver.name);
      GroundwaterDomain& d = Domain(rows, kCols);
      d.SetDefaults(2);
      d.Set("groundwater_distance", [](int r, int c) { return -0.5 - 0.4 * c - 0.2 * (r - 1); });
      d.Set("gw_storage_coeff_1", [](int, int) { return kFirstS; });
      d.Set("gw_storage_coeff_2", [&](int, int c) { return ownStorage(c); });
      d.Set("gw_kolmation_1", [](int, int c) { return 1e-6 * (1 + c % 3); });
      d.Set("gw_boundary_fix_h_2", [&](int r, int c) { return held(r, c) ? kHeld : kGwNodata; });
      if (!domain.uniformCells) {
        d.Set("RelCellArea", [](int, int) { return 1.0; });
        d.Set("CellSizeX", [](int r, int) { return 80.0 + 10 * r; });
        d.Set("CellSizeY", [](int r, int) { return r == 1 ? 80.0 : r == 2 ? 100.0 : 125.0; });
      }
      GroundwaterModel& m = Build(SolverSection(solver.method, 2));
      const GridMatrix leakage = m.LayerGrid(1, kLayerLeakage);
      const GridMatrix baseflow = d.Grid("baseflow");
      std::vector<double> old(static_cast<std::size_t>(rows * kCols));
      double leaked = 0;
      int notFull = 0, filling = 0;  // cells and sub-steps of layer 2 of each kind
      const GridMatrix distance = d.Grid("groundwater_distance");
      for (int k = 0; k < kSubsteps; ++k) {
        for (int r = 1; r <= rows; ++r)
          for (int c = 1; c <= kCols; ++c) {
            old[static_cast<std::size_t>((r - 1) * kCols + c - 1)] = Head(2)[r][c];
            // A wet spell raises the soil's table above layer 2's top, also where that
            // layer is not full: it fills across its top.
            if (k == kSubsteps / 2) distance[r][c] = -1.0 - 0.1 * c;
          }
        Run(1, k);
        std::vector<double> now;
        for (int l = 1; l <= 2; ++l) {
          const GridMatrix balance = m.LayerGrid(l, kLayerBalance);
          for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= kCols; ++c) {
              now.push_back(Head(l)[r][c]);
              leaked = std::max(leaked, std::fabs(leakage[r][c]));
              if (l == 2 && held(r, c)) continue;  // its balance is the boundary's flow
              EXPECT_NEAR(balance[r][c], 0, kClosed)
                  << "layer " << l << ", row " << r << ", column " << c << ", sub-step " << k + 1
                  << " (mm)";
            }
        }
        heads[v].push_back(now);
        if (!domain.uniformCells) continue;
        // Layer 2's water (mm over one cell): what its free cells gained through their
        // faces, their storage change S·(h − h_old) less the leakage from above (−L_1·dt),
        // with S = S_1 where the head at the sub-step's start lay below the top, else S_2;
        // the held cell took the rest: its lateral inflow is its balance's negative less
        // what it took from above.
        double gained = 0;
        double intoHeld = 0;
        for (int r = 1; r <= rows; ++r)
          for (int c = 1; c <= kCols; ++c) {
            const double fromAbove = -leakage[r][c] * kDt * 1000;
            if (held(r, c)) {
              intoHeld = -m.LayerGrid(2, kLayerBalance)[r][c] - fromAbove;
              continue;
            }
            const double before = old[static_cast<std::size_t>((r - 1) * kCols + c - 1)];
            const double after = Head(2)[r][c];
            const double s = before < kLayer2Top ? kFirstS : ownStorage(c);
            gained += s * (after - before) * 1000 - fromAbove;
            notFull += before < kLayer2Top && after < kLayer2Top ? 1 : 0;
            filling += before < kLayer2Top && after >= kLayer2Top ? 1 : 0;
          }
        EXPECT_NEAR(gained + intoHeld, 0, kClosed * rows * kCols) << "sub-step " << k + 1;
        // Layer 1 has no boundary: the baseflow it hands the soil, its head's fall times
        // S_1, is what it lost to layer 2.
        double handed = 0, lost = 0;
        for (int r = 1; r <= rows; ++r)
          for (int c = 1; c <= kCols; ++c) {
            handed += baseflow[r][c] * kDt * 1000;
            lost -= leakage[r][c] * kDt * 1000;
          }
        EXPECT_NEAR(handed, lost, kClosed * rows * kCols) << "sub-step " << k + 1 << " (mm)";
      }
      ASSERT_GT(leaked, 1e-8);  // the layers do exchange water
      if (!domain.uniformCells) continue;
      EXPECT_GT(notFull, 0);  // layer 2 stores below its top with S_1 ...
      EXPECT_GT(filling, 0);  // ... and fills across it
    }
    for (int k = 0; k < kSubsteps; ++k)
      for (std::size_t i = 0; i < heads[0][static_cast<std::size_t>(k)].size(); ++i)
        EXPECT_NEAR(heads[1][static_cast<std::size_t>(k)][i],
                    heads[0][static_cast<std::size_t>(k)][i], 1e-9)
            << domain.name << ", sub-step " << k + 1 << ", value " << i;
  }
}

// ---- the time weight ----

// The balance grids book the water the solve moved, with the weight it moved it with:
// alpha of the new heads and the rest of those at the sub-step's start. With every weight
// the set-up takes, the balance of every cell that is not held closes in every sub-step,
// with either solver.
//
//   layer 2 of three rows below a soil layer leaking into it, held at 96 m in H:
//     . . . . . .
//     . . . . . H
//     . . . . . .
TEST_F(GroundwaterTest, BalancesCloseWithEveryTimeWeightTaken) {
  constexpr int kRows = 3;
  constexpr int kCols = 6;
  // 0.2 lies above the smallest weight this grid takes: the stiffest free cell of layer 2,
  // four faces of at most 1e-4 m/s · 10.01 m over 1e4 m² · S_2 = 0.03, gives
  // dt·ΣC/(A·S) = 86400 · 4.004e-3 / 300 = 1.153 and a smallest weight of 0.066.
  const double alphas[] = {1, 0.9, 0.5, 0.2};
  auto held = [](int r, int c) { return r == 2 && c == kCols; };
  for (const double alpha : alphas) {
    std::vector<double> heads[std::size(kBothSolvers)];
    for (std::size_t v = 0; v < std::size(kBothSolvers); ++v) {
      const SolverVariant& solver = kBothSolvers[v];
      SCOPED_TRACE("alpha " + std::to_string(alpha) + ", " + solver.name);
      GroundwaterDomain& d = Domain(kRows, kCols);
      d.SetDefaults(2);
      d.Set("groundwater_distance", [](int r, int c) { return -0.5 - 0.4 * c - 0.2 * (r - 1); });
      d.Set("gw_storage_coeff_1", [](int, int) { return 0.2; });
      d.Set("gw_storage_coeff_2", [](int, int c) { return 0.02 + 0.01 * c; });
      d.Set("gw_kolmation_1", [](int, int c) { return 1e-6 * (1 + c % 3); });
      d.Set("gw_boundary_fix_h_2", [&](int r, int c) { return held(r, c) ? 96.0 : kGwNodata; });
      GroundwaterSection section = SolverSection(solver.method, 2);
      section.alpha = alpha;
      GroundwaterModel& m = Build(section);
      for (int k = 0; k < 4; ++k) {
        Run(1, k);
        for (int l = 1; l <= 2; ++l)
          for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
              if (l == 2 && held(r, c)) continue;  // its balance is the boundary's flow
              EXPECT_NEAR(m.LayerGrid(l, kLayerBalance)[r][c], 0, 1e-6)
                  << "layer " << l << ", row " << r << ", column " << c << ", sub-step " << k + 1
                  << " (mm)";
            }
      }
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) heads[v].push_back(Head(2)[r][c]);
    }
    // Both solvers solve the same weighted balance.
    for (std::size_t i = 0; i < heads[0].size(); ++i)
      EXPECT_NEAR(heads[1][i], heads[0][i], 1e-9) << "alpha " << alpha << ", cell " << i;
  }
}

// A weight of the new heads below 1/2 leaves a share of the lateral terms explicit, which
// the sub-step damps only while the cells store enough for their conductances. On a grid
// that takes it, the heads of the stiffest pattern (a chequerboard) swing with ever smaller
// amplitude: the stored energy Σ S·(h − mean)² never grows. Layer 2 of 3 x 3 cells of
// 100 m, confined (heads at 105 ± 1 m above its top of 98 m): T = 1e-4 m/s · 10 m, S_2 =
// 1e-5, hourly sub-steps: the centre's dt·ΣC/(A·S) is at most 3600 · 4.004e-3 / 0.1 = 144.1,
// so the smallest weight taken is 1/2 − 1/288.3 = 0.496531.
TEST_F(GroundwaterTest, SmallestTimeWeightTakenKeepsTheHeadsBounded) {
  for (const SolverVariant& solver : kBothSolvers) {
    SCOPED_TRACE(solver.name);
    GroundwaterDomain& d = Domain(3, 3);
    d.SetDefaults(2);
    d.Set("gw_storage_coeff_2", [](int, int) { return 1e-5; });
    GroundwaterSection section = SolverSection(solver.method, 2);
    section.timeStep = 60;
    section.alpha = 0.4966;
    Build(section);
    const GridMatrix h = Head(2);
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 3; ++c) h[r][c] = (r + c) % 2 == 0 ? 106.0 : 104.0;
    auto energy = [&] {
      double mean = 0;
      for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) mean += h[r][c] / 9;
      double e = 0;
      for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) e += (h[r][c] - mean) * (h[r][c] - mean);
      return e;
    };
    double before = energy();
    for (int k = 0; k < 40; ++k) {
      Run(1, k);
      const double now = energy();
      ASSERT_LE(now, before * (1 + 1e-12)) << "sub-step " << k + 1;
      before = now;
    }
  }
}

}  // namespace
}  // namespace hydmo::test
