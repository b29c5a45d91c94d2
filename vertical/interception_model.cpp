// Set-up of the interception model: its control-file section, the grids it reads, the
// grids and statistics it publishes, the tracers and the release.
#include "vertical/interception_model.h"

#include <algorithm>
#include <cmath>

#include "config/land_use_table.h"
#include "config/multilayer_table.h"
#include "core/diagnostics.h"
#include "core/tracer_definition.h"
#include "vertical/evapotranspiration_model.h"

namespace hydmo {

namespace {

// Read per vegetation layer as "<name><l>", l = 1..n, in lookup order (all required):
//   "landuse" (code), "leaf_area_index" (1), "vegetation_coverage_degree" (0..1),
//   "RoughnessLength" (m), "SurfaceCanopyResistance", "SurfaceIntercepResistance" (s/m)
// and l = 0..n: "pot_transpiration" (mm, lowered in place), "potential_InterceptionEvap"
// (mm), "real_transpiration" (mm). Then the water input (mm): methods 1 and 2 the first
// of "snowcover_outflow" and "precipitation", the others "precipitation".
// Methods 21 and above: "corr_temperature" / "temperature" / "temperature_14" (degC),
// "AspectCorrectedGlobalRadiation" (W/m2), "wind_speed" (m/s), "air_humidity" (0..1),
// "cloudiness" (0..1); methods 31 and above: "albedo", "snow_storage_total" (mm),
// "surftemp" (K), each with its own message. Always "[elevation_model]" (m); optional
// "GlacierizedCells" or "ice_firn" (0..1); the spin-up unit grids in spin-up runs.
// Published per layer l = 0..n: "interception_storage<l>", "interception_evaporation<l>",
// "throughfall<l>" (mm); methods 21 and above the "Snow_canopy_" grids, 31 and above the
// canopy energy-balance grids (kCanopyGrids).
using Grids = InterceptionInputGrids;
using LayerField = std::vector<GridMatrix> Grids::*;
struct LayerInput {
  const char* name;
  LayerField field;
};
constexpr LayerInput kVegetationInputs[] = {
    {"landuse", &Grids::landUse},
    {"leaf_area_index", &Grids::leafAreaIndex},
    {"vegetation_coverage_degree", &Grids::cover},
    {"RoughnessLength", &Grids::roughnessLength},
    {"SurfaceCanopyResistance", &Grids::canopyResistance},
    {"SurfaceIntercepResistance", &Grids::interceptionResistance},
};
constexpr LayerInput kDemandInputs[] = {
    {"pot_transpiration", &Grids::potentialTranspiration},
    {"potential_InterceptionEvap", &Grids::potentialEvaporation},
    {"real_transpiration", &Grids::realTranspiration},
};

// The grids that the energy balance of the canopy takes from the snow model.
struct SnowInput {
  const char* name;
  GridMatrix Grids::*field;
  const char* message;
};
constexpr SnowInput kSnowInputs[] = {
    {"albedo", &Grids::groundSnowAlbedo,
     "FATAL: Albedo not available in advanced snow interception model with canopy energy "
     "balance (should be available when an extended snow model is used)"},
    {"snow_storage_total", &Grids::snowStorageTotal,
     "FATAL: total snow storage not available in advanced snow interception model with canopy "
     "energy balance (use any snow model to have this grid been created for you)"},
    {"surftemp", &Grids::snowSurfaceTemperature,
     "FATAL: snow surface temperatur not available in advanced snow interception model with "
     "canopy energy balance (in snow model, an energy balance approach should be used)"},
};

// One line triple of the section: grid file, write code, statistics file and code.
struct TripleText {
  const char* name;
  const char* write;
  const char* statistics;
};
constexpr TripleText kLoadTexts = {"name snow canopy load grid for ",
                                   "write code snow canopy load grid for ",
                                   "name snow canopy load statistics file for "};
constexpr TripleText kCanopyTexts[kCanopyOutputCount] = {
    {"name sub-canopy temperature grid for ", "write code sub-canopy temperature grid for ",
     "name sub-canopy stemperature statistics file for "},
    {"name sub-canopy relative humidity grid for ",
     "write code sub-canopy relative humidity grid for ",
     "name sub-canopy relative humidity statistics file for "},
    {"name sub-canopy shortwave radiation grid for ",
     "write code sub-canopy shortwave radiation grid for ",
     "name sub-canopy shortwave radiation statistics file for "},
    {"name sub-canopy windspeed grid for ", "write code sub-canopy windspeed grid for ",
     "name sub-canopy windspeed statistics file for "},
    kLoadTexts,
    kLoadTexts,
    kLoadTexts,
    kLoadTexts,
    {"name snow canopy unload (snow) grid for ", "write code snow canopy unload (snow) grid for ",
     "name snow canopy unload (snow) statistics file for "},
    {"name snow canopy liquid water output grid for ",
     "write code snow canopy liquid water output grid for ",
     "name snow canopy liquid water output statistics file for "},
};
constexpr TripleText kEnergyTexts = {"name canopy energy balance grid for ",
                                     "write code canopy energy balance grid for ",
                                     "name canopy energy balance output statistics file for "};

// The canopy grids in the order of their table entries.
struct CanopyGrid {
  const char* gridName;
  int output;   // index into the canopy or energy outputs; -1: never written
  bool energy;  // methods 31 and above
  double initial;
  bool warmStart;     // read from its file when readgrid is 1
  const char* title;  // of its statistic; null: none
};
constexpr int kCanopyGridCount = 15;
constexpr CanopyGrid kCanopyGrids[kCanopyGridCount] = {
    {"Snow_canopy_load", kCanopySnowLoad, false, 0, true, "SCN_LOAD_in_mm"},
    {"Snow_canopy_albedo", kCanopySnowAlbedo, false, 0.2, true, "SCN_ALBEDO_Dimensionless"},
    {"Snow_canopy_age", kCanopySnowAge, false, 0, true, "SCN_AGE_Number_of_time_steps_per_day"},
    {"Snow_canopy_sublim", kCanopySnowSublimation, false, 0, false,
     "SCN_SUBLIMATION_mm_per_time_step"},
    {"Snow_canopy_unload_solid", kCanopySnowUnload, false, 0, false,
     "SCN_SNOW_Throughfall_mm_per_time_step"},
    {"Snow_canopy_unload_liquid", kCanopyLiquidOutflow, false, 0, false,
     "SCN_Output_rain_mm_per_time_step"},
    {"Snow_canopy_temperature", kSubCanopyTemperature, false, 0, false,
     "SCN_sub-canopy_temperature"},
    {"Snow_canopy_rh", kSubCanopyHumidity, false, 0, false, "SCN_sub-canopy_relative_humidity"},
    {"Snow_canopy_rad", kSubCanopyRadiation, false, 0, false, "SCN_sub-canopy_shortwave_radiation"},
    {"Snow_canopy_wind", kSubCanopyWind, false, 0, false, "SCN_sub-canopy_windspeed"},
    {"Snow_canopy_IR_radiation", -1, false, 0, false, nullptr},
    {"Canopy_Energy_balance", kCanopyEnergyResidual, true, 0, false, "CEB_canopy_energy_balance"},
    {"CEB_Canopy_Temperature", kCanopyTemperature, true, 0, false, "CEB_canopy_temperature"},
    {"CEB_Canopy_Temperature_Old", kCanopyTemperatureOld, true, 0, true,
     "CEB_canopy_temperature_old"},
    {"CEB_DUMMY", kCanopyTemperatureDifference, true, 0, false, "CEB_dummy"},
};
// The canopy grids need this many consecutive table entries.
constexpr int kCanopyEntries = 15;

// Statistics print four decimals.
constexpr int kDecimals = 4;

constexpr int kMethods[] = {1, 2, 11, 12, 21, 22, 31, 32};

}  // namespace

InterceptionModel::InterceptionModel(int& error, const SubModelContext& context,
                                     ZoneStatisticsRegistry* registry, int registryCapacity)
    : SubModel(error, context, "interception_model", 1, true),
      registry_(registry),
      registryCapacity_(registryCapacity) {
  if (error != 0) return;
  CatchFailure(error, [&] {
    // Routing-only runs have no vertical water balance.
    if (routingOnly && IsActive()) SwitchOff();
    if (!IsActive()) return;
    if (diagnostics_ != nullptr)
      *diagnostics_ << "file " << __FILE__ << ", compiled at " << __DATE__ << ", " << __TIME__
                    << kEndEntry;
    if (mpiRegions == nullptr) mpiRegions = GridOf("MPIRegions");
    if (mpiHelper == nullptr) mpiHelper = GridOf("MPIHelper");
    if (multiLayerLandUseTable != nullptr && multiLayerLandUseTable[0].GetCode() >= 1)
      parameters_.layerCount = multiLayerLandUseTable[1].GetLayerCount();
    ReadControlSection();
    FindInputGrids();
    RegisterLayerGrids();
    if (HasCanopySnow()) RegisterCanopyGrids();
    grids_.glacierFraction = GridOf("GlacierizedCells");
    if (grids_.glacierFraction == nullptr) grids_.glacierFraction = GridOf("ice_firn");
    // The unit grids must exist in a spin-up run; the step itself computes every cell.
    if (spinUpFlag != 0) {
      if (hydrologicResponseUnitGrid == nullptr)
        hydrologicResponseUnitGrid = (*gridTable)[RequireGrid("HydrologicResponseUnits")].grid;
      if (masterHydrologicResponseUnitGrid == nullptr)
        masterHydrologicResponseUnitGrid =
            (*gridTable)[RequireGrid("MasterHydrologicResponseUnits")].grid;
    }
    IndexLandUseTable();
  });
}

InterceptionModel::~InterceptionModel() {
  ReleaseOwned();
}

void InterceptionModel::ReadControlSection() {
  InterceptionParameters& p = parameters_;
  std::FILE* f = controlFile;
  ReadControlValue(f, p.method, " method for ");
  if (std::find(std::begin(kMethods), std::end(kMethods), p.method) == std::end(kMethods)) {
    *diagnostics_ << "FATAL: method " << p.method
                  << " is not supported in interception model (use one of 1, 2, 11, 12, 21, 22, "
                     "31, 32)"
                  << kEndEntry;
    ThrowExitCode(exit_codes::kInterceptionMethod);
  }
  auto triple = [&](InterceptionOutput& out, const TripleText& text) {
    ReadControlValue(f, out.gridFile, text.name);
    ReadControlValue(f, out.writeCode, text.write);
    ReadControlPair(f, out.statisticsFile, out.statisticsCode, text.statistics);
  };
  triple(p.throughfall, {"name outflow grid for ", "write code outflow grid for ",
                         "name outflow statistics file for "});
  triple(p.evaporation, {"name potential interception evaporation grid for ",
                         "write code potential interception evaporation grid for ",
                         "name potential interception statistics file for "});
  triple(p.storage,
         {"name interception storage grid for ", "write code interception storage grid for ",
          "name interception storage statistics file for "});
  ReadControlValue(f, p.maxWaterLayerThickness,
                   "parameter interception storage maximum water layer thickness for ");
  ReadControlValue(f, p.readGrid, "readgrid parameter for ");
  readGridFlag = p.readGrid;
  if (HasCanopySnow()) {
    for (int k = 0; k < kCanopyOutputCount; ++k) triple(p.canopy[k], kCanopyTexts[k]);
    ReadControlValue(f, p.minLeafAreaIndex,
                     "minimum LAI value above which the snow canopy model will be started for");
    ReadControlValue(f, p.minRoughnessLength,
                     "minimum z0 value above which the snow canopy model will be started for");
    ReadControlValue(f, p.leafAreaIndexScale, "LAI scaling factor for the snow canopy model for");
  }
  if (HasCanopyEnergyBalance())
    for (InterceptionOutput& out : p.energy) triple(out, kEnergyTexts);
  CloseControlFileChecked();
}

GridMatrix InterceptionModel::GridOf(const std::string& name) const {
  const int index = FindGrid(name, false);
  return index > 0 ? (*gridTable)[index].grid : nullptr;
}

void InterceptionModel::FindInputGrids() {
  Grids& in = grids_;
  const int n = parameters_.layerCount;
  const int method = parameters_.method;
  auto grid = [&](int index) { return (*gridTable)[index].grid; };
  for (const LayerInput& input : kVegetationInputs)
    (in.*input.field).assign(static_cast<std::size_t>(n) + 1, nullptr);
  for (const LayerInput& input : kDemandInputs)
    (in.*input.field).assign(static_cast<std::size_t>(n) + 1, nullptr);
  for (int l = 1; l <= n; ++l)
    for (const LayerInput& input : kVegetationInputs)
      (in.*input.field)[static_cast<std::size_t>(l)] =
          grid(RequireGrid(input.name + std::to_string(l)));
  for (int l = 0; l <= n; ++l)
    for (const LayerInput& input : kDemandInputs)
      (in.*input.field)[static_cast<std::size_t>(l)] =
          grid(RequireGrid(input.name + std::to_string(l)));
  in.waterInput =
      method <= 2
          ? grid(RequireOneOfThreeGrids("snowcover_outflow", "precipitation", "precipitation"))
          : grid(RequireGrid("precipitation"));
  if (HasCanopySnow()) {
    in.airTemperature =
        grid(RequireOneOfThreeGrids("corr_temperature", "temperature", "temperature_14"));
    in.radiation = grid(RequireGrid("AspectCorrectedGlobalRadiation"));
    in.windSpeed = grid(RequireGrid("wind_speed"));
    in.humidity = grid(RequireGrid("air_humidity"));
    in.cloudiness = grid(RequireGrid("cloudiness"));
    temperatureMean_ =
        std::make_unique<MovingGridMean>(DailySnapshotDepth(timeStep), geometry.FirstOwnRow,
                                         geometry.LastOwnRow, geometry.nrows, geometry.ncols);
  }
  if (HasCanopyEnergyBalance()) {
    for (const SnowInput& input : kSnowInputs) {
      in.*input.field = GridOf(input.name);
      if (in.*input.field != nullptr) continue;
      *diagnostics_ << input.message << kEndEntry;
      ThrowExitCode(exit_codes::kCanopyEnergyInput);
    }
  }
  in.elevation = grid(RequireGrid("[elevation_model]"));
}

void InterceptionModel::AllocateOwned(InterceptionGrid& owned, double validValue) {
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  owned.grid = matrix(first, last, 1, ncols, geometry.nrows);
  for (int r = first; r <= last; ++r) {
    const bool zoneRow = zoneGrid != nullptr && zoneGrid[r] != nullptr;
    for (int c = 1; c <= ncols; ++c)
      owned.grid[r][c] = zoneRow && zoneGrid[r][c] != nodata ? validValue : nodata;
  }
}

void InterceptionModel::ReadOwned(InterceptionGrid& owned, const std::string& fileName,
                                  double highest) {
  AllocateOwned(owned, 0);
  ReadGrid(fileName, owned.grid, 0, false, true, 0.0, false, false, false, false);
  // Storages, loads, ages and temperatures in K are never negative.
  CheckStateGrid(fileName, owned.grid, 0, highest);
}

void InterceptionModel::CreateStatistic(InterceptionGrid& owned, const InterceptionOutput& output,
                                        const std::string& fileName, const std::string& title) {
  owned.records.assign(static_cast<std::size_t>(zoneCount) + 1, ZoneRecord{});
  if (zoneRecords != nullptr)
    for (int z = 0; z <= zoneCount; ++z)
      owned.records[static_cast<std::size_t>(z)] = zoneRecords[z];
  int statError = 0;
  owned.statistic = std::make_unique<ZoneStatistic>(
      statError, diagnostics_, geometry.RelCellArea, geometry.nrows, geometry.ncols,
      owned.records.data(), zoneCount, output.statisticsCode, kDecimals, fileName, outputDirectory,
      zoneOutputCount, zoneOutputList, timeStep < 60);
  if (statError != 0) ThrowExitCode(statError);
  owned.statistic->WriteHeader(title, moduleName_, registry_, registryCapacity_);
}

void InterceptionModel::RegisterLayerGrids() {
  const InterceptionParameters& p = parameters_;
  const int n = p.layerCount;
  int index = gridTable->FirstFreeIndex(1);
  if (index == 0) {
    *diagnostics_ << "FATAL: no free grid left" << kGridTableLimit << kEndEntry;
    ThrowExitCode(exit_codes::kGridTable);
  }
  auto name = [](const std::string& base, int l) { return l == 0 ? base : LayerFileName(base, l); };
  // Entries beyond the table end are refused by the registration itself.
  auto next = [&] {
    const int free = gridTable->FirstFreeIndex(index);
    index = (free == 0 ? kGridTableLimit : free) + 1;
    return index - 1;
  };
  layers_.resize(static_cast<std::size_t>(n) + 1);
  for (int l = 0; l <= n; ++l) {
    const std::string s = std::to_string(l);
    LayerGrids& layer = layers_[static_cast<std::size_t>(l)];
    if (p.readGrid == 1)
      ReadOwned(layer.storage, name(p.storage.gridFile, l));
    else
      AllocateOwned(layer.storage, 0);
    layer.storage.index = next();
    RegisterGrid(layer.storage.index, name(p.storage.gridFile, l), layer.storage.grid, nullptr, 0,
                 "interception_storage" + s, p.storage.writeCode, geometry.FirstOwnRow,
                 geometry.LastOwnRow);
    AllocateOwned(layer.evaporation, 0);
    layer.evaporation.index = next();
    RegisterGrid(layer.evaporation.index, name(p.evaporation.gridFile, l), layer.evaporation.grid,
                 nullptr, 0, "interception_evaporation" + s, p.evaporation.writeCode,
                 geometry.FirstOwnRow, geometry.LastOwnRow);
    AllocateOwned(layer.throughfall, 0);
    layer.throughfall.index = next();
    RegisterGrid(layer.throughfall.index, name(p.throughfall.gridFile, l), layer.throughfall.grid,
                 nullptr, 0, "throughfall" + s, p.throughfall.writeCode, geometry.FirstOwnRow,
                 geometry.LastOwnRow);
    CreateStatistic(layer.evaporation, p.evaporation, name(p.evaporation.statisticsFile, l),
                    "interception_evaporation_in_mm_layer_" + s + "_");
    CreateStatistic(layer.storage, p.storage, name(p.storage.statisticsFile, l),
                    "interception_storage_in_mm_layer_" + s + "_");
    CreateStatistic(layer.throughfall, p.throughfall, name(p.throughfall.statisticsFile, l),
                    "throughfall_in_mm_layer_" + s + "_");
  }
}

void InterceptionModel::RegisterCanopyGrids() {
  const InterceptionParameters& p = parameters_;
  const int first = gridTable->FirstFreeIndex(1);
  if (first == 0 || first + kCanopyEntries - 1 >= kGridTableLimit) {
    *diagnostics_ << "FATAL: no free grid left" << kGridTableLimit << kEndEntry;
    ThrowExitCode(exit_codes::kGridTable);
  }
  static_assert(kCanopyGridCount == kCanopySlotCount, "one slot per canopy grid");
  const int count = HasCanopyEnergyBalance() ? kCanopyGridCount : kCanopyGridCount - 4;
  canopyGrids_.resize(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    const CanopyGrid& canopyGrid = kCanopyGrids[k];
    InterceptionGrid& owned = canopyGrids_[static_cast<std::size_t>(k)];
    const InterceptionOutput* out = canopyGrid.output < 0 ? nullptr
                                    : canopyGrid.energy
                                        ? &p.energy[static_cast<std::size_t>(canopyGrid.output)]
                                        : &p.canopy[static_cast<std::size_t>(canopyGrid.output)];
    const std::string file = out != nullptr ? out->gridFile : "SCN_IR";
    if (p.readGrid == 1 && canopyGrid.warmStart)
      ReadOwned(owned, file, k == kAlbedoSlot ? 1.0 : kNoUpperBound);
    else
      AllocateOwned(owned, canopyGrid.initial);
    owned.index = first + k;
    RegisterGrid(owned.index, file, owned.grid, nullptr, 0, canopyGrid.gridName,
                 out != nullptr ? out->writeCode : 0, geometry.FirstOwnRow, geometry.LastOwnRow);
  }
  for (int k : kCanopyStatisticOrder) {
    if (k >= count) continue;
    const CanopyGrid& canopyGrid = kCanopyGrids[k];
    const InterceptionOutput& out = canopyGrid.energy
                                        ? p.energy[static_cast<std::size_t>(canopyGrid.output)]
                                        : p.canopy[static_cast<std::size_t>(canopyGrid.output)];
    CreateStatistic(canopyGrids_[static_cast<std::size_t>(k)], out, out.statisticsFile,
                    canopyGrid.title);
  }
}

void InterceptionModel::IndexLandUseTable() {
  // Codes are looked up in the cell loop; a table built here keeps that allocation-free.
  if (landUseTable == nullptr) return;
  const int count = landUseTable[0].GetCode();
  int largest = 0;
  for (int i = 1; i <= count; ++i) largest = std::max(largest, landUseTable[i].GetCode());
  landUseRecordOf_.assign(static_cast<std::size_t>(largest) + 1, 0);
  for (int i = 1; i <= count; ++i)
    if (landUseTable[i].GetCode() >= 0)
      landUseRecordOf_[static_cast<std::size_t>(landUseTable[i].GetCode())] = i;
}

const LandUseRecord* InterceptionModel::LandUseOf(double code) const {
  const long i = std::lround(code);
  if (i < 0 || i >= static_cast<long>(landUseRecordOf_.size())) return nullptr;
  const int record = landUseRecordOf_[static_cast<std::size_t>(i)];
  return record > 0 ? &landUseTable[record] : nullptr;
}

void InterceptionModel::SetSnowTransition(double T0R, double transzone) {
  if (!IsActive()) return;
  inputs_.T0R = T0R;
  inputs_.transzone = transzone;
}

void InterceptionModel::SetupTracers(int& error, int count, TracerDefinition* definitions,
                                     ZoneStatisticsRegistry* registry, int registryCapacity) {
  error = 0;
  if (!IsActive()) return;
  SubModel::SetupTracers(error, count, definitions, registry, registryCapacity);
  if (error != 0) return;
  try {
    grids_.inflowConcentration.assign(static_cast<std::size_t>(count) + 1, nullptr);
    for (int i = 1; i <= count; ++i) {
      const std::string head = "concflux_tracer_" + std::to_string(i) + "_";
      const int index =
          RequireOneOfThreeGrids(head + "snow_model", head + "irrigation", head + "input");
      grids_.inflowConcentration[static_cast<std::size_t>(i)] = (*gridTable)[index].grid;
    }
  } catch (const ExitCode& e) {
    error = e.code;
  } catch (...) {
    error = exit_codes::kConstructorException;
  }
}

void InterceptionModel::FreeTracers() {
  if (!IsActive()) return;
  SubModel::FreeTracers();
  grids_.inflowConcentration.clear();
}

void InterceptionModel::FlushBuffers() {
  if (!IsActive()) return;
  for (LayerGrids& layer : layers_)
    for (InterceptionGrid* owned : {&layer.evaporation, &layer.storage, &layer.throughfall})
      if (owned->statistic) owned->statistic->FlushRows();
  for (int i = 1; i <= tracerCount && tracerStates != nullptr; ++i)
    if (tracerStates[i].statistics != nullptr) tracerStates[i].statistics->FlushRows();
  for (int k : kCanopyStatisticOrder)
    if (k < static_cast<int>(canopyGrids_.size()) &&
        canopyGrids_[static_cast<std::size_t>(k)].statistic)
      canopyGrids_[static_cast<std::size_t>(k)].statistic->FlushRows();
}

void InterceptionModel::FreeOwned(InterceptionGrid& owned) {
  owned.statistic.reset();  // writes the remaining rows
  if (owned.grid == nullptr) return;
  if (owned.index > 0) UnregisterGrid(owned.index);
  FreeMatrix(owned.grid, geometry.FirstOwnRow, geometry.LastOwnRow, 1, geometry.ncols);
  owned.grid = nullptr;
  owned.index = 0;
}

void InterceptionModel::ReleaseModule() {
  if (moduleSwitch > 0) ReleaseOwned();
  SubModel::ReleaseModule();
}

void InterceptionModel::ReleaseOwned() {
  temperatureMean_.reset();
  for (InterceptionGrid& owned : canopyGrids_) FreeOwned(owned);
  canopyGrids_.clear();
  for (LayerGrids& layer : layers_) {
    FreeOwned(layer.evaporation);
    FreeOwned(layer.storage);
    FreeOwned(layer.throughfall);
  }
  layers_.clear();
}

}  // namespace hydmo
