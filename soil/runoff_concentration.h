// Runoff of the sub-basins as the sub-models hand it on to the channel routing.
#pragma once

namespace hydmo {

// Per-tracer, per-sub-basin values: element [t][j] for tracer t = 0..T (0 the water, in
// mm per time step at the sub-basin outlet; 1..T the concentrations of that water, 0
// where it is 0) and sub-basin index j = 1..n in the order of the run's sub-basin list
// (element 0 unused). Row pointers like a grid matrix, rows 0..T of n + 1 values; valid
// on process 0 after each end of step. The sub-model that creates an instance owns and
// frees it; the others keep only the pointer.
using SubbasinRunoffArrays = double**;

}  // namespace hydmo
