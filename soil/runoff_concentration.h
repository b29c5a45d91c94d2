// Runoff of the sub-basins as the sub-models hand it on to the channel routing, the
// per-sub-basin parameters of the soil model's runoff concentration, and the flow-time
// zones and linear storages that concentrate it.
#pragma once

#include <mpi.h>

#include <cstddef>
#include <vector>

#include "core/exact_sum.h"

namespace hydmo {

// Per-tracer, per-sub-basin values: element [t][j] for tracer t = 0..T (0 the water, in
// mm per time step at the sub-basin outlet; 1..T the concentrations of that water, 0
// where it is 0) and sub-basin index j = 1..n in the order of the run's sub-basin list
// (element 0 unused). Row pointers like a grid matrix, rows 0..T of n + 1 values; valid
// on process 0 after each end of step. The sub-model that creates an instance owns and
// frees it; the others keep only the pointer.
using SubbasinRunoffArrays = double**;

// The owner of one SubbasinRunoffArrays: rows 0..T of S + 1 values, zero-filled.
class SubbasinRunoffTable {
 public:
  void Allocate(int tracerCount, int subbasinCount);
  void Free();
  bool Allocated() const { return !rows_.empty(); }
  int RowCount() const { return static_cast<int>(rows_.size()); }
  // The row pointers; null before Allocate.
  SubbasinRunoffArrays Rows() const { return rows_.empty() ? nullptr : rows_.data(); }
  double* operator[](int tracer) const { return rows_[static_cast<std::size_t>(tracer)]; }

 private:
  std::vector<double> values_;
  // Handed out for writing whatever the owner's constness: the snow model adds its glacier
  // runoff to the soil model's total runoff.
  mutable std::vector<double*> rows_;
};

// The soil model's runoff of every tracer and sub-basin in one time step, mm per step
// (tracer rows: concentrations).
struct SoilRunoffArrays {
  SubbasinRunoffTable directRunoff;         // "QD": released from flow-time zone 1
  SubbasinRunoffTable directRunoffOutflow;  // "QDd": out of its linear storage (its state)
  SubbasinRunoffTable interflow;            // "QI"
  SubbasinRunoffTable interflowOutflow;     // "QIi"
  SubbasinRunoffTable baseflow;             // "QBb"
  SubbasinRunoffTable totalRunoff;          // "Qg": the runoff handed to the routing

  void Allocate(int tracerCount, int subbasinCount);
  void Free();
};

// The soil model's parameters of every sub-basin index 0..n (element 0 unused), as set up
// from the grouped codes table of "[unsatzon_model]".
struct SubbasinParameterTable {
  std::vector<double> code;                         // sub-basin code of each index
  std::vector<double> directRunoffStorageConstant;  // "kelsqd", min
  std::vector<double> interflowStorageConstant;     // "kelsqi", min
  std::vector<double> channelNetworkDensity;        // "channel network density", as read
  // "kelsqlat": inverse recession constant of baseflow, 1/value; +inf for a value of 0
  // (stored files may hold "inf"), 0 for a negative value.
  std::vector<double> inverseBaseflowRecession;
  std::vector<double> maxBaseflow;         // "QB-Red.Faktor", as read
  std::vector<double> snowRunoffFraction;  // "SnowRunoff_fraction", as read

  void Resize(int subbasinCount);
};

// A storage constant given in hours as held in memory: minutes, 0.06 min below 0.001 h.
double StorageConstantMinutes(double hours);
// "kelsqlat" as held in memory (see inverseBaseflowRecession).
double InverseBaseflowRecession(double value);
// inverseRecession · x with 0 · inf taken as 0: a "kelsqlat" of 0 (reciprocal +inf) gives
// the full maximum baseflow with the groundwater table at the surface and none below it,
// never NaN.
inline double ScaleByInverseRecession(double inverseRecession, double x) {
  return x == 0 ? 0 : inverseRecession * x;
}
// Baseflow of a cell whose groundwater table lies distance m above the surface (negative
// below it): maxBaseflow · exp(distance · kelsqlat), the recession of a linear storage
// over the depth of the table.
double BaseflowOfTableDepth(double maxBaseflow, double inverseRecession, double distance);

// ---- flow-time zones ----

// One flow-time zone of one sub-basin and tracer: what reaches the sub-basin's outlet
// zoneNumber time steps from now. The layout (five doubles) is that of the reduction
// messages and of the storage content file.
struct FlowTimeZoneRecord {
  double weightCount = 0;  // weight booked into the zone (cells, or runoff of a tracer)
  double runoffSum = 0;    // weighted runoff, mm
  double zoneNumber = 0;
  double share = 0;      // the zone's share of the sub-basin's cell weight
  double weightSum = 0;  // relative-cell-area weight booked into the zone
};
static_assert(sizeof(FlowTimeZoneRecord) == 5 * sizeof(double));

// The zone records of every tracer 0..T and sub-basin 1..S: zones 0..Z(s) of each. Zone 0
// takes no runoff (every cell books from zone 1 on) but is kept in the layout.
class FlowTimeZoneRegister {
 public:
  // zoneCounts[s] = Z(s) for s = 1..S (element 0 unused); every record zero.
  void Allocate(int tracerCount, const std::vector<int>& zoneCounts);
  void Clear();
  bool Empty() const { return records_.empty(); }
  int TracerCount() const { return tracerCount_; }
  int SubbasinCount() const { return static_cast<int>(zoneCounts_.size()) - 1; }
  int ZoneCount(int subbasin) const { return zoneCounts_[static_cast<std::size_t>(subbasin)]; }
  // Zones 0..Z(s) of tracer t and sub-basin s.
  FlowTimeZoneRecord* Zones(int tracer, int subbasin) {
    return records_.data() + Offset(tracer, subbasin);
  }
  const FlowTimeZoneRecord* Zones(int tracer, int subbasin) const {
    return records_.data() + Offset(tracer, subbasin);
  }
  // Every record, tracer by tracer, sub-basin by sub-basin, zone by zone.
  std::vector<FlowTimeZoneRecord>& Records() { return records_; }

 private:
  std::size_t Offset(int tracer, int subbasin) const {
    return static_cast<std::size_t>(tracer) * perTracer_ +
           offsets_[static_cast<std::size_t>(subbasin)];
  }

  int tracerCount_ = 0;
  std::vector<int> zoneCounts_;
  std::vector<std::size_t> offsets_;  // of sub-basin s within a tracer's block
  std::size_t perTracer_ = 0;
  std::vector<FlowTimeZoneRecord> records_;
};

// The cell weights of the water's zones (tracer 0) summed over every process when
// acrossProcesses is set (a collective operation), then copied into the interflow zones,
// which have the same cells.
void ShareFlowTimeZoneWeights(FlowTimeZoneRegister& directRunoff, FlowTimeZoneRegister& interflow,
                              bool acrossProcesses);
// Books a step's sums, keyed by record, into the register: every process's sums and every
// process's records are added exactly and land, rounded once, in process 0's records (the
// others' are left empty). Collective.
void BookStepSums(FlowTimeZoneRegister& zones, ZoneSums& sums);
// Start weights of the water's zones of sub-basins 1..subbasinCount: every zone holds the
// weights of itself and of every zone beyond it, as if the cells farther away had booked
// no runoff in the steps before the start. They are the whole sub-basin's, so only the
// process that keeps them (process 0) does; the others clear them, since the end of every
// step sums the outlet zones of all processes.
void SetStartWeights(FlowTimeZoneRegister& zones, int subbasinCount, bool keep);

// The flow-time zone of a travel time of seconds at a time step of stepMinutes: the whole
// steps it takes, a fraction above counting as one more step. A travel time of 0 (the
// outlet cell) arrives within its own step, zone 1.
int FlowTimeZoneOfTravelTime(double seconds, double stepMinutes);

// The longest travel time to a sub-basin's outlet that "flow_times" may give, s: 30 days.
// Water crosses a sub-basin in hours to days; the zones of a sub-basin are as many as
// its longest travel time takes steps, each with its exact sums per thread, so a travel
// time of years would cost gigabytes before the first step.
inline constexpr int kLongestTravelTimeDays = 30;
inline constexpr double kLongestTravelTimeSeconds = kLongestTravelTimeDays * 86400.0;
// The zones of the longest travel time at a time step of stepMinutes.
inline int LongestFlowTimeZone(double stepMinutes) {
  return FlowTimeZoneOfTravelTime(kLongestTravelTimeSeconds, stepMinutes);
}

// One step on: zones 2..zoneCount move one zone toward the outlet (their weight count,
// runoff and weight sum), the last zone starts empty; zone 1's released content is
// overwritten. Zone numbers and shares stay.
void ShiftFlowTimeZones(FlowTimeZoneRecord* zones, int zoneCount);

// What a cell books into its flow-time zone: weight count, weighted runoff, weight sum.
struct ZoneBooking {
  double weightCount = 0;
  double runoff = 0;
  double weightSum = 0;
};
// A cell of unglacierized share k and relative area r: its runoff (mm per sub-step) times
// the sub-step count n, weighted by k · r.
inline ZoneBooking CellRunoffBooking(double k, double r, double runoff, int n) {
  return {k, k * r * runoff * n, k * r};
}
// The glacierized share g of a cell of relative area r: weight, no runoff (its melt
// reaches the outlet through the snow model).
inline ZoneBooking GlacierizedCellBooking(double g, double r) {
  return {g, 0, g * r};
}
inline void Book(FlowTimeZoneRecord& zone, const ZoneBooking& b) {
  zone.runoffSum += b.runoff;
  zone.weightCount += b.weightCount;
  zone.weightSum += b.weightSum;
}
inline void BookCellRunoff(FlowTimeZoneRecord& zone, double k, double r, double runoff, int n) {
  Book(zone, CellRunoffBooking(k, r, runoff, n));
}
inline void BookGlacierizedCell(FlowTimeZoneRecord& zone, double g, double r) {
  Book(zone, GlacierizedCellBooking(g, r));
}

// What zone 1 releases at the outlet: the weighted mean runoff of its cells, mm per step;
// 0 for a zone without weight.
inline double ReleasedRunoff(const FlowTimeZoneRecord& zone1) {
  return zone1.weightSum > 0 ? zone1.runoffSum / zone1.weightSum : 0;
}

// What a cell's coupling sub-step gives the baseflow of its sub-basin, mm.
struct CellBaseflow {
  bool groundwaterModel = false;
  double exfiltration = 0;  // grids::kRiverExfiltration: the rivers' take with the model
  double baseflow = 0;      // grids::kBaseflow: the column's own without it
};
// The amount a cell books into its sub-basin's baseflow (QB) for a sub-step of a step of
// n sub-steps, mm per step. (A well's water leaves the column itself, not the baseflow.)
inline double BaseflowSample(const CellBaseflow& b, int n) {
  return n * (b.groundwaterModel ? b.exfiltration : b.baseflow);
}

// The step's baseflow of a sub-basin from the sums booked in its sub-steps: the weighted
// mean, 0 for a sub-basin without weight and never below 0.
inline double SubbasinBaseflowMean(double valueSum, double weightSum) {
  const double mean = weightSum > 0 ? valueSum / weightSum : 0;
  return mean > 0 ? mean : 0;
}

// Recession factor of a linear storage over one time step: exp(−dt / k) with dt and k in
// minutes; 0 (the storage passes its input straight on) when passThrough is set.
double LinearStorageRecession(double stepMinutes, double storageConstantMinutes, bool passThrough);
// Outflow of a linear storage over one step from the inflow of the step and the outflow
// of the step before (the storage's state): (1 − e) · inflow + e · previous.
inline double LinearStorageOutflow(double inflow, double previousOutflow, double recession) {
  return (1 - recession) * inflow + recession * previousOutflow;
}
// Concentration of that outflow: the inflow (concentration cIn) and the previous outflow
// (cOut) mixed by their shares of it; 0 when the outflow is not above 0.
inline double LinearStorageConcentration(double inflow, double cIn, double previousOutflow,
                                         double cOut, double recession) {
  const double outflow = LinearStorageOutflow(inflow, previousOutflow, recession);
  return outflow > 0
             ? (cIn * inflow * (1 - recession) + previousOutflow * cOut * recession) / outflow
             : 0;
}
// Flow-weighted concentration of the total runoff from its three parts; 0 without flow.
inline double TotalRunoffConcentration(double direct, double cDirect, double inter, double cInter,
                                       double base, double cBase) {
  const double sum = inter + base + direct;
  return sum > 0 ? (inter * cInter + base * cBase + direct * cDirect) / sum : 0;
}

}  // namespace hydmo
