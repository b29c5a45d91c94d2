// EvapotranspirationModel: potential evapotranspiration of every cell, the evaporation of
// snow taken out of it, and the total real evapotranspiration after the soil model has
// turned the potential values into real ones.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "config/land_use_table.h"
#include "core/sub_model.h"
#include "core/zone_statistic.h"
#include "vertical/potential_evapotranspiration.h"

namespace hydmo {

enum EvapotranspirationMethod : int {
  kPenmanMonteith = 1,
  kHamon = 2,
  kWendling = 3,
  kHaude = 4,
};

// Output file names and codes of one published quantity.
struct EvapotranspirationOutput {
  std::string gridFile;
  int writeCode = 0;
  std::string statisticsFile;
  int statisticsCode = 0;
};

// Values of "[evapotranspiration]" after the switch and the time step.
struct EvapotranspirationParameters {
  int method = 0;                     // EvapotranspirationMethod
  int layerCount = 1;                 // vegetation layers
  MonthlyTable hamonPEC{};            // Hamon's monthly factor
  MonthlyTable haudeFactor{};         // Haude's monthly fh, mm/(hPa·day)
  double coastFactor = 0;             // Wendling's fk
  std::array<double, 4> radiation{};  // c0..c3: radiation ratio from sunshine duration
  std::array<double, 4> sunshine{};   // CS[0..3]: sunshine duration from radiation ratio
  double sunshineThreshold = 0;       // radiation ratio below which the sun did not shine
  double transmissivityMean = 0;
  double transmissivityAmplitude = 0;
  double amplitudeElevationScale = 0;   // m
  MonthlyTable temperatureAmplitude{};  // °C, daily
  double amplitudeDayFraction = 0;
  double amplitudeNightFraction = 0;
  double amplitudeVariability = 0;
  double hamonCorrectionOpenWater = 1.0;
  // Layer 0 names; layers k >= 1 insert "_Layer_<k>".
  EvapotranspirationOutput potentialTranspiration;
  EvapotranspirationOutput realTranspiration;
  EvapotranspirationOutput interceptionEvaporation;
  EvapotranspirationOutput potentialEvaporation;
  EvapotranspirationOutput realEvaporation;
  EvapotranspirationOutput snowEvaporation;
  EvapotranspirationOutput correctedRadiation;  // statistics only
  EvapotranspirationOutput cloudiness;          // statistics only
};

// "[lake_model]" as far as open water evaporates.
struct EvapotranspirationLakeSettings {
  int flowControl = 0;
  int initialisationMethod = 0;
  double albedo = 0;
  double roughnessLength = 0;  // m
  GridMatrix lakeCodes = nullptr;
  GridMatrix ponding = nullptr;  // mm
};

// What the other sub-models hand over at construction.
struct EvapotranspirationInputs {
  GridMatrix radiationCorrection = nullptr;  // null when the radiation correction is off
  GridMatrix solidSnowStorage = nullptr;     // mm; null when the snow model is off
  int snowMethod = 0;                        // 0 when the snow model is off
};

// Input grids found at set-up; null when absent.
struct EvapotranspirationInputGrids {
  unsigned mask = 0;  // kInput... bits of what was found
  GridMatrix temperature = nullptr;
  GridMatrix nightTemperature = nullptr;
  GridMatrix elevation = nullptr;
  GridMatrix windSpeed = nullptr;
  GridMatrix humidity = nullptr;
  GridMatrix vapourPressure = nullptr;
  GridMatrix airPressure = nullptr;
  GridMatrix radiation = nullptr;  // global or net radiation
  bool netRadiation = false;
  GridMatrix sunshine = nullptr;
  GridMatrix albedo = nullptr;
  GridMatrix soilResistance = nullptr;
  GridMatrix glacierFraction = nullptr;
  GridMatrix units = nullptr;        // spin-up units
  GridMatrix masters = nullptr;      // their master cells
  std::string radiationName;         // of the radiation grid found
  GridMatrix cellLandUse = nullptr;  // the land use of the cell, with several layers
  // Write-backs go only into grids that their producer rewrites every step.
  bool temperatureRewritten = false;
  bool nightTemperatureRewritten = false;
  bool radiationRewritten = false;
  // Per layer 0..n.
  std::vector<GridMatrix> landUse, leafAreaIndex, rootDepth, cover, canopyResistance,
      interceptionResistance, roughnessLength;
};

// Bits of the input mask.
inline constexpr unsigned kInputAirPressure = 1;
inline constexpr unsigned kInputRadiation = 4;
inline constexpr unsigned kInputSunshine = 8;
inline constexpr unsigned kInputWind = 16;
inline constexpr unsigned kInputHumidity = 32;
inline constexpr unsigned kInputVapourPressure = 64;
inline constexpr unsigned kInputTemperature = 128;

// A grid this model owns, with its table entry and its statistics.
struct EvapotranspirationGrid {
  GridMatrix grid = nullptr;
  int index = 0;
  int firstRow = 0;
  int lastRow = 0;
  std::unique_ptr<ZoneStatistic> statistic;
  std::vector<ZoneRecord> records;
};

// "etp.grd" of layer 2 is "etp_Layer_2.grd", "etp" is "etp_Layer_2".
std::string LayerFileName(const std::string& name, int layer);

class EvapotranspirationModel : public SubModel {
 public:
  // A failure goes to error (its exit code, 103 for any other exception). Off in
  // routing-only mode.
  EvapotranspirationModel(int& error, const SubModelContext& context,
                          ZoneStatisticsRegistry* registry, int registryCapacity);
  ~EvapotranspirationModel() override;

  // ---- wiring ----
  void SetRadiationCorrectionGrid(GridMatrix grid);
  void SetSolidSnowStorageGrid(GridMatrix grid);
  void SetSnowMethod(int method);
  // Lake codes and open-water parameters of the given section ("[lake_model]").
  void ReadLakeModel(const std::string& section);
  // Names of the grids another component rewrites every step (interpolator results,
  // superposition outputs, radiation correction grids). Only such an input takes the
  // write-backs of the daily day and night temperatures and of the corrected radiation;
  // any other keeps its values, so that nothing compounds from step to step.
  void SetInputsRewrittenEachStep(const std::vector<std::string>& names);

  // ---- every step ----
  void RunPotentialEvapotranspiration(const ModelDate& date);
  // Meets the potential demand from the snow storage first where snow lies.
  void RunSnowEvaporation(const ModelDate& date);
  void BeginRealEvapotranspiration(const ModelDate& date);
  void RunSubStep(const ModelDate& date);
  // Sums the real evapotranspiration the sub-models wrote into the totals.
  void FinishTimeStep(const ModelDate& date);
  void FlushBuffers();
  void ReleaseModule() override;

  static const GridContract& GridContractOf();
  const GridContract* GetGridContract() const override { return &GridContractOf(); }
  bool Holds(int when) const override;
  int MemberCount(GridFamily family) const override;

  // Methods 2 to 4 give layer 1 the cell's whole potential and the soil its bare share
  // (1 − cover) of it: the soil's evaporation demand is part of the layer's, not beside it
  // as with Penman-Monteith, and shrinks with what snow, intercepted and ponded water
  // serve of the layer's.
  bool SoilEvaporationIsShareOfLayerPotential() const {
    return IsActive() && parameters_.method != kPenmanMonteith;
  }

  const EvapotranspirationParameters& Parameters() const { return parameters_; }
  const EvapotranspirationLakeSettings& Lake() const { return lake_; }
  unsigned InputMask() const { return inputs_.mask; }
  const EvapotranspirationInputGrids& InputGrids() const { return inputs_; }

 private:
  struct LayerGrids {
    EvapotranspirationGrid potential;     // grids::kPotentialTranspiration
    EvapotranspirationGrid real;          // grids::kRealTranspiration
    EvapotranspirationGrid interception;  // grids::kPotentialInterceptionEvaporation
  };

  // ---- grid contract (evapotranspiration_model.cpp) ----
  enum GridCondition : int {
    kForPenmanMonteith = 1,
    kForHaude,
    kForOtherThanHaude,
    kForRadiationMethods,  // Penman-Monteith and Wendling
    kForLongPenmanMonteithSteps,
    kForSeveralLayers,
    kForLakes,
  };
  enum GridStage : int { kPresentInputStage = 0, kInputStage, kLakeStage, kRealStage };
  static const GridRead<EvapotranspirationInputGrids> kInputReads[];
  static const GridRead<EvapotranspirationLakeSettings> kLakeReads[];
  static const GridRead<EvapotranspirationModel> kStepReads[];
  static const GridPublish kGridPublishes[];
  void BindStepReads(int stage);

  // ---- set-up (evapotranspiration_model.cpp) ----
  void ReadControlSection();
  void CheckRadiationCoefficients();
  void FindInputGrids();
  void RegisterOwnedGrids();
  void CreateStatistics();
  void IndexTables();
  const LandUseRecord* LandUseOf(double code) const;
  const MultiLayerLandUseRecord* MultiLayerOf(double code) const;
  void AllocateOwned(EvapotranspirationGrid& owned, bool wholeOnRankZero, double validValue);
  void CreateStatistic(EvapotranspirationGrid& owned, const EvapotranspirationOutput& output,
                       const std::string& fileName, int precision, const std::string& description);
  void FreeOwned(EvapotranspirationGrid& owned);
  void ReleaseOwned();
  GridMatrix GridOf(const std::string& name) const;

  // ---- steps (evapotranspiration_model_step.cpp) ----
  void PrepareDaylight();
  void ComputePotentialEvapotranspirationRows();
  void ComputeCell(int r, int c);
  void FindGlacierSnowGrids();

  EvapotranspirationParameters parameters_;
  EvapotranspirationLakeSettings lake_;
  EvapotranspirationInputs handedOver_;
  EvapotranspirationInputGrids inputs_;
  ZoneStatisticsRegistry* registry_;
  int registryCapacity_;

  std::vector<LayerGrids> layers_;  // 0..n
  EvapotranspirationGrid potentialEvaporation_;
  EvapotranspirationGrid realEvaporation_;
  EvapotranspirationGrid snowEvaporation_;
  EvapotranspirationGrid correctedRadiation_;
  EvapotranspirationGrid cloudiness_;
  EvapotranspirationGrid sunshineMemory_;  // grids::kSunshineMemory

  // Table record of every land-use code (0: none) and multi-layer type (0: none).
  LandUseCodeIndex landUseIndex_;
  LandUseCodeIndex multiLayerIndex_;

  // Per step.
  int dayOfYear_ = 0;
  DaylightSubintervals daylight_;
  std::vector<double> cosZenith_;  // 1..count of the step's daylight sub-intervals
  double transmissivity_ = 0;
  double amplitude_ = 0;        // daily temperature amplitude of the day
  double annualVariation_ = 0;  // v
  int sunshineSteps_ = 0;
  bool sunshineDay_ = false;
  int failure_ = 0;  // exit code raised inside the cell loop

  // Snow and real parts.
  bool glacierLookupPending_ = true;
  GridMatrix glacierSnowEvaporation_ = nullptr;
  GridMatrix glacierSolidSnow_ = nullptr;
  GridMatrix interceptionEvaporation0_ = nullptr;
};

}  // namespace hydmo
