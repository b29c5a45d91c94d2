/*
 * Turns one joined routing description into numbers by moving a cursor through its text. The
 * functions at the end sort and count by keyword; ParseDescriptionText runs a DescriptionParser,
 * whose Parse reads the TG head and then the OL, SUMTRIB and ZL entries in separate passes. The
 * helpers share the cursor pos and leave it behind what they read, so their calls have to follow
 * the order of the text. AL and SP entries are counted here but not read.
 */
#include "routing/routing_description_text.h"

#include <cctype>
#include <cstring>
#include <sstream>
#include <string_view>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/number_text.h"
#include "core/text_lines.h"
#include "routing/element_text.h"
#include "routing/fatal_entry.h"

namespace hydmo {

namespace {

// The keywords besides TG, which starts a new description. CountElements counts the same five, so
// a further element kind belongs in both places.
constexpr const char* kContinuing[] = {"SUMTRIB", "OL", "AL", "ZL", "SP"};
// Where a SUMTRIB entry's codes end and its values begin.
constexpr const char* kValuesStart = " (k";

bool Holds(const std::string& text, const char* token) {
  return text.find(token) != std::string::npos;
}

// May leave pos at text.size(). The cast is needed because std::isspace is undefined for negative
// char values.
void SkipBlanks(const std::string& text, std::size_t& pos) {
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
}

// A code ends at a blank, at one of "&,;(){}=" or at the next keyword.
bool EndsCode(std::string_view text, std::size_t at) {
  return std::strchr("&,;(){}=", text[at]) != nullptr || StartsRoutingKeyword(text.substr(at));
}

// A code at pos (blanks skipped first), wholly a whole number ("7" of "7&10", not "7x");
// pos moves behind it.
bool ReadInt(const std::string& text, std::size_t& pos, int& value) {
  std::string word;
  return ScanNumberWord(text, pos, value, word, EndsCode) == ScanResult::kRead;
}

// The blank-separated word at pos; pos moves behind it.
std::string ReadWord(const std::string& text, std::size_t& pos) {
  SkipBlanks(text, pos);
  const std::size_t from = pos;
  while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  return text.substr(from, pos - from);
}

// Characters that may stand between a code or value and the key of the next value.
bool SeparatesValues(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || std::strchr(",;()", c) != nullptr;
}

// The number after the next "=" from pos (ScanElementNumber); pos moves behind it when it is
// read. key receives the word before that "=", as the text names the value, and stray what
// stands between pos and that word apart from SeparatesValues characters.
ScanResult NumberAfterEquals(const std::string& text, std::size_t& pos, double& value,
                             std::string& word, std::string& key, std::string& stray) {
  word.clear();
  key.clear();
  stray.clear();
  const std::size_t eq = text.find('=', pos);
  if (eq == std::string::npos) return ScanResult::kNone;
  // Walks back from "=" over blanks and then over the key, but not beyond pos, so the previous
  // value cannot become part of the key. In ", kv = 3" with pos at the comma the key is "kv".
  std::size_t keyEnd = eq;
  while (keyEnd > pos && std::isspace(static_cast<unsigned char>(text[keyEnd - 1]))) --keyEnd;
  std::size_t keyStart = keyEnd;
  while (keyStart > pos && !SeparatesValues(text[keyStart - 1])) --keyStart;
  key = text.substr(keyStart, keyEnd - keyStart);
  // Trims separators from both ends of what stands before the key. For " 7, kv = 1" stray becomes
  // "7"; for ", kv = 1" from reaches keyStart and stray is empty.
  std::size_t from = pos;
  while (from < keyStart && SeparatesValues(text[from])) ++from;
  std::size_t to = keyStart;
  while (to > from && SeparatesValues(text[to - 1])) --to;
  stray = text.substr(from, to - from);
  std::size_t p = eq + 1;
  const ScanResult read = ScanElementNumber(text, p, value, word);
  if (read == ScanResult::kRead) pos = p;
  return read;
}

// Reads one description. Text and codes are held by reference and have to outlive the parser; tg_
// is set by Parse and names the subbasin in the helpers' messages.
class DescriptionParser {
 public:
  DescriptionParser(const std::string& text, const DescriptionCodes& codes,
                    DiagnosticsStream* diagnostics)
      : text_(text), codes_(codes), diagnostics_(diagnostics) {}

  // Repeats each pass as often as CountElements found its keyword. An entry needs its full set of
  // values: if "OL 3" lacks its AE and "OL 4 (kh = 1" follows, the tenth lookup meets the key "kh"
  // instead of "AE" and fails, so no number is borrowed from the next entry.
  ParsedDescription Parse() {
    ParsedDescription d;
    d.elements = CountElements(text_);
    std::size_t pos = text_.find("TG");
    if (pos == std::string::npos)
      Fail("no \"TG\" in the routing description", exit_codes::kControlFileKey);
    pos += 2;
    if (!ReadInt(text_, pos, d.subbasinCode))
      Fail("no subbasin code after \"TG\" in the routing description \"" + Excerpt(pos) + "\"",
           exit_codes::kControlFileKey);
    tg_ = d.subbasinCode;
    if (!codes_.isSubbasin(tg_))
      Fail("there is no subbasin with code " + std::to_string(tg_), exit_codes::kRoutingCode);
    // AE has to come before AErel, since the second search starts where the first stopped. "TG 7
    // AE = 12.5, AErel = 1" gives area 12.5 and factor 1.
    d.area = Value(pos, "TG", tg_, "the catchment area", "AE");
    d.flowFactor = Value(pos, "TG", tg_, "the flow factor", "AErel");

    for (int i = 1; i <= d.elements.tributaryChannels; ++i) {
      pos = Find("OL", pos, i);
      ChannelEntry entry;
      entry.code = Code(pos, "OL");
      CheckTributary(entry.code, i, true);
      ReadValues(pos, "OL", i, entry);
      d.tributaries.push_back(entry);
    }

    // Back to the start, because SUMTRIB entries may stand before or among the OL entries. The
    // result groups entries by kind and keeps text order within a kind.
    pos = 0;
    // Entry numbers in messages run on across the kinds: after two OL entries the first SUMTRIB is
    // entry 3, and with one SUMTRIB the first ZL is entry 4.
    const int first = d.elements.tributaryChannels;
    for (int i = 1; i <= d.elements.joinedChannels; ++i) {
      pos = Find("SUMTRIB", pos, first + i);
      ChannelEntry entry;
      entry.code = Code(pos, "SUMTRIB");
      CheckTributary(entry.code, first + i, false);
      // Marks where the loop over "&" stops. If no " (k" follows, the next "=" serves; if that is
      // missing too, ReadValues finds no value and fails.
      std::size_t end = text_.find(kValuesStart, pos);
      if (end == std::string::npos) end = text_.find('=', pos);
      // Without a further "&" find gives npos, the largest std::size_t, which is not below end, so
      // the loop stops. "SUMTRIB 3&4&5 (kh = 1" leaves 3 in entry.code and 4 and 5 in joinedCodes.
      for (std::size_t amp = text_.find('&', pos); amp < end; amp = text_.find('&', pos)) {
        pos = amp + 1;
        int code = 0;
        if (!ReadInt(text_, pos, code))
          Fail("no subbasin code after \"&\" in the SUMTRIB entry of subbasin " +
                   std::to_string(tg_),
               exit_codes::kRoutingCode);
        // Tested before the code is added: nine codes after "&" pass and the tenth fails, which
        // makes ten with the first code of the entry.
        if (static_cast<int>(entry.joinedCodes.size()) == kMaxJoinedCodes)
          Fail("SUMTRIB entry " + std::to_string(first + i) + " of subbasin " +
                   std::to_string(tg_) + " joins more than " + std::to_string(kMaxJoinedCodes) +
                   " codes with \"&\" (at most " + std::to_string(kMaxJoinedCodes) + ")",
               exit_codes::kRoutingCode);
        CheckTributary(code, first + i, false);
        entry.joinedCodes.push_back(code);
      }
      ReadValues(pos, "SUMTRIB", first + i, entry);
      d.joined.push_back(entry);
    }

    pos = 0;
    const int channels = d.elements.tributaryChannels + d.elements.joinedChannels;
    for (int i = 1; i <= d.elements.inflows; ++i) {
      pos = Find("ZL", pos, channels + i);
      InflowEntry entry;
      entry.values = {};
      InflowSource& s = entry.source;
      s.code = Code(pos, "ZL");
      s.start = codes_.start;
      // With the next test this keeps the code in 1..inflowTotal: of three inflows, code 4 fails
      // here and code 0 below.
      if (s.code > codes_.inflowTotal)
        Fail("there is/are only " + std::to_string(codes_.inflowTotal) +
                 " inflow(s) for the entire basin,\n but the codes ranges from 1 to at least " +
                 std::to_string(s.code) + "! in " + codes_.controlFileName,
             exit_codes::kInflowCode);
      if (s.code < 1)
        Fail("inflow code " + std::to_string(s.code) + " of subbasin " + std::to_string(tg_) +
                 " is below 1; inflow codes range from 1 to the number of inflows",
             exit_codes::kInflowCode);
      // The first "=" behind the code introduces the mode, as in "ZL 2 = constant 0.5 (kh = 1.5,".
      // If it is left out, the "=" of kh is taken instead, "1.5," is read as the mode and the
      // entry is refused.
      const std::size_t eq = text_.find('=', pos);
      if (eq == std::string::npos)
        Fail("no \"=\" and mode after inflow ZL " + std::to_string(s.code) + " of subbasin " +
                 std::to_string(tg_),
             exit_codes::kInflowCode);
      pos = eq + 1;
      const std::string mode = ReadWord(text_, pos);
      if (mode.size() > kInflowModeLimit)
        Fail("the modus \"" + mode + "\" is not supported for inflow " + std::to_string(s.code),
             exit_codes::kInflowCode);
      std::string word;
      if (mode == "constant") {
        s.mode = InflowMode::kConstant;
        // The discharge follows the mode word without a key or "=" of its own, hence the plain
        // scan instead of Value.
        const ScanResult read = ScanElementNumber(text_, pos, s.constantValue, word);
        if (read == ScanResult::kNone)
          Fail("no discharge after \"constant\" for inflow " + std::to_string(s.code) +
                   " of subbasin " + std::to_string(tg_),
               exit_codes::kInflowCode);
        if (read == ScanResult::kRefused)
          Fail("the discharge after \"constant\" for inflow " + std::to_string(s.code) +
                   " of subbasin " + std::to_string(tg_) + " is not a number: \"" + word + "\"",
               exit_codes::kInflowCode);
      } else if (mode == "intern") {
        s.mode = InflowMode::kIntern;
      } else if (mode == "extern") {
        s.mode = InflowMode::kExtern;
        // The name ends at the first blank and so cannot contain one: "my file.txt 2 1" gives the
        // name "my", and "file.txt" then fails as the row.
        s.fileName = ReadWord(text_, pos);
        if (s.fileName.empty() || s.fileName.size() > kInflowFileLimit)
          Fail("the file name of extern inflow " + std::to_string(s.code) + " of subbasin " +
                   std::to_string(tg_) + " is missing or longer than " +
                   std::to_string(kInflowFileLimit) + " characters",
               exit_codes::kInflowCode);
        for (int* target : {&s.firstRow, &s.column}) {
          const ScanResult read = ScanElementInteger(text_, pos, *target, word);
          if (read == ScanResult::kNone)
            Fail("the row and the column after the file name " + s.fileName + " of extern inflow " +
                     std::to_string(s.code) + " are missing",
                 exit_codes::kInflowCode);
          if (read == ScanResult::kRefused)
            Fail(std::string(target == &s.firstRow ? "the row" : "the column") +
                     " after the file name " + s.fileName + " of extern inflow " +
                     std::to_string(s.code) + " is not a whole number: \"" + word + "\"",
                 exit_codes::kInflowCode);
        }
      } else {
        Fail("the modus \"" + mode + "\" is not supported for inflow " + std::to_string(s.code),
             exit_codes::kInflowCode);
      }
      // File name, row and column belong to extern inflows; the other modes carry an empty name
      // and zeros, whatever InflowSource starts with.
      if (s.mode != InflowMode::kExtern) {
        s.fileName.clear();
        s.firstRow = 0;
        s.column = 0;
      }
      // ReadValues fills a ChannelEntry, so the inflow borrows one, with its code for the
      // messages, and keeps just the parameters.
      ChannelEntry values;
      values.code = s.code;
      ReadValues(pos, "ZL", channels + i, values);
      entry.values = values.values;
      d.inflows.push_back(entry);
    }
    return d;
  }

 private:
  [[noreturn]] void Fail(const std::string& message, int code) const {
    ThrowFatalEntry(diagnostics_, message, code);
  }

  // pos may equal text_.size(), which gives an empty excerpt; beyond that substr would throw
  // std::out_of_range.
  std::string Excerpt(std::size_t pos) const { return text_.substr(pos, 40); }

  std::size_t Find(const char* key, std::size_t from, int entry) const {
    const std::size_t at = text_.find(key, from);
    if (at == std::string::npos)
      Fail(std::string("routing description of subbasin ") + std::to_string(tg_) + ": entry " +
               std::to_string(entry) + " (\"" + key + "\") not found",
           exit_codes::kControlFileKey);
    return at + std::strlen(key);
  }

  int Code(std::size_t& pos, const char* key) const {
    int code = 0;
    if (!ReadInt(text_, pos, code))
      Fail(std::string("routing description of subbasin ") + std::to_string(tg_) +
               ": no code after \"" + key + "\" (\"" + Excerpt(pos) + "\")",
           exit_codes::kControlFileKey);
    return code;
  }

  // A value is one decimal number as a whole: "3,5" or "0.001x" read up to their first
  // stray character would give the channel another value. Its key is the one expected at
  // its place and only blanks, "," and brackets stand before it: values taken by position
  // whatever their keys, "kv = 3, kh = 12" gave the main channel the flood plain's
  // constant, and a stray "= 4" shifted every later value.
  double Value(std::size_t& pos, const char* key, int code, const char* what,
               const char* expected) const {
    double value = 0;
    std::string word, name, stray;
    const ScanResult read = NumberAfterEquals(text_, pos, value, word, name, stray);
    const std::string element = std::string("routing description of subbasin ") +
                                std::to_string(tg_) + ": " + what + " of " + key + " " +
                                std::to_string(code);
    // The order of the tests decides the message. A missing number comes first, because without an
    // "=" the key is empty too and would be blamed. The key comes before the number, so "kv = x"
    // in place of kh is reported as a wrong key.
    if (read == ScanResult::kNone && word.empty())
      Fail(element + " is missing: no number after the next \"=\"", exit_codes::kControlFileKey);
    if (name != expected)
      Fail(element + ": the key before the next \"=\" is " +
               (name.empty() ? std::string("missing") : "\"" + name + "\"") + ", not \"" +
               expected + "\"",
           exit_codes::kControlFileKey);
    if (!stray.empty())
      Fail(element + ": \"" + stray + "\" stands before its key \"" + expected +
               " =\" (only blanks, \",\" and brackets may separate the values)",
           exit_codes::kControlFileKey);
    if (read != ScanResult::kRead)
      Fail(element + " (\"" + name + " =\") is not a number: \"" + word + "\"",
           exit_codes::kControlFileKey);
    return value;
  }

  // The ten values of element number (its code in entry). A storage constant of 0 takes
  // its default (no retention); below 0 it is no storage. A channel has a width, depth,
  // roughness, slope and length above 0: water cannot flow through less.
  void ReadValues(std::size_t& pos, const char* key, int number, ChannelEntry& entry) const {
    // kNames, fields and kKeys run in parallel, in the order the text has to give the values. The
    // tests on k rely on that order too: 0 and 1 are the storage constants, 9 is the catchment
    // area.
    static constexpr const char* kNames[10] = {"storage constant of the main channel",
                                               "storage constant of the flood plains",
                                               "width of the main channel",
                                               "width of the flood plains",
                                               "depth of the main channel",
                                               "Manning coefficient of the main channel",
                                               "Manning coefficient of the flood plains",
                                               "slope",
                                               "channel length",
                                               "catchment area"};
    ChannelParameters& c = entry.values;
    double* fields[10] = {&c.storageConstantMain,
                          &c.storageConstantFloodPlain,
                          &c.mainWidth,
                          &c.floodPlainWidth,
                          &c.mainDepth,
                          &c.mainRoughness,
                          &c.floodPlainRoughness,
                          &c.slope,
                          &c.length,
                          &c.catchmentArea};
    static constexpr const char* kKeys[10] = {"kh", "kv", "Bh", "Bv", "Th",
                                              "Mh", "Mv", "I",  "L",  "AE"};
    // The ten values are read before their ranges are tested, so a malformed later value is
    // reported ahead of a negative earlier one.
    for (int k = 0; k < 10; ++k) *fields[k] = Value(pos, key, entry.code, kNames[k], kKeys[k]);
    for (int k = 0; k < 9; ++k) {
      const double v = *fields[k];
      const bool storage = k < 2;
      // Asks for the good case, so a NaN, which fails both comparisons, ends in the message. A
      // storage constant of 0 passes, a width of 0 does not.
      if (storage ? v >= 0 : v > 0) continue;
      std::ostringstream text;
      text << "routing description of subbasin " << tg_ << ", element " << number << " (" << key
           << " " << entry.code << "): the " << kNames[k] << " " << v
           << (storage ? " is negative (0 means no retention)" : " is not above 0");
      Fail(text.str(), exit_codes::kControlFileKey);
    }
  }

  void CheckTributary(int code, int entry, bool lineEnd) const {
    if (!codes_.isSubbasin(code))
      Fail("there cant be a tributary with code " + std::to_string(code) +
               " for no subbasin (according to zones)" + (lineEnd ? "\n" : ""),
           exit_codes::kRoutingCode);
    if (code == tg_)
      Fail("subbasin " + std::to_string(tg_) + ": code of tributary " + std::to_string(entry) +
               " (" + std::to_string(code) +
               ") is equal to subbasin code!\nIt is not allowed to rout the outflow of a "
               "subbasin back into \nthe same subbasin. Use a reservoir instead." +
               (lineEnd ? "\n" : ""),
           exit_codes::kRoutingCode);
  }

  const std::string& text_;
  const DescriptionCodes& codes_;
  DiagnosticsStream* diagnostics_;
  int tg_ = 0;
};

}  // namespace

// An empty token gives 0, since find would match it at each position. Matches may overlap: "&&&"
// holds "&&" twice.
int CountToken(const std::string& text, const std::string& token) {
  if (token.empty()) return 0;
  int count = 0;
  for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + 1))
    ++count;
  return count;
}

bool HoldsRoutingKeyword(const std::string& line) {
  for (const char* key : kRoutingKeywords)
    if (Holds(line, key)) return true;
  return false;
}

// TG is tested first, so a line with both "TG 5" and "OL 3" starts a description of its own.
bool ContinuesDescription(const std::string& line) {
  if (Holds(line, "TG")) return false;
  for (const char* key : kContinuing)
    if (Holds(line, key)) return true;
  return false;
}

// Goes on to later matches when no digit follows the first: in "OLD OL 3" the first OL meets "D",
// the second gives true. A sign is no digit, so "OL -3" is not an entry.
bool HoldsRoutingEntry(const std::string& line) {
  for (const char* key : kRoutingKeywords) {
    for (std::size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
      std::size_t pos = at + std::strlen(key);
      SkipBlanks(line, pos);
      if (pos < line.size() && std::isdigit(static_cast<unsigned char>(line[pos]))) return true;
    }
  }
  return false;
}

// A blank or empty line gives npos and therefore false, which also keeps line[first] in range.
bool OpensSection(const std::string& line) {
  const std::size_t first = line.find_first_not_of(" \t");
  return first != std::string::npos && line[first] == '[';
}

bool ReadDescriptionLine(std::FILE* file, std::string& line, DiagnosticsStream* diagnostics) {
  bool tooLong = false;
  // The limit counts the newline.
  if (!ReadBoundedLineWithEnd(file, line, kDescriptionLineLimit - 1, tooLong)) return false;
  if (tooLong)
    ThrowFatalEntry(diagnostics,
                    "string is too long (max. " + std::to_string(kDescriptionLineLimit + 1) +
                        " chars):\n" + line,
                    exit_codes::kRoutingLineTooLong);
  return true;
}

// The counts for OL, SUMTRIB and ZL drive the passes in Parse, so these keywords have to introduce
// entries wherever they occur; one inside a file name is counted as well.
SubbasinRoutingElements CountElements(const std::string& text) {
  SubbasinRoutingElements e;
  e.tributaryChannels = CountToken(text, "OL");
  e.joinedChannels = CountToken(text, "SUMTRIB");
  e.joinedCodeCount = CountToken(text, "&");
  e.inflows = CountToken(text, "ZL");
  e.abstractions = CountToken(text, "AL");
  e.reservoirs = CountToken(text, "SP");
  return e;
}

ParsedDescription ParseDescriptionText(const std::string& text, const DescriptionCodes& codes,
                                       DiagnosticsStream* diagnostics) {
  return DescriptionParser(text, codes, diagnostics).Parse();
}

}  // namespace hydmo
