// Tables the routing descriptions of a run share: the area and flow factor of every
// sub-basin, and the flows by tracer and flow index that one description writes at its
// outlet and the next reads as the inflow of a tributary channel.
#pragma once

#include <cstddef>
#include <vector>

namespace hydmo {

// Area and flow factor of each sub-basin index 0..N ("abfrel").
struct SubbasinAreaTable {
  // The area value of each sub-basin's zone record; index 0 holds the factor that turns
  // area values into km². A routing description sets its own sub-basin's value to the
  // summed area of everything that reaches its outlet.
  std::vector<double> areas;
  std::vector<double> flowFactors;  // 1 unless a routing description sets its own

  // Area in km² over which the flow of sub-basin index k is given: its summed area divided
  // by its flow factor; 0 when the unit factor or the area is not above 0.
  double FlowArea(int k) const {
    const double unit = areas[0];
    const double area = areas[static_cast<std::size_t>(k)];
    if (!(unit > 0) || !(area > 0)) return 0;
    return unit * area / flowFactors[static_cast<std::size_t>(k)];
  }
};

// Flows by tracer t = 0..T (0 the water in mm per step over the flow area of the index,
// 1..T its concentrations) and flow index k (sub-basin index 1..S, then S + code of every
// inflow, then room for the abstractions).
class RoutingFlowTables {
 public:
  // The routing flow table holds flow indices 0..flowIndexCount; the sub-interval table and
  // the translation buffers 0..subIntervalIndexCount (sub-basins and inflows).
  RoutingFlowTables(int tracerCount, int flowIndexCount, int subIntervalIndexCount,
                    int subIntervalCount);

  int TracerCount() const { return tracerCount_; }
  int FlowIndexCount() const { return flowIndexCount_; }
  int SubIntervalIndexCount() const { return subIntervalIndexCount_; }
  int SubIntervalCount() const { return subIntervalCount_; }

  // Qg: row t, entries 0..flowIndexCount.
  double** Flow() { return flowRows_.data(); }
  const double* const* Flow() const { return flowRows_.data(); }
  // F: the flows of sub-intervals 0..G of tracer t at flow index k.
  double* SubIntervals(int t, int k) {
    return subIntervals_.data() +
           (static_cast<std::size_t>(t) * Stride() + static_cast<std::size_t>(k)) *
               static_cast<std::size_t>(subIntervalCount_ + 1);
  }
  // Sets F of every sub-interval to Qg, for flow indices 1..subIntervalIndexCount.
  void SpreadOverSubIntervals();
  // B: per tracer, per flow index the translation buffer row of the channel it feeds, null
  // where none; a routing description points the entries at its own rows.
  double** TranslationBuffers(int t) { return bufferRows_[static_cast<std::size_t>(t)].data(); }
  const double* const* TranslationBuffers(int t) const {
    return bufferRows_[static_cast<std::size_t>(t)].data();
  }

 private:
  std::size_t Stride() const { return static_cast<std::size_t>(subIntervalIndexCount_) + 1; }

  int tracerCount_;
  int flowIndexCount_;
  int subIntervalIndexCount_;
  int subIntervalCount_;
  std::vector<double> flow_;
  std::vector<double*> flowRows_;
  std::vector<double> subIntervals_;
  std::vector<std::vector<double*>> bufferRows_;
};

}  // namespace hydmo
