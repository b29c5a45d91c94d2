#include "lateral/surface_routing_model.h"

#include "core/diagnostics.h"
#include "core/exit_code.h"

namespace hydmo {

SurfaceRoutingModel::SurfaceRoutingModel(int& error, const SubModelContext& context,
                                         ZoneStatisticsRegistry* registry, int registryCapacity,
                                         int substepCount)
    : SubModel(error, context, "SurfaceRoutingModel", substepCount, true),
      registry_(registry),
      registryCapacity_(registryCapacity) {
  if (error != 0) return;
  CatchFailure(error, [&] {
    // Off in routing-only runs and in spin-up runs on hydrologic response units.
    if ((routingOnly || spinUpFlag != 0) && IsActive()) SwitchOff();
    if (IsActive()) RefuseNotAvailableYet();
  });
}

void SurfaceRoutingModel::SetDumpOptions(bool dump, bool closeAfterDump, bool repairAfterDump,
                                         int maxDumpFiles) {
  if (!IsActive()) return;
  inputs_.dump = DumpSettings{dump, closeAfterDump, repairAfterDump, maxDumpFiles};
}

void SurfaceRoutingModel::SetBaseflowArrays(SubbasinRunoffArrays baseflow) {
  if (!IsActive()) return;
  inputs_.baseflow = baseflow;
}

void SurfaceRoutingModel::SetDirectRunoffStorageConstants(double* constants) {
  if (!IsActive()) return;
  inputs_.directRunoffStorageConstants = constants;
}

void SurfaceRoutingModel::SetInterflowStorageConstants(double* constants) {
  if (!IsActive()) return;
  inputs_.interflowStorageConstants = constants;
}

void SurfaceRoutingModel::ReadState(const char* /*stateFileName*/, int /*readGridFlag*/) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

SubbasinRunoffArrays SurfaceRoutingModel::GetSubbasinRunoff() const {
  if (!IsActive()) return nullptr;
  if (subbasinRunoff_ == nullptr) {
    if (diagnostics_) {
      *diagnostics_ << "FATAL: Qg (surface routing) not initialized (may be, tracer module not "
                       "linked? -> programmers error!)"
                    << kEndEntry;
    }
    ThrowExitCode(exit_codes::kRunoffArraysMissing);
  }
  return subbasinRunoff_;
}

void SurfaceRoutingModel::SetupTracers(int& error, int, TracerDefinition*, ZoneStatisticsRegistry*,
                                       int) {
  error = 0;
  if (!IsActive()) return;
  CatchFailure(error, [&] { RefuseNotAvailableYet(); });
}

void SurfaceRoutingModel::StartTimeStep(const ModelDate&) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void SurfaceRoutingModel::RunSubStep(const ModelDate&) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void SurfaceRoutingModel::FinishTimeStep(const ModelDate&) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void SurfaceRoutingModel::FlushBuffers() {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void SurfaceRoutingModel::FreeBuffers(bool /*append*/) {
  // The state section is written by an initialised surface routing; a sub-model of this
  // build never becomes initialised.
  ReleaseModule();
}

}  // namespace hydmo
