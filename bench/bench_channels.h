// Channels of the routing benchmarks: one river cross-section, the table settings of 24
// sub-intervals per step, and the length that gives a channel a chosen number of
// sub-channels.
#pragma once

#include "routing/rating_table.h"

namespace hydmo::bench {

inline constexpr int kBenchSubIntervals = 24;
inline constexpr double kBenchStepMinutes = 60;

inline ChannelRoutingParameters BenchChannelSettings() {
  return {1, 2000, 20, kBenchSubIntervals};
}

inline ChannelParameters BenchChannel(double length) {
  ChannelParameters c;
  c.storageConstantMain = 6;
  c.storageConstantFloodPlain = 20;
  c.mainWidth = 8;
  c.floodPlainWidth = 40;
  c.mainDepth = 1.5;
  c.mainRoughness = 30;
  c.floodPlainRoughness = 15;
  c.slope = 0.002;
  c.length = length;
  c.catchmentArea = 150;
  return c;
}

// The channel length whose travel times at the smallest and the largest discharge differ by
// subChannels - 0.5 steps: that many sub-channels.
inline double LengthOfSubChannels(int subChannels) {
  RatingTable probe;
  probe.Build(BenchChannel(1000), BenchChannelSettings(), kBenchStepMinutes, 1.0);
  const double spread = probe.travelTime[1] - probe.travelTime[probe.intervalCount];
  return 1000 * (subChannels - 0.5) * (kBenchStepMinutes / 60) / spread;
}

}  // namespace hydmo::bench
