/*
 * Steps through a text list that gives one grid name per date. SeekStartDate scans the list from
 * the top through a file handle of its own and leaves two offsets, that of the start row and that
 * of the row after it. Next opens a second, lasting handle at the latter and moves the offset on
 * with each row it reads, so after Close it resumes where it stopped. SeekStartDate has to come
 * first, since both offsets are 0 until then.
 */
#include "meteo/grid_list.h"

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/run_files.h"
#include "core/text_lines.h"

namespace hydmo {

namespace {

// Two-digit years stand for 1900..1999.
int FullYear(int year) {
  return year < 100 ? year + 1900 : year;
}

}  // namespace

GridList::GridList(DiagnosticsStream* diagnostics, const std::string& fileName,
                   int additionalColumns, bool minuteColumn)
    : diagnostics_(diagnostics),
      name_(fileName),
      additionalColumns_(additionalColumns),
      minuteColumn_(minuteColumn) {}

GridList::~GridList() {
  if (file_ != nullptr) std::fclose(file_);
}

void GridList::Fail(int code, const std::string& message) const {
  if (diagnostics_) *diagnostics_ << "FATAL: " << message << kEndEntry;
  ThrowExitCode(code);
}

bool GridList::ReadDate(std::FILE* in, ModelDate& d) {
  d = ModelDate{};
  // A date word is wholly a whole number: "2013x" or "1,5" ends the run instead of being read
  // up to its first stray character; a word that is no number ends the list.
  auto readInt = [this](std::FILE* file, std::string& word, int& value) {
    if (!ReadWord(file, word)) return false;
    const ScanResult read = ReadNumber(word, value);
    if (read == ScanResult::kRefused)
      Fail(exit_codes::kStationFileRead,
           "grid list " + name_ + ": the date word \"" + word + "\" " + RefusalOf(value, word));
    return read == ScanResult::kRead;
  };
  if (!readInt(in, word_, d.year) || !readInt(in, word_, d.month) || !readInt(in, word_, d.day) ||
      !readInt(in, word_, d.hour))
    return false;
  if (minuteColumn_ && !readInt(in, word_, d.minute)) return false;
  // Widened before the caller compares dates, so a row with year 85 matches a start in 1985.
  d.year = FullYear(d.year);
  // The additional columns are not looked at.
  for (int a = 0; a < additionalColumns_; ++a)
    if (!ReadWord(in, word_)) return false;
  return true;
}

void GridList::SeekStartDate(const ModelDate& start, const std::string& inputName) {
  if (diagnostics_) {
    *diagnostics_ << "looking for starting date " << start.day << "." << start.month << "."
                  << start.year << " for " << inputName << " in " << name_ << kEndEntry;
  }
  // Binary mode makes ftell a plain byte count, which stays valid for the handle that Next() opens
  // later.
  std::FILE* in = std::fopen(name_.c_str(), "rb");
  if (in == nullptr) Fail(exit_codes::kStationFileRead, "\nerror opening file " + name_);
  NoteInputFile(name_, "the grid list of " + inputName);
  for (int line = 1; line <= 4; ++line) SkipRestOfLine(in);
  std::string dots;
  bool found = false;
  while (!found) {
    // The first pass skips a fifth line after the four above; later passes skip what ReadDate left
    // of the row before, its grid name.
    SkipRestOfLine(in);
    startOffset_ = std::ftell(in);
    ModelDate d;
    if (!ReadDate(in, d)) break;
    // One progress dot for each first of a month passed at midnight, written as hour 0 or 24.
    if (d.day == 1 && (d.hour > 23 || (d.hour == 0 && d.minute == 0))) dots += ".";
    found = d.year == start.year && d.month == start.month && d.day == start.day &&
            d.hour == start.hour && d.minute == start.minute;
    if (found) date_ = d;
  }
  if (!dots.empty() && diagnostics_) *diagnostics_ << dots << kEndEntry;
  if (!found || !ReadWord(in, gridName_)) {
    std::fclose(in);
    Fail(exit_codes::kStartDateMissing,
         "\nfile " + name_ + " dosnt contain date " + std::to_string(start.day) + "." +
             std::to_string(start.month) + "." + std::to_string(start.year) + ", hour " +
             std::to_string(start.hour) + "(feof)!");
  }
  SkipRestOfLine(in);
  nextRowOffset_ = std::ftell(in);
  if (std::fclose(in) != 0) Fail(exit_codes::kStationFileClose, "error closing " + name_);
}

bool GridList::Next() {
  if (file_ == nullptr) {
    file_ = std::fopen(name_.c_str(), "rb");
    if (file_ == nullptr) Fail(exit_codes::kStationFileRead, "\nerror opening file " + name_);
    std::fseek(file_, nextRowOffset_, SEEK_SET);
  }
  ModelDate d;
  std::string name;
  // Reading into locals keeps the last good row's date, name and offset in place when the list
  // ends.
  if (!ReadDate(file_, d) || !ReadWord(file_, name)) return false;
  SkipRestOfLine(file_);
  nextRowOffset_ = std::ftell(file_);
  date_ = d;
  gridName_ = name;
  return true;
}

void GridList::Close() {
  if (file_ == nullptr) return;
  const int closed = std::fclose(file_);
  // Cleared before Fail throws, so that the destructor does not close the same handle twice.
  file_ = nullptr;
  if (closed != 0) Fail(exit_codes::kStationFileClose, "error closing " + name_);
}

// GridName() keeps the last name read until the following Next().
void GridList::Rewind(const ModelDate& start) {
  // An open list is read on from the start row as well.
  if (file_ != nullptr) std::fseek(file_, startOffset_, SEEK_SET);
  nextRowOffset_ = startOffset_;
  date_ = start;
}

}  // namespace hydmo
