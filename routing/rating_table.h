// RatingTable: the water-level and discharge table of one channel of a routing description.
// For discharges spaced logarithmically between the minimum and maximum specific discharge
// it holds depths, velocities and the travel time of a compound cross-section (a
// rectangular mean channel with flood plains, Manning–Strickler), the delay in sub-intervals
// of one sub-channel and the flood-plain share; beside them the routing state of the
// channel's sub-channels. Values in, values out: no files, no grid table.
#pragma once

#include <string>
#include <vector>

namespace hydmo {

// Values of "[routing_model]" after the switch and the time step, the same for every channel.
struct ChannelRoutingParameters {
  double minSpecificDischarge = 0;  // l/s/km²
  double maxSpecificDischarge = 0;  // l/s/km²
  double ratingIntervals = 0;       // intervals of the water-level/discharge tables
  int subIntervalCount = 0;         // time sub-intervals of a step
};

// The ten values that follow "=" on an OL, SUMTRIB or ZL line, as given; a value not above 0
// takes its default when the table is built.
struct ChannelParameters {
  // The storage constants act once per time step of the run on each sub-interval (its
  // value of the previous step is the storage's outflow), in every sub-channel: they count
  // in time steps per sub-channel, whatever unit the description's text names.
  double storageConstantMain = 0;        // k_m, time steps per sub-channel
  double storageConstantFloodPlain = 0;  // k_f, time steps per sub-channel
  double mainWidth = 0;                  // B_m, m
  double floodPlainWidth = 0;            // B_f, m
  double mainDepth = 0;                  // h_m, m
  double mainRoughness = 0;              // Manning–Strickler k_St, m^(1/3)/s
  double floodPlainRoughness = 0;        // m^(1/3)/s
  double slope = 0;                      // I, 1/1
  double length = 0;                     // L, m
  double catchmentArea = 0;              // km²
};

// One Manning–Strickler fixed-point iteration on a rectangular section of the given width:
// from the velocity guess, area Q/v, depth area/B, hydraulic radius area/(2·depth + B) and
// v' = k_St · R^0.66667 · √I, repeated with v := v' until |v − v'| ≤ tolerance or limit
// passes. Leaves the depth and radius of the last pass and its v'.
void SolveManningStrickler(double discharge, double width, double& depth, double& radius,
                           double& velocity, double roughness, double sqrtSlope, int limit = 50,
                           double tolerance = 0.005);

class RatingTable {
 public:
  // Builds the table of a channel for a time step of dt minutes; flowFactor divides the
  // discharges of tributary channels (1 for inflow channels). Returns 0, or the first
  // interval (from the largest discharge down) whose travel time is not a finite positive
  // number; then the sub-channels are left unset. Throws std::bad_alloc when the
  // sub-channel count asks for more than memory or an int can hold (kTooManyElements).
  int Build(const ChannelParameters& given, const ChannelRoutingParameters& settings, double dt,
            double flowFactor);

  // Interval 1..n+1 of a flow given in mm per step.
  int FindInterval(double flowMm) const;

  // Sub-channels start from a steady flow (mm per step), split between mean channel and
  // flood plain by the share of that flow's interval.
  void InitState(double flowMm);

  double& SubChannelOutflow(int m, int s) { return subChannelOutflow[Slot(m, s)]; }
  double SubChannelOutflow(int m, int s) const { return subChannelOutflow[Slot(m, s)]; }
  double& FloodPlainOutflow(int m, int s) { return floodPlainOutflow[Slot(m, s)]; }
  double FloodPlainOutflow(int m, int s) const { return floodPlainOutflow[Slot(m, s)]; }
  // Buffer positions of sub-channel m: (m − 1)·Width() + 1 .. m·Width(), and the next G
  // positions while its inflow enters. Wide enough for the largest delay, which a flood
  // plain can make longer than that of the smallest discharge.
  int Width() const { return maxDelay + subIntervalCount; }
  // Storage constants as the table file prints them back: −1/ln c (0 for c = 1, −9999 for
  // c ≤ 0).
  static double StorageConstantOf(double recession);

  // ---- the channel, defaults applied ----
  double mainRecession = 0;         // c_m = exp(−1/k_m)
  double floodPlainRecession = 0;   // c_f = exp(−1/k_f)
  double mainWidth = 0;             // m
  double floodPlainWidth = 0;       // m
  double mainDepth = 0;             // m
  double mainRoughness = 0;         // m^(1/3)/s
  double floodPlainRoughness = 0;   // m^(1/3)/s
  double sqrtSlope = 0;             // √I
  double length = 0;                // m
  double catchmentArea = 0;         // km²
  double minSpecificDischarge = 0;  // l/s/km²
  double maxSpecificDischarge = 0;  // l/s/km²
  double intervals = 0;             // n
  double logStep = 0;               // ln(qmax/qmin)/n
  double timeStep = 0;              // minutes
  int subIntervalCount = 0;         // G

  // ---- per interval 1..n+1 ----
  int intervalCount = 0;                    // n + 1
  std::vector<double> specificDischarge;    // q, l/s/km²
  std::vector<double> flowMm;               // q as mm per step
  std::vector<double> discharge;            // Q, m³/s
  std::vector<double> velocity;             // v, discharge-weighted mean, m/s
  std::vector<double> mainVelocity;         // vm, m/s
  std::vector<double> floodPlainVelocity;   // vf, m/s
  std::vector<double> travelTime;           // t, hours
  std::vector<double> mainRadius;           // Rm, m
  std::vector<double> floodPlainRadius;     // Rf, m
  std::vector<double> mainFlowDepth;        // dm, m
  std::vector<double> floodPlainFlowDepth;  // df, m
  std::vector<int> delay;                   // δ, sub-intervals of one sub-channel
  std::vector<double> floodPlainFraction;   // r = Qf/(Qm + Qf)

  int subChannelCount = 0;      // N
  int maxDelay = 0;             // largest δ, at least 0
  int storageElementCount = 0;  // E = N·(δmax + G)

  // ---- routing state per sub-channel 1..N ----
  std::vector<int> lastPosition;          // pos: last filled buffer position
  std::vector<double> floodPlainShare;    // "qvzuq": r used in the previous step
  std::vector<double> subChannelOutflow;  // "Qaus": outflow of each sub-interval, previous step
  // The flood plain's part of "Qaus"; the rest left the mean channel. The two storages
  // empty at their own rates, so a share that changes must not split the outflow anew.
  std::vector<double> floodPlainOutflow;

 private:
  std::size_t Slot(int m, int s) const {
    return static_cast<std::size_t>(m) * static_cast<std::size_t>(subIntervalCount + 1) +
           static_cast<std::size_t>(s);
  }
};

// Unit conversions of the channel routing: m³/s to mm per step over area (km²) in a step of
// dt minutes, and back. The factors are exact inverses, so that water converted there and
// back (into a reservoir, an abstraction, an inflow) stays the same water.
inline constexpr double kM3sToMmPerMinute = 0.06;  // 60 s · 1000 mm / 1e6 m² per km²
inline constexpr double kMmToM3sPerMinute = 1000.0 / 60;
static_assert(kM3sToMmPerMinute * kMmToM3sPerMinute == 1.0);
inline double ConvertM3sToMm(double q, double areaKm2, double dt) {
  return q * kM3sToMmPerMinute * dt / areaKm2;
}
inline double ConvertMmToM3s(double q, double areaKm2, double dt) {
  return q * areaKm2 * kMmToM3sPerMinute / dt;
}

// The text of a table file: the first line (header), the parameters, the column heads and
// one row per interval.
std::string FormatRatingTable(const RatingTable& table, const std::string& firstLine);

}  // namespace hydmo
