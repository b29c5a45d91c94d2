// Snow evaporation of one cell with temperature-index snow: the solid snow of the pack
// meets what is left of the step's potential evapotranspiration before interception and
// the soil do. Values in, values out: no grids, no MPI, no files.
#pragma once

namespace hydmo {

// The demand of a cell (or of its glacier part) that its snow meets, mm per step.
struct SnowEvaporationDemand {
  double* layers = nullptr;         // potential transpiration of layers 1..n, lowered
  const bool* vegetated = nullptr;  // layers 1..n with a land use; the others take nothing
  int layerCount = 0;
  double soil = 0;  // potential soil evaporation, lowered
  // The soil's share of layer 1's potential. Where that potential is the whole cell's
  // (Hamon, Wendling, Haude) the soil's demand is its bare share, 1 − cover, and what the
  // snow serves of layer 1 it serves of the soil as well; 0 where the soil's demand is a
  // potential of its own beside the layers' (Penman-Monteith).
  double bareShare = 0;
};

// The snow meets each vegetated layer's demand from the top, then the soil's; returns
// what evaporated, which leaves the snow and the demand.
double EvaporateSnow(double& snow, SnowEvaporationDemand& demand);

}  // namespace hydmo
