#include "soil/soil_solutes.h"

#include <algorithm>
#include <cmath>

#include "core/sub_model.h"

namespace hydmo {

namespace {

constexpr double kLimitedLayer = 0.99999;  // outflow factor at or below which a layer is limited
constexpr double kDryContent = 0.001;  // m³/m³; nothing leaves a layer this dry by its own water
constexpr double kMmPerM = 1000;

// A transfer of magnitude at most C_max · |v| · g, its sign kept.
double LimitTransfer(const SoluteTracer& t, double amount, double v, double g) {
  if (t.evaporating || t.maxConcentration <= 0) return amount;
  const double cap = t.maxConcentration * std::fabs(v) * g;
  return std::copysign(std::min(std::fabs(amount), cap), amount);
}

// Everything the layer loop needs besides the tracer.
struct LayerLoop {
  const SoluteTracer& t;
  const SoluteColumnFlows& f;
  const double* c;      // values already updated above the current layer
  const double* start;  // values at the start of the sub-step
  double g;             // 1000 · dt

  // Share of its outflows that layer j can give from its start water (1: not limited).
  double OutflowFactor(int j) const {
    const double available = f.theta0[j] > 0 ? f.theta0[j] * f.dz[j] / f.dt : 0;
    const double out = f.recharge[j] + f.qi[j] - f.q[j] + f.ro[j];
    return out > available && available > 0 ? available / out : 1;
  }
  // Concentration (or amount per mm) of the water arriving from above layer j.
  double AboveValue(int j) const {
    if (t.evaporating) return j == 1 ? start[0] : c[j - 1];
    const double water =
        j == 1 ? (f.surfaceWater - f.q[0]) * g : f.theta[j - 1] * f.dz[j - 1] * kMmPerM;
    return water > 0 ? c[j - 1] / water : 0;
  }
  // What an outflow v ≥ 0 (m/s) carries out of layer j: the share its start water covers
  // at the layer's own value, the rest passed through from above.
  double Out(int j, double v, double factor) const {
    if (v == 0) return 0;
    double moved;
    if (t.evaporating) {
      moved = factor * v * start[j] * g;
    } else {
      moved = f.theta0[j] > kDryContent ? factor * v * f.dt / f.dz[j] * start[j] / f.theta0[j] : 0;
    }
    if (factor <= kLimitedLayer) moved += (v - factor * v) * g * AboveValue(j);
    return LimitTransfer(t, moved, v, g);
  }
  // Upward inflow v > 0 from layer j + 1 at its start values.
  double In(int j, double v) const {
    const int k = j + 1;
    if (t.evaporating) return v * start[k] * g;
    const double moved =
        f.theta0[k] > kDryContent ? v * f.dt / f.dz[k] * start[k] / f.theta0[k] : 0;
    return LimitTransfer(t, moved, v, g);
  }
};

// The terms of one layer after a floating-point signal (SoluteSignalReport).
void ReportLayer(const SoluteSignalReport& s, int layer, double top, double bottom, double lateral,
                 double recharge, double exfiltration) {
  if (s.flag == nullptr || *s.flag == 0) return;
#pragma omp critical(hydmo_diagnostics)
  ReportFloatingPointSignal(*s.flag, s.diagnostics, s.row, s.column, layer, s.tracer, top, bottom,
                            lateral, recharge, exfiltration);
}

}  // namespace

void SetTracerBelowTable(const SoluteTracer& tracer, double* c, const double* theta,
                         const double* dz, int groundwaterLayer, int layerCount, double cGw) {
  for (int k = groundwaterLayer + 1; k <= layerCount; ++k) {
    c[k] = tracer.evaporating ? cGw : theta[k] * cGw * dz[k] * kMmPerM;
  }
}

void AddTracerAtSurface(const SoluteTracer& tracer, double& surface, const SurfaceTracerInput& in) {
  if (tracer.radioactive) surface *= tracer.decayFactor;
  const double cIn = in.arrivalConcentration;
  if (in.ponding) {
    const double u = in.snowRunoff + in.topInput + in.siltingUpRunoff;
    surface = tracer.evaporating ? MixedConcentration(surface, cIn, in.pondedWater, u)
                                 : surface + u * cIn;
    return;
  }
  if (tracer.evaporating) {
    surface = cIn;
    return;
  }
  const double u = in.snowRunoff + in.topInput + (in.siltingUpJoinsInput ? in.siltingUpRunoff : 0);
  surface += u * cIn;
}

SoluteColumnOutflows MixTracersInColumn(const SoluteTracer& tracer, const SoluteColumnFlows& f,
                                        double* c, double* start, double riverConcentration,
                                        double& cGw, const SoluteSignalReport& signal) {
  const int n = f.layerCount;
  const double g = kMmPerM * f.dt;
  std::copy(c, c + n + 1, start);
  SoluteColumnOutflows out;

  int last = std::min(f.groundwaterLayer + 1, n);
  while (last < n && f.inflowGw[last + 1] > 0) ++last;
  while (last < n && (f.ri[last + 1] > 0 || f.ro[last + 1] > 0)) ++last;

  const LayerLoop loop{tracer, f, c, start, g};
  double top = 0;
  double terms[5] = {};  // of the last layer: top, bottom, lateral, recharge, exfiltration
  for (int j = 1; j <= last; ++j) {
    if (j == 1) {
      const double q0 = f.q[0];
      if (q0 >= 0) {
        top = -(tracer.evaporating ? q0 * start[1] * g : loop.In(0, q0));
      } else if (tracer.evaporating) {
        top = -q0 * start[0] * g;
      } else {
        const double water = f.surfaceWater - q0;
        top = water > 0 ? LimitTransfer(tracer, -q0 / water * start[0], q0, g) : 0;
      }
      if (!tracer.evaporating) c[0] -= top;
    }
    const double factor = loop.OutflowFactor(j);
    double bottom = 0;
    if (j < n) bottom = f.q[j] < 0 ? loop.Out(j, -f.q[j], factor) : -loop.In(j, f.q[j]);
    const double lateral = loop.Out(j, f.qi[j], factor);
    double recharge = loop.Out(j, f.recharge[j], factor);
    if (f.groundwaterModel) recharge -= cGw * f.inflowGw[j] * g;
    const double exfiltration = loop.Out(j, f.ro[j], factor);
    const double river = f.ri[j] > 0 ? f.ri[j] * riverConcentration * g : 0;
    const double net = top - bottom - lateral - recharge - exfiltration + river;
    if (tracer.evaporating) {
      const double water = f.dz[j] * kMmPerM * f.theta[j];
      c[j] = f.theta[j] > 0 ? (f.theta0[j] * kMmPerM * f.dz[j] * start[j] + net) / water : 0;
      out.interflow += lateral / g;
      out.recharge += recharge / g;
      out.exfiltration += exfiltration / g;
    } else {
      c[j] = start[j] + net;
      out.interflow += lateral;
      out.recharge += recharge;
      out.exfiltration += exfiltration;
    }
    ReportLayer(signal, j, top, bottom, lateral, recharge, exfiltration);
    terms[0] = top;
    terms[1] = bottom;
    terms[2] = lateral;
    terms[3] = recharge;
    terms[4] = exfiltration;
    top = bottom;
  }
  // What crossed the bottom of the last layer of the range belongs to the layer below it,
  // which the saturated zone mixes next.
  if (last < n && top != 0) {
    const int k = last + 1;
    if (!tracer.evaporating) {
      c[k] += top;
    } else if (f.theta[k] > 0) {
      c[k] += top / (f.dz[k] * kMmPerM * f.theta[k]);
    }
  }

  if (tracer.evaporating) {
    out.interflow = f.interflowTotal > 0 ? out.interflow / f.interflowTotal : 0;
    out.recharge = f.baseflow > 0 ? out.recharge / f.baseflow : 0;
    out.exfiltration =
        f.groundwaterModel && f.exfiltrationTotal > 0 ? out.exfiltration / f.exfiltrationTotal : 0;
  }

  // Saturated zone G..N: one mixed concentration, with the aquifer below the profile when
  // the groundwater model is on.
  const int top_layer = std::max(1, f.groundwaterLayer);
  if (top_layer <= n) {
    double water = 0;
    double mass = 0;
    for (int j = top_layer; j <= n; ++j) {
      water += f.theta[j] * f.dz[j];
      mass += tracer.evaporating ? f.theta[j] * f.dz[j] * c[j] : c[j];
    }
    const double e = f.aquiferBelowProfile;
    if (f.groundwaterModel) {
      if (tracer.evaporating) {
        water += f.thetaS[n] * e;
        mass += f.thetaS[n] * cGw * e;
      } else {
        water += f.thetaS[top_layer] * e;
        mass += f.thetaS[top_layer] * cGw * e * kMmPerM;
      }
    }
    if (tracer.evaporating) {
      const double mixed = water > 0 ? mass / water : 0;
      for (int j = top_layer; j <= n; ++j) c[j] = mixed;
      if (f.groundwaterModel) cGw = mixed;
    } else if (water > 0) {
      for (int j = top_layer; j <= n; ++j) c[j] = f.theta[j] * f.dz[j] * mass / water;
      if (f.groundwaterModel) cGw = mass / water / kMmPerM;
    }
  }

  ReportLayer(signal, n, terms[0], terms[1], terms[2], terms[3], terms[4]);

  if (tracer.radioactive) {
    for (int j = 1; j <= n; ++j) c[j] *= tracer.decayFactor;
  }
  return out;
}

double TracerDirectRunoff(const SoluteTracer& tracer, double& surface, double runoffRate,
                          double scale) {
  if (tracer.evaporating) return surface;
  double load = std::min(0.0, surface);
  if (runoffRate > 0) {
    load = surface;
    if (tracer.maxConcentration > 0) {
      load = std::min(runoffRate * tracer.maxConcentration * scale, surface);
    }
  }
  surface -= load;
  return load;
}

double AddSiltingUpTracer(const SoluteTracer& tracer, double runoff, double runoffRate,
                          double siltingUp, double cS, double scale) {
  if (tracer.evaporating) return MixedConcentration(runoff, cS, runoffRate, siltingUp / scale);
  return runoff + siltingUp * cS;
}

double TracerPondingOverflow(const SoluteTracer& tracer, double& surface, double ponding,
                             double maxPonding, double runoffRate, double scale) {
  if (ponding <= maxPonding) return 0;
  if (tracer.evaporating) return surface;
  double load = (ponding - maxPonding) / ponding * surface;
  if (tracer.maxConcentration > 0) {
    load = std::min(load, runoffRate * tracer.maxConcentration * scale);
  }
  surface -= load;
  return load;
}

double LayerTracerConcentration(bool evaporating, double value, double theta, double thickness,
                                double dryTheta, double dryValue) {
  if (evaporating) return value;
  if (theta <= dryTheta) return dryValue;
  return AmountConcentration(value, theta, thickness);
}

}  // namespace hydmo
