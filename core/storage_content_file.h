// The storage content file: one text file per process in which every sub-model that keeps
// a state for a later run writes its section at the end of the run, headed by its section
// name in brackets, and in which a later run finds each section by its header. What the
// writers and readers of the sections share:
//
//   StorageContentLedger: the sections a run has written into its files, and the files it
//     could not write; the driver keeps one per run.
//   StateSectionWriter: one section written, every failure of the file kept.
//   OpenStateFile, FindStateSection, FullPrecisionText, StoredValueDiffers: reading and
//     comparing.
//   ReadStoredNumber, ReadComparedNumber, StoredValueCheck: the numbers of a section and
//     their ranges.
//   StateSectionLines: a section read line by line, each line's values apart from its
//     comment, every line with its number in the file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/signals.h"
#include "core/text_lines.h"

namespace hydmo {

class DiagnosticsStream;

// What the sections of one run did to their files. A section is appended only to a file
// that already holds a section of the same run; any other file is created anew, so that no
// section ever follows one of an earlier run.
class StorageContentLedger {
 public:
  bool HasSectionOfThisRun(const std::string& path) const;
  void RecordSection(const std::string& path);
  // A file that could not be opened, written or closed (error: the system's errno); the
  // first one is kept.
  void RecordLost(const std::string& path, int error);
  // The first file lost; empty when every section was written.
  const std::string& FirstLost() const { return lost_; }
  // The first file lost and the system's error, "path (error)"; empty when none was lost.
  std::string FirstLostWithError() const;

 private:
  std::vector<std::string> sections_;
  std::string lost_;
  int lostError_ = 0;
};

// One section of the storage content file. The file is opened for appending or created
// anew; SIGINT is ignored while it is open, so that Ctrl-C never cuts a section in half.
// The first system error of opening, writing, flushing or closing is kept.
class StateSectionWriter {
 public:
  StateSectionWriter(const std::string& path, bool append);
  ~StateSectionWriter();
  StateSectionWriter(const StateSectionWriter&) = delete;
  StateSectionWriter& operator=(const StateSectionWriter&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  // printf into the file; nothing once the file failed to open.
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Flushes and closes the file; 0, or the first system error (errno) of the section.
  int Close();

 private:
  InterruptShield shield_;
  std::FILE* file_ = nullptr;
  int error_ = 0;
};

// A double with 17 significant digits ("%.17g"): read back, it is the same double.
std::string FullPrecisionText(double value);

// Opens a storage content file for reading; null when it cannot be read as a file, reason
// then the system's error text (a directory opens, but reads nothing).
std::FILE* OpenStateFile(const std::string& path, std::string& reason);

// Reads lines until one holds name within its first 2400 characters; the file then stands
// at the start of the next line. False when the file ends first.
bool FindStateSection(std::FILE* file, const char* name);

// "FATAL: error in storage file content reading <what>:\nvalue in actual control is:   "
// <current> "\nbut value in storage file is: " <stored> "\nHydmo throws...", then exit
// code 71: the file belongs to another set-up. With a path, a last line names the file,
// its section and what the difference means.
[[noreturn]] void EndWithStateMismatch(DiagnosticsStream* diagnostics, const std::string& what,
                                       const std::string& current, const std::string& stored,
                                       const std::string& path = {}, const char* section = nullptr);
// What a difference of the labelled count or value means for the file.
std::string StateMismatchReason(const std::string& what, const std::string& stored);

// One number of a section as the writers write it ("%g", "%.17g"): a decimal number that
// ends at white space, a comment "(" or the end of the file; white space before it is
// skipped, the file stands after it. kNone when no word starts here (text empty);
// kRefused for a word that is no finite decimal number ("0x10", "nan", "1,5"), with the
// word in text.
ScanResult ReadStoredNumber(std::FILE* file, double& value, std::string& text);
// Why a refused word is no stored number.
const char* StoredNumberRefusal(const std::string& text);

// One number of a section that is only compared with this run's value (a parameter of the
// control file): as ScanNumber reads a double (core/text_lines.h), and besides "inf" or
// "-inf", which a writer's "%.17g" gives for an infinite parameter and which matches only
// that infinity. The file stands after the word read.
ScanResult ReadComparedNumber(std::FILE* file, double& value, std::string& text);
// The same of one word of a line.
ScanResult ReadComparedNumber(std::string_view word, double& value);

// A section of the storage content file read line by line, so that each line is taken
// whole and every refusal can name the line: its values are the words before its comment,
// which starts at the first "(" as every writer writes it, and lines are counted from the
// first of the file. A line may be handed on in part: the rest of it is then the next line
// (a writer that puts the next item on the line of the last values).
class StateSectionLines {
 public:
  explicit StateSectionLines(std::FILE* file) : file_(file) {}

  // Reads lines until one holds name within its first 2400 characters, as
  // FindStateSection; false when the file ends first.
  bool FindSection(const char* name);
  // The next line that holds more than white space; false at the end of the file.
  bool Next();
  // The next line as it stands, blank or not; false at the end of the file.
  bool NextRaw();
  // The current line, from the position given on (0: all of it), becomes the next line.
  void HandOn(std::size_t from = 0);

  // The number of the current line in the file, from 1.
  int LineNumber() const { return lineNumber_; }
  // The current line (from where it was handed on), and the text that shows it in a
  // message: at most 200 characters, quoted.
  std::string_view Text() const { return std::string_view(line_).substr(start_); }
  std::string Shown() const;
  // "line <number> <shown>", for the end of a message.
  std::string Located() const;
  // The words before the comment, and the comment with its "(" (empty without one).
  const std::vector<std::string_view>& Values() const { return values_; }
  std::string_view Comment() const;
  bool HasComment() const { return comment_ != std::string::npos; }
  // Where word k of Values() ends in the line (for HandOn).
  std::size_t EndOfValue(std::size_t k) const;
  // Whether the current line starts another section ("[" first).
  bool StartsSection() const;

 private:
  void Split();

  std::FILE* file_;
  std::string line_;
  std::size_t start_ = 0;
  std::size_t comment_ = std::string::npos;
  std::vector<std::string_view> values_;
  int lineNumber_ = 0;
  bool handedOn_ = false;
};

// How a section's reader ends the run on a line it cannot take: a stored value that is not
// this run's (what, the value of the run, the value in the file), and a stored value no
// state can hold (what, its text, why). Neither returns (71).
using StateMismatch =
    std::function<void(const std::string&, const std::string&, const std::string&)>;
using StateRefusal = std::function<void(const std::string&, const std::string&, const char*)>;

// Word k of the current line's values as a whole number that must be current; none there
// (a line cut short, the end of the file) or another number goes to mismatch (label,
// value of the run, value in the file).
void ExpectWholeNumber(const StateSectionLines& lines, std::size_t k, int current,
                       const std::string& label, const StateMismatch& mismatch);
// A current line of more than count values goes to refuse (what, "<n> values", "where
// <count> belong (line <number> "<text>")"): a line is taken whole, a value inserted or
// appended refused instead of moving the values on or being dropped.
void RefuseSurplusValues(const StateSectionLines& lines, std::size_t count, const std::string& what,
                         const StateRefusal& refuse);

// The range checks of the values read from one section. A value up to
// state_bounds::kRoundOff below its lowest bound comes from the round-off of the sums that
// made it: it is taken as the bound and counted for one WARNING of the section.
class StoredValueCheck {
 public:
  StoredValueCheck(DiagnosticsStream* diagnostics, std::string path, std::string section)
      : diagnostics_(diagnostics), path_(std::move(path)), section_(std::move(section)) {}
  // Empty when value lies within lowest..highest (after the round-off rule); else why it is
  // refused ("is below 0", "is above 1e+07").
  std::string Check(double& value, double lowest, double highest, const std::string& what);
  // The WARNING on the values taken as their bound, when there were any.
  void WarnRoundOff() const;
  const std::string& Path() const { return path_; }
  const std::string& Section() const { return section_; }

 private:
  DiagnosticsStream* diagnostics_;
  std::string path_;
  std::string section_;
  int clamped_ = 0;
  std::string firstClamped_;
};

// Relative difference up to which a value stored in a section matches this run's.
inline constexpr double kStoredValueTolerance = 1e-5;
// Whether a stored value belongs to another set-up than this run's current value: a stored
// value other than 0 differs when |(stored − current) / stored| exceeds the tolerance, a
// stored 0 when the current value is not 0. A value that is not finite matches only
// itself.
bool StoredValueDiffers(double stored, double current);

}  // namespace hydmo
