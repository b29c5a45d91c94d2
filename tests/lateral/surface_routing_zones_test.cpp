// Flow-time zones of the surface routing: the zones of the sub-basins, the way water of a
// step reaches the outlet through them and the linear storages, and the runoff handed to
// the channel routing. Every cell is a river cell here, so that a cell's runoff of a
// sub-step is the water its zone receives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "core/exit_code.h"
#include "surface_routing_fixture.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;

//   column 1 2 3 4 5 6       sub-basin 1 (columns 1-2) and 2 (columns 3-6) of river
//   row 1   1 1 2 2 2 2      cells; flow-time zones given by each case
//   row 2   1 1 2 2 2 2
SurfaceDomain TwoSubbasins(std::function<double(int, int)> flowTime) {
  SurfaceDomain d;
  d.rows = 2;
  d.cols = 6;
  d.zone = [](int, int c) { return c <= 2 ? 1.0 : 2.0; };
  d.river = [](int, int) { return true; };
  d.flowTime = std::move(flowTime);
  return d;
}

class SurfaceRoutingZonesTest : public SurfaceRoutingTest {
 protected:
  std::string RunLog() const { return ReadFile(Path("modell_0.log")); }
  // Released by zone 1 and out of the storage of sub-basin s in the last step.
  double DirectOutflow(int s) const { return model_->DirectRunoffOutflow()[0][s]; }
};

TEST_F(SurfaceRoutingZonesTest, WithoutFlowTimesEverySubbasinHasOneZone) {
  UseDomain(TwoSubbasins(nullptr));
  ASSERT_EQ(Build(SurfaceSection{}), 0) << Console();
  for (int s : {1, 2}) {
    EXPECT_EQ(model_->FlowTimeZoneCount(s), 1);
    EXPECT_EQ(model_->DirectRunoffTimeZones().Zones(0, s)[1].share, 1);
    EXPECT_EQ(model_->InterflowTimeZones().Zones(0, s)[1].share, 1);
  }
  EXPECT_THAT(RunLog(),
              HasSubstr("flow time distribution will not be calculated (no flow time grid "
                        "provided)\n"));
  // A storage constant of 1e-9 minutes passes the step's runoff straight on: the
  // mean over the sub-basin's cells leaves in the same step.
  kelsqd_.assign(3, 1e-9);
  Step(0, [](int r, int c) { return 1.0 * r + c; });
  EXPECT_DOUBLE_EQ(DirectOutflow(1), (2 + 3 + 3 + 4) / 4.0);
  EXPECT_DOUBLE_EQ(DirectOutflow(2), (4 + 5 + 6 + 7 + 5 + 6 + 7 + 8) / 8.0);
}

TEST_F(SurfaceRoutingZonesTest, SharesStartWeightsAndTheLogOfTheDistribution) {
  // Sub-basin 1: zones 1, 1, 1, 2; sub-basin 2: zones 1, 2 and 3 of 3, 3 and 2 cells.
  UseDomain(TwoSubbasins([](int r, int c) {
    if (c <= 2) return r == 2 && c == 2 ? 2.0 : 1.0;
    return 1.0 + (c - 3 + 4 * (r - 1)) % 3;
  }));
  ASSERT_EQ(Build(SurfaceSection{}), 0) << Console();
  EXPECT_EQ(model_->FlowTimeZoneCount(1), 2);
  EXPECT_EQ(model_->FlowTimeZoneCount(2), 3);
  EXPECT_THAT(RunLog(), HasSubstr("Flow time distribution:\n"
                                  "TG\t   1\t(  2\tZonen):\t0.750\t0.250\n"
                                  "TG\t   2\t(  3\tZonen):\t0.375\t0.375\t0.250\n"));
  const FlowTimeZoneRecord* direct = model_->DirectRunoffTimeZones().Zones(0, 2);
  const FlowTimeZoneRecord* inter = model_->InterflowTimeZones().Zones(0, 2);
  // Each zone starts with the weight of its cells and of the cells beyond it.
  const double beyond[4] = {0, 8, 5, 2};
  const double share[4] = {0, 3.0 / 8, 3.0 / 8, 2.0 / 8};
  for (int z = 1; z <= 3; ++z) {
    SCOPED_TRACE(z);
    EXPECT_EQ(direct[z].zoneNumber, z);
    EXPECT_DOUBLE_EQ(direct[z].share, share[z]);
    EXPECT_EQ(direct[z].weightSum, beyond[z]);
    EXPECT_EQ(direct[z].weightCount, 0);
    EXPECT_EQ(inter[z].weightSum, beyond[z]);
    EXPECT_EQ(inter[z].weightCount, beyond[z]);
  }
  EXPECT_EQ(direct[0].weightSum, 0);  // zone 0 stays empty
}

TEST_F(SurfaceRoutingZonesTest, FirstZoneWithoutCellsEndsTheRun) {
  UseDomain(TwoSubbasins([](int, int) { return 3.0; }));
  EXPECT_EQ(Build(SurfaceSection{}), exit_codes::kFlowTimeFirstZoneEmpty);
  EXPECT_THAT(Console(),
              HasSubstr("in flow-travel-time grid: the first time zone of subbasin 1 has no "
                        "cells!"));
  EXPECT_THAT(RunLog(), HasSubstr("TG\t   1\t(  3\tZonen):\t0.000\n"));
}

// Sub-basin 2 reaches the hole in the zones at row 1, column 2 alone: it has no cell.
TEST_F(SurfaceRoutingZonesTest, SubbasinWithoutCellsEndsTheRun) {
  SurfaceDomain d = TwoSubbasins([](int, int) { return 1.0; });
  d.zone = [](int r, int c) { return r == 1 && c == 2 ? kSurfaceNodata : 1.0; };
  d.subbasin = [](int r, int c) { return r == 1 && c == 2 ? 2.0 : 1.0; };
  UseDomain(d);
  EXPECT_EQ(Build(SurfaceSection{}), exit_codes::kFlowTimesNodata);
  EXPECT_THAT(Console(), HasSubstr("all cells in flow_times, subbasin 2 are NODATA!"));
}

TEST_F(SurfaceRoutingZonesTest, FlowTimeThatIsNoNumberEndsTheRun) {
  UseDomain(TwoSubbasins([](int r, int c) { return r == 2 && c == 5 ? NAN : 1.0; }));
  EXPECT_EQ(Build(SurfaceSection{}), exit_codes::kFlowTimesNodata);
  EXPECT_THAT(Console(), HasSubstr("in flow-travel-time grid flow_times: the flow-time zone nan "
                                   "of the cell in row 2, column 5 is not a whole number of time "
                                   "steps"));
}

// A zone spoilt after the set-up ends the sub-step that books it, naming the first such
// cell in row order whichever thread meets which.
TEST_F(SurfaceRoutingZonesTest, FlowTimeSpoiltDuringTheRunEndsTheSubStepAtItsFirstCell) {
  UseDomain(TwoSubbasins([](int, int) { return 1.0; }));
  ASSERT_EQ(Build(SurfaceSection{}), 0) << Console();
  GridMatrix flow = TableGrid("flow_times");
  flow[2][3] = NAN;
  flow[1][6] = INFINITY;
  EXPECT_EQ(ExitCodeOf([&] { Step(0, [](int, int) { return 1.0; }); }),
            exit_codes::kFlowTimesNodata);
  EXPECT_THAT(Console(), HasSubstr("in flow-travel-time grid flow_times: the flow-time zone inf "
                                   "of the cell in row 1, column 6 is not a whole number of time "
                                   "steps"));
  EXPECT_THAT(Console(), ::testing::Not(HasSubstr("row 2, column 3")));
}

// Zones beyond those of the longest travel time (30 days of 1-minute steps: 43,200) are
// refused before any zone is made: 2e9 zones of 40 bytes and their sums would not fit
// into memory; the longest is taken.
TEST_F(SurfaceRoutingZonesTest, ZoneBeyondTheLongestTravelTimeEndsTheRun) {
  UseDomain(TwoSubbasins([](int r, int c) { return r == 1 && c == 4 ? 2e9 : 1.0; }));
  EXPECT_EQ(Build(SurfaceSection{}), exit_codes::kFlowTimesNodata);
  EXPECT_THAT(Console(), HasSubstr("in flow-travel-time grid flow_times: the flow-time zone "
                                   "2e+09 of the cell in row 1, column 4 lies beyond zone 43200, "
                                   "the longest travel time to a sub-basin's outlet (30 days) at "
                                   "the shortest time step (1 minute)"));
  UseFreshDomain(TwoSubbasins([](int r, int c) { return r == 1 && c == 4 ? 43200.0 : 1.0; }));
  ASSERT_EQ(Build(SurfaceSection{}), 0) << Console();
  EXPECT_EQ(model_->FlowTimeZoneCount(2), 43200);
}

// Time-area and linear storage: the runoff P of the cells of zone g in step 0 reaches
// zone 1 after g - 1 shifts, leaves the register with the cells' share of the sub-basin
// and then recedes by exp(-60 min / k) per step.
TEST_F(SurfaceRoutingZonesTest, PulseLeavesAfterItsZonesAndRecedes) {
  // Sub-basin 2: zone 1 two cells, zone 2 three cells, zone 3 three cells.
  const auto zoneOf = [](int r, int c) {
    if (c <= 2) return 1.0;
    const int k = c - 3 + 4 * (r - 1);  // 0..7
    return k < 2 ? 1.0 : k < 5 ? 2.0 : 3.0;
  };
  const double cells[4] = {0, 2, 3, 3};
  const double k = 90;  // minutes
  const double e = std::exp(-60 / k);
  for (int g = 1; g <= 3; ++g) {
    SCOPED_TRACE(g);
    UseFreshDomain(TwoSubbasins(zoneOf));
    ASSERT_EQ(Build(SurfaceSection{}), 0) << Console();
    kelsqd_.assign(3, k);
    const double pulse = 7;
    double storage = 0;
    for (int step = 0; step < 8; ++step) {
      Step(step, [&](int r, int c) { return step == 0 && c > 2 && zoneOf(r, c) == g ? pulse : 0; });
      const double released = step == g - 1 ? pulse * cells[g] / 8 : 0;
      storage = (1 - e) * released + e * storage;
      EXPECT_NEAR(DirectOutflow(2), storage, 1e-13) << step;
      EXPECT_EQ(DirectOutflow(1), 0);
    }
  }
}

// Constant runoff of two sub-steps: once the zones have filled, the outlet gives what
// the cells receive; runoff that comes after the filling leaves in full.
TEST_F(SurfaceRoutingZonesTest, FilledZonesPassTheirInputOn) {
  UseDomain(TwoSubbasins([](int r, int c) { return 1.0 + (c + r) % 3; }));
  ASSERT_EQ(Build(SurfaceSection{}, 2), 0) << Console();
  kelsqd_.assign(3, 1e-9);
  int step = 0;
  // 0.5 mm per sub-step, 1 mm per step from zone 3 onwards.
  for (; step < 6; ++step) {
    Step(step, [](int, int) { return 0.5; });
    if (step >= 2) {
      EXPECT_NEAR(DirectOutflow(1), 1, 1e-14) << step;
      EXPECT_NEAR(DirectOutflow(2), 1, 1e-14) << step;
    }
  }
  // The zones empty, then three steps of changing runoff, then none.
  for (int k = 0; k < 3; ++k, ++step) Step(step, [](int, int) { return 0.0; });
  double input[3] = {0, 0, 0};
  double released[3] = {0, 0, 0};
  for (int k = 0; k < 7; ++k, ++step) {
    const double p = k < 3 ? 0.3 * (k + 1) : 0;
    Step(step, [&](int r, int c) { return p * (1 + 0.1 * r + 0.01 * c); });
    for (int s : {1, 2}) released[s] += DirectOutflow(s);
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 6; ++c) input[c <= 2 ? 1 : 2] += 2 * p * (1 + 0.1 * r + 0.01 * c);
  }
  // The sub-basins' means: 4 and 8 cells.
  EXPECT_NEAR(released[1], input[1] / 4, 1e-12);
  EXPECT_NEAR(released[2], input[2] / 8, 1e-12);
}

// Interflow of every sub-step counts N times, like direct runoff; the total runoff adds
// the soil model's baseflow.
TEST_F(SurfaceRoutingZonesTest, InterflowOfThreeSubStepsAndTotalRunoff) {
  UseDomain(TwoSubbasins(nullptr));
  ASSERT_EQ(Build(SurfaceSection{}, 3), 0) << Console();
  kelsqd_.assign(3, 1e-9);
  kelsqi_.assign(3, 1e-9);
  baseflow_[0][1] = 0.7;
  baseflow_[0][2] = 0.2;
  Step(
      0, [](int, int c) { return 0.1 * c; }, [](int r, int) { return 0.4 * r; });
  // Interflow 0.4 and 0.8 mm per sub-step: a mean of 0.6 mm, 1.8 mm in three sub-steps.
  EXPECT_NEAR(model_->InterflowOutflow()[0][1], 1.8, 1e-14);
  EXPECT_NEAR(model_->InterflowOutflow()[0][2], 1.8, 1e-14);
  EXPECT_NEAR(DirectOutflow(1), 3 * 0.15, 1e-14);
  EXPECT_NEAR(DirectOutflow(2), 3 * 0.45, 1e-14);
  EXPECT_NEAR(TotalRunoff(1), 0.45 + 1.8 + 0.7, 1e-14);
  EXPECT_NEAR(TotalRunoff(2), 1.35 + 1.8 + 0.2, 1e-14);
}

// The released runoff may go into arrays the caller hands over.
TEST_F(SurfaceRoutingZonesTest, ReleasedRunoffIntoGivenArrays) {
  UseDomain(TwoSubbasins(nullptr));
  ASSERT_EQ(Build(SurfaceSection{}), 0) << Console();
  SubbasinRunoffTable direct;
  SubbasinRunoffTable inter;
  direct.Allocate(0, 2);
  inter.Allocate(0, 2);
  model_->SetDirectRunoffInputArrays(direct.Rows());
  model_->SetInterflowInputArrays(inter.Rows());
  Step(
      0, [](int, int) { return 2.0; }, [](int, int) { return 0.5; });
  EXPECT_EQ(direct[0][1], 2);
  EXPECT_EQ(inter[0][2], 0.5);
}

// A tracer that evaporates with the water: the outlet's concentration is the volume-
// weighted mean of direct runoff, interflow and baseflow; without water it is 0.
TEST_F(SurfaceRoutingZonesTest, TracerConcentrationOfTheTotalRunoff) {
  UseDomain(TwoSubbasins(nullptr));
  ASSERT_EQ(Build(SurfaceSection{}, 1, 1), 0) << Console();
  tracers_[1].evaporating = 1;
  kelsqd_.assign(3, 1e-9);
  kelsqi_.assign(3, 1e-9);
  baseflow_[0][1] = 4;
  baseflow_[1][1] = 0.5;
  Step(0, [](int, int) { return 0.0; });
  EXPECT_EQ(TotalRunoff(2, 1), 0);
  EXPECT_DOUBLE_EQ(TotalRunoff(1, 1), 0.5);
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 6; ++c) {
      TableGrid("_CONC_QD_1_")[r][c] = 2;
      TableGrid("_CONC_QI_1_")[r][c] = 5;
    }
  baseflow_[0][1] = 0;
  Step(
      1, [](int, int) { return 1.0; }, [](int, int) { return 3.0; });
  // (1 mm · 2 + 3 mm · 5) / 4 mm.
  EXPECT_DOUBLE_EQ(TotalRunoff(1, 1), 17.0 / 4);
  EXPECT_DOUBLE_EQ(TotalRunoff(2, 1), 17.0 / 4);
}

TEST_F(SurfaceRoutingZonesTest, RunoffArraysMustBeWired) {
  UseDomain(TwoSubbasins(nullptr));
  ASSERT_EQ(Build(SurfaceSection{}), 0) << Console();
  model_->SetBaseflowArrays(nullptr);
  model_->StartTimeStep({0, 0, 1, 6, 2001});
  EXPECT_EQ(ExitCodeOf([&] {
              model_->FinishTimeStep({0, 0, 1, 6, 2001});
            }),
            exit_codes::kRunoffArraysMissing);
  EXPECT_THAT(Console(), HasSubstr("the soil model's baseflow and storage constants were not "
                                   "handed over"));
}

}  // namespace
}  // namespace hydmo::test
