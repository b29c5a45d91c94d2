#include "routing/channel_routing_model.h"

namespace hydmo {

namespace {
constexpr int kNoDate = -9999;
}  // namespace

ChannelRoutingModel::ChannelRoutingModel(int& error, const SubModelContext& context,
                                         ZoneStatisticsRegistry* registry, int registryCapacity,
                                         int stateReadCode)
    : SubModel(error, context, "routing_model", 1, true),
      registry_(registry),
      registryCapacity_(registryCapacity) {
  state_.readCode = stateReadCode;
  if (error != 0) return;
  // Every process refuses alike, so that no process goes on alone.
  CatchFailure(error, [&] {
    if (IsActive()) RefuseNotAvailableYet();
  });
}

void ChannelRoutingModel::SetRunoffInput(SubbasinRunoffArrays runoff) {
  if (!IsActive()) return;
  if (runoff != nullptr || !routingOnly) {
    inputs_.runoff = runoff;
    return;
  }
  // Routing-only mode: the runoff of an earlier run is read instead.
  RefuseNotAvailableYet();
}

void ChannelRoutingModel::SetUpLakeExchange(char /*orderFlag*/) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void ChannelRoutingModel::InitializeRouting() {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void ChannelRoutingModel::SetIrrigationDemand(IrrigationDemandRecord* /*demand*/) {
  if (!IsActive()) return;
  // Every routing description takes the demand of its sub-basins.
  RefuseNotAvailableYet();
}

void ChannelRoutingModel::SetRiverExchangeRecords(RiverExchangeRecord* /*records*/) {
  if (!IsActive()) return;
  // Every routing description fills the records of the sub-basins it serves.
  RefuseNotAvailableYet();
}

void ChannelRoutingModel::ReadState(const char* /*stateFileName*/, int /*readGridFlag*/) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void ChannelRoutingModel::CollectReservoirs(std::vector<Reservoir*>& /*reservoirs*/) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void ChannelRoutingModel::GetRoutingInputDate(int& minute, int& hour, int& day, int& month,
                                              int& year) const {
  if (IsActive()) RefuseNotAvailableYet();
  minute = hour = day = month = year = kNoDate;
}

bool ChannelRoutingModel::IsRoutingInputAtEnd() const {
  if (IsActive()) RefuseNotAvailableYet();
  return true;
}

void ChannelRoutingModel::AdvanceRoutingInput() {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void ChannelRoutingModel::RunTimeStep(const ModelDate&) {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

void ChannelRoutingModel::FlushBuffers() {
  if (!IsActive()) return;
  RefuseNotAvailableYet();
}

}  // namespace hydmo
