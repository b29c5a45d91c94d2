// InterceptionModel: the water (and, by the higher methods, snow) that the vegetation of
// every cell holds, its evaporation and the throughfall that passes on. Its method decides
// whether interception runs before the snow model in every step.
#pragma once

#include "core/sub_model.h"

namespace hydmo {

class TracerDefinition;
class ZoneStatisticsRegistry;

// Values of "[interception_model]" after the switch and the time step.
struct InterceptionParameters {
  int method = 0;  // InterceptionMethod: 1, 2, 11, 12, 21, 22, 31, 32
};

// What the other sub-models hand over at construction.
struct InterceptionInputs {
  // Of the snow model, for the snow in the canopy; 0 unless interception runs first.
  double T0R = 0;        // °C, threshold between rain and snow
  double transzone = 0;  // °C, half-width of the rain/snow transition
};

class InterceptionModel : public SubModel {
 public:
  // A failure goes to error (its exit code, 103 for any other exception). Off in
  // routing-only mode.
  InterceptionModel(int& error, const SubModelContext& context, ZoneStatisticsRegistry* registry,
                    int registryCapacity);

  // The method when the sub-model is on, else 0; 11 and more: interception before snow.
  int GetMethod() const { return IsActive() > 0 ? parameters_.method : 0; }
  // The snow model's rain/snow threshold T0R and transition half-width transzone (°C).
  void SetSnowTransition(double T0R, double transzone);
  void SetupTracers(int& error, int count, TracerDefinition* definitions,
                    ZoneStatisticsRegistry* registry, int registryCapacity) override;

  void RunTimeStep(int minute, int hour, int day, int month, int year);
  void FlushBuffers();

 private:
  InterceptionParameters parameters_;
  InterceptionInputs inputs_;
  ZoneStatisticsRegistry* registry_;
  int registryCapacity_;
};

}  // namespace hydmo
