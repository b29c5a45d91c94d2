// RegionalSuperposition: builds new grids as weighted sums of existing grids, with
// weights that depend on the regression region of each cell, and publishes each one
// under the name of its instance.
#pragma once

#include "core/sub_model.h"

namespace hydmo {

class ZoneStatisticsRegistry;

// Values of [RegionalSuperposition] after the switch and the time step.
struct RegionalSuperpositionParameters {
  int instanceCount = 0;  // "NumberOfEntities"
};

class RegionalSuperposition : public SubModel {
 public:
  // regionCount and regionRanks (region code -> position among the ascending codes of
  // the region grid, 0 for a code that does not occur) describe the regression regions;
  // 0 and null without them. Unlike the other sub-models, a failure leaves the
  // constructor as a thrown ExitCode; error is 0 when it returns.
  RegionalSuperposition(int& error, const SubModelContext& context,
                        ZoneStatisticsRegistry* registry, int registryCapacity, int regionCount,
                        const int* regionRanks);

  // Stores the date and, when on, computes every instance's grid.
  void RunTimeStep(int minute, int hour, int day, int month, int year);
  // Writes every instance's grid and adds it to its statistics.
  void WriteOutputs();
  void FlushStatistics();

 private:
  RegionalSuperpositionParameters parameters_;
  ZoneStatisticsRegistry* registry_;
  int registryCapacity_;
  int regionCount_;
  const int* regionRanks_;
};

}  // namespace hydmo
