// The solve of one soil column through one coupling sub-step (see soil_column_solver.h): the
// cell's set-up, then per solver sub-step its phases in order, then the cell's outputs. The
// outputs themselves (soil_column_outputs.cpp) and the cell's dump mode
// (soil_column_dump_cell.cpp) live beside it.
#include "soil/soil_column_solver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "config/irrigation_table.h"
#include "config/land_use_table.h"
#include "config/soil_table.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/missing_value.h"
#include "core/platform.h"
#include "soil/soil_column_dump.h"
#include "soil/soil_column_solver_cell.h"
#include "soil/soil_frost.h"

namespace hydmo {

using column_solve::AddTo;
using column_solve::AppendControlRows;
using column_solve::CellSolve;
using column_solve::CheckDump;
using column_solve::SetTo;
using column_solve::Substep;
using column_solve::TakeDumpSnapshot;
using column_solve::ValueAt;
using column_solve::WriteCellOutputs;
using column_solve::WriteHeatOutputs;
using column_solve::WriteSnowOutputs;
using column_solve::WriteSubstepOutputs;

namespace {

// A layer above this share of its saturated content counts as saturated (groundwater).
constexpr double kSaturatedShare = 0.9995;
// From this iteration on the tolerance is widened by kToleranceWidening.
constexpr int kWideningIteration = 21;
constexpr double kToleranceWidening = 5;
// Iteration count from which a sub-step is reported in the run log.
constexpr int kReportedIterations = 101;
// Solid snow (mm) above which part of the input runs off directly.
constexpr double kSnowRunoffThreshold = 10;
// Ponded water (mm) that makes a lake cell exchange through the lake model.
constexpr double kLakePondingThreshold = 1;
// Sweeps of the redistribution of water above saturation.
constexpr int kRedistributionSweeps = 10;
// Gap below saturation (m³/m³) under which the table stands at the top of its layer.
constexpr double kSaturatedGap = 1e-4;

constexpr int kColumnArrays = 28;
constexpr int kHeatArrays = 19;
// From this heat method on the temperatures take the implicit step.
constexpr int kImplicitHeatMethod = 11;
// The relative conductivity of a frozen layer in the stable step is taken at no less than
// this liquid share.
constexpr double kSmallestStableLiquid = 0.5;

const LandUseRecord* LandUseOf(const SoilSolverContext& context, double code) {
  if (context.landUseTable == nullptr || IsMissingValue(code)) return nullptr;
  const int record = context.landUseIndex.RecordOf(code);
  return record > 0 ? &context.landUseTable[record] : nullptr;
}

// The message of a river-link code that no routed sub-basin carries.
[[noreturn]] void FailRiverLink(DiagnosticsStream* d, int code) {
  if (d != nullptr) {
    std::ostringstream text;
    text << "\n\n -------- error! ---------------------------------------------\n\n"
            "There is a river link \""
         << code
         << "\" from the river link grid\nwhich is not valid for the current routing structure "
            "-> there is no routing \ndescription for a river with code "
         << code << "\n"
         << "Please check your River link grid if there are cells defined as routing link " << code
         << " and replace those values by nodata (-9999).\n"
         << "-------------------------------------------------------------\n\n";
#pragma omp critical(hydmo_diagnostics)
    *d << "FATAL: " << text.str() << kEndEntry;
  }
  ThrowExitCode(exit_codes::kRiverLinkInvalid);
}

// Appends the report of a long iteration to the run log of process 0.
void ReportIterations(DiagnosticsStream* d, const SoilSolverStep& step, int row, int col,
                      int iterations, double error) {
  const std::string name = kRunLogName;
  bool opened = true;
#pragma omp critical(hydmo_iteration_report)
  {
    std::FILE* log = std::fopen(name.c_str(), "a");
    if (log == nullptr) {
      opened = false;
    } else {
      std::fprintf(log, "%2d.%2d., %2d h r=%3d, c=%3d : ziter=%3d, max_err = %lg \n", step.day,
                   step.month, step.hour, row, col, iterations, error);
      std::fclose(log);
    }
  }
  if (opened) return;
  if (d != nullptr) {
#pragma omp critical(hydmo_diagnostics)
    *d << "FATAL: error opening log-file " << name << kEndEntry;
  }
  ThrowExitCode(exit_codes::kLogFileOpen);
}

// The flux grids of a coupling sub-step that the cell's set-up zeroes.
void ZeroCellFluxes(const SoilSolverGrids& g, int r, int c) {
  for (GridMatrix grid :
       {g.drainageFlow, g.riverExfiltration, g.riverInfiltration, g.directflow, g.interflow,
        g.macroporeInfiltration, g.recharge, g.percolation, g.uprise, g.irrigationAmounts,
        g.infiltrationExcess, g.totalInfiltration, g.carriedRunoff})
    SetTo(grid, r, c, 0);
}

// A fully glacierized cell: no soil fluxes, no ponded water, no baseflow.
void ZeroGlacierizedCell(const SoilSolverContext& context, int r, int c) {
  const SoilSolverGrids& g = context.grids;
  ZeroCellFluxes(g, r, c);
  for (GridMatrix grid : g.realTranspiration) SetTo(grid, r, c, 0);
  SetTo(g.realEvaporation, r, c, 0);
  if (g.maxPonding != nullptr) SetTo(g.ponding, r, c, 0);
  if (context.parameters.method == 3) SetTo(g.substeps, r, c, 0);
  SetTo(g.baseflow, r, c, 0);
}

// What the solve does with a cell.
enum class CellTreatment { kPassedOver, kGlacierized, kSolved };

// Cells outside the sub-basins, another process's (outside the exchange row), river cells
// that wait for the exchange row and those of no master response unit are passed over; a
// glacier fraction of 1 makes a cell fully glacierized.
CellTreatment TreatmentOf(const SoilSolverContext& context, const SoilSolverStep& step, int r,
                          int c, bool own) {
  const SoilSolverGrids& g = context.grids;
  const double nodata = context.parameters.nodata;
  const bool zoneCell = g.zone != nullptr && g.zone[r][c] != nodata;
  bool computed = zoneCell && (own || r == step.exchangeRow);
  // A river cell belongs to a link (and waits for the exchange row) only with a link code
  // above 0; any other value leaves the cell to its band.
  if (computed && step.riverCellsInExchangeRow && g.riverLinks != nullptr &&
      g.riverLinks[r][c] > 0 && r != step.exchangeRow)
    computed = false;
  if (!computed) return CellTreatment::kPassedOver;
  const double glacier = std::clamp(ValueAt(g.glacier, r, c, 0.0), 0.0, 1.0);
  const bool master = g.master == nullptr || g.master[r][c] != nodata;
  if (!master) return CellTreatment::kPassedOver;
  return glacier >= 1 ? CellTreatment::kGlacierized : CellTreatment::kSolved;
}

// Solver sub-steps of the coupling sub-step: one, or with method 3 as many as the column's
// stable step asks for.
void CountSolverSubsteps(CellSolve& x) {
  const double couplingSeconds = x.step.couplingSeconds;
  int nw = 1;
  if (x.context.parameters.method == 3) {
    StableStepColumn column;
    column.top = x.cell.top;
    column.tableLevel = ValueAt(x.g.groundwaterLevel, x.r, x.c, x.n);
    column.dz = x.w.column.dz;
    column.theta = x.w.theta;
    column.liquid = x.heatOn ? x.w.liquid : nullptr;
    column.wetted = x.topInput != 0;
    nw = DynamicSubstepCount(x.p, column, couplingSeconds, x.context.parameters.shortestStep);
  }
  const SubstepCounts counts = CombineSubstepCounts(x.heatCount, nw);
  nw = counts.water;
  if (!(couplingSeconds > 0)) nw = 0;
  x.heatPerWater = counts.heatPerWater;
  x.heatStep = couplingSeconds / counts.heat;
  x.heatSubsteps = x.heatPerWater;
  x.heatLength = x.heatStep;
  x.nw = nw;
  x.dt = nw > 0 ? couplingSeconds / nw : 0;
  x.cf = 1000 * x.dt;
}

// The river of the cell and the record of the sub-basin its link names.
void SetUpRiver(CellSolve& x) {
  const SoilSolverGrids& g = x.g;
  const SoilSolverSubbasins& basins = x.context.subbasins;
  const int r = x.r, c = x.c;
  RiverCell& river = x.river;
  river.surfaceWaterInteraction = x.context.parameters.surfaceWaterInteraction;
  river.lakeFlowControl = x.context.parameters.lakeFlowControl;
  river.lakeCell = g.lakeCodes != nullptr && g.lakeCodes[r][c] != x.nodata;
  river.depth = ValueAt(g.riverDepth, r, c, 0.0);
  river.width = ValueAt(g.riverWidth, r, c, 0.0);
  river.kolmation = ValueAt(g.kolmation, r, c, 0.0);
  river.link = ValueAt(g.riverLinks, r, c, x.nodata);
  river.substepCount = static_cast<int>(x.substepCount);
  if (river.link > 0) {
    x.linkCode = static_cast<int>(std::trunc(river.link));
    x.linkValid = x.linkCode >= 1 && x.linkCode <= basins.largestCode &&
                  basins.codeToIndex != nullptr && basins.codeToIndex[x.linkCode] >= 1 &&
                  basins.codeToIndex[x.linkCode] <= basins.largestCode;
    if (x.linkValid && x.step.riverRecords != nullptr)
      river.record = &x.step.riverRecords[basins.codeToIndex[x.linkCode]];
  }
}

// The surface n-factor of the cell: its first land use's value at the day, or that land
// use's freezing or thawing value, or the section's.
double CellNFactor(const CellSolve& x) {
  const SoilHeatSettings& h = x.context.heat;
  NFactorChoice choice;
  choice.defaultFreezing = h.nFactorFreezing;
  choice.defaultThawing = h.nFactorThawing;
  if (x.HasLandUse(1)) {
    if (const LandUseRecord* record = LandUseOf(x.context, x.g.landUse[1][x.r][x.c])) {
      const long index = record - x.context.landUseTable;
      if (x.step.nFactorOfRecord != nullptr) choice.atDay = x.step.nFactorOfRecord[index];
      choice.landUseFreezing = record->Get_nf_freezing();
      choice.landUseThawing = record->Get_nf_thawing();
    }
  }
  return ChooseNFactor(choice, x.boundary.airTemperature);
}

// Liquid share of the water and its derivative, conductivity, latent-heat term and heat
// capacity of the active layers at the column's temperatures and contents.
void ComputeHeatProperties(CellSolve& x) {
  SoilColumnWorkspace& w = x.w;
  const SoilHeatSettings& h = x.context.heat;
  const int top = x.cell.top;
  x.soil->GetLiquidFractions(0, w.liquid, w.latent, w.temperature, w.theta);
  const SoilRecord* snowType = x.snowOn ? x.context.column.snowType : nullptr;
  if (snowType != nullptr)
    snowType->GetLiquidFractions(-x.S, w.liquid, w.latent, w.temperature, w.theta);
  ComputeColumnThermalConductivity(x.p, top, w.liquid, w.theta, h.constants, w.conductivity,
                                   &w.conductivityMemo);
  ComputeColumnLatentHeat(top, x.n, w.theta, w.thetaR, h.constants, w.latent);
  x.soil->ComputeFreezingCoefficients(0, w.temperature, w.capacity, w.liquid, w.latent, w.theta,
                                      h.constants.waterDensity, h.waterHeatCapacity,
                                      h.iceHeatCapacity0, h.iceHeatCapacity20);
  if (snowType != nullptr) {
    snowType->ComputeFreezingCoefficients(-x.S, w.temperature, w.capacity, w.liquid, w.latent,
                                          w.theta, h.constants.waterDensity, h.waterHeatCapacity,
                                          h.iceHeatCapacity0, h.iceHeatCapacity20);
  }
}

// ---- layered snow ----

// After the snow levels changed: no water is kept in the totals of level 0, `top` follows
// the contiguous snow on the soil, the uppermost level is noted, and the elevations of the
// layers follow their thicknesses up from the surface.
void AfterSnowChange(CellSolve& x) {
  SnowLevels& v = x.snow;
  v.solid[0] = v.liquid[0] = 0;
  const int top = -ContiguousSnowLevels(x.S, v.solid);
  x.cell.top = top;
  SetTo(x.g.upperSnowLayer, x.r, x.c, top + x.S + 1);
  SoilColumn& col = x.w.column;
  for (int k = 0; k >= top + 1; --k) col.z[k - 1] = col.z[k] + col.dz[k];
}

// The snow part of the column from the cell's snow levels (after the soil's temperatures
// are in): the type's contents and nominal thicknesses, the stacks' heads, fluxes and
// temperatures, then the layers of the cell's snow and `top`.
void SetUpSnow(CellSolve& x) {
  const SoilSolverGrids& g = x.g;
  SoilColumnWorkspace& w = x.w;
  SoilColumn& col = w.column;
  const SoilRecord& type = *x.context.column.snowType;
  const int r = x.r, c = x.c, S = x.S;
  SnowLevels& v = x.snow;
  v.n = S;
  v.solid = g.snowLayerSolid[r][c];
  v.liquid = g.snowLayerLiquid[r][c];
  v.density = g.snowLayerDensity[r][c];
  v.theta = w.theta - S;
  v.thetaS = col.thetaS - S;
  v.dz = col.dz - S;
  v.share = w.liquid - S;
  v.temperature = w.temperature - S;
  for (int i = 0; i <= S; ++i) {
    const int k = i - S;
    if (i >= 1) {
      col.thetaS[k] = type.theta_sat[i];
      col.thetaL[k] = w.thetaR[k] = type.theta_res[i];
      col.dz[k] = type.thickness[i];
      col.head[k] = g.snowLayerHeads[r][c][i];
      w.temperature[k] = g.snowLayerTemperature[r][c][i];
    }
    // The flux through the soil surface (index 0) is the soil's.
    if (i < S) col.q[k] = g.snowLayerFluxes[r][c][i];
  }
  const int upper = SetUpSnowLevels(type, v, g.snowLayerThickness[r][c]);
  AfterSnowChange(x);
  SetTo(g.upperSnowLayer, r, c, upper);
}

// The surface of the column: under snow with an energy balance of the snow model the
// snow's surface temperature and n-factor, else the air's with the cell's n-factor.
void UpdateSnowSurface(CellSolve& x) {
  HeatBoundary& b = x.boundary;
  b.surfaceTemperature = kNoHeatValue;
  b.nFactor = x.cellNFactor;
  const SoilSolverGrids& g = x.g;
  if (!x.snowOn || g.energyBalance == nullptr || x.cell.top >= 0) return;
  const SoilHeatSettings& h = x.context.heat;
  SnowSurfaceInput in;
  in.energy = g.energyBalance[x.r][x.c];
  in.hasSurfaceTemperature = g.snowSurfaceTemperature != nullptr;
  in.surfaceKelvin = ValueAt(g.snowSurfaceTemperature, x.r, x.c, 0.0);
  in.airTemperature = b.airTemperature;
  in.stepMinutes = x.context.snow.stepMinutes;
  in.nFactorFreezing = h.nFactorFreezing;
  in.nFactorThawing = h.nFactorThawing;
  in.waterHeatCapacity = h.waterHeatCapacity;
  in.iceHeatCapacity = h.iceHeatCapacity0;
  const SnowSurface surface = SurfaceTemperatureUnderSnow(in, x.cell.top, x.snow, x.w.conductivity);
  // What a single layer cannot take is not given to it.
  if (surface.energy != in.energy) g.energyBalance[x.r][x.c] = surface.energy;
  b.surfaceTemperature = surface.temperature;
  b.nFactor = surface.nFactor;
  x.dumpSurface = surface.temperature;
}

// The cell's temperatures and liquid shares, its boundary, and the heat pass over the whole
// time step that gives the count of heat sub-steps; the temperatures stay as they are.
void SetUpHeat(CellSolve& x) {
  const SoilSolverGrids& g = x.g;
  SoilColumnWorkspace& w = x.w;
  const SoilHeatSettings& h = x.context.heat;
  const int r = x.r, c = x.c, n = x.n;
  for (int k = 0; k <= n; ++k) {
    w.temperature[k] = g.soilTemperature[r][c][k];
    w.liquid[k] = g.liquidFraction != nullptr ? g.liquidFraction[r][c][k] : 1.0;
  }
  // The stored conductivities belong to the previous cell's soil.
  w.conductivityMemo.Forget(-x.S, n);
  x.boundary = CellHeatBoundary(g, r, c, HeatBoundary{});
  x.cellNFactor = CellNFactor(x);
  x.boundary.nFactor = x.cellNFactor;
  if (x.snowOn) SetUpSnow(x);

  ComputeHeatProperties(x);
  UpdateSnowSurface(x);
  const int top = x.cell.top;
  ComputeColumnHeatFluxes(top, n, w.conductivity, w.column.dz, w.temperature, x.boundary,
                          w.heatFlux);
  ComputeColumnHeatContentChange(top, n, w.heatFlux, w.column.dz, w.capacity, h.stepSeconds,
                                 w.heatChange);
  // The pass's plain update would change a copy only: the change itself decides.
  const double d = 0.25 * (x.boundary.airTemperature - w.temperature[top + 1]);
  x.heatCount = HeatSubstepCount(w.heatChange[top + 1], d, h.stepSeconds, h.shortestStep,
                                 h.longestStep, n - (top + 1));
}

// The cell's soil, column, sub-step count, river and the scalars of its sub-steps.
void SetUpCell(CellSolve& x) {
  const SoilSolverGrids& g = x.g;
  const int r = x.r, c = x.c, n = x.n;
  x.irrigation = g.irrigationAmounts != nullptr
                     ? IrrigationRecordAt(x.context.irrigationTable,
                                          ValueAt(g.irrigationCodes, r, c, x.nodata))
                     : nullptr;
  // What the cell's well applied in the step stands in the amount grid until the first
  // coupling sub-step clears it.
  x.wellWater = 0;
  if (x.step.firstCouplingSubstep && x.irrigation != nullptr &&
      x.irrigation->origin == kFromGroundwater) {
    const double amount = g.irrigationAmounts[r][c];
    if (std::isfinite(amount) && amount > 0) x.wellWater = amount;
  }
  ZeroCellFluxes(g, r, c);
  const int zoneCode = static_cast<int>(g.zone[r][c]);
  const SoilSolverSubbasins& basins = x.context.subbasins;
  x.zoneIndex = basins.codeToIndex != nullptr && zoneCode >= 0 && zoneCode <= basins.largestCode
                    ? basins.codeToIndex[zoneCode]
                    : 0;
  const int soilIndex = static_cast<int>(g.soilTypes[r][c]);
  x.soil = &x.context.soilTable[soilIndex];
  const SoilRecord& soil = *x.soil;
  x.p = x.context.column;
  x.p.soil = x.soil;
  const double drainSpacing =
      g.drainageDepth != nullptr ? ValueAt(g.drainageDistance, r, c, 0.0) : 0.0;

  SoilColumn& col = x.w.column;
  double* theta = x.w.theta;
  for (int k = 0; k <= n; ++k) {
    col.dz[k] = soil.thickness[k];
    col.thetaS[k] = soil.theta_sat[k];
    col.thetaL[k] = soil.theta_res[k];
    x.w.thetaR[k] = soil.theta_res[k];
    theta[k] = g.theta[r][c][k];
    col.head[k] = g.hydraulicHeads[r][c][k];
    col.z[k] = g.geodeticHeads[r][c][k];
    col.q[k] = g.qDown[r][c][k];
  }

  x.substepCount = x.context.parameters.substepCount > 0 ? x.context.parameters.substepCount : 1;
  x.topInput = ValueAt(g.topInput, r, c, 0.0);
  // The crust admitted the standing water first: the top input holds as much of it as it
  // can, and the rest joins the silting-up runoff, both spread over the coupling sub-steps.
  if (g.standingWater != nullptr && g.siltingUp != nullptr && !g.siltingUpIsStorage) {
    const double standing = std::max(g.standingWater[r][c], 0.0);
    const double admitted = std::min(standing, std::max(x.topInput, 0.0));
    x.standingInput = admitted / x.substepCount;
    x.standingPassing = (standing - admitted) / x.substepCount;
  }
  x.cell.top = 0;
  col.liquid = x.heatOn ? x.w.liquid : nullptr;
  if (x.heatOn) SetUpHeat(x);
  CountSolverSubsteps(x);

  x.ponding = g.maxPonding != nullptr && g.maxPonding[r][c] > 0;
  x.maxPonding = x.ponding ? g.maxPonding[r][c] : 0;
  x.pond = ValueAt(g.ponding, r, c, 0.0);
  x.baseflowRate = x.groundwaterModel ? ValueAt(g.baseflow, r, c, 0.0) : 0.0;
  x.baseflowOwed = x.groundwaterModel ? ValueAt(g.baseflowOwed, r, c, 0.0) / 1000 : 0.0;

  SetUpRiver(x);

  SoilColumnCell& cell = x.cell;
  cell.slope = ValueAt(g.slope, r, c, 0.0);
  cell.drainageDensity = x.SubbasinValue(&SubbasinParameterTable::channelNetworkDensity);
  cell.drains = g.drainageDepth != nullptr;
  cell.drainageLevel = static_cast<int>(ValueAt(g.drainageLevel, r, c, 0.0));
  cell.drainSpacing = drainSpacing;
  cell.cellSize = x.context.parameters.cellSize;
  if (g.thawDepth != nullptr && !IsMissingValue(g.thawDepth[r][c])) {
    cell.permafrost = true;
    cell.thawDepth = g.thawDepth[r][c];
  }
  cell.dt = x.dt;
  x.small = UsesSmallRedistribution(n, x.layeredSnow);
}

// The well's water of the step leaves the column before its first sub-step, from the
// saturated layers that "Max_Pumping" counted at the end of the previous step; a solute
// keeps its concentration in the water that stays.
void DrawWellWater(CellSolve& x, bool solutes) {
  SoilColumnWorkspace& w = x.w;
  const int n = x.n;
  const int table = std::clamp(static_cast<int>(ValueAt(x.g.groundwaterLevel, x.r, x.c, n)), 1, n);
  std::fill_n(w.wellWater, n + 1, 0.0);
  TakeWellWater(*x.soil, table, w.theta, x.wellWater / 1000, w.wellWater);
  if (!solutes) return;
  const SoilSoluteGrids& s = x.context.solutes;
  for (int t = 1; t <= s.count; ++t) {
    if (s.tracers[static_cast<size_t>(t)].evaporating) continue;
    double* amount = w.solutes.Column(t);
    for (int k = 1; k <= n; ++k) {
      if (!(w.wellWater[k] > 0)) continue;
      const double before = w.theta[k] + w.wellWater[k] / w.column.dz[k];
      amount[k] *= before > 0 ? w.theta[k] / before : 0;
    }
  }
}

// Input split: this sub-step's share of the step's transpiration demand, water at the
// top, soil evaporation demand and silting-up runoff; the sub-step's arrays cleared and
// its clay layer found.
void SplitInputs(CellSolve& x, Substep& s) {
  const SoilSolverGrids& g = x.g;
  SoilColumnWorkspace& w = x.w;
  const int r = x.r, c = x.c, n = x.n;
  const double parts = x.parts;
  for (int k = 0; k <= x.landUse; ++k) {
    const size_t kk = static_cast<size_t>(k);
    w.potential[k] = kk < g.potentialTranspiration.size() && g.potentialTranspiration[kk] != nullptr
                         ? g.potentialTranspiration[kk][r][c] / x.substepCount / parts
                         : 0;
    w.real[k] = 0;
  }
  s.input = x.topInput / x.substepCount / parts;
  s.evaporationDemand = ValueAt(g.potentialEvaporation, r, c, 0.0) / x.substepCount / parts;
  // The surface storage is the water standing there now; the silting-up runoff is the
  // step's, spread over its coupling sub-steps like the top input.
  if (g.siltingUp != nullptr)
    s.siltingRunoff = g.siltingUp[r][c] / (g.siltingUpIsStorage ? 1 : x.substepCount) / parts;
  s.carriedInput = x.standingInput / parts;
  s.carriedPassing = x.standingPassing / parts;
  s.siltingRunoff += s.carriedPassing;

  SoilColumn& col = w.column;
  for (int k = -x.S; k <= n; ++k) {
    w.extraction[k] = w.evaporation[k] = w.inflowGw[k] = w.outflowGw[k] = 0;
    col.qi[k] = w.etrDetail[k] = col.q[k] = col.ri[k] = col.ro[k] = 0;
    w.uptake[k] = w.soilEvaporation[k] = 0;
  }
  for (int k = 1; k <= n; ++k) s.startWater += w.theta[k] * col.dz[k];

  x.cell.clayLayer = -9999;
  const double clayDepth = ValueAt(g.clayDepth, r, c, 0.0);
  if (clayDepth > 0) {
    double depth = 0;
    for (int k = 1; k <= n; ++k) {
      depth += col.dz[k];
      if (depth >= clayDepth) {
        x.cell.clayLayer = k;
        break;
      }
    }
  }
}

// Ponding: part of the water from a snow pack runs off directly; ponded water (or the
// silting-up storage) serves the transpiration first and then joins the water at the top.
void PondInput(CellSolve& x, Substep& s) {
  const SoilSolverGrids& g = x.g;
  SoilColumnWorkspace& w = x.w;
  const int r = x.r, c = x.c;
  if (!x.layeredSnow && g.snowSolid != nullptr && g.snowSolid[r][c] > kSnowRunoffThreshold &&
      s.input > 0) {
    s.snowRunoff = s.input * x.SubbasinValue(&SubbasinParameterTable::snowRunoffFraction);
    s.input -= s.snowRunoff;
  }
  if (x.context.solutes.count > 0)
    x.w.solutes.AddAtSurface(x.context.solutes, r, c,
                             {x.ponding, x.pond, s.snowRunoff, s.input, s.siltingRunoff,
                              g.siltingUp != nullptr && g.siltingUpIsStorage, 0});
  auto serveTranspiration = [&](double& store) {
    for (int k = 1; k <= x.landUse; ++k) {
      if (!x.HasLandUse(k)) continue;
      const double take = std::min(w.potential[k], store);
      store -= take;
      w.real[k] += take;
      w.potential[k] -= take;
    }
  };
  if (x.ponding) {
    // The standing water joins the pond with the rest.
    s.carriedInput += g.siltingUpIsStorage ? s.siltingRunoff : s.carriedPassing;
    s.carriedPassing = 0;
    x.pond += s.snowRunoff + s.siltingRunoff;
    serveTranspiration(x.pond);
    x.pond += s.input;
    s.input = x.pond;
    s.snowRunoff = 0;
    s.siltingRunoff = 0;
  } else if (g.siltingUp != nullptr && g.siltingUpIsStorage) {
    serveTranspiration(s.siltingRunoff);
    s.input += s.siltingRunoff;
    s.carriedInput += s.siltingRunoff;
    s.siltingRunoff = 0;
  }
}

// Macropores: the rate into the soil, less what the macropores take (not on a lake cell
// that exchanges through the lake model, nor with a layered-snow switch above 1).
void FillMacropores(CellSolve& x, Substep& s) {
  s.topRate = s.input / x.cf;
  // A flow control other than 0 and 1 leaves every cell to the lake model.
  const int flowControl = x.river.lakeFlowControl;
  const bool lakeCheck = (flowControl != 0 && flowControl != 1) ||
                         (flowControl == 1 && x.river.lakeCell && x.pond >= kLakePondingThreshold);
  const int snowSwitch = x.context.parameters.layeredSnowSwitch;
  SoilColumnWorkspace& w = x.w;
  // Nor under snow layers.
  const bool underSnow =
      x.layeredSnow && x.g.upperSnowLayer != nullptr && x.g.upperSnowLayer[x.r][x.c] <= x.S;
  if (!lakeCheck && (snowSwitch == 0 || snowSwitch == 1) && !underSnow) {
    s.macropores = ComputeColumnMacropores(*x.soil, x.n, w.column.dz, w.column.thetaS, x.cf,
                                           s.topRate, w.theta, w.macroCapacity, w.macroRate);
  } else {
    // No macropore water in this sub-step (the heat step reads the rates).
    std::fill(w.macroRate, w.macroRate + x.n + 1, 0.0);
  }
}

// Uptake: root water uptake of every land-use layer and soil evaporation; roots below the
// table draw on the layers from the table down.
void TakeUpWater(CellSolve& x, Substep& s) {
  const SoilSolverGrids& g = x.g;
  SoilColumnWorkspace& w = x.w;
  SoilColumn& col = w.column;
  double* theta = w.theta;
  const SoilRecord& soil = *x.soil;
  const int r = x.r, c = x.c, n = x.n;
  const double dt = x.dt, cf = x.cf;
  const int table = std::clamp(static_cast<int>(ValueAt(g.groundwaterLevel, r, c, n)), 1, n);
  s.table = table;
  int lastValid = 0;
  for (int k = 1; k <= x.landUse; ++k) {
    if (x.HasLandUse(k))
      lastValid = k;
    else
      break;
  }
  if (x.context.parameters.soilEvaporationFromLayer1 && x.landUse >= 1) {
    // Layer 1's potential is the cell's whole: the soil evaporates the bare share of what
    // snow, intercepted and ponded water left of it, and not another share beside theirs.
    const double cover = g.coverage.size() > 1 ? ValueAt(g.coverage[1], r, c, 1.0) : 1.0;
    s.evaporationDemand = (1 - cover) * w.potential[1];
  }
  for (int k = 1; k <= x.landUse; ++k) {
    const size_t kk = static_cast<size_t>(k);
    if (!x.HasLandUse(k)) continue;
    RootWaterUptake uptake;
    if (const LandUseRecord* record = LandUseOf(x.context, g.landUse[kk][r][c])) {
      uptake.rootDist = record->GetRootDist();
      uptake.hReduDry = record->GetHReduDry();
      uptake.tReduWet = record->GetTReduWet();
      uptake.limitReduWet = record->GetLimitReduWet();
    }
    const double share = kk < g.coverage.size() ? ValueAt(g.coverage[kk], r, c, 1.0) : 1.0;
    const double rootGrid = kk < g.rootDepth.size() ? ValueAt(g.rootDepth[kk], r, c, 0.0) : 0.0;
    x.largestRoot = std::max(x.largestRoot, rootGrid);
    double rootDepth = rootGrid;
    const TranspirationArrays arrays{col.dz,       col.z,         col.thetaS,     col.thetaL,
                                     theta,        col.liquid,    w.rootFraction, w.rootWeight,
                                     w.extraction, w.evaporation, w.etrDetail};
    const double evaporation0 = k == lastValid ? s.evaporationDemand / cf : 0;
    const int roots = DistributeColumnTranspiration(soil, n, uptake, arrays, rootDepth, share,
                                                    w.potential[k] / cf, evaporation0,
                                                    soil.EvapMaxDepth, table, dt);
    x.lastRoots = roots;
    double taken = 0;  // m of water
    for (int j = 1; j <= roots; ++j) {
      if (j > table) {
        // Below the table the roots draw on the layers from the table down.
        const double limit = soil.FieldCapacity(table);
        double demand = dt * w.extraction[j];
        for (int l = table; l <= roots && demand > 0; ++l) {
          if (theta[l] <= limit) break;
          const double available = (theta[l] - limit) * col.dz[l];
          const double give = std::min(available, demand);
          theta[l] = give < available ? theta[l] - give / col.dz[l] : limit;
          w.uptake[l] += give / dt;
          taken += give;
          demand -= give;
        }
      } else {
        const double before = theta[j];
        theta[j] -= dt * w.extraction[j] / col.dz[j];
        if (theta[j] < 0) theta[j] = j == 1 ? 0 : std::min(w.thetaR[j], before);
        const double give = (before - theta[j]) * col.dz[j];
        w.uptake[j] += give / dt;
        taken += give;
      }
    }
    double evaporated = 0;
    for (int j = 1; j <= std::max(roots, 1) && w.evaporation[j] > 0; ++j) {
      const double before = theta[j];
      theta[j] = std::max(theta[j] - dt * w.evaporation[j] / col.dz[j], 0.0);
      const double give = (before - theta[j]) * col.dz[j];
      w.soilEvaporation[j] += give / dt;
      evaporated += give;
      s.deepestEvaporation = std::max(s.deepestEvaporation, j);
    }
    w.real[k] += 1000 * taken;
    s.soilEvaporation += 1000 * evaporated;
  }
  double realTotal = s.soilEvaporation;
  for (int k = 1; k <= x.landUse; ++k) realTotal += w.real[k];
  w.real[0] = realTotal;
}

// Exchange with the groundwater model: a negative baseflow fills the column from below
// (what does not fit runs off), a positive one drains the layers from the table down to
// field capacity; the table layer follows. Where those layers cannot give it, the table
// the groundwater model drained is perched on them: the wet layers above give the rest.
// What the column cannot give at all, the groundwater model holds already: the column
// owes it and gives it first in the sub-steps that follow.
void ExchangeWithGroundwater(CellSolve& x, Substep& s) {
  const SoilSolverGrids& g = x.g;
  SoilColumnWorkspace& w = x.w;
  SoilColumn& col = w.column;
  double* theta = w.theta;
  const int r = x.r, c = x.c, n = x.n;
  const double dt = x.dt;
  double thetaAtTable = ValueAt(g.thetaAtTable, r, c, 0.0);
  x.tableAtStart = col.z[0] + ValueAt(g.groundwaterDistance, r, c, 0.0);
  const double demand = x.groundwaterModel ? x.baseflowRate + x.baseflowOwed / dt : 0;
  double b = demand;
  x.baseflowOwed = 0;
  double exchanged = 0;  // m/s, positive out of the column
  if (b < 0) {
    double need = -b;
    int k = n;
    while (k >= 1 && theta[k] > kSaturatedShare * col.thetaS[k]) --k;
    for (; k >= 1 && need > 0; --k) {
      const double room = (col.thetaS[k] - theta[k]) * col.dz[k] / dt;
      if (room >= need) {
        theta[k] += dt * need / col.dz[k];
        w.inflowGw[k] += need;
        need = 0;
      } else {
        theta[k] = col.thetaS[k];
        w.inflowGw[k] += room;
        need -= room;
      }
      thetaAtTable = theta[k];
    }
    if (need > 0) w.inflowGw[0] += need;
    exchanged = b;
    s.baseflowGiven = b;
    b = 0;
  }
  int G = 0;
  if (x.groundwaterModel) {
    for (int k = n; k >= 1; --k)
      if (theta[k] <= kSaturatedShare * col.thetaS[k]) {
        G = k;
        break;
      }
  } else {
    G = s.table;
  }
  if (G < 1) G = 1;
  thetaAtTable = theta[G];
  if (b >= 0) {
    // Layer k gives what it holds above the content floor, up to the rest of b; true when
    // that covered the rest.
    const auto giveAbove = [&](int k, double floor) {
      if (theta[k] <= floor) return false;
      const double available = (theta[k] - floor) * col.dz[k] / dt;
      const double give = std::min(available, b);
      theta[k] = available >= b ? theta[k] - dt * b / col.dz[k] : floor;
      w.outflowGw[k] += give;
      exchanged += give;
      b = available >= b ? 0 : b - available;
      return b == 0;
    };
    const auto giveAboveFieldCapacity = [&](int k) {
      return giveAbove(k, x.soil->FieldCapacity(k));
    };
    const int table = G;
    for (int k = G; k <= n; ++k) {
      if (giveAboveFieldCapacity(k)) {
        G = k;
        break;
      }
      G = k + 1;
    }
    // The groundwater model has moved this water on already: left in the column it
    // would be counted twice.
    for (int k = table - 1; k >= 1 && b > 0; --k) giveAboveFieldCapacity(k);
    // Nor may it come from nowhere: what the water above field capacity could not cover,
    // the layers give from below it, down to their lowest content, from the table down,
    // then upward. Only a column at its lowest content owes a rest.
    for (int k = table; k <= n && b > 0; ++k) giveAbove(k, col.thetaL[k]);
    for (int k = table - 1; k >= 1 && b > 0; --k) giveAbove(k, col.thetaL[k]);
    s.baseflowRest = b;
    s.baseflowGiven = demand - b;
    x.baseflowOwed = b * dt;
    G = std::min(G, n);
    thetaAtTable = theta[G];
  }
  x.baseflowAmount += x.cf * exchanged;
  s.G = G;
  s.thetaAtTable = thetaAtTable;
}

// Heat: the sub-steps of this solver sub-step, explicit (flux, change and the bounded
// update) below the implicit methods, else the implicit step.
void AdvanceHeat(CellSolve& x) {
  SoilColumnWorkspace& w = x.w;
  const SoilColumn& col = w.column;
  const SoilHeatSettings& h = x.context.heat;
  const int top = x.cell.top, n = x.n;
  double* t = w.temperature;
  const double heatStep = x.heatLength;
  SoilSolverCounters& counters = w.counters;
  for (int i = 0; i < x.heatSubsteps; ++i) {
    ++counters.heatSubsteps;
    ComputeHeatProperties(x);
    UpdateSnowSurface(x);
    bool unchanged = false;
    if (h.method < kImplicitHeatMethod) {
      std::copy(t + top, t + n + 1, w.reference + top);
      ComputeColumnHeatFluxes(top, n, w.conductivity, col.dz, t, x.boundary, w.heatFlux);
      ComputeColumnHeatContentChange(top, n, w.heatFlux, col.dz, w.capacity, heatStep,
                                     w.heatChange);
      ClampColumnTemperature(top, n, t, w.reference, w.heatChange, w.heatFlux, x.boundary, true);
      unchanged = std::equal(t + top + 1, t + n + 1, w.reference + top + 1);
    } else {
      SolveColumnTemperature(top, n, h.method, w.conductivity, w.capacity, col.dz, t, heatStep,
                             x.boundary, w.macroRate, col.q, w.heatWork, w.nextTemperature);
      unchanged = std::equal(t + top + 1, t + n + 1, w.nextTemperature + top + 1);
      std::copy(w.nextTemperature + top + 1, w.nextTemperature + n + 1, t + top + 1);
    }
    // Contents and snow stay as they are through the heat sub-steps: a sub-step that left
    // every temperature as it was (so its liquid shares too) starts the next one from the
    // same state, which would repeat it to the bit. The rest are not run.
    if (unchanged && x.context.heat.skipUnchanged) {
      const int rest = x.heatSubsteps - i - 1;
      counters.heatSubsteps += rest;
      counters.heatSubstepsSkipped += rest;
      break;
    }
  }
}

// Snow before the iteration: the drained water fills soil layers 1 and 2 up to
// saturation, the rest leaves the cell as the snow outflow of the sub-step.
void DrainSnowBeforeIteration(CellSolve& x, Substep& s) {
  if (!x.snowOn) return;
  double drained = DrainSnowLayers(x.context.snow.drainage, x.snow);
  AfterSnowChange(x);
  SoilColumn& col = x.w.column;
  double* theta = x.w.theta;
  for (int k = 1; k <= std::min(2, x.n) && drained > 0; ++k) {
    const double room = std::max((col.thetaS[k] - theta[k]) * col.dz[k] * 1000, 0.0);
    const double take = std::min(room, drained);
    theta[k] += take / 1000 / col.dz[k];
    s.snowFill += take / 1000;
    drained -= take;
  }
  s.snowOutflow = drained;
}

// Snow after the iteration: what drains joins the snow outflow of the sub-step, which the
// cell keeps for its direct runoff.
void DrainSnowAfterIteration(CellSolve& x, Substep& s) {
  if (!x.snowOn) return;
  s.snowOutflow += DrainSnowLayers(x.context.snow.drainage, x.snow);
  AfterSnowChange(x);
  if (s.snowOutflow > 0) x.snowOutflow += s.snowOutflow;
}

// The lateral outflow of the snow layers of the iteration: ponded where the cell ponds,
// else direct snow runoff.
void MoveLateralSnowOutflow(CellSolve& x, Substep& s) {
  if (!x.snowOn || !s.snowCovered) return;
  double lateral = 0;
  for (int k = s.iterationTop + 1; k <= 0; ++k) lateral += x.w.column.qi[k];
  const double amount = x.cf * lateral;
  if (x.ponding)
    x.pond += amount;
  else
    s.snowRunoff += amount;
  x.lateralSnow += amount;
}

// Picard iteration of the Richards equation until the largest change of the contents is
// within the tolerance (widened from kWideningIteration on) or the iteration limit is
// reached; the column keeps the content of the last balance.
void IteratePicard(CellSolve& x, Substep& s) {
  SoilColumnWorkspace& w = x.w;
  SoilColumn& col = w.column;
  double* theta = w.theta;
  const int n = x.n;
  const double dt = x.dt;
  const SoilColumnParameters& p = x.p;
  const SoilColumnCell& cell = x.cell;
  const SoilTuningParameters& tuning = x.context.tuning;
  const SoilColumnOverrides& overrides = x.context.overrides;
  const int interaction = x.context.parameters.surfaceWaterInteraction;
  const RedistributionExchange exchange{x.groundwaterModel && interaction > 1,
                                        x.groundwaterModel && interaction > 0};
  RiverCell* river = x.groundwaterModel ? &x.river : nullptr;

  for (int k = -x.S; k <= n; ++k) col.theta0[k] = col.thetaK[k] = col.thetaNew[k] = theta[k];
  s.snowCovered = cell.top < 0;
  s.iterationTop = cell.top;
  x.cell.groundwaterLayer = s.G;
  x.cell.lowestLayer = s.deepestEvaporation;
  x.cell.groundwaterDistance = ValueAt(x.g.groundwaterDistance, x.r, x.c, 0.0);
  x.river.pondingStorage = x.pond;
  int m = 0;
  int relaxation = 0;
  double tolerance = tuning.maxError;
  double err = 0;
  do {
    ComputeColumnHeads(p, col, cell, m, &x.lastMeanSuction);
    ComputeColumnFluxes(p, col, cell, s.topRate, river, s.totals, overrides.darcy);
    if (x.small)
      RedistributeColumnWaterSmall(p, col, cell, kRedistributionSweeps, exchange, s.totals);
    else
      RedistributeColumnWater(p, col, cell, kRedistributionSweeps, exchange, s.totals);
    ++m;
    if (m == kWideningIteration) tolerance = kToleranceWidening * tuning.maxError;
    err = overrides.saturationUpdate != nullptr
              ? (*overrides.saturationUpdate)(p, col, cell, m, relaxation).largestChange
              : UpdateColumnSaturation(p, col, cell, m, relaxation).largestChange;
  } while (err > tolerance && static_cast<double>(m) < tuning.maxIterations);
  s.iterations = m;
  s.error = err;
  s.converged = !(err > tolerance);
  // The column keeps the content of the last balance, which closes with the last fluxes
  // (the relaxed iterate only fed the heads and conductivities).
  for (int k = cell.top + 1; k <= n; ++k) {
    const double balance =
        col.theta0[k] +
        (col.q[k] - col.q[k - 1] - col.qi[k] - col.ro[k] + col.ri[k]) * dt / col.dz[k];
    const double clamped = std::clamp(balance, 0.0, 1.0);
    // The balance of the profile is the soil's.
    if (k >= 1) s.clampWater += (clamped - balance) * col.dz[k];
    theta[k] = clamped;
  }
}

// The cell's river re-infiltration into the record of the linked sub-basin (a rate over
// the coupling sub-step: a part of it adds its rate times its share), and the report of a
// long iteration.
void BookIteration(CellSolve& x, const Substep& s) {
  if (x.groundwaterModel && x.context.parameters.surfaceWaterInteraction >= 2 && x.river.link > 0) {
    if (!x.linkValid) FailRiverLink(x.context.diagnostics, x.linkCode);
    if (x.river.record != nullptr) {
      // The river gives what the layers received and what the cell gave back of it.
      const double size = x.cell.cellSize;
#pragma omp critical(hydmo_river_exchange)
      {
        x.river.record->reinfiltration_m3s +=
            (s.totals.reinfiltration + s.totals.returned) * size * size / x.parts;
        x.river.record->returned_m3s += s.totals.returned * size * size / x.parts;
      }
    }
  }
  if (s.iterations >= kReportedIterations && x.context.parameters.rank == 0)
    ReportIterations(x.context.diagnostics, x.step, x.r, x.c, s.iterations, s.error);
}

// Groundwater table: the content of the table layer after the iteration's fluxes, the
// elevation of the table within its layer and the water its move binds or releases.
void MoveGroundwaterTable(CellSolve& x, Substep& s) {
  SoilColumnWorkspace& w = x.w;
  SoilColumn& col = w.column;
  const int G = s.G;
  const double dt = x.dt;
  const double tableFc = x.soil->FieldCapacity(G);
  {
    double t = col.q[G - 1] + w.uptake[G] + w.soilEvaporation[G] + col.qi[G] - col.ri[G];
    if (x.groundwaterModel) t += col.ro[G];
    if (t > 0) s.thetaAtTable = std::max(s.thetaAtTable - dt * t / col.dz[G], tableFc);
  }
  const double thetaAtTable = s.thetaAtTable;
  double zgw = 0;
  if (G == 1 && w.theta[1] > kSaturatedShare * col.thetaS[1]) {
    zgw = col.z[0];
  } else {
    if (col.thetaS[G] - thetaAtTable > kSaturatedGap)
      zgw = thetaAtTable > tableFc
                ? col.z[G] + (thetaAtTable - tableFc) * col.dz[G] / (col.thetaS[G] - tableFc)
                : col.z[G];
    else
      zgw = col.z[G - 1];
    zgw = std::max(zgw, col.z[G]);
    if (G >= 2) zgw = std::min(zgw, col.z[G - 1]);
  }
  x.tableNow = zgw;

  // The storage change of the table is recharge (positive) or capillary rise.
  GroundwaterTableMove move;
  move.external = x.context.parameters.externalGroundwaterTable;
  move.groundwaterModel = x.groundwaterModel;
  move.oldTable = x.tableAtStart;
  move.newTable = zgw;
  move.oldLayer = s.table;
  move.newLayer = G;
  move.baseflow = s.baseflowGiven;
  move.reinfiltration = s.totals.reinfiltration;
  move.exfiltration = s.totals.exfiltration;
  move.dt = dt;
  move.g = x.cf;
  s.recharge = ComputeColumnTableStorageChange(move, col.z, w.theta, col.thetaS, col.theta0,
                                               w.inflowGw, col.dz, x.soil->GetThickness(), col.q);
}

// Runoff: the infiltration excess, the direct runoff with the water from below the
// surface and the silting-up runoff, and with ponding the water that stays ponded.
void SplitRunoff(CellSolve& x, Substep& s) {
  const SoilSolverGrids& g = x.g;
  SoilColumnWorkspace& w = x.w;
  const double cf = x.cf;
  s.q0 = w.column.q[0];
  const double q0 = s.q0;
  // Under snow the water at the soil's surface is what leaves the lowest snow layer; what
  // the top of the pack did not take (its layers pushed it back out above saturation)
  // stays at the surface like water that did not infiltrate, or it would be lost.
  const double rejected = s.snowCovered ? s.topRate + w.column.q[s.iterationTop] : 0;
  const double input = s.snowCovered ? rejected - q0 : s.topRate;
  if (s.snowCovered && q0 <= 0) x.reachedSoil -= cf * q0;
  // Water leaving through the surface joins the runoff like the water that did not enter.
  double excess = (input + q0 + s.snowRunoff / cf) * cf;
  if (x.ponding) excess -= x.pond - s.macropores;
  excess = std::max(excess, 0.0);
  s.excess = excess;
  s.runoffRate = excess / cf + w.inflowGw[0];
  if (g.siltingUp != nullptr && !g.siltingUpIsStorage) s.runoffRate += s.siltingRunoff / cf;
  // The water that stood on the surface before leaves first; it was booked where it arose.
  const double carriedExcess = x.ponding ? 0 : std::min(s.carriedInput, excess);
  s.bookedExcess = excess - carriedExcess;
  s.carriedRunoff = carriedExcess + s.carriedPassing;
  if (x.ponding) {
    // What did not infiltrate stays ponded up to the maximum; the rest runs off.
    const double left = (input + w.inflowGw[0] + q0) * cf;
    if (left > x.maxPonding) {
      s.runoffRate = (left - x.maxPonding) / cf;
      x.pond = x.maxPonding;
    } else {
      x.pond = left;
      s.runoffRate = 0;
    }
    s.carriedRunoff = std::min(s.carriedInput, s.runoffRate * cf);
  }
}

// Solutes: the transport through the column after the water of the sub-step, and the
// loads of its direct runoff, silting-up runoff or ponding overflow.
void MoveSolutes(CellSolve& x, const Substep& s) {
  SoilColumnWorkspace& w = x.w;
  const SoilColumn& col = w.column;
  const double cf = x.cf;
  SoluteColumnFlows f;
  f.layerCount = x.n;
  f.groundwaterLayer = s.G;
  f.dz = col.dz;
  f.theta0 = col.theta0;
  f.theta = w.theta;
  f.thetaS = col.thetaS;
  f.q = col.q;
  f.qi = col.qi;
  f.recharge = w.outflowGw;
  f.inflowGw = w.inflowGw;
  f.ri = col.ri;
  f.ro = col.ro;
  SoluteSubstep sub;
  sub.dt = x.dt;
  sub.baseflow = s.baseflowGiven;
  sub.exfiltration = s.totals.exfiltration;
  sub.groundwaterModel = x.groundwaterModel;
  if (x.river.record != nullptr) sub.riverConcentrations = x.river.record->flow_mm;
  sub.ponding = x.ponding;
  if (x.ponding) {
    const double left = (s.topRate + w.inflowGw[0] + s.q0) * cf;
    sub.surfaceWater = std::max(left, 0.0) / cf;
    sub.pondedWater = left;
    sub.maxPonding = x.maxPonding;
    sub.overflowRate = left > x.maxPonding ? s.runoffRate : 0;
  } else {
    sub.runoffRate = s.excess / cf + w.inflowGw[0];
    sub.surfaceWater = sub.runoffRate;
    if (x.g.siltingUp != nullptr && !x.g.siltingUpIsStorage) sub.siltingUp = s.siltingRunoff;
  }
  // A travelling link cell is named by its own place in the grid.
  SoluteSignalReport signal{x.context.floatingPointFlag, x.context.diagnostics, x.r, x.c, 0};
  if (x.r == x.step.exchangeRow && x.g.exchangeCells != nullptr) {
    signal.row = x.g.exchangeCells[x.c].row;
    signal.column = x.g.exchangeCells[x.c].column;
  }
  w.solutes.Move(x.context.solutes, x.r, x.c, f, sub, signal);
}

// What a solver sub-step changes of the cell before its iteration ends, kept at its start
// so that a sub-step that fails starts again from there in halves.
class SubstepStart {
 public:
  SubstepStart(CellSolve& x, int depth)
      : x_(x),
        depth_(depth),
        content_(x.w.StartContent(depth)),
        heads_(x.w.StartHeads(depth)),
        pond_(x.pond),
        baseflowRate_(x.baseflowRate),
        baseflowAmount_(x.baseflowAmount),
        baseflowOwed_(x.baseflowOwed),
        largestRoot_(x.largestRoot),
        tableAtStart_(x.tableAtStart),
        tableNow_(x.tableNow) {
    Copy(x.w.theta, content_);
    Copy(x.w.column.head, heads_);
    if (x.heatOn) {
      CopyHeat(x.w.temperature, x.w.StartTemperatures(depth));
      CopyHeat(x.w.liquid, x.w.StartLiquid(depth));
    }
    if (x.snowOn) {
      top_ = x.cell.top;
      CopySnow(false);
    }
  }

  void Restore() const {
    Copy(content_, x_.w.theta);
    Copy(heads_, x_.w.column.head);
    // The heat advanced over the failed sub-step is taken back, so that its halves do not
    // advance it over the same time again.
    if (x_.heatOn) {
      CopyHeat(x_.w.StartTemperatures(depth_), x_.w.temperature);
      CopyHeat(x_.w.StartLiquid(depth_), x_.w.liquid);
    }
    if (x_.snowOn) {
      // The snow drained before the failed iteration is taken back too.
      CopySnow(true);
      x_.cell.top = top_;
      SetTo(x_.g.upperSnowLayer, x_.r, x_.c, top_ + x_.S + 1);
    }
    x_.pond = pond_;
    x_.baseflowRate = baseflowRate_;
    x_.baseflowAmount = baseflowAmount_;
    x_.baseflowOwed = baseflowOwed_;
    x_.largestRoot = largestRoot_;
    x_.tableAtStart = tableAtStart_;
    x_.tableNow = tableNow_;
  }

 private:
  void Copy(const double* from, double* to) const {
    const int first = -x_.w.SnowSlots();
    std::copy(from + first, from + x_.n + 1, to + first);
  }
  // The heat arrays also hold the node below the column.
  void CopyHeat(const double* from, double* to) const {
    const int first = -x_.w.SnowSlots();
    std::copy(from + first, from + x_.n + 2, to + first);
  }

  // The snow levels' water and densities, and the snow part of the thicknesses and
  // elevations, to the start (back: from it).
  void CopySnow(bool back) const {
    SnowLevels& v = x_.snow;
    const int S = x_.S;
    double* levels[SoilColumnWorkspace::kSnowStartArrays] = {v.solid, v.liquid, v.density, v.dz,
                                                             x_.w.column.z - S};
    for (int a = 0; a < SoilColumnWorkspace::kSnowStartArrays; ++a) {
      double* start = x_.w.StartSnow(depth_, a);
      if (back)
        std::copy(start, start + S + 1, levels[a]);
      else
        std::copy(levels[a], levels[a] + S + 1, start);
    }
  }

  CellSolve& x_;
  int depth_;
  int top_ = 0;
  double* content_;
  double* heads_;
  double pond_, baseflowRate_, baseflowAmount_, baseflowOwed_, largestRoot_, tableAtStart_,
      tableNow_;
};

// One solver sub-step of 1/parts of the coupling sub-step, in its phases, with its heat
// sub-steps. A sub-step whose iteration ends at its limit above the tolerance is not kept:
// it starts again as two halves, while a half lasts at least the shortest half; one that
// still fails at its shortest length is kept and counted.
void SolveSubstep(CellSolve& x, double parts, int depth, HeatSplit heat) {
  x.heatSubsteps = heat.count;
  x.heatLength = heat.length;
  const bool dump = x.context.dump.options.dump && x.w.HasDump();
  if (dump) {
    x.parts = parts;
    x.dt = x.step.couplingSeconds / parts;
    TakeDumpSnapshot(x);
  }
  const SubstepStart start(x, depth);
  const bool solutes = x.context.solutes.count > 0;
  if (solutes) x.w.solutes.Save(depth);
  x.parts = parts;
  x.dt = x.step.couplingSeconds / parts;
  x.cf = 1000 * x.dt;
  x.cell.dt = x.dt;
  Substep sub;
  SplitInputs(x, sub);
  if (solutes && x.groundwaterModel)
    x.w.solutes.SetBelowTable(
        x.context.solutes, x.r, x.c, x.w.theta, x.w.column.dz,
        std::clamp(static_cast<int>(ValueAt(x.g.groundwaterLevel, x.r, x.c, x.n)), 1, x.n));
  PondInput(x, sub);
  FillMacropores(x, sub);
  TakeUpWater(x, sub);
  ExchangeWithGroundwater(x, sub);
  if (x.heatOn) AdvanceHeat(x);
  DrainSnowBeforeIteration(x, sub);
  IteratePicard(x, sub);
  if (!sub.converged) {
    const SoilSolverParameters& settings = x.context.parameters;
    if (depth < SoilSolverParameters::kMaxHalvings && x.dt / 2 >= settings.shortestHalf) {
      start.Restore();
      if (solutes) x.w.solutes.Restore(depth);
      ++x.w.counters.halved;
      const HeatSplit half = HeatSubstepsOfHalf(heat, x.step.couplingSeconds / (2 * parts));
      SolveSubstep(x, 2 * parts, depth + 1, half);
      SolveSubstep(x, 2 * parts, depth + 1, half);
      return;
    }
    SoilSolverCounters& counters = x.w.counters;
    ++counters.unconverged;
    counters.largestRemainingChange = std::max(counters.largestRemainingChange, sub.error);
    ++x.unconverged;
    if (!(sub.error <= x.remainingChange)) {
      x.remainingChange = sub.error;
      x.remainingIterations = sub.iterations;
    }
    x.unconvergedLength = x.dt;
  }
  DrainSnowAfterIteration(x, sub);
  if (dump) CheckDump(x);
  BookIteration(x, sub);
  MoveGroundwaterTable(x, sub);
  MoveLateralSnowOutflow(x, sub);
  SplitRunoff(x, sub);
  if (solutes) MoveSolutes(x, sub);
  WriteSubstepOutputs(x, sub);
  ++x.substepsRun;
  x.lastTopRate = sub.topRate;
}

// The warning of a cell that kept sub-steps above the tolerance, once per cell and step
// where the marks are kept, else once per call.
void WarnUnconverged(const CellSolve& x) {
  DiagnosticsStream* d = x.context.diagnostics;
  if (x.unconverged == 0 || d == nullptr) return;
  const SoilSolverStep& t = x.step;
  // The exchange row holds travelling link cells in columns of its own, with marks and
  // places of their own.
  const bool exchange = x.r == t.exchangeRow;
  double* mark = nullptr;
  if (exchange)
    mark = x.g.exchangeWarnedStep != nullptr ? &x.g.exchangeWarnedStep[x.c] : nullptr;
  else
    mark = x.g.warnedStep != nullptr ? &x.g.warnedStep[x.r][x.c] : nullptr;
  if (mark != nullptr) {
    // Only this cell's thread touches its mark.
    if (*mark == t.DateKey()) return;
    *mark = t.DateKey();
  }
  char date[64];
  std::snprintf(date, sizeof date, "%02d.%02d.%04d %02d:%02d", t.day, t.month, t.year, t.hour,
                t.minute);
  std::ostringstream text;
  if (!exchange) {
    text << "the soil column of row " << x.r << ", column " << x.c;
  } else if (x.g.exchangeCells != nullptr) {
    const RiverLinkCell& cell = x.g.exchangeCells[x.c];
    text << "the soil column of row " << cell.row << ", column " << cell.column << " (river link "
         << cell.linkId << ", solved by its owner)";
  } else {
    text << "the soil column of column " << x.c << " of the exchange row";
  }
  text << " did not converge on " << date << ": a change of " << x.remainingChange
       << " remained after " << x.remainingIterations << " iterations (" << x.unconverged
       << " sub-step(s) of " << x.unconvergedLength << " s kept)";
#pragma omp critical(hydmo_diagnostics)
  *d << "WARNING: " << text.str() << kEndEntry;
}

}  // namespace

SubstepCounts CombineSubstepCounts(int heat, int water) {
  SubstepCounts s;
  if (water < 1) water = 1;
  if (heat < 1) heat = 1;
  if (heat > 2 * water) {
    // The next multiple of the water count above the heat count.
    s.heat = (heat / water + 1) * water;
    s.water = water;
    s.heatPerWater = s.heat / water;
  } else {
    s.water = s.heat = std::max(heat, water);
    s.heatPerWater = 1;
  }
  return s;
}

HeatSplit HeatSubstepsOfHalf(const HeatSplit& whole, double halfSeconds) {
  HeatSplit half;
  half.count = (whole.count + 1) / 2;
  half.length = whole.count % 2 == 0 ? whole.length : halfSeconds / half.count;
  return half;
}

int DynamicSubstepCount(const SoilColumnParameters& p, const StableStepColumn& c,
                        double couplingSeconds, double shortestStep) {
  // Every layer from the top of the column (a snow layer with the snow type's values),
  // the first always, the others while the layer below lies above the table.
  double stable = couplingSeconds;
  for (int k = c.top + 1; k <= p.layerCount; ++k) {
    if (k > c.top + 1 && !(k + 1 < c.tableLevel)) break;
    const SoilRecord& record = p.Record(k);
    const int layer = p.Layer(k);
    // Frozen layers conduct as their liquid share (none below kSmallestStableLiquid).
    const double share = c.liquid != nullptr ? std::max(c.liquid[k], kSmallestStableLiquid) : 1.0;
    const double kr =
        c.wetted ? 1.0 : record.RelativeConductivityFromWaterContent(layer, c.theta[k], share);
    if (!(kr > 0)) continue;
    stable = std::min(stable, c.dz[k] / (record.ksat[layer] * kr));
  }
  return static_cast<int>(std::ceil(couplingSeconds / std::max(stable, shortestStep)));
}

void SoilColumnWorkspace::Allocate(int layers, int snowSlots, int landUseLayers) {
  layers_ = layers;
  snow_ = snowSlots;
  landUse_ = landUseLayers;
  heatStorage_.clear();
  dumpStorage_.clear();
  const size_t size = 2 * static_cast<size_t>(snowSlots + layers) + 2;
  storage_.assign(size * kColumnArrays + 2 * (static_cast<size_t>(landUseLayers) + 1), 0.0);
  double* base = storage_.data();
  auto next = [&] {
    double* a = base + snowSlots;
    base += size;
    return a;
  };
  column.dz = next();
  column.z = next();
  column.theta0 = next();
  column.thetaK = next();
  column.thetaNew = next();
  column.thetaP = next();
  column.suction0 = next();
  column.head = next();
  column.q = next();
  column.qi = next();
  column.ri = next();
  column.ro = next();
  column.thetaS = next();
  column.thetaL = next();
  column.liquid = nullptr;
  starts_.assign(
      2 * (SoilSolverParameters::kMaxHalvings + 1) * (static_cast<size_t>(snowSlots + layers) + 2),
      0.0);
  snowStarts_.assign(snowSlots > 0 ? (SoilSolverParameters::kMaxHalvings + 1) * kSnowStartArrays *
                                         (static_cast<size_t>(snowSlots) + 1)
                                   : 0,
                     0.0);
  pieces_.assign(4 * size, 0);
  int* const pieces = pieces_.data() + snowSlots;
  column.pieces = SoilColumnPieces{pieces, pieces + size, pieces + 2 * size, pieces + 3 * size};
  theta = next();
  thetaR = next();
  extraction = next();
  evaporation = next();
  inflowGw = next();
  outflowGw = next();
  etrDetail = next();
  rootFraction = next();
  rootWeight = next();
  macroCapacity = next();
  macroRate = next();
  uptake = next();
  soilEvaporation = next();
  wellWater = next();
  potential = base;
  real = base + landUseLayers + 1;
}

void SoilColumnWorkspace::AllocateHeat() {
  const size_t size = 2 * static_cast<size_t>(snow_ + layers_) + 2;
  heatStorage_.assign(size * kHeatArrays, 0.0);
  heatStarts_.assign(2 * (SoilSolverParameters::kMaxHalvings + 1) * size, 0.0);
  double* base = heatStorage_.data();
  auto next = [&] {
    double* a = base + snow_;
    base += size;
    return a;
  };
  temperature = next();
  reference = next();
  liquid = next();
  latent = next();
  conductivity = next();
  capacity = next();
  heatFlux = next();
  heatChange = next();
  nextTemperature = next();
  critical = next();
  heatWork = HeatWorkArrays{next(), next(), next(), next()};
  conductivityMemo = ConductivityMemo{next(), next(), next(), next(), next()};
}

void SoilColumnWorkspace::AllocateDump() {
  const size_t size = static_cast<size_t>(snow_ + layers_) + 1;
  const size_t levels = static_cast<size_t>(snow_) + 1;
  dumpStorage_.assign((dumpColumns.size() + dumpHeat.size()) * size + dumpSnow.size() * levels +
                          static_cast<size_t>(landUse_) + 1,
                      0.0);
  double* base = dumpStorage_.data();
  for (double*& a : dumpColumns) {
    a = base + snow_;
    base += size;
  }
  for (double*& a : dumpHeat) {
    a = base + snow_;
    base += size;
  }
  for (double*& a : dumpSnow) {
    a = base;
    base += levels;
  }
  dumpTranspiration = base;
}

void SoilColumnWorkspace::Clear() {
  // Each column array covers the indices −S..N + 1 a cell can use; the rest of its
  // storage is never touched.
  const size_t size = 2 * static_cast<size_t>(snow_ + layers_) + 2;
  const size_t used = static_cast<size_t>(snow_ + layers_) + 2;
  double* base = storage_.data();
  for (int a = 0; a < kColumnArrays; ++a, base += size) std::fill_n(base, used, 0.0);
  std::fill(base, storage_.data() + storage_.size(), 0.0);
}

void SolveSoilColumn(const SoilSolverContext& context, const SoilSolverStep& step, int r, int c,
                     SoilColumnWorkspace& w) {
  const SoilSolverGrids& g = context.grids;
  const bool own =
      g.mpiRegions == nullptr || static_cast<int>(g.mpiRegions[r][c]) == context.parameters.rank;
  // An exchange-row cell is never the control cell, whatever its place in the row.
  const bool controlCell = g.master == nullptr && context.control.IsSet() &&
                           r == context.control.row && c == context.control.column && own &&
                           r != step.exchangeRow;
  w.Clear();
  const CellTreatment treatment = TreatmentOf(context, step, r, c, own);
  if (treatment == CellTreatment::kGlacierized) ZeroGlacierizedCell(context, r, c);
  if (treatment != CellTreatment::kSolved) {
    if (controlCell) AppendControlRows(context, step, r, c, w, 0);
    return;
  }

  CellSolve x(context, step, r, c, w);
  SetUpCell(x);
  const bool solutes = context.solutes.count > 0;
  if (solutes) w.solutes.Load(context.solutes, r, c, x.n);
  if (x.wellWater > 0) DrawWellWater(x, solutes);
  for (int s = 1; s <= x.nw; ++s) SolveSubstep(x, x.nw, 0, HeatSplit{x.heatPerWater, x.heatStep});
  WarnUnconverged(x);
  WriteCellOutputs(x);
  if (x.heatOn) WriteHeatOutputs(x);
  if (x.snowOn) WriteSnowOutputs(x);
  if (solutes) w.solutes.Store(context.solutes, r, c);
  if (controlCell) AppendControlRows(context, step, r, c, w, x.nw > 0 ? x.cf : 0);
}

void TakeDonorSoilTemperatures(const SoilSolverContext& context, const SoilSolverStep& step,
                               const SoilSolverBand& band, int r, int c) {
  const SoilSolverGrids& g = context.grids;
  if (!context.heat.on || g.soilTemperature == nullptr || g.glacier == nullptr) return;
  auto own = [&](int row, int col) {
    return g.mpiRegions == nullptr ||
           static_cast<int>(g.mpiRegions[row][col]) == context.parameters.rank;
  };
  if (TreatmentOf(context, step, r, c, own(r, c)) != CellTreatment::kGlacierized) return;
  auto isDonor = [&](int row, int col) {
    return own(row, col) && TreatmentOf(context, step, row, col, true) == CellTreatment::kSolved;
  };
  int dr = 0, dc = 0;
  if (!FindNearestDonor(r, c, band.firstRow, band.lastRow, band.ncols, isDonor, dr, dc)) return;
  const double raise = kDonorLapseRate * (g.geodeticHeads[dr][dc][1] - g.geodeticHeads[r][c][1]);
  const int n = context.column.layerCount;
  for (int k = 1; k <= n; ++k) g.soilTemperature[r][c][k] = g.soilTemperature[dr][dc][k] + raise;
}

HeatBoundary CellHeatBoundary(const SoilSolverGrids& g, int r, int c, HeatBoundary b) {
  if (g.lowerTemperature != nullptr) b.lowerTemperature = g.lowerTemperature[r][c];
  if (g.lowerHeatFlux != nullptr) {
    b.lowerHeatFlux = true;
    b.lowerFlux = g.lowerHeatFlux[r][c];
  }
  if (g.airTemperature != nullptr) {
    b.airTemperature = g.airTemperature[r][c];
    b.waterTemperature = b.airTemperature;
  }
  // Melt water from a snow pack comes in at 0 °C.
  if (g.snowSolid != nullptr && g.snowSolid[r][c] > 0) b.waterTemperature = 0;
  return b;
}

}  // namespace hydmo
