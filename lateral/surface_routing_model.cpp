/*
 * Builds, wires and tears down the surface routing sub-model and prepares the per-cell inputs for
 * the flow rules of surface_flow.h. The constructor runs SetUp, which binds input grids, reads the
 * control section in file order, ranks the sub-basins, then allocates and registers the model's
 * own grids and creates its statistics. The own grids live in own_, the sub-basin tables in
 * subbasins_; ReleaseOwned frees both, after a failed construction as well as in the destructor.
 * NeighbourhoodOf, FlowResistanceAt and the other cell helpers read those grids, so they need a
 * finished SetUp. RecordFailure and ThrowFailure carry an error found inside a parallel loop out
 * to a place where it may be thrown.
 */
#include "lateral/surface_routing_model.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "config/land_use_table.h"
#include "config/multilayer_table.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/mpi_services.h"
#include "core/text_lines.h"
#include "core/zone_statistic.h"

namespace hydmo {

namespace {

// ---- its own grids ----
// Read at construction: the elevation model (entry 2) and the rows of kGridReads.
//
// Published: the grids and stacks below, in consecutive free entries. A grid marked
// `reused` that already exists is used as it is and is neither filled nor freed.
struct OwnGridContract {
  const CatalogueGrid* grid;
  const char* unit;
  bool stack;          // 10 levels, 0..9, with a 2-D grid the model fills itself
  bool withHalo;       // own rows plus one halo row on each side that exists
  double inside;       // initial value of own cells with zone data (k_st: -1)
  bool nodataOutside;  // else 0 outside
  bool exchanged;      // halo exchanged after the initialisation
  bool reused;
};
// A marker in the table rather than a usable coefficient. RegisterOwnGrids recognises the row by
// its index kManningCoeff and puts the land use's k_st or kDefaultStrickler in its place, so -1
// does not reach the grid.
constexpr double kStricklerOfLandUse = -1;
// own_ is indexed in parallel with these rows, and code elsewhere picks entries by constants such
// as kHead, kWeights and kManningCoeff. Moving or inserting a row therefore means changing those
// constants too.
constexpr OwnGridContract kOwnGrids[SurfaceRoutingModel::kOwnGridCount] = {
    {&grids::kSurfaceRoutingVelocity, "direction; m/s; m", true, true, 0, true, false, false},
    {&grids::kSurfaceRoutingFluxes, "m³/s", true, true, 0, true, true, false},
    {&grids::kSurfaceRoutingWeights, "count; share", true, false, 0, true, false, false},
    {&grids::kSurfaceRoutingHead, "m", false, true, 0, true, true, false},
    {&grids::kSurfaceRoutingHeadOld, "m", false, true, 0, true, true, false},
    {&grids::kSurfaceRoutingRoughnessX, "m²/s", false, true, 10, false, true, false},
    {&grids::kSurfaceRoutingRoughnessY, "m²/s", false, true, 10, false, true, false},
    {&grids::kSurfaceRoutingManning, "m^(1/3)/s", false, true, kStricklerOfLandUse, false, true,
     false},
    {&grids::kPlanCurvature, "1/m", false, true, 0, true, true, true},
    {&grids::kSurfaceRoutingInflow, "mm", false, false, 0, true, false, true},
    {&grids::kSurfaceRoutingOutflow, "mm", false, false, 0, true, false, true},
    {&grids::kCriticalShearStress, "N/m²", false, false, 0.9, true, false, true},
};

// Equals the default of FlowResistanceInput::strickler, so the k_st grid and FlowResistanceAt
// agree in a cell without land use.
constexpr double kDefaultStrickler = 10;  // m^(1/3)/s, a cell without land use

// The statistics: label of the section line, title, precision.
struct StatisticContract {
  // ReadSection uses the label for the rows kDirectRunoff to kTotalRunoff. The storage row goes
  // through ReadOptionalStatisticLine, which takes no label.
  const char* label;
  const char* title;
  int precision;
};
// Shares its index with parameters_.statistics, statistics_ and statisticRecords_, so the row
// order has to follow the constants kDirectRunoff to kStorage.
constexpr StatisticContract kStatistics[5] = {
    {"name of the statistics for direct runoff from surface routing (QDSR) ",
     "Direct_Discharge_Surface_Routing", 5},
    {"name of the statistics for interflow from surface routing (QISR) ",
     "Interflow_Surface_Routing", 5},
    {"name of the statistics for baseflow from surface routing (QBSR) ", "Baseflow_Surface_Routing",
     5},
    {"name of the statistics for total runoff from surface routing (QGSR) ",
     "Total_Runoff_Surface_Routing", 6},
    {"", "Surface_Storage_in_SurfaceRouting_Module", 6},
};

}  // namespace

// ---- grid contract ----
const GridRead<SurfaceRoutingModel> SurfaceRoutingModel::kGridReads[] = {
    // The land use and cover of every layer; the cover, the soil types and the river links
    // are required but not read.
    {.grids = {grids::kLandUseOfLayer.EveryMember()},
     .from = ReadsFrom::kSetUp,
     .stage = kLayerStage,
     .members = &SurfaceRoutingModel::landUse_},
    {.grids = {grids::kVegetationCover.EveryMember()},
     .from = ReadsFrom::kSetUp,
     .stage = kLayerStage,
     .members = &SurfaceRoutingModel::vegetationCover_},
    {.grids = {grids::kSoilTypes}, .from = ReadsFrom::kSetUp, .stage = kLayerStage},
    {.grids = {grids::kSiltingUpSurfaceStorage},
     .stage = kLayerStage,
     .grid = &SurfaceRoutingModel::surfaceStorage_},
    {.grids = {grids::kDirectflow},
     .stage = kRunoffStage,
     .grid = &SurfaceRoutingModel::directflow_},
    {.grids = {grids::kInterflow}, .stage = kRunoffStage, .grid = &SurfaceRoutingModel::interflow_},
    {.grids = {grids::kRiverDepth},
     .from = ReadsFrom::kSetUp,
     .stage = kRunoffStage,
     .grid = &SurfaceRoutingModel::riverDepth_},
    {.grids = {grids::kRiverWidth},
     .from = ReadsFrom::kSetUp,
     .stage = kRunoffStage,
     .grid = &SurfaceRoutingModel::riverWidth_},
    {.grids = {grids::kRiverLinks}, .from = ReadsFrom::kSetUp, .stage = kRunoffStage},
    {.grids = {grids::kFlowTimes},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .stage = kRunoffStage,
     .grid = &SurfaceRoutingModel::flowTimes_},
    {.grids = {grids::kCellSizeX},
     .from = ReadsFrom::kSetUp,
     .when = kWithCellSizes,
     .stage = kRunoffStage,
     .grid = &SurfaceRoutingModel::cellSizeX_},
    {.grids = {grids::kCellSizeY},
     .from = ReadsFrom::kSetUp,
     .when = kWithCellSizes,
     .stage = kRunoffStage,
     .grid = &SurfaceRoutingModel::cellSizeY_},
    // Refused: the surface routing does not run with glaciers.
    {.grids = {grids::kGlacierizedCells, grids::kGlacierCodes},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .stage = kLookedUpByHand},
};

// The same twelve grids in the same order as kOwnGrids. This list feeds the grid contract, while
// kOwnGrids drives allocation and registration, so a new grid belongs in both.
const GridPublish SurfaceRoutingModel::kGridPublishes[] = {
    {grids::kSurfaceRoutingVelocity},
    {grids::kSurfaceRoutingFluxes},
    {grids::kSurfaceRoutingWeights},
    {grids::kSurfaceRoutingHead},
    {grids::kSurfaceRoutingHeadOld},
    {grids::kSurfaceRoutingRoughnessX},
    {grids::kSurfaceRoutingRoughnessY},
    {grids::kSurfaceRoutingManning},
    {grids::kPlanCurvature},
    {grids::kSurfaceRoutingInflow},
    {grids::kSurfaceRoutingOutflow},
    {grids::kCriticalShearStress},
};

// The contract is a function-local static: it is built on the first call, and later calls return
// the same object. The constructor already needs it for the module name it passes to SubModel.
const GridContract& SurfaceRoutingModel::GridContractOf() {
  static const GridContract contract =
      GridContract::Of(GridProducer::kSurfaceRouting, "SurfaceRoutingModel",
                       StepTurn::kSurfaceRoutingSubStep, kGridPublishes, kGridReads);
  return contract;
}

// Decides the condition kWithCellSizes, under which the rows of grids::kCellSizeX and
// grids::kCellSizeY are read; other conditions go to the base class.
bool SurfaceRoutingModel::Holds(int when) const {
  // Cells of their own size come with the relative cell areas.
  if (when == kWithCellSizes) return FindGrid(grids::kRelCellArea, false) > 0;
  return SubModel::Holds(when);
}

// The answer for per-layer families is valid once BindLayerGrids has set layerCount_, which it
// does before binding the layer rows.
int SurfaceRoutingModel::MemberCount(GridFamily family) const {
  if (family == GridFamily::kPerLayer) return layerCount_;
  return SubModel::MemberCount(family);
}

// Failures are reported through error instead of an exception leaving the constructor. The object
// therefore counts as constructed even after a failed set-up, and its destructor still runs;
// callers have to look at error before using the model.
SurfaceRoutingModel::SurfaceRoutingModel(int& error, const SubModelContext& context,
                                         ZoneStatisticsRegistry* registry, int registryCapacity,
                                         int substepCount)
    : SubModel(error, context, std::string(GridContractOf().module), substepCount, true),
      registry_(registry),
      registryCapacity_(registryCapacity) {
  if (error != 0) return;
  parameters_.flow.concentrationFactor = 1;
  parameters_.flow.cropRoughnessDepth = 0;
  CatchFailure(error, [&] {
    // Comes before the activity test, so a model that is switched off has its region grids bound
    // as well.
    BindRegionGrids();
    if (routingOnly != 0 && IsActive()) SwitchOff();
    if (!IsActive()) return;
    if (diagnostics_) {
      *diagnostics_ << "file "
                    << "surfrout"
                    << ", compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
    }
    // Spin-up runs on hydrologic response units route no water over the surface.
    if (spinUpFlag != 0) {
      // The return below leaves the lambda, not the constructor: error stays 0 and the model
      // exists switched off, without grids or statistics of its own.
      SwitchOff();
      return;
    }
    SetUp();
  });
  // A failure can strike halfway through SetUp, so whatever was allocated or registered by then is
  // given back here. The destructor's later call finds nothing left to free.
  if (error != 0) ReleaseOwned();
}

SurfaceRoutingModel::~SurfaceRoutingModel() {
  ReleaseOwned();
}

// The order of the calls matters. BindLayerGrids precedes RegisterOwnGrids because the initial
// k_st comes from the land use; ReadSection precedes it because the stacks' names and codes come
// from the control file. RankSoilModelZones must have filled subbasins_ before CreateStatistics
// copies its records.
void SurfaceRoutingModel::SetUp() {
  RefuseGlaciers();
  elevation_ = (*gridTable)[2].grid;
  BindLayerGrids();
  ReadSection();
  AdjustStepBounds();
  CloseControlFileChecked();

  // Fills subbasins_ with the record array and the code-to-index array. The model owns both, and
  // ReleaseOwned frees them with delete[].
  RankSoilModelZones(*this, subbasins_.zoneGrid, subbasins_.records, subbasins_.codeToIndex,
                     subbasins_.count, subbasins_.largestCode);
  // Statistics, tracer statistics included, are kept per sub-basin.
  zoneRecords = subbasins_.records;
  // These base class members point into the arrays of subbasins_ and own nothing. ReleaseOwned
  // clears them before the arrays go.
  zoneCount = subbasins_.count;
  zoneIndex = subbasins_.codeToIndex;
  maxZoneCode = subbasins_.largestCode;
  RegisterOwnGrids();
  CreateStatistics(registry_, registryCapacity_);
  BindRunoffGrids();
  ComputePlanCurvature();
  // Set last, so it stays unset when an earlier step throws.
  constructed_ = true;
}

// One of the two grids is enough to refuse the run. Both are looked up as optional, so their
// absence is the normal case and no error.
void SurfaceRoutingModel::RefuseGlaciers() {
  if (FindGrid(grids::kGlacierizedCells, false) == 0 && FindGrid(grids::kGlacierCodes, false) == 0)
    return;
  if (diagnostics_) {
    *diagnostics_ << "FATAL: error: Surface routing module cannot be used when glacier model is "
                     "active. Remove grids for glacier codes and glaciated cell fractions from the "
                     "grid list"
                  << kEndEntry;
  }
  ThrowExitCode(exit_codes::kSiltingUpWithGlaciers);
}

// Sizes both vectors to layerCount_ + 1 before BindGrids fills them, because layers count from 1:
// three layers give four slots, with slot 0 left null. The layer count comes from entry 1 of the
// multi-layer table; without that table, or with a count below 1, a single layer is assumed.
void SurfaceRoutingModel::BindLayerGrids() {
  layerCount_ = multiLayerLandUseTable != nullptr ? multiLayerLandUseTable[1].GetLayerCount() : 1;
  if (layerCount_ < 1) layerCount_ = 1;
  landUse_.assign(static_cast<std::size_t>(layerCount_) + 1, nullptr);
  vegetationCover_.assign(static_cast<std::size_t>(layerCount_) + 1, nullptr);
  BindGrids(kGridReads, *this, {.stage = kLayerStage});
}

// Stops the run unless value is finite and within its lower bound. With lowest 0, a tolerance of 0
// passes because its bound is inclusive, while a step length of 0 is refused because its bound is
// exclusive. NaN and infinity fail in both cases.
void SurfaceRoutingModel::RequireFinite(const std::string& label, double value, double lowest,
                                        bool inclusive) {
  const bool sound = std::isfinite(value) && (inclusive ? value >= lowest : value > lowest);
  if (sound) return;
  if (diagnostics_) {
    *diagnostics_ << "FATAL: error in control file, " << label << moduleName_ << " = " << value
                  << ": a number " << (inclusive ? "from " : "above ") << lowest << " is needed"
                  << kEndEntry;
  }
  ThrowExitCode(exit_codes::kControlFileKey);
}

// Reads the section line by line, so the order of the statements and of the table rows below is
// the file format: swapping two of them would give values to the wrong settings.
void SurfaceRoutingModel::ReadSection() {
  SurfaceRoutingParameters& p = parameters_;
  ReadControlValue(controlFile, p.method, "method for flowpath-calculation ");
  // Checked at once, before the remaining lines are read, because later code chooses the flow
  // rules by this number.
  if (p.method < kTerrainSplit || p.method > kImplicitWaterSurface) {
    if (diagnostics_) {
      *diagnostics_ << "FATAL: \n-----------------error------------\ninvalid method (" << p.method
                    << ") read for " << moduleName_ << "\n"
                    << kEndEntry;
    }
    ThrowExitCode(exit_codes::kFlowPathMethod);
  }
  method = p.method;
  for (int i = kDirectRunoff; i <= kTotalRunoff; ++i)
    ReadControlPair(controlFile, p.statistics[i].name, p.statistics[i].code, kStatistics[i].label);
  ReadControlValue(controlFile, p.velocityStack.name,
                   "name of the surface-routing-velocity-stack, ");
  ReadControlValue(controlFile, p.velocityStack.code,
                   "Writegrid for surface-routing-velocity-stack, ");
  ReadControlValue(controlFile, p.fluxStack.name, "name of the surface-routing-fluxes-stack, ");
  ReadControlValue(controlFile, p.fluxStack.code, "Writegrid for surface-routing-fluxes-stack, ");
  SurfaceFlowSettings& f = p.flow;
  // Each row sets either value or count and leaves the other null; the loop below uses that to
  // tell a floating-point line from an integer one. lowest and inclusive are handed to
  // RequireFinite.
  const struct {
    const char* label;
    double* value;
    int* count;
    double lowest;
    bool inclusive;
  } values[] = {
      {"maximum iteration error for A_NL [m] in ", &f.wakeLengthTolerance, nullptr, 0, true},
      {"maximum iteration steps for A_NL in ", nullptr, &f.wakeLengthSteps, 1, true},
      {"maximum iteration error [m/s] for velocity in ", &f.velocityTolerance, nullptr, 0, true},
      {"maximum iteration steps for velocity in ", nullptr, &f.velocitySteps, 1, true},
      {"minimum sub time step [s] in ", &f.shortestStep, nullptr, 0, false},
      {"maximum sub time step [s] in ", &f.longestStep, nullptr, 0, false},
      {"minimum flow depth to take into account the roughness of the crops [m] in ",
       &f.cropRoughnessDepth, nullptr, 0, true},
      {"Concentration factor [1/1] in ", &f.concentrationFactor, nullptr, 0, false},
  };
  for (const auto& v : values) {
    if (v.value != nullptr) {
      ReadControlValue(controlFile, *v.value, v.label);
      RequireFinite(v.label, *v.value, v.lowest, v.inclusive);
    } else {
      // Read as an integer, then widened to double for the same check. With lowest 1, at least one
      // iteration step is left to both iterations.
      ReadControlValue(controlFile, *v.count, v.label);
      RequireFinite(v.label, *v.count, v.lowest, v.inclusive);
    }
  }
  ReadControlValue(controlFile, p.readGrid, "read control parameter for storage grids for ");
  // Has to stay the last read of the section: it consumes the next non-blank line even when that
  // line turns out to be no statistic, and nothing puts it back.
  ReadOptionalStatisticLine(p.statistics[kStorage]);
}

// The storage statistic: a name and a code on the next line, or none at all.
void SurfaceRoutingModel::ReadOptionalStatisticLine(NamedOutput& setting) {
  // Cleared first, so that every early way out leaves a setting without name and code.
  setting = {};
  std::string line;
  // Skips blank lines. At the end of the file the loop stops too, and the parsing below then
  // decides whether there is anything to take.
  while (ReadLineWithoutEnd(controlFile, line) &&
         line.find_first_not_of(" \t\r") == std::string::npos) {
  }
  std::istringstream words(line);
  std::string name;
  std::string codeText;
  int code = 0;
  // The next section's header is no statistic.
  if (!(words >> name >> codeText) || name.front() == '[' || !ParseLeadingInt(codeText, code))
    return;
  // Both fields are set together after name and code have parsed, so a half-readable line does not
  // leave a name without its code.
  setting.name = name;
  setting.code = code;
}

// Rounds both bounds so that a whole number of steps fills the sub-step. For P = 3600 s and a
// bound of 70 s, n = floor(51.4) = 51 and the bound becomes about 70.6 s; 60 s divides P evenly
// and stays. A bound is thus raised or kept, except that one longer than P is cut to P.
void SurfaceRoutingModel::AdjustStepBounds() {
  const double P = SubStepSeconds();
  SurfaceFlowSettings& f = parameters_.flow;
  const double longest = WholeFractionOfSubStep(P, f.longestStep);
  if (longest != f.longestStep && diagnostics_) {
    *diagnostics_ << "INFO: longest allowed subtimestep changed from " << f.longestStep << " to "
                  << longest << ". Must be integer fraction of time step in seconds." << kEndEntry;
  }
  f.longestStep = longest;
  const double shortest = WholeFractionOfSubStep(P, f.shortestStep);
  if (shortest != f.shortestStep && diagnostics_) {
    *diagnostics_ << "WARNING: shortest allowed subtimestep changed from " << f.shortestStep
                  << " to " << shortest << ". Must be integer fraction of time step in seconds."
                  << kEndEntry;
  }
  f.shortestStep = shortest;
  // Steps of L would then end the sub-step's loop up to S / 2 early, leaving part of it
  // unrouted.
  if (f.shortestStep > f.longestStep) {
    if (diagnostics_) {
      *diagnostics_ << "FATAL: error in control file, minimum sub time step [s] in " << moduleName_
                    << " = " << f.shortestStep << " is longer than the maximum sub time step "
                    << f.longestStep << kEndEntry;
    }
    ThrowExitCode(exit_codes::kControlFileKey);
  }
}

double SurfaceRoutingModel::SubStepSeconds() const {
  // The factor 60 turns the time step from minutes into seconds: 60 minutes in 4 sub-steps give
  // 900 s. A sub-step count below 1 is taken as 1, which keeps the divisor above 0.
  return 60 * timeStep / std::max(substepCount, 1);
}

int SurfaceRoutingModel::NextFreeGridIndex(int from) {
  return FreeEntryFrom(from, "FATAL: no free grid anymore, allowed number of grids is ", "!");
}

// Works through kOwnGrids row by row: take over an existing grid where the row allows it,
// otherwise allocate, fill and register a new one. The halo exchanges follow in a loop of their
// own, once the grids are in the table, because they address a grid by its table index.
void SurfaceRoutingModel::RegisterOwnGrids() {
  const int ncols = geometry.ncols;
  const int nrows = geometry.nrows;
  const double nodata = geometry.nodata_value;
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  // Adds a halo row on a side only where the grid goes on there. Own rows 5 to 8 of 12 give 4 to
  // 9; own rows 1 to 8 give 1 to 9, as there is no row 0.
  const int haloFirst = first > 1 ? first - 1 : first;
  const int haloLast = last < nrows ? last + 1 : last;
  int index = 0;
  for (int i = 0; i < kOwnGridCount; ++i) {
    const OwnGridContract& contract = kOwnGrids[i];
    OwnEntry& entry = own_[i];
    if (contract.reused) {
      const int existing = FindGrid(*contract.grid, false);
      // The entry takes the row range of the existing grid, which may differ from the one this
      // table would allocate. owned is not set, so ReleaseOwned neither frees nor unregisters it.
      if (existing > 0) {
        entry.index = existing;
        entry.grid = (*gridTable)[existing].grid;
        entry.firstRow = (*gridTable)[existing].firstRow;
        entry.lastRow = (*gridTable)[existing].lastRow;
        continue;
      }
    }
    entry.firstRow = contract.withHalo ? haloFirst : first;
    entry.lastRow = contract.withHalo ? haloLast : last;
    // Set before the allocations, so that a failure later in this round still lets ReleaseOwned
    // free what exists; it tests the grid, the stack and the index separately.
    entry.owned = true;
    entry.grid = matrix(entry.firstRow, entry.lastRow, 1, ncols, nrows);
    if (contract.stack)
      entry.stack = Alloc3DMatrix(entry.firstRow, entry.lastRow, 1, ncols, kStackTopLevel, nrows);
    for (int r = entry.firstRow; r <= entry.lastRow; ++r)
      for (int c = 1; c <= ncols; ++c) {
        const bool inside = IsOwnCell(r, c);
        double value = contract.inside;
        // Land use position 0 means no land use or a code outside the table. Both take the default
        // coefficient.
        if (i == kManningCoeff && inside) {
          int layer = 0;
          const int position = LandUsePositionAt(r, c, layer);
          value = position > 0 ? landUseTable[position].GetSR_K_ST() : kDefaultStrickler;
        }
        if (!inside) value = contract.nodataOutside ? nodata : 0;
        entry.grid[r][c] = value;
        // A plain grid is finished here. In a stack the levels start with the same value as the
        // 2-D grid above them.
        if (entry.stack == nullptr) continue;
        double* levels = entry.stack[r][c];
        for (int k = 0; k <= kStackTopLevel; ++k) levels[k] = value;
        // The weights' levels 8 and 9 start at 0 everywhere.
        if (i == kWeights) levels[8] = levels[9] = 0;
      }
    // The grid's own catalogue name and code 0 are the fallback; the control file supplies name
    // and code for the velocity and flux stacks alone.
    NamedOutput file{contract.grid->Name(), 0};
    if (i == kVelocity)
      file = parameters_.velocityStack;
    else if (i == kFluxes)
      file = parameters_.fluxStack;
    // The search goes on behind the entry taken last, so newly registered grids keep the order of
    // kOwnGrids.
    index = NextFreeGridIndex(index + 1);
    RegisterGrid(index, file.name, entry.grid, entry.stack, contract.stack ? kStackTopLevel : 1,
                 *contract.grid, file.code, entry.firstRow, entry.lastRow);
    // Recorded after RegisterGrid has returned. If registration throws, the index is not yet set
    // and ReleaseOwned does not unregister an entry this model never got.
    entry.index = index;
    // The model writes the main direction and outflow into the stacks' grids itself.
    if (contract.stack) (*gridTable)[index].gridKeptByOwner = 1;
  }
  for (int i = 0; i < kOwnGridCount; ++i) {
    // The plan curvature is left out although its row is marked exchanged, because SetUp calls
    // ComputePlanCurvature later. The other exchanged rows are not reusable, hence always owned
    // here, so the sequence of exchanges does not depend on which grids existed beforehand.
    if (!own_[i].owned || !kOwnGrids[i].exchanged || i == kPlanCurvature) continue;
    if (own_[i].stack != nullptr)
      ExchangeStackHalo(own_[i].index, own_[i].stack, kStackTopLevel);
    else
      ExchangeGridHalo(own_[i].index, own_[i].grid);
  }
}

// Gives each of the five statistics its own copy of the sub-basin records, so that their values do
// not mix. Codes and areas are copied for slots 0 to n, slot 0 included.
void SurfaceRoutingModel::CreateStatistics(ZoneStatisticsRegistry* registry, int registryCapacity) {
  const int n = subbasins_.count;
  for (int i = 0; i < 5; ++i) {
    std::vector<ZoneRecord>& records = statisticRecords_[i];
    // Brought to its final size before records.data() is passed on below; resizing the vector
    // afterwards would invalidate that pointer.
    records.assign(static_cast<std::size_t>(n) + 1, ZoneRecord{});
    for (int s = 0; s <= n; ++s) {
      records[static_cast<std::size_t>(s)].zoneCode = subbasins_.records[s].zoneCode;
      records[static_cast<std::size_t>(s)].relativeArea = subbasins_.records[s].relativeArea;
      records[static_cast<std::size_t>(s)].areaSum = subbasins_.records[s].areaSum;
    }
    const NamedOutput& setting = parameters_.statistics[i];
    int statisticError = 0;
    auto* statistic = new ZoneStatistic(
        statisticError, diagnostics_, geometry.RelCellArea, geometry.nrows, geometry.ncols,
        records.data(), n, setting.code, kStatistics[i].precision, setting.name, outputDirectory,
        zoneOutputCount, zoneOutputList, timeStep < 60);
    if (statisticError != 0) {
      // This object is not in statistics_ yet, so ReleaseOwned would miss it. The statistics of
      // earlier rounds are stored there and are freed by it.
      delete statistic;
      ThrowExitCode(statisticError);
    }
    // Stored before WriteHeader, so that the statistic already has an owner if writing the header
    // fails.
    statistics_[i] = statistic;
    statistic->WriteHeader(kStatistics[i].title, moduleName_, registry, registryCapacity);
  }
}

void SurfaceRoutingModel::BindRunoffGrids() {
  BindGrids(kGridReads, *this, {.stage = kRunoffStage});
}

// Undoes SetUp and may run repeatedly or on a half-built model, since each part is tested and then
// reset. The statistics go first because deleting them still writes rows, for which their records
// have to exist.
void SurfaceRoutingModel::ReleaseOwned() {
  for (ZoneStatistic*& statistic : statistics_) {
    delete statistic;  // writes the rows it still buffers
    statistic = nullptr;
  }
  for (std::vector<ZoneRecord>& records : statisticRecords_) records = {};
  for (OwnEntry& entry : own_) {
    if (entry.owned) {
      if (entry.stack != nullptr) Free3DMatrix(entry.stack, entry.firstRow, entry.lastRow);
      if (entry.grid != nullptr)
        FreeMatrix(entry.grid, entry.firstRow, entry.lastRow, 1, geometry.ncols);
      // The index is above 0 only for an entry that was taken over or registered, and the owned
      // test above rules out the former.
      if (entry.index > 0 && gridTable != nullptr) UnregisterGrid(entry.index);
    }
    // Also forgets grids taken over from others, so no pointer to them remains here.
    entry = OwnEntry{};
  }
  // Without records, SetUp never redirected the base class members, and they keep what they hold.
  // Otherwise they point into the arrays deleted below and must be cleared first.
  if (subbasins_.records != nullptr) {
    zoneRecords = nullptr;
    zoneIndex = nullptr;
    zoneCount = maxZoneCode = 0;
  }
  delete[] subbasins_.records;
  delete[] subbasins_.codeToIndex;
  subbasins_ = SurfaceRoutingSubbasins{};
  constructed_ = false;
}

// ---- wiring ----

void SurfaceRoutingModel::SetDumpOptions(bool dump, bool closeAfterDump, bool repairAfterDump,
                                         int maxDumpFiles) {
  if (!IsActive()) return;
  inputs_.dump = DumpSettings{dump, closeAfterDump, repairAfterDump, maxDumpFiles};
}

// Keeps the handle without copying the rows behind it, so the caller's arrays have to live as long
// as the model uses them. A switched-off model ignores the call, as the other setters do.
void SurfaceRoutingModel::SetBaseflowArrays(SubbasinRunoffArrays baseflow) {
  if (!IsActive()) return;
  inputs_.baseflow = baseflow;
}

// Stores the caller's pointer. The array stays the caller's: ReleaseOwned does not free it.
void SurfaceRoutingModel::SetDirectRunoffStorageConstants(double* constants) {
  if (!IsActive()) return;
  inputs_.directRunoffStorageConstants = constants;
}

void SurfaceRoutingModel::SetInterflowStorageConstants(double* constants) {
  if (!IsActive()) return;
  inputs_.interflowStorageConstants = constants;
}

void SurfaceRoutingModel::SetDirectRunoffInputArrays(SubbasinRunoffArrays arrays) {
  if (!IsActive()) return;
  directReleaseInput_ = arrays;
}

void SurfaceRoutingModel::SetInterflowInputArrays(SubbasinRunoffArrays arrays) {
  if (!IsActive()) return;
  interflowReleaseInput_ = arrays;
}

// A switched-off model answers nullptr, which callers must expect. An active model whose totals
// are not allocated yet ends the run instead, because that points to calls in the wrong order.
SubbasinRunoffArrays SurfaceRoutingModel::GetSubbasinRunoff() const {
  if (!IsActive()) return nullptr;
  if (!totalRunoff_.Allocated()) {
    if (diagnostics_) {
      *diagnostics_ << "FATAL: Qg (surface routing) not initialized (may be, tracer module not "
                       "linked? -> programmers error!)"
                    << kEndEntry;
    }
    ThrowExitCode(exit_codes::kRunoffArraysMissing);
  }
  return totalRunoff_.Rows();
}

// Writes out buffered rows without closing anything, so the statistics can go on afterwards.
// Tracer states count from 1 and may lack a statistic.
void SurfaceRoutingModel::FlushBuffers() {
  if (!IsActive()) return;
  for (ZoneStatistic* statistic : statistics_)
    if (statistic != nullptr) statistic->FlushRows();
  for (int t = 1; t <= tracerCount && tracerStates != nullptr; ++t)
    if (tracerStates[t].statistics != nullptr) tracerStates[t].statistics->FlushRows();
}

// ---- cells ----

int SurfaceRoutingModel::LandUsePositionAt(int r, int c, int& layer) const {
  // Entry 0 of the land use table is no land use: its code field holds the number of entries, and
  // usable positions run from 1 to that number.
  const int entries = landUseTable != nullptr ? landUseTable[0].GetCode() : 0;
  const double nodata = geometry.nodata_value;
  // Searches from the highest layer down, and the first one with data decides. With 12 entries and
  // three layers, nodata in layer 3 and 15 in layer 2 give layer 2 and position 0; layer 1 is not
  // consulted.
  for (int k = layerCount_; k >= 1; --k) {
    const GridMatrix grid = landUse_[static_cast<std::size_t>(k)];
    if (grid == nullptr || grid[r] == nullptr) continue;
    const double value = grid[r][c];
    if (value == nodata) continue;
    layer = k;
    const int position = value >= 1 && value <= entries ? static_cast<int>(value) : 0;
    return position;
  }
  layer = 0;
  return 0;
}

int SurfaceRoutingModel::SubbasinIndexAt(int r, int c) const {
  const GridMatrix zones = subbasins_.zoneGrid;
  if (zones == nullptr || zones[r] == nullptr) return 0;
  const double value = zones[r][c];
  if (value == geometry.nodata_value) return 0;
  // Zone codes are stored as floating-point numbers, so they are rounded rather than truncated:
  // 2.9999 is code 3. The range test that follows keeps the index inside codeToIndex.
  const long code = std::lround(value);
  if (code < 0 || code > subbasins_.largestCode) return 0;
  return subbasins_.codeToIndex[code];
}

bool SurfaceRoutingModel::IsRiverCell(int r, int c) const {
  // Both depth and width must be above 0. While either grid is unbound, no cell counts as a river
  // cell.
  return riverDepth_ != nullptr && riverWidth_ != nullptr && riverDepth_[r][c] > 0 &&
         riverWidth_[r][c] > 0;
}

// Collects the cell and its surroundings for the flow rules. It reads one row above and one below
// r, so for a cell in the first or last own row the halo of the kHead grid must have been
// exchanged since the depths last changed.
CellNeighbourhood SurfaceRoutingModel::NeighbourhoodOf(int r, int c) const {
  CellNeighbourhood cell;
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  const GridMatrix head = own_[kHead].grid;
  cell.elevation = elevation_[r][c];
  // The kHead grid holds the water depth above the ground, not a level: elevation is kept apart
  // and added by the rules that need it.
  cell.depth = head[r][c];
  cell.river = IsRiverCell(r, c);
  cell.gridBorder = r == 1 || r == nrows || c == 1 || c == ncols;
  for (int j = 1; j <= 8; ++j) {
    const int rr = r + kRowStep[j];
    const int cc = c + kColumnStep[j];
    // Neighbours beyond the grid keep their defaults, absent and 0. For the cell in row 1, column
    // 1, directions 3, 4 and 5 (E, SE, S) remain.
    if (rr < 1 || rr > nrows || cc < 1 || cc > ncols) continue;
    const double zone = zoneGrid[rr][cc];
    // A cell outside the domain carries no region; its halo values were never sent.
    const bool inDomain = mpiRegions == nullptr || mpiRegions[rr][cc] != nodata;
    // A neighbour with zone value 0 has data but is not present: its elevation can draw water in
    // the drop rule, while its depth is taken as 0.
    cell.hasData[j] = zone != nodata && inDomain;
    cell.present[j] = cell.hasData[j] && zone > 0;
    // Copied even where the neighbour has no data, so the value may be meaningless there; users
    // must test hasData or present first.
    cell.neighbourElevation[j] = elevation_[rr][cc];
    cell.neighbourDepth[j] = cell.present[j] ? head[rr][cc] : 0;
  }
  return cell;
}

// Gathers the land use values for FlowResistance. Without a valid land use the defaults of
// FlowResistanceInput are returned unchanged.
FlowResistanceInput SurfaceRoutingModel::FlowResistanceAt(int r, int c, int dayOfYear) const {
  FlowResistanceInput land;
  int layer = 0;
  const int position = LandUsePositionAt(r, c, layer);
  // A cell without land use takes the defaults: k_st 10 and no crop resistance.
  if (position < 1) return land;
  const LandUseRecord& use = landUseTable[position];
  land.strickler = use.GetSR_K_ST();
  land.cultivation = use.GetSR_cultivation();
  land.cropDistanceX = use.GetSR_CropDistX();
  land.cropDistanceY = use.GetSR_CropDistY();
  land.stemDragCoefficient = use.GetSR_C_WR();
  use.GetSR_rough_coeff1(land.roughness1[0], land.roughness1[1], land.roughness1[2]);
  use.GetSR_rough_coeff2(land.roughness2[0], land.roughness2[1], land.roughness2[2]);
  // Day-dependent values are looked up just for the cultivations whose resistance uses crop data.
  // Other codes keep the defaults for residue cover and stem diameter, and nonconserving land (2)
  // gets both values.
  if (land.cultivation == 1 || land.cultivation == 2) {
    const double z = elevation_[r][c];
    land.residueCover = use.GetResidCovrgAtDay(*diagnostics_, dayOfYear, z, layer, r, c);
    if (land.cultivation == 2)
      land.stemDiameter = use.GetStemDiameterAtDay(*diagnostics_, dayOfYear, z, r, c);
  }
  return land;
}

// Called from parallel loops, where an exception must not leave the parallel region. The failure
// is noted here under a named critical section and raised later by ThrowFailure.
void SurfaceRoutingModel::RecordFailure(CellFailure& failure, int code, int row, int column,
                                        std::string message) {
#pragma omp critical(hydmo_surface_routing_failure)
  {
    // Keeps the failure that comes first by row, then by column, so the reported cell does not
    // depend on thread timing: (5, 3) replaces (5, 7), while (6, 1) does not. Code 0 stands for no
    // failure yet, so code must not be 0.
    if (failure.code == 0 || row < failure.row || (row == failure.row && column < failure.column)) {
      failure.code = code;
      failure.row = row;
      failure.column = column;
      failure.message = std::move(message);
    }
  }
}

// Meant for after the parallel loop, with the failure that RecordFailure kept. It returns quietly
// for code 0. Row and column are not printed, so the message itself has to name the cell.
void SurfaceRoutingModel::ThrowFailure(const CellFailure& failure) const {
  if (failure.code == 0) return;
  if (diagnostics_ != nullptr && !failure.message.empty())
    *diagnostics_ << failure.message << kEndEntry;
  ThrowExitCode(failure.code);
}

}  // namespace hydmo
