// Positional readers of the control file: one value (or one pair) per line, the
// rest of each line is free text.
#include <cstdio>

#include "core/diagnostics.h"
#include "core/exitcode.h"
#include "core/modelobject.h"
#include "core/textlines.h"

namespace hydmo {

namespace {

// The overloads let the templates below choose the conversion from the type of the target. The
// result is 1 for a value, 0 when the text does not fit the type, and EOF at the end of the file.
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

void modelobject::ReportControlFileError(const std::string& what, const std::string& where) {
  ThrowControlFileError(diagnostics_, what, where);
}

// The code appears only in the message; the run ends with kWriteError whatever it is.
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

// Reads one value and leaves the file at the start of the next line. A null file is treated like
// an ended one. An int target takes 12 from "12.5", and the rest is dropped with the free text.
template <class T>
int modelobject::ReadOneValue(std::FILE* file, T& target, const std::string& what) {
  const int count = file != nullptr ? Scan(file, target) : EOF;
  if (count != 1) {
    std::string next;
    // A failed number conversion leaves the offending word in the file, so it can be read as text
    // here and shown to the user.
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

// Like ReadOneValue, for two values. Number conversions skip line ends as well as blanks, so if a
// line holds only the first number, the second is looked for on the next line.
template <class A, class B>
int modelobject::ReadTwoValues(std::FILE* file, A& first, B& second, const std::string& what) {
  int count = 0;
  if (file != nullptr && Scan(file, first) == 1) {
    count = 1;
    if (Scan(file, second) == 1) count = 2;
  }
  // Does not return, so callers that get a result always see 2.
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

// Puts the file behind the line whose first word equals header. The search starts from the top
// each time, so sections may be read in any order and more than once. An empty header just
// rewinds. If nothing is found, the result is false, or the run ends when the section is required.
bool modelobject::SeekSection(const std::string& header, bool required) {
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

// Closes a file left open by an earlier call, so reopening does not leak the handle. On failure
// controlFile is null, which the readers treat as an ended file.
bool modelobject::OpenControlFile() {
  CloseControlFile();
  controlFile = std::fopen(controlFileName.c_str(), "rb");
  return controlFile != nullptr;
}

void modelobject::CloseControlFile() {
  if (controlFile != nullptr) std::fclose(controlFile);
  // Makes a repeated close harmless.
  controlFile = nullptr;
}

}  // namespace hydmo
