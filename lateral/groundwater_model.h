// GroundwaterModel: lateral groundwater flow in one or more aquifer layers below the
// land surface, solved once per sub-step of the soil model. The first layer is tied to
// the soil model through the grids grids::kGroundwaterDistance and grids::kBaseflow; water leaks
// between neighbouring layers and flows between neighbouring cells of a layer, solved
// by point successive over-relaxation or a line-implicit sweep. The per-cell work is in
// lateral/groundwater_cell.h, the solvers in groundwater_solvers.cpp.
#pragma once

#include <mpi.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/sub_model.h"
#include "core/zone_statistic.h"
#include "lateral/groundwater_cell.h"
#include "soil/river_exchange.h"
#include "soil/runoff_concentration.h"

namespace hydmo {

class TracerDefinition;
class ZoneStatistic;
class ZoneStatisticsRegistry;

// GroundwaterSolverMethod: the set-up refuses any other value.
enum GroundwaterSolverMethod : int {
  kPointSor = 1,      // point successive over-relaxation, iterated
  kLineImplicit = 2,  // line relaxation (rows solved implicitly), iterated
};

// File name and write code of one output grid of a layer.
struct GroundwaterGridFile {
  std::string name;
  int writeCode = 0;
};

// The output grids of one layer as "[groundwater_flow]" names them.
struct GroundwaterLayerFiles {
  GroundwaterGridFile heads;
  std::string oldHeads;  // "<heads>_old<extension>", the write code of the heads
  GroundwaterGridFile flowX;
  GroundwaterGridFile flowY;
  GroundwaterGridFile balance;
};

// Values of "[groundwater_flow]" after the switch and the time step, of the optional
// "[groundwater_tuning]" and of "[lake_model]".
struct GroundwaterParameters {
  int method = 0;                   // GroundwaterSolverMethod
  int maxIterations = 0;            // sweeps per layer and sub-step (at least one)
  double allowedError = 0;          // m, largest head change of a converged iteration
  double alpha = 1;                 // weight of the new heads in the lateral terms
  double relaxation = 1;            // fixed over-relaxation factor
  bool adaptiveRelaxation = false;  // the factor read was 0 or less
  int readGridFlag = 0;             // 1: heads, old heads and tracers from their grid files;
                                    // 0: heads from the soil model's table
  int layerCount = 0;
  int controlRow = 0;  // 0: no control point
  int controlColumn = 0;
  std::string controlPointFile;
  int pondFlag = 0;
  bool pondInUse = false;           // pond flag 1 and grids::kPondingStorage present
  double frozenDepthScaling = 1.0;  // key frozenDepthScaling of [groundwater_tuning]
  int lakeFlowControl = 0;          // [lake_model]; read to check the set-up only
  int lakeInitialization = 0;
  std::vector<GroundwaterLayerFiles> layers;  // 1..layerCount; 0 unused
};

// One buffered row of the control-point file: the step's date and six values per
// layer (head at the cell, at its north, east, south and west neighbour, baseflow).
struct GroundwaterControlPointRow {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  std::vector<double> values;  // 6 per layer, allocated once
};

// The grids the model registers per layer, in grid-table order after the two heads.
enum GroundwaterLayerGrid : int {
  kLayerHead,             // grids::kGroundwaterHead, band
  kLayerOldHead,          // grids::kGroundwaterOldHead, band: heads at the start of the sub-step
  kLayerOlderHead,        // grids::kGroundwaterOlderHead, band: two sub-steps back
  kLayerIterationHead,    // second grids::kGroundwaterOlderHead, own rows: previous iteration
  kLayerTransmissivityX,  // grids::kGroundwaterTransmissivityX, band: face to the east, m²/s
  kLayerTransmissivityY,  // grids::kGroundwaterTransmissivityY, band: face to the south, m²/s
  kLayerFlowX,            // grids::kGroundwaterFlowX, band: Darcy velocity to the east, m/s
  kLayerFlowY,            // grids::kGroundwaterFlowY, band: Darcy velocity to the south, m/s
  kLayerBalance,          // grids::kGroundwaterBalance, own rows: mm per sub-step
  kLayerLeakage,          // grids::kGroundwaterLeakage, own rows: from layer l+1 up into l, m/s
  kLayerUpperLimit,       // grids::kAquiferUpperLimit, band: top of the layer, m
  kLayerGridCount
};

// The input grids of one layer.
struct GroundwaterLayerInputs {
  GridMatrix thickness = nullptr;      // grids::kAquiferThickness, m
  GridMatrix conductivityX = nullptr;  // grids::kGroundwaterConductivityX, m/s
  GridMatrix conductivityY = nullptr;  // grids::kGroundwaterConductivityY, m/s
  GridMatrix storage = nullptr;        // grids::kGroundwaterStorageCoefficient
  GridMatrix fixedHead = nullptr;      // grids::kGroundwaterFixedHead, m; nodata: none
  GridMatrix fixedFlux = nullptr;      // grids::kGroundwaterFixedFlux, m/s into the layer
  GridMatrix leakageFactor = nullptr;  // grids::kGroundwaterColmation, 1/s; l < n only
};

// Iteration counters of one layer in the latest sub-step.
struct GroundwaterLayerCounters {
  int iterations = 0;
  double change = 0;         // largest head change of the last iteration, all processes
  double relaxationSum = 0;  // adaptive factors of this process's last sweep
  double relaxationCount = 0;
  long oscillatingCells = 0;  // all processes
  double oscillationSum = 0;
  double oscillationMax = 0;
  // Sub-steps of the current time step whose sweeps stopped at maxiter above the allowed
  // error, and the largest change they left.
  int unconvergedSubsteps = 0;
  double unconvergedChange = 0;
  // The balances of the layer's free cells summed over the step, mm over the layer's
  // cells (process 0): the water the heads leave unbalanced.
  double unbalanced = 0;
};

// Concentrations of one tracer in one layer outside the tracer's min_conc..max_conc at the
// start of the sub-steps of a time step: the most cells of a sub-step, and the lowest and
// highest value with their cell ((row − 1)·ncols + column; 0: none), over all processes.
struct GroundwaterTracerBounds {
  long cells = 0;
  double lowest = 0;
  int lowestCell = 0;
  double highest = 0;
  int highestCell = 0;
};

// One tracer in one layer.
struct GroundwaterTracerLayer {
  GridMatrix state = nullptr;  // "concstor_tracer_<t>_layer_<l>_groundwater_flow", band
  int index = 0;
  std::string gridFileName;
  ZoneRecord* zoneRecords = nullptr;  // 0..zone count
  ZoneStatistic* statistic = nullptr;
  std::string statisticsFileName;
  GroundwaterTracerBounds outside;  // of the current time step
};

// One tracer of the model.
struct GroundwaterTracer {
  std::vector<GroundwaterTracerLayer> layers;  // 1..n; 0 unused
  GridMatrix mixing = nullptr;                 // "concflux_tracer_<t>_groundwater_flow", band
  int mixingIndex = 0;
  double decayFactor = 1;  // per sub-step
};

class GroundwaterModel : public SubModel {
 public:
  // substepCount: sub-steps of the soil model per time step. A failure goes to error (its
  // exit code, 103 for any other exception). Off in routing-only mode and in spin-up runs
  // on hydrologic response units.
  GroundwaterModel(int& error, const SubModelContext& context, ZoneStatisticsRegistry* registry,
                   int registryCapacity, int substepCount);
  ~GroundwaterModel() override;

  // ---- grid contract (core/grid_catalogue.h) ----
  static const GridContract& GridContractOf();
  const GridContract* GetGridContract() const override { return &GridContractOf(); }
  bool Holds(int when) const override;
  int MemberCount(GridFamily family) const override;

  void SetRiverExchangeRecords(RiverExchangeRecord* records);
  void SetSoilRunoff(SubbasinRunoffArrays runoff);
  void SetupTracers(int& error, int count, TracerDefinition* definitions,
                    ZoneStatisticsRegistry* registry, int registryCapacity) override;
  void FreeTracers() override;

  void StartTimeStep(const ModelDate& date);
  // One sub-step of every layer.
  void RunSubStep(const ModelDate& date);
  // Baseflow and the heads, flows and balances of every layer.
  void WriteOutputs(const ModelDate& date);
  void FlushBuffers();
  void ReleaseModule() override;

  // ---- the steps of a sub-step, for the solver harness of the tests ----
  // Face transmissivities of every layer.
  void ComputeFaceTransmissivities();
  // One sweep of a layer (both colours); the largest head change of this process.
  double SweepPointSor(int layer);
  double SweepLineImplicit(int layer);
  // Darcy velocities of every layer.
  void ComputeFlows();
  // Oscillating cells of a layer over this process (count; sum and maximum of their
  // increments go to the layer's counters).
  long CountOscillations(int layer);
  // Appends the buffered control-point rows to the file and empties the buffer.
  void WriteControlPointFluxes();
  // The lake settings of the section (the constructor calls it with "[lake_model]").
  void InitLakes(const std::string& section);

  const GroundwaterParameters& Parameters() const { return parameters_; }
  GridMatrix LayerGrid(int layer, GroundwaterLayerGrid which) const;
  int LayerGridIndex(int layer, GroundwaterLayerGrid which) const;
  const GroundwaterLayerInputs& LayerInputs(int layer) const;
  const GroundwaterLayerCounters& LayerCounters(int layer) const;
  const GroundwaterTracer& Tracer(int tracer) const;
  int BufferedControlPointRows() const { return controlPointRows_; }
  int MixingSweeps() const { return mixingSweeps_; }
  int ControlPointCapacity() const { return static_cast<int>(controlPointBuffer_.size()); }
  double SubstepSeconds() const;

 private:
  // Conditions of the rows of its tables of reads (Holds).
  enum GridCondition : int { kWithPonds = 1, kWithCellSizes };
  static const GridRead<GroundwaterModel> kGridReads[];
  static const GridPublish kGridPublishes[];

  // The grids every layer shares.
  struct Shared {
    GridMatrix elevation = nullptr;
    GridMatrix distance = nullptr;  // grids::kGroundwaterDistance, m
    GridMatrix baseflow = nullptr;  // m/s
    int baseflowIndex = 0;
    GridMatrix soilTypes = nullptr;
    GridMatrix cellSizeX = nullptr;  // null: the cellsize
    GridMatrix cellSizeY = nullptr;
    GridMatrix glacier = nullptr;    // null: no glacier
    GridMatrix thawDepth = nullptr;  // exchanged each sub-step when in use
    int thawDepthIndex = -1;
    GridMatrix frozenSoil = nullptr;  // grids::kFrozenSoilInGroundwater, m
    int frozenSoilIndex = -1;
    GridMatrix silting = nullptr;  // grids::kSiltingUpSurfaceStorage, mm
    GridMatrix ponding = nullptr;  // grids::kPondingStorage, mm
    int pondingIndex = -1;
    int distanceIndex = -1;
  };
  struct LayerState {
    GroundwaterLayerInputs in;
    std::array<GridMatrix, kLayerGridCount> grids{};
    std::array<int, kLayerGridCount> indices{};
    GroundwaterLayerCounters counters;
  };

  // ---- set-up (groundwater_model_setup.cpp) ----
  void SetUp();
  void ReadSection();
  void ReadPondFlag();
  void RefuseOtherPondFlag(long lineStart);
  void ReadTuningSection();
  void CheckControlPoint();
  void LookUpInputGrids();
  void CheckInputValues();
  void ReadStartHeads(const std::string& file, const std::string& headsFile, GridMatrix& heads);
  void CheckStartHeads(GridMatrix heads, const std::string& gridName, const std::string& file);
  void ReplaceFirstLayerThickness();
  // Refuses a time weight with which the heads of the grid would swing ever wider.
  void CheckTimeWeight();
  void RegisterLayerGrids();
  void CreateControlPointFile();
  int NextFreeEntry(int after);
  GridMatrix NewBandGrid();
  GridMatrix NewOwnGrid();
  void FreeLayerGrids();
  // The thread count the scratch arrays are sized for.
  void SizeScratch();

  // ---- sub-step (groundwater_model_step.cpp) ----
  void ComputeLayerLeakageRows(int layer);
  void StartGroundwaterSubStepRows(int layer);
  // Every layer's solve and its report.
  void SolveLayers(const ModelDate& date);
  // One colour of a point-SOR sweep (the largest change) and the relaxation sums of the
  // sweep once both colours are done.
  double SweepPointSorColour(int layer, int colour);
  void FinishPointSorSweep(int layer);
  // The rows of one colour (global row parity) of a line-relaxation sweep, each row solved
  // implicitly; the largest change.
  double SweepLineImplicitColour(int layer, int colour);
  // The terms of a cell's balance in a sweep of either solver: storage, source and the
  // conductances and heads of its four faces.
  SorCell BalanceOfCell(int layer, int r, int c) const;
  std::size_t RelaxationRows() const {
    return rowRelaxationSum_.size() / static_cast<std::size_t>(parameters_.layerCount + 1);
  }
  void ReportIterations(int layer, const ModelDate& date);
  // The free cells' balances of every layer, summed over all processes.
  void SumUnbalancedWater();
  // One WARNING per layer whose sweeps stopped above the allowed error in the step, or
  // whose heads left its free cells' water unbalanced.
  void ReportUnbalancedLayers(const ModelDate& date);
  void ComputeBaseflow();
  void ComputeGroundwaterBalanceRows(int layer, double dt);
  // The tracers of every layer mixed with the water the sub-step moved.
  void MixTracers();
  // Counts the concentrations the sub-step starts from outside their tracer's bounds.
  void CheckTracerBounds();
  // One WARNING per tracer and layer that held such concentrations in the step.
  void ReportTracerBounds(const ModelDate& date);
  // The volumes of a cell's water in the sub-step that the tracers mix.
  CellVolumes& TracerVolumes(int layer, int r, int c);
  void FinishLayer(int layer);
  void AppendControlPointRow(const ModelDate& date);
  // The halo-exchange entries of grid `which` of the given layers.
  std::vector<HaloGrid> LayerHaloGrids(const std::vector<int>& layers,
                                       std::initializer_list<GroundwaterLayerGrid> which) const;
  void BeginTracerStatistics();

  // ---- cells ----
  bool HasZone(int r, int c) const { return zoneGrid[r][c] != geometry.nodata_value; }
  bool IsOwnedHere(int r, int c) const {
    return mpiRegions == nullptr || static_cast<int>(mpiRegions[r][c]) == mpiRank;
  }
  // Zone data and in this process's region.
  bool IsActiveCell(int r, int c) const { return HasZone(r, c) && IsOwnedHere(r, c); }
  // A cell of the own rows that no other process computes (cells outside the zones too).
  bool OnThisProcess(int r, int c) const { return !HasZone(r, c) || IsOwnedHere(r, c); }
  double Glacier(int r, int c) const;
  double CellSizeX(int r, int c) const {
    return shared_.cellSizeX != nullptr ? shared_.cellSizeX[r][c] : geometry.cellsize;
  }
  double CellSizeY(int r, int c) const {
    return shared_.cellSizeY != nullptr ? shared_.cellSizeY[r][c] : geometry.cellsize;
  }
  bool SameZone(int r, int c, int r2, int c2) const {
    return moduleSwitch != 3 || zoneGrid[r][c] == zoneGrid[r2][c2];
  }
  int BandFirst() const;
  int BandLast() const;

  // ---- tracers (groundwater_model_tracers.cpp) ----
  void SetUpTracer(int t, const TracerDefinition& definition, ZoneStatisticsRegistry* registry,
                   int registryCapacity);
  void FreeTracerGrids();

  GroundwaterParameters parameters_;
  SubbasinRunoffArrays soilRunoff_ = nullptr;     // kept, not read
  RiverExchangeRecord* riverExchange_ = nullptr;  // kept, no field of it is used
  ZoneStatisticsRegistry* registry_;
  int registryCapacity_;

  Shared shared_;
  std::vector<LayerState> layers_;          // 1..n; 0 unused
  std::vector<GroundwaterTracer> tracers_;  // 1..tracerCount; 0 unused
  bool firstSubStepOfStep_ = true;
  int substepsOfStep_ = 0;

  std::vector<GroundwaterControlPointRow> controlPointBuffer_;
  int controlPointRows_ = 0;
  bool controlPointHere_ = false;

  // Per-row sums of the adaptive factors (index: layer x own rows + row), combined in row
  // order.
  std::vector<double> rowRelaxationSum_;
  std::vector<double> rowRelaxationCount_;
  std::vector<double> rowOscillationSum_;
  std::vector<long> rowOscillationCount_;
  // Per-thread scratch of the line relaxation: 5 arrays of ncols + 2 doubles.
  std::vector<std::vector<double>> sweepScratch_;
  // The own rows that other processes hold cells of too (ascending), each with 5 arrays of
  // ncols + 2 doubles that last from the elimination to the heads; per own row its slot
  // among them, -1 for a row wholly on this process. Send buffers and requests for the
  // messages between the parts of those rows.
  bool lineRowsKnown_ = false;
  std::vector<int> lineSharedRows_;
  std::vector<int> lineRowSlot_;
  std::vector<double> lineSharedScratch_;
  std::vector<double> lineSendBuffers_;
  std::vector<MPI_Request> lineRequests_;
  // Zone sums of the tracer mixing of one layer, per row (keys of tracer and zone).
  ZoneSums tracerZoneSums_;
  // Per layer (key) the balances of its free cells (mm·m²) and the area of its cells (m²).
  ZoneSums balanceSums_;
  // Per layer and own cell the volumes of its water in the sub-step, and per tracer, layer
  // and own cell its concentration at the start of the mixing; the halo entries of the
  // tracers' grids; the sweeps of the last mixing, and the largest relative change left by
  // a mixing of the step that reached the most sweeps (0: none did).
  static constexpr int kMaxMixingSweeps = 1000;
  std::vector<CellVolumes> tracerVolumes_;
  std::vector<double> tracerStart_;
  std::vector<HaloGrid> tracerHalos_;
  int mixingSweeps_ = 0;
  double unfinishedMixing_ = 0;
};

}  // namespace hydmo
