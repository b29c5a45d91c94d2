// Runoff of the sub-basins as the sub-models hand it on to the channel routing, and the
// per-sub-basin parameters of the soil model's runoff concentration.
#pragma once

#include <vector>

namespace hydmo {

// Per-tracer, per-sub-basin values: element [t][j] for tracer t = 0..T (0 the water, in
// mm per time step at the sub-basin outlet; 1..T the concentrations of that water, 0
// where it is 0) and sub-basin index j = 1..n in the order of the run's sub-basin list
// (element 0 unused). Row pointers like a grid matrix, rows 0..T of n + 1 values; valid
// on process 0 after each end of step. The sub-model that creates an instance owns and
// frees it; the others keep only the pointer.
using SubbasinRunoffArrays = double**;

// The soil model's parameters of every sub-basin index 0..n (element 0 unused), as set up
// from the grouped codes table of "[unsatzon_model]".
struct SubbasinParameterTable {
  std::vector<double> code;                         // sub-basin code of each index
  std::vector<double> directRunoffStorageConstant;  // "kelsqd", min
  std::vector<double> interflowStorageConstant;     // "kelsqi", min
  std::vector<double> channelNetworkDensity;        // "channel network density", as read
  // "kelsqlat": inverse recession constant of baseflow, 1/value; +inf for a value of 0
  // (stored files may hold "inf"), 0 for a negative value.
  std::vector<double> inverseBaseflowRecession;
  std::vector<double> maxBaseflow;         // "QB-Red.Faktor", as read
  std::vector<double> snowRunoffFraction;  // "SnowRunoff_fraction", as read

  void Resize(int subbasinCount);
};

// A storage constant given in hours as held in memory: minutes, 0.06 min below 0.001 h.
double StorageConstantMinutes(double hours);
// "kelsqlat" as held in memory (see inverseBaseflowRecession).
double InverseBaseflowRecession(double value);
// inverseRecession · x with 0 · inf taken as 0: a "kelsqlat" of 0 (reciprocal +inf) gives
// the full maximum baseflow with the groundwater table at the surface and none below it,
// never NaN.
inline double ScaleByInverseRecession(double inverseRecession, double x) {
  return x == 0 ? 0 : inverseRecession * x;
}

}  // namespace hydmo
