/*
 * Works out the water one cell asks for in a step, and the share of it a sub-basin can supply.
 * CellIrrigationDemand picks the schedule or the soil-driven rule by method, then limits the
 * result by origin. Nothing is stored here: a running irrigation continues only through the
 * previousAmount passed in. CellIrrigationDemand does not call HasMissingInput, so that check is
 * the caller's.
 */
#include "routing/irrigation_cell.h"

#include <algorithm>
#include <cmath>

#include "config/irrigation_table.h"

namespace hydmo {

namespace {

// A running irrigation carries over in the amount grid; a missing value carries none.
double PreviousAmount(const IrrigationCellState& cell) {
  return std::isfinite(cell.previousAmount) && cell.previousAmount > 0 ? cell.previousAmount : 0;
}

}  // namespace

double ScheduledIrrigation(const IrrigationRecord& entry, int month, int day, double dtMinutes) {
  // Schedule lines count from 1, so the last usable index is size - 1; a larger scheduleCount is
  // cut to it.
  const int count = std::min<int>(entry.scheduleCount, static_cast<int>(entry.months.size()) - 1);
  for (int k = 1; k <= count; ++k) {
    const auto i = static_cast<std::size_t>(k);
    if (entry.months[i] == month && entry.days[i] == day)
      return entry.amounts[i] * dtMinutes * kDaysPerMinute;
  }
  return 0;
}

double DemandDrivenIrrigation(bool triggerMet, const IrrigationCellState& cell, double dtMinutes) {
  const double previous = PreviousAmount(cell);
  if (triggerMet) {
    const bool wholeDay = dtMinutes >= 1440;
    // With thetaHigh 0.30 and theta 0.25, an hourly step keeps the previous amount while a daily
    // step gives 0.
    return wholeDay || cell.thetaHigh <= cell.theta ? 0 : previous;
  }
  if (previous > 0) return previous;
  // A deficit of 0.10 over 0.5 m is 50 mm; a 60-minute step gives 1/24 of it, about 2.08 mm.
  const double fill = (cell.thetaHigh - cell.theta) * cell.rootDepth * kMillimetresPerMetre *
                      dtMinutes * kDaysPerMinute;
  // The ratio trigger can be unmet while theta is above thetaHigh, which makes the fill negative.
  return std::max(fill, 0.0);
}

double CellIrrigationDemand(const IrrigationRecord& entry, const IrrigationCellState& cell,
                            int month, int day, double dtMinutes) {
  double amount = 0;
  switch (entry.method) {
    case kFixedDates:
    case kScheduleRules:
      amount = ScheduledIrrigation(entry, month, day, dtMinutes);
      break;
    case kBySoilMoisture:
      amount = DemandDrivenIrrigation(cell.thetaLow <= cell.theta, cell, dtMinutes);
      break;
    case kByEvapotranspirationRatio:
      amount = DemandDrivenIrrigation(entry.minEtrEtp <= cell.etrRatio, cell, dtMinutes);
      break;
    default:
      amount = PreviousAmount(cell);
      break;
  }
  if (entry.origin == kFromGroundwater) amount = std::min(amount, std::max(cell.maxPumping, 0.0));
  // Water of no known origin would come from nowhere.
  if (entry.origin != kFromGroundwater && entry.origin != kFromSurfaceWater) amount = 0;
  return amount;
}

bool HasMissingInput(const IrrigationRecord& entry, const IrrigationCellState& cell,
                     double nodata) {
  auto missing = [nodata](double v) { return !std::isfinite(v) || v == nodata; };
  bool any = false;
  if (entry.method == kBySoilMoisture || entry.method == kByEvapotranspirationRatio)
    any = missing(cell.theta) || missing(cell.thetaHigh) || missing(cell.rootDepth);
  if (entry.method == kBySoilMoisture) any = any || missing(cell.thetaLow);
  if (entry.method == kByEvapotranspirationRatio) any = any || missing(cell.etrRatio);
  if (entry.origin == kFromGroundwater) any = any || missing(cell.maxPumping);
  return any;
}

double SurfaceWaterSupplyRatio(double demand, double fromReservoir, double riverRatio) {
  // Written as a negation so that a NaN demand also returns 1; past it, the division and the clamp
  // bounds are valid.
  if (!(demand > 0)) return 1;
  const double reservoir = std::clamp(fromReservoir, 0.0, demand);
  // Demand 10, reservoirs 4 and river ratio 0.5 give 4 + 3 = 7, a ratio of 0.7.
  const double river = std::clamp(riverRatio, 0.0, 1.0) * (demand - reservoir);
  return std::min((reservoir + river) / demand, 1.0);
}

}  // namespace hydmo
