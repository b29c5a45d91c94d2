// The physical bounds of the states a run starts from: the state grids and stacks of an
// earlier run and the values of its storage content files. A value beyond its bound holds
// no state a run can produce; it ends the run instead of spreading through the physics.
// The README's "Input limits and forms" lists them.
#pragma once

namespace hydmo::state_bounds {

// Water of a cell or of a sub-basin's runoff on its way, mm: snow, ponds and lakes, the
// water left on the surface, the runoff in flow-time zones, linear storages and channel
// buffers. Ten kilometres of water, more than any lake is deep or glacier thick.
inline constexpr double kWaterMm = 1e7;
// Water and snow on the leaves of one vegetation layer, mm: a metre, far above what any
// canopy holds.
inline constexpr double kInterceptionMm = 1000;
// Temperatures of soil, snow and canopy, degrees Celsius (and the same in K).
inline constexpr double kLowestTemperatureC = -100;
inline constexpr double kHighestTemperatureC = 100;
inline constexpr double kLowestTemperatureK = 173.15;
inline constexpr double kHighestTemperatureK = 373.15;
// Counters of days or steps (snow and canopy-snow ages, days with snow, days since rain or
// tillage): some 27,000 years of days.
inline constexpr double kCounter = 1e7;
// Rain energy accumulated by the silting-up model since the last tillage, J/m².
inline constexpr double kKineticEnergy = 1e9;
// Baseflow of a cell, m/s, either sign: 86 m of water a day.
inline constexpr double kBaseflow = 1e-3;
// Groundwater table above (+) or below (-) the surface, m.
inline constexpr double kGroundwaterDistance = 1e4;
// Heads of the soil columns and snow layers within this many metres of the surface
// (a suction of pF 7, oven-dry soil).
inline constexpr double kHeadFromSurface = 1e5;
// Volume of a reservoir without a lake table, m³: more than the Caspian Sea holds.
inline constexpr double kReservoirVolume = 1e14;
// Discharges and velocities of the channel routing's state, m³/s and m/s.
inline constexpr double kDischarge = 1e7;
inline constexpr double kVelocity = 1e3;
// A stored value at most this far below its lowest bound (round-off of the sums that made
// it) is taken as the bound, with a WARNING.
inline constexpr double kRoundOff = 1e-9;

}  // namespace hydmo::state_bounds
