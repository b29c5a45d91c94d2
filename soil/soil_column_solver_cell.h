// What the files of the soil column's solve share about one cell in the solve: its
// CellSolve with the values its solver sub-steps carry, what one sub-step hands from phase
// to phase, and the operations of the solve that live beside their kin: the dump mode of
// the cell (soil_column_dump_cell.cpp) and its outputs (soil_column_outputs.cpp). Only the
// solve's own files include it; everything else goes through soil/soil_column_solver.h.
#pragma once

#include <vector>

#include "core/missing_value.h"
#include "soil/soil_column_dump.h"
#include "soil/soil_column_solver.h"

namespace hydmo::column_solve {

inline double ValueAt(GridMatrix g, int r, int c, double fallback) {
  return g != nullptr ? g[r][c] : fallback;
}

inline void AddTo(GridMatrix g, int r, int c, double v) {
  if (g != nullptr) g[r][c] += v;
}

inline void SetTo(GridMatrix g, int r, int c, double v) {
  if (g != nullptr) g[r][c] = v;
}

// One cell in the solve: what it reads, its workspace and the values that every solver
// sub-step reads or carries on to the next.
struct CellSolve {
  CellSolve(const SoilSolverContext& solverContext, const SoilSolverStep& solverStep, int row,
            int col, SoilColumnWorkspace& workspace)
      : context(solverContext),
        g(solverContext.grids),
        step(solverStep),
        w(workspace),
        r(row),
        c(col) {}

  const SoilSolverContext& context;
  const SoilSolverGrids& g;
  const SoilSolverStep& step;
  SoilColumnWorkspace& w;
  const int r, c;
  const int n = context.column.layerCount;
  const int landUse = context.parameters.landUseLayerCount;
  const double nodata = context.parameters.nodata;
  const bool groundwaterModel = context.parameters.groundwaterModel;
  const bool layeredSnow = context.parameters.layeredSnowSwitch > 0;
  const bool heatOn = context.heat.on && g.soilTemperature != nullptr && w.HasHeat();
  const int S = w.SnowSlots();
  // The snow layers take part with heat transfer only.
  const bool snowOn = layeredSnow && heatOn && context.snow.on && S > 0;

  // Set up once.
  const SoilRecord* soil = nullptr;
  SoilColumnParameters p;
  int zoneIndex = 0;
  double substepCount = 1;  // coupling sub-steps of the time step, at least 1
  double topInput = 0;      // mm per time step
  int nw = 0;               // solver sub-steps
  double dt = 0;            // s, of a solver sub-step
  double cf = 0;            // mm per (m/s): 1000 · dt
  // Shares of the coupling sub-step in the current solver sub-step: nw, doubled by each
  // halving.
  double parts = 1;
  int substepsRun = 0;  // solver sub-steps kept
  // Kept above the tolerance: their number, the largest remaining change with its
  // iterations, and the length of the sub-steps, s.
  int unconverged = 0;
  double remainingChange = 0;
  int remainingIterations = 0;
  double unconvergedLength = 0;
  bool ponding = false;   // a positive grids::kMaxPondingStorage
  double maxPonding = 0;  // mm
  // Water that stood on the surface when the silting-up model took its turn (booked as
  // runoff where it arose), mm of the coupling sub-step: what the crust admitted of it,
  // which is in the top input, and what it did not admit, which joins the silting-up runoff.
  double standingInput = 0;
  double standingPassing = 0;
  const IrrigationRecord* irrigation = nullptr;
  double wellWater = 0;  // mm the cell's well applied in the step, drawn from its column
  RiverCell river;
  int linkCode = 0;
  bool linkValid = false;
  SoilColumnCell cell;
  bool small = false;  // the redistribution on fixed buffers
  // Carried from one solver sub-step to the next.
  double pond = 0;            // ponded water, mm
  double baseflowRate = 0;    // m/s
  double baseflowAmount = 0;  // mm of the coupling sub-step
  // Baseflow the groundwater model took and the column could not give yet, m: given
  // first whenever the column can.
  double baseflowOwed = 0;
  double largestRoot = 0;   // m
  double tableAtStart = 0;  // table of the last sub-step's start, m a.s.l.
  double tableNow = 0;      // table after the last sub-step, m a.s.l.
  // Heat transfer.
  int heatCount = 1;     // heat sub-steps of the coupling sub-step
  int heatPerWater = 1;  // heat sub-steps per solver sub-step
  double heatStep = 0;   // s
  // Those of the current solver sub-step: a half of a failed sub-step takes half of its
  // heat sub-steps, of the same length.
  int heatSubsteps = 1;
  double heatLength = 0;   // s
  HeatBoundary boundary;   // surface and lower boundary of the cell
  double cellNFactor = 1;  // of the cell's land use, where no snow sets the surface
  // Layered snow.
  SnowLevels snow;         // the cell's levels with the column's arrays
  double snowOutflow = 0;  // mm drained beyond soil layers 1 and 2, of the coupling sub-step
  double reachedSoil = 0;  // mm through the soil surface under snow
  double lateralSnow = 0;  // mm of lateral outflow of the snow layers
  // What dump mode records of the sub-steps before.
  int lastRoots = 0;           // layers of the last transpiration distribution
  double lastMeanSuction = 0;  // of the last conductivity step, m
  double lastTopRate = 0;      // infiltration input rate of the last sub-step, m/s
  // Dump mode: the scalars of the current sub-step's start (the arrays are the
  // workspace's), and its surface temperature, renewed under snow by every heat sub-step.
  ColumnDumpRecord dumpStart;
  double dumpSurface = 0;

  // A value of the cell's sub-basin; 0 without one.
  double SubbasinValue(const std::vector<double>& v) const {
    return zoneIndex >= 0 && static_cast<size_t>(zoneIndex) < v.size()
               ? v[static_cast<size_t>(zoneIndex)]
               : 0.0;
  }
  double SubbasinValue(std::vector<double> SubbasinParameterTable::*values) const {
    return context.subbasins.parameters != nullptr
               ? SubbasinValue(context.subbasins.parameters->*values)
               : 0.0;
  }
  // A land-use layer with a code in this cell.
  bool HasLandUse(int k) const {
    const size_t kk = static_cast<size_t>(k);
    return kk < g.landUse.size() && g.landUse[kk] != nullptr &&
           !IsMissingValue(g.landUse[kk][r][c]);
  }
};

// What one solver sub-step hands from one phase to the next.
struct Substep {
  double input = 0;              // water at the top of the column, mm
  double evaporationDemand = 0;  // potential soil evaporation, mm
  double siltingRunoff = 0;      // mm
  double snowRunoff = 0;         // mm
  double startWater = 0;         // in the profile, m
  double topRate = 0;            // into the soil, m/s
  double macropores = 0;         // mm
  int table = 1;                 // table layer at the start of the sub-step
  int deepestEvaporation = 1;
  double soilEvaporation = 0;  // mm
  double thetaAtTable = 0;     // content of the table layer
  int G = 1;                   // table layer after the exchange with the groundwater model
  double baseflowRest = 0;     // baseflow the column could not give, m/s
  double baseflowGiven = 0;    // what it gave (negative: took), m/s
  ColumnExchangeTotals totals;
  int iterations = 0;
  double error = 0;          // largest change of the last iteration
  bool converged = true;     // within the tolerance at the end of the iteration
  double clampWater = 0;     // m the clamp of the contents added
  double recharge = 0;       // mm
  double q0 = 0;             // flux through the surface, m/s
  bool snowCovered = false;  // snow layers took part in the iteration
  int iterationTop = 0;      // `top` of the iteration
  double snowFill = 0;       // m the drained snow water added to soil layers 1 and 2
  double snowOutflow = 0;    // mm the drainage of the snow gave off beyond the soil
  double excess = 0;         // infiltration excess, mm
  double runoffRate = 0;     // direct runoff, m/s
  // Water that stood on the surface before (booked as runoff where it arose), mm: in the
  // water at the top, in the silting-up runoff, and what of it leaves with the direct
  // runoff. It leaves first: only the direct runoff and the infiltration excess beyond it
  // are the sub-step's own (bookedExcess).
  double carriedInput = 0;
  double carriedPassing = 0;
  double carriedRunoff = 0;
  double bookedExcess = 0;  // infiltration excess of the sub-step's own water, mm
};

// ---- outputs (soil_column_outputs.cpp) ----

// The rows of the control cell, filled from the grids as they stand.
void AppendControlRows(const SoilSolverContext& context, const SoilSolverStep& step, int r, int c,
                       const SoilColumnWorkspace& w, double cf);
// Outputs of the sub-step: the root-zone and profile values, the sub-step's amounts added
// to the cell's grids, the table grids, and the balance of the profile.
void WriteSubstepOutputs(CellSolve& x, const Substep& s);
// Outputs of the cell after its last sub-step: the storage coefficient of the groundwater
// model, the baseflow of the coupling sub-step, the ETR/ETP ratio of irrigated cells and
// the column written back into the stacks.
void WriteCellOutputs(CellSolve& x);
// Heat outputs of the cell: the thaw depth, the frozen soil below the groundwater table,
// the colmation of the groundwater model's first layer, and the temperatures and liquid
// shares written back.
void WriteHeatOutputs(CellSolve& x);
// Snow outputs of the cell: its layers written back into the snow stacks, the totals of
// level 0 and of the snow model's storages, the melt, the water that reached the soil as
// the top input, and the snow outflow as direct runoff.
void WriteSnowOutputs(CellSolve& x);

// ---- dump mode (soil_column_dump_cell.cpp) ----

// The state of the cell at the start of a solver sub-step, for its dump files.
void TakeDumpSnapshot(CellSolve& x);
// The cell's dump files: the state at the sub-step start and, in the text twin, now.
void WriteDumpFiles(CellSolve& x, const ColumnDumpEvents& e);
// The dump checks after the iteration: a flagged cell writes its dump files while the
// maximum allows, and stops the run or has its state repaired as the command line asks.
void CheckDump(CellSolve& x);

}  // namespace hydmo::column_solve
