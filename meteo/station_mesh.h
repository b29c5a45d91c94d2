// Stations as the nodes of a roughly regular, possibly turned mesh: the mesh direction
// found from the links between nearest neighbours, the four stations around a cell and
// the bilinear value between them. Values in, values out: no grid table, no MPI, no files.
#pragma once

#include "meteo/station_interpolation.h"

namespace hydmo {

// Fraction of the station spacing by which a neighbour may lie off its ideal position.
inline constexpr double kMeshTolerance = 0.25;

// Anisotropy that turns the station mesh onto the coordinate axes.
struct MeshOrientation {
  double slopeDegrees = 0;  // direction of the mesh axes, -45 < slope <= 45
  double ratio = 1;         // 1: no rotation; 0.995 otherwise (nearly isotropic fallback)
};
// The most common direction of the links between each station and its nearest neighbour,
// in 10-degree classes folded into a half circle. Arrays 1..count, map coordinates.
MeshOrientation ComputeMeshOrientation(int count, const double* x, const double* y);

// The first station (in file order) whose coordinates lie strictly inside the window
// x + dxLow .. x + dxHigh, y + dyLow .. y + dyHigh; 0 when none does.
int FindStationInWindow(const StationView& stations, double x, double y, double dxLow,
                        double dxHigh, double dyLow, double dyHigh);

// Neighbour of station `from` one spacing to the east, west, north or south (0 when none,
// also when `from` is 0). Coordinates of the mesh frame.
enum class MeshDirection { kEast, kWest, kNorth, kSouth };
int NeighbourInMesh(const StationView& stations, int from, MeshDirection direction,
                    const StationSpacing& spacing);

// The stations at the corners of the mesh square that holds a cell; 0 where there is none.
struct MeshCorners {
  int northEast = 0;
  int northWest = 0;
  int southWest = 0;
  int southEast = 0;
};
// Starts from the station nearest to (x, y) (all stations count; the earlier one on equal
// distance) and completes the square by one spacing at a time.
MeshCorners ChooseMeshCorners(const StationView& stations, double x, double y,
                              const StationSpacing& spacing);

// Bilinear value at (x, y) between the corner stations of `stations` (mesh-frame
// coordinates and the values of the record in use). With a corner missing or a degenerate
// square: the anisotropic inverse-distance value of the same stations.
double BilinearFromMesh(const MeshCorners& corners, const StationView& stations, double x, double y,
                        const IdwSettings& idw);

}  // namespace hydmo
