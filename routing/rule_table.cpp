/*
 * Reads the rule table of one section of the control file and answers what it gives for a date and
 * a volume or flow. FindSection leaves the file just behind the section's heading, and Read goes
 * on from there: it sizes the arrays, fills index and values, applies the key lines and ends with
 * ComputeSlopes. The lookups only read what Read left behind. A caller first asks Weights for the
 * column and blend of a date, then passes that result to IsActive, the blend methods and the two
 * lookups. Input that breaks a rule of the table ends the run through SectionReader::Fail or
 * ThrowFatalEntry, so no half-read table reaches a lookup.
 */
#include "routing/rule_table.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>

#include "core/control_trace.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/model_component.h"
#include "core/text_lines.h"
#include "routing/fatal_entry.h"

namespace hydmo {

namespace {

constexpr int kMonthLengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int kSectionMissing = 34;
constexpr int kRuleSectionFault = exit_codes::kTableEntry;  // 29
constexpr const char* kNumberCharacters = "0123456789.eE+-";

// Monday 1 .. Sunday 7 of a day count since 1970-01-01 (a Thursday).
int WeekdayOfDays(std::int64_t days) {
  // The second modulo keeps the result in 0 to 6 for days before 1970 too: day -4 gives (-1 % 7 +
  // 7) % 7 = 6, hence 7, a Sunday, and day 0 gives 3, hence 4, a Thursday.
  const std::int64_t w = ((days + 3) % 7 + 7) % 7;
  return static_cast<int>(w) + 1;
}

// Blank- or tab-separated words of a line, line end removed.
std::vector<std::string> WordsOf(const std::string& line) {
  std::vector<std::string> words;
  std::size_t p = 0;
  while (p < line.size()) {
    while (p < line.size() &&
           (line[p] == ' ' || line[p] == '\t' || line[p] == '\r' || line[p] == '\n'))
      ++p;
    const std::size_t start = p;
    while (p < line.size() && line[p] != ' ' && line[p] != '\t' && line[p] != '\r' &&
           line[p] != '\n')
      ++p;
    // Blanks at the end of a line leave p equal to start, so no empty word is added.
    if (p > start) words.push_back(line.substr(start, p - start));
  }
  return words;
}

// A line that holds blanks before its line end does not count as blank here and does not end a
// section.
bool IsLineBreakOnly(const std::string& line) {
  return line == "\n" || line == "\r\n";
}

// Reads the fault of a rule section and ends the run.
class SectionReader {
 public:
  SectionReader(std::FILE* file, const std::string& section, DiagnosticsStream* diagnostics)
      : file_(file), section_(section), diagnostics_(diagnostics) {}

  // The next line with its line end; false at the end of the file.
  bool Next(std::string& line) {
    if (!ReadLineWithEnd(file_, line)) return false;
    ++lineNumber_;
    return true;
  }
  [[noreturn]] void Fail(const std::string& reason) const {
    ThrowFatalEntry(diagnostics_,
                    "section " + section_ + ", line " + std::to_string(lineNumber_) + ": " + reason,
                    kRuleSectionFault);
  }
  int LineNumber() const { return lineNumber_; }

 private:
  std::FILE* file_;
  std::string section_;
  DiagnosticsStream* diagnostics_;
  int lineNumber_ = 0;
};

// Fail does not return, so a value comes back only when ParseDecimal accepted the word.
double NumberOrFail(const SectionReader& reader, const std::string& word, const char* what) {
  double value = 0;
  if (!ParseDecimal(word, value))
    reader.Fail(std::string(what) + " \"" + word + "\" is not a number");
  return value;
}

int IntegerOrFail(const SectionReader& reader, const std::string& word, const char* what) {
  int value = 0;
  if (!ParseWholeInt(word, value))
    reader.Fail(std::string(what) + " \"" + word + "\" is not a whole number");
  return value;
}

// The words after the first '=' of a key line.
std::vector<std::string> ValuesAfterEquals(const std::string& line) {
  const std::size_t eq = line.find('=');
  // A key line without '=' yields no values, so Read runs its loops zero times and the defaults of
  // Resize stay.
  if (eq == std::string::npos) return {};
  return WordsOf(line.substr(eq + 1));
}

}  // namespace

// 1 March is 31 + 28 + 1 = 60, and 29 February is 31 + 29 = 60 as well, so a leap day shares the
// number of the day after it. The test against 12 keeps the loop inside kMonthLengths for a month
// above 12.
int DayOfYearWithoutLeapDays(int month, int day) {
  int doy = day;
  for (int m = 1; m < month && m <= 12; ++m) doy += kMonthLengths[m];
  return doy;
}

int Weekday(int year, int month, int day) {
  return WeekdayOfDays(DaysFromCivil(year, month, day));
}

// A row count below 0 becomes 0 and the column count is at least 1, so column 1 exists even in an
// empty table and the default RuleWeights always point at a real column. Old contents are
// overwritten, flowIndex included.
void RuleTable::Resize(int rowCount, int columnCount) {
  rows = rowCount > 0 ? rowCount : 0;
  columns = columnCount > 0 ? columnCount : 1;
  flowIndex = false;
  const std::size_t r = static_cast<std::size_t>(rows) + 1;
  const std::size_t c = static_cast<std::size_t>(columns) + 1;
  index.assign(r, 0.0);
  values.assign(c, std::vector<double>(r, 0.0));
  slopes.assign(c, std::vector<double>(r, 0.0));
  startDay.assign(c, 1);
  weekDays.assign(c, -1);
  startHour.assign(c, -1);
  stopHour.assign(c, -1);
  targetCap.assign(c, -1.0);
}

void RuleTable::FindSection(std::FILE* file, const std::string& sectionName,
                            DiagnosticsStream* diagnostics) {
  // Starting at the top lets sections be asked for in an order other than that of the file.
  std::rewind(file);
  std::string word;
  {
    const QuietControlTrace searching;
    while (ReadWord(file, word)) {
      // The rest of the line is skipped before the comparison, so that on a match the file already
      // stands at the first line of the section.
      SkipRestOfLine(file);
      if (word == sectionName) {
        TraceSection(file, sectionName, true);
        return;
      }
    }
  }
  TraceSection(file, sectionName, false);
  ThrowFatalEntry(diagnostics, "section " + sectionName + " not found in control file",
                  kSectionMissing);
}

RuleSectionText RuleTable::Read(std::FILE* file, const std::string& sectionName,
                                bool withConnection, DiagnosticsStream* diagnostics) {
  SectionReader reader(file, sectionName, diagnostics);
  RuleSectionText result;
  std::string line;

  // First line: the row count, then one start day per rule column when there are two or more.
  if (!reader.Next(line)) reader.Fail("no row count before the end of the file");
  const std::vector<std::string> words = WordsOf(line);
  if (words.empty()) reader.Fail("no row count");
  // Every word of the line is tested, even a second word that is not used later. The test is by
  // characters only; whether the word forms a whole number is decided by IntegerOrFail.
  for (const std::string& w : words) {
    if (w.find_first_not_of(kNumberCharacters) != std::string::npos)
      reader.Fail("\"" + w + "\" is not a number");
  }
  const int rowCount = IntegerOrFail(reader, words[0], "row count");
  // Two words still mean one column, and the second is not stored as a start day. "12 1 100 200"
  // gives 12 rows and 3 columns that start on days 1, 100 and 200, while "12 1" gives 12 rows and
  // one column that keeps start day 1.
  const int columnCount = words.size() <= 2 ? 1 : static_cast<int>(words.size()) - 1;
  Resize(rowCount, columnCount);
  if (columnCount >= 2) {
    for (int i = 1; i <= columnCount; ++i) {
      const int day = IntegerOrFail(reader, words[static_cast<std::size_t>(i)], "start day");
      if (day < 1 || day > 365)
        reader.Fail("start day " + words[static_cast<std::size_t>(i)] +
                    " is not a day of the year (1 to 365)");
      startDay[static_cast<std::size_t>(i)] = day;
    }
  }

  if (rowCount > 0) {
    for (int j = 1; j <= rows; ++j) {
      if (!reader.Next(line)) {
        reader.Fail("only " + std::to_string(j - 1) + " of " + std::to_string(rows) +
                    " rule lines before the end of the file");
      }
      const std::vector<std::string> row = WordsOf(line);
      // A row needs its index value and one value per column; words beyond that are ignored.
      if (static_cast<int>(row.size()) < columns + 1) {
        reader.Fail("rule line " + std::to_string(j) + " of " + std::to_string(rows) +
                    " holds fewer than " + std::to_string(columns + 1) + " values");
      }
      // Volumes, flows, releases and abstractions are never below 0, and the lookups walk
      // an index column that ascends.
      const double x = NumberOrFail(reader, row[0], "index value");
      if (x < 0) reader.Fail("index value " + row[0] + " is negative");
      // Equal neighbours pass this test. ComputeSlopes gives such an interval the slope 0 instead
      // of dividing by zero.
      if (j > 1 && x < index[static_cast<std::size_t>(j - 1)])
        reader.Fail("index value " + row[0] + " is below the one of the rule line before it; " +
                    "the rows ascend");
      index[static_cast<std::size_t>(j)] = x;
      for (int i = 1; i <= columns; ++i) {
        const std::string& word = row[static_cast<std::size_t>(i)];
        const double v = NumberOrFail(reader, word, "rule value");
        if (v < 0) reader.Fail("rule value " + word + " is negative");
        values[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = v;
      }
    }
    // Key lines up to the next section, a blank line or the end of the file.
    while (reader.Next(line)) {
      if (line.find('[') != std::string::npos || IsLineBreakOnly(line)) break;
      const std::vector<std::string> given = ValuesAfterEquals(line);
      // Values beyond the last column are dropped, and columns without a value keep the default of
      // Resize. Two values for three columns leave column 3 unset.
      const int n = std::min(static_cast<int>(given.size()), columns);
      // A key is recognised anywhere in the line and the first branch that matches takes it, so a
      // line serves one key only. Lines with none of the keys are passed over.
      if (line.find("TargetCap") != std::string::npos) {
        for (int i = 1; i <= n; ++i)
          targetCap[static_cast<std::size_t>(i)] =
              NumberOrFail(reader, given[static_cast<std::size_t>(i - 1)], "TargetCap");
      } else if (line.find("WeekDays") != std::string::npos) {
        for (int i = 1; i <= n; ++i) {
          const std::string& w = given[static_cast<std::size_t>(i - 1)];
          const int days = IntegerOrFail(reader, w, "WeekDays");
          // Each digit names one weekday, so "12345" means Monday to Friday. The digit test also
          // refuses a 0 within the number and a sign, and -1 alone stands for no restriction.
          if (days != -1 && (days <= 0 || w.find_first_not_of("1234567") != std::string::npos))
            reader.Fail("WeekDays \"" + w + "\" holds a digit outside 1 to 7");
          weekDays[static_cast<std::size_t>(i)] = days;
        }
      } else if (line.find("start_hour") != std::string::npos ||
                 line.find("stop_hour") != std::string::npos) {
        const bool start = line.find("start_hour") != std::string::npos;
        for (int i = 1; i <= n; ++i) {
          const int hour = IntegerOrFail(reader, given[static_cast<std::size_t>(i - 1)],
                                         start ? "start_hour" : "stop_hour");
          // Both -1, the value of an unset hour, and 24 are accepted, since IsActive compares with
          // an end-of-step hour.
          if (hour < -1 || hour > 24)
            reader.Fail("hour " + std::to_string(hour) + " is outside -1 to 24");
          (start ? startHour : stopHour)[static_cast<std::size_t>(i)] = hour;
        }
      } else if (line.find("TableIndex") != std::string::npos) {
        const std::size_t eq = line.find('=');
        const std::size_t from = line.find("TableIndex") + 10;
        // The search begins at '=' when there is one, else behind the ten letters of the key, so
        // that "Flow" in front of the value does not count. A later TableIndex line with another
        // value sets the flag back to false.
        flowIndex = line.find("Flow", eq != std::string::npos ? eq : from) != std::string::npos;
      }
    }
  } else if (withConnection && reader.Next(line) &&
             line.find("HydraulicConnection") != std::string::npos) {
    // This branch is reached only without rows. The line read for the test is consumed even when
    // it opens no block, and without withConnection no line is read at all.
    result.connection = true;
    result.connectionBlock = line;
    result.connectionLine = reader.LineNumber();
    // A '}' on the opening line ends the block at once. Text behind '}' on its line stays in the
    // block, as whole lines are joined.
    while (result.connectionBlock.find('}') == std::string::npos) {
      if (!reader.Next(line)) reader.Fail("HydraulicConnection block without \"}\"");
      result.connectionBlock += line;
    }
  }
  // Looked up by their values, the rule columns must ascend as well.
  for (int i = 1; i <= columns && flowIndex; ++i)
    for (int j = 2; j <= rows; ++j) {
      // The test has to wait until here because TableIndex comes after the rows. The message names
      // the rule line itself, as the reader's count already stands at the end of the section.
      const std::vector<double>& col = values[static_cast<std::size_t>(i)];
      if (col[static_cast<std::size_t>(j)] >= col[static_cast<std::size_t>(j - 1)]) continue;
      std::ostringstream text;
      text << "section " << sectionName << ": with \"TableIndex = Flow\" the rule columns are "
           << "looked up by their values and ascend, but rule line " << j << " holds "
           << col[static_cast<std::size_t>(j)] << " in rule column " << i << " below the "
           << col[static_cast<std::size_t>(j - 1)] << " of the line before it";
      ThrowFatalEntry(diagnostics, text.str(), kRuleSectionFault);
    }
  // The slopes come last, since flowIndex decides which way round they are formed.
  ComputeSlopes();
  return result;
}

// slope[j] belongs to the interval from row j to row j + 1. With index 0 and 10 and values 2 and 6
// it is 4 / 10 = 0.4, or 10 / 4 = 2.5 with flowIndex set. After a change of index, values or
// flowIndex the slopes must be computed again, or the lookups use old ones.
void RuleTable::ComputeSlopes() {
  for (int i = 1; i <= columns; ++i) {
    std::vector<double>& col = values[static_cast<std::size_t>(i)];
    std::vector<double>& slope = slopes[static_cast<std::size_t>(i)];
    for (int j = 1; j < rows; ++j) {
      const std::size_t a = static_cast<std::size_t>(j);
      const double dIndex = index[a + 1] - index[a];
      const double dValue = col[a + 1] - col[a];
      if (flowIndex)
        slope[a] = dValue != 0 ? dIndex / dValue : 0.0;
      else
        slope[a] = dIndex != 0 ? dValue / dIndex : 0.0;
    }
    if (rows >= 1) slope[static_cast<std::size_t>(rows)] = 0.0;
  }
}

// Up to the first start day, or with a single column, column 1 holds alone through the defaults of
// RuleWeights. Between two start days the blend moves linearly: with starts 1, 100 and 200, day
// 150 picks column 3 with u = 50 / 100 = 0.5 and v = 0.5. On day 100 itself column 2 has u = 1.
RuleWeights RuleTable::Weights(int month, int day) const {
  RuleWeights w;
  const int doy = DayOfYearWithoutLeapDays(month, day);
  if (columns < 2 || doy <= startDay[1]) return w;
  int t = columns;
  for (int i = 2; i <= columns; ++i) {
    if (startDay[static_cast<std::size_t>(i)] >= doy) {
      t = i;
      break;
    }
  }
  w.column = t;
  // The start days are taken as double so that the quotient below is not an integer division.
  const double from = startDay[static_cast<std::size_t>(t - 1)];
  const double to = startDay[static_cast<std::size_t>(t)];
  // Equal start days would divide by zero: the later column then holds alone.
  w.u = to != from ? (doy - from) / (to - from) : 1.0;
  w.v = 1.0 - w.u;
  return w;
}

bool RuleTable::IsActive(const RuleWeights& w, double hourShift, int year, int month, int day,
                         int hour) const {
  if (month <= 0) return false;
  // The windows are not blended: the column named in the weights alone decides, even where the
  // lookup mixes it with the one before.
  const std::size_t t = static_cast<std::size_t>(w.column);
  const int days = weekDays[t];
  if (days == -1) return true;
  // The weekday of the data's date: the end-of-step hour moved back by the whole hours of
  // the shift (the minute never changes the date).
  const std::int64_t shiftedHour =
      static_cast<std::int64_t>(hour) - static_cast<std::int64_t>(std::trunc(hourShift));
  // This rounds down for negative hours, where plain division would round towards zero: hour -1
  // gives -(24 / 24) = -1, the day before, -24 also gives -1, and -25 gives -2.
  const std::int64_t dayShift = shiftedHour >= 0 ? shiftedHour / 24 : -((-shiftedHour + 23) / 24);
  const int wd = WeekdayOfDays(DaysFromCivil(year, month, day) + dayShift);
  // Whether the digit of the weekday is among the digits of WeekDays.
  bool listed = false;
  for (int rest = days; rest > 0 && !listed; rest /= 10) listed = rest % 10 == wd;
  if (!listed) return false;
  // The hour test uses the hour as passed in, not the shifted one; the shift serves only the
  // weekday.
  const int start = startHour[t];
  const int stop = stopHour[t];
  // Both ends belong to the window. With start 22 and stop 5 the second form holds at 23 and at 3
  // but not at 12.
  if (start <= stop) return start <= hour && hour <= stop;
  return hour >= start || hour <= stop;
}

double RuleTable::BlendValue(const RuleWeights& w, int j) const {
  const std::size_t t = static_cast<std::size_t>(w.column);
  const std::size_t r = static_cast<std::size_t>(j);
  // Column 1 has no column before it, so the unused column 0 is left out of the sum.
  if (w.column < 2) return values[t][r];
  return w.v * values[t - 1][r] + w.u * values[t][r];
}

double RuleTable::BlendSlope(const RuleWeights& w, int j) const {
  const std::size_t t = static_cast<std::size_t>(w.column);
  const std::size_t r = static_cast<std::size_t>(j);
  if (w.column < 2) return slopes[t][r];
  return w.v * slopes[t - 1][r] + w.u * slopes[t][r];
}

// Walking down from the last interval finds the nearest row below x. The columns share one index,
// so blending slope and value gives the blend of the two columns' lines. With index 0, 10, 20 and
// values 0, 5, 5, x = 12 gives 2 · 0 + 5 = 5. An x above the last row extends the last interval,
// and x at or below index[1], or a table with fewer than two rows, gives 0.
double RuleTable::LookUpByIndex(double x, const RuleWeights& w) const {
  for (int j = rows - 1; j >= 1; --j) {
    const double base = index[static_cast<std::size_t>(j)];
    if (x > base) return (x - base) * BlendSlope(w, j) + BlendValue(w, j);
  }
  return 0.0;
}

// Needs slopes computed with flowIndex set, since they turn a value difference into an index
// difference. With index 100 and 200 and values 2 and 6 the slope is 25, so x = 4 gives 2 · 25 +
// 100 = 150.
double RuleTable::LookUpByValue(double x, const RuleWeights& w) const {
  for (int j = rows - 1; j >= 1; --j) {
    const double blended = BlendValue(w, j);
    if (blended < x) return (x - blended) * BlendSlope(w, j) + index[static_cast<std::size_t>(j)];
  }
  return 0.0;
}

}  // namespace hydmo
