// The snow layers of one cell on top of its soil column: the cold start of their stacks and
// the first step's index of the uppermost snow layer with its temperatures. Values and
// arrays in, values out: no grids, no MPI, no allocation.
//
// Snow columns are the levels 0..n of the cell in the snow-layer stacks; level k holds
// snow layer k, numbered from the top of the pack down, layer n resting on the soil.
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

}  // namespace hydmo
