// Physical bounds of input grids that more than one sub-model reads, beyond any real
// ground: a value outside them is an error of unit or input, which would turn heads and
// exchanges into infinities or NaN. docs/inputs-and-outputs.md ("Input limits and forms")
// lists them.
#pragma once

namespace hydmo::input_bounds {

// Hydraulic conductivity, m/s: the most permeable open gravels conduct about 1 m/s, karst
// conduits lumped into a cell some m/s more (and there Darcy's law, on which the flows
// rest, no longer holds).
inline constexpr double kMaxConductivity = 100;
inline constexpr const char* kConductivityRule = "a conductivity of 0 m/s or more, at most 100 m/s";

// Leakage factor, 1/s: a vertical conductivity over the length of the path between two
// layers of water (aquifer layers; a river and its bed), 100 1/s that of the most permeable
// gravel over 1 cm.
inline constexpr double kMaxLeakageFactor = 100;
inline constexpr const char* kLeakageFactorRule =
    "a leakage factor of 0 1/s or more, at most 100 1/s";

// False also for NaN.
inline bool IsConductivity(double value) {
  return value >= 0 && value <= kMaxConductivity;
}
inline bool IsLeakageFactor(double value) {
  return value >= 0 && value <= kMaxLeakageFactor;
}

}  // namespace hydmo::input_bounds
