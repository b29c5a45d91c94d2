// Dump mode of a cell of the soil column's solve (see soil_column_solver_cell.h): the
// snapshot of the column at the start of every solver sub-step, the checks after its
// iteration, and the dump files of a cell the checks flag (soil/soil_column_dump.h).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/dump_settings.h"
#include "core/exit_code.h"
#include "soil/soil_column_solver_cell.h"

namespace hydmo::column_solve {

// Must run before CheckDump in the same sub-step: CheckDump takes its start temperatures from
// these buffers, and WriteDumpFiles takes the whole start state from them. Arrays are copied into
// the workspace and scalars into x.dumpStart, whose array pointers are set only when a file is
// written.
void TakeDumpSnapshot(CellSolve& x) {
  SoilColumnWorkspace& w = x.w;
  const SoilColumn& col = w.column;
  const int S = x.S, n = x.n;
  // The order has to match ColumnDumpRecord::columns. WriteDumpFiles also picks w.theta by its
  // place, index 13, so a reordering here must be carried through there.
  const double* columns[] = {col.ri,   col.ro,       col.suction0, col.thetaK, col.theta0,
                             col.head, col.z,        col.q,        col.qi,     col.thetaS,
                             col.dz,   col.thetaNew, w.thetaR,     w.theta};
  // The pointers stand at index 0 of arrays that begin at −S, so the copy starts S places earlier
  // and takes S + N + 1 values: with S = 3 and N = 10, indices −3..10, 14 values.
  for (size_t a = 0; a < w.dumpColumns.size(); ++a)
    std::copy(columns[a] - S, columns[a] + n + 1, w.dumpColumns[a] - S);
  if (x.heatOn) {
    // The temperature must stay entry 1, which CheckDump and WriteDumpFiles read by number; the
    // text twin takes entries 0 to 4.
    const double* heat[] = {w.liquid,   w.temperature, w.conductivity,   w.latent,
                            w.capacity, w.heatFlux,    w.nextTemperature};
    for (size_t a = 0; a < w.dumpHeat.size(); ++a)
      std::copy(heat[a] - S, heat[a] + n + 1, w.dumpHeat[a] - S);
  }
  if (x.snowOn) {
    // Levels count from 0, so S + 1 values are copied without a shift. Density comes before
    // thickness here, the reverse of ColumnDumpRows.
    const double* levels[] = {x.snow.solid, x.snow.liquid, x.snow.density, x.snow.dz};
    for (size_t a = 0; a < w.dumpSnow.size(); ++a)
      std::copy(levels[a], levels[a] + S + 1, w.dumpSnow[a]);
  }
  const SoilSolverGrids& g = x.g;
  const int r = x.r, c = x.c;
  // Index 0 is copied too, so the buffer needs landUse + 1 places; an index without a grid gives
  // 0.
  for (int k = 0; k <= x.landUse; ++k) {
    const size_t kk = static_cast<size_t>(k);
    w.dumpTranspiration[k] =
        kk < g.realTranspiration.size() ? ValueAt(g.realTranspiration[kk], r, c, 0.0) : 0.0;
  }
  ColumnDumpRecord& d = x.dumpStart;
  d.baseflow = x.baseflowRate;
  d.transpirationLayers = x.lastRoots;
  d.meanSuction = x.lastMeanSuction;
  d.previousInput = x.lastTopRate;
  d.heatStep = x.heatLength;
  d.heatSubsteps = x.heatCount;
  d.heatPerSolverSubstep = x.heatSubsteps;
  d.airTemperature = x.boundary.airTemperature;
  d.upperSnowLayer = ValueAt(g.upperSnowLayer, r, c, x.nodata);
  d.snowSolid = ValueAt(g.snowSolid, r, c, x.nodata);
  d.snowLiquid = ValueAt(g.snowLiquid, r, c, x.nodata);
  d.snowTotal = ValueAt(g.snowTotal, r, c, x.nodata);
  d.solverSubsteps = x.parts;
  d.dt = x.dt;
  d.top = x.cell.top;
  // Kept apart from the record, whose surfaceTemperature is the current value; this one goes into
  // the start row of the text twin.
  x.dumpSurface = x.boundary.surfaceTemperature;
}

// Joins the snapshot with the present state: the binary record points at the start arrays, while
// the text twin gets both sets of rows. Column and snow arrays are not copied again, so the
// snapshot buffers must stay untouched until the files are written.
void WriteDumpFiles(CellSolve& x, const ColumnDumpEvents& e) {
  const SoilColumnWorkspace& w = x.w;
  const SoilSolverGrids& g = x.g;
  // The scalars of the sub-step start, then the arrays and what belongs to now.
  ColumnDumpRecord record = x.dumpStart;
  record.snowSlots = x.S;
  record.layerCount = x.n;
  record.landUseCount = x.landUse;
  record.realTranspiration = w.dumpTranspiration;
  for (size_t a = 0; a < record.columns.size(); ++a) record.columns[a] = w.dumpColumns[a];
  record.heat = x.heatOn;
  // Without heat transfer the snapshot leaves these buffers unfilled, so the record must not point
  // at them.
  if (x.heatOn)
    for (size_t a = 0; a < record.heatColumns.size(); ++a) record.heatColumns[a] = w.dumpHeat[a];
  record.snow = x.snowOn;
  if (x.snowOn)
    for (size_t a = 0; a < record.snowLevels.size(); ++a) record.snowLevels[a] = w.dumpSnow[a];
  record.soilType = static_cast<int>(g.soilTypes[x.r][x.c]);
  // The land-use values 1..n of the cell, nodata where it has no layer.
  std::vector<double> landUse(static_cast<size_t>(x.landUse) + 1, x.nodata);
  for (int k = 1; k <= x.landUse; ++k) {
    const size_t kk = static_cast<size_t>(k);
    if (kk < g.landUse.size()) landUse[kk] = ValueAt(g.landUse[kk], x.r, x.c, x.nodata);
  }
  // The record only borrows this pointer; the vector lives until the function returns, after the
  // files are written.
  record.landUse = landUse.data();
  const SoilSolverStep& t = x.step;
  record.hour = t.hour;
  record.day = t.day;
  record.month = t.month;
  record.year = t.year;
  record.surfaceTemperature = x.boundary.surfaceTemperature;

  ColumnDumpRows now, start;
  if (x.snowOn) {
    now.solid = x.snow.solid;
    now.liquid = x.snow.liquid;
    now.thickness = x.snow.dz;
    now.density = x.snow.density;
    start.solid = w.dumpSnow[0];
    start.liquid = w.dumpSnow[1];
    start.density = w.dumpSnow[2];
    start.thickness = w.dumpSnow[3];
  }
  if (x.heatOn) {
    // The values follow the field order of ColumnDumpRows. The assignment replaces the whole
    // struct, so the snow pointers set above are passed through; without snow they stay null.
    now = ColumnDumpRows{now.solid,
                         now.liquid,
                         now.thickness,
                         now.density,
                         w.theta,
                         w.liquid,
                         w.temperature,
                         w.conductivity,
                         w.latent,
                         w.capacity,
                         x.boundary.surfaceTemperature};
    start.theta = w.dumpColumns[13];
    start.liquidShare = w.dumpHeat[0];
    start.temperature = w.dumpHeat[1];
    start.conductivity = w.dumpHeat[2];
    start.liquidDerivative = w.dumpHeat[3];
    start.capacity = w.dumpHeat[4];
    start.surfaceTemperature = x.dumpSurface;
  }
  // A travelling link cell is named by its own place in the grid.
  int row = x.r, column = x.c;
  // In the exchange row, c is an index into exchangeCells rather than a grid column. Only the file
  // name uses the translated place; the grid reads above keep x.r and x.c.
  if (x.r == t.exchangeRow && g.exchangeCells != nullptr) {
    row = g.exchangeCells[x.c].row;
    column = g.exchangeCells[x.c].column;
  }
  const std::string name = ColumnDumpFileName(x.context.parameters.rank, e, x.heatOn, row, column,
                                              x.substepsRun + 1, t.year, t.month, t.day, t.hour);
  if (WriteColumnDumpFiles(name, record, now, start)) return;
  const SoilDumpSettings& settings = x.context.dump;
  // The exchange sets the flag and returns its old value in one atomic step, so when several
  // threads fail together only one goes on to warn. Without a flag each failure is reported.
  if (settings.warned != nullptr && settings.warned->exchange(true)) return;
  if (DiagnosticsStream* diag = x.context.diagnostics) {
#pragma omp critical(hydmo_diagnostics)
    *diag << "WARNING: the dump file " << name
          << " could not be written; the run goes on (no further dump file that cannot be "
             "written is reported)"
          << kEndEntry;
  }
}

// Reads the state, claims a dump event if a check fired, writes the files if the claim allows,
// then either stops the run or repairs the state in place.
void CheckDump(CellSolve& x) {
  const SoilDumpSettings& settings = x.context.dump;
  SoilColumnWorkspace& w = x.w;
  // With a heat flux as lower boundary there is no temperature below layer N to compare with,
  // which NaN marks.
  const double bottom =
      x.heatOn && !x.boundary.lowerHeatFlux ? x.boundary.lowerTemperature : std::nan("");
  ColumnDumpCheck in;
  in.snowSlots = x.S;
  in.layerCount = x.n;
  in.top = x.cell.top;
  in.baseflow = x.baseflowRate;
  in.theta = w.theta;
  in.thetaS = w.column.thetaS;
  if (x.heatOn) {
    in.temperature = w.temperature;
    in.startTemperature = w.dumpHeat[1];
    in.surface = x.boundary.Surface();
    in.bottomStart = in.bottom = bottom;
  }
  const ColumnDumpEvents e = CheckColumnState(in);
  if (!e.Any()) return;
  const DumpSettings& options = settings.options;
  // Without a shared counter each event may write its files and the count stays 0.
  const DumpClaim claim = settings.counter != nullptr
                              ? ClaimDumpEvent(*settings.counter, options.maxDumpFiles)
                              : DumpClaim{true, 0};
  // The files come before the repair, so that their current rows show the values that were
  // flagged.
  if (claim.write) WriteDumpFiles(x, e);
  DiagnosticsStream* diag = x.context.diagnostics;
  // Stopping takes precedence over repairing, and it happens even when the file limit kept this
  // event from being written.
  if (options.closeAfterDump) {
    if (diag != nullptr) {
#pragma omp critical(hydmo_diagnostics)
      *diag << "FATAL: " << CloseAfterDumpText() << kEndEntry;
    }
    // Thrown outside the critical block, because OpenMP does not let an exception leave such a
    // region.
    ThrowExitCode(exit_codes::kCloseAfterDump);
  }
  if (!options.repairAfterDump) return;
  ColumnRepair repair;
  repair.layerCount = x.n;
  // The repair writes through these pointers into the cell and the workspace, so the solve goes on
  // with the corrected values.
  repair.baseflow = &x.baseflowRate;
  repair.theta = w.theta;
  repair.thetaS = w.column.thetaS;
  if (x.heatOn) {
    repair.temperature = w.temperature;
    repair.startTemperature = w.dumpHeat[1];
    repair.airSurface = x.boundary.nFactor * x.boundary.airTemperature;
    repair.bottomStart = repair.bottom = bottom;
  }
  RepairColumnState(e, repair);
  // With a limit of 5, events 1 to 4 give the plain text, event 5 adds the note, and from event 6
  // on the text is empty and nothing is logged, though the repair is still made.
  const std::string text = RepairAfterDumpText(claim.count, options.maxDumpFiles);
  if (!text.empty() && diag != nullptr) {
#pragma omp critical(hydmo_diagnostics)
    *diag << "DEBUG: " << text << kEndEntry;
  }
}

}  // namespace hydmo::column_solve
