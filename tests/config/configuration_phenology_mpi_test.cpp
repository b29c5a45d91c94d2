// The dynamic phenology in the time steps of a run, on any number of processes: the
// daily mean of the step temperatures, the end of the day with and without the
// "timestep" key, the seven-day mean, the start of the vegetation and the daily refresh
// of the parameter grids.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <string>
#include <vector>

#include "configuration_setup_fixture.h"

namespace hydmo {
namespace {

using test::AsciiGrid;
using test::ControlFile;
using test::IsCorner;
using test::kNodata;
using ::testing::HasSubstr;
using ::testing::Not;

bool IsLarch(int c) {
  return c <= 3;
}

const std::string kLists =
    "  Albedo = 0.15, 0.2, 0.25, 0.2, 0.15;\n  rsc = 80, 60, 50, 60, 80;\n"
    "  LAI = 1, 2, 4, 3, 1;\n  Z0 = 0.1, 0.2, 0.4, 0.3, 0.1;\n  VCF = 0.5, 0.6, 0.9, 0.8, 0.5;\n"
    "  RootDepth = 0.2, 0.4, 0.8, 0.6, 0.2;\n  AltDep = 0, 0, 0, 0, 0;\n";

class PhenologyMpiTest : public test::SetUpMpiTest {
 protected:
  void SetUp() override {
    SetUpMpiTest::SetUp();
    WriteZonesWithoutCorners();
    Write("landuse.asc", AsciiGrid(shape_, [](int, int c) { return IsLarch(c) ? 5.0 : 1.0; }));
    control_.standardGrids = {"landuse.asc landuse 0",
                              "albedo albedo 0 readcode=0 defaultValue=0.2"};
    SetLandUse("");
  }
  void TearDown() override {
    for (GridMatrix g : fixtures_) config_->FreeMatrix(g, 1, 6, 1, 6);
    SetUpMpiTest::TearDown();
  }
  void SetLandUse(const std::string& larchExtra) {
    control_.landUse =
        "[landuse_table]\n2\n"
        "5 larch { method = DynamicPhenology_1;\n  RootDist = 1; TReduWet = 0.9; HReduDry = 6;\n"
        "  JulDays = 1, 90, -1, 30, 366;\n  F* = 20; DP1_t1_dorm = 1; DP1_T_Bf = 5;\n"
        "  JDReset_TStart = 300; maxStartJDforDP1 = 150;\n" +
        larchExtra + kLists + "}\n" +
        "1 grass { method = VariableDayCount;\n  RootDist = 1; TReduWet = 0.9; HReduDry = 3;\n"
        "  JulDays = 1, 120, 180, 250, 366;\n" +
        kLists + "}\n\n";
  }
  // A grid published by another component, whole on every process.
  GridMatrix Publish(const std::string& name, double value) {
    GridMatrix grid = config_->matrix(1, 6, 1, 6, 6);
    for (int r = 1; r <= 6; ++r)
      for (int c = 1; c <= 6; ++c) grid[r][c] = value;
    config_->RegisterGrid(table_->FirstFreeIndex(1), name, grid, nullptr, 1, name, 0, 1, 6);
    fixtures_.push_back(grid);
    return grid;
  }
  // Hourly steps of one day of January 2001.
  void HourlyDay(int day, int firstHour = 0, int lastHour = 23) {
    for (int hour = firstHour; hour <= lastHour; ++hour)
      ASSERT_EQ(test::ExitCodeOf([&] {
                  config_->UpdateDynamicPhenology({0, hour, day, 1, 2001}, 60);
                }),
                0)
          << Console();
  }
  double OwnValue(const std::string& name, bool larch) {
    const GridMatrix grid = Grid(name);
    double value = std::nan("");
    ForOwnCells([&](int r, int c) {
      if (IsLarch(c) == larch) value = grid[r][c];
    });
    return value;
  }

  ControlFile control_;
  std::vector<GridMatrix> fixtures_;
};

TEST_F(PhenologyMpiTest, HourlyStepsMakeDailyMeansThatDriveTheStart) {
  ASSERT_EQ(Run(control_, 23), 0) << Console();
  Publish("temperature", 23.4);
  // 23 hourly steps of 23.4 degrees: 23 * 23.4 / 24 so far; no end of day yet.
  HourlyDay(1, 0, 22);
  EXPECT_NEAR(OwnValue("TemperatureAVG", true), 23 * 23.4 / 24, 1e-12);
  EXPECT_NEAR(OwnValue("SumOfForcingUnits1", true), 0, 0);
  // 23:00 + 60 minutes ends the day: the daily mean 23.4 is 18.4 above the base of 5,
  // which gives 14.2 forcing units (not yet past F* = 20).
  HourlyDay(1, 23, 23);
  ASSERT_FALSE(HasFailure());
  EXPECT_NEAR(OwnValue("TemperatureMOVAVG7", true), 23.4, 1e-12);
  EXPECT_EQ(OwnValue("TemperatureAVG", true), 0);
  EXPECT_NEAR(OwnValue("SumOfForcingUnits1", true), 14.2, 1e-9);
  EXPECT_EQ(OwnValue("Pheno_start1", true), -1);
  ExpectLogged("   actual parameters 1.1.2001 23. h (time of meteo data)");
  // Day 2: 28.4 units, past F*: the vegetation starts on day 2.
  HourlyDay(2);
  EXPECT_NEAR(OwnValue("SumOfForcingUnits1", true), 28.4, 1e-9);
  EXPECT_EQ(OwnValue("Pheno_start1", true), 2);
  // The grass follows its fix points day by day: LAI 1 on day 1, on day 2 between day 1
  // (1) and day 120 (2): 1 + 1/119.
  EXPECT_NEAR(OwnValue("leaf_area_index1", false), 120.0 / 119, 1e-12);
  // 48 steps of the vegetation period for the balance (start 0, stop 0).
  EXPECT_EQ(OwnValue("VegetationDuration1", false), 48);
  EXPECT_EQ(OwnValue("VegetationDuration1", true), 48);
}

TEST_F(PhenologyMpiTest, DailyStepsEndADayEveryStep) {
  ASSERT_EQ(Run(control_, 23), 0) << Console();
  GridMatrix temperature = Publish("temperature", 10);
  // Steps of 1440 minutes at 0:00: the mean of the days so far, three days on day 3.
  const double daily[4] = {0, 10, 20, 30};
  for (int day = 1; day <= 3; ++day) {
    for (int r = 1; r <= 6; ++r)
      for (int c = 1; c <= 6; ++c) temperature[r][c] = daily[day];
    ASSERT_EQ(test::ExitCodeOf([&] {
                config_->UpdateDynamicPhenology({0, 0, day, 1, 2001}, 1440);
              }),
              0);
  }
  EXPECT_NEAR(OwnValue("TemperatureMOVAVG7", true), 20, 1e-12);
  // No progress line at hour 0.
  if (rank_ == 0) {
    EXPECT_THAT(Console(), Not(HasSubstr("actual parameters")));
  }
}

// Daily steps stamped at 24:00 of their day, as the station files of a daily run are: each
// step ends its day and refreshes the parameters of that day. Across the grass's fix point
// on day 120 (LAI 2), between 1 on day 1 and 4 on day 180: day 119 (29 April 2001) gives
// 1 + 118/119, day 120 gives 2, day 121 (1 May) 2 + 1 * 2/60.
TEST_F(PhenologyMpiTest, DailyStepsAt24RefreshTheParametersOfTheirDay) {
  ASSERT_EQ(Run(control_, 23), 0) << Console();
  Publish("temperature", 10);
  struct Case {
    int day, month;
    double lai;
  };
  for (const Case& k : {Case{29, 4, 1 + 118.0 / 119}, Case{30, 4, 2.0}, Case{1, 5, 2 + 2.0 / 60}}) {
    SCOPED_TRACE(k.day);
    ASSERT_EQ(test::ExitCodeOf([&] {
                config_->UpdateDynamicPhenology({0, 24, k.day, k.month, 2001}, 1440);
              }),
              0)
        << Console();
    EXPECT_NEAR(OwnValue("leaf_area_index1", false), k.lai, 1e-12);
  }
  // Three ends of days: the seven-day mean of the larch holds three daily means of 10.
  EXPECT_NEAR(OwnValue("TemperatureMOVAVG7", true), 10, 1e-12);
  ExpectLogged("   actual parameters 1.5.2001 24. h (time of meteo data)");
}

TEST_F(PhenologyMpiTest, TheEndOfADayIsFoundWithoutTheTimestepKey) {
  control_.outputInterval = "[output_interval]\n24\n1\n0\n60\nWriteDoubleGrids = 1\n\n";
  control_.modelTime = "[model_time]\n0\n1\n1\n2001\n23\n31\n12\n2001\n\n";
  ASSERT_EQ(Run(control_, 23), 0) << Console();
  EXPECT_EQ(config_->GetOutputSettings().timeStep, 0);
  Publish("temperature", 23.4);
  config_->SetProgressInterval(0);  // no progress line at all
  HourlyDay(1);
  EXPECT_NEAR(OwnValue("TemperatureMOVAVG7", true), 23.4, 1e-12);
  EXPECT_NEAR(OwnValue("SumOfForcingUnits1", true), 14.2, 1e-9);
  if (rank_ == 0) {
    EXPECT_THAT(Console(), Not(HasSubstr("actual parameters")));
  }
}

TEST_F(PhenologyMpiTest, SoilWaterStressSpeedsUpTheForcing) {
  // StressFactorDynPhen 2 with a soil water value of 78 on the scale of HReduDry 6 to
  // 150: B = 0.5, the forcing counts 1 + 2 * 0.5 = 2 times, 28.4 on day 1.
  SetLandUse("  StressFactorDynPhen = 2;\n");
  ASSERT_EQ(Run(control_, 23), 0) << Console();
  Publish("temperature", 23.4);
  Publish("MeanThetaInRootZone", 78);
  HourlyDay(1);
  EXPECT_NEAR(OwnValue("SumOfForcingUnits1", true), 28.4, 1e-9);
  EXPECT_EQ(OwnValue("Pheno_start1", true), 1);
}

TEST_F(PhenologyMpiTest, TheTemperatureGridIsRequired) {
  ASSERT_EQ(Run(control_, 23), 0) << Console();
  EXPECT_EQ(test::ExitCodeOf([&] { config_->UpdateDynamicPhenology({0, 0, 1, 1, 2001}, 60); }), 33);
  ExpectFatal(
      "could not find grid with label \"temperature\". \nThis grid must be present (either by "
      "interpolating or by reading or as standard grid) for using dynamic phenology");
}

}  // namespace
}  // namespace hydmo
