// Temperatures of water's phase change, named once. The snow, glacier and canopy routines
// put 0 °C at the triple point; the evapotranspiration, the canopy's vapour pressure and
// the soil's temperature bounds use the ice point. The two differ on purpose: each routine
// keeps the value its formulas were fitted with.
#pragma once

namespace hydmo {

inline constexpr double kMeltingPoint = 273.16;  // K, triple point of water
inline constexpr double kIcePoint = 273.15;      // K, 0 °C on the Celsius scale

}  // namespace hydmo
