// Station data files: text tables with one row per time step and one column per
// station, headed by the altitude, x and y of every station. An interpolator reads each
// of its files block by block from a remembered offset, so a file is opened once per
// block and not once per step.
#pragma once

#include <string>
#include <vector>

#include "core/model_component.h"

namespace hydmo {

// One row of a station file: its date (minute 0 without a minute column) and one value
// per station, values[1..stations].
struct StationRecord {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  std::vector<double> values;
};

// The rows of one station file read ahead. records[0] is never filled and keeps the
// date 0, 0, 0, which marks the end of the data when a refill found no row.
struct StationRecordBuffer {
  // Records of a block: about 2 MiB of rows (8 bytes per value, values counting from 1,
  // 20 bytes of date), at least one.
  static int CapacityFor(int stationCount);

  std::vector<StationRecord> records;  // 0..allocated
  int allocated = 0;                   // rows a refill may read
  int filled = 0;                      // rows of the current block
  int position = 0;                    // next row to take; past `filled`: refill first
  long nextBlockOffset = 0;            // file offset of the first row of the next block
  long linesBeforeNextBlock = 0;       // lines of the file before that offset
};

// One station file of an interpolator (for method 9 the grid list) and the record in use.
struct StationFile {
  std::string line;  // the control-file line as written
  std::string name;  // its first word
  int additionalColumns = 0;
  bool minuteColumn = false;
  int stationCount = 0;
  std::vector<double> altitude;  // 1..stationCount
  std::vector<double> x;
  std::vector<double> y;
  std::vector<double> values;  // of the record in use; the missing marker where missing
  ModelDate date;              // of the record in use
  bool uniform = false;        // every valid value of the record in use is the same
  long startOffset = 0;        // the start row, for rewinding
  long linesBeforeStart = 0;   // lines of the file before the start row
  StationRecordBuffer buffer;
};

}  // namespace hydmo
