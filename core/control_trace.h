// A record of what the readers take from the control file, for the test that keeps the
// control-file reference in docs/ from drifting. With the environment variable
// HYDMO_CONTROL_TRACE naming a file, every section sought (found or not) and every
// stretch of the control file read as a value is appended to it:
//   section <header> found|absent
//   read <first byte> <byte after the last>
// Unset, each hook costs one test of a flag.
#pragma once

#include <cstdio>
#include <string>

namespace hydmo {

// A section was sought in file; a found one makes file the control file whose reads count.
void TraceSection(std::FILE* file, const std::string& header, bool found);

// The bytes from start up to end of file were read; recorded when file is the control file.
void TraceRead(std::FILE* file, long start, long end);

// True while reads are recorded (HYDMO_CONTROL_TRACE set and no search going on).
bool ControlTraceActive();

// Reads made while a section is searched are no values: they are not recorded while
// one of these lives.
class QuietControlTrace {
 public:
  QuietControlTrace();
  ~QuietControlTrace();
  QuietControlTrace(const QuietControlTrace&) = delete;
  QuietControlTrace& operator=(const QuietControlTrace&) = delete;
};

}  // namespace hydmo
