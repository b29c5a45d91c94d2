// The solve of one soil column through one coupling sub-step (see soil_column_solver.h).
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
#include "soil/unsaturated_zone_model.h"

namespace hydmo {

namespace {

// A layer above this share of its saturated content counts as saturated (groundwater).
constexpr double kSaturatedShare = 0.9995;
// Layer and grid values at or below this are missing.
constexpr double kNodataLimit = -9998.9;
// From this iteration on the tolerance is widened by kToleranceWidening.
constexpr int kWideningIteration = 21;
constexpr double kToleranceWidening = 5;
// Iteration count from which a sub-step is reported in the run log.
constexpr int kReportedIterations = 101;
// Solid snow (mm) above which part of the input runs off directly.
constexpr double kSnowRunoffThreshold = 10;
// Ponded water (mm) that makes a lake cell exchange through the lake model.
constexpr double kLakePondingThreshold = 1;
// Smallest storage coefficient of the groundwater model's first layer.
constexpr double kMinStorageCoefficient = 0.01;
// Sweeps of the redistribution of water above saturation.
constexpr int kRedistributionSweeps = 10;
// Gap below saturation (m³/m³) under which the table stands at the top of its layer.
constexpr double kSaturatedGap = 1e-4;

constexpr int kColumnArrays = 27;
// Water (m) added to a sub-step's throughput in its balance check: the round-off of the
// profile's content leaves residuals of about 1e-16 m, which a sub-step with almost no
// flow must not count as an imbalance.
constexpr double kBalanceFloor = 1e-6;

bool Missing(double v) {
  return v <= kNodataLimit;
}

double ValueAt(GridMatrix g, int r, int c, double fallback) {
  return g != nullptr ? g[r][c] : fallback;
}

void AddTo(GridMatrix g, int r, int c, double v) {
  if (g != nullptr) g[r][c] += v;
}

void SetTo(GridMatrix g, int r, int c, double v) {
  if (g != nullptr) g[r][c] = v;
}

double FieldCapacity(const SoilRecord& soil, int k) {
  return soil.WaterContentFromSuction(k, kFieldCapacitySuction);
}

const LandUseRecord* LandUseOf(const UnsaturatedZoneModel& model, const SoilSolverGrids& g,
                               double code) {
  if (model.landUseTable == nullptr || Missing(code)) return nullptr;
  const long k = std::lround(code);
  if (k < 0 || k >= static_cast<long>(g.landUseRecordOf.size())) return nullptr;
  const int record = g.landUseRecordOf[static_cast<size_t>(k)];
  return record > 0 ? &model.landUseTable[record] : nullptr;
}

const IrrigationRecord* IrrigationOf(const UnsaturatedZoneModel& model, double code) {
  if (model.irrigationTable == nullptr || Missing(code)) return nullptr;
  const int count = model.irrigationTable[0].code;
  for (int i = 1; i <= count; ++i)
    if (model.irrigationTable[i].code == std::lround(code)) return &model.irrigationTable[i];
  return nullptr;
}

// The message of a river-link code that no routed sub-basin carries.
[[noreturn]] void FailRiverLink(const UnsaturatedZoneModel& model, int code) {
  if (DiagnosticsStream* d = model.Diagnostics()) {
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
void ReportIterations(const UnsaturatedZoneModel& model, const SoilSolverStep& step, int row,
                      int col, int iterations, double error) {
  const std::string name = "modell_0.log";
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
  if (DiagnosticsStream* d = model.Diagnostics()) {
#pragma omp critical(hydmo_diagnostics)
    *d << "FATAL: error opening log-file " << name << kEndEntry;
  }
  ThrowExitCode(exit_codes::kLogFileOpen);
}

// The flux grids of a coupling sub-step that the cell's set-up zeroes.
void ZeroCellFluxes(const SoilSolverGrids& g, int r, int c) {
  for (GridMatrix grid : {g.drainageFlow, g.riverExfiltration, g.riverInfiltration, g.directflow,
                          g.interflow, g.macroporeInfiltration, g.recharge, g.percolation, g.uprise,
                          g.irrigationAmounts, g.infiltrationExcess, g.totalInfiltration})
    SetTo(grid, r, c, 0);
}

// A fully glacierized cell: no soil fluxes, no ponded water, no baseflow.
void ZeroGlacierizedCell(const UnsaturatedZoneModel& model, const SoilSolverGrids& g, int r,
                         int c) {
  ZeroCellFluxes(g, r, c);
  for (GridMatrix grid : g.realTranspiration) SetTo(grid, r, c, 0);
  SetTo(g.realEvaporation, r, c, 0);
  if (g.maxPonding != nullptr) SetTo(g.ponding, r, c, 0);
  if (model.GetParameters().method == 3) SetTo(g.substeps, r, c, 0);
  SetTo(g.baseflow, r, c, 0);
}

// The rows of the control cell, filled from the grids as they stand.
void AppendControlRows(const UnsaturatedZoneModel& model, const SoilSolverGrids& g,
                       const SoilSolverStep& step, int r, int c, const SoilColumnWorkspace& w,
                       double cf) {
  ControlPointBuffer* const* buffers = step.pointBuffers;
  if (buffers[0] == nullptr) return;
  const double nodata = model.geometry.nodata_value;
  const int n = model.GetSoilLayerCount();
  const int landUse = model.GetLandUseLayerCount();
  auto begin = [&](ControlPointBuffer& b) {
    return b.AppendRow(step.year, step.month, step.day, step.hour);
  };
  if (double* v = begin(*buffers[0]))
    for (int k = 0; k <= n && k < buffers[0]->valuesPerRow; ++k) v[k] = cf * w.etrDetail[k];
  if (double* v = begin(*buffers[1]))
    for (int k = 1; k <= n && k < buffers[1]->valuesPerRow; ++k) v[k] = cf * w.column.qi[k];
  if (double* v = begin(*buffers[2])) {
    auto at = [&](GridMatrix grid) { return ValueAt(grid, r, c, nodata); };
    const double values[] = {at(g.directflow),
                             at(g.interflow),
                             at(g.baseflow),
                             -cf * w.column.q[0],
                             at(g.riverInfiltration),
                             at(g.riverExfiltration),
                             at(g.recharge),
                             at(g.uprise),
                             at(g.percolation),
                             at(g.macroporeInfiltration),
                             at(g.drainageFlow),
                             at(g.ponding),
                             at(g.infiltrationExcess),
                             at(g.groundwaterDistance),
                             at(g.groundwaterLevel),
                             at(g.rootGrid),
                             at(g.albedo),
                             at(g.evaporationResistance)};
    int i = 1;
    for (double x : values)
      if (i < buffers[2]->valuesPerRow) v[i++] = x;
    for (int k = 1; k <= landUse; ++k) {
      auto layer = [&](const std::vector<GridMatrix>& grids) {
        return static_cast<size_t>(k) < grids.size() ? at(grids[static_cast<size_t>(k)]) : nodata;
      };
      for (double x : {layer(g.leafAreaIndex), layer(g.coverage), layer(g.canopyResistance),
                       layer(g.interceptionResistance), layer(g.rootDepth), layer(g.roughness)})
        if (i < buffers[2]->valuesPerRow) v[i++] = x;
    }
  }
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

void SoilColumnWorkspace::Allocate(int layers, int snowSlots, int landUseLayers) {
  layers_ = layers;
  snow_ = snowSlots;
  landUse_ = landUseLayers;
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
  potential = base;
  real = base + landUseLayers + 1;
}

void SoilColumnWorkspace::Clear() {
  std::fill(storage_.begin(), storage_.end(), 0.0);
}

void SolveSoilColumn(const UnsaturatedZoneModel& model, const SoilSolverGrids& g,
                     const SoilSolverStep& step, int r, int c, SoilColumnWorkspace& w) {
  const UnsaturatedZoneParameters& par = model.GetParameters();
  const double nodata = model.geometry.nodata_value;
  const int n = model.GetSoilLayerCount();
  const int landUse = model.GetLandUseLayerCount();
  const bool groundwaterModel = model.GetInputs().groundwaterFlag != 0;
  const bool hydrologicUnits = model.masterHydrologicResponseUnitGrid != nullptr;
  const bool own = g.mpiRegions == nullptr || static_cast<int>(g.mpiRegions[r][c]) == model.mpiRank;
  const bool controlCell = !hydrologicUnits && model.HasControlPoint() && r == par.controlRow &&
                           c == par.controlColumn && own;
  w.Clear();
  double cfLast = 0;

  // Cells passed over.
  const bool zoneCell = g.zone != nullptr && g.zone[r][c] != nodata;
  bool computed = zoneCell && (own || r == step.exchangeRow);
  if (computed && step.riverCellsInExchangeRow && g.riverLinks != nullptr &&
      g.riverLinks[r][c] != nodata && r != step.exchangeRow)
    computed = false;
  const double glacier = std::clamp(ValueAt(g.glacier, r, c, 0.0), 0.0, 1.0);
  const bool master = !hydrologicUnits || model.masterHydrologicResponseUnitGrid[r][c] != nodata;
  if (computed && master && glacier >= 1) {
    ZeroGlacierizedCell(model, g, r, c);
    computed = false;
  }
  if (computed && !master) computed = false;
  if (!computed) {
    if (controlCell) AppendControlRows(model, g, step, r, c, w, 0);
    return;
  }

  // Cell set-up.
  ZeroCellFluxes(g, r, c);
  const int zoneCode = static_cast<int>(g.zone[r][c]);
  const SoilSubbasins& basins = model.GetSubbasins();
  const int zoneIndex =
      basins.codeToIndex != nullptr && zoneCode >= 0 && zoneCode <= basins.largestCode
          ? basins.codeToIndex[zoneCode]
          : 0;
  const int soilIndex = static_cast<int>(g.soilTypes[r][c]);
  const SoilRecord& soil = model.soilTable[soilIndex];
  const SoilColumnParameters p = model.ColumnParameters(soilIndex);
  const SubbasinParameterTable& basinParameters = model.GetSubbasinParameters();
  auto basinValue = [&](const std::vector<double>& v) {
    return zoneIndex >= 0 && static_cast<size_t>(zoneIndex) < v.size()
               ? v[static_cast<size_t>(zoneIndex)]
               : 0.0;
  };
  const double drainSpacing =
      g.drainageDepth != nullptr ? ValueAt(g.drainageDistance, r, c, 0.0) : 0.0;

  SoilColumn& col = w.column;
  double* theta = w.theta;
  for (int k = 0; k <= n; ++k) {
    col.dz[k] = soil.thickness[k];
    col.thetaS[k] = soil.theta_sat[k];
    col.thetaL[k] = soil.theta_res[k];
    w.thetaR[k] = soil.theta_res[k];
    theta[k] = g.theta[r][c][k];
    col.head[k] = g.hydraulicHeads[r][c][k];
    col.z[k] = g.geodeticHeads[r][c][k];
    col.q[k] = g.qDown[r][c][k];
  }

  // Number of solver sub-steps.
  const double couplingSeconds = step.couplingSeconds;
  const double substepCount = model.substepCount > 0 ? model.substepCount : 1;
  const double topInputValue = ValueAt(g.topInput, r, c, 0.0);
  int nw = 1;
  if (par.method == 3) {
    double stable = couplingSeconds;
    const double tableLevel = ValueAt(g.groundwaterLevel, r, c, n);
    for (int k = 1; k <= n; ++k) {
      if (k > 1 && !(k + 1 < tableLevel)) break;
      const double kr =
          topInputValue != 0 ? 1.0 : soil.RelativeConductivityFromWaterContent(k, theta[k], 1.0);
      if (!(kr > 0)) continue;
      stable = std::min(stable, col.dz[k] / (soil.ksat[k] * kr));
    }
    nw = static_cast<int>(std::ceil(couplingSeconds / std::max(stable, par.dParameterMinStep)));
  }
  const SubstepCounts counts = CombineSubstepCounts(1, nw);
  nw = counts.water;
  if (!(couplingSeconds > 0)) nw = 0;
  const double dt = nw > 0 ? couplingSeconds / nw : 0;
  const double cf = 1000 * dt;

  // Per-cell values of the sub-steps.
  const bool ponding = g.maxPonding != nullptr && g.maxPonding[r][c] > 0;
  const double maxPonding = ponding ? g.maxPonding[r][c] : 0;
  double pond = ValueAt(g.ponding, r, c, 0.0);
  double baseflowRate = groundwaterModel ? ValueAt(g.baseflow, r, c, 0.0) : 0.0;
  double baseflowAmount = 0;
  double largestRoot = 0;
  double tableAtStart = 0, tableNow = 0;
  const IrrigationRecord* irrigation =
      g.irrigationAmounts != nullptr ? IrrigationOf(model, ValueAt(g.irrigationCodes, r, c, nodata))
                                     : nullptr;
  // River of the cell.
  RiverCell river;
  river.surfaceWaterInteraction = par.surfaceWaterInteraction;
  river.lakeCell = g.lakeCodes != nullptr && g.lakeCodes[r][c] != nodata;
  river.depth = ValueAt(g.riverDepth, r, c, 0.0);
  river.width = ValueAt(g.riverWidth, r, c, 0.0);
  river.kolmation = ValueAt(g.kolmation, r, c, 0.0);
  river.link = ValueAt(g.riverLinks, r, c, nodata);
  river.substepCount = static_cast<int>(substepCount);
  int linkCode = 0;
  bool linkValid = false;
  if (river.link > 0) {
    linkCode = static_cast<int>(std::trunc(river.link));
    linkValid = linkCode >= 1 && linkCode <= basins.largestCode && basins.codeToIndex != nullptr &&
                basins.codeToIndex[linkCode] >= 1 &&
                basins.codeToIndex[linkCode] <= basins.largestCode;
    if (linkValid && step.riverRecords != nullptr)
      river.record = &step.riverRecords[basins.codeToIndex[linkCode]];
  }

  SoilColumnCell cell;
  cell.top = 0;
  cell.slope = ValueAt(g.slope, r, c, 0.0);
  cell.drainageDensity = basinValue(basinParameters.channelNetworkDensity);
  cell.drains = g.drainageDepth != nullptr;
  cell.drainageLevel = static_cast<int>(ValueAt(g.drainageLevel, r, c, 0.0));
  cell.drainSpacing = drainSpacing;
  cell.cellSize = model.geometry.cellsize;
  if (model.GetPermafrost().thawDepth != nullptr &&
      !Missing(model.GetPermafrost().thawDepth[r][c])) {
    cell.permafrost = true;
    cell.thawDepth = model.GetPermafrost().thawDepth[r][c];
  }
  cell.dt = dt;

  const bool small = UsesSmallRedistribution(n, model.IsLayeredSnowActive());
  const SoilTuningParameters& tuning = model.GetTuning();

  for (int s = 1; s <= nw; ++s) {
    // 2, 3: this sub-step's share of the step's inputs.
    for (int k = 0; k <= landUse; ++k) {
      const size_t kk = static_cast<size_t>(k);
      w.potential[k] =
          kk < g.potentialTranspiration.size() && g.potentialTranspiration[kk] != nullptr
              ? g.potentialTranspiration[kk][r][c] / substepCount / nw
              : 0;
      w.real[k] = 0;
    }
    double v = topInputValue / substepCount / nw;
    const double evaporationDemand = ValueAt(g.potentialEvaporation, r, c, 0.0) / substepCount / nw;
    double siltingRunoff = g.siltingUp != nullptr ? g.siltingUp[r][c] / nw : 0;

    // 4: clear the per-layer arrays of the sub-step.
    for (int k = 0; k <= n; ++k) {
      w.extraction[k] = w.evaporation[k] = w.inflowGw[k] = w.outflowGw[k] = 0;
      col.qi[k] = w.etrDetail[k] = col.q[k] = col.ri[k] = col.ro[k] = 0;
      w.uptake[k] = w.soilEvaporation[k] = 0;
    }
    double startWater = 0;
    for (int k = 1; k <= n; ++k) startWater += theta[k] * col.dz[k];

    // 6: clay layer.
    cell.clayLayer = -9999;
    const double clayDepth = ValueAt(g.clayDepth, r, c, 0.0);
    if (clayDepth > 0) {
      double depth = 0;
      for (int k = 1; k <= n; ++k) {
        depth += col.dz[k];
        if (depth >= clayDepth) {
          cell.clayLayer = k;
          break;
        }
      }
    }

    // 7: part of the water from a snow pack runs off directly.
    double snowRunoff = 0;
    if (!model.IsLayeredSnowActive() && g.snowSolid != nullptr &&
        g.snowSolid[r][c] > kSnowRunoffThreshold && v > 0) {
      snowRunoff = v * basinValue(basinParameters.snowRunoffFraction);
      v -= snowRunoff;
    }

    // 8: ponding; the ponded water serves the transpiration first.
    auto serveTranspiration = [&](double& store) {
      for (int k = 1; k <= landUse; ++k) {
        const size_t kk = static_cast<size_t>(k);
        if (kk >= g.landUse.size() || g.landUse[kk] == nullptr || Missing(g.landUse[kk][r][c]))
          continue;
        const double take = std::min(w.potential[k], store);
        store -= take;
        w.real[k] += take;
        w.potential[k] -= take;
      }
    };
    if (ponding) {
      pond += snowRunoff + siltingRunoff;
      serveTranspiration(pond);
      pond += v;
      v = pond;
      snowRunoff = 0;
      siltingRunoff = 0;
    } else if (g.siltingUp != nullptr && g.siltingUpIsStorage) {
      serveTranspiration(siltingRunoff);
      v += siltingRunoff;
      siltingRunoff = 0;
    }

    // 9, 10: infiltration input and macropores.
    double topRate = v / cf;
    double macropores = 0;
    const int flowControl = 0;  // the lake model's flow control is not wired to the soil yet
    const bool lakeCheck =
        flowControl > 1 || (flowControl == 1 && river.lakeCell && pond >= kLakePondingThreshold);
    const int snowSwitch = model.GetLayeredSnow().snowSwitch;
    if (!lakeCheck && (snowSwitch == 0 || snowSwitch == 1))
      macropores = model.ComputeMacroporeInfiltration(soilIndex, topRate, col.dz, w.macroCapacity,
                                                      col.thetaS, theta, cf, w.macroRate);

    // 11: root water uptake and soil evaporation.
    const int table = std::clamp(static_cast<int>(ValueAt(g.groundwaterLevel, r, c, n)), 1, n);
    int deepestEvaporation = 1;
    double soilEvaporation = 0;
    int lastValid = 0;
    for (int k = 1; k <= landUse; ++k) {
      const size_t kk = static_cast<size_t>(k);
      if (kk < g.landUse.size() && g.landUse[kk] != nullptr && !Missing(g.landUse[kk][r][c]))
        lastValid = k;
      else
        break;
    }
    for (int k = 1; k <= landUse; ++k) {
      const size_t kk = static_cast<size_t>(k);
      if (kk >= g.landUse.size() || g.landUse[kk] == nullptr || Missing(g.landUse[kk][r][c]))
        continue;
      RootWaterUptake uptake;
      if (const LandUseRecord* record = LandUseOf(model, g, g.landUse[kk][r][c])) {
        uptake.rootDist = record->GetRootDist();
        uptake.hReduDry = record->GetHReduDry();
        uptake.tReduWet = record->GetTReduWet();
        uptake.limitReduWet = record->GetLimitReduWet();
      }
      const double share = kk < g.coverage.size() ? ValueAt(g.coverage[kk], r, c, 1.0) : 1.0;
      const double rootGrid = kk < g.rootDepth.size() ? ValueAt(g.rootDepth[kk], r, c, 0.0) : 0.0;
      largestRoot = std::max(largestRoot, rootGrid);
      double rootDepth = rootGrid;
      const TranspirationArrays arrays{col.dz,       col.z,         col.thetaS,     col.thetaL,
                                       theta,        nullptr,       w.rootFraction, w.rootWeight,
                                       w.extraction, w.evaporation, w.etrDetail};
      const double evaporation0 = k == lastValid ? evaporationDemand / cf : 0;
      const int roots = model.DistributeTranspiration(soilIndex, uptake, arrays, rootDepth, share,
                                                      w.potential[k] / cf, evaporation0,
                                                      soil.EvapMaxDepth, table, dt);
      double taken = 0;  // m of water
      for (int j = 1; j <= roots; ++j) {
        if (j > table) {
          // Below the table the roots draw on the layers from the table down.
          const double limit = FieldCapacity(soil, table);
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
        deepestEvaporation = std::max(deepestEvaporation, j);
      }
      w.real[k] += 1000 * taken;
      soilEvaporation += 1000 * evaporated;
    }
    double realTotal = soilEvaporation;
    for (int k = 1; k <= landUse; ++k) realTotal += w.real[k];
    w.real[0] = realTotal;

    // 12: exchange with the groundwater model.
    double thetaAtTable = ValueAt(g.thetaAtTable, r, c, 0.0);
    const int tableLayerAtStart = table;
    tableAtStart = col.z[0] + ValueAt(g.groundwaterDistance, r, c, 0.0);
    double b = groundwaterModel ? baseflowRate : 0;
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
      b = 0;
    }
    int G = 0;
    if (groundwaterModel) {
      for (int k = n; k >= 1; --k)
        if (theta[k] <= kSaturatedShare * col.thetaS[k]) {
          G = k;
          break;
        }
    } else {
      G = table;
    }
    if (G < 1) G = 1;
    thetaAtTable = theta[G];
    double baseflowRest = 0;
    if (b >= 0) {
      for (int k = G; k <= n; ++k) {
        const double fc = FieldCapacity(soil, k);
        if (theta[k] <= fc) {
          G = k + 1;
          continue;
        }
        const double available = (theta[k] - fc) * col.dz[k] / dt;
        if (available >= b) {
          theta[k] -= dt * b / col.dz[k];
          w.outflowGw[k] += b;
          exchanged += b;
          b = 0;
          G = k;
          break;
        }
        theta[k] = fc;
        w.outflowGw[k] += available;
        exchanged += available;
        b -= available;
        G = k + 1;
      }
      baseflowRest = b;
      G = std::min(G, n);
      thetaAtTable = theta[G];
      baseflowRate -= baseflowRest;
    }
    baseflowAmount += cf * exchanged;

    // 15, 16: Picard iteration.
    for (int k = 0; k <= n; ++k) col.theta0[k] = col.thetaK[k] = col.thetaNew[k] = theta[k];
    cell.groundwaterLayer = G;
    cell.lowestLayer = deepestEvaporation;
    cell.groundwaterDistance = ValueAt(g.groundwaterDistance, r, c, 0.0);
    river.pondingStorage = pond;
    ColumnExchangeTotals totals;
    int m = 0;
    int relaxation = 0;
    double tolerance = tuning.maxError;
    double err = 0;
    do {
      model.ComputeLayerConductivities(p, col, cell, m);
      model.ComputeLayerFluxes(p, col, cell, topRate, river, totals);
      if (small)
        model.RedistributeExcessWaterSmall(p, col, cell, kRedistributionSweeps, totals);
      else
        model.RedistributeExcessWater(p, col, cell, kRedistributionSweeps, totals);
      ++m;
      if (m == kWideningIteration) tolerance = kToleranceWidening * tuning.maxError;
      err = model.UpdateRelativeSaturation(p, col, cell, m, relaxation).largestChange;
    } while (err > tolerance && static_cast<double>(m) < tuning.maxIterations);
    if (err > tolerance) {
      ++w.counters.unconverged;
      w.counters.largestRemainingChange = std::max(w.counters.largestRemainingChange, err);
    }
    // The column keeps the content of the last balance, which closes with the last fluxes
    // (the relaxed iterate only fed the heads and conductivities).
    double clampWater = 0;
    for (int k = 1; k <= n; ++k) {
      const double balance =
          col.theta0[k] +
          (col.q[k] - col.q[k - 1] - col.qi[k] - col.ro[k] + col.ri[k]) * dt / col.dz[k];
      const double clamped = std::clamp(balance, 0.0, 1.0);
      clampWater += (clamped - balance) * col.dz[k];
      theta[k] = clamped;
    }

    // 19, 20: river re-infiltration and the report of a long iteration.
    if (groundwaterModel && par.surfaceWaterInteraction >= 2 && river.link > 0) {
      if (!linkValid) FailRiverLink(model, linkCode);
      if (river.record != nullptr) {
#pragma omp critical(hydmo_river_exchange)
        river.record->reinfiltration_m3s += totals.reinfiltration * cell.cellSize * cell.cellSize;
      }
    }
    if (m >= kReportedIterations && model.mpiRank == 0) ReportIterations(model, step, r, c, m, err);

    // 21: interflow of the layers above the table (drains included).
    double interflowRate = 0;
    for (int k = 1; k <= n; ++k) interflowRate += col.qi[k];

    // 22, 23: the groundwater table.
    const double tableFc = FieldCapacity(soil, G);
    {
      double t = col.q[G - 1] + w.uptake[G] + w.soilEvaporation[G] + col.qi[G] - col.ri[G];
      if (groundwaterModel) t += col.ro[G];
      if (t > 0) thetaAtTable = std::max(thetaAtTable - dt * t / col.dz[G], tableFc);
    }
    double zgw = 0;
    if (G == 1 && theta[1] > kSaturatedShare * col.thetaS[1]) {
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
    tableNow = zgw;

    // 24: storage change of the table (recharge or capillary rise).
    GroundwaterTableMove move;
    move.oldTable = tableAtStart;
    move.newTable = zgw;
    move.oldLayer = tableLayerAtStart;
    move.newLayer = G;
    move.baseflow = baseflowRate;
    move.reinfiltration = totals.reinfiltration;
    move.exfiltration = totals.exfiltration;
    move.dt = dt;
    move.g = cf;
    const double rechargeAmount = model.ComputeGroundwaterTableStorageChange(
        move, soilIndex, col.z, theta, col.thetaS, col.theta0, w.inflowGw, col.dz, col.q);

    // 25: the unmet baseflow as irrigation from groundwater.
    double irrigationAmount = 0;
    if (irrigation != nullptr && irrigation->origin == 1)
      irrigationAmount = cf * baseflowRest <= 0 ? -cf * baseflowRest : 0;

    // 26-29: infiltration, direct runoff and ponding.
    const double q0 = col.q[0];
    // Water leaving through the surface joins the runoff like the water that did not enter.
    double excess = (topRate + q0 + snowRunoff / cf) * cf;
    const double infiltration = q0 < 0 ? -cf * q0 : 0;
    if (ponding) excess -= pond - macropores;
    excess = std::max(excess, 0.0);
    double runoffRate = excess / cf + w.inflowGw[0];
    if (g.siltingUp != nullptr && !g.siltingUpIsStorage) runoffRate += siltingRunoff / cf;
    if (ponding) {
      // What did not infiltrate stays ponded up to the maximum; the rest runs off.
      const double left = (topRate + w.inflowGw[0] + q0) * cf;
      if (left > maxPonding) {
        runoffRate = (left - maxPonding) / cf;
        pond = maxPonding;
      } else {
        pond = left;
        runoffRate = 0;
      }
    }

    // 30: root-zone and profile values.
    const double* thickness = soil.GetThickness();
    const double rootZone = largestRoot > 0 ? model.GetSoilWaterBetweenDepths(
                                                  soilIndex, thickness, theta, 0, largestRoot, 1) /
                                                  largestRoot
                                            : theta[1];
    SetTo(g.rootZoneContent, r, c, rootZone);
    SetTo(g.rootZoneSuction, r, c, soil.SuctionFromWaterContent(1, rootZone));
    SetTo(g.profileWater, r, c,
          1000 * model.GetSoilWaterBetweenDepths(soilIndex, thickness, theta, 0, 9999, 1));
    SetTo(g.rootGrid, r, c, 1000 * largestRoot);

    // 31: amounts of the sub-step (mm).
    if (g.drainageDepth != nullptr) AddTo(g.drainageFlow, r, c, cf * totals.drainage);
    AddTo(g.directflow, r, c, cf * runoffRate);
    AddTo(g.interflow, r, c, cf * interflowRate);
    if (groundwaterModel) {
      AddTo(g.riverInfiltration, r, c, cf * totals.reinfiltration);
      AddTo(g.riverExfiltration, r, c, cf * totals.exfiltration);
    }
    AddTo(g.macroporeInfiltration, r, c, macropores);
    AddTo(g.recharge, r, c, rechargeAmount);
    AddTo(g.percolation, r, c, rechargeAmount >= 0 ? rechargeAmount : 0);
    AddTo(g.uprise, r, c, rechargeAmount < 0 ? rechargeAmount : 0);
    for (int k = 0; k <= landUse; ++k)
      if (static_cast<size_t>(k) < g.realTranspiration.size())
        AddTo(g.realTranspiration[static_cast<size_t>(k)], r, c, w.real[k]);
    AddTo(g.realEvaporation, r, c, soilEvaporation);
    AddTo(g.irrigationAmounts, r, c, irrigationAmount);
    AddTo(g.infiltrationExcess, r, c, excess);
    AddTo(g.totalInfiltration, r, c, infiltration);
    SetTo(g.groundwaterLevel, r, c, G);
    SetTo(g.thetaAtTable, r, c, thetaAtTable);
    SetTo(g.groundwaterDistance, r, c, zgw - col.z[0]);
    if (g.ponding != nullptr && g.maxPonding != nullptr) g.ponding[r][c] = pond;
    if (par.method == 3) SetTo(g.substeps, r, c, nw);

    // The balance of the profile in this sub-step, m.
    double endWater = 0;
    for (int k = 1; k <= n; ++k) endWater += theta[k] * col.dz[k];
    double uptake = 0, evaporation = 0, lateral = 0, riverIn = 0, riverOut = 0, gwIn = 0, gwOut = 0;
    for (int k = 1; k <= n; ++k) {
      uptake += w.uptake[k] * dt;
      evaporation += w.soilEvaporation[k] * dt;
      lateral += col.qi[k] * dt;
      riverIn += col.ri[k] * dt;
      riverOut += col.ro[k] * dt;
      gwIn += w.inflowGw[k] * dt;
      gwOut += w.outflowGw[k] * dt;
    }
    const double terms[] = {macropores / 1000, -q0 * dt, col.q[n] * dt, -lateral, riverIn,
                            -riverOut,         -uptake,  -evaporation,  gwIn,     -gwOut,
                            clampWater};
    double boundary = 0, throughput = 0;
    for (double t : terms) {
      boundary += t;
      throughput += std::fabs(t);
    }
    w.counters.largestImbalance =
        std::max(w.counters.largestImbalance,
                 std::fabs(endWater - startWater - boundary) / (throughput + kBalanceFloor));
    cfLast = cf;
  }

  // After the last sub-step.
  if (g.storageCoefficient != nullptr && nw > 0) {
    const int G = std::clamp(static_cast<int>(ValueAt(g.groundwaterLevel, r, c, n)), 1, n);
    const double coefficient =
        tableNow < tableAtStart ? col.thetaS[G] - FieldCapacity(soil, G) : col.thetaS[G] - theta[G];
    g.storageCoefficient[r][c] = std::max(coefficient, kMinStorageCoefficient);
  }
  SetTo(g.baseflow, r, c, groundwaterModel ? baseflowAmount : 0);
  if (model.irrigationTable != nullptr && g.etrRatio != nullptr) {
    double ratio = 1;
    if (ValueAt(g.upperIrrigationLimit, r, c, nodata) > ValueAt(g.rootZoneContent, r, c, nodata)) {
      double real = 0, potential = 0;
      for (int k = 1; k <= landUse; ++k) {
        const size_t kk = static_cast<size_t>(k);
        if (kk < g.realTranspiration.size()) real += ValueAt(g.realTranspiration[kk], r, c, 0.0);
        if (kk < g.potentialTranspiration.size())
          potential += ValueAt(g.potentialTranspiration[kk], r, c, 0.0);
      }
      ratio = potential > 0 ? real / potential : 1;
    }
    g.etrRatio[r][c] = ratio;
  }
  for (int k = 1; k <= n; ++k) {
    g.theta[r][c][k] = theta[k];
    g.hydraulicHeads[r][c][k] = col.head[k];
    g.geodeticHeads[r][c][k] = col.z[k];
    g.qDown[r][c][k] = col.q[k];
  }
  if (controlCell) AppendControlRows(model, g, step, r, c, w, cfLast);
}

}  // namespace hydmo
