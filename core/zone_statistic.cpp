/*
 * Turns cell values into area-weighted zone averages and appends them as rows to a text file. In
 * each step BeginStep clears the sums, AddCellValue or AddCellSums gathers the cells, and
 * FinishStep brings the sums into the caller's zone records; on process 0 CompleteStep then
 * averages them and, after the set number of steps, builds a row. Rows wait in memory until the
 * buffer is full or the object is destroyed, when FlushRows appends them. WriteHeader has to come
 * before the first flush, because it opens the file with "wt" and so empties it.
 */
#include "core/zone_statistic.h"

#include <mpi.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/model_component.h"
#include "core/mpi_services.h"
#include "core/output_time.h"
#include "core/run_files.h"
#include "core/signals.h"

namespace hydmo {

namespace {

// Without MPI the only process counts as rank 0 and so writes the files; MPI_Comm_rank may not be
// called outside the span in which MPI is running.
int WorldRank() {
  if (!MpiRunning()) return 0;
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  return rank;
}

}  // namespace

// ---- registry ----

ZoneStatisticsRegistry::ZoneStatisticsRegistry(int capacity)
    : capacity_(std::max(capacity, 0)), records_(static_cast<size_t>(capacity_) + 1) {}

// The search starts at after + 1 and at least at 1, so record 0 is never given out. A record
// counts as taken through its latestValues pointer; one stored with a null pointer there would
// leave its place free for the next caller.
int ZoneStatisticsRegistry::Register(const ZoneStatisticsRecord& record, int limit, int after) {
  const int last = std::min(limit, capacity_);
  for (int i = std::max(after, 0) + 1; i <= last; ++i) {
    if (!records_[static_cast<size_t>(i)].InUse()) {
      records_[static_cast<size_t>(i)] = record;
      return i;
    }
  }
  return 0;
}

// ---- ZoneStatistic ----

ZoneStatistic::ZoneStatistic(int& error, DiagnosticsStream* stream, GridMatrix areaGrid,
                             int areaRows, int areaColumns, ZoneRecord* zoneRecords, int zoneCount,
                             int statisticCode, int precision, const std::string& fileName,
                             const std::string& outputDirectory, int listLength, const int* list,
                             bool minuteColumn)
    : minuteColumn_(minuteColumn),
      stream_(stream),
      areaGrid_(areaGrid),
      areaRows_(areaRows),
      areaColumns_(areaColumns),
      records_(zoneRecords),
      zoneCount_(std::max(zoneCount, 0)),
      precision_(precision) {
  error = 0;
  // An inactive statistic is still valid: type_ = -1 makes the public step and file methods return
  // early, so the owner can call them without asking first.
  if (statisticCode <= 1000) {
    type_ = -1;
    valid_ = true;
    return;
  }
  // Code 5024 gives type 5 and aggregation 24, one row per 24 steps; 2001 gives type 2 with a row
  // at each step.
  type_ = statisticCode / 1000;
  aggregation_ = statisticCode % 1000;
  // Codes beyond the number of zones are not looked at.
  listCount_ = (list == nullptr) ? 0 : std::max(0, std::min(listLength, zoneCount_));
  fileName_ = JoinFullPath(outputDirectory, fileName);

  try {
    // Each listed code is searched after the zone of the code before it: the rows
    // take the listed zones in zone order, so a list out of that order would put
    // values under the wrong header column.
    listIndex_.assign(static_cast<size_t>(listCount_) + 1, 0);
    int previous = 0;
    for (int j = 1; j <= listCount_; ++j) {
      int found = 0;
      // With zone codes 10, 20, 30 the list 10, 30 gives the indices 1 and 3. The list 30, 10
      // fails: after zone 3 the search for 10 starts at zone 4. A code listed twice fails in the
      // same way.
      for (int z = std::max(j, previous + 1); z <= zoneCount_; ++z) {
        if (records_ != nullptr && records_[z].zoneCode == static_cast<double>(list[j])) {
          found = z;
          break;
        }
      }
      if (found == 0) {
        // FATAL: the owner ends the run with the error.
        Report(
            "FATAL: \n\n ------ error ------\n\n there is a code in the output list which "
            "no zone exists for (",
            std::to_string(list[j]) + ")");
        error = 1;
        return;
      }
      listIndex_[static_cast<size_t>(j)] = found;
      previous = found;
    }

    int bufferColumns = 0;
    if (type_ == 1 || type_ == 3) {
      // These types have no zone columns, just the total, so a fixed number of short rows is
      // enough.
      bufferCapacity_ = 65536;
    } else {
      // Each row is reckoned as its values, one more double and 16 bytes: 10 columns take 8 * 11 +
      // 16 = 104 bytes, so 20164 rows fit. For a very wide row the quotient becomes 0, which the
      // lower limit of 1 below catches.
      bufferColumns = (type_ == 2 || type_ == 4) ? zoneCount_ : listCount_;
      bufferCapacity_ =
          static_cast<int>(kZoneStatisticsBufferBytes / (8L * (bufferColumns + 1) + 16));
    }
    bufferCapacity_ = std::max(bufferCapacity_, 1);
    columns_ = ZoneColumnCount() + (hasTotal_ ? 1 : 0);
    rowDates_.assign(static_cast<size_t>(bufferCapacity_) * 5, 0);
    rowValues_.assign(static_cast<size_t>(bufferCapacity_) * static_cast<size_t>(columns_) + 1,
                      0.0);

    // The registry arrays count columns from 1 and leave element 0 unused: with 3 zone columns,
    // 1..3 are the zones and 4 is the total.
    registryColumns_ = ZoneColumnCount() + 1;
    latestValues_.assign(static_cast<size_t>(registryColumns_) + 1, 0.0);
    accumulation_.assign(static_cast<size_t>(registryColumns_) + 1, 0.0);
    columnFractions_.assign(static_cast<size_t>(registryColumns_) + 1, 0.0);
    columnCodes_.assign(static_cast<size_t>(registryColumns_) + 1, 0.0);

    if (records_ != nullptr) {
      // The caller's array must hold zoneCount_ + 1 records. Zone 0 collects cells like the others
      // but enters neither the rows nor the total, whose loops start at 1.
      for (int z = 0; z <= zoneCount_; ++z) {
        records_[z].weightSum = 0;
        records_[z].valueSum = 0;
        records_[z].areaSum = 0;
      }
    }
    sums_.Resize(zoneCount_);
    if (aggregation_ >= 2) {
      accValue_.assign(static_cast<size_t>(zoneCount_) + 1, 0.0);
      accWeight_.assign(static_cast<size_t>(zoneCount_) + 1, 0.0);
      accArea_.assign(static_cast<size_t>(zoneCount_) + 1, 0.0);
    }
  } catch (const std::bad_alloc&) {
    Report("FATAL: no free memory in zonalstatistik::zonalstatistik ");
    error = 1;
    return;
  }
  valid_ = true;
}

// Writes the rows still buffered. Virtual calls made from here reach this class's own versions, as
// the derived part is already destroyed.
ZoneStatistic::~ZoneStatistic() {
  if (IsActive() && valid_) {
    try {
      FlushRows();
    } catch (const ExitCode&) {
      // The FATAL entry is written; a destructor cannot hand the code on.
    }
  }
  // Still open only if an exception came between opening and closing.
  if (file_ != nullptr) std::fclose(file_);
}

void ZoneStatistic::Report(const char* head, const std::string& data) {
  if (stream_ != nullptr) *stream_ << head << data << kEndEntry;
}

bool ZoneStatistic::IsRankZero() const {
  return WorldRank() == 0;
}

int ZoneStatistic::ZoneColumnCount() const {
  if (type_ == 2 || type_ == 4) return zoneCount_;
  if (type_ == 5 || type_ == 6) return listCount_;
  return 0;
}

int ZoneStatistic::ZoneOfColumn(int column) const {
  if (type_ == 2 || type_ == 4) return column;
  return listIndex_[static_cast<size_t>(column)];
}

void ZoneStatistic::OpenFile(const char* mode) {
  // A file that is already open is kept, whatever mode is asked for.
  if (file_ != nullptr) return;
  // A new file (the header's "wt") must not replace an input of the run.
  if (mode[0] == 'w') RefuseOverwritingInput(stream_, fileName_, "a zone statistics file");
  errno = 0;
  file_ = std::fopen(fileName_.c_str(), mode);
  if (file_ == nullptr) {
    // Saved at once, since building the message may change errno.
    const int error = errno;
    // The path on the message's own line: a line end before it reads as ";" in the
    // diagnostics file.
    Report("FATAL: error opening ", fileName_ + " (" + std::strerror(error) + ")");
    ThrowExitCode(exit_codes::kStatisticsOpen);
  }
}

void ZoneStatistic::CloseFile() {
  if (file_ == nullptr) return;
  // A write that failed (disk full) must not pass unnoticed: the rows would be lost.
  const bool writeFailed = std::ferror(file_) != 0;
  // ferror has to be asked before this call, which ends the stream even when it fails. file_ is
  // cleared before any throw, so the destructor does not close it a second time.
  const bool closeFailed = std::fclose(file_) != 0;
  file_ = nullptr;
  if (writeFailed || closeFailed) {
    Report("FATAL: cannot close ", fileName_);
    ThrowExitCode(exit_codes::kStatisticsClose);
  }
}

// Opens, appends and closes on each call, so the file is not held open between blocks. The row
// count is reset only after CloseFile has succeeded; a throw before that leaves the rows in the
// buffer.
void ZoneStatistic::FlushRows() {
  if (!IsActive() || !valid_ || rowCount_ == 0) return;
  OutputTime time;
  InterruptShield shield;
  OpenFile("a+");
  for (int r = 0; r < rowCount_; ++r) {
    const int* d = &rowDates_[static_cast<size_t>(r) * 5];
    std::fprintf(file_, "%2ld\t%2ld\t%2ld\t%2ld", static_cast<long>(d[0]), static_cast<long>(d[1]),
                 static_cast<long>(d[2]), static_cast<long>(d[3]));
    if (minuteColumn_) std::fprintf(file_, "\t%2ld", static_cast<long>(d[4]));
    const double* v = &rowValues_[static_cast<size_t>(r) * static_cast<size_t>(columns_)];
    for (int c = 0; c < columns_; ++c) {
      // A precision above 98 selects six significant digits in place of fixed decimals: 0.00001234
      // is printed as 1.234e-05, where precision 2 would give 0.00.
      if (precision_ > 98)
        std::fprintf(file_, "\t%.6g", v[c]);
      else
        std::fprintf(file_, "\t%.*f", precision_, v[c]);
    }
    std::fputc('\n', file_);
  }
  CloseFile();
  if (stream_ != nullptr) {
    *stream_ << "write " << fileName_ << "(" << 8L * (columns_ + 2) * rowCount_ << " of "
             << kZoneStatisticsBufferBytes << " buffer-bytes)" << kEndEntry;
  }
  rowCount_ = 0;
}

// The value is multiplied by the cell's area and the area is summed beside it, so that dividing
// the two sums gives the average: 2 on area 1 and 5 on area 3 give 17 / 4 = 4.25. A cell outside
// the area grid, or with -9999 there, counts with area 1.
void ZoneStatistic::AddCellValue(int row, int column, int zone, double value, double weight) {
  if (!IsActive() || !valid_ || records_ == nullptr || zone < 0 || zone > zoneCount_) return;
  if (areaGrid_ != nullptr && row >= 1 && row <= areaRows_ && column >= 1 &&
      column <= areaColumns_ && areaGrid_[row] != nullptr && areaGrid_[row][column] > -9999) {
    const double area = areaGrid_[row][column];
    AddCellSums(row, zone, weight, value * area * weight, area * weight);
  } else {
    AddCellSums(row, zone, weight, value * weight, weight);
  }
}

void ZoneStatistic::AddCellSums(int row, int zone, double weight, double value, double area) {
  if (!IsActive() || !valid_ || records_ == nullptr || zone < 0 || zone > zoneCount_) return;
  (void)row;
  sums_.Add(zone, weight, value, area);
}

// Must be called once before each FinishStep. CompleteStep tests the step counter for equality
// with the aggregation, so an extra call could carry it past that value and no further row would
// be completed.
void ZoneStatistic::BeginStep() {
  if (!IsActive() || !valid_ || records_ == nullptr) return;
  ++stepCounter_;
  for (int z = 0; z <= zoneCount_; ++z) {
    records_[z].weightSum = 0;
    records_[z].valueSum = 0;
    records_[z].areaSum = 0;
  }
  sums_.Clear();
}

void ZoneStatistic::FinishStep(int year, int month, int day, int hour, int minute, int reduce) {
  if (!IsActive() || !valid_ || records_ == nullptr) return;
  if (reduce > 0) {
    // What the owner put into the records itself joins the cells' sums: every process's
    // part is added exactly, and rounded once on process 0.
    for (int z = 0; z <= zoneCount_; ++z) {
      ZoneRecord& record = records_[z];
      sums_.Add(z, record.weightSum, record.valueSum, record.areaSum);
      // Cleared because AddTo brings these amounts back as part of the sums; left in place, they
      // would count twice.
      record.weightSum = record.valueSum = record.areaSum = 0;
    }
    // Comes before the rank test below, since all processes have to take part in the reduction.
    sums_.AddTo(records_, SumScope::kProcessZero);
  } else {
    sums_.AddTo(records_, SumScope::kThisProcess);
  }
  // Only process 0 holds the totals and writes the file.
  if (!IsRankZero()) return;
  CompleteStep(year, month, day, hour, minute, hasTotal_);
}

// Adds the earlier steps of the period to the records, averages each zone, and either keeps the
// sums for the next step or closes the row. For a zone of area 2 with value sums 6 and 10 in two
// steps, a mean type gives 16 / 4 = 4 and a sum type 16 / 2 = 8.
void ZoneStatistic::CompleteStep(int year, int month, int day, int hour, int minute,
                                 bool withTotal) {
  const bool aggregating = aggregation_ >= 2;
  if (aggregating) {
    // Sum types keep one step's area, so the value sums add up over the period.
    const bool mean = IsMeanType();
    for (int z = 1; z <= zoneCount_; ++z) {
      records_[z].valueSum += accValue_[static_cast<size_t>(z)];
      if (mean) {
        records_[z].weightSum += accWeight_[static_cast<size_t>(z)];
        records_[z].areaSum += accArea_[static_cast<size_t>(z)];
      }
    }
  }
  const bool rowComplete = stepCounter_ == aggregation_;
  double* row = nullptr;
  if (rowComplete) {
    // A buffer left full by a failed append is written before it takes another row.
    if (rowCount_ >= bufferCapacity_) FlushRows();
    int* d = &rowDates_[static_cast<size_t>(rowCount_) * 5];
    d[0] = year;
    d[1] = month;
    d[2] = day;
    d[3] = hour;
    d[4] = minute;
    // Copied into the same array each time, because the registry record holds a pointer to it.
    std::copy(d, d + 5, lastRowDate_);
    row = &rowValues_[static_cast<size_t>(rowCount_) * static_cast<size_t>(columns_)];
    currentColumns_ = 0;
  }
  const bool allZones = type_ == 2 || type_ == 4;
  const bool listed = type_ == 5 || type_ == 6;
  int nextListed = 1;
  double valueTotal = 0;
  double areaTotal = 0;
  // One pass is enough for listed zones too, as listIndex_ rises strictly. lastAverage_ is
  // overwritten on the way and ends with the average of the highest zone, also in steps that
  // complete no row.
  for (int z = 1; z <= zoneCount_; ++z) {
    const ZoneRecord& r = records_[z];
    // A zone of cells without area (weights of 0) has no average either.
    const double average = (r.weightSum > 0 && r.areaSum != 0) ? r.valueSum / r.areaSum : 0.0;
    lastAverage_ = average;
    if (rowComplete) {
      if (allZones) {
        row[currentColumns_++] = average;
      } else if (listed && nextListed <= listCount_ &&
                 listIndex_[static_cast<size_t>(nextListed)] == z) {
        row[currentColumns_++] = average;
        ++nextListed;
      }
    }
    valueTotal += r.valueSum;
    areaTotal += r.areaSum;
  }
  // Built from the sums, not from the zone averages, so large zones weigh more.
  const double total = areaTotal > 0 ? valueTotal / areaTotal : 0.0;
  if (aggregating) {
    for (int z = 1; z <= zoneCount_; ++z) {
      // Assigned, not added: the records already contain the earlier steps from the start of this
      // method.
      accValue_[static_cast<size_t>(z)] = records_[z].valueSum;
      accWeight_[static_cast<size_t>(z)] = records_[z].weightSum;
      accArea_[static_cast<size_t>(z)] = records_[z].areaSum;
    }
  }
  if (!rowComplete) return;
  if (withTotal) row[currentColumns_++] = total;
  // The next period starts from zero.
  if (aggregating) {
    std::fill(accValue_.begin(), accValue_.end(), 0.0);
    std::fill(accWeight_.begin(), accWeight_.end(), 0.0);
    std::fill(accArea_.begin(), accArea_.end(), 0.0);
  }
  stepCounter_ = 0;
  // The row counts from 0, the registry array from 1.
  for (int c = 0; c < currentColumns_; ++c) latestValues_[static_cast<size_t>(c) + 1] = row[c];
  ++rowCount_;
  // The new row is counted first, so that this flush includes it.
  if (rowCount_ >= bufferCapacity_) FlushRows();
}

void ZoneStatistic::FillRegistryColumns(const double* fractions) {
  std::fill(latestValues_.begin(), latestValues_.end(), 0.0);
  std::fill(accumulation_.begin(), accumulation_.end(), 0.0);
  const int zoneColumns = ZoneColumnCount();
  for (int c = 1; c <= zoneColumns; ++c) {
    const int z = ZoneOfColumn(c);
    columnCodes_[static_cast<size_t>(c)] = records_ != nullptr ? records_[z].zoneCode : 0.0;
    columnFractions_[static_cast<size_t>(c)] = fractions != nullptr ? fractions[z] : 0.0;
  }
  // The last column is the total: it has no zone code and covers the whole area.
  columnCodes_[static_cast<size_t>(registryColumns_)] = 0.0;
  columnFractions_[static_cast<size_t>(registryColumns_)] = 1.0;
}

// Needs an open file and non-null records. The zone columns follow ZoneOfColumn, the same rising
// zone order in which CompleteStep fills a row, so each value stands under its code.
void ZoneStatistic::WriteHeaderLines(const double* fractions, bool withTotal) {
  const int zoneColumns = ZoneColumnCount();
  std::fputs("YY\tMM\tDD\tHH", file_);
  if (minuteColumn_) std::fputs("\tmm", file_);
  for (int c = 1; c <= zoneColumns; ++c)
    std::fprintf(file_, "\t\"%.0lf\"", records_[ZoneOfColumn(c)].zoneCode);
  std::fputs(withTotal ? "\ttot_average\n" : "\n", file_);
  std::fprintf(file_, "%s\n", title_.c_str());
  std::fputs("--\t--\t--\t--", file_);
  if (minuteColumn_) std::fputs("\t--", file_);
  for (int c = 1; c <= zoneColumns; ++c)
    std::fprintf(file_, "\t%.7lf", fractions != nullptr ? fractions[ZoneOfColumn(c)] : 0.0);
  std::fputs(withTotal ? "\t1.0000\n" : "\n", file_);
}

// The record points into this object's vectors, which get their size in the constructor and are
// only refilled later. The pointers hold as long as the statistic lives.
ZoneStatisticsRecord ZoneStatistic::OwnRecord() {
  ZoneStatisticsRecord record;
  record.name = title_;
  record.lastRowDate = lastRowDate_;
  record.columnCount = registryColumns_;
  record.latestValues = latestValues_.data();
  record.accumulation = accumulation_.data();
  record.zoneFractions = columnFractions_.data();
  record.zoneCodes = columnCodes_.data();
  return record;
}

int ZoneStatistic::WriteHeader(const std::string& description, const std::string& ownerName,
                               ZoneStatisticsRegistry* registry, int registrySize) {
  if (!IsActive() || !valid_ || records_ == nullptr || !IsRankZero()) return -1;
  InterruptShield shield;
  OpenFile("wt");
  // Set before OwnRecord, which copies it as the name under which the statistic is registered.
  title_ = description + "_submodel:" + ownerName;
  int index = 0;
  if (registry != nullptr) {
    const ZoneStatisticsRecord record = OwnRecord();
    index = registry->Register(record, registrySize);
  }
  // Relative areas by zone index, as the fraction line shows them.
  std::vector<double> fractions(static_cast<size_t>(zoneCount_) + 1, 0.0);
  for (int z = 1; z <= zoneCount_; ++z)
    fractions[static_cast<size_t>(z)] = records_[z].relativeArea;
  WriteHeaderLines(fractions.data(), true);
  // Runs after registration, yet the registry sees the values, because the record shares these
  // arrays.
  FillRegistryColumns(fractions.data());
  CloseFile();
  return index;
}

}  // namespace hydmo
