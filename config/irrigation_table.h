// Irrigation table: one IrrigationRecord per irrigation type with its control
// method, water origin and, for fixed dates and schedule rules, the dates and
// amounts of the scheduled irrigations.
//
// Entry points
//   IrrigationRecord* ReadIrrigationTable(DiagnosticsStream& diag, std::FILE* file,
//                                         std::span<const int, 13> monthLengths)
//     (also for a std::istream& or a NextLine source)
//     The file stands just after the "[irrigation_table]" header line (found with
//     ModelComponent::SeekSection, required, by the caller once the switch of
//     [irrigation] is on). `monthLengths` is the days-per-month table of the
//     model-object part (entries 1..12). Returns a new array of count + 1 records,
//     entry 0 holding the count in its code field; release it with
//     DeleteIrrigationRecords. Every error is a FATAL entry and ExitCode 29.
//   [[noreturn]] void PrintIrrigationSyntax(DiagnosticsStream& diag, int code)
//     the report for a wrong rule text (ExitCode 29).
//   void ParseIrrigationRules(DiagnosticsStream&, int code, const std::string& rules,
//                             std::span<const int, 13> monthLengths, IrrigationRecord&)
//     expands the schedule rules of method 2 into the record's dates and amounts.
#pragma once

#include <cstdio>
#include <istream>
#include <span>
#include <string>
#include <vector>

#include "core/text_lines.h"

namespace hydmo {

class DiagnosticsStream;

// Where the water of an irrigation type comes from (IrrigationRecord::origin).
enum IrrigationOrigin : int { kFromGroundwater = 1, kFromSurfaceWater = 2 };

class IrrigationRecord {
 public:
  int code = 0;
  std::string name;  // up to 50 characters
  // 1 fixed dates, 2 schedule rules, 3 demand by suction, 4 demand by ETR/ETP
  int method = 0;
  int origin = 0;  // IrrigationOrigin
  double psi_dry = 0;
  double psi_wet = 0;
  double minEtrEtp = 0;
  int scheduleCount = 0;
  // Entries 1..scheduleCount; empty without a schedule.
  std::vector<int> months;
  std::vector<int> days;
  std::vector<double> amounts;  // mm per day

  // Appends one scheduled irrigation.
  void AddDate(int month, int day, double amount);
};

// Upper bound of the dates one rule may add: a schedule repeats every year, so a
// rule needs no more dates than a year has days.
inline constexpr int kMaxRuleDates = 366;

IrrigationRecord* ReadIrrigationTable(DiagnosticsStream& diag, std::FILE* file,
                                      std::span<const int, 13> monthLengths);
IrrigationRecord* ReadIrrigationTable(DiagnosticsStream& diag, std::istream& section,
                                      std::span<const int, 13> monthLengths);
IrrigationRecord* ReadIrrigationTable(DiagnosticsStream& diag, const NextLine& nextLine,
                                      std::span<const int, 13> monthLengths);
void DeleteIrrigationRecords(IrrigationRecord*& records);
[[noreturn]] void PrintIrrigationSyntax(DiagnosticsStream& diag, int code);
void ParseIrrigationRules(DiagnosticsStream& diag, int code, const std::string& rules,
                          std::span<const int, 13> monthLengths, IrrigationRecord& record);

}  // namespace hydmo
