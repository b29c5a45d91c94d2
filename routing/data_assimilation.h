// DataAssimilation: replaces model states by observed or externally computed values at
// given dates: grids by grid files named in a list file, lake levels by observed levels.
// Its rules run in every step before the sub-models compute it.
#pragma once

#include <vector>

#include "core/sub_model.h"
#include "routing/reservoir.h"

namespace hydmo {

class ZoneStatisticsRegistry;

// Values of "[data_assimilation]" after the switch and the time step.
struct DataAssimilationParameters {
  int ruleCount = 0;  // rule blocks
};

class DataAssimilation : public SubModel {
 public:
  // lakeCellsPerMPIRank: the channel routing's lake cells per process, or null;
  // reservoirs: those the channel routing collected. A missing section leaves the
  // sub-model off. A failure goes to error (its exit code, 103 for any other exception).
  DataAssimilation(int& error, const SubModelContext& context, ZoneStatisticsRegistry* registry,
                   int registryCapacity, int substepCount, const int* lakeCellsPerMPIRank,
                   std::vector<Reservoir*>* reservoirs);

  // Applies the grid rules, then the reservoir rules of the step.
  void RunTimeStep(const ModelDate& date);
  // Nothing is buffered.
  void FlushBuffers() {}

 private:
  DataAssimilationParameters parameters_;
  ZoneStatisticsRegistry* registry_;
  int registryCapacity_;
  const int* lakeCellsPerMPIRank_;
  std::vector<Reservoir*>* reservoirs_;
};

}  // namespace hydmo
