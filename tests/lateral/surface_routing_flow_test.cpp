// The explicit surface flow over whole domains: a kinematic wave on a plane, the water
// and tracer balance of closed basins and of basins draining to rivers, the routing steps
// of a sub-step and the plan curvature of the terrain.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/exit_code.h"
#include "surface_routing_fixture.h"

namespace hydmo::test {
namespace {

// A fixed pseudo-random bump of cell (r, c) in -0.5..0.5.
double Bump(int r, int c) {
  const unsigned h = static_cast<unsigned>(r * 73856093) ^ static_cast<unsigned>(c * 19349663);
  return static_cast<double>(h % 1000) / 1000.0 - 0.5;
}

class SurfaceRoutingFlowTest : public SurfaceRoutingTest {};

// Woolhiser and Liggett's kinematic wave on a plane: 20 rows of 100 m falling 5 m each
// (S = 0.05) to a river row, rain of 100 mm/h, "other" land of k_st 12, method 2. In the
// steady state the outflow equals the rain on the plane and the depth at distance x from
// the upper edge is (q / (k_st · sqrt S))^(3/5) with q = i · x.
//
//   column 1 2 3
//   row 1   . . .     plane, 1 2 3 ... 20
//   ...
//   row 21  R R R     river
TEST_F(SurfaceRoutingFlowTest, KinematicWaveOnAPlaneReachesItsSteadyState) {
  SurfaceDomain d;
  d.rows = 21;
  d.cols = 3;
  d.cellsize = 100;
  d.elevation = [](int r, int) { return 200.0 - 5 * r; };
  d.river = [](int r, int) { return r == 21; };
  UseDomain(d);
  SurfaceSection section;
  section.timeStep = "1";
  section.method = "2";
  section.shortest = "1";
  section.longest = "10";
  ASSERT_EQ(Build(section, 6), 0) << Console();  // sub-steps of 10 s
  const double rain = 100.0 / 3600;              // mm/s
  const double perSubStep = rain * 10;           // mm
  const auto onPlane = [&](int r, int) { return r <= 20 ? perSubStep : 0.0; };
  for (int step = 0; step < 150; ++step) Step(step, onPlane);
  EXPECT_EQ(model_->LastRoutingStepCount(), 1);
  EXPECT_EQ(model_->LastRoutingStepLength(), 10);

  const double input = perSubStep * 20 * 3;  // mm on a cell's area, in one sub-step
  EXPECT_NEAR(Sum("directflow", Cells::kRiver), input, 1e-3 * input);
  const GridMatrix head = TableGrid("SurfaceRoutingHead");
  const double i = rain / 1000;  // m/s
  for (int r = 3; r <= 20; ++r)
    for (int c = 1; c <= 3; ++c) {
      const double q = i * r * 100;
      const double expected = std::pow(q / (12 * std::sqrt(0.05)), 0.6);
      EXPECT_NEAR(head[r][c], expected, 0.02 * expected) << r << "," << c;
    }
}

//   A closed bowl of 8 x 7 cells with two cells cut out of its rim, rough enough to hold
//   pits: no water may leave or appear.
SurfaceDomain Bowl() {
  SurfaceDomain d;
  d.rows = 8;
  d.cols = 7;
  d.zone = [](int r, int c) {
    return (r == 1 && c == 1) || (r == 8 && c == 7) ? kSurfaceNodata : 1.0;
  };
  d.elevation = [](int r, int c) {
    return 100 + 0.3 * ((r - 4.5) * (r - 4.5) + (c - 4) * (c - 4)) + 0.4 * Bump(r, c);
  };
  d.landUse = [](int r, int c) { return 1.0 + (r + c) % 3; };
  return d;
}

//   A plane of 6 x 6 cells falling 3 m per row and per column to the south-east corner.
SurfaceDomain SteepPlane() {
  SurfaceDomain d;
  d.rows = 6;
  d.cols = 6;
  d.elevation = [](int r, int c) { return 100.0 - 3 * r - 3 * c; };
  return d;
}

TEST_F(SurfaceRoutingFlowTest, ClosedBasinKeepsItsWater) {
  struct Case {
    const char* name;
    SurfaceDomain (*domain)();
    const char* method;
  } cases[] = {
      {"terrain split", Bowl, "1"},
      {"terrain steepest", Bowl, "2"},
      {"surface split", Bowl, "3"},
      {"surface steepest", Bowl, "4"},
      {"surface capped", Bowl, "5"},
      {"capped on a steep plane", SteepPlane, "5"},
      {"split on a steep plane", SteepPlane, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseFreshDomain(c.domain());
    SurfaceSection section;
    section.timeStep = "10";
    section.method = c.method;
    section.velocityTolerance = "1e-8";
    ASSERT_EQ(Build(section), 0) << Console();
    double input = 0;
    int steps = 0;
    bool moved = false;
    for (int k = 0; k < 10; ++k) {
      const double rain = k < 2 ? 5.0 : 0.0;
      Step(k, [&](int r, int col) { return rain * (1 + 0.5 * Bump(col, r)); });
      for (int r = 1; r <= domain_.rows; ++r)
        for (int col = 1; col <= domain_.cols; ++col)
          if (domain_.zone(r, col) != kSurfaceNodata) input += rain * (1 + 0.5 * Bump(col, r));
      steps += model_->LastRoutingStepCount();
      EXPECT_NEAR(model_->LastRoutingStepCount() * model_->LastRoutingStepLength(), 600, 1e-9);
      EXPECT_NEAR(Sum("SurfStorSiltingUp"), input, 1e-12 * input) << k;
      EXPECT_EQ(Sum("directflow"), 0);
      moved = moved || Sum("SurfaceRoutingQIn") > 0;
    }
    EXPECT_GE(steps, 100);
    EXPECT_TRUE(moved);
  }
}

// 50 mm on the centre of the steep plane's 3 x 3 corner, the capped method: the centre
// drains to the south-east, 6 m lower, at 0.070710675 · 10 m / 1 s (10 · 0.05^0.66667 ·
// sqrt(6.05 · 0.7071 / 10) = 0.89 m/s would be faster). The stable step 10 m / v gives
// 60 s / 5 = 12 s; the diagonal of width 10 m · 1.4142135 then carries 0.5 m³/s · 12 s =
// 6 m³, more than the 5 m³ the centre holds. The corner receives the 5 m³, 50 mm: the
// centre's outflow is cut and so is what its neighbour receives.
TEST_F(SurfaceRoutingFlowTest, SenderNeverSendsMoreThanItHolds) {
  SurfaceDomain d;
  d.rows = 3;
  d.cols = 3;
  d.elevation = [](int r, int c) { return 100.0 - 3 * r - 3 * c; };
  UseDomain(d);
  SurfaceSection section;
  section.timeStep = "1";
  section.method = "5";
  ASSERT_EQ(Build(section), 0) << Console();
  model_->StartTimeStep({0, 0, 1, 6, 2001});
  SubStep(0, [](int r, int c) { return r == 2 && c == 2 ? 50.0 : 0.0; });
  EXPECT_NEAR(model_->LastRoutingStepLength(), 12, 1e-12);
  const GridMatrix storage = TableGrid("SurfStorSiltingUp");
  EXPECT_NEAR(storage[3][3], 50, 1e-12);
  EXPECT_EQ(storage[2][2], 0);
  EXPECT_NEAR(Sum("SurfStorSiltingUp"), 50, 1e-12);

  // The whole 6 x 6 plane under 50 mm in every sub-step: every interior cell starts its
  // sub-step as deep and as fast as the centre above, so the first step of each sub-step
  // cuts outflows; over 125 routing steps no water is made or lost.
  UseFreshDomain(SteepPlane());
  ASSERT_EQ(Build(section), 0) << Console();
  double input = 0;
  int steps = 0;
  for (int k = 0; k < 25; ++k) {
    Step(k, [](int, int) { return 50.0; });
    input += 36 * 50.0;
    steps += model_->LastRoutingStepCount();
    EXPECT_NEAR(Sum("SurfStorSiltingUp"), input, 1e-12 * input) << k;
  }
  EXPECT_GE(steps, 100);
}

//   column 1 2 3 4 5
//   row 1   . . . . R     land falling east to a river in column 5
//   ...
//   row 6   . . . . R
TEST_F(SurfaceRoutingFlowTest, WaterReachingTheRiverLeavesTheSurface) {
  SurfaceDomain d;
  d.rows = 6;
  d.cols = 5;
  d.elevation = [](int r, int c) { return 100 - 0.5 * c - 0.1 * r + 0.05 * Bump(r, c); };
  d.river = [](int, int c) { return c == 5; };
  d.landUse = [](int r, int) { return 1.0 + r % 3; };
  for (const char* method : {"1", "4"}) {
    SCOPED_TRACE(method);
    UseFreshDomain(d);
    SurfaceSection section;
    section.method = method;
    section.timeStep = "15";
    ASSERT_EQ(Build(section, 2), 0) << Console();
    double input = 0;
    double delivered = 0;
    for (int k = 0; k < 6; ++k) {
      const ModelDate date = DateOf(k);
      model_->StartTimeStep(date);
      for (int n = 0; n < 2; ++n) {
        const double rain = k < 3 ? 2.0 + n : 0.0;
        SubStep(k, [&](int r, int c) { return rain * (1 + 0.1 * r + 0.01 * c); });
        for (int r = 1; r <= 6; ++r)
          for (int c = 1; c <= 5; ++c) input += rain * (1 + 0.1 * r + 0.01 * c);
        delivered += Sum("directflow", Cells::kRiver);
        EXPECT_EQ(Sum("SurfStorSiltingUp", Cells::kRiver), 0);
        EXPECT_EQ(Sum("directflow", Cells::kLand), 0);
        EXPECT_NEAR(delivered + Sum("SurfStorSiltingUp", Cells::kLand), input, 1e-12 * input);
      }
      model_->FinishTimeStep(date);
    }
    EXPECT_GT(delivered, 0.5 * input);
  }
}

// A tracer that stays in the water: its mass on the surface of a closed basin is kept.
TEST_F(SurfaceRoutingFlowTest, ClosedBasinKeepsItsTracerMass) {
  UseDomain(Bowl());
  SurfaceSection section;
  section.timeStep = "10";
  section.method = "3";
  ASSERT_EQ(Build(section, 1, 1), 0) << Console();
  const GridMatrix incoming = TableGrid("_CONC_QD_1_");
  const GridMatrix left = TableGrid("concstor_tracer_1_SiltingUpModel");
  const GridMatrix storage = TableGrid("SurfStorSiltingUp");
  auto mass = [&] {
    double m = 0;
    for (int r = 1; r <= 8; ++r)
      for (int c = 1; c <= 7; ++c)
        if (domain_.zone(r, c) != kSurfaceNodata) m += left[r][c] * storage[r][c];
    return m;
  };
  double expected = 0;
  for (int r = 1; r <= 8; ++r)
    for (int c = 1; c <= 7; ++c)
      if (domain_.zone(r, c) != kSurfaceNodata) {
        incoming[r][c] = 1 + r * c % 5;
        expected += incoming[r][c] * 4;
      }
  Step(0, [](int, int) { return 4.0; });
  EXPECT_NEAR(mass(), expected, 1e-12 * expected);
  for (int k = 1; k < 6; ++k) {
    // The soil model hands the water left on the surface back with its concentration.
    for (int r = 1; r <= 8; ++r)
      for (int c = 1; c <= 7; ++c) incoming[r][c] = left[r][c];
    Step(k, [](int, int) { return 0.0; });
    EXPECT_NEAR(mass(), expected, 1e-12 * expected) << k;
  }
}

// A radioactive tracer decays on the surface over one sub-step of 15 minutes: by
// exp(-0.00048135220864810215 · 15) with a half-life of a day (the constant is ln 2 /
// 1440 as the tracer set-up rounds it); where the silting-up model keeps the surface's
// concentration it decays there and not here.
TEST_F(SurfaceRoutingFlowTest, RadioactiveTracerDecaysOverOneSubStep) {
  for (bool siltingUp : {false, true}) {
    SCOPED_TRACE(siltingUp);
    SurfaceDomain d;
    d.rows = 1;
    d.cols = 1;
    UseFreshDomain(d);
    if (siltingUp) Add(0, "concstor_tracer_1_SiltingUpModel", [](int, int) { return 0.0; });
    ASSERT_EQ(Build(SurfaceSection{}, 4, 1), 0) << Console();
    tracers_[1].radioactive = 1;
    tracers_[1].half_time = 1;
    model_->FreeTracers();
    int error = -1;
    model_->SetupTracers(error, 1, tracers_.data(), nullptr, 200);
    ASSERT_EQ(error, 0);
    TableGrid("_CONC_QD_1_")[1][1] = 1;
    model_->StartTimeStep({0, 0, 1, 6, 2001});
    SubStep(0, [](int, int) { return 3.0; });
    EXPECT_NEAR(TableGrid("concstor_tracer_1_SiltingUpModel")[1][1],
                siltingUp ? 1 : std::exp(-0.00048135220864810215 * 15), 1e-15);
    EXPECT_EQ(TableGrid("SurfStorSiltingUp")[1][1], 3);
  }
}

// Plan curvature of a paraboloid and of a tilted trough against Zevenbergen and Thorne:
// 2 (D H² + E G² - F G H) / (G² + H²) of the 3 x 3 window, at every interior cell; the
// border takes the mean of the neighbours that have one, row by row.
TEST_F(SurfaceRoutingFlowTest, PlanCurvatureOfCurvedTerrain) {
  struct Case {
    const char* name;
    double (*z)(double x, double y);
  } cases[] = {
      {"paraboloid",
       [](double x, double y) { return 100 + 0.002 * x * x + 0.005 * y * y + 0.03 * x; }},
      {"trough", [](double x, double y) { return 100 + 0.004 * x * x + 0.05 * y; }},
  };
  const double w = 10;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SurfaceDomain d;
    d.rows = 7;
    d.cols = 7;
    d.cellsize = w;
    auto z = k.z;
    d.elevation = [z, w](int r, int c) { return z((c - 4) * w, (4 - r) * w); };
    UseFreshDomain(d);
    ASSERT_EQ(Build(SurfaceSection{}), 0) << Console();
    const GridMatrix curvature = TableGrid("Plancurvature");
    const GridMatrix e = TableGrid("elevation");
    auto byHand = [&](int r, int c) {
      const double z1 = e[r - 1][c - 1], z2 = e[r - 1][c], z3 = e[r - 1][c + 1];
      const double z4 = e[r][c - 1], z5 = e[r][c], z6 = e[r][c + 1];
      const double z7 = e[r + 1][c - 1], z8 = e[r + 1][c], z9 = e[r + 1][c + 1];
      const double D = ((z4 + z6) / 2 - z5) / (w * w);
      const double E = ((z2 + z8) / 2 - z5) / (w * w);
      const double F = (-z1 + z3 + z7 - z9) / (4 * w * w);
      const double G = (-z4 + z6) / (2 * w);
      const double H = (z2 - z8) / (2 * w);
      return 2 * (D * H * H + E * G * G - F * G * H) / (G * G + H * H);
    };
    for (int r = 2; r <= 6; ++r)
      for (int c = 2; c <= 6; ++c) {
        const double expected = byHand(r, c);
        EXPECT_NEAR(curvature[r][c], expected, 1e-12 * std::abs(expected) + 1e-15) << r << "," << c;
      }
    EXPECT_NE(curvature[3][3], 0);
    EXPECT_DOUBLE_EQ(curvature[1][1], curvature[2][2]);
    EXPECT_DOUBLE_EQ(curvature[1][2], (2 * curvature[2][2] + curvature[2][3]) / 3);
  }
}

}  // namespace
}  // namespace hydmo::test
