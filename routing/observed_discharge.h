// ObservedDischarge: the observed series of the sub-basins, one value column each, read
// from one table of dated rows and held as a window of 21 rows around the step, and the
// sums from which the efficiency table of the routed discharges is made: for every shift
// of the window (-10..+10 steps) and sub-basin the count, sum and sum of squares of the
// residuals and of the observed values, in linear and in logarithmic values.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/model_component.h"

namespace hydmo {

class DiagnosticsStream;
class TimeSeriesTable;

inline constexpr int kObservedWindowRows = 21;  // rows 0..20
inline constexpr int kObservedStartRow = 10;    // the row of the step's own date
inline constexpr int kObservedWrittenRow = 11;  // the row the output's observed column shows
// Steps at the end of the table after which the comparison stops.
inline constexpr int kObservedEndLimit = 10;
inline constexpr int kEfficiencySums = 6;  // per sub-basin in one shift row

class ObservedDischarge {
 public:
  ObservedDischarge();
  ~ObservedDischarge();
  ObservedDischarge(const ObservedDischarge&) = delete;
  ObservedDischarge& operator=(const ObservedDischarge&) = delete;
  // The rows stay where they are; an address from CurrentRowAddress does not follow.
  ObservedDischarge(ObservedDischarge&&) noexcept;
  ObservedDischarge& operator=(ObservedDischarge&&) noexcept;

  // Opens fileName (as given) and fills the window from the row of start on. columns: the
  // value column (from 1) of each sub-basin index 1..subbasinCount, 0 for none; columns the
  // table does not have become 0. A missing file is no error (INFO, no comparison); a table
  // that cannot be analysed ends with 203.
  void Open(const std::string& fileName, std::vector<int>& columns, int subbasinCount,
            const ModelDate& start, DiagnosticsStream* diagnostics);

  bool IsOpen() const { return opened_; }
  // True while the comparison goes on: the file was opened and its end not reached ten times.
  bool IsComparing() const { return opened_ && endCounter_ < kObservedEndLimit; }
  int EndCounter() const { return endCounter_; }
  int StepCounter() const { return stepCounter_; }
  int ColumnCount() const { return columnCount_; }

  // Row j = 0..20 of the window, by column 1..ColumnCount(); null when not opened.
  const double* Row(int j) const { return rows_.empty() ? nullptr : rows_[std::size_t(j)]; }
  // The address of the pointer to the row of the step's own date; that pointer follows the
  // window as it moves and is null without a table.
  const double* const* CurrentRowAddress() const { return &current_; }

  // One comparison: routed[i] the routed value of sub-basin index i = 1..N (as the output
  // has it). Adds to the sums once the step counter exceeds startOffset; every window row
  // whose observed value is above 0 counts, the logarithmic sums only where routed is too.
  void Compare(const double* routed, const std::vector<int>& columns, int startOffset);
  // Moves the window by one row, reading the next row of the table (date: the step's).
  void Move(const ModelDate& date, DiagnosticsStream* diagnostics);

  // Shift rows 0..20, each 6 sums per sub-basin index (index z at 6z..6z+5).
  double* const* LinearSums() { return linearRows_.data(); }
  double* const* LogarithmicSums() { return logRows_.data(); }

 private:
  // Row of the window from the reader's row; a compared value that is no finite number
  // ("nan", "inf" in the table) ends with 203.
  void FillRow(double* row, DiagnosticsStream* diagnostics) const;
  bool PastEnd() const;
  // A table row that cannot be read ends with 203.
  void CheckReadable(DiagnosticsStream* diagnostics) const;
  void ReadDate();

  std::unique_ptr<TimeSeriesTable> reader_;
  std::string fileName_;
  bool opened_ = false;
  int columnCount_ = 0;
  // The value columns some sub-basin is compared with, each once.
  std::vector<int> comparedColumns_;
  int endCounter_ = 0;
  int stepCounter_ = 0;
  ModelDate readerDate_;
  std::vector<double> storage_;
  std::vector<double*> rows_;
  const double* current_ = nullptr;
  std::vector<double> linear_;
  std::vector<double> log_;
  std::vector<double*> linearRows_;
  std::vector<double*> logRows_;
};

}  // namespace hydmo
