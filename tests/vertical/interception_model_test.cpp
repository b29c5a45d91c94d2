// The interception model as a run builds it from its section and steps it: set-up
// errors with their codes and messages, the grids it reads and publishes, the canopy
// grids of the higher methods, warm starts, and steps on a small grid.
#include "vertical/interception_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "config/land_use_table.h"
#include "config/multilayer_table.h"
#include "core/grid_table.h"
#include "core/tracer_definition.h"
#include "snow_sections.h"
#include "sub_model_shell_test.h"
#include "vertical/land_use_model_test.h"
#include "vertical/snow_canopy.h"
#include "vertical/snow_model.h"

namespace hydmo::test {

// The shared shell cases are not for a sub-model that is built.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SubModelShellTest);

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr double kNodata = -9999;

// The 57 lines after switch and time step; a case changes single lines.
struct InterceptionSection {
  std::string moduleSwitch = "1";
  std::string timeStep = "60";
  std::array<std::string, 60> line = {
      "",
      "",
      "",
      "11       method",
      "tf.asc   throughfall grid",
      "0",
      "tf.stat 0",
      "ei.asc",
      "0",
      "ei.stat 0",
      "storage.asc",
      "0",
      "is.stat 0",
      "0.2      maximum water layer thickness",
      "2        readgrid",
      // Methods 21 and above.
      "sct.asc",
      "0",
      "sct.stat 0",
      "scrh.asc",
      "0",
      "scrh.stat 0",
      "scrad.asc",
      "0",
      "scrad.stat 0",
      "scw.asc",
      "0",
      "scw.stat 0",
      "load.asc",
      "0",
      "load.stat 0",
      "age.asc",
      "0",
      "age.stat 0",
      "alb.asc",
      "0",
      "alb.stat 0",
      "sub.asc",
      "0",
      "sub.stat 0",
      "unl.asc",
      "0",
      "unl.stat 0",
      "liq.asc",
      "0",
      "liq.stat 0",
      "1        minimum LAI",
      "0.1      minimum z0",
      "1.5      LAI scale",
      // Methods 31 and above.
      "eb.asc",
      "0",
      "eb.stat 0",
      "ct.asc",
      "0",
      "ct.stat 0",
      "cto.asc",
      "0",
      "cto.stat 0",
      "dummy.asc",
      "0",
      "dummy.stat 0",
  };
  int lastLine = 14;  // lines written: 14, 47 or 59

  InterceptionSection& Method(int method) {
    line[3] = std::to_string(method);
    lastLine = method >= 31 ? 59 : method >= 21 ? 47 : 14;
    return *this;
  }
  std::string Text() const {
    std::string text = "[other_model]\n1\n60\n[interception_model]\n" + moduleSwitch +
                       "   switch\n" + timeStep + "   time step in minutes\n";
    for (int i = 3; i <= lastLine; ++i) text += line[static_cast<std::size_t>(i)] + "\n";
    return text;
  }
};

class InterceptionTest : public LandUseModelTest<InterceptionModel> {
 protected:
  // Cases of a table start afresh through TearDown and SetUp.
  void SetUp() override {
    for (int i = 1; i < kGridTableLimit; ++i) table_[i].SetEmpty();
    console_.str("");
    SubModelContextTest::SetUp();
  }
  void TearDown() override {
    model_.reset();
    for (GridMatrix grid : grids_) memory_.FreeMatrix(grid, 1, 2, 1, 2);
    grids_.clear();
    LandUseModelTest::TearDown();
  }

  // A 2 x 2 grid holding value, under name at the next grid-table entry.
  GridMatrix AddGrid(const std::string& name, double value) {
    GridMatrix grid = memory_.matrix(1, 2, 1, 2, 2);
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 2; ++c) grid[r][c] = value;
    grids_.push_back(grid);
    GridTableEntry& entry = table_[table_.FirstFreeIndex(1)];
    RegisterNamedGrid(entry, name, grid);
    entry.firstRow = 1;
    entry.lastRow = 2;
    return grid;
  }
  // Everything methods 1 to 12 read, for layers 1..n.
  void AddInputs(int n, bool withInput = true) {
    for (int l = 1; l <= n; ++l) {
      const std::string s = std::to_string(l);
      AddGrid("landuse" + s, 1);
      AddGrid("leaf_area_index" + s, 2);
      AddGrid("vegetation_coverage_degree" + s, 0.8);
      AddGrid("RoughnessLength" + s, 0.5);
      AddGrid("SurfaceCanopyResistance" + s, 70);
      AddGrid("SurfaceIntercepResistance" + s, 20);
    }
    for (int l = 0; l <= n; ++l) {
      const std::string s = std::to_string(l);
      AddGrid("pot_transpiration" + s, 0.5);
      AddGrid("potential_InterceptionEvap" + s, 0.3);
      AddGrid("real_transpiration" + s, 0);
    }
    if (withInput) AddGrid("precipitation", 5);
    AddGrid("[elevation_model]", 500);
  }
  // What methods 21 and above read in addition.
  void AddCanopyInputs() {
    AddGrid("temperature", 2);
    AddGrid("AspectCorrectedGlobalRadiation", 200);
    AddGrid("wind_speed", 2);
    AddGrid("air_humidity", 0.8);
    AddGrid("cloudiness", 0.5);
  }
  void AddSnowInputs(int count) {
    const char* names[] = {"albedo", "snow_storage_total", "surftemp"};
    for (int i = 0; i < count; ++i) AddGrid(names[i], 1);
  }
  // A land-use table whose class 1 gives "IntercepCap" (none when negative).
  void UseLandUseTable(double intercepCap) {
    const std::string cap =
        intercepCap >= 0 ? "IntercepCap = " + std::to_string(intercepCap) + ";\n" : "";
    std::istringstream in(
        "1\n1 grass { method = VariableDayCount;\n  RootDist = 1.2; TReduWet = 0.95; HReduDry = "
        "3.45;\n" +
        cap +
        "  JulDays = 1, 120, 180, 250, 366;\n"
        "  Albedo = 0.2, 0.2, 0.2, 0.2, 0.2;\n  rsc = 70, 70, 70, 70, 70;\n"
        "  LAI = 2, 2, 2, 2, 2;\n  Z0 = 0.05, 0.05, 0.05, 0.05, 0.05;\n"
        "  VCF = 0.8, 0.8, 0.8, 0.8, 0.8;\n  RootDepth = 0.5, 0.5, 0.5, 0.5, 0.5;\n"
        "  AltDep = 0, 0, 0, 0, 0;\n}\n");
    landUse_ = ReadLandUseEntries(*diag_, in, 1);
    context_.landUseTable = landUse_;
  }
  const GridTableEntry& Entry(const std::string& gridName) const {
    return table_[model_->FindGrid(gridName, false)];
  }
  GridMatrix Grid(const std::string& gridName) const { return Entry(gridName).grid; }

  std::vector<GridMatrix> grids_;
};

TEST_F(InterceptionTest, SetUpFailures) {
  const struct {
    const char* name;
    int method;
    int line;           // changed line (0: none)
    const char* value;  // its new text
    int snowInputs;     // of "albedo", "snow_storage_total", "surftemp", in this order
    bool input;         // "precipitation" present
    int code;
    const char* message;
  } cases[] = {
      {"method 3 before any output line", 3, 0, "", 0, true, 1161,
       "method 3 is not supported in interception model (use one of 1, 2, 11, 12, 21, "
       "22, 31, 32)"},
      {"method 31 without albedo", 31, 0, "", 0, true, 1160,
       "Albedo not available in advanced snow interception model with canopy energy "
       "balance (should be available when an extended snow model is used)"},
      {"method 32 without total snow", 32, 0, "", 1, true, 1160,
       "total snow storage not available in advanced snow interception model with "
       "canopy energy balance (use any snow model to have this grid been created for you)"},
      {"method 31 without surftemp", 31, 0, "", 2, true, 1160,
       "snow surface temperatur not available in advanced snow interception model with "
       "canopy energy balance (in snow model, an energy balance approach should be used)"},
      {"no water input", 11, 0, "", 0, false, 33,
       "precipitation not found in memory,\nThese data are needed within interception_model"},
      {"unreadable thickness", 12, 13, "thick", 0, true, 17,
       "parameter interception storage maximum water layer thickness for "},
      {"unreadable statistics code", 12, 9, "ei.stat", 0, true, 17,
       "name potential interception statistics file for "},
      {"unreadable canopy LAI", 21, 45, "x", 0, true, 17,
       "minimum LAI value above which the snow canopy model will be started for"},
      {"unreadable energy code", 31, 56, "cto.stat", 3, true, 17,
       "name canopy energy balance output statistics file for "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    AddInputs(1, c.input);
    if (c.method >= 21) AddCanopyInputs();
    AddSnowInputs(c.snowInputs);
    InterceptionSection section;
    section.Method(c.method);
    if (c.method == 3) section.lastLine = 3;  // a read past the method would fail with 17
    if (c.line > 0) section.line[static_cast<std::size_t>(c.line)] = c.value;
    EXPECT_EQ(Build(section), c.code);
    // The console shows the entry without its level.
    EXPECT_THAT(Console(), HasSubstr(c.message));
    EXPECT_THAT(ReadFile(DiagnosticsFileName()), HasSubstr("level=\"0\""));
    if (model_) {
      EXPECT_EQ(model_->controlFile, nullptr);
    }
  }
}

TEST_F(InterceptionTest, MissingSectionEndsTheRun) {
  WriteControl("[other_model]\n1\n60\n");
  int error = -1;
  model_ = std::make_unique<InterceptionModel>(error, context_, nullptr, 200);
  EXPECT_EQ(error, 17);
  ExpectFatal("error in control file, [interception_model]; (EOF)not found!");
}

TEST_F(InterceptionTest, SwitchZeroOrRoutingOnlyLeavesItInactive) {
  for (const bool routingOnly : {false, true}) {
    SCOPED_TRACE(routingOnly);
    context_.routingOnly = routingOnly ? 1 : 0;
    InterceptionSection section;
    section.moduleSwitch = routingOnly ? "1" : "0";
    ASSERT_EQ(Build(section), 0);
    EXPECT_EQ(model_->IsActive(), 0);
    EXPECT_EQ(model_->GetMethod(), 0);
    EXPECT_EQ(model_->controlFile, nullptr);
    EXPECT_EQ(model_->FindGrid("throughfall0", false), 0);
    EXPECT_EQ(table_.FirstFreeIndex(1), 2);
    model_->SetSnowTransition(0.5, 1);
    EXPECT_EQ(model_->SnowTransition().T0R, 0);
    int error = -1;
    model_->SetupTracers(error, 2, nullptr, nullptr, 200);
    EXPECT_EQ(error, 0);
    EXPECT_NO_THROW(model_->RunTimeStep({0, 12, 1, 1, 2001}));
    EXPECT_NO_THROW(model_->FlushBuffers());
    model_->FreeTracers();
    model_->ReleaseModule();
  }
  EXPECT_THAT(ReadFile(DiagnosticsFileName()), ::testing::Not(HasSubstr("level=\"0\"")));
}

TEST_F(InterceptionTest, LayerGridsAndTheirFileNames) {
  const struct {
    const char* storageName;
    int layers;
    const char* layerName;  // of the last layer
  } cases[] = {
      {"storage.asc", 2, "storage_Layer_2.asc"},
      {"intstor", 1, "intstor_Layer_1"},
      {"a.b.asc", 1, "a.b_Layer_1.asc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.storageName);
    TearDown();
    SetUp();
    if (c.layers > 1) UseLayers(c.layers);
    AddInputs(c.layers);
    const int first = table_.FirstFreeIndex(1);
    InterceptionSection section;
    section.Method(12);
    section.line[10] = c.storageName;
    ASSERT_EQ(Build(section), 0) << Console();
    EXPECT_EQ(model_->GetMethod(), 12);
    // Three consecutive entries per layer, layer 0 first: storage, evaporation, throughfall.
    for (int l = 0; l <= c.layers; ++l) {
      const std::string s = std::to_string(l);
      EXPECT_EQ(model_->FindGrid("interception_storage" + s, false), first + 3 * l);
      EXPECT_EQ(model_->FindGrid("interception_evaporation" + s, false), first + 3 * l + 1);
      EXPECT_EQ(model_->FindGrid("throughfall" + s, false), first + 3 * l + 2);
    }
    EXPECT_EQ(table_.FirstFreeIndex(1), first + 3 * (c.layers + 1));
    EXPECT_EQ(Entry("interception_storage0").fileName, c.storageName);
    EXPECT_EQ(Entry("interception_storage" + std::to_string(c.layers)).fileName, c.layerName);
    EXPECT_EQ(Entry("throughfall1").fileName, "tf_Layer_1.asc");
    EXPECT_EQ(model_->TemperatureMean(), nullptr);
  }
}

TEST_F(InterceptionTest, Method1TakesTheSnowOutflowWhenThereIsOne) {
  for (const bool snow : {false, true}) {
    SCOPED_TRACE(snow);
    TearDown();
    SetUp();
    AddInputs(1);  // "precipitation" 5
    if (snow) AddGrid("snowcover_outflow", 2);
    InterceptionSection section;
    section.Method(1);
    section.line[13] = "0";  // capacity 0: everything passes
    ASSERT_EQ(Build(section), 0) << Console();
    model_->RunTimeStep({0, 12, 1, 1, 2001});
    EXPECT_EQ(Grid("throughfall0")[1][1], snow ? 2 : 5);
  }
}

TEST_F(InterceptionTest, Method21ReadsItsCanopyLinesAndSteps) {
  AddInputs(1);
  AddCanopyInputs();
  InterceptionSection section;
  section.Method(21);
  ASSERT_EQ(Build(section), 0) << Console();
  EXPECT_EQ(model_->GetMethod(), 21);
  const InterceptionParameters& p = model_->Parameters();
  EXPECT_EQ(p.minLeafAreaIndex, 1);
  EXPECT_EQ(p.minRoughnessLength, 0.1);
  EXPECT_EQ(p.leafAreaIndexScale, 1.5);
  // The four "snow canopy load" triples are load, age, albedo and sublimation.
  const struct {
    const char* grid;
    const char* file;
    double initial;
  } grids[] = {
      {"Snow_canopy_load", "load.asc", 0},        {"Snow_canopy_albedo", "alb.asc", 0.2},
      {"Snow_canopy_age", "age.asc", 0},          {"Snow_canopy_sublim", "sub.asc", 0},
      {"Snow_canopy_unload_solid", "unl.asc", 0}, {"Snow_canopy_unload_liquid", "liq.asc", 0},
      {"Snow_canopy_temperature", "sct.asc", 0},  {"Snow_canopy_rh", "scrh.asc", 0},
      {"Snow_canopy_rad", "scrad.asc", 0},        {"Snow_canopy_wind", "scw.asc", 0},
      {"Snow_canopy_IR_radiation", "SCN_IR", 0},
  };
  const int first = model_->FindGrid("Snow_canopy_load", false);
  EXPECT_EQ(first, model_->FindGrid("throughfall1", false) + 1);
  for (std::size_t k = 0; k < std::size(grids); ++k) {
    SCOPED_TRACE(grids[k].grid);
    EXPECT_EQ(model_->FindGrid(grids[k].grid, false), first + static_cast<int>(k));
    EXPECT_EQ(Entry(grids[k].grid).fileName, grids[k].file);
    EXPECT_EQ(Grid(grids[k].grid)[2][2], grids[k].initial);
  }
  EXPECT_EQ(model_->FindGrid("CEB_DUMMY", false), 0);
  ASSERT_NE(model_->TemperatureMean(), nullptr);
  EXPECT_EQ(model_->TemperatureMean()->MaxDepth(), 24);

  EXPECT_EQ(ExitCodeOf([&] { model_->RunTimeStep({0, 12, 1, 1, 2001}); }), 0);
  EXPECT_THAT(Console(), ::testing::Not(HasSubstr("FATAL")));
  EXPECT_EQ(model_->TemperatureMean()->Count(), 1);
}

TEST_F(InterceptionTest, TemperatureSnapshotsOfOneDay) {
  const struct {
    const char* step;
    int depth;
  } cases[] = {{"60", 24}, {"1440", 1}, {"30", 24}, {"90", 16}};
  auto build = [&](const char* step) {
    TearDown();
    SetUp();
    AddInputs(1);
    AddCanopyInputs();
    InterceptionSection section;
    section.Method(22);
    section.timeStep = step;
    return Build(section);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    ASSERT_EQ(build(c.step), 0) << Console();
    ASSERT_NE(model_->TemperatureMean(), nullptr);
    EXPECT_EQ(model_->TemperatureMean()->MaxDepth(), c.depth);
  }
  // A step of two days does not divide a day: the section is refused.
  EXPECT_EQ(build("2880"), exit_codes::kControlFileKey);
}

TEST_F(InterceptionTest, CanopyGridsNeedFifteenFreeEntries) {
  for (const int firstFree : {979, 980}) {
    SCOPED_TRACE(firstFree);
    TearDown();
    SetUp();
    AddInputs(1);
    AddCanopyInputs();
    while (table_.FirstFreeIndex(1) < firstFree) AddGrid("filler", 0);
    InterceptionSection section;
    section.Method(21);
    // One layer takes six entries; the canopy grids then start at firstFree + 6.
    if (firstFree + 6 + 14 < 1000) {
      EXPECT_EQ(Build(section), 0) << Console();
    } else {
      EXPECT_EQ(Build(section), 12);
      ExpectFatal("no free grid left1000");
    }
  }
}

// The 2 x 2 run on one process:
//   (1,1) own cell, no glacier      (1,2) owned by process 1
//   (2,1) half glacier              (2,2) all glacier
TEST_F(InterceptionTest, StepOnOwnCellsGlaciersAndOtherProcesses) {
  const struct {
    const char* name;
    double intercepCap;  // < 0: not in the table
    bool table;
    double thickness;
    double throughfall, storage, evaporation;
  } cases[] = {
      // Capacity 1 mm/LAI × LAI 2 = 2 mm: 5 mm on cover 0.8 give 3 through, 1.5 held.
      {"IntercepCap", 1, true, 0.2, 3, 1.5, 0.5},
      // No "IntercepCap": LAI 2 × 1 mm thickness.
      {"thickness", -1, true, 1, 3, 1.5, 0.5},
      {"no land-use table", -1, false, 1, 3, 1.5, 0.5},
      // "IntercepCap" 0: all 5 mm drip, nothing evaporates.
      {"IntercepCap 0", 0, true, 1, 5, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.table) UseLandUseTable(c.intercepCap);
    AddInputs(1);
    GridMatrix regions = AddGrid("MPIRegions", 0);
    regions[1][2] = 1;
    GridMatrix glacier = AddGrid("GlacierizedCells", 0);
    glacier[2][1] = 0.5;
    glacier[2][2] = 1;
    InterceptionSection section;
    section.Method(11);
    section.line[6] = "tf.stat 1001";
    section.line[13] = std::to_string(c.thickness);
    ASSERT_EQ(Build(section), 0) << Console();
    model_->RunTimeStep({0, 12, 1, 1, 2001});
    model_->FlushBuffers();

    for (const char* layer : {"0", "1"}) {
      SCOPED_TRACE(layer);
      const std::string s = layer;
      EXPECT_NEAR(Grid("throughfall" + s)[1][1], c.throughfall, 1e-12);
      EXPECT_NEAR(Grid("interception_storage" + s)[1][1], c.storage, 1e-12);
      EXPECT_NEAR(Grid("interception_evaporation" + s)[1][1], c.evaporation, 1e-12);
      EXPECT_NEAR(Grid("pot_transpiration" + s)[1][1], 0.5 - c.evaporation, 1e-12);
      // Another process's cell: no fluxes, the storage keeps its value.
      EXPECT_EQ(Grid("throughfall" + s)[1][2], kNodata);
      EXPECT_EQ(Grid("interception_evaporation" + s)[1][2], kNodata);
      EXPECT_EQ(Grid("interception_storage" + s)[1][2], 0);
      EXPECT_EQ(Grid("pot_transpiration" + s)[1][2], 0.5);
      // Half glacier: the storage is that of the vegetated half.
      EXPECT_NEAR(Grid("interception_storage" + s)[2][1], c.storage, 1e-12);
      // All glacier: nothing held, the demand untouched.
      EXPECT_EQ(Grid("interception_storage" + s)[2][2], 0);
      EXPECT_EQ(Grid("interception_evaporation" + s)[2][2], 0);
      EXPECT_EQ(Grid("pot_transpiration" + s)[2][2], 0.5);
    }
    EXPECT_NEAR(Grid("throughfall0")[2][1], 0.5 * 5 + 0.5 * c.throughfall, 1e-12);
    EXPECT_EQ(Grid("throughfall0")[2][2], 5);
    // Layer 1 of the glacier cell keeps its throughfall of the step before (0).
    EXPECT_EQ(Grid("throughfall1")[2][2], 0);

    // Zone mean of throughfall0: (1,1) weight 1, (2,1) interception with weight 0.5 and
    // glacier 0 with weight 0.5, (2,2) 0 with weight 1: 1.5 · tf / 3.
    char expected[32];
    std::snprintf(expected, sizeof expected, "\t%.4f", 1.5 * c.throughfall / 3);
    const std::vector<std::string> lines = ReadLines(Path("tf.stat"));
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.back(), HasSubstr(expected));
    EXPECT_THAT(ReadFile(Path("tf.stat")), HasSubstr("throughfall_in_mm_layer_0_"));
  }
}

TEST_F(InterceptionTest, TwoLayersPassTheWaterDown) {
  UseLayers(2);
  UseLandUseTable(-1);
  AddInputs(2);  // LAI 2, cover 0.8, T_p 0.5 in every layer (0.5 in layer 0 as well)
  InterceptionSection section;
  section.Method(11);
  section.line[13] = "1";  // capacity 2 mm
  ASSERT_EQ(Build(section), 0) << Console();
  Grid("pot_transpiration0")[1][1] = 1;
  model_->RunTimeStep({0, 12, 1, 1, 2001});
  // Layer 1 as in the one-layer case: 3 through, 1.5 held, 0.5 evaporated. Layer 2 takes
  // 3: 0.6 through, 2.4 held, 0.4 spill: 1 through; 0.5 evaporates: 1.5 held.
  EXPECT_NEAR(Grid("throughfall1")[1][1], 3, 1e-12);
  EXPECT_NEAR(Grid("throughfall2")[1][1], 1, 1e-12);
  EXPECT_NEAR(Grid("throughfall0")[1][1], 1, 1e-12);
  EXPECT_NEAR(Grid("interception_storage0")[1][1], 3, 1e-12);
  EXPECT_NEAR(Grid("interception_evaporation0")[1][1], 1, 1e-12);
  EXPECT_NEAR(Grid("pot_transpiration0")[1][1], 0, 1e-12);
}

// One non-evaporating tracer of at most 100 mg/l on the one-layer run.
class InterceptionTracerTest : public InterceptionTest {
 protected:
  InterceptionTracerTest() {
    tracers_[1].name = "cl_";
    tracers_[1].max_conc = 100;
    tracers_[1].gridext = "asc";
    tracers_[1].statext = "sta";
  }
  // Builds the run of the method; returns the error of the tracer set-up.
  int BuildWithTracer(int method) {
    UseLandUseTable(1);
    InterceptionSection section;
    section.Method(method);
    const int built = Build(section);
    return built != 0 ? built : SetUpTracer();
  }
  int SetUpTracer() {
    int error = -1;
    model_->SetupTracers(error, 1, tracers_, nullptr, 200);
    return error;
  }
  TracerDefinition tracers_[2];
};

TEST_F(InterceptionTracerTest, TracerFollowsTheThroughfall) {
  AddInputs(1);
  EXPECT_EQ(BuildWithTracer(11), 33);
  // Before the snow model (method 11) the snow's outflow is not this step's water.
  EXPECT_THAT(Console(), HasSubstr("concflux_tracer_1_irrigation or concflux_tracer_1_input"));
  EXPECT_THAT(Console(), Not(HasSubstr("concflux_tracer_1_snow_model")));
  model_->FreeTracers();

  AddGrid("concflux_tracer_1_input", 2);
  AddGrid("concflux_tracer_1_snow_model", 7);
  ASSERT_EQ(SetUpTracer(), 0) << Console();
  model_->RunTimeStep({0, 12, 1, 1, 2001});
  // 5 mm at 2: 2 pass uncovered, 8 held in 4 mm, half of it spills: 4 stay, 6 leave in
  // 3 mm at 2.
  EXPECT_NEAR(Grid("concstor_tracer_1_interception_model")[1][1], 4, 1e-12);
  EXPECT_NEAR(Grid("concflux_tracer_1_interception_model")[1][1], 2, 1e-12);
  model_->FreeTracers();
}

// After the snow model (method 2) the water comes from the snow cover, and with it the
// snow's outflow concentration.
TEST_F(InterceptionTracerTest, TracerAfterTheSnowTakesTheSnowOutflowConcentration) {
  AddInputs(1);
  AddGrid("snowcover_outflow", 5);
  AddGrid("concflux_tracer_1_input", 2);
  AddGrid("concflux_tracer_1_snow_model", 7);
  ASSERT_EQ(BuildWithTracer(2), 0) << Console();
  model_->RunTimeStep({0, 12, 1, 1, 2001});
  // Whatever is held or spilled, all of it arrived at 7.
  EXPECT_GT(Grid("concstor_tracer_1_interception_model")[1][1], 0);
  EXPECT_NEAR(Grid("concflux_tracer_1_interception_model")[1][1], 7, 1e-12);
  model_->FreeTracers();
}

// Canopy cells of the 2 x 2 run, method 21, LAI threshold 1, z0 threshold 0.1, scale 1.5:
//   (1,1) LAI 2, z0 0.5: canopy      (1,2) LAI 1 = threshold: none
//   (2,1) z0 0.1 = threshold: none    (2,2) all glacier: not computed
class CanopyTest : public InterceptionTest {
 protected:
  // Method 21 or 31 on the fixture above, at air temperature t (°C) everywhere.
  void BuildCanopy(int method, double t) {
    AddInputs(1);  // P 5, LAI 2, cover 0.8, z0 0.5, T_p 0.5
    AddCanopyInputs();
    if (method >= 31) AddSnowInputs(3);
    GridMatrix glacier = AddGrid("GlacierizedCells", 0);
    glacier[2][2] = 1;
    InterceptionSection section;
    section.Method(method);
    section.line[44] = "liq.stat 1001";
    ASSERT_EQ(Build(section), 0) << Console();
    model_->SetSnowTransition(0, 1);
    Grid("leaf_area_index1")[1][2] = 1;
    Grid("RoughnessLength1")[2][1] = 0.1;
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 2; ++c) Grid("temperature")[r][c] = t;
  }
  // The record the step fills for cell (1,1) after one snapshot of t.
  static SnowCanopyCell Record(double t, double snowShare) {
    SnowCanopyCell x = InitSnowCanopyCell();
    x.airTemperature = t + 273.16;
    x.dailyMeanTemperature = t + 273.16;
    x.temperatureOffset = std::clamp(t / 3, -2.0, 2.0);
    x.relativeHumidity = 80;
    x.precipitation = 5;
    x.snowfall = 5 * snowShare;
    x.rain = 5 * (1 - snowShare);
    x.shortWave = 200;
    x.windSpeed = 2;
    x.cloudCover = 0.5;
    x.timeStep = 3600;
    x.leafAreaIndex = 3;  // 2 · 1.5
    return x;
  }
};

TEST_F(CanopyTest, BranchesOfTheCells) {
  const struct {
    double t;          // °C
    double snowShare;  // T0R 0, transzone 1
    double liquid;     // mm leaving the canopy as water at (1,1)
  } cases[] = {
      {1, 0, 5},
      {0, 0.5, 2.5},  // 0 °C below the canopy too: no melt
      {-1, 1, 0},     // 272.16 K + B/3 stays below 273.16 K
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    TearDown();
    SetUp();
    BuildCanopy(21, c.t);
    model_->RunTimeStep({0, 12, 1, 1, 2001});
    model_->FlushBuffers();

    SnowCanopyCell x = Record(c.t, c.snowShare);
    RunSnowCanopyStep(x);
    EXPECT_NEAR(Grid("Snow_canopy_unload_liquid")[1][1], c.liquid, 1e-12);
    // Water balance of the canopy: P = liquid + unloaded snow + load + sublimation.
    EXPECT_NEAR(Grid("Snow_canopy_unload_liquid")[1][1] + Grid("Snow_canopy_unload_solid")[1][1] +
                    Grid("Snow_canopy_load")[1][1] + Grid("Snow_canopy_sublim")[1][1],
                5, 1e-12);
    EXPECT_NEAR(Grid("Snow_canopy_unload_solid")[1][1], x.snowfall, 1e-12);
    EXPECT_NEAR(Grid("Snow_canopy_load")[1][1], x.load, 1e-12);
    EXPECT_NEAR(Grid("Snow_canopy_sublim")[1][1], x.sublimation, 1e-12);
    EXPECT_NEAR(Grid("Snow_canopy_albedo")[1][1], x.albedo, 1e-12);
    EXPECT_NEAR(Grid("Snow_canopy_age")[1][1], x.age, 1e-12);
    EXPECT_NEAR(Grid("Snow_canopy_temperature")[1][1], x.airTemperature - 273.16, 1e-12);
    EXPECT_NEAR(Grid("Snow_canopy_IR_radiation")[1][1], x.longWave, 1e-9);
    // Below the canopy: e^(−0.41 · 3) of the sun, e^(−0.36 · 3) of the wind, humidity
    // raised by a tenth of B = 0.55 + 0.29 ln 3 (or saturated by melt).
    EXPECT_NEAR(Grid("Snow_canopy_rad")[1][1], 200 * std::exp(-1.23), 1e-12);
    EXPECT_NEAR(Grid("Snow_canopy_wind")[1][1], 2 * std::exp(-1.08), 1e-12);
    EXPECT_NEAR(Grid("Snow_canopy_rh")[1][1], 0.8 * (1 + 0.1 * (0.55 + 0.29 * std::log(3.0))),
                1e-12);

    // No canopy where the LAI or z0 only equals its threshold: the open field passes.
    for (const auto& [r, col] : {std::pair{1, 2}, std::pair{2, 1}}) {
      SCOPED_TRACE(col);
      EXPECT_EQ(Grid("Snow_canopy_unload_liquid")[r][col], 5);
      EXPECT_EQ(Grid("Snow_canopy_unload_solid")[r][col], 0);
      EXPECT_EQ(Grid("Snow_canopy_albedo")[r][col], 0.2);
      EXPECT_EQ(Grid("Snow_canopy_load")[r][col], 0);
      EXPECT_EQ(Grid("Snow_canopy_temperature")[r][col], c.t);
      EXPECT_EQ(Grid("Snow_canopy_rh")[r][col], 0.8);
      EXPECT_EQ(Grid("Snow_canopy_rad")[r][col], 200);
      EXPECT_EQ(Grid("Snow_canopy_wind")[r][col], 2);
      EXPECT_EQ(Grid("Snow_canopy_IR_radiation")[r][col], 0);
    }
    // The glacier cell keeps the canopy values it had (the initial ones).
    EXPECT_EQ(Grid("Snow_canopy_unload_liquid")[2][2], 0);
    EXPECT_EQ(Grid("Snow_canopy_albedo")[2][2], 0.2);
    EXPECT_EQ(Grid("throughfall0")[2][2], 5);

    // The storage takes only the liquid output: capacity 0.2 · 2 = 0.4 mm, cover 0.8.
    const double held = std::min(0.8 * c.liquid, 0.4);
    EXPECT_NEAR(Grid("throughfall0")[1][1], c.liquid - held, 1e-12);
    EXPECT_NEAR(Grid("interception_evaporation0")[1][1], held, 1e-12);  // T_p 0.5 ≥ held

    // Zone mean of the liquid output over the three cells that are not all glacier.
    char expected[32];
    std::snprintf(expected, sizeof expected, "\t%.4f", (c.liquid + 5 + 5) / 3);
    const std::vector<std::string> lines = ReadLines(Path("liq.stat"));
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.back(), HasSubstr(expected));
    EXPECT_THAT(ReadFile(Path("liq.stat")), HasSubstr("SCN_Output_rain_mm_per_time_step"));
  }
}

TEST_F(CanopyTest, HeldSnowCarriesOverToTheNextStep) {
  BuildCanopy(21, -5);
  model_->RunTimeStep({0, 12, 1, 1, 2001});
  const double load = Grid("Snow_canopy_load")[1][1];
  const double albedo = Grid("Snow_canopy_albedo")[1][1];
  ASSERT_GT(load, 0);
  EXPECT_NEAR(albedo, 0.8, 1e-12);  // 5 mm in an hour is fresh snow
  Grid("precipitation")[1][1] = 0;
  model_->RunTimeStep({0, 13, 1, 1, 2001});
  SnowCanopyCell x = Record(-5, 1);
  x.precipitation = x.snowfall = x.rain = 0;
  x.previousLoad = load;
  x.albedo = albedo;
  x.age = 1.0 / 24;
  RunSnowCanopyStep(x);
  EXPECT_NEAR(Grid("Snow_canopy_load")[1][1], x.load, 1e-12);
  EXPECT_NEAR(Grid("Snow_canopy_albedo")[1][1], 0.1 + 0.7 * std::exp(-0.1 / 24), 1e-12);
  EXPECT_NEAR(Grid("Snow_canopy_age")[1][1], 2.0 / 24, 1e-12);
  EXPECT_NEAR(Grid("Snow_canopy_load")[1][1] + Grid("Snow_canopy_sublim")[1][1], load, 1e-12);
}

TEST_F(CanopyTest, OneSnapshotPerClockHour) {
  InterceptionSection section;
  AddInputs(1);
  AddCanopyInputs();
  GridMatrix regions = AddGrid("MPIRegions", 0);
  regions[1][2] = 1;
  section.Method(22);
  section.timeStep = "30";
  ASSERT_EQ(Build(section), 0) << Console();
  const struct {
    int minute, hour;
    double t;
    int count;
    double mean;
  } steps[] = {{0, 12, 2, 1, 2}, {30, 12, 8, 1, 2}, {0, 13, 4, 2, 3}, {0, 14, 6, 3, 4}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.hour * 60 + s.minute);
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 2; ++c) Grid("temperature")[r][c] = s.t;
    model_->RunTimeStep({s.minute, s.hour, 1, 1, 2001});
    EXPECT_EQ(model_->TemperatureMean()->Count(), s.count);
    EXPECT_DOUBLE_EQ(model_->TemperatureMean()->CellMean(1, 1), s.mean);
    // Another process's cell is not copied.
    EXPECT_EQ(model_->TemperatureMean()->CellMean(1, 2), 0);
  }
}

// Method 31 at −3 °C:
//   (1,1) canopy, snow on the ground      (1,2) canopy, no snow on the ground
//   (2,1) LAI 0.5: no canopy               (2,2) canopy, snow, canopy at 270 K before
TEST_F(CanopyTest, CanopyTemperatureOfTheEnergyBalance) {
  BuildCanopy(31, -3);
  Grid("GlacierizedCells")[2][2] = 0;
  Grid("leaf_area_index1")[1][2] = 2;
  Grid("leaf_area_index1")[2][1] = 0.5;
  Grid("RoughnessLength1")[2][1] = 0.5;
  Grid("snow_storage_total")[1][2] = 0;
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 2; ++c) {
      Grid("albedo")[r][c] = 0.8;
      Grid("surftemp")[r][c] = 268;
    }
  Grid("CEB_Canopy_Temperature_Old")[2][2] = 270;
  model_->RunTimeStep({0, 12, 1, 1, 2001});

  for (const auto& [r, c, previous] : {std::tuple{1, 1, 0.0}, std::tuple{2, 2, 270.0}}) {
    SCOPED_TRACE(r);
    SnowCanopyCell x = Record(-3, 1);
    RunSnowCanopyStep(x);
    const double Ts = x.airTemperature;
    x.snowSurfaceTemperature = 268;
    x.shortWaveAbove = 200;
    x.groundSnowAlbedo = 0.8;
    x.canopyAlbedo = 0.2;  // the canopy snow's albedo of the step before
    x.canopyTemperature = Ts + 0.5;
    x.previousCanopyTemperature = previous != 0 ? previous : Ts + 0.5;
    SolveCanopyTemperature(x);
    EXPECT_LT(std::fabs(Grid("Canopy_Energy_balance")[r][c]), 1);
    EXPECT_NEAR(Grid("Canopy_Energy_balance")[r][c], x.energyResidual, 1e-9);
    EXPECT_NEAR(Grid("CEB_Canopy_Temperature")[r][c], x.canopyTemperature, 1e-9);
    EXPECT_NEAR(Grid("CEB_Canopy_Temperature_Old")[r][c], x.canopyTemperature, 1e-9);
    EXPECT_NEAR(Grid("CEB_DUMMY")[r][c], x.canopyTemperature - 270.16, 1e-9);
    EXPECT_NEAR(Grid("Snow_canopy_IR_radiation")[r][c], x.longWave, 1e-9);
  }
  // No snow on the ground: the canopy takes the sub-canopy temperature.
  SnowCanopyCell x = Record(-3, 1);
  RunSnowCanopyStep(x);
  EXPECT_EQ(Grid("Canopy_Energy_balance")[1][2], 0);
  EXPECT_NEAR(Grid("CEB_Canopy_Temperature")[1][2], x.airTemperature, 1e-12);
  EXPECT_NEAR(Grid("CEB_Canopy_Temperature_Old")[1][2], x.airTemperature, 1e-12);
  EXPECT_EQ(Grid("CEB_DUMMY")[1][2], 0);
  // No canopy: the air temperature in K.
  EXPECT_EQ(Grid("Canopy_Energy_balance")[2][1], 0);
  EXPECT_NEAR(Grid("CEB_Canopy_Temperature")[2][1], 270.15, 1e-12);
  EXPECT_NEAR(Grid("CEB_Canopy_Temperature_Old")[2][1], 270.15, 1e-12);
}

TEST_F(CanopyTest, SnowModelTakesTheSubCanopyGrids) {
  AddInputs(1);
  AddCanopyInputs();
  AddGrid("corr_temperature", -5);
  AddGrid("zonegrid_soilmodel", 1);
  AddGrid("albedo", 0.8);
  InterceptionSection section;
  section.Method(21);
  WriteControl(section.Text() + "[snow_model]\n" + Join(DefaultSnowLines(2), 43));
  int error = -1;
  model_ = std::make_unique<InterceptionModel>(error, context_, nullptr, 200);
  ASSERT_EQ(error, 0) << Console();
  SnowModel snow(error, context_, nullptr, 200);
  ASSERT_EQ(error, 0) << Console();
  model_->SetSnowTransition(snow.GetT0R(), snow.GetTransitionZone());
  EXPECT_EQ(model_->SnowTransition().T0R, 0.5);
  EXPECT_EQ(model_->SnowTransition().transzone, 1);
  snow.SelectInputGrids(1);
  model_->RunTimeStep({0, 12, 1, 1, 2001});

  const SnowModel::SelectedInputs& s = snow.Selected();
  EXPECT_EQ(s.temperatureName, "Snow_canopy_temperature");
  EXPECT_EQ(s.windName, "Snow_canopy_wind");
  EXPECT_EQ(s.waterInputName, "throughfall0");
  EXPECT_EQ(s.temperature, Grid("Snow_canopy_temperature"));
  EXPECT_EQ(s.wind, Grid("Snow_canopy_wind"));
  EXPECT_EQ(s.canopySnow, Grid("Snow_canopy_unload_solid"));
  EXPECT_EQ(s.canopyLongWave, Grid("Snow_canopy_IR_radiation"));
  // At −5 °C (T0R 0.5, transzone 1) all 5 mm fall as snow: what the canopy does not hold
  // reaches the snow model's grid, and the sub-canopy wind is e^(−0.36 · 3) of 2 m/s.
  EXPECT_NEAR(
      s.canopySnow[1][1] + Grid("Snow_canopy_load")[1][1] + Grid("Snow_canopy_sublim")[1][1], 5,
      1e-12);
  EXPECT_GT(s.canopySnow[1][1], 0);
  EXPECT_NEAR(s.wind[1][1], 2 * std::exp(-1.08), 1e-12);
  EXPECT_LT(s.temperature[1][1], 0);
  snow.ReleaseModule();
}

}  // namespace
}  // namespace hydmo::test
