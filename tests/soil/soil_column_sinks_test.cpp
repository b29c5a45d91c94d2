// Sources and sinks of one soil column: macropores, root water uptake and soil
// evaporation, the storage change of a moving groundwater table, water between two
// depths and the pumpable groundwater.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "soil/soil_column.h"
#include "soil_column_fixture.h"

namespace hydmo::test {
namespace {

// mm per hour in m/s, as the soil table keeps macropore values.
constexpr double kMmPerHour = 2.7777777777777776e-7;

// ---- macropores ----

class MacroporeTest : public SoilColumnTest {
 protected:
  // Threshold 1 mm/h, capacity 10 mm/h halving per metre, down to 0.5 m: the midpoints
  // 0.1 and 0.3 m lie above it, 0.5 m does not, so layers 1 and 2 have macropores.
  void SetUp() override {
    SoilColumnTest::SetUp();
    Build(5, 0.2,
          " PMacroThresh = 1;\n MacroCapacity = 10;\n MacroDepth = 0.5;\n CapacityRedu = 0.5;\n");
    for (int i = 1; i <= 5; ++i) SetContent(i, 0.3);
  }

  double Run(double& top) {
    return ComputeColumnMacropores(Soil(), 5, c.dz, c.thetaS, t, top, c.theta0, capacity, rate);
  }

  const double t = 1000 * 60;  // one minute: rate · t in mm
  const double cap1 = 10 * kMmPerHour * std::pow(0.5, 0.1);
  const double cap2 = 10 * kMmPerHour * std::pow(0.5, 0.3);
  double capacity[6] = {};
  double rate[6] = {};
};

TEST_F(MacroporeTest, NothingAtOrBelowTheThreshold) {
  for (double top : {1 * kMmPerHour, 0.5 * kMmPerHour}) {
    double p = top;
    rate[1] = 7;  // stale
    EXPECT_EQ(Run(p), 0);
    EXPECT_EQ(p, top);
    EXPECT_EQ(rate[1], 0);
    EXPECT_EQ(c.theta0[1], 0.3);
  }
}

TEST_F(MacroporeTest, CapacityFallsWithDepth) {
  double top = 3 * kMmPerHour;
  Run(top);
  EXPECT_DOUBLE_EQ(capacity[1], cap1);
  EXPECT_DOUBLE_EQ(capacity[2], cap2);
  EXPECT_GT(capacity[1], capacity[2]);
  EXPECT_EQ(capacity[3], 0);
}

TEST_F(MacroporeTest, LayersFillFromTheDeepestUp) {
  struct Case {
    const char* name;
    double top;     // mm/h
    double theta2;  // content of layer 2
    double v1, v2;  // mm taken by layers 1 and 2
  };
  const double room2 = 1e-7 * 0.2 * 1000;  // mm left in an almost full layer 2
  const Case cases[] = {
      // X = 2 mm/h ≤ cap2: layer 2 takes it all.
      {"deepest layer takes all", 1 + 2, 0.3, 0, 2 * kMmPerHour * t},
      // X = min(19, 10) mm/h: layer 2 takes its capacity, layer 1 the rest.
      {"capacity passes the rest up", 1 + 19, 0.3, (10 * kMmPerHour - cap2) * t, cap2 * t},
      {"a full layer is skipped", 1 + 2, 0.43, 2 * kMmPerHour * t, 0},
      // Layer 2 is filled to saturation and the rest goes to layer 1.
      {"an almost full layer is filled", 1 + 2, 0.43 - 1e-7, 2 * kMmPerHour * t - room2, room2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c.theta0[1] = 0.3;
    c.theta0[2] = k.theta2;
    double top = k.top * kMmPerHour;
    const double sum = Run(top);
    EXPECT_NEAR(sum, k.v1 + k.v2, 1e-12);
    EXPECT_NEAR(top, k.top * kMmPerHour - (k.v1 + k.v2) / t, 1e-20);
    EXPECT_NEAR(rate[1], k.v1 / t, 1e-20);
    EXPECT_NEAR(rate[2], k.v2 / t, 1e-20);
    EXPECT_NEAR(c.theta0[1], 0.3 + 0.001 / 0.2 * k.v1, 1e-12);
    EXPECT_NEAR(c.theta0[2], std::min(k.theta2 + 0.001 / 0.2 * k.v2, 0.43), 1e-12);
  }
}

// ---- transpiration and soil evaporation ----

class TranspirationTest : public SoilColumnTest {
 protected:
  void SetUp() override {
    SoilColumnTest::SetUp();
    Build(5);
    for (int i = 1; i <= 5; ++i) theta[i] = vg.Theta(0.3);
    uptake.rootDist = 1;
    uptake.hReduDry = kFieldCapacity;
    uptake.tReduWet = 0.95;
    uptake.limitReduWet = 0.3;
    a = TranspirationArrays{c.dz,     c.z,    c.thetaS,      c.thetaL,    theta, nullptr,
                            fraction, weight, transpiration, evaporation, sink};
  }

  int Run(double rootDepth, double share, double potential, double e0, double depth,
          int groundwater = 5, double dt = 60) {
    root = rootDepth;
    return DistributeColumnTranspiration(Soil(), 5, uptake, a, root, share, potential, e0, depth,
                                         groundwater, dt);
  }

  // Weights of a root zone of 0.5 m over 0.2 m layers: rooted 0.2, 0.2 and 0.1 m with
  // midpoints 0.1, 0.3 and 0.45 m; f = (1 − m/R)(1 + RootDist·m/R)·w/R, normalised.
  std::vector<double> Weights(double rootDist) const {
    const double r = 0.5, w[] = {0.2, 0.2, 0.1}, m[] = {0.1, 0.3, 0.45};
    std::vector<double> f(3);
    double sum = 0;
    for (int i = 0; i < 3; ++i) {
      f[i] = (1 - m[i] / r) * (1 + rootDist * m[i] / r) * w[i] / r;
      sum += f[i];
    }
    for (double& x : f) x /= sum;
    return f;
  }

  static constexpr double kFieldCapacity = 3.45;
  RootWaterUptake uptake;
  TranspirationArrays a;
  double root = 0;
  double theta[6] = {}, fraction[6] = {}, weight[6] = {}, transpiration[6] = {},
         evaporation[6] = {}, sink[6] = {};
};

TEST_F(TranspirationTest, RootWeightsOfAThreeLayerRootZone) {
  const double p = 1e-7, share = 0.8;
  EXPECT_EQ(Run(0.5, share, p, 0, 0.1), 3);
  const std::vector<double> f = Weights(1);
  double sum = 0;
  for (int i = 1; i <= 3; ++i) {
    EXPECT_NEAR(weight[i], f[i - 1], 1e-6) << i;  // the root end lies 1e-5 m higher
    EXPECT_NEAR(transpiration[i], weight[i] * p * share, 1e-20) << i;
    EXPECT_EQ(sink[i], transpiration[i]) << i;
    sum += weight[i];
  }
  EXPECT_NEAR(sum, 1, 1e-15);
  EXPECT_NEAR(fraction[1], 0.4, 1e-9);
  EXPECT_NEAR(fraction[3], 0.2, 1e-4);
  EXPECT_EQ(weight[4], 0);
}

TEST_F(TranspirationTest, RootDepthIsRaisedToTheFirstLayer) {
  Run(0.05, 1, 1e-7, 0, 0.1);
  EXPECT_EQ(root, 0.2);
  EXPECT_NEAR(weight[1], 1, 1e-6);
}

TEST_F(TranspirationTest, StressFactorOfTheFirstLayer) {
  const double ts = vg.thetaS, tr = vg.thetaR;
  const double dry = vg.Theta(kFieldCapacity);
  const double wetTs = ts * 0.95;
  struct Case {
    const char* name;
    double theta;
    double tReduWet;
    double hReduDry;
    double factor;
  };
  const double between = vg.Theta(0.3);
  const double fallback = ts / 3 + 2 * tr / 3;  // dry limit at or below theta_res
  const Case cases[] = {
      {"between", between, 0.95, kFieldCapacity, 1},
      {"dry", 0.15, 0.95, kFieldCapacity, (0.15 - tr) / (dry - tr)},
      {"at the lower bound", tr, 0.95, kFieldCapacity, 0},
      {"wet", 0.42, 0.95, kFieldCapacity, ((0.42 - wetTs) * 0.3 + (ts - 0.42)) / (ts - wetTs)},
      {"above saturation", 0.5, 0.95, kFieldCapacity, 0.3},
      {"no wet limit", 0.43, 1, kFieldCapacity, 1},
      {"dry limit at the residual content", 0.15, 0.95, 150, (0.15 - tr) / (fallback - tr)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    theta[1] = k.theta;
    uptake.tReduWet = k.tReduWet;
    uptake.hReduDry = k.hReduDry;
    // Groundwater layer 1: the first layer's unmet demand stays unmet.
    Run(0.5, 1, 1e-7, 0, 0.1, 1);
    EXPECT_NEAR(weight[1], Weights(1)[0] * k.factor, 1e-6);
  }
}

TEST_F(TranspirationTest, UnmetDemandMovesDownUnderTheTwiceRule) {
  // A dry first layer (factor 0) passes all its weight f1 on.
  theta[1] = vg.thetaR;
  struct Case {
    const char* name;
    double rootDist;
  };
  for (const Case& k : {Case{"moved", 1}, Case{"partly unmet", -1}}) {
    SCOPED_TRACE(k.name);
    const std::vector<double> f = Weights(k.rootDist);
    uptake.rootDist = k.rootDist;
    for (double& x : sink) x = 0;
    const double p = 1e-7;
    Run(0.5, 1, p, 0, 0.1);
    EXPECT_EQ(weight[1], 0);
    const bool moved = f[0] <= 2 * f[1];
    EXPECT_EQ(moved, k.rootDist == 1);
    EXPECT_NEAR(weight[2], moved ? f[1] + f[0] : 3 * f[1], 1e-6);
    // What is not moved becomes soil evaporation demand: layer 1 (the only evaporation
    // layer here) takes its content's share (1 − ((θs − θ)/θs)²) of it.
    const double unmet = moved ? 0 : f[0] - 2 * f[1];
    const double dryness = (vg.thetaS - vg.thetaR) / vg.thetaS;
    EXPECT_NEAR(evaporation[1], (1 - dryness * dryness) * unmet * p * 1, 1e-6 * p);
    if (!moved) {
      EXPECT_GT(evaporation[1], 0);
    }
    EXPECT_EQ(sink[0], evaporation[1]);
  }
}

TEST_F(TranspirationTest, EvaporationLimits) {
  const double ts = vg.thetaS, tr = vg.thetaR;
  const double th = vg.Theta(0.3);
  struct Case {
    const char* name;
    bool ice;
    double e0;
    double depth;  // "EvapMaxDepth"
    std::vector<double> expected;
  };
  const double dt = 60, dz = 0.2, share = 0.5, p = 1e-8;
  const double dryness = (ts - th) / ts;
  const double byContent = 1 - dryness * dryness;
  const double x = (th - tr) / (ts - tr);
  std::vector<Case> cases = {
      {"one layer", false, 1e-7, 0.1, {byContent * 1e-7}},
      // Layer 2 gets what layer 1 left of the demand.
      {"two layers", false, 1e-7, 0.3, {byContent * 1e-7, byContent * (1 - byContent) * 1e-7}},
      // A demand larger than the water: (1 − c) · θ · dz / dt.
      {"water limit", false, 1, 0.1, {(1 - share) * th * dz / dt}},
      // With ice data: the share of the evaporation depth below the layer top.
      {"ice data", true, 1e-7, 0.3, {x * 1e-7, (0.3 - 0.2) / 0.3 * (1 - x) * 1e-7 * x}},
      {"ice data, water limit", true, 1, 0.1, {(1 - share) * (th - tr) * dz / dt}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (double& v : sink) v = 0;
    double fl[6] = {1, 1, 1, 1, 1, 1};
    a.liquid = k.ice ? fl : nullptr;
    Run(0.5, share, p, k.e0, k.depth, 5, dt);
    double sum = 0;
    for (size_t i = 1; i <= k.expected.size(); ++i) {
      EXPECT_NEAR(evaporation[i], k.expected[i - 1], 1e-6 * k.expected[i - 1]) << i;
      sum += evaporation[i];
    }
    EXPECT_EQ(evaporation[k.expected.size() + 1], 0);
    EXPECT_NEAR(sink[0], sum, 1e-20);
  }
}

// ---- groundwater table storage change ----

class TableStorageTest : public SoilColumnTest {
 protected:
  void SetUp() override {
    SoilColumnTest::SetUp();
    Build(5);
    for (int i = 1; i <= 5; ++i) {
      c.theta0[i] = 0.35;
      c.thetaNew[i] = 0.33;
    }
    m.dt = 60;
    m.g = 60000;
  }

  double Run() {
    return ComputeColumnTableStorageChange(m, c.z, c.thetaNew, c.thetaS, c.theta0, r, c.dz,
                                           Soil().thickness.data(), c.q);
  }

  GroundwaterTableMove m;
  double r[6] = {};
};

TEST_F(TableStorageTest, StorageChangeOfTheMovingTable) {
  // Layers of 0.2 m from z = 100: layer 2 spans 99.8 .. 99.6, layer 4 99.4 .. 99.2.
  struct Case {
    const char* name;
    int from, to;
    double t, x;  // table before and after
    double expected;
  };
  const Case cases[] = {
      // l = 99.8 − 99.65 = 0.15 with the new contents:
      // (0.43 − (0.2 · 0.33 − (99.65 − 99.6) · 0.43) / 0.15) · (−0.05) · 1000
      {"same layer, fell", 2, 2, 99.7, 99.65,
       (0.43 - (0.2 * 0.33 - 0.05 * 0.43) / 0.15) * -0.05 * 1000},
      // l = 99.8 − 99.65 = 0.15 with the start contents, m = t
      {"same layer, rose", 2, 2, 99.65, 99.7,
       (0.43 - (0.2 * 0.35 - 0.05 * 0.43) / 0.15) * 0.05 * 1000},
      {"same layer at its top", 2, 2, 99.8, 99.8, 0},
      // (θs − θ)·(z[2] − t) − Σ(θ⁰ − θ)·thickness over layers 3 and 4: water released
      {"deeper", 2, 4, 99.7, 99.3, ((0.43 - 0.33) * -0.1 - 2 * (0.35 - 0.33) * 0.2) * 1000},
      // Σ(θ − θ⁰)·thickness over layers 3 and 4 + (θs − (θ − dt·r/dz))·(x − z[2])
      {"higher", 4, 2, 99.3, 99.7,
       (2 * (0.33 - 0.35) * 0.2 + (0.43 - (0.33 - 60 * 1e-6 / 0.2)) * 0.1) * 1000},
  };
  r[2] = 1e-6;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    m.oldLayer = k.from;
    m.newLayer = k.to;
    m.oldTable = k.t;
    m.newTable = k.x;
    EXPECT_NEAR(Run(), k.expected, 1e-9);
  }
}

TEST_F(TableStorageTest, BaseflowRiverAndExternalTable) {
  m.oldLayer = m.newLayer = 2;
  m.oldTable = m.newTable = 99.7;  // no move: only the exchange
  m.baseflow = 2e-8;
  r[0] = 1e-8;
  m.exfiltration = 4e-8;
  m.reinfiltration = 1e-8;
  EXPECT_NEAR(Run(), 60000 * (2e-8 + 1e-8), 1e-12);
  m.groundwaterModel = true;
  EXPECT_NEAR(Run(), 60000 * (2e-8 + 1e-8 + 4e-8 - 1e-8), 1e-12);

  m.external = true;
  c.q[2] = -3e-7;
  m.newLayer = 3;
  EXPECT_NEAR(Run(), -60000 * -3e-7, 1e-12);
  m.newLayer = 1;
  EXPECT_EQ(Run(), 0);
}

// ---- water between depths ----

TEST_F(SoilColumnTest, WaterBetweenDepths) {
  Build(4);  // 0.2 m layers, 0.8 m profile
  const double theta[] = {0, 0.1, 0.2, 0.3, 0.4};
  const double ts = vg.thetaS;
  const double* thick = Soil().thickness.data();
  struct Case {
    const char* name;
    double d1, d2;
    int mode;
    double expected;
  };
  const Case cases[] = {
      {"lower depth at the surface", 0, 0, 1, -9999},
      {"upper depth above the surface", -0.001, 0.5, 1, -9999},
      {"upper depth just above the surface", -0.00005, 0.2, 1, 0.1 * 0.20005},
      {"empty interval", 0.3, 0.3, 1, 1},
      {"whole profile, amount", 0, 9999, 1, (0.1 + 0.2 + 0.3 + 0.4) * 0.2 - 0.4 * 1e-8},
      {"beyond the profile", 0, 2, 1, (0.1 + 0.2 + 0.3 + 0.4) * 0.2 - 0.4 * 1e-8},
      {"same layer, amount", 0.25, 0.35, 1, 0.1 * 0.2},
      {"same layer, relative", 0.25, 0.35, 0, 0.2 / ts},
      {"partial layers, amount", 0.1, 0.5, 1, 0.1 * 0.1 + 0.2 * 0.2 + 0.3 * 0.1},
      {"partial layers, relative", 0.1, 0.5, 0, (0.1 * 0.1 + 0.2 * 0.2 + 0.3 * 0.1) / ts / 0.4},
      // The profile ends 1e-8 m above its bottom.
      {"whole profile, relative", 0, 9999, 2,
       ((0.1 + 0.2 + 0.3 + 0.4) * 0.2 - 0.4 * 1e-8) / ts / (0.8 - 1e-8)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_NEAR(SoilWaterBetweenDepths(Soil(), 4, thick, theta, k.d1, k.d2, k.mode, -9999),
                k.expected, 1e-12);
  }
}

// ---- wells ----

// Five layers of 0.2 m; what a well may pump is the water above field capacity from the
// table's layer down to the fourth layer, and a well's water comes out of these layers
// first, from the table downward; only water a changed column no longer holds there comes
// from the fifth layer, then from the layers above the table, then down to the residual
// content.
class WellTest : public SoilColumnTest {
 protected:
  void SetUp() override {
    SoilColumnTest::SetUp();
    Build(5);
  }
  const double fc = vg.Theta(3.45);
  const double free = (vg.thetaS - vg.Theta(3.45)) * 0.2;  // m above field capacity, a full layer
};

TEST_F(WellTest, MaxPumpingCountsTheWaterAboveFieldCapacityDownToTheLastButOneLayer) {
  const double ts = vg.thetaS;
  const struct {
    const char* name;
    std::vector<double> theta;  // layers 1..5
    int table;
    double expected;  // mm
  } cases[] = {
      {"saturated from layer 2", {0.3, ts, ts, ts, ts}, 2, 3 * free * 1000},  // layers 2, 3, 4
      {"table layer half full", {0.3, fc + 0.1, ts, ts, ts}, 2, (0.1 * 0.2 + 2 * free) * 1000},
      {"table layer below field capacity", {0.3, fc - 0.05, ts, ts, ts}, 2, 2 * free * 1000},
      {"table in layer 4", {0.3, 0.3, 0.3, ts, ts}, 4, free * 1000},
      {"table in the last layer", {0.3, 0.3, 0.3, 0.3, ts}, 5, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<double> theta = {0};
    theta.insert(theta.end(), k.theta.begin(), k.theta.end());
    EXPECT_NEAR(MaxPumpingOfColumn(Soil(), k.table, theta.data()), k.expected, 1e-9);
  }
}

TEST_F(WellTest, WellWaterComesFromTheCountedLayersFirst) {
  const double ts = vg.thetaS;
  const double tr = vg.thetaR;
  const std::vector<double> start = {0, 0.3, ts, ts, ts, ts};  // table in layer 2
  const struct {
    const char* name;
    double amount;              // m
    std::vector<double> given;  // m, layers 1..5
    double rest;                // m the column could not give
  } cases[] = {
      {"within the table layer", 0.5 * free, {0, 0.5 * free, 0, 0, 0}, 0},
      {"all that was counted", 3 * free, {0, free, free, free, 0}, 0},
      // Beyond the count: the last layer, then layer 1 above the table down to field
      // capacity, then every layer down to the residual content, the last first.
      {"beyond the count", 4 * free + 0.01, {0.01, free, free, free, free}, 0},
      {"beyond the water above field capacity",
       4 * free + (0.3 - fc) * 0.2 + 0.01,
       {(0.3 - fc) * 0.2, free, free, free, free + 0.01},
       0},
      {"beyond all water",
       1.0,
       {0.3 * 0.2 - tr * 0.2, ts * 0.2 - tr * 0.2, ts * 0.2 - tr * 0.2, ts * 0.2 - tr * 0.2,
        ts * 0.2 - tr * 0.2},
       1.0 - (0.3 + 4 * ts - 5 * tr) * 0.2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<double> theta = start;
    std::vector<double> given(6, 0.0);
    const double rest = TakeWellWater(Soil(), 2, theta.data(), k.amount, given.data());
    EXPECT_NEAR(rest, k.rest, 1e-12);
    double total = 0;
    for (int i = 1; i <= 5; ++i) {
      SCOPED_TRACE("layer " + std::to_string(i));
      EXPECT_NEAR(given[static_cast<size_t>(i)], k.given[static_cast<size_t>(i - 1)], 1e-12);
      // What a layer gave is what it lost.
      EXPECT_NEAR((start[static_cast<size_t>(i)] - theta[static_cast<size_t>(i)]) * 0.2,
                  given[static_cast<size_t>(i)], 1e-12);
      total += given[static_cast<size_t>(i)];
    }
    EXPECT_NEAR(total + rest, k.amount, 1e-12);
  }
  // The count the well is allowed and what it takes agree.
  std::vector<double> theta = start;
  const double counted = MaxPumpingOfColumn(Soil(), 2, theta.data()) / 1000;
  EXPECT_EQ(TakeWellWater(Soil(), 2, theta.data(), counted, nullptr), 0);
  EXPECT_NEAR(MaxPumpingOfColumn(Soil(), 2, theta.data()), 0, 1e-9);
  EXPECT_EQ(theta[5], ts);
}

}  // namespace
}  // namespace hydmo::test
