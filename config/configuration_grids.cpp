// The zone grid, the elevation model and the standard grids of a run: their control-file
// sections, the reading or creation of the grids, their zone statistics and their
// per-step outputs.
#include <mpi.h>

#include <cctype>
#include <cstdio>
#include <new>
#include <string>

#include "config/configuration.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/mpi_services.h"
#include "core/number_text.h"
#include "core/state_bounds.h"
#include "core/text_lines.h"
#include "core/zone_statistic.h"

namespace hydmo {

namespace {

constexpr std::size_t kIdentifierLimit = 100;
constexpr std::size_t kPeriodUnitLimit = 99;

void DeleteStatistic(ZoneStatistic* statistic) {
  delete statistic;
}

void BarrierIfParallel() {
  if (MpiRunning()) MPI_Barrier(MPI_COMM_WORLD);
}

bool IsBlank(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The next white-space-delimited word of text from pos on; pos moves past it.
bool NextWord(const std::string& text, std::size_t& pos, std::string& word) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  if (pos >= text.size()) return false;
  const std::size_t begin = pos;
  while (pos < text.size() && !IsBlank(text[pos])) ++pos;
  word.assign(text, begin, pos - begin);
  return true;
}

bool IsBlankLine(const std::string& line) {
  for (char c : line)
    if (!IsBlank(c)) return false;
  return true;
}

// Rows of a standard grid on this process: all rows on process 0, elsewhere the own
// rows with one halo row on each side inside the grid.
void StandardGridRows(const ModelComponent& config, int& first, int& last) {
  const ModelGridGeometry& g = config.geometry;
  if (config.mpiRank == 0) {
    first = 1;
    last = g.nrows;
    return;
  }
  first = g.FirstOwnRow >= 1 ? g.FirstOwnRow : 1;
  last = g.LastOwnRow >= first ? g.LastOwnRow : g.nrows;
  if (last > g.nrows) last = g.nrows;
  if (first > 1) --first;
  if (last < g.nrows) ++last;
}

// One line of [standard_grids] for grid t: the line, its parsing position and the
// reporting of its faults.
class StandardGridLine {
 public:
  StandardGridLine(Configuration& config, int t) : config_(config), t_(t) {}

  // Reads the next non-blank line and the old-form values (file name, identifier and,
  // when a number follows, the fillcode).
  void Read(std::string& fileName, std::string& identifier, bool& hasOldFillcode, int& fillcode) {
    bool got = false;
    while ((got = ReadLineWithEnd(config_.controlFile, line_)) && IsBlankLine(line_)) {
    }
    std::size_t pos = 0;
    if (!got || !NextWord(line_, pos, fileName) || !NextWord(line_, pos, identifier)) {
      config_.ReportControlFileError(
          "\nerror reading a grid name or identifier " + std::to_string(t_) + " in\n",
          config_.ModuleName());
    }
    CheckLength(fileName, kTextBufferLimit, "file name");
    CheckLength(identifier, kIdentifierLimit, "identifier");
    identifier_ = identifier;
    // The old form's fillcode is a third word that is a number; "fillcode=1" is none.
    hasOldFillcode = Number(line_, pos, fillcode, "fillcode");
    rest_ = line_.substr(pos);
  }

  // Position of the value of key (after the first '=' that follows the key), or npos
  // when the key is absent. A key without '=' is a fault.
  std::size_t Find(const std::string& key) const {
    const std::size_t at = rest_.find(key);
    if (at == std::string::npos) return std::string::npos;
    const std::size_t equals = rest_.find('=', at + key.size());
    if (equals == std::string::npos) Refuse(key, key, "has no \"=\" after it");
    return equals + 1;
  }

  bool Int(const std::string& key, int& value) const { return Value(key, value); }
  bool Double(const std::string& key, double& value) const { return Value(key, value); }
  bool Word(const std::string& key, std::string& value) const {
    std::size_t pos = Find(key);
    if (pos == std::string::npos) return false;
    if (!NextWord(rest_, pos, value)) Refuse(key, key + "=", "has no value after it");
    CheckLength(value, kTextBufferLimit, key);
    return true;
  }

  // periodicity = P1 U P2
  bool Periodicity(int& p1, std::string& unit, int& p2) const {
    const std::string key = "periodicity";
    std::size_t pos = Find(key);
    if (pos == std::string::npos) return false;
    Required(key, pos, p1);
    if (!NextWord(rest_, pos, unit)) Refuse(key, key + "=", "has no unit after its first number");
    Required(key, pos, p2);
    CheckLength(unit, kPeriodUnitLimit, key);
    return true;
  }

  // persistent = F N
  bool Persistent(char& flag, int& length) const {
    const std::string key = "persistent";
    std::size_t pos = Find(key);
    if (pos == std::string::npos) return false;
    int f = 0;
    Required(key, pos, f);
    Required(key, pos, length);
    flag = f != 0 ? 1 : 0;
    return true;
  }

  [[noreturn]] void MissingFillcode() const {
    config_.ReportControlFileError(
        "\nerror reading the fillcode for standard grid " + std::to_string(t_) +
            " (found neither in old nor in new style standard grid definition) in\n",
        config_.ModuleName());
  }

 private:
  // The value of key: the word after its '=' is wholly one number, else the line is refused
  // naming the grid, the key and the word; "1,5e-6" read up to its comma ran as 1.
  template <class T>
  bool Value(const std::string& key, T& value) const {
    std::size_t pos = Find(key);
    if (pos == std::string::npos) return false;
    Required(key, pos, value);
    return true;
  }

  // The number word at pos of the rest of the line, which must be one (pos moves behind it).
  template <class T>
  void Required(const std::string& key, std::size_t& pos, T& value) const {
    std::string word;
    if (ScanNumberWord(rest_, pos, value, word) == ScanResult::kRead) return;
    if (word.empty()) Refuse(key, key + "=", "has no value after it");
    // "+", "." or "e1" hold no number at all; "0.2x" begins like one.
    Refuse(key, word, RefusalOf(value, word));
  }

  // The number word at pos of text (pos moves behind it); false when the word is no number
  // at all, a refusal when it only begins like one.
  template <class T>
  bool Number(const std::string& text, std::size_t& pos, T& value, const std::string& key) const {
    std::string word;
    const ScanResult result = ScanNumberWord(text, pos, value, word);
    if (result == ScanResult::kRefused) Refuse(key, word, RefusalOf(value, word));
    return result == ScanResult::kRead;
  }

  // One sentence that names the grid, the key, the text as written and why it is refused.
  [[noreturn]] void Refuse(const std::string& key, const std::string& text, const char* why) const {
    const std::string grid = "standard grid " + std::to_string(t_) +
                             (identifier_.empty() ? "" : " (" + identifier_ + ")");
    config_.RefuseControlValue(key + " of " + grid, " in [standard_grids]", text, why);
  }
  // Longer texts than the buffers of the grid table hold are refused, not cut.
  void CheckLength(const std::string& text, std::size_t limit, const std::string& what) const {
    if (text.size() <= limit) return;
    constexpr std::size_t kShown = 40;
    const std::string why = "is longer than " + std::to_string(limit) + " characters";
    Refuse(what, text.substr(0, kShown) + "...", why.c_str());
  }

  Configuration& config_;
  int t_;
  std::string identifier_;
  std::string line_;
  std::string rest_;
};

}  // namespace

void Configuration::RunGridSectionsStage() {
  if (!OpenControlFile()) {
    *diagnostics_ << "FATAL: error opening " << controlFileName << kEndEntry;
    ThrowExitCode(exit_codes::kInputOpen);
  }
  ReadStandardGrids();
}

void Configuration::ReadStandardGrids() {
  if (gridTable == nullptr) {
    *diagnostics_ << "FATAL: no free grid in memory,(max. " << kGridTableLimit << ")!" << kEndEntry;
    ThrowExitCode(exit_codes::kGridTable);
  }
  GridTable& table = *gridTable;

  auto readDomainGrid = [&](const std::string& section, int index) {
    SeekSection(section, true);
    std::string name;
    ReadControlValue(controlFile, name, " Name for ");
    if (name.size() > kTextBufferLimit)
      ReportControlFileError(std::string("file name in ") + section + " longer than " +
                                 std::to_string(kTextBufferLimit) + " characters",
                             ModuleName());
    GridTableEntry& entry = table[index];
    entry.fileName = name;
    entry.hasFileName = true;
    entry.gridName = section;
  };
  readDomainGrid(grids::kZoneGrid.Name(), 1);
  readDomainGrid(grids::kElevationModel.Name(), 2);

  SeekSection("[standard_grids]", true);
  int n = 0;
  ReadControlValue(controlFile, n, "counter/number of grids ");
  if (n < 0) ReportControlFileError("counter/number of grids ", ModuleName());
  if (n >= kGridTableLimit - 2) {
    *diagnostics_ << "FATAL: no free grid in memory,(max. " << kGridTableLimit << ")!" << kEndEntry;
    ThrowExitCode(exit_codes::kGridTable);
  }
  gridCount = n;
  standardGridCount = n;
  standardGridSettings.clear();
  standardGridSettings.resize(static_cast<std::size_t>(n) + 3);

  GridTableEntry& zoneEntry = table[1];
  for (int t = 1; t <= n; ++t) {
    const int index = t + 2;
    GridTableEntry& entry = table[index];
    StandardGridSettings& s = standardGridSettings[static_cast<std::size_t>(index)];
    StandardGridLine line(*this, t);

    std::string fileName;
    std::string identifier;
    bool oldFillcode = false;
    int fillcode = 0;
    line.Read(fileName, identifier, oldFillcode, fillcode);
    if (!line.Int("fillcode", fillcode) && !oldFillcode) line.MissingFillcode();
    s.fillcode = fillcode;
    line.Int("readcode", s.readcode);
    line.Double("defaultValue", s.defaultValue);
    line.Int("writecode", s.writecode);
    std::string outname = fileName;
    line.Word("outname", outname);
    s.hasStatisticsFile = line.Word("statfile", s.statisticsFile);
    line.Int("statcode", s.statisticsCode);

    entry.fileName = fileName;
    entry.hasFileName = true;
    entry.gridName = identifier;
    entry.outputName = outname;
    entry.hasOutputName = true;
    entry.outputNameFromRegistration = false;

    if (line.Periodicity(entry.periodP1, entry.periodUnit, entry.periodP2)) {
      entry.datedFileName.reserve(kTextBufferLimit + 1);
      entry.persistentFlag = 1;
      line.Persistent(entry.persistentFlag, entry.persistenceLength);
    } else {
      entry.periodP1 = -1;
      entry.periodP2 = -1;
      entry.periodUnit.clear();
      entry.datedFileName.clear();
      entry.persistentFlag = 1;
    }
    entry.periodicActive = 0;
    entry.wrapCounter = 0;
    entry.increaseCounter = 0;
    entry.lastWatchedValue = 9999;

    if (identifier == grids::kLatitude.Pattern()) {
      *diagnostics_ << "found latitude grid on position: " << t << kEndEntry;
      zoneEntry.hasLatitudeGrid = 1;
      zoneEntry.latitudeIndex = index;
    } else if (identifier == grids::kLongitude.Pattern()) {
      *diagnostics_ << "found longitude grid on position: " << t << kEndEntry;
      zoneEntry.hasLongitudeGrid = 1;
      zoneEntry.longitudeIndex = index;
    }
  }
}

GridValues StandardGridValues(const std::string& identifier) {
  static const CatalogueGrid* const kCodeGrids[] = {
      &grids::kLandUse,        &grids::kSoilTypes,        &grids::kIrrigationCodes,
      &grids::kSoilModelZones, &grids::kLakeCodes,        &grids::kRiverLinks,
      &grids::kGlacierCodes,   &grids::kRegressionRegions};
  for (const CatalogueGrid* grid : kCodeGrids)
    if (identifier == grid->Pattern()) return GridValues::kCodes;
  return GridValues::kMeasures;
}

void Configuration::ReadOrCreateStandardGrids() {
  BarrierIfParallel();
  GridTable& table = *gridTable;
  const int ncols = geometry.ncols;
  const int nrows = geometry.nrows;
  const double nodata = geometry.nodata_value;
  int first = 1;
  int last = nrows;
  StandardGridRows(*this, first, last);
  const GridMatrix zones = table[1].grid;

  for (int index = 3; index <= standardGridCount + 2; ++index) {
    GridTableEntry& entry = table[index];
    // grids::kRiverLinks is read with the zone grid, before the decomposition.
    if (entry.grid != nullptr || entry.gridName == grids::kRiverLinks.Name()) continue;
    const StandardGridSettings& s = standardGridSettings[static_cast<std::size_t>(index)];
    const std::string identifier = entry.gridName;
    GridMatrix grid = nullptr;
    if (s.readcode < 1) {
      grid = NewGrid(first, last);
      for (int r = first; r <= last; ++r) {
        const double* zoneRow = zones != nullptr ? zones[r] : nullptr;
        for (int c = 1; c <= ncols; ++c)
          grid[r][c] = (zoneRow == nullptr || zoneRow[c] == nodata) ? nodata : s.defaultValue;
      }
      RegisterGrid(index, identifier, grid, nullptr, 1, identifier, s.writecode, first, last);
      ExchangeGridHalo(index, grid);
    } else {
      const std::string fileName = entry.fileName;
      ReadGrid(fileName, grid, s.fillcode, true, true, s.defaultValue, true, true, false, true,
               StandardGridValues(identifier));
      Adopt(grid, first, last);
      RegisterGrid(index, fileName, grid, nullptr, 1, identifier, s.writecode, first, last);
      // The water an earlier run left on the surface, carried over as a state.
      if (identifier == grids::kSiltingUpSurfaceStorage.Name())
        CheckStateGrid(fileName, grid, 0, state_bounds::kWaterMm);
    }
    if (entry.persistentFlag == 0) {
      // A non-persistent periodic grid returns to these values after its period.
      GridMatrix base = NewGrid(first, last);
      for (int r = first; r <= last; ++r)
        for (int c = 1; c <= ncols; ++c) base[r][c] = grid[r][c];
      entry.baseCopyGrid = base;
    }
  }
  *diagnostics_ << "before reading variable grids" << mpiRank << kEndEntry;
  BarrierIfParallel();
}

const StandardGridSettings* Configuration::GetStandardGridSettings(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= standardGridSettings.size()) return nullptr;
  return &standardGridSettings[static_cast<std::size_t>(index)];
}

// ---- zone statistics ----

void Configuration::CreateGridStatistics() {
  const int lastIndex = gridCount + 2;
  for (int index = 2; index <= lastIndex; ++index) {
    if (static_cast<std::size_t>(index) >= standardGridSettings.size()) break;
    StandardGridSettings& s = standardGridSettings[static_cast<std::size_t>(index)];
    if (!s.hasStatisticsFile) continue;
    const GridTableEntry& entry = (*gridTable)[index];
    const GridMatrix zones = (*gridTable)[1].grid;
    if (zoneRecords == nullptr || zoneIndex == nullptr || zones == nullptr) {
      *diagnostics_ << "FATAL: the zone statistics of " << entry.gridName
                    << " need the zone grid and its zone table, which are not set up yet"
                    << kEndEntry;
      ThrowExitCode(exit_codes::kGridMissing);
    }
    s.zoneGrid = zones;
    s.zoneIndex = zoneIndex;
    try {
      s.zoneRecords.assign(static_cast<std::size_t>(zoneCount) + 1, ZoneRecord{});
    } catch (const std::bad_alloc&) {
      *diagnostics_ << "FATAL: no free memory for the zone records of " << entry.gridName
                    << kEndEntry;
      ThrowExitCode(exit_codes::kByteBlock);
    }
    for (int z = 0; z <= zoneCount; ++z) {
      ZoneRecord& record = s.zoneRecords[static_cast<std::size_t>(z)];
      record.zoneCode = zoneRecords[z].zoneCode;
      record.relativeArea = zoneRecords[z].relativeArea;
      record.areaSum = zoneRecords[z].areaSum;
    }
    const bool minuteColumn = globalSettings.timeStep >= 1 && globalSettings.timeStep <= 59;
    int error = 0;
    s.statistic = OwnedHelper<ZoneStatistic>(
        new ZoneStatistic(error, diagnostics_, geometry.RelCellArea, geometry.nrows, geometry.ncols,
                          s.zoneRecords.data(), zoneCount, s.statisticsCode, 5, s.statisticsFile,
                          outputDirectory, 0, nullptr, minuteColumn),
        &DeleteStatistic);
    if (error != 0) ThrowExitCode(error);
    s.statistic->WriteHeader(entry.gridName, "(default)", zoneStatisticsRegistry,
                             zoneStatisticsCapacity);
  }
}

void Configuration::BeginGridStatistics() {
  for (StandardGridSettings& s : standardGridSettings)
    if (s.statistic) s.statistic->BeginStep();
}

void Configuration::AddGridStatistics() {
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  const double rank = mpiRank;
  // Each process adds only the cells grids::kMpiRegions gives it (bands may share a row, and
  // process 0 holds every row of the domain grids). Without the region grid the domain
  // is not cut and process 0 alone adds every cell.
  const GridMatrix regions = mpiRegions;
  if (regions == nullptr && mpiRank != 0) return;
  int firstRow = 1;
  int lastRow = nrows;
  if (regions != nullptr && geometry.FirstOwnRow >= 1) {
    firstRow = geometry.FirstOwnRow;
    lastRow = geometry.LastOwnRow < nrows ? geometry.LastOwnRow : nrows;
  }

  // One row at a time on each thread, every statistic of the row: each statistic keeps
  // per-row sums, so the result is the same for any number of threads.
  const int statisticCount = static_cast<int>(standardGridSettings.size());
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = firstRow; r <= lastRow; ++r) {
    const double* regionRow = regions != nullptr ? regions[r] : nullptr;
    if (regions != nullptr && regionRow == nullptr) continue;
    const auto [c0, c1] = ColumnsOfRow(rowColumnRange, r, ncols);
    for (int index = 2; index < statisticCount; ++index) {
      StandardGridSettings& s = standardGridSettings[static_cast<std::size_t>(index)];
      if (!s.statistic || !s.statistic->IsActive() || s.zoneGrid == nullptr) continue;
      const GridTableEntry& entry = (*gridTable)[index];
      const GridMatrix grid = entry.grid;
      if (grid == nullptr || r < entry.firstRow || r > entry.lastRow) continue;
      const double* zoneRow = s.zoneGrid[r];
      const double* valueRow = grid[r];
      if (zoneRow == nullptr || valueRow == nullptr) continue;
      ZoneStatistic& statistic = *s.statistic;
      const int* zoneOfCode = s.zoneIndex;
      for (int c = c0; c <= c1; ++c) {
        if (zoneRow[c] == nodata) continue;
        if (regionRow != nullptr && regionRow[c] != rank) continue;
        // Zone codes are the whole part of the value; the zone table knows 0..maxZoneCode.
        const double value = zoneRow[c];
        if (!(value >= 0 && value < maxZoneCode + 1.0)) continue;
        statistic.AddCellValue(r, c, zoneOfCode[static_cast<int>(value)], valueRow[c], 1.0);
      }
    }
  }
}

void Configuration::FinishGridStatistics(int year, int month, int day, int hour, int minute) {
  for (StandardGridSettings& s : standardGridSettings)
    if (s.statistic) s.statistic->FinishStep(year, month, day, hour, minute, 1);
}

void Configuration::FlushBuffers() {
  for (StandardGridSettings& s : standardGridSettings)
    if (s.statistic) s.statistic->FlushRows();
}

void Configuration::DeleteGridStatistics() {
  for (StandardGridSettings& s : standardGridSettings) {
    s.statistic.reset();
    std::vector<ZoneRecord>().swap(s.zoneRecords);
    s.zoneGrid = nullptr;
    s.zoneIndex = nullptr;
  }
}

// ---- per-step outputs ----

void Configuration::WriteStandardGrids(const ModelDate& date) {
  currentDate = date;
  for (int index = 2; index <= standardGridCount + 2; ++index) WriteGridOutputs(index, 1, false);
}

void Configuration::WriteVariableGrids(const ModelDate& date) {
  currentDate = date;
  if (firstVariableGridIndex < 1) return;
  for (int j = 0; j < variableGridCount; ++j)
    WriteGridOutputs(firstVariableGridIndex + j, 1, false);
}

}  // namespace hydmo
