// The soil model as the driver builds and wires it.
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "soil/unsaturated_zone_model.h"
#include "sub_model_shell_test.h"
#include "unsaturated_zone_fixture.h"

namespace hydmo::test {
namespace {

constexpr int kCapacity = 200;

const std::vector<std::vector<RiverLinkCell>> kNoLinkCells;
const std::vector<RiverLink> kNoLinks;
const std::string kSectionTail = ModelSectionTail();

// What the other components hand the soil model over the shell's 2 x 2 grid: zero grids
// under the names it requires, and a soil table of one type of three layers, the type of
// every cell. Kept until the next soil model of the test program is built.
struct SoilInputs {
  GridAllocator memory;
  std::vector<GridMatrix> grids;
  SoilRecord* soil = nullptr;
  ~SoilInputs() {
    for (GridMatrix g : grids) memory.FreeMatrix(g, 1, 2, 1, 2);
    if (soil != nullptr) DeleteSoilRecords(soil);
  }
};

UnsaturatedZoneModel* NewUnsaturatedZone(int& error, const SubModelContext& c) {
  static std::unique_ptr<SoilInputs> inputs;
  inputs = std::make_unique<SoilInputs>();
  GridTable& table = *c.gridTable;
  // The soil model ranks the sub-basins of its own zone grid.
  GridTableEntry& soilZones = table[2];
  if (soilZones.gridName.empty()) {
    soilZones = table[1];
    soilZones.gridName = soilZones.fileName = "zonegrid_soilmodel";
  }
  int entry = table.FirstFreeIndex(3);
  for (const char* name :
       {"landuse1", "root_depth1", "vegetation_coverage_degree1", "leaf_area_index1",
        "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1",
        "pot_transpiration0", "pot_transpiration1", "real_transpiration0", "real_transpiration1",
        "SurfaceEvaporationResistance", "albedo", "potential_evaporation", "real_evaporation",
        "slope_angle", "soil_types", "HydrologicResponseUnits", "MasterHydrologicResponseUnits"}) {
    GridMatrix g = inputs->memory.matrix(1, 2, 1, 2, 2);
    inputs->grids.push_back(g);
    if (std::string(name) == "soil_types")
      for (int r = 1; r <= 2; ++r)
        for (int col = 1; col <= 2; ++col) g[r][col] = 1;
    RegisterNamedGrid(table[entry++], name, g);
  }
  SubModelContext context = c;
  if (context.soilTable == nullptr) {
    std::istringstream in("1\n" + SoilBlock(1, 3));
    inputs->soil = ReadSoilTable(*c.diagnostics, in);
    context.soilTable = inputs->soil;
  }
  return new UnsaturatedZoneModel(error, context, nullptr, kCapacity, 4, kNoLinkCells, kNoLinkCells,
                                  kNoLinks);
}

const ShellCase kCases[] = {
    {.name = "UnsaturatedZone",
     .module = "unsatzon_model",
     .offInRoutingOnly = true,
     .sectionTail = kSectionTail.c_str(),
     .available = true,
     .build = [](int& error, const SubModelContext& c) -> SubModel* {
       return NewUnsaturatedZone(error, c);
     },
     .exerciseInactive =
         [](SubModel& m) {
           auto& soil = static_cast<UnsaturatedZoneModel&>(m);
           EXPECT_EQ(soil.GetSubstepCount(), 4);
           soil.SetInterceptionOrder(1);
           soil.SetDumpOptions(true, true, false, 3);
           soil.SetGroundwaterFlag(1);
           soil.SetSurfaceRoutingActive(1);
           EXPECT_FALSE(soil.IsHeatTransferActive());
           EXPECT_FALSE(soil.IsLayeredSnowActive());
           EXPECT_EQ(soil.GetSnowTypeTable(), nullptr);
           EXPECT_EQ(soil.GetFreshSnowTemperatureOffset(), 0);
           EXPECT_EQ(soil.GetTotalRunoff(), nullptr);
           EXPECT_EQ(soil.GetBaseflow(), nullptr);
           EXPECT_EQ(soil.GetDirectRunoffStorageConstants(), nullptr);
           EXPECT_EQ(soil.GetInterflowStorageConstants(), nullptr);
           EXPECT_EQ(soil.GetStateFileName(), nullptr);
           EXPECT_EQ(soil.GetRiverExchangeRecords(), nullptr);
           int error = -1;
           soil.SetupTracers(error, 2, nullptr, nullptr, kCapacity);
           EXPECT_EQ(error, 0);
           EXPECT_EQ(soil.tracerCount, 0);
           soil.prepareMPIReinfiltration();
           soil.PrepareTimeStep({0, 12, 1, 1, 2001});
           soil.RunSubStep({0, 12, 1, 1, 2001});
           soil.ComputeMaxPumping();
           soil.FinishTimeStep({0, 12, 1, 1, 2001});
           soil.ApplyExternalGroundwaterTable(60);
           soil.FlushBuffers();
           soil.AccumulatePreSpinUpTemperatures({0, 12, 1, 1, 2001});
           soil.SetPreSpinUpSoilTemperatures();
           soil.FinishRun(true);
         },
     .step =
         [](SubModel& m) {
           static_cast<UnsaturatedZoneModel&>(m).RunSubStep({0, 12, 1, 1, 2001});
         }},
};

INSTANTIATE_TEST_SUITE_P(Soil, SubModelShellTest, ::testing::ValuesIn(kCases), CaseName());

// The runoff arrays of a soil model that is on but never set them up: the driver must not
// hand an absent array on as if there were no runoff.
TEST_F(SubModelContextTest, RunoffArraysAskedForBeforeTheyExist) {
  WriteControl("[unsatzon_model]\n0\n60\n");
  int error = -1;
  std::unique_ptr<UnsaturatedZoneModel> soil(NewUnsaturatedZone(error, context_));
  ASSERT_EQ(error, 0);
  soil->moduleSwitch = 1;
  const struct {
    const char* name;
    std::function<void()> get;
  } cases[] = {
      {"Qg", [&] { soil->GetTotalRunoff(); }},
      {"QBb", [&] { soil->GetBaseflow(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExitCodeOf(c.get), exit_codes::kRunoffArraysMissing);
    ExpectFatal(std::string(c.name) +
                " not initialized (may be, tracer module not linked? -> programmers error!)");
  }
}

}  // namespace
}  // namespace hydmo::test
