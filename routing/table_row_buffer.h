// Rows of a reservoir or abstraction file, kept in memory and appended to the file in
// blocks of about 2 MiB, so that the file is opened once per block.
#pragma once

#include <string>
#include <vector>

namespace hydmo {

class DiagnosticsStream;

inline constexpr int kTableBufferBytes = 2097152;

class TableRowBuffer {
 public:
  // capacity rows of 5 date values and valueCount values.
  void Allocate(int capacity, int valueCount);
  int Capacity() const { return capacity_; }
  int RowCount() const { return rowCount_; }
  bool IsFull() const { return rowCount_ >= capacity_; }
  // The next row to fill (the caller checks IsFull and flushes first).
  void Append(int year, int month, int day, int hour, int minute, const double* values);
  // Appends the rows to path ("a+") with SIGINT ignored, after the entry "flushing to disk:
  // <path> (2097152 buffersize)": year, month, day and hour as "%2.0lf", the minute when
  // minuteColumn, then "\t%lg" per value. A file that cannot be opened ends the run with 65.
  void Flush(const std::string& path, bool minuteColumn, DiagnosticsStream* diagnostics);

 private:
  int capacity_ = 0;
  int valueCount_ = 0;
  int rowCount_ = 0;
  std::vector<double> rows_;  // capacity · (5 + valueCount)
};

}  // namespace hydmo
