// The routing step of a description: a channel against the linear reservoir, joined
// tributaries, observed discharge, irrigation at the tributaries and at the outlet,
// warm-up passes, pass-through channels, abstractions and reservoirs at the outlet, and
// the river-exchange records it serves.
#include <algorithm>
#include <cmath>

#include "subbasin_routing_fixture.h"

namespace hydmo::test {
namespace {

// An almost storage-free channel: c = exp(−1/0.01) ≈ 4e-44, the outflow is the inflow.
constexpr double kNoStorage = 0.01;

class RoutingStepTest : public SubbasinRoutingTest {
 protected:
  // TG 50 (50 units) with OL 20 (20 units): the OL carries 20/70 of the outlet's area.
  SubbasinRouting& TributaryOf50(double km, int g = 1, double flowFactor = 1) {
    SubbasinRouting& d = Describe(Setup(50, Elements(1), 35 * flowFactor, flowFactor));
    d.SetUpChannel(1, 20, {}, ShortChannel(km), OneDischarge(g), 0, true);
    return d;
  }

  // Per-tracer, per-sub-basin tables of the irrigation (rows 0..T, indexes 0..6).
  void MakeIrrigationTables() {
    const std::size_t rows = static_cast<std::size_t>(TracerCount()) + 1;
    irrigation_.assign(2 * rows, std::vector<double>(kSubbasins + 1, 0.0));
    for (std::size_t t = 0; t < rows; ++t) {
      maxIrrigation_.push_back(irrigation_[t].data());
      fromReservoirs_.push_back(irrigation_[rows + t].data());
    }
  }

  std::vector<std::vector<double>> irrigation_;
  std::vector<double*> maxIrrigation_;
  std::vector<double*> fromReservoirs_;
  std::vector<IrrigationDemandRecord> demand_ = std::vector<IrrigationDemandRecord>(kSubbasins + 1);
  RiverExchangeArray records_ = MakeRiverExchangeArray(kSubbasins);
};

TEST_F(RoutingStepTest, ChannelAnswersAPulseAsALinearReservoir) {
  SubbasinRouting& d = TributaryOf50(4);
  const RatingTable& table = d.Channel(1).table;
  ASSERT_EQ(table.delay[1], 0);
  ASSERT_EQ(table.floodPlainFraction[1], 0);
  ASSERT_EQ(table.subChannelCount, 1);
  Tables(1);
  Prepare(d);
  // 1 mm on sub-basin 20 reaches the outlet as (20/70)·(1 − c)·c^s, c = exp(−1/4).
  const double c = std::exp(-1.0 / 4);
  double sum = 0;
  for (int s = 0; s < 200; ++s) {
    RouteStep(Date(2020, 1, 1, 0), {0, s == 0 ? 1.0 : 0.0, 0, 0, 0, 0});
    EXPECT_NEAR(Flow(0, 5), 20.0 / 70 * (1 - c) * std::pow(c, s), 1e-14) << "step " << s;
    sum += Flow(0, 5);
  }
  EXPECT_NEAR(sum, 20.0 / 70, 1e-12);
}

TEST_F(RoutingStepTest, SteadyRunoffLeavesSteady) {
  // The channel starts from the flows of the flow table, on the flood plain too.
  struct Case {
    const char* name;
    ChannelParameters channel;
    ChannelRoutingParameters table;
  };
  const Case cases[] = {
      {"mean channel only", ShortChannel(4), OneDischarge(3)},
      {"on the flood plain", LongChannel(10), Spread(3)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    descriptions_.clear();
    ResetAreas();
    SubbasinRouting& d = Describe(Setup(50, Elements(1), 35));
    d.SetUpChannel(1, 20, {}, k.channel, k.table, 0, true);
    Tables(3);
    tables_->Flow()[0][2] = 0.7;  // the flows the channel starts from
    tables_->Flow()[0][5] = 0.2;
    Prepare(d);
    const RatingTable& table = d.Channel(1).table;
    EXPECT_EQ(table.floodPlainFraction[static_cast<std::size_t>(table.FindInterval(0.7))] > 0,
              k.channel.length > 10);
    double worst = 0;
    for (int s = 0; s < 20; ++s) {
      RouteStep(Date(2020, 1, 1, s), {0, 0.7, 0, 0, 0.2, 0});
      // 20/70 of 0.7 mm and 50/70 of 0.2 mm.
      worst = std::max(worst, std::fabs(Flow(0, 5) - (20 * 0.7 + 50 * 0.2) / 70));
    }
    EXPECT_LE(worst, 1e-14);
  }
}

TEST_F(RoutingStepTest, JoinedTributariesMixByAreaAndFlow) {
  // TG 50 with SUMTRIB 30 & 40: the channel carries (q30·30 + q40·40)/70 with the
  // concentrations weighted by q·area; the outlet sums 50 + 70 units.
  SetTracers(1);
  struct Case {
    const char* name;
    double q30, q40;
    double observed30;  // replaces q30 when above the nodata value
    double flow, concentration;
  };
  const Case cases[] = {
      {"runoff", 2, 1, -9999, 100.0 / 70, (10 * 2 * 30 + 4 * 1 * 40) / 100.0},
      {"observed discharge", 2, 1, 5, 190.0 / 70, (10 * 5 * 30 + 4 * 1 * 40) / 190.0},
      {"no flow", 0, 0, -9999, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    descriptions_.clear();
    ResetAreas();
    SubbasinRouting& d = Describe(Setup(50, Elements(0, 1, 0, 0, 0, 1), 60));
    d.SetUpChannel(1, 30, {40}, ShortChannel(kNoStorage), OneDischarge(1), 1, true);
    Tables(1);
    std::vector<double> observed = {0, 0, 0, k.observed30};
    observedRow_ = observed.data();
    observedColumns_[3] = 3;
    Prepare(d);
    tables_->Flow()[1][3] = 10;
    tables_->Flow()[1][4] = 4;
    RouteStep(Date(2020, 1, 1, 0), {0, 0, k.q30, k.q40, 0, 0});
    EXPECT_NEAR(tables_->SubIntervals(0, 3)[1], k.flow, 1e-14);
    EXPECT_NEAR(tables_->SubIntervals(1, 3)[1], k.concentration, 1e-14);
    // At the outlet: the channel's 70 units of the 120, the TG's own runoff 0.
    EXPECT_NEAR(Flow(0, 5), k.flow * 70 / 120, 1e-14);
    EXPECT_NEAR(Flow(1, 5), k.concentration, 1e-14);
  }
}

TEST_F(RoutingStepTest, ObservedDischargeReplacesTheInflowOfATributary) {
  struct Case {
    const char* name;
    int flag;
    double observed;
    double inflow;  // what the channel routes
  };
  const Case cases[] = {
      {"observed", 1, 7.5, 7.5},
      {"missing value", 1, -9999, 0.4},
      {"switch off", 0, 7.5, 0.4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    descriptions_.clear();
    ResetAreas();
    SubbasinRouting& d = Describe(Setup(50, Elements(1), 35));
    d.SetUpChannel(1, 20, {}, ShortChannel(kNoStorage), OneDischarge(1), k.flag, true);
    Tables(1);
    std::vector<double> observed = {0, k.observed};
    observedRow_ = observed.data();
    observedColumns_[2] = 1;
    Prepare(d);
    RouteStep(Date(2020, 1, 1, 0), {0, 0.4, 0, 0, 0, 0});
    EXPECT_NEAR(Flow(0, 5), 20.0 / 70 * k.inflow, 1e-14);
  }
}

TEST_F(RoutingStepTest, RiversGiveIrrigationAndSoilOnlyWhatTheyHold) {
  // Tributary 20 (10 km² of flow area: 0.5 km² per unit) carries 0.1 mm in each of two
  // sub-intervals, the TG's own runoff is 1 mm. Re-infiltration q m³/s over 10 km² for
  // 60 minutes is q · 0.36 mm. What the river cannot give, the irrigated cells or the
  // river cells owe back; the outlet gets (50·1 + 20·left)/70 less its own irrigation,
  // a_D/a·D·f = 50/70·D (a = 70 summed units, a_D = 50 of the TG's record).
  struct Case {
    const char* name;
    double demand;              // mm, irrigation from tributary 20
    double reinfiltration;      // m³/s the river cells of sub-basin 20 took
    double owedBefore;          // m³/s they owed back before the step
    double returned;            // m³/s of it they gave back in the step
    double outletDemand;        // mm, irrigation at the outlet
    double left;                // mm per sub-interval tributary 20 keeps
    double irrigationOwed;      // mm the irrigated cells of 20 owe back
    double reinfiltrationOwed;  // m³/s the river cells owe back after the step
    double outletOwed;          // mm the irrigated cells of the TG owe back
  };
  const double outletFlow = (50 * 1 + 20 * 0.1) / 70.0;
  const Case cases[] = {
      {"irrigation within the river", 0.04, 0, 0, 0, 0, 0.06, 0, 0, 0},
      {"irrigation beyond the river", 0.5, 0, 0, 0, 0, 0, 0.4, 0, 0},
      // 0.5 m³/s is 0.18 mm: the river gives 0.1 of it, 0.08/0.18 of 0.5 m³/s is owed.
      {"re-infiltration beyond the river", 0, 0.5, 0, 0, 0, 0, 0, 0.5 * 0.08 / 0.18, 0},
      // The irrigation takes 0.06 mm first; of 0.25 m³/s (0.09 mm) the river gives 0.04.
      {"both beyond the river", 0.06, 0.25, 0, 0, 0, 0, 0, 0.25 * 0.05 / 0.09, 0},
      // 0.25 m³/s (0.09 mm) fits; of 0.3 m³/s owed, 0.2 were given back.
      {"what was given back is settled", 0, 0.25, 0.3, 0.2, 0, 0.01, 0, 0.1, 0},
      // 5 mm at the outlet would take 50/70·5 mm of the outlet's flow; it gives all it has,
      // which is 70/50 of it in the demand's mm.
      {"irrigation beyond the outlet's flow", 0, 0, 0, 0, 5, 0.1, 0, 0, 5 - outletFlow * 70 / 50},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    descriptions_.clear();
    ResetAreas();
    maxIrrigation_.clear();
    fromReservoirs_.clear();
    MakeIrrigationTables();
    std::vector<double> owed(kSubbasins + 1, 0.0);
    std::vector<char> settled(kSubbasins + 1, 0);
    records_ = MakeRiverExchangeArray(kSubbasins);
    SubbasinRouting& d = TributaryOf50(kNoStorage, 2);
    d.SetIrrigationArrays(maxIrrigation_.data(), fromReservoirs_.data());
    d.SetIrrigationOwed(owed.data(), settled.data());
    Tables(2);
    Prepare(d);
    d.SetRiverExchangeRecords(records_.data(), 1);
    ASSERT_DOUBLE_EQ(records_[2].area_km2, 10);
    demand_[2].valueSum = k.demand;
    demand_[5].valueSum = k.outletDemand;
    demand_[5].relativeArea = 50;
    d.SetIrrigationDemand(demand_.data());
    records_[2].reinfiltration_m3s = k.reinfiltration;
    records_[2].reinfiltration_owed = k.owedBefore;
    records_[2].returned_m3s = k.returned;
    RouteStep(Date(2020, 1, 1, 0), {0, 0.1, 0, 0, 1, 0});
    for (int s = 1; s <= 2; ++s) EXPECT_NEAR(tables_->SubIntervals(0, 2)[s], k.left, 1e-15);
    EXPECT_EQ(maxIrrigation_[0][2], 0.1);  // the tributary's flow before its demand
    EXPECT_NEAR(owed[2], k.irrigationOwed, 1e-15);
    EXPECT_NEAR(records_[2].reinfiltration_owed, k.reinfiltrationOwed, 1e-15);
    EXPECT_EQ(records_[2].returned_m3s, 0);  // settled; the next step starts from 0
    EXPECT_NEAR(owed[5], k.outletOwed, 1e-14);
    const double routed = (50 * 1 + 20 * k.left) / 70;
    const double outlet = std::max(routed - 50.0 / 70 * k.outletDemand, 0.0);
    EXPECT_NEAR(Flow(0, 5), outlet, 1e-15);
    for (int s = 1; s <= 2; ++s) EXPECT_NEAR(tables_->SubIntervals(0, 5)[s], outlet, 1e-15);
    EXPECT_NEAR(maxIrrigation_[0][5], 70.0 / 50 * routed, 1e-14);  // a/a_D · Q / f
  }
}

TEST_F(RoutingStepTest, WarmUpPassTouchesNoIrrigationRecordOrOutput) {
  MakeIrrigationTables();
  SubbasinRouting& d = Describe(Setup(50, Elements(1, 0, 0, 1), 35));
  d.SetUpChannel(1, 20, {}, ShortChannel(kNoStorage), OneDischarge(1), 0, true);
  std::istringstream text("AL 3 = extern al3.txt 1 0.5 10 mm");
  d.SetUpAbstraction(nullptr, 2, text, 1, Date(2020, 1, 1, 0));
  d.SetIrrigationArrays(maxIrrigation_.data(), fromReservoirs_.data());
  Tables(1);
  Prepare(d);
  d.SetIrrigationDemand(demand_.data());
  d.SetRiverExchangeRecords(records_.data(), 1);
  demand_[2].valueSum = 0.1;
  demand_[5].valueSum = 0.1;
  demand_[5].relativeArea = 50;
  records_[2].reinfiltration_m3s = 0.5;
  const std::string header = ReadFile(Path("al3.txt"));

  double** flow = tables_->Flow();
  flow[0][2] = 3;
  flow[0][5] = 3;
  tables_->SpreadOverSubIntervals();
  d.Route(kWarmUp);
  d.FlushOutputs();
  for (const auto& row : irrigation_)
    for (double v : row) EXPECT_EQ(v, 0);
  EXPECT_EQ(records_[2].reinfiltration_m3s, 0.5);
  EXPECT_EQ(ReadFile(Path("al3.txt")), header);
  EXPECT_LT(Flow(0, 5), 3);  // the abstraction took its water all the same

  flow[0][2] = 3;
  flow[0][5] = 3;
  tables_->SpreadOverSubIntervals();
  d.Route(Date(2020, 1, 1, 0));
  d.FlushOutputs();
  EXPECT_EQ(maxIrrigation_[0][2], 3);
  // 0.5 m³/s as mm per hour over the record's 10 km².
  EXPECT_NEAR(records_[2].reinfiltration_m3s, 0.5 * 0.06 * 60 / 10, 1e-15);
  EXPECT_NE(ReadFile(Path("al3.txt")), header);
}

TEST_F(RoutingStepTest, TributaryBelowAHydraulicallyConnectedReservoirPassesUnrouted) {
  ConnectionMap connections{{20, true}};
  for (bool connected : {false, true}) {
    SCOPED_TRACE(connected);
    descriptions_.clear();
    ResetAreas();
    SubbasinRouting& d = TributaryOf50(4, 2);
    if (connected) d.SetAbstractionMap(&connections);
    Tables(2);
    Prepare(d);
    RouteStep(Date(2020, 1, 1, 0), {0, 1, 0, 0, 0, 0});
    const double c = std::exp(-1.0 / 4);
    EXPECT_NEAR(Flow(0, 5), 20.0 / 70 * (connected ? 1 : 1 - c), 1e-14);
    if (connected) {
      EXPECT_EQ(d.Channel(1).ownBuffer[0][1], 1);
      EXPECT_EQ(d.Channel(1).ownBuffer[0][2], 1);
    }
  }
}

TEST_F(RoutingStepTest, ExternAbstractionWithoutReservoirTakesFromTheOutlet) {
  // 5 mm at the outlet, T = 1 mm, f = 0.5: (5 − 1)·0.5 = 2 mm taken, 3 mm left.
  SubbasinRouting& d = Describe(Setup(50, Elements(0, 0, 0, 1), 25));
  std::istringstream text("AL 3 = extern al3.txt 1 0.5 10 mm");
  d.SetUpAbstraction(nullptr, 1, text, 2, Date(2020, 1, 1, 0));
  Tables(2);
  Prepare(d);
  RouteStep(Date(2020, 1, 1, 0), {0, 0, 0, 0, 5, 0});
  EXPECT_NEAR(d.GetAbstractionSum(), 2, 1e-14);
  EXPECT_NEAR(Flow(0, 5), 3, 1e-14);
  for (int s = 1; s <= 2; ++s) EXPECT_NEAR(tables_->SubIntervals(0, 5)[s], 3, 1e-14);
  d.FlushOutputs();
  // 2 mm per hour over 25 km²: 2·25·1000/60/60 m³/s.
  EXPECT_THAT(ReadFile(Path("al3.txt")), HasSubstr("2020\t 1\t 1\t 0\t13.8889\n"));
}

TEST_F(RoutingStepTest, AbstractionWithoutReservoirLeavesNoSubIntervalBelowZero) {
  // Four sub-intervals at the outlet (25 km², hourly steps); "AL 3 = extern al3.txt T f 10
  // mm" takes x = (mean − T)·f. Where a sub-interval holds less than x, the others give the
  // rest, in equal parts as far as they can: 4·x leaves the step in all, none goes below 0,
  // and the file books x in m³/s (x mm per hour over 25 km²: x·25/3.6 m³/s).
  struct Case {
    const char* name;
    double threshold, fraction;
    double before[4];
    double taken;  // x
    double after[4];
    const char* booked;
  };
  const Case cases[] = {
      {"every sub-interval gives x", 1, 0.5, {2, 2, 2, 2}, 0.5, {1.5, 1.5, 1.5, 1.5}, "3.47222"},
      // 3.05 mm mean: x = 1.525; the first gives 0.2, the others (6.1 − 0.2)/3 each.
      {"a jump after the first",
       0,
       0.5,
       {0.2, 4, 4, 4},
       1.525,
       {0, 4 - 5.9 / 3, 4 - 5.9 / 3, 4 - 5.9 / 3},
       "10.5903"},
      // x = 2: 8 mm from sub-intervals holding 0, 0, 1 and 7: all of it.
      {"two dry sub-intervals", 0, 1, {0, 0, 1, 7}, 2, {0, 0, 0, 0}, "13.8889"},
      // x = 1.875: 7.5 mm; 1, 3 and 0.5 give all they hold, the last 3 of its 5.5.
      {"three short sub-intervals", 0, 0.75, {1, 3, 0.5, 5.5}, 1.875, {0, 0, 0, 2.5}, "13.0208"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    descriptions_.clear();
    ResetAreas();
    SubbasinRouting& d = Describe(Setup(50, Elements(0, 0, 0, 1), 25));
    std::istringstream text("AL 3 = extern al3.txt " + std::to_string(k.threshold) + " " +
                            std::to_string(k.fraction) + " 10 mm");
    d.SetUpAbstraction(nullptr, 1, text, 4, Date(2020, 1, 1, 0));
    Tables(4);
    Prepare(d);
    double** flow = tables_->Flow();
    double* own = tables_->SubIntervals(0, 5);
    flow[0][5] = (k.before[0] + k.before[1] + k.before[2] + k.before[3]) / 4;
    tables_->SpreadOverSubIntervals();
    for (int s = 1; s <= 4; ++s) own[s] = k.before[s - 1];
    d.Route(Date(2020, 1, 1, 0));
    EXPECT_NEAR(d.GetAbstractionSum(), k.taken, 1e-14);
    double mean = 0;
    for (int s = 1; s <= 4; ++s) {
      EXPECT_GE(own[s], 0) << "sub-interval " << s;
      EXPECT_NEAR(own[s], k.after[s - 1], 1e-14) << "sub-interval " << s;
      mean += own[s] / 4;
    }
    EXPECT_NEAR(Flow(0, 5), mean, 1e-14);
    d.FlushOutputs();
    EXPECT_THAT(ReadFile(Path("al3.txt")),
                HasSubstr(std::string("2020\t 1\t 1\t 0\t") + k.booked + "\n"));
  }
}

TEST(WithdrawFromSubIntervalsTest, NoSubIntervalGoesBelowZero) {
  // x per sub-interval from four: equal parts where all can give them; the others make up
  // for a short one; what all together do not hold is not taken.
  struct Case {
    const char* name;
    double before[4];
    double x;
    double given;  // per sub-interval
    double after[4];
  };
  const Case cases[] = {
      {"all give x", {2, 3, 2.5, 4}, 1, 1, {1, 2, 1.5, 3}},
      {"nothing asked", {2, -1, 0, 4}, 0, 0, {2, -1, 0, 4}},
      // 4 in all: the first gives 0.5, the others 3.5/3 each.
      {"one short", {0.5, 2, 2, 2}, 1, 1, {0, 2 - 3.5 / 3, 2 - 3.5 / 3, 2 - 3.5 / 3}},
      // 6 in all: 0.5 and 1 from the first two, then 4.5/2 is more than the third's 2, so
      // the fourth gives the last 2.5.
      {"short ones in turn", {0.5, 1, 2, 5}, 1.5, 1.5, {0, 0, 0, 2.5}},
      // A negative sub-interval (a tributary's irrigation) gives nothing and stays.
      {"negative one", {-1, 2, 2, 2}, 1, 1, {-1, 2 - 4.0 / 3, 2 - 4.0 / 3, 2 - 4.0 / 3}},
      {"just enough", {0, 0, 0, 4}, 1, 1, {0, 0, 0, 0}},
      // 8 asked, 3 held: all of it, 0.75 per sub-interval.
      {"the step cannot give", {0.5, 0, 2.5, -1}, 2, 0.75, {0, 0, 0, -1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    double row[5] = {99, k.before[0], k.before[1], k.before[2], k.before[3]};
    EXPECT_NEAR(SubbasinRouting::WithdrawFromSubIntervals(row, 4, k.x), k.given, 1e-15);
    EXPECT_EQ(row[0], 99);
    for (int s = 1; s <= 4; ++s) EXPECT_NEAR(row[s], k.after[s - 1], 1e-15) << "sub-interval " << s;
  }
}

TEST_F(RoutingStepTest, InternAbstractionFeedsTheInflowOfItsCode) {
  // Description 1 (TG 50, 25 km²) takes 2 mm = 2·25·1000/60/60 m³/s and hands it to
  // inflow 1 of description 2 (TG 60, 30 km²), which brings it to its outlet as mm over
  // 30 km²: the same water.
  SubbasinRouting& from = Describe(Setup(50, Elements(0, 0, 0, 1), 25));
  std::istringstream text("AL 1 = intern 1 0.5 10 mm");
  from.SetUpAbstraction(nullptr, 1, text, 1, Date(2020, 1, 1, 0));
  SubbasinRouting& to = Describe(Setup(60, Elements(0, 0, 1), 30));
  InflowSource intern;
  intern.code = 1;
  intern.mode = InflowMode::kIntern;
  to.SetUpInflow(1, intern);
  to.SetUpChannel(1, 1, {}, ShortChannel(kNoStorage, 4), OneDischarge(1), 0, false);
  Tables(1);
  Prepare(from);
  Prepare(to);
  RouteStep(Date(2020, 1, 1, 0), {0, 0, 0, 0, 5, 0});
  const double rate = 2 * 25 * 1000.0 / 60 / 60;
  // The inflow's flow index holds mm over the inflow channel's 4 km² after the routing.
  EXPECT_NEAR(Flow(0, kSubbasins + 1), rate * 0.06 * 60 / 4, 1e-12);
  EXPECT_NEAR(Flow(0, 6), rate * 0.06 * 60 / 30, 1e-12);
  EXPECT_NEAR(Flow(0, 6) * 30, 2 * 25, 1e-12);  // the unit constants are exact inverses
}

TEST_F(RoutingStepTest, ReservoirReleaseBecomesTheOutletFlow) {
  // A plain reservoir whose one-row rule passes its inflow on.
  MakeIrrigationTables();
  SubbasinRouting& d = Describe(Setup(50, Elements(0, 0, 0, 0, 1), 25));
  std::istringstream text("SP 7 file = sp7.txt V0 = 1000 C0 = 0");
  d.SetUpReservoir(nullptr, 1, text, 2);
  d.ReadReservoirRules(ControlFile("[abstraction_rule_reservoir_7]\n1\n0 0\n"));
  ReservoirMap reservoirs;
  ConnectionMap connections;
  d.RegisterReservoirs(&reservoirs);
  d.SetAbstractionMap(&connections);
  d.ComputeReservoirOutflows();
  d.SetIrrigationArrays(maxIrrigation_.data(), fromReservoirs_.data());
  EXPECT_EQ(connections.at(50), false);
  Tables(2);
  Prepare(d);
  const std::string header = ReadFile(Path("sp7.txt"));

  tables_->Flow()[0][5] = 5;
  tables_->SpreadOverSubIntervals();
  d.Route(kWarmUp);
  d.FlushOutputs();
  EXPECT_EQ(fromReservoirs_[0][5], 0);
  EXPECT_EQ(ReadFile(Path("sp7.txt")), header);

  RouteStep(Date(2020, 1, 1, 0), {0, 0, 0, 0, 5, 0});
  const Reservoir& reservoir = d.ReservoirElement(1);
  EXPECT_NEAR(reservoir.Outflow(), 5 * 25 * 1000.0 / 60 / 60, 1e-12);
  EXPECT_EQ(Flow(0, 5), ConvertM3sToMm(reservoir.Outflow(), 25, kDt));
  for (int s = 1; s <= 2; ++s) EXPECT_EQ(tables_->SubIntervals(0, 5)[s], Flow(0, 5));
  // The stored water as mm over the outlet's area, for the irrigation.
  EXPECT_EQ(fromReservoirs_[0][5], ConvertM3sToMm(reservoir.Volume() / 60 / kDt, 25, kDt));
  d.FlushOutputs();
  EXPECT_THAT(ReadFile(Path("sp7.txt")), HasSubstr("\n2020\t 1\t 1\t 0\t"));
}

TEST_F(RoutingStepTest, MixConcentrationWeighsByAbsoluteVolumes) {
  EXPECT_EQ(SubbasinRouting::MixConcentration(5, 7, 0, 0), 0);
  EXPECT_DOUBLE_EQ(SubbasinRouting::MixConcentration(2, 4, -1, 3), (2 * 1 + 4 * 3) / 4.0);
  EXPECT_DOUBLE_EQ(SubbasinRouting::MixConcentration(2, 4, 1, -3), (2 * 1 + 4 * 3) / 4.0);
}

// ---- river exchange ----

class RiverExchangeTest : public RoutingStepTest {
 protected:
  // TG 50 (f = 2) with OL 20 and SUMTRIB 30 & 40 on the table q = 1, 10, 100, 1000 l/s/km².
  SubbasinRouting& Build() {
    SetTracers(1);
    SubbasinRouting& d = Describe(Setup(50, Elements(1, 1, 0, 0, 0, 1), 70, 2));
    d.SetUpChannel(1, 20, {}, LongChannel(10), Spread(2), 0, true);
    d.SetUpChannel(2, 30, {40}, LongChannel(35), Spread(2), 0, true);
    Tables(2);
    double** flow = tables_->Flow();
    // mm per hour of 83 l/s/km² (10 < q ≤ 100: interval 2), 5.6 (interval 1) and none
    // (interval 1).
    flow[0][2] = 0.3, flow[0][3] = 0.02, flow[0][4] = 0;
    flow[1][2] = 11, flow[1][3] = 12, flow[1][4] = 13;
    Prepare(d);
    return d;
  }

  void ExpectRecord(int k, int description, int channel, double area, double water, double tracer,
                    double speed) {
    SCOPED_TRACE(k);
    const RiverExchangeRecord& r = records_[static_cast<std::size_t>(k)];
    EXPECT_EQ(r.description_no, description);
    EXPECT_EQ(r.channel_no, channel);
    EXPECT_DOUBLE_EQ(r.area_km2, area);
    EXPECT_EQ(r.flow_mm[0], water);
    EXPECT_EQ(r.flow_mm[1], tracer);
    EXPECT_EQ(r.flow_mm[2], 0);  // beyond the tracers
    EXPECT_DOUBLE_EQ(r.flowm3s, water * area * 1000.0 / 60 / 60);
    EXPECT_EQ(r.speed, speed);
    EXPECT_EQ(r.reinfiltration_m3s, 0);
    EXPECT_EQ(r.reinfiltration_sum, 0);
  }
};

TEST_F(RiverExchangeTest, SetUpFillsEveryFieldOfTheServedRecords) {
  SubbasinRouting& d = Build();
  for (RiverExchangeRecord& r : records_) r.reinfiltration_m3s = r.reinfiltration_sum = 9;
  d.SetRiverExchangeRecords(records_.data(), 3);
  const RatingTable& ol = d.Channel(1).table;
  const RatingTable& joined = d.Channel(2).table;
  // Areas of the sub-basins' own flows: 0.5 km² per unit.
  ExpectRecord(2, 3, 1, 10, 0.3, 11, ol.velocity[2]);
  ExpectRecord(3, 3, 2, 15, 0.02, 12, joined.velocity[1]);
  ExpectRecord(4, 3, 2, 20, 0, 13, joined.velocity[1]);  // no flow: interval 1
  for (int k : {1, 5, 6}) {
    EXPECT_EQ(records_[static_cast<std::size_t>(k)].description_no, 0);
    EXPECT_EQ(records_[static_cast<std::size_t>(k)].reinfiltration_m3s, 9);
  }
}

TEST_F(RiverExchangeTest, StepTakesTheReinfiltrationAndRefreshesTheRecords) {
  SubbasinRouting& d = Build();
  d.SetRiverExchangeRecords(records_.data(), 3);
  records_[2].reinfiltration_m3s = 0.05;  // the step's re-infiltration, m³/s
  records_[2].reinfiltration_sum = 0.02;
  RouteStep(Date(2020, 1, 1, 0), {0, 0.5, 0.001, 0.2, 0, 0});
  // 0.05 m³/s over 10 km² for 60 minutes: 0.018 mm less in every sub-interval.
  EXPECT_NEAR(tables_->SubIntervals(0, 2)[1], 0.5 - 0.018, 1e-15);
  EXPECT_NEAR(tables_->SubIntervals(0, 2)[2], 0.5 - 0.018, 1e-15);
  const RatingTable& ol = d.Channel(1).table;
  const RatingTable& joined = d.Channel(2).table;
  // The records carry the step's flows of the sub-basins: 0.5 mm (139 l/s/km², interval 3),
  // 0.001 (interval 1), 0.2 (56 l/s/km², interval 2); the tracer kept its value.
  ExpectRecord(2, 3, 1, 10, 0.5, 11, ol.velocity[3]);
  ExpectRecord(3, 3, 2, 15, 0.001, 12, joined.velocity[1]);
  ExpectRecord(4, 3, 2, 20, 0.2, 13, joined.velocity[2]);
}

TEST_F(RiverExchangeTest, WithoutRecordsNothingIsWrittenAndNothingTaken) {
  SubbasinRouting& d = Build();
  d.SetRiverExchangeRecords(nullptr, 3);
  records_[2].reinfiltration_m3s = 0.05;
  RouteStep(Date(2020, 1, 1, 0), {0, 0.5, 0.001, 0.2, 0, 0});
  EXPECT_EQ(tables_->SubIntervals(0, 2)[1], 0.5);
  EXPECT_EQ(records_[2].reinfiltration_m3s, 0.05);
  EXPECT_EQ(records_[2].description_no, 0);
  EXPECT_EQ(records_[2].flow_mm[0], 0);
}

TEST_F(RiverExchangeTest, SubbasinFeedingTwoChannelsKeepsTheLastDescriptionsValues) {
  SubbasinRouting& first = Describe(Setup(50, Elements(1), 35));
  first.SetUpChannel(1, 20, {}, LongChannel(10), Spread(1), 0, true);
  SubbasinRouting& second = Describe(Setup(60, Elements(1), 40));
  ChannelParameters faster = LongChannel(10);
  faster.slope = 0.01;
  second.SetUpChannel(1, 20, {}, faster, Spread(1), 0, true);
  Tables(1);
  Prepare(first);
  Prepare(second);
  first.SetRiverExchangeRecords(records_.data(), 1);
  second.SetRiverExchangeRecords(records_.data(), 2);
  EXPECT_EQ(records_[2].description_no, 2);
  RouteStep(Date(2020, 1, 1, 0), {0, 0.5, 0, 0, 0, 0});
  EXPECT_EQ(records_[2].description_no, 2);
  EXPECT_EQ(records_[2].speed, second.Channel(1).table.velocity[3]);  // 139 l/s/km²
  EXPECT_NE(records_[2].speed, first.Channel(1).table.velocity[3]);
}

TEST_F(RiverExchangeTest, OutletOfAnUpstreamDescriptionUsesItsFlowArea) {
  // TG 50 (f = 2) gathers 50 + 20 units = 35 km²: its outlet flow is mm over 17.5 km².
  SubbasinRouting& upstream = Describe(Setup(50, Elements(1), 35, 2));
  upstream.SetUpChannel(1, 20, {}, LongChannel(10), Spread(1), 0, true);
  SubbasinRouting& downstream = Describe(Setup(60, Elements(1), 65));
  downstream.SetUpChannel(1, 50, {}, LongChannel(300), Spread(1), 0, true);
  Tables(1);
  Prepare(upstream);
  Prepare(downstream);
  downstream.SetRiverExchangeRecords(records_.data(), 2);
  RouteStep(Date(2020, 1, 1, 0), {0, 0.5, 0, 0, 0.5, 0});
  EXPECT_DOUBLE_EQ(records_[5].area_km2, 17.5);
  EXPECT_DOUBLE_EQ(records_[5].flowm3s, Flow(0, 5) * 17.5 * 1000.0 / 60 / 60);
}

}  // namespace
}  // namespace hydmo::test
