// The snow cover of one cell: rain/snow split, melt of every method family, refreezing,
// the energy balance with its surface iteration, sublimation, the seasonal factors and
// the hand-over to layered snow. Expected values are derived by hand or from the closed
// forms written beside the cases.
#include "vertical/snow_cover.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vertical/saturation_vapour_pressure.h"

namespace hydmo::test {
namespace {

constexpr double N = -9999;
constexpr double K0 = 273.16;
constexpr double kSigma = 5.67e-08;

SnowCellParameters Parameters(int method, double timeStep = 1440) {
  SnowCellParameters p;
  p.method = method;
  p.T0R = 1;
  p.transzone = 1;
  p.T0 = 0;
  p.CRFR = 0.5;
  p.DDFOfDay = 3;
  p.TempMeltFactorOfDay = 1.5;
  p.WindMeltFactorOfDay = 0.5;
  p.RMFOfDay = 2.4;
  p.timeStep = timeStep;
  p.nodata = N;
  return p;
}

SnowCellState Pack(double solid, double liquid) {
  SnowCellState s;
  s.solid = solid;
  s.liquid = liquid;
  s.total = solid + liquid;
  s.snowTemperature = N;
  s.surfaceTemperature = N;
  return s;
}

// ---- rain and snow ----

TEST(SnowCellTest, SnowShareAcrossTheTransitionZone) {
  // T0R = 1, transzone = 1: snow at and below 0 °C, rain above 2 °C.
  struct Case {
    double t;
    bool lake;
    double p;
  } cases[] = {
      {2.0, false, 0},     // T0R + transzone: rain
      {0.0, false, 1},     // T0R - transzone: snow
      {1.0, false, 0.5},   // midway
      {1.5, false, 0.25},  // (2 - 1.5) · 0.5 / 1
      {-5.0, true, 0},     // a lake with ponding water gets rain only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    SnowCellInput in;
    in.waterInput = 10;
    in.lakeWithPonding = c.lake;
    SnowCellFall fall;
    SnowCellState s = Pack(0, 0);
    const SnowCellResult r = RunSnowCell(Parameters(1), in, c.t, 1, false, fall, s, nullptr);
    EXPECT_DOUBLE_EQ(r.snowFraction, c.p);
    EXPECT_DOUBLE_EQ(fall.snow, 10 * c.p);
    EXPECT_DOUBLE_EQ(fall.rain, 10 * (1 - c.p));
    EXPECT_DOUBLE_EQ(s.solid, 10 * c.p);
    EXPECT_DOUBLE_EQ(s.liquid, 10 * (1 - c.p));
    EXPECT_DOUBLE_EQ(s.total, 10);
  }
}

TEST(SnowCellTest, RedistributionRaisesSnowfallAndWaterInput) {
  // Method 9 redistributes: d = 0.5, all snow at -5 °C, 2 mm unloaded from the canopy.
  SnowCellInput in;
  in.waterInput = 10;
  in.depositionIndex = 0.5;
  in.canopySnow = 2;
  SnowCellFall fall;
  SnowCellState s = Pack(0, 0);
  const SnowCellResult r = RunSnowCell(Parameters(9), in, -5, 1, false, fall, s, nullptr);
  EXPECT_DOUBLE_EQ(r.raisedWaterInput, 15);  // 10 + 10 · 0.5
  EXPECT_DOUBLE_EQ(fall.snow, 17);           // 10 · 1.5 + 2
  EXPECT_DOUBLE_EQ(s.solid, 17);
  // Method 1 does not redistribute, but takes the canopy snow.
  fall = {};
  s = Pack(0, 0);
  const SnowCellResult r1 = RunSnowCell(Parameters(1), in, -5, 1, false, fall, s, nullptr);
  EXPECT_DOUBLE_EQ(r1.raisedWaterInput, 10);
  EXPECT_DOUBLE_EQ(fall.snow, 12);
}

TEST(SnowCellTest, GlacierPassKeepsTheFallAndAddsNoCanopySnow) {
  SnowCellInput in;
  in.waterInput = 100;
  in.canopySnow = 3;
  SnowCellFall fall{4, 1};  // left by the cell's first call
  SnowCellState s = Pack(10, 0);
  RunSnowCell(Parameters(1), in, -5, 0.5, true, fall, s, nullptr);
  EXPECT_DOUBLE_EQ(fall.snow, 4);
  EXPECT_DOUBLE_EQ(fall.rain, 1);
  EXPECT_DOUBLE_EQ(s.solid, 12);    // 10 + 0.5 · 4
  EXPECT_DOUBLE_EQ(s.liquid, 0.5);  // 0.5 · 1
}

// ---- melt families ----

TEST(SnowCellTest, MeltIsZeroAtTheMeltThresholdForEveryMethod) {
  for (int method = 1; method <= 14; ++method) {
    SCOPED_TRACE(method);
    SnowCellInput in;
    in.relativeHumidity = 0.8;
    in.windSpeed = 2;
    SnowCellFall fall;
    SnowCellState s = Pack(20, 0);
    const SnowCellResult r = RunSnowCell(Parameters(method), in, 0, 1, false, fall, s, nullptr);
    EXPECT_EQ(r.melt, 0);
  }
}

TEST(SnowCellTest, TemperatureAndTemperatureWindIndex) {
  struct Case {
    int method;
    double t;
    double timeStep;
    double melt;
  } cases[] = {
      {1, 4, 1440, 12},       // DDFOfDay · (T - T0) / spd = 3 · 4 / 1
      {8, 4, 720, 6},         // 3 · 4 / 2
      {10, 2.5, 60, 0.3125},  // 3 · 2.5 / 24
      {2, 4, 1440, 10},       // (1.5 + 0.5 · 2 m/s) · 4 / 1
      {13, 4, 720, 5},        // 10 / 2
      {14, 1, 60, 2.5 / 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    SnowCellInput in;
    in.windSpeed = 2;
    SnowCellFall fall;
    SnowCellState s = Pack(20, 0);
    const SnowCellResult r =
        RunSnowCell(Parameters(c.method, c.timeStep), in, c.t, 1, false, fall, s, nullptr);
    EXPECT_NEAR(r.melt, c.melt, 1e-12);
    EXPECT_DOUBLE_EQ(s.solid, 20);  // the cell loop applies the melt
  }
}

TEST(SnowCellTest, NoMeltWithoutSolidSnowClearsTheTemperatures) {
  SnowCellInput in;
  in.hasSurfaceTemperatureGrid = true;
  in.hasSnowTemperatureGrid = true;
  SnowCellFall fall;
  SnowCellState s = Pack(0, 3);
  s.snowTemperature = 270;
  s.surfaceTemperature = 268;
  const SnowCellResult r = RunSnowCell(Parameters(1), in, 5, 1, false, fall, s, nullptr);
  EXPECT_EQ(r.melt, 0);
  EXPECT_EQ(s.snowTemperature, N);
  EXPECT_EQ(s.surfaceTemperature, N);
}

TEST(SnowCellTest, CombinationMethodSwitchesFromDryToWet) {
  // The switch lies at P = 2.4 / spd: 2.4 mm for daily steps, 0.1 mm for hourly ones.
  const double t = 5;
  const double c = 1.5 + 0.5 * 2;  // TempMeltFactorOfDay + WindMeltFactorOfDay · u
  auto wet = [&](double es, double P, double spd) {
    return c * (es - 6.11) * 1.510574018126888 / spd + (c + 0.6) * t / spd + 0.006 * P * t;
  };
  const double es = 6.1078 * std::exp(21.874 * t / (t + 265.5));
  struct Case {
    int method;
    double timeStep;
    double P;
    bool correction;
    double melt;
  } cases[] = {
      {3, 1440, 2.4, false, 2.4 * 5},            // dry: RMFOfDay · (T - T0) / spd
      {3, 1440, 2.41, false, wet(es, 2.41, 1)},  // wet
      {3, 60, 0.099, false, 2.4 * 5 / 24},
      {3, 60, 0.099, true, 0.8 * 2.4 * 5 / 24},  // r = (0.6 + 1) · 0.5
      {3, 60, 0.1001, false, wet(es, 0.1001, 24)},
      {4, 60, 0.1001, false, wet(9, 0.1001, 24)},  // the vapour pressure grid in place of es
      {4, 1440, 2.4, false, 2.4 * 5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.method << " " << k.timeStep << " " << k.P);
    SnowCellInput in;
    in.waterInput = k.P;
    in.windSpeed = 2;
    in.vapourPressure = 9;
    in.hasRadiationCorrection = k.correction;
    in.radiationCorrection = 0.6;
    SnowCellFall fall;
    SnowCellState s = Pack(20, 0);
    const SnowCellResult r =
        RunSnowCell(Parameters(k.method, k.timeStep), in, t, 1, false, fall, s, nullptr);
    EXPECT_NEAR(r.melt, k.melt, 1e-12);
  }
}

TEST(SnowCellTest, CombinationMethodsRefreezeBelowTheThreshold) {
  // R = |RMFOfDay · CRFR · (T - T0) / spd| · a = |2.4 · 0.5 · -2 / 1| = 2.4 mm.
  struct Case {
    int method;
    double solid, liquid, a;
    double solidAfter, liquidAfter;
  } cases[] = {
      {3, 0, 1.5, 1, 1.5, 0},    // all liquid water refreezes, no solid snow left before
      {4, 5, 3, 1, 7.4, 0.6},    // 2.4 of 3 mm
      {3, 5, 3, 0.5, 6.2, 1.8},  // half the step: 1.2 mm
      {1, 5, 3, 1, 5, 3},        // the temperature index does not refreeze
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    SnowCellInput in;
    SnowCellFall fall;
    SnowCellState s = Pack(c.solid, c.liquid);
    const SnowCellResult r =
        RunSnowCell(Parameters(c.method), in, -2, c.a, false, fall, s, nullptr);
    EXPECT_EQ(r.melt, 0);
    EXPECT_NEAR(s.solid, c.solidAfter, 1e-12);
    EXPECT_NEAR(s.liquid, c.liquidAfter, 1e-12);
  }
}

TEST(SnowCellTest, StepFractionScalesInputAndMelt) {
  // T = 0.5: p = (2 - 0.5) · 0.5 / 1 = 0.75 of P = 10 mm is snow.
  SnowCellInput in;
  in.waterInput = 10;
  SnowCellFall fall;
  SnowCellState whole = Pack(20, 0);
  const double wholeMelt = RunSnowCell(Parameters(1), in, 0.5, 1, false, fall, whole, nullptr).melt;
  SnowCellState part = Pack(20, 0);
  const double partMelt = RunSnowCell(Parameters(1), in, 0.5, 0.3, false, fall, part, nullptr).melt;
  EXPECT_DOUBLE_EQ(wholeMelt, 1.5);  // 3 · 0.5 / 1
  EXPECT_NEAR(partMelt, 0.3 * 1.5, 1e-12);
  EXPECT_NEAR(part.solid, 20 + 0.3 * 7.5, 1e-12);
  EXPECT_NEAR(part.liquid, 0.3 * 2.5, 1e-12);
  EXPECT_NEAR(part.total, part.solid + part.liquid, 1e-12);
}

// ---- energy balance ----

// Terms of the energy balance written out for the cases below.
struct ByHand {
  double t, rh, u, N, G, albedo, P, dt;
  double Ta() const { return t + K0; }
  double ea() const {
    const double es = Ta() > K0 ? 6.1078 * std::exp(17.08085 * t / (t + 234.175))
                                : 6.1071 * std::exp(22.4429 * t / (t + 272.44));
    return es * rh;
  }
  double Lin() const {
    const double k = P != 0 ? 0.24 : (N <= 0.2 ? 0.08 : (N < 0.6 ? 0.17 : 0.2));
    return (3.4587e-08 + 2.835e-09 * std::sqrt(ea())) * std::pow(Ta(), 4) * (1 + k * N * N);
  }
  double Ksw() const { return (1 - albedo) * G * 60 / dt; }
  double cl() const { return 3.21636 * u + 5.9076; }
  double cs() const { return 1.8473 * u + 3.393; }
  double Qp(double rain, double snow) const {
    return (t * rain * 4180 + t * snow * 2100) / (60 * dt);
  }
  // Residual of the cold branch at surface temperature ts (no rain or snow).
  double R(double ts) const {
    const double esurf = 6.1071 * std::exp(22.4429 * (ts - K0) / (ts - 0.72));
    return Ksw() + Lin() - kSigma * std::pow(ts, 4) + (Ta() - ts) * cs() + (ea() - esurf) * cl() +
           1.0;
  }
  SnowCellInput Input() const {
    SnowCellInput in;
    in.waterInput = P;
    in.relativeHumidity = rh;
    in.windSpeed = u;
    in.cloudiness = N;
    in.globalRadiation = G;
    in.albedo = albedo;
    in.elevation = 500;
    in.hasSurfaceTemperatureGrid = in.hasSnowTemperatureGrid = true;
    return in;
  }
};

TEST(SnowCellTest, OverIceSaturationVapourPressure) {
  // 6.1071 · exp(22.4429 · -10 / 262.44)
  EXPECT_NEAR(SnowIceSaturationVapourPressure(-10), 2.597, 0.0005);
  EXPECT_NEAR(SnowIceSaturationVapourPressure(0), 6.1071, 1e-12);
  EXPECT_NEAR(SnowWaterSaturationVapourPressure(0), 6.1078, 1e-12);
}

TEST(SnowCellTest, WarmEnergyBalanceMeltsByTheHeatOfThePack) {
  struct Case {
    ByHand h;
    double solid, liquid;
    double scaling;
  } cases[] = {
      {{5, 0.7, 2, 0.5, 300, 0.6, 0, 60}, 40, 2, 1},
      {{8, 0.9, 1, 0.8, 500, 0.5, 2, 180}, 25, 0, 0.8},  // rain on snow
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.h.t);
    const ByHand& h = c.h;
    SnowCellParameters p = Parameters(5, h.dt);
    p.energyBalanceScaling = c.scaling;
    const SnowCellInput in = h.Input();
    SnowCellFall fall;
    SnowCellState s = Pack(c.solid, c.liquid);
    s.evaporation = 7.5;
    const SnowCellResult r = RunSnowCell(p, in, h.t, 1, false, fall, s, nullptr);

    const double rain = h.P;  // all rain above T0R + transzone
    const double W = c.liquid + rain;
    const double Ql = h.cl() * (h.ea() - 6.1071);
    const double Q = (h.Ksw() + h.Lin() - kSigma * std::pow(K0, 4) + h.cs() * (h.Ta() - K0) + Ql +
                      h.Qp(rain, 0) + 1.0) *
                     c.scaling;
    ASSERT_GT(Q, 0);
    // The pack starts at the melting point and warms by Q; the excess heat melts ice.
    const double Tsn = K0 + h.dt * 60 * Q / (2100 * c.solid + 4180 * W);
    const double melt = (Tsn - K0) * 2100 / 337500 * c.solid;
    EXPECT_NEAR(r.melt, melt, 1e-9 * melt);
    EXPECT_NEAR(s.energyBalance, Q, 1e-9 * Q);
    const double Em = 60 * h.dt * Ql / 2835500;
    if (Em < 0) {
      EXPECT_NEAR(s.solid, c.solid + Em, 1e-12);
      EXPECT_NEAR(s.evaporation, -Em, 1e-12);
    } else {
      EXPECT_DOUBLE_EQ(s.solid, c.solid);  // deposition is ignored
      EXPECT_DOUBLE_EQ(s.evaporation, 7.5);
    }
    EXPECT_NEAR(s.total, s.solid + W, 1e-12);
    EXPECT_DOUBLE_EQ(s.surfaceTemperature, K0);
    EXPECT_DOUBLE_EQ(s.snowTemperature, K0);
  }
}

TEST(SnowCellTest, WarmDepositionLeavesTheSolidStorage) {
  // Saturated air at 5 °C: ea = 8.72 hPa above 6.1071 at the melting surface.
  const ByHand h{5, 1.0, 3, 0.5, 0, 0.6, 0, 60};
  SnowCellFall fall;
  SnowCellState s = Pack(10, 0);
  s.evaporation = 0.25;
  RunSnowCell(Parameters(6, h.dt), h.Input(), h.t, 1, false, fall, s, nullptr);
  EXPECT_DOUBLE_EQ(s.solid, 10);
  EXPECT_DOUBLE_EQ(s.evaporation, 0.25);
}

TEST(SnowCellTest, SublimationNeverMakesTheSolidStorageNegative) {
  // Dry, windy air: the latent flux takes mm within a day, more than the pack holds.
  struct Case {
    double t;
  } cases[] = {{5}, {-5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    const ByHand h{c.t, 0.1, 10, 0.5, 0, 0.6, 0, 1440};
    SnowCellFall fall;
    SnowCellState s = Pack(0.001, 0);
    RunSnowCell(Parameters(7, h.dt), h.Input(), h.t, 1, false, fall, s, nullptr);
    EXPECT_EQ(s.solid, 0);
    EXPECT_NEAR(s.evaporation, 0.001, 1e-15);
    EXPECT_EQ(s.total, 0);
    // An empty pack has no temperatures.
    EXPECT_EQ(s.snowTemperature, N);
    EXPECT_EQ(s.surfaceTemperature, N);
  }
}

TEST(SnowCellTest, ColdBalanceWithLiquidWaterEvaluatesOnceAtTheMeltingPoint) {
  // Without layered snow the surface of a wet pack stays at 273.16 K; a negative
  // residual refreezes -R · 60 · dt · a / 337500 mm, at most W.
  const ByHand h{-5, 0.8, 1, 0, 0, 0.8, 0, 60};
  const double R = h.R(K0);
  ASSERT_LT(R, 0);
  const double F = -R * 60 * h.dt / 337500;
  const double Em = h.dt * 60 / 2835500 * (h.ea() - 6.1071) * h.cl();
  struct Case {
    double solid, liquid;
  } cases[] = {{20, 5}, {20, 0.1 * F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.liquid);
    SnowCellFall fall;
    SnowCellState s = Pack(c.solid, c.liquid);
    const SnowCellResult r =
        RunSnowCell(Parameters(11, h.dt), h.Input(), h.t, 1, false, fall, s, nullptr);
    EXPECT_EQ(r.melt, 0);
    EXPECT_EQ(r.surfaceAdjustments, 0);
    EXPECT_DOUBLE_EQ(s.surfaceTemperature, K0);
    const double refrozen = std::min(F, c.liquid);
    EXPECT_NEAR(s.liquid, c.liquid - refrozen, 1e-12);
    EXPECT_NEAR(s.solid, c.solid + Em + refrozen, 1e-12);
    EXPECT_NEAR(s.evaporation, -Em, 1e-15);
    EXPECT_EQ(s.energyBalance, 0);
    // Conduction from the surface warms the pack, which started at the air temperature.
    const double Tsn0 = h.Ta();
    const double Tsn1 = Tsn0 + 4.285714285714285e-05 /
                                   ((c.solid + c.liquid) * (c.solid + c.liquid)) * h.dt * 60000 *
                                   2 * (K0 - Tsn0);
    if (F <= c.liquid) {
      EXPECT_NEAR(s.snowTemperature, std::min(Tsn1, K0), 1e-9);
    } else {
      // All water frozen: its latent heat warms the pack up to the melting point.
      const double solidAfter = c.solid + Em + c.liquid;
      EXPECT_NEAR(s.snowTemperature, std::min(Tsn1 + 337500.0 / 2100 * c.liquid / solidAfter, K0),
                  1e-9);
    }
  }
}

TEST(SnowCellTest, PrescribedSurfaceTemperatureFixesTs) {
  struct Case {
    double prescribed;
    double ts;
  } cases[] = {
      {-4, 269.16},   // °C below 100
      {265, 265},     // K
      {280, 273.16},  // at most the melting point
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prescribed);
    const ByHand h{-5, 0.8, 1, 0.5, 0, 0.8, 0, 60};
    SnowCellInput in = h.Input();
    in.hasSurfaceTemperature = true;
    in.surfaceTemperature = c.prescribed;
    SnowCellFall fall;
    SnowCellState s = Pack(10, 0);
    const SnowCellResult r = RunSnowCell(Parameters(5, h.dt), in, h.t, 1, false, fall, s, nullptr);
    EXPECT_EQ(r.surfaceAdjustments, 0);
    EXPECT_DOUBLE_EQ(s.surfaceTemperature, c.ts);
  }
}

TEST(SnowCellTest, SurfaceIterationStaysWithinItsBounds) {
  // From balanced nights to strong sun and very cold, still air.
  const ByHand cases[] = {
      {-5, 0.8, 2, 0.5, 0, 0.8, 0, 60},        {-1, 0.9, 1, 0.9, 400, 0.5, 0, 60},
      {-25, 0.3, 0, 0, 0, 0.9, 0, 60},         {-10, 0.6, 5, 0.3, 100, 0.8, 0, 1440},
      {-0.5, 0.95, 0.5, 0.2, 900, 0.3, 0, 60},
  };
  for (const ByHand& h : cases) {
    SCOPED_TRACE(h.t);
    SnowCellFall fall;
    SnowCellState s = Pack(30, 0);
    const SnowCellResult r =
        RunSnowCell(Parameters(5, h.dt), h.Input(), h.t, 1, false, fall, s, nullptr);
    EXPECT_LE(r.surfaceAdjustments, 150);
    EXPECT_GE(s.surfaceTemperature, h.Ta() - 13 - 1e-12);
    EXPECT_LE(s.surfaceTemperature, K0);
    // Inside the bounds the surface is in balance.
    if (s.surfaceTemperature > h.Ta() - 13 && s.surfaceTemperature < K0) {
      EXPECT_LE(std::abs(h.R(s.surfaceTemperature)), 0.25);
    }
  }
}

// ---- seasonal factors ----

TEST(SnowCellTest, SeasonalSineFactors) {
  const double f = 0.017214206;
  struct Case {
    double amplitude, mean;
    int day, month;
    int dayNumber;
  } cases[] = {
      {1, 2, 1, 3, 60},      // melt factor RMFMIN 1, RMFMAX 3
      {0.5, 4, 21, 6, 172},  // ice
      {2, 6, 31, 12, 365},   // snow on glaciers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dayNumber);
    EXPECT_EQ(SeasonalDayNumber(c.day, c.month), c.dayNumber);
    EXPECT_NEAR(SeasonalFactor(c.amplitude, c.mean, f, -80, c.day, c.month),
                c.amplitude * std::sin((c.dayNumber - 80) * f) + c.mean, 1e-12);
  }
  // Day 80 of the year (21 March) is the mean.
  EXPECT_NEAR(SeasonalFactor(1, 2, f, -80, 21, 3), 2, 1e-12);
}

// ---- layered snow ----

// Three layers: maximum thickness 0.1, 0.2, 0.3 m; new-snow density 100, 200, 300 kg/m³.
class LayeredSnowTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset({0, 0, 0}, {0, 0, 0}, {E, E, E}, {E, E, E}, 4); }
  static constexpr double E = kEmptySnowLayer;
  void Reset(std::vector<double> solid, std::vector<double> liquid, std::vector<double> thickness,
             std::vector<double> density, double upper) {
    for (int i = 1; i <= 3; ++i) {
      solid_[i] = solid[i - 1];
      liquid_[i] = liquid[i - 1];
      thickness_[i] = thickness[i - 1];
      density_[i] = density[i - 1];
      temperature_[i] = E;
    }
    solid_[0] = solid[0] + solid[1] + solid[2];
    liquid_[0] = 0;
    upper_ = upper;
    cell_.layers = 3;
    cell_.solid = solid_;
    cell_.liquid = liquid_;
    cell_.thickness = thickness_;
    cell_.density = density_;
    cell_.temperature = nullptr;
    cell_.upperIndex = &upper_;
    cell_.maxThickness = maxThickness_;
    cell_.newSnowDensity = newSnowDensity_;
    cell_.freshSnowTemperatureOffset = -1;
  }
  double solid_[4], liquid_[4], thickness_[4], density_[4], temperature_[4];
  double upper_ = 4;
  const double maxThickness_[4] = {0, 0.1, 0.2, 0.3};
  const double newSnowDensity_[4] = {0, 100, 200, 300};
  LayeredSnowCell cell_;
};

TEST_F(LayeredSnowTest, FillsFromTheBottomLayerUpward) {
  // Layer 3 holds 0.3 m · 300 = 90 mm, the rest goes to layer 2.
  EXPECT_EQ(AddLayeredSnow(cell_, 1, 100, false, -2), 2);
  EXPECT_DOUBLE_EQ(solid_[3], 90);
  EXPECT_DOUBLE_EQ(thickness_[3], 0.3);
  EXPECT_DOUBLE_EQ(density_[3], 0.3);  // 90 · 0.001 / 0.3
  EXPECT_DOUBLE_EQ(solid_[2], 10);
  EXPECT_DOUBLE_EQ(thickness_[2], 0.05);  // 10 / 200
  EXPECT_DOUBLE_EQ(density_[2], 0.2);
  EXPECT_EQ(thickness_[1], E);
  EXPECT_DOUBLE_EQ(solid_[0], 100);
  EXPECT_EQ(upper_, 2);
}

TEST_F(LayeredSnowTest, TopLayerTakesTheRestAndTemperaturesMix) {
  Reset({0, 30, 90}, {0, 0, 0}, {E, 0.15, 0.3}, {E, 0.2, 0.3}, 2);
  cell_.temperature = temperature_;
  temperature_[2] = -5;
  // Half of 100 mm: layer 2 has room for (0.2 - 0.15) · 200 = 10 mm, layer 1 takes 40.
  EXPECT_EQ(AddLayeredSnow(cell_, 0.5, 100, false, -2), 1);
  EXPECT_DOUBLE_EQ(solid_[2], 40);
  EXPECT_DOUBLE_EQ(thickness_[2], 0.2);
  // Fresh snow at min(-2 + -1, 0) = -3 °C: (-3 · 10 + 30 · -5) / 40.
  EXPECT_DOUBLE_EQ(temperature_[2], -4.5);
  EXPECT_DOUBLE_EQ(solid_[1], 40);
  EXPECT_DOUBLE_EQ(thickness_[1], 0.4);  // beyond its 0.1 m: the top layer takes all
  EXPECT_DOUBLE_EQ(density_[1], 0.1);
  EXPECT_DOUBLE_EQ(temperature_[1], -3);
  EXPECT_DOUBLE_EQ(solid_[0], 170);
  EXPECT_EQ(upper_, 1);
}

TEST_F(LayeredSnowTest, RemovalEmptiesLayersFromTheTop) {
  Reset({0, 30, 90}, {0, 2, 5}, {E, 0.16, 0.3}, {E, 0.2, 0.34}, 2);
  // 30 mm empty layer 2, 10 mm come off layer 3.
  EXPECT_EQ(AddLayeredSnow(cell_, 1, -40, false, -2), 3);
  EXPECT_EQ(solid_[2], 0);
  EXPECT_EQ(liquid_[2], 0);
  EXPECT_EQ(thickness_[2], E);
  EXPECT_EQ(density_[2], E);
  EXPECT_DOUBLE_EQ(liquid_[0], 2);
  EXPECT_DOUBLE_EQ(solid_[3], 80);
  EXPECT_DOUBLE_EQ(thickness_[3], 85 / 0.34 * 0.001);
  EXPECT_DOUBLE_EQ(solid_[0], 80);
  EXPECT_EQ(upper_, 3);
}

TEST_F(LayeredSnowTest, RemovingEverythingLeavesAnEmptyPack) {
  Reset({10, 30, 90}, {1, 2, 5}, {0.1, 0.16, 0.3}, {0.11, 0.2, 0.34}, 1);
  cell_.temperature = temperature_;
  temperature_[1] = temperature_[2] = temperature_[3] = -1;
  EXPECT_EQ(AddLayeredSnow(cell_, 1, -200, false, -2), 4);  // n + 1
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(solid_[i], 0);
    EXPECT_EQ(liquid_[i], 0);
    EXPECT_EQ(thickness_[i], E);
    EXPECT_EQ(density_[i], E);
    EXPECT_EQ(temperature_[i], E);
  }
  EXPECT_DOUBLE_EQ(liquid_[0], 8);
  EXPECT_EQ(solid_[0], 0);
  EXPECT_EQ(upper_, 4);
}

TEST_F(LayeredSnowTest, GlacierPassChangesNothing) {
  EXPECT_EQ(AddLayeredSnow(cell_, 1, 50, true, -2), 4);
  EXPECT_EQ(solid_[3], 0);
  EXPECT_EQ(upper_, 4);
}

TEST_F(LayeredSnowTest, SnowfallOfTheCellGoesToTheLayers) {
  SnowCellParameters p = Parameters(1);
  p.layeredSnowActive = true;
  SnowCellInput in;
  in.waterInput = 10;
  SnowCellFall fall;
  SnowCellState s = Pack(0, 0);
  RunSnowCell(p, in, -5, 0.5, false, fall, s, &cell_);
  EXPECT_DOUBLE_EQ(solid_[3], 5);  // a · snowfall
  EXPECT_DOUBLE_EQ(solid_[0], 5);
  EXPECT_EQ(upper_, 3);
  // The glacier pass leaves the layers alone.
  RunSnowCell(p, in, -5, 0.5, true, fall, s, &cell_);
  EXPECT_DOUBLE_EQ(solid_[0], 5);
}

}  // namespace
}  // namespace hydmo::test
