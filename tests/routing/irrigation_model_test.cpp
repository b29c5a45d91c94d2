// The irrigation step on the four sub-basins of irrigation_fixture.h: its methods and
// origins as one table of cases, its refusals of bad input, and its water balance with
// the channel routing that withdraws the surface water.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/tracer_definition.h"
#include "irrigation_fixture.h"

namespace hydmo::test {
namespace {

// The routing's downstream and river tables as the irrigation step leaves them are
// checked with the amounts; amounts are mm per step, 1 km² cells.
class IrrigationCaseTest;

struct CaseStep {
  ModelDate date;
  std::function<void(IrrigationCaseTest&)> prepare = nullptr;  // inputs of the step
  std::function<void(IrrigationCaseTest&)> expect = nullptr;   // after the step
};

struct IrrigationCase {
  const char* name;
  double dt;  // minutes
  int tracers = 0;
  // Table entries, codes and routing tables before the irrigation is built.
  std::function<void(IrrigationCaseTest&)> arrange = nullptr;
  std::vector<CaseStep> steps = {};
};

void PrintTo(const IrrigationCase& c, std::ostream* os) {
  *os << c.name;
}

class IrrigationCaseTest : public IrrigationTest,
                           public ::testing::WithParamInterface<IrrigationCase> {
 public:
  double Amount(int r, int c) { return Grid(kAmounts)[r][c]; }
  double Precipitation(int r, int c) { return Grid(kPrecipitation)[r][c]; }
  void SetCode(int r, int c, int code) { Grid(kCodes)[r][c] = code; }
  void SetSubbasinCode(int subbasin, int code) { SetSubbasin(kCodes, subbasin, code); }
  const ZoneRecord& Demand(int j) { return irrigation_->GetIrrigationDemand()[j]; }
  double GroundwaterSum(int j) { return irrigation_->GroundwaterRecords()[j].valueSum; }
  double Flux(int t, int r, int c) { return irrigation_->tracerStates[t].fluxConcentration[r][c]; }
  std::string Statistic(const std::string& name) {
    return ReadFile(JoinFullPath(context_.outputDirectory, name));
  }

  std::vector<RiverExchangeRecord> riverRecords_;
  GridMatrix tracerInput_ = nullptr;
  GridMatrix soilStored_ = nullptr;
};

// 1 July 2001 and the days after it, at midnight.
ModelDate July(int day) {
  return ModelDate{0, 0, day, 7, 2001};
}

const IrrigationCase kCases[] = {
    {.name = "ScheduleLinesAtHourlySteps",
     .dt = 60,
     .arrange =
         [](IrrigationCaseTest& t) {
           IrrigationRecord& e = t.Entry(1, kFixedDates, kFromGroundwater);
           e.AddDate(5, 15, 24);
           e.AddDate(6, 1, 48);
           t.SetCode(1, 1, 1);
         },
     .steps = {{.date = {0, 10, 15, 5, 2001},
                .expect =
                    [](IrrigationCaseTest& t) {
                      // 24 mm a day, 1/24 of it per hour.
                      EXPECT_DOUBLE_EQ(t.Amount(1, 1), 1.0);
                      EXPECT_DOUBLE_EQ(t.Precipitation(1, 1), 2.0);
                      EXPECT_DOUBLE_EQ(t.GroundwaterSum(1), 1.0);
                    }},
               {.date = {0, 10, 16, 5, 2001},
                .expect =
                    [](IrrigationCaseTest& t) {
                      EXPECT_EQ(t.Amount(1, 1), 0.0);
                      EXPECT_EQ(t.Precipitation(1, 1), 1.0);
                    }},
               {.date = {0, 0, 1, 6, 2001},
                .expect = [](IrrigationCaseTest& t) { EXPECT_DOUBLE_EQ(t.Amount(1, 1), 2.0); }}}},
    {.name = "SoilMoistureAtDailySteps",
     .dt = 1440,
     .arrange = [](IrrigationCaseTest& t) { t.SetCode(1, 1, 1); },
     .steps =
         {{.date = July(1),
           .prepare = [](IrrigationCaseTest& t) { t.Grid(IrrigationTest::kTheta)[1][1] = 0.15; },
           .expect =
               [](IrrigationCaseTest& t) {
                 // (0.4 - 0.15) · 0.5 m · 1000.
                 EXPECT_DOUBLE_EQ(t.Amount(1, 1), 125.0);
                 EXPECT_DOUBLE_EQ(t.Precipitation(1, 1), 126.0);
                 // Moist enough: no irrigation.
                 EXPECT_EQ(t.Amount(1, 2), 0.0);
               }},
          {.date = July(2),
           .prepare = [](IrrigationCaseTest& t) { t.Grid(IrrigationTest::kTheta)[1][1] = 0.25; },
           .expect = [](IrrigationCaseTest& t) { EXPECT_EQ(t.Amount(1, 1), 0.0); }}}},
    {.name = "SoilMoistureAtHourlyStepsGoesOnUpToTheUpperLimit",
     .dt = 60,
     .arrange = [](IrrigationCaseTest& t) { t.SetCode(1, 1, 1); },
     .steps =
         {{.date = {0, 1, 1, 7, 2001},
           .prepare = [](IrrigationCaseTest& t) { t.Grid(IrrigationTest::kTheta)[1][1] = 0.15; },
           .expect = [](IrrigationCaseTest& t) { EXPECT_DOUBLE_EQ(t.Amount(1, 1), 125.0 / 24); }},
          {.date = {0, 2, 1, 7, 2001},
           .prepare = [](IrrigationCaseTest& t) { t.Grid(IrrigationTest::kTheta)[1][1] = 0.25; },
           .expect = [](IrrigationCaseTest& t) { EXPECT_DOUBLE_EQ(t.Amount(1, 1), 125.0 / 24); }},
          {.date = {0, 3, 1, 7, 2001},
           .prepare = [](IrrigationCaseTest& t) { t.Grid(IrrigationTest::kTheta)[1][1] = 0.4; },
           .expect = [](IrrigationCaseTest& t) { EXPECT_EQ(t.Amount(1, 1), 0.0); }}}},
    {.name = "EvapotranspirationRatio",
     .dt = 1440,
     .arrange =
         [](IrrigationCaseTest& t) {
           t.Entry(1, kByEvapotranspirationRatio, kFromGroundwater).minEtrEtp = 0.7;
           t.SetCode(1, 1, 1);
           t.SetCode(1, 2, 1);
         },
     .steps =
         {{.date = July(1),
           .prepare =
               [](IrrigationCaseTest& t) {
                 t.Grid(IrrigationTest::kEtrRatio)[1][1] = 0.5;
                 t.Grid(IrrigationTest::kEtrRatio)[1][2] = 0.9;
               },
           .expect =
               [](IrrigationCaseTest& t) {
                 // (0.4 - 0.3) · 0.5 m · 1000 where the ratio is below 0.7.
                 EXPECT_DOUBLE_EQ(t.Amount(1, 1), 50.0);
                 EXPECT_EQ(t.Amount(1, 2), 0.0);
               }},
          {.date = July(2),
           .prepare = [](IrrigationCaseTest& t) { t.Grid(IrrigationTest::kEtrRatio)[1][1] = 0.8; },
           .expect = [](IrrigationCaseTest& t) { EXPECT_EQ(t.Amount(1, 1), 0.0); }}}},
    {.name = "PumpingCapacityLimitsGroundwater",
     .dt = 1440,
     .arrange =
         [](IrrigationCaseTest& t) {
           t.Entry(1, kFixedDates, kFromGroundwater).AddDate(7, 1, 5);
           t.SetCode(1, 1, 1);
           t.Grid(IrrigationTest::kMaxPumping)[1][1] = 2;
         },
     .steps =
         {{.date = July(1),
           .expect =
               [](IrrigationCaseTest& t) {
                 EXPECT_DOUBLE_EQ(t.Amount(1, 1), 2.0);
                 EXPECT_DOUBLE_EQ(t.Precipitation(1, 1), 3.0);
                 EXPECT_DOUBLE_EQ(t.GroundwaterSum(1), 2.0);
                 EXPECT_EQ(t.Demand(1).valueSum, 0.0);
               }}}},
    {.name = "NoReservoirAndHalfTheRiverHalvesSurfaceWaterOnly",
     .dt = 1440,
     .arrange =
         [](IrrigationCaseTest& t) {
           t.Entry(1, kFixedDates, kFromSurfaceWater).AddDate(7, 1, 4);
           t.Entry(2, kFixedDates, kFromGroundwater).AddDate(7, 1, 6);
           t.SetCode(1, 3, 1);
           t.SetCode(1, 4, 1);
           t.SetCode(2, 3, 2);
         },
     .steps =
         {{.date = July(1),
           .prepare =
               [](IrrigationCaseTest& t) {
                 // Demand (4 + 4 + 0) / 3 mm; the river gives half of it.
                 t.River(0, 2) = 4.0 / 3;
               },
           .expect =
               [](IrrigationCaseTest& t) {
                 EXPECT_EQ(t.irrigation_->SupplyRatio(2), 0.5);
                 EXPECT_DOUBLE_EQ(t.Amount(1, 3), 2.0);
                 EXPECT_DOUBLE_EQ(t.Amount(1, 4), 2.0);
                 EXPECT_DOUBLE_EQ(t.Amount(2, 3), 6.0);
                 EXPECT_DOUBLE_EQ(t.Precipitation(1, 3), 3.0);
                 EXPECT_DOUBLE_EQ(t.Precipitation(2, 3), 7.0);
                 // The demand the routing withdraws: the halved amounts over 3 cells.
                 EXPECT_DOUBLE_EQ(t.Demand(2).valueSum, 4.0);
                 EXPECT_EQ(t.Demand(2).areaSum, 3.0);
                 EXPECT_EQ(t.Demand(2).weightSum, 3.0);
                 EXPECT_DOUBLE_EQ(t.GroundwaterSum(2), 6.0);
                 EXPECT_EQ(t.Reservoir(0, 2), 0.0);
               }}}},
    {.name = "RiverLoweredDownstreamWithoutExchangeRecords",
     .dt = 1440,
     .arrange =
         [](IrrigationCaseTest& t) {
           t.Entry(1, kFixedDates, kFromSurfaceWater).AddDate(7, 1, 3);
           t.SetSubbasinCode(2, 1);
           t.SetSubbasinCode(3, 1);
         },
     .steps =
         {{.date = July(1),
           .prepare =
               [](IrrigationCaseTest& t) {
                 t.River(0, 2) = 10;
                 t.River(0, 3) = 4.5;
               },
           .expect =
               [](IrrigationCaseTest& t) {
                 // 20 takes its 3 mm; 30 below it (same area) keeps 4.5 - 3, half
                 // its own demand of 3 mm.
                 EXPECT_EQ(t.irrigation_->SupplyRatio(2), 1.0);
                 EXPECT_DOUBLE_EQ(t.irrigation_->SupplyRatio(3), 0.5);
                 EXPECT_DOUBLE_EQ(t.River(0, 3), 0.5);
                 for (int j : {2, 3}) {
                   for (const auto& cell : IrrigationTest::CellsOf(j))
                     EXPECT_DOUBLE_EQ(t.Amount(cell.r, cell.c), j == 2 ? 3.0 : 1.5);
                 }
               }}}},
    {.name = "RiverRecordLoweredOncePerDownstreamSubbasin",
     .dt = 1440,
     .arrange =
         [](IrrigationCaseTest& t) {
           t.Entry(1, kFixedDates, kFromSurfaceWater).AddDate(7, 1, 3);
           t.SetSubbasinCode(3, 1);
           t.targets_.downstream = {0, 3, 3, 0, 0};  // 10 and 20 both into 30
           t.riverRecords_.assign(5, RiverExchangeRecord{});
           t.riverRecords_[3].description_no = 1;
           t.riverRecords_[3].flowm3s = 1;
           t.riverRecords_[3].area_km2 = 10;
         },
     .steps =
         {{.date = July(1),
           .prepare = [](IrrigationCaseTest& t) { t.River(0, 3) = 10; },
           .expect =
               [](IrrigationCaseTest& t) {
                 // 3 mm over 3 km² in a day: 9000 m³ / 86400 s.
                 const double flow = 1 - 9000.0 / 86400;
                 EXPECT_NEAR(t.riverRecords_[3].flowm3s, flow, 1e-12);
                 EXPECT_NEAR(t.riverRecords_[3].flow_mm[0], flow / 10 * 86400 / 1000, 1e-12);
               }}}},
    {.name = "CodesOutsideTheTableLeavePrecipitation",
     .dt = 1440,
     .arrange =
         [](IrrigationCaseTest& t) {
           t.Entry(1, kFixedDates, kFromGroundwater).AddDate(7, 1, 5);
           t.SetCode(1, 1, 0);
           t.SetCode(1, 2, 2);  // above the table's one entry
           t.SetCode(2, 1, 1);
         },
     .steps =
         {{.date = July(1),
           .expect =
               [](IrrigationCaseTest& t) {
                 for (int c : {1, 2}) {
                   EXPECT_EQ(t.Amount(1, c), 0.0);
                   EXPECT_EQ(t.Precipitation(1, c), 1.0);
                 }
                 EXPECT_DOUBLE_EQ(t.Precipitation(2, 1), 6.0);
               }}}},
    {.name = "TracerMixesPrecipitationAndIrrigationWater",
     .dt = 1440,
     .tracers = 1,
     .arrange =
         [](IrrigationCaseTest& t) {
           t.Entry(1, kFixedDates, kFromGroundwater).AddDate(7, 1, 3);
           t.Entry(2, kFixedDates, kFromSurfaceWater).AddDate(7, 1, 2);
           t.SetCode(1, 1, 1);
           t.SetCode(1, 3, 2);
         },
     .steps =
         {{.date = July(1),
           .prepare =
               [](IrrigationCaseTest& t) {
                 t.SetAll(IrrigationTest::kPrecipitation, 2);
                 t.River(0, 2) = 100;
                 t.River(1, 2) = 1;
               },
           .expect =
               [](IrrigationCaseTest& t) {
                 // Rain at 10, well water at the soil's 4, river water at 1.
                 EXPECT_DOUBLE_EQ(t.Flux(1, 1, 1), (10 * 2 + 4 * 3) / 5.0);
                 EXPECT_DOUBLE_EQ(t.Flux(1, 1, 3), (10 * 2 + 1 * 2) / 4.0);
                 EXPECT_EQ(t.Flux(1, 3, 1), 10.0);
                 EXPECT_DOUBLE_EQ(t.Precipitation(1, 1), 5.0);
               }}}},
    {.name = "StatisticTitles",
     .dt = 1440,
     .arrange = [](IrrigationCaseTest&) {},
     .steps =
         {{.date = July(1),
           .expect =
               [](IrrigationCaseTest& t) {
                 t.irrigation_->FlushBuffers();
                 const std::vector<std::string> gw = SplitLines(t.Statistic("irrigation_gw.sta"));
                 const std::vector<std::string> sw = SplitLines(t.Statistic("irrigation_sw.sta"));
                 ASSERT_GE(gw.size(), 2u);
                 ASSERT_GE(sw.size(), 2u);
                 EXPECT_EQ(gw[1],
                           "irrigation water amount from groundwater [mm]_submodel:irrigation");
                 EXPECT_EQ(sw[1],
                           "irrigation water amount from  surface water "
                           "[mm]_submodel:irrigation");
               }}}},
};

TEST_P(IrrigationCaseTest, Step) {
  const IrrigationCase& c = GetParam();
  // Method 3 by soil moisture unless the case says otherwise.
  Entry(1, kBySoilMoisture, kFromGroundwater);
  if (c.tracers > 0) {
    SetTracers(c.tracers);
    tracerInput_ = NewGrid(10);
    soilStored_ = NewGrid(4);
    RegisterNamedGrid(table_[12], "concflux_tracer_1_input", tracerInput_);
    RegisterNamedGrid(table_[13], "concstor_tracer_1_unsatzon_model", soilStored_);
  }
  c.arrange(*this);
  ASSERT_EQ(BuildIrrigation(IrrigationSection(c.dt)), 0) << Console();
  int error = -1;
  irrigation_->SetupTracers(error, TracerCount(), tracers_.empty() ? nullptr : tracers_.data(),
                            &registry_, kZoneStatisticsCapacity);
  ASSERT_EQ(error, 0) << Console();
  WireOwnTables(riverRecords_.empty() ? nullptr : riverRecords_.data());
  for (const CaseStep& s : c.steps) {
    SCOPED_TRACE(s.date.day);
    SetAll(kPrecipitation, 1);
    if (s.prepare) s.prepare(*this);
    irrigation_->RunTimeStep(s.date);
    s.expect(*this);
  }
  EXPECT_THAT(Console(), ::testing::Not(HasSubstr("FATAL")));
  irrigation_->FreeTracers();
}

INSTANTIATE_TEST_SUITE_P(Irrigation, IrrigationCaseTest, ::testing::ValuesIn(kCases), CaseName());

// What the surface-water cells of a sub-basin receive when its reservoir and its river
// hold less than they ask for, and what each of the two is charged. Every cell of the
// sub-basins named asks for 4 mm; the reservoir gives first, the river the rest, and the
// cells get 4 mm times their own sub-basin's share of it: (reservoir's part + river's
// part) / 4, whatever another sub-basin holds. The routing's tables are mm over the
// sub-basin: sub-basins 1 (4 cells) and 4 (2 cells) lie on no other's river.
struct SupplySource {
  int subbasin;
  double river;          // what its river can give, mm
  double reservoir;      // what its reservoir holds, mm
  double received;       // mm every cell gets
  double fromReservoir;  // mm the reservoir is charged
};

struct SupplyCase {
  const char* name;
  std::vector<SupplySource> sources;
};

void PrintTo(const SupplyCase& c, std::ostream* os) {
  *os << c.name;
}

class IrrigationSupplyTest : public IrrigationTest,
                             public ::testing::WithParamInterface<SupplyCase> {};

const SupplyCase kSupplyCases[] = {
    // The reservoir gives all 4 mm, the river nothing.
    {"ReservoirHoldsAmpleWater", {{4, 0, 500, 4, 4}}},
    {"NoReservoirAndAnAmpleRiver", {{4, 100, 0, 4, 0}}},
    // 2 of 4 mm from the river.
    {"RiverHoldsHalfTheDemand", {{4, 2, 0, 2, 0}}},
    // 2 of 4 mm from the reservoir; an empty river adds nothing.
    {"ReservoirHoldsHalfTheDemand", {{4, 0, 2, 2, 2}}},
    // 2 mm from the reservoir, then the river gives 1 of the 2 left: 3 mm.
    {"ReservoirHalfAndRiverHalfOfTheRest", {{4, 1, 2, 3, 2}}},
    // Before the routing has run nothing tells what the rivers carry: no surface water.
    {"NothingFromTheRoutingYet", {{4, 0, 0, 0, 0}}},
    // Sub-basin 1 has half its demand in its river, no reservoir; 4's reservoir holds
    // far more than its cells ask: they get all of it.
    {"OneShortOneAmple", {{1, 2, 0, 2, 0}, {4, 0, 500, 4, 4}}},
    {"OneShortOneAmpleByItsRiver", {{1, 0, 1, 1, 1}, {4, 100, 0, 4, 0}}},
};

TEST_P(IrrigationSupplyTest, EachSubbasinGetsItsOwnShare) {
  const SupplyCase& c = GetParam();
  Entry(1, kFixedDates, kFromSurfaceWater).AddDate(7, 1, 4);
  for (const SupplySource& s : c.sources) SetSubbasin(kCodes, s.subbasin, 1);
  ASSERT_EQ(BuildIrrigation(IrrigationSection(1440)), 0) << Console();
  WireOwnTables();
  for (const SupplySource& s : c.sources) {
    River(0, s.subbasin) = s.river;
    Reservoir(0, s.subbasin) = s.reservoir;
  }
  irrigation_->RunTimeStep(ModelDate{0, 0, 1, 7, 2001});
  for (const SupplySource& s : c.sources) {
    SCOPED_TRACE(s.subbasin);
    for (const Cell& cell : CellsOf(s.subbasin)) {
      EXPECT_DOUBLE_EQ(Grid(kAmounts)[cell.r][cell.c], s.received);
      EXPECT_DOUBLE_EQ(Grid(kPrecipitation)[cell.r][cell.c], 1 + s.received);
    }
    EXPECT_DOUBLE_EQ(irrigation_->SupplyRatio(s.subbasin), s.received / 4);
    // The reservoir is charged its part, the routing withdraws the rest from the river:
    // together what the cells received.
    const IrrigationDemandRecord& d = irrigation_->GetIrrigationDemand()[s.subbasin];
    EXPECT_DOUBLE_EQ(d.valueSum / d.areaSum, s.received);
    EXPECT_DOUBLE_EQ(Reservoir(0, s.subbasin), s.fromReservoir);
    EXPECT_NEAR(RiverIrrigationDemand(d, Reservoir(0, s.subbasin)), s.received - s.fromReservoir,
                1e-12);
  }
  EXPECT_THAT(Console(), ::testing::Not(HasSubstr("FATAL")));
}

INSTANTIATE_TEST_SUITE_P(Irrigation, IrrigationSupplyTest, ::testing::ValuesIn(kSupplyCases),
                         CaseName());

// Every grid the irrigation reads is required; so are both statistic lines.
TEST_F(IrrigationTest, MissingInputIsRefused) {
  for (int input = 0; input < kInputCount; ++input) {
    const std::string name = inputs_[static_cast<std::size_t>(input)].name;
    SCOPED_TRACE(name);
    GridTableEntry& entry = table_[3 + input];
    entry.gridName = "unused_" + name;
    EXPECT_EQ(BuildIrrigation(IrrigationSection(60)), exit_codes::kGridMissing);
    EXPECT_THAT(Console(), HasSubstr(name + " not found in memory,\nThese data are needed within "
                                            "irrigation"));
    entry.gridName = name;
  }
  EXPECT_EQ(BuildIrrigation("[irrigation]\n1\n60\nirrigation_gw.sta 2001\n"),
            exit_codes::kControlFileKey);
  EXPECT_THAT(Console(), HasSubstr("error in control file, Name des GWSTANDstatfiles fuer "
                                   "; irrigationnot found!"));
  EXPECT_EQ(irrigation_->controlFile, nullptr);
}

// The irrigation runs once every model step and gives the water of its own time step: a
// step of the section other than the model's, shorter or longer, is refused naming both.
TEST_F(IrrigationTest, TimeStepOtherThanTheModelsIsRefused) {
  const struct {
    int model;
    int irrigation;
  } cases[] = {{1440, 720}, {1440, 1}, {60, 1440}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.irrigation) + " of " + std::to_string(c.model));
    std::string section = IrrigationSection(c.irrigation);
    context_.modelTimeStep = c.model;
    console_.str("");
    EXPECT_EQ(BuildIrrigation(section), exit_codes::kControlFileKey);
    EXPECT_THAT(
        Console(),
        HasSubstr("the time step of [irrigation] is " + std::to_string(c.irrigation) +
                  " minutes and the model's time step " + std::to_string(c.model) + " minutes"));
  }
}

TEST_F(IrrigationTest, MissingTracerGridsAreRefused) {
  SetTracers(1);
  ASSERT_EQ(BuildIrrigation(IrrigationSection(60)), 0);
  int error = -1;
  irrigation_->SetupTracers(error, 1, tracers_.data(), &registry_, kZoneStatisticsCapacity);
  EXPECT_EQ(error, exit_codes::kGridMissing);
  EXPECT_THAT(Console(), HasSubstr("concflux_tracer_1_input not found in memory"));

  irrigation_->FreeTracers();
  RegisterNamedGrid(table_[table_.FirstFreeIndex(3)], "concflux_tracer_1_input", NewGrid(0));
  irrigation_->SetupTracers(error, 1, tracers_.data(), &registry_, kZoneStatisticsCapacity);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(ExitCodeOf([&] { irrigation_->FindTracerGrids(); }), exit_codes::kGridMissing);
  EXPECT_THAT(Console(), HasSubstr("concstor_tracer_1_unsatzon_model not found in memory"));
  irrigation_->FreeTracers();
}

// A missing value of the soil model never becomes irrigation water.
TEST_F(IrrigationTest, MissingSoilValuesGiveNoIrrigation) {
  Entry(1, kBySoilMoisture, kFromGroundwater);
  Entry(2, kByEvapotranspirationRatio, kFromGroundwater).minEtrEtp = 0.7;
  SetAll(kCodes, 1);
  SetAll(kTheta, 0.1);  // dry: every cell would be irrigated
  SetAll(kEtrRatio, 0.5);
  const struct {
    Input grid;
    int code;
  } cases[] = {{kTheta, 1},      {kThetaLow, 1}, {kThetaHigh, 1}, {kRootDepth, 1},
               {kMaxPumping, 1}, {kEtrRatio, 2}, {kTheta, 2}};
  ASSERT_EQ(BuildIrrigation(IrrigationSection(1440)), 0);
  WireOwnTables();
  for (const auto& c : cases) {
    SCOPED_TRACE(inputs_[c.grid].name);
    SetAll(kCodes, c.code);
    SetAll(kAmounts, 0);
    SetAll(kPrecipitation, 1);
    const double kept = Grid(c.grid)[1][1];
    Grid(c.grid)[1][1] = -9999;
    irrigation_->RunTimeStep(July(1));
    EXPECT_EQ(Grid(kAmounts)[1][1], 0.0);
    EXPECT_EQ(Grid(kPrecipitation)[1][1], 1.0);
    // (0.4 - 0.1) · 0.5 m · 1000 in the neighbour.
    EXPECT_DOUBLE_EQ(Grid(kAmounts)[1][2], 150.0);
    Grid(c.grid)[1][1] = kept;
  }
}

// Water needs a source: a type of origin 3 (neither groundwater nor surface water) gives
// its cells none, and says so at set-up; nor does a cell whose precipitation is missing get
// water it could not receive.
TEST_F(IrrigationTest, WaterWithoutASourceOrAPlaceIsNotGiven) {
  Entry(1, kFixedDates, 3).AddDate(7, 1, 24);
  Entry(2, kFixedDates, kFromGroundwater).AddDate(7, 1, 24);
  entries_[1].name = "spring";
  SetAll(kCodes, 2);
  Grid(kCodes)[1][1] = 1;
  SetAll(kMaxPumping, 100);
  ASSERT_EQ(BuildIrrigation(IrrigationSection(1440)), 0);
  const std::string warning =
      "irrigation type 1 (spring) has the origin 3: only 1 (groundwater) and 2 (surface water) "
      "give water, so its cells get none";
  EXPECT_THAT(Console(), HasSubstr(warning));
  EXPECT_THAT(ReadFile(DiagnosticsFileName()), HasSubstr("level=\"2\" description= \"" + warning));
  WireOwnTables();
  SetAll(kPrecipitation, 1);
  Grid(kPrecipitation)[1][3] = -9999;
  irrigation_->RunTimeStep(July(1));
  EXPECT_EQ(Grid(kAmounts)[1][1], 0.0);
  EXPECT_EQ(Grid(kPrecipitation)[1][1], 1.0);
  EXPECT_EQ(Grid(kAmounts)[1][3], 0.0);
  EXPECT_EQ(Grid(kPrecipitation)[1][3], -9999);
  EXPECT_EQ(Grid(kAmounts)[1][2], 24.0);  // a well beside them
  EXPECT_EQ(Grid(kPrecipitation)[1][2], 25.0);
}

// The irrigation with the routing of the fixture's network (10 into 20 into 30, a reservoir
// at the outlet of 30): sub-basins 10, 20 and 30 draw water from their rivers and 30 from its
// reservoir, some cells and all of 40 from groundwater. Over the run the water the cells
// receive is the groundwater they pump plus what the routing takes (the outflow and stored
// water it loses against the same routing without irrigation; the routing is linear here:
// one discharge interval, a reservoir releasing in proportion to its volume) plus what the
// irrigated cells still owe back: irrigation the rivers could not give in its step, which
// the rivers give out of their later flow, whether or not the cells still take water. When
// the rivers carry enough nothing is owed; when the cells ask far more than the rivers
// carry, no routed discharge goes below 0, and a day after the irrigation ended the rivers
// have repaid all of it.
TEST_F(IrrigationTest, WaterBalanceWithTheRouting) {
  struct Case {
    const char* name;
    double riverAmount;  // mm a day the river cells ask for
    int days;            // irrigated days from 1 January
    int hours;           // of the run
    bool enough;         // the rivers and the reservoir carry it
    bool owedAtEnd;      // the cells still owe water at the end
  };
  const Case cases[] = {{"rivers carry enough", 2.4, 2, 30, true, false},  // 0.1 mm an hour
                        {"rivers fall short", 240, 2, 30, false, true},
                        {"rivers fall short, then repay", 240, 1, 48, false, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    entries_.clear();
    IrrigationRecord& well = Entry(2, kFixedDates, kFromGroundwater);
    for (int day = 1; day <= k.days; ++day) well.AddDate(1, day, 4.8);
    IrrigationRecord& river = Entry(1, kFixedDates, kFromSurfaceWater);
    for (int day = 1; day <= k.days; ++day) river.AddDate(1, day, k.riverAmount);
    for (int j = 1; j <= 3; ++j) SetSubbasin(kCodes, j, 1);
    SetSubbasin(kCodes, 4, 2);
    Grid(kCodes)[1][4] = 2;  // in 20
    Grid(kCodes)[3][4] = 2;  // in 30
    Section s;
    s.descriptions = NetworkDescriptions();
    s.tail = std::string(kNetworkReservoirRule) + IrrigationSection(kDt);

    const double areas[kSubbasins + 1] = {0, 4, 3, 3, 2};  // km² of the cells of each code
    auto runoffAt = [](int j, int h) { return 0.5 + 0.1 * j + 0.2 * std::sin(h / 5.0 + j); };
    double received = 0;       // m³ added to the precipitation of the cells
    double pumped = 0;         // m³ of the groundwater statistic
    double fromReservoir = 0;  // m³ the reservoir was asked for
    double owed = 0;           // m³ the irrigated cells owe back at the end
    double owedAtDayEnd = 0;   // m³ they owed after the last irrigated hour
    double lowest = 0;         // the lowest routed discharge
    struct Routed {
      double output = 0;  // m³ at the outlet of 30
      double stored = 0;  // m³ in the channels and the reservoir at the end
    };
    auto route = [&](bool irrigated) {
      Routed routed;
      EXPECT_EQ(Build(s), 0) << Console();
      SubbasinRunoffArrays runoff = Runoff();
      for (int j = 1; j <= kSubbasins; ++j) RunoffOf(0, j) = runoffAt(j, 0);
      Wire(runoff);
      if (irrigated) {
        EXPECT_EQ(BuildIrrigation(ControlText(s)), 0) << Console();
        model_->SetIrrigationDemand(irrigation_->GetIrrigationDemand());
        irrigation_->FindTracerGrids();
        irrigation_->SetMaxIrrigation(model_->GetMaxIrrigation(),
                                      model_->GetMaxIrrigationFromReservoirs());
        irrigation_->SetRoutingTargets(model_->GetRoutingTargets());
        irrigation_->SetSubbasinAreas(model_->GetSubbasinAreas());
      }
      for (int h = 0; h < k.hours; ++h) {
        for (int j = 1; j <= kSubbasins; ++j) RunoffOf(0, j) = runoffAt(j, h);
        if (irrigated) {
          SetAll(kPrecipitation, 1);
          irrigation_->RunTimeStep(HourOfRun(h));
          for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) received += (Grid(kPrecipitation)[r][c] - 1) * 1000;
          for (int j = 1; j <= kSubbasins; ++j)
            pumped += irrigation_->GroundwaterRecords()[j].valueSum * 1000;
          fromReservoir += model_->GetMaxIrrigationFromReservoirs()[0][3] * areas[3] * 1000;
          // The first step has nothing from the routing yet; then the rivers give all, and
          // the reservoir all of 30's, though 10 and 20 have none.
          if (h > 0 && k.enough) {
            for (int j = 1; j <= 3; ++j) EXPECT_EQ(irrigation_->SupplyRatio(j), 1.0) << j;
            EXPECT_DOUBLE_EQ(Grid(kAmounts)[3][3], k.riverAmount / 24);
          }
        }
        Step(HourOfRun(h));
        // mm over the 10 km² that reach the outlet of 30.
        routed.output += model_->RoutedValue(3) * 10 * 1000;
        for (int j = 1; j <= 3; ++j) lowest = std::min(lowest, model_->RoutedValue(j));
        if (irrigated && h == 24 * k.days - 1)
          for (int j = 1; j <= kSubbasins; ++j)
            owedAtDayEnd += model_->IrrigationOwed(j) * areas[j] * 1000;
      }
      routed.stored = StoredWater();
      if (irrigated)
        for (int j = 1; j <= kSubbasins; ++j) owed += model_->IrrigationOwed(j) * areas[j] * 1000;
      return routed;
    };
    const Routed dry = route(false);
    const Routed wet = route(true);
    const double taken = (dry.output - wet.output) + (dry.stored - wet.stored);
    const double surfaceWater = received - pumped;
    // Every way was used: the wells, the rivers and the reservoir.
    EXPECT_GT(pumped, (k.enough ? 0.2 : 0.01) * received);
    EXPECT_GT(surfaceWater, 0.2 * received);
    EXPECT_GT(fromReservoir, 10.0);
    EXPECT_NEAR(received, pumped + taken + owed, 1e-8 * received);
    EXPECT_GE(lowest, 0);
    if (k.owedAtEnd) {
      EXPECT_GT(owed, 0);
    } else {
      EXPECT_EQ(owed, 0);
    }
    if (!k.enough && !k.owedAtEnd) {
      EXPECT_GT(owedAtDayEnd, 1.0);
    }
  }
}

}  // namespace
}  // namespace hydmo::test
