// The step of the interception model: every own cell of the process, one thread per
// process (the zone statistics take the cells one after the other).
#include <algorithm>

#include "config/land_use_table.h"
#include "core/diagnostics.h"
#include "core/tracer_definition.h"
#include "vertical/interception_model.h"

namespace hydmo {

void InterceptionModel::RunTimeStep(int minute, int hour, int day, int month, int year) {
  if (!IsActive()) return;
  // The snow held in the canopy is work this build does not have.
  if (HasCanopySnow()) hydmo::RefuseNotAvailableYet(diagnostics_, moduleName_ + " canopy snow");
  BeginTimeStep(minute, hour, day, month, year);
  const int n = parameters_.layerCount;
  for (LayerGrids& layer : layers_)
    for (InterceptionGrid* owned : {&layer.evaporation, &layer.storage, &layer.throughfall})
      owned->statistic->BeginStep();
  for (int i = 1; i <= tracerCount; ++i) tracerStates[i].statistics->BeginStep();

  const InterceptionRate rate = RateOfMethod(parameters_.method);
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    int first = 1;
    int last = geometry.ncols;
    if (rowColumnRange != nullptr) {
      first = std::max(1, rowColumnRange[r].first);
      last = std::min(geometry.ncols, rowColumnRange[r].last);
    }
    for (int c = first; c <= last; ++c) ComputeCell(r, c, rate);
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
  previousDate_ = ModelDate{minute, hour, day, month, year};
}

void InterceptionModel::AddTracerStatistics(int zone, int r, int c, double storage) {
  const GridMatrix area = geometry.RelCellArea;
  const double w = area != nullptr && area[r] != nullptr ? area[r][c] : 1.0;
  for (int i = 1; i <= tracerCount; ++i) {
    ZoneRecord& record = tracerStates[i].zoneRecords[zone];
    const double q = tracerStates[i].storedConcentration[r][c];
    if (tracerDefinitions[i].evaporating == 1) {
      // A concentration: weighted by the water it is in.
      record.valueSum += q * w * storage;
      record.weightSum += storage;
      record.areaSum += storage * w;
    } else {
      record.valueSum += q * w;
      record.weightSum += 1;
      record.areaSum += w;
    }
  }
}

void InterceptionModel::ComputeCell(int r, int c, InterceptionRate rate) {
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
  const double g =
      in.glacierFraction != nullptr ? std::clamp(in.glacierFraction[r][c], 0.0, 1.0) : 0.0;
  const double input = in.waterInput[r][c];
  const int zone = zoneIndex[static_cast<int>(zoneGrid[r][c])];

  InterceptionLayer* cell = cellLayers_.data();
  for (int l = 0; l <= n; ++l) {
    const auto k = static_cast<std::size_t>(l);
    LayerGrids& grids = layers_[k];
    InterceptionLayer& layer = cell[l];
    layer.storage = grids.storage.grid[r][c];
    layer.throughfall = grids.throughfall.grid[r][c];
    layer.evaporation = grids.evaporation.grid[r][c];
    layer.potentialTranspiration = in.potentialTranspiration[k][r][c];
    layer.potentialEvaporation = in.potentialEvaporation[k][r][c];
    if (l == 0) continue;
    const double code = in.landUse[k][r][c];
    layer.vegetated = code > nodata;
    const double lai = in.leafAreaIndex[k][r][c];
    const LandUseRecord* landUse = layer.vegetated ? LandUseOf(code) : nullptr;
    const double cap = landUse != nullptr ? landUse->GetIntercepCap() : -1;
    layer.capacity = InterceptionCapacity(cap, lai, parameters_.maxWaterLayerThickness);
    layer.cover = in.cover[k][r][c];
  }
  if (floatingPointFlag == 1)
    ReportFloatingPointError(r, c, parameters_.method, n, input, g, cell[1].storage,
                             cell[1].potentialTranspiration, cell[1].capacity);

  if (g < 1) {
    if (n == 1) {
      InterceptionTracer* tracers = cellTracers_.data();
      for (int i = 1; i <= tracerCount; ++i) {
        const TracerDefinition& definition = tracerDefinitions[i];
        InterceptionTracer& t = tracers[i];
        t.evaporating = definition.evaporating == 1;
        t.decayFactor = tracerStates[i].decayFactorPerStep;
        t.maxConcentration = definition.max_conc;
        t.inflowConcentration = in.inflowConcentration[static_cast<std::size_t>(i)][r][c];
        t.stored = tracerStates[i].storedConcentration[r][c];
      }
      InterceptOneLayer(cell, input, rate, tracers, tracerCount);
      for (int i = 1; i <= tracerCount; ++i) {
        tracerStates[i].storedConcentration[r][c] = tracers[i].stored;
        tracerStates[i].fluxConcentration[r][c] = tracers[i].outflowConcentration;
      }
      AddTracerStatistics(zone, r, c, cell[1].storage);
    } else {
      InterceptLayers(cell, n, input, rate);
    }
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
    in.potentialTranspiration[k][r][c] = cell[l].potentialTranspiration;
  }
}

}  // namespace hydmo
