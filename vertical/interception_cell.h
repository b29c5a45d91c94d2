// Interception of one cell and one step: the storage of each vegetation layer fills from
// the water reaching it, spills above its capacity, evaporates at the rate the method
// selects and passes the rest down as throughfall. Values in, values out: no grids, no
// MPI, no files.
#pragma once

namespace hydmo {

// The rate at which a storage evaporates: the units digit of the interception method.
enum class InterceptionRate : int {
  kPotentialTranspiration = 1,   // grids::kPotentialTranspiration of the layer
  kInterceptionEvaporation = 2,  // grids::kPotentialInterceptionEvaporation of the layer
};

// The rate selected by a method code (1, 2, 11, 12, 21, 22, 31, 32).
InterceptionRate RateOfMethod(int method);

// Storage capacity in mm: "IntercepCap" (mm per unit LAI) times the LAI when the land use
// gives one (>= 0), else the LAI times the section's maximum water layer thickness.
double InterceptionCapacity(double intercepCap, double leafAreaIndex, double maxThickness);

// One vegetation layer of a cell; layer 0 of a cell holds its totals.
struct InterceptionLayer {
  bool vegetated = true;              // the layer has a land-use code
  double capacity = 0;                // mm
  double cover = 0;                   // vegetation cover fraction, 0..1
  double storage = 0;                 // mm, kept from step to step
  double potentialTranspiration = 0;  // mm per step; lowered by what evaporates
  double potentialEvaporation = 0;    // mm per step, potential interception evaporation
  double throughfall = 0;             // mm per step, out
  double evaporation = 0;             // mm per step, out
};

// One tracer in the storage of a single-layer cell.
struct InterceptionTracer {
  bool evaporating = false;  // stored as a concentration; else as a mass per area
  double decayFactor = 1;    // fraction left after one step
  double maxConcentration = 0;
  double inflowConcentration = 0;   // of the water input
  double stored = 0;                // mass (concentration · mm), or concentration; in/out
  double outflowConcentration = 0;  // of the throughfall, out
};

// Lets the layer's storage evaporate at the selected rate, never beyond the layer's
// potential transpiration, and lowers that by what evaporates (never below 0). Returns
// that lowering.
double EvaporateStorage(InterceptionLayer& layer, InterceptionRate rate);

// The step of a cell with one vegetation layer: layers[1] takes input mm, layers[0]
// becomes a copy of it. Tracers (tracers[1..tracerCount]) travel with the water. A
// layer without land use passes the input and what it held unchanged.
void InterceptOneLayer(InterceptionLayer* layers, double input, InterceptionRate rate,
                       InterceptionTracer* tracers, int tracerCount);

// The step of a cell with layers[1..n], n >= 2, from the top: each layer takes what the
// one above lets through; layers[0] sums evaporation and storage, takes the throughfall
// of the lowest layer and loses from its potential transpiration what each layer's
// evaporation takes from that layer's. A layer without land use passes what reaches it,
// with what it still held, to the layer below; its own values are 0.
void InterceptLayers(InterceptionLayer* layers, int n, double input, InterceptionRate rate);

// The glacier share g (0..1) of the cell passes the water input P unchanged: at
// g >= 0.99999 nothing is held or evaporated in any layer 0..n; then
// throughfall0 = g·P + (1 − g)·throughfall0.
void ApplyGlacierShare(InterceptionLayer* layers, int n, double glacierFraction, double input);

}  // namespace hydmo
