// The soil model's time step on one process: the flow-time zones of its set-up, the
// runoff of every step through the zones and the linear storages of the sub-basins, the
// rest of the set-up shared with the groundwater model, spin-up members, and the end of
// the run.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/zone_statistic.h"
#include "runoff_step_fixture.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string RunLog() {
  return std::filesystem::exists("modell_0.log") ? ReadFile("modell_0.log") : "";
}

// ---- flow-time zones of the set-up ----

struct ZoneCase {
  const char* name;
  bool flowTimes = true;
  int tracers = 0;
  std::vector<double> area = {};  // "RelCellArea" of the eight cells; empty: none
  int zoneCount[3] = {0, 3, 2};
  // Shares of the zones 1..Z of sub-basins 1 and 2 and the distribution lines.
  std::vector<double> shares[3];
  const char* log;
};

void PrintTo(const ZoneCase& c, std::ostream* os) {
  *os << c.name;
}

class FlowTimeZones : public RunoffStepTest, public ::testing::WithParamInterface<ZoneCase> {};

TEST_P(FlowTimeZones, ZonesSharesAndStartWeights) {
  const ZoneCase& zc = GetParam();
  std::filesystem::remove("modell_0.log");
  std::map<std::string, std::vector<double>> extra;
  if (!zc.area.empty()) extra["RelCellArea"] = zc.area;
  BuildRun(Lines(), zc.flowTimes, extra);
  model_->tracerCount = zc.tracers;
  console_.str("");
  model_->InitRunoffConcentration();
  const FlowTimeZoneRegister& direct = model_->GetDirectRunoffTimeZones();
  const FlowTimeZoneRegister& inter = model_->GetInterflowTimeZones();
  const std::string log = RunLog();
  EXPECT_THAT(log, HasSubstr(zc.log));
  auto weight = [&](int r, int c) { return zc.area.empty() ? 1.0 : zc.area[(r - 1) * 4 + c - 1]; };
  for (int s = 1; s <= 2; ++s) {
    SCOPED_TRACE("sub-basin " + std::to_string(s));
    ASSERT_EQ(direct.ZoneCount(s), zc.zoneCount[s]);
    ASSERT_EQ(inter.ZoneCount(s), zc.zoneCount[s]);
    for (int z = 1; z <= zc.zoneCount[s]; ++z) {
      SCOPED_TRACE("zone " + std::to_string(z));
      // The start weights: the cells of this zone and of every zone beyond it.
      double beyond = 0;
      for (int c = 1; c <= 4 && zc.flowTimes; ++c)
        if (kFlowTimeZones[s][c] >= z) beyond += weight(s, c);
      for (int t = 0; t <= zc.tracers; ++t) {
        const FlowTimeZoneRecord& d = direct.Zones(t, s)[z];
        const FlowTimeZoneRecord& i = inter.Zones(t, s)[z];
        // Tracers take the zone numbers, but share 0: their weights are the runoff.
        const double share = t == 0 ? zc.shares[s][static_cast<size_t>(z - 1)] : 0;
        EXPECT_NEAR(d.share, share, 1e-15);
        EXPECT_NEAR(i.share, share, 1e-15);
        EXPECT_EQ(d.runoffSum + i.runoffSum, 0);
        EXPECT_EQ(d.weightCount, 0);
        if (!zc.flowTimes) continue;
        EXPECT_EQ(d.zoneNumber, z);
        EXPECT_EQ(i.zoneNumber, z);
        EXPECT_DOUBLE_EQ(d.weightSum, t == 0 ? beyond : 0);
        EXPECT_DOUBLE_EQ(i.weightSum, t == 0 ? beyond : 0);
        EXPECT_DOUBLE_EQ(i.weightCount, t == 0 ? beyond : 0);
      }
    }
  }
  if (!zc.flowTimes) return;
  // The travel times became zone numbers in place; the cell without one, one warning.
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c < kCols; ++c)
      EXPECT_EQ(RegisteredGrid("flow_times")[r][c], kFlowTimeZones[r][c]);
  EXPECT_THAT(Console(), HasSubstr("unsatzon_model: 1 cells of the sub-basins have no value in "
                                   "\"flow_times\"; their runoff reaches the outlet within its "
                                   "step (flow-time zone 1)"));
}

const ZoneCase kZoneCases[] = {
    {.name = "EqualCells",
     .shares = {{}, {0.5, 0.25, 0.25}, {0.5, 0.5}},
     .log = "flow time distribution:\nTG\t   1\t(  3\tZonen):\t0.500\t0.250\t0.250\n"
            "TG\t   2\t(  2\tZonen):\t0.500\t0.500\n"},
    // Weights 0.5, 1, 1.5, 1 (sub-basin 1) and 2, 1, 1, 0 (sub-basin 2): 1.5 / 4, 1.5 / 4,
    // 1 / 4; 3 / 4, 1 / 4.
    {.name = "RelativeCellArea",
     .area = {0.5, 1, 1.5, 1, 2, 1, 1, 0},
     .shares = {{}, {0.375, 0.375, 0.25}, {0.75, 0.25}},
     .log =
         "TG\t   1\t(  3\tZonen):\t0.375\t0.375\t0.250\nTG\t   2\t(  2\tZonen):\t0.750\t0.250\n"},
    {.name = "Tracers",
     .tracers = 2,
     .shares = {{}, {0.5, 0.25, 0.25}, {0.5, 0.5}},
     .log = "TG\t   1\t(  3\tZonen):\t0.500\t0.250\t0.250\n"},
    {.name = "WithoutFlowTimes",
     .flowTimes = false,
     .zoneCount = {0, 1, 1},
     .shares = {{}, {1}, {1}},
     .log = "flow time distribution will not be calculated since no flow time grid was "
            "provided\n"},
};
INSTANTIATE_TEST_SUITE_P(Cases, FlowTimeZones, ::testing::ValuesIn(kZoneCases), CaseName());

struct RefusalCase {
  const char* name;
  std::function<void(GridMatrix flow, GridMatrix area)> set;
  int code;
  const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class FlowTimeRefusals : public RunoffStepTest,
                         public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FlowTimeRefusals, FatalWithItsCode) {
  BuildRun(Lines(), true, {{"RelCellArea", std::vector<double>(8, 1.0)}});
  GetParam().set(RegisteredGrid("flow_times"), RegisteredGrid("RelCellArea"));
  console_.str("");
  EXPECT_EQ(SetUpTracers(), GetParam().code);
  ExpectFatal(GetParam().message);
}

const RefusalCase kRefusals[] = {
    // Zone 1 of sub-basin 1 empty: its nearest cell takes two steps.
    {"FirstZoneEmpty", [](GridMatrix f, GridMatrix) { f[1][1] = f[1][2] = 3601; }, 61,
     "in flow-travel-time grid: the first time zone of subbasin 1 has no cells!"},
    // No weight in sub-basin 2.
    {"NoWeight",
     [](GridMatrix, GridMatrix a) {
       for (int c = 1; c <= 4; ++c) a[2][c] = 0;
     },
     6, "all cells in flow_times, subbasin 2 are NODATA!"},
    {"NegativeTravelTime", [](GridMatrix f, GridMatrix) { f[1][3] = -5; }, 6,
     "in flow-travel-time grid flow_times: the travel time -5 of the cell in row 1, column 3 "
     "is not a number of seconds from 0 up"},
    {"NotANumber",
     [](GridMatrix f, GridMatrix) { f[2][2] = std::numeric_limits<double>::quiet_NaN(); }, 6,
     "in flow-travel-time grid flow_times: the travel time nan of the cell in row 2, column 2 "
     "is not a number of seconds from 0 up"},
    // One second beyond 30 days (2,592,000 s), and 1e11 s, whose 27.8 million hourly zones
    // would take gigabytes: refused before any zone is made.
    {"JustBeyondTheLongestTravelTime", [](GridMatrix f, GridMatrix) { f[2][4] = 2592001; }, 6,
     "in flow-travel-time grid flow_times: the travel time 2592001 s of the cell in row 2, "
     "column 4 lies beyond the longest travel time to a sub-basin's outlet, 2592000 s (30 "
     "days)"},
    {"FarBeyondTheLongestTravelTime", [](GridMatrix f, GridMatrix) { f[1][1] = 1e11; }, 6,
     "in flow-travel-time grid flow_times: the travel time 100000000000 s of the cell in row "
     "1, column 1 lies beyond the longest travel time"},
};
INSTANTIATE_TEST_SUITE_P(Cases, FlowTimeRefusals, ::testing::ValuesIn(kRefusals), CaseName());

// The longest travel time itself passes: 30 days are 720 zones of an hour.
TEST_F(RunoffStepTest, LongestTravelTimeGivesItsZones) {
  BuildRun(Lines(), true);
  RegisteredGrid("flow_times")[2][4] = 30 * 86400;
  ASSERT_EQ(SetUpTracers(), 0) << Console();
  EXPECT_EQ(model_->GetDirectRunoffTimeZones().ZoneCount(2), 720);
  EXPECT_EQ(model_->GetInterflowTimeZones().ZoneCount(2), 720);
  EXPECT_EQ(model_->GetDirectRunoffTimeZones().ZoneCount(1), 3);
}

// ---- runoff of the steps ----

struct StepCase {
  const char* name;
  std::vector<double> rain;  // mm per step
  int substeps = 1;
  bool surfaceRouting = false;
  std::vector<double> area = {};     // "RelCellArea"; empty: none
  std::vector<double> glacier = {};  // "GlacierizedCells"; empty: 0
};

void PrintTo(const StepCase& c, std::ostream* os) {
  *os << c.name;
}

class RunoffSteps : public RunoffStepTest, public ::testing::WithParamInterface<StepCase> {
 protected:
  double Released(const std::map<int, CellAmounts>& amounts, int t, int s) const {
    const StepCase& c = GetParam();
    return ExpectedRelease(amounts, t, s, {c.substeps, c.surfaceRouting, c.area, c.glacier});
  }
};

TEST_P(RunoffSteps, ZoneLagAndLinearStorages) {
  const StepCase& sc = GetParam();
  std::map<std::string, std::vector<double>> extra;
  if (!sc.area.empty()) extra["RelCellArea"] = sc.area;
  BuildRun(Lines(), true, extra);
  if (!sc.glacier.empty())
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c < kCols; ++c)
        At("GlacierizedCells", r, c) = sc.glacier[(r - 1) * 4 + c - 1];
  model_->SetSubstepCount(sc.substeps);
  ASSERT_EQ(SetUpTracers(), 0) << Console();
  if (sc.surfaceRouting) model_->SetSurfaceRoutingActive(1);
  const SoilRunoffArrays& a = model_->GetRunoffArrays();
  // Storage constants 2 h and 10 h at hourly steps; none with the surface routing.
  const double ed = sc.surfaceRouting ? 0 : std::exp(-60.0 / 120);
  const double ei = sc.surfaceRouting ? 0 : std::exp(-60.0 / 600);
  double outflowD[3] = {0, 0, 0};
  double outflowI[3] = {0, 0, 0};
  double bookedD = 0;
  for (int t = 0; t < static_cast<int>(sc.rain.size()); ++t) {
    SCOPED_TRACE("step " + std::to_string(t));
    Step(t, sc.rain[static_cast<size_t>(t)]);
    for (int s = 1; s <= 2; ++s) {
      SCOPED_TRACE("sub-basin " + std::to_string(s));
      const double qd = Released(direct_, t, s);
      const double qi = Released(inter_, t, s);
      outflowD[s] = (1 - ed) * qd + ed * outflowD[s];
      outflowI[s] = (1 - ei) * qi + ei * outflowI[s];
      auto near = [](double actual, double expected) {
        EXPECT_NEAR(actual, expected, 1e-12 * (std::fabs(expected) + 1e-3));
      };
      near(a.directRunoff[0][s], qd);
      near(a.interflow[0][s], qi);
      near(a.directRunoffOutflow[0][s], outflowD[s]);
      near(a.interflowOutflow[0][s], outflowI[s]);
      EXPECT_EQ(a.baseflow[0][s], 0);  // the column bottom is closed
      near(a.totalRunoff[0][s], outflowD[s] + outflowI[s]);
      if (sc.surfaceRouting) {
        EXPECT_EQ(a.directRunoffOutflow[0][s], a.directRunoff[0][s]);
        EXPECT_EQ(a.interflowOutflow[0][s], a.interflow[0][s]);
      }
      if (s == 1) bookedD += qd;
    }
  }
  // The fixture's columns make runoff of both kinds, so that the comparisons mean something.
  EXPECT_GT(bookedD, 0);
  for (int s = 1; s <= 2; ++s) EXPECT_GT(a.interflow[0][s], 0);
}

const StepCase kStepCases[] = {
    {.name = "PulseArrivesWithTheZoneLag", .rain = {20, 0, 0, 0, 0, 0}},
    {.name = "VaryingRainInSubSteps", .rain = {5, 12, 0, 7, 3, 9, 0, 0}, .substeps = 2},
    {.name = "RelativeCellArea",
     .rain = {5, 12, 0, 7, 3},
     .substeps = 2,
     .area = {0.5, 1, 1.5, 1, 2, 1, 1, 0.25}},
    {.name = "SurfaceRoutingBooksIntoZoneOne", .rain = {5, 12, 0, 7, 3}, .surfaceRouting = true},
    // A fully glacierized cell adds weight only, a partly glacierized one both parts.
    {.name = "GlacierizedCells",
     .rain = {5, 12, 0, 7, 3},
     .substeps = 2,
     .area = {0.5, 1, 1.5, 1, 2, 1, 1, 0.25},
     .glacier = {0, 0, 1, 0.25, 0, 0.5, 0, 1}},
};
INSTANTIATE_TEST_SUITE_P(Cases, RunoffSteps, ::testing::ValuesIn(kStepCases), CaseName());

// ---- standing water ----

// Water that the surface routing leaves standing on a cell (as on a cell without a lower
// neighbour) was booked as runoff where it arose. The silting-up model lets the crust admit
// it first: the top input holds min(standing, admitted) of it, and what the crust did not
// admit goes on with the silting-up runoff; without the silting-up model the column takes
// the surface storage itself. Either way it goes on with the direct runoff to the surface
// routing, but neither the infiltration excess nor the direct runoff at the outlets books
// it again. The columns are flat with their table at layer 3; the crust admits 200 mm a
// step, more than they take in the hour, so that standing water stays on the surface.
struct StandingCase {
  const char* name;
  bool siltingUp;  // the silting-up model's runoff grid, else the surface storage alone
  int substeps;
  std::vector<double> rain;  // new water of each step, mm
  double leftover = 0;       // water the routing leaves standing after each coupling sub-step
};

void PrintTo(const StandingCase& c, std::ostream* os) {
  *os << c.name;
}

class StandingWater : public RunoffStepTest, public ::testing::WithParamInterface<StandingCase> {};

TEST_P(StandingWater, IsBookedAsRunoffOnlyWhereItArose) {
  const StandingCase& sc = GetParam();
  constexpr double kStanding = 1000;  // mm at every step's start
  constexpr double kCapacity = 200;   // mm the crust admits in a step
  AddCellGrid("SurfStorSiltingUp", [](int, int) { return 0.0; });
  if (sc.siltingUp) AddCellGrid("DirectRunoffSiltingUp", [](int, int) { return 0.0; });
  BuildRun();
  Fill("tangens_beta", 0);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c < kCols; ++c) SetHydrostatic(r, c, 3);
  model_->SetSubstepCount(sc.substeps);
  model_->SetSurfaceRoutingActive(1);
  ASSERT_EQ(SetUpTracers(), 0) << Console();
  const SoilRunoffArrays& a = model_->GetRunoffArrays();
  // The silting-up model's grids, which the solver's fixture does not hold by name.
  auto fill = [&](const char* name, double value) {
    GridMatrix g = RegisteredGrid(name);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c < kCols; ++c) g[r][c] = value;
  };
  for (std::size_t t = 0; t < sc.rain.size(); ++t) {
    SCOPED_TRACE("step " + std::to_string(t));
    const double rain = sc.rain[t];
    // What the silting-up model leaves: the crust admits the standing water first.
    const double admitted = std::min(rain + kStanding, kCapacity);
    const double kept = kStanding - std::min(kStanding, admitted);
    const double runoff = rain + kStanding - admitted - kept;  // the step's own, up to rain
    fill("SurfStorSiltingUp", kStanding);
    Fill("precipitation", sc.siltingUp ? admitted : rain);
    if (sc.siltingUp) fill("DirectRunoffSiltingUp", runoff);
    const ModelDate date{0, static_cast<int>(t), 1, 1, 2001};
    model_->PrepareTimeStep(date);
    CellAmounts flow, entered, excess;
    for (int k = 0; k < sc.substeps; ++k) {
      if (k > 0) fill("SurfStorSiltingUp", sc.leftover);  // as the routing leaves it
      model_->RunSubStep(date);
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c < kCols; ++c) {
          flow[r][c] += At("directflow", r, c);
          entered[r][c] += At("total_infiltration", r, c) + At("macropore_infiltration", r, c);
          excess[r][c] += At("infiltration_excess", r, c);
        }
    }
    model_->FinishTimeStep(date);
    // Every cell's surface water went on or entered the soil: what reached the column,
    // the silting-up runoff with the standing water the crust did not admit, and what
    // the routing left standing between the coupling sub-steps.
    const double arrived = sc.siltingUp ? admitted + runoff + kept : rain + kStanding;
    const double water = arrived + (sc.substeps - 1) * sc.leftover;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c < kCols; ++c) {
        SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(c));
        EXPECT_NEAR(flow[r][c] + entered[r][c], water, 1e-9 * water);
        // What the crust did not admit and what the routing left goes on.
        EXPECT_GE(flow[r][c], (sc.siltingUp ? kept : 0) + (sc.substeps - 1) * sc.leftover - 1e-9);
        // Booked as infiltration excess: no more than the step's new water.
        EXPECT_LE(excess[r][c], rain + 1e-9);
        EXPECT_GE(excess[r][c], 0);
      }
    // The direct runoff booked at the outlets: the step's own water only.
    for (int s = 1; s <= 2; ++s) {
      EXPECT_LE(a.directRunoff[0][s], rain + 1e-9) << "sub-basin " << s;
      EXPECT_GE(a.directRunoff[0][s], 0) << "sub-basin " << s;
      if (rain == 0) {
        EXPECT_EQ(a.directRunoff[0][s], 0) << "sub-basin " << s;
      }
    }
  }
}

const StandingCase kStandingCases[] = {
    {.name = "DrySiltingUpSteps", .siltingUp = true, .substeps = 1, .rain = {0, 0, 0}},
    {.name = "RainOnSiltedUpStandingWater", .siltingUp = true, .substeps = 1, .rain = {30, 0, 300}},
    {.name = "DrySurfaceStorageSteps", .siltingUp = false, .substeps = 1, .rain = {0, 0, 0}},
    {.name = "TwoCouplingSubSteps",
     .siltingUp = true,
     .substeps = 2,
     .rain = {0, 30, 0},
     .leftover = 700},
};
INSTANTIATE_TEST_SUITE_P(Cases, StandingWater, ::testing::ValuesIn(kStandingCases), CaseName());

// The silting-up runoff is the step's: spread over the coupling sub-steps like the top
// input, it reaches the direct runoff and the outlets once, with one coupling sub-step as
// with two. Columns without input give nothing of their own: 6 mm over the step.
class SiltingUpRunoffSubsteps : public RunoffStepTest, public ::testing::WithParamInterface<int> {};

TEST_P(SiltingUpRunoffSubsteps, BookedOncePerStep) {
  AddCellGrid("SurfStorSiltingUp", [](int, int) { return 0.0; });
  AddCellGrid("DirectRunoffSiltingUp", [](int, int) { return 6.0; });
  BuildRun();
  Fill("tangens_beta", 0);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c < kCols; ++c) SetHydrostatic(r, c, 3);
  model_->SetSubstepCount(GetParam());
  model_->SetSurfaceRoutingActive(1);
  ASSERT_EQ(SetUpTracers(), 0) << Console();
  Step(0, 0);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c < kCols; ++c) EXPECT_NEAR(direct_[0][r][c], 6, 1e-12) << r << "," << c;
  // Released at the outlets as booked: 6 mm from each cell (with the start weights of the
  // cells of later flow-time zones).
  for (int s = 1; s <= 2; ++s) {
    const double expected = ExpectedRelease(direct_, 0, s, {GetParam(), true, {}, {}});
    EXPECT_NEAR(model_->GetRunoffArrays().directRunoff[0][s], expected, 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(CouplingSubsteps, SiltingUpRunoffSubsteps, ::testing::Values(1, 2));

TEST_F(RunoffStepTest, ConstantRainConvergesToItself) {
  BuildRun();
  model_->SetSubstepCount(1);
  ASSERT_EQ(SetUpTracers(), 0) << Console();
  const SoilRunoffArrays& a = model_->GetRunoffArrays();
  const int steps = 30;
  for (int t = 0; t < steps; ++t) Step(t, 4);
  for (int s = 1; s <= 2; ++s) {
    SCOPED_TRACE(s);
    // Once the zones hold their cells, every step releases what the cells booked, and the
    // storage passes on what it takes in (e^(-0.5 · 27) is below 2e-6).
    double booked = 0;
    for (int c = 1; c <= 4; ++c) booked += direct_[steps - 1][s][c] / 4;
    EXPECT_GT(booked, 0);
    EXPECT_NEAR(a.directRunoff[0][s], booked, 1e-12 * booked);
    EXPECT_NEAR(a.directRunoffOutflow[0][s], booked, 2e-6 * booked);
  }
}

TEST_F(RunoffStepTest, GlacierSubbasinAddsTheSnowModelsRunoff) {
  // Glaciers in sub-basin 2 only.
  BuildRun(Lines(), true, {{"ice_firn", {0, 0, 0, 0, 0, 0.5, 0, 0}}});
  ASSERT_EQ(SetUpTracers(), 0) << Console();
  SubbasinRunoffArrays total = model_->GetTotalRunoff();
  const SoilRunoffArrays& a = model_->GetRunoffArrays();
  for (int t = 0; t < 3; ++t) {
    // The snow model's glacier runoff of the step, written before the soil model's end.
    total[0][1] = 7;
    total[0][2] = 5;
    Step(t, 6);
    EXPECT_DOUBLE_EQ(total[0][1], a.directRunoffOutflow[0][1] + a.interflowOutflow[0][1]);
    EXPECT_DOUBLE_EQ(total[0][2], a.directRunoffOutflow[0][2] + a.interflowOutflow[0][2] + 5);
  }
}

TEST_F(RunoffStepTest, StepWithoutTheSetUpIsAProgrammersError) {
  BuildRun();
  console_.str("");
  EXPECT_EQ(ExitCodeOf([&] {
              model_->PrepareTimeStep({0, 1, 1, 1, 2001});
            }),
            exit_codes::kRunoffArraysMissing);
  ExpectFatal("Qg not initialized (may be, tracer module not linked? -> programmers error!)");
}

// ---- the rest of the set-up ----

// A statistic or grid of a process that is switched off is never written; when the section
// asks for it (a statistics code above 1000, a write code other than 0) a WARNING says so
// and why, once. With the groundwater model off, "soil_gwin_zones.txt 2001" left no file and
// no word, and the balance tool ended with a traceback on it.
struct UnwrittenCase {
  const char* name;
  bool ask;
  bool pond;
  std::vector<std::string> warnings;
};

void PrintTo(const UnwrittenCase& c, std::ostream* os) {
  *os << c.name;
}

class OutputsNotWritten : public RunoffStepTest,
                          public ::testing::WithParamInterface<UnwrittenCase> {};

TEST_P(OutputsNotWritten, AreNamedWithWhyWhenAskedFor) {
  const UnwrittenCase& c = GetParam();
  auto lines = Lines();
  if (c.ask) {
    lines[10] = "qdrain.stat 2001";
    lines[17] = "pond.stat 2001";
    lines[22] = "gwin.stat 2001";
    lines[23] = "gwex.stat 3001";
    lines[49] = "3";
    lines[61] = "3";
    lines[63] = "1001";
  }
  std::map<std::string, std::vector<double>> extra;
  if (c.pond) {
    lines[5] = "1  ponding";
    extra["max_ponding_storage"] = std::vector<double>(8, 10.0);
  }
  BuildRun(lines, true, extra);
  console_.str("");
  ASSERT_EQ(SetUpTracers(), 0) << Console();
  const std::string text = Console();
  for (const std::string& w : c.warnings) {
    EXPECT_THAT(text, HasSubstr(w));
    EXPECT_EQ(text.find(w), text.rfind(w)) << "twice: " << w;
  }
  if (c.pond) {
    EXPECT_THAT(text, Not(HasSubstr("the POND statistics")));
  }
  if (c.warnings.empty()) {
    EXPECT_THAT(text, Not(HasSubstr(" not written")));
  }
  EXPECT_FALSE(std::filesystem::exists(Path("out/gwin.stat")));
  if (!c.warnings.empty()) {
    EXPECT_THAT(ReadFile(DiagnosticsFileName()), HasSubstr("level=\"2\""));  // WARNINGs
  }
}

const std::string kRiversOff =
    "the soil columns exchange water with the rivers only with the groundwater model, and "
    "[groundwater_flow] is switched off";
const std::string kDrainageOff =
    "tile drainage is off (the drainage parameter of [unsatzon_model] is not 1)";
const std::string kPondingOff = "ponding is off (the pond parameter of [unsatzon_model] is not 1)";

const UnwrittenCase kUnwritten[] = {
    {"EveryOneAskedFor",
     true,
     false,
     {"unsatzon_model: the GWIN statistics gwin.stat (code 2001) are not written: " + kRiversOff,
      "the GWEX statistics gwex.stat (code 3001) are not written: " + kRiversOff,
      "the QDRAIN statistics qdrain.stat (code 2001) are not written: " + kDrainageOff,
      "the POND statistics pond.stat (code 2001) are not written: " + kPondingOff,
      "unsatzon_model: the GWIN grid grid17.asc (write code 3) is not written: " + kRiversOff,
      "the GWEX grid grid18.asc (write code 1001) is not written: " + kRiversOff,
      "the QDRAIN grid grid11.asc (write code 3) is not written: " + kDrainageOff}},
    {"PondingOn", true, true, {"the GWIN statistics gwin.stat (code 2001) are not written"}},
    {"NoneAskedFor", false, false, {}},
};
INSTANTIATE_TEST_SUITE_P(Cases, OutputsNotWritten, ::testing::ValuesIn(kUnwritten), CaseName());

TEST_F(RunoffStepTest, SetUpWithoutGroundwaterSeedsBaseflowAndTotalRunoff) {
  // kelsqlat 0 in sub-basin 1 (an infinite reciprocal), 4 h in sub-basin 2; a maximum of
  // 0.5 and 0.8 mm.
  auto lines = Lines();
  lines[85] = "0 4  kelsqlat";
  lines[86] = "0.5 0.8  max baseflow";
  BuildRun(lines, true, {{"RelCellArea", {1, 1, 1, 1, 1, 2, 1, 1}}});
  const double distance[kRows + 1][5] = {{}, {0, 0, -0.5, 0, -2}, {0, -1, 0, -0.25, -3}};
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c < kCols; ++c) At("groundwater_distance", r, c) = distance[r][c];
  ASSERT_EQ(SetUpTracers(), 0) << Console();
  // Table at the surface: the maximum; below it: 0 with kelsqlat 0, else 0.8 · e^(d / 4).
  const double expected[kRows + 1][5] = {
      {},
      {0, 0.5, 0, 0.5, 0},
      {0, 0.8 * std::exp(-0.25), 0.8, 0.8 * std::exp(-0.0625), 0.8 * std::exp(-0.75)}};
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c < kCols; ++c) EXPECT_DOUBLE_EQ(At("baseflow", r, c), expected[r][c]);
  const SoilRunoffArrays& a = model_->GetRunoffArrays();
  // One row without tracers; the total runoff starts at the area-weighted mean.
  EXPECT_EQ(a.totalRunoff.RowCount(), 1);
  EXPECT_DOUBLE_EQ(a.totalRunoff[0][1], 1.0 / 4);
  EXPECT_DOUBLE_EQ(a.totalRunoff[0][2],
                   (expected[2][1] + 2 * 0.8 + expected[2][3] + expected[2][4]) / 5);
  EXPECT_EQ(model_->GetRiverExchangeRecords(), nullptr);
}

// With the groundwater model the soil model shares the river exchange records and its
// river grids; the river's own grids are required unless there is no river exchange.
struct GroundwaterCase {
  const char* name;
  const char* interaction;
  std::vector<std::string> grids;
  std::string missing;  // "" none
};

void PrintTo(const GroundwaterCase& c, std::ostream* os) {
  *os << c.name;
}

class GroundwaterSetUp : public UnsaturatedZoneTest,
                         public ::testing::WithParamInterface<GroundwaterCase> {};

TEST_P(GroundwaterSetUp, RiverExchangeRecordsAndGrids) {
  const GroundwaterCase& c = GetParam();
  auto lines = ModelSectionLines();
  lines[4] = std::string(c.interaction) + "  surface water interaction";
  AddGrid("precipitation");
  for (const std::string& g : c.grids) AddGrid(g);
  ASSERT_EQ(Build(lines), 0) << Console();
  model_->SetGroundwaterFlag(1);
  console_.str("");
  int error = -1;
  model_->SetupTracers(error, 0, nullptr, nullptr, 200);
  if (!c.missing.empty()) {
    EXPECT_EQ(error, exit_codes::kGridMissing);
    EXPECT_THAT(Console(), HasSubstr(c.missing + " not found in memory,\nThese data are needed "
                                                 "within unsatzon_model"));
    return;
  }
  ASSERT_EQ(error, 0) << Console();
  RiverExchangeRecord* records = model_->GetRiverExchangeRecords();
  ASSERT_NE(records, nullptr);
  for (int s = 0; s <= 8; ++s) {
    EXPECT_EQ(records[s].reinfiltration_m3s, 0);
    EXPECT_EQ(records[s].flow_mm[0], 0);
    EXPECT_EQ(records[s].description_no, 0);
  }
  EXPECT_TRUE(HasGrid("river_infiltration"));
  EXPECT_TRUE(HasGrid("river_exfiltration"));
  EXPECT_NE(model_->GetStatistic(kStatGWIN), nullptr);
  EXPECT_NE(model_->GetStatistic(kStatGWEX), nullptr);
  // The baseflow belongs to the groundwater model: the set-up leaves its 0 as it is.
  EXPECT_EQ(model_->GetRunoffArrays().totalRunoff[0][1], 0);
}

// Without a free entry in the grid table for the river grids: 12.
class FullGridTable : public UnsaturatedZoneTest {};

TEST_F(FullGridTable, NoFreeEntryForTheRiverGrids) {
  AddGrid("precipitation");
  AddGrid("aquifer_thickness_1");
  AddGrid("gw_storage_coeff_1");
  ASSERT_EQ(Build(ModelSectionLines()), 0) << Console();
  model_->SetGroundwaterFlag(1);
  for (int i = table_.FirstFreeIndex(); i > 0; i = table_.FirstFreeIndex(i + 1))
    RegisterNamedGrid(table_[i], "taken" + std::to_string(i), zones_);
  console_.str("");
  int error = -1;
  model_->SetupTracers(error, 0, nullptr, nullptr, 200);
  EXPECT_EQ(error, exit_codes::kGridTable);
  ExpectFatal("no more free grids in memeory, (max. " + std::to_string(kGridTableLimit) + ")!");
  for (int i = 1; i < kGridTableLimit; ++i)
    if (table_[i].gridName.rfind("taken", 0) == 0) table_[i].SetEmpty();
}

const GroundwaterCase kGroundwaterCases[] = {
    {"NoExchange", "0", {"aquifer_thickness_1", "gw_storage_coeff_1"}, ""},
    {"Exchange",
     "1",
     {"river_depth", "river_width", "river_links", "kolmation", "aquifer_thickness_1",
      "gw_storage_coeff_1"},
     ""},
    {"ExchangeWithoutKolmation",
     "2",
     {"river_depth", "river_width", "river_links", "aquifer_thickness_1", "gw_storage_coeff_1"},
     "kolmation"},
    {"NoAquifer", "0", {"gw_storage_coeff_1"}, "aquifer_thickness_1"},
    {"NoStorageCoefficient", "0", {"aquifer_thickness_1"}, "gw_storage_coeff_1"},
};
INSTANTIATE_TEST_SUITE_P(Cases, GroundwaterSetUp, ::testing::ValuesIn(kGroundwaterCases),
                         CaseName());

// ---- spin-up members ----

TEST_F(RunoffStepTest, SpinUpMembersHoldTheirMastersValues) {
  // Units: row 1 is unit 1 with its master in column 1, row 2 unit 2 with its master in
  // column 3.
  BuildSpinUpRun();
  ASSERT_EQ(SetUpTracers(), 0) << Console();
  for (int t = 0; t < 2; ++t) Step(t, 6);
  const int masters[kRows + 1] = {0, 1, 3};
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c < kCols; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      const int m = masters[r];
      for (const auto& [name, g] : grids_) {
        if (name == "MasterHydrologicResponseUnits" || name == "HydrologicResponseUnits") continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(g[r][c], g[r][m]);
      }
      for (const auto& [name, st] : stacks_)
        for (int k = 1; k <= n_; ++k) EXPECT_EQ(st[r][c][k], st[r][m][k]) << name << " " << k;
    }
  // The masters were solved: the rain reached their columns.
  EXPECT_GT(At("directflow", 1, 1) + At("interflow", 1, 1), 0);
}

TEST_F(RunoffStepTest, SpinUpMemberWithoutAMaster) {
  BuildSpinUpRun(false);
  ASSERT_EQ(SetUpTracers(), 0) << Console();
  console_.str("");
  EXPECT_EQ(ExitCodeOf([&] {
              model_->PrepareTimeStep({0, 1, 1, 1, 2001});
            }),
            exit_codes::kSpinUpGridMissing);
  ExpectFatal(
      "unsatzon_model: the cell in row 2, column 1 belongs to the spin-up unit 2, which has "
      "no master cell on this process");
}

// ---- statistics, control cell and end of the run ----

class SoilRunEnd : public RunoffStepTest {
 protected:
  // The control cell (1, 2) and daily-step statistics of the runoff and the soil water.
  static std::map<int, std::string> Lines() {
    auto lines = RunoffStepTest::Lines();
    lines[74] = "1 2  control point";
    for (int i : {13, 14, 18, 19, 20, 21}) {  // SB_1_, SB_2_, QD, QI, QB, Qg
      const std::string name = lines[i].substr(0, lines[i].find(' '));
      lines[i] = name + " 2001  statistics";
    }
    return lines;
  }
  // A run of two steps from a fresh run log, with the driver's initialised flag.
  void RunTwoSteps(int initialised) {
    std::filesystem::remove("modell_0.log");
    BuildRun(Lines());
    ASSERT_EQ(SetUpTracers(), 0) << Console();
    model_->SetInitialised(initialised);
    for (int t = 0; t < 2; ++t) Step(t, 6);
  }
};

TEST_F(SoilRunEnd, FlushWritesEveryBufferedRow) {
  BuildRun(Lines());
  model_->SetSubstepCount(2);
  ASSERT_EQ(SetUpTracers(), 0) << Console();
  for (int t = 0; t < 3; ++t) Step(t, 6);
  // Nothing reached the files yet.
  const char* const points[] = {"qbot.txt",  "theta.txt", "hhyd.txt",
                                "other.txt", "etr.txt",   "qi.txt"};
  const char* const statistics[] = {"sb1.stat", "sb2.stat", "qd.stat",
                                    "qi.stat",  "qb.stat",  "qg.stat"};
  for (const char* f : points) EXPECT_EQ(DataRows(Path(std::string("out/") + f)), 0) << f;
  for (const char* f : statistics) EXPECT_EQ(DataRows(Path(std::string("out/") + f)), 0) << f;
  model_->FlushBuffers();
  // A row per sub-step at the control cell, a row per step in the statistics.
  for (const char* f : points) EXPECT_EQ(DataRows(Path(std::string("out/") + f)), 6) << f;
  for (const char* f : statistics) EXPECT_EQ(DataRows(Path(std::string("out/") + f)), 3) << f;
  // The theta rows hold the control cell's layers as they stand.
  std::istringstream theta(ReadFile(Path("out/theta.txt")));
  std::string line;
  for (int i = 0; i < 7; ++i) std::getline(theta, line);
  std::ostringstream expected;
  expected << "2001\t1\t1\t2";
  for (int k = 1; k <= n_; ++k) expected << "\t" << Stack("theta", 1, 2)[k];
  EXPECT_EQ(line, expected.str());
  // The next flush finds nothing more to write.
  model_->FlushBuffers();
  EXPECT_EQ(DataRows(Path("out/qbot.txt")), 6);
}

TEST_F(SoilRunEnd, EndOfRunReportsTheSoilWaterAndFreesEverything) {
  RunTwoSteps(1);
  // The soil water of the eight columns, m, and of the control cell, mm.
  double mean = 0;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c < kCols; ++c) mean += ProfileWater(r, c) / 1000 / 8;
  const double point = ProfileWater(1, 2);
  model_->FinishRun(false);
  const std::string log = RunLog();
  char expected[512];
  // Without glaciers both weights are the cell count: the first line is the second, the
  // third 0.
  std::snprintf(expected, sizeof expected,
                "mean soil water content for all cells at model-end: %lf m^3/m^2\n"
                "mean soil water content for unglacierized or only partly unglacierized cells "
                "at model-end: %lf m^3/m^2\n"
                "mean soil water content for partly or completely glacierized cells at "
                "model-end: 0.000000 m^3/m^2\n",
                mean, mean);
  EXPECT_THAT(log, HasSubstr(expected));
  std::snprintf(expected, sizeof expected,
                "(mpi_rank 0) soil water content (control point r=1 c=2) at model-end: %lf mm\n",
                point);
  EXPECT_THAT(log, HasSubstr(expected));
  // The control cell's last rows reached their files.
  EXPECT_EQ(DataRows(Path("out/theta.txt")), 2 * 4);
  // Released: its own grids leave the table, its arrays are gone.
  EXPECT_FALSE(HasGrid("q_downext"));
  EXPECT_EQ(model_->GetRunoffArrays().totalRunoff.Rows(), nullptr);
  EXPECT_TRUE(model_->GetDirectRunoffTimeZones().Empty());
}

TEST_F(SoilRunEnd, NeverInitialisedWritesNothingButFreesEverything) {
  RunTwoSteps(0);
  model_->FinishRun(false);
  EXPECT_THAT(RunLog(), Not(HasSubstr("model-end")));
  EXPECT_EQ(DataRows(Path("out/theta.txt")), 0);
  EXPECT_FALSE(HasGrid("q_downext"));
  EXPECT_EQ(model_->GetRunoffArrays().totalRunoff.Rows(), nullptr);
  EXPECT_TRUE(model_->GetInterflowTimeZones().Empty());
}

TEST_F(RunoffStepTest, UnconvergedSubStepsAreReportedOncePerStep) {
  const std::string tuning = "[unsatzon_tuning]\r\nmax_iterations = 1\r\n\r\n";
  for (int c = 1; c < kCols; ++c) {
    zones_[1][c] = 1;
    zones_[2][c] = 2;
  }
  BuildSolver(Lines(), BalanceSoils(), 0, tuning);
  Fill("soil_types", 3);
  Fill("MPIRegions", rank_);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c < kCols; ++c) SetHydrostatic(r, c, 3);
  ASSERT_EQ(SetUpTracers(), 0) << Console();
  console_.str("");
  Step(0, 30);
  const long count = model_->GetStepSolverCounters().unconverged;
  ASSERT_GT(count, 0);
  EXPECT_THAT(Console(),
              HasSubstr("unsatzon_model: on 1.1.2001 0:00 the soil water iteration of " +
                        std::to_string(count) + " column sub-steps stopped at max_iterations = 1"));
  // One entry for each step that had any.
  int stepsWithAny = 1;
  for (int t = 1; t < 4; ++t) {
    Step(t, t % 2 == 0 ? 30 : 0);
    if (model_->GetStepSolverCounters().unconverged > 0) ++stepsWithAny;
  }
  const std::string text = Console();
  int warnings = 0;
  for (std::size_t at = text.find("column sub-steps stopped"); at != std::string::npos;
       at = text.find("column sub-steps stopped", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, stepsWithAny);
}

}  // namespace
}  // namespace hydmo::test
