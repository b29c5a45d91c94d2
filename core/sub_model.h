// SubModel: the base of every sub-model. It reads the head of the
// sub-model's control-file section (switch and time step), prints the progress
// line of each step, knows the position of the sun at the model location, sets
// up the per-tracer grids and statistics and reports a floating-point error once.
#pragma once

#include <array>
#include <cmath>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "core/exit_code.h"
#include "core/model_component.h"
#include "core/mpi_services.h"
#include "core/solar_geometry.h"

namespace hydmo {

class StorageContentLedger;
class TracerDefinition;
class ZoneStatistic;
class ZoneStatisticsRegistry;

// The run's global values every sub-model receives at construction. The driver
// fills one record and hands it to every sub-model constructor.
struct SubModelContext {
  DiagnosticsStream* diagnostics = nullptr;
  double latitude = 0;   // degrees, north positive
  double longitude = 0;  // degrees, east positive
  double referenceMeridian = 0;
  std::string controlFileName;
  int progressInterval = 1;  // hours
  double minToIntEnd = 0;    // minutes
  int zoneOutputCount = 0;
  int* zoneOutputList = nullptr;  // may be null; element 0 receives the count
  GridTable* gridTable = nullptr;
  int* zoneIndex = nullptr;  // zone id -> zone index; null switches the sub-model off
  ZoneRecord* zoneRecords = nullptr;
  RowColumnRange* rowColumnRange = nullptr;
  int zoneCount = 0;
  int maxZoneCode = 0;
  int ncols = 0;
  int nrows = 0;
  int firstOwnRow = 0;
  int lastOwnRow = 0;
  double xllcorner = 0;
  double yllcorner = 0;
  double cellsize = 0;
  double nodata = -9999;
  ModelDate startDate;    // the first step of the model period
  ModelDate endDate;      // the date at which the run ends
  int modelTimeStep = 0;  // minutes, of [model_time]
  double timeShift = 0;   // hours
  LandUseRecord* landUseTable = nullptr;
  SoilRecord* soilTable = nullptr;
  MultiLayerLandUseRecord* multiLayerLandUseTable = nullptr;
  IrrigationRecord* irrigationTable = nullptr;  // null without irrigation
  bool writeAscii = false;
  bool writeDouble = false;
  bool writeNetCDF = false;
  std::string inputDirectory;
  std::string outputDirectory;
  int* mpiCellCounts = nullptr;
  std::vector<HaloSegment>* haloSendList = nullptr;
  std::vector<HaloSegment>* haloReceiveList = nullptr;
  int spinUpFlag = 0;
  char routingOnly = 0;
  std::vector<HydrologicResponseUnit>* spinUpUnits = nullptr;
  // What the state sections of this run did to the storage content files; may be null.
  StorageContentLedger* storageContent = nullptr;

  // The domain and band of this run into a component's geometry; its RelCellArea stays.
  void CopyGeometryTo(ModelGridGeometry& g) const {
    g.ncols = ncols;
    g.nrows = nrows;
    g.FirstOwnRow = firstOwnRow;
    g.LastOwnRow = lastOwnRow;
    g.xllcorner = xllcorner;
    g.yllcorner = yllcorner;
    g.cellsize = cellsize;
    g.nodata_value = nodata;
  }
};

// The grids and statistics one sub-model keeps for one tracer.
struct SubModelTracerState {
  ZoneRecord* zoneRecords = nullptr;  // entries 0..zone count
  ZoneStatistic* statistics = nullptr;
  std::string statisticsFileName;
  std::string gridFileName;
  int storedConcentrationIndex = 0;  // grid table entries
  int fluxConcentrationIndex = 0;
  GridMatrix storedConcentration = nullptr;
  GridMatrix fluxConcentration = nullptr;
  // Fraction left after one step of this sub-model (1 unless radioactive); the step
  // length differs between sub-models, so it is kept here and not in the definition.
  double decayFactorPerStep = 1;
};

class SubModel : public ModelComponent {
 public:
  // Reads "[moduleName]" with its switch and time step. A missing section ends with
  // exit code 17 when sectionRequired, otherwise the sub-model is off. With the switch
  // on, the control file stays open after the time-step line for the sub-model's own
  // values. Errors are thrown as ExitCode.
  SubModel(const SubModelContext& context, const std::string& moduleName, int substepCount,
           bool sectionRequired);
  // The same, but a failure goes to error (its exit code, 103 for any other exception)
  // instead of being thrown, as the sub-model constructors report it; the control file
  // is then closed. error is 0 on success.
  SubModel(int& error, const SubModelContext& context, const std::string& moduleName,
           int substepCount, bool sectionRequired);
  ~SubModel() override;

  virtual int IsActive() const { return moduleSwitch; }
  bool IsSwitchedOn() const override { return IsActive() != 0; }
  virtual int GetTimeStep() const { return static_cast<int>(timeStep); }
  virtual int GetSubstepCount() const { return substepCount; }
  virtual void SetSubstepCount(int count) { substepCount = count; }
  // The first call after a floating-point signal reports its indices and values once.
  virtual void ReportFloatingPointError(int i1, int i2, int i3, int i4, double a1, double a2,
                                        double a3, double a4, double a5);

  // ---- solar geometry (core/solar_geometry.h with this sub-model's place and tables) ----
  // Declination in degrees.
  virtual double GetSolarDeclination(int day, int month);
  // Equation of time in hours.
  virtual double GetEquationOfTime(int day, int month);
  // Elevation in degrees; below the horizon the size of the angle (not negative).
  virtual double GetSolarElevation(int day, int month, double latitude, double longitude,
                                   double time);
  // Azimuth (from north over east, 0..2 pi) and elevation, both in radians.
  virtual void GetSolarAzimuth(int day, int month, double latitude, double longitude, double time,
                               double& azimuth, double& elevation);
  virtual double GetCosIncidenceAngle(double azimuth1, double zenith1, double azimuth2,
                                      double zenith2);
  // Local clock hours; 24 and 0 when the sun does not rise or does not set.
  virtual void GetSunriseSunset(int day, int month, double latitude, double longitude,
                                double& sunriseHour, double& sunsetHour);
  // Dark and daylight parts of the current step; returns the night flag.
  virtual int ComputeDaylightFraction();

  // ---- tracers ----
  // Creates the per-tracer grids and statistics; failures go to error (the exit code,
  // 103 for any other exception), never thrown.
  virtual void SetupTracers(int& error, int count, TracerDefinition* definitions,
                            ZoneStatisticsRegistry* registry, int registryCapacity);
  virtual double ComputeTracerMass(double a, double b) { return a * b; }
  // Concentration of two mixed volumes; 0 when there is no volume.
  virtual double MixConcentration(double c1, double c2, double q1, double q2);
  // Concentration of amount q at concentration c after e of it evaporated.
  virtual double ConcentrateByEvaporation(double c, double q, double e);
  virtual void FreeTracers();

  // Its tracers are the members of its per-tracer reads.
  int MemberCount(GridFamily family) const override;

  // The first call of every per-step operation: stores the step date and writes the
  // progress line. label null: the module name; suffix null: nothing.
  virtual void BeginTimeStep(const ModelDate& date, const char* label = nullptr,
                             const char* suffix = nullptr);

  // ---- fields ----
  int tracerCount = 0;
  char routingOnly = 0;
  TracerDefinition* tracerDefinitions = nullptr;  // entries 1..tracerCount; not owned
  SubModelTracerState* tracerStates = nullptr;    // entries 0..tracerCount; 0 unused
  int moduleSwitch = 0;                           // 0: off
  int readGridFlag = 0;  // initial states (and tracer concentrations) from grid files
  int method = 0;
  // 0 nothing pending, 1 a signal arrived, 2 reported. Written by the signal handler.
  volatile std::sig_atomic_t floatingPointFlag = 0;
  double timeStep = 0;  // minutes
  double stepsPerDay = 0;
  int substepCount = 1;
  double latitude = 0;
  double longitude = 0;
  double referenceMeridian = 0;
  double daylightFraction = 0;
  double darkFraction = 0;
  double hoursBeforeSunrise = 0;
  double hoursAfterSunset = 0;
  int nightFlag = 0;
  double sunrise = 0;
  double sunset = 0;
  double pi = kSolarPi;
  double degreesPerRadian = kDegreesPerRadian;
  // Equation of time in minutes at the first day of each month (kEquationOfTimeTable).
  std::array<double, 14> equationOfTimeTable = kEquationOfTimeTable;
  GridMatrix zoneGrid = nullptr;  // grid table entry 1
  double timeShift = 0;           // hours

 protected:
  // Closes the control file; FATAL 11 when that fails.
  void CloseControlFileChecked();
  // Switch 0 and the control file closed, for a sub-model that a run mode turns off
  // after the base has read an active switch.
  void SwitchOff();
  // Runs step; an ExitCode it throws goes to error (103 for any other exception) and the
  // control file is closed, so that a failed construction leaves no file open.
  template <class Step>
  void CatchFailure(int& error, Step&& step);
  // The refusal of a part of this sub-model that this build does not have yet.
  [[noreturn]] void RefuseNotAvailableYet() const;

  // ---- the storage content file ----
  // Whether this sub-model's section is appended to the file at path: asked for, and a
  // section of this run is already there (without the run's ledger the request decides).
  bool AppendsStateSection(const std::string& path, bool append) const;
  // Tells the run's ledger that the section went into the file at path (error 0) or that
  // the file could not be written (a system error).
  void RecordStateSection(const std::string& path, int error) const;
  // The WARNING of a section that could not be written: "<module>: error writing storage
  // content file <path> (<system error>)".
  void WarnStateSectionLost(const std::string& path, int error) const;
  // Ends every process with the largest code when this or another process could not read
  // its section (code: this process's exit code, 0 when it read). Collective.
  void EndIfAnyStateUnread(int code) const;
  // Reads this sub-model's section, process 0 first: read returns the number of processes
  // that the file it read names (0: a file without that line), which every process learns;
  // another process then reads its own file only when othersRead(that number) says so.
  // Ends every process as EndIfAnyStateUnread does when any could not read. Collective.
  void ReadStateProcessZeroFirst(const std::function<int()>& read,
                                 const std::function<bool(int)>& othersRead) const;

  // A cell this process computes: a zone value, within the own rows and the row's
  // column range, and in this process's region.
  bool IsOwnCell(int r, int c) const {
    if (r < geometry.FirstOwnRow || r > geometry.LastOwnRow) return false;
    if (zoneGrid == nullptr || zoneGrid[r] == nullptr) return false;
    if (zoneGrid[r][c] == geometry.nodata_value) return false;
    if (rowColumnRange != nullptr && (c < rowColumnRange[r].first || c > rowColumnRange[r].last))
      return false;
    return mpiRegions == nullptr || mpiRegions[r] == nullptr ||
           static_cast<int>(mpiRegions[r][c]) == mpiRank;
  }
  // Spin-up units: finds the master cell of every unit among the own cells, from the
  // unit grids (kSpinUpUnitReads, looked up when not set). Units are numbered per process, so every
  // member's master is an own cell; a member whose unit has none ends the run with 1030. Nothing
  // happens without spin-up.
  void LookUpSpinUpMasters();
  // A spin-up member cell (not a master) whose values are copied from its master.
  bool IsSpinUpMember(int r, int c) const {
    return !spinUpMasterRow_.empty() &&
           masterHydrologicResponseUnitGrid[r][c] == geometry.nodata_value;
  }
  // Row and column of the master of the member cell (r, c).
  void SpinUpMasterOf(int r, int c, int& mr, int& mc) const {
    const auto unit = static_cast<std::size_t>(std::lround(hydrologicResponseUnitGrid[r][c]));
    mr = spinUpMasterRow_[unit];
    mc = spinUpMasterColumn_[unit];
  }
  // copy(r, c, mr, mc) for every own spin-up member (r, c) and its master, on the OpenMP
  // threads row by row; nothing without spin-up units.
  template <class Copy>
  void ForEachSpinUpMember(Copy copy) const {
    if (spinUpMasterRow_.empty()) return;
    const int first = geometry.FirstOwnRow;
    const int last = geometry.LastOwnRow;
#pragma omp parallel for schedule(dynamic, 1)
    for (int r = first; r <= last; ++r) {
      for (int c = 1; c <= geometry.ncols; ++c) {
        if (!IsOwnCell(r, c) || !IsSpinUpMember(r, c)) continue;
        int mr = 0;
        int mc = 0;
        SpinUpMasterOf(r, c, mr, mc);
        copy(r, c, mr, mc);
      }
    }
  }

 private:
  SubModel(const SubModelContext& context, int substepCount);
  void ReadSectionHead(const SubModelContext& context, const std::string& moduleName,
                       bool sectionRequired);
  // +1 when the sun does not set on that day, -1 when it does not rise, else 0.
  int PolarCase(int day, int month);

  StorageContentLedger* storageContent_ = nullptr;
  // Master cell of every unit id (-1: none); empty without spin-up units.
  std::vector<int> spinUpMasterRow_;
  std::vector<int> spinUpMasterColumn_;
};

template <class Step>
void SubModel::CatchFailure(int& error, Step&& step) {
  try {
    step();
  } catch (const ExitCode& e) {
    error = e.code;
    CloseControlFile();
  } catch (...) {
    error = exit_codes::kConstructorException;
    CloseControlFile();
  }
}

// "FATAL: <name>: this sub-model is not available yet in this build", then exit code 103.
// Every component whose work is not built yet refuses through this one text, so that a
// run never seems to compute what it cannot.
[[noreturn]] void RefuseNotAvailableYet(DiagnosticsStream* diagnostics, const std::string& name);

// Zones of the grid grids::kSoilModelZones for the calling sub-model: its grid, the zone
// records (0..zoneCount: area weight sum, cell count, zone id, share of the total
// weight, area weight sum; record 0 holds the total area in km2 as its share) and the
// table from zone id to index (0..largestId). Collective over all processes. The
// record and id arrays are allocated with new[]; the caller releases them with delete[].
void RankSoilModelZones(ModelComponent& object, GridMatrix& zoneGrid, ZoneRecord*& records,
                        int*& zoneIndex, int& zoneCount, int& largestId);

// Name of a tracer's file of a sub-model: path, three characters of the tracer, five of
// the module, "." and three characters of the extension.
std::string TracerFileName(const TracerDefinition& tracer, const std::string& moduleName,
                           const std::string& extension);

// Concentration of q1 at c1 mixed with q2 at c2; 0 when there is no volume. Free, so
// that per-cell kernels mix as their sub-model does.
double MixedConcentration(double c1, double c2, double q1, double q2);

// SubModel::ReportFloatingPointError on a flag and a stream of one's own, for per-cell
// kernels: with the flag at 1 (a signal arrived) the indices and values are reported once
// and the flag becomes 2; at any other value it becomes 0, so that a later signal is
// reported again. A null stream reports nothing but sets the flag all the same.
void ReportFloatingPointSignal(volatile std::sig_atomic_t& flag, DiagnosticsStream* diagnostics,
                               int i1, int i2, int i3, int i4, double a1, double a2, double a3,
                               double a4, double a5);

// Position (from 0) of the first occurrence of pattern in text; 0 when absent, so a
// pattern at the very start counts as absent too (callers need a result above 0).
int FindSubstringPos(const std::string& text, const std::string& pattern);

// Keeps the n + 1 characters at positions start..start+n, moved to the front; a
// negative start or n leaves the buffer unchanged.
std::string& ExtractSubstringInPlace(std::string& buffer, int start, int n);

}  // namespace hydmo
