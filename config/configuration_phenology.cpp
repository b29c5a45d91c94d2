// Dynamic phenology: the vegetation of the land-use classes follows the weather. Every
// step adds its temperature to the daily mean; the last step of a day advances the
// phenology of every cell and layer and refreshes the land-use parameter grids from the
// land-use table, and every step counts the days of the vegetation period.
#include <algorithm>
#include <cmath>
#include <iomanip>

#include "config/configuration.h"
#include "config/land_use_table.h"
#include "config/phenology.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"

namespace hydmo {

namespace {

using namespace internal_parameter_bits;
constexpr int kMinutesPerDay = 1440;

}  // namespace

// Called once per model step. Each step adds its share to the daily mean temperature; the step
// that closes a day then runs a fixed sequence: weekly mean, forcing and chilling, parameter
// refresh, reset of the daily mean, restart and write flags. The duration count at the end runs on
// every step once there are layers. generateMultiLayerParameterGrids must have run before, because
// the grids and indices come from it.
void Configuration::UpdateDynamicPhenology(const ModelDate& date, int timeStep) {
  // The binding goes by position, so it depends on the member order of ModelDate.
  const auto [minute, hour, day, month, year] = date;
  const double nodata = geometry.nodata_value;
  const double rank = mpiRank;
  const GridMatrix zones = (*gridTable)[1].grid;
  auto ownValid = [&](int r, int c) { return zones[r][c] != nodata && mpiRegions[r][c] == rank; };
  // The step length the driver runs with; the key of [output_interval] or a day without.
  const int step =
      timeStep > 0 ? timeStep : (globalSettings.timeStep > 0 ? globalSettings.timeStep : 1440);
  const int firstRow = geometry.FirstOwnRow;
  const int lastRow = geometry.LastOwnRow;
  const bool layers = landUseLayerCount > 0;

  GridMatrix average = nullptr;
  if (dynamicPhenology) {
    // The indices are searched on the first step and then kept. Temperature is required, whereas
    // the soil moisture grid may be absent: its index then stays 0 and the forcing goes without
    // it.
    if (temperatureGridIndex <= 0) {
      temperatureGridIndex = FindGrid(grids::kTemperature.Name(), false);
      meanThetaGridIndex = FindGrid(grids::kMeanRootZoneTheta.Name(), false);
    }
    if (temperatureGridIndex < 1 || temperatureGridIndex >= kGridTableLimit) {
      temperatureGridIndex = 0;
      *diagnostics_ << "FATAL: could not find grid with label \""
                    << "temperature"
                    << "\". \nThis grid must be present (either by interpolating "
                    << "or by reading or as standard grid) for using dynamic phenology"
                    << kEndEntry;
      ThrowExitCode(exit_codes::kGridMissing);
    }
    const GridMatrix temperature = (*gridTable)[temperatureGridIndex].grid;
    average = (*gridTable)[temperatureAverageIndex].grid;
    // Each step counts by its share of the day, so the sum over a day is the mean: 24 hourly steps
    // add 1/24 of their temperature each.
    const double weight = static_cast<double>(step) / kMinutesPerDay;
#pragma omp parallel for schedule(dynamic, 1)
    for (int r = firstRow; r <= lastRow; ++r)
      for (auto [c, c1] = ColumnsOfRow(rowColumnRange, r, geometry.ncols); c <= c1; ++c)
        if (ownValid(r, c)) average[r][c] += weight * temperature[r][c];
  }

  // A step that ends at the next midnight ends its day. Steps of a day or longer stamped at
  // the end of their day (24:00) would never meet that test; the stamp is their day's end.
  const int stamp = hour * 60 + minute;
  // With hourly steps the stamp 23:00 closes the day, since 1380 + 60 = 1440. A daily step stamped
  // 0:00 passes the first test, and one stamped 24:00 the second.
  const bool endOfDay =
      stamp + step == kMinutesPerDay || (step >= kMinutesPerDay && stamp == kMinutesPerDay);
  if (endOfDay) {
    // The message appears only if the interval in hours divides the day evenly: 6 passes, while 5
    // does not, as 1440 % 300 leaves 240. A day-closing step stamped at hour 0 prints nothing.
    if (progressInterval > 0 && kMinutesPerDay % (60 * progressInterval) == 0 && hour != 0) {
      *diagnostics_ << "INFO: " << std::setw(20) << std::right << "actual parameters"
                    << std::setw(0) << " " << day << "." << month << "." << year << " " << hour;
      if (timeStep >= 1 && timeStep <= 59)
        *diagnostics_ << ":" << minute << " h ";
      else
        *diagnostics_ << ". h ";
      *diagnostics_ << "(time of meteo data)" << kEndEntry;
    }

    if (dynamicPhenology) {
      // The counter stops at 7, so the first days are averaged over the days collected so far.
      // Starting from an empty stack, means of 4, 6 and 8 on the first three days give 18 / 3 = 6,
      // because the unused levels hold 0.
      phenologyDayCounter = std::min(phenologyDayCounter + 1, 7);
      GridMatrix weekly = (*gridTable)[temperatureMovingAverageIndex].grid;
      const StackMatrix days = temperatureMovingAverageStack;
      const double counter = phenologyDayCounter;
#pragma omp parallel for schedule(dynamic, 1)
      for (int r = firstRow; r <= lastRow; ++r)
        for (auto [c, c1] = ColumnsOfRow(rowColumnRange, r, geometry.ncols); c <= c1; ++c) {
          if (!ownValid(r, c)) continue;
          double* q = days[r][c];
          // Shifts from the top down, as going upwards would copy the newest day into all levels.
          // The loop ends at level 2 and leaves level 0 alone, because that one counts cold days.
          for (int l = 7; l >= 2; --l) q[l] = q[l - 1];
          q[1] = average[r][c];
          double sum = 0;
          for (int l = 1; l <= 7; ++l) sum += q[l];
          weekly[r][c] = sum / counter;
        }
      // Set before the weekly grid is written; the assignment below repeats it for runs without
      // dynamic phenology.
      currentDate = date;
      WriteGridOutputs(temperatureMovingAverageIndex, 1, false);
    }

    currentDate = date;
    int dayOfYear = day;
    for (int m = 1; m < month && m <= 12; ++m) dayOfYear += daysPerMonth[m];
    // Forcing and chilling advance before the parameters are refreshed, so that the refresh
    // follows the state of the day just ended. This step also needs the finished daily mean, which
    // is cleared only further down.
    if (dynamicPhenology) AccumulateForcingAndChilling(dayOfYear, landUseLayerCount);

    if (layers) {
      // Failures are collected per row and thrown after the loop, because an exception may not
      // cross the border of an OpenMP region. A failing row skips its remaining cells, while other
      // rows may still finish.
      RunAgreed([&] {
        int failure = 0;
#pragma omp parallel for schedule(dynamic, 1)
        for (int r = firstRow; r <= lastRow; ++r) {
          try {
            for (auto [c, c1] = ColumnsOfRow(rowColumnRange, r, geometry.ncols); c <= c1; ++c) {
              if (!ownValid(r, c)) continue;
              for (int k = 1; k <= landUseLayerCount; ++k)
                RefreshCellParameters(k, r, c, day, month, year, dayOfYear);
            }
          } catch (const ExitCode& e) {
#pragma omp critical(hydmo_phenology_failure)
            if (failure == 0) failure = e.code;
          }
        }
        if (failure != 0) ThrowExitCode(failure);
      });
    }

    // Without this reset the next day's mean would be added on top of this one.
    if (dynamicPhenology) {
#pragma omp parallel for schedule(dynamic, 1)
      for (int r = firstRow; r <= lastRow; ++r)
        for (auto [c, c1] = ColumnsOfRow(rowColumnRange, r, geometry.ncols); c <= c1; ++c)
          if (ownValid(r, c)) average[r][c] = 0;
    }

    if (layers && landUseTable != nullptr) {
      const int tableDay = landUseTable[0].DayOfYear(day, month, year);
      const bool restart = tableDay == landUseTable[0].GetJDVegetationReset();
      const bool write = tableDay == landUseTable[0].GetJDVegetationWrite();
      // The walk ends at the first entry without a file name, so entries behind such a gap get no
      // flag. The two days are taken from record 0 and thus apply to the table as a whole.
      for (int i = 1; i < kGridTableLimit && (*gridTable)[i].HasFileName(); ++i) {
        if (restart) (*gridTable)[i].vegetationStartFlag = 1;
        if (write) (*gridTable)[i].vegetationEndFlag = 1;
      }
    }
  }

  // The length of the vegetation period, in steps.
  if (!layers) return;
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = firstRow; r <= lastRow; ++r)
    for (auto [c, c1] = ColumnsOfRow(rowColumnRange, r, geometry.ncols); c <= c1; ++c) {
      // Valid cells of other processes are skipped, but nodata cells pass whatever their region,
      // so that their duration is set to nodata below.
      if (mpiRegions[r][c] != rank && zones[r][c] != nodata) continue;
      for (int k = 1; k <= landUseLayerCount; ++k) {
        const std::size_t layer = static_cast<std::size_t>(k);
        double& duration = layerGrids[kVegetationDurationGrid][layer][r][c];
        if (zones[r][c] == nodata) {
          duration = nodata;
          continue;
        }
        // The count grows while a start is known and no stop day is set. With start 100 and stop
        // -1, hourly steps add 24 per day; once the stop becomes 280, the duration stays as it is.
        if (layerGrids[kVegetationStartGrid][layer][r][c] >= 0 &&
            layerGrids[kVegetationStopGrid][layer][r][c] <= 0)
          duration += 1;
      }
    }
}

// Brings one cell of one layer up to the given day. It writes only that cell's values and leaves
// the record unchanged, which lets the caller run rows in parallel. An ExitCode raised in a
// look-up is caught by the caller's row loop.
void Configuration::RefreshCellParameters(int k, int r, int c, int day, int month, int year,
                                          int /*dayOfYear*/) {
  const std::size_t layer = static_cast<std::size_t>(k);
  const double nodata = geometry.nodata_value;
  auto grid = [&](LayerGridKind kind) -> double& { return layerGrids[kind][layer][r][c]; };
  const GridMatrix albedo = (*gridTable)[albedoIndex].grid;
  const GridMatrix evaporation = (*gridTable)[surfaceEvaporationResistanceIndex].grid;
  const double code = landUseLayers[layer][r][c];
  // The cast to a table index below is reached only by a code of 1 or more; the negated comparison
  // turns away a NaN too.
  if (!(code > nodata) || code < 1) {
    if (k == 1) albedo[r][c] = evaporation[r][c] = nodata;
    for (LayerGridKind kind :
         {kRootDepthGrid, kLeafAreaIndexGrid, kVegetationCoverGrid, kInterceptionResistanceGrid,
          kCanopyResistanceGrid, kRoughnessLengthGrid, kVegetationStartGrid, kVegetationStopGrid})
      grid(kind) = nodata;
    return;
  }
  const LandUseRecord& record = landUseTable[static_cast<int>(code)];
  DiagnosticsStream& diag = *diagnostics_;
  const double z = elevationGrid[r][c];
  const int doy = record.DayOfYear(day, month, year);
  if (k == 1 && record.UsesInternalParameter(kAlbedoBit))
    albedo[r][c] = record.GetAlbedoAtDay(diag, doy, z, k, r, c);
  if (k == 1 && record.UsesInternalParameter(kSoilEvaporationBit))
    evaporation[r][c] = record.GetRsEvaporationAtDate(diag, day, month, year, z, k, r, c);
  // As at set-up, a parameter is refreshed only where the entry asks for it; otherwise the grid
  // keeps its value and only the limits at the end can change it.
  if (record.UsesInternalParameter(kRootDepthBit))
    grid(kRootDepthGrid) = record.GetRootDepthAtDay(diag, doy, z, k, r, c);
  if (record.UsesInternalParameter(kLeafAreaIndexBit))
    grid(kLeafAreaIndexGrid) = record.GetLAIAtDay(diag, doy, z, k, r, c);
  if (record.UsesInternalParameter(kVegetationCoverBit))
    grid(kVegetationCoverGrid) = record.GetVCFAtDay(diag, doy, z, k, r, c);
  if (record.UsesInternalParameter(kCanopyResistanceBit))
    grid(kCanopyResistanceGrid) = record.GetRscAtDate(diag, day, month, year, z, k, r, c);
  if (record.UsesInternalParameter(kInterceptionResistanceBit))
    grid(kInterceptionResistanceGrid) =
        record.GetRsInterceptionAtDate(diag, day, month, year, z, k, r, c);
  if (record.UsesInternalParameter(kRoughnessLengthBit))
    grid(kRoughnessLengthGrid) = record.GetZ0AtDay(diag, doy, z, k, r, c);

  // The reset has to come before the two look-ups below: it makes start and stop negative, so both
  // are asked for again on the same day and a new period can open at once.
  if (doy == record.GetJDVegetationReset()) {
    grid(kVegetationStartGrid) = -1;
    grid(kVegetationStopGrid) = -1;
    grid(kVegetationDurationGrid) = 0;
  }
  if (grid(kVegetationStartGrid) <= 0)
    grid(kVegetationStartGrid) =
        record.GetVegetationPeriodStart(diag, day, month, year, z, k, r, c);
  // A stop day of 0 or more is kept until the next reset, whereas the start above is asked for
  // again as long as it is 0 or less.
  if (grid(kVegetationStopGrid) < 0)
    grid(kVegetationStopGrid) = record.GetVegetationPeriodStop(diag, day, month, year, z, k, r, c);

  double& rootDepth = grid(kRootDepthGrid);
  double& cover = grid(kVegetationCoverGrid);
  if (rootDepth < 0.01) rootDepth = 0.01;
  // Written as a negation so that a NaN also becomes 0.
  if (!(cover >= 0)) cover = 0;
  if (cover > 1) cover = 1;
  if (grid(kLeafAreaIndexGrid) < 0) grid(kLeafAreaIndexGrid) = 0;
  if (grid(kInterceptionResistanceGrid) < 0) grid(kInterceptionResistanceGrid) = 0;
  // Only values of 0 or less are replaced here; a small positive length such as 0.005 stays.
  if (grid(kRoughnessLengthGrid) <= 0) grid(kRoughnessLengthGrid) = 0.01;
}

// Advances the phenology state of the process's cells by one day. It runs once per day, after the
// daily mean is complete and the weekly mean has taken it in, and requires the grids and the stack
// that are set up for dynamic phenology.
void Configuration::AccumulateForcingAndChilling(int dayOfYear, int layerCount) {
  const int entries = landUseTable[0].GetCode();
  // The start flags belong to the records, not to cells. They are set here, ahead of the parallel
  // loop, so no lock is needed and all cells of the day see the same flag.
  for (int i = 1; i <= entries; ++i) {
    LandUseRecord& record = landUseTable[i];
    // From the first chilling day on, the sequential models run on their own.
    if ((record.GetMethod() == LandUseRecord::kDynamicPhenology2 &&
         record.GetDP2_t0_dorm() == dayOfYear) ||
        (record.GetMethod() == LandUseRecord::kDynamicPhenology4 &&
         record.GetDP4_t0_dorm() == dayOfYear))
      record.SetStartFlag(0);
  }
  const double nodata = geometry.nodata_value;
  const GridMatrix zones = (*gridTable)[1].grid;
  const GridMatrix average = (*gridTable)[temperatureAverageIndex].grid;
  const GridMatrix weekly = (*gridTable)[temperatureMovingAverageIndex].grid;
  const GridMatrix leafFall = (*gridTable)[startDayOfLeafFallIndex].grid;
  const StackMatrix days = temperatureMovingAverageStack;
  // Stays null when no soil moisture grid was found.
  const GridMatrix meanTheta =
      meanThetaGridIndex > 0 ? (*gridTable)[meanThetaGridIndex].grid : nullptr;
  const int levels = maxFixPointCount;
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r)
    for (auto [c, c1] = ColumnsOfRow(rowColumnRange, r, geometry.ncols); c <= c1; ++c) {
      if (zones[r][c] == nodata) continue;
      for (int k = 1; k <= layerCount; ++k) {
        const std::size_t layer = static_cast<std::size_t>(k);
        const double code = landUseLayers[layer][r][c];
        if (!(code > nodata) || code < 1) continue;
        const LandUseRecord& record = landUseTable[static_cast<int>(code)];
        // Entries with a method below the dynamic ones take their course from the table and have
        // no state to advance.
        if (record.GetMethod() < LandUseRecord::kDynamicPhenology1) continue;
        PhenologyCell cell;
        // The cell holds addresses into the grids and stacks, not copies. What is changed through
        // them stays there for the next day.
        cell.forcingSum = &layerGrids[kForcingSumGrid][layer][r][c];
        cell.startDay = &layerGrids[kPhenologyStartGrid][layer][r][c];
        cell.chillingSum = &layerGrids[kChillingSumGrid][layer][r][c];
        cell.forcingThreshold = &layerGrids[kForcingThresholdGrid][layer][r][c];
        cell.leafFallStart = leafFall != nullptr ? &leafFall[r][c] : nullptr;
        cell.coldDayCounter = days != nullptr ? &days[r][c][0] : nullptr;
        // The slot is null unless some entry uses multiple starts, and the cell then carries no
        // fix-point days.
        const StackMatrix stack = multipleStartTimes.empty() ? nullptr : multipleStartTimes[layer];
        cell.fixPointDays = stack != nullptr ? stack[r][c] : nullptr;
        // The level count is the largest of the table, not that of this entry; in a stack filled
        // at set-up the surplus levels hold nodata.
        cell.levels = levels;
        const bool hasTheta = meanTheta != nullptr && meanTheta[r] != nullptr;
        // Without soil moisture, 0 is passed as a placeholder together with hasTheta = false, so
        // the flag and not the 0 tells that the value is absent.
        const double factor =
            SoilWaterForcingFactor(record.GetStressFactorDynPhen(), hasTheta ? meanTheta[r][c] : 0,
                                   record.GetHReduDry(), hasTheta);
        AdvancePhenologyDay(record, dayOfYear, average[r][c], weekly[r][c], factor, nodata, cell);
      }
    }
}

}  // namespace hydmo
