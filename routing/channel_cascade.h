// The way of one step's water through a channel: translation by the delay of the channel's
// water-level/discharge table in the translation buffer of every sub-channel (the water in
// transit kept when the delay changes), then retention in the two linear storages (mean
// channel and flood plain) of the sub-channel.
// Values in, values out: the table, the buffer rows and the inflow rows of one channel.
#pragma once

#include "routing/rating_table.h"

namespace hydmo {

class TracerDefinition;

// The largest of row[1..count].
double MaxSubIntervalFlow(const double* row, int count);

// Fraction of a tracer left after minutes in the channel: 0 for a half-life not above 0.
double ChannelDecayFactor(const TracerDefinition& tracer, double minutes);

// Routes the inflow of one step through sub-channels N..1 of the table's channel.
// buffer[t]: translation buffer of tracer t = 0..tracerCount, positions 1..G + E;
// inflow[t]: the step's inflow of sub-intervals 1..G. Leaves the channel's outflow in
// inflow[0]; the tracer rows keep the concentrations with which the water entered (the
// delayed and decayed concentrations stay in the buffer). Updates the table's routing
// state. tracers: entries 1..tracerCount.
void RouteThroughSubChannels(RatingTable& table, double* const* buffer, double* const* inflow,
                             int tracerCount, const TracerDefinition* tracers);

}  // namespace hydmo
