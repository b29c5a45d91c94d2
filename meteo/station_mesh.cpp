/*
 * Treats scattered stations as nodes of a roughly regular mesh and interpolates inside one mesh
 * square. ComputeMeshOrientation works on its own from map coordinates, while the other functions
 * expect coordinates of the mesh frame. ChooseMeshCorners finds the nearest station and walks
 * round the square with NeighbourInMesh, which leaves the search to FindStationInWindow. The
 * corners are station numbers, so BilinearFromMesh needs the same station view they were chosen
 * from. Numbers start at 1, and 0 travels along as "none" until BilinearFromMesh falls back to
 * inverse distance.
 */
#include "meteo/station_mesh.h"

#include <cmath>
#include <vector>

namespace hydmo {

namespace {

constexpr double kPi = 3.14159265359;
constexpr double kHalfPi = 1.570796326795;
constexpr double kDegreesPerRadian = 57.29577951307855;
constexpr int kDirectionClasses = 18;  // 10-degree classes of a half circle
// A mutual nearest pair is broken unless the other choice is this much farther (squared).
constexpr double kMutualPairMargin = 1.01;
constexpr double kTurnedRatio = 0.995;
constexpr double kFarAway = 1e30;

}  // namespace

MeshOrientation ComputeMeshOrientation(int count, const double* x, const double* y) {
  std::vector<int> neighbour(static_cast<std::size_t>(count) + 1, 0);
  for (int i = 1; i <= count; ++i) {
    int best = 0;
    int alternative = 0;
    double bestDistance = 0;
    double alternativeDistance = 0;
    for (int j = 1; j <= count; ++j) {
      if (j == i) continue;
      const double dx = x[j] - x[i];
      const double dy = y[j] - y[i];
      const double s = dx * dx + dy * dy;
      // The strict comparison keeps the earlier station on equal distance.
      if (best != 0 && !(s < bestDistance)) continue;
      alternative = j;
      alternativeDistance = s;
      // Links in both directions between the same pair would count that direction twice.
      if (j < i && neighbour[static_cast<std::size_t>(j)] == i) continue;
      best = j;
      bestDistance = s;
    }
    // With two stations, station 1 links to 2; station 2 then finds that pair taken, best stays 0
    // and the alternative, 1, is used after all. A single station has neither and keeps 0, which
    // the loops below skip.
    if (best == 0 || (bestDistance > 0 && bestDistance > kMutualPairMargin * alternativeDistance)) {
      best = alternative;
    }
    neighbour[static_cast<std::size_t>(i)] = best;
  }

  std::vector<double> direction(static_cast<std::size_t>(count) + 1, 0);
  int histogram[kDirectionClasses] = {};
  for (int i = 1; i <= count; ++i) {
    const int n = neighbour[static_cast<std::size_t>(i)];
    if (n == 0) continue;
    // A link has no sense of direction, so the angle is folded into -90 to 90 degrees: -170
    // becomes 10.
    double theta = std::atan2(y[n] - y[i], x[n] - x[i]);
    if (theta > kHalfPi)
      theta -= kPi;
    else if (theta < -kHalfPi)
      theta += kPi;
    const double d = theta * kDegreesPerRadian;
    direction[static_cast<std::size_t>(i)] = d;
    // Adding 365 makes the value positive and centres the classes on multiples of 10: 3 gives 368,
    // then 8, class 0; -10 gives 355, class 35, and 35 % 18 = 17. Both 90 and -90 land in class 9.
    const int k = static_cast<int>(std::fmod(d + 365, 360) * 0.1) % kDirectionClasses;
    ++histogram[k];
  }
  int chosen = 0;
  for (int k = 1; k < kDirectionClasses; ++k)
    if (histogram[k] > histogram[chosen]) chosen = k;

  double sum = 0;
  int counted = 0;
  for (int i = 1; i <= count; ++i) {
    if (neighbour[static_cast<std::size_t>(i)] == 0) continue;
    // Brings the angle to the 0 to 180 scale of the class centres, so -10 becomes 170, the centre
    // of class 17. Class 0 straddles the seam: -3 becomes 177 and must return to -3, or it would
    // miss the window from -5 to 5.
    double a = std::fmod(direction[static_cast<std::size_t>(i)] + 360, 180);
    if (chosen == 0 && a > 5) a -= 180;
    if (a >= 10.0 * chosen - 5 && a <= 10.0 * chosen + 5) {
      sum += a;
      ++counted;
    }
  }
  MeshOrientation orientation;
  double angle = counted > 0 ? sum / counted : 0;
  if (angle > 45) angle -= 90;
  // Without links, or with a mesh already on the axes, the default orientation (slope 0, ratio 1)
  // is returned.
  if (std::fabs(angle) <= 0.001) return orientation;
  orientation.slopeDegrees = angle;
  orientation.ratio = kTurnedRatio;
  return orientation;
}

int FindStationInWindow(const StationView& s, double x, double y, double dxLow, double dxHigh,
                        double dyLow, double dyHigh) {
  for (int i = 1; i <= s.count; ++i) {
    if (s.x[i] > x + dxLow && s.x[i] < x + dxHigh && s.y[i] > y + dyLow && s.y[i] < y + dyHigh)
      return i;
  }
  return 0;
}

int NeighbourInMesh(const StationView& s, int from, MeshDirection direction,
                    const StationSpacing& spacing) {
  // Must come before the coordinates are read, since 0 is no station. It also lets a missing
  // corner carry on through chained calls.
  if (from == 0) return 0;
  // With spacings of 100 horizontally and 80 vertically, an east neighbour lies 75 to 125 to the
  // east and less than 20 to the north or south. A zero spacing makes the window empty, so nothing
  // is found.
  const double t = kMeshTolerance;
  const double h = spacing.horizontal;
  const double v = spacing.vertical;
  const double x = s.x[from];
  const double y = s.y[from];
  switch (direction) {
    case MeshDirection::kEast:
      return FindStationInWindow(s, x, y, (1 - t) * h, (1 + t) * h, -t * v, t * v);
    case MeshDirection::kWest:
      return FindStationInWindow(s, x, y, -(1 + t) * h, (t - 1) * h, -t * v, t * v);
    case MeshDirection::kNorth:
      return FindStationInWindow(s, x, y, -t * h, t * h, (1 - t) * v, (1 + t) * v);
    case MeshDirection::kSouth:
      return FindStationInWindow(s, x, y, -t * h, t * h, -(1 + t) * v, (t - 1) * v);
  }
  return 0;
}

MeshCorners ChooseMeshCorners(const StationView& s, double x, double y,
                              const StationSpacing& spacing) {
  MeshCorners m;
  int nearest = 0;
  double best = kFarAway;
  for (int i = 1; i <= s.count; ++i) {
    const double dx = s.x[i] - x;
    const double dy = s.y[i] - y;
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d < best) {
      best = d;
      nearest = i;
    }
  }
  if (nearest == 0) return m;
  const double dx = s.x[nearest] - x;
  const double dy = s.y[nearest] - y;
  auto next = [&](int from, MeshDirection d) { return NeighbourInMesh(s, from, d, spacing); };
  using D = MeshDirection;
  // The signs tell which corner the nearest station is: for a cell at (30, 40) and a station at
  // (0, 0) both differences are negative, so it is the south-west one. The diagonal corner is
  // reached through one of the side corners and stays 0 when that one is missing.
  if (dx <= 0 && dy <= 0) {
    m.southWest = nearest;
    m.northWest = next(nearest, D::kNorth);
    m.northEast = next(m.northWest, D::kEast);
    m.southEast = next(nearest, D::kEast);
  } else if (dx <= 0) {
    m.northWest = nearest;
    m.southWest = next(nearest, D::kSouth);
    m.southEast = next(m.southWest, D::kEast);
    m.northEast = next(nearest, D::kEast);
  } else if (dy <= 0) {
    m.southEast = nearest;
    m.southWest = next(nearest, D::kWest);
    m.northWest = next(m.southWest, D::kNorth);
    m.northEast = next(nearest, D::kNorth);
  } else {
    m.northEast = nearest;
    m.northWest = next(nearest, D::kWest);
    m.southWest = next(m.northWest, D::kSouth);
    m.southEast = next(nearest, D::kSouth);
  }
  return m;
}

double BilinearFromMesh(const MeshCorners& m, const StationView& s, double x, double y,
                        const IdwSettings& idw) {
  // The test for 0 has to come first, as it keeps the value array from being read for a missing
  // corner.
  auto present = [&](int k) { return k != 0 && IsValidValue(s.values[k], idw.nodataValue); };
  if (present(m.northEast) && present(m.northWest) && present(m.southWest) &&
      present(m.southEast)) {
    if (m.northEast == m.northWest && m.northEast == m.southWest && m.northEast == m.southEast)
      return s.values[m.northEast];
    const double width = s.x[m.northEast] - s.x[m.northWest];
    // Height is negative when south has the smaller y, and so is the numerator of fy. With the
    // north-west corner at y = 100, the south-west one at 0 and the point at 75, fy = -25 / -100 =
    // 0.25, the share of the southern corners.
    const double height = s.y[m.southWest] - s.y[m.northWest];
    if (width != 0 && height != 0) {
      // Bilinear interpolation on the mesh square, weights from the north-west corner.
      const double fx = (x - s.x[m.northWest]) / width;
      const double fy = (y - s.y[m.northWest]) / height;
      return (1 - fx) * (1 - fy) * s.values[m.northWest] + fx * (1 - fy) * s.values[m.northEast] +
             (1 - fx) * fy * s.values[m.southWest] + fx * fy * s.values[m.southEast];
    }
  }
  return InverseDistanceAnisotropic(s, x, y, idw);
}

}  // namespace hydmo
