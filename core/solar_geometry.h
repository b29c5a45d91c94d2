// Position of the sun at a place and time, and the dark part of a model step: free
// functions that per-cell code calls without a sub-model (the sub-model base forwards
// to them). The constants are kept as the model has always used them (pi to nine
// places), so that results stay comparable.
#pragma once

#include <array>

namespace hydmo {

inline constexpr double kSolarPi = 3.141592653;  // this value on purpose: results must not drift
inline constexpr double kDegreesPerRadian = 57.29577952383886;
// Equation of time in minutes at the first day of each month: 0 is the December
// before, 13 the January after.
inline constexpr std::array<double, 14> kEquationOfTimeTable = {
    11.3, -3.2, -13.6, -12.6, -4.2, 2.8, 2.5, -3.5, -6.3, -0.3, 10, 16.4, 11.3, -3.2};

// Declination in degrees on day of month; daysPerMonth[1..12] give the day of the year.
double SolarDeclination(int day, int month, const int* daysPerMonth);

// Equation of time in hours, interpolated in table (minutes, as kEquationOfTimeTable)
// between the first days of month and of the month after.
double EquationOfTime(int day, int month, const int* daysPerMonth, const double* table);

// Elevation in degrees at clock hour time, for a place at latitude and longitude
// (degrees) whose clock follows referenceMeridian; below the horizon the size of the
// angle (not negative). declination in degrees, equationOfTime in hours.
double SolarElevation(double latitude, double longitude, double time, double referenceMeridian,
                      double declination, double equationOfTime);

// Azimuth (from north over east, 0..2 pi) and elevation, both in radians.
void SolarAzimuth(double latitude, double longitude, double time, double referenceMeridian,
                  double declination, double equationOfTime, double& azimuth, double& elevation);

// Cosine of the angle between two directions given by azimuth and zenith angle (radians),
// as the sun's and a slope's normal.
double CosIncidenceAngle(double azimuth1, double zenith1, double azimuth2, double zenith2);

// Local clock hours of sunrise and sunset; 24 and 0 when the sun does not rise or does
// not set.
void SunriseSunset(double latitude, double longitude, double referenceMeridian, double declination,
                   double equationOfTime, double& sunriseHour, double& sunsetHour);

// +1 when the sun does not set on a day of that declination, -1 when it does not rise,
// else 0.
int PolarCase(double latitude, double declination);

// The dark part of one model step.
struct StepDarkness {
  double hoursBeforeSunrise = 0;
  double hoursAfterSunset = 0;
  double darkFraction = 0;  // of the step (of a day for steps longer than a day)
};

// The step of stepMinutes ending at clock hour stepEnd, with sunrise and sunset in
// clock hours 0..24; sunNeverRises for the polar night.
StepDarkness DarknessOfStep(double sunrise, double sunset, bool sunNeverRises, double stepMinutes,
                            double stepEnd);

}  // namespace hydmo
