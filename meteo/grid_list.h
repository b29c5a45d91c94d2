// Grid lists: the input of an interpolator that reads already interpolated grids. The
// header is that of a station file (its first value column gives the cell size, x and y
// of the listed grids' origin); every row names the grid file of one date. The list
// stays open between steps and is closed when its end is reached.
#pragma once

#include <cstdio>
#include <string>

#include "core/model_component.h"

namespace hydmo {

class DiagnosticsStream;

// The name that stands for "no grid for this date": the last grid is read again.
inline constexpr const char* kNoGridName = "-9999";

class GridList {
 public:
  GridList(DiagnosticsStream* diagnostics, const std::string& fileName, int additionalColumns,
           bool minuteColumn);
  ~GridList();
  GridList(const GridList&) = delete;
  GridList& operator=(const GridList&) = delete;

  // Finds the row of the start date (year, month, day, hour and minute) and takes its
  // grid name. 49 when the file cannot be opened, 51 when the date is not in it, 50
  // when it cannot be closed.
  void SeekStartDate(const ModelDate& start, const std::string& inputName);
  // Reads the next row into Date() and GridName(), opening the list at the remembered
  // offset when it is closed; false when the list has no further row.
  bool Next();
  // Closes the list (at its end); 50 when it cannot be closed.
  void Close();
  // The next Next() reads the start row again; the date is the start date.
  void Rewind(const ModelDate& start);

  bool IsOpen() const { return file_ != nullptr; }
  const ModelDate& Date() const { return date_; }
  const std::string& GridName() const { return gridName_; }
  const std::string& Name() const { return name_; }

 private:
  // Date and additional columns of a row; false when the file ends first.
  bool ReadDate(std::FILE* in, ModelDate& date);
  [[noreturn]] void Fail(int code, const std::string& message) const;

  DiagnosticsStream* diagnostics_;
  std::string name_;
  int additionalColumns_;
  bool minuteColumn_;
  std::FILE* file_ = nullptr;
  long startOffset_ = 0;    // of the start row, for rewinding
  long nextRowOffset_ = 0;  // of the row after the one in use
  ModelDate date_;
  std::string gridName_;
  std::string word_;
};

}  // namespace hydmo
