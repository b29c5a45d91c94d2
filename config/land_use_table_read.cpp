// Readers of the land-use table: the block entries, the one-line entries and the
// table as a whole.
#include <cctype>
#include <initializer_list>
#include <memory>
#include <type_traits>

#include "config/land_use_table.h"
#include "config/multilayer_table.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/number_text.h"
#include "core/text_lines.h"
#include "core/time_series.h"
#include "core/unknown_key.h"

namespace hydmo {

namespace {

// Longest name either entry form accepts; a name of 200 characters or more fails the entry.
constexpr std::size_t kMaxNameLength = 199;
// Stands for "not given" in nFactor_, nfFreezing_ and nfThawing_, so readers of these fields must
// test for it before calculating with them.
constexpr double kAbsentNFactor = -9999.9;

// The order matters: ReadBlock adds a keyword's position to kVariableDayCount to get the method
// number, so DynamicPhenology_2 at position 2 becomes kVariableDayCount + 2. Inserting or
// reordering keywords shifts the numbers unless the method constants follow.
const char* const kMethodKeywords[] = {"VariableDayCount", "DynamicPhenology_1",
                                       "DynamicPhenology_2", "DynamicPhenology_3",
                                       "DynamicPhenology_4"};

// Every key a block entry may hold, of any method.
constexpr const char* kBlockKeys[] = {
    // scalars
    "method", "RootDist", "TReduWet", "useInternalParameters", "LimitReduWet", "ETPHamonFactor",
    "HReduDry", "StartVegetationPeriodForBalance", "StopVegetationPeriodForBalance",
    "JDVegetationResetForBalance", "JDVegetationWriteForBalance", "IntercepCap",
    "StressFactorDynPhen", "JulDays",
    // phenology
    "F*", "DP1_t1_dorm", "DP1_T_Bf", "JDReset_TStart", "maxStartJDforDP1", "DP2_t0_dorm",
    "DP2_t1_dorm", "DP2_T_Bf", "DP2_T_Bc", "DP2_Par_a", "DP2_Par_b", "DP2_Offset_1", "DP2_Offset_2",
    "DP4_t0_dorm", "DP4_t1_dorm", "DP4_T0", "DP4_T1", "DP4_Par_a", "DP4_Par_b", "DP4_T_xylstop",
    "DP4_t_xs1", "DP4_SPSLF", "ForcingThreshold",
    // lists
    "Albedo", "rsc", "LAI", "Z0", "VCF", "RootDepth", "AltDep", "rs_interception", "rs_evaporation",
    "SoilTillage",
    // surface routing and frozen soil
    "SR_cultivation", "SR_CropDistX", "SR_CropDistY", "SR_K_ST", "SR_C_WR", "SR_rough_coeff1",
    "SR_rough_coeff2", "SR_StemDiameter", "SR_ResidCovrg", "n-factor", "nf_freezing", "nf_thawing"};

// The keys a block entry of the method must hold, in the order they are read.
std::vector<const char*> RequiredBlockKeys(int method, bool dynamicStart) {
  // These four and the seven lists added at the end are needed by every method; the phenology keys
  // between them depend on the method. CheckBlockKeys reports missing keys in this order.
  std::vector<const char*> keys = {"RootDist", "TReduWet", "HReduDry", "JulDays"};
  const auto add = [&keys](std::initializer_list<const char*> more) {
    keys.insert(keys.end(), more);
  };
  if (dynamicStart) add({"F*", "DP1_t1_dorm", "DP1_T_Bf", "JDReset_TStart", "maxStartJDforDP1"});
  if (method == LandUseRecord::kDynamicPhenology2)
    add({"DP2_t0_dorm", "DP2_t1_dorm", "DP2_T_Bf", "DP2_T_Bc", "DP2_Par_a", "DP2_Par_b"});
  if (method == LandUseRecord::kDynamicPhenology3)
    add({"DP1_t1_dorm", "DP1_T_Bf", "JDReset_TStart", "maxStartJDforDP1", "ForcingThreshold"});
  if (method == LandUseRecord::kDynamicPhenology4)
    add({"DP4_t0_dorm", "DP4_t1_dorm", "DP4_T0", "DP4_T1", "DP4_Par_a", "DP4_Par_b",
         "DP4_T_xylstop", "DP4_t_xs1", "DP4_SPSLF"});
  add({"Albedo", "rsc", "LAI", "Z0", "VCF", "RootDepth", "AltDep"});
  return keys;
}

// The keys of the statements of a block, from its opening to its closing brace, in order.
std::vector<std::string> StatementKeys(const std::string& body) {
  // The body must start with its opening brace, which is why the text is taken from position 1. In
  // "{a = 1;}" the closing brace is at 7, so 6 characters, "a = 1;", remain. Without a closing
  // brace the rest of the body is taken.
  const std::size_t close = body.find('}');
  const std::string inner = body.substr(1, close == std::string::npos ? close : close - 1);
  std::vector<std::string> keys;
  for (std::size_t begin = 0; begin < inner.size();) {
    std::size_t end = inner.find(';', begin);
    // The last statement may lack its semicolon; it then runs to the end of the text.
    if (end == std::string::npos) end = inner.size();
    std::string statement = inner.substr(begin, end - begin);
    // For a statement of blanks alone the search gives npos, and the erase empties the whole
    // string.
    statement.erase(0, statement.find_first_not_of(" \t\r\n"));
    const std::string key = KeyOfLine(statement);
    if (!key.empty()) keys.push_back(key);
    begin = end + 1;
  }
  return keys;
}

// Where a key's value stands in a block: absent, found, or found without "=" and ";".
enum class KeyState { kAbsent, kFound, kMalformed };

// Value text of the first occurrence of key: from the first "=" after the key to the
// first ";" after the key.
KeyState FindValue(const std::string& body, const std::string& key, std::string& value) {
  // This is a plain text search, so a key is also found inside a longer key or a value, and the
  // first hit decides. In "LAI 1 2; Z0 = 3;" the first semicolon after LAI comes before the first
  // "=", so LAI is malformed and does not take the value of Z0. The value argument is changed only
  // when the result is kFound.
  const std::size_t keyPos = body.find(key);
  if (keyPos == std::string::npos) return KeyState::kAbsent;
  const std::size_t after = keyPos + key.size();
  const std::size_t eq = body.find('=', after);
  const std::size_t semicolon = body.find(';', after);
  if (eq == std::string::npos || semicolon == std::string::npos || semicolon < eq) {
    return KeyState::kMalformed;
  }
  value = body.substr(eq + 1, semicolon - eq - 1);
  return KeyState::kFound;
}

// The items of a list value, split at blanks, tabs and commas.
std::vector<std::string> ListItems(const std::string& value) {
  std::vector<std::string> items;
  Tokenize(value, kListSeparators, items);
  return items;
}

// Day lists (JulDays, SoilTillage): list[1..n] from the items, list[0] = list[n] - 366.
// False when an item is no whole number; refused then receives an item that only begins
// like one.
bool ReadDayList(const std::string& value, std::vector<int>& list, std::string& refused) {
  // The days 15, 100 and 350 give {-16, 15, 100, 350}: slot 0 is the last day moved back by 366,
  // so that a day before the first one also has a predecessor. An empty value succeeds with the
  // single slot 0, so callers have to check the size themselves.
  const std::vector<std::string> items = ListItems(value);
  list.assign(items.size() + 1, 0);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ScanResult read = ReadNumber(items[i], list[i + 1]);
    // Other failures leave refused as it was; FailList takes an empty one as the sign to print the
    // whole block instead of a single item.
    if (read == ScanResult::kRefused) refused = items[i];
    if (read != ScanResult::kRead) return false;
  }
  if (!items.empty()) list[0] = list[items.size()] - 366;
  return true;
}

}  // namespace

// Callers go on without a return after this call and rely on control not coming back, so it has to
// end in the throw. The same holds for the other Fail methods here.
void LandUseRecord::FailBlock(DiagnosticsStream& diag, const std::string& body) const {
  diag << "FATAL: landuse table code " << code_ << ": some values could not be read\n"
       << body << kEndEntry;
  ThrowExitCode(exit_codes::kTableEntry);
}

// Needs method_ to be set, since the required keys depend on it. Unknown keys only draw a warning,
// while missing required keys end the reading. It runs before any value is read, so that the
// report on missing keys comes first.
void LandUseRecord::CheckBlockKeys(DiagnosticsStream& diag, const std::string& body) const {
  // Keys are found by their text anywhere in the block: a statement whose key holds a
  // known key is taken for that key, so only the others go unused.
  const std::string where = "landuse table code " + std::to_string(code_);
  for (const std::string& key : StatementKeys(body)) {
    bool known = false;
    // A match anywhere in the statement's key is enough, in step with the text search of
    // FindValue.
    for (const char* k : kBlockKeys) known = known || key.find(k) != std::string::npos;
    if (!known) WarnUnknownKey(&diag, where, key, kBlockKeys);
  }
  bool complete = true;
  for (const char* key : RequiredBlockKeys(method_, HasDynamicStart())) {
    std::string value;
    // A malformed key counts as present here; the reader of that key fails the block later.
    if (FindValue(body, key, value) != KeyState::kAbsent) continue;
    diag << "FATAL: parameter \"" << key << "\" not found for land use " << code_ << kEndEntry;
    // The loop goes on after a missing key so that one run names all of them; the failure follows
    // after the loop.
    complete = false;
  }
  if (!complete) FailBlock(diag, body);
}

void LandUseRecord::FailList(DiagnosticsStream& diag, const std::string& body, const char* key,
                             const std::string& refused, bool integer) const {
  // Without a refused item there is nothing to quote, so the general message with the whole block
  // is used.
  if (refused.empty()) FailBlock(diag, body);
  diag << "FATAL: landuse table code " << code_ << ": the value \"" << refused << "\" of " << key
       << " " << NumberRefusal(refused, integer, false) << kEndEntry;
  ThrowExitCode(exit_codes::kTableEntry);
}

// Reports a list whose items are all numbers but whose count is wrong. The value is looked up
// again only to be quoted, and its state is not checked because the caller has already found it.
void LandUseRecord::FailListLength(DiagnosticsStream& diag, const std::string& body,
                                   const char* key, int found, int expected, bool perDay) const {
  std::string value;
  FindValue(body, key, value);
  value.erase(0, value.find_first_not_of(" \t\r\n"));
  value.erase(value.find_last_not_of(" \t\r\n") + 1);
  diag << "FATAL: landuse table code " << code_ << ": " << key << " has " << found
       << (found == 1 ? " value" : " values");
  if (perDay) {
    diag << " where JulDays has " << expected << (expected == 1 ? " day" : " days")
         << " (one value per day)";
  } else {
    diag << " where it takes " << expected;
  }
  diag << ": " << value;
  // Items are separated by commas as well: in a list whose items stand apart, a comma between
  // two digits is a decimal comma that made two values of one.
  const bool apart =
      value.find(", ") != std::string::npos || value.find(",\t") != std::string::npos;
  // Starting at 1 and stopping before the last character keeps both neighbours of the comma inside
  // the text. Writing the bound as i + 1 < size also avoids an unsigned underflow for an empty
  // value.
  for (std::size_t i = 1; apart && i + 1 < value.size(); ++i) {
    if (value[i] != ',' || !std::isdigit(static_cast<unsigned char>(value[i - 1])) ||
        !std::isdigit(static_cast<unsigned char>(value[i + 1])))
      continue;
    // In "0,2, 0.3" the comma at 1 stands between digits. No separator precedes it, so npos + 1
    // wraps to 0; the next separator is at 3, and "0,2" is quoted.
    const std::size_t begin = value.find_last_of(" \t,;", i - 1) + 1;
    std::size_t end = value.find_first_of(" \t,;", i + 1);
    if (end == std::string::npos) end = value.size();
    diag << " (\"" << value.substr(begin, end - begin)
         << "\" is two values: write a decimal point)";
    // One example is enough for the message, so later commas of the same kind are not listed.
    break;
  }
  diag << kEndEntry;
  ThrowExitCode(exit_codes::kTableEntry);
}

// Slot 0 is skipped because it only repeats the last value. Both entry readers call this as their
// last step, so errors in reading are reported before a value out of range.
void LandUseRecord::CheckAlbedo(DiagnosticsStream& diag) const {
  // The vegetation cover is bounded to 1 where its grids are made; the albedo is not.
  for (std::size_t i = 1; i < albedo_.size(); ++i) {
    const double v = albedo_[i];
    // Written as a test for the good range, so that a NaN, for which both comparisons are false,
    // is refused too.
    if (v >= 0 && v <= 1) continue;
    diag << "FATAL: landuse table code " << code_ << ": value " << i << " of Albedo (" << v
         << ") lies outside 0 to 1" << kEndEntry;
    ThrowExitCode(exit_codes::kTableEntry);
  }
}

// Used where no single word can be quoted, for example when the line ends too early; the whole
// line is printed instead.
void LandUseRecord::FailOldLine(DiagnosticsStream& diag, const std::string& line) const {
  diag << "FATAL: landuse table code " << code_ << ": some values could not be read\n"
       << line << kEndEntry;
  ThrowExitCode(exit_codes::kTableEntry);
}

void LandUseRecord::FailOldValue(DiagnosticsStream& diag, const std::string& line,
                                 const std::string& word, const char* refusal) const {
  diag << "FATAL: landuse table code " << code_ << ": the value \"" << word << "\" " << refusal
       << "\n"
       << line << kEndEntry;
  ThrowExitCode(exit_codes::kTableEntry);
}

// Returns 1 when the list was read, 0 when the key is absent, -1 when the statement is malformed
// or an item is no number, and -2 when the number of items differs from count. The list is changed
// only on 1, so callers can fill in a default after 0. With count 3, "0.2 0.3 0.4" gives {0.4,
// 0.2, 0.3, 0.4}.
int LandUseRecord::ReadFixPointValues(const std::string& body, const std::string& key,
                                      std::vector<double>& list, int count, std::string* refused,
                                      int* found) {
  std::string value;
  const KeyState state = FindValue(body, key, value);
  if (state == KeyState::kAbsent) return 0;
  if (state == KeyState::kMalformed) return -1;
  const std::vector<std::string> items = ListItems(value);
  std::vector<double> read(items.size() + 1, 0.0);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ScanResult scan = ReadNumber(items[i], read[i + 1]);
    if (scan == ScanResult::kRead) continue;
    if (scan == ScanResult::kRefused && refused != nullptr) *refused = items[i];
    return -1;
  }
  // Set before the count is compared, because the caller needs it for the message that follows a
  // -2.
  if (found != nullptr) *found = static_cast<int>(items.size());
  if (static_cast<int>(items.size()) != count) return -2;
  // Slot 0 repeats the last value, matching slot 0 of the day list, which is the last day one
  // cycle earlier.
  read[0] = read[static_cast<std::size_t>(count)];
  list = std::move(read);
  return 1;
}

// Has to run before the fix-point lists are read, as it sets count_, the length they are checked
// against.
void LandUseRecord::ReadJulDaysTables(DiagnosticsStream& diag, const std::string& body) {
  std::string value;
  if (FindValue(body, "JulDays", value) != KeyState::kFound) FailBlock(diag, body);
  std::string refused;
  if (!ReadDayList(value, julDays_, refused)) FailList(diag, body, "JulDays", refused, true);
  // Slot 0 is not a fix point of its own and is not counted.
  count_ = static_cast<int>(julDays_.size()) - 1;
  // Lookups need at least one fix point.
  if (count_ < 1) FailBlock(diag, body);
  // Starts as an equal copy, so that the days as read stay available in julDays_ beside the
  // shifted ones.
  shiftedJulDays_ = julDays_;
  // This method needs sample days that span the whole year. With 366 as the last day, slot 0
  // becomes 366 - 366 = 0, directly before day 1.
  if (method_ == kDynamicPhenology3) {
    if (julDays_[1] != 1) {
      diag << "FATAL: Error in Landuse Table (Code: " << code_
           << "): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 and not "
           << julDays_[1] << kEndEntry;
      FailBlock(diag, body);
    }
    if (julDays_[count_] != 366) {
      diag << "FATAL: Error in Landuse Table (Code: " << code_
           << "): for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 and not "
           << julDays_[count_] << kEndEntry;
      FailBlock(diag, body);
    }
  }
}

void LandUseRecord::ReadSoilTillage(DiagnosticsStream& diag, const std::string& body) {
  std::string value;
  const KeyState state = FindValue(body, "SoilTillage", value);
  if (state == KeyState::kMalformed) FailBlock(diag, body);
  std::vector<int> days;
  std::string refused;
  if (state == KeyState::kFound && !ReadDayList(value, days, refused))
    FailList(diag, body, "SoilTillage", refused, true);
  // Size 0 means that the key is absent and size 1 that its value holds no items, since
  // ReadDayList adds slot 0. Both count as no tillage, with one -9999 as a placeholder. Unlike the
  // other lists, this one need not match the length of JulDays.
  if (days.size() < 2) {
    soilTillageCount_ = 0;
    soilTillage_.assign(1, -9999);
    return;
  }
  soilTillageCount_ = static_cast<int>(days.size()) - 1;
  soilTillage_ = std::move(days);
}

// Reads an entry of the form: code, name, then "{ key = value; ... }". The statements may stand in
// any order, since each is looked up by key, but the steps here may not: the method decides the
// required keys, and JulDays must be read before the lists. A failure leaves by exception with the
// record partly filled.
void LandUseRecord::ReadBlock(DiagnosticsStream& diag, const std::string& text,
                              const std::string& keyword) {
  // The record keeps the address of the stream, so the stream must outlive any later use through
  // diag_.
  diag_ = &diag;
  method_ = 0;
  for (int m = 0; m < 5; ++m) {
    // A keyword that is not in the table leaves method_ at 0, which fails the block below.
    if (keyword == kMethodKeywords[m]) method_ = kVariableDayCount + m;
  }
  startOffset_ = -1;
  const std::size_t brace = text.find('{');
  // The body keeps its opening brace, as StatementKeys expects; the code and the name stand before
  // it.
  const std::string body = brace == std::string::npos ? std::string() : text.substr(brace);
  if (method_ == 0 || body.empty()) FailBlock(diag, body.empty() ? text : body);

  {
    WordReader head(text);
    int code = 0;
    std::string name;
    if (head.Number(code) != ScanResult::kRead) FailBlock(diag, body);
    code_ = code;
    // The name is one word; a brace written right after it does not belong to it.
    if (!head.Word(name)) FailBlock(diag, body);
    name = name.substr(0, name.find('{'));
    // In "3 {method = ..." the second word is "{method", which the cut at the brace leaves empty,
    // so a missing name is caught here.
    if (name.empty() || name.size() > kMaxNameLength) FailBlock(diag, body);
    name_ = name;
  }

  // Scalars: absent -> false; present, its value wholly one number -> true; else the block
  // fails, naming a value that only begins like a number ("1,5" read up to its comma was 1).
  auto scalar = [&](const char* key, auto& target) {
    std::string value;
    const KeyState state = FindValue(body, key, value);
    if (state == KeyState::kAbsent) return false;
    if (state == KeyState::kMalformed) FailBlock(diag, body);
    const ScanResult read = ReadNumber(value, target);
    if (read != ScanResult::kRead) {
      // Only a value that begins like a number is quoted; otherwise the text stays empty and
      // FailList prints the whole block.
      std::string refused(read == ScanResult::kRefused ? value : std::string());
      refused.erase(0, refused.find_first_not_of(" \t\r\n"));
      refused.erase(refused.find_last_not_of(" \t\r\n") + 1);
      FailList(diag, body, key, refused,
               std::is_same_v<std::remove_reference_t<decltype(target)>, int>);
    }
    return true;
  };
  auto real = [&](const char* key, double& target) { return scalar(key, target); };
  auto integer = [&](const char* key, int& target) { return scalar(key, target); };
  // Present: CheckBlockKeys has named every required key the entry lacks.
  auto requiredPhenology = [&](const char* key, auto& target) {
    bool found;
    // The choice has to be made at compile time: with a plain if, both calls would be compiled,
    // and an int cannot bind to the double& of real, nor a double to the int& of integer.
    if constexpr (std::is_same_v<std::remove_reference_t<decltype(target)>, int>) {
      found = integer(key, target);
    } else {
      found = real(key, target);
    }
    if (!found) FailBlock(diag, body);
  };

  // Placed before the first required read, since each of those would stop at its own key without
  // naming the others.
  CheckBlockKeys(diag, body);

  if (!real("RootDist", rootDist_)) FailBlock(diag, body);
  if (!real("TReduWet", tReduWet_)) FailBlock(diag, body);
  {
    std::string value;
    const KeyState state = FindValue(body, "useInternalParameters", value);
    if (state == KeyState::kMalformed) FailBlock(diag, body);
    if (state == KeyState::kFound) {
      // Text before the first 0 or 1 is skipped, so blanks after the "=" do no harm; a value with
      // neither digit fails.
      const std::size_t first = value.find_first_of("01");
      if (first == std::string::npos) FailBlock(diag, body);
      std::string digits = value.substr(first);
      digits.erase(digits.find_last_not_of(" \t\r\n") + 1);
      int mask = 0;
      // The leftmost digit is the highest of eight bits: "1010" gives 128 + 32 = 160. Digits not
      // written count as 0, and those after the eighth stay in the stored text but do not enter
      // the mask.
      for (std::size_t i = 0; i < digits.size() && i < 8; ++i) {
        if (digits[i] == '1') mask += 128 >> i;
      }
      useInternalParameters_ = digits;
      internalParameterMask_ = mask;
    }
  }
  if (!real("LimitReduWet", limitReduWet_)) limitReduWet_ = 0;
  if (!real("ETPHamonFactor", etpHamonFactor_)) etpHamonFactor_ = 1.0;
  if (!real("HReduDry", hReduDry_)) FailBlock(diag, body);
  if (!integer("StartVegetationPeriodForBalance", startVegetationPeriod_)) {
    startVegetationPeriod_ = 0;
  }
  if (!integer("StopVegetationPeriodForBalance", stopVegetationPeriod_)) {
    stopVegetationPeriod_ = 0;
  }
  // With -1 the entry has no say in the table-wide day, because ReadLandUseEntries takes only
  // values of at least 1.
  if (!integer("JDVegetationResetForBalance", jdVegetationReset_)) jdVegetationReset_ = -1;
  if (!integer("JDVegetationWriteForBalance", jdVegetationWrite_)) jdVegetationWrite_ = -1;
  if (!real("IntercepCap", intercepCap_)) intercepCap_ = -1.0;
  if (!real("StressFactorDynPhen", stressFactorDynPhen_)) stressFactorDynPhen_ = 0;

  ReadJulDaysTables(diag, body);

  if (HasDynamicStart()) {
    startOffset_ = -1;
    // Stays -1 when no day is negative. The first negative day wins, and the last fix point is not
    // looked at: the days 1, 100, -20, -50, 366 give 3.
    movingFixPoint_ = -1;
    requiredPhenology("F*", fStar_);
    requiredPhenology("DP1_t1_dorm", dp1T1Dorm_);
    requiredPhenology("DP1_T_Bf", dp1TBf_);
    requiredPhenology("JDReset_TStart", jdResetTStart_);
    requiredPhenology("maxStartJDforDP1", maxStartJDforDP1_);
    // A negative day marks the fix point that follows the dynamic start.
    for (int i = 1; i <= count_ - 1; ++i) {
      if (julDays_[i] < 0) {
        movingFixPoint_ = i;
        break;
      }
    }
  }
  if (method_ == kDynamicPhenology2) {
    requiredPhenology("DP2_t0_dorm", dp2T0Dorm_);
    requiredPhenology("DP2_t1_dorm", dp2T1Dorm_);
    requiredPhenology("DP2_T_Bf", dp2TBf_);
    requiredPhenology("DP2_T_Bc", dp2TBc_);
    requiredPhenology("DP2_Par_a", dp2ParA_);
    requiredPhenology("DP2_Par_b", dp2ParB_);
    // Unlike other optional keys, a missing offset is reported as information, so that the user
    // learns which default applies.
    auto offset = [&](const char* key, double& target, double fallback) {
      if (real(key, target)) return;
      target = fallback;
      diag << "INFO: parameter \"" << key << "\" not found for land use " << code_
           << "; Using default of " << fallback << kEndEntry;
    };
    offset("DP2_Offset_1", dp2Offset1_, -3.4);
    offset("DP2_Offset_2", dp2Offset2_, 12.0);
  }
  // Uses the same four DP1 fields as the dynamic start, but without F*; its thresholds come as the
  // list ForcingThreshold, read with the other lists below.
  if (method_ == kDynamicPhenology3) {
    requiredPhenology("DP1_t1_dorm", dp1T1Dorm_);
    requiredPhenology("DP1_T_Bf", dp1TBf_);
    requiredPhenology("JDReset_TStart", jdResetTStart_);
    requiredPhenology("maxStartJDforDP1", maxStartJDforDP1_);
  }
  if (method_ == kDynamicPhenology4) {
    requiredPhenology("DP4_t0_dorm", dp4T0Dorm_);
    requiredPhenology("DP4_t1_dorm", dp4T1Dorm_);
    requiredPhenology("DP4_T0", dp4T0_);
    requiredPhenology("DP4_T1", dp4T1_);
    requiredPhenology("DP4_Par_a", dp4ParA_);
    requiredPhenology("DP4_Par_b", dp4ParB_);
    requiredPhenology("DP4_T_xylstop", dp4TXylstop_);
    requiredPhenology("DP4_t_xs1", dp4TXs1_);
    requiredPhenology("DP4_SPSLF", dp4SPSLF_);
  }

  // Lists of count + 1 values.
  // Each list holds one value per day of JulDays, no more and no fewer.
  auto optionalList = [&](const char* key, std::vector<double>& list, double fallback) {
    std::string refused;
    int found = 0;
    const int state = ReadFixPointValues(body, key, list, count_, &refused, &found);
    // A wrong count has its own message, so it must be sorted out before the general test for
    // negative states.
    if (state == -2) FailListLength(diag, body, key, found, count_, true);
    if (state < 0) FailList(diag, body, key, refused);
    // The default also fills slot 0, so a list that is absent has the same count_ + 1 slots as one
    // that was read.
    if (state == 0) list.assign(static_cast<std::size_t>(count_) + 1, fallback);
    return state == 1;
  };
  auto requiredList = [&](const char* key, std::vector<double>& list) {
    // The 0.0 never survives as a value, because an absent list fails the block at once.
    if (!optionalList(key, list, 0.0)) FailBlock(diag, body);
  };
  if (method_ == kDynamicPhenology3) requiredList("ForcingThreshold", forcingThreshold_);
  requiredList("Albedo", albedo_);
  requiredList("rsc", rsc_);
  requiredList("LAI", lai_);
  requiredList("Z0", z0_);
  requiredList("VCF", vcf_);
  requiredList("RootDepth", rootDepth_);
  requiredList("AltDep", altDep_);
  optionalList("rs_interception", rsInterception_, 20.0);
  optionalList("rs_evaporation", rsEvaporation_, 200.0);

  ReadSoilTillage(diag, body);

  {
    std::string value;
    const KeyState state = FindValue(body, "SR_cultivation", value);
    if (state == KeyState::kMalformed) FailBlock(diag, body);
    if (state == KeyState::kAbsent) {
      // An absent key means the same as "other".
      srCultivation_ = 3;
    } else if (value.find("other") != std::string::npos) {
      srCultivation_ = 3;
    } else if (value.find("nonconserving") != std::string::npos) {
      // Must be tested before "conserving", which is part of this word; the other way round,
      // "nonconserving" would be stored as 1.
      srCultivation_ = 2;
    } else if (value.find("conserving") != std::string::npos) {
      srCultivation_ = 1;
    } else {
      diag << "FATAL: no valid value for parameter \"SR_cultivation\" for land use " << code_
           << kEndEntry;
      FailBlock(diag, body);
    }
  }
  if (!real("SR_CropDistX", srCropDistX_)) srCropDistX_ = 0.3;
  if (!real("SR_CropDistY", srCropDistY_)) srCropDistY_ = 0.3;
  if (!real("SR_K_ST", srKST_)) srKST_ = 10;
  if (!real("SR_C_WR", srCWR_)) srCWR_ = 1.5;
  // The list has three values whatever the length of JulDays, hence the fixed count and a message
  // that does not mention days. The reader adds slot 0, so "0.02 0.7 0.1" fills the four slots
  // with 0.1, 0.02, 0.7 and 0.1, while the defaults put 0 there.
  auto roughCoefficients = [&](const char* key, double(&target)[4]) {
    std::vector<double> list;
    std::string refused;
    int found = 0;
    const int state = ReadFixPointValues(body, key, list, 3, &refused, &found);
    if (state == -2) FailListLength(diag, body, key, found, 3, false);
    if (state < 0) FailList(diag, body, key, refused);
    if (state == 1) {
      for (int i = 0; i < 4; ++i) target[i] = list[i];
    } else {
      target[0] = 0;
      target[1] = 0.0198;
      target[2] = 0.712;
      target[3] = 0.142;
    }
  };
  roughCoefficients("SR_rough_coeff1", srRoughCoeff1_);
  roughCoefficients("SR_rough_coeff2", srRoughCoeff2_);
  optionalList("SR_StemDiameter", srStemDiameter_, 0.01);
  optionalList("SR_ResidCovrg", srResidCovrg_, 0.01);
  optionalList("n-factor", nFactor_, kAbsentNFactor);
  if (!real("nf_freezing", nfFreezing_)) nfFreezing_ = kAbsentNFactor;
  if (!real("nf_thawing", nfThawing_)) nfThawing_ = kAbsentNFactor;
  CheckAlbedo(diag);
}

// Gives one-line entries the defaults that ReadBlock uses for absent keys. The lists are sized by
// count_, which must be set before the call.
void LandUseRecord::SetListDefaults() {
  const std::size_t n = static_cast<std::size_t>(count_) + 1;
  srStemDiameter_.assign(n, 0.01);
  srResidCovrg_.assign(n, 0.01);
  nFactor_.assign(n, kAbsentNFactor);
  soilTillage_.assign(1, -9999);
  soilTillageCount_ = 0;
}

// The values have no keys, so the order of the reads below is the format itself: moving one read
// would assign every later value to the wrong field.
void LandUseRecord::ReadOldLine(DiagnosticsStream& diag, const std::string& line, int tableLevel) {
  diag_ = &diag;
  method_ = kOneLine;
  // This form has a fixed four fix points, so the fix-point lists hold five slots, with slot 0
  // repeating the fourth.
  count_ = 4;
  // The values are words of the line, each wholly one number.
  WordReader in(line);
  auto next = [&](auto& target) {
    const ScanResult read = in.Number(target);
    if (read == ScanResult::kRefused)
      FailOldValue(diag, line, in.LastWord(), RefusalOf(target, in.LastWord()));
    if (read != ScanResult::kRead) FailOldLine(diag, line);
  };
  int code = 0;
  next(code);
  code_ = code;
  std::string name;
  if (!in.Word(name) || name.size() > kMaxNameLength) FailOldLine(diag, line);
  name_ = name;
  double albedo = 0;
  next(albedo);
  // The single albedo holds for all fix points, slot 0 included.
  albedo_.assign(5, albedo);

  // Monthly resistances: 0 = December, 1..12 = January..December, 13 = January.
  rsc_.assign(14, 0.0);
  for (int m = 1; m <= 12; ++m) next(rsc_[m]);
  // The extra month at each end lets a lookup step past December or January without wrapping its
  // index.
  rsc_[0] = rsc_[12];
  rsc_[13] = rsc_[1];
  // This form has no separate evaporation resistance and takes over the monthly values, where a
  // block without rs_evaporation gets 200.
  rsEvaporation_ = rsc_;
  rsInterception_.assign(14, 20.0);

  julDays_.assign(5, 0);
  for (int i = 1; i <= 4; ++i) next(julDays_[i]);
  julDays_[0] = julDays_[4] - 366;
  shiftedJulDays_ = julDays_;
  for (std::vector<double>* list : {&lai_, &z0_, &vcf_, &rootDepth_}) {
    list->assign(5, 0.0);
    for (int i = 1; i <= 4; ++i) next((*list)[i]);
    (*list)[0] = (*list)[4];
  }
  // Only level 2 lines carry these two values; at other levels both fields keep what they held
  // before the call.
  if (tableLevel == 2) {
    next(rootDist_);
    next(hReduDry_);
  }
  // A value too many would have moved every later one to the key after its own.
  if (std::string extra; in.Word(extra)) {
    // Code, name and albedo make 3, the resistances 12, JulDays 4 and the four lists 16, together
    // 35; level 2 adds 2. A change to the reads above has to be repeated here and in the message.
    const int expected = tableLevel == 2 ? 37 : 35;
    int found = 0;
    // The line is counted again from its start, so the message gives the total and not just the
    // surplus.
    for (WordReader all(line); all.Word(extra);) ++found;
    diag << "FATAL: landuse table code " << code_ << ": the one-line form has " << found
         << " values where it takes " << expected
         << " (code, name, albedo, 12 rsc, 4 each of JulDays, LAI, Z0, VCF and RootDepth"
         << (tableLevel == 2 ? ", RootDist and HReduDry)\n" : ")\n") << line << kEndEntry;
    ThrowExitCode(exit_codes::kTableEntry);
  }
  tReduWet_ = 0.95;
  limitReduWet_ = 0;
  // Slot 0 equals slot 4, as in the lists that are read.
  altDep_ = {-0.025, 0.025, 0.025, -0.025, -0.025};
  SetListDefaults();
  CheckAlbedo(diag);
}

// Returns an array of n + 1 records, with the entries in 1..n in the order of the section and not
// by their codes. Record 0 is a header: its code is n, and it holds the table-wide reset and write
// days. The caller owns the array and gives it back through LandUseTableRelease.
LandUseRecord* ReadLandUseEntries(DiagnosticsStream& diag, const NextLine& nextLine,
                                  int tableLevel) {
  const int n = ReadTableCountOrFail(diag, nextLine, "number of landuse types", "[landuse_table]");
  // Entries are collected first so that a count larger than the section costs no
  // memory before the end of the file is met.
  std::vector<LandUseRecord> entries;
  std::string line;
  for (int i = 1; i <= n; ++i) {
    LandUseRecord record(i);
    if (!nextLine(line)) {
      diag << "FATAL: landuse table code " << i << ": some values could not be read\n"
           << "(end of file before entry " << i << " of " << n << ")" << kEndEntry;
      ThrowExitCode(exit_codes::kTableEntry);
    }
    const char* keyword = nullptr;
    // A block is recognised by its first line alone, which must hold "method", the opening brace
    // and a method keyword. Any other line goes to the one-line reader.
    if (line.find("method") != std::string::npos && line.find('{') != std::string::npos) {
      for (const char* candidate : kMethodKeywords) {
        if (line.find(candidate) != std::string::npos) {
          keyword = candidate;
          break;
        }
      }
    }
    if (keyword == nullptr) {
      record.ReadOldLine(diag, line, tableLevel);
    } else {
      std::string text = line;
      // Only the line just added can hold the closing brace: the search stays linear.
      std::string next = line;
      while (next.find('}') == std::string::npos) {
        if (!nextLine(next)) {
          // The search cannot fail, since a line without an opening brace never gets this far.
          diag << "FATAL: landuse table code " << i << ": some values could not be read\n"
               << text.substr(text.find('{')) << "(end of file before \"}\")" << kEndEntry;
          ThrowExitCode(exit_codes::kTableEntry);
        }
        text += next;
      }
      record.ReadBlock(diag, text, keyword);
    }
    entries.push_back(std::move(record));
  }

  // The unique_ptr frees the array if anything throws before the release at the end.
  auto table = std::make_unique<LandUseRecord[]>(static_cast<std::size_t>(n) + 1);
  for (int i = 1; i <= n; ++i) table[i] = std::move(entries[i - 1]);
  LandUseRecord& head = table[0];
  head.SetCode(n);
  // These days hold when no entry sets its own.
  int reset = 1;
  int write = 365;
  for (int i = n; i >= 1; --i) {
    // Going from n down to 1 lets the entry with the lowest index have the last word: if entries 2
    // and 5 give 60 and 90, the result is 60.
    if (table[i].GetJDVegetationReset() >= 1) reset = table[i].GetJDVegetationReset();
    if (table[i].GetJDVegetationWrite() >= 1) write = table[i].GetJDVegetationWrite();
  }
  head.SetJDVegetationReset(reset);
  head.SetJDVegetationWrite(write);
  return table.release();
}

LandUseRecord* ReadLandUseEntries(DiagnosticsStream& diag, std::FILE* file, int tableLevel) {
  return ReadLandUseEntries(diag, LinesOf(file), tableLevel);
}

LandUseRecord* ReadLandUseEntries(DiagnosticsStream& diag, std::istream& section, int tableLevel) {
  return ReadLandUseEntries(diag, LinesOf(section), tableLevel);
}

// The array form of delete matches the array made in ReadLandUseEntries. Since the pointer is set
// to null, a second call does nothing.
void LandUseTableRelease(LandUseRecord*& table) {
  delete[] table;
  table = nullptr;
}

}  // namespace hydmo
