// The solve of one soil column through one coupling sub-step: input split, ponding,
// macropores, root uptake and soil evaporation, the exchange with the groundwater model,
// the Picard iteration of the Richards equation (the operations of UnsaturatedZoneModel),
// the groundwater table, runoff, and the cell's output grids and control-point rows.
//
// SolveSoilColumn reads and writes only the grid and stack elements of its own cell
// (through SoilSolverGrids) and the thread's SoilColumnWorkspace; it needs no MPI, so a
// test can call it on one column. The row loop around it is
// UnsaturatedZoneModel::SolveSoilColumnRows.
#pragma once

#include <string>
#include <vector>

#include "core/grid_allocator.h"
#include "soil/river_exchange.h"
#include "soil/soil_column.h"

namespace hydmo {

class LandUseRecord;
class UnsaturatedZoneModel;
struct ControlPointBuffer;

// The grids and stacks the column solve reads and writes, looked up once by name; null
// where the run has none. Land-use arrays are indexed by layer k (0..n for the
// transpiration grids, 1..n for the others).
struct SoilSolverGrids {
  bool bound = false;
  GridMatrix zone = nullptr;  // "zonegrid_soilmodel"
  GridMatrix mpiRegions = nullptr;
  GridMatrix soilTypes = nullptr;                  // "soil_types", index into the soil table
  GridMatrix glacier = nullptr;                    // "GlacierizedCells"
  GridMatrix master = nullptr;                     // "MasterHydrologicResponseUnits"
  GridMatrix riverLinks = nullptr;                 // "river_links"
  GridMatrix riverDepth = nullptr;                 // "river_depth", m
  GridMatrix riverWidth = nullptr;                 // "river_width", m
  GridMatrix kolmation = nullptr;                  // "kolmation"
  GridMatrix lakeCodes = nullptr;                  // "lake_codes"
  GridMatrix topInput = nullptr;                   // water at the top of the column, mm per step
  GridMatrix potentialEvaporation = nullptr;       // mm per step
  std::vector<GridMatrix> potentialTranspiration;  // "pot_transpiration<k>", mm per step
  std::vector<GridMatrix> realTranspiration;       // "real_transpiration<k>", mm
  std::vector<GridMatrix> landUse;                 // "landuse<k>", land-use code
  std::vector<GridMatrix> coverage;                // "vegetation_coverage_degree<k>"
  std::vector<GridMatrix> rootDepth;               // "root_depth<k>", m
  std::vector<GridMatrix> leafAreaIndex;           // "leaf_area_index<k>"
  std::vector<GridMatrix> canopyResistance;        // "SurfaceCanopyResistance<k>"
  std::vector<GridMatrix> interceptionResistance;  // "SurfaceIntercepResistance<k>"
  std::vector<GridMatrix> roughness;               // "RoughnessLength<k>"
  GridMatrix albedo = nullptr;
  GridMatrix evaporationResistance = nullptr;  // "SurfaceEvaporationResistance"
  GridMatrix snowSolid = nullptr;              // "snowstorage_solid", mm
  GridMatrix maxPonding = nullptr;             // "max_ponding_storage", mm
  GridMatrix ponding = nullptr;                // "ponding_storage", mm
  GridMatrix clayDepth = nullptr;              // "clay_depth", m
  GridMatrix drainageDepth = nullptr;          // "drainage_depth", m
  GridMatrix drainageDistance = nullptr;       // "drainage_distance", m
  GridMatrix drainageLevel = nullptr;          // "drainage_level", layer of the drains
  GridMatrix slope = nullptr;                  // "tangens_beta"
  GridMatrix groundwaterDistance = nullptr;    // m, negative below the surface
  GridMatrix groundwaterLevel = nullptr;       // layer of the table, as a real
  GridMatrix thetaAtTable = nullptr;           // "Theta_in_GWLEVEL"
  GridMatrix baseflow = nullptr;               // m/s in, mm of the coupling sub-step out
  GridMatrix siltingUp = nullptr;              // "DirectRunoffSiltingUp" or "SurfStorSiltingUp"
  bool siltingUpIsStorage = false;             // the grid is "SurfStorSiltingUp"
  GridMatrix irrigationCodes = nullptr;
  GridMatrix irrigationAmounts = nullptr;
  GridMatrix realEvaporation = nullptr;
  GridMatrix directflow = nullptr;
  GridMatrix interflow = nullptr;
  GridMatrix drainageFlow = nullptr;
  GridMatrix riverInfiltration = nullptr;
  GridMatrix riverExfiltration = nullptr;
  GridMatrix macroporeInfiltration = nullptr;
  GridMatrix recharge = nullptr;     // "groundwater_recharge"
  GridMatrix percolation = nullptr;  // "Percolation"
  GridMatrix uprise = nullptr;       // "Capillar_Uprise"
  GridMatrix infiltrationExcess = nullptr;
  GridMatrix totalInfiltration = nullptr;
  GridMatrix substeps = nullptr;              // "number_of_substeps"
  GridMatrix rootZoneContent = nullptr;       // "SB_1_grid"
  GridMatrix rootZoneSuction = nullptr;       // "MeanThetaInRootZone"
  GridMatrix profileWater = nullptr;          // "SB_2_grid", mm
  GridMatrix rootGrid = nullptr;              // "ROOTgrid", mm
  GridMatrix storageCoefficient = nullptr;    // "gw_storage_coeff_1"
  GridMatrix etrRatio = nullptr;              // "ETR2ETP"
  GridMatrix upperIrrigationLimit = nullptr;  // "SBHIGH_grid"
  StackMatrix theta = nullptr;
  StackMatrix hydraulicHeads = nullptr;
  StackMatrix geodeticHeads = nullptr;
  StackMatrix qDown = nullptr;  // "q_down"
  // Land-use record of each code 0..largest code; 0: none.
  std::vector<int> landUseRecordOf;
};

// What one call of the row loop shares with every cell.
struct SoilSolverStep {
  int minute = 0, hour = 0, day = 0, month = 0, year = 0;
  int exchangeRow = -1;                  // the re-infiltration exchange row of this call; -1: none
  bool riverCellsInExchangeRow = false;  // river-link cells wait for the exchange row
  double couplingSeconds = 0;            // length of the coupling sub-step, s
  RiverExchangeRecord* riverRecords = nullptr;  // 0..sub-basin count; null: none
  // "etr-detail", "interflow" and "Otherdata" of the control cell; null: not on this process.
  ControlPointBuffer* pointBuffers[3] = {nullptr, nullptr, nullptr};
};

// What the iteration left unfinished, per thread and then per process.
struct SoilSolverCounters {
  long unconverged = 0;  // sub-steps that ended at the iteration limit
  double largestRemainingChange = 0;
  double largestImbalance = 0;  // |Δ profile − Σ boundary amounts| / throughput of a sub-step
};

// Solver and heat sub-steps of a cell from the counts of the water and heat criteria.
struct SubstepCounts {
  int water = 1;         // solver sub-steps
  int heat = 1;          // heat sub-steps of the coupling sub-step
  int heatPerWater = 1;  // heat sub-steps per solver sub-step
};
SubstepCounts CombineSubstepCounts(int heat, int water);

// Per-layer arrays of one column, sized once per thread from the largest layer counts.
// Everything a cell uses is cleared at its set-up.
class SoilColumnWorkspace {
 public:
  void Allocate(int layers, int snowSlots, int landUseLayers);
  void Clear();
  int Layers() const { return layers_; }
  int SnowSlots() const { return snow_; }

  SoilColumn column;        // the operations' view of the arrays below
  double* theta = nullptr;  // the column's content, carried between sub-steps
  double* thetaR = nullptr;
  double* extraction = nullptr;
  double* evaporation = nullptr;
  double* inflowGw = nullptr;   // from below by a negative baseflow; 0: above the column
  double* outflowGw = nullptr;  // to a positive baseflow
  double* etrDetail = nullptr;
  double* rootFraction = nullptr;
  double* rootWeight = nullptr;
  double* macroCapacity = nullptr;
  double* macroRate = nullptr;
  double* uptake = nullptr;           // root uptake booked per layer, m/s
  double* soilEvaporation = nullptr;  // soil evaporation booked per layer, m/s
  double* potential = nullptr;        // land-use layers 0..n, mm of the sub-step
  double* real = nullptr;             // land-use layers 0..n, mm of the coupling sub-step
  SoilSolverCounters counters;

 private:
  std::vector<double> storage_;
  int layers_ = 0;
  int snow_ = 0;
  int landUse_ = 0;
};

// Advances the cell (row, col) through one coupling sub-step, or treats it as fully
// glacierized, or passes it over, and appends the control-cell rows. A fatal error is
// written and thrown as ExitCode.
void SolveSoilColumn(const UnsaturatedZoneModel& model, const SoilSolverGrids& g,
                     const SoilSolverStep& step, int row, int col, SoilColumnWorkspace& w);

}  // namespace hydmo
