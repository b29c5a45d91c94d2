// Starting soil temperatures of the soil model: the straight line of the first step, or
// the pre-spin-up, which sums the degree days of the air temperature per cell over its
// period and then sets every column's profile from them.
#include <algorithm>
#include <cmath>
#include <string>

#include "config/land_use_table.h"
#include "config/soil_table.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "soil/soil_temperature_start.h"
#include "soil/unsaturated_zone_model.h"

namespace hydmo {

namespace {

// Minutes of a time step to years of 365.25 days.
constexpr double kYearsPerMinute = 1.901285268841737e-6;
// Geothermal heat flux where no grid gives one, W/m².
constexpr double kDefaultGeothermalFlux = 0.06;
// A value below this is no n-factor.
constexpr double kMissingNFactor = -9999;

// Code elsewhere picks these by number: 0 freezing, 1 thawing, 2 the running sum of the day, 3 the
// sum over the whole period. Changing the order here means changing every p.grids index below.
const CatalogueGrid* const kDegreeDayGrids[4] = {
    &grids::kFreezingDegreeDays, &grids::kThawingDegreeDays, &grids::kDailyTemperatureSum,
    &grids::kAnnualTemperatureSum};

}  // namespace

// Uses the solver grids as already bound and does not bind them itself. Without a temperature
// stack or geodetic heads it returns and leaves everything as it was.
void UnsaturatedZoneModel::InitSoilTemperatureRows() {
  const SoilSolverGrids& g = solverContext_.grids;
  StackMatrix t = g.soilTemperature;
  if (t == nullptr || g.geodeticHeads == nullptr) return;
  const int n = soilLayerCount_;
  const double nodata = geometry.nodata_value;
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    for (int c = 1; c <= geometry.ncols; ++c) {
      if (!IsZoneCell(r, c)) {
        // Columns run from index 0 to n and the end of a fill is exclusive, hence n + 1: with 3
        // layers, entries 0 to 3 are set.
        std::fill(t[r][c], t[r][c] + n + 1, nodata);
        continue;
      }
      StraightLineSoilTemperatures(n, g.geodeticHeads[r][c], g.airTemperature[r][c],
                                   g.lowerTemperature[r][c], t[r][c]);
    }
  }
}

// Meant to run once per time step, since each call counts as one step of the period. The sums live
// in preSpinUp_ between calls until SetPreSpinUpSoilTemperatures uses and frees them.
void UnsaturatedZoneModel::AccumulatePreSpinUpTemperatures(const ModelDate& date) {
  if (!IsActive()) return;
  if (!heat_.IsOn() || in_.airTemperature == nullptr) {
    if (diagnostics_ != nullptr) {
      *diagnostics_ << "FATAL: heat transfer model not active in unsatzon_model. This is "
                       "required for pre-SpinUp!"
                    << kEndEntry;
    }
    ThrowExitCode(exit_codes::kPreSpinUpWithoutHeat);
  }
  PreSpinUpGrids& p = preSpinUp_;
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  // A null first grid marks the start of a period. ReleasePreSpinUpGrids sets the pointers back to
  // null, so a later call would start again from zero.
  if (p.grids[0] == nullptr) {
    // Four free entries of the table, none of them taken from another grid.
    int entry = 0;
    for (int i = 0; i < 4; ++i) {
      // The entries are registered only in the next loop, so a search from the same place would
      // find the same entry again. Starting one further gives, with 5, 6, 9 and 12 free, exactly
      // these four.
      entry = FreeEntryFrom(entry + 1, "FATAL: no more free grids in memory, (max. ", ")!");
      p.entries[i] = entry;
    }
    for (int i = 0; i < 4; ++i) {
      // Zero-filled: the sums start at 0 in every cell.
      p.grids[i] = matrix(first, last, 1, geometry.ncols, geometry.nrows);
      const std::string name = kDegreeDayGrids[i]->Name();
      RegisterGrid(p.entries[i], name, p.grids[i], nullptr, 0, name, 0, first, last);
    }
    p.daySteps = p.totalSteps = 0;
  }
  // Counted before the cells are visited, so the daySteps handed to them includes this step: 24 at
  // the end of a full day of hourly steps.
  ++p.daySteps;
  ++p.totalSteps;
  const bool endOfDay = IsEndOfDay(minToIntEndHours, date);
  GridMatrix air = in_.airTemperature;
  const int daySteps = p.daySteps;
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= geometry.ncols; ++c) {
      if (!IsZoneCell(r, c)) continue;
      // The order of the four values is that of kDegreeDayGrids. Each cell is read and written
      // back by one thread only, so the rows need no lock.
      DegreeDays d{p.grids[0][r][c], p.grids[1][r][c], p.grids[2][r][c], p.grids[3][r][c]};
      AddDegreeDayStep(air[r][c], endOfDay, daySteps, d);
      p.grids[0][r][c] = d.freezing;
      p.grids[1][r][c] = d.thawing;
      p.grids[2][r][c] = d.daily;
      p.grids[3][r][c] = d.annual;
    }
  }
  // Only after the loop, because every cell of the day's last step needs the same count.
  // totalSteps runs on over the whole period.
  if (endOfDay) p.daySteps = 0;
}

// Closes the period: it turns the sums into means, sets the profiles, writes the grids and frees
// them. A second call finds no grids and returns.
void UnsaturatedZoneModel::SetPreSpinUpSoilTemperatures() {
  if (!IsActive()) return;
  PreSpinUpGrids& p = preSpinUp_;
  // Without a step of the pre-spin-up there is nothing to set the profile from.
  if (p.grids[0] == nullptr) return;
  // With a timeStep of 60 minutes, 8766 steps are 525960 minutes, which gives 1 year.
  const double years = p.totalSteps * timeStep * kYearsPerMinute;
  if (!solverContext_.grids.bound) BindSolverGrids();
  const SoilSolverGrids& g = solverContext_.grids;
  StackMatrix temperature = g.soilTemperature;
  const int n = soilLayerCount_;
  const int soilCount = soilTable[0].GetCode();
  const double total = p.totalSteps;
  const LandUseCodeIndex& landUseIndex = solverContext_.landUseIndex;
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    for (int c = 1; c <= geometry.ncols; ++c) {
      if (!IsZoneCell(r, c)) continue;
      // Divided in place and ahead of the soil check, so the grid written below holds means even
      // in cells whose soil type is out of range.
      p.grids[3][r][c] /= total;
      const int soil = static_cast<int>(in_.soilTypes[r][c]);
      // Such a cell keeps the temperatures it had, and soilTable is not read outside its records.
      if (soil < 1 || soil > soilCount) continue;
      PreSpinUpCell cell;
      cell.meanAir = p.grids[3][r][c];
      cell.freezingDays = p.grids[0][r][c];
      cell.thawingDays = p.grids[1][r][c];
      cell.years = years;
      cell.nFreezing = heat_.dTModNFactorFreezing;
      cell.nThawing = heat_.dTModNFactorThawing;
      // The land use of the first layer may give its own n-factors.
      const double code = in_.landUse.size() > 1 ? in_.landUse[1][r][c] : geometry.nodata_value;
      // Record 0 stands for no land use found. The cell then keeps the n-factors of the heat model
      // set above.
      const int record = code != geometry.nodata_value ? landUseIndex.RecordOf(code) : 0;
      if (landUseTable != nullptr && record > 0) {
        const LandUseRecord& use = landUseTable[record];
        // The two factors are tested separately, so a land use that gives only one still takes the
        // other from the heat model.
        if (!(use.Get_nf_freezing() < kMissingNFactor)) cell.nFreezing = use.Get_nf_freezing();
        if (!(use.Get_nf_thawing() < kMissingNFactor)) cell.nThawing = use.Get_nf_thawing();
      }
      cell.heatFlux =
          in_.lowerHeatFlux != nullptr ? in_.lowerHeatFlux[r][c] : kDefaultGeothermalFlux;
      cell.waterConductivity = heat_.dTModLamWat;
      cell.iceConductivity = heat_.dTModLamIce;
      PreSpinUpSoilTemperatures(soilTable[soil], n, g.theta[r][c], g.geodeticHeads[r][c], cell,
                                temperature[r][c]);
    }
  }
  // Grid 2 is left out, as it only serves the summing within a day. Writing goes through the table
  // entries and so has to come before the release.
  for (int i : {0, 1, 3}) WriteWholeGrid(p.entries[i], kDegreeDayGrids[i]->Name());
  const int stackEntry = FindGrid(grids::kSoilTemperature, true);
  if (stackEntry > 0) WriteWholeStack(stackEntry, grids::kSoilTemperature.Name());
  ReleasePreSpinUpGrids(true);
  // Cleared only once the profiles are set; the early returns above leave the flag untouched.
  heat_.initialiseSoilTemperature = false;
}

// Can be called repeatedly, as freed grids are null and skipped. The entry is unregistered before
// its memory is freed, so the table never points to a freed grid, and the bounds must match those
// of the allocation.
void UnsaturatedZoneModel::ReleasePreSpinUpGrids(bool unregister) {
  PreSpinUpGrids& p = preSpinUp_;
  for (int i = 0; i < 4; ++i) {
    if (p.grids[i] == nullptr) continue;
    if (unregister && gridTable != nullptr) UnregisterGrid(p.entries[i]);
    FreeMatrix(p.grids[i], geometry.FirstOwnRow, geometry.LastOwnRow, 1, geometry.ncols);
    p.grids[i] = nullptr;
  }
}

}  // namespace hydmo
