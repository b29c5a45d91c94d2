// RoutingOnlyInput: the total runoff per sub-basin that an earlier run wrote as its zone
// statistics file, read one row per step when the channel routing runs alone ("-mode:").
// The table holds the N sub-basins in index order and the total as its last column.
#pragma once

#include <memory>
#include <string>

#include "core/model_component.h"

namespace hydmo {

class DiagnosticsStream;
class TimeSeriesTable;

class RoutingOnlyInput {
 public:
  RoutingOnlyInput();
  ~RoutingOnlyInput();
  RoutingOnlyInput(const RoutingOnlyInput&) = delete;
  RoutingOnlyInput& operator=(const RoutingOnlyInput&) = delete;

  // Opens fileName (as given) and stands on the row of start; a year below 1000 counts
  // with 1900 added. An unreadable file ends with 1400, another column count than
  // subbasinCount + 1 with 1410, a start date that is not in the file with 1420.
  void Open(const std::string& fileName, int subbasinCount, const ModelDate& start,
            DiagnosticsStream* diagnostics);
  bool IsOpen() const { return table_ != nullptr; }
  // The date of the current row, the year as written.
  ModelDate Date() const;
  // The runoff of the current row into water[1..N] (mm per step); a value that is missing
  // or no finite number ends with 1400.
  void Fill(double* water) const;
  // True at the last row of the file or at the row of end (its date as written).
  bool IsAtEnd(const ModelDate& end) const;
  // The next row; at the end of the file the current row stays.
  void Advance();
  void Close();

 private:
  std::unique_ptr<TimeSeriesTable> table_;
  std::string fileName_;
  int subbasinCount_ = 0;
  DiagnosticsStream* diagnostics_ = nullptr;
};

}  // namespace hydmo
