// SiltingUpModel: the silting-up (crusting) of tilled soil surfaces by rain. The kinetic
// energy of the rain lowers the infiltration capacity of bare soil after each tillage;
// the water input above that capacity leaves the cell as direct runoff.
#pragma once

#include "core/sub_model.h"

namespace hydmo {

class TracerDefinition;
class ZoneStatisticsRegistry;

// Values of "[SiltingUpModel]" after the switch and the time step.
struct SiltingUpParameters {
  int method = 0;  // SiltingUpMethod: 1, 2, or 3 with user expressions
};

class SiltingUpModel : public SubModel {
 public:
  // A failure goes to error (its exit code, 103 for any other exception).
  SiltingUpModel(int& error, const SubModelContext& context, ZoneStatisticsRegistry* registry,
                 int registryCapacity);

  // Chooses the water input among "snowcover_outflow", "throughfall0" and "precipitation"
  // in the order the flag gives (1: interception runs before snow).
  void SelectInputGrid(char orderFlag);
  void SetupTracers(int& error, int count, TracerDefinition* definitions,
                    ZoneStatisticsRegistry* registry, int registryCapacity) override;
  void RunTimeStep(int minute, int hour, int day, int month, int year);
  void FlushBuffers();

 private:
  SiltingUpParameters parameters_;
  ZoneStatisticsRegistry* registry_;
  int registryCapacity_;
};

}  // namespace hydmo
