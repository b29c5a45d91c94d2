/*
 * Wraps POSIX and C library calls for sleeping, time, files and process start in small functions.
 * The file functions signal failure by their return value and, when the caller passes error, fill
 * in a reason. StartWithSleepingThreadWaits differs from the rest: on success it replaces the
 * running program and does not return.
 */
#include "core/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace hydmo {

void SleepMilliseconds(int milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace {
std::tm LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  return parts;
}
}  // namespace

std::string LocalTimeStamp() {
  std::tm t = LocalNow();
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buffer;
}

std::string LocalTimeCtime() {
  std::time_t now = std::time(nullptr);
  char buffer[64];
  // The fallback keeps the ctime layout of 24 characters and a newline.
  if (ctime_r(&now, buffer) == nullptr) return "??? ??? ?? ??:??:?? ????\n";
  return buffer;
}

int ReadConsoleChar() {
  return std::getchar();
}

bool RenameFile(const std::string& from, const std::string& to, std::string* error) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  if (error) *error = std::strerror(errno);
  return false;
}

std::FILE* OpenRegularFileForReading(const std::string& path, std::string* error) {
  // Non-blocking, so that a FIFO without a writer does not stop the open itself.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return nullptr;
  }
  struct stat info {};
  // The test uses the open descriptor, not the path, so the file checked is the very one that will
  // be read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (error) *error = "not a regular file";
    ::close(fd);
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // Non-blocking mode was needed only for the open, so it is taken off before the stream is handed
  // out.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    // The reason is taken before close, which may change errno.
    if (error) *error = std::strerror(errno);
    ::close(fd);
  }
  return file;
}

std::FILE* CreateUniqueFile(const std::string& prefix, std::string& name, std::string* error) {
  // mkstemp writes the chosen name into its argument, so it needs a writable, null-terminated copy
  // ending in six X characters.
  std::vector<char> pattern(prefix.begin(), prefix.end());
  for (char c : std::string("XXXXXX")) pattern.push_back(c);
  pattern.push_back('\0');
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return nullptr;
  }
  name = pattern.data();
  // mkstemp keeps the file to its owner; others may read it as after a plain create.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    if (error) *error = std::strerror(errno);
    ::close(fd);
    ::unlink(name.c_str());
  }
  return file;
}

bool RemoveFile(const std::string& path, std::string* error) {
  if (std::remove(path.c_str()) == 0) return true;
  if (error) *error = std::strerror(errno);
  return false;
}

int ProcessExitStatus(int code) {
  // Only the low 8 bits remain: 300 becomes 44 and -1 becomes 255.
  return code & 0xff;
}

double ProcessorSeconds() {
  // std::clock sums the time of all threads in the process, so with busy threads it can run faster
  // than wall time.
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

double ThreadProcessorSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void StartWithSleepingThreadWaits(char** argv) {
  if (argv == nullptr || argv[0] == nullptr) return;
  // This also ends the restart: the new program finds OMP_WAIT_POLICY set and returns here instead
  // of starting itself again.
  if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) return;
  // The program's own path, so that the process keeps its name (ps, pgrep).
  char path[4096];
  // readlink adds no terminator, so one byte is held back for it.
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return;
  path[length] = '\0';
  // Set before execv because the new program inherits this environment; execv returns only when it
  // fails.
  if (::setenv("OMP_WAIT_POLICY", "PASSIVE", 1) != 0) return;
  ::execv(path, argv);
  // Without a new start the policy stays the runtime's default.
  ::unsetenv("OMP_WAIT_POLICY");
}

}  // namespace hydmo
