// The numerical core of the groundwater model: face transmissivities, one sweep of
// point successive over-relaxation, one sweep of line relaxation and the cell flows. Every
// loop runs over the own rows of the process, one row per chunk on the threads.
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
  const GroundwaterLayerInputs& first = layers_[1].in;
  const GridMatrix h = layer.grids[kLayerHead];
  const GridMatrix hOld = layer.grids[kLayerOldHead];
  const GridMatrix hOlder = layer.grids[kLayerOlderHead];
  const GridMatrix hIt = layer.grids[kLayerIterationHead];
  const GridMatrix top = layer.grids[kLayerUpperLimit];
  const GridMatrix tx = layer.grids[kLayerTransmissivityX];
  const GridMatrix ty = layer.grids[kLayerTransmissivityY];
  const GridMatrix leakage = layer.grids[kLayerLeakage];
  const GridMatrix leakageAbove =
      l > 1 ? layers_[static_cast<std::size_t>(l) - 1].grids[kLayerLeakage] : nullptr;
  const int nrows = geometry.nrows;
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
      const double dx = CellSizeX(r, c);
      const double dy = CellSizeY(r, c);
      const double current = h[r][c];
      const double old = hOld[r][c];
      SorCell cell;
      cell.current = current;
      cell.old = old;
      cell.storage = CellStorage(first.storage[r][c], in.storage[r][c], old, top[r][c]);
      const double q = in.fixedFlux[r][c] > nodata ? in.fixedFlux[r][c] : 0;
      const double v = leakage[r][c] - (leakageAbove != nullptr ? leakageAbove[r][c] : 0);
      cell.source = q + v;
      cell.area = dx * dy;
      auto face = [&](double conductance, int r2, int c2) {
        return SorFace{conductance, h[r2][c2], hOld[r2][c2]};
      };
      const SorFace none{0, current, current};
      cell.faces[0] = r > 1 ? face(dx / dy * ty[r - 1][c], r - 1, c) : none;
      cell.faces[1] = c < ncols ? face(dy / dx * tx[r][c], r, c + 1) : none;
      cell.faces[2] = r < nrows ? face(dx / dy * ty[r][c], r + 1, c) : none;
      cell.faces[3] = c > 1 ? face(dy / dx * tx[r][c - 1], r, c - 1) : none;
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

double GroundwaterModel::SweepLineImplicitColour(int l, int colour) {
  LayerState& layer = layers_[static_cast<std::size_t>(l)];
  const GroundwaterLayerInputs& in = layer.in;
  const GroundwaterLayerInputs& first = layers_[1].in;
  const GridMatrix h = layer.grids[kLayerHead];
  const GridMatrix hOld = layer.grids[kLayerOldHead];
  const GridMatrix top = layer.grids[kLayerUpperLimit];
  const GridMatrix tx = layer.grids[kLayerTransmissivityX];
  const GridMatrix ty = layer.grids[kLayerTransmissivityY];
  const GridMatrix leakage = layer.grids[kLayerLeakage];
  const GridMatrix leakageAbove =
      l > 1 ? layers_[static_cast<std::size_t>(l) - 1].grids[kLayerLeakage] : nullptr;
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  const double alpha = parameters_.alpha;
  const double dt = SubstepSeconds();
  const std::size_t width = static_cast<std::size_t>(ncols) + 2;
  SizeScratch();

  // Fixed flux and leakage from the layers above and below (m/s into the layer), as the
  // point SOR takes them.
  auto source = [&](int r, int c) {
    const double q = in.fixedFlux[r][c] != nodata ? in.fixedFlux[r][c] : 0;
    return q + leakage[r][c] - (leakageAbove != nullptr ? leakageAbove[r][c] : 0);
  };

  // The coefficient the point SOR and the balance store with.
  auto storage = [&](int r, int c) {
    return CellStorage(first.storage[r][c], in.storage[r][c], hOld[r][c], top[r][c]);
  };

  // At least one face of the cell carries water.
  auto connected = [&](int r, int c) {
    return tx[r][c] > 0 || ty[r][c] > 0 || (c > 1 && tx[r][c - 1] > 0) ||
           (r > 1 && ty[r - 1][c] > 0);
  };

  double largest = 0;
  // Red-black order of the rows: a row reads only rows of the other colour, so the heads
  // do not depend on how rows are shared among threads and processes.
#pragma omp parallel for schedule(dynamic, 1) reduction(max : largest)
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    if ((r & 1) != colour) continue;
    double* scratch = sweepScratch_[static_cast<std::size_t>(omp_get_thread_num())].data();
    double* lower = scratch;
    double* diagonal = scratch + width;
    double* upper = scratch + 2 * width;
    double* rhs = scratch + 3 * width;
    double* solution = scratch + 4 * width;
    const auto [firstColumn, lastColumn] = ColumnsOfRow(rowColumnRange, r, ncols);
    int m = firstColumn;
    while (m <= lastColumn) {
      const bool starts = IsActiveCell(r, m) && Glacier(r, m) < 1 && in.fixedHead[r][m] == nodata &&
                          connected(r, m);
      if (!starts) {
        // A cell outside any run keeps its head, or takes its fixed head; an isolated
        // cell gains its fixed flux and leakage over the sub-step.
        if (IsActiveCell(r, m)) {
          if (in.fixedHead[r][m] != nodata)
            h[r][m] = in.fixedHead[r][m];
          else if (!connected(r, m) && Glacier(r, m) < 1)
            h[r][m] = hOld[r][m] + source(r, m) * dt / storage(r, m);
        }
        ++m;
        continue;
      }
      int end = m;
      while (end + 1 <= lastColumn) {
        const int next = end + 1;
        if (in.fixedHead[r][next] != nodata || !IsActiveCell(r, next) || Glacier(r, next) >= 1 ||
            !SameZone(r, m, r, next) || !connected(r, next))
          break;
        end = next;
      }
      const int count = end - m + 1;
      for (int k = 0; k < count; ++k) {
        const int c = m + k;
        const double dx = CellSizeX(r, c);
        const double dy = CellSizeY(r, c);
        const double area = dx * dy;
        const double s = storage(r, c);
        const double old = hOld[r][c];
        // The point SOR's cell balance, with the heads of the row unknown and those of the
        // rows above and below as they stand:
        //   A·S·(h − h_old)/dt = Σ C_k·(α·(h_k − h) + (1 − α)·(h_old,k − h_old)) + A·(q + V).
        const double north = r > 1 ? dx / dy * ty[r - 1][c] : 0;
        const double south = r < nrows ? dx / dy * ty[r][c] : 0;
        const double east = c < ncols ? dy / dx * tx[r][c] : 0;
        const double west = c > 1 ? dy / dx * tx[r][c - 1] : 0;
        double known = area * (source(r, c) + s * old / dt);
        if (north > 0)
          known += north * (alpha * h[r - 1][c] + (1 - alpha) * (hOld[r - 1][c] - old));
        if (south > 0)
          known += south * (alpha * h[r + 1][c] + (1 - alpha) * (hOld[r + 1][c] - old));
        if (east > 0) known += east * (1 - alpha) * (hOld[r][c + 1] - old);
        if (west > 0) known += west * (1 - alpha) * (hOld[r][c - 1] - old);
        diagonal[k] = area * s / dt + alpha * (north + south + east + west);
        // A neighbour outside the run enters with the head it has.
        lower[k] = -alpha * west;
        if (k == 0) {
          if (west > 0) known += alpha * west * h[r][c - 1];
          lower[k] = 0;
        }
        upper[k] = -alpha * east;
        if (k == count - 1) {
          if (east > 0) known += alpha * east * h[r][c + 1];
          upper[k] = 0;
        }
        rhs[k] = known;
      }
      SolveTridiagonal(lower, diagonal, upper, rhs, solution, count);
      for (int k = 0; k < count; ++k) {
        double& head = h[r][m + k];
        largest = std::max(largest, std::fabs(solution[k] - head));
        head = solution[k];
      }
      m = end + 1;
    }
  }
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
