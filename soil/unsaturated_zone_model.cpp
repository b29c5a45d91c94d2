#include "soil/unsaturated_zone_model.h"

#include "core/diagnostics.h"
#include "core/exit_code.h"

namespace hydmo {

UnsaturatedZoneModel::UnsaturatedZoneModel(
    int& error, const SubModelContext& context, ZoneStatisticsRegistry* registry,
    int registryCapacity, int substepCount,
    const std::vector<std::vector<RiverLinkCell>>& linkCellsInBand,
    const std::vector<std::vector<RiverLinkCell>>& ownLinkCells,
    const std::vector<RiverLink>& riverLinks)
    : SubModel(error, context, "unsatzon_model", substepCount, true),
      registry_(registry),
      registryCapacity_(registryCapacity) {
  inputs_.linkCellsInBand = &linkCellsInBand;
  inputs_.ownLinkCells = &ownLinkCells;
  inputs_.riverLinks = &riverLinks;
  if (error != 0) return;
  CatchFailure(error, [&] {
    // Routing-only runs have no vertical water balance.
    if (routingOnly && IsActive()) SwitchOff();
    if (IsActive()) RefuseNotAvailableYet();
  });
}

void UnsaturatedZoneModel::SetInterceptionOrder(char /*orderFlag*/) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void UnsaturatedZoneModel::SetDumpOptions(bool dump, bool closeAfterDump, bool repairAfterDump,
                                          int maxDumpFiles) {
  if (!IsActive()) return;
  inputs_.dump = DumpSettings{dump, closeAfterDump, repairAfterDump, maxDumpFiles};
}

void UnsaturatedZoneModel::SetSurfaceRoutingActive(int flag) {
  if (!IsActive()) return;
  inputs_.surfaceRoutingActive = flag;
}

SubbasinRunoffArrays UnsaturatedZoneModel::GetTotalRunoff() const {
  if (!IsActive()) return nullptr;
  if (totalRunoff_ == nullptr) {
    if (diagnostics_) {
      *diagnostics_ << "FATAL: Qg not initialized (may be, tracer module not linked? -> "
                       "programmers error!)"
                    << kEndEntry;
    }
    ThrowExitCode(exit_codes::kRunoffArraysMissing);
  }
  return totalRunoff_;
}

SubbasinRunoffArrays UnsaturatedZoneModel::GetBaseflow() const {
  if (!IsActive()) return nullptr;
  if (baseflow_ == nullptr) {
    if (diagnostics_) {
      *diagnostics_ << "FATAL: QBb not initialized (may be, tracer module not linked? -> "
                       "programmers error!)"
                    << kEndEntry;
    }
    ThrowExitCode(exit_codes::kRunoffArraysMissing);
  }
  return baseflow_;
}

void UnsaturatedZoneModel::SetupTracers(int& error, int, TracerDefinition*, ZoneStatisticsRegistry*,
                                        int) {
  error = 0;
  if (!IsActive()) return;
  CatchFailure(error, [&] { RefuseNotAvailableYet(); });
}

void UnsaturatedZoneModel::prepareMPIReinfiltration() {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void UnsaturatedZoneModel::PrepareTimeStep(int, int, int, int, int) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void UnsaturatedZoneModel::RunSubStep(int, int, int, int, int) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void UnsaturatedZoneModel::ComputeMaxPumping() {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void UnsaturatedZoneModel::FinishTimeStep(int, int, int, int, int) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void UnsaturatedZoneModel::ApplyExternalGroundwaterTable(int /*externalTimeStep*/) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void UnsaturatedZoneModel::FlushBuffers() {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void UnsaturatedZoneModel::AccumulatePreSpinUpTemperatures(int, int, int, int, int) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void UnsaturatedZoneModel::SetPreSpinUpSoilTemperatures() {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void UnsaturatedZoneModel::FinishRun(bool /*append*/) {
  // An initialised soil model would write its state here; none exists in this build.
  ReleaseModule();
}

}  // namespace hydmo
