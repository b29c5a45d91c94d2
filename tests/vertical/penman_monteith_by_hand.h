// Penman-Monteith of one vegetation layer and one part of a step, written out from its
// formulas for the tests, apart from the model's code.
#pragma once

#include <algorithm>
#include <cmath>

#include "vertical/potential_evapotranspiration.h"

namespace hydmo::test {

// Penman-Monteith of one layer and one part, written out from its formulas.
struct ClosedForm {
  double transpiration;
  double interception;
  double soil;
  // Energy left below this layer, in mm of evaporable water; the caller passes it as incomingBelow
  // for the next layer down.
  double remaining;
  double ra;
};

// incomingBelow and raTop are read only for layers other than 1, so the top layer can be given 0
// for both.
inline ClosedForm PenmanMonteithByHand(const PenmanMonteithWeather& w, const PenmanMonteithLayer& l,
                                       double incomingBelow, double raTop) {
  const double T = w.temperature;
  const double p =
      w.hasAirPressure ? w.airPressure : 1013 * std::exp(-w.elevation / (7991 + 29.33 * T));
  const double es = 6.1078 * std::exp(17.269 * T / (T + 237.3));
  const double e = w.hasVapourPressure ? w.vapourPressure : es * w.humidity;
  // Latent heat in Wh/kg: dividing Wh/m² by it gives mm of water.
  const double lambda = 694.67 - 0.6589 * T;
  const double lai = l.openWater ? 0 : l.leafAreaIndex;
  const double vcf = l.openWater ? 0 : l.cover;
  const double rsc = l.openWater ? 0 : l.canopyResistance;
  double rn = incomingBelow;
  if (l.layer == 1) {
    if (w.hasNetRadiation) {
      rn = w.netRadiation / lambda;
    } else {
      // 9.45e-10 is the Stefan-Boltzmann constant 5.67e-8 divided by 60, so multiplying by minutes
      // gives Wh/m².
      const double rl = (0.48 - 0.065 * std::sqrt(e)) *
                        ((1 - w.diffuseFraction) * w.relativeSunshine + w.diffuseFraction) *
                        (w.stepMinutes * 9.45e-10) * std::pow(T + 273.15, 4) * w.fraction;
      rn = w.day ? 0.9 * (w.netShortwave - rl) / lambda : -rl / lambda;
    }
  }
  const double ea = (1 - std::exp(-l.extinction * lai)) * vcf * rn;
  // A net loss at night makes rn negative; the limit keeps it from reaching the soil or lower
  // layers.
  const double rest = std::max(rn - ea, 0.0);
  const double D = std::max(es - e, 0.0);
  const double dg = 25029 * std::exp(17.26 * T / (T + 237.3)) / std::pow(T + 237.3, 2) *
                    (2500.8 - 2.372 * T) / (1.6158 * p);
  // The two roughness branches nearly meet at 2 m: 4.72·ln(10)² is about 25.02.
  const double ra =
      l.layer == 1
          ? (l.roughnessLength > 2 ? 25 : 4.72 * std::pow(std::log(20 / l.roughnessLength), 2)) /
                (1 + 0.54 * w.windSpeed)
          : l.resistancePerLeafArea * l.leafAreaAbove + raTop;
  double rs;
  // Grass with leaf area 3, cover 0.9 and resistance 70 gets about 94 s/m by day and 926 at night.
  // Open water has rsc 0 and ends at 0.
  if (lai > 0 && vcf > 0 && rsc > 0)
    rs = (w.day || l.openWater) ? rsc / (1 - std::pow(0.6, lai * vcf)) : 1 / (lai * vcf * 0.0004);
  else
    rs = (lai > 0 && vcf > 0) ? 0 : (rsc > 0 ? 2500 : 0);
  const double re = l.lowest ? l.soilResistance : 0;
  const double Q = w.fraction * w.stepMinutes * 60 * 0.216876 * D / (T + 273.15) / ra;
  const double layerEnergy = l.openWater ? ea + rest : ea;
  const double eg = l.openWater ? 0 : rest;
  ClosedForm out;
  out.soil = (l.lowest && !l.openWater) ? (dg * eg + Q) / (dg + 1 + re / ra) : 0;
  out.interception =
      l.openWater ? 0 : (dg * layerEnergy + Q) / (dg + 1 + l.interceptionResistance / ra);
  // For open water this carries the whole evaporation, with rs 0.
  out.transpiration = (dg * layerEnergy + Q) / (dg + 1 + rs / ra);
  out.remaining = rest;
  out.ra = ra;
  return out;
}

}  // namespace hydmo::test
