// The state every soil column starts from: read from an earlier run's grids and stacks
// (readgrid 1 or 3) or built from the soil table; the grids derived from the set-up; the
// glacier shares of the sub-basins.
#include <mpi.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "config/irrigation_table.h"
#include "config/land_use_table.h"
#include "config/soil_table.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/mpi_services.h"
#include "core/state_bounds.h"
#include "core/zone_statistic.h"
#include "soil/soil_column_initial_state.h"
#include "soil/unsaturated_zone_model.h"

namespace hydmo {

namespace {

constexpr int kGlacierStatistic = kSoilStatisticCount + 1;
// Lowest value of a state grid that may hold any finite number (a baseflow that the soil
// model computes anew).
constexpr double kAnyValue = -ModelComponent::kNoUpperBound;

// The file name of the glacier statistics: "_immo" before the last "." of the SB_2_ name,
// or at its end when it has none.
std::string ImmobilisedWaterFileName(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name + "_immo";
  return name.substr(0, dot) + "_immo" + name.substr(dot);
}

}  // namespace

void UnsaturatedZoneModel::SetUpInitialState() {
  lastEntry_ = 0;
  if (readGridFlag == 1 || readGridFlag == 3)
    ReadInitialState();
  else
    BuildInitialState();
}

int UnsaturatedZoneModel::ReadOwnedStack(const std::string& file, StackMatrix& stack) {
  const int levels = ReadStack(file, stack, false);
  int first = 0;
  int last = -1;
  for (int r = 1; r <= geometry.nrows; ++r) {
    if (stack[r] == nullptr) continue;
    if (first == 0) first = r;
    last = r;
  }
  owned_.Adopt(stack, first, last);
  return levels;
}

void UnsaturatedZoneModel::ReadStateStack(const GridRef& gridName, const NamedOutput& file,
                                          StackMatrix& stack, int expected, const char* what) {
  if (expected < 0) expected = soilLayerCount_;
  const int levels = ReadOwnedStack(file.name, stack);
  if (levels != expected) {
    if (diagnostics_) {
      *diagnostics_ << "FATAL: wrong number of " << what << " in stack " << file.name
                    << " (there are " << levels << " level, it must be " << expected << kEndEntry;
    }
    ThrowExitCode(exit_codes::kStackLevels);
  }
  const int ownFirst = geometry.FirstOwnRow;
  const int ownLast = geometry.LastOwnRow;
  // The entry's grid shows level 1, so that name searches pass over the entry.
  GridMatrix g = AllocateGrid(ownFirst, ownLast);
  for (int r = ownFirst; r <= ownLast; ++r)
    for (int c = 1; c <= geometry.ncols; ++c) g[r][c] = stack[r][c][1];
  Register(file.name, g, stack, expected, gridName, file.code, ownFirst, ownLast);
}

GridMatrix UnsaturatedZoneModel::ReadStateGrid(const GridRef& gridName, const NamedOutput& file,
                                               StateRows rows, double lowest, double highest) {
  // Both flags are the same on every process: the read is collective.
  const bool keepWhole = rows != StateRows::kOwn;
  const bool withHalo = rows == StateRows::kWholeOnProcess0AndHalo;
  int firstRow = geometry.FirstOwnRow;
  int lastRow = geometry.LastOwnRow;
  if (keepWhole && mpiRank == 0) {
    firstRow = 1;
    lastRow = geometry.nrows;
  } else if (withHalo) {
    firstRow = firstBandRow_;
    lastRow = lastBandRow_;
  }
  GridMatrix g = nullptr;
  ReadGrid(file.name, g, 0, true, true, 0, false, keepWhole, false, withHalo);
  owned_.Adopt(g, firstRow, lastRow);
  Register(file.name, g, nullptr, 0, gridName, file.code, firstRow, lastRow);
  CheckStateGrid(file.name, g, lowest, highest);
  return g;
}

void UnsaturatedZoneModel::ReadInitialState() {
  const NamedOutput* f = parameters_.grids;
  const int n = soilLayerCount_;
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  ReadStateStack(grids::kTheta, f[kStackTheta], grids_.theta);
  ReadStateStack(grids::kGeodeticHeads, f[kStackHgeo], grids_.geodeticHeads);
  // Boundaries follow the elevation model of this run, not the one the stack was made on.
  GridMatrix elevation = (*gridTable)[2].grid;
  GridMatrix zones = subbasins_.zoneGrid;
  StackMatrix z = grids_.geodeticHeads;
  const int soilCount = soilTable[0].GetCode();
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= geometry.ncols; ++c) {
      const int soil = static_cast<int>(in_.soilTypes[r][c]);
      if (zones[r][c] == geometry.nodata_value || soil < 1 || soil > soilCount) {
        for (int k = 1; k <= n; ++k) z[r][c][k] = geometry.nodata_value;
        continue;
      }
      ComputeLayerBoundaries(elevation[r][c], soilTable[soil].GetThickness(), n, z[r][c]);
    }
  }
  ReadStateStack(grids::kHydraulicHeads, f[kStackHh], grids_.hydraulicHeads);
  CreateLowerBoundaryTemperature();
  if (heat_.IsOn()) {
    ReadStateStack(grids::kSoilTemperature, heat_.temperatureStack, grids_.temperature);
    heat_.initialiseSoilTemperature = false;
  }
  CheckSoilStateStacks();
  grids_.groundwaterDistance = ReadStateGrid(
      grids::kGroundwaterDistance, f[kGridGWSTAND], StateRows::kWholeOnProcess0AndHalo,
      -state_bounds::kGroundwaterDistance, state_bounds::kGroundwaterDistance);
  // The index of the layer that holds the table, 0 for none.
  grids_.groundwaterLevel =
      ReadStateGrid(grids::kGroundwaterLevel, f[kGridGWLEVEL], StateRows::kOwn, 0, n);
  grids_.thetaAboveTable =
      ReadStateGrid(grids::kThetaAtGroundwaterTable, f[kGridGWtheta], StateRows::kOwn, 0, 1);
  // Process 0 holds every row, as in a cold start: the lake exchange gathers the baseflow
  // of every process's lake cells there. Its bound depends on the groundwater model, which
  // the driver names later (CheckStoredBaseflow).
  grids_.baseflow =
      ReadStateGrid(grids::kBaseflow, f[kGridDELTAGW], StateRows::kWholeOnProcess0, kAnyValue);
  if (parameters_.pond_use == 1)
    grids_.pondingStorage =
        ReadStateGrid(grids::kPondingStorage, f[kGridPOND], StateRows::kWholeOnProcess0AndHalo, 0,
                      state_bounds::kWaterMm);
}

void UnsaturatedZoneModel::CheckSoilStateStacks() {
  const int n = soilLayerCount_;
  const int soilCount = soilTable[0].GetCode();
  const double nodata = geometry.nodata_value;
  // Cells without a soil of the table are nodata in every stack.
  const StateRange anything{-kNoUpperBound, kNoUpperBound, true};
  auto soilOf = [&](int r, int c) -> const SoilRecord* {
    const int soil = static_cast<int>(in_.soilTypes[r][c]);
    return in_.soilTypes[r][c] != nodata && soil >= 1 && soil <= soilCount ? &soilTable[soil]
                                                                           : nullptr;
  };
  const NamedOutput* f = parameters_.grids;
  // Water contents from empty to 1, the bounds the column solve keeps a content within: it
  // may leave a layer above its soil's saturation at the end of a step (a column filled
  // from the groundwater below it did, by 0.0024), and a run continues from what it wrote.
  auto contents = [&](int r, int c, int) {
    return soilOf(r, c) == nullptr ? anything : StateRange{0, 1};
  };
  CheckStateStack(f[kStackTheta].name, grids_.theta, 1, n, contents);
  // Level 0 holds the saturation of layer 1 (a cold start puts it there, and a run writes
  // it back as read); the groundwater table at the top of layer 1 takes it as the content
  // above the table.
  CheckStateStack(f[kStackTheta].name, grids_.theta, 0, 0, contents, "level");
  // Heads (the surface elevation at level 0) within reach of the surface, which the
  // boundaries now follow.
  const StackMatrix z = grids_.geodeticHeads;
  CheckStateStack(
      f[kStackHh].name, grids_.hydraulicHeads, 0, n,
      [&](int r, int c, int) {
        if (soilOf(r, c) == nullptr) return anything;
        const double surface = z[r][c][0];
        return StateRange{surface - state_bounds::kHeadFromSurface,
                          surface + state_bounds::kHeadFromSurface};
      },
      "level");
  if (heat_.IsOn()) {
    CheckStateStack(
        heat_.temperatureStack.name, grids_.temperature, 0, n,
        [&](int r, int c, int) {
          if (soilOf(r, c) == nullptr) return anything;
          return StateRange{state_bounds::kLowestTemperatureC, state_bounds::kHighestTemperatureC};
        },
        "level");
  }
}

void UnsaturatedZoneModel::CheckStoredBaseflow() {
  if (readGridFlag != 1 && readGridFlag != 3) return;
  // Only the groundwater model's baseflow (m/s) carries over; without it the soil model
  // computes the baseflow anew from the table.
  if (inputs_.groundwaterFlag == 0) return;
  CheckStateGrid(parameters_.grids[kGridDELTAGW].name, grids_.baseflow, -state_bounds::kBaseflow,
                 state_bounds::kBaseflow);
}

void UnsaturatedZoneModel::CreateLowerBoundaryTemperature() {
  if (!heat_.IsOn() || in_.lowerTemperature != nullptr) return;
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  GridMatrix elevation = (*gridTable)[2].grid;
  GridMatrix g = AllocateGrid(first, last);
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= geometry.ncols; ++c) {
      const bool zone = subbasins_.zoneGrid[r][c] != geometry.nodata_value &&
                        (mpiRegions == nullptr || static_cast<int>(mpiRegions[r][c]) == mpiRank);
      g[r][c] = zone ? elevation[r][c] * heat_.dTModLapseRate + heat_.dTModLowBoundBase
                     : geometry.nodata_value;
    }
  }
  in_.lowerTemperature = g;
  const std::string name = grids::kLowerBoundaryTemperature.Name();
  Register(name, g, nullptr, 0, grids::kLowerBoundaryTemperature, 0, first, last);
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "_%.03d", mpiRank);
  WriteGrid(name + suffix, g, writeAsciiGrids, writeDoubleGrids, writeNetCDFGrids);
}

void UnsaturatedZoneModel::BuildInitialState() {
  const NamedOutput* f = parameters_.grids;
  const int n = soilLayerCount_;
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  const bool tableFromGrid = readGridFlag == 2;
  const int firstWhole = mpiRank == 0 ? 1 : firstBandRow_;
  const int lastWhole = mpiRank == 0 ? geometry.nrows : lastBandRow_;

  // C1: the table depth and the ponded water.
  if (tableFromGrid) {
    grids_.groundwaterDistance = ReadStateGrid(
        grids::kGroundwaterDistance, f[kGridGWSTAND], StateRows::kWholeOnProcess0AndHalo,
        -state_bounds::kGroundwaterDistance, state_bounds::kGroundwaterDistance);
  } else {
    grids_.groundwaterDistance =
        CreateZoneGrid(grids::kGroundwaterDistance, f[kGridGWSTAND], firstWhole, lastWhole);
  }
  if (parameters_.pond_use == 1) {
    grids_.pondingStorage =
        tableFromGrid ? ReadStateGrid(grids::kPondingStorage, f[kGridPOND],
                                      StateRows::kWholeOnProcess0AndHalo, 0, state_bounds::kWaterMm)
                      : CreateZoneGrid(grids::kPondingStorage, f[kGridPOND], firstWhole, lastWhole);
  }
  grids_.geodeticHeads = CreateZoneStack(grids::kGeodeticHeads, f[kStackHgeo]);
  grids_.theta = CreateZoneStack(grids::kTheta, f[kStackTheta]);
  grids_.hydraulicHeads = CreateZoneStack(grids::kHydraulicHeads, f[kStackHh]);
  CreateLowerBoundaryTemperature();
  if (heat_.IsOn()) {
    grids_.temperature = CreateZoneStack(grids::kSoilTemperature, heat_.temperatureStack);
    // The first step computes the starting temperatures.
    heat_.initialiseSoilTemperature = true;
  }
  grids_.baseflow = CreateZoneGrid(grids::kBaseflow, f[kGridDELTAGW], mpiRank == 0 ? 1 : first,
                                   mpiRank == 0 ? geometry.nrows : last);
  grids_.groundwaterLevel = CreateZoneGrid(grids::kGroundwaterLevel, f[kGridGWLEVEL], first, last);
  grids_.thetaAboveTable =
      CreateZoneGrid(grids::kThetaAtGroundwaterTable, f[kGridGWtheta], first, last);

  GridMatrix elevation = (*gridTable)[2].grid;
  const double nodata = geometry.nodata_value;
  const int soilCount = soilTable[0].GetCode();
  const double divisor = parameters_.ini_gw_level;
  StackMatrix z = grids_.geodeticHeads;
  StackMatrix theta = grids_.theta;
  StackMatrix heads = grids_.hydraulicHeads;
  GridMatrix distance = grids_.groundwaterDistance;
  int clampedTables = 0;
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : clampedTables)
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= geometry.ncols; ++c) {
      const int soil = static_cast<int>(in_.soilTypes[r][c]);
      const bool soilKnown = soil >= 1 && soil <= soilCount;
      if (!IsZoneCell(r, c) || !soilKnown) {
        for (int k = 1; k <= n; ++k) z[r][c][k] = theta[r][c][k] = heads[r][c][k] = nodata;
        grids_.groundwaterLevel[r][c] = grids_.thetaAboveTable[r][c] = distance[r][c] = nodata;
        continue;
      }
      const SoilRecord& s = soilTable[soil];
      double* zc = z[r][c];
      ComputeLayerBoundaries(elevation[r][c], s.GetThickness(), n, zc);
      int u = 0;
      if (tableFromGrid) {
        bool clamped = false;
        u = UnsaturatedLayersFromTableDepth(zc, n, -distance[r][c], clamped);
        if (clamped) ++clampedTables;
      } else {
        u = UnsaturatedLayersFromDivisor(n, divisor);
      }
      ColdStartWaterContents(s, n, zc, u, theta[r][c]);
      ComputeHydraulicHeads(s, n, zc, theta[r][c], heads[r][c]);
      const GroundwaterTable t =
          FindGroundwaterTable(s, n, zc, theta[r][c], tableFromGrid, distance[r][c]);
      distance[r][c] = t.distance;
      grids_.groundwaterLevel[r][c] = t.level;
      grids_.thetaAboveTable[r][c] = t.thetaAbove;
    }
  }
  // The entries' grids show level 1.
  for (const CatalogueGrid* name :
       {&grids::kGeodeticHeads, &grids::kTheta, &grids::kHydraulicHeads}) {
    const GridTableEntry& e = (*gridTable)[GetRegisteredEntry(*name)];
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= geometry.ncols; ++c) e.grid[r][c] = e.stack[r][c][1];
  }
  if (clampedTables > 0 && diagnostics_) {
    *diagnostics_ << "WARNING: " << moduleName_ << ": the groundwater table of " << clampedTables
                  << " cells lies at or below the bottom of the soil profile; it was put into "
                     "the last layer"
                  << kEndEntry;
  }
}

void UnsaturatedZoneModel::DeriveIrrigationGrids() {
  if (irrigationTable == nullptr) return;
  const int n = soilLayerCount_;
  const double nodata = geometry.nodata_value;
  const int soilCount = soilTable[0].GetCode();
  GridMatrix landUse = in_.landUse.size() > 1 ? in_.landUse[1] : nullptr;
  GridMatrix root = in_.rootDepth.size() > 1 ? in_.rootDepth[1] : nullptr;
  // The irrigation thresholds are taken in the second layer (the first with one layer).
  const int layer = std::min(2, n);
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    for (int c = 1; c <= geometry.ncols; ++c) {
      const int soil = static_cast<int>(in_.soilTypes[r][c]);
      const bool zone = IsZoneCell(r, c) && soil >= 1 && soil <= soilCount;
      grids_.sbLow[r][c] = grids_.sbHigh[r][c] = nodata;
      grids_.sb1[r][c] = grids_.meanThetaInRootZone[r][c] = nodata;
      if (!zone) continue;
      const SoilRecord& s = soilTable[soil];
      // Codes of 0 or below stand for no irrigation and have no table entry.
      if (const IrrigationRecord* ir =
              IrrigationRecordAt(irrigationTable, in_.irrigationCodes[r][c])) {
        grids_.sbLow[r][c] = s.WaterContentFromSuction(layer, ir->psi_dry);
        if (ir->method != 4) {
          grids_.sbHigh[r][c] = s.WaterContentFromSuction(layer, ir->psi_wet);
        } else if (landUse[r][c] != nodata) {
          // Demand by ETR/ETP: the wet side is where the land use stops reducing transpiration.
          const double wet = landUseTable[static_cast<int>(landUse[r][c])].GetHReduDry();
          grids_.sbHigh[r][c] = s.WaterContentFromSuction(layer, wet);
        }
      }
      const double* theta = grids_.theta[r][c];
      const double depth = root[r][c];
      const double sb1 = depth > 0
                             ? SoilWaterBetweenDepths(s, soilLayerCount_, s.GetThickness(), theta,
                                                      0, depth, 1, geometry.nodata_value) /
                                   depth
                             : theta[1];
      grids_.sb1[r][c] = sb1;
      grids_.meanThetaInRootZone[r][c] = s.SuctionFromWaterContent(1, sb1);
    }
  }
}

void UnsaturatedZoneModel::DeriveDrainageLevels() {
  const int n = soilLayerCount_;
  if (grids_.frozenSoilInGroundwater != nullptr) {
    for (int r = firstBandRow_; r <= lastBandRow_; ++r) {
      for (int c = 1; c <= geometry.ncols; ++c) {
        if (!IsZoneCell(r, c)) continue;
        const double* z = grids_.geodeticHeads[r][c];
        grids_.frozenSoilInGroundwater[r][c] = z[0] - z[n];
      }
    }
  }
  if (grids_.drainageLevel == nullptr) return;
  int belowProfile = 0;
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : belowProfile)
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    for (int c = 1; c <= geometry.ncols; ++c) {
      if (!IsZoneCell(r, c) || grids_.geodeticHeads[r][c][n] == geometry.nodata_value) continue;
      bool below = false;
      grids_.drainageLevel[r][c] =
          DrainageLayer(grids_.geodeticHeads[r][c], n, in_.drainageDepth[r][c], below);
      if (below) ++belowProfile;
    }
  }
  if (belowProfile > 0 && diagnostics_) {
    *diagnostics_ << "WARNING: " << moduleName_ << ": the drainage depth of " << belowProfile
                  << " cells lies below the soil profile; these cells have no drains" << kEndEntry;
  }
}

void UnsaturatedZoneModel::SetUpGlacierShares() {
  glacierShares_.clear();
  glacierFraction_ = previousGlacierFraction_ = nullptr;
  auto grid = [&](int entry) { return (*gridTable)[entry].grid; };
  if (FindGrid(grids::kIceFirn, false) == 0 && FindGrid(grids::kGlacierMassBalance, false) == 0)
    return;
  if (FindGrid(grids::kGlacierizedCells, false) > 0 &&
      FindGrid(grids::kGlacierMassBalance, false) > 0) {
    glacierFraction_ = grid(FindGrid(grids::kGlacierizedCells, false));
    previousGlacierFraction_ = grid(RequireGrid(grids::kOldGlacierizedCells));
    NamedOutput file = parameters_.statistics[kStatSB_2_];
    file.name = ImmobilisedWaterFileName(file.name);
    AddStatistic(kGlacierStatistic, file, 5,
                 "immobilised or mobilised soil water by glacier resizing 0..profile depth per "
                 "zone ");
  } else {
    glacierFraction_ = grid(RequireGrid(grids::kIceFirn));
  }
  const int n = subbasins_.count;
  glacierShares_.assign(static_cast<std::size_t>(n) + 1, SubbasinGlacierShare{});
  if (mpiRank == 0) {
    GridMatrix zones = subbasins_.zoneGrid;
    for (int r = 1; r <= geometry.nrows; ++r) {
      for (int c = 1; c <= geometry.ncols; ++c) {
        if (zones[r][c] == geometry.nodata_value) continue;
        const int code = static_cast<int>(zones[r][c]);
        if (code < 0 || code > subbasins_.largestCode) continue;
        SubbasinGlacierShare& s =
            glacierShares_[static_cast<std::size_t>(subbasins_.codeToIndex[code])];
        const double g = glacierFraction_[r][c];
        if (g <= 0) {
          s.nonGlacierSum += 1;
        } else {
          s.hasGlacier = 1;
          s.glacierSum += g;
          s.nonGlacierSum += 1 - g;
        }
      }
    }
  }
  if (!MpiRunning()) return;
  MPI_Barrier(MPI_COMM_WORLD);
  // One record: a byte at 0, doubles at 8 and 16.
  static_assert(offsetof(SubbasinGlacierShare, glacierSum) == 8);
  static_assert(offsetof(SubbasinGlacierShare, nonGlacierSum) == 16);
  int lengths[3] = {1, 1, 1};
  MPI_Aint offsets[3] = {0, 8, 16};
  MPI_Datatype types[3] = {MPI_CHAR, MPI_DOUBLE, MPI_DOUBLE};
  MPI_Datatype record;
  MPI_Datatype packed;
  MPI_Type_create_struct(3, lengths, offsets, types, &packed);
  MPI_Type_create_resized(packed, 0, sizeof(SubbasinGlacierShare), &record);
  MPI_Type_free(&packed);
  MPI_Type_commit(&record);
  MPI_Bcast(glacierShares_.data(), n + 1, record, 0, MPI_COMM_WORLD);
  MPI_Type_free(&record);
}

}  // namespace hydmo
