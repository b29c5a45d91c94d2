// The numerical core of the groundwater model: face transmissivities, one sweep of
// point successive over-relaxation, one sweep of line relaxation and the cell flows. Every
// loop runs over the own rows of the process, one row per chunk on the threads.
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cmath>

#include "lateral/groundwater_cell.h"
#include "lateral/groundwater_model.h"

namespace hydmo {

double GroundwaterModel::Glacier(int r, int c) const {
  if (shared_.glacier == nullptr || shared_.glacier[r] == nullptr) return 0;
  return std::clamp(shared_.glacier[r][c], 0.0, 1.0);
}

void GroundwaterModel::ComputeFaceTransmissivities() {
  const int n = parameters_.layerCount;
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  const double scaling = parameters_.frozenDepthScaling;
  for (int l = 1; l <= n; ++l) {
    LayerState& layer = layers_[static_cast<std::size_t>(l)];
    const GroundwaterLayerInputs& in = layer.in;
    const GridMatrix h = layer.grids[kLayerHead];
    const GridMatrix top = layer.grids[kLayerUpperLimit];
    const GridMatrix tx = layer.grids[kLayerTransmissivityX];
    const GridMatrix ty = layer.grids[kLayerTransmissivityY];
    const GridMatrix frozen = l == 1 ? shared_.frozenSoil : nullptr;
    // The frozen part of the first layer carries no water.
    auto unfrozen = [&](double b, int r, int c) {
      if (frozen == nullptr || !(frozen[r][c] > nodata)) return b;
      return std::max(b - frozen[r][c] * scaling, 0.0);
    };
#pragma omp parallel for schedule(dynamic, 1)
    for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
      const auto [first, last] = ColumnsOfRow(rowColumnRange, r, ncols);
      for (int c = first; c <= last; ++c) {
        const double g = Glacier(r, c);
        if (!IsActiveCell(r, c) || g >= 1) {
          tx[r][c] = ty[r][c] = 0;
          continue;
        }
        const double b = in.thickness[r][c];
        const AquiferSide x{in.conductivityX[r][c], b, unfrozen(b, r, c), h[r][c], top[r][c], g};
        AquiferSide y = x;
        y.conductivity = in.conductivityY[r][c];
        auto side = [&](GridMatrix k, int r2, int c2) {
          const double g2 = Glacier(r2, c2);
          const double b2 = g2 < 1 ? in.thickness[r2][c2] : 0;
          return AquiferSide{k[r2][c2], in.thickness[r2][c2], unfrozen(b2, r2, c2),
                             h[r2][c2], top[r2][c2],          g2};
        };
        tx[r][c] = 0;
        if (c < ncols) {
          const bool usable = HasZone(r, c + 1) && SameZone(r, c, r, c + 1);
          tx[r][c] = FaceTransmissivity(x, side(in.conductivityX, r, c + 1), usable);
        }
        ty[r][c] = 0;
        if (r < nrows) {
          const bool usable = HasZone(r + 1, c) && SameZone(r, c, r + 1, c);
          ty[r][c] = FaceTransmissivity(y, side(in.conductivityY, r + 1, c), usable);
        }
      }
    }
  }
}

SorCell GroundwaterModel::BalanceOfCell(int l, int r, int c) const {
  const LayerState& layer = layers_[static_cast<std::size_t>(l)];
  const GroundwaterLayerInputs& in = layer.in;
  const GridMatrix h = layer.grids[kLayerHead];
  const GridMatrix hOld = layer.grids[kLayerOldHead];
  const GridMatrix tx = layer.grids[kLayerTransmissivityX];
  const GridMatrix ty = layer.grids[kLayerTransmissivityY];
  const GridMatrix leakage = layer.grids[kLayerLeakage];
  const GridMatrix leakageAbove =
      l > 1 ? layers_[static_cast<std::size_t>(l) - 1].grids[kLayerLeakage] : nullptr;
  const double dx = CellSizeX(r, c);
  const double dy = CellSizeY(r, c);
  const double current = h[r][c];
  const double old = hOld[r][c];
  SorCell cell;
  cell.current = current;
  cell.old = old;
  cell.storage = CellStorage(layers_[1].in.storage[r][c], in.storage[r][c], old,
                             layer.grids[kLayerUpperLimit][r][c]);
  const double q = in.fixedFlux[r][c] > geometry.nodata_value ? in.fixedFlux[r][c] : 0;
  const double v = leakage[r][c] - (leakageAbove != nullptr ? leakageAbove[r][c] : 0);
  cell.source = q + v;
  cell.area = dx * dy;
  auto face = [&](double conductance, int r2, int c2) {
    return SorFace{conductance, h[r2][c2], hOld[r2][c2]};
  };
  const SorFace none{0, current, current};
  cell.faces[0] = r > 1 ? face(dx / dy * ty[r - 1][c], r - 1, c) : none;
  cell.faces[1] = c < geometry.ncols ? face(dy / dx * tx[r][c], r, c + 1) : none;
  cell.faces[2] = r < geometry.nrows ? face(dx / dy * ty[r][c], r + 1, c) : none;
  cell.faces[3] = c > 1 ? face(dy / dx * tx[r][c - 1], r, c - 1) : none;
  return cell;
}

double GroundwaterModel::SweepPointSor(int l) {
  const double first = SweepPointSorColour(l, 0);
  LayerState& layer = layers_[static_cast<std::size_t>(l)];
  ExchangeGridHalos({{layer.indices[kLayerHead], layer.grids[kLayerHead]},
                     {layer.indices[kLayerOldHead], layer.grids[kLayerOldHead]}});
  const double second = SweepPointSorColour(l, 1);
  FinishPointSorSweep(l);
  return std::max(first, second);
}

double GroundwaterModel::SweepPointSorColour(int l, int colour) {
  LayerState& layer = layers_[static_cast<std::size_t>(l)];
  const GroundwaterLayerInputs& in = layer.in;
  const GridMatrix h = layer.grids[kLayerHead];
  const GridMatrix hOld = layer.grids[kLayerOldHead];
  const GridMatrix hOlder = layer.grids[kLayerOlderHead];
  const GridMatrix hIt = layer.grids[kLayerIterationHead];
  const GridMatrix top = layer.grids[kLayerUpperLimit];
  const int ncols = geometry.ncols;
  const int ownFirst = geometry.FirstOwnRow;
  const double nodata = geometry.nodata_value;
  const double alpha = parameters_.alpha;
  const double factor = parameters_.relaxation;
  const bool adaptive = parameters_.adaptiveRelaxation;
  const double dt = SubstepSeconds();

  const std::size_t layerSlots = RelaxationRows() * static_cast<std::size_t>(l);
  double largest = 0;
  // Red-black order: a cell reads only neighbours of the other colour, so the heads do
  // not depend on how rows are shared among threads and processes.
#pragma omp parallel for schedule(dynamic, 1) reduction(max : largest)
  for (int r = ownFirst; r <= geometry.LastOwnRow; ++r) {
    const std::size_t slot = layerSlots + static_cast<std::size_t>(r - ownFirst);
    if (colour == 0) rowRelaxationSum_[slot] = rowRelaxationCount_[slot] = 0;
    const auto [firstColumn, lastColumn] = ColumnsOfRow(rowColumnRange, r, ncols);
    int c = firstColumn + ((r + firstColumn + colour) & 1);
    for (; c <= lastColumn; c += 2) {
      if (!IsActiveCell(r, c) || Glacier(r, c) >= 1) continue;
      const double fixedHead = in.fixedHead[r][c];
      if (fixedHead != nodata) {
        h[r][c] = hOld[r][c] = hOlder[r][c] = fixedHead;
        continue;
      }
      const double current = h[r][c];
      const double old = hOld[r][c];
      const SorCell cell = BalanceOfCell(l, r, c);
      const double gaussSeidel = GaussSeidelHead(cell, alpha, dt);
      largest = std::max(largest, ConvergenceChange(gaussSeidel, current, top[r][c], old));
      if (adaptive) {
        const double w = AdaptiveRelaxationFactor(gaussSeidel, current, hIt[r][c]);
        h[r][c] = current + w * (gaussSeidel - current);
        hIt[r][c] = current;
        rowRelaxationSum_[slot] += w;
        rowRelaxationCount_[slot] += 1;
      } else {
        h[r][c] = RelaxedHead(gaussSeidel, current, factor);
      }
    }
  }
  return largest;
}

void GroundwaterModel::FinishPointSorSweep(int l) {
  GroundwaterLayerCounters& counters = layers_[static_cast<std::size_t>(l)].counters;
  counters.relaxationSum = counters.relaxationCount = 0;
  const std::size_t rows = RelaxationRows();
  const std::size_t first = rows * static_cast<std::size_t>(l);
  for (std::size_t slot = first; slot < first + rows; ++slot) {
    counters.relaxationSum += rowRelaxationSum_[slot];
    counters.relaxationCount += rowRelaxationCount_[slot];
  }
}

double GroundwaterModel::SweepLineImplicit(int l) {
  const double first = SweepLineImplicitColour(l, 0);
  LayerState& layer = layers_[static_cast<std::size_t>(l)];
  ExchangeGridHalos({{layer.indices[kLayerHead], layer.grids[kLayerHead]},
                     {layer.indices[kLayerOldHead], layer.grids[kLayerOldHead]}});
  return std::max(first, SweepLineImplicitColour(l, 1));
}

namespace {

// Tags of the messages that carry a row's elimination from one process's part of the row
// to the next one's, and the solved head back.
constexpr int kLineForwardTag = 7101;
constexpr int kLineBackTag = 7102;

}  // namespace

double GroundwaterModel::SweepLineImplicitColour(int l, int colour) {
  LayerState& layer = layers_[static_cast<std::size_t>(l)];
  const GroundwaterLayerInputs& in = layer.in;
  const GridMatrix h = layer.grids[kLayerHead];
  const GridMatrix tx = layer.grids[kLayerTransmissivityX];
  const GridMatrix ty = layer.grids[kLayerTransmissivityY];
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  const double alpha = parameters_.alpha;
  const double dt = SubstepSeconds();
  const std::size_t width = static_cast<std::size_t>(ncols) + 2;
  SizeScratch();

  // At least one face of the cell carries water.
  auto connected = [&](int r, int c) {
    return tx[r][c] > 0 || ty[r][c] > 0 || (c > 1 && tx[r][c - 1] > 0) ||
           (r > 1 && ty[r - 1][c] > 0);
  };
  // A cell of this process that the row's equations solve.
  auto solved = [&](int r, int c) {
    return IsActiveCell(r, c) && Glacier(r, c) < 1 && in.fixedHead[r][c] == nodata &&
           connected(r, c);
  };

  // The elimination of one row, column by column: d, y and u are the diagonal, the
  // right-hand side and the upper coefficient after the forward elimination; inRun marks
  // the cells the equations solve, joins[c] that cell c + 1 continues cell c's run.
  struct Row {
    double* d;
    double* y;
    double* u;
    double* inRun;
    double* joins;
  };
  auto rowArrays = [&](double* scratch) {
    return Row{scratch, scratch + width, scratch + 2 * width, scratch + 3 * width,
               scratch + 4 * width};
  };

  // Forward elimination over the columns a..b of row r. A run of the cells before a (on
  // another process) continues into a when `before` holds its last cell's d, y and u.
  // Returns whether cell b lies in a run; joins[a - 1] tells whether a continued one.
  auto forward = [&](int r, int a, int b, const Row& w, const double* before) {
    bool previous = before != nullptr;
    double dPrevious = previous ? before[0] : 0;
    double yPrevious = previous ? before[1] : 0;
    double uPrevious = previous ? before[2] : 0;
    for (int c = a; c <= b; ++c) {
      const bool own = solved(r, c);
      if (!own && IsActiveCell(r, c)) {
        // A cell outside any run keeps its head, or takes its fixed head; an isolated
        // cell gains its fixed flux and leakage over the sub-step.
        if (in.fixedHead[r][c] != nodata)
          h[r][c] = in.fixedHead[r][c];
        else if (!connected(r, c) && Glacier(r, c) < 1) {
          const SorCell cell = BalanceOfCell(l, r, c);
          h[r][c] = cell.old + cell.source * dt / cell.storage;
        }
      }
      const bool joins = own && previous && SameZone(r, c - 1, r, c);
      w.joins[c - 1] = joins ? 1 : 0;
      // A run that ends takes the head its east neighbour has.
      if (previous && !joins && c > a) w.y[c - 1] -= w.u[c - 1] * h[r][c];
      w.inRun[c] = own ? 1 : 0;
      previous = own;
      if (!own) continue;
      // The point SOR's cell balance, with the heads of the row unknown.
      const SorCell cell = BalanceOfCell(l, r, c);
      const RowCellEquation equation = RowEquation(cell, alpha, dt);
      const double west = cell.faces[3].conductance;
      w.u[c] = -alpha * cell.faces[1].conductance;
      w.d[c] = equation.diagonal;
      w.y[c] = equation.known;
      if (joins) {
        EliminateRow(-alpha * west, dPrevious, uPrevious, yPrevious, w.d[c], w.y[c]);
      } else if (west > 0) {
        // A run starts: its west neighbour enters with the head it has.
        w.y[c] += alpha * west * h[r][c - 1];
      }
      dPrevious = w.d[c];
      yPrevious = w.y[c];
      uPrevious = w.u[c];
    }
    return previous;
  };
  // The east neighbour of a run that ends at the row part's last cell b.
  auto closeRun = [&](int r, int b, const Row& w) {
    if (w.u[b] != 0) w.y[b] -= w.u[b] * h[r][b + 1];
  };
  // Back substitution over the columns b..a; `after` is the head of cell b + 1 where it
  // continues b's run (on another process). Returns the largest change.
  auto backward = [&](int r, int a, int b, const Row& w, const double* after) {
    double largest = 0;
    double next = after != nullptr ? *after : 0;
    bool joined = after != nullptr;
    for (int c = b; c >= a; --c) {
      if (c < b) joined = w.joins[c] != 0;
      if (w.inRun[c] == 0) continue;
      const double x = SubstitutedValue(w.d[c], w.y[c], w.u[c], joined ? next : 0);
      largest = std::max(largest, std::fabs(x - h[r][c]));
      h[r][c] = x;
      next = x;
    }
    return largest;
  };

  double largest = 0;
  // Red-black order of the rows: a row reads only rows of the other colour, so the heads
  // do not depend on how rows are shared among threads. A row wholly on this process is
  // solved here at once.
#pragma omp parallel for schedule(dynamic, 1) reduction(max : largest)
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    if ((r & 1) != colour || lineRowSlot_[static_cast<std::size_t>(r - geometry.FirstOwnRow)] >= 0)
      continue;
    const Row w = rowArrays(sweepScratch_[static_cast<std::size_t>(omp_get_thread_num())].data());
    const auto [firstColumn, lastColumn] = ColumnsOfRow(rowColumnRange, r, ncols);
    if (firstColumn > lastColumn) continue;
    if (forward(r, firstColumn, lastColumn, w, nullptr)) closeRun(r, lastColumn, w);
    largest = std::max(largest, backward(r, firstColumn, lastColumn, w, nullptr));
  }
  if (lineSharedRows_.empty()) return largest;

  // A row that several processes share is solved as a whole all the same: each process
  // eliminates its parts of the row and hands the state of an open run to the process of
  // the next part, which hands the solved head back. Every process takes the rows in
  // ascending order for the elimination and in descending order for the heads, so that
  // each waits only for a part that comes before its own.
  auto owner = [&](int r, int c) { return static_cast<int>(mpiRegions[r][c]); };
  auto foreign = [&](int r, int c) {
    return c >= 1 && c <= ncols && HasZone(r, c) && !IsOwnedHere(r, c);
  };
  // Visits the parts [a, b] of row r that this process holds, west to east or east to west:
  // its cells between the cells of other processes, from its first to its last own cell,
  // so that a part meets another process's part exactly where their cells touch.
  auto parts = [&](int r, bool eastward, auto&& visit) {
    const auto [firstColumn, lastColumn] = ColumnsOfRow(rowColumnRange, r, ncols);
    if (eastward) {
      for (int c = firstColumn; c <= lastColumn;) {
        if (!IsActiveCell(r, c)) {
          ++c;
          continue;
        }
        int b = c;
        while (b + 1 <= lastColumn && !foreign(r, b + 1)) ++b;
        const int next = b + 1;
        while (!IsActiveCell(r, b)) --b;
        visit(c, b);
        c = next;
      }
    } else {
      for (int c = lastColumn; c >= firstColumn;) {
        if (!IsActiveCell(r, c)) {
          --c;
          continue;
        }
        int a = c;
        while (a - 1 >= firstColumn && !foreign(r, a - 1)) --a;
        const int next = a - 1;
        while (!IsActiveCell(r, a)) ++a;
        visit(a, c);
        c = next;
      }
    }
  };
  // The arrays a shared row keeps from its elimination to its heads.
  auto sharedRow = [&](int r) {
    const auto slot = lineRowSlot_[static_cast<std::size_t>(r - geometry.FirstOwnRow)];
    return rowArrays(lineSharedScratch_.data() + 5 * width * static_cast<std::size_t>(slot));
  };
  std::vector<MPI_Request>& requests = lineRequests_;
  requests.clear();
  std::size_t buffer = 0;
  auto sendBuffer = [&]() { return lineSendBuffers_.data() + 4 * buffer++; };
  for (const int r : lineSharedRows_) {
    if ((r & 1) != colour) continue;
    const Row w = sharedRow(r);
    parts(r, true, [&](int a, int b) {
      double before[4] = {0, 0, 0, 0};
      bool open = false;
      if (foreign(r, a - 1)) {
        MPI_Recv(before, 4, MPI_DOUBLE, owner(r, a - 1), kLineForwardTag, MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
        open = before[3] != 0;
      }
      const bool last = forward(r, a, b, w, open ? before : nullptr);
      if (foreign(r, b + 1)) {
        double* out = sendBuffer();
        out[0] = w.d[b];
        out[1] = w.y[b];
        out[2] = w.u[b];
        out[3] = last ? 1 : 0;
        requests.emplace_back();
        MPI_Isend(out, 4, MPI_DOUBLE, owner(r, b + 1), kLineForwardTag, MPI_COMM_WORLD,
                  &requests.back());
      } else if (last) {
        closeRun(r, b, w);
      }
    });
  }
  MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
  requests.clear();
  buffer = 0;
  for (auto row = lineSharedRows_.rbegin(); row != lineSharedRows_.rend(); ++row) {
    const int r = *row;
    if ((r & 1) != colour) continue;
    const Row w = sharedRow(r);
    parts(r, false, [&](int a, int b) {
      double after[2] = {0, 0};
      bool joined = false;
      if (foreign(r, b + 1)) {
        MPI_Recv(after, 2, MPI_DOUBLE, owner(r, b + 1), kLineBackTag, MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
        joined = after[0] != 0;
        if (!joined && w.inRun[b] != 0) closeRun(r, b, w);
      }
      largest = std::max(largest, backward(r, a, b, w, joined ? after + 1 : nullptr));
      if (foreign(r, a - 1)) {
        double* out = sendBuffer();
        out[0] = w.joins[a - 1];
        out[1] = h[r][a];
        requests.emplace_back();
        MPI_Isend(out, 2, MPI_DOUBLE, owner(r, a - 1), kLineBackTag, MPI_COMM_WORLD,
                  &requests.back());
      }
    });
  }
  MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
  return largest;
}

void GroundwaterModel::ComputeFlows() {
  const int n = parameters_.layerCount;
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  for (int l = 1; l <= n; ++l) {
    LayerState& layer = layers_[static_cast<std::size_t>(l)];
    const GroundwaterLayerInputs& in = layer.in;
    const GridMatrix h = layer.grids[kLayerHead];
    const GridMatrix fx = layer.grids[kLayerFlowX];
    const GridMatrix fy = layer.grids[kLayerFlowY];
#pragma omp parallel for schedule(dynamic, 1)
    for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
      const auto [first, last] = ColumnsOfRow(rowColumnRange, r, ncols);
      for (int c = first; c <= last; ++c) {
        if (!OnThisProcess(r, c)) continue;
        // Outside the zones there is no flow to write, as on every process count.
        if (!HasZone(r, c)) {
          fx[r][c] = fy[r][c] = nodata;
          continue;
        }
        if (Glacier(r, c) >= 1) {
          fx[r][c] = fy[r][c] = 0;
          continue;
        }
        // Darcy velocities from the cell's own conductivity, positive east and south.
        if (c == ncols)
          fx[r][c] = 0;
        else if (!HasZone(r, c + 1))
          fx[r][c] = nodata;
        else if (Glacier(r, c + 1) < 1)
          fx[r][c] = DarcyVelocity(h[r][c], h[r][c + 1], in.conductivityX[r][c], CellSizeX(r, c));
        else
          fx[r][c] = 0;
        if (r == nrows)
          fy[r][c] = 0;
        else if (!HasZone(r + 1, c))
          fy[r][c] = nodata;
        else if (Glacier(r + 1, c) < 1)
          fy[r][c] = DarcyVelocity(h[r][c], h[r + 1][c], in.conductivityY[r][c], CellSizeY(r, c));
        else
          fy[r][c] = 0;
      }
    }
  }
}

}  // namespace hydmo
