// The surface-routing model as the driver builds and wires it (the groundwater model has
// tests of its own).
#include <memory>
#include <string>
#include <vector>

#include "lateral/surface_routing_model.h"
#include "sub_model_shell_test.h"

namespace hydmo::test {
namespace {

constexpr int kCapacity = 200;

// Any array pointers: the setters of an inactive sub-model must not keep them.
double** SomeArrays() {
  static double row[3] = {0, 1, 2};
  static double* rows[2] = {row, row};
  return rows;
}

// The surface routing's values after its switch and time step.
const char* const kSurfaceRoutingTail =
    "1   method\nqdsr.sta 0\nqisr.sta 0\nqbsr.sta 0\nqgsr.sta 0\nvelocity.stk\n0\n"
    "fluxes.stk\n0\n0.001\n20\n0.001\n20\n1\n60\n0.001\n1\n0\n";

// What the other components hand the surface routing over the shell's 2 x 2 grid: the
// elevation model at entry 2 and zero grids under the names it requires. Kept until the
// next surface routing of the test program is built.
struct SurfaceRoutingInputGrids {
  GridAllocator memory;
  std::vector<GridMatrix> grids;
  ~SurfaceRoutingInputGrids() {
    for (GridMatrix g : grids) memory.FreeMatrix(g, 1, 2, 1, 2);
  }
};

SurfaceRoutingModel* NewSurfaceRouting(int& error, const SubModelContext& c) {
  static std::unique_ptr<SurfaceRoutingInputGrids> inputs;
  inputs = std::make_unique<SurfaceRoutingInputGrids>();
  GridTable& table = *c.gridTable;
  auto add = [&](int entry, const std::string& name, double value) {
    GridMatrix g = inputs->memory.matrix(1, 2, 1, 2, 2);
    for (int r = 1; r <= 2; ++r)
      for (int col = 1; col <= 2; ++col) g[r][col] = value;
    inputs->grids.push_back(g);
    RegisterNamedGrid(table[entry], name, g);
    table[entry].firstRow = 1;
    table[entry].lastRow = 2;
  };
  if (table[2].gridName.empty()) add(2, "elevation", 100);
  int entry = table.FirstFreeIndex(3);
  for (const char* name : {"zonegrid_soilmodel", "landuse1", "vegetation_coverage_degree1",
                           "soil_types", "SurfStorSiltingUp", "directflow", "interflow",
                           "river_depth", "river_width", "river_links"}) {
    if (EntryNamed(table, name) > 0) continue;
    add(entry++, name, std::string(name) == "zonegrid_soilmodel" ? 1 : 0);
  }
  return new SurfaceRoutingModel(error, c, nullptr, kCapacity, 4);
}

const ShellCase kCases[] = {
    {.name = "SurfaceRouting",
     .module = "SurfaceRoutingModel",
     .offInRoutingOnly = true,
     .spinUp = SpinUpEffect::kOff,
     .sectionTail = kSurfaceRoutingTail,
     .available = true,
     .build = [](int& error, const SubModelContext& c) -> SubModel* {
       return NewSurfaceRouting(error, c);
     },
     .exerciseInactive =
         [](SubModel& m) {
           auto& sr = static_cast<SurfaceRoutingModel&>(m);
           sr.SetDumpOptions(true, false, true, 0);
           sr.SetBaseflowArrays(SomeArrays());
           double constants[2] = {0, 60};
           sr.SetDirectRunoffStorageConstants(constants);
           sr.SetInterflowStorageConstants(constants);
           sr.ReadState("storage.ftz_0", 1);
           EXPECT_EQ(sr.GetSubbasinRunoff(), nullptr);
           int error = -1;
           sr.SetupTracers(error, 2, nullptr, nullptr, kCapacity);
           EXPECT_EQ(error, 0);
           sr.StartTimeStep({0, 12, 1, 1, 2001});
           sr.RunSubStep({0, 12, 1, 1, 2001});
           sr.FinishTimeStep({0, 12, 1, 1, 2001});
           sr.FlushBuffers();
           sr.FreeBuffers(true);
         },
     .step =
         [](SubModel& m) {
           static_cast<SurfaceRoutingModel&>(m).StartTimeStep({0, 12, 1, 1, 2001});
         }},
};

INSTANTIATE_TEST_SUITE_P(Lateral, SubModelShellTest, ::testing::ValuesIn(kCases), CaseName());

// A surface routing that is on but never set up its runoff arrays must not hand the
// channel routing an absent array as if there were no runoff.
TEST_F(SubModelContextTest, SurfaceRunoffAskedForBeforeItExists) {
  WriteControl("[SurfaceRoutingModel]\n0\n60\n");
  int error = -1;
  SurfaceRoutingModel routing(error, context_, nullptr, kCapacity, 1);
  ASSERT_EQ(error, 0);
  routing.moduleSwitch = 1;
  EXPECT_EQ(ExitCodeOf([&] { routing.GetSubbasinRunoff(); }), exit_codes::kRunoffArraysMissing);
  ExpectFatal(
      "Qg (surface routing) not initialized (may be, tracer module not linked? -> programmers "
      "error!)");
}

}  // namespace
}  // namespace hydmo::test
