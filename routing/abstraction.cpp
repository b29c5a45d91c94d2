/*
 * Works out how much water a withdrawal takes from a flow or a reservoir, and buffers rows for its
 * output file. Init has to come before ReadParameters, which needs the step and area to convert
 * units; ReadRules then needs the mode and code read there. In each step ComputeAbstraction picks
 * the amount by mode, from the threshold values, the current series row or ApplyRules, and adds it
 * to the caller's running total. ApplyRuleTable is the separate way in for a reservoir, and both
 * rule methods meet in LookUpCapped. Amounts are held in mm per step over Area(), whereas rule
 * tables and series work in m³/s.
 */
#include "routing/abstraction.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/signals.h"
#include "core/time_series.h"
#include "core/tracer_definition.h"
#include "routing/element_text.h"
#include "routing/fatal_entry.h"

namespace hydmo {

namespace {

constexpr int kFileOpen = 37;
constexpr int kStartDate = 38;
// Used for every error in the element's text, not just for an unknown mode.
constexpr int kModeUnsupported = 44;
constexpr double kM3sToMmFactor = 0.06;         // 60 s/min · 1000 mm/m / 10⁶ m²/km²
constexpr double kMmToM3sFactor = 1000.0 / 60;  // its exact inverse
// Ties the two factors together: changing one without the other stops the build.
static_assert(kM3sToMmFactor * kMmToM3sFactor == 1.0);

struct ModeKeyword {
  const char* keyword;
  AbstractionMode mode;
};
constexpr ModeKeyword kModes[] = {
    {"intern", AbstractionMode::kIntern},
    {"extern", AbstractionMode::kExtern},
    {"from_file", AbstractionMode::kFromFile},
    {"intern_with_rule", AbstractionMode::kInternWithRule},
    {"extern_with_rule", AbstractionMode::kExternWithRule},
    {"intern_with_rule_from_reservoir", AbstractionMode::kInternWithRuleFromReservoir},
};

// Looks for the unit anywhere in the word. Any other unit leaves threshold and maximum as they
// were read, that is, as mm per step.
bool IsRateUnit(const std::string& unit) {
  return unit.find("m^3/s") != std::string::npos || unit.find("m3/s") != std::string::npos ||
         unit.find("m3s") != std::string::npos;
}

}  // namespace

// One slot from the start lets Value() and SetValue() work even before Init.
Abstraction::Abstraction() : values_(1, 0.0) {}
// Defined here and not in the header, where TimeSeriesTable is only declared: the unique_ptr
// member needs the complete type to destroy its object. The same holds for the moves.
Abstraction::~Abstraction() = default;
Abstraction::Abstraction(Abstraction&&) noexcept = default;
Abstraction& Abstraction::operator=(Abstraction&&) noexcept = default;

void Abstraction::Fail(const std::string& message, int code) const {
  ThrowFatalEntry(diagnostics_, message, code);
}

void Abstraction::Init(const AbstractionSettings& settings) {
  diagnostics_ = settings.diagnostics;
  tracers_ = settings.tracers;
  tracerCount_ = settings.tracerCount > 0 ? settings.tracerCount : 0;
  subbasinCode_ = settings.subbasinCode;
  areaValue_ = settings.areaValue;
  areaDivisor_ = settings.areaDivisor;
  dt_ = settings.timeStepMinutes;
  outputDirectory_ = settings.outputDirectory;
  hourShift_ = settings.hourShift;
  subHourly_ = dt_ < 60;
  // Slot 0 holds the rate, followed by one slot for each tracer.
  values_.assign(static_cast<std::size_t>(tracerCount_) + 1, 0.0);
}

// For 2 m³/s, a step of 60 minutes and 72 km²: 2 · 0.06 · 60 / 72 = 0.1 mm. Area() must not be
// zero, nor may the step be zero in the reverse conversion.
double Abstraction::ConvertM3sToMm(double q) const {
  return q * kM3sToMmFactor * dt_ / Area();
}

double Abstraction::ConvertMmToM3s(double h) const {
  return h * Area() * kMmToM3sFactor / dt_;
}

void Abstraction::ReadParameters(int code, std::istringstream& element, int year, int month,
                                 int day, int hour, int minute) {
  code_ = code;
  ElementText text(element, {"AL", "SP"});
  const std::string codeText = std::to_string(code);
  std::string keyword;
  if (text.SkipPast("=")) text.ReadWord(keyword, true);
  mode_ = AbstractionMode::kNone;
  // Keywords must match as a whole, so "intern" does not catch "intern_with_rule". Without a match
  // the mode stays kNone and the run ends below.
  for (const ModeKeyword& m : kModes)
    if (keyword == m.keyword) mode_ = m.mode;
  if (mode_ == AbstractionMode::kNone)
    Fail("the modus \"" + keyword + "\" is not supported for abstraction " + codeText,
         kModeUnsupported);
  const std::string who = "abstraction " + codeText + " (" + keyword + "): ";
  auto missing = [&](const std::string& what) { Fail(who + what, kModeUnsupported); };

  if (mode_ == AbstractionMode::kExtern || mode_ == AbstractionMode::kExternWithRule) {
    if (!text.ReadWord(outputPath_, true)) missing("no output file name");
  } else if (mode_ == AbstractionMode::kFromFile) {
    // The order of the tests is the order of the text: the label, the equals sign, then the path.
    if (!text.SkipPast("input_file") || !text.SkipPast("=") || !text.ReadWord(inputPath_, true))
      missing("no \"input_file =\" with a file name");
    std::string word;
    if (!text.SkipPast("=")) missing("no column number after the input file");
    const ScanResult read = text.ReadInteger(column_, word);
    if (read == ScanResult::kNone)
      missing("no column number after the input file (\"" + word + "\")");
    if (read == ScanResult::kRefused) missing("the column is not a whole number: \"" + word + "\"");
    if (!text.SkipPast("=") || !text.ReadWord(outputPath_, true))
      missing("no output file name after the column");
  }

  // Modes that read no such values are left with zeros, also when the object is read again.
  threshold_ = fraction_ = maximum_ = 0;
  if (mode_ == AbstractionMode::kIntern || mode_ == AbstractionMode::kExtern) {
    // Each value is one decimal number as a whole: a maximum "0,5" read up to its comma
    // would be 0, and the ",5" taken for the unit.
    const struct {
      const char* name;
      double* value;
    } values[] = {{"threshold", &threshold_}, {"fraction", &fraction_}, {"maximum", &maximum_}};
    for (const auto& v : values) {
      std::string word;
      const ScanResult read = text.ReadNumber(*v.value, word);
      if (read == ScanResult::kNone)
        missing("threshold, fraction and maximum are not three numbers (at \"" + word + "\")");
      if (read == ScanResult::kRefused)
        missing(std::string("the ") + v.name + " is not a number: \"" + word + "\"");
    }
    std::string unit;
    if (!text.ReadWord(unit, true)) missing("no unit after threshold, fraction and maximum");
    if (threshold_ < 0 || fraction_ < 0 || maximum_ < 0)
      missing("threshold, fraction and maximum must not be negative");
    // The fraction has no unit and stays as it is. A maximum of 2 m³/s becomes 0.1 mm for a
    // 60-minute step on 72 km².
    if (IsRateUnit(unit)) {
      threshold_ = ConvertM3sToMm(threshold_);
      maximum_ = ConvertM3sToMm(maximum_);
    }
  }
  text.Commit();

  // Both wait until the whole element has been accepted, and the file comes last because creating
  // it empties an existing one. A faulty element or a missing start date thus leaves earlier
  // output alone.
  if (mode_ == AbstractionMode::kFromFile) OpenSeries(year, month, day, hour, minute);
  if (WritesFile()) CreateFile();
}

void Abstraction::OpenSeries(int year, int month, int day, int hour, int minute) {
  series_ = std::make_unique<TimeSeriesTable>();
  series_->Open(inputPath_);
  const std::string codeText = std::to_string(code_);
  if (series_->GetState() == TimeSeriesTable::kOpenFailed)
    Fail("error opening " + inputPath_ + " for abstraction " + codeText, kFileOpen);
  auto notFound = [&] {
    Fail("starting date " + std::to_string(day) + "." + std::to_string(month) + "." +
             std::to_string(year) + ", " + std::to_string(hour) + ". h in " + inputPath_ +
             " not found.",
         kStartDate);
  };
  if (series_->GetState() == TimeSeriesTable::kNoData) notFound();
  // AdvanceSeries moves before it reads, so the table is set back first; otherwise the first row
  // would never be compared with the start date.
  series_->StepBack();
  for (;;) {
    // Rows before the start date pass the same checks, so a value that is not finite ends the run
    // there too. After the match seriesValue_ already holds the value for the first step.
    if (!AdvanceSeries()) notFound();
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    series_->GetDate(y, mo, d, h, mi);
    // Short years count from 1900: 95 becomes 1995, while 2005 stays.
    if (y < 1000) y += 1900;
    if (y == year && mo == month && d == day && h == hour && mi == minute) break;
  }
}

bool Abstraction::AdvanceSeries() {
  TimeSeriesTable& series = *series_;
  // Rows already in the table are used up first. After the last one an open table is asked for
  // more, and the row count shows whether any came.
  if (series.GetCurrentRow() + 1 < series.GetRowCount()) {
    series.NextRow();
  } else if (series.GetState() == TimeSeriesTable::kOpen) {
    series.NextRow();
    if (series.GetRowCount() <= 0) return false;
  } else {
    if (series.GetState() == TimeSeriesTable::kNoData)
      Fail("a row of " + inputPath_ + " could not be read for abstraction " + std::to_string(code_),
           kStartDate);
    return false;
  }
  const double value = series.GetValue(column_);
  // Without this check NaN would fail the later test for > 0 and count as no abstraction, and
  // infinity would take all the remaining water.
  if (!std::isfinite(value))
    Fail("a value of column " + std::to_string(column_) + " of " + inputPath_ +
             " is not finite for abstraction " + std::to_string(code_),
         kStartDate);
  seriesValue_ = value;
  return true;
}

void Abstraction::CreateFile() {
  MakeFullPath(outputDirectory_, outputPath_);
  // Sub-hourly steps get an additional minute column.
  std::string header = dt_ > 0 && dt_ < 60 ? "YY\tMM\tDD\tHH\tmm\tm^3/s" : "YY\tMM\tDD\tHH\tm^3/s";
  for (int k = 1; k <= tracerCount_; ++k) header += "\t" + tracers_[k].name;
  InterruptShield shield;
  std::FILE* file = std::fopen(outputPath_.c_str(), "w");
  if (file == nullptr)
    Fail("error opening " + outputPath_ + " for abstraction " + std::to_string(code_), kFileOpen);
  std::fprintf(file, "%s\nabstraction_%d\n%s\n", header.c_str(), code_, header.c_str());
  // The error flag has to be read before fclose, which ends the stream. The close itself can fail
  // as well when it writes out the last bytes, so both results count.
  const bool failed = std::ferror(file) != 0;
  if (std::fclose(file) != 0 || failed)
    Fail("error opening " + outputPath_ + " for abstraction " + std::to_string(code_), kFileOpen);
  // With 3 tracers a row takes 4 · 8 + 20 = 52 bytes, and the division rounds down to whole rows.
  const int capacity = kTableBufferBytes / ((tracerCount_ + 1) * 8 + 20);
  buffer_.Allocate(capacity, tracerCount_ + 1);
}

// Keeps the volume behind a depth unchanged: going from 50 to 100 km² halves a threshold of 4 mm
// to 2 mm. Later unit conversions use the new area too. If either area is zero or negative,
// nothing changes.
void Abstraction::RescaleArea(double zoneArea) {
  if (zoneArea <= 0 || areaValue_ <= 0) return;
  const double factor = areaValue_ / zoneArea;
  threshold_ *= factor;
  maximum_ *= factor;
  areaValue_ = zoneArea;
}

// The cap applies only when both indexes are above 0; referenceArea then turns the reference flow
// from mm into m³/s.
void Abstraction::SetValues(int targetIndex, double area, double factor, int referenceIndex,
                            double referenceArea) {
  targetIndex_ = targetIndex;
  targetArea_ = area;
  targetFactor_ = factor;
  referenceIndex_ = referenceIndex;
  referenceArea_ = referenceArea;
}

void Abstraction::ReadRules(std::FILE* controlFile) {
  if (mode_ != AbstractionMode::kInternWithRule && mode_ != AbstractionMode::kExternWithRule &&
      mode_ != AbstractionMode::kInternWithRuleFromReservoir)
    return;
  // The code is part of the section name, so ReadParameters must have run; code 12 looks for
  // "[abstraction_rule_abstraction_12]".
  const std::string section = "[abstraction_rule_abstraction_" + std::to_string(code_) + "]";
  RuleTable::FindSection(controlFile, section, diagnostics_);
  rules_.Read(controlFile, section, false, diagnostics_);
}

double Abstraction::ComputeAbstraction(const double* const* flowTable, double& taken,
                                       double available, int year, int month, int day, int hour) {
  date_.year = year;
  date_.month = month;
  date_.day = day;
  date_.hour = hour;
  // What earlier calls took from the same flow is no longer there, so the order of the
  // abstractions decides who gets water when it is short.
  const double rest = available - taken;
  double x = 0;
  switch (mode_) {
    case AbstractionMode::kIntern:
    case AbstractionMode::kExtern:
      // The fraction f of the flow above T, at most Max, leaving at least T.
      x = rest < threshold_ ? 0.0 : (available - threshold_) * fraction_;
      // With 10 available, threshold 4 and fraction 0.5 the wish is 3. If 5 are already taken,
      // taking 3 would leave 2, so it is cut to 5 - 4 = 1.
      if (rest - x < threshold_) x = rest - threshold_;
      // When the rest is already below the threshold, the line above gives a negative amount,
      // which becomes 0 here.
      x = std::max(x, 0.0);
      x = std::min(x, maximum_);
      break;
    case AbstractionMode::kFromFile: {
      // A missing (-9999) or negative value abstracts nothing.
      const double rate = seriesValue_ > 0 ? seriesValue_ : 0.0;
      // The outer limit of 0 matters when more has been taken than is available and the rest is
      // negative.
      x = std::max(std::min(ConvertM3sToMm(rate), rest), 0.0);
      // Moving on after use gives the start row to the first step. Month 0 keeps the current row.
      // The result is ignored because the last value goes on applying after the end of the file.
      if (month > 0) AdvanceSeries();
      break;
    }
    case AbstractionMode::kInternWithRule:
    case AbstractionMode::kExternWithRule:
    case AbstractionMode::kInternWithRuleFromReservoir: {
      // The table is entered with the whole available flow, not the rest; the rest only limits the
      // result.
      const double q = ConvertMmToM3s(available);
      x = std::max(std::min(ApplyRules(flowTable, q, year, month, day, hour, date_.minute), rest),
                   0.0);
      break;
    }
    default:
      x = 0;
  }
  taken += x;
  return x;
}

double Abstraction::LookUpCapped(double x, const RuleWeights& w, double referenceRate,
                                 bool capped) const {
  double value = 0;
  // An empty table yields 0. Rows are counted from 1, so index[rows] is the last entry.
  if (rules_.rows > 0) {
    if (rules_.flowIndex) {
      value = rules_.LookUpByValue(x, w);
    } else if (x > rules_.index[static_cast<std::size_t>(rules_.rows)]) {
      // Above the table: its last row, neither blended nor extrapolated.
      value =
          rules_.values[static_cast<std::size_t>(w.column)][static_cast<std::size_t>(rules_.rows)];
    } else {
      value = rules_.LookUpByIndex(x, w);
    }
  }
  const double cap = rules_.TargetCap(w);
  // Flow and abstraction together may not exceed the cap: with cap 10 and reference 8 a value of 5
  // is cut to 2, and with reference 12 it becomes 0. A cap of 0 or less means none.
  if (capped && cap > 0 && referenceRate + value > cap) value = std::max(cap - referenceRate, 0.0);
  return value;
}

double Abstraction::ApplyRules(const double* const* flowTable, double q, int year, int month,
                               int day, int hour, int minute) {
  date_ = ModelDate{minute, hour, day, month, year};
  const RuleWeights w = rules_.Weights(month, day);
  const bool capped = targetIndex_ > 0 && referenceIndex_ > 0 && flowTable != nullptr;
  // Row 0 of the flow table, in mm over the reference area and not over Area(), becomes m³/s to
  // match the table values and the cap.
  const double reference =
      capped ? flowTable[0][referenceIndex_] * referenceArea_ * kMmToM3sFactor / dt_ : 0.0;
  return ConvertM3sToMm(LookUpCapped(q, w, reference, capped));
}

double Abstraction::ApplyRuleTable(const double* const* waterBuffers, double referenceVolume,
                                   int year, int month, int day, int hour, int minute) {
  date_ = ModelDate{minute, hour, day, month, year};
  const RuleWeights w = rules_.Weights(month, day);
  // Outside the rule's window nothing is taken. ApplyRules has no such test.
  if (!rules_.IsActive(w, hourShift_, year, month, day, hour)) return 0;
  const bool capped = targetIndex_ > 0 && referenceIndex_ > 0 && waterBuffers != nullptr &&
                      waterBuffers[referenceIndex_] != nullptr;
  const double reference =
      capped ? waterBuffers[referenceIndex_][1] * referenceArea_ * kMmToM3sFactor / dt_ : 0.0;
  // Stays in m³/s, unlike the result of ApplyRules, which is converted to mm per step.
  return LookUpCapped(referenceVolume, w, reference, capped);
}

void Abstraction::BufferOutputRow(int year, int month, int day, int hour, int minute,
                                  const double* values) {
  if (!WritesFile()) return;
  // A full buffer is emptied before the new row goes in. Rows still held at the end reach the file
  // only through a call of FlushBuffers with a flag above 0.
  if (buffer_.IsFull()) FlushBuffers(1);
  buffer_.Append(year, month, day, hour, minute, values);
}

void Abstraction::FlushBuffers(int flag) {
  if (!WritesFile() || flag <= 0) return;
  buffer_.Flush(outputPath_, subHourly_, diagnostics_);
}

}  // namespace hydmo
