// The column solve on its own: SolveSoilColumn, called cell by cell with a context built
// here from the grids, the soil table and the section's values, before any soil model
// exists, leaves every grid and stack bit for bit as the soil model's row loop does over
// the same start.
#include <cstring>

#include "soil_column_solver_fixture.h"

namespace hydmo::test {
namespace {

struct ContextCase {
  const char* name;
  int method;
  bool rivers;
};
void PrintTo(const ContextCase& c, std::ostream* os) {
  *os << c.name;
}

class ColumnSolveWithoutModel : public SoilSolverTest,
                                public ::testing::WithParamInterface<ContextCase> {
 protected:
  // What the soil model would hand on for the section of ScenarioLines: the grids by
  // their names, the soil table, sub-basins 1..8 with a channel network density of 1 and
  // a snow runoff fraction of 0.2, the clay conductivity of 1e-8 m/s.
  SoilSolverContext ContextByHand(int method, bool rivers) {
    SoilSolverContext x;
    SoilSolverParameters& p = x.parameters;
    p.method = method;
    p.shortestStep = method == 3 ? 30 : 0;  // s, "minimum step" of the section
    p.substepCount = 4;
    p.surfaceWaterInteraction = rivers ? 2 : 1;
    p.groundwaterModel = true;
    p.landUseLayerCount = 1;
    p.nodata = kNodata;
    p.cellSize = 100;
    x.column.layerCount = n_;
    x.column.clayKSat = 1e-8;
    x.soilTable = soil_;
    for (int code = 0; code <= 8; ++code) codeToIndex_[code] = code;
    subbasinTable_.Resize(8);
    for (int i = 1; i <= 8; ++i) {
      subbasinTable_.channelNetworkDensity[static_cast<size_t>(i)] = 1;
      subbasinTable_.snowRunoffFraction[static_cast<size_t>(i)] = 0.2;
    }
    x.subbasins = SoilSolverSubbasins{codeToIndex_, 8, &subbasinTable_};
    x.diagnostics = diag_.get();

    SoilSolverGrids& g = x.grids;
    g.zone = zones_;
    g.mpiRegions = Grid("MPIRegions");
    g.soilTypes = Grid("soil_types");
    g.glacier = Grid("GlacierizedCells");
    g.riverLinks = Grid("river_links");
    g.riverDepth = Grid("river_depth");
    g.riverWidth = Grid("river_width");
    g.kolmation = Grid("kolmation");
    g.topInput = Grid("precipitation");
    g.potentialEvaporation = Grid("potential_evaporation");
    g.potentialTranspiration = {Grid("pot_transpiration0"), Grid("pot_transpiration1")};
    g.realTranspiration = {Grid("real_transpiration0"), Grid("real_transpiration1")};
    g.landUse = {nullptr, Grid("landuse1")};
    g.coverage = {nullptr, Grid("vegetation_coverage_degree1")};
    g.rootDepth = {nullptr, Grid("root_depth1")};
    g.albedo = Grid("albedo");
    g.evaporationResistance = Grid("SurfaceEvaporationResistance");
    g.maxPonding = Grid("max_ponding_storage");
    g.ponding = Grid("ponding_storage");
    g.drainageDepth = Grid("drainage_depth");
    g.drainageDistance = Grid("drainage_distance");
    g.drainageLevel = Grid("drainage_level");
    g.slope = Grid("tangens_beta");
    g.groundwaterDistance = Grid("groundwater_distance");
    g.groundwaterLevel = Grid("groundwater_level");
    g.thetaAtTable = Grid("Theta_in_GWLEVEL");
    g.baseflow = Grid("baseflow");
    g.realEvaporation = Grid("real_evaporation");
    g.directflow = Grid("directflow");
    g.interflow = Grid("interflow");
    g.drainageFlow = Grid("drainage_flow");
    g.riverInfiltration = Grid("river_infiltration");
    g.riverExfiltration = Grid("river_exfiltration");
    g.macroporeInfiltration = Grid("macropore_infiltration");
    g.recharge = Grid("groundwater_recharge");
    g.percolation = Grid("Percolation");
    g.uprise = Grid("Capillar_Uprise");
    g.infiltrationExcess = Grid("infiltration_excess");
    g.totalInfiltration = Grid("total_infiltration");
    g.substeps = Grid("number_of_substeps");
    g.rootZoneContent = Grid("SB_1_grid");
    g.rootZoneSuction = Grid("MeanThetaInRootZone");
    g.profileWater = Grid("SB_2_grid");
    g.rootGrid = Grid("ROOTgrid");
    g.storageCoefficient = Grid("gw_storage_coeff_1");
    g.theta = stacks_.at("theta");
    g.hydraulicHeads = stacks_.at("hydraulic_heads");
    g.geodeticHeads = stacks_.at("geodetic_heads");
    g.qDown = stacks_.at("q_down");
    g.bound = true;
    return x;
  }

  int codeToIndex_[9] = {};
  SubbasinParameterTable subbasinTable_;
};

// Per call of the loop: every grid and stack value, the counters and the re-infiltration
// of sub-basin 3.
struct CallResult {
  std::vector<double> values;
  long unconverged = 0;
  double largestImbalance = 0;
  double reinfiltration = 0;
};

TEST_P(ColumnSolveWithoutModel, GivesWhatTheRowLoopGives) {
  const ContextCase& cc = GetParam();
  constexpr int kCalls = 12;  // three hours of four coupling sub-steps
  RegisterSolverGrids(BalanceSoils());
  FillDefaults();
  SetScenarioValues(cc.rivers);
  const std::vector<double> start = Snapshot();

  ASSERT_TRUE(model_ == nullptr);  // the solve below runs without a soil model
  const SoilSolverContext context = ContextByHand(cc.method, cc.rivers);
  RiverExchangeArray records = MakeRiverExchangeArray(8);
  SoilColumnWorkspace w;
  w.Allocate(n_, 0, 1);
  std::vector<CallResult> alone(kCalls);
  for (int call = 0; call < kCalls; ++call) {
    SetExchange(cc.rivers, records.data());
    // An hour in four coupling sub-steps.
    const SoilSolverStep step = KernelStep(call / 4, 900, records.data());
    w.counters = SoilSolverCounters{};
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) SolveSoilColumn(context, step, r, c, w);
    alone[static_cast<size_t>(call)] =
        CallResult{Snapshot(), w.counters.unconverged, w.counters.largestImbalance,
                   records[3].reinfiltration_m3s};
  }

  BuildSolverModel(ScenarioLines(cc.method, cc.rivers), 1);
  Restore(start);
  for (int call = 0; call < kCalls; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    SetExchange(cc.rivers);
    Solve(call / 4, 1);
    const CallResult& expected = alone[static_cast<size_t>(call)];
    const std::vector<double> values = Snapshot();
    ASSERT_EQ(values.size(), expected.values.size());
    EXPECT_EQ(std::memcmp(values.data(), expected.values.data(), values.size() * sizeof(double)),
              0);
    EXPECT_EQ(model_->GetSolverCounters().unconverged, expected.unconverged);
    EXPECT_EQ(model_->GetSolverCounters().largestImbalance, expected.largestImbalance);
    if (cc.rivers) {
      EXPECT_EQ(model_->GetRiverExchangeRecords()[3].reinfiltration_m3s, expected.reinfiltration);
    }
  }
  // The scenarios moved water: the comparison is not one of columns at rest.
  EXPECT_NE(std::memcmp(start.data(), alone.back().values.data(), start.size() * sizeof(double)),
            0);
  if (cc.rivers) {
    EXPECT_GT(alone.back().reinfiltration, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ColumnSolveWithoutModel,
                         ::testing::Values(ContextCase{"method2", 2, false},
                                           ContextCase{"method3", 3, false},
                                           ContextCase{"rivers2", 2, true},
                                           ContextCase{"rivers3", 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hydmo::test
