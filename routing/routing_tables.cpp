/*
 * Sizes the shared flow tables and copies step flows into their sub-intervals. Index 0 has a place
 * in each dimension, hence the sizes of count + 1.
 */
#include "routing/routing_tables.h"

namespace hydmo {

RoutingFlowTables::RoutingFlowTables(int tracerCount, int flowIndexCount, int subIntervalIndexCount,
                                     int subIntervalCount)
    : tracerCount_(tracerCount),
      flowIndexCount_(flowIndexCount),
      subIntervalIndexCount_(subIntervalIndexCount),
      subIntervalCount_(subIntervalCount) {
  const std::size_t tracers = static_cast<std::size_t>(tracerCount) + 1;
  const std::size_t width = static_cast<std::size_t>(flowIndexCount) + 1;
  flow_.assign(tracers * width, 0.0);
  flowRows_.resize(tracers);
  // These pointers lead into flow_, which must not be resized afterwards.
  for (std::size_t t = 0; t < tracers; ++t) flowRows_[t] = flow_.data() + t * width;
  subIntervals_.assign(tracers * Stride() * static_cast<std::size_t>(subIntervalCount + 1), 0.0);
  bufferRows_.assign(tracers, std::vector<double*>(Stride(), nullptr));
}

// Leaves flow index 0 and sub-interval 0 untouched. Needs subIntervalIndexCount_ no larger than
// flowIndexCount_, or the read would leave the row.
void RoutingFlowTables::SpreadOverSubIntervals() {
  for (int t = 0; t <= tracerCount_; ++t) {
    for (int k = 1; k <= subIntervalIndexCount_; ++k) {
      double* row = SubIntervals(t, k);
      const double value = flowRows_[static_cast<std::size_t>(t)][k];
      for (int s = 1; s <= subIntervalCount_; ++s) row[s] = value;
    }
  }
}

}  // namespace hydmo
