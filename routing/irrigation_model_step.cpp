// The irrigation step: the demand of every cell, what the rivers and reservoirs of its
// sub-basin can give as the routing left them in the previous step, and the water that
// joins the precipitation.
#include <algorithm>
#include <cmath>

#include "config/irrigation_table.h"
#include "routing/channel_routing_model.h"
#include "routing/irrigation_cell.h"
#include "routing/irrigation_model.h"
#include "routing/routing_tables.h"

namespace hydmo {

namespace {

// mm per step over km² to m³/s (1e6 m² · 1e-3 m / 60 s).
constexpr double kMmKm2PerMinuteToM3s = 16.666666666666668;
// m³/s to mm per step over km², per minute of the step.
constexpr double kM3sToMmKm2PerMinute = 0.06;
// Below this the remaining demand counts as met.
constexpr double kMetDemand = 1e-8;

}  // namespace

int IrrigationModel::SubbasinOfCell(int r, int c) const {
  const double zone = subbasinGrid_[r][c];
  if (!(zone > 0) || zone == geometry.nodata_value) return 0;
  return SubbasinIndexOf(static_cast<int>(std::lround(zone)));
}

int IrrigationModel::EntryCount() const {
  return irrigationTable != nullptr ? irrigationTable[0].code : 0;
}

int IrrigationModel::TableEntryOf(int r, int c) const {
  const double code = codes_[r][c];
  return code >= 1 && code <= EntryCount() ? static_cast<int>(code) : 0;
}

double IrrigationModel::RelativeArea(int r, int c) const {
  const GridMatrix area = geometry.RelCellArea;
  if (area == nullptr || area[r] == nullptr || !(area[r][c] > -9999)) return 1;
  return area[r][c];
}

void IrrigationModel::RunTimeStep(const ModelDate& date) {
  if (IsIdle()) return;
  BeginTimeStep(date);
  for (int i = 1; i <= tracerCount; ++i) tracerStates[i].statistics->BeginStep();
  groundwaterStatistic_->BeginStep();
  surfaceWaterStatistic_->BeginStep();
  for (ZoneRecord& record : demand_) record.weightSum = record.valueSum = record.areaSum = 0;

  ComputeDemand(date);
  ShareOutSupply();
  CutSurfaceIrrigation();
  // The reservoirs deliver their share, which the cells received first (the bound only
  // absorbs the rounding of the cells' sum); the routing takes the share off the demand
  // and withdraws the rest from the rivers.
  for (int j = 1; j <= subbasinCount_; ++j) {
    const auto i = static_cast<std::size_t>(j);
    const ZoneRecord& d = demand_[i];
    const double received = d.areaSum != 0 ? d.valueSum / d.areaSum : 0;
    fromReservoir_[i] = std::min(fromReservoir_[i], received);
    inputs_.maxIrrigationFromReservoirs[0][j] = fromReservoir_[i];
  }
  MixTracersAndAddToPrecipitation();

  WriteGridOutputs(amountsIndex_, 1, false);
  groundwaterStatistic_->FinishStep(date.year, date.month, date.day, date.hour, date.minute, 1);
  // The statistic gets its own copy of the demand: aggregating over steps must not change
  // what the routing withdraws.
  for (int j = 1; j <= subbasinCount_; ++j) {
    const ZoneRecord& d = demand_[static_cast<std::size_t>(j)];
    surfaceWaterStatistic_->AddCellSums(0, j, d.weightSum, d.valueSum, d.areaSum);
  }
  surfaceWaterStatistic_->FinishStep(date.year, date.month, date.day, date.hour, date.minute, 1);
  for (int i = 1; i <= tracerCount; ++i) {
    tracerStates[i].statistics->FinishStep(date.year, date.month, date.day, date.hour, date.minute,
                                           1);
    WriteGridOutputs(tracerStates[i].fluxConcentrationIndex, 1, false);
  }
}

void IrrigationModel::ComputeDemand(const ModelDate& date) {
  const double nodata = geometry.nodata_value;
  const double dt = timeStep;
  ZoneStatistic& groundwater = *groundwaterStatistic_;
  ForEachCell([&](int r, int c, int j) {
    if (subbasinGrid_[r][c] == nodata) {
      amounts_[r][c] = nodata;
      return;
    }
    if (j == 0) {
      amounts_[r][c] = 0;
      return;
    }
    const double a = RelativeArea(r, c);
    const int k = TableEntryOf(r, c);
    if (k == 0 || irrigationTable[k].method < 1) {
      amounts_[r][c] = 0;
      groundwater.AddCellSums(r, j, 1, 0, a);
      demandRows_.Add(j, 1, 0, a);
      return;
    }
    const IrrigationRecord& entry = irrigationTable[k];
    IrrigationCellState cell;
    cell.theta = theta_[r][c];
    cell.thetaLow = thetaLow_[r][c];
    cell.thetaHigh = thetaHigh_[r][c];
    cell.rootDepth = rootDepth_[r][c];
    cell.etrRatio = etrRatio_[r][c];
    cell.previousAmount = amounts_[r][c];
    cell.maxPumping = maxPumping_[r][c];
    // A cell without precipitation value cannot receive the water.
    const double amount = HasMissingInput(entry, cell, nodata) || precipitation_[r][c] == nodata
                              ? 0
                              : CellIrrigationDemand(entry, cell, date.month, date.day, dt);
    amounts_[r][c] = amount;
    if (entry.origin == kFromGroundwater) {
      groundwater.AddCellSums(r, j, 1, amount * a, a);
      demandRows_.Add(j, 1, 0, a);
    } else if (entry.origin == kFromSurfaceWater) {
      groundwater.AddCellSums(r, j, 1, 0, a);
      demandRows_.Add(j, 1, amount * a, a);
    }
  });
  demandRows_.AddTo(demand_.data(), SumScope::kThisProcess);
}

void IrrigationModel::ShareOutSupply() {
  double** rivers = inputs_.maxIrrigation;
  double** reservoirs = inputs_.maxIrrigationFromReservoirs;
  const int n = subbasinCount_;
  for (int j = 1; j <= n; ++j) {
    const auto i = static_cast<std::size_t>(j);
    const ZoneRecord& d = demand_[i];
    meanDemand_[i] = d.areaSum != 0 ? d.valueSum / d.areaSum : 0;
    reservoirWater_[i] = reservoirs[0][j];
    fromReservoir_[i] = reservoirWater_[i] <= 0 ? 0 : std::min(reservoirWater_[i], meanDemand_[i]);
  }

  // The river of a sub-basin with tributaries gives what its reservoirs do not, once per
  // step; less water reaches every sub-basin below it.
  std::fill(withdrawn_.begin(), withdrawn_.end(), 0);
  const std::vector<int>& downstream = inputs_.routingTargets->downstream;
  auto below = [&](int k) {
    return k >= 1 && static_cast<std::size_t>(k) < downstream.size()
               ? downstream[static_cast<std::size_t>(k)]
               : 0;
  };
  for (int j = 1; j <= n; ++j) {
    const int a = below(j);
    if (a < 1 || a > n || withdrawn_[static_cast<std::size_t>(a)] != 0) continue;
    withdrawn_[static_cast<std::size_t>(a)] = 1;
    const auto ia = static_cast<std::size_t>(a);
    double w = meanDemand_[ia] - fromReservoir_[ia];
    w = std::max(std::min(w, rivers[0][a]), 0.0);
    WithdrawFromRiver(a, w);
  }

  // Each sub-basin's cells get what its own reservoirs and river give: the river's share
  // of the rest of the demand after the reservoirs (kept in maxirrig for the step), and
  // from both together the share of the demand.
  for (int j = 1; j <= n; ++j) {
    const auto i = static_cast<std::size_t>(j);
    const double fromRiver = meanDemand_[i] - fromReservoir_[i];
    double q = 1.0;
    if (demand_[i].valueSum > 0 && fromRiver > kMetDemand)
      q = std::min(rivers[0][j] / fromRiver, 1.0);
    rivers[0][j] = q;
    supplyRatio_[i] = SurfaceWaterSupplyRatio(meanDemand_[i], fromReservoir_[i], q);
  }
}

void IrrigationModel::WithdrawFromRiver(int subbasin, double withdrawal) {
  double** rivers = inputs_.maxIrrigation;
  const std::vector<int>& downstream = inputs_.routingTargets->downstream;
  const double km2PerUnit = demand_[0].relativeArea;
  const double ownArea = demand_[static_cast<std::size_t>(subbasin)].relativeArea;
  const double m3s = withdrawal * ownArea * km2PerUnit * kMmKm2PerMinuteToM3s / timeStep;
  LowerRiverRecord(subbasin, m3s);
  int b = downstream[static_cast<std::size_t>(subbasin)];
  // The routing refused cycles; the bound only keeps a damaged table from looping.
  for (int steps = 0; b >= 1 && b <= subbasinCount_ && steps < subbasinCount_; ++steps) {
    const double areaB = demand_[static_cast<std::size_t>(b)].relativeArea;
    if (areaB != 0) rivers[0][b] = std::max(rivers[0][b] - withdrawal * ownArea / areaB, 0.0);
    LowerRiverRecord(b, m3s);
    b = downstream[static_cast<std::size_t>(b)];
  }
}

void IrrigationModel::LowerRiverRecord(int subbasin, double m3s) {
  if (inputs_.riverExchange == nullptr) return;
  RiverExchangeRecord& record = inputs_.riverExchange[subbasin];
  if (record.description_no == 0) return;
  record.flowm3s -= m3s;
  record.flow_mm[0] =
      record.area_km2 > 0 ? record.flowm3s / record.area_km2 * timeStep * kM3sToMmKm2PerMinute : 0;
  if (record.flow_mm[0] < 0) {
    record.flow_mm[0] = 0;
    record.flowm3s = 0;
  }
}

void IrrigationModel::CutSurfaceIrrigation() {
  const auto first = supplyRatio_.begin() + 1;
  if (std::all_of(first, supplyRatio_.end(), [](double s) { return s == 1; })) return;
  // The demand handed to the routing becomes what the cells receive.
  for (int j = 1; j <= subbasinCount_; ++j) {
    ZoneRecord& d = demand_[static_cast<std::size_t>(j)];
    d.weightSum = d.valueSum = d.areaSum = 0;
  }
  ForEachCell([&](int r, int c, int j) {
    if (j == 0) return;
    const auto i = static_cast<std::size_t>(j);
    const double a = RelativeArea(r, c);
    const int k = TableEntryOf(r, c);
    // Groundwater cells keep their water; only what the rivers and reservoirs give is short.
    if (k > 0 && irrigationTable[k].method >= 1 && irrigationTable[k].origin == kFromSurfaceWater) {
      amounts_[r][c] *= supplyRatio_[i];
      demandRows_.Add(j, 1, amounts_[r][c] * a, a);
    } else {
      demandRows_.Add(j, 1, 0, a);
    }
  });
  demandRows_.AddTo(demand_.data(), SumScope::kThisProcess);
}

void IrrigationModel::MixTracersAndAddToPrecipitation() {
  const double nodata = geometry.nodata_value;
  double** rivers = inputs_.maxIrrigation;
  ForEachCell([&](int r, int c, int j) {
    // Code 0 (never irrigated) counts in the tracer statistics; codes beyond the table not.
    const double code = codes_[r][c];
    if (j == 0 || !(code >= 0 && code <= EntryCount())) return;
    const double p = precipitation_[r][c];
    if (p == nodata) return;
    const int k = TableEntryOf(r, c);
    const int origin = k >= 1 ? irrigationTable[k].origin : 0;
    const double irrigation = amounts_[r][c];
    const double a = RelativeArea(r, c);
    for (int t = 1; t <= tracerCount; ++t) {
      const auto ti = static_cast<std::size_t>(t);
      double& out = tracerStates[t].fluxConcentration[r][c];
      const double input = tracerInput_[ti][r][c];
      if (irrigation <= 0) {
        out = p > 0 ? input : 0;
      } else if (origin == kFromGroundwater) {
        out = MixedConcentration(input, soilStored_[ti][r][c], p, irrigation);
      } else if (origin == kFromSurfaceWater) {
        out = MixedConcentration(input, rivers[t][j], p, irrigation);
      }
      const double water = p + (irrigation > 0 ? irrigation : 0);
      tracerStates[t].statistics->AddCellSums(r, j, water, out * water * a, water * a);
    }
    if (irrigation > 0) precipitation_[r][c] = p + irrigation;
  });
}

}  // namespace hydmo
