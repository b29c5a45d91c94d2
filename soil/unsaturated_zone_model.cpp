#include "soil/unsaturated_zone_model.h"

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/zone_statistic.h"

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
  CatchFailure(error, [&] { SetUp(); });
}

UnsaturatedZoneModel::~UnsaturatedZoneModel() {
  ReleaseGrids(false);
  delete[] subbasins_.records;
  delete[] subbasins_.codeToIndex;
}

void UnsaturatedZoneModel::RefuseStep() const {
  // Parts of the soil model that this build does not have are named, so that a run
  // never seems to compute what it cannot; the column and runoff step itself is one.
  const char* feature = nullptr;
  if (heat_.IsOn())
    feature = "heat transfer";
  else if (layeredSnow_.IsOn())
    feature = "layered snow";
  else if (inputs_.dump.dump)
    feature = "soil dump mode";
  else if (tracerCount > 0)
    feature = "tracers";
  else if (parameters_.surfaceWaterInteraction >= 2 && inputs_.riverLinks != nullptr &&
           !inputs_.riverLinks->empty())
    feature = "surface water interaction with river links";
  else if (readGridFlag == 1)
    feature = "reading the soil state (readgrid 1)";
  hydmo::RefuseNotAvailableYet(
      diagnostics_, feature == nullptr ? moduleName_ : moduleName_ + " (" + feature + ")");
}

void UnsaturatedZoneModel::SetInterceptionOrder(char orderFlag) {
  if (!IsActive()) return;
  inputs_.orderFlag = orderFlag;
  // The sub-model that runs last hands the water on to the soil.
  const char* first = orderFlag != 0 ? "snowcover_outflow" : "throughfall0";
  const char* second = orderFlag != 0 ? "throughfall0" : "snowcover_outflow";
  int entry = FindGrid(first, false);
  if (entry == 0) entry = FindGrid(second, false);
  if (entry == 0) entry = FindGrid("precipitation", false);
  inputs_.topInputGrid = entry;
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
  // Without river links there is nothing to exchange.
  if (!IsActive() || parameters_.surfaceWaterInteraction < 2 || inputs_.riverLinks == nullptr ||
      inputs_.riverLinks->empty())
    return;
  hydmo::RefuseNotAvailableYet(diagnostics_,
                               moduleName_ + " (surface water interaction with river links)");
}

void UnsaturatedZoneModel::PrepareTimeStep(const ModelDate&) {
  if (!IsActive()) return;
  RefuseStep();
}

void UnsaturatedZoneModel::RunSubStep(const ModelDate&) {
  if (!IsActive()) return;
  RefuseStep();
}

void UnsaturatedZoneModel::FinishTimeStep(const ModelDate&) {
  if (!IsActive()) return;
  RefuseStep();
}

void UnsaturatedZoneModel::ApplyExternalGroundwaterTable(int /*externalTimeStep*/) {
  if (!IsActive()) return;
  hydmo::RefuseNotAvailableYet(diagnostics_, moduleName_ + " (external groundwater table)");
}

void UnsaturatedZoneModel::FlushBuffers() {
  if (!IsActive()) return;
  RefuseStep();
}

void UnsaturatedZoneModel::AccumulatePreSpinUpTemperatures(const ModelDate&) {
  if (!IsActive()) return;
  RefuseStep();
}

void UnsaturatedZoneModel::SetPreSpinUpSoilTemperatures() {
  if (!IsActive()) return;
  RefuseStep();
}

void UnsaturatedZoneModel::FinishRun(bool /*append*/) {
  // An initialised soil model would write its state here; none exists in this build.
  if (IsActive()) ReleaseGrids(true);
  ReleaseModule();
}

}  // namespace hydmo
