// RuleTable: the seasonal release or abstraction table of a reservoir or an abstraction
// rule section ("[abstraction_rule_reservoir_<code>]", "[abstraction_rule_abstraction_<code>]"):
// an index column, one rule column per season with its start day, and per rule column an
// optional weekday and hour window and a cap. Everything here is free of files but the
// section reader, so that a test can fill a table by hand.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace hydmo {

class DiagnosticsStream;

// Day of the year of the water-management rules: month lengths 31, 28, 31, ... (no leap day).
int DayOfYearWithoutLeapDays(int month, int day);
// Weekday of a date of the Gregorian calendar: Monday 1 .. Sunday 7. The date may lie
// outside its month (hour or day underflow); it is normalised first.
int Weekday(int year, int month, int day);

// The rule column of a day and its blend with the column before it: a value of row j is
// v · column[t−1][j] + u · column[t][j] (t = 1: u = 1, v = 0).
struct RuleWeights {
  int column = 1;
  double u = 1;
  double v = 0;
};

// Where a rule section ends and what it held besides the table.
struct RuleSectionText {
  bool connection = false;      // a "HydraulicConnection" block followed a row count <= 0
  std::string connectionBlock;  // its text, lines joined with their line ends, up to "}"
  int connectionLine = 0;       // line of the section on which the block starts
};

class RuleTable {
 public:
  // ---- reading ----
  // Positions file after the line whose first word equals sectionName; FATAL 34 when none.
  static void FindSection(std::FILE* file, const std::string& sectionName,
                          DiagnosticsStream* diagnostics);
  // Reads the first line, the rows and the key lines of the section file is positioned in
  // (rows <= 0: no rows, no key lines; with withConnection the next line may open a
  // "HydraulicConnection" block, returned in the result). Computes the slopes. Faults end
  // with exit code 29 and a message naming the section and the line.
  RuleSectionText Read(std::FILE* file, const std::string& sectionName, bool withConnection,
                       DiagnosticsStream* diagnostics);
  // Slopes of every rule column from the index and the values (after a fill by hand).
  void ComputeSlopes();

  // ---- lookups ----
  // Rule column and weights for a date (month 1..12).
  RuleWeights Weights(int month, int day) const;
  // Whether the rule column's weekday and hour window holds the date: never with month <= 0;
  // always with WeekDays -1; else the weekday of the date moved back by the whole hours of
  // hourShift must be among WeekDays and the hour within start_hour..stop_hour (a window
  // over midnight when start_hour > stop_hour).
  bool IsActive(const RuleWeights& weights, double hourShift, int year, int month, int day,
                int hour) const;
  // Blended value or slope of row j.
  double BlendValue(const RuleWeights& w, int j) const;
  double BlendSlope(const RuleWeights& w, int j) const;
  // Interior lookup with the volume (or flow) as index: the largest j from rows − 1 down to
  // 1 with x > index[j] gives (x − index[j]) · slope[j] + value[j], blended; none gives 0.
  double LookUpByIndex(double x, const RuleWeights& w) const;
  // Inverse lookup with the flow as index ("TableIndex ... Flow"): the largest j from
  // rows − 1 down to 1 whose blended value J_j is below x gives (x − J_j) · blended
  // slope[j] + index[j]; none gives 0.
  double LookUpByValue(double x, const RuleWeights& w) const;
  // Cap of a rule column; <= 0 means none.
  double TargetCap(const RuleWeights& w) const { return targetCap[w.column]; }

  // ---- contents (arrays 1-based; element 0 unused and 0) ----
  int rows = 0;
  int columns = 1;
  std::vector<double> index;                // rows + 1
  std::vector<std::vector<double>> values;  // [columns + 1][rows + 1]
  std::vector<std::vector<double>> slopes;  // same shape; slope[rows] = 0
  std::vector<int> startDay;                // columns + 1
  std::vector<int> weekDays;                // -1: every day, hours not tested
  std::vector<int> startHour;               // -1 when unset
  std::vector<int> stopHour;
  std::vector<double> targetCap;  // m³/s; -1 when unset
  bool flowIndex = false;         // the index column holds rates, the rule columns the input

  // Sizes the arrays for rows and columns with the defaults of unset keys.
  void Resize(int rowCount, int columnCount);
};

}  // namespace hydmo
