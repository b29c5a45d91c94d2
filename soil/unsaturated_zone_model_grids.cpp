// The soil model's grid contract: the grids of other components it reads, the grids and
// stacks it publishes, its zone statistics, the control-point files and the report of the
// soil water at the start of the run.
//
// Read (l = 1..land-use layers; k = 0..land-use layers):
//   required  "landuse<l>", "root_depth<l>" (m), "vegetation_coverage_degree<l>",
//             "leaf_area_index<l>", "SurfaceCanopyResistance<l>",
//             "SurfaceIntercepResistance<l>", "RoughnessLength<l>" (m),
//             "pot_transpiration<k>", "real_transpiration<k>" (mm),
//             "SurfaceEvaporationResistance", "albedo", "potential_evaporation",
//             "real_evaporation" (mm), "slope_angle" (degrees), "soil_types"
//   optional  "MPIRegions", "MPIHelper", "gw_storage_coeff_1", "gw_k_x_1", "gw_k_y_1",
//             "snowstorage_solid" (mm), "flow_times", "DirectRunoffSiltingUp" or
//             "SurfStorSiltingUp", "lake_codes", the glacier grids
//   when on   ponding: "max_ponding_storage" (m in the file, mm after the set-up);
//             drains: "drainage_depth", "drainage_distance" (m); clay: "clay_depth" (m);
//             heat: "temperature" (°C), optional "T_Lower_Boundary_Condition" (°C),
//             "HeatFlux_Lower_Boundary_Condition"; irrigation: "irrigation_codes",
//             optional "ETR2ETP"
// Published: the state of the columns (unsaturated_zone_model_initial_state.cpp) and the
// per-step outputs registered in RegisterOutputGrids.
#include <mpi.h>

#include <algorithm>
#include <cstdio>

#include "config/soil_table.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/mpi_services.h"
#include "core/zone_statistic.h"
#include "soil/soil_column_initial_state.h"
#include "soil/unsaturated_zone_model.h"

namespace hydmo {

namespace {

constexpr int kTemperatureStatistic = kSoilStatisticCount;
constexpr int kGlacierStatistic = kSoilStatisticCount + 1;
constexpr double kMillimetresPerMetre = 1000;
constexpr double kAbsoluteZero = -273.15;  // °C

const char* const kFlowTimesMissing =
    "INFO: \n------------------------------------------------------------------------\n\nWarning! "
    "There was no flow travel time grid for surface runoff read in\nAll surface runoof will be "
    "routed immediately to the outlet of the sub-basin\n(except the effects of a linear "
    "reservoir).\nA flow travel time grid may be created by KARVENT, writing the\nflow travel "
    "times for each grid cell to the sub basins outlet in secounds\nwhich are reclassified into "
    "model time steps in Hydmo.\n\n------------------------------------------------------------"
    "------------\n";

}  // namespace

int UnsaturatedZoneModel::GetRegisteredEntry(const std::string& gridName) const {
  for (int entry : registeredEntries_)
    if ((*gridTable)[entry].gridName == gridName) return entry;
  return 0;
}

ZoneStatistic* UnsaturatedZoneModel::GetStatistic(int which) const {
  if (which < 0 || static_cast<std::size_t>(which) >= statistics_.size()) return nullptr;
  return statistics_[static_cast<std::size_t>(which)].statistic.get();
}

bool UnsaturatedZoneModel::IsSubbasinCell(int r, int c) const {
  GridMatrix zones = subbasins_.zoneGrid;
  if (zones == nullptr || zones[r] == nullptr || zones[r][c] == geometry.nodata_value) return false;
  return rowColumnRange == nullptr || (c >= rowColumnRange[r].first && c <= rowColumnRange[r].last);
}

bool UnsaturatedZoneModel::IsZoneCell(int r, int c) const {
  if (!IsSubbasinCell(r, c)) return false;
  if (mpiRegions != nullptr && mpiRegions[r] != nullptr)
    return static_cast<int>(mpiRegions[r][c]) == mpiRank;
  return r >= geometry.FirstOwnRow && r <= geometry.LastOwnRow;
}

bool UnsaturatedZoneModel::ControlPointIsHere() const {
  const int r = parameters_.controlRow;
  const int c = parameters_.controlColumn;
  if (r <= 0 || c <= 0 || mpiRegions == nullptr || mpiRegions[r] == nullptr) {
    // Without region grid one process computes every row.
    return r > 0 && c > 0 && mpiRegions == nullptr && r >= geometry.FirstOwnRow &&
           r <= geometry.LastOwnRow;
  }
  return static_cast<int>(mpiRegions[r][c]) == mpiRank;
}

void UnsaturatedZoneModel::LookUpInputGrids() {
  const UnsaturatedZoneParameters& p = parameters_;
  auto required = [&](const std::string& name) { return (*gridTable)[RequireGrid(name)].grid; };
  auto optional = [&](const std::string& name) -> GridMatrix {
    const int entry = FindGrid(name, false);
    return entry > 0 ? (*gridTable)[entry].grid : nullptr;
  };
  const auto layers = static_cast<std::size_t>(landUseLayerCount_) + 1;
  for (auto* v : {&in_.landUse, &in_.rootDepth, &in_.vegetationCoverage, &in_.leafAreaIndex,
                  &in_.canopyResistance, &in_.interceptionResistance, &in_.roughnessLength,
                  &in_.potentialTranspiration, &in_.realTranspiration})
    v->assign(layers, nullptr);
  for (int l = 1; l <= landUseLayerCount_; ++l) {
    const std::string k = std::to_string(l);
    const auto i = static_cast<std::size_t>(l);
    in_.landUse[i] = required("landuse" + k);
    in_.rootDepth[i] = required("root_depth" + k);
    in_.vegetationCoverage[i] = required("vegetation_coverage_degree" + k);
    in_.leafAreaIndex[i] = required("leaf_area_index" + k);
    in_.canopyResistance[i] = required("SurfaceCanopyResistance" + k);
    in_.interceptionResistance[i] = required("SurfaceIntercepResistance" + k);
    in_.roughnessLength[i] = required("RoughnessLength" + k);
  }
  for (int l = 0; l <= landUseLayerCount_; ++l) {
    const auto i = static_cast<std::size_t>(l);
    in_.potentialTranspiration[i] = required("pot_transpiration" + std::to_string(l));
    in_.realTranspiration[i] = required("real_transpiration" + std::to_string(l));
  }
  in_.evaporationResistance = required("SurfaceEvaporationResistance");
  in_.albedo = required("albedo");
  in_.potentialEvaporation = required("potential_evaporation");
  in_.realEvaporation = required("real_evaporation");
  in_.slopeAngle = required("slope_angle");
  in_.soilTypes = required("soil_types");
  in_.gwStorageCoefficient = optional("gw_storage_coeff_1");
  in_.gwKx = optional("gw_k_x_1");
  in_.gwKy = optional("gw_k_y_1");
  if (p.pond_use == 1) in_.maxPondingStorage = required("max_ponding_storage");
  if (p.drainageSwitch == 1) {
    in_.drainageDepth = required("drainage_depth");
    in_.drainageDistance = required("drainage_distance");
  }
  if (p.claySwitch == 1) in_.clayDepth = required("clay_depth");
  in_.flowTimes = optional("flow_times");
  if (in_.flowTimes == nullptr && diagnostics_) *diagnostics_ << kFlowTimesMissing << kEndEntry;
  if (heat_.IsOn()) {
    in_.airTemperature = required("temperature");
    in_.lowerTemperature = optional("T_Lower_Boundary_Condition");
    in_.lowerHeatFlux = optional("HeatFlux_Lower_Boundary_Condition");
    heat_.lowerBoundaryHeatFlux = in_.lowerHeatFlux != nullptr ? 1 : 0;
    // A boundary given as a grid holds a temperature (or a flux) in every own cell.
    const struct {
      const char* name;
      GridMatrix grid;
      double lowest;
    } boundaries[] = {{"T_Lower_Boundary_Condition", in_.lowerTemperature, kAbsoluteZero},
                      {"HeatFlux_Lower_Boundary_Condition", in_.lowerHeatFlux, -kNoUpperBound}};
    for (const auto& b : boundaries) {
      if (b.grid == nullptr) continue;
      const int entry = FindGrid(b.name, false);
      CheckStateGrid((*gridTable)[entry].fileName, b.grid, b.lowest);
    }
  }
  if (irrigationTable != nullptr) {
    in_.irrigationCodes = required("irrigation_codes");
    in_.etr2etp = optional("ETR2ETP");
  }
  in_.siltingUp = optional("DirectRunoffSiltingUp");
  if (in_.siltingUp == nullptr) {
    in_.siltingUp = optional("SurfStorSiltingUp");
    in_.siltingUpIsSurfaceStorage = in_.siltingUp != nullptr;
  }
  if (heat_.IsOn() && in_.gwKx != nullptr && in_.gwKy != nullptr) {
    in_.colmationFrozen = optional("gw_1_colmation_frozen");
    in_.colmationUnfrozen = optional("gw_1_colmation_unfrozen");
    if (in_.colmationFrozen != nullptr && in_.colmationUnfrozen != nullptr) {
      in_.colmation = required("gw_kolmation_1");
    } else {
      in_.colmationFrozen = in_.colmationUnfrozen = nullptr;
    }
  }
  if (spinUpFlag > 0) {
    if (hydrologicResponseUnitGrid == nullptr)
      hydrologicResponseUnitGrid = required("HydrologicResponseUnits");
    if (masterHydrologicResponseUnitGrid == nullptr)
      masterHydrologicResponseUnitGrid = required("MasterHydrologicResponseUnits");
  }
  ConvertMaxPondingStorage();
}

void UnsaturatedZoneModel::ConvertMaxPondingStorage() {
  if (in_.maxPondingStorage == nullptr) return;
  // The grid is given in m; the soil model keeps ponding in mm. Process 0 converts the
  // whole grid and hands every owner its rows, so each cell is converted exactly once.
  const int entry = FindGrid("max_ponding_storage", false);
  GridMatrix g = in_.maxPondingStorage;
  const bool mpi = MpiRunning();
  if (mpiRank == 0) {
    for (int r = 1; r <= geometry.nrows; ++r) {
      if (g[r] == nullptr) continue;
      for (int c = 1; c <= geometry.ncols; ++c)
        if (IsSubbasinCell(r, c)) g[r][c] *= kMillimetresPerMetre;
    }
  }
  if (!mpi) return;
  MPI_Barrier(MPI_COMM_WORLD);
  ScatterGrid(entry, g);
  MPI_Barrier(MPI_COMM_WORLD);
}

void UnsaturatedZoneModel::AddStatistic(int slot, const NamedOutput& file, int precision,
                                        const std::string& title) {
  StatisticSlot& s = statistics_[static_cast<std::size_t>(slot)];
  const int n = subbasins_.count;
  s.records.assign(static_cast<std::size_t>(n) + 1, ZoneRecord{});
  for (int i = 0; i <= n; ++i) {
    s.records[static_cast<std::size_t>(i)].zoneCode = subbasins_.records[i].zoneCode;
    s.records[static_cast<std::size_t>(i)].relativeArea = subbasins_.records[i].relativeArea;
  }
  int error = 0;
  s.statistic = std::make_unique<ZoneStatistic>(error, diagnostics_, geometry.RelCellArea,
                                                geometry.nrows, geometry.ncols, s.records.data(), n,
                                                file.code, precision, file.name, outputDirectory,
                                                zoneOutputCount, zoneOutputList, timeStep < 60);
  if (error != 0) ThrowExitCode(error);
  s.statistic->WriteHeader(title, moduleName_, registry_, registryCapacity_);
}

void UnsaturatedZoneModel::CreateStatistics() {
  statistics_.clear();
  statistics_.resize(kSoilStatisticCount + 2);
  const NamedOutput* f = parameters_.statistics;
  AddStatistic(kStatGWSTAND, f[kStatGWSTAND], 5, "groundwater level [m below surface] (GWSTAND)");
  AddStatistic(kStatGWN, f[kStatGWN], 5, "groundwater recharge per zone [mm] (GWN)");
  AddStatistic(kStatSB_1_, f[kStatSB_1_], 5, "rel. soil moisture 0..root depth per zone ");
  AddStatistic(kStatSB_2_, f[kStatSB_2_], 5, "abs. soil moisture 0..profile depth per zone ");
  AddStatistic(kStatROOT, f[kStatROOT], 5, "root depth [mm per zone] ");
  AddStatistic(kStatINFEX, f[kStatINFEX], 5, "Infiltration excess [mm per zone]  ");
  AddStatistic(kStatQD, f[kStatQD], 6, "direct discharge [mm per Zone] (QD)");
  AddStatistic(kStatQI, f[kStatQI], 6, "Interflow [mm per zone]");
  AddStatistic(kStatQB, f[kStatQB], 6, "base flow [mm per Zone]");
  AddStatistic(kStatQg, f[kStatQg], 6, "total runoff [mm per zone] (sum of QB, QI und QD)");
  AddStatistic(kStatMACRO, f[kStatMACRO], 6, "macropore_infiltration_per_zone_[mm] ");
  AddStatistic(kStatINFILT, f[kStatINFILT], 6, "total_infiltration_per_zone_[mm] ");
  if (parameters_.method == 3)
    AddStatistic(kStatSUBSTEPS, f[kStatSUBSTEPS], 6, "Number_of_Substeps_per_Time_Step[-] ");
  if (heat_.IsOn())
    AddStatistic(kTemperatureStatistic, heat_.statistics, 5, "soil thaw depth [m] ");
}

// ---- registration ----

int UnsaturatedZoneModel::NextEntry() {
  // Every registration takes the next free entry; an occupied one is never overwritten.
  const int entry = gridTable->FirstFreeIndex(lastEntry_ + 1);
  if (entry == 0) {
    if (diagnostics_) {
      *diagnostics_ << "FATAL: no more free grids in memeory, (max. " << kGridTableLimit << ")!"
                    << kEndEntry;
    }
    ThrowExitCode(exit_codes::kGridTable);
  }
  lastEntry_ = entry;
  return entry;
}

GridMatrix UnsaturatedZoneModel::AllocateGrid(int firstRow, int lastRow) {
  GridMatrix g = matrix(firstRow, lastRow, 1, geometry.ncols, geometry.nrows);
  ownedGrids_.push_back(OwnedGrid{g, firstRow, lastRow});
  return g;
}

StackMatrix UnsaturatedZoneModel::AllocateStack(int firstRow, int lastRow) {
  StackMatrix s =
      Alloc3DMatrix(firstRow, lastRow, 1, geometry.ncols, soilLayerCount_, geometry.nrows);
  ownedStacks_.push_back(OwnedStack{s, firstRow, lastRow});
  return s;
}

void UnsaturatedZoneModel::Register(const std::string& fileName, GridMatrix grid, StackMatrix stack,
                                    int levels, const std::string& gridName, int writeCode,
                                    int firstRow, int lastRow) {
  const int entry = NextEntry();
  RegisterGrid(entry, fileName, grid, stack, levels, gridName, writeCode, firstRow, lastRow);
  registeredEntries_.push_back(entry);
}

GridMatrix UnsaturatedZoneModel::CreateZoneGrid(const std::string& gridName,
                                                const NamedOutput& file, int firstRow, int lastRow,
                                                double value, bool everywhere, int levels) {
  GridMatrix g = AllocateGrid(firstRow, lastRow);
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = 1; c <= geometry.ncols; ++c)
      g[r][c] = everywhere || IsZoneCell(r, c) ? value : geometry.nodata_value;
  Register(file.name, g, nullptr, levels, gridName, file.code, firstRow, lastRow);
  return g;
}

StackMatrix UnsaturatedZoneModel::CreateZoneStack(const std::string& gridName,
                                                  const NamedOutput& file) {
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  StackMatrix s = AllocateStack(first, last);
  GridMatrix g = AllocateGrid(first, last);
  const int n = soilLayerCount_;
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= geometry.ncols; ++c) {
      const double v = IsZoneCell(r, c) ? 0 : geometry.nodata_value;
      g[r][c] = v;
      for (int k = 0; k <= n; ++k) s[r][c][k] = v;
    }
  }
  Register(file.name, g, s, n, gridName, file.code, first, last);
  return s;
}

void UnsaturatedZoneModel::RegisterOutputGrids() {
  const UnsaturatedZoneParameters& p = parameters_;
  const NamedOutput* f = p.grids;
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  const int firstWhole = mpiRank == 0 ? 1 : first;
  const int lastWhole = mpiRank == 0 ? geometry.nrows : last;
  auto literal = [](const std::string& name) { return NamedOutput{name, 0}; };

  grids_.qDown = CreateZoneStack("q_down", f[kStackQUnten]);
  if (heat_.IsOn()) grids_.seStack = CreateZoneStack("Soil_SE_Stack", heat_.seStack);
  CreateZoneGrid("q_downext", literal("q_downext"), firstWhole, lastWhole, 0, false,
                 soilLayerCount_);
  grids_.sb1 = CreateZoneGrid("SB_1_grid", f[kGridSB05], first, last);
  grids_.meanThetaInRootZone =
      CreateZoneGrid("MeanThetaInRootZone", literal("MeanThetaInRootZone"), first, last);
  if (irrigationTable != nullptr) {
    CreateZoneGrid("irrigation_amounts", f[kGridIRRIG], first, last);
    CreateZoneGrid("Max_Pumping", literal("Max_Pumping"), first, last);
    grids_.sbLow = CreateZoneGrid("SBLOW_grid", literal("SBLOW_grid"), first, last);
    grids_.sbHigh = CreateZoneGrid("SBHIGH_grid", literal("SBHIGH_grid"), first, last);
    if (in_.etr2etp == nullptr)
      in_.etr2etp = CreateZoneGrid("ETR2ETP", NamedOutput{"", 0}, first, last, 1);
  }
  CreateZoneGrid("GWTableExtern", literal("GWTableExtern"), first, last, 0, true);
  CreateZoneGrid("Balance", literal("Balance"), first, last, 0, true);
  grids_.tangensBeta = CreateZoneGrid("tangens_beta", literal("tangens_beta"), first, last);
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= geometry.ncols; ++c)
      if (IsZoneCell(r, c)) grids_.tangensBeta[r][c] = in_.slopeAngle[r][c] * 3.141592653 / 180;
  CreateZoneGrid("SB_2_grid", f[kGridSB1_], first, last);
  CreateZoneGrid("macropore_infiltration", f[kGridMacroporeInfiltration], first, last);
  if (p.method == 3) CreateZoneGrid("number_of_substeps", f[kGridSUBSTEPS], first, last);
  CreateZoneGrid("ROOTgrid", f[kGridWURZ], first, last);
  CreateZoneGrid("groundwater_recharge", f[kGridGWN], first, last);
  CreateZoneGrid("Capillar_Uprise", f[kGridGWNUprise], first, last);
  CreateZoneGrid("Percolation", f[kGridGWNPercolation], first, last);
  CreateZoneGrid("directflow", f[kGridQD], first, last);
  CreateZoneGrid("interflow", f[kGridQI], first, last);
  CreateZoneGrid("infiltration_excess", f[kGridINFEX], first, last);
  CreateZoneGrid("total_infiltration", literal("total_infiltration"), first, last);
  CreateZoneGrid("infiltration_saturation", f[kGridSaturation], first, last);
  if (heat_.IsOn() && in_.gwKx != nullptr && in_.gwKy != nullptr) {
    grids_.frozenSoilInGroundwater = CreateZoneGrid(
        "frozenSoilInGroundwater", literal("frozenSoilInGroundwater"), firstBandRow_, lastBandRow_);
  }
  if (heat_.IsOn())
    CreateZoneGrid("ThawDepthTMod", heat_.thawDepthGrid, firstBandRow_, lastBandRow_);
  if (p.drainageSwitch == 1) {
    CreateZoneGrid("drainage_flow", f[kGridQDRAIN], first, last);
    grids_.drainageLevel = CreateZoneGrid("drainage_level", literal("drainage_level"), first, last);
  }
  if (p.drainageSwitch == 1)
    AddStatistic(kStatQDRAIN, p.statistics[kStatQDRAIN], 5,
                 "drainage discharge [mm per zone] (QDRAIN)");
  if (p.pond_use == 1)
    AddStatistic(kStatPOND, p.statistics[kStatPOND], 5,
                 "ponding water storage content [mm per zone]  ");
}

// ---- control point ----

void UnsaturatedZoneModel::OpenControlPointFiles() {
  pointBuffers_.clear();
  if (!ControlPointIsHere()) return;
  const int n = soilLayerCount_;
  const int r = parameters_.controlRow;
  const int c = parameters_.controlColumn;
  struct PointFile {
    int buffer;
    ControlPointFile kind;
    const std::string* name;
    const char* what;
  };
  const std::string* names = parameters_.pointFiles;
  std::vector<PointFile> files = {
      {kPointHhyd, ControlPointFile::kHhyd, &names[kPointHhyd], "hydraulic head (single point)"},
      {kPointOtherdata, ControlPointFile::kOtherdata, &names[kPointOtherdata],
       "other detail data (single point)"},
      {kPointTheta, ControlPointFile::kTheta, &names[kPointTheta], "soil theta (single point)"},
      {kPointQbottom, ControlPointFile::kQbottom, &names[kPointQbottom],
       "hydraulic head (single point)"},
      {kPointEtrDetail, ControlPointFile::kEtrDetail, &names[kPointEtrDetail],
       "transpiration/evaporation per layer (single point)"},
      {kPointInterflow, ControlPointFile::kInterflow, &names[kPointInterflow],
       "interflow (single point)"},
  };
  if (heat_.IsOn()) {
    files.push_back({kTemperaturePointBuffer, ControlPointFile::kTemperature,
                     &heat_.controlPointFile, "soil temperatures (single point details)"});
  }
  pointBuffers_.resize(kSoilPointFileCount + 1);
  for (int i = 0; i < kSoilPointFileCount; ++i)
    pointBuffers_[static_cast<std::size_t>(i)].Allocate(
        i == kPointOtherdata ? 6 * landUseLayerCount_ + 19 : n + 1);
  if (heat_.IsOn()) pointBuffers_[kTemperaturePointBuffer].Allocate(n + 1);
  // Rows are written as the headers name their columns: layers 0..N of "etr-detail",
  // the values 1.. of "Otherdata", layers 1..N of every other file.
  for (ControlPointBuffer& buffer : pointBuffers_) buffer.firstColumn = 1;
  pointBuffers_[kPointEtrDetail].firstColumn = 0;
  ControlPointBuffer& other = pointBuffers_[kPointOtherdata];
  other.lastColumn = other.valuesPerRow - 1;
  for (const PointFile& f : files) {
    std::FILE* file = std::fopen(f.name->c_str(), "wt");
    const std::string header = ControlPointHeader(f.kind, r, c, n, landUseLayerCount_);
    const bool written =
        file != nullptr && std::fwrite(header.data(), 1, header.size(), file) == header.size();
    if (file != nullptr && std::fclose(file) != 0) file = nullptr;
    if (!written || file == nullptr) {
      if (diagnostics_) {
        *diagnostics_ << "FATAL: error opening file for " << f.what
                      << " \n-> check disk space or user rights" << kEndEntry;
      }
      ThrowExitCode(exit_codes::kControlPointCreate);
    }
  }
}

// ---- start report ----

void UnsaturatedZoneModel::WriteStartReport() {
  WriteSoilWaterReport(false);
}

void UnsaturatedZoneModel::WriteSoilWaterReport(bool atEnd) {
  const int n = soilLayerCount_;
  // The stack the steps work on (the one registered first under its name).
  StackMatrix theta =
      solverContext_.grids.theta != nullptr ? solverContext_.grids.theta : grids_.theta;
  if (ControlPointIsHere() && theta != nullptr) {
    const int r = parameters_.controlRow;
    const int c = parameters_.controlColumn;
    const int soil = static_cast<int>(in_.soilTypes[r][c]);
    if (soil >= 1 && soil <= soilTable[0].GetCode()) {
      const std::string name = "modell_" + std::to_string(mpiRank) + ".log";
      if (std::FILE* log = std::fopen(name.c_str(), "a+")) {
        const double water = ColumnWaterMillimetres(soilTable[soil], n, theta[r][c]);
        if (atEnd) {
          std::fprintf(log,
                       "(mpi_rank %d) soil water content (control point r=%d c=%d) at model-end: "
                       "%lf mm\n",
                       mpiRank, r, c, water);
        } else {
          std::fprintf(log,
                       "soil water content (for control point r=%d c=%d) at model-start: %lf mm\n",
                       r, c, water);
        }
        std::fclose(log);
      }
    }
  }
  SoilWaterSums sums;
  const int soilCount = soilTable[0].GetCode();
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    for (int c = 1; c <= geometry.ncols; ++c) {
      if (!IsZoneCell(r, c) || !(subbasins_.zoneGrid[r][c] > 0)) continue;
      const int soil = static_cast<int>(in_.soilTypes[r][c]);
      if (soil < 1 || soil > soilCount) continue;
      const double g = glacierFraction_ != nullptr ? glacierFraction_[r][c] : 0;
      const double a = geometry.RelCellArea != nullptr ? geometry.RelCellArea[r][c] : 1;
      AddColumnToSoilWaterSums(soilTable[soil], n, theta[r][c], g, a, sums);
    }
  }
  double local[4] = {sums.unglacierized, sums.glacierized, sums.unglacierizedWeight,
                     sums.glacierizedWeight};
  double total[4] = {local[0], local[1], local[2], local[3]};
  if (MpiRunning()) MPI_Reduce(local, total, 4, MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);
  if (mpiRank != 0) return;
  const SoilWaterSums all{total[0], total[1], total[2], total[3]};
  if (std::FILE* log = std::fopen("modell_0.log", "a+")) {
    const std::string text = SoilWaterReportMeans(all, atEnd ? "model-end" : "model-start");
    std::fwrite(text.data(), 1, text.size(), log);
    std::fclose(log);
  }
}

// ---- release ----

void UnsaturatedZoneModel::ReleaseGrids(bool unregister) {
  statistics_.clear();
  if (unregister && gridTable != nullptr)
    for (int entry : registeredEntries_) UnregisterGrid(entry);
  registeredEntries_.clear();
  for (const OwnedStack& s : ownedStacks_) Free3DMatrix(s.stack, s.firstRow, s.lastRow);
  ownedStacks_.clear();
  for (const OwnedGrid& g : ownedGrids_)
    FreeMatrix(g.grid, g.firstRow, g.lastRow, 1, geometry.ncols);
  ownedGrids_.clear();
}

}  // namespace hydmo
