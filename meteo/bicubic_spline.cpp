/*
 * Spreads station values over the model cells with two passes of one-dimensional cubic splines.
 * BuildSplineMesh orders the stations into a rectangular mesh, and the constructor settles once
 * which internal grid point each cell reads. Each Interpolate call then fits the mesh columns,
 * evaluates them on the internal rows, splines along those rows and copies the points to the
 * cells. The stages hand their results on through members, so their order is fixed. Missing nodes
 * split a spline into separate runs, and a marker far below real data carries gaps from the first
 * pass to the second.
 */
#include "meteo/bicubic_spline.h"

#include <omp.h>

#include <cmath>
#include <deque>

#include "core/diagnostics.h"
#include "core/exit_code.h"

namespace hydmo {

namespace {

// A column value the column spline does not reach; far below any real or nodata value.
constexpr double kNotReached = -1e300;
// Lies between the marker and real data, so the row pass can tell gaps by an ordinary lowestValid
// comparison instead of testing for equality.
constexpr double kLowestReached = -1e299;

[[noreturn]] void ReportEqualAbscissas(const double* xa, int low, int high,
                                       DiagnosticsStream* diagnostics) {
  // A null stream suppresses only the message; the exit code is thrown either way. The parallel
  // passes rely on this to fail silently on a thread.
  if (diagnostics != nullptr) {
    *diagnostics << "FATAL: The two input coordinates " << xa[low] << " (index " << low
                 << ") \nand " << xa[high] << " (index " << high
                 << ") for the 1-D-Splineevaluation are the same!\n"
                 << kEndEntry;
  }
  ThrowExitCode(exit_codes::kSplineAbscissas);
}

}  // namespace

// During elimination y2[i] holds the factor in y2[i] = factor * y2[i + 1] + U(i), and only the
// back substitution turns it into the second derivative. Example with natural ends: abscissas 1,
// 2, 3 and ordinates 0, 1, 0 give sig 0.5, p 2, factor -0.25 and U(2) = -3, hence second
// derivatives 0, -3, 0.
void ComputeSecondDerivatives(const double* xa, const double* ya, int first, int last,
                              double slopeFirst, double slopeLast, double* y2,
                              DiagnosticsStream* diagnostics) {
  if (last < first) return;
  y2[first] = 0;
  if (last == first) return;
  // Checked for the whole run before the first division by an interval width.
  for (int i = first; i < last; ++i)
    if (xa[i + 1] == xa[i]) ReportEqualAbscissas(xa, i, i + 1, diagnostics);
  // Tridiagonal system of the cubic spline's second derivatives (continuous first
  // derivatives at the inner nodes), solved by forward elimination and back substitution.
  // Every entry is set before it is read; the array of each thread only ever grows, so the
  // passes over the grid allocate nothing after their first step.
  thread_local std::vector<double> u;
  if (u.size() < static_cast<std::size_t>(last - first) + 1)
    u.resize(static_cast<std::size_t>(last - first) + 1);
  // Shifts the index so that the scratch array starts at the run's first node, wherever the run
  // lies in xa.
  auto U = [&](int i) -> double& { return u[static_cast<std::size_t>(i - first)]; };
  if (slopeFirst > kNaturalEnd) {
    U(first) = 0;
  } else {
    // Clamped end: the first equation ties the second derivatives of the first two nodes to the
    // prescribed slope.
    const double h = xa[first + 1] - xa[first];
    y2[first] = -0.5;
    U(first) = (3 / h) * ((ya[first + 1] - ya[first]) / h - slopeFirst);
  }
  for (int i = first + 1; i < last; ++i) {
    const double sig = (xa[i] - xa[i - 1]) / (xa[i + 1] - xa[i - 1]);
    // With ascending abscissas sig lies between 0 and 1 and the previous factor between -1 and 0,
    // so p stays above 1 and the divisions by it are well defined.
    const double p = sig * y2[i - 1] + 2;
    y2[i] = (sig - 1) / p;
    const double d =
        (ya[i + 1] - ya[i]) / (xa[i + 1] - xa[i]) - (ya[i] - ya[i - 1]) / (xa[i] - xa[i - 1]);
    U(i) = (6 * d / (xa[i + 1] - xa[i - 1]) - sig * U(i - 1)) / p;
  }
  double qn = 0;
  double un = 0;
  if (!(slopeLast > kNaturalEnd)) {
    const double h = xa[last] - xa[last - 1];
    qn = 0.5;
    un = (3 / h) * (slopeLast - (ya[last] - ya[last - 1]) / h);
  }
  // At a natural end qn and un are both 0, which makes this second derivative 0.
  y2[last] = (un - qn * U(last - 1)) / (qn * y2[last - 1] + 1);
  // Must run downwards: y2[k + 1] has to be final already, while y2[k] still holds its elimination
  // factor.
  for (int k = last - 1; k >= first; --k) y2[k] = y2[k] * y2[k + 1] + U(k);
}

double EvaluateSpline(const double* xa, const double* ya, const double* y2, int n, double x,
                      SplineBracket& bracket, double lowestValid, double fallback,
                      DiagnosticsStream* diagnostics) {
  // The search resumes from the previous interval, so a sequence of neighbouring x values costs
  // few steps. The clamp admits 0, which stands for an x before the first node.
  int low = std::min(std::max(bracket.low, 0), n);
  while (low > 0 && x < xa[low]) --low;
  while (low < n && x >= xa[low + 1]) ++low;
  int high = low + 1;
  while (high <= n && x > xa[high]) ++high;
  bracket.low = low;
  bracket.high = high;
  // The same test as in FitValidRuns, so two adjacent valid nodes belong to one run and their
  // second derivatives come from the same fit.
  auto valid = [&](int k) { return !(ya[k] < lowestValid); };
  if (low < 1) return fallback;
  // The last node of a run has no interval to its east, yet its own value is known.
  if (x == xa[low] && valid(low)) return ya[low];
  // No extrapolation: beyond the last node, or next to a missing one, the caller gets its
  // fallback.
  if (high > n || !valid(low) || !valid(high)) return fallback;
  const double h = xa[high] - xa[low];
  if (h == 0) ReportEqualAbscissas(xa, low, high, diagnostics);
  const double a = (xa[high] - x) / h;
  const double b = (x - xa[low]) / h;
  // Linear interpolation plus a cubic correction that vanishes at both nodes. For nodes 1 and 2
  // with ordinates 0 and 1 and second derivatives 0 and -3, x = 1.5 gives 0.5 + (-0.375 * -3) / 6
  // = 0.6875.
  return a * ya[low] + b * ya[high] +
         ((a * a * a - a) * y2[low] + (b * b * b - b) * y2[high]) * (h * h) / 6;
}

void FitValidRuns(const double* xa, const double* ya, int n, double lowestValid, double* y2,
                  DiagnosticsStream* diagnostics) {
  int k = 1;
  while (k <= n) {
    if (ya[k] < lowestValid) {
      y2[k++] = 0;
      continue;
    }
    // Extends the run to the last valid node before a gap. Ordinates 5, missing, 7, 8 give the
    // runs 1 to 1 and 3 to 4.
    int end = k;
    while (end < n && !(ya[end + 1] < lowestValid)) ++end;
    // 1e30 exceeds kNaturalEnd, so both ends are natural. A run of two nodes therefore gets zero
    // second derivatives and becomes a straight line.
    ComputeSecondDerivatives(xa, ya, k, end, 1e30, 1e30, y2, diagnostics);
    k = end + 1;
  }
}

bool BuildSplineMesh(const StationView& s, const StationSpacing& spacing, SplineMesh& mesh) {
  mesh = SplineMesh{};
  std::vector<char> placed(static_cast<std::size_t>(s.count) + 1, 0);
  std::vector<std::deque<int>> columns;
  // Each round places at least its start station, so the loop ends once all are placed. Index 0
  // means no station, as the station arrays are 1-based.
  for (;;) {
    int start = 0;
    for (int i = 1; i <= s.count; ++i)
      if (!placed[static_cast<std::size_t>(i)] && (start == 0 || s.x[i] < s.x[start])) start = i;
    if (start == 0) break;
    std::deque<int> column;
    // Stopping at a placed station keeps every station in one column only and prevents endless
    // walks. Southern neighbours go to the back and northern ones to the front, which leaves the
    // column ordered north to south.
    for (int k = start; k != 0 && !placed[static_cast<std::size_t>(k)];
         k = NeighbourInMesh(s, k, MeshDirection::kSouth, spacing)) {
      placed[static_cast<std::size_t>(k)] = 1;
      column.push_back(k);
    }
    for (int k = NeighbourInMesh(s, start, MeshDirection::kNorth, spacing);
         k != 0 && !placed[static_cast<std::size_t>(k)];
         k = NeighbourInMesh(s, k, MeshDirection::kNorth, spacing)) {
      placed[static_cast<std::size_t>(k)] = 1;
      column.push_front(k);
    }
    columns.push_back(std::move(column));
  }
  if (columns.empty()) return false;
  // Only the lengths are compared; the row-major layout below needs a full rectangle.
  for (const auto& column : columns)
    if (column.size() != columns.front().size()) return false;
  mesh.rows = static_cast<int>(columns.front().size());
  mesh.columns = static_cast<int>(columns.size());
  mesh.nodes.resize(static_cast<std::size_t>(mesh.rows * mesh.columns));
  for (int j = 1; j <= mesh.columns; ++j) {
    for (int i = 1; i <= mesh.rows; ++i) {
      const int station = columns[static_cast<std::size_t>(j - 1)][static_cast<std::size_t>(i - 1)];
      mesh.nodes[static_cast<std::size_t>((i - 1) * mesh.columns + j - 1)] =
          SplineMeshNode{station, s.x[station], s.y[station]};
    }
  }
  return true;
}

BicubicSpline::BicubicSpline(const SplineMesh& mesh, const SplineCells& cells,
                             DiagnosticsStream* diagnostics)
    : mesh_(mesh), cells_(cells), diagnostics_(diagnostics) {
  const int nr = mesh_.rows;
  const int nc = mesh_.columns;
  // The extent is taken from the outer mesh columns for x and the outer mesh rows for y, starting
  // at the south-west node.
  xMin_ = xMax_ = mesh_.At(nr, 1).x;
  yMin_ = yMax_ = mesh_.At(nr, 1).y;
  for (int i = 1; i <= nr; ++i) {
    xMin_ = std::min(xMin_, mesh_.At(i, 1).x);
    xMax_ = std::max(xMax_, mesh_.At(i, nc).x);
  }
  for (int j = 1; j <= nc; ++j) {
    yMin_ = std::min(yMin_, mesh_.At(nr, j).y);
    yMax_ = std::max(yMax_, mesh_.At(1, j).y);
  }
  const double cs = cells_.cellsize;
  // Intervals rounded to the nearest whole number, plus one because points are counted. An extent
  // of 1000 with cell size 300 gives 3.33 intervals, hence 4 points.
  rows_ = static_cast<int>((yMax_ - yMin_) / cs + 0.49999) + 1;
  columns_ = static_cast<int>((xMax_ - xMin_) / cs + 0.49999) + 1;

  // Bounds of the internal points that own cells map to, widened by one.
  firstRow_ = rows_ + 1;
  lastRow_ = 0;
  firstColumn_ = columns_ + 1;
  lastColumn_ = 0;
  const std::size_t width = static_cast<std::size_t>(cells_.ncols);
  cellPoint_.assign(
      static_cast<std::size_t>(std::max(0, cells_.lastRow - cells_.firstRow + 1)) * width, -1);
  for (int r = cells_.firstRow; r <= cells_.lastRow; ++r) {
    for (int c = 1; c <= cells_.ncols; ++c) {
      // The cells are mapped twice: this round finds the bounds, and the second one numbers the
      // points relative to them, which needs the final bounds.
      const int p = MapCell(r, c);
      if (p < 0) continue;
      const int ir = p / (columns_ + 1);
      const int ic = p % (columns_ + 1);
      firstRow_ = std::min(firstRow_, ir);
      lastRow_ = std::max(lastRow_, ir);
      firstColumn_ = std::min(firstColumn_, ic);
      lastColumn_ = std::max(lastColumn_, ic);
    }
  }
  // Internal rows count from 1, so 0 here means that no own cell lies on the mesh.
  if (lastRow_ > 0) {
    firstRow_ = std::max(1, firstRow_ - 1);
    lastRow_ = std::min(rows_, lastRow_ + 1);
    firstColumn_ = std::max(1, firstColumn_ - 1);
    lastColumn_ = std::min(columns_, lastColumn_ + 1);
  } else {
    // Empty bounds make the loops over internal rows and columns run zero times, and all own cells
    // end up as nodata.
    firstRow_ = firstColumn_ = 1;
    lastRow_ = lastColumn_ = 0;
  }
  const int boundRows = std::max(0, lastRow_ - firstRow_ + 1);
  const int boundColumns = std::max(0, lastColumn_ - firstColumn_ + 1);
  used_.assign(static_cast<std::size_t>(boundRows) * static_cast<std::size_t>(boundColumns), 0);
  surface_.assign(used_.size(), cells_.nodata);
  for (int r = cells_.firstRow; r <= cells_.lastRow; ++r) {
    for (int c = 1; c <= cells_.ncols; ++c) {
      const int p = MapCell(r, c);
      std::size_t cell =
          static_cast<std::size_t>(r - cells_.firstRow) * width + static_cast<std::size_t>(c - 1);
      if (p < 0) continue;
      const int ir = p / (columns_ + 1);
      const int ic = p % (columns_ + 1);
      const int point = (ir - firstRow_) * boundColumns + (ic - firstColumn_);
      cellPoint_[cell] = point;
      used_[static_cast<std::size_t>(point)] = 1;
    }
  }
  // These arrays are sized here and refilled by each Interpolate call.
  meshValues_.assign(static_cast<std::size_t>(nr * nc), 0.0);
  meshSecond_.assign(meshValues_.size(), 0.0);
  // One slot more per row than mesh columns, because WorkIndex uses the 1-based column number
  // directly; slot 0 stays unused.
  columnValue_.assign(static_cast<std::size_t>(boundRows) * static_cast<std::size_t>(nc + 1),
                      kNotReached);
  columnX_.assign(columnValue_.size(), 0.0);
  PrepareWorkArrays();
}

void BicubicSpline::PrepareWorkArrays() {
  // Called before a parallel region opens, since resizing work_ inside one would invalidate the
  // references the threads hold. At least one entry exists, which FitMeshColumns uses.
  const std::size_t threads = static_cast<std::size_t>(std::max(1, omp_get_max_threads()));
  if (work_.size() >= threads) return;
  const std::size_t size = static_cast<std::size_t>(std::max(mesh_.rows, mesh_.columns)) + 2;
  work_.resize(threads);
  for (WorkArrays& w : work_) {
    w.xa.resize(size);
    w.ya.resize(size);
    w.y2.resize(size);
  }
}

// Packed as row * (columns + 1) + column of the internal grid.
int BicubicSpline::MapCell(int r, int c) const {
  const double nodata = cells_.nodata;
  const double x = cells_.x[r][c];
  const double y = cells_.y[r][c];
  if (x == nodata || y == nodata) return -1;
  if (cells_.zones != nullptr && cells_.zones[r][c] == nodata) return -1;
  const double cs = cells_.cellsize;
  // Nearest internal point; floor keeps cells just outside the mesh outside.
  const int ir = rows_ - static_cast<int>(std::floor((y - yMin_) / cs + 0.4999));
  // A cell 0.7 cell sizes west of xMin_ gives floor(-0.2001) = -1, so column 0, and is rejected
  // below; plain truncation would have put it in column 1.
  const int ic = static_cast<int>(std::floor((x - xMin_) / cs + 0.4999)) + 1;
  if (ir < 1 || ir > rows_ || ic < 1 || ic > columns_) return -1;
  // The column never reaches columns_ + 1, so division and remainder recover both parts. With 4
  // columns, row 2 and column 3 pack to 13, and 13 / 5 = 2, 13 % 5 = 3.
  return ir * (columns_ + 1) + ic;
}

// The stages overwrite shared members, so calls on the same object must not overlap.
void BicubicSpline::Interpolate(const double* values, double lowestValid, GridMatrix result) {
  FitMeshColumns(values, lowestValid);
  InterpolateGrid();
  CopyToGrid(result);
}

void BicubicSpline::FitMeshColumns(const double* values, double lowestValid) {
  const int nr = mesh_.rows;
  const int nc = mesh_.columns;
  WorkArrays& w = work_[0];
  for (int j = 1; j <= nc; ++j) {
    // South to north, so that the abscissas ascend.
    for (int k = 1; k <= nr; ++k) {
      const SplineMeshNode& node = mesh_.At(nr + 1 - k, j);
      w.xa[static_cast<std::size_t>(k)] = node.y;
      w.ya[static_cast<std::size_t>(k)] = values[node.station];
    }
    FitValidRuns(w.xa.data(), w.ya.data(), nr, lowestValid, w.y2.data(), diagnostics_);
    for (int k = 1; k <= nr; ++k) {
      // The same element as mesh_.At(nr + 1 - k, j), which undoes the south-to-north order of the
      // work arrays.
      const auto node = static_cast<std::size_t>((nr - k) * nc + j - 1);
      meshValues_[node] = w.ya[static_cast<std::size_t>(k)];
      meshSecond_[node] = w.y2[static_cast<std::size_t>(k)];
    }
  }
  // Kept for ColumnSpline, which must apply the same limit as the fit.
  lowestValid_ = lowestValid;
}

// Reloads the fitted column into the thread's own arrays, as any thread may take any column. It
// writes only the slots of column j, so threads do not touch each other's results.
void BicubicSpline::ColumnSpline(int j, WorkArrays& w, DiagnosticsStream* diagnostics) {
  const int nr = mesh_.rows;
  const int nc = mesh_.columns;
  const double cs = cells_.cellsize;
  for (int k = 1; k <= nr; ++k) {
    const auto node = static_cast<std::size_t>((nr - k) * nc + j - 1);
    w.xa[static_cast<std::size_t>(k)] = mesh_.At(nr + 1 - k, j).y;
    w.ya[static_cast<std::size_t>(k)] = meshValues_[node];
    w.y2[static_cast<std::size_t>(k)] = meshSecond_[node];
  }
  SplineBracket bracket;
  // Carried over from row to row: y falls as m grows, so the mesh row south of y only moves on.
  int k = 2;
  for (int m = firstRow_; m <= lastRow_; ++m) {
    const double y = yMin_ + (rows_ - m) * cs;
    double x = mesh_.At(1, j).x;
    if (nr > 1) {
      // The column's x between the mesh rows around y (north to south), extended
      // beyond the first and the last row.
      while (k < nr && mesh_.At(k, j).y > y) ++k;
      const SplineMeshNode& north = mesh_.At(k - 1, j);
      const SplineMeshNode& south = mesh_.At(k, j);
      // Mesh columns need not be straight. Between north (100, 200) and south (110, 100), y = 150
      // gives x = 100 + 10 * (-50 / -100) = 105.
      x = north.x + (south.x - north.x) * (y - north.y) / (south.y - north.y);
    }
    columnX_[WorkIndex(m, j)] = x;
    columnValue_[WorkIndex(m, j)] = EvaluateSpline(w.xa.data(), w.ya.data(), w.y2.data(), nr, y,
                                                   bracket, lowestValid_, kNotReached, diagnostics);
  }
}

// Needs the finished column pass, because it reads one value from every mesh column.
void BicubicSpline::RowSpline(int m, WorkArrays& w, DiagnosticsStream* diagnostics) {
  const int nc = mesh_.columns;
  const double cs = cells_.cellsize;
  const int boundColumns = lastColumn_ - firstColumn_ + 1;
  for (int j = 1; j <= nc; ++j) {
    w.xa[static_cast<std::size_t>(j)] = columnX_[WorkIndex(m, j)];
    w.ya[static_cast<std::size_t>(j)] = columnValue_[WorkIndex(m, j)];
  }
  // Columns that do not reach this row split it into runs, so no spline bridges the gap.
  FitValidRuns(w.xa.data(), w.ya.data(), nc, kLowestReached, w.y2.data(), diagnostics);
  SplineBracket bracket;
  const std::size_t rowStart =
      static_cast<std::size_t>(m - firstRow_) * static_cast<std::size_t>(boundColumns);
  for (int c = firstColumn_; c <= lastColumn_; ++c) {
    const std::size_t point = rowStart + static_cast<std::size_t>(c - firstColumn_);
    // Points that no cell reads are skipped and keep the nodata set by the constructor.
    if (!used_[point]) continue;
    const double x = xMin_ + (c - 1) * cs;
    surface_[point] = EvaluateSpline(w.xa.data(), w.ya.data(), w.y2.data(), nc, x, bracket,
                                     kLowestReached, cells_.nodata, diagnostics);
  }
}

void BicubicSpline::InterpolateGrid() {
  PrepareWorkArrays();
  // Each mesh column, then each internal row, is one independent spline: the threads
  // share them, each with its own work arrays. A failure inside the loop is not
  // reported there (nothing may leave a parallel region); the lowest failing index is
  // run again on this thread afterwards, which reports it and ends the run.
  const auto pass = [&](int first, int last, auto&& spline) {
    // One past the end means that nothing failed; this also holds for an empty range.
    int failed = last + 1;
#pragma omp parallel
    {
      WorkArrays& w = work_[static_cast<std::size_t>(omp_get_thread_num())];
#pragma omp for schedule(dynamic, 1)
      for (int i = first; i <= last; ++i) {
        try {
          spline(i, w, nullptr);
        } catch (const ExitCode&) {
#pragma omp critical(hydmo_spline_failure)
          // Taking the minimum makes the reported failure independent of how the threads shared
          // the work.
          failed = std::min(failed, i);
        }
      }
    }
    // The inputs are unchanged, so the repeated spline fails again, now with the message, and the
    // exception leaves from outside the parallel region. After a failed column the row pass does
    // not start.
    if (failed <= last) spline(failed, work_[0], diagnostics_);
  };
  // Column pass: every column spline on every internal row of the bounds.
  pass(1, mesh_.columns,
       [&](int j, WorkArrays& w, DiagnosticsStream* d) { ColumnSpline(j, w, d); });
  // Row pass: splines along each internal row through the column values.
  pass(firstRow_, lastRow_,
       [&](int m, WorkArrays& w, DiagnosticsStream* d) { RowSpline(m, w, d); });
}

void BicubicSpline::CopyToGrid(GridMatrix result) const {
  const std::size_t width = static_cast<std::size_t>(cells_.ncols);
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = cells_.firstRow; r <= cells_.lastRow; ++r) {
    const std::size_t rowStart = static_cast<std::size_t>(r - cells_.firstRow) * width;
    for (int c = 1; c <= cells_.ncols; ++c) {
      const int point = cellPoint_[rowStart + static_cast<std::size_t>(c - 1)];
      // Each cell takes its nearest internal point's value without further interpolation, so cells
      // mapped to the same point get equal values.
      result[r][c] = point < 0 ? cells_.nodata : surface_[static_cast<std::size_t>(point)];
    }
  }
}

}  // namespace hydmo
