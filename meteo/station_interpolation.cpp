/*
 * Computes cell values from station values and adjusts them afterwards; the functions keep no
 * state between calls. Both inverse-distance variants run through WeightedMean() and differ in the
 * scale of the x difference, while both nearest-station variants share NearestIndex() and differ
 * in who wins a tie. Where no station can be used, these methods return the missing marker, which
 * PostProcess() passes on unchanged. InverseDistanceNoValueCause() repeats the distance and weight
 * tests to explain such a result, so it has to stay in step with Weight().
 */
#include "meteo/station_interpolation.h"

#include <cmath>
#include <cstdlib>

namespace hydmo {

namespace {

constexpr double kHalfPi = 1.570796326795;
// Start of the nearest-station searches: farther than any station of a model domain.
constexpr double kFarStation = 1e20;
// Compared with squared distances, so it stands for about 31.6 million units; a point farther away
// is not picked.
constexpr double kFarScenarioPoint = 1e15;
constexpr double kNoSpacing = -9999;
// Days of month m at index m; index 0 is December and 13 January, February always 28.
constexpr int kMonthLength[14] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 31};

// Weight of a station at squared distance s (the caller has checked its value).
inline double Weight(double s, const IdwSettings& p) {
  switch (p.form) {
    case IdwWeightForm::kInverseSquare:
      // Distance zero would divide by zero; as one unit it gives weight 1.
      if (s == 0) s = 1;
      // The limit is squared here, which saves the root: 100 units are held as 10000, and s = 2500
      // gives the weight 0.0004.
      return s > p.maxDistance ? 0.0 : 1.0 / s;
    case IdwWeightForm::kInverse: {
      double d = std::sqrt(s);
      if (s == 0) d = 1;
      return d > p.maxDistance ? 0.0 : 1.0 / d;
    }
    case IdwWeightForm::kPower:
    default: {
      double d = std::sqrt(s);
      if (!(s > 0)) d = 1;
      // With a large exponent the power can underflow to 0 although the station is in reach.
      return d > p.maxDistance ? 0.0 : std::pow(d, -p.exponent);
    }
  }
}

// Weighted mean with one pass over the stations; xScale shortens the x difference.
inline double WeightedMean(const StationView& st, double x, double y, const IdwSettings& p,
                           double xScale) {
  double weightSum = 0;
  double valueSum = 0;
  for (int k = 1; k <= st.count; ++k) {
    const double v = st.values[k];
    if (!IsValidValue(v, p.nodataValue)) continue;
    const double dy = st.y[k] - y;
    const double dx = xScale * (st.x[k] - x);
    const double w = Weight(dy * dy + dx * dx, p);
    if (w > 0) {
      weightSum += w;
      valueSum += w * v;
    }
  }
  // Without any weight the division would be 0/0. Example with 1/d²: value 2 at distance 10 and
  // value 7 at distance 5 weigh 0.01 and 0.04, so the mean is 0.30 / 0.05 = 6.
  return weightSum == 0 ? MissingValue(p.nodataValue) : valueSum / weightSum;
}

// Index of the nearest valid station, 0 when none; laterWins decides equal distances.
inline int NearestIndex(const StationView& st, double x, double y, double nodataValue,
                        bool laterWins) {
  double best = kFarStation;
  int nearest = 0;
  for (int k = 1; k <= st.count; ++k) {
    if (!IsValidValue(st.values[k], nodataValue)) continue;
    const double dy = st.y[k] - y;
    const double dx = st.x[k] - x;
    const double s = dy * dy + dx * dx;
    // With <= a later station at the same distance replaces the earlier one; with < the first one
    // found stays.
    if (laterWins ? s <= best : s < best) {
      best = s;
      nearest = k;
    }
  }
  return nearest;
}

}  // namespace

// The comparison is exact, so 1.5 takes the power form. The form also decides whether maxDistance
// must be held squared.
IdwWeightForm IdwWeightFormFor(double idwWeight) {
  if (idwWeight == 1) return IdwWeightForm::kInverse;
  if (idwWeight == 2) return IdwWeightForm::kInverseSquare;
  return IdwWeightForm::kPower;
}

double InverseDistance(const StationView& stations, double x, double y, const IdwSettings& s) {
  return WeightedMean(stations, x, y, s, 1.0);
}

double InverseDistanceAnisotropic(const StationView& stations, double x, double y,
                                  const IdwSettings& s) {
  return WeightedMean(stations, x, y, s, s.anisotropyRatio);
}

// Meant for a cell whose mean came out missing, with the same settings and xScale as that mean;
// otherwise the answer describes another calculation.
NoValueCause InverseDistanceNoValueCause(const StationView& st, double x, double y,
                                         const IdwSettings& p, double xScale) {
  bool anyValid = false;
  bool anyInReach = false;
  bool anyWeight = false;
  for (int k = 1; k <= st.count; ++k) {
    if (!IsValidValue(st.values[k], p.nodataValue)) continue;
    anyValid = true;
    const double dy = st.y[k] - y;
    const double dx = xScale * (st.x[k] - x);
    const double s = dy * dy + dx * dx;
    // As Weight() measures it: a station at the cell's position is one unit away.
    const double reach =
        p.form == IdwWeightForm::kInverseSquare ? (s == 0 ? 1 : s) : (s > 0 ? std::sqrt(s) : 1);
    if (reach <= p.maxDistance) anyInReach = true;
    // Weight() gives 0 beyond the limit too, so a positive weight implies reach. In reach it can
    // still be 0: distance 10000 with exponent 100 would be 1e-400, below the smallest double.
    if (Weight(s, p) > 0) anyWeight = true;
  }
  if (!anyValid) return NoValueCause::kNoStationValue;
  if (!anyInReach) return NoValueCause::kBeyondMaximumDistance;
  // With weights the mean itself left the range of numbers.
  return anyWeight ? NoValueCause::kNotFinite : NoValueCause::kWeightsUnderflow;
}

double NearestStation(const StationView& stations, double x, double y, double nodataValue) {
  const int k = NearestIndex(stations, x, y, nodataValue, true);
  return k == 0 ? MissingValue(nodataValue) : stations.values[k];
}

double NearestStationLapseRate(const StationView& stations, double x, double y, double z,
                               const LapseRates& rates, double nodataValue) {
  const int k = NearestIndex(stations, x, y, nodataValue, false);
  if (k == 0) return MissingValue(nodataValue);
  const double v = stations.values[k];
  // A reported zero stays zero; the lapse rate must not turn it into an amount at another
  // elevation.
  if (rates.pType && v == 0) return 0;
  const double h = stations.altitude[k];
  const double g = rates.lapseRate;
  const double gu = rates.upperLapseRate;
  const double inversion = rates.inversionHeight;
  if (inversion <= -9998) return v + g * (z - h);
  // A station or cell exactly at the inversion height counts as below it.
  const bool stationAbove = inversion < h;
  const bool cellAbove = z > inversion;
  if (stationAbove && cellAbove) return v + gu * (z - h);
  if (stationAbove) return v + gu * (inversion - h) + g * (z - inversion);
  if (!cellAbove) return v + g * (z - h);
  // The path is split at the inversion. With v = 10, h = 300, inversion 1000, z = 1500, g = -0.01
  // and gu = 0.005 this gives 10 - 7 + 2.5 = 5.5.
  return v + g * (inversion - h) + gu * (z - inversion);
}

Point RotateAboutCorner(double x, double y, double xllcorner, double yllcorner, double slope) {
  const double dx = x - xllcorner;
  const double dy = y - yllcorner;
  const double r = std::sqrt(dx * dx + dy * dy);
  double phi = 0;
  // At the corner itself the angle is arbitrary, but r = 0 brings the point back to the corner.
  if (dx != 0)
    phi = std::atan2(dy, dx);
  else
    phi = dy > 0 ? kHalfPi : -kHalfPi;
  const double rotated = phi - slope;
  return Point{xllcorner + r * std::cos(rotated), yllcorner + r * std::sin(rotated)};
}

StationSpacing ComputeStationSpacing(int count, const double* x, const double* y) {
  double eastSum = 0;
  double northSum = 0;
  int eastCount = 0;
  int northCount = 0;
  for (int i = 1; i <= count; ++i) {
    // -1 means no neighbour found yet, as a distance cannot be negative.
    double east = -1;
    double north = -1;
    for (int j = 1; j <= count; ++j) {
      if (j == i) continue;
      const double dx = x[j] - x[i];
      const double dy = y[j] - y[i];
      const double d = std::sqrt(dx * dx + dy * dy);
      // A neighbour belongs to the direction of its larger difference, and an exact diagonal
      // counts as east. Stations at the same position fit neither branch and are ignored.
      if (std::fabs(dx) >= std::fabs(dy) && dx > 0) {
        if (east < 0 || d < east) east = d;
      } else if (std::fabs(dy) > std::fabs(dx) && dy > 0) {
        if (north < 0 || d < north) north = d;
      }
    }
    if (east >= 0) {
      eastSum += east;
      ++eastCount;
    }
    if (north >= 0) {
      northSum += north;
      ++northCount;
    }
  }
  StationSpacing spacing;
  // Stations without a neighbour on that side do not enter the mean. For (0,0), (10,0) and (0,20)
  // the horizontal spacing is 10 and the vertical one (20 + 22.36) / 2 = 21.18.
  spacing.horizontal = eastCount > 0 ? eastSum / eastCount : kNoSpacing;
  spacing.vertical = northCount > 0 ? northSum / northCount : kNoSpacing;
  return spacing;
}

double ScenarioDayValue(const ScenarioPoint& point, int month, int day) {
  // V[m] sits in column m + 2; V[0] is December and V[13] January.
  auto monthly = [&](int m) {
    if (m < 1) m = 12;
    if (m > 12) m = 1;
    return point[static_cast<std::size_t>(m + 2)];
  };
  if (month < 1 || month > 12) month = month < 1 ? 1 : 12;
  if (day <= 15) {
    const double length = kMonthLength[month - 1];
    // Spans the previous month's length, and the two weights add up to it: 1 March gives (13 *
    // March + 15 * February) / 28.
    return ((day - 16 + length) * monthly(month) + (16 - day) * monthly(month - 1)) / length;
  }
  const double length = kMonthLength[month];
  // Spans the current month's length: 20 March gives (26 * March + 5 * April) / 31.
  return ((length - day + 15) * monthly(month) + (day - 15) * monthly(month + 1)) / length;
}

double NearestScenarioValue(const std::vector<ScenarioPoint>& points, double x, double y) {
  double best = kFarScenarioPoint;
  double value = 0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const ScenarioPoint& p = points[i];
    const double dx = p[1] - x;
    const double dy = p[2] - y;
    const double s = dx * dx + dy * dy;
    if (s <= best) {
      best = s;
      // Column 15 must already hold the value of the current day; it is not computed here.
      value = p[15];
    }
  }
  return value;
}

double PostProcess(double value, const PostProcessing& p, double scenarioValue, bool hasScalingGrid,
                   double scalingGridValue) {
  // A cell without a usable station stays without a value: limits must not make 0 mm of it.
  if (!IsValidValue(value, p.nodataValue)) return value;
  value *= p.scalingFactor;
  // The limits apply to the scaled value, and what follows may leave them again: 3 scaled by 2 is
  // 6, an upper limit and replacement of 5 make it 5, and an added scenario value of 1 gives 6.
  if (value < p.lowerLimit)
    value = p.lowerReplacement;
  else if (value > p.upperLimit)
    value = p.upperReplacement;
  if (p.scenario) value = p.scenarioAdds ? value + scenarioValue : value * scenarioValue;
  if (hasScalingGrid) value *= scalingGridValue;
  return value;
}

bool ProgressLineDue(int intervalHours, int timeStepMinutes, int minute, int hour) {
  if (intervalHours < 1) return false;
  if (intervalHours == 1) return true;
  const int t = timeStepMinutes + minute + 60 * hour;
  // Hour 5 with a 60-minute step and an interval of 6 gives t = 360, which is due. A daily step
  // from hour 0 gives 1440, also a multiple, but the hour test holds it back.
  return t % (60 * intervalHours) == 0 && hour != 0;
}

}  // namespace hydmo
