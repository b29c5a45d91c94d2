// Per-tracer grids and zone statistics of a sub-model.
#include <algorithm>
#include <cmath>
#include <exception>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/sub_model.h"
#include "core/tracer_definition.h"
#include "core/zone_statistic.h"

namespace hydmo {

// Builds and releases what a sub-model keeps for each of its tracers: zone records, a zone
// statistic and two grids entered in the shared grid table. SetupTracers works through the tracers
// in order and stops at the first failure, leaving the finished and the half-built entries in
// tracerStates. FreeTracers takes down either result, relying on the null pointers and zero
// indices of the parts that were never reached. It has to run before a second SetupTracers, which
// overwrites the pointer.
std::string TracerFileName(const TracerDefinition& tracer, const std::string& moduleName,
                           const std::string& extension) {
  // The path is joined without a separator, so it must bring its own. Names shorter than the cut
  // are used whole; tracers with the same path, extension and first three characters get the same
  // file name.
  return tracer.path + tracer.name.substr(0, 3) + moduleName.substr(0, 5) + "." +
         extension.substr(0, 3);
}

void SubModel::SetupTracers(int& error, int count, TracerDefinition* definitions,
                            ZoneStatisticsRegistry* registry, int registryCapacity) {
  error = 0;
  tracerCount = count;
  tracerDefinitions = definitions;
  if (count <= 0) return;
  try {
    // One entry more than count, because tracers are numbered from 1.
    tracerStates = new SubModelTracerState[count + 1];
    const int ncols = geometry.ncols;
    const int nrows = geometry.nrows;
    for (int i = 1; i <= count; ++i) {
      const TracerDefinition& tracer = definitions[i];
      SubModelTracerState& state = tracerStates[i];
      // Each sub-model keeps the factor of its own time step.
      state.decayFactorPerStep = tracer.DecayFactorPerStep(timeStep);

      // Each tracer has records of its own, with just the zone code and area share copied from the
      // sub-model; without zone records nothing is copied.
      state.zoneRecords = new ZoneRecord[zoneCount + 1];
      for (int k = 0; k <= zoneCount && zoneRecords != nullptr; ++k) {
        state.zoneRecords[k].zoneCode = zoneRecords[k].zoneCode;
        state.zoneRecords[k].relativeArea = zoneRecords[k].relativeArea;
      }

      state.statisticsFileName = TracerFileName(tracer, moduleName_, tracer.statext);
      int statError = 0;
      state.statistics = new ZoneStatistic(statError, diagnostics_, geometry.RelCellArea, nrows,
                                           ncols, state.zoneRecords, zoneCount, tracer.statcode, 99,
                                           state.statisticsFileName, outputDirectory,
                                           zoneOutputCount, zoneOutputList, timeStep < 60);
      // The exit code thrown here is caught below and handed to error; the statistic is already
      // stored in state, so FreeTracers still deletes it.
      if (statError != 0) ThrowExitCode(statError);
      state.statistics->WriteHeader(
          "tracer concentration for tracer " + std::to_string(i) + " (" + tracer.name + ") ",
          moduleName_, registry, registryCapacity);

      const int storedIndex = FreeEntryFrom(1,
                                            "FATAL: no free grid left. Please contact the author "
                                            "to set the number of available grids to a larger "
                                            "value ");
      state.gridFileName = TracerFileName(tracer, moduleName_, tracer.gridext);
      state.storedConcentration = matrix(1, nrows, 1, ncols, nrows);
      // Rows of no process's band are written as nodata whatever the number of processes.
      const double nodata = geometry.nodata_value;
      for (int r = 1; r <= nrows; ++r)
        std::fill(state.storedConcentration[r] + 1, state.storedConcentration[r] + ncols + 1,
                  nodata);
      if (readGridFlag == 1) {
        // Stored concentrations of an earlier run; read before the registration, which
        // may already write the grid.
        ReadGrid(state.gridFileName, state.storedConcentration, 0, false, true, 0.0, false, false,
                 false, false);
      } else {
        // Own cells start at 0 where the zone grid has a value and stay nodata elsewhere; without
        // a zone grid every own cell starts at 0.
        for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
          if (r < 1 || r > nrows) continue;
          for (int col = 1; col <= ncols; ++col) {
            const bool noData =
                zoneGrid != nullptr && zoneGrid[r] != nullptr && zoneGrid[r][col] == nodata;
            state.storedConcentration[r][col] = noData ? nodata : 0.0;
          }
        }
      }
      RegisterGrid(storedIndex, state.gridFileName, state.storedConcentration, nullptr, 0,
                   grids::kStoredConcentration.Member(i), tracer.gridcode, 1, nrows);
      // Stored only once the registration has returned: if it throws, the index stays 0 and
      // FreeTracers releases the matrix without unregistering an entry.
      state.storedConcentrationIndex = storedIndex;

      // The search runs after the stored grid is registered and starts above its entry, so the two
      // grids cannot get the same index.
      const int fluxIndex = gridTable->FirstFreeIndex(storedIndex + 1);
      state.fluxConcentration = matrix(1, nrows, 1, ncols, nrows);
      // RegisterGrid refuses index 0 with the grid-table message and code 12.
      RegisterGrid(fluxIndex, state.gridFileName, state.fluxConcentration, nullptr, 0,
                   grids::kFluxConcentration.Member(i), 0, 1, nrows);
      state.fluxConcentrationIndex = fluxIndex;
    }
  } catch (const ExitCode& e) {
    error = e.code;
  } catch (...) {
    error = exit_codes::kConstructorException;
  }
}

void SubModel::FreeTracers() {
  // The count can be nonzero without states, as after a negative count or a failed allocation, so
  // it is reset here too.
  if (tracerStates == nullptr) {
    tracerCount = 0;
    return;
  }
  const int ncols = geometry.ncols;
  const int nrows = geometry.nrows;
  for (int i = 1; i <= tracerCount; ++i) {
    SubModelTracerState& state = tracerStates[i];
    if (state.storedConcentration != nullptr) {
      FreeMatrix(state.storedConcentration, 1, nrows, 1, ncols);
      if (state.storedConcentrationIndex > 0) UnregisterGrid(state.storedConcentrationIndex);
    }
    if (state.fluxConcentration != nullptr) {
      FreeMatrix(state.fluxConcentration, 1, nrows, 1, ncols);
      if (state.fluxConcentrationIndex > 0) UnregisterGrid(state.fluxConcentrationIndex);
    }
    // Must precede the release of the zone records, whose pointer the statistic received at
    // construction.
    delete state.statistics;  // writes the rows still buffered
    delete[] state.zoneRecords;
  }
  delete[] tracerStates;
  tracerStates = nullptr;
  tracerCount = 0;
}

}  // namespace hydmo
