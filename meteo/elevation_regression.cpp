#include "meteo/elevation_regression.h"

#include <algorithm>
#include <cmath>

namespace hydmo {

namespace {

// Stations of one altitude group with the sums of an ordinary least-squares line.
struct StationGroup {
  int n = 0;
  double sumH = 0, sumV = 0, sumHH = 0, sumHV = 0;
  double minH = 0, maxH = 0;
  bool merged = false;  // became one point at its mean altitude

  void Add(double h, double v) {
    if (n == 0) {
      minH = maxH = h;
    } else {
      minH = std::min(minH, h);
      maxH = std::max(maxH, h);
    }
    ++n;
    sumH += h;
    sumV += v;
    sumHH += h * h;
    sumHV += h * v;
  }
  void Clear() { *this = StationGroup{}; }
  double MeanH() const { return sumH / n; }
  double MeanV() const { return sumV / n; }
  // The altitude of a single point: its mean when merged, else the given extreme.
  double PointAltitude(bool lowest) const {
    if (merged) return MeanH();
    return lowest ? minH : maxH;
  }
  // Least-squares line; false for at most one point or coinciding altitudes.
  bool Line(double& a, double& b) const {
    if (n <= 1) return false;
    const double s = sumHH - sumH * sumH / n;
    if (s == 0) return false;
    b = (sumHV - sumV * sumH / n) / s;
    a = (sumV - sumH * b) / n;
    return true;
  }
};

// The three-zone model without trend.
double ZoneValue(const ElevationRegression& r, double z) {
  if (z > r.h2) return r.a3 + r.b3 * z;
  if (z >= r.h1) return r.a2 + r.b2 * z;
  return r.a1 + r.b1 * z;
}

// Sums of the trend's normal equations over coordinates relative to the stations' mean,
// so that map coordinates of millions of metres do not swamp the residuals.
struct TrendSums {
  int n = 0;
  double sumX = 0, sumY = 0, sumXX = 0, sumXY = 0, sumYY = 0, sumR = 0, sumXR = 0, sumYR = 0;
};

// Below this share of the diagonal's product the normal matrix counts as singular: the
// stations lie (almost) on one line and the plane is not determined.
constexpr double kSingularShare = 1e-12;

}  // namespace

void ElevationRegression::SetMissing(double marker) {
  a1 = b1 = h1 = a2 = b2 = h2 = a3 = b3 = c0 = cx = cy = marker;
}

void ElevationRegression::SetFromValues(const double* v) {
  a1 = v[0];
  b1 = v[1];
  h1 = v[2];
  a2 = v[3];
  b2 = v[4];
  h2 = v[5];
  a3 = v[6];
  b3 = v[7];
  c0 = v[8];
  cx = v[9];
  cy = v[10];
}

double RegressionValueAt(const ElevationRegression& r, double x, double y, double z,
                         double nodataValue, double modelNodata) {
  if (r.a1 < -nodataValue) return -nodataValue - 1;
  if (r.c0 >= -nodataValue && x != modelNodata && y != modelNodata) {
    const double t = r.cx * x + r.c0 + r.cy * y;
    if (z > r.h2) return t - r.a1 + r.a3 + r.b3 * z;
    if (z >= r.h1) return t - r.a1 + r.a2 + r.b2 * z;
    return r.b1 * z + t;
  }
  return ZoneValue(r, z);
}

double BlendRegressionAndIdw(double regression, double idw, double idwFraction,
                             double nodataValue) {
  if (regression < -nodataValue) return idw;
  if (idw < -nodataValue) return regression;
  return (1 - idwFraction) * regression + idwFraction * idw;
}

double Determinant3x3(const double* p, const double* q, const double* s) {
  return p[0] * (q[1] * s[2] - q[2] * s[1]) - p[1] * (q[0] * s[2] - q[2] * s[0]) +
         p[2] * (q[0] * s[1] - q[1] * s[0]);
}

void FitElevationRegression(const ElevationRegressionSettings& set, int count,
                            const double* altitude, const double* value, const double* x,
                            const double* y, double nodataValue, ElevationRegression& r) {
  const double missing = -nodataValue - 1;
  const double li = set.lowerInversion;
  auto valid = [&](int k) { return value[k] > -nodataValue; };

  // Groups below and above the lower inversion.
  StationGroup lower, upper;
  for (int k = 1; k <= count; ++k) {
    if (!valid(k)) continue;
    (altitude[k] <= li ? lower : upper).Add(altitude[k], value[k]);
  }
  // The altitudes next to LI on either side, over every station.
  double below = -1e8, above = 1e9;
  for (int k = 1; k <= count; ++k) {
    if (altitude[k] < li) below = std::max(below, altitude[k]);
    if (altitude[k] > li) above = std::min(above, altitude[k]);
  }
  // The stations next to LI also help the other group, always with an overlap, else
  // when that group would hold a single station.
  for (int k = 1; k <= count; ++k) {
    if (!valid(k)) continue;
    if (altitude[k] == below && (set.overlap > 0 || upper.n == 1)) upper.Add(altitude[k], value[k]);
    if (altitude[k] == above && (set.overlap > 0 || lower.n == 1)) lower.Add(altitude[k], value[k]);
  }
  // Stations closer in altitude than the cluster range count as one point.
  for (StationGroup* g : {&lower, &upper}) {
    if (g->n > 1 && g->maxH - g->minH < set.clusterRange) {
      const double h = g->MeanH(), v = g->MeanV();
      g->Clear();
      g->Add(h, v);
      g->merged = true;
    }
  }
  if (lower.n == 1 && upper.n == 1) {
    const double hl = lower.PointAltitude(true), vl = lower.MeanV();
    const double hu = upper.PointAltitude(false), vu = upper.MeanV();
    if (hu - hl < set.clusterRange) {
      upper.Clear();
    } else {
      for (StationGroup* g : {&lower, &upper}) {
        g->Clear();
        g->Add(hl, vl);
        g->Add(hu, vu);
      }
    }
  }
  if (lower.n == 0 && upper.n == 0) {
    r.SetMissing(missing);
    return;
  }

  double a1 = missing, b1 = missing, a2 = missing, b2 = missing;
  const bool line1 = lower.Line(a1, b1);
  const bool line2 = upper.Line(a2, b2);
  // A group of several stations without a line (coinciding altitudes) is completed as
  // if it were absent: the other zone's line carries on instead of a missing one.
  const int nl = (lower.n > 1 && !line1) ? 0 : lower.n;
  const int nu = (upper.n > 1 && !line2) ? 0 : upper.n;
  if (nl == 0 && nu == 0) {
    r.SetMissing(missing);
    return;
  }
  if (nl == 0 && nu == 1) {
    a1 = a2 = upper.MeanV();
    b1 = b2 = 0;
  } else if (nl == 0) {
    a1 = a2;
    b1 = b2;
  } else if (nl == 1 && nu == 0) {
    a1 = a2 = lower.MeanV();
    b1 = b2 = 0;
  } else if (nl == 1) {
    const double hl = lower.MeanH(), vl = lower.MeanV();
    if (hl == li) {
      // The point at LI itself: zone 1 keeps zone 2's slope through it.
      b1 = b2;
    } else {
      b1 = (li * b2 + a2 - vl) / (li - hl);
    }
    a1 = hl == li ? vl - b1 * hl : (b2 - b1) * li + a2;
  } else if (nu == 0) {
    a2 = a1;
    b2 = b1;
  } else if (nu == 1) {
    const double hu = upper.MeanH(), vu = upper.MeanV();
    if (hu == li) {
      b2 = b1;
    } else {
      b2 = (li * b1 + a1 - vu) / (li - hu);
    }
    a2 = hu == li ? vu - b2 * hu : (b1 - b2) * li + a1;
  }

  // Inversion: where the two lines meet, unless that lies far outside the inversion layer.
  r.a1 = a1;
  r.b1 = b1;
  r.a2 = a2;
  r.b2 = b2;
  r.h2 = (a2 < -nodataValue || b1 == b2) ? li : (a2 - a1) / (b1 - b2);
  r.h1 = 0;
  if (r.h2 < li - set.tolerance || r.h2 > set.upperInversion + set.tolerance) {
    r.h2 = set.upperInversion;
    r.h1 = li;
  }
  // Zones: the upper line above h2; zone 2 joins zone 1 at h1 to zone 3 at h2.
  r.a3 = r.a2;
  r.b3 = r.b2;
  if (r.h1 <= 0 || r.h2 == r.h1) {
    r.a2 = r.a1;
    r.b2 = r.b1;
    if (r.h1 <= 0) r.b1 = 0;  // below altitude 0 the value is the constant a1
  } else {
    r.b2 = (r.h2 * r.b3 + r.a3 - r.a1 - r.h1 * r.b1) / (r.h2 - r.h1);
    r.a2 = (r.b1 - r.b2) * r.h1 + r.a1;
  }
  if (set.upperLapseRate > -9998) {
    r.a3 = r.a3 + r.b3 * r.h2 - set.upperLapseRate * r.h2;
    r.b3 = set.upperLapseRate;
  }

  // Horizontal trend of the residuals, a plane through more than three stations.
  r.c0 = r.cx = r.cy = missing;
  TrendSums t;
  double meanX = 0, meanY = 0;
  for (int k = 1; k <= count; ++k) {
    if (!valid(k)) continue;
    ++t.n;
    meanX += x[k];
    meanY += y[k];
  }
  if (t.n <= 3) return;
  meanX /= t.n;
  meanY /= t.n;
  for (int k = 1; k <= count; ++k) {
    if (!valid(k)) continue;
    const double res = value[k] - ZoneValue(r, altitude[k]) + r.a1;
    const double dx = x[k] - meanX, dy = y[k] - meanY;
    t.sumX += dx;
    t.sumY += dy;
    t.sumXX += dx * dx;
    t.sumXY += dx * dy;
    t.sumYY += dy * dy;
    t.sumR += res;
    t.sumXR += dx * res;
    t.sumYR += dy * res;
  }
  const double n = t.n;
  const double m1[3] = {n, t.sumX, t.sumY}, m2[3] = {t.sumX, t.sumXX, t.sumXY},
               m3[3] = {t.sumY, t.sumXY, t.sumYY};
  const double d = Determinant3x3(m1, m2, m3);
  if (!(std::fabs(d) > kSingularShare * std::fabs(n * t.sumXX * t.sumYY))) return;
  const double x1[3] = {n, t.sumR, t.sumY}, x2[3] = {t.sumX, t.sumXR, t.sumXY},
               x3[3] = {t.sumY, t.sumYR, t.sumYY};
  const double y1[3] = {n, t.sumX, t.sumR}, y2[3] = {t.sumX, t.sumXX, t.sumXR},
               y3[3] = {t.sumY, t.sumXY, t.sumYR};
  r.cx = Determinant3x3(x1, x2, x3) / d;
  r.cy = Determinant3x3(y1, y2, y3) / d;
  const double c0Relative = (t.sumR - t.sumX * r.cx - t.sumY * r.cy) / n;
  // Referred back to the origin of the map coordinates.
  r.c0 = c0Relative - r.cx * meanX - r.cy * meanY;
}

bool FitLeastSquaresLine(const double* z, const double* f, int n, double& slope,
                         double& intercept) {
  double sz = 0, sf = 0, szz = 0, szf = 0;
  for (int i = 0; i < n; ++i) {
    sz += z[i];
    sf += f[i];
    szz += z[i] * z[i];
    szf += z[i] * f[i];
  }
  const double denominator = n * szz - sz * sz;
  if (n < 2 || denominator == 0) return false;
  slope = (n * szf - sf * sz) / denominator;
  intercept = (sf - slope * sz) / n;
  return true;
}

std::vector<double> SampleHeights(double start, double step, double limit) {
  std::vector<double> heights;
  if (!(step > 0) || !(limit >= start)) return heights;
  const double end = limit + 1e-9 * step;
  for (long i = 0;; ++i) {
    const double z = start + static_cast<double>(i) * step;
    if (z > end) break;
    heights.push_back(z);
  }
  return heights;
}

}  // namespace hydmo
