// The step of the interception model: every own cell of the process. The snow canopy of
// the higher methods is computed first, then the storages; both take the cells on all
// threads (each cell's storages belong to that cell alone, and the zone statistics keep
// per-row sums).
#include <algorithm>
#include <vector>

#include "config/land_use_table.h"
#include "core/diagnostics.h"
#include "core/physical_constants.h"
#include "core/tracer_definition.h"
#include "core/zone_statistic.h"
#include "vertical/interception_model.h"
#include "vertical/snow_canopy.h"
#include "vertical/snow_cover.h"

namespace hydmo {

// Advances canopy snow and interception storages by one step, with the member grids holding the
// state between steps. RunTimeStep opens the statistics, lets ComputeCanopies finish the whole
// area under methods 21 and above, and then sends each row through ComputeCell, which takes the
// liquid outflow that ComputeCanopy left in the canopy grids. ComputeCell also feeds the
// statistics, so they have to be begun before the loops and finished after them. Cells are worked
// on in per-thread arrays and then copied back to the grids.
void InterceptionModel::RunTimeStep(const ModelDate& date) {
  const auto [minute, hour, day, month, year] = date;
  if (!IsActive()) return;
  BeginTimeStep(date);
  const int n = parameters_.layerCount;
  for (LayerGrids& layer : layers_)
    for (InterceptionGrid* owned : {&layer.evaporation, &layer.storage, &layer.throughfall})
      owned->statistic->BeginStep();
  for (int i = 1; i <= tracerCount; ++i) tracerStates[i].statistics->BeginStep();
  if (HasCanopySnow()) {
    // Must come before ComputeCanopies, because ComputeCanopy reads the cell's mean from the
    // snapshots.
    PushTemperatureSnapshot(hour, day, month, year);
    // The order also names the energy-balance slots; a slot beyond the end of canopyGrids_ is
    // skipped, so one list serves the shorter and the longer set of grids.
    for (int k : kCanopyStatisticOrder)
      if (IsCanopyActive(k)) canopyGrids_[static_cast<std::size_t>(k)].statistic->BeginStep();
    ComputeCanopies();
  }

  const InterceptionRate rate = RateOfMethod(parameters_.method);
  const int firstRow = geometry.FirstOwnRow;
  const int lastRow = geometry.LastOwnRow;
#pragma omp parallel
  {
    // The work arrays of one cell, one set per thread, made before the loop.
    std::vector<InterceptionLayer> cell(static_cast<std::size_t>(n) + 1);
    // One element more than there are tracers, so that tracer i sits at index i as it does in
    // tracerStates.
    std::vector<InterceptionTracer> tracers(static_cast<std::size_t>(tracerCount) + 1);
#pragma omp for schedule(dynamic, 1)
    // A row goes to one thread as a whole, which is what lets the per-row sums of the statistics
    // do without a lock; sharing out the columns of a row would break that. Rows are handed out
    // one by one because their number of cells differs.
    for (int r = firstRow; r <= lastRow; ++r) {
      const auto [first, last] = OwnColumns(r);
      for (int c = first; c <= last; ++c) ComputeCell(r, c, rate, cell.data(), tracers.data());
    }
  }

  // The canopy statistics can't be finished right after ComputeCanopies: their values are added by
  // ComputeCell in the loop above.
  if (HasCanopySnow()) {
    for (int k : kCanopyWriteOrder)
      if (IsCanopyActive(k))
        WriteGridOutputs(canopyGrids_[static_cast<std::size_t>(k)].index, 1, false);
    for (int k : kCanopyStatisticOrder)
      if (IsCanopyActive(k))
        canopyGrids_[static_cast<std::size_t>(k)].statistic->FinishStep(year, month, day, hour,
                                                                        minute, 1);
  }
  for (int l = 0; l <= n; ++l) {
    LayerGrids& layer = layers_[static_cast<std::size_t>(l)];
    for (InterceptionGrid* owned : {&layer.evaporation, &layer.storage, &layer.throughfall})
      owned->statistic->FinishStep(year, month, day, hour, minute, 1);
    for (InterceptionGrid* owned : {&layer.throughfall, &layer.evaporation, &layer.storage})
      WriteGridOutputs(owned->index, 1, false);
  }
  for (int i = 1; i <= tracerCount; ++i) {
    tracerStates[i].statistics->FinishStep(year, month, day, hour, minute, 1);
    WriteGridOutputs(tracerStates[i].storedConcentrationIndex, 1, false);
  }
  // Set last, since PushTemperatureSnapshot compares the new date with that of the step before.
  // The initial -1 values match no real date, so the first step takes a snapshot.
  previousDate_ = date;
}

std::pair<int, int> InterceptionModel::OwnColumns(int r) const {
  const auto [first, last] = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
  return {first, last};
}

// Clamping keeps both weights used by ComputeCell, g and 1 - g, within 0..1 even if the grid
// strays slightly outside.
double InterceptionModel::GlacierFractionOf(int r, int c) const {
  const GridMatrix g = grids_.glacierFraction;
  return g != nullptr ? std::clamp(g[r][c], 0.0, 1.0) : 0.0;
}

void InterceptionModel::PushTemperatureSnapshot(int hour, int day, int month, int year) {
  // Below hourly steps one snapshot per clock hour keeps the mean a daily one.
  const ModelDate& before = previousDate_;
  // The minute is left out on purpose of the comparison: with 15-minute steps, 10:00 stores a
  // snapshot, 10:15 to 10:45 return here, and 11:00 stores the next.
  if (hour == before.hour && day == before.day && month == before.month && year == before.year)
    return;
  GridMatrix snapshot = temperatureMean_->NewGrid();
  const GridMatrix t = grids_.airTemperature;
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    const auto [first, last] = OwnColumns(r);
    // Without a region grid, or without its row, the whole column range is copied; otherwise just
    // the cells whose region number is this process's rank.
    for (int c = first; c <= last; ++c)
      if (mpiRegions == nullptr || mpiRegions[r] == nullptr ||
          static_cast<int>(mpiRegions[r][c]) == mpiRank)
        snapshot[r][c] = t[r][c];
  }
  temperatureMean_->Push(snapshot);
}

// Cells wholly under glacier keep their old canopy values. ComputeCell doesn't use them there: it
// takes the plain water input when the glacier fraction is 1.
void InterceptionModel::ComputeCanopies() {
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = first; r <= last; ++r) {
    const auto [firstColumn, lastColumn] = OwnColumns(r);
    for (int c = firstColumn; c <= lastColumn; ++c)
      if (IsOwnCell(r, c) && GlacierFractionOf(r, c) < 1) ComputeCanopy(r, c);
  }
}

// The canopy grids are state and result at once: load, age, albedo and the old canopy temperature
// are read from them before the new values overwrite them at the end. The energy-balance slots may
// be touched only when energy is true.
void InterceptionModel::ComputeCanopy(int r, int c) {
  const InterceptionInputGrids& in = grids_;
  const InterceptionParameters& p = parameters_;
  const int n = p.layerCount;
  auto grid = [&](int slot) -> double& {
    return canopyGrids_[static_cast<std::size_t>(slot)].grid[r][c];
  };
  const bool energy = HasCanopyEnergyBalance();
  const double precipitation = in.waterInput[r][c];
  const double airTemperature = in.airTemperature[r][c];  // °C
  double leafAreaIndex = 0;
  double roughness = 0;
  for (int l = 1; l <= n; ++l) {
    const auto k = static_cast<std::size_t>(l);
    leafAreaIndex += in.leafAreaIndex[k][r][c];
    // Leaf area adds up over the layers, while roughness takes the largest: layers of 0.3 m and
    // 1.2 m give 1.2 m.
    roughness =
        l == 1 ? in.roughnessLength[k][r][c] : std::max(roughness, in.roughnessLength[k][r][c]);
  }
  // The minimum is tested against the unscaled sum; the scaled one need only be above zero and is
  // what the canopy step receives. Because the test below is negated as a whole, a NaN in any of
  // the three also takes the open-field branch.
  const double scaled = leafAreaIndex * p.leafAreaIndexScale;
  // No canopy to hold snow: the open-field values pass (and no logarithm of a zero LAI).
  if (!(leafAreaIndex > p.minLeafAreaIndex && roughness > p.minRoughnessLength && scaled > 0)) {
    // All precipitation, snowfall included, goes into the liquid slot, because that is the slot
    // ComputeCell reads as water for the storages.
    grid(kUnloadLiquidSlot) = precipitation;
    grid(kTemperatureSlot) = airTemperature;
    grid(kHumiditySlot) = in.humidity[r][c];
    grid(kRadiationSlot) = in.radiation[r][c];
    grid(kWindSlot) = in.windSpeed[r][c];
    grid(kLongWaveSlot) = 0;
    grid(kUnloadSolidSlot) = 0;
    // Albedo, load and age are also the starting state of the next step that does find a canopy.
    grid(kAlbedoSlot) = 0.2;
    grid(kLoadSlot) = 0;
    grid(kAgeSlot) = 0;
    grid(kSublimationSlot) = 0;
    if (energy) {
      grid(kEnergyResidualSlot) = 0;
      grid(kCanopyTemperatureSlot) = airTemperature + kIcePoint;
      grid(kCanopyTemperatureOldSlot) = airTemperature + kIcePoint;
      grid(kTemperatureDifferenceSlot) = 0;
    }
    return;
  }
  SnowCanopyCell cell = InitSnowCanopyCell();
  cell.airTemperature = airTemperature + kMeltingPoint;
  const double dailyMean = temperatureMean_->CellMean(r, c);  // °C
  cell.dailyMeanTemperature = dailyMean + kMeltingPoint;
  // A third of the daily mean in °C, held within 2 degrees either way: -3 gives -1, 9 gives 2
  // instead of 3.
  cell.temperatureOffset = std::clamp(dailyMean / 3, -2.0, 2.0);
  cell.relativeHumidity = in.humidity[r][c] * 100;
  cell.precipitation = precipitation;
  cell.shortWave = in.radiation[r][c];
  cell.windSpeed = in.windSpeed[r][c];
  cell.cloudCover = in.cloudiness[r][c];
  cell.timeStep = timeStep * 60;
  cell.leafAreaIndex = scaled;
  // Kept aside because the canopy step replaces cell.albedo, and the energy balance further down
  // works with the albedo from before the step.
  const double previousAlbedo = grid(kAlbedoSlot);
  cell.albedo = previousAlbedo;
  cell.previousLoad = grid(kLoadSlot);
  cell.age = grid(kAgeSlot);
  // The share splits the input without loss: 4 mm at a share of 0.25 become 1 mm of snowfall and 3
  // mm of rain.
  const double snowShare = SnowShareOfInput(inputs_.T0R, inputs_.transzone, airTemperature);
  cell.snowfall = precipitation * snowShare;
  cell.rain = precipitation * (1 - snowShare);
  // Works in place. Afterwards rain and snowfall hold the liquid and solid output of the canopy,
  // and temperature, humidity, radiation and wind hold the values below it, so the inputs above
  // must be set before this call and Ts read after it.
  RunSnowCanopyStep(cell);
  const double Ts = cell.airTemperature;  // K, below the canopy
  if (energy) {
    cell.snowSurfaceTemperature = in.snowSurfaceTemperature[r][c];
    // Read from the input grid again, since cell.shortWave by now holds the radiation below the
    // canopy.
    cell.shortWaveAbove = in.radiation[r][c];
    cell.groundSnowAlbedo = in.groundSnowAlbedo[r][c];
    cell.canopyAlbedo = previousAlbedo;
    cell.canopyTemperature = Ts + 0.5;
    const double old = grid(kCanopyTemperatureOldSlot);
    // Zero kelvin can't be a real temperature, so it marks a cell without an earlier value, which
    // then starts from the same guess as the current temperature.
    cell.previousCanopyTemperature = old != 0 ? old : Ts + 0.5;
    // The balance is solved only over snow on the ground; otherwise the canopy takes the air
    // temperature, which also becomes the old value for the next step.
    if (in.snowStorageTotal[r][c] > 0) {
      SolveCanopyTemperature(cell);
      grid(kEnergyResidualSlot) = cell.energyResidual;
      grid(kCanopyTemperatureSlot) = cell.canopyTemperature;
      grid(kCanopyTemperatureOldSlot) = cell.canopyTemperature;
      grid(kTemperatureDifferenceSlot) = cell.canopyAirTemperatureDifference;
    } else {
      grid(kEnergyResidualSlot) = 0;
      grid(kCanopyTemperatureSlot) = Ts;
      grid(kCanopyTemperatureOldSlot) = Ts;
      grid(kTemperatureDifferenceSlot) = 0;
    }
  }
  grid(kUnloadLiquidSlot) = cell.rain;
  grid(kUnloadSolidSlot) = cell.snowfall;
  grid(kTemperatureSlot) = Ts - kMeltingPoint;
  grid(kHumiditySlot) = cell.relativeHumidity / 100;
  grid(kRadiationSlot) = cell.shortWave;
  grid(kWindSlot) = cell.windSpeed;
  grid(kLongWaveSlot) = cell.longWave;
  grid(kAlbedoSlot) = cell.albedo;
  grid(kLoadSlot) = cell.load;
  grid(kAgeSlot) = cell.age;
  grid(kSublimationSlot) = cell.sublimation;
}

// The caller passes the ice-free share as w. Unlike the layer statistics, no zero is added for the
// glacier share.
void InterceptionModel::AddCanopyStatistics(int zone, int r, int c, double w) {
  for (int k : kCanopyStatisticOrder) {
    if (!IsCanopyActive(k)) continue;
    InterceptionGrid& owned = canopyGrids_[static_cast<std::size_t>(k)];
    owned.statistic->AddCellValue(r, c, zone, owned.grid[r][c], w);
  }
}

void InterceptionModel::AddTracerStatistics(int zone, int r, int c, double storage) {
  const GridMatrix area = geometry.RelCellArea;
  // Without an area grid, or without its row, cells count equally with weight 1.
  const double w = area != nullptr && area[r] != nullptr ? area[r][c] : 1.0;
  for (int i = 1; i <= tracerCount; ++i) {
    ZoneStatistic& statistic = *tracerStates[i].statistics;
    const double q = tracerStates[i].storedConcentration[r][c];
    if (tracerDefinitions[i].evaporating == 1) {
      // A concentration: weighted by the water it is in.
      statistic.AddCellSums(r, zone, storage, q * w * storage, storage * w);
    } else {
      statistic.AddCellSums(r, zone, 1, q * w, w);
    }
  }
}

// Layer 0 carries the cell totals, layers 1..n the vegetation. The work arrays still hold the
// thread's previous cell, so a field the interception reads has to be loaded here first.
void InterceptionModel::ComputeCell(int r, int c, InterceptionRate rate, InterceptionLayer* cell,
                                    InterceptionTracer* tracers) {
  const InterceptionInputGrids& in = grids_;
  const int n = parameters_.layerCount;
  const double nodata = geometry.nodata_value;
  if (!IsOwnCell(r, c)) {
    // Another process's cell or none of the model's: no flux here, storages stay.
    for (LayerGrids& layer : layers_) {
      layer.evaporation.grid[r][c] = nodata;
      layer.throughfall.grid[r][c] = nodata;
    }
    return;
  }
  const double g = GlacierFractionOf(r, c);
  // Kept apart from liquid: the glacier share further down gets the full input, the ice-free share
  // what the canopy lets through.
  const double input = in.waterInput[r][c];
  // The canopy snow, when there is one, lets only its liquid output reach the storages.
  const double liquid =
      HasCanopySnow() && g < 1 ? canopyGrids_[kUnloadLiquidSlot].grid[r][c] : input;
  const int zone = zoneIndex[static_cast<int>(zoneGrid[r][c])];

  for (int l = 0; l <= n; ++l) {
    const auto k = static_cast<std::size_t>(l);
    LayerGrids& grids = layers_[k];
    InterceptionLayer& layer = cell[l];
    layer.storage = grids.storage.grid[r][c];
    layer.throughfall = grids.throughfall.grid[r][c];
    layer.evaporation = grids.evaporation.grid[r][c];
    layer.potentialTranspiration = in.potentialTranspiration[k][r][c];
    layer.potentialEvaporation = in.potentialEvaporation[k][r][c];
    // Vegetation grids start at index 1, so layer 0 has no land use, capacity or cover to load.
    if (l == 0) continue;
    const double code = in.landUse[k][r][c];
    layer.vegetated = code > nodata;
    const double lai = in.leafAreaIndex[k][r][c];
    const LandUseRecord* landUse = layer.vegetated ? LandUseOf(code) : nullptr;
    // -1 stands for no capacity from the land use, which also covers unvegetated cells and codes
    // without a record.
    const double cap = landUse != nullptr ? landUse->GetIntercepCap() : -1;
    layer.capacity = InterceptionCapacity(cap, lai, parameters_.maxWaterLayerThickness);
    layer.cover = in.cover[k][r][c];
  }
  // The first test spares the lock in the normal case; it is repeated inside because another
  // thread may have handled the signal while this one waited.
  if (floatingPointFlag == 1) {
    // A floating-point signal arrived: the first cell that sees it reports where it is.
#pragma omp critical(hydmo_diagnostics)
    if (floatingPointFlag == 1)
      ReportFloatingPointError(r, c, parameters_.method, n, liquid, g, cell[1].storage,
                               cell[1].potentialTranspiration, cell[1].capacity);
  }

  if (g < 1) {
    // Tracers travel with the one-layer calculation; InterceptLayers is not handed them.
    if (n == 1) {
      for (int i = 1; i <= tracerCount; ++i) {
        const TracerDefinition& definition = tracerDefinitions[i];
        InterceptionTracer& t = tracers[i];
        t.evaporating = definition.evaporating == 1;
        t.decayFactor = tracerStates[i].decayFactorPerStep;
        t.maxConcentration = definition.max_conc;
        t.inflowConcentration = in.inflowConcentration[static_cast<std::size_t>(i)][r][c];
        t.stored = tracerStates[i].storedConcentration[r][c];
      }
      InterceptOneLayer(cell, liquid, rate, tracers, tracerCount);
      for (int i = 1; i <= tracerCount; ++i) {
        tracerStates[i].storedConcentration[r][c] = tracers[i].stored;
        tracerStates[i].fluxConcentration[r][c] = tracers[i].outflowConcentration;
      }
      AddTracerStatistics(zone, r, c, cell[1].storage);
    } else {
      InterceptLayers(cell, n, liquid, rate);
    }
    // The statistics take the values of the ice-free share, so they are filled before
    // ApplyGlacierShare works on the cell. At g = 0.25 a storage of 2 mm enters with weight 0.75
    // and the glacier adds 0 with weight 0.25, which averages to 1.5 mm.
    if (HasCanopySnow()) AddCanopyStatistics(zone, r, c, 1 - g);
    for (int l = 1; l <= n; ++l) {
      // With one layer its statistics take the cell totals, which are its own values.
      const InterceptionLayer& values = n == 1 ? cell[0] : cell[l];
      LayerGrids& grids = layers_[static_cast<std::size_t>(l)];
      grids.evaporation.statistic->AddCellValue(r, c, zone, values.evaporation, 1 - g);
      grids.storage.statistic->AddCellValue(r, c, zone, values.storage, 1 - g);
      grids.throughfall.statistic->AddCellValue(r, c, zone, values.throughfall, 1 - g);
    }
    LayerGrids& total = layers_[0];
    total.evaporation.statistic->AddCellValue(r, c, zone, cell[0].evaporation, 1 - g);
    total.storage.statistic->AddCellValue(r, c, zone, cell[0].storage, 1 - g);
    total.throughfall.statistic->AddCellValue(r, c, zone, cell[0].throughfall, 1 - g);
  }
  if (g > 0) {
    ApplyGlacierShare(cell, n, g, input);
    AddTracerStatistics(zone, r, c, cell[0].storage);
    for (LayerGrids& grids : layers_)
      for (InterceptionGrid* owned : {&grids.evaporation, &grids.storage, &grids.throughfall})
        owned->statistic->AddCellValue(r, c, zone, 0, g);
  }

  for (int l = 0; l <= n; ++l) {
    const auto k = static_cast<std::size_t>(l);
    LayerGrids& grids = layers_[k];
    grids.storage.grid[r][c] = cell[l].storage;
    grids.evaporation.grid[r][c] = cell[l].evaporation;
    grids.throughfall.grid[r][c] = cell[l].throughfall;
    // This grid comes from another component and is changed in place, so later readers get the
    // demand as interception left it. Running a cell twice in one step would start from the
    // altered demand.
    in.potentialTranspiration[k][r][c] = cell[l].potentialTranspiration;
  }
}

}  // namespace hydmo
