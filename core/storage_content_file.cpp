#include "core/storage_content_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/model_component.h"
#include "core/text_lines.h"

namespace hydmo {

bool StorageContentLedger::HasSectionOfThisRun(const std::string& path) const {
  return std::find(sections_.begin(), sections_.end(), path) != sections_.end();
}

void StorageContentLedger::RecordSection(const std::string& path) {
  if (!HasSectionOfThisRun(path)) sections_.push_back(path);
}

void StorageContentLedger::RecordLost(const std::string& path, int error) {
  if (!lost_.empty()) return;
  lost_ = path;
  lostError_ = error;
}

std::string StorageContentLedger::FirstLostWithError() const {
  if (lost_.empty()) return {};
  return lost_ + " (" + std::strerror(lostError_) + ")";
}

StateSectionWriter::StateSectionWriter(const std::string& path, bool append) {
  errno = 0;
  file_ = std::fopen(path.c_str(), append ? "a" : "w");
  if (file_ == nullptr) error_ = errno != 0 ? errno : EIO;
}

StateSectionWriter::~StateSectionWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

void StateSectionWriter::Print(const char* format, ...) {
  if (file_ == nullptr) return;
  errno = 0;
  std::va_list args;
  va_start(args, format);
  const int written = std::vfprintf(file_, format, args);
  va_end(args);
  if (written < 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
}

int StateSectionWriter::Close() {
  if (file_ == nullptr) return error_;
  errno = 0;
  // Buffered lines reach the disk only here, so a full disk shows at the flush or close.
  if (std::fflush(file_) != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
  if (std::ferror(file_) && error_ == 0) error_ = EIO;
  errno = 0;
  if (std::fclose(file_) != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
  file_ = nullptr;
  return error_;
}

std::string FullPrecisionText(double value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

std::FILE* OpenStateFile(const std::string& path, std::string& reason) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "r");
  int error = file == nullptr ? (errno != 0 ? errno : EIO) : 0;
  struct stat status {};
  if (file != nullptr && fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::fclose(file);
    file = nullptr;
    error = EISDIR;
  }
  if (file == nullptr) reason = std::strerror(error);
  return file;
}

bool FindStateSection(std::FILE* file, const char* name) {
  std::string line;
  while (ReadLineWithoutEnd(file, line)) {
    if (line.size() > kTextBufferLimit) line.resize(kTextBufferLimit);
    if (line.find(name) != std::string::npos) return true;
  }
  return false;
}

void EndWithStateMismatch(DiagnosticsStream* diagnostics, const std::string& what,
                          const std::string& current, const std::string& stored) {
  if (diagnostics != nullptr) {
    *diagnostics << ("FATAL: error in storage file content reading " + what +
                     ":\nvalue in actual control is:   " + current +
                     "\nbut value in storage file is: " + stored + "\nHydmo throws...")
                        .c_str()
                 << kEndEntry;
  }
  ThrowExitCode(exit_codes::kStateFileContent);
}

bool StoredValueDiffers(double stored, double current) {
  if (!std::isfinite(stored) || !std::isfinite(current))
    return !(stored == current);  // an infinity matches itself, NaN nothing
  if (stored == 0) return current != 0;
  return std::fabs((stored - current) / stored) > kStoredValueTolerance;
}

}  // namespace hydmo
