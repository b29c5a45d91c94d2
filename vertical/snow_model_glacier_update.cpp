// Dynamic glaciers of the snow model: the glacier list of process 0 and the yearly
// update on the evaluation day. The cells turn the year's snow into firn on every
// process; process 0 then changes the extent of the glaciers on the gathered grids and
// hands the results back.
#include <mpi.h>

#include <algorithm>

#include "config/soil_table.h"
#include "core/diagnostics.h"
#include "core/grid_names.h"
#include "core/grid_table.h"
#include "vertical/snow_model.h"

namespace hydmo {

namespace {}  // namespace

int SnowModel::GlacierEntry(const GridRef& name) const {
  return FindGrid(name, false);
}

GlacierGrids SnowModel::GlacierGridsOnRoot() const {
  const GridTable& table = *gridTable;
  GlacierGrids g;
  g.nrows = geometry.nrows;
  g.ncols = geometry.ncols;
  g.cellSize = geometry.cellsize;
  g.nodata = geometry.nodata_value;
  g.ranges = rowColumnRange;
  g.zones = soilZoneGrid_;
  g.elevation = elevation_;
  g.fraction = glacierFraction_;
  g.codes = glacierCodes_;
  g.fractionOld = table[GlacierEntry(grids::kOldGlacierizedCells)].grid;
  g.codesOld = table[GlacierEntry(grids::kOldGlacierCodes)].grid;
  g.firnTotal = firnWaterEquivalent_;
  g.firn = firnStack_;
  g.firnLevels = glacier_.firnLevels;
  g.balance = massBalance_;
  g.oldBalance = oldMassBalance_;
  return g;
}

void SnowModel::BuildGlacierList() {
  if (mpiRank != 0) return;
  const GlacierParameters& p = glacier_;
  GlacierGeometrySettings settings;
  settings.VAscaling = p.VAscaling;
  settings.VAexponent = p.VAexponent;
  settings.numElevBands = p.numElevBands;
  settings.extraWeightFactorBand0 = p.extraWeightFactorBand0;
  settings.GlacierDensityRatio = p.GlacierDensityRatio;
  settings.relSizeNewGlacier = p.relSizeNewGlacier;
  glacierList_ = std::make_unique<GlacierList>(GlacierGridsOnRoot(), settings, diagnostics_);
  glacierList_->BuildGlacierList();
}

bool SnowModel::IsGlacierEvaluationStep(const ModelDate& date) const {
  // The step that ends at 24:00 of the evaluation day, whether records are stamped at
  // the start of the step or at its end.
  return date.month == glacier_.GMBEvalMonth && date.day == glacier_.GMBEvalDay &&
         IsEndOfDay(minToIntEndHours, date);
}

void SnowModel::HandOverLayeredSnow(int row, int col, double amount) {
  const LayeredSnowGrids& l = layeredSnow_;
  if (inputs_.snowTypes == nullptr || l.solid == nullptr) return;
  const SoilRecord& type = inputs_.snowTypes[1];
  LayeredSnowCell cell;
  cell.layers = type.GetLayerCount();
  cell.solid = l.solid[row][col];
  cell.liquid = l.liquid[row][col];
  cell.thickness = l.thickness[row][col];
  cell.density = l.density[row][col];
  cell.temperature = l.temperature != nullptr ? l.temperature[row][col] : nullptr;
  cell.upperIndex = &l.upperIndex[row][col];
  cell.maxThickness = type.GetThickness();
  cell.newSnowDensity = type.GetDryDensity();
  cell.freshSnowTemperatureOffset = inputs_.freshSnowTemperatureOffset;
  // The middle layer of the pack gives the temperature with soil heat transfer.
  double temperature = 0;
  const int upper = static_cast<int>(*cell.upperIndex);
  if (cell.temperature != nullptr && cell.layers >= upper)
    temperature = cell.temperature[(cell.layers + upper) / 2];
  AddLayeredSnow(cell, 1, amount, false, temperature);
}

void SnowModel::MoveExcessSnowOntoGlacier(int row, int col, double fraction) {
  const YearlyGlacierGrids& y = yearlyGrids_;
  double& Z = totalStorage_[row][col];
  double& S = solidStorage_[row][col];
  double& W = liquidStorage_[row][col];
  const double before = Z;
  const double diff = Z - glacier_.maxSnowPackToCreateGlacier;
  // The excess lies on the ice-free part (1 - f); spread over the glacier part f.
  const double share = (1 - fraction) / fraction * diff;
  y.total[row][col] += share;
  y.solid[row][col] += share * S / before;
  y.liquid[row][col] += share * W / before;
  Z -= diff;
  S -= diff * S / before;
  W -= diff * W / before;
  massBalance_[row][col] += diff;
  if (inputs_.layeredSnowActive) HandOverLayeredSnow(row, col, -diff);
}

void SnowModel::TurnSnowIntoFirn(int row, int col) {
  const YearlyGlacierGrids& y = yearlyGrids_;
  const int levels = glacier_.firnLevels;
  double* firn = firnStack_[row][col];
  double& firnTotal = firnWaterEquivalent_[row][col];
  const double f = glacierFraction_[row][col];
  if (f > 0) {
    if (f >= 1) {
      totalStorage_[row][col] = 0;
      liquidStorage_[row][col] = 0;
      solidStorage_[row][col] = 0;
    } else if (totalStorage_[row][col] > glacier_.maxSnowPackToCreateGlacier) {
      MoveExcessSnowOntoGlacier(row, col, f);
    }
    y.codesOld[row][col] = glacierCodes_[row][col];
    // The firn layers move down one level; the year's snow on the glacier becomes layer 1.
    firnTotal = 0;
    for (int l = levels; l >= 2; --l) {
      firn[l] = firn[l - 1];
      firnTotal += firn[l];
    }
    firn[1] = y.total[row][col];
    firnTotal += firn[1];
    firn[0] = firnTotal;
    y.total[row][col] = 0;
    y.solid[row][col] = 0;
    y.liquid[row][col] = 0;
    return;
  }
  if (!(totalStorage_[row][col] > glacier_.maxSnowPackToCreateGlacier)) return;
  // A new glacier on a part of the cell; it gets its code from the glacier list.
  if (glacierCodes_[row][col] > 0)
    y.codesOld[row][col] = glacierCodes_[row][col];
  else
    glacierCodes_[row][col] = kNewGlacierCode;
  const double size = glacier_.relSizeNewGlacier;
  glacierFraction_[row][col] = size;
  y.fractionOld[row][col] = size;
  y.total[row][col] = totalStorage_[row][col];
  y.solid[row][col] = solidStorage_[row][col];
  y.liquid[row][col] = liquidStorage_[row][col];
  MoveExcessSnowOntoGlacier(row, col, size);
  for (int l = 2; l <= levels; ++l) firn[l] = 0;
  firn[1] = y.total[row][col];
  firnTotal = firn[1];
  firn[0] = firnTotal;
  y.total[row][col] = 0;
  y.solid[row][col] = 0;
  y.liquid[row][col] = 0;
  massBalance_[row][col] = firnTotal;
  oldMassBalance_[row][col] = firnTotal;
}

void SnowModel::UpdateGlacierAreas() {
  if (glacierList_ == nullptr) return;
  glacierList_->UpdateGlacierAreas();
  glacierList_->RedistributeLostMassBalance(-1);
}

void SnowModel::UpdateGlaciersOfYear(const ModelDate& date) {
  if (!IsActive() || glacierFraction_ == nullptr || !IsDynamicGlacierMethod(glacier_.method))
    return;
  if (!IsGlacierEvaluationStep(date)) return;
  const GridTable& table = *gridTable;
  const int fractionOld = GlacierEntry(grids::kOldGlacierizedCells);
  const int codesOld = GlacierEntry(grids::kOldGlacierCodes);
  const int balance = GlacierEntry(grids::kGlacierMassBalance);
  const int oldBalance = GlacierEntry(grids::kOldGlacierMassBalance);
  const int firn = GlacierEntry(grids::kFirnStack);
  const int fraction = GlacierEntry(grids::kGlacierizedCells);
  const int codes = GlacierEntry(grids::kGlacierCodes);
  yearlyGrids_.total = table[GlacierEntry(grids::kTotalSnowOnGlacier)].grid;
  yearlyGrids_.solid = table[GlacierEntry(grids::kSolidSnowOnGlacier)].grid;
  yearlyGrids_.liquid = table[GlacierEntry(grids::kLiquidSnowOnGlacier)].grid;
  yearlyGrids_.fractionOld = table[fractionOld].grid;
  yearlyGrids_.codesOld = table[codesOld].grid;

  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  const int ncols = geometry.ncols;
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (IsOwnCell(r, c) && IsSoilZoneCell(r, c)) TurnSnowIntoFirn(r, c);

  GatherGrid(fractionOld, nullptr);
  GatherGrid(codesOld, nullptr);
  GatherGrid(balance, nullptr);
  GatherGrid(oldBalance, nullptr);
  GatherGrid(firn, nullptr);
  GatherStack(firn, nullptr);
  GatherGrid(fraction, nullptr);
  GatherGrid(codes, nullptr);
  if (mpiRank == 0) UpdateGlacierAreas();
  ScatterGrid(fraction, nullptr);
  ScatterGrid(codes, nullptr);
  ScatterGrid(balance, nullptr);
  ScatterGrid(oldBalance, nullptr);
  MPIScatterStack(firn, nullptr, 0);
  // Process 0 also numbers new glacier cells and gives growth cells their firn; the
  // owners take these back, so that the next year starts alike on any process count.
  ScatterGrid(firn, nullptr);
  ScatterGrid(fractionOld, nullptr);
  ScatterGrid(codesOld, nullptr);
  if (diagnostics_)
    *diagnostics_ << "DEBUG: glaciers changed, updating glaicerlist now..." << kEndEntry;
  ComputeGlacierShares();

  // The balance of the new glacier year starts from here.
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      if (!IsOwnCell(r, c) || !IsSoilZoneCell(r, c)) continue;
      if (glacierFraction_[r][c] <= 0) {
        massBalance_[r][c] = 0;
        oldMassBalance_[r][c] = 0;
      } else {
        oldMassBalance_[r][c] = massBalance_[r][c];
      }
    }
  }
}

}  // namespace hydmo
