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
//   void DeleteSoilRecords(SoilRecord*& records)
//   SoilRecord::BuildFreezingCurve(layer, x)
//     called by the unsaturated zone for every layer with its conversion factor x
//     from temperature to suction before the first step.
//   The look-ups (SuctionFromWaterContent, WaterContentFromSuction,
//   RelativeConductivityFromWaterContent, GetLiquidFractions,
//   ComputeFreezingCoefficients) are const and allocation-free, so they may be
//   called concurrently from the threads of a cell loop.
#pragma once

#include <array>
#include <cstdio>
#include <istream>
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
  // Sizes every per-layer array for layers 0..layerCount.
  void AllocateLayers();
  // Builds the retention tables of every layer and reserves the freezing tables.
  void BuildAllTables();
};

SoilRecord* ReadSoilTable(DiagnosticsStream& diag, std::FILE* file);
SoilRecord* ReadSoilTable(DiagnosticsStream& diag, std::istream& section);
SoilRecord* ReadSoilTable(DiagnosticsStream& diag, const NextLine& nextLine);
void DeleteSoilRecords(SoilRecord*& records);

}  // namespace hydmo
