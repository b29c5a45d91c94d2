// The three-zone elevation regression: its value at a point, and its fit to the stations
// of a step, checked against hand-derived lines and against least-squares fits the test
// computes on its own.
#include "meteo/elevation_regression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace hydmo::test {
namespace {

constexpr double kNodata = 9999;           // of the interpolator
constexpr double kMissing = -kNodata - 1;  // its missing marker
constexpr double kModelNodata = -9999;     // of the model grid: no position

// Stations 1..n as the interpolator holds them (index 0 unused).
struct Stations {
  std::vector<double> h{0}, v{0}, x{0}, y{0};
  void Add(double altitude, double value, double px = 0, double py = 0) {
    h.push_back(altitude);
    v.push_back(value);
    x.push_back(px);
    y.push_back(py);
  }
  int Count() const { return static_cast<int>(h.size()) - 1; }
};

ElevationRegression Fit(const ElevationRegressionSettings& s, const Stations& st) {
  ElevationRegression r;
  FitElevationRegression(s, st.Count(), st.h.data(), st.v.data(), st.x.data(), st.y.data(), kNodata,
                         r);
  return r;
}

ElevationRegressionSettings Settings(double li, double ui, double t, int o, double c,
                                     double upperLapseRate = -9999) {
  ElevationRegressionSettings s;
  s.lowerInversion = li;
  s.upperInversion = ui;
  s.tolerance = t;
  s.overlap = o;
  s.clusterRange = c;
  s.upperLapseRate = upperLapseRate;
  return s;
}

double ValueAt(const ElevationRegression& r, double z) {
  return RegressionValueAt(r, kModelNodata, kModelNodata, z, kNodata, kModelNodata);
}

// ---- value at a point ----

TEST(RegressionValueAtTest, ZonesWithAndWithoutTrend) {
  ElevationRegression r;
  r.a1 = 1, r.b1 = 0.1, r.h1 = 100, r.a2 = 2, r.b2 = 0.2, r.h2 = 200, r.a3 = 3, r.b3 = 0.3;
  r.c0 = 5, r.cx = 0.01, r.cy = 0.02;
  // Trend at (100, 50): t = 0.01 * 100 + 5 + 0.02 * 50 = 7, in place of a1 = 1.
  struct Case {
    double z, withTrend, without;
  } cases[] = {
      {300, 7 - 1 + 3 + 0.3 * 300, 3 + 0.3 * 300},  // zone 3
      {200, 7 - 1 + 2 + 0.2 * 200, 2 + 0.2 * 200},  // h2 still belongs to zone 2
      {150, 7 - 1 + 2 + 0.2 * 150, 2 + 0.2 * 150},
      {100, 7 - 1 + 2 + 0.2 * 100, 2 + 0.2 * 100},  // h1 belongs to zone 2
      {50, 0.1 * 50 + 7, 1 + 0.1 * 50},             // zone 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("z = " + std::to_string(c.z));
    EXPECT_DOUBLE_EQ(RegressionValueAt(r, 100, 50, c.z, kNodata, kModelNodata), c.withTrend);
    // Without a position, or with a missing trend, the zones alone.
    EXPECT_DOUBLE_EQ(RegressionValueAt(r, kModelNodata, 50, c.z, kNodata, kModelNodata), c.without);
    ElevationRegression noTrend = r;
    noTrend.c0 = kMissing;
    EXPECT_DOUBLE_EQ(RegressionValueAt(noTrend, 100, 50, c.z, kNodata, kModelNodata), c.without);
  }
  r.a1 = kMissing;
  EXPECT_EQ(RegressionValueAt(r, 100, 50, 150, kNodata, kModelNodata), kMissing);
}

TEST(RegressionValueAtTest, BlendWithInverseDistance) {
  // 0.75 * 10 + 0.25 * 20 = 12.5; a missing part leaves the other alone.
  EXPECT_DOUBLE_EQ(BlendRegressionAndIdw(10, 20, 0.25, kNodata), 12.5);
  EXPECT_DOUBLE_EQ(BlendRegressionAndIdw(10, kMissing, 0.25, kNodata), 10);
  EXPECT_DOUBLE_EQ(BlendRegressionAndIdw(kMissing, 20, 0.25, kNodata), 20);
  EXPECT_DOUBLE_EQ(BlendRegressionAndIdw(kMissing, kMissing, 0.25, kNodata), kMissing);
}

TEST(RegressionValueAtTest, Determinant) {
  // 1 (0 - 24) - 2 (0 - 20) + 3 (0 - 5) = 1
  const double a[3] = {1, 2, 3}, b[3] = {0, 1, 4}, c[3] = {5, 6, 0};
  EXPECT_DOUBLE_EQ(Determinant3x3(a, b, c), 1);
  // Two equal rows.
  EXPECT_DOUBLE_EQ(Determinant3x3(a, a, c), 0);
}

// ---- fit to the stations ----

TEST(ElevationRegressionFitTest, AllStationsBelowTheLowerInversion) {
  Stations st;
  st.Add(100, 10);
  st.Add(200, 9);
  st.Add(300, 8);
  const ElevationRegression r = Fit(Settings(1000, 1500, 0, 0, 50), st);
  // Line 11 - 0.01 z for every zone; h2 = LI, h1 = 0; below 0 the constant 11.
  EXPECT_DOUBLE_EQ(r.h1, 0);
  EXPECT_DOUBLE_EQ(r.h2, 1000);
  EXPECT_NEAR(r.b2, -0.01, 1e-12);
  EXPECT_NEAR(r.a2, 11, 1e-9);
  EXPECT_EQ(r.b1, 0);
  EXPECT_NEAR(ValueAt(r, 1200), -1.0, 1e-9);
  EXPECT_NEAR(ValueAt(r, 500), 6.0, 1e-9);
  EXPECT_EQ(r.c0, kMissing) << "three stations give no trend";
}

TEST(ElevationRegressionFitTest, TwoStationsAreSharedOrClustered) {
  Stations st;
  st.Add(500, 5);
  st.Add(1500, -5);
  // Each group held one station, so each takes the other's too: both lines -0.01 z + 10.
  ElevationRegression r = Fit(Settings(1000, 1500, 0, 0, 100), st);
  EXPECT_NEAR(ValueAt(r, 800), 2.0, 1e-9);
  EXPECT_NEAR(ValueAt(r, 1400), -4.0, 1e-9);
  // Within the cluster range both groups become the point (1000, 0): the constant 0.
  r = Fit(Settings(1000, 1500, 0, 0, 2000), st);
  for (double z : {0.0, 800.0, 3000.0}) EXPECT_NEAR(ValueAt(r, z), 0.0, 1e-12) << z;
}

TEST(ElevationRegressionFitTest, IntersectionOutsideTheInversionLayer) {
  Stations st;
  st.Add(0, 10);
  st.Add(500, 5);
  st.Add(1500, -20);
  st.Add(2500, -20);
  // Lower line 10 - 0.01 z meets the constant -20 at 3000 > UI + T: h1 = LI, h2 = UI,
  // zone 2 runs from 0 at 1000 to -20 at 2000: slope -0.02, intercept 20.
  ElevationRegression r = Fit(Settings(1000, 2000, 0, 0, 10), st);
  EXPECT_DOUBLE_EQ(r.h1, 1000);
  EXPECT_DOUBLE_EQ(r.h2, 2000);
  EXPECT_NEAR(r.b2, -0.02, 1e-12);
  EXPECT_NEAR(r.a2, 20, 1e-9);
  EXPECT_NEAR(ValueAt(r, 500), 5, 1e-9);
  EXPECT_NEAR(ValueAt(r, 1500), -10, 1e-9);
  EXPECT_NEAR(ValueAt(r, 2500), -20, 1e-9);

  // LI = UI leaves zone 2 without width: it carries zone 1's line, nothing divides by 0.
  r = Fit(Settings(1000, 1000, 0, 0, 10), st);
  EXPECT_DOUBLE_EQ(r.h1, 1000);
  EXPECT_DOUBLE_EQ(r.h2, 1000);
  EXPECT_NEAR(r.b2, -0.01, 1e-12);
  EXPECT_NEAR(ValueAt(r, 1000), 0, 1e-9);
  EXPECT_NEAR(ValueAt(r, 1001), -20, 1e-9);
}

TEST(ElevationRegressionFitTest, FixedUpperLapseRate) {
  Stations st;
  st.Add(100, 10);
  st.Add(200, 9);
  st.Add(300, 8);
  // The fitted value at h2 = 1000 is 1; above it falls by 0.005 per m: 0 at 1200.
  const ElevationRegression r = Fit(Settings(1000, 1500, 0, 0, 50, -0.005), st);
  EXPECT_DOUBLE_EQ(r.b3, -0.005);
  EXPECT_NEAR(ValueAt(r, 1000), 1, 1e-9);
  EXPECT_NEAR(ValueAt(r, 1200), 0, 1e-9);
}

TEST(ElevationRegressionFitTest, CompletionOfASinglePoint) {
  struct Case {
    const char* name;
    std::vector<std::array<double, 2>> stations;  // altitude, value
    std::vector<std::array<double, 2>> expected;  // height, value
  } cases[] = {
      // One station above LI: the constant 7 everywhere.
      {"OnlyUpper", {{1500, 7}}, {{300, 7}, {2000, 7}}},
      // 490 and 510 merge to (500, 5); zone 1 runs from it to zone 2's value at LI
      // (16 - 10 = 6): slope 0.002, intercept 4; zone 2 then takes it, zone 3 is
      // 16 - 0.01 z.
      {"LowerCluster",
       {{490, 5}, {510, 5}, {1200, 4}, {1400, 2}, {1600, 0}},
       {{800, 4 + 0.002 * 800}, {1300, 16 - 0.01 * 1300}}},
      // The merged point lies at LI itself: zone 1 takes zone 2's slope through it,
      // 6 + 0.01 * 1000 = 16, instead of dividing by LI - Hl = 0.
      {"LowerPointAtLI",
       {{1000, 5}, {1000, 7}, {1200, 4}, {1400, 2}, {1600, 0}},
       {{500, 16 - 0.01 * 500}, {1300, 16 - 0.01 * 1300}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stations st;
    for (const auto& s : c.stations) st.Add(s[0], s[1]);
    const ElevationRegression r = Fit(Settings(1000, 1500, 0, 0, 50), st);
    for (const auto& e : c.expected) EXPECT_NEAR(ValueAt(r, e[0]), e[1], 1e-9) << e[0];
  }
}

TEST(ElevationRegressionFitTest, MissingValuesAndDegenerateSets) {
  Stations st;
  st.Add(100, 10);
  st.Add(200, 9);
  st.Add(300, 8);
  // Exactly -nodata counts as missing here: the line stays that of the three others.
  st.Add(400, -kNodata);
  ElevationRegression r = Fit(Settings(1000, 1500, 0, 0, 50), st);
  EXPECT_NEAR(ValueAt(r, 1200), -1.0, 1e-9);
  EXPECT_EQ(r.c0, kMissing);

  Stations none;
  none.Add(100, kMissing);
  none.Add(200, kMissing);
  r = Fit(Settings(1000, 1500, 0, 0, 50), none);
  EXPECT_EQ(r.a1, kMissing);
  EXPECT_EQ(ValueAt(r, 150), kMissing);

  // Three stations at one altitude outside the cluster range: no line at all.
  Stations flat;
  for (double v : {1.0, 2.0, 3.0}) flat.Add(300, v);
  r = Fit(Settings(1000, 1500, 0, 0, 0), flat);
  EXPECT_EQ(r.a1, kMissing);

  // The same three below LI with two stations above, 16 - 0.01 z: the group without a line
  // counts as absent, so the upper line holds everywhere above 0 (13 at 300, 3 at 1300;
  // as one line, h2 = LI, its value above h2 is the same line), not a zone 3 of missing
  // coefficients.
  flat.Add(1200, 4);
  flat.Add(1400, 2);
  r = Fit(Settings(1000, 1500, 0, 0, 0), flat);
  EXPECT_NEAR(ValueAt(r, 300), 13, 1e-9);
  EXPECT_NEAR(ValueAt(r, 1300), 3, 1e-9);
  EXPECT_NEAR(ValueAt(r, 2000), -4, 1e-9);
}

// Least-squares line through (h, v) on centred altitudes.
void OwnLine(const std::vector<double>& h, const std::vector<double>& v, double& a, double& b) {
  long double mh = 0, mv = 0;
  for (std::size_t i = 0; i < h.size(); ++i) mh += h[i], mv += v[i];
  mh /= h.size();
  mv /= h.size();
  long double shh = 0, shv = 0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    shh += (h[i] - mh) * (h[i] - mh);
    shv += (h[i] - mh) * (v[i] - mv);
  }
  b = static_cast<double>(shv / shh);
  a = static_cast<double>(mv - b * mh);
}

TEST(ElevationRegressionFitTest, LowerGroupIsTheLeastSquaresLine) {
  std::mt19937 random(17);
  std::uniform_real_distribution<double> altitude(10, 900), value(-20, 30);
  std::uniform_int_distribution<int> count(4, 20);
  for (int trial = 0; trial < 40; ++trial) {
    const int n = trial == 0 ? 3 : count(random);
    SCOPED_TRACE("stations: " + std::to_string(n));
    Stations st;
    std::vector<double> h, v;
    for (int k = 0; k < n; ++k) {
      h.push_back(altitude(random));
      v.push_back(value(random));
      st.Add(h.back(), v.back(), 1000.0 * k, 500.0 * (k % 3));
    }
    double a = 0, b = 0;
    OwnLine(h, v, a, b);
    const ElevationRegression r = Fit(Settings(1000, 1500, 0, 0, 1e-6), st);
    EXPECT_NEAR(r.b2, b, 1e-10 * std::fabs(b));
    EXPECT_NEAR(r.a2, a, 1e-10 * std::fabs(a));
    EXPECT_NEAR(r.b3, b, 1e-10 * std::fabs(b));
    EXPECT_NEAR(r.a3, a, 1e-10 * std::fabs(a));
  }
}

// Solves the 3 x 3 system m c = rhs by Gaussian elimination with partial pivoting.
void Solve3(long double m[3][4], long double c[3]) {
  for (int col = 0; col < 3; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 3; ++r)
      if (std::fabs(static_cast<double>(m[r][col])) > std::fabs(static_cast<double>(m[pivot][col])))
        pivot = r;
    for (int k = 0; k < 4; ++k) std::swap(m[col][k], m[pivot][k]);
    for (int r = col + 1; r < 3; ++r) {
      const long double f = m[r][col] / m[col][col];
      for (int k = col; k < 4; ++k) m[r][k] -= f * m[col][k];
    }
  }
  for (int r = 2; r >= 0; --r) {
    long double s = m[r][3];
    for (int k = r + 1; k < 3; ++k) s -= m[r][k] * c[k];
    c[r] = s / m[r][r];
  }
}

TEST(ElevationRegressionFitTest, TrendIsTheLeastSquaresPlaneOfTheResiduals) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> altitude(100, 2500), offset(0, 20000), noise(-1, 1);
  for (int trial = 0; trial < 20; ++trial) {
    const int n = 4 + trial;
    SCOPED_TRACE("stations: " + std::to_string(n));
    Stations st;
    for (int k = 0; k < n; ++k) {
      const double x = 5e5 + offset(random), y = 5e6 + offset(random), h = altitude(random);
      st.Add(h, 15 - 0.006 * h + 2e-4 * (x - 5e5) - 1e-4 * (y - 5e6) + noise(random), x, y);
    }
    const ElevationRegression r = Fit(Settings(1000, 1800, 100, 0, 20), st);
    ASSERT_NE(r.c0, kMissing);
    // The test's own plane through r = v - m(H) + a1, on coordinates about a corner.
    const double x0 = 5e5, y0 = 5e6;
    long double m[3][4] = {};
    for (int k = 1; k <= n; ++k) {
      const long double res = st.v[k] - ValueAt(r, st.h[k]) + r.a1;
      const long double row[3] = {1, st.x[k] - x0, st.y[k] - y0};
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m[i][j] += row[i] * row[j];
        m[i][3] += row[i] * res;
      }
    }
    long double c[3];
    Solve3(m, c);
    EXPECT_NEAR(r.cx, static_cast<double>(c[1]), 1e-9 * std::fabs(static_cast<double>(c[1])));
    EXPECT_NEAR(r.cy, static_cast<double>(c[2]), 1e-9 * std::fabs(static_cast<double>(c[2])));
    for (int k = 1; k <= n; ++k) {
      const double own = static_cast<double>(c[0] + c[1] * (st.x[k] - x0) + c[2] * (st.y[k] - y0));
      const double fitted = r.c0 + r.cx * st.x[k] + r.cy * st.y[k];
      EXPECT_NEAR(fitted, own, 1e-9 * std::max(1.0, std::fabs(own))) << k;
    }
  }
}

TEST(ElevationRegressionFitTest, NoTrendOnOneStraightLine) {
  Stations st;
  // Four stations on the line y = 2 x: the plane is not determined.
  for (int k = 1; k <= 4; ++k) st.Add(100.0 * k, 10.0 - k + (k % 2), 1000.0 * k, 2000.0 * k);
  const ElevationRegression r = Fit(Settings(1000, 1500, 0, 0, 1), st);
  EXPECT_EQ(r.c0, kMissing);
  EXPECT_EQ(r.cx, kMissing);
  EXPECT_NE(r.a1, kMissing);
}

// ---- refit helpers ----

TEST(RefitHelpersTest, SampleHeightsAndLine) {
  // 0.1 * 0.3 ten times reaches 0.3 only within rounding: still 11 heights.
  const std::vector<double> z = SampleHeights(0, 0.1 * 0.3, 0.3);
  ASSERT_EQ(z.size(), 11u);
  EXPECT_DOUBLE_EQ(z[10], 10 * (0.1 * 0.3));
  EXPECT_EQ(SampleHeights(500, 50, 1000).size(), 11u);
  EXPECT_TRUE(SampleHeights(0, 0, 100).empty());

  const double h[3] = {0, 1, 2}, f[3] = {1, 3, 5};
  double slope = 0, intercept = 0;
  ASSERT_TRUE(FitLeastSquaresLine(h, f, 3, slope, intercept));
  EXPECT_DOUBLE_EQ(slope, 2);
  EXPECT_DOUBLE_EQ(intercept, 1);
  const double same[2] = {4, 4};
  EXPECT_FALSE(FitLeastSquaresLine(same, f, 2, slope, intercept));
}

}  // namespace
}  // namespace hydmo::test
