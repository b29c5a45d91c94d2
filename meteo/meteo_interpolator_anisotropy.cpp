// Anisotropy of the inverse-distance weighting: cells and stations turned into the frame
// of the anisotropy ellipse, the weight form, and the mean spacing of the stations.
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "meteo/meteo_interpolator.h"

namespace hydmo {

namespace {

// Prepares the inverse-distance weighting for an anisotropy ellipse by turning cells and stations
// about the same corner by the same slope, so that distances between them are taken in one frame.
// CreateRotatedCoordinates handles the cells, CheckAnisotropy the stations and the weighting
// settings. ComputeStationSpacing measures the stations as CheckAnisotropy left them and so has to
// run after it. For the mesh methods ComputeStationNeighbours overwrites slope and ratio, which
// has to happen before either side is turned.
constexpr double kHalfPi = 1.570796326795;  // ±90°, the bounds of the anisotropy slope

bool UsesAnisotropy(int method) {
  return method != kRegression && method != kReadGrid && method >= kIdw &&
         method <= kThiessenWithLapseRate;
}

}  // namespace

// The weighting reads the plain cell coordinates unless the ratio is below 1 and the method takes
// part; only then are two further grids allocated, registered and put in their place.
void MeteoInterpolator::CreateRotatedCoordinates() {
  idwX_ = coordX_;
  idwY_ = coordY_;
  const InterpolatorConfiguration& c = configuration_;
  if (!(c.anisotropyRatio < 1) || !UsesAnisotropy(c.method)) return;

  const int xIndex = gridTable->FirstFreeIndex(1);
  // The first slot is still unregistered here, so the second search starts one further on; from
  // the same start it would find the same slot again.
  const int yIndex = xIndex > 0 ? gridTable->FirstFreeIndex(xIndex + 1) : 0;
  if (xIndex == 0 || yIndex == 0) {
    *diagnostics_ << "FATAL: no more free grids in memeory, (max. " << kGridTableLimit << ")!"
                  << kEndEntry;
    ThrowExitCode(exit_codes::kGridTable);
  }
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  const int ncols = geometry.ncols;
  rotatedX_ = matrix(first, last, 1, ncols, geometry.nrows);
  rotatedXIndex_ = xIndex;
  const std::string xName = NameOf(grids::kRotatedCoordX);
  RegisterGrid(xIndex, xName, rotatedX_, nullptr, 0, xName, 0, first, last);
  rotatedY_ = matrix(first, last, 1, ncols, geometry.nrows);
  rotatedYIndex_ = yIndex;
  const std::string yName = NameOf(grids::kRotatedCoordY);
  RegisterGrid(yIndex, yName, rotatedY_, nullptr, 0, yName, 0, first, last);

  const double nodata = geometry.nodata_value;
  for (int r = first; r <= last; ++r) {
    for (int col = 1; col <= ncols; ++col) {
      // The nodata marker must not be turned: it would come out as an ordinary coordinate that
      // later tests no longer recognise.
      if (coordX_[r][col] == nodata) {
        rotatedX_[r][col] = rotatedY_[r][col] = nodata;
        continue;
      }
      const Point p = RotateAboutCorner(coordX_[r][col], coordY_[r][col], geometry.xllcorner,
                                        geometry.yllcorner, c.anisotropySlope);
      rotatedX_[r][col] = p.x;
      rotatedY_[r][col] = p.y;
    }
  }
  idwX_ = rotatedX_;
  idwY_ = rotatedY_;
}

void MeteoInterpolator::CheckAnisotropy() {
  const InterpolatorConfiguration& c = configuration_;
  idw_.form = IdwWeightFormFor(c.idwWeight);
  idw_.exponent = c.idwWeight;
  idw_.maxDistance = c.maxDistance;
  idw_.nodataValue = c.nodataValue;
  idw_.anisotropyRatio = c.anisotropyRatio;
  if (!UsesAnisotropy(c.method)) return;
  for (int k = 0; k < c.stationFileCount; ++k) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
    if (!(c.anisotropySlope >= -kHalfPi && c.anisotropySlope <= kHalfPi))
      Fail(exit_codes::kAnisotropy, "anisotropy slope has to range from -90 to +90 degree \n");
    if (!(c.anisotropyRatio > 0 && c.anisotropyRatio <= 1))
      Fail(exit_codes::kAnisotropy, "ratio of anisotropy has to range from +1 to >0 liegen");
    const StationFile& file = stationFiles_[static_cast<std::size_t>(k)];
    std::vector<double>& x = rotatedStationX_[static_cast<std::size_t>(k)];
    std::vector<double>& y = rotatedStationY_[static_cast<std::size_t>(k)];
    x = file.x;
    y = file.y;
    // At ratio 1 the ellipse is a circle and turning changes no distance, so the stations keep
    // their coordinates, just as the cells do in CreateRotatedCoordinates.
    if (c.anisotropyRatio == 1) continue;
    for (int s = 1; s <= file.stationCount; ++s) {
      const auto i = static_cast<std::size_t>(s);
      const Point p = RotateAboutCorner(file.x[i], file.y[i], geometry.xllcorner,
                                        geometry.yllcorner, c.anisotropySlope);
      x[i] = p.x;
      y[i] = p.y;
    }
  }
}

void MeteoInterpolator::ComputeStationSpacing() {
  *diagnostics_ << "calculating average horizontal and vertical distance to the next station..."
                << kEndEntry;
  const StationFile& file = stationFiles_[0];
  stationSpacing_ = hydmo::ComputeStationSpacing(file.stationCount, rotatedStationX_[0].data(),
                                                 rotatedStationY_[0].data());
  *diagnostics_ << "avg. horizontal distance: " << stationSpacing_.horizontal << " m" << kEndEntry;
  *diagnostics_ << "avg. vertical   distance: " << stationSpacing_.vertical << " m" << kEndEntry;
}

}  // namespace hydmo
