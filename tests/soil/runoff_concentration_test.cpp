// The arithmetic of the runoff concentration on its own: flow-time zones of travel times,
// the shift of the zones, booking, release, linear storages and the baseflow seed.
#include "soil/runoff_concentration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "soil/river_exchange.h"

namespace hydmo::test {
namespace {

TEST(FlowTimeZones, TravelTimesInWholeSteps) {
  const struct {
    double seconds;
    double stepMinutes;
    int zone;
  } cases[] = {
      {0, 60, 1},         // the outlet cell arrives within its step
      {1, 60, 1},         // any part of a step is a step
      {3600, 60, 1},      // exactly one step
      {3601, 60, 2},      // a second more: the next step
      {3 * 3600, 60, 3},  // exactly k steps: zone k
      {3 * 3600 + 1, 60, 4},
      {86400, 1440, 1},
      {86401, 1440, 2},
      {1800, 30, 1},
      {1801, 30, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.seconds) + " s at " + std::to_string(c.stepMinutes) + " min");
    EXPECT_EQ(FlowTimeZoneOfTravelTime(c.seconds, c.stepMinutes), c.zone);
  }
}

TEST(FlowTimeZones, RegisterLayoutPerTracerAndSubbasin) {
  FlowTimeZoneRegister reg;
  // Z = 3 and 1 for sub-basins 1 and 2: 4 + 2 records per tracer.
  reg.Allocate(2, {0, 3, 1});
  EXPECT_EQ(reg.Records().size(), 3u * 6u);
  EXPECT_EQ(reg.SubbasinCount(), 2);
  EXPECT_EQ(reg.ZoneCount(1), 3);
  EXPECT_EQ(reg.ZoneCount(2), 1);
  EXPECT_EQ(reg.Zones(0, 2) - reg.Zones(0, 1), 4);
  EXPECT_EQ(reg.Zones(1, 1) - reg.Zones(0, 1), 6);
  EXPECT_EQ(reg.Zones(2, 2) - reg.Zones(0, 1), 16);
  for (const FlowTimeZoneRecord& r : reg.Records()) EXPECT_EQ(r.weightSum, 0);
  reg.Clear();
  EXPECT_TRUE(reg.Empty());
}

TEST(FlowTimeZones, ShiftMovesEveryZoneOneTowardTheOutlet) {
  // Zones 0..3 with distinct contents; zone numbers and shares belong to their zone.
  std::vector<FlowTimeZoneRecord> z(4);
  for (int k = 0; k <= 3; ++k)
    z[k] = FlowTimeZoneRecord{10.0 + k, 20.0 + k, 1.0 * k, 0.1 * k, 30.0 + k};
  ShiftFlowTimeZones(z.data(), 3);
  const struct {
    int zone;
    double count, runoff, weight;
  } expected[] = {
      {0, 10, 20, 30},  // zone 0 takes no part
      {1, 12, 22, 32},  // zone 1's released content is overwritten by zone 2
      {2, 13, 23, 33},
      {3, 0, 0, 0},  // the farthest zone starts empty
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.zone);
    EXPECT_EQ(z[e.zone].weightCount, e.count);
    EXPECT_EQ(z[e.zone].runoffSum, e.runoff);
    EXPECT_EQ(z[e.zone].weightSum, e.weight);
    EXPECT_EQ(z[e.zone].zoneNumber, e.zone);
    EXPECT_DOUBLE_EQ(z[e.zone].share, 0.1 * e.zone);
  }
  // With one zone only zone 1 is cleared.
  std::vector<FlowTimeZoneRecord> one(2, FlowTimeZoneRecord{1, 2, 1, 1, 3});
  ShiftFlowTimeZones(one.data(), 1);
  EXPECT_EQ(one[1].weightCount + one[1].runoffSum + one[1].weightSum, 0);
  EXPECT_EQ(one[0].runoffSum, 2);
}

TEST(FlowTimeZones, BookingAndRelease) {
  FlowTimeZoneRecord zone;
  // A cell of area weight 0.8 and glacier share 0.25 in a step of two sub-steps: its
  // unglacierized part books 0.75 · 0.8 · 3 mm · 2 = 3.6 and weight 0.6, its glacierized
  // part only weight 0.25 · 0.8 = 0.2; counts 0.75 + 0.25.
  BookCellRunoff(zone, 0.75, 0.8, 3, 2);
  BookGlacierizedCell(zone, 0.25, 0.8);
  EXPECT_DOUBLE_EQ(zone.runoffSum, 3.6);
  EXPECT_DOUBLE_EQ(zone.weightSum, 0.8);
  EXPECT_DOUBLE_EQ(zone.weightCount, 1);
  // Released: 3.6 / 0.8 = 4.5 mm.
  EXPECT_DOUBLE_EQ(ReleasedRunoff(zone), 4.5);
  // A zone without weight releases nothing.
  EXPECT_EQ(ReleasedRunoff(FlowTimeZoneRecord{0, 5, 1, 1, 0}), 0);
  EXPECT_EQ(ReleasedRunoff(FlowTimeZoneRecord{0, 5, 1, 1, -1}), 0);
}

// A step's bookings join what the records held and are rounded once: 2^53 held, then
// 1, 1 and -2^53 booked leave exactly 2 (a running double sum would lose both ones). Zone
// numbers and shares stay; records without bookings keep their content.
TEST(FlowTimeZones, StepSumsJoinTheRecordsExactly) {
  constexpr double kBig = 9007199254740992.0;  // 2^53
  FlowTimeZoneRegister reg;
  reg.Allocate(0, {0, 2});
  FlowTimeZoneRecord* zones = reg.Zones(0, 1);
  zones[1] = FlowTimeZoneRecord{1, kBig, 1, 0.5, 0.25};
  zones[2] = FlowTimeZoneRecord{3, 7, 2, 0.5, 0.75};
  ZoneSums sums;
  sums.Resize(static_cast<int>(reg.Records().size()) - 1);
  const int one = static_cast<int>(zones + 1 - reg.Records().data());
  for (double runoff : {1.0, 1.0, -kBig}) sums.Add(one, 1, runoff, 0.25);
  BookStepSums(reg, sums);
  EXPECT_EQ(zones[1].runoffSum, 2.0);
  EXPECT_EQ(zones[1].weightCount, 4.0);
  EXPECT_EQ(zones[1].weightSum, 1.0);
  EXPECT_EQ(zones[1].zoneNumber, 1.0);
  EXPECT_EQ(zones[1].share, 0.5);
  EXPECT_EQ(zones[2].runoffSum, 7.0);
  EXPECT_EQ(zones[2].weightCount, 3.0);
  EXPECT_EQ(zones[0].runoffSum, 0.0);
}

TEST(LinearStorage, RecessionOfAPulseAndConstantInflow) {
  // exp(-60 / 120) for an hourly step and a storage constant of 2 h.
  const double e = LinearStorageRecession(60, 120, false);
  EXPECT_DOUBLE_EQ(e, std::exp(-0.5));
  EXPECT_EQ(LinearStorageRecession(60, 120, true), 0);
  // A pulse of 10 mm: (1 - e) · 10, then e times the outflow before, step by step.
  double w = LinearStorageOutflow(10, 0, e);
  EXPECT_DOUBLE_EQ(w, (1 - e) * 10);
  for (int n = 2; n <= 5; ++n) {
    w = LinearStorageOutflow(0, w, e);
    EXPECT_NEAR(w, (1 - e) * 10 * std::pow(e, n - 1), 1e-14);
  }
  // A constant inflow of 3 mm converges to 3 mm: 3 · (1 - e^n).
  w = 0;
  for (int n = 1; n <= 80; ++n) w = LinearStorageOutflow(3, w, e);
  EXPECT_NEAR(w, 3 * (1 - std::pow(e, 80)), 1e-14);
  EXPECT_NEAR(w, 3, 1e-12);
  // Passing through: the outflow is the inflow.
  EXPECT_EQ(LinearStorageOutflow(7, 100, 0), 7);
}

TEST(Baseflow, SeedFromTheTableDepthAndTheMeanOfASubbasin) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    double maxBaseflow, inverse, distance, expected;
  } cases[] = {
      // 0.5 · exp(-1.5 · 0.25)
      {"Recession", 0.5, 0.25, -1.5, 0.5 * std::exp(-0.375)},
      {"TableAtTheSurface", 0.5, 0.25, 0, 0.5},
      // "kelsqlat" 0: its reciprocal is infinite; 0 · inf counts as 0.
      {"InfiniteAtTheSurface", 0.5, inf, 0, 0.5},
      {"InfiniteBelowTheSurface", 0.5, inf, -0.01, 0},
      {"NoRecession", 0.5, 0, -3, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double b = BaseflowOfTableDepth(c.maxBaseflow, c.inverse, c.distance);
    EXPECT_FALSE(std::isnan(b));
    EXPECT_DOUBLE_EQ(b, c.expected);
  }
  // The mean booked over a step: 3 / 2; a negative mean is none; no weight gives none.
  EXPECT_DOUBLE_EQ(SubbasinBaseflowMean(3, 2), 1.5);
  EXPECT_EQ(SubbasinBaseflowMean(-3, 2), 0);
  EXPECT_EQ(SubbasinBaseflowMean(3, 0), 0);
}

// The baseflow a cell books per sub-step, in mm per step of 4 sub-steps: with the
// groundwater model what the rivers took from it; without, the column's baseflow (both mm
// of the sub-step).
TEST(Baseflow, SampleOfACell) {
  const struct {
    const char* name;
    CellBaseflow cell;
    double expected;
  } cases[] = {
      {"GroundwaterModel", {true, 0.5, 0.3}, 4 * 0.5},
      {"Column", {false, 0.5, 0.3}, 4 * 0.3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(BaseflowSample(c.cell, 4), c.expected);
  }
}

TEST(RunoffArrays, RowsOfEveryTracer) {
  SoilRunoffArrays a;
  a.Allocate(0, 3);
  // Without tracers one row, the water, of sub-basins 0..3.
  EXPECT_EQ(a.totalRunoff.RowCount(), 1);
  a.totalRunoff[0][3] = 2;
  EXPECT_EQ(a.totalRunoff.Rows()[0][3], 2);
  a.Allocate(2, 3);
  EXPECT_EQ(a.baseflow.RowCount(), 3);
  for (int t = 0; t <= 2; ++t)
    for (int s = 0; s <= 3; ++s) EXPECT_EQ(a.directRunoffOutflow[t][s], 0);
  a.Free();
  EXPECT_EQ(a.totalRunoff.Rows(), nullptr);
}

TEST(RiverExchange, AveragingOverSubSteps) {
  RiverExchangeArray records = MakeRiverExchangeArray(2);
  // Three sub-steps of 3, 6 and 0 m³/s in sub-basin 1: a mean of 3 m³/s; of them 1.5, 0
  // and 0 given back: a mean of 0.5 m³/s.
  for (double q : {3.0, 6.0, 0.0}) {
    records[1].reinfiltration_m3s = q;
    records[1].returned_m3s = q == 3 ? 1.5 : 0;
    records[2].reinfiltration_m3s = 1.5;
    records[2].reinfiltration_owed = 4;
    AverageReinfiltrationOverSubSteps(records.data(), 3, 3);
    EXPECT_EQ(records[1].reinfiltration_m3s, 0);
    EXPECT_EQ(records[1].returned_m3s, 0);
  }
  EXPECT_DOUBLE_EQ(records[1].reinfiltration_sum, 3);
  EXPECT_DOUBLE_EQ(records[1].returned_sum, 0.5);
  EXPECT_DOUBLE_EQ(records[2].reinfiltration_sum, 1.5);
  EXPECT_EQ(records[2].reinfiltration_owed, 4);  // the routing's, untouched
  EXPECT_EQ(records[0].reinfiltration_sum, 0);
}

TEST(RiverExchange, ReductionOperationAddsTheReinfiltrationAndWhatWasGivenBackOnly) {
  RiverExchangeArray in = MakeRiverExchangeArray(1);
  RiverExchangeArray held = MakeRiverExchangeArray(1);
  for (int i = 0; i <= 1; ++i) {
    in[i].reinfiltration_m3s = 1 + i;
    in[i].reinfiltration_sum = 10;
    in[i].returned_m3s = 0.25 * i;
    in[i].returned_sum = 10;
    in[i].reinfiltration_owed = 30;
    in[i].flowm3s = 20;
    in[i].channel_no = 3;
    held[i].reinfiltration_m3s = 0.5;
    held[i].returned_m3s = 0.5;
    held[i].reinfiltration_owed = 3;
    held[i].flowm3s = 7;
  }
  int count = 2;
  MPI_Datatype type = MPI_DATATYPE_NULL;
  ReduceRiverExchangeOp(in.data(), held.data(), &count, &type);
  EXPECT_EQ(held[0].reinfiltration_m3s, 1.5);
  EXPECT_EQ(held[1].reinfiltration_m3s, 2.5);
  EXPECT_EQ(held[0].returned_m3s, 0.5);
  EXPECT_EQ(held[1].returned_m3s, 0.75);
  EXPECT_EQ(held[1].reinfiltration_owed, 3);  // process 0's own
  EXPECT_EQ(held[1].flowm3s, 7);
  EXPECT_EQ(held[1].reinfiltration_sum, 0);
  EXPECT_EQ(held[1].returned_sum, 0);
  EXPECT_EQ(held[1].channel_no, 0);
}

}  // namespace
}  // namespace hydmo::test
