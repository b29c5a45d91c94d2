#include "core/platform.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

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

bool RemoveFile(const std::string& path, std::string* error) {
  if (std::remove(path.c_str()) == 0) return true;
  if (error) *error = std::strerror(errno);
  return false;
}

int ProcessExitStatus(int code) {
  return code & 0xff;
}

double ProcessorSeconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

}  // namespace hydmo
