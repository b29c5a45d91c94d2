// Per-cell and per-zone pieces of the snow step that need no grid table, no MPI and no
// files: the day values of the monthly tables, the snow albedo, the release of melt
// water from the pack, the ice and firn melt of glaciers, the firn layers, permafrost
// thaw, the gravitational slides over a whole domain and the linear storages of glacier
// runoff. A test calls them on one cell or one small grid.
#pragma once

#include "core/grid_allocator.h"

namespace hydmo {

// Value of a monthly table t[0..13] (0 repeats December, 13 January) on day d of month
// m of monthLength days: linear between the month's value placed on day 15 (also 16)
// and the neighbouring month's.
double MonthlyTableDayValue(const double* t, int day, int month, int monthLength);

// Snow albedo decaying with the age of the snow: faster on cold days.
//   min + (max - min) · exp(-k · age), k = 0.12 /day at T ≤ 0 °C, 0.05 /day above.
double SnowAlbedo(double albedoMin, double albedoMax, double ageDays, double airTemperature);

// What ApplySnowMelt released from the pack (mm).
struct MeltRelease {
  double applied = 0;   // m: solid snow turned liquid
  double outflow = 0;   // water above the holding capacity; 0 when none
  double meltOnly = 0;  // the outflow when m > 0, else 0
};

// Turns min(S, melt) of the solid storage S into liquid W and lets the water above
// holdingCapacity · S leave the pack.
MeltRelease ApplySnowMelt(double melt, double holdingCapacity, double& solid, double& liquid);

// A non-evaporating tracer's amount that the outflow of a pack of volume V = W + outflow
// + S (mm) carries: its share outflow/V of the stored amount, at most "max_conc" · outflow;
// the amount left is never below 0, also when the whole pack leaves.
double ReleaseSnowTracer(double& stored, double outflow, double volume, double maxConcentration);

// The glacier's own melt of one step, applied where its surface is free of snow.
struct GlacierMeltInput {
  int method = 1;          // GlacierMethod 1, 2, 11, 12, 13
  bool firn = false;       // firn surface (else ice)
  double temperature = 0;  // T, °C
  double T0 = 0;           // melt threshold, °C
  double stepsPerDay = 1;  // spd
  double debris = 1;       // f of grids::kDebrisOnGlaciers, 1 without it
  double debrisScaling = 1;
  double DDFice = 0;  // mm/(°C·day)
  double DDFfirn = 0;
  double MF = 0;         // melt factor of the radiation methods
  double radiation = 0;  // Rad of the cell
  double AiceOfDay = 0;  // radiation factors of the day
  double AsnowOfDay = 0;
  double snowMeltOnGlacier = 0;  // L, already melted from the glacier's snow
};

struct GlacierMelt {
  double ice = 0;   // mm, may be negative (not stored then)
  double firn = 0;  // mm, may be negative
};

// Ice melt on ice, firn melt on firn: temperature index (methods 1, 11) or temperature
// index with radiation (2, 12, 13); L is taken off either. The other part is 0.
GlacierMelt GlacierIceFirnMelt(const GlacierMeltInput& in);

// Takes h mm of firn melt from layers 1..levels (the top first; nodata layers count as
// 0) and sets element 0 to their new sum. Returns what all layers could not give.
double TakeFirnMelt(double* levels, int levelCount, double h, double nodata);

// Permafrost of one cell and its snow.
struct PermafrostCell {
  double snowCoverDays = 0;  // grids::kSnowCoverDays
  double snowFreeDays = 0;   // grids::kSnowFreeDays
  double thawDepth = 0;      // grids::kThawDepth, m
  double rootDepth = 0;      // grids::kRootDepth.Member(1), m
};

// One step of stepDays: the snow-free time thaws the ground by √(snow-free days) ·
// thawCoefficient; a snow cover lasting minSnowAgeRefreeze days refreezes it. The root
// depth never reaches below the thawed ground.
void UpdatePermafrost(double swe, double maxSweSnowFree, double minSnowAgeRefreeze, double stepDays,
                      double thawCoefficient, PermafrostCell& cell);

// Outflow of a linear storage of constant k (h) over dt (h) fed with melt M (mm per
// glacierised share U): (1 - e^(-dt/k)) · M / U + e^(-dt/k) · Q_prev; 0 when U ≤ 0.
double LinearStorageOutflow(double previous, double melt, double share, double dtHours, double k);

// The whole domain (process 0) during the slides of one step. Grids cover rows
// 1..nrows; the on-glacier storages and the glacier fraction may be null.
struct SlideDomain {
  int nrows = 0;
  int ncols = 0;
  double nodata = -9999;
  double minSlideSlope = 30;  // degrees
  double slideMassFrac = 0.01;
  GridMatrix zone = nullptr;  // model zones; nodata outside the domain
  GridMatrix total = nullptr, liquid = nullptr, solid = nullptr;
  GridMatrix totalOnGlacier = nullptr, liquidOnGlacier = nullptr, solidOnGlacier = nullptr;
  GridMatrix glacierFraction = nullptr;
  GridMatrix share[4] = {nullptr, nullptr, nullptr, nullptr};  // north, west, east, south
  GridMatrix slope = nullptr;                                  // degrees
  GridMatrix maxDeposition = nullptr;                          // mm
  GridMatrix orderRow = nullptr, orderCol = nullptr;           // descending elevation
  GridMatrix inputMass = nullptr, mobileMass = nullptr, deposition = nullptr;
};

// Sets snow moving from every cell in descending elevation, hands it to the lower
// neighbours by their shares up to their largest deposition and puts what arrived back
// into the storages.
void RunSlides(const SlideDomain& d);

}  // namespace hydmo
