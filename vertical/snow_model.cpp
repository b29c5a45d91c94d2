#include "vertical/snow_model.h"

namespace hydmo {

SnowModel::SnowModel(int& error, const SubModelContext& context, ZoneStatisticsRegistry* registry,
                     int registryCapacity)
    : SubModel(error, context, "snow_model", 1, true),
      registry_(registry),
      registryCapacity_(registryCapacity) {
  if (error != 0) return;
  CatchFailure(error, [&] {
    // Routing-only runs have no vertical water balance.
    if (routingOnly && IsActive()) SwitchOff();
    if (IsActive()) RefuseNotAvailableYet();
  });
}

void SnowModel::SetRadiationCorrectionGrid(GridMatrix grid) {
  if (!IsActive()) return;
  inputs_.radiationCorrection = grid;
}

void SnowModel::SelectInputGrids(char /*orderFlag*/) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void SnowModel::ReadLakeModel(const std::string& /*section*/) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void SnowModel::SetLayeredSnow(bool active, SoilRecord* snowTypes,
                               double freshSnowTemperatureOffset) {
  if (!IsActive()) return;
  inputs_.layeredSnowActive = active;
  if (!active) return;
  inputs_.snowTypes = snowTypes;
  inputs_.freshSnowTemperatureOffset = freshSnowTemperatureOffset;
  // The snow layers live in stacks of the soil model that this build does not have.
  RefuseNotAvailableYet();
}

void SnowModel::SetDumpMode(bool dump, bool closeAfterDump, bool repairAfterDump,
                            int maxDumpFiles) {
  inputs_.dump = DumpSettings{dump, closeAfterDump, repairAfterDump, maxDumpFiles};
}

void SnowModel::SetSubbasinRunoff(double** subbasinRunoff) {
  if (!IsActive()) return;
  inputs_.subbasinRunoff = subbasinRunoff;
  SetInitialised(1);
}

void SnowModel::ReadState(const char* /*stateFileName*/, int /*readGridFlag*/) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void SnowModel::SetupTracers(int& error, int, TracerDefinition*, ZoneStatisticsRegistry*, int) {
  error = 0;
  if (!IsActive()) return;
  CatchFailure(error, [&] { RefuseNotAvailableYet(); });
}

void SnowModel::RunTimeStep(int, int, int, int, int) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void SnowModel::FinishTimeStep(int, int, int, int, int) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void SnowModel::FlushBuffers() {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

}  // namespace hydmo
