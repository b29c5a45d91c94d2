#include "vertical/evapotranspiration_model.h"

namespace hydmo {

EvapotranspirationModel::EvapotranspirationModel(int& error, const SubModelContext& context,
                                                 ZoneStatisticsRegistry* registry,
                                                 int registryCapacity)
    : SubModel(error, context, "evapotranspiration", 1, true),
      registry_(registry),
      registryCapacity_(registryCapacity) {
  if (error != 0) return;
  CatchFailure(error, [&] {
    // Routing-only runs have no vertical water balance.
    if (routingOnly && IsActive()) SwitchOff();
    if (IsActive()) RefuseNotAvailableYet();
  });
}

void EvapotranspirationModel::SetRadiationCorrectionGrid(GridMatrix grid) {
  if (!IsActive()) return;
  inputs_.radiationCorrection = grid;
}

void EvapotranspirationModel::SetSolidSnowStorageGrid(GridMatrix grid) {
  if (!IsActive()) return;
  inputs_.solidSnowStorage = grid;
}

void EvapotranspirationModel::SetSnowMethod(int method) {
  if (!IsActive()) return;
  inputs_.snowMethod = method;
}

void EvapotranspirationModel::ReadLakeModel(const std::string& /*section*/) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void EvapotranspirationModel::RunPotentialEvapotranspiration(int, int, int, int, int) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void EvapotranspirationModel::RunSnowEvaporation(int, int, int, int, int) {
  // Without a snow model there is no snow to evaporate.
  if (!IsActive() || inputs_.solidSnowStorage == nullptr) return;
  RefuseNotAvailableYet();
}

void EvapotranspirationModel::BeginRealEvapotranspiration(int, int, int, int, int) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void EvapotranspirationModel::RunSubStep(int, int, int, int, int) {
  // Nothing: the soil model writes the real evapotranspiration of its sub-steps.
}

void EvapotranspirationModel::FinishTimeStep(int, int, int, int, int) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void EvapotranspirationModel::FlushBuffers() {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

}  // namespace hydmo
