// Water-level/discharge tables of one channel: the Manning–Strickler iteration against a
// root found here by bisection, the wide-channel closed form, the flood-plain balance,
// the sub-channel count and delays, the interval look-up and the parameter lines.
#include "routing/rating_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;

constexpr double kExponent = 0.66667;  // of the hydraulic radius, as the table uses it

// Discharge of a rectangular section at depth h: k·B·h·(Bh/(B + 2h))^0.66667·√I.
double Discharge(double h, double width, double roughness, double sqrtSlope) {
  const double radius = width * h / (width + 2 * h);
  return roughness * width * h * std::pow(radius, kExponent) * sqrtSlope;
}

// The depth carrying q, by bisection (the discharge grows with the depth).
double DepthOf(double q, double width, double roughness, double sqrtSlope) {
  double low = 0;
  double high = 1;
  while (Discharge(high, width, roughness, sqrtSlope) < q) high *= 2;
  for (int i = 0; i < 200; ++i) {
    const double mid = (low + high) / 2;
    (Discharge(mid, width, roughness, sqrtSlope) < q ? low : high) = mid;
  }
  return (low + high) / 2;
}

TEST(ManningStricklerTest, DepthSolvesTheFormulaWithinTheVelocityTolerance) {
  struct Case {
    const char* name;
    double q, width, roughness, slope;
  };
  const Case cases[] = {
      {"small brook", 0.05, 1.5, 25, 0.01},
      {"river", 120, 40, 35, 0.0005},
      {"steep torrent", 3, 4, 20, 0.08},
      {"rough narrow ditch", 0.4, 0.5, 10, 0.002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double sqrtSlope = std::sqrt(c.slope);
    double depth = 0, radius = 0, velocity = 1.0;
    SolveManningStrickler(c.q, c.width, depth, radius, velocity, c.roughness, sqrtSlope);
    // The depth left is Q/(v·B) of the last guess v, the velocity the formula's at it:
    // both velocities agree within 0.005 m/s.
    const double fromDepth = c.q / (c.width * depth);
    const double fromFormula = c.roughness * std::pow(radius, kExponent) * sqrtSlope;
    EXPECT_NEAR(velocity, fromFormula, 1e-12);
    EXPECT_NEAR(radius, c.width * depth / (c.width + 2 * depth), 1e-12);
    EXPECT_LE(std::fabs(fromDepth - velocity), 0.005);
    // Q/(B·h) falls and the formula's velocity rises with h, at least at rate v/h: a
    // velocity gap of 0.005 m/s leaves the depth within 0.005·h/v of the root.
    const double root = DepthOf(c.q, c.width, c.roughness, sqrtSlope);
    EXPECT_LE(std::fabs(depth - root), 0.005 * std::max(depth, root) / velocity * 1.01);
  }
}

ChannelRoutingParameters Settings(double qmin, double qmax, double n, int g) {
  return {qmin, qmax, n, g};
}

ChannelParameters Channel(double mainWidth, double mainDepth, double length, double area) {
  ChannelParameters p;
  p.storageConstantMain = 3;
  p.storageConstantFloodPlain = 8;
  p.mainWidth = mainWidth;
  p.floodPlainWidth = 5 * mainWidth;
  p.mainDepth = mainDepth;
  p.mainRoughness = 30;
  p.floodPlainRoughness = 15;
  p.slope = 0.001;
  p.length = length;
  p.catchmentArea = area;
  return p;
}

TEST(RatingTableTest, WideDeepChannelFollowsTheWideChannelFormulaWithoutFloodPlain) {
  // 1000 m wide, 50 m deep: R ≈ h, so Q = k·B·h^1.66667·√I gives h = (Q/(k·B·√I))^(1/1.66667).
  RatingTable t;
  const ChannelParameters p = Channel(1000, 50, 20000, 5000);
  ASSERT_EQ(t.Build(p, Settings(1, 1000, 3, 4), 60, 2.0), 0);
  ASSERT_EQ(t.intervalCount, 4);
  const double qs[] = {0, 1, 10, 100, 1000};  // l/s/km²: spaced by ln(1000)/3
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(t.specificDischarge[i], qs[i], 1e-9 * qs[i]);
    EXPECT_NEAR(t.flowMm[i], qs[i] * 0.00006 * 60, 1e-12 * qs[i]);
    // 5000 km² · q · 0.001 m³/s per l/s/km², over the flow factor 2.
    EXPECT_NEAR(t.discharge[i], 5000 * qs[i] * 0.001 / 2, 1e-9 * qs[i]);
    // Within the iteration's 0.005 m/s (0.005·h/v in depth) and R = h·B/(B + 2h) ≈ h.
    const double wide = std::pow(t.discharge[i] / (30 * 1000 * std::sqrt(0.001)), 1 / 1.66667);
    EXPECT_NEAR(t.mainFlowDepth[i], wide, 0.005 * wide / t.velocity[i] + 0.002 * wide);
    EXPECT_EQ(t.floodPlainFlowDepth[i], 0);
    EXPECT_EQ(t.floodPlainVelocity[i], 0);
    EXPECT_EQ(t.floodPlainFraction[i], 0);
    EXPECT_EQ(t.velocity[i], t.mainVelocity[i]);
    EXPECT_NEAR(t.travelTime[i], 20000 / t.velocity[i] / 3600, 1e-12 * t.travelTime[i]);
  }
  // Storage constants become recessions per sub-interval of one sub-channel.
  EXPECT_DOUBLE_EQ(t.mainRecession, std::exp(-1.0 / 3));
  EXPECT_DOUBLE_EQ(t.floodPlainRecession, std::exp(-1.0 / 8));
}

TEST(RatingTableTest, OverbankFlowBalancesTheWaterSurfaces) {
  // A 2 m wide, 0.5 m deep channel overflows at the larger discharges.
  RatingTable t;
  ASSERT_EQ(t.Build(Channel(2, 0.5, 5000, 200), Settings(1, 2000, 4, 1), 60, 1.0), 0);
  int overbank = 0;
  for (int i = 1; i <= t.intervalCount; ++i) {
    SCOPED_TRACE(i);
    const double dm = t.mainFlowDepth[i];
    const double df = t.floodPlainFlowDepth[i];
    if (df == 0) {
      EXPECT_LE(dm, 0.5);
      EXPECT_EQ(t.floodPlainFraction[i], 0);
      continue;
    }
    ++overbank;
    EXPECT_LE(std::fabs(dm - df - 0.5), 0.01);  // the balance stopped within 1 cm
    EXPECT_GT(t.floodPlainFraction[i], 0);
    EXPECT_LT(t.floodPlainFraction[i], 1);
    // The mean velocity lies between those of the two parts.
    EXPECT_LE(t.velocity[i], std::max(t.mainVelocity[i], t.floodPlainVelocity[i]) + 1e-12);
    EXPECT_GE(t.velocity[i], std::min(t.mainVelocity[i], t.floodPlainVelocity[i]) - 1e-12);
  }
  EXPECT_GT(overbank, 0);
  EXPECT_LT(overbank, t.intervalCount);
}

// The level at which the mean channel and the flood plains, their surfaces level, together
// carry q; the flood plains carry nothing below the mean channel's depth. By bisection: the
// discharge grows with the level.
double LevelOf(double q, const ChannelParameters& p) {
  const double s = std::sqrt(p.slope);
  auto carried = [&](double h) {
    const double plain =
        h > p.mainDepth ? Discharge(h - p.mainDepth, p.floodPlainWidth, p.floodPlainRoughness, s)
                        : 0;
    return Discharge(h, p.mainWidth, p.mainRoughness, s) + plain;
  };
  double low = 0;
  double high = 1;
  while (carried(high) < q) high *= 2;
  for (int i = 0; i < 200; ++i) {
    const double mid = (low + high) / 2;
    (carried(mid) < q ? low : high) = mid;
  }
  return (low + high) / 2;
}

// A shallow main channel (5 cm, 24.66 m wide) beside wide, rough flood plains, daily steps of
// 24 sub-intervals and 1 to 2000 l/s/km² from 270 km². The balance of the water surfaces moves
// water between the two by the difference of their depths; with flood plains this rough it
// moved back more than they carried and left the lower intervals shares below 0 (down to
// -6.5, -0.09 with the milder set), the flood plains dry and the main channel 0.2 to 0.5 m
// deep. Every share lies within 0..1, the flood plains carry water where the level stands
// above the main channel's depth (to the balance's 1 cm), and the intervals where the balance
// failed hold the level at which both parts together carry the discharge.
TEST(RatingTableTest, FloodPlainShareStaysWithinZeroAndOne) {
  struct Case {
    const char* name;
    double floodPlainWidth;  // m
    double floodPlainRoughness;
    int failed;  // the balance failed in intervals 1 to failed
  };
  const Case cases[] = {
      {"fifty times as wide, Strickler 0.2", 12328, 0.2, 10},
      {"ten times as wide, Strickler 2", 2465.6, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelParameters p;
    p.storageConstantMain = 3;
    p.storageConstantFloodPlain = 12;
    p.mainWidth = 24.66;
    p.floodPlainWidth = c.floodPlainWidth;
    p.mainDepth = 0.05;
    p.mainRoughness = 60;
    p.floodPlainRoughness = c.floodPlainRoughness;
    p.slope = 0.0005;
    p.length = 11556;
    p.catchmentArea = 270.18;
    RatingTable t;
    ASSERT_EQ(t.Build(p, Settings(1, 2000, 20, 24), 1440, 1.0), 0);
    for (int i = 1; i <= t.intervalCount; ++i) {
      SCOPED_TRACE(i);
      const double r = t.floodPlainFraction[i];
      const double dm = t.mainFlowDepth[i];
      const double df = t.floodPlainFlowDepth[i];
      EXPECT_GE(r, 0);
      EXPECT_LE(r, 1);
      if (df > 0) {
        EXPECT_LE(std::fabs(dm - df - 0.05), 0.01);
        EXPECT_GT(r, 0);
      } else {
        EXPECT_LE(dm, 0.05 + 0.01);
      }
      EXPECT_GT(t.velocity[i], 0);
      if (i > c.failed) continue;
      const double q = t.discharge[i];
      const double h = LevelOf(q, p);
      ASSERT_GT(h, 0.05);  // these discharges rise above the main channel
      EXPECT_NEAR(dm, h, 1e-9);
      EXPECT_NEAR(df, h - 0.05, 1e-9);
      EXPECT_NEAR(r, 1 - Discharge(h, 24.66, 60, std::sqrt(0.0005)) / q, 1e-6);
    }
  }
}

TEST(RatingTableTest, SubChannelsAreTheFewestWithinOneStepAndDelaysFollowThem) {
  struct Case {
    const char* name;
    double length;  // m
    double dt;      // minutes
    int g;
  };
  const Case cases[] = {
      {"long channel, hourly", 60000, 60, 4},
      {"long channel, 15 min", 60000, 15, 3},
      {"short channel", 200, 60, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RatingTable t;
    ASSERT_EQ(t.Build(Channel(3, 1, c.length, 100), Settings(1, 500, 5, c.g), c.dt, 1.0), 0);
    const double slow = t.travelTime[1];
    const double fast = t.travelTime[t.intervalCount];
    auto enough = [&](int n) { return fast / n + c.dt / 60 >= slow / n; };
    int expected = 1;
    while (!enough(expected)) ++expected;
    EXPECT_EQ(t.subChannelCount, expected);
    int largest = 0;
    for (int i = 1; i <= t.intervalCount; ++i) {
      const int delay = static_cast<int>(t.travelTime[i] / (expected * c.dt) * 60 * c.g);
      EXPECT_EQ(t.delay[i], delay);
      largest = std::max(largest, delay);
    }
    EXPECT_EQ(t.maxDelay, largest);
    EXPECT_EQ(t.storageElementCount, (largest + c.g) * expected);
  }
}

TEST(RatingTableTest, OneDischargeGivesOneSubChannelAndIntervalOne) {
  // qmin = qmax: one discharge, fixed delay and share.
  RatingTable t;
  ASSERT_EQ(t.Build(Channel(3, 1, 60000, 100), Settings(50, 50, 2, 2), 60, 1.0), 0);
  EXPECT_EQ(t.subChannelCount, 1);
  for (double q : {-1.0, 0.0, 0.01, 5.0, 1e6}) EXPECT_EQ(t.FindInterval(q), 1) << q;
  for (int i = 1; i <= t.intervalCount; ++i) EXPECT_DOUBLE_EQ(t.specificDischarge[i], 50);
}

TEST(RatingTableTest, LookUpGivesTheIntervalWhoseUpperDischargeIsReached) {
  RatingTable t;  // q = 1, 10, 100, 1000 l/s/km²
  ASSERT_EQ(t.Build(Channel(3, 1, 1000, 100), Settings(1, 1000, 3, 1), 30, 1.0), 0);
  // mm per step of a specific discharge: q · dt / 16666.668.
  auto mm = [](double q) { return q * 30 / 16666.668; };
  struct Case {
    const char* name;
    double flowMm;
    int interval;
  };
  const Case cases[] = {
      {"negative flow", -3, 1},          {"no flow", 0, 1},
      {"below qmin", mm(0.5), 1},        {"within interval 1", mm(5), 1},
      {"just above q2", mm(10.001), 2},  {"within interval 2", mm(50), 2},
      {"within interval 3", mm(999), 3}, {"just above qmax", mm(1000.01), 4},
      {"far above qmax", mm(1e9), 4},    {"not a number", std::nan(""), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(t.FindInterval(c.flowMm), c.interval);
  }
}

TEST(RatingTableTest, TravelTimeThatIsNotFiniteIsReported) {
  RatingTable t;
  ChannelParameters p = Channel(3, 1, 1000, 100);
  p.length = INFINITY;
  EXPECT_EQ(t.Build(p, Settings(1, 1000, 3, 1), 60, 1.0), 4);  // the largest discharge first
}

TEST(RatingTableTest, ChannelNeedingTooManySubChannelsIsRefusedAsAllocationFailure) {
  // 10^12 m at well under 1 m/s: hundreds of millions of sub-channels.
  RatingTable t;
  EXPECT_THROW(t.Build(Channel(3, 1, 1e12, 100), Settings(1, 1000, 3, 1), 60, 1.0), std::bad_alloc);
}

TEST(RatingTableTest, StorageConstantLinesPrintBackTheGivenValueOrTheDefault) {
  struct Case {
    const char* name;
    double km, kf;  // as given
    const char* lines;
  };
  const Case cases[] = {
      {"given", 5, 12.5,
       "storage constant mean channel [h] :    5.00\n"
       "storage constant flood plain [h]  :   12.50\n"},
      {"not above 0", 0, -2,
       "storage constant mean channel [h] :    0.01\n"
       "storage constant flood plain [h]  :    0.01\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelParameters p = Channel(2, 0.5, 5000, 200);
    p.storageConstantMain = c.km;
    p.storageConstantFloodPlain = c.kf;
    RatingTable t;
    ASSERT_EQ(t.Build(p, Settings(1, 1000, 3, 1), 60, 1.0), 0);
    EXPECT_THAT(FormatRatingTable(t, "first\n"), HasSubstr(c.lines));
  }
}

TEST(RatingTableTest, ValuesNotAboveZeroTakeTheirDefaults) {
  ChannelParameters p;
  p.mainWidth = -1;
  p.slope = std::nan("");  // not above 0 either
  RatingTable t;
  t.Build(p, Settings(1, 1000, 3, 1), 60, 1.0);  // a degenerate channel; only the values count
  EXPECT_EQ(t.mainWidth, 0.1);
  EXPECT_EQ(t.floodPlainWidth, 0.1);
  EXPECT_EQ(t.mainDepth, 0.1);
  EXPECT_EQ(t.mainRoughness, 1.0);
  EXPECT_EQ(t.floodPlainRoughness, 1.0);
  EXPECT_EQ(t.sqrtSlope, 0.0316);
  EXPECT_EQ(t.length, 1.0);
  EXPECT_EQ(t.catchmentArea, 0.000001);
}

TEST(RatingTableTest, StorageConstantOfARecessionOfOneOrBelowZero) {
  EXPECT_EQ(RatingTable::StorageConstantOf(1.0), 0);
  EXPECT_EQ(RatingTable::StorageConstantOf(0.0), -9999);
  EXPECT_NEAR(RatingTable::StorageConstantOf(std::exp(-1.0 / 7)), 7, 1e-12);
}

TEST(RoutingUnitsTest, MillimetresAndCubicMetresPerSecondConvertBackUnchanged) {
  // m³/s to mm per step and back returns what went in, to the rounding of a few operations:
  // the two factors are exact inverses.
  struct Case {
    double q, area, dt;  // m³/s, km², minutes
  };
  const Case cases[] = {{2.5, 4, 60}, {13.8889, 25, 1440}, {0.001, 1234.5, 15}, {850, 0.3, 5}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.q);
    EXPECT_NEAR(ConvertMmToM3s(ConvertM3sToMm(k.q, k.area, k.dt), k.area, k.dt), k.q, 1e-15 * k.q);
  }
}

}  // namespace
}  // namespace hydmo::test
