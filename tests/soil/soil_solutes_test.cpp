// Solutes of one soil column: groundwater below the table, surface input and decay, the
// transport between the layers (mass kept to round-off), concentration limits and the
// loads of direct runoff, silting-up runoff and ponding overflow.
#include "soil/soil_solutes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <numeric>
#include <string>
#include <vector>

#include "test_util.h"

namespace hydmo::test {
namespace {

constexpr double kDt = 1000;           // s; g = 1000 · dt = 1e6, so 1e-6 m/s moves 1 mm
constexpr double kScale = 1000 * kDt;  // mm per (m/s)

SoluteTracer Amounts(double maxConc = 0, double decay = 1) {
  SoluteTracer t;
  t.maxConcentration = maxConc;
  t.radioactive = decay != 1;
  t.decayFactor = decay;
  return t;
}

SoluteTracer Concentrations() {
  SoluteTracer t;
  t.evaporating = true;
  return t;
}

// A column of n layers of 0.1 m; element 0 of every array is the surface.
struct SoluteColumn {
  explicit SoluteColumn(int n)
      : dz(n + 1, 0.1),
        theta0(n + 1, 0.3),
        theta(n + 1, 0.3),
        thetaS(n + 1, 0.45),
        q(n + 1, 0),
        qi(n + 1, 0),
        recharge(n + 1, 0),
        inflowGw(n + 1, 0),
        ri(n + 1, 0),
        ro(n + 1, 0),
        c(n + 1, 0),
        start(SoluteWorkSize(n), 0) {
    f.layerCount = n;
    f.groundwaterLayer = n;
    f.dt = kDt;
  }
  SoluteColumnFlows& Flows() {
    f.dz = dz.data();
    f.theta0 = theta0.data();
    f.theta = theta.data();
    f.thetaS = thetaS.data();
    f.q = q.data();
    f.qi = qi.data();
    f.recharge = recharge.data();
    f.inflowGw = inflowGw.data();
    f.ri = ri.data();
    f.ro = ro.data();
    return f;
  }
  SoluteColumnOutflows Mix(const SoluteTracer& t, double cRiver = 0) {
    double cGw = 0;
    return MixTracersInColumn(t, Flows(), c.data(), start.data(), cRiver, cGw);
  }
  double Stored() const { return std::accumulate(c.begin(), c.end(), 0.0); }

  std::vector<double> dz, theta0, theta, thetaS, q, qi, recharge, inflowGw, ri, ro, c, start;
  SoluteColumnFlows f;
};

// ---- below the table and at the surface ----

TEST(SoluteSurfaceTest, BelowTheTableLayersTakeTheGroundwaterConcentration) {
  SoluteColumn col(3);
  col.c = {9, 9, 9, 9};
  // G = 1: layers 2 and 3 take 0.3 · 2 · 0.1 m · 1000 = 60 as amounts; layer 1 keeps 9.
  SetTracerBelowTable(Amounts(), col.c.data(), col.theta.data(), col.dz.data(), 1, 3, 2);
  EXPECT_EQ(col.c, (std::vector<double>{9, 9, 60, 60}));
  SetTracerBelowTable(Concentrations(), col.c.data(), col.theta.data(), col.dz.data(), 1, 3, 2);
  EXPECT_EQ(col.c, (std::vector<double>{9, 9, 2, 2}));
}

TEST(SoluteSurfaceTest, InputMixesDecaysAndReplaces) {
  struct Case {
    const char* name;
    SoluteTracer tracer;
    SurfaceTracerInput in;
    double before, after;
  };
  // r_f 1, v 2, r_s 3 mm, arriving at concentration 2 unless stated.
  const Case cases[] = {
      // Decay without water: 10 · 0.5.
      {"decay, no water", Amounts(0, 0.5), {false, 0, 0, 0, 0, false, 2}, 10, 5},
      // Ponded 10 mm at 1 and 30 mm at 3: (10 + 90) / 40.
      {"ponded mixing", Concentrations(), {true, 10, 10, 15, 5, false, 3}, 1, 2.5},
      // Ponded amounts: 4 + (1 + 2 + 3) · 2.
      {"ponded amount", Amounts(), {true, 10, 1, 2, 3, false, 2}, 4, 16},
      // Without ponding the arrival concentration replaces what was there.
      {"arrival replaces", Concentrations(), {false, 0, 1, 2, 3, false, 2}, 7, 2},
      // Without ponding r_s joins only when the silting-up water is stored: 4 + 3 · 2.
      {"amount, r_s apart", Amounts(), {false, 0, 1, 2, 3, false, 2}, 4, 10},
      {"amount, r_s joins", Amounts(), {false, 0, 1, 2, 3, true, 2}, 4, 16},
      // Decay first, then input: 8 · 0.25 + 3 · 2.
      {"decay then input", Amounts(0, 0.25), {false, 0, 1, 2, 0, false, 2}, 8, 8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    double surface = k.before;
    AddTracerAtSurface(k.tracer, surface, k.in);
    EXPECT_DOUBLE_EQ(surface, k.after);
  }
}

// ---- transport between the layers ----

TEST(SoluteColumnTest, MassIsKeptToRoundOff) {
  // 4 layers; amounts 5, 30, 20, 10, 8 (surface first); the river brings concentration 3.
  struct Case {
    const char* name;
    void (*set)(SoluteColumn&);
  };
  const Case cases[] = {
      {"downward flow with interflow and recharge",
       [](SoluteColumn& s) {
         s.q = {-2e-6, -1.5e-6, -1e-6, -0.5e-6, 0};
         s.qi = {0, 0.2e-6, 0.1e-6, 0, 0};
         s.recharge = {0, 0, 0, 0.3e-6, 0.2e-6};
         s.f.surfaceWater = 1e-6;
       }},
      {"upward flow to the surface",
       [](SoluteColumn& s) {
         s.q = {1e-6, 2e-6, 1.5e-6, 0.5e-6, 0};
       }},
      {"limited layer passes water through",
       [](SoluteColumn& s) {
         s.theta0[2] = 0.01;  // 0.01 · 0.1 m / 1000 s = 1e-6 m/s available, 3e-6 asked
         s.q = {-3e-6, -3e-6, -2e-6, -1e-6, 0};
         s.qi = {0, 0, 1e-6, 0, 0};
         s.f.surfaceWater = 0.5e-6;
       }},
      {"river in and out, table at layer 2",
       [](SoluteColumn& s) {
         s.f.groundwaterLayer = 2;
         s.q = {-1e-6, -1e-6, 0.5e-6, -0.2e-6, 0};
         s.ri = {0, 0, 0, 1e-6, 0};
         s.ro = {0, 0, 0.4e-6, 0, 0.3e-6};
       }},
      {"with concentration limit",
       [](SoluteColumn& s) {
         s.q = {-2e-6, -2e-6, 1e-6, -1e-6, 0};
         s.qi = {0, 1e-6, 0, 0, 0};
         s.f.surfaceWater = 2e-6;
       }},
  };
  for (const Case& k : cases) {
    for (double maxConc : {0.0, 0.5}) {
      SCOPED_TRACE(std::string(k.name) + (maxConc > 0 ? ", max_conc 0.5" : ""));
      SoluteColumn col(4);
      col.c = {5, 30, 20, 10, 8};
      k.set(col);
      const double before = col.Stored();
      const SoluteColumnOutflows out = col.Mix(Amounts(maxConc), 3);
      double riverIn = 0;
      for (double r : col.ri) riverIn += r * 3 * kScale;
      const double after = col.Stored() + out.interflow + out.recharge + out.exfiltration;
      EXPECT_NEAR(after, before + riverIn, 1e-12 * (before + riverIn));
    }
  }
}

// A layer never gives more than it holds and what it receives: its outflows carry the
// mixture of both. Layer 2 of each case holds little water; every case keeps the mass.
TEST(SoluteColumnTest, ThinLayerGivesAtMostWhatItHoldsAndReceives) {
  struct Case {
    const char* name;
    void (*set)(SoluteColumn&);
    double layer1, layer2;  // amounts left in layers 1 and 2
    double outflow;         // interflow + recharge + exfiltration loads
  };
  const Case cases[] = {
      // Layer 2 holds 2 mm (amount 2), takes 1.5 mm of clean river water and loses 1.5 mm
      // upward and 1.5 mm downward: 3 of its 3.5 mm leave at 2/3.5 per mm, 0.5 mm stay
      // with 2 · 0.5/3.5 = 2/7; layer 1 receives 1.5 · 2/3.5 = 6/7.
      {"up and down out of a thin layer",
       [](SoluteColumn& s) {
         s.theta0[2] = 0.02;
         s.c[2] = 2;
         s.q = {0, 1.5e-6, -1.5e-6, 0};
         s.ri[2] = 1.5e-6;
       },
       30 + 6.0 / 7, 2.0 / 7, 0},
      // Layer 2 holds 1 mm (amount 1) and 3 mm of clean river water pass through it as
      // interflow: 1/4 per mm, 0.75 leaves, 0.25 stays; layer 1 keeps its own.
      {"interflow through a thin layer",
       [](SoluteColumn& s) {
         s.theta0[2] = 0.01;
         s.c[2] = 1;
         s.ri[2] = 3e-6;
         s.qi[2] = 3e-6;
       },
       30, 0.25, 0.75},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SoluteColumn col(3);
    col.f.groundwaterLayer = 4;  // no saturated zone
    col.c = {0, 30, 0, 0};
    k.set(col);
    const double before = col.Stored();
    const SoluteColumnOutflows out = col.Mix(Amounts(), 0);
    for (int j = 0; j <= 3; ++j) EXPECT_GE(col.c[j], 0) << "element " << j;
    EXPECT_NEAR(col.c[2], k.layer2, 1e-12);
    EXPECT_NEAR(col.c[1], k.layer1, 1e-12);
    const double outflow = out.interflow + out.recharge + out.exfiltration;
    EXPECT_NEAR(outflow, k.outflow, 1e-12);
    EXPECT_NEAR(col.Stored() + outflow, before, 1e-12 * before);
  }
}

// Random flows through a column: no amount turns negative, no concentration leaves the
// range of what the column held and received, and the mass is kept.
TEST(SoluteColumnTest, RandomFlowsKeepAmountsBoundedAndMassKept) {
  unsigned state = 12345;
  auto uniform = [&state] {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / 16777216.0;
  };
  const int n = 5;
  for (int trial = 0; trial < 500; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    SoluteColumn col(n);
    col.f.groundwaterLayer = n + 1;
    double highest = 2;  // the river's concentration
    for (int j = 1; j <= n; ++j) {
      col.theta0[j] = 0.005 + 0.4 * uniform();
      col.c[j] = col.theta0[j] * 100 * 5 * uniform();  // up to 5 per mm
      highest = std::max(highest, col.c[j] / (col.theta0[j] * 100));
    }
    col.c[0] = 10 * uniform();
    col.f.surfaceWater = 2e-6 * uniform();
    highest = std::max(highest, col.c[0] / (col.f.surfaceWater * kScale + 1e-30));
    for (int j = 0; j <= n; ++j) col.q[j] = (uniform() - 0.5) * 1e-5;  // ±5 mm
    for (int j = 1; j <= n; ++j) {
      if (uniform() < 0.3) col.qi[j] = 3e-6 * uniform();
      if (uniform() < 0.3) col.ri[j] = 3e-6 * uniform();
      if (uniform() < 0.3) col.ro[j] = 3e-6 * uniform();
    }
    col.q[0] = std::min(col.q[0], 0.0);
    for (int j = 1; j <= n; ++j) {
      col.theta[j] = std::max(
          0.0, col.theta0[j] +
                   (col.q[j] - col.q[j - 1] - col.qi[j] - col.ro[j] + col.ri[j]) * kDt / col.dz[j]);
    }
    const double before = col.Stored();
    double riverIn = 0;
    for (double r : col.ri) riverIn += r * 2 * kScale;
    const SoluteColumnOutflows out = col.Mix(Amounts(), 2);
    const double after = col.Stored() + out.interflow + out.recharge + out.exfiltration;
    EXPECT_NEAR(after, before + riverIn, 1e-9 * (before + riverIn));
    for (int j = 0; j <= n; ++j) EXPECT_GE(col.c[j], 0) << "element " << j;
    for (int j = 1; j <= n; ++j) {
      const double water = col.theta[j] * col.dz[j] * 1000;
      if (water > 1e-6) {
        EXPECT_LE(col.c[j] / water, highest * (1 + 1e-9)) << "layer " << j;
      }
    }
    if (::testing::Test::HasFailure()) break;
  }
}

// With the groundwater model the saturated zone mixes with the aquifer below the profile;
// an aquifer thinner than the profile has nothing below it. Table at layer 3 of 4; layers
// 3 and 4 hold 30 mm each with amount 30; the groundwater is at 2.
TEST(SoluteColumnTest, AquiferThinnerThanTheProfileAddsNothingBelowIt) {
  struct Case {
    const char* name;
    double below;          // aquifer thickness minus profile depth, m
    double layer, ground;  // amount of each layer, groundwater concentration after
  };
  const Case cases[] = {
      // 0.1 m below at 0.45: water 60 + 45 mm, mass 60 + 90: each layer 30 · 150/105.
      {"aquifer below the profile", 0.1, 30 * 150.0 / 105, 150.0 / 105},
      {"aquifer thinner than the profile", -0.1, 30, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SoluteColumn col(4);
    col.f.groundwaterLayer = 3;
    col.f.groundwaterModel = true;
    col.f.aquiferBelowProfile = k.below;
    col.c = {0, 0, 0, 30, 30};
    double cGw = 2;
    MixTracersInColumn(Amounts(), col.Flows(), col.c.data(), col.start.data(), 0, cGw);
    EXPECT_NEAR(col.c[3], k.layer, 1e-9);
    EXPECT_NEAR(col.c[4], k.layer, 1e-9);
    EXPECT_NEAR(cGw, k.ground, 1e-12);
  }
}

TEST(SoluteColumnTest, ClosedColumnMixesItsSaturatedZoneAndDecays) {
  // No water moves; table at layer 3 of 4: the amounts 20 and 10 of layers 3 and 4
  // spread by water, 0.3 · 0.1 and 0.15 · 0.1 m: 30 · 2/3 = 20 and 30 · 1/3 = 10.
  SoluteColumn col(4);
  col.theta0[4] = col.theta[4] = 0.15;
  col.f.groundwaterLayer = 3;
  col.c = {5, 30, 20, 14, 16};
  col.Mix(Amounts());
  EXPECT_NEAR(col.c[3], 20, 1e-12);
  EXPECT_NEAR(col.c[4], 10, 1e-12);
  EXPECT_EQ(col.c[0], 5);
  EXPECT_EQ(col.c[1], 30);
  // A radioactive tracer halves in the layers; the surface decays at the input instead.
  col.c = {5, 30, 20, 20, 10};
  col.Mix(Amounts(0, 0.5));
  EXPECT_EQ(col.c[0], 5);
  EXPECT_NEAR(col.c[1], 15, 1e-12);
  EXPECT_NEAR(col.c[2], 10, 1e-12);
  EXPECT_NEAR(col.c[3] + col.c[4], 15, 1e-12);
}

TEST(SoluteColumnTest, EvaporatingTracerStaysUniformUnderWaterFlow) {
  // 2e-6 m/s enters layer 1, 1e-6 m/s leaves it: layer 1 gains 1e-6 · 1000 s / 0.1 m =
  // 0.01; layer 2 passes 1e-6 through; 1.5e-6 leaves layer 3 as interflow and its
  // content falls by 0.005. Everything at concentration 4 stays at 4.
  SoluteColumn col(3);
  col.q = {-2e-6, -1e-6, -1e-6, 0};
  col.theta[1] = 0.31;
  col.qi[3] = 1.5e-6;
  col.theta[3] = 0.3 + (1e-6 - 1.5e-6) * kDt / 0.1;
  col.c = {4, 4, 4, 4};
  col.f.interflowTotal = 1.5e-6;
  const SoluteColumnOutflows out = col.Mix(Concentrations());
  for (int j = 0; j <= 3; ++j) EXPECT_NEAR(col.c[j], 4, 1e-12) << "element " << j;
  EXPECT_NEAR(out.interflow, 4, 1e-12);  // interflow carries the layer's concentration
}

TEST(SoluteColumnTest, TransfersStayWithinTheLimit) {
  // Layer 1 holds 1000 in 0.2 · 0.1 m; 1e-6 m/s down would carry 1e-6 · 1000 / 0.1 ·
  // 1000 / 0.2 = 50, but max_conc 0.01 allows 0.01 · 1e-6 · 1e6 = 0.01.
  SoluteColumn col(3);
  col.theta0[1] = col.theta[1] = 0.2;
  col.q = {0, -1e-6, 0, 0};
  col.theta[2] = 0.3 + 0.01;
  col.c = {0, 1000, 0, 0};
  col.Mix(Amounts(0.01));
  EXPECT_NEAR(col.c[1], 1000 - 0.01, 1e-9);
  EXPECT_NEAR(col.c[2], 0.01, 1e-12);
}

// ---- a floating-point signal ----

class SoluteSignalTest : public DiagnosticsTest {};

// After a signal the transport reports its cell, the first layer and that layer's
// transfers once and then rearms the flag. With max_conc 0.01 a flux of 1e-6 m/s carries
// at most 0.01 · 1e-6 · 1e6 = 0.01: layer 1 takes 0.01 from the surface element of 500
// and sends 0.01 of its 1000 down; nothing leaves by interflow, recharge or to a river.
TEST_F(SoluteSignalTest, ReportedOnceWithTheLayerAndItsTransfers) {
  SoluteColumn col(3);
  col.theta0[1] = col.theta[1] = 0.2;
  col.q = {-1e-6, -1e-6, 0, 0};
  col.theta[2] = 0.3 + 0.01;
  volatile std::sig_atomic_t flag = 1;  // as the signal handler sets it
  const SoluteSignalReport signal{&flag, diag_.get(), 7, 9, 2};
  auto mix = [&] {
    col.c = {500, 1000, 0, 0};
    double cGw = 0;
    MixTracersInColumn(Amounts(0.01), col.Flows(), col.c.data(), col.start.data(), 0, cGw, signal);
  };
  mix();
  const std::string text = Console();
  EXPECT_THAT(text, ::testing::HasSubstr(
                        "fpe in i1: 7, i2: 9, i3: 1, i4: 2\na1: 0.01 a2: 0.01 a3: 0 a4: 0 a5: 0 "));
  EXPECT_EQ(text.find("fpe in"), text.rfind("fpe in"));  // once
  EXPECT_EQ(flag, 0);                                    // rearmed by the next layer
  // The transport itself is the same with or without the report.
  EXPECT_NEAR(col.c[0], 500 - 0.01, 1e-9);
  EXPECT_NEAR(col.c[1], 1000, 1e-9);
  EXPECT_NEAR(col.c[2], 0.01, 1e-12);
  // Already reported elsewhere (2), or no signal (0): nothing more is written.
  for (const std::sig_atomic_t state : {2, 0}) {
    console_.str("");
    flag = state;
    mix();
    EXPECT_EQ(Console(), "") << state;
    EXPECT_EQ(flag, 0) << state;
  }
}

// ---- runoff ----

TEST(SoluteRunoffTest, SurfaceElementSplitsBetweenInfiltrationAndRunoff) {
  // 10 at the surface; 1e-6 m/s infiltrates and 3e-6 m/s runs off: a quarter (2.5) goes
  // into layer 1, the rest (7.5) leaves with the runoff; nothing stays behind.
  SoluteColumn col(2);
  col.q = {-1e-6, 0, 0};
  col.theta[1] = 0.31;
  col.f.surfaceWater = 3e-6;
  col.c = {10, 0, 0};
  col.Mix(Amounts());
  EXPECT_NEAR(col.c[1], 2.5, 1e-12);
  EXPECT_NEAR(TracerDirectRunoff(Amounts(), col.c[0], 3e-6, kScale), 7.5, 1e-12);
  EXPECT_NEAR(col.c[0], 0, 1e-12);
}

TEST(SoluteRunoffTest, LoadsOfRunoffSiltingUpAndOverflow) {
  // 1e-6 m/s runoff is 1 mm of the sub-step.
  struct Case {
    const char* name;
    double surface, load, left;
    double (*run)(double& surface);
  };
  const Case cases[] = {
      // max_conc 2: at most 2 · 1 mm leaves.
      {"runoff limited", 5, 2, 3,
       [](double& s) { return TracerDirectRunoff(Amounts(2), s, 1e-6, kScale); }},
      {"runoff takes all", 1.5, 1.5, 0,
       [](double& s) { return TracerDirectRunoff(Amounts(2), s, 1e-6, kScale); }},
      {"no runoff, no load", 5, 0, 5,
       [](double& s) { return TracerDirectRunoff(Amounts(2), s, 0, kScale); }},
      {"evaporating runoff is the surface concentration", 5, 5, 5,
       [](double& s) { return TracerDirectRunoff(Concentrations(), s, 1e-6, kScale); }},
      // p 15 over p_max 10: a third of 30 leaves, within 2 · 5 mm.
      {"overflow share", 30, 10, 20,
       [](double& s) { return TracerPondingOverflow(Amounts(2), s, 15, 10, 5e-6, kScale); }},
      // The same limited to max_conc 1 · 5 mm.
      {"overflow limited", 30, 5, 25,
       [](double& s) { return TracerPondingOverflow(Amounts(1), s, 15, 10, 5e-6, kScale); }},
      {"no overflow", 30, 0, 30,
       [](double& s) { return TracerPondingOverflow(Amounts(1), s, 10, 10, 0, kScale); }},
      {"evaporating overflow", 3, 3, 3,
       [](double& s) { return TracerPondingOverflow(Concentrations(), s, 15, 10, 5e-6, kScale); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    double surface = k.surface;
    EXPECT_DOUBLE_EQ(k.run(surface), k.load);
    EXPECT_DOUBLE_EQ(surface, k.left);
  }
  // Silting-up runoff of 3 mm at 5 joins 1 mm of runoff at 1: (1 + 15) / 4; as amounts
  // 2 + 3 · 5.
  EXPECT_DOUBLE_EQ(AddSiltingUpTracer(Concentrations(), 1, 1e-6, 3, 5, kScale), 4);
  EXPECT_DOUBLE_EQ(AddSiltingUpTracer(Amounts(), 2, 1e-6, 3, 5, kScale), 17);
}

// ---- concentrations of the outputs ----

// A layer of 0.2 m: an amount of 12 over θ · 200 mm of water; the dry markers at and
// below their θ only, and never for an evaporating tracer's concentration.
TEST(SoluteOutputTest, LayerConcentrationAndTheDryMarkers) {
  struct Case {
    const char* name;
    bool evaporating;
    double theta;
    double dryTheta, dryValue;
    double expected;
  };
  const Case cases[] = {
      {"soil grid, wet", false, 0.3, kDrySoilTheta, kDrySoilConcentration, 12 / 60.0},
      {"soil grid, at the dry limit", false, 1e-4, kDrySoilTheta, kDrySoilConcentration, 99999},
      {"soil grid, below it", false, 0, kDrySoilTheta, kDrySoilConcentration, 99999},
      // Just above 1e-4: 12 / (2e-4 · 200).
      {"soil grid, just wet", false, 2e-4, kDrySoilTheta, kDrySoilConcentration, 300},
      {"control row, at the dry limit", false, 1e-5, kDryPointTheta, kDryPointConcentration, 1e9},
      // Between the two limits a control row still gives the ratio 12 / (5e-5 · 200).
      {"control row, wet", false, 5e-5, kDryPointTheta, kDryPointConcentration, 1200},
      {"evaporating, dry", true, 0, kDrySoilTheta, kDrySoilConcentration, 12},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_DOUBLE_EQ(
        LayerTracerConcentration(k.evaporating, 12, k.theta, 0.2, k.dryTheta, k.dryValue),
        k.expected);
  }
}

}  // namespace
}  // namespace hydmo::test
