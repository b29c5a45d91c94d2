// What the driver hands from the soil model to the other sub-models, in the order of its
// wiring, and how the soil model refuses the parts of its step this build does not have.
// The groundwater model is a fixture: the grids the soil model requires of it are
// registered by the test.
#include <string>

#include "unsaturated_zone_fixture.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;

// Partners of the wiring: what each receives from the soil model.
struct SnowPartner {
  bool heatTransfer = false;
  bool layeredSnow = true;
  SoilRecord* snowTypes = nullptr;
  double freshSnowOffset = -1;
  std::string stateFile;
  int readgrid = -1;
};
struct SurfaceRoutingPartner {
  SubbasinRunoffArrays baseflow = nullptr;
  double* directRunoffStorageConstants = nullptr;
  double* interflowStorageConstants = nullptr;
  std::string stateFile;
  int readgrid = -1;
};
struct ChannelRoutingPartner {
  RiverExchangeRecord* records = nullptr;
  std::string stateFile;
  int readgrid = -1;
};

class SoilHandOuts : public UnsaturatedZoneTest {};

// The eight steps of the driver after construction, with surface routing, channel
// routing, groundwater, irrigation and snow on.
TEST_F(SoilHandOuts, WiringStepsWithFixturePartners) {
  auto lines = ModelSectionLines();
  // A cold-start code other than 0 is handed on as it is (the warm starts read files
  // under MPI; see the initial-state tests).
  lines[88] = "4  readgrid";
  AddGrid("precipitation");
  AddGrid("aquifer_thickness_1");
  AddGrid("gw_storage_coeff_1");
  ASSERT_EQ(Build(SectionText(lines)), 0) << Console();
  UnsaturatedZoneModel& soil = *model_;

  // 1. Without irrigation there is no "Max_Pumping" to compute; interception order and
  // dump options.
  EXPECT_NO_THROW(soil.ComputeMaxPumping());
  EXPECT_FALSE(HasGrid("Max_Pumping"));
  soil.SetInterceptionOrder(1);
  soil.SetDumpOptions(false, true, true, 7);
  EXPECT_EQ(soil.GetInputs().orderFlag, 1);
  EXPECT_TRUE(soil.GetInputs().dump.closeAfterDump);
  EXPECT_EQ(soil.GetInputs().dump.maxDumpFiles, 7);
  // The driver's sub-step count replaces the one of construction.
  EXPECT_EQ(soil.GetSubstepCount(), 4);
  soil.SetSubstepCount(6);
  EXPECT_EQ(soil.GetSubstepCount(), 6);

  // 2. Heat transfer and layered snow to the snow model.
  SnowPartner snow;
  snow.heatTransfer = soil.IsHeatTransferActive();
  snow.layeredSnow = soil.IsLayeredSnowActive();
  snow.snowTypes = soil.GetSnowTypeTable();
  snow.freshSnowOffset = soil.GetFreshSnowTemperatureOffset();
  EXPECT_FALSE(snow.heatTransfer);
  EXPECT_FALSE(snow.layeredSnow);
  EXPECT_EQ(snow.snowTypes, nullptr);
  EXPECT_EQ(snow.freshSnowOffset, 0);

  // 3. The tracer set-up (its water part) with the groundwater model on: the river
  // exchange and the runoff arrays exist from here on.
  soil.SetGroundwaterFlag(1);
  int error = -1;
  console_.str("");
  soil.SetupTracers(error, 0, nullptr, nullptr, 200);
  EXPECT_EQ(error, 0) << Console();
  soil.SetInitialised(1);
  EXPECT_TRUE(HasGrid("river_infiltration"));
  EXPECT_TRUE(HasGrid("river_exfiltration"));

  // 4. Surface routing: baseflow, storage constants, state file; then its flag.
  SurfaceRoutingPartner surface;
  surface.baseflow = soil.GetBaseflow();
  surface.directRunoffStorageConstants = soil.GetDirectRunoffStorageConstants();
  surface.interflowStorageConstants = soil.GetInterflowStorageConstants();
  surface.stateFile = soil.GetStateFileName();
  surface.readgrid = soil.readGridFlag;
  ASSERT_NE(surface.baseflow, nullptr);
  ASSERT_NE(surface.directRunoffStorageConstants, nullptr);
  // 2 h and 10 h of the section, in minutes, for sub-basins 1 and 8.
  EXPECT_EQ(surface.directRunoffStorageConstants[1], 120);
  EXPECT_EQ(surface.interflowStorageConstants[8], 600);
  EXPECT_EQ(surface.stateFile, "storage.ftz_0");
  EXPECT_EQ(surface.readgrid, 4);
  soil.SetSurfaceRoutingActive(1);
  EXPECT_EQ(soil.GetInputs().surfaceRoutingActive, 1);

  // 5. Channel routing: river exchange records 0..8, zero-filled, and the state file.
  ChannelRoutingPartner channel;
  channel.records = soil.GetRiverExchangeRecords();
  channel.stateFile = soil.GetStateFileName();
  channel.readgrid = soil.readGridFlag;
  ASSERT_NE(channel.records, nullptr);
  for (int s = 0; s <= 8; ++s) {
    EXPECT_EQ(channel.records[s].flowm3s, 0);
    EXPECT_EQ(channel.records[s].reinfiltration_sum, 0);
  }
  EXPECT_EQ(channel.stateFile, "storage.ftz_0");

  // 6. Irrigation and groundwater take the total runoff; 7. so does the snow model, with
  // the state file.
  EXPECT_EQ(soil.GetTotalRunoff(), soil.GetRunoffArrays().totalRunoff.Rows());
  snow.stateFile = soil.GetStateFileName();
  snow.readgrid = soil.readGridFlag;
  EXPECT_EQ(snow.readgrid, 4);

  // 8. Nothing to prepare below a surface-water interaction of 2.
  links_.emplace_back(1, 0, 0);
  EXPECT_NO_THROW(soil.prepareMPIReinfiltration());
}

TEST_F(SoilHandOuts, HandOutsOfAHeatRun) {
  ASSERT_EQ(Build(SectionText(ModelSectionLines()) + "[heat_transfer]\n1\n11\n0\n0\n" +
                  "12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n1940\n2090\n334000\n"
                  "1000\n1.22\n0.5\n60\n1800\n1\n1\ntp.txt\nt.stat 0\nt.stack\n0\nthaw.asc\n0\n"
                  "se.stack\n0\n"),
            0)
      << Console();
  EXPECT_TRUE(model_->IsHeatTransferActive());
  EXPECT_FALSE(model_->IsLayeredSnowActive());
}

// The external groundwater table is no staged feature any more: on the soil model as the
// driver builds it, a coupling point without an external value anywhere keeps every
// column and books nothing, and the column solve takes the external table from then on.
TEST_F(SoilHandOuts, ExternalTableIsApplied) {
  ASSERT_EQ(Build(ModelSectionLines()), 0) << Console();
  auto grid = [&](const std::string& name) -> GridMatrix {
    for (int i = 1; i < kGridTableLimit && table_[i].HasFileName(); ++i)
      if (table_[i].gridName == name) return table_[i].grid;
    return nullptr;
  };
  GridMatrix external = grid("GWTableExtern");
  GridMatrix balance = grid("Balance");
  GridMatrix distance = grid("groundwater_distance");
  ASSERT_NE(external, nullptr);
  ASSERT_NE(balance, nullptr);
  ASSERT_NE(distance, nullptr);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      external[r][c] = kNodata;
      balance[r][c] = 7;
    }
  const double before = distance[1][1];
  console_.str("");
  EXPECT_EQ(ExitCodeOf([&] { model_->ApplyExternalGroundwaterTable(60); }), 0) << Console();
  EXPECT_EQ(balance[1][1], 0);
  EXPECT_EQ(distance[1][1], before);
  // Outside the zones.
  EXPECT_EQ(balance[1][kCols], kNodata);
  EXPECT_TRUE(model_->HasExternalGroundwaterTable());
}

// The water at the top of the soil columns comes from the sub-model that runs last.
TEST_F(SoilHandOuts, InterceptionOrderChoosesTheTopInputGrid) {
  const struct {
    const char* name;
    std::vector<std::string> grids;  // registered from entry 3 on
    char orderFlag;
    std::string expected;  // "" none
  } cases[] = {
      {"SnowRunsLast",
       {"throughfall0", "snowcover_outflow", "precipitation"},
       1,
       "snowcover_outflow"},
      {"InterceptionRunsLast",
       {"snowcover_outflow", "throughfall0", "precipitation"},
       0,
       "throughfall0"},
      {"OnlySnow", {"snowcover_outflow", "precipitation"}, 0, "snowcover_outflow"},
      {"OnlyInterception", {"throughfall0", "precipitation"}, 1, "throughfall0"},
      {"NeitherSnowNorInterception", {"precipitation"}, 1, "precipitation"},
      {"Nothing", {}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 3; i < kGridTableLimit; ++i) table_[i].SetEmpty();
    for (GridMatrix g : extraGrids_) memory_.FreeMatrix(g, 1, kRows, 1, kCols);
    extraGrids_.clear();
    for (const std::string& g : c.grids) AddGrid(g);
    ASSERT_EQ(Build(ModelSectionLines()), 0) << Console();
    console_.str("");
    const int code = ExitCodeOf([&] { model_->SetInterceptionOrder(c.orderFlag); });
    const int entry = model_->GetInputs().topInputGrid;
    EXPECT_EQ(entry == 0 ? std::string() : table_[entry].gridName, c.expected);
    if (c.expected.empty()) {
      // Without water at the top the columns cannot run.
      EXPECT_EQ(code, exit_codes::kGridMissing);
      EXPECT_THAT(Console(),
                  HasSubstr("Wether throughfall0, snowcover_outflow or precipitation \nwhere "
                            "found in memory,\nOne of these data sets has to be present within "
                            "unsatzon_model"));
    } else {
      EXPECT_EQ(code, 0);
    }
  }
}

// The grid is chosen once: a later call keeps it, whatever its order flag.
TEST_F(SoilHandOuts, InterceptionOrderChoosesOnce) {
  AddGrid("throughfall0");
  AddGrid("snowcover_outflow");
  ASSERT_EQ(Build(ModelSectionLines()), 0) << Console();
  model_->SetInterceptionOrder(0);
  model_->SetInterceptionOrder(1);
  EXPECT_EQ(table_[model_->GetInputs().topInputGrid].gridName, "throughfall0");
  EXPECT_EQ(model_->GetInputs().orderFlag, 1);
}

}  // namespace
}  // namespace hydmo::test
