// Soil table: one SoilRecord per soil type with its layering, van Genuchten
// parameters and the per-layer look-up tables the soil column solver needs.
//
// Entry points
//   SoilRecord* ReadSoilTable(DiagnosticsStream& diag, std::FILE* file)
//   SoilRecord* ReadSoilTable(DiagnosticsStream& diag, std::istream& section)
//     The file or stream stands just after the "[soil_table]" header line (the caller
//     found the section with ModelComponent::SeekSection, required). Reads the entry count
//     and the entries; returns a new array of count + 1 records, entry 0 holding the
//     count in its code field. Release it with DeleteSoilRecords. Fatal errors are
//     written to `diag` and thrown as ExitCode 17 (count unreadable), 29, 30 or 131.
//   SoilRecord* ReadSnowTypeTable(DiagnosticsStream& diag, const NextLine& nextLine)
//     The same for the snow types of "[LayeredSnowProperties]".
//   void DeleteSoilRecords(SoilRecord*& records)
//   SoilRecord::BuildFreezingCurve(layer, x)
//     called by the unsaturated zone for every layer with its conversion factor x
//     from temperature to suction before the first step.
//   The look-ups (SuctionFromWaterContent, WaterContentFromSuction,
//   RelativeConductivityFromWaterContent, GetLiquidFractions,
//   ComputeFreezingCoefficients) are const and allocation-free, so they may be
//   called concurrently from the threads of a cell loop.
#pragma once

#include <algorithm>
#include <array>
#include <cstdio>
#include <istream>
#include <limits>
#include <string>
#include <vector>

#include "core/text_lines.h"

namespace hydmo {

class DiagnosticsStream;

class SoilRecord {
 public:
  // Entries 1..30 of the suction scale; entry 0 is 0.
  static constexpr int kTableSize = 30;
  // Freezing tables run over entries 0..1000 down to the lowest freezing temperature.
  static constexpr int kFreezingTableSize = 1000;
  // Layers of a soil column: far more than any model uses; every layer carries some
  // 25 kB of lookup tables.
  static constexpr int kMaxLayers = 1000;
  // Macropore values are given per hour in mm and kept per second in m.
  static constexpr double kPerHourToPerSecond = 2.7777777777777776e-7;
  // Suction at field capacity, m: the drainable water of a layer lies above it.
  static constexpr double kFieldCapacitySuction = 3.45;

  using Table = std::array<double, kTableSize + 1>;
  using FreezingTable = std::array<double, kFreezingTableSize + 1>;

  // Suction scale in metres of water, entries 0..30.
  static const Table& SuctionScale();

  // Parses one block entry ("code name { key = value; ... }").
  void ReadMultipleHorizons(DiagnosticsStream& diag, const std::string& block);
  // Parses one line of the old format.
  void ReadOldFormat(DiagnosticsStream& diag, const std::string& line);

  // Fills the retention and conductivity tables of a layer (0..layerCount).
  void BuildRetentionTables(int layer);
  // Fills the freezing tables of a layer; x converts temperature to suction.
  void BuildFreezingCurve(int layer, double x);

  double SuctionFromWaterContent(int layer, double theta) const;
  double WaterContentFromSuction(int layer, double psi) const;
  // Relative conductivity at the smaller of the two water contents.
  double RelativeConductivityFromWaterContent(int layer, double theta1, double theta2) const;
  // A piece of a look-up table of a layer: the contents lower <= x < upper and the
  // straight line of the table over them.
  struct Piece {
    double lower = 0, upper = 0, base = 0, rise = 0, width = 1;
    // For callers that predict values from the line: its slope rise / width, the slope's
    // magnitude and the magnitude |base| + |rise| of the line's terms.
    double slope = 0, steepness = 0, size = 0;

    bool Holds(double x) const { return lower <= x && x < upper; }
    double At(double x) const { return base + rise * (x - lower) / width; }
  };
  // The pieces of a layer's look-up table: 0 above its first content, k = 1..29 between
  // entries k and k + 1, 30 below its last content. The table falls when its contents
  // fall (or stay) from entry to entry, its first lies above its last and none is NaN:
  // then exactly one piece holds a content.
  class PieceTable {
   public:
    const Piece& operator[](int k) const { return pieces_[static_cast<size_t>(k)]; }
    bool Falls() const { return falls_; }
    // The piece that holds x: 30 at or below the last content (below it only, unless
    // lastInclusive), 0 at or above the first, else the interval.
    int Find(double x, bool lastInclusive) const {
      const double last = pieces_[kTableSize].upper;
      if (lastInclusive ? x <= last : x < last) return kTableSize;
      if (x >= pieces_[0].lower) return 0;
      const int k = NearInterval(x);
      return pieces_[static_cast<size_t>(k)].Holds(x) ? k : SearchInterval(x);
    }
    // The interval that holds x between the last and the first content, save where x lies
    // within round-off of a node: then one next to it.
    int NearInterval(double x) const {
      double bin = (x - binOrigin_) * binsPerContent_;
      if (!(bin >= 0)) bin = 0;
      if (bin > kBins - 1) bin = kBins - 1;
      int k = binStart_[static_cast<size_t>(bin)];
      while (k < kTableSize - 1 && x < pieces_[static_cast<size_t>(k)].lower) ++k;
      return k;
    }

   private:
    friend class SoilRecord;
    // Bins of equal width between the last and the first content: the wettest interval a
    // content of bin b may lie in, so that a search starts at or just above its interval.
    static constexpr int kBins = 128;
    // The interval that holds x by binary search.
    int SearchInterval(double x) const;

    std::array<Piece, kTableSize + 1> pieces_{};
    bool falls_ = false;
    double binOrigin_ = 0, binsPerContent_ = 0;
    std::array<unsigned char, kBins> binStart_{};
  };
  // The same look-ups, starting their search at `piece`, the piece of the layer's table
  // (0 above its first content, k = 1..29 between entries k and k + 1, 30 below its last
  // content) where an earlier look-up found its content, and leaving there the piece they
  // used. A column changes little from one look-up of a layer to the next, so the piece
  // is mostly found at once. Where the contents of a table fall from entry to entry,
  // exactly one piece holds a content, and the result is the plain look-up's, bit for
  // bit; a layer whose table does not fall takes the plain look-up.
  double SuctionFromWaterContent(int layer, double theta, int& piece) const;
  double RelativeConductivityFromWaterContent(int layer, double theta1, double theta2,
                                              int& piece) const;
  // The pieces of the layer's suction table: a caller that looks up one layer many times
  // keeps the piece of its last look-up and interpolates on it while it holds the content
  // (in pieces 0 and 30 the suction is the piece's base, also at an infinite content).
  const PieceTable& SuctionTable(int layer) const { return suctionPieces[layer]; }
  // The water content at kFieldCapacitySuction, kept per layer when its tables are built.
  double FieldCapacity(int layer) const { return fieldCapacity[layer]; }
  // Temperature offset of the freezing curve at relative saturation s.
  double FreezingTemperatureOffset(int layer, double s) const;

  // Column operations: layer i of the record is element offset + i of the arrays.
  void GetLiquidFractions(int offset, double* fractions, double* derivatives,
                          const double* temperatures, const double* waterContents) const;
  void ComputeFreezingCoefficients(int offset, const double* temperatures, double* out,
                                   const double* fractions, const double* addends,
                                   const double* amounts, double a, double b, double c,
                                   double d) const;

  int GetCode() const { return code; }
  int GetLayerCount() const { return layerCount; }
  double GetFCap() const { return FCap; }
  double GetmSB() const { return mSB; }
  double GetTotalDepth() const { return totalDepth; }
  double GetParN(int layer) const { return Par_n[layer]; }
  double GetParM(int layer) const { return Par_m[layer]; }
  double GetAlpha(int layer) const { return alpha[layer]; }
  const double* GetDryHeatCapacity() const { return DryHeatCapacity.data(); }
  const double* GetDryDensity() const { return DryDensity.data(); }
  const double* GetThickness() const { return thickness.data(); }
  double GetLogKMinFrozenSoil() const { return logKMinFrozenSoil; }

  std::string name;
  int code = 0;
  int method = 0;
  double FCap = 0;
  double mSB = 0;
  double capacityDifference = 0;  // (mSB - FCap) * 0.01
  double ksatScalar = 0;
  double suction = 0;
  int conductivityTableSize = kTableSize;
  int waterContentTableSize = kTableSize;
  int layerCount = 0;
  int horizonCount = 0;
  std::vector<int> layersPerHorizon;  // [0..H], element 0 = layerCount

  // Per layer [0..L]: water content and relative conductivity of the conductivity
  // table, water content over the suction scale, and the suction scale itself.
  std::vector<Table> conductivityWaterContent;
  std::vector<Table> relativeConductivity;
  std::vector<Table> waterContent;
  std::vector<Table> suctionScale;

  // Per layer [0..L]; element 0 repeats layer 1 unless a reader says otherwise.
  std::vector<double> ksat, thickness, theta_sat, theta_res, Par_n, Par_m, alpha, Par_tau,
      k_recession;

  double kReduction = 0;
  double maxratio = 1000;
  double EvapMaxDepth = 0.1;
  double MaxInterflowDepth = 2;
  double ThicknessScaling = 1;
  double totalDepth = 0;
  double PMacroThresh = 1000 * kPerHourToPerSecond;
  double MacroCapacity = 0;
  double MacroDepth = 1;
  double CapacityRedu = 1;
  // sand, silt, clay, stones 1..4
  std::array<double, 7> grainSizeFractions{0.3333, 0.3333, 0.3334, 0, 0, 0, 0};
  std::array<double, 11> SU_PAR{};                                     // SU_PAR00..SU_PAR10
  std::vector<double> DryHeatCapacity, DryDensity, DryThermalConduct;  // [0..L]
  double KMinFrozenSoil = -1;
  double logKMinFrozenSoil = -20;
  double lowestFreezingTemperature = -10;
  int freezingTableSize = kFreezingTableSize;
  // Per layer [0..L]: liquid fraction, its derivative and the temperature offset.
  std::vector<FreezingTable> liquidFraction, liquidFractionDerivative, temperatureOffset;

 private:
  // The table from contents falling from entry 1 to 30, with the values above the first
  // and below the last content.
  static PieceTable MakePieceTable(const Table& contents, const Table& values, double above,
                                   double below);

  // Sizes every per-layer array for layers 0..layerCount.
  void AllocateLayers();
  // Builds the retention tables of every layer and reserves the freezing tables.
  void BuildAllTables();

  // Per layer [0..L]: the pieces of the suction and the conductivity look-ups, and the
  // water content at field capacity.
  std::vector<PieceTable> suctionPieces, conductivityPieces;
  std::vector<double> fieldCapacity;
};

inline double SoilRecord::SuctionFromWaterContent(int layer, double theta, int& piece) const {
  const PieceTable& t = suctionPieces[layer];
  if (!t.Falls()) return SuctionFromWaterContent(layer, theta);
  if (piece >= 0 && piece <= kTableSize && t[piece].Holds(theta)) return t[piece].At(theta);
  piece = t.Find(theta, true);
  return piece == 0 || piece == kTableSize ? t[piece].base : t[piece].At(theta);
}

inline double SoilRecord::RelativeConductivityFromWaterContent(int layer, double theta1,
                                                               double theta2, int& piece) const {
  const PieceTable& t = conductivityPieces[layer];
  if (!t.Falls()) return RelativeConductivityFromWaterContent(layer, theta1, theta2);
  const double theta = std::min(theta1, theta2);
  if (piece >= 0 && piece <= kTableSize && t[piece].Holds(theta)) return t[piece].At(theta);
  piece = t.Find(theta, false);
  return piece == 0 || piece == kTableSize ? t[piece].base : t[piece].At(theta);
}

SoilRecord* ReadSoilTable(DiagnosticsStream& diag, std::FILE* file);
SoilRecord* ReadSoilTable(DiagnosticsStream& diag, std::istream& section);
SoilRecord* ReadSoilTable(DiagnosticsStream& diag, const NextLine& nextLine);
// The snow types of the layered snow ("[LayeredSnowProperties]"): the soil table's layout,
// block entries only (30 for any other), and the same layer count for every type (30).
SoilRecord* ReadSnowTypeTable(DiagnosticsStream& diag, const NextLine& nextLine);
void DeleteSoilRecords(SoilRecord*& records);

}  // namespace hydmo
