#include "lateral/groundwater_model.h"

namespace hydmo {

GroundwaterModel::GroundwaterModel(int& error, const SubModelContext& context,
                                   ZoneStatisticsRegistry* registry, int registryCapacity,
                                   int substepCount)
    : SubModel(error, context, "groundwater_flow", substepCount, true),
      registry_(registry),
      registryCapacity_(registryCapacity) {
  if (error != 0) return;
  CatchFailure(error, [&] {
    // Off in routing-only runs and in spin-up runs on hydrologic response units.
    if ((routingOnly || spinUpFlag != 0) && IsActive()) SwitchOff();
    if (IsActive()) RefuseNotAvailableYet();
  });
}

void GroundwaterModel::SetRiverExchangeRecords(RiverExchangeRecord* records) {
  if (!IsActive()) return;
  inputs_.riverExchange = records;
}

void GroundwaterModel::SetSoilRunoff(SubbasinRunoffArrays runoff) {
  if (!IsActive()) return;
  inputs_.soilRunoff = runoff;
}

void GroundwaterModel::SetupTracers(int& error, int, TracerDefinition*, ZoneStatisticsRegistry*,
                                    int) {
  error = 0;
  if (!IsActive()) return;
  CatchFailure(error, [&] { RefuseNotAvailableYet(); });
}

void GroundwaterModel::StartTimeStep(const ModelDate&) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void GroundwaterModel::RunSubStep(const ModelDate&) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void GroundwaterModel::WriteOutputs(const ModelDate&) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void GroundwaterModel::FlushBuffers() {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

}  // namespace hydmo
