/*
 * Reads lines, words and checked numbers from an open C file, a stream or a string. Table readers
 * pull lines through a NextLine function and take the entry count from the first line that is not
 * blank. The file readers share the position of the FILE, so each call goes on where the last one
 * stopped, and closing the file is left to the caller. Number conversion is delegated to
 * ReadNumber and ScanNumberWord, whose result is passed on or narrowed to a bool.
 */
#include "core/text_lines.h"

#include <cctype>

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
    // getline sets eof when the input ends before a line end, so a last line without one is
    // delivered without one.
    if (!in.eof()) line.push_back('\n');
    return true;
  };
}

bool ReadTableCount(const NextLine& nextLine, int& count) {
  std::string line;
  while (nextLine(line)) {
    if (line.find_first_not_of(" \t\r\n\f\v") == std::string::npos) continue;
    // The first line with content decides: if it holds no int, later lines are not tried.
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
  // The recorded end is exclusive: "ab" at position 100 is recorded as 100 to 102, whatever its
  // line end. A line holding only its line end records nothing.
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
  // An empty line still holds its line end, so line is empty only when nothing was left to read.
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
    // Tested after the line end, so with maxLength 3 "abc" and its line end pass, while "abcd"
    // stops with four characters kept. What follows them stays unread in the file.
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
  // The character after the word goes back, so that a line end is still there for SkipRestOfLine;
  // otherwise that call would skip the next line.
  if (c != EOF) std::ungetc(c, file);
  // start was taken after the first character had been read, hence the - 1: "abc" at position 40
  // is recorded as 40 to 43. The test also drops the -1 of an inactive trace.
  if (start > 0) TraceRead(file, start - 1, start - 1 + static_cast<long>(word.size()));
  return true;
}

bool ParseLeadingInt(const std::string& text, int& value) {
  std::size_t pos = 0;
  std::string word;
  return ScanNumberWord(text, pos, value, word) == ScanResult::kRead;
}

bool ParseWholeInt(const std::string& word, int& value) {
  return ReadNumber(word, value) == ScanResult::kRead;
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
ScanResult ScanFileNumber(std::FILE* file, T& target, std::string& text) {
  text.clear();
  std::string word;
  long start = -1;
  if (file == nullptr || !NextWord(file, word, start)) return ScanResult::kNone;
  const ScanResult result = ReadNumber(word, target);
  // A word that is no number is given back to the file, while a refused one stays consumed and is
  // handed over in text.
  if (result == ScanResult::kNone) return NoNumber(file, start);
  if (result == ScanResult::kRefused) text = word;
  return result;
}

}  // namespace

ScanResult ScanNumber(std::FILE* file, int& target, std::string& text) {
  return ScanFileNumber(file, target, text);
}

ScanResult ScanNumber(std::FILE* file, long& target, std::string& text) {
  return ScanFileNumber(file, target, text);
}

ScanResult ScanNumber(std::FILE* file, double& target, std::string& text) {
  return ScanFileNumber(file, target, text);
}

int ScanLineNumbers(std::string_view line, std::initializer_list<NumberSlot> slots,
                    std::string& refused, const char*& why, std::size_t* end) {
  refused.clear();
  why = "";
  int count = 0;
  std::size_t i = 0;
  for (const NumberSlot& slot : slots) {
    std::string word;
    const ScanResult result = slot.real != nullptr ? ScanNumberWord(line, i, *slot.real, word)
                                                   : ScanNumberWord(line, i, *slot.whole, word);
    if (result == ScanResult::kNone) break;
    if (result == ScanResult::kRefused) {
      refused = word;
      why = slot.real != nullptr ? RefusalOf(*slot.real, word) : RefusalOf(*slot.whole, word);
      break;
    }
    ++count;
    // Updated after each number read, so a stop leaves it behind the last good word; with none
    // read it is not touched. "1.5 7 x" for a double and two ints returns 2 with end at 5.
    if (end != nullptr) *end = i;
  }
  return count;
}

void SplitWords(std::string_view line, std::vector<std::string_view>& words) {
  words.clear();
  std::size_t i = 0;
  const std::size_t n = line.size();
  // A line feed is no blank here, so a line passed with its line end keeps it in the last word.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (i < n) {
    while (i < n && blank(line[i])) ++i;
    const std::size_t start = i;
    while (i < n && !blank(line[i])) ++i;
    // Trailing blanks leave start at the end of the line, which would otherwise add an empty word.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
}

bool ParseDecimal(std::string_view word, double& value) {
  return ReadNumber(word, value) == ScanResult::kRead;
}

}  // namespace hydmo
