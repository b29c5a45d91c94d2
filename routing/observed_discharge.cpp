/*
 * Reads dated rows of observed discharge into a sliding window and sums their deviations from
 * routed values. Open finds the row of the start date and fills the window from there, after which
 * each step calls Compare on the rows it holds and Move to shift them by one. The reader stays one
 * row ahead of the window, so readerDate_ belongs to the next unread row. Rows past the end of the
 * table count up endCounter_, and at kObservedEndLimit both reading and comparing stop.
 */
#include "routing/observed_discharge.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/time_series.h"
#include "routing/fatal_entry.h"

namespace hydmo {

namespace {

// Not above 0, so Compare skips it like any other row without a usable observation.
constexpr double kMissing = -9999;
constexpr int kTwoDigitYearBase = 1900;
constexpr int kFourDigitYears = 1000;

// Years below 1000 count from 1900: 97 becomes 1997, while 1997 stays as it is.
int FullYear(int year) {
  return year < kFourDigitYears ? year + kTwoDigitYearBase : year;
}

[[noreturn]] void FailAnalysis(DiagnosticsStream* diagnostics, const std::string& name, int row) {
  ThrowFatalEntry(diagnostics,
                  "error analysing or reading " + name + " at row " + std::to_string(row) +
                      " or before \n(e.g. due to wrong formatting or wrong number of columns or "
                      "start date not found)",
                  exit_codes::kObservedDischargeFile);
}

}  // namespace

ObservedDischarge::ObservedDischarge() = default;
ObservedDischarge::~ObservedDischarge() = default;
ObservedDischarge::ObservedDischarge(ObservedDischarge&&) noexcept = default;
ObservedDischarge& ObservedDischarge::operator=(ObservedDischarge&&) noexcept = default;

bool ObservedDischarge::PastEnd() const {
  return reader_->GetState() == TimeSeriesTable::kPastEnd;
}

// Running past the end is no failure here; callers test PastEnd separately after each NextRow.
void ObservedDischarge::CheckReadable(DiagnosticsStream* diagnostics) const {
  if (reader_->GetState() == TimeSeriesTable::kNoData)
    FailAnalysis(diagnostics, fileName_, reader_->GetCurrentRow() + 1);
}

// The year is completed here because Open compares it with the model's start date.
void ObservedDischarge::ReadDate() {
  reader_->GetDate(readerDate_.year, readerDate_.month, readerDate_.day, readerDate_.hour,
                   readerDate_.minute);
  readerDate_.year = FullYear(readerDate_.year);
}

void ObservedDischarge::FillRow(double* row, DiagnosticsStream* diagnostics) const {
  // A row past the end of the table holds no observation.
  const bool past = PastEnd();
  // Window rows count their columns from 1 and leave element 0 unused, whereas the reader counts
  // from 0.
  for (int c = 1; c <= columnCount_; ++c) row[c] = past ? kMissing : reader_->GetValue(c - 1);
  if (past) return;
  // "nan" or "inf" is neither an observation nor a missing one (-9999): "inf" would turn
  // the efficiency of every shift it enters into no number, "nan" drop the row unseen.
  for (const int c : comparedColumns_) {
    const double v = row[c];
    if (std::isfinite(v)) continue;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    reader_->GetDate(year, month, day, hour, minute);
    const std::string text = std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf");
    ThrowFatalEntry(diagnostics,
                    "error reading " + fileName_ + " at " + std::to_string(day) + "." +
                        std::to_string(month) + "." + std::to_string(FullYear(year)) + " " +
                        std::to_string(hour) + "h: value column " + std::to_string(c) +
                        " (compared with the routed discharge) holds " + text +
                        ", which is not a finite number",
                    exit_codes::kObservedDischargeFile);
  }
}

void ObservedDischarge::Open(const std::string& fileName, std::vector<int>& columns,
                             int subbasinCount, const ModelDate& start,
                             DiagnosticsStream* diagnostics) {
  fileName_ = fileName;
  reader_ = std::make_unique<TimeSeriesTable>();
  try {
    reader_->Open(fileName);
  } catch (const ExitCode&) {
    FailAnalysis(diagnostics, fileName, 1);
  }
  if (reader_->GetState() == TimeSeriesTable::kOpenFailed) {
    if (diagnostics != nullptr)
      *diagnostics << "INFO: error opening " << fileName
                   << "\nRouting will be done without comparison to observed discharge data!"
                   << kEndEntry;
    // Without a reader opened_ stays false, so Compare and Move return at once and the run goes
    // on.
    reader_.reset();
    endCounter_ = kObservedEndLimit;
    return;
  }
  if (reader_->GetState() != TimeSeriesTable::kOpen &&
      reader_->GetState() != TimeSeriesTable::kLastBlock)
    FailAnalysis(diagnostics, fileName, reader_->GetCurrentRow() + 1);
  if (diagnostics != nullptr)
    *diagnostics << "INFO: looking for starting date in " << fileName << kEndEntry;

  columnCount_ = reader_->GetColumnCount();
  comparedColumns_.clear();
  for (int& column : columns) {
    // This changes the caller's vector; Compare, given the same vector, then passes over the
    // sub-basin.
    if (column > columnCount_) column = 0;
    if (column > 0 && std::find(comparedColumns_.begin(), comparedColumns_.end(), column) ==
                          comparedColumns_.end())
      comparedColumns_.push_back(column);
  }
  const std::size_t width = static_cast<std::size_t>(columnCount_) + 1;
  storage_.assign(kObservedWindowRows * width, 0.0);
  rows_.resize(kObservedWindowRows);
  // Each row is a pointer into storage_, which must not be resized afterwards; Move can then shift
  // the window by reordering pointers without copying values.
  for (std::size_t j = 0; j < rows_.size(); ++j) rows_[j] = storage_.data() + j * width;
  // One block of six sums more than there are sub-basins, because their indices start at 1.
  const std::size_t sums = kEfficiencySums * (static_cast<std::size_t>(subbasinCount) + 1);
  linear_.assign(kObservedWindowRows * sums, 0.0);
  log_.assign(kObservedWindowRows * sums, 0.0);
  linearRows_.resize(kObservedWindowRows);
  logRows_.resize(kObservedWindowRows);
  for (std::size_t j = 0; j < rows_.size(); ++j) {
    linearRows_[j] = linear_.data() + j * sums;
    logRows_[j] = log_.data() + j * sums;
  }
  opened_ = true;
  endCounter_ = 0;

  // The start date is searched from before the first row; the minutes are not compared.
  reader_->SetRow(-1);
  int lastDay = 0;
  for (;;) {
    reader_->NextRow();
    CheckReadable(diagnostics);
    if (PastEnd()) {
      // The start date was not found. The end already counts once, and the fill below adds one for
      // each further read past it.
      endCounter_ = 1;
      break;
    }
    ReadDate();
    // A falling day number marks a new month, so the search prints one dot per month passed as
    // progress.
    if (readerDate_.day < lastDay && diagnostics != nullptr) *diagnostics << ".";
    lastDay = readerDate_.day;
    if (readerDate_.year == start.year && readerDate_.month == start.month &&
        readerDate_.day == start.day && readerDate_.hour == start.hour)
      break;
  }
  if (diagnostics != nullptr) *diagnostics << kEndEntry;

  // Fills rows 10 to 20 with the start date and the ten rows after it, leaving the reader on the
  // row that the first Move will take in.
  for (int j = kObservedStartRow; j < kObservedWindowRows; ++j) {
    FillRow(rows_[static_cast<std::size_t>(j)], diagnostics);
    reader_->NextRow();
    CheckReadable(diagnostics);
    if (PastEnd())
      ++endCounter_;
    else
      ReadDate();
  }
  // Nothing before the start date is read, so rows 0 to 9 repeat the start row until Move has
  // pushed them out.
  for (int j = 0; j < kObservedStartRow; ++j)
    std::copy(rows_[kObservedStartRow], rows_[kObservedStartRow] + width,
              rows_[static_cast<std::size_t>(j)]);
  current_ = rows_[kObservedStartRow];
}

void ObservedDischarge::Compare(const double* routed, const std::vector<int>& columns,
                                int startOffset) {
  if (!IsComparing()) return;
  ++stepCounter_;
  // With startOffset 3 the first three calls add nothing and the fourth is the first to count.
  if (stepCounter_ <= startOffset) return;
  const int n = static_cast<int>(columns.size()) - 1;
  for (int i = 1; i <= n; ++i) {
    const int column = columns[static_cast<std::size_t>(i)];
    if (column <= 0) continue;
    const double s = routed[i];
    // The same routed value meets every window row: row 10 is shift 0, row 0 lies ten rows earlier
    // and row 20 ten rows later.
    for (int j = 0; j < kObservedWindowRows; ++j) {
      const double o = rows_[static_cast<std::size_t>(j)][column];
      if (!(o > 0)) continue;
      double* lin = linearRows_[static_cast<std::size_t>(j)] + kEfficiencySums * i;
      // Routed 3 against observed 2 gives a residual of 1, so the six sums grow by 1, 1, 1, 1, 2
      // and 4.
      const double d = s - o;
      lin[0] += 1;
      lin[1] += d;
      lin[2] += d * d;
      lin[3] += 1;
      lin[4] += o;
      lin[5] += o * o;
      // The logarithm needs a routed value above 0, so the logarithmic counts can be smaller than
      // the linear ones and have to be kept apart.
      if (!(s > 0)) continue;
      double* lg = logRows_[static_cast<std::size_t>(j)] + kEfficiencySums * i;
      const double lo = std::log(o);
      const double dl = std::log(s) - lo;
      lg[0] += 1;
      lg[1] += dl;
      lg[2] += dl * dl;
      lg[3] += 1;
      lg[4] += lo;
      lg[5] += lo * lo;
    }
  }
}

// When the table ends during the run, the Move that puts its last row at index 20 sets the counter
// to 1. Nine moves later that row is at index 11, the counter reaches 10 and comparing stops.
void ObservedDischarge::Move(const ModelDate& date, DiagnosticsStream* diagnostics) {
  if (!opened_) return;
  if (endCounter_ >= kObservedEndLimit && diagnostics != nullptr)
    *diagnostics << "INFO: observed runoff: actual date " << date.day << "." << date.month << "."
                 << date.year << " " << date.hour << "h not found (end of discharge file at "
                 << readerDate_.day << "." << readerDate_.month << "." << readerDate_.year << ", "
                 << readerDate_.hour << "h)" << kEndEntry;
  // The oldest row's pointer goes to the back, and its memory is reused for the incoming row.
  std::rotate(rows_.begin(), rows_.begin() + 1, rows_.end());
  double* last = rows_.back();
  if (endCounter_ < kObservedEndLimit) {
    // Store first, then advance: the reader already stands on the row due next.
    FillRow(last, diagnostics);
    reader_->NextRow();
    CheckReadable(diagnostics);
    if (PastEnd()) {
      if (diagnostics != nullptr)
        *diagnostics << "INFO: end of discharge file reached!" << kEndEntry;
      ++endCounter_;
    } else {
      ReadDate();
    }
  }
  // From the limit on, incoming rows hold 0 instead of -9999, including the one just filled when
  // the counter reaches it in this call.
  if (endCounter_ >= kObservedEndLimit) std::fill(last + 1, last + columnCount_ + 1, 0.0);
  // The rotation put another pointer at index 10, so current_ must be set again for those who hold
  // its address.
  current_ = rows_[kObservedStartRow];
}

}  // namespace hydmo
