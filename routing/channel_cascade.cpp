#include "routing/channel_cascade.h"

#include <algorithm>

#include "config/tracer_setup.h"
#include "core/tracer_definition.h"

namespace hydmo {

double MaxSubIntervalFlow(const double* row, int count) {
  double largest = row[1];
  for (int s = 2; s <= count; ++s) largest = std::max(largest, row[s]);
  return largest;
}

double ChannelDecayFactor(const TracerDefinition& tracer, double minutes) {
  return tracer.half_time > 0 ? tracer.DecayFactorPerStep(minutes) : 0;
}

void RouteThroughSubChannels(RatingTable& table, double* const* buffer, double* const* inflow,
                             int tracerCount, const TracerDefinition* tracers) {
  const int g = table.subIntervalCount;
  const int width = table.Width();
  const double cm = table.mainRecession;
  const double cf = table.floodPlainRecession;
  double decay[kMaxTracers + 1];
  // The water leaves sub-channel m into m − 1; sub-channel 1 is the downstream end.
  for (int m = table.subChannelCount; m >= 1; --m) {
    const int delay = table.delay[table.FindInterval(MaxSubIntervalFlow(inflow[0], g))];
    for (int t = 1; t <= tracerCount; ++t)
      decay[t] = ChannelDecayFactor(tracers[t], delay * table.timeStep / g);

    // Translation: the step's values enter behind the delay; a gap left by a grown delay
    // takes the smaller of the last buffered and the first new value, a shrunk delay
    // overwrites buffered values.
    const int base = (m - 1) * width;
    const int start = base + g + delay + 1;
    const int last = table.lastPosition[m];
    if (start > last + 1) {
      const bool fromBuffer = buffer[0][last] < inflow[0][1];
      for (int t = 0; t <= tracerCount; ++t) {
        const double value = fromBuffer ? buffer[t][last] : inflow[t][1];
        std::fill(buffer[t] + last + 1, buffer[t] + start, value);
      }
    }
    for (int t = 0; t <= tracerCount; ++t) {
      std::copy(inflow[t] + 1, inflow[t] + g + 1, buffer[t] + start);
      double* row = buffer[t];
      for (int p = base + 1; p <= base + width; ++p) row[p] = row[p + g];
      if (t > 0)
        for (int p = base + 1; p <= base + width; ++p) row[p] *= decay[t];
    }
    table.lastPosition[m] = start - 1;

    // Retention: two parallel linear storages per sub-interval chain, the flood plain
    // taking the share of the interval that leaves the translation. Each storage recedes
    // from its own outflow of the previous step: split anew by a changed share, the
    // previous outflow would move water between storages of different constants and so
    // gain or lose it.
    const double* leaving = buffer[0] + base;
    const int out = table.FindInterval(MaxSubIntervalFlow(leaving, g));
    const double r = table.floodPlainFraction[out];
    for (int s = 1; s <= g; ++s) {
      const double x = leaving[s];
      double& y = table.SubChannelOutflow(m, s);
      double& yf = table.FloodPlainOutflow(m, s);
      // Discrete linear reservoirs: (1 − c)·x + c·y per storage.
      const double mainChannel = (1 - cm) * (1 - r) * x + cm * (y - yf);
      const double floodPlain = (1 - cf) * r * x + cf * yf;
      const double outflow = mainChannel + floodPlain;
      inflow[0][s] = outflow;
      y = outflow;
      yf = floodPlain;
    }
    table.floodPlainShare[m] = r;
  }
}

}  // namespace hydmo
