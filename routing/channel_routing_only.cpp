// Routing-only mode: the channel routing alone re-routes the total runoff per sub-basin
// that an earlier run wrote, and the run takes its step dates from that file.
#include <cstdio>
#include <string>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/text_lines.h"
#include "routing/channel_routing_model.h"

namespace hydmo {

namespace {

// The line of the total runoff statistics follows twenty lines after the header.
constexpr int kLinesBeforeTotalRunoff = 20;
// In the surface routing's section the statistics of QGSR follow the switch and five lines:
// the time step, the method and the statistics of QDSR, QISR and QBSR.
constexpr int kLinesAfterSurfaceSwitch = 5;
constexpr int kNoDate = -9999;

}  // namespace

SubbasinRunoffArrays ChannelRoutingModel::ReadRoutingOnlyInput() {
  onlyRunoff_.Allocate(tracerCount, subbasinCount_);
  if (!OpenControlFile())
    Fail("error opening " + controlFileName + " (in initialize routingmode)",
         exit_codes::kInputOpen);
  // The runoff the full run routed: that of the surface routing when it was on (the soil
  // model's total runoff counts water again each time it runs off a cell), else the soil
  // model's.
  std::string name;
  int unused = 0;
  int surfaceSwitch = 0;
  const bool surface =
      SeekSection("[SurfaceRoutingModel]", false) &&
      ReadControlValue(controlFile, surfaceSwitch, "switch of [SurfaceRoutingModel] in ") == 1 &&
      surfaceSwitch > 0;
  const char* what = nullptr;
  if (surface) {
    for (int k = 0; k < kLinesAfterSurfaceSwitch; ++k) SkipRestOfLine(controlFile);
    ReadControlPair(controlFile, name, unused,
                    "name of the statistics for total runoff from surface routing (QGSR) ");
    what = "the total runoff of the surface routing (QGSR)";
  } else {
    SeekSection("[unsatzon_model]", true);
    for (int k = 0; k < kLinesBeforeTotalRunoff; ++k) SkipRestOfLine(controlFile);
    ReadControlPair(controlFile, name, unused, "name of the Qgstatfiles in ");
    what = "the total runoff of the soil model (Qg)";
  }
  const int closed = std::fclose(controlFile);
  controlFile = nullptr;
  if (closed != 0)
    Fail("control file \"" + controlFileName + "\" cannot be closed (in initialize routingmode)",
         exit_codes::kControlFileClose);
  MakeFullPath(onlyInputDirectory_.value_or(outputDirectory), name);
  onlyInputName_ = name;
  if (diagnostics_) {
    *diagnostics_ << "INFO: routing only: the runoff routed is " << std::string(what)
                  << " of the earlier run, from " << name << ": its columns 1 to " << subbasinCount_
                  << " are the sub-basins in index order (the last column, the total, is not "
                     "used)"
                  << kEndEntry;
  }
  onlyInput_.Open(name, subbasinCount_, startDate, diagnostics_);
  return onlyRunoff_.Rows();
}

void ChannelRoutingModel::FillRoutingOnlyRunoff() {
  if (onlyInput_.IsOpen()) onlyInput_.Fill(onlyRunoff_[0]);
}

void ChannelRoutingModel::GetRoutingInputDate(int& minute, int& hour, int& day, int& month,
                                              int& year) const {
  if (!IsActive() || !onlyInput_.IsOpen()) {
    minute = hour = day = month = year = kNoDate;
    return;
  }
  const ModelDate d = onlyInput_.Date();
  minute = d.minute;
  hour = d.hour;
  day = d.day;
  month = d.month;
  year = d.year;
}

bool ChannelRoutingModel::IsRoutingInputAtEnd() const {
  if (!IsActive() || !onlyInput_.IsOpen()) return true;
  return onlyInput_.IsAtEnd(endDate);
}

void ChannelRoutingModel::AdvanceRoutingInput() {
  if (!IsActive() || !onlyInput_.IsOpen()) return;
  onlyInput_.Advance();
  FillRoutingOnlyRunoff();
}

void ChannelRoutingModel::ReleaseInputRow() {
  onlyInputName_.clear();
}

}  // namespace hydmo
