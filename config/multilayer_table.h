// Multi-layer land-use table: each type stacks several land-use codes as the
// vegetation layers of one cell (for example trees over grass).
//
// Entry points
//   MultiLayerLandUseRecord* ReadMultiLayerLandUseEntries(DiagnosticsStream& diag,
//                                                         std::FILE* file)
//   MultiLayerLandUseRecord* ReadMultiLayerLandUseEntries(DiagnosticsStream& diag,
//                                                         std::istream& section)
//     The file or stream stands just after the "[multilayer_landuse]" header line (the
//     caller found it with ModelComponent::SeekSection, not required; without the section
//     there is no table and nothing is read). Reads the entry count and the entries and
//     returns a new array of count + 1 records; entry 0 holds the count in its code field.
//     Release it with MultiLayerLandUseTableRelease. Fatal errors are written to `diag`
//     and thrown as ExitCode 17 (count unreadable), 110, 111 or 112.
//   void MultiLayerLandUseTableRelease(MultiLayerLandUseRecord*& table)
//
// Also here, because the land-use table reads its lists the same way:
//   ReadValueList: the whole numbers of a "key = a, b, c;" statement.
// The line sources of the table readers (NextLine, LinesOf) are in core/text_lines.h.
#pragma once

#include <cstdio>
#include <istream>
#include <string>
#include <vector>

#include "core/text_lines.h"

namespace hydmo {

class DiagnosticsStream;

// Separators of number lists in land-use and multi-layer land-use blocks.
inline constexpr const char* kListSeparators = " \t\r\n,;";

// Finds the first occurrence of key (case-sensitive) and reads the whole numbers of
// the text between the first "=" after it and the next ";" into values[1..k], with
// values[0] = k; returns k. Pieces that do not start with a number are skipped; a piece
// that begins like one but is not wholly a whole number ("12abc", "1.5") gives -1 and
// values = {0}, the piece in refused.
// Without the key, or without "=" and ";" after it, the result is 0 and values = {0}.
int ReadValueList(const std::string& text, const std::string& key, std::vector<int>& values,
                  std::string* refused = nullptr);

class MultiLayerLandUseRecord {
 public:
  MultiLayerLandUseRecord() = default;

  // Parses one block ("code name { Landuse_Layers = 11, 25; k_extinct = ...; }").
  // Without "Landuse_Layers": FATAL, ExitCode 112; unreadable values: ExitCode 110.
  void ReadBlock(DiagnosticsStream& diag, const std::string& block);

  int GetCode() const { return code_; }
  void SetCode(int code) { code_ = code; }
  int GetCodeAsRead() const { return codeAsRead_; }
  const std::string& GetName() const { return name_; }
  int GetLayerCount() const { return layerCount_; }
  // Code of layer i (1..count), else -9999.
  int GetLayerCode(int i) const { return InRange(i) ? layerCodes_[i] : kNoCode; }
  // The code of layer i as read, unchanged by the domain checks; -9999 outside 1..count.
  int GetLayerCodeAsRead(int i) const { return InRange(i) ? layerCodesAsRead_[i] : kNoCode; }
  void SetLayerCode(int i, int code) {
    if (InRange(i)) layerCodes_[i] = code;
  }
  double GetKExtinct() const { return kExtinct_; }
  double GetLAIScale() const { return laiScale_; }

  static constexpr int kNoCode = -9999;

 private:
  bool InRange(int i) const { return i >= 1 && i <= layerCount_; }
  [[noreturn]] void FailBlock(DiagnosticsStream& diag, const std::string& block) const;
  // A value that only begins like a number: named with its key (110).
  [[noreturn]] void FailValue(DiagnosticsStream& diag, const char* key, const std::string& value,
                              const char* refusal) const;

  std::string name_;
  int code_ = 0;
  // Element 0 holds the count. A type without a block has one layer without land use.
  std::vector<int> layerCodes_{1, kNoCode};
  int layerCount_ = 1;
  std::vector<int> layerCodesAsRead_{1, kNoCode};
  int codeAsRead_ = 0;
  double kExtinct_ = 0.3;
  double laiScale_ = 10;
};

MultiLayerLandUseRecord* ReadMultiLayerLandUseEntries(DiagnosticsStream& diag, std::FILE* file);
MultiLayerLandUseRecord* ReadMultiLayerLandUseEntries(DiagnosticsStream& diag,
                                                      std::istream& section);
MultiLayerLandUseRecord* ReadMultiLayerLandUseEntries(DiagnosticsStream& diag,
                                                      const NextLine& nextLine);
void MultiLayerLandUseTableRelease(MultiLayerLandUseRecord*& table);

}  // namespace hydmo
