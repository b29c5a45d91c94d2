// PrecipitationCorrection: multiplies precipitation by a factor that grows with the wind
// speed, with constants and slopes of their own for rain and for snow. It corrects the
// station values of the precipitation interpolator before they are interpolated, or the
// published precipitation grid after it (grid correction mode).
#pragma once

#include <string>
#include <vector>

#include "core/model_component.h"
#include "core/sub_model.h"

namespace hydmo {

class MeteoInterpolator;

// Values of [precipitation_correction].
struct PrecipitationCorrectionParameters {
  int correctionSwitch = 0;  // 0: off
};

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
  // The highest elevation of the model domain.
  void SetMaxElevation(double elevation) { maxElevation_ = elevation; }
  // The grid is corrected instead of the station values (an input is not interpolated
  // from stations of its own).
  bool IsGridCorrectionMode() const { return gridCorrectionMode_; }

  // Every step before the interpolation, when there is no regional superposition.
  void CorrectStationValues();
  // Every step after the regional superposition, when it is on or in grid correction mode.
  void CorrectGrid();

 private:
  PrecipitationCorrectionParameters parameters_;
  MeteoInterpolator** interpolators_;
  int interpolatorCount_;
  std::vector<std::string> inputNames_;
  int regressionSetCount_;
  double maxElevation_ = 0;  // m
  bool gridCorrectionMode_ = false;
};

}  // namespace hydmo
