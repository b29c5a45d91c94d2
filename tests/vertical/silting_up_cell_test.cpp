// One cell of the silting-up: time since tillage, rain energy, the fixed formula and
// the same formula written as user expressions, and the water balance of the cell.
#include "vertical/silting_up_cell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace hydmo {
namespace {

using ::testing::HasSubstr;

// Tillage on days 100 and 250; position 0 is the last day minus 366.
constexpr int kTillage[] = {250 - 366, 100, 250};
constexpr int kNoTillage[] = {-9999};

TEST(TimeSinceTillage, DaysAfterTheLastTillage) {
  struct Case {
    int day;
    double expected;
  };
  const Case cases[] = {
      {120, 20},   // 120 - 100
      {300, 50},   // 300 - 250
      {50, 166},   // 50 - (250 - 366)
      {100, 0.3},  // the tillage day itself: 0 becomes 0.3
      {250, 0.3},  // the last tillage day
      {249, 149},  // 249 - 100
      {366, 116},  // 366 - 250
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("day " + std::to_string(c.day));
    EXPECT_DOUBLE_EQ(TimeSinceTillage(kTillage, 2, c.day), c.expected);
  }
  EXPECT_EQ(TimeSinceTillage(kNoTillage, 0, 120), 0);
}

TEST(RainEnergyPerMm, ThresholdLogarithmAndCap) {
  struct Case {
    double intensity;  // mm/h
    double expected;   // J/m² per mm
  };
  const Case cases[] = {
      {100, 28.33},        // above 76.2: the cap
      {76.2, 28.33},       // the cap starts at 76.2
      {10, 11.89 + 8.73},  // log10(10) = 1
      {1, 11.89},          // log10(1) = 0
      {0.05, 0},           // no rain at 0.05 mm/h or less
      {0.01, 0},          {0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("intensity " + std::to_string(c.intensity));
    EXPECT_NEAR(RainEnergyPerMm(c.intensity), c.expected, 1e-12);
  }
}

// Soil with the default thirds of sand, silt and clay.
constexpr double kThirds[7] = {0.3333, 0.3333, 0.3334, 0, 0, 0, 0};
constexpr double kSandy[7] = {0.7, 0.2, 0.1, 0, 0, 0, 0};
constexpr double kStony[7] = {0.4, 0.2, 0.1, 0.1, 0.1, 0.05, 0.05};
constexpr double kNoParameters[10] = {};

SiltingUpCellInput Input(const double* fractions, double water, double timeStep) {
  SiltingUpCellInput in;
  in.waterInput = water;
  in.grainFractions = fractions;
  in.soilParameters = kNoParameters;
  in.tillageDays = kTillage;
  in.tillageCount = 2;
  in.dayOfYear = 120;
  in.minimumRainPause = 1;
  in.timeStep = timeStep;
  return in;
}

TEST(SiltingUpCell, HandDerivedCell) {
  // I_inf = B = 10 mm/h (C = D = 0), disposition E = 0.01 (F = G = H = 0), I_0 = 60.
  SiltingUpCoefficients k{60, 10, 0, 0, 0.01, 0, 0, 0};
  SiltingUpCellInput in = Input(kThirds, 100, 60);  // 100 mm in one hour
  in.cover = 0.5;
  SiltingUpCellState state;
  state.kineticEnergy = 500;  // kept: the rain pause 0 is below 1 day
  SiltingUpCellOutput out;
  ASSERT_EQ(ComputeSiltingUpCell(k, nullptr, in, state, out), -1);
  EXPECT_DOUBLE_EQ(state.timeSinceTillage, 20);
  EXPECT_EQ(state.rainPause, 0);
  EXPECT_DOUBLE_EQ(state.disposition, 0.01);
  // 28.33 J/m²/mm * 100 mm/h * (1 - 0.5) * 1 h + 500 = 1916.5 J/m²
  EXPECT_DOUBLE_EQ(state.kineticEnergy, 1916.5);
  // capacity 10 + 50 * exp(-19.165) = 10.0000002375 mm; runoff 100 - capacity
  EXPECT_NEAR(out.directRunoff, 89.9999997625, 1e-9);
  EXPECT_NEAR(out.waterInput, 10.0000002375, 1e-9);
  EXPECT_EQ(out.surfaceStorage, 100);
}

TEST(SiltingUpCell, DryStepLetsThePauseGrowAndEndsTheAccumulation) {
  SiltingUpCoefficients k;
  // 0.05 mm in an hour is 0.05 mm/h: no rain.
  SiltingUpCellInput in = Input(kThirds, 0.05, 60);
  SiltingUpCellState state;
  state.rainPause = 2;
  state.kineticEnergy = 300;
  SiltingUpCellOutput out;
  ASSERT_EQ(ComputeSiltingUpCell(k, nullptr, in, state, out), -1);
  EXPECT_DOUBLE_EQ(state.rainPause, 2 + 1.0 / 24);
  // The pause exceeds the minimum of 1 day: the energy starts again from this step's 0.
  EXPECT_EQ(state.kineticEnergy, 0);

  state.rainPause = 0.5;  // a shorter pause keeps the energy
  state.kineticEnergy = 300;
  ASSERT_EQ(ComputeSiltingUpCell(k, nullptr, in, state, out), -1);
  EXPECT_DOUBLE_EQ(state.kineticEnergy, 300);
}

TEST(SiltingUpCell, LandUseWithoutTillageGivesNoRunoffAndNoEnergy) {
  SiltingUpCoefficients k;
  SiltingUpCellInput in = Input(kSandy, 300, 60);  // far above any capacity
  in.tillageDays = kNoTillage;
  in.tillageCount = 0;
  SiltingUpCellState state;
  state.kineticEnergy = 50;
  SiltingUpCellOutput out;
  ASSERT_EQ(ComputeSiltingUpCell(k, nullptr, in, state, out), -1);
  EXPECT_EQ(state.timeSinceTillage, 0);
  EXPECT_EQ(state.kineticEnergy, 0);
  EXPECT_EQ(state.disposition, 0);
  EXPECT_EQ(out.directRunoff, 0);
  EXPECT_EQ(out.waterInput, 300);
}

// The fixed formula, written out here from its definition.
struct Expected {
  double disposition, energy, runoff;
};
Expected FixedFormula(const SiltingUpCoefficients& k, const double* f, double water, double storage,
                      double cover, double tsbb, double previousEnergy, bool keepsEnergy,
                      double step) {
  const double L[7] = {5.100385157531412, 2.1003620619491743, -1.0969100130080562,
                       7.100370545117563, 8.100370545117563,  9.100370545117563,
                       10.100370545117563};
  double sum = 0;
  for (int i = 0; i < 7; ++i) sum += f[i] * L[i];
  const double d = std::pow(10, 0.5 * sum);
  const double I = 60 / step * water;
  const double e = I <= 0.05 ? 0 : I < 76.2 ? 11.89 + 8.73 * std::log10(I) : 28.33;
  const double sdisp = k.E * std::pow(100 * f[0], k.F) * std::pow(d, k.G) * std::pow(tsbb, k.H);
  const double energy = e * I * (1 - cover) * step / 60 + (keepsEnergy ? previousEnergy : 0);
  const double iInf = k.B * std::pow(d, k.C) * std::pow(100 * f[0], k.D);
  const double capacity = (iInf + (k.A - iInf) * std::exp(-energy * sdisp)) * step / 60;
  // The standing water meets the crust first; only the new water that finds no room runs
  // off as this step's runoff.
  const double p = water + storage;
  const double admitted = std::min(p, capacity);
  return {sdisp, energy, p - admitted - (storage - std::min(storage, admitted))};
}

struct FormulaCase {
  const char* name;
  const double* fractions;
  double water;    // mm per step
  double storage;  // mm carried on the surface
  double cover;
  int day;
  double tsbb;
  double previousEnergy;
  double rainPause;  // before the step
  double step;       // minutes
};
const FormulaCase kFormulaCases[] = {
    {"heavy_rain_bare_soil", kThirds, 40, 0, 0, 120, 20, 0, 0, 60},
    {"moderate_rain_half_covered", kSandy, 12, 0, 0.5, 300, 50, 800, 0.2, 60},
    {"daily_step_stony_soil", kStony, 35, 0, 0.1, 50, 166, 2500, 0, 1440},
    {"tillage_day", kSandy, 30, 0, 0, 100, 0.3, 0, 3, 60},
    {"carried_surface_water", kThirds, 20, 45, 0.2, 120, 20, 1500, 0, 30},
    {"drizzle", kThirds, 0.02, 0, 0, 120, 20, 700, 0, 60},
};

SiltingUpCellInput InputOf(const FormulaCase& c) {
  SiltingUpCellInput in = Input(c.fractions, c.water, c.step);
  in.surfaceStorage = c.storage;
  in.cover = c.cover;
  in.dayOfYear = c.day;
  return in;
}

TEST(SiltingUpCell, FixedFormulaWithDefaultsAndOwnParameters) {
  const SiltingUpCoefficients defaults;
  const SiltingUpCoefficients own{50, 8, 0.4, -0.5, 0.02, -0.9, 0.6, -0.2};
  for (const SiltingUpCoefficients& k : {defaults, own}) {
    for (const FormulaCase& c : kFormulaCases) {
      SCOPED_TRACE(c.name);
      SiltingUpCellState state;
      state.kineticEnergy = c.previousEnergy;
      state.rainPause = c.rainPause;
      SiltingUpCellOutput out;
      const SiltingUpCellInput in = InputOf(c);
      ASSERT_EQ(ComputeSiltingUpCell(k, nullptr, in, state, out), -1);
      const double pause = c.water * 60 / c.step > 0.05 ? 0 : c.rainPause + c.step / 1440;
      const Expected x = FixedFormula(k, c.fractions, c.water, c.storage, c.cover, c.tsbb,
                                      c.previousEnergy, pause < 1, c.step);
      EXPECT_DOUBLE_EQ(state.timeSinceTillage, c.tsbb);
      EXPECT_DOUBLE_EQ(state.rainPause, pause);
      EXPECT_NEAR(state.disposition, x.disposition, 1e-12 * std::abs(x.disposition));
      EXPECT_NEAR(state.kineticEnergy, x.energy, 1e-9 * (1 + x.energy));
      EXPECT_NEAR(out.directRunoff, x.runoff, 1e-9 * (1 + x.runoff));
      // Water balance of the cell: the input and the standing water leave as runoff or
      // go on to the soil; nothing made, nothing lost, no negative input, and no more
      // runoff of the step than its new water.
      EXPECT_NEAR(out.directRunoff + out.standingRunoff + out.waterInput, c.water + c.storage,
                  1e-12 * (1 + c.water + c.storage));
      EXPECT_GE(out.waterInput, 0);
      EXPECT_LE(out.directRunoff, c.water);
      EXPECT_DOUBLE_EQ(out.surfaceStorage, c.water + c.storage);
    }
  }
}

// Standing water, which the surface routing left on the cell, was booked as runoff where it
// arose. It meets the crust first: what the crust admits of it goes on to the soil, what
// it does not admit stays standing water and is no runoff of this step. The step's new
// water goes on to the soil as far as the crust has room left; the rest of it is the
// step's runoff. A = B = 5 mm/h: the capacity is 5 mm in the hour whatever the energy.
TEST(SiltingUpCell, StandingWaterIsBookedOnceWhereItArose) {
  const SiltingUpCoefficients k{5, 5, 0, 0, 0.01, 0, 0, 0};
  struct Case {
    const char* name;
    double rain;      // new water of the step, mm
    double standing;  // water standing on the surface, mm
    bool tilled;
    double runoff;    // QDSU
    double kept;      // standing water the crust did not admit
    double admitted;  // to the soil
  };
  const Case cases[] = {
      {"dry_step_on_standing_water", 0, 40, true, 0, 35, 5},  // 5 of the 40 mm enter
      {"rain_on_standing_water", 3, 40, true, 3, 35, 5},      // the crust is busy: 3 run off
      {"standing_water_below_the_capacity", 3, 1.5, true, 0, 0, 4.5},  // all of 4.5 mm enter
      {"rain_above_the_capacity", 8, 0, true, 3, 0, 5},                // 8 - 5
      {"some_standing_water_and_rain", 8, 2, true, 5, 0, 5},           // 2 + 3 enter, 8 - 3 run off
      {"no_water", 0, 0, true, 0, 0, 0},
      {"untilled_land_admits_everything", 3, 40, false, 0, 0, 43},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SiltingUpCellInput in = Input(kThirds, c.rain, 60);
    in.surfaceStorage = c.standing;
    if (!c.tilled) {
      in.tillageDays = kNoTillage;
      in.tillageCount = 0;
    }
    SiltingUpCellState state;
    SiltingUpCellOutput out;
    ASSERT_EQ(ComputeSiltingUpCell(k, nullptr, in, state, out), -1);
    EXPECT_DOUBLE_EQ(out.directRunoff, c.runoff);
    EXPECT_DOUBLE_EQ(out.standingRunoff, c.kept);
    EXPECT_DOUBLE_EQ(out.waterInput, c.admitted);
    EXPECT_DOUBLE_EQ(out.surfaceStorage, c.rain + c.standing);
  }
}

// The default formula as user expressions (K diameter, L sand, O time since tillage,
// P intensity, Q energy, R step).
const std::vector<std::string> kDefaultExpressions = {
    "X=1",
    "Y=2",
    "Z=0.013*(100*L)^(-1.03)*K^0.7*O^(-0.19)",
    "W=(P>0.05)*((P<76.2)*(11.89+8.73*LOG10(P+(P<=0.05)))+(P>=76.2)*28.33)",
    "V=(12.2*K^0.52*(100*L)^(-0.64)+(65-12.2*K^0.52*(100*L)^(-0.64))*EXP(-Q*Z))*R/60",
};

TEST(SiltingUpCell, ExpressionsOfTheFixedFormulaGiveItsResults) {
  SiltingUpExpressions expressions;
  expressions.SetTexts(kDefaultExpressions);
  EXPECT_EQ(expressions.capacityStart, 4u);
  SiltingUpEvaluator evaluator(expressions);
  const SiltingUpCoefficients k;
  for (const FormulaCase& c : kFormulaCases) {
    SCOPED_TRACE(c.name);
    const SiltingUpCellInput in = InputOf(c);
    SiltingUpCellState fixed, user;
    fixed.kineticEnergy = user.kineticEnergy = c.previousEnergy;
    fixed.rainPause = user.rainPause = c.rainPause;
    SiltingUpCellOutput fixedOut, userOut;
    ASSERT_EQ(ComputeSiltingUpCell(k, nullptr, in, fixed, fixedOut), -1);
    ASSERT_EQ(ComputeSiltingUpCell(k, &evaluator, in, user, userOut), -1)
        << evaluator.Parser().ResultText();
    EXPECT_DOUBLE_EQ(user.disposition, fixed.disposition);
    EXPECT_DOUBLE_EQ(user.kineticEnergy, fixed.kineticEnergy);
    EXPECT_DOUBLE_EQ(user.rainPause, fixed.rainPause);
    EXPECT_DOUBLE_EQ(userOut.directRunoff, fixedOut.directRunoff);
    EXPECT_DOUBLE_EQ(userOut.waterInput, fixedOut.waterInput);
  }
}

TEST(SiltingUpCell, ExpressionsSeeTheSoilParametersAndTheCell) {
  // A..J are SU_PAR01..SU_PAR10; V is evaluated after the energy, with Q the new energy.
  SiltingUpExpressions expressions;
  expressions.SetTexts({"Z=A+J", "W=0", "V=Q+R+M*0", "X=V"});
  SiltingUpEvaluator evaluator(expressions);
  const double parameters[10] = {0.25, 2, 3, 4, 5, 6, 7, 8, 9, 0.5};
  SiltingUpCellInput in = Input(kThirds, 100, 60);
  in.soilParameters = parameters;
  SiltingUpCellState state;
  state.kineticEnergy = 7;  // kept, W = 0 adds nothing
  SiltingUpCellOutput out;
  ASSERT_EQ(ComputeSiltingUpCell(SiltingUpCoefficients{}, &evaluator, in, state, out), -1);
  EXPECT_EQ(state.disposition, 0.75);  // 0.25 + 0.5
  EXPECT_EQ(state.kineticEnergy, 7);
  // capacity V = 7 + 60 = 67 mm; runoff 100 - 67
  EXPECT_EQ(out.directRunoff, 33);
  // Variables left over from one cell are gone at the next: an undefined name fails.
  expressions.SetTexts({"Z=Ans2+1", "V=1"});
  SiltingUpEvaluator second(expressions);
  ASSERT_EQ(ComputeSiltingUpCell(SiltingUpCoefficients{}, &second, in, state, out), 0);
  EXPECT_THAT(second.Parser().ResultText(), HasSubstr("Error: "));
}

TEST(SiltingUpCell, FailingExpressionIsReportedWithItsIndex) {
  SiltingUpExpressions expressions;
  expressions.SetTexts({"Z=1", "X=A+", "V=2"});
  SiltingUpEvaluator evaluator(expressions);
  SiltingUpCellInput in = Input(kThirds, 10, 60);
  SiltingUpCellState state;
  SiltingUpCellOutput out;
  EXPECT_EQ(ComputeSiltingUpCell(SiltingUpCoefficients{}, &evaluator, in, state, out), 1);
  EXPECT_EQ(evaluator.Parser().ResultText(), "Error: Unexpected end of expression (col 5)");
}

}  // namespace
}  // namespace hydmo
