// The groundwater model on one process: its section and set-up, the failures of bad
// input, the cases of the sub-step, the baseflow and balance handed on, and the tracers.
#include "lateral/groundwater_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/number_text.h"
#include "core/tracer_definition.h"
#include "groundwater_fixture.h"
#include "io_faults.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr double kDt = 3600;  // s: one sub-step of a 60-minute step

// The fields of a line of a tab-separated file.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    out.push_back(line.substr(start, tab - start));
  out.push_back(line.substr(start));
  return out;
}

// ---- inactive model ----

struct InactiveCase {
  const char* name;
  int moduleSwitch;
  char routingOnly;
  int spinUp;
};

TEST_F(GroundwaterTest, InactiveModelRegistersNothingAndEveryOperationReturns) {
  const InactiveCase cases[] = {{"switch 0", 0, 0, 0},
                                {"routing-only run", 1, 1, 0},
                                {"spin-up run on response units", 1, 0, 1}};
  for (const InactiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    GroundwaterDomain& d = Domain(3, 3);
    d.SetDefaults(2);
    // Nothing after the time step is read: these lines would be no section.
    d.WriteControl("[groundwater_flow]\n" + std::to_string(c.moduleSwitch) +
                   "\n60\nnot a method\n");
    d.Build();
    d.context.routingOnly = c.routingOnly;
    d.context.spinUpFlag = c.spinUp;
    ASSERT_EQ(d.Construct(4), 0) << Console();
    GroundwaterModel& m = *d.model;
    EXPECT_EQ(m.IsActive(), 0);
    EXPECT_EQ(m.controlFile, nullptr);
    EXPECT_EQ(d.Index("gw_head_1"), 0);
    RiverExchangeRecord records[2];
    m.SetRiverExchangeRecords(records);
    TracerDefinition tracers[2];
    int error = -1;
    m.SetupTracers(error, 1, tracers, &d.registry, d.registry.Capacity());
    EXPECT_EQ(error, 0);
    EXPECT_EQ(m.tracerCount, 0);
    EXPECT_NO_THROW(m.StartTimeStep({0, 0, 1, 1, 2001}));
    EXPECT_NO_THROW(m.RunSubStep({0, 0, 1, 1, 2001}));
    EXPECT_NO_THROW(m.WriteOutputs({0, 0, 1, 1, 2001}));
    EXPECT_NO_THROW(m.FlushBuffers());
    EXPECT_NO_THROW(m.FreeTracers());
    EXPECT_NO_THROW(m.ReleaseModule());
    EXPECT_THAT(Console(), Not(HasSubstr("FATAL")));
  }
}

TEST_F(GroundwaterTest, MissingSectionEndsTheRun) {
  GroundwaterDomain& d = Domain(3, 3);
  d.SetDefaults(2);
  d.WriteControl("[other_model]\n1\n60\n");
  d.Build();
  EXPECT_EQ(d.Construct(1), exit_codes::kControlFileKey);
  EXPECT_THAT(Console(), HasSubstr("error in control file, [groundwater_flow]; (EOF)not found!"));
}

// ---- set-up ----

struct PondCase {
  const char* name;
  const char* line;
  bool pondGrid;
  int flag;
  bool inUse;
  const char* info;
};

TEST_F(GroundwaterTest, PondFlagLine) {
  const PondCase cases[] = {
      {"1 with a pond grid", "1 pond flag", true, 1, true,
       "in modul groundwater_flow: Use-Pond-Flag is 1\n POND-Grid was found --> PONDs will be used "
       "in GW-Model"},
      {"1 without a pond grid", "1 pond flag", false, 1, false,
       "in modul groundwater_flow: Use-Pond-Flag is 1\n POND-Grid was not found --> no PONDs will "
       "be used in GW-Model"},
      // Free text after the 0 is consumed with it: the head name comes from the next line.
      {"0 followed by free text", "0 no ponds here", true, 0, false,
       "in modul groundwater_flow: Use-Pond-Flag is 0; --> no PONDs will be used in GW-Model"},
      {"no flag line", "", true, 0, false,
       "in modul groundwater_flow: no POND-Grid will be used because Use-Pond-Flag is not present"},
  };
  for (const PondCase& c : cases) {
    SCOPED_TRACE(c.name);
    console_.str("");
    GroundwaterDomain& d = Domain(3, 3);
    d.SetDefaults(2);
    if (c.pondGrid) d.Set("ponding_storage", [](int, int) { return 20.0; });
    GroundwaterSection section;
    section.pondLine = c.line;
    GroundwaterModel& m = Build(section);
    EXPECT_EQ(m.Parameters().pondFlag, c.flag);
    EXPECT_EQ(m.Parameters().pondInUse, c.inUse);
    EXPECT_THAT(Console(), HasSubstr(c.info));
    EXPECT_EQ(d.Table()[d.Index("gw_head_1")].fileName, "head1.asc");
  }
}

TEST_F(GroundwaterTest, HeadNameBeginningWithTheFlagDigitIsTakenAsTheFlag) {
  for (const char* prefix : {"0heads", "1heads"}) {
    SCOPED_TRACE(prefix);
    console_.str("");
    Domain(3, 3).SetDefaults(2);
    GroundwaterSection section;
    section.headPrefix = prefix;
    // The line of the first head name is the flag; the name is then read from the next
    // line and the write code from the line after it, which holds a name.
    EXPECT_EQ(BuildFailing(section), exit_codes::kControlFileKey);
    EXPECT_THAT(Console(), HasSubstr(std::string("Use-Pond-Flag is ") + prefix[0]));
    EXPECT_THAT(Console(), HasSubstr("error in control file, Writegrid (hydraulic heads) in ; "
                                     "groundwater_flownot found!"));
  }
}

TEST_F(GroundwaterTest, PondedWaterTopsTheInitialHeadsAtTheSurface) {
  GroundwaterDomain& d = Domain(3, 3);
  d.SetDefaults(2);
  d.Set("ponding_storage", [](int, int) { return 40.0; });
  // Table at the surface in column 1 only.
  d.Set("groundwater_distance", [](int, int c) { return c == 1 ? 0.0 : -2.0; });
  GroundwaterSection section;
  section.pondLine = "1";
  Build(section);
  for (int l = 1; l <= 2; ++l) {
    EXPECT_DOUBLE_EQ(Head(l)[2][1], 100 + 0.040);  // 40 mm on top
    EXPECT_DOUBLE_EQ(Head(l)[2][2], 98);
    EXPECT_DOUBLE_EQ(domain_->model->LayerGrid(l, kLayerOldHead)[2][1], 100 + 0.040);
  }
}

TEST_F(GroundwaterTest, OldHeadsAreWrittenBesideTheHeads) {
  struct Case {
    const char* prefix;
    const char* suffix;
    const char* oldName;
  };
  const Case cases[] = {{"heads", ".asc", "heads1_old.asc"},
                        {"heads", "", "heads1_old"},
                        {"out.dir/heads", "", "out.dir/heads1_old"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oldName);
    GroundwaterDomain& d = Domain(3, 3);
    d.SetDefaults(1);
    GroundwaterSection section;
    section.layers = 1;
    section.headPrefix = c.prefix;
    section.headSuffix = c.suffix;
    GroundwaterModel& m = Build(section);
    EXPECT_EQ(m.Parameters().layers[1].oldHeads, c.oldName);
    EXPECT_EQ(d.Table()[d.Index("gw_head_old_1")].fileName, c.oldName);
  }
}

TEST_F(GroundwaterTest, GridsOfTheLayersInTableOrder) {
  GroundwaterDomain& d = Domain(3, 3);
  d.SetDefaults(2);
  Build(GroundwaterSection{});
  const int first = d.Index("gw_head_1");
  const std::vector<std::string> expected = {"gw_head_1",
                                             "gw_head_old_1",
                                             "gw_head_2",
                                             "gw_head_old_2",
                                             "gw_head_old_old_1",
                                             "gw_head_old_old_1",
                                             "gw_transmissivity_x_1",
                                             "gw_transmissivity_y_1",
                                             "gw_flow_x_1",
                                             "gw_flow_y_1",
                                             "gw_balance1",
                                             "gw_leakage_1",
                                             "aquifer_upper_limit1",
                                             "gw_head_old_old_2",
                                             "gw_head_old_old_2",
                                             "gw_transmissivity_x_2",
                                             "gw_transmissivity_y_2",
                                             "gw_flow_x_2",
                                             "gw_flow_y_2",
                                             "gw_balance2",
                                             "gw_leakage_2",
                                             "aquifer_upper_limit2"};
  for (std::size_t k = 0; k < expected.size(); ++k)
    EXPECT_EQ(d.Table()[first + static_cast<int>(k)].gridName, expected[k]) << k;
  // The flow and balance grids carry the section's file names.
  EXPECT_EQ(d.Table()[d.Index("gw_flow_x_2")].fileName, "flowx2.asc");
  EXPECT_EQ(d.Table()[d.Index("gw_balance1")].fileName, "balance1.asc");
}

TEST_F(GroundwaterTest, FirstLayerIsTheSoilProfileAndLayersStackBelowIt) {
  GroundwaterDomain& d = Domain(3, 3);
  d.SetDefaults(3);
  d.Soils()[1].totalDepth = 1.5;
  d.Set("aquifer_thickness_2", [](int, int) { return 7.0; });
  GroundwaterSection section;
  section.layers = 3;
  GroundwaterModel& m = Build(section);
  EXPECT_DOUBLE_EQ(d.Grid("aquifer_thickness_1")[2][2], 1.5);
  // Tops: 100; 100 − 1.5; 98.5 − 7.
  EXPECT_DOUBLE_EQ(m.LayerGrid(1, kLayerUpperLimit)[2][2], 100);
  EXPECT_DOUBLE_EQ(m.LayerGrid(2, kLayerUpperLimit)[2][2], 98.5);
  EXPECT_DOUBLE_EQ(m.LayerGrid(3, kLayerUpperLimit)[3][3], 91.5);
}

TEST_F(GroundwaterTest, FrozenDepthScalingFromTheTuningSection) {
  struct Case {
    const char* name;
    const char* tail;
    double scaling;
  };
  const Case cases[] = {
      {"no tuning section", "", 1.0},
      {"empty first line", "[groundwater_tuning]\n\nfrozenDepthScaling = 0.5;\n", 1.0},
      {"with ;", "[groundwater_tuning]\nfrozenDepthScaling = 0.5;\n", 0.5},
      {"without ;", "[groundwater_tuning]\nother = 3;\nfrozenDepthScaling=0.25\n", 0.25},
      {"with a comment", "[groundwater_tuning]\n  frozenDepthScaling = 2 ; thaw more\n", 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Domain(3, 3).SetDefaults(2);
    GroundwaterSection section;
    section.tail = c.tail;
    EXPECT_EQ(Build(section).Parameters().frozenDepthScaling, c.scaling);
  }
}

TEST_F(GroundwaterTest, FrozenDepthNarrowsTheFirstLayer) {
  // Layer 1: 2 m of soil, table 1 m down (1 m saturated), 0.25 m frozen scaled by 2:
  // T = 1e-4·(1 − 0.5) = 5e-5 m²/s on every face between unfrozen twins.
  GroundwaterDomain& d = Domain(3, 3);
  d.SetDefaults(2);
  d.Set("groundwater_distance", [](int, int) { return -1.0; });
  d.Set("ThawDepthTMod", [](int, int) { return 0.0; });
  d.Set("frozenSoilInGroundwater", [](int, int) { return 0.25; });
  GroundwaterSection section;
  section.tail = "[groundwater_tuning]\nfrozenDepthScaling = 2;\n";
  GroundwaterModel& m = Build(section);
  m.ComputeFaceTransmissivities();
  EXPECT_DOUBLE_EQ(m.LayerGrid(1, kLayerTransmissivityX)[2][2], 5e-5);
  EXPECT_DOUBLE_EQ(m.LayerGrid(1, kLayerTransmissivityY)[2][2], 5e-5);
  EXPECT_DOUBLE_EQ(m.LayerGrid(1, kLayerTransmissivityX)[2][3], 0);  // last column
}

TEST_F(GroundwaterTest, NoControlPointNoFile) {
  for (const int column : {0, 2}) {
    SCOPED_TRACE(column);
    Domain(3, 3).SetDefaults(2);
    GroundwaterSection section;
    section.controlColumn = column;
    GroundwaterModel& m = Build(section);
    Run(2);
    m.FlushBuffers();
    EXPECT_FALSE(std::filesystem::exists(TestPath("gw_point.txt")));
  }
}

TEST_F(GroundwaterTest, ControlPointFileByteForByte) {
  // Every head held: layer 1 at 100 + r + c/10, layer 2 at 200 + r + c/10, so the row
  // shows where each neighbour's head comes from; held heads leave no baseflow.
  GroundwaterDomain& d = Domain(3, 3);
  d.SetDefaults(2);
  d.Set("gw_boundary_fix_h_1", [](int r, int c) { return 100 + r + c / 10.0; });
  d.Set("gw_boundary_fix_h_2", [](int r, int c) { return 200 + r + c / 10.0; });
  GroundwaterSection section;
  section.controlRow = 2;
  section.controlColumn = 2;
  GroundwaterModel& m = Build(section);
  EXPECT_EQ(ReadFile(TestPath("gw_point.txt")),
            "YY\tMM\tDD\tHH\tcontrol_point_fluxes[2][2]"
            "[lr: 1, 1]\t[lr: 1, 2]\t[lr: 1, 3]\t[lr: 1, 4]\t[lr: 1, up]\t[lr: 1, down]\t"
            "[lr: 2, 1]\t[lr: 2, 2]\t[lr: 2, 3]\t[lr: 2, 4]\t[lr: 2, up]\t[lr: 2, down]\t\n");
  Run(2);
  EXPECT_EQ(m.BufferedControlPointRows(), 2);
  m.FlushBuffers();
  const std::vector<std::string> lines = ReadLines(TestPath("gw_point.txt"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1],
            "2001\t1\t1\t0\t102.2\t101.2\t102.3\t103.2\t102.1\t0\t202.2\t201.2\t202.3\t203.2\t202."
            "1\t0");
  EXPECT_EQ(lines[2].substr(0, 11), "2001\t1\t1\t1\t");
  EXPECT_EQ(m.BufferedControlPointRows(), 0);
  EXPECT_THAT(Console(),
              HasSubstr("write " + TestPath("gw_point.txt") + "(" +
                        std::to_string(2 * (48 * 2 + 24)) + " of 2097152 buffer-bytes)"));
  // The buffer holds 2097152 / (48·2 + 24) rows.
  EXPECT_EQ(m.ControlPointCapacity(), 2097152 / 120);
}

// ---- failures ----

struct FailureCase {
  const char* name;
  std::function<void(GroundwaterSection&, GroundwaterDomain&)> change;
  int code;
  std::string message;
};

TEST_F(GroundwaterTest, BadInputEndsWithItsMessageAndCode) {
  const std::string lakes = "[lake_model]\n";
  const FailureCase cases[] = {
      {"control row outside the grid",
       [](GroundwaterSection& s, GroundwaterDomain&) { s.controlRow = 4; }, 8,
       "in modul groundwater_flow:\nrow index (4) for output-cell must be between 1 and 3 (Input "
       "as row col) or 0 0 "},
      {"control column outside the grid",
       [](GroundwaterSection& s, GroundwaterDomain&) {
         s.controlRow = 1;
         s.controlColumn = 4;
       },
       9,
       "in modul groundwater_flow:\ncolumn index (4) for output-cell must be between 1 and 3 "
       "(Input as row col) "},
      {"control row without column",
       [](GroundwaterSection& s, GroundwaterDomain&) { s.controlRow = 2; }, 9,
       "column index (0) for output-cell must be between 1 and 3"},
      {"time weight above 1", [](GroundwaterSection& s, GroundwaterDomain&) { s.alpha = 1.5; }, 17,
       "error in control file, alpha = 1.5 must be a number from 0 to 1; groundwater_flow"},
      // Six digits showed it as "alpha = 1", the bound it broke.
      {"time weight a hair above 1",
       [](GroundwaterSection& s, GroundwaterDomain&) { s.alpha = 1.0000001; }, 17,
       "error in control file, alpha = 1.0000001 must be a number from 0 to 1; groundwater_flow"},
      // Hourly sub-steps of a confined aquifer (S_2 = 1e-5) of 1e-3 m²/s on cells of
      // 100 m: the centre's dt·ΣC/(A·S) is at most 3600 · 4 · 1.001e-3 / 0.1 = 144.144, and
      // with a weight below 1/2 − 1/288.288 = 0.49653125 its heads would swing ever wider.
      {"time weight the grid cannot damp",
       [](GroundwaterSection& s, GroundwaterDomain& d) {
         s.alpha = 0.3;
         d.Set("gw_storage_coeff_2", [](int, int) { return 1e-5; });
       },
       17, "error in control file, alpha = 0.3 must be a number from 0.4965312"},
      {"time weight the grid cannot damp, its whole message",
       [](GroundwaterSection& s, GroundwaterDomain& d) {
         s.alpha = 0.3;
         d.Set("gw_storage_coeff_2", [](int, int) { return 1e-5; });
       },
       17,
       " to 1 with these aquifers and sub-steps of 3600 s: with less weight on the new heads, the "
       "heads of layer 2 swing ever wider, first at row 2, column 2; groundwater_flow"},
      {"explicit sub-steps the grid cannot damp",
       [](GroundwaterSection& s, GroundwaterDomain& d) {
         s.alpha = 0;
         s.method = kLineImplicit;
         d.Set("gw_storage_coeff_2", [](int, int) { return 1e-5; });
       },
       17, "error in control file, alpha = 0 must be a number from 0.4965312"},
      {"step of no length", [](GroundwaterSection& s, GroundwaterDomain&) { s.timeStep = 0; }, 17,
       "the time step of groundwater_flow is 0 minutes; it must be a whole number of minutes that "
       "divides a day (1440)"},
      {"no layer", [](GroundwaterSection& s, GroundwaterDomain&) { s.layers = 0; }, 17,
       "error in control file, number of layers = 0 must be at least 1; groundwater_flow"},
      {"tolerance not a number",
       [](GroundwaterSection& s, GroundwaterDomain&) { s.allowedError = NAN; }, 17,
       "error in control file, maxerror_allowed in groundwater_flow: \"nan\" is not a finite "
       "number"},
      {"scaling not a number",
       [](GroundwaterSection& s, GroundwaterDomain&) {
         s.tail = "[groundwater_tuning]\nfrozenDepthScaling = deep;\n";
       },
       17,
       "error in control file, [groundwater_tuning]: frozenDepthScaling needs a number of 0 or "
       "more after \"=\" in the line \"frozenDepthScaling = deep;\"; groundwater_flow"},
      {"a required grid missing",
       [](GroundwaterSection&, GroundwaterDomain& d) { d.Remove("gw_k_y_2"); }, 33,
       "gw_k_y_2 not found in memory,\nThese data are needed within groundwater_flow"},
      {"control-point file in no directory",
       [](GroundwaterSection& s, GroundwaterDomain&) {
         s.controlRow = s.controlColumn = 1;
         s.controlPointFile = "no_such_directory/point.txt";
       },
       62,
       "error opening file for gw-fluxes (single point) \n-> check disk space or user rights\n"},
      {"storage coefficient of 0",
       [](GroundwaterSection&, GroundwaterDomain& d) {
         d.Set("gw_storage_coeff_2", [](int r, int c) { return r == 2 && c == 3 ? 0.0 : 0.1; });
       },
       22,
       "in modul groundwater_flow: grid gw_storage_coeff_2 holds 0 at row 2, column 3; a storage "
       "coefficient above 0, at most 1"},
      {"storage coefficient a hair above 1",
       [](GroundwaterSection&, GroundwaterDomain& d) {
         d.Set("gw_storage_coeff_2",
               [](int r, int c) { return r == 1 && c == 3 ? 1.0000001 : 0.1; });
       },
       22,
       "in modul groundwater_flow: grid gw_storage_coeff_2 holds 1.0000001 at row 1, column 3; a "
       "storage coefficient above 0, at most 1"},
      {"no conductivity",
       [](GroundwaterSection&, GroundwaterDomain& d) {
         d.Set("gw_k_x_1", [](int r, int c) { return r == 3 && c == 1 ? kGwNodata : 1e-4; });
       },
       22,
       "grid gw_k_x_1 holds -9999 at row 3, column 1; a conductivity of 0 m/s or more, at most "
       "100 m/s"},
      // Conductivities and leakage factors above what any aquifer has (100 m/s, 100 1/s)
      // would turn the heads into NaN or infinities.
      {"infinite conductivity",
       [](GroundwaterSection&, GroundwaterDomain& d) {
         d.Set("gw_k_y_2", [](int r, int c) { return r == 2 && c == 1 ? INFINITY : 1e-4; });
       },
       22,
       "in modul groundwater_flow: grid gw_k_y_2 holds inf at row 2, column 1; a conductivity "
       "of 0 m/s or more, at most 100 m/s"},
      {"conductivity of 1e308 m/s",
       [](GroundwaterSection&, GroundwaterDomain& d) {
         d.Set("gw_k_x_1", [](int r, int c) { return r == 1 && c == 3 ? 1e308 : 1e-4; });
       },
       22, "grid gw_k_x_1 holds 1e+308 at row 1, column 3; a conductivity of 0 m/s or more"},
      {"conductivity just above 100 m/s",
       [](GroundwaterSection&, GroundwaterDomain& d) {
         d.Set("gw_k_y_1", [](int r, int c) { return r == 3 && c == 3 ? 100.1 : 1e-4; });
       },
       22, "grid gw_k_y_1 holds 100.1 at row 3, column 3; a conductivity of 0 m/s or more"},
      {"conductivity not a number",
       [](GroundwaterSection&, GroundwaterDomain& d) {
         d.Set("gw_k_x_2", [](int r, int c) { return r == 2 && c == 2 ? NAN : 1e-4; });
       },
       22, "grid gw_k_x_2 holds nan at row 2, column 2; a conductivity of 0 m/s or more"},
      {"infinite leakage factor",
       [](GroundwaterSection&, GroundwaterDomain& d) {
         d.Set("gw_kolmation_1", [](int r, int c) { return r == 1 && c == 1 ? INFINITY : 0.0; });
       },
       22,
       "in modul groundwater_flow: grid gw_kolmation_1 holds inf at row 1, column 1; a leakage "
       "factor of 0 1/s or more, at most 100 1/s"},
      {"leakage factor of 1e308 1/s",
       [](GroundwaterSection&, GroundwaterDomain& d) {
         d.Set("gw_kolmation_1", [](int r, int c) { return r == 2 && c == 3 ? 1e308 : 0.0; });
       },
       22, "grid gw_kolmation_1 holds 1e+308 at row 2, column 3; a leakage factor of 0 1/s"},
      {"leakage factor just above 100 1/s",
       [](GroundwaterSection&, GroundwaterDomain& d) {
         d.Set("gw_kolmation_1", [](int r, int c) { return r == 3 && c == 2 ? 100.1 : 0.0; });
       },
       22, "grid gw_kolmation_1 holds 100.1 at row 3, column 2; a leakage factor of 0 1/s"},
      {"leakage factor not a number",
       [](GroundwaterSection&, GroundwaterDomain& d) {
         d.Set("gw_kolmation_1", [](int r, int c) { return r == 1 && c == 2 ? NAN : 0.0; });
       },
       22, "grid gw_kolmation_1 holds nan at row 1, column 2; a leakage factor of 0 1/s"},
      // A layer deeper than the heads may lie (10 km) has no meaning either.
      {"infinite thickness",
       [](GroundwaterSection&, GroundwaterDomain& d) {
         d.Set("aquifer_thickness_2",
               [](int r, int c) { return r == 2 && c == 2 ? INFINITY : 10.0; });
       },
       22,
       "grid aquifer_thickness_2 holds inf at row 2, column 2; a thickness of 0 m or more, at "
       "most 10000 m"},
      {"soil type not in the table",
       [](GroundwaterSection&, GroundwaterDomain& d) {
         d.Set("soil_types", [](int r, int c) { return r == 1 && c == 2 ? 4.0 : 1.0; });
       },
       32, "grid soil_types holds 4 at row 1, column 2; no entry of the soil table"},
      {"lake grid without pond grid",
       [&](GroundwaterSection& s, GroundwaterDomain& d) {
         s.pondLine = "1";
         s.tail = lakes + "1 flow control\n1 method\n";
         d.Set("lake_codes", [](int, int) { return 1.0; });
       },
       28,
       "!!!! ERROR !!!! \n\n\nLAKE-grid was found, but no POND-Grid. For using lakes,\nboth grids "
       "must be present.\n\n=======================================\n"},
      {"lakes without the pond flag",
       [&](GroundwaterSection& s, GroundwaterDomain& d) {
         s.tail = lakes + "1 flow control\n1 method\n";
         d.Set("lake_codes", [](int, int) { return 1.0; });
         d.Set("ponding_storage", [](int, int) { return 0.0; });
       },
       214,
       "!!!! ERROR !!!! \n\nError in initialization method for [lake_model].\npond_use must be set "
       "in groundwater_flow\nfor using the [lake_model]\n\n"},
      {"lake method not 1 or 2",
       [&](GroundwaterSection& s, GroundwaterDomain& d) {
         s.pondLine = "1";
         s.tail = lakes + "1 flow control\n3 method\n";
         d.Set("lake_codes", [](int, int) { return 1.0; });
         d.Set("ponding_storage", [](int, int) { return 0.0; });
       },
       214, "Lake initialization method (3) not valid.\nAllowed values are 1 (no change of grids)"},
      {"lake section missing",
       [&](GroundwaterSection&, GroundwaterDomain& d) {
         d.Set("lake_codes", [](int, int) { return 1.0; });
       },
       17, "error in control file, [lake_model]; (EOF)not found!"},
      // The point SOR converges for fixed factors above 0 and below 2 only.
      {"over-relaxation factor 2",
       [](GroundwaterSection& s, GroundwaterDomain&) { s.relaxation = 2; }, 17,
       "error in control file, sor-parameter = 2 must be above 0 and below 2 (0 or less: the "
       "adaptive factor); groundwater_flow"},
      {"over-relaxation factor 2.5",
       [](GroundwaterSection& s, GroundwaterDomain&) { s.relaxation = 2.5; }, 17,
       "sor-parameter = 2.5 must be above 0 and below 2"},
      {"over-relaxation factor 100",
       [](GroundwaterSection& s, GroundwaterDomain&) { s.relaxation = 100; }, 17,
       "sor-parameter = 100 must be above 0 and below 2"},
      {"no iteration", [](GroundwaterSection& s, GroundwaterDomain&) { s.maxIterations = 0; }, 17,
       "error in control file, maxiter = 0 must be at least 1; groundwater_flow"},
      {"negative iteration limit",
       [](GroundwaterSection& s, GroundwaterDomain&) { s.maxIterations = -5; }, 17,
       "maxiter = -5 must be at least 1"},
      {"tolerance 0", [](GroundwaterSection& s, GroundwaterDomain&) { s.allowedError = 0; }, 17,
       "error in control file, maxerror_allowed = 0 must be above 0 (m); groundwater_flow"},
      // The method is 1 or 2 and the grid read flag 0 or 1: another method would solve
      // nothing below the first layer, another flag would be read as 0.
      {"method 0", [](GroundwaterSection& s, GroundwaterDomain&) { s.method = 0; }, 17,
       "error in control file, method = 0 must be 1 (point successive over-relaxation) or 2 "
       "(line relaxation); groundwater_flow"},
      {"method 3", [](GroundwaterSection& s, GroundwaterDomain&) { s.method = 3; }, 17,
       "method = 3 must be 1 (point successive over-relaxation) or 2"},
      {"method 5", [](GroundwaterSection& s, GroundwaterDomain&) { s.method = 5; }, 17,
       "method = 5 must be 1 (point successive over-relaxation) or 2"},
      {"method -1", [](GroundwaterSection& s, GroundwaterDomain&) { s.method = -1; }, 17,
       "method = -1 must be 1 (point successive over-relaxation) or 2"},
      {"grid read flag 2", [](GroundwaterSection& s, GroundwaterDomain&) { s.readGrid = 2; }, 17,
       "error in control file, grid read parameter = 2 must be 0 (heads from the soil model's "
       "groundwater table) or 1 (heads and old heads read from their grid files); "
       "groundwater_flow"},
      {"grid read flag 7 with method 2",
       [](GroundwaterSection& s, GroundwaterDomain&) {
         s.method = kLineImplicit;
         s.readGrid = 7;
       },
       17, "grid read parameter = 7 must be 0 (heads from the soil model's groundwater table)"},
      {"grid read flag -1", [](GroundwaterSection& s, GroundwaterDomain&) { s.readGrid = -1; }, 17,
       "grid read parameter = -1 must be 0 (heads from the soil model's groundwater table)"},
      {"pond flag neither 0 nor 1",
       [](GroundwaterSection& s, GroundwaterDomain&) { s.pondLine = "5      ponds"; }, 17,
       "error in control file, Use-Pond-Flag = 5 must be 0 or 1 (the line after the "
       "control-point file; without the flag that line names the heads of layer 1); "
       "groundwater_flow"},
      {"pond flag negative", [](GroundwaterSection& s, GroundwaterDomain&) { s.pondLine = "-1"; },
       17, "Use-Pond-Flag = -1 must be 0 or 1"},
      // Held heads: nodata where none, else within 10000 m of the surface (100 m here).
      {"held head not a number",
       [](GroundwaterSection&, GroundwaterDomain& d) {
         d.Set("gw_boundary_fix_h_2", [](int r, int c) { return r == 2 && c == 3 ? NAN : 98.0; });
       },
       22,
       "in modul groundwater_flow: grid gw_boundary_fix_h_2 holds nan at row 2, column 3; a "
       "held head must be a number within 10000 m of the surface ([elevation_model]), or nodata "
       "where none is held"},
      {"held head far above the surface",
       [](GroundwaterSection&, GroundwaterDomain& d) {
         d.Set("gw_boundary_fix_h_1",
               [](int r, int c) { return r == 1 && c == 2 ? 1e30 : kGwNodata; });
       },
       22, "grid gw_boundary_fix_h_1 holds 1e+30 at row 1, column 2; a held head must be"},
      {"held head far below the surface",
       [](GroundwaterSection&, GroundwaterDomain& d) {
         d.Set("gw_boundary_fix_h_2",
               [](int r, int c) { return r == 3 && c == 1 ? 100.0 - 10000.5 : kGwNodata; });
       },
       22, "grid gw_boundary_fix_h_2 holds -9900.5 at row 3, column 1; a held head must be"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    console_.str("");
    GroundwaterDomain& d = Domain(3, 3);
    d.SetDefaults(2);
    GroundwaterSection section;
    c.change(section, d);
    EXPECT_EQ(BuildFailing(section), c.code);
    EXPECT_THAT(Console(), HasSubstr(c.message));
    ASSERT_TRUE(d.model);
    EXPECT_EQ(d.model->controlFile, nullptr);
  }
}

// The smallest alpha a refusal names is taken, and nothing below it: shown to four
// decimals and rounded up (0.4966), it was a bound that the weights from 0.49653125 on,
// all taken, fell short of. The aquifer of the case above.
TEST_F(GroundwaterTest, TheSmallestAlphaShownIsTakenAndNothingBelowIt) {
  auto build = [&](double alpha) {
    console_.str("");
    GroundwaterDomain& d = Domain(3, 3);
    d.SetDefaults(2);
    d.Set("gw_storage_coeff_2", [](int, int) { return 1e-5; });
    GroundwaterSection section;
    section.alpha = alpha;
    return BuildFailing(section);
  };
  ASSERT_EQ(build(0.3), 17);
  const std::string text = Console();
  const std::string from = "must be a number from ";
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << text;
  const std::string shown =
      text.substr(at + from.size(), text.find(' ', at + from.size()) - at - from.size());
  double smallest = 0;
  ASSERT_EQ(ReadNumber(shown, smallest), ScanResult::kRead) << shown;
  EXPECT_NEAR(smallest, 0.5 - 1 / 288.288, 1e-12);
  EXPECT_EQ(build(smallest), 0) << Console();
  EXPECT_EQ(build(std::nextafter(smallest, 0.0)), 17);
  EXPECT_THAT(Console(), HasSubstr(from + shown));
}

// What the point SOR converges with is taken: fixed factors just inside (0, 2), 0 and
// below for the adaptive factor, a single iteration; a line-implicit sweep does not use
// them.
TEST_F(GroundwaterTest, SolverSettingsItConvergesWithAreTaken) {
  const struct {
    const char* name;
    int method;
    double relaxation;
    int maxIterations;
    bool adaptive;
  } cases[] = {
      {"factor 1.99", kPointSor, 1.99, 1000, false},
      {"factor 0.5", kPointSor, 0.5, 1000, false},
      {"factor 0: adaptive", kPointSor, 0, 1000, true},
      {"factor -1: adaptive", kPointSor, -1, 1000, true},
      {"one iteration", kPointSor, 1.5, 1, false},
      {"line-implicit with factor 2.5 and no iteration", kLineImplicit, 2.5, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GroundwaterDomain& d = Domain(3, 3);
    d.SetDefaults(2);
    GroundwaterSection section;
    section.method = c.method;
    section.relaxation = c.relaxation;
    section.maxIterations = c.maxIterations;
    GroundwaterModel& m = Build(section);
    EXPECT_EQ(m.Parameters().adaptiveRelaxation, c.adaptive);
  }
}

// The most an aquifer may have is taken: conductivities of 100 m/s, leakage factors of
// 100 1/s and a layer of 10 km give heads that are numbers.
TEST_F(GroundwaterTest, ConductivityLeakageAndThicknessAtTheirBoundsAreTaken) {
  for (const int method : {kPointSor, kLineImplicit}) {
    SCOPED_TRACE(method);
    GroundwaterDomain& d = Domain(3, 3);
    d.SetDefaults(2);
    for (const char* k : {"gw_k_x_1", "gw_k_y_1", "gw_k_x_2", "gw_k_y_2"})
      d.Set(k, [](int, int) { return 100.0; });
    d.Set("gw_kolmation_1", [](int, int) { return 100.0; });
    d.Set("aquifer_thickness_2", [](int, int) { return 10000.0; });
    d.Set("groundwater_distance", [](int r, int c) { return -1.0 - 0.1 * (r + c); });
    GroundwaterSection section;
    section.method = method;
    section.maxIterations = 10;  // numbers, not convergence, are asked for
    GroundwaterModel& m = Build(section);
    Run(2);
    for (int l = 1; l <= 2; ++l)
      for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) {
          EXPECT_TRUE(std::isfinite(m.LayerGrid(l, kLayerHead)[r][c])) << l << r << c;
          EXPECT_TRUE(std::isfinite(m.LayerGrid(l, kLayerBalance)[r][c])) << l << r << c;
        }
  }
}

TEST_F(GroundwaterTest, LakeSectionIsOnlyChecked) {
  struct Case {
    const char* name;
    const char* lakes;
    bool lakeGrid;
    int flowControl;
    int method;
  };
  const Case cases[] = {
      // Without a lake grid the section is not even looked for.
      {"no lake grid", "", false, 0, 0},
      // Flow control 0 ends the section: no method, no pond grid needed.
      {"flow control 0", "[lake_model]\n0 flow control\nnot a method\n", true, 0, 0},
      {"method 2", "[lake_model]\n1 flow control\n2 method\n", true, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_.str("");
    GroundwaterDomain& d = Domain(3, 3);
    d.SetDefaults(2);
    if (c.lakeGrid) d.Set("lake_codes", [](int, int) { return 1.0; });
    GroundwaterSection section;
    section.tail = c.lakes;
    if (c.method != 0) {
      section.pondLine = "1";
      d.Set("ponding_storage", [](int, int) { return 0.0; });
    }
    GroundwaterModel& m = Build(section);
    EXPECT_EQ(m.Parameters().lakeFlowControl, c.flowControl);
    EXPECT_EQ(m.Parameters().lakeInitialization, c.method);
    EXPECT_EQ(c.lakeGrid, !ConsoleHas("no LAKE-grid was found in groundwater_flow\nLake "
                                      "modelling is switched off for groundwater_flow.\n"));
  }
}

TEST_F(GroundwaterTest, FullGridTableEndsTheRun) {
  GroundwaterDomain& d = Domain(3, 3);
  d.SetDefaults(2);
  d.WriteControl(GroundwaterSection{}.Text());
  d.Build();
  for (int i = d.Table().FirstFreeIndex(1); i > 0; i = d.Table().FirstFreeIndex(i))
    RegisterNamedGrid(d.Table()[i], "taken" + std::to_string(i), nullptr);
  EXPECT_EQ(d.Construct(1), exit_codes::kGridTable);
  EXPECT_THAT(Console(), HasSubstr("no free grid (gridmaxanzahl must be larger than 1000)!\n"));
}

TEST_F(GroundwaterTest, FullGridTableEndsTheTracerSetUp) {
  GroundwaterDomain& d = Domain(3, 3);
  d.SetDefaults(2);
  GroundwaterModel& m = Build(GroundwaterSection{});
  for (int i = d.Table().FirstFreeIndex(1); i > 0; i = d.Table().FirstFreeIndex(i))
    RegisterNamedGrid(d.Table()[i], "taken" + std::to_string(i), nullptr);
  TracerDefinition tracers[2];
  tracers[1].name = "cl_";
  tracers[1].statcode = 1001;
  int error = -1;
  m.SetupTracers(error, 1, tracers, &d.registry, d.registry.Capacity());
  EXPECT_EQ(error, exit_codes::kGridTable);
  EXPECT_THAT(Console(), HasSubstr("no free grid left 1000"));
}

// Failures of the file system and of memory that no input provokes, made by the fault
// injection of io_faults.h.
struct InjectedCase {
  const char* name;
  int openAt;   // opening of the control file that fails (0: none)
  int closeAt;  // its stream whose close fails (0: none)
  std::size_t callocAbove;
  const char* lakes;
  int code;
  std::string message;
};

TEST_F(GroundwaterTest, FailuresOfFilesAndMemory) {
  const std::string control = TestPath("control.intern");
  const char* lakes = "[lake_model]\n1 flow control\n1 method\n";
  const InjectedCase cases[] = {
      {"close after the section", 0, 1, 0, "", 11, "error closing " + control},
      {"close after the tuning section", 0, 2, 0, "", 11,
       "control file \"" + control + "\" cannot be closed"},
      {"close after the lake method", 0, 3, 0, lakes, 11,
       "error closing " + control + "after reading initialization method for [lake_model]"},
      {"opening for the tuning section", 2, 0, 0, "", 28, "error opening " + control},
      {"opening for the lake section", 3, 0, 0, lakes, 28, "error opening " + control},
      {"memory for a grid", 0, 0, 4096, "", 1, "memory allocation error 2 in matrix()"},
  };
  for (const InjectedCase& c : cases) {
    SCOPED_TRACE(c.name);
    console_.str("");
    GroundwaterDomain& d = Domain(40, 40);
    d.SetDefaults(2);
    GroundwaterSection section;
    section.tail = c.lakes;
    if (*c.lakes != '\0') {
      section.pondLine = "1";
      d.Set("lake_codes", [](int, int) { return 1.0; });
      d.Set("ponding_storage", [](int, int) { return 0.0; });
    }
    d.WriteControl(section.Text());
    d.Build();
    faults::Arm(control, c.openAt, c.closeAt);
    faults::failCallocAbove = c.callocAbove;
    const int error = d.Construct(1);
    faults::Disarm();
    EXPECT_EQ(error, c.code);
    EXPECT_THAT(Console(), HasSubstr(c.message));
  }
}

TEST_F(GroundwaterTest, ControlPointFileThatCannotBeAppendedTo) {
  Domain(3, 3).SetDefaults(2);
  GroundwaterSection section;
  section.controlRow = section.controlColumn = 1;
  GroundwaterModel& m = Build(section);
  Run(1);
  // A directory where the file was.
  std::filesystem::remove(TestPath("gw_point.txt"));
  std::filesystem::create_directory(TestPath("gw_point.txt"));
  EXPECT_EQ(ExitCodeOf([&] { m.FlushBuffers(); }), exit_codes::kControlPointOpen);
  EXPECT_THAT(Console(), HasSubstr("error opening file " + TestPath("gw_point.txt")));
}

// ---- the cases of a sub-step ----

struct SubStepCase {
  const char* name;
  bool twoZones;  // column 3 in zone 2
  int method;
  int layers;
  std::function<void(GroundwaterSection&, GroundwaterDomain&)> setUp;
  int substeps;  // run
  std::function<void(GroundwaterModel&, GroundwaterDomain&, const std::string& console)> check;
};

TEST_F(GroundwaterTest, SubStepCases) {
  const SubStepCase cases[] = {
      {"isolated cell gains q·dt/S per sub-step of the line relaxation", false, kLineImplicit, 2,
       [](GroundwaterSection&, GroundwaterDomain& d) {
         d.Set("gw_k_x_2", [](int, int) { return 0.0; });
         d.Set("gw_k_y_2", [](int, int) { return 0.0; });
         d.Set("gw_storage_coeff_2", [](int, int) { return 0.2; });
         d.Set("gw_boundary_fix_q_2",
               [](int r, int c) { return r == 2 && c == 2 ? 1e-6 : kGwNodata; });
       },
       3,
       [](GroundwaterModel& m, GroundwaterDomain&, const std::string&) {
         // 3 sweeps of 1e-6 m/s · 3600 s / 0.2 = 0.018 m each.
         EXPECT_NEAR(m.LayerGrid(2, kLayerHead)[2][2], 98 + 3 * 0.018, 1e-12);
         EXPECT_EQ(m.LayerGrid(2, kLayerHead)[2][3], 98);
       }},
      {"held head in the last column stays in the line-implicit sweep", false, kLineImplicit, 2,
       [](GroundwaterSection&, GroundwaterDomain& d) {
         d.Set("gw_boundary_fix_h_2", [](int, int c) {
           return c == 3 ? 104.0 : c == 1 ? 101.0 : kGwNodata;
         });
       },
       4,
       [](GroundwaterModel& m, GroundwaterDomain&, const std::string&) {
         const GridMatrix h = m.LayerGrid(2, kLayerHead);
         for (int r = 1; r <= 3; ++r) {
           EXPECT_EQ(h[r][3], 104);
           EXPECT_EQ(h[r][1], 101);
           EXPECT_GT(h[r][2], 98);  // filled from both sides
         }
       }},
      {"switch 3 cuts the faces between zones", true, kLineImplicit, 2,
       [](GroundwaterSection& s, GroundwaterDomain& d) {
         s.moduleSwitch = 3;
         d.Set("gw_boundary_fix_h_2", [](int, int c) { return c == 1 ? 105.0 : kGwNodata; });
       },
       5,
       [](GroundwaterModel& m, GroundwaterDomain&, const std::string&) {
         const GridMatrix h = m.LayerGrid(2, kLayerHead);
         const GridMatrix tx = m.LayerGrid(2, kLayerTransmissivityX);
         for (int r = 1; r <= 3; ++r) {
           EXPECT_GT(h[r][2], 98);          // zone 1 fills from the held head
           EXPECT_EQ(tx[r][2], 0);          // face between the zones
           EXPECT_NEAR(h[r][3], 98, 1e-9);  // zone 2 untouched
         }
       }},
      {"partly glacierized cell moves by (q + V)·dt/S alone", false, kPointSor, 2,
       [](GroundwaterSection&, GroundwaterDomain& d) {
         d.Set("GlacierizedCells", [](int r, int c) { return r == 2 && c == 2 ? 0.5 : 0.0; });
         d.Set("gw_boundary_fix_q_2",
               [](int r, int c) { return r == 2 && c == 2 ? 1e-6 : kGwNodata; });
         d.Set("gw_boundary_fix_h_2", [](int r, int) { return r == 1 ? 105.0 : kGwNodata; });
       },
       1,
       [](GroundwaterModel& m, GroundwaterDomain&, const std::string&) {
         // No face carries water: 98 + 1e-6 · 3600 / 0.1; its neighbours do move.
         EXPECT_NEAR(m.LayerGrid(2, kLayerHead)[2][2], 98 + 1e-6 * kDt / 0.1, 1e-12);
         EXPECT_EQ(m.LayerGrid(2, kLayerTransmissivityY)[1][2], 0);
         EXPECT_GT(m.LayerGrid(2, kLayerHead)[2][1], 98);
       }},
      {"one point-SOR sweep with maxiter 1", false, kPointSor, 2,
       [](GroundwaterSection& s, GroundwaterDomain& d) {
         s.maxIterations = 1;
         d.Set("gw_boundary_fix_h_2", [](int, int c) { return c == 1 ? 105.0 : kGwNodata; });
       },
       1,
       [](GroundwaterModel& m, GroundwaterDomain&, const std::string& console) {
         EXPECT_EQ(m.LayerCounters(2).iterations, 1);
         EXPECT_GT(m.LayerCounters(2).change, 1e-10);
         EXPECT_THAT(console, HasSubstr("GWlevel 2, MPI-rank 0, Steps 1 err "));
       }},
      {"method 2 sweeps until no head moves more than allowed, with no report", false,
       kLineImplicit, 2,
       [](GroundwaterSection&, GroundwaterDomain& d) {
         d.Set("gw_boundary_fix_h_2", [](int, int c) { return c == 1 ? 105.0 : kGwNodata; });
       },
       2,
       [](GroundwaterModel& m, GroundwaterDomain&, const std::string& console) {
         EXPECT_GT(m.LayerCounters(2).iterations, 1);
         EXPECT_LT(m.LayerCounters(2).iterations, 1000);
         EXPECT_LE(m.LayerCounters(2).change, 1e-10);
         EXPECT_THAT(console, Not(HasSubstr("GWlevel")));
       }},
      {"method 2 with maxiter 0 makes the one sweep it always made", false, kLineImplicit, 2,
       [](GroundwaterSection& s, GroundwaterDomain& d) {
         s.maxIterations = 0;
         d.Set("gw_boundary_fix_h_2", [](int, int c) { return c == 1 ? 105.0 : kGwNodata; });
       },
       1,
       [](GroundwaterModel& m, GroundwaterDomain&, const std::string&) {
         EXPECT_EQ(m.LayerCounters(2).iterations, 1);
         EXPECT_GT(m.LayerCounters(2).change, 1e-10);
         EXPECT_GT(m.LayerGrid(2, kLayerHead)[2][2], 98);
       }},
      {"glacierized cell: no leakage, baseflow or balance, heads kept", false, kPointSor, 2,
       [](GroundwaterSection&, GroundwaterDomain& d) {
         d.Set("ice_firn", [](int r, int c) { return r == 2 && c == 2 ? 1.0 : 0.0; });
         d.Set("gw_kolmation_1", [](int, int) { return 1e-6; });
         d.Set("groundwater_distance", [](int r, int c) { return r == 2 && c == 2 ? -0.5 : -1.0; });
         d.Set("gw_boundary_fix_h_2",
               [](int r, int c) { return r == 1 && c == 1 ? 97.0 : kGwNodata; });
       },
       2,
       [](GroundwaterModel& m, GroundwaterDomain& d, const std::string&) {
         EXPECT_EQ(m.LayerGrid(1, kLayerLeakage)[2][2], 0);
         EXPECT_NE(m.LayerGrid(1, kLayerLeakage)[2][1], 0);
         EXPECT_EQ(d.Grid("baseflow")[2][2], 0);
         EXPECT_NE(d.Grid("baseflow")[2][1], 0);
         EXPECT_EQ(m.LayerGrid(1, kLayerBalance)[2][2], 0);
         EXPECT_EQ(m.LayerGrid(2, kLayerBalance)[2][2], 0);
         // The heads of the set-up, 100 − 0.5, stay.
         EXPECT_EQ(m.LayerGrid(1, kLayerHead)[2][2], 99.5);
         EXPECT_EQ(m.LayerGrid(2, kLayerHead)[2][2], 99.5);
         EXPECT_EQ(m.LayerGrid(2, kLayerFlowX)[2][1], 0);  // toward the glacier
       }},
      {"neighbours outside the grid report -8888", false, kPointSor, 2,
       [](GroundwaterSection& s, GroundwaterDomain&) {
         s.controlRow = 1;
         s.controlColumn = 3;
       },
       1,
       [](GroundwaterModel& m, GroundwaterDomain&, const std::string&) {
         m.FlushBuffers();
         const std::vector<std::string> lines = ReadLines(TestPath("gw_point.txt"));
         ASSERT_EQ(lines.size(), 2u);
         const std::vector<std::string> f = Fields(lines[1]);
         ASSERT_EQ(f.size(), 4u + 12);
         for (const int layer : {0, 6}) {
           EXPECT_EQ(f[5 + layer], "-8888");  // north of row 1
           EXPECT_EQ(f[6 + layer], "-8888");  // east of the last column
           EXPECT_EQ(f[7 + layer], "98");     // south
           EXPECT_EQ(f[8 + layer], "98");     // west
         }
       }},
      {"one layer has no leakage", false, kPointSor, 1,
       [](GroundwaterSection& s, GroundwaterDomain& d) {
         s.layers = 1;
         d.Set("groundwater_distance", [](int, int c) { return c == 1 ? -0.5 : -1.5; });
       },
       1,
       [](GroundwaterModel& m, GroundwaterDomain& d, const std::string&) {
         EXPECT_EQ(d.Index("gw_kolmation_1"), 0);
         for (int c = 1; c <= 3; ++c) EXPECT_EQ(m.LayerGrid(1, kLayerLeakage)[2][c], 0);
         EXPECT_GT(d.Grid("baseflow")[2][1], 0);  // the high column drains sideways
       }},
  };
  for (const SubStepCase& c : cases) {
    SCOPED_TRACE(c.name);
    console_.str("");
    GroundwaterDomain& d =
        Domain(3, 3, [&](int, int col) { return c.twoZones && col == 3 ? 2.0 : 1.0; });
    d.SetDefaults(c.layers);
    GroundwaterSection section;
    section.method = c.method;
    section.layers = c.layers;
    c.setUp(section, d);
    d.progressInterval = 1;
    GroundwaterModel& m = Build(section);
    Run(c.substeps);
    c.check(m, d, Console());
  }
}

// Without leakage (kolmation 0) the layers do not see each other: a layer makes the sweeps
// its own convergence asks for, and ends with the same heads, whatever the other layer
// needs. A level layer without sources is in balance at once (one sweep); a layer pumped
// in one cell, or held at 105 m on its west edge, needs several.
TEST_F(GroundwaterTest, EachLayerIteratesToItsOwnConvergence) {
  struct Layers {
    bool firstLevel;   // else pumped at row 2, column 3
    bool secondLevel;  // else held at 105 m in column 1
  };
  struct Outcome {
    int iterations[3] = {0, 0, 0};
    std::vector<double> heads[3];
  };
  auto solve = [&](Layers layers) {
    console_.str("");
    GroundwaterDomain& d = Domain(4, 5);
    d.SetDefaults(2);
    if (!layers.firstLevel)
      d.Set("gw_boundary_fix_q_1",
            [](int r, int c) { return r == 2 && c == 3 ? -4e-5 : kGwNodata; });
    if (!layers.secondLevel)
      d.Set("gw_boundary_fix_h_2", [](int, int c) { return c == 1 ? 105.0 : kGwNodata; });
    GroundwaterSection section;
    section.allowedError = 1e-9;
    d.progressInterval = 1;
    GroundwaterModel& m = Build(section);
    Run(2);
    Outcome o;
    for (int l = 1; l <= 2; ++l) {
      o.iterations[l] = m.LayerCounters(l).iterations;
      EXPECT_LE(m.LayerCounters(l).change, 1e-9) << "layer " << l;
      for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 5; ++c) o.heads[l].push_back(Head(l)[r][c]);
    }
    return o;
  };
  const Outcome secondMoves = solve({true, false});
  const Outcome firstMoves = solve({false, true});
  const Outcome bothMove = solve({false, false});
  EXPECT_THAT(Console(), HasSubstr("GWlevel 1, MPI-rank 0, Steps "));
  EXPECT_EQ(secondMoves.iterations[1], 1);
  EXPECT_GT(secondMoves.iterations[2], 1);
  EXPECT_EQ(firstMoves.iterations[2], 1);
  EXPECT_GT(firstMoves.iterations[1], 1);
  // The layers need different numbers of sweeps: one closes while the other goes on.
  EXPECT_NE(firstMoves.iterations[1], secondMoves.iterations[2]);
  EXPECT_EQ(bothMove.iterations[1], firstMoves.iterations[1]);
  EXPECT_EQ(bothMove.iterations[2], secondMoves.iterations[2]);
  EXPECT_EQ(bothMove.heads[1], firstMoves.heads[1]);
  EXPECT_EQ(bothMove.heads[2], secondMoves.heads[2]);
}

// Sweeps stopped by maxiter above the allowed error, or by an allowed error too large to
// mean anything, leave heads that do not balance the cells' water: once per step, each such
// layer gets a WARNING with the count of its sub-steps, the largest change left and the
// water its free cells' balances hold. Layer 2 (full, S_2 = 1e-3) is held at 105 m in its
// north-west corner (several sweeps to converge), layer 1 lies level (one sweep); two
// sub-steps per step, two steps. A fixed flux (1e-6 m/s out of the south-east cell of
// layer 2: 1.8 mm there in a sub-step, 0.3 mm over the layer in a step) is water the
// boundary takes, which finished heads balance: it is no sign of unfinished ones.
TEST_F(GroundwaterTest, UnfinishedSolvesAreReportedOncePerStep) {
  const struct {
    const char* name;
    int method;
    int maxIterations;
    double allowedError;
    bool fixedFlux;
    std::string warning;  // of each step; empty: none
  } cases[] = {
      {"point SOR, one sweep", kPointSor, 1, 1e-6, false,
       "the heads of layer 2 stopped at maxiter = 1 sweeps in 2 of 2 sub-steps, still changing "
       "by up to "},
      {"point SOR, converged", kPointSor, 1000, 1e-6, false, ""},
      {"line relaxation, one sweep", kLineImplicit, 1, 1e-6, false,
       "the heads of layer 2 stopped at maxiter = 1 sweeps in 2 of 2 sub-steps"},
      {"line relaxation, maxiter 0 makes one", kLineImplicit, 0, 1e-6, false,
       "the heads of layer 2 stopped at maxiter = 1 sweeps in 2 of 2 sub-steps"},
      {"line relaxation, converged", kLineImplicit, 1000, 1e-6, false, ""},
      {"point SOR, an allowed error of 1e30 m", kPointSor, 1000, 1e30, false,
       "the heads of layer 2 stopped within maxerror_allowed = 1e+30 m after at most 1000 "
       "sweeps; the balances of its free cells hold "},
      {"line relaxation, an allowed error of 1e30 m", kLineImplicit, 1000, 1e30, false,
       "the heads of layer 2 stopped within maxerror_allowed = 1e+30 m after at most 1000 "
       "sweeps; the balances of its free cells hold "},
      {"point SOR, converged, a fixed flux", kPointSor, 1000, 1e-12, true, ""},
      {"line relaxation, converged, a fixed flux", kLineImplicit, 1000, 1e-6, true, ""},
      {"point SOR, one sweep, a fixed flux", kPointSor, 1, 1e-6, true,
       "the heads of layer 2 stopped at maxiter = 1 sweeps in 2 of 2 sub-steps, still changing "
       "by up to "},
      {"point SOR, an allowed error of 1e30 m, a fixed flux", kPointSor, 1000, 1e30, true,
       "the heads of layer 2 stopped within maxerror_allowed = 1e+30 m after at most 1000 "
       "sweeps; the balances of its free cells hold "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    console_.str("");
    GroundwaterDomain& d = Domain(3, 4);
    d.SetDefaults(2);
    d.Set("gw_boundary_fix_h_2",
          [](int r, int col) { return r == 1 && col == 1 ? 105.0 : kGwNodata; });
    d.Set("gw_storage_coeff_2", [](int, int) { return 1e-3; });
    if (c.fixedFlux)
      d.Set("gw_boundary_fix_q_2",
            [](int r, int col) { return r == 3 && col == 4 ? -1e-6 : kGwNodata; });
    GroundwaterSection section;
    section.method = c.method;
    section.maxIterations = c.maxIterations;
    section.allowedError = c.allowedError;
    GroundwaterModel& m = Build(section, 2);
    for (int step = 0; step < 2; ++step) {
      Run(2, 2 * step);
      m.WriteOutputs(StepDate(step, 60));
    }
    const std::string text = Console();
    if (c.warning.empty()) {
      EXPECT_THAT(text, Not(HasSubstr("the heads of layer")));
      continue;
    }
    std::size_t count = 0;
    for (std::size_t at = text.find(c.warning); at != std::string::npos;
         at = text.find(c.warning, at + 1))
      ++count;
    EXPECT_EQ(count, 2u) << text;
    EXPECT_THAT(text, HasSubstr("groundwater_flow: on 1.1.2001 1:00 the heads of layer 2"));
    EXPECT_THAT(text, HasSubstr(" mm over the layer, water the unfinished heads "));
    EXPECT_THAT(text, Not(HasSubstr("the heads of layer 1")));
    EXPECT_THAT(ReadFile(DiagnosticsFileName()), HasSubstr("level=\"2\""));  // a WARNING
  }
}

TEST_F(GroundwaterTest, CellsOutsideTheZonesHoldNoHeadOrFlow) {
  // Column 3 of row 2 lies outside the zones, inside the row's column range.
  GroundwaterDomain& d =
      Domain(3, 4, [](int r, int c) { return r == 2 && c == 3 ? kGwNodata : 1.0; });
  d.SetDefaults(2);
  d.Set("gw_boundary_fix_h_2", [](int, int c) { return c == 1 ? 105.0 : kGwNodata; });
  GroundwaterModel& m = Build(GroundwaterSection{});
  Run(2);
  for (int l = 1; l <= 2; ++l) {
    SCOPED_TRACE(l);
    for (GroundwaterLayerGrid which : {kLayerHead, kLayerFlowX, kLayerFlowY, kLayerBalance})
      EXPECT_EQ(m.LayerGrid(l, which)[2][3], kGwNodata) << which;
    // The faces toward it carry nothing; its neighbours are computed.
    EXPECT_EQ(m.LayerGrid(l, kLayerFlowX)[2][2], kGwNodata);
    EXPECT_EQ(m.LayerGrid(l, kLayerTransmissivityX)[2][2], 0);
    EXPECT_EQ(m.LayerGrid(l, kLayerTransmissivityY)[1][3], 0);
  }
  EXPECT_GT(Head(2)[2][2], 98);
}

// ---- what the sub-step hands on ----

TEST_F(GroundwaterTest, BaseflowAndBalanceOfOneExplicitSweep) {
  // 3 x 3 cells of 100 m, one layer of 2 m soil below a surface at 100 m, table 1 m down
  // in the centre and 1.5 m elsewhere: T = 1e-4·(99 − 100 + 2) = 1e-4 m²/s in the centre,
  // 5e-5 elsewhere, so the centre's faces carry 2·1e-4·5e-5/1.5e-4. One explicit sweep
  // (alpha 0) of dt = 3600 s with S = 0.1.
  GroundwaterDomain& d = Domain(3, 3);
  d.SetDefaults(1);
  d.Set("groundwater_distance", [](int r, int c) { return r == 2 && c == 2 ? -1.0 : -1.5; });
  GroundwaterSection section;
  section.layers = 1;
  section.alpha = 0;
  section.maxIterations = 1;
  GroundwaterModel& m = Build(section);
  Run(1);
  const double area = 100.0 * 100;
  const double s = 0.1;
  const double tCentre = 2 * 1e-4 * 5e-5 / 1.5e-4;  // m²/s
  // Centre: four faces drain 0.5 m of head difference.
  const double fallCentre = 4 * tCentre * 0.5 * kDt / (area * s);
  // An edge cell gains through its one face to the centre; a corner stays.
  const double riseEdge = tCentre * 0.5 * kDt / (area * s);
  const GridMatrix h = m.LayerGrid(1, kLayerHead);
  EXPECT_NEAR(h[2][2], 99 - fallCentre, 1e-12);
  EXPECT_NEAR(h[1][2], 98.5 + riseEdge, 1e-12);
  EXPECT_NEAR(h[1][1], 98.5, 1e-12);
  // Baseflow (h_old − h)·S/dt: positive where the head fell.
  const GridMatrix baseflow = d.Grid("baseflow");
  EXPECT_NEAR(baseflow[2][2], fallCentre * s / kDt, 1e-17);
  EXPECT_NEAR(baseflow[2][1], -riseEdge * s / kDt, 1e-17);
  EXPECT_NEAR(baseflow[3][3], 0, 1e-17);
  // Balance (mm): storage change minus the inflow through the faces as the sweep moved it,
  // by the heads at the sub-step's start: every cell's closes.
  const GridMatrix balance = m.LayerGrid(1, kLayerBalance);
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c)
      EXPECT_NEAR(balance[r][c], 0, 1e-12) << "row " << r << ", column " << c;
}

TEST_F(GroundwaterTest, FirstLayerLeaksFromTheTableTheSoilLeftIt) {
  // Surface 100 m, a 2 m profile over layer 2 (top 98 m), held at 96 m. Leakage 1e-6 1/s,
  // S = 0.1, dt = 3600 s, no flow within layer 1. The soil's table stands 0.5 m down, then,
  // after the soil drained the profile by itself (toward a river, say), 1.9 m down. The
  // second sub-step leaks from the table at 98.1 m, 0.1 m above the layer's bottom:
  // 1e-6·0.1 = 1e-7 m/s. From the 99.5 m the layer was solved to in the first sub-step it
  // would leak 1e-6 m/s, asking the column for water it no longer holds.
  GroundwaterDomain& d = Domain(3, 3);
  d.SetDefaults(2);
  d.Set("gw_k_x_1", [](int, int) { return 0.0; });
  d.Set("gw_k_y_1", [](int, int) { return 0.0; });
  d.Set("gw_kolmation_1", [](int, int) { return 1e-6; });
  d.Set("gw_boundary_fix_h_2", [](int, int) { return 96.0; });
  d.Set("groundwater_distance", [](int, int) { return -0.5; });
  GroundwaterModel& m = Build(GroundwaterSection{});
  Run(1);
  // 1.5 m above the bottom: the rate of a head difference of 1 m at most.
  EXPECT_NEAR(m.LayerGrid(1, kLayerLeakage)[2][2], -1e-6, 1e-20);
  GridMatrix distance = d.Grid("groundwater_distance");
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) distance[r][c] = -1.9;
  Run(1, 1);
  EXPECT_NEAR(m.LayerGrid(1, kLayerLeakage)[2][2], -1e-7, 1e-20);
  // The first layer falls by what it leaked: 1e-7·3600/0.1 from 98.1 m.
  EXPECT_NEAR(m.LayerGrid(1, kLayerHead)[2][2], 98.1 - 1e-7 * kDt / 0.1, 1e-9);
  EXPECT_NEAR(d.Grid("baseflow")[2][2], 1e-7, 1e-15);
}

TEST_F(GroundwaterTest, ClosedAquiferBalancesToItsStorageChange) {
  // Two layers with leakage, varied tables and no boundary: lateral and vertical volumes
  // cancel between neighbours, so the summed balances equal the summed storage changes.
  // The tables lie from 99.5 m down to 97.1 m, so layer 2 (top 98 m) is full in some
  // cells and not in others: it stores with its own 0.05 where it was full at the
  // sub-step's start, with the first layer's 0.1 elsewhere.
  GroundwaterDomain& d = Domain(5, 5);
  d.SetDefaults(2);
  d.Set("groundwater_distance", [](int r, int c) { return -0.5 - 0.6 * ((r * 3 + c) % 5); });
  d.Set("gw_kolmation_1", [](int, int) { return 1e-6; });
  d.Set("gw_storage_coeff_2", [](int, int) { return 0.05; });
  GroundwaterModel& m = Build(GroundwaterSection{});
  Run(3);
  double balance = 0;
  double storage = 0;
  double scale = 0;
  for (int l = 1; l <= 2; ++l) {
    const GridMatrix b = m.LayerGrid(l, kLayerBalance);
    const GridMatrix h = m.LayerGrid(l, kLayerHead);
    const GridMatrix old = m.LayerGrid(l, kLayerOldHead);
    for (int r = 1; r <= 5; ++r)
      for (int c = 1; c <= 5; ++c) {
        const double s = l == 1 || old[r][c] < 98 ? 0.1 : 0.05;
        balance += b[r][c];
        storage += (h[r][c] - old[r][c]) * s * 1000;
        scale += std::fabs((h[r][c] - old[r][c]) * s * 1000);
      }
  }
  ASSERT_GT(scale, 1e-3);
  EXPECT_NEAR(balance, storage, 1e-9 * scale);
}

// ---- tracers ----

TracerDefinition Tracer(int radioactive, int evaporating, double halfLife, double gwini) {
  TracerDefinition t;
  t.name = "cl_";
  t.radioactive = radioactive;
  t.evaporating = evaporating;
  t.half_time = halfLife;
  t.gwini = gwini;
  t.statext = "sta";
  t.gridext = "asc";
  t.statcode = 1001;
  return t;
}

TEST_F(GroundwaterTest, TracerSetUpNamesAndStartValues) {
  GroundwaterDomain& d = Domain(3, 3);
  d.SetDefaults(2);
  GroundwaterModel& m = Build(GroundwaterSection{});
  TracerDefinition tracers[3] = {{}, Tracer(0, 1, -9999, 3), Tracer(0, 0, -9999, 2)};
  tracers[2].name = "no3";
  int error = -1;
  m.SetupTracers(error, 2, tracers, &d.registry, d.registry.Capacity());
  ASSERT_EQ(error, 0) << Console();
  // Evaporating: gwini; else S·b·1000·gwini = 0.1·2·1000·2 (soil profile), 0.1·10·1000·2.
  EXPECT_EQ(m.Tracer(1).layers[2].state[2][2], 3);
  EXPECT_DOUBLE_EQ(m.Tracer(2).layers[1].state[2][2], 0.1 * 2 * 1000 * 2);
  EXPECT_DOUBLE_EQ(m.Tracer(2).layers[2].state[2][2], 0.1 * 10 * 1000 * 2);
  const int state = d.Index("concstor_tracer_2_layer_1_groundwater_flow");
  ASSERT_GT(state, 0);
  EXPECT_EQ(d.Table()[state].fileName, "no31grou.asc");
  EXPECT_GT(d.Index("concflux_tracer_1_groundwater_flow"), 0);
  EXPECT_EQ(m.Tracer(2).layers[2].statisticsFileName, "no3grou2.sta");
  EXPECT_THAT(ReadFile(TestPath("no3grou2.sta")),
              HasSubstr("tracer concentration for tracer 2 in layer 2 (no3) "));
  m.FreeTracers();
  EXPECT_EQ(d.Index("concstor_tracer_2_layer_1_groundwater_flow"), 0);
  EXPECT_EQ(m.tracerCount, 0);
}

TEST_F(GroundwaterTest, HalfLifeOfADayOverADailySubStep) {
  // Closed and still: the concentration only decays, by exp(−0.00048135220864810215 ·
  // 1440 / 1) = 0.5000000000533 per sub-step.
  GroundwaterDomain& d = Domain(3, 3);
  d.SetDefaults(2);
  d.Set("gw_k_x_2", [](int, int) { return 0.0; });
  d.Set("gw_k_y_2", [](int, int) { return 0.0; });
  GroundwaterSection section;
  section.timeStep = 1440;
  GroundwaterModel& m = Build(section);
  TracerDefinition tracers[3] = {{}, Tracer(1, 1, 1, 10), Tracer(0, 1, -9999, 10)};
  int error = -1;
  m.SetupTracers(error, 2, tracers, &d.registry, d.registry.Capacity());
  ASSERT_EQ(error, 0);
  Run(1);
  EXPECT_NEAR(m.Tracer(1).layers[2].state[2][2] / 10, 0.5000000000533, 1e-13);
  // Without inflow a stable tracer keeps its concentration.
  EXPECT_NEAR(m.Tracer(2).layers[2].state[2][2], 10, 1e-12);
  Run(1, 1);
  EXPECT_NEAR(m.Tracer(1).layers[2].state[2][2] / 10, 0.5000000000533 * 0.5000000000533, 1e-13);
}

TEST_F(GroundwaterTest, InflowsMixUpwind) {
  // A strip of three cells of 100 m in layer 2 (T = 1e-3 m²/s at heads of 98 m, its top),
  // the first held at 99 m with a concentration of 10, the others at 0. One explicit sweep
  // raises the second cell by 1e-3·1·3600/(1e4·S_2), S_2 the coefficient of the full
  // layer; the third keeps 98. The water the inflow mixes into is that of the layer's
  // pores, 1e4 m²·S_1·10 m with S_1 = 0.1 of the first layer, also where the layer's own
  // coefficient is an elastic one.
  const struct {
    const char* name;
    double ownStorage;  // S_2
  } cases[] = {{"layer 2 stores as the first", 0.1}, {"elastic layer 2", 1e-3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GroundwaterDomain& d = Domain(1, 3);
    d.SetDefaults(2);
    d.Set("gw_storage_coeff_2", [&c](int, int) { return c.ownStorage; });
    d.Set("gw_boundary_fix_h_2", [](int, int c) { return c == 1 ? 99.0 : kGwNodata; });
    GroundwaterSection section;
    section.alpha = 0;
    section.maxIterations = 1;
    GroundwaterModel& m = Build(section);
    TracerDefinition tracers[2] = {{}, Tracer(0, 1, -9999, 0)};
    int error = -1;
    m.SetupTracers(error, 1, tracers, &d.registry, d.registry.Capacity());
    ASSERT_EQ(error, 0);
    m.Tracer(1).layers[2].state[1][1] = 10;
    Run(1);
    const double rise = 1e-3 * 1 * kDt / (1e4 * c.ownStorage);
    ASSERT_NEAR(m.LayerGrid(2, kLayerHead)[1][2], 98 + rise, 1e-12);
    // The explicit sweep moves the water by the heads at the sub-step's start: into the
    // second cell (99 − 98)/100·1e-3·100·3600 m³ at 10 from the west, to its 1e4·0.1·10 m³
    // stored at 0; nothing on to the third, level with it at the start, which keeps 0.
    const double in = 1 * 1e-3 * kDt;
    const double stored = 1e4 * 0.1 * 10;
    EXPECT_NEAR(m.Tracer(1).layers[2].state[1][2], in * 10 / (stored + in), 1e-12);
    EXPECT_EQ(m.Tracer(1).layers[2].state[1][3], 0);
    // Outflow alone leaves the held cell at 10.
    EXPECT_NEAR(m.Tracer(1).layers[2].state[1][1], 10, 1e-12);
  }
}

TEST_F(GroundwaterTest, LineRelaxationMovesAndMixesWaterAcrossTheRowsByTheNewHeads) {
  // Two rows of one cell of 100 m in layer 2 (top 98 m, b = 10 m, S_2 = 0.1), at 98 m
  // with a concentration of 0 and at 98.1 m with 10; both sides carry T = 1e-3 m²/s, so
  // the face conducts C = 1e-3 m²/s; one sub-step of dt = 3600 s. The first cell gains a
  // fixed flux of 1e-5 m/s (A·q = 0.1 m³/s). With a = A·S/dt, the implicit balances
  //   a·(h1 − 98) = C·(h2 − h1) + A·q,   a·(h2 − 98.1) = C·(h1 − h2)
  // give d = h1 − h2 = A·q·(1 − 0.1·a/(A·q)) / (a + 2C) > 0: the flux lifts the first cell
  // above the second within the sub-step and water flows south, C·d·dt m³. (Taking the
  // flow across the rows from the start heads, the second cell would lose water north.)
  GroundwaterDomain& d = Domain(2, 1);
  d.SetDefaults(2);
  d.Set("groundwater_distance", [](int r, int) { return r == 1 ? -2.0 : -1.9; });
  d.Set("gw_boundary_fix_q_2", [](int r, int) { return r == 1 ? 1e-5 : kGwNodata; });
  GroundwaterSection section;
  section.method = kLineImplicit;
  GroundwaterModel& m = Build(section);
  TracerDefinition tracers[2] = {{}, Tracer(0, 1, -9999, 0)};
  int error = -1;
  m.SetupTracers(error, 1, tracers, &d.registry, d.registry.Capacity());
  ASSERT_EQ(error, 0);
  m.Tracer(1).layers[2].state[2][1] = 10;
  Run(1);
  const double a = 1e4 * 0.1 / 3600;
  const double conductance = 1e-3;
  const double inflow = 1e4 * 1e-5;
  const double difference = (inflow - 0.1 * a) / (a + 2 * conductance);
  const double h2 = 98.1 + conductance * difference / a;
  const GridMatrix h = m.LayerGrid(2, kLayerHead);
  ASSERT_NEAR(h[2][1], h2, 1e-9);
  ASSERT_NEAR(h[1][1], h2 + difference, 1e-9);
  // Both balances close: the faces book what the solve moved (the balance holds the fixed
  // flux, q·dt = 36 mm, which it does not count as inflow).
  EXPECT_NEAR(m.LayerGrid(2, kLayerBalance)[1][1], 1e-5 * 3600 * 1000, 1e-6);
  EXPECT_NEAR(m.LayerGrid(2, kLayerBalance)[2][1], 0, 1e-6);
  // The first cell only loses water and keeps its 0; the second mixes the moved water at 0
  // into its pores of 1e4 m²·0.1·10 m = 1e4 m³.
  const double moved = conductance * difference * 3600;
  EXPECT_NEAR(m.Tracer(1).layers[2].state[1][1], 0, 1e-12);
  EXPECT_NEAR(m.Tracer(1).layers[2].state[2][1], 10 * 1e4 / (1e4 + moved), 1e-9);
}

// The water a cell ends a sub-step with (m³), as its balance books it: what it stored at
// the start and what flowed in less what flowed out, I = A + (S·(h − h_old) − balance)·area.
double WaterAfterMixing(GroundwaterModel& m, GroundwaterDomain& d, int l, int r, int c) {
  const double area = d.cellsize * d.cellsize;
  const double first = d.Grid("gw_storage_coeff_1")[r][c];
  const double own = d.Grid("gw_storage_coeff_" + std::to_string(l))[r][c];
  const double old = m.LayerGrid(l, kLayerOldHead)[r][c];
  const double top = m.LayerGrid(l, kLayerUpperLimit)[r][c];
  const double stored = StoredVolume(area, first, old, top, m.LayerInputs(l).thickness[r][c]);
  const double storage = CellStorage(first, own, old, top);
  const double change = (m.LayerGrid(l, kLayerHead)[r][c] - old) * storage;
  return stored + (change - m.LayerGrid(l, kLayerBalance)[r][c] / 1000) * area;
}

// A cell's water mixes its stored water with what flows in, and what flows out leaves at
// that mixture: every concentration stays within those at the sub-step's start, however
// much water passes a cell that holds little, and the tracer's mass is kept (the water each
// cell ends with at its concentration adds up to the water stored at the start at its
// concentration: the faces carry the same mass out of one cell and into the next).
TEST_F(GroundwaterTest, MixingStaysWithinTheMixedConcentrationsAndKeepsTheMass) {
  struct MixingCase {
    const char* name;
    int rows, cols;
    std::function<void(GroundwaterDomain&)> setUp;
    std::function<double(int, int, int)> start;  // concentration of layer, row, column
    int substeps;
  };
  const MixingCase cases[] = {
      // 1 x 3 of layer 2, full and confined (T = 1e-2 m/s · 10 m), held at 110 m (at 10) and
      // 100 m (at 0) on either side of a cell that stores 1e4 m² · 1e-4 · 10 m = 10 m³: in a
      // daily sub-step some 43,000 m³ pass it. Taking its outflow at its own 0 made it
      // 43,000 · 10 / 17 = 25,000 (the water it ends with, 17 m³, from a rise of 7 m).
      {"a daily flow of 4300 times what a cell holds passes it", 1, 3,
       [](GroundwaterDomain& d) {
         for (const char* k : {"gw_k_x_2", "gw_k_y_2"}) d.Set(k, [](int, int) { return 1e-2; });
         for (const char* s : {"gw_storage_coeff_1", "gw_storage_coeff_2"})
           d.Set(s, [](int, int) { return 1e-4; });
         d.Set("gw_boundary_fix_h_2", [](int, int c) {
           return c == 1 ? 110.0 : c == 3 ? 100.0 : kGwNodata;
         });
       },
       [](int l, int, int c) { return l == 2 && c == 1 ? 10.0 : 0.0; }, 1},
      // 4 x 4 of two layers leaking into each other, tables from 99.5 m down to 97.1 m, two
      // cells of layer 2 held (at 96 m and 99 m), concentrations from 0 to 9 everywhere.
      {"two layers exchanging water over three sub-steps", 4, 4,
       [](GroundwaterDomain& d) {
         d.Set("groundwater_distance", [](int r, int c) { return -0.5 - 0.6 * ((r * 3 + c) % 5); });
         d.Set("gw_kolmation_1", [](int, int) { return 1e-5; });
         d.Set("gw_k_x_2", [](int, int) { return 1e-3; });
         d.Set("gw_storage_coeff_2", [](int, int) { return 0.01; });
         d.Set("gw_boundary_fix_h_2", [](int r, int c) {
           return r == 1 && c == 4 ? 96.0 : r == 4 && c == 1 ? 99.0 : kGwNodata;
         });
       },
       [](int l, int r, int c) { return static_cast<double>((l * 5 + r * 3 + c * 7) % 10); }, 3},
  };
  for (const MixingCase& mc : cases) {
    SCOPED_TRACE(mc.name);
    GroundwaterDomain& d = Domain(mc.rows, mc.cols);
    d.SetDefaults(2);
    mc.setUp(d);
    GroundwaterSection section;
    section.timeStep = 1440;
    GroundwaterModel& m = Build(section);
    TracerDefinition tracers[2] = {{}, Tracer(0, 1, -9999, 0)};
    int error = -1;
    m.SetupTracers(error, 1, tracers, &d.registry, d.registry.Capacity());
    ASSERT_EQ(error, 0);
    double lowest = 1e300, highest = -1e300;
    for (int l = 1; l <= 2; ++l)
      for (int r = 1; r <= mc.rows; ++r)
        for (int c = 1; c <= mc.cols; ++c) {
          const double v = mc.start(l, r, c);
          m.Tracer(1).layers[static_cast<std::size_t>(l)].state[r][c] = v;
          lowest = std::min(lowest, v);
          highest = std::max(highest, v);
        }
    for (int k = 0; k < mc.substeps; ++k) {
      // The mass at the start: each cell's stored water at its concentration.
      std::vector<double> before;
      for (int l = 1; l <= 2; ++l)
        for (int r = 1; r <= mc.rows; ++r)
          for (int c = 1; c <= mc.cols; ++c)
            before.push_back(m.Tracer(1).layers[static_cast<std::size_t>(l)].state[r][c]);
      Run(1, k);
      double massBefore = 0, massAfter = 0, scale = 0;
      std::size_t i = 0;
      for (int l = 1; l <= 2; ++l)
        for (int r = 1; r <= mc.rows; ++r)
          for (int c = 1; c <= mc.cols; ++c, ++i) {
            const double after = m.Tracer(1).layers[static_cast<std::size_t>(l)].state[r][c];
            EXPECT_GE(after, lowest) << "layer " << l << ", row " << r << ", column " << c;
            EXPECT_LE(after, highest) << "layer " << l << ", row " << r << ", column " << c;
            const double area = d.cellsize * d.cellsize;
            const double stored = StoredVolume(
                area, d.Grid("gw_storage_coeff_1")[r][c], m.LayerGrid(l, kLayerOldHead)[r][c],
                m.LayerGrid(l, kLayerUpperLimit)[r][c], m.LayerInputs(l).thickness[r][c]);
            massBefore += stored * before[i];
            massAfter += WaterAfterMixing(m, d, l, r, c) * after;
            scale += stored * highest;
          }
      EXPECT_NEAR(massAfter, massBefore, 1e-9 * scale) << "sub-step " << k + 1;
      // The concentrations settle, the first sweep's water carried on by the next ones.
      EXPECT_GT(m.MixingSweeps(), 1);
      EXPECT_LT(m.MixingSweeps(), 100);
    }
    if (mc.cols == 3) {
      // The cell the flow passes mixes its 10 m³ at 0 with the inflow from the held cell
      // at 10, C·(110 − h)·dt with C = 1e-2 · 10 m (both sides confined).
      const double h = Head(2)[1][2];
      const double in = 0.1 * (110 - h) * 86400;
      EXPECT_NEAR(m.Tracer(1).layers[2].state[1][2], 10 * in / (10 + in), 1e-9);
    }
  }
}

// A concentration outside its tracer's min_conc..max_conc at the start of a sub-step (the
// first layer's come from the soil columns) gets one WARNING per step, tracer and layer,
// with the count of cells and the extreme values and their cells.
TEST_F(GroundwaterTest, ConcentrationsOutsideTheirBoundsAreReportedOncePerStep) {
  GroundwaterDomain& d = Domain(3, 3);
  d.SetDefaults(2);
  GroundwaterModel& m = Build(GroundwaterSection{}, 2);
  TracerDefinition tracers[2] = {{}, Tracer(0, 1, -9999, 5)};
  tracers[1].max_conc = 1000;
  int error = -1;
  m.SetupTracers(error, 1, tracers, &d.registry, d.registry.Capacity());
  ASSERT_EQ(error, 0);
  // A first step within the bounds (-1e-12 is the round-off of a sum that made 0): no word.
  m.Tracer(1).layers[1].state[1][1] = -1e-12;
  Run(2, 0);
  m.WriteOutputs(StepDate(0, 60));
  EXPECT_THAT(Console(), Not(HasSubstr("started a sub-step outside")));
  // As the soil columns may hand them to layer 1: -0.5 in one cell, -0.25 in another; 2000
  // in layer 2.
  m.Tracer(1).layers[1].state[2][2] = -0.5;
  m.Tracer(1).layers[1].state[3][1] = -0.25;
  m.Tracer(1).layers[2].state[1][3] = 2000;
  Run(2, 2);
  m.WriteOutputs(StepDate(1, 60));
  const std::string text = Console();
  EXPECT_THAT(text, HasSubstr("groundwater_flow: on 1.1.2001 1:00 tracer 1 (cl_) of layer 1 "
                              "started a sub-step outside min_conc = 0 to max_conc = 1000 in up "
                              "to 2 cells, down to -0.5 at row 2, column 2 (the first layer "
                              "takes the concentrations of the soil columns)"));
  EXPECT_THAT(text,
              HasSubstr("tracer 1 (cl_) of layer 2 started a sub-step outside min_conc = 0 "
                        "to max_conc = 1000 in up to 1 cells, up to 2000 at row 1, column 3"));
  EXPECT_THAT(ReadFile(DiagnosticsFileName()), HasSubstr("level=\"2\""));  // a WARNING
}

// A value a hair outside its bound (beyond the 1e-9 of the bounds that round-off may leave)
// is shown with the digits that put it outside: at six digits 999.99999 was "1000" below
// min_conc = 1000, and 2000.00001 "2000" above max_conc = 2000.
TEST_F(GroundwaterTest, ConcentrationsJustOutsideTheirBoundsShowTheDigitsThatBreakThem) {
  GroundwaterDomain& d = Domain(3, 3);
  d.SetDefaults(2);
  GroundwaterModel& m = Build(GroundwaterSection{});
  TracerDefinition tracers[2] = {{}, Tracer(0, 1, -9999, 1500)};
  tracers[1].min_conc = 1000;
  tracers[1].max_conc = 2000;
  int error = -1;
  m.SetupTracers(error, 1, tracers, &d.registry, d.registry.Capacity());
  ASSERT_EQ(error, 0);
  m.Tracer(1).layers[1].state[2][2] = 999.99999;
  m.Tracer(1).layers[2].state[1][3] = 2000.00001;
  Run(1, 0);  // one sub-step: the values as set, before any mixing
  m.WriteOutputs(StepDate(0, 60));
  const std::string text = Console();
  EXPECT_THAT(text, HasSubstr("tracer 1 (cl_) of layer 1 started a sub-step outside min_conc = "
                              "1000 to max_conc = 2000 in up to 1 cells, down to 999.99999 at "
                              "row 2, column 2"));
  EXPECT_THAT(text, HasSubstr("tracer 1 (cl_) of layer 2 started a sub-step outside min_conc = "
                              "1000 to max_conc = 2000 in up to 1 cells, up to 2000.00001 at "
                              "row 1, column 3"));
}

TEST_F(GroundwaterTest, TracerStatisticsWriteOneRowPerStep) {
  // Two sub-steps per step; the first layer holds 1 m of water.
  GroundwaterDomain& d = Domain(3, 3);
  d.SetDefaults(1);
  d.Set("groundwater_distance", [](int, int) { return -1.0; });
  GroundwaterSection section;
  section.layers = 1;
  GroundwaterModel& m = Build(section, 2);
  TracerDefinition tracers[2] = {{}, Tracer(0, 1, -9999, 4)};
  int error = -1;
  m.SetupTracers(error, 1, tracers, &d.registry, d.registry.Capacity());
  ASSERT_EQ(error, 0);
  for (int step = 0; step < 3; ++step) {
    Run(2, 2 * step);
    const ModelDate date = StepDate(step, 60);
    m.WriteOutputs(date);
  }
  m.FlushBuffers();
  const std::vector<std::string> lines = ReadLines(TestPath("cl_grou1.sta"));
  ASSERT_EQ(lines.size(), 3u + 3);
  // The mean of a tracer at 4 everywhere, dated by the step.
  EXPECT_EQ(lines.back(), "2001\t 1\t 1\t 2\t4");
}

}  // namespace
}  // namespace hydmo::test
