// Lake cells of the soil model: cells of grids::kLakeCodes start as water-filled columns, and
// with initialisation method 2 the elevation model is lowered by the lake depth and the
// slope flattened.
#include <cstdio>
#include <string>

#include "config/soil_table.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/mpi_services.h"
#include "soil/unsaturated_zone_model.h"

namespace hydmo {

namespace {

constexpr int kLakesKeepGrids = 1;
constexpr int kLakesAdjustTerrain = 2;
// Ponded water above this marks a lake cell of a warm start as filled, mm.
constexpr double kFilledPondMethod1 = 1;
constexpr double kFilledPondMethod2 = 0.3;
constexpr double kMetresPerMillimetre = 0.001;
constexpr const char* kRule = "\n\n=======================================\n";

}  // namespace

void UnsaturatedZoneModel::InitLakeModel(const std::string& section) {
  lakes_ = LakeSettings{};
  if (FindGrid(grids::kLakeCodes, false) == 0) {
    if (diagnostics_) {
      *diagnostics_ << "INFO: no LAKE-grid was found in " << moduleName_ << "\n"
                    << "Lake modelling is switched off for " << moduleName_ << "." << kEndEntry;
    }
    return;
  }
  OpenControlFileOrFail();
  SeekSection(section, true);
  ReadControlValue(controlFile, lakes_.flowControl, "flow control parameter for ");
  // Response units copy whole cells; the lake handling is left to the other sub-models.
  if (spinUpFlag > 0) lakes_.flowControl = 0;
  if (lakes_.flowControl == 0) {
    CloseControlFile();
    return;
  }
  // Without ponding there is no lake water to test or to take off the elevation.
  if (parameters_.pond_use != 1) {
    CloseControlFile();
    if (diagnostics_) {
      *diagnostics_ << "ERROR:" << kRule << "!!!! ERROR !!!! \n\n"
                    << "Error in initialization method for " << section << ".\n"
                    << "pond_use must be set in " << moduleName_ << "\n"
                    << "for using the " << section << kRule << kEndEntry;
    }
    ThrowExitCode(exit_codes::kLakeSetup);
  }
  ReadControlValue(controlFile, lakes_.method, "initialization method for ");
  const int closed = std::fclose(controlFile);
  controlFile = nullptr;
  if (closed != 0) {
    if (diagnostics_) {
      *diagnostics_ << "FATAL: error closing " << controlFileName
                    << "after reading initialization method for " << section << kEndEntry;
    }
    ThrowExitCode(exit_codes::kControlFileClose);
  }
  GridMatrix lakes = (*gridTable)[RequireGrid(grids::kLakeCodes)].grid;
  const int method = lakes_.method;
  if (method != kLakesKeepGrids && method != kLakesAdjustTerrain) {
    if (diagnostics_) {
      *diagnostics_ << "FATAL: " << kRule << "!!!! ERROR !!!! \n\n "
                    << "Error in initialization method for " << section << ".\n"
                    << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, "
                       "DRAIN).\n"
                    << "In either case, theta_soil will be set to saturation,\n"
                    << "if the cell is marked as lake and POND is > 0. Also, the groudwater "
                       "level\n"
                    << "will be set to 0." << kRule << kEndEntry;
    }
    ThrowExitCode(exit_codes::kLakeSetup);
  }

  const int n = soilLayerCount_;
  const double filled = method == kLakesKeepGrids ? kFilledPondMethod1 : kFilledPondMethod2;
  const bool storedColumns = readGridFlag == 1 || readGridFlag == 3;
  const int irrigationEntry = FindGrid(grids::kIrrigationAmounts, false);
  GridMatrix irrigation = irrigationEntry > 0 ? (*gridTable)[irrigationEntry].grid : nullptr;
  GridMatrix elevation = (*gridTable)[2].grid;
  const int soilCount = soilTable[0].GetCode();
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    for (int c = 1; c <= geometry.ncols; ++c) {
      if (!IsZoneCell(r, c) || !(lakes[r][c] >= 0)) continue;
      const double ponded = grids_.pondingStorage[r][c];
      if (method == kLakesAdjustTerrain)
        elevation[r][c] -= in_.maxPondingStorage[r][c] * kMetresPerMillimetre;
      // Columns read from an earlier run's stacks continue as they were stored.
      const bool saturate =
          !storedColumns && (readGridFlag == 0 || (readGridFlag > 0 && ponded > filled));
      if (!saturate) continue;
      if (method == kLakesAdjustTerrain) {
        if (grids_.drainageLevel != nullptr) grids_.drainageLevel[r][c] = -1;
        in_.slopeAngle[r][c] = 0;
        if (irrigation != nullptr) irrigation[r][c] = 0;
      }
      grids_.groundwaterDistance[r][c] = 0;
      grids_.groundwaterLevel[r][c] = 1;
      const int soil = static_cast<int>(in_.soilTypes[r][c]);
      if (soil < 1 || soil > soilCount) continue;
      // The last layer keeps its content.
      for (int k = 1; k <= n - 1; ++k)
        grids_.theta[r][c][k] = soilTable[soil].theta_sat[static_cast<std::size_t>(k)];
    }
  }
  if (method == kLakesAdjustTerrain && MpiRunning()) GatherGrid(2, elevation);
}

}  // namespace hydmo
