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
  const int outEntry = FindGrid(grids::kMaxPumping, false);
  const int soilEntry = FindGrid(grids::kSoilTypes, false);
  const int levelEntry = FindGrid(grids::kGroundwaterLevel, false);
  // These grids come with the set-up of the soil columns.
  if (outEntry == 0 || soilEntry == 0 || levelEntry == 0) RefuseStep();
  GridMatrix out = (*gridTable)[outEntry].grid;
  GridMatrix soilTypes = (*gridTable)[soilEntry].grid;
  GridMatrix level = (*gridTable)[levelEntry].grid;
  GridMatrix zones = subbasins_.zoneGrid;
  const int soilCount = soilTable[0].GetCode();
  for (int r = firstBandRow_; r <= lastBandRow_; ++r) {
    // The grid holds the own rows only; a band row beyond them has none.
    if (out[r] == nullptr || soilTypes[r] == nullptr || level[r] == nullptr) continue;
    const bool ownRow = r >= geometry.FirstOwnRow && r <= geometry.LastOwnRow;
    for (int c = 1; c <= geometry.ncols; ++c) {
      const bool own =
          mpiRegions != nullptr ? static_cast<int>(mpiRegions[r][c]) == mpiRank : ownRow;
      const int soil = static_cast<int>(soilTypes[r][c]);
      const bool valid = own && zones != nullptr && zones[r][c] != geometry.nodata_value &&
                         soil >= 1 && soil <= soilCount;
      out[r][c] = valid ? MaxPumpingOfColumn(soilTable[soil], static_cast<int>(level[r][c]))
                        : geometry.nodata_value;
    }
  }
}

}  // namespace hydmo
