// The section "[snow_model]" of the storage content file, which carries the glacier
// storages of every sub-basin from one run to the next, and the release of the model.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics.h"
#include "core/grid_table.h"
#include "core/number_text.h"
#include "core/state_bounds.h"
#include "core/storage_content_file.h"
#include "core/text_lines.h"
#include "core/zone_statistic.h"
#include "vertical/snow_model.h"

namespace hydmo {

namespace {

constexpr const char* kColdStartWarning =
    "WARNING: glacier model will be run with cold start initialization values";

}  // namespace

// Ends the run through Fail. Callers carry on as though it never returns: ReadState uses words[1]
// right after reporting a line with fewer than two values. The path and the reason are added only
// while readPath is set, that is, while ReadState is inside the section.
void SnowModel::ReportStateMismatch(const std::string& what, const std::string& configured,
                                    const std::string& stored) const {
  std::string text = "FATAL: (snow model) error in storage file content reading " + what +
                     ":\nvalue in actual control is:   " + configured +
                     "\nbut value in storage file is: " + stored + "\nHydmo throws...";
  if (!state_.readPath.empty()) {
    text += "\nstorage content file " + state_.readPath +
            ", section [snow_model]: " + StateMismatchReason(what, stored);
  }
  Fail(text, exit_codes::kStateFileContent);
}

// For a stored value that is bad in itself, such as malformed, out of range or surplus.
// ReportStateMismatch covers values that disagree with the present setup or are absent.
void SnowModel::RefuseStateValue(const std::string& what, const std::string& text,
                                 const std::string& why) const {
  Fail("FATAL: (snow model) error in storage file content reading " + what + " in " +
           state_.readPath + ", section [snow_model]: " + text + " " + why,
       exit_codes::kStateFileContent);
}

// Reads the next number and demands that it agrees with the configured one. Both are reported in
// full precision, so that values differing only in late digits don't look equal in the message.
void SnowModel::CompareStateValue(std::FILE* file, double configured,
                                  const std::string& what) const {
  double stored = 0;
  std::string text;
  if (ReadComparedNumber(file, stored, text) != ScanResult::kRead)
    ReportStateMismatch(what, FullPrecisionText(configured), text.empty() ? "(no number)" : text);
  if (StoredValueDiffers(stored, configured))
    ReportStateMismatch(what, FullPrecisionText(configured), FullPrecisionText(stored));
}

// A file that can't be opened or lacks the section only gives warnings and leaves the storages as
// they were. Once the section is found, any wrong count, code or value ends the run instead.
void SnowModel::ReadState(const char* stateFileName, int readGridFlag) {
  if (!IsActive()) return;
  // Read-grid flags 2 and 4 of the soil model keep no snow state at all.
  if (stateFileName == nullptr || *stateFileName == '\0' || readGridFlag == 2 || readGridFlag == 4)
    return;
  // The name is kept before the next check because WriteState needs it too: with flag 0 nothing is
  // read, yet the state is still written at the end.
  state_.stateFileName = std::string(stateFileName).substr(0, kTextBufferLimit);
  if (readGridFlag == 0 || !HasGlaciers()) return;

  std::string path = state_.stateFileName;
  MakeFullPath(inputDirectory, path);
  DiagnosticsStream* diag = diagnostics_;
  auto coldStart = [&](const std::string& warning) {
    if (diag) {
      *diag << warning.c_str() << kEndEntry;
      *diag << kColdStartWarning << kEndEntry;
    }
  };
  std::string reason;
  std::FILE* file = OpenStateFile(path, reason);
  if (file == nullptr) {
    coldStart("WARNING: in snow/glacier model: error opening storage content file " + path + " (" +
              reason + ")");
    return;
  }
  // Closes the file however the reading ends.
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{file};

  StateSectionLines lines(file);
  if (!lines.FindSection("snow_model")) {
    coldStart("WARNING: in snow/glacier model: [snow_model] not found in storage content file " +
              path);
    return;
  }
  // From here on, error messages can name the file. ForgetPath clears the path on every way out,
  // including an exception.
  state_.readPath = path;
  struct ForgetPath {
    std::string& path;
    ~ForgetPath() { path.clear(); }
  } forget{state_.readPath};
  StoredValueCheck values(diagnostics_, path, "snow_model");

  // Every line whole: a value more is refused, not passed over.
  const StateMismatch mismatch = [&](const std::string& what, const std::string& configured,
                                     const std::string& stored) {
    ReportStateMismatch(what, configured, stored);
  };
  const StateRefusal refuse = [&](const std::string& what, const std::string& text,
                                  const char* why) { RefuseStateValue(what, text, why); };
  // The section must hold three lines per sub-basin. For n = 2 the codes run 1, 1, 1, 2, 2, 2,
  // each triple in the order ice, firn, snow. Position alone selects the storage, so this order
  // must match WriteState.
  const int n = soilZoneCount_;
  lines.Next();
  ExpectWholeNumber(lines, 0, n, "number of subbasins", mismatch);
  RefuseSurplusValues(lines, 1, "number of subbasins", refuse);
  for (int i = 1; i <= n; ++i) {
    for (std::vector<double>* storage : {&state_.Qice_slr, &state_.Qfirn_slr, &state_.Qsnow_slr}) {
      // The end of the file or the start of another section before all 3n lines are read counts as
      // a missing code.
      if (!lines.Next() || lines.StartsSection())
        ReportStateMismatch("subbasin code", std::to_string(i), "(no number)");
      ExpectWholeNumber(lines, 0, i, "subbasin code", mismatch);
      // A glacier storage: a decimal number within 0..kWaterMm mm.
      const std::string what = "storage of subbasin " + std::to_string(i);
      const std::vector<std::string_view>& words = lines.Values();
      if (words.size() < 2) ReportStateMismatch(what, "a number", "(no number)");
      const std::string text(words[1]);
      double value = 0;
      if (ReadNumber(text, value) != ScanResult::kRead)
        RefuseStateValue(what, text, StoredNumberRefusal(text));
      // An empty answer means the value is accepted. The storage is assigned only after this check
      // and the surplus check below.
      const std::string why = values.Check(value, 0, state_bounds::kWaterMm, what);
      if (!why.empty()) RefuseStateValue(what, text, why);
      RefuseSurplusValues(lines, 2, what, refuse);
      (*storage)[static_cast<size_t>(i)] = value;
    }
  }
  values.WarnRoundOff();
}

// Writes to the output directory under the name that ReadState took from the input directory. An
// empty name, as left by read-grid flags 2 and 4, means that no section is written.
void SnowModel::WriteState(bool append) {
  if (state_.stateFileName.empty()) return;
  std::string path = state_.stateFileName;
  MakeFullPath(outputDirectory, path);
  StateSectionWriter out(path, AppendsStateSection(path, append));
  const int n = soilZoneCount_;
  // Without glaciers the section keeps its full layout, with zeros for the storages.
  const bool glaciers = HasGlaciers();
  out.Print("[snow_model]\n");
  out.Print("%d (number of subasins)\n", n);
  for (int i = 1; i <= n; ++i) {
    const size_t z = static_cast<size_t>(i);
    // 17 significant digits: a restart continues from exactly the stored values.
    out.Print("%d\t%.17g(TG code and Qice_slr value)\n", i, glaciers ? state_.Qice_slr[z] : 0.0);
    out.Print("%d\t%.17g(TG code and Qfirn_slr value)\n", i, glaciers ? state_.Qfirn_slr[z] : 0.0);
    out.Print("%d\t%.17g(TG code and Qsnow_slr value)\n", i, glaciers ? state_.Qsnow_slr[z] : 0.0);
  }
  out.Print("\n");
  // A failed write doesn't stop the run: the path is kept in stateWriteFailure_ and a warning is
  // given.
  const int error = out.Close();
  RecordStateSection(path, error);
  if (error != 0) {
    stateWriteFailure_ = path;
    if (diagnostics_) {
      *diagnostics_ << ("WARNING: in snow/glacier model: error writing storage content file " +
                        path + " (" + std::strerror(error) + ")")
                           .c_str()
                    << kEndEntry;
    }
  }
}

void SnowModel::ReleaseModule() {
  if (IsActive()) {
    // The state must be written first, while the storages and the file name still exist. A model
    // that was never initialised writes nothing.
    if (initialised != 0) WriteState(true);
    // Each statistic writes its remaining rows as it goes.
    statistics_.clear();
    ReleaseGrids();
    state_.stateFileName.clear();
  }
  SubModel::ReleaseModule();
}

void SnowModel::ReleaseGrids() {
  // The glaciers' bands point into the grids.
  glacierList_.reset();
  // The row bounds must still be those the stack was allocated with. Resetting the pointer makes a
  // repeated call skip this step.
  if (firnStack_ != nullptr) Free3DMatrix(firnStack_, storageFirstRow_, storageLastRow_);
  firnStack_ = nullptr;
  owned_.Release(*this, true);
}

}  // namespace hydmo
