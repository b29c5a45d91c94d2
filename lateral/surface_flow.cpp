/*
 * Works out how surface water leaves one grid cell: which of the eight neighbours it flows to, how
 * fast, and how much. The steps build on each other: SurfaceDepthsOf prepares the heights,
 * ComputeSlopeAndAspect classifies the cell, ComputeFlowWeights turns that into a share per
 * direction, and ComputeCellFlow turns shares into velocities and fluxes. Arrays of nine use
 * indices 1 to 8 for directions in 45 degree steps, and flux[0] holds a summary value. Nothing is
 * stored between calls; the caller's velocity array carries the start values from one call to the
 * next. The remaining functions limit outflow, choose time steps, and compute curvature and a
 * mixed concentration.
 */
#include "lateral/surface_flow.h"

#include <algorithm>
#include <cmath>

namespace hydmo {

namespace {

// Flow depth, resistance and velocity of one direction's iteration.
struct FlowState {
  double velocity = 0;
  double depth = 0;
  double resistance = 0;
};

// The velocity iteration of a direction: from the mean of the last two velocities (the
// start value at first) the flow depth depthOf(mean) and the resistance at that mean give
// v = u^0.66667 · kr · sqrt(G), at least once and at most `steps` times, until two
// successive velocities differ by at most the tolerance.
template <class DepthOf>
FlowState IterateVelocity(double start, double sqrtGradient, const FlowResistanceInput& land,
                          const SurfaceFlowSettings& settings, DepthOf depthOf) {
  FlowState s;
  double previous = start;
  double last = start;
  const int steps = std::max(settings.velocitySteps, 1);
  for (int i = 0; i < steps; ++i) {
    // Averaging damps the swings between depth and velocity. With a start of 0.1 and a first
    // result of 0.3, the second pass uses 0.2.
    const double mean = i == 0 ? start : 0.5 * (previous + last);
    // The negated test also catches a NaN mean. It has to come before depthOf, which divides by
    // the mean.
    if (!(mean > 0)) {
      // Nothing moves: two velocities of 0 in a row.
      s = FlowState{};
      last = 0;
      break;
    }
    s.depth = depthOf(mean);
    s.resistance = FlowResistance(land, settings, mean, s.depth, sqrtGradient);
    const double v = std::pow(s.depth, kManningExponent) * s.resistance * sqrtGradient;
    const double change = std::fabs(v - last);
    previous = last;
    last = v;
    if (change <= settings.velocityTolerance) break;
  }
  // Depth and resistance belong to the mean that produced this velocity, not to the velocity
  // itself; the gap between them shrinks as the iteration converges.
  s.velocity = last;
  return s;
}

// Form drag of stems and their wakes on "nonconserving" land, the friction factor lambda
// of the resistance (stem drag and wake length after Lindner 1982 and Pasche 1984).
double StemDrag(const FlowResistanceInput& land, const SurfaceFlowSettings& settings, double v,
                double u, double sqrtGradient) {
  const double d = land.stemDiameter;
  // A result of 0 means no stem drag, which leaves FlowResistance with the ground roughness alone.
  // The negated comparisons also send NaN input this way, and v > 0 protects the divisions by v
  // squared below.
  if (!(d >= 0.001) || !(u >= settings.cropRoughnessDepth) || !(v > 0) || !(u > 0)) return 0;
  // Drag coefficient of a stem by its Reynolds number.
  const double reynolds = d * v * 1000000;
  // The land's own coefficient applies from a Reynolds number of 10000 upwards; below that it is
  // replaced. For example, d = 0.005 and v = 0.1 give 500 and a drag of about 1.08.
  double drag = land.stemDragCoefficient;
  if (reynolds < 800)
    drag = 3.07 * std::pow(reynolds, -0.168);
  else if (reynolds < 8000)
    drag = 1;
  else if (reynolds < 10000)
    drag = 1.2;
  // Wake length behind a stem.
  double wake = 50 * d;
  if (wake > settings.wakeLengthTolerance) {
    const double v2 = v * v;
    double slope = sqrtGradient;
    // Caps the slope so that drag * slope / v2 is at most 0.04, which keeps the wake formula
    // bounded at low velocities.
    if (drag * sqrtGradient / v2 > 0.04) slope = 0.04 * v2 / drag;
    double previous = 0;
    for (int i = 0; i < settings.wakeLengthSteps; ++i) {
      // Fixed-point iteration: each wake length feeds the next. If the steps run out, the last
      // value is used.
      wake = 128.9 * drag * d * std::pow(1 + 19.6318 * wake * slope / v2, -2.14);
      if (std::fabs(wake - previous) <= settings.wakeLengthTolerance) break;
      previous = wake;
    }
  }
  const double ax = land.cropDistanceX;
  const double ay = land.cropDistanceY;
  const double beta = std::pow(0.24 * std::pow(wake, 0.59) * std::pow(drag * d, 0.41) / ay, 1.1);
  const double alpha = std::pow(wake / ax, -0.48);
  // Taking at least 5 * d keeps m - d positive and the blockage at or below 1.25. With d = 0.01
  // and ay = 0.2, the blockage is 0.2 / 0.19, about 1.05.
  const double m = std::max(5 * d, ay);
  const double blockage = m / (m - d);
  const double b3 = blockage * blockage * blockage;
  double froude = v / std::sqrt(9.8159 * u);
  // Limits b3 * froude to two thirds. The floor of 0.05 on the next line keeps the later division
  // by f * f bounded.
  if (b3 * froude > 0.666) froude = 2 / (3 * b3);
  const double f = std::max(froude, 0.05);
  // Depth ratio across a row of stems.
  double y = 0.6;
  for (int i = 0; i < settings.wakeLengthSteps; ++i) {
    // Starting from 0.6, numerator and denominator are both negative, so the ratio comes out
    // positive. With f = 0.3 and a blockage of 1.05, the first step gives about 0.42.
    const double next = 2 * f * (y - blockage) / (y * y - 1);
    const bool converged = std::fabs(y - next) <= 1e-4;
    y = next;
    if (converged) break;
  }
  return (0.655 * drag * beta + 1.5065 * drag * alpha + 2 * (1 - y) / (f * f)) * 4 * u * d /
         (m * ax);
}

}  // namespace

// Works on a copy, so the caller keeps the real depths. Zeroed depths let the slope and weight
// functions add depth and elevation without asking whether the method follows the water surface or
// the terrain.
CellNeighbourhood SurfaceDepthsOf(const CellNeighbourhood& cell, int method) {
  CellNeighbourhood surface = cell;
  const bool withWater = FlowFollowsWaterSurface(method);
  if (!withWater) surface.depth = 0;
  for (int j = 1; j <= 8; ++j)
    if (!withWater || !cell.present[j]) surface.neighbourDepth[j] = 0;
  return surface;
}

SlopeAndAspect ComputeSlopeAndAspect(const CellNeighbourhood& surface, double cellsize) {
  SlopeAndAspect s;
  // The river test comes before the border test, so a river cell at the grid edge is still a
  // river. Both early returns leave slope and aspect at their defaults.
  if (surface.river) {
    s.kind = CellKind::kRiver;
    return s;
  }
  bool complete = !surface.gridBorder;
  for (int j = 1; j <= 8 && complete; ++j) complete = surface.present[j];
  if (!complete) {
    s.kind = CellKind::kBorder;
    return s;
  }
  s.kind = CellKind::kInterior;
  const double w = cellsize;
  const double top = surface.depth + surface.elevation;
  double drops[9] = {};
  int steepest = 1;
  for (int j = 1; j <= 8; ++j) {
    const double fall = top - (surface.neighbourDepth[j] + surface.neighbourElevation[j]);
    drops[j] = IsDiagonal(j) ? fall * kDiagonalDropFactor / w : fall / w;
    if (drops[j] > drops[steepest]) steepest = j;
  }
  // Negative when all neighbours lie higher; ComputeFlowWeights then finds no downhill direction
  // and ends with no flow.
  s.slope = drops[steepest];
  s.aspect = (steepest - 1) * 45.0;
  int ties = 0;
  for (int j = 2; j <= 8; ++j) ties += drops[j] == s.slope ? 1 : 0;
  if (ties >= 2) {
    // The plane through the four orthogonal neighbours.
    auto surfaceAt = [&](int j) {
      return surface.neighbourDepth[j] + surface.neighbourElevation[j];
    };
    const double gx = (surfaceAt(3) - surfaceAt(7)) * 0.5 / w;
    const double gy = (surfaceAt(1) - surfaceAt(5)) * 0.5 / w;
    if (gx != 0) {
      const double sign = gx > 0 ? 1.0 : -1.0;
      // Points down the plane. If side 3 is higher than side 7 and gy is 0, the result is 180 + 90
      // = 270, which is direction 7.
      s.aspect = 180 - std::atan(gy / gx) * kDegreesPerRadianSlope + 90 * sign;
    } else {
      s.aspect = gy > 0 ? 180 : 0;
    }
  }
  return s;
}

// Weights directions by their drop and returns the main one, or 0 with all weights zero when no
// neighbour with data lies low enough. When flow is split, weighted drops of 0.3 and 0.1 become
// 0.75 and 0.25.
int ComputeDropWeights(const CellNeighbourhood& surface, int method, double weights[9]) {
  const double top = surface.depth + surface.elevation;
  for (int j = 1; j <= 8; ++j) {
    weights[j] = 0;
    if (!surface.hasData[j]) continue;
    const double drop = top - surface.neighbourElevation[j] - surface.neighbourDepth[j];
    if (drop > kSmallestDrop) weights[j] = IsDiagonal(j) ? drop * kDiagonalWeightFactor : drop;
  }
  int main = 0;
  double sum = 0;
  for (int j = 1; j <= 8; ++j) {
    sum += weights[j];
    // The strict comparison lets the lowest-numbered direction win a tie.
    if (weights[j] > 0 && (main == 0 || weights[j] > weights[main])) main = j;
  }
  if (main == 0) return 0;
  if (SplitsFlow(method)) {
    for (int j = 1; j <= 8; ++j) weights[j] /= sum;
  } else {
    for (int j = 1; j <= 8; ++j) weights[j] = j == main ? 1 : 0;
  }
  return main;
}

int ComputeFlowWeights(const CellNeighbourhood& surface, const SlopeAndAspect& slope, int method,
                       double planCurvature, double weights[9]) {
  // Returns before the weights are cleared, so a river cell leaves the caller's array as it was.
  if (slope.kind == CellKind::kRiver) return 0;
  for (int j = 1; j <= 8; ++j) weights[j] = 0;
  if (slope.kind != CellKind::kInterior || slope.slope == 0)
    return ComputeDropWeights(surface, method, weights);

  double aspect = slope.aspect;
  // Brings the sector around north together: 350 becomes -10, which rounds to direction 1 instead
  // of 9.
  if (aspect > 337.5) aspect -= 360;
  int main = 1 + static_cast<int>(std::floor(aspect / 45 + 0.5));
  // An aspect of exactly 337.5 degrees rounds up past north-west.
  if (main > 8) main -= 8;
  weights[main] = 1;
  if (SplitsFlow(method)) {
    double offset = aspect - (main - 1) * 45.0;
    if (offset > 22.5) offset -= 360;
    const double a = offset * kRadiansPerDegreeWeights;
    const double quarter = 45 * kRadiansPerDegreeWeights;
    const double b = a >= 0 ? quarter - a : a + quarter;
    const int left = main == 1 ? 8 : main - 1;   // counter-clockwise neighbour
    const int right = main == 8 ? 1 : main + 1;  // clockwise neighbour
    double share[3] = {std::cos(a), std::fabs(std::cos(a) * std::cos(b)),
                       std::fabs(std::cos(a) * std::sin(b))};
    if (a <= 0) std::swap(share[1], share[2]);
    double sum = 0;
    for (double& x : share) {
      if (x < kSmallestWeight) x = 0;
      sum += x;
    }
    // Makes the three shares sum to 1 after the tiny ones are dropped. With a = 0, they are about
    // 0.41, 0.29 and 0.29.
    for (double& x : share) x /= sum;
    weights[main] = share[0];
    // With positive curvature only the main direction keeps a weight, and the scaling at the end
    // raises it back to 1.
    if (planCurvature <= 0) {
      weights[left] = share[1];
      weights[right] = share[2];
    }
  }
  // No flow towards a higher surface.
  const double top = surface.depth + surface.elevation;
  double sum = 0;
  for (int j = 1; j <= 8; ++j) {
    if (weights[j] > 0 && top - surface.neighbourElevation[j] - surface.neighbourDepth[j] < 0)
      weights[j] = 0;
    sum += weights[j];
  }
  if (sum > 0) {
    for (int j = 1; j <= 8; ++j) weights[j] /= sum;
    return main;
  }
  // The aspect pointed only at higher surfaces, so the individual drops decide instead.
  return ComputeDropWeights(surface, method, weights);
}

// A result of 8 means that no direction changed by more than the threshold.
int CountUnchangedWeights(const double oldWeights[9], const double newWeights[9]) {
  int count = 0;
  for (int j = 1; j <= 8; ++j)
    if (std::fabs(newWeights[j] - oldWeights[j]) <= kUnchangedWeight) ++count;
  return count;
}

double FlowResistance(const FlowResistanceInput& land, const SurfaceFlowSettings& settings,
                      double v, double u, double sqrtGradient) {
  if (land.cultivation == 1) {
    // Crop residue on the ground: kr = 1 / (a · (100 · cover)^b · Re^(−c)).
    const double reynolds = 4000000 * v * u;
    // With v = 0.1 and u = 0.01 the Reynolds number is 4000, so the roughness1 set applies.
    const double* coefficients = reynolds >= 20000 ? land.roughness2 : land.roughness1;
    return 1 / (coefficients[0] * std::pow(100 * land.residueCover, coefficients[1]) *
                std::pow(reynolds, -coefficients[2]));
  }
  if (land.cultivation != 2) return land.strickler;
  // Manning-Strickler roughness of the ground combined with the stems' drag lambda.
  const double lambda = StemDrag(land, settings, v, u, sqrtGradient);
  // Without stem drag, x cancels out and the result is the strickler value itself; a positive
  // lambda lowers it.
  const double x = std::pow(u, 0.3333);
  const double k2 = land.strickler * land.strickler;
  const double radicand = 78.5272 / ((78.5272 / (x * k2) + lambda) * x);
  return radicand > 0 ? std::sqrt(radicand) : 0.001;
}

CellFlowResult ComputeCellFlow(const CellNeighbourhood& cell, const CellFlowInput& input,
                               const FlowResistanceInput& land, const SurfaceFlowSettings& settings,
                               const double weights[9], int mainDirection, double velocity[9],
                               double flux[9]) {
  CellFlowResult result;
  const double w = input.cellsize;
  const double w2 = w * w;
  const double L = settings.longestStep;
  const double H = cell.depth;
  const double zc = cell.elevation;
  const bool capped = input.method == kWaterSurfaceCapped;
  double lastHeadLimit = 0;
  flux[0] = 0;
  for (int j = 1; j <= 8; ++j) {
    if (!(weights[j] > 0) || !(H > 0)) {
      velocity[j] = 0;
      flux[j] = 0;
      continue;
    }
    const bool diagonal = IsDiagonal(j);
    // The velocity of the previous call is the start value, so a slowly changing flow converges in
    // few passes.
    double v = velocity[j] > 0 ? velocity[j] : kStartVelocity;
    const double width = diagonal ? w * kDiagonalWidthFactor : w;
    const double below = cell.neighbourDepth[j] + cell.neighbourElevation[j];
    const double head = H + zc - below;
    double gradient = head / width;
    if (input.kind == CellKind::kInterior) {
      if (zc > below) {
        gradient = diagonal ? head * kDiagonalWeightFactor / w : head / w;
      } else {
        // A neighbour above the terrain: the gradient across the cell.
        const int o = OppositeDirection(j);
        // The drop from the opposite neighbour spans two cells, hence the factor 0.5: a difference
        // of 1 over cells of 10 gives 0.05.
        const double across = cell.neighbourDepth[o] + cell.neighbourElevation[o] - below;
        gradient = diagonal ? across * 0.35355340618654824 / w : across * 0.5 / w;
      }
    }
    // An adverse gradient counts as level, which brings the velocity to 0.
    const double root = gradient > 0 ? std::sqrt(gradient) : 0;
    // The outflow of one step may lower the surface by at most twice the head
    // difference, and may take at most the water the cell holds.
    const double headLimit = 2 * w2 * weights[j] * head / L;
    // With w = 10, a weight of 1, H = 0.05 and L = 60, this is about 0.083 per unit of time.
    const double volumeLimit = w2 * weights[j] * H / L;
    const double limit = std::min(headLimit, volumeLimit);
    lastHeadLimit = headLimit;
    double q = 0;
    if (capped) {
      const double c = diagonal ? 0.070710675 : 0.05;
      // The cap holds movement in the shortest step to a fixed fraction of the cell: with w = 10
      // and a shortest step of 1, an orthogonal velocity stays at or below 0.5.
      v = std::min(c * w / settings.shortestStep, 10 * std::pow(H, kManningExponent) * root);
      q = v * width * H;
    } else {
      // Kinematic flow: Manning-Strickler velocity of the flow depth that carries the limit.
      FlowState s = IterateVelocity(v, root, land, settings,
                                    [&](double mean) { return limit / mean / width; });
      double f = settings.concentrationFactor;
      const double ratio = land.strickler != 0 ? s.resistance / land.strickler : 0;
      const double shear = std::pow(ratio, 1.5) * s.depth * kWaterSpecificWeight * gradient;
      if (input.criticalShearStress <= shear && f > 1) {
        // Rills: the flow concentrates on a width 1/f of the cell.
        s = IterateVelocity(s.velocity, root, land, settings,
                            [&](double mean) { return f * limit / mean / width; });
      } else {
        f = 1;
      }
      double u = s.depth;
      v = s.velocity;
      // u / f is the rill depth spread over the full width. With f = 4, u = 0.08 and H = 0.01,
      // that is 0.02, more than the cell holds, so u becomes 0.04.
      if (H < u / f) {
        // The cell holds less than the flow depth: the depth it has.
        u = H * f;
        double last = v;
        const int steps = std::max(settings.velocitySteps, 1);
        for (int i = 0; i < steps; ++i) {
          // The depth is fixed here, so only the resistance still depends on the velocity.
          const double next =
              std::pow(u, kManningExponent) * FlowResistance(land, settings, last, u, root) * root;
          const double change = std::fabs(next - last);
          last = next;
          if (change <= settings.velocityTolerance) break;
        }
        v = last;
      }
      if (u < kSmallestFlowDepth) {
        v = 0;
        u = 0;
      }
      q = v * width * u / f;
    }
    velocity[j] = v;
    flux[j] = q;
    flux[0] += q;
    if (!std::isfinite(v) || !std::isfinite(q)) {
      // Records the first failing direction only; the loop carries on and fills the remaining
      // entries.
      if (result.finite) result.failedDirection = j;
      result.finite = false;
    }
  }
  if (!capped && flux[0] > 0) {
    // The step's outflow takes at most the water of the cell over the longest step.
    const double share = std::min(w2 * H / L, lastHeadLimit) / flux[0];
    if (share < 1) {
      flux[0] = 0;
      for (int j = 1; j <= 8; ++j) {
        if (flux[j] > 0) flux[j] *= share;
        flux[0] += flux[j];
      }
    }
  }
  // Must be read before the next line, which may replace the sum in flux[0] with the main
  // direction's flux.
  result.total = flux[0];
  if (mainDirection >= 1 && mainDirection <= 8) flux[0] = flux[mainDirection];
  return result;
}

// Returns the factor that keeps the outflow within the stored water. Fluxes summing to 0.2 over dt
// = 60 ask for 12; a depth of 0.05 on an area of 100 holds 5, so the share is about 0.42. A dry
// cell with outflow gets 0.
double OutflowShare(double depth, const double flux[9], double dt, double cellArea) {
  double out = 0;
  for (int j = 1; j <= 8; ++j)
    if (flux[j] > 0) out += flux[j];
  out *= dt;
  if (!(out > 0)) return 1;
  const double held = depth > 0 ? depth * cellArea : 0;
  return out > held ? held / out : 1;
}

double WholeFractionOfSubStep(double subStepSeconds, double bound) {
  // Rounding down makes the result at least the bound, unless the sub-step itself is shorter: 100
  // with a bound of 30 gives three steps of 33.3.
  const double n = std::floor(subStepSeconds / bound);
  return n > 0 ? subStepSeconds / n : subStepSeconds;
}

double RoutingStepLength(double subStepSeconds, double stableStep, double shortestStep,
                         double longestStep) {
  // Adding 1 keeps the step below the stable one: 100 with a stable step of 30 gives four steps of
  // 25. The limits below come last, so a clamped step need not divide the sub-step evenly.
  const double m = 1 + std::trunc(subStepSeconds / stableStep);
  const double dt = subStepSeconds / m;
  if (dt < shortestStep) return shortestStep;
  if (dt > longestStep) return longestStep;
  return dt;
}

double PlanCurvature(const double window[9], double cellsize, double nodata) {
  for (int i = 0; i < 9; ++i)
    if (window[i] == nodata) return nodata;
  const double c = window[0], d = window[1], e = window[2];
  const double f = window[3], g = window[4], h = window[5];
  const double m = window[6], o = window[7], t = window[8];
  const double w = cellsize;
  const double w2 = w * w;
  const double p = (d - o) * 0.5 / w;
  const double q = (h - f) * 0.5 / w;
  // Level ground has no slope direction, and the division by p * p + q * q would fail.
  if (p == 0 && q == 0) return 0;
  return (((h + f) / 2 - g) * p * p / w2 + ((o + d) / 2 - g) * q * q / w2 -
          (m - c + e - t) * p * q / (4 * w2)) *
         2 / (p * p + q * q);
}

double StorageOutflowConcentration(double inflow, double inflowConcentration,
                                   double previousOutflow, double previousConcentration,
                                   double recession, double newOutflow) {
  if (!(newOutflow > 0)) return 0;
  // Mixes the loads of new inflow and old outflow. Inflow 2 at 10, previous outflow 1 at 4 and a
  // recession of 0.5 give 10 + 2 = 12, which over a new outflow of 1.5 is 8.
  return (inflowConcentration * inflow * (1 - recession) +
          previousOutflow * previousConcentration * recession) /
         newOutflow;
}

}  // namespace hydmo
