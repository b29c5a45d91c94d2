/*
 * Books wall and processor time to the parts of a step with one pair of clock marks, shared by
 * every StepPhaseTime. Creating such a scope charges the time since the marks to the part that was
 * current and makes its own part current; destroying it charges that part and restores the one it
 * had found. Scopes must therefore end in the reverse order of their start, as nested blocks do.
 */
#include "core/step_phase_time.h"

#include <array>
#include <chrono>

#include "core/platform.h"

namespace hydmo {

namespace {

constexpr int kPhaseCount = static_cast<int>(StepPhase::kCount);

std::array<double, kPhaseCount> wallSeconds{};
std::array<double, kPhaseCount> processorSeconds{};
StepPhase current = StepPhase::kNone;
double wallMark = 0;
double processorMark = 0;

double WallNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Books the time since the last switch to the current part and makes `next` current.
void SwitchTo(StepPhase next) {
  const double wall = WallNow();
  const double processor = ThreadProcessorSeconds();
  if (current != StepPhase::kNone) {
    const auto k = static_cast<std::size_t>(current);
    wallSeconds[k] += wall - wallMark;
    processorSeconds[k] += processor - processorMark;
  }
  // The marks move even when no part was current; otherwise the next part would be charged with
  // the time before it.
  wallMark = wall;
  processorMark = processor;
  current = next;
}

}  // namespace

const char* StepPhaseName(StepPhase phase) {
  // The order must follow StepPhase: kChannelRouting is 13 and finds its name at index 13.
  static constexpr std::array<const char*, kPhaseCount> kNames = {
      "other",          "stations",
      "interpolation",  "domain grids",
      "forcing output", "evapotranspiration",
      "irrigation",     "snow",
      "interception",   "silting-up",
      "soil",           "surface routing",
      "groundwater",    "channel routing",
      "domain output",  "special output",
      "file wait",      "control"};
  const int k = static_cast<int>(phase);
  return k >= 0 && k < kPhaseCount ? kNames[static_cast<std::size_t>(k)] : "?";
}

StepPhase CurrentStepPhase() {
  return current;
}

double StepPhaseWallSeconds(StepPhase phase) {
  return wallSeconds[static_cast<std::size_t>(phase)];
}

double StepPhaseProcessorSeconds(StepPhase phase) {
  return processorSeconds[static_cast<std::size_t>(phase)];
}

StepPhaseTime::StepPhaseTime(StepPhase phase) : previous_(current) {
  SwitchTo(phase);
}

StepPhaseTime::~StepPhaseTime() {
  SwitchTo(previous_);
}

}  // namespace hydmo
