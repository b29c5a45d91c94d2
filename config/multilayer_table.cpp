/*
 * Turns the lines of a multi-layer land-use section into an array of records. After the count,
 * each entry is either a single line without layer codes or a block, whose lines are joined up to
 * the closing brace and parsed by ReadBlock, with ReadValueList taking the layer codes. Entries
 * are compared as they arrive, because they must all have the same number of layers. Bad input
 * writes a FATAL entry and leaves through ThrowExitCode, so a caller gets a complete table or
 * none.
 */
#include "config/multilayer_table.h"

#include <memory>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/number_text.h"
#include "core/time_series.h"

namespace hydmo {

namespace {

// A longer name ends the run; it is not cut to fit.
constexpr std::size_t kMaxNameLength = 199;

}  // namespace

int ReadValueList(const std::string& text, const std::string& key, std::vector<int>& values,
                  std::string* refused) {
  values.assign(1, 0);
  const std::size_t keyPos = text.find(key);
  if (keyPos == std::string::npos) return 0;
  const std::size_t eq = text.find('=', keyPos + key.size());
  if (eq == std::string::npos) return 0;
  const std::size_t semicolon = text.find(';', eq + 1);
  if (semicolon == std::string::npos) return 0;
  std::vector<std::string> pieces;
  Tokenize(text.substr(eq + 1, semicolon - eq - 1), kListSeparators, pieces);
  for (const std::string& piece : pieces) {
    int value = 0;
    const ScanResult read = ReadNumber(piece, value);
    if (read == ScanResult::kRefused) {
      if (refused != nullptr) *refused = piece;
      // Numbers taken before the refused piece are dropped as well: "11, 12abc" leaves {0}, not
      // {1, 11}.
      values.assign(1, 0);
      return -1;
    }
    if (read == ScanResult::kRead) values.push_back(value);
  }
  // Element 0 has been a placeholder since the assign above, so the size is one more than the
  // count: "11, 25" gives size 3 and values {2, 11, 25}.
  values[0] = static_cast<int>(values.size()) - 1;
  return values[0];
}

void MultiLayerLandUseRecord::FailValue(DiagnosticsStream& diag, const char* key,
                                        const std::string& value, const char* refusal) const {
  diag << "FATAL: multilayer_landuse_table code " << code_ << ": the value of " << key << " ("
       << value << ") " << refusal << kEndEntry;
  ThrowExitCode(exit_codes::kMultiLayerEntry);
}

void MultiLayerLandUseRecord::FailBlock(DiagnosticsStream& diag, const std::string& block) const {
  diag << "FATAL: multilayer_landuse_table code " << code_
       << ": some parameters could not be read\n"
       << block << kEndEntry;
  ThrowExitCode(exit_codes::kMultiLayerEntry);
}

void MultiLayerLandUseRecord::ReadBlock(DiagnosticsStream& diag, const std::string& block) {
  if (block.find("Landuse_Layers") == std::string::npos) {
    diag << "FATAL: multiple landuse table: parameter Landuse_Layers not found " << block
         << kEndEntry;
    ThrowExitCode(exit_codes::kMultiLayerNoLayers);
  }

  WordReader head(block);
  int code = 0;
  std::string name;
  // Read into a local first: if this fails, code_ still holds the entry's position set by the
  // caller, and the message names that.
  if (head.Number(code) != ScanResult::kRead) FailBlock(diag, block);
  code_ = code;
  codeAsRead_ = code;
  // The name is one word; a brace written right after it does not belong to it.
  if (!head.Word(name)) FailBlock(diag, block);
  name = name.substr(0, name.find('{'));
  // Nothing is left of a word that begins with the brace, so a block without a name fails here.
  if (name.empty() || name.size() > kMaxNameLength) FailBlock(diag, block);
  name_ = name;

  std::vector<int> codes;
  std::string refused;
  // Below 1 covers both an empty list (0) and a refused piece (-1); only the latter fills refused,
  // which selects the more precise message.
  if (ReadValueList(block, "Landuse_Layers", codes, &refused) < 1) {
    if (!refused.empty()) FailValue(diag, "Landuse_Layers", refused, RefusalOf(code, refused));
    FailBlock(diag, block);
  }
  // Both copies keep the count in element 0, so layer i is at index i. SetLayerCode changes only
  // the first copy.
  layerCodes_ = codes;
  layerCodesAsRead_ = codes;
  layerCount_ = codes[0];

  // Without a number the value reads as 0, as a C scan of the value would leave it; a value
  // that only begins like a number ("0,5") ends the run.
  auto readReal = [&](const char* key, double& target) {
    const std::size_t keyPos = block.find(key);
    // An absent key is no error: the member keeps its default, 0.3 for k_extinct and 10 for
    // LAI_scale.
    if (keyPos == std::string::npos) return;
    const std::size_t eq = block.find('=', keyPos);
    // A missing "=" is passed on as npos, so one test below catches both cases. Searching from
    // npos + 1 would wrap round to the start of the block.
    const std::size_t semicolon = eq == std::string::npos ? eq : block.find(';', eq + 1);
    if (semicolon == std::string::npos) FailBlock(diag, block);
    const std::string value = block.substr(eq + 1, semicolon - eq - 1);
    target = 0;
    if (ReadNumber(value, target) == ScanResult::kRefused)
      FailValue(diag, key, value, RefusalOf(target, value));
  };
  readReal("k_extinct", kExtinct_);
  readReal("LAI_scale", laiScale_);
}

MultiLayerLandUseRecord* ReadMultiLayerLandUseEntries(DiagnosticsStream& diag,
                                                      const NextLine& nextLine) {
  const int n = ReadTableCountOrFail(diag, nextLine, "number of multilayer landuse types",
                                     "[multilayer_landuse]");
  // Entries are collected first so that a count larger than the section costs no
  // memory before the end of the file is met.
  std::vector<MultiLayerLandUseRecord> entries;
  std::string line;
  for (int i = 1; i <= n; ++i) {
    MultiLayerLandUseRecord record;
    // Provisional code: ReadBlock replaces it with the one in the text, while an entry without a
    // block keeps its position i.
    record.SetCode(i);
    if (!nextLine(line)) {
      diag << "FATAL: multilayer_landuse_table code " << i
           << ": some parameters could not be read\n"
           << "(end of file before entry " << i << " of " << n << ")" << kEndEntry;
      ThrowExitCode(exit_codes::kMultiLayerEntry);
    }
    // The key is looked for only on an entry's first line. A line without it is a complete entry
    // with the default single layer and kNoCode.
    if (line.find("Landuse_Layers") != std::string::npos) {
      std::string block = line;
      // Only the line just added can hold the closing brace: the search stays linear.
      std::string next = line;
      while (next.find('}') == std::string::npos) {
        if (!nextLine(next)) {
          diag << "FATAL: multilayer_landuse_table code " << i
               << ": some parameters could not be read\n"
               << block << "(end of file before \"}\")" << kEndEntry;
          ThrowExitCode(exit_codes::kMultiLayerEntry);
        }
        block += next;
      }
      record.ReadBlock(diag, block);
    }
    // Comparing neighbours is enough, since the previous entry already matched its own
    // predecessor. The first entry has none, and back() needs a non-empty vector.
    if (i >= 2) {
      const MultiLayerLandUseRecord& previous = entries.back();
      if (record.GetLayerCount() != previous.GetLayerCount()) {
        diag << "FATAL: \nThe numbers of landuse layers has to be equal for all multilayer-landuse "
                "types\n(here: multilayer-landuse type "
             << record.GetCode() << ": " << record.GetLayerCount()
             << " layers, but multilayer-landuse type " << previous.GetCode() << ": "
             << previous.GetLayerCount() << " layers)\n\n"
             << kEndEntry;
        ThrowExitCode(exit_codes::kMultiLayerCounts);
      }
    }
    entries.push_back(std::move(record));
  }

  // Records are 1-based: a count of 3 gives four records, and entries[0] moves to table[1].
  auto table = std::make_unique<MultiLayerLandUseRecord[]>(static_cast<std::size_t>(n) + 1);
  table[0].SetCode(n);
  for (int i = 1; i <= n; ++i) table[i] = std::move(entries[i - 1]);
  // Ownership passes to the caller as a raw array, which needs delete[], as in
  // MultiLayerLandUseTableRelease.
  return table.release();
}

MultiLayerLandUseRecord* ReadMultiLayerLandUseEntries(DiagnosticsStream& diag, std::FILE* file) {
  return ReadMultiLayerLandUseEntries(diag, LinesOf(file));
}

MultiLayerLandUseRecord* ReadMultiLayerLandUseEntries(DiagnosticsStream& diag,
                                                      std::istream& section) {
  return ReadMultiLayerLandUseEntries(diag, LinesOf(section));
}

void MultiLayerLandUseTableRelease(MultiLayerLandUseRecord*& table) {
  delete[] table;
  // The caller's pointer is cleared through the reference, so a repeated release deletes null,
  // which does nothing.
  table = nullptr;
}

}  // namespace hydmo
