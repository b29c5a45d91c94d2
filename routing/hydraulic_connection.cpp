/*
 * Picks a signed slope and a water depth from the two levels and the channel bottom, then turns
 * them into a discharge whose sign is the slope's.
 */
#include "routing/hydraulic_connection.h"

#include <cmath>

namespace hydmo {

double ChannelFlow(double level, double targetLevel, const HydraulicConnection& channel) {
  const double z = channel.bottom;
  double slope = 0;
  double depth = 0;
  if (level > z && targetLevel > z) {
    slope = (level - targetLevel) / channel.length;
    depth = (slope > 0 ? level : targetLevel) - z;
  } else if (level > z) {
    depth = level - z;
    slope = depth / channel.length;
  } else if (targetLevel > z) {
    // Negative, as water runs back from the target: bottom 10, target level 12 and length 100 give
    // slope -0.02 and depth 2.
    slope = (z - targetLevel) / channel.length;
    depth = targetLevel - z;
  } else {
    return 0;
  }
  if (depth <= 0 || slope == 0) return 0;
  // Manning–Strickler on a rectangular section: Q = k · a · R^(2/3) · √S.
  const double area = depth * channel.width;
  const double radius = area / (2 * depth + channel.width);
  const double conveyance = channel.roughness * area * std::pow(radius, 2.0 / 3.0);
  return slope > 0 ? conveyance * std::sqrt(slope) : -conveyance * std::sqrt(-slope);
}

}  // namespace hydmo
