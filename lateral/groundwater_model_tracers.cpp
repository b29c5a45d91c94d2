// Tracers of the groundwater model: per tracer and layer a concentration grid with its
// zone statistic, and per tracer the grid of the mixed concentration of the layer
// being balanced. The mixing itself runs in the balance of a layer.
#include <string>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/tracer_definition.h"
#include "core/zone_statistic.h"
#include "lateral/groundwater_cell.h"
#include "lateral/groundwater_model.h"

namespace hydmo {

// Turns the tracer definitions into the grids and statistics the model works with, and releases
// them again. SetupTracers sizes the tracer list and has SetUpTracer build one tracer after
// another: layer by layer a zone statistic, then a filled and registered concentration grid, and
// last a mixing grid. Exceptions end here and become an error number, while an inactive model or a
// count below 1 returns with error 0 and nothing built. FreeTracerGrids undoes the work from the
// handles kept in tracers_.
void GroundwaterModel::SetupTracers(int& error, int count, TracerDefinition* definitions,
                                    ZoneStatisticsRegistry* registry, int registryCapacity) {
  error = 0;
  if (!IsActive() || count < 1) return;
  try {
    tracerCount = count;
    // Only the pointer is kept, so the array must live as long as it is used. It is read from
    // index 1 to count and needs count + 1 elements.
    tracerDefinitions = definitions;
    tracers_.assign(static_cast<std::size_t>(count) + 1, GroundwaterTracer{});
    for (int t = 1; t <= count; ++t) SetUpTracer(t, definitions[t], registry, registryCapacity);
    SizeScratch();
  } catch (const ExitCode& e) {
    // What was built before the throw stays in tracers_ until FreeTracerGrids releases it.
    error = e.code;
  } catch (...) {
    error = exit_codes::kConstructorException;
  }
}

// Unless the grids are read from file, the layers' storage and thickness must be filled before
// this call, because the initial state is computed from them.
void GroundwaterModel::SetUpTracer(int t, const TracerDefinition& definition,
                                   ZoneStatisticsRegistry* registry, int registryCapacity) {
  GroundwaterTracer& tracer = tracers_[static_cast<std::size_t>(t)];
  // Decay over one sub-step of this model.
  tracer.decayFactor = definition.DecayFactorPerStep(timeStep / substepCount);
  const int n = parameters_.layerCount;
  const double nodata = geometry.nodata_value;
  // The cut names form the file names: tracer "Chloride" in module "groundwater", layer 2, gives
  // "Chlgrou2" for the statistic and "Chl2grou" for the grid. Tracers with the same path and
  // extensions must therefore differ in their first three characters.
  const std::string name = definition.name.substr(0, 3);
  const std::string module4 = moduleName_.substr(0, 4);
  tracer.layers.assign(static_cast<std::size_t>(n) + 1, GroundwaterTracerLayer{});
  auto freeEntry = [&] { return FreeEntryFrom(1, "FATAL: no free grid left "); };

  for (int l = 1; l <= n; ++l) {
    GroundwaterTracerLayer& state = tracer.layers[static_cast<std::size_t>(l)];
    const std::string layer = std::to_string(l);
    // Each layer has records of its own, indexed 0 to zoneCount, which its statistic is given to
    // work with.
    state.zoneRecords = new ZoneRecord[static_cast<std::size_t>(zoneCount) + 1];
    for (int z = 0; z <= zoneCount && zoneRecords != nullptr; ++z) {
      state.zoneRecords[z].zoneCode = zoneRecords[z].zoneCode;
      state.zoneRecords[z].relativeArea = zoneRecords[z].relativeArea;
    }
    state.statisticsFileName = definition.path + name + module4 + layer + "." + definition.statext;
    int statError = 0;
    state.statistic = new ZoneStatistic(
        statError, diagnostics_, geometry.RelCellArea, geometry.nrows, geometry.ncols,
        state.zoneRecords, zoneCount, definition.statcode, 99, state.statisticsFileName,
        outputDirectory, zoneOutputCount, zoneOutputList, timeStep < 60);
    // The pointer is already stored in the layer, so the statistic can still be deleted after this
    // throw.
    if (statError != 0) ThrowExitCode(statError);
    state.statistic->WriteHeader("tracer concentration for tracer " + std::to_string(t) +
                                     " in layer " + layer + " (" + definition.name + ") ",
                                 moduleName_, registry, registryCapacity);

    const int index = freeEntry();
    state.gridFileName = definition.path + name + layer + module4 + "." + definition.gridext;
    state.state = NewBandGrid();
    if (parameters_.readGridFlag == 1) {
      ReadGrid(state.gridFileName, state.state, 0, false, true, 0.0, false, false, false, true);
    } else {
      // With storage 0.2, thickness 10 and gwini 5 the state is 0.2 * 10 * 1000 * 5 = 10000; an
      // evaporating tracer starts at 5 itself.
      const LayerState& ls = layers_[static_cast<std::size_t>(l)];
      for (int r = BandFirst(); r <= BandLast(); ++r) {
        for (int c = 1; c <= geometry.ncols; ++c) {
          const bool active =
              r >= geometry.FirstOwnRow && r <= geometry.LastOwnRow && IsActiveCell(r, c);
          // A solute that does not evaporate is held as a mass per area of the layer.
          state.state[r][c] = !active ? nodata
                              : definition.evaporating != 0
                                  ? definition.gwini
                                  : ls.in.storage[r][c] * ls.in.thickness[r][c] *
                                        kMillimetresPerMetre * definition.gwini;
        }
      }
      // Rows of the band outside the own rows hold nodata until this exchange.
      ExchangeGridHalo(0, state.state);
    }
    RegisterGrid(
        index, state.gridFileName, state.state, nullptr, 1,
        // The stored concentration of every layer, an instance of its own.
        NameOf(grids::kStoredConcentration.Member(t, "layer_" + layer + "_" + moduleName_)),
        definition.gridcode, BandFirst(), BandLast());
    // Set only once the grid is registered, so that a throw before this leaves no entry to
    // unregister.
    state.index = index;
  }
  const std::string mixingName = NameOf(grids::kFluxConcentration.Member(t));
  tracer.mixing = NewBandGrid();
  tracer.mixingIndex = freeEntry();
  RegisterGrid(tracer.mixingIndex, mixingName, tracer.mixing, nullptr, 1, mixingName, 0,
               BandFirst(), BandLast());
}

void GroundwaterModel::FreeTracers() {
  if (!IsActive()) return;
  FreeTracerGrids();
}

// Also copes with a partly built set: null pointers and zero indices are passed over, and a second
// call finds an empty list.
void GroundwaterModel::FreeTracerGrids() {
  for (GroundwaterTracer& tracer : tracers_) {
    for (GroundwaterTracerLayer& state : tracer.layers) {
      if (state.state != nullptr) {
        FreeMatrix(state.state, BandFirst(), BandLast(), 1, geometry.ncols);
        state.state = nullptr;
      }
      if (state.index > 0 && gridTable != nullptr) UnregisterGrid(state.index);
      state.index = 0;
      // Must go before the records it was given.
      delete state.statistic;  // writes the rows it still holds
      state.statistic = nullptr;
      delete[] state.zoneRecords;
      state.zoneRecords = nullptr;
    }
    if (tracer.mixing != nullptr)
      FreeMatrix(tracer.mixing, BandFirst(), BandLast(), 1, geometry.ncols);
    tracer.mixing = nullptr;
    if (tracer.mixingIndex > 0 && gridTable != nullptr) UnregisterGrid(tracer.mixingIndex);
    tracer.mixingIndex = 0;
  }
  tracers_.clear();
  tracerCount = 0;
}

}  // namespace hydmo
