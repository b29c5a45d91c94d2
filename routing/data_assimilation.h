// DataAssimilation: replaces model states by observed or externally computed values at
// given dates: grids by grid files named in a list file, lake levels by observed levels.
// Its rules run in every step before the sub-models compute it.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/sub_model.h"
#include "routing/reservoir.h"

namespace hydmo {

class ZoneStatisticsRegistry;
class DataAssimilation;

// Values of "[data_assimilation]" after the switch and the time step.
struct DataAssimilationParameters {
  int ruleCount = 0;  // rule blocks
};

// Calendar time in seconds (UTC) of a list record or a step: the date with its hour moved
// back by shiftHours. Minutes take no part, so every step of one hour has the same time.
// Months and days outside their range roll over into the neighbouring ones.
std::int64_t AssimilationTime(int year, int month, int day, int hour, int shiftHours);

// One rule of the data assimilation: a list file of dated records, read one record ahead.
// A step whose time equals the record's applies it and reads the next; a record whose time
// a step has passed without meeting it is skipped with a WARNING.
class AssimilationRule {
 public:
  enum class Kind { kGrid, kReservoir };

  virtual ~AssimilationRule() = default;
  AssimilationRule(const AssimilationRule&) = delete;
  AssimilationRule& operator=(const AssimilationRule&) = delete;

  // Applies the record of the step's date, if it has one; returns the time of the next
  // record (that of the last one when the list has ended).
  std::int64_t Apply(const ModelDate& date);

  Kind GetKind() const { return kind_; }
  // The text between the block's first "{" and the first "}" after it.
  const std::string& Text() const { return text_; }
  const std::string& ListFileName() const { return listFileName_; }
  std::int64_t NextTime() const { return nextTime_; }
  // A record is read and waits for its step.
  bool HasPendingRecord() const { return pending_; }

 protected:
  AssimilationRule(DataAssimilation& owner, Kind kind, const std::string& block);

  // Reads the next record into the rule's fields; false at the end of the list.
  virtual bool ReadRecord() = 0;
  // Puts the record now held into the model.
  virtual void ApplyRecord() = 0;
  // After an applied record: the lines the rule skips before it reads on.
  virtual void SkipAfterApplied() {}

  // The next record and its time; pending_ false at the end of the list.
  void ReadOn();
  // Reads the first record and passes over those dated before the start of the model
  // period; firstRequired: a list without a first record ends the run (1299).
  void PassRecordsBeforeStart(bool firstRequired);
  std::int64_t TimeOfRecord() const;
  // A record date that a calendar time can be made of: month 1..12, day 1..31, hour 0..24.
  bool RecordDateValid() const;

  // A required key of text (a missing one: failKey with the key).
  int KeyInt(const std::string& text, const std::string& key);
  double KeyDouble(const std::string& text, const std::string& key);
  std::string KeyWord(const std::string& text, const std::string& key);
  // The text between the first "{" after "options" and the next "}"; empty without
  // "options".
  std::string OptionText() const;
  // A key of the rule that is not there: its own FATAL entry, 1299.
  [[noreturn]] void FailKey(const std::string& key) const;
  // A record of the list file that cannot be read: FATAL naming the file and line, 1299.
  [[noreturn]] void FailRecord() const;

  // The "hydmo" header: a free first line, then four lines of four column titles and an
  // entry each, the first three entries numbers (read, not used).
  void ReadListHeader();
  // The next record of a "hydmo" list (blank lines passed): its date into the record, its
  // fifth word into value; false at the end of the list. A line without five words ends the
  // run with FailRecord, a date that cannot be read with FailDate.
  bool ReadListRecord(std::string& value);
  // A record date that cannot be read; FailRecord unless the rule has a message of its own.
  [[noreturn]] virtual void FailDate() const { FailRecord(); }
  // The next line of the list file (without its line end); false at its end.
  bool NextLine(std::string& line);
  bool OpenList();

  DataAssimilation& owner_;
  DiagnosticsStream* diagnostics_;
  Kind kind_;
  std::string block_;
  std::string text_;
  std::string listFileName_;
  std::ifstream list_;
  int lineNumber_ = 0;  // of the last line read
  ModelDate record_;    // year, month, day, hour of the record held
  std::int64_t nextTime_ = 0;
  bool pending_ = false;
  int lastMonth_ = 0;        // month of the last record passed at set-up
  std::string describedAs_;  // the rule in messages
  std::string firstHeaderLine_;
};

// Replaces the grid "grid-ID" by the grid files of its list file at their dates, and
// optionally splits the new values into liquid and solid snow storage.
class GridAssimilationRule : public AssimilationRule {
 public:
  GridAssimilationRule(DataAssimilation& owner, const std::string& block);

  const std::string& GridName() const { return gridName_; }
  bool Splits() const { return split_; }
  bool Weighs() const { return weighing_; }
  double DefaultLiquidPercentage() const { return defaultLiquidPercentage_; }
  // The grid file of the record held.
  const std::string& NextGridFile() const { return nextFile_; }

 private:
  bool ReadRecord() override;
  void ApplyRecord() override;
  // The look-up of a grid the option needs: its index, or the FATAL entry and code.
  int RequireOptionGrid(const GridRef& name, int code, bool weighingMessage);

  std::string gridName_;
  int gridIndex_ = 0;
  bool split_ = false;
  bool weighing_ = false;
  double defaultLiquidPercentage_ = 0;  // %
  int liquidIndex_ = 0;
  int solidIndex_ = 0;
  int totalOnGlacierIndex_ = 0;
  int solidOnGlacierIndex_ = 0;
  int liquidOnGlacierIndex_ = 0;
  int glacierizedIndex_ = 0;
  std::string nextFile_;
};

// Sets the level of a lake from a list of observed levels in the "hydmo" or the fixed-column
// "ravo" layout: its volume through the level/volume table and the ponding storage of its
// cells. Exists on process 0 only, where the reservoirs live.
class ReservoirAssimilationRule : public AssimilationRule {
 public:
  enum class Format { kHydmo, kRavo };

  ReservoirAssimilationRule(DataAssimilation& owner, const std::string& block,
                            const std::vector<Reservoir*>& reservoirs);

  int LakeId() const { return lakeId_; }
  Format GetFormat() const { return format_; }
  int SkipRows() const { return skipRows_; }
  double NextLevel() const { return level_; }  // m a.s.l.

  // Columns (from 0) of a "ravo" line.
  static constexpr int kYearColumn = 22;
  static constexpr int kMonthColumn = 27;
  static constexpr int kDayColumn = 30;
  static constexpr int kHourColumn = 33;
  static constexpr int kLevelColumn = 39;
  static constexpr int kLevelWidth = 10;

 private:
  bool ReadRecord() override;
  void ApplyRecord() override;
  void SkipAfterApplied() override;
  // The date and level of a "ravo" line; false when the line is too short for them.
  bool ParseRavoLine(const std::string& line);
  [[noreturn]] void FailDate() const override;
  // A level to be applied that the lake cannot have (below its lowest cell or far above the
  // top of its level/volume table) ends the run naming the list file, line and value; the
  // record held is the last one read, so lineNumber_ is its line.
  void CheckLevel() const;

  int lakeId_ = 0;
  Reservoir* reservoir_ = nullptr;  // not owned
  double averageWaterTable_ = 0;    // read, not used
  Format format_ = Format::kHydmo;
  int skipRows_ = 0;
  double level_ = 0;  // m a.s.l. of the record held
};

class DataAssimilation : public SubModel {
 public:
  // lakeCellsPerMPIRank: the channel routing's lake cells per process, or null;
  // reservoirs: those the channel routing collected. A missing section leaves the
  // sub-model off. A failure goes to error (its exit code, 103 for any other exception).
  DataAssimilation(int& error, const SubModelContext& context, ZoneStatisticsRegistry* registry,
                   int registryCapacity, int substepCount, const int* lakeCellsPerMPIRank,
                   std::vector<Reservoir*>* reservoirs);
  ~DataAssimilation() override;

  // Applies the grid rules, then the reservoir rules of the step.
  void RunTimeStep(const ModelDate& date);
  // Nothing is buffered.
  void FlushBuffers() {}
  // Destroys the rules (closing their list files), then releases the base.
  void ReleaseModule() override;

  // The rule blocks of the section, and the rules made of them on this process.
  int RuleBlockCount() const { return parameters_.ruleCount; }
  const std::vector<std::unique_ptr<AssimilationRule>>& Rules() const { return rules_; }
  // Hours that every calendar time is moved back by.
  int ShiftHours() const { return shiftHours_; }

 private:
  friend class AssimilationRule;
  friend class GridAssimilationRule;
  friend class ReservoirAssimilationRule;

  void ReadRules();

  DataAssimilationParameters parameters_;
  ZoneStatisticsRegistry* registry_;
  int registryCapacity_;
  const int* lakeCellsPerMPIRank_;
  std::vector<Reservoir*>* reservoirs_;
  std::vector<std::unique_ptr<AssimilationRule>> rules_;
  int reservoirBlocks_ = 0;  // on every process, though only process 0 holds their rules
  int pondingStorageIndex_ = 0;
  int lakeCodesIndex_ = 0;
  int shiftHours_ = 0;
};

}  // namespace hydmo
