// The routing steps of one soil sub-step: the direct runoff of the soil model is put on
// the cells and moved from cell to cell in steps whose length follows the fastest flow,
// until the sub-step is filled; water reaching a river cell leaves the surface there.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "config/land_use_table.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/mpi_services.h"
#include "core/tracer_definition.h"
#include "lateral/surface_routing_model.h"

namespace hydmo {

namespace {

constexpr double kMillimetresPerMetre = 1000;
// Starting value of the minimum search in GetStableTimeStep. It stays the result where no velocity
// counts, so such a process does not shorten the common step in the MPI_MIN reduction.
constexpr double kNoStableStep = 1e36;  // s, a process without moving water

}  // namespace

// Fills the curvature grid only when the model registered it itself; an existing grid is used as
// it stands. The 3x3 window cannot be laid around edge cells, so these start as nodata and get
// their value in the gap pass. A cell with elevation but without a filled neighbour at its turn
// stays nodata.
void SurfaceRoutingModel::ComputePlanCurvature() {
  OwnEntry& target = own_[kPlanCurvature];
  if (!target.owned) return;
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  const double w = geometry.cellsize;
  // Process 0 computes the whole grid, so that the filling of the gaps, which uses the
  // cells filled before, gives the same grid for any number of processes.
  GridMatrix whole = nullptr;
  if (mpiRank == 0) {
    const GridTableEntry& entry = (*gridTable)[2];
    GridMatrix gathered = nullptr;
    GridMatrix z = elevation_;
    if (entry.firstRow > 1 || entry.lastRow < nrows) z = gathered = GatherGridCopy(2, nullptr);
    whole = matrix(1, nrows, 1, ncols, nrows);
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) whole[r][c] = nodata;
    double window[9];
    for (int r = 2; r < nrows; ++r)
      for (int c = 2; c < ncols; ++c) {
        // The window is stored row by row: i = 5 gives row r - 1 + 1 = r and column c - 1 + 2 = c
        // + 1, the neighbour in the next column; i = 4 is the cell itself.
        for (int i = 0; i < 9; ++i) window[i] = z[r - 1 + i / 3][c - 1 + i % 3];
        whole[r][c] = PlanCurvature(window, w, nodata);
      }
    // Gaps take the mean of their neighbours, row by row, the cells filled before
    // counting as neighbours.
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) {
        // Cells without elevation are left as nodata, and values computed from a window are not
        // overwritten.
        if (z[r][c] == nodata || whole[r][c] != nodata) continue;
        double sum = 0;
        int count = 0;
        for (int j = 1; j <= 8; ++j) {
          const int rr = r + kRowStep[j];
          const int cc = c + kColumnStep[j];
          if (rr < 1 || rr > nrows || cc < 1 || cc > ncols || whole[rr][cc] == nodata) continue;
          sum += whole[rr][cc];
          ++count;
        }
        if (count > 0) whole[r][c] = sum / count;
      }
    // Only the gathered copy is released here; elevation_ is a bound grid and must survive.
    if (gathered != nullptr) FreeMatrix(gathered, 1, nrows, 1, ncols);
    for (int r = target.firstRow; r <= target.lastRow; ++r)
      for (int c = 1; c <= ncols; ++c) target.grid[r][c] = whole[r][c];
  }
  // Every process has to reach these calls, so they stand outside the block of process 0. The halo
  // exchange comes second because it passes on rows that the scatter has just delivered.
  if (mpiSize > 1 && MpiRunning()) {
    ScatterGrid(target.index, mpiRank == 0 ? whole : target.grid);
    ExchangeGridHalo(target.index, target.grid);
  }
  if (whole != nullptr) FreeMatrix(whole, 1, nrows, 1, ncols);
}

// The cell loops write own cells only but read neighbours across the process border. Whoever
// changes heads or fluxes must therefore call this before the next loop that reads them. Without
// MPI or with one process it does nothing.
void SurfaceRoutingModel::ExchangeFlowHalos(bool heads, bool fluxes) {
  if (!MpiRunning() || mpiSize < 2) return;
  if (heads) ExchangeGridHalo(own_[kHead].index, own_[kHead].grid);
  if (fluxes) ExchangeStackHalo(own_[kFluxes].index, own_[kFluxes].stack, 9);
}

// CollectInflowRows multiplies a neighbour's outflow by that neighbour's stored concentration, so
// the halo must hold the values left by the previous routing step.
void SurfaceRoutingModel::ExchangeStorageConcentrations() {
  if (!MpiRunning() || mpiSize < 2) return;
  for (int t = 1; t <= tracerCount; ++t) ExchangeGridHalo(0, tracerStates[t].storedConcentration);
}

// Sets the start values of a sub-step: storage and head are replaced by the soil model's
// directflow_, not increased by it. For land cells directflow_ is then cleared, because from here
// on it gathers the water that reaches a river.
void SurfaceRoutingModel::StartSubStepRows() {
  const int tracers = tracerCount;
  const GridMatrix head = own_[kHead].grid;
  const GridMatrix oldHead = own_[kHeadOld].grid;
  const bool decay = !siltingUpStorage_;
  const bool implicit = parameters_.method == kImplicitWaterSurface;
  // Must precede the loop, which asks HeadClassAt for every own cell.
  if (implicit) PrepareHeadCells();
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    const RowColumnRange range = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
    for (int c = range.first; c <= range.last; ++c) {
      if (!IsOwnCell(r, c)) continue;
      const double q = directflow_[r][c];
      // Method 6 solves for the water surface. A river cell's own water is in the river
      // already: it stays its direct runoff and its head stays at the terrain.
      const bool river = implicit && HeadClassAt(r, c) == HeadCellClass::kRiver;
      if (!implicit) {
        head[r][c] = q / kMillimetresPerMetre;
      } else {
        // In method 6 the head is a water level: 5 mm on terrain at 120 m give 120.005 m, and a
        // river cell gives 120 m. The other methods would hold 0.005 m, the depth alone.
        head[r][c] = oldHead[r][c] = (river ? 0 : q / kMillimetresPerMetre) + elevation_[r][c];
      }
      surfaceStorage_[r][c] = river ? 0 : q;
      for (int t = 1; t <= tracers; ++t) {
        const auto i = static_cast<std::size_t>(t);
        double& cd = directConcentration_[i][r][c];
        double& stored = tracerStates[t].storedConcentration[r][c];
        // The concentration moves from the direct runoff to the surface storage. Decay over the
        // sub-step is applied here only when siltingUpStorage_ is off.
        stored = decay ? cd * subStepDecay_[i] : cd;
        storageConcentration_[i][r][c] = 0;
        cd = 0;
        if (river) {
          cd = stored * q;  // the tracer mass that came with the river's own water
          stored = 0;
        }
      }
      if (!river) directflow_[r][c] = 0;
    }
  }
}

// Computes weights, velocities and outflows of the own cells from the present depths without
// moving water. Storage and heads stay untouched, so all cells see the same state whatever the
// thread order; CollectInflowRows and FinishRoutingStepRows move the water afterwards.
void SurfaceRoutingModel::RunExplicitStepRows(int step, int refreshStep, int dayOfYear) {
  const int m = parameters_.method;
  const double w = geometry.cellsize;
  const SurfaceFlowSettings& settings = parameters_.flow;
  StackMatrix velocity = own_[kVelocity].stack;
  StackMatrix fluxes = own_[kFluxes].stack;
  StackMatrix weights = own_[kWeights].stack;
  GridMatrix mainDirections = own_[kVelocity].grid;
  GridMatrix mainFluxes = own_[kFluxes].grid;
  const GridMatrix curvature = own_[kPlanCurvature].grid;
  const GridMatrix critical = own_[kCriticalShear].grid;
  CellFailure failure;
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    const RowColumnRange range = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
    for (int c = range.first; c <= range.last; ++c) {
      if (!IsOwnCell(r, c)) continue;
      const CellNeighbourhood cell = NeighbourhoodOf(r, c);
      const CellNeighbourhood surface = SurfaceDepthsOf(cell, m);
      const SlopeAndAspect slope = ComputeSlopeAndAspect(surface, w);
      double* weight = weights[r][c];
      double* v = velocity[r][c];
      double* q = fluxes[r][c];
      if (slope.kind != CellKind::kRiver) {
        double old[9];
        // ComputeFlowWeights overwrites the weights in place, so the old ones are copied first for
        // the comparison. Level 0 then holds the number of unchanged directions, forced to 0 in
        // step 0, where the old weights belong to an earlier sub-step.
        std::copy(weight, weight + 9, old);
        const int main = ComputeFlowWeights(surface, slope, m, curvature[r][c], weight);
        v[0] = main;
        mainDirections[r][c] = main;
        weight[0] = step >= 1 ? CountUnchangedWeights(old, weight) : 0;
      }
      // The water surface is refreshed before the shortcut below, so it is current also for cells
      // that keep their velocities. Such cells keep their outflows as well; a reduced depth is
      // taken into account by the share in CollectInflowRows.
      v[9] = surfaceStorage_[r][c] / kMillimetresPerMetre + cell.elevation;
      // Unchanged weights keep the velocities of the last step, except at the refresh steps.
      if (weight[0] >= 8 && step != 0 && step != refreshStep && m != kWaterSurfaceCapped) continue;
      FlowResistanceInput land;
      // An exception must not leave an OpenMP loop. The failure is recorded, the remaining cells
      // go on, and ThrowFailure raises it after the loop.
      try {
        land = FlowResistanceAt(r, c, dayOfYear);
      } catch (const ExitCode& e) {
        RecordFailure(failure, e.code, r, c, "");  // the lookup wrote its FATAL entry
        continue;
      }
      CellNeighbourhood flowing = surface;
      // Slope and weights came from the depths that SurfaceDepthsOf chose for the method; the flow
      // itself is computed with the cell's actual depth.
      flowing.depth = cell.depth;
      const CellFlowInput input{m, slope.kind, w, critical[r][c]};
      const CellFlowResult result =
          ComputeCellFlow(flowing, input, land, settings, weight, static_cast<int>(v[0]), v, q);
      mainFluxes[r][c] = q[0];
      // The critical section keeps the eight report lines of one cell together when several
      // threads report.
      if (floatingPointFlag == 1) {
#pragma omp critical(hydmo_surface_routing_report)
        for (int j = 1; j <= 8; ++j)
          ReportFloatingPointError(r, c, 99, j, weight[j], v[j], q[j], 0, 0);
      }
      if (!result.finite) {
        const int j = result.failedDirection;
        RecordFailure(failure, exit_codes::kTableEntry, r, c,
                      "FATAL: " + moduleName_ + ": the surface flow of the cell in row " +
                          std::to_string(r) + ", column " + std::to_string(c) +
                          " towards direction " + std::to_string(j) + " is no number (velocity " +
                          std::to_string(v[j]) + " m/s, water depth " + std::to_string(cell.depth) +
                          " m): check the surface-routing keys of its land use");
      }
    }
  }
  ThrowFailure(failure);
}

// Returns the shortest time in which water crosses one cell width: 10 m at 0.5 m/s give 20 s. The
// result covers the own rows only; RunSubStep takes the minimum over the processes.
double SurfaceRoutingModel::GetStableTimeStep() const {
  const double w = geometry.cellsize;
  const StackMatrix velocity = own_[kVelocity].stack;
  const StackMatrix weights = own_[kWeights].stack;
  const bool implicit = parameters_.method == kImplicitWaterSurface;
  double shortest = kNoStableStep;
#pragma omp parallel for schedule(dynamic, 1) reduction(min : shortest)
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    const RowColumnRange range = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
    for (int c = range.first; c <= range.last; ++c) {
      if (!IsOwnCell(r, c)) continue;
      const double* v = velocity[r][c];
      const double* weight = weights[r][c];
      for (int j = 1; j <= 8; ++j) {
        // Face velocities of method 6 may be negative, hence the magnitude. The explicit methods
        // count only directions that carry a noticeable weight and velocity, which also rules out
        // a division by zero.
        if (implicit) {
          // Method 6 flows through the faces, whatever their weights.
          if (v[j] != 0) shortest = std::min(shortest, std::abs(w / v[j]));
        } else if (weight[j] > kSmallestWeight && v[j] > 1e-5) {
          shortest = std::min(shortest, w / v[j]);
        }
      }
    }
  }
  return shortest;
}

// Each cell pulls its inflow from the neighbours and writes only its own entries, so threads do
// not collide. Sender and receiver work out the share from the same head and fluxes, which keeps
// the water balance closed; heads must therefore not change before this loop has ended. Needs the
// halos of heads, fluxes and stored concentrations.
void SurfaceRoutingModel::CollectInflowRows(double dt) {
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  const double area = geometry.cellsize * geometry.cellsize;
  const int tracers = tracerCount;
  const GridMatrix head = own_[kHead].grid;
  const StackMatrix fluxes = own_[kFluxes].stack;
  GridMatrix inflow = own_[kInflow].grid;
  GridMatrix outflow = own_[kOutflow].grid;
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    const RowColumnRange range = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
    for (int c = range.first; c <= range.last; ++c) {
      if (!IsOwnCell(r, c)) continue;
      // A cell sends at most what it holds; its neighbours receive the same share of it.
      const double* own = fluxes[r][c];
      const double share = OutflowShare(head[r][c], own, dt, area);
      double out = 0;
      for (int j = 1; j <= 8; ++j)
        if (own[j] > 0) out += own[j];
      out *= share * dt;
      double in = 0;
      // The inflowing masses are summed up below, so the sum of the last routing step has to go
      // first.
      for (int t = 1; t <= tracers; ++t) tracerStates[t].fluxConcentration[r][c] = 0;
      for (int j = 1; j <= 8; ++j) {
        const int rr = r + kRowStep[j];
        const int cc = c + kColumnStep[j];
        if (rr < 1 || rr > nrows || cc < 1 || cc > ncols) continue;
        if (zoneGrid[rr][cc] == nodata || (mpiRegions != nullptr && mpiRegions[rr][cc] == nodata))
          continue;
        const double* sender = fluxes[rr][cc];
        // Direction j leads from this cell to the neighbour; the flow coming back is filed at the
        // neighbour under the opposite direction.
        const double towards = sender[OppositeDirection(j)];
        if (!(towards > 0)) continue;
        const double volume = OutflowShare(head[rr][cc], sender, dt, area) * towards * dt;
        in += volume;
        for (int t = 1; t <= tracers; ++t)
          tracerStates[t].fluxConcentration[r][c] +=
              volume * kMillimetresPerMetre * tracerStates[t].storedConcentration[rr][cc];
      }
      // From m³ to mm over the cell: 0.5 m³ on a cell of 100 m² are 0.5 * 1000 / 100 = 5 mm.
      inflow[r][c] = in * kMillimetresPerMetre / area;
      outflow[r][c] = out * kMillimetresPerMetre / area;
    }
  }
}

// Closes an explicit routing step by booking the collected inflow and outflow into storage,
// tracers and head. It runs as a second loop because CollectInflowRows still needs the old heads
// and concentrations of the neighbours.
void SurfaceRoutingModel::FinishRoutingStepRows() {
  const double area = geometry.cellsize * geometry.cellsize;
  const int tracers = tracerCount;
  GridMatrix head = own_[kHead].grid;
  GridMatrix inflow = own_[kInflow].grid;
  GridMatrix outflow = own_[kOutflow].grid;
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    const RowColumnRange range = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
    for (int c = range.first; c <= range.last; ++c) {
      if (!IsOwnCell(r, c)) continue;
      double s = surfaceStorage_[r][c];
      double& out = outflow[r][c];
      // Tracer masses (mm times concentration) after the exchange with the neighbours.
      for (int t = 1; t <= tracers; ++t) {
        // Uses the storage and concentration from before the exchange, so it must precede the
        // update of s. With s = 4 mm at 10, outflow 2 mm and inflow 3 mm at 20, the mass is 60 -
        // 20 + 40 = 80; over the new 5 mm that gives a concentration of 16.
        double& stored = tracerStates[t].storedConcentration[r][c];
        double& mass = tracerStates[t].fluxConcentration[r][c];
        mass = mass / area - stored * out + stored * s;
      }
      s += inflow[r][c] - out;
      // A storage below zero is taken back from the outflow: 4 mm less 4.1 mm leaves s = -0.1, so
      // out becomes 4.0 and s becomes 0.
      if (s < 0) {
        out += s;
        s = 0;
      }
      const bool river = IsRiverCell(r, c);
      for (int t = 1; t <= tracers; ++t) {
        double& stored = tracerStates[t].storedConcentration[r][c];
        const double mass = tracerStates[t].fluxConcentration[r][c];
        stored = s > 0 ? mass / s : 0;
        double& cd = directConcentration_[static_cast<std::size_t>(t)][r][c];
        // For a river cell cd adds up mass, not concentration, over the routing steps, parallel to
        // the water added to directflow_. Emptying the storage afterwards keeps the same water
        // from being counted again in the next step.
        if (river) {
          cd += stored * s;
          stored = 0;
        } else {
          cd = 0;
        }
      }
      if (river) {
        // The water that reached the river leaves the surface.
        directflow_[r][c] += s;
        s = 0;
      } else {
        directflow_[r][c] = 0;
      }
      surfaceStorage_[r][c] = s;
      head[r][c] = s / kMillimetresPerMetre;
    }
  }
}

// Order matters: start values, heads to the halo, then per step the flows, their halo, the
// movement of water and again the heads. RegisterSubStep comes last, when directflow_ and the
// tracer masses hold the whole sub-step.
void SurfaceRoutingModel::RunSubStep(const ModelDate& date) {
  if (!IsActive()) return;
  GetSubbasinRunoff();  // the zones and arrays come with the tracer set-up
  currentDate = date;
  const int dayOfYear = LandUseRecord::DayOfYear(diagnostics_, date.day, date.month, date.year);
  StartSubStepRows();
  ExchangeFlowHalos(true, false);

  const double P = SubStepSeconds();
  const double S = parameters_.flow.shortestStep;
  const double L = parameters_.flow.longestStep;
  const bool implicit = parameters_.method == kImplicitWaterSurface;
  double dt = S;
  int step = 0;
  int refreshStep = 0;
  double elapsed = 0;
  double stepsInSubStep = 0;
  // Half of the shortest step serves as tolerance here and in the loop condition, so rounding in
  // the summed elapsed time does not cause an extra step.
  if (P - S / 2 > 0) {
    do {
      // Step 0 moves its water over S seconds (dt is fixed after it) but counts as dt;
      // method 6 hands on and keeps what moved in those S seconds.
      const double length = implicit && step == 0 ? S : dt;
      if (implicit) {
        RunImplicitStep(length);
      } else {
        RunExplicitStepRows(step, refreshStep, dayOfYear);
        // Neighbours across the process border read these outflows in CollectInflowRows.
        ExchangeFlowHalos(false, true);
      }
      // The velocities needed for the step length exist only after the first flow computation, so
      // dt is fixed here and then kept for the rest of the sub-step. Processes with different
      // lengths would run different numbers of steps, and their halo exchanges would no longer
      // match.
      if (step == 0) {
        // One step length for the whole sub-step, the same on every process.
        double stable = GetStableTimeStep();
        if (MpiRunning() && mpiSize > 1)
          MPI_Allreduce(MPI_IN_PLACE, &stable, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
        dt = RoutingStepLength(P, stable, S, L);
        stepsInSubStep = 1 + std::trunc(P / dt);
      }
      // Velocities are recomputed in full about once per longest step.
      if (step == refreshStep) refreshStep += static_cast<int>(std::trunc(stepsInSubStep * L / P));
      if (implicit) {
        HandOverToRivers(length);
        FinishImplicitStepRows(length);
      } else {
        ExchangeStorageConcentrations();
        CollectInflowRows(dt);
        FinishRoutingStepRows();
      }
      // The next step reads the depths of the neighbours, so the heads just changed go to the halo
      // first.
      ExchangeFlowHalos(true, false);
      ++step;
      elapsed += dt;
    } while (elapsed < P - S / 2);
  }
  routingStep_ = dt;
  lastStepCount_ = step;
  RegisterSubStep();
}

}  // namespace hydmo
