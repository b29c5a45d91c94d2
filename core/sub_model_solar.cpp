// Position of the sun at the model location: the sub-model's place, clock and month
// tables handed to the free functions of core/solar_geometry.h. The operations are
// virtual, so that a sub-model can replace one and the others use its result.
#include <cmath>

#include "core/solar_geometry.h"
#include "core/sub_model.h"

namespace hydmo {

// Turns a calendar day, a place and a clock time into sun angles, and the current step into its
// dark and daylight parts. Declination and equation of time are computed first and feed elevation,
// azimuth and sunrise. ComputeDaylightFraction is the one operation here that stores results in
// the sub-model; it reads currentDate, so BeginTimeStep has to come before it in each step.
double SubModel::GetSolarDeclination(int day, int month) {
  return hydmo::SolarDeclination(day, month, daysPerMonth);
}

double SubModel::GetEquationOfTime(int day, int month) {
  return hydmo::EquationOfTime(day, month, daysPerMonth, equationOfTimeTable.data());
}

double SubModel::GetSolarElevation(int day, int month, double lat, double lon, double time) {
  const double declination = GetSolarDeclination(day, month);
  return hydmo::SolarElevation(lat, lon, time, referenceMeridian, declination,
                               GetEquationOfTime(day, month));
}

void SubModel::GetSolarAzimuth(int day, int month, double lat, double lon, double time,
                               double& azimuth, double& elevation) {
  const double declination = GetSolarDeclination(day, month);
  hydmo::SolarAzimuth(lat, lon, time, referenceMeridian, declination, GetEquationOfTime(day, month),
                      azimuth, elevation);
}

double SubModel::GetCosIncidenceAngle(double azimuth1, double zenith1, double azimuth2,
                                      double zenith2) {
  return hydmo::CosIncidenceAngle(azimuth1, zenith1, azimuth2, zenith2);
}

void SubModel::GetSunriseSunset(int day, int month, double lat, double lon, double& sunriseHour,
                                double& sunsetHour) {
  const double declination = GetSolarDeclination(day, month);
  hydmo::SunriseSunset(lat, lon, referenceMeridian, declination, GetEquationOfTime(day, month),
                       sunriseHour, sunsetHour);
}

// Uses the sub-model's own latitude, whereas the queries above take the place as arguments.
int SubModel::PolarCase(int day, int month) {
  return hydmo::PolarCase(latitude, GetSolarDeclination(day, month));
}

int SubModel::ComputeDaylightFraction() {
  const int day = currentDate.day;
  const int month = currentDate.month;
  double rise = 0;
  double set = 0;
  GetSunriseSunset(day, month, latitude, longitude, rise, set);
  // Folds the hours into one day: a sunrise at -0.5 becomes 23.5, and 24 becomes 0.
  sunrise = std::fmod(rise + 24.0, 24.0);
  sunset = std::fmod(set + 24.0, 24.0);

  // After the folding, 24 and 0 are the same hour, so the case of a sun that does not rise has to
  // be passed separately.
  const StepDarkness dark = DarknessOfStep(sunrise, sunset, PolarCase(day, month) < 0, timeStep,
                                           currentDate.hour + minToIntEndHours);
  hoursBeforeSunrise = dark.hoursBeforeSunrise;
  hoursAfterSunset = dark.hoursAfterSunset;
  darkFraction = dark.darkFraction;
  daylightFraction = 1.0 - darkFraction;
  // A step of 60 minutes counts as night when less than 3 minutes of it are daylight.
  nightFlag = daylightFraction < 0.05 ? 1 : 0;
  return nightFlag;
}

}  // namespace hydmo
