// Saturation vapour pressure of air, shared by the evapotranspiration, canopy and snow
// computations of the vertical water balance.
#pragma once

#include <cmath>

namespace hydmo {

// Magnus formula (Tetens coefficients) in hPa for t in °C; the form the Penman-Monteith
// and Hamon methods use over water at every temperature.
inline double SaturationVapourPressure(double t) {
  return 6.1078 * std::exp(17.269 * t / (t + 237.3));
}

// Magnus formula with separate coefficients over water (t >= 0 °C) and over ice
// (t < 0 °C), in hPa for t in °C; e0 is the pressure at 0 °C (the canopy snow takes
// 6.112 hPa).
inline double MagnusSaturationVapourPressure(double t, double e0 = 6.11) {
  const double a = t >= 0 ? 17.62 / (t + 243.12) : 22.46 / (t + 272.62);
  return e0 * std::exp(a * t);
}

// Magnus formula with the snow model's coefficients, in hPa for t in °C: the
// combination melt method takes it at the air temperature of melting snow.
inline double SnowSaturationVapourPressure(double t) {
  return 6.1078 * std::exp(21.874 * t / (t + 265.5));
}

// Magnus formula over water of the snow energy balance, in hPa for t in °C.
inline double SnowWaterSaturationVapourPressure(double t) {
  return 6.1078 * std::exp(17.08085 * t / (t + 234.175));
}

// Magnus formula over ice of the snow energy balance, in hPa for t in °C
// (6.1071 hPa at 0 °C, about 2.597 hPa at -10 °C).
inline double SnowIceSaturationVapourPressure(double t) {
  return 6.1071 * std::exp(22.4429 * t / (t + 272.44));
}

}  // namespace hydmo
