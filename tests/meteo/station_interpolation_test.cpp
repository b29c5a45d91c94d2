// The per-cell kernels of the station interpolation on a few stations whose values can be
// followed by hand.
#include "meteo/station_interpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "test_util.h"

namespace hydmo::test {
namespace {

constexpr double kNodata = 9998;    // values below -9998 are missing
constexpr double kMissing = -9999;  // -kNodata - 1

// Stations 1..n of a test: position, altitude and value.
struct Station {
  double x, y, altitude, value;
};

class StationSet {
 public:
  explicit StationSet(const std::vector<Station>& stations) {
    for (const Station& s : stations) {
      x_.push_back(s.x);
      y_.push_back(s.y);
      altitude_.push_back(s.altitude);
      values_.push_back(s.value);
    }
  }
  StationView View() const {
    return StationView{static_cast<int>(x_.size()) - 1, x_.data(), y_.data(), altitude_.data(),
                       values_.data()};
  }

 private:
  std::vector<double> x_{0}, y_{0}, altitude_{0}, values_{0};  // entry 0 unused
};

IdwSettings Idw(double weight, double maxDistance, double ratio = 1) {
  IdwSettings s;
  s.form = IdwWeightFormFor(weight);
  s.exponent = weight;
  // The control section keeps the maximum distance squared for the 1/d² form.
  s.maxDistance = weight == 2 ? maxDistance * maxDistance : maxDistance;
  s.nodataValue = kNodata;
  s.anisotropyRatio = ratio;
  return s;
}

// ---- inverse distance ----

struct IdwCase {
  const char* name;
  double weight;
  double maxDistance;
  std::vector<Station> stations;
  double expected;
};

TEST(InverseDistance, Cases) {
  const IdwCase cases[] = {
      // Squared distance 0 counts as 1: weights 1 and 1/4 -> (10 + 0.25·20) / 1.25.
      {"StationAtTheCell", 2, 100, {{0, 0, 0, 10}, {2, 0, 0, 20}}, 12},
      // 1/d: weights 1/1 and 1/3 -> (10 + 30/3) / (4/3) = 15.
      {"InverseForm", 1, 100, {{1, 0, 0, 10}, {0, 3, 0, 30}}, 15},
      // d^-3: weights 1/8 and 1/64 -> (8·8 + 1·80) / 9 = 16.
      {"PowerForm", 3, 100, {{2, 0, 0, 8}, {0, -4, 0, 80}}, 16},
      // The second station lies beyond 5 and is left out.
      {"BeyondTheMaximumDistance", 2, 5, {{3, 4, 0, 7}, {6, 0, 0, 99}}, 7},
      // Exactly at the maximum distance a station takes part: both at 5 -> the mean.
      {"AtTheMaximumDistance", 2, 5, {{3, 4, 0, 7}, {0, -5, 0, 9}}, 8},
      {"AtTheMaximumDistanceInverse", 1, 5, {{3, 4, 0, 7}, {0, -5, 0, 9}}, 8},
      {"AtTheMaximumDistancePower", 1.5, 5, {{3, 4, 0, 7}, {0, -5, 0, 9}}, 8},
      // A missing value has no weight.
      {"MissingValueLeftOut", 2, 100, {{1, 0, 0, -9999}, {0, 2, 0, 4}}, 4},
      {"AllMissing", 2, 100, {{1, 0, 0, -9999}, {0, 2, 0, -12000}}, kMissing},
      {"AllTooFar", 1, 1, {{3, 0, 0, 1}, {0, 2, 0, 2}}, kMissing},
      {"NoStation", 2, 100, {}, kMissing},
  };
  for (const IdwCase& c : cases) {
    SCOPED_TRACE(c.name);
    const StationSet set(c.stations);
    EXPECT_NEAR(InverseDistance(set.View(), 0, 0, Idw(c.weight, c.maxDistance)), c.expected, 1e-12);
  }
}

TEST(InverseDistance, AnisotropyShortensTheMainAxis) {
  // One station 100 east, one 100 north of the cell. With b/a = 0.5 the east difference
  // counts 50: weights 1/2500 and 1/10000, four to one -> (4·10 + 20) / 5 = 12.
  const StationSet set({{100, 0, 0, 10}, {0, 100, 0, 20}});
  EXPECT_NEAR(InverseDistanceAnisotropic(set.View(), 0, 0, Idw(2, 1000, 0.5)), 12, 1e-12);
  // Without anisotropy the two weigh the same.
  EXPECT_NEAR(InverseDistance(set.View(), 0, 0, Idw(2, 1000)), 15, 1e-12);
  // The maximum distance applies to the shortened distance: at 60 only the east station
  // (50 away) is in reach.
  EXPECT_NEAR(InverseDistanceAnisotropic(set.View(), 0, 0, Idw(2, 60, 0.5)), 10, 1e-12);
}

// ---- nearest station ----

TEST(NearestStation, LaterStationWinsATie) {
  // Stations 1 and 2 both 5 away, station 3 farther; station 4 is nearer but missing.
  const StationSet set({{3, 4, 0, 1}, {-5, 0, 0, 2}, {9, 9, 0, 3}, {1, 0, 0, -10000}});
  EXPECT_EQ(NearestStation(set.View(), 0, 0, kNodata), 2);
  // No distance limit: a station far away still gives its value.
  const StationSet far({{1e6, 0, 0, 4}});
  EXPECT_EQ(NearestStation(far.View(), 0, 0, kNodata), 4);
  const StationSet none({{1, 0, 0, -9999}});
  EXPECT_EQ(NearestStation(none.View(), 0, 0, kNodata), kMissing);
}

struct LapseCase {
  const char* name;
  LapseRates rates;
  double stationAltitude;
  double stationValue;
  double cellElevation;
  double expected;
};

TEST(NearestStationLapseRate, Cases) {
  const LapseCase cases[] = {
      // 10.0 - 0.01·(1000 - 500).
      {"OneLapseRate", {-0.01, -9999, -9999, false}, 500, 10.0, 1000, 5.0},
      // Station below, cell above the inversion at 1000: 2.0 + 0.01·200 - 0.02·500.
      {"StationBelowCellAbove", {0.01, 1000, -0.02, false}, 800, 2.0, 1500, -6.0},
      // Both above: 2.0 - 0.02·(1500 - 1200).
      {"BothAbove", {0.01, 1000, -0.02, false}, 1200, 2.0, 1500, -4.0},
      // Station above, cell below: 2.0 - 0.02·(1000 - 1200) + 0.01·(500 - 1000) = 2 + 4 - 5.
      {"StationAboveCellBelow", {0.01, 1000, -0.02, false}, 1200, 2.0, 500, 1.0},
      // Both below (a cell exactly at the inversion counts as below): 2.0 + 0.01·200.
      {"BothBelow", {0.01, 1000, -0.02, false}, 800, 2.0, 1000, 4.0},
      // A dry station stays dry at every elevation under the P-type flag.
      {"DryPType", {0.0005, -9999, -9999, true}, 500, 0.0, 2500, 0.0},
      // Without the flag 0 mm is moved like any value: 0 + 0.0005·2000.
      {"DryWithoutPType", {0.0005, -9999, -9999, false}, 500, 0.0, 2500, 1.0},
  };
  for (const LapseCase& c : cases) {
    SCOPED_TRACE(c.name);
    const StationSet set({{10, 0, c.stationAltitude, c.stationValue}});
    EXPECT_NEAR(NearestStationLapseRate(set.View(), 0, 0, c.cellElevation, c.rates, kNodata),
                c.expected, 1e-12);
  }
}

TEST(NearestStationLapseRate, EarlierStationWinsATieAndMissingValuesAreSkipped) {
  const LapseRates rates{-0.01, -9999, -9999, false};
  // Stations 1 and 2 at distance 5; station 3 nearer but missing. Station 1: 10 - 0.01·100.
  const StationSet set({{3, 4, 0, 10}, {0, 5, 0, 20}, {1, 1, 0, -9999}});
  EXPECT_NEAR(NearestStationLapseRate(set.View(), 0, 0, 100, rates, kNodata), 9, 1e-12);
  const StationSet none({{1, 0, 0, -9999}});
  EXPECT_EQ(NearestStationLapseRate(none.View(), 0, 0, 100, rates, kNodata), kMissing);
}

// ---- rotation and spacing ----

TEST(RotateAboutCorner, TurnsAboutTheLowerLeftCorner) {
  const double pi = std::acos(-1.0);
  struct Case {
    const char* name;
    double x, y, slope, ex, ey;
  } cases[] = {
      // 100 east of the corner (1000, 2000), turned by -90°: 100 south.
      {"EastByNinety", 1100, 2000, pi / 2, 1000, 1900},
      // Straight north of the corner (dx = 0) with slope 0 stays.
      {"NorthUnturned", 1000, 2100, 0, 1000, 2100},
      // Straight south (dx = 0, dy < 0) turned by -45°: towards south-west.
      {"SouthByFortyFive", 1000, 1900, pi / 4, 1000 - 100 / std::sqrt(2.0),
       2000 - 100 / std::sqrt(2.0)},
      // The corner itself stays.
      {"Corner", 1000, 2000, 0.3, 1000, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Point p = RotateAboutCorner(c.x, c.y, 1000, 2000, c.slope);
    EXPECT_NEAR(p.x, c.ex, 1e-9);
    EXPECT_NEAR(p.y, c.ey, 1e-9);
  }
}

TEST(ComputeStationSpacing, MeansOfTheNearestEastAndNorthNeighbours) {
  // Station 1 (0, 0): east neighbour 2 at 100, north neighbour 3 at 50. Station 2 (100, 0)
  // has neither. Station 3 (0, 50): east neighbour 2 at sqrt(100² + 50²).
  const std::vector<double> x{0, 0, 100, 0};
  const std::vector<double> y{0, 0, 0, 50};
  const StationSpacing s = ComputeStationSpacing(3, x.data(), y.data());
  EXPECT_NEAR(s.horizontal, (100 + std::sqrt(12500.0)) / 2, 1e-9);
  EXPECT_NEAR(s.vertical, 50, 1e-12);
  // Stations on one east-west line have no north neighbours.
  const std::vector<double> lineY{0, 0, 0, 0};
  const std::vector<double> lineX{0, 0, 30, 10};
  const StationSpacing line = ComputeStationSpacing(3, lineX.data(), lineY.data());
  EXPECT_NEAR(line.horizontal, (10 + 20) / 2.0, 1e-12);
  EXPECT_EQ(line.vertical, -9999);
}

// ---- scenarios, post-processing, progress ----

TEST(ScenarioDayValue, LinearBetweenMidMonthValues) {
  ScenarioPoint p{};
  for (int m = 1; m <= 12; ++m) p[static_cast<std::size_t>(m + 2)] = 10 * m;  // V[m] = 10·m
  struct Case {
    int month, day;
    double expected;
  } cases[] = {
      {3, 15, (27 * 30 + 1 * 20) / 28.0},  // February counts 28 days
      {3, 16, (30 * 30 + 1 * 40) / 31.0},
      {1, 1, (16 * 10 + 15 * 120) / 31.0},   // December before January
      {12, 31, (15 * 120 + 16 * 10) / 31.0}  // January after December
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.day << "." << c.month);
    EXPECT_NEAR(ScenarioDayValue(p, c.month, c.day), c.expected, 1e-12);
  }
}

TEST(NearestScenarioValue, NearestPointLaterOnTies) {
  std::vector<ScenarioPoint> points(1);
  EXPECT_EQ(NearestScenarioValue(points, 0, 0), 0) << "no point: no change";
  for (double x : {-3.0, 3.0, 10.0}) {
    ScenarioPoint p{};
    p[1] = x;
    p[15] = x * 2;
    points.push_back(p);
  }
  EXPECT_EQ(NearestScenarioValue(points, 0, 0), 6) << "-3 and 3 tie: the later one";
  EXPECT_EQ(NearestScenarioValue(points, 9, 0), 20);
  // A point farther than 10^15 (squared) never counts.
  std::vector<ScenarioPoint> far(2);
  far[1][1] = 1e8;
  far[1][15] = 5;
  EXPECT_EQ(NearestScenarioValue(far, 0, 0), 0);
}

TEST(PostProcess, OrderOfScalingLimitsScenarioAndScalingGrid) {
  struct Case {
    const char* name;
    double value;
    PostProcessing p;
    double scenario;
    bool grid;
    double gridValue;
    double expected;
  } cases[] = {
      // 3 · 2 = 6, within 0..100.
      {"Scaled", 3, {2, 0, -1, 100, 101, false, false, kNodata}, 0, false, 0, 6},
      // Below the lower limit: its replacement, even though that is above the upper limit.
      {"LowerReplacementNotRetested",
       -5,
       {1, 0, 200, 100, 101, false, false, kNodata},
       0,
       false,
       0,
       200},
      {"UpperReplacement", 150, {1, 0, -1, 100, 99, false, false, kNodata}, 0, false, 0, 99},
      // Scenario adding 2, then the scaling grid 3: (10 + 2) · 3.
      {"ScenarioAddsThenGrid", 10, {1, 0, 0, 100, 100, true, true, kNodata}, 2, true, 3, 36},
      // Scenario multiplying by 1.1: 10 · 1.1.
      {"ScenarioMultiplies", 10, {1, 0, 0, 100, 100, true, false, kNodata}, 1.1, false, 0, 11},
      // No station in range stays missing: the lower limit 0 must not make 0 mm of it.
      {"MissingStaysMissing",
       kMissing,
       {1, 0, 0, 100, 100, true, true, kNodata},
       2,
       true,
       3,
       kMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(PostProcess(c.value, c.p, c.scenario, c.grid, c.gridValue), c.expected, 1e-12);
  }
}

TEST(ProgressLineDue, IntervalsAndStepEnds) {
  struct Case {
    int interval, step, minute, hour;
    bool due;
  } cases[] = {
      {1, 60, 0, 0, true},      // every step
      {24, 60, 0, 23, true},    // 60 + 0 + 1380 = 1440
      {24, 60, 0, 22, false},   // 1380
      {24, 1440, 0, 24, true},  // daily steps stamped 24: 1440 + 1440
      {24, 1440, 0, 0, false},  // hour 0 never
      {2, 30, 30, 1, true},     // 30 + 30 + 60 = 120
      {2, 30, 0, 1, false},     // 90
      {0, 60, 0, 23, false},    // an interval of 0 asks for no line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.interval << " h, step " << c.step << ", " << c.hour << ":" << c.minute);
    EXPECT_EQ(ProgressLineDue(c.interval, c.step, c.minute, c.hour), c.due);
  }
}

}  // namespace
}  // namespace hydmo::test
