// A soil model with every grid and stack its column solve reads, over the eight cells of
// the soil-model fixture grid (column 5 nodata):
//
//   row 1:  1  2  3  4  -
//   row 2:  5  6  7  8  -
//
// Columns start at a surface of 100 m; the helpers put a groundwater table at the top of
// a layer with the layers above it hydrostatic, or give each layer its content.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/soil_table.h"
#include "soil/unsaturated_zone_model.h"
#include "soil_column_solver_grids.h"
#include "unsaturated_zone_fixture.h"

namespace hydmo::test {

inline constexpr double kSurface = 100;  // m a.s.l.

// Every grid the column solve reads or writes (stacks apart): the process grid map, the
// plain column's grids, then those of slopes, ponding, drains, rivers, glaciers and the
// groundwater model.
inline const std::vector<std::string>& SolverGridNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n = {"MPIRegions"};
    n.insert(n.end(), PlainColumnGridNames().begin(), PlainColumnGridNames().end());
    n.insert(n.end(), {"tangens_beta", "max_ponding_storage", "ponding_storage", "drainage_depth",
                       "drainage_distance", "drainage_level", "drainage_flow", "river_links",
                       "river_depth", "river_width", "kolmation", "river_infiltration",
                       "river_exfiltration", "GlacierizedCells", "gw_storage_coeff_1",
                       "number_of_substeps", "albedo", "SurfaceEvaporationResistance"});
    return n;
  }();
  return names;
}

// A soil block of n layers of 0.2 m of the fixtures' loam with its own conductivity;
// extra lines come first and override.
inline std::string SolverSoilBlock(int code, int layers, double ksat,
                                   const std::string& extra = "") {
  std::ostringstream b;
  b << code << " loam {\n  method = MultipleHorizons;\n"
    << extra << "  layers = " << layers << ";\n  ksat = " << ksat
    << ";\n  theta_sat = 0.43;\n  theta_res = 0.078;\n  alpha = 3.6;\n  Par_n = 1.56;\n"
       "  thickness = 0.2;\n}\n";
  return b.str();
}

// Soil 1: twelve 0.2 m layers of the loam of the fixtures. Soil 2: the same with
// macropores (capacity 20 mm/h from 1 mm/h of input, down to 0.5 m). Soil 3: two layers
// of fast soil over ten slow ones.
inline std::string BalanceSoils() {
  return "3\n" + SoilBlock(1, 12) +
         SoilBlock(2, 12,
                   "  PMacroThresh = 1;\n  MacroCapacity = 20;\n  CapacityRedu = 0.5;\n"
                   "  MacroDepth = 0.5;\n") +
         "3 layered {\n  method = MultipleHorizons;\n  layers = 2 10;\n  ksat = 1e-4 1e-6;\n"
         "  theta_sat = 0.43 0.43;\n  theta_res = 0.078 0.078;\n  alpha = 3.6 3.6;\n"
         "  Par_n = 1.56 1.56;\n  thickness = 0.2 0.2;\n}\n";
}

// An iteration error that follows a script: above the tolerance up to iteration 20, then
// `late` times it.
class ScriptedIteration : public SaturationUpdateFunction {
 public:
  SaturationUpdate operator()(const SoilColumnParameters& p, const SoilColumn& c,
                              const SoilColumnCell& cell, int iteration,
                              int& relaxation) const override {
    SaturationUpdate u = UpdateColumnSaturation(p, c, cell, iteration, relaxation);
#pragma omp atomic
    ++calls;
    u.largestChange = (iteration <= 20 ? 10 : late) * maxError;
    return u;
  }
  mutable long calls = 0;
  double late = 3;
  double maxError = 0;
};

class SoilSolverTest : public UnsaturatedZoneTest {
 protected:
  void TearDown() override {
    for (auto& [name, stack] : stacks_) memory_.Free3DMatrix(stack, 1, kRows);
    UnsaturatedZoneTest::TearDown();
  }

  // Builds the model from the section lines over the soil table text, registers the
  // solver's grids and stacks (zero) and chooses "precipitation" as the top input.
  // Land-use layer 1 is nodata and the river-link grid holds no links.
  void BuildSolver(const std::map<int, std::string>& lines, const std::string& soilTable,
                   int groundwaterFlag = 0, const std::string& more = "") {
    RegisterSolverGrids(soilTable);
    BuildSolverModel(lines, groundwaterFlag, more);
  }

  // The soil table and the solver's grids and stacks (zero), without a model.
  void RegisterSolverGrids(const std::string& soilTable) {
    UseSoilTable(soilTable);
    // The stacks come between the grids, as the soil model registers them.
    n_ = soil_[1].GetLayerCount();
    // The grids the model requires of the other components come first; the solver's own
    // grids reuse those of the same name.
    AddRequiredInputs();
    for (const std::string& name : SolverGridNames()) {
      UseGrid(name);
      if (name != "groundwater_distance") continue;
      for (const char* stackName : {"geodetic_heads", "theta", "hydraulic_heads", "q_down"}) {
        StackMatrix s = memory_.Alloc3DMatrix(1, kRows, 1, kCols, n_, kRows);
        const int entry = table_.FirstFreeIndex();
        RegisterNamedGrid(table_[entry], stackName, nullptr);
        table_[entry].stack = s;
        table_[entry].levelCount = n_;
        stacks_[stackName] = s;
      }
    }
  }

  // The grid of the name among the solver's grids: the registered one, or a new zero grid
  // registered at the first free entry.
  void UseGrid(const std::string& name) {
    GridMatrix g = RegisteredGrid(name);
    if (g == nullptr) {
      g = memory_.matrix(1, kRows, 1, kCols, kCols);
      extraGrids_.push_back(g);
      RegisterNamedGrid(table_[table_.FirstFreeIndex()], name, g);
    }
    grids_[name] = g;
  }

  // The model over the registered grids, with the grids' defaults set after its set-up.
  void BuildSolverModel(const std::map<int, std::string>& lines, int groundwaterFlag = 0,
                        const std::string& more = "") {
    if (rank_ == 0) WriteFile(c_.controlFileName, SectionText(lines) + more);
    if (MpiRunning()) MPI_Barrier(MPI_COMM_WORLD);
    int error = -1;
    model_ = std::make_unique<UnsaturatedZoneModel>(error, c_, nullptr, 200, 4, linkCellsInBand_,
                                                    ownLinkCells_, links_);
    ASSERT_EQ(error, 0) << Console();
    ASSERT_EQ(model_->GetSoilLayerCount(), n_);
    FillDefaults();
    model_->SetInterceptionOrder(0);
    model_->SetGroundwaterFlag(groundwaterFlag);
    model_->BindSolverGrids();
  }

  // Land-use layer 1 nodata, no river links, soil type 1 and full vegetation cover.
  void FillDefaults() {
    Fill("landuse1", kNodata);
    Fill("river_links", kNodata);
    Fill("soil_types", 1);
    Fill("vegetation_coverage_degree1", 1);
  }

  // The grid of the first entry called name; null when there is none.
  GridMatrix RegisteredGrid(const std::string& name) const {
    for (int i = 1; i < kGridTableLimit && table_[i].HasFileName(); ++i)
      if (table_[i].gridName == name) return table_[i].grid;
    return nullptr;
  }
  GridMatrix Grid(const std::string& name) { return grids_.at(name); }
  double& At(const std::string& name, int r, int c) { return grids_.at(name)[r][c]; }
  double* Stack(const std::string& name, int r, int c) { return stacks_.at(name)[r][c]; }
  void Fill(const std::string& name, double v) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) grids_.at(name)[r][c] = v;
  }
  const SoilRecord& SoilOf(int r, int c) { return soil_[static_cast<int>(At("soil_types", r, c))]; }

  // The cell's column from its layer contents; the table layer G holds the groundwater
  // table at its top when it is saturated, else at its bottom.
  void SetColumn(int r, int c, const std::vector<double>& theta, int tableLayer) {
    const SoilRecord& soil = SoilOf(r, c);
    double* z = Stack("geodetic_heads", r, c);
    double* t = Stack("theta", r, c);
    double* h = Stack("hydraulic_heads", r, c);
    double* q = Stack("q_down", r, c);
    z[0] = kSurface;
    for (int k = 1; k <= n_; ++k) {
      z[k] = z[k - 1] - soil.thickness[k];
      t[k] = theta[static_cast<size_t>(k - 1)];
      h[k] = (z[k - 1] + z[k]) / 2 - soil.SuctionFromWaterContent(k, t[k]);
      q[k] = 0;
    }
    const int g = tableLayer;
    const bool saturated = t[g] >= 0.9995 * soil.theta_sat[g];
    At("groundwater_level", r, c) = g;
    At("Theta_in_GWLEVEL", r, c) = t[g];
    At("groundwater_distance", r, c) = (saturated ? z[g - 1] : z[g]) - kSurface;
  }
  void SetUniform(int r, int c, double theta, int tableLayer) {
    SetColumn(r, c, std::vector<double>(static_cast<size_t>(n_), theta), tableLayer);
  }
  // Table at the top of layer g, saturated below, the layers above at the suction of
  // their midpoint's height above the table.
  void SetHydrostatic(int r, int c, int g) {
    const SoilRecord& soil = SoilOf(r, c);
    std::vector<double> theta(static_cast<size_t>(n_));
    double top = kSurface, table = kSurface;
    for (int k = 1; k < g; ++k) table -= soil.thickness[k];
    for (int k = 1; k <= n_; ++k) {
      const double bottom = top - soil.thickness[k];
      theta[static_cast<size_t>(k - 1)] =
          k < g ? soil.WaterContentFromSuction(k, (top + bottom) / 2 - table) : soil.theta_sat[k];
      top = bottom;
    }
    SetColumn(r, c, theta, g);
  }
  // Water in the cell's profile, mm.
  double ProfileWater(int r, int c) {
    const SoilRecord& soil = SoilOf(r, c);
    double sum = 0;
    for (int k = 1; k <= n_; ++k) sum += Stack("theta", r, c)[k] * soil.thickness[k];
    return 1000 * sum;
  }
  // Every value of every grid and stack of the solver (the model's heat stacks included),
  // in a fixed order.
  std::vector<double> Snapshot() {
    std::vector<double> v;
    for (auto& [name, g] : grids_)
      for (int r = 1; r <= kRows; ++r) v.insert(v.end(), g[r] + 1, g[r] + kCols + 1);
    for (StackMatrix st : AllStacks())
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) v.insert(v.end(), st[r][c], st[r][c] + n_ + 1);
    return v;
  }
  void Restore(const std::vector<double>& v) {
    auto it = v.begin();
    for (auto& [name, g] : grids_)
      for (int r = 1; r <= kRows; ++r, it += kCols) std::copy(it, it + kCols, g[r] + 1);
    for (StackMatrix st : AllStacks())
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c, it += n_ + 1) std::copy(it, it + n_ + 1, st[r][c]);
  }
  // The solver's stacks, then the model's heat stacks where it has them.
  std::vector<StackMatrix> AllStacks() const {
    std::vector<StackMatrix> all;
    for (const auto& [name, st] : stacks_) all.push_back(st);
    for (const char* name : {"Soil_Temperature_Stack", "Soil_SE_Stack"})
      if (StackMatrix st = ModelStack(name)) all.push_back(st);
    return all;
  }
  // The section of the scenarios: the groundwater model on, ponding and drains.
  static std::map<int, std::string> ScenarioLines(int method, bool rivers) {
    auto lines = method == 3 ? WithMethod3(ModelSectionLines()) : ModelSectionLines();
    lines[4] = rivers ? "2  surface water interaction" : "1  surface water interaction";
    lines[5] = "1  ponding";
    lines[6] = "1  drainage";
    return lines;
  }
  // The eight plain scenarios, one per cell, or the river cells.
  void SetUpScenarios(int method, bool rivers) {
    BuildSolver(ScenarioLines(method, rivers), BalanceSoils(), 1);
    SetScenarioValues(rivers);
  }
  // The scenarios' values in the grids and stacks.
  void SetScenarioValues(bool rivers) {
    Fill("max_ponding_storage", 0);
    Fill("potential_evaporation", 0.1);  // mm per step
    Fill("precipitation", 0);
    if (!rivers) {
      // 1: rain on dry soil.
      SetUniform(1, 1, 0.12, 12);
      At("precipitation", 1, 1) = 6;
      // 2: ponding below its maximum; 3: ponding that overflows.
      SetUniform(1, 2, 0.3, 12);
      At("max_ponding_storage", 1, 2) = 3000;
      At("precipitation", 1, 2) = 40;
      SetUniform(1, 3, 0.3, 12);
      At("max_ponding_storage", 1, 3) = 2;
      At("precipitation", 1, 3) = 60;
      // 4: macropores.
      At("soil_types", 1, 4) = 2;
      SetUniform(1, 4, 0.25, 12);
      At("precipitation", 1, 4) = 30;
      // 5: transpiration with root stress and roots below the table at layer 3.
      SetHydrostatic(2, 1, 3);
      At("landuse1", 2, 1) = 1;
      At("root_depth1", 2, 1) = 1.3;
      At("vegetation_coverage_degree1", 2, 1) = 0.8;
      At("pot_transpiration1", 2, 1) = 0.6;
      At("pot_transpiration0", 2, 1) = 0.6;
      // 6: layered conductivity on a slope with tile drains in layer 2.
      At("soil_types", 2, 2) = 3;
      SetHydrostatic(2, 2, 5);
      At("tangens_beta", 2, 2) = 0.3;
      At("drainage_depth", 2, 2) = 0.4;
      At("drainage_distance", 2, 2) = 10;
      At("drainage_level", 2, 2) = 2;
      At("precipitation", 2, 2) = 8;
      // 7: a negative baseflow beyond the pore volume; 8: a positive baseflow.
      SetUniform(2, 3, 0.35, 12);
      SetHydrostatic(2, 4, 6);
    } else {
      // A river bed 0.9 m deep: the table at 0.4 m exfiltrates, the one at 2 m takes
      // river water (sub-basin 3 carries 2 m³/s at 1 m/s).
      for (int c = 1; c <= 4; ++c) {
        At("river_depth", 1, c) = 0.9;
        At("river_width", 1, c) = 5;
        At("kolmation", 1, c) = 1e-6;
      }
      SetHydrostatic(1, 1, 3);
      At("precipitation", 1, 1) = 2;
      SetHydrostatic(1, 2, 11);
      At("river_links", 1, 2) = 3;
      SetUniform(1, 3, 0.2, 12);
      At("river_links", 1, 3) = 3;
      At("precipitation", 1, 3) = 20;
      SetHydrostatic(1, 4, 4);
      for (int c = 1; c <= 4; ++c) SetHydrostatic(2, c, 2 + c);
    }
  }
  // The groundwater model's rates of a sub-step (m/s) and the river's flow in the record
  // of sub-basin 3 (the model's by default).
  void SetExchange(bool rivers, RiverExchangeRecord* records = nullptr) {
    Fill("baseflow", 0);
    if (!rivers) {
      At("baseflow", 2, 3) = -2e-4;
      At("baseflow", 2, 4) = 1e-7;
    } else {
      RiverExchangeRecord& record =
          (records != nullptr ? records : model_->GetRiverExchangeRecords())[3];
      record.flowm3s = 2;
      record.speed = 1;
      record.reinfiltration_m3s = 0;
    }
  }

  void Solve(int hour = 0, int day = 1) { model_->SolveSoilColumnRows(1, {0, hour, day, 1, 2001}); }

  // ---- heat transfer ----
  static std::string HeatSection(int method, double longest = 1800, double shortest = 60) {
    return HeatTransferSection(method, longest, shortest);
  }
  // The solver's grids with the air and lower-boundary temperatures, and the model with
  // heat transfer of the method.
  void BuildHeatSolver(const std::map<int, std::string>& lines, const std::string& soilTable,
                       int method, double longest = 1800, int groundwaterFlag = 0) {
    RegisterSolverGrids(soilTable);
    for (const char* name : {"temperature", "T_Lower_Boundary_Condition"}) UseGrid(name);
    BuildSolverModel(lines, groundwaterFlag, HeatSection(method, longest));
  }
  // A stack the model registered.
  StackMatrix ModelStack(const std::string& name) const {
    for (int i = 1; i < kGridTableLimit && table_[i].HasFileName(); ++i)
      if (table_[i].gridName == name && table_[i].stack != nullptr) return table_[i].stack;
    return nullptr;
  }
  // Every soil layer of the cell at temperature t (liquid share 1 until the solve sets it).
  void SetTemperature(int r, int c, double t) {
    StackMatrix s = ModelStack("Soil_Temperature_Stack");
    StackMatrix se = ModelStack("Soil_SE_Stack");
    for (int k = 0; k <= n_; ++k) {
      s[r][c][k] = t;
      se[r][c][k] = 1;
    }
  }

  // A call of the kernel at hour `hour` of 1 January 2001, coupling sub-steps of `seconds`.
  static SoilSolverStep KernelStep(int hour, double seconds,
                                   RiverExchangeRecord* records = nullptr) {
    SoilSolverStep step;
    step.hour = hour;
    step.day = 1;
    step.month = 1;
    step.year = 2001;
    step.couplingSeconds = seconds;
    step.riverRecords = records;
    return step;
  }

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

  int n_ = 0;
  std::map<std::string, GridMatrix> grids_;
  std::map<std::string, StackMatrix> stacks_;
  int codeToIndex_[9] = {};
  SubbasinParameterTable subbasinTable_;
};

}  // namespace hydmo::test
