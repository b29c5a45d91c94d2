// The fatal ends of the reservoirs, abstractions and their tables: one "FATAL: " entry, then
// the exit code.
#pragma once

#include <string>

#include "core/diagnostics.h"
#include "core/exit_code.h"

namespace hydmo {

// Writes "FATAL: " and message (as data: no level or marker is taken from it) when there is a
// stream, then throws code.
[[noreturn]] inline void ThrowFatalEntry(DiagnosticsStream* diagnostics, const std::string& message,
                                         int code) {
  if (diagnostics != nullptr) *diagnostics << "FATAL: " << message << kEndEntry;
  ThrowExitCode(code);
}

}  // namespace hydmo
