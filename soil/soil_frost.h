// Frozen soil of one column: the number of heat sub-steps a time step needs, the n-factor
// of the surface, the critical temperature of each layer, the thaw depth, the frozen
// thickness below the groundwater table and the nearest donor of a fully glacierized
// cell. Values and arrays in, values out: no grids, no MPI, no allocation.
//
// Column arrays are indexed by layer 0..n (soil layers 1..n); z[k] is the elevation of
// the bottom of layer k and z[0] the ground surface, so the midpoint of layer k lies at
// (z[k − 1] + z[k]) / 2.
#pragma once

namespace hydmo {

class SoilRecord;

// Heat sub-steps of a time step of `step` seconds. The count rises while the change of
// the first active layer over the whole step (`change`) exceeds |d · count|, d a quarter
// of the difference from the air to that layer, and a sub-step stays longer than
// `shortest`; or while a sub-step is longer than `longest`. Each of the `deeperLayers`
// layers below raises it while a sub-step is longer than `longest`. The smallest count
// that stops the rise is found by bisection, so that a short `shortest` costs no loop
// over every count; shortest and longest are positive.
int HeatSubstepCount(double change, double d, double step, double shortest, double longest,
                     int deeperLayers);

// The surface n-factor of a cell. atDay is the land use's n-factor at the day of the year
// (below −9999: none); then the land use's freezing (air below 0 °C) or thawing value
// (below −9999: none), then the section's default.
struct NFactorChoice {
  double atDay = -9999.9;
  double landUseFreezing = -9999.9;  // "nf_freezing"
  double landUseThawing = -9999.9;   // "nf_thawing"
  double defaultFreezing = 1;        // "dTModNFactorFreezing"
  double defaultThawing = 1;         // "dTModNFactorThawing"
};
double ChooseNFactor(const NFactorChoice& n, double airTemperature);

// Critical temperature tc[k] of each layer k = 1..n: the temperature of the first entry of
// the layer's freezing table (from 1) whose liquid fraction is at or below `liquid`, the
// table's lowest temperature when none is; tc[0] = tc[1].
void CriticalTemperatures(const SoilRecord& soil, int n, double liquid, double* tc);

// Depth below the surface (m) of the thaw front: where T − tc, linear between the layer
// midpoints, falls to 0 at the uppermost boundary between a layer above its tc and one at
// or below its own; without such a boundary, the bottom of the profile when the lowest
// layer is above its tc and the lower-boundary temperature is not; else 0.
double ThawDepth(int n, const double* z, const double* temperature, const double* tc,
                 double lowerTemperature);

// Thickness (m) of the soil at or below its critical temperature between the groundwater
// table (elevation, m) and the bottom of the profile. T − tc runs linearly through the
// surface (surfaceTemperature against tc[0]), the layer midpoints and the profile's bottom
// (lowerTemperature against tc[n]); on each piece the frozen part is measured from where
// the line crosses 0, so that equal values at both ends of a piece never divide by 0.
double FrozenThicknessBelowTable(int n, const double* z, const double* temperature,
                                 const double* tc, double surfaceTemperature,
                                 double lowerTemperature, double table);

// Colmation of the groundwater model's first layer: the frozen value while the lowest
// layer is at or below its critical temperature.
inline double ChooseColmation(double lowestTemperature, double lowestCritical, double frozen,
                              double unfrozen) {
  return lowestTemperature <= lowestCritical ? frozen : unfrozen;
}

// Temperature raise (K per metre) of a donor's profile for each metre by which the donor's
// first layer lies above the glacierized cell's.
inline constexpr double kDonorLapseRate = 0.007;

// The nearest cell for which isDonor(row, col) holds, searched in square rings of growing
// distance around (row, col) within rows firstRow..lastRow and columns 1..ncols, each
// ring row by row and, within a row, column by column. False when there is none.
template <class IsDonor>
bool FindNearestDonor(int row, int col, int firstRow, int lastRow, int ncols, IsDonor isDonor,
                      int& donorRow, int& donorCol) {
  const int rows = lastRow - firstRow;
  const int reach = rows > ncols ? rows : ncols;
  for (int d = 1; d <= reach; ++d) {
    for (int r = row - d; r <= row + d; ++r) {
      if (r < firstRow || r > lastRow) continue;
      const bool edgeRow = r == row - d || r == row + d;
      // Inside the ring's rows only its two edge columns belong to it.
      const int step = edgeRow ? 1 : 2 * d;
      for (int c = col - d; c <= col + d; c += step) {
        if (c < 1 || c > ncols || !isDonor(r, c)) continue;
        donorRow = r;
        donorCol = c;
        return true;
      }
    }
  }
  return false;
}

}  // namespace hydmo
