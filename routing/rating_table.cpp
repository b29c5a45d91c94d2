#include "routing/rating_table.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <new>

namespace hydmo {

namespace {

// Defaults of the ten channel values, taken where a value is not above 0.
constexpr double kDefaultStorageConstant = 0.01;  // time steps
constexpr double kDefaultWidth = 0.1;             // m
constexpr double kDefaultDepth = 0.1;             // m
constexpr double kDefaultRoughness = 1.0;         // m^(1/3)/s
constexpr double kDefaultSqrtSlope = 0.0316;      // √I, stored as the root
constexpr double kDefaultLength = 1.0;            // m
constexpr double kDefaultArea = 0.000001;         // km²

constexpr double kStartVelocity = 1.0;                    // m/s, guess before the largest discharge
constexpr double kStricklerExponent = 0.66667;            // of the hydraulic radius, as used
constexpr int kFloodPlainPasses = 50;                     // limit of the depth balance
constexpr double kDepthBalanceTolerance = 0.01;           // m, |dm − df − h_m|
constexpr double kSpecificToMmPerMinute = 0.00006;        // l/s/km² to mm per minute
constexpr double kMmPerStepToSpecific = 16666.668;        // mm per step · 1/dt to l/s/km²
constexpr double kSmallestSpecificDischarge = 0.0000001;  // l/s/km², of a flow ≤ 0
constexpr double kHoursPerSecond = 0.0002777777777777778;
// Beyond this many storage elements a channel is refused as an allocation failure: the
// buffers of one channel would take gigabytes.
constexpr double kMaxStorageElements = 100000000;

double OrDefault(double value, double fallback) {
  return value > 0 ? value : fallback;
}

// Manning–Strickler velocity at a hydraulic radius; none at a radius not above 0.
double StricklerVelocity(double radius, double roughness, double sqrtSlope) {
  return radius > 0 ? roughness * std::pow(radius, kStricklerExponent) * sqrtSlope : 0;
}

// Hydraulic radius, Manning–Strickler velocity and discharge of a rectangular section at a
// water depth; none at a depth not above 0.
struct SectionFlow {
  double radius = 0;
  double velocity = 0;
  double discharge = 0;
};
SectionFlow FlowAtDepth(double depth, double width, double roughness, double sqrtSlope) {
  SectionFlow f;
  if (!(depth > 0)) return f;
  f.radius = width * depth / (width + 2 * depth);
  f.velocity = StricklerVelocity(f.radius, roughness, sqrtSlope);
  f.discharge = f.velocity * width * depth;
  return f;
}

// The water level (depth in the mean channel) at which the mean channel and the flood
// plains, their surfaces level, together carry q; the flood plains carry nothing below the
// mean channel's depth. Found by bisection, as the discharge grows with the level.
double BalancedLevel(double q, const RatingTable& t) {
  auto carried = [&](double level) {
    return FlowAtDepth(level, t.mainWidth, t.mainRoughness, t.sqrtSlope).discharge +
           FlowAtDepth(level - t.mainDepth, t.floodPlainWidth, t.floodPlainRoughness, t.sqrtSlope)
               .discharge;
  };
  double low = 0;
  double high = t.mainDepth;
  // Bounded: past the largest double the level is infinite and what it carries no number.
  for (int i = 0; i < 2100 && carried(high) < q; ++i) {
    low = high;
    high *= 2;
  }
  for (int i = 0; i < 200; ++i) {
    const double mid = low + (high - low) / 2;
    if (!(mid > low && mid < high)) break;
    (carried(mid) < q ? low : high) = mid;
  }
  return high;
}

}  // namespace

void SolveManningStrickler(double discharge, double width, double& depth, double& radius,
                           double& velocity, double roughness, double sqrtSlope, int limit,
                           double tolerance) {
  double v = velocity;
  for (int pass = 1;; ++pass) {
    const double area = v > 0 ? discharge / v : 0;
    depth = area / width;
    const double perimeter = 2 * depth + width;
    radius = perimeter > 0 ? area / perimeter : 0;
    const double next = StricklerVelocity(radius, roughness, sqrtSlope);
    velocity = next;
    if (pass >= limit || !(std::fabs(v - next) > tolerance)) return;
    v = next;
  }
}

int RatingTable::Build(const ChannelParameters& given, const ChannelRoutingParameters& settings,
                       double dt, double flowFactor) {
  const double km = OrDefault(given.storageConstantMain, kDefaultStorageConstant);
  const double kf = OrDefault(given.storageConstantFloodPlain, kDefaultStorageConstant);
  mainWidth = OrDefault(given.mainWidth, kDefaultWidth);
  floodPlainWidth = OrDefault(given.floodPlainWidth, kDefaultWidth);
  mainDepth = OrDefault(given.mainDepth, kDefaultDepth);
  mainRoughness = OrDefault(given.mainRoughness, kDefaultRoughness);
  floodPlainRoughness = OrDefault(given.floodPlainRoughness, kDefaultRoughness);
  sqrtSlope = given.slope > 0 ? std::sqrt(given.slope) : kDefaultSqrtSlope;
  length = OrDefault(given.length, kDefaultLength);
  catchmentArea = OrDefault(given.catchmentArea, kDefaultArea);
  minSpecificDischarge = settings.minSpecificDischarge;
  maxSpecificDischarge = settings.maxSpecificDischarge;
  intervals = settings.ratingIntervals;
  subIntervalCount = settings.subIntervalCount;
  timeStep = dt;
  logStep = std::log(maxSpecificDischarge / minSpecificDischarge) / intervals;

  intervalCount = static_cast<int>(intervals + 1);
  const std::size_t size = static_cast<std::size_t>(intervalCount) + 1;
  for (std::vector<double>* column :
       {&specificDischarge, &flowMm, &discharge, &velocity, &mainVelocity, &floodPlainVelocity,
        &travelTime, &mainRadius, &floodPlainRadius, &mainFlowDepth, &floodPlainFlowDepth,
        &floodPlainFraction})
    column->assign(size, 0.0);
  delay.assign(size, 0);
  subChannelCount = 0;

  double vm = kStartVelocity;
  for (int i = intervalCount; i >= 1; --i) {
    const double q = std::exp(std::log(maxSpecificDischarge) - (intervals + 1 - i) * logStep);
    specificDischarge[i] = q;
    flowMm[i] = q * kSpecificToMmPerMinute * dt;
    discharge[i] = catchmentArea * q * 0.001 / flowFactor;

    // The mean channel alone first; above its depth the flood plains take a share until
    // both water surfaces stand level.
    double qm = discharge[i];
    double qf = 0, dm = 0, df = 0, vf = 0, rm = 0, rf = 0;
    SolveManningStrickler(qm, mainWidth, dm, rm, vm, mainRoughness, sqrtSlope);
    if (dm > mainDepth) {
      vf = vm;
      for (int pass = 0; pass < kFloodPlainPasses; ++pass) {
        const double before = dm;
        dm = (df + dm + mainDepth) / 2;
        df = dm - mainDepth;
        if (before > dm) {
          const double moved =
              std::min((before - dm) * floodPlainWidth * vf, (before - dm) * mainWidth * vm);
          qm -= moved;
          qf += moved;
        } else {
          const double moved =
              std::min((dm - before) * floodPlainWidth * vf, (dm - before) * mainWidth * vm);
          qm += moved;
          qf -= moved;
        }
        SolveManningStrickler(qm, mainWidth, dm, rm, vm, mainRoughness, sqrtSlope);
        SolveManningStrickler(qf, floodPlainWidth, df, rf, vf, floodPlainRoughness, sqrtSlope);
        if (std::fabs(dm - df - mainDepth) <= kDepthBalanceTolerance) break;
      }
      // The balance moves water by the difference of the depths, each found to a velocity
      // within 0.005 m/s. On flood plains so rough that their velocity lies within that
      // tolerance of 0, it can move back more water than they carry and leave them less
      // than nothing (a share below 0, the mean channel carrying more than the discharge).
      // There the level both surfaces share is found directly; the flood plains carry what
      // the mean channel does not.
      if (!(qf >= 0) || !(qm >= 0)) {
        const double level = BalancedLevel(discharge[i], *this);
        const SectionFlow main = FlowAtDepth(level, mainWidth, mainRoughness, sqrtSlope);
        const SectionFlow plain =
            FlowAtDepth(level - mainDepth, floodPlainWidth, floodPlainRoughness, sqrtSlope);
        qm = std::min(main.discharge, discharge[i]);
        qf = discharge[i] - qm;
        dm = level;
        df = std::max(level - mainDepth, 0.0);
        vm = main.velocity;
        vf = plain.velocity;
        rm = main.radius;
        rf = plain.radius;
      }
    }
    mainVelocity[i] = vm;
    floodPlainVelocity[i] = vf;
    velocity[i] = (qm * vm + qf * vf) / (qm + qf);
    mainRadius[i] = rm;
    floodPlainRadius[i] = rf;
    mainFlowDepth[i] = dm;
    floodPlainFlowDepth[i] = df;
    floodPlainFraction[i] = qf / (qf + qm);
    travelTime[i] = length / velocity[i] * kHoursPerSecond;
    if (!std::isfinite(travelTime[i]) || !(travelTime[i] > 0)) return i;
  }

  // Sub-channels: the fewest whose travel times per sub-channel at the smallest and the
  // largest discharge differ by at most one time step. Found from the closed form and
  // settled on the comparison itself, so that no count is searched one by one.
  const double stepHours = dt / 60;
  const double slowest = travelTime[1];
  const double fastest = travelTime[intervalCount];
  auto enough = [&](double n) { return fastest / n + stepHours >= slowest / n; };
  double n = std::max(1.0, std::ceil((slowest - fastest) / stepHours));
  if (!(n <= kMaxStorageElements)) throw std::bad_alloc();
  while (n > 1 && enough(n - 1)) --n;
  while (!enough(n)) ++n;

  maxDelay = 0;
  for (int i = 1; i <= intervalCount; ++i) {
    const double d = std::trunc(travelTime[i] / (n * dt) * 60 * subIntervalCount);
    if (!(d <= kMaxStorageElements)) throw std::bad_alloc();
    delay[i] = static_cast<int>(d);
    maxDelay = std::max(maxDelay, delay[i]);
  }
  const double elements = std::trunc((maxDelay + subIntervalCount) * n);
  if (!(elements <= kMaxStorageElements)) throw std::bad_alloc();
  subChannelCount = static_cast<int>(n);
  storageElementCount = static_cast<int>(elements);

  lastPosition.assign(static_cast<std::size_t>(subChannelCount) + 2, 0);
  floodPlainShare.assign(static_cast<std::size_t>(subChannelCount) + 2, 0.0);
  subChannelOutflow.assign(Slot(subChannelCount + 1, 0), 0.0);
  floodPlainOutflow.assign(Slot(subChannelCount + 1, 0), 0.0);

  // The storage constants count in time steps per sub-channel: the recession acts once a
  // step on each sub-interval.
  mainRecession = std::exp(-1 / km);
  floodPlainRecession = std::exp(-1 / kf);
  return 0;
}

int RatingTable::FindInterval(double flowMm) const {
  if (!(logStep > 0)) return 1;
  const double x = std::max(kMmPerStepToSpecific / timeStep * flowMm, kSmallestSpecificDischarge);
  const double c = std::ceil(std::log(x / minSpecificDischarge) / logStep);
  if (!(c >= 1)) return 1;
  return c < intervalCount ? static_cast<int>(c) : intervalCount;
}

void RatingTable::InitState(double flowMm) {
  const int iv = FindInterval(flowMm);
  // A steady channel: each storage already gives its share of the flow.
  const double r = floodPlainFraction[static_cast<std::size_t>(iv)];
  for (int m = 1; m <= subChannelCount; ++m) {
    for (int s = 1; s <= subIntervalCount; ++s) {
      SubChannelOutflow(m, s) = flowMm;
      FloodPlainOutflow(m, s) = r * flowMm;
    }
    floodPlainShare[m] = r;
    lastPosition[m] = (m - 1) * Width() + delay[iv] + subIntervalCount;
  }
}

double RatingTable::StorageConstantOf(double recession) {
  if (recession == 1) return 0;
  if (recession <= 0) return -9999;
  return -1 / std::log(recession);
}

std::string FormatRatingTable(const RatingTable& t, const std::string& firstLine) {
  std::string text = firstLine;
  auto add = [&text](const char* format, auto... values) {
    const int size = std::snprintf(nullptr, 0, format, values...);
    if (size <= 0) return;
    const std::size_t end = text.size();
    text.resize(end + static_cast<std::size_t>(size) + 1);
    std::snprintf(text.data() + end, static_cast<std::size_t>(size) + 1, format, values...);
    text.resize(end + static_cast<std::size_t>(size));
  };
  text += "input parameters from the control file:\n";
  text += "------------------------------------------\n";
  add("storage constant mean channel [h] : %7.2f\n",
      RatingTable::StorageConstantOf(t.mainRecession));
  add("storage constant flood plain [h]  : %7.2f\n",
      RatingTable::StorageConstantOf(t.floodPlainRecession));
  add("width of the mean channel [m]     : %7.2f\n", t.mainWidth);
  add("width of flood plains  [m]        : %7.2f\n", t.floodPlainWidth);
  add("depth of mean channel  [m]        : %7.2f\n", t.mainDepth);
  add("Manning-coef. mean chan[m^(1/3)/s]: %7.2f\n", t.mainRoughness);
  add("Manning-ceof. flood pl.[m^(1/3)/s]: %7.2f\n", t.floodPlainRoughness);
  add("slope angle            [1/1]      : %7.4f\n", t.sqrtSlope * t.sqrtSlope);
  add("channel length         [m]        : %7.1f\n", t.length);
  add("catchment area         [km^2]     : %7.2f\n", t.catchmentArea);
  add("min. spec. discharge   [l/s/km^2] : %7.1f\n", t.minSpecificDischarge);
  add("max. spec. discharge   [l/s/km^2] : %7.1f\n", t.maxSpecificDischarge);
  add("intervals for w-q-table[-]        : %7.0f\n", t.intervals + 1);
  add("sub-intervals (time)   [-]        : %7d  \n", t.subIntervalCount);
  add("number of sub-channels            : %7.0f\n", static_cast<double>(t.subChannelCount));
  add("total number of storage elements  : %7d  \n", t.storageElementCount + t.subIntervalCount);
  const std::string rule(79, '-');
  text += rule + "\n";
  text += "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n";
  text += "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n";
  text += rule + "\n";
  for (int i = 1; i <= t.intervalCount; ++i)
    add("%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f\n", i,
        t.flowMm[i], t.specificDischarge[i], t.discharge[i], t.mainFlowDepth[i],
        t.floodPlainFlowDepth[i], t.velocity[i], t.mainVelocity[i], t.floodPlainVelocity[i],
        t.travelTime[i], t.delay[i], t.floodPlainFraction[i]);
  return text;
}

}  // namespace hydmo
