// Stations on a mesh (methods 5 to 8): the mesh direction that replaces the configured
// anisotropy, the corner stations of the bilinear methods and the spline mesh.
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "meteo/meteo_interpolator.h"

namespace hydmo {

namespace {

bool IsMeshMethod(int method) {
  return method >= kBilinear && method <= kSplineGradientsAndResiduals;
}

}  // namespace

void MeteoInterpolator::ComputeStationNeighbours() {
  if (!IsMeshMethod(configuration_.method)) return;
  const StationFile& file = stationFiles_[0];
  const MeshOrientation orientation =
      ComputeMeshOrientation(file.stationCount, file.x.data(), file.y.data());
  configuration_.anisotropySlope = orientation.slopeDegrees;
  configuration_.anisotropyRatio = orientation.ratio;
}

void MeteoInterpolator::ChooseLookupStations() {
  LookUpRegionGrids();
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  const int ncols = geometry.ncols;
  meshCorners_.assign(
      static_cast<std::size_t>(std::max(0, last - first + 1)) * static_cast<std::size_t>(ncols),
      MeshCorners{});
  *diagnostics_ << "choosing look-up-stations..." << kEndEntry;
  // Both station files of method 6 hold the same stations, so the corners of the first
  // serve the second.
  const StationView stations = RotatedStations(0);
  const double nodata = geometry.nodata_value;
  for (int r = first; r <= last; ++r) {
    const auto [c0, c1] = ColumnsOfRow(rowColumnRange, r, ncols);
    for (int col = c0; col <= c1; ++col) {
      if (zoneGrid_[r][col] == nodata) continue;
      if (mpiRegions != nullptr && mpiRegions[r][col] != mpiRank) continue;
      meshCorners_[MeshCellIndex(r, col)] =
          ChooseMeshCorners(stations, idwX_[r][col], idwY_[r][col], stationSpacing_);
    }
    *diagnostics_ << ".";
  }
  *diagnostics_ << kEndEntry;
}

void MeteoInterpolator::BuildSplineMesh() {
  if (!hydmo::BuildSplineMesh(RotatedStations(0), stationSpacing_, splineMesh_)) {
    *diagnostics_ << "FATAL: Error converting the station coordinates into a grid:\nThe actual "
                     "version of Hydmo-KLV accepts only station meshs\nwith an equal number of "
                     "more or less equally spaced stations\nin each column, whereas the total "
                     "number of both, rows \nand columns, are each virtually unlimited\n"
                  << kEndEntry;
    ThrowExitCode(exit_codes::kStationMesh);
  }
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  if (configuration_.method == kSplineGradientsAndResiduals) {
    secondSplineGrid_ = matrix(first, last, 1, geometry.ncols, geometry.nrows);
    for (int r = first; r <= last; ++r)
      for (int col = 1; col <= geometry.ncols; ++col)
        secondSplineGrid_[r][col] = geometry.nodata_value;
  }
  // The surface depends on the station values alone, so every process fits it for its
  // own rows only.
  const SplineCells cells{idwX_, idwY_,          zoneGrid_,         first,
                          last,  geometry.ncols, geometry.cellsize, geometry.nodata_value};
  spline_ = std::make_unique<BicubicSpline>(splineMesh_, cells, diagnostics_);
}

}  // namespace hydmo
