// SnowModel: accumulation and melt of the snow cover of every cell, with gravitational
// slides, glaciers and permafrost. It publishes its outflow, its storages and their
// temperatures (kGridPublishes) and keeps the glacier storages of each sub-basin in its
// section of the storage content file.
#pragma once

#include <array>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "config/land_use_table.h"
#include "core/dump_settings.h"
#include "core/mpi_services.h"
#include "core/named_output.h"
#include "core/owned_grids.h"
#include "core/sub_model.h"
#include "core/zone_statistic.h"
#include "vertical/glacier.h"
#include "vertical/snow_cover.h"
#include "vertical/snow_method.h"
#include "vertical/snow_step_kernels.h"

namespace hydmo {

class SoilRecord;
class TracerDefinition;
class ZoneStatistic;
class ZoneStatisticsRegistry;

// A monthly table: entries 1..12 January..December, 0 repeats December and 13 January.
using MonthlyTable = std::array<double, 14>;

// Up to twelve numbers at the start of line, each a whole word: twelve become the months,
// one to eleven give every entry the first; false when the line starts with no number, or
// when a word only begins like one ("1,5", "inf"): refused and why then say which and why.
bool ParseMonthlyLine(const std::string& line, MonthlyTable& table, std::string& refused,
                      const char*& why);

// Largest snow deposition (mm) a cell of this slope (degrees) takes from slides: falls
// linearly from maxFactor on flat ground to 0 at maxSlope, never below 0.
double MaxDeposition(double slope, double maxSlope, double maxFactor);

// Initial water equivalent (mm) of each firn layer at this elevation (m): the height
// above firnBase times the increase per metre, 0 below firnBase.
double InitialFirnPerLayer(double elevation, double firnBase, double increasePerMetre);

// File name of the statistic of snow melt on ice areas for static glaciers: "_qsgl_"
// before the last '.' of the melt-total name, or appended when it has none.
std::string SnowOnIceStatisticName(const std::string& totalMeltName);

struct ElevationOrderCell {
  int row;
  int col;
  double elevation;  // m
};

// The order in which slides walk the domain cells, from the highest down: the k-th
// domain cell in row-major order (cells given so) receives the k-th highest cell; of
// cells of equal elevation the later one in row-major order comes first.
std::vector<ElevationOrderCell> DescendingElevationOrder(std::vector<ElevationOrderCell> cells);

// Glacier share of one sub-basin; 24 bytes, broadcast as bytes from process 0.
struct SubbasinGlacierShare {
  char hasGlacier;       // 1 when a cell has a glacier fraction above 0
  double glacierized;    // sum of the cells' glacier fractions
  double unglacierized;  // sum of 1 - fraction
};
static_assert(sizeof(SubbasinGlacierShare) == 24);

// Values of "[snow_model]" after the switch and the time step.
struct SnowParameters {
  int method = 0;                        // SnowMethod
  double transzone = 0;                  // °C, half-width of the rain/snow transition around T0R
  double T0R = 0;                        // °C, threshold between rain and snow
  double T0 = 0;                         // °C, threshold of snow melt
  double CWH = 0;                        // water holding capacity, fraction of the solid storage
  double CRFR = 0;                       // refreezing coefficient
  MonthlyTable degreeDayFactor{};        // MonthlyDDF, mm/(°C·day)
  MonthlyTable temperatureMeltFactor{};  // MonthlyTempMeltFactor, mm/(°C·day)
  MonthlyTable windMeltFactor{};         // MonthlyWindMeltFactor, mm/(°C·day·m/s)
  double z0 = 0;                         // m, roughness length of the snow surface
  double RMFMIN = 0;                     // seasonal melt factor range
  double RMFMAX = 0;
  double ALBsnow_min = 0;  // snow albedo range
  double ALBsnow_max = 0;
  int readGrid = 0;  // SnowReadGrid: 1 reads the state grids
  // Slides and the energy balance (methods above 4).
  double maxDepositionSlope = 55;   // degrees
  double maxDepositionFactor = 1;   // mm on flat ground
  double minSlideSlope = 30;        // degrees
  double slideMassFrac = 0.01;      // fraction set moving by a slide
  double LWINcorr = 1;              // incoming long-wave correction factor
  double LWOUTcorr = 1;             // outgoing long-wave correction factor
  double energyBalanceScaling = 1;  // EnBalScaling
  // Derived: seasonal melt factor and sine timing.
  double RMFAmplitude = 0;
  double RMFMean = 0;
  double seasonalFrequency = 0.017214206;  // radians per day
  double seasonalDayShift = -80;           // days
};

// Grid files and statistics of "[snow_model]".
struct SnowOutputs {
  NamedOutput rainFraction, snowFraction, snowDays, snowAge, outflow, meltOnly;
  NamedOutput solidStorage, liquidStorage, totalStorage;
  NamedOutput snowTemperature, surfaceTemperature, inputMass, mobileMass, deposition;
  NamedOutput rain, snow, snowDaysStatistic, snowAgeStatistic, albedo, outflowStatistic,
      meltOnlyStatistic, totalStorageStatistic;
  NamedOutput snowTemperatureStatistic, surfaceTemperatureStatistic, inputMassStatistic,
      mobileMassStatistic, depositionStatistic;
};

// Values of "[ice_firn]".
struct GlacierParameters {
  int method = 0;                               // GlacierMethod: 1, 2 static; 11, 12, 13 dynamic
  double DDFice = 0, DDFfirn = 0, DDFsnow = 0;  // mm/(°C·day)
  double MF = 0;                                // melt factor with radiation
  double Aice_min = 0, Aice_max = 0, Asnow_min = 0, Asnow_max = 0;
  double kice_els = 0, kfirn_els = 0, ksnow_els = 0;           // h, storage constants
  double initialQice = 0, initialQfirn = 0, initialQsnow = 0;  // mm per step
  int readGrid = 0;                                            // GlacierReadGrid
  int firnLevels = 0;
  double firnBase = 0;          // m
  double deltafirnper100m = 0;  // mm per metre above firnBase, per layer
  int GMBEvalDay = 0;           // day and month of the yearly mass balance
  int GMBEvalMonth = 0;
  double VAscaling = 0, VAexponent = 0;  // volume-area relation
  int numElevBands = 0;
  int extraWeightFactorBand0 = 0;
  double DebrisScaling = 1;
  double maxSnowPackToCreateGlacier = 1000;  // mm
  double relSizeNewGlacier = 0.25;
  double GlacierDensityRatio = 0.85;
  double AsnowAmplitude = 0, AsnowMean = 0, AiceAmplitude = 0, AiceMean = 0;
  NamedOutput firnMelt, iceMelt, firnStack, massBalance, oldMassBalance;
  NamedOutput solidOnGlacier, liquidOnGlacier, totalOnGlacier, snowMeltOnGlacier;
  NamedOutput surfaceTemperatureOnGlacier, snowTemperatureOnGlacier, evaporationOnGlacier;
  NamedOutput firnMeltStatistic, iceMeltStatistic, totalMeltStatistic, snowOnIceStatistic,
      firnStatistic, massBalanceStatistic, massBalanceGlacierStatistic, snowWithoutGlaciers;
};

// Values of "[permafrost]".
struct PermafrostParameters {
  int method = 0;                    // PermafrostMethod, 1
  double Min_Snow_Age_Refreeze = 0;  // days
  double Max_SWE_SnowFree = 0;       // mm
  NamedOutput thawDepth;
  double ReducedKsat = 0;  // m/s
};

// What the other sub-models and the driver hand over at construction.
struct SnowInputs {
  GridMatrix radiationCorrection = nullptr;  // null when the radiation correction is off
  // The soil model's total runoff [tracer 0..T][sub-basin 1..n], into which glacier
  // runoff is released.
  double** subbasinRunoff = nullptr;
  char orderFlag = 0;  // 1: interception runs before snow
  bool heatTransferActive = false;
  bool layeredSnowActive = false;
  SoilRecord* snowTypes = nullptr;        // the soil model's snow-layer types
  double freshSnowTemperatureOffset = 0;  // °C
  DumpSettings dump;
};

// What a later run continues from.
struct SnowState {
  std::string stateFileName;  // empty: the snow state is neither read nor written
  std::string readPath;       // the file whose section is being read, for the messages
  // Outflow of the linear storages of ice, firn and snow on glaciers per sub-basin
  // (1..n), mm per step.
  std::vector<double> Qice_slr, Qfirn_slr, Qsnow_slr;
};

class SnowModel : public SubModel {
 public:
  // A failure goes to error (its exit code, 103 for any other exception). Off in
  // routing-only mode.
  SnowModel(int& error, const SubModelContext& context, ZoneStatisticsRegistry* registry,
            int registryCapacity);
  ~SnowModel() override;

  // ---- wiring ----
  void SetRadiationCorrectionGrid(GridMatrix grid);
  // The solid snow storage; null when the sub-model is off.
  GridMatrix GetSolidSnowStorageGrid() const { return IsActive() > 0 ? solidStorage_ : nullptr; }
  // SnowMethod when the sub-model is on, else 0.
  int GetMethod() const { return IsActive() > 0 ? parameters_.method : 0; }
  // T0R and transzone (°C) for the snow in the canopy of the interception model; 0 when off.
  double GetT0R() const { return IsActive() > 0 ? parameters_.T0R : 0; }
  double GetTransitionZone() const { return IsActive() > 0 ? parameters_.transzone : 0; }
  // orderFlag 1: the throughfall below the lowest layer is the water input where it exists.
  void SelectInputGrids(char orderFlag);
  // The lake switch (first entry of section) and, with it, the lake codes and the ponding
  // grid; nothing without lake codes.
  void ReadLakeModel(const std::string& section);
  void SetHeatTransferActive(bool active) { inputs_.heatTransferActive = active; }
  bool IsHeatTransferActive() const { return inputs_.heatTransferActive; }
  // With layered snow on, looks up the soil model's snow-layer stacks (FATAL 33).
  void SetLayeredSnow(bool active, SoilRecord* snowTypes, double freshSnowTemperatureOffset);
  bool IsLayeredSnowActive() const { return inputs_.layeredSnowActive; }
  void SetDumpMode(bool dump, bool closeAfterDump, bool repairAfterDump, int maxDumpFiles);
  const DumpSettings& GetDumpSettings() const { return inputs_.dump; }
  // Keeps the runoff arrays and marks the sub-model initialised.
  void SetSubbasinRunoff(double** subbasinRunoff);
  // The glacier storages of the storage content file (read-grid flags 2 and 4: none).
  void ReadState(const char* stateFileName, int readGridFlag);
  // Writes the section "[snow_model]" to the storage content file, appending or anew.
  // A file that cannot be written gives a WARNING and is kept in StateWriteFailure().
  void WriteState(bool append);
  // FATAL 71 naming what differs between this run and the storage content file.
  [[noreturn]] void ReportStateMismatch(const std::string& what, const std::string& configured,
                                        const std::string& stored) const;
  // A stored value no state can hold: FATAL naming the file, section, what and value (71).
  [[noreturn]] void RefuseStateValue(const std::string& what, const std::string& text,
                                     const std::string& why) const;
  // Reads one value from file and reports a mismatch when it differs from configured by
  // more than a relative 1e-5 (or is 0 while configured is not).
  void CompareStateValue(std::FILE* file, double configured, const std::string& what) const;
  // Path of the storage content file that could not be written at release; empty when
  // the state was written or not kept.
  const std::string& StateWriteFailure() const { return stateWriteFailure_; }
  void SetupTracers(int& error, int count, TracerDefinition* definitions,
                    ZoneStatisticsRegistry* registry, int registryCapacity) override;
  void FreeTracers() override;
  // Writes the state section when initialised, flushes the statistics and releases the
  // grids.
  void ReleaseModule() override;

  // ---- every step ----
  void RunTimeStep(const ModelDate& date);
  // After the sub-steps: slides, glacier storages and the yearly glacier update.
  void FinishTimeStep(const ModelDate& date);
  void FlushBuffers();
  // The yearly update of the dynamic glaciers, on the step that ends at 24:00 of the
  // evaluation day: the year's snow becomes firn, cells above the snow pack limit become
  // glacier, and the glaciers change their extent by the volume-area law. Collective.
  void UpdateGlaciersOfYear(const ModelDate& date);
  bool IsGlacierEvaluationStep(const ModelDate& date) const;
  // The dynamic glaciers, on process 0 only (null elsewhere and without them).
  const GlacierList* Glaciers() const { return glacierList_.get(); }

  static const GridContract& GridContractOf();
  const GridContract* GetGridContract() const override { return &GridContractOf(); }
  bool Holds(int when) const override;
  int MemberCount(GridFamily family) const override;

  // ---- set-up results ----
  const SnowParameters& Parameters() const { return parameters_; }
  const SnowOutputs& Outputs() const { return outputs_; }
  const GlacierParameters& Glacier() const { return glacier_; }
  const PermafrostParameters& Permafrost() const { return permafrost_; }
  const SnowState& State() const { return state_; }
  SnowState& MutableState() { return state_; }
  // Lake switch of "[lake_model]" (0: no lake cells) and its grids.
  int LakeSwitch() const { return lakeSwitch_; }
  GridMatrix LakeCodes() const { return lakeCodes_; }
  GridMatrix PondingStorage() const { return ponding_; }
  // Input concentration grid of tracer 1..n (entry 0 unused).
  const std::vector<GridMatrix>& TracerInputGrids() const { return tracerInputs_; }
  // The grids chosen by SelectInputGrids.
  struct SelectedInputs {
    GridMatrix waterInput = nullptr;
    GridMatrix canopySnow = nullptr;      // snow unloaded by the canopy
    GridMatrix canopyLongWave = nullptr;  // long-wave radiation below the canopy
    GridMatrix wind = nullptr;
    GridMatrix humidity = nullptr;
    GridMatrix radiation = nullptr;
    GridMatrix temperature = nullptr;
    // Names in the grid table, for the reports of the step.
    std::string waterInputName, windName, humidityName, radiationName, temperatureName;
  };
  const SelectedInputs& Selected() const { return selected_; }
  // The layered-snow grids of the soil model (SetLayeredSnow).
  struct LayeredSnowGrids {
    StackMatrix solid = nullptr, liquid = nullptr, thickness = nullptr, density = nullptr,
                temperature = nullptr;
    GridMatrix upperIndex = nullptr;
  };
  const LayeredSnowGrids& LayeredSnow() const { return layeredSnow_; }
  // The seasonal sine factors of the day: melt factor RMFOfDay, ice and snow radiation
  // factors of the glaciers AiceOfDay and AsnowOfDay.
  double GetMeltFactorOfDay(int day, int month) const;
  double GetIceRadiationFactorOfDay(int day, int month) const;
  double GetSnowRadiationFactorOfDay(int day, int month) const;
  bool HasGlaciers() const { return glacierFraction_ != nullptr; }
  bool HasPermafrost() const { return permafrostActive_; }
  bool WholeGridOnRoot() const { return wholeGridOnRoot_; }
  int StorageFirstRow() const { return storageFirstRow_; }
  int StorageLastRow() const { return storageLastRow_; }
  int SubbasinCount() const { return soilZoneCount_; }
  // Entries 0..n (0 unused), identical on every process.
  const std::vector<SubbasinGlacierShare>& GlacierShares() const { return glacierShares_; }
  int LandUseLayerCount() const { return landUseLayerCount_; }
  // Day values of the monthly tables and seasonal factors of the current step.
  struct DayValues {
    double DDFOfDay = 0, TempMeltFactorOfDay = 0, WindMeltFactorOfDay = 0;
    double RMFOfDay = 0, AsnowOfDay = 0, AiceOfDay = 0;
  };
  const DayValues& DayValuesOfStep() const { return day_; }
  // Dump events of this process so far.
  int DumpEventCount() const { return dumpEvents_; }
  // Calls of the cell physics in the last step, over all threads of this process.
  long CellPhysicsCalls() const { return cellPhysicsCalls_; }
  // Glacier runoff of sub-basin 1..n in the last step (process 0), mm.
  double GlacierRunoff(int subbasin) const {
    return glacierRunoff_.at(static_cast<size_t>(subbasin));
  }

 private:
  // ---- grid contract (snow_model_setup.cpp) ----
  enum GridCondition : int {
    kForVapourPressure = 1,  // method 4
    kForLongSteps,           // steps over 720 minutes take a night temperature
    kForSlides,
    kForRedistribution,
    kForEnergyBalance,
    kForWind,
    kForStaticGlaciers,
    kForDynamicGlaciers,
    kForGlacierRadiation,
    kForPermafrost,  // where its grids are
    kForLakes,
    kForLayeredSnow,
    kForSnowTemperatureLayers,  // layered snow with the heat transfer of the soil
  };
  // The look-ups of the set-up and of the wiring, in their order.
  enum GridStage : int {
    kFirstInputStage = 0,
    kLandUseStage,
    kSecondInputStage,
    kThirdInputStage,
    kGlacierStage,
    kGlacierRadiationStage,
    kPermafrostStage,
    kSelectionStage,
    kLakeStage,
    kLayeredSnowStage,
    kTracerStage,
  };
  static const GridRead<SnowModel> kGridReads[];
  static const GridRead<SelectedInputs> kSelectedReads[];
  static const GridRead<LayeredSnowGrids> kLayeredSnowReads[];
  static const GridPublish kGridPublishes[];
  // Binds the rows of a stage of every table.
  void BindStage(int stage);
  bool HasPermafrostGrids() const;
  // ---- set-up (snow_model_setup.cpp) ----
  void SetUp();
  void ReadSection();
  void ReadExtraBlock();
  void ReadMonthlyLine(MonthlyTable& table, const std::string& label);
  void CreateStatistics();
  void LookUpInputGrids();
  void RegisterSnowGrids();
  void ComputeSlideOrder();
  // ---- grids (snow_model_setup.cpp) ----
  // Next free grid-table entry from the last one used; FATAL 12 when none is left.
  int NextEntry();
  // Where a new grid holds 0 (nodata elsewhere): the domain of the model zone grid, the
  // sub-basins of the soil model's zones, every cell, or no cell.
  enum class Cells { kDomain, kSubbasins, kEverywhere, kNone };
  // A state grid: taken over when registered, else ReadOrCreate.
  GridMatrix SetUpStateGrid(const GridRef& gridName, const NamedOutput& file, bool readGrid,
                            bool keepWhole, double fillValue, Cells zeroCells,
                            double highest = kNoUpperBound);
  // Read from its file (process 0 whole with keepWhole; holes of the domain take
  // fillValue when it is not 0), else created over StorageRowRange; registered. A read
  // grid with nonNegative must hold finite values within 0..highest (22).
  GridMatrix ReadOrCreate(const GridRef& gridName, const NamedOutput& file, bool readGrid,
                          bool keepWhole, double fillValue, Cells zeroCells,
                          bool nonNegative = true, double highest = kNoUpperBound);
  // A grid of rows first..last, 0 in zeroCells and nodata elsewhere, registered.
  GridMatrix CreateGrid(const GridRef& gridName, const NamedOutput& file, int firstRow, int lastRow,
                        Cells zeroCells = Cells::kDomain);
  // Takes the grid over when registered, else CreateGrid.
  GridMatrix TakeOverOrCreate(const GridRef& gridName, const NamedOutput& file, int firstRow,
                              int lastRow, Cells zeroCells = Cells::kDomain);
  GridMatrix Allocate(int firstRow, int lastRow);
  bool IsDomainCell(int row, int col) const;
  bool IsSoilZoneCell(int row, int col) const;
  void Register(int entry, const std::string& fileName, GridMatrix grid, StackMatrix stack,
                int levels, const GridRef& gridName, int writeCode, int firstRow, int lastRow);
  // A statistic over the model zones or the sub-basins, header written. The precision
  // is that of the table (values are written with one decimal less).
  void AddStatistic(const NamedOutput& file, int precision, const std::string& title,
                    bool subbasins);
  // ---- glaciers and permafrost (snow_model_glacier.cpp) ----
  void SetUpGlaciers();
  void ReadGlacierSection();
  void CheckGlacierCells();
  void ComputeGlacierShares();
  void RegisterGlacierGrids();
  void InitialiseFirn();
  void SetUpPermafrost();
  // ---- dynamic glaciers (snow_model_glacier_update.cpp) ----
  GlacierGrids GlacierGridsOnRoot() const;
  void BuildGlacierList();
  // Process 0: the new extent of every glacier and the hand-over of lost balances.
  void UpdateGlacierAreas();
  // The year's snow of one own cell into firn, or a new glacier on it.
  void TurnSnowIntoFirn(int row, int col);
  // The grids of the yearly update that the snow model does not keep itself.
  struct YearlyGlacierGrids {
    GridMatrix total = nullptr, solid = nullptr, liquid = nullptr;  // on the glacier part, mm
    GridMatrix fractionOld = nullptr, codesOld = nullptr;
  };
  // Moves the snow above the snow pack limit of a partly glacierized cell onto its
  // glacier part.
  void MoveExcessSnowOntoGlacier(int row, int col, double fraction);
  // Takes amount (mm, negative to remove) from the soil model's snow layers of the cell.
  void HandOverLayeredSnow(int row, int col, double amount);
  int GlacierEntry(const GridRef& name) const;
  // Opens the control file again at header (FATAL 28 / 17).
  void ReopenAtSection(const std::string& header);
  [[noreturn]] void Fail(const std::string& text, int code) const;

  SnowParameters parameters_;
  SnowOutputs outputs_;
  GlacierParameters glacier_;
  PermafrostParameters permafrost_;
  SnowInputs inputs_;
  SnowState state_;
  ZoneStatisticsRegistry* registry_;
  int registryCapacity_;

  bool wholeGridOnRoot_ = false;
  int storageFirstRow_ = 0;  // StorageRowRange
  int storageLastRow_ = 0;
  int landUseLayerCount_ = 1;
  int lastEntry_ = 0;  // the grid-table entry registered last

  GridMatrix elevation_ = nullptr;
  // SoilModelZones: the sub-basins of the soil model's zones.
  GridMatrix soilZoneGrid_ = nullptr;
  ZoneRecord* soilZoneRecords_ = nullptr;
  int* soilZoneIndex_ = nullptr;
  int soilZoneCount_ = 0;
  int soilZoneLargestId_ = 0;

  // Grids looked up (kGridReads).
  GridMatrix albedo_ = nullptr, snowEvaporation_ = nullptr, vaporPressure_ = nullptr;
  GridMatrix nightTemperature_ = nullptr, depositionIndex_ = nullptr, cloudiness_ = nullptr;
  GridMatrix surfaceTemperatureInput_ = nullptr, slopeAngle_ = nullptr;
  GridMatrix slideFraction1_ = nullptr, slideFraction2_ = nullptr, slideFraction3_ = nullptr,
             slideFraction4_ = nullptr;
  std::vector<GridMatrix> landUse_;  // land use of layers 1..n

  // Grids registered (or taken over).
  GridMatrix solidStorage_ = nullptr;  // mm
  GridMatrix liquidStorage_ = nullptr, totalStorage_ = nullptr, snowDays_ = nullptr;
  GridMatrix snowAge_ = nullptr, snowTemperature_ = nullptr, surfaceTemperature_ = nullptr;
  GridMatrix energyBalance_ = nullptr, maxDeposition_ = nullptr;
  GridMatrix elevationOrderRow_ = nullptr, elevationOrderCol_ = nullptr;

  // Glaciers.
  GridMatrix glacierFraction_ = nullptr;  // static or dynamic glaciers
  GridMatrix glacierCodes_ = nullptr;
  int glacierCodesEntry_ = 0;
  std::string glacierCodesFileName_;
  GridMatrix debris_ = nullptr, glacierRadiation_ = nullptr;
  StackMatrix firnStack_ = nullptr;
  GridMatrix firnWaterEquivalent_ = nullptr, massBalance_ = nullptr, oldMassBalance_ = nullptr;
  // Three more per-sub-basin values (1..n) of the end of the step, 0 at set-up; the
  // first is the glacier runoff of the step, mm.
  std::vector<double> glacierRunoff_, glacierStorageA_, glacierStorageB_;
  std::vector<SubbasinGlacierShare> glacierShares_;

  std::unique_ptr<GlacierList> glacierList_;  // process 0, dynamic glaciers
  YearlyGlacierGrids yearlyGrids_;

  bool permafrostActive_ = false;

  // Wiring.
  int lakeSwitch_ = 0;
  GridMatrix lakeCodes_ = nullptr, ponding_ = nullptr;
  std::vector<GridMatrix> tracerInputs_;
  SelectedInputs selected_;
  LayeredSnowGrids layeredSnow_;
  std::string stateWriteFailure_;
  // Frees the grids this object allocated and clears their grid-table entries.
  void ReleaseGrids();

  // ---- the step (snow_model_step.cpp) ----
  // The grids of the step, found once at the first step.
  struct StepGrids {
    GridMatrix snowFraction = nullptr, rainFraction = nullptr, outflow = nullptr,
               meltOnly = nullptr;
    GridMatrix inputMass = nullptr, mobileMass = nullptr, deposition = nullptr;
    GridMatrix firnMelt = nullptr, iceMelt = nullptr, fractionOld = nullptr;
    GridMatrix solidOnGlacier = nullptr, liquidOnGlacier = nullptr, totalOnGlacier = nullptr;
    GridMatrix meltOnGlacier = nullptr, snowTemperatureOnGlacier = nullptr,
               surfaceTemperatureOnGlacier = nullptr, evaporationOnGlacier = nullptr,
               energyBalanceOnGlacier = nullptr;
    GridMatrix thawCoefficient = nullptr, thawDepth = nullptr, snowFreeDays = nullptr,
               snowCoverDays = nullptr, rootDepth = nullptr;
    // Grid-table entries of the step's outputs, in their order.
    std::vector<int> outputs;
    int firnStackEntry = 0;
  };
  void PrepareStep();
  void ComputeSnowRows(const ModelDate& date);
  void ComputeSnowCell(int r, int c, int dayOfYear);
  // The glacier part of the cell (J > 0), after the albedo of the step is set.
  void ComputeGlacierCell(int r, int c, LayeredSnowCell* layers);
  SnowCellParameters CellParameters() const;
  SnowCellInput CellInput(int r, int c) const;
  double LandUseAlbedo(int r, int c, int dayOfYear, double fallback) const;
  bool LayeredSnowOf(int r, int c, LayeredSnowCell& cell) const;
  // The dump check of the layered snow; true when the run must end after the loop.
  bool CheckLayeredSnow(int r, int c);
  void WriteSnowDumpFile(const std::string& name, int r, int c);
  // ---- end of the step (snow_model_slides.cpp, snow_model_glacier_runoff.cpp) ----
  void CopySnowStateToHRUMembers();
  void RunSlideStep();
  // Brings the solid water of the snow layers to the solid snow storage where they differ:
  // their total (element 0) after the slides, the sum of the layers before the step.
  void ReconcileLayeredSnow(bool layerSum);
  void AddZoneStatistics();
  void RouteGlacierRunoff();
  ZoneStatistic* StatisticTitled(const char* title) const;

  DayValues day_;
  StepGrids step_;
  bool stepPrepared_ = false;
  int dumpEvents_ = 0;
  bool closeAfterDumpHit_ = false;
  long cellPhysicsCalls_ = 0;
  LandUseCodeIndex landUseIndex_;
  // Per sub-basin melt sums of the glacier runoff: ice, firn and snow on ice (value
  // times weight, cell count).
  std::vector<ZoneRecord> glacierMeltInputs_[3];
  ZoneSums glacierMeltRows_[3];  // the same, exact while the threads add cells

  OwnedGrids owned_;  // and the entries registered for them
  struct StatisticSlot {
    std::string title;
    std::vector<ZoneRecord> records;
    std::unique_ptr<ZoneStatistic> statistic;
  };
  std::vector<std::unique_ptr<StatisticSlot>> statistics_;
};

}  // namespace hydmo
