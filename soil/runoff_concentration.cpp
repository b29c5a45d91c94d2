/*
 * Holds the tables of sub-basin runoff and the register of flow-time zones that delay runoff on
 * its way to the outlet. Cells book weights and runoff into the zone of their travel time,
 * BookStepSums gathers a step's bookings on process 0, and ShiftFlowTimeZones moves the content
 * one zone nearer once zone 1 has been released. The remaining functions prepare parameters and
 * factors for the linear storages and the baseflow.
 */
#include "soil/runoff_concentration.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace hydmo {

void SubbasinRunoffTable::Allocate(int tracerCount, int subbasinCount) {
  const auto width = static_cast<std::size_t>(subbasinCount) + 1;
  const auto rows = static_cast<std::size_t>(tracerCount) + 1;
  values_.assign(width * rows, 0.0);
  rows_.resize(rows);
  // With 2 tracers and 3 sub-basins, three rows of 4 values lie back to back and row 1 starts at
  // value 4. Allocating again may move the values, so row pointers have to be fetched anew.
  for (std::size_t t = 0; t < rows; ++t) rows_[t] = values_.data() + t * width;
}

void SubbasinRunoffTable::Free() {
  values_ = {};
  rows_ = {};
}

void SoilRunoffArrays::Allocate(int tracerCount, int subbasinCount) {
  for (SubbasinRunoffTable* t : {&totalRunoff, &baseflow, &directRunoff, &directRunoffOutflow,
                                 &interflow, &interflowOutflow})
    t->Allocate(tracerCount, subbasinCount);
}

void SoilRunoffArrays::Free() {
  for (SubbasinRunoffTable* t : {&totalRunoff, &directRunoff, &directRunoffOutflow, &baseflow,
                                 &interflow, &interflowOutflow})
    t->Free();
}

void SubbasinParameterTable::Resize(int subbasinCount) {
  const auto n = static_cast<std::size_t>(subbasinCount) + 1;
  for (std::vector<double>* v :
       {&code, &directRunoffStorageConstant, &interflowStorageConstant, &channelNetworkDensity,
        &inverseBaseflowRecession, &maxBaseflow, &snowRunoffFraction})
    v->assign(n, 0.0);
}

double StorageConstantMinutes(double hours) {
  constexpr double kShortestHours = 0.001;  // a storage constant of 3.6 s
  // 2 h gives 120 min. The floor also catches 0, negative values and NaN, which keeps the divisor
  // in LinearStorageRecession above 0.
  return hours >= kShortestHours ? hours * 60 : kShortestHours * 60;
}

double InverseBaseflowRecession(double value) {
  // The second test is true for NaN alone. A result of 0 makes BaseflowOfTableDepth return
  // maxBaseflow at any finite depth.
  if (value < 0 || value != value) return 0;
  if (value == 0) return std::numeric_limits<double>::infinity();
  return 1 / value;
}

double BaseflowOfTableDepth(double maxBaseflow, double inverseRecession, double distance) {
  // A maximum of 2, an inverse recession of 0.5 and a distance of -2 m give 2 · exp(-1), about
  // 0.74.
  return maxBaseflow * std::exp(ScaleByInverseRecession(inverseRecession, distance));
}

void FlowTimeZoneRegister::Allocate(int tracerCount, const std::vector<int>& zoneCounts) {
  tracerCount_ = tracerCount;
  zoneCounts_ = zoneCounts;
  // The placeholder for index 0 makes SubbasinCount() 0 for an empty list instead of -1.
  if (zoneCounts_.empty()) zoneCounts_.push_back(0);
  offsets_.assign(zoneCounts_.size(), 0);
  std::size_t offset = 0;
  for (std::size_t s = 1; s < zoneCounts_.size(); ++s) {
    // Zone counts 2 and 3 for sub-basins 1 and 2 give offsets 0 and 3 and a tracer block of 7
    // records, as zone 0 is stored too.
    offsets_[s] = offset;
    offset += static_cast<std::size_t>(zoneCounts_[s]) + 1;
  }
  perTracer_ = offset;
  records_.assign(perTracer_ * (static_cast<std::size_t>(tracerCount) + 1), FlowTimeZoneRecord{});
}

void FlowTimeZoneRegister::Clear() {
  records_.clear();
  records_.shrink_to_fit();
  zoneCounts_.clear();
  offsets_.clear();
  perTracer_ = 0;
  tracerCount_ = 0;
}

void ShareFlowTimeZoneWeights(FlowTimeZoneRegister& directRunoff, FlowTimeZoneRegister& interflow,
                              bool acrossProcesses) {
  FlowTimeZoneRecord* water = directRunoff.Zones(0, 1);
  const int waterRecords =
      static_cast<int>(directRunoff.Records().size()) / (directRunoff.TracerCount() + 1);
  if (acrossProcesses) {
    // Every process's weights, added exactly: the same shares however the cells are split.
    ZoneSums sums;
    sums.Resize(waterRecords - 1);
    for (int i = 0; i < waterRecords; ++i) {
      FlowTimeZoneRecord& zone = water[i];
      sums.Add(i, zone.weightCount, 0, zone.weightSum);
      // The runoff is cleared and not restored by the callback below, so this call belongs before
      // any runoff is booked.
      zone.weightCount = zone.weightSum = zone.runoffSum = 0;
    }
    sums.Collect(SumScope::kEveryProcess, [water](int i, double count, double, double weight) {
      water[i].weightCount = count;
      water[i].weightSum = weight;
    });
  }
  FlowTimeZoneRecord* inter = interflow.Zones(0, 1);
  // Both registers must have the same zone counts, since one index addresses both.
  for (int i = 0; i < waterRecords; ++i) {
    inter[i].weightCount = water[i].weightCount;
    inter[i].weightSum = water[i].weightSum;
  }
}

void BookStepSums(FlowTimeZoneRegister& zones, ZoneSums& sums) {
  FlowTimeZoneRecord* records = zones.Records().data();
  const int n = static_cast<int>(zones.Records().size());
  // What the records hold (earlier steps, or a state file of this process) joins the sums,
  // so that each record is rounded once from the exact total.
  for (int k = 0; k < n; ++k) {
    FlowTimeZoneRecord& zone = records[k];
    sums.Add(k, zone.weightCount, zone.runoffSum, zone.weightSum);
    // Book adds to the record, so content left here would count twice on process 0.
    zone.weightCount = zone.runoffSum = zone.weightSum = 0;
  }
  sums.Collect(SumScope::kProcessZero,
               [records](int k, double count, double runoff, double weight) {
                 Book(records[k], ZoneBooking{count, runoff, weight});
               });
}

void SetStartWeights(FlowTimeZoneRegister& zones, int subbasinCount, bool keep) {
  for (int s = 1; s <= subbasinCount; ++s) {
    FlowTimeZoneRecord* z = zones.Zones(0, s);
    // Running from the farthest zone inward accumulates the weights: 1, 2, 3 in zones 1 to 3
    // become 6, 5, 3. In ascending order zone 1 would miss zone 3.
    for (int k = zones.ZoneCount(s); k >= 2; --k) {
      z[k - 1].weightCount += z[k].weightCount;
      z[k - 1].weightSum += z[k].weightSum;
    }
    if (keep) continue;
    for (int k = 0; k <= zones.ZoneCount(s); ++k) z[k].weightCount = z[k].weightSum = 0;
  }
}

int FlowTimeZoneOfTravelTime(double seconds, double stepMinutes) {
  // At a step of 60 min, 3600 s gives zone 1 and 3700 s gives zone 2.
  const double steps = std::ceil(seconds / 60 / stepMinutes);
  return std::max(1, static_cast<int>(steps));
}

void ShiftFlowTimeZones(FlowTimeZoneRecord* zones, int zoneCount) {
  // Ascending order reads each zone before it is overwritten; zone 1 must have been released by
  // then.
  for (int z = 2; z <= zoneCount; ++z) {
    zones[z - 1].weightCount = zones[z].weightCount;
    zones[z - 1].runoffSum = zones[z].runoffSum;
    zones[z - 1].weightSum = zones[z].weightSum;
  }
  // Without zones to shift, the lines below would clear zone 0 instead.
  if (zoneCount < 1) return;
  zones[zoneCount].weightCount = 0;
  zones[zoneCount].runoffSum = 0;
  zones[zoneCount].weightSum = 0;
}

double LinearStorageRecession(double stepMinutes, double storageConstantMinutes, bool passThrough) {
  // A factor of 0 makes LinearStorageOutflow return the inflow unchanged. Otherwise a 60 min step
  // with a constant of 120 min keeps exp(-0.5), about 0.61, of the previous outflow.
  if (passThrough) return 0;
  return std::exp(-stepMinutes / storageConstantMinutes);
}

}  // namespace hydmo
