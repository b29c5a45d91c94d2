// The layered snow on the soil columns: "[LayeredSnowModel]", the snow types of
// "[LayeredSnowProperties]", the snow-layer stacks (read or cold) and the first step's
// index of the uppermost snow layer.
#include <algorithm>
#include <string>

#include "config/soil_table.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/state_bounds.h"
#include "soil/snow_layers.h"
#include "soil/unsaturated_zone_model.h"

namespace hydmo {

namespace {

// The labels of the file name and write code lines of "[LayeredSnowModel]".
struct SnowOutputLabel {
  const char* name;
  const char* code;
};
// Row i labels outputs[i] of the section. The reading loop walks both arrays with one index, so a
// row's position must match the place of its two lines, file name first and write code second, in
// the control file. One new output needs a row here at the same position.
constexpr SnowOutputLabel kSnowOutputLabels[kSnowLayerOutputCount] = {
    {"name of the SWES-stack in ", "Writecode swes-stack in "},
    {"name of the SWEL-stack in ", "Writecode swel-stack in "},
    {"name of the temperSnow-stack in ", "Writecode temperSnow-stack in "},
    {"name of the thetaSnow-stack in ", "Writecode thetaSnow-stack in "},
    {"name of the hhydSnow-stack in ", "Writecode hhydSnow-stack in "},
    {"name of the hgeoSnow-stack in ", "Writecode hgeoSnow-stack in "},
    {"name of the quSnow-stack in ", "Writecode quSnow-stack in "},
    {"name of the thickSnow-stack in ", "Writecode thickSnow-stack in "},
    {"name of the densSnow-stack in ", "Writecode densSnow-stack in "},
    {"name of the upperIndexSnow_grid in ", "Writecode upperIndexSnow_writegrid in "},
};

}  // namespace

// Returns the switch, 0 when the model is off. The switch is reset first, so a section that isn't
// found leaves the model off instead of keeping an earlier setting. The values are read strictly
// in the order of the lines; with the switch off, none of the lines behind it is read and the
// parameters keep what they held.
int UnsaturatedZoneModel::ReadLayeredSnowSection() {
  LayeredSnowParameters& s = layeredSnow_;
  s.snowSwitch = 0;
  OpenControlFileOrFail();
  if (SeekSection("[LayeredSnowModel]", false)) {
    std::FILE* f = controlFile;
    ReadControlValue(f, s.snowSwitch, "");
    if (s.IsOn()) {
      ReadControlValue(f, s.method, " method of layered snow model ");
      ReadControlValue(f, s.firstDensity, " dLayeredSnowMaxDensity");
      ReadControlValue(f, s.secondDensity, " dLayeredSnowMaxDensity");
      ReadControlValue(f, s.dTOffsetFreshSnow, " dTOffsetFreshSnow");
      ReadControlValue(f, s.dDrainageDensitiySnow, " dDrainageDensitiySnow");
      ReadControlValue(f, s.dWaterHoldingCapacity, " dWaterHoldingCapacity");
      ReadControlValue(f, s.dSEeffectiveness, " dSEeffectiveness");
      ReadControlValue(f, s.dSEeffectivenessSoil, " dSEeffectivenessSoil");
      for (int i = 0; i < kSnowLayerOutputCount; ++i) {
        ReadControlValue(f, s.outputs[i].name, kSnowOutputLabels[i].name);
        ReadControlValue(f, s.outputs[i].code, kSnowOutputLabels[i].code);
      }
      // Shares of water: what the solid holds, what of the water moves when frozen.
      RequireWithin(s.dDrainageDensitiySnow, 0, kNoUpperBound, " dDrainageDensitiySnow in ");
      RequireWithin(s.dWaterHoldingCapacity, 0, 1, " dWaterHoldingCapacity in ");
      RequireWithin(s.dSEeffectiveness, 0, 1, " dSEeffectiveness in ");
      RequireWithin(s.dSEeffectivenessSoil, 0, 1, " dSEeffectivenessSoil in ");
    }
  }
  // This test needs the heat switch, so the heat section must have been read before this method
  // runs. It stands outside the section's branch but can only fire when the section was found and
  // switched on.
  if (s.IsOn() && !heat_.IsOn()) {
    if (diagnostics_) {
      *diagnostics_ << "ERROR:\n-----------------\n Error in model configuration: when using "
                       "[LayeredSnowModel], [heat_transfer] must be used as well.\n"
                       "It is currently not implemented to rout water through the snow "
                       "without accounting\n"
                       "for the temperature of the snow pack. So you need to either switch "
                       "heat_transfer on or LayeredSnowModel off\n-----------------\n"
                    << kEndEntry;
    }
    // The exit doesn't depend on the message: without a diagnostics stream the run still stops
    // here.
    ThrowExitCode(exit_codes::kLayeredSnowWithoutHeat);
  }
  CloseControlFileOrFail();
  return s.snowSwitch;
}

// Replaces the whole table: the old records are deleted before the new ones are read, so pointers
// into the former table are no longer valid. Record 0 is a header whose code holds the number of
// types; the types themselves are records 1 to that number.
void UnsaturatedZoneModel::ReadLayeredSnowProperties() {
  OpenControlFileOrFail();
  SeekSection("[LayeredSnowProperties]", true);
  DeleteSoilRecords(snowTypes_);
  snowTypes_ = ReadSnowTypeTable(*diagnostics_, LinesOf(controlFile));
  CloseControlFileOrFail();
  for (int t = 1; t <= snowTypes_[0].code; ++t) CompleteHeatProperties(snowTypes_[t]);
}

// Checks levels 0 to n of the stacks read from files, driven by one table row per stack. It needs
// the layer count, the stacks and the soil's geodetic heads in place, so it runs after all reads.
void UnsaturatedZoneModel::CheckSnowLayerStacks() {
  const SnowLayerStacks& s = snowLayers_;
  const int n = s.layerCount;
  const NamedOutput* f = layeredSnow_.outputs;
  const StackMatrix soil = grids_.geodeticHeads;
  // The water of the layers (level 0 their sum and the released liquid water) is never
  // missing; the other values of an empty layer are nodata.
  const struct {
    SnowLayerOutput file;
    StackMatrix stack;
    StateRange range;
    bool fromSurface;  // the range is relative to the surface elevation
  } stacks[] = {
      {kSnowSolidStack, s.solid, {0, state_bounds::kWaterMm, false}, false},
      {kSnowLiquidStack, s.liquid, {0, state_bounds::kWaterMm, false}, false},
      {kSnowThetaStack, s.theta, {0, 1, true}, false},
      {kSnowThicknessStack, s.thickness, {0, state_bounds::kWaterMm / 1000, true}, false},
      // kg/m³ or a fraction of water's density: at most water's.
      {kSnowDensityStack, s.density, {0, 1000, true}, false},
      {kSnowHeadsStack,
       s.heads,
       {-state_bounds::kHeadFromSurface, state_bounds::kHeadFromSurface, true},
       true},
      {kSnowElevationStack,
       s.elevation,
       {-state_bounds::kHeadFromSurface, state_bounds::kHeadFromSurface, true},
       false},
      {kSnowTemperatureStack,
       s.temperature,
       {state_bounds::kLowestTemperatureC, state_bounds::kHighestTemperatureC, true},
       false},
  };
  for (const auto& x : stacks) {
    // The temperature stack is read only with heat transfer on, so it may be absent.
    if (x.stack == nullptr) continue;
    // The range is worked out per cell, since heads are bounded around the cell's own surface,
    // level 0 of the soil's geodetic heads. With a surface at 350 and a bound of B, heads from 350
    // − B to 350 + B pass.
    CheckStateStack(
        f[x.file].name, x.stack, 0, n,
        [&](int r, int c, int) {
          if (!x.fromSurface) return x.range;
          const double surface = soil[r][c][0];
          return StateRange{surface + x.range.lowest, surface + x.range.highest, true};
        },
        "level");
  }
}

// Sets up the layer stacks, read from files or filled for a cold start, and registers the fluxes.
// The snow types and the soil's geodetic heads must exist before the call.
void UnsaturatedZoneModel::RegisterSnowLayerGrids() {
  SnowLayerStacks& s = snowLayers_;
  int n = 0;
  // All cells share one stack depth, that of the type with the most layers: types with 3 and 5
  // layers give n = 5, hence six levels, 0 to 5, in each cell.
  for (int t = 1; t <= snowTypes_[0].code; ++t) n = std::max(n, snowTypes_[t].GetLayerCount());
  s.layerCount = n;
  snowTypes_[0].layerCount = n;
  const NamedOutput* f = layeredSnow_.outputs;
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  const double nodata = geometry.nodata_value;

  if (readGridFlag == 1 || readGridFlag == 3) {
    ReadStateStack(grids::kSnowLayerTheta, f[kSnowThetaStack], s.theta, n, "snow levels");
    ReadStateStack(grids::kSnowLayerGeodeticHeights, f[kSnowElevationStack], s.elevation, n);
    ReadStateStack(grids::kSnowLayerHydraulicHeads, f[kSnowHeadsStack], s.heads, n);
    ReadStateStack(grids::kLayeredSnowSolid, f[kSnowSolidStack], s.solid, n);
    ReadStateStack(grids::kLayeredSnowLiquid, f[kSnowLiquidStack], s.liquid, n);
    ReadStateStack(grids::kSnowLayerThickness, f[kSnowThicknessStack], s.thickness, n);
    ReadStateStack(grids::kSnowDensity, f[kSnowDensityStack], s.density, n);
    // The upper limit is one past the last layer: with n = 5, an index of 6 is still accepted.
    s.upperIndex = ReadStateGrid(grids::kUppermostSnowLayer, f[kSnowUpperIndexGrid],
                                 StateRows::kOwn, 0, n + 1);
    if (heat_.IsOn())
      ReadStateStack(grids::kSnowLayerTemperature, f[kSnowTemperatureStack], s.temperature, n);
    CheckSnowLayerStacks();
    // The index came with the state, and computing it anew would overwrite it.
    s.initialiseIndex = false;
  } else {
    // Every level of a cell outside the zone or this process is nodata.
    auto stack = [&](const CatalogueGrid& name, const NamedOutput& file) {
      StackMatrix st = AllocateStack(first, last, n);
      GridMatrix g = AllocateGrid(first, last);
      for (int r = first; r <= last; ++r) {
        for (int c = 1; c <= geometry.ncols; ++c) {
          std::fill(st[r][c], st[r][c] + n + 1, nodata);
          g[r][c] = nodata;
        }
      }
      Register(file.name, g, st, n, name, file.code, first, last);
      return st;
    };
    s.elevation = stack(grids::kSnowLayerGeodeticHeights, f[kSnowElevationStack]);
    s.theta = stack(grids::kSnowLayerTheta, f[kSnowThetaStack]);
    s.heads = stack(grids::kSnowLayerHydraulicHeads, f[kSnowHeadsStack]);
    s.solid = stack(grids::kLayeredSnowSolid, f[kSnowSolidStack]);
    s.liquid = stack(grids::kLayeredSnowLiquid, f[kSnowLiquidStack]);
    s.thickness = stack(grids::kSnowLayerThickness, f[kSnowThicknessStack]);
    s.density = stack(grids::kSnowDensity, f[kSnowDensityStack]);
    s.upperIndex =
        CreateZoneGrid(grids::kUppermostSnowLayer, f[kSnowUpperIndexGrid], first, last, n);
    if (heat_.IsOn()) s.temperature = stack(grids::kSnowLayerTemperature, f[kSnowTemperatureStack]);
    // A cold start lays out the columns of all cells with the first snow type, the one the
    // solver's columns use too.
    const SoilRecord& type = snowTypes_[1];
    StackMatrix surface = grids_.geodeticHeads;
#pragma omp parallel for schedule(dynamic, 1)
    for (int r = first; r <= last; ++r) {
      for (int c = 1; c <= geometry.ncols; ++c) {
        // Skipped cells keep the nodata written when the stacks were made.
        if (!IsZoneCell(r, c)) continue;
        ColdSnowLayerColumn(type, n, surface[r][c][0], s.elevation[r][c], s.theta[r][c],
                            s.heads[r][c]);
        // No snow means zero water, not missing water, so these two stacks are zeroed while
        // thickness, density and temperature stay nodata. That is the same distinction
        // CheckSnowLayerStacks makes for stacks read from files.
        std::fill(s.solid[r][c], s.solid[r][c] + n + 1, 0.0);
        std::fill(s.liquid[r][c], s.liquid[r][c] + n + 1, 0.0);
      }
    }
    // Without heat there is no temperature stack, and InitSnowLayerIndexRows would return at once.
    s.initialiseIndex = heat_.IsOn();
  }
  // The fluxes are no part of the state read above: they start from zero in the zone's cells after
  // either branch.
  s.flux = AllocateStack(first, last, n);
  GridMatrix fluxGrid = AllocateGrid(first, last);
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= geometry.ncols; ++c) {
      const double v = IsZoneCell(r, c) ? 0 : nodata;
      std::fill(s.flux[r][c], s.flux[r][c] + n + 1, v);
      fluxGrid[r][c] = v;
    }
  }
  Register(f[kSnowFluxStack].name, fluxGrid, s.flux, n, grids::kSnowLayerFluxes,
           f[kSnowFluxStack].code, first, last);
  // The entries' grids show level 1, as those of the soil stacks do.
  for (StackMatrix st :
       {s.elevation, s.theta, s.heads, s.solid, s.liquid, s.thickness, s.density, s.temperature}) {
    // Only the temperature stack can be null here, when heat transfer is off.
    if (st == nullptr) continue;
    for (int entry : owned_.Entries()) {
      GridTableEntry& e = (*gridTable)[entry];
      // An entry is found by its stack pointer, as only the stacks were kept above. The flux stack
      // isn't in the list because its grid already holds the value of its levels.
      if (e.stack != st) continue;
      for (int r = first; r <= last; ++r)
        for (int c = 1; c <= geometry.ncols; ++c) e.grid[r][c] = st[r][c][1];
    }
  }
}

// Derives the first index from the snow's solid water, thickness and elevation and from the air
// and soil temperatures, so those must be filled before the call. Without an index grid or a snow
// temperature stack it does nothing.
void UnsaturatedZoneModel::InitSnowLayerIndexRows() {
  SnowLayerStacks& s = snowLayers_;
  const SoilSolverGrids& g = solverContext_.grids;
  if (s.upperIndex == nullptr || s.temperature == nullptr) return;
  const int n = s.layerCount;
  const double nodata = geometry.nodata_value;
  // The solver's grids are null until BindSolverGrids has run; the set-up's own grids stand in
  // until then.
  StackMatrix soilTemperature =
      g.soilTemperature != nullptr ? g.soilTemperature : grids_.temperature;
  GridMatrix air = g.airTemperature != nullptr ? g.airTemperature : in_.airTemperature;
#pragma omp parallel for schedule(dynamic, 1)
  // Each pass writes only cells of its own row, so the rows can run in any order.
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    for (int c = 1; c <= geometry.ncols; ++c) {
      if (!IsZoneCell(r, c)) {
        s.upperIndex[r][c] = nodata;
        std::fill(s.temperature[r][c], s.temperature[r][c] + n + 1, nodata);
        continue;
      }
      // Level 1 of the soil temperature is the uppermost soil layer, the one the snow rests on.
      s.upperIndex[r][c] =
          InitSnowLayerIndex(n, s.solid[r][c], s.thickness[r][c], s.elevation[r][c], air[r][c],
                             soilTemperature[r][c][1], s.temperature[r][c]);
    }
  }
}

}  // namespace hydmo
