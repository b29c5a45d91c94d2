// Lakes across processes: the lake cells of every process are counted once, their values
// come to process 0 before each routing step and the ponding storage the lakes leave goes
// back to the owners after it.
#include <mpi.h>

#include <algorithm>
#include <vector>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/grid_table.h"
#include "core/text_lines.h"
#include "routing/channel_routing_model.h"
#include "routing/reservoir.h"

namespace hydmo {

namespace {

constexpr int kLakeLinesBeforeReadGrids = 3;

}  // namespace

// ---- grid contract ----
// The lake cells' exchange and the lakes of the reservoirs; the routing looks most of
// them up by its own code, with its own messages.
const GridRead<LakeExchange> ChannelRoutingModel::kGridReads[] = {
    {.grids = {grids::kLakeCodes},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .stage = kLookedUpByHand},
    {.grids = {grids::kPondingStorage, grids::kTopPondingStorage},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kLastStep,
     .stage = kLookedUpByHand},
    {.grids = {grids::kMaxPondingStorage},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .stage = kLookedUpByHand},
    {.grids = {grids::kSoilModelZones},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .stage = kLookedUpByHand},
    {.grids = {grids::kElevationModel},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .stage = kLookedUpByHand},
    {.grids = {grids::kRealTranspiration.Member(0)},
     .need = GridNeed::kOptional,
     .stage = kLookedUpByHand},
    {.grids = {grids::kBottomFlux}, .need = GridNeed::kOptional, .stage = kLookedUpByHand},
    {.grids = {grids::kBaseflow}, .need = GridNeed::kOptional, .stage = kLookedUpByHand},
    // The water on the lakes: the throughfall first, whatever the order of snow and
    // interception.
    {.grids = {grids::kThroughfall.Member(0), grids::kSnowcoverOutflow, grids::kPrecipitation},
     .when = kWithLakeExchange,
     .stage = kWaterInputStage,
     .index = &LakeExchange::waterInput},
};

const GridPublish ChannelRoutingModel::kGridPublishes[] = {{grids::kLakePrecipitation}};

const GridContract& ChannelRoutingModel::GridContractOf() {
  // Built on the first call, because the constructor takes the module name from the contract while
  // the base class is still being initialised.
  static const GridContract contract =
      GridContract::Of(GridProducer::kChannelRouting, "routing_model", StepTurn::kChannelRouting,
                       kGridPublishes, kDecompositionReads, kGridReads);
  return contract;
}

// Decides whether the water input grid is looked up: the flag of the lake section must be set and
// a lake grid must exist. The answer therefore depends on ReadLakeModelSection having run before.
// Other conditions go to the base class.
bool ChannelRoutingModel::Holds(int when) const {
  if (when == kWithLakeExchange) return lakes_.flag != 0 && FindGrid(grids::kLakeCodes, false) > 0;
  return SubModel::Holds(when);
}

// Leaves its result in lakes_.flag and state_.readCode, which BuildDescription later copies into
// the set-up of the sub-basin routings. Without a lake grid it returns before it seeks the
// section, so the control file stays where it was and neither value is touched.
void ChannelRoutingModel::ReadLakeModelSection(const std::string& section) {
  if (FindGrid(grids::kLakeCodes, false) == 0) {
    *diagnostics_ << "INFO: no LAKE-grid was found in " << moduleName_ << "\n"
                  << "Lake modelling is switched off for " << moduleName_ << ".\n"
                  << kEndEntry;
    return;
  }
  SeekSection(section, true);
  ReadControlValue(controlFile, lakes_.flag, "flow control parameter for ");
  // Response units copy whole cells, and a routing of an earlier run's runoff has no
  // cells at all: neither exchanges lake cells.
  if (spinUpFlag > 0 || routingOnly != 0) {
    lakes_.flag = 0;
    state_.readCode = 0;
    return;
  }
  if (lakes_.flag == 0) {
    state_.readCode = 0;
    return;
  }
  // The readgrids value is found by its position alone, this number of lines further on; a line
  // more or less in the section would make another value the read code.
  for (int k = 0; k < kLakeLinesBeforeReadGrids; ++k) SkipRestOfLine(controlFile);
  ReadControlValue(controlFile, state_.readCode, "readgrids for ");
}

void ChannelRoutingModel::SetUpLakeExchange(char /*orderFlag*/) {
  if (rememberedSwitch_ <= 0) return;
  // Process 0 has read the section in ReadSection. The others left the constructor before that, so
  // they open the control file again here to reach the same flag.
  if (mpiRank != 0) {
    if (!OpenControlFile()) {
      *diagnostics_ << "FATAL: error opening " << controlFileName << kEndEntry;
      ThrowExitCode(exit_codes::kInputOpen);
    }
    ReadLakeModelSection("[lake_model]");
    CloseControlFileChecked();
  }
  if (lakes_.flag == 0) return;
  // Slot p holds the count of rank p. The slots start at 0 because the sum over the processes
  // relies on each one filling just its own.
  lakeCellsPerMPIRank_.assign(static_cast<std::size_t>(mpiSize) + 1, 0);
  lakes_.counted = true;
  if (FindGrid(grids::kLakeCodes, false) == 0) return;

  lakes_.lakeCodes = RequireGrid(grids::kLakeCodes);
  lakes_.pondingStorage = RequireGrid(grids::kPondingStorage);
  lakes_.realTranspiration = RequireGrid(grids::kRealTranspiration.Member(0));
  // These two may be missing: their index is then 0 and GatherLakeCells leaves them out, whereas a
  // grid asked for by RequireGrid is needed.
  lakes_.downwardFlux = FindGrid(grids::kBottomFlux, false);
  lakes_.baseflow = FindGrid(grids::kBaseflow, false);
  BindGrids(kGridReads, lakes_, {.stage = kWaterInputStage});
  lakes_.concentrations.assign(static_cast<std::size_t>(tracerCount) + 1, 0);
  for (int i = 1; i <= tracerCount; ++i)
    lakes_.concentrations[static_cast<std::size_t>(i)] =
        RequireGrid(grids::kStoredConcentration.Member(i, "unsatzon_model"));
  BindRegionGrids();

  // The cells the exchange walks: lake cells of the own rows that this process owns.
  const GridMatrix lakes = (*gridTable)[lakes_.lakeCodes].grid;
  const double nodata = geometry.nodata_value;
  int own = 0;
  // The loop is limited to the own rows, clipped to the grid, and the region map is tested as
  // well, so that a cell near a region border is not counted for a neighbour.
  for (int r = std::max(geometry.FirstOwnRow, 1);
       r <= std::min(geometry.LastOwnRow, geometry.nrows); ++r) {
    if (lakes == nullptr || lakes[r] == nullptr) continue;
    if (mpiRegions != nullptr && mpiRegions[r] == nullptr) continue;
    const auto [first, last] = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
    for (int c = first; c <= last; ++c)
      if (lakes[r][c] > nodata && (mpiRegions == nullptr || mpiRegions[r][c] == mpiRank)) ++own;
  }
  lakeCellsPerMPIRank_[static_cast<std::size_t>(mpiRank)] = own;
  if (mpiSize > 1) {
    // The sum puts the separate counts side by side: with 5, 0 and 2 lake cells the processes send
    // (5,0,0), (0,0,0) and (0,0,2), and process 0 gets (5,0,2). MPI_IN_PLACE lets process 0 use
    // its vector as both input and result; the broadcast then gives the others the full vector.
    if (mpiRank == 0)
      MPI_Reduce(MPI_IN_PLACE, lakeCellsPerMPIRank_.data(), mpiSize, MPI_INT, MPI_SUM, 0,
                 MPI_COMM_WORLD);
    else
      MPI_Reduce(lakeCellsPerMPIRank_.data(), nullptr, mpiSize, MPI_INT, MPI_SUM, 0,
                 MPI_COMM_WORLD);
    MPI_Bcast(lakeCellsPerMPIRank_.data(), mpiSize, MPI_INT, 0, MPI_COMM_WORLD);
  }
  for (int p = 0; p < mpiSize; ++p)
    *diagnostics_ << "DEBUG: lakeCellsPerMPIRank[" << p << "] "
                  << lakeCellsPerMPIRank_[static_cast<std::size_t>(p)] << kEndEntry;
  ScatterRegionCells(lakes_.pondingStorage, lakes_.lakeCodes, lakeCellsPerMPIRank_.data());
}

void ChannelRoutingModel::GatherLakeCells() {
  if (!lakes_.counted || lakes_.lakeCodes == 0) return;
  const int* counts = lakeCellsPerMPIRank_.data();
  const int mask = lakes_.lakeCodes;
  GatherRegionCells(lakes_.pondingStorage, mask, counts, nullptr);
  GatherRegionCells(lakes_.realTranspiration, mask, counts, nullptr);
  if (lakes_.downwardFlux > 0) GatherRegionCells(lakes_.downwardFlux, mask, counts, nullptr);
  if (lakes_.baseflow > 0) GatherRegionCells(lakes_.baseflow, mask, counts, nullptr);
  if (mpiRank == 0 && lakes_.precipitation != nullptr) {
    // Process 0's own lake cells (all of them on one process) are copied here; the
    // gather brings those of the others.
    const GridMatrix lakes = (*gridTable)[mask].grid;
    const GridMatrix input = (*gridTable)[lakes_.waterInput].grid;
    // On one process or without a region map there is no owner to ask, so each lake cell is copied
    // and mpiRegions is not touched, which may be null here.
    const bool all = mpiSize == 1 || mpiRegions == nullptr;
    for (int r = 1; r <= geometry.nrows; ++r) {
      if (lakes == nullptr || lakes[r] == nullptr || input == nullptr || input[r] == nullptr)
        continue;
      if (!all && mpiRegions[r] == nullptr) continue;
      const auto [first, last] = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
      for (int c = first; c <= last; ++c)
        if (lakes[r][c] > geometry.nodata_value && (all || mpiRegions[r][c] == 0))
          lakes_.precipitation[r][c] = input[r][c];
    }
  }
  GatherRegionCells(lakes_.waterInput, mask, counts, lakes_.precipitation);
  for (int i = 1; i <= tracerCount; ++i)
    GatherRegionCells(lakes_.concentrations[static_cast<std::size_t>(i)], mask, counts, nullptr);
}

void ChannelRoutingModel::ContinueLakeCells(int readGridFlag) {
  if (lakes_.flag == 0 || rememberedSwitch_ <= 0) return;
  // Of the read codes 0 to 4, just 1 and 3 go on; with the others the lake cells are left as they
  // are.
  if (readGridFlag == 0 || readGridFlag == 2 || readGridFlag == 4) return;
  if (!lakes_.counted || lakes_.lakeCodes == 0) return;
  if (mpiRank == 0) {
    std::vector<Reservoir*> reservoirs;
    CollectReservoirs(reservoirs);
    // Each reservoir passes its current volume to its lake before the scatter below, so the order
    // must stay. The other processes skip this block but still have to take part in the scatter.
    for (Reservoir* r : reservoirs) r->SetLakeVolume(r->Volume());
  }
  ScatterLakeStorage();
}

void ChannelRoutingModel::ScatterLakeStorage() {
  if (!lakes_.counted || lakes_.lakeCodes == 0) return;
  ScatterRegionCells(lakes_.pondingStorage, lakes_.lakeCodes, lakeCellsPerMPIRank_.data());
}

}  // namespace hydmo
