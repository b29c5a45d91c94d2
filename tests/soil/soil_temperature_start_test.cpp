// Starting soil temperatures of one column: the first step's straight line, the degree
// days of the pre-spin-up, the temperature at the top of permafrost and the profiles with
// and without permafrost.
#include "soil/soil_temperature_start.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "soil_column_fixture.h"

namespace hydmo::test {
namespace {

TEST(StartTemperatures, StraightLineByTheRelativeMiddleDepth) {
  // Layers of 0.2, 0.4 and 1.0 m: middles 0.1, 0.4 and 1.1 m deep of 1.6 m.
  const double z[4] = {100, 99.8, 99.4, 98.4};
  double t[4] = {};
  StraightLineSoilTemperatures(3, z, 10, 2, t);
  EXPECT_EQ(t[0], 2);                            // level 0: the lower boundary
  EXPECT_NEAR(t[1], 10 - 8 * 0.1 / 1.6, 1e-12);  // 9.5
  EXPECT_NEAR(t[2], 10 - 8 * 0.4 / 1.6, 1e-12);  // 8
  EXPECT_NEAR(t[3], 10 - 8 * 1.1 / 1.6, 1e-12);  // 4.5
}

TEST(StartTemperatures, DegreeDaysOfDailyMeans) {
  DegreeDays d;
  // Day 1: −2, −4, 2, 0 °C: mean −1, one freezing degree day.
  const double day1[] = {-2, -4, 2, 0};
  for (int i = 0; i < 4; ++i) AddDegreeDayStep(day1[i], i == 3, 4, d);
  EXPECT_EQ(d.freezing, 1);
  EXPECT_EQ(d.thawing, 0);
  EXPECT_EQ(d.daily, 0);
  // Day 2: 3 °C all day; day 3: a mean of exactly 0 counts as thawing.
  for (int i = 0; i < 4; ++i) AddDegreeDayStep(3, i == 3, 4, d);
  for (int i = 0; i < 2; ++i) AddDegreeDayStep(i == 0 ? -1 : 1, i == 1, 2, d);
  EXPECT_EQ(d.freezing, 1);
  EXPECT_EQ(d.thawing, 3);
  // Every step temperature: −4 + 12 + 0.
  EXPECT_EQ(d.annual, 8);
  // A day not yet ended stays in the daily sum.
  AddDegreeDayStep(-5, false, 1, d);
  EXPECT_EQ(d.daily, -5);
  EXPECT_EQ(d.freezing, 1);
}

TEST(StartTemperatures, ConductivityOfThePreSpinUp) {
  // Saturated (no air): λd^(1−θs)·λx^θs; with air the share θs − θ conducts at 0.0262.
  EXPECT_NEAR(PreSpinUpConductivity(0.5, 0.5, 1, 4), 2, 1e-12);
  EXPECT_NEAR(PreSpinUpConductivity(0.5, 0.5, 4, 0.25), 1, 1e-12);
  const double w = 1 - 0.4 + 0.1;
  EXPECT_NEAR(PreSpinUpConductivity(0.4, 0.1, 2, 0.5),
              std::pow(2, 0.6 / w) * w * std::pow(0.5, 0.1 / w) + 0.3 * 0.0262, 1e-12);
}

TEST(StartTemperatures, TemperatureAtTheTopOfPermafrost) {
  // TTOP = (kT·nT·TDD − kF·nF·FDD) / (kF · 365 · years), computed here term by term.
  struct Case {
    double kT, kF, nT, nF, thawing, freezing, years;
  };
  const Case cases[] = {
      {1, 2, 0.8, 0.5, 730, 1460, 2},  // (584 − 1460) / 1460 = −0.6
      {0.5, 2, 1, 1, 730, 730, 1},     // (365 − 1460) / 730 = −1.5
      {1.5, 1.5, 1, 1, 2000, 100, 3},  // thawing wins: positive
  };
  for (const Case& c : cases) {
    PreSpinUpCell cell;
    cell.thawingDays = c.thawing;
    cell.freezingDays = c.freezing;
    cell.nThawing = c.nT;
    cell.nFreezing = c.nF;
    cell.years = c.years;
    const double thawIndex = c.nT * c.thawing, freezeIndex = c.nF * c.freezing;
    const double expected = (c.kT * thawIndex - c.kF * freezeIndex) / (c.kF * 365 * c.years);
    EXPECT_NEAR(PermafrostTopTemperature(cell, c.kT, c.kF), expected, 1e-12);
  }
}

// Saturated columns with a dry conductivity of 1: a layer of porosity θs conducts
// λx^θs, so with θs = 0.5, water 0.25 W/(m·K) and ice 4 W/(m·K) give 0.5 and 2.
class PreSpinUpProfile : public SoilColumnTest {
 protected:
  void BuildSaturated(int layers, double dz) {
    Build(layers, dz, " DryThermalConduct = 1;\n theta_sat = 0.5;\n");
    theta_.assign(static_cast<size_t>(layers) + 1, 0.5);
    cell_.waterConductivity = 0.25;
    cell_.iceConductivity = 4;
    cell_.years = 1;
  }
  std::vector<double> Profile() {
    std::vector<double> t(static_cast<size_t>(n) + 1, 77.0);
    PreSpinUpSoilTemperatures(Soil(), n, theta_.data(), c.z, cell_, t.data());
    return t;
  }
  std::vector<double> theta_;
  PreSpinUpCell cell_;
};

TEST_F(PreSpinUpProfile, WithoutPermafrostMeanAirAndTheGeothermalGradient) {
  BuildSaturated(3, 0.2);
  cell_.meanAir = 5;
  cell_.thawingDays = 2000;
  cell_.freezingDays = 100;
  const std::vector<double> t = Profile();
  EXPECT_EQ(t[0], 77);  // level 0 untouched
  EXPECT_EQ(t[1], 5);
  // 0.06 W/m² · 0.2 m / 0.5 W/(m·K) = 0.024 K per layer.
  EXPECT_NEAR(t[2], 5.024, 1e-12);
  EXPECT_NEAR(t[3], 5.048, 1e-12);
}

TEST_F(PreSpinUpProfile, PermafrostBelowAThickFirstLayer) {
  // A first layer of 1.5 m: k = 1 and m = 1. I = (0.5·730 − 2·730) / (2·365) = −1.5.
  BuildSaturated(3, 0.5);
  Soil().thickness[1] = 1.5;
  c.z[1] = 98.5;
  c.z[2] = 98;
  c.z[3] = 97.5;
  cell_.meanAir = -4;
  cell_.thawingDays = cell_.freezingDays = 730;
  // A strong flux carries the profile above 0: ice conducts below a frozen level, water
  // below a thawed one. T2 = −1.5 + 10·0.5/2 = 1; T3 = 1 + 10·0.5/0.5 = 11.
  cell_.heatFlux = 10;
  const std::vector<double> t = Profile();
  EXPECT_NEAR(t[1], -1.5, 1e-12);
  EXPECT_NEAR(t[2], 1, 1e-12);
  EXPECT_NEAR(t[3], 11, 1e-12);
  EXPECT_NEAR(t[0], -4, 1e-12);  // the surface takes the mean air temperature
}

TEST_F(PreSpinUpProfile, PermafrostLevelsAboveKFollowTheLineToTheAir) {
  // Layers of 0.4 m: 1.2 m is first reached at k = 3 (m = 1). I = −1.5 as above.
  BuildSaturated(4, 0.4);
  cell_.meanAir = -6;
  cell_.thawingDays = cell_.freezingDays = 730;
  const double ta = -6, i = -1.5;
  const std::vector<double> t = Profile();
  EXPECT_NEAR(t[3], i, 1e-12);
  EXPECT_NEAR(t[4], i + 0.06 * 0.4 / 2, 1e-12);  // ice below a frozen level
  EXPECT_NEAR(t[2], ta / 3 + 2 * i / 3, 1e-12);  // 0.4 m above z(k) of 1.2 m
  EXPECT_NEAR(t[1], 2 * ta / 3 + i / 3, 1e-12);
  EXPECT_NEAR(t[0], ta, 1e-12);
}

TEST_F(PreSpinUpProfile, ConductivitiesOfLayerKThird) {
  // Ten layers of 0.125 m: 1 m is reached at k = 8, so m = 8 / 3 = 2. Layer 2 alone is
  // all pore (θs = 1): it conducts λx itself, kF = 4 and kT = 0.25, and
  // I = (0.25 − 4·1) / (4·1) = −0.9375 with one degree day per year each.
  BuildSaturated(10, 0.125);
  Soil().theta_sat[2] = 1;
  theta_[2] = 1;
  cell_.meanAir = -1;
  cell_.thawingDays = cell_.freezingDays = 365;
  const std::vector<double> t = Profile();
  EXPECT_NEAR(t[8], -0.9375, 1e-12);
}

}  // namespace
}  // namespace hydmo::test
