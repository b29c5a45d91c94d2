// Snow layers on the soil columns through whole time steps: the totals the cell writes
// after its sub-steps, and the water of snow and soil over a melt.
#include <omp.h>

#include <cmath>
#include <cstring>

#include "runoff_step_fixture.h"
#include "snow_setup_fixture.h"

namespace hydmo::test {
namespace {

class SnowSteps : public RunoffStepTest {
 protected:
  // Heat method 11 with two snow layers of 0.1 m (dry density 300 kg/m³) over every column,
  // the air at air_ and the snow model's grids.
  void BuildSnowRun() {
    more_ = SoilSolverTest::HeatSection(11) + "[LayeredSnowProperties]\n1\n" +
            SnowType(1, 2, "  DryDensity = 300;\n") + Section("[LayeredSnowModel]", SnowLines());
    // Text grids and stacks: the binary ones are written through MPI.
    c_.writeAscii = true;
    BuildRun(Lines(), true, SnowLayerInputs(air_));
    Fill("tangens_beta", 0);
    ASSERT_EQ(SetUpTracers(), 0) << Console();
    ASSERT_TRUE(model_->IsLayeredSnowActive());
  }
  // mm of solid snow in both layers of every column, at −5 °C.
  void Snow(double solid) {
    StackMatrix s = ModelStack("SnowWaterEquivalentSolid");
    StackMatrix t = ModelStack("Temperature_Stack_Snow");
    GridMatrix total = RegisteredGrid("snow_storage_total");
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c < kCols; ++c) {
        for (int k = 1; k <= 2; ++k) {
          s[r][c][k] = solid;
          t[r][c][k] = -5;
        }
        total[r][c] = 2 * solid;
      }
  }
  double SnowWater(int r, int c) {
    double w = 0;
    for (int k = 1; k <= 2; ++k)
      w += ModelStack("SnowWaterEquivalentSolid")[r][c][k] +
           ModelStack("SnowWaterEquivalentLiquid")[r][c][k];
    return w;
  }
  double SoilWater(int r, int c) {
    double w = 0;
    for (int k = 1; k <= n_; ++k) w += 1000 * 0.2 * stacks_["theta"][r][c][k];
    return w;
  }
  // The solver's grids and stacks (SoilSolverTest::Snapshot), then the snow levels and
  // the snow model's grids.
  static constexpr const char* kSnowStacks[] = {"SnowWaterEquivalentSolid",
                                                "SnowWaterEquivalentLiquid",
                                                "SnowLayerThickness",
                                                "SnowDensity",
                                                "Temperature_Stack_Snow",
                                                "theta_Snow",
                                                "hydraulic_heads_Snow",
                                                "geodetic_height_Snow",
                                                "q_down_Snow"};
  static constexpr const char* kSnowGrids[] = {"snowstorage_solid",  "snowstorage_liquid",
                                               "snow_storage_total", "melt_from_snowcover",
                                               "upperIndexSnow",     "temperature"};
  std::vector<double> SnowSnapshot() {
    std::vector<double> v = Snapshot();
    for (const char* name : kSnowStacks)
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c < kCols; ++c)
          v.insert(v.end(), ModelStack(name)[r][c], ModelStack(name)[r][c] + 3);
    for (const char* name : kSnowGrids)
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c < kCols; ++c) v.push_back(RegisteredGrid(name)[r][c]);
    return v;
  }
  void SnowRestore(const std::vector<double>& v) {
    Restore(v);
    auto it = v.begin() + static_cast<std::ptrdiff_t>(Snapshot().size());
    for (const char* name : kSnowStacks)
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c < kCols; ++c, it += 3) std::copy(it, it + 3, ModelStack(name)[r][c]);
    for (const char* name : kSnowGrids)
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c < kCols; ++c) RegisteredGrid(name)[r][c] = *it++;
  }
  // The air of hour t: a cold night, then a warm day.
  void SetAir(int t) {
    GridMatrix air = RegisteredGrid("temperature");
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c < kCols; ++c) air[r][c] = t < 4 ? -3 : 8;
  }
  double Value(const std::string& name, int r, int c) const { return RegisteredGrid(name)[r][c]; }
  double air_ = -3;
};

TEST_F(SnowSteps, TotalsAfterTheCellAndTheWaterOverAMelt) {
  BuildSnowRun();
  Snow(20);
  double before[3][5] = {};
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c < kCols; ++c) before[r][c] = SnowWater(r, c) + SoilWater(r, c);
  double runoff[3][5] = {};
  for (int t = 0; t < 24; ++t) {
    double total[3][5] = {};
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c < kCols; ++c) total[r][c] = Value("snow_storage_total", r, c);
    SetAir(t);
    Step(t, 0);
    EXPECT_LT(model_->GetSolverCounters().largestImbalance, 1e-9);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c < kCols; ++c) {
        SCOPED_TRACE(std::to_string(t) + ": " + std::to_string(r) + "," + std::to_string(c));
        runoff[r][c] += direct_[t][r][c] + inter_[t][r][c];
        StackMatrix solid = ModelStack("SnowWaterEquivalentSolid");
        StackMatrix liquid = ModelStack("SnowWaterEquivalentLiquid");
        // Level 0 holds the sums of the layers; the snow model's storages follow them.
        EXPECT_DOUBLE_EQ(solid[r][c][0], solid[r][c][1] + solid[r][c][2]);
        EXPECT_DOUBLE_EQ(liquid[r][c][0], liquid[r][c][1] + liquid[r][c][2]);
        EXPECT_EQ(Value("snowstorage_solid", r, c), solid[r][c][0]);
        EXPECT_EQ(Value("snowstorage_liquid", r, c), liquid[r][c][0]);
        EXPECT_EQ(Value("snow_storage_total", r, c), solid[r][c][0] + liquid[r][c][0]);
        // What the pack lost since the last coupling sub-step, never negative.
        EXPECT_GE(Value("melt_from_snowcover", r, c), 0);
        EXPECT_LE(Value("snow_storage_total", r, c), total[r][c] + 1e-9);
        for (int k = 0; k <= 2; ++k) EXPECT_TRUE(std::isfinite(solid[r][c][k]));
      }
    }
  }
  // No water comes in and the saturated columns take none: the warm day melts the pack,
  // and what the snow lost left as runoff.
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c < kCols; ++c) {
      EXPECT_EQ(Value("snow_storage_total", r, c), 0) << r << "," << c;
      EXPECT_NEAR(SnowWater(r, c) + SoilWater(r, c) + runoff[r][c], before[r][c], 1e-6)
          << r << "," << c;
    }
}

// A downpour on a cold pack: what the top of the pack cannot take runs off as the water
// that did not infiltrate does, and none is lost.
TEST_F(SnowSteps, RainThePackCannotTakeRunsOff) {
  BuildSnowRun();
  Snow(20);
  const double rain = 200;
  double before[3][5] = {};
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c < kCols; ++c) before[r][c] = SnowWater(r, c) + SoilWater(r, c);
  Step(0, rain);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c < kCols; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      EXPECT_GT(Value("snow_storage_total", r, c), 0);  // the pack is still there
      EXPECT_NEAR(SnowWater(r, c) + SoilWater(r, c) + direct_[0][r][c] + inter_[0][r][c],
                  before[r][c] + rain, 1e-6);
    }
}

// The dynamic step counts from the top of the pack: under rain its layers of snow of
// 1e-2 m/s (20 mm at 300 kg/m³: 0.067 m, conducted in 7 s) ask for 900 s / 30 s (the
// shortest step) = 30 solver sub-steps, the soil below (0.2 m at 1e-4 m/s: 2000 s) for one.
TEST_F(SnowSteps, DynamicStepCountsFromTheTopOfThePack) {
  more_ = SoilSolverTest::HeatSection(11) +
          "[LayeredSnowProperties]\n1\n1 snow {\n  method = MultipleHorizons;\n  layers = 2;\n"
          "  ksat = 1e-2;\n  theta_sat = 0.9;\n  theta_res = 0.02;\n  alpha = 10;\n"
          "  Par_n = 2;\n  thickness = 0.1;\n  DryDensity = 300;\n}\n" +
          Section("[LayeredSnowModel]", SnowLines());
  c_.writeAscii = true;
  BuildRun(WithMethod3(Lines()), true, SnowLayerInputs(air_));
  Fill("tangens_beta", 0);
  ASSERT_EQ(SetUpTracers(), 0) << Console();
  Snow(20);
  // Column 4 keeps no snow.
  for (int r = 1; r <= kRows; ++r) {
    for (int k = 1; k <= 2; ++k) ModelStack("SnowWaterEquivalentSolid")[r][4][k] = 0;
    RegisteredGrid("snow_storage_total")[r][4] = 0;
  }
  Step(0, 2);
  for (int r = 1; r <= kRows; ++r) {
    SCOPED_TRACE(r);
    EXPECT_GE(Value("number_of_substeps", r, 1), 30);
    EXPECT_LT(Value("number_of_substeps", r, 4), 30);
  }
}

TEST_F(SnowSteps, SameResultsWithOneAndFourThreads) {
  BuildSnowRun();
  Snow(20);
  // The first step sets the start temperatures and snow indices once.
  Step(0, 0);
  const int threads = omp_get_max_threads();
  const std::vector<double> start = SnowSnapshot();
  std::vector<double> results[2];
  for (int i = 0; i < 2; ++i) {
    SnowRestore(start);
    omp_set_num_threads(i == 0 ? 1 : 4);
    for (int t = 1; t < 16; ++t) {
      SetAir(t);
      Step(t, 0.5);
    }
    results[i] = SnowSnapshot();
  }
  omp_set_num_threads(threads);
  ASSERT_EQ(results[0].size(), results[1].size());
  EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(double)),
            0);
  // The pack changed on the way.
  EXPECT_NE(results[0], start);
}

}  // namespace
}  // namespace hydmo::test
