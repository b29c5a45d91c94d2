#include "meteo/regional_superposition.h"

namespace hydmo {

RegionalSuperposition::RegionalSuperposition(int& error, const SubModelContext& context,
                                             ZoneStatisticsRegistry* registry, int registryCapacity,
                                             int regionCount, const int* regionRanks)
    : SubModel(context, "RegionalSuperposition", 1, true),
      registry_(registry),
      registryCapacity_(registryCapacity),
      regionCount_(regionCount),
      regionRanks_(regionRanks) {
  error = 0;
  if (IsActive()) RefuseNotAvailableYet();
}

void RegionalSuperposition::RunTimeStep(int minute, int hour, int day, int month, int year) {
  currentDate = ModelDate{minute, hour, day, month, year};
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void RegionalSuperposition::WriteOutputs() {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void RegionalSuperposition::FlushStatistics() {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

}  // namespace hydmo
