#include "routing/data_assimilation.h"

namespace hydmo {

DataAssimilation::DataAssimilation(int& error, const SubModelContext& context,
                                   ZoneStatisticsRegistry* registry, int registryCapacity,
                                   int substepCount, const int* lakeCellsPerMPIRank,
                                   std::vector<Reservoir*>* reservoirs)
    : SubModel(error, context, "data_assimilation", substepCount, false),
      registry_(registry),
      registryCapacity_(registryCapacity),
      lakeCellsPerMPIRank_(lakeCellsPerMPIRank),
      reservoirs_(reservoirs) {
  if (error != 0) return;
  CatchFailure(error, [&] {
    if (IsActive()) RefuseNotAvailableYet();
  });
}

void DataAssimilation::RunTimeStep(const ModelDate&) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

}  // namespace hydmo
