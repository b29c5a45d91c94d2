// The soil model's section "[unsatzon_model]" of the storage content file: what a later
// run needs to continue the runoff concentration where this run ended (the flow-time zones
// and the linear storages of every tracer and sub-basin), with the sub-basin parameters and
// counts that must be the same in that run.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/mpi_services.h"
#include "core/number_text.h"
#include "core/run_files.h"
#include "core/state_bounds.h"
#include "core/storage_content_file.h"
#include "core/text_lines.h"
#include "soil/flow_time_zone_state.h"
#include "soil/unsaturated_zone_model.h"

namespace hydmo {

namespace {

constexpr const char* kSection = "unsatzon_model";
// The label of the line that opens the cells owing baseflow.
constexpr const char* kOwedBaseflowLabel =
    "(cells whose columns owe the groundwater model baseflow: row, column, mm)";
constexpr const char* kOwedBaseflowItem = "baseflow owed";
}  // namespace

void UnsaturatedZoneModel::WriteState(bool append) {
  if (!IsActive()) return;
  const std::vector<double> owed = GatherOwedBaseflow();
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
  WriteOwedBaseflow(out, owed);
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
  HandOutOwedBaseflow(path);
  state_.readPath.clear();
}

std::vector<double> UnsaturatedZoneModel::GatherOwedBaseflow() const {
  std::vector<double> own;
  if (baseflowOwed_ != nullptr) {
    ForEachSubbasinCell([&](int r, int c, int) {
      const double v = baseflowOwed_[r][c];
      if (v != 0) own.insert(own.end(), {static_cast<double>(r), static_cast<double>(c), v});
    });
  }
  if (!MpiRunning() || mpiSize < 2) return own;
  const int count = static_cast<int>(own.size());
  std::vector<int> counts(static_cast<std::size_t>(mpiSize), 0);
  MPI_Gather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
  std::vector<int> offsets(static_cast<std::size_t>(mpiSize), 0);
  int total = 0;
  for (int p = 0; p < mpiSize; ++p) {
    offsets[static_cast<std::size_t>(p)] = total;
    total += counts[static_cast<std::size_t>(p)];
  }
  std::vector<double> all(mpiRank == 0 ? static_cast<std::size_t>(total) : 0);
  MPI_Gatherv(own.data(), count, MPI_DOUBLE, all.data(), counts.data(), offsets.data(), MPI_DOUBLE,
              0, MPI_COMM_WORLD);
  return all;
}

void UnsaturatedZoneModel::WriteOwedBaseflow(StateSectionWriter& out,
                                             const std::vector<double>& cells) const {
  // Only process 0 gathered them; a run whose columns owe nothing writes no lines, as
  // before columns could owe baseflow.
  if (mpiRank != 0 || cells.empty()) return;
  // By row and column, whatever the bands of the processes.
  std::vector<std::size_t> order(cells.size() / 3);
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return cells[3 * a] != cells[3 * b] ? cells[3 * a] < cells[3 * b]
                                        : cells[3 * a + 1] < cells[3 * b + 1];
  });
  out.Print("%zu %s\n", order.size(), kOwedBaseflowLabel);
  for (std::size_t i : order)
    out.Print("%.0f %.0f %.17g\n", cells[3 * i], cells[3 * i + 1], cells[3 * i + 2]);
}

void UnsaturatedZoneModel::ReadOwedBaseflow(StateSectionLines& lines, const std::string& path) {
  storedOwedBaseflow_.clear();
  // A file whose columns owed nothing, or one written before they could owe, holds none.
  if (!lines.Next() || lines.StartsSection() ||
      lines.Comment().find(kOwedBaseflowLabel) == std::string_view::npos)
    return;
  auto refuse = [&](const std::string& text, const std::string& why) {
    RefuseStateValue(path, kOwedBaseflowItem, text, why.c_str());
  };
  long count = 0;
  if (lines.Values().size() != 1 || ReadNumber(lines.Values()[0], count) != ScanResult::kRead ||
      count < 0)
    refuse(lines.Located(), "does not hold the number of cells alone");
  for (long i = 0; i < count; ++i) {
    if (!lines.Next() || lines.StartsSection())
      refuse("(end of the section)",
             "after " + std::to_string(i) + " of its " + std::to_string(count) + " cells");
    const std::vector<std::string_view>& words = lines.Values();
    const std::string located = lines.Located();
    if (words.size() != 3 || lines.HasComment())
      refuse(located, "holds " + std::to_string(words.size()) +
                          " values where a row, a column and an amount belong");
    int r = 0;
    int c = 0;
    double v = 0;
    if (ReadNumber(words[0], r) != ScanResult::kRead ||
        ReadNumber(words[1], c) != ScanResult::kRead || r < 1 || r > geometry.nrows || c < 1 ||
        c > geometry.ncols)
      refuse(located, "names no cell of the grid");
    if (ReadNumber(words[2], v) != ScanResult::kRead)
      refuse(located, "holds " + std::string(words[2]) + ", which " + RefusalOf(v, words[2]));
    if (!(v > 0 && v <= state_bounds::kWaterMm))
      refuse(located, "holds " + std::string(words[2]) + " mm, outside 0 (excluded) to " +
                          ExactNumberText(state_bounds::kWaterMm) + " mm");
    storedOwedBaseflow_.insert(storedOwedBaseflow_.end(),
                               {static_cast<double>(r), static_cast<double>(c), v});
  }
}

void UnsaturatedZoneModel::HandOutOwedBaseflow(const std::string& path) {
  // Process 0 read them: every process takes its own cells.
  int size = mpiRank == 0 ? static_cast<int>(storedOwedBaseflow_.size()) : 0;
  const bool several = MpiRunning() && mpiSize > 1;
  if (several) MPI_Bcast(&size, 1, MPI_INT, 0, MPI_COMM_WORLD);
  storedOwedBaseflow_.resize(static_cast<std::size_t>(size));
  if (several && size > 0)
    MPI_Bcast(storedOwedBaseflow_.data(), size, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  // The state read is the whole debt: no cell owes what the file does not name.
  if (baseflowOwed_ != nullptr)
    ForEachSubbasinCell([&](int r, int c, int) { baseflowOwed_[r][c] = 0; });
  if (size == 0) return;
  const std::size_t cells = storedOwedBaseflow_.size() / 3;
  if (baseflowOwed_ == nullptr) {
    // Without the groundwater model the columns owe it nothing.
    double sum = 0;
    for (std::size_t i = 0; i < cells; ++i) sum += storedOwedBaseflow_[3 * i + 2];
    if (mpiRank == 0 && diagnostics_) {
      *diagnostics_ << "WARNING: " << moduleName_ << ": " << path << " holds the baseflow that "
                    << cells << " columns owed the groundwater model (" << sum
                    << " mm over those cells); the groundwater model is off and they owe it "
                       "nothing"
                    << kEndEntry;
    }
    storedOwedBaseflow_.clear();
    return;
  }
  std::vector<int> taken(cells, 0);
  for (std::size_t i = 0; i < cells; ++i) {
    const int r = static_cast<int>(storedOwedBaseflow_[3 * i]);
    const int c = static_cast<int>(storedOwedBaseflow_[3 * i + 1]);
    if (r < geometry.FirstOwnRow || r > geometry.LastOwnRow || !IsZoneCell(r, c) ||
        SubbasinIndexAt(r, c) < 1)
      continue;
    baseflowOwed_[r][c] = storedOwedBaseflow_[3 * i + 2];
    taken[i] = 1;
  }
  if (several)
    MPI_Allreduce(MPI_IN_PLACE, taken.data(), static_cast<int>(cells), MPI_INT, MPI_MAX,
                  MPI_COMM_WORLD);
  const auto missing = std::find(taken.begin(), taken.end(), 0);
  if (missing == taken.end()) {
    storedOwedBaseflow_.clear();
    return;
  }
  const std::size_t i = static_cast<std::size_t>(missing - taken.begin());
  char text[96];
  std::snprintf(text, sizeof text, "\"%.0f %.0f %s\"", storedOwedBaseflow_[3 * i],
                storedOwedBaseflow_[3 * i + 1],
                ExactNumberText(storedOwedBaseflow_[3 * i + 2]).c_str());
  if (mpiRank == 0)
    RefuseStateValue(path, kOwedBaseflowItem, text, "names no cell of the sub-basins of this run");
  ThrowExitCode(exit_codes::kStateFileContent);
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
  if (mpiRank == 0) ReadOwedBaseflow(lines, path);
  return processes;
}

}  // namespace hydmo
