#include "meteo/radiation_correction.h"

namespace hydmo {

RadiationCorrection::RadiationCorrection(int& error, const SubModelContext& context,
                                         ZoneStatisticsRegistry* registry, int registryCapacity)
    : SubModel(error, context, "radiation_correction", 1, true),
      registry_(registry),
      registryCapacity_(registryCapacity) {
  if (error != 0) return;
  CatchFailure(error, [&] {
    if (IsActive()) RefuseNotAvailableYet();
  });
}

void RadiationCorrection::RunTimeStep(int, int, int, int, int) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

}  // namespace hydmo
