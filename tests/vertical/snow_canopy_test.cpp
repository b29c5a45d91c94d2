// The snow in the canopy of one cell: interception, ageing, sublimation, melt and its
// split, the meteorology below the canopy, the water balance of the canopy, and the
// canopy temperature of the energy balance. Expected values come from the closed forms
// written beside the cases.
#include "vertical/snow_canopy.h"

#include <gtest/gtest.h>

#include <cmath>

#include "vertical/snow_cover.h"

namespace hydmo::test {
namespace {

constexpr double K0 = 273.16;
constexpr double kSigma = 5.67e-8;

// A cold, humid, dark cell: no melt (below 0 °C), no sublimation (saturated air, no sun).
SnowCanopyCell Cold(double leafAreaIndex = 4) {
  SnowCanopyCell x = InitSnowCanopyCell();
  x.airTemperature = K0 - 10;
  x.dailyMeanTemperature = K0 - 10;
  x.relativeHumidity = 100;
  x.leafAreaIndex = leafAreaIndex;
  return x;
}

TEST(SnowCanopyTest, DefaultsOfAFreshRecord) {
  const SnowCanopyCell x = InitSnowCanopyCell();
  EXPECT_EQ(x.airTemperature, 273.16);
  EXPECT_EQ(x.airDensity, 1.257);
  EXPECT_EQ(x.airSpecificHeat, 1005);
  EXPECT_EQ(x.relativeHumidity, 90);
  EXPECT_EQ(x.longWave, 316);
  EXPECT_EQ(x.timeStep, 3600);
  EXPECT_EQ(x.leafAreaIndex, 4);
  EXPECT_EQ(x.canopyHeight, 10);
  EXPECT_EQ(x.albedo, 0.2);
  EXPECT_EQ(x.canopyAlbedo, 0.1);
  EXPECT_EQ(x.groundSnowAlbedo, 0.75);
  EXPECT_EQ(x.previousCanopyTemperature, 273.15);
  EXPECT_EQ(x.airTemperatureAbove, 272.16);
  EXPECT_EQ(x.energyResidual, -2000);
}

TEST(SnowCanopyTest, EmptyCanopyWithoutPrecipitation) {
  SnowCanopyCell x = InitSnowCanopyCell();
  x.shortWave = 400;
  RunSnowCanopyStep(x);
  // Empty after the step: albedo back to its minimum, age 0; 0 °C is no melt.
  EXPECT_EQ(x.load, 0);
  EXPECT_EQ(x.albedo, 0.1);
  EXPECT_EQ(x.age, 0);
  EXPECT_EQ(x.sublimation, 0);
  EXPECT_EQ(x.liquidMelt, 0);
  EXPECT_EQ(x.rain, 0);
  EXPECT_EQ(x.snowfall, 0);
  // e^(−0.41 · 4) = e^(−1.64) ≈ 0.19398 of the radiation above.
  EXPECT_NEAR(x.shortWave, 400 * 0.19398004229089189, 1e-9);
}

TEST(SnowCanopyTest, FreshSnowRenewsTheAlbedo) {
  const struct {
    double snowfall;  // mm in 3600 s
    double albedo;    // after the step
  } cases[] = {
      // 0.5 mm / 3600 s = 1.3889e-4 mm/s: not above 1.389e-4; age 0 keeps the albedo.
      {0.5, 0.2},
      // 0.6 mm: 0.1 + 0.7 = 0.8, age 0 (then one step of ageing is skipped at age 0).
      {0.6, 0.8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.snowfall);
    SnowCanopyCell x = Cold();
    x.precipitation = x.snowfall = c.snowfall;
    RunSnowCanopyStep(x);
    EXPECT_GT(x.load, 0);
    EXPECT_DOUBLE_EQ(x.albedo, c.albedo);
    EXPECT_DOUBLE_EQ(x.age, 1.0 / 24);
  }
}

TEST(SnowCanopyTest, AlbedoDecaysWithAge) {
  const struct {
    double temperature;  // K
    double rate;         // per day
  } cases[] = {{K0 - 5, 0.1}, {K0, 0.3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.temperature);
    SnowCanopyCell x = Cold();
    x.airTemperature = x.dailyMeanTemperature = c.temperature;
    x.previousLoad = 5;
    x.albedo = 0.8;
    x.age = 2;
    x.timeStep = 86400;
    RunSnowCanopyStep(x);
    // 0.1 + 0.7 · e^(−rate · 1 day).
    EXPECT_NEAR(x.albedo, 0.1 + 0.7 * std::exp(-c.rate), 1e-12);
    EXPECT_DOUBLE_EQ(x.age, 3);
  }
}

TEST(SnowCanopyTest, ViewFractionBelowTheCanopy) {
  const struct {
    double leafAreaIndex;
    double B;  // 0.55 + 0.29 · ln LAI within 0..1
  } cases[] = {
      {1, 0.55},
      {0.14, 0},                             // 0.55 + 0.29 · ln 0.14 = −0.020
      {0.16, 0.55 + 0.29 * std::log(0.16)},  // 0.0185
      {5, 1},                                // 1.017
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.leafAreaIndex);
    SnowCanopyCell x = Cold(c.leafAreaIndex);
    const double T = K0 + 5;
    x.airTemperature = T;
    x.dailyMeanTemperature = K0 - 5;
    x.temperatureOffset = 1;
    x.relativeHumidity = 50;
    x.cloudCover = 0.5;
    RunSnowCanopyStep(x);
    // T_s = T − B · (T − (0.8 · (T − T_m) + T_m − ΔT)) = T − B · (0.2 · 10 + 1).
    EXPECT_NEAR(x.airTemperature, T - c.B * 3, 1e-12);
    EXPECT_NEAR(x.relativeHumidity, 50 * (1 + 0.1 * c.B), 1e-12);
    const double longWave =
        (1 - c.B) * IncomingLongwaveRadiation(T, 50, 0, 0.5) + c.B * kSigma * std::pow(T, 4);
    EXPECT_NEAR(x.longWave, longWave, 1e-9);
    EXPECT_EQ(x.airTemperatureAbove, T);
    EXPECT_EQ(x.relativeHumidityAbove, 50);
  }
}

TEST(SnowCanopyTest, SubCanopyWindAndHumidityLimit) {
  SnowCanopyCell x = Cold(5);  // B = 1
  x.windSpeed = 3;
  x.relativeHumidity = 95;
  RunSnowCanopyStep(x);
  EXPECT_NEAR(x.windSpeed, 3 * std::exp(-0.36 * 5), 1e-12);
  EXPECT_EQ(x.windSpeedAbove, 3);
  // 95 · 1.1 = 104.5, limited to 100.
  EXPECT_EQ(x.relativeHumidity, 100);
}

TEST(SnowCanopyTest, InterceptionOfSnowfall) {
  const struct {
    double leafAreaIndex, previousLoad, snowfall;
  } cases[] = {{2, 2, 3}, {4, 0, 10}, {1, 4.4, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.snowfall);
    SnowCanopyCell x = Cold(c.leafAreaIndex);
    x.previousLoad = c.previousLoad;
    x.precipitation = x.snowfall = c.snowfall;
    RunSnowCanopyStep(x);
    const double maxLoad = 4.4 * c.leafAreaIndex;
    const double load =
        c.previousLoad + 0.7 * (maxLoad - c.previousLoad) * (1 - std::exp(-c.snowfall / maxLoad));
    // Saturated air without sun: sublimation about 0.
    EXPECT_NEAR(x.sublimation, 0, 1e-12);
    EXPECT_NEAR(x.load, load, 1e-12);
    EXPECT_NEAR(x.snowfall, c.snowfall - (load - c.previousLoad), 1e-12);
  }
}

TEST(SnowCanopyTest, SublimationOfTheHeldSnow) {
  SnowCanopyCell x = InitSnowCanopyCell();  // LAI 4, RH 90 %, 0 °C
  const double T = K0 - 5;
  x.airTemperature = x.dailyMeanTemperature = T;
  x.previousLoad = 6;
  x.shortWave = 300;
  x.windSpeed = 2;
  x.albedo = 0.5;
  x.age = 1;
  RunSnowCanopyStep(x);
  // The sublimation row written out: B = 0.55 + 0.29 ln 4, T_s = T (T = T_m, ΔT = 0).
  const double B = 0.55 + 0.29 * std::log(4.0);
  const double albedo = 0.1 + 0.4 * std::exp(-0.1 / 24);
  const double Q = (1 - albedo) * 7.853975e-7 * 300;
  const double rh = std::min(90 * (1 + 0.1 * B), 100.0);
  const double u = 2 * std::exp(-0.36 * 4);
  const double Re = std::clamp(u * 1000 / 13, 0.7, 10.0);
  const double Sh = 1.79 + 0.606 * std::sqrt(Re);
  const double omega = (6143.071694935643 / T - 1) / (0.024 * T * Sh);
  const double N = rh * 3.14159e-5 - 0.00314159 - omega * Q;
  const double rho = std::exp(22.452 * (T - K0) / (T - 0.61)) * 2.7284972752613237e-05 / T;
  const double D = std::pow(T / 273, 1.75);
  const double V = N / (1 / (rho * D * Sh) + 2835500 * omega) * 2082727.2958487014;
  const double I = 6;  // no snowfall: the load before sublimation
  const double s = -V * 0.01 * std::pow(I / 17.6, -0.4) * I * 3600;
  EXPECT_GT(s, 0);
  EXPECT_NEAR(x.sublimation, s, 1e-12);
  EXPECT_NEAR(x.load, 6 - s, 1e-12);
  EXPECT_NEAR(x.albedo, albedo, 1e-12);
}

TEST(SnowCanopyTest, MeltAndItsSplit) {
  const struct {
    const char* name;
    double temperature;  // K, above and below the canopy alike (T = T_m)
    double melt;         // mm
  } cases[] = {
      // Exactly 273.16 K: no melt, the test is strictly greater.
      {"melting point", K0, 0},
      // 0.025 · 0.000916667 · 40 K · 3600 s = 3.3 mm: 1 mm rain, 2.3 mm snow.
      {"40 K above", K0 + 40, 3.3},
      // 0.0825 mm/K: 4 K give 0.33 mm.
      {"4 K above", K0 + 4, 0.33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SnowCanopyCell x = Cold();
    x.airTemperature = x.dailyMeanTemperature = c.temperature;
    x.previousLoad = 10;
    x.rain = x.precipitation = 0.5;
    RunSnowCanopyStep(x);
    EXPECT_NEAR(x.liquidMelt, c.melt * 10 / 33, 1e-9);
    EXPECT_NEAR(x.solidMelt, c.melt * 23 / 33, 1e-9);
    EXPECT_NEAR(x.rain, 0.5 + c.melt * 10 / 33, 1e-9);
    EXPECT_NEAR(x.snowfall, c.melt * 23 / 33, 1e-9);
    EXPECT_NEAR(x.load, 10 - c.melt - x.sublimation, 1e-9);
    EXPECT_NEAR(x.sublimation, 0, 1e-9);
    EXPECT_EQ(x.relativeHumidity, 100);
  }
  // The melt of 3.3 mm in numbers.
  SnowCanopyCell x = Cold();
  x.airTemperature = x.dailyMeanTemperature = K0 + 40;
  x.previousLoad = 10;
  RunSnowCanopyStep(x);
  EXPECT_NEAR(x.rain, 1, 1e-9);
  EXPECT_NEAR(x.snowfall, 2.3, 1e-9);
}

TEST(SnowCanopyTest, MeltNeverExceedsTheLoadAndEmptiesTheCanopy) {
  SnowCanopyCell x = Cold();
  x.airTemperature = x.dailyMeanTemperature = K0 + 40;  // 3.3 mm of melt possible
  x.previousLoad = 1;
  x.albedo = 0.6;
  x.age = 3;
  RunSnowCanopyStep(x);
  EXPECT_NEAR(x.liquidMelt + x.solidMelt, 1, 1e-12);
  EXPECT_EQ(x.load, 0);
  EXPECT_EQ(x.albedo, 0.1);
  EXPECT_EQ(x.age, 0);
}

TEST(SnowCanopyTest, WaterBalanceOfTheCanopy) {
  const struct {
    const char* name;
    double T, Tm, rh, precipitation, snowShare, load, shortWave, wind, lai;
  } cases[] = {
      {"cold snowfall", K0 - 8, K0 - 6, 80, 4, 1, 2, 100, 3, 3},
      {"mixed near zero", K0 + 0.5, K0 - 1, 95, 3, 0.5, 5, 50, 1, 2},
      {"warm rain on snow", K0 + 6, K0 + 4, 70, 2, 0, 8, 600, 4, 5},
      {"dry deposition", K0 - 3, K0 - 3, 100, 0, 0, 1, 0, 0.5, 1},
      {"sunny sublimation", K0 - 2, K0 - 5, 40, 0, 0, 3, 800, 6, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SnowCanopyCell x = InitSnowCanopyCell();
    x.airTemperature = c.T;
    x.dailyMeanTemperature = c.Tm;
    x.relativeHumidity = c.rh;
    x.precipitation = c.precipitation;
    x.snowfall = c.precipitation * c.snowShare;
    x.rain = c.precipitation * (1 - c.snowShare);
    x.previousLoad = c.load;
    x.shortWave = c.shortWave;
    x.windSpeed = c.wind;
    x.leafAreaIndex = c.lai;
    x.age = 1;
    RunSnowCanopyStep(x);
    // P = liquid output + snow passing + change of the load + sublimation.
    EXPECT_NEAR(x.rain + x.snowfall + (x.load - c.load) + x.sublimation, c.precipitation, 1e-12);
    EXPECT_GE(x.load, 0);
  }
}

TEST(SnowCanopyTest, SaturationVapourPressureOverWaterAndIce) {
  const struct {
    double T;
    double expected;  // hPa / 100 at factor 1
  } cases[] = {
      {273.15, 0.06112},                                           // 0 °C
      {293.15, 0.06112 * std::exp(17.62 * 20 / (20 + 243.12))},    // 20 °C: 23.33 hPa
      {263.15, 0.06112 * std::exp(22.46 * -10 / (-10 + 272.62))},  // −10 °C over ice
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.T);
    EXPECT_NEAR(SaturationVapourPressureOverWaterOrIce(c.T, 1), c.expected, 1e-14);
    EXPECT_NEAR(SaturationVapourPressureOverWaterOrIce(c.T, 80), 80 * c.expected, 1e-12);
  }
  // 6.112 · e^(352.4 / 263.12) = 6.112 · 3.8165.
  EXPECT_NEAR(SaturationVapourPressureOverWaterOrIce(293.15, 100), 23.33, 0.01);
}

TEST(SnowCanopyTest, IncomingLongwaveRadiation) {
  const struct {
    const char* name;
    double T, rh, precipitation, cloud, k;
  } cases[] = {
      {"rain", 280, 80, 0.1, 0.5, 0.24}, {"overcast", 280, 80, 0, 0.6, 0.2},
      {"broken", 280, 80, 0, 0.5, 0.17}, {"clear at 0.2", 280, 80, 0, 0.2, 0.08},
      {"frost", 260, 60, 0, 0.9, 0.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double t = c.T - 273.15;
    const double a = t >= 0 ? 17.62 : 22.46;
    const double b = t >= 0 ? 243.12 : 272.62;
    const double e = 6.112 * std::exp(a * t / (t + b)) * c.rh / 100;  // hPa
    // Brunt: (0.61 + 0.05 √e) σ T⁴, times 1 + k c².
    const double expected =
        (0.61 + 0.05 * std::sqrt(e)) * kSigma * std::pow(c.T, 4) * (1 + c.k * c.cloud * c.cloud);
    EXPECT_NEAR(IncomingLongwaveRadiation(c.T, c.rh, c.precipitation, c.cloud), expected, 1e-9);
  }
  // By hand: e = 7.925 hPa, ε = 0.7508, σ · 280⁴ = 348.51, 1 + 0.17 · 0.25: 272.77 W/m².
  EXPECT_NEAR(IncomingLongwaveRadiation(280, 80, 0, 0.5), 272.77, 0.02);
}

// The energy balance written out: the record after RunSnowCanopyStep at canopy
// temperature Tc.
double Residual(const SnowCanopyCell& x, double Tc) {
  const double L = IncomingLongwaveRadiation(x.airTemperatureAbove, x.relativeHumidityAbove,
                                             x.precipitation, x.cloudCover);
  const double tau = std::exp(-0.41 * x.leafAreaIndex);
  const double eps = 1 - tau;
  const double ag = x.groundSnowAlbedo;
  const double ac = x.canopyAlbedo;
  const double sw = (1 + tau * ag / (1 - eps * ac * ag)) * (1 - ac) * x.shortWaveAbove * eps;
  const double Tg =
      x.snowSurfaceTemperature > -9999 ? x.snowSurfaceTemperature : x.airTemperature - 0.5;
  const double lw = (kSigma * std::pow(Tg, 4) + L - 2 * kSigma * std::pow(Tc, 4)) * eps;
  const double h = x.canopyHeight;
  const double u = x.windSpeedAbove == 0 ? 0.01 : x.windSpeedAbove;
  const double lnz = std::log((15 - 0.67 * h) / (0.123 * h));
  const double r = lnz * lnz / (0.16 * u);
  const double H = x.airDensity * x.airSpecificHeat / r * (Tc - x.airTemperatureAbove);
  const double G = (0.7 * 540 * 10 * h + 0.7 * 3600 * x.leafAreaIndex) *
                   (Tc - x.previousCanopyTemperature) / x.timeStep;
  return lw + sw - H - G;
}

SnowCanopyCell EnergyBalanceCell(double wind, double surfaceTemperature, double shortWave) {
  SnowCanopyCell x = InitSnowCanopyCell();
  x.airTemperature = x.dailyMeanTemperature = K0 - 4;
  x.relativeHumidity = 70;
  x.windSpeed = wind;
  x.cloudCover = 0.3;
  x.shortWave = shortWave;
  x.previousLoad = 3;
  RunSnowCanopyStep(x);
  x.shortWaveAbove = shortWave;
  x.groundSnowAlbedo = 0.8;
  x.canopyAlbedo = 0.3;
  x.snowSurfaceTemperature = surfaceTemperature;
  x.canopyTemperature = x.airTemperature + 0.5;
  x.previousCanopyTemperature = K0 - 3;
  return x;
}

TEST(SnowCanopyTest, EnergyBalanceResidual) {
  const struct {
    const char* name;
    double wind, surfaceTemperature, Tc;
  } cases[] = {
      {"windy", 3, K0 - 2, K0 - 1},
      // Wind 0 above the canopy: the resistance takes 0.01 m/s.
      {"calm", 0, K0 - 2, K0 + 3},
      // Surface temperature −9999: the sub-canopy temperature − 0.5 K.
      {"no surface temperature", 2, -9999, K0 - 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SnowCanopyCell x = EnergyBalanceCell(c.wind, c.surfaceTemperature, 250);
    x.canopyTemperature = c.Tc;
    const double expected = Residual(x, c.Tc);
    EXPECT_NEAR(CanopyEnergyBalanceResidual(x), expected, 1e-6);
    EXPECT_NEAR(x.longWave, IncomingLongwaveRadiation(K0 - 4, 70, x.precipitation, 0.3), 1e-12);
  }
  // The fallback surface equals an explicit sub-canopy temperature − 0.5 K.
  SnowCanopyCell unknown = EnergyBalanceCell(2, -9999, 250);
  SnowCanopyCell known = EnergyBalanceCell(2, 0, 250);
  known.snowSurfaceTemperature = known.airTemperature - 0.5;
  EXPECT_DOUBLE_EQ(CanopyEnergyBalanceResidual(unknown), CanopyEnergyBalanceResidual(known));
}

TEST(SnowCanopyTest, CanopyTemperatureFound) {
  for (const double shortWave : {0.0, 250.0, 700.0}) {
    SCOPED_TRACE(shortWave);
    SnowCanopyCell x = EnergyBalanceCell(2, K0 - 3, shortWave);
    const double Ta = x.airTemperatureAbove;
    SolveCanopyTemperature(x);
    EXPECT_GT(x.canopyTemperature, 240);
    EXPECT_LT(x.canopyTemperature, 350);
    // The residual recomputed here is below 1 W/m² and is the one reported.
    EXPECT_LT(std::fabs(Residual(x, x.canopyTemperature)), 1);
    EXPECT_NEAR(x.energyResidual, Residual(x, x.canopyTemperature), 1e-6);
    EXPECT_DOUBLE_EQ(x.canopyAirTemperatureDifference, x.canopyTemperature - Ta);
    // Long-wave below: d = 0.35 + 0.29 ln 4 of the canopy's emission.
    const double d = 0.35 + 0.29 * std::log(4.0);
    const double L = IncomingLongwaveRadiation(Ta, 70, 0, 0.3);
    EXPECT_NEAR(x.longWave, 5.5566e-8 * std::pow(x.canopyTemperature, 4) * d + (1 - d) * L, 1e-9);
  }
}

TEST(SnowCanopyTest, NoRootInTheBracket) {
  // 100 kW/m² of sun keep the residual positive from 240 to 350 K.
  SnowCanopyCell x = EnergyBalanceCell(2, K0 - 3, 1e5);
  ASSERT_GT(Residual(x, 350), 0);
  const double Ts = x.airTemperature;
  SolveCanopyTemperature(x);
  EXPECT_EQ(x.energyResidual, 666);
  EXPECT_EQ(x.canopyTemperature, Ts);
  EXPECT_DOUBLE_EQ(x.canopyAirTemperatureDifference, Ts - x.airTemperatureAbove);
}

TEST(SnowCanopyTest, RainSnowSplit) {
  const struct {
    double T0R, transzone, t, snow;
  } cases[] = {
      {0, 1, 1, 0},    {0, 1, 0, 0.5}, {0, 1, -1, 1},    {0, 1, 0.5, 0.25},
      {0, 1, 1.01, 0}, {1, 0, 1, 1},   {1, 0, 1.001, 0}, {2, 2, 1, 0.75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_DOUBLE_EQ(SnowShareOfInput(c.T0R, c.transzone, c.t), c.snow);
  }
}

}  // namespace
}  // namespace hydmo::test
