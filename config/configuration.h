// Configuration: what one run reads before its sub-models. It compiles the control file into
// "<control file>.intern", reads the global sections, and (in later stages of its
// set-up) the model domain and the parameter tables that every sub-model uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/mpi_decomposition.h"
#include "config/spin_up.h"
#include "core/grid_names.h"
#include "core/model_component.h"
#include "core/mpi_services.h"
#include "core/owned_grids.h"

namespace hydmo {

class DiagnosticsStream;
class GridTable;
class ZoneStatisticsRegistry;
class ZoneStatistic;

// What a line of [standard_grids] sets beyond the grid-table entry, kept by
// grid-table index; the zone statistic of the grid lives here as well.
struct StandardGridSettings {
  int fillcode = 0;
  int readcode = 1;  // below 1: created with defaultValue instead of read
  double defaultValue = 0;
  int writecode = 0;
  bool hasStatisticsFile = false;
  std::string statisticsFile;
  int statisticsCode = 0;
  // Set when the statistic is created.
  GridMatrix zoneGrid = nullptr;
  const int* zoneIndex = nullptr;
  std::vector<ZoneRecord> zoneRecords;  // zones 0..zone count
  OwnedHelper<ZoneStatistic> statistic{nullptr, nullptr};
};

// One "$set" symbol: the name keeps its leading '$'; the value is stored after its
// own substitution, so it holds no further symbol.
struct ControlSymbol {
  std::string name;
  std::string value;
};

// The symbols of a control file in the order of their definitions. A name is found in
// constant time; of several symbols with one name the first is found.
class ControlSymbolTable {
 public:
  // Appends a symbol and returns it.
  ControlSymbol& Add(ControlSymbol symbol);
  const ControlSymbol* Find(const std::string& name) const;
  std::size_t size() const { return symbols_.size(); }
  const ControlSymbol& operator[](std::size_t i) const { return symbols_[i]; }

 private:
  std::deque<ControlSymbol> symbols_;  // a deque keeps the symbols in place as it grows
  std::unordered_map<std::string, std::size_t> firstByName_;
};

// The longest control-file line, before and after symbol substitution (characters
// without the line end): far above any real control file, it bounds the set-up's
// memory and time.
inline constexpr std::size_t kMaxControlLineLength = 1048576;
// The contents of all symbols together, and the preprocessed copy: bounds for a file
// whose every line stays within the line limit.
inline constexpr std::size_t kMaxSymbolContents = 16 * kMaxControlLineLength;
inline constexpr std::size_t kMaxPreprocessedSize = 64 * kMaxControlLineLength;

// Values of [output_interval], [output_list], [coordinates], [meteo_data_count] and
// [meteo_names]. Lists are 1-based: entry 0 is a placeholder.
struct OutputSettings {
  int outputControl = 0;      // progress interval in hours of every sub-model
  int stationWarnings = 0;    // 0 or 1
  int thirdOutputSwitch = 0;  // 0 or 1
  double minToIntEnd = 0;     // minutes, not negative
  bool writeAsciiGrids = false;
  bool writeDoubleGrids = false;
  bool writeNetCDFGrids = false;
  std::string inputDirectory;   // "InitialStateDirectory"
  std::string outputDirectory;  // "DefaultOutputDirectory"
  int timeStep = 0;             // minutes; 0 when the key is absent
  std::vector<int> outputList = {0};
  double latitude = 0;
  double longitude = 0;
  double referenceMeridian = 0;
  double timeShift = 0;  // hours from data time to local time
  int meteoCount = 0;
  std::vector<std::string> meteoNames = {std::string()};

  int OutputListCount() const { return static_cast<int>(outputList.size()) - 1; }
};

// One regression region: its centre cell and the mean position of its cells. The field
// layout (int32 at 0 and 4, doubles at 8, 16 and 24) is that of the broadcast.
struct RegionRecord {
  std::int32_t centreRow = 0;
  std::int32_t centreColumn = 0;
  double meanRow = 0;
  double meanColumn = 0;
  double cellCount = 0;
};
static_assert(sizeof(RegionRecord) == 32);

// The per-layer grids of the land-use parameters, in the order they are created.
enum LayerGridKind : int {
  kRootDepthGrid = 0,
  kVegetationCoverGrid,
  kLeafAreaIndexGrid,
  kCanopyResistanceGrid,
  kInterceptionResistanceGrid,
  kRoughnessLengthGrid,
  kVegetationStartGrid,
  kVegetationStopGrid,
  kVegetationDurationGrid,
  kForcingSumGrid,  // dynamic phenology only, from here on
  kPhenologyStartGrid,
  kChillingSumGrid,
  kForcingThresholdGrid,
  kLayerGridKinds
};
// Grid names of the kinds, one per layer.
inline constexpr const CatalogueGrid* kLayerGrids[kLayerGridKinds] = {
    &grids::kRootDepth,        &grids::kVegetationCover,        &grids::kLeafAreaIndex,
    &grids::kCanopyResistance, &grids::kInterceptionResistance, &grids::kRoughnessLength,
    &grids::kVegetationStart,  &grids::kVegetationStop,         &grids::kVegetationDuration,
    &grids::kForcingUnitSum,   &grids::kPhenologyStart,         &grids::kChillingUnitSum,
    &grids::kForcingThreshold};

// The grids and statistics exchanged with an external model ([ExternalCoupling]).
struct CouplingReadEntry {
  std::string externalFile;
  std::string internalName;
  int fillCode = 0;
  int renameCode = 0;  // 1 keep under a new name, 0 delete, other: leave
  int gridIndex = 0;   // bound at the end of the construction of the run
};
struct CouplingWriteEntry {
  std::string externalFile;
  std::string internalName;
  std::string type;  // "Mean", "Sum", "SumTotal..." or anything else for the values
  int gridIndex = 0;
  GridMatrix accumulator = nullptr;  // "Mean", "Sum" and the "SumTotal" types
};
struct CouplingStatisticsEntry {
  std::string file;
  std::string internalName;
  std::string type;
  int registryIndex = 0;  // process 0: the statistic bound to the entry
  // Process 0: the sums of the entry's zone values (1..zones) between its writes; each
  // entry keeps its own, so that entries of one statistic do not add to each other.
  std::vector<double> accumulation;
};

// What the driver takes over from the configuration for the components it builds.
struct GlobalParameters {
  std::string preprocessedControlFile;
  OutputSettings settings;
  ModelGridGeometry geometry;
  ModelDate start;
  ModelDate end;
  RowColumnRange* rowColumnRange = nullptr;
  ZoneRecord* zoneRecords = nullptr;
  int* zoneIndex = nullptr;
  int zoneCount = 0;
  int maxZoneCode = 0;
  int standardGridCount = 0;
  LandUseRecord* landUseTable = nullptr;
  SoilRecord* soilTable = nullptr;
  IrrigationRecord* irrigationTable = nullptr;  // only at table level 2
  MultiLayerLandUseRecord* multiLayerLandUseTable = nullptr;
  bool writeAsciiGrids = false;
  bool writeDoubleGrids = false;
  bool writeNetCDFGrids = false;
  std::string inputDirectory;
  std::string outputDirectory;
  int* mpiCellCounts = nullptr;
  std::vector<HaloSegment>* haloSendList = nullptr;
  std::vector<HaloSegment>* haloReceiveList = nullptr;
  // Regression regions: count, largest code, rank of each code (0..largest code) and the
  // region records 0..count.
  int regionCount = 0;
  int maxRegionCode = 0;
  const int* regionIndex = nullptr;
  const RegionRecord* regionRecords = nullptr;
};

// Codes of a table (land use, soils, irrigation, zones, lakes, river links, regression
// regions, glaciers) or measures, by the identifier of a standard grid.
GridValues StandardGridValues(const std::string& identifier);

class Configuration : public ModelComponent {
 public:
  // Errors are returned through errorCode (the ExitCode, or 103 for any other
  // exception); the object is usable only when it is 0.
  Configuration(int& errorCode, DiagnosticsStream* stream, const std::string& controlFileName,
                ZoneStatisticsRegistry* registry, int registryCapacity, int tableLevel,
                GridTable* gridTable);
  ~Configuration() override;

  // Performs the next stage of the set-up and returns the advanced stage counter;
  // sets done instead once every stage has run.
  int RunInitStage(bool& done);
  // The release at the end of a run: writes the fix-point days of layer 1 when they
  // exist, then frees the tables, the grids and the entries of the configuration.
  // Collective.
  void ReleaseModule() override;
  // Hands the global parameters over; the name of the preprocessed control file is
  // handed out once and then no longer held here.
  void GetGlobalParameters(GlobalParameters& out);
  // [soil_surface_groundwater_substeps], 1 when the section is absent.
  int ReadSubstepCount();

  // ---- control-file preprocessing ----
  // Writes "<control file>.intern" without definitions, comments and joins; the
  // control-file name of this object becomes that name.
  virtual void CompileSymbols(const std::string& controlFile, std::string& preprocessedName);
  // Comment cut, substitution and join removal of one line (a file line carries one
  // blank in front and its line end).
  virtual void SubstituteSymbols(std::string& line, int lineNumber,
                                 const ControlSymbolTable& symbols);

  // ---- global sections ----
  virtual void ReadOutputSettings(const std::string& controlFile, OutputSettings& settings);
  // The folder of the outputs (that of DefaultOutputDirectory, else the working folder)
  // must be a folder the run can write in: else FATAL 26 naming the key and the system's
  // reason, before the first output is made. Every process stops. With an outputs'
  // subfolder (UseOutputSubfolder) that folder is made when missing and checked as well.
  void CheckOutputDirectory() const;
  // The outputs of this run go into the folder subfolder (such as "routing_only/") of the
  // output directory, under their own names: a re-route beside the run whose results it
  // re-routes leaves them as they are. Call after stage 0, before CheckOutputDirectory;
  // GlobalParameters::settings keeps DefaultOutputDirectory, outputDirectory is the folder.
  void UseOutputSubfolder(const std::string& subfolder);
  // [model_time] from the open control file of this object.
  virtual void ReadModelTime();
  // The entry and code of a [model_time] in key format that cannot be used.
  [[noreturn]] void ReportModelTimeKeys();

  // ---- zone grid, elevation model and standard grids ----
  // Stage 1: opens the control file (FATAL 28) and reads the grid sections; it stays open.
  void RunGridSectionsStage();
  // [zone_grid], [elevation_model] and [standard_grids] of the open control file into
  // grid-table entries 1, 2 and 3..n+2: names and settings only, no grid is read.
  virtual void ReadStandardGrids();
  // Stage 8 up to the variable grids: every standard grid without a grid yet, except
  // the river-link grid, is read or created and registered. Collective.
  void ReadOrCreateStandardGrids();
  // The zone statistic of every grid with a statistics file (entries 2..gridCount+2).
  void CreateGridStatistics();
  void BeginGridStatistics();
  // Each process adds the cells it owns; FinishGridStatistics reduces them. Collective.
  void AddGridStatistics();
  void FinishGridStatistics(int year, int month, int day, int hour, int minute);
  void FlushBuffers();
  void DeleteGridStatistics();
  // Per-step outputs of the elevation model and the standard grids, and of the variable
  // grids. Collective (the outputs gather the grids).
  void WriteStandardGrids(const ModelDate& date);
  void WriteVariableGrids(const ModelDate& date);
  // Settings of grid-table entry index; null for entries no grid section set up.
  const StandardGridSettings* GetStandardGridSettings(int index) const;

  // ---- parameter tables (stages 3 to 5) ----
  // [multilayer_landuse] when present (otherwise there is no multi-layer table).
  virtual void ReadMultiLayerLandUseTable();
  virtual void ReadLandUseTable(int level);
  virtual void ReadSoilTable(int level);
  // [irrigation] switch and, when it is on, [irrigation_table].
  virtual void ReadIrrigationTable(int level);
  // [radiation_correction]: its first value, unchecked.
  virtual void ReadRadiationCorrectionSwitch();

  // ---- domain geometry, decomposition and zones (stages 6 and 7) ----
  // Process 0: the geometry of the zone grid's file (path after the input directory).
  // FATAL 21 (open), 22 (format, header), 23 (close).
  virtual void ReadGridHeader(int& ncols, int& nrows, double& xllcorner, double& yllcorner,
                              double& cellsize, double& nodata);
  // RowColumnRange and the zone table from the zone grid, on every process. Collective.
  virtual void RankZones();
  // The land-use, soil-type or irrigation codes of a grid (grid-table index, 0: no
  // grid) checked against their tables and replaced by table positions. Collective.
  virtual void CheckLandUseCodes(int index);
  virtual void check_SOIL_Codes(int index);
  virtual void check_irrig_Codes(int index);

  // ---- variable grids and periodic re-reading ----
  // [variable_grids]: registers, reads or creates the grids. Collective.
  virtual void ReadVariableGrids();
  // Re-reads every periodic standard grid whose period has come. Collective.
  virtual void UpdatePeriodicGrids(const ModelDate& date, int timeStep);

  // ---- terrain-derived grids ----
  virtual void CheckCellSizes();
  virtual void CreateCoordinateGrids();
  // Largest value above nodata of a grid-table entry over all processes. Collective.
  virtual double GlobalMaximum(int index);
  virtual void make_Slope_and_Aspect();
  // Mean of the valid neighbours of a cell (also written into the cell); 0 without any.
  virtual double MeanOfValidNeighbours(int row, int column, GridMatrix grid);
  virtual void check_ice_firn_grid();
  virtual double GetMaxElevation() { return maxElevation; }

  // ---- regression regions ----
  virtual void MakeRegionWeightGrids();
  virtual void RankRegions(int index);
  // Process 0: the regions and weights of every domain cell.
  virtual void ComputeRegionWeights();
  // The same with every process computing a block of rows for process 0. Collective.
  void ComputeRegionWeightsTogether();

  // ---- land-use layers and parameter grids ----
  virtual void CreateLandUseLayerGrids();
  virtual void generateMultiLayerParameterGrids(int layerCount);

  // ---- dynamic phenology ----
  // Adds the step's temperature to the daily mean; at the last step of a day advances the
  // phenology of every cell and refreshes the land-use parameter grids. timeStep is the
  // model time step in minutes.
  virtual void UpdateDynamicPhenology(const ModelDate& date, int timeStep);
  // The daily step of the phenology models of every own cell and layer.
  void AccumulateForcingAndChilling(int dayOfYear, int layerCount);

  // ---- spin-up units ----
  // [SpinUp] and the unit grids; units[0] is a placeholder. Collective.
  void CreateSpinUpHRUs(SpinUpSettings& settings, std::vector<HydrologicResponseUnit>& units);

  // ---- external coupling ----
  // [ExternalCoupling] of the control file, which stays open for the final call.
  virtual void GetCouplingParameters();
  virtual bool IsCouplingActive() const { return couplingMode == 1; }
  virtual const std::string& GetSemaphoreFileName() const { return semaphoreFileName; }
  virtual const std::string& GetInformSemaphoreFileName() const { return informSemaphoreFileName; }
  virtual const std::string& GetInformSemaphoreContent() const { return informSemaphoreContent; }
  virtual int GetCouplingWaitInterval() const { return couplingWaitInterval; }
  virtual char GetCouplingInterval() const { return couplingInterval; }
  virtual int GetExternalTimeStep() const { return externalTimeStep; }
  // Some grid read from the external model is its groundwater table.
  virtual bool HasExternalGroundwaterTable() const;
  // Binds the coupled grids and statistics by name. Collective.
  virtual void ResolveCouplingGrids(ZoneStatisticsRegistry* registry, int capacity);
  // Reads the external grids of a coupling point and removes or keeps their files.
  // Collective.
  virtual void ReadExternalGrids(int year, int month, int day, int hour);
  // Adds the step to the coupled outputs (a step that closes no coupling period).
  virtual void AccumulateExternalOutputs();
  // Writes the coupled grids and statistics at the end of a coupling period; the date is
  // that of the coming step. Collective.
  virtual void WriteExternalOutputs(int hour, int day, int month, int year, bool hourChanged,
                                    bool dayChanged, bool monthChanged, bool yearChanged);

  int GetStage() const { return stage; }
  int GetTableLevel() const { return tableLevel; }
  int GetSubstepCount() const { return substepCount; }
  const OutputSettings& GetOutputSettings() const { return globalSettings; }
  const std::string& GetPreprocessedControlFile() const { return preprocessedControlFile; }
  const MPIDecomposition& GetDecomposition() const { return decomposition; }

  // ---- fields ----
  // Domain grids kept at hand (grid-table entries 1 and 2).
  GridMatrix zoneGrid = nullptr;
  GridMatrix elevationGrid = nullptr;
  double maxElevation = 0;

  ZoneStatisticsRegistry* zoneStatisticsRegistry = nullptr;
  int zoneStatisticsCapacity = 0;

  int multipleStartTimesIndex = 0;  // the fix-point start days of layer 1
  int gridCount = 0;                // standard grids, then regions, variable and spin-up grids
  int standardGridCount = 0;        // grids of [standard_grids], entries 3..count+2
  std::vector<StandardGridSettings> standardGridSettings;  // by grid-table index
  int irrigationSwitch = 0;
  int radiationCorrectionSwitch = 0;
  int variableGridCount = 0;
  int firstVariableGridIndex = 0;
  std::vector<int> variableGridIndices;
  std::vector<int> variableGridReadCodes;  // 1..count

  // Zone table (the base's pointers point into these).
  std::vector<RowColumnRange> rowColumnRangeTable;  // rows 0..nrows
  std::vector<ZoneRecord> zoneRecordTable;          // zones 0..count
  std::vector<int> zoneIndexTable;                  // codes 0..largest code

  // The bands of the processes, the region grids, the halo lists and the river links.
  MPIDecomposition decomposition;
  // "MpiSpeedFactor.dat" in the working directory replaces the speed benchmark.
  std::string speedFactorFile = "MpiSpeedFactor.dat";

  // Grid-table indices of the code grids whose codes became table positions.
  int landUseGridIndex = 0;
  int soilGridIndex = 0;
  int irrigationGridIndex = 0;

  // Terrain-derived grids: grid-table indices and whether the control file gave them.
  int cellSizeXIndex = 0;
  int cellSizeYIndex = 0;
  int relCellAreaIndex = 0;
  bool cellSizeXGiven = false;
  bool cellSizeYGiven = false;
  bool relCellAreaGiven = false;
  int coordXIndex = 0;
  int coordYIndex = 0;
  int slopeIndex = 0;
  int aspectIndex = 0;

  // Regression regions.
  double transitionDistance = 0;  // map units
  int regionCount = 0;
  int maxRegionCode = 0;
  std::vector<int> regionIndexTable;            // codes 0..largest code
  std::vector<RegionRecord> regionRecordTable;  // regions 0..count
  int regionGridIndex = 0;
  int regionWeightIndices[4] = {};  // weights 1..3
  int regionGridIndices[4] = {};    // regions 2 and 3 (1 is regionGridIndex)

  // Land-use layers: element 0 is the land-use grid of the cells, element k that of layer k.
  std::vector<GridMatrix> landUseLayers;
  int landUseLayerCount = 0;
  // Per-layer parameter grids and their grid-table indices (elements 1..layers).
  std::vector<GridMatrix> layerGrids[kLayerGridKinds];
  std::vector<int> layerGridIndices[kLayerGridKinds];
  // Whether an input gave the forcing sum, start day, chilling sum and threshold of layer k.
  std::vector<bool> phenologyStateGiven[4];
  std::vector<StackMatrix> multipleStartTimes;  // the fix-point start days of layer k
  std::vector<int> multipleStartTimesIndices;
  int albedoIndex = 0;
  int surfaceEvaporationResistanceIndex = 0;
  int temperatureAverageIndex = 0;
  int startDayOfLeafFallIndex = 0;
  int temperatureMovingAverageIndex = 0;
  StackMatrix temperatureMovingAverageStack = nullptr;  // levels 0..7
  int maxFixPointCount = 0;  // L, the most fix points of a land-use entry
  bool dynamicPhenology = false;
  bool multipleStarts = false;

  OutputSettings globalSettings;
  int tableLevel = 2;
  std::string preprocessedControlFile;

  // External coupling.
  int couplingMode = 0;  // active only when 1
  std::string semaphoreFileName;
  int couplingWaitInterval = 100;  // milliseconds
  char couplingInterval = 'I';
  int externalTimeStep = 0;  // minutes
  std::vector<CouplingReadEntry> couplingReads;
  std::vector<CouplingWriteEntry> couplingWrites;
  std::vector<CouplingStatisticsEntry> couplingStatistics;
  std::string informSemaphoreFileName;
  std::string informSemaphoreContent;
  int coupledOutputSteps = 0;
  long renamedGridCount = 0;  // external grids kept under a new name so far

  // Spin-up unit grids.
  int spinUpUnitIndex = 0;
  int spinUpMasterIndex = 0;

  // Dynamic phenology.
  int phenologyDayCounter = 0;  // days in the seven-day mean, up to 7
  int temperatureGridIndex = 0;
  int meanThetaGridIndex = 0;

  int stage = 0;
  int substepCount = 1;

 protected:
  // Allocation of a zero-filled grid (stack) over rows first..last that the release frees.
  GridMatrix NewGrid(int first, int last);
  StackMatrix NewStack(int first, int last, int levels);
  // Hands the release a grid allocated elsewhere for this object.
  void Adopt(GridMatrix grid, int first, int last);
  // Frees an owned grid now (its rows as recorded).
  void FreeOwnedGrid(GridMatrix grid);
  // Rows of the domain grids on this process: all on process 0, elsewhere the own rows
  // with one halo row on each side.
  void DomainRows(int& first, int& last) const;
  // The own rows with one halo row on each side, on every process.
  void BandRows(int& first, int& last) const;
  // The first grid-table entry without a file name; "FATAL: " + message and 12 when none.
  int FreeGridIndex(const std::string& message);
  // Registers a new grid (zero-filled over rows first..last) at the next free entry with
  // the grid name as file name; counts it among the grids of the configuration.
  int CreateGrid(const std::string& name, const std::string& fileName, int first, int last,
                 int writeCode, const std::string& fullMessage);
  // Writes a grid once through the output control.
  void WriteOnce(int index);
  // Runs work on process 0 alone; when it fails, every process ends with its exit code
  // (the others would otherwise wait for process 0 forever). Collective.
  void RunOnRoot(const std::function<void()>& work);
  // The grid of an entry that is present with data, else 0.
  int FindGridWithData(const std::string& name) const;

 private:
  void RunPreprocessingStage();
  void RunDomainStage();
  void RunZoneStage();
  void RunLandUseLayerStage();
  // The control file of this object is closed; FATAL 11 when that fails.
  void CloseControlFileChecked();
  // Opens the control file for reading; FATAL "error opening", 28, when it cannot.
  void OpenControlFileChecked();
  // Frees the multi-layer land-use, land-use, soil and irrigation tables.
  void ReleaseTables();
  // Frees every grid and stack this object allocated.
  void ReleaseOwnedGrids();

  [[noreturn]] void ReportSpinUpClass(double spinUpClass, const std::string& grid, int row,
                                      int column);
  // A cell the coupled outputs count: in the domain and owned by this process.
  bool IsCoupledCell(int row, int column) const;
  // 0 at the coupled cells of the own rows, nodata at the others.
  void ResetAccumulator(GridMatrix accumulator);
  // The land-use parameters of one own cell and layer on a day (the daily refresh).
  void RefreshCellParameters(int layer, int row, int column, int day, int month, int year,
                             int dayOfYear);

  // Process 0 checks the codes of a grid against a table and replaces them by table
  // positions; then every process takes its band. Collective.
  void ReplaceTableCodes(int index, int which);
  // A re-read land-use, soil or irrigation grid gets table positions like at set-up.
  void ReplaceCodesOfRereadGrid(int index);
  // The multi-layer entries' layer codes become land-use table positions (process 0),
  // then every process receives them. Collective.
  void ReplaceLayerCodes();
  // The layer grids of the cells of this process from the land-use grid's positions.
  // atSetUp: every cell of the rows held; else the own cells of the own rows.
  void FillLandUseLayerGrids(bool atSetUp);
  // Values of the valid neighbours of a cell (at most 8), in the order north-east, east,
  // south-east, south, south-west, west, north-west, north; returns their count.
  int ValidNeighbours(int row, int column, GridMatrix grid, double* values) const;
  // The grid called name, or a new zero-filled one over rows first..last (created tells
  // which).
  int LookUpOrCreateParameterGrid(const std::string& name, int first, int last, bool* created);
  // The fix-point days of layer k at the start of the run, unless a stack was given.
  void FillMultipleStartTimes(int layer);
  // The parameter grids of layer k from the land-use table at the start date.
  void SetLayerParameters(int layer);

  bool released_ = false;
  OwnedGrids owned_;
  // The folder of the outputs inside DefaultOutputDirectory; empty: the directory itself.
  std::string outputSubfolder_;
};

}  // namespace hydmo
