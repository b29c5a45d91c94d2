// Regression files: one prepared elevation regression per time step, as text (a header
// line starting "jr?mo", then one record per line: year, month, day, hour and eleven
// values) or as binary records of 104 bytes (four little-endian 32-bit integers, eleven
// little-endian doubles). The file is read block by block from a remembered offset, so
// that it is opened once per block and not once per step.
#pragma once

#include <string>
#include <vector>

#include "core/model_component.h"
#include "meteo/elevation_regression.h"

namespace hydmo {

class DiagnosticsStream;

class RegressionFile {
 public:
  // Records per block; record 0 is never filled and keeps the date 0, 0, 0.
  static constexpr int kCapacity = 18078;
  // Bytes of one binary record.
  static constexpr int kBinaryRecordBytes = 104;

  RegressionFile(DiagnosticsStream* diagnostics, const std::string& fileName);

  // Tells the form and finds the record of the start date (year, month, day, hour; the
  // minute is not compared); it is left in record. 49 when the file cannot be opened,
  // 51 when the date is not in it, 50 when it cannot be closed.
  void Open(const ModelDate& start, const std::string& inputName, RegressionRecord& record);
  // The next record of the file, refilled from the file when the block is used up; a
  // record dated 0, 0, 0 marks the end of the data.
  const RegressionRecord& Next();
  // The next Next() reads the start record again, from the file.
  void Rewind();

  const std::string& Name() const { return name_; }
  bool IsText() const { return text_; }

 private:
  enum ReadResult { kRecord, kEndMarker, kEndOfFile };
  void ReadBlock();
  // One record at the position of in. A record dated 0, 0, 0 is stored with a zero date
  // (kEndMarker); kEndOfFile when no complete record is left.
  ReadResult ReadRecord(std::FILE* in, RegressionRecord& record);
  [[noreturn]] void Fail(int code, const std::string& message) const;

  DiagnosticsStream* diagnostics_;
  std::string name_;
  bool text_ = false;
  long startOffset_ = 0;                   // of the start record, for rewinding
  long nextBlockOffset_ = 0;               // of the first record of the next block
  std::vector<RegressionRecord> records_;  // 0..kCapacity once the first block is read
  int filled_ = 0;                         // records of the current block
  int position_ = 1;                       // next record to take; past filled_: refill first
  // Date of the last record read, for the message on a short text record.
  RegressionRecord last_;
  std::string line_;
};

}  // namespace hydmo
