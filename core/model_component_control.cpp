// Positional readers of the control file: one value (or one pair) per line, the
// rest of each line is free text.
#include <cstdio>

#include "core/control_trace.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/model_component.h"
#include "core/number_text.h"
#include "core/output_files.h"
#include "core/text_lines.h"

namespace hydmo {

namespace {

// Numbers and words share the name Scan, so that ReadOneValue and ReadTwoValues treat both alike.
// The number form leaves the text it refused in text, for the message.
template <class T>
ScanResult Scan(std::FILE* file, T& target, std::string& text) {
  return ScanNumber(file, target, text);
}
// Like the "%s" conversion; no word when the file ends before a word starts.
ScanResult Scan(std::FILE* file, std::string& target, std::string& /*text*/) {
  // A word is taken as it stands, so kRefused comes only from the number form.
  return ReadWord(file, target) ? ScanResult::kRead : ScanResult::kNone;
}

}  // namespace

// The exit code is thrown even without a diagnostics stream; the stream only decides whether a
// message is written. Callers count on not getting control back after a refused value.
void ModelComponent::RefuseControlValue(const std::string& what, const std::string& where,
                                        const std::string& text, const char* refusal, int code) {
  if (diagnostics_) {
    const std::string message =
        "FATAL: error in control file, " + what + where + ": \"" + text + "\" " + refusal;
    *diagnostics_ << message.c_str() << kEndEntry;
  }
  ThrowExitCode(code);
}

namespace {

// Keeps three outcomes apart: a number read gives true, no number gives false without a message,
// and a refused text ends in RefuseControlValue with the caller's exit code. It is a template so
// that both ScanControlNumber overloads share one body.
template <class T>
bool ScanOrRefuse(ModelComponent& component, std::FILE* file, T& target, const std::string& what,
                  const std::string& where, int code) {
  std::string text;
  const ScanResult result = ScanNumber(file, target, text);
  if (result == ScanResult::kRefused)
    component.RefuseControlValue(what, where, text, RefusalOf(target, text), code);
  return result == ScanResult::kRead;
}

}  // namespace

// Whether a missing number is an error is left to the caller. Unlike ReadControlValue, the rest of
// the line is not skipped, and file is passed on without a null test.
bool ModelComponent::ScanControlNumber(std::FILE* file, int& target, const std::string& what,
                                       const std::string& where, int code) {
  return ScanOrRefuse(*this, file, target, what, where, code);
}

bool ModelComponent::ScanControlNumber(std::FILE* file, double& target, const std::string& what,
                                       const std::string& where, int code) {
  return ScanOrRefuse(*this, file, target, what, where, code);
}

void ModelComponent::ReportControlFileError(const std::string& what, const std::string& where) {
  ThrowControlFileError(diagnostics_, what, where);
}

// Both limits belong to the range: with 0 to 1, the value 1 passes and 1.001 is refused.
void ModelComponent::RequireWithin(double value, double low, double high, const std::string& what) {
  // The test asks for what is accepted, so that NaN, for which both comparisons are false, falls
  // through to the refusal.
  if (value >= low && value <= high) return;
  if (diagnostics_) {
    *diagnostics_ << "FATAL: error in control file, " << what << moduleName_ << ": "
                  << ExactNumberText(value) << " lies outside " << ExactNumberText(low) << " to "
                  << ExactNumberText(high) << kEndEntry;
  }
  ThrowExitCode(exit_codes::kControlFileKey);
}

void ModelComponent::ReportWriteError(const std::string& file, int code) {
  ReportFileWriteError(diagnostics_, file, code);
}

// The code goes into the message only; the exit code is kReadError whatever the caller passes.
void ModelComponent::ReportReadError(const std::string& file, int code) {
  if (diagnostics_)
    *diagnostics_ << "FATAL: read error " << file << " ! (" << code << ")" << kEndEntry;
  ThrowExitCode(exit_codes::kReadError);
}

// Returns 1 or throws. A null file counts as one that has ended, so a control file that is not
// open leads to the same error as a missing value.
template <class T>
int ModelComponent::ReadOneValue(std::FILE* file, T& target, const std::string& what) {
  std::string text;
  const ScanResult result = file != nullptr ? Scan(file, target, text) : ScanResult::kNone;
  if (result == ScanResult::kRefused)
    RefuseControlValue(what, moduleName_, text, RefusalOf(target, text));
  const int count = result == ScanResult::kRead ? 1 : 0;
  if (count != 1) {
    std::string next;
    // Reading on moves the file position, which does no harm because the error below ends the
    // reading. When no word is left the message shows an empty one.
    if (file != nullptr && !ReadWord(file, next)) next.clear();
    if (diagnostics_) {
      *diagnostics_ << "--> In ."
                    << "\n"
                    << "  Next line in Hydmo control file: " << kEndEntry;
      *diagnostics_ << next << kEndEntry;
    }
    ReportControlFileError(what, moduleName_);
  }
  // The next positional read must start on a new line, so the free text behind the value is
  // dropped here.
  SkipRestOfLine(file);
  return count;
}

// Returns 2 or throws. The second value is tried only after the first was read: a line "12 7 rows"
// gives first 12 and second 7, while a file ending after "12" stops with count 1, first being
// overwritten already.
template <class A, class B>
int ModelComponent::ReadTwoValues(std::FILE* file, A& first, B& second, const std::string& what) {
  int count = 0;
  std::string text;
  ScanResult result = file != nullptr ? Scan(file, first, text) : ScanResult::kNone;
  if (result == ScanResult::kRefused)
    RefuseControlValue(what, moduleName_, text, RefusalOf(first, text));
  if (result == ScanResult::kRead) {
    count = 1;
    result = Scan(file, second, text);
    if (result == ScanResult::kRefused)
      RefuseControlValue(what, moduleName_, text, RefusalOf(second, text));
    if (result == ScanResult::kRead) count = 2;
  }
  if (count < 2) ReportControlFileError(what, moduleName_);
  SkipRestOfLine(file);
  return count;
}

// The template body is visible in this source file only, so callers elsewhere depend on these
// overloads; a further value type needs one of its own. The same holds for the type combinations
// of ReadControlPair.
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

// Starts from the top on each call, so sections may stand in any order. Only the first word of a
// line is compared, and after a match the file stands on the line below the header. With a null
// file nothing is found, which is an error only if required.
bool ModelComponent::SeekSection(const std::string& header, bool required) {
  if (controlFile != nullptr) std::rewind(controlFile);
  // An empty header asks for the start of the file, where the rewind has just put it.
  if (header.empty() && controlFile != nullptr) return true;
  std::string word;
  {
    const QuietControlTrace searching;
    while (controlFile != nullptr && ReadWord(controlFile, word)) {
      // A header on a last line without line end is not found: the file has ended.
      if (!SkipRestOfLine(controlFile)) break;
      if (word == header) {
        TraceSection(controlFile, header, true);
        return true;
      }
    }
  }
  TraceSection(controlFile, header, false);
  if (required) ReportControlFileError(header, "(EOF)");
  return false;
}

// On failure controlFile is null, a state that SeekSection and the ReadControlValue functions
// handle.
bool ModelComponent::OpenControlFile() {
  CloseControlFile();
  controlFile = std::fopen(controlFileName.c_str(), "rb");
  return controlFile != nullptr;
}

void ModelComponent::CloseControlFile() {
  if (controlFile != nullptr) std::fclose(controlFile);
  // Cleared so that a second call, such as the one at the start of OpenControlFile, does not close
  // the stream twice.
  controlFile = nullptr;
}

}  // namespace hydmo
