#include "vertical/snow_canopy.h"

#include <algorithm>
#include <cmath>

#include "core/physical_constants.h"
#include "vertical/saturation_vapour_pressure.h"

namespace hydmo {

namespace {

constexpr double kStefanBoltzmann = 5.67e-8;  // W/(m²·K⁴)
constexpr double kSecondsPerDay = 86400;
// Snowfall above this rate (mm/s, 0.5 mm per hour) renews the canopy snow's albedo.
constexpr double kFreshSnowRate = 1.389e-4;
// Short-wave absorbed by a snow particle of 500 µm radius: π r² in m².
constexpr double kParticleCrossSection = 7.853975e-7;
constexpr double kExtinction = 0.41;                 // Beer's law extinction per unit LAI
constexpr double kLoadPerLeafArea = 4.4;             // mm of snow per unit LAI
constexpr double kInterceptionShare = 0.7;           // of the free capacity per step
constexpr double kMeltLiquidShare = 10.0 / 33.0;     // the rest of the melt falls as snow
constexpr double kMeltRate = 0.0009166666666666666;  // mm/s per unit of the melt factors
// Bracket of the canopy temperature (K) and the residual reported when it holds no root.
constexpr double kCanopyTemperatureLow = 240;
constexpr double kCanopyTemperatureHigh = 350;
constexpr double kNoRootResidual = 666;
constexpr int kMaxBisections = 300;
constexpr double kResidualTolerance = 1;    // W/m²
constexpr double kBracketTolerance = 1e-8;  // K
constexpr double kUnknownTemperature = -9999;

// Canopy view fraction of the sky below the canopy, by the LAI, 0..1.
double ViewFraction(double offset, double leafAreaIndex) {
  return std::clamp(offset + 0.29 * std::log(leafAreaIndex), 0.0, 1.0);
}

}  // namespace

SnowCanopyCell InitSnowCanopyCell() {
  return SnowCanopyCell{};
}

double SaturationVapourPressureOverWaterOrIce(double T, double factor) {
  // Magnus formula over water and over ice with 6.112 hPa at 0 °C.
  return MagnusSaturationVapourPressure(T - kIcePoint, 6.112) / 100 * factor;
}

double IncomingLongwaveRadiation(double T, double rh, double precipitation, double cloudCover) {
  // Brunt formula, clear-sky emissivity 0.61 + 0.05·√e (e in hPa), raised by clouds with
  // a cloud-type factor: rain clouds, overcast, broken, clear.
  const double e = SaturationVapourPressureOverWaterOrIce(T, rh);
  double k = 0.08;
  if (precipitation != 0)
    k = 0.24;
  else if (cloudCover >= 0.6)
    k = 0.2;
  else if (cloudCover > 0.2)
    k = 0.17;
  const double t2 = T * T;
  return (3.4587e-8 + 2.835e-9 * std::sqrt(e)) * t2 * t2 * (1 + k * cloudCover * cloudCover);
}

void RunSnowCanopyStep(SnowCanopyCell& x) {
  const double T = x.airTemperature;
  const double days = x.timeStep / kSecondsPerDay;
  // Fresh snow renews the albedo; old snow decays toward its minimum.
  if (x.snowfall / x.timeStep > kFreshSnowRate) {
    x.albedo = x.minAlbedo + x.freshSnowAlbedoIncrease;
    x.age = 0;
  }
  if (x.albedo > x.minAlbedo && x.age > 0) {
    const double k = T >= kMeltingPoint ? x.warmAlbedoDecay : x.coldAlbedoDecay;
    x.albedo = x.minAlbedo + (x.albedo - x.minAlbedo) * std::exp(-k * days);
  }
  x.age += days;
  const double absorbed = (1 - x.albedo) * kParticleCrossSection * x.shortWave;

  // Meteorology below the canopy.
  x.shortWave *= std::exp(-kExtinction * x.leafAreaIndex);
  const double B = ViewFraction(0.55, x.leafAreaIndex);
  const double t2 = T * T;
  x.longWave =
      (1 - B) * IncomingLongwaveRadiation(T, x.relativeHumidity, x.precipitation, x.cloudCover) +
      B * kStefanBoltzmann * t2 * t2;
  x.windSpeedAbove = x.windSpeed;
  // Exponential wind profile in the canopy, at 0.6 of its height.
  const double h = x.canopyHeight;
  x.windSpeed *= std::exp((0.6 * h / h - 1) * x.leafAreaIndex * 0.9);
  x.relativeHumidityAbove = x.relativeHumidity;
  x.relativeHumidity = std::min(x.relativeHumidity * (1 + 0.1 * B), 100.0);
  // Ventilation of a snow particle: Reynolds and Sherwood numbers.
  const double re = std::clamp(x.windSpeed * 76.92307692307692, 0.7, 10.0);
  const double sh = 1.79 + 0.606 * std::sqrt(re);
  x.airTemperatureAbove = T;
  const double Ts =
      T -
      B * (T - (0.8 * (T - x.dailyMeanTemperature) + x.dailyMeanTemperature - x.temperatureOffset));
  x.airTemperature = Ts;

  // Interception of snowfall toward the maximum load.
  const double maxLoad = kLoadPerLeafArea * x.leafAreaIndex;
  const double omega = (6143.071694935643 / Ts - 1) / (0.024 * Ts * sh);
  double I = x.previousLoad + kInterceptionShare * (maxLoad - x.previousLoad) *
                                  (1 - std::exp(-x.snowfall / maxLoad));
  const double intercepted = I - x.previousLoad;

  // Sublimation of the held snow by the mass loss of an ice sphere (negative: deposition).
  double s = 0;
  if (I > 0) {
    const double deficit = x.relativeHumidity * 3.14159e-5 - 0.00314159 - omega * absorbed;
    const double vapourDensity =
        std::exp(22.452 * (Ts - kMeltingPoint) / (Ts - 0.61)) * 2.7284972752613237e-05 / Ts;
    const double diffusivity = std::pow(Ts * 0.003663003663003663, 1.75);
    const double loss =
        deficit / (1 / (vapourDensity * diffusivity * sh) + 2835500 * omega) * 2082727.2958487014;
    s = std::min(-loss * 0.01 * std::pow(I / maxLoad, -0.4) * I * x.timeStep, I);
    I -= s;
  }

  // Temperature and radiation melt above the melting point.
  double m = 0;
  if (Ts > kMeltingPoint) {
    m = (x.temperatureMeltFactor * kMeltRate * (Ts - kMeltingPoint) +
         (1 - x.albedo) * x.radiationMeltFactor * kMeltRate * x.shortWave) *
        std::trunc(x.timeStep);
    m = std::min(m, I);
    if (m > 0) x.relativeHumidity = 100;
    I -= m;
  }
  x.liquidMelt = m * kMeltLiquidShare;
  x.solidMelt = m - x.liquidMelt;
  x.rain += x.liquidMelt;
  x.snowfall = x.snowfall - intercepted + x.solidMelt;
  x.load = I;
  x.sublimation = s;
  if (I == 0) {
    x.albedo = x.minAlbedo;
    x.age = 0;
  }
}

double CanopyEnergyBalanceResidual(SnowCanopyCell& x) {
  const double L = IncomingLongwaveRadiation(x.airTemperatureAbove, x.relativeHumidityAbove,
                                             x.precipitation, x.cloudCover);
  x.longWave = L;
  const double tau = std::exp(-kExtinction * x.leafAreaIndex);
  const double eps = 1 - tau;
  // Short-wave absorbed by the canopy, with the multiple reflection between canopy and
  // snow on the ground.
  const double sw =
      (1 + tau * x.groundSnowAlbedo / (1 - eps * x.canopyAlbedo * x.groundSnowAlbedo)) *
      (1 - x.canopyAlbedo) * x.shortWaveAbove * eps;
  const double Tg = x.snowSurfaceTemperature > kUnknownTemperature ? x.snowSurfaceTemperature
                                                                   : x.airTemperature - 0.5;
  const double Tc = x.canopyTemperature;
  const double lw = (kStefanBoltzmann * Tg * Tg * Tg * Tg + L - 1.134e-7 * Tc * Tc * Tc * Tc) * eps;
  // Logarithmic wind profile: reference height 15 m, displacement 0.67 h, roughness
  // 0.123 h, von Kármán constant 0.4.
  const double h = x.canopyHeight;
  const double u = x.windSpeedAbove == 0 ? 0.01 : x.windSpeedAbove;
  const double lnz = std::log(121.95121951219514 / h - 5.447154471544716 / h * h);
  const double resistance = 6.249999999999999 / u * lnz * lnz;
  const double sensible =
      x.airDensity * x.airSpecificHeat / resistance * (Tc - x.airTemperatureAbove);
  // Heat stored in the stems (by height) and the leaves (by LAI).
  const double storage = (3780.0000000000005 * h + 2520 * x.leafAreaIndex) *
                         (Tc - x.previousCanopyTemperature) / x.timeStep;
  return lw + sw - sensible - storage;
}

void SolveCanopyTemperature(SnowCanopyCell& x) {
  x.canopyTemperature = kCanopyTemperatureLow;
  const double rLow = CanopyEnergyBalanceResidual(x);
  x.canopyTemperature = kCanopyTemperatureHigh;
  const double rHigh = CanopyEnergyBalanceResidual(x);
  double residual = kNoRootResidual;
  double Tc = x.airTemperature;
  if (rLow * rHigh >= 0) {
    x.canopyTemperature = Tc;
    CanopyEnergyBalanceResidual(x);
  } else {
    double lo = kCanopyTemperatureLow;
    double hi = kCanopyTemperatureHigh;
    for (int i = 0; i < kMaxBisections; ++i) {
      Tc = (lo + hi) * 0.5;
      x.canopyTemperature = Tc;
      residual = CanopyEnergyBalanceResidual(x);
      if (std::fabs(residual) < kResidualTolerance) break;
      if (residual * rLow >= 0)
        lo = Tc;
      else
        hi = Tc;
      if (!(hi - lo > kBracketTolerance)) break;
    }
  }
  x.canopyTemperature = Tc;
  x.energyResidual = residual;
  x.canopyAirTemperatureDifference = Tc - x.airTemperatureAbove;
  // Long-wave below the canopy: the canopy's own emission over its view fraction.
  const double d = ViewFraction(0.35, x.leafAreaIndex);
  const double t2 = Tc * Tc;
  x.longWave = 5.5566e-8 * t2 * t2 * d + (1 - d) * x.longWave;
}

}  // namespace hydmo
