/*
 * Advances the snow pack of one cell over part of a time step: rain and snow are added to the
 * state, then the air temperature against T0 selects melt or the cold-side processes. RunSnowCell
 * drives this and hands energy-balance methods to a warm or a cold branch. Melt is only returned;
 * the solid store in the state is not lowered by it. Where snow layers are kept, AddLayeredSnow
 * carries changes of the solid store into them, and HandOverLayeredMelt later fits them to the
 * melt applied and the liquid left.
 */
#include "vertical/snow_cover.h"

#include <algorithm>
#include <cmath>

#include "vertical/saturation_vapour_pressure.h"
#include "vertical/snow_method.h"

namespace hydmo {

namespace {

// Indexed by month number, so entry 0 is a filler. February has 28 days: 29 February and 1 March
// both get day number 60.
constexpr int kMonthLengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

constexpr double kIceHeatCapacity = 2100;      // J/(kg·K)
constexpr double kWaterHeatCapacity = 4180;    // J/(kg·K)
constexpr double kStefanBoltzmann = 5.67e-08;  // W/(m²·K⁴)
// 60 s per minute over the latent heat of fusion (337500 J/kg): mm per (W/m²·minute).
constexpr double kFusionPerWattMinute = 0.00017777777777777779;
// Heat capacity of ice over the latent heat of fusion, and its inverse.
constexpr double kIceOverFusion = 0.006222222222222222;  // 1/K
constexpr double kFusionOverIce = 160.71428571428572;    // K
// Latent heat of sublimation 2835500 J/kg: its inverse, and 60 s over it.
constexpr double kPerSublimation = 3.5267148651031563e-07;           // kg/J
constexpr double kSublimationPerWattMinute = 2.116028919061894e-05;  // mm per (W/m²·minute)
// Saturation vapour pressure at the melting snow surface.
constexpr double kMeltingSurfaceVapourPressure = 6.1071;  // hPa
// Residual below which the surface temperature is in balance.
constexpr double kResidualTolerance = 0.25;  // W/m²
constexpr int kMaxSurfaceAdjustments = 150;
// The surface never gets colder than this below the air.
constexpr double kMaxSurfaceBelowAir = 13;  // K

// Temperatures in K are tested with this, so 0 can stand for "not set yet" besides nodata.
bool IsNodataOrZero(double v, double nodata) {
  return v == nodata || v == 0;
}

// Share of snow in the water input.
double SnowShare(const SnowCellParameters& p, const SnowCellInput& in, double t) {
  if (in.lakeWithPonding) return 0;
  return SnowShareOfInput(p.T0R, p.transzone, t);
}

// Combination method: degree-day melt on dry steps, rain-on-snow melt with the
// vapour-pressure term on wet ones.
double CombinationMelt(const SnowCellParameters& p, const SnowCellInput& in, double t, double spd) {
  // The limit is 2.4 mm per day shared among the steps: 0.1 mm for hourly steps (spd = 24).
  if (in.waterInput <= 2.4 / spd) {
    // The correction counts by half: a value of 1.4 gives r = 1.2.
    const double r = in.hasRadiationCorrection ? (in.radiationCorrection + 1) * 0.5 : 1;
    return r * p.RMFOfDay * (t - p.T0) / spd;
  }
  const double c = p.TempMeltFactorOfDay + p.WindMeltFactorOfDay * in.windSpeed;
  const double es =
      SnowMethodOf(p.method).vapourPressure ? in.vapourPressure : SnowSaturationVapourPressure(t);
  // The terms with c are daily rates and are divided by spd; the last one uses the water input,
  // which is already an amount per step.
  return c * (es - 6.11) * 1.510574018126888 / spd + (c + 0.6) * t / spd +
         0.006 * in.waterInput * t;
}

// Radiation and turbulent terms shared by both branches of the energy balance.
struct EnergyTerms {
  double Ta;   // K
  double ea;   // hPa
  double Lin;  // W/m²
  double Ksw;  // W/m²
  double cl;   // W/(m²·hPa)
  double cs;   // W/(m²·K)
  double Qp;   // W/m²
};

// Gathers what does not depend on the surface temperature, so that the cold branch can evaluate
// its residual repeatedly at little cost. Fluxes are positive toward the snow.
EnergyTerms ComputeEnergyTerms(const SnowCellParameters& p, const SnowCellInput& in, double t,
                               const SnowCellFall& fall) {
  EnergyTerms e{};
  const double dt = p.timeStep;
  e.Ta = t + kMeltingPoint;
  const double es = e.Ta > kMeltingPoint ? SnowWaterSaturationVapourPressure(t)
                                         : SnowIceSaturationVapourPressure(t);
  e.ea = es * in.relativeHumidity;
  double k = 0.24;
  if (in.waterInput == 0) {
    if (in.cloudiness <= 0.2)
      k = 0.08;
    else if (in.cloudiness < 0.6)
      k = 0.17;
    else
      k = 0.2;
  }
  // Brutsaert-type clear-sky emissivity raised by the clouds.
  e.Lin = p.LWINcorr * (3.4587e-08 + 2.835e-09 * std::sqrt(e.ea)) * std::pow(e.Ta, 4) *
          (1 + k * in.cloudiness * in.cloudiness);
  // A positive long-wave value from the canopy replaces the estimate above altogether, clouds
  // included; otherwise the estimate stands.
  if (in.hasCanopyLongWave && p.LWINcorr * in.canopyLongWave > 0)
    e.Lin = p.LWINcorr * in.canopyLongWave;
  // The radiation is a sum per step in Wh/m²; 60 / dt turns it into a mean flux, doubling the
  // number for a 30-minute step.
  e.Ksw = (1 - in.albedo) * in.globalRadiation * 60 / dt;
  e.cl = 3.21636 * in.windSpeed + 5.9076;
  e.cs = 1.8473 * in.windSpeed + 3.393;
  // Heat brought by precipitation relative to 0 °C, from the amounts of the full step; snow below
  // 0 °C makes it negative.
  e.Qp = (t * fall.rain * kWaterHeatCapacity + t * fall.snow * kIceHeatCapacity) / (60 * dt);
  return e;
}

// Wet-bulb temperature (°C) by bisection-like search from the dew point.
double WetBulbTemperature(double t, double ea, double elevation) {
  const double p = 1013.25 * std::pow(1 - 2.2557695644629534e-05 * elevation, 5.255);
  const double w = 0.622 * ea / (p - ea);
  // The fraction reduces to ea / 6.112, so this inverts the Magnus formula over ice for the dew
  // point. It needs a positive ea.
  const double x = std::log(w * p / (6.112 * w + 3.801664));
  const double td = 272.62 * x / (22.46 - x);
  double tw = td / 3 + t / 3 + t / 3;
  double h = (tw + t) / 2;
  for (int pass = 0; pass < 15; ++pass) {
    // Psychrometer equation: the vapour pressure the air would have if tw were its wet-bulb
    // temperature. It rises with tw and equals ea at the solution.
    const double f = 6.1115 * std::exp(22.46 * tw / (tw + 272.62)) -
                     (7.59e-07 * tw * (t - tw) + 0.00066 * (t - tw)) * p;
    if (f > ea)
      h = -h;
    else
      h = std::abs(h) / 2;
    tw += h;
    if (std::abs(h) <= 0.025) break;
  }
  return tw;
}

void ClearTemperatures(const SnowCellInput& in, double nodata, SnowCellState& s) {
  if (in.hasSurfaceTemperatureGrid) s.surfaceTemperature = nodata;
  if (in.hasSnowTemperatureGrid) s.snowTemperature = nodata;
}

// Warm branch of the energy balance (T > T0, S > 0): melt of this part of the step.
double WarmEnergyBalance(const SnowCellParameters& p, const SnowCellInput& in, double t, double a,
                         bool glacierPass, const SnowCellFall& fall, double ts, double tsn,
                         SnowCellState& s, LayeredSnowCell* layers) {
  const double dt = p.timeStep;
  // With layers and heat transfer both active, the bulk snow temperature and the melt are not
  // computed here, except in the glacier pass.
  const bool layered = p.heatTransferActive && p.layeredSnowActive && !glacierPass;
  const EnergyTerms e = ComputeEnergyTerms(p, in, t, fall);
  if (!in.hasSurfaceTemperature) ts = kMeltingPoint;
  const double Ql = e.cl * (e.ea - kMeltingSurfaceVapourPressure);
  // Vapour exchange in mm, negative for a loss: -50 W/m² over a full 60-minute step gives -0.063
  // mm.
  double Em = 60 * dt * Ql * a * kPerSublimation;
  const double Q = (e.Ksw + e.Lin - p.LWOUTcorr * kStefanBoltzmann * std::pow(ts, 4) +
                    e.cs * (e.Ta - ts) + Ql + e.Qp + 1.0) *
                   p.energyBalanceScaling;
  // The pack is warmed as one lump and may pass the melting point for the moment; the excess is
  // turned into melt below. The test on the stores keeps the divisor above zero.
  if (!layered && Q > 0 && (s.liquid > 0 || s.solid > 0))
    tsn += dt * a * 60 * Q / (kIceHeatCapacity * s.solid + kWaterHeatCapacity * s.liquid);
  const double tw = WetBulbTemperature(t, e.ea, in.elevation);
  double M = 0;
  if (tw > 0) {
    // Heat above the melting point becomes melt: 2 K of excess in 50 mm of solid snow give 0.62
    // mm.
    M = layered ? 0 : std::max(0.0, (tsn - kMeltingPoint) * kIceOverFusion * s.solid);
    s.energyBalance = Q;
  } else {
    s.energyBalance = 0;
    // Below a wet-bulb temperature of 0 the energy goes into sublimation.
    Em = Em - dt * a * kSublimationPerWattMinute * Q;
  }
  // The excess heat has been accounted for, so the pack must not keep it for the next step.
  if (!layered) tsn = kMeltingPoint;
  if (Em < 0) {
    // No more can sublimate than the solid snow holds; the store ends at exactly 0.
    if (s.solid + Em < 0) Em = -s.solid;
    s.solid += Em;
    s.total = s.solid + s.liquid;
    s.evaporation = -Em;
    if (p.layeredSnowActive && layers != nullptr) AddLayeredSnow(*layers, a, Em, glacierPass, t);
  }
  s.surfaceTemperature = ts;
  if (!layered) s.snowTemperature = tsn;
  if (s.total <= 0) s.snowTemperature = s.surfaceTemperature = p.nodata;
  return M * a;
}

// Cold branch of the energy balance (T ≤ T0, S > 0): surface temperature iteration,
// heat conduction into the pack, sublimation or deposition, refreezing.
int ColdEnergyBalance(const SnowCellParameters& p, const SnowCellInput& in, double t, double a,
                      bool glacierPass, const SnowCellFall& fall, double prescribedTs, double tsn,
                      SnowCellState& s, LayeredSnowCell* layers) {
  const double dt = p.timeStep;
  const bool bothLayerFlags = p.heatTransferActive && p.layeredSnowActive;
  const bool layered = bothLayerFlags && !glacierPass;
  const EnergyTerms e = ComputeEnergyTerms(p, in, t, fall);
  double ts;
  // Wet snow or air above 275.16 K puts the surface at the melting point, even when a surface
  // temperature is prescribed. The last guess, 2 K below the air, therefore starts no higher than
  // 273.16 K.
  if (s.liquid > 0 || e.Ta > 275.16)
    ts = kMeltingPoint;
  else if (in.hasSurfaceTemperature)
    ts = prescribedTs;
  else
    ts = e.Ta - 2;

  // Set by each call of residual and used afterwards for the sublimation, so it must be refreshed
  // whenever ts changes after the search.
  double Ql = 0;
  auto residual = [&](double surface) {
    // Over ice at the surface temperature.
    const double esurf = kMeltingSurfaceVapourPressure *
                         std::exp(22.4429 * (surface - kMeltingPoint) / (surface - 0.72));
    Ql = (e.ea - esurf) * e.cl;
    return e.Ksw + e.Lin - p.LWOUTcorr * kStefanBoltzmann * std::pow(surface, 4) +
           (e.Ta - surface) * e.cs + Ql + e.Qp + 1.0;
  };
  // A prescribed surface, or wet snow without both layer flags, keeps its temperature; the
  // residual left over then drives the refreezing below.
  const bool adjustable = !in.hasSurfaceTemperature && (s.liquid <= 0 || bothLayerFlags);
  double step = -10;
  double previous = 0;
  double halving = 1;
  double R = 0;
  int adjustments = 0;
  for (int n = 1;; ++n) {
    R = residual(ts);
    if (std::abs(R) <= kResidualTolerance) break;
    if (!adjustable || n > kMaxSurfaceAdjustments) break;
    double factor;
    // While the sign stays the same the search keeps its direction, colder for a negative
    // residual, with full 10 K steps until the first sign change and halved steps afterwards. The
    // next case turns the first step toward warmer when the residual starts positive.
    if ((R >= 0 && previous > 0) || (R < 0 && previous <= 0)) {
      factor = halving;
    } else if (R >= 0 && previous <= 0 && n == 1) {
      factor = -halving;
    } else {
      // The residual changed sign: step back by the secant share.
      const double q = R / (R - previous);
      // Linear interpolation between the last two points: a residual of 40 at 260 K and -10 at 270
      // K gives q = 0.2, a step of -2 K and 268 K as the next trial.
      factor = std::abs(q) < 1 ? -std::abs(q) : -0.5;
      halving = 0.5;
    }
    step *= factor;
    ts += step;
    ++adjustments;
    previous = R;
  }

  s.energyBalance = 0;
  if (!in.hasSurfaceTemperature) {
    if (e.Ta - ts > kMaxSurfaceBelowAir) {
      ts = e.Ta - kMaxSurfaceBelowAir;
      residual(ts);  // Ql at the new surface temperature
    }
    if (ts > kMeltingPoint) {
      ts = kMeltingPoint;
      Ql = e.cl * (e.ea - kMeltingSurfaceVapourPressure);
    }
  }

  // Conduction into the pack, never past the surface temperature.
  double tsnNew =
      tsn + 4.285714285714285e-05 / (s.total * s.total) * dt * a * 60000 * 2 * (ts - tsn);
  // The change grows with 1 / total², so thin packs would overshoot. In a full 60-minute step 100
  // mm close about 3 % of the gap to the surface, while 5 mm would move twelve times the gap and
  // are held at ts.
  tsnNew = tsn < ts ? std::min(ts, tsnNew) : std::max(ts, tsnNew);
  tsnNew = std::min(tsnNew, kMeltingPoint);

  // Positive values are deposition and add to the solid store here, unlike in the warm branch,
  // which applies losses only.
  double Em = dt * kSublimationPerWattMinute * Ql * a;
  const double formerSolid = s.solid;
  s.solid += Em;
  if (s.solid < 0) {
    Em = -formerSolid;
    s.solid = 0;
    s.total = s.liquid;
  }
  if (p.layeredSnowActive && layers != nullptr && Em != 0)
    AddLayeredSnow(*layers, a, Em, glacierPass, t);

  if (!layered) {
    // An energy deficit is met by freezing water: -50 W/m² over a full 60-minute step freezes up
    // to 0.53 mm.
    const double F = -a * dt * kFusionPerWattMinute * R;
    if (F > 0 && s.liquid > 0) {
      double refrozen;
      if (F > s.liquid) {
        s.solid += s.liquid;
        // The heat released by freezing warms the pack. The solid store already includes the
        // frozen water: 2 mm frozen into a total of 100 mm give 3.2 K, kept between ts - 3 and the
        // melting point.
        tsnNew += kFusionOverIce * s.liquid / s.solid;
        tsnNew = tsnNew < ts - 3 ? ts - 3 : std::min(tsnNew, kMeltingPoint);
        refrozen = s.liquid;
        s.liquid = 0;
      } else {
        s.liquid -= F;
        s.solid += F;
        refrozen = F;
      }
      if (p.layeredSnowActive && layers != nullptr && refrozen != 0)
        AddLayeredSnow(*layers, a, refrozen, glacierPass, t);
    }
  }

  s.total = s.solid + s.liquid;
  s.evaporation = -Em;
  s.surfaceTemperature = ts;
  if (!layered) s.snowTemperature = tsnNew;
  if (s.total <= 0) s.snowTemperature = s.surfaceTemperature = p.nodata;
  return adjustments;
}

}  // namespace

// Falls linearly from 1 to 0 across T0R ± transzone: with T0R = 0.5 and transzone = 1, t = 1 gives
// 0.25. A transzone of 0 makes a sharp switch, and the division is then not reached.
double SnowShareOfInput(double T0R, double transzone, double t) {
  if (t > T0R + transzone) return 0;
  if (t <= T0R - transzone) return 1;
  return (T0R + transzone - t) * 0.5 / transzone;
}

int SeasonalDayNumber(int day, int month) {
  int n = day;
  for (int m = 1; m < month && m <= 12; ++m) n += kMonthLengths[m];
  return n;
}

// Yearly sine swinging between mean - amplitude and mean + amplitude; the shift is in days and the
// frequency in radians per day.
double SeasonalFactor(double amplitude, double mean, double frequency, double dayShift, int day,
                      int month) {
  return amplitude * std::sin((SeasonalDayNumber(day, month) + dayShift) * frequency) + mean;
}

// Adds or removes fraction * amount of solid snow at the top of the pack. Layer 1 is the top and
// layer n the bottom, slot 0 holds totals, and upperIndex is the highest filled layer, n + 1 after
// the pack has been emptied. The arrays need n + 1 elements.
int AddLayeredSnow(LayeredSnowCell& cell, double fraction, double amount, bool glacierPass,
                   double temperature) {
  const int n = cell.layers;
  int upper = static_cast<int>(*cell.upperIndex);
  if (glacierPass) return upper;
  double x = fraction * amount;
  double* Sl = cell.solid;
  double* Wl = cell.liquid;
  double* d = cell.thickness;
  double* r = cell.density;
  double* T = cell.temperature;
  if (x >= 0) {
    // Fills the highest occupied layer first and then moves up; the minimum starts an empty pack
    // at the bottom layer.
    for (int i = std::min(n, upper); x > 0 && i > 0; --i) {
      const bool empty = d[i] <= kEmptySnowLayer;
      const double depth = empty ? 0 : d[i];
      const double rho = cell.newSnowDensity[i];
      // Layer 1 has no limit, so all snow finds room. Elsewhere the free thickness counts: 0.06 m
      // at 100 kg/m³ take 6 mm.
      const double capacity = i == 1 ? x : (cell.maxThickness[i] - depth) * rho;
      if (capacity <= 0) continue;
      const double m = std::min(capacity, x);
      if (T != nullptr) {
        const double fresh = std::min(temperature + cell.freshSnowTemperatureOffset, 0.0);
        // Mixes by mass and needs the solid store before the addition below. In a layer without
        // solid snow the old value, even the empty marker, has zero weight.
        T[i] = (fresh * m + Sl[i] * T[i]) / (Sl[i] + m);
      }
      Sl[i] += m;
      d[i] = m / rho + depth;
      // Density here is relative to water, a thousandth of the kg/m³ used for new snow.
      r[i] = d[i] != 0 ? (Wl[i] + Sl[i]) * 0.001 / d[i] : 0;
      x -= m;
      upper = i;
    }
  } else {
    x = -x;
    int i = std::max(1, upper);
    while (x > 0 && i <= n) {
      // A layer losing only part of its snow keeps its density and gets thinner. An exact match
      // goes on to the code below, so that the layer is marked empty.
      if (x < Sl[i]) {
        Sl[i] -= x;
        d[i] = (Wl[i] + Sl[i]) / r[i] * 0.001;
        x = 0;
        break;
      }
      x -= Sl[i];
      Sl[i] = 0;
      // Water of a vanished layer moves to slot 0, since no snow is left there to hold it.
      Wl[0] += Wl[i];
      Wl[i] = 0;
      r[i] = d[i] = kEmptySnowLayer;
      if (T != nullptr) T[i] = kEmptySnowLayer;
      ++i;
    }
    upper = i;
  }
  double sum = 0;
  for (int i = 1; i <= n; ++i) sum += Sl[i];
  Sl[0] = sum;
  *cell.upperIndex = upper;
  return upper;
}

// Makes the water in layers 1 to n add up to the given amount. A gain is shared by solid mass: 4
// mm over layers of 30 and 10 mm become 3 and 1 mm. A loss scales every layer by the same ratio.
void HoldLayeredLiquid(LayeredSnowCell& cell, double liquid) {
  const int n = cell.layers;
  double* Sl = cell.solid;
  double* Wl = cell.liquid;
  double solid = 0, held = 0;
  for (int i = 1; i <= n; ++i) {
    if (Sl[i] > 0) solid += Sl[i];
    held += Wl[i];
  }
  const double change = liquid - held;
  // Without solid snow there is nothing to share by, and the layers stay as they are.
  if (change == 0 || !(solid > 0)) return;
  for (int i = 1; i <= n; ++i) {
    if (change > 0) {
      if (Sl[i] > 0) Wl[i] += change * Sl[i] / solid;
    } else {
      Wl[i] = held > 0 ? Wl[i] * (liquid / held) : 0;
    }
    // The layer keeps its density (its water content): it grows or shrinks with the water.
    const double r = cell.density[i];
    if (Sl[i] > 0 && r > 0) cell.thickness[i] = (Wl[i] + Sl[i]) * 0.001 / r;
  }
}

// The melt is removed first, because that can empty layers and move their water to slot 0; only
// then can the liquid be spread over the layers that remain.
void HandOverLayeredMelt(LayeredSnowCell& cell, double applied, double liquid, double temperature) {
  if (applied > 0) {
    AddLayeredSnow(cell, 1, -applied, false, temperature);
    cell.liquid[0] += applied;
  }
  HoldLayeredLiquid(cell, liquid);
}

// A glacier pass does not compute the fall but reads what is in it, so an ordinary pass on the
// same fall has to come first.
SnowCellResult RunSnowCell(const SnowCellParameters& p, const SnowCellInput& in,
                           double airTemperature, double stepFraction, bool glacierPass,
                           SnowCellFall& fall, SnowCellState& s, LayeredSnowCell* layers) {
  const double t = airTemperature;
  const double a = stepFraction;
  const double spd = 1440 / p.timeStep;
  SnowCellResult result;
  result.raisedWaterInput = in.waterInput;
  result.snowFraction = SnowShare(p, in, t);

  if (!glacierPass) {
    const double P = in.waterInput;
    fall.snow = result.snowFraction * P;
    fall.rain = (1 - result.snowFraction) * P;
    if (SnowMethodOf(p.method).redistribution) {
      // Only the snow part is redistributed: 8 mm of input with 5 mm of snow and an index of 0.2
      // become 9 mm of input and 6 mm of snow.
      result.raisedWaterInput = P + fall.snow * in.depositionIndex;
      fall.snow *= 1 + in.depositionIndex;
    }
    // Added after the redistribution, so snow from the canopy is neither scaled by the index nor
    // counted in the raised water input.
    fall.snow += in.canopySnow;
  }
  // The state takes the share a of the step, while fall keeps the amounts of the full step.
  s.solid += a * fall.snow;
  s.liquid += a * fall.rain;
  s.total = s.solid + s.liquid;
  if (p.layeredSnowActive && layers != nullptr && fall.snow > 0)
    AddLayeredSnow(*layers, a, fall.snow, glacierPass, t);

  const bool energyBalance = SnowMethodOf(p.method).EnergyBalance();
  double ts = 0;
  double tsn = 0;
  if (energyBalance) {
    const double Ta = t + kMeltingPoint;
    if (IsNodataOrZero(s.surfaceTemperature, p.nodata)) s.surfaceTemperature = Ta - 3;
    ts = s.surfaceTemperature;
    // A prescribed value below 100 is taken as °C and converted; higher ones are already in K.
    if (in.hasSurfaceTemperature)
      ts = in.surfaceTemperature < 100 ? in.surfaceTemperature + kMeltingPoint
                                       : in.surfaceTemperature;
    ts = std::min(ts, kMeltingPoint);
    tsn = IsNodataOrZero(s.snowTemperature, p.nodata) ? std::min(Ta, kMeltingPoint)
                                                      : s.snowTemperature;
  }

  // Air at exactly T0 belongs to the cold side.
  if (t > p.T0) {
    if (s.solid <= 0) {
      ClearTemperatures(in, p.nodata, s);
      return result;
    }
    double M = 0;
    switch (SnowMethodOf(p.method).approach) {
      case MeltApproach::kTemperatureIndex:
        // Daily rates are divided by the steps per day: 3 mm per K and day at 4 K above T0 give
        // 0.5 mm in an hourly step. The result is not limited by the solid store.
        M = p.DDFOfDay * (t - p.T0) / spd;
        break;
      case MeltApproach::kTemperatureWindIndex:
        M = (p.TempMeltFactorOfDay + p.WindMeltFactorOfDay * in.windSpeed) * (t - p.T0) / spd;
        break;
      case MeltApproach::kCombination:
        M = CombinationMelt(p, in, t, spd);
        break;
      case MeltApproach::kEnergyBalance:
        // Returns directly because this melt already contains the step share a.
        result.melt = WarmEnergyBalance(p, in, t, a, glacierPass, fall, ts, tsn, s, layers);
        return result;
      default:
        break;
    }
    result.melt = M * a;
    return result;
  }

  if (SnowMethodOf(p.method).approach == MeltApproach::kCombination) {
    // Refreezing of the liquid water, whether or not solid snow is left.
    const double R = std::abs(p.RMFOfDay * p.CRFR * (t - p.T0) / spd) * a;
    double refrozen;
    if (R > s.liquid) {
      refrozen = s.liquid;
      s.solid += s.liquid;
      s.liquid = 0;
    } else {
      refrozen = R;
      s.liquid -= R;
      s.solid += R;
    }
    if (!p.heatTransferActive && !glacierPass && p.layeredSnowActive && layers != nullptr &&
        refrozen != 0)
      AddLayeredSnow(*layers, a, refrozen, glacierPass, t);
    return result;
  }
  if (energyBalance) {
    if (s.solid > 0) {
      result.surfaceAdjustments =
          ColdEnergyBalance(p, in, t, a, glacierPass, fall, ts, tsn, s, layers);
    } else {
      // Without solid snow both temperatures are marked unset, so the next snowfall starts from
      // the air temperature.
      s.surfaceTemperature = p.nodata;
      s.snowTemperature = p.nodata;
    }
  }
  return result;
}

}  // namespace hydmo
