// The day kernels of the dynamic phenology, driven by daily temperature series through
// the events of each method, and the class keys of the spin-up units.
#include "config/phenology.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/land_use_table.h"
#include "config/spin_up.h"
#include "core/diagnostics.h"
#include "test_util.h"

namespace hydmo {
namespace {

constexpr double kNodata = -9999;

TEST(PhenologyRates, ForcingAndChillingFollowTheirCurves) {
  // Half of 28.4 at 18.4 degrees above the base; nothing at or below it.
  EXPECT_NEAR(SigmoidForcingRate(23.4, 5), 14.2, 1e-12);
  EXPECT_EQ(SigmoidForcingRate(5, 5), 0);
  EXPECT_EQ(SigmoidForcingRate(-3, 5), 0);
  EXPECT_NEAR(SigmoidForcingRate(100, 5), 28.4, 1e-4);  // 28.4 / (1 + exp(-14.2))
  EXPECT_EQ(DegreeDayRate(12, 5), 7);
  EXPECT_EQ(DegreeDayRate(4, 5), 0);
  // Chilling with the defaults -3.4 and 12 around the optimum 4.
  struct Case {
    double t;
    double rate;
  } cases[] = {{4, 1}, {0, 3.4 / 7.4}, {8, 0.5}, {12, 0}, {20, 0}, {-3.4, 0}, {-10, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_NEAR(ChillingRate(c.t, -3.4, 4, 12), c.rate, 1e-12);
  }
  // Soil water: psi 78 with HReduDry 6 is half way to 150: B = 0.5, factor 1 + 2 * 0.5.
  EXPECT_DOUBLE_EQ(SoilWaterForcingFactor(2, 78, 6, true), 2);
  EXPECT_DOUBLE_EQ(SoilWaterForcingFactor(2, 5, 6, true), 1);    // below HReduDry
  EXPECT_DOUBLE_EQ(SoilWaterForcingFactor(2, 78, 6, false), 1);  // no soil-water grid
  EXPECT_DOUBLE_EQ(SoilWaterForcingFactor(0, 78, 6, true), 1);   // no weight
}

TEST(PhenologyRates, FixPointSearchStopsAtUnknownAndUnusedLevels) {
  // Levels 0..5; the entry uses four fix points, the fifth level is nodata.
  const double q[6] = {0, 1, 100, -1, 366, kNodata};
  EXPECT_EQ(FindFixPointInStack(q, 5, 1, kNodata), 1);
  EXPECT_EQ(FindFixPointInStack(q, 5, 50, kNodata), 2);
  EXPECT_EQ(FindFixPointInStack(q, 5, 150, kNodata), 3);  // fix point 3 not known yet
  const double known[6] = {0, 1, 100, 150, 366, kNodata};
  EXPECT_EQ(FindFixPointInStack(known, 5, 200, kNodata), 4);
  EXPECT_EQ(FindFixPointInStack(known, 5, 366, kNodata), 4);
  // Never past the last level of the stack.
  const double full[4] = {0, 10, 20, 30};
  EXPECT_EQ(FindFixPointInStack(full, 3, 40, kNodata), 3);
}

TEST(SpinUpClasses, KeysOfFourDigitsAndAnApostrophe) {
  EXPECT_EQ(SpinUpClass(1250, 100, false), 12);
  EXPECT_EQ(SpinUpKeyPart(12), "0012'");
  EXPECT_EQ(SpinUpClass(1250, 1, true), 35);  // sqrt 1250 = 35.36
  EXPECT_EQ(SpinUpClass(-25, 10, false), -3);
  EXPECT_EQ(SpinUpKeyPart(-3), "-003'");
  EXPECT_EQ(SpinUpClass(-400, 1, true), 20);  // the root of the absolute value
  EXPECT_EQ(SpinUpKeyPart(9999), "9999'");
  EXPECT_EQ(SpinUpKeyPart(12345), "12345'");
}

// One cell of one land-use entry, stepped through the days of a temperature series.
class PhenologyDays : public test::DiagnosticsTest {
 protected:
  void Read(const std::string& block, const char* keyword) {
    record_.SetCode(1);
    record_.ReadBlock(*diag_, block, keyword);
    record_.InitDynamicStart(1, 1, 2001);
    q_.assign(static_cast<std::size_t>(record_.GetFixPointCount()) + 1, 0);
    for (int j = 1; j <= record_.GetFixPointCount(); ++j)
      q_[static_cast<std::size_t>(j)] = record_.GetJulDay(j);
  }
  // Runs days first..last (wrapping after 365) with the temperature of each day.
  void Run(
      int first, int last, const std::function<double(int)>& temperature,
      const std::function<double(int)>& weeklyMean = [](int) { return 20.0; }) {
    PhenologyCell cell;
    cell.forcingSum = &forcing_;
    cell.startDay = &start_;
    cell.chillingSum = &chilling_;
    cell.forcingThreshold = &threshold_;
    cell.leafFallStart = &leafFall_;
    cell.coldDayCounter = &coldDays_;
    cell.fixPointDays = q_.data();
    cell.levels = static_cast<int>(q_.size()) - 1;
    for (int day = first;; day = day % 365 + 1) {
      AdvancePhenologyDay(record_, day, temperature(day), weeklyMean(day), 1.0, kNodata, cell);
      if (day == last) break;
    }
  }

  LandUseRecord record_;
  double forcing_ = 0;
  double start_ = -1;
  double chilling_ = 0;
  double threshold_ = 0;
  double leafFall_ = 0;
  double coldDays_ = 0;
  std::vector<double> q_;
};

const std::string kLists =
    "  Albedo = 0.2, 0.2, 0.2, 0.2, 0.2, 0.2; rsc = 50, 50, 50, 50, 50, 50;\n"
    "  LAI = 1, 1, 5, 5, 1, 1; Z0 = 0.1, 0.1, 0.1, 0.1, 0.1, 0.1;\n"
    "  VCF = 1, 1, 1, 1, 1, 1; RootDepth = 0.2, 0.2, 0.2, 0.2, 0.2, 0.2;\n"
    "  AltDep = 0, 0, 0, 0, 0, 0;\n";
// The same for five days.
const std::string kLists5 =
    "  Albedo = 0.2, 0.2, 0.2, 0.2, 0.2; rsc = 50, 50, 50, 50, 50;\n"
    "  LAI = 1, 1, 5, 1, 1; Z0 = 0.1, 0.1, 0.1, 0.1, 0.1;\n"
    "  VCF = 1, 1, 1, 1, 1; RootDepth = 0.2, 0.2, 0.2, 0.2, 0.2;\n"
    "  AltDep = 0, 0, 0, 0, 0;\n";

TEST_F(PhenologyDays, DynamicPhenology1StartsWhenTheForcingPassesFStar) {
  Read(
      "1 larch { method = DynamicPhenology_1;\n RootDist = 1; TReduWet = 0.9; HReduDry = 3;\n"
      "  JulDays = 1, 90, -1, 30, 366;\n  F* = 20; DP1_t1_dorm = 30; DP1_T_Bf = 5;\n"
      "  JDReset_TStart = 300; maxStartJDforDP1 = 150;\n" +
          kLists5 + "}",
      "DynamicPhenology_1");
  // 23.4 degrees: 14.2 a day from day 30 on; 28.4 > 20 on day 31.
  Run(1, 30, [](int) { return 23.4; });
  EXPECT_NEAR(forcing_, 14.2, 1e-12);
  EXPECT_EQ(start_, -1);
  Run(31, 31, [](int) { return 23.4; });
  EXPECT_EQ(start_, 31);
  Run(32, 299, [](int) { return 23.4; });
  EXPECT_EQ(start_, 31);  // the start is found once
  leafFall_ = 250;
  Run(300, 300, [](int) { return 23.4; });
  EXPECT_EQ(forcing_, 0);
  EXPECT_EQ(start_, -1);
  EXPECT_EQ(leafFall_, 0);
}

TEST_F(PhenologyDays, DynamicPhenology2NeedsLessForcingAfterMoreChilling) {
  Read(
      "1 birch { method = DynamicPhenology_2;\n RootDist = 1; TReduWet = 0.9; HReduDry = 3;\n"
      "  JulDays = 1, 20, -1, 30, 366;\n  F* = 20; DP1_t1_dorm = 30; DP1_T_Bf = 5;\n"
      "  JDReset_TStart = 300; maxStartJDforDP1 = 150;\n"
      "  DP2_t0_dorm = 244; DP2_t1_dorm = 30; DP2_T_Bf = 5; DP2_T_Bc = 4;\n"
      "  DP2_Par_a = 1000; DP2_Par_b = -0.01;\n" +
          kLists5 + "}",
      "DynamicPhenology_2");
  EXPECT_THAT(Console(), ::testing::HasSubstr("Using default of -3.4"));
  record_.SetStartFlag(0);  // its own model, as after its first chilling day
  // 4 degrees from day 243: a chilling rate of 1 on days 244..365 and 1..29 (151 days);
  // on day 29 the threshold becomes 1000 exp(-1.51) = 220.89.
  Run(243, 29, [](int) { return 4.0; });
  EXPECT_EQ(chilling_, 151);
  EXPECT_NEAR(threshold_, 1000 * std::exp(-1.51), 1e-9);
  // Then 23.4 degrees: 14.2 a day from day 30; 16 days give 227.2, past the threshold on
  // day 45.
  Run(30, 44, [](int) { return 23.4; });
  EXPECT_EQ(start_, -1);
  Run(45, 45, [](int) { return 23.4; });
  EXPECT_EQ(start_, 45);
  EXPECT_NEAR(forcing_, 16 * 14.2, 1e-9);
}

TEST_F(PhenologyDays, DynamicPhenology3ReleasesFixPointsByForcingOrByTheirDay) {
  const std::string maize =
      "1 maize { method = DynamicPhenology_3;\n RootDist = 1; TReduWet = 0.9; HReduDry = 3;\n"
      "  JulDays = 1, 100, 200, 366;\n  DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 1;\n"
      "  maxStartJDforDP1 = 150;\n  ForcingThreshold = -1, -1, 600, -1;\n"
      "  Albedo = 0.2, 0.2, 0.2, 0.2; rsc = 50, 50, 50, 50; LAI = 1, 1, 5, 1;\n"
      "  Z0 = 0.1, 0.1, 0.1, 0.1; VCF = 1, 1, 1, 1; RootDepth = 0.2, 0.2, 0.2, 0.2;\n"
      "  AltDep = 0, 0, 0, 0;\n}";
  Read(maize, "DynamicPhenology_3");
  // Day 1 resets: forcing 0 and fix point 3 unknown until its 600 degree days.
  Run(1, 1, [](int) { return 10.0; });
  EXPECT_EQ(forcing_, 0);
  EXPECT_THAT(q_, ::testing::ElementsAre(0, 1, 100, -1, 366));
  // 10 degrees: 5 a day from day 2; 600 on day 121.
  Run(2, 120, [](int) { return 10.0; });
  EXPECT_EQ(q_[3], -1);
  Run(121, 121, [](int) { return 10.0; });
  EXPECT_EQ(q_[3], 121);
  EXPECT_EQ(q_[0], 600);

  // 6 degrees: 1 a day, never 600 by day 200; the fix point is set to its own day.
  forcing_ = 0;
  Read(maize, "DynamicPhenology_3");
  Run(1, 199, [](int) { return 6.0; });
  EXPECT_EQ(q_[3], -1);
  Run(200, 200, [](int) { return 6.0; });
  EXPECT_EQ(q_[3], 200);
  EXPECT_EQ(q_[0], 600);
}

TEST_F(PhenologyDays, DynamicPhenology4StartsAfterColdDaysAndDropsLeavesAfterAColdWeek) {
  Read(
      "1 beech { method = DynamicPhenology_4;\n RootDist = 1; TReduWet = 0.9; HReduDry = 3;\n"
      "  JulDays = 1, 90, -1, 30, 330, 366;\n  F* = 20; DP1_t1_dorm = 30; DP1_T_Bf = 5;\n"
      "  JDReset_TStart = 300; maxStartJDforDP1 = 150;\n"
      "  DP4_t0_dorm = 250; DP4_t1_dorm = 100; DP4_T0 = 5; DP4_T1 = 5; DP4_Par_a = 100;\n"
      "  DP4_Par_b = -10; DP4_T_xylstop = 8; DP4_t_xs1 = 250; DP4_SPSLF = 5;\n" +
          kLists + "}",
      "DynamicPhenology_4");
  record_.SetStartFlag(0);
  // 99 cold days (0 degrees) before the forcing: threshold 100 - 10 ln 99 = 54.05.
  Run(1, 99, [](int) { return 0.0; });
  EXPECT_EQ(chilling_, 99);
  EXPECT_NEAR(threshold_, 100 - 10 * std::log(99.0), 1e-12);
  // 15 degrees: 10 degree days a day from day 100; 60 > 54.05 on day 105. The moving fix
  // point 3 becomes the start and fix point 4 follows 30 days later.
  Run(100, 104, [](int) { return 15.0; });
  EXPECT_EQ(start_, -1);
  Run(105, 105, [](int) { return 15.0; });
  EXPECT_EQ(start_, 105);
  EXPECT_THAT(q_, ::testing::ElementsAre(0, 1, 90, 105, 135, 330, 366));
  // Leaf fall from day 250 on: four cold days (weekly mean below 8) are not enough, the
  // fifth in a row is; fix point 5 moves to that day and fix point 6 keeps its distance.
  const auto weekly = [](int day) {
    return (day >= 260 && day <= 263) || (day >= 270 && day <= 274) ? 6.0 : 10.0;
  };
  Run(
      106, 273, [](int) { return 15.0; }, weekly);
  EXPECT_EQ(leafFall_, 0);
  EXPECT_EQ(coldDays_, 4);
  Run(
      274, 274, [](int) { return 15.0; }, weekly);
  EXPECT_EQ(leafFall_, 274);
  EXPECT_THAT(q_, ::testing::ElementsAre(0, 1, 90, 105, 135, 274, 310));
}

}  // namespace
}  // namespace hydmo
