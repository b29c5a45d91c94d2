// The water operations of one soil column: heads, fluxes with interflow and drains, the
// flux limiter, the river exchange, the redistribution, the relaxed update and the
// Picard iteration they make up. Expected values come from the closed-form van
// Genuchten–Mualem functions at suctions of the retention table's scale, where the
// table and the closed form agree.
#include "soil/soil_column.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "soil_column_fixture.h"

namespace hydmo::test {
namespace {

constexpr double kFieldCapacity = 3.45;

// Darcy's law between midpoints dz apart: −ΔH · k / dz.
double Darcy(double k, double ha, double hb, double dza, double dzb) {
  return -(ha - hb) * k / (0.5 * dza + 0.5 * dzb);
}

double Harmonic(double ka, double kb, double dza, double dzb) {
  return (dza + dzb) * ka * kb / (dzb * ka + dza * kb);
}

class ColumnWaterTest : public SoilColumnTest {
 protected:
  // Every layer at the content of suction psi[i] and its head mid − psi (1-based).
  void SetSuctions(const std::vector<double>& psi) {
    for (int i = 1; i <= n; ++i) {
      SetContent(i, vg.Theta(psi[i - 1]));
      c.head[i] = Mid(i) - psi[i - 1];
    }
  }
};

// ---- heads ----

TEST_F(ColumnWaterTest, HeadsFollowTheTableAndLeaveTheLowestLayerAlone) {
  struct Case {
    const char* name;
    double tableDistance;  // m, negative below the surface
    int groundwater;
    bool ice;
  };
  const Case cases[] = {
      {"table inside layer G", -0.5, 3, false},    {"table above layer G", -0.1, 3, false},
      {"groundwater layer N - 1", -0.9, 4, false}, {"groundwater layer N", -0.9, 5, false},
      {"half of layer 1 frozen", -0.5, 3, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Build(5);
    cell.groundwaterLayer = k.groundwater;
    cell.groundwaterDistance = k.tableDistance;
    // Start suction 0.3, iterate 0.1 in layer 1: the mean suction is 0.2 m.
    c.theta0[1] = vg.Theta(0.3);
    c.thetaK[1] = vg.Theta(0.1);
    const double psi[] = {0, 0, 0.2, 0.6, 0.05, 1.2};
    for (int i = 2; i <= 5; ++i) SetContent(i, vg.Theta(psi[i]));
    if (k.ice) {
      c.liquid = liquid;
      for (int i = 1; i <= 5; ++i) liquid[i] = 1;
      // F = 1 − (1 − 0.5) · 1 = 0.5: the table sees half the water.
      liquid[1] = 0.5;
      c.theta0[1] = 2 * vg.Theta(0.3);
      c.thetaK[1] = 2 * vg.Theta(0.1);
    }
    c.head[5] = 42;  // held by the solver
    ComputeColumnHeads(p, c, cell, 0);

    EXPECT_NEAR(c.suction0[1], 0.3, 1e-9);
    EXPECT_NEAR(c.head[1], 99.9 - 0.2, 1e-9);  // mid 99.9 − mean suction
    EXPECT_NEAR(c.head[2], 99.7 - 0.2, 1e-9);
    const double table = 100 + k.tableDistance;
    const int g = k.groundwater;
    for (int i = 3; i <= 4; ++i) {
      double expected = Mid(i) - psi[i];
      if (i == g && c.z[i] <= table && table <= c.z[i - 1]) expected = table;
      if (i > g && c.head[g] > Mid(i)) expected = c.head[g];
      EXPECT_NEAR(c.head[i], expected, 1e-9) << "layer " << i;
    }
    EXPECT_EQ(c.head[5], 42);
    EXPECT_EQ(c.suction0[5], 0);
  }
}

TEST_F(ColumnWaterTest, StartSuctionIsKeptAfterTheFirstIteration) {
  Build(4);
  cell.groundwaterLayer = 4;
  SetContent(1, vg.Theta(0.4));
  ComputeColumnHeads(p, c, cell, 0);
  c.theta0[1] = vg.Theta(2.6);  // a later start content is not looked at again
  c.thetaK[1] = vg.Theta(0.2);
  ComputeColumnHeads(p, c, cell, 1);
  EXPECT_NEAR(c.head[1], 99.9 - (0.4 + 0.2) / 2, 1e-9);
}

// ---- fluxes ----

TEST_F(ColumnWaterTest, FluxesBetweenLayers) {
  // Six layers, groundwater layer 4; suctions 0.3, 0.1, 0.05, 0 and saturation below.
  const std::vector<double> wet = {0.3, 0.1, 0.05, 0, 0, 0};
  struct Case {
    const char* name;
    std::function<void()> setup;
    int boundary;
    std::function<double()> expected;
  };
  auto kr = [&](double psi) { return vg.Kr(psi); };
  const double ks = vg.ksat;
  const Case cases[] = {
      {"max of the two above G - 1", [&] { SetSuctions(wet); }, 1,
       [&] { return Darcy(std::max(kr(0.3), kr(0.1)) * ks, 99.6, 99.6, 0.2, 0.2); }},
      {"max of the two, downward",
       [&] {
         SetSuctions({0.05, 0.6, 0.6, 0, 0, 0});
       },
       1, [&] { return Darcy(std::max(kr(0.05), kr(0.6)) * ks, 99.85, 99.1, 0.2, 0.2); }},
      {"harmonic mean at G - 1",
       [&] {
         SetSuctions({0.3, 0.6, 0.05, 0.02, 0, 0});
       },
       3,
       [&] {
         return Darcy(Harmonic(kr(0.05) * ks, kr(0.02) * ks, 0.2, 0.2), 99.45, 99.28, .2, .2);
       }},
      {"harmonic mean at G",
       [&] {
         SetSuctions({0.3, 0.6, 0.05, 0.02, 0.3, 0});
       },
       4,
       [&] { return Darcy(Harmonic(kr(0.02) * ks, kr(0.3) * ks, 0.2, 0.2), 99.28, 98.8, .2, .2); }},
      {"kf below G",
       [&] {
         SetSuctions({0.3, 0.6, 0.05, 0.02, 0.3, 0.6});
         c.head[6] = 98.0;
       },
       5, [&] { return Darcy(ks, 98.8, 98.0, 0.2, 0.2); }},
      {"maxratio lifts the lower neighbour",
       [&] {
         Soil().maxratio = 10;
         SetSuctions({0.3, 0.6, 0.05, 3.45, 0, 0});
       },
       3,
       [&] {
         // kr(0.05) > 10 · kr(3.45): the lower one becomes kr(0.05) / 10.
         EXPECT_GT(kr(0.05), 10 * kr(3.45));
         return Darcy(Harmonic(kr(0.05) * ks, kr(0.05) / 10 * ks, .2, .2), 99.45, 99.3 - 3.45, .2,
                      .2);
       }},
      {"maxratio lifts the upper neighbour",
       [&] {
         Soil().maxratio = 10;
         SetSuctions({0.3, 0.6, 3.45, 0.05, 0, 0});
       },
       3,
       [&] {
         return Darcy(Harmonic(kr(0.05) / 10 * ks, kr(0.05) * ks, .2, .2), 99.5 - 3.45, 99.25, .2,
                      .2);
       }},
      {"a zero kr takes the other one",
       [&] {
         Soil().maxratio = std::numeric_limits<double>::infinity();
         SetSuctions({0.3, 0.6, 0.05, 150, 0, 0});
         SetContent(4, vg.thetaR);
         c.head[4] = 99.44;
       },
       3,
       [&] {
         // At residual content kr is 0; replaced, the mean of two equal values is that value.
         return Darcy(kr(0.05) * ks, 99.45, 99.44, .2, .2);
       }},
      {"clay layer below the boundary",
       [&] {
         SetSuctions(wet);
         cell.clayLayer = 2;
         p.clayKSat = 1e-8;
       },
       1, [&] { return Darcy(kr(0.1) * 1e-8, 99.6, 99.6, .2, .2); }},
      {"clay layer above the boundary",
       [&] {
         SetSuctions({0.3, 0.1, 0.6, 0, 0, 0});
         cell.clayLayer = 2;
         p.clayKSat = 1e-8;
       },
       2, [&] { return Darcy(kr(0.1) * 1e-8, 99.6, 98.9, .2, .2); }},
      {"permafrost below 0.5 m",
       [&] {
         SetSuctions({0.3, 0.05, 0.6, 0, 0, 0});
         cell.permafrost = true;
         cell.thawDepth = 0.5;
       },
       2, [&] { return Darcy(std::max(kr(0.05) * ks, kr(0.6) * 1e-9), 99.65, 98.9, .2, .2); }},
      {"thaw depth on a layer bottom keeps the layer thawed",
       [&] {
         SetSuctions({0.3, 0.05, 0.6, 0, 0, 0});
         cell.permafrost = true;
         cell.thawDepth = 0.4;
       },
       2, [&] { return Darcy(std::max(kr(0.05) * ks, kr(0.6) * ks), 99.65, 98.9, .2, .2); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Build(6);
    cell.dt = 1;
    cell.groundwaterLayer = 4;
    k.setup();
    ColumnExchangeTotals totals;
    ComputeColumnFluxes(p, c, cell, 0, nullptr, totals);
    const double expected = k.expected();
    EXPECT_NEAR(c.q[k.boundary], expected, 1e-12 + 1e-9 * std::fabs(expected));
  }
}

TEST_F(ColumnWaterTest, TopFluxAndPermafrostLimitOfIt) {
  struct Case {
    const char* name;
    bool permafrost;
    double thaw;
    double top;
    double expected;
  };
  const Case cases[] = {
      {"infiltration", false, 0, 1e-6, -1e-6},
      {"evaporation", false, 0, -1e-6, 1e-6},
      {"frozen from the top, infiltration", true, 0.1, 1e-6, -1e-9},
      {"frozen from the top, evaporation", true, 0.1, -1e-6, 1e-9},
      {"frozen from the top, small input", true, 0.1, 5e-10, -5e-10},
      {"thawed top layer", true, 0.3, 1e-6, -1e-6},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Build(4);
    SetSuctions({0.3, 0.3, 0.3, 0.3});
    cell.permafrost = k.permafrost;
    cell.thawDepth = k.thaw;
    ColumnExchangeTotals totals;
    ComputeColumnFluxes(p, c, cell, k.top, nullptr, totals);
    EXPECT_DOUBLE_EQ(c.q[0], k.expected);
  }
}

TEST_F(ColumnWaterTest, InterflowAndDrains) {
  // Two horizons: 2e-5 m/s in layers 1-2, 1e-5 m/s below, so layer 2 is more permeable
  // than layer 3 and layer 3 no more than layer 4.
  const std::string horizons = " ksat = 2e-5 1e-5;\n";
  struct Case {
    const char* name;
    int layer;
    std::function<void()> setup;
    std::function<double()> expected;  // interflow of the layer
  };
  auto base = [&] {
    SetSuctions({0.1, 0.1, 0.1, 0.1, 0.1, 0});
    cell.dt = 1;
    cell.groundwaterLayer = 5;
    cell.drainageDensity = 2;
    cell.slope = 0.5;
  };
  auto drainable = [&](double psi, double dt) {
    return (vg.Theta(psi) - vg.Theta(kFieldCapacity)) * 0.2 / dt;
  };
  const Case cases[] = {
      {"slope and drainage density", 2, base, [&] { return vg.Kr(0.1) * 2e-5 * 0.2 * 2 * 0.5; }},
      {"slope above 1 counts as 1", 2,
       [&] {
         base();
         cell.slope = 3;
       },
       [&] { return vg.Kr(0.1) * 2e-5 * 0.2 * 2 * 1; }},
      {"layer below at least as permeable", 3, base, [] { return 0.0; }},
      {"groundwater layer", 2,
       [&] {
         base();
         cell.groundwaterLayer = 2;
       },
       [] { return 0.0; }},
      {"head 3.45 m below the layer bottom", 2,
       [&] {
         base();
         c.head[2] = c.z[2] - 3.45;
       },
       [] { return 0.0; }},
      {"head just above that", 2,
       [&] {
         base();
         c.head[2] = c.z[2] - 3.44;
         c.head[3] = c.z[2] - 3.6;
       },
       [&] { return vg.Kr(0.1) * 2e-5 * 0.2 * 2 * 0.5; }},
      {"limited to the drainable water", 2,
       [&] {
         base();
         // Dry layers below, so that the drained layer's head cannot cross theirs.
         SetSuctions({2.6, 2.6, 20, 20, 20, 0});
         cell.dt = 3600;
         cell.drainageDensity = 1e4;
       },
       [&] {
         EXPECT_GT(vg.Kr(2.6) * 2e-5 * 0.2 * 1e4 * 0.5, drainable(2.6, 3600));
         return drainable(2.6, 3600);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Build(6, 0.2, horizons, 0, "2 4");
    k.setup();
    ColumnExchangeTotals totals;
    ComputeColumnFluxes(p, c, cell, 0, nullptr, totals);
    const double expected = k.expected();
    EXPECT_NEAR(c.qi[k.layer], expected, 1e-15 + 1e-9 * expected);
    EXPECT_EQ(totals.drainage, 0);
  }

  // Tile drains in layer 3: 2 · kr · kf · dz · cell size / D², limited to the drainable
  // water, on top of the (here zero) interflow.
  struct DrainCase {
    const char* name;
    double psi;
    double dt;
    double spacing;
    double cellSize;
  };
  // Dry layers below the drains: the drained layer's head stays above theirs, so the
  // limiter leaves the drains alone.
  const DrainCase drains[] = {{"drain formula", 0.1, 60, 20, 1000},
                              {"drain limited", 2.6, 3600, 1, 1e4}};
  for (const DrainCase& k : drains) {
    SCOPED_TRACE(k.name);
    Build(6, 0.2, horizons, 0, "2 4");
    SetSuctions({k.psi, k.psi, k.psi, 20, 20, 0});
    cell.groundwaterLayer = 5;
    cell.dt = k.dt;
    cell.cellSize = k.cellSize;
    cell.drains = true;
    cell.drainageLevel = 3;
    cell.drainSpacing = k.spacing;
    ColumnExchangeTotals totals;
    ComputeColumnFluxes(p, c, cell, 0, nullptr, totals);
    const double formula = 2 * vg.Kr(k.psi) * 1e-5 * 0.2 * k.cellSize / (k.spacing * k.spacing);
    const double expected = std::min(formula, drainable(k.psi, k.dt));
    EXPECT_NEAR(totals.drainage, expected, 1e-9 * expected);
    EXPECT_NEAR(c.qi[3], expected, 1e-9 * expected);
  }
}

TEST_F(ColumnWaterTest, NoUpwardFluxFromTheSoilIntoTheSnow) {
  for (double snowHead : {99.5, 100.5}) {
    SCOPED_TRACE(snowHead);
    Build(4, 0.2, "", 1);
    p.snowType = &Soil();  // layer S + 0 = 1 of the record for the snow slot
    cell.top = -1;
    SetSuctions({0.3, 0.3, 0.3, 0.3});
    SetContent(0, vg.Theta(0.3));
    c.dz[0] = 0.2;
    c.z[-1] = 100.2;
    c.head[0] = snowHead;
    ColumnExchangeTotals totals;
    ComputeColumnFluxes(p, c, cell, 0, nullptr, totals);
    const double k = vg.Kr(0.3) * vg.ksat;
    // Head 99.5 below layer 1's 99.6: the soil would feed the snow, which is cut to 0.
    const double expected = snowHead > 99.6 ? Darcy(k, snowHead, 99.6, 0.2, 0.2) : 0.0;
    EXPECT_NEAR(c.q[0], expected, 1e-15);
  }
}

TEST_F(ColumnWaterTest, FluxIntoTheLowestLayerUsesItsHeldHead) {
  Build(5);
  cell.groundwaterLayer = 4;
  cell.groundwaterDistance = -0.9;  // inside layer 5, not G
  for (int i = 1; i <= 5; ++i) SetContent(i, vg.Theta(0.3));
  c.head[5] = 98.0;
  ComputeColumnHeads(p, c, cell, 0);
  ColumnExchangeTotals totals;
  ComputeColumnFluxes(p, c, cell, 0, nullptr, totals);
  EXPECT_EQ(c.head[5], 98.0);
  const double k = vg.Kr(0.3) * vg.ksat;
  EXPECT_NEAR(c.q[4], Darcy(k, 99.3 - 0.3, 98.0, 0.2, 0.2), 1e-15);
}

// ---- limiter ----

TEST_F(ColumnWaterTest, SaturationCapCutsAnUpwardFlux) {
  struct Case {
    const char* name;
    double theta0;
    double topFlux;
    double expected;
  };
  // Room (0.43 − θ⁰) · 0.2 m / 60 s against an upward flux of 1e-4 m/s.
  const Case cases[] = {
      {"fills the layer", 0.42, 0, 1e-4 * (0.01 * 0.2 / 60) / 1e-4},
      {"room exceeds the flux", 0.39, -2e-4, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Build(3);
    SetContent(1, k.theta0);
    SetContent(2, 0.43);
    SetContent(3, 0.43);
    c.head[1] = c.head[2] = 99.9;  // equal heads never count as crossed
    c.q[0] = k.topFlux;
    c.q[1] = 1e-4;
    EXPECT_NEAR(LimitColumnFlux(p, c, 1, 60), k.expected, 1e-15);
  }
}

TEST_F(ColumnWaterTest, CrossingHeadsAreBisected) {
  Build(3);
  cell.dt = 60;
  SetContent(1, vg.Theta(0.01));
  SetContent(2, vg.Theta(3.45));
  SetContent(3, vg.Theta(3.45));
  c.head[1] = 99.9 - 0.01;
  c.head[2] = 99.7 - 3.45;
  c.q[1] = -1e-3;  // moves 0.3 of content in 60 s: the heads would cross
  c.qi[1] = 1e-6;
  const double limited = LimitColumnFlux(p, c, 1, 60);
  ASSERT_GT(limited, -1e-3);
  ASSERT_LT(limited, 0);
  // The heads after the limited flux are within 1 mm of each other.
  const double wi = c.theta0[1] + (limited - c.qi[1] - c.q[0]) * 60 / 0.2;
  const double wj = c.theta0[2] + (c.q[2] - c.qi[2] - limited) * 60 / 0.2;
  const double hi = 99.9 - Soil().SuctionFromWaterContent(1, wi);
  const double hj = 99.7 - Soil().SuctionFromWaterContent(2, wj);
  EXPECT_LE(std::fabs(hj - hi), 0.001);
  // The interflow is scaled with the flux.
  EXPECT_NEAR(c.qi[1] / 1e-6, limited / -1e-3, 1e-12);
}

TEST_F(ColumnWaterTest, BisectionStopsAfter51Halvings) {
  // Layer 2 is flooded from below whatever boundary 1 carries, so the heads stay crossed
  // and every step halves toward 0: the flux ends at q · 2⁻⁵¹.
  Build(3);
  SetContent(1, vg.Theta(3.45));
  SetContent(2, 0.43);
  SetContent(3, 0.43);
  c.head[1] = 100;
  c.head[2] = 99;
  c.q[1] = -1e-6;
  c.q[2] = 1;
  c.qi[1] = 1e-7;
  const double limited = LimitColumnFlux(p, c, 1, 60);
  EXPECT_EQ(limited, -1e-6 * std::ldexp(1.0, -51));
  EXPECT_EQ(c.qi[1], 1e-7 * std::ldexp(1.0, -51));
}

// The flux limiter as the column specifies it, every step of the bisection evaluated with
// the plain look-ups: the reference the limiter's shortcuts must give bit for bit.
double BisectedFlux(const SoilColumnParameters& p, const SoilColumn& c, int i, double dt) {
  const double dzi = c.z[i - 1] - c.z[i];
  const double dzj = c.z[i] - c.z[i + 1];
  const double fi = LiquidFactor(p, c, i);
  const double fj = LiquidFactor(p, c, i + 1);
  double flux = c.q[i];
  auto wi = [&] { return c.theta0[i] + (flux - c.qi[i] - c.q[i - 1]) * dt / dzi; };
  auto wj = [&] { return c.theta0[i + 1] + (c.q[i + 1] - c.qi[i + 1] - flux) * dt / dzj; };
  const double thetaSat = p.soil->theta_sat[i];
  if (wi() > thetaSat && flux > 0) {
    const double share = std::fabs((thetaSat - c.theta0[i]) * dzi / dt) / flux;
    flux = share >= 1 ? 0 : flux * share;
  }
  const bool above = c.head[i] > c.head[i + 1];
  const bool below = c.head[i] < c.head[i + 1];
  double hi = 0, hj = 0;
  auto crossed = [&] {
    hi = (c.z[i - 1] + c.z[i]) / 2 - p.soil->SuctionFromWaterContent(i, wi() * fi);
    hj = (c.z[i] + c.z[i + 1]) / 2 - p.soil->SuctionFromWaterContent(i + 1, wj() * fj);
    return (above && hi + 0.001 < hj) || (below && hj < hi - 0.001);
  };
  if (!crossed()) return flux;
  const double flux0 = flux, interflow0 = c.qi[i];
  double step = 0.5, direction = -1;
  bool previous = true;
  for (int k = 0; k < 51; ++k) {
    flux += direction * step * flux0;
    c.qi[i] += direction * step * interflow0;
    step *= 0.5;
    const bool cross = crossed();
    if (cross) {
      if (!previous) direction = -direction;
    } else {
      if (std::fabs(hj - hi) <= 0.001) return flux;
      if (previous) direction = -direction;
    }
    previous = cross;
  }
  return flux;
}

// Random columns of a loam and a sand, days and minutes of sub-step, fluxes far beyond
// and well within what the layers hold, interflow of either sign, some ice, heads that
// were above, below or level: the limiter returns the reference's flux and leaves its
// interflow, bit for bit, with and without pieces kept between its calls.
TEST_F(ColumnWaterTest, LimiterGivesTheBisectionsBitsOnRandomColumns) {
  std::mt19937_64 random(2024);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<int> pieces[4];
  long bisected = 0;
  for (const VanGenuchtenSoil soil :
       {VanGenuchtenSoil{}, VanGenuchtenSoil{0.43, 0.045, 14.5, 2.68, 8.25e-5}}) {
    vg = soil;
    Build(8, 0.05);
    for (auto& a : pieces) a.assign(12, 0);
    for (int trial = 0; trial < 20000; ++trial) {
      const bool kept = trial % 2 == 0;
      c.pieces = kept ? SoilColumnPieces{pieces[0].data(), pieces[1].data(), pieces[2].data(),
                                         pieces[3].data()}
                      : SoilColumnPieces{};
      c.liquid = trial % 5 == 0 ? liquid : nullptr;
      p.soilEffectiveness = u(random);
      const double dt = trial % 3 == 0 ? 86400 * u(random) : 60 + 900 * u(random);
      for (int i = 0; i <= n; ++i) {
        const double ts = vg.thetaS, tr = vg.thetaR;
        const double mode = u(random);
        c.theta0[i] = mode < 0.15  ? ts
                      : mode < 0.3 ? tr + 1e-3 * u(random)
                                   : tr + (ts - tr) * u(random);
        c.q[i] = (u(random) - 0.6) * (u(random) < 0.3 ? 1e-4 : 1e-6);
        c.qi[i] = u(random) < 0.3 ? 1e-6 * u(random) : u(random) < 0.1 ? -1e-7 * u(random) : 0;
        liquid[i] = u(random);
      }
      for (int i = 1; i <= n; ++i) {
        const double level = u(random);
        c.head[i] = level < 0.1 ? 99
                                : Mid(i) - Soil().SuctionFromWaterContent(i, c.theta0[i]) +
                                      (u(random) - 0.5) * 0.01;
      }
      for (int i = 1; i < n; ++i) {
        SCOPED_TRACE("trial " + std::to_string(trial) + ", boundary " + std::to_string(i));
        const double interflow = c.qi[i];
        const double expected = BisectedFlux(p, c, i, dt);
        const double expectedInterflow = c.qi[i];
        c.qi[i] = interflow;
        const double got = LimitColumnFlux(p, c, i, dt);
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << got << " " << expected;
        EXPECT_EQ(std::memcmp(&c.qi[i], &expectedInterflow, sizeof got), 0);
        if (got != c.q[i]) ++bisected;
        c.q[i] = got;  // the next boundary sees the limited flux, as in the flux loop
      }
    }
  }
  // The limiter had work to do.
  EXPECT_GT(bisected, 10000);
}

// Start contents on, just above and just below every node of both layers' tables, fluxes
// from 10⁻⁸ to 10⁻³ m/s in steps of a twentieth of a decade either way, heads that were
// above or below: the bisection's contents pass the nodes at every kind of share, where
// the limiter's predictions must give way to the look-ups. The limiter returns the
// reference's flux and interflow, bit for bit, with and without the segments kept.
TEST_F(ColumnWaterTest, LimiterGivesTheBisectionsBitsAtTheTablesNodes) {
  std::vector<int> pieces[4];
  long cases = 0, bisected = 0;
  for (const VanGenuchtenSoil soil :
       {VanGenuchtenSoil{}, VanGenuchtenSoil{0.43, 0.045, 14.5, 2.68, 8.25e-5}}) {
    vg = soil;
    Build(4, 0.1);
    for (auto& a : pieces) a.assign(8, 0);
    const SoilRecord::PieceTable& table = Soil().SuctionTable(2);
    std::vector<double> nodes = {table[0].lower};
    for (int k = 1; k < SoilRecord::kTableSize; ++k) nodes.push_back(table[k].lower);
    const int count = static_cast<int>(nodes.size());
    for (int k = 0; k < count; ++k)
      for (const double offset : {-1e-9, 0.0, 1e-9})
        for (int e = 0; e <= 100; ++e)
          for (const double sign : {-1.0, 1.0})
            for (const bool kept : {false, true}) {
              SCOPED_TRACE("node " + std::to_string(k) + ", offset " + std::to_string(offset) +
                           ", flux 1e-8 · 10^(" + std::to_string(e) + "/20), sign " +
                           std::to_string(sign) + (kept ? ", segments kept" : ""));
              c.pieces = kept ? SoilColumnPieces{pieces[0].data(), pieces[1].data(),
                                                 pieces[2].data(), pieces[3].data()}
                              : SoilColumnPieces{};
              const double dt = 3600;
              SetContent(1, vg.thetaR + 0.5 * (vg.thetaS - vg.thetaR));
              SetContent(2, nodes[static_cast<size_t>(k)] + offset);
              SetContent(3, nodes[static_cast<size_t>((7 * k + 3) % count)] - offset);
              SetContent(4, vg.thetaS);
              for (int i = 0; i <= n; ++i) c.q[i] = c.qi[i] = 0;
              c.q[1] = 1e-7;
              c.q[2] = sign * 1e-8 * std::pow(10.0, e / 20.0);
              c.qi[2] = e % 3 == 0 ? 1e-9 : 0;
              // Heads one way or the other, whatever the contents say.
              const bool above = (k + e) % 2 == 0;
              c.head[2] = Mid(2) + (above ? 1 : -1);
              c.head[3] = Mid(3);
              const double interflow = c.qi[2];
              const double expected = BisectedFlux(p, c, 2, dt);
              const double expectedInterflow = c.qi[2];
              c.qi[2] = interflow;
              const double got = LimitColumnFlux(p, c, 2, dt);
              EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << got << " " << expected;
              EXPECT_EQ(std::memcmp(&c.qi[2], &expectedInterflow, sizeof got), 0);
              ++cases;
              if (got != c.q[2]) ++bisected;
            }
  }
  // Most cases had their heads cross and were bisected.
  EXPECT_GT(bisected, cases / 4);
}

// ---- redistribution ----

// Layer 2 of three (0.2 m, θs 0.43, θl 0.078, step 100 s) with its neighbours at 0.25;
// u = 1e-4 m/s moves 0.05 of content.
struct RedistributionCase {
  const char* name;
  double theta0;
  double top, bottom, qi, ri, ro;  // in u
  bool exchange;
  double liquid;
  double expTop, expBottom, expQi, expRi, expRo;  // in u
};

class RedistributionTest : public ColumnWaterTest,
                           public ::testing::WithParamInterface<RedistributionCase> {};

TEST_P(RedistributionTest, MovesTheExcessOrDeficit) {
  const RedistributionCase& k = GetParam();
  const double u = 1e-4;
  for (bool small : {false, true}) {
    SCOPED_TRACE(small ? "small" : "heap");
    Build(3);
    cell.dt = 100;
    cell.groundwaterLayer = 1;
    SetContent(1, 0.25);
    SetContent(2, k.theta0);
    SetContent(3, 0.25);
    c.liquid = liquid;
    liquid[1] = liquid[3] = 1;
    liquid[2] = k.liquid;
    c.q[1] = k.top * u;
    c.q[2] = k.bottom * u;
    c.qi[2] = k.qi * u;
    c.ri[2] = k.ri * u;
    c.ro[2] = k.ro * u;
    ColumnExchangeTotals totals{k.ri * u, k.ro * u, 0};
    const RedistributionExchange exchange{k.exchange, k.exchange};
    if (small)
      RedistributeColumnWaterSmall(p, c, cell, 10, exchange, totals);
    else
      RedistributeColumnWater(p, c, cell, 10, exchange, totals);
    const double tol = 1e-12;
    EXPECT_NEAR(c.q[1], k.expTop * u, tol);
    EXPECT_NEAR(c.q[2], k.expBottom * u, tol);
    EXPECT_NEAR(c.qi[2], k.expQi * u, tol);
    EXPECT_NEAR(c.ri[2], k.expRi * u, tol);
    EXPECT_NEAR(c.ro[2], k.expRo * u, tol);
    EXPECT_NEAR(totals.reinfiltration, k.expRi * u, tol);
    EXPECT_NEAR(totals.exfiltration, k.expRo * u, tol);
  }
}

void PrintTo(const RedistributionCase& c, std::ostream* os) {
  *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedistributionTest,
    ::testing::Values(
        // Excess, θ⁰ 0.42: X = (θᵖ − 0.43) · 0.2 / 100.
        // top up, bottom in: θᵖ 0.52, X 1.8u, bottom 3u − 1.8u.
        RedistributionCase{"excess_up_in", 0.42, 1, 3, 0, 0, 0, false, 1, 1, 1.2, 0, 0, 0},
        // θᵖ 0.495, X 1.3u, bottom −0.8u goes back to the river: ri 2u − 0.8u.
        RedistributionCase{"excess_up_in_river", 0.42, 1, 0.5, 0, 2, 0, true, 1, 1, 0, 0, 1.2, 0},
        RedistributionCase{"excess_up_in_river_off", 0.42, 1, 0.5, 0, 2, 0, false, 1, 1, -0.8, 0, 2,
                           0},
        // top up, bottom out: θᵖ 0.47, X 0.8u taken from ri.
        RedistributionCase{"excess_up_out_river", 0.42, 1, -1, 0, 3, 0, true, 1, 1, -1, 0, 2.2, 0},
        RedistributionCase{"excess_up_out_river_off", 0.42, 1, -1, 0, 3, 0, false, 1, 1, -1, 0, 3,
                           0},
        // top in: θᵖ 0.47, X 0.8u pushed up: top −u + 0.8u.
        RedistributionCase{"excess_in_top", 0.42, -1, 0, 0, 0, 0, false, 1, -0.2, 0, 0, 0, 0},
        // θᵖ 0.57, X 2.8u: top 1.8u is taken from ri.
        RedistributionCase{"excess_in_top_river", 0.42, -1, 0, 0, 2, 0, true, 1, 0, 0, 0, 0.2, 0},
        // θᵖ 0.52, X 1.8u: top 0.8u goes off the inflow from below.
        RedistributionCase{"excess_in_top_in_bottom", 0.42, -1, 1, 0, 0, 0, false, 1, 0, 0.2, 0, 0,
                           0},
        // θᵖ 0.595, X 3.3u: top 2.3u off the bottom, −1.8u back to the river.
        RedistributionCase{"excess_in_top_in_bottom_river", 0.42, -1, 0.5, 0, 2, 0, true, 1, 0, 0,
                           0, 0.2, 0},
        // Deficit, θ⁰ 0.1 above θl: D = (0.078 − θᵖ) · 0.2 / 100.
        // both down: θᵖ 0.05, D 0.56u.
        RedistributionCase{"deficit_down_down", 0.1, 0, -1, 0, 0, 0, false, 1, 0, -0.44, 0, 0, 0},
        // half frozen: θl' = 0.078 + (0.1 − 0.078) · 0.5 = 0.089, D 0.78u.
        RedistributionCase{"deficit_down_down_ice", 0.1, 0, -1, 0, 0, 0, false, 0.5, 0, -0.22, 0, 0,
                           0},
        // θᵖ 0.065, D 0.26u turns bottom to +0.06u, covered from qi.
        RedistributionCase{"deficit_down_down_qi", 0.1, 0, -0.2, 0.5, 0, 0, false, 1, 0, 0, 0.44, 0,
                           0},
        RedistributionCase{"deficit_down_down_river", 0.1, 0, -0.2, 0, 0, 0.5, true, 1, 0, 0, 0, 0,
                           0.44},
        RedistributionCase{"deficit_down_down_river_off", 0.1, 0, -0.2, 0, 0, 0.5, false, 1, 0, 0,
                           0, 0, 0.5},
        // top down, bottom in: θᵖ 0, D 1.56u off qi (or ro).
        RedistributionCase{"deficit_down_in_qi", 0.1, 0, 1, 3, 0, 0, false, 1, 0, 1, 1.44, 0, 0},
        RedistributionCase{"deficit_down_in_river", 0.1, 0, 1, 0, 0, 3, true, 1, 0, 1, 0, 0, 1.44},
        // both up: θᵖ 0.075, D 0.06u off the top.
        RedistributionCase{"deficit_up_in", 0.1, 1, 0.5, 0, 0, 0, false, 1, 0.94, 0.5, 0, 0, 0},
        // θᵖ −0.025, D 2.06u: top −1.06u covered from qi.
        RedistributionCase{"deficit_up_in_qi", 0.1, 1, 0.5, 2, 0, 0, false, 1, 0, 0.5, 0.94, 0, 0},
        // top up, bottom out: θᵖ 0, D 1.56u: top −0.56u moves to the bottom.
        RedistributionCase{"deficit_up_out", 0.1, 1, -1, 0, 0, 0, false, 1, 0, -0.44, 0, 0, 0},
        // θᵖ −0.06, D 2.76u: bottom +1.56u covered from qi.
        RedistributionCase{"deficit_up_out_qi", 0.1, 1, -0.2, 2, 0, 0, false, 1, 0, 0, 0.44, 0, 0},
        // θ⁰ 0.07 below θl: D = (θ⁰ − θᵖ) · 0.2 / 100 = 0.4u.
        RedistributionCase{"deficit_below_bound", 0.07, 0, -0.4, 0, 0, 0, false, 1, 0, 0, 0, 0, 0}),
    CaseName());

TEST_F(ColumnWaterTest, SmallAndHeapRedistributionAgreeBitForBit) {
  std::mt19937 random(12345);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int trial = 0; trial < 40; ++trial) {
    const int layers = 2 + static_cast<int>(unit(random) * 198);  // 2..199
    SCOPED_TRACE(layers);
    Build(layers, 0.1);
    cell.dt = 300;
    cell.groundwaterLayer = 1 + static_cast<int>(unit(random) * layers);
    c.liquid = liquid;
    for (int i = 0; i <= layers; ++i) {
      SetContent(i, 0.5 * unit(random));
      c.q[i] = (unit(random) - 0.5) * 2e-4;
      c.qi[i] = unit(random) * 2e-5;
      c.ri[i] = unit(random) < 0.2 ? unit(random) * 1e-4 : 0;
      c.ro[i] = unit(random) < 0.2 ? unit(random) * 1e-4 : 0;
      liquid[i] = unit(random) < 0.3 ? unit(random) : 1;
    }
    std::vector<double> saved[kArrays];
    for (int k = 0; k < kArrays; ++k) saved[k] = storage_[k];
    ColumnExchangeTotals heapTotals{1e-4, 2e-4, 0}, smallTotals = heapTotals;
    const RedistributionExchange exchange{true, true};
    RedistributeColumnWater(p, c, cell, 10, exchange, heapTotals);
    std::vector<double> heap[kArrays];
    for (int k = 0; k < kArrays; ++k) {
      heap[k] = storage_[k];
      storage_[k] = saved[k];  // same buffers, so the column pointers stay valid
    }
    RedistributeColumnWaterSmall(p, c, cell, 10, exchange, smallTotals);
    for (int k = 0; k < kArrays; ++k) {
      ASSERT_EQ(std::memcmp(heap[k].data(), storage_[k].data(), heap[k].size() * sizeof(double)), 0)
          << "array " << k;
    }
    EXPECT_EQ(heapTotals.reinfiltration, smallTotals.reinfiltration);
    EXPECT_EQ(heapTotals.exfiltration, smallTotals.exfiltration);
  }
}

TEST_F(ColumnWaterTest, TwoHundredLayersTakeTheHeapVariant) {
  EXPECT_TRUE(UsesSmallRedistribution(199, false));
  EXPECT_FALSE(UsesSmallRedistribution(200, false));
  EXPECT_FALSE(UsesSmallRedistribution(10, true));
  // Handed a range that does not fit its buffers, the small variant still does the work.
  Build(200, 0.05);
  cell.dt = 100;
  cell.groundwaterLayer = 200;
  for (int i = 1; i <= 200; ++i) SetContent(i, 0.3);
  c.q[150] = 1e-3;  // θᵖ of layer 150 = 0.3 + 1e-3 · 100 / 0.05 = 2.3: excess
  ColumnExchangeTotals totals;
  RedistributeColumnWaterSmall(p, c, cell, 10, {}, totals);
  EXPECT_LT(c.q[150], 1e-3);
}

// ---- update ----

TEST_F(ColumnWaterTest, UpdateRelaxesAndClamps) {
  Build(3);
  cell.dt = 100;
  cell.groundwaterLayer = 1;  // active range down to min(3, 1 + 2)
  for (int i = 1; i <= 3; ++i) {
    c.theta0[i] = 0.3;
    c.thetaNew[i] = 0.32;  // previous unrelaxed value
    c.thetaK[i] = 0.1;     // replaced by it in the first three iterations
  }
  // Layer 1 gains u · 500 = 0.05 · 1e4... through its bottom; layer 3 loses.
  c.q[0] = -1e-5;  // 1e-5 · 100 / 0.2 = 0.005 in
  c.q[1] = -2e-5;  // out of layer 1, into layer 2
  c.q[2] = -1e-3;  // 0.5 out of layer 2: clamped to 0
  c.qi[3] = 1e-6;
  c.ri[3] = 3e-6;
  int counter = 0;
  SaturationUpdate r = UpdateColumnSaturation(p, c, cell, 1, counter);
  // θ*₁ = 0.3 + (−2e-5 + 1e-5) · 500 = 0.295
  // θ*₂ = 0.3 + (−1e-3 + 2e-5) · 500 = −0.19 → 0
  // θ*₃ = 0.3 + (0 + 1e-3 − 1e-6 + 3e-6) · 500 = 0.801
  const double expected[] = {0, 0.295, 0, 0.801};
  for (int i = 1; i <= 3; ++i) {
    EXPECT_NEAR(c.thetaNew[i], expected[i], 1e-12) << i;
    EXPECT_NEAR(c.thetaK[i], (expected[i] + 0.32) / 2, 1e-12) << i;
  }
  EXPECT_NEAR(r.largestChange, 0.801 - 0.32, 1e-12);
  EXPECT_NEAR(r.clampWater, 0.19 * 0.2, 1e-12);
  EXPECT_EQ(counter, 0);

  // Iteration 5: running mean with weight 2 for the previous iterate.
  const double previous[] = {0, c.thetaK[1], c.thetaK[2], c.thetaK[3]};
  c.q[2] = -2e-5;  // θ*₂ = 0.3, θ*₃ = 0.3 + (0 + 2e-5 − 1e-6 + 3e-6) · 500 = 0.311
  r = UpdateColumnSaturation(p, c, cell, 5, counter);
  EXPECT_EQ(counter, 2);
  const double second[] = {0, 0.295, 0.3, 0.311};
  for (int i = 1; i <= 3; ++i)
    EXPECT_NEAR(c.thetaK[i], (2 * previous[i] + second[i]) / 3, 1e-12) << i;
  EXPECT_NEAR(r.largestChange, 0.801 - 0.311, 1e-12);
  EXPECT_EQ(r.clampWater, 0);
}

TEST_F(ColumnWaterTest, UpdateClampsAtOne) {
  Build(2);
  cell.dt = 100;
  cell.groundwaterLayer = 2;
  SetContent(1, 0.9);
  c.q[0] = -1e-3;  // 0.5 in
  int counter = 0;
  const SaturationUpdate r = UpdateColumnSaturation(p, c, cell, 1, counter);
  EXPECT_EQ(c.thetaNew[1], 1);
  EXPECT_NEAR(r.clampWater, -0.4 * 0.2, 1e-12);
}

// ---- Picard iteration ----

struct PicardResult {
  int iterations = 0;
  double change = 0;
};

// The iteration of the column solver on one column: heads, fluxes, redistribution and
// the relaxed update until the change falls to the tolerance (five times it from the
// 21st iteration on), at most 100 iterations.
PicardResult RunPicard(const SoilColumnParameters& p, const SoilColumn& c,
                       const SoilColumnCell& cell, double topValue, double maxError) {
  PicardResult r;
  int counter = 0;
  double tolerance = maxError;
  do {
    if (r.iterations + 1 == 21) tolerance = 5 * maxError;
    ComputeColumnHeads(p, c, cell, r.iterations);
    ColumnExchangeTotals totals;
    ComputeColumnFluxes(p, c, cell, topValue, nullptr, totals);
    RedistributeColumnWaterSmall(p, c, cell, 10, {}, totals);
    ++r.iterations;
    r.change = UpdateColumnSaturation(p, c, cell, r.iterations, counter).largestChange;
  } while (r.change > tolerance && r.iterations < 100);
  return r;
}

class PicardTest : public ColumnWaterTest {
 protected:
  // Six layers of 0.2 m, the table at the top of layer 3 (0.4 m deep), the two layers
  // above hydrostatic to it (suctions 0.3 and 0.1 m), saturated below.
  void BuildAtRest() {
    Build(6);
    cell.groundwaterLayer = 3;
    cell.groundwaterDistance = -0.4;
    SetContent(1, vg.Theta(0.3));
    SetContent(2, vg.Theta(0.1));
    for (int i = 3; i <= 6; ++i) SetContent(i, vg.thetaS);
    c.head[6] = 99.6;  // held by the solver at the table
  }

  double Water(const double* theta, int last) const {
    double w = 0;
    for (int i = 1; i <= last; ++i) w += theta[i] * c.dz[i];
    return w;
  }
};

TEST_F(PicardTest, ColumnAtRestStaysAtRest) {
  BuildAtRest();
  const PicardResult r = RunPicard(p, c, cell, 0, 1e-5);
  // Heads of decimal depths are equal only to round-off: the contents move by an ulp.
  EXPECT_EQ(r.iterations, 1);
  EXPECT_LE(r.change, 1e-15);
  for (int i = 0; i <= 6; ++i) {
    EXPECT_LT(std::fabs(c.q[i]), 1e-12) << i;
    EXPECT_EQ(c.qi[i], 0) << i;
    EXPECT_NEAR(c.thetaNew[i], c.theta0[i], 1e-15) << i;
  }
}

TEST_F(PicardTest, ContentChangeEqualsTheBoundaryFluxes) {
  struct Case {
    const char* name;
    double top;  // m/s into the soil
    double dt;
  };
  const Case cases[] = {{"wetting", 5e-6, 600}, {"drying", -2e-7, 3600}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    BuildAtRest();
    cell.dt = k.dt;
    const PicardResult r = RunPicard(p, c, cell, k.top, 1e-5);
    EXPECT_LE(r.change, r.iterations < 21 ? 1e-5 : 5e-5);
    EXPECT_LT(r.iterations, 100);
    const int last = ActiveRangeEnd(p, c, cell, 0, 2);
    double lateral = 0;
    for (int i = 1; i <= last; ++i) lateral += (c.qi[i] + c.ro[i] - c.ri[i]) * k.dt;
    const double change = Water(c.thetaNew, last) - Water(c.theta0, last);
    const double boundary = (c.q[last] - c.q[0]) * k.dt - lateral;
    EXPECT_NEAR(change, boundary, 1e-15);
    // The water went in (or out) at the top.
    if (k.top > 0)
      EXPECT_GT(c.thetaNew[1], c.theta0[1]);
    else
      EXPECT_LT(c.thetaNew[1], c.theta0[1]);
    EXPECT_NEAR(c.q[0], -k.top, 1e-20);
  }
}

// ---- river exchange ----

class RiverExchangeTest : public ColumnWaterTest {
 protected:
  // Six layers of 0.2 m; a river 0.5 m deep (bed in layer 3: o = 3) and 5 m wide.
  void BuildRiver(int groundwater, double tableDistance) {
    Build(6);
    cell.groundwaterLayer = groundwater;
    cell.groundwaterDistance = tableDistance;
    for (int i = 1; i <= 6; ++i) SetContent(i, 0.4);
    for (int i = 1; i <= 6; ++i) c.head[i] = Mid(i) - 0.05;
    c.head[3] = 99.2;
    river = RiverCell{};
    river.surfaceWaterInteraction = 2;
    river.depth = 0.5;
    river.width = 5;
    river.kolmation = 1e-6;
    river.link = 1;
    river.substepCount = 2;
    river.record = &record;
    river.concentrations = concentrations;
    record = RiverExchangeRecord{};
    record.flowm3s = 1;
    record.speed = 1;  // water depth 1 / (1 · 5) = 0.2 m
    for (int t = 1; t <= kRiverExchangeTracers; ++t) record.flow_mm[t] = 10 * t;
    for (double& x : concentrations) x = -1;
  }

  double Run() {
    ColumnExchangeTotals totals{7, 7, 0, 7};
    ComputeColumnRiverExchange(p, c, cell, river, totals);
    exfiltration = totals.exfiltration;
    returned = totals.returned;
    return totals.reinfiltration;
  }

  RiverCell river;
  RiverExchangeRecord record;
  double concentrations[kRiverExchangeTracers + 1];
  double exfiltration = 0;
  double returned = 0;
};

TEST_F(RiverExchangeTest, ExfiltrationSplitsOverTheLayersDownToTheBed) {
  // Table 0.3 m deep in layer 2 (G = 2 < o = 3), 0.2 m above the bed at 0.5 m.
  BuildRiver(2, -0.3);
  river.kolmation = 1;  // capacity 0.2 · 1 · 5 / 100 = 0.01 m/s: not limiting
  const double b = 0.4 - vg.Theta(kFieldCapacity);
  EXPECT_EQ(Run(), 0);
  EXPECT_NEAR(c.ro[2], (99.7 - 99.6) * b / 60, 1e-12);  // table to the bottom of G
  EXPECT_NEAR(c.ro[3], (99.6 - 99.5) * b / 60, 1e-12);  // top of o to the bed
  EXPECT_NEAR(exfiltration, c.ro[2] + c.ro[3], 1e-15);

  // Table in the bed layer (G = o = 3), 0.05 m above the bed.
  BuildRiver(3, -0.45);
  river.kolmation = 1;
  Run();
  EXPECT_NEAR(c.ro[3], b * 0.05 / 60, 1e-12);
  EXPECT_EQ(c.ro[2], 0);
  EXPECT_NEAR(exfiltration, c.ro[3], 1e-15);

  // A tight bed lets through no more than its capacity 0.05 · 1e-6 · 5 / 100.
  BuildRiver(3, -0.45);
  Run();
  EXPECT_NEAR(c.ro[3], 0.05 * 1e-6 * 5 / 100, 1e-20);
  EXPECT_NEAR(exfiltration, 0.05 * 1e-6 * 5 / 100, 1e-20);
}

TEST_F(RiverExchangeTest, InfiltrationIsLimitedByTheRiver) {
  struct Case {
    const char* name;
    double flow;
    double taken;
    double expected;  // m/s over the cell
  };
  // Potential inflow (100 − 0.5 + 0.2 − H[3] = 99.2) · 1e-6 · 5 · 100 = 2.5e-4 m³/s.
  const Case cases[] = {
      {"potential inflow", 1, 0, 2.5e-4 / 1e4},
      {"what the river still carries", 1, 0.5 - 1e-4, 1e-4 / 1e4},
      {"nothing from an empty river", 0, 0, 0},
      {"nothing when the sub-step's share is taken", 1, 0.6, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    BuildRiver(5, -0.9);  // table 0.9 m deep, below the bed
    record.flowm3s = k.flow;
    record.reinfiltration_m3s = k.taken;
    const double total = Run();
    EXPECT_NEAR(total, k.expected, 1e-20);
    EXPECT_EQ(exfiltration, 0);
    // Layer o = 3 has room for (0.43 − 0.4) · 0.2 / 60 = 1e-4 m/s and takes it all.
    EXPECT_NEAR(c.ri[3], k.expected, 1e-20);
    EXPECT_EQ(c.ri[4] + c.ri[5] + c.ri[2], 0);
    EXPECT_EQ(concentrations[9], k.expected > 0 ? 90 : -1);
  }
}

TEST_F(RiverExchangeTest, WaterOwedBackComesOutOfTheInflow) {
  // The river cells of the sub-basin owe back water they took beyond what the river had:
  // the river gives the cell its inflow, the layers get it less what is still owed. Owed
  // is a mean over the step (m³/s); each of the 2 sub-steps counts 1/2 of what it gives,
  // so a sub-step may give 2 · (owed − given in earlier sub-steps) − given by earlier cells.
  struct Case {
    const char* name;
    double taken;     // m³/s the earlier cells took in this sub-step
    double owed;      // m³/s
    double given;     // m³/s given back in earlier sub-steps (their sum, 1/2 each)
    double givenNow;  // m³/s given back by earlier cells in this sub-step
    double back;      // m³/s this cell gives back
  };
  // Potential inflow 2.5e-4 m³/s (see above); 1e-4 when the river has only that left.
  const Case cases[] = {
      {"nothing owed", 0, 0, 0, 0, 0},
      {"part of the inflow", 0, 1e-4, 0, 0, 2e-4},
      {"all of the inflow", 0, 1, 0, 0, 2.5e-4},
      {"what earlier sub-steps and cells did not give", 0, 1e-4, 0.5e-4, 0.4e-4, 0.6e-4},
      {"nothing once all is given", 0, 1e-4, 1e-4, 0, 0},
      {"all of a limited inflow", 0.5 - 1e-4, 1, 0, 0, 1e-4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    BuildRiver(5, -0.9);
    record.reinfiltration_m3s = k.taken;
    record.reinfiltration_owed = k.owed;
    record.returned_sum = k.given;
    record.returned_m3s = k.givenNow;
    const double layers = Run();
    const double inflow = (k.taken > 0 ? 1e-4 : 2.5e-4) / 1e4;  // m/s over the cell
    EXPECT_NEAR(returned, k.back / 1e4, 1e-20);
    EXPECT_NEAR(layers, inflow - k.back / 1e4, 1e-20);
    EXPECT_NEAR(c.ri[3], layers, 1e-20);
  }
}

TEST_F(RiverExchangeTest, LayersBelowTheWaterSurfaceTakeTheRest) {
  // A full river, 1 m of water over a 0.5 m bed: the water surface lies 0.5 m above the
  // ground, so M = 1 and layer 2 (o − 1 down to M + 1) takes what layers 3..5 cannot.
  BuildRiver(5, -0.9);
  record.flowm3s = 5;
  river.kolmation = 1e-3;
  for (int i = 3; i <= 5; ++i) SetContent(i, vg.thetaS);
  SetContent(2, 0.42);
  // (100 − 0.5 + 1 − 99.2) · 1e-3 · 5 · 100 = 0.65 m³/s: 6.5e-5 m/s over the cell.
  const double room = 0.01 * 0.2 / 60;
  const double total = Run();
  EXPECT_NEAR(c.ri[2], room, 1e-15);
  EXPECT_EQ(c.ri[1], 0);
  EXPECT_NEAR(total, room, 1e-15);  // the rest stays in the river

  // A river 0.2 m deep puts its surface 0.3 m down: M = 3 ≥ o − 1, no layer above o.
  BuildRiver(5, -0.9);
  for (int i = 3; i <= 5; ++i) SetContent(i, vg.thetaS);
  SetContent(2, 0.42);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(c.ri[2], 0);
}

TEST_F(RiverExchangeTest, LakesAndMissingRiversExchangeNothing) {
  struct Case {
    const char* name;
    int control;
    bool lake;
    double pond;
    double depth;
    bool exchanges;
  };
  const Case cases[] = {
      {"lake model off", 0, true, 5, 0.5, true},
      {"lake cell holding water", 1, true, 5, 0.5, false},
      {"lake cell below 1 mm", 1, true, 0.5, 0.5, true},
      {"no lake cell", 1, false, 5, 0.5, true},
      {"other lake control", 2, false, 0, 0.5, false},
      {"no river depth", 0, false, 0, 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    BuildRiver(5, -0.9);
    c.ri[4] = c.ro[4] = 1;  // stale values are cleared
    river.lakeFlowControl = k.control;
    river.lakeCell = k.lake;
    river.pondingStorage = k.pond;
    river.depth = k.depth;
    const double total = Run();
    EXPECT_EQ(total > 0, k.exchanges);
    EXPECT_EQ(c.ri[4], 0);
    EXPECT_EQ(c.ro[4], 0);
  }
}

}  // namespace
}  // namespace hydmo::test
