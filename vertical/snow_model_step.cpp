// The snow step over the own cells: ordinary snow through the cell physics, snow, firn
// and ice of glacier cells, tracers, snow days, age, albedo, permafrost thaw and the
// dump files of inconsistent layered snow.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "config/land_use_table.h"
#include "config/soil_table.h"
#include "core/diagnostics.h"
#include "core/grid_names.h"
#include "core/grid_table.h"
#include "core/tracer_definition.h"
#include "core/zone_statistic.h"
#include "vertical/snow_model.h"

namespace hydmo {

namespace {

// Steps longer than this melt in a night and a day part.
constexpr double kLongestStepWithoutNight = 720;  // minutes
// Snow below these amounts counts as none for the albedo of the step and the snow days.
constexpr double kAlbedoSnowLimit = 2.5;  // mm
// Stricter than the albedo limit of the step, so a cell can be treated as snow by the physics and
// as bare at its end. With 3 mm the step runs with the snow albedo, but the cell gets no snow day
// and leaves with the land-use albedo.
constexpr double kSnowCoverLimit = 5;     // mm
// Water input above which a cold step renews the snow surface.
constexpr double kFreshSnowInput = 1;  // mm

// Lets optional grids be read without a test at the call. It tests the grid and not the cell, so a
// no-data value in an existing grid is passed on as it stands.
double At(GridMatrix g, int r, int c, double fallback) {
  return g != nullptr ? g[r][c] : fallback;
}

// The energy-balance state a cell carries from step to step; evaporation and the energy
// balance only where their grids exist.
struct EnergyStateGrids {
  GridMatrix snowTemperature;
  GridMatrix surfaceTemperature;
  GridMatrix evaporation;
  // Null here makes load and store skip the balance, so the cell state keeps its initial value and
  // no grid is written.
  GridMatrix energyBalance;  // null without heat transfer
};

// Both temperature grids are read without a null test. Callers must therefore come here only for
// energy-balance methods, as the two cell methods below do.
void LoadEnergyState(const EnergyStateGrids& g, int r, int c, SnowCellState& st) {
  st.snowTemperature = g.snowTemperature[r][c];
  st.surfaceTemperature = g.surfaceTemperature[r][c];
  st.evaporation = At(g.evaporation, r, c, 0);
  if (g.energyBalance != nullptr) st.energyBalance = g.energyBalance[r][c];
}

void StoreEnergyState(const EnergyStateGrids& g, int r, int c, const SnowCellState& st) {
  g.snowTemperature[r][c] = st.snowTemperature;
  g.surfaceTemperature[r][c] = st.surfaceTemperature;
  if (g.evaporation != nullptr) g.evaporation[r][c] = st.evaporation;
  if (g.energyBalance != nullptr) g.energyBalance[r][c] = st.energyBalance;
}

// Share of snow in the water input, without the lake rule (glacier surfaces).
double SnowShareOf(double t, double T0R, double transzone) {
  // With T0R 0 and transzone 1, a temperature of 0.5 gives (0 + 1 - 0.5) * 0.5 / 1 = 0.25 snow. If
  // transzone is 0, the two tests already settle each temperature on one side of T0R, so the
  // division by zero is not reached.
  if (t > T0R + transzone) return 0;
  if (t <= T0R - transzone) return 1;
  return (T0R + transzone - t) * 0.5 / transzone;
}

}  // namespace

// Runs once, from the first active step. It resolves the grid names to pointers so that the cell
// loop needs no lookup by name. Pointers left null also act as switches later on, so a grid must
// not be fetched for a configuration that does not use it.
void SnowModel::PrepareStep() {
  stepPrepared_ = true;
  // A model stepped without the driver's wiring still needs its inputs.
  if (selected_.waterInput == nullptr) SelectInputGrids(inputs_.orderFlag);
  StepGrids& s = step_;
  auto grid = [&](const GridRef& name) { return FindGridMatrix(name); };
  s.snowFraction = grid(grids::kSnowFraction);
  s.rainFraction = grid(grids::kRainFraction);
  s.outflow = grid(grids::kSnowcoverOutflow);
  s.meltOnly = grid(grids::kSnowMelt);
  s.inputMass = grid(grids::kSlideInputMass);
  s.mobileMass = grid(grids::kSlideMobileMass);
  s.deposition = grid(grids::kSlideDeposition);
  if (HasGlaciers()) {
    s.firnMelt = grid(grids::kFirnMelt);
    s.iceMelt = grid(grids::kIceMelt);
    // The cell code takes a non-null totalOnGlacier as the sign that the glacier has its own snow
    // storage, so these grids stay unset for static glacier methods.
    if (IsDynamicGlacierMethod(glacier_.method)) {
      s.fractionOld = grid(grids::kOldGlacierizedCells);
      s.solidOnGlacier = grid(grids::kSolidSnowOnGlacier);
      s.liquidOnGlacier = grid(grids::kLiquidSnowOnGlacier);
      s.totalOnGlacier = grid(grids::kTotalSnowOnGlacier);
      s.meltOnGlacier = grid(grids::kSnowMeltOnGlacier);
      s.evaporationOnGlacier = grid(grids::kSnowEvaporationOnGlacier);
      s.snowTemperatureOnGlacier = grid(grids::kSnowTemperatureOnGlacier);
      s.surfaceTemperatureOnGlacier = grid(grids::kSurfaceTemperatureOnGlacier);
      s.energyBalanceOnGlacier = grid(grids::kEnergyBalanceOnGlacier);
    }
  }
  // A non-null snowFreeDays is what later turns on the permafrost part of the cell step. The other
  // four grids are then used without a test of their own.
  if (permafrostActive_) {
    s.thawCoefficient = grid(grids::kThawCoefficient);
    s.thawDepth = grid(grids::kThawDepth);
    s.snowFreeDays = grid(grids::kSnowFreeDays);
    s.snowCoverDays = grid(grids::kSnowCoverDays);
    s.rootDepth = grid(grids::kRootDepth.Member(1));
  }

  const bool slides = IsSlideMethod(parameters_.method);
  const bool energy = IsEnergyBalanceMethod(parameters_.method);
  // Collects the result grids of the active methods. Names that resolve to no positive table entry
  // are dropped below, so a grid missing from the table is no error here.
  std::vector<GridRef> names = {
      grids::kTotalSnowStorage, grids::kSolidSnowStorage, grids::kLiquidSnowStorage,
      grids::kSnowDays,         grids::kSnowAge,          grids::kSnowFraction,
      grids::kRainFraction,     grids::kSnowcoverOutflow, grids::kSnowMelt};
  if (slides)
    names.insert(names.end(),
                 {grids::kSlideInputMass, grids::kSlideMobileMass, grids::kSlideDeposition});
  if (energy) names.insert(names.end(), {grids::kSnowTemperature, grids::kSnowSurfaceTemperature});
  if (HasGlaciers()) names.insert(names.end(), {grids::kFirnMelt, grids::kIceMelt});
  if (HasGlaciers() && IsDynamicGlacierMethod(glacier_.method)) {
    names.insert(names.end(), {grids::kGlacierMassBalance, grids::kOldGlacierMassBalance,
                               grids::kSolidSnowOnGlacier, grids::kLiquidSnowOnGlacier,
                               grids::kTotalSnowOnGlacier, grids::kSnowMeltOnGlacier});
    if (energy)
      names.insert(names.end(),
                   {grids::kSurfaceTemperatureOnGlacier, grids::kSnowTemperatureOnGlacier});
    names.push_back(grids::kSnowEvaporationOnGlacier);
    // The firn stack holds several values per cell and is remembered by its own entry instead of
    // joining the outputs list.
    s.firnStackEntry = FindGrid(grids::kFirnStack, false);
  }
  for (const GridRef& name : names) {
    const int entry = FindGrid(name, false);
    if (entry > 0) s.outputs.push_back(entry);
  }

  // Land-use codes are looked up in the cell loop; an index keeps it allocation-free.
  if (landUseTable != nullptr) landUseIndex_.Build(landUseTable);
  // One element more than there are zones, so that zone numbers up to and including soilZoneCount_
  // are valid indices.
  for (auto& inputs : glacierMeltInputs_)
    inputs.assign(static_cast<size_t>(soilZoneCount_) + 1, ZoneRecord{});
  for (ZoneSums& sums : glacierMeltRows_) sums.Resize(soilZoneCount_);
  LookUpSpinUpMasters();
}

// Order matters here: the grids are resolved before use, the factors of the day are set before the
// parallel cell loop reads them, and the statistics are opened before the cells are computed.
void SnowModel::RunTimeStep(const ModelDate& date) {
  const auto [minute, hour, day, month, year] = date;
  if (!IsActive()) return;
  BeginTimeStep(date);
  if (!stepPrepared_) PrepareStep();

  const SnowParameters& p = parameters_;
  const int length = daysPerMonth[month];
  // These factors depend on the date and not on the cell. They are computed once per step and are
  // only read while the threads run.
  day_.DDFOfDay = MonthlyTableDayValue(p.degreeDayFactor.data(), day, month, length);
  day_.TempMeltFactorOfDay =
      MonthlyTableDayValue(p.temperatureMeltFactor.data(), day, month, length);
  day_.WindMeltFactorOfDay = MonthlyTableDayValue(p.windMeltFactor.data(), day, month, length);
  day_.RMFOfDay = GetMeltFactorOfDay(day, month);
  day_.AsnowOfDay = GetSnowRadiationFactorOfDay(day, month);
  day_.AiceOfDay = GetIceRadiationFactorOfDay(day, month);
  ComputeDaylightFraction();

  for (const auto& slot : statistics_) slot->statistic->BeginStep();
  for (int j = 1; j <= tracerCount && tracerStates != nullptr; ++j)
    if (tracerStates[j].statistics != nullptr) tracerStates[j].statistics->BeginStep();

  // Snow put into the storages from outside (the data assimilation) reaches the layers
  // before the step, else the soil columns would write the layers' old snow back over it.
  ReconcileLayeredSnow(true);
  ComputeSnowRows(date);
}

// Bundles the model-wide settings with the factors of the day for the cell physics. It reads day_,
// so it gives the right values only after RunTimeStep has filled that for the current date.
SnowCellParameters SnowModel::CellParameters() const {
  const SnowParameters& p = parameters_;
  SnowCellParameters cp;
  cp.method = p.method;
  cp.T0R = p.T0R;
  cp.transzone = p.transzone;
  cp.T0 = p.T0;
  cp.CRFR = p.CRFR;
  cp.DDFOfDay = day_.DDFOfDay;
  cp.TempMeltFactorOfDay = day_.TempMeltFactorOfDay;
  cp.WindMeltFactorOfDay = day_.WindMeltFactorOfDay;
  cp.RMFOfDay = day_.RMFOfDay;
  cp.LWINcorr = p.LWINcorr;
  cp.LWOUTcorr = p.LWOUTcorr;
  cp.energyBalanceScaling = p.energyBalanceScaling;
  cp.timeStep = timeStep;
  cp.heatTransferActive = inputs_.heatTransferActive;
  cp.layeredSnowActive = inputs_.layeredSnowActive;
  cp.nodata = geometry.nodata_value;
  return cp;
}

// Gathers the inputs of one cell and puts neutral values in place of absent grids. Where a
// fallback could be mistaken for a measured value, a separate flag tells the physics whether the
// grid exists.
SnowCellInput SnowModel::CellInput(int r, int c) const {
  const SelectedInputs& s = selected_;
  SnowCellInput in;
  in.waterInput = s.waterInput[r][c];
  in.windSpeed = At(s.wind, r, c, 0);
  in.relativeHumidity = At(s.humidity, r, c, 0);
  in.globalRadiation = At(s.radiation, r, c, 0);
  in.cloudiness = At(cloudiness_, r, c, 0);
  // ComputeSnowCell has already set this for the current step, so the call must come after its
  // albedo assignment.
  in.albedo = albedo_[r][c];
  in.elevation = elevation_[r][c];
  in.vapourPressure = At(vaporPressure_, r, c, 0);
  in.depositionIndex = At(depositionIndex_, r, c, 0);
  in.canopySnow = At(s.canopySnow, r, c, 0);
  in.hasRadiationCorrection = inputs_.radiationCorrection != nullptr;
  // A factor of 1 leaves the radiation unchanged when there is no correction grid.
  in.radiationCorrection = At(inputs_.radiationCorrection, r, c, 1);
  in.hasSurfaceTemperature = surfaceTemperatureInput_ != nullptr;
  in.surfaceTemperature = At(surfaceTemperatureInput_, r, c, 0);
  in.hasCanopyLongWave = s.canopyLongWave != nullptr;
  in.canopyLongWave = At(s.canopyLongWave, r, c, 0);
  // Needs a lake code and standing water in the cell at the same time; a lake cell that has fallen
  // dry is treated like land.
  in.lakeWithPonding = lakeSwitch_ != 0 && lakeCodes_ != nullptr && ponding_ != nullptr &&
                       lakeCodes_[r][c] > 0 && ponding_[r][c] > 0;
  in.hasSurfaceTemperatureGrid = surfaceTemperature_ != nullptr;
  in.hasSnowTemperatureGrid = snowTemperature_ != nullptr;
  return in;
}

double SnowModel::LandUseAlbedo(int r, int c, int dayOfYear, double fallback) const {
  // Land-use layers are counted from 1, so a vector with fewer than two elements has no first
  // layer to read.
  if (landUseTable == nullptr || landUse_.size() < 2 || diagnostics_ == nullptr) return fallback;
  const int record = landUseIndex_.RecordOf(landUse_[1][r][c]);
  // Codes without a table record come back as zero or less and leave the caller's value in force.
  if (record <= 0) return fallback;
  return landUseTable[record].GetAlbedoAtDay(*diagnostics_, dayOfYear, elevation_[r][c], 1, r, c);
}

// Fills the cell with pointers into the layer grids, not with copies, so later changes to the
// layers reach the grids directly. On false the cell is left untouched and must not be used.
bool SnowModel::LayeredSnowOf(int r, int c, LayeredSnowCell& cell) const {
  const LayeredSnowGrids& l = layeredSnow_;
  if (!inputs_.layeredSnowActive || l.solid == nullptr || inputs_.snowTypes == nullptr)
    return false;
  const SoilRecord& type = inputs_.snowTypes[1];
  cell.layers = type.GetLayerCount();
  cell.solid = l.solid[r][c];
  cell.liquid = l.liquid[r][c];
  cell.thickness = l.thickness[r][c];
  cell.density = l.density[r][c];
  // The temperature stack is optional, so users of the cell must expect null here.
  cell.temperature = l.temperature != nullptr ? l.temperature[r][c] : nullptr;
  cell.upperIndex = &l.upperIndex[r][c];
  cell.maxThickness = type.GetThickness();
  cell.newSnowDensity = type.GetDryDensity();
  cell.freshSnowTemperatureOffset = inputs_.freshSnowTemperatureOffset;
  return true;
}

// Runs the cells row by row in parallel. Errors and the wish to close are noted in shared
// variables and acted on after the loop, so the remaining cells are still computed before the run
// stops.
void SnowModel::ComputeSnowRows(const ModelDate& date) {
  const auto [minute, hour, day, month, year] = date;
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  const int dayOfYear = LandUseRecord::DayOfYear(diagnostics_, day, month, year);
  closeAfterDumpHit_ = false;
  long calls = 0;
  int failure = 0;
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : calls)
  for (int r = first; r <= last; ++r) {
    const auto [c0, c1] = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
    for (int c = c0; c <= c1; ++c) {
      // Cells of other ranks and members of a spin-up group are skipped; their storages are not
      // changed by this loop.
      if (!IsOwnCell(r, c) || IsSpinUpMember(r, c)) continue;
      try {
        ComputeSnowCell(r, c, dayOfYear);
        calls += (timeStep > kLongestStepWithoutNight) ? 2 : 1;
        // Checked after the cell step, so that the test and a dump show the layers as the step
        // leaves them.
        if (CheckLayeredSnow(r, c)) {
#pragma omp critical(hydmo_snow_dump)
          closeAfterDumpHit_ = true;
        }
      } catch (const ExitCode& e) {
#pragma omp critical(hydmo_snow_failure)
        // If several cells fail, the code stored last wins, which depends on the order of the
        // threads.
        failure = e.code;
      }
    }
  }
  cellPhysicsCalls_ = calls;
  (void)minute;
  (void)hour;
  // Thrown here, after the region: an exception may not leave an OpenMP loop.
  if (closeAfterDumpHit_) ThrowExitCode(exit_codes::kCloseAfterDump);
  if (failure != 0) ThrowExitCode(failure);
}

// Computes one cell: it resets the step results, takes either the glacier path or the ordinary
// snow path, and then derives snow days, age, albedo and thaw from the new storages. Threads call
// it for different cells at the same time, so it should write only to the grid elements of its own
// cell.
void SnowModel::ComputeSnowCell(int r, int c, int dayOfYear) {
  const SnowParameters& p = parameters_;
  const StepGrids& g = step_;
  // Steps per day: 24 for a step of 60 minutes, which makes 1 / spd the step length in days.
  const double spd = 1440 / timeStep;
  const double T = selected_.temperature[r][c];
  const double P = selected_.waterInput[r][c];
  // References into the grids: changes to S, W and total take effect at once, also for
  // ComputeGlacierCell, which binds to the same elements.
  double& S = solidStorage_[r][c];
  double& W = liquidStorage_[r][c];
  double& total = totalStorage_[r][c];

  if (floatingPointFlag == 1) {
#pragma omp critical(hydmo_diagnostics)
    // Tested again inside the critical section, because another thread may have changed the flag
    // while this one waited.
    if (floatingPointFlag == 1) ReportFloatingPointError(r, c, p.method, 0, T, P, S, W, 0);
  }

  // Stays 0 without a glacier grid and for NaN cells. The clamp matters for codes above 1: a
  // static glacier marks firn with 2, which becomes 1 here, while ComputeGlacierCell reads the raw
  // value.
  double J = 0;
  if (glacierFraction_ != nullptr && !std::isnan(glacierFraction_[r][c]))
    J = std::clamp(glacierFraction_[r][c], 0.0, 1.0);

  LayeredSnowCell cell;
  LayeredSnowCell* layers = LayeredSnowOf(r, c, cell) ? &cell : nullptr;
  if (layers != nullptr) {
    cell.liquid[0] = 0;
    // Read before the physics of this step can overwrite the grid, so this is the amount already
    // standing there. It is taken from layer 1 as a negative addition; zero and negative values
    // leave the layers alone.
    const double evaporated = At(snowEvaporation_, r, c, 0);
    if (evaporated > 0) AddLayeredSnow(cell, 1, -evaporated, false, T);
  }
  // Reset first, so that a cell without melt reports 0 and not the amount of the step before.
  g.outflow[r][c] = 0;
  if (g.meltOnGlacier != nullptr) g.meltOnGlacier[r][c] = 0;
  g.meltOnly[r][c] = 0;

  // Must be evaluated before albedo_ is overwritten: without a usable land-use record it returns
  // the cell's present albedo. The value is kept for the end of the step, when the snow may be
  // gone.
  const double landUseAlbedo = LandUseAlbedo(r, c, dayOfYear, albedo_[r][c]);
  albedo_[r][c] = S + W > kAlbedoSnowLimit
                      ? SnowAlbedo(p.ALBsnow_min, p.ALBsnow_max, snowAge_[r][c], T)
                      : landUseAlbedo;

  if (glacierFraction_ != nullptr) {
    g.firnMelt[r][c] = 0;
    g.iceMelt[r][c] = 0;
    // Saves the glacier fraction as it was at the start of the cell's step.
    if (g.fractionOld != nullptr) g.fractionOld[r][c] = glacierFraction_[r][c];
  }

  if (J > 0) {
    ComputeGlacierCell(r, c, layers);
  } else {
    // Tracers carried by the snow: mixed with the input, released with the outflow.
    for (int j = 1; j <= tracerCount && tracerStates != nullptr; ++j) {
      SubModelTracerState& t = tracerStates[j];
      const TracerDefinition& d = tracerDefinitions[j];
      double& Cs = t.storedConcentration[r][c];
      // Decay acts on what was stored before the step; the tracer arriving with the new input is
      // added undiminished.
      if (d.radioactive != 0) Cs *= t.decayFactorPerStep;
      if (P > 0) {
        const double Cin = tracerInputs_[static_cast<size_t>(j)][r][c];
        if (d.evaporating != 0) {
          // For evaporating tracers Cs is a concentration and is mixed by water amount, so S and W
          // must still be the values before the input. With 8 mm at 2 and an input of 2 mm at 7,
          // Cs becomes (16 + 14) / 10 = 3.
          const double sum = S + W + P;
          Cs = sum != 0 ? (Cs * (S + W) + Cin * P) / sum : 0;
        } else {
          // For the other tracers Cs holds an amount, concentration times mm, not a concentration.
          // An input of 2 mm at 7 adds 14.
          Cs += Cin * P;
        }
      }
    }

    const SnowCellParameters cp = CellParameters();
    SnowCellInput in = CellInput(r, c);
    const bool energy = IsEnergyBalanceMethod(p.method);
    const EnergyStateGrids energyGrids{snowTemperature_, surfaceTemperature_, snowEvaporation_,
                                       inputs_.heatTransferActive ? energyBalance_ : nullptr};
    SnowCellState st;
    st.solid = S;
    st.liquid = W;
    st.total = total;
    if (energy) LoadEnergyState(energyGrids, r, c, st);
    SnowCellFall fall;
    double melt = 0;
    SnowCellResult result;
    // Up to 720 minutes the cell runs once with the full weight of 1. Longer steps run twice on
    // the same state, first with the night temperature and the dark share, then with T and the
    // daylight share, so the day part starts from the snow the night part left.
    if (timeStep <= kLongestStepWithoutNight) {
      result = RunSnowCell(cp, in, T, 1, false, fall, st, layers);
      melt = result.melt;
    } else {
      result = RunSnowCell(cp, in, nightTemperature_[r][c], darkFraction, false, fall, st, layers);
      melt = result.melt;
      // Both parts take the same water input: it is raised once for the step.
      result = RunSnowCell(cp, in, T, daylightFraction, false, fall, st, layers);
      // The second run replaces the result, so the melt of the two parts has to be summed
      // separately.
      melt += result.melt;
    }
    S = st.solid;
    W = st.liquid;
    total = st.total;
    if (energy) StoreEnergyState(energyGrids, r, c, st);
    g.snowFraction[r][c] = fall.snow;
    g.rainFraction[r][c] = fall.rain;
    // Writes the raised amount back to the input grid, where later readers find it. P keeps the
    // amount read at the start, so the age test below still works with the input before the rise.
    if (IsRedistributionMethod(p.method)) selected_.waterInput[r][c] = result.raisedWaterInput;

    // The physics delivers the melt; here it is moved from S to W, and the water above what the
    // snow can hold, set by CWH, leaves as outflow.
    const MeltRelease release = ApplySnowMelt(melt, p.CWH, S, W);
    g.outflow[r][c] = release.outflow;
    g.meltOnly[r][c] = release.meltOnly;
    // A cell without glacier must not keep glacier snow from an earlier step, for instance after
    // the ice has gone.
    for (GridMatrix onGlacier : {g.solidOnGlacier, g.liquidOnGlacier, g.totalOnGlacier})
      if (onGlacier != nullptr) onGlacier[r][c] = 0;
    if (layers != nullptr) HandOverLayeredMelt(cell, release.applied, W, T);

    const double outflow = release.outflow;
    // Water remaining plus water released, which is the volume the tracer was spread over before
    // the outflow. With W 1, outflow 4 and S 5 it is 10 mm.
    const double V = W + outflow + S;
    for (int j = 1; j <= tracerCount && tracerStates != nullptr; ++j) {
      SubModelTracerState& t = tracerStates[j];
      const TracerDefinition& d = tracerDefinitions[j];
      double& Cs = t.storedConcentration[r][c];
      if (d.evaporating != 0) {
        // The outflow carries the concentration of the store, so Cs itself needs no change.
        t.fluxConcentration[r][c] = Cs;
      } else {
        // Yields the amount that leaves with the outflow. Dividing it by the outflow turns it into
        // a concentration, and without outflow the flux concentration is 0.
        const double x = ReleaseSnowTracer(Cs, outflow, V, d.max_conc);
        t.fluxConcentration[r][c] = outflow > 0 ? x / outflow : 0;
      }
    }
  }

  const double swe = S + W;
  const bool snow = swe > kSnowCoverLimit;
  // Given in days, so that sums over time count snow days: 24 hourly steps with snow add up to 1.
  snowDays_[r][c] = snow ? 1 / spd : 0;
  // The age returns to 0 when it is cold enough for some snow, the input exceeds 1 mm and the cell
  // has snow cover. Otherwise it grows by the step length, also in cells without snow.
  if (T <= p.T0R + p.transzone && P > kFreshSnowInput && snow)
    snowAge_[r][c] = 0;
  else
    snowAge_[r][c] += 1 / spd;
  // Follows the age update, so that a renewed surface gets the albedo of age 0 at once.
  albedo_[r][c] =
      snow ? SnowAlbedo(p.ALBsnow_min, p.ALBsnow_max, snowAge_[r][c], T) : landUseAlbedo;
  // Set this late on purpose of order: until here the grid still holds the total from before the
  // step on the degree-day glacier path, which ComputeGlacierCell uses to decide on melt.
  total = swe;
  if (g.totalOnGlacier != nullptr)
    g.totalOnGlacier[r][c] = g.solidOnGlacier[r][c] + g.liquidOnGlacier[r][c];

  if (g.snowFreeDays != nullptr) {
    // Works on copies that are written back below; the initialisers follow the member order of
    // PermafrostCell, so the two must be changed together.
    PermafrostCell frost{g.snowCoverDays[r][c], g.snowFreeDays[r][c], g.thawDepth[r][c],
                         g.rootDepth[r][c]};
    UpdatePermafrost(swe, permafrost_.Max_SWE_SnowFree, permafrost_.Min_Snow_Age_Refreeze, 1 / spd,
                     g.thawCoefficient[r][c], frost);
    g.snowCoverDays[r][c] = frost.snowCoverDays;
    g.snowFreeDays[r][c] = frost.snowFreeDays;
    g.thawDepth[r][c] = frost.thawDepth;
    g.rootDepth[r][c] = frost.rootDepth;
  }
}

// Handles a cell with glacier: first the cell's ordinary snow, then the snow on the glacier
// surface where that is kept apart, and last firn and ice once the surface is bare. It relies on
// ComputeSnowCell having zeroed the melt grids and on it updating the totals afterwards.
void SnowModel::ComputeGlacierCell(int r, int c, LayeredSnowCell* layers) {
  const SnowParameters& p = parameters_;
  const GlacierParameters& gp = glacier_;
  const StepGrids& g = step_;
  const double nodata = geometry.nodata_value;
  const double spd = 1440 / timeStep;
  const double T = selected_.temperature[r][c];
  const double P = selected_.waterInput[r][c];
  double& S = solidStorage_[r][c];
  double& W = liquidStorage_[r][c];
  const bool onGlacier = g.totalOnGlacier != nullptr;
  const double Rad = At(glacierRadiation_, r, c, 0);

  double e = 0;
  if (gp.method != 13) {
    const double share = SnowShareOf(T, p.T0R, p.transzone);
    g.snowFraction[r][c] = share * P;
    g.rainFraction[r][c] = (1 - share) * P;
    S += share * P;
    W += (1 - share) * P;
    if (onGlacier) {
      // The glacier surface keeps its own account beside the cell's snow, and both receive the
      // full amounts. With 4 mm and a snow share of 0.25, each gains 1 mm solid and 3 mm liquid.
      g.solidOnGlacier[r][c] += share * P;
      g.liquidOnGlacier[r][c] += (1 - share) * P;
    }
    if (layers != nullptr && share * P > 0) AddLayeredSnow(*layers, 1, share * P, false, T);
    const bool radiation = gp.method == 2 || gp.method == 12;
    // Methods 2 and 12 add a radiation term to the melt factor; the others use a plain degree-day
    // rate. With DDFsnow 4, 3 degrees above T0 and 24 steps per day that gives 3 * 4 / 24 = 0.5
    // mm.
    const double potential = radiation ? (Rad * day_.AsnowOfDay + gp.MF / spd) * (T - p.T0)
                                       : (T - p.T0) * gp.DDFsnow / spd;
    // The total has not been updated with this step's snowfall yet, so snow falling on a bare cell
    // starts to melt in the next step at the earliest.
    const double v = T > p.T0 && totalStorage_[r][c] > 0 ? potential : 0;
    const MeltRelease release = ApplySnowMelt(v, p.CWH, S, W);
    g.outflow[r][c] = release.outflow;
    g.meltOnly[r][c] = release.meltOnly;
    if (layers != nullptr) HandOverLayeredMelt(*layers, release.applied, W, T);
    // Still a potential amount; it is limited to the snow present on the glacier further down.
    if (onGlacier && T > p.T0 && g.totalOnGlacier[r][c] > 0) e = potential;
  } else {
    const SnowCellParameters cp = CellParameters();
    SnowCellInput in = CellInput(r, c);
    in.canopySnow = 0;
    const bool energy = IsEnergyBalanceMethod(p.method);
    // One runner for the two snow accounts, with the same split into night and day as for ordinary
    // cells. The glacier pass gets no layers, because the layers belong to the cell's ordinary
    // snow and would otherwise be changed twice.
    auto run = [&](SnowCellState& st, bool glacierPass, SnowCellFall& fall) {
      if (timeStep <= kLongestStepWithoutNight)
        return RunSnowCell(cp, in, T, 1, glacierPass, fall, st, glacierPass ? nullptr : layers)
            .melt;
      double m = RunSnowCell(cp, in, nightTemperature_[r][c], darkFraction, glacierPass, fall, st,
                             glacierPass ? nullptr : layers)
                     .melt;
      m += RunSnowCell(cp, in, T, daylightFraction, glacierPass, fall, st,
                       glacierPass ? nullptr : layers)
               .melt;
      return m;
    };
    const EnergyStateGrids energyGrids{snowTemperature_, surfaceTemperature_, snowEvaporation_,
                                       inputs_.heatTransferActive ? energyBalance_ : nullptr};
    SnowCellState st;
    st.solid = S;
    st.liquid = W;
    st.total = totalStorage_[r][c];
    if (energy) LoadEnergyState(energyGrids, r, c, st);
    SnowCellFall fall;
    const double melt = run(st, false, fall);
    S = st.solid;
    W = st.liquid;
    if (energy) StoreEnergyState(energyGrids, r, c, st);
    // Stored before the glacier pass, which is handed the same fall variable.
    g.snowFraction[r][c] = fall.snow;
    g.rainFraction[r][c] = fall.rain;
    const MeltRelease release = ApplySnowMelt(melt, p.CWH, S, W);
    g.outflow[r][c] = release.outflow;
    g.meltOnly[r][c] = release.meltOnly;
    if (layers != nullptr) HandOverLayeredMelt(*layers, release.applied, W, T);

    SnowCellState sg;
    // These three grids are read without a null test, so method 13 has to count as a dynamic
    // glacier method for PrepareStep to find them.
    sg.solid = g.solidOnGlacier[r][c];
    sg.liquid = g.liquidOnGlacier[r][c];
    sg.total = g.totalOnGlacier[r][c];
    if (energy) {
      sg.snowTemperature = At(g.snowTemperatureOnGlacier, r, c, 0);
      sg.surfaceTemperature = At(g.surfaceTemperatureOnGlacier, r, c, 0);
      sg.evaporation = At(g.evaporationOnGlacier, r, c, 0);
      if (inputs_.heatTransferActive) sg.energyBalance = At(g.energyBalanceOnGlacier, r, c, 0);
    }
    e = run(sg, true, fall);
    g.solidOnGlacier[r][c] = sg.solid;
    g.liquidOnGlacier[r][c] = sg.liquid;
    g.totalOnGlacier[r][c] = sg.total;
    if (energy) {
      if (g.snowTemperatureOnGlacier) g.snowTemperatureOnGlacier[r][c] = sg.snowTemperature;
      if (g.surfaceTemperatureOnGlacier)
        g.surfaceTemperatureOnGlacier[r][c] = sg.surfaceTemperature;
      if (g.evaporationOnGlacier) g.evaporationOnGlacier[r][c] = sg.evaporation;
      if (inputs_.heatTransferActive && g.energyBalanceOnGlacier)
        g.energyBalanceOnGlacier[r][c] = sg.energyBalance;
    }
  }

  // Snow of the glacier surface melts before the glacier does.
  double L = 0;
  if (onGlacier) {
    double& Sg = g.solidOnGlacier[r][c];
    double& Wg = g.liquidOnGlacier[r][c];
    // Melt cannot exceed the solid snow. With Sg 10, e 4, Wg 0 and CWH 0.1, Sg drops to 6 and Wg
    // rises to 4; the snow can hold 0.6, so 3.4 mm leaves as melt.
    L = std::min(Sg, e);
    Wg += L;
    Sg -= L;
    if (Wg > p.CWH * Sg) {
      g.meltOnGlacier[r][c] = Wg - p.CWH * Sg;
      Wg = p.CWH * Sg;
    }
  }

  // Static glaciers have no snow storage of their own: the cell's snow covers them.
  const double surfaceSnow = onGlacier ? g.solidOnGlacier[r][c] : S;
  // Firn and ice melt only above T0 and under a bare surface. In this negated form a NaN
  // temperature or snow amount also ends the method here.
  if (!(T > p.T0 && surfaceSnow <= 0)) return;
  const bool dynamic = IsDynamicGlacierMethod(gp.method);
  GlacierMeltInput in;
  in.method = gp.method;
  // Dynamic glaciers decide by the firn water they still hold, static ones by the unclamped cell
  // code 2.
  in.firn = dynamic ? firnWaterEquivalent_[r][c] > 0 : glacierFraction_[r][c] == 2;
  in.temperature = T;
  in.T0 = p.T0;
  in.stepsPerDay = spd;
  // No-data debris cells and a missing grid both give 1. The margin of 1 above the no-data value
  // avoids an exact comparison of floating-point numbers.
  in.debris = debris_ != nullptr && debris_[r][c] > nodata + 1 ? debris_[r][c] : 1;
  in.debrisScaling = gp.DebrisScaling;
  in.DDFice = gp.DDFice;
  in.DDFfirn = gp.DDFfirn;
  in.MF = gp.MF;
  in.radiation = Rad;
  in.AiceOfDay = day_.AiceOfDay;
  in.AsnowOfDay = day_.AsnowOfDay;
  // Stays 0 for glaciers without their own snow storage.
  in.snowMeltOnGlacier = L;
  const GlacierMelt melt = GlacierIceFirnMelt(in);
  if (melt.ice > 0) g.iceMelt[r][c] = melt.ice;
  if (melt.firn > 0) g.firnMelt[r][c] += melt.firn;
  if (!dynamic) return;
  const double h = in.firn && melt.firn > 0 ? melt.firn : 0;
  // Takes the firn melt out of the stack and returns the part the stack could not supply. If 2 of
  // 5 mm remain, the lines below leave 3 mm as firn melt and add 2 mm to the ice melt, so the sum
  // is still 5.
  const double rest = TakeFirnMelt(firnStack_[r][c], gp.firnLevels, h, nodata);
  if (rest > 0) {
    // Below the last firn the ice melts: that water counts once, as ice melt.
    g.iceMelt[r][c] += rest;
    g.firnMelt[r][c] -= rest;
  }
  // Element 0 of the stack is mirrored in the grid that decides in the next step whether the cell
  // still has firn.
  firnWaterEquivalent_[r][c] = firnStack_[r][c][0];
}

// Looks for layers that contradict each other and writes a dump for such a cell. The result is
// true only if the run is to be closed, not for each inconsistency found.
bool SnowModel::CheckLayeredSnow(int r, int c) {
  const DumpSettings& dump = inputs_.dump;
  if (!dump.dump || !inputs_.layeredSnowActive) return false;
  LayeredSnowCell cell;
  if (!LayeredSnowOf(r, c, cell)) return false;
  const int n = cell.layers;
  int gap = 0;
  int liquidWithoutSolid = 0;
  // A layer with snow needs snow in the next higher index too. Solid amounts of 5, 0 and 2 in
  // layers 1 to 3 give a gap at 1; the search stops at the first hit.
  for (int k = 1; k <= n - 1 && gap == 0; ++k)
    if (cell.solid[k] > 0 && cell.solid[k + 1] <= 0) gap = k;
  for (int k = 1; k <= n - 1 && liquidWithoutSolid == 0; ++k)
    if (cell.liquid[k] > 0 && cell.solid[k] <= 0) liquidWithoutSolid = k;
  if (gap == 0 && liquidWithoutSolid == 0) return false;

  bool close = false;
  // One thread at a time, so that the file limit holds exactly.
#pragma omp critical(hydmo_snow_dump_files)
  {
    const int most = dump.maxDumpFiles;
    // A limit of 0 means no limit on the number of files.
    if (dumpEvents_ < most || most == 0) {
      char date[32];
      const ModelDate& d = currentDate;
      // The hour is not padded: 5 March 2024, 7 h becomes 202403057.
      std::snprintf(date, sizeof date, "%02d%02d%02d%d", d.year, d.month, d.day, d.hour);
      // The rank in the name keeps the files of different processes apart.
      std::string name = "MPI_" + std::to_string(mpiRank) + "_";
      if (gap > 0) name += "swes(" + std::to_string(gap) + ")_";
      if (liquidWithoutSolid > 0) name += "swel(" + std::to_string(liquidWithoutSolid) + ")_";
      name += "dump_row_" + std::to_string(r) + "_col_" + std::to_string(c) + "_" + date + ".dmp";
      WriteSnowDumpFile(name, r, c);
    }
    // Counts inconsistent cells, also once no more files are written. The count therefore equals
    // the limit a single time, and the closing message below appears once.
    ++dumpEvents_;
    DiagnosticsStream* diag = diagnostics_;
    if (dump.closeAfterDump) {
      if (diag)
        *diag << "FATAL: \n\n -------- Snowm odel: command line option -closeAfterDump active! "
                 "---------------------------------------------\n\n"
              << " a dumpfile has been written and Hydmo aborts now.\n"
              << "-------------------------------------------------------------\n\n"
              << kEndEntry;
      // Only noted here; the exit code is thrown by ComputeSnowRows after its parallel loop.
      close = true;
    } else if (dump.repairAfterDump && dumpEvents_ < most) {
      if (diag)
        *diag << "DEBUG: \n ---- Snow model: command line option -repairAfterDump active! "
                 "--------\n"
              << "nothing to here" << kEndEntry;
    } else if (dumpEvents_ == most) {
      if (diag)
        *diag << "DEBUG: \n ---- Snow model: command line option -dumpmode:<maxDumpFiles> with "
                 "maxDumpFiles="
              << most << " active! --------\n"
              << "\n " << most
              << " has now be written. Continuing from now on without writing dump files for "
                 "this instance and MPI-rank..."
              << kEndEntry;
    }
  }
  return close;
}

// Writes the cell's state after the step as a plain sequence of binary values without header or
// names. Several blocks depend on the configuration, so a reader must know the same settings, and
// a change of order or conditions here makes it misread what follows.
void SnowModel::WriteSnowDumpFile(const std::string& name, int r, int c) {
  // A file that cannot be opened gives a warning and the run goes on; the caller still counts the
  // event.
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr) {
    if (diagnostics_)
      *diagnostics_ << "WARNING: could not write the snow dump file " << name << kEndEntry;
    return;
  }
  auto put = [&](double v) { std::fwrite(&v, sizeof v, 1, f); };
  auto putInt = [&](int v) {
    // Fixes integers at 32 bits, whereas the other values are written as doubles, in the byte
    // order of the machine.
    const std::int32_t x = v;
    std::fwrite(&x, sizeof x, 1, f);
  };
  const StepGrids& g = step_;
  const int method = parameters_.method;
  const bool energy = IsEnergyBalanceMethod(method);
  LayeredSnowCell cell;
  if (LayeredSnowOf(r, c, cell)) {
    const int n = cell.layers;
    // Each stack is written from index 0, so n layers give n + 1 values. With 3 layers the four
    // stacks and the upper index make 17 doubles.
    for (const double* stack : {cell.solid, cell.liquid, cell.thickness, cell.density})
      for (int k = 0; k <= n; ++k) put(stack[k]);
    put(*cell.upperIndex);
  }
  put(At(snowEvaporation_, r, c, 0));
  put(solidStorage_[r][c]);
  put(liquidStorage_[r][c]);
  put(totalStorage_[r][c]);
  put(selected_.temperature[r][c]);
  put(albedo_[r][c]);
  for (int k = 1; k <= landUseLayerCount_; ++k) put(landUse_[static_cast<size_t>(k)][r][c]);
  put(elevation_[r][c]);
  put(selected_.waterInput[r][c]);
  if (glacierFraction_ != nullptr) put(glacierFraction_[r][c]);
  if (g.totalOnGlacier != nullptr) {
    put(g.solidOnGlacier[r][c]);
    put(g.liquidOnGlacier[r][c]);
    put(At(g.evaporationOnGlacier, r, c, 0));
    if (energy) {
      put(At(g.snowTemperatureOnGlacier, r, c, 0));
      put(At(g.surfaceTemperatureOnGlacier, r, c, 0));
      put(At(g.energyBalanceOnGlacier, r, c, 0));
    }
  }
  if (energy) {
    put(snowTemperature_[r][c]);
    put(surfaceTemperature_[r][c]);
    put(At(energyBalance_, r, c, 0));
    put(At(selected_.humidity, r, c, 0));
    put(At(cloudiness_, r, c, 0));
    put(At(selected_.radiation, r, c, 0));
  }
  // Again element 0 is included, which makes firnLevels + 1 values.
  if (firnStack_ != nullptr && IsDynamicGlacierMethod(glacier_.method))
    for (int k = 0; k <= glacier_.firnLevels; ++k) put(firnStack_[r][c][k]);
  if (lakeSwitch_ != 0) {
    put(At(lakeCodes_, r, c, 0));
    put(At(ponding_, r, c, 0));
  }
  if (SnowMethodOf(method).Wind()) put(At(selected_.wind, r, c, 0));
  if (inputs_.radiationCorrection != nullptr) put(inputs_.radiationCorrection[r][c]);
  const ModelDate& d = currentDate;
  // The date closes the file as five integers, from minute to year.
  for (int v : {d.minute, d.hour, d.day, d.month, d.year}) putInt(v);
  std::fclose(f);
}

}  // namespace hydmo
