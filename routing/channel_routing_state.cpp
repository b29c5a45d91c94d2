// The routing's section "[routing_model]" of the storage content file: it starts the file
// at the end of a run, and a later run continues from it.
#include <cstdio>
#include <memory>
#include <string>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/storage_content_file.h"
#include "routing/channel_routing_model.h"
#include "routing/subbasin_routing.h"

namespace hydmo {

namespace {

constexpr const char* kSection = "routing_model";
constexpr const char* kDefaultStateFile = "storage.ftz";
constexpr std::size_t kStateFileNameLimit = 2399;

}  // namespace

void ChannelRoutingModel::ReadState(const char* stateFileName, int readGridFlag) {
  if (!IsActive()) return;
  if (stateFileName != nullptr)
    state_.stateFileName = std::string(stateFileName).substr(0, kStateFileNameLimit);
  // Codes 0, 2 and 4 start without a stored state.
  if (stateFileName == nullptr || readGridFlag == 0 || readGridFlag == 2 || readGridFlag == 4)
    return;
  std::string path = state_.stateFileName;
  MakeFullPath(inputDirectory, path);
  std::string reason;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenStateFile(path, reason), &std::fclose);
  if (!file)
    Fail("error opening storage content file " + path + " (" + reason + ")",
         exit_codes::kStateFileOpen);
  if (!FindStateSection(file.get(), kSection))
    Fail(std::string("error looking for the section ") + kSection + " in " + path,
         exit_codes::kStateFileContent);
  StoredValueCheck values(diagnostics_, path, kSection);
  for (int i = 1; i <= DescriptionCount(); ++i) Description(i).ReadState(file.get(), path, values);
  values.WarnRoundOff();
}

void ChannelRoutingModel::WriteState() {
  const bool named = !state_.stateFileName.empty();
  std::string path = named ? state_.stateFileName : kDefaultStateFile;
  MakeFullPath(outputDirectory, path);
  // The routing's section comes first: the file of this run starts here.
  StateSectionWriter out(path, AppendsStateSection(path, false));
  if (!out.IsOpen()) {
    if (diagnostics_) {
      const std::string text =
          named ? "WARNING: couldn't open file \"" + path +
                      "\" \n(model version doesn't support this feature or write access error)"
                : "WARNING: couldn't open file " + path +
                      " \n(no filename was given or model version \ndoesn't support this "
                      "feature or the current user has no write access)";
      *diagnostics_ << text.c_str() << kEndEntry;
    }
    RecordStateSection(path, out.Close());
    return;
  }
  out.Print("[routing_model]\n");
  for (int i = 1; i <= DescriptionCount(); ++i) Description(i).WriteState(out);
  out.Print("\n");
  const int error = out.Close();
  RecordStateSection(path, error);
  WarnStateSectionLost(path, error);
}

}  // namespace hydmo
