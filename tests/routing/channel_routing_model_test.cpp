// The channel routing sub-model on one process: switched off, the warm-up before the first
// step, the connections of internal inflows and abstractions, and a network of two routing
// descriptions routed step by step against its water balance and its output files.
#include <cmath>
#include <string>
#include <vector>

#include "channel_routing_fixture.h"
#include "core/time_series.h"

namespace hydmo::test {
namespace {

const std::string kOl10 = "OL 10 " + ChannelRoutingTest::Channel(4) + "\n";
const std::string kTg20 = "TG 20 (AE = 7, AErel = 1)\n";
const std::string kTg30 =
    "TG 30 (AE = 10, AErel = 1)\nOL 20 " + ChannelRoutingTest::Channel(7) + "\n";

TEST_F(ChannelRoutingTest, SwitchZeroLeavesEveryOperationWithoutEffect) {
  Section s;
  s.moduleSwitch = 0;
  ASSERT_EQ(Build(s), 0);
  ChannelRoutingModel& m = *model_;
  EXPECT_EQ(m.IsActive(), 0);
  EXPECT_EQ(m.controlFile, nullptr);
  // Process 0 remembers the routing as on, so that the lakes could be exchanged; with
  // the switch 0 it read no lake flag, so nothing is.
  EXPECT_EQ(m.RememberedSwitch(), 1);
  double row[5] = {};
  double* rows[1] = {row};
  m.SetRunoffInput(rows);
  m.SetUpLakeExchange(0);
  m.InitializeRouting();
  IrrigationDemandRecord demand[5];
  m.SetIrrigationDemand(demand);
  RiverExchangeRecord records[5];
  m.SetRiverExchangeRecords(records);
  m.ReadState("storage.ftz_0", 1);
  EXPECT_EQ(m.GetMaxIrrigation(), nullptr);
  EXPECT_EQ(m.GetMaxIrrigationFromReservoirs(), nullptr);
  EXPECT_EQ(m.GetRoutingTargets(), nullptr);
  EXPECT_EQ(m.GetSubbasinAreas(), nullptr);
  EXPECT_EQ(m.GetLakeCellsPerMPIRank(), nullptr);
  std::vector<Reservoir*> reservoirs;
  m.CollectReservoirs(reservoirs);
  EXPECT_TRUE(reservoirs.empty());
  // Without routing input a routing-only run has nothing more to route: its first step is
  // its last, as a run without interpolators.
  int date[5] = {1, 1, 1, 1, 1};
  m.GetRoutingInputDate(date[0], date[1], date[2], date[3], date[4]);
  for (int part : date) EXPECT_EQ(part, -9999);
  EXPECT_TRUE(m.IsRoutingInputAtEnd());
  m.AdvanceRoutingInput();
  Step(HourOfRun(0));
  m.FlushBuffers();
  m.ReleaseModule();
  EXPECT_THAT(Console(), ::testing::Not(HasSubstr("FATAL")));
}

TEST_F(ChannelRoutingTest, MissingSectionEndsWith17) {
  WriteFile(context_.controlFileName, "[other_model]\n1\n60\n");
  int error = -1;
  model_ = std::make_unique<ChannelRoutingModel>(error, context_, &registry_,
                                                 kZoneStatisticsCapacity, 0);
  EXPECT_EQ(error, exit_codes::kControlFileKey);
  EXPECT_THAT(Console(), HasSubstr("error in control file, [routing_model]; (EOF)not found!"));
}

TEST_F(ChannelRoutingTest, NoRunoffArraysEndWith43) {
  Section s;
  s.descriptions = kTg20 + kOl10;
  ASSERT_EQ(Build(s), 0);
  EXPECT_EQ(ExitCodeOf([&] { model_->SetRunoffInput(nullptr); }), exit_codes::kNoRunoffForRouting);
  EXPECT_THAT(Console(),
              HasSubstr("No valid discharges for discharge routing!\nYou have to run the model "
                        "including at least precipitation interpolation and soil model\nif "
                        "discharges are wished."));
}

// n = ceil(Σ over the descriptions of the largest travel time in whole hours · 60 / Δt),
// at least 1; a read code other than 0 starts from a state without warm-up.
TEST_F(ChannelRoutingTest, WarmUpRunsCoverTheSlowestWater) {
  const struct {
    const char* name;
    std::string descriptions;
    int readCode;
  } cases[] = {
      {"LongChannels", kTg20 + kOl10 + kTg30, 0},
      {"ShortChannel", kTg20 + "OL 10 " + Channel(4, 10) + "\n", 0},
      {"FromState", kTg20 + kOl10 + kTg30, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    console_.str("");
    Section s;
    s.descriptions = c.descriptions;
    ASSERT_EQ(Build(s, c.readCode), 0);
    SubbasinRunoffArrays runoff = Runoff();
    for (int k = 1; k <= kSubbasins; ++k) RunoffOf(0, k) = 0.5;
    Wire(runoff);
    long hours = 0;
    for (int d = 1; d <= model_->DescriptionCount(); ++d) {
      int largest = 0;
      for (int ch = 1; ch <= model_->Description(d).ChannelCount(); ++ch)
        largest = std::max(
            largest, static_cast<int>(model_->Description(d).Channel(ch).table.travelTime[1]));
      hours += largest;
    }
    const int expected = std::max(1, static_cast<int>(std::ceil(hours * 60.0 / kDt)));
    EXPECT_EQ(model_->WarmUpRuns(), expected);
    if (std::string(c.name) == "LongChannels") {
      EXPECT_GT(expected, 1);
    }
    if (std::string(c.name) == "ShortChannel") {
      EXPECT_EQ(expected, 1);
    }
    const std::string line = "routing the initialization discharges (" + std::to_string(expected) +
                             " times)" + std::string(expected, '.');
    if (c.readCode == 0)
      EXPECT_THAT(Console(), HasSubstr(line));
    else
      EXPECT_THAT(Console(), ::testing::Not(HasSubstr("routing the initialization discharges")));
    EXPECT_THAT(Console(), HasSubstr("checking connection of internal inflows and abstractions"));
  }
}

// After the warm-up runs with steady runoff every sub-basin routes its steady flow: what
// enters a channel leaves it.
TEST_F(ChannelRoutingTest, WarmUpFillsTheChannelsToSteadyFlow) {
  Section s;
  // Channels without delay or retention: one warm-up pass carries every flow through.
  s.descriptions = kTg20 + "OL 10 " + Channel(4, 10, 0) + "\nTG 30 (AE = 10, AErel = 1)\nOL 20 " +
                   Channel(7, 10, 0) + "\n";
  ASSERT_EQ(Build(s), 0);
  SubbasinRunoffArrays runoff = Runoff();
  const double q[kSubbasins + 1] = {0, 0.8, 0.4, 0.2, 0.6};
  for (int k = 1; k <= kSubbasins; ++k) RunoffOf(0, k) = q[k];
  Wire(runoff);
  Step(HourOfRun(0));
  // mm over the summed area: (0.4·3 + 0.8·4) / 7 and (0.2·3 + that·7) / 10.
  const double at20 = (0.4 * 3 + 0.8 * 4) / 7;
  EXPECT_NEAR(model_->RoutedValue(2), at20, 1e-9);
  EXPECT_NEAR(model_->RoutedValue(3), (0.2 * 3 + at20 * 7) / 10, 1e-9);
  EXPECT_EQ(model_->RoutedValue(4), 0.6);  // not routed
}

struct ConnectionCase {
  const char* name;
  std::string descriptions;
  int code;
  std::string message;
};

void PrintTo(const ConnectionCase& c, std::ostream* os) {
  *os << c.name;
}

class InternalConnectionTest : public ChannelRoutingTest,
                               public ::testing::WithParamInterface<ConnectionCase> {};

TEST_P(InternalConnectionTest, EndsWithItsCodeAndText) {
  const ConnectionCase& c = GetParam();
  Section s;
  s.descriptions = c.descriptions;
  ASSERT_EQ(Build(s), 0);
  SubbasinRunoffArrays runoff = Runoff();
  model_->SetRunoffInput(runoff);
  EXPECT_EQ(ExitCodeOf([&] { model_->InitializeRouting(); }), c.code);
  EXPECT_THAT(Console(), HasSubstr("\n ---> Error in connecting internal abstractions with "
                                   "internal inflows:\n" +
                                   c.message));
}

const std::string kInternZl = "ZL 1 (Modus = intern ) " + ChannelRoutingTest::Channel(5) + "\n";
const std::string kInternAl = "AL 1 = intern 1 0.5 10 mm\n";

const ConnectionCase kConnectionCases[] = {
    {"TwoAbstractionsForOneInflow", kTg20 + kOl10 + kInternAl + kInternAl + kTg30 + kInternZl,
     exit_codes::kInternalInflowTaken,
     "in routing description 1 for TG 20:\nInflow 1 is already connected to an internal "
     "abstraction.\nEach abstaction (AL-element) must be conencted to exactly one internal "
     "inflow(ZL-element)\n"},
    {"AbstractionIntoItsOwnSubbasin", kTg20 + kOl10 + kInternZl + kInternAl,
     exit_codes::kInternalSameSubbasin,
     "Abstraction AL 1 from routing description 1 and inflow ZL 1 are both defined for the same "
     "routing-subbasin TG 20.\nthis is not allowed\n"},
    {"InflowWithoutAbstraction", kTg20 + kOl10 + kTg30 + kInternZl,
     exit_codes::kInternalInflowUnfed,
     "in routing description 2 for TG 30:\nInternal Inflow ZL 1 has no conenction to an internal "
     "abstraction.\nthis is not allowed\n"},
    {"AbstractionWithoutInflow",
     kTg20 + kOl10 + kInternAl + kTg30 + "ZL 1 (Modus = constant 2) " +
         ChannelRoutingTest::Channel(5) + "\n",
     exit_codes::kInternalAbstractionLoose,
     "in routing description 1 for TG 20:\nInternal abstraction AL 1 is not connected to any "
     "internal inflow.\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, InternalConnectionTest, ::testing::ValuesIn(kConnectionCases),
                         CaseName());

// The network of the fixture.
class NetworkTest : public ChannelRoutingTest {
 protected:
  Section Network(int unitFlag) {
    Section s;
    s.unitFlag = unitFlag;
    s.descriptions = NetworkDescriptions();
    s.tail = kNetworkReservoirRule;
    return s;
  }
  // Runoff of sub-basin k in hour h, mm per step, with concentration 2.5.
  static double RunoffAt(int k, int h) { return 0.3 + 0.1 * k + 0.25 * std::sin(h / 5.0 + k); }
  void SetRunoff(int h) {
    for (int k = 1; k <= kSubbasins; ++k) {
      RunoffOf(0, k) = RunoffAt(k, h);
      if (TracerCount() > 0) RunoffOf(1, k) = 2.5;
    }
  }
};

TEST_F(NetworkTest, OutletVolumeIsTheInputLessTheStorageChange) {
  ASSERT_EQ(Build(Network(0)), 0);
  SubbasinRunoffArrays runoff = Runoff();
  SetRunoff(0);
  Wire(runoff);
  const double start = StoredWater();
  EXPECT_GT(start, 5e5);
  const double areas[kSubbasins + 1] = {0, 4, 3, 3, 2};  // km² of the cells of each code
  double input = 0;
  double output = 0;
  for (int h = 0; h < 96; ++h) {
    SetRunoff(h);
    for (int k = 1; k <= 3; ++k) input += RunoffOf(0, k) * areas[k] * 1000;
    Step(HourOfRun(h));
    // mm over the 10 km² that reach the outlet of 30.
    output += model_->RoutedValue(3) * 10 * 1000;
  }
  const double change = StoredWater() - start;
  EXPECT_GT(std::fabs(change), 1e3);  // the storage did change
  EXPECT_NEAR(output, input - change, 1e-8 * input);
}

// The routed discharge file in mm and in m³/s (area · 1000/60 / Δt / f), and the
// tracer concentrations, which keep the value of every input where no reservoir mixes.
TEST_F(NetworkTest, RoutedDischargeFilesInBothUnits) {
  SetTracers(1);
  std::vector<std::vector<std::string>> rows[2];
  for (int unit = 0; unit <= 1; ++unit) {
    SCOPED_TRACE(unit);
    ASSERT_EQ(Build(Network(unit)), 0);
    SubbasinRunoffArrays runoff = Runoff();
    SetRunoff(0);
    Wire(runoff);
    for (int h = 0; h < 5; ++h) {
      SetRunoff(h);
      Step(HourOfRun(h));
      for (int k : {1, 2, 4}) EXPECT_DOUBLE_EQ(model_->FlowTables()->Flow()[1][k], 2.5);
    }
    model_->FlushBuffers();
    model_->ReleaseModule();
    model_.reset();
    const std::vector<std::string> lines = ReadLines(Path("routed.sta"));
    ASSERT_EQ(lines.size(), 3u + 5u);
    EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH\t\"10\"\t\"20\"\t\"30\"\t\"40\"");
    EXPECT_EQ(lines[1], std::string(unit == 0 ? "routed discharge [mm per subbasin] "
                                              : "routed discharge [ m3 per sec ] ") +
                            "_submodel:routing_model");
    // Summed areas as shares of the 12 km²: 4, 4 + 3, 7 + 3 and 2 km².
    EXPECT_EQ(lines[2], "--\t--\t--\t--\t0.3333333\t0.5833333\t0.8333333\t0.1666667");
    for (std::size_t r = 3; r < lines.size(); ++r) {
      std::vector<std::string> fields;
      Tokenize(lines[r], "\t", fields);
      rows[unit].push_back(fields);
    }
    const std::vector<std::string> tracer = ReadLines(Path("ta_routi.sta"));
    ASSERT_GE(tracer.size(), 4u);
    EXPECT_EQ(tracer[1], "tracer concentration for tracer 1 (ta_) _submodel:routing_model");
  }
  // km² of the flow of each sub-basin: 4, 7, 10 and 2.
  const double km2[5] = {0, 4, 7, 10, 2};
  for (std::size_t r = 0; r < rows[0].size(); ++r)
    for (int k = 1; k <= 4; ++k) {
      const double mm = std::stod(rows[0][r][3 + k]);
      const double m3s = std::stod(rows[1][r][3 + k]);
      EXPECT_NEAR(m3s, mm * km2[k] * 1000.0 / 60 / kDt, 1e-5 + 1e-5 * km2[k] / kDt * 16.7);
    }
  EXPECT_EQ(rows[0][0][0], "2001");
  EXPECT_EQ(rows[0][4][3], " 4");
}

}  // namespace
}  // namespace hydmo::test

namespace hydmo::test {
namespace {

// Hourly observations from the start: o(n) = 1 + 0.1 n in column 1, 3 in column 2.
std::string ObservedTable(int rows) {
  std::string text = "YY MM DD HH q1 q2\n";
  for (int n = 0; n < rows; ++n)
    text += "2001 1 " + std::to_string(1 + n / 24) + " " + std::to_string(n % 24) + " " +
            std::to_string(1 + 0.1 * n) + " 3\n";
  return text;
}

TEST_F(ChannelRoutingTest, ObservedColumnAndEfficiencyTable) {
  WriteFile(Path("observed.txt"), ObservedTable(40));
  Section s;
  s.observed = Path("observed.txt");
  s.columns = "1\n30 1";
  s.descriptions = kTg20 + kOl10 + kTg30;
  ASSERT_EQ(Build(s), 0);
  EXPECT_THAT(Console(), HasSubstr("looking for starting date in " + Path("observed.txt")));
  SubbasinRunoffArrays runoff = Runoff();
  for (int k = 1; k <= kSubbasins; ++k) RunoffOf(0, k) = 0.5;
  Wire(runoff);
  const ZoneStatisticsRecord* observed = nullptr;
  for (int i = 1; i <= registry_.Capacity(); ++i)
    if (registry_[i].name == "observed Runoff") observed = &registry_[i];
  ASSERT_NE(observed, nullptr);
  for (int h = 0; h < 12; ++h) {
    Step(HourOfRun(h));
    // Window row 11: the row one hour after the step's date.
    EXPECT_NEAR(observed->latestValues[3], 1 + 0.1 * (h + 1), 1e-12);
    EXPECT_EQ(observed->latestValues[1], -9999);  // no column
  }
  EXPECT_EQ(model_->Observed().StepCounter(), 12);
  model_->ReleaseModule();
  model_.reset();
  const std::string text = ReadFile(Path("routed.sta"));
  EXPECT_THAT(text, HasSubstr("LIN. R-SQUARE\t0"));
  EXPECT_THAT(text, HasSubstr("coeff.var.log\t10"));
}

// Switch 2: the observed discharge of a tributary with a column replaces its flow in the
// channel; channels without delay or retention hand it to the outlet in the same step.
TEST_F(ChannelRoutingTest, ObservedDischargeReplacesTheTributaryWithSwitch2) {
  WriteFile(Path("observed.txt"), ObservedTable(40));
  for (const int moduleSwitch : {1, 2}) {
    SCOPED_TRACE(moduleSwitch);
    Section s;
    s.moduleSwitch = moduleSwitch;
    s.observed = Path("observed.txt");
    s.columns = "1\n10 2";
    s.descriptions = kTg20 + "OL 10 " + Channel(4, 10, 0) + "\n";
    ASSERT_EQ(Build(s), 0);
    EXPECT_EQ(model_->Settings().observedSubstitution, moduleSwitch == 2 ? 1 : 0);
    SubbasinRunoffArrays runoff = Runoff();
    for (int k = 1; k <= kSubbasins; ++k) RunoffOf(0, k) = 0.5;
    Wire(runoff);
    Step(HourOfRun(0));
    // mm over 7 km²: the own 0.5 mm on 3 km² and, on 4 km², 0.5 mm or the observed 3 mm.
    const double tributary = moduleSwitch == 2 ? 3 : 0.5;
    EXPECT_NEAR(model_->RoutedValue(2), (0.5 * 3 + tributary * 4) / 7, 1e-9);
  }
}

TEST_F(ChannelRoutingTest, FullGridTableEndsWith12) {
  for (int i = 3; i < kGridTableLimit; ++i)
    RegisterNamedGrid(table_[i], "grid" + std::to_string(i), zones_);
  Section s;
  s.descriptions = kTg20 + kOl10;
  EXPECT_EQ(Build(s), exit_codes::kGridTable);
  EXPECT_THAT(Console(), HasSubstr("no more free grids in memory, (max. 1000)!"));
}

}  // namespace
}  // namespace hydmo::test
