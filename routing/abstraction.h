// Abstraction: a withdrawal ("AL" element) at the outlet of a routing description. It
// takes water from the routing description's flow by a threshold rule, a time series or a
// rule table, or, in mode 8, straight out of the description's reservoir in the
// reservoir's sub-steps. Intern modes hand the water to an internal inflow of another
// routing description; extern modes remove it from the model and write it to the
// abstraction file. Everything runs on process 0 inside the channel routing.
#pragma once

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/model_component.h"
#include "routing/rule_table.h"
#include "routing/table_row_buffer.h"

namespace hydmo {

class DiagnosticsStream;
class TimeSeriesTable;
class TracerDefinition;

// The mode keyword after "=" in the element.
enum class AbstractionMode : int {
  kNone = 0,
  kIntern = 3,                       // "intern": threshold, fraction, maximum -> internal inflow
  kExtern = 4,                       // "extern": the same, out of the model, file
  kFromFile = 5,                     // "from_file": time series column (m³/s), file
  kInternWithRule = 6,               // "intern_with_rule": rule table -> internal inflow
  kExternWithRule = 7,               // "extern_with_rule": rule table, out of the model, file
  kInternWithRuleFromReservoir = 8,  // "intern_with_rule_from_reservoir": from the reservoir
};

// What the routing description hands every abstraction at construction.
struct AbstractionSettings {
  DiagnosticsStream* diagnostics = nullptr;   // not owned
  const TracerDefinition* tracers = nullptr;  // entries 1..tracerCount; not owned
  int tracerCount = 0;
  int subbasinCode = 0;    // the TG of the routing description (kept only)
  double areaValue = 0;    // the description's area A, km² ...
  double areaDivisor = 1;  // ... and its flow factor f: the flow refers to A / f km²
  double timeStepMinutes = 0;
  std::string outputDirectory;
  double hourShift = 0;  // hours from the data's hour to the end of the step
};

class Abstraction {
 public:
  Abstraction();
  ~Abstraction();
  Abstraction(const Abstraction&) = delete;
  Abstraction& operator=(const Abstraction&) = delete;
  Abstraction(Abstraction&&) noexcept;
  Abstraction& operator=(Abstraction&&) noexcept;

  // ---- set-up ----
  // Stores the settings and sizes the value array (rate and concentrations).
  void Init(const AbstractionSettings& settings);
  // Reads the element, positioned after "AL" and the code: the mode (44 when unknown), the
  // file names, T, f, Max and their unit. Opens the "from_file" series at the start date
  // (37, 38) and creates the abstraction file of modes 4, 5 and 7 (37).
  void ReadParameters(int code, std::istringstream& element, int year, int month, int day, int hour,
                      int minute);
  // Area check of the routing description: T and Max refer to zoneArea (km²) from now on.
  void RescaleArea(double zoneArea);
  // Cap reference of an internal abstraction (modes 3, 6, 8): the receiving description's
  // sub-basin index, area and factor (kept), and the flow index whose flow is the cap's
  // reference with its area (km²); referenceIndex 0: no cap.
  void SetValues(int targetIndex, double area, double factor, int referenceIndex,
                 double referenceArea);
  // Modes 6 to 8: reads "[abstraction_rule_abstraction_<code>]" (34, 29); others nothing.
  void ReadRules(std::FILE* controlFile);

  // ---- every routing step ----
  // Modes 3 to 7: the abstraction of the step (mm per step over the description's area),
  // at most available − taken, also added to taken. flowTable: the routing's flows by tracer
  // and flow index (mm per step), for the rule caps.
  double ComputeAbstraction(const double* const* flowTable, double& taken, double available,
                            int year, int month, int day, int hour);
  // Modes 6 to 8, by the available river flow q (m³/s): mm per step, capped; no weekday or
  // hour window.
  double ApplyRules(const double* const* flowTable, double q, int year, int month, int day,
                    int hour, int minute);
  // Mode 8, asked by the reservoir in each sub-step: the rate (m³/s) for the reference volume
  // (m³) inside the rule's weekday and hour window, capped by the flow at position 1 of the
  // reference index's translation buffer (waterBuffers may be null).
  double ApplyRuleTable(const double* const* waterBuffers, double referenceVolume, int year,
                        int month, int day, int hour, int minute);
  // Modes 4, 5 and 7: one row (values: rate in m³/s, then the concentrations); others nothing.
  void BufferOutputRow(int year, int month, int day, int hour, int minute, const double* values);
  // Modes 4, 5 and 7, flag > 0: appends the buffered rows to the abstraction file (65).
  void FlushBuffers(int flag);

  // Unit conversions over the description's area A / f (km²) and step dt (minutes).
  double ConvertM3sToMm(double q) const;  // q · 0.06 · dt / area
  double ConvertMmToM3s(double h) const;  // h · area / (0.06 · dt)

  // ---- state ----
  int Code() const { return code_; }
  AbstractionMode Mode() const { return mode_; }
  bool IsIntern() const {
    return mode_ == AbstractionMode::kIntern || mode_ == AbstractionMode::kInternWithRule ||
           mode_ == AbstractionMode::kInternWithRuleFromReservoir;
  }
  bool WritesFile() const {
    return mode_ == AbstractionMode::kExtern || mode_ == AbstractionMode::kFromFile ||
           mode_ == AbstractionMode::kExternWithRule;
  }
  // Mode 8: the rate (m³/s) its reservoir gave it in the last step.
  double Value() const { return values_[0]; }
  void SetValue(double rate) { values_[0] = rate; }
  double Threshold() const { return threshold_; }            // T, mm per step
  double Fraction() const { return fraction_; }              // f
  double Maximum() const { return maximum_; }                // Max, mm per step
  double Area() const { return areaValue_ / areaDivisor_; }  // km²
  const std::string& OutputPath() const { return outputPath_; }
  const std::string& InputPath() const { return inputPath_; }
  int Column() const { return column_; }
  const RuleTable& Rules() const { return rules_; }
  int RowCapacity() const { return buffer_.Capacity(); }

 private:
  // The entry "FATAL: " message, then ExitCode code.
  [[noreturn]] void Fail(const std::string& message, int code) const;
  // Positions the "from_file" series on the start date (37, 38).
  void OpenSeries(int year, int month, int day, int hour, int minute);
  // Moves the series to its next row and takes its value; false at the end of the file,
  // where the last row's value stays. An unreadable row or a value that is not finite ends
  // the run (38).
  bool AdvanceSeries();
  void CreateFile();
  // The table value for x under the cap of the rule column (m³/s).
  double LookUpCapped(double x, const RuleWeights& w, double referenceFlow,
                      bool haveReference) const;

  DiagnosticsStream* diagnostics_ = nullptr;
  const TracerDefinition* tracers_ = nullptr;
  int tracerCount_ = 0;
  int subbasinCode_ = 0;
  double areaValue_ = 0;
  double areaDivisor_ = 1;
  double dt_ = 0;  // minutes
  std::string outputDirectory_;
  double hourShift_ = 0;
  bool subHourly_ = false;

  int code_ = 0;
  AbstractionMode mode_ = AbstractionMode::kNone;
  double threshold_ = 0;
  double fraction_ = 0;
  double maximum_ = 0;
  std::string outputPath_;
  std::string inputPath_;
  int column_ = 0;
  std::unique_ptr<TimeSeriesTable> series_;
  double seriesValue_ = 0;      // m³/s of the series' current row
  std::vector<double> values_;  // 0..tracers
  ModelDate date_;

  RuleTable rules_;
  int targetIndex_ = -1;
  double targetArea_ = -1.0;
  double targetFactor_ = 1.0;
  int referenceIndex_ = 0;
  double referenceArea_ = 0;

  TableRowBuffer buffer_;
};

}  // namespace hydmo
