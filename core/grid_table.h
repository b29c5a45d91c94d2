// The run's table of named grids. Components register the grids they produce
// under a name, with the base of their output file names and a four-digit write
// code; every other component finds them by name. One table per run.
#pragma once

#include <string>
#include <vector>

#include "core/grid_allocator.h"

namespace hydmo {

// Indices 0..1000 exist; 0 is never used and a registration at 1000 is refused.
inline constexpr int kGridTableEntries = 1001;
inline constexpr int kGridTableLimit = 1000;

// The four digits of a write code (5 digits and more are cut to their last four).
struct WriteCodeDigits {
  int digit1 = 0;  // the grid itself
  int digit2 = 0;  // period and kind of the sum or mean
  int digit3 = 0;  // minimum and maximum
  int digit4 = 0;  // vegetation-period sum or mean
  int minFlag = 0;
  int maxFlag = 0;
};
WriteCodeDigits SplitWriteCode(int code);

struct GridTableEntry {
  GridTableEntry() { SetEmpty(); }
  // Every field 0 or empty except level count 1, step count 1, P1 = P2 = -1, F = 1, N = 1.
  void SetEmpty();
  // True once a registration gave the entry its file name (an empty name counts).
  bool HasFileName() const { return hasFileName; }

  GridMatrix grid;  // null while only the name is reserved or for a stack
  GridMatrix sumGrid;
  // Per cell, the steps since the last sum at which a data cell held nodata; made at the
  // first such step, so that sums and means take only the steps with a value.
  GridMatrix missingCountGrid;
  GridMatrix minGrid;
  GridMatrix maxGrid;
  StackMatrix stack;
  int levelCount;  // levels 0..levelCount

  // Base of every output file name of the entry. Valid only while hasFileName is set.
  std::string fileName;
  bool hasFileName;
  std::string sumFileName;  // accumulator file-name bases, copies of fileName
  std::string minFileName;
  std::string maxFileName;
  // Key of the searches. Set and cleared together with the file name.
  std::string gridName;

  int writeDigit1;
  int writeDigit2;
  int minFlag;
  int maxFlag;
  int minMaxStarted;
  int gridKeptByOwner;  // the owner fills the grid itself; else refreshed from stack level 1
  double stepCount;     // output steps accumulated since the last sum or mean was written

  int writeDigit4;
  GridMatrix vegetationGrid;
  std::string vegetationFileName;
  int vegetationEndFlag;
  int vegetationStartFlag;
  GridMatrix vegetationStartGrid;  // found once, then kept
  GridMatrix vegetationStopGrid;
  GridMatrix vegetationDurationGrid;

  // Periodic re-reading of a standard grid (used only by the configuration).
  int periodP1;
  std::string periodUnit;
  int periodP2;
  char persistentFlag;
  int persistenceLength;
  int wrapCounter;
  int increaseCounter;
  int lastWatchedValue;
  std::string datedFileName;
  GridMatrix baseCopyGrid;
  int periodicActive;
  int stepsSinceReread;

  // Latitude and longitude markers (entry 1 only).
  char hasLatitudeGrid;
  char hasLongitudeGrid;
  int latitudeIndex;
  int longitudeIndex;

  // Per-step grid files are named after it; set at the first registration.
  std::string outputName;
  bool hasOutputName;
  bool outputNameFromRegistration;

  int sameDateCounter;
  int lastStampYear;
  int lastStampMonth;
  int lastStampDay;
  int lastStampHour;
  int lastStampMinute;

  int firstRow;  // rows of the entry's grids held on this process
  int lastRow;
};

class GridTable {
 public:
  GridTable() : entries_(kGridTableEntries) {}

  GridTableEntry& operator[](int index) { return entries_[static_cast<std::size_t>(index)]; }
  const GridTableEntry& operator[](int index) const {
    return entries_[static_cast<std::size_t>(index)];
  }
  static constexpr int Size() { return kGridTableEntries; }

  // First entry from `from` upward below 1000 that has no file name; 0 when none.
  int FirstFreeIndex(int from = 1) const;

 private:
  std::vector<GridTableEntry> entries_;
};

}  // namespace hydmo
