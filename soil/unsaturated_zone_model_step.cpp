// The time step of the soil model as the driver reaches it: the step's opening, every
// sub-step (column solve, spin-up members, booking of runoff and statistics, control
// cell), the step's end (runoff concentration, statistics, grids), and the end of the run.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/mpi_services.h"
#include "core/zone_statistic.h"
#include "soil/unsaturated_zone_model.h"

namespace hydmo {

namespace {

constexpr int kTemperatureStatistic = kSoilStatisticCount;
constexpr int kGlacierStatistic = kSoilStatisticCount + 1;

// The step outputs in the order they are written; stacks flagged.
constexpr struct {
  const CatalogueGrid* name;
  bool stack;
} kStepOutputs[] = {
    {&grids::kRootZoneSoilWater, false},
    {&grids::kProfileSoilWater, false},
    {&grids::kRootDepthOutput, false},
    {&grids::kTheta, true},
    {&grids::kHydraulicHeads, true},
    {&grids::kGeodeticHeads, true},
    {&grids::kLayerFluxes, true},
    {&grids::kGroundwaterDistance, false},
    {&grids::kThetaAtGroundwaterTable, false},
    {&grids::kGroundwaterRecharge, false},
    {&grids::kMacroporeInfiltration, false},
    {&grids::kSubstepCount, false},
    {&grids::kCapillaryRise, false},
    {&grids::kPercolation, false},
    {&grids::kGroundwaterLevel, false},
    {&grids::kInfiltrationExcess, false},
    {&grids::kSaturationExcess, false},
    {&grids::kDirectflow, false},
    {&grids::kInterflow, false},
    {&grids::kBaseflow, false},
    {&grids::kRiverInfiltration, false},
    {&grids::kRiverExfiltration, false},
    {&grids::kPondingStorage, false},
    {&grids::kDrainageFlow, false},
};

// The heat outputs, written after them with a heat method above 0.
constexpr struct {
  const CatalogueGrid* name;
  bool stack;
} kHeatOutputs[] = {
    {&grids::kSoilTemperature, true},
    {&grids::kSoilIce, true},
    {&grids::kThawDepthOutput, false},
};

// The layered snow's outputs, written last: its index grid, then its stacks (the snow
// temperatures with a heat method above 0).
constexpr struct {
  const CatalogueGrid* name;
  bool stack;
} kSnowOutputs[] = {
    {&grids::kUppermostSnowLayer, false},
    {&grids::kLayeredSnowSolid, true},
    {&grids::kLayeredSnowLiquid, true},
    {&grids::kSnowLayerTheta, true},
    {&grids::kSnowLayerHydraulicHeads, true},
    {&grids::kSnowLayerGeodeticHeights, true},
    {&grids::kSnowLayerFluxes, true},
    {&grids::kSnowLayerThickness, true},
    {&grids::kSnowDensity, true},
    {&grids::kSnowLayerTemperature, true},
};

}  // namespace

void UnsaturatedZoneModel::LookUpStepGrids() {
  if (step_.lookedUp) return;
  mpiRegions = FindGridMatrix(grids::kMpiRegions);
  const int head = FindGrid(grids::kGroundwaterHead.Member(1), false);
  step_.groundwaterHead = head > 0 ? (*gridTable)[head].grid : nullptr;
  LookUpSpinUpMasters();
  if (!solverContext_.grids.bound) BindSolverGrids();
  // Without the column's stacks nothing can step (they come with its set-up).
  if (!solverContext_.grids.bound) RefuseStep();

  step_.outputs.clear();
  for (const auto& output : kStepOutputs) {
    if (output.name == &grids::kPondingStorage && pondingWrittenByRouting_) continue;
    const int entry = GetRegisteredEntry(*output.name);
    if (entry > 0) step_.outputs.emplace_back(entry, output.stack);
  }
  if (heat_.IsOn() && heat_.method > 0) {
    for (const auto& output : kHeatOutputs) {
      const int entry = GetRegisteredEntry(*output.name);
      if (entry > 0) step_.outputs.emplace_back(entry, output.stack);
    }
  }
  if (layeredSnow_.IsOn()) {
    for (const auto& output : kSnowOutputs) {
      if (output.name == &grids::kSnowLayerTemperature && !(heat_.IsOn() && heat_.method > 0))
        continue;
      const int entry = GetRegisteredEntry(*output.name);
      if (entry > 0) step_.outputs.emplace_back(entry, output.stack);
    }
  }

  // Every per-cell state and flux of the soil model, which spin-up members take from their
  // master; grids the run does not have stay out.
  const SoilSolverGrids& g = solverContext_.grids;
  const bool groundwaterModel = inputs_.groundwaterFlag != 0;
  step_.memberGrids = {g.ponding,
                       g.drainageFlow,
                       g.drainageLevel,
                       g.irrigationAmounts,
                       g.etrRatio,
                       permafrost_.thawDepth,
                       g.siltingUp,
                       grids_.frozenSoilInGroundwater,
                       g.groundwaterDistance,
                       g.groundwaterLevel,
                       g.baseflow,
                       groundwaterModel ? g.riverInfiltration : nullptr,
                       groundwaterModel ? g.riverExfiltration : nullptr,
                       g.directflow,
                       g.carriedRunoff,
                       g.interflow,
                       g.macroporeInfiltration,
                       g.recharge,
                       g.uprise,
                       g.percolation,
                       g.thetaAtTable,
                       g.rootZoneContent,
                       g.rootZoneSuction,
                       g.profileWater,
                       g.rootGrid,
                       g.topInput,
                       g.infiltrationExcess,
                       g.totalInfiltration,
                       g.substeps,
                       g.realEvaporation,
                       g.storageCoefficient,
                       g.thawDepthGrid,
                       g.frozenSoilInGroundwater};
  step_.memberGrids.insert(step_.memberGrids.end(), g.realTranspiration.begin(),
                           g.realTranspiration.end());
  std::erase(step_.memberGrids, nullptr);
  step_.memberStacks = {g.theta, g.hydraulicHeads,  g.geodeticHeads,
                        g.qDown, g.soilTemperature, g.liquidFraction};
  if (g.upperSnowLayer != nullptr) step_.memberGrids.push_back(g.upperSnowLayer);
  for (StackMatrix snow : {g.snowLayerSolid, g.snowLayerLiquid, g.snowLayerThickness,
                           g.snowLayerDensity, g.snowLayerTemperature, g.snowLayerTheta,
                           g.snowLayerHeads, g.snowLayerElevation, g.snowLayerFluxes})
    if (snow != nullptr) step_.memberSnowStacks.push_back(snow);
  // The tracers of a member are its master's as well.
  for (std::size_t t = 1; t < tracers_.size(); ++t) {
    const SoilTracer& x = tracers_[t];
    step_.memberStacks.push_back(x.stack);
    step_.memberGrids.insert(step_.memberGrids.end(), {x.direct, x.interflow});
  }
  step_.directZones.Resize(static_cast<int>(directRunoffTimeZones_.Records().size()) - 1);
  step_.interflowZones.Resize(static_cast<int>(interflowTimeZones_.Records().size()) - 1);
  step_.baseflow.Resize(subbasins_.count);
  step_.lookedUp = true;
}

void UnsaturatedZoneModel::PrepareTimeStep(const ModelDate& date) {
  if (!IsActive()) return;
  // The zones and the runoff arrays come with the tracer set-up.
  GetTotalRunoff();
  LookUpStepGrids();
  BeginTimeStep(date, nullptr, processFlagsText_.c_str());
  if (heat_.IsOn() && heat_.initialiseSoilTemperature) {
    InitSoilTemperatureRows();
    heat_.initialiseSoilTemperature = false;
  }
  // The columns of every coupling sub-step take the step's top input from its copy.
  const SoilSolverGrids& solverGrids = solverContext_.grids;
  if (snowTopInput_ != nullptr && solverGrids.topInputReceived != nullptr) {
    for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r)
      std::copy_n(solverGrids.topInputReceived[r] + 1, geometry.ncols, snowTopInput_[r] + 1);
  }
  // The water standing on the surface as the silting-up model met it: the columns of every
  // coupling sub-step tell by it which of their water stood there before.
  couplingSubstep_ = 0;
  if (solverGrids.standingWater != nullptr && surfaceStorage_ != nullptr) {
    for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r)
      std::copy_n(surfaceStorage_[r] + 1, geometry.ncols, solverGrids.standingWater[r] + 1);
  }
  if (heat_.IsOn() && layeredSnow_.IsOn() && snowLayers_.initialiseIndex) {
    InitSnowLayerIndexRows();
    snowLayers_.initialiseIndex = false;
  }

  // What waits in the flow-time zones moves one zone toward the outlet.
  for (FlowTimeZoneRegister* reg : {&directRunoffTimeZones_, &interflowTimeZones_})
    for (int t = 0; t <= reg->TracerCount(); ++t)
      for (int s = 1; s <= reg->SubbasinCount(); ++s)
        ShiftFlowTimeZones(reg->Zones(t, s), reg->ZoneCount(s));

  for (int slot : std::initializer_list<int>{
           kStatGWSTAND, kStatGWN, kStatMACRO, kStatSUBSTEPS, kStatINFILT, kStatSB_1_, kStatSB_2_,
           kGlacierStatistic, kStatROOT, kStatINFEX, kStatQD, kStatQI, kStatQB, kStatGWIN,
           kStatGWEX, kStatQg, kStatQDRAIN, kStatPOND, kTemperatureStatistic})
    if (ZoneStatistic* s = Statistic(slot)) s->BeginStep();
  // The baseflow is booked into its records whether or not its statistic is written.
  for (ZoneRecord& r : statistics_[static_cast<std::size_t>(kStatQB)].records)
    r.weightSum = r.valueSum = r.areaSum = 0;
  for (std::size_t t = 1; t < tracers_.size(); ++t) {
    tracers_[t].statistic->BeginStep();
    for (ZoneRecord& r : tracers_[t].records) r.weightSum = r.valueSum = r.areaSum = 0;
  }

  if (!riverExchange_.empty())
    BroadcastRiverExchangeRecords(riverExchange_.data(), static_cast<int>(riverExchange_.size()));
  stepCounters_ = SoilSolverCounters{};
}

void UnsaturatedZoneModel::RunSubStep(const ModelDate& date) {
  if (!IsActive()) return;
  // The zones and the runoff arrays come with the tracer set-up.
  GetTotalRunoff();
  ++couplingSubstep_;
  int firstRow = geometry.FirstOwnRow;
  const bool exchange = parameters_.surfaceWaterInteraction > 1;
  if (exchange) {
    // The exchange waits for its own messages; the start row is this process's own
    // affair, so no process waits for the others here.
    ExchangeReinfiltrationCellsIn();
    // The exchange row stands in the place of the upper halo row.
    if (reinfiltration_.Row0GridCount() > 0) firstRow = geometry.FirstOwnRow - 1;
  }
  try {
    SolveSoilColumnRows(firstRow, date);
  } catch (...) {
    // A run ending inside the solve (a FATAL, "-closeAfterDump") gives the halo rows back
    // to their grids, else releasing the grids frees the exchange row a second time.
    if (exchange) reinfiltration_.SwapReinfiltrationRowsOut();
    throw;
  }
  stepCounters_.unconverged += solverCounters_.unconverged;
  stepCounters_.largestRemainingChange =
      std::max(stepCounters_.largestRemainingChange, solverCounters_.largestRemainingChange);
  stepCounters_.largestImbalance =
      std::max(stepCounters_.largestImbalance, solverCounters_.largestImbalance);
  if (exchange) ExchangeReinfiltrationCellsOut();
  LeadOnStandingWater();
  CopySoilStateToHRUMembers();
  BookSubStep();
  AppendControlPointRows();
}

void UnsaturatedZoneModel::CopySoilStateToHRUMembers() {
  const int n = soilLayerCount_;
  const std::vector<GridMatrix>& grids = step_.memberGrids;
  const std::vector<StackMatrix>& stacks = step_.memberStacks;
  ForEachSpinUpMember([&](int r, int c, int mr, int mc) {
    for (GridMatrix g : grids) g[r][c] = g[mr][mc];
    for (StackMatrix st : stacks)
      if (st != nullptr) std::copy(st[mr][mc], st[mr][mc] + n + 1, st[r][c]);
    for (StackMatrix st : step_.memberSnowStacks)
      std::copy(st[mr][mc], st[mr][mc] + snowLayers_.layerCount + 1, st[r][c]);
  });
}

void UnsaturatedZoneModel::LeadOnStandingWater() {
  const SoilSolverGrids& g = solverContext_.grids;
  if (couplingSubstep_ < 2 || g.standingWater == nullptr || surfaceStorage_ == nullptr ||
      g.directflow == nullptr || g.carriedRunoff == nullptr)
    return;
  const GridMatrix standing = surfaceStorage_;
  ForEachSubbasinCellOnThreads([&](int r, int c, int) {
    if (IsSpinUpMember(r, c)) return;
    const double water = std::max(standing[r][c], 0.0);
    g.directflow[r][c] += water;
    g.carriedRunoff[r][c] += water;
  });
}

void UnsaturatedZoneModel::BookSubStep() {
  const SoilSolverGrids& g = solverContext_.grids;
  const int n = substepCount;
  const bool groundwaterModel = inputs_.groundwaterFlag != 0;
  const bool zoneOne = in_.flowTimes == nullptr || inputs_.surfaceRoutingActive != 0;
  const GridMatrix area = geometry.RelCellArea;
  const GridMatrix previous =
      Statistic(kGlacierStatistic) != nullptr ? previousGlacierFraction_ : nullptr;
  struct Sample {
    ZoneStatistic* statistic;
    GridMatrix grid;
    double factor;  // n for the amounts of a sub-step, 1 for states
  };
  auto sample = [&](int slot, GridMatrix grid, double factor) {
    return Sample{Statistic(slot), grid, factor};
  };
  // The statistics of a cell in the order they are added.
  const Sample samples[] = {
      sample(kStatSB_1_, g.rootZoneContent, 1),
      sample(kStatSB_2_, g.profileWater, 1),
      sample(kStatROOT, g.rootGrid, 1),
      sample(kStatINFEX, g.infiltrationExcess, n),
      sample(kStatGWN, g.recharge, n),
      sample(kStatMACRO, g.macroporeInfiltration, n),
      sample(kStatSUBSTEPS, g.substeps, 1),
      sample(kStatINFILT, g.totalInfiltration, n),
      sample(kStatGWSTAND, g.groundwaterDistance, 1),
      sample(kStatGWIN, groundwaterModel ? g.riverInfiltration : nullptr, n),
      sample(kStatGWEX, groundwaterModel ? g.riverExfiltration : nullptr, n),
      sample(kStatPOND, g.ponding, 1),
      sample(kStatQDRAIN, g.drainageFlow, n),
  };
  ZoneStatistic* resizing = Statistic(kGlacierStatistic);
  ZoneStatistic* thawDepth = heat_.IsOn() ? Statistic(kTemperatureStatistic) : nullptr;
  FlowTimeZoneRecord* const directRecords = directRunoffTimeZones_.Records().data();
  FlowTimeZoneRecord* const interflowRecords = interflowTimeZones_.Records().data();
  ZoneSums& directSums = step_.directZones;
  ZoneSums& interflowSums = step_.interflowZones;
  ZoneSums& baseflowSums = step_.baseflow;
  const bool tracers = tracers_.size() > 1;

  // The cells on the threads: every sum a cell books is exact until the end of the step
  // rounds it once, so the result is the same for any number of threads and processes.
  ForEachSubbasinCellOnThreads([&](int r, int c, int s) {
    const double glacier = g.glacier != nullptr ? std::clamp(g.glacier[r][c], 0.0, 1.0) : 0.0;
    const double w = area != nullptr ? area[r][c] : 1;
    const double k = 1 - glacier;
    const int zone = zoneOne ? 1 : static_cast<int>(in_.flowTimes[r][c]);
    // The flow-time zone's record, by its place in the register.
    const auto direct = static_cast<int>(directRunoffTimeZones_.Zones(0, s) + zone - directRecords);
    const auto inter = static_cast<int>(interflowTimeZones_.Zones(0, s) + zone - interflowRecords);
    double resized = 0;
    if (previous != nullptr) {
      const double old = previous[r][c];
      const double now = g.glacier != nullptr ? g.glacier[r][c] : 0;
      if (old != now && old >= 0 && now >= 0) resized = (old - now) * g.profileWater[r][c];
    }
    CellBaseflow cell;
    cell.groundwaterModel = groundwaterModel;
    cell.exfiltration = g.riverExfiltration != nullptr ? g.riverExfiltration[r][c] : 0;
    cell.baseflow = g.baseflow != nullptr ? g.baseflow[r][c] : 0;
    const double baseflow = BaseflowSample(cell, n);
    // The baseflow as ZoneStatistic::AddCellValue would book it.
    const double a = area != nullptr && area[r][c] > -9999 ? area[r][c] : 1;
    if (glacier < 1) {
      // Water that stood on the surface before goes on with the direct runoff, but was
      // booked where it arose.
      const double carried = g.carriedRunoff != nullptr ? g.carriedRunoff[r][c] : 0;
      const double own = std::max(g.directflow[r][c] - carried, 0.0);  // not below round-off
      const ZoneBooking d = CellRunoffBooking(k, w, own, n);
      const ZoneBooking i = CellRunoffBooking(k, w, g.interflow[r][c], n);
      directSums.Add(direct, d.weightCount, d.runoff, d.weightSum);
      interflowSums.Add(inter, i.weightCount, i.runoff, i.weightSum);
      for (const Sample& x : samples)
        if (x.statistic != nullptr && x.grid != nullptr)
          x.statistic->AddCellValue(r, c, s, x.factor * x.grid[r][c], k);
      if (resizing != nullptr) resizing->AddCellValue(r, c, s, resized, k);
      baseflowSums.Add(s, k, baseflow * a * k, a * k);
      if (tracers) BookTracerCell(r, c, s, w, k, zone, zone);
      if (thawDepth != nullptr && g.thawDepthGrid != nullptr)
        thawDepth->AddCellValue(r, c, s, g.thawDepthGrid[r][c], 1);
    }
    if (glacier > 0) {
      const ZoneBooking b = GlacierizedCellBooking(glacier, w);
      directSums.Add(direct, b.weightCount, b.runoff, b.weightSum);
      interflowSums.Add(inter, b.weightCount, b.runoff, b.weightSum);
      for (const Sample& x : samples)
        if (x.statistic != nullptr && x.grid != nullptr)
          x.statistic->AddCellValue(r, c, s, 0, glacier);
      if (resizing != nullptr) resizing->AddCellValue(r, c, s, resized, glacier);
      baseflowSums.Add(s, glacier, 0.0, a * glacier);
    }
  });
  for (std::size_t t = 1; t < tracers_.size(); ++t)
    tracers_[t].baseflow.AddTo(tracers_[t].records.data(), SumScope::kThisProcess);
}

void UnsaturatedZoneModel::AppendControlPointRows() {
  if (pointBuffers_.empty()) return;
  const SoilSolverGrids& g = solverContext_.grids;
  const int r = parameters_.controlRow;
  const int c = parameters_.controlColumn;
  const int n = soilLayerCount_;
  const ModelDate& d = currentDate;
  const struct {
    int buffer;
    StackMatrix stack;
  } layers[] = {{kPointQbottom, g.qDown},
                {kPointTheta, g.theta},
                {kPointHhyd, g.hydraulicHeads},
                {kTemperaturePointBuffer, HeatRowsWritten() ? g.soilTemperature : nullptr}};
  for (const auto& l : layers) {
    if (l.stack == nullptr) continue;
    ControlPointBuffer& b = pointBuffers_[static_cast<std::size_t>(l.buffer)];
    if (b.rowCount >= b.capacity) WriteControlPointBuffer(PointFileName(l.buffer), b);
    double* v = b.AppendRow(d.year, d.month, d.day, d.hour);
    if (v == nullptr) continue;
    for (int k = 1; k <= n && k < b.valuesPerRow; ++k) v[k] = l.stack[r][c][k];
  }
  WriteControlPointBuffers(true);
  AppendTracerControlRows();
}

void UnsaturatedZoneModel::WriteControlPointBuffers(bool fullOnly) {
  if (pointBuffers_.empty()) return;
  for (int which :
       std::initializer_list<int>{kPointQbottom, kPointTheta, kPointHhyd, kTemperaturePointBuffer,
                                  kPointOtherdata, kPointEtrDetail, kPointInterflow}) {
    if (which == kTemperaturePointBuffer && !HeatRowsWritten()) continue;
    ControlPointBuffer& b = pointBuffers_[static_cast<std::size_t>(which)];
    if (!fullOnly || b.rowCount >= b.capacity) WriteControlPointBuffer(PointFileName(which), b);
  }
}

const std::string& UnsaturatedZoneModel::PointFileName(int buffer) const {
  return buffer == kTemperaturePointBuffer ? heat_.controlPointFile
                                           : parameters_.pointFiles[buffer];
}

void UnsaturatedZoneModel::FinishTimeStep(const ModelDate& date) {
  if (!IsActive()) return;
  // The zones and the runoff arrays come with the tracer set-up.
  GetTotalRunoff();
  if (!riverExchange_.empty())
    ReduceRiverExchangeRecords(riverExchange_.data(), static_cast<int>(riverExchange_.size()));
  ReduceOutletZones();
  ConcentrateRunoff();

  const struct {
    int slot;
    int reduce;
  } closing[] = {{kStatGWSTAND, 1},
                 {kStatGWN, 1},
                 {kStatINFILT, 1},
                 {kStatMACRO, 1},
                 {kStatSUBSTEPS, 1},
                 {kStatSB_1_, 1},
                 {kStatSB_2_, 1},
                 {kGlacierStatistic, 1},
                 {kStatROOT, 1},
                 {kStatINFEX, 1},
                 {kStatQD, 0},
                 {kStatQI, 0},
                 {kStatQB, 0},
                 {kStatGWIN, 1},
                 {kStatGWEX, 1},
                 {kStatQg, 0},
                 {kStatQDRAIN, 1},
                 {kStatPOND, 1},
                 {kTemperatureStatistic, 1}};
  for (const auto& s : closing) {
    if (s.slot == kTemperatureStatistic && !HeatRowsWritten()) continue;
    if (ZoneStatistic* statistic = Statistic(s.slot))
      statistic->FinishStep(date.year, date.month, date.day, date.hour, date.minute, s.reduce);
  }

  for (const auto& [entry, stack] : step_.outputs) {
    if (stack)
      WriteStackOutputs(entry);
    else
      WriteGridOutputs(entry, 1, false);
  }
  FinishTracerStep(date);
  ReportNonConvergence();
}

void UnsaturatedZoneModel::ReportNonConvergence() {
  long unconverged = stepCounters_.unconverged;
  double largest = stepCounters_.largestRemainingChange;
  if (MpiRunning() && mpiSize > 1) {
    long count = 0;
    double change = 0;
    MPI_Reduce(&unconverged, &count, 1, MPI_LONG, MPI_SUM, 0, MPI_COMM_WORLD);
    MPI_Reduce(&largest, &change, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
    unconverged = count;
    largest = change;
  }
  if (mpiRank != 0 || unconverged == 0 || diagnostics_ == nullptr) return;
  const ModelDate& d = currentDate;
  *diagnostics_ << "WARNING: " << moduleName_ << ": on " << d.day << "." << d.month << "." << d.year
                << " " << d.hour << ":" << (d.minute < 10 ? "0" : "") << d.minute
                << " the soil water iteration of " << unconverged
                << " column sub-steps stopped at max_iterations = " << tuning_.maxIterations
                << " with a remaining change of up to " << largest
                << " (max_error = " << tuning_.maxError << ")" << kEndEntry;
}

// ---- end of the run ----

void UnsaturatedZoneModel::FlushBuffers() {
  if (!IsActive()) return;
  WriteControlPointBuffers(false);
  for (int slot : std::initializer_list<int>{
           kStatQD, kStatQI, kStatQB, kStatGWIN, kStatGWEX, kStatQg, kStatSB_1_, kStatSB_2_,
           kGlacierStatistic, kStatROOT, kStatGWSTAND, kStatGWN, kStatINFILT, kStatMACRO,
           kStatSUBSTEPS, kStatINFEX, kStatPOND, kStatQDRAIN})
    if (ZoneStatistic* s = Statistic(slot)) s->FlushRows();
  if (HeatRowsWritten())
    if (ZoneStatistic* s = Statistic(kTemperatureStatistic)) s->FlushRows();
  WriteTracerControlPointBuffers(false);
  for (std::size_t t = 1; t < tracers_.size(); ++t) tracers_[t].statistic->FlushRows();
}

void UnsaturatedZoneModel::FinishRun(bool append) {
  if (IsActive()) {
    // A section that cannot be written is reported by the driver once every process has
    // written what it could.
    if (initialised != 0) WriteState(append);
    reinfiltration_.Free();
    glacierShares_.clear();
    if (initialised != 0) WriteSoilWaterReport(true);
    FreeTracers();
    processFlagsText_.clear();
    if (initialised != 0) WriteControlPointBuffers(false);
    pointBuffers_.clear();
    // The statistics write their buffered rows as they go; then every grid and stack.
    ReleasePreSpinUpGrids(true);
    ReleaseGrids(true);
    step_ = StepState{};
    solverContext_.grids = SoilSolverGrids{};
  }
  ReleaseModule();
}

}  // namespace hydmo
