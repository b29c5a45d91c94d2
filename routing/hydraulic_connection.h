// Hydraulic connection of a reservoir: an open rectangular channel to another reservoir
// through which water flows by the difference of the two water levels.
#pragma once

namespace hydmo {

// The "HydraulicConnection" block of a reservoir rule section.
struct HydraulicConnection {
  bool present = false;
  int targetReservoir = 0;  // "TargetReservoir", reservoir code
  double width = 0;         // "ChannelWidth", m
  double bottom = 0;        // "ChannelBottom", m a.s.l.
  double length = 0;        // "ChannelLength", m
  double roughness = 0;     // "RoughnessCoeff", Strickler coefficient, m^(1/3)/s
};

// Flow (m³/s) from a reservoir at level to its target at targetLevel through the channel:
// positive towards the target, negative from it, 0 when both levels are at or below the
// channel bottom. Slope and depth: both above the bottom, S = (W − Wt) / L and h = the higher
// level − bottom; only the own level above, h = W − bottom and S = h / L; only the target's,
// S = (bottom − Wt) / L and h = Wt − bottom.
double ChannelFlow(double level, double targetLevel, const HydraulicConnection& channel);

}  // namespace hydmo
