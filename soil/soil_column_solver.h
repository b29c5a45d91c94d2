// The solve of one soil column through one coupling sub-step, in named phases: the input
// split, ponding, macropores, root uptake and soil evaporation, the exchange with the
// groundwater model, the Picard iteration of the Richards equation (soil/soil_column.h),
// the groundwater table, runoff, and the cell's output grids and control-point rows.
//
// SolveSoilColumn takes everything it reads of the run from a SoilSolverContext: settings,
// tables and the grids bound by name once. It reads and writes only the grid and stack
// elements of its own cell and the thread's SoilColumnWorkspace, and it needs neither MPI
// nor the soil model, so a test builds a context by hand and calls it on one column. The
// soil model fills the context and runs the row loop around it
// (UnsaturatedZoneModel::SolveSoilColumnRows).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <string>
#include <vector>

#include "config/irrigation_table.h"
#include "config/land_use_table.h"
#include "core/dump_settings.h"
#include "core/grid_allocator.h"
#include "soil/river_exchange.h"
#include "soil/runoff_concentration.h"
#include "soil/snow_layers.h"
#include "soil/soil_column.h"
#include "soil/soil_column_solutes.h"

namespace hydmo {

class DiagnosticsStream;
class LandUseRecord;
class SoilRecord;

// The grids and stacks of the soil column, bound by name once; null where the run has
// none. Land-use arrays are indexed by layer k (0..n for the transpiration grids, 1..n for
// the others).
struct SoilSolverGrids {
  bool bound = false;
  GridMatrix zone = nullptr;  // grids::kSoilModelZones
  GridMatrix mpiRegions = nullptr;
  GridMatrix soilTypes = nullptr;                  // grids::kSoilTypes, index into the soil table
  GridMatrix glacier = nullptr;                    // grids::kGlacierizedCells
  GridMatrix master = nullptr;                     // grids::kMasterHydrologicResponseUnits
  GridMatrix thawDepth = nullptr;                  // grids::kThawDepth, m
  GridMatrix riverLinks = nullptr;                 // grids::kRiverLinks
  GridMatrix riverDepth = nullptr;                 // grids::kRiverDepth, m
  GridMatrix riverWidth = nullptr;                 // grids::kRiverWidth, m
  GridMatrix kolmation = nullptr;                  // grids::kRiverBedColmation
  GridMatrix lakeCodes = nullptr;                  // grids::kLakeCodes
  GridMatrix topInput = nullptr;                   // water at the top of the column, mm per step
  GridMatrix potentialEvaporation = nullptr;       // mm per step
  std::vector<GridMatrix> potentialTranspiration;  // grids::kPotentialTranspiration, mm per step
  std::vector<GridMatrix> realTranspiration;       // grids::kRealTranspiration, mm
  std::vector<GridMatrix> landUse;                 // grids::kLandUseOfLayer, land-use code
  std::vector<GridMatrix> coverage;                // grids::kVegetationCover
  std::vector<GridMatrix> rootDepth;               // grids::kRootDepth, m
  std::vector<GridMatrix> leafAreaIndex;           // grids::kLeafAreaIndex
  std::vector<GridMatrix> canopyResistance;        // grids::kCanopyResistance
  std::vector<GridMatrix> interceptionResistance;  // grids::kInterceptionResistance
  std::vector<GridMatrix> roughness;               // grids::kRoughnessLength
  GridMatrix albedo = nullptr;
  GridMatrix evaporationResistance = nullptr;  // grids::kSurfaceEvaporationResistance
  GridMatrix snowSolid = nullptr;              // grids::kSolidSnowStorage, mm
  GridMatrix airTemperature = nullptr;         // grids::kTemperature, °C
  GridMatrix lowerTemperature = nullptr;       // grids::kLowerBoundaryTemperature, °C
  GridMatrix lowerHeatFlux = nullptr;          // grids::kLowerBoundaryHeatFlux, W/m²
  GridMatrix maxPonding = nullptr;             // grids::kMaxPondingStorage, mm
  GridMatrix ponding = nullptr;                // grids::kPondingStorage, mm
  GridMatrix clayDepth = nullptr;              // grids::kClayDepth, m
  GridMatrix drainageDepth = nullptr;          // grids::kDrainageDepth, m
  GridMatrix drainageDistance = nullptr;       // grids::kDrainageDistance, m
  GridMatrix drainageLevel = nullptr;          // grids::kDrainageLevel, layer of the drains
  GridMatrix slope = nullptr;                  // grids::kSlopeTangent
  GridMatrix groundwaterDistance = nullptr;    // m, negative below the surface
  GridMatrix groundwaterLevel = nullptr;       // layer of the table, as a real
  GridMatrix thetaAtTable = nullptr;           // grids::kThetaAtGroundwaterTable
  GridMatrix baseflow = nullptr;               // m/s in, mm of the coupling sub-step out
  // The baseflow the groundwater model took from the cell and its column could not give
  // yet, mm (the soil model's own state); null without the groundwater model.
  GridMatrix baseflowOwed = nullptr;
  GridMatrix siltingUp =
      nullptr;  // grids::kSiltingUpDirectRunoff or grids::kSiltingUpSurfaceStorage
  bool siltingUpIsStorage = false;  // the grid is grids::kSiltingUpSurfaceStorage
  // Water that stands on the surface was booked as runoff where it arose. With the
  // silting-up model's runoff grid: the water that stood on the surface when the silting-up
  // model took its turn in this step (the soil model's copy of
  // grids::kSiltingUpSurfaceStorage), mm; the crust admitted it first. Null otherwise.
  GridMatrix standingWater = nullptr;
  // Of the direct runoff of the coupling sub-step, the water that stood on the surface
  // before, mm: it goes on to the surface routing but is no runoff of this step. Null
  // without a silting-up grid.
  GridMatrix carriedRunoff = nullptr;
  GridMatrix irrigationCodes = nullptr;
  GridMatrix irrigationAmounts = nullptr;
  GridMatrix realEvaporation = nullptr;
  GridMatrix directflow = nullptr;
  GridMatrix interflow = nullptr;
  GridMatrix drainageFlow = nullptr;
  GridMatrix riverInfiltration = nullptr;
  GridMatrix riverExfiltration = nullptr;
  GridMatrix macroporeInfiltration = nullptr;
  GridMatrix recharge = nullptr;     // grids::kGroundwaterRecharge
  GridMatrix percolation = nullptr;  // grids::kPercolation
  GridMatrix uprise = nullptr;       // grids::kCapillaryRise
  GridMatrix infiltrationExcess = nullptr;
  GridMatrix totalInfiltration = nullptr;
  GridMatrix substeps = nullptr;              // grids::kSubstepCount
  GridMatrix rootZoneContent = nullptr;       // grids::kRootZoneSoilWater
  GridMatrix rootZoneSuction = nullptr;       // grids::kMeanRootZoneTheta
  GridMatrix profileWater = nullptr;          // grids::kProfileSoilWater, mm
  GridMatrix rootGrid = nullptr;              // grids::kRootDepthOutput, mm
  GridMatrix storageCoefficient = nullptr;    // grids::kGroundwaterStorageCoefficient
  GridMatrix etrRatio = nullptr;              // grids::kRealToPotentialEvapotranspiration
  GridMatrix upperIrrigationLimit = nullptr;  // grids::kUpperIrrigationLimit
  StackMatrix theta = nullptr;
  StackMatrix hydraulicHeads = nullptr;
  StackMatrix geodeticHeads = nullptr;
  StackMatrix qDown = nullptr;  // grids::kLayerFluxes
  // Heat transfer.
  StackMatrix soilTemperature = nullptr;  // grids::kSoilTemperature, °C
  StackMatrix liquidFraction = nullptr;   // grids::kSoilIce, liquid share of the water
  GridMatrix thawDepthGrid = nullptr;     // grids::kThawDepthOutput, m
  GridMatrix frozenSoilInGroundwater =
      nullptr;                             // grids::kFrozenSoilInGroundwater, m below the table
  GridMatrix colmationFrozen = nullptr;    // grids::kFrozenColmation 1
  GridMatrix colmationUnfrozen = nullptr;  // grids::kUnfrozenColmation 1
  GridMatrix colmation = nullptr;          // grids::kGroundwaterColmation 1; null unless both above
  // Layered snow: the cell's snow levels 0..S (level i is the column's index i − S), the
  // level of its uppermost snow layer and what the snow model gives and takes back.
  StackMatrix snowLayerSolid = nullptr;         // grids::kLayeredSnowSolid, mm
  StackMatrix snowLayerLiquid = nullptr;        // grids::kLayeredSnowLiquid, mm
  StackMatrix snowLayerThickness = nullptr;     // grids::kSnowLayerThickness, m
  StackMatrix snowLayerDensity = nullptr;       // grids::kSnowDensity, share of water's
  StackMatrix snowLayerTemperature = nullptr;   // grids::kSnowLayerTemperature, °C
  StackMatrix snowLayerTheta = nullptr;         // grids::kSnowLayerTheta
  StackMatrix snowLayerHeads = nullptr;         // grids::kSnowLayerHydraulicHeads, m
  StackMatrix snowLayerElevation = nullptr;     // grids::kSnowLayerGeodeticHeights, m
  StackMatrix snowLayerFluxes = nullptr;        // grids::kSnowLayerFluxes, m/s
  GridMatrix upperSnowLayer = nullptr;          // grids::kUppermostSnowLayer; S + 1: no snow
  GridMatrix snowSurfaceTemperature = nullptr;  // grids::kSnowSurfaceTemperature, K
  GridMatrix energyBalance = nullptr;           // grids::kSnowEnergyBalance
  GridMatrix rainFraction = nullptr;            // grids::kRainFraction, mm
  GridMatrix snowLiquid = nullptr;              // grids::kLiquidSnowStorage, mm
  GridMatrix snowTotal = nullptr;               // grids::kTotalSnowStorage, mm
  GridMatrix snowMelt = nullptr;                // grids::kSnowMelt, mm
  // With layered snow the columns read the step's top input from a copy (topInput) and the
  // top input grid itself receives the water that reached the soil under the snow.
  GridMatrix topInputReceived = nullptr;
  // Per cell, the date (as SoilSolverStep::DateKey) of the last step whose kept unconverged
  // sub-steps were warned about: the coupling sub-steps of a step warn about a cell once.
  // Null: every call warns.
  GridMatrix warnedStep = nullptr;
  // The same marks for the columns 0..N-1 of the exchange row (a link cell always travels
  // to the same column of its link's owner), and the cell each of them holds, for the
  // warning to name its row and column; null: its cells warn in every call.
  double* exchangeWarnedStep = nullptr;
  const RiverLinkCell* exchangeCells = nullptr;
};

// "[heat_transfer]" as the column solve reads it.
struct SoilHeatSettings {
  bool on = false;
  int method = 0;  // below 11 explicit steps; from 11 the implicit step (from 12 with water)
  HeatConstants constants;
  double waterHeatCapacity = 4187;  // "dTModCWater", J/(kg·K)
  double iceHeatCapacity0 = 2090;   // "dTModCIce0", at 0 °C
  double iceHeatCapacity20 = 1940;  // "dTModCIce20", at −20 °C
  double liquidForStatistic = 0.5;  // "dTModSEForStat": liquid share of frozen soil
  double shortestStep = 60;         // "dTModShortestStep", s
  double longestStep = 1800;        // "dTModLongestStep", s
  double nFactorFreezing = 1;       // "dTModNFactorFreezing"
  double nFactorThawing = 1;        // "dTModNFactorThawing"
  double stepSeconds = 0;           // the whole time step, s
  // Heat sub-steps that would repeat one that changed no temperature are not run (the
  // same result); off only to show that.
  bool skipUnchanged = true;
};

// The layered snow of the columns.
struct SoilSnowSettings {
  bool on = false;  // layered snow with heat transfer and its stacks bound
  SnowDrainageSettings drainage;
  double stepMinutes = 60;  // the time step, for the energy a single layer can take
};

// "[unsatzon_tuning]": the soil-water iteration.
struct SoilTuningParameters {
  double maxError = 1e-5;      // "max_error", tolerance
  double maxIterations = 100;  // "max_iterations", iteration limit
};

// The settings of the run that the column solve reads.
struct SoilSolverParameters {
  int method = 2;                         // SoilModelMethod: 2 fixed, 3 dynamic sub-steps
  double shortestStep = 0;                // s, shortest dynamic sub-step (method 3)
  int substepCount = 1;                   // coupling sub-steps of the time step
  int surfaceWaterInteraction = 0;        // 1 river exchange; 2 and more re-infiltration
  int lakeFlowControl = 0;                // "[lake_model]" flow control parameter
  bool groundwaterModel = false;          // the groundwater model is on
  bool externalGroundwaterTable = false;  // an external model gives the table
  int layeredSnowSwitch = 0;              // "[LayeredSnowModel]"; on above 0
  int landUseLayerCount = 1;
  // The soil's evaporation demand is the bare share (1 − cover) of what snow, intercepted
  // and ponded water left of land-use layer 1's potential transpiration, which holds the
  // cell's whole potential (evapotranspiration methods 2 to 4); else grids::
  // kPotentialEvaporation, a demand of its own beside the layers' (Penman-Monteith).
  bool soilEvaporationFromLayer1 = false;
  double nodata = -9999;
  double cellSize = 0;  // m
  int rank = 0;         // this process; process 0 reports long iterations
  // A solver sub-step whose iteration ends at its limit above the tolerance is repeated as
  // two halves while each half lasts at least this long, s, and at most kMaxHalvings times.
  double shortestHalf = kShortestHalfStep;

  static constexpr double kShortestHalfStep = 60;  // s
  static constexpr int kMaxHalvings = 20;
};

// The sub-basins of grids::kSoilModelZones as the solve reads them.
struct SoilSolverSubbasins {
  const int* codeToIndex = nullptr;  // 0..largestCode; 0 for a code that does not occur
  int largestCode = 0;
  const SubbasinParameterTable* parameters = nullptr;  // per sub-basin index; null: none
};

// The cell whose values go to the control-point files; row 0 (or column 0): none.
struct SoilControlCell {
  int row = 0;
  int column = 0;

  bool IsSet() const { return row > 0 && column > 0; }
};

// An override of the relaxed update of each iteration; null means UpdateColumnSaturation.
class SaturationUpdateFunction {
 public:
  virtual ~SaturationUpdateFunction() = default;
  virtual SaturationUpdate operator()(const SoilColumnParameters& p, const SoilColumn& c,
                                      const SoilColumnCell& cell, int iteration,
                                      int& relaxationCounter) const = 0;
};

// Dump mode of the command line with what the soil model's cells share of it.
struct SoilDumpSettings {
  DumpSettings options;
  std::atomic<int>* counter = nullptr;  // dump events of the soil model; null: none counted
  std::atomic<bool>* warned = nullptr;  // a dump file could not be written and was reported
};

// Operations of the column that replace the kernels of soil/soil_column.h; null: the
// kernel. A test scripts the iteration with them.
struct SoilColumnOverrides {
  const DarcyFluxFunction* darcy = nullptr;  // the Darcy flux of the flux loop
  const SaturationUpdateFunction* saturationUpdate = nullptr;
};

// Everything the column solve reads of the run, shared by every cell and thread. Tables
// and grids are pointers into their owners; nothing here is copied per cell.
struct SoilSolverContext {
  SoilSolverParameters parameters;
  SoilTuningParameters tuning;
  // Of every column; the solve puts the cell's soil type into soil. layerCount is N.
  SoilColumnParameters column;
  const SoilRecord* soilTable = nullptr;  // types 1..
  SoilSolverSubbasins subbasins;
  const LandUseRecord* landUseTable = nullptr;  // null: none
  LandUseCodeIndex landUseIndex;
  const IrrigationRecord* irrigationTable = nullptr;  // count in [0].code; null: none
  SoilControlCell control;
  SoilHeatSettings heat;
  SoilSnowSettings snow;
  SoilDumpSettings dump;
  SoilSolverGrids grids;
  SoilSoluteGrids solutes;  // no tracers: count 0
  DiagnosticsStream* diagnostics = nullptr;
  // The soil model's floating-point flag, which the solute transport reports to; null:
  // no report.
  volatile std::sig_atomic_t* floatingPointFlag = nullptr;
  SoilColumnOverrides overrides;
};

// Rows of one control-point file waiting to be appended: per row the date (year, month,
// day, hour) and valuesPerRow values of the layers 0 .. valuesPerRow − 1.
struct ControlPointBuffer {
  static constexpr long kBufferBytes = 2097152;

  int valuesPerRow = 0;
  int capacity = 0;  // rows
  int rowCount = 0;
  int firstColumn = 0;  // first layer written
  int lastColumn = 0;   // last layer written; 0: to N
  std::vector<long> dates;
  std::vector<double> values;

  // Room for kBufferBytes / (8 · v + 16) rows, at least 1.
  void Allocate(int v) {
    valuesPerRow = v;
    capacity = std::max(1, static_cast<int>(kBufferBytes / (8L * v + 16)));
    rowCount = 0;
    dates.assign(static_cast<size_t>(capacity) * 4, 0);
    values.assign(static_cast<size_t>(capacity) * static_cast<size_t>(v), 0.0);
  }
  long* Date(int row) { return &dates[static_cast<size_t>(row) * 4]; }
  // A new row of the date (year, month, day, hour) with its values 0; null when full.
  double* AppendRow(long year, long month, long day, long hour) {
    if (rowCount >= capacity) return nullptr;
    long* d = Date(rowCount);
    d[0] = year;
    d[1] = month;
    d[2] = day;
    d[3] = hour;
    double* v = Values(rowCount++);
    std::fill(v, v + valuesPerRow, 0.0);
    return v;
  }
  double* Values(int row) {
    return &values[static_cast<size_t>(row) * static_cast<size_t>(valuesPerRow)];
  }
};

// What one call of the row loop shares with every cell.
struct SoilSolverStep {
  int minute = 0, hour = 0, day = 0, month = 0, year = 0;
  int exchangeRow = -1;                  // the re-infiltration exchange row of this call; -1: none
  bool riverCellsInExchangeRow = false;  // river-link cells wait for the exchange row
  double couplingSeconds = 0;            // length of the coupling sub-step, s
  bool firstCouplingSubstep = true;      // the step's wells draw their water in it
  RiverExchangeRecord* riverRecords = nullptr;  // 0..sub-basin count; null: none
  // "etr-detail", grids::kInterflow and "Otherdata" of the control cell; null: not on this process.
  ControlPointBuffer* pointBuffers[3] = {nullptr, nullptr, nullptr};
  // The n-factor of each land-use record 1.. at the day of the step (below −9999: none);
  // null: none for any record.
  const double* nFactorOfRecord = nullptr;

  // The date as one number, the same for every coupling sub-step of a time step.
  double DateKey() const {
    return (((year * 100.0 + month) * 100 + day) * 100 + hour) * 100 + minute;
  }
};

// What the iteration left unfinished, per thread and then per process.
struct SoilSolverCounters {
  long halved = 0;       // sub-steps repeated as two halves after ending at the iteration limit
  long unconverged = 0;  // sub-steps kept at their shortest length above the tolerance
  double largestRemainingChange = 0;  // of those
  double largestImbalance = 0;   // |Δ profile − Σ boundary amounts| / throughput of a sub-step
  long heatSubsteps = 0;         // heat sub-steps run, those of sub-steps not kept included
  long heatSubstepsSkipped = 0;  // of those, the ones that could change nothing

  // Adds the counters of another thread.
  void Add(const SoilSolverCounters& other) {
    halved += other.halved;
    heatSubsteps += other.heatSubsteps;
    heatSubstepsSkipped += other.heatSubstepsSkipped;
    unconverged += other.unconverged;
    largestRemainingChange = std::max(largestRemainingChange, other.largestRemainingChange);
    largestImbalance = std::max(largestImbalance, other.largestImbalance);
  }
};

// Solver and heat sub-steps of a cell from the counts of the water and heat criteria.
struct SubstepCounts {
  int water = 1;         // solver sub-steps
  int heat = 1;          // heat sub-steps of the coupling sub-step
  int heatPerWater = 1;  // heat sub-steps per solver sub-step
};
SubstepCounts CombineSubstepCounts(int heat, int water);

// The heat sub-steps of a solver sub-step: their number and length, s.
struct HeatSplit {
  int count = 1;
  double length = 0;
};
// Those of each half of a failed solver sub-step that lasted 2 · halfSeconds: half of the
// whole's, of its length, so that the halves together run as many as the whole; an odd
// count gives each half one more, of the length that fills the half (a single one: the
// half's own length).
HeatSplit HeatSubstepsOfHalf(const HeatSplit& whole, double halfSeconds);

// What the dynamic step (method 3) reads of a cell's column for its count of sub-steps.
struct StableStepColumn {
  int top = 0;                     // a: the count starts at layer a + 1
  double tableLevel = 0;           // grids::kGroundwaterLevel of the cell
  const double* dz = nullptr;      // m
  const double* theta = nullptr;   // content
  const double* liquid = nullptr;  // liquid share of the water; null: no ice
  bool wetted = false;             // the cell's top input of the step is not 0
};

// Solver sub-steps of the dynamic step: the coupling sub-step over the shortest time in
// which a layer above the table conducts its thickness (not below shortestStep, s).
int DynamicSubstepCount(const SoilColumnParameters& p, const StableStepColumn& c,
                        double couplingSeconds, double shortestStep);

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
  double* wellWater = nullptr;        // what each layer gave the cell's well in the step, m
  double* potential = nullptr;        // land-use layers 0..n, mm of the sub-step
  double* real = nullptr;             // land-use layers 0..n, mm of the coupling sub-step
  CellSolutes solutes;
  SoilSolverCounters counters;

  // With heat transfer (AllocateHeat), over the column's indices. Every value a cell
  // reads is written before, so they are not cleared.
  void AllocateHeat();
  bool HasHeat() const { return !heatStorage_.empty(); }
  double* temperature = nullptr;  // °C, carried between sub-steps
  double* reference = nullptr;    // temperatures at the start of a heat sub-step
  double* liquid = nullptr;       // liquid share of the water (SE)
  double* latent = nullptr;       // its temperature derivative, then the latent-heat term
  double* conductivity = nullptr;
  double* capacity = nullptr;    // J/(m³·K), with the latent-heat term
  double* heatFlux = nullptr;    // W/m² through each boundary, negative downward
  double* heatChange = nullptr;  // K of an explicit step
  double* nextTemperature = nullptr;
  double* critical = nullptr;  // critical temperature of each layer
  HeatWorkArrays heatWork;
  ConductivityMemo conductivityMemo;  // forgotten at every cell's set-up
  // The column's content and heads at the start of a sub-step of each halving depth
  // 0..kMaxHalvings, from which a failed sub-step starts again in halves.
  double* StartContent(int depth) { return Start(2 * depth); }
  double* StartHeads(int depth) { return Start(2 * depth + 1); }
  // With heat transfer, the temperatures and liquid shares at the same starts.
  double* StartTemperatures(int depth) { return HeatStart(2 * depth); }
  double* StartLiquid(int depth) { return HeatStart(2 * depth + 1); }
  // With snow layers, their solid and liquid water, densities, thicknesses and elevations
  // at the same starts: kSnowStartArrays arrays of levels 0..S each.
  static constexpr int kSnowStartArrays = 5;
  // With dump mode (AllocateDump): the state at the start of the current solver sub-step,
  // column arrays over −S..N, snow levels over 0..S, land-use layers 0..n.
  void AllocateDump();
  bool HasDump() const { return !dumpStorage_.empty(); }
  std::array<double*, 14> dumpColumns{};
  std::array<double*, 7> dumpHeat{};
  std::array<double*, 4> dumpSnow{};
  double* dumpTranspiration = nullptr;
  double* StartSnow(int depth, int array) {
    return snowStarts_.data() +
           (static_cast<size_t>(depth) * kSnowStartArrays + static_cast<size_t>(array)) *
               (static_cast<size_t>(snow_) + 1);
  }

 private:
  double* Start(int k) {
    return starts_.data() + static_cast<size_t>(k) * static_cast<size_t>(snow_ + layers_ + 2) +
           static_cast<size_t>(snow_);
  }
  double* HeatStart(int k) {
    return heatStarts_.data() +
           static_cast<size_t>(k) * (2 * static_cast<size_t>(snow_ + layers_) + 2) +
           static_cast<size_t>(snow_);
  }

  std::vector<double> storage_;
  std::vector<double> heatStorage_;
  std::vector<double> heatStarts_;
  std::vector<double> starts_;
  std::vector<double> snowStarts_;
  std::vector<double> dumpStorage_;
  // The look-up pieces of the column's layers: where look-ups start, kept from cell to cell.
  std::vector<int> pieces_;
  int layers_ = 0;
  int snow_ = 0;
  int landUse_ = 0;
};

// The irrigation record of a cell's value in grids::kIrrigationCodes: by then a position in
// the table (count in entry 0), as every table code of the domain grids is; null for
// nodata or a position outside the table.
// Inline: the cell loops of the solve and of the booking ask it for every cell.
inline const IrrigationRecord* IrrigationRecordAt(const IrrigationRecord* table, double position) {
  if (table == nullptr || !(position >= 1 && position <= table[0].code)) return nullptr;
  return &table[static_cast<int>(position)];
}

// Advances the cell (row, col) through one coupling sub-step, or treats it as fully
// glacierized, or passes it over, and appends the control-cell rows. A fatal error is
// written to the context's diagnostics and thrown as ExitCode.
void SolveSoilColumn(const SoilSolverContext& context, const SoilSolverStep& step, int row, int col,
                     SoilColumnWorkspace& w);

// The rows of the process's own band and the columns of the grid, within which a fully
// glacierized cell looks for the cell it takes its soil temperatures from.
struct SoilSolverBand {
  int firstRow = 1;
  int lastRow = 0;
  int ncols = 0;
};

// With heat transfer, a fully glacierized cell (row, col) of the solve takes the soil
// temperatures of the nearest cell the solve computed (on this process, in the band),
// each raised by kDonorLapseRate per metre by which that cell's first layer lies above
// its own; without such a cell it keeps its own. Run after every cell of the band was
// solved, so that no donor is half-written; other cells are left as they are.
void TakeDonorSoilTemperatures(const SoilSolverContext& context, const SoilSolverStep& step,
                               const SoilSolverBand& band, int row, int col);

// The heat boundary b of the cell (row, col) with the cell's values of the bound grids:
// the lower-boundary temperature (or heat flux, where that grid is bound) and the
// temperature of the water that enters the column (the air's, 0 °C under snow). Absent
// grids leave b as it is.
HeatBoundary CellHeatBoundary(const SoilSolverGrids& g, int row, int col, HeatBoundary b);

}  // namespace hydmo
