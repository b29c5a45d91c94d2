// The routing's section "[routing_model]" of the storage content file: it starts the file
// at the end of a run, and a later run continues from it.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/state_bounds.h"
#include "core/storage_content_file.h"
#include "core/text_lines.h"
#include "routing/channel_routing_model.h"
#include "routing/subbasin_routing.h"

namespace hydmo {

namespace {

constexpr const char* kSection = "routing_model";
constexpr const char* kDefaultStateFile = "storage.ftz";
constexpr std::size_t kStateFileNameLimit = 2399;
// Comment of the line that follows the descriptions when the irrigation is on.
constexpr const char* kIrrigationOwedComment = "(irrigation owed back by the irrigated cells, mm";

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
  ReadIrrigationOwed(file.get(), path, values);
  values.WarnRoundOff();
}

void ChannelRoutingModel::ReadIrrigationOwed(std::FILE* file, const std::string& path,
                                             StoredValueCheck& values) {
  // The line follows the descriptions; a file of a run without irrigation goes on with the
  // next section or ends there, and then nothing is owed. Any other line is this one,
  // damaged or not: dropping it would silently forgive what the cells owe.
  std::string line;
  bool found = false;
  while ((found = ReadLineWithoutEnd(file, line)) &&
         line.find_first_not_of(" \t\r") == std::string::npos) {
  }
  if (!found || line[line.find_first_not_of(" \t\r")] == '[') return;
  // The values stand before the comment; as on the section's other lines, the comment is
  // for the reader of the file and is not checked.
  std::vector<std::string_view> words;
  SplitWords(std::string_view(line).substr(0, line.find('(')), words);
  const std::string what = "irrigation owed back (mm)";
  auto refuse = [&](const std::string& text, const std::string& why) {
    Fail("error reading stored value in file " + path + ", section [routing_model]: " + what +
             ": " + text + " " + why,
         exit_codes::kStateFileContent);
  };
  if (static_cast<int>(words.size()) != subbasinCount_) {
    constexpr std::size_t kShown = 200;
    const std::string shown =
        line.size() > kShown ? line.substr(0, kShown) + "..." : line.substr(0, line.find('\r'));
    refuse(std::to_string(words.size()) + " values",
           "where the run has " + std::to_string(subbasinCount_) +
               " sub-basins, in the line after the routing descriptions \"" + shown +
               "\" (one line of one value per sub-basin, then its comment in parentheses)");
  }
  for (int i = 1; i <= subbasinCount_; ++i) {
    const std::string text(words[static_cast<std::size_t>(i - 1)]);
    double v = 0;
    if (!ParseDecimal(text, v)) refuse(text, StoredNumberRefusal(text));
    const std::string why = values.Check(v, 0, state_bounds::kWaterMm, what);
    if (!why.empty()) refuse(text, why);
    irrigationOwed_[static_cast<std::size_t>(i)] = v;
  }
  // The line goes on in the file this run writes, whether the irrigation is on or not.
  irrigationOwedRead_ = true;
  if (inputs_.irrigationDemand == nullptr && OwesIrrigation() && diagnostics_ != nullptr) {
    *diagnostics_ << "INFO: " << path.c_str()
                  << " holds irrigation water the irrigated cells owe back; with the irrigation "
                     "off their rivers repay it out of their flow"
                  << kEndEntry;
  }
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
  // A run without the irrigation writes the line it read, with what is still owed.
  if (inputs_.irrigationDemand != nullptr || irrigationOwedRead_ || OwesIrrigation()) {
    for (int i = 1; i <= subbasinCount_; ++i)
      out.Print("%.17g ", irrigationOwed_[static_cast<std::size_t>(i)]);
    out.Print("%s, subbasin index 1..%d)\n", kIrrigationOwedComment, subbasinCount_);
  }
  out.Print("\n");
  const int error = out.Close();
  RecordStateSection(path, error);
  WarnStateSectionLost(path, error);
}

}  // namespace hydmo
