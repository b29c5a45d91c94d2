// The soil model's section "[unsatzon_model]" of the storage content file: what a later
// run needs to continue the runoff concentration where this run ended (the flow-time zones
// and the linear storages of every tracer and sub-basin), with the sub-basin parameters and
// counts that must be the same in that run.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/run_files.h"
#include "core/storage_content_file.h"
#include "core/text_lines.h"
#include "soil/flow_time_zone_state.h"
#include "soil/unsaturated_zone_model.h"

namespace hydmo {

namespace {

constexpr const char* kSection = "unsatzon_model";
}  // namespace

void UnsaturatedZoneModel::WriteState(bool append) {
  if (!IsActive()) return;
  std::string path = state_.stateFileName;
  MakeFullPath(outputDirectory, path);
  StateSectionWriter out(path, AppendsStateSection(path, append));
  const int n = subbasins_.count;
  const SubbasinParameterTable& p = subbasinParameters_;
  out.Print("[unsatzon_model]\n");
  out.Print("%d (number of subasins)\n", n);
  for (int j = 1; j <= n; ++j) out.Print("%.0f\t", p.code[static_cast<std::size_t>(j)]);
  out.Print("(code)\n");
  // 17 significant digits: a restart continues from exactly the stored values.
  const struct {
    const std::vector<double>* values;
    const char* comment;
  } rows[] = {
      {&p.directRunoffStorageConstant, "(kelsqd in min)"},
      {&p.interflowStorageConstant, "(kelsqi in min)"},
      {&p.channelNetworkDensity, "(drainage density)"},
      {&p.inverseBaseflowRecession,
       "(inverse recession constant for baseflow [needed when using no groundwater model])"},
      {&p.maxBaseflow, "(max. baseflow [needed when using no groundwater model])"},
      {&p.snowRunoffFraction, "(surface runoff fraction of snowmelt)"},
  };
  for (const auto& row : rows) {
    for (int j = 1; j <= n; ++j) out.Print("%.17g ", (*row.values)[static_cast<std::size_t>(j)]);
    out.Print("%s\n", row.comment);
  }
  const int tracers = directRunoffTimeZones_.TracerCount();
  out.Print("%d (number of tracers)\n", tracers);
  WriteFlowTimeZoneState(
      out,
      FlowTimeZoneState{&directRunoffTimeZones_, &interflowTimeZones_,
                        runoff_.directRunoffOutflow.Rows(), runoff_.interflowOutflow.Rows()},
      mpiSize);
  WriteTracerSurface(out);
  out.Print("\n");
  const int error = out.Close();
  RecordStateSection(path, error);
  if (error == 0) return;
  state_.writeFailure = path;
  WarnStateSectionLost(path, error);
}

void UnsaturatedZoneModel::ReportStateMismatch(const std::string& label, const std::string& current,
                                               const std::string& stored) const {
  EndWithStateMismatch(diagnostics_, label, current, stored, state_.readPath, kSection);
}

void UnsaturatedZoneModel::ReportStateMismatch(const std::string& label, double current,
                                               double stored) const {
  ReportStateMismatch(label, FullPrecisionText(current), FullPrecisionText(stored));
}

void UnsaturatedZoneModel::RefuseStateValue(const std::string& path, const std::string& what,
                                            const std::string& text, const char* why) const {
  if (diagnostics_) {
    *diagnostics_ << ("FATAL: error in storage file content reading " + what + " in " + path +
                      ", section [" + kSection + "]: " + text + " " + why)
                         .c_str()
                  << kEndEntry;
  }
  ThrowExitCode(exit_codes::kStateFileContent);
}

void UnsaturatedZoneModel::ReadStateValue(std::string_view word, double current,
                                          const std::string& label) const {
  // An infinite inverse recession constant (kelsqlat 0) is stored as "inf".
  double stored = 0;
  const ScanResult read = ReadComparedNumber(word, stored);
  if (read != ScanResult::kRead)
    ReportStateMismatch(label, FullPrecisionText(current),
                        read == ScanResult::kNone ? "(no number)" : std::string(word));
  if (StoredValueDiffers(stored, current)) ReportStateMismatch(label, current, stored);
}

void UnsaturatedZoneModel::ReadState() {
  if (!IsActive()) return;
  std::string path = state_.stateFileName;
  MakeFullPath(inputDirectory, path);
  state_.readPath = path;
  // Process 0 reads first: a file with the line of the number of processes tells that the
  // others' files hold no runoff on its way (it is gathered on process 0 after every
  // step), so that they need not be read, nor be there. The tracers at the surface of the
  // columns stay with the processes whose cells they lie on.
  ReadStateProcessZeroFirst(
      [&] { return ReadStateSection(path); },
      [&](int processes) { return processes == 0 || directRunoffTimeZones_.TracerCount() > 0; });
  state_.readPath.clear();
}

FlowTimeZoneCoverage UnsaturatedZoneModel::OwnZoneCoverage() const {
  FlowTimeZoneCoverage coverage;
  coverage.Reset(directRunoffTimeZones_);
  // As the step books its cells: into their flow-time zones, or all into zone 1 without
  // flow times. A step that books every cell into zone 1 (the surface routing on, which the
  // driver names only later) stays within this: zone 1 counts every cell either way.
  const GridMatrix area = geometry.RelCellArea;
  ForEachSubbasinCell([&](int r, int c, int s) {
    coverage.AddCell(s, in_.flowTimes == nullptr ? 1 : static_cast<int>(in_.flowTimes[r][c]),
                     area != nullptr ? area[r][c] : 1);
  });
  // Every sub-step books its cells.
  coverage.Accumulate(substepCount);
  return coverage;
}

std::string UnsaturatedZoneModel::StateFileOfProcess(int process) const {
  // The name ends with "_" and this process's number.
  std::string name = state_.stateFileName;
  name.resize(name.size() - std::to_string(mpiRank).size());
  name += std::to_string(process);
  MakeFullPath(inputDirectory, name);
  return name;
}

int UnsaturatedZoneModel::ReadStateSection(const std::string& path) {
  // The zones and the storages come with the tracer set-up.
  GetTotalRunoff();
  std::string reason;
  std::FILE* file = OpenStateFile(path, reason);
  if (file == nullptr) {
    if (diagnostics_)
      *diagnostics_
          << ("FATAL: error opening storage content file " + path + " (" + reason + ")").c_str()
          << kEndEntry;
    ThrowExitCode(exit_codes::kStateFileOpen);
  }
  NoteInputFile(path, "the storage content file read by " + moduleName_);
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{file};
  StateSectionLines lines(file);
  if (!lines.FindSection(kSection)) {
    if (diagnostics_) {
      *diagnostics_ << ("FATAL: error locking for the section [unsatzon_model] in " + path).c_str()
                    << kEndEntry;
    }
    ThrowExitCode(exit_codes::kStateFileContent);
  }
  // Process 0's zones hold sums over every process: only the others can tell the rows
  // their file covered.
  const FlowTimeZoneCoverage coverage = mpiRank > 0 ? OwnZoneCoverage() : FlowTimeZoneCoverage{};
  StoredValueCheck values(diagnostics_, path, kSection);
  const int tracers = directRunoffTimeZones_.TracerCount();
  const StateReadFailures fail{
      .mismatch = [&](const std::string& label, const std::string& current,
                      const std::string& stored) { ReportStateMismatch(label, current, stored); },
      .refuse = [&](const std::string& what, const std::string& text,
                    const char* why) { RefuseStateValue(path, what, text, why); },
      .values = &values,
      .coverage = mpiRank > 0 ? &coverage : nullptr,
      .fileOfNextProcess = mpiRank == 0 ? StateFileOfProcess(mpiSize) : std::string(),
      .anyProcessCount = tracers == 0};

  // Every line whole: a value more is refused, not passed over.
  const int n = subbasins_.count;
  ReadExpectedLine(lines, n, "number of subbasins", fail);
  const SubbasinParameterTable& p = subbasinParameters_;
  lines.Next();
  for (int j = 1; j <= n; ++j) {
    ExpectWholeNumber(lines, static_cast<std::size_t>(j - 1),
                      static_cast<int>(std::lround(p.code[static_cast<std::size_t>(j)])),
                      "subbasin code", fail.mismatch);
  }
  RefuseSurplusValues(lines, static_cast<std::size_t>(n), "subbasin code", fail.refuse);
  // Only compared: the values of the control file stay in use.
  const struct {
    const std::vector<double>* values;
    const char* label;
  } rows[] = {
      {&p.directRunoffStorageConstant, "m"},
      {&p.interflowStorageConstant, "kelsqi"},
      {&p.channelNetworkDensity, "flussdichte"},
      {&p.inverseBaseflowRecession, "kelsqlat"},
      {&p.maxBaseflow, "Q0"},
      {&p.snowRunoffFraction, "SR_Anteil"},
  };
  for (const auto& row : rows) {
    lines.Next();
    const std::vector<std::string_view>& words = lines.Values();
    for (int j = 1; j <= n; ++j) {
      const auto k = static_cast<std::size_t>(j - 1);
      ReadStateValue(k < words.size() ? words[k] : std::string_view(),
                     (*row.values)[static_cast<std::size_t>(j)], row.label);
    }
    RefuseSurplusValues(lines, static_cast<std::size_t>(n), row.label, fail.refuse);
  }
  ReadExpectedLine(lines, tracers, "number of tracers", fail);

  const int processes = ReadFlowTimeZoneState(
      lines,
      FlowTimeZoneState{&directRunoffTimeZones_, &interflowTimeZones_,
                        runoff_.directRunoffOutflow.Rows(), runoff_.interflowOutflow.Rows()},
      mpiSize, fail);
  ReadTracerSurface(lines, path);
  return processes;
}

}  // namespace hydmo
