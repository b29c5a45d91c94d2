// Positional readers of the control file: one value (or one pair) per line, the
// rest of each line is free text.
#include <cstdio>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/model_component.h"
#include "core/output_files.h"
#include "core/text_lines.h"

namespace hydmo {

namespace {

int Scan(std::FILE* file, int& target) {
  return std::fscanf(file, "%d", &target);
}
int Scan(std::FILE* file, long& target) {
  return std::fscanf(file, "%ld", &target);
}
int Scan(std::FILE* file, double& target) {
  return std::fscanf(file, "%lf", &target);
}
// Like the "%s" conversion: 1, or EOF when the file ends before a word starts.
int Scan(std::FILE* file, std::string& target) {
  return ReadWord(file, target) ? 1 : EOF;
}

}  // namespace

void ModelComponent::ReportControlFileError(const std::string& what, const std::string& where) {
  ThrowControlFileError(diagnostics_, what, where);
}

void ModelComponent::ReportWriteError(const std::string& file, int code) {
  ReportFileWriteError(diagnostics_, file, code);
}

void ModelComponent::ReportReadError(const std::string& file, int code) {
  if (diagnostics_)
    *diagnostics_ << "FATAL: read error " << file << " ! (" << code << ")" << kEndEntry;
  ThrowExitCode(exit_codes::kReadError);
}

template <class T>
int ModelComponent::ReadOneValue(std::FILE* file, T& target, const std::string& what) {
  const int count = file != nullptr ? Scan(file, target) : EOF;
  if (count != 1) {
    std::string next;
    if (file != nullptr && !ReadWord(file, next)) next.clear();
    if (diagnostics_) {
      *diagnostics_ << "--> In ."
                    << "\n"
                    << "  Next line in Hydmo control file: " << kEndEntry;
      *diagnostics_ << next << kEndEntry;
    }
    ReportControlFileError(what, moduleName_);
  }
  SkipRestOfLine(file);
  return count;
}

template <class A, class B>
int ModelComponent::ReadTwoValues(std::FILE* file, A& first, B& second, const std::string& what) {
  int count = 0;
  if (file != nullptr && Scan(file, first) == 1) {
    count = 1;
    if (Scan(file, second) == 1) count = 2;
  }
  if (count < 2) ReportControlFileError(what, moduleName_);
  SkipRestOfLine(file);
  return count;
}

int ModelComponent::ReadControlValue(std::FILE* file, int& target, const std::string& what) {
  return ReadOneValue(file, target, what);
}
int ModelComponent::ReadControlValue(std::FILE* file, long& target, const std::string& what) {
  return ReadOneValue(file, target, what);
}
int ModelComponent::ReadControlValue(std::FILE* file, double& target, const std::string& what) {
  return ReadOneValue(file, target, what);
}
int ModelComponent::ReadControlValue(std::FILE* file, std::string& target,
                                     const std::string& what) {
  return ReadOneValue(file, target, what);
}

int ModelComponent::ReadControlPair(std::FILE* file, std::string& first, int& second,
                                    const std::string& what) {
  return ReadTwoValues(file, first, second, what);
}
int ModelComponent::ReadControlPair(std::FILE* file, int& first, int& second,
                                    const std::string& what) {
  return ReadTwoValues(file, first, second, what);
}
int ModelComponent::ReadControlPair(std::FILE* file, double& first, double& second,
                                    const std::string& what) {
  return ReadTwoValues(file, first, second, what);
}
int ModelComponent::ReadControlPair(std::FILE* file, std::string& first, std::string& second,
                                    const std::string& what) {
  return ReadTwoValues(file, first, second, what);
}
int ModelComponent::ReadControlPair(std::FILE* file, std::string& first, double& second,
                                    const std::string& what) {
  return ReadTwoValues(file, first, second, what);
}

bool ModelComponent::SeekSection(const std::string& header, bool required) {
  if (controlFile != nullptr) std::rewind(controlFile);
  if (header.empty() && controlFile != nullptr) return true;
  std::string word;
  while (controlFile != nullptr && ReadWord(controlFile, word)) {
    // A header on a last line without line end is not found: the file has ended.
    if (!SkipRestOfLine(controlFile)) break;
    if (word == header) return true;
  }
  if (required) ReportControlFileError(header, "(EOF)");
  return false;
}

bool ModelComponent::OpenControlFile() {
  CloseControlFile();
  controlFile = std::fopen(controlFileName.c_str(), "rb");
  return controlFile != nullptr;
}

void ModelComponent::CloseControlFile() {
  if (controlFile != nullptr) std::fclose(controlFile);
  controlFile = nullptr;
}

}  // namespace hydmo
