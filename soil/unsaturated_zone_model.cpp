/*
 * Builds and tears down the soil model, takes settings from the driver, hands out the runoff
 * arrays and moves the soil columns to a groundwater table given from outside. Settings arriving
 * after construction go into inputs_, which the binding stages and the solver read later. The
 * setters and accessors do nothing or return null while the model is inactive. The table coupling
 * works on the same grids as the column solve, so its changes to water content, level and distance
 * are what the next solve starts from.
 */
#include "soil/unsaturated_zone_model.h"

#include "config/soil_table.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/zone_statistic.h"
#include "soil/external_groundwater_table.h"

namespace hydmo {

UnsaturatedZoneModel::UnsaturatedZoneModel(
    int& error, const SubModelContext& context, ZoneStatisticsRegistry* registry,
    int registryCapacity, int substepCount,
    const std::vector<std::vector<RiverLinkCell>>& linkCellsInBand,
    const std::vector<std::vector<RiverLinkCell>>& ownLinkCells,
    const std::vector<RiverLink>& riverLinks)
    : SubModel(error, context, std::string(GridContractOf().module), substepCount, true),
      registry_(registry),
      registryCapacity_(registryCapacity) {
  // Only the addresses are kept, so the caller's three vectors must outlive this model.
  inputs_.linkCellsInBand = &linkCellsInBand;
  inputs_.ownLinkCells = &ownLinkCells;
  inputs_.riverLinks = &riverLinks;
  // A failure in the base class already sits in error; set-up is skipped so that its code is kept.
  if (error != 0) return;
  CatchFailure(error, [&] { SetUp(); });
}

UnsaturatedZoneModel::~UnsaturatedZoneModel() {
  // The false leaves the grid table's entries registered and frees only the memory.
  ReleasePreSpinUpGrids(false);
  ReleaseGrids(false);
  DeleteSoilRecords(snowTypes_);
  // The records and the code index are raw arrays owned here, while zoneGrid in the same struct is
  // not and must not be deleted.
  delete[] subbasins_.records;
  delete[] subbasins_.codeToIndex;
}

void UnsaturatedZoneModel::RefuseStep() const {
  // A run never seems to compute what it cannot.
  hydmo::RefuseNotAvailableYet(diagnostics_, moduleName_);
}

void UnsaturatedZoneModel::SetInterceptionOrder(char orderFlag) {
  if (!IsActive()) return;
  inputs_.orderFlag = orderFlag;
  // A grid already chosen stays: a later call changes the stored flag but does not bind again.
  if (inputs_.topInputGrid != 0) return;
  // The sub-model that runs last hands the water on to the soil.
  BindGridStage(kTopInputStage);
}

void UnsaturatedZoneModel::SetDumpOptions(bool dump, bool closeAfterDump, bool repairAfterDump,
                                          int maxDumpFiles) {
  if (!IsActive()) return;
  inputs_.dump = DumpSettings{dump, closeAfterDump, repairAfterDump, maxDumpFiles};
}

void UnsaturatedZoneModel::SetSurfaceRoutingActive(int flag) {
  if (!IsActive()) return;
  inputs_.surfaceRoutingActive = flag;
}

SubbasinRunoffArrays UnsaturatedZoneModel::GetTotalRunoff() const {
  if (!IsActive()) return nullptr;
  // Null already means that the model is off, so an active model without its arrays throws instead
  // of returning null.
  if (!runoff_.totalRunoff.Allocated()) {
    if (diagnostics_) {
      *diagnostics_ << "FATAL: Qg not initialized (may be, tracer module not linked? -> "
                       "programmers error!)"
                    << kEndEntry;
    }
    ThrowExitCode(exit_codes::kRunoffArraysMissing);
  }
  return runoff_.totalRunoff.Rows();
}

SubbasinRunoffArrays UnsaturatedZoneModel::GetBaseflow() const {
  if (!IsActive()) return nullptr;
  if (!runoff_.baseflow.Allocated()) {
    if (diagnostics_) {
      *diagnostics_ << "FATAL: QBb not initialized (may be, tracer module not linked? -> "
                       "programmers error!)"
                    << kEndEntry;
    }
    ThrowExitCode(exit_codes::kRunoffArraysMissing);
  }
  return runoff_.baseflow.Rows();
}

void UnsaturatedZoneModel::ApplyExternalGroundwaterTable(int /*externalTimeStep*/) {
  if (!IsActive()) return;
  GridMatrix external = (*gridTable)[RequireGrid(grids::kExternalGroundwaterTable)].grid;
  GridMatrix balance = (*gridTable)[RequireGrid(grids::kWaterBalance)].grid;
  // The grids and stacks the column solve continues from.
  if (!solverContext_.grids.bound) BindSolverGrids();
  const SoilSolverGrids& g = solverContext_.grids;
  GridMatrix distance = g.groundwaterDistance;
  GridMatrix level = g.groundwaterLevel;
  GridMatrix baseflow = g.baseflow;
  StackMatrix theta = g.theta;
  StackMatrix z = g.geodeticHeads;
  GridMatrix soilTypes = g.soilTypes;
  const double nodata = geometry.nodata_value;
  const int n = soilLayerCount_;
  const GridMatrix zones = subbasins_.zoneGrid;
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    for (int c = 1; c <= geometry.ncols; ++c) {
      // Outside the sub-basins the outputs become nodata, whereas the skipped cells further down
      // get a balance of 0 and keep their table, level and baseflow.
      if (zones[r][c] <= nodata) {
        balance[r][c] = baseflow[r][c] = distance[r][c] = nodata;
        continue;
      }
      // The cells of another process in this row are its own.
      if (!IsZoneCell(r, c)) continue;
      if (external[r][c] <= nodata) {
        balance[r][c] = 0;
        continue;
      }
      const int type = static_cast<int>(soilTypes[r][c]);
      // Record 0 carries the highest valid soil code, so this check keeps the lookup below inside
      // the table.
      if (type < 1 || type > soilTable[0].GetCode()) {
        balance[r][c] = 0;
        continue;
      }
      const SoilRecord& soil = soilTable[type];
      const double surface = z[r][c][0];
      // The distance is the table's height minus the surface's, negative below ground: with the
      // surface at 100 m and a distance of -2.5 m, the old table passed in is 97.5 m.
      const ExternalTableMove move =
          MoveColumnToExternalTable(soil, n, z[r][c], theta[r][c], static_cast<int>(level[r][c]),
                                    distance[r][c] + surface, external[r][c]);
      // The external grid is overwritten with the table the move returned, and the distance is
      // derived from that same value: a returned 96 m under a 100 m surface gives -4 m.
      external[r][c] = move.table;
      balance[r][c] = move.balance;
      level[r][c] = move.layer;
      baseflow[r][c] = 0;
      distance[r][c] = move.table - surface;
    }
  }
  // From now on the table's storage change is the flow into it from above.
  SetExternalGroundwaterTable(true);
}

}  // namespace hydmo
