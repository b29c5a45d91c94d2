// The statistic of the routed discharges and its efficiency table.
#include <algorithm>
#include <new>

#include "core/diagnostics.h"
#include "core/signals.h"
#include "core/zone_statistic.h"

namespace hydmo {

namespace {

// Sample variance from count, sum and sum of squares; 0 unless the count exceeds 2.
double Variance(double count, double sum, double sumOfSquares) {
  // This limit also keeps the divisor count - 1 away from zero.
  if (count <= 2) return 0.0;
  // The sum of squared deviations comes from the running sums alone. For the values 1, 2 and 3 the
  // sums are 3, 6 and 14, giving (14 - 36 / 3) / 2 = 1.
  return (sumOfSquares - sum * sum / count) / (count - 1);
}

// The table's entry where the sums hold no score.
constexpr double kNoScore = -9999.0;
// A variance this small against the mean square is rounding of a constant series.
constexpr double kRelativeVarianceFloor = 1e-12;

// One efficiency value of zone z from the six sums at sums[6z..6z+5]; no score without
// sums, with two pairs or fewer, or when the observed values do not vary (a perfect
// fit of a constant is no evidence).
double Efficiency(const double* sums, int zone, bool residualVariance) {
  if (sums == nullptr) return kNoScore;
  // s[0..2] hold count, sum and sum of squares of the residuals, s[3..5] the same of the observed
  // values.
  const double* s = sums + 6 * zone;
  if (s[0] <= 2 || s[3] <= 2) return kNoScore;
  const double observed = Variance(s[3], s[4], s[5]);
  // Written as a negated comparison so that a NaN variance also ends without a score. The floor
  // scales with the mean square: a constant series of 5 has mean square 25 and a floor of 2.5e-11.
  if (!(observed > kRelativeVarianceFloor * (s[5] / s[3]))) return kNoScore;
  // The variance removes a constant bias, the plain mean square keeps it. Five residuals of 2 have
  // sums 5, 10 and 20: the variance is 0 and the value 1.0, while the other form gives 20 / 4 = 5.
  const double residual = residualVariance ? Variance(s[0], s[1], s[2]) : s[2] / (s[0] - 1);
  if (residual == 0.0) return 1.0;
  return 1.0 - residual / observed;
}

}  // namespace

DischargeStatistic::DischargeStatistic(int& error, DiagnosticsStream* stream,
                                       ZoneRecord* zoneRecords, const double* zoneValues,
                                       int zoneCount, int statisticCode,
                                       const std::string& fileName,
                                       const std::string& outputDirectory, int listLength,
                                       const int* list, bool minuteColumn)
    : ZoneStatistic(error, stream, nullptr, 0, 0, zoneRecords, zoneCount, statisticCode, 5,
                    fileName, outputDirectory, listLength, list, minuteColumn) {
  if (!IsActive() || !valid_) return;
  try {
    hasTotal_ = false;
    columns_ = ZoneColumnCount();
    // The factors are widened before multiplying, so that the product is not formed in int.
    rowValues_.assign(static_cast<size_t>(bufferCapacity_) * static_cast<size_t>(columns_) + 1,
                      0.0);
    zoneValues_.assign(static_cast<size_t>(zoneCount_) + 1, 0.0);
    // The caller's array is read at 1..zoneCount_, its element 0 is not touched. Without an array
    // the zone values stay 0.
    if (zoneValues != nullptr)
      std::copy(zoneValues + 1, zoneValues + zoneCount_ + 1, zoneValues_.begin() + 1);
    observedValues_.assign(static_cast<size_t>(registryColumns_) + 1, 0.0);
    observedAccumulation_.assign(static_cast<size_t>(registryColumns_) + 1, 0.0);
  } catch (const std::bad_alloc&) {
    // A failed allocation does not leave the constructor as an exception: error tells the caller,
    // and valid_ turns the other methods into early returns.
    Report("FATAL: no free memory in zonalstatistik::zonalstatistik ");
    error = 1;
    valid_ = false;
  }
}

DischargeStatistic::~DischargeStatistic() = default;

// Returns the result of the observed series' registration if that is positive, else that of the
// own one; 0 without a registry, -1 if nothing was written.
int DischargeStatistic::WriteHeader(const std::string& description, const std::string& ownerName,
                                    ZoneStatisticsRegistry* registry, int registrySize) {
  if (!IsActive() || !valid_ || records_ == nullptr || !IsRankZero()) return -1;
  InterruptShield shield;
  OpenFile("wt");
  title_ = description + "_submodel:" + ownerName;
  int own = 0;
  int observed = 0;
  if (registry != nullptr) {
    ZoneStatisticsRecord record = OwnRecord();
    own = registry->Register(record, registrySize);
    if (own > 0) {
      // The second registration reuses the record and replaces just name, date and value pointers.
      // These point into the vectors' storage, so resizing the vectors would leave the record with
      // dangling pointers.
      record.name = observedTitle_;
      record.lastRowDate = observedDate_;
      record.latestValues = observedValues_.data();
      record.accumulation = observedAccumulation_.data();
      observed = registry->Register(record, registrySize, own);
    }
  }
  WriteHeaderLines(zoneValues_.data(), false);
  FillRegistryColumns(zoneValues_.data());
  // std::fill resets the values in place and keeps the storage to which the record points.
  std::fill(observedValues_.begin(), observedValues_.end(), 0.0);
  std::fill(observedAccumulation_.begin(), observedAccumulation_.end(), 0.0);
  CloseFile();
  return observed > 0 ? observed : own;
}

void DischargeStatistic::FinishRoutingStep(int year, int month, int day, int hour, int minute) {
  if (!IsActive() || !valid_ || records_ == nullptr || !IsRankZero()) return;
  observedDate_[0] = year;
  observedDate_[1] = month;
  observedDate_[2] = day;
  observedDate_[3] = hour;
  observedDate_[4] = minute;
  CompleteStep(year, month, day, hour, minute, false);
}

void DischargeStatistic::WriteEfficiencyTable(double* const* lin, double* const* log) {
  if (!IsActive() || !valid_ || !IsRankZero()) return;
  // Flushed before the file is opened for appending, so that the table follows the rows written
  // here.
  FlushRows();
  InterruptShield shield;
  OpenFile("a+");
  struct Block {
    const char* label;
    const char* shiftZeroLabel;
    double* const* sums;
    bool residualVariance;
  };
  // The four blocks draw on two sets of sums: each set serves once with the mean square and once
  // with the variance of the residuals.
  const Block blocks[4] = {
      {"lin. R-square", "LIN. R-SQUARE", lin, false},
      {"log. R-square", "LOG. R-SQUARE", log, false},
      {"coeff.var.lin", "COEFF.VAR.LIN", lin, true},
      {"coeff.var.log", "COEFF.VAR.LOG", log, true},
  };
  const int zoneColumns = ZoneColumnCount();
  for (int b = 0; b < 4; ++b) {
    std::fputs("----------------------\n", file_);
    for (int shift = -10; shift <= 10; ++shift) {
      // Shift -10 reads entry 0, shift 0 entry 10 and shift 10 entry 20, so lin and log each need
      // 21 pointers unless null. A null entry prints kNoScore in every zone column.
      const double* sums = blocks[b].sums != nullptr ? blocks[b].sums[shift + 10] : nullptr;
      std::fprintf(file_, "%s\t%d", shift == 0 ? blocks[b].shiftZeroLabel : blocks[b].label, shift);
      for (int c = 1; c <= zoneColumns; ++c) {
        const int z = ZoneOfColumn(c);
        const double value = Efficiency(sums, z, blocks[b].residualVariance);
        std::fprintf(file_, "\t%.*lf", precision_ - 1, value);
        // The linear coefficient of variation at no shift is kept for publication.
        if (b == 2 && shift == 0) {
          // Assigned, not added, so earlier sums of the record are replaced. A zone without a
          // score stores -9999 here, also with weight 1.
          records_[z].weightSum = 1.0;
          records_[z].valueSum = value;
        }
      }
      std::fputc('\n', file_);
    }
  }
  std::fputs("----------------------\n", file_);
  CloseFile();
}

}  // namespace hydmo
