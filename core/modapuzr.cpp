#include "core/modapuzr.h"

#include <fstream>

#include "core/diagnostics.h"
#include "core/exitcode.h"

namespace hydmo {

ModellApplication::ModellApplication(DiagnosticsStream* stream, int /*argc*/, char** argv,
                                     int position)
    : memory_handling(stream, "ModellApplication"), controlFile_(argv[position]) {
  try {
    std::ifstream probe(controlFile_);
    if (!probe.is_open()) {
      *stream << "FATAL: error opening " << controlFile_ << kEndEntry;
      ThrowExitCode(exitcodes::kInputOpen);
    }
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
