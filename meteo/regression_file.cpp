/*
 * Reads prepared regression records in text or binary form, first searching for a start date and
 * then handing them out one at a time. Open() settles the form, on which later reads depend, and
 * remembers the offsets of the start record and of the one after it. Next() serves records from a
 * block in memory and has ReadBlock() reopen the file at the remembered offset when the block is
 * used up. Both Open() and ReadBlock() decode through ReadRecord(), which turns either form into
 * the same record.
 */
#include "meteo/regression_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/run_files.h"
#include "core/text_lines.h"

namespace hydmo {

namespace {

// Years below 1000 are counted from 1900 (98 and 118 stand for 1998 and 2018).
int FullYear(int year) {
  return year < 1000 ? year + 1900 : year;
}

// Built from single bytes, so the byte order of the machine does not matter. The shifts are
// unsigned because the top byte reaches the sign bit; memcpy then keeps the bits: FE FF FF FF
// gives -2.
std::int32_t LittleEndianInt(const unsigned char* b) {
  const std::uint32_t u = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                          static_cast<std::uint32_t>(b[2]) << 16 |
                          static_cast<std::uint32_t>(b[3]) << 24;
  std::int32_t v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

double LittleEndianDouble(const unsigned char* b) {
  std::uint64_t u = 0;
  // The last byte is the most significant, so it goes in first and is pushed up by the others.
  for (int i = 7; i >= 0; --i) u = u << 8 | b[i];
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

bool IsBlankLine(const std::string& line) {
  return line.find_first_not_of(" \t\r") == std::string::npos;
}

}  // namespace

RegressionFile::RegressionFile(DiagnosticsStream* diagnostics, const std::string& fileName)
    : diagnostics_(diagnostics), name_(fileName) {}

// Must not return: Open() and ReadBlock() use the file pointer right after their null check.
void RegressionFile::Fail(int code, const std::string& message) const {
  if (diagnostics_) *diagnostics_ << "FATAL: " << message << kEndEntry;
  ThrowExitCode(code);
}

RegressionFile::ReadResult RegressionFile::ReadRecord(std::FILE* in, RegressionRecord& r) {
  if (text_) {
    do {
      if (!ReadLineWithoutEnd(in, line_)) return kEndOfFile;
    } while (IsBlankLine(line_));
    // Numbers are whole words: an item that is no number ends the record, one that only
    // begins like a number ("1,5", "0x10") ends the run.
    WordReader words(line_);
    double v[15];
    int n = 0;
    while (n < 15) {
      const ScanResult read = words.Number(v[n]);
      if (read == ScanResult::kRefused)
        Fail(exit_codes::kStationFileRead, "regression file " + name_ + ": \"" + words.LastWord() +
                                               "\" " + RefusalOf(v[n], words.LastWord()) +
                                               " in the line \"" + line_ + "\"");
      if (read != ScanResult::kRead) break;
      ++n;
    }
    // Comes before the length check, because a line with just "0 0 0" is a valid end mark although
    // it is short.
    if (n >= 3 && v[0] == 0 && v[1] == 0 && v[2] == 0) {
      r = RegressionRecord{};
      return kEndMarker;
    }
    if (n < 15) {
      Fail(exit_codes::kStationFileRead,
           "error reading regression file " + name_ + " after date " + std::to_string(last_.day) +
               "." + std::to_string(last_.month) + "." + std::to_string(last_.year) + " " +
               std::to_string(last_.hour));
    }
    r.year = static_cast<int>(v[0]);
    r.month = static_cast<int>(v[1]);
    r.day = static_cast<int>(v[2]);
    r.hour = static_cast<int>(v[3]);
    // v[0] to v[3] hold the date, so value 1 comes from v[4] and value 11 from v[14].
    for (int i = 1; i <= 11; ++i) r.values[static_cast<std::size_t>(i)] = v[i + 3];
  } else {
    unsigned char bytes[kBinaryRecordBytes];
    // A tail shorter than one record counts as the end of the file, not as an error.
    if (std::fread(bytes, 1, kBinaryRecordBytes, in) != kBinaryRecordBytes) return kEndOfFile;
    r.year = LittleEndianInt(bytes);
    r.month = LittleEndianInt(bytes + 4);
    r.day = LittleEndianInt(bytes + 8);
    r.hour = LittleEndianInt(bytes + 12);
    for (int i = 1; i <= 11; ++i)
      r.values[static_cast<std::size_t>(i)] = LittleEndianDouble(bytes + 16 + 8 * (i - 1));
  }
  r.minute = 0;
  // Tested before FullYear(), which would turn year 0 into 1900 and hide the end mark.
  if (r.year == 0 && r.month == 0 && r.day == 0) {
    r = RegressionRecord{};
    return kEndMarker;
  }
  r.year = FullYear(r.year);
  last_ = r;
  return kRecord;
}

void RegressionFile::Open(const ModelDate& start, const std::string& inputName,
                          RegressionRecord& record) {
  if (diagnostics_) {
    *diagnostics_ << "looking for starting date " << start.day << "." << start.month << "."
                  << start.year << " for " << inputName << " in " << name_ << kEndEntry;
  }
  std::FILE* in = std::fopen(name_.c_str(), "rb");
  if (in == nullptr) Fail(exit_codes::kStationFileRead, "\nerror opening file " + name_);
  NoteInputFile(name_, "the regression file of " + inputName);
  unsigned char head[5] = {0, 0, 0, 0, 0};
  const std::size_t got = std::fread(head, 1, 5, in);
  // The third character may be anything; a file of fewer than five bytes is taken as binary.
  text_ = got == 5 && head[0] == 'j' && head[1] == 'r' && head[3] == 'm' && head[4] == 'o';
  if (text_) {
    SkipRestOfLine(in);
  } else {
    std::fseek(in, 0, SEEK_SET);
  }
  last_ = RegressionRecord{};
  std::string dots;
  bool found = false;
  while (!found) {
    // Noted before the read, so that after a match it is the offset of the start record itself,
    // which Rewind() needs.
    startOffset_ = std::ftell(in);
    if (ReadRecord(in, record) != kRecord) break;
    if (record.day == 1 && (record.hour > 23 || record.hour == 0)) dots += ".";
    // The record's year is already completed, while start.year is compared as given: 98 in the
    // file matches 1998.
    found = record.year == start.year && record.month == start.month && record.day == start.day &&
            record.hour == start.hour;
  }
  if (!dots.empty() && diagnostics_) *diagnostics_ << dots << kEndEntry;
  if (!found) {
    std::fclose(in);
    Fail(exit_codes::kStartDateMissing,
         "\nEOF reached: " + name_ + ", date " + std::to_string(start.day) + "." +
             std::to_string(start.month) + "." + std::to_string(start.year) + ", " +
             std::to_string(start.hour) + ". h not found!");
  }
  // The caller already has the start record, so the first block begins with the one after it.
  nextBlockOffset_ = std::ftell(in);
  if (std::fclose(in) != 0) Fail(exit_codes::kStationFileClose, "error closing " + name_);
  // The block is allocated once; the first Next() refills it.
  records_.assign(static_cast<std::size_t>(kCapacity) + 1, RegressionRecord{});
  filled_ = 0;
  position_ = 1;
}

void RegressionFile::ReadBlock() {
  std::FILE* in = std::fopen(name_.c_str(), "rb");
  if (in == nullptr) {
    Fail(exit_codes::kStationFileRead,
         text_ ? "\nerror opening file " + name_
               : "error opening regression file " + name_ + " in binary mode");
  }
  std::fseek(in, nextBlockOffset_, SEEK_SET);
  filled_ = 0;
  while (filled_ < kCapacity) {
    const ReadResult result = ReadRecord(in, records_[static_cast<std::size_t>(filled_) + 1]);
    if (result == kEndOfFile) break;
    // A record dated 0, 0, 0 stays in the block and ends the data there for good.
    ++filled_;
    if (result == kEndMarker) break;
  }
  // With nothing read, position 0 selects the zero-dated record 0 as end mark. Since 0 is not past
  // filled_ = 0, later calls do not open the file again.
  position_ = filled_ >= 1 ? 1 : 0;
  nextBlockOffset_ = std::ftell(in);
  if (std::fclose(in) != 0) Fail(exit_codes::kStationFileClose, "error closing " + name_);
}

const RegressionRecord& RegressionFile::Next() {
  if (records_.empty())
    records_.assign(static_cast<std::size_t>(kCapacity) + 1, RegressionRecord{});
  if (position_ > filled_) ReadBlock();
  const RegressionRecord& r = records_[static_cast<std::size_t>(position_)];
  // Past the data the end record stays where it is.
  if (!(r.year == 0 && r.month == 0 && r.day == 0)) ++position_;
  // The reference points into the block, so a refill overwrites what it shows.
  return r;
}

void RegressionFile::Rewind() {
  nextBlockOffset_ = startOffset_;
  // A position past filled_ drops the rest of the block and forces a refill, even after the end
  // mark.
  position_ = filled_ + 1;
}

}  // namespace hydmo
