// River re-infiltration across processes: every river link is solved by the process that
// owns it, cell after cell in link order, in the exchange row that takes the place of the
// owner's upper halo row during the column solve (soil/reinfiltration_exchange.h). This
// file decides what travels with a cell and drives the exchange around the solve.
#include <mpi.h>

#include <algorithm>
#include <string>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/mpi_services.h"
#include "soil/unsaturated_zone_model.h"

namespace hydmo {

namespace {

void Barrier() {
  if (MpiRunning()) MPI_Barrier(MPI_COMM_WORLD);
}

// Exit code of a run with tracers and river links to exchange.
constexpr int kTracersWithReinfiltration = 1150;

// Fillings of the set-up's exchange cycle, which the cycle must overwrite completely.
constexpr double kSendFilling = -987654321.0;
constexpr double kReceiveFilling = 123456789.0;

// Grids that stand for what the soil model uses under one of several names.
constexpr const char* kGlacierGrid = "<glacier>";
constexpr const char* kTopInputGrid = "<top input>";
constexpr const char* kSiltingUpGrid = "<silting-up>";
constexpr const char* kLayeredSnowSolid = "<layered snowstorage_solid>";
constexpr const char* kLowerBoundaryGrid = "<lower boundary>";
constexpr const char* kElevationGrid = "<elevation>";
constexpr const char* kQDownGrid = "<q_down grid>";
constexpr const char* kZoneGrid = "<zone grid>";

// The grids that travel with every river-link cell, one value each, in the order of
// packing. The column reads the thaw depth and the soil model's sub-basin grid per cell,
// so they travel too (an exchange-row cell would otherwise read those of another cell).
constexpr const char* kTravellingGrids[] = {"albedo",
                                            "clay_depth",
                                            "baseflow",
                                            "drainage_distance",
                                            "drainage_level",
                                            "EnergyBalance",
                                            "ETR2ETP",
                                            "potential_evaporation",
                                            "real_evaporation",
                                            "FreezingDegreeDays",
                                            "frozenSoilInGroundwater",
                                            "flow_times",
                                            "gw_kolmation_1",
                                            "gw_1_colmation_frozen",
                                            "gw_1_colmation_unfrozen",
                                            "river_exfiltration",
                                            "river_infiltration",
                                            "groundwater_level",
                                            "groundwater_recharge",
                                            "groundwater_distance",
                                            "Theta_in_GWLEVEL",
                                            "HydrologicResponseUnits",
                                            "MasterHydrologicResponseUnits",
                                            kGlacierGrid,
                                            "GlacierizedCellsOld",
                                            "infiltration_excess",
                                            "total_infiltration",
                                            "irrigation_amounts",
                                            "irrigation_codes",
                                            "kolmation",
                                            "lake_codes",
                                            "macropore_infiltration",
                                            "max_ponding_storage",
                                            "Max_Pumping",
                                            "MPIRegions",
                                            kTopInputGrid,
                                            "Percolation",
                                            "ponding_storage",
                                            "rain_fraction",
                                            "drainage_flow",
                                            kSiltingUpGrid,
                                            "directflow",
                                            "interflow",
                                            "HeatFlux_Lower_Boundary_Condition",
                                            "melt_from_snowcover",
                                            "river_depth",
                                            "river_links",
                                            "river_width",
                                            "ROOTgrid",
                                            "SurfaceEvaporationResistance",
                                            "RelCellArea",
                                            "gw_storage_coeff_1",
                                            "infiltration_saturation",
                                            "SBHIGH_grid",
                                            "SB_1_grid",
                                            "SB_2_grid",
                                            "snowstorage_liquid",
                                            "slope_angle",
                                            "snowstorage_solid",
                                            "soil_types",
                                            kLayeredSnowSolid,
                                            "snow_storage_total",
                                            "number_of_substeps",
                                            "surftemp",
                                            "temperature",
                                            "tangens_beta",
                                            "DailyTemperature",
                                            "thawingDegreeDays",
                                            "ThawDepthTMod",
                                            "MeanThetaInRootZone",
                                            kLowerBoundaryGrid,
                                            "AnnualTemperature",
                                            "Capillar_Uprise",
                                            kElevationGrid,
                                            "aquifer_thickness_1",
                                            kQDownGrid,
                                            "q_downext",
                                            "upperIndexSnow",
                                            kZoneGrid,
                                            "PermafrostThawDepth",
                                            "zonegrid_soilmodel"};

// Per land-use layer i = 1..L, each followed by the layer number.
constexpr const char* kLandUseLayerGrids[] = {
    "landuse",        "pot_transpiration", "real_transpiration",      "vegetation_coverage_degree",
    "root_depth",     "leaf_area_index",   "SurfaceCanopyResistance", "SurfaceIntercepResistance",
    "RoughnessLength"};

// Levels 0 to the soil layer count.
constexpr const char* kSoilStacks[] = {"theta",  "hydraulic_heads",        "geodetic_heads",
                                       "q_down", "Soil_Temperature_Stack", "Soil_SE_Stack"};

// Levels 0 to the largest snow layer count of the layered snow model.
constexpr const char* kSnowStacks[] = {
    "theta_Snow",  "hydraulic_heads_Snow",   "geodetic_height_Snow",
    "q_down_Snow", "Temperature_Stack_Snow", "SnowWaterEquivalentSolid",
    "SnowDensity", "SnowLayerThickness",     "SnowWaterEquivalentLiquid"};

}  // namespace

bool UnsaturatedZoneModel::RiverCellsTravel() const {
  return parameters_.surfaceWaterInteraction >= 2 && inputs_.riverLinks != nullptr &&
         !inputs_.riverLinks->empty();
}

void UnsaturatedZoneModel::CollectTravellers(std::vector<TravellingGrid>& grids,
                                             std::vector<TravellingStack>& stacks) const {
  auto entryGrid = [&](int entry) -> GridMatrix {
    return entry > 0 ? (*gridTable)[entry].grid : nullptr;
  };
  auto named = [&](const std::string& name) { return entryGrid(FindGrid(name, true)); };
  auto firstNamed = [&](const char* first, const char* second) {
    GridMatrix g = named(first);
    return g != nullptr ? g : named(second);
  };
  grids.clear();
  for (const char* name : kTravellingGrids) {
    const std::string n = name;
    GridMatrix g = nullptr;
    if (n == kGlacierGrid) {
      g = named("GlacierizedCells");
      if (g == nullptr) g = glacierFraction_;
    } else if (n == kTopInputGrid) {
      g = entryGrid(inputs_.topInputGrid);
    } else if (n == kSiltingUpGrid) {
      g = firstNamed("DirectRunoffSiltingUp", "SurfStorSiltingUp");
    } else if (n == kLayeredSnowSolid) {
      g = layeredSnow_.IsOn() ? named("snowstorage_solid") : nullptr;
    } else if (n == kLowerBoundaryGrid) {
      g = in_.lowerTemperature != nullptr ? in_.lowerTemperature
                                          : named("T_Lower_Boundary_Condition");
    } else if (n == kElevationGrid) {
      g = entryGrid(2);
    } else if (n == kQDownGrid) {
      g = named("q_down");
    } else if (n == kZoneGrid) {
      g = entryGrid(1);
    } else if (n == "PermafrostThawDepth") {
      g = permafrost_.thawDepth != nullptr ? permafrost_.thawDepth : named(n);
    } else if (n == "zonegrid_soilmodel") {
      g = subbasins_.zoneGrid;
    } else {
      g = named(n);
    }
    grids.push_back(TravellingGrid{n, g});
  }
  for (const char* name : {"pot_transpiration0", "real_transpiration0"})
    grids.push_back(TravellingGrid{name, named(name)});
  for (int i = 1; i <= landUseLayerCount_; ++i)
    for (const char* base : kLandUseLayerGrids) {
      const std::string name = base + std::to_string(i);
      grids.push_back(TravellingGrid{name, named(name)});
    }

  stacks.clear();
  auto stack = [&](const std::string& name) -> StackMatrix {
    const int entry = FindGrid(name, true);
    return entry > 0 ? (*gridTable)[entry].stack : nullptr;
  };
  for (const char* name : kSoilStacks)
    stacks.push_back(TravellingStack{name, stack(name), soilLayerCount_ + 1});
  if (layeredSnow_.IsOn() && snowTypes_ != nullptr) {
    int snowLayers = 0;
    for (int t = 1; t <= snowTypes_[0].GetCode(); ++t)
      snowLayers = std::max(snowLayers, snowTypes_[t].GetLayerCount());
    for (const char* name : kSnowStacks)
      stacks.push_back(TravellingStack{name, stack(name), snowLayers + 1});
  }
}

int UnsaturatedZoneModel::prepareMPIReinfiltration() {
  if (!IsActive() || parameters_.surfaceWaterInteraction < 2) return 0;
  Barrier();
  std::vector<TravellingGrid> grids;
  std::vector<TravellingStack> stacks;
  CollectTravellers(grids, stacks);
  ReinfiltrationPlace place;
  place.rank = mpiRank;
  place.processCount = std::max(mpiSize, 1);
  place.firstOwnRow = geometry.FirstOwnRow;
  place.rowColumnRange = rowColumnRange;
  place.diagnostics = diagnostics_;
  reinfiltration_.Configure(
      ReinfiltrationLists{inputs_.riverLinks, inputs_.linkCellsInBand, inputs_.ownLinkCells},
      std::move(grids), std::move(stacks), place);
  reinfiltration_.AllocateExchangeRow();
  // Every process knows the links, so all of them stop here together.
  if (tracerCount > 0 && RiverCellsTravel()) {
    if (diagnostics_ != nullptr)
      *diagnostics_ << "FATAL: prepareMPIReinfiltration() doesn't allow tracers yet" << kEndEntry;
    ThrowExitCode(kTracersWithReinfiltration);
  }
  reinfiltration_.AllocateBuffers();
  exchangeCells_ = reinfiltration_.ExchangeRowCells();
  // No step has warned about them yet: no date key is negative.
  exchangeWarnedStep_.assign(exchangeCells_.size(), -1.0);
  Barrier();

  // One cycle without a solve, so that both directions have run before the first step;
  // the fillings of the buffers must not reach any cell.
  reinfiltration_.ExchangeReinfiltrationCellsIn();
  reinfiltration_.FillBuffers(kSendFilling, kReceiveFilling);
  reinfiltration_.ExchangeReinfiltrationCellsOut();
  return reinfiltration_.ValuesPerCell();
}

void UnsaturatedZoneModel::ExchangeReinfiltrationCellsIn() {
  if (!IsActive() || parameters_.surfaceWaterInteraction < 2) return;
  if (!reinfiltration_.IsConfigured()) prepareMPIReinfiltration();
  reinfiltration_.ExchangeReinfiltrationCellsIn();
}

void UnsaturatedZoneModel::ExchangeReinfiltrationCellsOut() {
  if (!IsActive() || parameters_.surfaceWaterInteraction < 2) return;
  reinfiltration_.ExchangeReinfiltrationCellsOut();
  if (!riverExchange_.empty())
    AverageReinfiltrationOverSubSteps(riverExchange_.data(),
                                      static_cast<int>(riverExchange_.size()), substepCount);
}

}  // namespace hydmo
