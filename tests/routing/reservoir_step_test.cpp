// The step of a reservoir or lake: its volume balance over many steps of synthetic inflow,
// the warm-up step, the cut of an outflow larger than the volume, the lake's balance terms
// and the decay and mixing of tracers.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "reservoir_fixture.h"
#include "routing/abstraction.h"
#include "routing/reservoir.h"

namespace hydmo::test {
namespace {

constexpr int kMonthLengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Date of day n (0-based) of a calendar without leap days from 1 January 2021.
ModelDate DayAfterStart(int n) {
  ModelDate d{0, 12, 1, 1, 2021 + n / 365};
  int doy = n % 365;
  while (doy >= kMonthLengths[d.month]) doy -= kMonthLengths[d.month++];
  d.day = doy + 1;
  return d;
}

class ReservoirStepTest : public ReservoirTest {
 protected:
  // A reservoir (code 3) with its rule section and, when given, abstraction 2 of mode 8
  // drawing from it by [abstraction_rule_abstraction_2].
  void Build(const std::string& element, const std::string& rules,
             const std::string& abstractionRules = "", int dt = 60,
             const LakeDomain* lake = nullptr) {
    reservoir_.Init(Settings(dt, lake));
    if (lake != nullptr) reservoir_.SetLakeGrids(lake->Grids());
    std::istringstream description("TG 1 = 10 1 AL 2 = intern_with_rule_from_reservoir " + element);
    std::FILE* control = ControlFile("[abstraction_rule_reservoir_3]\n" + rules +
                                     "\n[abstraction_rule_abstraction_2]\n" + abstractionRules);
    abstractions_.resize(2);
    if (!abstractionRules.empty()) {
      abstractions_[1].Init(AbstractionSettingsOf(dt, 10));
      SetUpAbstraction(abstractions_[1], description);
      abstractions_[1].ReadRules(control);
    }
    SetUpReservoir(reservoir_, description);
    reservoir_.ReadRules(control);
  }
  int AbstractionCount() const { return abstractions_[1].Code() != 0 ? 1 : 0; }
  void Step(double dt, double irrigation, double abstraction, double inflow, const ModelDate& d) {
    reservoir_.RunTimeStep(dt, irrigation, abstraction, nullptr, flowTable_, inflow,
                           abstractions_.data(), AbstractionCount(), d.year, d.month, d.day, d.hour,
                           d.minute);
  }

  Reservoir reservoir_;
  std::vector<Abstraction> abstractions_;
  double water_[3] = {0, 0, 0};
  double tracer_[3] = {0, 1, 1};  // concentration 1 of the inflow of sub-basin index 1
  const double* flowTable_[3] = {water_, tracer_, tracer_};
};

TEST_F(ReservoirStepTest, VolumeBalanceIsExactOverFiveHundredSteps) {
  struct Case {
    const char* name;
    std::string rules;
  };
  // Two seasons from days 1 and 182; releases capped at 8 and 12 m³/s.
  const Case cases[] = {
      {"ByVolume", "3 1 182\n0 0 0\n4e5 2 4\n1e6 10 20\nTargetCap = 8 12\n"},
      {"ByFlow", "3 1 182\n0 0 0\n2 4e5 3e5\n10 1e6 8e5\nTargetCap = 8 12\nTableIndex = Flow\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    abstractions_.clear();
    reservoir_ = Reservoir();
    // Abstraction 2 takes up to 1 m³/s, rising with the running mean of the volume.
    Build("SP 3 file = res3.txt V0 = 5e5 C0 = 0 UseRunningAvg = 24", c.rules, "2\n0 0\n1e6 1\n");
    const double dt = 60, ts = 3600;
    double total = 0, sumIn = 0, sumOut = 0, sumAbstraction = 0, sumIrrigation = 0;
    double maxOut = 0, minOut = 1e300, modeEight = 0;
    const double start = reservoir_.Volume();
    for (int n = 0; n < 500; ++n) {
      const double before = reservoir_.Volume();
      const double inflow = 6 + 3 * std::sin(n / 20.0);  // m³/s
      const double irrigation = 100 + 50 * (n % 7);      // m³
      const double abstraction = 200;                    // m³
      Step(dt, irrigation, abstraction, inflow, DayAfterStart(n));
      const ReservoirBalance& b = reservoir_.Balance();
      const double change = reservoir_.Volume() - before;
      const double expected =
          b.inflow.volume - b.outflow.volume - b.abstraction.volume - b.irrigation.volume;
      const double throughput =
          before + b.inflow.volume + b.outflow.volume + b.abstraction.volume + b.irrigation.volume;
      ASSERT_NEAR(change, expected, 1e-12 * throughput) << "step " << n;
      EXPECT_DOUBLE_EQ(b.inflow.volume, inflow * ts);
      EXPECT_DOUBLE_EQ(b.outflow.volume, reservoir_.Outflow() * ts);
      EXPECT_DOUBLE_EQ(b.irrigation.volume, irrigation);
      sumIn += b.inflow.volume;
      sumOut += b.outflow.volume;
      sumAbstraction += b.abstraction.volume;
      sumIrrigation += b.irrigation.volume;
      modeEight += abstractions_[1].Value() * ts;
      maxOut = std::max(maxOut, reservoir_.Outflow());
      minOut = std::min(minOut, reservoir_.Outflow());
      total += throughput;
      ASSERT_GT(reservoir_.Volume(), 0);
    }
    EXPECT_NEAR(reservoir_.Volume() - start, sumIn - sumOut - sumAbstraction - sumIrrigation,
                1e-12 * total);
    // The run is no idle one: the release varies under its caps, abstraction 2 takes water
    // and what it takes is part of the step's abstraction volume.
    EXPECT_LE(maxOut, 12 + 1e-12);
    EXPECT_GT(maxOut, minOut + 0.5);
    EXPECT_GT(modeEight, 1e5);
    EXPECT_NEAR(sumAbstraction, 500 * 200 + modeEight, 1e-9 * sumAbstraction);
    EXPECT_EQ(static_cast<int>(reservoir_.RunningVolumes().size()), 24);
  }
}

TEST_F(ReservoirStepTest, WarmUpStepAppliesWithdrawalsAndComputesTheRate) {
  SetTracers(1, 1.0);
  // Above its table the reservoir passes its inflow, whatever the date; abstraction 2 takes
  // 1 m³/s when its rule is active.
  Build("SP 3 file = res3.txt V0 = 1e5 C0 = 4", "2\n0 5\n1e4 5\n", "2\n0 1\n1e9 1\n");
  Step(60, 1000, 500, 3, ModelDate{});
  EXPECT_EQ(reservoir_.Volume(), 1e5 - 1000 - 500);  // no inflow, no outflow, no abstraction 2
  EXPECT_EQ(reservoir_.State()[1], 4);               // neither decayed nor mixed
  EXPECT_NEAR(reservoir_.Outflow(), 3, 1e-12);
  EXPECT_EQ(abstractions_[1].Value(), 0);  // a rule is not active without a date
  EXPECT_EQ(reservoir_.Balance().abstraction.volume, 500);

  // The same step with a date: 3 − 3 − 1 m³/s more over the hour.
  Step(60, 1000, 500, 3, ModelDate{0, 12, 1, 1, 2021});
  EXPECT_NEAR(reservoir_.Volume(), 98500 - 1500 + (3 - 3 - 1) * 3600.0, 1e-7);
  EXPECT_NEAR(abstractions_[1].Value(), 1, 1e-12);
  EXPECT_NEAR(reservoir_.Balance().abstraction.volume, 500 + 3600, 1e-9);
  EXPECT_LT(reservoir_.State()[1], 4);  // decayed and mixed with inflow at 1
}

TEST_F(ReservoirStepTest, OutflowAboveTheVolumeIsCutToIt) {
  // Sub-steps of 7 s: 514 of them cover 3598 s, so their mean of 1 m³/s over the first 100
  // sub-steps (700 m³) is 100 / 514 m³/s, more than 700 m³ over the hour.
  Build("SP 3 file = res3.txt V0 = 700 C0 = 0 dTmin = 7", "2\n0 1\n1e9 1\n");
  ASSERT_GT(reservoir_.ComputeOutflow(nullptr, nullptr, 0, 0, 60, 2021, 1, 1, 12, 0) * 3600, 700);
  Step(60, 0, 0, 0, ModelDate{0, 12, 1, 1, 2021});
  EXPECT_EQ(reservoir_.Outflow(), 700.0 / 60 / 60);
  EXPECT_NEAR(reservoir_.Volume(), 0, 1e-9);
}

TEST_F(ReservoirStepTest, WithdrawalsAboveTheVolumeLeaveNothing) {
  Build("SP 3 file = res3.txt V0 = 700 C0 = 0", "2\n0 0\n1e9 0\n");
  Step(60, 500, 400, 0, ModelDate{0, 12, 1, 1, 2021});
  EXPECT_EQ(reservoir_.Volume(), 0);
  EXPECT_EQ(reservoir_.Outflow(), 0);
}

TEST_F(ReservoirStepTest, TracersDecayAndMixWithTheInflow) {
  SetTracers(2, 1.0);           // half-life one day
  tracers_[2].radioactive = 0;  // the second does not decay
  Build("SP 3 file = res3.txt V0 = 1000 C0 = 4 4", "2\n0 0\n1e9 0\n", "", 1440);
  // 1000 m³ at 4 (decayed to 2 over the day) and 1000 m³ of inflow at 1.
  Step(1440, 0, 0, 1000.0 / 86400, ModelDate{0, 0, 2, 1, 2021});
  EXPECT_NEAR(reservoir_.Volume(), 2000, 1e-9);
  EXPECT_NEAR(reservoir_.State()[1], (1000 * 2 + 1000 * 1) / 2000.0, 1e-9);
  EXPECT_NEAR(reservoir_.State()[2], (1000 * 4 + 1000 * 1) / 2000.0, 1e-12);
  EXPECT_EQ(Reservoir::MixConcentration(3, 5, 0, 0), 0);
  EXPECT_EQ(Reservoir::MixConcentration(3, 5, -1, 3), 4.5);  // weights taken as |w|
}

// A lake of 12 cells of 100 m² whose DEM lies on entries of its level/volume table (100, 100.5
// and 101 m, full at 102 m), so that its volume is linear between the entries.
class LakeStepTest : public ReservoirStepTest {
 protected:
  void SetUp() override {
    ReservoirStepTest::SetUp();
    domain_ = std::make_unique<LakeDomain>(3, 4, 10);
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) {
        const double dem = 100 + 0.5 * ((r + c) % 3);
        domain_->SetLakeCell(r, c, 3, 1, dem, (102 - dem) * 1000);
        domain_->transpiration[r][c] = 0.2;               // mm
        domain_->precipitation[r][c] = 1.5;               // mm
        domain_->downward[r][c] = c % 2 == 0 ? 2e-9 : 0;  // m/s
        domain_->baseflow[r][c] = 1e-9;                   // m/s
      }
  }
  std::unique_ptr<LakeDomain> domain_;
};

TEST_F(LakeStepTest, ErrorIsZeroWhenTheCellsGainTheirTerms) {
  Build("SP 3 file = lake3.txt V0 = 1000 C0 = 0", "2\n0 0\n2000 0.05\n", "", 60, domain_.get());
  const double a = 100, ts = 3600;
  for (int n = 0; n < 20; ++n) {
    // What precipitation, evaporation and groundwater did to the wet cells.
    double precipitation = 0, evaporation = 0, groundwater = 0, area = 0;
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) {
        double& p = domain_->ponding[r][c];
        if (p <= 0) continue;
        const double q = domain_->downward[r][c];
        const double gw = q != 0 ? q * ts : -domain_->baseflow[r][c] * ts;  // m
        p += 1.5 - 0.2 + gw * 1000;
        precipitation += a * 1.5 / 1000;
        evaporation += a * 0.2 / 1000;
        groundwater += a * gw;
      }
    Step(60, 0, 0, 0.01, DayAfterStart(n));
    const ReservoirBalance& b = reservoir_.Balance();
    SCOPED_TRACE(n);
    EXPECT_NEAR(b.precipitation.volume, precipitation, 1e-12);
    EXPECT_NEAR(b.evaporation.volume, evaporation, 1e-12);
    EXPECT_NEAR(b.groundwater.volume, groundwater, 1e-12);
    EXPECT_NEAR(b.error.volume, 0, 1e-12 * reservoir_.Volume());
    EXPECT_NEAR(b.error.depth, 0, 1e-9);
    // The surface stays flat at the lake's level.
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) {
        const double p = domain_->ponding[r][c];
        if (p > 0) {
          area += a;
          EXPECT_NEAR(domain_->elevation[r][c] + p / 1000, reservoir_.Level(), 1e-9);
        }
      }
    EXPECT_GT(area, 0);
    EXPECT_GT(reservoir_.Outflow(), 0);
  }
}

TEST_F(LakeStepTest, PlainReservoirKeepsNoLakeTerms) {
  // Without the lake model the same reservoir has level 0, area 0 and no depths.
  Build("SP 3 file = res3.txt V0 = 1000 C0 = 0", "2\n0 0\n2000 0.05\n");
  Step(60, 10, 20, 0.01, DayAfterStart(0));
  const ReservoirBalance& b = reservoir_.Balance();
  EXPECT_EQ(reservoir_.BufferOutputRow(2021, 1, 1, 12, 0), 0);
  EXPECT_EQ(b.area, 0);
  EXPECT_EQ(b.inflow.depth, 0);
  EXPECT_EQ(b.outflow.depth, 0);
  EXPECT_EQ(b.volumeChange.volume, 0);
  EXPECT_EQ(b.error.volume, 0);
  EXPECT_EQ(b.precipitation.volume, 0);
  EXPECT_NEAR(b.irrigation.rate, 10 / 3600.0, 1e-15);
}

}  // namespace
}  // namespace hydmo::test
