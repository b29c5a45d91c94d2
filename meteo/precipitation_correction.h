// PrecipitationCorrection: multiplies precipitation by a factor that grows with the wind
// speed, with constants and slopes of their own for rain and for snow (snow at or below
// a threshold temperature). It corrects the station values of the precipitation
// interpolator before they are interpolated, refitting a regression of precipitation on
// elevation, or the published precipitation grid after it (grid correction mode).
#pragma once

#include <string>
#include <vector>

#include "core/model_component.h"
#include "core/sub_model.h"

namespace hydmo {

class MeteoInterpolator;

// Values of [precipitation_correction].
struct PrecipitationCorrectionParameters {
  int correctionSwitch = 0;         // 0: off
  double thresholdTemperature = 0;  // °C: snow at or below
  double rainConstant = 1;          // rain factor = rainSlope * wind + rainConstant
  double rainSlope = 0;             // per m/s
  double snowConstant = 1;          // snow factor = snowSlope * wind + snowConstant
  double snowSlope = 0;             // per m/s
};

// The wind-dependent factor; snow when there is a temperature and it is at or below the
// threshold, rain otherwise. A wind speed below 0 counts as 0.
double PrecipitationFactor(const PrecipitationCorrectionParameters& p, bool hasTemperature,
                           double temperature, double wind);

// A precipitation regression of three zones as the interpolator hands it over: limits
// h1, h2, intercepts a[1..3] and slopes b[1..3].
struct ZoneRegressionCopy {
  double h1 = 0;
  double h2 = 0;
  double a[4] = {};
  double b[4] = {};
};

// The heights at which a refit samples the corrected regression: zone 1 or zone 2 (or
// none) from 0 to its limit, and zone 3 above h2.
struct RegressionRefitPlan {
  int lowZone = 0;  // 1 or 2; 0: neither is refitted
  std::vector<double> lowHeights;
  std::vector<double> upperHeights;  // empty: zone 3 is not refitted
};
RegressionRefitPlan PlanRegressionRefit(const ZoneRegressionCopy& r, double maxElevation);

// Refits the zones of the plan to the corrected values (b z + a) c(z), with the factors
// c at the plan's heights, then joins zone 2 to its neighbours.
void ApplyRegressionRefit(ZoneRegressionCopy& r, const RegressionRefitPlan& plan,
                          const std::vector<double>& lowFactors,
                          const std::vector<double>& upperFactors);

// The cell of a point: row from the north edge, column from the west edge, both
// limited to the grid (a point outside takes the nearest border cell).
void CellOfPoint(const ModelGridGeometry& g, double x, double y, int& row, int& col);

class PrecipitationCorrection : public ModelComponent {
 public:
  // interpolators and inputNames hold entries 1..interpolatorCount (none and 0 in
  // routing-only mode); regressionSetCount is the number of regression regions (at least
  // 1). Reads [precipitation_correction], which every run needs. A failure goes to error
  // (its exit code, 103 for any other exception); the constructor does not throw.
  PrecipitationCorrection(int& error, const SubModelContext& context,
                          MeteoInterpolator** interpolators, int interpolatorCount,
                          const std::vector<std::string>& inputNames, int regressionSetCount);
  ~PrecipitationCorrection() override;

  int IsActive() const { return parameters_.correctionSwitch; }
  bool IsSwitchedOn() const override { return IsActive() != 0; }
  static const GridContract& GridContractOf();
  const GridContract* GetGridContract() const override { return &GridContractOf(); }
  const PrecipitationCorrectionParameters& GetParameters() const { return parameters_; }
  // The highest elevation of the model domain.
  void SetMaxElevation(double elevation) { maxElevation_ = elevation; }
  // The grid is corrected instead of the station values (an input is not interpolated
  // from stations of its own).
  bool IsGridCorrectionMode() const { return gridCorrectionMode_; }

  // Every step before the interpolation, when there is no regional superposition.
  // Collective: every process corrects alike.
  void CorrectStationValues();
  // Every step after the regional superposition, when it is on or in grid correction mode.
  void CorrectGrid();

  void ReleaseModule() override;

 private:
  void Construct(const SubModelContext& context);
  // Position of name among the input names (1..n), 0 when absent.
  int FindInput(const std::string& name) const;
  // An input that is no interpolator may still be a grid of the grid table.
  bool FindPlainGrid(const std::string& name) const;
  // The rain factor, and the snow factor when there is a temperature, must be a finite
  // number of at least 0 at every wind speed the wind input can give (0 without one, and
  // the limits and replacements of its section); else 17 naming the keys.
  void CheckFactorsOverWindRange();
  // Temperature and wind at the points (x, y, z), each point evaluated by one process
  // and shared; missing or absent values already replaced (rain, no wind).
  void ConditionsAtPoints(const std::vector<double>& x, const std::vector<double>& y,
                          const std::vector<double>& z, std::vector<double>& temperature,
                          std::vector<double>& wind);
  double FactorAt(double temperature, double wind) const;
  void RefitRegression(MeteoInterpolator& precipitation);

  static const GridRead<PrecipitationCorrection> kGridReads[];

  PrecipitationCorrectionParameters parameters_;
  // Entries 1..interpolatorCount_, copied: the caller's table need not outlive the set-up.
  std::vector<MeteoInterpolator*> interpolators_;
  int interpolatorCount_;
  std::vector<std::string> inputNames_;
  int regressionSetCount_;
  double maxElevation_ = 0;  // m
  bool gridCorrectionMode_ = false;

  int precipitationIndex_ = 0;  // entries of the interpolator table; 0: none
  int temperatureIndex_ = -1;   // -1: no interpolator
  int windIndex_ = -1;
  bool hasTemperature_ = false;  // as interpolator or grid
  bool hasWind_ = false;
  GridMatrix precipitationGrid_ = nullptr;
  GridMatrix temperatureGrid_ = nullptr;
  GridMatrix windGrid_ = nullptr;
  bool regionsLookedUp_ = false;
  int precipitationMethod_ = 0;
  // Scratch of the point evaluations, one double per station of that interpolator.
  std::vector<double> temperatureScratch_;
  std::vector<double> windScratch_;
  // Per station, the conditions of the step.
  std::vector<double> stationTemperature_;
  std::vector<double> stationWind_;
  std::vector<ZoneRegressionCopy> regressionCopy_;  // per regression set
};

}  // namespace hydmo
