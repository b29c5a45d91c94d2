// RadiationCorrection: corrects radiation (and, by some methods, temperature) for slope,
// aspect and the shade of the terrain. It publishes the ratio of the direct radiation on
// each inclined cell to that on a horizontal one as the grid "radiation_correction",
// which the evapotranspiration and snow models receive at construction.
#pragma once

#include "core/sub_model.h"

namespace hydmo {

class ZoneStatisticsRegistry;

// Values of [radiation_correction] after the switch and the time step.
struct RadiationCorrectionParameters {
  int method = 0;  // 1, 2 with terrain shade; 2, 4 with corrected temperature
};

class RadiationCorrection : public SubModel {
 public:
  // A failure goes to error (its exit code, 103 for any other exception).
  RadiationCorrection(int& error, const SubModelContext& context, ZoneStatisticsRegistry* registry,
                      int registryCapacity);

  // The correction factor grid; null when the sub-model is off.
  GridMatrix GetCorrectionGrid() const { return IsActive() ? correctionGrid_ : nullptr; }
  void RunTimeStep(int minute, int hour, int day, int month, int year);

 private:
  RadiationCorrectionParameters parameters_;
  ZoneStatisticsRegistry* registry_;
  int registryCapacity_;
  GridMatrix correctionGrid_ = nullptr;  // "radiation_correction"
};

}  // namespace hydmo
