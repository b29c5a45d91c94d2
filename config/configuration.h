// Configuration: what one run reads before its sub-models. It compiles the control file into
// "<control file>.intern", reads the global sections, and (in later stages of its
// set-up) the model domain and the parameter tables that every sub-model uses.
#pragma once

#include <cstddef>
#include <cstdio>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/model_component.h"
#include "core/mpi_services.h"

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
};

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
  // "river_links", is read or created and registered. Collective.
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
  void WriteStandardGrids(int minute, int hour, int day, int month, int year);
  void WriteVariableGrids(int minute, int hour, int day, int month, int year);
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

  virtual double GetMaxElevation() { return maxElevation; }

  int GetStage() const { return stage; }
  int GetTableLevel() const { return tableLevel; }
  int GetSubstepCount() const { return substepCount; }
  const OutputSettings& GetOutputSettings() const { return globalSettings; }
  const std::string& GetPreprocessedControlFile() const { return preprocessedControlFile; }

  // ---- fields ----
  // Domain grids kept at hand (grid-table entries 1 and 2) and the land-use layers.
  GridMatrix zoneGrid = nullptr;
  GridMatrix elevationGrid = nullptr;
  std::vector<GridMatrix> landUseLayers;
  double maxElevation = 0;

  ZoneStatisticsRegistry* zoneStatisticsRegistry = nullptr;
  int zoneStatisticsCapacity = 0;

  int multipleStartTimesIndex = 0;  // "MultipleStartTimes" of layer 1
  int gridCount = 0;                // standard grids, then regions, variable and spin-up grids
  int standardGridCount = 0;        // grids of [standard_grids], entries 3..count+2
  std::vector<StandardGridSettings> standardGridSettings;  // by grid-table index
  int irrigationSwitch = 0;
  int radiationCorrectionSwitch = 0;
  int variableGridCount = 0;
  int firstVariableGridIndex = 0;
  std::vector<int> variableGridIndices;
  int landUseLayerCount = 0;

  OutputSettings globalSettings;
  int tableLevel = 2;
  std::string preprocessedControlFile;

  // External coupling.
  int couplingWaitInterval = 100;
  char couplingInterval = 'I';
  int coupledOutputSteps = 0;

  int stage = 0;
  int substepCount = 1;

 private:
  void RunPreprocessingStage();
  [[noreturn]] void ReportStageNotBuilt();
  // The control file of this object is closed; FATAL 11 when that fails.
  void CloseControlFileChecked();
  // Frees the multi-layer land-use, land-use, soil and irrigation tables.
  void ReleaseTables();
};

}  // namespace hydmo
