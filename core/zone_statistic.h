// Zone statistics: a grid turned into a time series of area-weighted zone
// averages, aggregated over a number of steps and appended in blocks to a
// tab-separated text file. Every statistic publishes its latest row in the
// run's ZoneStatisticsRegistry, where the external coupling finds it by name.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/exact_sum.h"
#include "core/grid_allocator.h"
#include "core/mpi_services.h"

namespace hydmo {

class DiagnosticsStream;

inline constexpr int kZoneStatisticsCapacity = 200;
// Bytes of row buffer a statistic with many columns may hold before it appends to its file.
inline constexpr long kZoneStatisticsBufferBytes = 2097152;

// One published statistic. The arrays belong to the statistic and are indexed by
// value column 1..columnCount; the record itself may be copied (the coupling does).
struct ZoneStatisticsRecord {
  std::string name;                  // "<description>_submodel:<owner>"
  const int* lastRowDate = nullptr;  // year, month, day, hour, minute of the latest row
  int columnCount = 0;               // zone columns + 1
  double* latestValues = nullptr;    // null while the record is free
  double* accumulation = nullptr;    // summed by the coupling between its outputs
  const double* zoneFractions = nullptr;
  const double* zoneCodes = nullptr;

  bool InUse() const { return latestValues != nullptr; }
};

// The run's table of statistics records, 1..capacity (record 0 exists but is not
// handed out by Register).
class ZoneStatisticsRegistry {
 public:
  explicit ZoneStatisticsRegistry(int capacity = kZoneStatisticsCapacity);

  int Capacity() const { return capacity_; }
  ZoneStatisticsRecord& operator[](int index) { return records_.at(static_cast<size_t>(index)); }
  const ZoneStatisticsRecord& operator[](int index) const {
    return records_.at(static_cast<size_t>(index));
  }
  // Stores record in the first free record after `after`, up to min(limit, capacity);
  // returns its index, or 0 when every one is in use.
  int Register(const ZoneStatisticsRecord& record, int limit, int after = 0);

 private:
  int capacity_;
  std::vector<ZoneStatisticsRecord> records_;
};

class ZoneStatistic {
 public:
  // statisticCode: type * 1000 + aggregation in steps; 1000 or less makes the statistic
  // inactive. list holds zone codes at list[1..listLength] (may be null). error is 0 on
  // success, else 1 (the statistic is then invalid).
  ZoneStatistic(int& error, DiagnosticsStream* stream, GridMatrix areaGrid, int areaRows,
                int areaColumns, ZoneRecord* zoneRecords, int zoneCount, int statisticCode,
                int precision, const std::string& fileName, const std::string& outputDirectory,
                int listLength, const int* list, bool minuteColumn);
  virtual ~ZoneStatistic();

  ZoneStatistic(const ZoneStatistic&) = delete;
  ZoneStatistic& operator=(const ZoneStatistic&) = delete;

  // Opens the statistics file; FATAL 15 when it cannot be opened.
  virtual void OpenFile(const char* mode);
  // FATAL 16 when the file cannot be written out and closed.
  virtual void CloseFile();
  // Appends every buffered row to the file and empties the buffer.
  virtual void FlushRows();
  // Cells may be added from the threads of a parallel loop: their sums are exact until
  // FinishStep rounds them once, so the result depends neither on the number of threads
  // nor on the processes' share of the cells.
  virtual void AddCellValue(int row, int column, int zone, double value, double weight);
  // Adds sums the owner computed for one cell (weight, area-weighted value, area) in the
  // same way as AddCellValue.
  void AddCellSums(int row, int zone, double weight, double value, double area);
  virtual void BeginStep();
  // Collective when reduce > 0: every process calls it at the same step.
  virtual void FinishStep(int year, int month, int day, int hour, int minute, int reduce);
  // Process 0: writes the three header lines and registers the statistic. Returns the
  // registry index used (0 when the registry is full), -1 elsewhere or when inactive.
  virtual int WriteHeader(const std::string& description, const std::string& ownerName,
                          ZoneStatisticsRegistry* registry, int registrySize);

  bool IsValid() const { return valid_; }
  bool IsActive() const { return type_ > 0; }
  int Type() const { return type_; }
  int Aggregation() const { return aggregation_; }
  int BufferCapacity() const { return bufferCapacity_; }
  int BufferedRows() const { return rowCount_; }
  int ColumnCount() const { return columns_; }
  const std::string& FileName() const { return fileName_; }
  const std::string& Title() const { return title_; }
  double LastAverage() const { return lastAverage_; }

 protected:
  // Value columns of a row for the zones (without the total).
  int ZoneColumnCount() const;
  // Zone index of value column c (1..ZoneColumnCount()).
  int ZoneOfColumn(int column) const;
  bool IsMeanType() const { return type_ == 1 || type_ == 2 || type_ == 5; }
  bool IsRankZero() const;
  // The averaging and aggregation of one step on process 0.
  void CompleteStep(int year, int month, int day, int hour, int minute, bool withTotal);
  // The three header lines into the open file.
  // The title must be set; fractions by zone index 1..n.
  void WriteHeaderLines(const double* fractions, bool withTotal);
  void FillRegistryColumns(const double* fractions);
  // The registry record of this statistic's own columns, named by the title.
  ZoneStatisticsRecord OwnRecord();
  // One entry: head is a text, whose level prefix ("FATAL: ") sets the entry's level; data
  // (a file name, a code) is a string, from which the stream takes no level.
  void Report(const char* head, const std::string& data = {});

  bool valid_ = false;
  bool minuteColumn_ = false;
  DiagnosticsStream* stream_ = nullptr;
  GridMatrix areaGrid_ = nullptr;
  int areaRows_ = 0;
  int areaColumns_ = 0;
  ZoneRecord* records_ = nullptr;
  int zoneCount_ = 0;
  int precision_ = 0;
  int type_ = -1;
  int aggregation_ = 0;
  std::vector<int> listIndex_;  // 1..m: zone index of each listed code
  int listCount_ = 0;
  std::string fileName_;
  std::FILE* file_ = nullptr;
  double lastAverage_ = 0;
  int stepCounter_ = 0;
  bool hasTotal_ = true;

  ZoneSums sums_;

  std::vector<double> accValue_;  // 0..n, aggregation >= 2
  std::vector<double> accWeight_;
  std::vector<double> accArea_;

  int bufferCapacity_ = 0;
  int rowCount_ = 0;
  int columns_ = 0;                // value columns of a row
  int currentColumns_ = 0;         // filled columns of the row being built
  std::vector<int> rowDates_;      // 5 per row
  std::vector<double> rowValues_;  // columns_ per row

  int lastRowDate_[5] = {};
  std::string title_;
  int registryColumns_ = 0;           // zone columns + 1
  std::vector<double> latestValues_;  // 1..registryColumns_
  std::vector<double> accumulation_;
  std::vector<double> columnFractions_;
  std::vector<double> columnCodes_;
};

// Statistic of the routed discharges (process 0 only): rows without total column, a
// fraction line of given per-zone values and an efficiency table at the end of the run.
class DischargeStatistic : public ZoneStatistic {
 public:
  // zoneValues: per zone 1..n, printed in the fraction line.
  DischargeStatistic(int& error, DiagnosticsStream* stream, ZoneRecord* zoneRecords,
                     const double* zoneValues, int zoneCount, int statisticCode,
                     const std::string& fileName, const std::string& outputDirectory,
                     int listLength, const int* list, bool minuteColumn);
  ~DischargeStatistic() override;

  // Registers the statistic and, in the next free record, the observed-runoff
  // publication; returns the index of the latter (or of the former when the registry
  // has no second free record, 0 when none).
  int WriteHeader(const std::string& description, const std::string& ownerName,
                  ZoneStatisticsRegistry* registry, int registrySize) override;
  // lin and log: 21 pointers, shift s = -10..10 at s + 10, each to six doubles per zone
  // (zone z at 6z..6z + 5): residual count, sum, sum of squares; observed count, sum,
  // sum of squares.
  void WriteEfficiencyTable(double* const* lin, double* const* log);
  void FinishRoutingStep(int year, int month, int day, int hour, int minute);

  const std::string& ObservedTitle() const { return observedTitle_; }

 private:
  std::vector<double> zoneValues_;  // 0..n
  std::string observedTitle_ = "observed Runoff";
  int observedDate_[5] = {};
  std::vector<double> observedValues_;
  std::vector<double> observedAccumulation_;
};

}  // namespace hydmo
