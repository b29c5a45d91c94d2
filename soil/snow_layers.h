// The snow layers of one cell on top of its soil column: the cold start of their stacks and
// the first step's index of the uppermost snow layer with its temperatures. Values and
// arrays in, values out: no grids, no MPI, no allocation.
//
// Snow columns are the levels 0..n of the cell in the snow-layer stacks; level k holds
// snow layer k, numbered from the top of the pack down, layer n resting on the soil. In
// the soil column, level i is the column index i − n (level n the index 0).
#pragma once

namespace hydmo {

class SoilRecord;

// A missing value of a snow layer.
inline constexpr double kNoSnowValue = -9999;

// The cold start of a cell's snow levels from the snow type: elevations from the surface
// up by the nominal thicknesses, every layer at its residual content, heads at the layer
// middles less the suction of that content; level 0 of the heads half a layer above
// level 1, level 0 of the contents 0.
void ColdSnowLayerColumn(const SoilRecord& snowType, int n, double surface, double* height,
                         double* theta, double* heads);

// The first step after a cold start: the uppermost layer u of the contiguous solid snow
// counted up from layer n (layer 0 never counts; n + 1 without snow), and the temperature
// of layers u..n on the straight line from the air at the pack's top to the soil's first
// layer at its bottom, by the depth of each layer's middle, never above 0 °C. Levels
// 0..u − 1 of the temperatures become kNoSnowValue. Returns u.
int InitSnowLayerIndex(int n, const double* solid, const double* thickness, const double* height,
                       double airTemperature, double soilTemperature, double* temperature);

// The snow levels 1..n of a cell as the column holds them: the stack values of the cell
// (solid and liquid water, density) and the column's arrays at the same levels (pointers
// shifted so that element i is the column's index i − n).
struct SnowLevels {
  int n = 0;
  double* solid = nullptr;         // mm
  double* liquid = nullptr;        // mm
  double* density = nullptr;       // share of the density of water
  double* theta = nullptr;         // m³/m³; kNoSnowValue without a layer
  const double* thetaS = nullptr;  // of the snow type's layers
  double* dz = nullptr;            // thickness, m
  double* share = nullptr;         // liquid share of the water (SE)
  double* temperature = nullptr;   // °C; null without heat transfer
};

// Number of levels with solid snow counted up from level n without a gap: the column's
// `top` is its negative.
int ContiguousSnowLevels(int n, const double* solid);

// The cell's set-up: a level without solid snow is no layer (density, thickness, θ and
// temperature missing); a layer without density takes the type's DryDensity, without
// thickness that of its water at its density, without temperature that of the layer below
// (not above 0 °C). thickness is the cell's stack. Returns the uppermost level with solid
// snow (n + 1: none).
int SetUpSnowLevels(const SoilRecord& type, SnowLevels& v, double* thickness);

// What the drainage of the snow layers reads besides the levels.
struct SnowDrainageSettings {
  const SoilRecord* type = nullptr;  // nominal thickness, DryDensity, retention of each level
  double holdingCapacity = 0.1;      // "dWaterHoldingCapacity": liquid per solid
  double freezingFactor = 1.22;      // "dTModFactor"
  double waterHeatCapacity = 4187;   // "dTModCWater", J/(kg·K)
  double iceHeatCapacity = 2090;     // "dTModCIce0", J/(kg·K)
};

// The liquid water that the solid cannot hold, or that finds no pore room, drains; a level
// of 0.05 mm of solid or less vanishes, its solid and liquid water draining (a missing level below
// snow too) and the levels above move down; light levels under water-bearing ones compact to the
// type's dry density and merge with the level above when thinner than a quarter of their nominal
// thickness. Returns the drained water, mm.
double DrainSnowLayers(const SnowDrainageSettings& s, SnowLevels& v);

// The surface of the column under snow.
struct SnowSurface {
  double temperature = 0;  // Ts, °C
  double nFactor = 1;
  double energy = 0;  // the energy input, cut to what a single layer can take
};

// What sets the surface temperature under snow: the snow model's energy balance and
// surface temperature (K; missing: not below 273.16), and the column's values.
struct SnowSurfaceInput {
  double energy = 0;
  bool hasSurfaceTemperature = false;
  double surfaceKelvin = 0;
  double airTemperature = 0;
  double stepMinutes = 60;
  double nFactorFreezing = 1;  // "dTModNFactorFreezing"
  double nFactorThawing = 1;   // "dTModNFactorThawing"
  double waterHeatCapacity = 4187;
  double iceHeatCapacity = 2090;
};

// Ts under snow from the energy balance E: E = 0 below 273.16 K the snow's surface (not
// below the air − 13 K, freezing n-factor); E > 0 the mean temperature of the uppermost
// layers raised by E over their thickness and conductivity (not above the air + 13 K, 0
// when negative; thawing n-factor), E cut to what a single layer can take; else the
// uppermost layer's temperature. top is the column's; levels hold its snow layers and
// lambda (column-indexed) the conductivities.
SnowSurface SurfaceTemperatureUnderSnow(const SnowSurfaceInput& in, int top, const SnowLevels& v,
                                        const double* lambda);

}  // namespace hydmo
