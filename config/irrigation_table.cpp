#include "config/irrigation_table.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/number_text.h"
#include "core/text_lines.h"

namespace hydmo {

namespace {

constexpr std::string_view kStartingFrom = "starting from";
// A metre of water in one irrigation is beyond any practice, flooded rice fields included.
constexpr double kMaxIrrigationAmount = 1000;  // mm

// An amount of a schedule outside 0 to kMaxIrrigationAmount ends the run (29). The message
// gives the amount as written: 1000.0001 printed as "1000" would seem inside the bound.
void CheckAmount(DiagnosticsStream& diag, int code, double amount, const std::string& written,
                 const std::string& where) {
  if (amount >= 0 && amount <= kMaxIrrigationAmount) return;
  diag << "FATAL: for irrigation code " << code << ": the amount " << written << " mm " << where
       << " lies outside 0 to " << static_cast<int>(kMaxIrrigationAmount) << " mm\n"
       << kEndEntry;
  ThrowExitCode(exit_codes::kTableEntry);
}

// A calendar position of a schedule rule; year counts the years after the start.
struct RuleDate {
  int year = 0;
  int month = 1;
  int day = 1;

  bool operator<=(const RuleDate& other) const {
    if (year != other.year) return year < other.year;
    if (month != other.month) return month < other.month;
    return day <= other.day;
  }
};

// Whole years are taken off first, so the month walk stays short for any interval.
RuleDate AddDays(RuleDate date, int days, std::span<const int, 13> monthLengths) {
  int yearLength = 0;
  for (int m = 1; m <= 12; ++m) yearLength += monthLengths[m];
  date.year += days / yearLength;
  date.day += days % yearLength;
  while (date.day > monthLengths[date.month]) {
    date.day -= monthLengths[date.month];
    if (++date.month > 12) {
      date.month = 1;
      ++date.year;
    }
  }
  return date;
}

// Month into 1..12, then the day into 1..length of that month.
void LimitDate(int& month, int& day, std::span<const int, 13> monthLengths) {
  month = std::clamp(month, 1, 12);
  day = std::max(std::min(day, monthLengths[month]), 1);
}

// The rule as a message quotes it: without the blanks and line end after it.
std::string Quoted(const std::string& rule) {
  const size_t end = rule.find_last_not_of(" \t\r\n;");
  return "\"" + rule.substr(0, end == std::string::npos ? 0 : end + 1) + "\"";
}

// The numbers of a rule, each wholly one number (a ";" between rules ends one too): "with
// 0x5 mm" read up to its first stray character was 0 mm. A word that only begins like a
// number ends the run naming the rule.
class RuleNumbers {
 public:
  RuleNumbers(DiagnosticsStream& diag, int code, const std::string& rule)
      : diag_(diag), code_(code), rule_(rule) {}

  // The values that follow position from of text; false when one is missing.
  template <class... T>
  bool After(const std::string& text, size_t from, T&... values) {
    size_t pos = from;
    return (One(text, pos, values) && ...);
  }
  // The word of the last number read.
  const std::string& LastWord() const { return word_; }

 private:
  template <class T>
  bool One(const std::string& text, size_t& pos, T& value) {
    const ScanResult read = ScanNumberWord(text, pos, value, word_, EndsAtSemicolon);
    if (read == ScanResult::kRefused) {
      diag_ << "FATAL: for irrigation code " << code_ << ": \"" << word_ << "\" in the rule "
            << Quoted(rule_) << " " << RefusalOf(value, word_) << kEndEntry;
      ThrowExitCode(exit_codes::kTableEntry);
    }
    return read == ScanResult::kRead;
  }

  DiagnosticsStream& diag_;
  int code_;
  const std::string& rule_;
  std::string word_;
};

// Expands one rule (the text from its "starting from" up to the next rule).
void ParseRule(DiagnosticsStream& diag, int code, const std::string& rule,
               std::span<const int, 13> monthLengths, IrrigationRecord& record) {
  RuleNumbers numbers(diag, code, rule);
  if (rule.find("to") == std::string::npos && rule.find("times") == std::string::npos)
    PrintIrrigationSyntax(diag, code);
  RuleDate start;
  if (!numbers.After(rule, kStartingFrom.size(), start.month, start.day))
    PrintIrrigationSyntax(diag, code);
  LimitDate(start.month, start.day, monthLengths);

  const size_t with = rule.find("with");
  if (with == std::string::npos) PrintIrrigationSyntax(diag, code);
  const std::string rest = rule.substr(with);
  double first = 0;
  if (!numbers.After(rest, 4, first)) PrintIrrigationSyntax(diag, code);
  CheckAmount(diag, code, first, numbers.LastWord(), "of the rule " + Quoted(rule));

  if (const size_t to = rest.find("to"); to != std::string::npos) {
    RuleDate end;
    if (!numbers.After(rest, to + 2, end.month, end.day)) PrintIrrigationSyntax(diag, code);
    LimitDate(end.month, end.day, monthLengths);
    const size_t lastWith = rest.find("with", to + 2);
    double last = 0;
    if (lastWith == std::string::npos || !numbers.After(rest, lastWith + 4, last))
      PrintIrrigationSyntax(diag, code);
    CheckAmount(diag, code, last, numbers.LastWord(), "of the rule " + Quoted(rule));
    const size_t every = rest.find("every", lastWith + 4);
    int interval = 0;
    if (every == std::string::npos || !numbers.After(rest, every + 5, interval) || interval < 1)
      PrintIrrigationSyntax(diag, code);

    const int f = record.scheduleCount + 1;
    for (RuleDate date = start; date <= end; date = AddDays(date, interval, monthLengths))
      record.AddDate(date.month, date.day, first);
    const int l = record.scheduleCount;
    if (l < f) {
      // Dates are compared within one year: a rule over New Year schedules nothing.
      diag << "WARNING: irrigation code " << code << ": the rule \"" << rule
           << "\" schedules no date, its end date lies before its start date" << kEndEntry;
    }
    if (l >= f) record.amounts[l] = last;
    for (int m = f; m < l; ++m) record.amounts[m] = ((m - f) * last + (l - m) * first) / (l - f);
  } else if (rest.find("times") != std::string::npos) {
    const size_t mm = rest.find("mm");
    int repeats = 0;
    if (mm == std::string::npos || !numbers.After(rest, mm + 2, repeats) || repeats < 0 ||
        repeats > kMaxRuleDates)
      PrintIrrigationSyntax(diag, code);
    const size_t every = rest.find("every", mm + 2);
    int interval = 0;
    if (every == std::string::npos || !numbers.After(rest, every + 5, interval) || interval < 1)
      PrintIrrigationSyntax(diag, code);
    RuleDate date = start;
    for (int k = 0; k < repeats; ++k, date = AddDays(date, interval, monthLengths))
      record.AddDate(date.month, date.day, first);
  } else {
    diag << "FATAL: none of the keywords \"to\" or \"times\" could be found!\n" << kEndEntry;
    PrintIrrigationSyntax(diag, code);
  }
}

// The items of the table entries follow each other across blanks and line ends; a
// word counts as a number only when it is one as a whole.
class WordCursor {
 public:
  explicit WordCursor(const NextLine& nextLine) : nextLine_(nextLine) {}

  bool Next(std::string& word) {
    constexpr std::string_view kBlanks = " \t\r\n\f\v";
    for (;;) {
      pos_ = line_.find_first_not_of(kBlanks, pos_);
      if (pos_ != std::string::npos) break;
      if (!nextLine_(line_)) return false;
      pos_ = 0;
    }
    const size_t end = std::min(line_.find_first_of(kBlanks, pos_), line_.size());
    word = line_.substr(pos_, end - pos_);
    pos_ = end;
    return true;
  }
  // A number named key: false when it is missing or no number as a whole; Refusal() then
  // says what is wrong with a word that only begins like one.
  template <class T>
  bool Next(T& value, const std::string& key) {
    if (!Next(word_)) return false;
    const ScanResult read = ReadNumber(word_, value);
    if (read == ScanResult::kRefused)
      refusal_ = key + " \"" + word_ + "\" " + RefusalOf(value, word_) + "\n";
    return read == ScanResult::kRead;
  }
  // The word of the last number read.
  const std::string& LastWord() const { return word_; }
  const std::string& Refusal() const { return refusal_; }
  // The rest of the current line; the cursor moves to the next line.
  std::string RestOfLine() {
    std::string rest = pos_ < line_.size() ? line_.substr(pos_) : std::string();
    line_.clear();
    pos_ = 0;
    return rest;
  }

 private:
  const NextLine& nextLine_;
  std::string line_;
  size_t pos_ = 0;
  std::string word_;
  std::string refusal_;
};

// The entry's message, and what is wrong with a word that only begins like a number.
[[noreturn]] void EntryError(DiagnosticsStream& diag, int position, const char* message,
                             const WordCursor& in) {
  diag << "FATAL: for irrigation code " << position << message << in.Refusal() << kEndEntry;
  ThrowExitCode(exit_codes::kTableEntry);
}

}  // namespace

void IrrigationRecord::AddDate(int month, int day, double amount) {
  if (months.empty()) {
    months.push_back(0);
    days.push_back(0);
    amounts.push_back(0);
  }
  months.push_back(month);
  days.push_back(day);
  amounts.push_back(amount);
  ++scheduleCount;
}

void PrintIrrigationSyntax(DiagnosticsStream& diag, int code) {
  diag << "FATAL: irrigation description for irrigation type " << code << " is wrong "
       << "there are 4 possible ways to define irrigation rules:\ntwo schedule variants:\n1.: "
          "\"starting from MM DD with XX mm to MM DD with YY mm every ZZ day\"\n2.: \"starting "
          "from MM DD with XX mm AA times every ZZ days\"\n where MM and DD are Month and day, "
          "XX is the first irrigation amount \n per irrigation event in mm/day, ZZ is the time "
          "step (e.g. every 4 days..),\n YY is the last irrigation amount in mm/day (it is "
          "linearly interpolated)\n and AA is a repeat counter (only in the secound format).\n "
          "The model recognises both formats by the different formats by analysing the\n "
          "key-words \"starting from\", \"to\" and \"times\"\n note: there may be defined "
          "multiple irrigation schemes in one row,\n but they have to be of the same type (1. "
          "or 2.) \n and they have to be seperated by a semicolon (;)\n 3.: irrigation control "
          "by demand (1): suction (psi) for start and end of irrigation must be provided\n 4.: "
          "irrigation control by demand (2): ratio between ETR and ETP for irrigation start "
          "must be provided\n"
       << kEndEntry;
  ThrowExitCode(exit_codes::kTableEntry);
}

void ParseIrrigationRules(DiagnosticsStream& diag, int code, const std::string& rules,
                          std::span<const int, 13> monthLengths, IrrigationRecord& record) {
  size_t pos = rules.find(kStartingFrom);
  if (pos == std::string::npos) PrintIrrigationSyntax(diag, code);
  // Each rule is read within its own text, so the keywords of one rule are never
  // taken from the rule after it.
  while (pos != std::string::npos) {
    const size_t next = rules.find(kStartingFrom, pos + kStartingFrom.size());
    ParseRule(diag, code, rules.substr(pos, next == std::string::npos ? next : next - pos),
              monthLengths, record);
    pos = next;
  }
}

IrrigationRecord* ReadIrrigationTable(DiagnosticsStream& diag, const NextLine& nextLine,
                                      std::span<const int, 13> monthLengths) {
  WordCursor in(nextLine);
  int count = -1;
  if (!in.Next(count, "number of irrigation types") || count < 0) {
    if (!in.Refusal().empty()) {
      diag << "FATAL: error in control file, [irrigation_table]: " << in.Refusal() << kEndEntry;
      ThrowExitCode(exit_codes::kTableEntry);
    }
    ThrowControlFileError(&diag, "number of irrigation types", "[irrigation_table]",
                          exit_codes::kTableEntry);
  }
  // Records are collected first so that a table cut short fails before a large count
  // can demand memory.
  std::vector<IrrigationRecord> entries;
  for (int i = 1; i <= count; ++i) {
    IrrigationRecord r;
    r.code = i;
    if (!in.Next(r.code, "code") || !in.Next(r.name) || !in.Next(r.method, "method") ||
        !in.Next(r.origin, "origin") || r.name.size() > 50)
      EntryError(diag, i, ": code, name, method, or origin could not be read correctly\n", in);
    if (r.method == 4) {
      if (!in.Next(r.minEtrEtp, "min(ETR/ETP)"))
        EntryError(diag, i, ": min(ETR/ETP) could not be read correctly\n", in);
      r.psi_dry = 20;
      r.psi_wet = 3.45;
    } else if (!in.Next(r.psi_dry, "psi_dry") || !in.Next(r.psi_wet, "psi_wet")) {
      EntryError(diag, i, ": psi_dry or psi_wet could not be read correctly\n", in);
    }
    if (r.method == 1) {
      int dates = 0;
      if (!in.Next(dates, "tabcnt") || dates < 0)
        EntryError(diag, i, ": tabcnt could not be read correctly\n", in);
      for (int k = 1; k <= dates; ++k) {
        int month = 0, day = 0;
        double amount = 0;
        const std::string n = "[" + std::to_string(k) + "]";
        if (!in.Next(month, "month" + n) || !in.Next(day, "day" + n) ||
            !in.Next(amount, "amount" + n)) {
          diag << "FATAL: for irrigation code " << i << " month[" << k << "] or day[" << k
               << "] or amount[" << k << "] could not be read\n"
               << in.Refusal() << kEndEntry;
          ThrowExitCode(exit_codes::kTableEntry);
        }
        CheckAmount(diag, r.code, amount, in.LastWord(),
                    "of date " + std::to_string(k) + " (" + std::to_string(month) + " " +
                        std::to_string(day) + ")");
        r.AddDate(month, day, amount);
      }
    } else if (r.method == 2) {
      ParseIrrigationRules(diag, r.code, in.RestOfLine(), monthLengths, r);
    }
    entries.push_back(std::move(r));
  }
  auto table = std::make_unique<IrrigationRecord[]>(static_cast<size_t>(count) + 1);
  table[0].code = count;
  for (int i = 1; i <= count; ++i) table[i] = std::move(entries[i - 1]);
  return table.release();
}

IrrigationRecord* ReadIrrigationTable(DiagnosticsStream& diag, std::FILE* file,
                                      std::span<const int, 13> monthLengths) {
  return ReadIrrigationTable(diag, LinesOf(file), monthLengths);
}

IrrigationRecord* ReadIrrigationTable(DiagnosticsStream& diag, std::istream& section,
                                      std::span<const int, 13> monthLengths) {
  return ReadIrrigationTable(diag, LinesOf(section), monthLengths);
}

void DeleteIrrigationRecords(IrrigationRecord*& records) {
  delete[] records;
  records = nullptr;
}

}  // namespace hydmo
