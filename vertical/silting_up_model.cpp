#include "vertical/silting_up_model.h"

namespace hydmo {

SiltingUpModel::SiltingUpModel(int& error, const SubModelContext& context,
                               ZoneStatisticsRegistry* registry, int registryCapacity)
    : SubModel(error, context, "SiltingUpModel", 1, true),
      registry_(registry),
      registryCapacity_(registryCapacity) {
  if (error != 0) return;
  CatchFailure(error, [&] {
    if (IsActive()) RefuseNotAvailableYet();
  });
}

void SiltingUpModel::SelectInputGrid(char /*orderFlag*/) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void SiltingUpModel::SetupTracers(int& error, int, TracerDefinition*, ZoneStatisticsRegistry*,
                                  int) {
  error = 0;
  if (!IsActive()) return;
  CatchFailure(error, [&] { RefuseNotAvailableYet(); });
}

void SiltingUpModel::RunTimeStep(int, int, int, int, int) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void SiltingUpModel::FlushBuffers() {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

}  // namespace hydmo
