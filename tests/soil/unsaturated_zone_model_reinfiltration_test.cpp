// The soil model's side of the re-infiltration exchange on one process: when it sets the
// exchange up, what travels with a river-link cell and which river cells wait for the
// exchange row. The fixture is that of the step (two sub-basins, one per row).
#include <gmock/gmock.h>

#include "runoff_step_fixture.h"
#include "snow_setup_fixture.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;

class SoilReinfiltration : public RunoffStepTest {
 protected:
  // The run with the groundwater model (a fixture) and the given interaction, its river
  // cells 0.9 m deep under a river 5 m wide.
  void BuildRiverRun(const std::string& interaction, bool flowTimes = true,
                     std::map<std::string, std::vector<double>> extra = {}) {
    auto lines = Lines();
    lines[4] = interaction + "  surface water interaction";
    extra["aquifer_thickness_1"] = std::vector<double>(8, 10.0);
    BuildRun(lines, flowTimes, extra);
    model_->SetGroundwaterFlag(1);
    Fill("river_depth", 0.9);
    Fill("river_width", 5);
    Fill("kolmation", 1e-6);
  }
  // A link of sub-basin code on this process, its cells in link order.
  void AddLink(int code, std::vector<std::pair<int, int>> cells) {
    std::vector<RiverLinkCell> linkCells;
    for (const auto& [r, c] : cells) {
      linkCells.emplace_back(r, c, 0, code, 0, 0, static_cast<int>(linkCells.size()));
      At("river_links", r, c) = code;
    }
    links_.emplace_back(code, 0, static_cast<int>(linkCells.size()), linkCells);
    BuildLinkCellLists(links_, 0, 1, linkCellsInBand_, ownLinkCells_);
  }
  // A run with interaction 2 and link 1 of cells (1, 3) and (1, 1); cell (1, 2) has the
  // river code 0, which belongs to no link: the cell is solved in its row.
  void BuildLinkRun() {
    BuildRiverRun("2");
    Fill("river_links", kNodata);
    AddLink(1, {{1, 3}, {1, 1}});
    At("river_links", 1, 2) = 0;
    ASSERT_EQ(SetUpTracers(), 0) << Console();
    model_->SetInitialised(1);
  }
};

struct SetUpCase {
  const char* name;
  const char* interaction;
  bool links;
  int tracers;
  int code;  // of the set-up
};
void PrintTo(const SetUpCase& c, std::ostream* os) {
  *os << c.name;
}

class ReinfiltrationSetUp : public SoilReinfiltration,
                            public ::testing::WithParamInterface<SetUpCase> {};

TEST_P(ReinfiltrationSetUp, OnlyFromAnInteractionOf2) {
  const SetUpCase& c = GetParam();
  BuildRiverRun(c.interaction);
  ASSERT_EQ(SetUpTracers(), 0) << Console();
  if (c.links) AddLink(1, {{1, 2}, {1, 3}});
  model_->tracerCount = c.tracers;
  console_.str("");
  int values = -1;
  EXPECT_EQ(ExitCodeOf([&] { values = model_->prepareMPIReinfiltration(); }), c.code);
  model_->tracerCount = 0;
  const ReinfiltrationExchange& e = model_->GetReinfiltrationExchange();
  if (c.code != 0) {
    ExpectFatal("prepareMPIReinfiltration() doesn't allow tracers yet");
    return;
  }
  const bool on = std::string(c.interaction) >= "2";
  EXPECT_EQ(e.IsConfigured(), on);
  EXPECT_EQ(values, on ? e.ValuesPerCell() : 0);
  EXPECT_EQ(e.ExchangeRowWidth(), on && c.links ? 2 : 0);
  EXPECT_EQ(e.Row0GridCount() > 0, on && c.links);
  if (!on || !c.links) return;
  // Every cell carries the same values: one per grid, N + 1 per soil stack.
  std::vector<double> buffer(static_cast<size_t>(values) + 1, -1.0);
  EXPECT_EQ(e.PackReinfiltrationCell(1, 2, buffer.data(), 0), values);
  EXPECT_EQ(e.Row0StackCount(), 4);  // theta, both heads and q_down
  EXPECT_EQ(buffer[static_cast<size_t>(values)], -1.0);
}

const SetUpCase kSetUpCases[] = {
    {"Interaction0", "0", true, 0, 0},
    {"Interaction1", "1", true, 0, 0},
    {"Interaction2", "2", true, 0, 0},
    {"Interaction3", "3", true, 0, 0},
    {"Interaction2WithoutLinks", "2", false, 0, 0},
    {"TracersWithLinks", "2", true, 1, 1150},
    {"TracersWithoutLinks", "2", false, 1, 0},
};
INSTANTIATE_TEST_SUITE_P(Cases, ReinfiltrationSetUp, ::testing::ValuesIn(kSetUpCases), CaseName());

// An exchange-row cell must read every grid the column reads at its own cell, so every
// grid and stack the column binds stands in the exchange row during the solve.
TEST_F(SoilReinfiltration, EveryGridOfTheColumnTravels) {
  // The band is row 2; row 1 is the upper halo row, in which the exchange row stands.
  c_.firstOwnRow = 2;
  // The sub-basins of the soil model in a grid of their own, as in a run.
  GridMatrix subbasins = memory_.matrix(1, kRows, 1, kCols, kCols);
  extraGrids_.push_back(subbasins);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) subbasins[r][c] = c < kCols ? r : kNodata;
  RegisterNamedGrid(table_[2], "dem", zones_);
  RegisterNamedGrid(table_[table_.FirstFreeIndex()], "zonegrid_soilmodel", subbasins);
  BuildRiverRun("2", false);
  AddLink(2, {{2, 3}, {2, 2}});
  ASSERT_EQ(SetUpTracers(), 0) << Console();
  ASSERT_GT(model_->prepareMPIReinfiltration(), 0);
  model_->ExchangeReinfiltrationCellsIn();
  const SoilSolverGrids& g = model_->GetSolverContext().grids;
  std::vector<std::pair<const char*, GridMatrix>> grids = {
      {"zone", g.zone},
      {"mpiRegions", g.mpiRegions},
      {"soilTypes", g.soilTypes},
      {"glacier", g.glacier},
      {"master", g.master},
      {"thawDepth", g.thawDepth},
      {"riverLinks", g.riverLinks},
      {"riverDepth", g.riverDepth},
      {"riverWidth", g.riverWidth},
      {"kolmation", g.kolmation},
      {"lakeCodes", g.lakeCodes},
      {"topInput", g.topInput},
      {"potentialEvaporation", g.potentialEvaporation},
      {"albedo", g.albedo},
      {"evaporationResistance", g.evaporationResistance},
      {"snowSolid", g.snowSolid},
      {"airTemperature", g.airTemperature},
      {"lowerTemperature", g.lowerTemperature},
      {"lowerHeatFlux", g.lowerHeatFlux},
      {"maxPonding", g.maxPonding},
      {"ponding", g.ponding},
      {"clayDepth", g.clayDepth},
      {"drainageDistance", g.drainageDistance},
      {"drainageLevel", g.drainageLevel},
      {"slope", g.slope},
      {"groundwaterDistance", g.groundwaterDistance},
      {"groundwaterLevel", g.groundwaterLevel},
      {"thetaAtTable", g.thetaAtTable},
      {"baseflow", g.baseflow},
      {"siltingUp", g.siltingUp},
      {"irrigationCodes", g.irrigationCodes},
      {"irrigationAmounts", g.irrigationAmounts},
      {"realEvaporation", g.realEvaporation},
      {"directflow", g.directflow},
      {"interflow", g.interflow},
      {"drainageFlow", g.drainageFlow},
      {"riverInfiltration", g.riverInfiltration},
      {"riverExfiltration", g.riverExfiltration},
      {"macroporeInfiltration", g.macroporeInfiltration},
      {"recharge", g.recharge},
      {"percolation", g.percolation},
      {"uprise", g.uprise},
      {"infiltrationExcess", g.infiltrationExcess},
      {"totalInfiltration", g.totalInfiltration},
      {"substeps", g.substeps},
      {"rootZoneContent", g.rootZoneContent},
      {"rootZoneSuction", g.rootZoneSuction},
      {"profileWater", g.profileWater},
      {"rootGrid", g.rootGrid},
      {"storageCoefficient", g.storageCoefficient},
      {"etrRatio", g.etrRatio},
      {"upperIrrigationLimit", g.upperIrrigationLimit}};
  // ("drainage_depth" only says whether drains exist; its values are never read.)
  for (const auto* layers :
       {&g.potentialTranspiration, &g.realTranspiration, &g.landUse, &g.coverage, &g.rootDepth,
        &g.leafAreaIndex, &g.canopyResistance, &g.interceptionResistance, &g.roughness})
    for (GridMatrix layer : *layers) grids.emplace_back("land-use layer", layer);
  int bound = 0;
  for (const auto& [name, grid] : grids) {
    if (grid == nullptr) continue;
    SCOPED_TRACE(name);
    EXPECT_EQ(grid[1], grid[0]);
    ++bound;
  }
  EXPECT_GT(bound, 40);  // the fixture binds most of them
  for (StackMatrix s : {g.theta, g.hydraulicHeads, g.geodeticHeads, g.qDown}) {
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s[1], s[0]);
  }
  model_->ExchangeReinfiltrationCellsOut();
  EXPECT_NE(g.zone[1], g.zone[0]);
}

// With snow layers the columns read the step's input from the soil model's own copy, and
// heat transfer and the snow layers add stacks: an exchange-row cell must read its own
// cell's values of all of them (without its copy of the input it read a row that does not
// exist).
TEST_F(SoilReinfiltration, WithSnowLayersTheInputCopyAndTheSnowStacksTravel) {
  c_.firstOwnRow = 2;
  more_ = SoilSolverTest::HeatSection(11) + "[LayeredSnowProperties]\n1\n" + SnowType(1) +
          Section("[LayeredSnowModel]", SnowLines());
  BuildRiverRun("2", false, SnowLayerInputs(-2));
  AddLink(2, {{2, 3}, {2, 2}});
  ASSERT_EQ(SetUpTracers(), 0) << Console();
  ASSERT_TRUE(model_->IsLayeredSnowActive());
  const SoilSolverGrids& g = model_->GetSolverContext().grids;
  ASSERT_NE(g.topInput, nullptr);
  ASSERT_NE(g.topInput, g.topInputReceived);
  // The step's input of the two link cells, in the copy the columns read.
  g.topInput[2][3] = 7;
  g.topInput[2][2] = 5;
  ASSERT_GT(model_->prepareMPIReinfiltration(), 0);
  model_->ExchangeReinfiltrationCellsIn();
  // What stands in the halo row during the solve, read before the rows swap back.
  const bool inputTravels = g.topInput[1] != nullptr && g.topInput[1] == g.topInput[0];
  const double first = inputTravels ? g.topInput[0][0] : -1;
  const double second = inputTravels ? g.topInput[0][1] : -1;
  const bool receivedTravels = g.topInputReceived[1] == g.topInputReceived[0];
  std::vector<bool> stacksTravel;
  for (StackMatrix s :
       {g.soilTemperature, g.liquidFraction, g.snowLayerSolid, g.snowLayerLiquid,
        g.snowLayerThickness, g.snowLayerDensity, g.snowLayerTemperature, g.snowLayerTheta,
        g.snowLayerHeads, g.snowLayerElevation, g.snowLayerFluxes})
    stacksTravel.push_back(s != nullptr && s[1] == s[0]);
  const bool upperTravels = g.upperSnowLayer[1] == g.upperSnowLayer[0];
  model_->ExchangeReinfiltrationCellsOut();
  EXPECT_TRUE(inputTravels);
  // In link order.
  EXPECT_EQ(first, 7);
  EXPECT_EQ(second, 5);
  EXPECT_TRUE(receivedTravels);
  for (std::size_t i = 0; i < stacksTravel.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(stacksTravel[i]);
  }
  EXPECT_TRUE(upperTravels);
  EXPECT_NE(g.topInput[1], g.topInput[0]);
}

TEST_F(SoilReinfiltration, LinkCellsAreSolvedInTheExchangeRowAndOthersInTheirBand) {
  ASSERT_NO_FATAL_FAILURE(BuildLinkRun());
  Step(0, 5);
  // Solved cells have their profile water; a cell passed over keeps the 0 it started with.
  for (int c = 1; c <= 4; ++c) {
    SCOPED_TRACE(c);
    EXPECT_GT(At("SB_2_grid", 1, c), 0);
    EXPECT_GT(At("SB_2_grid", 2, c), 0);
  }
}

// Every column stops at "max_iterations" above the tolerance. The link cells are solved in
// the exchange row of their link's owner (row 0 here), yet each warns once per cell and
// step as the band's cells do, naming its own row and column and its link.
TEST_F(SoilReinfiltration, UnconvergedLinkCellsWarnOncePerStepWhereTheyLie) {
  ASSERT_NO_FATAL_FAILURE(BuildLinkRun());
  ScriptedIteration script;
  script.late = 7;  // 7 · max_error never meets the widened tolerance of 5 · max_error
  script.maxError = model_->GetTuning().maxError;
  model_->SetColumnOverrides(SoilColumnOverrides{nullptr, &script});
  console_.str("");
  Step(0, 5);
  Step(0, 5);  // the step's date once more: warned already
  Step(1, 5);
  const std::string console = Console();
  auto count = [&](const std::string& text) {
    int n = 0;
    for (size_t at = console.find(text); at != std::string::npos; at = console.find(text, at + 1))
      ++n;
    return n;
  };
  for (const char* date : {"01.01.2001 00:00", "01.01.2001 01:00"}) {
    SCOPED_TRACE(date);
    const std::string on = std::string(" did not converge on ") + date;
    EXPECT_EQ(count("row 1, column 3 (river link 1, solved by its owner)" + on), 1);
    EXPECT_EQ(count("row 1, column 1 (river link 1, solved by its owner)" + on), 1);
    // A cell of the band, river code 0: solved in its row.
    EXPECT_EQ(count("row 1, column 2" + on), 1);
  }
  EXPECT_EQ(count("of row 0,"), 0);
}

// Under layered snow the columns read the step's top input from a copy, which must stand in
// the exchange row as well: a link cell then takes the same input as a cell of the band in
// the same state (here without a river to exchange with), in every coupling sub-step.
TEST_F(SoilReinfiltration, LinkCellsUnderLayeredSnowTakeTheStepsInput) {
  more_ = SoilSolverTest::HeatSection(11) + "[LayeredSnowProperties]\n1\n" +
          SnowType(1, 2, "  DryDensity = 300;\n") + Section("[LayeredSnowModel]", SnowLines());
  auto lines = Lines();
  lines[4] = "2  surface water interaction";
  c_.writeAscii = true;  // binary stacks are written through MPI
  BuildRun(lines, true,
           {{"aquifer_thickness_1", std::vector<double>(8, 10.0)},
            {"temperature", std::vector<double>(8, 5)},
            {"T_Lower_Boundary_Condition", std::vector<double>(8, 5)},
            {"snowstorage_solid", std::vector<double>(8, 0)},
            {"snowstorage_liquid", std::vector<double>(8, 0)},
            {"snow_storage_total", std::vector<double>(8, 0)},
            {"melt_from_snowcover", std::vector<double>(8, 0)},
            {"rain_fraction", std::vector<double>(8, 0)}});
  model_->SetGroundwaterFlag(1);
  Fill("river_depth", 0);
  Fill("river_width", 0);
  Fill("kolmation", 0);
  Fill("river_links", kNodata);
  AddLink(1, {{1, 3}});
  ASSERT_EQ(SetUpTracers(), 0) << Console();
  ASSERT_TRUE(model_->IsLayeredSnowActive());
  ASSERT_GT(model_->GetSubstepCount(), 1);
  model_->SetInitialised(1);
  Step(0, 5);
  Step(1, 5);
  // Cells (1, 1) and (1, 3) start alike (BuildRun) and see the same rain.
  EXPECT_GT(At("SB_2_grid", 1, 3), 0);
  EXPECT_EQ(At("SB_2_grid", 1, 3), At("SB_2_grid", 1, 1));
  for (int k = 1; k <= n_; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(stacks_["theta"][1][3][k], stacks_["theta"][1][1][k]);
  }
}

}  // namespace
}  // namespace hydmo::test
