#include "soil/snow_layers.h"

#include <algorithm>
#include <cmath>

#include "config/soil_table.h"
#include "core/missing_value.h"
#include "core/physical_constants.h"

namespace hydmo {

void ColdSnowLayerColumn(const SoilRecord& snowType, int n, double surface, double* height,
                         double* theta, double* heads) {
  height[n] = surface;
  for (int k = n - 1; k >= 0; --k) height[k] = height[k + 1] + snowType.thickness[k];
  theta[0] = 0;
  for (int k = 1; k <= n; ++k) theta[k] = snowType.theta_res[k];
  for (int k = n; k >= 1; --k)
    heads[k] = (height[k - 1] + height[k]) / 2 - snowType.SuctionFromWaterContent(k, theta[k]);
  heads[0] = heads[1] + snowType.thickness[1] / 2;
}

int InitSnowLayerIndex(int n, const double* solid, const double* thickness, const double* height,
                       double airTemperature, double soilTemperature, double* temperature) {
  int u = n + 1;
  for (int k = n; k > 0 && solid[k] > 0; --k) u = k;
  const double depth = u > n ? 0 : thickness[u] + height[u] - height[n];
  for (int k = u; k <= n; ++k) {
    const double middle =
        k == u ? thickness[u] / 2 : thickness[u] + height[u] - (height[k] + height[k - 1]) / 2;
    // A pack without a thickness takes the air's temperature throughout.
    const double share = depth > 0 ? middle / depth : 0;
    temperature[k] = std::min((1 - share) * airTemperature + share * soilTemperature, 0.0);
  }
  for (int k = 0; k < u && k <= n; ++k) temperature[k] = kNoSnowValue;
  return u;
}

namespace {

// Solid water (mm) at or below which a snow layer vanishes.
constexpr double kVanishingSolid = 0.05;
// A layer lighter than this share of its type's dry density compacts to it ...
constexpr double kCompactionShare = 0.8;
// ... and merges with the layer above when thinner than this share of its nominal thickness.
constexpr double kMergingShare = 0.25;
// Metres per millimetre of water.
constexpr double kMetresPerMillimetre = 0.001;
// The energy a single snow layer can take in a step of t minutes, from its liquid water
// W_l and all its water W (mm) at the temperature T_m:
// 5625/t · W_l − ((1 − SE) · W · 69.7833/t + 35/t · W_l) · T_m.
constexpr double kMeltEnergy = 5625;
constexpr double kIceWarming = 69.78333333333333;
constexpr double kWaterWarming = 35;
// Bounds of the surface temperature under snow around the air's, K.
constexpr double kSurfaceSpread = 13;

void ClearLevel(SnowLevels& v, int i) {
  v.density[i] = v.dz[i] = v.theta[i] = kNoSnowValue;
  if (v.temperature != nullptr) v.temperature[i] = kNoSnowValue;
  v.solid[i] = v.liquid[i] = 0;
}

void CopyLevel(SnowLevels& v, int from, int to) {
  v.solid[to] = v.solid[from];
  v.liquid[to] = v.liquid[from];
  v.density[to] = v.density[from];
  v.theta[to] = v.theta[from];
  v.dz[to] = v.dz[from];
  v.share[to] = v.share[from];
  if (v.temperature != nullptr) v.temperature[to] = v.temperature[from];
}

// Levels 1..last − 1 move down by one; level 1 is left empty, then re-split from level 2:
// when level 2 is thicker than the nominal thickness of layer 1, level 1 takes that much
// of it with its share of level 2's water.
void MoveDownAndResplit(const SoilRecord& type, SnowLevels& v, int last) {
  for (int j = last; j >= 2; --j) CopyLevel(v, j - 1, j);
  ClearLevel(v, 1);
  if (last <= 1) return;
  const double nominal = type.thickness[1];
  if (nominal >= v.dz[2]) return;
  const double part = nominal / v.dz[2];
  CopyLevel(v, 2, 1);
  v.dz[1] = nominal;
  v.dz[2] -= nominal;
  v.solid[1] = v.solid[2] * part;
  v.liquid[1] = v.liquid[2] * part;
  v.solid[2] -= v.solid[1];
  v.liquid[2] -= v.liquid[1];
  for (int i : {1, 2}) v.theta[i] = (v.solid[i] + v.liquid[i]) * kMetresPerMillimetre / v.dz[i];
}

// The temperature at which the freezing curve of the level leaves the liquid share se:
// −1/(α·x·se^(1/(m·n))) · (1 − se)^(1/(m·n)); a share of 0 or 1 lowers it by 2 K.
double TemperatureOfLiquidShare(const SoilRecord& type, int i, double se, double factor,
                                double current) {
  if (!(se > 0 && se < 1)) return current - 2;
  const double e = 1 / (type.Par_m[i] * type.Par_n[i]);
  return -1 / (type.alpha[i] * factor * std::pow(se, e)) * std::pow(1 - se, e);
}

}  // namespace

int ContiguousSnowLevels(int n, const double* solid) {
  int count = 0;
  for (int i = n; i >= 1 && solid[i] > 0; --i) ++count;
  return count;
}

int SetUpSnowLevels(const SoilRecord& type, SnowLevels& v, double* thickness) {
  int upper = v.n + 1;
  for (int i = v.n; i >= 1; --i) {
    if (!(v.solid[i] > 0)) {
      v.density[i] = thickness[i] = v.dz[i] = v.theta[i] = kNoSnowValue;
      if (v.temperature != nullptr) v.temperature[i] = kNoSnowValue;
      continue;
    }
    upper = i;
    const double water = (v.solid[i] + v.liquid[i]) * kMetresPerMillimetre;
    if (IsMissingValue(v.density[i])) v.density[i] = type.DryDensity[i] * kMetresPerMillimetre;
    if (IsMissingValue(thickness[i])) thickness[i] = water / v.density[i];
    v.dz[i] = thickness[i];
    v.theta[i] = water / thickness[i];
    if (v.temperature != nullptr && IsMissingValue(v.temperature[i]))
      v.temperature[i] = std::min(v.temperature[i + 1], 0.0);
  }
  return upper;
}

double DrainSnowLayers(const SnowDrainageSettings& s, SnowLevels& v) {
  const SoilRecord& type = *s.type;
  const int n = v.n;
  double drained = 0;
  for (int i = 1; i <= n; ++i) {
    const double above = i == 1 ? kNoSnowValue : v.theta[i - 1];
    if (!(v.theta[i] >= 0 || above >= 0)) {
      ClearLevel(v, i);
      continue;
    }
    // A missing level under a layer holds no water: it vanishes and the layers close up.
    const double water = v.theta[i] >= 0 ? v.theta[i] * 1000 * v.dz[i] : 0;
    double liquid = water * v.share[i];
    const double solid = (1 - v.share[i]) * water;
    if (!(solid > kVanishingSolid)) {
      // Its last solid water melts and drains with the liquid: the layer keeps no water.
      drained += liquid + std::max(solid, 0.0);
      ClearLevel(v, i);
      MoveDownAndResplit(type, v, i);
      continue;
    }
    if (solid < v.solid[i] && v.theta[i] >= v.thetaS[i]) v.dz[i] *= solid / v.solid[i];
    const double held = solid * s.holdingCapacity;
    if (liquid > held) {
      const double before = liquid + solid;
      drained += liquid - held;
      liquid = held;
      v.share[i] = held + solid > 0 ? held / (held + solid) : 1;
      if (v.temperature != nullptr) {
        v.temperature[i] =
            TemperatureOfLiquidShare(type, i, v.share[i], s.freezingFactor, v.temperature[i]);
      }
      v.dz[i] *= (liquid + solid) / before;
    }
    const double room = std::max(v.thetaS[i] * v.dz[i] * 1000 - solid, 0.0);
    if (liquid > room) {
      drained += liquid - room;
      liquid = room;
    }
    // A layer is never thinner than its water. Where the shrinking above left less room
    // than its solid water takes, it keeps that water at the density of water: bounding
    // its content at 1 instead would lose the rest from the column.
    v.dz[i] = std::max(v.dz[i], (solid + liquid) * kMetresPerMillimetre);
    v.theta[i] = (solid + liquid) * kMetresPerMillimetre / v.dz[i];
    v.density[i] = v.theta[i];
    v.solid[i] = solid;
    v.liquid[i] = liquid;
  }
  // Compaction and merging, from the lowest level up.
  for (int i = n; i >= 1; --i) {
    if (!(v.theta[i] >= 0)) continue;
    const double dry = type.DryDensity[i] * kMetresPerMillimetre;
    const double above = i > 1 ? v.theta[i - 1] : kNoSnowValue;
    if (!(v.density[i] < kCompactionShare * dry && above > 0)) continue;
    const double water = (v.solid[i] + v.liquid[i]) * kMetresPerMillimetre;
    v.density[i] = dry;
    v.dz[i] = water / dry;
    v.theta[i] = water / v.dz[i];
    if (!(v.dz[i] < kMergingShare * type.thickness[i])) continue;
    // Merged with the level above: heat-capacity-weighted temperature, sums of the rest.
    const int a = i - 1;
    if (v.temperature != nullptr) {
      const double wi = s.waterHeatCapacity * v.liquid[i] + s.iceHeatCapacity * v.solid[i];
      const double wa = s.waterHeatCapacity * v.liquid[a] + s.iceHeatCapacity * v.solid[a];
      if (wi + wa > 0)
        v.temperature[i] = (wi * v.temperature[i] + wa * v.temperature[a]) / (wi + wa);
    }
    v.dz[i] += v.dz[a];
    v.solid[i] += v.solid[a];
    v.liquid[i] += v.liquid[a];
    const double merged = (v.solid[i] + v.liquid[i]) * kMetresPerMillimetre;
    v.dz[i] = std::max(v.dz[i], merged);
    v.theta[i] = merged / v.dz[i];
    v.density[i] = v.theta[i];
    v.share[i] = merged > 0 ? v.liquid[i] * kMetresPerMillimetre / merged : 1;
    ClearLevel(v, a);
    MoveDownAndResplit(type, v, a);
  }
  return drained;
}

SnowSurface SurfaceTemperatureUnderSnow(const SnowSurfaceInput& in, int top, const SnowLevels& v,
                                        const double* lambda) {
  SnowSurface out;
  out.energy = in.energy;
  const int n = v.n;
  const int u = top + 1 + n;  // the level of the uppermost layer
  if (in.energy == 0 && in.hasSurfaceTemperature && in.surfaceKelvin < kMeltingPoint) {
    out.temperature =
        std::max(in.surfaceKelvin - kMeltingPoint, in.airTemperature - kSurfaceSpread);
    out.nFactor = in.nFactorFreezing;
    return out;
  }
  if (!(in.energy > 0)) {
    out.temperature = v.temperature[u];
    out.nFactor = 1;
    return out;
  }
  double mean = 0, thickness = 0;
  if (top >= -1) {
    const double water = v.dz[u] * 1000 * v.theta[u];
    const double liquid = v.share[u] * water;
    const double t = in.stepMinutes;
    mean = v.temperature[n];
    thickness = v.dz[n];
    const double takes =
        kMeltEnergy / t * liquid -
        ((1 - v.share[u]) * water * kIceWarming / t + kWaterWarming / t * liquid) * mean;
    if (out.energy > takes) out.energy = takes;
  } else {
    double weights = 0;
    for (int i : {u, u + 1}) {
      const double w = in.waterHeatCapacity * v.liquid[i] + in.iceHeatCapacity * v.solid[i];
      mean += w * v.temperature[i];
      weights += w;
      thickness += v.dz[i];
    }
    mean = weights > 0 ? mean / weights : v.temperature[u];
  }
  const double ts = 0.5 / lambda[top + 1] * out.energy * thickness + mean;
  out.temperature = ts >= 0 ? std::min(ts, in.airTemperature + kSurfaceSpread) : 0;
  out.nFactor = in.nFactorThawing;
  return out;
}

}  // namespace hydmo
