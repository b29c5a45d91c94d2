// The snow model's step on a small domain of one process: the cell loop with ordinary
// snow, glaciers and permafrost, the dump files of inconsistent layered snow, spin-up
// members, the statistics and the glacier runoff at the end of the step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/soil_table.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_table.h"
#include "core/zone_statistic.h"
#include "test_util.h"
#include "vertical/snow_domain_fixture.h"
#include "vertical/snow_model.h"
#include "vertical/snow_sections.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr double N = -9999;
constexpr int kRows = 2;
constexpr int kCols = 4;
using Values = std::vector<std::vector<double>>;

// Model zones and sub-basins:
//   1 1 2 2
//   1 1 2 2
const Values kZones = {{1, 1, 2, 2}, {1, 1, 2, 2}};

Values Fill(double v) {
  return Values(kRows, std::vector<double>(kCols, v));
}

class SnowStepTest : public SnowDomainTest<kRows> {
 protected:
  void SetUp() override {
    SnowDomainTest::SetUp();
    AddGrid("zonegrid", kZones);  // entry 1
    elevation_ = AddGrid("elevation", Fill(1000));
    AddGrid("zonegrid_soilmodel", kZones);
    albedo_ = AddGrid("albedo", Fill(0.2));
    AddGrid("landuse1", Fill(3));
    precipitation_ = AddGrid("precipitation", Fill(0));
    temperature_ = AddGrid("temperature", Fill(-5));
    night_ = AddGrid("temperature_night", Fill(-5));
    SetDomainContext(0.5, 0.5, 720);
    lines_ = DefaultSnowLines(1);
  }
  void TearDown() override {
    model_.reset();
    for (StackMatrix s : stacks_) memory_.Free3DMatrix(s, 1, kRows);
    SnowDomainTest::TearDown();
  }

  StackMatrix AddStack(const std::string& name, int levels, double value) {
    StackMatrix s = memory_.Alloc3DMatrix(1, kRows, 1, kCols, levels, kRows);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        for (int k = 0; k <= levels; ++k) s[r][c][k] = value;
    stacks_.push_back(s);
    GridTableEntry& e = table_[table_.FirstFreeIndex(1)];
    RegisterNamedGrid(e, name, nullptr);
    e.stack = s;
    e.grid = AddGridMatrixFor(name);
    e.firstRow = 1;
    e.lastRow = kRows;
    return s;
  }
  GridMatrix AddGridMatrixFor(const std::string&) {
    GridMatrix g = memory_.matrix(1, kRows, 1, kCols, kRows);
    grids_.push_back(g);
    return g;
  }

  // "[snow_model]" of lines_ (time step on line 2) and more sections.
  void Build(const std::string& more = "", int stepMinutes = 720, char orderFlag = 0) {
    lines_[1] = std::to_string(stepMinutes) + "   time step";
    const size_t count = std::stoi(lines_[2]) > 4 ? 65 : 43;
    WriteFile(context_.controlFileName, "[snow_model]\n" + Join(lines_, count) + more);
    int error = -1;
    const int thrown =
        ExitCodeOf([&] { model_ = std::make_unique<SnowModel>(error, context_, &registry_, 200); });
    ASSERT_EQ(thrown, 0);
    ASSERT_EQ(error, 0) << Console();
    model_->SelectInputGrids(orderFlag);
  }
  static std::string GlacierSection(int method) {
    const auto lines = DefaultGlacierLines(method);
    return "[ice_firn]\n" + Join(lines, method < 10 ? 22 : lines.size());
  }
  double At(const std::string& name, int r, int c) const {
    GridMatrix g = Grid(name);
    EXPECT_NE(g, nullptr) << name;
    return g != nullptr ? g[r][c] : N;
  }
  void Set(const std::string& name, int r, int c, double v) {
    GridMatrix g = Grid(name);
    ASSERT_NE(g, nullptr) << name;
    g[r][c] = v;
  }
  // Solid and liquid snow of a cell, with its total.
  void Snow(int r, int c, double S, double W) {
    Set("snowstorage_solid", r, c, S);
    Set("snowstorage_liquid", r, c, W);
    Set("snow_storage_total", r, c, S + W);
  }
  int Step(int day, int month, int hour, int year = 2001) {
    return ExitCodeOf([&] {
      model_->RunTimeStep({0, hour, day, month, year});
      model_->FinishTimeStep({0, hour, day, month, year});
    });
  }

  std::vector<StackMatrix> stacks_;
  std::vector<std::string> lines_;
  GridMatrix elevation_ = nullptr, albedo_ = nullptr, precipitation_ = nullptr,
             temperature_ = nullptr, night_ = nullptr;
};

TEST_F(SnowStepTest, OrdinaryCellsMeltReleaseAgeAndReflect) {
  // Temperature-index melt 2.5 mm/(°C·day), steps of 720 minutes (spd 2), CWH 0.1,
  // T0 0 °C, rain above T0R + transzone = 1.5 °C, albedo 0.5..0.9.
  Build();
  struct Cell {
    const char* name;
    int r, c;
    double S, W, age, T, P;
    double S1, W1, outflow, meltOnly, days, age1, albedo;
  } cells[] = {
      // Cold: no melt, but the 5 - 1 mm above CWH · S leave without being melt.
      {"excess without melt", 1, 1, 10, 5, 0, -5, 0, 10, 1, 4, 0, 0.5, 0.5,
       0.5 + 0.4 * std::exp(-0.12 * 0.5)},
      // 2.5 · 2 / 2 = 2.5 mm melt; 10 % of 7.5 held, 1.75 leave as melt.
      {"melt", 1, 2, 10, 0, 0, 2, 0, 7.5, 0.75, 1.75, 1.75, 0.5, 0.5,
       0.5 + 0.4 * std::exp(-0.05 * 0.5)},
      // S + W = 5 is no snow: no snow day and the land-use albedo (here the grid's 0.2).
      {"five mm are no snow", 1, 3, 5, 0, 2, -5, 0, 5, 0, 0, 0, 0, 2.5, 0.2},
      {"six mm are snow", 1, 4, 6, 0, 2, -5, 0, 6, 0, 0, 0, 0.5, 2.5,
       0.5 + 0.4 * std::exp(-0.12 * 2.5)},
      // Fresh snow above 1 mm on a cold day renews the surface: age 0, albedo 0.9.
      {"fresh snow", 2, 1, 20, 0, 3, -5, 2, 22, 0, 0, 0, 0.5, 0, 0.9},
      // Rain at 3 °C: 3.75 mm melt; 5.75 liquid, 1.625 held.
      {"rain on snow", 2, 2, 20, 0, 3, 3, 2, 16.25, 1.625, 4.125, 4.125, 0.5, 3.5,
       0.5 + 0.4 * std::exp(-0.05 * 3.5)},
      // A snow-free cell above T0 passes all rain at once.
      {"rain on bare ground", 2, 3, 0, 0, 0, 5, 3, 0, 0, 3, 0, 0, 0.5, 0.2},
  };
  for (const Cell& x : cells) {
    Snow(x.r, x.c, x.S, x.W);
    Set("snow_age", x.r, x.c, x.age);
    temperature_[x.r][x.c] = x.T;
    precipitation_[x.r][x.c] = x.P;
  }
  ASSERT_EQ(Step(10, 1, 12), 0) << Console();
  for (const Cell& x : cells) {
    SCOPED_TRACE(x.name);
    const int r = x.r;
    const int c = x.c;
    EXPECT_NEAR(At("snowstorage_solid", r, c), x.S1, 1e-12);
    EXPECT_NEAR(At("snowstorage_liquid", r, c), x.W1, 1e-12);
    EXPECT_NEAR(At("snow_storage_total", r, c), x.S1 + x.W1, 1e-12);
    EXPECT_NEAR(At("snowcover_outflow", r, c), x.outflow, 1e-12);
    EXPECT_NEAR(At("melt_from_snowcover", r, c), x.meltOnly, 1e-12);
    EXPECT_NEAR(At("days_snow", r, c), x.days, 1e-12);
    EXPECT_NEAR(At("snow_age", r, c), x.age1, 1e-12);
    EXPECT_NEAR(albedo_[r][c], x.albedo, 1e-12);
  }
  EXPECT_NEAR(At("snow_fraction", 2, 1), 2, 1e-12);
  EXPECT_NEAR(At("rain_fraction", 2, 2), 2, 1e-12);
  EXPECT_EQ(model_->CellPhysicsCalls(), 8);
}

TEST_F(SnowStepTest, InterceptionFirstTakesTheThroughfall) {
  AddGrid("throughfall0", Fill(4));
  Build("", 720, 1);
  for (int c = 1; c <= kCols; ++c) {
    temperature_[1][c] = 5;
    precipitation_[1][c] = 9;  // above the canopy: not what reaches the snow
  }
  ASSERT_EQ(Step(10, 1, 12), 0) << Console();
  EXPECT_NEAR(At("snowcover_outflow", 1, 1), 4, 1e-12);
  EXPECT_NEAR(At("rain_fraction", 1, 1), 4, 1e-12);
  EXPECT_NEAR(At("snowstorage_solid", 2, 1), 4, 1e-12);  // -5 °C: 4 mm of snow
  EXPECT_NEAR(At("snow_fraction", 2, 1), 4, 1e-12);
}

TEST_F(SnowStepTest, AFloatingPointSignalIsReportedOnce) {
  Build();
  model_->floatingPointFlag = 1;
  ASSERT_EQ(Step(10, 1, 12), 0) << Console();
  const std::string console = Console();
  EXPECT_THAT(console, HasSubstr(", i3: 1, i4: 0\na1: -5 a2: 0"));  // method, T, P
  EXPECT_EQ(console.find("fpe in"), console.rfind("fpe in"));
  EXPECT_EQ(model_->floatingPointFlag, 2);
}

TEST_F(SnowStepTest, DayValuesOfTheMonthlyTables) {
  lines_[8] = "1 2 3 4 5 6 7 8 9 10 11 12   monthly DDF";
  lines_[9] = "12 11 10 9 8 7 6 5 4 3 2 1   temperature melt factor";
  Build();
  struct Case {
    int day, month;
    double ddf, tmf;
  } cases[] = {
      {15, 3, 3, 10},
      {16, 3, 3, 10},
      {1, 3, (14 * 2.0 + 16 * 3.0) / 30, (14 * 11.0 + 16 * 10.0) / 30},
      {1, 1, (14 * 12.0 + 16 * 1.0) / 30, (14 * 1.0 + 16 * 12.0) / 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.day) + "." + std::to_string(c.month));
    ASSERT_EQ(ExitCodeOf([&] { model_->RunTimeStep({0, 12, c.day, c.month, 2001}); }), 0);
    EXPECT_NEAR(model_->DayValuesOfStep().DDFOfDay, c.ddf, 1e-12);
    EXPECT_NEAR(model_->DayValuesOfStep().TempMeltFactorOfDay, c.tmf, 1e-12);
    EXPECT_NEAR(model_->DayValuesOfStep().WindMeltFactorOfDay, 0.2, 1e-12);
  }
}

TEST_F(SnowStepTest, ADayStepMeltsANightAndADayPart) {
  // Night at -10 °C: the night's share of 10 mm falls as snow; day at 5 °C: the rest
  // falls as rain. Without melt (DDF 0) the water above CWH · S leaves.
  lines_[8] = "0   monthly DDF";
  Build("", 1440);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      night_[r][c] = -10;
      temperature_[r][c] = 5;
      precipitation_[r][c] = 10;
    }
  ASSERT_EQ(Step(10, 1, 23), 0) << Console();
  const double night = model_->darkFraction;
  const double day = model_->daylightFraction;
  ASSERT_GT(night, 0.1);
  ASSERT_GT(day, 0.1);
  EXPECT_NEAR(night + day, 1, 1e-12);
  EXPECT_NEAR(At("snowstorage_solid", 1, 1), 10 * night, 1e-12);
  EXPECT_NEAR(At("snowstorage_liquid", 1, 1), 0.1 * 10 * night, 1e-12);
  EXPECT_NEAR(At("snowcover_outflow", 1, 1), 10 * day - 0.1 * 10 * night, 1e-12);
  EXPECT_EQ(model_->CellPhysicsCalls(), 16);  // night and day part of 8 cells
}

TEST_F(SnowStepTest, PermafrostThawsWithTheSnowFreeDays) {
  AddGrid("ThawCoeffPermaFrost", Fill(0.1));
  AddGrid("PermafrostThawDepth", Fill(0));
  GridMatrix roots = AddGrid("root_depth1", Fill(0.5));
  Build(
      "[permafrost]\n1 method\n5 Min_Snow_Age_Refreeze\n10 Max_SWE_SnowFree\nthaw.sta 0\n"
      "1e-7 reduced ksat\n");
  ASSERT_TRUE(model_->HasPermafrost());
  temperature_[1][1] = 5;
  Snow(2, 1, 50, 0);  // stays snow-covered (cold)
  for (int k = 0; k < 8; ++k) ASSERT_EQ(Step(10 + k / 2, 6, k % 2 == 0 ? 0 : 12), 0) << Console();
  // 8 steps of half a day: √4 · 0.1 = 0.2 m; the roots went up to √0.5 · 0.1 after
  // the first step and were never lowered again.
  EXPECT_NEAR(At("SnowFreeDaysGrid", 1, 1), 4, 1e-12);
  EXPECT_NEAR(At("PermafrostThawDepth", 1, 1), 0.2, 1e-12);
  EXPECT_NEAR(roots[1][1], std::sqrt(0.5) * 0.1, 1e-12);
  // Under lasting snow the ground does not thaw.
  EXPECT_NEAR(At("SnowCoverDaysGrid", 2, 1), 4, 1e-12);
  EXPECT_NEAR(At("PermafrostThawDepth", 2, 1), 0, 1e-12);
  EXPECT_NEAR(roots[2][1], 0, 1e-12);
}

// Static glaciers of "ice_firn": 1 ice, 2 firn, 0.5 half a cell of ice.
class StaticGlacierTest : public SnowStepTest, public ::testing::WithParamInterface<int> {};

TEST_P(StaticGlacierTest, IceAndFirnMeltWhereNoSnowCoversThem) {
  const int method = GetParam();
  AddGrid("ice_firn", {{1, 2, 0.5, 0}, {1, 0, 0, 0}});
  AddGrid("global_radiation", Fill(100));
  Build(GlacierSection(method));
  for (int c = 1; c <= kCols; ++c) {
    temperature_[1][c] = 5;
    temperature_[2][c] = 5;
  }
  Snow(2, 1, 10, 0);
  ASSERT_EQ(Step(10, 7, 12), 0) << Console();
  // DDFice 5, DDFfirn 4, DDFsnow 3, MF 1, spd 2; radiation 100 with the day's factors.
  const double aice = SeasonalFactor(0.1, 0.2, 0.017214206, -80, 10, 7);
  const double asnow = SeasonalFactor(0.2, 0.4, 0.017214206, -80, 10, 7);
  const double ice = method == 1 ? 5 * 5 / 2.0 : (100 * aice + 0.5) * 5;
  const double firn = method == 1 ? 4 * 5 / 2.0 : (100 * asnow + 0.5) * 5;
  EXPECT_NEAR(At("melt_from_ice", 1, 1), ice, 1e-9);
  EXPECT_NEAR(At("melt_from_firn", 1, 1), 0, 1e-12);
  EXPECT_NEAR(At("melt_from_firn", 1, 2), firn, 1e-9);
  EXPECT_NEAR(At("melt_from_ice", 1, 2), 0, 1e-12);
  EXPECT_NEAR(At("melt_from_ice", 1, 3), ice, 1e-9);  // a partial glacier melts as ice
  EXPECT_NEAR(At("melt_from_ice", 1, 4), 0, 1e-12);
  // Snow on the glacier melts first (3 · 5 / 2 = 7.5 mm for method 1); the ice under
  // the remaining snow does not.
  const double snowMelt = method == 1 ? 7.5 : (100 * asnow + 0.5) * 5;
  const double S = std::max(0.0, 10 - snowMelt);
  EXPECT_NEAR(At("snowstorage_solid", 2, 1), S, 1e-9);
  if (S > 0) {
    EXPECT_NEAR(At("melt_from_ice", 2, 1), 0, 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, StaticGlacierTest, ::testing::Values(1, 2));

class DynamicGlacierTest : public SnowStepTest {
 protected:
  // Cell (1, 1) ice at 1000 m, cell (1, 2) firn at 2010 m: three layers of
  // (2010 - 2000) · 0.5 = 5 mm.
  void BuildDynamic(int method) {
    elevation_[1][2] = 2010;
    AddGrid("GlacierizedCells", {{1, 1, 0, 0}, {1, 0, 0, 0}});
    AddGrid("GlacierCodes", {{7, 7, N, N}, {7, N, N, N}});
    AddGrid("global_radiation", Fill(100));
    Build(GlacierSection(method));
    for (int c = 1; c <= kCols; ++c) temperature_[1][c] = 10;
  }
};

class DynamicGlacierMethodTest : public DynamicGlacierTest,
                                 public ::testing::WithParamInterface<int> {};

TEST_P(DynamicGlacierMethodTest, FirnMeltBeyondAllLayersBecomesIceMelt) {
  {
    const int method = GetParam();
    BuildDynamic(method);
    ASSERT_NEAR(At("firn_WE_stack", 1, 2), 15, 1e-12);
    ASSERT_EQ(Step(10, 7, 12), 0) << Console();
    const double aice = SeasonalFactor(0.1, 0.2, 0.017214206, -80, 10, 7);
    const double asnow = SeasonalFactor(0.2, 0.4, 0.017214206, -80, 10, 7);
    // DDFice 5, DDFfirn 4, spd 2, T 10 °C.
    const double ice = method == 11 ? 5 * 10 / 2.0 : (100 * aice + 0.5) * 10;
    const double firn = method == 11 ? 4 * 10 / 2.0 : (100 * asnow + 0.5) * 10;
    ASSERT_GT(firn, 15);
    EXPECT_NEAR(At("melt_from_ice", 1, 1), ice, 1e-9);
    // The 15 mm of firn melt and the rest melts the ice below.
    EXPECT_NEAR(At("melt_from_firn", 1, 2), 15, 1e-9);
    EXPECT_NEAR(At("melt_from_ice", 1, 2), firn - 15, 1e-9);
    EXPECT_NEAR(At("firn_WE_stack", 1, 2), 0, 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, DynamicGlacierMethodTest, ::testing::Values(11, 12, 13));

TEST_F(DynamicGlacierTest, SnowOnTheGlacierSurfaceKeepsTheIce) {
  BuildDynamic(11);
  Set("SolidSnowStorage_onGlacier", 1, 1, 50);
  Set("TotalSnowStorage_onGlacier", 1, 1, 50);
  ASSERT_EQ(Step(10, 7, 12), 0) << Console();
  // DDFsnow 3 · 10 / 2 = 15 mm of the glacier's snow melt; 10 % of 35 is held.
  EXPECT_NEAR(At("SolidSnowStorage_onGlacier", 1, 1), 35, 1e-12);
  EXPECT_NEAR(At("LiquidSnowStorage_onGlacier", 1, 1), 3.5, 1e-12);
  EXPECT_NEAR(At("SnowMelt_onGlacier", 1, 1), 11.5, 1e-12);
  EXPECT_NEAR(At("melt_from_ice", 1, 1), 0, 1e-12);
  EXPECT_NEAR(At("melt_from_firn", 1, 1), 0, 1e-12);
}

TEST_F(DynamicGlacierTest, TheYearlyUpdateRunsOnTheLastStepOfTheEvaluationDay) {
  // 12-hour steps stamped at their start: the one stamped 0:00 ends at noon, the one
  // stamped 12:00 at 24:00.
  context_.minToIntEnd = 720;
  BuildDynamic(11);
  ASSERT_EQ(Step(29, 9, 12), 0) << Console();
  ASSERT_EQ(Step(30, 9, 0), 0) << Console();
  EXPECT_THAT(Console(), Not(HasSubstr("Glacierbalance")));
  ASSERT_EQ(Step(30, 9, 12), 0) << Console();
  EXPECT_THAT(Console(), HasSubstr("Glacierbalance\n"));
  EXPECT_THAT(Console(), HasSubstr("Glacier:\t"));
  EXPECT_THAT(Console(), Not(HasSubstr("not available yet")));
}

TEST_F(SnowStepTest, GlacierRunoffPassesThreeLinearStorages) {
  // One ice cell in sub-basin 1 (4 cells: U = 1 / (1 + 3)); sub-basin 2 has none.
  AddGrid("ice_firn", {{1, 0, 0, 0}, {0, 0, 0, 0}});
  Build(GlacierSection(1));
  double runoffRow[3] = {0, -1, 42};
  double* runoff[1] = {runoffRow};
  model_->SetSubbasinRunoff(runoff);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) temperature_[r][c] = 5;
  // Ice melt 5 · 5 / 2 = 12.5 mm on a quarter of the sub-basin: M = 3.125 mm.
  const double U = 0.25;
  const double M = 12.5 / 4;
  const double keepIce = std::exp(-12.0 / 10);  // kice 10 h, steps of 12 h
  const double keepFirn = std::exp(-12.0 / 20);
  const double keepSnow = std::exp(-12.0 / 30);
  double qi = 0.5;  // initial outflows of the section
  double qf = 0.25;
  double qs = 0.125;
  for (int k = 0; k < 20; ++k) {
    ASSERT_EQ(Step(1 + k / 2, 8, k % 2 == 0 ? 0 : 12), 0) << Console();
    qi = (1 - keepIce) * M / U + keepIce * qi;
    qf = keepFirn * qf;
    qs = keepSnow * qs;
    SCOPED_TRACE("step " + std::to_string(k));
    EXPECT_NEAR(model_->State().Qice_slr[1], qi, 1e-12);
    EXPECT_NEAR(model_->State().Qfirn_slr[1], qf, 1e-12);
    EXPECT_NEAR(model_->State().Qsnow_slr[1], qs, 1e-12);
    EXPECT_NEAR(runoffRow[1], (qi + qf + qs) * U, 1e-12);
  }
  EXPECT_DOUBLE_EQ(runoffRow[2], 42);  // no glacier: untouched
}

TEST_F(SnowStepTest, SpinUpMembersTakeTheirMastersState) {
  context_.spinUpFlag = 1;
  AddGrid("HydrologicResponseUnits", {{1, 1, 2, 2}, {1, 1, 2, 2}});
  AddGrid("MasterHydrologicResponseUnits", {{1, N, 2, N}, {N, N, N, N}});
  Build();
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      temperature_[r][c] = c <= 2 ? 2 : -3;
      precipitation_[r][c] = r + c;  // differs on every cell
    }
  Snow(1, 1, 30, 1);
  Snow(1, 3, 12, 0);
  ASSERT_EQ(Step(10, 1, 12), 0) << Console();
  for (const char* name :
       {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total", "snowcover_outflow",
        "melt_from_snowcover", "snow_fraction", "rain_fraction", "days_snow", "snow_age"}) {
    SCOPED_TRACE(name);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        const int master = c <= 2 ? 1 : 3;
        EXPECT_DOUBLE_EQ(At(name, r, c), At(name, 1, master)) << r << "," << c;
      }
  }
  // Master (1, 1): 2.5 mm melt of 30 mm.
  EXPECT_NEAR(At("snowstorage_solid", 2, 2), 27.5, 1e-12);
}

// Layered snow of two layers on every cell, with gaps on row 1.
class SnowDumpTest : public SnowStepTest {
 protected:
  void BuildLayered(const DumpSettings& dump, const std::string& more = "") {
    solid_ = AddStack("SnowWaterEquivalentSolid", 2, 0);
    liquid_ = AddStack("SnowWaterEquivalentLiquid", 2, 0);
    thickness_ = AddStack("SnowLayerThickness", 2, -9999);
    density_ = AddStack("SnowDensity", 2, -9999);
    AddGrid("upperIndexSnow", Fill(3));
    types_[1].layerCount = 2;
    types_[1].thickness = {0, 0.5, 0.5};
    types_[1].DryDensity = {0, 100, 100};
    Build(more);
    model_->SetLayeredSnow(true, types_, 0);
    model_->SetDumpMode(dump.dump, dump.closeAfterDump, dump.repairAfterDump, dump.maxDumpFiles);
    // (1, 1) and (1, 3): solid snow above an empty layer; (1, 2): water without snow.
    solid_[1][1][1] = 5;
    solid_[1][3][1] = 7;
    liquid_[1][2][1] = 1;
    Snow(1, 1, 5, 0);
    Snow(1, 3, 7, 0);
  }
  std::string Name(const std::string& test, int c) const {
    return Path("MPI_0_" + test + "dump_row_1_col_" + std::to_string(c) + "_2001011012.dmp");
  }
  StackMatrix solid_ = nullptr, liquid_ = nullptr, thickness_ = nullptr, density_ = nullptr;
  SoilRecord types_[2];
};

TEST_F(SnowDumpTest, TwoFilesAtMostAndTheSecondSaysSo) {
  BuildLayered(DumpSettings{true, false, false, 2});
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(Path(""));
  const int code = Step(10, 1, 12);
  std::filesystem::current_path(before);
  ASSERT_EQ(code, 0) << Console();
  EXPECT_EQ(model_->DumpEventCount(), 3);
  ASSERT_TRUE(std::filesystem::exists(Name("swes(1)_", 1)));
  ASSERT_TRUE(std::filesystem::exists(Name("swel(1)_", 2)));
  EXPECT_FALSE(std::filesystem::exists(Name("swes(1)_", 3)));
  EXPECT_THAT(Console(), HasSubstr("maxDumpFiles=2 active! --------\n\n 2 has now be written. "
                                   "Continuing from now on without writing dump files for this "
                                   "instance and MPI-rank..."));
  // Only the second event speaks.
  const std::string console = Console();
  EXPECT_EQ(console.find("maxDumpFiles="), console.rfind("maxDumpFiles="));

  // Layers 0..2 of four stacks, the upper index, six values of the cell, one land use,
  // elevation and water input, then the date as five int32.
  std::ifstream file(Name("swes(1)_", 1), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
  ASSERT_EQ(bytes.size(), 22 * 8 + 5 * 4);
  auto value = [&](int i) {
    double v;
    std::memcpy(&v, bytes.data() + 8 * i, 8);
    return v;
  };
  EXPECT_DOUBLE_EQ(value(1), 5);      // solid layer 1
  EXPECT_DOUBLE_EQ(value(2), 0);      // solid layer 2
  EXPECT_DOUBLE_EQ(value(12), 3);     // upper index as read
  EXPECT_DOUBLE_EQ(value(14), 5);     // "snowstorage_solid"
  EXPECT_DOUBLE_EQ(value(17), -5);    // air temperature
  EXPECT_DOUBLE_EQ(value(19), 3);     // land use
  EXPECT_DOUBLE_EQ(value(20), 1000);  // elevation
  std::int32_t date[5];
  std::memcpy(date, bytes.data() + 22 * 8, sizeof date);
  EXPECT_EQ(date[0], 0);
  EXPECT_EQ(date[1], 12);
  EXPECT_EQ(date[2], 10);
  EXPECT_EQ(date[3], 1);
  EXPECT_EQ(date[4], 2001);

  // Later events write nothing and log nothing.
  std::filesystem::current_path(Path(""));
  const int again = Step(10, 1, 12);
  std::filesystem::current_path(before);
  ASSERT_EQ(again, 0);
  EXPECT_EQ(model_->DumpEventCount(), 6);
  EXPECT_FALSE(std::filesystem::exists(Name("swes(1)_", 3)));
  EXPECT_EQ(Console().find("maxDumpFiles="), Console().rfind("maxDumpFiles="));
}

// Snow put into "snowstorage_solid" before the step (as the data assimilation does) reaches
// the layers; else the soil columns would write the layers' old content back over it. Cold
// and dry: the step changes nothing else.
TEST_F(SnowDumpTest, SnowAddedBeforeTheStepReachesTheLayers) {
  BuildLayered(DumpSettings{false, false, false, 0});
  Snow(2, 2, 40, 0);
  ASSERT_EQ(Step(10, 1, 12), 0) << Console();
  EXPECT_NEAR(At("snowstorage_solid", 2, 2), 40, 1e-12);
  EXPECT_NEAR(solid_[2][2][1] + solid_[2][2][2], 40, 1e-12);
  EXPECT_NEAR(solid_[2][2][0], 40, 1e-12);
  // A cell whose layers hold its snow keeps them as they were.
  EXPECT_EQ(solid_[1][1][1], 5);
  EXPECT_EQ(solid_[1][1][2], 0);
}

// The soil columns write the layers' sums back over the snow storages and take the snow's
// outflow in at the top of the pack: the layers must hold what the storages hold after the
// step, so that layers plus outflow change by exactly the water put in (here none: no
// precipitation, no evaporation) or by what the survey put into the storages.
// Temperature-index melt 2.5 mm/(°C·day), steps of 720 minutes, CWH 0.1; the lower layer
// (2) holds the cell's snow, 100 kg/m³, at most 0.5 m (50 mm) per layer.
TEST_F(SnowDumpTest, LayersKeepTheWaterOfSurveyAndMelt) {
  BuildLayered(DumpSettings{false, false, false, 0});
  struct Cell {
    const char* name;
    int c;
    double S, W;              // in the layers and the storages before
    double surveyS, surveyW;  // put into the storages before the step (0: no survey)
    double T;
    double S1, W1, outflow;  // expected storages and outflow after
  } cells[] = {
      // Cold and dry: the survey's 40 + 4 mm stay as they are (4 = CWH · 40 is held).
      {"survey doubles the snow", 1, 20, 2, 40, 4, -5, 40, 4, 0},
      // 90 mm: layer 2 fills to 50, layer 1 takes 40.
      {"survey beyond one layer", 2, 30, 3, 90, 9, -5, 90, 9, 0},
      // 2.5 · 2 / 2 = 2.5 mm melt; 0.75 of the 7.5 held back, 1.75 leave.
      {"melt held back", 3, 10, 0, 0, 0, 2, 7.5, 0.75, 1.75},
      // The same melt with 1 mm of liquid before: 3.5 liquid, 0.75 held, 2.75 leave.
      {"melt lets out the layers' water", 4, 10, 1, 0, 0, 2, 7.5, 0.75, 2.75},
  };
  for (const Cell& x : cells) {
    solid_[2][x.c][2] = solid_[2][x.c][0] = x.S;
    liquid_[2][x.c][2] = x.W;
    thickness_[2][x.c][2] = x.S / 100;
    density_[2][x.c][2] = (x.S + x.W) * 0.001 / thickness_[2][x.c][2];
    Set("upperIndexSnow", 2, x.c, 2);
    Snow(2, x.c, x.S, x.W);
    if (x.surveyS > 0) Snow(2, x.c, x.surveyS, x.surveyW);
    temperature_[2][x.c] = x.T;
    night_[2][x.c] = x.T;
  }
  ASSERT_EQ(Step(10, 1, 12), 0) << Console();
  for (const Cell& x : cells) {
    SCOPED_TRACE(x.name);
    const int c = x.c;
    EXPECT_NEAR(At("snowstorage_solid", 2, c), x.S1, 1e-12);
    EXPECT_NEAR(At("snowstorage_liquid", 2, c), x.W1, 1e-12);
    EXPECT_NEAR(At("snowcover_outflow", 2, c), x.outflow, 1e-12);
    const double solid = solid_[2][c][1] + solid_[2][c][2];
    const double liquid = liquid_[2][c][1] + liquid_[2][c][2];
    EXPECT_NEAR(solid, x.S1, 1e-12);
    EXPECT_NEAR(liquid, x.W1, 1e-12);
    // What the soil columns will hold: the layers and the outflow at their top.
    const double before = x.surveyS > 0 ? x.surveyS + x.surveyW : x.S + x.W;
    EXPECT_NEAR(solid + liquid + x.outflow, before, 1e-12);
  }
  EXPECT_NEAR(solid_[2][2][2], 50, 1e-12);
  EXPECT_NEAR(solid_[2][2][1], 40, 1e-12);
  // The survey's 6 mm more liquid water go to the layers by their solid water, 50 : 40.
  EXPECT_NEAR(liquid_[2][2][2], 3 + 6.0 * 50 / 90, 1e-12);
  EXPECT_NEAR(liquid_[2][2][1], 6.0 * 40 / 90, 1e-12);
}

// On a glacier cell too the layers hold the liquid water the snow model keeps back: the
// glacier's snow melts by DDFsnow 3 mm/(°C·day), 3 mm at 2 °C in a half day, of 10 mm;
// 0.1 · 7 = 0.7 mm stay, 2.3 mm leave.
TEST_F(SnowDumpTest, GlacierLayersKeepTheWaterOfMelt) {
  AddGrid("ice_firn", {{0, 0, 0, 0}, {1, 0, 0, 0}});
  AddGrid("global_radiation", Fill(100));
  BuildLayered(DumpSettings{false, false, false, 0}, GlacierSection(1));
  solid_[2][1][2] = solid_[2][1][0] = 10;
  thickness_[2][1][2] = 0.1;
  density_[2][1][2] = 0.1;
  Set("upperIndexSnow", 2, 1, 2);
  Snow(2, 1, 10, 0);
  temperature_[2][1] = night_[2][1] = 2;
  ASSERT_EQ(Step(10, 1, 12), 0) << Console();
  EXPECT_NEAR(At("snowstorage_solid", 2, 1), 7, 1e-12);
  EXPECT_NEAR(At("snowstorage_liquid", 2, 1), 0.7, 1e-12);
  EXPECT_NEAR(At("snowcover_outflow", 2, 1), 2.3, 1e-12);
  EXPECT_NEAR(solid_[2][1][1] + solid_[2][1][2], 7, 1e-12);
  EXPECT_NEAR(liquid_[2][1][1] + liquid_[2][1][2], 0.7, 1e-12);
}

// The evapotranspiration takes the snow evaporation out of the solid storage before the
// snow step, which takes it out of the layers: once, with or without a survey that step.
TEST_F(SnowDumpTest, SnowEvaporationLeavesTheLayersOnce) {
  GridMatrix evaporation = AddGrid("snow_evaporation", Fill(0));
  BuildLayered(DumpSettings{false, false, false, 0});
  struct Cell {
    const char* name;
    int c;
    double S;           // in the layers and the storage before
    double survey;      // solid water the survey put into the storage (0: none)
    double evaporated;  // taken out of the storage before the step
  } cells[] = {
      {"evaporation", 1, 20, 0, 1.5},
      {"evaporation after a survey", 2, 20, 40, 2},
      {"evaporation of all the snow", 3, 3, 0, 3},
      {"no evaporation", 4, 20, 0, 0},
  };
  for (const Cell& x : cells) {
    solid_[2][x.c][2] = solid_[2][x.c][0] = x.S;
    thickness_[2][x.c][2] = x.S / 100;
    density_[2][x.c][2] = x.S * 0.001 / thickness_[2][x.c][2];
    Set("upperIndexSnow", 2, x.c, 2);
    Snow(2, x.c, (x.survey > 0 ? x.survey : x.S) - x.evaporated, 0);
    evaporation[2][x.c] = x.evaporated;
  }
  ASSERT_EQ(Step(10, 1, 12), 0) << Console();
  for (const Cell& x : cells) {
    SCOPED_TRACE(x.name);
    const double after = (x.survey > 0 ? x.survey : x.S) - x.evaporated;
    EXPECT_NEAR(At("snowstorage_solid", 2, x.c), after, 1e-12);
    EXPECT_NEAR(solid_[2][x.c][1] + solid_[2][x.c][2], after, 1e-12);
    EXPECT_NEAR(solid_[2][x.c][0], after, 1e-12);
  }
  EXPECT_EQ(At("upperIndexSnow", 2, 3), 3);  // no snow left: n + 1
}

TEST_F(SnowDumpTest, CloseAfterDumpEndsTheRunWithCode199) {
  BuildLayered(DumpSettings{true, true, false, 0});
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(Path(""));
  int code = 0;
  {
    code = ExitCodeOf([&] { model_->RunTimeStep({0, 12, 10, 1, 2001}); });
  }
  std::filesystem::current_path(before);
  EXPECT_EQ(code, 199);
  EXPECT_THAT(Console(), HasSubstr("-------- Snowm odel: command line option -closeAfterDump "
                                   "active! ---------------------------------------------\n\n"
                                   " a dumpfile has been written and Hydmo aborts now.\n"));
  EXPECT_TRUE(std::filesystem::exists(Name("swes(1)_", 1)));
}

}  // namespace
}  // namespace hydmo::test
