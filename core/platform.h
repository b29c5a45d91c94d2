// The few operating-system services the model needs beyond standard C++:
// sleeping, local time stamps, one console character, file renames and removals.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace hydmo {

// The run's log, which process 0 appends set-up and iteration reports to.
inline constexpr const char* kRunLogName = "modell_0.log";

// A C file closed when its handle goes.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using ScopedFile = std::unique_ptr<std::FILE, FileCloser>;

// Sleeps for the given number of milliseconds (retries of file opens, polling).
void SleepMilliseconds(int milliseconds);

// Local time as "YYYY-MM-DDTHH:MM:SS".
std::string LocalTimeStamp();

// Local time in the C library's ctime layout: 24 characters and a newline.
std::string LocalTimeCtime();

// Reads one character from standard input; returns -1 at end of input.
int ReadConsoleChar();

// Renames a file, replacing an existing target. On failure returns false and
// fills `error` with the system's reason.
bool RenameFile(const std::string& from, const std::string& to, std::string* error = nullptr);

// Opens a file for binary reading only when it is a regular file: a directory, a
// device or a FIFO (which is opened without waiting for a writer) is refused. On
// failure returns null and fills `error` with the reason ("not a regular file" or the
// system's).
std::FILE* OpenRegularFileForReading(const std::string& path, std::string* error = nullptr);

// Creates a new file for binary writing under a unique name, `prefix` followed by six
// characters, with the permissions a plain create gives (0666 less the umask). Fills
// `name`; on failure returns null and fills `error` with the system's reason.
std::FILE* CreateUniqueFile(const std::string& prefix, std::string& name,
                            std::string* error = nullptr);

// Removes a file. On failure returns false and fills `error` with the system's reason.
bool RemoveFile(const std::string& path, std::string* error = nullptr);

// Maps an exit code to the status the operating system passes on (8 bits on Linux).
int ProcessExitStatus(int code);

// Processor time in seconds since the process started (busy waits, names of kept grids).
double ProcessorSeconds();
// Processor time in seconds of the calling thread (where the time of a step goes).
double ThreadProcessorSeconds();

// Idle OpenMP threads of this process should sleep, not spin: on a machine that other
// work shares, spinning threads take the cores that the busy ones need. The OpenMP
// runtime reads its wait policy from the environment before main, so when neither
// OMP_WAIT_POLICY nor GOMP_SPINCOUNT is set, the process sets OMP_WAIT_POLICY=PASSIVE and
// starts its own program again with the same arguments (same process, same open files).
// Call it first thing in main, before MPI and before any thread exists. Returns when a
// policy was set already or the new start failed (the run then goes on as it is).
void StartWithSleepingThreadWaits(char** argv);

}  // namespace hydmo
