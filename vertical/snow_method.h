// The melt methods of the snow model ("method for " in [snow_model], codes 1 to 14) and
// the families they belong to, in one table that the snow model, its cell kernel and the
// evapotranspiration all read.
#pragma once

namespace hydmo {

enum class MeltApproach : unsigned char {
  kNone,                  // a code outside 1..14: no melt
  kTemperatureIndex,      // degree-day factor
  kTemperatureWindIndex,  // temperature and wind melt factors
  kCombination,           // degree days on dry steps, rain-on-snow melt on wet ones
  kEnergyBalance,         // surface-temperature iteration, with its own grids
};

// One row of the code table.
struct SnowMethod {
  MeltApproach approach = MeltApproach::kNone;
  bool slides = false;          // gravitational slides (bit mask 0x53C0)
  bool redistribution = false;  // snowfall raised by the deposition index (bit mask 0x6E80)
  bool vapourPressure = false;  // the combination method reads the vapour pressure grid

  bool EnergyBalance() const { return approach == MeltApproach::kEnergyBalance; }
  // Every approach but the degree-day one reads the wind.
  bool Wind() const { return approach != MeltApproach::kTemperatureIndex; }
};

namespace snow_method_table {
using enum MeltApproach;
// Index: the code; row 0 stands for every code outside 1..14.
inline constexpr SnowMethod kRows[] = {
    {kNone, false, false, false},                  // 0
    {kTemperatureIndex, false, false, false},      // 1
    {kTemperatureWindIndex, false, false, false},  // 2
    {kCombination, false, false, false},           // 3
    {kCombination, false, false, true},            // 4
    {kEnergyBalance, false, false, false},         // 5
    {kEnergyBalance, true, false, false},          // 6
    {kEnergyBalance, true, true, false},           // 7
    {kTemperatureIndex, true, false, false},       // 8
    {kTemperatureIndex, true, true, false},        // 9
    {kTemperatureIndex, false, true, false},       // 10
    {kEnergyBalance, false, true, false},          // 11
    {kTemperatureWindIndex, true, false, false},   // 12
    {kTemperatureWindIndex, false, true, false},   // 13
    {kTemperatureWindIndex, true, true, false},    // 14
};
}  // namespace snow_method_table

inline constexpr int kSnowMethodCount = 14;

inline const SnowMethod& SnowMethodOf(int code) {
  return snow_method_table::kRows[code >= 1 && code <= kSnowMethodCount ? code : 0];
}

inline bool IsSlideMethod(int code) {
  return SnowMethodOf(code).slides;
}
inline bool IsRedistributionMethod(int code) {
  return SnowMethodOf(code).redistribution;
}
inline bool IsEnergyBalanceMethod(int code) {
  return SnowMethodOf(code).EnergyBalance();
}

// Glacier methods 11 to 13 let the glaciers grow and shrink year by year.
inline bool IsDynamicGlacierMethod(int glacierMethod) {
  return glacierMethod >= 11 && glacierMethod <= 13;
}

}  // namespace hydmo
