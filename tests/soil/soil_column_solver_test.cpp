// The column solve through coupling sub-steps: the water balance of every column in every
// scenario, a column at rest, the sub-step counts, the iteration limits, the special
// cells and outputs, the fatal errors from inside the row loop and the independence of
// the results from the thread count.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "config/irrigation_table.h"
#include "soil_column_solver_fixture.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct BalanceCase {
  const char* name;
  int method;
  bool rivers;  // river exchange cells instead of the eight plain scenarios
};

void PrintTo(const BalanceCase& c, std::ostream* os) {
  *os << c.name;
}

class ColumnBalance : public SoilSolverTest, public ::testing::WithParamInterface<BalanceCase> {};

// Sums of one cell over the run, mm.
struct CellTotals {
  double input = 0, runoff = 0, interflow = 0, baseflow = 0, riverIn = 0, riverOut = 0;
  double macropores = 0, drainage = 0;
  double throughput = 0;
};

TEST_P(ColumnBalance, EveryColumnClosesItsBalance) {
  const BalanceCase& bc = GetParam();
  SetUpScenarios(bc.method, bc.rivers);
  double start[kRows + 1][kCols + 1] = {}, pondStart[kRows + 1][kCols + 1] = {};
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= 4; ++c) {
      start[r][c] = ProfileWater(r, c);
      pondStart[r][c] = At("ponding_storage", r, c);
    }
  CellTotals t[kRows + 1][kCols + 1];
  for (int stepIndex = 0; stepIndex < 30; ++stepIndex) {
    for (int s = 0; s < 4; ++s) {
      SetExchange(bc.rivers);
      Solve(stepIndex % 24, 1 + stepIndex / 24);
      EXPECT_LT(model_->GetSolverCounters().largestImbalance, 1e-9);
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 4; ++c) {
          CellTotals& x = t[r][c];
          x.input += At("precipitation", r, c) / 4;
          x.runoff += At("directflow", r, c);
          x.interflow += At("interflow", r, c);
          x.baseflow += At("baseflow", r, c);
          x.riverIn += At("river_infiltration", r, c);
          x.riverOut += At("river_exfiltration", r, c);
          x.macropores += At("macropore_infiltration", r, c);
          x.drainage += At("drainage_flow", r, c);
          x.throughput += At("precipitation", r, c) / 4 + std::fabs(At("directflow", r, c)) +
                          std::fabs(At("interflow", r, c)) + std::fabs(At("baseflow", r, c)) +
                          At("river_infiltration", r, c) + At("river_exfiltration", r, c);
        }
    }
  }
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= 4; ++c) {
      SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(c));
      const CellTotals& x = t[r][c];
      const double et = At("real_transpiration0", r, c);
      const double storage =
          ProfileWater(r, c) - start[r][c] + At("ponding_storage", r, c) - pondStart[r][c];
      const double out = x.runoff + x.interflow + et + x.baseflow + x.riverOut - x.riverIn;
      // 1 mm more throughput covers the round-off of the profile's content (1e-13 mm).
      const double throughput = x.throughput + et + std::fabs(storage) + 1;
      EXPECT_LT(std::fabs(x.input - out - storage), 1e-9 * throughput)
          << "input " << x.input << " storage " << storage << " runoff " << x.runoff
          << " interflow " << x.interflow << " et " << et << " baseflow " << x.baseflow << " river "
          << x.riverOut - x.riverIn;
    }

  if (!bc.rivers) {
    // Each scenario did what it is about.
    EXPECT_GT(t[1][1].input, 0);
    EXPECT_NEAR(At("ponding_storage", 1, 3), 2, 1e-12);  // overflowing at its maximum
    EXPECT_GT(t[1][3].runoff, 0);
    EXPECT_EQ(t[1][2].runoff, 0);  // below its maximum nothing runs off
    EXPECT_GT(At("ponding_storage", 1, 2), 0);
    EXPECT_GT(t[1][4].macropores, 0);
    EXPECT_GT(At("real_transpiration1", 2, 1), 0);
    EXPECT_GT(t[2][2].drainage, 0);
    EXPECT_GT(t[2][2].interflow, t[2][2].drainage);
    EXPECT_LT(t[2][3].baseflow, 0);
    EXPECT_GT(t[2][3].runoff, 0);  // what the full column could not take
    EXPECT_GT(t[2][4].baseflow, 0);
  } else {
    EXPECT_GT(t[1][1].riverOut, 0);
    EXPECT_GT(t[1][2].riverIn, 0);
  }
}

TEST_P(ColumnBalance, SameResultsWithOneAndFourThreads) {
  const BalanceCase& bc = GetParam();
  SetUpScenarios(bc.method, bc.rivers);
  const int threads = omp_get_max_threads();
  const std::vector<double> start = Snapshot();
  std::vector<double> results[2];
  double reinfiltration[2] = {};
  for (int i = 0; i < 2; ++i) {
    Restore(start);
    omp_set_num_threads(i == 0 ? 1 : 4);
    for (int s = 0; s < 8; ++s) {
      SetExchange(bc.rivers);
      Solve(s / 4, 1);
      if (bc.rivers) reinfiltration[i] += model_->GetRiverExchangeRecords()[3].reinfiltration_m3s;
    }
    results[i] = Snapshot();
  }
  omp_set_num_threads(threads);
  ASSERT_EQ(results[0].size(), results[1].size());
  EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(double)),
            0);
  EXPECT_EQ(reinfiltration[0], reinfiltration[1]);
}

// What the linked columns take from the river in a coupling sub-step is what the record
// books for the routing to take out: a sub-step that the dynamic method solves in several
// parts books the mean of their rates, not their sum. Of it, what the river cells owe back
// does not reach their layers: the record books it apart, and the layers' statistic
// ("river_infiltration") holds the rest.
TEST_F(SoilSolverTest, RiverRecordBooksWhatTheColumnsTook) {
  constexpr double kCouplingSeconds = 1440 * 60 / 4;
  constexpr double kCellArea = 100.0 * 100.0;  // cells of 100 m
  for (const double owed : {0.0, 1e-4}) {      // m³/s, a mean over the step of 4 sub-steps
    SCOPED_TRACE(owed);
    auto lines = ScenarioLines(3, true);
    lines[2] = "1440  time step";  // coupling sub-steps of 6 h, solved in parts of 30 min and more
    BuildSolver(lines, BalanceSoils(), 1);
    SetScenarioValues(true);
    double taken = 0;
    double returned = 0;
    for (int s = 0; s < 8; ++s) {
      SCOPED_TRACE("sub-step " + std::to_string(s));
      SetExchange(true);
      RiverExchangeRecord& record = model_->GetRiverExchangeRecords()[3];
      record.reinfiltration_owed = owed;
      record.returned_m3s = record.returned_sum = 0;
      Solve(6 * (s % 4), 1 + s / 4);
      double m3 = 0;
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 4; ++c) m3 += At("river_infiltration", r, c) / 1000 * kCellArea;
      const double booked = record.reinfiltration_m3s;
      const double back = record.returned_m3s;
      EXPECT_NEAR(booked - back, m3 / kCouplingSeconds, 1e-12 * std::max(1.0, booked));
      // A sub-step gives back at most the step's mean owed times the 4 sub-steps.
      EXPECT_LE(back, 4 * owed * (1 + 1e-12));
      taken += m3;
      returned += back;
    }
    EXPECT_GT(taken, 0);
    if (owed > 0)
      EXPECT_GT(returned, 0);
    else
      EXPECT_EQ(returned, 0);
  }
}

// A positive baseflow is the water the groundwater model drained from the table it was
// given: the column gives it from its table layer down to field capacity, and where the
// table is perched on layers already at field capacity, from the wet layers above. The
// groundwater model has moved that water on already, so a column with nothing above field
// capacity gives it from below; only a column at its lowest content owes the rest.
// Columns with the groundwater model and nothing else to move water: no rain, no demand,
// no ponds. The soil of row 1, column 1.
class BaseflowColumns : public SoilSolverTest {
 protected:
  const SoilRecord& BuildColumnsThatOnlyExchangeBaseflow() {
    BuildSolver(ScenarioLines(2, false), BalanceSoils(), 1);
    Fill("max_ponding_storage", 0);
    Fill("potential_evaporation", 0);
    Fill("precipitation", 0);
    return SoilOf(1, 1);
  }
};

TEST_F(BaseflowColumns, BaseflowComesFromTheWaterAboveFieldCapacity) {
  const SoilRecord& soil = BuildColumnsThatOnlyExchangeBaseflow();
  const double fc = soil.FieldCapacity(1);
  const double saturated = soil.theta_sat[1];
  std::vector<double> perched(12, fc);
  for (int k = 0; k < 3; ++k) perched[static_cast<size_t>(k)] = saturated;
  struct Case {
    const char* name;
    int c;
    bool given;  // all of the demand
  };
  const Case cases[] = {{"table within the column", 1, true},
                        {"table perched on layers at field capacity", 2, true},
                        {"nothing above field capacity", 3, true},
                        {"at the lowest content", 4, false}};
  SetHydrostatic(1, 1, 6);
  SetColumn(1, 2, perched, 3);
  SetUniform(1, 3, fc, 12);
  SetUniform(1, 4, soil.theta_res[1], 12);
  const double before[] = {0, ProfileWater(1, 1), ProfileWater(1, 2), ProfileWater(1, 3),
                           ProfileWater(1, 4)};
  Fill("baseflow", 0);
  for (const Case& k : cases) At("baseflow", 1, k.c) = 1e-7;
  Solve();
  const double demand = At("baseflow", 1, 1);  // mm of the coupling sub-step
  ASSERT_GT(demand, 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const double given = At("baseflow", 1, k.c);
    if (k.given)
      EXPECT_NEAR(given, demand, 1e-9 * demand);
    else
      EXPECT_LT(given, 0.01 * demand);
    // What the column gave left it (nothing else moves water out of these columns).
    EXPECT_NEAR(before[k.c] - ProfileWater(1, k.c),
                given + At("directflow", 1, k.c) + At("interflow", 1, k.c),
                1e-9 * (demand + before[k.c]));
  }
}

// What a column at its lowest content cannot give, the groundwater model holds already: the
// column owes it, and gives it first once it holds water again, with the baseflow of then.
//
//   row 1:  at the lowest content, then at field capacity | at the lowest content twice |
//           at field capacity (gives the whole demand)
TEST_F(BaseflowColumns, ColumnAtItsLowestContentOwesTheBaseflowItCannotGive) {
  const SoilRecord& soil = BuildColumnsThatOnlyExchangeBaseflow();
  const double fc = soil.FieldCapacity(1);
  for (int c : {1, 2}) SetUniform(1, c, soil.theta_res[1], 12);
  SetUniform(1, 3, fc, 12);
  const GridMatrix owed = model_->GetSolverContext().grids.baseflowOwed;
  ASSERT_NE(owed, nullptr);
  Fill("baseflow", 0);
  for (int c = 1; c <= 3; ++c) At("baseflow", 1, c) = 1e-7;
  double before[4] = {0, ProfileWater(1, 1), ProfileWater(1, 2), ProfileWater(1, 3)};
  Solve();
  const double demand = At("baseflow", 1, 3);  // mm of the coupling sub-step
  ASSERT_GT(demand, 0);
  for (int c : {1, 2}) {
    SCOPED_TRACE("column " + std::to_string(c));
    const double given = At("baseflow", 1, c);
    EXPECT_LT(given, 0.01 * demand);
    EXPECT_NEAR(owed[1][c], demand - given, 1e-9 * demand);
    EXPECT_NEAR(before[c] - ProfileWater(1, c),
                given + At("directflow", 1, c) + At("interflow", 1, c), 1e-9 * demand);
  }
  EXPECT_EQ(owed[1][3], 0);

  // The next coupling sub-step hands out no baseflow; column 1 holds water again.
  const double owedBefore[] = {0, owed[1][1], owed[1][2]};
  SetUniform(1, 1, fc, 12);
  Fill("baseflow", 0);
  for (int c = 1; c <= 2; ++c) before[c] = ProfileWater(1, c);
  Solve();
  EXPECT_NEAR(At("baseflow", 1, 1), owedBefore[1], 1e-9 * demand);
  EXPECT_EQ(owed[1][1], 0);
  EXPECT_NEAR(before[1] - ProfileWater(1, 1),
              At("baseflow", 1, 1) + At("directflow", 1, 1) + At("interflow", 1, 1), 1e-9 * demand);
  // Still at its lowest content, column 2 owes what it owed.
  EXPECT_NEAR(owed[1][2] + At("baseflow", 1, 2), owedBefore[2], 1e-12 * demand);
}

// A well's water leaves the saturated layers of its column in the step it was applied, with
// the groundwater model on and off: the water the column holds, plus what it gave the
// groundwater model (its baseflow) and its runoff, plus what the well applied stays what it
// was. The irrigation applied at most the "Max_Pumping" that the model counted at the end
// of the step before; a well whose table stands in the last layer may pump nothing.
//
//   row 1:  demand half of Max_Pumping | three times Max_Pumping | 5 mm, Max_Pumping 0
class WellColumns : public SoilSolverTest, public ::testing::WithParamInterface<int> {};

TEST_P(WellColumns, WellWaterComesOutOfTheColumn) {
  const int groundwaterModel = GetParam();
  IrrigationRecord irrigation[2];
  irrigation[0].code = 1;  // the number of entries
  irrigation[1].code = 3;
  irrigation[1].method = 1;
  irrigation[1].origin = kFromGroundwater;
  c_.irrigationTable = irrigation;
  const struct {
    const char* name;
    int column;
    int table;           // layer of the groundwater table
    double demandShare;  // of Max_Pumping; 0: 5 mm
  } cells[] = {{"demand below Max_Pumping", 1, 4, 0.5},
               {"demand above Max_Pumping", 2, 4, 3},
               {"Max_Pumping 0", 3, 12, 0}};
  BuildSolver(ModelSectionLines(), BalanceSoils(), groundwaterModel);
  Fill("potential_evaporation", 0);
  Fill("precipitation", 0);
  GridMatrix codes = RegisteredGrid("irrigation_codes");
  GridMatrix amounts = RegisteredGrid("irrigation_amounts");
  GridMatrix maxPumping = RegisteredGrid("Max_Pumping");
  ASSERT_NE(codes, nullptr);
  ASSERT_NE(amounts, nullptr);
  ASSERT_NE(maxPumping, nullptr);
  double before[5] = {}, applied[5] = {}, out[5] = {};
  for (const auto& k : cells) {
    SetHydrostatic(1, k.column, k.table);
    codes[1][k.column] = 1;  // the position of the well in the table
  }
  model_->ComputeMaxPumping();
  for (const auto& k : cells) {
    const double allowed = maxPumping[1][k.column];
    const double demand = k.demandShare > 0 ? k.demandShare * allowed : 5;
    applied[k.column] = std::min(demand, allowed);  // as the irrigation applies it
    amounts[1][k.column] = applied[k.column];
    before[k.column] = ProfileWater(1, k.column);
  }
  // A step of four coupling sub-steps; with the groundwater model the column also gives it
  // a baseflow.
  for (int s = 0; s < 4; ++s) {
    Fill("baseflow", groundwaterModel ? 1e-8 : 0);
    Solve();
    for (const auto& k : cells)
      out[k.column] += At("baseflow", 1, k.column) + At("directflow", 1, k.column) +
                       At("interflow", 1, k.column);
  }
  for (const auto& k : cells) {
    SCOPED_TRACE(k.name);
    if (k.demandShare > 0) {
      EXPECT_GT(applied[k.column], 10);
    } else {
      EXPECT_EQ(applied[k.column], 0);
    }
    if (groundwaterModel) {
      EXPECT_GT(out[k.column], 0);
    }
    const double after = ProfileWater(1, k.column);
    EXPECT_NEAR(after + out[k.column] + applied[k.column], before[k.column],
                1e-9 * before[k.column]);
  }
}

INSTANTIATE_TEST_SUITE_P(GroundwaterModel, WellColumns, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(i.param ? "On" : "Off");
                         });

// The flow control of "[lake_model]": with 1, a lake cell that holds 1 mm or more of
// ponded water takes no macropore water and exchanges nothing with a river bed in it (the
// lake model does); with another value above 0 no cell does either.
//
//   row 1 (macropore soil, 30 mm of rain):   lake | no lake
//   row 2 (table 0.4 m above a 0.9 m bed):   lake holding 5 mm | no lake | empty lake
struct LakeCase {
  const char* name;
  int flowControl;
  bool macroporesOnLake, macroporesElsewhere;
  bool exchangeOnFullLake, exchangeElsewhere, exchangeOnEmptyLake;
};
void PrintTo(const LakeCase& c, std::ostream* os) {
  *os << c.name;
}

class LakeCells : public SoilSolverTest, public ::testing::WithParamInterface<LakeCase> {};

TEST_P(LakeCells, LeaveTheWaterOfALakeToTheLakeModel) {
  const LakeCase& k = GetParam();
  auto lines = ModelSectionLines();
  lines[4] = "1  surface water interaction";
  lines[5] = "1  ponding";
  // Before the stacks: the look-up of the lake grid ends at the first entry without a grid.
  UseGrid("lake_codes");
  Fill("lake_codes", kNodata);
  RegisterSolverGrids(BalanceSoils());
  BuildSolverModel(lines, 1, "[lake_model]\n" + std::to_string(k.flowControl) + "\n1\n");
  ASSERT_EQ(model_->GetLakeFlowControl(), k.flowControl);
  At("lake_codes", 1, 1) = At("lake_codes", 2, 1) = At("lake_codes", 2, 3) = 1;
  Fill("max_ponding_storage", 3000);
  Fill("ponding_storage", 0);
  Fill("precipitation", 0);
  Fill("baseflow", 0);
  for (int c = 1; c <= 2; ++c) {
    At("soil_types", 1, c) = 2;
    SetUniform(1, c, 0.25, 12);
    At("precipitation", 1, c) = 30;  // the lake cell holds water from this rain
  }
  for (int c = 1; c <= 3; ++c) {
    SetHydrostatic(2, c, 3);
    At("river_depth", 2, c) = 0.9;
    At("river_width", 2, c) = 5;
    At("kolmation", 2, c) = 1e-6;
  }
  At("ponding_storage", 2, 1) = At("ponding_storage", 2, 2) = 5;
  Solve();
  EXPECT_EQ(At("macropore_infiltration", 1, 1) > 0, k.macroporesOnLake);
  EXPECT_EQ(At("macropore_infiltration", 1, 2) > 0, k.macroporesElsewhere);
  EXPECT_EQ(At("river_exfiltration", 2, 1) > 0, k.exchangeOnFullLake);
  EXPECT_EQ(At("river_exfiltration", 2, 2) > 0, k.exchangeElsewhere);
  EXPECT_EQ(At("river_exfiltration", 2, 3) > 0, k.exchangeOnEmptyLake);
}

INSTANTIATE_TEST_SUITE_P(
    FlowControl, LakeCells,
    ::testing::Values(LakeCase{"off", 0, true, true, true, true, true},
                      LakeCase{"lakesHoldingWater", 1, false, true, false, true, true},
                      LakeCase{"everyCell", 2, false, false, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Scenarios, ColumnBalance,
                         ::testing::Values(BalanceCase{"method2", 2, false},
                                           BalanceCase{"method3", 3, false},
                                           BalanceCase{"rivers2", 2, true},
                                           BalanceCase{"rivers3", 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A column at rest: no groundwater model, no input and no evapotranspiration, its table
// at the top of layer 6 and the layers above hydrostatic to it.
class ColumnAtRest : public SoilSolverTest, public ::testing::WithParamInterface<int> {};

TEST_P(ColumnAtRest, StaysAtRestOverAHundredDays) {
  auto lines = GetParam() == 3 ? WithMethod3(ModelSectionLines()) : ModelSectionLines();
  lines[2] = "1440  time step";
  BuildSolver(lines, "1\n" + SoilBlock(1, 12));
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= 4; ++c) SetHydrostatic(r, c, 6);
  std::vector<double> start(13);
  for (int k = 1; k <= 12; ++k) start[static_cast<size_t>(k)] = Stack("theta", 1, 1)[k];
  for (int day = 1; day <= 100; ++day) {
    for (int s = 0; s < 4; ++s) Solve(0, day);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= 4; ++c)
        for (int k = 1; k <= 12; ++k) {
          ASSERT_LT(std::fabs(Stack("q_down", r, c)[k]), 1e-12) << "day " << day << " layer " << k;
          ASSERT_NEAR(Stack("theta", r, c)[k], start[static_cast<size_t>(k)], 1e-12)
              << "day " << day << " layer " << k;
        }
    ASSERT_LT(std::fabs(At("directflow", 1, 1)) + std::fabs(At("interflow", 1, 1)), 1e-12);
  }
  EXPECT_EQ(At("groundwater_level", 2, 4), 6);
  EXPECT_NEAR(At("groundwater_distance", 2, 4), -1.0, 1e-12);  // five layers of 0.2 m
}

INSTANTIATE_TEST_SUITE_P(Methods, ColumnAtRest, ::testing::Values(2, 3));

// "irrigation_codes" holds the positions of the irrigation table once the configuration has
// checked the codes, as every table code of the domain grids: a table of codes 7 and 1
// turns grid values 7 and 1 into 1 and 2.
TEST(IrrigationRecordAt, TakesTheGridValueAsPositionInTheTable) {
  IrrigationRecord table[3];
  table[0].code = 2;  // the number of entries
  table[1].code = 7;
  table[1].origin = 1;  // groundwater
  table[2].code = 1;
  struct Case {
    double value;
    const IrrigationRecord* record;
  };
  const Case cases[] = {
      {1, &table[1]},  // code 7; not the entry of code 1
      {2, &table[2]},  // code 1; no entry has code 2
      {0, nullptr},   {3, nullptr}, {-9999, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(IrrigationRecordAt(table, c.value), c.record);
  }
  EXPECT_EQ(IrrigationRecordAt(nullptr, 1), nullptr);
}

TEST(SubstepCounts, HeatAndWaterCountsCombine) {
  struct Case {
    int heat, water;
    SubstepCounts expected;
  } cases[] = {
      {6, 2, {2, 8, 4}},  // 6 > 2·2: the next multiple of 2 above 6 is 8, 4 per solver step
      {4, 2, {4, 4, 1}},  // 4 ≤ 2·2: both take the larger count, one heat step each
      {4, 1, {1, 5, 5}},  // 4 > 2 and already a multiple of 1: still the next one, 5
      {1, 3, {3, 3, 1}},  // heat never lowers the water count
      {1, 1, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.heat) + " heat, " + std::to_string(c.water) + " water");
    const SubstepCounts s = CombineSubstepCounts(c.heat, c.water);
    EXPECT_EQ(s.water, c.expected.water);
    EXPECT_EQ(s.heat, c.expected.heat);
    EXPECT_EQ(s.heatPerWater, c.expected.heatPerWater);
  }
}

// The halves of a failed solver sub-step share its heat sub-steps at their length.
TEST(SubstepCounts, HalvesShareTheHeatSubstepsOfTheWhole) {
  struct Case {
    const char* name;
    HeatSplit whole;
    double halfSeconds;
    HeatSplit expected;
  } cases[] = {
      {"even: half as many, same length", {4, 900}, 1800, {2, 900}},
      {"a long even count", {666, 129.72972972972974}, 43200, {333, 129.72972972972974}},
      {"odd: one more each, filling the half", {5, 720}, 1800, {3, 600}},
      {"a single one: the half's own length", {1, 3600}, 1800, {1, 1800}},
      {"two: one each", {2, 900}, 900, {1, 900}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HeatSplit half = HeatSubstepsOfHalf(c.whole, c.halfSeconds);
    EXPECT_EQ(half.count, c.expected.count);
    EXPECT_DOUBLE_EQ(half.length, c.expected.length);
    // The halves never advance the heat beyond their own time.
    EXPECT_LE(half.count * half.length, c.halfSeconds * (1 + 1e-15));
  }
}

// A soil of 1e-3 m/s conducts a 0.2 m layer in 200 s; the coupling sub-step is 900 s.
TEST_F(SoilSolverTest, DynamicSubstepsDivideTheCouplingStep) {
  auto lines = WithMethod3(ModelSectionLines());
  lines[90] = "300  minimum step";
  BuildSolver(lines, "2\n" + SolverSoilBlock(1, 6, 1e-3) + SolverSoilBlock(2, 6, 1e-9));
  for (int c = 1; c <= 4; ++c) {
    SetUniform(1, c, 0.2, 6);
    At("soil_types", 2, c) = 2;
    SetUniform(2, c, 0.2, 6);
  }
  At("precipitation", 1, 1) = 4;  // 1 mm per coupling sub-step, taken up at once
  SetUniform(1, 2, 0.43, 1);      // saturated: Kr = 1 without input, only layer 1 counts
  Solve();
  // 900 s / max(200 s, 300 s) = 3 exactly: no fourth step from rounding.
  EXPECT_EQ(At("number_of_substeps", 1, 1), 3);
  EXPECT_EQ(At("number_of_substeps", 1, 2), 3);
  // Without input the dry layers conduct at Kr(0.2) ≈ 2e-4: 0.2 m / 2e-7 m/s ≫ 900 s.
  EXPECT_EQ(At("number_of_substeps", 1, 3), 1);
  EXPECT_EQ(At("number_of_substeps", 2, 1), 1);  // 0.2 m / 1e-9 m/s is far beyond 900 s
  // The amounts of the three solver steps add up to the coupling step's input.
  EXPECT_NEAR(At("total_infiltration", 1, 1), 1.0, 1e-12);
  EXPECT_EQ(At("directflow", 1, 1), 0);
}

// The dynamic step from the top of the column down: snow layers conduct with the snow
// type's values. Coupling sub-steps of 3600 s, the shortest step 60 s.
//
//   snow layers −2..0  0.1 m, ksat 1e-2 m/s (van Genuchten 0.9, 0.02, α 10, n 2)
//   soil layer 1       0.2 m, ksat 1e-3 m/s
//   soil layers 2..6   0.2 m, ksat 1e-7 m/s, all at θ 0.1
TEST_F(SoilSolverTest, DynamicStepStartsAtTheTopOfTheSnowPack) {
  UseSoilTable(
      "1\n1 loam {\n  method = MultipleHorizons;\n  layers = 1 5;\n  ksat = 1e-3 1e-7;\n"
      "  theta_sat = 0.43 0.43;\n  theta_res = 0.078 0.078;\n  alpha = 3.6 3.6;\n"
      "  Par_n = 1.56 1.56;\n  thickness = 0.2 0.2;\n}\n");
  std::istringstream snowText(
      "1\n1 snow {\n  method = MultipleHorizons;\n  layers = 3;\n  ksat = 1e-2;\n"
      "  theta_sat = 0.9;\n  theta_res = 0.02;\n  alpha = 10;\n  Par_n = 2;\n"
      "  thickness = 0.1;\n}\n");
  const std::unique_ptr<SoilRecord, void (*)(SoilRecord*)> snow(
      ReadSoilTable(*diag_, snowText), [](SoilRecord* r) { DeleteSoilRecords(r); });
  ASSERT_NE(snow, nullptr) << Console();
  SoilColumnParameters p;
  p.soil = &soil_[1];
  p.snowType = &snow.get()[1];
  p.layerCount = 6;
  p.snowSlots = 3;
  std::vector<double> dz(10, 0.2), theta(10, 0.1);  // indices −3..6
  for (int k = -3; k <= 0; ++k) dz[static_cast<size_t>(k + 3)] = 0.1;
  struct Case {
    const char* name;
    int top;
    double table;
    bool wetted;
    double snowTheta, layer1Theta;
    int expected;
  } cases[] = {
      // Under rain every layer conducts at its saturated conductivity: 0.1 m / 1e-2 m/s
      // = 10 s in the pack, 0.2 m / 1e-3 m/s = 200 s in soil layer 1: 3600 / max(10, 60).
      {"rain on the pack", -3, 6, true, 0.3, 0.1, 60},
      {"rain on bare soil", 0, 6, true, 0.3, 0.1, 18},  // 3600 / 200
      // A wet pack without input: Kr(0.49) = √Se·(1 − (1 − Se²)^½)² = 0.01746 with
      // Se = 0.47 / 0.88, and 0.1 m / 1.746e-4 m/s = 573 s: 3600 / 573 = 6.3. The dry
      // soil below conducts at Kr(0.1) ≈ 6e-9: one sub-step on its own.
      {"wet pack", -3, 6, false, 0.49, 0.1, 7},
      {"dry soil", 0, 6, false, 0.49, 0.1, 1},
      // A dry pack (Kr(0.3) = 1.52e-3: 6564 s) on a saturated soil layer 1 (Kr 1: 200 s).
      // With the table at layer 2 the pack's lowest layer is taken (always the first),
      // layer 1 is not (k + 1 = 2 is not above the table); with the table at 3 it is.
      {"table under the pack", -1, 2, false, 0.3, 0.43, 1},
      {"table below layer 1", -1, 3, false, 0.3, 0.43, 18},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (int i = -3; i <= 0; ++i) theta[static_cast<size_t>(i + 3)] = k.snowTheta;
    theta[4] = k.layer1Theta;
    StableStepColumn column;
    column.top = k.top;
    column.tableLevel = k.table;
    column.dz = dz.data() + 3;
    column.theta = theta.data() + 3;
    column.wetted = k.wetted;
    EXPECT_EQ(DynamicSubstepCount(p, column, 3600, 60), k.expected);
  }
}

TEST_F(SoilSolverTest, FixedStepRunsOneSolverStep) {
  BuildSolver(ModelSectionLines(), "1\n" + SolverSoilBlock(1, 6, 1e-3));
  for (int c = 1; c <= 4; ++c) SetUniform(1, c, 0.2, 6);
  At("number_of_substeps", 1, 1) = -1;
  At("precipitation", 1, 1) = 4;
  Solve();
  EXPECT_EQ(At("number_of_substeps", 1, 1), -1);  // the grid belongs to method 3
  EXPECT_NEAR(At("total_infiltration", 1, 1), 1.0, 1e-12);
}

// A Darcy flux that carries nothing.
class StillFlux : public DarcyFluxFunction {
 public:
  double operator()(double, double, double, double, double) const override { return 0; }
};

TEST_F(SoilSolverTest, AnOverriddenDarcyFluxReachesTheFluxLoop) {
  BuildSolver(ModelSectionLines(), "1\n" + SoilBlock(1, 3));
  SoilSolverContext context = model_->GetSolverContext();
  SoilSolverStep step;
  step.couplingSeconds = 900;
  SoilColumnWorkspace w;
  w.Allocate(3, 0, 1);
  const SoilColumn& c = w.column;  // the fluxes of the cell's last sub-step

  // Three 0.2 m layers at one content, the table in the last: gravity alone moves water
  // down in the plain solve.
  SetUniform(1, 1, 0.3, 3);
  SolveSoilColumn(context, step, 1, 1, w);
  EXPECT_LT(c.q[1], 0);
  StillFlux still;
  context.overrides.darcy = &still;
  SetUniform(1, 1, 0.3, 3);
  SolveSoilColumn(context, step, 1, 1, w);
  EXPECT_EQ(c.q[1], 0);
  EXPECT_EQ(c.q[2], 0);
}

class IterationLimits : public SoilSolverTest {
 protected:
  // Only cell (1, 1) is computed: the others are glacier.
  void BuildScripted(const std::string& tuning, double late) {
    BuildSolver(ModelSectionLines(), "1\n" + SoilBlock(1, 6), 0, tuning);
    Fill("GlacierizedCells", 1);
    At("GlacierizedCells", 1, 1) = 0;
    SetUniform(1, 1, 0.25, 6);
    script_.late = late;
    script_.maxError = model_->GetTuning().maxError;
    model_->SetColumnOverrides(SoilColumnOverrides{nullptr, &script_});
    startLog_ = RunLog();
  }
  ScriptedIteration& Scripted() { return script_; }
  // The run log of process 0; the set-up has written its start report there.
  static std::string RunLog() {
    return std::filesystem::exists("modell_0.log") ? ReadFile("modell_0.log") : "";
  }
  ScriptedIteration script_;
  std::string startLog_;
};

TEST_F(IterationLimits, WidenedToleranceStopsAtTheTwentyFirstIteration) {
  BuildScripted("", 3);  // 3 · max_error ≤ 5 · max_error from iteration 21 on
  Solve();
  EXPECT_EQ(Scripted().calls, 21);
  EXPECT_EQ(model_->GetSolverCounters().unconverged, 0);
  EXPECT_EQ(RunLog(), startLog_);
}

// An iteration that never converges: the coupling sub-step of 900 s starts again in halves
// of 450, 225 and 112.5 s (a half of 56.25 s would be below the shortest half of 60 s), so
// 1 + 2 + 4 + 8 = 15 sub-steps are iterated, 1 + 2 + 4 = 7 of them repeated in halves and
// the 8 of 112.5 s kept.
TEST_F(IterationLimits, DefaultLimitNeverReachesTheReport) {
  BuildScripted("", 7);  // 7 · max_error never meets the widened tolerance
  Solve(13, 24);
  EXPECT_EQ(Scripted().calls, 15 * 100);
  EXPECT_EQ(model_->GetSolverCounters().halved, 7);
  EXPECT_EQ(model_->GetSolverCounters().unconverged, 8);
  EXPECT_DOUBLE_EQ(model_->GetSolverCounters().largestRemainingChange, 7e-5);
  EXPECT_EQ(RunLog(), startLog_);
}

// The counters of a call are its own threads': after a call on four threads that kept
// sub-steps above the tolerance in both rows, a converging call on one thread counts none.
// Which threads take the rows varies, so the pair of calls is made several times.
TEST_F(IterationLimits, CountersOfACallOnFewerThreadsAreItsOwn) {
  BuildScripted("", 7);
  At("GlacierizedCells", 2, 1) = 0;
  SetUniform(2, 1, 0.25, 6);
  const int threads = omp_get_max_threads();
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Scripted().late = 7;
    omp_set_num_threads(4);
    Solve(13, 24);
    EXPECT_EQ(model_->GetSolverCounters().unconverged, 2 * 8);
    Scripted().late = 3;  // each sub-step ends at its 21st iteration
    omp_set_num_threads(1);
    Solve(14, 24);
    EXPECT_EQ(model_->GetSolverCounters().unconverged, 0);
    EXPECT_EQ(model_->GetSolverCounters().halved, 0);
  }
  omp_set_num_threads(threads);
}

TEST_F(IterationLimits, MoreThanAHundredIterationsAreReported) {
  BuildScripted("[unsatzon_tuning]\r\nmax_iterations = 120\r\n", 7);
  Solve(13, 24);
  EXPECT_EQ(Scripted().calls, 15 * 120);
  EXPECT_EQ(model_->GetSolverCounters().unconverged, 8);
  // Each kept sub-step is reported, those repeated in halves are not.
  std::string reports;
  for (int k = 0; k < 8; ++k)
    reports += "24. 1., 13 h r=  1, c=  1 : ziter=120, max_err = 7e-05 \n";
  EXPECT_EQ(RunLog(), startLog_ + reports);
}

// Two coupling sub-steps of the 13 h step (they share its date) and one of the next step.
TEST_F(IterationLimits, KeptSubstepsAreWarnedAboutOncePerCellAndStep) {
  BuildScripted("", 7);
  Solve(13, 24);
  Solve(13, 24);
  // The second sub-step still counts its kept sub-steps for the step's summary.
  EXPECT_EQ(model_->GetSolverCounters().unconverged, 8);
  Solve(14, 24);
  const std::string warning =
      "the soil column of row 1, column 1 did not converge on 24.01.2001 13:00: a change of "
      "7e-05 remained after 100 iterations (8 sub-step(s) of 112.5 s kept)";
  EXPECT_THAT(Console(), HasSubstr(warning));
  EXPECT_THAT(ReadFile(DiagnosticsFileName()),
              HasSubstr("level=\"2\" description= \"" + DiagnosticsStream::EscapeForFile(warning)));
  // One warning per step, none for the other cells (glacier).
  const std::string console = Console();
  size_t count = 0;
  for (size_t at = console.find("did not converge"); at != std::string::npos;
       at = console.find("did not converge", at + 1))
    ++count;
  EXPECT_EQ(count, 2u);
  EXPECT_THAT(Console(), HasSubstr("did not converge on 24.01.2001 14:00"));
}

TEST_F(IterationLimits, UnopenableRunLogEndsTheRunFromInsideTheLoop) {
  BuildScripted("[unsatzon_tuning]\r\nmax_iterations = 120\r\n", 7);
  std::filesystem::remove("modell_0.log");
  std::filesystem::create_directory("modell_0.log");
  EXPECT_EQ(ExitCodeOf([&] { Solve(); }), 5);
  ExpectFatal("error opening log-file modell_0.log");
}

TEST_F(SoilSolverTest, InvalidRiverLinkEndsTheRunFromInsideTheLoop) {
  auto lines = ModelSectionLines();
  lines[4] = "2  surface water interaction";
  BuildSolver(lines, "1\n" + SoilBlock(1, 6), 1);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= 4; ++c) SetUniform(r, c, 0.25, 6);
  At("river_links", 2, 3) = 99.7;  // code 99: no sub-basin of the routing
  EXPECT_EQ(ExitCodeOf([&] { Solve(); }), 199);
  ExpectFatal(
      "\n\n -------- error! ---------------------------------------------\n\nThere is a river "
      "link \"99\" from the river link grid\nwhich is not valid for the current routing "
      "structure -> there is no routing \ndescription for a river with code 99\nPlease check "
      "your River link grid if there are cells defined as routing link 99 and replace those "
      "values by nodata (-9999).\n-------------------------------------------------------------"
      "\n\n");
}

// Dump mode through the row loop, on six-layer columns with the groundwater model on: a
// baseflow of −10.1 m/s lies beyond its bound of 10 m/s.
class SoilDumpTest : public SoilSolverTest {
 protected:
  void BuildColumns(bool method3 = false) {
    BuildSolver(method3 ? WithMethod3(ModelSectionLines()) : ModelSectionLines(),
                "1\n" + SolverSoilBlock(1, 6, 1e-3), 1);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= 4; ++c) SetUniform(r, c, 0.25, 6);
    Fill("baseflow", 0);
  }
  // The dump files in the current directory whose names hold part.
  static std::vector<std::string> DumpFiles(const std::string& part) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
      if (entry.path().filename().string().find(part) != std::string::npos)
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
};

TEST_F(SoilDumpTest, MaximumOfThreeFilesWithTheRepairMessages) {
  BuildColumns();
  const int flagged[][2] = {{1, 1}, {1, 2}, {1, 4}, {2, 1}, {2, 3}};
  for (const auto& cell : flagged) At("baseflow", cell[0], cell[1]) = -10.1;
  model_->SetDumpOptions(true, false, true, 3);
  // One thread takes the rows in order: the first three flagged cells write.
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  Solve(5, 2);
  omp_set_num_threads(threads);
  const std::vector<std::string> files = DumpFiles(".dmp");
  ASSERT_EQ(files.size(), 3u) << Console();
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    // No heat transfer: no text twin, no heat part; one solver sub-step.
    EXPECT_EQ(name.rfind("MPI_0_dgw_dump_row_", 0), 0u);
    EXPECT_THAT(name, HasSubstr("_substep_1_2001010205.dmp"));
    EXPECT_EQ(name.find("_asc"), std::string::npos);
  }
  const std::string console = Console();
  EXPECT_EQ(Count(console,
                  "\n ---- command line option -repairAfterDump active! "
                  "--------\nsetting the misbehaving parameter back to what is "
                  "expected of it :-)"),
            3)
      << console;
  EXPECT_EQ(Count(console, ":-)\n continuing from now on without that message..."), 1);

  EXPECT_EQ(files[2], "MPI_0_dgw_dump_row_1_col_4_substep_1_2001010205.dmp");
  std::ifstream in("MPI_0_dgw_dump_row_1_col_1_substep_1_2001010205.dmp", std::ios::binary);
  ASSERT_TRUE(in);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 4 + 3·8 + (n + 1)·8 + 14·7·8 + 4 + n·8 + 4·4 + 2·8 + 4 bytes for n land-use layers.
  ASSERT_EQ((bytes.size() - 860) % 16, 0u);
  const size_t landUse = (bytes.size() - 860) / 16;
  auto doubleAt = [&](size_t at) {
    double v = 0;
    std::memcpy(&v, bytes.data() + at, 8);
    return v;
  };
  auto intAt = [&](size_t at) {
    int32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  EXPECT_EQ(doubleAt(20), -10.1);  // the baseflow at the sub-step start
  // The content, the last column array, at the sub-step start: layers 0..6.
  const size_t theta = 28 + 8 * (landUse + 1) + 13 * 7 * 8;
  for (int k = 1; k <= 6; ++k) EXPECT_EQ(doubleAt(theta + 8 * k), 0.25) << k;
  const size_t date = theta + 7 * 8 + 4 + 8 * landUse;
  EXPECT_EQ(intAt(date - 4 - 8 * landUse), 1);  // the soil type
  const int dateValues[] = {5, 2, 1, 2001};     // hour, day, month, year
  for (int i = 0; i < 4; ++i) EXPECT_EQ(intAt(date + 4 * static_cast<size_t>(i)), dateValues[i]);
  EXPECT_EQ(doubleAt(date + 16), 1);    // one solver sub-step
  EXPECT_EQ(doubleAt(date + 24), 900);  // of 60 min / 4 coupling sub-steps, s
  EXPECT_EQ(intAt(date + 32), 0);       // top
}

TEST_F(SoilDumpTest, RepairKeepsTheBaseflowWithinItsBound) {
  // Rain makes method 3 split the 900 s into ceil(900 / (0.2 m / 1e-3 m/s)) = 5 sub-steps.
  for (const bool repair : {false, true}) {
    SCOPED_TRACE(repair ? "repair" : "no repair");
    for (const std::string& name : DumpFiles(".dmp")) std::filesystem::remove(name);
    BuildColumns(true);
    Fill("precipitation", 4);
    At("baseflow", 2, 2) = -10.1;
    model_->SetDumpOptions(true, false, repair, 0);
    Solve();
    ASSERT_EQ(At("number_of_substeps", 2, 2), 5);
    // Repaired to −10 m/s after the first sub-step, the baseflow flags no other one.
    EXPECT_EQ(DumpFiles("dump_row_2_col_2_").size(), repair ? 1u : 5u);
    // Without a maximum the repairs are silent.
    EXPECT_THAT(Console(), Not(HasSubstr("repairAfterDump")));
  }
}

TEST_F(SoilDumpTest, CloseAfterDumpEndsTheRunWith199) {
  BuildColumns();
  At("baseflow", 2, 4) = -10.1;
  model_->SetDumpOptions(true, true, false, 0);
  EXPECT_EQ(ExitCodeOf([&] { Solve(); }), 199);
  ExpectFatal(
      "\n\n -------- command line option -closeAfterDump active! "
      "---------------------------------------------\n\n a dumpfile has been written and Hydmo "
      "aborts now.\n-------------------------------------------------------------\n\n");
  EXPECT_EQ(DumpFiles("dump_row_2_col_4_substep_1_").size(), 1u);
}

TEST_F(SoilDumpTest, FirstFileThatCannotBeWrittenIsReportedOnce) {
  BuildColumns();
  At("baseflow", 1, 1) = -10.1;
  At("baseflow", 1, 2) = -10.1;
  At("baseflow", 1, 3) = -10.1;
  // Directories in the place of two of the files.
  for (const char* name : {"MPI_0_dgw_dump_row_1_col_1_substep_1_2001010100.dmp",
                           "MPI_0_dgw_dump_row_1_col_2_substep_1_2001010100.dmp"})
    std::filesystem::create_directory(name);
  model_->SetDumpOptions(true, false, false, 0);
  Solve();
  EXPECT_EQ(Count(Console(), "the dump file "), 1) << Console();
  EXPECT_THAT(Console(), HasSubstr("could not be written; the run goes on"));
  EXPECT_TRUE(
      std::filesystem::is_regular_file("MPI_0_dgw_dump_row_1_col_3_substep_1_2001010100.dmp"));
}

TEST_F(SoilDumpTest, WithoutEventsTheResultsAreThoseWithoutDumpMode) {
  SetUpScenarios(3, false);
  const std::vector<double> start = Snapshot();
  std::vector<double> results[2];
  for (int i = 0; i < 2; ++i) {
    Restore(start);
    model_->SetDumpOptions(i == 1, true, false, 0);
    for (int s = 0; s < 8; ++s) {
      SetExchange(false);
      Solve(s / 4, 1);
    }
    results[i] = Snapshot();
  }
  EXPECT_TRUE(DumpFiles(".dmp").empty());
  EXPECT_EQ(results[0], results[1]);
}

TEST_F(SoilSolverTest, SpecialCellsAndOutputs) {
  BuildSolver(ModelSectionLines(), "1\n" + SoilBlock(1, 12), 1);
  const double ts = 0.43;
  // (1,1): glacier fraction just below 1 is solved; (1,2): 1.0 is glacierized.
  SetUniform(1, 1, 0.25, 12);
  At("GlacierizedCells", 1, 1) = 0.999;
  At("precipitation", 1, 1) = 8;
  SetUniform(1, 2, 0.25, 12);
  At("GlacierizedCells", 1, 2) = 1.0;
  At("precipitation", 1, 2) = 8;
  for (const char* name : {"directflow", "interflow", "groundwater_recharge", "Percolation",
                           "Capillar_Uprise", "infiltration_excess", "total_infiltration",
                           "macropore_infiltration", "real_transpiration0", "real_evaporation",
                           "baseflow", "drainage_flow", "river_infiltration"})
    At(name, 1, 2) = 7;
  // (1,3): a zero baseflow moves the table layer from the dry layer 6 to layer 7.
  std::vector<double> column(12, ts);
  for (int k = 0; k < 5; ++k) column[static_cast<size_t>(k)] = 0.2;
  column[5] = 0.15;  // below 0.163, the content at 3.45 m suction
  SetColumn(1, 3, column, 6);
  // (1,4): saturated throughout.
  SetUniform(1, 4, ts, 1);
  // (2,1): no roots; (2,2): roots to 0.4 m.
  SetUniform(2, 1, 0.3, 12);
  std::vector<double> rooted(12, 0.3);
  rooted[0] = 0.2;
  rooted[1] = 0.4;
  SetColumn(2, 2, rooted, 12);
  At("landuse1", 2, 2) = 1;
  At("root_depth1", 2, 2) = 0.4;
  // (2,3): the layer of the table 0.001 below saturation.
  SetUniform(2, 3, ts - 0.001, 12);
  Solve();

  EXPECT_GT(At("total_infiltration", 1, 1), 0);
  EXPECT_NE(Stack("theta", 1, 1)[1], 0.25);
  for (const char* name : {"directflow", "interflow", "groundwater_recharge", "Percolation",
                           "Capillar_Uprise", "infiltration_excess", "total_infiltration",
                           "macropore_infiltration", "real_transpiration0", "real_evaporation",
                           "baseflow", "drainage_flow", "river_infiltration"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(At(name, 1, 2), 0);
  }
  EXPECT_EQ(Stack("theta", 1, 2)[1], 0.25);  // a glacier's soil is not solved

  EXPECT_EQ(At("groundwater_level", 1, 3), 7);

  EXPECT_EQ(At("groundwater_level", 1, 4), 1);
  EXPECT_EQ(At("groundwater_distance", 1, 4), 0);  // the table at the surface

  EXPECT_DOUBLE_EQ(At("SB_1_grid", 2, 1), Stack("theta", 2, 1)[1]);
  EXPECT_EQ(At("ROOTgrid", 2, 1), 0);
  EXPECT_NEAR(At("SB_1_grid", 2, 2), (Stack("theta", 2, 2)[1] + Stack("theta", 2, 2)[2]) / 2,
              1e-12);
  EXPECT_EQ(At("ROOTgrid", 2, 2), 400);
  // "MeanThetaInRootZone" is the suction (m) at the root zone's mean content, on the scale
  // of the land use's "HReduDry" that the dynamic phenology compares it with: van
  // Genuchten's ψ = (Se^(−1/m) − 1)^(1/n) / α. (At the mean relative saturation, about
  // 0.3 / 0.43 = 0.7, above the loam's saturated content, the table would give 0.)
  {
    const double n = 1.56, m = 1 - 1 / n, alpha = 3.6;
    const double se = (At("SB_1_grid", 2, 2) - 0.078) / (0.43 - 0.078);
    const double psi = std::pow(std::pow(se, -1 / m) - 1, 1 / n) / alpha;
    ASSERT_GT(psi, 0.3);
    // The soil table interpolates its suctions linearly: within a few per cent.
    EXPECT_NEAR(At("MeanThetaInRootZone", 2, 2), psi, 0.03 * psi);
  }
  // The whole profile in mm, less the 1e-8 m kept off its bottom.
  EXPECT_NEAR(At("SB_2_grid", 2, 1), ProfileWater(2, 1) - 1e-5 * Stack("theta", 2, 1)[12], 1e-9);

  // 0.43 − 0.429 = 0.001 is raised to the smallest coefficient.
  EXPECT_EQ(At("gw_storage_coeff_1", 2, 3), 0.01);
  for (int c : {1, 3, 4}) EXPECT_GE(At("gw_storage_coeff_1", 1, c), 0.01);
}

TEST_F(SoilSolverTest, ControlCellRowsAlsoInANodataZone) {
  auto lines = ModelSectionLines();
  lines[74] = "2 3  control point";
  BuildSolver(lines, "1\n" + SoilBlock(1, 6));
  zones_[2][3] = kNodata;  // the control cell lies in no zone
  At("directflow", 2, 3) = 7.5;
  At("groundwater_distance", 2, 3) = -1.25;
  RegisteredGrid("leaf_area_index1")[2][3] = 2.5;
  Solve(6, 3);
  Solve(7, 3);
  // The buffers of the point files the set-up opened.
  ControlPointBuffer* buffers[3] = {&model_->GetControlPointBuffer(kPointEtrDetail),
                                    &model_->GetControlPointBuffer(kPointInterflow),
                                    &model_->GetControlPointBuffer(kPointOtherdata)};
  EXPECT_EQ(buffers[0]->valuesPerRow, 7);       // layers 0..6
  EXPECT_EQ(buffers[2]->valuesPerRow, 6 + 19);  // one land-use layer
  for (ControlPointBuffer* b : buffers) EXPECT_EQ(b->rowCount, 2);
  const long* date = buffers[2]->Date(1);
  EXPECT_EQ(date[0], 2001);
  EXPECT_EQ(date[1], 1);
  EXPECT_EQ(date[2], 3);
  EXPECT_EQ(date[3], 7);
  const double* v = buffers[2]->Values(1);
  EXPECT_EQ(v[1], 7.5);     // "directflow" as it stands
  EXPECT_EQ(v[14], -1.25);  // "groundwater_distance"
  EXPECT_EQ(v[19], 2.5);    // "leaf_area_index1"
  EXPECT_EQ(v[20], 1);      // "vegetation_coverage_degree1"

  // Full buffers go to their files before the next row, below the headers of the set-up
  // and with the columns they name: layers 0..6, layers 1..6, values 1..24.
  for (ControlPointBuffer* b : buffers) b->capacity = 2;
  Solve(8, 3);
  for (ControlPointBuffer* b : buffers) EXPECT_EQ(b->rowCount, 1);
  EXPECT_EQ(buffers[2]->Date(0)[3], 8);
  const std::vector<std::string> rows = ReadLines(Path("out/other.txt"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_THAT(rows[0], HasSubstr("otherdata[2][3]QD"));
  EXPECT_THAT(rows[1], HasSubstr("2001\t1\t3\t6\t7.5\t"));
  EXPECT_THAT(rows[2], HasSubstr("2001\t1\t3\t7\t7.5\t"));
  const std::pair<const char*, long> files[] = {
      {"out/etr.txt", 4 + 7}, {"out/qi.txt", 4 + 6}, {"out/other.txt", 4 + 24}};
  for (const auto& [file, fields] : files) {
    SCOPED_TRACE(file);
    const std::vector<std::string> written = ReadLines(Path(file));
    ASSERT_EQ(written.size(), 3u);
    for (std::size_t k = 1; k < written.size(); ++k)
      EXPECT_EQ(std::count(written[k].begin(), written[k].end(), '\t') + 1, fields);
  }
}

}  // namespace
}  // namespace hydmo::test
