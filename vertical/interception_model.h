// InterceptionModel: the water (and, by the higher methods, snow) that the vegetation of
// every cell holds, its evaporation and the throughfall that passes on. Its method decides
// whether interception runs before the snow model in every step.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/land_use_table.h"
#include "core/sub_model.h"
#include "core/zone_statistic.h"
#include "vertical/interception_cell.h"
#include "vertical/moving_grid_mean.h"

namespace hydmo {

class TracerDefinition;

// Output file names and codes of one published quantity.
struct InterceptionOutput {
  std::string gridFile;
  int writeCode = 0;
  std::string statisticsFile;
  int statisticsCode = 0;
};

// The canopy-snow outputs in the order of the control section.
enum CanopyOutput : int {
  kSubCanopyTemperature,
  kSubCanopyHumidity,
  kSubCanopyRadiation,
  kSubCanopyWind,
  kCanopySnowLoad,
  kCanopySnowAge,
  kCanopySnowAlbedo,
  kCanopySnowSublimation,
  kCanopySnowUnload,
  kCanopyLiquidOutflow,
  kCanopyOutputCount
};
// The canopy energy-balance outputs in the order of the control section.
enum CanopyEnergyOutput : int {
  kCanopyEnergyResidual,
  kCanopyTemperature,
  kCanopyTemperatureOld,
  kCanopyTemperatureDifference,
  kCanopyEnergyOutputCount
};

// Values of "[interception_model]" after the switch and the time step.
struct InterceptionParameters {
  int method = 0;      // InterceptionMethod: 1, 2, 11, 12, 21, 22, 31, 32
  int layerCount = 1;  // vegetation layers
  // Layer 0 names; layers k >= 1 insert "_Layer_<k>".
  InterceptionOutput throughfall;
  InterceptionOutput evaporation;
  InterceptionOutput storage;         // its grid file is also the warm-start input
  double maxWaterLayerThickness = 0;  // mm per unit LAI, where the land use gives no capacity
  int readGrid = 0;                   // 1: storages from the grid files
  // Methods 21 and above.
  std::array<InterceptionOutput, kCanopyOutputCount> canopy;
  double minLeafAreaIndex = 0;    // summed LAI above which the canopy holds snow
  double minRoughnessLength = 0;  // m
  double leafAreaIndexScale = 0;  // applied to the summed LAI
  // Methods 31 and above.
  std::array<InterceptionOutput, kCanopyEnergyOutputCount> energy;
};

// What the other sub-models hand over at construction.
struct InterceptionInputs {
  // Of the snow model, for the snow in the canopy; 0 unless interception runs first.
  double T0R = 0;        // °C, threshold between rain and snow
  double transzone = 0;  // °C, half-width of the rain/snow transition
};

// Grids read from other components, found at set-up (null when absent and optional).
struct InterceptionInputGrids {
  // Per layer: 1..n for the vegetation, 0..n for the evaporation demand.
  std::vector<GridMatrix> landUse, leafAreaIndex, cover, roughnessLength, canopyResistance,
      interceptionResistance;
  std::vector<GridMatrix> potentialTranspiration, potentialEvaporation, realTranspiration;
  GridMatrix waterInput = nullptr;  // mm per step
  GridMatrix elevation = nullptr;
  GridMatrix glacierFraction = nullptr;  // 0..1; null without glaciers
  // Methods 21 and above.
  GridMatrix airTemperature = nullptr;  // °C
  GridMatrix radiation = nullptr;       // W/m2
  GridMatrix windSpeed = nullptr;       // m/s
  GridMatrix humidity = nullptr;        // 0..1
  GridMatrix cloudiness = nullptr;      // 0..1
  // Methods 31 and above.
  GridMatrix groundSnowAlbedo = nullptr;
  GridMatrix snowStorageTotal = nullptr;        // mm
  GridMatrix snowSurfaceTemperature = nullptr;  // K
  // Tracer i (1..count): concentration of the incoming water.
  std::vector<GridMatrix> inflowConcentration;
};

// A grid this model owns, with its table entry and its statistics.
struct InterceptionGrid {
  GridMatrix grid = nullptr;
  int index = 0;
  std::unique_ptr<ZoneStatistic> statistic;
  std::vector<ZoneRecord> records;
};

class InterceptionModel : public SubModel {
 public:
  // A failure goes to error (its exit code, 103 for any other exception). Off in
  // routing-only mode.
  InterceptionModel(int& error, const SubModelContext& context, ZoneStatisticsRegistry* registry,
                    int registryCapacity);
  ~InterceptionModel() override;

  // The method when the sub-model is on, else 0; 11 and more: interception before snow.
  int GetMethod() const { return IsActive() > 0 ? parameters_.method : 0; }
  // The snow model's rain/snow threshold T0R and transition half-width transzone (°C).
  void SetSnowTransition(double T0R, double transzone);
  void SetupTracers(int& error, int count, TracerDefinition* definitions,
                    ZoneStatisticsRegistry* registry, int registryCapacity) override;
  void FreeTracers() override;

  void RunTimeStep(const ModelDate& date);
  void FlushBuffers();
  void ReleaseModule() override;

  static const GridContract& GridContractOf();
  const GridContract* GetGridContract() const override { return &GridContractOf(); }
  bool Holds(int when) const override;
  int MemberCount(GridFamily family) const override;

  const InterceptionParameters& Parameters() const { return parameters_; }
  const InterceptionInputs& SnowTransition() const { return inputs_; }
  // The daily temperature snapshots (methods 21 and above), else null.
  const MovingGridMean* TemperatureMean() const { return temperatureMean_.get(); }

 private:
  struct LayerGrids {
    InterceptionGrid storage;      // grids::kInterceptionStorage
    InterceptionGrid evaporation;  // grids::kInterceptionEvaporation
    InterceptionGrid throughfall;  // grids::kThroughfall
  };

  // ---- grid contract (interception_model.cpp) ----
  enum GridCondition : int {
    kForSnowInput = 1,  // methods 1 and 2: the snow model's outflow is the water input
    kForPrecipitationInput,
    kForCanopySnow,           // methods 21 and above
    kForCanopyEnergyBalance,  // methods 31 and above
  };
  enum GridStage : int { kInputStage = 0, kElevationStage, kAfterRegistrationStage, kTracerStage };
  static const GridRead<InterceptionInputGrids> kGridReads[];
  static const GridPublish kGridPublishes[];

  // ---- set-up (interception_model.cpp) ----
  void ReadControlSection();
  void FindInputGrids();
  void RegisterLayerGrids();
  void RegisterCanopyGrids();
  void IndexLandUseTable();
  void AllocateOwned(InterceptionGrid& owned, double validValue);
  // Reads a state grid into owned; its cells must lie in 0..highest (22).
  void ReadOwned(InterceptionGrid& owned, const std::string& fileName,
                 double highest = kNoUpperBound);
  // The largest value a warm start may read into canopy slot (albedo, snow load, age,
  // temperature in K).
  static double HighestCanopyState(int slot);
  void CreateStatistic(InterceptionGrid& owned, const InterceptionOutput& output,
                       const std::string& fileName, const std::string& title);
  void FreeOwned(InterceptionGrid& owned);
  void ReleaseOwned();
  bool HasCanopySnow() const { return parameters_.method >= 21; }
  bool HasCanopyEnergyBalance() const { return parameters_.method >= 31; }

  // ---- step (interception_model_step.cpp) ----
  // Positions in canopyGrids_, in the order of their table entries.
  enum CanopySlot : int {
    kLoadSlot,
    kAlbedoSlot,
    kAgeSlot,
    kSublimationSlot,
    kUnloadSolidSlot,
    kUnloadLiquidSlot,
    kTemperatureSlot,
    kHumiditySlot,
    kRadiationSlot,
    kWindSlot,
    kLongWaveSlot,
    kEnergyResidualSlot,
    kCanopyTemperatureSlot,
    kCanopyTemperatureOldSlot,
    kTemperatureDifferenceSlot,
    kCanopySlotCount
  };
  // The canopy statistics in the order they are created, begun, filled and finished.
  static constexpr std::array<int, 14> kCanopyStatisticOrder = {kLoadSlot,
                                                                kAgeSlot,
                                                                kAlbedoSlot,
                                                                kSublimationSlot,
                                                                kUnloadSolidSlot,
                                                                kUnloadLiquidSlot,
                                                                kTemperatureSlot,
                                                                kHumiditySlot,
                                                                kRadiationSlot,
                                                                kWindSlot,
                                                                kEnergyResidualSlot,
                                                                kCanopyTemperatureSlot,
                                                                kCanopyTemperatureOldSlot,
                                                                kTemperatureDifferenceSlot};
  // Of the canopy grids that are written: every one but the long-wave radiation.
  static constexpr std::array<int, 14> kCanopyWriteOrder = {kTemperatureSlot,
                                                            kHumiditySlot,
                                                            kRadiationSlot,
                                                            kWindSlot,
                                                            kAgeSlot,
                                                            kAlbedoSlot,
                                                            kLoadSlot,
                                                            kSublimationSlot,
                                                            kUnloadSolidSlot,
                                                            kUnloadLiquidSlot,
                                                            kEnergyResidualSlot,
                                                            kCanopyTemperatureSlot,
                                                            kCanopyTemperatureOldSlot,
                                                            kTemperatureDifferenceSlot};
  const LandUseRecord* LandUseOf(double code) const;
  // Columns 1..ncols limited to the row's range of cells.
  std::pair<int, int> OwnColumns(int r) const;
  // Share of the cell under glacier, 0..1 (0 without glaciers).
  double GlacierFractionOf(int r, int c) const;
  // A snapshot of the air temperature when the clock hour changed.
  void PushTemperatureSnapshot(int hour, int day, int month, int year);
  // The snow in the canopy of every own cell that is not all glacier; the cells do not
  // depend on each other, so they are shared among the threads.
  void ComputeCanopies();
  void ComputeCanopy(int r, int c);
  // The canopy grids of the cell into their statistics with weight w.
  void AddCanopyStatistics(int zone, int r, int c, double w);
  bool IsCanopyActive(int index) const { return index < static_cast<int>(canopyGrids_.size()); }
  // cell and tracers: the calling thread's work arrays of the cell's layers 0..n and
  // tracers 1..tracerCount.
  void ComputeCell(int r, int c, InterceptionRate rate, InterceptionLayer* cell,
                   InterceptionTracer* tracers);
  // The tracers of the cell's storage into their zone sums.
  void AddTracerStatistics(int zone, int r, int c, double storage);

  InterceptionParameters parameters_;
  InterceptionInputs inputs_;
  InterceptionInputGrids grids_;
  ZoneStatisticsRegistry* registry_;
  int registryCapacity_;

  std::vector<LayerGrids> layers_;  // 0..n
  // In the order of their table entries: load, albedo, age, sublimation, unloaded snow,
  // liquid outflow, temperature, humidity, radiation, wind, long-wave radiation; then
  // energy balance, canopy temperature, its previous value, the difference to the air.
  std::vector<InterceptionGrid> canopyGrids_;
  std::unique_ptr<MovingGridMean> temperatureMean_;
  ModelDate previousDate_{-1, -1, -1, -1, -1};

  LandUseCodeIndex landUseIndex_;
};

}  // namespace hydmo
