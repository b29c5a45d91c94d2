/*
 * Replaces model states by observed ones at the times given in list files: whole grids, with an
 * optional split of snow into liquid and solid parts, and the levels of lakes. The control file's
 * rule blocks are read once at the start; each becomes a rule that opens its list, passes the
 * records before the start date and holds one pending record. In each time step a rule compares
 * the time of that record with the step, applies it when they are equal and reads the next. Grid
 * rules run on every process, reservoir rules on process 0 only, after which the lakes' ponding is
 * scattered. Lists must therefore be in order of time.
 */
#include "routing/data_assimilation.h"

#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <string_view>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/key_value.h"
#include "core/number_text.h"
#include "core/text_lines.h"
#include "routing/assimilated_snow.h"
#include "routing/fatal_entry.h"

namespace hydmo {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kSecondsPerHour = 3600;
// The "hydmo" list header: four lines of four column titles and one entry each.
constexpr std::size_t kHeaderWords = 4 * 5;
constexpr int kRavoHeaderLines = 3;
// Snow water of an assimilated survey: 100 m of water is more than any snow cover holds.
constexpr double kMaxAssimilatedSnow = 1e5;  // mm
// How far an observed lake level may stand above the top of the lake's level/volume table
// (the level of its cells' DEM + MAXPOND) before it is taken for a wrong record.
constexpr double kMaxLevelAboveTop = 10;  // m
// Values at or below this are missing.
constexpr double kMissingAtOrBelow = -9998.9;

const char* const kHead =
    "\n---------------------- error in data assimilation model ------------------- \n";
const char* const kDashLine =
    "\n-----------------------------------------------------------------------\n";

// Writes the date for messages with two digits for month, day and hour, so the year 2003, month 7,
// day 5, hour 9 becomes "2003-07-05 09:00". The fill character stays set for the later fields,
// while the width has to be given again for each.
std::string RecordDate(const ModelDate& d) {
  std::ostringstream s;
  s << d.year << '-' << std::setfill('0') << std::setw(2) << d.month << '-' << std::setw(2) << d.day
    << ' ' << std::setw(2) << d.hour << ":00";
  return s.str();
}

// Whether the (trimmed) text begins with keyword in its first column.
bool BeginsWith(const std::string& text, std::string_view keyword) {
  // A text shorter than the keyword compares as unequal, so no check of its length is needed
  // first.
  return text.compare(0, keyword.size(), keyword) == 0;
}

bool IsBlank(const std::string& line) {
  return line.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The change of brace depth of one line of a rule block.
int DepthChange(const std::string& line) {
  // A line counts for one level at most: "options {" gives 1, "}" gives -1, and a line with both
  // braces gives 0. Rule blocks therefore have to open or close no more than one level per line.
  const bool opens = line.find('{') != std::string::npos;
  const bool closes = line.find('}') != std::string::npos;
  if (opens && !closes) return 1;
  if (closes && !opens) return -1;
  return 0;
}

// The text between the first "{" and the first "}" after it (to the end without one).
std::string BetweenBraces(const std::string& text, std::size_t from = 0) {
  // The first closing brace ends the text even if it belongs to an inner block. For a rule with
  // options, text_ thus runs from the rule's opening brace to the end of the options, and a key
  // placed after the options is not found in it.
  const std::size_t open = text.find('{', from);
  if (open == std::string::npos) return {};
  const std::size_t close = text.find('}', open + 1);
  return text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
}

}  // namespace

// Puts a date on one axis of seconds, so that records, steps and the start date can be compared as
// integers. Hour 24 of a day gives the same value as hour 0 of the next, as 24 * 3600 = 86400. The
// callers in the rules pass the same shift, so it moves the times together and does not change
// which record meets which step.
std::int64_t AssimilationTime(int year, int month, int day, int hour, int shiftHours) {
  return DaysFromCivil(year, month, day) * kSecondsPerDay +
         (std::int64_t{hour} - shiftHours) * kSecondsPerHour;
}

// ---- AssimilationRule ----

AssimilationRule::AssimilationRule(DataAssimilation& owner, Kind kind, const std::string& block)
    : owner_(owner),
      diagnostics_(owner.diagnostics_),
      kind_(kind),
      block_(block),
      text_(BetweenBraces(block)) {}

// Applies at most one record per call. Of two records with the same time, the second is still
// pending at the next step and is then skipped with the warning. Once the list has ended, the
// returned time stays that of the last record.
std::int64_t AssimilationRule::Apply(const ModelDate& date) {
  const std::int64_t now =
      AssimilationTime(date.year, date.month, date.day, date.hour, owner_.shiftHours_);
  // A record that no step met lies between two steps: it cannot be applied at its time.
  while (pending_ && nextTime_ < now) {
    if (diagnostics_ != nullptr)
      *diagnostics_ << "WARNING: data assimilation: the record of " << RecordDate(record_)
                    << " in list file " << listFileName_
                    << " falls between two time steps and is skipped" << kEndEntry;
    ReadOn();
  }
  if (pending_ && nextTime_ == now) {
    // The order is needed: ReadOn overwrites the date and value of the pending record, so that
    // record must be applied first, and the rows to be skipped lie before the next one.
    ApplyRecord();
    SkipAfterApplied();
    ReadOn();
  }
  return nextTime_;
}

// The end of the list clears pending_ for good, and later calls return at once. nextTime_ is then
// left as it was, so it means something only while pending_ is set.
void AssimilationRule::ReadOn() {
  if (!pending_) return;
  if (!ReadRecord()) {
    pending_ = false;
    return;
  }
  nextTime_ = TimeOfRecord();
}

// Called from the constructors of the derived rules, once the list is open and its header read,
// because ReadRecord belongs to them. Records before the start are dropped without a warning; one
// exactly at the start stays pending for the first step. With firstRequired a list without any
// record is an error, otherwise it just leaves the rule idle.
void AssimilationRule::PassRecordsBeforeStart(bool firstRequired) {
  const ModelDate& s = owner_.startDate;
  const std::int64_t start = AssimilationTime(s.year, s.month, s.day, s.hour, owner_.shiftHours_);
  pending_ = ReadRecord();
  if (!pending_ && firstRequired) FailRecord();
  if (pending_) nextTime_ = TimeOfRecord();
  while (pending_ && nextTime_ < start) {
    // The reservoir rules show their way through long lists month by month.
    if (kind_ == Kind::kReservoir && record_.month != lastMonth_) {
      if (diagnostics_ != nullptr) *diagnostics_ << ".";
      lastMonth_ = record_.month;
    }
    ReadOn();
  }
  if (kind_ == Kind::kReservoir && diagnostics_ != nullptr) *diagnostics_ << kEndEntry;
}

std::int64_t AssimilationRule::TimeOfRecord() const {
  return AssimilationTime(record_.year, record_.month, record_.day, record_.hour,
                          owner_.shiftHours_);
}

// Hour 24 is accepted beside hour 0, since AssimilationTime turns it into the start of the next
// day.
bool AssimilationRule::RecordDateValid() const {
  return record_.month >= 1 && record_.month <= 12 && record_.day >= 1 && record_.day <= 31 &&
         record_.hour >= 0 && record_.hour <= 24;
}

// The key is searched as plain text, so it is also found inside a longer word. A missing key and a
// value that is not a whole number end in the same message.
int AssimilationRule::KeyInt(const std::string& text, const std::string& key) {
  if (text.find(key) == std::string::npos) FailKey(key);
  std::string word;
  ParseKeyString(text, key, word);
  int value = 0;
  if (!ParseWholeInt(word, value)) FailKey(key);
  return value;
}

double AssimilationRule::KeyDouble(const std::string& text, const std::string& key) {
  if (text.find(key) == std::string::npos) FailKey(key);
  std::string word;
  ParseKeyString(text, key, word);
  double value = 0;
  if (!ParseDecimal(word, value)) FailKey(key);
  return value;
}

// Unlike the numeric versions, this one has no parser to refuse an empty value, so it tests for
// that itself.
std::string AssimilationRule::KeyWord(const std::string& text, const std::string& key) {
  if (text.find(key) == std::string::npos) FailKey(key);
  std::string word;
  ParseKeyString(text, key, word);
  if (word.empty()) FailKey(key);
  return word;
}

// Reads from the whole block, because text_ already ends at the closing brace of the options.
// Without options the result is empty, and the constructors then ask it for no key.
std::string AssimilationRule::OptionText() const {
  const std::size_t at = text_.find("options");
  if (at == std::string::npos) return {};
  return BetweenBraces(block_, block_.find("options"));
}

void AssimilationRule::FailKey(const std::string& key) const {
  ThrowFatalEntry(diagnostics_,
                  std::string(kHead) + "key \"" + key + "\" missing or without a valid value in " +
                      describedAs_ + kDashLine,
                  exit_codes::kAssimilationRule);
}

void AssimilationRule::FailRecord() const {
  ThrowFatalEntry(diagnostics_,
                  std::string(kHead) + "error reading line " + std::to_string(lineNumber_) +
                      " of input list file " + listFileName_ + " for " + describedAs_ + kDashLine,
                  exit_codes::kAssimilationRule);
}

// Each line of a list file is read through here, so that lineNumber_ in the error messages stays
// right, blank and skipped lines included. A carriage return left by Windows line ends is removed.
bool AssimilationRule::NextLine(std::string& line) {
  if (!std::getline(list_, line)) return false;
  ++lineNumber_;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// Takes the next line that is not blank as year, month, day, hour and value, separated by blanks.
// Further words are ignored, so a file name given as the value cannot contain blanks. False means
// the end of the list; a damaged line does not return but fails.
bool AssimilationRule::ReadListRecord(std::string& value) {
  std::string line;
  do {
    if (!NextLine(line)) return false;
  } while (IsBlank(line));
  std::vector<std::string_view> words;
  SplitWords(line, words);
  if (words.size() < 5) FailRecord();
  int* parts[4] = {&record_.year, &record_.month, &record_.day, &record_.hour};
  for (int k = 0; k < 4; ++k)
    if (!ParseWholeInt(std::string(words[static_cast<std::size_t>(k)]), *parts[k])) FailDate();
  if (!RecordDateValid()) FailDate();
  value = std::string(words[4]);
  return true;
}

bool AssimilationRule::OpenList() {
  list_.open(listFileName_);
  return list_.is_open();
}

// ---- GridAssimilationRule ----

GridAssimilationRule::GridAssimilationRule(DataAssimilation& owner, const std::string& block)
    : AssimilationRule(owner, Kind::kGrid, block) {
  // Set before the first key is read, because FailKey puts this description into its message. The
  // grid's name is added as soon as it is known.
  describedAs_ = "grid-type data assimilation";
  gridName_ = KeyWord(text_, "grid-ID");
  describedAs_ += " in entity " + gridName_;
  if (owner_.FindGrid(gridName_, false) == 0)
    ThrowFatalEntry(diagnostics_,
                    std::string(kHead) + "entity " + gridName_ +
                        " not available as grid in the actual model configuration" + kDashLine,
                    exit_codes::kAssimilationGridMissing);
  gridIndex_ = owner_.RequireGrid(gridName_);
  listFileName_ = KeyWord(text_, "listfilename");

  const std::string options = OptionText();
  // When options are given, both keys must be present. Only the exact word "true" switches one on;
  // any other word leaves it off.
  if (text_.find("options") != std::string::npos) {
    split_ = KeyWord(options, "split-into-liquid-and-solid") == "true";
    weighing_ = KeyWord(options, "weighing-by-glacierized-fraction") == "true";
  }
  if (split_) {
    defaultLiquidPercentage_ = KeyDouble(options, "default-liquid-percentage");
    if (defaultLiquidPercentage_ < 0 || defaultLiquidPercentage_ > 100)
      ThrowFatalEntry(diagnostics_,
                      std::string(kHead) + "default-liquid-percentage of " + describedAs_ +
                          " lies outside 0 to 100" + kDashLine,
                      exit_codes::kAssimilationRule);
    liquidIndex_ =
        RequireOptionGrid(grids::kLiquidSnowStorage, exit_codes::kAssimilationLiquidSnow, false);
    solidIndex_ =
        RequireOptionGrid(grids::kSolidSnowStorage, exit_codes::kAssimilationSolidSnow, false);
  }
  // The glacier grids are looked up whenever the weighing is on, even without the split, although
  // ApplyRecord uses them only together with it.
  if (weighing_) {
    totalOnGlacierIndex_ =
        RequireOptionGrid(grids::kTotalSnowOnGlacier, exit_codes::kAssimilationGlacierGrid, true);
    solidOnGlacierIndex_ = RequireOptionGrid(grids::kSolidSnowOnGlacier,
                                             exit_codes::kAssimilationSolidOnGlacier, true);
    liquidOnGlacierIndex_ = RequireOptionGrid(grids::kLiquidSnowOnGlacier,
                                              exit_codes::kAssimilationLiquidOnGlacier, true);
    glacierizedIndex_ =
        RequireOptionGrid(grids::kGlacierizedCells, exit_codes::kAssimilationGlacierGrid, true);
  }

  if (!OpenList())
    ThrowFatalEntry(diagnostics_,
                    std::string(kHead) + "error opening input list file " + listFileName_ +
                        " for grid-type data assimilation in entity " + gridName_ + kDashLine,
                    exit_codes::kAssimilationListOpen);
  ReadListHeader();
  PassRecordsBeforeStart(false);
}

// Returns a valid index, which is above 0, or ends in the fatal entry, so callers need no check of
// their own. The hint about the glacier model is added for the weighing grids only.
int GridAssimilationRule::RequireOptionGrid(const GridRef& name, int code, bool weighingMessage) {
  const std::string grid = owner_.NameOf(name);
  const int index = owner_.FindGrid(grid, false);
  if (index > 0) return index;
  std::string message = std::string(kHead) + "entity " + grid +
                        " not available as grid in the actual model configuration";
  if (weighingMessage)
    message +=
        "\nset \"weighing-by-glacierized-fraction\" to false when glacier model is inactive \n";
  ThrowFatalEntry(diagnostics_, message + kDashLine, code);
}

// Counts words and not lines: after the title line it reads until 4 * 5 = 20 words have passed.
// Words 5, 10 and 15 are entries and must be numbers; the twentieth may be any text. Whatever
// follows it on the same line is dropped, as the records start on a new line.
void AssimilationRule::ReadListHeader() {
  std::string line;
  if (!NextLine(line)) FailRecord();
  firstHeaderLine_ = line;
  std::size_t words = 0;
  std::vector<std::string_view> split;
  while (words < kHeaderWords) {
    if (!NextLine(line)) FailRecord();
    SplitWords(line, split);
    for (std::string_view w : split) {
      ++words;
      // The entry of each of the first three header lines is a number.
      if (words % 5 == 0 && words < kHeaderWords) {
        double value = 0;
        if (!ParseDecimal(w, value)) FailRecord();
      }
    }
  }
}

// Only the file name is kept here. The grid file itself is opened when its time comes, so a
// missing one shows up at that step and not at the start.
bool GridAssimilationRule::ReadRecord() {
  std::string value;
  if (!ReadListRecord(value)) return false;
  nextFile_ = value;
  return true;
}

// Reads the new grid straight over the model's grid and then checks it. With the split, the liquid
// and solid storages are afterwards brought into line with the new total, cell by cell.
void GridAssimilationRule::ApplyRecord() {
  GridMatrix target = (*owner_.gridTable)[gridIndex_].grid;
  owner_.ReadGrid(nextFile_, target, 0, false);
  // Snow storages take no negative, missing or boundless water; any other grid no missing
  // or infinite value.
  const bool snow = split_ || gridName_ == owner_.NameOf(grids::kTotalSnowStorage) ||
                    gridName_ == owner_.NameOf(grids::kSolidSnowStorage) ||
                    gridName_ == owner_.NameOf(grids::kLiquidSnowStorage);
  if (snow)
    owner_.CheckStateGrid(nextFile_, target, 0, kMaxAssimilatedSnow);
  else
    owner_.CheckStateGrid(nextFile_, target, std::nextafter(kMissingAtOrBelow, 0.0),
                          ModelComponent::kNoUpperBound);
  if (!split_) return;
  const GridTable& table = *owner_.gridTable;
  GridMatrix liquid = table[liquidIndex_].grid;
  GridMatrix solid = table[solidIndex_].grid;
  // These four stay null without the weighing, so the loop may touch them only under the same
  // condition.
  GridMatrix liquidOnGlacier = weighing_ ? table[liquidOnGlacierIndex_].grid : nullptr;
  GridMatrix solidOnGlacier = weighing_ ? table[solidOnGlacierIndex_].grid : nullptr;
  GridMatrix totalOnGlacier = weighing_ ? table[totalOnGlacierIndex_].grid : nullptr;
  GridMatrix glacierized = weighing_ ? table[glacierizedIndex_].grid : nullptr;
  const double p = defaultLiquidPercentage_;
  const bool weighing = weighing_;
  const int first = owner_.geometry.FirstOwnRow;
  const int last = owner_.geometry.LastOwnRow;
  const DataAssimilation& owner = owner_;
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = first; r <= last; ++r) {
    const auto [c1, c2] = ColumnsOfRow(owner.rowColumnRange, r, owner.geometry.ncols);
    for (int c = c1; c <= c2; ++c) {
      // Cells that are not the process's own keep their liquid and solid storages unchanged,
      // though the total grid has been read for them.
      if (!owner.IsOwnCell(r, c)) continue;
      AssimilatedSnowCell cell;
      cell.liquid = liquid[r][c];
      cell.solid = solid[r][c];
      if (weighing) {
        cell.liquidOnGlacier = liquidOnGlacier[r][c];
        cell.solidOnGlacier = solidOnGlacier[r][c];
        cell.totalOnGlacier = totalOnGlacier[r][c];
        cell.glacierized = glacierized[r][c];
      }
      // Works on a copy of the cell's storages, with the observed total from the target grid. The
      // results are written back below, except the glacierized fraction, which is input only. Each
      // thread writes to the cells of its own row, so no locking is needed.
      AssimilateSnowCell(target[r][c], p, weighing, cell);
      liquid[r][c] = cell.liquid;
      solid[r][c] = cell.solid;
      if (weighing) {
        liquidOnGlacier[r][c] = cell.liquidOnGlacier;
        solidOnGlacier[r][c] = cell.solidOnGlacier;
        totalOnGlacier[r][c] = cell.totalOnGlacier;
      }
    }
  }
}

// ---- ReservoirAssimilationRule ----

ReservoirAssimilationRule::ReservoirAssimilationRule(DataAssimilation& owner,
                                                     const std::string& block,
                                                     const std::vector<Reservoir*>& reservoirs)
    : AssimilationRule(owner, Kind::kReservoir, block) {
  describedAs_ = "reservoir-type data assimilation";
  lakeId_ = KeyInt(text_, "lake-ID");
  describedAs_ += " for reservoir " + std::to_string(lakeId_);
  // Takes the first reservoir with the wanted code and steps over empty entries. Only the pointer
  // is kept, so the reservoirs have to live as long as the rule.
  for (Reservoir* r : reservoirs)
    if (r != nullptr && r->Code() == lakeId_) {
      reservoir_ = r;
      break;
    }
  if (reservoir_ == nullptr)
    ThrowFatalEntry(diagnostics_,
                    std::string(kHead) + "reservoir " + std::to_string(lakeId_) +
                        " as defined for data assimilation not found in the actual model "
                        "configuration" +
                        kDashLine,
                    exit_codes::kAssimilationReservoir);
  // Only a lake has a level/volume table; any other reservoir would be emptied.
  if (!reservoir_->IsLake())
    ThrowFatalEntry(diagnostics_,
                    std::string(kHead) + "reservoir " + std::to_string(lakeId_) +
                        " as defined for data assimilation is not a lake: its level cannot be "
                        "set without the lake model" +
                        kDashLine,
                    exit_codes::kAssimilationReservoir);
  averageWaterTable_ = KeyDouble(text_, "AverageWaterTable");
  listFileName_ = KeyWord(text_, "listfilename");

  if (text_.find("options") != std::string::npos) {
    const std::string options = OptionText();
    // The name is searched inside the word, so quotes or other signs around it do no harm. "hydmo"
    // needs no assignment, as it leaves format_ at its initial value; a word containing neither
    // name is refused.
    const std::string format = KeyWord(options, "format");
    if (format.find("ravo") != std::string::npos)
      format_ = Format::kRavo;
    else if (format.find("hydmo") == std::string::npos)
      ThrowFatalEntry(diagnostics_,
                      std::string(kHead) + "for reservoir " + std::to_string(lakeId_) +
                          ": format " + format + "not defined " + kDashLine,
                      exit_codes::kAssimilationReservoir);
    skipRows_ = KeyInt(options, "skiprows");
    if (skipRows_ < 0) FailKey("skiprows");
  }

  if (!OpenList())
    ThrowFatalEntry(diagnostics_,
                    std::string(kHead) + "error opening input list file " + listFileName_ +
                        " for reservoir-type data assimilation for reservoir " +
                        std::to_string(lakeId_) + kDashLine,
                    exit_codes::kAssimilationListOpen);
  std::string line;
  if (format_ == Format::kRavo) {
    // These header lines are skipped without a check of their content, unlike the list header of
    // the other format; only the first is kept.
    for (int k = 0; k < kRavoHeaderLines; ++k) {
      if (!NextLine(line)) FailRecord();
      if (k == 0) firstHeaderLine_ = line;
    }
    // The first record must be there and whole.
    PassRecordsBeforeStart(true);
    return;
  }
  ReadListHeader();
  PassRecordsBeforeStart(false);
}

// Reads the date and level from fixed columns. A line too short to hold the level returns false,
// which ends the list, while a line of full length with a bad date or level is an error. Only the
// first word in the level's columns counts.
bool ReservoirAssimilationRule::ParseRavoLine(const std::string& line) {
  if (line.size() < static_cast<std::size_t>(kLevelColumn + kLevelWidth)) return false;
  const auto number = [&](int column, int width, int& target) {
    if (!ParseLeadingInt(
            line.substr(static_cast<std::size_t>(column), static_cast<std::size_t>(width)), target))
      FailDate();
  };
  number(kYearColumn, 4, record_.year);
  number(kMonthColumn, 2, record_.month);
  number(kDayColumn, 2, record_.day);
  number(kHourColumn, 2, record_.hour);
  if (!RecordDateValid()) FailDate();
  std::vector<std::string_view> words;
  SplitWords(std::string_view(line).substr(kLevelColumn, kLevelWidth), words);
  if (words.empty() || !ParseDecimal(words[0], level_)) FailRecord();
  return true;
}

bool ReservoirAssimilationRule::ReadRecord() {
  std::string line;
  if (format_ == Format::kRavo) {
    // A line too short for its columns ends the list.
    if (!NextLine(line) || !ParseRavoLine(line)) return false;
    return true;
  }
  std::string value;
  if (!ReadListRecord(value)) return false;
  if (!ParseDecimal(value, level_)) FailRecord();
  return true;
}

// The table runs from the highest level at its front to the lowest at its back. With levels from
// 400 m down to 380 m, an observation is accepted from 380 m to 410 m. An empty table gives no
// range, so nothing is checked.
void ReservoirAssimilationRule::CheckLevel() const {
  const LevelVolumeTable& table = reservoir_->LevelVolume();
  if (table.Size() < 1) return;
  const double top = table.levels.front();
  const double bottom = table.levels.back();
  if (level_ >= bottom && level_ <= top + kMaxLevelAboveTop) return;
  std::ostringstream text;
  text << kHead << "lake level " << ExactNumberText(level_) << " m on line " << lineNumber_
       << " of input list file " << listFileName_ << " for " << describedAs_ << " lies outside "
       << ExactNumberText(bottom) << " m (its lowest cell) to "
       << ExactNumberText(top + kMaxLevelAboveTop) << " m (" << kMaxLevelAboveTop
       << " m above the top of its level/volume table)" << kDashLine;
  ThrowFatalEntry(diagnostics_, text.str(), exit_codes::kAssimilationRule);
}

void ReservoirAssimilationRule::FailDate() const {
  ThrowFatalEntry(diagnostics_,
                  std::string(kHead) + "error reading datetime format in " + listFileName_ +
                      " for reservoir-type data assimilation for reservoir " +
                      std::to_string(lakeId_) + kDashLine,
                  exit_codes::kAssimilationDate);
}

// The comparison is negated so that a level that is not a number counts as missing as well. The
// check comes before the conversion to a volume, so a level outside the table's range stops the
// run before the lake is changed.
void ReservoirAssimilationRule::ApplyRecord() {
  // A missing observation leaves the lake as the routing left it.
  if (!(level_ > owner_.geometry.nodata_value)) return;
  CheckLevel();
  const double volume = reservoir_->LevelToVolume(level_);
  // Volume, first state value and level describe the same water and are set together; leaving one
  // out would let the lake go on with values that contradict each other.
  reservoir_->SetLakeVolume(volume);
  reservoir_->State()[0] = volume;
  reservoir_->SetLevel(level_);
}

// Thins out a dense list after a record that was applied; records passed before the start or
// between steps skip nothing. With skiprows 3, two lines are dropped in the "hydmo" format and
// three in the other. With skiprows 0 the count of -1 leaves the loop unentered.
void ReservoirAssimilationRule::SkipAfterApplied() {
  // A "hydmo" record is read as a whole line, which the first skipped row would only
  // have ended.
  const int lines = format_ == Format::kHydmo ? skipRows_ - 1 : skipRows_;
  std::string line;
  for (int k = 0; k < lines; ++k)
    if (!NextLine(line)) return;
}

// ---- DataAssimilation ----

DataAssimilation::DataAssimilation(int& error, const SubModelContext& context,
                                   ZoneStatisticsRegistry* registry, int registryCapacity,
                                   int substepCount, const int* lakeCellsPerMPIRank,
                                   std::vector<Reservoir*>* reservoirs)
    : SubModel(error, context, "data_assimilation", substepCount, false),
      registry_(registry),
      registryCapacity_(registryCapacity),
      lakeCellsPerMPIRank_(lakeCellsPerMPIRank),
      reservoirs_(reservoirs) {
  if (error != 0) return;
  CatchFailure(error, [&] {
    // Re-routing alone has none of the grids or lakes a rule would replace.
    if (routingOnly && IsActive()) SwitchOff();
    if (!IsActive()) return;
    // Must be set before the rules are read, since their constructors already compare record times
    // with the start date. A daily step of 1440 minutes with minToIntEnd 0 gives 24 hours, with
    // 1440 it gives 0; parts of an hour are cut off.
    shiftHours_ = static_cast<int>((timeStep - minToIntEnd) / 60);
    *diagnostics_ << "file dataassim, compiled at " << __DATE__ << " " << __TIME__ << kEndEntry;
    BindRegionGrids();
    // A rule that fails on one process (a reservoir rule exists on process 0 only) ends
    // the run on every process.
    RunAgreed([&] { ReadRules(); });
    CloseControlFileChecked();
    SetInitialised(1);
  });
}

DataAssimilation::~DataAssimilation() = default;

void DataAssimilation::ReadRules() {
  ReadControlValue(controlFile, parameters_.ruleCount, "number of data-assimilation rules ");
  int complete = 0;
  std::string line;
  for (int n = 0; n < parameters_.ruleCount; ++n) {
    // Blank lines between blocks belong to no block.
    bool started = false;
    while ((started = ReadLineWithoutEnd(controlFile, line)) && IsBlank(line)) {
    }
    if (!started) break;
    std::string block = line;
    // The first line is taken to open the block without being examined, so its brace has to stand
    // on that line. "grid {", "options {", "}", "}" gives the depths 1, 2, 1, 0, and the block
    // closes at the last line.
    int depth = 1;
    bool closed = false;
    while (ReadLineWithoutEnd(controlFile, line)) {
      block += "\n" + line;
      depth += DepthChange(line);
      if (depth <= 0) {
        closed = true;
        break;
      }
    }
    if (!closed) break;
    ++complete;
    try {
      if (BeginsWith(block, "grid")) {
        rules_.push_back(std::make_unique<GridAssimilationRule>(*this, block));
      } else if (BeginsWith(block, "reservoir")) {
        // Every process counts the reservoir blocks and binds the two grids, although only process
        // 0 builds the rules. RunTimeStep relies on this count to send all processes into the same
        // joint calls.
        if (reservoirBlocks_++ == 0) {
          pondingStorageIndex_ = RequireGrid(grids::kPondingStorage);
          lakeCodesIndex_ = RequireGrid(grids::kLakeCodes);
        }
        if (mpiRank == 0)
          rules_.push_back(std::make_unique<ReservoirAssimilationRule>(
              *this, block, reservoirs_ != nullptr ? *reservoirs_ : std::vector<Reservoir*>{}));
      }
    } catch (const ExitCode&) {
      // An exit code raised by a rule keeps its own value; any other exception is turned into the
      // general one for assimilation rules.
      throw;
    } catch (...) {
      ThrowExitCode(exit_codes::kAssimilationRule);
    }
  }
  if (complete < parameters_.ruleCount)
    *diagnostics_ << "WARNING: data assimilation: the control file ends after " << complete
                  << " of " << parameters_.ruleCount << " rule blocks; only those are applied"
                  << kEndEntry;
}

// Grid rules come first and run on each process for its own part of the grid. Without reservoir
// blocks every process returns before the joint part, so none is left waiting there.
void DataAssimilation::RunTimeStep(const ModelDate& date) {
  if (!IsActive()) return;
  BeginTimeStep(date);
  for (auto& rule : rules_)
    if (rule->GetKind() == AssimilationRule::Kind::kGrid) rule->Apply(date);
  if (reservoirBlocks_ == 0) return;
  // A list file that fails on process 0 must not leave the others waiting for the lakes.
  RunAgreed([&] {
    if (mpiRank != 0) return;
    for (auto& rule : rules_)
      if (rule->GetKind() == AssimilationRule::Kind::kReservoir) rule->Apply(date);
  });
  // The reservoir rules changed the lakes on process 0 only, so the ponding has to be scattered
  // after them; otherwise the other processes would go on with the old storage in their lake
  // cells.
  if (pondingStorageIndex_ > 0 && lakeCodesIndex_ > 0 && lakeCellsPerMPIRank_ != nullptr)
    ScatterRegionCells(pondingStorageIndex_, lakeCodesIndex_, lakeCellsPerMPIRank_);
}

void DataAssimilation::ReleaseModule() {
  // The rules refer back to this object and hold their list files open, so they are destroyed, and
  // the files closed, while the module is still whole.
  rules_.clear();
  SubModel::ReleaseModule();
}

}  // namespace hydmo
