// The surface routing's section "[SurfaceRoutingModel]" of the storage content file: the
// runoff on its way to the sub-basins' outlets (flow-time zones and linear storages) that a
// later run continues from, and the last velocities, which start the next run's velocity
// iteration. The release of the model writes it.
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/mpi_services.h"
#include "core/platform.h"
#include "core/storage_content_file.h"
#include "core/text_lines.h"
#include "lateral/surface_routing_model.h"
#include "soil/flow_time_zone_state.h"

namespace hydmo {

namespace {

constexpr const char* kSection = "SurfaceRoutingModel";
// Ends both warnings of ReadStateSection. A file or a section that is not there does not stop the
// run; the zones keep what the set-up gave them.
constexpr const char* kNotInitialized =
    ". This means that the actual model run will not initialize the flow travel time zones for "
    "direct runoff and interflow, as it was before version 9.08.06.";

// Flags 0, 2 and 4 ask for no stored state; other values, 1 or 3 for instance, let ReadState go on
// to the file.
bool AsksForStoredState(int readGridFlag) {
  return readGridFlag != 0 && readGridFlag != 2 && readGridFlag != 4;
}

}  // namespace

// Takes the file's name from state_.readPath, which ReadState fills before the section is read and
// clears afterwards, so the report names a file only while that read is under way.
void SurfaceRoutingModel::ReportStateMismatch(const std::string& what, const std::string& current,
                                              const std::string& stored) const {
  EndWithStateMismatch(diagnostics_, what, current, stored, state_.readPath, kSection);
}

// Returns 1 when a number was read and 0 when none was, so the result counts values read, not
// values that agree. A differing value goes to ReportStateMismatch before the return.
int SurfaceRoutingModel::CheckStateValue(std::FILE* file, double current,
                                         const std::string& what) const {
  double stored = 0;
  std::string text;
  const bool read = ReadComparedNumber(file, stored, text) == ScanResult::kRead;
  if (read && StoredValueDiffers(stored, current))
    ReportStateMismatch(what, FullPrecisionText(current), FullPrecisionText(stored));
  return read ? 1 : 0;
}

void SurfaceRoutingModel::ReadState(const char* stateFileName, int readGridFlag) {
  if (!IsActive() || stateFileName == nullptr) return;
  // Kept before the flag is looked at, because WriteState builds its path from this name even when
  // the run reads no stored state.
  state_.stateFileName = stateFileName;
  // The zones must already be allocated, so the tracer set-up has to run before this method; with
  // empty zones nothing is read.
  if (!AsksForStoredState(readGridFlag) || !constructed_ || directRunoffTimeZones_.Empty()) return;
  std::string path = state_.stateFileName;
  MakeFullPath(inputDirectory, path);
  int read = 0;
  state_.readPath = path;
  // Process 0 reads first: a file with the line of the number of processes tells that the
  // others' files hold no runoff on its way (it is gathered on process 0 after every
  // step), so that they need not be read, nor be there.
  ReadStateProcessZeroFirst(
      [&] {
        int processes = 0;
        // When the file or its section is missing, processes stays 0, the value that the second
        // function below tests for.
        read = ReadStateSection(path, processes) ? 1 : 0;
        return processes;
      },
      [](int processes) { return processes == 0; });
  state_.readPath.clear();
  // The velocity stack is one file, read by all processes together.
  if (MpiRunning() && mpiSize > 1) {
    int anyRead = 0;
    // The maximum lets one process that read its section decide for all. ReadVelocityState holds a
    // collective call itself, so a process that stayed out of it would leave the others waiting.
    MPI_Allreduce(&read, &anyRead, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    read = anyRead;
  }
  if (read != 0) ReadVelocityState();
}

bool SurfaceRoutingModel::ReadStateSection(const std::string& path, int& processes) {
  std::string reason;
  std::FILE* file = OpenStateFile(path, reason);
  if (file == nullptr) {
    if (diagnostics_) {
      *diagnostics_ << ("WARNING: error opening storage content file " + path + " (" + reason +
                        ")" + kNotInitialized)
                           .c_str()
                    << kEndEntry;
    }
    return false;
  }
  // Closes the file on each way out from here, also when a refused value ends the reading with an
  // exception.
  const ScopedFile closer(file);
  StateSectionLines lines(file);
  if (!lines.FindSection(kSection)) {
    if (diagnostics_) {
      *diagnostics_ << ("WARNING: error locking for the section [" + std::string(kSection) +
                        "] in " + path + kNotInitialized)
                           .c_str()
                    << kEndEntry;
    }
    return false;
  }
  // Process 0's zones hold sums over every process: only the others can tell the rows
  // their file covered.
  const FlowTimeZoneCoverage coverage = mpiRank > 0 ? OwnZoneCoverage() : FlowTimeZoneCoverage{};
  StoredValueCheck values(diagnostics_, path, kSection);
  // The pointers lead to locals of this method, so the structure must not outlive the call. The
  // next process's file is named on process 0 only: with 4 processes, numbered 0 to 3, it is the
  // file ending in "_4", a number that no process of this run has.
  const StateReadFailures fail{
      .mismatch = [&](const std::string& what, const std::string& current,
                      const std::string& stored) { ReportStateMismatch(what, current, stored); },
      .refuse =
          [&](const std::string& what, const std::string& text, const char* why) {
            if (diagnostics_) {
              *diagnostics_ << ("FATAL: error in storage file content reading " + what + " in " +
                                path + ", section [" + kSection + "]: " + text + " " + why)
                                   .c_str()
                            << kEndEntry;
            }
            ThrowExitCode(exit_codes::kStateFileContent);
          },
      .values = &values,
      .coverage = mpiRank > 0 ? &coverage : nullptr,
      .fileOfNextProcess = mpiRank == 0 ? StateFileOfProcess(mpiSize) : std::string(),
      .anyProcessCount = true};
  // The order of these reads follows that in which WriteState prints: sub-basins, tracers, then
  // the zones. A change to one side needs the same change to the other.
  ReadExpectedLine(lines, subbasins_.count, "number of subbasins", fail);
  ReadExpectedLine(lines, directRunoffTimeZones_.TracerCount(), "number of tracers", fail);
  processes = ReadFlowTimeZoneState(lines, StoredZones(), mpiSize, fail);
  return true;
}

// Adds up this process's cell areas by sub-basin and zone with the weights that RegisterSubStep
// books, so the zone rule and the weight rule must stay alike in both.
FlowTimeZoneCoverage SurfaceRoutingModel::OwnZoneCoverage() const {
  FlowTimeZoneCoverage coverage;
  coverage.Reset(directRunoffTimeZones_);
  const GridMatrix area = geometry.RelCellArea;
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    const RowColumnRange range = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
    for (int c = range.first; c <= range.last; ++c) {
      if (!IsOwnCell(r, c)) continue;
      const int s = SubbasinIndexAt(r, c);
      // A cell outside the sub-basins or with a refused flow time gets 0 and is left out;
      // CheckedFlowTimeZone is used because it does not end the run.
      const int zone = s >= 1 ? CheckedFlowTimeZone(r, c) : 0;
      if (zone > 0) coverage.AddCell(s, zone, area != nullptr ? area[r][c] : 1);
    }
  }
  // Every sub-step books its cells.
  coverage.Accumulate(substepCount);
  return coverage;
}

// On process 0 the name "soil_0" becomes "soil_4" for process 4. A name without this process's
// ending is kept whole, so "soil" also becomes "soil_4".
std::string SurfaceRoutingModel::StateFileOfProcess(int process) const {
  // The soil model's name ends with "_" and this process's number.
  std::string name = state_.stateFileName;
  const std::string own = "_" + std::to_string(mpiRank);
  // The length is compared first because the sizes are unsigned: for a name shorter than the
  // ending the difference would wrap round and compare would throw.
  if (name.size() >= own.size() && name.compare(name.size() - own.size(), own.size(), own) == 0)
    name.resize(name.size() - own.size());
  name += "_" + std::to_string(process);
  MakeFullPath(inputDirectory, name);
  return name;
}

// Reading and writing share this one view, so both see the same registers and outflow tables. It
// points to the members and copies nothing; FreeTracers empties what it points to.
FlowTimeZoneState SurfaceRoutingModel::StoredZones() {
  return FlowTimeZoneState{&directRunoffTimeZones_, &interflowTimeZones_,
                           directRunoffOutflow_.Rows(), interflowOutflow_.Rows()};
}

void SurfaceRoutingModel::ReadVelocityState() {
  // Methods 5 and 6 start every step's velocities anew.
  const int m = parameters_.method;
  if (m < kTerrainSplit || m > kWaterSurfaceSteepest) return;
  std::string path = parameters_.velocityStack.name;
  MakeFullPath(inputDirectory, path);
  int present = 0;
  // Opened just to learn whether it can be read, so that a missing stack gives a warning and a
  // start at 0 instead of reaching ReadStack.
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    present = 1;
    std::fclose(f);
  }
  if (MpiRunning() && mpiSize > 1) {
    int all = 0;
    // The minimum makes one process without access enough to skip the stack: 1, 1, 0, 1 gives 0.
    // Either all processes read it or none does.
    MPI_Allreduce(&present, &all, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    present = all;
  }
  if (present == 0) {
    if (diagnostics_) {
      *diagnostics_ << ("WARNING: " + moduleName_ + ": the stack SurfaceRoutingVelocity " + path +
                        " of the earlier run cannot be read; the velocity iteration starts at 0")
                           .c_str()
                    << kEndEntry;
    }
    return;
  }
  StackMatrix read = nullptr;
  const int levels = ReadStack(parameters_.velocityStack.name, read, false);
  // Finds the rows that this process holds, as the others are null. With no row at all the range
  // stays 0 to -1, which is empty.
  int first = 0;
  int last = -1;
  for (int r = 1; r <= geometry.nrows; ++r) {
    if (read[r] == nullptr) continue;
    if (first == 0) first = r;
    last = r;
  }
  // Frees the stack when the method is left, whether by its end or by one of the exceptions below,
  // over the row range found above.
  struct Release {
    SurfaceRoutingModel& model;
    StackMatrix stack;
    int first;
    int last;
    ~Release() { model.Free3DMatrix(stack, first, last); }
  } release{*this, read, first, last};
  // Checked before a cell is touched, since the loop below reads levels 0 to kStackTopLevel of
  // each own cell.
  if (levels != kStackTopLevel) {
    if (diagnostics_) {
      *diagnostics_ << "FATAL: wrong number of levels in stack " << path << " (there are " << levels
                    << " level, it must be " << kStackTopLevel << kEndEntry;
    }
    ThrowExitCode(exit_codes::kStackLevels);
  }
  OwnEntry& entry = own_[kVelocity];
  int badRow = 0;
  int badColumn = 0;
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow && badRow == 0; ++r) {
    for (int c = 1; c <= geometry.ncols; ++c) {
      if (!IsOwnCell(r, c)) continue;
      const double* v = read[r][c];
      bool sound = true;
      // The test for a finite number is needed beside the one for nodata: NaN differs from the
      // nodata value and would otherwise pass into the velocity iteration.
      for (int k = 0; k <= kStackTopLevel; ++k)
        sound = sound && std::isfinite(v[k]) && v[k] != geometry.nodata_value;
      if (!sound) {
        badRow = r;
        badColumn = c;
        break;
      }
      std::memcpy(entry.stack[r][c], v, sizeof(double) * (kStackTopLevel + 1));
      // The grid repeats level 0 of the stack, so the two must be set together.
      entry.grid[r][c] = v[0];
    }
  }
  if (badRow != 0) {
    if (diagnostics_) {
      *diagnostics_ << "FATAL: error reading " << path << ": the cell in row " << badRow
                    << ", column " << badColumn
                    << " of the model domain holds no velocity (nodata or no number)" << kEndEntry;
    }
    ThrowExitCode(exit_codes::kStateFileContent);
  }
}

void SurfaceRoutingModel::WriteState(bool append) {
  // Empty zones mean that the tracer set-up did not run or that FreeTracers has been here already;
  // there is nothing to store then.
  if (state_.stateFileName.empty() || directRunoffTimeZones_.Empty()) return;
  std::string path = state_.stateFileName;
  MakeFullPath(outputDirectory, path);
  StateSectionWriter out(path, AppendsStateSection(path, append));
  out.Print("[SurfaceRoutingModel]\n");
  out.Print("%d (number of subasins)\n", subbasins_.count);
  out.Print("%d (number of tracers)\n", directRunoffTimeZones_.TracerCount());
  WriteFlowTimeZoneState(out, StoredZones(), mpiSize);
  out.Print("\n");
  const int error = out.Close();
  RecordStateSection(path, error);
  WarnStateSectionLost(path, error);
}

// The state is written first, because FreeTracers clears the zones and outflows that it consists
// of. ReleaseModule comes last and also runs for an inactive model.
void SurfaceRoutingModel::FreeBuffers(bool append) {
  if (IsActive()) {
    if (initialised != 0) WriteState(append);
    FreeTracers();
    ReleaseOwned();
  }
  ReleaseModule();
}

}  // namespace hydmo
