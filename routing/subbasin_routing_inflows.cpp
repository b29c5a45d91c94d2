// Inflows of a routing description: constant and internal inflows, and external inflows
// read row by row from a time-series file.
#include <cmath>
#include <memory>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/time_series.h"
#include "routing/subbasin_routing.h"

namespace hydmo {

namespace {

// Values at or below this mark a missing value of an inflow file.
constexpr double kMissingAtOrBelow = -9998;
// The file column of the first value after the date columns YY, MM, DD, HH.
constexpr int kFirstValueColumn = 5;
// No river carries more (the largest floods measured stay below 400000 m³/s).
constexpr double kMaxInflow = 1e6;  // m³/s

// A discharge an inflow can bring: not below 0 and at most kMaxInflow.
bool PossibleInflow(double q) {
  // NaN fails the first comparison and +infinity the second, so neither counts as possible; the
  // callers still test std::isfinite first, to report them with a message of their own.
  return q >= 0 && q <= kMaxInflow;
}

// A year below 1000 in a series counts from 1900.
int FullYear(int year) {
  // 95 becomes 1995 and 105 becomes 2005, while 1995 stays as it is.
  return year < 1000 ? year + 1900 : year;
}

bool Readable(const TimeSeriesTable& reader) {
  return reader.GetState() == TimeSeriesTable::kOpen ||
         reader.GetState() == TimeSeriesTable::kLastBlock;
}

// Only the year from the file goes through FullYear, so date.year must already be the full year.
// All fields down to the minute must agree.
bool AtDate(const TimeSeriesTable& reader, const ModelDate& date) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  reader.GetDate(year, month, day, hour, minute);
  return FullYear(year) == date.year && month == date.month && day == date.day &&
         hour == date.hour && minute == date.minute;
}

}  // namespace

// Channels are numbered tributaries first, then joined channels, then inflows. For an external
// inflow this leaves the reader on the row of the start date, which ReadInflows relies on for its
// first step.
void SubbasinRouting::SetUpInflow(int channel, const InflowSource& source) {
  const SubbasinRoutingElements& e = setup_.elements;
  // Inflows count from 1: with 2 tributary channels and 1 joined channel, channel 4 is inflow 1.
  // The range check must come before k is used as an index.
  const int k = channel - e.tributaryChannels - e.joinedChannels;
  const int tg = setup_.subbasinCode;
  if (k < 1 || k > e.inflows) {
    *diagnostics_ << "FATAL: routing description of subbasin " << tg << ": channel " << channel
                  << " is not an inflow channel";
    Fail(exit_codes::kInflowCode);
  }
  RoutingInflow& inflow = inflows_[static_cast<std::size_t>(k)];
  inflow.code = source.code;
  inflow.mode = source.mode;
  // Clearing every entry leaves the tracers of a constant inflow and all values of an internal one
  // at 0.
  std::fill(inflow.startValues.begin(), inflow.startValues.end(), 0.0);
  if (source.mode == InflowMode::kConstant) {
    if (!std::isfinite(source.constantValue)) {
      *diagnostics_ << "FATAL: routing description of subbasin " << tg << ": the discharge "
                    << source.constantValue << " of the constant inflow ZL " << source.code
                    << " is not a number";
      Fail(exit_codes::kInflowCode);
    }
    if (!PossibleInflow(source.constantValue)) {
      *diagnostics_ << "FATAL: routing description of subbasin " << tg << ": the discharge "
                    << source.constantValue << " m3/s of the constant inflow ZL " << source.code
                    << " lies outside 0 to " << static_cast<long>(kMaxInflow) << " m3/s";
      Fail(exit_codes::kInflowCode);
    }
    inflow.startValues[0] = source.constantValue;
    return;
  }
  if (source.mode != InflowMode::kExtern) return;  // an internal inflow starts from 0

  const std::string& file = source.fileName;
  // The inflow owns its reader, and ReadInflows goes on with the same one, so the position reached
  // here carries over into the run.
  inflow.reader = std::make_unique<TimeSeriesTable>();
  TimeSeriesTable& reader = *inflow.reader;
  int row = 0;
  // The exception is caught only to add the file and the inflow to the output; rethrowing it keeps
  // its exit code.
  try {
    row = reader.Open(file);
  } catch (const ExitCode&) {
    *diagnostics_ << "FATAL: the first data row of " << file << " for inflow " << k
                  << " is not a date followed by values" << kEndEntry;
    throw;
  }
  if (!Readable(reader)) {
    *diagnostics_ << "FATAL: error opening " << file << " for inflow " << k;
    if (reader.GetState() != TimeSeriesTable::kOpenFailed) *diagnostics_ << " (no data rows)";
    Fail(exit_codes::kInflowOpen);
  }
  // Column 5 becomes value index 0 below; a smaller column would give a negative index.
  if (source.column < kFirstValueColumn) {
    *diagnostics_ << "FATAL: column " << source.column << " of " << file << " for ZL[" << k
                  << "] is a date column; the values start from column " << kFirstValueColumn;
    Fail(exit_codes::kInflowSearch);
  }
  // Rows before firstRow are passed over without looking at their dates. The count goes up only
  // after a readable row, so the message names the last row reached.
  while (row < source.firstRow - 1) {
    reader.NextRow();
    if (!Readable(reader)) {
      *diagnostics_ << "FATAL: error searching in " << file << " for row " << source.firstRow
                    << "\nactual reached row: " << row;
      Fail(exit_codes::kInflowSearch);
    }
    ++row;
  }
  const ModelDate& start = source.start;
  // The search loop starts with NextRow, so without this step back the row reached above would
  // never be compared with the start date.
  reader.StepBack();
  for (;;) {
    reader.NextRow();
    if (!Readable(reader)) {
      *diagnostics_ << "FATAL: starting date " << start.day << "." << start.month << "."
                    << start.year << ", " << start.hour << ":" << start.minute << " h in " << file
                    << " not found ("
                    << "search started at row " << source.firstRow << ")";
      Fail(exit_codes::kInflowSearch);
    }
    if (AtDate(reader, start)) break;
  }
  const int tracers = setup_.tracerCount;
  // Column 7 with 2 tracers needs 7 - 4 + 2 = 5 value columns: the discharge at index 2 and the
  // tracers at 3 and 4.
  if (reader.GetColumnCount() < source.column - 4 + tracers) {
    *diagnostics_ << "FATAL: there is not the required number of columns in " << file
                  << " for reading ZL[" << k << "] and the follwoing " << tracers
                  << " tracer values starting from column " << source.column;
    Fail(exit_codes::kInflowSearch);
  }
  inflow.valueColumn = source.column - kFirstValueColumn;
  for (int t = 0; t <= tracers; ++t) {
    const double value = reader.GetValue(inflow.valueColumn + t);
    // This has to come before the missing-value test: NaN > kMissingAtOrBelow is false, so a NaN
    // would otherwise pass as missing and become 0.
    if (!std::isfinite(value)) {
      *diagnostics_ << "FATAL: value " << value << " of " << file << " in the row of the start "
                    << "date for ZL[" << k << "] is not a number";
      Fail(exit_codes::kInflowSearch);
    }
    // The limits are those of a discharge, so they apply to t = 0 only. A value of -9999 is
    // missing and passes, while -5 ends the run.
    if (t == 0 && value > kMissingAtOrBelow && !PossibleInflow(value)) {
      *diagnostics_ << "FATAL: inflow " << value << " m3/s of " << file << " at " << start.year
                    << "." << start.month << "." << start.day << ", " << start.hour << ":"
                    << start.minute << " h for inflow " << source.code << " lies outside 0 to "
                    << static_cast<long>(kMaxInflow) << " m3/s";
      Fail(exit_codes::kInflowSearch);
    }
    // A missing value is no water and no tracer.
    inflow.startValues[static_cast<std::size_t>(t)] = value > kMissingAtOrBelow ? value : 0;
  }
  // The reader stays on the start row: the first step reads it.
}

// Takes one row of each external inflow per call and never searches: the calls must follow the
// rows of the file date by date, beginning with the start date. A gap in the file or a skipped
// step ends in the date error.
void SubbasinRouting::ReadInflows(const ModelDate& date) {
  const SubbasinRoutingElements& e = setup_.elements;
  const int tributaries = e.tributaryChannels + e.joinedChannels;
  double** flow = tables_->Flow();
  for (int k = 1; k <= e.inflows; ++k) {
    RoutingInflow& inflow = inflows_[static_cast<std::size_t>(k)];
    // SetUpInflow creates a reader only for external inflows, so this test must come before the
    // reader is dereferenced.
    if (inflow.mode != InflowMode::kExtern) continue;
    TimeSeriesTable& reader = *inflow.reader;
    const std::string& file = reader.GetFileName();
    // The row was fetched at the end of the previous call. A failure to fetch it shows up only
    // here, when the row is needed, so a file may end exactly with the last step.
    if (!Readable(reader)) {
      *diagnostics_ << "FATAL: error reading from " << file << " (or from its buffer) for inflow "
                    << inflow.code;
      if (reader.GetState() == TimeSeriesTable::kPastEnd)
        *diagnostics_ << "\nreached end of file!";
      else
        *diagnostics_ << "\na row after the last one read is not a date followed by values";
      Fail(exit_codes::kInflowRead);
    }
    // These are kept for the messages, which show the year as the file writes it, without the 1900
    // that AtDate may add.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    reader.GetDate(year, month, day, hour, minute);
    if (!AtDate(reader, date)) {
      *diagnostics_ << "FATAL: error comparing dates in " << file << ":\n     read: " << year << "."
                    << month << "." << day << ", " << hour << ":" << minute
                    << " h,\nshould be: " << date.year << "." << date.month << "." << date.day
                    << ", " << date.hour << ":" << date.minute << " h.\n";
      Fail(exit_codes::kInflowDate);
    }
    // External inflows stand behind the subbasins in the flow table: with 12 subbasins, code 3
    // goes to index 15.
    const int x = setup_.subbasinCount + inflow.code;
    const double area = channels_[static_cast<std::size_t>(tributaries + k)].table.catchmentArea;
    for (int t = 0; t <= setup_.tracerCount; ++t) {
      const double value = reader.GetValue(inflow.valueColumn + t);
      if (!std::isfinite(value)) {
        *diagnostics_ << "FATAL: value " << value << " of " << file << " at " << year << "."
                      << month << "." << day << ", " << hour << ":" << minute << " h for inflow "
                      << inflow.code << " is not a number";
        Fail(exit_codes::kInflowRead);
      }
      // SetUpInflow checked the start row only, so each later row is tested here as it is used.
      if (t == 0 && value > kMissingAtOrBelow && !PossibleInflow(value)) {
        *diagnostics_ << "FATAL: inflow " << value << " m3/s of " << file << " at " << year << "."
                      << month << "." << day << ", " << hour << ":" << minute << " h for inflow "
                      << inflow.code << " lies outside 0 to " << static_cast<long>(kMaxInflow)
                      << " m3/s";
        Fail(exit_codes::kInflowRead);
      }
      // A missing value is no water and no tracer.
      const double given = value > kMissingAtOrBelow ? value : 0;
      // Only the discharge depends on the area and the time step; tracer values go into the table
      // unconverted.
      flow[t][x] = t == 0 ? ConvertM3sToMm(given, area, setup_.timeStep) : given;
    }
    // Moves on only after all values of the row are taken; the state of the new row is left for
    // the next call to test.
    reader.NextRow();
  }
}

}  // namespace hydmo
