// Application: the driver of one model run (one control file).
#pragma once

#include <csignal>
#include <memory>
#include <string>

#include "core/grid_allocator.h"

namespace hydmo {

class DiagnosticsStream;
class GridTable;
class Configuration;

// Positions of the sub-models in the floating-point flag table, in the order in
// which the SIGFPE handler sets them.
enum FloatingPointSlot : int {
  kFloatingPointRadiationCorrection = 0,
  kFloatingPointEvapotranspiration,
  kFloatingPointSnow,
  kFloatingPointInterception,
  kFloatingPointUnsaturatedZone,
  kFloatingPointIrrigation,
  kFloatingPointGroundwater,
  kFloatingPointChannelRouting,
  kFloatingPointSlots
};

class Application : public GridAllocator {
 public:
  // Builds every component of the run of the control file at argv[position].
  // Throws an ExitCode when construction fails.
  Application(DiagnosticsStream* stream, int argc, char** argv, int position);
  // A driver without components (the signal handlers and tests act on it).
  explicit Application(DiagnosticsStream* stream);
  ~Application() override;

  // Runs the time loop; returns the run's exit code (0, or 99 when ended on request).
  int run();
  // Flushes and releases every component of the run.
  void ClearMemory();

  // Command code polled by the time loop once per step; set by the SIGINT handler.
  volatile std::sig_atomic_t CommandCode = 0;
  // Floating-point flags of the sub-models (null while a sub-model does not exist).
  volatile std::sig_atomic_t* FloatingPointFlags[kFloatingPointSlots] = {};

 private:
  std::string controlFile_;
  bool constructed_ = false;
  std::unique_ptr<GridTable> gridTable_;
  std::unique_ptr<Configuration> configuration_;
};

}  // namespace hydmo
