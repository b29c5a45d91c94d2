// One sub-step of the groundwater model: leakage between the layers, the start of the
// sub-step (layer 1 from the soil model's table), the solve of every layer, the flows,
// the baseflow handed back to the soil model, the balance and tracer mixing of every
// layer and the control-point row. Every process runs it; its halo exchanges and
// reductions are made by all processes in the same order.
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/diagnostics.h"
#include "core/mpi_services.h"
#include "core/number_text.h"
#include "core/tracer_definition.h"
#include "core/zone_statistic.h"
#include "lateral/groundwater_cell.h"
#include "lateral/groundwater_model.h"

namespace hydmo {

namespace {

bool Collective(const ModelComponent& m) {
  return m.mpiSize > 1 && MpiRunning();
}

}  // namespace

double GroundwaterModel::SubstepSeconds() const {
  return 60 * timeStep / substepCount;
}

void GroundwaterModel::StartTimeStep(const ModelDate& date) {
  if (!IsActive()) return;
  BeginTimeStep(date);
  firstSubStepOfStep_ = true;
  substepsOfStep_ = 0;
  for (LayerState& layer : layers_) {
    layer.counters.unconvergedSubsteps = 0;
    layer.counters.unconvergedChange = 0;
    layer.counters.unbalanced = 0;
  }
  for (GroundwaterTracer& tracer : tracers_)
    for (GroundwaterTracerLayer& state : tracer.layers) state.outside = GroundwaterTracerBounds{};
  unfinishedMixing_ = 0;
}

void GroundwaterModel::RunSubStep(const ModelDate& date) {
  if (!IsActive()) return;
  const int n = parameters_.layerCount;
  const double dt = SubstepSeconds();
  SizeScratch();

  BeginTracerStatistics();
  std::vector<int> all(static_cast<std::size_t>(n));
  for (int l = 1; l <= n; ++l) {
    all[static_cast<std::size_t>(l) - 1] = l;
    StartGroundwaterSubStepRows(l);
  }
  // The layers leak by the heads they start from: the first layer's is the table the soil
  // left it, not the head it was solved to a sub-step ago. Leaked from that older head, a
  // profile the soil drained since would give the layer below water it no longer holds.
  for (int l = 1; l < n; ++l) ComputeLayerLeakageRows(l);
  CheckTracerBounds();
  // Every halo the sub-step reads from outside the solve, in one exchange: the heads of
  // every generation, the decayed tracer concentrations (the mixing reads those of the
  // neighbours) and the grids of the soil model.
  std::vector<HaloGrid> halos = LayerHaloGrids(all, {kLayerHead, kLayerOldHead, kLayerOlderHead});
  for (const GroundwaterTracer& tracer : tracers_)
    for (std::size_t l = 1; l < tracer.layers.size(); ++l)
      halos.push_back({tracer.layers[l].index, tracer.layers[l].state});
  if (shared_.thawDepth != nullptr) halos.push_back({shared_.thawDepthIndex, shared_.thawDepth});
  if (shared_.frozenSoil != nullptr) halos.push_back({shared_.frozenSoilIndex, shared_.frozenSoil});
  if (shared_.ponding != nullptr) halos.push_back({shared_.pondingIndex, shared_.ponding});
  halos.push_back({shared_.distanceIndex, shared_.distance});
  ExchangeGridHalos(halos);

  ComputeFaceTransmissivities();
  // The solve leaves the halo of every layer's heads current (each sweep's heads travel
  // while the processes agree on the change), for the flows and the balance.
  SolveLayers(date);
  ComputeFlows();
  // The balance takes the direction of the water from the flows of the neighbours.
  ExchangeGridHalos(LayerHaloGrids(all, {kLayerFlowX, kLayerFlowY}));
  ComputeBaseflow();
  for (int l = 1; l <= n; ++l) ComputeGroundwaterBalanceRows(l, dt);
  SumUnbalancedWater();
  MixTracers();
  for (int l = 1; l <= n; ++l) FinishLayer(l);
  AppendControlPointRow(date);
  firstSubStepOfStep_ = false;
  ++substepsOfStep_;
}

// The statistics count one step per time step, however many sub-steps it has: only
// the last sub-step's sums are kept.
void GroundwaterModel::BeginTracerStatistics() {
  for (GroundwaterTracer& tracer : tracers_) {
    for (std::size_t l = 1; l < tracer.layers.size(); ++l) {
      GroundwaterTracerLayer& state = tracer.layers[l];
      if (state.statistic == nullptr) continue;
      if (firstSubStepOfStep_) {
        state.statistic->BeginStep();
      } else {
        for (int z = 0; z <= zoneCount; ++z)
          state.zoneRecords[z].weightSum = state.zoneRecords[z].valueSum =
              state.zoneRecords[z].areaSum = 0;
      }
    }
  }
}

void GroundwaterModel::ComputeLayerLeakageRows(int l) {
  const LayerState& upper = layers_[static_cast<std::size_t>(l)];
  const LayerState& lower = layers_[static_cast<std::size_t>(l) + 1];
  const GridMatrix leakage = upper.grids[kLayerLeakage];
  const GridMatrix hUpper = upper.grids[kLayerHead];
  const GridMatrix hLower = lower.grids[kLayerHead];
  const GridMatrix topLower = lower.grids[kLayerUpperLimit];
  const GridMatrix topUpper = upper.grids[kLayerUpperLimit];
  const GridMatrix factor = upper.in.leakageFactor;
  const GridMatrix storageFirst = layers_[1].in.storage;
  const double dt = SubstepSeconds();
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    const auto [first, last] = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
    for (int c = first; c <= last; ++c) {
      if (!OnThisProcess(r, c)) continue;
      if (!HasZone(r, c) || Glacier(r, c) >= 1) {
        leakage[r][c] = 0;
        continue;
      }
      const double sUpper =
          CellStorage(storageFirst[r][c], upper.in.storage[r][c], hUpper[r][c], topUpper[r][c]);
      const double sLower =
          CellStorage(storageFirst[r][c], lower.in.storage[r][c], hLower[r][c], topLower[r][c]);
      leakage[r][c] =
          LeakageRate(hUpper[r][c], hLower[r][c], topLower[r][c], factor[r][c], sUpper, sLower, dt);
    }
  }
}

void GroundwaterModel::StartGroundwaterSubStepRows(int l) {
  LayerState& layer = layers_[static_cast<std::size_t>(l)];
  const GridMatrix h = layer.grids[kLayerHead];
  const GridMatrix hOld = layer.grids[kLayerOldHead];
  const GridMatrix hOlder = layer.grids[kLayerOlderHead];
  const GridMatrix hIt = layer.grids[kLayerIterationHead];
  const GridMatrix fixedHead = layer.in.fixedHead;
  const double nodata = geometry.nodata_value;
  const Shared& s = shared_;
  const bool pond = parameters_.pondInUse;
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    const auto [first, last] = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
    for (int c = first; c <= last; ++c) {
      if (!IsActiveCell(r, c) || Glacier(r, c) >= 1) continue;
      hOlder[r][c] = hOld[r][c];
      if (fixedHead[r][c] != nodata) {
        // A held cell keeps its head in every layer, the first too: the soil model's
        // table does not move it.
        h[r][c] = hIt[r][c] = hOld[r][c] = fixedHead[r][c];
      } else if (l == 1) {
        h[r][c] = hIt[r][c] = hOld[r][c] =
            FirstLayerHead(s.elevation[r][c], s.distance[r][c], pond, pond ? s.ponding[r][c] : 0,
                           s.silting != nullptr, s.silting != nullptr ? s.silting[r][c] : 0);
      } else {
        hIt[r][c] = h[r][c];
        hOld[r][c] = h[r][c];
      }
      for (const GroundwaterTracer& tracer : tracers_) {
        if (tracer.layers.empty() || tracer.decayFactor == 1) continue;
        tracer.layers[static_cast<std::size_t>(l)].state[r][c] *= tracer.decayFactor;
      }
    }
  }
}

std::vector<ModelComponent::HaloGrid> GroundwaterModel::LayerHaloGrids(
    const std::vector<int>& layers, std::initializer_list<GroundwaterLayerGrid> which) const {
  std::vector<HaloGrid> grids;
  for (int l : layers) {
    const LayerState& layer = layers_[static_cast<std::size_t>(l)];
    for (GroundwaterLayerGrid w : which) grids.push_back({layer.indices[w], layer.grids[w]});
  }
  return grids;
}

namespace {

// Oscillation figures of one layer as reduced over the processes: the count and the sum
// of the increments are added, of the maxima the largest kept.
struct OscillationFigures {
  double count = 0;
  double sum = 0;
  double largest = 0;
};
static_assert(sizeof(OscillationFigures) == 3 * sizeof(double));

void CombineOscillations(void* in, void* inout, int* count, MPI_Datatype*) {
  const auto* from = static_cast<const OscillationFigures*>(in);
  auto* into = static_cast<OscillationFigures*>(inout);
  for (int i = 0; i < *count; ++i) {
    into[i].count = from[i].count + into[i].count;
    into[i].sum = from[i].sum + into[i].sum;
    into[i].largest = std::max(from[i].largest, into[i].largest);
  }
}

// The figures of every layer over all processes, in one reduction.
void ReduceOscillations(std::vector<OscillationFigures>& figures) {
  MPI_Datatype type = MPI_DATATYPE_NULL;
  MPI_Type_contiguous(3, MPI_DOUBLE, &type);
  MPI_Type_commit(&type);
  MPI_Op op = MPI_OP_NULL;
  MPI_Op_create(&CombineOscillations, 1, &op);
  MPI_Allreduce(MPI_IN_PLACE, figures.data(), static_cast<int>(figures.size()), type, op,
                MPI_COMM_WORLD);
  MPI_Op_free(&op);
  MPI_Type_free(&type);
}

}  // namespace

void GroundwaterModel::SolveLayers(const ModelDate& date) {
  const int n = parameters_.layerCount;
  const int method = parameters_.method;
  std::vector<int> open(static_cast<std::size_t>(n));
  for (int l = 1; l <= n; ++l) {
    open[static_cast<std::size_t>(l) - 1] = l;
    GroundwaterLayerCounters& counters = layers_[static_cast<std::size_t>(l)].counters;
    counters.iterations = 0;
    counters.relaxationSum = counters.relaxationCount = 0;
  }
  ExchangeGridHalos(LayerHaloGrids(
      open, {kLayerFlowX, kLayerFlowY, kLayerTransmissivityX, kLayerTransmissivityY}));

  // The layers iterate side by side: a sweep reads the heads of its own layer only (the
  // leakage and the transmissivities stay as they are during the solve), so each layer
  // makes the sweeps it would make alone, while one reduction per iteration serves all
  // layers still open. A layer closes by the rule of a single solve.
  // The heads, old heads and older heads came over at the start of the sub-step; within
  // the solve the old and older heads change only at fixed-head cells, which take their
  // head in the first sweep: they travel once more before the second.
  std::vector<double> changes;
  for (int iteration = 1; !open.empty(); ++iteration) {
    if (iteration == 2) ExchangeGridHalos(LayerHaloGrids(open, {kLayerOldHead, kLayerOlderHead}));
    changes.assign(open.size(), 0);
    for (std::size_t k = 0; k < open.size(); ++k) {
      GroundwaterLayerCounters& counters = layers_[static_cast<std::size_t>(open[k])].counters;
      ++counters.iterations;
      changes[k] = counters.change;
    }
    // Both solvers sweep in two colours: the second reads the first's new heads.
    const bool pointSor = method == kPointSor;
    for (std::size_t k = 0; k < open.size(); ++k)
      changes[k] = pointSor ? SweepPointSorColour(open[k], 0) : SweepLineImplicitColour(open[k], 0);
    if (iteration == 1)
      ExchangeGridHalos(LayerHaloGrids(open, {kLayerHead, kLayerOldHead}));
    else
      ExchangeGridHalos(LayerHaloGrids(open, {kLayerHead}));
    for (std::size_t k = 0; k < open.size(); ++k) {
      if (pointSor) {
        changes[k] = std::max(changes[k], SweepPointSorColour(open[k], 1));
        FinishPointSorSweep(open[k]);
      } else {
        changes[k] = std::max(changes[k], SweepLineImplicitColour(open[k], 1));
      }
    }
    // The new heads travel to the neighbours while the processes agree on the changes.
    ExchangeGridHalos(LayerHaloGrids(open, {kLayerHead}), [&] {
      if (Collective(*this))
        MPI_Allreduce(MPI_IN_PLACE, changes.data(), static_cast<int>(changes.size()), MPI_DOUBLE,
                      MPI_MAX, MPI_COMM_WORLD);
    });
    std::vector<int> going;
    for (std::size_t k = 0; k < open.size(); ++k) {
      GroundwaterLayerCounters& counters = layers_[static_cast<std::size_t>(open[k])].counters;
      counters.change = changes[k];
      if (counters.iterations < parameters_.maxIterations &&
          counters.change > parameters_.allowedError)
        going.push_back(open[k]);
    }
    open.swap(going);
  }

  std::vector<OscillationFigures> figures(static_cast<std::size_t>(n));
  for (int l = 1; l <= n; ++l) {
    const GroundwaterLayerCounters& counters = layers_[static_cast<std::size_t>(l)].counters;
    OscillationFigures& f = figures[static_cast<std::size_t>(l) - 1];
    f.count = static_cast<double>(CountOscillations(l));
    f.sum = counters.oscillationSum;
    f.largest = counters.oscillationMax;
  }
  if (Collective(*this)) ReduceOscillations(figures);
  for (int l = 1; l <= n; ++l) {
    GroundwaterLayerCounters& counters = layers_[static_cast<std::size_t>(l)].counters;
    const OscillationFigures& f = figures[static_cast<std::size_t>(l) - 1];
    counters.oscillatingCells = static_cast<long>(f.count);
    counters.oscillationSum = f.sum;
    counters.oscillationMax = f.largest;
    // Stopped by maxiter: the heads do not yet balance the cells' water.
    if (counters.change > parameters_.allowedError) {
      ++counters.unconvergedSubsteps;
      counters.unconvergedChange = std::max(counters.unconvergedChange, counters.change);
    }
    ReportFloatingPointError(l, counters.iterations, parameters_.controlRow,
                             parameters_.controlColumn, counters.change, counters.oscillationSum,
                             counters.oscillationMax, counters.relaxationSum,
                             counters.relaxationCount);
    if (method == kPointSor) ReportIterations(l, date);
  }
}

long GroundwaterModel::CountOscillations(int l) {
  LayerState& layer = layers_[static_cast<std::size_t>(l)];
  const GridMatrix h = layer.grids[kLayerHead];
  const GridMatrix hOld = layer.grids[kLayerOldHead];
  const GridMatrix hOlder = layer.grids[kLayerOlderHead];
  const double tolerance = parameters_.allowedError;
  const int ownFirst = geometry.FirstOwnRow;
  double largest = 0;
#pragma omp parallel for schedule(dynamic, 1) reduction(max : largest)
  for (int r = ownFirst; r <= geometry.LastOwnRow; ++r) {
    const auto slot = static_cast<std::size_t>(r - ownFirst);
    rowOscillationSum_[slot] = 0;
    rowOscillationCount_[slot] = 0;
    const auto [first, last] = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
    for (int c = first; c <= last; ++c) {
      if (!IsActiveCell(r, c)) continue;
      const double increment = h[r][c] - hOld[r][c];
      if (!IsOscillating(hOld[r][c] - hOlder[r][c], increment, tolerance)) continue;
      ++rowOscillationCount_[slot];
      rowOscillationSum_[slot] += std::fabs(increment);
      largest = std::max(largest, std::fabs(increment));
    }
  }
  long count = 0;
  double sum = 0;
  for (std::size_t slot = 0; slot < rowOscillationSum_.size(); ++slot) {
    count += rowOscillationCount_[slot];
    sum += rowOscillationSum_[slot];
  }
  layer.counters.oscillationSum = sum;
  layer.counters.oscillationMax = largest;
  return count;
}

// One line per layer at the progress steps of the run.
void GroundwaterModel::ReportIterations(int l, const ModelDate& date) {
  const int interval = GetProgressInterval();
  if (interval < 1 || diagnostics_ == nullptr || omp_in_parallel()) return;
  const long minutes =
      60L * date.hour + static_cast<long>(date.minute + 60 * GetMinToIntEndHours());
  if (interval != 1 && (date.hour == 0 || minutes % (60L * interval) != 0)) return;
  const GroundwaterLayerCounters& k = layers_[static_cast<std::size_t>(l)].counters;
  double factor = parameters_.relaxation;
  if (parameters_.adaptiveRelaxation)
    factor = k.relaxationCount > 0 ? k.relaxationSum / k.relaxationCount : 0;
  const double average = k.oscillatingCells < 1 ? 0 : k.oscillationSum / k.oscillatingCells;
  *diagnostics_ << "GWlevel " << l << ", MPI-rank " << mpiRank << ", Steps " << k.iterations
                << " err " << k.change << ", SOR " << factor << ", osc. at " << k.oscillatingCells
                << " points (av: " << average << ", max " << k.oscillationMax << ")" << kEndEntry;
}

void GroundwaterModel::SumUnbalancedWater() {
  balanceSums_.Collect(SumScope::kProcessZero, [&](int l, double water, double, double area) {
    if (area > 0) layers_[static_cast<std::size_t>(l)].counters.unbalanced += water / area;
  });
}

// Heads that do not balance the cells' water (sweeps stopped at maxiter, or an allowed
// error too large for the layer) make or lose that water: the soil takes the first layer's
// fall as baseflow, the lower layers keep their heads. Less than a hundredth of a
// millimetre over a layer in a step is not reported: converged heads leave a few
// thousandths (the example at its allowed error of 0.1 mm, on its worst day). The figures
// are those all processes agreed on, or summed on process 0, which speaks for them.
void GroundwaterModel::ReportUnbalancedLayers(const ModelDate& date) {
  constexpr double kUnbalancedWater = 0.01;  // mm over the layer in a step
  if (mpiRank != 0 || diagnostics_ == nullptr) return;
  const GroundwaterParameters& p = parameters_;
  for (int l = 1; l <= p.layerCount; ++l) {
    const GroundwaterLayerCounters& k = layers_[static_cast<std::size_t>(l)].counters;
    const bool unbalanced = std::fabs(k.unbalanced) > kUnbalancedWater;
    if (k.unconvergedSubsteps == 0 && !unbalanced) continue;
    DiagnosticsStream& d = *diagnostics_;
    d << "WARNING: " << moduleName_ << ": on " << date.day << "." << date.month << "." << date.year
      << " " << date.hour << ":" << (date.minute < 10 ? "0" : "") << date.minute
      << " the heads of layer " << l;
    if (k.unconvergedSubsteps > 0) {
      d << " stopped at maxiter = " << p.maxIterations << " sweeps in " << k.unconvergedSubsteps
        << " of " << substepsOfStep_ << " sub-steps, still changing by up to "
        << ExactNumberText(k.unconvergedChange)
        << " m (maxerror_allowed = " << ExactNumberText(p.allowedError) << " m)";
    } else {
      d << " stopped within maxerror_allowed = " << ExactNumberText(p.allowedError)
        << " m after at most " << p.maxIterations << " sweeps";
    }
    d << "; the balances of its free cells hold " << k.unbalanced
      << " mm over the layer, water the unfinished heads " << (k.unbalanced >= 0 ? "made" : "lost")
      << (k.unconvergedSubsteps > 0 ? "" : " (a smaller maxerror_allowed closes them)")
      << kEndEntry;
  }
}

// The fall of the first layer's head goes back to the soil model.
void GroundwaterModel::ComputeBaseflow() {
  const LayerState& layer = layers_[1];
  const GridMatrix h = layer.grids[kLayerHead];
  const GridMatrix hOld = layer.grids[kLayerOldHead];
  const GridMatrix storage = layer.in.storage;
  const GridMatrix baseflow = shared_.baseflow;
  const double dt = SubstepSeconds();
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    const auto [first, last] = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
    for (int c = first; c <= last; ++c) {
      if (!IsActiveCell(r, c)) continue;
      baseflow[r][c] = Glacier(r, c) >= 1 ? 0 : (hOld[r][c] - h[r][c]) * storage[r][c] / dt;
    }
  }
}

void GroundwaterModel::ComputeGroundwaterBalanceRows(int l, double dt) {
  const int n = parameters_.layerCount;
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  const LayerState& layer = layers_[static_cast<std::size_t>(l)];
  const GroundwaterLayerInputs& in = layer.in;
  const GroundwaterLayerInputs& firstLayer = layers_[1].in;
  const GridMatrix h = layer.grids[kLayerHead];
  const GridMatrix hOld = layer.grids[kLayerOldHead];
  const GridMatrix top = layer.grids[kLayerUpperLimit];
  const GridMatrix tx = layer.grids[kLayerTransmissivityX];
  const GridMatrix ty = layer.grids[kLayerTransmissivityY];
  const GridMatrix fx = layer.grids[kLayerFlowX];
  const GridMatrix fy = layer.grids[kLayerFlowY];
  const GridMatrix balance = layer.grids[kLayerBalance];
  const GridMatrix leakage = layer.grids[kLayerLeakage];
  const GridMatrix leakageAbove =
      l > 1 ? layers_[static_cast<std::size_t>(l) - 1].grids[kLayerLeakage] : nullptr;
  const double alpha = parameters_.alpha;
  const int tracers = static_cast<int>(tracers_.size()) - 1;
  SizeScratch();

#pragma omp parallel for schedule(dynamic, 1)
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    const auto [first, last] = ColumnsOfRow(rowColumnRange, r, ncols);
    for (int c = first; c <= last; ++c) {
      if (!IsActiveCell(r, c)) continue;
      if (Glacier(r, c) >= 1) {
        balance[r][c] = 0;
        balanceSums_.Add(l, 0, 0, CellSizeX(r, c) * CellSizeY(r, c));
        continue;
      }
      const double dx = CellSizeX(r, c);
      const double dy = CellSizeY(r, c);
      const double here = h[r][c];
      // Each face books the water the solver moved through it: both solvers solve the
      // same cell balance, the new heads weighted by alpha and those at the start by the
      // rest.
      auto face = [&](int r2, int c2, double transmissivity, bool acrossRows) {
        const double width = acrossRows ? dx : dy;
        return FaceVolume(h[r2][c2], here, hOld[r2][c2], hOld[r][c], alpha, acrossRows ? dy : dx,
                          transmissivity, width, dt);
      };
      const bool north = r > 1 && HasZone(r - 1, c) && fy[r - 1][c] != nodata;
      const bool east = c < ncols && HasZone(r, c + 1) && fx[r][c] != nodata;
      const bool south = r < nrows && HasZone(r + 1, c) && fy[r][c] != nodata;
      const bool west = c > 1 && HasZone(r, c - 1) && fx[r][c - 1] != nodata;
      CellVolumes v;
      v.stored = StoredVolume(dx * dy, firstLayer.storage[r][c], hOld[r][c], top[r][c],
                              in.thickness[r][c]);
      if (north) v.north = face(r - 1, c, ty[r - 1][c], true);
      if (east) v.east = face(r, c + 1, tx[r][c], false);
      if (south) v.south = face(r + 1, c, ty[r][c], true);
      if (west) v.west = face(r, c - 1, tx[r][c - 1], false);
      if (l >= 2) v.above = -dx * leakageAbove[r][c] * dy * dt;
      if (l < n) v.below = dx * leakage[r][c] * dy * dt;
      const double storage =
          CellStorage(firstLayer.storage[r][c], in.storage[r][c], hOld[r][c], top[r][c]);
      balance[r][c] = BalanceMillimetres(here, hOld[r][c], storage, v, dx * dy);
      // A held cell's balance is the water the boundary took. A free cell's balance holds
      // its fixed flux, which finished heads balance too: what is left beyond it is the
      // water the unfinished heads made or lost.
      const double fixedFlux = in.fixedFlux[r][c] > nodata ? in.fixedFlux[r][c] : 0;
      const double unbalanced = balance[r][c] - fixedFlux * dt * kMillimetresPerMetre;
      balanceSums_.Add(l, in.fixedHead[r][c] == nodata ? unbalanced * dx * dy : 0, 0, dx * dy);
      if (tracers < 1) continue;
      TracerVolumes(l, r, c) = v;
    }
  }
}

CellVolumes& GroundwaterModel::TracerVolumes(int l, int r, int c) {
  const std::size_t ownRows =
      static_cast<std::size_t>(std::max(geometry.LastOwnRow - geometry.FirstOwnRow + 1, 0));
  const std::size_t width = static_cast<std::size_t>(geometry.ncols) + 1;
  const std::size_t cell = ((static_cast<std::size_t>(l) - 1) * ownRows +
                            static_cast<std::size_t>(r - geometry.FirstOwnRow)) *
                               width +
                           static_cast<std::size_t>(c);
  return tracerVolumes_[cell];
}

// Every tracer of every layer mixed at once: a cell's water takes the tracer its inflows
// bring, at the concentration the cell upstream ends with, and every outflow leaves at the
// mixture the cell ends with (upwind, implicit). So a cell never gives more of a tracer than
// it holds, the concentrations stay within those at the start, and the mass of the tracer
// is kept: each face carries the same mass out of one cell and into the other. The
// concentrations are solved by red-black sweeps over the cells of all layers (a cell's
// neighbours in its layer and above and below it take the other colour), so that they do
// not depend on how the rows are shared among threads and processes, until no
// concentration changes by more than 1e-13 of itself.
void GroundwaterModel::MixTracers() {
  const int tracers = static_cast<int>(tracers_.size()) - 1;
  if (tracers < 1) return;
  constexpr double kMixedTolerance = 1e-13;  // relative change of a converged concentration
  const int n = parameters_.layerCount;
  const int ncols = geometry.ncols;
  const int firstRow = geometry.FirstOwnRow;
  const std::size_t width = static_cast<std::size_t>(ncols) + 1;
  const std::size_t ownRows =
      static_cast<std::size_t>(std::max(geometry.LastOwnRow - firstRow + 1, 0));
  auto start = [&](int t, int l, int r, int c) -> double& {
    return tracerStart_[((static_cast<std::size_t>(t - 1) * static_cast<std::size_t>(n) +
                          static_cast<std::size_t>(l - 1)) *
                             ownRows +
                         static_cast<std::size_t>(r - firstRow)) *
                            width +
                        static_cast<std::size_t>(c)];
  };
  // A glacier takes no part: no water flows through it.
  auto mixed = [&](int r, int c) { return IsActiveCell(r, c) && Glacier(r, c) < 1; };
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = firstRow; r <= geometry.LastOwnRow; ++r) {
    const auto [first, last] = ColumnsOfRow(rowColumnRange, r, ncols);
    for (int c = first; c <= last; ++c) {
      if (!mixed(r, c)) continue;
      for (int t = 1; t <= tracers; ++t)
        for (int l = 1; l <= n; ++l)
          start(t, l, r, c) =
              tracers_[static_cast<std::size_t>(t)].layers[static_cast<std::size_t>(l)].state[r][c];
    }
  }
  std::vector<HaloGrid>& halos = tracerHalos_;
  halos.clear();
  for (int t = 1; t <= tracers; ++t)
    for (int l = 1; l <= n; ++l) {
      const GroundwaterTracerLayer& state =
          tracers_[static_cast<std::size_t>(t)].layers[static_cast<std::size_t>(l)];
      halos.push_back({state.index, state.state});
    }

  int sweeps = 0;
  double change = 1;
  for (; change > kMixedTolerance && sweeps < kMaxMixingSweeps; ++sweeps) {
    change = 0;
    for (int colour = 0; colour < 2; ++colour) {
      double largest = 0;
#pragma omp parallel for schedule(dynamic, 1) reduction(max : largest)
      for (int r = firstRow; r <= geometry.LastOwnRow; ++r) {
        const auto [first, last] = ColumnsOfRow(rowColumnRange, r, ncols);
        for (int c = first; c <= last; ++c) {
          if (!mixed(r, c)) continue;
          for (int l = 1; l <= n; ++l) {
            if (((r + c + l) & 1) != colour) continue;
            const CellVolumes& v = TracerVolumes(l, r, c);
            for (int t = 1; t <= tracers; ++t) {
              const GroundwaterTracer& tracer = tracers_[static_cast<std::size_t>(t)];
              const GridMatrix cl = tracer.layers[static_cast<std::size_t>(l)].state;
              const double now = cl[r][c];
              // Only the inflows are read: a face with a neighbour carries water only then.
              double carried[6] = {now, now, now, now, now, now};
              if (v.north > 0) carried[0] = cl[r - 1][c];
              if (v.east > 0) carried[1] = cl[r][c + 1];
              if (v.south > 0) carried[2] = cl[r + 1][c];
              if (v.west > 0) carried[3] = cl[r][c - 1];
              if (v.above > 0)
                carried[4] = tracer.layers[static_cast<std::size_t>(l) - 1].state[r][c];
              if (v.below > 0)
                carried[5] = tracer.layers[static_cast<std::size_t>(l) + 1].state[r][c];
              const double next = MixedTracerConcentration(v, start(t, l, r, c), carried);
              if (next != now) {
                const double scale = std::max(std::fabs(next), std::fabs(now));
                largest = std::max(largest, std::fabs(next - now) / scale);
              }
              cl[r][c] = next;
            }
          }
        }
      }
      change = std::max(change, largest);
      ExchangeGridHalos(halos);
    }
    if (Collective(*this))
      MPI_Allreduce(MPI_IN_PLACE, &change, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  }
  mixingSweeps_ = sweeps;
  // Only cells that hold no water and pass it round in a ring keep changing.
  if (change > kMixedTolerance) unfinishedMixing_ = std::max(unfinishedMixing_, change);

  // The zone statistics weigh each cell's concentration with the water it ends with.
  const std::size_t zones = static_cast<std::size_t>(zoneCount) + 1;
  const GridMatrix area = geometry.RelCellArea;
  ZoneSums& sums = tracerZoneSums_;
  for (int l = 1; l <= n; ++l) {
#pragma omp parallel for schedule(dynamic, 1)
    for (int r = firstRow; r <= geometry.LastOwnRow; ++r) {
      const auto [first, last] = ColumnsOfRow(rowColumnRange, r, ncols);
      for (int c = first; c <= last; ++c) {
        if (!mixed(r, c)) continue;
        const double total = TracerVolumes(l, r, c).Total();
        const int code = static_cast<int>(zoneGrid[r][c]);
        const int zone = code >= 0 && code <= maxZoneCode ? zoneIndex[code] : 0;
        const double weight = area != nullptr ? area[r][c] : 1;
        for (int t = 1; t <= tracers; ++t) {
          const GroundwaterTracer& tracer = tracers_[static_cast<std::size_t>(t)];
          const double value = tracer.layers[static_cast<std::size_t>(l)].state[r][c];
          // The grid of the mixed concentrations holds those of the layer mixed last.
          if (l == n) tracer.mixing[r][c] = value;
          if (zone < 1) continue;
          sums.Add(static_cast<int>((static_cast<std::size_t>(t) - 1) * zones) + zone,
                   total * weight, value * weight, weight);
        }
      }
    }
    // The sums, rounded once, into the statistics' records.
    sums.Collect(SumScope::kThisProcess, [&](int key, double weight, double value, double a) {
      const auto k = static_cast<std::size_t>(key);
      const std::size_t t = k / zones + 1;
      ZoneRecord& record = tracers_[t].layers[static_cast<std::size_t>(l)].zoneRecords[k % zones];
      record.weightSum += weight;
      record.valueSum += value;
      record.areaSum += a;
    });
  }
}

namespace {

// A value and its cell as MPI_DOUBLE_INT pairs them.
struct ValueAtCell {
  double value;
  int cell;
};
static_assert(sizeof(ValueAtCell) == 2 * sizeof(double));

// The lower value, of equal ones that of the first cell: the same whatever the order.
void KeepLowest(ValueAtCell& kept, double value, int cell) {
  if (kept.cell == 0 || value < kept.value || (value == kept.value && cell < kept.cell))
    kept = {value, cell};
}
void KeepHighest(ValueAtCell& kept, double value, int cell) {
  if (kept.cell == 0 || value > kept.value || (value == kept.value && cell < kept.cell))
    kept = {value, cell};
}

}  // namespace

// The mixing keeps every concentration within those it mixes, so one outside its tracer's
// bounds came in with the start of the sub-step: the first layer takes the concentrations
// of the soil columns' saturated zone in every sub-step, the others start from gwini or
// their grid files.
void GroundwaterModel::CheckTracerBounds() {
  constexpr double kBoundRoundOff = 1e-9;
  const int tracers = static_cast<int>(tracers_.size()) - 1;
  if (tracers < 1) return;
  const int n = parameters_.layerCount;
  const int ncols = geometry.ncols;
  const auto pairs = static_cast<std::size_t>(tracers) * static_cast<std::size_t>(n);
  std::vector<double> cells(pairs, 0.0);
  std::vector<ValueAtCell> lowest(pairs, ValueAtCell{0, 0});
  std::vector<ValueAtCell> highest(pairs, ValueAtCell{0, 0});
  for (int t = 1; t <= tracers; ++t) {
    const TracerDefinition& definition = tracerDefinitions[t];
    // A max_conc of 0 or less sets no upper bound. Values within the round-off of the sums
    // that made them (1e-9 of the bounds) count as within.
    const bool capped = definition.max_conc > 0;
    double scale = std::max(std::fabs(definition.min_conc), std::fabs(definition.max_conc));
    if (!(scale > 0)) scale = 1;
    const double lowBound = definition.min_conc - kBoundRoundOff * scale;
    const double highBound = definition.max_conc + kBoundRoundOff * scale;
    for (int l = 1; l <= n; ++l) {
      const auto k = static_cast<std::size_t>(t - 1) * static_cast<std::size_t>(n) +
                     static_cast<std::size_t>(l - 1);
      const GridMatrix state =
          tracers_[static_cast<std::size_t>(t)].layers[static_cast<std::size_t>(l)].state;
      long count = 0;
      ValueAtCell low{0, 0};
      ValueAtCell high{0, 0};
#pragma omp parallel
      {
        long myCount = 0;
        ValueAtCell myLow{0, 0};
        ValueAtCell myHigh{0, 0};
#pragma omp for schedule(dynamic, 1) nowait
        for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
          const auto [first, last] = ColumnsOfRow(rowColumnRange, r, ncols);
          for (int c = first; c <= last; ++c) {
            if (!IsActiveCell(r, c) || Glacier(r, c) >= 1) continue;
            const double value = state[r][c];
            const bool below = !(value >= lowBound);
            const bool above = capped && value > highBound;
            if (!below && !above) continue;
            ++myCount;
            const int cell = (r - 1) * ncols + c;
            if (below) KeepLowest(myLow, value, cell);
            if (above) KeepHighest(myHigh, value, cell);
          }
        }
#pragma omp critical(hydmo_groundwater_tracer_bounds)
        {
          count += myCount;
          if (myLow.cell != 0) KeepLowest(low, myLow.value, myLow.cell);
          if (myHigh.cell != 0) KeepHighest(high, myHigh.value, myHigh.cell);
        }
      }
      cells[k] = static_cast<double>(count);
      lowest[k] = low;
      highest[k] = high;
    }
  }
  if (Collective(*this)) {
    // A process without such a value offers none (+inf, -inf at no cell).
    for (std::size_t k = 0; k < pairs; ++k) {
      if (lowest[k].cell == 0) lowest[k] = {std::numeric_limits<double>::infinity(), 0};
      if (highest[k].cell == 0) highest[k] = {-std::numeric_limits<double>::infinity(), 0};
    }
    MPI_Allreduce(MPI_IN_PLACE, cells.data(), static_cast<int>(pairs), MPI_DOUBLE, MPI_SUM,
                  MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, lowest.data(), static_cast<int>(pairs), MPI_DOUBLE_INT, MPI_MINLOC,
                  MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, highest.data(), static_cast<int>(pairs), MPI_DOUBLE_INT, MPI_MAXLOC,
                  MPI_COMM_WORLD);
  }
  for (int t = 1; t <= tracers; ++t)
    for (int l = 1; l <= n; ++l) {
      const auto k = static_cast<std::size_t>(t - 1) * static_cast<std::size_t>(n) +
                     static_cast<std::size_t>(l - 1);
      GroundwaterTracerBounds& b =
          tracers_[static_cast<std::size_t>(t)].layers[static_cast<std::size_t>(l)].outside;
      b.cells = std::max(b.cells, static_cast<long>(cells[k]));
      if (lowest[k].cell != 0) {
        ValueAtCell kept{b.lowest, b.lowestCell};
        KeepLowest(kept, lowest[k].value, lowest[k].cell);
        b.lowest = kept.value;
        b.lowestCell = kept.cell;
      }
      if (highest[k].cell != 0) {
        ValueAtCell kept{b.highest, b.highestCell};
        KeepHighest(kept, highest[k].value, highest[k].cell);
        b.highest = kept.value;
        b.highestCell = kept.cell;
      }
    }
}

void GroundwaterModel::ReportTracerBounds(const ModelDate& date) {
  if (mpiRank != 0 || diagnostics_ == nullptr) return;
  const int ncols = geometry.ncols;
  if (unfinishedMixing_ > 0) {
    *diagnostics_ << "WARNING: " << moduleName_ << ": on " << date.day << "." << date.month << "."
                  << date.year << " " << date.hour << ":" << (date.minute < 10 ? "0" : "")
                  << date.minute << " the tracer mixing stopped after " << kMaxMixingSweeps
                  << " sweeps with concentrations still changing by " << unfinishedMixing_
                  << " of themselves: the tracers' mass is kept only to that share" << kEndEntry;
  }
  for (std::size_t t = 1; t < tracers_.size(); ++t) {
    const TracerDefinition& definition = tracerDefinitions[t];
    for (std::size_t l = 1; l < tracers_[t].layers.size(); ++l) {
      const GroundwaterTracerBounds& b = tracers_[t].layers[l].outside;
      if (b.cells == 0) continue;
      DiagnosticsStream& d = *diagnostics_;
      d << "WARNING: " << moduleName_ << ": on " << date.day << "." << date.month << "."
        << date.year << " " << date.hour << ":" << (date.minute < 10 ? "0" : "") << date.minute
        << " tracer " << t << " (" << definition.name << ") of layer " << l << " started a sub-step"
        << " outside min_conc = " << ExactNumberText(definition.min_conc)
        << " to max_conc = " << ExactNumberText(definition.max_conc) << " in up to " << b.cells
        << " cells";
      if (b.lowestCell != 0)
        d << ", down to " << ExactNumberText(b.lowest) << " at row "
          << (b.lowestCell - 1) / ncols + 1 << ", column " << (b.lowestCell - 1) % ncols + 1;
      if (b.highestCell != 0)
        d << ", up to " << ExactNumberText(b.highest) << " at row "
          << (b.highestCell - 1) / ncols + 1 << ", column " << (b.highestCell - 1) % ncols + 1;
      if (l == 1) d << " (the first layer takes the concentrations of the soil columns)";
      d << "; the mixing keeps them within the concentrations it mixes" << kEndEntry;
    }
  }
}

void GroundwaterModel::FinishLayer(int l) {
  LayerState& layer = layers_[static_cast<std::size_t>(l)];
  const GridMatrix h = layer.grids[kLayerHead];
  const double nodata = geometry.nodata_value;
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    const auto [first, last] = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
    for (int c = first; c <= last; ++c) {
      if (!OnThisProcess(r, c)) continue;
      const bool zone = HasZone(r, c);
      if (!zone) h[r][c] = nodata;
      if (zone) continue;
      for (const GroundwaterTracer& tracer : tracers_)
        if (!tracer.layers.empty()) tracer.layers[static_cast<std::size_t>(l)].state[r][c] = nodata;
    }
  }
}

void GroundwaterModel::AppendControlPointRow(const ModelDate& date) {
  if (!controlPointHere_) return;
  const int row = parameters_.controlRow;
  const int column = parameters_.controlColumn;
  GroundwaterControlPointRow& out =
      controlPointBuffer_[static_cast<std::size_t>(controlPointRows_)];
  out.year = date.year;
  out.month = date.month;
  out.day = date.day;
  out.hour = date.hour;
  out.minute = date.minute;
  double* v = out.values.data();
  for (int l = 1; l <= parameters_.layerCount; ++l) {
    const GridMatrix h = layers_[static_cast<std::size_t>(l)].grids[kLayerHead];
    *v++ = h[row][column];
    *v++ = row > 1 ? h[row - 1][column] : kControlPointOutsideGrid;
    *v++ = column < geometry.ncols ? h[row][column + 1] : kControlPointOutsideGrid;
    *v++ = row < geometry.nrows ? h[row + 1][column] : kControlPointOutsideGrid;
    *v++ = column > 1 ? h[row][column - 1] : kControlPointOutsideGrid;
    *v++ = shared_.baseflow[row][column];
  }
  ++controlPointRows_;
  if (controlPointRows_ >= ControlPointCapacity()) WriteControlPointFluxes();
}

}  // namespace hydmo
