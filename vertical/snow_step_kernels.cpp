/*
 * Computes the pieces of a snow step from plain arguments and hands results back through return
 * values, references and the caller's grids. Nothing is remembered between calls, so the caller
 * carries storages, firn layers, day counters and the previous outflow from step to step. Most
 * functions treat one cell or zone; RunSlides alone walks whole grids, first clearing its work
 * grids, then moving snow downhill, then returning it to the storages.
 */
#include "vertical/snow_step_kernels.h"

#include <algorithm>
#include <cmath>

namespace hydmo {

namespace {

// Albedo decay per day of snow age (US Army Corps of Engineers snow albedo curves).
constexpr double kAgeingCold = 0.12;  // 1/day at T ≤ 0 °C
constexpr double kAgeingWarm = 0.05;  // 1/day above

// A missing grid or a missing row counts as no data, so callers can test a cell without checking
// the pointers first.
bool HasData(GridMatrix g, int r, int c, double nodata) {
  return g != nullptr && g[r] != nullptr && g[r][c] != nodata;
}

// Moves a storage by the new total, keeping its liquid share.
void Rescale(double& total, double& liquid, double& solid, double newTotal) {
  // The liquid part is computed while total still holds the old value. That value must not be 0;
  // the callers check for a positive storage. Total 10 with liquid 2, moved to 5, gives liquid 1
  // and solid 4.
  liquid = liquid / total * newTotal;
  total = newTotal;
  solid = newTotal - liquid;
}

}  // namespace

// Month runs from 1 to 12, and the weights add up to the divisor in both halves. Day 1 takes 14/30
// of the previous month and 16/30 of this one; day 31 of a 31-day month takes 16/31 of this one
// and 15/31 of the next.
double MonthlyTableDayValue(const double* t, int day, int month, int monthLength) {
  if (day < 16) return ((15.0 - day) * t[month - 1] + (day + 15.0) * t[month]) / 30.0;
  return ((monthLength + 16.0 - day) * t[month] + (day - 16.0) * t[month + 1]) / monthLength;
}

double SnowAlbedo(double albedoMin, double albedoMax, double ageDays, double airTemperature) {
  const double k = airTemperature <= 0 ? kAgeingCold : kAgeingWarm;
  return albedoMin + (albedoMax - albedoMin) * std::exp(-k * ageDays);
}

MeltRelease ApplySnowMelt(double melt, double holdingCapacity, double& solid, double& liquid) {
  MeltRelease out;
  out.applied = std::min(solid, melt);
  liquid += out.applied;
  solid -= out.applied;
  // The capacity follows from the solid snow left after melting, so melt both adds water and
  // shrinks the room for it. With melt 5, capacity 0.1, solid 20 and liquid 1, solid becomes 15,
  // 1.5 is held and 4.5 flows out.
  const double held = holdingCapacity * solid;
  if (liquid > held) {
    out.outflow = liquid - held;
    if (out.applied > 0) out.meltOnly = out.outflow;
    liquid = held;
  }
  return out;
}

GlacierMelt GlacierIceFirnMelt(const GlacierMeltInput& in) {
  // The difference is not cut off at 0, so temperatures below the threshold give a negative melt
  // that the caller has to handle.
  const double dT = in.temperature - in.T0;
  const bool radiation = in.method == 2 || in.method == 12 || in.method == 13;
  GlacierMelt out;
  if (in.firn) {
    out.firn = radiation ? (in.radiation * in.AsnowOfDay + in.MF / in.stepsPerDay) * dT
                         : in.DDFfirn * dT / in.stepsPerDay;
    out.firn -= in.snowMeltOnGlacier;
  } else {
    // Debris cover changes the melt of bare ice only.
    out.ice = radiation ? (in.radiation * in.AiceOfDay + in.MF / in.stepsPerDay) * in.debris *
                              in.debrisScaling * dT
                        : in.debris * in.debrisScaling * in.DDFice * dT / in.stepsPerDay;
    out.ice -= in.snowMeltOnGlacier;
  }
  return out;
}

// With layers 2 and 5 and h = 3 the layers become 0 and 4, element 0 becomes 4 and 0 is returned.
// A nodata layer reached while melt remains is set to 0; those further down stay nodata. When h is
// not positive, only the sum is renewed.
double TakeFirnMelt(double* levels, int levelCount, double h, double nodata) {
  for (int k = 1; k <= levelCount && h > 0; ++k) {
    const double layer = levels[k] == nodata ? 0 : levels[k];
    const double left = layer - h;
    if (left >= 0) {
      levels[k] = left;
      h = 0;
    } else {
      levels[k] = 0;
      h = -left;
    }
  }
  double sum = 0;
  for (int k = 1; k <= levelCount; ++k) sum += levels[k] == nodata ? 0 : levels[k];
  levels[0] = sum;
  return h;
}

void UpdatePermafrost(double swe, double maxSweSnowFree, double minSnowAgeRefreeze, double stepDays,
                      double thawCoefficient, PermafrostCell& cell) {
  // A single step at or below the threshold resets the snow cover count to 0.
  cell.snowCoverDays = swe > maxSweSnowFree ? cell.snowCoverDays + stepDays : 0;
  if (cell.snowCoverDays == 0) {
    cell.snowFreeDays += stepDays;
    // Thaw depth grows with the square root of the thawing time (Stefan's solution).
    if (cell.snowFreeDays > 0) cell.thawDepth = std::sqrt(cell.snowFreeDays) * thawCoefficient;
  } else if (cell.snowCoverDays >= minSnowAgeRefreeze) {
    // A cover shorter than minSnowAgeRefreeze changes neither the snow-free days nor the thaw
    // depth, so thawing resumes from the old count after a brief snowfall.
    cell.snowFreeDays = 0;
    cell.thawDepth = 0;
  }
  // The root depth is only ever lowered here; a deeper value has to come in from the caller.
  cell.rootDepth = std::min(cell.rootDepth, cell.thawDepth);
}

double LinearStorageOutflow(double previous, double melt, double share, double dtHours, double k) {
  if (!(share > 0)) return 0;
  // For dt = k = 24 h keep is about 0.368, so melt 10 on share 0.5 with previous outflow 5 gives
  // 0.632 · 20 + 0.368 · 5, about 14.5. k must not be 0.
  const double keep = std::exp(-dtHours / k);
  return (1 - keep) * melt / share + keep * previous;
}

void RunSlides(const SlideDomain& d) {
  const double nodata = d.nodata;
  for (int r = 1; r <= d.nrows; ++r) {
    for (int c = 1; c <= d.ncols; ++c) {
      const double v = HasData(d.zone, r, c, nodata) ? 0 : nodata;
      d.inputMass[r][c] = d.mobileMass[r][c] = d.deposition[r][c] = v;
    }
  }
  const bool onGlacier = d.glacierFraction != nullptr && d.totalOnGlacier != nullptr;
  auto fractionOf = [&](int r, int c) {
    // Clamping also turns a negative nodata value into 0, so such a cell counts as free of
    // glacier.
    return onGlacier ? std::clamp(d.glacierFraction[r][c], 0.0, 1.0) : 0.0;
  };

  // Neighbours north, west, east and south.
  constexpr int kDr[4] = {-1, 0, 0, 1};
  // Index k means the same direction in kDr, kDc and d.share.
  constexpr int kDc[4] = {0, -1, 1, 0};
  for (int pr = 1; pr <= d.nrows; ++pr) {
    for (int pc = 1; pc <= d.ncols; ++pc) {
      if (!HasData(d.zone, pr, pc, nodata) || d.orderRow[pr][pc] == nodata) continue;
      // The order grids are a list read row by row: position (pr, pc) names the cell whose turn it
      // is, not itself. Higher cells come first, so what they pass down is already in mobileMass
      // when a lower cell is handled.
      const int r = static_cast<int>(d.orderRow[pr][pc]);
      const int c = static_cast<int>(d.orderCol[pr][pc]);
      const double N = fractionOf(r, c);
      double f[4];
      double s = 0;
      for (int k = 0; k < 4; ++k) {
        const int nr = r + kDr[k];
        const int nc = c + kDc[k];
        const bool inside = nr >= 1 && nr <= d.nrows && nc >= 1 && nc <= d.ncols &&
                            HasData(d.zone, nr, nc, nodata) && d.zone[nr][nc] == d.zone[r][c];
        f[k] = inside ? d.share[k][r][c] : 0;
        s += f[k];
      }
      // Shares of neighbours outside the zone are spread over the rest, so no mass is lost: 0.5
      // and 0.25 become 2/3 and 1/3.
      if (s > 0)
        for (double& x : f) x /= s;

      double& Z = d.total[r][c];
      const bool glacierSnow = d.totalOnGlacier != nullptr && d.totalOnGlacier[r][c] > 0;
      double input = 0;
      // Without enough slope or snow the cell adds nothing of its own, yet mass arriving from
      // above is still passed on below.
      if (!((Z <= 0 && !glacierSnow) || d.slope[r][c] < d.minSlideSlope)) {
        if (N < 1 && Z > 0) {
          // Storages are depths on their own part of the cell, so the input is weighted by area. Z
          // = 100, fraction 0.01 and N = 0.25 give 0.75, while Z itself drops to 99.
          input = Z * d.slideMassFrac * (1 - N);
          Rescale(Z, d.liquid[r][c], d.solid[r][c], Z - Z * d.slideMassFrac);
        }
        if (glacierSnow && N > 0) {
          double& Zg = d.totalOnGlacier[r][c];
          input += Zg * d.slideMassFrac * N;
          Rescale(Zg, d.liquidOnGlacier[r][c], d.solidOnGlacier[r][c], Zg - Zg * d.slideMassFrac);
        }
      }
      d.inputMass[r][c] = input;
      const double m = input + d.mobileMass[r][c];
      if (s <= 0) {
        // Nowhere to go: the snow stays mobile on the cell.
        d.mobileMass[r][c] = m;
        continue;
      }
      d.mobileMass[r][c] = 0;
      for (int k = 0; k < 4; ++k) {
        if (!(f[k] > 0)) continue;
        const int nr = r + kDr[k];
        const int nc = c + kDc[k];
        const double x = m * f[k] + d.deposition[nr][nc];
        const double most = d.maxDeposition[nr][nc];
        // Deposition fills up first and the excess stays mobile until the neighbour's own turn: 3
        // lying, 4 arriving and a limit of 5 leave 5 deposited and 2 mobile.
        if (x > most) {
          d.mobileMass[nr][nc] += x - most;
          d.deposition[nr][nc] = most;
        } else {
          d.deposition[nr][nc] = x;
        }
      }
    }
  }

  for (int r = 1; r <= d.nrows; ++r) {
    for (int c = 1; c <= d.ncols; ++c) {
      if (!HasData(d.zone, r, c, nodata)) continue;
      const double L = fractionOf(r, c);
      // Both parts of the cell receive this full depth; weighted by their areas, they add up to
      // the arrived mass again.
      const double arrived = d.deposition[r][c] + d.mobileMass[r][c];
      auto putBack = [&](double& Z, double& W, double& S) {
        if (Z > 0) {
          Rescale(Z, W, S, Z + arrived);
        } else {
          // An empty storage has no liquid share to keep and would divide by 0 in Rescale, so the
          // arriving snow counts as solid.
          W = 0;
          Z = arrived;
          S = Z;
        }
      };
      if (L < 1) putBack(d.total[r][c], d.liquid[r][c], d.solid[r][c]);
      if (onGlacier && L > 0)
        putBack(d.totalOnGlacier[r][c], d.liquidOnGlacier[r][c], d.solidOnGlacier[r][c]);
    }
  }
}

// With 10 stored, outflow 4 and volume 20 the share is 0.2 and 2 leaves; a maximum concentration
// of 0.3 limits that to 1.2. A volume of 0 releases nothing.
double ReleaseSnowTracer(double& stored, double outflow, double volume, double maxConcentration) {
  // The share first: outflow / V is at most 1, so the product never exceeds what is stored.
  const double share = volume > 0 ? std::min(outflow / volume, 1.0) : 0;
  const double x = std::min(outflow * maxConcentration, stored * share);
  stored -= x;
  return x;
}

}  // namespace hydmo
