// Per-cell formulas of the potential evapotranspiration against closed forms that the
// tests compute themselves.
#include "vertical/potential_evapotranspiration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "penman_monteith_by_hand.h"

namespace hydmo::test {
namespace {

void ExpectRelative(double actual, double expected, double tolerance = 1e-9) {
  EXPECT_NEAR(actual, expected, tolerance * std::fmax(std::fabs(expected), 1e-300))
      << "expected " << expected;
}

TEST(SolveQuadratic, RootCountsAndOrder) {
  double x1 = -1;
  double x2 = -1;
  // x² - 3x + 2 = (x - 1)(x - 2)
  EXPECT_EQ(SolveQuadratic(-3, 2, x1, x2), 2);
  EXPECT_DOUBLE_EQ(x1, 1);
  EXPECT_DOUBLE_EQ(x2, 2);
  // x² - 2x + 1 = (x - 1)²
  EXPECT_EQ(SolveQuadratic(-2, 1, x1, x2), 1);
  EXPECT_DOUBLE_EQ(x1, 1);
  EXPECT_DOUBLE_EQ(x2, 1);
  // x² + 1 has no real root
  EXPECT_EQ(SolveQuadratic(0, 1, x1, x2), 0);
  EXPECT_EQ(x1, 0);
  EXPECT_EQ(x2, 0);
}

TEST(SunshineThresholdRatio, Cases) {
  struct Case {
    const char* name;
    std::array<double, 4> cs;
    SunshineThresholdResult result;
    double ratio;
  };
  // The cubic 0.072 - 0.808r + 1.749r² - 0.239r³ has its extremes at the roots of
  // r² - 4.87866r + 1.12692 = 0: 0.2431 and 4.6356; only the first lies in 0..1.
  const double a = 2 * 1.749 / (3 * -0.239);
  const double b = -0.808 / (3 * -0.239);
  const double cubic = -a / 2 - std::sqrt(a * a / 4 - b);
  const Case cases[] = {
      {"linear root 0.25/0.5", {-0.25, 0.5, 0, 0}, SunshineThresholdResult::kFound, 0.5},
      {"linear root below 0", {0.25, 0.5, 0, 0}, SunshineThresholdResult::kNoRoot, 0},
      {"no relation", {0.1, 0, 0, 0}, SunshineThresholdResult::kNotRelated, 0},
      {"cubic extreme", {0.072, -0.808, 1.749, -0.239}, SunshineThresholdResult::kFound, cubic},
      // r² - 1.5r + 0.5 = 0: roots 0.5 and 1, the larger is taken
      {"quadratic larger root", {0.5, -1.5, 1, 0}, SunshineThresholdResult::kFound, 1},
      // r² + 1 = 0: no root
      {"quadratic without root", {1, 0, 1, 0}, SunshineThresholdResult::kNoRoot, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double ratio = -1;
    EXPECT_EQ(SunshineThresholdRatio(c.cs, ratio), c.result);
    if (c.result == SunshineThresholdResult::kFound) {
      EXPECT_NEAR(ratio, c.ratio, 1e-12);
    }
  }
  EXPECT_NEAR(cubic, 0.2431, 1e-4);
}

TEST(SunshineAndCloudiness, FromRadiationRatio) {
  const std::array<double, 4> cs = {-0.25, 0.5, 0, 0};
  EXPECT_EQ(SunshineFromRadiationRatio(cs, 0.5, 0.5), 0);           // at the threshold
  EXPECT_DOUBLE_EQ(SunshineFromRadiationRatio(cs, 0.5, 0.9), 0.2);  // -0.25 + 0.45
  const std::array<double, 4> steep = {0, 3, 0, 0};
  EXPECT_EQ(SunshineFromRadiationRatio(steep, 0, 0.9), 1);  // 2.7 limited to 1
  EXPECT_EQ(CloudinessFromRadiationRatio(1.01), 0);
  // 0.997 + 0.4473·0.5 - 1.4059·0.25 = 0.997 + 0.22365 - 0.351475 = 0.869175
  EXPECT_NEAR(CloudinessFromRadiationRatio(0.5), 0.869175, 1e-12);
  EXPECT_EQ(CloudinessFromRadiationRatio(0.1), 1);  // 1.027 limited to 1
}

TEST(SaturationVapourPressure, MagnusForms) {
  // 6.1078·exp(17.269·20/257.3) = 6.1078·exp(1.34232) = 23.38 hPa
  EXPECT_NEAR(SaturationVapourPressure(20), 23.38, 0.005);
  ExpectRelative(MagnusSaturationVapourPressure(10), 6.11 * std::exp(17.62 * 10 / 253.12));
  // Below 0 °C the coefficients over ice.
  ExpectRelative(MagnusSaturationVapourPressure(-10), 6.11 * std::exp(22.46 * -10 / 262.62));
}

TEST(Daylight, SubintervalsAndClearSky) {
  struct Case {
    const char* name;
    double step;
    double fd;
    int count;
    double length;
  };
  const Case cases[] = {
      {"hour, full light", 60, 1, 1, 1},
      {"day, half light", 1440, 0.5, 12, 1},
      {"day, 0.52 light: 12.48 h in 13", 1440, 0.52, 13, 12.48 / 13},
      {"dark", 60, 0, 0, 0},
      // A step of two days with daylight over a day's half: 24 hours in 24 intervals.
      {"two days", 2880, 0.5, 24, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DaylightSubintervals d = SplitDaylight(c.step, c.fd);
    EXPECT_EQ(d.count, c.count);
    EXPECT_NEAR(d.length, c.length, 1e-12);
    EXPECT_LE(d.count, MaxDaylightSubintervals(c.step));
  }
  // Two sub-intervals of 0.5 h at cos z 0.5 and 1, tau 0.7, 950 hPa.
  const double cosZ[3] = {0, 0.5, 1};
  const double expected = std::pow(0.7, (950.0 / 1013) / 0.5) * 0.5 * 1367 * 0.5 +
                          std::pow(0.7, 950.0 / 1013) * 0.5 * 1367 * 1;
  ExpectRelative(ClearSkyRadiation(cosZ, DaylightSubintervals{2, 0.5}, 0.7, 950), expected);
  // 0.7 + 0.05·cos((30.5·5 + 10 + 10)·2pi/365)
  ExpectRelative(DailyTransmissivity(0.7, 0.05, 10, 6),
                 0.7 + 0.05 * std::cos((152.5 + 20) * 6.28318530718 / 365));
}

TEST(MonthlyTables, InterpolationBetweenMidMonths) {
  MonthlyTable t{};
  for (int m = 1; m <= 12; ++m) t[m] = m;  // January 1 ... December 12
  t[0] = 12;
  t[13] = 1;
  // Hamon: day 15 is the month's own value; day 1 of March: (14·2 + 16·3)/30
  EXPECT_DOUBLE_EQ(HamonMonthlyValue(t, 15, 3, 31), 3);
  EXPECT_DOUBLE_EQ(HamonMonthlyValue(t, 1, 3, 31), (14.0 * 2 + 16.0 * 3) / 30);
  // Day 16 is the month's value, at L + 16 the next: day 31 of March is 3 + 15/31.
  EXPECT_DOUBLE_EQ(HamonMonthlyValue(t, 16, 3, 31), 3);
  EXPECT_DOUBLE_EQ(HamonMonthlyValue(t, 31, 3, 31), 3 + 15.0 / 31);
  // Across the turn of the year: January 1 between December (12) and January (1).
  EXPECT_DOUBLE_EQ(HamonMonthlyValue(t, 1, 1, 31), (14.0 * 12 + 16.0 * 1) / 30);
  EXPECT_DOUBLE_EQ(HamonMonthlyValue(t, 31, 12, 31), 12 + (1 - 12) * 15.0 / 31);
  // Amplitude: weights (15 - d)/30.5 and (d + 15.5)/30.5; next month at L + 15.
  EXPECT_DOUBLE_EQ(AmplitudeMonthlyValue(t, 1, 3, 31), (14.0 * 2 + 16.5 * 3) / 30.5);
  EXPECT_DOUBLE_EQ(AmplitudeMonthlyValue(t, 31, 3, 31), 3 + 15.0 / 30);
}

TEST(OneLayerMethods, HamonWendlingHaude) {
  // Hamon at 20 °C, f_d 0.5, PEC 1, daily: 71.55434·0.5·es(20)/293.3 ≈ 2.85 mm.
  const double es20 = 6.1078 * std::exp(17.269 * 20 / 257.3);
  ExpectRelative(HamonEvapotranspiration(1, 0.5, 20, 1440), 71.55434 * 0.5 * es20 / 293.3);
  EXPECT_NEAR(HamonEvapotranspiration(1, 0.5, 20, 1440), 2.85, 0.005);
  // Hourly: a 24th of it; PEC 1.2 scales.
  ExpectRelative(HamonEvapotranspiration(1.2, 0.5, 20, 60),
                 1.2 * 71.55434 * 0.5 * es20 / 293.3 / 24);

  // Wendling: (3000·0.36·(1.1 - 0.2) + 93·0.8)·(15 + 22)/(150·15 + 18450) daily
  ExpectRelative(WendlingEvapotranspiration(3000, 0.2, 0.8, 15, 1440),
                 (3000 * 0.36 * 0.9 + 93 * 0.8) * 37 / 20700);

  struct Case {
    const char* name;
    double t;
    double fh;
    double h;
    double step;
    double expected;
  };
  const double es25 = 6.11 * std::exp(17.62 * 25 / 268.12);
  const double esMinus5 = 6.11 * std::exp(22.46 * -5 / 267.62);
  const Case cases[] = {
      {"warm day", 25, 0.3, 0.6, 1440, es25 * 0.3 * 0.4},
      {"frost", -5, 0.2, 0.5, 1440, esMinus5 * 0.2 * 0.5},
      // es(25)·1·(1 - 0) = 31.7 > 7: capped at 7 mm/day, half of it on a 12-hour step
      {"capped", 25, 1, 0, 1440, 7},
      {"capped, half day", 25, 1, 0, 720, 3.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRelative(HaudeEvapotranspiration(c.t, c.fh, c.h, c.step), c.expected);
  }
}

struct PenmanCase {
  const char* name;
  PenmanMonteithWeather weather;
  PenmanMonteithLayer layer;
};

TEST(PenmanMonteith, OneLayerAgainstClosedForm) {
  PenmanMonteithWeather hourDay;
  hourDay.temperature = 18;
  hourDay.fraction = 1;
  hourDay.day = true;
  hourDay.stepMinutes = 60;
  hourDay.elevation = 450;
  hourDay.humidity = 0.6;
  hourDay.windSpeed = 2.5;
  hourDay.relativeSunshine = 0.7;
  hourDay.netShortwave = 0.8 * 600;
  hourDay.diffuseFraction = 0.23;
  PenmanMonteithLayer grass;
  grass.leafAreaIndex = 3;
  grass.cover = 0.9;
  grass.canopyResistance = 70;
  grass.interceptionResistance = 20;
  grass.roughnessLength = 0.05;
  grass.soilResistance = 150;

  PenmanMonteithWeather hourNight = hourDay;
  hourNight.day = false;
  hourNight.temperature = 9;
  hourNight.netShortwave = 0;
  hourNight.relativeSunshine = 0.4;
  hourNight.hasVapourPressure = true;
  hourNight.vapourPressure = 8.5;

  PenmanMonteithWeather dailyDay = hourDay;
  dailyDay.stepMinutes = 1440;
  dailyDay.fraction = 0.6;
  dailyDay.netShortwave = 0.77 * 5200;
  dailyDay.hasAirPressure = true;
  dailyDay.airPressure = 960;
  PenmanMonteithWeather dailyNight = dailyDay;
  dailyNight.day = false;
  dailyNight.fraction = 0.4;
  dailyNight.temperature = 7;

  PenmanMonteithWeather netRadiation = hourDay;
  netRadiation.hasNetRadiation = true;
  netRadiation.netRadiation = 350;

  PenmanMonteithLayer forest = grass;
  forest.leafAreaIndex = 6;
  forest.cover = 0.8;
  forest.canopyResistance = 110;
  forest.roughnessLength = 2.5;  // above 2 m: 25 s/m before the wind term
  PenmanMonteithLayer bare = grass;
  bare.leafAreaIndex = 0;
  bare.cover = 0;
  PenmanMonteithLayer lake = grass;
  lake.openWater = true;
  lake.roughnessLength = 0.001;

  const PenmanCase cases[] = {
      {"hourly day, humidity", hourDay, grass},
      {"hourly night, vapour pressure", hourNight, grass},
      {"daily day part, air pressure", dailyDay, grass},
      {"daily night part", dailyNight, grass},
      {"net radiation input", netRadiation, grass},
      {"forest, rough", hourDay, forest},
      {"bare soil, canopy resistance set: 2500", hourDay, bare},
      {"open water", hourDay, lake},
      {"open water at night", hourNight, lake},
  };
  for (const PenmanCase& c : cases) {
    SCOPED_TRACE(c.name);
    PenmanMonteithCarry carry;
    const PenmanMonteithResult r = PenmanMonteithLayerPart(c.weather, c.layer, carry);
    const ClosedForm x = PenmanMonteithByHand(c.weather, c.layer, 0, 0);
    ExpectRelative(r.transpiration, x.transpiration);
    ExpectRelative(r.interceptionEvaporation, x.interception);
    ExpectRelative(r.soilEvaporation, x.soil);
    ExpectRelative(c.weather.day ? carry.remainingDay : carry.remainingNight, x.remaining);
    ExpectRelative(carry.topAerodynamicResistance, x.ra);
    if (c.layer.openWater) {
      EXPECT_EQ(r.interceptionEvaporation, 0);
      EXPECT_EQ(r.soilEvaporation, 0);
    }
  }
}

TEST(PenmanMonteith, LowerLayersTakeTheRemainingEnergy) {
  PenmanMonteithWeather w;
  w.temperature = 16;
  w.fraction = 1;
  w.day = true;
  w.stepMinutes = 60;
  w.elevation = 300;
  w.humidity = 0.5;
  w.windSpeed = 1.5;
  w.relativeSunshine = 0.8;
  w.netShortwave = 450;
  w.diffuseFraction = 0.2;
  PenmanMonteithLayer top;
  top.layer = 1;
  top.lowest = false;
  top.leafAreaIndex = 4;
  top.cover = 0.7;
  top.canopyResistance = 90;
  top.interceptionResistance = 15;
  top.roughnessLength = 1.2;
  top.extinction = 0.5;
  top.resistancePerLeafArea = 12;
  PenmanMonteithLayer under = top;
  under.layer = 2;
  under.lowest = true;
  under.leafAreaIndex = 2;
  under.cover = 0.9;
  under.canopyResistance = 60;
  under.leafAreaAbove = 4;
  under.soilResistance = 200;

  PenmanMonteithCarry carry;
  const PenmanMonteithResult r1 = PenmanMonteithLayerPart(w, top, carry);
  const ClosedForm x1 = PenmanMonteithByHand(w, top, 0, 0);
  ExpectRelative(r1.transpiration, x1.transpiration);
  EXPECT_EQ(r1.soilEvaporation, 0);  // only the lowest layer has soil below
  const PenmanMonteithResult r2 = PenmanMonteithLayerPart(w, under, carry);
  const ClosedForm x2 = PenmanMonteithByHand(w, under, x1.remaining, x1.ra);
  ExpectRelative(r2.transpiration, x2.transpiration);
  ExpectRelative(r2.interceptionEvaporation, x2.interception);
  ExpectRelative(r2.soilEvaporation, x2.soil);
  // r_a of the lower layer: 12 s/m per unit leaf area above plus that of the top.
  EXPECT_NEAR(x2.ra, 12 * 4 + x1.ra, 1e-12);
  EXPECT_EQ(carry.remainingNight, 0);  // the night part is untouched by a day part
}

}  // namespace
}  // namespace hydmo::test
