#include "app/application.h"

#include <new>

#include "config/configuration.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_table.h"

namespace hydmo {

namespace {
constexpr int kZoneStatisticsCapacity = 200;
}  // namespace

Application::Application(DiagnosticsStream* stream, int /*argc*/, char** argv, int position)
    : GridAllocator(stream, "ModellApplication"), controlFile_(argv[position]) {
  try {
    try {
      gridTable_ = std::make_unique<GridTable>();
    } catch (const std::bad_alloc&) {
      *stream << "FATAL: no free memory for creating grids " << kEndEntry;
      ThrowExitCode(exit_codes::kAllocation);
    }
    int error = 0;
    // The zone-statistics registry does not exist yet; its capacity is handed on.
    configuration_ = std::make_unique<Configuration>(error, stream, controlFile_, nullptr,
                                                     kZoneStatisticsCapacity, 2, gridTable_.get());
    if (error != 0) ThrowExitCode(error);
    bool done = false;
    while (!done) configuration_->RunInitStage(done);

    // The sub-models are not part of this build yet: refuse the run instead of
    // pretending that it succeeded.
    *stream << "FATAL: this build of Hydmo cannot run models yet (control file " << controlFile_
            << ")" << kEndEntry;
    ThrowExitCode(exit_codes::kConstructorException);
  } catch (const ExitCode&) {
    *stream << "FATAL: exceptions in ModellApplication::init() caught!" << kEndEntry;
    throw;
  }
}

Application::Application(DiagnosticsStream* stream) : GridAllocator(stream, "ModellApplication") {}

Application::~Application() = default;

int Application::run() {
  return exit_codes::kNormalEnd;
}

void Application::ClearMemory() {}

}  // namespace hydmo
