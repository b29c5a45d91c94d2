#include "routing/irrigation_model.h"

#include "core/diagnostics.h"
#include "core/exit_code.h"

namespace hydmo {

IrrigationModel::IrrigationModel(int& error, const SubModelContext& context,
                                 ZoneStatisticsRegistry* registry, int registryCapacity)
    : SubModel(error, context, "irrigation", 1, true),
      registry_(registry),
      registryCapacity_(registryCapacity) {
  if (error != 0) return;
  CatchFailure(error, [&] {
    if (spinUpFlag == 1) {
      // Spin-up repetitions are not irrigated: nothing more is read.
      CloseControlFileChecked();
      return;
    }
    if (routingOnly && IsActive()) SwitchOff();
    if (IsActive()) RefuseNotAvailableYet();
  });
}

void IrrigationModel::SetRiverExchangeRecords(RiverExchangeRecord* records) {
  if (!IsActive()) return;
  inputs_.riverExchange = records;
}

void IrrigationModel::SetSoilRunoff(SubbasinRunoffArrays runoff) {
  if (!IsActive()) return;
  inputs_.soilRunoff = runoff;
}

void IrrigationModel::FindTracerGrids() {
  if (IsIdle()) return;
  RefuseNotAvailableYet();
}

void IrrigationModel::ReportMissingRoutingTable(const char* separator, const char* array) const {
  if (diagnostics_) {
    *diagnostics_ << "FATAL: if irrigation is modelled, also routing has to be modelled!"
                  << separator << "\n(Adress of array " << array << kEndEntry;
  }
  ThrowExitCode(exit_codes::kIrrigationWithoutRouting);
}

void IrrigationModel::SetMaxIrrigation(SubbasinRunoffArrays maxIrrigation,
                                       SubbasinRunoffArrays maxIrrigationFromReservoirs) {
  if (!IsActive()) return;
  if (maxIrrigation == nullptr) ReportMissingRoutingTable("", "maxirrig[] is NULL\n");
  if (maxIrrigationFromReservoirs == nullptr) {
    ReportMissingRoutingTable("", "maxirrigFromReservoirs[] is NULL\n");
  }
  inputs_.maxIrrigation = maxIrrigation;
  inputs_.maxIrrigationFromReservoirs = maxIrrigationFromReservoirs;
}

void IrrigationModel::SetRoutingTargets(const RoutingTargetTable* table) {
  if (!IsActive()) return;
  if (table == nullptr) ReportMissingRoutingTable(" ", "routing-target is NULL)\n");
  inputs_.routingTargets = table;
}

void IrrigationModel::SetSubbasinAreas(const SubbasinAreaTable* table) {
  if (!IsActive()) return;
  if (table == nullptr) ReportMissingRoutingTable(" ", "abfrel is NULL)\n");
  inputs_.subbasinAreas = table;
}

void IrrigationModel::SetupTracers(int& error, int, TracerDefinition*, ZoneStatisticsRegistry*,
                                   int) {
  error = 0;
  if (IsIdle()) return;
  CatchFailure(error, [&] { RefuseNotAvailableYet(); });
}

void IrrigationModel::RunTimeStep(const ModelDate&) {
  if (IsIdle()) return;
  RefuseNotAvailableYet();
}

void IrrigationModel::FlushBuffers() {
  if (IsIdle()) return;
  RefuseNotAvailableYet();
}

}  // namespace hydmo
