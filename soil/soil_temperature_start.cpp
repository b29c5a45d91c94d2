// Starting soil temperatures of one column (see soil_temperature_start.h).
#include "soil/soil_temperature_start.h"

#include <cmath>

#include "config/soil_table.h"
#include "core/model_component.h"

namespace hydmo {

namespace {

constexpr double kAirConductivity = 0.0262;              // W/(m·K)
constexpr double kPerDayOfYear = 0.0027397260273972603;  // 1 / 365
// The conductivities of the TTOP relation are those of the layer a third of the way down
// to this depth (m).
constexpr double kConductivityDepth = 1.0;

}  // namespace

void StraightLineSoilTemperatures(int n, const double* z, double air, double lower, double* t) {
  t[0] = lower;
  const double depth = z[0] - z[n];
  for (int l = 1; l <= n; ++l) {
    const double w = (z[0] - (z[l - 1] + z[l]) / 2) / depth;
    t[l] = (1 - w) * air + w * lower;
  }
}

void AddDegreeDayStep(double t, bool endOfDay, int daySteps, DegreeDays& d) {
  d.daily += t;
  d.annual += t;
  if (!endOfDay) return;
  d.daily /= daySteps;
  if (d.daily < 0)
    d.freezing -= d.daily;
  else
    d.thawing += d.daily;
  d.daily = 0;
}

double PreSpinUpConductivity(double thetaS, double theta, double dry, double phase) {
  // Geometric mean of the dry matrix and the pore filling, the air share in parallel.
  const double w = 1 - thetaS + theta;
  return std::pow(dry, (1 - thetaS) / w) * w * std::pow(phase, theta / w) +
         (thetaS - theta) * kAirConductivity;
}

double PermafrostTopTemperature(const PreSpinUpCell& c, double kT, double kF) {
  // TTOP (Smith and Riseborough): the surface freezing and thawing indices through the
  // frozen and thawed conductivities, per year.
  return (kT * c.nThawing * c.thawingDays - kF * c.nFreezing * c.freezingDays) * kPerDayOfYear /
         (kF * c.years);
}

void PreSpinUpSoilTemperatures(const SoilRecord& soil, int n, const double* theta, const double* z,
                               const PreSpinUpCell& cell, double* t) {
  const double* thickness = soil.GetThickness();
  auto conductivity = [&](int j, double phase) {
    return PreSpinUpConductivity(soil.theta_sat[static_cast<size_t>(j)], theta[j],
                                 soil.DryThermalConduct[static_cast<size_t>(j)], phase);
  };
  int k = n;
  double depth = 0;
  for (int j = 1; j <= n; ++j) {
    depth += thickness[j];
    if (depth >= kConductivityDepth) {
      k = j;
      break;
    }
  }
  const int m = k / 3 >= 1 ? k / 3 : 1;
  const double kF = conductivity(m, cell.iceConductivity);
  const double kT = conductivity(m, cell.waterConductivity);
  const double top = PermafrostTopTemperature(cell, kT, kF);
  const double q = cell.heatFlux;
  if (top >= 0) {
    // No permafrost: the mean air temperature at the top, the geothermal gradient below.
    t[1] = cell.meanAir;
    for (int j = 2; j <= n; ++j)
      t[j] = t[j - 1] + q * thickness[j] / conductivity(j, cell.waterConductivity);
    return;
  }
  t[k] = top;
  for (int j = k + 1; j <= n; ++j) {
    const double phase = t[j - 1] > 0 ? cell.waterConductivity : cell.iceConductivity;
    t[j] = t[j - 1] + q * thickness[j] / conductivity(j, phase);
  }
  for (int l = k - 1; l >= 0; --l)
    t[l] = ModelComponent::InterpolateLinear(z[k], top, z[0], cell.meanAir, z[l]);
}

}  // namespace hydmo
