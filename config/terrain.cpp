#include "config/terrain.h"

#include <cmath>

namespace hydmo {

SlopeAndAspect ComputeSlopeAndAspect(double north, double south, double west, double east,
                                     double cellsize) {
  // Central differences over the two neighbours on either side.
  const double dx = (east - west) * 0.5 / cellsize;
  const double dy = (north - south) * 0.5 / cellsize;
  SlopeAndAspect result;
  if (dx == 0 && dy == 0) return result;
  result.slope = std::atan(std::sqrt(dx * dx + dy * dy)) * kDegreesPerRadian;
  if (dx == 0) {
    result.aspect = dy > 0 ? 180 : 0;
  } else {
    const double sign = dx > 0 ? 1.0 : -1.0;
    result.aspect = 180 - std::atan(dy / dx) * kDegreesPerRadian + 90 * sign;
  }
  return result;
}

double CircularMeanDegrees(const double* angles, int count) {
  if (count <= 0) return 0;
  double x = 0;
  double y = 0;
  double sum = 0;
  for (int i = 0; i < count; ++i) {
    const double radians = angles[i] / kDegreesPerRadian;
    x += std::cos(radians);
    y += std::sin(radians);
    sum += angles[i];
  }
  // Sums of unit vectors below this length are rounding noise of vectors that cancel.
  constexpr double kCancelled = 1e-9;
  if (std::hypot(x, y) < kCancelled * count) return sum / count;
  double mean = std::atan2(y, x) * kDegreesPerRadian;
  if (mean < 0) mean += 360;
  // Rounding can leave a hair below 360 for a mean of north.
  if (mean >= 360 - 1e-9) mean = 0;
  return mean;
}

bool HasExtension(const std::string& fileName) {
  const std::size_t separator = fileName.find_last_of("/\\");
  const std::size_t dot = fileName.find_last_of('.');
  return dot != std::string::npos && (separator == std::string::npos || dot > separator);
}

std::string DerivedGridFileName(const std::string& fileName, const std::string& suffix) {
  if (!HasExtension(fileName)) return fileName + suffix;
  return fileName.substr(0, fileName.find_last_of('.')) + suffix;
}

}  // namespace hydmo
