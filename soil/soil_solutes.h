// Solutes of one soil column, per tracer and solver sub-step: the groundwater below the
// table, the input at the surface with decay, the transport between the layers, and the
// loads of direct runoff, silting-up runoff and ponding overflow.
//
// Element 0 of a tracer's column is the water at the ground surface, elements 1..N the
// soil layers. An evaporating tracer's element holds a concentration; any other tracer's
// an amount (concentration times mm of water), and a water flux v moves at most
// "max_conc" · |v| · 1000 · dt of it. Fluxes are m/s, negative downward; q[j] is the flux
// through the bottom of layer j, q[0] the flux through the ground surface.
//
// The kernels read values and arrays only: no grids, no MPI, no files.
#pragma once

#include <csignal>

namespace hydmo {

class DiagnosticsStream;

// What the column kernels read of one tracer.
struct SoluteTracer {
  bool evaporating = false;
  bool radioactive = false;
  double decayFactor = 1;       // fraction left after one solver sub-step
  double maxConcentration = 0;  // "max_conc"; not above 0: no limit
};

// Elements G+1..N take the groundwater concentration cGw (as an amount θ·cGw·dz·1000 for
// a non-evaporating tracer); element G keeps its value.
void SetTracerBelowTable(const SoluteTracer& tracer, double* c, const double* theta,
                         const double* dz, int groundwaterLayer, int layerCount, double cGw);

// The water that reaches the surface element in one solver sub-step, mm.
struct SurfaceTracerInput {
  bool ponding = false;              // a positive largest ponding storage
  double pondedWater = 0;            // ponding storage before the input, mm
  double snowRunoff = 0;             // r_f, mm
  double topInput = 0;               // v, mm
  double siltingUpRunoff = 0;        // r_s, mm
  bool siltingUpJoinsInput = false;  // without ponding: r_s arrives with the input
  double arrivalConcentration = 0;   // of the water arriving from interception or snow
};

// Decays the surface element of a radioactive tracer once, then mixes the input into it.
void AddTracerAtSurface(const SoluteTracer& tracer, double& surface, const SurfaceTracerInput& in);

// The column after the water iteration of one solver sub-step.
struct SoluteColumnFlows {
  int layerCount = 0;        // N
  int groundwaterLayer = 1;  // G, after the iteration
  const double* dz = nullptr;
  const double* theta0 = nullptr;  // content at the start of the iteration
  const double* theta = nullptr;   // content at its end
  const double* thetaS = nullptr;
  const double* q = nullptr;         // 0..N
  const double* qi = nullptr;        // interflow and drains out of each layer
  const double* recharge = nullptr;  // drawn by a positive baseflow out of each layer
  const double* inflowGw = nullptr;  // pushed in by a negative baseflow; [0] their sum
  const double* ri = nullptr;        // river infiltration into each layer
  const double* ro = nullptr;        // river exfiltration out of each layer
  double surfaceWater = 0;           // W0: water left at the surface after infiltration, m/s
  double dt = 0;                     // s
  // Divisors of an evaporating tracer's outflow concentrations, m/s.
  double interflowTotal = 0;
  double baseflow = 0;
  double exfiltrationTotal = 0;
  bool groundwaterModel = false;
  double aquiferBelowProfile = 0;  // first aquifer layer's thickness minus the profile depth, m
};

// What the transport of one tracer handed out of the column (amounts of a non-evaporating
// tracer; concentrations of an evaporating one).
struct SoluteColumnOutflows {
  double interflow = 0;
  double recharge = 0;
  double exfiltration = 0;
};

// Where the transport of a tracer tells a floating-point signal: the sub-model's flag
// (null: it does not) with the cell and the tracer it names. After each layer and once
// more at the end the transport hands the flag its layer and the layer's transfers (in
// through the top, out through the bottom, by interflow, by recharge, to the river):
// the first call after a signal reports them, any later one rearms the flag.
struct SoluteSignalReport {
  volatile std::sig_atomic_t* flag = nullptr;
  DiagnosticsStream* diagnostics = nullptr;
  int row = 0;
  int column = 0;
  int tracer = 0;
};

// Moves one tracer between the surface element and the layers with the water of the
// sub-step, mixes the saturated zone G..N and decays the layers 1..N of a radioactive
// tracer. Every outflow of a layer carries the mixture of what the layer holds and what it
// receives in the sub-step (upwind), so that no layer gives more than that and the
// amounts stay at or above 0; an outflow that the iteration asked beyond that water is cut
// to it. work holds SoluteWorkSize(N) elements; cGw the groundwater concentration, which
// the saturated zone takes when the groundwater model is on.
SoluteColumnOutflows MixTracersInColumn(const SoluteTracer& tracer, const SoluteColumnFlows& f,
                                        double* c, double* work, double riverConcentration,
                                        double& cGw, const SoluteSignalReport& signal = {});

// Elements of the work array of MixTracersInColumn for N layers.
inline constexpr int SoluteWorkSize(int layerCount) {
  return 4 * (layerCount + 1);
}

// The direct-runoff value of one tracer from the surface element: a non-evaporating
// tracer's load min(R·C_max·c, element 0) leaves element 0 (none when R ≤ 0); an
// evaporating tracer's runoff concentration is element 0. R in m/s, scale c = 1000·dt.
double TracerDirectRunoff(const SoluteTracer& tracer, double& surface, double runoffRate,
                          double scale);

// Adds the silting-up runoff r_s (mm) of concentration cS to the direct-runoff value of
// rate R (m/s).
double AddSiltingUpTracer(const SoluteTracer& tracer, double runoff, double runoffRate,
                          double siltingUp, double cS, double scale);

// Overflow of the ponding storage p above p_max: the share (p − p_max)/p of element 0,
// at most R·C_max·c, leaves as load; an evaporating tracer's runoff takes element 0.
double TracerPondingOverflow(const SoluteTracer& tracer, double& surface, double ponding,
                             double maxPonding, double runoffRate, double scale);

// A non-evaporating tracer's amount in a layer over the layer's water (θ · 1000 · dz mm).
inline double AmountConcentration(double amount, double theta, double thickness) {
  return amount / (theta * 1000 * thickness);
}

// The concentration of a soil layer's tracer value: an evaporating tracer's value itself, a
// non-evaporating tracer's amount over the layer's water (θ · 1000 · dz mm). A layer that
// holds almost no water (θ ≤ dryTheta) gives dryValue instead of an amount over nothing.
double LayerTracerConcentration(bool evaporating, double value, double theta, double thickness,
                                double dryTheta, double dryValue);

// The soil concentration grid takes 99999 where θ ≤ 1e-4, a control row 10^9 where θ ≤ 1e-5.
inline constexpr double kDrySoilTheta = 1e-4;
inline constexpr double kDrySoilConcentration = 99999;
inline constexpr double kDryPointTheta = 1e-5;
inline constexpr double kDryPointConcentration = 1e9;

}  // namespace hydmo
