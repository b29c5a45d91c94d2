// The state a soil column starts from and the values derived from its set-up: layer
// boundaries, the groundwater table of a cold start, heads, drain layer, the start report
// sums and the texts of the control-point files. Free functions on one column, without
// grid table, MPI or files.
#pragma once

#include <string>

namespace hydmo {

class SoilRecord;

// A water content above this share of the saturated one counts as saturated when the table is
// searched.
inline constexpr double kSaturatedShare = 0.9995;

// z[0] = surface, z[k] = z[k − 1] − dz[k] for k = 1..n (the bottom of layer k), m.
void ComputeLayerBoundaries(double surface, const double* dz, int n, double* z);

// Unsaturated layers of a cold start from the divisor "ini_gw_level": ⌊(n − 1) / divisor⌋ + 1,
// at most n − 1 so that the table lies in the profile. divisor > 0.
int UnsaturatedLayersFromDivisor(int n, double divisor);

// Unsaturated layers above a table depth (m below the surface): 0 when it lies in layer 1,
// else the smallest k with z[0] − z[k + 1] ≥ depth. A table at or below the bottom of the
// profile lies in the last layer (n − 1) and sets clamped.
int UnsaturatedLayersFromTableDepth(const double* z, int n, double depth, bool& clamped);

// Water contents of a cold start: theta[0] = "theta_sat" of layer 1; layers 1..u in
// hydrostatic equilibrium with a table at the midpoint of layer u + 1 (suction = height
// above it); layers u + 1..n saturated.
void ColdStartWaterContents(const SoilRecord& soil, int n, const double* z, int u, double* theta);

// heads[0] = z[0]; heads[k] = midpoint of layer k − suction at theta[k], m.
void ComputeHydraulicHeads(const SoilRecord& soil, int n, const double* z, const double* theta,
                           double* heads);

struct GroundwaterTable {
  double distance = 0;    // table − surface, m (negative below the surface)
  int level = 0;          // layer whose top is the table; 0 none found
  double thetaAbove = 0;  // water content of the layer above the table
};

// The table of a built column: the top of the lowest layer of the saturated run that
// reaches the layer above the last (scanned upward from layer n − 1). Without a saturated
// layer the table stays at the bottom of layer n with level 0. keepDistance: the distance
// given (read from a grid) is kept.
GroundwaterTable FindGroundwaterTable(const SoilRecord& soil, int n, const double* z,
                                      const double* theta, bool keepDistance, double distance);

// Tile-drain layer: with d = drainageDepth − 0.01 m, 0 when d ≤ 0, else the smallest k with
// z[0] − z[k] ≥ d. A depth below the profile gives 0 and sets belowProfile.
int DrainageLayer(const double* z, int n, double drainageDepth, bool& belowProfile);

// Sums of the soil water reports at model-start and model-end over cells (water in m of
// column).
struct SoilWaterSums {
  double unglacierized = 0;  // U: Σ θ·dz·(1 − g)
  double glacierized = 0;    // G: Σ θs·dz·g
  double unglacierizedWeight = 0;
  double glacierizedWeight = 0;
};

// Adds one column of glacier fraction g (clamped to 0..1) and area weight a.
void AddColumnToSoilWaterSums(const SoilRecord& soil, int n, const double* theta, double g,
                              double a, SoilWaterSums& sums);

// The three mean lines of the run log (process 0, after the sums of every process) at
// moment ("model-start" or "model-end").
std::string SoilWaterReportMeans(const SoilWaterSums& sums, const char* moment);

// Soil water of the control column, mm: Σ dz·θ·1000.
double ColumnWaterMillimetres(const SoilRecord& soil, int n, const double* theta);

// The short list of the optional processes in use.
std::string ProcessFlagsText(bool flowTimes, bool irrigation, int surfaceWaterInteraction,
                             bool drainage, bool clay, bool ponding);

// Control-point files of the soil model: their header line for the cell (row, column).
enum class ControlPointFile {
  kHhyd,
  kOtherdata,
  kTheta,
  kQbottom,
  kEtrDetail,
  kInterflow,
  kTemperature
};
std::string ControlPointHeader(ControlPointFile file, int row, int column, int layerCount,
                               int landUseLayers);

}  // namespace hydmo
