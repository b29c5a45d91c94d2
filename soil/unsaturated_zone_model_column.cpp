// The soil model's outputs of the columns that belong to the model as a whole: the
// control-point files and grids::kMaxPumping.
#include <cstdio>

#include "config/soil_table.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/signals.h"
#include "soil/unsaturated_zone_model.h"

namespace hydmo {

void UnsaturatedZoneModel::WriteControlPointBuffer(const std::string& fileName,
                                                   ControlPointBuffer& buffer) {
  if (buffer.rowCount == 0) return;
  InterruptShield shield;
  if (diagnostics_) *diagnostics_ << "write " << fileName << kEndEntry;
  std::FILE* file = std::fopen(fileName.c_str(), "a+");
  if (file == nullptr) {
    if (diagnostics_) *diagnostics_ << "FATAL: \nerror opening file " << fileName << kEndEntry;
    ThrowExitCode(exit_codes::kControlPointOpen);
  }
  const int last = std::min(buffer.lastColumn == 0 ? soilLayerCount_ : buffer.lastColumn,
                            buffer.valuesPerRow - 1);
  for (int r = 0; r < buffer.rowCount; ++r) {
    const long* d = buffer.Date(r);
    std::fprintf(file, "%ld\t%ld\t%ld\t%ld", d[0], d[1], d[2], d[3]);
    const double* v = buffer.Values(r);
    for (int k = buffer.firstColumn; k <= last; ++k) std::fprintf(file, "\t%g", v[k]);
    std::fputc('\n', file);
  }
  std::fclose(file);
  if (diagnostics_) {
    *diagnostics_ << "(" << static_cast<long>(soilLayerCount_ + 2) * buffer.rowCount * 8 << " of "
                  << ControlPointBuffer::kBufferBytes << " buffer-bytes)" << kEndEntry;
  }
  buffer.rowCount = 0;
}

void UnsaturatedZoneModel::ComputeMaxPumping() {
  // The grid exists for the irrigation only.
  if (!IsActive() || irrigationTable == nullptr) return;
  // Stacks stand among the grids of the table: the search goes past them.
  const int outEntry = FindGrid(grids::kMaxPumping, true);
  const int soilEntry = FindGrid(grids::kSoilTypes, true);
  const int levelEntry = FindGrid(grids::kGroundwaterLevel, true);
  const int thetaEntry = FindGrid(grids::kTheta, true);
  // These grids come with the set-up of the soil columns.
  if (outEntry == 0 || soilEntry == 0 || levelEntry == 0 || thetaEntry == 0) RefuseStep();
  GridMatrix out = (*gridTable)[outEntry].grid;
  GridMatrix soilTypes = (*gridTable)[soilEntry].grid;
  GridMatrix level = (*gridTable)[levelEntry].grid;
  StackMatrix theta = (*gridTable)[thetaEntry].stack;
  if (out == nullptr || soilTypes == nullptr || level == nullptr || theta == nullptr) RefuseStep();
  GridMatrix zones = subbasins_.zoneGrid;
  // Only a column the solve computes can give its well water: not a fully glacierized one,
  // nor a member of a response unit, which takes its master's state.
  const int glacierEntry = FindGrid(grids::kGlacierizedCells, true);
  const int masterEntry = FindGrid(grids::kMasterHydrologicResponseUnits, true);
  GridMatrix glacier = glacierEntry > 0 ? (*gridTable)[glacierEntry].grid : nullptr;
  GridMatrix master = masterEntry > 0 ? (*gridTable)[masterEntry].grid : nullptr;
  auto solved = [&](int r, int c) {
    if (glacier != nullptr && glacier[r] != nullptr && glacier[r][c] >= 1) return false;
    return master == nullptr || master[r] == nullptr || master[r][c] != geometry.nodata_value;
  };
  const int soilCount = soilTable[0].GetCode();
  for (int r = firstBandRow_; r <= lastBandRow_; ++r) {
    // The grid holds the own rows only; a band row beyond them has none.
    if (out[r] == nullptr || soilTypes[r] == nullptr || level[r] == nullptr || theta[r] == nullptr)
      continue;
    const bool ownRow = r >= geometry.FirstOwnRow && r <= geometry.LastOwnRow;
    for (int c = 1; c <= geometry.ncols; ++c) {
      const bool own =
          mpiRegions != nullptr ? static_cast<int>(mpiRegions[r][c]) == mpiRank : ownRow;
      const int soil = static_cast<int>(soilTypes[r][c]);
      const bool valid = own && zones != nullptr && zones[r][c] != geometry.nodata_value &&
                         soil >= 1 && soil <= soilCount;
      // The well's water comes out of these layers in the next step (TakeWellWater).
      if (!valid)
        out[r][c] = geometry.nodata_value;
      else if (!solved(r, c))
        out[r][c] = 0;
      else
        out[r][c] = MaxPumpingOfColumn(soilTable[soil], static_cast<int>(level[r][c]), theta[r][c]);
    }
  }
}

}  // namespace hydmo
