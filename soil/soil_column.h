// Kernels of one soil column: the steps of the Picard iteration on the Richards equation
// (heads, Darcy fluxes with interflow and drains, the flux limiter, the redistribution
// of water above saturation or below the lower bound, the relaxed update), the exchange
// with a river in the cell, the sources and sinks around the iteration and the heat
// operations. Values and small structs in, values out: no grid table, no MPI, no files,
// and nothing is allocated, so the column solver can call them from its threads.
//
// Column arrays are per-layer pointers offset so that index i runs from −S (snow slots
// above the soil) to N (the lowest soil layer); boundary i is the bottom of layer i and
// the top of layer i + 1. Elevations decrease downward, fluxes are negative downward.
#pragma once

#include <array>

#include "config/soil_table.h"
#include "soil/river_exchange.h"

namespace hydmo {

// Suction at field capacity, m: the drainable water of a layer lies above it.
inline constexpr double kFieldCapacitySuction = SoilRecord::kFieldCapacitySuction;
// Columns of fewer soil layers than this (without snow layers) take the small
// redistribution.
inline constexpr int kSmallColumnCapacity = 200;

// Which record and layer each index of the column reads, and the settings the water
// operations share.
struct SoilColumnParameters {
  const SoilRecord* soil = nullptr;      // the cell's soil type
  const SoilRecord* snowType = nullptr;  // snow layers: layer S + i of this record; null: none
  int layerCount = 0;                    // N
  int snowSlots = 0;                     // S
  double snowEffectiveness = 0;          // "dSEeffectiveness", snow layers
  double soilEffectiveness = 1;          // "dSEeffectivenessSoil", soil layers
  double snowDrainageDensity = 0;        // "dDrainageDensitiySnow"
  double clayKSat = 0;                   // m/s
  double reducedKsat = 1e-9;             // permafrost "reduced k_sat (in m/s)"

  bool IsSnow(int i) const { return i <= 0 && snowType != nullptr; }
  const SoilRecord& Record(int i) const { return IsSnow(i) ? *snowType : *soil; }
  int Layer(int i) const { return IsSnow(i) ? snowSlots + i : i; }
  double Effectiveness(int i) const { return i <= 0 ? snowEffectiveness : soilEffectiveness; }
};

// Where each layer's look-ups start: the pieces of its tables (SoilRecord) that held the
// contents of its last look-ups, one array per kind of look-up, indexed like the column;
// null: every look-up searches the whole table.
struct SoilColumnPieces {
  int* start = nullptr;         // suction at the start content
  int* iterate = nullptr;       // suction at the iterate content
  int* projected = nullptr;     // suction at the flux limiter's projected contents
  int* conductivity = nullptr;  // relative conductivity
};

// The per-layer arrays of one column (see the file comment for the indexing).
struct SoilColumn {
  double* dz = nullptr;            // layer thickness, m
  double* z = nullptr;             // elevation of the bottom of each layer; z[a] the top, m
  double* theta0 = nullptr;        // content at the start of the sub-step
  double* thetaK = nullptr;        // relaxed content of the current iteration
  double* thetaNew = nullptr;      // unrelaxed content of the last balance
  double* thetaP = nullptr;        // provisional content of the redistribution
  double* suction0 = nullptr;      // suction at theta0, m
  double* head = nullptr;          // head at each layer midpoint, m
  double* q = nullptr;             // flux through each boundary, m/s
  double* qi = nullptr;            // lateral outflow (interflow and drains), m/s
  double* ri = nullptr;            // river infiltration into each layer, m/s
  double* ro = nullptr;            // river exfiltration out of each layer, m/s
  double* thetaS = nullptr;        // upper bound of the content
  double* thetaL = nullptr;        // lower bound of the content
  const double* liquid = nullptr;  // unfrozen share of the water; null: no ice
  SoilColumnPieces pieces;
};

// What the column solver knows of the cell for one internal step.
struct SoilColumnCell {
  int top = 0;                     // a: index above the uppermost active layer
  int groundwaterLayer = 1;        // G: layer holding the groundwater table
  int lowestLayer = 0;             // the solver's lowest layer of the iteration
  double groundwaterDistance = 0;  // table relative to the surface, m (negative below)
  double slope = 0;                // grids::kSlopeTangent
  double drainageDensity = 0;      // of the cell's sub-basin
  bool drains = false;             // the drainage grids exist
  int drainageLevel = 0;           // layer that holds the tile drains
  double drainSpacing = 0;         // grids::kDrainageDistance, m; 0 without drains
  double cellSize = 0;             // m
  int clayLayer = -9999;           // −9999: none
  bool permafrost = false;         // grids::kThawDepth holds a value here
  double thawDepth = 0;            // m below the surface
  bool heatTransfer = false;       // heat transfer on
  double dt = 0;                   // internal step, s
};

// A river in the cell and the shared record of its sub-basin.
struct RiverCell {
  int surfaceWaterInteraction = 0;
  int lakeFlowControl = 0;                // "[lake_model]" flow control parameter
  bool lakeCell = false;                  // grids::kLakeCodes holds a value
  double pondingStorage = 0;              // mm
  double depth = 0;                       // grids::kRiverDepth, m
  double width = 0;                       // grids::kRiverWidth, m
  double kolmation = 0;                   // grids::kRiverBedColmation
  double link = 0;                        // grids::kRiverLinks value; the code of the sub-basin
  int substepCount = 1;                   // sub-steps of the time step
  RiverExchangeRecord* record = nullptr;  // of the linked sub-basin; null: none
  double* concentrations = nullptr;       // out: tracers 1..kRiverExchangeTracers
};

// Scalars that the fluxes and the redistribution add up.
struct ColumnExchangeTotals {
  double reinfiltration = 0;  // m/s into the layers
  double exfiltration = 0;    // m/s
  double drainage = 0;        // m/s, tile drainage of the step's last flux pass
  // m/s of what the river gave that the layers did not receive: water owed back to the
  // river from earlier steps (the river loses reinfiltration + returned).
  double returned = 0;
};

// An override of the Darcy flux; null means the formula below, inlined.
class DarcyFluxFunction {
 public:
  virtual ~DarcyFluxFunction() = default;
  virtual double operator()(double k, double headAbove, double headBelow, double dzAbove,
                            double dzBelow) const = 0;
};

// Darcy's law between two layer midpoints: negative when the head above is higher.
inline double DarcyFlux(double k, double headAbove, double headBelow, double dzAbove,
                        double dzBelow) {
  return (headAbove - headBelow) * k / (-0.5 * dzBelow - 0.5 * dzAbove);
}

// 1 − (1 − fl)·e: the share of the water that moves.
double LiquidFactor(const SoilColumnParameters& p, const SoilColumn& c, int i);

// Last layer of the active range: from max(G + offset, lowest), downward while the next
// layer exchanges with a river, then the margin, at most N.
int ActiveRangeEnd(const SoilColumnParameters& p, const SoilColumn& c, const SoilColumnCell& cell,
                   int offset, int margin);

// Suctions and heads of layers a + 1 .. min(N − 1, G + 2); h⁰ on iteration 0. The mean
// suction of the last of them goes to meanSuction where given (unchanged without layers).
void ComputeColumnHeads(const SoilColumnParameters& p, const SoilColumn& c,
                        const SoilColumnCell& cell, int iteration, double* meanSuction = nullptr);

// Limited flux through boundary i (between layers i and i + 1); qi[i] scaled with it.
double LimitColumnFlux(const SoilColumnParameters& p, const SoilColumn& c, int i, double dt);

// Per-layer exchange with a river in the cell; fills ri, ro and the totals. What the
// record says its river cells owe back is given back out of the cell's inflow.
void ComputeColumnRiverExchange(const SoilColumnParameters& p, const SoilColumn& c,
                                const SoilColumnCell& cell, RiverCell& river,
                                ColumnExchangeTotals& totals);

// Fluxes q[a .. last], interflow and drains; the river exchange first when river is not
// null (groundwater model on). topValue is the top input rate (positive into the soil).
void ComputeColumnFluxes(const SoilColumnParameters& p, const SoilColumn& c,
                         const SoilColumnCell& cell, double topValue, RiverCell* river,
                         ColumnExchangeTotals& totals, const DarcyFluxFunction* darcy = nullptr);

// Exchange flags of the redistribution.
struct RedistributionExchange {
  bool excess = false;   // groundwater model on and surface-water interaction above 1
  bool deficit = false;  // groundwater model on and surface-water interaction above 0
};

// Water above saturation or below the lower bound moved by changing the fluxes, at most
// `sweeps` sweeps. Works on the column arrays.
void RedistributeColumnWater(const SoilColumnParameters& p, const SoilColumn& c,
                             const SoilColumnCell& cell, int sweeps,
                             RedistributionExchange exchange, ColumnExchangeTotals& totals);
// The same for small columns. It works on the column arrays as well: copying the four
// arrays it changes into buffers and back cost more than the buffers saved.
void RedistributeColumnWaterSmall(const SoilColumnParameters& p, const SoilColumn& c,
                                  const SoilColumnCell& cell, int sweeps,
                                  RedistributionExchange exchange, ColumnExchangeTotals& totals);
// The small variant fits fewer than kSmallColumnCapacity soil layers without snow layers.
inline bool UsesSmallRedistribution(int layerCount, bool layeredSnow) {
  return layerCount < kSmallColumnCapacity && !layeredSnow;
}

// Result of one relaxed update.
struct SaturationUpdate {
  double largestChange = 0;  // of the unrelaxed content
  double clampWater = 0;     // m of water the clamp to [0, 1] added (negative: removed)
};

// θ* from the balance of each active layer, clamped to [0, 1], and the relaxed θᵏ.
// relaxationCounter becomes iteration − 3 once the iteration exceeds 3.
SaturationUpdate UpdateColumnSaturation(const SoilColumnParameters& p, const SoilColumn& c,
                                        const SoilColumnCell& cell, int iteration,
                                        int& relaxationCounter);

// ---- sources and sinks around the iteration ----

// Macropore infiltration at the start of an internal step. topRate (m/s) loses what the
// macropores take; t converts a rate into mm (1000 × the step, s). Fills the capacity
// and the rate of each macropore layer (those of the others 0) and raises theta.
// Returns the macropore water of the step, mm.
double ComputeColumnMacropores(const SoilRecord& soil, int layerCount, const double* dz,
                               const double* thetaS, double t, double& topRate, double* theta,
                               double* capacity, double* rate);

// Land-use values of the transpiration.
struct RootWaterUptake {
  double rootDist = 0;      // "RootDist"
  double hReduDry = 0;      // "HReduDry", m
  double tReduWet = 1;      // "TReduWet"
  double limitReduWet = 0;  // "LimitReduWet"
};

// The arrays of the transpiration and soil evaporation of one column.
struct TranspirationArrays {
  const double* dz = nullptr;
  const double* z = nullptr;
  const double* thetaS = nullptr;
  const double* thetaL = nullptr;
  const double* theta = nullptr;    // current content
  const double* liquid = nullptr;   // null: no ice data
  double* rootFraction = nullptr;   // out: rooted thickness / root depth
  double* weight = nullptr;         // out: root weights after the stress
  double* transpiration = nullptr;  // out: m/s per layer
  double* evaporation = nullptr;    // out: m/s per layer
  double* sink = nullptr;           // in/out: transpiration added per layer, evaporation at 0
};

// Transpiration and soil evaporation of a step spread over the root and evaporation
// layers. rootDepth (m) is raised to dz[1] and written back; share is the vegetation
// share, potential the potential transpiration and evaporation0 the potential soil
// evaporation (m/s), evaporationDepth "EvapMaxDepth" (m). Returns the number of root
// layers.
int DistributeColumnTranspiration(const SoilRecord& soil, int layerCount, const RootWaterUptake& u,
                                  const TranspirationArrays& a, double& rootDepth, double share,
                                  double potential, double evaporation0, double evaporationDepth,
                                  int groundwaterLayer, double dt);

// The column when the groundwater table moves within a step.
struct GroundwaterTableMove {
  bool external = false;          // the table is given by an external model
  bool groundwaterModel = false;  // the groundwater model is on
  double oldTable = 0;            // elevation before (t), m
  double newTable = 0;            // elevation after (x), m
  int oldLayer = 1;               // layer of the table before
  int newLayer = 1;               // layer of the table after
  double baseflow = 0;            // grids::kBaseflow of the cell, m/s
  double reinfiltration = 0;      // m/s
  double exfiltration = 0;        // m/s
  double dt = 0;                  // s
  double g = 0;                   // 1000 × dt
};

// Water bound (positive) or released when the table moves, plus the exchange with the
// groundwater below, mm. thickness is the soil record's; r the per-layer inflow rate
// from below (element 0 its sum).
double ComputeColumnTableStorageChange(const GroundwaterTableMove& m, const double* z,
                                       const double* theta, const double* thetaS,
                                       const double* theta0, const double* r, const double* dz,
                                       const double* thickness, const double* q);

// Water between the depths d1 and d2 (m below the surface): mode 1 the amount (m),
// any other the mean content relative to "theta_sat"; nodata for a bad interval.
double SoilWaterBetweenDepths(const SoilRecord& soil, int layerCount, const double* thickness,
                              const double* theta, double d1, double d2, int mode, double nodata);

// Pumpable water of a cell, mm: the water the layers from the groundwater table's layer
// down to the last but one hold above field capacity (theta over layers 1..). The last
// layer is left to the groundwater model's baseflow.
double MaxPumpingOfColumn(const SoilRecord& soil, int groundwaterLayer, const double* theta);

// Takes the water a cell's well applied, amount (m), out of its column theta (layers 1..):
// first from the layers that MaxPumpingOfColumn counts, down to field capacity from the
// table's layer downward; should the column have changed since they were counted, the
// rest from the last layer and then from the layers above the table (upward) down to field
// capacity, and at last from every layer (upward from the last) down to the residual
// content. given[k] (m, may be null) is increased by what layer k gave. Returns what the
// column could not give (m).
double TakeWellWater(const SoilRecord& soil, int groundwaterLayer, double* theta, double amount,
                     double* given);

// ---- heat ----

// No value: a conductivity above the active column, a missing surface temperature.
inline constexpr double kNoHeatValue = -9999;

// Constants of the heat operations ("[heat_transfer]").
struct HeatConstants {
  double latentHeat = 334000;         // "dTModLatHeat", J/kg
  double waterDensity = 1000;         // "dTModRhoWater", kg/m³
  double waterConductivity = 0.5562;  // "dTModLamWat", W/(m·K)
  double iceConductivity = 2.33;      // "dTModLamIce", W/(m·K)
};

// What the surface and the lower boundary impose on the column.
struct HeatBoundary {
  double airTemperature = 0;                 // °C
  double surfaceTemperature = kNoHeatValue;  // Ts, °C; kNoHeatValue: the air's
  double nFactor = 1;                        // nf
  double lowerTemperature = 0;               // grids::kLowerBoundaryTemperature, °C
  bool lowerHeatFlux = false;                // the lower boundary is a heat flux instead
  double lowerFlux = 0;                      // grids::kLowerBoundaryHeatFlux, W/m²
  double waterTemperature = 0;               // of infiltrating water (air, 0 under snow)

  // nf × Ts, or nf × the air temperature without a surface temperature.
  double Surface() const {
    return nFactor * (surfaceTemperature > kNoHeatValue ? surfaceTemperature : airTemperature);
  }
};

// What each layer's conductivity was last computed from. Between the heat sub-steps of a
// solver sub-step the contents stay and unfrozen layers keep a liquid share of 1, so most
// layers would compute the same powers again: a layer whose content and liquid share are
// those of its stored value takes that value, and the matrix factor ld^((1−n)/s)·s, which
// follows the content alone, is kept on its own. Column-indexed; a NaN content matches
// nothing. The values belong to one column's records: forget them when the cell changes.
struct ConductivityMemo {
  double* theta = nullptr;   // content of the stored conductivity
  double* liquid = nullptr;  // liquid share of the stored conductivity
  double* lambda = nullptr;
  double* matrixTheta = nullptr;  // content of the stored matrix factor
  double* matrix = nullptr;

  // No stored value for the indices from .. to.
  void Forget(int from, int to) const;
};

// Thermal conductivity λ of layers a + 1 .. N from the dry, water and ice shares; −9999
// for the indices a .. 1 − S above the column. With a memo, the values it holds for the
// same content and liquid share are taken (the same values, bit for bit) and the new ones
// are stored in it.
void ComputeColumnThermalConductivity(const SoilColumnParameters& p, int top, const double* liquid,
                                      const double* theta, const HeatConstants& h, double* lambda,
                                      const ConductivityMemo* memo = nullptr);

// Latent-heat term: on entry the temperature derivative of the liquid fraction, on exit
// ρw · Lf · (θ − θr) · that derivative (0 at or below θr).
void ComputeColumnLatentHeat(int top, int layerCount, const double* theta, const double* thetaR,
                             const HeatConstants& h, double* latent);

// Conductive fluxes through the boundaries a .. N, negative downward.
void ComputeColumnHeatFluxes(int top, int layerCount, const double* lambda, const double* dz,
                             const double* temperature, const HeatBoundary& b, double* flux);

// Temperature change of a step of `step` seconds, truncated to whole seconds.
void ComputeColumnHeatContentChange(int top, int layerCount, const double* flux, const double* dz,
                                    const double* capacity, double step, double* change);

// T += ΔT from layer N up; with bounding, a layer never passes the neighbours its heat
// comes from (reference temperatures of the step's start).
void ClampColumnTemperature(int top, int layerCount, double* temperature, const double* reference,
                            const double* change, const double* flux, const HeatBoundary& b,
                            bool bounding);

// The thread's work arrays of the implicit solve, each covering the column's indices.
struct HeatWorkArrays {
  double* lower = nullptr;
  double* main = nullptr;
  double* upper = nullptr;
  double* rhs = nullptr;
};

// Implicit (tridiagonal) temperature step of `step` seconds into newTemperature; heat
// methods 12 and above carry heat with the water fluxes q and the macropore rates.
void SolveColumnTemperature(int top, int layerCount, int method, const double* lambda,
                            const double* capacity, const double* dz, const double* temperature,
                            double step, const HeatBoundary& b, const double* macropore,
                            const double* q, const HeatWorkArrays& work, double* newTemperature);

}  // namespace hydmo
