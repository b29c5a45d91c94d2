// Failures of the C library's fopen, fclose and calloc on request, for the paths of a
// sub-model that no input can reach: a file that opened once but not again, a close that
// fails, memory that runs out. The one test program that includes this header defines
// the three functions; each forwards to the C library unless a failure is armed.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace hydmo::test::faults {

// fopen of failPath fails at its failOpenAt-th opening from the arming on (0: never).
inline std::string failPath;
inline int failOpenAt = 0;
// The stream of failPath opened failCloseAt-th from the arming on reports a failed close.
inline int failCloseAt = 0;
// calloc of more than this many bytes returns null (0: never).
inline std::size_t failCallocAbove = 0;

inline int opensSinceArming = 0;
inline std::vector<std::FILE*> streamsOfPath;

inline void Arm(const std::string& path, int openAt, int closeAt) {
  failPath = path;
  failOpenAt = openAt;
  failCloseAt = closeAt;
  opensSinceArming = 0;
  streamsOfPath.clear();
}
inline void Disarm() {
  failPath.clear();
  failOpenAt = failCloseAt = 0;
  failCallocAbove = 0;
  streamsOfPath.clear();
}

}  // namespace hydmo::test::faults

extern "C" {

void* __libc_calloc(std::size_t count, std::size_t size);

std::FILE* fopen(const char* path, const char* mode) {
  using Open = std::FILE* (*)(const char*, const char*);
  static const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "fopen"));
  namespace f = hydmo::test::faults;
  const bool watched = !f::failPath.empty() && path != nullptr && f::failPath == path;
  if (watched && ++f::opensSinceArming == f::failOpenAt) return nullptr;
  std::FILE* file = real(path, mode);
  if (watched && file != nullptr) f::streamsOfPath.push_back(file);
  return file;
}

int fclose(std::FILE* file) {
  using Close = int (*)(std::FILE*);
  static const auto real = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "fclose"));
  namespace f = hydmo::test::faults;
  const int result = real(file);
  const auto& streams = f::streamsOfPath;
  if (f::failCloseAt > 0 && static_cast<int>(streams.size()) >= f::failCloseAt &&
      streams[static_cast<std::size_t>(f::failCloseAt) - 1] == file) {
    f::failCloseAt = 0;
    return EOF;
  }
  return result;
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  namespace f = hydmo::test::faults;
  if (f::failCallocAbove > 0 && size != 0 && count > f::failCallocAbove / size) return nullptr;
  return __libc_calloc(count, size);
}

}  // extern "C"
