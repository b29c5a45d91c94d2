#include "routing/level_volume_table.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace hydmo {

namespace {

constexpr double kFineBandSpan = 4;     // m in 1 cm steps
constexpr double kMediumBandSpan = 10;  // m in 2 cm steps
constexpr double kFineStep = 0.01;      // m
constexpr double kMediumStep = 0.02;    // m
constexpr double kCoarseStep = 0.05;    // m

// Segment k (between entries k and k + 1) of x in a falling column: 0 when x is at or
// above entry 1, else the first k whose lower entry x reaches, the last segment below all.
int SegmentOf(const std::vector<double>& column, double x) {
  const int n = static_cast<int>(column.size());
  if (x >= column[1]) return 0;
  // The column falls, so "x >= column[k + 1]" holds from some k on: search it.
  const auto first = std::upper_bound(column.begin() + 2, column.end(), x,
                                      [](double value, double entry) { return value >= entry; });
  if (first == column.end()) return n - 2;
  return static_cast<int>(first - column.begin()) - 1;
}

double Interpolate(const std::vector<double>& from, const std::vector<double>& to, double x) {
  const int n = static_cast<int>(from.size());
  if (n == 0) return 0;
  if (n == 1) return to[0];
  const std::size_t k = static_cast<std::size_t>(SegmentOf(from, x));
  return ((from[k] - x) * to[k + 1] + (x - from[k + 1]) * to[k]) / (from[k] - from[k + 1]);
}

}  // namespace

LevelBands LevelBandsOf(double range) {
  LevelBands bands;
  const double d = std::min(range, kFineBandSpan);
  const double f = std::min(range - d, kMediumBandSpan);
  const double e = range - d - f;
  bands.fineSpan = d;
  bands.mediumSpan = f;
  bands.fine = static_cast<int>(100 * d);
  if (bands.fine == 0) bands.fine = 1;
  bands.medium = static_cast<int>(50 * f);
  bands.coarse = static_cast<int>(std::ceil(20 * e));
  return bands;
}

double LevelVolumeTable::VolumeToLevel(double volume) const {
  return Interpolate(volumes, levels, volume);
}

double LevelVolumeTable::LevelToVolume(double level) const {
  return Interpolate(levels, volumes, level);
}

std::string LevelVolumeTable::Text(int code) const {
  std::ostringstream text;
  text << "waterlevel-volume-table lake " << code << "\n";
  text << "Level[m a.s.l.]\tVolume[m^3]\n";
  for (std::size_t i = 0; i < levels.size(); ++i) text << levels[i] << "\t" << volumes[i] << "\n";
  return text.str();
}

LevelVolumeTable BuildLevelVolumeTable(double top, double bottom,
                                       const std::vector<double>& cellElevations, double cellArea) {
  const LevelBands bands = LevelBandsOf(top - bottom);
  LevelVolumeTable table;
  table.levels.reserve(static_cast<std::size_t>(bands.Size()));
  for (int i = 0; i < bands.fine; ++i) table.levels.push_back(top - kFineStep * i);
  for (int i = 0; i < bands.medium; ++i)
    table.levels.push_back(top - bands.fineSpan - kMediumStep * i);
  for (int i = 0; i < bands.coarse; ++i)
    table.levels.push_back(top - bands.fineSpan - bands.mediumSpan - kCoarseStep * i);
  table.levels.push_back(bottom);
  table.volumes.assign(table.levels.size(), 0.0);
  for (std::size_t i = 0; i + 1 < table.levels.size(); ++i) {
    const double level = table.levels[i];
    double volume = 0;
    for (const double z : cellElevations)
      if (level > z) volume += cellArea * (level - z);
    table.volumes[i] = volume;
  }
  return table;
}

}  // namespace hydmo
