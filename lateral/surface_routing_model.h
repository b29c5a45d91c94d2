// SurfaceRoutingModel: surface runoff moved over the cells along flow paths in every
// sub-step of the soil model, and its concentration per sub-basin by flow-time zones.
// When it is on, the channel routing takes its runoff from here instead of from the
// soil model.
//
// Sources: surface_routing_model.cpp (construction, grids, statistics, release),
// surface_routing_model_zones.cpp (flow-time zones, linear storages, the runoff of the
// sub-basins), surface_routing_model_flow.cpp (the routing steps of a sub-step),
// surface_routing_model_heads.cpp (the implicit water-surface flow of method 6),
// surface_routing_model_state.cpp (its section of the storage content file); the cell
// kernels are in lateral/surface_flow.h and lateral/surface_water_heads.h.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/dump_settings.h"
#include "core/model_component.h"
#include "core/named_output.h"
#include "core/sub_model.h"
#include "core/zone_statistic.h"
#include "lateral/surface_flow.h"
#include "lateral/surface_water_heads.h"
#include "soil/flow_time_zone_state.h"
#include "soil/runoff_concentration.h"

namespace hydmo {

class LandUseRecord;
class TracerDefinition;
class ZoneStatistic;
class ZoneStatisticsRegistry;

// Values of "[SurfaceRoutingModel]" after the switch and the time step.
struct SurfaceRoutingParameters {
  int method = 0;  // FlowPathMethod, 1..6
  // Direct runoff, interflow, baseflow, total runoff, surface storage.
  // A statistic without its line keeps code 0.
  NamedOutput statistics[5];
  NamedOutput velocityStack;
  NamedOutput fluxStack;
  // Iteration bounds, step bounds (s, whole fractions of the sub-step), crop roughness
  // depth (m) and concentration factor.
  SurfaceFlowSettings flow;
  int readGrid = 0;  // kept; the soil model's readgrid value decides on the state
};

// What the driver and the soil model hand over at construction.
struct SurfaceRoutingInputs {
  DumpSettings dump;
  SubbasinRunoffArrays baseflow = nullptr;         // the soil model's "QBb"
  double* directRunoffStorageConstants = nullptr;  // per sub-basin 1..n, minutes
  double* interflowStorageConstants = nullptr;     // per sub-basin 1..n, minutes
};

// What a later run continues from.
struct SurfaceRoutingState {
  std::string stateFileName;  // the soil model's storage content file
  std::string readPath;       // the file whose section is being read, for the messages
};

// The sub-basins of the soil model: their zone grid, records and code table.
struct SurfaceRoutingSubbasins {
  GridMatrix zoneGrid = nullptr;  // grids::kSoilModelZones, not owned
  ZoneRecord* records = nullptr;  // 0..count
  int* codeToIndex = nullptr;     // 0..largestCode
  int count = 0;
  int largestCode = 0;
};

class SurfaceRoutingModel : public SubModel {
 public:
  // The grids and stacks the model registers, in the order of their grid-table entries.
  enum OwnGrid : int {
    kVelocity,       // stack: main direction, velocities (m/s), water surface (m)
    kFluxes,         // stack: main-direction outflow, outflows (m³/s)
    kWeights,        // stack: unchanged directions, flow weights
    kHead,           // water depth, m (the head in method 6)
    kHeadOld,        // head at the routing step's start (method 6)
    kRoughnessX,     // east-face conductance (method 6)
    kRoughnessY,     // south-face conductance (method 6)
    kManningCoeff,   // k_st of the land use, m^(1/3)/s
    kPlanCurvature,  // 1/m
    kInflow,         // mm in the last routing step
    kOutflow,        // mm in the last routing step
    kCriticalShear,  // N/m²
    kOwnGridCount
  };
  // The highest level of its stacks (levels 0..9).
  static constexpr int kStackTopLevel = 9;
  enum Statistic : int { kDirectRunoff, kInterflow, kBaseflow, kTotalRunoff, kStorage };

  // substepCount: sub-steps of the soil model per time step. A failure goes to error (its
  // exit code, 103 for any other exception). Off in routing-only mode and in spin-up runs
  // on hydrologic response units.
  SurfaceRoutingModel(int& error, const SubModelContext& context, ZoneStatisticsRegistry* registry,
                      int registryCapacity, int substepCount);
  ~SurfaceRoutingModel() override;

  // ---- grid contract (core/grid_catalogue.h) ----
  static const GridContract& GridContractOf();
  const GridContract* GetGridContract() const override { return &GridContractOf(); }
  bool Holds(int when) const override;
  int MemberCount(GridFamily family) const override;

  // ---- wiring ----
  void SetDumpOptions(bool dump, bool closeAfterDump, bool repairAfterDump, int maxDumpFiles);
  void SetBaseflowArrays(SubbasinRunoffArrays baseflow);
  void SetDirectRunoffStorageConstants(double* constants);
  void SetInterflowStorageConstants(double* constants);
  // Replace the arrays that receive what flow-time zone 1 releases (tracer rows:
  // concentrations); the driver does not call them.
  void SetDirectRunoffInputArrays(SubbasinRunoffArrays arrays);
  void SetInterflowInputArrays(SubbasinRunoffArrays arrays);
  // Its "[SurfaceRoutingModel]" section of the soil model's storage content file (a name
  // relative to the input directory), read when the soil model's read code asks for
  // stored states (not 0, 2 or 4); with flow-path methods 1 to 4 also the velocities of
  // the velocity stack that the earlier run wrote. A missing file or
  // section is a WARNING; a section of another set-up ends the run with 71. Collective.
  void ReadState(const char* stateFileName, int readGridFlag);
  // Reads one number from file; a value other than current (beyond the stored-value
  // tolerance) ends the run with 71, naming what. Returns the count of values read.
  int CheckStateValue(std::FILE* file, double current, const std::string& what) const;
  // The runoff per tracer and sub-basin for the channel routing; null when off, FATAL 57
  // when on and not set up.
  SubbasinRunoffArrays GetSubbasinRunoff() const;
  // Flow-time zones, the runoff arrays and the grids of every tracer.
  void SetupTracers(int& error, int count, TracerDefinition* definitions,
                    ZoneStatisticsRegistry* registry, int registryCapacity) override;
  void FreeTracers() override;

  // ---- every step ----
  void StartTimeStep(const ModelDate& date);
  // The routing steps of one soil sub-step, then the water that reached the rivers and
  // the interflow into the flow-time zones.
  void RunSubStep(const ModelDate& date);
  // The outlets' runoff through the linear storages into the total runoff on process 0.
  void FinishTimeStep(const ModelDate& date);
  void FlushBuffers();

  // End of the run: writes the "[SurfaceRoutingModel]" section when initialised (appending
  // when append is set) and releases the sub-model.
  void FreeBuffers(bool append);

  // ---- what tests and the driver read ----
  const SurfaceRoutingParameters& Parameters() const { return parameters_; }
  const SurfaceRoutingSubbasins& Subbasins() const { return subbasins_; }
  int OwnGridIndex(OwnGrid which) const { return own_[which].index; }
  // Whether the entry was registered by this model (else an existing grid was used).
  bool OwnsGrid(OwnGrid which) const { return own_[which].owned; }
  const FlowTimeZoneRegister& DirectRunoffTimeZones() const { return directRunoffTimeZones_; }
  const FlowTimeZoneRegister& InterflowTimeZones() const { return interflowTimeZones_; }
  // "maxzeit": the number of flow-time zones of sub-basin 1..n.
  int FlowTimeZoneCount(int subbasin) const;
  SubbasinRunoffArrays DirectRunoffOutflow() const { return directRunoffOutflow_.Rows(); }
  SubbasinRunoffArrays InterflowOutflow() const { return interflowOutflow_.Rows(); }
  const ZoneStatistic* StatisticOf(Statistic which) const { return statistics_[which]; }
  // Routing steps of the last sub-step and their length in s.
  int LastRoutingStepCount() const { return lastStepCount_; }
  double LastRoutingStepLength() const { return routingStep_; }
  // Seconds of one soil sub-step.
  double SubStepSeconds() const;
  // Method 6: head iterations of the last routing step and the largest head change of its
  // last iteration (m); non-finite heads met in dump mode during the run.
  int LastHeadIterationCount() const { return lastHeadIterations_; }
  long HeadIterationTotal() const { return headIterationTotal_; }  // since the start
  double LastHeadChange() const { return lastHeadChange_; }
  long HeadDumpEventCount() const { return headDumpEvents_; }

 private:
  // The binding calls of its table of reads.
  enum GridStage : int { kLayerStage = 0, kRunoffStage };
  enum GridCondition : int { kWithCellSizes = 1 };
  static const GridRead<SurfaceRoutingModel> kGridReads[];
  static const GridPublish kGridPublishes[];

  // A grid or stack of the model's own: its entry, rows and whether the model made it.
  struct OwnEntry {
    int index = 0;
    GridMatrix grid = nullptr;
    StackMatrix stack = nullptr;
    int firstRow = 0;
    int lastRow = 0;
    bool owned = false;
  };
  // A failure met by a thread of a cell loop, kept until the loop has ended; the first in
  // row and column order wins, so the message does not depend on the threads.
  struct CellFailure {
    int code = 0;
    int row = 0;
    int column = 0;
    std::string message;
  };

  // ---- set-up (surface_routing_model.cpp) ----
  void SetUp();
  void RefuseGlaciers();
  void BindLayerGrids();
  void ReadSection();
  void ReadOptionalStatisticLine(NamedOutput& setting);
  void RequireFinite(const std::string& label, double value, double lowest, bool inclusive);
  void AdjustStepBounds();
  void RegisterOwnGrids();
  void CreateStatistics(ZoneStatisticsRegistry* registry, int registryCapacity);
  void BindRunoffGrids();
  int NextFreeGridIndex(int from);
  // Frees the statistics, the per-tracer arrays, the own grids and the sub-basin tables
  // and takes the entries off the table; safe to call twice.
  void ReleaseOwned();

  // ---- storage content file (surface_routing_model_state.cpp) ----
  // False when the file or the section is missing (a WARNING); processes: the number of
  // processes that wrote the file, 0 for a file without that line.
  bool ReadStateSection(const std::string& path, int& processes);
  void ReadVelocityState();
  void WriteState(bool append);
  FlowTimeZoneState StoredZones();
  // The cells of this process's rows per flow-time zone, as the step books them.
  FlowTimeZoneCoverage OwnZoneCoverage() const;
  // The storage content file of another process, in the input directory.
  std::string StateFileOfProcess(int process) const;
  [[noreturn]] void ReportStateMismatch(const std::string& what, const std::string& current,
                                        const std::string& stored) const;

  // ---- cells ----
  // Table position of the land use of a cell (its highest layer with a value; 0 without)
  // and that layer.
  int LandUsePositionAt(int r, int c, int& layer) const;
  FlowResistanceInput FlowResistanceAt(int r, int c, int dayOfYear) const;
  // Sub-basin index of a cell, 0 outside the sub-basins.
  int SubbasinIndexAt(int r, int c) const;
  bool IsRiverCell(int r, int c) const;
  // The cell, its actual depth and its neighbours with their actual depths.
  CellNeighbourhood NeighbourhoodOf(int r, int c) const;
  void RecordFailure(CellFailure& failure, int code, int row, int column, std::string message);
  void ThrowFailure(const CellFailure& failure) const;

  // ---- flow-time zones and runoff (surface_routing_model_zones.cpp) ----
  void ComputeFlowTimeZones();
  void WriteFlowTimeDistribution();
  // FATAL 6 for a cell whose zone is no whole number of steps.
  int FlowTimeZoneOfCell(int r, int c) const;
  // The same without the failure: 0 for such a cell.
  int CheckedFlowTimeZone(int r, int c) const;
  void SetUpTracerGrids();
  void RegisterSubStep();
  void ReduceOutletZones();
  void ConcentrateRunoff();
  void MixTracerRunoff();
  SubbasinRunoffArrays DirectRelease() const;
  SubbasinRunoffArrays InterflowRelease() const;

  // ---- routing steps (surface_routing_model_flow.cpp) ----
  void ComputePlanCurvature();
  void StartSubStepRows();
  void RunExplicitStepRows(int step, int refreshStep, int dayOfYear);
  double GetStableTimeStep() const;
  void CollectInflowRows(double dt);
  void FinishRoutingStepRows();
  void ExchangeFlowHalos(bool heads, bool fluxes);
  void ExchangeStorageConcentrations();

  // ---- implicit water-surface flow (surface_routing_model_heads.cpp) ----
  // The class of every cell of the own rows and their halo, and the own river cells.
  void PrepareHeadCells();
  unsigned char HeadCellByte(int r, int c) const;
  HeadCellClass HeadClassAt(int r, int c) const;
  bool IsOwnHeadCell(int r, int c) const;
  double CellSizeXAt(int r, int c) const;
  double CellSizeYAt(int r, int c) const;
  HeadCell HeadCellAt(int r, int c) const;
  bool FaceExists(int r, int c, int rr, int cc) const;
  HeadStencil HeadStencilOf(int r, int c, double dt) const;
  bool HasConductingFace(int r, int c) const;
  // One routing step of dt seconds: conductances, head iterations, face flows.
  void RunImplicitStep(double dt);
  void ComputeFaceConductances();
  void ComputeFaceConductanceRows();
  void ExchangeHeadHalo();
  // One iteration (both halves); returns the largest head change of this process.
  double IterateHeads(double dt, int iteration);
  double IterateHeadRows(double dt, int iteration, int parity);
  void ReportNonFiniteHead(int r, int c, int iteration, const HeadStencil& s, const HeadUpdate& u);
  std::string HeadDumpFileName(int r, int c, int iteration) const;
  void WriteHeadDump(int r, int c, int iteration, const HeadStencil& s, const HeadUpdate& u) const;
  [[noreturn]] void FailOnHeads(bool stop);
  void ComputeHeadFluxes();
  void ComputeHeadGradientRows();
  void CollectNeighbourFluxRows();
  // The water that flowed into the river cells of every sub-basin in a step of dt
  // seconds, over all processes; then handed to their direct runoff.
  void HandOverToRivers(double dt);
  // Land heads from the face flows of the step, the surface storage and its tracers, the
  // rivers' share of the water.
  void FinishImplicitStepRows(double dt);

  SurfaceRoutingParameters parameters_;
  SurfaceRoutingInputs inputs_;
  SurfaceRoutingState state_;
  SurfaceRoutingSubbasins subbasins_;
  ZoneStatisticsRegistry* registry_;
  int registryCapacity_;
  bool constructed_ = false;

  // Read grids.
  GridMatrix elevation_ = nullptr;           // grid-table entry 2
  std::vector<GridMatrix> landUse_;          // layers 1..n
  std::vector<GridMatrix> vegetationCover_;  // layers 1..n, required only
  int layerCount_ = 1;
  GridMatrix surfaceStorage_ = nullptr;  // grids::kSiltingUpSurfaceStorage, mm
  GridMatrix directflow_ = nullptr;      // mm per sub-step
  GridMatrix interflow_ = nullptr;       // mm per sub-step
  GridMatrix riverDepth_ = nullptr;
  GridMatrix riverWidth_ = nullptr;
  GridMatrix flowTimes_ = nullptr;  // flow-time zone of every cell, null without
  GridMatrix cellSizeX_ = nullptr;  // with grids::kRelCellArea only
  GridMatrix cellSizeY_ = nullptr;

  OwnEntry own_[kOwnGridCount];

  // Per tracer 1..T: "_CONC_QD_<t>_" (mass of the sub-step's river water while the
  // sub-step runs), "_CONC_QI_<t>_" and the surface storage's "concstor_tracer_<t>_
  // SiltingUpModel" with its entry when this model registered it.
  std::vector<GridMatrix> directConcentration_;
  std::vector<GridMatrix> interflowConcentration_;
  std::vector<GridMatrix> storageConcentration_;
  std::vector<int> ownStorageConcentrationIndex_;
  bool siltingUpStorage_ = true;
  std::vector<double> subStepDecay_;  // per tracer: what one sub-step leaves of it

  // Flow-time zones and the runoff of the sub-basins.
  std::vector<int> flowTimeZoneCount_;  // 1..n
  FlowTimeZoneRegister directRunoffTimeZones_;
  FlowTimeZoneRegister interflowTimeZones_;
  SubbasinRunoffTable directRelease_;                  // "QD": released by zone 1
  SubbasinRunoffTable interflowRelease_;               // "QI"
  SubbasinRunoffTable directRunoffOutflow_;            // "QDd": out of the linear storage
  SubbasinRunoffTable interflowOutflow_;               // "QIi"
  SubbasinRunoffTable totalRunoff_;                    // "Qg"
  SubbasinRunoffArrays directReleaseInput_ = nullptr;  // replacements of QD and QI
  SubbasinRunoffArrays interflowReleaseInput_ = nullptr;
  // The step's exact sums of the cells for the flow-time zones, by record.
  ZoneSums directZoneSums_;
  ZoneSums interflowZoneSums_;
  ZoneSums riverSums_;  // the river records' sums while the cells are added

  ZoneStatistic* statistics_[5] = {};
  std::vector<ZoneRecord> statisticRecords_[5];

  double routingStep_ = 0;  // s
  int lastStepCount_ = 0;

  // Method 6.
  std::vector<unsigned char> headCells_;  // class and own bit, own rows with their halo
  int headCellsFirstRow_ = 0;
  int headCellsStride_ = 0;
  std::vector<std::pair<int, int>> riverCells_;  // own river cells in row order
  // Per sub-basin 0..n the water that flowed into its river cells (m³), then per
  // sub-basin its river cells (count) and the sum of their mean fluxes, then per tracer
  // the mass that came with the water (m³ times concentration).
  std::vector<ZoneRecord> riverRecords_;
  // Per own river cell the water that flowed into it and its tracer masses.
  std::vector<double> riverInflow_;
  bool heldCellsReported_ = false;
  CellFailure headFailure_;
  int headStop_ = 0;  // a dump with -closeAfterDump in the last sweep
  long headDumpEvents_ = 0;
  int lastHeadIterations_ = 0;
  long headIterationTotal_ = 0;
  double lastHeadChange_ = 0;
};

}  // namespace hydmo
