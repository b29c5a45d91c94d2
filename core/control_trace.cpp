/*
 * Appends section lookups and value reads to a trace file, one flushed line each. A found section
 * stores its file's identity in the shared state; later reads are written only when they match it,
 * so reads before the first found section leave no line.
 */
#include "core/control_trace.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

namespace hydmo {

namespace {

struct TraceState {
  std::FILE* out = nullptr;
  bool haveControlFile = false;
  dev_t device = 0;
  ino_t inode = 0;
  // A count, not a flag: with nested QuietControlTrace objects, reads stay unrecorded until the
  // last one is gone.
  int quiet = 0;
  std::mutex mutex;
};

TraceState& State() {
  static TraceState state;
  return state;
}

// The trace file, opened at the first use; null when the variable is unset.
std::FILE* Output() {
  static std::FILE* const out = [] {
    const char* name = std::getenv("HYDMO_CONTROL_TRACE");
    return name != nullptr && *name != '\0' ? std::fopen(name, "a") : nullptr;
  }();
  return out;
}

// Device and inode identify the file itself, so separate streams opened on one file match. On
// failure the outputs keep their values.
bool Identity(std::FILE* file, dev_t& device, ino_t& inode) {
  struct stat info {};
  if (file == nullptr || fstat(fileno(file), &info) != 0) return false;
  device = info.st_dev;
  inode = info.st_ino;
  return true;
}

}  // namespace

bool ControlTraceActive() {
  return Output() != nullptr && State().quiet == 0;
}

void TraceSection(std::FILE* file, const std::string& header, bool found) {
  std::FILE* out = Output();
  if (out == nullptr) return;
  TraceState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // The latest found section decides which file counts.
  if (found && Identity(file, state.device, state.inode)) state.haveControlFile = true;
  std::fprintf(out, "section %s %s\n", header.c_str(), found ? "found" : "absent");
  std::fflush(out);
}

void TraceRead(std::FILE* file, long start, long end) {
  // The end is exclusive: 10 to 15 is five bytes, while 10 to 10 is empty and dropped, as is a
  // negative start such as a failed ftell gives.
  if (!ControlTraceActive() || start < 0 || end <= start) return;
  TraceState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  dev_t device = 0;
  ino_t inode = 0;
  if (!state.haveControlFile || !Identity(file, device, inode) || device != state.device ||
      inode != state.inode)
    return;
  std::fprintf(Output(), "read %ld %ld\n", start, end);
  std::fflush(Output());
}

QuietControlTrace::QuietControlTrace() {
  ++State().quiet;
}

QuietControlTrace::~QuietControlTrace() {
  --State().quiet;
}

}  // namespace hydmo
