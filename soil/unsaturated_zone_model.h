// UnsaturatedZoneModel: the soil column of every cell (water, heat, solutes, layered snow
// above it), the runoff it generates and the runoff concentration per sub-basin. It
// names the storage content file and hands its runoff arrays and river exchange records
// to the lateral and routing sub-models.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/mpi_decomposition.h"
#include "core/dump_settings.h"
#include "core/named_output.h"
#include "core/owned_grids.h"
#include "core/sub_model.h"
#include "core/zone_statistic.h"
#include "soil/flow_time_zone_state.h"
#include "soil/reinfiltration_exchange.h"
#include "soil/river_exchange.h"
#include "soil/runoff_concentration.h"
#include "soil/soil_column.h"
#include "soil/soil_column_solver.h"

namespace hydmo {

class SoilRecord;
class StateSectionLines;
class StateSectionWriter;
class TracerDefinition;
class ZoneStatistic;
class ZoneStatisticsRegistry;

// Zone-statistics files of "[unsatzon_model]", in the order of their lines.
enum SoilStatistic : int {
  kStatQDRAIN,
  kStatGWSTAND,
  kStatGWN,
  kStatSB_1_,
  kStatSB_2_,
  kStatROOT,
  kStatINFEX,
  kStatPOND,
  kStatQD,
  kStatQI,
  kStatQB,
  kStatQg,
  kStatGWIN,
  kStatGWEX,
  kStatMACRO,
  kStatINFILT,
  kStatSUBSTEPS,  // method 3 only
  kSoilStatisticCount
};

// Output grids and stacks of "[unsatzon_model]", in the order of their lines.
enum SoilOutputGrid : int {
  kGridSB05,
  kGridSB1_,
  kGridWURZ,
  kStackTheta,
  kStackHh,
  kStackHgeo,
  kStackQUnten,
  kGridGWSTAND,
  kGridGWtheta,
  kGridGWN,
  kGridGWLEVEL,
  kGridQDRAIN,
  kGridSaturation,
  kGridINFEX,
  kGridQD,
  kGridQI,
  kGridDELTAGW,
  kGridGWIN,
  kGridGWEX,
  kGridPOND,
  kGridGWNUprise,
  kGridGWNPercolation,
  kGridMacroporeInfiltration,
  kGridIRRIG,
  kGridSUBSTEPS,  // method 3 only
  kSoilOutputGridCount
};

// Control-point files of "[unsatzon_model]", in the order of their lines.
enum SoilPointFile : int {
  kPointQbottom,
  kPointTheta,
  kPointHhyd,
  kPointOtherdata,
  kPointEtrDetail,
  kPointInterflow,
  kSoilPointFileCount
};

// Values of "[unsatzon_model]" after the switch and the time step.
struct UnsaturatedZoneParameters {
  int method = 0;                   // SoilModelMethod: 2 fixed, 3 dynamic sub-step
  int surfaceWaterInteraction = 0;  // 1 river re-infiltration; 2 and more across processes
  int pond_use = 0;                 // 1: ponding on
  int drainageSwitch = 0;           // 1: tile drainage on
  int claySwitch = 0;               // 1: clay layer on
  double clayKSat = 0;              // saturated conductivity of the clay layer, m/s
  double ini_gw_level = 0;          // divisor placing the groundwater table at a cold start
  int controlRow = 0;               // control point; row 0: none
  int controlColumn = 0;
  double dParameterMinStep = 0;  // s, shortest dynamic sub-step (method 3)
  NamedOutput statistics[kSoilStatisticCount];
  NamedOutput grids[kSoilOutputGridCount];
  std::string pointFiles[kSoilPointFileCount];  // with the output directory in front
};

// "[heat_transfer]"; the defaults hold when the section is absent or switched off.
struct HeatTransferParameters {
  int heatSwitch = 0;                      // on when 1 or more
  int method = 0;                          // chosen by the heat operations, not validated here
  double dTModLowBoundBase = 12;           // lower-boundary temperature base, °C
  double dTModLapseRate = -0.007;          // of the lower-boundary temperature, °C/m
  double dTModCDrySoil = 800;              // heat capacity of dry soil, J/(kg·K)
  double dTModRhoDrySoil = 1500;           // density of dry soil, kg/m³
  double dTModLamDrySoil = 0.58;           // thermal conductivity of dry soil, W/(m·K)
  double dTModKmin = 1e-10;                // conductivity of frozen soil, m/s
  double dTModLamWat = 0.5562;             // thermal conductivity of water, W/(m·K)
  double dTModLamIce = 2.33;               // thermal conductivity of ice, W/(m·K)
  double dTModCWater = 4187;               // heat capacity of water, J/(kg·K)
  double dTModCIce20 = 1940;               // heat capacity of ice at -20 °C, J/(kg·K)
  double dTModCIce0 = 2090;                // heat capacity of ice at 0 °C, J/(kg·K)
  double dTModLatHeat = 334000;            // latent heat of fusion, J/kg
  double dTModRhoWater = 1000;             // density of water, kg/m³
  double dTModFactor = 1.22;               // temperature-to-suction factor of the freezing curves
  double dTModSEForStat = 0.5;             // used by the heat operations
  double dTModShortestStep = 60;           // shortest heat sub-step, s
  double dTModLongestStep = 1800;          // longest heat sub-step, s
  double dTModNFactorFreezing = 1;         // n-factor for freezing
  double dTModNFactorThawing = 1;          // n-factor for thawing
  bool initialiseSoilTemperature = false;  // the first step computes the start temperatures
  int lowerBoundaryHeatFlux = 0;           // 1: grids::kLowerBoundaryHeatFlux exists
  std::string controlPointFile;            // with the output directory in front
  NamedOutput statistics;                  // temperature statistics
  NamedOutput temperatureStack;
  NamedOutput thawDepthGrid;
  NamedOutput seStack;

  bool IsOn() const { return heatSwitch > 0; }
};

// "[permafrost]" as the soil model reads it (heat transfer off, permafrost grids present).
struct SoilPermafrostParameters {
  double reducedKsat = 1e-9;       // "reduced k_sat (in m/s)", m/s
  GridMatrix thawDepth = nullptr;  // grids::kThawDepth; null when not read
};

// The stacks and the grid of the layered snow, in the order of their lines in
// "[LayeredSnowModel]".
enum SnowLayerOutput : int {
  kSnowSolidStack,
  kSnowLiquidStack,
  kSnowTemperatureStack,
  kSnowThetaStack,
  kSnowHeadsStack,
  kSnowElevationStack,
  kSnowFluxStack,
  kSnowThicknessStack,
  kSnowDensityStack,
  kSnowUpperIndexGrid,
  kSnowLayerOutputCount
};

// "[LayeredSnowModel]".
struct LayeredSnowParameters {
  int snowSwitch = 0;                  // on when above 0
  int method = 0;                      // kept; no computation of the soil model uses it
  double firstDensity = 0;             // kept, unused
  double secondDensity = 0;            // kept, unused
  double dTOffsetFreshSnow = 0;        // temperature offset of fresh snow, K
  double dDrainageDensitiySnow = 0;    // drainage value of snow layers
  double dWaterHoldingCapacity = 0.1;  // of snow layers, volume fraction
  double dSEeffectiveness = 0;         // frost effectiveness for snow layers
  double dSEeffectivenessSoil = 1;     // frost effectiveness for soil layers
  NamedOutput outputs[kSnowLayerOutputCount];

  bool IsOn() const { return snowSwitch > 0; }
};

// The layered snow's stacks (levels 0..N, level k the snow layer k from the top) and its
// index grid, own rows; null when off.
struct SnowLayerStacks {
  StackMatrix theta = nullptr, elevation = nullptr, heads = nullptr, solid = nullptr,
              liquid = nullptr, thickness = nullptr, density = nullptr, temperature = nullptr,
              flux = nullptr;
  GridMatrix upperIndex = nullptr;  // N + 1: no snow
  int layerCount = 0;               // N
  bool initialiseIndex = false;     // the first step sets the index and the temperatures
};

// The sub-basins of grids::kSoilModelZones as ranked for the soil model.
struct SoilSubbasins {
  GridMatrix zoneGrid = nullptr;  // sub-basin code of every cell (not owned)
  ZoneRecord* records = nullptr;  // 0..count, code in the third value
  int* codeToIndex = nullptr;     // 0..largestCode, 0 for a code that does not occur
  int count = 0;
  int largestCode = 0;
};

// What the driver and the other sub-models hand over at construction.
struct UnsaturatedZoneInputs {
  char orderFlag = 0;    // 1: interception runs before snow
  int topInputGrid = 0;  // grid table entry of the water at the top of the columns
  DumpSettings dump;
  int surfaceRoutingActive = 0;  // 1: direct runoff passes on without own storages
  int groundwaterFlag = 0;       // 1: the groundwater model is on
  // The soil's evaporation demand is the bare share of land-use layer 1's potential
  // (SoilSolverParameters::soilEvaporationFromLayer1).
  bool soilEvaporationFromLayer1 = false;
  // River-link cells of the MPI decomposition, by process.
  const std::vector<std::vector<RiverLinkCell>>* linkCellsInBand = nullptr;
  const std::vector<std::vector<RiverLinkCell>>* ownLinkCells = nullptr;
  const std::vector<RiverLink>* riverLinks = nullptr;
};

// What a later run continues from: the storage content file with the section
// "[unsatzon_model]" (the flow-time zones and the linear storages of every sub-basin).
struct UnsaturatedZoneState {
  std::string stateFileName;  // the storage content file, "_" and the process appended
  std::string writeFailure;   // the file when the section could not be written
  std::string readPath;       // the file whose section is being read, for the messages
};

class UnsaturatedZoneModel : public SubModel {
 public:
  // substepCount: sub-steps of the soil, surface and groundwater models per time step.
  // A failure goes to error (its exit code, 103 for any other exception). Off in
  // routing-only mode.
  UnsaturatedZoneModel(int& error, const SubModelContext& context, ZoneStatisticsRegistry* registry,
                       int registryCapacity, int substepCount,
                       const std::vector<std::vector<RiverLinkCell>>& linkCellsInBand,
                       const std::vector<std::vector<RiverLinkCell>>& ownLinkCells,
                       const std::vector<RiverLink>& riverLinks);
  ~UnsaturatedZoneModel() override;

  // ---- grid contract (core/grid_catalogue.h) ----
  static const GridContract& GridContractOf();
  const GridContract* GetGridContract() const override { return &GridContractOf(); }
  bool Holds(int when) const override;
  int MemberCount(GridFamily family) const override;

  // ---- wiring ----
  // Chooses the grid at the top of the soil columns once: the first registered of
  // the snow cover's outflow and the cells' throughfall (snow first when orderFlag is 1:
  // interception runs before snow), else grids::kPrecipitation; FATAL 33 when there is none.
  void SetInterceptionOrder(char orderFlag);
  void SetDumpOptions(bool dump, bool closeAfterDump, bool repairAfterDump, int maxDumpFiles);
  // 1 when the groundwater model's switch is not 0; set before the tracer set-up.
  void SetGroundwaterFlag(int flag) { inputs_.groundwaterFlag = flag; }
  // True where the evapotranspiration model gives land-use layer 1 the cell's whole
  // potential and the soil its bare share of it (methods 2 to 4).
  void SetSoilEvaporationFromLayer1(bool share) { inputs_.soilEvaporationFromLayer1 = share; }
  // The channel routing's lakes change the ponding storage after this model's step and
  // write its outputs then; this model no longer does.
  void SetPondingWrittenByRouting(bool later) { pondingWrittenByRouting_ = later; }
  void SetSurfaceRoutingActive(int flag);
  void SetSubstepCount(int count) override { substepCount = count; }
  bool IsHeatTransferActive() const { return IsActive() && heat_.IsOn(); }
  bool IsLayeredSnowActive() const { return IsActive() && layeredSnow_.IsOn(); }
  // The snow-layer types of [LayeredSnowProperties]; null when off.
  SoilRecord* GetSnowTypeTable() const { return IsActive() ? snowTypes_ : nullptr; }
  double GetFreshSnowTemperatureOffset() const {
    return IsActive() ? layeredSnow_.dTOffsetFreshSnow : 0;
  }
  // Total runoff and baseflow per tracer and sub-basin; null when off, FATAL 57 when on
  // and not set up.
  SubbasinRunoffArrays GetTotalRunoff() const;
  SubbasinRunoffArrays GetBaseflow() const;
  // Every per-sub-basin runoff array of the step (valid on process 0 after its end).
  const SoilRunoffArrays& GetRunoffArrays() const { return runoff_; }
  SoilRunoffArrays& GetRunoffArrays() { return runoff_; }
  // The flow-time zones of direct runoff and interflow, and Z(s) of every sub-basin.
  const FlowTimeZoneRegister& GetDirectRunoffTimeZones() const { return directRunoffTimeZones_; }
  const FlowTimeZoneRegister& GetInterflowTimeZones() const { return interflowTimeZones_; }
  FlowTimeZoneRegister& GetDirectRunoffTimeZones() { return directRunoffTimeZones_; }
  FlowTimeZoneRegister& GetInterflowTimeZones() { return interflowTimeZones_; }
  // Storage constants of direct runoff and interflow per sub-basin 1..n, minutes.
  double* GetDirectRunoffStorageConstants() {
    return IsActive() ? subbasinParameters_.directRunoffStorageConstant.data() : nullptr;
  }
  double* GetInterflowStorageConstants() {
    return IsActive() ? subbasinParameters_.interflowStorageConstant.data() : nullptr;
  }
  // The storage content file; null when off.
  const char* GetStateFileName() const {
    return IsActive() ? state_.stateFileName.c_str() : nullptr;
  }
  // Records 0..S; null when off or without the groundwater model.
  RiverExchangeRecord* GetRiverExchangeRecords() {
    return IsActive() && !riverExchange_.empty() ? riverExchange_.data() : nullptr;
  }
  // The tracer set-up: flow-time zones, per tracer its stack (read back with readgrid 1),
  // statistics, control-point file and runoff concentration grids, the river exchange with
  // the groundwater model, the runoff arrays and the first baseflow and total runoff
  // (with their concentrations). Collective.
  void SetupTracers(int& error, int count, TracerDefinition* definitions,
                    ZoneStatisticsRegistry* registry, int registryCapacity) override;
  // Writes the tracers' remaining rows and releases them, the runoff arrays, the river
  // exchange records and the zone registers.
  void FreeTracers() override;
  // Per tracer 1..T: its stack (elements 0..N per cell: the surface element, then the
  // layers), the soil concentration of layer 1 and the concentrations of the direct runoff
  // and interflow of the sub-step; null for 0 or an absent tracer.
  StackMatrix GetTracerStack(int t) const { return SoilTracerAt(t).stack; }
  GridMatrix GetTracerSoilConcentration(int t) const { return SoilTracerAt(t).soilConcentration; }
  ZoneStatistic* GetTracerStatistic(int t) const { return SoilTracerAt(t).statistic.get(); }
  const ControlPointBuffer& GetTracerPointBuffer(int t) const { return SoilTracerAt(t).point; }
  // The solute's fraction left after one solver sub-step.
  double GetTracerDecayFactor(int t) const { return SoilTracerAt(t).decayFactor; }
  // Turns grids::kFlowTimes (s) of the own cells into flow-time zones (whole steps, at least 1)
  // in place, finds Z(s) over every process and sets up the zone registers of every
  // tracer with each zone's share of the sub-basin and the start weights; writes the
  // distribution to the run log of process 0. Collective.
  void InitRunoffConcentration();
  // The re-infiltration exchange of the river-link cells between the processes, with a
  // surface-water interaction of 2 and more: the exchange row, the buffers and one cycle
  // of the exchange without a solve. Returns the values that travel per cell (0 below an
  // interaction of 2). Collective; FATAL 1150 with tracers and river links, 1 when memory
  // runs out.
  int prepareMPIReinfiltration();
  // Collective, with a surface-water interaction of 2 and more: before the column solve
  // every band cell of a river link to the owner of its link and the exchange row in the
  // place of the upper halo row (set up first when that has not happened yet); after it
  // the cells back to their bands, the halo row back and the sub-step's re-infiltration
  // averaged into the records.
  void ExchangeReinfiltrationCellsIn();
  void ExchangeReinfiltrationCellsOut();
  const ReinfiltrationExchange& GetReinfiltrationExchange() const { return reinfiltration_; }

  // ---- read by the driver and the soil model's other parts ----
  const SoilSubbasins& GetSubbasins() const { return subbasins_; }
  const SubbasinParameterTable& GetSubbasinParameters() const { return subbasinParameters_; }
  const UnsaturatedZoneParameters& GetParameters() const { return parameters_; }
  const HeatTransferParameters& GetHeatTransfer() const { return heat_; }
  const SoilTuningParameters& GetTuning() const { return tuning_; }
  const SoilPermafrostParameters& GetPermafrost() const { return permafrost_; }
  const LayeredSnowParameters& GetLayeredSnow() const { return layeredSnow_; }
  const SnowLayerStacks& GetSnowLayers() const { return snowLayers_; }
  const UnsaturatedZoneInputs& GetInputs() const { return inputs_; }
  // Row 0 (or column 0) means none.
  bool HasControlPoint() const {
    return parameters_.controlRow > 0 && parameters_.controlColumn > 0;
  }
  int GetSoilLayerCount() const { return soilLayerCount_; }
  int GetLandUseLayerCount() const { return landUseLayerCount_; }
  // The band of rows with one halo row on each side, as far as the grid reaches.
  int GetFirstBandRow() const { return firstBandRow_; }
  int GetLastBandRow() const { return lastBandRow_; }

  // ---- grids, initial state, lake cells, control point and start report ----
  // (unsaturated_zone_model_grids.cpp, _initial_state.cpp, _lakes.cpp)
  // Grid-table entry of a grid or stack this model registered; 0 when it has none.
  int GetRegisteredEntry(const GridRef& gridName) const;
  // Statistics object of a line of the section (kStatistic...), or of the temperature
  // (kSoilStatisticCount) and glacier (kSoilStatisticCount + 1) statistics; null when none.
  ZoneStatistic* GetStatistic(int which) const;
  const std::string& GetProcessFlagsText() const { return processFlagsText_; }
  int GetLakeFlowControl() const { return lakes_.flowControl; }
  int GetLakeInitialisationMethod() const { return lakes_.method; }
  // Per sub-basin 0..n; empty without glaciers.
  struct SubbasinGlacierShare {
    char hasGlacier = 0;
    double glacierSum = 0;     // Σ glacier fractions of the sub-basin's cells
    double nonGlacierSum = 0;  // Σ (1 − fraction), a cell without glacier counting 1
  };
  const std::vector<SubbasinGlacierShare>& GetGlacierShares() const { return glacierShares_; }
  bool ControlPointIsHere() const;
  const ControlPointBuffer& GetControlPointBuffer(int which) const {
    return pointBuffers_[static_cast<std::size_t>(which)];
  }
  ControlPointBuffer& GetControlPointBuffer(int which) {
    return pointBuffers_[static_cast<std::size_t>(which)];
  }
  // Control-point buffers: the point files in the order of SoilPointFile, then the
  // temperature file.
  static constexpr int kTemperaturePointBuffer = kSoilPointFileCount;

  // ---- every step (unsaturated_zone_model_step.cpp) ----
  // Opens the step: the date, the flow-time zones one step on, the step's statistics
  // cleared, process 0's river exchange records on every process. Collective.
  void PrepareTimeStep(const ModelDate& date);
  // One sub-step: every own column solved, spin-up members set to their masters, the
  // runoff of every own cell booked into its flow-time zone, the cells into the zone
  // statistics and the control cell into its rows. Collective.
  void RunSubStep(const ModelDate& date);
  // The grid grids::kMaxPumping (with irrigation).
  void ComputeMaxPumping();
  // Closes the step: the re-infiltration and the outlet zones onto process 0, the linear
  // storages and the total runoff per sub-basin there, the statistics and the step's
  // grids and stacks. Collective.
  void FinishTimeStep(const ModelDate& date);
  // At a coupling point: the groundwater table from the external grid
  // grids::kExternalGroundwaterTable.
  void ApplyExternalGroundwaterTable(int externalTimeStep);
  // Writes every buffered control-point and statistics row.
  void FlushBuffers();
  // Non-convergence of the column solve over the sub-steps of the current step.
  const SoilSolverCounters& GetStepSolverCounters() const { return stepCounters_; }

  // ---- the column (unsaturated_zone_model_column.cpp) ----
  // Appends the buffered rows to the file and empties the buffer; FATAL 65 when the file
  // cannot be opened.
  void WriteControlPointBuffer(const std::string& fileName, ControlPointBuffer& buffer);
  // The flag of a groundwater table given by an external model.
  void SetExternalGroundwaterTable(bool external) { externalGroundwaterTable_ = external; }
  bool HasExternalGroundwaterTable() const { return externalGroundwaterTable_; }

  // ---- the column solver (soil_column_solver.cpp, unsaturated_zone_model_solve.cpp) ----
  // Advances every own column through one coupling sub-step: an OpenMP loop over the
  // rows from firstRow (the first own row, or the re-infiltration exchange row above it)
  // to the last own row. The grids are looked up by name at the first call. A fatal
  // error of a cell is thrown here, after the loop.
  void SolveSoilColumnRows(int firstRow, const ModelDate& date);
  // Binds every grid and stack of the column by name, once (again after registrations
  // changed), and indexes the land-use codes.
  void BindSolverGrids();
  // What the row loop hands to every cell; its settings as of the last binding or call of
  // the loop.
  const SoilSolverContext& GetSolverContext() const { return solverContext_; }
  // Operations of the column that replace its kernels in the following calls.
  void SetColumnOverrides(const SoilColumnOverrides& overrides) {
    solverContext_.overrides = overrides;
  }
  // Summed over the threads by the last call.
  const SoilSolverCounters& GetSolverCounters() const { return solverCounters_; }

  // ---- pre-spin-up (unsaturated_zone_model_temperature.cpp) ----
  // One step of the pre-spin-up: the air temperature of every own cell added to its daily
  // and annual sums, the daily mean to the freezing or thawing degree days at the end of a
  // day. The first call registers the four grids of the sums. FATAL 1040 without heat
  // transfer, 12 without four free grid-table entries.
  void AccumulatePreSpinUpTemperatures(const ModelDate& date);
  // The end of the pre-spin-up: every own column's temperatures from its degree days, the
  // sums and the temperature stack written, the sums released; the first step then keeps
  // the profile. Collective.
  void SetPreSpinUpSoilTemperatures();

  // End of the run: when initialised, writes the section "[unsatzon_model]" of the storage
  // content file (appended when append is set and a section of this run is already in the
  // file) and the soil water at the end of the run to the run logs (collective); releases
  // the sub-model.
  void FinishRun(bool append);

  // ---- the storage content file (unsaturated_zone_model_state.cpp) ----
  // Writes the section "[unsatzon_model]" into this process's file in the output
  // directory: the sub-basin parameters, the flow-time zones and the linear storages of
  // every tracer and sub-basin (17 significant digits) and the number of processes. A file
  // that cannot be opened, written or closed gives a WARNING and is kept in
  // StateWriteFailure(); nothing is thrown, so that every other output is still written.
  void WriteState(bool append);
  // Reads the section back from this process's file in the input directory: the parameters
  // and counts must be this run's (FATAL 71 otherwise), the flow-time zones and the linear
  // storages become the state of the run. A file that cannot be opened ends with 64. With
  // several processes every one ends when one fails.
  void ReadState();
  // The storage content file whose section could not be written; empty when it was.
  const std::string& StateWriteFailure() const { return state_.writeFailure; }

 private:
  // Conditions of the rows of its tables of reads and publications (Holds).
  enum GridCondition : int {
    kWithPonding = 1,
    kWithDrains,
    kWithClay,
    kWithHeat,
    kWithIrrigation,
    kWithGroundwaterModel,   // the groundwater model's switch is not 0
    kWithRiverExchange,      // a surface-water interaction with the groundwater model
    kWithSubstepGrid,        // method 3
    kWithFrozenGroundwater,  // heat on with the groundwater conductivities
    kWithLayeredSnow,
    // The column takes these grids wherever the table has them; the set-up binds them
    // only under its switch, so without it the column binds them itself.
    kWithoutPonding,
    kWithoutDrains,
    kWithoutClay,
    kWithoutIrrigation,
  };
  // The binding calls of its tables of reads.
  enum GridStage : int {
    kInputStage = 0,
    kLaterInputStage,         // after the message of a missing flow-time grid
    kRiverStage,              // the river grids of the exchange with the groundwater model
    kAquiferStage,            // the aquifer grids, after the river exchange grids are registered
    kSolverStage,             // the grids of the column solve, before the first step
    kTopInputStage,           // the water at the top of the columns, once the order is known
    kTracerStage,             // the concentrations of the water reaching the soil, per tracer
    kTracerGroundwaterStage,  // the groundwater model's concentrations, per tracer
  };
  // Binds the rows of a stage of its tables of reads into their fields.
  void BindGridStage(GridStage stage);
  struct SoilInputGrids;
  static const GridRead<SoilInputGrids> kGridReads[];
  static const GridRead<UnsaturatedZoneInputs> kTopInputReads[];
  static const GridRead<SoilSolverGrids> kSolverReads[];
  static const GridPublish kGridPublishes[];

  // The set-up steps of the constructor (unsaturated_zone_model_setup.cpp).
  void SetUp();
  void ReadModelSection();
  void CheckControlPointAndMethod();
  void ReadSubbasinTable();
  void ReadHeatTransferSection();
  void ReadTuningSection();
  void ReadPermafrostSection();
  // "[LayeredSnowModel]": returns the switch; FATAL 1041 when on without heat transfer.
  int ReadLayeredSnowSection();
  // "[LayeredSnowProperties]": the snow types, completed from "[heat_transfer]".
  void ReadLayeredSnowProperties();
  // The snow-layer stacks and the index of the uppermost snow layer: read (readgrid 1 and 3)
  // or cold.
  void RegisterSnowLayerGrids();
  void CompleteSoilTable();
  // Dry properties not given by the record from "[heat_transfer]", and its freezing curves.
  void CompleteHeatProperties(SoilRecord& record) const;
  void ReopenControlFile();
  // FATAL 28 naming the control file when it cannot be opened.
  void OpenControlFileOrFail();
  // FATAL 11 with the soil model's text when the control file cannot be closed.
  void CloseControlFileOrFail();
  // FATAL 17 naming the entry and the value when value is not above 0.
  void RequirePositive(const std::string& entry, double value);
  // The refusal of the step when the column's grids are not there.
  [[noreturn]] void RefuseStep() const;

  // ---- grids, initial state, lake cells, control point and start report ----
  void LookUpInputGrids();
  void CheckRiverAndLakeGrids();
  void ConvertMaxPondingStorage();
  void CreateStatistics();
  void AddStatistic(int slot, const NamedOutput& file, int precision, const std::string& title);
  // A WARNING for each statistic and grid the section asks for that the switched-off
  // processes leave unwritten, saying why (the groundwater model, drainage, ponding).
  void WarnOfOutputsNotWritten();
  // A statistic over the sub-basins into records (set up here), its header written.
  std::unique_ptr<ZoneStatistic> MakeStatistic(std::vector<ZoneRecord>& records,
                                               const NamedOutput& file, int precision,
                                               const std::string& title);
  int NextEntry();
  GridMatrix AllocateGrid(int firstRow, int lastRow);
  // The copy of the step's top input that the columns read under layered snow (the top
  // input grid receives what reached the soil); own rows, and the exchange row when river
  // cells travel.
  void AllocateSnowTopInput();
  // With a silting-up grid: the grid of the direct runoff that stood on the surface before,
  // and with the silting-up model's runoff grid and a surface storage the copy of the water
  // standing there at the step's start; own rows, and the exchange row when river cells
  // travel.
  void AllocateStandingWaterGrids();
  // Levels 0..levels; the soil layers when levels is below 0.
  StackMatrix AllocateStack(int firstRow, int lastRow, int levels = -1);
  void Register(const std::string& fileName, GridMatrix grid, StackMatrix stack, int levels,
                const GridRef& gridName, int writeCode, int firstRow, int lastRow);
  // Registers a new grid of 0 on the zone cells and nodata elsewhere (value everywhere
  // with everywhere set).
  GridMatrix CreateZoneGrid(const GridRef& gridName, const NamedOutput& file, int firstRow,
                            int lastRow, double value = 0, bool everywhere = false, int levels = 0);
  // A stack of N levels of 0 on the zone cells, nodata elsewhere, with its grid.
  StackMatrix CreateZoneStack(const GridRef& gridName, const NamedOutput& file);
  // Levels 0..levels (the soil layers when below 0); FATAL 13 with "wrong number of "
  // what " in stack" for another count.
  void ReadStateStack(const GridRef& gridName, const NamedOutput& file, StackMatrix& stack,
                      int levels = -1, const char* what = "levels");
  // Reads a stack of the own rows that this model then owns; returns its level count.
  int ReadOwnedStack(const std::string& file, StackMatrix& stack);
  // Its own cells must hold finite values in lowest..highest (22).
  // The rows a state grid is read into, those of the cold start's grid: this process's own
  // rows; process 0 every row and the others their own; or process 0 every row and the
  // others their band with its halo rows.
  enum class StateRows { kOwn, kWholeOnProcess0, kWholeOnProcess0AndHalo };
  GridMatrix ReadStateGrid(const GridRef& gridName, const NamedOutput& file, StateRows rows,
                           double lowest = 0, double highest = kNoUpperBound);
  // A zone cell: an own cell of this process in the sub-basin grid.
  bool IsZoneCell(int r, int c) const;
  bool IsSubbasinCell(int r, int c) const;
  void SetUpInitialState();
  void ReadInitialState();
  // The water contents, heads and temperatures of a read state: FATAL 22 naming the
  // stack, the layer, the cell and the value.
  void CheckSoilStateStacks();
  // The snow-layer stacks of a read state (22, naming the stack, level, cell and value).
  void CheckSnowLayerStacks();
  // The baseflow of a read state, once the driver said whether the groundwater model is
  // on: within ±state_bounds::kBaseflow m/s with it (22). Collective.
  void CheckStoredBaseflow();
  void BuildInitialState();
  void CreateLowerBoundaryTemperature();
  void RegisterOutputGrids();
  void DeriveIrrigationGrids();
  void DeriveDrainageLevels();
  void InitLakeModel(const std::string& section);
  void OpenControlPointFiles();
  void SetUpGlacierShares();
  void WriteStartReport();
  // The soil water lines of the run logs at model-start or model-end (collective).
  void WriteSoilWaterReport(bool atEnd);

  // ---- the storage content file (unsaturated_zone_model_state.cpp) ----
  // Returns the number of processes that wrote the file, 0 for a file without that line.
  int ReadStateSection(const std::string& path);
  // Compares one stored value, a word of its line (empty: none there), with the current one
  // (StoredValueDiffers).
  void ReadStateValue(std::string_view word, double current, const std::string& label) const;
  // FATAL 71: the stored value of label is not this run's.
  [[noreturn]] void ReportStateMismatch(const std::string& label, const std::string& current,
                                        const std::string& stored) const;
  [[noreturn]] void ReportStateMismatch(const std::string& label, double current,
                                        double stored) const;
  // FATAL 71: what a state value of the file holds is no state.
  [[noreturn]] void RefuseStateValue(const std::string& path, const std::string& what,
                                     const std::string& text, const char* why) const;

  // ---- runoff concentration (unsaturated_zone_model_runoff.cpp) ----
  // Sub-basin index 1..S of the own cell (r, c); 0 for a code outside the table.
  int SubbasinIndexAt(int r, int c) const;
  // visit(r, c, s) for every own cell of a sub-basin s, row by row.
  template <class Visit>
  void ForEachSubbasinCell(Visit visit) const {
    for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
      const RowColumnRange range = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
      for (int c = range.first; c <= range.last; ++c) {
        if (!IsZoneCell(r, c)) continue;
        const int s = SubbasinIndexAt(r, c);
        if (s >= 1) visit(r, c, s);
      }
    }
  }
  // The same on the OpenMP threads, one row per chunk: visit may change only its own
  // cell and add to exact sums (ZoneSums), so that the result does not depend on the
  // number of threads.
  template <class Visit>
  void ForEachSubbasinCellOnThreads(Visit visit) const {
    const int first = geometry.FirstOwnRow;
    const int last = geometry.LastOwnRow;
#pragma omp parallel for schedule(dynamic, 1)
    for (int r = first; r <= last; ++r) {
      const RowColumnRange range = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
      for (int c = range.first; c <= range.last; ++c) {
        if (!IsZoneCell(r, c)) continue;
        const int s = SubbasinIndexAt(r, c);
        if (s >= 1) visit(r, c, s);
      }
    }
  }
  // FATAL 6 for count travel times that are no number of seconds or lie beyond the
  // longest travel time: the first of this process at (r, c), or (r = 0) those of other
  // processes.
  [[noreturn]] void FailTravelTimes(long count, int r, int c, double value) const;
  void WriteFlowTimeDistribution(const std::string& flowTimesFile);
  void SetUpRiverExchange();
  void AllocateRunoffArrays();
  void StartBaseflowAndTotalRunoff();
  // The outlet zones and the baseflow records onto process 0 (collective).
  void ReduceOutletZones();
  // On process 0: released runoff, linear storages, baseflow and total runoff.
  void ConcentrateRunoff();

  // ---- tracers (unsaturated_zone_model_tracers.cpp) ----
  struct SoilTracer {
    StackMatrix stack = nullptr;  // elements 0..N: amounts, or concentrations (evaporating)
    GridMatrix soilConcentration = nullptr;  // of layer 1, the stack's grid
    int stackEntry = 0;
    GridMatrix direct = nullptr;       // concentration of the direct runoff
    GridMatrix interflow = nullptr;    // concentration of the interflow
    GridMatrix arrival = nullptr;      // of the water reaching the surface
    GridMatrix siltingUp = nullptr;    // of the silting-up water; null without
    GridMatrix groundwater = nullptr;  // the groundwater model's first layer; null without
    double decayFactor = 1;            // per solver sub-step
    std::vector<ZoneRecord> records;
    std::unique_ptr<ZoneStatistic> statistic;
    std::string pointFile;
    ControlPointBuffer point;  // on the process of the control cell
    ZoneSums baseflow;         // the baseflow concentration of a sub-step
  };
  const SoilTracer& SoilTracerAt(int t) const {
    static const SoilTracer kNone;
    return t >= 1 && static_cast<std::size_t>(t) < tracers_.size()
               ? tracers_[static_cast<std::size_t>(t)]
               : kNone;
  }
  void SetUpSoilTracer(int t);
  void CreateTracerStack(int t);
  void OpenTracerControlPointFile(int t);
  // The solute grids of the column solve from the tracers.
  void BindSoluteGrids();
  // Concentration of the tracer at the groundwater table of an own cell.
  double TableConcentration(int t, int r, int c) const;
  // The first soil concentrations and, per sub-basin, of the baseflow and total runoff.
  void StartTracerConcentrations();
  // The tracers' runoff and baseflow of an own cell of the sub-step (cell weight w,
  // unglacierized share k, flow-time zone records direct and inter of tracer 0).
  void BookTracerCell(int r, int c, int s, double w, double k, int directZone, int interZone);
  void AppendTracerControlRows();
  // The step's end of the tracers: released and stored concentrations, soil concentration,
  // stack output, baseflow and total runoff concentrations, statistics. Collective.
  void FinishTracerStep(const ModelDate& date);
  void ConcentrateTracerRunoff();
  void WriteTracerControlPointBuffers(bool fullOnly);
  // Writes what the tracers still buffer (when initialised) and releases them; their grids
  // and stacks go with the model's own.
  void FreeSoilTracers();
  // The surface elements of the tracer stacks in the storage content file.
  void WriteTracerSurface(StateSectionWriter& out) const;
  // Reads them from the line after lines' current one (its lines after the number of
  // processes); a file without them leaves them empty.
  void ReadTracerSurface(StateSectionLines& lines, const std::string& path);
  // The baseflow the columns owe the groundwater model, in process 0's section: the
  // owing cells of every process as row, column and mm (gathered, collective), the lines
  // written and read back (process 0), and the cells handed to their processes
  // (collective; FATAL 71 for a cell that is no sub-basin cell of this run).
  std::vector<double> GatherOwedBaseflow() const;
  void WriteOwedBaseflow(StateSectionWriter& out, const std::vector<double>& cells) const;
  void ReadOwedBaseflow(StateSectionLines& lines, const std::string& path);
  void HandOutOwedBaseflow(const std::string& path);
  // The cells of this process's rows per flow-time zone, as the step books them.
  FlowTimeZoneCoverage OwnZoneCoverage() const;
  // The storage content file of another process, in the input directory.
  std::string StateFileOfProcess(int process) const;

  // ---- the step (unsaturated_zone_model_step.cpp) ----
  void LookUpStepGrids();
  // What travels with every river-link cell, in the order of packing; absent grids and
  // stacks are null.
  void CollectTravellers(std::vector<TravellingGrid>& grids,
                         std::vector<TravellingStack>& stacks) const;
  // River links exist and their cells are solved in the exchange rows of their owners.
  bool RiverCellsTravel() const;
  void CopySoilStateToHRUMembers();
  // From the second coupling sub-step of a step on, the water that the surface routing
  // left standing on the cells joins their direct runoff, which the routing takes up again
  // (the silting-up model met only the water of the step's start); it was booked where it
  // arose.
  void LeadOnStandingWater();
  void BookSubStep();
  void AppendControlPointRows();
  // The rows of the control-cell files of this process: every row, or those of full
  // buffers only.
  void WriteControlPointBuffers(bool fullOnly);
  void ReportNonConvergence();
  // The first step without a pre-spin-up: every own column's straight line between the
  // air and the lower boundary; nodata elsewhere.
  void InitSoilTemperatureRows();
  // The first step after a cold start of the snow layers: every own cell's uppermost snow
  // layer and the temperatures of its pack; nodata outside the zone and the process.
  void InitSnowLayerIndexRows();
  // The temperature control rows, the thaw-depth statistic and the heat stacks are
  // written: heat transfer on with a heat method above 0.
  bool HeatRowsWritten() const {
    return heat_.IsOn() && heat_.method > 0;
  }
  const std::string& PointFileName(int buffer) const;
  // The statistics object of slot which; null when the run has none.
  ZoneStatistic* Statistic(int which) const {
    return GetStatistic(which);
  }

  // Frees the grids and stacks this model allocated (after unregistering them when asked).
  void ReleaseGrids(bool unregister);
  // The settings and tables of the solver's context from this model's as they stand.
  void UpdateSolverContext();
  // The n-factor of every land use at the day of the date (heat transfer).
  void ComputeLandUseNFactors(const ModelDate& date);
  // Fully glacierized cells take the soil temperatures of their nearest computed cell.
  void TakeDonorProfiles(const SoilSolverStep& step);

  // Grids of the other components this model reads; null when absent. The column solve
  // takes those it shares with the set-up from here (BindSolverGrids).
  struct SoilInputGrids {
    std::vector<GridMatrix> landUse, rootDepth, vegetationCoverage, leafAreaIndex, canopyResistance,
        interceptionResistance, roughnessLength;                        // 1..L
    std::vector<GridMatrix> potentialTranspiration, realTranspiration;  // 0..L
    GridMatrix evaporationResistance = nullptr, albedo = nullptr, potentialEvaporation = nullptr,
               realEvaporation = nullptr, slopeAngle = nullptr, soilTypes = nullptr;
    GridMatrix gwKx = nullptr, gwKy = nullptr;
    GridMatrix maxPondingStorage = nullptr;  // mm after the set-up
    GridMatrix drainageDepth = nullptr, drainageDistance = nullptr, clayDepth = nullptr;
    GridMatrix flowTimes = nullptr, airTemperature = nullptr;
    GridMatrix lowerTemperature = nullptr, lowerHeatFlux = nullptr;
    GridMatrix irrigationCodes = nullptr, etr2etp = nullptr;
    GridMatrix colmationFrozen = nullptr, colmationUnfrozen = nullptr, colmation = nullptr;
    GridMatrix lakeCodes = nullptr;
    std::vector<GridMatrix> tracerArrival, tracerSiltingUp, tracerGroundwater;  // 1..T
  } in_;
  // Grids and stacks this model publishes; null when not registered.
  struct SoilStateGrids {
    GridMatrix groundwaterDistance = nullptr, pondingStorage = nullptr, baseflow = nullptr,
               groundwaterLevel = nullptr, thetaAboveTable = nullptr;
    StackMatrix geodeticHeads = nullptr, theta = nullptr, hydraulicHeads = nullptr,
                temperature = nullptr, seStack = nullptr, qDown = nullptr;
    GridMatrix sb1 = nullptr, meanThetaInRootZone = nullptr, sbLow = nullptr, sbHigh = nullptr,
               tangensBeta = nullptr, drainageLevel = nullptr, frozenSoilInGroundwater = nullptr;
    int pondingFirstRow = 0, pondingLastRow = 0;  // rows of the ponding and table grids
  } grids_;
  struct StatisticSlot {
    std::vector<ZoneRecord> records;
    std::unique_ptr<ZoneStatistic> statistic;
  };
  std::vector<StatisticSlot> statistics_;  // kSoilStatisticCount + 2 slots
  OwnedGrids owned_;                       // and the entries registered for them
  int lastEntry_ = 0;
  struct LakeSettings {
    int flowControl = 0;
    int method = 0;
  } lakes_;
  std::vector<ControlPointBuffer> pointBuffers_;
  std::string processFlagsText_;
  GridMatrix glacierFraction_ = nullptr;
  GridMatrix previousGlacierFraction_ = nullptr;
  std::vector<SubbasinGlacierShare> glacierShares_;

  UnsaturatedZoneParameters parameters_;
  HeatTransferParameters heat_;
  SoilTuningParameters tuning_;
  SoilPermafrostParameters permafrost_;
  LayeredSnowParameters layeredSnow_;
  SoilSubbasins subbasins_;
  SubbasinParameterTable subbasinParameters_;
  UnsaturatedZoneInputs inputs_;
  UnsaturatedZoneState state_;
  ZoneStatisticsRegistry* registry_;
  int registryCapacity_;
  int soilLayerCount_ = 0;
  int landUseLayerCount_ = 1;
  int firstBandRow_ = 0;
  int lastBandRow_ = 0;
  SoilRunoffArrays runoff_;
  FlowTimeZoneRegister directRunoffTimeZones_;
  FlowTimeZoneRegister interflowTimeZones_;
  RiverExchangeArray riverExchange_;
  // What the step looks up once and keeps.
  struct StepState {
    bool lookedUp = false;
    GridMatrix groundwaterHead = nullptr;       // grids::kGroundwaterHead; null without it
    std::vector<std::pair<int, bool>> outputs;  // grid-table entries, stack flag
    std::vector<GridMatrix> memberGrids;        // copied from spin-up masters
    std::vector<StackMatrix> memberStacks;
    std::vector<StackMatrix> memberSnowStacks;  // levels 0..N of the snow layers
    // The exact sums of the step's cells, booked by the threads in every sub-step and
    // rounded once at the end of the step: the flow-time zones of direct runoff and
    // interflow (by record), the baseflow records.
    ZoneSums directZones;
    ZoneSums interflowZones;
    ZoneSums baseflow;
  } step_;
  SoilSolverCounters stepCounters_;
  SoilRecord* snowTypes_ = nullptr;  // owned; count in [0].code, N in [0].layerCount
  SnowLayerStacks snowLayers_;
  // With layered snow, the step's top input of the own rows, which the columns read while
  // the top input grid receives what reached the soil.
  GridMatrix snowTopInput_ = nullptr;
  // The water standing on the surface at the step's start, and the direct runoff that
  // stood there before (SoilSolverGrids::standingWater, carriedRunoff); the live surface
  // storage and which coupling sub-step of the step runs (1..).
  GridMatrix standingWater_ = nullptr;
  GridMatrix carriedRunoff_ = nullptr;
  // With the groundwater model, the baseflow the columns owe it (SoilSolverGrids::
  // baseflowOwed), mm, own rows; and the owing cells process 0 read from the storage
  // content file (row, column, mm), until they are handed to their processes.
  GridMatrix baseflowOwed_ = nullptr;
  std::vector<double> storedOwedBaseflow_;
  void AllocateOwedBaseflow();
  GridMatrix surfaceStorage_ = nullptr;
  int couplingSubstep_ = 0;
  bool pondingWrittenByRouting_ = false;
  bool externalGroundwaterTable_ = false;
  // The column solver: its context with the bound grids, the per-thread workspaces (kept
  // between calls, so a call allocates nothing once they exist) and the counters of the
  // last call.
  SoilSolverContext solverContext_;
  std::vector<SoilColumnWorkspace> solverWorkspaces_;
  SoilSolverCounters solverCounters_;
  // Dump mode: the events of every thread and whether a file that could not be written
  // was reported.
  std::atomic<int> dumpEvents_{0};
  std::atomic<bool> dumpWriteWarned_{false};
  std::vector<double> landUseNFactors_;  // per land-use record at the step's day
  // The sums of the pre-spin-up (freezing and thawing degree days, the day's and the year's
  // temperatures) with their grid-table entries.
  struct PreSpinUpGrids {
    GridMatrix grids[4] = {nullptr, nullptr, nullptr, nullptr};
    int entries[4] = {0, 0, 0, 0};
    int daySteps = 0;
    int totalSteps = 0;
  } preSpinUp_;
  // Frees the sums (after unregistering them when asked).
  void ReleasePreSpinUpGrids(bool unregister);
  ReinfiltrationExchange reinfiltration_;
  // The cells of the exchange row's columns and the date keys of their last warnings.
  std::vector<RiverLinkCell> exchangeCells_;
  std::vector<double> exchangeWarnedStep_;
  std::vector<SoilTracer> tracers_;  // 1..T
};

}  // namespace hydmo
