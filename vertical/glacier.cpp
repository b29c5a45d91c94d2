/*
 * Turns a yearly mass balance into new glacier extents on a cell grid and spreads the balance of
 * lost area over what remains. BuildGlacierList has to run first: it creates the records, their
 * volumes and the elevation bands. UpdateGlacierAreas then recounts the cells, adds the balance to
 * each volume and lets UpdateOneGlacier convert the area difference into cell fractions. The bands
 * hold pointers straight into the fraction and code grids, so a change applied to a band is a
 * change of the grids. RedistributeLostMassBalance compares the current grids with the old ones,
 * which it expects to hold the state before the update.
 */
#include "vertical/glacier.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/model_component.h"

namespace hydmo {

namespace {

constexpr double kConverged = 1e-5;          // cells (or fraction) left to change
constexpr double kFirnFreeSeed = 1e-4;       // mm of firn below which a seed is firn-free
constexpr double kMinimumVolumeArea = 0.01;  // km², smallest area the first volume is taken for
constexpr int kBandRounds = 5;

// Grid codes and zones are stored as doubles; rounding instead of truncating keeps a value such as
// 6.9999999 at code 7.
int CodeOf(double value) {
  return static_cast<int>(std::lround(value));
}

// North, east, south, west, then north-east, south-east, south-west, north-west.
constexpr int kNeighbourRow[8] = {-1, 0, 1, 0, -1, 1, 1, -1};
// Read in pairs with kNeighbourRow. The four direct neighbours come first, so a loop to 4 sees
// only cells sharing a side, and a loop to 8 prefers those over diagonal ones.
constexpr int kNeighbourCol[8] = {0, 1, 0, -1, 1, 1, -1, -1};

}  // namespace

// ---- GlacierElevationBand ----

int GlacierElevationBand::CountChangeable(double x) {
  // A zero change has no direction, so the exclusion marks stay as they are.
  if (x == 0) return 0;
  int count = 0;
  for (GlacierBandCell& cell : cells) {
    const double f = *cell.fraction;
    const bool canMove = x < 0 ? f > 0 : f < 1;
    // Exclusion sticks: a cell at fraction 1 excluded for growth is also left out of a later count
    // for shrinking, until the band is emptied and filled again.
    if (!cell.excluded && canMove)
      ++count;
    else
      cell.excluded = true;
  }
  return count;
}

double GlacierElevationBand::ApplyChange(double x) {
  int m = 0;
  for (const GlacierBandCell& cell : cells)
    if (!cell.excluded) ++m;
  // m also counts cells that an earlier application removed. Their share stays in r and passes to
  // the other cells or into the returned rest, so each application accounts for the full count
  // times x that GetChangePerIteration divided by.
  double r = m * x;
  for (int round = 1; round <= kBandRounds; ++round) {
    const double d = m > 0 ? r / m : 0;
    const double before = r;
    int next = 0;
    for (GlacierBandCell& cell : cells) {
      // A removed cell keeps its place in the band but has a negative code; without this test a
      // later round could give it area again.
      if (cell.excluded || *cell.code < 0) continue;
      const double g = *cell.fraction + d;
      if (g < 0) {
        // r is negative when shrinking, so adding the fraction the cell still had books exactly
        // what it gave up.
        r += *cell.fraction;
        *cell.fraction = 0;
        *cell.code = kRemovedGlacierCode;
      } else if (g > 1) {
        // Only the part up to 1 is taken: from 0.9 with d = 0.2, g is 1.1 and r falls by 0.1. A
        // cell already at 1 takes nothing.
        r -= d - (g - 1);
        *cell.fraction = 1;
      } else {
        *cell.fraction = g;
        r -= d;
        ++next;
      }
    }
    // The next round divides by the cells that took their whole share, since the others have
    // reached a limit.
    m = next;
    // The second condition ends the rounds when nothing moved, as when all cells are full; the
    // rest then goes back to the caller.
    if (std::fabs(r) <= kConverged || std::fabs(before - r) <= kConverged) return r;
  }
  ProcessConsole() << "error: could not remove or add the required number of cells for the glacier"
                   << std::endl;
  return r;
}

void GlacierElevationBand::Empty() {
  cells.clear();
  cellCount = 0;
}

// ---- GlacierRecord ----

GlacierRecord::GlacierRecord(int code, double cellSize, const GlacierGeometrySettings& settings,
                             int subbasin)
    : code(code),
      cellSize(cellSize),
      VAscaling(settings.VAscaling),
      VAexponent(settings.VAexponent),
      numElevBands(settings.numElevBands),
      extraWeightFactorBand0(settings.extraWeightFactorBand0),
      subbasin(subbasin) {}

double GlacierRecord::MinimumVolume() const {
  return VAscaling * std::pow(kMinimumGlacierArea, VAexponent);
}

// The lower limit here, 0.01 km², is smaller than kMinimumGlacierArea. AreaFromVolume applies the
// larger one to V_old and A_old afterwards. The negated comparison also catches an area that is
// NaN.
void GlacierRecord::VolumeFromArea() {
  // Volume-area scaling of glaciers, V = c · A^γ.
  if (!(A > kMinimumVolumeArea)) A = kMinimumVolumeArea;
  V = VAscaling * std::pow(A, VAexponent);
}

void GlacierRecord::AreaFromVolume() {
  if (V_old > MinimumVolume()) {
    A_old = std::pow(V_old / VAscaling, 1 / VAexponent);
  } else {
    V_old = MinimumVolume();
    A_old = kMinimumGlacierArea;
  }
}

// Discards the old bands together with the cells filed in them, so cells must be filed again after
// each call. With no bands configured nothing can be filed at all.
void GlacierRecord::BuildElevationBands() {
  bands.clear();
  changeableCells = 0;
  if (numElevBands <= 0) return;
  // From 2000 m to 2600 m with 3 bands, w is 200 and the bands start at 2000, 2200 and 2400 m.
  const double w = (highest - lowest) / numElevBands;
  bands.reserve(static_cast<size_t>(numElevBands));
  for (int b = 0; b < numElevBands; ++b)
    bands.emplace_back(lowest + b * w, lowest + (b + 1) * w, w);
}

void GlacierRecord::AddChangeableCell(double* fraction, double* cellCode, double elevation) {
  const int n = static_cast<int>(bands.size());
  for (int b = 0; b < n; ++b) {
    GlacierElevationBand& band = bands[static_cast<size_t>(b)];
    const bool inside = band.lower <= elevation && elevation < band.upper;
    // Bands include their lower bound and exclude the upper one, so a cell exactly at the highest
    // elevation needs the second condition to reach the last band. The same conditions take in
    // cells outside the range, such as growth cells. When lowest equals highest, cells at or below
    // that elevation go to band 0 and higher ones to the last band.
    if (inside || (elevation >= highest && b == n - 1) || (elevation <= lowest && b == 0)) {
      band.cells.push_back(GlacierBandCell{fraction, cellCode, false});
      ++band.cellCount;
      ++changeableCells;
      return;
    }
  }
}

// The weights mirror how often UpdateOneGlacier applies the change: its loop reaches band b n - b
// times, and band 0 a further extraWeightFactorBand0 times per turn. With counts 2, 3 and 1 in
// three bands and a factor of 1, the weights are 6 + 6 + 6 + 1 = 19, so x = 1.9 gives 0.1 per
// cell. CountChangeable also sets the exclusion marks that ApplyChange relies on, so this call has
// to come before it.
double GlacierRecord::GetChangePerIteration(double x, bool useX) {
  if (!useX) x = cellsToChange;
  const int n = static_cast<int>(bands.size());
  double weights = 0;
  for (int b = 0; b < n; ++b) {
    const int count = bands[static_cast<size_t>(b)].CountChangeable(x);
    weights += static_cast<double>(count) * (n - b);
    if (b == 0) weights += static_cast<double>(extraWeightFactorBand0) * n * count;
  }
  return weights > 0 ? x / weights : 0;
}

// Each application starts from its own full amount, so the rests are added up rather than
// replaced.
double GlacierRecord::ApplyChange(double perCell, int lastBand) {
  double rest = 0;
  for (int b = 0; b <= lastBand && b < static_cast<int>(bands.size()); ++b) {
    rest += bands[static_cast<size_t>(b)].ApplyChange(perCell);
    if (b == 0)
      for (int w = 0; w < extraWeightFactorBand0; ++w) rest += bands[0].ApplyChange(perCell);
  }
  return rest;
}

// ---- GlacierList ----

GlacierList::GlacierList(const GlacierGrids& grids, const GlacierGeometrySettings& settings,
                         DiagnosticsStream* diagnostics)
    : grids_(grids), settings_(settings), diagnostics_(diagnostics) {}

int GlacierList::IndexOf(int code) const {
  const auto it = index_.find(code);
  return it == index_.end() ? -1 : it->second;
}

// Rows and columns count from 1, and a range starting below 1 marks a row without cells. The row
// pointer of zones is tested before the cell is read because a row may be absent.
bool GlacierList::InDomain(int r, int c) const {
  if (grids_.ranges != nullptr) {
    const RowColumnRange& range = grids_.ranges[r];
    if (range.first < 1 || c < range.first || c > range.last) return false;
  }
  return grids_.zones[r] != nullptr && grids_.zones[r][c] != grids_.nodata;
}

bool GlacierList::IsEdgeCell(int r, int c) const {
  const double own = grids_.codes[r][c];
  for (int k = 0; k < 4; ++k) {
    const int nr = r + kNeighbourRow[k];
    const int nc = c + kNeighbourCol[k];
    // A neighbour beyond the grid is skipped, so the border of the grid alone does not make a cell
    // an edge cell.
    if (nr < 1 || nr > grids_.nrows || nc < 1 || nc > grids_.ncols) continue;
    if (grids_.codes[nr][nc] != own) return true;
  }
  return false;
}

// The position is noted before the record is appended, while the size still equals the new index.
// Appending can move the records, so references to other records taken earlier must not be used
// afterwards.
GlacierRecord& GlacierList::NewRecord(int code, int subbasin) {
  index_[code] = static_cast<int>(records_.size());
  records_.emplace_back(code, grids_.cellSize, settings_, subbasin);
  return records_.back();
}

void GlacierList::ExtendRange(GlacierRecord& g, double elevation, bool first,
                              double firnTotal) const {
  // The first cell sets the range even when it carries firn; without it the sentinels would remain
  // for a glacier wholly under firn.
  if (first) {
    g.lowest = elevation;
    g.highest = elevation;
  } else if (firnTotal == 0) {
    if (elevation > g.highest)
      g.highest = elevation;
    else if (elevation < g.lowest)
      g.lowest = elevation;
  }
}

// Leaves the range inverted, low above high, which is how RecountWithoutCells recognises a glacier
// for which no cell was counted. Volumes, old areas and bands are kept.
void GlacierList::ResetCount(GlacierRecord& g) const {
  g.cellCount = 0;
  g.A = 0;
  g.lowest = kGlacierSentinelLow;
  g.highest = kGlacierSentinelHigh;
}

void GlacierList::BuildGlacierList() {
  records_.clear();
  index_.clear();
  for (int r = 1; r <= grids_.nrows; ++r) {
    for (int c = 1; c <= grids_.ncols; ++c) {
      // The negated comparison leaves out code 0, negative codes and NaN alike.
      if (!InDomain(r, c) || !(grids_.codes[r][c] > 0)) continue;
      const int code = CodeOf(grids_.codes[r][c]);
      const int zone = CodeOf(grids_.zones[r][c]);
      const int index = IndexOf(code);
      GlacierRecord& g = index < 0 ? NewRecord(code, zone) : records_[static_cast<size_t>(index)];
      // The record keeps the zone of the first cell found in row order, and each later cell of the
      // same code is held against it.
      if (g.subbasin != zone) {
        if (diagnostics_) {
          const std::string text =
              "FATAL: \n\n=======================================\n!!!! ERROR !!!! \n\nglacier " +
              std::to_string(code) + " is located in more than one subbasin:\nFirst cell was " +
              "found in subbasin " + std::to_string(g.subbasin) + ",\nwhereas the cell in row " +
              std::to_string(r) + " and col " + std::to_string(c) + " belongs to subbasin " +
              std::to_string(zone) +
              ".\nPlease make sure that each single glacier belongs to one specific subbasin "
              "only.";
          *diagnostics_ << text.c_str() << kEndEntry;
        }
        ThrowExitCode(exit_codes::kGlacierSubbasins);
      }
      const bool first = g.cellCount == 0;
      ++g.cellCount;
      // A code without a fraction covers nothing yet.
      const double f = grids_.fraction[r][c];
      if (f > 0) g.A += g.CellArea(f);
      ExtendRange(g, grids_.elevation[r][c], first, grids_.firnTotal[r][c]);
    }
  }
  for (GlacierRecord& g : records_) {
    // V_old must be set from V before AreaFromVolume, which raises it to the minimum volume where
    // needed. V itself is not raised here; UpdateGlacierAreas starts from V_old.
    g.VolumeFromArea();
    g.V_old = g.V;
    g.AreaFromVolume();
    g.BuildElevationBands();
  }
  // Runs after the bands exist, because AddChangeableCell files into them; -1 selects all
  // glaciers.
  FindChangeableCells(-1);
}

// Raises the old area and volume along with the current volume, so that the added cell does not
// appear as growth from the mass balance. With c = 1, γ = 2, A_old = 2, V_old = 4 and V = 5, a
// cell of 1 km² gives A_old = 3, V_old = 9 and V = 10: the difference of 1 is kept. A new record
// has V = 0 and gets only the count, area and range.
void GlacierList::AddNewCell(GlacierRecord& g, int r, int c) {
  const double area = g.CellArea(grids_.fraction[r][c]);
  if (g.V > 0) {
    // The glacier's volume grows by what the law gives for the added area.
    g.A_old += area;
    const double volume = g.VAscaling * std::pow(g.A_old, g.VAexponent);
    g.V += volume - g.V_old;
    g.V_old = volume;
  }
  const bool first = g.cellCount == 0;
  ++g.cellCount;
  g.A += area;
  ExtendRange(g, grids_.elevation[r][c], first, grids_.firnTotal[r][c]);
}

// Adds to cellCount and A, so callers reset them first or cells count twice. Cells whose code has
// no record are handled before the selection is tested, so a call for one glacier can still append
// records or enlarge another glacier.
void GlacierList::CountGlacierCells(int selection, bool withRange) {
  const double nodata = grids_.nodata;
  for (int r = 1; r <= grids_.nrows; ++r) {
    for (int c = 1; c <= grids_.ncols; ++c) {
      if (!InDomain(r, c)) continue;
      double& cellCode = grids_.codes[r][c];
      // Leaves out cells with kRemovedGlacierCode, while a new cell at -1 passes.
      if (cellCode < kNewGlacierCode) continue;
      int code = CodeOf(cellCode);
      int index = IndexOf(code);
      if (index < 0) {
        // Code 0 marks a cell without glacier; only -1 cells from the yearly step
        // become glacier here.
        if (code == 0) continue;
        const int zone = CodeOf(grids_.zones[r][c]);
        if (code == -1) {
          // The map is ordered by code, so its last key is the highest: with codes 3 and 7 a
          // separate new glacier becomes 8.
          code = index_.empty() ? 1 : index_.rbegin()->first + 1;
          for (int k = 0; k < 8; ++k) {
            const int nr = r + kNeighbourRow[k];
            const int nc = c + kNeighbourCol[k];
            if (nr < 1 || nr > grids_.nrows || nc < 1 || nc > grids_.ncols) continue;
            // Joining a neighbour is limited to the same zone, which keeps a glacier within one
            // subbasin. Codes written earlier in this scan count too, so adjoining new cells end
            // up in one glacier.
            if (grids_.codes[nr][nc] > 0 && grids_.zones[nr] != nullptr &&
                grids_.zones[nr][nc] == grids_.zones[r][c]) {
              code = CodeOf(grids_.codes[nr][nc]);
              break;
            }
          }
          cellCode = code;
          grids_.codesOld[r][c] = code;
          grids_.fraction[r][c] = settings_.relSizeNewGlacier;
        }
        index = IndexOf(code);
        GlacierRecord& g = index < 0 ? NewRecord(code, zone) : records_[static_cast<size_t>(index)];
        AddNewCell(g, r, c);
        continue;
      }
      if (!Selected(code, selection)) continue;
      GlacierRecord& g = records_[static_cast<size_t>(index)];
      // The cell has a glacier code but no coverage yet; it must get a starting fraction before
      // AddNewCell computes its area.
      if (grids_.fraction[r][c] == nodata) {
        grids_.codesOld[r][c] = cellCode;
        grids_.fraction[r][c] = settings_.relSizeNewGlacier;
        AddNewCell(g, r, c);
        continue;
      }
      const bool first = g.cellCount == 0;
      ++g.cellCount;
      g.A += g.CellArea(grids_.fraction[r][c]);
      const double elevation = grids_.elevation[r][c];
      if (first) {
        g.lowest = elevation;
        g.highest = elevation;
      } else if (withRange) {
        g.highest = std::max(g.highest, elevation);
        g.lowest = std::min(g.lowest, elevation);
      }
    }
  }
}

void GlacierList::FindChangeableCells(int selection) {
  for (GlacierRecord& g : records_) {
    if (!Selected(g.code, selection)) continue;
    // Emptied before filing, otherwise a cell would be in its band twice and receive the change
    // twice.
    for (GlacierElevationBand& band : g.bands) band.Empty();
    g.changeableCells = 0;
  }
  for (int r = 1; r <= grids_.nrows; ++r) {
    for (int c = 1; c <= grids_.ncols; ++c) {
      if (!InDomain(r, c) || !(grids_.codes[r][c] > 0)) continue;
      const int code = CodeOf(grids_.codes[r][c]);
      const int index = IndexOf(code);
      if (index < 0 || !Selected(code, selection)) continue;
      const double f = grids_.fraction[r][c];
      // Only the margin may change: a partly covered cell, or a full one next to a different code.
      // A full cell inside the glacier is left out until its neighbour has gone.
      if (f > 0 && grids_.firnTotal[r][c] <= 0 && (f < 1 || IsEdgeCell(r, c)))
        records_[static_cast<size_t>(index)].AddChangeableCell(
            &grids_.fraction[r][c], &grids_.codes[r][c], grids_.elevation[r][c]);
    }
  }
  // A glacier without firn-free margin may change anywhere at its margin.
  std::vector<char> again(records_.size(), 0);
  bool any = false;
  for (size_t i = 0; i < records_.size(); ++i) {
    if (Selected(records_[i].code, selection) && records_[i].changeableCells == 0) {
      again[i] = 1;
      any = true;
    }
  }
  if (!any) return;
  for (int r = 1; r <= grids_.nrows; ++r) {
    for (int c = 1; c <= grids_.ncols; ++c) {
      if (!InDomain(r, c) || !(grids_.codes[r][c] > 0)) continue;
      const int index = IndexOf(CodeOf(grids_.codes[r][c]));
      if (index < 0 || again[static_cast<size_t>(index)] == 0) continue;
      const double f = grids_.fraction[r][c];
      // Drops the firn condition and also admits cells at fraction 0, which the first scan leaves
      // out.
      if ((f >= 0 && f < 1) || IsEdgeCell(r, c))
        records_[static_cast<size_t>(index)].AddChangeableCell(
            &grids_.fraction[r][c], &grids_.codes[r][c], grids_.elevation[r][c]);
    }
  }
}

// Takes bare cells beside the glacier into it, at fraction 0, for the next ApplyChange to fill.
// The four passes loosen the conditions step by step and the first pass that takes a cell ends the
// search. Bands must already be built, since the new cells are filed into them.
void GlacierList::FindGrowthCells(int code) {
  const int index = IndexOf(code);
  if (index < 0) return;
  GlacierRecord& g = records_[static_cast<size_t>(index)];
  for (GlacierElevationBand& band : g.bands) band.Empty();
  g.changeableCells = 0;
  const int levels = grids_.firnLevels;
  for (int pass = 1; pass <= 4; ++pass) {
    const bool firnFreeSeed = pass == 1 || pass == 3;
    int filed = 0;
    for (int r = 1; r <= grids_.nrows; ++r) {
      for (int c = 1; c <= grids_.ncols; ++c) {
        if (!InDomain(r, c)) continue;
        const double f = grids_.fraction[r][c];
        const double e = grids_.codes[r][c];
        // Passes 1 and 3 require a negative code; passes 2 and 4 ignore the code, so a bare cell
        // may change over from another glacier. Passes 3 and 4 also admit negative fractions.
        const bool candidate = pass == 1   ? e < 0 && f == 0
                               : pass == 2 ? f == 0
                               : pass == 3 ? e < 0 && f <= 0
                                           : f <= 0;
        if (!candidate) continue;
        // A seed: a fully covered neighbour of this glacier in the same sub-basin.
        int seedRow = 0;
        int seedCol = 0;
        for (int k = 0; k < 4 && seedRow == 0; ++k) {
          const int nr = r + kNeighbourRow[k];
          const int nc = c + kNeighbourCol[k];
          if (nr < 1 || nr > grids_.nrows || nc < 1 || nc > grids_.ncols) continue;
          if (grids_.zones[nr] == nullptr || grids_.zones[nr][nc] != grids_.zones[r][c]) continue;
          // The test for exactly 1 works because ApplyChange sets a full cell to 1 itself. Cells
          // taken in this call have fraction 0 and cannot serve as seeds, so the glacier advances
          // by one ring of cells at a time.
          if (grids_.fraction[nr][nc] != 1 || CodeOf(grids_.codes[nr][nc]) != code ||
              !(grids_.codes[nr][nc] > 0))
            continue;
          if (firnFreeSeed && !(grids_.firnTotal[nr][nc] < kFirnFreeSeed)) continue;
          seedRow = nr;
          seedCol = nc;
        }
        if (seedRow == 0) continue;
        // The code must be positive before the change is applied, because the band skips cells
        // with negative codes. The fraction is set to 0 so that a negative marker does not enter
        // the sum.
        grids_.codes[r][c] = code;
        grids_.fraction[r][c] = 0;
        double* firn = grids_.firn != nullptr ? grids_.firn[r][c] : nullptr;
        if (firnFreeSeed) {
          grids_.firnTotal[r][c] = 0;
          if (firn != nullptr)
            for (int l = 0; l <= levels; ++l) firn[l] = 0;
        } else {
          // The new cell starts with the seed's firn, spread over the layers.
          const double t = grids_.firnTotal[seedRow][seedCol];
          grids_.firnTotal[r][c] = t;
          if (firn != nullptr) {
            firn[0] = t;
            // A seed with 300 mm and 3 layers gives 300 in level 0 and 100 in each layer. With no
            // layers the loop does not run, so there is no division by zero.
            for (int l = 1; l <= levels; ++l) firn[l] = t / levels;
          }
        }
        g.AddChangeableCell(&grids_.fraction[r][c], &grids_.codes[r][c], grids_.elevation[r][c]);
        ++filed;
      }
    }
    if (filed > 0) return;
  }
}

void GlacierList::RecountWithoutCells(GlacierRecord& g) {
  // A glacier whose cells gave no elevation range is counted again with the range.
  if (g.lowest == kGlacierSentinelLow) {
    g.cellCount = 0;
    g.A = 0;
    CountGlacierCells(g.code, true);
  }
  // The new bands are empty; the callers file cells right after this.
  g.BuildElevationBands();
}

void GlacierList::UpdateGlacierAreas() {
  for (GlacierRecord& g : records_) {
    ResetCount(g);
    g.V = g.V_old;
  }
  CountGlacierCells(-1, false);
  // Goes by index because a recount may append records, which would invalidate an iterator.
  for (size_t i = 0; i < records_.size(); ++i) RecountWithoutCells(records_[i]);
  FindChangeableCells(-1);

  const double cellArea = grids_.cellSize * grids_.cellSize;
  for (int r = 1; r <= grids_.nrows; ++r) {
    for (int c = 1; c <= grids_.ncols; ++c) {
      if (!InDomain(r, c)) continue;
      const double a = grids_.fraction[r][c];
      const double e = grids_.codes[r][c];
      // Written so that negative markers and NaN fail as well.
      if (!(a >= 0) || !(e >= 0)) continue;
      const int index = IndexOf(CodeOf(e));
      if (index < 0) continue;
      // The glacier year's balance in mm of water, as ice volume in 10^6 m³.
      const double balance = grids_.balance[r][c] - grids_.oldBalance[r][c];
      // Dividing by the density ratio turns water into ice; mm times m² is 1e-3 m³, and 10^6 m³ as
      // the unit adds another 1e-6. A balance of -850 mm at ratio 0.85 on a full 100 m cell is
      // -1000 · 1e-9 · 1e4 = -0.01.
      records_[static_cast<size_t>(index)].V +=
          balance / settings_.GlacierDensityRatio * a * 1e-9 * cellArea;
    }
  }
  if (diagnostics_) *diagnostics_ << "DEBUG: Glacierbalance\n" << kEndEntry;
  for (size_t i = 0; i < records_.size(); ++i) UpdateOneGlacier(static_cast<int>(i));
}

void GlacierList::UpdateOneGlacier(int i) {
  // Growth may add records; the glacier is reached by index for that reason.
  auto glacier = [&]() -> GlacierRecord& { return records_[static_cast<size_t>(i)]; };
  {
    GlacierRecord& g = glacier();
    if (g.V == 0) {
      const double area = g.A > 0 ? g.A : kMinimumGlacierArea;
      g.V = g.VAscaling * std::pow(area, g.VAexponent);
      g.V_old = g.V;
      g.A_old = g.A;
    }
    // A volume at or below the minimum, negative ones included, is lifted to it, so a glacier does
    // not vanish through its balance.
    if (g.V > g.MinimumVolume()) {
      g.A = std::pow(std::max(g.V, 0.0) / g.VAscaling, 1 / g.VAexponent);
    } else {
      g.V = g.MinimumVolume();
      g.A = kMinimumGlacierArea;
    }
    // From km² to cells: growing from 2.00 to 2.05 km² with 100 m cells gives 0.05 · 1e6 / 1e4 =
    // 5.
    g.cellsToChange = (g.A - g.A_old) * 1e6 / (g.cellSize * g.cellSize);
    g.GetChangePerIteration(0, false);
    if (diagnostics_)
      *diagnostics_ << "DEBUG: "
                    << "Glacier:\t" << i << "\n"
                    << "Old Volume:\t" << g.V_old << "\n"
                    << "New Volume:\t" << g.V << "\n"
                    << "Old Area:\t" << g.A_old << "\n"
                    << "New Area:\t" << g.A << "\n"
                    << kEndEntry;
  }
  double h = glacier().cellsToChange;
  // h is what is still to be placed. Each pass applies it to the filed cells, and what they cannot
  // take leads to a new set of cells for the next pass.
  for (int j = 0; std::fabs(h) > kConverged; ++j) {
    if (j == kMaxGlacierPasses) {
      if (diagnostics_)
        *diagnostics_ << "WARNING: \n----------- WARNING: ----------\nThere were too many "
                         "iterations when trying to remove or add glacier areas for glacier"
                      << i << "\n-----------------------------\n"
                      << kEndEntry;
      break;
    }
    GlacierRecord& g = glacier();
    if (!g.bands.empty()) {
      int changeable = 0;
      for (GlacierElevationBand& band : g.bands) changeable += band.CountChangeable(h);
      if (changeable > 0) {
        const double perCell =
            j > 0 ? g.GetChangePerIteration(h, true) : g.GetChangePerIteration(0, false);
        if (diagnostics_)
          *diagnostics_ << "DEBUG: "
                        << "number of cells to add: \t" << h << "\n"
                        << "number of changeable cells: \t" << changeable << "\n"
                        << "fraction of cells to add per iteration: \t" << perCell << kEndEntry;
        double rest = 0;
        const int n = static_cast<int>(g.bands.size());
        // Calling with k from 0 upward favours low bands: of three bands the lowest is reached
        // three times and the highest once, matching the weights behind perCell.
        for (int k = 0; k < n; ++k) rest += g.ApplyChange(perCell, k);
        h = rest;
      }
    }
    if (std::fabs(h) <= kConverged) break;
    // The code is copied because counting may move the records and leave g dangling; from here on
    // the record is fetched anew.
    const int code = g.code;
    ResetCount(g);
    // The cells are counted and the bands rebuilt before growth cells are filed, so
    // that the new cells stay changeable.
    if (h > 0) {
      if (diagnostics_)
        *diagnostics_ << "DEBUG: "
                      << "growing the glacier..." << kEndEntry;
      CountGlacierCells(code, false);
      RecountWithoutCells(glacier());
      FindGrowthCells(code);
    } else {
      if (diagnostics_)
        *diagnostics_ << "DEBUG: "
                      << "shrinking the glacier..." << kEndEntry;
      CountGlacierCells(code, false);
      RecountWithoutCells(glacier());
      // Filing again drops the cells just removed and brings in those that have become the margin,
      // so shrinking works inward.
      FindChangeableCells(code);
    }
  }
  GlacierRecord& g = glacier();
  if (diagnostics_)
    *diagnostics_ << "DEBUG: "
                  << "---------------------------------\n\n"
                  << kEndEntry;
  // These are the starting values of the next yearly update.
  g.A_old = g.A;
  g.V_old = g.V;
}

void GlacierList::RedistributeLostMassBalance(int selection) {
  for (GlacierRecord& g : records_) {
    if (!Selected(g.code, selection)) continue;
    g.lostBalance = 0;
    g.areaSum = 0;
    g.balanceAddition = 0;
  }
  // Returns -1 for negative codes, NaN, codes without a record and glaciers not selected.
  auto selectedIndex = [&](double value) {
    if (!(value >= 0)) return -1;
    const int code = CodeOf(value);
    const int index = IndexOf(code);
    return index >= 0 && Selected(code, selection) ? index : -1;
  };
  for (int r = 1; r <= grids_.nrows; ++r) {
    for (int c = 1; c <= grids_.ncols; ++c) {
      if (!InDomain(r, c)) continue;
      const int old = selectedIndex(grids_.codesOld[r][c]);
      if (old >= 0) {
        // The share the cell lost since the last evaluation, all of it when it left.
        double lost = grids_.fractionOld[r][c];
        // With the same code only the difference counts: from 0.6 to 0.2 at -500 mm the loss is
        // 0.4 · -500 = -200. A cell that grew gives a negative share. A cell that changed glacier
        // counts fully as lost for the old one and adds its fraction to areaSum of the new one.
        if (grids_.codes[r][c] == grids_.codesOld[r][c]) lost -= grids_.fraction[r][c];
        records_[static_cast<size_t>(old)].lostBalance += lost * grids_.balance[r][c];
      }
      const int now = selectedIndex(grids_.codes[r][c]);
      if (now >= 0) records_[static_cast<size_t>(now)].areaSum += grids_.fraction[r][c];
    }
  }
  // A lost balance of -200 over an areaSum of 4 gives -50 mm per cell; weighted by the fractions
  // this adds up to -200 again. Without remaining area the addition stays 0.
  for (GlacierRecord& g : records_)
    if (Selected(g.code, selection) && g.areaSum > 0) g.balanceAddition = g.lostBalance / g.areaSum;
  // A second scan is needed because the addition is known only after all cells are summed, and the
  // first scan must read unchanged balances.
  for (int r = 1; r <= grids_.nrows; ++r)
    for (int c = 1; c <= grids_.ncols; ++c) {
      if (!InDomain(r, c)) continue;
      const int now = selectedIndex(grids_.codes[r][c]);
      if (now >= 0) grids_.balance[r][c] += records_[static_cast<size_t>(now)].balanceAddition;
    }
}

}  // namespace hydmo
