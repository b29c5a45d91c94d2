// The irrigation and data assimilation as the driver builds and wires them.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "routing/channel_routing_model.h"
#include "routing/data_assimilation.h"
#include "routing/irrigation_model.h"
#include "sub_model_shell_test.h"

namespace hydmo::test {
namespace {

constexpr int kCapacity = 200;

// Any array pointers: the setters of an inactive sub-model must not keep them.
double** SomeArrays() {
  // Static storage keeps the pointers valid after the return. Both row pointers lead to the same
  // three numbers, so a write through one row shows in the other.
  static double row[3] = {0, 1, 2};
  static double* rows[2] = {row, row};
  return rows;
}

// The grids the irrigation reads, as the soil model and the configuration register them
// over the shell's 2 x 2 grid. Kept until the next irrigation of the test program is built.
struct IrrigationInputGrids {
  GridAllocator memory;
  std::vector<GridMatrix> grids;
  // The body runs before the members are destroyed, so the allocator still exists while it takes
  // the grids back. The bounds must equal those of the allocation in NewIrrigation.
  ~IrrigationInputGrids() {
    for (GridMatrix g : grids) memory.FreeMatrix(g, 1, 2, 1, 2);
  }
};

// Fills the grid table first and builds the irrigation last, so that its input grids can be found
// by name from the start. The caller owns the returned object.
IrrigationModel* NewIrrigation(int& error, const SubModelContext& c) {
  static std::unique_ptr<IrrigationInputGrids> inputs;
  // Replacing the set frees the grids of the irrigation built before, so that one must not be used
  // any more once this function is called again.
  inputs = std::make_unique<IrrigationInputGrids>();
  GridTable& table = *c.gridTable;
  int entry = table.FirstFreeIndex(2);
  for (const char* name :
       {"zonegrid_soilmodel", "precipitation", "irrigation_codes", "Max_Pumping",
        "irrigation_amounts", "SB_1_grid", "SBLOW_grid", "SBHIGH_grid", "ETR2ETP", "root_depth1"}) {
    // Names that the table already holds keep their grid; a second entry of the same name would
    // make the lookup ambiguous. The entry number moves on only after a registration, which leaves
    // no gaps.
    if (EntryNamed(table, name) > 0) continue;
    GridMatrix g = inputs->memory.matrix(1, 2, 1, 2, 2);
    // The comparison is stored as a number: the zone grid gets 1 in all four cells, which puts
    // them in one zone, and the other grids get 0.
    for (int r = 1; r <= 2; ++r)
      for (int col = 1; col <= 2; ++col) g[r][col] = std::string(name) == "zonegrid_soilmodel";
    inputs->grids.push_back(g);
    RegisterNamedGrid(table[entry], name, g);
    table[entry].firstRow = 1;
    table[entry].lastRow = 2;
    ++entry;
  }
  return new IrrigationModel(error, c, nullptr, kCapacity);
}

// The lambdas receive a plain SubModel and cast it down without a check. That holds only because
// the build function of the same entry made the object, so both must change together.
const ShellCase kCases[] = {
    {.name = "Irrigation",
     .module = "irrigation",
     .offInRoutingOnly = true,
     .spinUp = SpinUpEffect::kIdle,
     .sectionTail = "irrigation_gw.sta 0\nirrigation_sw.sta 0\n",
     .available = true,
     .build = [](int& error, const SubModelContext& c) -> SubModel* {
       return NewIrrigation(error, c);
     },
     .exerciseInactive =
         [](SubModel& m) {
           auto& irrigation = static_cast<IrrigationModel&>(m);
           EXPECT_EQ(irrigation.GetIrrigationDemand(), nullptr);
           // These records end with the lambda while the irrigation lives on, so a pointer kept by
           // the setter would dangle.
           RiverExchangeRecord records[2];
           irrigation.SetRiverExchangeRecords(records);
           irrigation.SetSoilRunoff(SomeArrays());
           irrigation.FindTracerGrids();
           // An inactive irrigation needs no routing tables.
           irrigation.SetMaxIrrigation(nullptr, nullptr);
           irrigation.SetRoutingTargets(nullptr);
           irrigation.SetSubbasinAreas(nullptr);
           // Starts at -1 so that the 0 expected below proves that SetupTracers wrote it.
           int error = -1;
           irrigation.SetupTracers(error, 2, nullptr, nullptr, kCapacity);
           EXPECT_EQ(error, 0);
           irrigation.RunTimeStep({0, 12, 1, 1, 2001});
           irrigation.FlushBuffers();
         },
     .step =
         [](SubModel& m) {
           static_cast<IrrigationModel&>(m).RunTimeStep({0, 12, 1, 1, 2001});
         }},
    {.name = "DataAssimilation",
     .module = "data_assimilation",
     .required = false,
     .offInRoutingOnly = true,
     .sectionTail = "0   rules\n",
     .available = true,
     .build = [](int& error, const SubModelContext& c) -> SubModel* {
       // The model is given the address of this empty list, which therefore has to outlive the
       // call.
       static std::vector<Reservoir*> reservoirs;
       return new DataAssimilation(error, c, nullptr, kCapacity, 4, nullptr, &reservoirs);
     },
     .exerciseInactive =
         [](SubModel& m) {
           auto& assimilation = static_cast<DataAssimilation&>(m);
           // The 4 passed to the constructor above comes back even though the model is inactive.
           EXPECT_EQ(assimilation.GetSubstepCount(), 4);
           assimilation.RunTimeStep({0, 12, 1, 1, 2001});
           assimilation.FlushBuffers();
         },
     .step =
         [](SubModel& m) {
           static_cast<DataAssimilation&>(m).RunTimeStep({0, 12, 1, 1, 2001});
         }},
};

INSTANTIATE_TEST_SUITE_P(Routing, SubModelShellTest, ::testing::ValuesIn(kCases), CaseName());

// An irrigation that is on needs every table of the channel routing; without the routing
// (or on a process that has none) the run stops instead of irrigating from nothing.
TEST_F(SubModelContextTest, IrrigationWithoutRoutingTables) {
  // The section begins with 0 and the switch is set by hand after the construction, so the
  // irrigation counts as on only for the setters under test.
  WriteControl("[irrigation]\n0\n60\n");
  int error = -1;
  std::unique_ptr<IrrigationModel> irrigation(NewIrrigation(error, context_));
  ASSERT_EQ(error, 0);
  irrigation->moduleSwitch = 1;
  // Empty tables will do, because the setters are checked for a null address and not for the
  // contents.
  const RoutingTargetTable targets;
  const SubbasinAreaTable areas;
  const struct {
    const char* name;
    // The lambdas capture the irrigation and each has a type of its own; std::function lets them
    // share one array.
    std::function<void()> set;
    const char* message;
  } cases[] = {
      {"river table", [&] { irrigation->SetMaxIrrigation(nullptr, SomeArrays()); },
       "if irrigation is modelled, also routing has to be modelled!\n(Adress of array "
       "maxirrig[] is NULL\n"},
      {"reservoir table", [&] { irrigation->SetMaxIrrigation(SomeArrays(), nullptr); },
       "if irrigation is modelled, also routing has to be modelled!\n(Adress of array "
       "maxirrigFromReservoirs[] is NULL\n"},
      {"routing targets", [&] { irrigation->SetRoutingTargets(nullptr); },
       "if irrigation is modelled, also routing has to be modelled! \n(Adress of array "
       "routing-target is NULL)\n"},
      {"areas", [&] { irrigation->SetSubbasinAreas(nullptr); },
       "if irrigation is modelled, also routing has to be modelled! \n(Adress of array abfrel "
       "is NULL)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExitCodeOf(c.set), exit_codes::kIrrigationWithoutRouting);
    ExpectFatal(c.message);
  }
  // With every table there is nothing to complain about.
  EXPECT_EQ(ExitCodeOf([&] {
              // All three setters run in one call, and the expected 0 means that none of them
              // ended the run.
              irrigation->SetMaxIrrigation(SomeArrays(), SomeArrays());
              irrigation->SetRoutingTargets(&targets);
              irrigation->SetSubbasinAreas(&areas);
            }),
            0);
}

}  // namespace
}  // namespace hydmo::test
