// Snow held in the canopy of one cell for one step: interception of snowfall, ageing of
// its albedo, sublimation, melt and unloading, the meteorology below the canopy, and the
// canopy temperature that balances the canopy's energy over snow-covered ground. Values
// in, values out: no grids, no MPI, no files, no allocation.
#pragma once

namespace hydmo {

// One cell and one step. InitSnowCanopyCell gives the defaults; the interception step
// sets the inputs, calls RunSnowCanopyStep (and SolveCanopyTemperature for the canopy
// energy balance) and reads the results back.
struct SnowCanopyCell {
  double airTemperature = 273.16;        // K; after the step the sub-canopy temperature
  double airDensity = 1.257;             // kg/m³
  double airSpecificHeat = 1005;         // J/(kg·K)
  double dailyMeanTemperature = 273.16;  // K
  double temperatureOffset = 0;          // K, canopy cooling of the daily mean
  double relativeHumidity = 90;          // %; after the step below the canopy
  double precipitation = 0;              // mm per step
  double snowfall = 0;                   // mm; after the step the snow passing the canopy
  double rain = 0;                       // mm; after the step plus the liquid melt
  double shortWave = 0;                  // W/m²; after the step below the canopy
  double windSpeed = 0;                  // m/s; after the step below the canopy
  double longWave = 316;                 // W/m², below the canopy (out)
  double cloudCover = 0;                 // 0..1
  double timeStep = 3600;                // s
  double minAlbedo = 0.1;                // of old canopy snow
  double freshSnowAlbedoIncrease = 0.7;  // fresh snow: minAlbedo + this
  double warmAlbedoDecay = 0.3;          // per day, air at or above 273.16 K
  double coldAlbedoDecay = 0.1;          // per day, air below 273.16 K
  double leafAreaIndex = 4.0;            // m²/m²
  double canopyHeight = 10.0;            // m
  double temperatureMeltFactor = 0.025;  // melt per K
  double radiationMeltFactor = 0.005;    // melt per W/m² absorbed
  double albedo = 0.2;                   // of the canopy snow, in and out
  double load = 0;                       // mm held after the step (out)
  double previousLoad = 0;               // mm held before the step (in)
  double liquidMelt = 0;                 // mm, liquid share of the melt (out)
  double solidMelt = 0;                  // mm, share of the melt falling as snow (out)
  double sublimation = 0;                // mm; negative: deposition (out)
  double age = 0;                        // days, of the canopy snow
  // Energy balance of the canopy.
  double canopyAlbedo = 0.1;
  double groundSnowAlbedo = 0.75;
  double snowSurfaceTemperature = 273.16;     // K; -9999 or below: not known
  double canopyTemperature = 273.16;          // K, trial value, then the result
  double previousCanopyTemperature = 273.15;  // K
  double shortWaveAbove = 0;                  // W/m², above the canopy
  // Above the canopy, kept by RunSnowCanopyStep for the energy balance.
  double airTemperatureAbove = 272.16;        // K
  double relativeHumidityAbove = 0;           // %
  double windSpeedAbove = 0;                  // m/s
  double energyResidual = -2000;              // W/m² at the canopy temperature found (out)
  double canopyAirTemperatureDifference = 0;  // K, canopy minus air above (out)
};

// The record with its defaults.
SnowCanopyCell InitSnowCanopyCell();

// One step of the snow in the canopy; updates the record in place.
void RunSnowCanopyStep(SnowCanopyCell& cell);

// Canopy temperature by bisection over 240..350 K and the residual there (666 when the
// residual does not change sign in that range: the canopy takes the sub-canopy
// temperature); the long-wave radiation below the canopy follows from it. Expects
// RunSnowCanopyStep to have run on the record in the same step.
void SolveCanopyTemperature(SnowCanopyCell& cell);

// Residual of the canopy energy balance (W/m²) at the record's canopy temperature:
// long-wave and short-wave gains less sensible heat and heat stored in the canopy.
// Sets the record's long-wave radiation to the incoming long-wave radiation above it.
double CanopyEnergyBalanceResidual(SnowCanopyCell& cell);

// Incoming long-wave radiation (W/m²) at air temperature T (K), relative humidity rh (%),
// precipitation (any value other than 0: wet sky) and cloud cover (0..1).
double IncomingLongwaveRadiation(double T, double rh, double precipitation, double cloudCover);

// Saturation vapour pressure over water (T >= 273.15 K) or ice, in hPa / 100, times
// factor: with the relative humidity in % as factor it is the vapour pressure in hPa.
double SaturationVapourPressureOverWaterOrIce(double T, double factor);

}  // namespace hydmo
