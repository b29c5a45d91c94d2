// Explicit surface flow of one cell: slope and aspect over its eight neighbours, the
// shares of its outflow towards them, the velocities and outflows with the flow
// resistance of its land use, the length of the routing steps and the plan curvature of
// the terrain. Values in, values out: no grids, no MPI, no files.
//
// Directions 1..8 run clockwise from north (N, NE, E, SE, S, SW, W, NW); direction d has
// the aspect (d - 1) * 45 degrees; 2, 4, 6 and 8 are diagonal. Arrays indexed by
// direction have 9 elements, element 0 holding what the caller keeps there (a count, the
// main direction or the total).
#pragma once

namespace hydmo {

// Which surface drives the flow and how it is split (the section's first value).
enum FlowPathMethod : int {
  kTerrainSplit = 1,          // terrain slope, main direction and its two neighbours
  kTerrainSteepest = 2,       // terrain slope, the steepest direction alone
  kWaterSurfaceSplit = 3,     // terrain plus water depth, split
  kWaterSurfaceSteepest = 4,  // terrain plus water depth, steepest
  kWaterSurfaceCapped = 5,    // as 4, velocity capped instead of iterated
  kImplicitWaterSurface = 6,  // heads solved implicitly over the cell faces
};
inline bool IsExplicitFlowPathMethod(int method) {
  return method >= kTerrainSplit && method <= kWaterSurfaceCapped;
}
// The water depths of the cell and its neighbours enter slope, aspect and weights.
inline bool FlowFollowsWaterSurface(int method) {
  return method >= kWaterSurfaceSplit && method <= kWaterSurfaceCapped;
}
// The outflow is shared among several directions (else one direction takes it all).
inline bool SplitsFlow(int method) {
  return method == kTerrainSplit || method == kWaterSurfaceSplit || method == kImplicitWaterSurface;
}

inline constexpr int kRowStep[9] = {0, -1, -1, 0, 1, 1, 1, 0, -1};
inline constexpr int kColumnStep[9] = {0, 0, 1, 1, 1, 0, -1, -1, -1};
inline constexpr bool IsDiagonal(int direction) {
  return direction % 2 == 0;
}
// The direction back towards the cell from its neighbour in direction d.
inline constexpr int OppositeDirection(int direction) {
  return (direction + 3) % 8 + 1;
}

// 1/1.414 (not 1/sqrt 2): the drop towards a diagonal neighbour per cell size.
inline constexpr double kDiagonalDropFactor = 0.7072135785007072;
// 1/sqrt 2 as the drop rule and the gradients weigh diagonal drops.
inline constexpr double kDiagonalWeightFactor = 0.7071068123730965;
inline constexpr double kDegreesPerRadianSlope = 57.29577951307855;
inline constexpr double kRadiansPerDegreeWeights = 0.017453;  // as the weight split rounds it
inline constexpr double kDiagonalWidthFactor = 1.4142135;     // flow width across a diagonal
inline constexpr double kManningExponent = 0.66667;           // Manning-Strickler depth exponent
inline constexpr double kSmallestDrop = 1e-5;                 // m: a smaller drop takes no flow
inline constexpr double kSmallestWeight = 1e-4;               // a split share below it is dropped
inline constexpr double kSmallestFlowDepth = 1e-4;            // m: shallower flow stands still
inline constexpr double kStartVelocity = 0.1;                 // m/s: iteration start without one
inline constexpr double kWaterSpecificWeight = 9815;          // N/m³, rho·g of the shear stress
inline constexpr double kUnchangedWeight = 0.01;  // a weight changed by at most this counts as kept

enum class CellKind : int {
  kNone = 0,
  kRiver = 1,     // a river cell: its water leaves the surface
  kInterior = 2,  // every neighbour present
  kBorder = 3,    // on the grid's border or next to a cell without zone data
};

// A cell and its eight neighbours as the flow rules see them.
struct CellNeighbourhood {
  double elevation = 0;     // z_c, m
  double depth = 0;         // H, the cell's water depth, m
  bool river = false;       // grids::kRiverDepth and grids::kRiverWidth above 0
  bool gridBorder = false;  // row 1 or nrows, column 1 or ncols
  // Per direction 1..8: the neighbour lies inside the grid and its zone value is above 0
  // (present) or at least not nodata (hasData); its elevation and depth (0 when absent).
  bool present[9] = {};
  bool hasData[9] = {};
  double neighbourElevation[9] = {};
  double neighbourDepth[9] = {};
};

// The depths the flow-path rules of a method see: the cell's own depth and those of its
// present neighbours in methods 3 to 5, none in methods 1 and 2.
CellNeighbourhood SurfaceDepthsOf(const CellNeighbourhood& cell, int method);

struct SlopeAndAspect {
  double slope = 0;   // largest drop per distance
  double aspect = 0;  // degrees from north
  CellKind kind = CellKind::kNone;
};

// Slope and aspect of the surface at a cell (depths as the method sees them, see
// SurfaceDepthsOf): the steepest drop, ties among the directions 2..8 resolved by the
// plane through the four orthogonal neighbours.
SlopeAndAspect ComputeSlopeAndAspect(const CellNeighbourhood& surface, double cellsize);

// Flow weights of levels 1..8 (their sum 1, or all 0) and the main direction (0 when
// none). A river cell keeps the weights it has. Otherwise the main direction and, in the
// splitting methods, its two neighbours by the aspect (the sides only where the plan
// curvature is at most 0), without directions towards a higher surface; with none left,
// on the border or on flat ground, the drop rule over every neighbour with data.
int ComputeFlowWeights(const CellNeighbourhood& surface, const SlopeAndAspect& slope, int method,
                       double planCurvature, double weights[9]);

// The drop rule alone: every neighbour with data whose surface lies more than 1e-5 m
// lower takes its drop (diagonal ones weighted by 1/sqrt 2), shared (splitting methods)
// or the largest alone. Returns the main direction, 0 when nothing drains.
int ComputeDropWeights(const CellNeighbourhood& surface, int method, double weights[9]);

// Directions whose weight changed by at most 0.01 from old to new (0..8).
int CountUnchangedWeights(const double oldWeights[9], const double newWeights[9]);

// What the flow resistance depends on besides velocity and depth: the land use of the
// cell and the day.
struct FlowResistanceInput {
  double strickler = 10;             // "SR_K_ST", m^(1/3)/s
  int cultivation = 3;               // "SR_cultivation": 1 conserving, 2 nonconserving, else other
  double residueCover = 0.5;         // fraction, "SR_ResidCovrg" of the day (conserving)
  double stemDiameter = 0.01;        // m, "SR_StemDiameter" of the day (nonconserving)
  double cropDistanceX = 0.3;        // m, "SR_CropDistX"
  double cropDistanceY = 0.3;        // m, "SR_CropDistY"
  double stemDragCoefficient = 1.5;  // "SR_C_WR", drag of stems above Re 10000
  double roughness1[3] = {0.0198, 0.712, 0.142};  // "SR_rough_coeff1", Re below 20000
  double roughness2[3] = {0.0198, 0.712, 0.142};  // "SR_rough_coeff2", Re from 20000
};

// Iteration bounds and step bounds of the section.
struct SurfaceFlowSettings {
  double wakeLengthTolerance = 1e-3;  // m, A_NL
  int wakeLengthSteps = 20;
  double velocityTolerance = 1e-3;  // m/s
  int velocitySteps = 20;
  double shortestStep = 1;         // s, S
  double longestStep = 60;         // s, L
  double cropRoughnessDepth = 0;   // m: shallower flow meets no crop drag
  double concentrationFactor = 1;  // rill concentration above the critical shear stress
};

// Strickler coefficient of the flow (m^(1/3)/s) at velocity v (m/s), flow depth u (m)
// and square root of the gradient: crop residue on "conserving" land, stems and their
// wakes on "nonconserving" land (above the crop-roughness depth), k_st elsewhere.
double FlowResistance(const FlowResistanceInput& land, const SurfaceFlowSettings& settings,
                      double v, double u, double sqrtGradient);

// Velocities and outflows of one cell in one routing step.
struct CellFlowInput {
  int method = kTerrainSplit;
  CellKind kind = CellKind::kNone;
  double cellsize = 1;               // m
  double criticalShearStress = 0.9;  // N/m²
};
struct CellFlowResult {
  double total = 0;         // sum of the outflows, m³/s
  bool finite = true;       // false when a velocity or outflow is not a number
  int failedDirection = 0;  // the first such direction
};

// Levels 1..8 of velocity (in: the start of each direction's iteration, out: the new
// velocity, m/s) and flux (out, m³/s) of a cell whose weights and main direction are
// given; flux[0] becomes the outflow in the main direction (the total without one).
// cell holds the depths as the velocities see them: the neighbours' only in methods 3 to
// 5, the cell's own always.
CellFlowResult ComputeCellFlow(const CellNeighbourhood& cell, const CellFlowInput& input,
                               const FlowResistanceInput& land, const SurfaceFlowSettings& settings,
                               const double weights[9], int mainDirection, double velocity[9],
                               double flux[9]);

// Share of its outflow a cell can send in a step of dt seconds: 1, or the volume it holds
// (depth · cell area) over the volume its fluxes of levels 1..8 would carry. Sender and
// receivers apply the same share, so what leaves one cell arrives at the others.
double OutflowShare(double depth, const double flux[9], double dt, double cellArea);

// The longest or shortest routing step as a whole fraction of the sub-step: P / n with
// n = floor(P / bound), or P when the bound exceeds P.
double WholeFractionOfSubStep(double subStepSeconds, double bound);
// Length of the routing steps of a sub-step of P seconds whose stable step is d: P / m
// with m = 1 + trunc(P / d), raised to S or cut to L.
double RoutingStepLength(double subStepSeconds, double stableStep, double shortestStep,
                         double longestStep);

// Plan curvature of the centre of a 3 x 3 window of elevations given row by row (NW, N,
// NE, W, centre, E, SW, S, SE) on cells of size w; nodata when the window holds nodata,
// 0 on flat ground.
double PlanCurvature(const double window[9], double cellsize, double nodata);

// Concentration of a linear storage's outflow: the inflow of the step at concentration
// inflowConcentration and the storage's previous outflow at previousConcentration, mixed
// with the recession e of the storage; 0 when the new outflow is not above 0.
double StorageOutflowConcentration(double inflow, double inflowConcentration,
                                   double previousOutflow, double previousConcentration,
                                   double recession, double newOutflow);

}  // namespace hydmo
