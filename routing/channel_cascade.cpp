#include "routing/channel_cascade.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "config/tracer_setup.h"
#include "core/tracer_definition.h"

namespace hydmo {

namespace {

// Positions lo..lo + length − 1 of every buffer row, which hold no water in transit, take
// the step's inflow of sub-intervals 1..g stretched or squeezed over them, keeping its
// volume: in units of 1/(g·length) step, sub-interval s covers units (s − 1)·length ..
// s·length and position j units (j − 1)·g .. j·g; each position takes of every
// sub-interval the water of the units both cover, with the concentrations mixed by that
// water (by the units alone where the inflow holds no water).
void SpreadInflow(double* const* buffer, const double* const* inflow, int tracerCount, int g,
                  int lo, int length) {
  if (length == g) {
    for (int t = 0; t <= tracerCount; ++t)
      std::copy(inflow[t] + 1, inflow[t] + g + 1, buffer[t] + lo);
    return;
  }
  const std::int64_t perSubInterval = length;
  const std::int64_t perPosition = g;
  for (int j = 1; j <= length; ++j) {
    const std::int64_t from = (j - 1) * perPosition;
    const std::int64_t to = j * perPosition;
    const int first = static_cast<int>(from / perSubInterval) + 1;
    const int last = static_cast<int>((to - 1) / perSubInterval) + 1;
    auto shared = [&](int s) {
      return static_cast<double>(std::min(s * perSubInterval, to) -
                                 std::max((s - 1) * perSubInterval, from));
    };
    double water = 0;
    double weight = 0;
    for (int s = first; s <= last; ++s) {
      water += inflow[0][s] * shared(s);
      weight += std::fabs(inflow[0][s]) * shared(s);
    }
    const int p = lo + j - 1;
    buffer[0][p] = water / static_cast<double>(perSubInterval);
    for (int t = 1; t <= tracerCount; ++t) {
      double mass = 0;
      for (int s = first; s <= last; ++s)
        mass += (weight > 0 ? std::fabs(inflow[0][s]) : 1.0) * shared(s) * inflow[t][s];
      buffer[t][p] = mass / (weight > 0 ? weight : static_cast<double>(perPosition));
    }
  }
}

// Puts the step's inflow into the translation buffer of one sub-channel whose positions
// base + 1 .. base + g left it in the previous step and whose water in transit stands at
// base + g + 1 .. last. The inflow belongs at the positions behind the delay; it never
// overwrites water in transit and no position is filled with water that did not enter:
// - where positions behind the water in transit are free up to the end of the delay's
//   positions, the inflow fills them, stretched when the delay grew (no sub-interval
//   left dry) and squeezed when it shrank by fewer than g sub-intervals;
// - where the delay's positions end within the water in transit, the inflow joins it
//   there, the volumes added and the concentrations mixed by volume.
// Returns the last position that holds water in transit or inflow.
int EnterTranslation(double* const* buffer, const double* const* inflow, int tracerCount, int g,
                     int base, int width, int delay, int last) {
  last = std::clamp(last, base + g, base + width);
  const int start = base + g + delay + 1;
  const int end = start + g - 1;
  if (end > last) {
    SpreadInflow(buffer, inflow, tracerCount, g, last + 1, end - last);
    return end;
  }
  for (int s = 1; s <= g; ++s) {
    const int p = start + s - 1;
    const double held = std::fabs(buffer[0][p]);
    const double entering = std::fabs(inflow[0][s]);
    for (int t = 1; t <= tracerCount; ++t)
      buffer[t][p] = held + entering > 0
                         ? (held * buffer[t][p] + entering * inflow[t][s]) / (held + entering)
                         : inflow[t][s];
    buffer[0][p] += inflow[0][s];
  }
  return last;
}

}  // namespace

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

    // Translation: the step's values enter behind the delay, then every value moves g
    // positions on and the first g leave the translation; the positions behind the water
    // in transit hold none.
    const int base = (m - 1) * width;
    const int last = EnterTranslation(buffer, inflow, tracerCount, g, base, width, delay,
                                      table.lastPosition[m]) -
                     g;
    for (int t = 0; t <= tracerCount; ++t) {
      double* row = buffer[t];
      for (int p = base + 1; p <= base + width; ++p) row[p] = row[p + g];
      if (t > 0)
        for (int p = base + 1; p <= base + width; ++p) row[p] *= decay[t];
      std::fill(row + last + 1, row + base + width + 1, 0.0);
    }
    table.lastPosition[m] = last;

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
