#include "core/modapuzr.h"

#include <new>

#include "config/defltuzr.h"
#include "core/diagnostics.h"
#include "core/exitcode.h"
#include "core/gridtable.h"

namespace hydmo {

namespace {
constexpr int kZoneStatisticsCapacity = 200;
}  // namespace

ModellApplication::ModellApplication(DiagnosticsStream* stream, int /*argc*/, char** argv,
                                     int position)
    : memory_handling(stream, "ModellApplication"), controlFile_(argv[position]) {
  try {
    try {
      gridTable_ = std::make_unique<GridTable>();
    } catch (const std::bad_alloc&) {
      *stream << "FATAL: no free memory for creating grids " << kEndEntry;
      ThrowExitCode(exitcodes::kAllocation);
    }
    int error = 0;
    // The zone-statistics registry does not exist yet; its capacity is handed on.
    configuration_ = std::make_unique<defaultini>(error, stream, controlFile_, nullptr,
                                                  kZoneStatisticsCapacity, 2, gridTable_.get());
    if (error != 0) ThrowExitCode(error);
    bool done = false;
    while (!done) configuration_->RunInitStage(done);

    // The sub-models are not part of this build yet: refuse the run instead of
    // pretending that it succeeded.
    *stream << "FATAL: this build of Hydmo cannot run models yet (control file " << controlFile_
            << ")" << kEndEntry;
    ThrowExitCode(exitcodes::kConstructorException);
  } catch (const ExitCode&) {
    *stream << "FATAL: exceptions in ModellApplication::init() caught!" << kEndEntry;
    throw;
  }
}

ModellApplication::ModellApplication(DiagnosticsStream* stream)
    : memory_handling(stream, "ModellApplication") {}

ModellApplication::~ModellApplication() = default;

int ModellApplication::run() {
  return exitcodes::kNormalEnd;
}

void ModellApplication::ClearMemory() {}

}  // namespace hydmo
