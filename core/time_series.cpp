#include "core/time_series.h"

#include <sys/types.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "core/exit_code.h"
#include "core/number_text.h"
#include "core/run_files.h"
#include "core/text_lines.h"

namespace hydmo {

int Tokenize(const std::string& text, const std::string& delimiters,
             std::vector<std::string>& list) {
  const bool quotes = delimiters.find('"') == std::string::npos;
  std::size_t pos = text.find_first_not_of(delimiters);
  while (pos != std::string::npos && pos < text.size()) {
    std::size_t end;
    if (quotes && text[pos] == '"') {
      std::size_t q = pos + 1;
      for (;;) {
        q = text.find('"', q);
        if (q == std::string::npos) break;
        // One backslash before the quote escapes it; two do not.
        const bool escaped = text[q - 1] == '\\' && !(q >= 2 && text[q - 2] == '\\');
        if (!escaped) break;
        ++q;
      }
      if (q == std::string::npos) {
        list.push_back(text.substr(pos));
        break;
      }
      list.push_back(text.substr(pos, q - pos + 1));
      end = q + 1;
    } else {
      end = text.find_first_of(delimiters, pos);
      list.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
      if (end == std::string::npos) break;
    }
    pos = text.find_first_not_of(delimiters, end);
  }
  return static_cast<int>(list.size());
}

namespace {

bool IsStreamSpace(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// "nan", "inf" or "infinity" in any case, with an optional sign, as the value it spells.
bool SpelledNonFinite(std::string_view word, double& value) {
  const bool negative = !word.empty() && word.front() == '-';
  if (!word.empty() && (word.front() == '-' || word.front() == '+')) word.remove_prefix(1);
  std::string lower(word);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "nan") {
    value = std::numeric_limits<double>::quiet_NaN();
  } else if (lower == "inf" || lower == "infinity") {
    value = negative ? -std::numeric_limits<double>::infinity()
                     : std::numeric_limits<double>::infinity();
  } else {
    return false;
  }
  return true;
}
bool SpelledNonFinite(std::string_view, int&) {
  return false;
}

// Buffered reading of numbers from a file position, keeping the exact offset
// after the last number read so that the next block starts there.
class NumberReader {
 public:
  NumberReader(std::FILE* file, std::int64_t offset) : file_(file), offset_(offset) {}

  std::int64_t Offset() const { return offset_ + static_cast<std::int64_t>(pos_); }

  // Skips white space; false at the end of the file.
  bool SkipSpace() {
    for (;;) {
      while (pos_ < len_ && IsStreamSpace(buffer_[pos_])) ++pos_;
      if (pos_ < len_) return true;
      if (!Refill()) return false;
    }
  }

  // The next word, up to white space, as one number (ReadNumber): a word that is none as a
  // whole ("1,5", "12abc", "0x10") fails the row instead of being read up to its first
  // stray character. A value spelled "nan" or "inf" is read as what it spells: the reader
  // of the table refuses it naming the file, the date and the column.
  template <class T>
  bool Read(T& value) {
    if (!SkipSpace()) {
      atEnd_ = true;
      return false;
    }
    std::size_t end = pos_;
    for (;;) {
      while (end < len_ && !IsStreamSpace(buffer_[end])) ++end;
      if (end < len_ || eof_) break;
      const std::size_t length = end - pos_;
      if (!Refill()) break;
      end = pos_ + length;
    }
    const std::string_view word(buffer_.data() + pos_, end - pos_);
    if (ReadNumber(word, value) != ScanResult::kRead && !SpelledNonFinite(word, value))
      return false;
    pos_ = end;
    return true;
  }

  bool AtEnd() const { return atEnd_; }

 private:
  static constexpr std::size_t kChunk = 1 << 16;

  // Keeps the unread bytes and appends the next chunk; false when nothing was added.
  bool Refill() {
    if (eof_) return false;
    if (pos_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + pos_, len_ - pos_);
      offset_ += static_cast<std::int64_t>(pos_);
      len_ -= pos_;
      pos_ = 0;
    }
    if (buffer_.size() < len_ + kChunk) buffer_.resize(len_ + kChunk);
    const std::size_t n = std::fread(buffer_.data() + len_, 1, kChunk, file_);
    len_ += n;
    if (n < kChunk) eof_ = true;
    return n > 0;
  }
  std::FILE* file_;
  std::int64_t offset_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
  bool atEnd_ = false;
};

// A line before the data that names the columns: its first four words are passed
// over, and a following word "mm" announces the minute column.
bool AnnouncesMinuteColumn(const std::string& line) {
  if (line.find("YY") == std::string::npos || line.find("MM") == std::string::npos ||
      line.find("DD") == std::string::npos || line.find("HH") == std::string::npos)
    return false;
  std::size_t p = 0;
  auto skipBlanks = [&] {
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
  };
  skipBlanks();
  for (char letter : {'Y', 'M', 'D', 'H'}) {
    while (p < line.size() && line[p] == letter) ++p;
    skipBlanks();
  }
  return p + 2 < line.size() && line.compare(p, 2, "mm") == 0 &&
         (line[p + 2] == ' ' || line[p + 2] == '\t');
}

}  // namespace

TimeSeriesTable::TimeSeriesTable(const std::string& fileName) {
  Open(fileName);
}

int TimeSeriesTable::Open(const std::string& fileName, std::int64_t bufferSize) {
  if (state_ != kNotOpened) return 0;
  fileName_ = fileName;
  bufferSize_ = bufferSize;
  std::FILE* file = std::fopen(fileName.c_str(), "rb");
  if (file == nullptr) {
    state_ = kOpenFailed;
    return kOpenFailed;
  }
  NoteInputFile(fileName, "a time series");
  int lines = 0;
  std::string line;
  for (;;) {
    const int c = std::fgetc(file);
    if (c == EOF) break;
    std::ungetc(c, file);
    if (c >= '0' && c <= '9') break;
    ReadLineWithoutEnd(file, line);
    ++lines;
    if (AnnouncesMinuteColumn(line)) minuteFlag_ = true;
  }
  if (std::feof(file) || std::ferror(file)) {
    std::fclose(file);
    state_ = kNoData;
    return kNoData;
  }
  const off_t start = ftello(file);
  if (start < 0) {
    std::fclose(file);
    ThrowExitCode(exit_codes::kTableFirstLinePosition);
  }
  nextBlockPosition_ = start;

  // The value columns are the numbers on the first data line after its date, up to its
  // first word that is no number (which then fails the row when the block is read).
  ReadLineWithoutEnd(file, line);
  WordReader words(line);
  const int dateCount = minuteFlag_ ? 5 : 4;
  for (int i = 0; i < dateCount; ++i) {
    int date = 0;
    if (words.Number(date) != ScanResult::kRead) {
      std::fclose(file);
      ThrowExitCode(exit_codes::kTableFirstLine);
    }
  }
  double value;
  columnCount_ = 0;
  for (std::string word; words.Word(word);) {
    if (ReadNumber(word, value) != ScanResult::kRead && !SpelledNonFinite(word, value)) break;
    ++columnCount_;
  }

  fseeko(file, 0, SEEK_END);
  endPosition_ = ftello(file);
  std::fclose(file);

  capacity_ = static_cast<int>(bufferSize_ / (8 * static_cast<std::int64_t>(columnCount_) + 16));
  rows_.assign(static_cast<std::size_t>(capacity_) + 1, TimeSeriesRow{});
  values_.assign(static_cast<std::size_t>(capacity_) * static_cast<std::size_t>(columnCount_), 0.0);
  for (int r = 0; r < capacity_; ++r)
    rows_[static_cast<std::size_t>(r)].values =
        values_.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(columnCount_);
  rowsInBlock_ = capacity_;
  state_ = kOpen;
  LoadBlock();
  return lines;
}

void TimeSeriesTable::LoadBlock() {
  if (state_ != kOpen) return;
  currentRow_ = 0;
  std::FILE* file = std::fopen(fileName_.c_str(), "rb");
  if (file == nullptr || fseeko(file, static_cast<off_t>(nextBlockPosition_), SEEK_SET) != 0) {
    if (file != nullptr) std::fclose(file);
    rowsInBlock_ = 0;
    state_ = kNoData;
    return;
  }
  NumberReader reader(file, nextBlockPosition_);
  int rows = 0;
  bool ended = false;
  bool failed = false;
  while (rows < capacity_) {
    if (endPosition_ - reader.Offset() < 10) {
      ended = true;
      break;
    }
    TimeSeriesRow& row = rows_[static_cast<std::size_t>(rows)];
    if (!reader.Read(row.YY)) {
      // Only white space left before the end of the file: the table has ended.
      if (reader.AtEnd())
        ended = true;
      else
        failed = true;
      break;
    }
    bool ok = reader.Read(row.MM) && reader.Read(row.DD) && reader.Read(row.HH);
    if (ok) {
      if (minuteFlag_)
        ok = reader.Read(row.mm);
      else
        row.mm = 0;
    }
    for (int c = 0; ok && c < columnCount_; ++c) ok = reader.Read(row.values[c]);
    if (!ok) {  // a row cut short or holding a word
      failed = true;
      break;
    }
    ++rows;
  }
  if (!ended && !failed && !reader.SkipSpace()) ended = true;
  nextBlockPosition_ = reader.Offset();
  std::fclose(file);
  rowsInBlock_ = rows;
  currentRow_ = 0;
  if (failed)
    state_ = kNoData;
  else if (rows == 0)
    state_ = kPastEnd;  // a block of no rows: nothing stale may be read, nothing reloaded
  else
    state_ = ended ? kLastBlock : kOpen;
}

void TimeSeriesTable::NextRow() {
  if (currentRow_ + 1 < rowsInBlock_) {
    ++currentRow_;
  } else if (state_ == kOpen) {
    LoadBlock();
  } else if (state_ == kLastBlock || state_ == kPastEnd) {
    state_ = kPastEnd;
  }
}

void TimeSeriesTable::SetRow(int row) {
  if (row >= -1 && row <= rowsInBlock_) currentRow_ = row;
}

int TimeSeriesTable::StepBack() {
  const int row = currentRow_;
  if (currentRow_ >= 0) --currentRow_;
  return row;
}

void TimeSeriesTable::GetDate(int& year, int& month, int& day, int& hour, int& minute) const {
  if (!RowHoldsData()) return;
  const TimeSeriesRow& row = rows_[static_cast<std::size_t>(currentRow_)];
  year = row.YY;
  month = row.MM;
  day = row.DD;
  hour = row.HH;
  minute = row.mm;
}

double TimeSeriesTable::GetValue(int column) const {
  if (!RowHoldsData() || column < 0 || column >= columnCount_) return -9999;
  return rows_[static_cast<std::size_t>(currentRow_)].values[column];
}

void TimeSeriesTable::FreeBuffers() {
  rows_.clear();
  rows_.shrink_to_fit();
  values_.clear();
  values_.shrink_to_fit();
  rowsInBlock_ = 0;
  capacity_ = 0;
}

}  // namespace hydmo
