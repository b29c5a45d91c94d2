/*
 * Carries the tracer columns of one soil cell through a coupling sub-step in arrays that belong to
 * the thread. Load copies the columns in and clears the outflow sums. Each solver sub-step then
 * saves the columns, sets the part below the table if there is a groundwater model, adds the
 * surface input, and calls Move once its water iteration is accepted. Move adds to the outflow
 * sums, so they span the sub-steps until Store writes the results to the grids. Tracers count from
 * 1.
 */
#include "soil/soil_column_solutes.h"

#include <algorithm>

namespace hydmo {

namespace {

constexpr double kMmPerM = 1000;

double At(GridMatrix g, int r, int c) {
  return g != nullptr ? g[r][c] : 0.0;
}

}  // namespace

void SoilSoluteGrids::Resize(int tracerCount) {
  count = tracerCount;
  // One element more than the tracers, as index 0 is unused: 3 tracers give 4 elements. Every
  // pointer is reset to null, so the grids must be set after this call.
  const size_t n = static_cast<size_t>(tracerCount) + 1;
  tracers.assign(n, SoluteTracer{});
  stacks.assign(n, nullptr);
  arrival.assign(n, nullptr);
  siltingUp.assign(n, nullptr);
  groundwater.assign(n, nullptr);
  directRunoff.assign(n, nullptr);
  interflow.assign(n, nullptr);
}

void CellSolutes::Load(const SoilSoluteGrids& s, int r, int c, int layers) {
  const size_t values = static_cast<size_t>(s.count + 1) * static_cast<size_t>(layers + 1);
  const size_t outflows = static_cast<size_t>(s.count + 1) * kOutflows;
  layers_ = layers;
  // Sized once per thread: later cells of the same counts reuse the arrays.
  if (values_.size() != values) values_.assign(values, 0.0);
  if (work_.size() != static_cast<size_t>(SoluteWorkSize(layers)))
    work_.assign(static_cast<size_t>(SoluteWorkSize(layers)), 0.0);
  if (out_.size() != outflows) {
    out_.assign(outflows, 0.0);
    water_.assign(outflows, 0.0);
  }
  // Move only adds to these sums, so without clearing them the previous cell's outflows would leak
  // into this one.
  std::fill(out_.begin(), out_.end(), 0.0);
  std::fill(water_.begin(), water_.end(), 0.0);
  for (int t = 1; t <= s.count; ++t) {
    // The stack is read without a null check, unlike the grids that go through At: each tracer
    // 1..count needs one.
    const double* stack = s.stacks[static_cast<size_t>(t)][r][c];
    std::copy(stack, stack + layers + 1, Column(t));
  }
}

void CellSolutes::SetBelowTable(const SoilSoluteGrids& s, int r, int c, const double* theta,
                                const double* dz, int G) {
  for (int t = 1; t <= s.count; ++t) {
    const size_t tt = static_cast<size_t>(t);
    SetTracerBelowTable(s.tracers[tt], Column(t), theta, dz, G, layers_,
                        At(s.groundwater[tt], r, c));
  }
}

void CellSolutes::AddAtSurface(const SoilSoluteGrids& s, int r, int c, SurfaceTracerInput in) {
  for (int t = 1; t <= s.count; ++t) {
    const size_t tt = static_cast<size_t>(t);
    // The input is a by-value copy, so each tracer can overwrite the concentration while sharing
    // the water amounts.
    in.arrivalConcentration = At(s.arrival[tt], r, c);
    AddTracerAtSurface(s.tracers[tt], Column(t)[0], in);
  }
}

void CellSolutes::Move(const SoilSoluteGrids& s, int r, int c, SoluteColumnFlows f,
                       const SoluteSubstep& x, SoluteSignalReport signal) {
  // Turns a rate in m/s into mm over the sub-step: 1e-6 m/s for 600 s gives 0.6 mm.
  const double scale = kMmPerM * x.dt;
  f.dt = x.dt;
  f.surfaceWater = x.surfaceWater;
  f.baseflow = x.baseflow;
  f.exfiltrationTotal = x.exfiltration;
  f.groundwaterModel = x.groundwaterModel;
  f.interflowTotal = 0;
  double depth = 0;
  for (int k = 1; k <= f.layerCount; ++k) {
    f.interflowTotal += f.qi[k];
    depth += f.dz[k];
  }
  f.aquiferBelowProfile =
      x.groundwaterModel && s.aquiferThickness != nullptr ? s.aquiferThickness[r][c] - depth : 0;
  // The water that carried each outflow, mm: weights of an evaporating tracer's mean.
  const double carried[kOutflows] = {0, f.interflowTotal * scale, x.baseflow * scale,
                                     x.exfiltration * scale};
  for (int t = 1; t <= s.count; ++t) {
    const size_t tt = static_cast<size_t>(t);
    const SoluteTracer& tracer = s.tracers[tt];
    double* column = Column(t);
    double cGw = At(s.groundwater[tt], r, c);
    signal.tracer = t;
    const SoluteColumnOutflows out = MixTracersInColumn(
        tracer, f, column, work_.data(),
        x.riverConcentrations != nullptr ? x.riverConcentrations[t] : 0, cGw, signal);
    // Without a grid, cGw started at 0 and its value is dropped here.
    if (x.groundwaterModel && s.groundwater[tt] != nullptr) s.groundwater[tt][r][c] = cGw;

    double runoff = 0, water = 0;
    if (!x.ponding) {
      runoff = TracerDirectRunoff(tracer, column[0], x.runoffRate, scale);
      water = x.runoffRate * scale;
      if (x.siltingUp > 0 && s.siltingUp[tt] != nullptr) {
        runoff = AddSiltingUpTracer(tracer, runoff, x.runoffRate, x.siltingUp,
                                    s.siltingUp[tt][r][c], scale);
        // The silting-up water is already in mm, so it is not scaled.
        water += x.siltingUp;
      }
    } else {
      runoff = TracerPondingOverflow(tracer, column[0], x.pondedWater, x.maxPonding, x.overflowRate,
                                     scale);
      water = x.overflowRate * scale;
    }
    const double values[kOutflows] = {runoff, out.interflow, out.recharge, out.exfiltration};
    for (int k = 0; k < kOutflows; ++k) {
      const double w = k == 0 ? water : carried[k];
      if (tracer.evaporating) {
        // Concentrations cannot be summed over sub-steps, so each is weighted by its water in mm;
        // Store divides by the summed weight.
        out_[Slot(t, k)] += values[k] * w;
        water_[Slot(t, k)] += w;
      } else {
        out_[Slot(t, k)] += values[k];
      }
    }
  }
}

// Each halving depth has its own block: with 44 values, depth 2 starts at 88 and needs 132. The
// outflow sums are not kept, because Move runs only after the last possible restart.
void CellSolutes::Save(int depth) {
  const size_t size = values_.size();
  const size_t need = static_cast<size_t>(depth + 1) * size;
  // Grows once per thread to the deepest halving it meets.
  if (saved_.size() < need) saved_.resize(need);
  std::copy(values_.begin(), values_.end(),
            saved_.begin() + static_cast<std::ptrdiff_t>(depth * size));
}

// Needs an earlier Save at the same depth, with the counts of Load unchanged.
void CellSolutes::Restore(int depth) {
  const auto from =
      saved_.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(depth) * values_.size());
  std::copy(from, from + static_cast<std::ptrdiff_t>(values_.size()), values_.begin());
}

void CellSolutes::Store(const SoilSoluteGrids& s, int r, int c) const {
  for (int t = 1; t <= s.count; ++t) {
    const size_t tt = static_cast<size_t>(t);
    const double* column = &values_[Offset(t)];
    std::copy(column, column + layers_ + 1, s.stacks[tt][r][c]);
    auto value = [&](int k) {
      if (!s.tracers[tt].evaporating) return out_[Slot(t, k)];
      const double w = water_[Slot(t, k)];
      // 2 mm at 3 and 6 mm at 1 give 12 / 8 = 1.5; an outflow without water gives 0 instead of a
      // division by zero.
      return w > 0 ? out_[Slot(t, k)] / w : 0.0;
    };
    if (s.directRunoff[tt] != nullptr) s.directRunoff[tt][r][c] = value(0);
    if (s.interflow[tt] != nullptr) s.interflow[tt][r][c] = value(1);
  }
}

}  // namespace hydmo
