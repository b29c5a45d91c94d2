// The free solar functions on their own, as per-cell code calls them: values and
// tables in, no sub-model.
#include "core/solar_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace hydmo {
namespace {

constexpr int kNoLeapYear[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

TEST(SolarGeometryFunctions, PolarCaseFromLatitudeAndDeclination) {
  struct Case {
    double latitude, declination;
    int expected;
  } cases[] = {
      {80, 23.4, 1},    // tan 80° · tan 23.4° = 5.67 · 0.433 = 2.45 > 1: the sun does not set
      {-80, 23.4, -1},  // -2.45 < -1: it does not rise
      {45, 23.4, 0},    // 1 · 0.433
      {0, -23.4, 0},    // the equator always has day and night
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.latitude));
    EXPECT_EQ(PolarCase(c.latitude, c.declination), c.expected);
  }
}

TEST(SolarGeometryFunctions, SunriseAndSunsetFollowTheMeridianAndTheEquationOfTime) {
  double rise = 0;
  double set = 0;
  // At the equator the day lasts 12 hours; a place 15° west of its meridian (1 h) with
  // an equation of time of 0.1 h sees the sun 1 - 0.1 = 0.9 h later than 6 and 18.
  SunriseSunset(0, 0, 15, 10, 0.1, rise, set);
  EXPECT_NEAR(rise, 6.9, 1e-12);
  EXPECT_NEAR(set, 18.9, 1e-12);
  // Polar day.
  SunriseSunset(80, 0, 0, 23.4, 0, rise, set);
  EXPECT_EQ(rise, 24);
  EXPECT_EQ(set, 0);
}

TEST(SolarGeometryFunctions, NoonElevationIsNinetyMinusTheZenithDistance) {
  // Solar noon at clock hour 12 + (meridian - longitude) / 15 - equation of time.
  EXPECT_NEAR(SolarElevation(50, 0, 12, 0, 20, 0), 90 - (50 - 20), 1e-6);
  EXPECT_NEAR(SolarElevation(50, 0, 12.5, 15, 20, 0.5), 90 - (50 - 20), 1e-6);
  double azimuth = 0;
  double elevation = 0;
  SolarAzimuth(50, 0, 12, 0, 20, 0, azimuth, elevation);
  EXPECT_NEAR(azimuth, 3.14159265359, 1e-7);  // south
  EXPECT_NEAR(elevation, 60 / kDegreesPerRadian, 1e-6);
}

TEST(SolarGeometryFunctions, AzimuthPointsToTheSunOnBothHemispheres) {
  // 21 June, true solar noon at clock hour 12 (longitude on the meridian, no equation of
  // time). The reference is the textbook form A = atan2(-cos d sin H, sin d cos p -
  // cos d sin p cos H), H the hour angle (negative in the morning), from north over east.
  const double declination = SolarDeclination(21, 6, kNoLeapYear);  // 23.40 degrees
  const double d = declination * kSolarPi / 180;
  auto reference = [&](double latitude, double hour) {
    const double p = latitude * kSolarPi / 180;
    const double h = (hour - 12) * 15 * kSolarPi / 180;
    const double a =
        std::atan2(-std::cos(d) * std::sin(h),
                   std::sin(d) * std::cos(p) - std::cos(d) * std::sin(p) * std::cos(h));
    return a < 0 ? a + 2 * kSolarPi : a;
  };
  struct Case {
    double latitude, hour;
    double low, high;  // the quarter of the horizon the sun stands in (radians)
  } cases[] = {
      {-35, 12, 0, 0},                            // due north at 90 - (35 + 23.40) = 31.6 degrees
      {-35, 10, 0, kSolarPi / 2},                 // north-east in the morning
      {-35, 14, 3 * kSolarPi / 2, 2 * kSolarPi},  // north-west in the afternoon
      {35, 12, kSolarPi, kSolarPi},               // due south
      {35, 10, kSolarPi / 2, kSolarPi},           // south-east
      {35, 14, kSolarPi, 3 * kSolarPi / 2},       // south-west
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.latitude) + " at " + std::to_string(c.hour));
    double azimuth = -1;
    double elevation = -1;
    SolarAzimuth(c.latitude, 0, c.hour, 0, declination, 0, azimuth, elevation);
    EXPECT_GE(azimuth, c.low - 1e-4);
    EXPECT_LE(azimuth, c.high + 1e-4);
    EXPECT_NEAR(azimuth, reference(c.latitude, c.hour), 1e-4);
    if (c.hour == 12) {
      EXPECT_NEAR(elevation * kDegreesPerRadian, 90 - std::fabs(c.latitude - declination), 1e-6);
    }
  }
}

TEST(SolarGeometryFunctions, DeclinationAndEquationOfTimeUseTheTablesPassed) {
  int leapYear[13];
  for (int m = 0; m < 13; ++m) leapYear[m] = kNoLeapYear[m];
  leapYear[2] = 29;
  // 1 March of a leap year is day 61 of the year: -23.4 cos((61 + 10) · 2 pi / 365).
  EXPECT_DOUBLE_EQ(SolarDeclination(1, 3, leapYear), -23.4 * std::cos(71 * 0.017214206320607855));
  EXPECT_DOUBLE_EQ(SolarDeclination(1, 3, leapYear), SolarDeclination(61, 1, kNoLeapYear));
  // Day 16 of April (30 days): 15/30 of the April value and 15/30 of the May value.
  const double table[14] = {0, 0, 0, 0, 6, 12, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_DOUBLE_EQ(EquationOfTime(16, 4, kNoLeapYear, table), (0.5 * 6 + 0.5 * 12) / 60);
  EXPECT_DOUBLE_EQ(EquationOfTime(1, 4, kNoLeapYear, kEquationOfTimeTable.data()), -4.2 / 60);
}

TEST(SolarGeometryFunctions, DarknessOfLongStepsAndOfThePolarNight) {
  // Two days ending at midnight, sun from 6 to 18: the dark hours of one day,
  // 6 before sunrise and 6 after sunset, are 12/24 of it.
  StepDarkness d = DarknessOfStep(6, 18, false, 2880, 24);
  EXPECT_DOUBLE_EQ(d.hoursBeforeSunrise, 6);
  EXPECT_DOUBLE_EQ(d.hoursAfterSunset, 6);
  EXPECT_DOUBLE_EQ(d.darkFraction, 0.5);
  // In the polar night a three-hour step is dark from end to end.
  d = DarknessOfStep(24, 0, true, 180, 12);
  EXPECT_DOUBLE_EQ(d.hoursBeforeSunrise, 3);
  EXPECT_DOUBLE_EQ(d.hoursAfterSunset, 0);
  EXPECT_DOUBLE_EQ(d.darkFraction, 1);
}

}  // namespace
}  // namespace hydmo
