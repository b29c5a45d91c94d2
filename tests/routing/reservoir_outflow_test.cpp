// The outflow of a reservoir over the sub-steps of a step: by its seasonal rule table with
// weekday and hour windows, caps and running means, through a hydraulic connection to another
// reservoir, and with the abstractions that draw from it.
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "reservoir_fixture.h"
#include "routing/abstraction.h"
#include "routing/reservoir.h"

namespace hydmo::test {
namespace {

struct RuleCase {
  const char* name;
  std::string rules;    // the section's lines
  std::string element;  // keys after "V0" of the element
  double volume;        // m³
  double inflow;        // m³/s
  ModelDate date;
  bool lake;
  double outflow;  // m³/s
};

void PrintTo(const RuleCase& c, std::ostream* os) {
  *os << c.name;
}

// 2024-01-01 is a Monday, 2024-01-06 a Saturday and 2024-01-07 a Sunday.
ModelDate At(int year, int month, int day, int hour) {
  return ModelDate{0, hour, day, month, year};
}

const std::string kFlat4 = "2\n0 4\n1e7 4\n";    // 4 m³/s at any volume
const std::string kSloped = "2\n0 0\n1e6 10\n";  // 1e-5 m³/s per m³
const std::string kWorkdays = "WeekDays = 12345\nstart_hour = 6\nstop_hour = 18\n";
const std::string kNights = "WeekDays = 12345\nstart_hour = 22\nstop_hour = 4\n";

std::string TwelveRows() {
  std::string rows = "12\n";
  for (int j = 0; j < 12; ++j) rows += std::to_string(j * 100000) + " 3\n";
  return rows;
}

// Sixty sub-steps of 60 s on the sloped table from 5e5 m³ without inflow: each releases
// 1e-5 of the running volume, which falls by the factor 1 − 6e-4 per sub-step.
double SixtySubSteps() {
  return 5.0 / 60 * (1 - std::pow(1 - 6e-4, 60)) / 6e-4;
}

class RuleOutflowTest : public ReservoirTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(RuleOutflowTest, OutflowOfTheStep) {
  const RuleCase& c = GetParam();
  std::unique_ptr<LakeDomain> domain;
  Reservoir reservoir;
  if (c.lake) {
    // Four flat cells of 100 m² at 100 m, full at 101 m: 400 m³ per m.
    domain = std::make_unique<LakeDomain>(2, 2, 10);
    for (int r = 1; r <= 2; ++r)
      for (int col = 1; col <= 2; ++col) domain->SetLakeCell(r, col, 3, 1, 100, 1000);
    reservoir.Init(Settings(60, domain.get()));
    reservoir.SetLakeGrids(domain->Grids());
  } else {
    reservoir.Init(Settings(60));
  }
  // A lake starts within its table; the step's inflow may raise it above, as the cases
  // set here.
  std::ostringstream element;
  element << "SP 3 file = res3.txt V0 = " << (c.lake ? 0 : c.volume) << " C0 = 0 " << c.element;
  std::istringstream description(element.str());
  SetUpReservoir(reservoir, description);
  if (c.lake) {
    reservoir.State()[0] = c.volume;
    reservoir.SetLakeVolume(c.volume);
  }
  reservoir.ReadRules(ControlFile("[abstraction_rule_reservoir_3]\n" + c.rules));
  const ModelDate& d = c.date;
  const double q = reservoir.ComputeOutflow(nullptr, nullptr, 0, c.inflow, 60, d.year, d.month,
                                            d.day, d.hour, d.minute);
  EXPECT_NEAR(q, c.outflow, 1e-12 * (1 + c.outflow));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RuleOutflowTest,
    ::testing::Values(
        RuleCase{"OneRuleColumn", TwelveRows(), "", 5e5, 0, At(2021, 6, 1, 12), false, 3},
        RuleCase{"SeasonsDay1", "2 1 182\n0 4 8\n1e7 4 8\n", "", 5e5, 0, At(2021, 1, 1, 12), false,
                 4},
        RuleCase{"SeasonsDay91", "2 1 182\n0 4 8\n1e7 4 8\n", "", 5e5, 0, At(2021, 4, 1, 12), false,
                 4 + 4 * 90.0 / 181},
        RuleCase{"SeasonsDay300Extrapolated", "2 1 182\n0 4 8\n1e7 4 8\n", "", 5e5, 0,
                 At(2021, 10, 27, 12), false, 4 + 4 * 299.0 / 181},
        RuleCase{"WorkdayInWindow", kFlat4 + kWorkdays, "", 5e5, 0, At(2024, 1, 1, 6), false, 4},
        RuleCase{"WorkdayAfterWindow", kFlat4 + kWorkdays, "", 5e5, 0, At(2024, 1, 1, 19), false,
                 0},
        RuleCase{"SaturdayInHours", kFlat4 + kWorkdays, "", 5e5, 0, At(2024, 1, 6, 12), false, 0},
        RuleCase{"NightAt23", kFlat4 + kNights, "", 5e5, 0, At(2024, 1, 1, 23), false, 4},
        RuleCase{"NightAt2", kFlat4 + kNights, "", 5e5, 0, At(2024, 1, 2, 2), false, 4},
        RuleCase{"NightAt5", kFlat4 + kNights, "", 5e5, 0, At(2024, 1, 2, 5), false, 0},
        RuleCase{"WeekDaysWithoutHours", kFlat4 + "WeekDays = 1234567\n", "", 5e5, 0,
                 At(2024, 1, 1, 12), false, 0},
        RuleCase{"NoWeekDays", kFlat4 + "start_hour = 6\nstop_hour = 18\n", "", 5e5, 0,
                 At(2024, 1, 7, 3), false, 4},
        RuleCase{"TargetCapZero", kFlat4 + "TargetCap = 0\n", "", 5e5, 0, At(2021, 6, 1, 12), false,
                 4},
        RuleCase{"TargetCapNegative", kFlat4 + "TargetCap = -3\n", "", 5e5, 0, At(2021, 6, 1, 12),
                 false, 4},
        RuleCase{"TargetCap5", "2\n0 8\n1e7 8\nTargetCap = 5\n", "", 5e5, 0, At(2021, 6, 1, 12),
                 false, 5},
        RuleCase{"OneSubStep", kSloped, "dTmin = 3600", 5e5, 0, At(2021, 6, 1, 12), false, 5},
        RuleCase{"SixtySubSteps", kSloped, "", 5e5, 0, At(2021, 6, 1, 12), false, SixtySubSteps()},
        RuleCase{"SubStepLongerThanTheStep", kSloped, "dTmin = 3601", 5e5, 0, At(2021, 6, 1, 12),
                 false, 0},
        RuleCase{"FlowAsIndex", "3\n0 0\n5 1e5\n10 3e5\nTableIndex = Flow\n", "dTmin = 3600", 2e5,
                 0, At(2021, 6, 1, 12), false, 7.5},  // (2e5 − 1e5) · 5 / 2e5 + 5
        RuleCase{"AboveTheTablePassesTheInflow", kSloped, "", 2e6, 3, At(2021, 6, 1, 12), false, 3},
        RuleCase{"AboveTheTableOutsideTheWindow", kSloped + kWorkdays, "", 2e6, 3,
                 At(2024, 1, 6, 12), false, 3},
        RuleCase{"AboveTheTableCapped", kSloped + "TargetCap = 2\n", "", 2e6, 3, At(2021, 6, 1, 12),
                 false, 2},
        // 1000 m³ stand 1.5 m above the full lake (101 m), higher than 0.5 m above the
        // table's entry at the row count: at least the inflow.
        RuleCase{"HighLakeAboveTheTable", "2\n0 0\n100 0\n", "dTmin = 3600", 1000, 3,
                 At(2021, 6, 1, 12), true, 3},
        // 150 + 36 m³ stand at 100.465 m: the table is followed, here 0 beyond its last row,
        // where a plain reservoir would pass its inflow.
        RuleCase{"LowLakeAboveTheTable", "2\n0 0\n100 0\n", "dTmin = 3600", 150, 0.01,
                 At(2021, 6, 1, 12), true, 0}),
    CaseName());

class OutflowTest : public ReservoirTest {
 protected:
  // A reservoir of code 3 from its element and rule section.
  void SetUpRules(Reservoir& reservoir, const std::string& element, const std::string& rules,
                  int dt = 60) {
    reservoir.Init(Settings(dt));
    std::istringstream description(element);
    SetUpReservoir(reservoir, description);
    reservoir.ReadRules(ControlFile("[abstraction_rule_reservoir_3]\n" + rules));
  }
};

TEST_F(OutflowTest, RunningMeanOfTheStoredVolumes) {
  // Releases 1e-5 of the mean of the last 24 volumes (24 h of hourly steps).
  Reservoir reservoir;
  SetUpRules(reservoir, "SP 3 file = res3.txt V0 = 1 C0 = 0 UseRunningAvg = 24", kSloped);
  std::vector<double> seen;
  for (int i = 0; i < 30; ++i) {
    const double volume = 1e4 * (1 + i);
    reservoir.State()[0] = volume;
    seen.push_back(volume);
    const double q = reservoir.ComputeOutflow(nullptr, nullptr, 0, 0, 60, 2021, 6, 1, i % 24, 0);
    const std::size_t kept = std::min<std::size_t>(seen.size(), 24);
    double mean = 0;
    for (std::size_t k = seen.size() - kept; k < seen.size(); ++k) mean += seen[k];
    mean /= static_cast<double>(kept);
    SCOPED_TRACE(i);
    EXPECT_EQ(reservoir.RunningVolumes().size(), kept);
    EXPECT_NEAR(q, 1e-5 * mean, 1e-12);
  }
  // UseRunningAvg 1 keeps one volume and follows the running volume of the sub-steps.
  Reservoir current;
  SetUpRules(current, "SP 3 file = res3.txt V0 = 5e5 C0 = 0 UseRunningAvg = 1", kSloped);
  EXPECT_NEAR(current.ComputeOutflow(nullptr, nullptr, 0, 0, 60, 2021, 6, 1, 12, 0),
              SixtySubSteps(), 1e-12);
  EXPECT_NEAR(current.ComputeOutflow(nullptr, nullptr, 0, 0, 60, 2021, 6, 1, 13, 0),
              SixtySubSteps(), 1e-12);
  EXPECT_EQ(current.RunningVolumes().size(), 1u);
}

TEST_F(OutflowTest, AbstractionsFromTheReservoirKeepTheirFloor) {
  struct Case {
    const char* name;
    std::string rules;            // of the reservoir
    std::string abstractionRule;  // its rate by the volume
    double volume;
    double taken;  // m³ over the step
  };
  const std::string connection =
      "0\nHydraulicConnection {\nTargetReservoir = 3; ChannelWidth = 1; ChannelBottom = 100; "
      "ChannelLength = 100; RoughnessCoeff = 30\n}\n";
  const Case cases[] = {
      // A rule reservoir keeps 0.9 of the running volume in every sub-step.
      {"RuleTableFloor", "2\n0 0\n1e9 0\n", "2\n0 1000\n1e9 1000\n", 1e5,
       1e5 * (1 - std::pow(0.9, 60))},
      {"RuleTableSmallRate", "2\n0 0\n1e9 0\n", "2\n0 1\n1e9 1\n", 1e5, 3600},
      // A connected reservoir can be emptied, not more.
      {"ConnectionEmpties", connection, "2\n0 1000\n1e9 1000\n", 1e4, 1e4},
      // A zero rate takes nothing (a negative one is refused when the rule is read).
      {"ZeroRate", "2\n0 0\n1e9 0\n", "2\n0 0\n1e9 0\n", 1e5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reservoir reservoir;
    reservoir.Init(Settings(60));
    std::istringstream description(
        "AL 2 = intern_with_rule_from_reservoir SP 3 file = res3.txt "
        "V0 = " +
        std::to_string(c.volume) + " C0 = 0");
    std::vector<Abstraction> abstractions(2);
    abstractions[1].Init(AbstractionSettingsOf(60, 10));
    SetUpAbstraction(abstractions[1], description);
    SetUpReservoir(reservoir, description);
    std::FILE* control = ControlFile("[abstraction_rule_reservoir_3]\n" + c.rules +
                                     "[abstraction_rule_abstraction_2]\n" + c.abstractionRule);
    reservoir.ReadRules(control);
    abstractions[1].ReadRules(control);
    ReservoirMap map;
    reservoir.Register(&map);  // a connection to itself: equal levels carry nothing
    reservoir.RunTimeStep(60, 0, 0, nullptr, nullptr, 0, abstractions.data(), 1, 2021, 6, 1, 12, 0);
    EXPECT_NEAR(abstractions[1].Value() * 3600, c.taken, 1e-9 * c.volume);
    EXPECT_NEAR(reservoir.Volume(), c.volume - c.taken, 1e-9 * c.volume);
    EXPECT_NEAR(reservoir.Balance().abstraction.volume, c.taken, 1e-9 * c.volume);
  }
  // A rule that would add water to the reservoir cannot be given.
  std::istringstream description("AL 2 = intern_with_rule_from_reservoir");
  Abstraction abstraction;
  abstraction.Init(AbstractionSettingsOf(60, 10));
  SetUpAbstraction(abstraction, description);
  std::FILE* control = ControlFile("[abstraction_rule_abstraction_2]\n2\n0 -5\n1e9 -5\n");
  EXPECT_EQ(ExitCodeOf([&] { abstraction.ReadRules(control); }), 29);
}

// Two plain reservoirs whose levels the test sets: 1 is connected to 2 through a channel of
// 2 m width, bottom at 100 m, 1000 m length and Strickler coefficient 30.
class ConnectionTest : public ReservoirTest {
 protected:
  static constexpr const char* kConnected =
      "[abstraction_rule_reservoir_1]\n0\nHydraulicConnection {\n TargetReservoir = 2;\n"
      " ChannelWidth = 2; ChannelBottom = 100\n ChannelLength = 1000; RoughnessCoeff = 30\n}\n"
      "[abstraction_rule_reservoir_2]\n2\n0 0\n1e9 0\n";
  void SetUpPair(const std::string& control = kConnected, int subStepSeconds = 3600) {
    std::FILE* file = ControlFile(control);
    std::istringstream description(
        "SP 1 file = r1.txt V0 = 1e6 C0 = 0 dTmin = " + std::to_string(subStepSeconds) +
        " SP 2 file = r2.txt V0 = 1e6 C0 = 0");
    own_.Init(Settings(60, nullptr, 1));
    target_.Init(Settings(60, nullptr, 2));
    SetUpTwo(own_, target_, description, file, map_);
    own_.SetAbstractionMap(&connections_);
    target_.SetAbstractionMap(&connections_);
  }

  Reservoir own_, target_;
  ReservoirMap map_;
  ConnectionMap connections_;
};

// Manning–Strickler on a rectangular channel: k · a · R^(2/3) · √S with a = h · b and
// R = a / (2h + b).
double Strickler(double h, double slope) {
  const double k = 30, b = 2, a = h * b, radius = a / (2 * h + b);
  const double q = k * a * std::pow(radius, 2.0 / 3.0) * std::sqrt(std::fabs(slope));
  return slope >= 0 ? q : -q;
}

TEST_F(ConnectionTest, OneSubStepByTheLevels) {
  SetUpPair();
  EXPECT_TRUE(own_.HasHydraulicConnection());
  EXPECT_EQ(connections_, (ConnectionMap{{1, true}, {2, false}}));
  struct Case {
    const char* name;
    double level, targetLevel, flow;
  };
  const Case cases[] = {
      {"BothAbove", 102, 101, Strickler(2, 0.001)},  // S = 1 / 1000, h = 102 − 100
      {"BothAboveTargetHigher", 101, 102, Strickler(2, -0.001)},
      {"OwnOnly", 101, 99, Strickler(1, 0.001)},           // h = 1, S = h / L
      {"TargetOnly", 99, 100.5, Strickler(0.5, -0.0005)},  // S = (100 − 100.5) / 1000
      {"BothBelow", 99.5, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    own_.SetLevel(c.level);
    target_.SetLevel(c.targetLevel);
    const double q = own_.ComputeOutflow(nullptr, nullptr, 0, 0, 60, 2021, 6, 1, 12, 0);
    EXPECT_NEAR(q, c.flow, 1e-12);
  }
}

TEST_F(ConnectionTest, ConnectionFaultsEndWith29) {
  const std::string head = "[abstraction_rule_reservoir_1]\n0\nHydraulicConnection {\n";
  const std::string rest = "[abstraction_rule_reservoir_2]\n2\n0 0\n1e9 0\n";
  struct Case {
    const char* name;
    std::string control;
    std::string message;
  };
  const Case cases[] = {
      {"MissingKey",
       head +
           "TargetReservoir = 2; ChannelWidth = 2; ChannelBottom = 100; ChannelLength = 1000\n}\n" +
           rest,
       "reading HydraulicConnection parameters for SP 1: some values could not be read\n"
       "RoughnessCoeff not found (section [abstraction_rule_reservoir_1], block from line 2)"},
      {"NotANumber",
       head +
           "TargetReservoir = 2; ChannelWidth = wide; ChannelBottom = 100;\n"
           "ChannelLength = 1000; RoughnessCoeff = 30\n}\n" +
           rest,
       "some values could not be read\nChannelWidth: \"wide\" is not a number"},
      {"ZeroLength",
       head +
           "TargetReservoir = 2; ChannelWidth = 2; ChannelBottom = 100;\n"
           "ChannelLength = 0; RoughnessCoeff = 30 }\n" +
           rest,
       "some values could not be read\nChannelLength must be above 0 m"},
      {"NoRowsNoConnection", "[abstraction_rule_reservoir_1]\n0\n\n" + rest,
       "section [abstraction_rule_reservoir_1], line 1: reservoir 1 has a row count of 0 and "
       "no HydraulicConnection block"},
      {"NoClosingBrace", head + "TargetReservoir = 2;\n",
       "HydraulicConnection block without \"}\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_.str("");
    own_ = Reservoir();
    target_ = Reservoir();
    map_.clear();
    EXPECT_EQ(ExitCodeOf([&] { SetUpPair(c.control); }), 29);
    EXPECT_THAT(Console(), HasSubstr(c.message));
  }
}

TEST_F(ConnectionTest, TargetThatNoReservoirCarriesEndsWith29) {
  SetUpPair(
      "[abstraction_rule_reservoir_1]\n0\nHydraulicConnection {\n TargetReservoir = 9;\n"
      " ChannelWidth = 2; ChannelBottom = 100; ChannelLength = 1000; RoughnessCoeff = 30\n}\n"
      "[abstraction_rule_reservoir_2]\n2\n0 0\n1e9 0\n");
  EXPECT_EQ(ExitCodeOf([&] { own_.ComputeOutflow(nullptr, nullptr, 0, 0, 60, 2021, 6, 1, 12, 0); }),
            29);
  EXPECT_THAT(Console(), HasSubstr("section [abstraction_rule_reservoir_1], block from line 2: no "
                                   "reservoir carries the code 9 of its TargetReservoir"));
}

// Two lakes of 16 flat cells of 625 m² (1e4 m²) at 100 m, full at 105 m: lake 1 in sub-basin
// 1, lake 2 in sub-basin 2; lake 1 is connected to lake 2, whose table releases nothing.
class ConnectedLakesTest : public ReservoirTest {
 protected:
  void SetUpLakes(const std::string& connection, double volume1, double volume2,
                  double dem2 = 100) {
    domain_ = std::make_unique<LakeDomain>(4, 8, 25);
    for (int r = 1; r <= 4; ++r)
      for (int c = 1; c <= 4; ++c) {
        domain_->SetLakeCell(r, c, 1, 1, 100, 5000);
        domain_->SetLakeCell(r, c + 4, 2, 2, dem2, (105 - dem2) * 1000);
      }
    std::FILE* file =
        ControlFile("[abstraction_rule_reservoir_1]\n0\nHydraulicConnection {\n" + connection +
                    "}\n[abstraction_rule_reservoir_2]\n2\n0 0\n1e9 0\n");
    std::ostringstream text;
    text << "SP 1 file = l1.txt V0 = " << volume1 << " C0 = 0 SP 2 file = l2.txt V0 = " << volume2
         << " C0 = 0";
    std::istringstream description(text.str());
    lake1_.Init(Settings(60, domain_.get(), 1));
    lake2_.Init(Settings(60, domain_.get(), 2));
    lake1_.SetLakeGrids(domain_->Grids(false));
    lake2_.SetLakeGrids(domain_->Grids(false));
    SetUpTwo(lake1_, lake2_, description, file, map_);
  }
  // One routing step: the outflow of lake 1 is the inflow of lake 2.
  void Step(int n) {
    lake1_.RunTimeStep(60, 0, 0, nullptr, nullptr, 0, nullptr, 0, 2021, 1, 1 + n % 28, 12, 0);
    lake2_.RunTimeStep(60, 0, 0, nullptr, nullptr, lake1_.Outflow(), nullptr, 0, 2021, 1,
                       1 + n % 28, 12, 0);
  }

  std::unique_ptr<LakeDomain> domain_;
  Reservoir lake1_, lake2_;
  ReservoirMap map_;
};

TEST_F(ConnectedLakesTest, LevelsMeetAndTheVolumeStays) {
  SetUpLakes(
      "TargetReservoir = 2; ChannelWidth = 0.2; ChannelBottom = 100;\n"
      "ChannelLength = 2000; RoughnessCoeff = 30\n",
      2e4, 1e4);  // 102 m and 101 m
  const double total = lake1_.Volume() + lake2_.Volume();
  double difference = lake1_.Level() - lake2_.Level();
  ASSERT_NEAR(difference, 1, 1e-9);
  for (int n = 0; n < 1000; ++n) {
    Step(n);
    SCOPED_TRACE(n);
    ASSERT_NEAR(lake1_.Volume() + lake2_.Volume(), total, 1e-12 * total);
    const double now = lake1_.Level() - lake2_.Level();
    ASSERT_LE(std::fabs(now), 1.0 + 1e-9);
    if (n < 10) {
      EXPECT_LT(now, difference);  // falling from the start
    }
    difference = now;
  }
  EXPECT_LT(std::fabs(difference), 1e-3);
}

TEST_F(ConnectedLakesTest, FallingLevelStopsAtTheChannelBottom) {
  // Lake 2 stands at 99 m, below the bottom at 100.2 m: lake 1 drains to the bottom. The
  // wide, short channel would take it 0.4 m down in the first sub-step already.
  SetUpLakes(
      "TargetReservoir = 2; ChannelWidth = 50; ChannelBottom = 100.2;\n"
      "ChannelLength = 10; RoughnessCoeff = 60\n",
      5e3, 1e4, 98);
  ASSERT_NEAR(lake1_.Level(), 100.5, 1e-9);
  ASSERT_NEAR(lake2_.Level(), 99, 1e-9);
  for (int n = 0; n < 20; ++n) {
    Step(n);
    ASSERT_GE(lake1_.Level(), 100.2 - 1e-9) << "step " << n;
  }
  EXPECT_NEAR(lake1_.Level(), 100.2, 1e-9);
  EXPECT_NEAR(lake1_.Volume(), 0.2 * 1e4, 1e-6);
  EXPECT_NEAR(lake2_.Volume(), 1e4 + 0.3 * 1e4, 1e-6);
}

TEST_F(OutflowTest, LakeRowCountMustBeBelowItsTable) {
  LakeDomain domain(1, 2, 10);
  domain.SetLakeCell(1, 1, 3, 1, 100, 40);  // 4 cm: 4 entries and the bottom
  domain.SetLakeCell(1, 2, 3, 1, 100, 40);
  Reservoir lake;
  lake.Init(Settings(60, &domain));
  lake.SetLakeGrids(domain.Grids());
  std::istringstream description("SP 3 file = l3.txt V0 = 1 C0 = 0");
  SetUpReservoir(lake, description);
  ASSERT_EQ(lake.LevelVolume().Size(), 5);
  std::string rows = "5\n";
  for (int j = 0; j < 5; ++j) rows += std::to_string(j) + " 0\n";
  EXPECT_EQ(
      ExitCodeOf([&] { lake.ReadRules(ControlFile("[abstraction_rule_reservoir_3]\n" + rows)); }),
      29);
  EXPECT_THAT(Console(),
              HasSubstr("section [abstraction_rule_reservoir_3], line 1: the row count 5 of "
                        "lake 3 must be below the 5 entries of its level/volume table"));
  EXPECT_EQ(ExitCodeOf([&] { lake.ReadRules(ControlFile("[abstraction_rule_reservoir_4]\n")); }),
            34);
  EXPECT_THAT(Console(),
              HasSubstr("section [abstraction_rule_reservoir_3] not found in control file"));
}

}  // namespace
}  // namespace hydmo::test
