// Text tables of dated rows (year, month, day, hour, optional minute, values),
// read block by block so that a table of any length fits a fixed buffer, and
// Tokenize, the splitter of text lines into fields with quoted fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hydmo {

// Appends the fields of text to list and returns the list's size. Fields are
// separated by runs of delimiter characters (no empty fields); a field starting
// with '"' (when '"' is no delimiter) runs to the next unescaped '"', quotes kept.
int Tokenize(const std::string& text, const std::string& delimiters,
             std::vector<std::string>& list);

struct TimeSeriesRow {
  int YY = 0;
  int MM = 0;
  int DD = 0;
  int HH = 0;
  int mm = 0;
  double* values = nullptr;  // count values
};

class TimeSeriesTable {
 public:
  enum State : int {
    kNotOpened = 0,
    kOpen = 1,       // more rows may follow
    kLastBlock = 2,  // the last block reached the end of the file
    kOpenFailed = 3,
    kPastEnd = 4,  // a row past the last was requested
    kNoData = 5,   // no data row was found or a row failed to read
  };
  static constexpr std::int64_t kDefaultBufferSize = 1000000;
  static constexpr int kLineLength = 4096;

  // An empty, unopened table.
  TimeSeriesTable() = default;
  // Opens fileName with the default buffer size.
  explicit TimeSeriesTable(const std::string& fileName);
  ~TimeSeriesTable() { FreeBuffers(); }
  TimeSeriesTable(const TimeSeriesTable&) = delete;
  TimeSeriesTable& operator=(const TimeSeriesTable&) = delete;

  // Only in state 0. Returns the count of lines before the first data line, or 3
  // (cannot open) or 5 (no data line). Throws ExitCode 202 / 201 on a position or
  // first-line failure.
  int Open(const std::string& fileName, std::int64_t bufferSize = kDefaultBufferSize);
  // Loads the next block (state 1 only); current row 0.
  void LoadBlock();
  // Next row; at the last row of the block the next block is loaded (state 1) or
  // the state becomes 4.
  void NextRow();
  void SetRow(int row);
  // Returns the current row and moves back by one while it is at least 0.
  int StepBack();
  // Date of the current row (minute 0 without minute column).
  void GetDate(int& year, int& month, int& day, int& hour, int& minute) const;
  // Value column 0..count-1 of the current row; -9999 for any other column or row.
  double GetValue(int column) const;
  void FreeBuffers();

  int GetCurrentRow() const { return currentRow_; }
  int GetRowCount() const { return rowsInBlock_; }
  int GetColumnCount() const { return columnCount_; }
  const std::string& GetFileName() const { return fileName_; }
  int GetState() const { return state_; }
  bool HasMinuteColumn() const { return minuteFlag_; }
  int GetBlockCapacity() const { return capacity_; }

 private:
  bool RowHoldsData() const { return currentRow_ >= 0 && currentRow_ < rowsInBlock_; }

  std::string fileName_;
  std::vector<TimeSeriesRow> rows_;  // capacity + 1
  std::vector<double> values_;       // capacity * count, row by row
  std::int64_t bufferSize_ = kDefaultBufferSize;
  int currentRow_ = 0;
  int rowsInBlock_ = 0;
  int capacity_ = 0;
  int columnCount_ = 0;
  std::int64_t endPosition_ = 0;
  std::int64_t nextBlockPosition_ = 0;
  bool minuteFlag_ = false;
  int state_ = kNotOpened;
};

}  // namespace hydmo
