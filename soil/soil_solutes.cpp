#include "soil/soil_solutes.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/sub_model.h"

namespace hydmo {

namespace {

constexpr double kDryContent = 0.001;  // m³/m³; what a layer this dry holds does not move
constexpr double kMmPerM = 1000;

double Positive(double v) {
  return v > 0 ? v : 0.0;
}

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
                                        double* c, double* work, double riverConcentration,
                                        double& cGw, const SoluteSignalReport& signal) {
  const int n = f.layerCount;
  const double g = kMmPerM * f.dt;
  const bool amounts = !tracer.evaporating;
  // What a flux may carry per mm of water: "max_conc" for amounts, no limit otherwise.
  const double limit = amounts && tracer.maxConcentration > 0
                           ? tracer.maxConcentration
                           : std::numeric_limits<double>::infinity();
  const size_t len = static_cast<size_t>(n) + 1;
  double* start = work;
  double* avail = work + len;      // water held and received in the sub-step, mm
  double* share = work + 2 * len;  // of its outflows that this water covers
  double* mix = work + 3 * len;    // tracer per mm of that water
  std::copy(c, c + n + 1, start);
  SoluteColumnOutflows out;

  // Water through the top and bottom of layer j, mm: out of the layer (up, down) or into it.
  auto upOut = [&](int j) { return Positive(f.q[j - 1]) * g; };
  auto downOut = [&](int j) { return Positive(-f.q[j]) * g; };
  auto fromAbove = [&](int j) { return Positive(-f.q[j - 1]) * g; };
  auto fromBelow = [&](int j) { return Positive(f.q[j]) * g; };
  // The recharge left the layer before the iteration; it leaves at the mixture too.
  auto held = [&](int j) {
    return Positive(f.theta0[j]) * f.dz[j] * kMmPerM + Positive(f.recharge[j]) * g;
  };
  // Every outflow of layer j, mm; through the top of layer 1 it reaches the surface
  // element, through the bottom of layer N it leaves the profile.
  auto outflow = [&](int j) {
    return upOut(j) + downOut(j) +
           (Positive(f.qi[j]) + Positive(f.ro[j]) + Positive(f.recharge[j])) * g;
  };

  // The surface element gives layer 1 its share of the water standing there.
  double fromSurface = 0;
  if (f.q[0] < 0) {
    const double water = f.surfaceWater - f.q[0];
    if (!amounts) {
      fromSurface = -f.q[0] * start[0] * g;
    } else if (water > 0) {
      // At most all of it, also by round-off.
      fromSurface =
          std::min(Positive(start[0]) * std::min(-f.q[0] / water, 1.0), limit * -f.q[0] * g);
    }
  }
  // Water entering through the bottom of the profile brings the groundwater's value, or
  // without the groundwater model that of the lowest layer.
  double bottomValue = f.groundwaterModel ? cGw : 0;
  if (!f.groundwaterModel && n >= 1) {
    const double water = held(n);
    bottomValue = !amounts                                 ? start[n]
                  : water > 0 && f.theta0[n] > kDryContent ? start[n] / water
                                                           : 0;
  }
  const double bottomIn = n >= 1 ? fromBelow(n) : 0;

  // Outflows at most what a layer holds and receives (the iteration's clamp may ask more).
  for (int j = 1; j <= n; ++j) {
    avail[j] = held(j) + fromAbove(j) + (j < n ? fromBelow(j) : bottomIn) + Positive(f.ri[j]) * g;
    const double v = outflow(j);
    share[j] = avail[j] <= 0 ? 0 : v > avail[j] ? avail[j] / v : 1;
  }
  auto mobile = [&](int j) {  // what layer j holds that moves with its water
    double m = amounts ? (f.theta0[j] > kDryContent ? start[j] : 0) : start[j] * held(j);
    if (f.groundwaterModel) m += cGw * Positive(f.inflowGw[j]) * g;
    return m;
  };
  auto leaving = [&](int j) { return std::min(mix[j], limit); };
  // Each layer mixes what it holds with what it receives, upwind. A face carries water one
  // way only, so a layer receiving from above is mixed after the layers above it (first
  // pass, downward) and one receiving from below after the layers below it (second pass,
  // upward): every outflow is known before the layer it enters.
  auto mixLayer = [&](int j) {
    if (avail[j] <= 0) {
      mix[j] = 0;
      return;
    }
    double m = mobile(j);
    if (f.ri[j] > 0) m += f.ri[j] * riverConcentration * g;
    if (j == 1) {
      m += fromSurface;
    } else if (f.q[j - 1] < 0) {
      m += leaving(j - 1) * share[j - 1] * fromAbove(j);
    }
    if (j == n) {
      m += bottomValue * bottomIn;
    } else if (f.q[j] > 0) {
      m += leaving(j + 1) * share[j + 1] * fromBelow(j);
    }
    mix[j] = m / avail[j];
  };
  for (int j = 1; j <= n; ++j)
    if (j == n || f.q[j] <= 0) mixLayer(j);
  for (int j = n - 1; j >= 1; --j)
    if (f.q[j] > 0) mixLayer(j);

  double terms[5] = {};  // of the last layer: top, bottom, lateral, recharge, exfiltration
  for (int j = 1; j <= n; ++j) {
    const double y = leaving(j) * share[j];  // per mm of each outflow
    double top = 0;
    if (j == 1) {
      top = fromSurface - y * upOut(1);
    } else {
      top = f.q[j - 1] < 0 ? leaving(j - 1) * share[j - 1] * fromAbove(j) : -y * upOut(j);
    }
    double bottom = 0;
    if (j == n) {
      bottom = y * downOut(n) - bottomValue * bottomIn;
    } else {
      bottom = f.q[j] < 0 ? y * downOut(j) : -leaving(j + 1) * share[j + 1] * fromBelow(j);
    }
    const double lateral = y * Positive(f.qi[j]) * g;
    double recharge = y * Positive(f.recharge[j]) * g;
    if (f.groundwaterModel) recharge -= cGw * Positive(f.inflowGw[j]) * g;
    if (j == n) recharge += bottom;
    const double exfiltration = y * Positive(f.ro[j]) * g;
    if (amounts) {
      if (avail[j] > 0) {
        // What stays: the mixture in the water left, what "max_conc" held back, and what
        // a dry layer holds.
        const double v = share[j] * outflow(j);
        const double left = share[j] < 1 ? 0 : avail[j] - v;  // not below 0 by round-off
        c[j] =
            mix[j] * left + (mix[j] - leaving(j)) * v + (f.theta0[j] > kDryContent ? 0 : start[j]);
      }
      out.interflow += lateral;
      out.recharge += recharge;
      out.exfiltration += exfiltration;
    } else {
      if (avail[j] > 0) c[j] = f.theta[j] > 0 ? mix[j] : 0;
      out.interflow += lateral / g;
      out.recharge += recharge / g;
      out.exfiltration += exfiltration / g;
    }
    ReportLayer(signal, j, top, bottom, lateral, recharge, exfiltration);
    terms[0] = top;
    terms[1] = bottom;
    terms[2] = lateral;
    terms[3] = recharge;
    terms[4] = exfiltration;
  }
  if (amounts) c[0] += n >= 1 ? -fromSurface + leaving(1) * share[1] * upOut(1) : 0;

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
    // An aquifer thinner than the profile has no part below it.
    const double e = std::max(f.aquiferBelowProfile, 0.0);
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
