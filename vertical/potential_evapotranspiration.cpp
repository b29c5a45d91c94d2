/*
 * Supplies the per-cell formulas for potential evapotranspiration: clear-sky radiation over the
 * daylight, the radiation ratio at which sunshine vanishes, daily values from monthly tables, and
 * Penman-Monteith for one vegetation layer. SplitDaylight gives the interval count and length that
 * ClearSkyRadiation sums over. The functions keep no state of their own, but
 * PenmanMonteithLayerPart depends on call order: the layers of a cell go from the top down with
 * the same carry.
 */
#include "vertical/potential_evapotranspiration.h"

#include <algorithm>

#include "core/physical_constants.h"

namespace hydmo {

// With a = -3 and b = 2, d is 2.25 - 2 = 0.25, so the roots are 1.5 - 0.5 = 1 and 1.5 + 0.5 = 2.
int SolveQuadratic(double a, double b, double& x1, double& x2) {
  const double d = a * a / 4 - b;
  if (d > 0) {
    x1 = -a / 2 - std::sqrt(d);
    x2 = -a / 2 + std::sqrt(d);
    return 2;
  }
  if (d == 0) {
    x1 = x2 = -a / 2;
    return 1;
  }
  x1 = x2 = 0;
  return 0;
}

// The highest non-zero coefficient picks the branch. The ratio is written on kFound alone;
// otherwise it keeps the caller's value.
SunshineThresholdResult SunshineThresholdRatio(const std::array<double, 4>& cs, double& ratio) {
  auto inUnit = [](double x) { return x >= 0 && x <= 1; };
  double x1 = 0;
  double x2 = 0;
  int roots = 0;
  if (cs[3] != 0) {
    // The extremes of the cubic.
    roots = SolveQuadratic(2 * cs[2] / (3 * cs[3]), cs[1] / (3 * cs[3]), x1, x2);
  } else if (cs[2] != 0) {
    roots = SolveQuadratic(cs[1] / cs[2], cs[0] / cs[2], x1, x2);
  } else if (cs[1] != 0) {
    x1 = x2 = -cs[0] / cs[1];
    roots = 1;
  } else {
    return SunshineThresholdResult::kNotRelated;
  }
  if (roots == 2) {
    if (inUnit(x2)) {
      ratio = x2;
      return SunshineThresholdResult::kFound;
    }
    if (inUnit(x1)) {
      ratio = x1;
      return SunshineThresholdResult::kFound;
    }
  } else if (roots == 1 && inUnit(x1)) {
    ratio = x1;
    return SunshineThresholdResult::kFound;
  }
  return SunshineThresholdResult::kNoRoot;
}

DaylightSubintervals SplitDaylight(double stepMinutes, double daylightFraction) {
  DaylightSubintervals out;
  const double hours = stepMinutes / 60 * daylightFraction;
  // Taking off 0.001 h keeps rounding noise from adding an interval: 12.0000001 h stays at 12,
  // while 12.48 h becomes 13 intervals of 0.96 h.
  out.count = std::max(0, static_cast<int>(std::ceil(hours - 0.001)));
  out.length = out.count > 0 ? hours / out.count : 0;
  return out;
}

int MaxDaylightSubintervals(double stepMinutes) {
  return static_cast<int>(std::ceil(stepMinutes / 60)) + 1;
}

double ClearSkyRadiation(const double* cosZenith, const DaylightSubintervals& daylight, double tau,
                         double pressure) {
  double sum = 0;
  for (int i = 1; i <= daylight.count; ++i) {
    const double cz = cosZenith[i];
    // The path through the air grows with 1/cz: at cz = 0.5 and 1013 hPa, tau is squared. The
    // cosine is a divisor, so the entries in use must be above 0.
    sum += std::pow(tau, (pressure / 1013) / cz) * daylight.length * kSolarConstantPerHour * cz;
  }
  return sum;
}

// Days 15 and 16 both give table[month] itself. Day 1 mixes 14/30 of the month before with 16/30
// of this one; day 31 of 31 lies 15/31 of the way to the next.
double HamonMonthlyValue(const MonthlyTable& table, int day, int month, int monthLength) {
  const double d = day;
  if (day < 16) return (15 - d) / 30 * table[month - 1] + (d + 15) / 30 * table[month];
  const double x2 = monthLength + 16;
  return table[month] + (table[month + 1] - table[month]) * (d - 16) / (x2 - 16);
}

// Here the later days divide by the month length less 1, so day 31 of 31 lies exactly halfway to
// the next month.
double AmplitudeMonthlyValue(const MonthlyTable& table, int day, int month, int monthLength) {
  const double d = day;
  if (day < 16) return (15 - d) / 30.5 * table[month - 1] + (d + 15.5) / 30.5 * table[month];
  const double x2 = monthLength + 15;
  return table[month] + (table[month + 1] - table[month]) * (d - 16) / (x2 - 16);
}

PenmanMonteithResult PenmanMonteithLayerPart(const PenmanMonteithWeather& w,
                                             const PenmanMonteithLayer& layer,
                                             PenmanMonteithCarry& carry) {
  const double t = w.temperature;
  const bool open = layer.openWater;
  const double lai = open ? 0 : layer.leafAreaIndex;
  const double cover = open ? 0 : layer.cover;
  const double rsc = open ? 0 : layer.canopyResistance;

  const double p = w.hasAirPressure ? w.airPressure : AirPressureAtElevation(w.elevation, t);
  const double es = SaturationVapourPressure(t);
  const double e = w.hasVapourPressure ? w.vapourPressure : es * w.humidity;

  // Available energy in mm of evaporated water: latent heat in Wh/m² per mm.
  const double lambda = 694.67 - 0.6589 * t;
  // A reference into the carry: writing it below hands the leftover energy to the next layer down.
  // Night and day have separate budgets.
  double& remaining = w.day ? carry.remainingDay : carry.remainingNight;
  double incoming = remaining;
  if (layer.layer == 1) {
    if (w.hasNetRadiation) {
      incoming = w.netRadiation / lambda;
    } else {
      // Net long-wave loss (Brunt emissivity, cloud term from the sunshine duration).
      const double tk = t + kIcePoint;
      const double longwave = (0.48 - 0.065 * std::sqrt(e)) *
                              ((1 - w.diffuseFraction) * w.relativeSunshine + w.diffuseFraction) *
                              w.stepMinutes * kStefanBoltzmannPerMinute * tk * tk * tk * tk *
                              w.fraction;
      // At night only the long-wave loss counts, so the top layer's energy can be negative. Its
      // absorbed part keeps that sign, while what is passed down is floored at 0.
      incoming = w.day ? 0.9 * (w.netShortwave - longwave) / lambda : -longwave / lambda;
    }
  }
  const double absorbed = (1 - std::exp(-layer.extinction * lai)) * cover * incoming;
  remaining = std::max(incoming - absorbed, 0.0);

  const double deficit = std::max(es - e, 0.0);
  // Slope of the saturation curve over the psychrometric constant.
  const double tp = t + 237.3;
  const double deltaOverGamma =
      25029 * std::exp(17.26 * t / tp) / (tp * tp) * (2500.8 - 2.372 * t) / (1.6158 * p);

  double ra = 0;
  if (layer.layer == 1) {
    const double z0 = layer.roughnessLength;
    const double logRatio = std::log(20 / z0);
    ra = (z0 > 2 ? 25 : 4.72 * logRatio * logRatio) / (1 + 0.54 * w.windSpeed);
    // Kept for the lower layers, which add the resistance of the leaves above them to it; the top
    // layer must therefore come first.
    carry.topAerodynamicResistance = ra;
  } else {
    ra = layer.resistancePerLeafArea * layer.leafAreaAbove + carry.topAerodynamicResistance;
  }

  double rs = 0;
  if (lai > 0 && cover > 0 && rsc > 0) {
    // By day the canopy resistance grows as the leaves thin out. At night the stomatal term is
    // replaced by a leaf-area rule: lai * cover = 1 gives 2500 s/m.
    rs = (w.day || open) ? rsc / (1 - std::pow(0.6, lai * cover)) : 1 / (lai * cover * 0.0004);
  } else if (lai > 0 && cover > 0) {
    rs = 0;
  } else {
    rs = rsc > 0 ? 2500 : 0;
  }
  const double re = layer.lowest ? layer.soilResistance : 0;

  const double q = w.fraction * w.stepMinutes * 60 * 0.216876 * deficit / (t + kIcePoint) / ra;

  // Over open water the leaf area is 0 and nothing is absorbed, so the whole remaining energy goes
  // into the one evaporation term, which is returned as transpiration with rs = 0.
  double layerEnergy = absorbed;
  double soilEnergy = remaining;
  if (open) {
    layerEnergy = absorbed + remaining;
    soilEnergy = 0;
  }

  PenmanMonteithResult out;
  if (layer.lowest && !open)
    out.soilEvaporation = (deltaOverGamma * soilEnergy + q) / (deltaOverGamma + 1 + re / ra);
  if (!open)
    out.interceptionEvaporation = (deltaOverGamma * layerEnergy + q) /
                                  (deltaOverGamma + 1 + layer.interceptionResistance / ra);
  out.transpiration = (deltaOverGamma * layerEnergy + q) / (deltaOverGamma + 1 + rs / ra);
  return out;
}

}  // namespace hydmo
