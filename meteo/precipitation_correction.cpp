#include "meteo/precipitation_correction.h"

#include <algorithm>
#include <cstdio>

#include "core/diagnostics.h"
#include "core/exit_code.h"

namespace hydmo {

PrecipitationCorrection::PrecipitationCorrection(int& error, const SubModelContext& c,
                                                 MeteoInterpolator** interpolators,
                                                 int interpolatorCount,
                                                 const std::vector<std::string>& inputNames,
                                                 int regressionSetCount)
    : ModelComponent(c.diagnostics, c.controlFileName, c.writeAscii, c.writeDouble, c.writeNetCDF,
                     c.inputDirectory, c.outputDirectory, c.mpiCellCounts, c.haloSendList,
                     c.haloReceiveList, c.spinUpFlag, c.spinUpUnits),
      interpolators_(interpolators),
      interpolatorCount_(interpolatorCount),
      inputNames_(inputNames),
      regressionSetCount_(std::max(1, regressionSetCount)) {
  error = 0;
  try {
    SetModuleName("precipitation_correction");
    gridTable = c.gridTable;
    rowColumnRange = c.rowColumnRange;
    geometry.ncols = c.ncols;
    geometry.nrows = c.nrows;
    geometry.FirstOwnRow = c.firstOwnRow;
    geometry.LastOwnRow = c.lastOwnRow;
    geometry.xllcorner = c.xllcorner;
    geometry.yllcorner = c.yllcorner;
    geometry.cellsize = c.cellsize;
    geometry.nodata_value = c.nodata;

    if (!OpenControlFile()) {
      if (diagnostics_) *diagnostics_ << "FATAL: error opening " << controlFileName << kEndEntry;
      ThrowExitCode(exit_codes::kInputOpen);
    }
    SeekSection("[precipitation_correction]", true);
    ReadControlValue(controlFile, parameters_.correctionSwitch, "do_it fuer ");
    const int closed = std::fclose(controlFile);
    controlFile = nullptr;
    if (closed != 0) {
      if (diagnostics_) *diagnostics_ << "FATAL: error closing" << controlFileName << kEndEntry;
      ThrowExitCode(exit_codes::kControlFileClose);
    }

    // Without interpolated inputs there is nothing to correct.
    if (c.routingOnly) parameters_.correctionSwitch = 0;
    if (parameters_.correctionSwitch != 0) RefuseNotAvailableYet(diagnostics_, ModuleName());
  } catch (const ExitCode& e) {
    error = e.code;
    CloseControlFile();
  } catch (...) {
    error = exit_codes::kConstructorException;
    CloseControlFile();
  }
}

PrecipitationCorrection::~PrecipitationCorrection() = default;

void PrecipitationCorrection::CorrectStationValues() {
  if (!IsActive()) return;
  RefuseNotAvailableYet(diagnostics_, ModuleName());
}

void PrecipitationCorrection::CorrectGrid() {
  if (!IsActive()) return;
  RefuseNotAvailableYet(diagnostics_, ModuleName());
}

}  // namespace hydmo
