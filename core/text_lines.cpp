#include "core/text_lines.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/control_trace.h"
#include "core/diagnostics.h"

namespace hydmo {

NextLine LinesOf(std::FILE* file) {
  return [file](std::string& line) { return ReadLineWithEnd(file, line); };
}

NextLine LinesOf(std::istream& in) {
  return [&in](std::string& line) {
    line.clear();
    if (!std::getline(in, line)) return false;
    if (!in.eof()) line.push_back('\n');
    return true;
  };
}

bool ReadTableCount(const NextLine& nextLine, int& count) {
  std::string line;
  while (nextLine(line)) {
    if (line.find_first_not_of(" \t\r\n\f\v") == std::string::npos) continue;
    return ParseLeadingInt(line, count);
  }
  return false;
}

void ThrowControlFileError(DiagnosticsStream* diag, const std::string& what,
                           const std::string& where, int code) {
  if (diag != nullptr)
    *diag << "FATAL: error in control file, " << what << "; " << where << "not found!" << kEndEntry;
  ThrowExitCode(code);
}

int ReadTableCountOrFail(DiagnosticsStream& diag, const NextLine& nextLine, const std::string& what,
                         const std::string& section) {
  int count = 0;
  if (!ReadTableCount(nextLine, count) || count < 0) ThrowControlFileError(&diag, what, section);
  return count;
}

namespace {

// The position of file when the control-file trace records reads, else -1.
long TracePosition(std::FILE* file) {
  return ControlTraceActive() ? std::ftell(file) : -1;
}

// Records the line read from start on, its line end not counted.
void TraceLine(std::FILE* file, long start, const std::string& line) {
  if (start < 0) return;
  const std::size_t length = line.find_last_not_of("\r\n");
  if (length != std::string::npos) TraceRead(file, start, start + static_cast<long>(length) + 1);
}

}  // namespace

bool ReadLineWithEnd(std::FILE* file, std::string& line) {
  line.clear();
  if (file == nullptr) return false;
  const long start = TracePosition(file);
  int c;
  while ((c = std::fgetc(file)) != EOF) {
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  TraceLine(file, start, line);
  return !line.empty();
}

bool ReadBoundedLineWithEnd(std::FILE* file, std::string& line, std::size_t maxLength,
                            bool& tooLong) {
  line.clear();
  tooLong = false;
  if (file == nullptr) return false;
  const long start = TracePosition(file);
  int c;
  while ((c = std::getc(file)) != EOF) {
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
    if (line.size() > maxLength) {
      tooLong = true;
      break;
    }
  }
  TraceLine(file, start, line);
  return !line.empty();
}

bool ReadLineWithoutEnd(std::FILE* file, std::string& line) {
  line.clear();
  if (file == nullptr) return false;
  const long start = TracePosition(file);
  int c;
  while ((c = std::fgetc(file)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
  TraceLine(file, start, line);
  return c != EOF || !line.empty();
}

bool SkipRestOfLine(std::FILE* file) {
  int c = std::fgetc(file);
  while (c != EOF && c != '\n') c = std::fgetc(file);
  return c == '\n';
}

bool ReadWord(std::FILE* file, std::string& word) {
  int c = std::fgetc(file);
  while (c != EOF && std::isspace(static_cast<unsigned char>(c))) c = std::fgetc(file);
  if (c == EOF) return false;
  const long start = TracePosition(file);
  word.clear();
  while (c != EOF && !std::isspace(static_cast<unsigned char>(c))) {
    word.push_back(static_cast<char>(c));
    c = std::fgetc(file);
  }
  if (c != EOF) std::ungetc(c, file);
  if (start > 0) TraceRead(file, start - 1, start - 1 + static_cast<long>(word.size()));
  return true;
}

bool ParseLeadingInt(const std::string& text, int& value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

bool ParseWholeInt(const std::string& word, int& value) {
  const char* begin = word.c_str();
  char* end = nullptr;
  const long v = std::strtol(begin, &end, 10);
  if (end == begin || *end != '\0' || v < -2147483647L || v > 2147483647L) return false;
  value = static_cast<int>(v);
  return true;
}

bool ParseWholeDouble(const std::string& word, double& value) {
  const char* begin = word.c_str();
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  if (end == begin || *end != '\0' || !std::isfinite(v)) return false;
  value = v;
  return true;
}

namespace {

// The next word at the position of a file, white space before it skipped; start is the
// position of its first character. False when the file ends before a word starts.
bool NextWord(std::FILE* file, std::string& word, long& start) {
  int c = std::fgetc(file);
  while (c != EOF && std::isspace(static_cast<unsigned char>(c))) c = std::fgetc(file);
  if (c == EOF) return false;
  std::ungetc(c, file);
  start = std::ftell(file);
  return ReadWord(file, word);
}

// Back to the start of a word that holds no number, so that the caller sees it whole.
ScanResult NoNumber(std::FILE* file, long start) {
  if (start >= 0) std::fseek(file, start, SEEK_SET);
  return ScanResult::kNone;
}

template <class T>
ScanResult ScanWhole(std::FILE* file, T& target, std::string& text) {
  text.clear();
  std::string word;
  long start = -1;
  if (file == nullptr || !NextWord(file, word, start)) return ScanResult::kNone;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(word.c_str(), &end, 10);
  if (end == word.c_str()) return NoNumber(file, start);
  const bool fits = *end == '\0' && errno != ERANGE && value >= std::numeric_limits<T>::min() &&
                    value <= std::numeric_limits<T>::max();
  if (!fits) {
    text = word;
    return ScanResult::kRefused;
  }
  target = static_cast<T>(value);
  return ScanResult::kRead;
}

}  // namespace

ScanResult ScanNumber(std::FILE* file, int& target, std::string& text) {
  return ScanWhole(file, target, text);
}

ScanResult ScanNumber(std::FILE* file, long& target, std::string& text) {
  return ScanWhole(file, target, text);
}

ScanResult ScanNumber(std::FILE* file, double& target, std::string& text) {
  text.clear();
  std::string word;
  long start = -1;
  if (file == nullptr || !NextWord(file, word, start)) return ScanResult::kNone;
  char* end = nullptr;
  std::strtod(word.c_str(), &end);
  if (end == word.c_str()) return NoNumber(file, start);
  double value = 0;
  if (!ParseDecimal(word, value)) {
    text = word;
    return ScanResult::kRefused;
  }
  target = value;
  return ScanResult::kRead;
}

const char* RefusalOfNumber(bool integer, bool isLong, std::string_view text) {
  const std::string word(text);
  if (integer) {
    std::size_t i = word.size() > 0 && (word[0] == '+' || word[0] == '-') ? 1 : 0;
    const bool digitsOnly =
        i < word.size() && word.find_first_not_of("0123456789", i) == std::string::npos;
    if (!digitsOnly) return "is not a whole number";
    return isLong ? "does not fit a long int" : "does not fit an int";
  }
  char* end = nullptr;
  const double v = std::strtod(word.c_str(), &end);
  if (end != word.c_str() && *end == '\0' && !std::isfinite(v)) return "is not a finite number";
  return "is not a decimal number";
}

int ScanLineNumbers(std::string_view line, std::initializer_list<NumberSlot> slots,
                    std::string& refused, const char*& why, std::size_t* end) {
  refused.clear();
  why = "";
  int count = 0;
  std::size_t i = 0;
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  for (const NumberSlot& slot : slots) {
    while (i < line.size() && space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !space(line[i])) ++i;
    const std::string word(line.substr(start, i - start));
    char* stop = nullptr;
    if (slot.real != nullptr) {
      std::strtod(word.c_str(), &stop);
      if (word.empty() || stop == word.c_str()) break;
      double value = 0;
      if (!ParseDecimal(word, value)) {
        refused = word;
        why = RefusalOfNumber(false, false, word);
        break;
      }
      *slot.real = value;
    } else {
      errno = 0;
      const long long value = std::strtoll(word.c_str(), &stop, 10);
      if (word.empty() || stop == word.c_str()) break;
      if (*stop != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        refused = word;
        why = RefusalOfNumber(true, false, word);
        break;
      }
      *slot.whole = static_cast<int>(value);
    }
    ++count;
    if (end != nullptr) *end = i;
  }
  return count;
}

void SplitWords(std::string_view line, std::vector<std::string_view>& words) {
  words.clear();
  std::size_t i = 0;
  const std::size_t n = line.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (i < n) {
    while (i < n && blank(line[i])) ++i;
    const std::size_t start = i;
    while (i < n && !blank(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
}

bool ParseDecimal(std::string_view word, double& value) {
  std::size_t i = 0;
  const std::size_t n = word.size();
  auto digits = [&] {
    const std::size_t start = i;
    while (i < n && word[i] >= '0' && word[i] <= '9') ++i;
    return i - start;
  };
  if (i < n && (word[i] == '+' || word[i] == '-')) ++i;
  std::size_t mantissa = digits();
  if (i < n && word[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < n && (word[i] == 'e' || word[i] == 'E')) {
    ++i;
    if (i < n && (word[i] == '+' || word[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  if (i != n) return false;
  // strtod needs a terminated text; too small a value becomes 0 or a subnormal.
  const std::string text(word);
  const double v = std::strtod(text.c_str(), nullptr);
  if (!std::isfinite(v)) return false;
  value = v;
  return true;
}

}  // namespace hydmo
