#include "vertical/interception_model.h"

namespace hydmo {

InterceptionModel::InterceptionModel(int& error, const SubModelContext& context,
                                     ZoneStatisticsRegistry* registry, int registryCapacity)
    : SubModel(error, context, "interception_model", 1, true),
      registry_(registry),
      registryCapacity_(registryCapacity) {
  if (error != 0) return;
  CatchFailure(error, [&] {
    // Routing-only runs have no vertical water balance.
    if (routingOnly && IsActive()) SwitchOff();
    if (IsActive()) RefuseNotAvailableYet();
  });
}

void InterceptionModel::SetSnowTransition(double T0R, double transzone) {
  if (!IsActive()) return;
  inputs_.T0R = T0R;
  inputs_.transzone = transzone;
}

void InterceptionModel::SetupTracers(int& error, int, TracerDefinition*, ZoneStatisticsRegistry*,
                                     int) {
  error = 0;
  if (!IsActive()) return;
  CatchFailure(error, [&] { RefuseNotAvailableYet(); });
}

void InterceptionModel::RunTimeStep(int, int, int, int, int) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void InterceptionModel::FlushBuffers() {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

}  // namespace hydmo
