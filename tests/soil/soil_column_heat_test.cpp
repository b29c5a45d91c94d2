// Heat operations of one soil column: conductivity branches, latent heat, fluxes, the
// explicit change and its bounds, the implicit solve against a dense solve, a linear
// profile at steady state and a step change against the erfc solution.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "soil/soil_column.h"
#include "soil_column_fixture.h"

namespace hydmo::test {
namespace {

class ColumnHeatTest : public SoilColumnTest {
 protected:
  HeatConstants h;
  HeatBoundary b;
};

TEST_F(ColumnHeatTest, ConductivityBranches) {
  const double lw = 0.5562, li = 2.33, ld = 2.0, n = 0.43;
  struct Case {
    const char* name;
    double theta;
    double liquid;
    double expected;
  };
  const double a = 1 - n + 0.2;  // solid and water share at θ = 0.2
  const Case cases[] = {
      {"air, unfrozen", 0.2, 1,
       std::pow(ld, (1 - n) / a) * a * std::pow(lw, 0.2 / a) + 0.0262 * (n - 0.2)},
      {"air, liquid share 0.99 counts as unfrozen", 0.2, 0.99,
       std::pow(ld, (1 - n) / a) * a * std::pow(lw, 0.99 * 0.2 / a) + 0.0262 * (n - 0.2)},
      {"air, half frozen", 0.2, 0.5,
       std::pow(ld, (1 - n) / a) * a * std::pow(lw, 0.5 * 0.2 / a) * std::pow(li, 0.5 * 0.2 / a) +
           0.0262 * (n - 0.2)},
      {"no air, unfrozen", 0.425, 1, std::pow(lw, n) * std::pow(ld, 1 - n)},
      {"no air, half frozen", 0.425, 0.5,
       std::pow(lw, 0.5 * 0.425) * std::pow(ld, 1 - n) * std::pow(li, 0.5 * 0.425)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Build(3, 0.2, " DryThermalConduct = 2.0;\n");
    double theta[4] = {0, k.theta, k.theta, k.theta};
    double fl[4] = {1, k.liquid, k.liquid, k.liquid};
    double lambda[4] = {};
    ComputeColumnThermalConductivity(p, 0, fl, theta, h, lambda);
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(lambda[i], k.expected, 1e-12) << i;
  }

  // Almost no solid and no water: the dry value.
  Build(3, 0.2, " DryThermalConduct = 2.0;\n");
  Soil().theta_sat[2] = 0.999999;
  double theta[4] = {0, 0.2, 0, 0.2};
  double fl[4] = {1, 1, 1, 1};
  double lambda[4] = {};
  ComputeColumnThermalConductivity(p, 0, fl, theta, h, lambda);
  EXPECT_EQ(lambda[2], 2.0);
}

TEST_F(ColumnHeatTest, SnowSlotsAboveTheColumnHaveNoConductivity) {
  Build(2, 0.2, " DryThermalConduct = 2.0;\n", 2);
  p.snowType = &Soil();
  // Indices −2 .. 2 at elements 0 .. 4; slots −1 and 0 are snow, −2 the top boundary.
  double storage[5] = {}, fls[5] = {1, 1, 1, 1, 1}, lambda[5] = {};
  double* theta = storage + 2;
  theta[0] = theta[1] = theta[2] = 0.2;
  // Top at −1: slot −1 lies above the column, slot 0 is snow (layer 2 of the snow record).
  lambda[0] = 7;
  ComputeColumnThermalConductivity(p, -1, fls + 2, theta, h, lambda + 2);
  EXPECT_EQ(lambda[0], 7);  // not a slot
  EXPECT_EQ(lambda[1], -9999);
  EXPECT_GT(lambda[2], 0);
  EXPECT_EQ(lambda[2], lambda[3]);
  EXPECT_EQ(lambda[3], lambda[4]);
}

// A conductivity taken from the memo is the one a fresh computation gives, bit for bit,
// through a sequence of changes: nothing, the content of one layer (with the matrix
// factor), the liquid share of another, both in one layer, every branch; and after the
// cell changes to another soil the memo, once forgotten, holds nothing of the old one.
TEST_F(ColumnHeatTest, ConductivityMemoGivesTheFreshValues) {
  Build(4, 0.2, " DryThermalConduct = 2.0;\n");
  // Indices 0..4; the memo's five arrays.
  double memory[5][5];
  const ConductivityMemo memo{memory[0], memory[1], memory[2], memory[3], memory[4]};
  memo.Forget(0, 4);
  double theta[5] = {0, 0.2, 0.3, 0.425, 0.2};
  double fl[5] = {1, 1, 0.5, 1, 0.3};
  struct Step {
    const char* name;
    int layer;  // 0: no change
    double theta;
    double liquid;
  };
  const Step steps[] = {
      {"first computation", 0, 0, 0},
      {"nothing changed", 0, 0, 0},
      {"content of an unfrozen layer", 1, 0.25, 1},
      {"liquid share of a frozen layer", 2, 0.3, 0.4},
      {"content and liquid share", 4, 0.1, 0.6},
      {"into the branch without air", 1, 0.425, 0.5},
      {"back with air, frozen", 1, 0.25, 0.2},
  };
  double memoized[5] = {}, fresh[5] = {};
  for (const Step& k : steps) {
    SCOPED_TRACE(k.name);
    if (k.layer > 0) {
      theta[k.layer] = k.theta;
      fl[k.layer] = k.liquid;
    }
    ComputeColumnThermalConductivity(p, 0, fl, theta, h, memoized, &memo);
    ComputeColumnThermalConductivity(p, 0, fl, theta, h, fresh);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(memoized[i], fresh[i]) << i;
  }

  // The next cell's soil conducts differently at the same contents.
  Soil().DryThermalConduct[1] = Soil().DryThermalConduct[2] = 3.0;
  memo.Forget(0, 4);
  ComputeColumnThermalConductivity(p, 0, fl, theta, h, memoized, &memo);
  ComputeColumnThermalConductivity(p, 0, fl, theta, h, fresh);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(memoized[i], fresh[i]) << i;
  EXPECT_NE(memoized[1], memoized[4]);
}

TEST_F(ColumnHeatTest, LatentHeatTerm) {
  const double theta[] = {0, 0.3, 0.07, 0.078};
  const double thetaR[] = {0, 0.078, 0.078, 0.078};
  double latent[] = {0, 0.05, 0.05, 0.05};
  ComputeColumnLatentHeat(0, 3, theta, thetaR, h, latent);
  EXPECT_NEAR(latent[1], 1000 * 334000 * (0.3 - 0.078) * 0.05, 1e-6);
  EXPECT_EQ(latent[2], 0);
  EXPECT_EQ(latent[3], 0);
}

TEST_F(ColumnHeatTest, FluxesWithAndWithoutSurfaceTemperature) {
  const double lambda[] = {0, 1, 1.5, 2};
  const double dz[] = {0, 0.2, 0.2, 0.2};
  const double t[] = {0, 5, 3, 2};
  b.airTemperature = 10;
  b.nFactor = 0.8;
  b.lowerTemperature = 1;
  struct Case {
    const char* name;
    double ts;
    double top;
  };
  const Case cases[] = {
      {"no surface temperature: nf · air", -9999, (8 - 5) * (-2 / 0.2) * 1},
      {"surface temperature: nf · Ts", 4, (3.2 - 5) * (-2 / 0.2) * 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    b.surfaceTemperature = k.ts;
    double f[4] = {};
    ComputeColumnHeatFluxes(0, 3, lambda, dz, t, b, f);
    EXPECT_NEAR(f[0], k.top, 1e-12);
    EXPECT_NEAR(f[1], 1 / -0.2 * (5 - 3), 1e-12);
    EXPECT_NEAR(f[2], 1.5 / -0.2 * (3 - 2), 1e-12);
    EXPECT_NEAR(f[3], -2 / 0.2 * 2 * (2 - 1), 1e-12);
  }
}

TEST_F(ColumnHeatTest, ExplicitChangeCountsWholeSeconds) {
  const double f[] = {-30, -10, -7.5};
  const double dz[] = {0, 0.2, 0.2};
  const double cap[] = {0, 2e6, 2.5e6};
  double change[3] = {};
  ComputeColumnHeatContentChange(0, 2, f, dz, cap, 59.9, change);
  EXPECT_NEAR(change[1], 59 / (0.2 * 2e6) * (-10 + 30), 1e-15);
  EXPECT_NEAR(change[2], 59 / (0.2 * 2.5e6) * (-7.5 + 10), 1e-15);
}

TEST_F(ColumnHeatTest, BoundsByTheDirectionOfTheFluxes) {
  // Layer 2 of 3 between reference temperatures 4 above and 2 below.
  struct Case {
    const char* name;
    double top, bottom;  // F[1], F[2]
    double start;        // T[2] + ΔT before the bound
    double expected;
  };
  const Case cases[] = {
      {"heated from both sides", -1, 1, 10, 4}, {"heated from both sides, within", -1, 1, 3, 3},
      {"heat passes downward", -1, -1, 5, 4},   {"cooled from both sides", 1, -1, 0, 2},
      {"heat rises from below", 1, 1, 3, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    double t[] = {0, 4, 0, 2}, ref[] = {0, 4, 0, 2}, change[] = {0, 0, k.start, 0};
    double f[] = {0, k.top, k.bottom, 0};
    b.lowerTemperature = 2;
    ClampColumnTemperature(0, 3, t, ref, change, f, b, true);
    EXPECT_EQ(t[2], k.expected);
    double u[] = {0, 4, 0, 2};
    ClampColumnTemperature(0, 3, u, ref, change, f, b, false);
    EXPECT_EQ(u[2], k.start);
  }

  // Layer 1 is bounded by the surface (nf · air without a surface temperature), the
  // last layer by the lower boundary.
  b.airTemperature = 6;
  b.nFactor = 0.5;
  b.lowerTemperature = -1;
  double t[] = {0, 0, 0, 0}, ref[] = {0, 0, 0, 0}, change[] = {0, 5, 0, 3};
  double f[] = {-1, -1, 1, 1};
  ClampColumnTemperature(0, 3, t, ref, change, f, b, true);
  EXPECT_EQ(t[1], 3);
  EXPECT_EQ(t[3], -1);

  // Under one snow layer (top −1, index 0 active) the snow layer is bounded by the surface,
  // not by the missing level above it (−9999): with heat passing downward through it, it
  // rises to no more than the surface's 0.5 · 6 = 3 °C (and is not cut to −9999).
  double st[] = {-9999, -2, 0, 0, 0}, sref[] = {-9999, -2, 0, 0, 0};
  double schange[] = {0, 8, 0, 0, 0};
  double sf[] = {-1, -1, 1, 1, 1};  // fluxes at boundaries −1..3: heat down into layer 0
  ClampColumnTemperature(-1, 3, st + 1, sref + 1, schange + 1, sf + 1, b, true);
  EXPECT_EQ(st[1], 3);  // −2 + 8 = 6, capped at the surface's 3
}

// The implicit system written out as a dense matrix and solved by Gaussian elimination.
std::vector<double> DenseSolve(int n, int method, const double* lambda, const double* cap,
                               const double* dz, const double* T, double t, const HeatBoundary& b,
                               const double* m, const double* q) {
  std::vector<std::vector<double>> a(n + 1, std::vector<double>(n + 2, 0.0));
  const bool water = method >= 12;
  const double ts =
      b.nFactor * (b.surfaceTemperature > -9999 ? b.surfaceTemperature : b.airTemperature);
  const double tb =
      b.lowerHeatFlux ? b.lowerFlux * dz[n] * 0.5 / lambda[n] + T[n] : b.lowerTemperature;
  for (int i = 1; i <= n; ++i) {
    const double W = 4187000 * t / (cap[i] * dz[i]);
    const double mw = water ? m[i] * W : 0;
    const double up = -2 * t * lambda[i - 1] / ((dz[i] + dz[i - 1]) * dz[i] * cap[i]);
    const double down = i < n ? -2 * t * lambda[i] / ((dz[i] + dz[i + 1]) * dz[i] * cap[i]) : 0;
    double left = i > 1 ? up : 0;
    double right = down;
    if (water && i > 1 && q[i - 1] < 0) left -= q[i - 1] * W;
    if (water && i < n && q[i + 1] > 0) right += q[i + 1] * W;
    double diag = 1 - left - right - mw;
    double rhs = T[i] - mw * b.waterTemperature;
    if (i == 1) {
      double ls = 2 * t * lambda[1] / (dz[1] * dz[1] * cap[1]);
      if (water && q[0] < 0) ls += q[0] * W;
      diag += ls;
      rhs += ls * ts;
    }
    if (i == n) {
      const double lb = 2 * t * lambda[n] / (dz[n] * dz[n] * cap[n]);
      diag += lb;
      rhs = T[n] + (lb - mw) * tb;
    }
    if (i > 1) a[i][i - 1] = left;
    a[i][i] = diag;
    if (i < n) a[i][i + 1] = right;
    a[i][n + 1] = rhs;
  }
  for (int col = 1; col <= n; ++col) {
    int pivot = col;
    for (int r = col + 1; r <= n; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    std::swap(a[col], a[pivot]);
    for (int r = col + 1; r <= n; ++r) {
      const double f = a[r][col] / a[col][col];
      for (int k = col; k <= n + 1; ++k) a[r][k] -= f * a[col][k];
    }
  }
  std::vector<double> x(n + 1, 0.0);
  for (int r = n; r >= 1; --r) {
    double s = a[r][n + 1];
    for (int k = r + 1; k <= n; ++k) s -= a[r][k] * x[k];
    x[r] = s / a[r][r];
  }
  return x;
}

TEST_F(ColumnHeatTest, ImplicitSolveEqualsADenseSolve) {
  const int n = 5;
  const double lambda[] = {0, 1.1, 0.9, 1.4, 1.7, 2.0};
  const double cap[] = {0, 1.8e6, 2.2e6, 2.0e6, 2.5e6, 2.4e6};
  const double dz[] = {0, 0.05, 0.1, 0.15, 0.3, 0.5};
  const double T[] = {0, 2, 1, -0.5, 3, 4};
  // Water: in at the top, up through boundary 3, down through boundary 1 and 4.
  const double q[] = {-2e-6, -1e-6, 3e-7, 5e-7, -4e-7, 0};
  const double m[] = {0, 1e-7, 2e-7, 0, 0, 5e-8};
  struct Case {
    const char* name;
    int method;
    bool flux;
  };
  const Case cases[] = {
      {"method 11", 11, false}, {"method 12 with water", 12, false}, {"lower heat flux", 12, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    b.airTemperature = 5;
    b.surfaceTemperature = -3;
    b.nFactor = 0.9;
    b.lowerTemperature = 6;
    b.lowerHeatFlux = k.flux;
    b.lowerFlux = 0.08;
    b.waterTemperature = 5;
    double lo[6], mn[6], up[6], rhs[6], out[6] = {};
    SolveColumnTemperature(0, n, k.method, lambda, cap, dz, T, 3600, b, m, q,
                           HeatWorkArrays{lo, mn, up, rhs}, out);
    const std::vector<double> dense = DenseSolve(n, k.method, lambda, cap, dz, T, 3600, b, m, q);
    for (int i = 1; i <= n; ++i) EXPECT_NEAR(out[i], dense[i], 1e-12) << i;
  }
}

// A uniform unfrozen column of n layers of dz with conductivity λ and capacity C.
struct UniformColumn {
  int n;
  double dz;
  std::vector<double> lambda, cap, thick, t, ref, flux, change, lo, mn, up, rhs, out, zero;

  UniformColumn(int layers, double d, double l, double c, double t0)
      : n(layers),
        dz(d),
        lambda(layers + 2, l),
        cap(layers + 2, c),
        thick(layers + 2, d),
        t(layers + 2, t0),
        ref(layers + 2),
        flux(layers + 2),
        change(layers + 2),
        lo(layers + 2),
        mn(layers + 2),
        up(layers + 2),
        rhs(layers + 2),
        out(layers + 2),
        zero(layers + 2, 0.0) {}

  void Explicit(const HeatBoundary& b, double step, bool bounding) {
    ref = t;
    ComputeColumnHeatFluxes(0, n, lambda.data(), thick.data(), t.data(), b, flux.data());
    ComputeColumnHeatContentChange(0, n, flux.data(), thick.data(), cap.data(), step,
                                   change.data());
    ClampColumnTemperature(0, n, t.data(), ref.data(), change.data(), flux.data(), b, bounding);
  }
  void Implicit(const HeatBoundary& b, double step) {
    SolveColumnTemperature(0, n, 11, lambda.data(), cap.data(), thick.data(), t.data(), step, b,
                           zero.data(), zero.data(),
                           HeatWorkArrays{lo.data(), mn.data(), up.data(), rhs.data()}, out.data());
    for (int i = 1; i <= n; ++i) t[i] = out[i];
  }
  double Mid(int i) const { return (i - 0.5) * dz; }
};

TEST_F(ColumnHeatTest, LinearProfileStaysLinear) {
  b.surfaceTemperature = 0;
  b.lowerTemperature = 10;
  for (int scheme = 0; scheme < 3; ++scheme) {
    SCOPED_TRACE(scheme);
    UniformColumn col(10, 0.1, 1.2, 2e6, 0);
    for (int i = 1; i <= 10; ++i) col.t[i] = 10 * col.Mid(i) / 1.0;  // 0 °C to 10 °C at 1 m
    const std::vector<double> start = col.t;
    for (int s = 0; s < 24; ++s) {
      if (scheme == 2)
        col.Implicit(b, 3600);
      else
        col.Explicit(b, 600, scheme == 1);
    }
    for (int i = 1; i <= 10; ++i) EXPECT_NEAR(col.t[i], start[i], 1e-9) << i;
  }
}

TEST_F(ColumnHeatTest, StepChangeFollowsTheErfcSolution) {
  // 5 m of 5 cm layers at 5 °C; the surface drops to −5 °C. κ = λ / C = 5e-7 m²/s, so
  // after a day the change reaches some 1 m down: the lower boundary stays far away.
  const double lambda = 1, cap = 2e6, kappa = lambda / cap, day = 86400;
  b.surfaceTemperature = -5;
  b.lowerTemperature = 5;
  auto exact = [&](double z) { return 5 + (-5 - 5) * std::erfc(z / (2 * std::sqrt(kappa * day))); };
  auto run = [&](bool implicit, double step) {
    UniformColumn col(100, 0.05, lambda, cap, 5);
    const int steps = static_cast<int>(day / step);
    for (int s = 0; s < steps; ++s) {
      if (implicit)
        col.Implicit(b, step);
      else
        col.Explicit(b, step, false);
    }
    return col;
  };
  auto largest = [](const UniformColumn& a, const std::function<double(int)>& other) {
    double worst = 0;
    for (int i = 1; i <= a.n; ++i) worst = std::max(worst, std::fabs(a.t[i] - other(i)));
    return worst;
  };
  const UniformColumn explicit60 = run(false, 60);
  // Within 0.05 °C of the 10 °C step (half-layer surface coupling, 5 cm layers).
  EXPECT_LT(largest(explicit60, [&](int i) { return exact(explicit60.Mid(i)); }), 0.05);
  double previous = 1e9;
  for (double step : {3600.0, 600.0, 60.0}) {
    SCOPED_TRACE(step);
    const UniformColumn imp = run(true, step);
    EXPECT_LT(largest(imp, [&](int i) { return exact(imp.Mid(i)); }), 0.1);
    const double gap = largest(imp, [&](int i) { return explicit60.t[i]; });
    EXPECT_LT(gap, previous);
    previous = gap;
  }
  EXPECT_LT(previous, 0.005);
}

}  // namespace
}  // namespace hydmo::test
