/*
 * Supplies what the sub-models share, from the start of their control file section to their state,
 * spin-up and progress output. A constructor copies the run's context and lets ReadSectionHead
 * read the switch and the time step; a sub-model that stays on keeps its control file open for the
 * rest of its section. State is read with process 0 going first and all processes agreeing on an
 * exit code, and written sections are entered in the run's ledger. Fatal conditions are thrown as
 * exit codes. RankSoilModelZones works on its own: process 0 builds the zone tables and the others
 * receive them.
 */
#include "core/sub_model.h"

#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/mpi_services.h"
#include "core/storage_content_file.h"

namespace hydmo {

namespace {

constexpr int kMaxModuleNameLength = 100;
constexpr int kMaxLabelLength = 207;

}  // namespace

// Reads nothing from the control file; the other two constructors delegate here first. The object
// counts as constructed once this one is done, so an exception from ReadSectionHead in their
// bodies still runs the destructor.
SubModel::SubModel(const SubModelContext& c, int substepCount)
    : ModelComponent(c.diagnostics, c.controlFileName, c.writeAscii, c.writeDouble, c.writeNetCDF,
                     c.inputDirectory, c.outputDirectory, c.mpiCellCounts, c.haloSendList,
                     c.haloReceiveList, c.spinUpFlag, c.spinUpUnits),
      routingOnly(c.routingOnly),
      substepCount(substepCount),
      storageContent_(c.storageContent) {}

SubModel::SubModel(const SubModelContext& c, const std::string& moduleName, int substepCount,
                   bool sectionRequired)
    : SubModel(c, substepCount) {
  ReadSectionHead(c, moduleName, sectionRequired);
}

SubModel::SubModel(int& error, const SubModelContext& c, const std::string& moduleName,
                   int substepCount, bool sectionRequired)
    : SubModel(c, substepCount) {
  error = 0;
  // Reading through CatchFailure lets a failure reach the caller as a code instead of an
  // exception, so error has to be looked at before the object is used.
  CatchFailure(error, [&] { ReadSectionHead(c, moduleName, sectionRequired); });
}

// Ends in one of three ways: switched on, with the control file open just behind the time step so
// that further values of the section can be read; switched off, with moduleSwitch 0 and no file
// open; or with an exception. Without zones it returns before the other fields are filled.
void SubModel::ReadSectionHead(const SubModelContext& c, const std::string& moduleName,
                               bool sectionRequired) {
  // Without zones there is nothing a sub-model could compute.
  if (c.zoneIndex == nullptr) {
    moduleSwitch = 0;
    return;
  }

  progressInterval = c.progressInterval;
  minToIntEnd = c.minToIntEnd;
  zoneOutputCount = c.zoneOutputCount;
  zoneOutputList = c.zoneOutputList;
  // Slot 0 of the list carries its length. This writes through the pointer taken from the context,
  // not into a copy.
  if (zoneOutputList != nullptr) zoneOutputList[0] = zoneOutputCount;
  gridTable = c.gridTable;
  // Relies on entry 1 of the grid table being the zone grid.
  if (gridTable != nullptr) zoneGrid = (*gridTable)[1].grid;
  zoneIndex = c.zoneIndex;
  zoneRecords = c.zoneRecords;
  rowColumnRange = c.rowColumnRange;
  zoneCount = c.zoneCount;
  maxZoneCode = c.maxZoneCode;
  c.CopyGeometryTo(geometry);
  startDate = c.startDate;
  endDate = c.endDate;
  endDateKey = DateKey(endDate);
  timeShift = c.timeShift;
  landUseTable = c.landUseTable;
  soilTable = c.soilTable;
  multiLayerLandUseTable = c.multiLayerLandUseTable;
  irrigationTable = c.irrigationTable;

  geometry.RelCellArea = FindGridMatrix(grids::kRelCellArea);

  latitude = c.latitude;
  longitude = c.longitude;
  referenceMeridian = c.referenceMeridian;
  SetModuleName(moduleName.substr(0, kMaxModuleNameLength));

  DiagnosticsStream* diag = diagnostics_;
  if (diag) *diag << "DEBUG: initializing module " << moduleName_ << kEndEntry;

  if (!OpenControlFile()) {
    if (diag) *diag << "FATAL: error opening " << controlFileName << kEndEntry;
    ThrowExitCode(exit_codes::kInputOpen);
  }

  scratchText2 = "[" + moduleName_ + "]";
  try {
    SeekSection(scratchText2, true);
  } catch (const ExitCode&) {
    // A missing section switches an optional sub-model off and is fatal for a required one.
    if (sectionRequired) throw;
    moduleSwitch = 0;
    CloseControlFileChecked();
    return;
  }

  ReadControlValue(controlFile, moduleSwitch, "flow control parameter for ");
  // A step of 90 minutes passes the check below and gives 16 steps a day; 7 leaves a remainder of
  // 5 minutes and is turned down. The check is skipped when the switch just read is 0.
  ReadControlValue(controlFile, timeStep, "time interval for ");
  // Every sub-model that runs counts whole steps per day: its step is a whole number of
  // minutes that divides a day.
  if (moduleSwitch != 0 &&
      !(timeStep >= 1 && timeStep <= 1440 && timeStep == std::floor(timeStep) &&
        std::fmod(1440.0, timeStep) == 0)) {
    if (diag) {
      *diag << "ERROR: the time step of " << moduleName_ << " is " << timeStep
            << " minutes; it must be a whole number of minutes that divides a day (1440)"
            << kEndEntry;
    }
    ReportControlFileError("time interval for ", moduleName_);
  }
  timeStepMinutes = static_cast<int>(timeStep);
  minToIntEndHours = minToIntEnd / 60.0;

  // Both sides are in hours, and the small addition keeps equal values from failing through
  // rounding. A shift of 1440 minutes passes with a daily step (24 against 24) but not with an
  // hourly one (24 against 1).
  if (minToIntEnd / 60.0 > timeStep / 60.0 + 0.00001) {
    if (diag) {
      *diag << "FATAL: \n-------- error --------\n\nthe time step " << timeStep
            << " minutes as given in the section for the module " << moduleName_
            << " \nis shorter than the parameter min_to_int_end with " << minToIntEnd
            << " minutes\nfrom the [program_output]-section which gives the shift from \nthe "
               "hour entry of meteo-data to the time step end\nthis parameter (the 4-th in the "
               "section [program_output])\nshould be set to 0 if the hour markes the end of the "
               "time step\ne.g. like in \"1984 01 01 24\" for daily time steps -> parameter set "
               "to 0\nand it should set to the variable $time, if the hour marks the time step "
               "start\ne.g. like in \"1984 01 01 00\" for daily time steps -> parameter set to "
               "1440 or $time\n\n-------- error --------"
            << kEndEntry;
    }
    ThrowExitCode(exit_codes::kTimeStepTooShort);
  }
  stepsPerDay = 1440.0 / timeStep;

  if (moduleSwitch == 0) CloseControlFileChecked();
}

SubModel::~SubModel() = default;

void SubModel::SwitchOff() {
  moduleSwitch = 0;
  CloseControlFileChecked();
}

bool SubModel::AppendsStateSection(const std::string& path, bool append) const {
  // Without a ledger the caller's wish decides. With one, a file that holds no section of this run
  // yet is not appended to, even if append was asked for.
  if (storageContent_ == nullptr) return append;
  return append && storageContent_->HasSectionOfThisRun(path);
}

// Has to follow each section written: until its path is recorded, AppendsStateSection answers
// false for the file, and the next section would create it anew and lose this one.
void SubModel::RecordStateSection(const std::string& path, int error) const {
  if (storageContent_ == nullptr) return;
  if (error == 0)
    storageContent_->RecordSection(path);
  else
    storageContent_->RecordLost(path, error);
}

void SubModel::WarnStateSectionLost(const std::string& path, int error) const {
  if (error == 0 || diagnostics_ == nullptr) return;
  *diagnostics_ << ("WARNING: " + moduleName_ + ": error writing storage content file " + path +
                    " (" + std::strerror(error) + ")")
                       .c_str()
                << kEndEntry;
}

void SubModel::EndIfAnyStateUnread(int code) const {
  // A process that cannot continue its state ends the run of all, none waiting for it.
  if (MpiRunning() && mpiSize > 1) {
    // The agreement involves all processes, so each must get here, with 0 if nothing failed on it.
    // A process that throws on its own beforehand would leave the others waiting.
    const int agreed = AgreeOnExitCode(diagnostics_, code);
    if (code == 0 && agreed != 0 && diagnostics_) {
      *diagnostics_ << "FATAL: " << moduleName_
                    << ": the storage content file of another process could not be read"
                    << kEndEntry;
    }
    code = agreed;
  }
  // After the agreement this is the common code, so a process whose own reading went well throws
  // too.
  if (code != 0) ThrowExitCode(code);
}

// Process 0 reads before the others start, and its failure ends the run at the first agreement.
// The number it read is then broadcast, and othersRead decides from it whether each other process
// reads as well: a 4 read on process 0 reaches them as othersRead(4). The second agreement covers
// their failures. On a single process only the first reading takes place.
void SubModel::ReadStateProcessZeroFirst(const std::function<int()>& read,
                                         const std::function<bool(int)>& othersRead) const {
  int code = 0;
  auto attempt = [&]() {
    try {
      return read();
    } catch (const ExitCode& e) {
      // The code is kept instead of letting the exception pass, so that this process still reaches
      // the agreement the others take part in.
      code = e.code;
      return 0;
    }
  };
  int processes = 0;
  if (mpiRank == 0) processes = attempt();
  EndIfAnyStateUnread(code);
  if (MpiRunning() && mpiSize > 1) MPI_Bcast(&processes, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (mpiRank > 0 && othersRead(processes)) attempt();
  EndIfAnyStateUnread(code);
}

void SubModel::RefuseNotAvailableYet() const {
  // The qualifier is needed: inside the class the plain name finds this member, which hides the
  // free function.
  hydmo::RefuseNotAvailableYet(diagnostics_, moduleName_);
}

int SubModel::MemberCount(GridFamily family) const {
  return family == GridFamily::kPerTracer ? tracerCount : ModelComponent::MemberCount(family);
}

// Fills two tables indexed by unit number with the row and column of the unit's master cell, in
// three passes over the own cells: find the largest number, enter the masters, then check that
// every other cell has one. A master in row 12, column 5 of unit 7 gives row 12 and column 5 at
// index 7. If a unit has several masters, the last one in row order stays.
void SubModel::LookUpSpinUpMasters() {
  spinUpMasterRow_.clear();
  spinUpMasterColumn_.clear();
  // Without spin-up both tables stay empty, so they must not be indexed then.
  if (spinUpFlag == 0) return;
  if (hydrologicResponseUnitGrid == nullptr)
    hydrologicResponseUnitGrid = RequireGridMatrix(grids::kHydrologicResponseUnits);
  if (masterHydrologicResponseUnitGrid == nullptr)
    masterHydrologicResponseUnitGrid = RequireGridMatrix(grids::kMasterHydrologicResponseUnits);
  const GridMatrix units = hydrologicResponseUnitGrid;
  const GridMatrix masters = masterHydrologicResponseUnitGrid;
  // The grids hold doubles, so the number is rounded: a plain cast would turn 2.9999999 into 2.
  auto unitOf = [&](int r, int c) { return static_cast<int>(std::lround(units[r][c])); };
  int largest = 0;
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r)
    for (int c = 1; c <= geometry.ncols; ++c)
      if (IsOwnCell(r, c)) largest = std::max(largest, unitOf(r, c));
  // -1 marks a unit without a master. Rows count from 1, so the check further down can test for a
  // row above 0.
  std::vector<int> rows(static_cast<std::size_t>(largest) + 1, -1);
  std::vector<int> columns(rows.size(), -1);
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r)
    for (int c = 1; c <= geometry.ncols; ++c)
      if (IsOwnCell(r, c) && masters[r][c] != geometry.nodata_value && unitOf(r, c) >= 0) {
        rows[static_cast<std::size_t>(unitOf(r, c))] = r;
        columns[static_cast<std::size_t>(unitOf(r, c))] = c;
      }
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r)
    for (int c = 1; c <= geometry.ncols; ++c) {
      if (!IsOwnCell(r, c) || masters[r][c] != geometry.nodata_value) continue;
      const int unit = unitOf(r, c);
      // The sign is tested first, so a negative number never becomes an index. The upper end needs
      // no test, because the first pass took the largest number from the same cells.
      if (unit >= 0 && rows[static_cast<std::size_t>(unit)] > 0) continue;
      if (diagnostics_)
        *diagnostics_ << "FATAL: " << moduleName_ << ": the cell in row " << r << ", column " << c
                      << " belongs to the spin-up unit " << unit
                      << ", which has no master cell on this process" << kEndEntry;
      ThrowExitCode(exit_codes::kSpinUpGridMissing);
    }
  // Handed over only after the check, so a failure leaves the members empty instead of half valid.
  spinUpMasterRow_ = std::move(rows);
  spinUpMasterColumn_ = std::move(columns);
}

void RefuseNotAvailableYet(DiagnosticsStream* diagnostics, const std::string& name) {
  if (diagnostics) {
    *diagnostics << "FATAL: " << name << ": this sub-model is not available yet in this build"
                 << kEndEntry;
  }
  ThrowExitCode(exit_codes::kConstructorException);
}

void SubModel::CloseControlFileChecked() {
  if (controlFile == nullptr) return;
  const int result = std::fclose(controlFile);
  // Cleared before the result is judged: the stream is gone even if closing failed, and a later
  // call then returns at once instead of closing it twice.
  controlFile = nullptr;
  if (result != 0) {
    if (diagnostics_) *diagnostics_ << "FATAL: error closing " << controlFileName << kEndEntry;
    ThrowExitCode(exit_codes::kControlFileClose);
  }
}

void SubModel::ReportFloatingPointError(int i1, int i2, int i3, int i4, double a1, double a2,
                                        double a3, double a4, double a5) {
  ReportFloatingPointSignal(floatingPointFlag, diagnostics_, i1, i2, i3, i4, a1, a2, a3, a4, a5);
}

void ReportFloatingPointSignal(volatile std::sig_atomic_t& flag, DiagnosticsStream* diagnostics,
                               int i1, int i2, int i3, int i4, double a1, double a2, double a3,
                               double a4, double a5) {
  // A flag of 1 is reported and becomes 2, with or without a stream; the next call finds 2 and
  // sets it to 0, unless it was set to 1 again in between. One event is thus written once. The
  // numbers passed in serve the message only.
  if (flag == 1) {
    if (diagnostics != nullptr) {
      *diagnostics << "INFO: fpe in i1: " << i1 << ", i2: " << i2 << ", i3: " << i3
                   << ", i4: " << i4 << "\na1: " << a1 << " a2: " << a2 << " a3: " << a3
                   << " a4: " << a4 << " a5: " << a5 << " " << kEndEntry;
    }
    flag = 2;
  } else {
    flag = 0;
  }
}

// The mean of two concentrations weighted by their amounts: 10 in 3 parts and 40 in 1 part give
// (30 + 40) / 4 = 17.5. A total of 0 or NaN gives 0 instead of a division that would spread
// through later sums.
double MixedConcentration(double c1, double c2, double q1, double q2) {
  const double q = q1 + q2;
  if (q == 0 || std::isnan(q)) return 0;
  return (c1 * q1 + c2 * q2) / q;
}

double SubModel::MixConcentration(double c1, double c2, double q1, double q2) {
  return MixedConcentration(c1, c2, q1, q2);
}

double SubModel::ConcentrateByEvaporation(double c, double q, double e) {
  // The dissolved mass c * q stays behind in the smaller amount: 10 in 5 parts, with 1 evaporated,
  // becomes 50 / 4 = 12.5. When nothing is left, the result is 0.
  const double rest = q - e;
  if (rest == 0 || std::isnan(rest)) return 0;
  return c * q / rest;
}

void SubModel::BeginTimeStep(const ModelDate& date, const char* label, const char* suffix) {
  if (moduleSwitch == 0) return;
  // Set before the returns that follow, so the date is current even when no progress line is due.
  // A sub-model that is switched off keeps its old date.
  currentDate = date;
  // Inside a parallel region each thread would write the same line.
  if (omp_in_parallel()) return;
  // The names are bound by position, so they depend on the order of the members in ModelDate.
  const auto [minute, hour, day, month, year] = date;

  const int c = progressInterval;
  // An interval below 1 asks for no progress lines (and must not divide by zero).
  if (c < 1) return;
  const double s = timeStep;
  const double m = minToIntEndHours;
  const bool subHourly = s > 0 && s < 60;
  bool write = false;
  if (c == 1) {
    write = true;
  } else if (!subHourly) {
    // Whole hours of the shift are added to the hour of the data: with an interval of 6 and a
    // shift of 1 hour, the line appears at hour 5, since 1 + 5 is divisible by 6.
    write = (static_cast<int>(m) + hour) % c == 0;
  } else {
    // Steps shorter than an hour are counted in minutes. With an interval of 2 and no shift, 4:00
    // gives 240, a multiple of 120, and is written; 4:30 gives 270 and is not. Hour 0 is left out.
    write = (60 * hour + static_cast<int>(60 * m + minute)) % (60 * c) == 0 && hour != 0;
  }
  if (!write || diagnostics_ == nullptr) return;

  std::string text = label != nullptr ? std::string(label) : moduleName_;
  text = text.substr(0, kMaxLabelLength);
  // The label is right-aligned in 20 characters, as the stream aligns by default.
  if (text.size() < 20) text.insert(0, 20 - text.size(), ' ');
  const std::string tail = suffix != nullptr ? std::string(suffix).substr(0, kMaxLabelLength) : "";
  DiagnosticsStream& diag = *diagnostics_;
  diag << text << " " << day << "." << month << "." << year << " " << hour;
  if (subHourly)
    diag << ":" << minute << " h ";
  else
    diag << ". h ";
  diag << "(time of meteo data)" << tail << kEndEntry;
}

// ---- zones of the soil model ----

namespace {

constexpr int kMaxZoneId = 32767;
constexpr int kMaxDistinctZones = 16000;
// Tested after the counting, unlike kMaxDistinctZones, which bounds the scratch table while it
// fills. A grid with 12000 zones passes the first limit and fails at this one.
constexpr int kMaxSubbasins = 10000;

}  // namespace

// Process 0 numbers the zones from 1 in ascending order of their ids. Ids met as 7, 3, 12 become
// records 1 to 3 with codes 3, 7, 12, and zoneIndex holds 1 at 3, 2 at 7, 3 at 12 and 0 elsewhere.
// records and zoneIndex are new arrays on each process, for the caller to release with delete[];
// zoneGrid still belongs to the grid table. Earlier arrays in these arguments are not released
// here.
void RankSoilModelZones(ModelComponent& object, GridMatrix& zoneGrid, ZoneRecord*& records,
                        int*& zoneIndex, int& zoneCount, int& largestId) {
  zoneGrid = nullptr;
  records = nullptr;
  zoneIndex = nullptr;
  zoneCount = 0;
  largestId = 0;

  const int entry = object.RequireGrid(grids::kSoilModelZones);
  const GridTableEntry& table = (*object.gridTable)[entry];
  zoneGrid = table.grid;
  const std::string& fileName = table.fileName;
  DiagnosticsStream* diag = object.Diagnostics();
  const ModelGridGeometry& g = object.geometry;

  if (object.mpiRank == 0) {
    if (diag)
      *diag << "ranking zones from " << fileName << " for " << object.ModuleName() << kEndEntry;

    // Visits the data cells of the grid with their rounded zone id.
    auto forEachCell = [&](auto visit) {
      if (zoneGrid == nullptr) return;
      for (int r = 1; r <= g.nrows; ++r) {
        const double* row = zoneGrid[r];
        if (row == nullptr) continue;  // a row this process does not hold
        const auto [first, last] = ColumnsOfRow(object.rowColumnRange, r, g.ncols);
        for (int col = first; col <= last; ++col) {
          const double v = row[col];
          if (v == g.nodata_value) continue;
          // Rounds to the nearest whole number: 3.4 counts as zone 3 and 3.5 as zone 4.
          visit(r, col, std::floor(v + 0.5));
        }
      }
    };

    std::vector<ZoneRecord> scratch(kMaxDistinctZones + 1);
    // 0 means that an id has not been met, which is why the ranks start at 1.
    std::vector<int> ids(kMaxZoneId + 1, 0);
    scratch[0] = ZoneRecord{0, 0, 1, 1, 0};
    int count = 0;
    int largest = 0;
    forEachCell([&](int, int, double rounded) {
      // Written so that NaN (a damaged grid) fails too and never becomes an index.
      if (!(rounded >= 0 && rounded <= kMaxZoneId)) {
        if (diag) {
          *diag << "FATAL: wrong zone index in " << fileName << "!\n Zones have to range from 0 to "
                << kMaxZoneId << "!" << kEndEntry;
        }
        ThrowExitCode(exit_codes::kZoneCodeRange);
      }
      const int id = static_cast<int>(rounded);
      if (ids[id] != 0) return;
      // Tested before count grows, so the highest index used is kMaxDistinctZones, the last one
      // scratch has.
      if (count == kMaxDistinctZones) {
        if (diag) {
          *diag << "FATAL: too much zones in " << fileName << ", (max. " << kMaxDistinctZones
                << "!)" << kEndEntry;
        }
        ThrowExitCode(exit_codes::kTooManyZones);
      }
      ++count;
      ids[id] = count;
      largest = std::max(largest, id);
      scratch[count] = ZoneRecord{0, 0, static_cast<double>(id), 0, 0};
    });

    // Ascending zone ids (the ids are distinct); the id table follows the records.
    std::sort(scratch.begin() + 1, scratch.begin() + count + 1,
              [](const ZoneRecord& a, const ZoneRecord& b) { return a.zoneCode < b.zoneCode; });
    // Until here ids held the order in which zones were met. After the sort it must be written
    // again, or cells would be added to the records of other zones.
    for (int i = 1; i <= count; ++i) ids[static_cast<int>(scratch[i].zoneCode)] = i;
    // Cut to count + 1 and largest + 1 entries, exactly the sizes of the arrays allocated below,
    // since the copies run to the end of both vectors.
    scratch.resize(count + 1);
    ids.resize(largest + 1);

    const GridMatrix weights = g.RelCellArea;
    forEachCell([&](int r, int col, double rounded) {
      ZoneRecord& rec = scratch[ids[static_cast<int>(rounded)]];
      // Without weights each cell counts as one whole cell, and the sums are cell numbers.
      const double w = weights != nullptr && weights[r] != nullptr ? weights[r][col] : 1.0;
      rec.valueSum += 1;
      rec.weightSum += w;
      rec.areaSum += w;
    });

    // A double total: fractional area weights must not be cut off.
    double total = 0;
    for (int i = 1; i <= count; ++i) total += scratch[i].weightSum;
    // Also catches a grid without any zone, before the division by total.
    if (total == 0) {
      if (diag) *diag << "FATAL: all cells in " << fileName << " are NODATA!" << kEndEntry;
      ThrowExitCode(exit_codes::kAllZonesNodata);
    }
    for (int i = 1; i <= count; ++i) scratch[i].relativeArea = scratch[i].weightSum / total;
    // Record 0 stands for all zones together and holds an absolute area here, not a share. With a
    // cell size of 500 and a total of 8 it is 500 * 8 * 500 * 1e-6 = 2, in square kilometres if
    // the size is in metres.
    scratch[0].relativeArea = g.cellsize * total * g.cellsize * 1e-6;

    if (count > kMaxSubbasins) {
      if (diag) {
        *diag << "FATAL: too much subbasins (" << count << ") in " << object.ModuleName()
              << " (max. " << kMaxSubbasins << "). Ende!" << kEndEntry;
      }
      ThrowExitCode(exit_codes::kTooManyZones);
    }

    records = new ZoneRecord[count + 1];
    std::copy(scratch.begin(), scratch.end(), records);
    zoneIndex = new int[largest + 1];
    std::copy(ids.begin(), ids.end(), zoneIndex);
    zoneCount = count;
    largestId = largest;
  }

  if (object.mpiSize > 1) {
    int sizes[2] = {zoneCount, largestId};
    // The sizes go first, because the other processes need them to allocate the arrays the next
    // broadcasts fill.
    MPI_Bcast(sizes, 2, MPI_INT, 0, MPI_COMM_WORLD);
    if (object.mpiRank != 0) {
      zoneCount = sizes[0];
      largestId = sizes[1];
      records = new ZoneRecord[zoneCount + 1];
      zoneIndex = new int[largestId + 1];
    }
    MPI_Bcast(zoneIndex, largestId + 1, MPI_INT, 0, MPI_COMM_WORLD);
    // Sends each record as five doubles in a row, so ZoneRecord must consist of exactly that; a
    // field added to it needs a change here.
    for (int i = 0; i <= zoneCount; ++i) MPI_Bcast(&records[i], 5, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  }
}

int FindSubstringPos(const std::string& text, const std::string& pattern) {
  const std::size_t pos = text.find(pattern);
  // 0 stands for a match at the very beginning as well as for no match.
  return pos == std::string::npos ? 0 : static_cast<int>(pos);
}

std::string& ExtractSubstringInPlace(std::string& buffer, int start, int n) {
  if (start < 0 || n < 0) return buffer;
  // A start beyond the end is pulled back to it, which gives an empty text where substr would
  // throw.
  const std::size_t from = std::min(static_cast<std::size_t>(start), buffer.size());
  // n is the distance to the last character kept, so n + 1 characters remain: "abcdef" with start
  // 1 and n 2 becomes "bcd".
  buffer = buffer.substr(from, static_cast<std::size_t>(n) + 1);
  return buffer;
}

}  // namespace hydmo
