// The soil model's column loop: binds every grid of the soil column once into the solver's
// context, keeps the context's settings up to date and runs the solve over the own rows on
// the OpenMP threads.
#include <omp.h>

#include <algorithm>
#include <string>

#include "config/land_use_table.h"
#include "config/soil_table.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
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

void UnsaturatedZoneModel::AllocateSnowTopInput() {
  if (snowTopInput_ == nullptr)
    snowTopInput_ = AllocateGrid(geometry.FirstOwnRow, geometry.LastOwnRow);
}

void UnsaturatedZoneModel::AllocateStandingWaterGrids() {
  const bool runoff = FindGrid(grids::kSiltingUpDirectRunoff, true) > 0;
  const int storage = FindGrid(grids::kSiltingUpSurfaceStorage, false);
  if (!runoff && storage == 0) return;
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  if (carriedRunoff_ == nullptr) carriedRunoff_ = AllocateGrid(first, last);
  if (runoff && storage > 0) {
    if (standingWater_ == nullptr) standingWater_ = AllocateGrid(first, last);
    surfaceStorage_ = (*gridTable)[storage].grid;
  }
}

void UnsaturatedZoneModel::AllocateOwedBaseflow() {
  // Over every row: one grid is cheap, and a cell finds its debt whichever rows are solved.
  if (inputs_.groundwaterFlag != 0 && baseflowOwed_ == nullptr)
    baseflowOwed_ = AllocateGrid(1, geometry.nrows);
}

void UnsaturatedZoneModel::BindSolverGrids() {
  SoilSolverGrids& g = solverContext_.grids;
  g.zone = subbasins_.zoneGrid;
  g.mpiRegions = mpiRegions;
  g.master = masterHydrologicResponseUnitGrid;
  g.thawDepth = permafrost_.thawDepth;
  g.topInput = inputs_.topInputGrid > 0 ? (*gridTable)[inputs_.topInputGrid].grid : nullptr;
  g.topInputReceived = nullptr;
  if (layeredSnow_.IsOn() && g.topInput != nullptr) {
    // The columns read the step's input from a copy: the top input grid receives what
    // reached the soil, which the next coupling sub-step must not take as its input.
    AllocateSnowTopInput();
    g.topInputReceived = g.topInput;
    g.topInput = snowTopInput_;
  }
  // What the set-up bound already: the vegetation, the demand, the soil types and, under
  // their switches, the heat, irrigation, ponding, drainage and clay grids.
  g.soilTypes = in_.soilTypes;
  g.landUse = in_.landUse;
  g.rootDepth = in_.rootDepth;
  g.coverage = in_.vegetationCoverage;
  g.leafAreaIndex = in_.leafAreaIndex;
  g.canopyResistance = in_.canopyResistance;
  g.interceptionResistance = in_.interceptionResistance;
  g.roughness = in_.roughnessLength;
  g.potentialTranspiration = in_.potentialTranspiration;
  g.realTranspiration = in_.realTranspiration;
  g.albedo = in_.albedo;
  g.evaporationResistance = in_.evaporationResistance;
  g.potentialEvaporation = in_.potentialEvaporation;
  g.realEvaporation = in_.realEvaporation;
  g.airTemperature = in_.airTemperature;
  g.lowerTemperature = in_.lowerTemperature;
  g.lowerHeatFlux = in_.lowerHeatFlux;
  g.irrigationCodes = in_.irrigationCodes;
  g.etrRatio = in_.etr2etp;
  g.maxPonding = in_.maxPondingStorage;
  g.drainageDepth = in_.drainageDepth;
  g.drainageDistance = in_.drainageDistance;
  g.clayDepth = in_.clayDepth;
  // Rows whose condition does not hold leave their fields alone.
  g.riverLinks = nullptr;
  g.soilTemperature = g.liquidFraction = nullptr;
  g.thawDepthGrid = g.frozenSoilInGroundwater = nullptr;
  BindGridStage(kSolverStage);
  g.siltingUpIsStorage =
      g.siltingUp != nullptr && FindGrid(grids::kSiltingUpDirectRunoff, true) == 0;
  if (g.siltingUp != nullptr) AllocateStandingWaterGrids();
  g.standingWater = g.siltingUp != nullptr && !g.siltingUpIsStorage ? standingWater_ : nullptr;
  g.carriedRunoff = g.siltingUp != nullptr ? carriedRunoff_ : nullptr;
  AllocateOwedBaseflow();
  g.baseflowOwed = baseflowOwed_;  // only with the groundwater model
  // The colmation of frozen and unfrozen river beds, looked up with the inputs.
  g.colmationFrozen = in_.colmationFrozen;
  g.colmationUnfrozen = in_.colmationUnfrozen;
  g.colmation = in_.colmation;

  solverContext_.landUseIndex.Build(landUseTable);
  // The river exchange records exist while the groundwater model is on.
  if (inputs_.groundwaterFlag != 0 && riverExchange_.empty())
    riverExchange_ = MakeRiverExchangeArray(subbasins_.count);
  g.bound = g.soilTypes != nullptr && g.theta != nullptr && g.hydraulicHeads != nullptr &&
            g.geodeticHeads != nullptr && g.qDown != nullptr && g.zone != nullptr;
  if (g.bound && g.warnedStep == nullptr) {
    // No step has warned yet: no date key is negative.
    g.warnedStep = AllocateGrid(firstBandRow_, lastBandRow_);
    for (int r = firstBandRow_; r <= lastBandRow_; ++r)
      std::fill_n(g.warnedStep[r] + 1, geometry.ncols, -1.0);
  }
  UpdateSolverContext();
}

void UnsaturatedZoneModel::UpdateSolverContext() {
  SoilSolverContext& x = solverContext_;
  SoilSolverParameters& p = x.parameters;
  p.method = parameters_.method;
  p.shortestStep = parameters_.dParameterMinStep;
  p.substepCount = substepCount;
  p.surfaceWaterInteraction = parameters_.surfaceWaterInteraction;
  p.lakeFlowControl = lakes_.flowControl;
  p.groundwaterModel = inputs_.groundwaterFlag != 0;
  p.externalGroundwaterTable = externalGroundwaterTable_;
  p.layeredSnowSwitch = layeredSnow_.snowSwitch;
  p.landUseLayerCount = landUseLayerCount_;
  p.soilEvaporationFromLayer1 = inputs_.soilEvaporationFromLayer1;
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
  x.floatingPointFlag = &floatingPointFlag;
  const bool exchange = !exchangeCells_.empty();
  x.grids.exchangeCells = exchange ? exchangeCells_.data() : nullptr;
  x.grids.exchangeWarnedStep = exchange ? exchangeWarnedStep_.data() : nullptr;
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
  x.dump.options = inputs_.dump;
  x.dump.counter = &dumpEvents_;
  x.dump.warned = &dumpWriteWarned_;
  SoilSnowSettings& snow = x.snow;
  const SoilSolverGrids& g = x.grids;
  snow.on = layeredSnow_.IsOn() && heat_.IsOn() && column.snowType != nullptr &&
            g.snowLayerSolid != nullptr && g.snowLayerLiquid != nullptr &&
            g.snowLayerThickness != nullptr && g.snowLayerDensity != nullptr &&
            g.snowLayerTemperature != nullptr && g.snowLayerTheta != nullptr &&
            g.snowLayerHeads != nullptr && g.snowLayerElevation != nullptr &&
            g.snowLayerFluxes != nullptr && g.upperSnowLayer != nullptr;
  snow.drainage.type = column.snowType;
  snow.drainage.holdingCapacity = layeredSnow_.dWaterHoldingCapacity;
  snow.drainage.freezingFactor = heat_.dTModFactor;
  snow.drainage.waterHeatCapacity = heat_.dTModCWater;
  snow.drainage.iceHeatCapacity = heat_.dTModCIce0;
  snow.stepMinutes = timeStep;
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
  // A call outside RunSubStep counts as the first of its step.
  step.firstCouplingSubstep = couplingSubstep_ <= 1;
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

  auto prepare = [&](SoilColumnWorkspace& w) {
    if (w.Layers() != soilLayerCount_ || w.SnowSlots() != snowSlots)
      w.Allocate(soilLayerCount_, snowSlots, landUseLayerCount_);
    if (heat_.IsOn() && !w.HasHeat()) w.AllocateHeat();
    if (inputs_.dump.dump && !w.HasDump()) w.AllocateDump();
    w.counters = SoilSolverCounters{};
  };
  auto solveRow = [&](int r, SoilColumnWorkspace& w) {
    int stop = 0;
#pragma omp atomic read
    stop = failure;
    if (stop) return;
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
  };
  // Workspaces 0 .. team − 1 hold the counters of this call.
  int team = 1;
  if (threads == 1 || firstRow == lastRow) {
    // One thread (or one row) needs no team: the team's barriers cost system calls that
    // weigh on a small band.
    SoilColumnWorkspace& w = solverWorkspaces_[0];
    prepare(w);
    for (int r = firstRow; r <= lastRow; ++r) solveRow(r, w);
  } else {
#pragma omp parallel num_threads(threads)
    {
      SoilColumnWorkspace& w = solverWorkspaces_[static_cast<size_t>(omp_get_thread_num())];
      prepare(w);
      if (omp_get_thread_num() == 0) team = omp_get_num_threads();
#pragma omp for schedule(dynamic, 1)
      for (int r = firstRow; r <= lastRow; ++r) solveRow(r, w);
    }
  }
  // Workspaces beyond the team keep the counters of an earlier call with more threads.
  solverCounters_ = SoilSolverCounters{};
  for (int t = 0; t < team; ++t)
    solverCounters_.Add(solverWorkspaces_[static_cast<size_t>(t)].counters);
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
