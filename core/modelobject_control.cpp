// Positional readers of the control file: one value (or one pair) per line, the
// rest of each line is free text.
#include <cctype>
#include <cstdio>

#include "core/diagnostics.h"
#include "core/exitcode.h"
#include "core/modelobject.h"

namespace hydmo {

namespace {

// One white-space-delimited word, as the C "%s" conversion reads it. Returns 1,
// or EOF when the file ends before a word starts.
int ScanWord(std::FILE* file, std::string& word) {
  int c = std::fgetc(file);
  while (c != EOF && std::isspace(static_cast<unsigned char>(c))) c = std::fgetc(file);
  if (c == EOF) return EOF;
  word.clear();
  while (c != EOF && !std::isspace(static_cast<unsigned char>(c))) {
    word.push_back(static_cast<char>(c));
    c = std::fgetc(file);
  }
  if (c != EOF) std::ungetc(c, file);
  return 1;
}

int Scan(std::FILE* file, int& target) {
  return std::fscanf(file, "%d", &target);
}
int Scan(std::FILE* file, long& target) {
  return std::fscanf(file, "%ld", &target);
}
int Scan(std::FILE* file, double& target) {
  return std::fscanf(file, "%lf", &target);
}
int Scan(std::FILE* file, std::string& target) {
  return ScanWord(file, target);
}

// Skips the rest of the current line, however long it is (a long comment must not
// be read as the next value). Returns true when a line end was found.
bool SkipRestOfLine(std::FILE* file) {
  int c = std::fgetc(file);
  while (c != EOF && c != '\n') c = std::fgetc(file);
  return c == '\n';
}

}  // namespace

void modelobject::ReportControlFileError(const std::string& what, const std::string& where) {
  if (diagnostics_) {
    *diagnostics_ << "FATAL: error in control file, " << what << "; " << where << "not found!"
                  << kEndEntry;
  }
  ThrowExitCode(exitcodes::kControlFileKey);
}

void modelobject::ReportWriteError(const std::string& file, int code) {
  if (diagnostics_)
    *diagnostics_ << "FATAL: write error " << file << " ! (" << code << ")" << kEndEntry;
  ThrowExitCode(exitcodes::kWriteError);
}

void modelobject::ReportReadError(const std::string& file, int code) {
  if (diagnostics_)
    *diagnostics_ << "FATAL: read error " << file << " ! (" << code << ")" << kEndEntry;
  ThrowExitCode(exitcodes::kReadError);
}

template <class T>
int modelobject::ReadOneValue(std::FILE* file, T& target, const std::string& what) {
  const int count = file != nullptr ? Scan(file, target) : EOF;
  if (count != 1) {
    std::string next;
    if (file != nullptr && ScanWord(file, next) != 1) next.clear();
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
int modelobject::ReadTwoValues(std::FILE* file, A& first, B& second, const std::string& what) {
  int count = 0;
  if (file != nullptr && Scan(file, first) == 1) {
    count = 1;
    if (Scan(file, second) == 1) count = 2;
  }
  if (count < 2) ReportControlFileError(what, moduleName_);
  SkipRestOfLine(file);
  return count;
}

int modelobject::ReadControlValue(std::FILE* file, int& target, const std::string& what) {
  return ReadOneValue(file, target, what);
}
int modelobject::ReadControlValue(std::FILE* file, long& target, const std::string& what) {
  return ReadOneValue(file, target, what);
}
int modelobject::ReadControlValue(std::FILE* file, double& target, const std::string& what) {
  return ReadOneValue(file, target, what);
}
int modelobject::ReadControlValue(std::FILE* file, std::string& target, const std::string& what) {
  return ReadOneValue(file, target, what);
}

int modelobject::ReadControlPair(std::FILE* file, std::string& first, int& second,
                                 const std::string& what) {
  return ReadTwoValues(file, first, second, what);
}
int modelobject::ReadControlPair(std::FILE* file, int& first, int& second,
                                 const std::string& what) {
  return ReadTwoValues(file, first, second, what);
}
int modelobject::ReadControlPair(std::FILE* file, double& first, double& second,
                                 const std::string& what) {
  return ReadTwoValues(file, first, second, what);
}
int modelobject::ReadControlPair(std::FILE* file, std::string& first, std::string& second,
                                 const std::string& what) {
  return ReadTwoValues(file, first, second, what);
}
int modelobject::ReadControlPair(std::FILE* file, std::string& first, double& second,
                                 const std::string& what) {
  return ReadTwoValues(file, first, second, what);
}

bool modelobject::SeekSection(const std::string& header, bool required) {
  if (controlFile != nullptr) std::rewind(controlFile);
  if (header.empty() && controlFile != nullptr) return true;
  std::string word;
  while (controlFile != nullptr && ScanWord(controlFile, word) == 1) {
    // A header on a last line without line end is not found: the file has ended.
    if (!SkipRestOfLine(controlFile)) break;
    if (word == header) return true;
  }
  if (required) ReportControlFileError(header, "(EOF)");
  return false;
}

bool modelobject::OpenControlFile() {
  CloseControlFile();
  controlFile = std::fopen(controlFileName.c_str(), "rb");
  return controlFile != nullptr;
}

void modelobject::CloseControlFile() {
  if (controlFile != nullptr) std::fclose(controlFile);
  controlFile = nullptr;
}

}  // namespace hydmo
