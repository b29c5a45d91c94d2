// Sources and sinks of one soil column around the water iteration: macropores, root
// water uptake and soil evaporation, the storage change of a moving groundwater table,
// water between two depths and the pumpable groundwater.
#include <algorithm>
#include <cmath>

#include "soil/soil_column.h"

namespace hydmo {

namespace {

// Root weights are taken a hair above the root end, so that a root end on a layer
// bottom does not reach into the next layer.
constexpr double kRootMargin = 1e-5;
// Below this interval (m) the water between two depths is taken as full.
constexpr double kDepthTolerance = 1e-8;

}  // namespace

double ComputeColumnMacropores(const SoilRecord& soil, int layerCount, const double* dz,
                               const double* thetaS, double t, double& topRate, double* theta,
                               double* capacity, double* rate) {
  for (int i = 1; i <= layerCount; ++i) rate[i] = capacity[i] = 0;
  if (topRate <= soil.PMacroThresh) return 0;
  // Capacity falls with the midpoint depth down to "MacroDepth".
  int deepest = 0;
  double top = 0;
  for (int i = 1; i <= layerCount; ++i) {
    const double mid = top + dz[i] / 2;
    if (!(mid < soil.MacroDepth)) break;
    capacity[i] = soil.MacroCapacity * std::pow(soil.CapacityRedu, mid);
    deepest = i;
    top += dz[i];
  }
  double x = std::min(topRate - soil.PMacroThresh, soil.MacroCapacity);
  double sum = 0;
  for (int i = deepest; i >= 1 && x > 0; --i) {
    const double room = (thetaS[i] - theta[i]) * dz[i] * 1000;  // mm
    if (room <= 0) continue;
    double v = 0;
    if (x * t <= room || capacity[i] * t <= room) {
      if (x <= capacity[i]) {
        v = x * t;
        x = 0;
      } else {
        v = capacity[i] * t;
        x -= capacity[i];
      }
      theta[i] += 0.001 / dz[i] * v;
      rate[i] = v / t;
    } else {
      theta[i] = thetaS[i];
      rate[i] = room / t;
      x -= room / t;
      v = room;
    }
    sum += v;
  }
  topRate -= sum / t;
  return sum;
}

int DistributeColumnTranspiration(const SoilRecord& soil, int layerCount, const RootWaterUptake& u,
                                  const TranspirationArrays& a, double& rootDepth, double share,
                                  double potential, double evaporation0, double evaporationDepth,
                                  int groundwaterLayer, double dt) {
  const int n = layerCount;
  for (int i = 1; i <= n; ++i) {
    a.rootFraction[i] = a.weight[i] = a.transpiration[i] = a.evaporation[i] = 0;
  }
  rootDepth = std::max(rootDepth, a.dz[1]);
  const double r = rootDepth;

  // 1. Root weights, falling linearly to the root end and shaped by "RootDist".
  const double end = a.z[0] - r - kRootMargin;
  int roots = 0;
  double sum = 0;
  for (int i = 1;; ++i) {
    const bool partial = a.z[i] <= end;
    const double w = partial ? a.z[i - 1] - end - kRootMargin : a.dz[i];
    const double mid = (partial ? r : a.z[0] - a.z[i]) - w / 2;
    a.rootFraction[i] = w / r;
    a.weight[i] = (1 - mid / r) * (1 + u.rootDist * mid / r) * w / r;
    sum += a.weight[i];
    roots = i;
    if (partial || i >= n) break;
  }
  if (sum > 0)
    for (int i = 1; i <= roots; ++i) a.weight[i] /= sum;

  // 2. Water stress: dry or wet layers pass part of their demand to the layer below.
  double unmet = 0;
  for (int i = 1; i <= roots; ++i) {
    double dry = soil.WaterContentFromSuction(i, u.hReduDry);
    if (dry <= soil.theta_res[i]) dry = soil.theta_sat[i] / 3 + 2 * soil.theta_res[i] / 3;
    const double fl = a.liquid != nullptr ? a.liquid[i] : 1;
    const double theta = fl < 1 ? a.theta[i] * fl + a.thetaL[i] : a.theta[i];
    const double ts = a.thetaS[i];
    const double tl = a.thetaL[i];
    const double wet = ts * u.tReduWet;
    double factor = 1;
    if (theta > wet) {
      const double capped = std::min(theta, ts);
      factor = ts == wet ? 1 : ((capped - wet) * u.limitReduWet + (ts - capped)) / (ts - wet);
    } else if (theta < dry) {
      factor = theta > tl ? (theta - tl) / (dry - tl) : 0;
    }
    if (factor >= 1) continue;
    const double demand = (1 - factor) * a.weight[i];
    a.weight[i] -= demand;
    if (i < roots && i < groundwaterLayer) {
      double& next = a.weight[i + 1];
      if (demand <= 2 * next) {
        next += demand;
      } else {
        unmet += demand - 2 * next;
        next *= 3;
      }
    } else {
      unmet += demand;
    }
  }

  // 3. Transpiration.
  for (int i = 1; i <= roots; ++i) {
    a.transpiration[i] = a.weight[i] * potential * share;
    a.sink[i] += a.transpiration[i];
  }

  // 4. Soil evaporation from the layers above the evaporation depth, with the demand
  // the roots could not meet.
  double ev = unmet * potential * share + evaporation0;
  double above = 0;
  for (int i = 1; i <= n && (i == 1 || above < evaporationDepth); above += a.dz[i], ++i) {
    const double theta = a.theta[i];
    const double ts = a.thetaS[i];
    const double tl = a.thetaL[i];
    const double dz = a.dz[i];
    const double uptake = share * a.transpiration[i];
    double e = 0;
    if (a.liquid == nullptr) {
      const double dryness = (ts - theta) / ts;
      e = (1 - dryness * dryness) * ev;
      if ((uptake + e) * dt / dz >= theta) e = (1 - share) * theta * dz / dt;
    } else {
      double x = (theta - tl) / (ts - tl);
      if (a.liquid[i] < 1) x *= a.liquid[i];
      e = std::max(evaporationDepth - above, 0.0) / evaporationDepth * ev * x;
      if (theta - (uptake + e) * dt / dz <= tl) e = (1 - share) * (theta - tl) * dz / dt;
    }
    e = std::min(e, ev);
    a.evaporation[i] = e;
    ev -= e;
    a.sink[0] += e;
  }
  return roots;
}

double ComputeColumnTableStorageChange(const GroundwaterTableMove& m, const double* z,
                                       const double* theta, const double* thetaS,
                                       const double* theta0, const double* r, const double* dz,
                                       const double* thickness, const double* q) {
  const int ko = m.oldLayer, kn = m.newLayer;
  const double t = m.oldTable, x = m.newTable;
  if (m.external) return kn >= 2 ? -m.g * q[kn - 1] : 0;
  double o = 0;
  if (ko == kn) {
    const int k = kn;
    // A falling table leaves the new content behind; a rising one fills the start content.
    const bool fell = x <= t;
    const double l = z[k - 1] - (fell ? x : t);
    const double* content = fell ? theta : theta0;
    const double level = fell ? x : t;
    if (l != 0)
      o = (thetaS[k] - (thickness[k] * content[k] - (level - z[k]) * thetaS[k]) / l) * (x - t) *
          1000;
  } else if (ko < kn) {
    o = (thetaS[ko] - theta[ko]) * (z[ko] - t) * 1000;
    for (int k = ko + 1; k <= kn; ++k) o -= (theta0[k] - theta[k]) * thickness[k] * 1000;
  } else {
    for (int k = kn + 1; k <= ko; ++k) o += (theta[k] - theta0[k]) * thickness[k] * 1000;
    o += (thetaS[kn] - (theta[kn] - m.dt * r[kn] / dz[kn])) * (x - z[kn]) * 1000;
  }
  double exchange = m.baseflow + r[0];
  if (m.groundwaterModel) exchange += m.exfiltration - m.reinfiltration;
  return o + m.g * exchange;
}

double SoilWaterBetweenDepths(const SoilRecord& soil, int layerCount, const double* thickness,
                              const double* theta, double d1, double d2, int mode, double nodata) {
  if (d2 <= 0 || d1 < -0.0001) return nodata;
  double profile = 0;
  for (int i = 1; i <= layerCount; ++i) profile += thickness[i];
  if (d2 > profile || d2 == 9999) d2 = profile - kDepthTolerance;
  if (d2 - d1 <= kDepthTolerance) return 1;

  // The layer that holds d1 (layer 1 for a depth at the surface).
  int k = 1;
  double bottom = thickness[1];
  if (d1 >= kDepthTolerance) {
    while (k < layerCount && bottom <= d1) bottom += thickness[++k];
  }
  if (d2 <= bottom) {
    return mode == 1 ? (d2 - d1) * theta[k] : theta[k] / soil.theta_sat[k];
  }
  double sum = 0;
  double depth = d1;
  for (;;) {
    const double part = std::min(bottom, d2) - depth;
    sum += mode == 1 ? theta[k] * part : theta[k] / soil.theta_sat[k] * part / (d2 - d1);
    depth = bottom;
    if (bottom >= d2 || k >= layerCount) break;
    bottom += thickness[++k];
  }
  return sum;
}

double MaxPumpingOfColumn(const SoilRecord& soil, int groundwaterLayer, const double* theta) {
  double sum = 0;
  for (int k = std::max(groundwaterLayer, 1); k <= soil.layerCount - 1; ++k)
    sum += std::max(theta[k] - soil.FieldCapacity(k), 0.0) * soil.thickness[k] * 1000;
  return sum;
}

double TakeWellWater(const SoilRecord& soil, int groundwaterLayer, double* theta, double amount,
                     double* given) {
  const int n = soil.layerCount;
  const int table = std::clamp(groundwaterLayer, 1, std::max(n, 1));
  double rest = amount;
  // Layer k gives what it holds above floor, at most the rest.
  auto give = [&](int k, double floor) {
    if (!(rest > 0)) return;
    const double dz = soil.thickness[k];
    const double held = (theta[k] - floor) * dz;
    if (!(held > 0)) return;
    const double taken = std::min(held, rest);
    theta[k] = taken < held ? theta[k] - taken / dz : floor;
    if (given != nullptr) given[k] += taken;
    rest = taken < held ? 0 : rest - taken;
  };
  for (int k = table; k <= n - 1; ++k) give(k, soil.FieldCapacity(k));
  if (n >= 1) give(n, soil.FieldCapacity(n));
  for (int k = table - 1; k >= 1; --k) give(k, soil.FieldCapacity(k));
  for (int k = n; k >= 1; --k) give(k, soil.theta_res[k]);
  return rest;
}

}  // namespace hydmo
