// The outputs of a cell of the soil column's solve (see soil_column_solver_cell.h): what
// each solver sub-step adds to the cell's grids, what the cell writes back after its last
// sub-step, its heat and snow outputs and the rows of the control cell.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "config/irrigation_table.h"
#include "config/soil_table.h"
#include "soil/soil_column_solver_cell.h"
#include "soil/soil_frost.h"

namespace hydmo::column_solve {

namespace {

// Smallest storage coefficient of the groundwater model's first layer.
constexpr double kMinStorageCoefficient = 0.01;
// Water (m) added to a sub-step's throughput in its balance check: the round-off of the
// profile's content leaves residuals of about 1e-16 m, which a sub-step with almost no
// flow must not count as an imbalance.
constexpr double kBalanceFloor = 1e-6;

}  // namespace

// Writes one row to each of three buffers: evaporation per layer, interflow per layer and the
// mixed values. The grid values are read as they stand, so the cell's outputs must be written
// before this call.
void AppendControlRows(const SoilSolverContext& context, const SoilSolverStep& step, int r, int c,
                       const SoilColumnWorkspace& w, double cf) {
  const SoilSolverGrids& g = context.grids;
  ControlPointBuffer* const* buffers = step.pointBuffers;
  // The first buffer decides for all three: when it is set, the other two are dereferenced without
  // a test.
  if (buffers[0] == nullptr) return;
  const double nodata = context.parameters.nodata;
  const int n = context.column.layerCount;
  const int landUse = context.parameters.landUseLayerCount;
  auto begin = [&](ControlPointBuffer& b) {
    return b.AppendRow(step.year, step.month, step.day, step.hour);
  };
  // This row starts at index 0, which holds a value of its own, while the interflow row below
  // starts at layer 1.
  if (double* v = begin(*buffers[0]))
    for (int k = 0; k <= n && k < buffers[0]->valuesPerRow; ++k) v[k] = cf * w.etrDetail[k];
  if (double* v = begin(*buffers[1]))
    for (int k = 1; k <= n && k < buffers[1]->valuesPerRow; ++k) v[k] = cf * w.column.qi[k];
  if (double* v = begin(*buffers[2])) {
    auto at = [&](GridMatrix grid) { return ValueAt(grid, r, c, nodata); };
    // The order is that of the column labels in ControlPointHeader. The flux through the surface
    // is negated because q is negative for water entering the soil, so infiltration appears as a
    // positive number.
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
    for (double value : values)
      if (i < buffers[2]->valuesPerRow) v[i++] = value;
    for (int k = 1; k <= landUse; ++k) {
      auto layer = [&](const std::vector<GridMatrix>& grids) {
        // A land-use layer without a grid yields nodata instead of being skipped, so that the
        // values after it stay under their labels.
        return static_cast<size_t>(k) < grids.size() ? at(grids[static_cast<size_t>(k)]) : nodata;
      };
      for (double value : {layer(g.leafAreaIndex), layer(g.coverage), layer(g.canopyResistance),
                           layer(g.interceptionResistance), layer(g.rootDepth), layer(g.roughness)})
        if (i < buffers[2]->valuesPerRow) v[i++] = value;
    }
  }
}

// Called once per sub-step. Flows go through AddTo and pile up over the sub-steps, while states
// such as the table and the root zone content go through SetTo and show the latest sub-step.
// Mixing the two would count a state several times or lose the flow of earlier sub-steps.
void WriteSubstepOutputs(CellSolve& x, const Substep& s) {
  const SoilSolverGrids& g = x.g;
  SoilColumnWorkspace& w = x.w;
  SoilColumn& col = w.column;
  const double* theta = w.theta;
  const SoilRecord& soil = *x.soil;
  const int r = x.r, c = x.c, n = x.n;
  const double dt = x.dt, cf = x.cf;

  // The unmet baseflow as irrigation from groundwater.
  double irrigationAmount = 0;
  // Only a negative rest is unmet demand; a positive one books no irrigation.
  if (x.irrigation != nullptr && x.irrigation->origin == kFromGroundwater)
    irrigationAmount = cf * s.baseflowRest <= 0 ? -cf * s.baseflowRest : 0;
  const double infiltration = s.q0 < 0 ? -cf * s.q0 : 0;
  // Interflow of the layers above the table (drains included).
  double interflowRate = 0;
  for (int k = 1; k <= n; ++k) interflowRate += col.qi[k];

  const double* thickness = soil.GetThickness();
  const double largestRoot = x.largestRoot;
  // Mode 1 returns metres of water, so dividing by the depth gives a mean content: roots to 0.4 m
  // over layers of 0.3 m with contents 0.2 and 0.3 hold 0.06 + 0.03 = 0.09 m, a mean of 0.225.
  // Without roots the content of layer 1 stands in, which avoids a division by zero.
  const double rootZone = largestRoot > 0 ? SoilWaterBetweenDepths(soil, n, thickness, theta, 0,
                                                                   largestRoot, 1, x.nodata) /
                                                largestRoot
                                          : theta[1];
  SetTo(g.rootZoneContent, r, c, rootZone);
  // The suction at the root zone's mean content (the table takes a content; a mean
  // relative saturation would mostly read as saturated, suction 0).
  SetTo(g.rootZoneSuction, r, c, soil.SuctionFromWaterContent(1, rootZone));
  // The depth 9999 makes SoilWaterBetweenDepths take the whole profile; the factor 1000 turns m
  // into mm.
  SetTo(g.profileWater, r, c,
        1000 * SoilWaterBetweenDepths(soil, n, thickness, theta, 0, 9999, 1, x.nodata));
  SetTo(g.rootGrid, r, c, 1000 * largestRoot);

  const double rechargeAmount = s.recharge;
  if (g.drainageDepth != nullptr) AddTo(g.drainageFlow, r, c, cf * s.totals.drainage);
  AddTo(g.directflow, r, c, cf * s.runoffRate);
  AddTo(g.interflow, r, c, cf * interflowRate);
  if (x.groundwaterModel) {
    AddTo(g.riverInfiltration, r, c, cf * s.totals.reinfiltration);
    AddTo(g.riverExfiltration, r, c, cf * s.totals.exfiltration);
  }
  // Macropore water is already an amount in mm, as the division by 1000 in the balance below
  // shows, so it is not scaled by cf.
  AddTo(g.macroporeInfiltration, r, c, s.macropores);
  AddTo(g.recharge, r, c, rechargeAmount);
  // Recharge is split by sign, and uprise keeps its negative sign, so percolation and uprise add
  // up to recharge.
  AddTo(g.percolation, r, c, rechargeAmount >= 0 ? rechargeAmount : 0);
  AddTo(g.uprise, r, c, rechargeAmount < 0 ? rechargeAmount : 0);
  for (int k = 0; k <= x.landUse; ++k)
    if (static_cast<size_t>(k) < g.realTranspiration.size())
      AddTo(g.realTranspiration[static_cast<size_t>(k)], r, c, w.real[k]);
  AddTo(g.realEvaporation, r, c, s.soilEvaporation);
  AddTo(g.irrigationAmounts, r, c, irrigationAmount);
  AddTo(g.infiltrationExcess, r, c, s.bookedExcess);
  AddTo(g.carriedRunoff, r, c, s.carriedRunoff);
  AddTo(g.totalInfiltration, r, c, infiltration);
  SetTo(g.groundwaterLevel, r, c, s.G);
  SetTo(g.thetaAtTable, r, c, s.thetaAtTable);
  SetTo(g.groundwaterDistance, r, c, x.tableNow - col.z[0]);
  if (g.ponding != nullptr && g.maxPonding != nullptr) g.ponding[r][c] = x.pond;
  if (x.context.parameters.method == 3) SetTo(g.substeps, r, c, x.substepsRun + 1);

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
  // Gains are positive and losses negative, in m. Fluxes q count upward as positive, hence the
  // minus at the surface and the plus at the bottom. Macropore water is a gain here, so startWater
  // has to be the content before it was added.
  const double terms[] = {s.macropores / 1000, -s.q0 * dt, col.q[n] * dt, -lateral, riverIn,
                          -riverOut,           -uptake,    -evaporation,  gwIn,     -gwOut,
                          s.clampWater,        s.snowFill};
  double boundary = 0, throughput = 0;
  for (double t : terms) {
    boundary += t;
    throughput += std::fabs(t);
  }
  // The residual is taken relative to the water moved, and the worst sub-step is kept. A content
  // rising by 0.0021 m against a boundary sum of 0.002 m, with 0.01 m moved in total, gives 0.0001
  // / 0.010001, about 0.01.
  w.counters.largestImbalance =
      std::max(w.counters.largestImbalance,
               std::fabs(endWater - s.startWater - boundary) / (throughput + kBalanceFloor));
}

// Has to follow the last WriteSubstepOutputs of the cell, because it reads back the groundwater
// level, the root zone content and the transpiration sums stored there.
void WriteCellOutputs(CellSolve& x) {
  const SoilSolverGrids& g = x.g;
  const SoilColumnWorkspace& w = x.w;
  const SoilColumn& col = w.column;
  const double* theta = w.theta;
  const int r = x.r, c = x.c, n = x.n;
  if (g.storageCoefficient != nullptr && x.nw > 0) {
    // The level can be 0 when no table was found; the clamp keeps it a valid layer index.
    const int G = std::clamp(static_cast<int>(ValueAt(g.groundwaterLevel, r, c, n)), 1, n);
    // A falling table releases water down to field capacity, while a rising or resting one fills
    // the room still free. With saturation 0.40, field capacity 0.25 and content 0.395, that is
    // 0.15 or 0.005, and the latter is lifted to 0.01 below.
    const double coefficient = x.tableNow < x.tableAtStart
                                   ? col.thetaS[G] - x.soil->FieldCapacity(G)
                                   : col.thetaS[G] - theta[G];
    g.storageCoefficient[r][c] = std::max(coefficient, kMinStorageCoefficient);
  }
  SetTo(g.baseflow, r, c, x.groundwaterModel ? x.baseflowAmount : 0);
  if (x.groundwaterModel) SetTo(g.baseflowOwed, r, c, x.baseflowOwed * 1000);
  if (x.context.irrigationTable != nullptr && g.etrRatio != nullptr) {
    // The ratio stays 1, meaning no stress, unless the root zone is drier than the irrigation
    // limit.
    double ratio = 1;
    if (ValueAt(g.upperIrrigationLimit, r, c, x.nodata) >
        ValueAt(g.rootZoneContent, r, c, x.nodata)) {
      double real = 0, potential = 0;
      for (int k = 1; k <= x.landUse; ++k) {
        const size_t kk = static_cast<size_t>(k);
        if (kk < g.realTranspiration.size()) real += ValueAt(g.realTranspiration[kk], r, c, 0.0);
        if (kk < g.potentialTranspiration.size())
          potential += ValueAt(g.potentialTranspiration[kk], r, c, 0.0);
      }
      // Real transpiration of 1.5 against a potential of 2.0 gives 0.75; with no potential demand
      // the ratio is 1 rather than a division by zero.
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
}

void WriteHeatOutputs(CellSolve& x) {
  const SoilSolverGrids& g = x.g;
  SoilColumnWorkspace& w = x.w;
  const SoilColumn& col = w.column;
  const int r = x.r, c = x.c, n = x.n;
  const double* t = w.temperature;
  double* tc = w.critical;
  // Fills the critical temperatures first, as the thaw depth, the frozen thickness and the
  // colmation choice below all compare against them.
  CriticalTemperatures(*x.soil, n, x.context.heat.liquidForStatistic, tc);
  const double lower = x.boundary.lowerTemperature;
  SetTo(g.thawDepthGrid, r, c, ThawDepth(n, col.z, t, tc, lower));
  if (x.groundwaterModel && g.frozenSoilInGroundwater != nullptr) {
    // Without a table in the column, its elevation comes from the stored distance, which is
    // negative below the surface: 100 m and −2.5 m give 97.5 m.
    const double table =
        x.nw > 0 ? x.tableNow : col.z[0] + ValueAt(g.groundwaterDistance, r, c, 0.0);
    g.frozenSoilInGroundwater[r][c] =
        FrozenThicknessBelowTable(n, col.z, t, tc, x.boundary.Surface(), lower, table);
  }
  // The bottom layer n alone decides between the frozen and the unfrozen value.
  if (g.colmation != nullptr && g.colmationFrozen != nullptr && g.colmationUnfrozen != nullptr)
    g.colmation[r][c] =
        ChooseColmation(t[n], tc[n], g.colmationFrozen[r][c], g.colmationUnfrozen[r][c]);
  for (int k = 1; k <= n; ++k) {
    g.soilTemperature[r][c][k] = t[k];
    if (g.liquidFraction != nullptr) g.liquidFraction[r][c][k] = w.liquid[k];
  }
}

void WriteSnowOutputs(CellSolve& x) {
  const SoilSolverGrids& g = x.g;
  const SoilColumnWorkspace& w = x.w;
  const SoilColumn& col = w.column;
  const int r = x.r, c = x.c, S = x.S;
  SnowLevels& v = x.snow;
  for (int i = 0; i <= S; ++i) {
    // Snow layers sit above the soil at indexes up to 0: with S = 3, grid layers 1 to 3 are column
    // layers −2 to 0. Grid index 0 maps to −3, the upper edge of the snow, which has an elevation
    // and a flux but no contents.
    const int k = i - S;
    g.snowLayerElevation[r][c][i] = col.z[k];
    g.snowLayerFluxes[r][c][i] = col.q[k];
    if (i == 0) continue;
    g.snowLayerTheta[r][c][i] = w.theta[k];
    g.snowLayerHeads[r][c][i] = col.head[k];
    g.snowLayerThickness[r][c][i] = col.dz[k];
    g.snowLayerTemperature[r][c][i] = w.temperature[k];
  }
  double solid = 0, liquid = 0;
  int upper = S + 1;
  // Going upward, upper ends at the highest layer that holds solid snow, or stays at S + 1 when
  // there is none.
  for (int i = S; i >= 1; --i) {
    solid += v.solid[i];
    liquid += v.liquid[i];
    if (v.solid[i] > 0) upper = i;
  }
  v.solid[0] = solid;
  v.liquid[0] = liquid;
  SetTo(g.upperSnowLayer, r, c, upper);
  // Must run before snowTotal is overwritten below, since it needs the earlier total: 12 before
  // and 8 solid + 1 liquid now give a melt of 3. A growing snow cover gives 0.
  if (g.snowMelt != nullptr && g.snowTotal != nullptr)
    g.snowMelt[r][c] = std::max(0.0, g.snowTotal[r][c] - solid - liquid);
  SetTo(g.snowSolid, r, c, solid);
  SetTo(g.snowLiquid, r, c, liquid);
  SetTo(g.snowTotal, r, c, solid + liquid);
  SetTo(g.topInputReceived, r, c,
        x.reachedSoil + ValueAt(g.rainFraction, r, c, 0.0) + x.lateralSnow);
  // Added on top of the sub-step sums, so a second call for the same cell would count the outflow
  // twice.
  AddTo(g.directflow, r, c, x.snowOutflow);
  AddTo(g.infiltrationExcess, r, c, x.snowOutflow);
}

}  // namespace hydmo::column_solve
