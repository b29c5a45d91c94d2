// Position of the sun at the model location. The constants are kept as the model
// has always used them (pi to nine places), so that results stay comparable.
#include <algorithm>
#include <cmath>

#include "core/teilmod.h"

namespace hydmo {

namespace {

// acos of a value that rounding may have pushed just past +-1.
double SafeAcos(double x) {
  return std::acos(std::clamp(x, -1.0, 1.0));
}

}  // namespace

// The cosine has its minimum ten days before the turn of the year. The result is in degrees, so
// callers convert it. For 1 January the angle is 11 * 0.0172 = 0.189, giving about -22.98.
double teilmodellklasse::GetSolarDeclination(int day, int month) {
  int dayOfYear = day;
  for (int m = 1; m < month && m <= 12; ++m) dayOfYear += daysPerMonth[m];
  return -23.4 * std::cos((dayOfYear + 10) * 0.017214206320607855);
}

// Interpolates from the month's table value to the next month's and returns hours. Day 1 gives the
// month's own value, day 16 of a 30-day month weighs both by a half. December reads entry 13, so
// the table must reach that far.
double teilmodellklasse::GetEquationOfTime(int day, int month) {
  month = std::clamp(month, 1, 12);
  const double n = daysPerMonth[month];
  return ((n - day + 1) / n * equationOfTimeTable[month] +
          (day - 1) / n * equationOfTimeTable[month + 1]) /
         60.0;
}

double teilmodellklasse::GetSolarElevation(int day, int month, double lat, double lon,
                                           double time) {
  const double phi = lat * pi / 180.0;
  const double delta = GetSolarDeclination(day, month) * pi / 180.0;
  const double e = GetEquationOfTime(day, month);
  // The hour angle is zero at solar noon and changes by pi / 12 per hour: solar time 9 gives pi /
  // 4.
  const double h =
      pi * (12.0 - (time - (referenceMeridian - lon) / 15.0 + e)) * 0.08333333333333334;
  const double w = std::cos(phi) * std::cos(delta) * std::cos(h) + std::sin(phi) * std::sin(delta);
  const double z = SafeAcos(w) * 180.0 / pi;
  return w >= 0 ? 90.0 - z : z - 90.0;
}

void teilmodellklasse::GetSolarAzimuth(int day, int month, double lat, double lon, double time,
                                       double& azimuth, double& elevation) {
  const double phi = std::fmod(lat, 360.0) * pi / 180.0;
  const double lambda = std::fmod(lon, 360.0);
  const double delta = GetSolarDeclination(day, month) * pi / 180.0;
  const double e = GetEquationOfTime(day, month);
  // Adding 24 before the remainder keeps early times positive for the afternoon test below. Time
  // 0.5 at 15 degrees below the reference meridian, with e zero, gives 23.5 instead of -0.5.
  const double solarTime = std::fmod(time - (referenceMeridian - lambda) / 15.0 + e + 24.0, 24.0);
  const double h = (12.0 - solarTime) * 0.08333333333333333 * pi;
  const double cosZ =
      std::cos(phi) * std::cos(delta) * std::cos(h) + std::sin(phi) * std::sin(delta);
  const double cosA =
      (std::cos(phi) * std::sin(delta) - std::sin(phi) * std::cos(delta) * std::cos(h)) /
      std::sqrt(1.0 - cosZ * cosZ);
  elevation = pi * 0.5 - SafeAcos(cosZ);
  // Also a NaN (sun in the zenith) falls to the south.
  azimuth = (cosA > -1.0 && cosA < 1.0) ? std::acos(cosA) : 3.14159265359;
  // acos covers only 0 to pi, from north over east to south, so afternoon angles are mirrored to
  // the west.
  if (solarTime > 12.0) azimuth = 6.28318530718 - azimuth;
}

double teilmodellklasse::GetCosIncidenceAngle(double azimuth1, double zenith1, double azimuth2,
                                              double zenith2) {
  return std::cos(zenith1) * std::cos(zenith2) +
         std::sin(zenith1) * std::sin(zenith2) * std::cos(azimuth2 - azimuth1);
}

void teilmodellklasse::GetSunriseSunset(int day, int month, double lat, double lon,
                                        double& sunriseHour, double& sunsetHour) {
  const double phi = std::fmod(lat, 360.0) * pi / 180.0;
  const double delta = GetSolarDeclination(day, month) * pi / 180.0;
  const double x = std::tan(phi) * std::tan(delta);
  // Beyond +-1 the sun neither rises nor sets that day. Both cases get the same pair 24 and 0;
  // PolarCase tells them apart.
  if (std::fabs(x) > 1.0) {
    sunriseHour = 24.0;
    sunsetHour = 0.0;
    return;
  }
  // acos(x) is the angle from solar midnight to sunrise. Latitude 50 with declination 23.4 gives x
  // = 0.516 and r = 3.93, so sunset is 20.07 before the shift.
  const double r = x == 0.0 ? 6.0 : std::acos(x) * 12.0 / pi;
  const double shift =
      (referenceMeridian - std::fmod(lon, 360.0)) / 15.0 - GetEquationOfTime(day, month);
  sunriseHour = r + shift;
  sunsetHour = 24.0 - r + shift;
}

int teilmodellklasse::PolarCase(int day, int month) {
  const double phi = std::fmod(latitude, 360.0) * pi / 180.0;
  const double delta = GetSolarDeclination(day, month) * pi / 180.0;
  const double x = std::tan(phi) * std::tan(delta);
  if (x > 1.0) return 1;
  if (x < -1.0) return -1;
  return 0;
}

int teilmodellklasse::ComputeDaylightFraction() {
  const int day = currentDate.day;
  const int month = currentDate.month;
  double rise = 0;
  double set = 0;
  GetSunriseSunset(day, month, latitude, longitude, rise, set);
  // The shift to clock time can push the hours outside 0 to 24. After wrapping, sunset may be a
  // smaller number than sunrise.
  sunrise = std::fmod(rise + 24.0, 24.0);
  sunset = std::fmod(set + 24.0, 24.0);

  const double stepHours = timeStep / 60.0;
  const double t1 = currentDate.hour + minToIntEndHours;
  const double t0 = timeStep > 1440 ? t1 - 24.0 : t1 - stepHours;
  const double longest = std::min(timeStep, 1440.0);

  if (PolarCase(day, month) < 0) {
    // The sun stays below the horizon all day: the whole step is dark.
    hoursBeforeSunrise = longest / 60.0;
    hoursAfterSunset = 0;
    darkFraction = 1;
  } else {
    const double a = (t0 <= sunrise && sunrise < t1) ? sunrise - t0 : 0.0;
    const double r = sunrise;
    const double s = sunset;
    double b = 0;
    // Sunset after sunrise: a step from 20 to 21 with sunset at 20.25 gives b = 0.75. A step
    // wholly before sunrise or after sunset takes the full stepHours.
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
    hoursBeforeSunrise = a;
    hoursAfterSunset = b;
    double f = 60.0 / longest * (a + b);
    if (f > 1) f -= 1;
    // A step more than 95 percent dark counts as fully dark, so daylightFraction becomes 0 and
    // nightFlag is set.
    if (f > 0.95) f = 1;
    darkFraction = f;
  }
  daylightFraction = 1.0 - darkFraction;
  nightFlag = daylightFraction < 0.05 ? 1 : 0;
  return nightFlag;
}

}  // namespace hydmo
