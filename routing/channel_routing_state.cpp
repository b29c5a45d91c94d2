// The routing's section "[routing_model]" of the storage content file: it starts the file
// at the end of a run, and a later run continues from it.
#include <cstdio>
#include <memory>
#include <sstream>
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
// Name of the lines of what the rivers can give the irrigation, which follow it.
constexpr const char* kIrrigationSupplyName = "maxirrig";

// Codes 0, 2 and 4 start without a stored state.
bool AsksForStoredState(int readGridFlag) {
  return readGridFlag != 0 && readGridFlag != 2 && readGridFlag != 4;
}

}  // namespace

void ChannelRoutingModel::ReadState(const char* stateFileName, int readGridFlag) {
  if (!IsActive()) return;
  if (stateFileName != nullptr)
    state_.stateFileName = std::string(stateFileName).substr(0, kStateFileNameLimit);
  // Codes 0, 2 and 4 start without a stored state.
  if (stateFileName == nullptr || !AsksForStoredState(readGridFlag)) return;
  std::string path = state_.stateFileName;
  MakeFullPath(inputDirectory, path);
  std::string reason;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenStateFile(path, reason), &std::fclose);
  if (!file)
    Fail("error opening storage content file " + path + " (" + reason + ")",
         exit_codes::kStateFileOpen);
  StateSectionLines lines(file.get());
  if (!lines.FindSection(kSection))
    Fail(std::string("error looking for the section ") + kSection + " in " + path,
         exit_codes::kStateFileContent);
  StoredValueCheck values(diagnostics_, path, kSection);
  for (int i = 1; i <= DescriptionCount(); ++i) Description(i).ReadState(lines, path, values);
  ReadStateTail(lines, path, values);
  values.WarnRoundOff();
}

void ChannelRoutingModel::RefuseTailLine(const StateSectionLines& lines, const std::string& path,
                                         const std::string& what, const std::string& text,
                                         const std::string& why) const {
  Fail("error reading stored value in file " + path + ", section [routing_model]: " + what + ": " +
           text + " " + why + " (" + lines.Located() + ")",
       exit_codes::kStateFileContent);
}

void ChannelRoutingModel::ReadStateTail(StateSectionLines& lines, const std::string& path,
                                        StoredValueCheck& values) {
  // After the descriptions: the line of the irrigation owed back (a file of a run without
  // irrigation, and nothing owed, has none), the lines of what the routing told the
  // irrigation at the end of the last step (files of runs with the irrigation on), then
  // the next section or the end of the file.
  auto another = [&] { return lines.Next() && !lines.StartsSection(); };
  bool more = another();
  if (more && !IsIrrigationSupplyLine(lines)) {
    ReadIrrigationOwed(lines, path, values);
    more = another();
  }
  bool supply = false;
  if (more) {
    lines.HandOn();
    ReadIrrigationSupply(lines, path, values);
    supply = true;
    more = another();
  }
  if (more)
    RefuseTailLine(lines, path, "the line after its last",
                   "(" + std::to_string(lines.Values().size()) + " values)",
                   "where the section ends");
  if (inputs_.irrigationDemand != nullptr && !supply && diagnostics_ != nullptr) {
    *diagnostics_ << "INFO: " << path.c_str()
                  << " holds no lines of what the channel routing told the irrigation at the end "
                     "of the earlier run (a file written before they were kept, or by a run "
                     "without irrigation): in the first step the cells irrigated from rivers and "
                     "reservoirs get no water, as in the first step of a run from its start"
                  << kEndEntry;
  }
}

bool ChannelRoutingModel::IsIrrigationSupplyLine(const StateSectionLines& lines) {
  return lines.Comment().find(kIrrigationSupplyName) != std::string_view::npos;
}

void ChannelRoutingModel::ReadIrrigationOwed(StateSectionLines& lines, const std::string& path,
                                             StoredValueCheck& values) {
  // Any line after the descriptions that is not one of the irrigation's supply is this one,
  // damaged or not: dropping it would silently forgive what the cells owe. As on the
  // section's other lines, its comment is for the reader of the file and is not checked.
  const std::vector<std::string_view>& words = lines.Values();
  const std::string what = "irrigation owed back (mm)";
  if (static_cast<int>(words.size()) != subbasinCount_) {
    RefuseTailLine(lines, path, what, std::to_string(words.size()) + " values",
                   "where the run has " + std::to_string(subbasinCount_) +
                       " sub-basins, in the line after the routing descriptions " + lines.Shown() +
                       " (one line of one value per sub-basin, then its comment in parentheses)");
  }
  for (int i = 1; i <= subbasinCount_; ++i) {
    const std::string text(words[static_cast<std::size_t>(i - 1)]);
    double v = 0;
    if (!ParseDecimal(text, v)) RefuseTailLine(lines, path, what, text, StoredNumberRefusal(text));
    const std::string why = values.Check(v, 0, state_bounds::kWaterMm, what);
    if (!why.empty()) RefuseTailLine(lines, path, what, text, why);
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

void ChannelRoutingModel::ReadIrrigationSupply(StateSectionLines& lines, const std::string& path,
                                               StoredValueCheck& values) {
  // Per table and tracer one line of one value per sub-basin, named by its comment: the
  // water (mm) and the concentrations the rivers can give, then the reservoirs.
  // Only the outlet of a description with reservoirs has water in one; anywhere else the
  // irrigation would take water that no store gives.
  std::vector<bool> hasReservoir(static_cast<std::size_t>(subbasinCount_) + 1, false);
  for (int d = 1; d <= DescriptionCount(); ++d) {
    const SubbasinRouting& description = Description(d);
    const int tg = description.SubbasinIndex();
    if (description.Elements().reservoirs > 0 && tg >= 1 && tg <= subbasinCount_)
      hasReservoir[static_cast<std::size_t>(tg)] = true;
  }
  for (const bool reservoirs : {false, true}) {
    for (int t = 0; t <= tracerCount; ++t) {
      const std::string name = SupplyLineName(reservoirs, t);
      if (!lines.Next() || lines.StartsSection())
        RefuseTailLine(lines, path, name, "(no line)",
                       "where the lines of the irrigation's supply go on");
      if (lines.Comment().rfind("(" + name + ",", 0) != 0)
        RefuseTailLine(lines, path, name, "(another line)",
                       "where the line of " + name + " belongs");
      const std::vector<std::string_view>& words = lines.Values();
      if (static_cast<int>(words.size()) != subbasinCount_)
        RefuseTailLine(lines, path, name, std::to_string(words.size()) + " values",
                       "where the run has " + std::to_string(subbasinCount_) + " sub-basins");
      double* row =
          (reservoirs ? reservoirIrrigationRows_ : maxIrrigationRows_)[static_cast<std::size_t>(t)];
      for (int i = 1; i <= subbasinCount_; ++i) {
        const std::string text(words[static_cast<std::size_t>(i - 1)]);
        double v = 0;
        if (!ParseDecimal(text, v))
          RefuseTailLine(lines, path, name, text, StoredNumberRefusal(text));
        const std::string why = values.Check(v, 0, kNoUpperBound, name);
        if (!why.empty()) RefuseTailLine(lines, path, name, text, why);
        if (reservoirs && v != 0 && !hasReservoir[static_cast<std::size_t>(i)])
          RefuseTailLine(lines, path, name, text,
                         "for sub-basin index " + std::to_string(i) +
                             ", which is the outlet of no routing description with a reservoir");
        row[i] = v;
      }
    }
  }
}

std::string ChannelRoutingModel::SupplyLineName(bool reservoirs, int tracer) {
  return std::string(reservoirs ? "maxirrigFromReservoirs" : kIrrigationSupplyName) + "[" +
         std::to_string(tracer) + "]";
}

void ChannelRoutingModel::ReportStateLeftUnread(const char* stateFileName, int readGridFlag) const {
  // Only a switched-off routing: process 0's file holds the section of an earlier run.
  if (IsActive() || mpiRank != 0 || stateFileName == nullptr || !AsksForStoredState(readGridFlag))
    return;
  std::string path = std::string(stateFileName).substr(0, kStateFileNameLimit);
  MakeFullPath(inputDirectory, path);
  std::string reason;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenStateFile(path, reason), &std::fclose);
  if (!file) return;
  StateSectionLines lines(file.get());
  if (!lines.FindSection(kSection)) return;
  // What the section holds, read as far as its comments tell: the routing descriptions,
  // the reservoirs' volumes and what the irrigated cells owe back.
  int descriptions = 0;
  std::string subbasin;
  std::ostringstream volumes;
  std::ostringstream owed;
  double owedSum = 0;
  while (lines.Next() && !lines.StartsSection()) {
    const std::string_view comment = lines.Comment();
    const std::vector<std::string_view>& words = lines.Values();
    if (words.empty()) continue;
    if (comment.rfind("(routing subbasin with tributaries", 0) == 0) {
      ++descriptions;
      subbasin = std::string(words[0]);
    } else if (comment.rfind("(reservoir ", 0) == 0) {
      volumes << (volumes.tellp() > 0 ? ", " : "") << "reservoir "
              << comment.substr(11, comment.find(')') - 11) << " of routing sub-basin " << subbasin
              << ": " << words[0] << " m3";
    } else if (comment.rfind(kIrrigationOwedComment, 0) == 0) {
      for (std::size_t i = 0; i < words.size(); ++i) {
        double v = 0;
        if (!ParseDecimal(words[i], v) || v == 0) continue;
        owedSum += v;
        owed << (owed.tellp() > 0 ? ", " : "") << "sub-basin index " << i + 1 << ": " << words[i]
             << " mm";
      }
    }
  }
  if (descriptions == 0 || diagnostics_ == nullptr) return;
  std::ostringstream text;
  text << "WARNING: the channel routing is switched off, so the state of its section "
          "[routing_model] in "
       << path << " is dropped: the water in transit in the channels of " << descriptions
       << " routing description" << (descriptions == 1 ? "" : "s");
  if (volumes.tellp() > 0) text << ", the volumes of the reservoirs (" << volumes.str() << ")";
  if (owedSum > 0)
    text << " and the irrigation water the irrigated cells owe back to their rivers (" << owed.str()
         << ")";
  text << "; the storage content file this run writes holds no such section";
  *diagnostics_ << text.str().c_str() << kEndEntry;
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
  // What the routing told the irrigation in its last step, which the irrigation's first
  // step of a continued run takes as it would have in the run without a break.
  if (inputs_.irrigationDemand != nullptr) {
    for (const bool reservoirs : {false, true}) {
      for (int t = 0; t <= tracerCount; ++t) {
        const double* row = (reservoirs ? reservoirIrrigationRows_
                                        : maxIrrigationRows_)[static_cast<std::size_t>(t)];
        for (int i = 1; i <= subbasinCount_; ++i) out.Print("%.17g ", row[i]);
        out.Print("(%s, %s, subbasin index 1..%d)\n", SupplyLineName(reservoirs, t).c_str(),
                  reservoirs ? "what the reservoirs can give the irrigation"
                             : "what the rivers can give the irrigation",
                  subbasinCount_);
      }
    }
  }
  out.Print("\n");
  const int error = out.Close();
  RecordStateSection(path, error);
  WarnStateSectionLost(path, error);
}

}  // namespace hydmo
