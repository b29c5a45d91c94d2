// The snow cover of one cell in one step: the split of the water input into rain and
// snow, the melt by the configured method (temperature index, temperature-wind index,
// combination, energy balance with its surface-temperature iteration), refreezing,
// sublimation and deposition, and the hand-over of snow amounts to the layered snow of
// the soil columns. Values in, values out: no grid table, no MPI, no files, so that a
// test can run one cell.
#pragma once

#include "core/physical_constants.h"

namespace hydmo {

inline constexpr double kEmptySnowLayer = -9999;  // thickness, density, temperature

// Day of the year without leap days, as the seasonal sine factors count it.
int SeasonalDayNumber(int day, int month);

// amplitude · sin((day number + shift) · frequency) + mean: the seasonal melt factor,
// and the radiation factors of ice and of snow on glaciers.
double SeasonalFactor(double amplitude, double mean, double frequency, double dayShift, int day,
                      int month);

// Share of snow (0..1) in the water input at air temperature t (°C): all snow at or below
// T0R − transzone, none above T0R + transzone, linear in between.
double SnowShareOfInput(double T0R, double transzone, double t);

// The layered snow of one cell, kept by the soil model in stacks over layers 1..n
// (layer n next to the soil, the pack grows toward layer 1; element 0 of the solid stack
// holds the sum, element 0 of the liquid stack collects released liquid water).
struct LayeredSnowCell {
  int layers = 0;                          // n
  double* solid = nullptr;                 // Sl[0..n], mm
  double* liquid = nullptr;                // Wl[0..n], mm
  double* thickness = nullptr;             // d[0..n], m; kEmptySnowLayer when empty
  double* density = nullptr;               // r[0..n], relative to water
  double* temperature = nullptr;           // T[0..n], °C; null without soil heat transfer
  double* upperIndex = nullptr;            // grids::kUppermostSnowLayer of the cell
  const double* maxThickness = nullptr;    // dmax[1..n], m, of the snow-layer type
  const double* newSnowDensity = nullptr;  // ρ[1..n], kg/m³, of the snow-layer type
  double freshSnowTemperatureOffset = 0;   // °C
};

// Adds fraction · amount mm of snow (filling layers by their free capacity from the
// current upper layer toward layer 1, which takes any rest) or removes it when negative
// (emptying layers from the upper one down, their liquid water going to element 0).
// Nothing in the glacier pass. Returns the new upper index (n + 1 when all are empty).
int AddLayeredSnow(LayeredSnowCell& cell, double fraction, double amount, bool glacierPass,
                   double temperature);

// Makes the liquid water of layers 1..n add up to `liquid` mm (the liquid water the snow
// model holds back): an increase goes to the layers with snow by their solid water, a
// decrease takes from every layer by its liquid water. Element 0 is left alone. Without
// snow in the layers nothing can hold the water and nothing is changed.
void HoldLayeredLiquid(LayeredSnowCell& cell, double liquid);

// The melt of a step handed to the layers: `applied` mm leave their solid water for the
// liquid total of element 0, and the layers then hold `liquid` mm, the liquid water the
// snow model keeps back. The soil columns write the layers' sums back over the storages
// and take the snow's outflow in at the top of the pack: the water held back must stay in
// the layers, or it (and any liquid water put into the storage from outside) would be
// lost, and what the snow lets out of the layers' own water would enter them twice.
void HandOverLayeredMelt(LayeredSnowCell& cell, double applied, double liquid, double temperature);

// The method's configuration with the day values of the step.
struct SnowCellParameters {
  int method = 1;                  // SnowMethod 1..14
  double T0R = 0;                  // °C, rain/snow threshold
  double transzone = 0;            // °C, half-width of the mixed range
  double T0 = 0;                   // °C, melt threshold
  double CRFR = 0;                 // refreezing coefficient
  double DDFOfDay = 0;             // mm/(°C·day)
  double TempMeltFactorOfDay = 0;  // mm/(°C·day)
  double WindMeltFactorOfDay = 0;  // mm/(°C·day·m/s)
  double RMFOfDay = 0;             // seasonal melt factor, mm/(°C·day)
  double LWINcorr = 1;
  double LWOUTcorr = 1;
  double energyBalanceScaling = 1;  // EnBalScaling
  double timeStep = 1440;           // minutes
  bool heatTransferActive = false;  // soil heat transfer of the soil model
  bool layeredSnowActive = false;   // layered snow of the soil model
  double nodata = -9999;
};

// What the cell takes from the grids of the step.
struct SnowCellInput {
  double waterInput = 0;        // P, mm per step, before any redistribution
  double windSpeed = 0;         // m/s
  double relativeHumidity = 0;  // fraction
  double globalRadiation = 0;   // Wh/m² per step
  double cloudiness = 0;        // fraction
  double albedo = 0;            // fraction
  double elevation = 0;         // m
  double vapourPressure = 0;    // hPa (method 4)
  double depositionIndex = 0;   // redistribution factor d
  double canopySnow = 0;        // b, mm of snow unloaded from the canopy
  bool hasRadiationCorrection = false;
  double radiationCorrection = 1;      // factor
  bool hasSurfaceTemperature = false;  // grids::kSurfaceTemperatureInput prescribes Ts
  double surfaceTemperature = 0;       // °C below 100, else K
  bool hasCanopyLongWave = false;
  double canopyLongWave = 0;     // W/m²
  bool lakeWithPonding = false;  // lake cell with ponding water: rain only
  // grids::kSnowSurfaceTemperature and grids::kSnowTemperature exist: a melting cell without solid
  // snow clears them.
  bool hasSurfaceTemperatureGrid = false;
  bool hasSnowTemperatureGrid = false;
};

// The cell's pack, handed in and updated.
struct SnowCellState {
  double solid = 0;               // S, mm
  double liquid = 0;              // W, mm
  double total = 0;               // S + W, mm
  double snowTemperature = 0;     // Tsn, K; nodata or 0 without snow
  double surfaceTemperature = 0;  // Ts, K; nodata or 0 without snow
  double evaporation = 0;         // E_out, mm (energy balance methods)
  double energyBalance = 0;       // Q_out, W/m² (energy balance methods)
};

// The cell's grids::kSnowFraction and grids::kRainFraction (mm): written by a call outside the
// glacier pass, read by every call.
struct SnowCellFall {
  double snow = 0;
  double rain = 0;
};

struct SnowCellResult {
  double melt = 0;              // potential melt of this part of the step, mm (times a)
  double snowFraction = 0;      // p
  double raisedWaterInput = 0;  // P after redistribution (P itself for other methods)
  int surfaceAdjustments = 0;   // changes of Ts by the cold energy balance's iteration
};

// One call for one part of a step: airTemperature in °C, stepFraction a (1, or the night
// or day part of a long step). layers is null unless layered snow is on.
SnowCellResult RunSnowCell(const SnowCellParameters& parameters, const SnowCellInput& in,
                           double airTemperature, double stepFraction, bool glacierPass,
                           SnowCellFall& fall, SnowCellState& state, LayeredSnowCell* layers);

}  // namespace hydmo
