/*
 * Computes the sun's position, sunrise and sunset, and the dark part of a time step from closed
 * formulas, without shared state. SolarDeclination and EquationOfTime turn a date into the two
 * values that the position and sunrise functions take; DarknessOfStep works on sunrise and sunset
 * hours. Latitude, longitude and declination are in degrees and times in hours, but SolarAzimuth
 * returns radians while SolarElevation returns degrees.
 */
#include "core/solar_geometry.h"

#include <algorithm>
#include <cmath>

namespace hydmo {

namespace {

constexpr double pi = kSolarPi;

// acos of a value that rounding may have pushed just past +-1.
double SafeAcos(double x) {
  return std::acos(std::clamp(x, -1.0, 1.0));
}

}  // namespace

// The month lengths are indexed from 1. For 21 June in a 365-day year the day is 172, the cosine's
// argument is about 3.13, and the result is close to +23.4 degrees.
double SolarDeclination(int day, int month, const int* daysPerMonth) {
  int dayOfYear = day;
  for (int m = 1; m < month && m <= 12; ++m) dayOfYear += daysPerMonth[m];
  return -23.4 * std::cos((dayOfYear + 10) * 0.017214206320607855);
}

// Interpolates between the table values of this month and the next, then turns minutes into hours.
// Day 1 gives table[month] alone; day 16 of a 30-day month weighs both by one half. December reads
// table[13], so the table must reach that far.
double EquationOfTime(int day, int month, const int* daysPerMonth, const double* table) {
  month = std::clamp(month, 1, 12);
  const double n = daysPerMonth[month];
  return ((n - day + 1) / n * table[month] + (day - 1) / n * table[month + 1]) / 60.0;
}

double SolarElevation(double lat, double lon, double time, double referenceMeridian,
                      double declination, double equationOfTime) {
  const double phi = lat * pi / 180.0;
  const double delta = declination * pi / 180.0;
  const double e = equationOfTime;
  // Each degree from the reference meridian shifts solar time by four minutes. With meridian 15,
  // longitude 10 and e = 0, clock noon is 11:40 solar time; h is zero at solar noon and positive
  // before it.
  const double h =
      pi * (12.0 - (time - (referenceMeridian - lon) / 15.0 + e)) * 0.08333333333333334;
  const double w = std::cos(phi) * std::cos(delta) * std::cos(h) + std::sin(phi) * std::sin(delta);
  const double z = SafeAcos(w) * 180.0 / pi;
  return w >= 0 ? 90.0 - z : z - 90.0;
}

void SolarAzimuth(double lat, double lon, double time, double referenceMeridian, double declination,
                  double equationOfTime, double& azimuth, double& elevation) {
  const double phi = std::fmod(lat, 360.0) * pi / 180.0;
  const double lambda = std::fmod(lon, 360.0);
  const double delta = declination * pi / 180.0;
  const double e = equationOfTime;
  // Adding 24 keeps the argument of fmod from going negative just after midnight: 0.2 h less a
  // shift of 0.33 h becomes about 23.87 h.
  const double solarTime = std::fmod(time - (referenceMeridian - lambda) / 15.0 + e + 24.0, 24.0);
  const double h = (12.0 - solarTime) * 0.08333333333333333 * pi;
  const double cosZ =
      std::cos(phi) * std::cos(delta) * std::cos(h) + std::sin(phi) * std::sin(delta);
  const double cosA =
      (std::cos(phi) * std::sin(delta) - std::sin(phi) * std::cos(delta) * std::cos(h)) /
      std::sqrt(1.0 - cosZ * cosZ);
  elevation = pi * 0.5 - SafeAcos(cosZ);
  if (cosA >= 1.0) {
    // The sun stands due north (noon south of the declination): on either side of noon.
    azimuth = 0.0;
    return;
  }
  // Also a NaN (sun in the zenith) falls to the south.
  azimuth = cosA > -1.0 ? std::acos(cosA) : 3.14159265359;
  // acos covers only the eastern half, 0 to pi from north, so afternoon angles are mirrored to the
  // west: 2.0 becomes about 4.28.
  if (solarTime > 12.0) azimuth = 6.28318530718 - azimuth;
}

// All angles are in radians. The result is 1 when both directions coincide and negative when they
// are more than a right angle apart.
double CosIncidenceAngle(double azimuth1, double zenith1, double azimuth2, double zenith2) {
  return std::cos(zenith1) * std::cos(zenith2) +
         std::sin(zenith1) * std::sin(zenith2) * std::cos(azimuth2 - azimuth1);
}

void SunriseSunset(double lat, double lon, double referenceMeridian, double declination,
                   double equationOfTime, double& sunriseHour, double& sunsetHour) {
  const double phi = std::fmod(lat, 360.0) * pi / 180.0;
  const double delta = declination * pi / 180.0;
  const double x = std::tan(phi) * std::tan(delta);
  // Without a sunrise or sunset both polar cases give the same hours, 24 and 0; PolarCase tells
  // them apart.
  if (std::fabs(x) > 1.0) {
    sunriseHour = 24.0;
    sunsetHour = 0.0;
    return;
  }
  // r is half the night's length in hours. For x = 0.5 acos gives pi/3, so r = 4 and the sun is up
  // from 4 to 20 before the shift.
  const double r = x == 0.0 ? 6.0 : std::acos(x) * 12.0 / pi;
  const double shift = (referenceMeridian - std::fmod(lon, 360.0)) / 15.0 - equationOfTime;
  sunriseHour = r + shift;
  sunsetHour = 24.0 - r + shift;
}

int PolarCase(double lat, double declination) {
  const double phi = std::fmod(lat, 360.0) * pi / 180.0;
  const double delta = declination * pi / 180.0;
  const double x = std::tan(phi) * std::tan(delta);
  // Above 1 the sun does not set, below -1 it does not rise.
  if (x > 1.0) return 1;
  if (x < -1.0) return -1;
  return 0;
}

StepDarkness DarknessOfStep(double sunrise, double sunset, bool sunNeverRises, double stepMinutes,
                            double stepEnd) {
  const double stepHours = stepMinutes / 60.0;
  const double t1 = stepEnd;
  // A step longer than a day is judged by its last 24 hours.
  const double t0 = stepMinutes > 1440 ? t1 - 24.0 : t1 - stepHours;
  const double longest = std::min(stepMinutes, 1440.0);

  StepDarkness out;
  if (sunNeverRises) {
    // The sun stays below the horizon all day: the whole step is dark.
    out.hoursBeforeSunrise = longest / 60.0;
    out.hoursAfterSunset = 0;
    out.darkFraction = 1;
    return out;
  }
  const double a = (t0 <= sunrise && sunrise < t1) ? sunrise - t0 : 0.0;
  const double r = sunrise;
  const double s = sunset;
  // b counts the dark hours after sunset. With sunset at 18, a three-hour step ending at 20 gets b
  // = 2 and, with a = 0, a dark fraction of 2/3.
  double b = 0;
  if (s > r) {
    if (s > t1 && r < t1)
      b = 0;
    else if (t0 < s && s < t1)
      b = t1 - s;
    else
      b = stepHours;
  } else {
    if (s > t1)
      b = 0;
    else if (t0 < s && s <= t1)
      b = t1 - s;
    else  // s <= t0
      b = r > t1 ? stepHours : 0.0;
  }
  out.hoursBeforeSunrise = a;
  out.hoursAfterSunset = b;
  double f = 60.0 / longest * (a + b);
  if (f > 1) f -= 1;
  // More than 95 percent darkness counts as a wholly dark step.
  if (f > 0.95) f = 1;
  out.darkFraction = f;
  return out;
}

}  // namespace hydmo
