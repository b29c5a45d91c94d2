// Per-cell formulas of the potential evapotranspiration: Penman-Monteith for one
// vegetation layer and one part (night or day) of a step, the one-layer methods of
// Hamon, Wendling and Haude, clear-sky radiation over the daylight sub-intervals of a
// step, the sunshine-radiation relations and the monthly parameter interpolation.
// Values in, values out: no grid table, no MPI, no files.
#pragma once

#include <array>
#include <cmath>

#include "vertical/saturation_vapour_pressure.h"

namespace hydmo {

inline constexpr double kSolarConstantPerHour = 1367;             // Wh/m² per hour of sun
inline constexpr double kStefanBoltzmannPerMinute = 9.45e-10;     // Wh/(m²·K⁴) per minute
inline constexpr double kAnnualFrequency = 0.017214206321041096;  // 2 pi / 365 per day
inline constexpr double kHaudeDailyCap = 7;                       // mm/day
inline constexpr double kMaxRadiationPerMinute = 21;              // Wh/m² per daylight minute

// Real roots of x² + a·x + b = 0; returns their number (0, 1 or 2), x1 <= x2. Without
// a real root both are 0.
int SolveQuadratic(double a, double b, double& x1, double& x2);

// The ratio of global to clear-sky radiation below which the sunshine duration of
// s = cs0 + cs1·r + cs2·r² + cs3·r³ is 0: the root of the linear or quadratic relation,
// or the extreme of the cubic, that lies in 0..1 (the larger when both do).
enum class SunshineThresholdResult { kFound, kNoRoot, kNotRelated };
SunshineThresholdResult SunshineThresholdRatio(const std::array<double, 4>& cs, double& ratio);

// Relative sunshine duration (0..1) from the radiation ratio r; 0 up to the threshold.
inline double SunshineFromRadiationRatio(const std::array<double, 4>& cs, double threshold,
                                         double r) {
  if (r <= threshold) return 0;
  const double s = cs[0] + cs[1] * r + cs[2] * r * r + cs[3] * r * r * r;
  return std::fmin(std::fmax(s, 0.0), 1.0);
}

// Cloudiness (0..1) from the ratio of global to clear-sky radiation.
inline double CloudinessFromRadiationRatio(double r) {
  if (r > 1) return 0;
  return std::fmin(0.997 + 0.4473 * r - 1.4059 * r * r, 1.0);
}

// Standard atmosphere in hPa at elevation z (m) and air temperature t (°C).
inline double AirPressureAtElevation(double z, double t) {
  return 1013 * std::exp(-z / (7991 + 29.33 * t));
}

// Daylight of a step: `count` sub-intervals of `length` hours cover its daylight hours.
struct DaylightSubintervals {
  int count = 0;
  double length = 0;  // hours
};
DaylightSubintervals SplitDaylight(double stepMinutes, double daylightFraction);
// Most sub-intervals a step of that length can need.
int MaxDaylightSubintervals(double stepMinutes);

// Clear-sky global radiation of a step in Wh/m²: the beam through an atmosphere of
// transmissivity tau at each sub-interval's solar zenith (cosZenith[1..count]).
double ClearSkyRadiation(const double* cosZenith, const DaylightSubintervals& daylight, double tau,
                         double pressure);

// Daily transmissivity of the clear atmosphere with mean a and annual amplitude b.
inline double DailyTransmissivity(double a, double b, int day, int month) {
  return a + b * std::cos((30.5 * (month - 1) + day + 10) * kAnnualFrequency);
}

// Monthly tables of 14 entries: 1..12 January..December, 0 December, 13 January.
using MonthlyTable = std::array<double, 14>;
// A value of the day between the mid-month points of the table (Hamon's PEC).
double HamonMonthlyValue(const MonthlyTable& table, int day, int month, int monthLength);
// The daily temperature amplitude of the day from its monthly table.
double AmplitudeMonthlyValue(const MonthlyTable& table, int day, int month, int monthLength);

// Hamon: potential evapotranspiration in mm per step.
inline double HamonEvapotranspiration(double pec, double daylightFraction, double t,
                                      double stepMinutes) {
  return pec * 71.55434 * daylightFraction * SaturationVapourPressure(t) / (t + 273.3) *
         stepMinutes / 1440;
}

// Wendling: potential evapotranspiration in mm per step from the global radiation g
// (Wh/m² per step), albedo and coast factor fk.
inline double WendlingEvapotranspiration(double g, double albedo, double fk, double t,
                                         double stepMinutes) {
  return (g * 0.36 * (1.1 - albedo) + 93 * fk) * (t + 22) / (150 * t + 18450) * stepMinutes / 1440;
}

// Haude: potential evapotranspiration in mm per step from the 14 o'clock temperature
// and relative humidity (0..1), at most 7 mm per day.
inline double HaudeEvapotranspiration(double t14, double fh, double humidity, double stepMinutes) {
  const double es = MagnusSaturationVapourPressure(t14);
  return std::fmin(es * fh * (1 - humidity), kHaudeDailyCap) * stepMinutes / 1440;
}

// The potentials of a one-layer method (Hamon, Wendling, Haude) whose cell potential is
// etp, mm per step: vegetation layer 1 (and the cell total) holds the whole potential,
// not below 0, and the soil's evaporation demand is its bare share (1 − cover), part of
// that potential and not beside it; that share is taken of etp before the floor at 0.
struct OneLayerPotentials {
  double layer = 0;
  double soilEvaporation = 0;
};
inline OneLayerPotentials SplitOneLayerPotential(double etp, double cover) {
  return {etp < 0 ? 0 : etp, (1 - cover) * etp};
}

// ---- Penman-Monteith per vegetation layer ----

// The atmosphere of a cell for one part of the step.
struct PenmanMonteithWeather {
  double temperature = 0;  // °C, of the day or the night part
  double fraction = 0;     // of the step this part covers
  bool day = false;
  double stepMinutes = 0;
  double elevation = 0;  // m
  bool hasAirPressure = false;
  double airPressure = 0;  // hPa
  bool hasVapourPressure = false;
  double vapourPressure = 0;  // hPa
  double humidity = 0;        // 0..1, when there is no vapour pressure
  double windSpeed = 0;       // m/s
  bool hasNetRadiation = false;
  double netRadiation = 0;      // Wh/m² of this part of the step
  double relativeSunshine = 0;  // 0..1
  double netShortwave = 0;      // Wh/m² per step
  double diffuseFraction = 0;   // c0 of the radiation relation
};

// One vegetation layer of a cell.
struct PenmanMonteithLayer {
  int layer = 1;  // 1 = top
  bool lowest = true;
  bool openWater = false;
  double leafAreaIndex = 0;
  double cover = 0;                   // 0..1
  double canopyResistance = 0;        // s/m
  double interceptionResistance = 0;  // s/m
  double roughnessLength = 0;         // m
  double soilResistance = 0;          // s/m, used for the lowest layer
  double leafAreaAbove = 0;
  double extinction = 0.3;
  double resistancePerLeafArea = 10;  // s/m
};

// Carried from layer to layer through one cell: the aerodynamic resistance of the top
// layer and the energy (mm) left over from the night and the day part.
struct PenmanMonteithCarry {
  double topAerodynamicResistance = 0;
  double remainingNight = 0;
  double remainingDay = 0;
};

struct PenmanMonteithResult {
  double transpiration = 0;            // mm
  double interceptionEvaporation = 0;  // mm
  double soilEvaporation = 0;          // mm
};

PenmanMonteithResult PenmanMonteithLayerPart(const PenmanMonteithWeather& weather,
                                             const PenmanMonteithLayer& layer,
                                             PenmanMonteithCarry& carry);

}  // namespace hydmo
