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
// (t < 0 °C), in hPa for t in °C.
inline double MagnusSaturationVapourPressure(double t) {
  const double a = t >= 0 ? 17.62 / (t + 243.12) : 22.46 / (t + 272.62);
  return 6.11 * std::exp(a * t);
}

}  // namespace hydmo
