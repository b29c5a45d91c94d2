// Cell kernels of the terrain-derived grids: slope and aspect from the four
// neighbours of a cell, the mean direction of a set of aspects, the coordinates of
// cell centres, and the names of derived grid files.
#pragma once

#include <string>

namespace hydmo {

inline constexpr double kDegreesPerRadian = 57.29577951307855;

struct SlopeAndAspect {
  double slope = 0;   // degrees, 0 to 90
  double aspect = 0;  // degrees clockwise from north of the direction of steepest descent
};

// Slope and aspect of a cell from the elevations of its northern, southern, western and
// eastern neighbours (central differences over two cells of size cellsize). A flat cell
// has slope 0 and aspect 0.
SlopeAndAspect ComputeSlopeAndAspect(double north, double south, double west, double east,
                                     double cellsize);

// Mean direction of count angles in degrees (the angle of the sum of their unit
// vectors), in [0, 360): 350 and 10 give 0. When the vectors cancel out, the direction
// is undefined and the arithmetic mean is taken instead.
double CircularMeanDegrees(const double* angles, int count);

// Name of a derived grid file: the file name up to its last '.' (a '.' in a directory
// name does not count) followed by suffix; a name without '.' keeps all of it.
std::string DerivedGridFileName(const std::string& fileName, const std::string& suffix);
// Whether the base name (after the last '/' or '\') holds a '.'.
bool HasExtension(const std::string& fileName);

}  // namespace hydmo
