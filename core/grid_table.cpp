/*
 * Splits write codes into digits, resets table entries and finds free ones. The entry constructor
 * calls SetEmpty, so a new table is entirely free; FirstFreeIndex tests only hasFileName and
 * reserves nothing, returning the same index until that flag is set.
 */
#include "core/grid_table.h"

namespace hydmo {

WriteCodeDigits SplitWriteCode(int code) {
  WriteCodeDigits d;
  d.digit1 = code % 10;
  d.digit2 = (code / 10) % 10;
  d.digit3 = (code / 100) % 10;
  d.digit4 = (code / 1000) % 10;
  // Digit 3 sets both flags: code 1302 splits into 2, 0, 3, 1; 4 to 9 set neither.
  d.minFlag = d.digit3 == 1 || d.digit3 == 3;
  d.maxFlag = d.digit3 == 2 || d.digit3 == 3;
  return d;
}

// The scalar fields have no initializers, so one added without a reset here would start
// indeterminate.
void GridTableEntry::SetEmpty() {
  grid = sumGrid = missingCountGrid = minGrid = maxGrid = nullptr;
  stack = nullptr;
  levelCount = 1;
  fileName.clear();
  hasFileName = false;
  sumFileName.clear();
  minFileName.clear();
  maxFileName.clear();
  gridName.clear();
  writeDigit1 = writeDigit2 = minFlag = maxFlag = minMaxStarted = gridKeptByOwner = 0;
  stepCount = 1.0;
  writeDigit4 = 0;
  vegetationGrid = nullptr;
  vegetationFileName.clear();
  vegetationEndFlag = vegetationStartFlag = 0;
  vegetationStartGrid = vegetationStopGrid = vegetationDurationGrid = nullptr;
  periodP1 = -1;
  periodUnit.clear();
  periodP2 = -1;
  persistentFlag = 1;
  persistenceLength = 1;
  wrapCounter = increaseCounter = 0;
  lastWatchedValue = 9999;  // the first watched date part counts as a wrap
  datedFileName.clear();
  baseCopyGrid = nullptr;
  periodicActive = stepsSinceReread = 0;
  hasLatitudeGrid = hasLongitudeGrid = 0;
  latitudeIndex = longitudeIndex = 0;
  outputName.clear();
  hasOutputName = outputNameFromRegistration = false;
  sameDateCounter = 0;
  lastStampYear = lastStampMonth = lastStampDay = lastStampHour = lastStampMinute = 0;
  firstRow = lastRow = 0;
}

int GridTable::FirstFreeIndex(int from) const {
  // Starts below 1 are raised to 1, since 0 is the result for no free entry.
  for (int i = from < 1 ? 1 : from; i < kGridTableLimit; ++i) {
    if (!entries_[static_cast<std::size_t>(i)].hasFileName) return i;
  }
  return 0;
}

}  // namespace hydmo
