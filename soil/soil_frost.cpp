// Frozen soil of one column (see soil_frost.h).
#include "soil/soil_frost.h"

#include <algorithm>
#include <cmath>

#include "config/soil_table.h"

namespace hydmo {

namespace {

// A value below this is no n-factor.
constexpr double kMissingNFactor = -9999;

// The smallest count n >= 1 for which raise(n) is false; raise is true up to some count and
// false from there on, and false at `bound`.
template <class Raise>
long SmallestCountNotRaised(Raise raise, long bound) {
  if (!raise(1)) return 1;
  long lo = 1, hi = std::max(bound, 2L);  // raise(lo) holds, raise(hi) does not
  while (hi - lo > 1) {
    const long mid = lo + (hi - lo) / 2;
    if (raise(mid))
      lo = mid;
    else
      hi = mid;
  }
  return hi;
}

double Midpoint(const double* z, int k) {
  return (z[k - 1] + z[k]) / 2;
}

// Length of [lo, hi] (lo < hi) on which the line through (a, fa) and (b, fb), a above b,
// is at or below 0.
double FrozenLength(double a, double fa, double b, double fb, double lo, double hi) {
  auto at = [&](double z) { return fa + (fb - fa) * (a - z) / (a - b); };
  const double fHi = at(hi), fLo = at(lo);
  if (fHi <= 0 && fLo <= 0) return hi - lo;
  if (fHi > 0 && fLo > 0) return 0;
  // One end on each side: the values differ, the crossing is defined.
  const double crossing = hi - fHi * (hi - lo) / (fHi - fLo);
  return fHi <= 0 ? hi - crossing : crossing - lo;
}

}  // namespace

int HeatSubstepCount(double change, double d, double step, double shortest, double longest,
                     int deeperLayers) {
  // A sub-step at or below both limits stops every rule.
  const double bound = std::ceil(step / std::min(shortest, longest)) + 1;
  const long limit = bound < 2e9 ? static_cast<long>(bound) : 2000000000L;
  auto first = [&](long n) {
    const double length = step / static_cast<double>(n);
    return (std::fabs(change) > std::fabs(d * static_cast<double>(n)) && length > shortest) ||
           length > longest;
  };
  long n = SmallestCountNotRaised(first, limit);
  auto deeper = [&](long m) { return m < n || step / static_cast<double>(m) > longest; };
  for (int k = 0; k < deeperLayers; ++k) n = SmallestCountNotRaised(deeper, limit);
  return static_cast<int>(n);
}

double ChooseNFactor(const NFactorChoice& n, double airTemperature) {
  if (!(n.atDay < kMissingNFactor)) return n.atDay;
  const bool freezing = airTemperature < 0;
  const double landUse = freezing ? n.landUseFreezing : n.landUseThawing;
  if (!(landUse < kMissingNFactor)) return landUse;
  return freezing ? n.defaultFreezing : n.defaultThawing;
}

void CriticalTemperatures(const SoilRecord& soil, int n, double liquid, double* tc) {
  const int entries = SoilRecord::kFreezingTableSize;
  for (int k = 1; k <= n; ++k) {
    const SoilRecord::FreezingTable& fraction = soil.liquidFraction[static_cast<size_t>(k)];
    int j = 1;
    while (j < entries && fraction[static_cast<size_t>(j)] > liquid) ++j;
    // Entry j of the table lies at j / entries of the lowest freezing temperature.
    tc[k] = soil.lowestFreezingTemperature * j / entries;
  }
  tc[0] = tc[1];
}

double ThawDepth(int n, const double* z, const double* temperature, const double* tc,
                 double lowerTemperature) {
  for (int k = 1; k < n; ++k) {
    const double above = temperature[k] - tc[k];
    const double below = temperature[k + 1] - tc[k + 1];
    if (above > 0 && below <= 0) {
      const double upper = Midpoint(z, k), lower = Midpoint(z, k + 1);
      const double crossing = upper - above * (upper - lower) / (above - below);
      return z[0] - crossing;
    }
  }
  if (temperature[n] > tc[n] && lowerTemperature <= tc[n]) return z[0] - z[n];
  return 0;
}

double FrozenThicknessBelowTable(int n, const double* z, const double* temperature,
                                 const double* tc, double surfaceTemperature,
                                 double lowerTemperature, double table) {
  const double top = std::min(table, z[0]);
  const double bottom = z[n];
  if (!(top > bottom)) return 0;
  double frozen = 0;
  double a = z[0], fa = surfaceTemperature - tc[0];
  for (int k = 1; k <= n + 1; ++k) {
    const double b = k <= n ? Midpoint(z, k) : z[n];
    const double fb = k <= n ? temperature[k] - tc[k] : lowerTemperature - tc[n];
    const double hi = std::min(a, top), lo = std::max(b, bottom);
    if (hi > lo) frozen += FrozenLength(a, fa, b, fb, lo, hi);
    a = b;
    fa = fb;
  }
  return frozen;
}

}  // namespace hydmo
