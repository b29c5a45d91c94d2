// Set-up of the interception model: its control-file section, the grids it reads, the
// grids and statistics it publishes, the tracers and the release.
#include "vertical/interception_model.h"

#include <algorithm>
#include <cmath>

#include "config/land_use_table.h"
#include "config/multilayer_table.h"
#include "core/diagnostics.h"
#include "core/grid_names.h"
#include "core/owned_grids.h"
#include "core/state_bounds.h"
#include "core/tracer_definition.h"
#include "vertical/evapotranspiration_model.h"

namespace hydmo {

namespace {

// What the energy balance of the canopy says when a grid of the snow model is missing, in
// the order of the reads.
constexpr const char* kSnowInputMissing[] = {
    "FATAL: Albedo not available in advanced snow interception model with canopy energy "
    "balance (should be available when an extended snow model is used)",
    "FATAL: total snow storage not available in advanced snow interception model with canopy "
    "energy balance (use any snow model to have this grid been created for you)",
    "FATAL: snow surface temperatur not available in advanced snow interception model with "
    "canopy energy balance (in snow model, an energy balance approach should be used)",
};

// One line triple of the section: grid file, write code, statistics file and code.
struct TripleText {
  // Label of the first read of a triple, the grid file name; ReadControlSection reads name, write
  // and statistics in this order.
  const char* name;
  const char* write;
  // Label of the third read, which fetches two values at once: the statistics file and its code.
  const char* statistics;
};
// Four canopy outputs in a row share these labels, so in the control file only their position
// tells them apart.
constexpr TripleText kLoadTexts = {"name snow canopy load grid for ",
                                   "write code snow canopy load grid for ",
                                   "name snow canopy load statistics file for "};
// Entry k labels p.canopy[k], so this order is the reading order of the control file. It differs
// from the order of kCanopyGrids, whose rows find their settings through their output index.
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
// Used for every entry of p.energy; as above, position alone separates the triples.
constexpr TripleText kEnergyTexts = {"name canopy energy balance grid for ",
                                     "write code canopy energy balance grid for ",
                                     "name canopy energy balance output statistics file for "};

// The canopy grids in the order of their table entries.
struct CanopyGrid {
  // HighestCanopyState compares this address with catalogue entries to choose a bound, so it must
  // point at the catalogue object itself and not at a copy.
  const CatalogueGrid* grid;
  // The energy flag decides which array the index belongs to: p.energy when true, p.canopy when
  // false. With -1 the grid gets the fixed name SCN_IR and write code 0.
  int output;   // index into the canopy or energy outputs; -1: never written
  bool energy;  // methods 31 and above
  double initial;
  bool warmStart;     // read from its file when readgrid is 1
  const char* title;  // of its statistic; null: none
};
// Has to equal kCanopySlotCount; a static_assert in RegisterCanopyGrids stops the build when a row
// is added without its slot.
constexpr int kCanopyGridCount = 15;
// Row k becomes canopyGrids_[k] and table entry first + k, so moving a row moves its slot. The
// four energy rows must stay last, because runs without the energy balance simply cut the list
// after 15 - 4 = 11 rows. The warm-start rows are the states carried between runs; the others are
// recomputed and start from their initial value.
constexpr CanopyGrid kCanopyGrids[kCanopyGridCount] = {
    {&grids::kCanopySnowLoad, kCanopySnowLoad, false, 0, true, "SCN_LOAD_in_mm"},
    {&grids::kCanopySnowAlbedo, kCanopySnowAlbedo, false, 0.2, true, "SCN_ALBEDO_Dimensionless"},
    {&grids::kCanopySnowAge, kCanopySnowAge, false, 0, true,
     "SCN_AGE_Number_of_time_steps_per_day"},
    {&grids::kCanopySublimation, kCanopySnowSublimation, false, 0, false,
     "SCN_SUBLIMATION_mm_per_time_step"},
    {&grids::kCanopySnowUnload, kCanopySnowUnload, false, 0, false,
     "SCN_SNOW_Throughfall_mm_per_time_step"},
    {&grids::kCanopyLiquidOutflow, kCanopyLiquidOutflow, false, 0, false,
     "SCN_Output_rain_mm_per_time_step"},
    {&grids::kSubCanopyTemperature, kSubCanopyTemperature, false, 0, false,
     "SCN_sub-canopy_temperature"},
    {&grids::kSubCanopyHumidity, kSubCanopyHumidity, false, 0, false,
     "SCN_sub-canopy_relative_humidity"},
    {&grids::kSubCanopyRadiation, kSubCanopyRadiation, false, 0, false,
     "SCN_sub-canopy_shortwave_radiation"},
    {&grids::kSubCanopyWind, kSubCanopyWind, false, 0, false, "SCN_sub-canopy_windspeed"},
    {&grids::kSubCanopyLongWave, -1, false, 0, false, nullptr},
    {&grids::kCanopyEnergyBalance, kCanopyEnergyResidual, true, 0, false,
     "CEB_canopy_energy_balance"},
    {&grids::kCanopyTemperature, kCanopyTemperature, true, 0, false, "CEB_canopy_temperature"},
    {&grids::kCanopyTemperatureOld, kCanopyTemperatureOld, true, 0, true,
     "CEB_canopy_temperature_old"},
    {&grids::kCanopyTemperatureChange, kCanopyTemperatureDifference, true, 0, false, "CEB_dummy"},
};
// The canopy grids need this many consecutive table entries.
constexpr int kCanopyEntries = 15;

// Statistics print four decimals.
constexpr int kDecimals = 4;

// The units digit selects the evaporation rate (RateOfMethod: 12 % 10 = 2 gives interception
// evaporation, 21 % 10 = 1 potential transpiration). The size of the code selects the water input
// and the snow parts, see Holds.
constexpr int kMethods[] = {1, 2, 11, 12, 21, 22, 31, 32};

}  // namespace

// ---- grid contract ----
using Grids = InterceptionInputGrids;
// The entries are bound in stages, not in one go: FindInputGrids takes the input and then the
// elevation stage, the constructor the after-registration stage once the model's own grids are in
// the table, and SetupTracers the tracer stage. The when conditions are answered by Holds. Two
// entries fill waterInput and two fill inflowConcentration; their conditions exclude each other,
// so one of each pair applies.
const GridRead<Grids> InterceptionModel::kGridReads[] = {
    // The vegetation of every layer 1..n and the demand of every layer 0..n, layer by layer.
    {.grids = {grids::kLandUseOfLayer.EveryMember()},
     .from = ReadsFrom::kSetUp,
     .members = &Grids::landUse},
    {.grids = {grids::kLeafAreaIndex.EveryMember()}, .members = &Grids::leafAreaIndex},
    {.grids = {grids::kVegetationCover.EveryMember()}, .members = &Grids::cover},
    {.grids = {grids::kRoughnessLength.EveryMember()}, .members = &Grids::roughnessLength},
    {.grids = {grids::kCanopyResistance.EveryMember()}, .members = &Grids::canopyResistance},
    {.grids = {grids::kInterceptionResistance.EveryMember()},
     .members = &Grids::interceptionResistance},
    // The demand is lowered in place.
    {.grids = {grids::kPotentialTranspiration.EveryMember()},
     .members = &Grids::potentialTranspiration},
    {.grids = {grids::kPotentialInterceptionEvaporation.EveryMember()},
     .members = &Grids::potentialEvaporation},
    {.grids = {grids::kRealTranspiration.EveryMember()},
     .from = ReadsFrom::kLastStep,
     .members = &Grids::realTranspiration},
    {.grids = {grids::kSnowcoverOutflow, grids::kPrecipitation, grids::kPrecipitation},
     .when = kForSnowInput,
     .grid = &Grids::waterInput},
    {.grids = {grids::kPrecipitation}, .when = kForPrecipitationInput, .grid = &Grids::waterInput},
    {.grids = {grids::kCorrectedTemperature, grids::kTemperature, grids::kTemperature14},
     .when = kForCanopySnow,
     .grid = &Grids::airTemperature},
    {.grids = {grids::kCorrectedGlobalRadiation},
     .when = kForCanopySnow,
     .grid = &Grids::radiation},
    {.grids = {grids::kWindSpeed}, .when = kForCanopySnow, .grid = &Grids::windSpeed},
    {.grids = {grids::kAirHumidity}, .when = kForCanopySnow, .grid = &Grids::humidity},
    {.grids = {grids::kCloudiness}, .when = kForCanopySnow, .grid = &Grids::cloudiness},
    // The snow below the canopy; a missing one ends the run with a message of its own.
    {.grids = {grids::kAlbedo},
     .need = GridNeed::kOptional,
     .when = kForCanopyEnergyBalance,
     .grid = &Grids::groundSnowAlbedo},
    {.grids = {grids::kTotalSnowStorage},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kLastStep,
     .when = kForCanopyEnergyBalance,
     .grid = &Grids::snowStorageTotal},
    {.grids = {grids::kSnowSurfaceTemperature},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kLastStep,
     .when = kForCanopyEnergyBalance,
     .grid = &Grids::snowSurfaceTemperature},
    {.grids = {grids::kElevationModel},
     .from = ReadsFrom::kSetUp,
     .stage = kElevationStage,
     .grid = &Grids::elevation},
    {.grids = {grids::kGlacierizedCells, grids::kIceFirn},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .stage = kAfterRegistrationStage,
     .grid = &Grids::glacierFraction},
    // The concentration of the incoming water of every tracer: that of the water input.
    // Before the snow model the snow's outflow concentration is the last step's, which
    // does not come with this step's precipitation.
    {.grids = {grids::kFluxConcentration.EveryMember("snow_model"),
               grids::kFluxConcentration.EveryMember("irrigation"),
               grids::kTracerInputConcentration.EveryMember()},
     .when = kForSnowInput,
     .stage = kTracerStage,
     .members = &Grids::inflowConcentration},
    {.grids = {grids::kFluxConcentration.EveryMember("irrigation"),
               grids::kTracerInputConcentration.EveryMember()},
     .when = kForPrecipitationInput,
     .stage = kTracerStage,
     .members = &Grids::inflowConcentration},
};

// The conditions here must agree with what RegisterCanopyGrids creates: eleven grids under
// kForCanopySnow and four more under kForCanopyEnergyBalance. A grid added to kCanopyGrids needs
// its entry here too.
const GridPublish InterceptionModel::kGridPublishes[] = {
    {grids::kInterceptionStorage.EveryMember()},
    {grids::kInterceptionEvaporation.EveryMember()},
    {grids::kThroughfall.EveryMember()},
    {grids::kCanopySnowLoad, StepTurn::kOwnTurn, kForCanopySnow},
    {grids::kCanopySnowAlbedo, StepTurn::kOwnTurn, kForCanopySnow},
    {grids::kCanopySnowAge, StepTurn::kOwnTurn, kForCanopySnow},
    {grids::kCanopySublimation, StepTurn::kOwnTurn, kForCanopySnow},
    {grids::kCanopySnowUnload, StepTurn::kOwnTurn, kForCanopySnow},
    {grids::kCanopyLiquidOutflow, StepTurn::kOwnTurn, kForCanopySnow},
    {grids::kSubCanopyTemperature, StepTurn::kOwnTurn, kForCanopySnow},
    {grids::kSubCanopyHumidity, StepTurn::kOwnTurn, kForCanopySnow},
    {grids::kSubCanopyRadiation, StepTurn::kOwnTurn, kForCanopySnow},
    {grids::kSubCanopyWind, StepTurn::kOwnTurn, kForCanopySnow},
    {grids::kSubCanopyLongWave, StepTurn::kOwnTurn, kForCanopySnow},
    {grids::kCanopyEnergyBalance, StepTurn::kOwnTurn, kForCanopyEnergyBalance},
    {grids::kCanopyTemperature, StepTurn::kOwnTurn, kForCanopyEnergyBalance},
    {grids::kCanopyTemperatureOld, StepTurn::kOwnTurn, kForCanopyEnergyBalance},
    {grids::kCanopyTemperatureChange, StepTurn::kOwnTurn, kForCanopyEnergyBalance},
    {grids::kStoredConcentration.EveryMember()},
    {grids::kFluxConcentration.EveryMember()},
};

// The contract is a function-local static, built on the first call and shared by every instance.
// The constructor already needs it for the module name it hands to the base class, before any
// member of this class exists.
const GridContract& InterceptionModel::GridContractOf() {
  static const GridContract contract =
      GridContract::Of(GridProducer::kInterception, "interception_model", StepTurn::kInterception,
                       kGridPublishes, kDecompositionReads, kGridReads, kSpinUpUnitReads);
  return contract;
}

// Answers the when conditions of the grid tables from the method code, so the answers count only
// after ReadControlSection has read it. Snow input and precipitation input split at method 2:
// methods 1 and 2 take the snow cover outflow entry, 11 and above the precipitation entry.
bool InterceptionModel::Holds(int when) const {
  const int method = parameters_.method;
  switch (when) {
    case kForSnowInput:
      return method <= 2;
    case kForPrecipitationInput:
      return method > 2;
    case kForCanopySnow:
      return HasCanopySnow();
    case kForCanopyEnergyBalance:
      return HasCanopyEnergyBalance();
    default:
      return SubModel::Holds(when);
  }
}

// Gives the layer count n for both layer families. For the family with a total this is the highest
// member number and not the number of grids, since layer 0 comes on top: n = 3 means grids 0 to 3.
int InterceptionModel::MemberCount(GridFamily family) const {
  if (family == GridFamily::kPerLayer || family == GridFamily::kPerLayerAndTotal)
    return parameters_.layerCount;
  return SubModel::MemberCount(family);
}

// Sets the model up in a fixed order: layer count, control section, input grids, own grids, then
// the reads that have to wait for registration. The method read from the control section decides
// which inputs are bound and which canopy grids exist, so it must come before both. The registry
// is only stored here and is used when statistics write their headers.
InterceptionModel::InterceptionModel(int& error, const SubModelContext& context,
                                     ZoneStatisticsRegistry* registry, int registryCapacity)
    : SubModel(error, context, std::string(GridContractOf().module), 1, true),
      registry_(registry),
      registryCapacity_(registryCapacity) {
  // The base class has already failed, so nothing of this model is built and its error code stays
  // as it is.
  if (error != 0) return;
  // The helpers below report failure through ThrowExitCode. An exception that left the constructor
  // would keep ~InterceptionModel from running, and ReleaseOwned with it.
  CatchFailure(error, [&] {
    // Routing-only runs have no vertical water balance.
    if (routingOnly && IsActive()) SwitchOff();
    // Tested again because the line above may just have switched the model off.
    if (!IsActive()) return;
    if (diagnostics_ != nullptr)
      *diagnostics_ << "file " << __FILE__ << ", compiled at " << __DATE__ << ", " << __TIME__
                    << kEndEntry;
    BindGrids(kDecompositionReads, *this);
    // The layer count of record 1 holds for the whole model, not cell by cell. Without a table, or
    // with a code below 1 in record 0, layerCount keeps its default. It must be set before any
    // layer family is bound, because MemberCount returns it.
    if (multiLayerLandUseTable != nullptr && multiLayerLandUseTable[0].GetCode() >= 1)
      parameters_.layerCount = multiLayerLandUseTable[1].GetLayerCount();
    ReadControlSection();
    FindInputGrids();
    RegisterLayerGrids();
    if (HasCanopySnow()) RegisterCanopyGrids();
    BindGrids(kGridReads, grids_, {.stage = kAfterRegistrationStage});
    // The unit grids must exist in a spin-up run; the step itself computes every cell.
    BindGrids(kSpinUpUnitReads, *this);
    IndexLandUseTable();
  });
}

// Adds nothing after ReleaseModule has released the grids, as ReleaseOwned leaves both grid
// vectors empty.
InterceptionModel::~InterceptionModel() {
  ReleaseOwned();
}

// Reads the section strictly in sequence, so the order of the calls is the file format. The method
// comes first because it decides whether the canopy and energy blocks follow; adding or moving a
// read shifts every value after it.
void InterceptionModel::ReadControlSection() {
  InterceptionParameters& p = parameters_;
  std::FILE* f = controlFile;
  ReadControlValue(f, p.method, " method for ");
  // Checked before anything else is read, since a wrong code would make the rest of the section be
  // read with the wrong layout.
  if (std::find(std::begin(kMethods), std::end(kMethods), p.method) == std::end(kMethods)) {
    *diagnostics_ << "FATAL: method " << p.method
                  << " is not supported in interception model (use one of 1, 2, 11, 12, 21, 22, "
                     "31, 32)"
                  << kEndEntry;
    ThrowExitCode(exit_codes::kInterceptionMethod);
  }
  // Fetches four values in three reads: grid file, write code, then statistics file and statistics
  // code together.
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
  // This block follows the read grid parameter only for methods with canopy snow: first the output
  // triples, then the three thresholds and scales.
  if (HasCanopySnow()) {
    for (int k = 0; k < kCanopyOutputCount; ++k) triple(p.canopy[k], kCanopyTexts[k]);
    ReadControlValue(f, p.minLeafAreaIndex,
                     "minimum LAI value above which the snow canopy model will be started for");
    ReadControlValue(f, p.minRoughnessLength,
                     "minimum z0 value above which the snow canopy model will be started for");
    ReadControlValue(f, p.leafAreaIndexScale, "LAI scaling factor for the snow canopy model for");
  }
  // The energy triples stand behind the three LAI and roughness parameters and not next to the
  // canopy triples.
  if (HasCanopyEnergyBalance())
    for (InterceptionOutput& out : p.energy) triple(out, kEnergyTexts);
  CloseControlFileChecked();
}

// Binds the grids other modules provide, so it runs before this model registers its own. The
// method must be known by now, because the conditions of the entries depend on it.
void InterceptionModel::FindInputGrids() {
  BindGrids(kGridReads, grids_, {.stage = kInputStage, .layerByLayer = true});
  if (HasCanopySnow()) {
    temperatureMean_ =
        std::make_unique<MovingGridMean>(DailySnapshotDepth(timeStep), geometry.FirstOwnRow,
                                         geometry.LastOwnRow, geometry.nrows, geometry.ncols);
  }
  // These three reads are optional in the contract, so an absent grid arrives here as null and can
  // end the run with its own message. The first one that is null decides which message appears.
  if (HasCanopyEnergyBalance()) {
    // Same order as kSnowInputMissing, which is indexed with the same k.
    const GridMatrix snowInputs[] = {grids_.groundSnowAlbedo, grids_.snowStorageTotal,
                                     grids_.snowSurfaceTemperature};
    for (std::size_t k = 0; k < std::size(snowInputs); ++k) {
      if (snowInputs[k] != nullptr) continue;
      *diagnostics_ << kSnowInputMissing[k] << kEndEntry;
      ThrowExitCode(exit_codes::kCanopyEnergyInput);
    }
  }
  // Bound after the snow checks, so an absent snow grid is reported ahead of an absent elevation
  // model.
  BindGrids(kGridReads, grids_, {.stage = kElevationStage});
}

// Allocates the rows this process owns and marks where the model applies: cells inside a zone get
// validValue, the others nodata. For the canopy albedo that means 0.2 inside and nodata outside. A
// null zone grid or zone row leaves the whole row at nodata.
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

// Warm start of one grid: the allocation comes first because ReadGrid fills an existing matrix,
// and the values read are then checked against the range 0 to highest.
void InterceptionModel::ReadOwned(InterceptionGrid& owned, const std::string& fileName,
                                  double highest) {
  AllocateOwned(owned, 0);
  ReadGrid(fileName, owned.grid, 0, false, true, 0.0, false, false, false, false);
  // Storages, loads, ages and temperatures in K are never negative.
  CheckStateGrid(fileName, owned.grid, 0, highest);
}

// Gives the grid zone records of its own, copied from the shared ones, so that its statistic does
// not work on those of another grid. The records must be filled before the statistic is built,
// because it receives a raw pointer to them.
void InterceptionModel::CreateStatistic(InterceptionGrid& owned, const InterceptionOutput& output,
                                        const std::string& fileName, const std::string& title) {
  // One more than zoneCount, because the records are numbered 0 to zoneCount inclusive.
  owned.records.assign(static_cast<std::size_t>(zoneCount) + 1, ZoneRecord{});
  if (zoneRecords != nullptr)
    for (int z = 0; z <= zoneCount; ++z)
      owned.records[static_cast<std::size_t>(z)] = zoneRecords[z];
  int statError = 0;
  owned.statistic = std::make_unique<ZoneStatistic>(
      statError, diagnostics_, geometry.RelCellArea, geometry.nrows, geometry.ncols,
      owned.records.data(), zoneCount, output.statisticsCode, kDecimals, fileName, outputDirectory,
      zoneOutputCount, zoneOutputList, timeStep < 60);
  // The statistic reports failure by code; it is turned into an exception here so that set-up
  // stops before a header is written.
  if (statError != 0) ThrowExitCode(statError);
  owned.statistic->WriteHeader(title, moduleName_, registry_, registryCapacity_);
}

// Creates storage, evaporation and throughfall for layers 0 to n and enters them in the grid table
// in that order, layer by layer. Layer 0 holds the totals and uses the plain file name; the others
// get a name made by LayerFileName.
void InterceptionModel::RegisterLayerGrids() {
  const InterceptionParameters& p = parameters_;
  const int n = p.layerCount;
  int index = FreeEntryFrom(1, "FATAL: no free grid left");
  auto name = [](const std::string& base, int l) { return l == 0 ? base : LayerFileName(base, l); };
  // Entries beyond the table end are refused by the registration itself.
  auto next = [&] {
    // Returns the next free entry and moves the search start behind it. With index 5 and entry 7
    // the first free one, it returns 7 and leaves index at 8. In a full table it returns
    // kGridTableLimit, which the registration then refuses.
    const int free = gridTable->FirstFreeIndex(index);
    index = (free == 0 ? kGridTableLimit : free) + 1;
    return index - 1;
  };
  // Sized once before the loop, as the loop keeps references to the elements and a later resize
  // could leave them dangling.
  layers_.resize(static_cast<std::size_t>(n) + 1);
  for (int l = 0; l <= n; ++l) {
    const std::string s = std::to_string(l);
    LayerGrids& layer = layers_[static_cast<std::size_t>(l)];
    // Only the storage is a state that lasts from step to step, so only it is read from file;
    // evaporation and throughfall start at 0 in a warm start as well.
    if (p.readGrid == 1)
      ReadOwned(layer.storage, name(p.storage.gridFile, l), state_bounds::kInterceptionMm);
    else
      AllocateOwned(layer.storage, 0);
    layer.storage.index = next();
    RegisterGrid(layer.storage.index, name(p.storage.gridFile, l), layer.storage.grid, nullptr, 0,
                 grids::kInterceptionStorage.Member(l), p.storage.writeCode, geometry.FirstOwnRow,
                 geometry.LastOwnRow);
    AllocateOwned(layer.evaporation, 0);
    layer.evaporation.index = next();
    RegisterGrid(layer.evaporation.index, name(p.evaporation.gridFile, l), layer.evaporation.grid,
                 nullptr, 0, grids::kInterceptionEvaporation.Member(l), p.evaporation.writeCode,
                 geometry.FirstOwnRow, geometry.LastOwnRow);
    AllocateOwned(layer.throughfall, 0);
    layer.throughfall.index = next();
    RegisterGrid(layer.throughfall.index, name(p.throughfall.gridFile, l), layer.throughfall.grid,
                 nullptr, 0, grids::kThroughfall.Member(l), p.throughfall.writeCode,
                 geometry.FirstOwnRow, geometry.LastOwnRow);
    CreateStatistic(layer.evaporation, p.evaporation, name(p.evaporation.statisticsFile, l),
                    "interception_evaporation_in_mm_layer_" + s + "_");
    CreateStatistic(layer.storage, p.storage, name(p.storage.statisticsFile, l),
                    "interception_storage_in_mm_layer_" + s + "_");
    CreateStatistic(layer.throughfall, p.throughfall, name(p.throughfall.statisticsFile, l),
                    "throughfall_in_mm_layer_" + s + "_");
  }
}

// Upper limit for the values of a canopy grid read from file. It is asked only for the warm-start
// rows of kCanopyGrids, so a new warm-start row needs a bound here or its file is accepted without
// an upper limit.
double InterceptionModel::HighestCanopyState(int slot) {
  const CatalogueGrid* grid = kCanopyGrids[slot].grid;
  if (slot == kAlbedoSlot) return 1;
  if (grid == &grids::kCanopySnowLoad) return state_bounds::kInterceptionMm;
  if (grid == &grids::kCanopySnowAge) return state_bounds::kCounter;
  // In K; a cell the energy balance never reached keeps the cold start's 0.
  if (grid == &grids::kCanopyTemperatureOld) return state_bounds::kHighestTemperatureK;
  return kNoUpperBound;
}

// Registers the canopy grids as one block of entries, slot k at first + k, and creates the
// statistics in a second pass with an order of its own.
void InterceptionModel::RegisterCanopyGrids() {
  const InterceptionParameters& p = parameters_;
  const int first = gridTable->FirstFreeIndex(1);
  // Room for the full block of 15 is required even when only 11 grids follow. The last entry,
  // first + 14, must lie below kGridTableLimit.
  if (first == 0 || first + kCanopyEntries - 1 >= kGridTableLimit) {
    *diagnostics_ << "FATAL: no free grid left" << kGridTableLimit << kEndEntry;
    ThrowExitCode(exit_codes::kGridTable);
  }
  static_assert(kCanopyGridCount == kCanopySlotCount, "one slot per canopy grid");
  // Leaves out the four energy rows at the end of kCanopyGrids: 11 grids without the energy
  // balance, 15 with it.
  const int count = HasCanopyEnergyBalance() ? kCanopyGridCount : kCanopyGridCount - 4;
  canopyGrids_.resize(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    const CanopyGrid& canopyGrid = kCanopyGrids[k];
    InterceptionGrid& owned = canopyGrids_[static_cast<std::size_t>(k)];
    // Null for the long-wave grid, which has no settings in the control file; the name and write
    // code below then fall back to fixed values.
    const InterceptionOutput* out = canopyGrid.output < 0 ? nullptr
                                    : canopyGrid.energy
                                        ? &p.energy[static_cast<std::size_t>(canopyGrid.output)]
                                        : &p.canopy[static_cast<std::size_t>(canopyGrid.output)];
    const std::string file = out != nullptr ? out->gridFile : "SCN_IR";
    if (p.readGrid == 1 && canopyGrid.warmStart)
      ReadOwned(owned, file, HighestCanopyState(k));
    else
      AllocateOwned(owned, canopyGrid.initial);
    owned.index = first + k;
    RegisterGrid(owned.index, file, owned.grid, nullptr, 0, *canopyGrid.grid,
                 out != nullptr ? out->writeCode : 0, geometry.FirstOwnRow, geometry.LastOwnRow);
  }
  // Runs after all grids are registered. A slot without an output index or title must not be in
  // kCanopyStatisticOrder, since this loop uses both untested.
  for (int k : kCanopyStatisticOrder) {
    // The order names energy slots too, which do not exist in runs without the energy balance.
    if (k >= count) continue;
    const CanopyGrid& canopyGrid = kCanopyGrids[k];
    const InterceptionOutput& out = canopyGrid.energy
                                        ? p.energy[static_cast<std::size_t>(canopyGrid.output)]
                                        : p.canopy[static_cast<std::size_t>(canopyGrid.output)];
    CreateStatistic(canopyGrids_[static_cast<std::size_t>(k)], out, out.statisticsFile,
                    canopyGrid.title);
  }
}

// Without a land-use table the index stays as constructed.
void InterceptionModel::IndexLandUseTable() {
  // Codes are looked up in the cell loop; a table built here keeps that allocation-free.
  if (landUseTable != nullptr) landUseIndex_.Build(landUseTable);
}

// Null when the code has no record. Records count from 1, so an index of 0 means not found;
// callers must test the result before using it.
const LandUseRecord* InterceptionModel::LandUseOf(double code) const {
  const int record = landUseIndex_.RecordOf(code);
  return record > 0 ? &landUseTable[record] : nullptr;
}

void InterceptionModel::SetSnowTransition(double T0R, double transzone) {
  if (!IsActive()) return;
  inputs_.T0R = T0R;
  inputs_.transzone = transzone;
}

// The base class sets up the tracers first, then the concentrations of the incoming water are
// bound. This stage has to wait until now because those grids exist per tracer, and the
// constructor runs before the tracers are known.
void InterceptionModel::SetupTracers(int& error, int count, TracerDefinition* definitions,
                                     ZoneStatisticsRegistry* registry, int registryCapacity) {
  error = 0;
  if (!IsActive()) return;
  SubModel::SetupTracers(error, count, definitions, registry, registryCapacity);
  if (error != 0) return;
  try {
    // Failures are turned into the error code here, so the caller sees them the same way as those
    // of the base class.
    BindGrids(kGridReads, grids_, {.stage = kTracerStage});
  } catch (const ExitCode& e) {
    error = e.code;
  } catch (...) {
    error = exit_codes::kConstructorException;
  }
}

// Also drops the inflow concentrations that SetupTracers bound, so that no reference to grids of a
// past tracer set-up remains.
void InterceptionModel::FreeTracers() {
  if (!IsActive()) return;
  SubModel::FreeTracers();
  grids_.inflowConcentration.clear();
}

// Writes out buffered rows of the layer, tracer and canopy statistics without closing them.
// Tracers count from 1, and the state array may be null when none are set up.
void InterceptionModel::FlushBuffers() {
  if (!IsActive()) return;
  for (LayerGrids& layer : layers_)
    for (InterceptionGrid* owned : {&layer.evaporation, &layer.storage, &layer.throughfall})
      if (owned->statistic) owned->statistic->FlushRows();
  for (int i = 1; i <= tracerCount && tracerStates != nullptr; ++i)
    if (tracerStates[i].statistics != nullptr) tracerStates[i].statistics->FlushRows();
  // The size test covers both shorter cases: no canopy grids at all, and 11 slots without the
  // energy balance.
  for (int k : kCanopyStatisticOrder)
    if (k < static_cast<int>(canopyGrids_.size()) &&
        canopyGrids_[static_cast<std::size_t>(k)].statistic)
      canopyGrids_[static_cast<std::size_t>(k)].statistic->FlushRows();
}

// Ends the statistic before the grid is released, because its end still writes rows. The grid may
// be null when set-up stopped halfway, as the vectors are sized before their elements are filled.
void InterceptionModel::FreeOwned(InterceptionGrid& owned) {
  owned.statistic.reset();  // writes the remaining rows
  if (owned.grid == nullptr) return;
  ReleaseRegisteredGrid(*this, owned.grid, owned.index, geometry.FirstOwnRow, geometry.LastOwnRow);
}

// Frees this model's grids before the base class releases its part, as their release still goes
// through this object.
void InterceptionModel::ReleaseModule() {
  if (moduleSwitch > 0) ReleaseOwned();
  SubModel::ReleaseModule();
}

// Releases every grid and its table entry, then empties the vectors, so a second call finds
// nothing left to do. The destructor relies on this after ReleaseModule.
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
