// Construction of the surface routing: its section, the step bounds, the grids it takes,
// registers and releases, and the faults of its set-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/zone_statistic.h"
#include "surface_routing_fixture.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

//   column 1 2 3 4
//   row 1   1 1 1 1      a 3 x 4 basin sloping to the south; land uses by column,
//   row 2   1 1 1 1      column 4 without land use
//   row 3   1 1 1 1
SurfaceDomain Slope() {
  SurfaceDomain d;
  d.rows = 3;
  d.cols = 4;
  // The ground falls 1 m per row to the south and rises 0.1 m per column, so cell (1,1) lies at
  // 99.1 m and cell (3,4) at 97.4 m.
  d.elevation = [](int r, int c) { return 100.0 - r + 0.1 * c; };
  d.landUse = [](int, int c) { return c <= 3 ? static_cast<double>(c) : kSurfaceNodata; };
  return d;
}

// Each test starts on the slope, changes the section, the domain or the grid table, and then calls
// Rebuild. The exit code and the console text tell how the build went; model_ may only be used
// after a build that returned 0.
class SurfaceRoutingSetUpTest : public SurfaceRoutingTest {
 protected:
  void SetUp() override {
    SurfaceRoutingTest::SetUp();
    // Runs after the base set-up. Tests that need another domain either call UseFreshDomain or
    // alter domain_, table_ and ranges_ by hand before they build.
    UseDomain(Slope());
  }
  // Builds, and when that fails, the model is dropped so that the next case starts anew.
  int Rebuild(const SurfaceSection& section, int substeps = 1) {
    // The previous model goes before the new one is built, so that two models never share the
    // table and the console during a build.
    model_.reset();
    const int error = Build(section, substeps);
    if (error != 0) model_.reset();
    return error;
  }
};

// P = 60 · 60 min / N s; the bounds become P / floor(P / bound).
TEST_F(SurfaceRoutingSetUpTest, StepBoundsBecomeWholeFractionsOfTheSubStep) {
  // With P = 3600 s, a bound of 700 s gives floor(5.14) = 5 parts of 720 s, and 7 s gives
  // floor(514.3) = 514 parts of 7.00389 s. A bound longer than P would give 0 parts; one part is
  // expected then, so 5000 s becomes 3600 s. Four sub-steps make P = 900 s, which cuts 1000 s to
  // 900 s.
  struct Case {
    const char* name;
    const char* shortest;
    const char* longest;
    int substeps;
    double s;
    double l;
    const char* info;     // the longest step's message, or none
    const char* warning;  // the shortest step's message, or none
  } cases[] = {
      {"longest rounded up", "1", "700", 1, 1, 720,
       "longest allowed subtimestep changed from 700 to 720. Must be integer fraction of time "
       "step in seconds.",
       nullptr},
      {"shortest of 7 s", "7", "600", 1, 3600.0 / 514, 600, nullptr,
       "shortest allowed subtimestep changed from 7 to 7.00389. Must be integer fraction of time "
       "step in seconds."},
      {"longest above the sub-step", "1", "5000", 1, 1, 3600,
       "longest allowed subtimestep changed from 5000 to 3600. Must be integer fraction of time "
       "step in seconds.",
       nullptr},
      {"sub-step of 900 s", "2", "1000", 4, 2, 900,
       "longest allowed subtimestep changed from 1000 to 900.", nullptr},
      {"dividing bounds", "2", "900", 1, 2, 900, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The console text grows over the cases. Only what is added after this mark counts for the
    // check that a message is absent, since earlier cases have printed the same words.
    const std::size_t before = Console().size();
    SurfaceSection section;
    section.shortest = c.shortest;
    section.longest = c.longest;
    ASSERT_EQ(Rebuild(section, c.substeps), 0) << Console();
    EXPECT_DOUBLE_EQ(model_->Parameters().flow.shortestStep, c.s);
    EXPECT_DOUBLE_EQ(model_->Parameters().flow.longestStep, c.l);
    const std::string added = Console().substr(before);
    // A changed longest step is reported at level 3, a changed shortest step at level 2. A case
    // with nullptr demands that the bound was left alone without a message.
    for (auto [text, level] : {std::pair{c.info, 3}, {c.warning, 2}}) {
      const std::string kind = level == 3 ? "longest" : "shortest";
      if (text != nullptr)
        ExpectEntry(level, text);
      else
        EXPECT_THAT(added, Not(HasSubstr(kind + " allowed subtimestep changed")));
    }
  }
}

TEST_F(SurfaceRoutingSetUpTest, MethodOutsideOneToSixEndsTheRun) {
  // The two values lie directly beside the valid range 1 to 6, so a bound that is off by one shows
  // up at either end.
  for (const char* method : {"0", "7"}) {
    SCOPED_TRACE(method);
    SurfaceSection section;
    section.method = method;
    EXPECT_EQ(Rebuild(section), exit_codes::kFlowPathMethod);
    ExpectEntry(0, std::string("\n-----------------error------------\ninvalid method (") + method +
                       ") read for SurfaceRoutingModel\n");
  }
}

// The glacier grids end the run before the section's first value is read: an unreadable
// method would otherwise end it with 17.
TEST_F(SurfaceRoutingSetUpTest, GlacierGridsEndTheRunBeforeAnyValue) {
  for (const char* grid : {"GlacierizedCells", "GlacierCodes"}) {
    SCOPED_TRACE(grid);
    const int entry = TableIndex("river_links") + 1;
    Add(entry, grid, [](int, int) { return 0.0; });
    SurfaceSection section;
    section.method = "not-a-number";
    EXPECT_EQ(Rebuild(section), exit_codes::kSiltingUpWithGlaciers);
    ExpectEntry(0,
                "error: Surface routing module cannot be used when glacier model is active. "
                "Remove grids for glacier codes and glaciated cell fractions from the grid list");
    // With the name gone from the table, the next pass meets its own glacier grid alone, and a
    // failure can be traced to that one grid.
    table_[entry].gridName = "no longer a glacier grid";
  }
}

TEST_F(SurfaceRoutingSetUpTest, BadValuesOfTheSectionEndTheRun) {
  struct Case {
    const char* name;
    // The pointer to member lets a case name the one text field it spoils, while the other fields
    // keep their defaults.
    std::string SurfaceSection::*field;
    const char* value;
    const char* message;
  } cases[] = {
      {"unreadable crop depth", &SurfaceSection::cropDepth, "deep",
       "error in control file, minimum flow depth to take into account the roughness of the "
       "crops [m] in ; SurfaceRoutingModelnot found!"},
      {"negative tolerance", &SurfaceSection::wakeTolerance, "-0.1",
       "error in control file, maximum iteration error for A_NL [m] in SurfaceRoutingModel = -0.1: "
       "a number from 0 is needed"},
      {"no iterations", &SurfaceSection::velocitySteps, "0",
       "error in control file, maximum iteration steps for velocity in SurfaceRoutingModel = 0: a "
       "number from 1 is needed"},
      {"shortest step 0", &SurfaceSection::shortest, "0",
       "error in control file, minimum sub time step [s] in SurfaceRoutingModel = 0: a number "
       "above 0 is needed"},
      {"longest step not a number", &SurfaceSection::longest, "nan",
       "error in control file, maximum sub time step [s] in "},
      {"concentration factor 0", &SurfaceSection::concentration, "0",
       "error in control file, Concentration factor [1/1] in SurfaceRoutingModel = 0: a number "
       "above 0 is needed"},
      {"shortest step above the longest", &SurfaceSection::shortest, "120",
       "error in control file, minimum sub time step [s] in SurfaceRoutingModel = 120 is longer "
       "than the maximum sub time step 60"},
      {"statistic without code", &SurfaceSection::velocityCode, "x",
       "error in control file, Writegrid for surface-routing-velocity-stack, ; "
       "SurfaceRoutingModelnot found!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new section per case keeps faults from adding up. Its default longest step of 60 s is also
    // what the shortest step of 120 s collides with, each bound being valid by itself.
    SurfaceSection section;
    // Member access binds tighter than the pointer-to-member operator, so c.field is read first
    // and then applied to the section.
    section.*c.field = c.value;
    EXPECT_EQ(Rebuild(section), exit_codes::kControlFileKey);
    ExpectEntry(0, c.message);
  }
  SurfaceSection section;
  // This line holds a file name but no code after it. Entry 1 is the interflow statistic, as the
  // expected message shows, and unlike the storage line it may not be incomplete.
  section.statistics[1] = "qisr.sta";
  EXPECT_EQ(Rebuild(section), exit_codes::kControlFileKey);
  ExpectEntry(0,
              "error in control file, name of the statistics for interflow from surface routing "
              "(QISR) ; SurfaceRoutingModelnot found!");
}

TEST_F(SurfaceRoutingSetUpTest, StorageStatisticLineIsOptional) {
  SurfaceSection section;
  section.storageLine = "";
  ASSERT_EQ(Rebuild(section), 0) << Console();
  EXPECT_EQ(model_->Parameters().statistics[SurfaceRoutingModel::kStorage].code, 0);
  EXPECT_EQ(model_->Parameters().statistics[SurfaceRoutingModel::kStorage].name, "");
  // StatisticOf yields an object even when the line is empty, so IsActive tells whether the
  // statistic is in use, not a test for null.
  EXPECT_FALSE(model_->StatisticOf(SurfaceRoutingModel::kStorage)->IsActive());
  // The same section is built again with a name and a code on the line, which shows that the empty
  // line alone had switched the statistic off.
  section.storageLine = "stor.sta 1001";
  ASSERT_EQ(Rebuild(section), 0) << Console();
  EXPECT_EQ(model_->Parameters().statistics[SurfaceRoutingModel::kStorage].name, "stor.sta");
  EXPECT_TRUE(model_->StatisticOf(SurfaceRoutingModel::kStorage)->IsActive());
}

TEST_F(SurfaceRoutingSetUpTest, MissingGridEndsTheRun) {
  for (const char* name : {"landuse1", "SurfStorSiltingUp", "river_depth", "interflow"}) {
    SCOPED_TRACE(name);
    // The index has to be looked up before the renaming, because the search by name would no
    // longer find the entry afterwards.
    const int entry = TableIndex(name);
    table_[entry].gridName = "renamed";
    EXPECT_EQ(Rebuild(SurfaceSection{}), exit_codes::kGridMissing);
    EXPECT_THAT(Console(), HasSubstr(std::string(name) + " not found in memory,\nThese data are "
                                                         "needed within SurfaceRoutingModel"));
    // The name is put back so that exactly one grid is missing in each pass; otherwise a later
    // pass could end on the grid of an earlier one.
    table_[entry].gridName = name;
  }
}

TEST_F(SurfaceRoutingSetUpTest, RelativeCellAreasNeedBothCellSizes) {
  // With relative cell areas the cells have sizes of their own; one size alone is a gap.
  Add(0, "RelCellArea", [](int, int) { return 1.0; });
  // Only the Y size is there at first, so the message has to name CellSizeX. The failed build
  // leaves the added grids in the table, and the one missing size is enough for the second build
  // to pass.
  Add(0, "CellSizeY", [](int, int) { return 100.0; });
  EXPECT_EQ(Rebuild(SurfaceSection{}), exit_codes::kGridMissing);
  EXPECT_THAT(Console(), HasSubstr("CellSizeX not found in memory,\nThese data are needed "
                                   "within SurfaceRoutingModel"));
  Add(0, "CellSizeX", [](int, int) { return 100.0; });
  EXPECT_EQ(Rebuild(SurfaceSection{}), 0) << Console();
}

TEST_F(SurfaceRoutingSetUpTest, FullGridTableEndsTheRun) {
  // Entries up to kGridTableLimit - 1 get a name, so the model finds no room when it registers its
  // own grids. The fillers need no values, only their places.
  for (int i = table_.FirstFreeIndex(1); i < kGridTableLimit; ++i)
    RegisterNamedGrid(table_[i], "filler" + std::to_string(i), nullptr);
  EXPECT_EQ(Rebuild(SurfaceSection{}), exit_codes::kGridTable);
  ExpectEntry(0, "no free grid anymore, allowed number of grids is 1000!");
}

// Own cells with zone data start with the table's values, the others with nodata or 0.
TEST_F(SurfaceRoutingSetUpTest, OwnGridsStartWithTheirValues) {
  // SetUp has already filled the table from the domain, so cell (3,1) is taken out by hand in
  // three places that must agree: the domain's zones, the grid in entry 1 and the first column of
  // row 3, which becomes 2.
  domain_.zone = [](int r, int c) { return r == 3 && c == 1 ? kSurfaceNodata : 1.0; };
  table_[1].grid[3][1] = kSurfaceNodata;
  ranges_[3].first = 2;
  ASSERT_EQ(Rebuild(SurfaceSection{}), 0) << Console();
  auto grid = [&](SurfaceRoutingModel::OwnGrid which) {
    return table_[model_->OwnGridIndex(which)].grid;
  };
  // k_st by land use: 12, 15 and 20 in columns 1 to 3, 10 without land use.
  const double strickler[5] = {0, 12, 15, 20, 10};
  for (int c = 1; c <= 4; ++c) {
    SCOPED_TRACE(c);
    // The grid holds k_st, the reciprocal of Manning's n, whatever its name suggests: 20 stands
    // for n = 0.05, and a larger value means a smoother surface.
    EXPECT_EQ(grid(SurfaceRoutingModel::kManningCoeff)[1][c], strickler[c]);
    EXPECT_EQ(grid(SurfaceRoutingModel::kHead)[1][c], 0);
    EXPECT_EQ(grid(SurfaceRoutingModel::kRoughnessX)[1][c], 10);
    EXPECT_EQ(grid(SurfaceRoutingModel::kCriticalShear)[1][c], 0.9);
  }
  // Outside the zones the filling depends on the grid: the head gets nodata, while the roughness
  // and k_st get 0. A test for nodata therefore does not work on every own grid.
  EXPECT_EQ(grid(SurfaceRoutingModel::kHead)[3][1], kSurfaceNodata);
  EXPECT_EQ(grid(SurfaceRoutingModel::kRoughnessY)[3][1], 0);
  EXPECT_EQ(grid(SurfaceRoutingModel::kManningCoeff)[3][1], 0);
  const StackMatrix weights = table_[model_->OwnGridIndex(SurfaceRoutingModel::kWeights)].stack;
  // The filling differs even within this stack: at the outside cell level 7 holds nodata and level
  // 8 holds 0, while the inside cell (2,2) starts with 0 at level 7.
  EXPECT_EQ(weights[3][1][7], kSurfaceNodata);
  EXPECT_EQ(weights[3][1][8], 0);
  EXPECT_EQ(weights[2][2][7], 0);
  // The stacks carry a grid of their own, so that searches by name pass them.
  for (const char* name : {"SurfaceRoutingVelocity", "SurfaceRoutingFluxes",
                           "SurfaceRoutingWeights", "CriticalShearStress"})
    EXPECT_GT(model_->FindGrid(name, false), 0) << name;
  EXPECT_EQ(table_[model_->OwnGridIndex(SurfaceRoutingModel::kVelocity)].fileName, "velocity.stk");
  // The levels run from 0 to 8; the routing tests read the fluxes of the north, east, south and
  // west faces at levels 1, 3, 5 and 7.
  EXPECT_EQ(table_[model_->OwnGridIndex(SurfaceRoutingModel::kFluxes)].levelCount, 9);
}

// A plan curvature given as input is used as it is and stays after the release.
TEST_F(SurfaceRoutingSetUpTest, GivenPlanCurvatureIsUsedAndKept) {
  SurfaceDomain d = Slope();
  d.planCurvature = [](int r, int c) { return 0.01 * r - 0.02 * c; };
  UseFreshDomain(d);
  ASSERT_EQ(Rebuild(SurfaceSection{}), 0) << Console();
  const int entry = TableIndex("Plancurvature");
  // The model takes over the entry of the input instead of registering a second grid of that name,
  // and OwnsGrid is false so that the release knows to leave it.
  EXPECT_EQ(model_->OwnGridIndex(SurfaceRoutingModel::kPlanCurvature), entry);
  EXPECT_FALSE(model_->OwnsGrid(SurfaceRoutingModel::kPlanCurvature));
  // GridMatrix refers to the cells without copying them. Comparing it after the release shows that
  // the entry still has the same storage, and the loop below that its values were not touched.
  const GridMatrix given = table_[entry].grid;
  model_->FreeBuffers(true);
  ASSERT_EQ(TableIndex("Plancurvature"), entry);
  EXPECT_EQ(table_[entry].grid, given);
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(given[r][c], 0.01 * r - 0.02 * c);
}

// The release takes the model's entries off the table and leaves the others.
TEST_F(SurfaceRoutingSetUpTest, ReleaseUnregistersOwnGridsOnly) {
  ASSERT_EQ(Rebuild(SurfaceSection{}), 0) << Console();
  // Without this check the zeros after the release would prove nothing, as TableIndex also gives 0
  // for a name that was never registered.
  EXPECT_GT(TableIndex("SurfaceRoutingHead"), 0);
  model_->FreeBuffers(false);
  // Here the slope brings no plan curvature, so "Plancurvature" is the model's own grid and has to
  // go, unlike the one given as input in the test above.
  for (const char* name : {"SurfaceRoutingHead", "SurfaceRoutingVelocity", "Plancurvature",
                           "SurfaceRoutingQOut", "CriticalShearStress"})
    EXPECT_EQ(TableIndex(name), 0) << name;
  for (const char* name : {"directflow", "river_depth", "SurfStorSiltingUp"})
    EXPECT_GT(TableIndex(name), 0) << name;
}

TEST_F(SurfaceRoutingSetUpTest, StatisticsCarryTheirTitles) {
  ASSERT_EQ(Rebuild(SurfaceSection{}), 0) << Console();
  // The titles are looked up in the files on disk, so buffered output has to be written out before
  // they are read.
  model_->FlushBuffers();
  const struct {
    const char* file;
    const char* title;
  } files[] = {{"qdsr.sta", "Direct_Discharge_Surface_Routing"},
               {"qisr.sta", "Interflow_Surface_Routing"},
               {"qbsr.sta", "Baseflow_Surface_Routing"},
               {"qgsr.sta", "Total_Runoff_Surface_Routing"},
               {"storage.sta", "Surface_Storage_in_SurfaceRouting_Module"}};
  for (const auto& f : files) EXPECT_THAT(ReadFile(Path(f.file)), HasSubstr(f.title)) << f.file;
}

}  // namespace
}  // namespace hydmo::test
