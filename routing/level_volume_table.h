// Level/volume table of a lake: levels falling from the highest possible water level (the
// lake cells' elevation plus their maximum ponding storage) to the lowest cell, with the
// volume the lake holds at each level; and the interpolation between the two.
#pragma once

#include <string>
#include <vector>

namespace hydmo {

// Entries of the three level bands of a table spanning range metres: the upper 4 m in 1 cm
// steps, the next 10 m in 2 cm steps, the rest in 5 cm steps; the bottom entry comes last.
struct LevelBands {
  int fine = 1;           // 1 cm entries (at least 1)
  int medium = 0;         // 2 cm entries
  int coarse = 0;         // 5 cm entries
  double fineSpan = 0;    // m covered by the fine band (at most 4)
  double mediumSpan = 0;  // m covered by the medium band (at most 10)
  int Size() const { return fine + medium + coarse + 1; }
};
LevelBands LevelBandsOf(double range);

struct LevelVolumeTable {
  std::vector<double> levels;   // m a.s.l., falling from index 0
  std::vector<double> volumes;  // m³, falling to 0 at the last index

  int Size() const { return static_cast<int>(levels.size()); }
  // Linear interpolation; above the top along the first segment, below 0 along the last.
  double VolumeToLevel(double volume) const;
  double LevelToVolume(double level) const;
  // The file "W_V_Table_NN.dat" of the lake code: a title, a column line and one line per
  // entry in the six-significant-digit form of a text stream.
  std::string Text(int code) const;
};

// Table from top to bottom for cells of area cellArea (m²) at the given elevations: the
// volume of level W is the sum of cellArea · (W − elevation) over the cells below W.
LevelVolumeTable BuildLevelVolumeTable(double top, double bottom,
                                       const std::vector<double>& cellElevations, double cellArea);

}  // namespace hydmo
