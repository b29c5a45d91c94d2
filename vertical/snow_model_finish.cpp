// End of the snow step after the soil sub-steps: spin-up members, slides, statistics,
// glacier runoff and the step's output grids.
#include <algorithm>
#include <cmath>

#include "core/diagnostics.h"
#include "core/grid_table.h"
#include "core/tracer_definition.h"
#include "core/zone_statistic.h"
#include "vertical/snow_model.h"

namespace hydmo {

namespace {

// SetUpGlaciers adds the statistic under this same title, and FinishTimeStep uses it to hold that
// statistic back until the glacier runoff has been routed. The two spellings must stay equal.
constexpr const char* kTotalMeltTitle = "glacier_melt_total(firn+ice)__";

}  // namespace

// Returns the first slot with this title, still owned by its slot, or null when no such statistic
// was added, as with the glacier titles in a run without glaciers. Callers test for null instead
// of asking which options are active.
ZoneStatistic* SnowModel::StatisticTitled(const char* title) const {
  for (const auto& slot : statistics_)
    if (slot->title == title) return slot->statistic.get();
  return nullptr;
}

// The order matters: the statistics are gathered from the finished snow state, the glacier runoff
// is routed from the melt they collected, and the grids are written last.
void SnowModel::FinishTimeStep(const ModelDate& date) {
  // The date unpacks from minute to year, while FinishStep takes year, month, day, hour and
  // minute, so the names must not be swapped here.
  const auto [minute, hour, day, month, year] = date;
  if (!IsActive()) return;
  BeginTimeStep(date);
  if (!stepPrepared_) PrepareStep();

  // Copying and slides exclude each other: members are copied only while spinUpFlag is not 0,
  // slides run only while it is 0. Both change the snow state, so they come before the statistics.
  CopySnowStateToHRUMembers();
  if (IsSlideMethod(parameters_.method) && spinUpFlag == 0) RunSlideStep();

  AddZoneStatistics();
  // AddZoneStatistics gives the total melt statistic no values. It stays open here and is finished
  // on its own after RouteGlacierRunoff, with 0 instead of 1 as the last argument.
  for (const auto& slot : statistics_)
    if (slot->title != kTotalMeltTitle)
      slot->statistic->FinishStep(year, month, day, hour, minute, 1);

  if (HasGlaciers()) RouteGlacierRunoff();
  if (ZoneStatistic* total = StatisticTitled(kTotalMeltTitle))
    total->FinishStep(year, month, day, hour, minute, 0);

  // Once a year, on the step ending at 24:00 of the evaluation day, the dynamic glaciers
  // change their extent from their mass balance.
  if (HasGlaciers() && IsDynamicGlacierMethod(glacier_.method)) UpdateGlaciersOfYear(date);

  // Writing follows the yearly glacier update, so whatever that update changes in these grids is
  // already in the output of this step.
  for (int entry : step_.outputs) WriteGridOutputs(entry, 1, false);
  if (step_.firnStackEntry > 0) WriteStackOutputs(step_.firnStackEntry);
  // Tracers count from 1. The null test stands in the loop condition, so tracerStates is not
  // indexed when it is null. A tracer without statistics still writes its concentration grid.
  for (int j = 1; j <= tracerCount && tracerStates != nullptr; ++j) {
    SubModelTracerState& t = tracerStates[j];
    if (t.statistics != nullptr) t.statistics->FinishStep(year, month, day, hour, minute, 1);
    WriteGridOutputs(t.storedConcentrationIndex, 1, false);
  }
}

// During spin-up each member cell (r, c) takes its snow state from the cell (mr, mc) that stands
// for it. Outside spin-up nothing is copied and the cells keep their own values.
void SnowModel::CopySnowStateToHRUMembers() {
  if (spinUpFlag == 0) return;
  const StepGrids& s = step_;
  const bool energy = IsEnergyBalanceMethod(parameters_.method);
  const bool dynamic = HasGlaciers() && IsDynamicGlacierMethod(glacier_.method);
  // State grids and grids of this step stand side by side, and a null entry is skipped below. A
  // new snow grid must be added to this list, or the member cells keep outdated values of it
  // during spin-up.
  const GridMatrix grids[] = {totalStorage_,
                              solidStorage_,
                              liquidStorage_,
                              snowDays_,
                              snowAge_,
                              s.snowFraction,
                              s.rainFraction,
                              albedo_,
                              s.outflow,
                              s.meltOnly,
                              energy ? snowTemperature_ : nullptr,
                              energy ? surfaceTemperature_ : nullptr,
                              s.inputMass,
                              s.mobileMass,
                              s.deposition,
                              s.firnMelt,
                              s.iceMelt,
                              dynamic ? massBalance_ : nullptr,
                              dynamic ? oldMassBalance_ : nullptr,
                              s.solidOnGlacier,
                              s.liquidOnGlacier,
                              s.totalOnGlacier,
                              s.meltOnGlacier,
                              energy ? s.surfaceTemperatureOnGlacier : nullptr,
                              energy ? s.snowTemperatureOnGlacier : nullptr,
                              s.evaporationOnGlacier,
                              dynamic ? firnWaterEquivalent_ : nullptr};
  const int levels = glacier_.firnLevels;
  ForEachSpinUpMember([&](int r, int c, int mr, int mc) {
    for (GridMatrix g : grids)
      if (g != nullptr) g[r][c] = g[mr][mc];
    // Level 0 is the sum of the layers, so it is copied with them: 3 firn levels mean four values,
    // 0 to 3. Leaving it out would break the match between sum and layers.
    if (dynamic && firnStack_ != nullptr)
      for (int k = 0; k <= levels; ++k) firnStack_[r][c][k] = firnStack_[mr][mc][k];
  });
}

// Besides filling the statistics this method advances massBalance_ by the step's gains and losses,
// so it must run exactly once per step; a second call would count the step twice.
void SnowModel::AddZoneStatistics() {
  const StepGrids& s = step_;
  const double nodata = geometry.nodata_value;
  const bool dynamic = HasGlaciers() && IsDynamicGlacierMethod(glacier_.method);
  ZoneStatistic* storage = StatisticTitled("snow_storage_in_mm___");
  ZoneStatistic* outflow = StatisticTitled("snow_melt_(effective_outflow_from_snow_cover)___");
  ZoneStatistic* meltOnly = StatisticTitled("snow_melt_only(effective_outflow_from_snow_cover)___");
  ZoneStatistic* days = StatisticTitled("snow_days____");
  ZoneStatistic* age = StatisticTitled("snow_age____");
  ZoneStatistic* snow = StatisticTitled("p_snow____");
  ZoneStatistic* rain = StatisticTitled("p_rain____");
  ZoneStatistic* albedo = StatisticTitled("albedo____");
  ZoneStatistic* snowTemperature = StatisticTitled("snowtemp____");
  ZoneStatistic* surfaceTemperature = StatisticTitled("surftemp____");
  ZoneStatistic* inputMass = StatisticTitled("input_mass____");
  ZoneStatistic* mobileMass = StatisticTitled("mobile_mass____");
  ZoneStatistic* deposition = StatisticTitled("deposition____");
  ZoneStatistic* withoutGlaciers = StatisticTitled("snow_storage_in_mm_WITHOUT_GLACIERS_");
  ZoneStatistic* firnMelt = StatisticTitled("glacier_melt_from_firn_areas__");
  ZoneStatistic* iceMelt = StatisticTitled("glacier_melt_from_ice_areas__");
  ZoneStatistic* snowOnIce = StatisticTitled("snow_melt_from_ice_areas__");
  ZoneStatistic* firn = StatisticTitled("WE_in_firn_[mm_per_subbasin]");
  ZoneStatistic* balance = StatisticTitled("glacier_mass_balance_[mm_per_subbasin]");
  ZoneStatistic* balanceOnGlacier =
      StatisticTitled("glacier_mass_balance_[mm_GlacierPartOfSubbasin]");
  ZoneStatistic* thaw = StatisticTitled("thaw_depth_in_m_");
  for (auto& inputs : glacierMeltInputs_) std::fill(inputs.begin(), inputs.end(), ZoneRecord{});
  auto add = [](ZoneStatistic* st, int r, int c, int zone, double value, double weight) {
    if (st != nullptr) st->AddCellValue(r, c, zone, value, weight);
  };
  // Adds value with weight w and 0 with weight 1 - w to a statistic of the sub-basins.
  auto addShared = [&](ZoneStatistic* st, int r, int c, int zone, double value, double w) {
    // The weights add up to 1, so the value is spread over the whole cell: 10 with w = 0.25 enters
    // as 10 at weight 0.25 and 0 at weight 0.75, a weighted sum of 2.5.
    if (w > 0) {
      add(st, r, c, zone, value, w);
      add(st, r, c, zone, 0, 1 - w);
    } else {
      add(st, r, c, zone, 0, 1);
    }
  };
  // Index 0 is ice melt, 1 firn melt and 2 snow melt on ice. The test on w keeps an invalid value
  // of a cell without glacier out of the sum, since NaN times 0 would still be NaN.
  auto addInput = [&](int which, int zone, double value, double w) {
    glacierMeltRows_[which].Add(zone, 1, w > 0 ? value * w : 0, 0);
  };

  // Every statistic and the glacier melt sums keep per-row sums: the rows run on the
  // threads with the same result for any number of threads.
  const int firstRow = geometry.FirstOwnRow;
  // Rows are handed to threads in no fixed order, so the loop body may write only to cells and
  // sums of its own row, as the update of massBalance_ does.
  const int lastRow = geometry.LastOwnRow;
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = firstRow; r <= lastRow; ++r) {
    for (int c = 1; c <= geometry.ncols; ++c) {
      if (!IsOwnCell(r, c)) continue;
      const int zone = zoneIndex[static_cast<int>(zoneGrid[r][c])];
      const double swe = solidStorage_[r][c] + liquidStorage_[r][c];
      add(storage, r, c, zone, swe, 1);
      add(outflow, r, c, zone, s.outflow[r][c], 1);
      add(meltOnly, r, c, zone, s.meltOnly[r][c], 1);
      add(days, r, c, zone, snowDays_[r][c], 1);
      add(age, r, c, zone, snowAge_[r][c], 1);
      add(snow, r, c, zone, s.snowFraction[r][c], 1);
      add(rain, r, c, zone, s.rainFraction[r][c], 1);
      add(albedo, r, c, zone, albedo_[r][c], 1);
      // Cells at nodata are left out, with a margin of 1 instead of a test for equality; NaN fails
      // the comparison too.
      if (snowTemperature_ != nullptr && snowTemperature_[r][c] > nodata + 1)
        add(snowTemperature, r, c, zone, snowTemperature_[r][c], 1);
      if (surfaceTemperature_ != nullptr && surfaceTemperature_[r][c] > nodata + 1)
        add(surfaceTemperature, r, c, zone, surfaceTemperature_[r][c], 1);
      // The test of inputMass stands for all three grids: mobileMass and deposition must exist
      // whenever it does.
      if (s.inputMass != nullptr) {
        add(inputMass, r, c, zone, s.inputMass[r][c], 1);
        add(mobileMass, r, c, zone, s.mobileMass[r][c], 1);
        add(deposition, r, c, zone, s.deposition[r][c], 1);
      }
      if (s.thawDepth != nullptr) add(thaw, r, c, zone, s.thawDepth[r][c], 1);

      double P = 0;
      if (HasGlaciers()) {
        // NaN is replaced first because clamp would pass it through. A negative fraction becomes
        // 0, so the cell counts as free of glacier.
        P = std::isnan(glacierFraction_[r][c]) ? 0 : std::clamp(glacierFraction_[r][c], 0.0, 1.0);
        add(withoutGlaciers, r, c, zone, swe, 1 - P);
        add(withoutGlaciers, r, c, zone, 0, P);
        if (IsSoilZoneCell(r, c)) {
          const int id = static_cast<int>(std::lround(soilZoneGrid_[r][c]));
          // A sub-basin number outside the index table falls to index 0, which the glacier arrays
          // hold in addition to the sub-basins counted from 1.
          const int k = id >= 0 && id <= soilZoneLargestId_ ? soilZoneIndex_[id] : 0;
          // Static glaciers have no snow or firn of their own: absent values count as 0.
          const double onGlacierMelt = s.meltOnGlacier != nullptr ? s.meltOnGlacier[r][c] : 0;
          const double firnTotal = dynamic ? firnWaterEquivalent_[r][c] : 0;
          // Where firn exists, snow melt on the glacier counts as firn melt, otherwise as snow
          // melt on ice. With 5 mm of snow melt and 2 mm of firn melt the firn share is 7 with
          // firn, or 2 without it and 5 go to snow on ice.
          const double a = firnTotal > 0 ? 1 : 0;
          const double fromFirn = a * onGlacierMelt + s.firnMelt[r][c];
          const double fromIce = s.iceMelt[r][c];
          const double snowOnIceValue = (1 - a) * onGlacierMelt;
          addShared(firnMelt, r, c, k, fromFirn, P);
          addShared(iceMelt, r, c, k, fromIce, P);
          addShared(snowOnIce, r, c, k, snowOnIceValue, P);
          addInput(0, k, fromIce, P);
          addInput(1, k, fromFirn, P);
          addInput(2, k, snowOnIceValue, P);
          if (dynamic) {
            // B refers to the grid cell itself, so the balance carries on from step to step. With
            // 10 mm of precipitation and 6 mm of total melt it rises by 4.
            double& B = massBalance_[r][c];
            if (P > 0) {
              B += s.snowFraction[r][c] + s.rainFraction[r][c] - onGlacierMelt - s.firnMelt[r][c] -
                   s.iceMelt[r][c];
              if (s.inputMass != nullptr)
                B += s.mobileMass[r][c] + s.deposition[r][c] - s.inputMass[r][c];
              if (s.evaporationOnGlacier != nullptr) B -= s.evaporationOnGlacier[r][c];
            }
            addShared(firn, r, c, k, firnTotal, P);
            addShared(balance, r, c, k, B, P);
            // Only the glacier part has weight here. With P = 0.25 and B = -400 the cell gives
            // -400 at weight 0.25, while the balance per sub-basin also gets 0 at weight 0.75.
            if (P > 0) add(balanceOnGlacier, r, c, k, B, P);
          }
        }
      }

      // Cells with any glacier part take no part in the tracer statistics; code added below this
      // line is skipped for them as well. Without glaciers P stays 0 and the loop goes on.
      if (P > 0) continue;
      const double area = geometry.RelCellArea != nullptr && geometry.RelCellArea[r] != nullptr
                              ? geometry.RelCellArea[r][c]
                              : 1;
      for (int j = 1; j <= tracerCount && tracerStates != nullptr; ++j) {
        SubModelTracerState& t = tracerStates[j];
        if (t.zoneRecords == nullptr || t.statistics == nullptr) continue;
        const double Cs = t.storedConcentration[r][c];
        // Evaporating tracers are weighted by the stored water: 10 mm at 2 and 30 mm at 4 with
        // equal areas give 140 / 40 = 3.5. Others are weighted by area alone, which gives 3.
        if (tracerDefinitions[j].evaporating != 0)
          t.statistics->AddCellSums(r, zone, swe, Cs * swe * area, swe * area);
        else
          t.statistics->AddCellSums(r, zone, 1, Cs * area, area);
      }
    }
  }
  // The melt sums stay exact until the glacier runoff adds every process's.
  if (!HasGlaciers())
    for (ZoneSums& sums : glacierMeltRows_) sums.Clear();
}

}  // namespace hydmo
