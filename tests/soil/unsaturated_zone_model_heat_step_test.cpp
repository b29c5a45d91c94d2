// Heat transfer through whole time steps of the soil model: the first step's straight
// line, its steady profile kept step after step, the heat outputs and control rows, and
// the pre-spin-up from the degree days of the air temperature with its refusals.
#include <cmath>
#include <filesystem>
#include <sstream>

#include "runoff_step_fixture.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;

// Saturated columns of the fixture's soil (porosity 0.43, dry conductivity of the
// section, 0.58 W/(m·K)) conduct λd^0.57 · λx^0.43 with water or ice (λx).
double SaturatedConductivity(double phase) {
  return std::pow(0.58, 0.57) * std::pow(phase, 0.43);
}

class HeatSteps : public RunoffStepTest {
 protected:
  // Heat method `method` with the stack, thaw-depth and SE outputs under their write
  // codes, the control point at cell (1, 2) and the thaw-depth statistic.
  void BuildHeatRun(int method, int writeCode = 1) {
    more_ = SoilSolverTest::HeatSection(method);
    const std::string code = std::to_string(writeCode);
    more_ = more_.substr(0, more_.find("temp_point.txt")) +
            "temp_point.txt\nthaw.stat 2001\ntemper.stack\n" + code + "\nthaw.asc\n" + code +
            "\nse.stack\n" + code + "\n";
    auto lines = Lines();
    lines[74] = "1 2  control point";
    // Text grids and stacks: the binary ones are written through MPI.
    c_.writeAscii = true;
    BuildRun(lines, true,
             {{"temperature", std::vector<double>(8, air_)},
              {"T_Lower_Boundary_Condition", std::vector<double>(8, lower_)}});
    // Flat: the saturated columns stay at rest.
    Fill("tangens_beta", 0);
    ASSERT_EQ(SetUpTracers(), 0) << Console();
  }
  StackMatrix Temperatures() { return ModelStack("Soil_Temperature_Stack"); }
  // The straight line of the first step at layer k of a column of twelve 0.2 m layers.
  double Line(int k) const {
    const double w = (k - 0.5) * 0.2 / 2.4;
    return (1 - w) * air_ + w * lower_;
  }
  // A file of the output directory whose name starts with the name.
  bool Written(const std::string& name) {
    for (const auto& e : std::filesystem::directory_iterator(Path("out")))
      if (e.path().filename().string().rfind(name, 0) == 0) return true;
    return false;
  }
  double air_ = 9, lower_ = 3;
};

class HeatMethods : public HeatSteps, public ::testing::WithParamInterface<int> {};

TEST_P(HeatMethods, FirstStepLaysTheLineWhichStaysSteady) {
  BuildHeatRun(GetParam());
  const ModelDate first{0, 0, 1, 1, 2001};
  model_->PrepareTimeStep(first);
  StackMatrix t = Temperatures();
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c < kCols; ++c) {
      EXPECT_EQ(t[r][c][0], lower_);
      for (int k = 1; k <= 12; ++k) EXPECT_NEAR(t[r][c][k], Line(k), 1e-12) << k;
    }
    // Outside the zones: nodata at every level.
    for (int k = 0; k <= 12; ++k) EXPECT_EQ(t[r][kCols][k], kNodata);
  }
  EXPECT_FALSE(model_->GetHeatTransfer().initialiseSoilTemperature);
  for (int k = 0; k < model_->GetSubstepCount(); ++k) model_->RunSubStep(first);
  model_->FinishTimeStep(first);
  // The line is the steady profile of the uniform saturated columns (1 and 3): it stays.
  for (int step = 1; step < 24; ++step) Step(step, 0);
  for (int r = 1; r <= kRows; ++r)
    for (int c : {1, 3})
      for (int k = 1; k <= 12; ++k)
        EXPECT_NEAR(t[r][c][k], Line(k), 1e-9) << r << " " << c << " " << k;
}

INSTANTIATE_TEST_SUITE_P(ExplicitAndImplicit, HeatMethods, ::testing::Values(1, 11),
                         [](const auto& info) { return "method" + std::to_string(info.param); });

TEST_F(HeatSteps, OutputsAndControlRowsByTheirCodes) {
  BuildHeatRun(1);
  for (int step = 0; step < 3; ++step) Step(step, 0);
  for (const char* f : {"temper.stack", "se.stack", "thaw.asc"}) EXPECT_TRUE(Written(f)) << f;
  model_->FlushBuffers();
  // One temperature row per sub-step at the control cell, one thaw-depth statistic row
  // per step.
  EXPECT_EQ(DataRows(Path("out/temp_point.txt")), 3 * model_->GetSubstepCount());
  EXPECT_EQ(DataRows(Path("out/thaw.stat")), 3);
  std::istringstream rows(ReadFile(Path("out/temp_point.txt")));
  std::string line, last;
  while (std::getline(rows, line))
    if (!line.empty()) last = line;
  std::ostringstream expected;
  expected << "2001\t1\t1\t2";
  for (int k = 1; k <= 12; ++k) expected << "\t" << Temperatures()[1][2][k];
  EXPECT_EQ(last, expected.str());
}

TEST_F(HeatSteps, MethodZeroWritesNoTemperatureRows) {
  BuildHeatRun(0);
  for (int step = 0; step < 2; ++step) Step(step, 0);
  model_->FlushBuffers();
  EXPECT_EQ(DataRows(Path("out/temp_point.txt")), 0);
  EXPECT_EQ(DataRows(Path("out/thaw.stat")), 0);
}

TEST_F(HeatSteps, PreSpinUpSetsTheProfileFromDegreeDays) {
  BuildHeatRun(1);
  // Two days of hourly steps: row 1 at −2 °C then +4 °C (2 and 4 degree days), row 2 at
  // −3 °C then +4 °C.
  GridMatrix air = RegisteredGrid("temperature");
  for (int step = 0; step < 48; ++step) {
    for (int c = 1; c < kCols; ++c) {
      air[1][c] = step < 24 ? -2 : 4;
      air[2][c] = step < 24 ? -3 : 4;
    }
    // The step ending at hour + 1; the day ends with the step that ends at 24:00.
    model_->AccumulatePreSpinUpTemperatures({0, step % 24 + 1, 1 + step / 24, 1, 2001});
  }
  model_->SetPreSpinUpSoilTemperatures();
  model_->FlushBuffers();
  EXPECT_FALSE(model_->GetHeatTransfer().initialiseSoilTemperature);
  for (const char* f : {"FreezingDegreeDays", "thawingDegreeDays", "AnnualTemperature"})
    EXPECT_TRUE(Written(f)) << f;
  EXPECT_FALSE(Written("DailyTemperature"));
  EXPECT_TRUE(Written("Soil_Temperature_Stack"));
  // The sums are gone from the grid table.
  EXPECT_FALSE(HasGrid("FreezingDegreeDays"));
  EXPECT_FALSE(HasGrid("DailyTemperature"));

  // TTOP of the saturated columns (1 and 3) with n-factors 1 and Y = 48 h in years.
  const double kT = SaturatedConductivity(0.5562), kF = SaturatedConductivity(2.33);
  const double years = 48.0 / (365.25 * 24);
  auto ttop = [&](double freezing, double thawing) {
    return (kT * thawing - kF * freezing) / (365 * kF * years);
  };
  StackMatrix t = Temperatures();
  const double gradientThawed = 0.06 * 0.2 / kT;  // K per 0.2 m layer
  // Row 1: kT·4 > kF·2, no permafrost: the mean air of 1 °C at the top, the gradient below.
  ASSERT_GT(ttop(2, 4), 0);
  for (int c : {1, 3})
    for (int k = 1; k <= 12; ++k)
      EXPECT_NEAR(t[1][c][k], 1 + (k - 1) * gradientThawed, 1e-9) << c << " " << k;
  // Row 2: permafrost top I at k = 5 (1 m), frozen below; the line to the mean air of
  // 0.5 °C above it, level 0 included.
  const double i = ttop(3, 4);
  ASSERT_LT(i, 0);
  for (int c : {1, 3}) {
    EXPECT_NEAR(t[2][c][5], i, 1e-9);
    EXPECT_NEAR(t[2][c][6], i + 0.06 * 0.2 / kF, 1e-9);
    for (int l = 0; l < 5; ++l)
      EXPECT_NEAR(t[2][c][l], (l * 0.2 * i + (1.0 - l * 0.2) * 0.5) / 1.0, 1e-9) << l;
  }
  // The first step then keeps the profile.
  const double kept = t[2][1][5];
  model_->PrepareTimeStep({0, 0, 3, 1, 2001});
  EXPECT_EQ(t[2][1][5], kept);
}

TEST_F(RunoffStepTest, PreSpinUpWithoutHeatTransferIs1040) {
  BuildRun(Lines());
  console_.str("");
  EXPECT_EQ(ExitCodeOf([&] {
              model_->AccumulatePreSpinUpTemperatures({0, 1, 1, 1, 2001});
            }),
            exit_codes::kPreSpinUpWithoutHeat);
  ExpectFatal("heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!");
}

TEST_F(HeatSteps, PreSpinUpWithoutFreeGridsIs12) {
  BuildHeatRun(1);
  for (int i = table_.FirstFreeIndex(); i > 0; i = table_.FirstFreeIndex(i + 1))
    RegisterNamedGrid(table_[i], "taken" + std::to_string(i), zones_);
  console_.str("");
  EXPECT_EQ(ExitCodeOf([&] {
              model_->AccumulatePreSpinUpTemperatures({0, 1, 1, 1, 2001});
            }),
            exit_codes::kGridTable);
  ExpectFatal("no more free grids in memory, (max. " + std::to_string(kGridTableLimit) + ")!");
  for (int i = 1; i < kGridTableLimit; ++i)
    if (table_[i].gridName.rfind("taken", 0) == 0) table_[i].SetEmpty();
}

}  // namespace
}  // namespace hydmo::test
