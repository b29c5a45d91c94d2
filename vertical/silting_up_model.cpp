/*
 * Runs the silting-up of the soil surface over the grid cells of one MPI rank and lowers the water
 * input by what the crust turns away. Set-up reads the parameters, creates the zone statistics,
 * registers five owned grids and binds the input grids; the water input and the tracer grids are
 * bound later. Each step computes the rows on OpenMP threads, then copies spin-up members from
 * their masters, adds up the statistics and writes the grids. Four owned grids carry state between
 * steps. Failures inside the threaded loop are recorded and thrown only after it ends.
 */
#include "vertical/silting_up_model.h"

#include <omp.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "config/land_use_table.h"
#include "config/multilayer_table.h"
#include "config/soil_table.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/mpi_services.h"
#include "core/owned_grids.h"
#include "core/state_bounds.h"
#include "core/tracer_definition.h"
#include "core/zone_statistic.h"

namespace hydmo {

namespace {

// Which of the owned grids (the first publishes, in their order) are state, read from their
// files with the read-grid flag 1, and the largest value each may hold: the disposition
// (a user's expression) only a finite one, days since rain or tillage and the kinetic
// energy of the rain their bounds.
constexpr bool kStateGrid[] = {true, true, true, true, false};
// Indexed like owned_ and kStateGrid. The final 0 is not used as a bound, because the direct
// runoff is not a state grid.
constexpr double kHighestState[] = {ModelComponent::kNoUpperBound, state_bounds::kCounter,
                                    state_bounds::kKineticEnergy, state_bounds::kCounter, 0};

}  // namespace

// ---- grid contract ----
const GridRead<SiltingUpModel> SiltingUpModel::kGridReads[] = {
    {.grids = {grids::kLandUseOfLayer.EveryMember()},
     .from = ReadsFrom::kSetUp,
     .members = &SiltingUpModel::landUse_},
    {.grids = {grids::kVegetationCover.EveryMember()}, .members = &SiltingUpModel::cover_},
    {.grids = {grids::kSoilTypes}, .from = ReadsFrom::kSetUp, .grid = &SiltingUpModel::soilTypes_},
    {.grids = {grids::kSiltingUpSurfaceStorage},
     .from = ReadsFrom::kLastStep,
     .grid = &SiltingUpModel::surfaceStorage_},
    // The water input, which the step lowers by the direct runoff.
    {.grids = grids::kGroundInputWhenInterceptionFirst,
     .when = kWhenInterceptionFirst,
     .stage = kWaterInputStage,
     .grid = &SiltingUpModel::waterInput_,
     .index = &SiltingUpModel::waterInputIndex_},
    {.grids = grids::kGroundInputWhenSnowFirst,
     .when = kWhenSnowFirst,
     .stage = kWaterInputStage,
     .grid = &SiltingUpModel::waterInput_,
     .index = &SiltingUpModel::waterInputIndex_},
    // Without the weights of the surface routing the surface water does not carry over.
    {.grids = {grids::kSurfaceRoutingWeights},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .stage = kLookedUpByHand},
    {.grids = grids::kGroundInputConcentration,
     .stage = kTracerStage,
     .members = &SiltingUpModel::incomingConcentration_},
};

// In grid-table order; the state grids carry over from step to step.
const GridPublish SiltingUpModel::kGridPublishes[] = {
    {grids::kSiltingUpDisposition},
    {grids::kRainPause},
    {grids::kKineticEnergy},
    {grids::kTimeSinceTillage},
    {grids::kSiltingUpDirectRunoff},
    {grids::kStoredConcentration.EveryMember()},
    {grids::kFluxConcentration.EveryMember()},
};

// Built on the first call and shared by every instance after that; the constructor also takes its
// module name from here.
const GridContract& SiltingUpModel::GridContractOf() {
  static const GridContract contract =
      GridContract::Of(GridProducer::kSiltingUp, "SiltingUpModel", StepTurn::kSiltingUp,
                       kGridPublishes, kDecompositionReads, kGridReads, kSpinUpUnitReads);
  return contract;
}

// Chooses between the two water-input entries of kGridReads: exactly one of them holds for a given
// orderFlag_, so the flag has to be set before that stage is bound.
bool SiltingUpModel::Holds(int when) const {
  switch (when) {
    case kWhenSnowFirst:
      return orderFlag_ == 0;
    case kWhenInterceptionFirst:
      return orderFlag_ != 0;
    default:
      return SubModel::Holds(when);
  }
}

// Per-layer families have as many members as there are vegetation layers, which is why SetUp
// settles layerCount_ before it binds any grids.
int SiltingUpModel::MemberCount(GridFamily family) const {
  return family == GridFamily::kPerLayer ? layerCount_ : SubModel::MemberCount(family);
}

SiltingUpModel::SiltingUpModel(int& error, const SubModelContext& context,
                               ZoneStatisticsRegistry* registry, int registryCapacity)
    : SubModel(error, context, std::string(GridContractOf().module), 1, true),
      registry_(registry),
      registryCapacity_(registryCapacity) {
  // The base class has already failed, so nothing of this model is set up and its error code is
  // kept.
  if (error != 0) return;
  CatchFailure(error, [&] {
    // A run of the routing alone has no water input to crust.
    if (IsActive() && routingOnly != 0) SwitchOff();
    // Asked again because the line above may just have switched the model off.
    if (IsActive()) SetUp(registry, registryCapacity);
  });
}

SiltingUpModel::~SiltingUpModel() {
  ReleaseOwned();
}

// Both the destructor and ReleaseModule come here, so the pointers are cleared after deletion and
// a second call deletes nothing twice. The statistics go before their record arrays, because they
// were built on those arrays and still write rows while being destroyed.
void SiltingUpModel::ReleaseOwned() {
  // The statistics write the rows they still buffer.
  delete dispositionStatistic_;
  delete runoffStatistic_;
  dispositionStatistic_ = runoffStatistic_ = nullptr;
  delete[] dispositionRecords_;
  delete[] runoffRecords_;
  dispositionRecords_ = runoffRecords_ = nullptr;
  for (int i = 0; i < 5; ++i)
    ReleaseRegisteredGrid(*this, owned_[i], ownedIndex_[i], geometry.FirstOwnRow,
                          geometry.LastOwnRow);
}

// The order matters: the parameters must be read before the statistics and grids that take names
// and codes from them, and the layer count must be known before per-layer grids are looked up.
// Problems are reported by throwing, and the constructor wraps the call in CatchFailure.
void SiltingUpModel::SetUp(ZoneStatisticsRegistry* registry, int registryCapacity) {
  // Glaciers are told by their grids.
  if (FindGrid(grids::kGlacierizedCells, false) > 0 || FindGrid(grids::kGlacierCodes, false) > 0) {
    if (diagnostics_) {
      *diagnostics_ << "FATAL: error: Silting-Up module cannot be used when glacier model is "
                       "active. Remove grids for glacier codes and glaciated cell fractions from "
                       "the grid list"
                    << kEndEntry;
    }
    ThrowExitCode(exit_codes::kSiltingUpWithGlaciers);
  }
  ReadSection();
  if (controlFile != nullptr) {
    const int result = std::fclose(controlFile);
    // Cleared before the result is tested, so that a failed close is not followed by a second
    // close of the same handle.
    controlFile = nullptr;
    if (result != 0) {
      if (diagnostics_)
        *diagnostics_ << "FATAL: error closing control file \"" << controlFileName << "\""
                      << kEndEntry;
      ThrowExitCode(exit_codes::kControlFileClose);
    }
  }
  // The layer count is taken from entry 1 of the table; without a table, or with a count below 1,
  // the model works with a single layer.
  if (multiLayerLandUseTable != nullptr) layerCount_ = multiLayerLandUseTable[1].GetLayerCount();
  if (layerCount_ < 1) layerCount_ = 1;

  // Zone statistics of the disposition and the direct runoff, written with 3 decimals.
  auto makeStatistic = [&](const NamedOutput& setting, ZoneRecord*& records,
                           const std::string& description) {
    // Each statistic gets its own records, with only the zone code and area copied, so the two do
    // not share running values. Entries run from 0 to zoneCount inclusive, hence the extra one.
    records = new ZoneRecord[static_cast<std::size_t>(zoneCount) + 1];
    for (int k = 0; k <= zoneCount; ++k) {
      records[k].zoneCode = zoneRecords[k].zoneCode;
      records[k].relativeArea = zoneRecords[k].relativeArea;
    }
    int statError = 0;
    auto* statistic =
        new ZoneStatistic(statError, diagnostics_, geometry.RelCellArea, geometry.nrows,
                          geometry.ncols, records, zoneCount, setting.code, 3, setting.name,
                          outputDirectory, zoneOutputCount, zoneOutputList, timeStep < 60);
    // The member pointer is not assigned yet at this point, so the statistic has to be deleted
    // here. The records already sit in their member through the reference and are left to
    // ReleaseOwned.
    if (statError != 0) {
      delete statistic;
      ThrowExitCode(statError);
    }
    statistic->WriteHeader(description, moduleName_, registry, registryCapacity);
    return statistic;
  };
  dispositionStatistic_ = makeStatistic(parameters_.dispositionStatistic, dispositionRecords_,
                                        "Silting_up_disposition_" + moduleName_);
  runoffStatistic_ = makeStatistic(parameters_.runoffStatistic, runoffRecords_,
                                   "Direct_Discharge_Silting_Up" + moduleName_);

  // The owner of every cell; the strip lists also serve the reading and
  // gathering of the grids.
  BindGrids(kDecompositionReads, *this);
  // This pointer may be null; the loops then treat all zone cells as belonging to this rank.
  owners_ = mpiRegions;
  RegisterOwnedGrids();
  LookUpInputGrids();
  LookUpSpinUpMasters();

  if (diagnostics_) {
    *diagnostics_ << "file " << __FILE__ << ", compiled at " << __DATE__ << ", " << __TIME__
                  << kEndEntry;
  }
}

int SiltingUpModel::NextFreeGridIndex(int from) {
  return FreeEntryFrom(
      from, "FATAL: no free grid left, allowed number of grids is (contact the author)", "!");
}

// Each grid takes the next free entry: an entry right after the first free one may
// belong to another component.
void SiltingUpModel::RegisterOwnedGrids() {
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  // Each search starts one past the entry taken last, so the indices rise in the order of owned_:
  // if entry 7 is free and taken, the next search begins at 8.
  int index = 0;
  for (int i = 0; i < 5; ++i) {
    index = NextFreeGridIndex(index + 1);
    const NamedOutput& setting = parameters_.grids[i];
    // Only state grids are read, and only with the flag at 1. In other cases a grid starts at 0
    // inside the zones and at nodata outside them.
    if (kStateGrid[i] && parameters_.readGridFlag == 1) {
      ReadGrid(setting.name, owned_[i], 0, true, true, 0.0, false, false, false, false);
    } else {
      owned_[i] = matrix(first, last, 1, ncols, geometry.nrows);
      for (int r = first; r <= last; ++r) {
        const double* zones = zoneGrid != nullptr ? zoneGrid[r] : nullptr;
        for (int c = 1; c <= ncols; ++c)
          owned_[i][r][c] = zones != nullptr && zones[c] != nodata ? 0.0 : nodata;
      }
    }
    // The position i ties together the parameter setting, the published grid and owned_[i], so the
    // three lists must keep the same order.
    RegisterGrid(index, setting.name, owned_[i], nullptr, 1, kGridPublishes[i].grid, setting.code,
                 first, last);
    ownedIndex_[i] = index;
    // Registered first, so that a refused grid is released with the others.
    if (kStateGrid[i] && parameters_.readGridFlag == 1)
      CheckStateGrid(setting.name, owned_[i], 0, kHighestState[i]);
  }
}

void SiltingUpModel::LookUpInputGrids() {
  // The water input and the tracer concentrations have stages of their own and are bound later, by
  // SelectInputGrid and SetupTracers.
  BindGrids(kGridReads, *this, {.stage = kInputStage});
  // Taken straight from entry 2 of the grid table. ComputeRow uses an elevation of 0 when the
  // pointer is null.
  elevation_ = (*gridTable)[2].grid;
}

void SiltingUpModel::SelectInputGrid(char orderFlag) {
  if (!IsActive()) return;
  // Has to be stored before BindGrids runs, since Holds reads it to pick the water-input entry.
  orderFlag_ = orderFlag;
  // The first successful binding stays: a later call still changes orderFlag_ but does not move
  // waterInput_ to another grid.
  if (waterInputIndex_ != 0) return;
  BindGrids(kGridReads, *this, {.stage = kWaterInputStage});
}

// An inactive model reports success without doing anything. Exceptions from binding are turned
// into error codes, so the caller only has to test error.
void SiltingUpModel::SetupTracers(int& error, int count, TracerDefinition* definitions,
                                  ZoneStatisticsRegistry* registry, int registryCapacity) {
  error = 0;
  if (!IsActive()) return;
  SubModel::SetupTracers(error, count, definitions, registry, registryCapacity);
  if (error != 0) return;
  try {
    BindGrids(kGridReads, *this, {.stage = kTracerStage});
  } catch (const ExitCode& e) {
    error = e.code;
  } catch (...) {
    error = exit_codes::kConstructorException;
  }
}

void SiltingUpModel::FreeTracers() {
  if (!IsActive()) return;
  SubModel::FreeTracers();
  // The concentrations were looked up in the grid table, so only the list of them is dropped here.
  incomingConcentration_.clear();
}

void SiltingUpModel::RecordFailure(CellFailure& failure, int code, int row, int column,
                                   std::string message) {
#pragma omp critical(hydmo_silting_up_failure)
  {
    // The failure with the smallest row, then the smallest column, wins: one at row 7, column 40
    // replaces one at row 12, column 3. As the loop runs on after a failure, the reported cell
    // does not depend on which thread came first. The critical section keeps code, position and
    // message together.
    if (failure.code == 0 || row < failure.row || (row == failure.row && column < failure.column)) {
      failure.code = code;
      failure.row = row;
      failure.column = column;
      failure.message = std::move(message);
    }
  }
}

// Works through one row: finds each cell's ground layer and table records, updates the tracer
// stores, lets ComputeSiltingUpCell do the water and writes back state and runoff. Rows run in
// parallel, so a bad cell is recorded and skipped instead of thrown. The evaluator is null unless
// the user's expressions are in use.
void SiltingUpModel::ComputeRow(int r, int dayOfYear, SiltingUpEvaluator* evaluator,
                                CellFailure& failure) {
  const double nodata = geometry.nodata_value;
  const int ncols = geometry.ncols;
  if (zoneGrid == nullptr || zoneGrid[r] == nullptr) return;
  const double* zones = zoneGrid[r];
  const double* owners = owners_ != nullptr ? owners_[r] : nullptr;
  const std::vector<GridMatrix>& landUse = landUse_;
  const std::vector<GridMatrix>& cover = cover_;
  const GridMatrix soilTypes = soilTypes_;
  const GridMatrix storage = surfaceStorage_;
  // Entry 0 of both tables holds the number of entries; the real records start at position 1.
  const int landUseCount = landUseTable != nullptr ? landUseTable[0].GetCode() : 0;
  const int soilCount = soilTable != nullptr ? soilTable[0].code : 0;
  const SiltingUpParameters& p = parameters_;
  GridMatrix* owned = owned_;

  for (int c = 1; c <= ncols; ++c) {
    if (zones[c] == nodata) continue;
    if (owners != nullptr && owners[c] != mpiRank) continue;
    // Spin-up members take their master's values after the loop.
    if (IsSpinUpMember(r, c)) continue;
    // The layer on the ground: the lowest one with a land use.
    int m = 1;
    // Searched from the deepest layer upwards, so the first hit is the lowest layer present. If no
    // layer has a land use, m stays at 1.
    for (int k = layerCount_; k >= 1; --k) {
      if (landUse[static_cast<std::size_t>(k)][r][c] != nodata) {
        m = k;
        break;
      }
    }
    // Tillage and residue belong to the top layer's land use, or to the ground layer's
    // where the top layer has none.
    const int useLayer = landUse[1][r][c] != nodata ? 1 : m;
    const double useValue = landUse[static_cast<std::size_t>(useLayer)][r][c];
    const int usePosition = static_cast<int>(useValue);
    // Valid positions are 1 to landUseCount. Writing the test as a negated >= also rejects NaN,
    // which would pass a plain < 1.
    if (!(useValue >= 1) || usePosition > landUseCount) {
      RecordFailure(failure, exit_codes::kLandUseCodeMissing, r, c,
                    "FATAL: land use " + std::to_string(useValue) + " in grid landuse" +
                        std::to_string(useLayer) + " at row " + std::to_string(r) + ", column " +
                        std::to_string(c) + " is no entry of the land use table");
      continue;
    }
    const double soilValue = soilTypes[r][c];
    const int soilPosition = static_cast<int>(soilValue);
    if (!(soilValue >= 1) || soilPosition > soilCount) {
      RecordFailure(failure, exit_codes::kSoilCodeMissing, r, c,
                    "FATAL: soil type " + std::to_string(soilValue) +
                        " in grid soil_types at row " + std::to_string(r) + ", column " +
                        std::to_string(c) + " is no entry of the soil table");
      continue;
    }
    const LandUseRecord& use = landUseTable[usePosition];
    const SoilRecord& soil = soilTable[soilPosition];
    double residue = 0;
    // An exception may not leave an OpenMP loop, so an ExitCode from the lookup becomes a recorded
    // failure.
    try {
      const double elevation = elevation_ != nullptr ? elevation_[r][c] : 0.0;
      residue = use.GetResidCovrgAtDay(*diagnostics_, dayOfYear, elevation, 1, r, c);
    } catch (const ExitCode& e) {
      RecordFailure(failure, e.code, r, c, "");  // the lookup wrote its FATAL entry
      continue;
    }

    SiltingUpCellInput in;
    // A reference into the shared input grid: storing the admitted water through it below is how
    // the next users of that grid see the reduced input.
    double& input = waterInput_[r][c];
    // Cleared in the grid itself, so the crust sees only this step's input and no water left from
    // earlier steps.
    if (!hasRoutingWeights_) storage[r][c] = 0;
    in.waterInput = input;
    in.surfaceStorage = storage[r][c];
    // Residue and vegetation may overlap on paper: 0.7 and 0.5 are capped at 1. Without the cap
    // the uncovered share, 1 - cover, would turn negative and take energy off the crust.
    in.cover = std::min(residue + cover[static_cast<std::size_t>(m)][r][c], 1.0);
    in.grainFractions = soil.grainSizeFractions.data();
    // Skips entry 0, so that soilParameters[0] to [9] line up with the variables A to J.
    in.soilParameters = soil.SU_PAR.data() + 1;
    use.GetSoilTillage(in.tillageCount, in.tillageDays);
    in.dayOfYear = dayOfYear;
    in.minimumRainPause =
        p.minimumRainPause[static_cast<std::size_t>(zoneIndex[static_cast<int>(zones[c])])];
    in.timeStep = timeStep;

    // Tracers brought in by the water input.
    for (int j = 1; j <= tracerCount; ++j) {
      SubModelTracerState& t = tracerStates[j];
      double& stored = t.storedConcentration[r][c];
      stored *= t.decayFactorPerStep;
      if (in.waterInput > 0) {
        const double incoming = incomingConcentration_[static_cast<std::size_t>(j)][r][c];
        // With the flag at 1 the store is a concentration, mixed by water volumes. Otherwise it is
        // an amount per area: 5 mm at a concentration of 2 adds 10.
        if (tracerDefinitions[j].evaporating == 1)
          stored = MixConcentration(stored, incoming, in.surfaceStorage, in.waterInput);
        else
          stored += in.waterInput * incoming;
      }
    }

    // Filled by position, so the order must match the fields of SiltingUpCellState.
    SiltingUpCellState state{owned[kDisposition][r][c], owned[kRainPause][r][c],
                             owned[kKineticEnergy][r][c], owned[kTimeSinceTillage][r][c]};
    SiltingUpCellOutput out;
    const int failed = ComputeSiltingUpCell(p.coefficients, evaluator, in, state, out);
    // The state is a local copy, so a failed cell leaves the owned grids at their former values.
    // The result is the index of the failing text, used to quote it.
    if (failed >= 0) {
      RecordFailure(failure, exit_codes::kExpressionError, r, c,
                    "FATAL: \n-----------------error------------\nin instance " + moduleName_ +
                        "\nexpression " + p.expressions.texts[static_cast<std::size_t>(failed)] +
                        " could not be parsed correctly. Parser message: " +
                        evaluator->Parser().ResultText());
      continue;
    }
    owned[kDisposition][r][c] = state.disposition;
    owned[kRainPause][r][c] = state.rainPause;
    owned[kKineticEnergy][r][c] = state.kineticEnergy;
    owned[kTimeSinceTillage][r][c] = state.timeSinceTillage;
    owned[kDirectRunoff][r][c] = out.directRunoff;
    // Standing water that was admitted is included. With input 10, storage 4 and capacity 6 mm on
    // tilled soil, 14 mm meet the crust, 8 run off and the input becomes 6.
    input = out.waterInput;
    // The standing water stays as the routing left it: the soil model tells by it which
    // of its water stood on the surface before (and leads on what the crust did not
    // admit), so that no runoff is booked twice.

    // Tracers leaving with the water that runs off, standing water included.
    const double q = out.directRunoff + out.standingRunoff;
    // All the water that met the crust, before the runoff is taken off.
    const double s = out.surfaceStorage;
    for (int j = 1; j <= tracerCount; ++j) {
      SubModelTracerState& t = tracerStates[j];
      double& stored = t.storedConcentration[r][c];
      double& leaving = t.fluxConcentration[r][c];
      if (!(q > 0)) {
        leaving = 0;
      } else if (tracerDefinitions[j].evaporating == 1) {
        // The runoff carries the stored concentration, and the concentration of what stays behind
        // does not change.
        leaving = stored;
      } else {
        // The amount leaving is the store times s / (s + q), capped by max_conc. With s = 14, q =
        // 8 and a store of 22, and the cap not reached, 14 leave at 14 / 8 = 1.75 and 8 remain.
        const double mass =
            s + q <= 0 ? 0.0 : std::min(s * tracerDefinitions[j].max_conc, s * stored / (s + q));
        stored -= mass;
        leaving = mass / q;
      }
    }
  }
}

// Gives a spin-up member its master's surface storage, owned grids and reduced water input.
// ComputeRow skips members, so the master's row must be finished before this runs.
void SiltingUpModel::CopyFromSpinUpMaster(int r, int c) {
  int mr = 0;
  int mc = 0;
  SpinUpMasterOf(r, c, mr, mc);
  const GridMatrix storage = surfaceStorage_;
  if (storage != nullptr) storage[r][c] = storage[mr][mc];
  for (GridMatrix grid : owned_) grid[r][c] = grid[mr][mc];
  waterInput_[r][c] = waterInput_[mr][mc];
}

void SiltingUpModel::AddToStatistics() {
  const double nodata = geometry.nodata_value;
  const GridMatrix area = geometry.RelCellArea;
  const int firstRow = geometry.FirstOwnRow;
  const int lastRow = geometry.LastOwnRow;
  // A member copies its master, which is never a member; the statistics keep per-row
  // sums: the rows run on the threads with the same result for any number of threads.
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = firstRow; r <= lastRow; ++r) {
    if (zoneGrid == nullptr || zoneGrid[r] == nullptr) continue;
    const double* owners = owners_ != nullptr ? owners_[r] : nullptr;
    for (int c = 1; c <= geometry.ncols; ++c) {
      const double code = zoneGrid[r][c];
      if (code == nodata || (owners != nullptr && owners[c] != mpiRank)) continue;
      // Copied just before the cell is added, so the statistics count members with their master's
      // values.
      if (IsSpinUpMember(r, c)) CopyFromSpinUpMaster(r, c);
      const int zone = zoneIndex[static_cast<int>(code)];
      dispositionStatistic_->AddCellValue(r, c, zone, owned_[kDisposition][r][c], 1);
      const double q = owned_[kDirectRunoff][r][c];
      runoffStatistic_->AddCellValue(r, c, zone, q, 1);
      // Cells count fully where there is no relative area.
      const double a = area != nullptr && area[r] != nullptr ? area[r][c] : 1.0;
      // The two sums make the zone value a mean weighted by flow: runoffs of 2 and 8 mm at
      // concentrations 10 and 5 on equal areas give (20 + 40) / 10 = 6.
      for (int j = 1; j <= tracerCount; ++j)
        tracerStates[j].statistics->AddCellSums(
            r, zone, q, tracerStates[j].fluxConcentration[r][c] * a * q, a * q);
    }
  }
}

void SiltingUpModel::RunTimeStep(const ModelDate& date) {
  const auto [minute, hour, day, month, year] = date;
  BeginTimeStep(date);
  if (!IsActive()) return;
  // Looked up on the first active step and then kept for the rest of the run.
  if (!routingWeightsLookedFor_) {
    hasRoutingWeights_ = FindGrid(grids::kSurfaceRoutingWeights, false) > 0;
    routingWeightsLookedFor_ = true;
  }
  // Covers the case that no input was selected beforehand; the stored flag then decides.
  if (waterInputIndex_ == 0) SelectInputGrid(orderFlag_);

  dispositionStatistic_->BeginStep();
  runoffStatistic_->BeginStep();
  for (int j = 1; j <= tracerCount; ++j) tracerStates[j].statistics->BeginStep();

  const int dayOfYear = LandUseRecord::DayOfYear(diagnostics_, day, month, year);
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  // Method 3 takes the user's expressions; other methods use the fixed formula with the
  // coefficients.
  const bool withExpressions = parameters_.method == 3;
  CellFailure failure;
#pragma omp parallel
  {
    // One evaluator per thread, made before the loop; the cells only refill its list.
    std::unique_ptr<SiltingUpEvaluator> evaluator;
    // The evaluator holds a changing variable list, so threads must not share one. It refers to
    // the expressions in parameters_, which therefore must not change during the loop.
    if (withExpressions) evaluator = std::make_unique<SiltingUpEvaluator>(parameters_.expressions);
#pragma omp for schedule(dynamic, 1)
    for (int r = first; r <= last; ++r) ComputeRow(r, dayOfYear, evaluator.get(), failure);
  }
  // Thrown only here, outside the parallel region. An empty message means the entry was already
  // written where the failure arose. The step then ends without statistics or grid output.
  if (failure.code != 0) {
    if (diagnostics_ && !failure.message.empty()) *diagnostics_ << failure.message << kEndEntry;
    ThrowExitCode(failure.code);
  }

  // Needs the finished loop above, since members copy masters from other rows. The grids are
  // written afterwards, so their member cells are filled by then.
  AddToStatistics();
  dispositionStatistic_->FinishStep(year, month, day, hour, minute, 1);
  runoffStatistic_->FinishStep(year, month, day, hour, minute, 1);
  for (int i = 0; i < 5; ++i) WriteGridOutputs(ownedIndex_[i], 1, false);
  for (int j = 1; j <= tracerCount; ++j) {
    tracerStates[j].statistics->FinishStep(year, month, day, hour, minute, 1);
    // The stored concentration is a state: written by its code, so that a run started
    // from it with readgrid 1 goes on where this one ended.
    WriteGridOutputs(tracerStates[j].storedConcentrationIndex, 1, false);
    WriteGridOutputs(tracerStates[j].fluxConcentrationIndex, 1, false);
  }
}

void SiltingUpModel::FlushBuffers() {
  if (!IsActive()) return;
  // The pointers are null after ReleaseOwned, hence the tests.
  if (dispositionStatistic_) dispositionStatistic_->FlushRows();
  if (runoffStatistic_) runoffStatistic_->FlushRows();
  for (int j = 1; j <= tracerCount; ++j) tracerStates[j].statistics->FlushRows();
}

// Frees this model's own grids and statistics before the base class releases its part. Setting an
// empty list also puts capacityStart back to 0.
void SiltingUpModel::ReleaseModule() {
  if (moduleSwitch > 0) {
    ReleaseOwned();
    parameters_.expressions.SetTexts({});
  }
  SubModel::ReleaseModule();
}

}  // namespace hydmo
