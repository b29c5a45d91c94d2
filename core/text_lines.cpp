#include "core/text_lines.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>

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

bool ReadLineWithEnd(std::FILE* file, std::string& line) {
  line.clear();
  if (file == nullptr) return false;
  int c;
  while ((c = std::fgetc(file)) != EOF) {
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !line.empty();
}

bool ReadBoundedLineWithEnd(std::FILE* file, std::string& line, std::size_t maxLength,
                            bool& tooLong) {
  line.clear();
  tooLong = false;
  if (file == nullptr) return false;
  int c;
  while ((c = std::getc(file)) != EOF) {
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
    if (line.size() > maxLength) {
      tooLong = true;
      break;
    }
  }
  return !line.empty();
}

bool ReadLineWithoutEnd(std::FILE* file, std::string& line) {
  line.clear();
  if (file == nullptr) return false;
  int c;
  while ((c = std::fgetc(file)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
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
  word.clear();
  while (c != EOF && !std::isspace(static_cast<unsigned char>(c))) {
    word.push_back(static_cast<char>(c));
    c = std::fgetc(file);
  }
  if (c != EOF) std::ungetc(c, file);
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

// The characters between two positions of a file; the position stays at the end.
std::string TextBetween(std::FILE* file, long start, long end) {
  std::string text;
  if (start < 0 || end <= start) return text;
  text.resize(static_cast<std::size_t>(end - start));
  std::fseek(file, start, SEEK_SET);
  text.resize(std::fread(text.data(), 1, text.size(), file));
  std::fseek(file, end, SEEK_SET);
  return text;
}

// Skips white space; the position of the number's first character.
long StartOfNumber(std::FILE* file) {
  int c = std::fgetc(file);
  while (c != EOF && std::isspace(static_cast<unsigned char>(c))) c = std::fgetc(file);
  if (c != EOF) std::ungetc(c, file);
  return std::ftell(file);
}

template <class T>
ScanResult ScanWhole(std::FILE* file, T& target, std::string& text) {
  text.clear();
  if (file == nullptr) return ScanResult::kNone;
  const long start = StartOfNumber(file);
  long long value = 0;
  errno = 0;
  if (std::fscanf(file, "%lld", &value) != 1) return ScanResult::kNone;
  const bool fits = errno != ERANGE && value >= std::numeric_limits<T>::min() &&
                    value <= std::numeric_limits<T>::max();
  if (!fits) {
    text = TextBetween(file, start, std::ftell(file));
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
  if (file == nullptr) return ScanResult::kNone;
  const long start = StartOfNumber(file);
  double value = 0;
  if (std::fscanf(file, "%lf", &value) != 1) return ScanResult::kNone;
  if (!std::isfinite(value)) {
    text = TextBetween(file, start, std::ftell(file));
    return ScanResult::kRefused;
  }
  target = value;
  return ScanResult::kRead;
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
