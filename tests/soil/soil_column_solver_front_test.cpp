// An infiltration front in a uniform 2 m column of 1 cm layers under a constant flux
// below the saturated conductivity, against an independent fine-grid solution of the
// mixed-form Richards equation (1 mm cells, closed-form van Genuchten–Mualem functions,
// modified Picard iteration) computed here.
#include <algorithm>
#include <cmath>
#include <vector>

#include "soil_column_fixture.h"
#include "soil_column_solver_fixture.h"

namespace hydmo::test {
namespace {

constexpr double kInitialSuction = 1.2;  // m: a node of the soil table's suction scale
constexpr double kFlux = 3e-6;           // m/s, 0.3 of the saturated conductivity

// Content, moisture capacity dθ/dh and conductivity of the closed form at pressure head
// h (h = −suction), with the powers shared: Se = (1 + x)^−m with x = (α·ψ)^n gives
// Se^(1/m) = 1/(1 + x), so Mualem's Kr = √Se · (1 − (x/(1 + x))^m)².
struct HeadPoint {
  double theta, capacity, k;
};
HeadPoint AtHead(const VanGenuchtenSoil& s, double h) {
  const double psi = -h;
  if (psi <= 0) return {s.thetaS, 0, s.ksat};
  const double x = std::pow(s.alpha * psi, s.n);
  const double se = std::pow(1 + x, -s.m());
  const double inner = 1 - std::pow(x / (1 + x), s.m());
  return {s.thetaR + (s.thetaS - s.thetaR) * se,
          (s.thetaS - s.thetaR) * s.m() * s.n * x / psi * se / (1 + x),
          s.ksat * std::sqrt(se) * inner * inner};
}

// Content profile of the fine-grid solution after each of the given times (s): 1 mm
// cells over the top 0.6 m (the front stays above 0.5 m), no flow through the bottom,
// the flux q through the top.
std::vector<std::vector<double>> FineGridProfiles(const VanGenuchtenSoil& s,
                                                  const std::vector<double>& times) {
  const double dz = 0.001;
  const int n = 600;
  std::vector<double> h(n, -kInitialSuction), hm(n), next(n), thetaN(n), a(n), b(n), c(n), r(n);
  std::vector<HeadPoint> p(n);
  std::vector<std::vector<double>> out;
  double t = 0, dt = 1;
  for (double until : times) {
    while (t < until - 1e-9) {
      const double step = std::min(dt, until - t);
      for (int i = 0; i < n; ++i) thetaN[i] = AtHead(s, h[i]).theta;
      hm = h;
      int iterations = 0;
      double change = 1;
      // Modified Picard iteration of the mixed form (mass-conservative).
      for (; iterations < 50 && change > 1e-7; ++iterations) {
        for (int i = 0; i < n; ++i) p[i] = AtHead(s, hm[i]);
        for (int i = 0; i < n; ++i) {
          const double up = i > 0 ? (p[i - 1].k + p[i].k) / 2 : 0;
          const double down = i < n - 1 ? (p[i].k + p[i + 1].k) / 2 : 0;
          const double cap = p[i].capacity * dz / step;
          a[i] = -up / dz;
          c[i] = -down / dz;
          b[i] = cap + up / dz + down / dz;
          r[i] = cap * hm[i] - dz * (p[i].theta - thetaN[i]) / step - down + (i > 0 ? up : kFlux);
        }
        // Thomas algorithm.
        for (int i = 1; i < n; ++i) {
          const double f = a[i] / b[i - 1];
          b[i] -= f * c[i - 1];
          r[i] -= f * r[i - 1];
        }
        next[n - 1] = r[n - 1] / b[n - 1];
        for (int i = n - 2; i >= 0; --i) next[i] = (r[i] - c[i] * next[i + 1]) / b[i];
        change = 0;
        for (int i = 0; i < n; ++i) change = std::max(change, std::fabs(next[i] - hm[i]));
        hm.swap(next);
      }
      if (change > 1e-7) {
        dt /= 2;
        continue;
      }
      h = hm;
      t += step;
      if (iterations < 5) dt = std::min(dt * 1.5, 60.0);
    }
    std::vector<double> profile(n);
    for (int i = 0; i < n; ++i) profile[i] = AtHead(s, h[i]).theta;
    out.push_back(profile);
  }
  return out;
}

// Depth (m) at which the content falls below `level`, between cell midpoints.
double FrontDepth(const std::vector<double>& theta, double dz, double level) {
  for (size_t i = 1; i < theta.size(); ++i) {
    if (theta[i] < level && theta[i - 1] >= level) {
      const double f = (theta[i - 1] - level) / (theta[i - 1] - theta[i]);
      return (static_cast<double>(i) - 0.5 + f) * dz;
    }
  }
  return -1;
}

TEST_F(SoilSolverTest, InfiltrationFrontFollowsTheFineGridSolution) {
  auto lines = WithMethod3(ModelSectionLines());
  lines[90] = "1  minimum step";
  BuildSolver(lines, "1\n" + SolverSoilBlock(1, 200, 1e-5, "  thickness = 0.01;\n"));
  VanGenuchtenSoil vg;  // the same loam in closed form
  Fill("GlacierizedCells", 1);
  At("GlacierizedCells", 1, 1) = 0;
  const double thetaI = vg.Theta(kInitialSuction);
  SetUniform(1, 1, thetaI, 200);
  At("precipitation", 1, 1) = kFlux * 3600 * 1000;  // mm per hour

  // θ0 behind the front: Ks · Kr(θ0) = q, by bisection on the suction.
  double lo = 0, hi = kInitialSuction;
  for (int i = 0; i < 100; ++i) {
    const double mid = (lo + hi) / 2;
    (vg.Kr(mid) > kFlux / vg.ksat ? lo : hi) = mid;
  }
  const double theta0 = vg.Theta(lo);
  const double level = (thetaI + theta0) / 2;

  const std::vector<double> times = {7200, 14400, 21600, 28800};
  const auto reference = FineGridProfiles(vg, times);
  const double start = ProfileWater(1, 1);
  std::vector<double> modelFront, fineFront;
  int call = 0;
  for (size_t i = 0; i < times.size(); ++i) {
    for (; call < times[i] / 900; ++call) Solve(call / 4, 1);
    std::vector<double> column(200);
    for (int k = 1; k <= 200; ++k) column[static_cast<size_t>(k - 1)] = Stack("theta", 1, 1)[k];
    modelFront.push_back(FrontDepth(column, 0.01, level));
    fineFront.push_back(FrontDepth(reference[i], 0.001, level));
    SCOPED_TRACE("after " + std::to_string(times[i]) + " s");
    // One layer of 1 cm: the front spreads over several layers, its mid-content level is
    // placed by interpolation between layer midpoints, and the soil table's interpolation
    // between suction nodes shifts the speed by about 1 % (under 5 mm over 0.5 m).
    EXPECT_NEAR(modelFront.back(), fineFront.back(), 0.01);
    // Everything offered has entered: q · t.
    EXPECT_NEAR(ProfileWater(1, 1) - start, kFlux * times[i] * 1000,
                1e-9 * kFlux * times[i] * 1000);
  }
  // Behind the front (5 cm) the content is θ0 within the table's error: the content at
  // which the table's conductivity reaches q differs from the closed form's by less than
  // 0.005 for this loam.
  EXPECT_NEAR(Stack("theta", 1, 1)[5], theta0, 0.005);
  // Front speed over the last four hours against (q − K(θi)) / (θ0 − θi).
  const double speed = (modelFront[3] - modelFront[1]) / 14400;
  const double expected = (kFlux - vg.ksat * vg.Kr(kInitialSuction)) / (theta0 - thetaI);
  EXPECT_NEAR(speed, expected, 0.05 * expected);
  EXPECT_GT(modelFront[3], 0.3);
}

}  // namespace
}  // namespace hydmo::test
