// Heat operations of one soil column: conductivity from the dry, water and ice shares,
// latent heat of freezing, conductive fluxes, the explicit update with its bounds and
// the implicit tridiagonal step with heat carried by water.
#include <algorithm>
#include <cmath>
#include <limits>

#include "soil/soil_column.h"

namespace hydmo {

namespace {

constexpr double kAirConductivity = 0.0262;  // W/(m·K)
// Below this solid-and-water share a layer conducts as its dry matrix.
constexpr double kMinimumSolidShare = 1e-5;
// Air share below which a layer counts as filled with water and ice.
constexpr double kMinimumAirShare = 0.01;
// Liquid fraction from which the water counts as unfrozen.
constexpr double kUnfrozen = 0.99;
constexpr double kWaterHeatCapacity = 4187000;  // ρw·cw, J/(m³·K)

}  // namespace

void ConductivityMemo::Forget(int from, int to) const {
  const double none = std::numeric_limits<double>::quiet_NaN();
  for (int i = from; i <= to; ++i) theta[i] = matrixTheta[i] = none;
}

void ComputeColumnThermalConductivity(const SoilColumnParameters& p, int top, const double* liquid,
                                      const double* theta, const HeatConstants& h, double* lambda,
                                      const ConductivityMemo* memo) {
  for (int i = top; i >= 1 - p.snowSlots; --i) lambda[i] = kNoHeatValue;
  const double lw = h.waterConductivity, li = h.iceConductivity;
  // The powers of the water and ice conductivities as one exponential of their logarithms
  // weighted by the liquid and ice shares.
  const double logWater = std::log(lw), logIce = std::log(li);
  for (int i = top + 1; i <= p.layerCount; ++i) {
    const double th = theta[i];
    const double f = liquid[i];
    if (memo != nullptr && memo->theta[i] == th && memo->liquid[i] == f) {
      lambda[i] = memo->lambda[i];
      continue;
    }
    const SoilRecord& record = p.Record(i);
    const int layer = p.Layer(i);
    const double n = record.theta_sat[layer];
    const double ld = record.DryThermalConduct[layer];
    const double solid = std::min(1 - n + th, 1.0);
    const double air = n - th;
    // Geometric mean of the shares (de Vries-type mixing), air added in parallel.
    if (solid < kMinimumSolidShare) {
      lambda[i] = ld;
    } else if (air >= kMinimumAirShare) {
      double matrix = 0;
      if (memo != nullptr && memo->matrixTheta[i] == th) {
        matrix = memo->matrix[i];
      } else {
        matrix = std::pow(ld, (1 - n) / solid) * solid;
        if (memo != nullptr) {
          memo->matrixTheta[i] = th;
          memo->matrix[i] = matrix;
        }
      }
      const double share = th / solid;
      const double weighted = f < kUnfrozen ? f * logWater + (1 - f) * logIce : f * logWater;
      lambda[i] = matrix * std::exp(share * weighted) + kAirConductivity * air;
    } else if (f >= kUnfrozen) {
      lambda[i] = std::pow(lw, n) * std::pow(ld, 1 - n);
    } else {
      lambda[i] = std::exp(th * (f * logWater + (1 - f) * logIce)) * std::pow(ld, 1 - n);
    }
    if (memo != nullptr) {
      memo->theta[i] = th;
      memo->liquid[i] = f;
      memo->lambda[i] = lambda[i];
    }
  }
}

void ComputeColumnLatentHeat(int top, int layerCount, const double* theta, const double* thetaR,
                             const HeatConstants& h, double* latent) {
  for (int i = top + 1; i <= layerCount; ++i) {
    latent[i] = theta[i] > thetaR[i]
                    ? h.waterDensity * h.latentHeat * (theta[i] - thetaR[i]) * latent[i]
                    : 0;
  }
}

void ComputeColumnHeatFluxes(int top, int layerCount, const double* lambda, const double* dz,
                             const double* temperature, const HeatBoundary& b, double* flux) {
  const int n = layerCount;
  const double* t = temperature;
  flux[top] = (b.Surface() - t[top + 1]) * (-2 / dz[top + 1]) * lambda[top + 1];
  // The upper layer's conductivity stands for the boundary.
  for (int i = top + 1; i <= n - 1; ++i)
    flux[i] = lambda[i] / (-0.5 * dz[i + 1] - 0.5 * dz[i]) * (t[i] - t[i + 1]);
  flux[n] = (-2 / dz[n]) * lambda[n] * (t[n] - b.lowerTemperature);
}

void ComputeColumnHeatContentChange(int top, int layerCount, const double* flux, const double* dz,
                                    const double* capacity, double step, double* change) {
  const double s = std::trunc(step);
  for (int i = top + 1; i <= layerCount; ++i)
    change[i] = s / (dz[i] * capacity[i]) * (flux[i] - flux[i - 1]);
}

void ClampColumnTemperature(int top, int layerCount, double* temperature, const double* reference,
                            const double* change, const double* flux, const HeatBoundary& b,
                            bool bounding) {
  const int n = layerCount;
  for (int i = n; i >= top + 1; --i) {
    double& t = temperature[i];
    t += change[i];
    if (!bounding) continue;
    const double below = i == n ? b.lowerTemperature : reference[i + 1];
    // The uppermost active layer (a snow layer under snow) lies under the surface; the
    // level above it holds no layer.
    const double above = i == top + 1 && i != n ? b.Surface() : reference[i - 1];
    const bool fromAbove = flux[i - 1] < 0;
    const bool fromBelow = flux[i] >= 0;
    if (fromAbove && fromBelow)
      t = std::min(t, std::max(above, below));
    else if (fromAbove)
      t = std::min(t, above);
    else if (!fromBelow)
      t = std::max(t, std::min(above, below));
    else
      t = std::min(t, below);
  }
}

void SolveColumnTemperature(int top, int layerCount, int method, const double* lambda,
                            const double* capacity, const double* dz, const double* temperature,
                            double step, const HeatBoundary& b, const double* macropore,
                            const double* q, const HeatWorkArrays& work, double* newTemperature) {
  const int n = layerCount;
  const int first = top + 1;
  const double t = step;
  const bool water = method >= 12;
  const double* T = temperature;
  double* lo = work.lower;
  double* mn = work.main;
  double* up = work.upper;
  double* rhs = work.rhs;
  const double surface = b.Surface();
  const double w = b.waterTemperature;
  auto kUp = [&](int i) {
    return -2 * t * lambda[i - 1] / ((dz[i] + dz[i - 1]) * dz[i] * capacity[i]);
  };
  auto kDown = [&](int i) {
    return -2 * t * lambda[i] / ((dz[i] + dz[i + 1]) * dz[i] * capacity[i]);
  };
  auto waterFactor = [&](int i) { return kWaterHeatCapacity * t / (capacity[i] * dz[i]); };

  for (int i = first; i <= n; ++i) {
    const double W = waterFactor(i);
    const double m = water ? macropore[i] * W : 0;
    lo[i] = i == first ? 0 : kUp(i);
    up[i] = i == n ? 0 : kDown(i);
    if (water && i > first && q[i - 1] < 0) lo[i] -= q[i - 1] * W;
    if (water && i < n && q[i + 1] > 0) up[i] += q[i + 1] * W;
    mn[i] = 1 - lo[i] - up[i] - m;
    rhs[i] = T[i] - m * w;
    if (i == first) {
      // Surface coupling over half a layer; infiltrating water brings its heat.
      double ls = 2 * t * lambda[first] / (dz[first] * dz[first] * capacity[first]);
      if (water && q[top] < 0) ls += q[top] * W;
      mn[i] += ls;
      rhs[i] += ls * surface;
    }
    if (i == n) {
      const double tb =
          b.lowerHeatFlux ? b.lowerFlux * dz[n] * 0.5 / lambda[n] + T[n] : b.lowerTemperature;
      const double lb = 2 * t * lambda[n] / (dz[n] * dz[n] * capacity[n]);
      mn[i] += lb;
      rhs[i] += lb * tb + m * w - m * tb;
    }
  }

  // Thomas algorithm; the lower diagonal, once used, holds the inverse pivots for the
  // substitution back up. The values of the neighbour stay in registers along the chains.
  double* pivot = lo;
  double abovePivot = 1 / mn[first], aboveUpper = up[first], aboveRhs = rhs[first];
  pivot[first] = abovePivot;
  for (int i = first + 1; i <= n; ++i) {
    const double factor = lo[i] * abovePivot;
    const double m = mn[i] - factor * aboveUpper;
    aboveRhs = rhs[i] - factor * aboveRhs;
    rhs[i] = aboveRhs;
    aboveUpper = up[i];
    abovePivot = 1 / m;
    mn[i] = m;
    pivot[i] = abovePivot;
  }
  double below = rhs[n] * pivot[n];
  newTemperature[n] = below;
  for (int i = n - 1; i >= first; --i) {
    below = (rhs[i] - up[i] * below) * pivot[i];
    newTemperature[i] = below;
  }
}

}  // namespace hydmo
