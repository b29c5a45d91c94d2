// Bicubic splines over a station mesh: natural cubic splines along the mesh columns,
// evaluated on the rows of an internal grid of model cell size, then splines along those
// rows evaluated at the model cells. No grid table, no MPI, no files.
#pragma once

#include <vector>

#include "core/model_component.h"
#include "meteo/station_interpolation.h"
#include "meteo/station_mesh.h"

namespace hydmo {

class DiagnosticsStream;

// ---- one-dimensional natural cubic splines (arrays 1-based) ----

// An end slope above this selects the natural end (second derivative 0).
inline constexpr double kNaturalEnd = 9.9e29;

// Second derivatives y2[first..last] of the cubic spline through (xa, ya)[first..last]
// (tridiagonal solution). Two equal neighbouring abscissas end the run with 82.
void ComputeSecondDerivatives(const double* xa, const double* ya, int first, int last,
                              double slopeFirst, double slopeLast, double* y2,
                              DiagnosticsStream* diagnostics);

// The interval of the last evaluation; the next one searches on from there.
struct SplineBracket {
  int low = 1;
  int high = 1;
};

// Value at x of the spline through the ascending abscissas xa[1..n]: a node is valid when
// its ordinate is not below lowestValid; between two valid neighbours the cubic, exactly
// at a valid node its value, elsewhere `fallback`.
double EvaluateSpline(const double* xa, const double* ya, const double* y2, int n, double x,
                      SplineBracket& bracket, double lowestValid, double fallback,
                      DiagnosticsStream* diagnostics);

// Second derivatives of every run of consecutive valid nodes of xa/ya[1..n], each a
// natural spline; invalid nodes get 0.
void FitValidRuns(const double* xa, const double* ya, int n, double lowestValid, double* y2,
                  DiagnosticsStream* diagnostics);

// ---- the station mesh ----

struct SplineMeshNode {
  int station = 0;
  double x = 0;  // coordinates in the mesh frame
  double y = 0;
};

// Stations sorted into columns (west to east) of rows (north to south).
struct SplineMesh {
  int rows = 0;
  int columns = 0;
  std::vector<SplineMeshNode> nodes;  // row-major, (row - 1) * columns + column - 1
  const SplineMeshNode& At(int row, int column) const {
    return nodes[static_cast<std::size_t>((row - 1) * columns + column - 1)];
  }
};

// Columns grow from the westernmost unplaced station southwards and then northwards, one
// spacing at a time. False when the stations do not form columns of equal length (or
// there is no station).
bool BuildSplineMesh(const StationView& stations, const StationSpacing& spacing, SplineMesh& mesh);

// The model cells, own rows only.
struct SplineCells {
  GridMatrix x = nullptr;  // mesh-frame cell coordinates
  GridMatrix y = nullptr;
  GridMatrix zones = nullptr;  // may be null
  int firstRow = 1;
  int lastRow = 0;
  int ncols = 0;
  double cellsize = 1;
  double nodata = -9999;
};

class BicubicSpline {
 public:
  BicubicSpline(const SplineMesh& mesh, const SplineCells& cells, DiagnosticsStream* diagnostics);

  // The spline surface through the values of the mesh stations (station numbers index
  // `values`; a value below lowestValid is missing) written into the own cells of
  // `result`; cells it does not reach get the model nodata.
  void Interpolate(const double* values, double lowestValid, GridMatrix result);

  int InternalRows() const { return rows_; }
  int InternalColumns() const { return columns_; }

 private:
  void FitMeshColumns(const double* values, double lowestValid);
  void InterpolateGrid();
  void CopyToGrid(GridMatrix result) const;
  // Internal point of a cell, -1 when the cell takes no part or lies outside the mesh.
  int MapCell(int r, int c) const;
  std::size_t WorkIndex(int internalRow, int meshColumn) const {
    return static_cast<std::size_t>(internalRow - firstRow_) *
               static_cast<std::size_t>(mesh_.columns + 1) +
           static_cast<std::size_t>(meshColumn);
  }

  SplineMesh mesh_;
  SplineCells cells_;
  DiagnosticsStream* diagnostics_;
  double xMin_ = 0;
  double xMax_ = 0;
  double yMin_ = 0;
  double yMax_ = 0;
  int rows_ = 0;  // internal grid, row 1 at yMax
  int columns_ = 0;
  // Internal points some cell maps to: bounds and flags.
  int firstRow_ = 1;
  int lastRow_ = 0;
  int firstColumn_ = 1;
  int lastColumn_ = 0;
  std::vector<char> used_;          // over the bounds
  std::vector<double> surface_;     // over the bounds
  std::vector<int> cellPoint_;      // own cells, -1 outside
  std::vector<double> meshValues_;  // mesh rows x columns, as At()
  std::vector<double> meshSecond_;
  std::vector<double> columnValue_;  // internal rows of the bounds x mesh columns
  std::vector<double> columnX_;
  // Work arrays of one thread, 1-based with one spare.
  struct WorkArrays {
    std::vector<double> xa, ya, y2;
  };
  // One per thread, grown outside the passes when the thread count grows.
  void PrepareWorkArrays();
  // The lowest mesh column (column pass) or internal row (row pass) whose spline failed
  // on a thread is run again on the calling thread, so that the run ends with the message
  // of that one, whatever the thread count.
  void ColumnSpline(int j, WorkArrays& w, DiagnosticsStream* diagnostics);
  void RowSpline(int m, WorkArrays& w, DiagnosticsStream* diagnostics);
  std::vector<WorkArrays> work_;
  double lowestValid_ = 0;  // of the values in the mesh
};

}  // namespace hydmo
