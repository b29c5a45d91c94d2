// RadiationCorrection: corrects radiation (and, by some methods, temperature) for slope,
// aspect and the shade of the terrain. It follows the sun over each computed step in
// sub-steps and publishes the ratio of the direct radiation on each inclined cell to
// that on a horizontal one (grids::kRadiationCorrectionFactor), which the
// evapotranspiration and snow models receive at construction. The kernels are in
// meteo/inclined_radiation.h.
#pragma once

#include <string>

#include "core/named_output.h"
#include "core/sub_model.h"
#include "meteo/inclined_radiation.h"

namespace hydmo {

class ZoneStatisticsRegistry;

// Values of [radiation_correction] after the switch and the time step.
struct RadiationCorrectionParameters {
  int method = 2;                    // 1, 2 with terrain shade; 2, 4 with corrected temperature
  NamedOutput correctedTemperature;  // grids::kCorrectedTemperature
  double temperatureScaling = 0;     // °C per unit of ln(factor)
  NamedOutput correction;            // grids::kRadiationCorrectionFactor
  NamedOutput shadow;                // grids::kShadow
  int stepInterval = 1;              // the correction is computed every stepInterval-th step
  int substepCount = 1;              // sub-steps of a computed step

  bool Shades() const { return method == 1 || method == 2; }
  bool CorrectsTemperature() const { return method == 2 || method == 4; }
};

class RadiationCorrection : public SubModel {
 public:
  // A failure goes to error (its exit code, 103 for any other exception).
  RadiationCorrection(int& error, const SubModelContext& context, ZoneStatisticsRegistry* registry,
                      int registryCapacity);
  ~RadiationCorrection() override;

  // The correction factor grid; null when the sub-model is off.
  GridMatrix GetCorrectionGrid() const { return IsActive() ? correctionGrid_ : nullptr; }
  // Once per step after the interpolation and before the potential evapotranspiration.
  void RunTimeStep(const ModelDate& date);
  void ReleaseModule() override;

  static const GridContract& GridContractOf();
  const GridContract* GetGridContract() const override { return &GridContractOf(); }
  bool Holds(int when) const override;

  const RadiationCorrectionParameters& Parameters() const { return parameters_; }
  // Grid-table entries of the published grids; 0 when not made.
  int CorrectionIndex() const { return correctionIndex_; }
  int ShadowIndex() const { return shadowIndex_; }
  int InclinedSumIndex() const { return inclinedSumIndex_; }
  int CorrectedTemperatureIndex() const { return correctedTemperatureIndex_; }
  int NightTemperatureIndex() const { return nightTemperatureIndex_; }

 private:
  void SetUp();
  void ReadSection();
  void RegisterGrids();
  // A new grid of rows first..last, 0 in the zone cells and nodata elsewhere, registered
  // at the next free entry.
  GridMatrix MakeGrid(int& index, const std::string& fileName, const GridRef& gridName,
                      int writeCode, int first, int last);

  // The grid contract.
  enum GridCondition : int {
    kOn = 1,
    kOnInSpinUp,
    kMadeCorrectedTemperature,
    kMadeNightTemperature,
  };
  static const GridRead<RadiationCorrection> kGridReads[];
  static const GridPublish kGridPublishes[];
  int NextFreeGridIndex();
  // 1 in the cells this process computes (with spin-up units their first cells), else 0.
  void MarkCellsOfRun();
  void CopyTemperatureToNight();
  RadiationCorrectionRowGrids RowGrids() const;
  // Shadow 0 in the cells this process computes (process 0 with shading: every zone cell).
  void ResetShadow();
  SunOfSubStep SunOf(double centre, double hours, int day, int month);
  void ComputeStep(const ModelDate& date);
  void ReleaseOwned();

  RadiationCorrectionParameters parameters_;
  ZoneStatisticsRegistry* registry_;
  int registryCapacity_;
  int stepCounter_ = 0;
  double horizontalSum_ = 0;  // of the last computed step

  GridMatrix elevation_ = nullptr;
  GridMatrix slope_ = nullptr;
  GridMatrix aspect_ = nullptr;
  GridMatrix masters_ = nullptr;
  GridMatrix sunshine_ = nullptr;
  GridMatrix temperature_ = nullptr;

  GridMatrix correctionGrid_ = nullptr;
  GridMatrix shadowGrid_ = nullptr;
  GridMatrix inclinedSumGrid_ = nullptr;
  GridMatrix correctedTemperatureGrid_ = nullptr;
  GridMatrix nightTemperatureGrid_ = nullptr;
  GridMatrix cellsOfRun_ = nullptr;
  int correctionIndex_ = 0;
  int shadowIndex_ = 0;
  int inclinedSumIndex_ = 0;
  int correctedTemperatureIndex_ = 0;
  int nightTemperatureIndex_ = 0;
  int shadowFirstRow_ = 0;
  int shadowLastRow_ = -1;
};

}  // namespace hydmo
