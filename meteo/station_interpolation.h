// Per-cell kernels of the station-based interpolation: inverse-distance weighting (plain
// and anisotropic), the nearest station, the nearest station moved to the cell's elevation
// by lapse rates, the rotation into the anisotropy frame, the average station spacing and
// the post-processing of a cell value. Values and small structs in, values out: no grid
// table, no MPI, no files, no allocation.
#pragma once

#include <array>
#include <vector>

namespace hydmo {

// The stations of one file: arrays indexed 1..count. Values below -nodataValue are
// missing (stored as -nodataValue - 1).
struct StationView {
  int count = 0;
  const double* x = nullptr;
  const double* y = nullptr;
  const double* altitude = nullptr;
  const double* values = nullptr;
};

// How a distance becomes a weight: 1/d and 1/d² avoid the power function (1/d² also the
// square root); any other exponent uses d^-exponent.
enum class IdwWeightForm { kInverse, kInverseSquare, kPower };
IdwWeightForm IdwWeightFormFor(double idwWeight);

struct IdwSettings {
  IdwWeightForm form = IdwWeightForm::kInverseSquare;
  double exponent = 2;
  // Farther stations are left out; held squared for the 1/d² form.
  double maxDistance = 0;
  double nodataValue = 0;
  // b/a of the anisotropy ellipse; the difference along its main axis is multiplied by it.
  double anisotropyRatio = 1;
};

// The value that marks "no usable station": -nodataValue - 1.
inline double MissingValue(double nodataValue) {
  return -nodataValue - 1;
}
inline bool IsValidValue(double value, double nodataValue) {
  return !(value < -nodataValue);
}

// Inverse-distance weighting at (x, y). A station at the cell's own position counts as one
// unit of the coordinates away; a station exactly at the maximum distance takes part.
// Missing when no valid station is within reach.
double InverseDistance(const StationView& stations, double x, double y, const IdwSettings& s);
// The same in the anisotropy frame: x, y and the stations are rotated coordinates, and the
// x difference is shortened by the ratio b/a before the distance is taken.
double InverseDistanceAnisotropic(const StationView& stations, double x, double y,
                                  const IdwSettings& s);
// Why a cell is left without a value in a step.
enum class NoValueCause {
  kNoStationValue,         // no station of the record has a valid value
  kBeyondMaximumDistance,  // every station with a value lies beyond the maximum distance
  kWeightsUnderflow,       // every weight in reach is below the smallest number
  kNotFinite,              // weights or the weighted mean beyond the range of numbers
  kNoRegression,           // regression methods: the step has no regression
};
inline constexpr int kNoValueCauseCount = 5;
// The cause of a missing inverse-distance value at (x, y); xScale shortens the x
// difference (the anisotropy ratio, or 1).
NoValueCause InverseDistanceNoValueCause(const StationView& stations, double x, double y,
                                         const IdwSettings& s, double xScale);

// Value of the nearest valid station; on equal distance the later station wins. No
// distance limit. Missing when no value is valid.
double NearestStation(const StationView& stations, double x, double y, double nodataValue);

struct LapseRates {
  double lapseRate = 0;  // value units per unit of elevation
  // At or below -9998: no inversion, the lapse rate holds at every elevation.
  double inversionHeight = -9999;
  double upperLapseRate = -9999;  // above the inversion
  bool pType = false;             // a station reporting exactly 0 gives 0 everywhere
};
// The nearest valid station (on equal distance the earlier one) moved from its altitude to
// the cell's elevation z by one lapse rate, or by two across the inversion.
double NearestStationLapseRate(const StationView& stations, double x, double y, double z,
                               const LapseRates& rates, double nodataValue);

// A point rotated by -slope (radians) about the grid's lower-left corner, so that the main
// axis of the anisotropy ellipse lies along x.
struct Point {
  double x = 0;
  double y = 0;
};
Point RotateAboutCorner(double x, double y, double xllcorner, double yllcorner, double slope);

// Mean distance of the stations to their nearest neighbour to the east and to the north
// (-9999 when no station has one). Arrays 1..count.
struct StationSpacing {
  double horizontal = -9999;
  double vertical = -9999;
};
StationSpacing ComputeStationSpacing(int count, const double* x, const double* y);

// Scenario points: x, y, January..December (columns 3..14), the current day (15).
using ScenarioPoint = std::array<double, 16>;
// The value of a point for day `day` of month `month`, linear between the mid-month values
// (mid-month being the 16th; February always has 28 days).
double ScenarioDayValue(const ScenarioPoint& point, int month, int day);
// The current-day value of the scenario point nearest to (x, y), points 1..n of the list
// (entry 0 unused); on equal distance the later point wins; 0 without a point.
double NearestScenarioValue(const std::vector<ScenarioPoint>& points, double x, double y);

// Scaling, limits, scenario and scaling grid applied to a method value, in this order.
struct PostProcessing {
  double scalingFactor = 1;
  double lowerLimit = 0;
  double lowerReplacement = 0;
  double upperLimit = 0;
  double upperReplacement = 0;
  bool scenario = false;
  bool scenarioAdds = false;  // else it multiplies
  double nodataValue = 0;     // a missing value is returned as it is
};
// scenarioValue and scalingGridValue are used only when the scenario is on and when there
// is a scaling grid (hasScalingGrid).
double PostProcess(double value, const PostProcessing& p, double scenarioValue, bool hasScalingGrid,
                   double scalingGridValue);

// Whether the progress line of a step is due: every step for an interval of 1 hour, never
// for an interval below 1, otherwise when the end of the step (minute + step length, plus
// the hour) falls on a multiple of the interval and the hour is not 0.
bool ProgressLineDue(int intervalHours, int timeStepMinutes, int minute, int hour);

}  // namespace hydmo
