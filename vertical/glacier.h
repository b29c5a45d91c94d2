// Dynamic glacier geometry: each glacier is the set of cells sharing a code of
// grids::kGlacierCodes, each covered to its fraction of grids::kGlacierizedCells. Once a year the
// accumulated mass balance becomes a new ice volume, the volume-area law V = c · A^γ
// gives the new area, and the difference, counted in cells, is added to or taken from
// the glacier's cells band by elevation band, favouring the lowest band.
//
// Everything here works on whole grids held by one process (process 0 of the snow
// model): no grid table, no MPI, no files, so that a test can run it on a small grid.
// Areas are in km², volumes in 10^6 m³ (mass balance in mm, cell size in m).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/grid_allocator.h"

namespace hydmo {

class DiagnosticsStream;
struct RowColumnRange;

inline constexpr double kMinimumGlacierArea = 0.0543;  // km², smallest area a glacier keeps
inline constexpr double kGlacierSentinelLow = 10000;   // m, lowest elevation before a count
inline constexpr double kGlacierSentinelHigh = -10000;
inline constexpr double kRemovedGlacierCode = -9999;  // code of a cell that left its glacier
inline constexpr double kNewGlacierCode = -1;         // code of a cell that became glacier
inline constexpr int kMaxGlacierPasses = 31;          // growth or shrink passes per glacier

// One cell filed into an elevation band: its fraction in grids::kGlacierizedCells, its code
// in grids::kGlacierCodes, and whether it is excluded from changes in the current direction.
struct GlacierBandCell {
  double* fraction;
  double* code;
  bool excluded;
};

class GlacierElevationBand {
 public:
  GlacierElevationBand(double lower, double upper, double width)
      : lower(lower), upper(upper), width(width) {}

  // Cells that can move in the direction of x (fraction above 0 to shrink, below 1 to
  // grow); every other filed cell is excluded until the band is emptied. 0 when x = 0.
  int CountChangeable(double x);
  // Adds x to the fraction of every cell that is not excluded (x times their number in
  // all), up to five rounds for what cells at 0 or 1 could not take; a cell falling
  // below 0 leaves the glacier. Returns what could not be applied.
  double ApplyChange(double x);
  void Empty();

  double lower;  // m
  double upper;  // m
  double width;  // m
  int cellCount = 0;
  std::vector<GlacierBandCell> cells;
};

// Settings of "[ice_firn]" the geometry uses.
struct GlacierGeometrySettings {
  double VAscaling = 0;   // c of V = c · A^γ, for km² and 10^6 m³
  double VAexponent = 0;  // γ
  int numElevBands = 0;
  int extraWeightFactorBand0 = 0;
  double GlacierDensityRatio = 0.85;
  double relSizeNewGlacier = 0.25;
};

class GlacierRecord {
 public:
  GlacierRecord(int code, double cellSize, const GlacierGeometrySettings& settings, int subbasin);

  // Smallest volume a glacier keeps: c · 0.0543^γ.
  double MinimumVolume() const;
  // V = c · A^γ, A raised to 0.01 when not above it.
  void VolumeFromArea();
  // A_old from V_old, or V_old = Vmin and A_old = 0.0543 when V_old is not above Vmin.
  void AreaFromVolume();
  // numElevBands equal bands between the lowest and highest elevation, no cells filed.
  void BuildElevationBands();
  // Files the cell into the band of its elevation (m); a cell fitting no band is not filed.
  void AddChangeableCell(double* fraction, double* code, double elevation);
  // Fraction change per application: x / (w0 · n · N0 + Σ Nb · (n − b)), Nb the
  // changeable cells of band b in the direction of x (the stored change when useX is
  // off); 0 when no cell can change.
  double GetChangePerIteration(double x, bool useX);
  // Applies perCell to bands 0..lastBand, band 0 w0 times more; returns what was not applied.
  double ApplyChange(double perCell, int lastBand);
  void FreeElevationBands() { bands.clear(); }
  // Area (km²) of one cell covered to fraction.
  double CellArea(double fraction) const { return cellSize * cellSize * fraction * 1e-6; }

  int code;
  double cellSize;  // m
  int cellCount = 0;
  double A = 0;  // km²
  double V = 0;  // 10^6 m³
  double A_old = 0;
  double V_old = 0;
  double VAscaling;
  double VAexponent;
  double lowest = kGlacierSentinelLow;  // m
  double highest = kGlacierSentinelHigh;
  int numElevBands;
  double cellsToChange = 0;  // h: area change of this evaluation in cells, positive to grow
  int changeableCells = 0;
  int extraWeightFactorBand0;
  int subbasin;            // grids::kSoilModelZones value of the first cell
  double lostBalance = 0;  // mm · fraction
  double areaSum = 0;
  double balanceAddition = 0;  // mm
  std::vector<GlacierElevationBand> bands;
};

// The whole grids the glacier list works on (rows 1..nrows, columns 1..ncols).
struct GlacierGrids {
  int nrows = 0;
  int ncols = 0;
  double cellSize = 0;  // m
  double nodata = -9999;
  const RowColumnRange* ranges = nullptr;  // per row; null: every column
  GridMatrix zones = nullptr;              // grids::kSoilModelZones
  GridMatrix elevation = nullptr;          // m
  GridMatrix fraction = nullptr;           // grids::kGlacierizedCells
  GridMatrix codes = nullptr;              // grids::kGlacierCodes
  GridMatrix fractionOld = nullptr;        // grids::kOldGlacierizedCells
  GridMatrix codesOld = nullptr;           // grids::kOldGlacierCodes
  GridMatrix firnTotal = nullptr;          // grids::kFirnStack, mm
  StackMatrix firn = nullptr;              // levels 0 (sum) and 1..firnLevels, mm
  int firnLevels = 0;
  GridMatrix balance = nullptr;     // grids::kGlacierMassBalance, mm
  GridMatrix oldBalance = nullptr;  // grids::kOldGlacierMassBalance, mm
};

// The glaciers of the run, in the order they were found; codes map to their index.
class GlacierList {
 public:
  GlacierList(const GlacierGrids& grids, const GlacierGeometrySettings& settings,
              DiagnosticsStream* diagnostics);

  // Set-up: one record per code above 0, areas, volumes, bands and changeable cells.
  // A glacier whose cells lie in two sub-basins ends the run (FATAL 84).
  void BuildGlacierList();
  // The yearly update from the balance B − B0 of every cell.
  void UpdateGlacierAreas();
  // The balance of glacier area that was lost goes to the glacier's remaining cells.
  void RedistributeLostMassBalance(int code);

  // Internal steps, open for tests.
  void CountGlacierCells(int code, bool withRange);
  void FindChangeableCells(int code);
  void FindGrowthCells(int code);

  const std::vector<GlacierRecord>& Records() const { return records_; }
  std::vector<GlacierRecord>& MutableRecords() { return records_; }
  // Index of the glacier of code, -1 when none.
  int IndexOf(int code) const;

 private:
  bool InDomain(int r, int c) const;
  bool IsEdgeCell(int r, int c) const;
  bool Selected(int code, int selection) const { return selection == -1 || code == selection; }
  GlacierRecord& NewRecord(int code, int subbasin);
  // Adds the elevation of a cell to the range: the first cell sets it, later cells
  // without firn widen it upward or else downward.
  void ExtendRange(GlacierRecord& g, double elevation, bool first, double firnTotal) const;
  void AddNewCell(GlacierRecord& g, int r, int c);
  void UpdateOneGlacier(int index);
  void ResetCount(GlacierRecord& g) const;
  void RecountWithoutCells(GlacierRecord& g);

  GlacierGrids grids_;
  GlacierGeometrySettings settings_;
  DiagnosticsStream* diagnostics_;
  std::vector<GlacierRecord> records_;
  std::map<int, int> index_;  // code → position in records_
};

}  // namespace hydmo
