/*
 * Keeps the water and tracer balance of one reservoir, which is either a plain volume or a lake
 * spread over grid cells. State lives in one vector, the volume (m3) in slot 0 and the
 * concentration of tracer k in slot k, and for a lake the same content is mirrored as ponding
 * depth and concentration in its cells. Init, then SetLakeGrids for a lake, then SetUp must run
 * before the first time step. Each RunTimeStep rereads a lake from its cells, books gains and
 * losses, mixes in the inflow, takes the outflow and writes the new level back to the cells.
 * BufferOutputRow then turns the balance into one table row, and full buffers go to the file whose
 * header SetUp wrote.
 */
#include "routing/reservoir.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/number_text.h"
#include "core/signals.h"
#include "core/state_bounds.h"
#include "core/tracer_definition.h"
#include "routing/abstraction.h"
#include "routing/element_text.h"
#include "routing/fatal_entry.h"

namespace hydmo {

namespace {

constexpr int kElementKeyMissing = 35;
constexpr int kReservoirFileOpen = 37;
constexpr int kLakeCells = 213;
constexpr int kLakeOutsideSubbasin = 224;
constexpr int kLevelVolumeFileOpen = 225;
constexpr int kConcentrationValues = 9;   // "C0 =" always lists nine tracers
constexpr double kLevelTolerance = 0.01;  // m between the DEM + MAXPOND levels of one lake
constexpr double kMmPerM = 1000;
// No lake is deeper (the deepest known is about 1640 m).
constexpr double kMaxLakeDepth = 2000;  // m
constexpr double kSecondsPerMinute = 60;
// q_downext at or below this (m/s) counts as none: the groundwater then gives baseflow.
constexpr double kNoDownwardFlux = 1e-10;

// The order is bound to BufferOutputRow, which fills the values by position: level, area, volume,
// then volume, depth and rate of nine terms. A column moved here must move there too.
constexpr const char* kBalanceColumns =
    "\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout[m3s]"
    "\tIrrig[m3]\tIrrig[mm]\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]"
    "\tETR[m3s]\tPREC[m3]\tPREC[mm]\tPREC[m3s]\tdV[m3]\tdV[mm]\tdV[m3s]\tAbstr[m3]"
    "\tAbstr[mm]\tAbstr[m3s]\tErr[m3]\tErr[mm]\tErr[m3s]";
// 3 state values + 9 balance terms * 3 units = 30; the tracer concentrations follow after them.
constexpr int kBalanceValues = 30;

}  // namespace

Reservoir::Reservoir() = default;
Reservoir::~Reservoir() = default;
// Register hands out addresses of members, so a reservoir moved after registration has to be
// registered again.
Reservoir::Reservoir(Reservoir&&) noexcept = default;
Reservoir& Reservoir::operator=(Reservoir&&) noexcept = default;

// Callers have no return after a call and rely on control not coming back; WriteHeader, for one,
// would go on to print to a null file.
void Reservoir::Fail(const std::string& message, int code) const {
  ThrowFatalEntry(diagnostics_, message, code);
}

// Must come first: the tracer count fixed here sizes the state vectors, the concentration grids in
// SetLakeGrids and the output rows in ReadParameters. A negative count is taken as 0. Steps of 1
// to 59 minutes count as sub-hourly and give the table its minute column.
void Reservoir::Init(const ReservoirSettings& settings) {
  diagnostics_ = settings.diagnostics;
  tracers_ = settings.tracers;
  tracerCount_ = settings.tracerCount > 0 ? settings.tracerCount : 0;
  subbasinCode_ = settings.subbasinCode;
  subbasinIndex_ = settings.subbasinIndex;
  maxZoneCode_ = settings.maxZoneCode;
  rowColumnRange_ = settings.rowColumnRange;
  ncols_ = settings.ncols;
  nrows_ = settings.nrows;
  cellsize_ = settings.cellsize;
  nodata_ = settings.nodata;
  lakeFlag_ = settings.lakeFlag;
  outputDirectory_ = settings.outputDirectory;
  hourShift_ = settings.hourShift;
  timeStepMinutes_ = settings.timeStepMinutes;
  subHourly_ = timeStepMinutes_ >= 1 && timeStepMinutes_ <= 59;
  const std::size_t n = static_cast<std::size_t>(tracerCount_) + 1;
  state_.assign(n, 0.0);
  previousState_.assign(n, 0.0);
  cellState_.assign(n, 0.0);
}

// Concentration grids are indexed by tracer number from 1, like the state, so the list is brought
// to tracerCount_ + 1 entries. Entries filled up here are null, and a lake needs a real grid for
// each tracer because SetLakeVolume writes to them all.
void Reservoir::SetLakeGrids(const LakeGrids& grids) {
  grids_ = grids;
  grids_.concentrations.resize(static_cast<std::size_t>(tracerCount_) + 1, nullptr);
}

// Codes without an entry give index 0 instead of reading outside the array. The upper bound is
// checked only when maxZoneCode_ is above 0.
int Reservoir::SubbasinIndexOf(int zoneCode) const {
  if (subbasinIndex_ == nullptr || zoneCode < 0 || (maxZoneCode_ > 0 && zoneCode > maxZoneCode_))
    return 0;
  return subbasinIndex_[zoneCode];
}

// Reads the keys in the fixed order file, V0, C0, dTmin, UseRunningAvg; the first three are
// required, the last two fall back to 60 s and 0 hours. It also sizes the output buffer, so it
// must run before any row is buffered.
void Reservoir::ReadParameters(int code, std::istringstream& element) {
  code_ = code;
  ElementText text(element, {"SP"});
  const std::string who = "for reservoir " + std::to_string(code) + ": ";
  auto missing = [&](const char* key) {
    Fail(who + "no \"" + key + " =\" found!", kElementKeyMissing);
  };
  // A value is one decimal number as a whole: "2,5e6" or "1500000abc" read up to their
  // first stray character would start the reservoir with another volume.
  std::string word;
  auto notNumber = [&](const std::string& key, const std::string& number = "a number") {
    Fail(who + "the value of \"" + key + " =\" is not " + number + ": \"" + word + "\"",
         kElementKeyMissing);
  };
  auto number = [&](const char* key, double& value) {
    if (text.ReadNumber(value, word) != ScanResult::kRead) notNumber(key);
  };

  if (!text.SkipPast("file") || !text.SkipPast("=") || !text.ReadWord(filePath_)) missing("file");
  MakeFullPath(outputDirectory_, filePath_);

  double volume = 0;
  if (!text.SkipPast("V0") || !text.SkipPast("=")) missing("V0");
  number("V0", volume);
  if (volume < 0) Fail(who + "\"V0 =\" is negative", kElementKeyMissing);
  state_[0] = volume;

  if (!text.SkipPast("C0") || !text.SkipPast("=")) missing("C0");
  // Nine values follow; missing ones are 0, those beyond the tracer count are not used. The
  // values end at the first word that does not begin like a number (the next key).
  for (int k = 1; k <= kConcentrationValues; ++k) {
    double c = 0;
    const ScanResult read = text.ReadNumber(c, word);
    if (read == ScanResult::kNone) break;
    if (read == ScanResult::kRefused) notNumber("C0", "a number (value " + std::to_string(k) + ")");
    // With two tracers, "C0 = 5 7 1" stores 5 and 7; the 1 is still read and checked as a number,
    // then dropped.
    if (k <= tracerCount_) state_[static_cast<std::size_t>(k)] = c;
  }

  subStepSeconds_ = 60.0;
  if (text.SkipPast("dTmin")) {
    if (!text.SkipPast("=")) missing("dTmin");
    number("dTmin", subStepSeconds_);
    if (subStepSeconds_ <= 0) Fail(who + "\"dTmin =\" must be above 0 s", kElementKeyMissing);
  }
  runningAverageHours_ = 0;
  if (text.SkipPast("UseRunningAvg")) {
    if (!text.SkipPast("=")) missing("UseRunningAvg");
    if (text.ReadInteger(runningAverageHours_, word) != ScanResult::kRead)
      notNumber("UseRunningAvg", "a whole number of hours");
    if (runningAverageHours_ < 0)
      Fail(who + "\"UseRunningAvg =\" must not be negative", kElementKeyMissing);
  }
  text.Commit();

  // With two tracers a row counts as (2 + 35) * 8 = 296 bytes; the integer division drops a
  // partial row.
  const int capacity = kTableBufferBytes / ((tracerCount_ + 35) * 8);
  buffer_.Allocate(capacity, kBalanceValues + tracerCount_);
  rowValues_.assign(static_cast<std::size_t>(kBalanceValues + tracerCount_), 0.0);
}

// The order matters: the table needs the code just read, the volume check needs the top of the
// table, and only then may the cells replace V0. The last call levels the lake, so ponding that
// was uneven at the start becomes one water surface with the same state behind it.
void Reservoir::SetUp(int code, std::istringstream& element, bool startsFromCells) {
  ReadParameters(code, element);
  WriteLevelVolumeTable();
  WriteHeader();
  CheckStartVolume(startsFromCells && IsLake());
  if (startsFromCells && IsLake()) InitLakeStorage();
  SetLakeVolume(Volume());
}

// A start volume equal to the limit still passes. A V0 that the cells will replace is never tested
// against the limit, only reported when it is not 0.
void Reservoir::CheckStartVolume(bool fromCells) const {
  const std::string who = "for reservoir " + std::to_string(code_) + ": ";
  const double v0 = Volume();
  std::ostringstream text;
  if (fromCells) {
    if (v0 != 0 && diagnostics_ != nullptr) {
      text << "WARNING: " << who << "\"V0 =\" " << v0
           << " is not used: the lake starts from the ponding storage of its cells (readgrid 1 "
              "of [lake_model])";
      *diagnostics_ << text.str().c_str() << kEndEntry;
    }
    return;
  }
  // Beyond the top a lake's level, and with it every cell's ponding, would be guessed.
  const bool table = IsLake() && levelVolume_.Size() > 0;
  // The table runs from the top down, so its first entry is the largest volume.
  const double most = table ? levelVolume_.volumes.front() : state_bounds::kReservoirVolume;
  if (v0 <= most) return;
  text << who << "the start volume \"V0 =\" " << ExactNumberText(v0) << " m3 lies beyond ";
  if (table)
    text << "its level/volume table, whose top holds " << ExactNumberText(most) << " m3 (at "
         << levelVolume_.levels.front() << " m)";
  else
    text << ExactNumberText(most) << " m3, the most a reservoir holds";
  Fail(text.str(), exit_codes::kControlFileKey);
}

// Visits the cells carrying this lake's code inside the bounding box that WriteLevelVolumeTable
// found, so that method has to run first. Rows and columns count from 1.
template <class Visit>
void Reservoir::ForEachLakeCell(Visit visit) const {
  const double code = code_;
  for (int r = firstRow_; r <= lastRow_; ++r) {
    const double* codes = grids_.lakeCodes[r];
    for (int c = firstColumn_; c <= lastColumn_; ++c)
      if (codes[c] == code) visit(r, c);
  }
}

// Works in two passes: the first validates every cell and finds the bounding box, the second uses
// that box to collect the elevations for the table. Nothing is written to disk until all checks
// have passed.
void Reservoir::WriteLevelVolumeTable() {
  if (!IsLake()) return;
  const std::string codeText = std::to_string(code_);
  const int ownIndex = SubbasinIndexOf(subbasinCode_);
  const double code = code_;
  bool first = true;
  double referenceLevel = 0;
  // The box starts inverted, first beyond last, so the first cell found sets all four edges.
  firstColumn_ = ncols_ + 1;
  firstRow_ = nrows_ + 1;
  lastColumn_ = 0;
  lastRow_ = 0;
  for (int r = 1; r <= nrows_; ++r) {
    const RowColumnRange range = ColumnsOfRow(rowColumnRange_, r, ncols_);
    for (int c = range.first; c <= range.last; ++c) {
      const double zone = grids_.zoneGrid[r][c];
      if (zone == nodata_ || grids_.lakeCodes[r][c] != code) continue;
      const double elevation = grids_.elevation[r][c];
      // Ponding storage is in mm, so 2500 becomes 2.5 m. The range test is written as a negation
      // so that a NaN depth is refused as well.
      const double depth = grids_.maxPondingStorage[r][c] / kMmPerM;
      // The level/volume table is built from the depths: each must be one a lake can have.
      if (!(depth >= 0 && depth <= kMaxLakeDepth)) {
        std::ostringstream message;
        message << "grid " << grids::kMaxPondingStorage.Name() << " (" << grids_.maxPondingFile
                << ") holds " << depth << " m at row " << r << ", column " << c
                << ", a cell of lake " << code_ << ": the depth of a lake lies within 0 and "
                << kMaxLakeDepth << " m";
        Fail(message.str(), exit_codes::kGridValue);
      }
      const double level = depth + elevation;
      if (first) {
        referenceLevel = level;
        first = false;
      }
      // Each level is compared with that of the first cell found, not with its neighbours. With a
      // first level of 10.000 m, cells at 9.992 and 10.008 both pass although they differ by 0.016
      // m, which is why the top is searched for again below.
      if (std::fabs(level - referenceLevel) > kLevelTolerance) {
        if (diagnostics_ != nullptr) {
          *diagnostics_ << "FATAL: \n============== ERROR ====================\n"
                        << "Error in initialization for lake " << code_ << "."
                        << "All Cells for a lake must have the same Altitude value for DEM + "
                           "MAXPOND\n"
                        << "Value at row " << r << ", col " << c << " is " << elevation << "\n"
                        << "but first value of dhm for this lake was " << referenceLevel << "\n"
                        << "\n\n=======================================\n"
                        << kEndEntry;
        }
        ThrowExitCode(kLakeCells);
      }
      // The comparison uses subbasin indices rather than raw zone codes.
      if (SubbasinIndexOf(static_cast<int>(zone)) != ownIndex) {
        Fail(" error in routing description or LAKE grid:\n Lake " + codeText +
                 " must be located completely within subbasin " + std::to_string(subbasinCode_) +
                 ".",
             kLakeOutsideSubbasin);
      }
      if (c < firstColumn_) firstColumn_ = c;
      if (c > lastColumn_) lastColumn_ = c;
      if (r < firstRow_) firstRow_ = r;
      if (r > lastRow_) lastRow_ = r;
    }
  }
  if (first) {
    Fail("lake " + codeText + ": no cell of the grid \"lake_codes\" carries its code", kLakeCells);
  }

  // The table spans from the highest DEM + MAXPOND to the lowest cell of the lake.
  double top = referenceLevel;
  double bottom = std::numeric_limits<double>::max();
  std::vector<double> elevations;
  ForEachLakeCell([&](int r, int c) {
    const double z = grids_.elevation[r][c];
    top = std::max(top, grids_.maxPondingStorage[r][c] / kMmPerM + z);
    bottom = std::min(bottom, z);
    elevations.push_back(z);
  });
  levelVolume_ = BuildLevelVolumeTable(top, bottom, elevations, cellsize_ * cellsize_);
  // Two neighbouring levels with the same volume would leave no unique level for that volume, and
  // the model must convert volume to level in every step. A lake whose cells all have depth 0 ends
  // here.
  for (int i = 0; i + 1 < levelVolume_.Size(); ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    if (levelVolume_.volumes[k] == levelVolume_.volumes[k + 1]) {
      std::ostringstream message;
      message << "lake " << code_ << " has no storage capacity: its volume is "
              << levelVolume_.volumes[k] << " m3 at level " << levelVolume_.levels[k]
              << " and at level " << levelVolume_.levels[k + 1]
              << " (DEM + MAXPOND of its cells no higher than their lowest DEM)";
      Fail(message.str(), kLakeCells);
    }
  }

  // Lake 7 writes W_V_Table_07.dat. The name has no directory, so the file lands in the working
  // directory and not in outputDirectory_.
  char name[64];
  std::snprintf(name, sizeof name, "W_V_Table_%02d.dat", code_);
  InterruptShield shield;
  std::ofstream file(name, std::ios::binary);
  if (!file) {
    Fail(std::string("error opening ") + name +
             " for writing the waterlevel-volume-relation to disk.",
         kLevelVolumeFileOpen);
  }
  file << levelVolume_.Text(code_);
  // Closed by hand because the last buffered bytes are written here; a failure in the destructor
  // would go unnoticed.
  file.close();
  if (!file) {
    Fail(std::string("error opening ") + name +
             " for writing the waterlevel-volume-relation to disk.",
         kLevelVolumeFileOpen);
  }
}

// Opening with "w" empties a file left from an earlier run, so this belongs before the first
// flush. The header appears twice, with the reservoir's name line between.
void Reservoir::WriteHeader() {
  std::string header = "YY\tMM\tDD\tHH";
  if (subHourly_) header += "\tmm";
  header += kBalanceColumns;
  for (int k = 1; k <= tracerCount_; ++k) header += "\t" + tracers_[k].name;
  InterruptShield shield;
  std::FILE* file = std::fopen(filePath_.c_str(), "w");
  if (file == nullptr) {
    Fail("error opening " + filePath_ + " for reservoir " + std::to_string(code_),
         kReservoirFileOpen);
  }
  std::fprintf(file, "%s\nreservoir_%d\n%s\n", header.c_str(), code_, header.c_str());
  // The error flag has to be read before fclose, after which the stream may not be touched; fclose
  // itself reports a failed last write.
  const bool failed = std::ferror(file) != 0;
  if (std::fclose(file) != 0 || failed) {
    Fail("error opening " + filePath_ + " for reservoir " + std::to_string(code_),
         kReservoirFileOpen);
  }
}

// Sums the wet cells into a volume and volume-weighted mean concentrations; out needs tracerCount_
// + 1 slots. With 100 m2 cells, 500 mm at concentration 2 and 1500 mm at 4 give 50 and 150 m3, so
// 200 m3 at (100 + 600) / 200 = 3.5. A dry lake gets concentrations of 0 instead of a division by
// zero. Returns the number of wet cells.
int Reservoir::ComputeLakeVolume(double* out) const {
  for (int k = 0; k <= tracerCount_; ++k) out[k] = 0;
  if (!IsLake() || levelVolume_.Size() == 0) return 0;
  const double a = cellsize_ * cellsize_;
  int count = 0;
  ForEachLakeCell([&](int r, int c) {
    const double p = grids_.pondingStorage[r][c];
    if (p <= 0) return;
    const double v = a * p / kMmPerM;
    out[0] += v;
    for (int k = 1; k <= tracerCount_; ++k)
      out[k] += v * grids_.concentrations[static_cast<std::size_t>(k)][r][c];
    ++count;
  });
  for (int k = 1; k <= tracerCount_; ++k) out[k] = out[0] > 0 ? out[k] / out[0] : 0.0;
  return count;
}

// Overwrites both the V0 and the C0 values read from the element.
void Reservoir::InitLakeStorage() {
  if (!IsLake()) return;
  ComputeLakeVolume(state_.data());
}

// Lays one horizontal water surface over the lake: at level 101.2 m a cell at 100.0 m gets 1200
// mm, one at 101.5 m falls dry with concentration 0. Wet cells take their concentrations from
// state_, so those must be up to date when the result is meant to last. Returns the number of wet
// cells; without a table it changes nothing.
int Reservoir::SetLakeVolume(double volume) {
  if (!IsLake() || levelVolume_.Size() == 0) return 0;
  const double level = levelVolume_.VolumeToLevel(volume);
  level_ = level;
  int wet = 0;
  ForEachLakeCell([&](int r, int c) {
    const double z = grids_.elevation[r][c];
    const bool isWet = level > z;
    grids_.pondingStorage[r][c] = isWet ? (level - z) * kMmPerM : 0.0;
    for (int k = 1; k <= tracerCount_; ++k)
      grids_.concentrations[static_cast<std::size_t>(k)][r][c] =
          isWet ? state_[static_cast<std::size_t>(k)] : 0.0;
    if (isWet) ++wet;
  });
  return wet;
}

// Without a table the level is 0, which is also what the W column shows for a reservoir that is no
// lake.
double Reservoir::VolumeToLevel(double volume) const {
  if (!IsLake() || levelVolume_.Size() == 0) return 0;
  return levelVolume_.VolumeToLevel(volume);
}

double Reservoir::LevelToVolume(double level) const {
  if (!IsLake() || levelVolume_.Size() == 0) return 0;
  return levelVolume_.LevelToVolume(level);
}

// Weighted mean with absolute weights, so a negative volume still counts by its size and cannot
// cancel the other. Concentrations 2 and 10 with weights 300 and 100 give (600 + 1000) / 400 = 4.
double Reservoir::MixConcentration(double c1, double c2, double w1, double w2) {
  const double weight = std::fabs(w1) + std::fabs(w2);
  if (weight == 0) return 0;
  return (std::fabs(w1) * c1 + std::fabs(w2) * c2) / weight;
}

// The map receives addresses inside this object, so the reservoir must outlive their use and stay
// in place. The key is the code from ReadParameters. A null map clears the own pointer but removes
// no entry made earlier.
void Reservoir::Register(ReservoirMap* map) {
  reservoirMap_ = map;
  if (map != nullptr)
    (*map)[code_] = ReservoirLink{&level_, &balance_.volumeChange.rate, &balance_.area};
}

void Reservoir::SetAbstractionMap(ConnectionMap* map) {
  connectionMap_ = map;
  if (map != nullptr) (*map)[subbasinCode_] = connection_.present;
}

// dt is in minutes and must be above 0, since rates are volumes divided by the step. With year 0
// or below the call is a trial: an outflow is computed, but tracers, inflow and outflow leave the
// stored volume and concentrations untouched.
void Reservoir::RunTimeStep(double dt, double irrigationVolume, double abstractionVolume,
                            const double* const* waterBuffers, const double* const* flowTable,
                            double inflowRate, Abstraction* abstractions, int abstractionCount,
                            int year, int month, int day, int hour, int minute) {
  const double ts = kSecondsPerMinute * dt;
  // An alias of slot 0, so copying cellState_ into state_ below changes it too. Do not resize or
  // swap state_ while it is in use.
  double& volume = state_[0];
  ReservoirBalance& b = balance_;
  // Reset in place, because Register gave out addresses of members of this balance.
  b = ReservoirBalance{};
  b.irrigation.volume = irrigationVolume;
  b.abstraction.volume = abstractionVolume;
  b.inflow.volume = ts * inflowRate;
  b.inflow.rate = inflowRate;

  if (IsLake() && levelVolume_.Size() > 0) {
    // What the other sub-models did to the lake cells since the last step.
    const double a = cellsize_ * cellsize_;
    // Groundwater exchange is booked only when both grids are present.
    const bool groundwater = grids_.downwardFlux != nullptr && grids_.baseflow != nullptr;
    ForEachLakeCell([&](int r, int c) {
      if (grids_.pondingStorage[r][c] <= 0) return;
      b.evaporation.volume += a * grids_.realTranspiration[r][c] / kMmPerM;
      b.precipitation.volume += a * grids_.precipitation[r][c] / kMmPerM;
      if (groundwater) {
        // A flux above the threshold counts as a gain when positive: 1e-6 m/s on 100 m2 over 3600
        // s adds 0.36 m3. Baseflow enters with its sign reversed.
        const double q = grids_.downwardFlux[r][c];
        if (std::fabs(q) <= kNoDownwardFlux)
          b.groundwater.volume -= a * grids_.baseflow[r][c] * ts;
        else
          b.groundwater.volume += a * q * ts;
      }
    });
    // The cells must be summed before SetLakeVolume overwrites their ponding and concentrations.
    // The area is taken afterwards, from the cells wet at the new common level.
    ComputeLakeVolume(cellState_.data());
    SetLakeVolume(cellState_[0]);
    ForEachLakeCell([&](int r, int c) {
      if (grids_.pondingStorage[r][c] > 0) b.area += a;
    });
    // Saved before the cells replace the state: the error term compares against the volume at the
    // end of the previous step.
    previousState_ = state_;
    state_ = cellState_;
  }

  // The irrigation gets what the reservoir holds; what it could not give, the irrigated
  // cells owe (the routing books it).
  const double irrigationGiven = std::min(b.irrigation.volume, std::max(volume, 0.0));
  // A demand of 500 m3 on a store of 300 m3 gives 300 and leaves a shortfall of 200.
  irrigationShortfall_ = b.irrigation.volume - irrigationGiven;
  b.irrigation.volume = irrigationGiven;
  volume -= irrigationGiven;
  volume -= b.abstraction.volume;
  // The abstraction stays booked in full even when the store runs out, so for a lake the part not
  // covered appears in the error term.
  if (volume < 0) volume = 0;
  // Interim balance without inflow and outflow; the one after the outflow replaces it.
  if (IsLake()) {
    b.volumeChange.volume = b.groundwater.volume - b.evaporation.volume - b.irrigation.volume -
                            b.abstraction.volume + b.precipitation.volume;
    b.error.volume = volume - previousState_[0] - b.volumeChange.volume;
  }

  date_ = ModelDate{minute, hour, day, month, year};
  double inflowVolume = 0;
  if (year > 0) {
    const int index = SubbasinIndexOf(subbasinCode_);
    for (int k = 1; k <= tracerCount_; ++k) {
      const std::size_t kk = static_cast<std::size_t>(k);
      // Decay comes before mixing, so it acts on the stored water and not on this step's inflow.
      state_[kk] *= tracers_[k].DecayFactorPerStep(dt);
    }
    inflowVolume = ts * inflowRate;
    for (int k = 1; k <= tracerCount_; ++k) {
      const std::size_t kk = static_cast<std::size_t>(k);
      const double inflowConcentration = flowTable != nullptr ? flowTable[k][index] : 0.0;
      // The weight of the stored water is the volume before the inflow, which is why the inflow is
      // added only further down. Without a flow table the inflow dilutes with concentration 0.
      state_[kk] = MixConcentration(state_[kk], inflowConcentration, volume, inflowVolume);
    }
  }

  // state_[0] does not yet contain this step's inflow here; the inflow is passed separately as a
  // rate.
  double outflow = ComputeOutflow(waterBuffers, abstractions, abstractionCount, inflowRate, dt,
                                  year, month, day, hour, minute);
  if (year > 0) {
    // Abstractions count from 1. Only those of this mode are drawn here, as a rate in m3/s times
    // the seconds of the step, on top of the volume booked at the start.
    for (int i = 1; i <= abstractionCount; ++i) {
      Abstraction& abstraction = abstractions[i];
      if (abstraction.Mode() != AbstractionMode::kInternWithRuleFromReservoir) continue;
      const double taken = dt * kSecondsPerMinute * abstraction.Value();
      b.abstraction.volume += taken;
      volume -= taken;
    }
  }
  volume += inflowVolume;
  // The outflow cannot exceed what is stored: 1800 m3 against 1 m3/s over 3600 s lowers it to 0.5
  // m3/s, which empties the reservoir.
  if (volume < outflow * ts) outflow = volume / kSecondsPerMinute / dt;
  if (year > 0) {
    volume -= outflow * ts;
    // Writes the result to the cells, from which the next step starts again.
    SetLakeVolume(volume);
  }
  outflowRate_ = outflow;
  b.outflow.rate = outflow;
  b.outflow.volume = outflow * ts;
  if (IsLake()) {
    b.volumeChange.volume = b.groundwater.volume + b.inflow.volume + b.precipitation.volume -
                            b.evaporation.volume - b.irrigation.volume - b.abstraction.volume -
                            b.outflow.volume;
    // What the booked terms do not explain: from 1000 m3 with a booked change of +50, a volume of
    // 1045 leaves an error of -5 m3.
    b.error.volume = volume - previousState_[0] - b.volumeChange.volume;
  }

  // Depth spreads the volume over the wet area, so 50 m3 on 10000 m2 are 5 mm; with no wet area it
  // is 0. The outflow keeps the rate already set above.
  auto derive = [&](BalanceTerm& term, bool withRate) {
    if (withRate) term.rate = term.volume / ts;
    term.depth = b.area > 0 ? term.volume / b.area * kMmPerM : 0.0;
  };
  derive(b.inflow, true);
  derive(b.outflow, false);
  derive(b.irrigation, true);
  derive(b.groundwater, true);
  derive(b.evaporation, true);
  derive(b.precipitation, true);
  derive(b.volumeChange, true);
  derive(b.abstraction, true);
  derive(b.error, true);
}

// A full buffer is flushed before the new row is appended, so no row is lost. Returns the level
// that was written to the row.
double Reservoir::BufferOutputRow(int year, int month, int day, int hour, int minute) {
  if (buffer_.IsFull()) FlushBuffers(1);
  const double level = VolumeToLevel(state_[0]);
  double* values = rowValues_.data();
  int n = 0;
  values[n++] = level;
  values[n++] = balance_.area;
  values[n++] = state_[0];
  // This order and the inner volume, depth, rate must follow kBalanceColumns.
  for (const BalanceTerm* term :
       {&balance_.inflow, &balance_.outflow, &balance_.irrigation, &balance_.groundwater,
        &balance_.evaporation, &balance_.precipitation, &balance_.volumeChange,
        &balance_.abstraction, &balance_.error}) {
    values[n++] = term->volume;
    values[n++] = term->depth;
    values[n++] = term->rate;
  }
  for (int k = 1; k <= tracerCount_; ++k) values[n++] = state_[static_cast<std::size_t>(k)];
  buffer_.Append(year, month, day, hour, minute, values);
  return level;
}

// A flag of 0 or below does nothing. BufferOutputRow calls this only for a full buffer, so a
// partly filled one waits for a call from outside.
void Reservoir::FlushBuffers(int flag) {
  if (flag <= 0) return;
  buffer_.Flush(filePath_, subHourly_, diagnostics_);
}

}  // namespace hydmo
