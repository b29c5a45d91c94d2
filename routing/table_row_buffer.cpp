/*
 * Gathers rows of five date values and a fixed number of further values in one flat array and
 * appends them to a file as tab-separated text. Allocate sets the row width and has to come before
 * Append; Flush writes the gathered rows and empties the buffer, so the same memory serves the
 * next block.
 */
#include "routing/table_row_buffer.h"

#include <cstdio>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/signals.h"
#include "routing/fatal_entry.h"

namespace hydmo {

namespace {
constexpr int kDateValues = 5;
constexpr int kTableFileError = 65;
}  // namespace

void TableRowBuffer::Allocate(int capacity, int valueCount) {
  // A capacity of zero or less becomes one row, so the buffer can still take a row between two
  // flushes.
  capacity_ = capacity > 0 ? capacity : 1;
  valueCount_ = valueCount;
  rowCount_ = 0;
  rows_.assign(
      static_cast<std::size_t>(capacity_) * static_cast<std::size_t>(kDateValues + valueCount_),
      0.0);
}

void TableRowBuffer::Append(int year, int month, int day, int hour, int minute,
                            const double* values) {
  if (rowCount_ >= capacity_) return;
  double* row = rows_.data() + static_cast<std::size_t>(rowCount_) *
                                   static_cast<std::size_t>(kDateValues + valueCount_);
  row[0] = year;
  row[1] = month;
  row[2] = day;
  row[3] = hour;
  row[4] = minute;
  for (int i = 0; i < valueCount_; ++i) row[kDateValues + i] = values[i];
  ++rowCount_;
}

void TableRowBuffer::Flush(const std::string& path, bool minuteColumn,
                           DiagnosticsStream* diagnostics) {
  // An empty buffer returns before the file is opened, so it neither creates the file nor leaves a
  // log entry.
  if (rowCount_ <= 0) return;
  InterruptShield shield;
  if (diagnostics != nullptr)
    *diagnostics << "flushing to disk: " << path << " (" << kTableBufferBytes << " buffersize)"
                 << kEndEntry;
  std::FILE* file = std::fopen(path.c_str(), "a+");
  if (file == nullptr)
    ThrowFatalEntry(diagnostics, "error opening reservoir file " + path, kTableFileError);
  const std::size_t width = static_cast<std::size_t>(kDateValues + valueCount_);
  for (int r = 0; r < rowCount_; ++r) {
    const double* row = rows_.data() + static_cast<std::size_t>(r) * width;
    std::fprintf(file, "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", row[0], row[1], row[2], row[3]);
    if (minuteColumn) std::fprintf(file, "\t%2.0lf", row[4]);
    for (int i = 0; i < valueCount_; ++i) std::fprintf(file, "\t%lg", row[kDateValues + i]);
    std::fputc('\n', file);
  }
  // Rows that did not reach the disk (disk full) must not pass unnoticed.
  const bool writeFailed = std::ferror(file) != 0;
  // Closing writes out what the stream still holds, so a full disk may show only here. Both
  // results are taken before either is reported, so the file is closed in both cases.
  const bool closeFailed = std::fclose(file) != 0;
  if (writeFailed || closeFailed)
    ThrowFatalEntry(diagnostics, "error writing reservoir file " + path, kTableFileError);
  rowCount_ = 0;
}

}  // namespace hydmo
