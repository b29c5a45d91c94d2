// Steps of the evapotranspiration model: potential evapotranspiration over the own
// rows, snow evaporation taken out of the demand, and the real totals.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "config/land_use_table.h"
#include "config/multilayer_table.h"
#include "core/diagnostics.h"
#include "core/grid_names.h"
#include "vertical/evapotranspiration_model.h"
#include "vertical/snow_evaporation.h"
#include "vertical/snow_method.h"

namespace hydmo {

// Fills cosZenith_[1..count] with the sun's position in the middle of each daylight sub-interval,
// and sets the day's transmissivity. ComputeCell feeds both to the clear-sky radiation, so this
// has to run before the cell loop. One latitude and longitude serve the whole grid, which is why
// it is done once per step and not per cell.
void EvapotranspirationModel::PrepareDaylight() {
  daylight_ = SplitDaylight(timeStep, daylightFraction);
  // The table was sized at set-up for the longest daylight a step of this length has.
  daylight_.count = std::min(daylight_.count, static_cast<int>(cosZenith_.size()) - 1);
  const ModelDate& d = currentDate;
  for (int i = 1; i <= daylight_.count; ++i) {
    // The model time marks the end of the step, so the step length is taken off first to reach its
    // start. With hour 6, a step of 60 minutes, minToIntEnd and hoursBeforeSunrise 0 and
    // sub-intervals of 0.5 h, the midpoints are 5.25 h and 5.75 h.
    const double t = d.hour + minToIntEnd / 60 - timeStep / 60 + hoursBeforeSunrise +
                     (i - 0.5) * daylight_.length;
    double azimuth = 0;
    double elevation = 0;
    GetSolarAzimuth(d.day, d.month, latitude, longitude, t, azimuth, elevation);
    // The zenith angle is the complement of the elevation in radians, so the stored value equals
    // the sine of the elevation and is negative while the sun is below the horizon.
    cosZenith_[static_cast<size_t>(i)] = std::cos(pi / 2 - elevation);
  }
  transmissivity_ = DailyTransmissivity(parameters_.transmissivityMean,
                                        parameters_.transmissivityAmplitude, d.day, d.month);
}

// Computes the demand of the step in a fixed order: day length and sun position, sunshine memory,
// all master and ordinary cells, then the copies for spin-up members together with the statistics.
// It has to come before RunSnowEvaporation, which lowers the potentials written here, and it
// clears the real and snow grids that FinishTimeStep sums up.
void EvapotranspirationModel::RunPotentialEvapotranspiration(const ModelDate& date) {
  const auto [minute, hour, day, month, year] = date;
  if (!IsActive()) return;
  const EvapotranspirationParameters& p = parameters_;
  const int n = p.layerCount;
  BeginTimeStep(date, "pot. evaptranspir.");
  // Day of the year from the lengths of the months already past: 3 March gives 3 + 31 + 28 = 62
  // when daysPerMonth[2] is 28. The month index starts at 1.
  dayOfYear_ = day;
  for (int m = 1; m < month; ++m) dayOfYear_ += daysPerMonth[m];
  for (LayerGrids& layer : layers_) {
    layer.potential.statistic->BeginStep();
    layer.interception.statistic->BeginStep();
  }
  for (EvapotranspirationGrid* owned : {&potentialEvaporation_, &correctedRadiation_, &cloudiness_})
    owned->statistic->BeginStep();

  ComputeDaylightFraction();
  // Drops the sub-intervals of the previous step. ComputeCell tests daylight_.count before it
  // computes clear-sky radiation, so a step that skips PrepareDaylight must not find old ones.
  daylight_ = DaylightSubintervals{};
  if (p.method == kHamon || p.method == kHaude) {
    // Hamon and Haude need no radiation. The flag sends ComputeCell into its night branch, so with
    // these methods the corrected radiation stays 0 and the cloudiness 0.5 at every hour.
    nightFlag = 1;
  } else if (nightFlag == 0 &&
             !((inputs_.mask & kInputRadiation) && (inputs_.mask & kInputSunshine))) {
    PrepareDaylight();
  }

  // The relative sunshine of the daylight steps, kept as their mean for the night.
  if (timeStep < 720) {
    // Needed for steps short enough to fall wholly into the night, when no sunshine can be
    // derived. ComputeCell adds the sunshine of each daylight step to this grid and reads it back
    // at night, so resetting and averaging both have to happen before the cell loop.
    const GridMatrix memory = sunshineMemory_.grid;
    if (daylightFraction > 0.05) {
      // The first daylight step after a night clears the sums of the day before; later ones of the
      // same day just raise the count.
      if (!sunshineDay_) {
        const int firstRow = geometry.FirstOwnRow;
        const int lastRow = geometry.LastOwnRow;
#pragma omp parallel for schedule(dynamic, 1)
        for (int r = firstRow; r <= lastRow; ++r)
          for (int c = 1; c <= geometry.ncols; ++c)
            if (IsOwnCell(r, c)) memory[r][c] = 0;
        // Starts at 1 because the step that clears the grid also adds its own sunshine in the cell
        // loop that follows.
        sunshineSteps_ = 1;
        sunshineDay_ = true;
      } else {
        ++sunshineSteps_;
      }
    } else if (sunshineDay_) {
      const int firstRow = geometry.FirstOwnRow;
      const int lastRow = geometry.LastOwnRow;
      // The first dark step turns the sum into a mean: 10 daylight steps that add up to 6 leave
      // 0.6. Clearing sunshineDay_ afterwards keeps the following dark steps from dividing again.
      const int steps = sunshineSteps_;
#pragma omp parallel for schedule(dynamic, 1)
      for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= geometry.ncols; ++c)
          if (IsOwnCell(r, c)) memory[r][c] = steps < 1 ? 0.5 : memory[r][c] / steps;
      sunshineDay_ = false;
    }
  }
  // Steps longer than half a day hide the swing between day and night, so ComputeCell rebuilds it
  // from the monthly amplitude and an annual cosine. Both are the same for all cells and are
  // therefore prepared once.
  if (timeStep > 720 && p.method == kPenmanMonteith) {
    amplitude_ = AmplitudeMonthlyValue(p.temperatureAmplitude, day, month, daysPerMonth[month]);
    annualVariation_ = p.amplitudeVariability * std::cos(dayOfYear_ * kAnnualFrequency);
  }

  failure_ = 0;
  ComputePotentialEvapotranspirationRows();
  // Raised after the parallel loop has ended, because an exception must not leave an OpenMP
  // region. The step then stops before its statistics and grid outputs.
  if (failure_ != 0) ThrowExitCode(failure_);

  // Spin-up members copy their masters; then every cell goes into the statistics.
  const double nodata = geometry.nodata_value;
  // The second pass over the cells is needed for two reasons: members have to receive their
  // masters' values, or at least one statistic is active. Without either, the last row is set
  // below the first and the loop has no rounds.
  bool anyStatistic = spinUpFlag != 0 && inputs_.masters != nullptr;
  for (LayerGrids& layer : layers_)
    anyStatistic = anyStatistic || layer.potential.statistic->IsActive() ||
                   layer.interception.statistic->IsActive();
  for (EvapotranspirationGrid* owned : {&potentialEvaporation_, &correctedRadiation_, &cloudiness_})
    anyStatistic = anyStatistic || owned->statistic->IsActive();
  const int firstStatisticRow = geometry.FirstOwnRow;
  const int lastStatisticRow = anyStatistic ? geometry.LastOwnRow : geometry.FirstOwnRow - 1;
  // A member copies its master, which is never a member: the rows are independent.
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = firstStatisticRow; r <= lastStatisticRow; ++r) {
    for (int c = 1; c <= geometry.ncols; ++c) {
      if (!IsOwnCell(r, c)) continue;
      // ComputeCell left nodata in the members, so this copy must come before their values enter
      // the statistics.
      if (IsSpinUpMember(r, c)) {
        int mr = 0;
        int mc = 0;
        SpinUpMasterOf(r, c, mr, mc);
        for (LayerGrids& layer : layers_) {
          layer.potential.grid[r][c] = layer.potential.grid[mr][mc];
          layer.interception.grid[r][c] = layer.interception.grid[mr][mc];
        }
        for (EvapotranspirationGrid* owned :
             {&potentialEvaporation_, &correctedRadiation_, &cloudiness_})
          owned->grid[r][c] = owned->grid[mr][mc];
      }
      const int zone = zoneIndex[static_cast<int>(zoneGrid[r][c])];
      // Penman-Monteith gives each layer its own potential. The other methods write the same
      // values to layer 1 and layer 0, so their cells enter through layer 0 alone.
      if (p.method == kPenmanMonteith) {
        for (int k = 1; k <= n; ++k) {
          LayerGrids& layer = layers_[static_cast<size_t>(k)];
          // A layer without land use counts as 0 with full weight, so zone means refer to the
          // whole area and not just to its vegetated part. The cell's own land use decides, also
          // for a member with copied values.
          const bool vegetated = inputs_.landUse[static_cast<size_t>(k)][r][c] != nodata;
          layer.potential.statistic->AddCellValue(r, c, zone,
                                                  vegetated ? layer.potential.grid[r][c] : 0, 1);
          layer.interception.statistic->AddCellValue(
              r, c, zone, vegetated ? layer.interception.grid[r][c] : 0, 1);
        }
      }
      layers_[0].potential.statistic->AddCellValue(r, c, zone, layers_[0].potential.grid[r][c], 1);
      layers_[0].interception.statistic->AddCellValue(r, c, zone,
                                                      layers_[0].interception.grid[r][c], 1);
      for (EvapotranspirationGrid* owned :
           {&potentialEvaporation_, &correctedRadiation_, &cloudiness_})
        owned->statistic->AddCellValue(r, c, zone, owned->grid[r][c], 1);
    }
  }

  for (LayerGrids& layer : layers_) {
    for (EvapotranspirationGrid* owned : {&layer.potential, &layer.interception}) {
      owned->statistic->FinishStep(year, month, day, hour, minute, 1);
      WriteGridOutputs(owned->index, 1, false);
    }
  }
  potentialEvaporation_.statistic->FinishStep(year, month, day, hour, minute, 1);
  WriteGridOutputs(potentialEvaporation_.index, 1, false);
  correctedRadiation_.statistic->FinishStep(year, month, day, hour, minute, 1);
  cloudiness_.statistic->FinishStep(year, month, day, hour, minute, 1);
}

void EvapotranspirationModel::ComputePotentialEvapotranspirationRows() {
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
#pragma omp parallel for schedule(dynamic, 1)
  // Rows can hold very different numbers of cells to compute, so they are handed to the threads
  // one at a time. This is possible because ComputeCell writes nothing but the values of its own
  // cell, apart from error reporting.
  for (int r = first; r <= last; ++r) {
    const auto [c0, c1] = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
    for (int c = c0; c <= c1; ++c) {
      // The exception is caught inside the loop body and kept as a code; the other cells still
      // run. If several cells fail, the code stored last is the one that is raised.
      try {
        ComputeCell(r, c);
      } catch (const ExitCode& e) {
#pragma omp critical(hydmo_evapotranspiration_failure)
        failure_ = e.code;
      }
    }
  }
}

// Derives the radiation, relative sunshine and cloudiness of one cell, clears the cell's real and
// snow values, and then applies the chosen method. Penman-Monteith works through the layers and
// returns early; the other three yield one potential, which is split at the end.
void EvapotranspirationModel::ComputeCell(int r, int c) {
  const EvapotranspirationParameters& p = parameters_;
  const EvapotranspirationInputGrids& in = inputs_;
  const EvapotranspirationLakeSettings& lake = lake_;
  const int n = p.layerCount;
  const double nodata = geometry.nodata_value;
  const double step = timeStep;
  const auto at = [](const std::vector<GridMatrix>& list, int k) {
    return list[static_cast<size_t>(k)];
  };

  // Cells of other owners and spin-up members are marked nodata. Members get their values from the
  // master after the cell loop, when every master is done.
  if (!IsOwnCell(r, c) || IsSpinUpMember(r, c)) {
    for (LayerGrids& layer : layers_) {
      layer.potential.grid[r][c] = nodata;
      layer.interception.grid[r][c] = nodata;
    }
    potentialEvaporation_.grid[r][c] = nodata;
    return;
  }

  const double t = in.temperature[r][c];
  const double z = in.elevation[r][c];
  if (floatingPointFlag == 1) {
    // A floating-point signal arrived: the first cell that sees it reports where it is.
#pragma omp critical(hydmo_diagnostics)
    if (floatingPointFlag == 1) ReportFloatingPointError(r, c, p.method, n, t, z, 0, 0, 0);
  }
  const bool hasRadiation = (in.mask & kInputRadiation) != 0;
  const bool hasSunshine = (in.mask & kInputSunshine) != 0;
  // A lake cell counts as open water while water is ponded on it; once dry, it keeps the albedo
  // and roughness of its land use.
  const bool lakeCell = lake.lakeCodes != nullptr && lake.ponding != nullptr &&
                        lake.lakeCodes[r][c] > 0 && lake.ponding[r][c] > 0;
  double albedo = in.albedo != nullptr ? in.albedo[r][c] : 0;
  if (lakeCell) albedo = lake.albedo;

  double netShortwave = 0;
  double corrected = 0;
  double ratio = 0;
  double sunshine = 0;
  double radiationValue = 0;  // the radiation input after the slope correction
  double cloud = 0.5;
  if (nightFlag == 0 && (p.method == kPenmanMonteith || p.method == kWendling)) {
    const auto& cc = p.radiation;
    double clearSky = 0;
    // Clear-sky radiation is the link for deriving sunshine from radiation or the reverse, so it
    // is skipped when both are measured. The index picks the middle sub-interval, 3 of 5 or 1 of
    // 1, and stays within the count. With the sun too low there, clearSky remains 0, which also
    // prevents a division by almost nothing below.
    if (!(hasRadiation && hasSunshine) && daylight_.count > 0 &&
        cosZenith_[static_cast<size_t>(daylight_.count / 2 + 1)] > 0.017) {
      const double pressure =
          in.airPressure != nullptr ? in.airPressure[r][c] : AirPressureAtElevation(z, t);
      clearSky = ClearSkyRadiation(cosZenith_.data(), daylight_, transmissivity_, pressure);
    }
    if (hasRadiation) radiationValue = in.radiation[r][c];
    if (!hasSunshine) {
      if (clearSky > 0) {
        // Measured radiation of 30 against 40 under a clear sky gives a ratio of 0.75. The clamp
        // absorbs measurements above the clear-sky value and negative ones. Without clear-sky
        // radiation, ratio and sunshine both stay 0.
        ratio = std::clamp(radiationValue / clearSky, 0.0, 1.0);
        sunshine = SunshineFromRadiationRatio(p.sunshine, p.sunshineThreshold, ratio);
      }
    } else {
      sunshine = in.sunshine[r][c];
      ratio = cc[0] + cc[1] * sunshine + cc[2] * sunshine * sunshine +
              cc[3] * sunshine * sunshine * sunshine;
    }
    const GridMatrix correction = handedOver_.radiationCorrection;
    // The slope correction scales just the terms that depend on sunshine; cc[0], the diffuse
    // share, is the same on any slope. A correction of 1 therefore gives exactly ratio * clearSky.
    if (!hasRadiation) {
      const double s = sunshine;
      corrected =
          correction != nullptr
              ? (cc[0] + correction[r][c] * (cc[1] * s + cc[2] * s * s + cc[3] * s * s * s)) *
                    clearSky
              : ratio * clearSky;
    } else if (correction != nullptr) {
      // The correction acts on the direct share alone. With cc[0] = 0.2, sunshine 0.5 and a
      // correction of 1.5 the factor is 0.8 * 0.5 * 0.5 + 1 = 1.2; without sunshine, or with a
      // correction of 1, the radiation is unchanged.
      radiationValue = ((1 - cc[0]) * sunshine * (correction[r][c] - 1) + 1) * radiationValue;
      corrected = radiationValue;
      if (in.radiationRewritten) in.radiation[r][c] = radiationValue;
    } else {
      corrected = radiationValue;
    }
    sunshineMemory_.grid[r][c] += sunshine;
    // Upper limit for the radiation that can arrive in the sunlit minutes of the step. It comes
    // before the albedo is applied, so the net shortwave radiation is limited as well.
    corrected = std::min(corrected, kMaxRadiationPerMinute * step * daylightFraction);
    netShortwave = (1 - albedo) * corrected;
    cloud = CloudinessFromRadiationRatio(ratio);
  } else {
    // At night the mean of the past daylight steps stands in for the sunshine, while ratio and
    // corrected radiation stay 0 and cloud keeps its 0.5.
    sunshine = sunshineMemory_.grid[r][c];
    // A measured net radiation holds for the night as well (it is negative then, as a rule).
    if (hasRadiation && in.netRadiation) radiationValue = in.radiation[r][c];
  }
  correctedRadiation_.grid[r][c] = corrected;
  cloudiness_.grid[r][c] = cloud;
  // The real and snow grids are cleared here because later stages fill them and FinishTimeStep
  // adds them up; values of the previous step would otherwise enter the new totals.
  potentialEvaporation_.grid[r][c] = 0;
  realEvaporation_.grid[r][c] = 0;
  snowEvaporation_.grid[r][c] = 0;
  for (LayerGrids& layer : layers_) layer.real.grid[r][c] = 0;

  LayerGrids& total = layers_[0];
  if (p.method == kPenmanMonteith) {
    double dayT = t;
    double nightT = in.nightTemperature[r][c];
    if (step > 720) {
      // The amplitude fades with elevation by an exponential; a scale of 0 switches this off and
      // avoids the division.
      const double scale =
          p.amplitudeElevationScale != 0 ? std::exp(-z / p.amplitudeElevationScale) : 1;
      // A clear sky widens the daily swing. With scale 1, ratio 0.5 and an amplitude of 10 °C, a
      // is 5; a day fraction of 0.3 and a night fraction of 0.7 without annual variation then warm
      // the day by 1.5 °C and cool the night by 3.5 °C. The annual variation moves both
      // temperatures in the same direction.
      const double a = scale * ratio * amplitude_;
      dayT = t + (p.amplitudeDayFraction + annualVariation_) * a;
      nightT = nightT - (p.amplitudeNightFraction - annualVariation_) * a;
      if (in.temperatureRewritten) in.temperature[r][c] = dayT;
      if (in.nightTemperatureRewritten) in.nightTemperature[r][c] = nightT;
    }
    PenmanMonteithWeather w;
    w.stepMinutes = step;
    w.elevation = z;
    w.hasAirPressure = in.airPressure != nullptr;
    w.airPressure = w.hasAirPressure ? in.airPressure[r][c] : 0;
    w.hasVapourPressure = in.vapourPressure != nullptr;
    w.vapourPressure = w.hasVapourPressure ? in.vapourPressure[r][c] : 0;
    w.humidity = in.humidity != nullptr ? in.humidity[r][c] : 0;
    w.windSpeed = in.windSpeed[r][c];
    w.hasNetRadiation = in.netRadiation;
    // The parts of a split step share the step's net radiation by the time they cover, so
    // that together they take it once; a part too short to be computed leaves its share to
    // the other.
    const bool nightPart = darkFraction >= 0.01;
    const bool dayPart = daylightFraction >= 0.01;
    // With 0.4 dark and 0.6 light, a net radiation of 10 is split into 4 and 6. With 0.005 dark
    // the night is not computed, parts is 0.995 and the day takes the full 10.
    const double parts = (nightPart ? darkFraction : 0) + (dayPart ? daylightFraction : 0);
    const double nightNetRadiation = parts > 0 ? radiationValue * darkFraction / parts : 0;
    const double dayNetRadiation = parts > 0 ? radiationValue * daylightFraction / parts : 0;
    w.relativeSunshine = sunshine;
    w.netShortwave = netShortwave;
    w.diffuseFraction = p.radiation[0];

    PenmanMonteithLayer layer;
    layer.soilResistance = in.soilResistance[r][c];
    if (n > 1) {
      // Land use of index 0 holds the multi-layer type of the cell. If it has no record,
      // extinction and resistance keep the defaults of the layer structure.
      if (const MultiLayerLandUseRecord* type = MultiLayerOf(in.landUse[0][r][c])) {
        layer.extinction = type->GetKExtinct();
        layer.resistancePerLeafArea = type->GetLAIScale();
      }
    }
    double etp0 = 0;
    double eip0 = 0;
    double soil = 0;
    PenmanMonteithCarry carry;
    for (int k = 1; k <= n; ++k) {
      LayerGrids& out = layers_[static_cast<size_t>(k)];
      if (at(in.landUse, k)[r][c] == nodata) {
        out.potential.grid[r][c] = 0;
        out.interception.grid[r][c] = 0;
        continue;
      }
      // Layers are counted from the top, so each one is shaded by the leaf area of those before
      // it: with 2, 1 and 3, the sum grows by 2 at layer 2 and by 1 at layer 3. The loop order is
      // therefore part of the result.
      if (k > 1) layer.leafAreaAbove += at(in.leafAreaIndex, k - 1)[r][c];
      layer.layer = k;
      // The order of the tests matters: k == n ends the expression before the leaf area of layer k
      // + 1 is read, which does not exist for the last layer.
      layer.lowest = n == 1 || k == n || at(in.leafAreaIndex, k + 1)[r][c] == nodata;
      // Water lies under the canopy, so just the lowest layer is given the open-water roughness;
      // layers above it keep their own.
      layer.openWater = layer.lowest && lakeCell;
      layer.leafAreaIndex = at(in.leafAreaIndex, k)[r][c];
      layer.cover = at(in.cover, k)[r][c];
      layer.canopyResistance = at(in.canopyResistance, k)[r][c];
      layer.interceptionResistance = at(in.interceptionResistance, k)[r][c];
      layer.roughnessLength =
          layer.openWater ? lake.roughnessLength : at(in.roughnessLength, k)[r][c];

      PenmanMonteithResult night;
      if (nightPart) {
        w.temperature = nightT;
        w.fraction = darkFraction;
        w.day = false;
        w.netRadiation = nightNetRadiation;
        night = PenmanMonteithLayerPart(w, layer, carry);
      }
      PenmanMonteithResult day;
      if (dayPart) {
        w.temperature = dayT;
        w.fraction = daylightFraction;
        w.day = true;
        w.netRadiation = dayNetRadiation;
        day = PenmanMonteithLayerPart(w, layer, carry);
      }
      // The limit applies to the sum, so a negative night can offset the day: 3.0 and -0.2 give
      // 2.8, while 0.1 and -0.3 give 0. The soil part is not limited here and keeps its sign.
      const double etp = std::max(day.transpiration + night.transpiration, 0.0);
      const double eip = std::max(day.interceptionEvaporation + night.interceptionEvaporation, 0.0);
      const double layerSoil = day.soilEvaporation + night.soilEvaporation;
      out.potential.grid[r][c] = etp;
      out.interception.grid[r][c] = eip;
      soil += layerSoil;
      // The cell total contains the soil evaporation, whereas the grids of the single layers hold
      // transpiration alone. Adding layer 0 and the potential evaporation would count the soil
      // twice.
      etp0 += etp + layerSoil;
      eip0 += eip;
    }
    potentialEvaporation_.grid[r][c] = soil;
    total.potential.grid[r][c] = etp0;
    total.interception.grid[r][c] = eip0;
    return;
  }

  double etp = 0;
  if (p.method == kHamon) {
    const int month = currentDate.month;
    const double pec = HamonMonthlyValue(p.hamonPEC, currentDate.day, month, daysPerMonth[month]);
    etp = HamonEvapotranspiration(pec, daylightFraction, t, step);
    double factor = 1;
    if (const LandUseRecord* landUse = LandUseOf(at(in.landUse, 1)[r][c]))
      factor = landUse->GetETPHamonFactor();
    // The open-water factor applies where the land use has no factor of its own, the cell carries
    // a lake code and more than 5 mm of water are ponded.
    if (factor == 1 && lake.flowControl != 0 && lake.ponding != nullptr && lake.ponding[r][c] > 5 &&
        lake.lakeCodes[r][c] != nodata)
      factor = p.hamonCorrectionOpenWater;
    etp *= factor;
  } else if (p.method == kWendling) {
    etp = WendlingEvapotranspiration(corrected, albedo, p.coastFactor, t, step);
  } else if (p.method == kHaude) {
    double h = 0;
    if (in.humidity != nullptr) {
      h = in.humidity[r][c];
    } else {
      // Relative humidity as a fraction, from actual over saturation vapour pressure: 12 over 20
      // hPa gives 0.6. The clamp covers vapour pressures above saturation at this temperature.
      h = std::clamp(in.vapourPressure[r][c] / MagnusSaturationVapourPressure(t), 0.0, 1.0);
    }
    etp =
        HaudeEvapotranspiration(t, p.haudeFactor[static_cast<size_t>(currentDate.month)], h, step);
  }
  // Example: a potential of 4 mm with a cover of 0.75 gives the layer all 4 mm and the soil 1 mm
  // out of the same 4 mm. Transpiration and interception start from the same potential.
  const OneLayerPotentials split = SplitOneLayerPotential(etp, at(in.cover, 1)[r][c]);
  potentialEvaporation_.grid[r][c] = split.soilEvaporation;
  total.potential.grid[r][c] = split.layer;
  total.interception.grid[r][c] = split.layer;
  layers_[1].potential.grid[r][c] = split.layer;
  layers_[1].interception.grid[r][c] = split.layer;
}

void EvapotranspirationModel::FindGlacierSnowGrids() {
  // Cleared before the search, so the lookup happens once even if nothing is found. The glacier
  // pointers then stay null, and the snow and real parts test for that.
  glacierLookupPending_ = false;
  // The snow model keeps these three together; the first two tell whether it does.
  if (FindGrid(grids::kSnowEvaporationOnGlacier, false) > 0 &&
      FindGrid(grids::kTotalSnowOnGlacier, false) > 0) {
    glacierSnowEvaporation_ = RequireGridMatrix(grids::kSnowEvaporationOnGlacier);
    glacierSolidSnow_ = RequireGridMatrix(grids::kSolidSnowOnGlacier);
  }
}

// Lets the snow serve the potential demand and leaves the rest in the potential grids for the
// stages that follow, so it belongs between the potential and the real part. When it returns
// early, the snow evaporation of the computed cells stays at the 0 set by ComputeCell.
void EvapotranspirationModel::RunSnowEvaporation(const ModelDate& date) {
  const auto [minute, hour, day, month, year] = date;
  // Without a snow model there is no snow to evaporate.
  if (!IsActive() || handedOver_.solidSnowStorage == nullptr) return;
  const int n = parameters_.layerCount;
  const double nodata = geometry.nodata_value;
  const GridMatrix snow = handedOver_.solidSnowStorage;
  BeginTimeStep(date, "snow_evaporation");
  if (glacierLookupPending_) FindGlacierSnowGrids();
  snowEvaporation_.statistic->BeginStep();
  const bool energyBalance = IsEnergyBalanceMethod(handedOver_.snowMethod);
  auto glacierShare = [&](int r, int c) {
    // Limits the fraction to 0..1, so that the glacier and land shares add up to 1 and a negative
    // nodata value means no glacier.
    return inputs_.glacierFraction != nullptr ? std::clamp(inputs_.glacierFraction[r][c], 0.0, 1.0)
                                              : 0.0;
  };
  auto vegetated = [&](int k, int r, int c) {
    return inputs_.landUse[static_cast<size_t>(k)][r][c] != nodata;
  };

  const int firstRow = geometry.FirstOwnRow;
  const int lastRow = geometry.LastOwnRow;
  const bool layerHoldsCell = SoilEvaporationIsShareOfLayerPotential();
#pragma omp parallel
  {
    // The demand of a cell, copied for the snow to meet.
    std::vector<double> layerDemand(static_cast<size_t>(n) + 1);
    // Both buffers are created inside the parallel region, one pair per thread, and index 0 stays
    // unused so that k matches the layer number. A plain bool array is used because
    // std::vector<bool> cannot hand out a pointer to bool.
    std::unique_ptr<bool[]> layerVegetated(new bool[static_cast<size_t>(n) + 1]());
#pragma omp for schedule(dynamic, 1)
    for (int r = firstRow; r <= lastRow; ++r) {
      for (int c = 1; c <= geometry.ncols; ++c) {
        if (!IsOwnCell(r, c) || IsSpinUpMember(r, c)) continue;
        const double g = glacierShare(r, c);
        double& potentialEvaporation = potentialEvaporation_.grid[r][c];
        if (energyBalance) {
          // The energy balance of the snow model evaporates the snow itself.
          if (snow[r][c] > 0) {
            for (int k = 1; k <= n; ++k)
              if (vegetated(k, r, c)) layers_[static_cast<size_t>(k)].potential.grid[r][c] = 0;
            potentialEvaporation = 0;
          }
          continue;
        }
        double& evaporated = snowEvaporation_.grid[r][c];
        evaporated = 0;
        if (glacierSnowEvaporation_ != nullptr) glacierSnowEvaporation_[r][c] = 0;
        double& storage = snow[r][c];
        SnowEvaporationDemand demand;
        demand.layers = layerDemand.data();
        demand.vegetated = layerVegetated.get();
        demand.layerCount = n;
        // Tells how much of the layer's demand is also the soil's. It is 0 for Penman-Monteith,
        // where the soil demand stands beside that of the layers.
        demand.bareShare = layerHoldsCell ? 1 - inputs_.cover[1][r][c] : 0;
        // Copies the current demand of the cell into the thread's buffers. Changes made there
        // reach the grids just where they are written back explicitly.
        auto load = [&] {
          for (int k = 1; k <= n; ++k) {
            layerVegetated[static_cast<size_t>(k)] = vegetated(k, r, c);
            layerDemand[static_cast<size_t>(k)] =
                layers_[static_cast<size_t>(k)].potential.grid[r][c];
          }
          demand.soil = potentialEvaporation;
        };
        // A cell fully covered by glacier does not touch the ordinary snow storage. After the
        // evaporation, layers 1 to n and the soil hold the reduced demand, while layer 0 keeps the
        // cell's potential from before the snow.
        if (g < 1 && storage > 0) {
          load();
          evaporated = EvaporateSnow(storage, demand);
          for (int k = 1; k <= n; ++k)
            layers_[static_cast<size_t>(k)].potential.grid[r][c] =
                layerDemand[static_cast<size_t>(k)];
          potentialEvaporation = demand.soil;
        }
        if (g > 0 && glacierSnowEvaporation_ != nullptr) {
          // The glacier part meets its demand from the glacier snow; the grids keep theirs.
          load();
          glacierSnowEvaporation_[r][c] = EvaporateSnow(glacierSolidSnow_[r][c], demand);
        }
      }
    }
  }

#pragma omp parallel for schedule(dynamic, 1)
  // A separate loop, since members may lie in any row: the first one has to be finished before
  // masters are read. The snow storage is copied too, so that a member carries its master's state
  // into the next step.
  for (int r = firstRow; r <= lastRow; ++r) {
    for (int c = 1; c <= geometry.ncols; ++c) {
      if (!IsOwnCell(r, c)) continue;
      if (IsSpinUpMember(r, c)) {
        int mr = 0;
        int mc = 0;
        SpinUpMasterOf(r, c, mr, mc);
        for (LayerGrids& layer : layers_) {
          layer.potential.grid[r][c] = layer.potential.grid[mr][mc];
          layer.interception.grid[r][c] = layer.interception.grid[mr][mc];
        }
        potentialEvaporation_.grid[r][c] = potentialEvaporation_.grid[mr][mc];
        snowEvaporation_.grid[r][c] = snowEvaporation_.grid[mr][mc];
        snow[r][c] = snow[mr][mc];
        if (glacierSnowEvaporation_ != nullptr) {
          glacierSnowEvaporation_[r][c] = glacierSnowEvaporation_[mr][mc];
          glacierSolidSnow_[r][c] = glacierSolidSnow_[mr][mc];
        }
      }
      const int zone = zoneIndex[static_cast<int>(zoneGrid[r][c])];
      snowEvaporation_.statistic->AddCellValue(r, c, zone, snowEvaporation_.grid[r][c], 1);
    }
  }
  snowEvaporation_.statistic->FinishStep(year, month, day, hour, minute, 1);
  WriteGridOutputs(snowEvaporation_.index, 1, false);
}

void EvapotranspirationModel::BeginRealEvapotranspiration(const ModelDate& date) {
  if (!IsActive()) return;
  BeginTimeStep(date, "real evapotranspir.");
  // Binding waits for the first real step and is repeated as long as the pointer is null.
  // FinishTimeStep has a branch for the case that it stays null.
  if (interceptionEvaporation0_ == nullptr) BindStepReads(kRealStage);
  for (LayerGrids& layer : layers_) layer.real.statistic->BeginStep();
  realEvaporation_.statistic->BeginStep();
}

void EvapotranspirationModel::RunSubStep(const ModelDate&) {
  // Nothing: the soil model writes the real evapotranspiration of its sub-steps.
}

// Builds the real total of each cell from the parts the other stages left and passes it to the
// statistics. It must run after the soil model and once per step, because one branch adds the snow
// part to the existing total.
void EvapotranspirationModel::FinishTimeStep(const ModelDate& date) {
  const auto [minute, hour, day, month, year] = date;
  if (!IsActive()) return;
  const int n = parameters_.layerCount;
  const double nodata = geometry.nodata_value;
  const GridMatrix total = layers_[0].real.grid;
  const int firstRow = geometry.FirstOwnRow;
  const int lastRow = geometry.LastOwnRow;
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = firstRow; r <= lastRow; ++r) {
    for (int c = 1; c <= geometry.ncols; ++c) {
      if (!IsOwnCell(r, c)) continue;
      const double g = inputs_.glacierFraction != nullptr
                           ? std::clamp(inputs_.glacierFraction[r][c], 0.0, 1.0)
                           : 0.0;
      const double l = 1 - g;
      const int zone = zoneIndex[static_cast<int>(zoneGrid[r][c])];
      double layerSum = 0;
      for (int k = 1; k <= n; ++k) {
        LayerGrids& layer = layers_[static_cast<size_t>(k)];
        const double value =
            inputs_.landUse[static_cast<size_t>(k)][r][c] <= nodata ? 0 : layer.real.grid[r][c];
        layerSum += layer.real.grid[r][c];
        // The two weights add up to 1: the layer's value counts for the ice-free share and 0 for
        // the glacier. With a glacier share of 0.25, 4 mm enter as 3 mm over the cell.
        layer.real.statistic->AddCellValue(r, c, zone, value, l);
        layer.real.statistic->AddCellValue(r, c, zone, 0, g);
      }
      const double snowPart = snowEvaporation_.grid[r][c];
      // With interception available the total is put together anew from its four parts. Without
      // it, the total already in the grid is kept and gains just the snow evaporation.
      if (interceptionEvaporation0_ != nullptr)
        total[r][c] =
            interceptionEvaporation0_[r][c] + snowPart + realEvaporation_.grid[r][c] + layerSum;
      else
        total[r][c] += snowPart;
      // Without separate glacier snow grids, the evaporation from the ordinary snow also
      // represents the glacier part.
      const double glacierPart =
          glacierSnowEvaporation_ != nullptr ? glacierSnowEvaporation_[r][c] : snowPart;
      // The statistic mixes both shares by area: a total of 4 mm, 1 mm from the glacier snow and g
      // = 0.25 give 0.75 * 4 + 0.25 * 1 = 3.25 mm. The grid itself keeps the unweighted 4 mm.
      layers_[0].real.statistic->AddCellValue(r, c, zone, l * total[r][c] + g * glacierPart, 1);
      realEvaporation_.statistic->AddCellValue(r, c, zone, realEvaporation_.grid[r][c], l);
      realEvaporation_.statistic->AddCellValue(r, c, zone, 0, g);
    }
  }
  for (LayerGrids& layer : layers_) {
    layer.real.statistic->FinishStep(year, month, day, hour, minute, 1);
    WriteGridOutputs(layer.real.index, 1, false);
  }
  realEvaporation_.statistic->FinishStep(year, month, day, hour, minute, 1);
  WriteGridOutputs(realEvaporation_.index, 1, false);
}

}  // namespace hydmo
