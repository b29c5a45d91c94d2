/*
 * Writes the sections of a storage content file, reads them back and turns down what does not fit
 * the run. A StateSectionWriter collects its first error until Close returns it, while the ledger
 * remembers the paths written and the first one lost. For reading, a section is found by its
 * header, its numbers are parsed from the stream or from the words of a line, and they are then
 * checked against bounds or compared with the run's own values. EndWithStateMismatch reports a
 * difference and throws an exit code instead of returning.
 */
#include "core/storage_content_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/model_component.h"
#include "core/state_bounds.h"
#include "core/text_lines.h"

namespace hydmo {

bool StorageContentLedger::HasSectionOfThisRun(const std::string& path) const {
  return std::find(sections_.begin(), sections_.end(), path) != sections_.end();
}

void StorageContentLedger::RecordSection(const std::string& path) {
  // Several sections go into the same file, so a path is entered once only.
  if (!HasSectionOfThisRun(path)) sections_.push_back(path);
}

void StorageContentLedger::RecordLost(const std::string& path, int error) {
  if (!lost_.empty()) return;
  lost_ = path;
  lostError_ = error;
}

std::string StorageContentLedger::FirstLostWithError() const {
  if (lost_.empty()) return {};
  return lost_ + " (" + std::strerror(lostError_) + ")";
}

StateSectionWriter::StateSectionWriter(const std::string& path, bool append) {
  errno = 0;
  file_ = std::fopen(path.c_str(), append ? "a" : "w");
  // The C standard does not oblige fopen to set errno. EIO fills the gap, because an error_ of 0
  // would make Close report success for a file that never opened.
  if (file_ == nullptr) error_ = errno != 0 ? errno : EIO;
}

StateSectionWriter::~StateSectionWriter() {
  // Reached with an open file only when Close was not called, as after an exception. The result of
  // this fclose is dropped, so a caller that wants to know about lost data has to call Close.
  if (file_ != nullptr) std::fclose(file_);
}

void StateSectionWriter::Print(const char* format, ...) {
  if (file_ == nullptr) return;
  errno = 0;
  std::va_list args;
  va_start(args, format);
  const int written = std::vfprintf(file_, format, args);
  va_end(args);
  if (written < 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
}

int StateSectionWriter::Close() {
  if (file_ == nullptr) return error_;
  errno = 0;
  // Buffered lines reach the disk only here, so a full disk shows at the flush or close.
  if (std::fflush(file_) != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
  // The stream's own error mark catches a write that failed earlier without an error being kept;
  // errno may have changed since, hence the general EIO.
  if (std::ferror(file_) && error_ == 0) error_ = EIO;
  errno = 0;
  if (std::fclose(file_) != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
  // fclose gives up the stream even when it fails, so the pointer is cleared in both cases and the
  // destructor does not close it again.
  file_ = nullptr;
  return error_;
}

std::string FullPrecisionText(double value) {
  // The longest finite text has 24 characters: a sign, 17 digits, the point and an exponent such
  // as e+308.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

std::FILE* OpenStateFile(const std::string& path, std::string& reason) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "r");
  int error = file == nullptr ? (errno != 0 ? errno : EIO) : 0;
  struct stat status {};
  if (file != nullptr && fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::fclose(file);
    file = nullptr;
    error = EISDIR;
  }
  if (file == nullptr) reason = std::strerror(error);
  return file;
}

bool FindStateSection(std::FILE* file, const char* name) {
  std::string line;
  while (ReadLineWithoutEnd(file, line)) {
    // A name that only ends beyond the limit is cut and not found. Within the limit it may stand
    // anywhere in the line, so the name passed should be one that no earlier line contains, such
    // as the header with its brackets.
    if (line.size() > kTextBufferLimit) line.resize(kTextBufferLimit);
    if (line.find(name) != std::string::npos) return true;
  }
  return false;
}

// Picks the reason by the exact label the reader passed, so a label reworded in a reader without a
// change here falls through to the general sentence at the end.
std::string StateMismatchReason(const std::string& what, const std::string& stored) {
  // Tested before the labels, since a missing number can occur under each of them and points to
  // the file, not to the set-up.
  if (stored == "(no number)")
    return "no number stands where this one belongs: the file is cut short or was edited";
  if (what == "number of processes")
    return "the file was written by a run on " + stored +
           " processes; with tracers a run continues only on as many processes as wrote its "
           "files (the tracers at the surface of the columns stay with their cells' processes)";
  if (what == "number of subbasins" || what == "subbasin code" || what == "actual zone")
    return "the file was written for other sub-basins (another zone grid)";
  if (what == "m" || what == "kelsqi" || what == "flussdichte" || what == "kelsqlat" ||
      what == "Q0" || what == "SR_Anteil")
    return "the file was written with other sub-basin parameters of [unsatzon_model]";
  if (what == "number of tracers" || what == "actual tracers(0=runoff)")
    return "the file was written with other tracers";
  if (what == "maxzeit of actual subbasin")
    return "the file was written with another flow-time grid";
  // rfind from position 0 compares the beginning only, so the label may go on after these words.
  if (what.rfind("cells of flow-time zone", 0) == 0)
    return "the file was written by a process of other rows, on another number of processes "
           "(the file is older than the line with that number)";
  if (what.rfind("number of fields", 0) == 0)
    return "a flow-time zone line holds fewer than five numbers: the file is cut short or was "
           "edited";
  return "the file was written by a run of another set-up";
}

void EndWithStateMismatch(DiagnosticsStream* diagnostics, const std::string& what,
                          const std::string& current, const std::string& stored,
                          const std::string& path, const char* section) {
  if (diagnostics != nullptr) {
    std::string text = "FATAL: error in storage file content reading " + what +
                       ":\nvalue in actual control is:   " + current +
                       "\nbut value in storage file is: " + stored + "\nHydmo throws...";
    if (!path.empty()) {
      text += "\nstorage content file " + path;
      if (section != nullptr) text += std::string(", section [") + section + "]";
      text += ": " + StateMismatchReason(what, stored);
    }
    *diagnostics << text.c_str() << kEndEntry;
  }
  // Stands outside the test for a stream, so the run ends even when there is nowhere to write the
  // message.
  ThrowExitCode(exit_codes::kStateFileContent);
}

ScanResult ReadStoredNumber(std::FILE* file, double& value, std::string& text) {
  text.clear();
  if (file == nullptr) return ScanResult::kNone;
  int c = std::fgetc(file);
  while (c != EOF && std::isspace(static_cast<unsigned char>(c))) c = std::fgetc(file);
  while (c != EOF && c != '(' && !std::isspace(static_cast<unsigned char>(c))) {
    text.push_back(static_cast<char>(c));
    c = std::fgetc(file);
  }
  // The character that ended the word goes back, so that the next read meets it: "12.5(mm)" gives
  // 12.5 and leaves the file at "(".
  if (c != EOF) std::ungetc(c, file);
  if (text.empty()) return ScanResult::kNone;
  double v = 0;
  if (!ParseDecimal(text, v)) return ScanResult::kRefused;
  // Set only once the whole word has parsed; after kNone or kRefused the caller's value is
  // unchanged.
  value = v;
  return ScanResult::kRead;
}

const char* StoredNumberRefusal(const std::string& text) {
  return NumberRefusal(text, false, false);
}

ScanResult ReadComparedNumber(std::FILE* file, double& value, std::string& text) {
  const ScanResult read = ScanNumber(file, value, text);
  if (read != ScanResult::kRefused) return read;
  // The refused word in text gets a second chance in the overload for single words, which
  // additionally takes the infinities.
  return ReadComparedNumber(text, value);
}

ScanResult ReadComparedNumber(std::string_view word, double& value) {
  const ScanResult read = ReadNumber(word, value);
  if (read != ScanResult::kRefused) return read;
  // "%.17g" of an infinite parameter: the only number of a section that is no finite one.
  if (word == "inf" || word == "-inf") {
    value = word[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    return ScanResult::kRead;
  }
  return read;
}

bool StateSectionLines::FindSection(const char* name) {
  while (ReadLineWithoutEnd(file_, line_)) {
    ++lineNumber_;
    if (std::string_view(line_).substr(0, kTextBufferLimit).find(name) != std::string::npos) {
      start_ = 0;
      Split();
      return true;
    }
  }
  return false;
}

bool StateSectionLines::NextRaw() {
  // The rest of the line was already split by HandOn. The line number stays, so messages about
  // either piece name the same line of the file.
  if (handedOn_) {
    handedOn_ = false;
    return true;
  }
  start_ = 0;
  if (!ReadLineWithoutEnd(file_, line_)) {
    // Emptying the line at the end of the file also empties Values(), so ExpectWholeNumber then
    // reports "(no number)" instead of judging the words of the last line again.
    line_.clear();
    Split();
    return false;
  }
  ++lineNumber_;
  Split();
  return true;
}

bool StateSectionLines::Next() {
  while (NextRaw()) {
    if (Text().find_first_not_of(" \t\r") != std::string_view::npos) return true;
  }
  return false;
}

void StateSectionLines::HandOn(std::size_t from) {
  // from counts from the beginning of Text(), not of the whole line, so repeated calls add up. In
  // "1 2 3 4", HandOn(3) leaves " 3 4"; word 0 of that ends at 2, and HandOn(2) moves start_ to 5
  // and leaves " 4".
  start_ += from;
  Split();
  handedOn_ = true;
}

void ExpectWholeNumber(const StateSectionLines& lines, std::size_t k, int current,
                       const std::string& label, const StateMismatch& mismatch) {
  const std::vector<std::string_view>& words = lines.Values();
  int stored = 0;
  if (k >= words.size()) {
    mismatch(label, std::to_string(current), "(no number)");
    return;
  }
  const ScanResult read = ReadNumber(words[k], stored);
  // Relies on mismatch not returning: otherwise a refused word would go on to the comparison
  // below.
  if (read != ScanResult::kRead)
    mismatch(label, std::to_string(current),
             read == ScanResult::kNone ? "(no number)" : std::string(words[k]));
  if (stored != current) mismatch(label, std::to_string(current), std::to_string(stored));
}

void RefuseSurplusValues(const StateSectionLines& lines, std::size_t count, const std::string& what,
                         const StateRefusal& refuse) {
  const std::size_t found = lines.Values().size();
  if (found <= count) return;
  // The joined text is a temporary that lives until the call ends, so refuse must not keep the
  // pointer.
  refuse(what, std::to_string(found) + " values",
         ("where " + std::to_string(count) + " belong (" + lines.Located() + ")").c_str());
}

std::string StateSectionLines::Shown() const {
  constexpr std::size_t kShown = 200;
  std::string_view text = Text();
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  return "\"" + std::string(text.substr(0, kShown)) + (text.size() > kShown ? "...\"" : "\"");
}

std::string StateSectionLines::Located() const {
  return "line " + std::to_string(lineNumber_) + " " + Shown();
}

std::string_view StateSectionLines::Comment() const {
  if (comment_ == std::string::npos) return {};
  return std::string_view(line_).substr(comment_);
}

std::size_t StateSectionLines::EndOfValue(std::size_t k) const {
  // k must be below Values().size(). The word is a view into line_, which is why the difference of
  // the two addresses is a position in Text().
  const std::string_view word = values_[k];
  return static_cast<std::size_t>(word.data() + word.size() - (line_.data() + start_));
}

bool StateSectionLines::StartsSection() const {
  const std::string_view text = Text();
  const std::size_t first = text.find_first_not_of(" \t\r");
  return first != std::string_view::npos && text[first] == '[';
}

void StateSectionLines::Split() {
  // Searching from start_ ignores a "(" in a part already consumed. "3 4 (cells)" yields the words
  // "3" and "4" and the comment "(cells)". The words are views into line_ and hold only until the
  // next line is read.
  comment_ = line_.find('(', start_);
  const std::size_t end = comment_ == std::string::npos ? line_.size() : comment_;
  SplitWords(std::string_view(line_).substr(start_, end - start_), values_);
}

std::string StoredValueCheck::Check(double& value, double lowest, double highest,
                                    const std::string& what) {
  if (value >= lowest && value <= highest) return {};
  if (value < lowest && value >= lowest - state_bounds::kRoundOff) {
    // The text is made before value is overwritten, so the warning shows the stored number. With a
    // lowest bound of 0, a value of half kRoundOff below 0 becomes 0 and passes; the highest bound
    // has no such allowance.
    if (clamped_++ == 0) firstClamped_ = what + " = " + FullPrecisionText(value);
    value = lowest;
    return {};
  }
  std::ostringstream why;
  if (value < lowest)
    why << "is below " << lowest;
  else
    why << "is above " << highest;
  return why.str();
}

void StoredValueCheck::WarnRoundOff() const {
  if (clamped_ == 0 || diagnostics_ == nullptr) return;
  std::ostringstream text;
  text << "WARNING: storage content file " << path_ << ", section [" << section_
       << "]: " << clamped_ << " value" << (clamped_ == 1 ? "" : "s") << " at most "
       << state_bounds::kRoundOff << " below " << (clamped_ == 1 ? "its" : "their")
       << " lowest bound (round-off) taken as the bound, the first " << firstClamped_;
  *diagnostics_ << text.str().c_str() << kEndEntry;
}

bool StoredValueDiffers(double stored, double current) {
  if (!std::isfinite(stored) || !std::isfinite(current))
    return !(stored == current);  // an infinity matches itself, NaN nothing
  // Kept apart because the ratio below divides by stored. For a stored 2, a current 2.00001
  // differs by 5e-6 of it and matches, while 2.0001 differs by 5e-5 and does not.
  if (stored == 0) return current != 0;
  return std::fabs((stored - current) / stored) > kStoredValueTolerance;
}

}  // namespace hydmo
