// The soil model's column loop: binds every grid of the soil column once into the solver's
// context, keeps the context's settings up to date and runs the solve over the own rows on
// the OpenMP threads.
#include <omp.h>

#include <algorithm>
#include <string>

#include "config/land_use_table.h"
#include "config/soil_table.h"
#include "core/exit_code.h"
#include "soil/unsaturated_zone_model.h"

namespace hydmo {

namespace {

// The first failure of the loop; the other rows see it and stop early.
void RecordFailure(int& failure, int code) {
#pragma omp critical(hydmo_soil_failure)
  {
    int current = 0;
#pragma omp atomic read
    current = failure;
    if (current == 0) {
#pragma omp atomic write
      failure = code;
    }
  }
}

}  // namespace

void UnsaturatedZoneModel::BindSolverGrids() {
  SoilSolverGrids& g = solverContext_.grids;
  // Stacks may sit between the grids of the table, so entries without a grid do not end
  // the search.
  auto grid = [&](const std::string& name) -> GridMatrix {
    const int entry = FindGrid(name, true);
    return entry > 0 ? (*gridTable)[entry].grid : nullptr;
  };
  auto stack = [&](const std::string& name) -> StackMatrix {
    const int entry = FindGrid(name, true);
    return entry > 0 ? (*gridTable)[entry].stack : nullptr;
  };
  auto layers = [&](const std::string& name, int first, std::vector<GridMatrix>& out) {
    out.assign(static_cast<size_t>(landUseLayerCount_) + 1, nullptr);
    for (int k = first; k <= landUseLayerCount_; ++k)
      out[static_cast<size_t>(k)] = grid(name + std::to_string(k));
  };
  g.zone = subbasins_.zoneGrid;
  g.mpiRegions = mpiRegions;
  g.soilTypes = grid("soil_types");
  g.glacier = grid("GlacierizedCells");
  g.master = masterHydrologicResponseUnitGrid;
  g.thawDepth = permafrost_.thawDepth;
  // River cells take part only with the groundwater model and a river exchange.
  const bool rivers = inputs_.groundwaterFlag != 0 && parameters_.surfaceWaterInteraction != 0;
  g.riverLinks = rivers ? grid("river_links") : nullptr;
  g.riverDepth = grid("river_depth");
  g.riverWidth = grid("river_width");
  g.kolmation = grid("kolmation");
  g.lakeCodes = grid("lake_codes");
  g.topInput = inputs_.topInputGrid > 0 ? (*gridTable)[inputs_.topInputGrid].grid : nullptr;
  g.potentialEvaporation = grid("potential_evaporation");
  layers("pot_transpiration", 0, g.potentialTranspiration);
  layers("real_transpiration", 0, g.realTranspiration);
  layers("landuse", 1, g.landUse);
  layers("vegetation_coverage_degree", 1, g.coverage);
  layers("root_depth", 1, g.rootDepth);
  layers("leaf_area_index", 1, g.leafAreaIndex);
  layers("SurfaceCanopyResistance", 1, g.canopyResistance);
  layers("SurfaceIntercepResistance", 1, g.interceptionResistance);
  layers("RoughnessLength", 1, g.roughness);
  g.albedo = grid("albedo");
  g.evaporationResistance = grid("SurfaceEvaporationResistance");
  g.snowSolid = grid("snowstorage_solid");
  g.airTemperature = grid("temperature");
  g.lowerTemperature = grid("T_Lower_Boundary_Condition");
  g.lowerHeatFlux =
      heat_.lowerBoundaryHeatFlux == 1 ? grid("HeatFlux_Lower_Boundary_Condition") : nullptr;
  g.maxPonding = grid("max_ponding_storage");
  g.ponding = grid("ponding_storage");
  g.clayDepth = grid("clay_depth");
  g.drainageDepth = grid("drainage_depth");
  g.drainageDistance = grid("drainage_distance");
  g.drainageLevel = grid("drainage_level");
  g.slope = grid("tangens_beta");
  g.groundwaterDistance = grid("groundwater_distance");
  g.groundwaterLevel = grid("groundwater_level");
  g.thetaAtTable = grid("Theta_in_GWLEVEL");
  g.baseflow = grid("baseflow");
  g.siltingUp = grid("DirectRunoffSiltingUp");
  g.siltingUpIsStorage = false;
  if (g.siltingUp == nullptr) {
    g.siltingUp = grid("SurfStorSiltingUp");
    g.siltingUpIsStorage = g.siltingUp != nullptr;
  }
  g.irrigationCodes = grid("irrigation_codes");
  g.irrigationAmounts = grid("irrigation_amounts");
  g.realEvaporation = grid("real_evaporation");
  g.directflow = grid("directflow");
  g.interflow = grid("interflow");
  g.drainageFlow = grid("drainage_flow");
  g.riverInfiltration = grid("river_infiltration");
  g.riverExfiltration = grid("river_exfiltration");
  g.macroporeInfiltration = grid("macropore_infiltration");
  g.recharge = grid("groundwater_recharge");
  g.percolation = grid("Percolation");
  g.uprise = grid("Capillar_Uprise");
  g.infiltrationExcess = grid("infiltration_excess");
  g.totalInfiltration = grid("total_infiltration");
  g.substeps = grid("number_of_substeps");
  g.rootZoneContent = grid("SB_1_grid");
  g.rootZoneSuction = grid("MeanThetaInRootZone");
  g.profileWater = grid("SB_2_grid");
  g.rootGrid = grid("ROOTgrid");
  g.storageCoefficient = grid("gw_storage_coeff_1");
  g.etrRatio = grid("ETR2ETP");
  g.upperIrrigationLimit = grid("SBHIGH_grid");
  g.theta = stack("theta");
  g.hydraulicHeads = stack("hydraulic_heads");
  g.geodeticHeads = stack("geodetic_heads");
  g.qDown = stack("q_down");
  // Heat transfer: the column's temperatures, liquid shares and frozen-soil outputs.
  const bool heat = heat_.IsOn();
  g.soilTemperature = heat ? stack("Soil_Temperature_Stack") : nullptr;
  g.liquidFraction = heat ? stack("Soil_SE_Stack") : nullptr;
  g.thawDepthGrid = heat ? grid("ThawDepthTMod") : nullptr;
  g.frozenSoilInGroundwater = heat ? grid("frozenSoilInGroundwater") : nullptr;
  g.colmationFrozen = in_.colmationFrozen;
  g.colmationUnfrozen = in_.colmationUnfrozen;
  g.colmation = in_.colmation;

  std::vector<int>& recordOf = solverContext_.landUseRecordOf;
  recordOf.clear();
  if (landUseTable != nullptr) {
    const int count = landUseTable[0].GetCode();
    int largest = 0;
    for (int i = 1; i <= count; ++i) largest = std::max(largest, landUseTable[i].GetCode());
    recordOf.assign(static_cast<size_t>(largest) + 1, 0);
    for (int i = 1; i <= count; ++i)
      if (landUseTable[i].GetCode() >= 0)
        recordOf[static_cast<size_t>(landUseTable[i].GetCode())] = i;
  }
  // The river exchange records exist while the groundwater model is on.
  if (inputs_.groundwaterFlag != 0 && riverExchange_.empty())
    riverExchange_ = MakeRiverExchangeArray(subbasins_.count);
  g.bound = g.soilTypes != nullptr && g.theta != nullptr && g.hydraulicHeads != nullptr &&
            g.geodeticHeads != nullptr && g.qDown != nullptr && g.zone != nullptr;
  UpdateSolverContext();
}

void UnsaturatedZoneModel::UpdateSolverContext() {
  SoilSolverContext& x = solverContext_;
  SoilSolverParameters& p = x.parameters;
  p.method = parameters_.method;
  p.shortestStep = parameters_.dParameterMinStep;
  p.substepCount = substepCount;
  p.surfaceWaterInteraction = parameters_.surfaceWaterInteraction;
  p.groundwaterModel = inputs_.groundwaterFlag != 0;
  p.externalGroundwaterTable = externalGroundwaterTable_;
  p.layeredSnowSwitch = layeredSnow_.snowSwitch;
  p.landUseLayerCount = landUseLayerCount_;
  p.nodata = geometry.nodata_value;
  p.cellSize = geometry.cellsize;
  p.rank = mpiRank;
  x.tuning = tuning_;
  SoilColumnParameters& column = x.column;
  column.soil = nullptr;
  column.snowType = layeredSnow_.IsOn() && snowTypes_ != nullptr ? &snowTypes_[1] : nullptr;
  column.layerCount = soilLayerCount_;
  column.snowSlots = column.snowType != nullptr ? column.snowType->GetLayerCount() : 0;
  column.snowEffectiveness = layeredSnow_.dSEeffectiveness;
  column.soilEffectiveness = layeredSnow_.dSEeffectivenessSoil;
  column.snowDrainageDensity = layeredSnow_.dDrainageDensitiySnow;
  column.clayKSat = parameters_.clayKSat;
  column.reducedKsat = permafrost_.reducedKsat;
  x.soilTable = soilTable;
  x.subbasins =
      SoilSolverSubbasins{subbasins_.codeToIndex, subbasins_.largestCode, &subbasinParameters_};
  x.landUseTable = landUseTable;
  x.irrigationTable = irrigationTable;
  x.control = SoilControlCell{parameters_.controlRow, parameters_.controlColumn};
  x.diagnostics = diagnostics_;
  SoilHeatSettings& h = x.heat;
  h.on = heat_.IsOn();
  h.method = heat_.method;
  h.constants =
      HeatConstants{heat_.dTModLatHeat, heat_.dTModRhoWater, heat_.dTModLamWat, heat_.dTModLamIce};
  h.waterHeatCapacity = heat_.dTModCWater;
  h.iceHeatCapacity0 = heat_.dTModCIce0;
  h.iceHeatCapacity20 = heat_.dTModCIce20;
  h.liquidForStatistic = heat_.dTModSEForStat;
  h.shortestStep = heat_.dTModShortestStep;
  h.longestStep = heat_.dTModLongestStep;
  h.nFactorFreezing = heat_.dTModNFactorFreezing;
  h.nFactorThawing = heat_.dTModNFactorThawing;
  h.stepSeconds = 60.0 * timeStep;
}

void UnsaturatedZoneModel::ComputeLandUseNFactors(const ModelDate& date) {
  landUseNFactors_.clear();
  if (!heat_.IsOn() || landUseTable == nullptr || diagnostics_ == nullptr) return;
  const int day = LandUseRecord::DayOfYear(diagnostics_, date.day, date.month, date.year);
  const int count = landUseTable[0].GetCode();
  landUseNFactors_.assign(static_cast<size_t>(count) + 1, kNoHeatValue);
  for (int i = 1; i <= count; ++i)
    landUseNFactors_[static_cast<size_t>(i)] = landUseTable[i].GetNFactorAtDay(*diagnostics_, day);
}

void UnsaturatedZoneModel::SolveSoilColumnRows(int firstRow, const ModelDate& date) {
  const auto [minute, hour, day, month, year] = date;
  if (!IsActive()) return;
  // The column's layered snow, dump mode and solutes are not built yet.
  if (layeredSnow_.IsOn() || inputs_.dump.dump || tracerCount > 0) RefuseStep();
  if (!solverContext_.grids.bound) BindSolverGrids();
  // The column's stacks come with the set-up of the soil columns.
  if (!solverContext_.grids.bound) RefuseStep();
  UpdateSolverContext();

  SoilSolverStep step;
  step.minute = minute;
  step.hour = hour;
  step.day = day;
  step.month = month;
  step.year = year;
  // River-link cells are solved only in the exchange rows of their links' owners.
  step.exchangeRow = firstRow < geometry.FirstOwnRow ? firstRow : -1;
  step.riverCellsInExchangeRow = RiverCellsTravel();
  const int exchangeWidth = step.exchangeRow >= 0 ? reinfiltration_.ExchangeRowWidth() : 0;
  step.couplingSeconds = 60.0 * timeStep / std::max(substepCount, 1);
  step.riverRecords = GetRiverExchangeRecords();
  ComputeLandUseNFactors(date);
  step.nFactorOfRecord = landUseNFactors_.empty() ? nullptr : landUseNFactors_.data();
  // The buffers exist on the process of the control cell. A call adds one row to each:
  // a full one goes to its file first, so that no row is lost.
  if (!pointBuffers_.empty()) {
    const int files[3] = {kPointEtrDetail, kPointInterflow, kPointOtherdata};
    for (int b = 0; b < 3; ++b) {
      ControlPointBuffer& buffer = pointBuffers_[static_cast<std::size_t>(files[b])];
      if (buffer.rowCount >= buffer.capacity)
        WriteControlPointBuffer(parameters_.pointFiles[files[b]], buffer);
      step.pointBuffers[b] = &buffer;
    }
  }

  const int threads = std::max(omp_get_max_threads(), 1);
  if (static_cast<int>(solverWorkspaces_.size()) < threads)
    solverWorkspaces_.resize(static_cast<size_t>(threads));
  const int snowSlots =
      IsLayeredSnowActive() && snowTypes_ != nullptr ? snowTypes_[1].GetLayerCount() : 0;
  const int lastRow = geometry.LastOwnRow;
  int failure = 0;
  const SoilSolverContext& context = solverContext_;

#pragma omp parallel num_threads(threads)
  {
    SoilColumnWorkspace& w = solverWorkspaces_[static_cast<size_t>(omp_get_thread_num())];
    if (w.Layers() != soilLayerCount_ || w.SnowSlots() != snowSlots)
      w.Allocate(soilLayerCount_, snowSlots, landUseLayerCount_);
    if (heat_.IsOn() && !w.HasHeat()) w.AllocateHeat();
    w.counters = SoilSolverCounters{};
#pragma omp for schedule(dynamic, 1)
    for (int r = firstRow; r <= lastRow; ++r) {
      int stop = 0;
#pragma omp atomic read
      stop = failure;
      if (stop) continue;
      // The exchange row holds the link cells in its columns 0 to N-1.
      const RowColumnRange range = r == step.exchangeRow
                                       ? RowColumnRange{0, exchangeWidth - 1}
                                       : ColumnsOfRow(rowColumnRange, r, geometry.ncols);
      try {
        for (int c = range.first; c <= range.last; ++c) SolveSoilColumn(context, step, r, c, w);
      } catch (const ExitCode& e) {
        RecordFailure(failure, e.code);
      } catch (...) {
        RecordFailure(failure, exit_codes::kConstructorException);
      }
    }
  }
  solverCounters_ = SoilSolverCounters{};
  for (const SoilColumnWorkspace& w : solverWorkspaces_) {
    solverCounters_.unconverged += w.counters.unconverged;
    solverCounters_.largestRemainingChange =
        std::max(solverCounters_.largestRemainingChange, w.counters.largestRemainingChange);
    solverCounters_.largestImbalance =
        std::max(solverCounters_.largestImbalance, w.counters.largestImbalance);
  }
  if (failure != 0) ThrowExitCode(failure);
  if (heat_.IsOn() && solverContext_.grids.glacier != nullptr) TakeDonorProfiles(step);
}

void UnsaturatedZoneModel::TakeDonorProfiles(const SoilSolverStep& step) {
  // After the solve every donor is complete; a glacierized cell writes only its own
  // profile and is never a donor, so the rows may run in any order.
  const SoilSolverBand band{geometry.FirstOwnRow, geometry.LastOwnRow, geometry.ncols};
  const SoilSolverContext& context = solverContext_;
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = band.firstRow; r <= band.lastRow; ++r) {
    const RowColumnRange range = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
    for (int c = range.first; c <= range.last; ++c)
      TakeDonorSoilTemperatures(context, step, band, r, c);
  }
}

}  // namespace hydmo
