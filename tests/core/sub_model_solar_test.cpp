#include <gtest/gtest.h>

#include <cmath>

#include "core/sub_model.h"

namespace hydmo {
namespace {

// A sub-model without zones (it reads no control file) whose location, step and
// date the tests set directly.
class SolarModel : public SubModel {
 public:
  SolarModel() : SubModel(SubModelContext{}, "solar", 1, false) {}
  void Place(double lat, double lon, double meridian) {
    latitude = lat;
    longitude = lon;
    referenceMeridian = meridian;
  }
  void Step(double minutes, double minToIntEndMinutes, int hour, int day, int month) {
    timeStep = minutes;
    minToIntEndHours = minToIntEndMinutes / 60;
    currentDate = ModelDate{0, hour, day, month, 2001};
  }
};

// Sun up at 6 and down at 18 on every day, whatever the location.
class FixedDayModel : public SolarModel {
 public:
  void GetSunriseSunset(int, int, double, double, double& rise, double& set) override {
    rise = riseHour;
    set = setHour;
  }
  double riseHour = 6;
  double setHour = 18;
};

// Declination of an overriding sub-model: the other operations must use it.
class NoTiltModel : public SolarModel {
 public:
  double GetSolarDeclination(int, int) override { return 0; }
};

constexpr double kDegree = 3.141592653 / 180;

TEST(SolarGeometry, DeclinationFollowsTheSeasons) {
  SolarModel m;
  EXPECT_NEAR(m.GetSolarDeclination(21, 3), 0, 1.0);     // equinox
  EXPECT_NEAR(m.GetSolarDeclination(21, 6), 23.4, 0.1);  // solstices
  EXPECT_NEAR(m.GetSolarDeclination(21, 12), -23.4, 0.1);
  // The day of the year uses February with 28 days in every year.
  EXPECT_DOUBLE_EQ(m.GetSolarDeclination(1, 3), m.GetSolarDeclination(60, 1));
}

TEST(SolarGeometry, EquationOfTimeInterpolatesTheMonthTable) {
  SolarModel m;
  EXPECT_DOUBLE_EQ(m.GetEquationOfTime(1, 1), -3.2 / 60);
  EXPECT_DOUBLE_EQ(m.GetEquationOfTime(1, 11), 16.4 / 60);
  // The last day of December leads over into the next January.
  const double end = m.GetEquationOfTime(31, 12);
  EXPECT_DOUBLE_EQ(end, (1.0 / 31 * 11.3 + 30.0 / 31 * -3.2) / 60);
  // Half-way through April.
  EXPECT_NEAR(m.GetEquationOfTime(16, 4), (-4.2 + 2.8) / 2 / 60, 0.01);
}

TEST(SolarGeometry, EquatorAtTheEquinoxHasTwelveHoursOfDay) {
  SolarModel m;
  double rise = 0;
  double set = 0;
  m.referenceMeridian = 15;
  m.GetSunriseSunset(21, 3, 0, 15, rise, set);
  const double e = m.GetEquationOfTime(21, 3);
  EXPECT_NEAR(rise + e, 6, 1e-12);  // local solar time
  EXPECT_NEAR(set + e, 18, 1e-12);
  EXPECT_NEAR(rise, 6, 0.25);
  // A place 15 degrees west of its meridian sees the sun one hour later.
  double rise2 = 0;
  double set2 = 0;
  m.GetSunriseSunset(21, 3, 0, 0, rise2, set2);
  EXPECT_NEAR(rise2 - rise, 1, 1e-12);
}

TEST(SolarGeometry, LongerDaysInTheSummerOfEachHemisphere) {
  SolarModel m;
  double rise = 0;
  double set = 0;
  m.GetSunriseSunset(21, 6, 50, 0, rise, set);
  EXPECT_LT(rise, 4.5);
  EXPECT_GT(set - rise, 16);
  m.GetSunriseSunset(21, 6, -50, 0, rise, set);
  EXPECT_LT(set - rise, 8);
}

TEST(SolarGeometry, PolarDayAndNight) {
  SolarModel m;
  double rise = 0;
  double set = 0;
  m.GetSunriseSunset(21, 6, 80, 0, rise, set);
  EXPECT_EQ(rise, 24);
  EXPECT_EQ(set, 0);

  // A daily step ending at hour 24: all of it in daylight.
  m.Place(80, 0, 0);
  m.Step(1440, 0, 24, 21, 6);
  EXPECT_EQ(m.ComputeDaylightFraction(), 0);
  EXPECT_EQ(m.darkFraction, 0);
  EXPECT_EQ(m.daylightFraction, 1);

  // In the polar night every step is dark.
  m.Place(-80, 0, 0);
  for (int hour : {1, 12, 24}) {
    m.Step(60, 0, hour, 21, 6);
    EXPECT_EQ(m.ComputeDaylightFraction(), 1) << hour;
    EXPECT_EQ(m.darkFraction, 1);
    EXPECT_EQ(m.daylightFraction, 0);
  }
  m.Step(1440, 0, 24, 21, 6);
  EXPECT_EQ(m.ComputeDaylightFraction(), 1);

  // An override of the declination is used: without tilt there is no polar day.
  NoTiltModel flat;
  flat.GetSunriseSunset(21, 6, 80, 0, rise, set);
  EXPECT_NEAR(rise + flat.GetEquationOfTime(21, 6), 6, 1e-12);
}

TEST(SolarGeometry, DarkFractionOfSteps) {
  struct Case {
    double step;  // minutes
    double minToIntEnd;
    int hour;  // of the step date
    double dark;
    double before;  // hours before sunrise
    double after;   // hours after sunset
  };
  const Case cases[] = {
      {1440, 0, 24, 0.5, 6, 6},                          // a whole day with sunrise 6 and sunset 18
      {1440, 1440, 0, 0.5, 6, 6},                        // the same day given by its start
      {60, 0, 3, 1, 0, 1},                               // before sunrise
      {60, 0, 12, 0, 0, 0},       {60, 0, 20, 1, 0, 1},  // after sunset
      {60, 0, 7, 0, 0, 0},                               // the hour the sun rises at its start
      {120, 0, 7, 0.5, 1, 0},                            // sunrise in the middle of the step
      {120, 0, 19, 0.5, 0, 1},                           // sunset in the middle of the step
      {60, 60, 16, 0, 0, 0},                             // the step from 16 to 17
  };
  FixedDayModel m;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.step) + " at " + std::to_string(c.hour));
    m.Step(c.step, c.minToIntEnd, c.hour, 10, 4);
    const int night = m.ComputeDaylightFraction();
    EXPECT_DOUBLE_EQ(m.darkFraction, c.dark);
    EXPECT_DOUBLE_EQ(m.daylightFraction, 1 - c.dark);
    EXPECT_DOUBLE_EQ(m.hoursBeforeSunrise, c.before);
    EXPECT_DOUBLE_EQ(m.hoursAfterSunset, c.after);
    EXPECT_EQ(night, c.dark > 0.95 ? 1 : 0);
    EXPECT_EQ(m.sunrise, 6);
    EXPECT_EQ(m.sunset, 18);
  }
}

TEST(SolarGeometry, SunriseAndSunsetAreStoredWithinTheDay) {
  FixedDayModel m;
  m.riseHour = -1.5;  // before midnight in clock time
  m.setHour = 25;
  m.Step(60, 0, 12, 10, 4);
  m.ComputeDaylightFraction();
  EXPECT_DOUBLE_EQ(m.sunrise, 22.5);
  EXPECT_DOUBLE_EQ(m.sunset, 1);
}

TEST(SolarGeometry, ElevationAndAzimuth) {
  SolarModel m;
  const double e = m.GetEquationOfTime(21, 6);
  const double delta = m.GetSolarDeclination(21, 6);
  // At solar noon the sun stands at 90 - |latitude - declination|.
  EXPECT_NEAR(m.GetSolarElevation(21, 6, 45, 0, 12 - e), 90 - (45 - delta), 1e-6);
  // At midnight the result is the depth below the horizon, as a positive angle.
  EXPECT_NEAR(m.GetSolarElevation(21, 6, 45, 0, 24 - e), 90 - (45 + delta), 1e-6);

  double azimuth = 0;
  double elevation = 0;
  m.GetSolarAzimuth(21, 6, 45, 0, 12 - e, azimuth, elevation);
  EXPECT_NEAR(azimuth, 3.14159265359, 1e-9);  // south
  EXPECT_NEAR(elevation, (90 - (45 - delta)) * kDegree, 1e-6);
  m.GetSolarAzimuth(21, 6, 45, 0, 8 - e, azimuth, elevation);
  EXPECT_GT(azimuth, 0);
  EXPECT_LT(azimuth, 3.14159265359);  // morning: east
  const double morning = azimuth;
  m.GetSolarAzimuth(21, 6, 45, 0, 16 - e, azimuth, elevation);
  EXPECT_NEAR(azimuth, 6.28318530718 - morning, 1e-6);  // afternoon mirrors the morning
  EXPECT_NEAR(elevation, m.GetSolarElevation(21, 6, 45, 0, 16 - e) * kDegree, 1e-6);
}

TEST(SolarGeometry, IncidenceAngle) {
  SolarModel m;
  // A flat surface sees the cosine of the zenith angle.
  EXPECT_NEAR(m.GetCosIncidenceAngle(1.0, 0.6, 2.0, 0.0), std::cos(0.6), 1e-15);
  // A slope facing the sun at the sun's zenith angle is hit straight on.
  EXPECT_NEAR(m.GetCosIncidenceAngle(2.5, 0.7, 2.5, 0.7), 1, 1e-15);
  // A slope facing away.
  EXPECT_NEAR(m.GetCosIncidenceAngle(0, 0.5, 3.141592653589793, 0.5), std::cos(1.0), 1e-15);
}

}  // namespace
}  // namespace hydmo
