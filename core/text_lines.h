// Lines, words and counts of control files and table sections, read character by
// character so that lines of any length are read whole.
//
//   NextLine / LinesOf: a source of lines (from a C file or a stream) for the table
//     readers, each line with its line end when it had one.
//   ReadTableCount / ReadTableCountOrFail: the entry count that starts a table.
//   ReadLineWithEnd, ReadLineWithoutEnd, SkipRestOfLine, ReadWord: positional reading
//     of an open C file.
//   ParseLeadingInt, ParseWholeInt, ParseDecimal, ScanNumber, ScanLineNumbers: numbers of
//     words, lines and files, each read by ReadNumber (core/number_text.h).
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "core/exit_code.h"
#include "core/number_text.h"

namespace hydmo {

class DiagnosticsStream;

// Delivers the next line of a table with its line end (when it had one); false at
// the end of the input.
using NextLine = std::function<bool(std::string& line)>;
NextLine LinesOf(std::FILE* file);
NextLine LinesOf(std::istream& in);

// Reads the entry count of a table like a "%d" scan: blank lines are skipped, the
// rest of the count's line is ignored. False when no count can be read.
bool ReadTableCount(const NextLine& nextLine, int& count);

// FATAL "error in control file, <what>; <where>not found!", then ExitCode code.
// Without a stream only the exit code is thrown.
[[noreturn]] void ThrowControlFileError(DiagnosticsStream* diag, const std::string& what,
                                        const std::string& where,
                                        int code = exit_codes::kControlFileKey);

// ReadTableCount; a missing or negative count is ThrowControlFileError(what, section).
int ReadTableCountOrFail(DiagnosticsStream& diag, const NextLine& nextLine, const std::string& what,
                         const std::string& section);

// One line with its line end (when it had one); false at the end of the file or
// without a file.
bool ReadLineWithEnd(std::FILE* file, std::string& line);

// As ReadLineWithEnd, but a line of more than maxLength characters before its line end
// is not read whole: the first maxLength + 1 characters are kept and tooLong is set.
bool ReadBoundedLineWithEnd(std::FILE* file, std::string& line, std::size_t maxLength,
                            bool& tooLong);

// One line without its line end; false at the end of the file or without a file.
bool ReadLineWithoutEnd(std::FILE* file, std::string& line);

// Skips the rest of the current line, however long it is (a long comment must not
// be read as the next value). Returns true when a line end was found.
bool SkipRestOfLine(std::FILE* file);

// One white-space-delimited word of any length, as the C "%s" conversion reads it;
// false when the file ends before a word starts.
bool ReadWord(std::FILE* file, std::string& word);

// The first word of text (leading blanks skipped, the rest of the text after white space
// ignored) as a whole int; false when there is none or it is none as a whole ("12abc").
bool ParseLeadingInt(const std::string& text, int& value);

// A whole word as an int; trailing characters make it no number.
bool ParseWholeInt(const std::string& word, int& value);

// One number at the position of a file, white space and line ends before it skipped: the
// word up to the next white space (or the end of the file), as ReadNumber reads it. A word
// that does not begin like a number is kNone, with the position left at its start; a
// refused one leaves text holding the word.
ScanResult ScanNumber(std::FILE* file, int& target, std::string& text);
ScanResult ScanNumber(std::FILE* file, long& target, std::string& text);
ScanResult ScanNumber(std::FILE* file, double& target, std::string& text);

// A target of ScanLineNumbers: a double or an int.
struct NumberSlot {
  NumberSlot(double& value) : real(&value) {}  // NOLINT: slots are written as plain variables
  NumberSlot(int& value) : whole(&value) {}    // NOLINT
  double* real = nullptr;
  int* whole = nullptr;
};
// Numbers of a line into the slots in order, each a whole word as ScanNumber reads it. The
// reading stops at the first word that does not begin like a number, as a scan with "%lf"
// and "%d" conversions stops there. A word that begins like a number but is none as a
// whole ("1,5"), is not finite or does not fit an int stops it as well: refused then holds
// the word and why what is wrong with it (else refused is empty). Returns the count read;
// end, when given, receives the position after the last word read.
int ScanLineNumbers(std::string_view line, std::initializer_list<NumberSlot> slots,
                    std::string& refused, const char*& why, std::size_t* end = nullptr);

// The words of a line, separated by blanks, tabs and carriage returns; they point into
// line.
void SplitWords(std::string_view line, std::vector<std::string_view>& words);

// A whole word as a finite decimal number, as ReadNumber reads it.
bool ParseDecimal(std::string_view word, double& value);

}  // namespace hydmo
