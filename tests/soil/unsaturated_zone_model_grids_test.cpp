// The soil model's grids on one process: what it looks up and registers, its statistics and
// control-point files, the start state it builds, the derived grids and the lake cells.
#include <cmath>
#include <filesystem>
#include <sstream>

#include "config/irrigation_table.h"
#include "config/land_use_table.h"
#include "core/zone_statistic.h"
#include "soil_column_fixture.h"
#include "unsaturated_zone_fixture.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Cut off after nine decimals. The slope check compares tangens_beta with EXPECT_DOUBLE_EQ, which
// allows a few units in the last place, so the model has to use this same shortened value. A
// full-precision pi differs from the tenth digit on and would make the check fail.
constexpr double kPi = 3.141592653;

// Fixture that finds grids by name in table_. The tests rely on this layout: entries 1 and 2 hold
// the zone grids, the grids of extraGrids_ follow from entry 3, and the model's own registrations
// come after those. The helpers below give wrong names or miss entries if extraGrids_ and the
// table get out of step.
class SoilGrids : public UnsaturatedZoneTest {
 protected:
  // Names of the entries after the fixture's grids, in table order.
  std::vector<std::string> RegisteredNames() const {
    std::vector<std::string> names;
    // The walk ends at the first entry without a file name, so the model's registrations must have
    // no gap. ETR2ETP is registered with an empty file name and must still count as used, as the
    // expected list goes on behind it.
    for (int i = FirstModelEntry(); i < kGridTableLimit && table_[i].HasFileName(); ++i)
      names.push_back(table_[i].gridName);
    return names;
  }
  // Worked out anew on each call, because tests add grids between builds: with five extra grids
  // the model's first entry is 8. It is right only while the extra grids occupy entries 3 and up
  // without a gap.
  int FirstModelEntry() const { return 3 + static_cast<int>(extraGrids_.size()); }
  // Returns the first entry of that name, found by searching from entry 1 and stopping at the
  // first unused one. The reference points into table_, so what it shows changes when the table is
  // reset.
  const GridTableEntry& Entry(const std::string& name) const {
    for (int i = 1; i < kGridTableLimit && table_[i].HasFileName(); ++i)
      if (table_[i].gridName == name) return table_[i];
    // This marks the test as failed without stopping it. A reference has to be returned, so the
    // caller goes on with entry 0, which the fixture does not fill.
    ADD_FAILURE() << name << " not registered";
    return table_[0];
  }
  // The handle is a copy but the cells are shared: writing through Input(name)[r][c] changes the
  // grid that the model reads. Fill and the tests that plant a bad value depend on this.
  GridMatrix Input(const std::string& name) const { return Entry(name).grid; }
  // A fresh table with the zone grids and the test's grids, for a second model.
  void ResetTable() {
    const int count = static_cast<int>(extraGrids_.size());
    std::vector<std::string> names;
    // The names exist only in the table, so they are saved before the next statement clears it.
    // The matrices themselves stay in extraGrids_ and come back with whatever the tests or an
    // earlier model wrote into them, such as a ponding depth already turned into millimetres.
    for (int i = 0; i < count; ++i) names.push_back(table_[3 + i].gridName);
    table_ = GridTable();
    RegisterNamedGrid(table_[1], "zonegrid", zones_);
    // Entries 1 and 2 share the matrix zones_, so a change to the elevation made through either
    // name shows up in both and in zones_ itself.
    RegisterNamedGrid(table_[2], "zonegrid_soilmodel", zones_);
    for (int i = 0; i < count; ++i)
      RegisterNamedGrid(table_[3 + i], names[static_cast<std::size_t>(i)],
                        extraGrids_[static_cast<std::size_t>(i)]);
  }
  // Every cell of the input grid name at value.
  void Fill(const std::string& name, double value) {
    // Covers the whole rectangle, including column 5, which lies outside the sub-basins. Tests use
    // this to see whether the model leaves such cells alone or marks them as nodata.
    GridMatrix g = Input(name);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) g[r][c] = value;
  }
  void AddFilled(const std::string& name, double value) {
    // The grid has to be registered first, since Fill finds it by its name.
    AddGrid(name);
    Fill(name, value);
  }
  // Builds the text of the section line by line, so position alone gives a line its meaning and a
  // value added or dropped shifts all that follow. The parameter replaces the line after
  // temp_point.txt, which lets the statistics test ask for a written thaw depth.
  static std::string HeatSection(const std::string& statistic = "temper.stat 0") {
    std::string heat = "[heat_transfer]\n1\n12\n0\n0\n";
    // The first two values return in the lower boundary test, where a cell's temperature is its
    // elevation times -0.007 plus 12. Changing them here means changing the expected numbers
    // there.
    const char* values[] = {"12",   "-0.007", "800",  "1500", "0.58",   "1e-10", "0.5562",
                            "2.33", "4187",   "1940", "2090", "334000", "1000",  "1.22",
                            "0.5",  "60",     "1800", "1",    "1"};
    for (const char* v : values) heat += std::string(v) + "\n";
    return heat + "temp_point.txt\n" + statistic + "\ntemper.stack\n0\nthaw.asc\n0\nse.stack\n0\n";
  }

  // One usable record at index 1, as entry 0 carries the count. Tests that are only after the
  // registered or required grids leave the records at their defaults: there a non-null
  // c_.irrigationTable is what switches irrigation on.
  IrrigationRecord irrigation_[2];
};

// ---- registration ----

TEST_F(SoilGrids, RegistrationOrderWithEveryOptionOffAndOn) {
  // Builds two models, the first with the options off and the second with them on. Whole lists are
  // compared, so a grid that is added, dropped or moved in the model fails here and the list has
  // to be changed with it.
  const std::vector<std::string> plain = {"groundwater_distance",
                                          "geodetic_heads",
                                          "theta",
                                          "hydraulic_heads",
                                          "baseflow",
                                          "groundwater_level",
                                          "Theta_in_GWLEVEL",
                                          "q_down",
                                          "q_downext",
                                          "SB_1_grid",
                                          "MeanThetaInRootZone",
                                          "GWTableExtern",
                                          "Balance",
                                          "tangens_beta",
                                          "SB_2_grid",
                                          "macropore_infiltration",
                                          "ROOTgrid",
                                          "groundwater_recharge",
                                          "Capillar_Uprise",
                                          "Percolation",
                                          "directflow",
                                          "interflow",
                                          "infiltration_excess",
                                          "total_infiltration",
                                          "infiltration_saturation"};
  ASSERT_EQ(Build(ModelSectionLines()), 0) << Console();
  EXPECT_EQ(RegisteredNames(), plain);

  // Ponding, drains, irrigation, heat transfer (with groundwater layer 1) and method 3.
  table_ = GridTable();
  // ResetTable would not do here, because it brings back the extra grids of the first model. The
  // second one starts with the two zone grids alone, so that the list of extra grids and the table
  // begin again in step.
  RegisterNamedGrid(table_[1], "zonegrid", zones_);
  RegisterNamedGrid(table_[2], "zonegrid_soilmodel", zones_);
  // The matrices are freed before the list is cleared, since the list holds the handles needed for
  // it. The table was emptied earlier, so it no longer refers to them.
  for (GridMatrix g : extraGrids_) memory_.FreeMatrix(g, 1, kRows, 1, kCols);
  extraGrids_.clear();
  for (const char* name :
       {"max_ponding_storage", "drainage_depth", "drainage_distance", "gw_k_x_1", "gw_k_y_1"})
    AddGrid(name);
  c_.irrigationTable = irrigation_;
  auto lines = WithMethod3(ModelSectionLines());
  lines[5] = "1  ponding";
  lines[6] = "1  drainage";
  ASSERT_EQ(Build(SectionText(lines) + HeatSection()), 0) << Console();
  // The 14 grids of the options are mixed in among the 25 of the plain model rather than appended,
  // and the 25 keep their relative order. For example, ponding_storage moves in at second place
  // and pushes geodetic_heads to third.
  const std::vector<std::string> all = {"groundwater_distance",
                                        "ponding_storage",
                                        "geodetic_heads",
                                        "theta",
                                        "hydraulic_heads",
                                        "T_Lower_Boundary_Condition",
                                        "Soil_Temperature_Stack",
                                        "baseflow",
                                        "groundwater_level",
                                        "Theta_in_GWLEVEL",
                                        "q_down",
                                        "Soil_SE_Stack",
                                        "q_downext",
                                        "SB_1_grid",
                                        "MeanThetaInRootZone",
                                        "irrigation_amounts",
                                        "Max_Pumping",
                                        "SBLOW_grid",
                                        "SBHIGH_grid",
                                        "ETR2ETP",
                                        "GWTableExtern",
                                        "Balance",
                                        "tangens_beta",
                                        "SB_2_grid",
                                        "macropore_infiltration",
                                        "number_of_substeps",
                                        "ROOTgrid",
                                        "groundwater_recharge",
                                        "Capillar_Uprise",
                                        "Percolation",
                                        "directflow",
                                        "interflow",
                                        "infiltration_excess",
                                        "total_infiltration",
                                        "infiltration_saturation",
                                        "frozenSoilInGroundwater",
                                        "ThawDepthTMod",
                                        "drainage_flow",
                                        "drainage_level"};
  EXPECT_EQ(RegisteredNames(), all);

  // File names: the section's lines, the literal grid name, or empty for "ETR2ETP".
  const struct {
    // A levels value of 0 stands for a single grid and 3 for a stack with one level for each of
    // the three soil layers. Row bounds are checked for both kinds.
    const char* grid;
    const char* file;
    int levels;
  } files[] = {
      {"groundwater_distance", "grid7.asc", 0},
      {"ponding_storage", "grid19.asc", 0},
      {"geodetic_heads", "grid5.asc", 3},
      {"theta", "grid3.asc", 3},
      {"hydraulic_heads", "grid4.asc", 3},
      {"Soil_Temperature_Stack", "temper.stack", 3},
      {"Soil_SE_Stack", "se.stack", 3},
      {"q_downext", "q_downext", 3},
      {"SB_1_grid", "grid0.asc", 0},
      {"ETR2ETP", "", 0},
      {"number_of_substeps", "substeps.asc", 0},
      {"ThawDepthTMod", "thaw.asc", 0},
      {"drainage_level", "drainage_level", 0},
      {"T_Lower_Boundary_Condition", "T_Lower_Boundary_Condition", 0},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.grid);
    EXPECT_EQ(Entry(f.grid).fileName, f.file);
    EXPECT_EQ(Entry(f.grid).levelCount, f.levels);
    EXPECT_EQ(Entry(f.grid).firstRow, 1);
    EXPECT_EQ(Entry(f.grid).lastRow, kRows);
  }
  // A stack's entry carries a grid as well, so that name searches pass over it.
  EXPECT_NE(Entry("theta").grid, nullptr);
  EXPECT_NE(Entry("theta").stack, nullptr);
  // Irrigation, drains and ponding show up in the text, in this order. Heat transfer and method 3
  // are switched on as well but add no part of their own.
  EXPECT_EQ(model_->GetProcessFlagsText(), "+ir,+dr,+po,");
}

// Leaves out one grid per case and expects the run to end with the message naming that grid. The
// other optional inputs are supplied each time, so that the lookup of a different grid cannot end
// the run first.
TEST_F(SoilGrids, EveryMissingRequiredGridEndsTheRun) {
  const struct {
    const char* grid;
    int line;  // a switch line of the section set to 1, or 0
    // The cases set these by position: irrigation, then heat, then spinUp. The case for
    // "temperature" therefore needs false before its true, and the one for
    // "HydrologicResponseUnits" needs two of them.
    bool irrigation = false, heat = false, spinUp = false;
  } cases[] = {
      {"landuse1", 0},
      {"RoughnessLength1", 0},
      {"pot_transpiration0", 0},
      {"real_transpiration1", 0},
      {"SurfaceEvaporationResistance", 0},
      {"slope_angle", 0},
      {"soil_types", 0},
      {"max_ponding_storage", 5},
      {"drainage_depth", 6},
      {"drainage_distance", 6},
      {"clay_depth", 7},
      {"temperature", 0, false, true},
      {"irrigation_codes", 0, true},
      {"HydrologicResponseUnits", 0, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grid);
    table_ = GridTable();
    RegisterNamedGrid(table_[1], "zonegrid", zones_);
    RegisterNamedGrid(table_[2], "zonegrid_soilmodel", zones_);
    for (GridMatrix g : extraGrids_) memory_.FreeMatrix(g, 1, kRows, 1, kCols);
    extraGrids_.clear();
    // Keeps the fixture from supplying this grid among the required inputs. The assignment
    // replaces the name of the case before, so one grid is held back at a time.
    withheld_ = {c.grid};
    // The other grids of the switched-on part are there.
    for (const char* other :
         {"max_ponding_storage", "drainage_depth", "drainage_distance", "clay_depth",
          "HydrologicResponseUnits", "MasterHydrologicResponseUnits"})
      if (std::string(other) != c.grid) AddGrid(other);
    // Irrigation and spin-up are switched in c_ and not in the section's text. Both are set in
    // every pass, because c_ outlives the case and a value left over would make the next model ask
    // for further grids.
    c_.irrigationTable = c.irrigation ? irrigation_ : nullptr;
    c_.spinUpFlag = c.spinUp ? 1 : 0;
    auto lines = ModelSectionLines();
    if (c.line > 0) lines[c.line] = "1";
    // Drops the text of the cases before, so that the message found below comes from this build.
    console_.str("");
    EXPECT_EQ(Build(SectionText(lines) + (c.heat ? HeatSection() : "")), exit_codes::kGridMissing);
    EXPECT_THAT(Console(), HasSubstr(std::string(c.grid) +
                                     " not found in memory,\nThese data are needed within "
                                     "unsatzon_model"));
  }
}

// The heat section makes the model use the boundary grids given here. A temperature may not lie
// under absolute zero, and neither grid may hold a value that is not finite. Both grids are
// present in all cases, with one bad cell at a time.
TEST_F(SoilGrids, LowerBoundaryOutsidePhysicsEndsTheRun) {
  AddFilled("T_Lower_Boundary_Condition", 2);
  AddFilled("HeatFlux_Lower_Boundary_Condition", 0.06);
  const struct {
    const char* grid;
    double value;
    const char* message;
  } cases[] = {
      {"T_Lower_Boundary_Condition", -300, " holds -300 at row 1, column 2, below -273.15"},
      {"T_Lower_Boundary_Condition", std::nan(""), ": not a finite number"},
      {"HeatFlux_Lower_Boundary_Condition", INFINITY, ": not a finite number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grid);
    ResetTable();
    console_.str("");
    // ResetTable brings back the same matrix, so the good value is kept and written back at the
    // end of the pass. Otherwise the bad cell of one case would still be there in the next and
    // could be the one reported.
    const double kept = Input(c.grid)[1][2];
    Input(c.grid)[1][2] = c.value;
    EXPECT_EQ(Build(SectionText(ModelSectionLines()) + HeatSection()), exit_codes::kGridFormat);
    ExpectFatal(std::string("state grid ") + Entry(c.grid).fileName);
    EXPECT_THAT(Console(), HasSubstr(c.message));
    Input(c.grid)[1][2] = kept;
  }
}

// River depths and widths and the largest ponding (the lake depth) are geometry: at a
// cell of the sub-basins nodata (no river, no ponding) or a number from 0 up to 1000 m of
// depth, 100 km of width, 2000 m of ponding; anything else ends the run naming the file,
// the cell and the value.
TEST_F(SoilGrids, RiverAndLakeGridsOutsidePhysicsEndTheRun) {
  AddFilled("river_depth", 0.5);
  AddFilled("river_width", 3);
  AddFilled("max_ponding_storage", 0.02);
  // The last three cases are the accepted ones: nodata in river_depth and max_ponding_storage, and
  // a width of exactly 0. The expected texts also fix how numbers are shown, with 2e5 as 200000
  // but 1e30 as 1e+30.
  const struct {
    const char* grid;
    double value;
    const char* message;  // after "grid <file>"; none: taken
  } cases[] = {
      {"river_depth", std::nan(""), " holds nan at row 1, column 2: not a finite number"},
      {"river_depth", -1, " holds -1 at row 1, column 2, below 0"},
      {"river_depth", 1e30, " holds 1e+30 at row 1, column 2, above 1000"},
      {"river_width", INFINITY, " holds inf at row 1, column 2: not a finite number"},
      {"river_width", 2e5, " holds 200000 at row 1, column 2, above 100000"},
      {"max_ponding_storage", std::nan(""), " holds nan at row 1, column 2: not a finite number"},
      {"max_ponding_storage", -0.5, " holds -0.5 at row 1, column 2, below 0"},
      {"river_depth", kNodata, nullptr},
      {"river_width", 0, nullptr},
      {"max_ponding_storage", kNodata, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.grid) + " " + std::to_string(c.value));
    ResetTable();
    console_.str("");
    // In metres again: a model with ponding keeps it in millimetres.
    Fill("max_ponding_storage", 0.02);
    const double kept = Input(c.grid)[1][2];
    // Has to come after Fill, which would overwrite the planted value. In the -0.5 case the grid
    // is first set to 0.02 everywhere, 0.02 is kept, and then cell (1, 2) gets -0.5.
    Input(c.grid)[1][2] = c.value;
    auto lines = ModelSectionLines();
    // With ponding switched on the model requires max_ponding_storage, so the bad values in that
    // grid are reached. The river cases run with the same setting.
    lines[5] = "1  ponding";
    const int error = Build(lines);
    if (c.message == nullptr) {
      EXPECT_EQ(error, 0) << Console();
    } else {
      EXPECT_EQ(error, exit_codes::kGridValue);
      ExpectFatal("grid " + Entry(c.grid).fileName + c.message);
    }
    Input(c.grid)[1][2] = kept;
  }
}

// The river bed's leakage "kolmation" (1/s) is bounded as the groundwater's leakage
// factors are: at a cell of the sub-basins nodata (none) or a number from 0 (no leakage) up
// to 100 1/s; NaN, negative factors (which would pass as no leakage) and larger ones end
// the run naming the grid, the cell, the value and the file it was read from (none when
// the grid was made from the control file's defaultValue).
TEST_F(SoilGrids, RiverBedLeakageOutsideItsBoundsEndsTheRun) {
  AddFilled("kolmation", 1e-6);
  // The cases sit close to the limits. -1e-300 is refused, so there is no tolerance below 0, while
  // 0 itself passes; 100 passes and 100.5 does not, so the upper limit belongs to the allowed
  // range.
  const struct {
    double value;
    const char* file;   // read from; none: made from the defaultValue
    const char* shown;  // none: taken
  } cases[] = {
      {std::nan(""), nullptr, "nan"},
      {std::nan(""), "leakage.asc", "nan"},
      {-1, nullptr, "-1"},
      {-1e-300, "leakage.asc", "-1e-300"},
      {100.5, nullptr, "100.5"},
      {1e20, "leakage.asc", "1e+20"},
      {INFINITY, nullptr, "inf"},
      {-INFINITY, nullptr, "-inf"},
      {0, nullptr, nullptr},
      {1e-6, "leakage.asc", nullptr},
      {100, nullptr, nullptr},
      {kNodata, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // std::to_string prints six decimals and would show -1e-300 as -0.000000. PrintToString keeps
    // such cases apart in the trace.
    SCOPED_TRACE(::testing::PrintToString(c.value) + (c.file != nullptr ? " from a file" : ""));
    ResetTable();
    console_.str("");
    if (c.file != nullptr) {
      // Entry gives read access only, so the entry is looked up here to change its file name.
      // ResetTable registers the grid afresh in the next pass, which removes the name again for
      // the cases without a file.
      for (int i = 1; i < kGridTableLimit && table_[i].HasFileName(); ++i)
        if (table_[i].gridName == "kolmation") table_[i].fileName = c.file;
    }
    Input("kolmation")[1][2] = c.value;
    const int error = Build(ModelSectionLines());
    if (c.shown == nullptr) {
      EXPECT_EQ(error, 0) << Console();
    } else {
      EXPECT_EQ(error, exit_codes::kGridValue);
      ExpectFatal(std::string("in modul unsatzon_model: grid kolmation") +
                  (c.file != nullptr ? std::string(" (file ") + c.file + ")" : "") + " holds " +
                  c.shown +
                  " at row 1, column 2; a leakage factor of 0 1/s or more, at most 100 1/s, or "
                  "nodata where there is none");
    }
    // Writes back the value that AddFilled gave the grid, as the matrix is used again in the next
    // case.
    Input("kolmation")[1][2] = 1e-6;
  }
}

TEST_F(SoilGrids, FullGridTableEndsTheRunAndKeepsOccupiedEntries) {
  // Added before the loop, because FirstModelEntry counts the extra grids. Added later, the inputs
  // would compete with the busy entries for a place in the table.
  AddRequiredInputs();
  // Entries up to 985 in use, 986..999 free but for 990: the 25 registrations do not fit.
  for (int i = FirstModelEntry(); i <= 985; ++i) RegisterNamedGrid(table_[i], "busy", zones_);
  // Leaves 13 free places, 986 to 989 and 991 to 999, for 25 registrations. The used entry in the
  // middle of the free ones shows that the model steps over it instead of overwriting it before it
  // gives up.
  RegisterNamedGrid(table_[990], "kept", zones_);
  EXPECT_EQ(Build(ModelSectionLines()), exit_codes::kGridTable);
  ExpectFatal("no more free grids in memeory, (max. 1000)!");
  EXPECT_EQ(table_[990].gridName, "kept");
  EXPECT_EQ(table_[990].grid, zones_);
  EXPECT_EQ(table_[986].gridName, "groundwater_distance");
}

TEST_F(SoilGrids, FlowTimesMissingIsReportedOnce) {
  const std::string info = "There was no flow travel time grid for surface runoff read in";
  ASSERT_EQ(Build(ModelSectionLines()), 0) << Console();
  const std::string text = Console();
  const std::size_t first = text.find(info);
  // Must stop the test when the text is missing. npos + 1 wraps around to 0, so the second search
  // would start at the beginning, find nothing either and pass.
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find(info, first + 1), std::string::npos);
  EXPECT_THAT(text, HasSubstr("All surface runoof will be routed immediately"));
  EXPECT_EQ(model_->GetProcessFlagsText(), "");

  console_.str("");
  // Comes before AddGrid, because the first model's registrations still stand right behind the
  // extra grids, which is where the new one belongs. The reset frees those entries and keeps the
  // inputs already there.
  ResetTable();
  AddGrid("flow_times");
  auto lines = ModelSectionLines();
  lines[4] = "1  interaction";
  lines[7] = "1  clay";
  AddGrid("clay_depth");
  ASSERT_EQ(Build(lines), 0) << Console();
  EXPECT_THAT(Console(), Not(HasSubstr(info)));
  // The flow_times grid and the two switch lines make up this text together. The last two parts
  // follow each other without a comma, so the string cannot be put together by joining equal
  // pieces.
  EXPECT_EQ(model_->GetProcessFlagsText(), "+ft,+srf1+cl,");
}

// The model converts the grid in place and in the cells of the sub-basins alone. A second model
// built on the same matrix would convert again, 20 becoming 20000, which is why tests that build
// several models with ponding fill the grid anew.
TEST_F(SoilGrids, MaxPondingStorageIsKeptInMillimetres) {
  AddFilled("max_ponding_storage", 0.02);
  auto lines = ModelSectionLines();
  lines[5] = "1  ponding";
  ASSERT_EQ(Build(lines), 0) << Console();
  GridMatrix pond = Input("max_ponding_storage");
  EXPECT_DOUBLE_EQ(pond[1][1], 20);  // 0.02 m
  EXPECT_DOUBLE_EQ(pond[2][4], 20);
  EXPECT_DOUBLE_EQ(pond[1][5], 0.02);  // outside the sub-basins
}

// ---- statistics ----

TEST_F(SoilGrids, StatisticsTitlesAndPrecisions) {
  // Drains and ponding are switched on below because their statistics are among those checked, and
  // these three grids are what the two switches require.
  AddGrid("drainage_depth");
  AddGrid("drainage_distance");
  AddGrid("max_ponding_storage");
  auto lines = WithMethod3(ModelSectionLines());
  lines[5] = "1";
  lines[6] = "1";
  const char* stats[] = {"qdrain", "gwstand", "gwn", "sb1", "sb2",  "root", "infex", "pond",
                         "qd",     "qi",      "qb",  "qg",  "gwin", "gwex", "macro", "infilt"};
  for (int i = 0; i < 16; ++i) lines[10 + i] = std::string(stats[i]) + ".stat 1001";
  lines[91] = "substeps.stat 1001";
  ASSERT_EQ(Build(SectionText(lines) + HeatSection("temper.stat 1001")), 0) << Console();
  // Precision is the number of decimals expected in the file. The thaw depth comes from the heat
  // section and sits in slot kSoilStatisticCount, right behind the slots of the section's own
  // statistics.
  const struct {
    int slot;
    const char* file;
    int precision;
    const char* title;
  } cases[] = {
      {kStatGWSTAND, "gwstand.stat", 5, "groundwater level [m below surface] (GWSTAND)"},
      {kStatGWN, "gwn.stat", 5, "groundwater recharge per zone [mm] (GWN)"},
      {kStatSB_1_, "sb1.stat", 5, "rel. soil moisture 0..root depth per zone "},
      {kStatSB_2_, "sb2.stat", 5, "abs. soil moisture 0..profile depth per zone "},
      {kStatROOT, "root.stat", 5, "root depth [mm per zone] "},
      {kStatINFEX, "infex.stat", 5, "Infiltration excess [mm per zone]  "},
      {kStatQD, "qd.stat", 6, "direct discharge [mm per Zone] (QD)"},
      {kStatQI, "qi.stat", 6, "Interflow [mm per zone]"},
      {kStatQB, "qb.stat", 6, "base flow [mm per Zone]"},
      {kStatQg, "qg.stat", 6, "total runoff [mm per zone] (sum of QB, QI und QD)"},
      {kStatMACRO, "macro.stat", 6, "macropore_infiltration_per_zone_[mm] "},
      {kStatINFILT, "infilt.stat", 6, "total_infiltration_per_zone_[mm] "},
      {kStatSUBSTEPS, "substeps.stat", 6, "Number_of_Substeps_per_Time_Step[-] "},
      {kSoilStatisticCount, "temper.stat", 5, "soil thaw depth [m] "},
      {kStatQDRAIN, "qdrain.stat", 5, "drainage discharge [mm per zone] (QDRAIN)"},
      {kStatPOND, "pond.stat", 5, "ponding water storage content [mm per zone]  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ZoneStatistic* s = model_->GetStatistic(c.slot);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Title(), std::string(c.title) + "_submodel:unsatzon_model");
    // One step with a third in sub-basin 1: written with the statistic's precision.
    s->BeginStep();
    s->AddCellValue(1, 1, 1, 1.0 / 3, 1);
    s->FinishStep(2001, 1, 1, 0, 0, 0);
    s->FlushRows();
    const std::string text = ReadFile(Path(std::string("out/") + c.file));
    EXPECT_THAT(text, HasSubstr(c.title));
    // One third gives a row of threes as long as the precision. For 5 decimals the file must
    // contain 0.33333 and must not contain 0.333333, which rules out fewer as well as more digits.
    const std::string digits(static_cast<std::size_t>(c.precision), '3');
    EXPECT_THAT(text, HasSubstr("0." + digits));
    EXPECT_THAT(text, Not(HasSubstr("0." + digits + "3")));
  }
  // GWIN and GWEX are read and not used.
  EXPECT_EQ(model_->GetStatistic(kStatGWIN), nullptr);
  EXPECT_EQ(model_->GetStatistic(kStatGWEX), nullptr);
}

// ---- control point ----

TEST_F(SoilGrids, ControlPointFilesGetTheirHeaders) {
  auto lines = ModelSectionLines();
  // Row 2, column 3, in the order in which the headers show them.
  lines[74] = "2 3";
  ASSERT_EQ(Build(SectionText(lines) + HeatSection()), 0) << Console();
  ASSERT_TRUE(model_->ControlPointIsHere());
  // The whole file is compared, so after the build it holds the header and no rows. Layers are
  // listed from 1, except in etr.txt, which starts at [0] for the evaporation.
  const struct {
    const char* file;
    const char* header;
  } cases[] = {
      {"out/theta.txt", "YY\tMM\tDD\tHH\ttheta[2][3][1]\t[2]\t[3]\t\n"},
      {"out/hhyd.txt", "YY\tMM\tDD\tHH\thhyd[2][3][1]\t[2]\t[3]\t\n"},
      {"out/qbot.txt", "YY\tMM\tDD\tHH\tq_bottom[2][3][1]\t[2]\t[3]\t\n"},
      {"out/qi.txt", "YY\tMM\tDD\tHH\tinterflow_per_layer[2][3][1]\t[2]\t[3]\t\n"},
      {"out/etr.txt",
       "YY\tMM\tDD\tHH\tetr[2][3](etr[0] is evaporation from first layer)[0]\t[1]\t[2]\t[3]\t\n"},
      {"out/temp_point.txt", "YY\tMM\tDD\tHH\ttemper[2][3][1]\t[2]\t[3]\t\n"},
      {"out/other.txt",
       "YY\tMM\tDD\tHH\totherdata[2][3]QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL"
       "\tMACR\tQDRAIN\tACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE\tLAI_1\tVCF_1\tRSC_1"
       "\tRSI_1\tROOT_1\tZ0_1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(ReadFile(Path(c.file)), c.header);
  }
  // Buffers of 2097152 / (8 · v + 16) rows: v = 4 for the layer files, 6 + 19 = 25 for
  // the other data.
  EXPECT_EQ(model_->GetControlPointBuffer(kPointTheta).capacity, 2097152 / 48);
  // The division drops the remainder: 8 · 4 + 16 = 48 bytes give 43690 rows for the layer files,
  // and 8 · 25 + 16 = 216 bytes give 9709 rows here.
  EXPECT_EQ(model_->GetControlPointBuffer(kPointOtherdata).capacity, 2097152 / 216);
  EXPECT_EQ(model_->GetControlPointBuffer(UnsaturatedZoneModel::kTemperaturePointBuffer).capacity,
            2097152 / 48);
}

TEST_F(SoilGrids, ControlPointFileThatCannotBeCreated) {
  const struct {
    int line;  // of the section; 0: the temperature file of "[heat_transfer]"
    const char* text;
  } cases[] = {
      {77,
       "error opening file for hydraulic head (single point) \n-> check disk space or user "
       "rights"},
      {75,
       "error opening file for hydraulic head (single point) \n-> check disk space or user "
       "rights"},
      {78,
       "error opening file for other detail data (single point) \n-> check disk space or "
       "user rights"},
      {76,
       "error opening file for soil theta (single point) \n-> check disk space or user "
       "rights"},
      {79,
       "error opening file for transpiration/evaporation per layer (single point) \n-> "
       "check disk space or user rights"},
      {80,
       "error opening file for interflow (single point) \n-> check disk space or user "
       "rights"},
      {0,
       "error opening file for soil temperatures (single point details) \n-> check disk "
       "space or user rights"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto lines = ModelSectionLines();
    // Without a control point none of these files is opened and the build would succeed.
    lines[74] = "1 1";
    std::string heat = HeatSection();
    if (c.line > 0)
      lines[c.line] = "missing/point.txt";
    else
      heat.replace(heat.find("temp_point.txt"), 14, "missing/t.txt");
    // The failed model before left its grids registered but freed.
    ResetTable();
    console_.str("");
    EXPECT_EQ(Build(SectionText(lines) + heat), exit_codes::kControlPointCreate);
    ExpectFatal(c.text);
  }
}

TEST_F(SoilGrids, NoControlPointNoFiles) {
  ASSERT_EQ(Build(ModelSectionLines()), 0) << Console();
  EXPECT_FALSE(model_->ControlPointIsHere());
  EXPECT_FALSE(std::filesystem::exists(Path("out/theta.txt")));
}

// ---- the start state ----

TEST_F(SoilGrids, ColdStartOfTenLayersThroughTheModel) {
  VanGenuchtenSoil vg;
  // Replaces the fixture's soil table and so has to come before Build. Ten layers of 0.2 m make a
  // profile of 2 m, deep enough for a groundwater table with unsaturated layers above it.
  UseSoilTable("1\n" + SoilBlock(1, 10));
  auto lines = ModelSectionLines();
  lines[9] = "3  ini_gw_level";
  ASSERT_EQ(Build(lines), 0) << Console();
  // The checks below read up to layer 10, so the test must stop here if the table gave fewer
  // layers.
  ASSERT_EQ(model_->GetSoilLayerCount(), 10);
  StackMatrix theta = Entry("theta").stack;
  StackMatrix z = Entry("geodetic_heads").stack;
  StackMatrix heads = Entry("hydraulic_heads").stack;
  // Cell (2, 3): sub-basin 7 and the elevation of entry 2, 7 m.
  const double* t = theta[2][3];
  // Index 0 is the surface and index k the lower edge of layer k, so the last one is 7 - 10 · 0.2
  // = 5.
  EXPECT_EQ(z[2][3][0], 7);
  EXPECT_NEAR(z[2][3][10], 5, 1e-12);  // ten layers of 0.2 m
  // Suction falls towards the groundwater table in layer 5: layer 1 has (5 - 1) · 0.2 = 0.8 m and
  // layer 4 has 0.2 m. From layer 5 on the soil is saturated at 0.43.
  for (int k = 1; k <= 4; ++k) EXPECT_NEAR(t[k], vg.Theta((5 - k) * 0.2), 0.005) << k;
  for (int k = 5; k <= 10; ++k) EXPECT_EQ(t[k], 0.43) << k;
  EXPECT_EQ(heads[2][3][0], 7);
  EXPECT_NEAR(heads[2][3][7], 7 - 1.3, 1e-12);  // midpoint of layer 7, no suction
  EXPECT_EQ(Input("groundwater_level")[2][3], 5);
  // The distance is negative below the surface: four layers of 0.2 m lie above the table in layer
  // 5. Theta_in_GWLEVEL takes its value from layer 4, the last unsaturated one.
  EXPECT_NEAR(Input("groundwater_distance")[2][3], -0.8, 1e-12);
  EXPECT_EQ(Input("Theta_in_GWLEVEL")[2][3], t[4]);
  EXPECT_EQ(Input("baseflow")[2][3], 0);
  // Outside the sub-basins: nodata.
  for (const char* grid : {"groundwater_level", "groundwater_distance", "baseflow"})
    EXPECT_EQ(Input(grid)[1][5], kNodata) << grid;
  EXPECT_EQ(theta[1][5][3], kNodata);
  EXPECT_EQ(z[1][5][3], kNodata);
}

// With no boundary grid given, the model computes one from the elevation: cell (2, 3) gets 7 ·
// -0.007 + 12 = 11.951 and cell (1, 1) gets 11.993. With writeAscii on it is also written to a
// file, whose name is accepted with or without an extension.
TEST_F(SoilGrids, HeatTransferCreatesTheLowerBoundaryTemperature) {
  c_.writeAscii = true;
  ASSERT_EQ(Build(SectionText(ModelSectionLines()) + HeatSection()), 0) << Console();
  GridMatrix lower = Input("T_Lower_Boundary_Condition");
  // Elevation (the sub-basin code of the fixture's entry 2) · −0.007 + 12.
  EXPECT_DOUBLE_EQ(lower[2][3], 7 * -0.007 + 12);
  EXPECT_DOUBLE_EQ(lower[1][1], 1 * -0.007 + 12);
  EXPECT_EQ(lower[1][5], kNodata);
  EXPECT_TRUE(std::filesystem::exists(Path("out/T_Lower_Boundary_Condition_000")) ||
              std::filesystem::exists(Path("out/T_Lower_Boundary_Condition_000.asc")));
  EXPECT_TRUE(model_->GetHeatTransfer().initialiseSoilTemperature);
  // The stack is still at 0 after the build, while the flag checked before it says that the soil
  // temperatures are to be initialised.
  EXPECT_EQ(Entry("Soil_Temperature_Stack").stack[2][3][2], 0);
}

TEST_F(SoilGrids, GivenLowerBoundaryTemperatureIsKept) {
  AddFilled("T_Lower_Boundary_Condition", 4);
  ASSERT_EQ(Build(SectionText(ModelSectionLines()) + HeatSection()), 0) << Console();
  // RegisteredNames starts behind the test's own grids, so the given grid is not in this list.
  // Finding the name here would mean that the model registered a second one.
  for (const std::string& name : RegisteredNames()) EXPECT_NE(name, "T_Lower_Boundary_Condition");
}

// ---- derived grids ----

TEST_F(SoilGrids, SlopeInRadiansAndDrainLayers) {
  AddFilled("drainage_depth", 0.35);
  AddGrid("drainage_distance");
  auto lines = ModelSectionLines();
  lines[6] = "1  drainage";
  // slope_angle is one of the required inputs, so these must be in the table before Fill can find
  // it.
  AddRequiredInputs();
  Fill("slope_angle", 30);
  GridMatrix depth = Input("drainage_depth");
  depth[1][1] = 0.005;  // 0.005 − 0.01 ≤ 0: no drain layer
  depth[1][2] = 0.55;   // 0.54 m: the last of three 0.2 m layers
  depth[1][3] = 2;      // below the profile
  ASSERT_EQ(Build(lines), 0) << Console();
  // Despite its name the grid holds the angle in radians: 30 degrees give 0.5236, whereas the
  // tangent would be 0.577. Code that needs the tangent has to compute it from this value.
  EXPECT_DOUBLE_EQ(Input("tangens_beta")[2][2], 30 * kPi / 180);
  EXPECT_EQ(Input("tangens_beta")[2][5], kNodata);
  // The model takes 0.01 m off the depth before it looks for the layer. Level 0 stands for no
  // drain layer, both for a drain that is too shallow and for one below the profile, but the
  // message counts the second kind alone, hence 1 cell.
  GridMatrix level = Input("drainage_level");
  EXPECT_EQ(level[1][1], 0);
  EXPECT_EQ(level[1][2], 3);
  EXPECT_EQ(level[1][3], 0);
  EXPECT_EQ(level[2][1], 2);  // 0.34 m lies in layer 2
  EXPECT_THAT(Console(), HasSubstr("the drainage depth of 1 cells lies below the soil profile"));
}

TEST_F(SoilGrids, IrrigationThresholdsAndRootZone) {
  VanGenuchtenSoil vg;
  std::istringstream landUse(
      "1\n1 meadow 0.2 40 60 70 80 90 100 100 90 80 70 60 50 100 150 250 300 1 3 3 1 0.01 0.1 0.1 "
      "0.01 0.2 0.8 0.8 0.2 0.1 0.5 0.5 0.1 1.2 3.45\n");
  LandUseRecord* uses = ReadLandUseEntries(*diag_, landUse, 2);
  c_.landUseTable = uses;
  irrigation_[0].code = 1;  // entry 0 holds the number of entries
  irrigation_[1].method = 3;
  // The dry suction of 10 leads to the lower water content in SBLOW_grid and the wet suction of 1
  // to the higher one in SBHIGH_grid, as soil holds less water the stronger the suction.
  irrigation_[1].psi_dry = 10;
  irrigation_[1].psi_wet = 1;
  c_.irrigationTable = irrigation_;
  AddRequiredInputs();
  Fill("irrigation_codes", 1);
  Fill("landuse1", 1);
  Fill("root_depth1", 0.3);
  GridMatrix codes = Input("irrigation_codes");
  codes[1][2] = kNodata;  // no irrigation
  // Codes of 0 or below stand for no irrigation, as the table check lets them pass: they
  // have no table entry to read thresholds from.
  codes[2][1] = 0;
  codes[2][2] = -1;
  // A cell without roots has no root zone to average over, so the mean must fall back to the first
  // layer instead of dividing by a depth of 0.
  Input("root_depth1")[1][3] = 0;
  ASSERT_EQ(Build(ModelSectionLines()), 0) << Console();
  GridMatrix low = Input("SBLOW_grid");
  GridMatrix high = Input("SBHIGH_grid");
  EXPECT_NEAR(low[1][1], vg.Theta(10), 0.005);
  EXPECT_NEAR(high[1][1], vg.Theta(1), 0.005);
  EXPECT_EQ(low[1][2], kNodata);
  EXPECT_EQ(high[1][2], kNodata);
  for (int c : {1, 2}) {
    EXPECT_EQ(low[2][c], kNodata) << c;
    EXPECT_EQ(high[2][c], kNodata) << c;
  }
  EXPECT_EQ(Input("ETR2ETP")[1][1], 1);
  EXPECT_EQ(Input("ETR2ETP")[1][5], kNodata);
  // Root zone of 0.3 m over 0.2 m layers: (0.2 θ1 + 0.1 θ2) / 0.3; without roots θ1.
  const double* t = Entry("theta").stack[1][1];
  EXPECT_NEAR(Input("SB_1_grid")[1][1], (0.2 * t[1] + 0.1 * t[2]) / 0.3, 1e-12);
  EXPECT_EQ(Input("SB_1_grid")[1][3], Entry("theta").stack[1][3][1]);
  const double sb1 = Input("SB_1_grid")[1][1];
  // MeanThetaInRootZone holds a suction and not a water content: it is the root zone's mean from
  // SB_1_grid turned back through the soil's retention curve.
  EXPECT_DOUBLE_EQ(Input("MeanThetaInRootZone")[1][1], soil_[1].SuctionFromWaterContent(1, sb1));

  // Method 4: the wet side is the "HReduDry" of the land use in "landuse1".
  irrigation_[1].method = 4;
  ResetTable();
  ASSERT_EQ(Build(ModelSectionLines()), 0) << Console();
  const double hReduDry = uses[1].GetHReduDry();
  // With a suction of 0 the expected threshold would simply be saturation, and the comparison
  // below would not show that the land use value was taken.
  ASSERT_GT(hReduDry, 0);
  EXPECT_NEAR(Input("SBHIGH_grid")[1][1], vg.Theta(hReduDry), 0.005);
  // Released after the last use, since the second model's wet threshold and hReduDry both come
  // from this table.
  LandUseTableRelease(uses);
}

// The same two grids are registered without irrigation but not computed: cells inside the
// sub-basins hold 0, while those outside still get nodata.
TEST_F(SoilGrids, WithoutIrrigationTheRootZoneGridsStayZero) {
  ASSERT_EQ(Build(ModelSectionLines()), 0) << Console();
  EXPECT_EQ(Input("SB_1_grid")[1][1], 0);
  EXPECT_EQ(Input("MeanThetaInRootZone")[1][1], 0);
  EXPECT_EQ(Input("SB_1_grid")[1][5], kNodata);
}

// The start value is the depth of the whole profile in every sub-basin cell, and nodata outside.
TEST_F(SoilGrids, FrozenSoilDepthWithHeatAndGroundwater) {
  AddGrid("gw_k_x_1");
  AddGrid("gw_k_y_1");
  ASSERT_EQ(Build(SectionText(ModelSectionLines()) + HeatSection()), 0) << Console();
  EXPECT_NEAR(Input("frozenSoilInGroundwater")[2][2], 0.6, 1e-12);  // 3 · 0.2 m
  EXPECT_EQ(Input("frozenSoilInGroundwater")[2][5], kNodata);
}

// ---- lake cells ----

class SoilLakes : public SoilGrids {
 protected:
  // Makes cells (1, 1) and (1, 2) lakes of 0.5 m depth. Their neighbour (1, 3) stays nodata in
  // lake_codes and serves the tests as the ordinary cell to compare with.
  void SetUpLakes() {
    AddFilled("lake_codes", kNodata);
    AddFilled("max_ponding_storage", 0.5);
    GridMatrix lakes = Input("lake_codes");
    lakes[1][1] = 0;  // a lake value of 0 counts
    lakes[1][2] = 3;
  }
  int BuildLakes(const std::string& lake, const std::string& readgrid = "0", int pond = 1) {
    auto lines = ModelSectionLines();
    lines[5] = std::to_string(pond) + "  ponding";
    lines[88] = readgrid + "  readgrid";
    return Build(SectionText(lines) + lake);
  }
};

// The control text has no [lake_model] section at all, and the build still succeeds: without a
// lake grid the model does not ask for it.
TEST_F(SoilLakes, NoLakeGridSwitchesLakesOff) {
  ASSERT_EQ(Build(ModelSectionLines()), 0) << Console();
  EXPECT_THAT(Console(), HasSubstr("no LAKE-grid was found in unsatzon_model\nLake modelling is "
                                   "switched off for unsatzon_model."));
  EXPECT_EQ(model_->GetLakeFlowControl(), 0);
}

// The line after the 0 would fail as a method, so a successful build shows that it was not read.
// The lake cell also keeps the same water content as its ordinary neighbour, which means that no
// lake was filled.
TEST_F(SoilLakes, FlowControlZeroReadsNothingMore) {
  SetUpLakes();
  ASSERT_EQ(BuildLakes("[lake_model]\n0\nnot a method\n"), 0) << Console();
  EXPECT_EQ(model_->GetLakeFlowControl(), 0);
  EXPECT_EQ(model_->GetLakeInitialisationMethod(), 0);
  EXPECT_NEAR(Entry("theta").stack[1][1][1], Entry("theta").stack[1][3][1], 1e-12);
  EXPECT_EQ(model_->controlFile, nullptr);
}

// In lake cells the whole column is filled, so the groundwater table lies at the surface: level 1
// and distance 0. The elevation stays untouched, which sets this method apart from method 2.
TEST_F(SoilLakes, MethodOneAtAColdStartSaturatesTheLakeCells) {
  SetUpLakes();
  ASSERT_EQ(BuildLakes("[lake_model]\n1\n1\n"), 0) << Console();
  EXPECT_EQ(model_->GetLakeInitialisationMethod(), 1);
  StackMatrix theta = Entry("theta").stack;
  for (int c : {1, 2}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(theta[1][c][1], 0.43);
    EXPECT_EQ(theta[1][c][2], 0.43);
    EXPECT_EQ(Input("groundwater_level")[1][c], 1);
    EXPECT_EQ(Input("groundwater_distance")[1][c], 0);
  }
  // Not a lake: the cold start's two unsaturated layers over the saturated last one,
  // which the table search does not look at: no table found.
  EXPECT_LT(theta[1][3][1], 0.43);
  EXPECT_EQ(Input("groundwater_level")[1][3], 0);
  // Method 1 leaves the elevation model.
  EXPECT_EQ(zones_[1][1], 1);
}

TEST_F(SoilLakes, MethodTwoLowersTheElevationOfUnfilledLakes) {
  SetUpLakes();
  // A cold start of code 4 holds no ponded water: the lakes are not filled, their
  // elevation is lowered by 0.5 m all the same.
  ASSERT_EQ(BuildLakes("[lake_model]\n1\n2\n", "4"), 0) << Console();
  // The lake depth is taken off the elevation, giving 0.5 and 1.5, and the ordinary cell keeps its
  // 3. As the matrix is shared, the change reaches both zone grids.
  EXPECT_DOUBLE_EQ(zones_[1][1], 1 - 0.5);
  EXPECT_DOUBLE_EQ(zones_[1][2], 2 - 0.5);
  EXPECT_EQ(zones_[1][3], 3);
  EXPECT_LT(Entry("theta").stack[1][1][1], 0.43);
  EXPECT_EQ(Input("groundwater_level")[1][1], 0);
}

// Besides filling the lake cells, method 2 levels their slope to 0. The slope of 20 at the
// ordinary cell shows that the change stays within the lakes.
TEST_F(SoilLakes, MethodTwoFillsAtAColdStart) {
  SetUpLakes();
  AddRequiredInputs();
  Fill("slope_angle", 20);
  ASSERT_EQ(BuildLakes("[lake_model]\n1\n2\n"), 0) << Console();
  EXPECT_EQ(Input("slope_angle")[1][1], 0);
  EXPECT_EQ(Input("slope_angle")[1][3], 20);
  EXPECT_EQ(Input("groundwater_level")[1][1], 1);
}

TEST_F(SoilLakes, Failures) {
  const std::string pondText =
      "ERROR:\n\n=======================================\n!!!! ERROR !!!! \n\nError in "
      "initialization method for [lake_model].\npond_use must be set in unsatzon_model\nfor "
      "using the [lake_model]\n\n=======================================\n";
  const std::string methodText =
      "\n\n=======================================\n!!!! ERROR !!!! \n\n Error in "
      "initialization method for [lake_model].\nAllowed values are 1 (no change of grids) or 2 "
      "(adjust DEM, SLOPE, DRAIN).\nIn either case, theta_soil will be set to saturation,\nif "
      "the cell is marked as lake and POND is > 0. Also, the groudwater level\nwill be set to "
      "0.\n\n=======================================\n";
  const struct {
    const char* name;
    std::string lake;
    int pond;
    int code;
    std::string text;
  } cases[] = {
      {"PondUseZero", "[lake_model]\n1\n1\n", 0, exit_codes::kLakeSetup, pondText},
      {"PondUseTwo", "[lake_model]\n1\n1\n", 2, exit_codes::kLakeSetup, pondText},
      {"MethodThree", "[lake_model]\n1\n3\n", 1, exit_codes::kLakeSetup, methodText},
      {"NoSection", "", 1, exit_codes::kControlFileKey,
       "error in control file, [lake_model]; (EOF)not found!"},
      {"NoMethod", "[lake_model]\n1\nx\n", 1, exit_codes::kControlFileKey,
       "error in control file, initialization method for ; unsatzon_modelnot found!"},
  };
  SetUpLakes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetTable();
    console_.str("");
    // In metres again: a model with ponding keeps it in millimetres.
    Fill("max_ponding_storage", 0.5);
    EXPECT_EQ(BuildLakes(c.lake, "0", c.pond), c.code);
    EXPECT_THAT(Console(), HasSubstr(c.text));
    // The pointer to the control text has to be cleared on the failing paths as well, as the text
    // does not outlive the build.
    EXPECT_EQ(model_->controlFile, nullptr);
  }
}

// ---- glacier shares ----

TEST_F(SoilGrids, GlacierGridsChooseTheFractionAndTheStatistics) {
  // GlacierizedCells alone does not make a glacier model, whereas ice_firn alone does. Once
  // GlacierMassBalance is there, the current and the previous fractions are both required, and
  // without GlacierizedCells the missing grid is reported as ice_firn.
  const struct {
    const char* name;
    std::vector<std::string> grids;
    int code;
    const char* missing;       // the grid named in the message of 33
    const char* immobileFile;  // "" none
  } cases[] = {
      {"NoGlacier", {"GlacierizedCells"}, 0, "", ""},
      {"IceFirnOnly", {"ice_firn"}, 0, "", ""},
      {"ResizedGlaciers",
       {"GlacierizedCells", "GlacierMassBalance", "GlacierizedCellsOld"},
       0,
       "",
       "out/sb2_immo"},
      {"PreviousFractionMissing",
       {"GlacierizedCells", "GlacierMassBalance"},
       exit_codes::kGridMissing,
       "GlacierizedCellsOld",
       ""},
      {"MassBalanceWithoutFractions",
       {"GlacierMassBalance"},
       exit_codes::kGridMissing,
       "ice_firn",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    table_ = GridTable();
    RegisterNamedGrid(table_[1], "zonegrid", zones_);
    RegisterNamedGrid(table_[2], "zonegrid_soilmodel", zones_);
    for (GridMatrix g : extraGrids_) memory_.FreeMatrix(g, 1, kRows, 1, kCols);
    extraGrids_.clear();
    for (const std::string& g : c.grids) AddFilled(g, 0.5);
    auto lines = ModelSectionLines();
    // A statistics file name without "." gets "_immo" at its end.
    lines[14] = "sb2 1001";
    console_.str("");
    EXPECT_EQ(Build(lines), c.code);
    if (c.code != 0) {
      EXPECT_THAT(Console(), HasSubstr(std::string(c.missing) + " not found in memory"));
      continue;
    }
    const bool glacier = std::string(c.name) != "NoGlacier";
    // Nine entries for eight sub-basins, as they are counted from 1 and index 0 is left over.
    // Without a glacier the list stays empty, so it must not be indexed.
    ASSERT_EQ(model_->GetGlacierShares().size(), glacier ? 9u : 0u);
    if (glacier) {
      // Every sub-basin has one cell of fraction 0.5.
      EXPECT_EQ(model_->GetGlacierShares()[3].hasGlacier, 1);
      EXPECT_EQ(model_->GetGlacierShares()[3].glacierSum, 0.5);
      EXPECT_EQ(model_->GetGlacierShares()[3].nonGlacierSum, 0.5);
    }
    // The extra statistic has the slot behind the thaw depth. An immobileFile that starts with the
    // end-of-string character is the empty text, which means that no such statistic is expected.
    EXPECT_EQ(model_->GetStatistic(kSoilStatisticCount + 1) != nullptr, *c.immobileFile != 0);
    if (*c.immobileFile != 0) {
      EXPECT_TRUE(std::filesystem::exists(Path(c.immobileFile)));
    }
  }
}

// ---- start report ----

TEST_F(SoilGrids, StartReportWithoutGlaciersAndAreas) {
  // The control point at row 2, column 3 makes the model report that one column as well, which is
  // checked at the end.
  auto lines = ModelSectionLines();
  lines[74] = "2 3";
  ASSERT_EQ(Build(lines), 0) << Console();
  // U over the eight cells: each holds Σ θ·0.2 m of its column.
  StackMatrix theta = Entry("theta").stack;
  double u = 0;
  // Stops at column 4, because column 5 lies outside the sub-basins and holds nodata, which would
  // spoil the sum.
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= 4; ++c)
      for (int k = 1; k <= 3; ++k) u += theta[r][c][k] * 0.2;
  const std::string log = ReadFile("modell_0.log");
  char expected[512];
  // The expected line is made with the same six decimals as the log, so small differences from the
  // order of summation do not matter. The mean is in metres of water, while the control point's
  // value is multiplied by 1000 to give millimetres.
  std::snprintf(expected, sizeof expected,
                "mean soil water content for all cells at model-start: %lf m^3/m^2\n", u / 8);
  EXPECT_THAT(log, HasSubstr(expected));
  // With no glacierized cells there is nothing to average, and the report must show 0 rather than
  // the result of a division by zero.
  EXPECT_THAT(log, HasSubstr("mean soil water content for partly or completely glacierized cells "
                             "at model-start: 0.000000 m^3/m^2\n"));
  const double point = (theta[2][3][1] + theta[2][3][2] + theta[2][3][3]) * 0.2 * 1000;  // mm
  std::snprintf(expected, sizeof expected,
                "soil water content (for control point r=2 c=3) at model-start: %lf mm\n", point);
  EXPECT_THAT(log, HasSubstr(expected));
}

}  // namespace
}  // namespace hydmo::test
