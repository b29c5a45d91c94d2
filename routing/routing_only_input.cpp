/*
 * Feeds a routing run with stored runoff, one table row per time step. Open checks the file's
 * shape and searches for the row of the start date; after that the caller alternates Fill and
 * Advance and asks IsAtEnd when to stop. The methods share the current row inside table_, and a
 * null table_ means closed. Unusable input is logged if there is a diagnostics stream and then
 * thrown as an exit code.
 */
#include "routing/routing_only_input.h"

#include <cmath>
#include <cstdio>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/time_series.h"

namespace hydmo {

namespace {

constexpr int kTwoDigitYearBase = 1900;
// Smaller years count from 1900, so 95 stands for 1995 and 105 for 2005.
constexpr int kFourDigitYears = 1000;
// Compared exactly in Fill, and also used there as the value when no table is open, so a closed
// input is refused like a gap in the data.
constexpr double kMissing = -9999;

[[noreturn]] void Refuse(DiagnosticsStream* diagnostics, const std::string& text, int code) {
  if (diagnostics != nullptr) *diagnostics << ("ERROR: " + text).c_str() << kEndEntry;
  ThrowExitCode(code);
}

}  // namespace

// Constructor and destructor are defined here because the header only declares TimeSeriesTable,
// and std::unique_ptr needs the complete type to delete it.
RoutingOnlyInput::RoutingOnlyInput() = default;
RoutingOnlyInput::~RoutingOnlyInput() = default;

void RoutingOnlyInput::Open(const std::string& fileName, int subbasinCount, const ModelDate& start,
                            DiagnosticsStream* diagnostics) {
  fileName_ = fileName;
  subbasinCount_ = subbasinCount;
  diagnostics_ = diagnostics;
  // Drops the table before throwing, so IsOpen is false after this failure. Refuse does not
  // return, so the code after a call can rely on a readable table.
  auto unreadable = [&] {
    table_.reset();
    Refuse(diagnostics,
           "error opening " + fileName +
               "\nseparate routing with -mode:routing can only be done with valid input data as "
               "result of a former model run (total runoff for each subbasin)!",
           exit_codes::kRoutingOnlyInput);
  };
  table_ = std::make_unique<TimeSeriesTable>();
  try {
    table_->Open(fileName);
  } catch (const ExitCode&) {
    unreadable();
  }
  const int state = table_->GetState();
  if (state != TimeSeriesTable::kOpen && state != TimeSeriesTable::kLastBlock) unreadable();
  if (diagnostics != nullptr)
    *diagnostics << "INFO: looking for starting date in " << fileName << kEndEntry;
  if (table_->GetColumnCount() != subbasinCount + 1) {
    table_.reset();
    Refuse(diagnostics,
           "error: number of expected columns in " + fileName +
               " doesn't match the number of subbasins defined in the control file!",
           exit_codes::kRoutingOnlyColumns);
  }

  // From before the first row to the start date; each new month shows as a dot.
  table_->SetRow(-1);
  int lastDay = 0;
  bool found = false;
  ModelDate at;
  for (;;) {
    table_->NextRow();
    if (table_->GetState() == TimeSeriesTable::kNoData) unreadable();
    if (table_->GetState() == TimeSeriesTable::kPastEnd) break;
    at = Date();
    // A day number below the previous one, such as 1 after 31, marks a new month. lastDay starts
    // at 0, so the first row gives no dot.
    if (at.day < lastDay && diagnostics != nullptr) *diagnostics << ".";
    lastDay = at.day;
    const int year = at.year < kFourDigitYears ? at.year + kTwoDigitYearBase : at.year;
    // The match is exact to the minute: a start date that falls between two rows is not found.
    if (year == start.year && at.month == start.month && at.day == start.day &&
        at.hour == start.hour && at.minute == start.minute) {
      found = true;
      break;
    }
  }
  if (diagnostics != nullptr) *diagnostics << kEndEntry;
  if (!found) {
    table_.reset();
    Refuse(diagnostics,
           "error looking for start date " + DateText(start) +
               " (run into error at actual position: " + DateText(at) + ") in " + fileName,
           exit_codes::kRoutingOnlyStart);
  }
}

ModelDate RoutingOnlyInput::Date() const {
  ModelDate d{};
  if (table_) table_->GetDate(d.year, d.month, d.day, d.hour, d.minute);
  return d;
}

// Table column i goes to water[i + 1], so water needs subbasinCount_ + 1 elements and water[0] is
// left alone. The total in the last column is not read.
void RoutingOnlyInput::Fill(double* water) const {
  for (int i = 0; i < subbasinCount_; ++i) {
    const double value = table_ ? table_->GetValue(i) : kMissing;
    // The runoff of a sub-basin is data: a missing value would be routed as -9999 mm.
    if (!std::isfinite(value) || value == kMissing) {
      const ModelDate d = Date();
      Refuse(diagnostics_,
             "error reading " + fileName_ + ": the runoff of subbasin " + std::to_string(i + 1) +
                 " at " + DateText(d) + " is missing",
             exit_codes::kRoutingOnlyInput);
    }
    water[i + 1] = value;
  }
}

bool RoutingOnlyInput::IsAtEnd(const ModelDate& end) const {
  if (!table_) return true;
  const int rows = table_->GetRowCount();
  // Rows count from 0, so with 10 rows the last is row 9. That position counts as the end of the
  // file only once the state is no longer kOpen.
  const bool lastRow = rows == 0 || (table_->GetState() != TimeSeriesTable::kOpen &&
                                     table_->GetCurrentRow() >= rows - 1);
  if (lastRow) return true;
  const ModelDate d = Date();
  return d.year == end.year && d.month == end.month && d.day == end.day && d.hour == end.hour &&
         d.minute == end.minute;
}

void RoutingOnlyInput::Advance() {
  if (!table_) return;
  table_->NextRow();
  if (table_->GetState() == TimeSeriesTable::kNoData) {
    Refuse(diagnostics_,
           "error reading " + fileName_ + " after " + DateText(Date()) +
               "\nseparate routing with -mode:routing can only be done with valid input data as "
               "result of a former model run (total runoff for each subbasin)!",
           exit_codes::kRoutingOnlyInput);
  }
}

// Afterwards Date gives zeros, IsAtEnd is true and Advance does nothing; Open can be called again.
void RoutingOnlyInput::Close() {
  table_.reset();
}

}  // namespace hydmo
