// Per-cell work of the groundwater model: the transmissivity of a face between two
// cells of a layer, the point successive over-relaxation update of one head, the
// tridiagonal solve of a line-implicit run, the leakage between two layers, the water
// balance of a cell and the mixing of its tracers. Values in, values out: no grids, no
// MPI, no files, so that a test can call each on one cell.
#pragma once

#include <algorithm>
#include <cmath>

namespace hydmo {

inline constexpr double kConfinedMargin = 0.01;       // m above the layer top: confined
inline constexpr double kConfinedChangeWeight = 0.2;  // share of a full layer's change
inline constexpr double kMaxRelaxationFactor = 2;     // adaptive over-relaxation cap
inline constexpr double kMaxLeakageHeadDifference =
    1;  // m, largest head difference driving leakage
inline constexpr double kSurfaceTableBand =
    0.001;  // m, a table this near the surface holds the pond
inline constexpr double kMillimetresPerMetre = 1000;       // mm/m
inline constexpr double kControlPointOutsideGrid = -8888;  // neighbour head outside the grid
inline constexpr double kMaxHeadFromSurface = 10000;       // m, above or below the surface

// A head the model can work with: a number within 10 km of the land surface, deeper than
// any aquifer and higher than any artesian head.
inline bool IsPlausibleHead(double head, double elevation) {
  return std::fabs(head - elevation) <= kMaxHeadFromSurface;
}

// One side of a face: the values of one of the two cells it separates.
struct AquiferSide {
  double conductivity = 0;         // m/s across the face
  double thickness = 0;            // m, layer thickness b
  double unconfinedThickness = 0;  // m, b less the frozen depth (layer 1), else b
  double head = 0;                 // m
  double top = 0;                  // m, upper limit of the layer
  double glacier = 0;              // glacier fraction 0..1
};

// Transmissivity (m²/s) of one side: K·b when the head stands at least 0.01 m above the
// layer top (confined), else K times the saturated thickness h − top + b (0 or less
// for a dry cell).
inline double SideTransmissivity(const AquiferSide& s) {
  if (s.head >= s.top + kConfinedMargin) return s.conductivity * s.thickness;
  return s.conductivity * (s.head - s.top + s.unconfinedThickness);
}

// Transmissivity of the face between a cell and its east or south neighbour: the
// harmonic mean of the two sides (two cells in series). A side with a glacier share
// carries nothing; a dry side takes the wet side's value when water flows into it.
// usable: the neighbour lies in the grid, has zone data and, where flow between zones
// is cut, the cell's zone.
inline double FaceTransmissivity(const AquiferSide& cell, const AquiferSide& next, bool usable) {
  double t = cell.glacier > 0 ? 0 : SideTransmissivity(cell);
  double tNext = (!usable || next.glacier > 0) ? 0 : SideTransmissivity(next);
  if (t <= 0 && tNext > 0 && next.head > cell.head && cell.conductivity > 0 && cell.glacier == 0)
    t = tNext;
  else if (t <= 0)
    t = 0;
  if (tNext <= 0 && usable && t > 0 && cell.head > next.head && next.conductivity > 0 &&
      next.glacier == 0)
    tNext = t;
  else if (tNext <= 0)
    tNext = 0;
  return t + tNext > 0 ? 2 * t * tNext / (t + tNext) : 0;
}

// Storage coefficient of a cell in a sub-step, the same in both solvers and the balance:
// a layer that is not full (its head at the sub-step's start below its top) fills and
// drains its pores, with the drainable storage of the first layer; a full one stores
// with its own coefficient (elastic where it is confined). In the first layer both are S_1.
inline double CellStorage(double storageFirstLayer, double ownStorage, double oldHead, double top) {
  return oldHead < top ? storageFirstLayer : ownStorage;
}

// One face of a cell in the point-SOR update. A face without neighbour has conductance 0.
struct SorFace {
  double conductance = 0;  // m²/s: transmissivity · width / distance
  double head = 0;         // neighbour head of this iteration, m
  double oldHead = 0;      // neighbour head at the start of the sub-step, m
};

// The cell's terms of one point-SOR update, faces north, east, south, west.
struct SorCell {
  double current = 0;  // h_c, m
  double old = 0;      // h_old, m
  double storage = 0;  // storage coefficient S
  double source = 0;   // q + leakage balance, m/s (positive into the layer)
  double area = 0;     // m²
  SorFace faces[4];
};

// The Gauss-Seidel head of a cell from its time-weighted balance
//   A·S·(h − h_old)/dt = Σ C_k·(α·(h_k − h) + (1 − α)·(h_old,k − h_old)) + A·(q + V),
// with α the weight of the new heads (1 fully implicit, 0 explicit).
inline double GaussSeidelHead(const SorCell& c, double alpha, double dt) {
  double weighted = 0;
  double conductance = 0;
  for (const SorFace& f : c.faces) {
    weighted += f.conductance * ((1 - alpha) * f.oldHead + alpha * f.head);
    conductance += f.conductance;
  }
  return (weighted - (1 - alpha) * c.old * conductance +
          c.area * (c.source + c.storage * c.old / dt)) /
         (c.area * c.storage / dt + alpha * conductance);
}

// Largest transmissivity (m²/s) one side of a face can reach: K·b confined, and less than
// K·(b + 0.01 m) unconfined, however its head moves.
inline double SideTransmissivityBound(double conductivity, double thickness) {
  return conductivity * (thickness + kConfinedMargin);
}

// The smallest time weight with which the heads of a sub-step cannot swing ever wider.
// stiffness: the largest dt·ΣC/(A·S) of a cell (its conductances over its storage); twice
// it bounds every rate of the lateral terms (Gershgorin), and the weighted scheme damps a
// rate μ·dt when (1 − 2·alpha)·μ·dt ≤ 2 (theta-method stability): from 1/2 on always.
inline double SmallestStableAlpha(double stiffness) {
  if (!(stiffness > 0)) return 0;
  return std::max(0.0, 0.5 - 0.5 / stiffness);
}

// The same cell balance where the line relaxation solves the cell's row at once: the heads
// of the west and east neighbours (faces 3 and 1) unknown, those across the rows (faces 0
// and 2) as they stand,
//   diagonal·h − α·C_W·h_W − α·C_E·h_E = known.
struct RowCellEquation {
  double diagonal = 0;
  double known = 0;
};
inline RowCellEquation RowEquation(const SorCell& c, double alpha, double dt) {
  const SorFace& north = c.faces[0];
  const SorFace& east = c.faces[1];
  const SorFace& south = c.faces[2];
  const SorFace& west = c.faces[3];
  double known = c.area * (c.source + c.storage * c.old / dt);
  for (const SorFace* f : {&north, &south})
    if (f->conductance > 0)
      known += f->conductance * (alpha * f->head + (1 - alpha) * (f->oldHead - c.old));
  for (const SorFace* f : {&east, &west})
    if (f->conductance > 0) known += f->conductance * (1 - alpha) * (f->oldHead - c.old);
  const double conductance =
      north.conductance + south.conductance + east.conductance + west.conductance;
  return {c.area * c.storage / dt + alpha * conductance, known};
}

// The change a cell adds to the convergence test: |h_gs − h_c|, a fifth of it where the
// layer is full (the top at or below the old head), since a confined head moves little water.
inline double ConvergenceChange(double gaussSeidel, double current, double top, double old) {
  const double d = std::fabs(gaussSeidel - current);
  return top <= old ? d * kConfinedChangeWeight : d;
}

// Adaptive over-relaxation from the last two iterates: 1 + (h_gs − h_c)/(h_c − h_it),
// 1 when the head did not move or the factor is not above 0, at most 2.
inline double AdaptiveRelaxationFactor(double gaussSeidel, double current, double previous) {
  if (current == previous) return 1;
  const double w = 1 + (gaussSeidel - current) / (current - previous);
  if (w <= 0) return 1;
  return std::min(w, kMaxRelaxationFactor);
}

// Relaxed head h_c + w·(h_gs − h_c); the Gauss-Seidel head itself for w = 1.
inline double RelaxedHead(double gaussSeidel, double current, double factor) {
  return factor != 1 ? current + factor * (gaussSeidel - current) : gaussSeidel;
}

// Leakage (m/s, positive up into the upper layer) between a layer and the one below it
// with leakage factor (1/s): driven by the head difference, or by the height of the upper
// head above an unconfined lower layer's top, at most 1 m of difference. The rate is fixed
// over the sub-step of dt seconds, so it is bounded by what the layers can exchange in it
// with their storage coefficients: no more than evens out the two heads, and from above
// an unconfined lower layer no more than the upper one holds above that layer's top. A
// larger rate would draw water the upper layer (the soil column) does not hold.
inline double LeakageRate(double upperHead, double lowerHead, double lowerTop, double factor,
                          double upperStorage, double lowerStorage, double dt) {
  double dh = 0;
  double held = 0;  // m of water the layers can exchange over the sub-step
  const double sum = upperStorage + lowerStorage;
  const double even = sum > 0 ? upperStorage * lowerStorage / sum : 0;
  if (upperHead < lowerHead || lowerTop <= lowerHead) {
    dh = lowerHead - upperHead;
    held = std::fabs(dh) * even;
  } else {
    dh = std::min(lowerTop - upperHead, 0.0);
    held = std::min(-dh * upperStorage, (upperHead - lowerHead) * even);
  }
  const double rate =
      std::clamp(dh, -kMaxLeakageHeadDifference, kMaxLeakageHeadDifference) * factor;
  const double bound = held / dt;
  return std::clamp(rate, -bound, bound);
}

// Head of the first layer from the soil model's table: elevation + distance, with the
// ponded water (mm) on top where the table reaches the surface, or else the surface
// storage of silted-up soil (mm) when above 0.
inline double FirstLayerHead(double elevation, double distance, bool pondInUse, double pond,
                             bool siltingInUse, double silting) {
  double h = elevation + distance;
  if (std::fabs(distance) < kSurfaceTableBand) {
    if (pondInUse)
      h += pond / kMillimetresPerMetre;
    else if (siltingInUse && silting > 0)
      h += silting / kMillimetresPerMetre;
  }
  return h;
}

// The two steps of the Thomas algorithm for lower·x[m−1] + diagonal·x[m] + upper·x[m+1] = rhs,
// one row at a time, so that a row's elimination can go on where another process left it.
// Forward: row m's diagonal and rhs after eliminating x[m−1], whose row was left with
// previousDiagonal, previousRhs and its upper coefficient previousUpper.
inline void EliminateRow(double lower, double previousDiagonal, double previousUpper,
                         double previousRhs, double& diagonal, double& rhs) {
  const double factor = lower / previousDiagonal;
  diagonal -= factor * previousUpper;
  rhs -= factor * previousRhs;
}

// Backward: x[m] of an eliminated row from x[m+1] (the last row of a system: next 0).
inline double SubstitutedValue(double diagonal, double rhs, double upper, double next) {
  return (rhs - upper * next) / diagonal;
}

// Volumes of one sub-step of a cell (m³, positive into the cell).
struct CellVolumes {
  double stored = 0;  // A: water in the layer at the start of the sub-step
  double north = 0;   // B
  double east = 0;    // D
  double south = 0;   // E
  double west = 0;    // F
  double above = 0;   // G: from the layer above
  double below = 0;   // H: from the layer below
  double Total() const { return stored + north + east + south + west + above + below; }
};

// Water stored at the start of the sub-step (m³), the volume the tracers mix into:
// area · S_1 · the saturated thickness, the whole layer where the old head is at or above
// its top. S_1, the first layer's drainable storage, stands for the water in the pores of
// every layer; a lower layer's own coefficient may be an elastic one, far smaller.
inline double StoredVolume(double area, double storageFirstLayer, double oldHead, double top,
                           double thickness) {
  const double saturated = oldHead >= top ? thickness : oldHead - top + thickness;
  return area * storageFirstLayer * std::max(saturated, 0.0);
}

// Volume through one face in a sub-step (Darcy) as the solvers move it: the head gradient
// weighted like theirs, alpha of the new heads and 1 − alpha of those at the sub-step's
// start, · transmissivity · width · dt.
inline double FaceVolume(double neighbourHead, double head, double neighbourOldHead, double oldHead,
                         double alpha, double distance, double transmissivity, double width,
                         double dt) {
  const double difference =
      alpha * (neighbourHead - head) + (1 - alpha) * (neighbourOldHead - oldHead);
  return difference / distance * transmissivity * width * dt;
}

// Balance of a cell (mm per sub-step): storage change minus net inflow.
inline double BalanceMillimetres(double head, double oldHead, double storage, const CellVolumes& v,
                                 double area) {
  return ((head - oldHead) * storage - (v.Total() - v.stored) / area) * kMillimetresPerMetre;
}

// Darcy velocity (m/s) from a cell toward its neighbour.
inline double DarcyVelocity(double head, double nextHead, double conductivity, double distance) {
  return (head - nextHead) * conductivity / distance;
}

// Whether a cell's head swings: its last two increments exceed the tolerance with
// opposite signs.
inline bool IsOscillating(double previousIncrement, double increment, double tolerance) {
  return (previousIncrement > tolerance && increment < -tolerance) ||
         (previousIncrement < -tolerance && increment > tolerance);
}

// Tracer concentration of a cell after mixing (upwind with what the cell holds): its stored
// water at its own concentration and each inflow at the concentration of the water it
// carries, mixed; the outflows leave at that mixture, so a cell never gives more of a
// tracer than it holds and its concentration stays within those it mixes. A cell without
// water keeps its concentration. carried: north, east, south, west, above, below.
inline double MixedTracerConcentration(const CellVolumes& v, double own, const double carried[6]) {
  const double volumes[6] = {v.north, v.east, v.south, v.west, v.above, v.below};
  double water = v.stored;
  double mass = v.stored * own;
  for (int k = 0; k < 6; ++k) {
    if (!(volumes[k] > 0)) continue;
    water += volumes[k];
    mass += volumes[k] * carried[k];
  }
  return water > 0 ? mass / water : own;
}

}  // namespace hydmo
