/*
 * Reads the tracer section of the control file into an array of definitions and hands it to the
 * caller through the constructor's out parameters. The constructor calls ReadSection, which opens
 * the file, reads the count and passes one line per tracer to ParseTracerLine. The small helpers
 * look up keywords in that line by text search, so the items after the name may stand in a
 * different order. A reading error writes its message to the diagnostics stream and throws an exit
 * code, which travels up to the constructor and becomes its error value.
 */
#include "config/tracer_setup.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <type_traits>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/number_text.h"
#include "core/text_lines.h"

namespace hydmo {

namespace {

// Callers write their message first; this ends the entry and throws the tracer line code. Being
// noreturn, it lets ReadFlag finish without a return value.
[[noreturn]] void Fail(DiagnosticsStream& diag) {
  diag << kEndEntry;
  ThrowExitCode(exit_codes::kTracerRead);
}

// Position just after the first '=' that follows the first occurrence of key, or npos;
// `found` tells whether the key occurs at all.
size_t ValueAfterKey(const std::string& line, const std::string& key, bool& found) {
  const size_t at = line.find(key);
  found = at != std::string::npos;
  if (!found) return std::string::npos;
  // The search starts behind the key, so blanks around '=' do not matter. A key without '=' gives
  // npos with found still true, which lets callers report the two cases differently.
  const size_t eq = line.find('=', at + key.size());
  return eq == std::string::npos ? eq : eq + 1;
}

// The number word at pos of the tracer line (pos moves behind it): false when none stands
// there; a word that only begins like a number ("5,5", "5x", "nan") ends the run naming it.
template <class T>
bool NumberAt(DiagnosticsStream& diag, int i, const std::string& line, size_t& pos, const char* key,
              T& value) {
  std::string word;
  const ScanResult result = ScanNumberWord(line, pos, value, word);
  // A malformed number ends the run here with its own message, so false tells the caller just that
  // no number was there.
  if (result == ScanResult::kRefused) {
    diag << "FATAL: error reading " << key << " for tracer " << i << ": \"" << word << "\" "
         << RefusalOf(value, word);
    Fail(diag);
  }
  return result == ScanResult::kRead;
}

// The word at pos (blanks before it skipped), at most 299 characters as the name buffers
// hold; pos moves behind the whole word.
bool WordAt(const std::string& line, size_t& pos, std::string& word) {
  pos = line.find_first_not_of(" \t\r\n\f\v", pos);
  if (pos == std::string::npos) return false;
  // A word that runs to the end of the line gives npos, which min turns into the line length.
  const size_t end = std::min(line.find_first_of(" \t\r\n\f\v", pos), line.size());
  word = line.substr(pos, std::min<size_t>(end - pos, 299));
  pos = end;
  return true;
}

// A "key = number" item of the tracer line.
double ReadKeyNumber(DiagnosticsStream& diag, int i, const std::string& line, const char* key,
                     bool exclaim) {
  bool found = false;
  size_t at = ValueAfterKey(line, key, found);
  if (!found) {
    diag << "FATAL: error reading parameters for tracer " << i << ":\nneed a key word \"" << key
         << " = xxxx\"";
    Fail(diag);
  }
  // The key is there but no '=' follows it, so there is no position to read from.
  if (at == std::string::npos) {
    diag << "FATAL: error reading " << key << " for tracer " << i << ": no \"" << key
         << " =\" found!";
    Fail(diag);
  }
  double value = 0;
  if (!NumberAt(diag, i, line, at, key, value)) {
    diag << "FATAL: error reading " << key << " for tracer " << i;
    if (exclaim) diag << "!";
    Fail(diag);
  }
  return value;
}

// The text of a "key =" item (with one blank before '='), read directly after it: a number
// or a word.
template <class T>
void ReadCoded(DiagnosticsStream& diag, int i, const std::string& line, const char* name,
               T& target) {
  // The blank is part of the search text: "statcode = 1" is found, "statcode=1" is not.
  const std::string key = std::string(name) + " =";
  const size_t at = line.find(key);
  if (at == std::string::npos) {
    diag << "FATAL: error reading " << name << " for tracer " << i << ":\nneed a key word \""
         << name << " = xxxx\"";
    Fail(diag);
  }
  size_t pos = at + key.size();
  bool read = false;
  // The choice must be made at compile time, because WordAt takes a string and would not compile
  // for the integer codes.
  if constexpr (std::is_same_v<T, std::string>)
    read = WordAt(line, pos, target);
  else
    read = NumberAt(diag, i, line, pos, name, target);
  if (!read) {
    diag << "FATAL: error reading " << name << " for tracer " << i << "!";
    Fail(diag);
  }
}

// Reads which of two keywords the line holds: 1 for `yes`, 0 for `no` (tested first,
// as it contains the other), else the error.
int ReadFlag(DiagnosticsStream& diag, int i, int count, const std::string& line, const char* yes,
             const char* no, bool trailingLineEnd) {
  if (line.find(no) != std::string::npos) return 0;
  if (line.find(yes) != std::string::npos) return 1;
  diag << "FATAL: error reading parameters for tracer " << i << ":\n need a key word \"" << yes
       << "\" or \"" << no << "\"\n(may be, the number of tracers (" << count << ") is wrong?";
  if (trailingLineEnd) diag << "\n";
  Fail(diag);
}

}  // namespace

TracerDefinition ParseTracerLine(DiagnosticsStream& diag, int i, int count, const std::string& line,
                                 const TracerDefinition* definitions) {
  TracerDefinition t;
  char name[4] = {};
  // At most three characters are read, leaving room for the terminator in name[4]. On an empty
  // line nothing is read and the name becomes "___".
  if (std::sscanf(line.c_str(), "%3s ", name) != 1) name[0] = '\0';
  t.name = name;
  // Names get one fixed form before they are compared: "Cl" becomes "cl_", and "Chloride" and
  // "chlorine" both become "chl" and clash.
  t.name.resize(3, '_');
  for (char& c : t.name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (int k = 1; k < i; ++k) {
    if (definitions[k].name == t.name) {
      diag << "FATAL: \n----------- ERROR in substance_transport ---------\n\nsubstance #" << i
           << " and substance #" << k << " have the same\nfirst 3 chars (lowercase) in its name ("
           << t.name << " <-> " << definitions[k].name
           << ")\n\n--------------------------------------------------\n"
           << kEndEntry;
      ThrowExitCode(exit_codes::kTracerNameClash);
    }
  }

  t.radioactive = ReadFlag(diag, i, count, line, "radioactive", "non_radioactive", true);
  if (t.radioactive) {
    bool found = false;
    const size_t at = ValueAfterKey(line, "half_time", found);
    if (!found) {
      diag << "FATAL: error in tracer_info_table tracer " << i << ": need a \""
           << "half_time"
           << " = xxxx d\" sequence!";
      Fail(diag);
    }
    if (at == std::string::npos) {
      diag << "FATAL: error reading half_time for tracer " << i << ": no \""
           << "half_time"
           << " =\" found!";
      Fail(diag);
    }
    size_t pos = at;
    std::string unit;
    // Both reads share pos: for "half_time = 12 d" the number moves it behind 12, and the word
    // read from there is "d". The unit must therefore stand apart from the number.
    if (!NumberAt(diag, i, line, pos, "half_time", t.half_time) || !WordAt(line, pos, unit)) {
      diag << "FATAL: error reading "
           << "half_time"
           << " for tracer " << i;
      Fail(diag);
    }
    if (unit != "d") {
      diag << "FATAL: error reading "
           << "half_time"
           << " for tracer " << i << ": no \"d\" for measure found!";
      Fail(diag);
    }
    // Written as a negated comparison so that a NaN would be turned away too. The half-life is
    // later a divisor in the decay factor, so zero must not pass.
    if (!(t.half_time > 0)) {
      diag << "FATAL: error in "
           << "half_time"
           << " for tracer " << i << ": must be greater than 0!";
      Fail(diag);
    }
  } else {
    t.half_time = -9999;
  }
  t.evaporating = ReadFlag(diag, i, count, line, "evaporating", "non_evaporating", false);

  t.min_conc = ReadKeyNumber(diag, i, line, "min_conc", false);
  {
    bool found = false;
    const size_t at = ValueAfterKey(line, "max_conc", found);
    if (!found) {
      diag << "FATAL: error reading parameters for tracer " << i << ":\nneed a key word \""
           << "max_conc"
           << " = xxxx\"";
      Fail(diag);
    }
    if (at == std::string::npos) {
      diag << "FATAL: error reading max_conc for tracer " << i << ": no \""
           << "max_conc"
           << " =\" found!";
      Fail(diag);
    }
    size_t pos = at;
    std::string unit;
    if (!NumberAt(diag, i, line, pos, "max_conc", t.max_conc)) {
      diag << "FATAL: error reading "
           << "max_conc"
           << " for tracer " << i;
      Fail(diag);
    }
    // The default applies when the line ends after the number; otherwise the next word is taken as
    // the measure and has to be one of the accepted spellings.
    const std::string measure = WordAt(line, pos, unit) ? unit : "kg/kg";
    if (measure != "mg/l" && measure != "g/l" && measure != "kg/kg" && measure != "Kg/Kg") {
      diag << "FATAL: error reading max_conc for tracer " << i
           << ":\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\nread "
              "here: "
           << measure;
      Fail(diag);
    }
  }
  t.soilini = ReadKeyNumber(diag, i, line, "soilini", true);
  t.gwini = ReadKeyNumber(diag, i, line, "gwini", true);

  ReadCoded(diag, i, line, "statcode", t.statcode);
  ReadCoded(diag, i, line, "gridcode", t.gridcode);
  ReadCoded(diag, i, line, "path", t.path);
  ReadCoded(diag, i, line, "statext", t.statext);
  ReadCoded(diag, i, line, "gridext", t.gridext);
  return t;
}

TracerSetup::TracerSetup(int& error, DiagnosticsStream* diag, const std::string& controlFileName,
                         int /*unused*/, int& tracerCount, TracerDefinition*& tracers,
                         bool writeAscii, bool writeDouble, bool writeNetCDF,
                         const std::string& inputDirectory, const std::string& outputDirectory,
                         int* mpiCellCounts, std::vector<HaloSegment>* haloSendList,
                         std::vector<HaloSegment>* haloReceiveList, int spinUpFlag,
                         std::vector<HydrologicResponseUnit>* spinUpUnits)
    : ModelComponent(diag, controlFileName, writeAscii, writeDouble, writeNetCDF, inputDirectory,
                     outputDirectory, mpiCellCounts, haloSendList, haloReceiveList, spinUpFlag,
                     spinUpUnits) {
  // Exceptions are turned into error codes here, so construction completes even when reading fails
  // and the caller must check error. The out parameters are set after ReadSection returns, so on
  // failure they keep the values the caller gave them.
  error = 0;
  SetModuleName("tracer_ini");
  try {
    ReadSection(*diag);
    tracerCount = tracerCount_;
    // The caller gets a plain pointer to the array, which this object still owns; it must not be
    // deleted outside, nor used once this object is released or destroyed.
    tracers = tracers_;
  } catch (const ExitCode& e) {
    error = e.code;
  } catch (...) {
    error = exit_codes::kConstructorException;
  }
  // Reached on success and failure alike, as a throw in the middle of the section leaves the
  // control file open.
  CloseControlFile();
}

TracerSetup::~TracerSetup() {
  // After ReleaseModule the pointer is null, and deleting null does nothing, so the two can follow
  // each other.
  delete[] tracers_;
}

void TracerSetup::ReadSection(DiagnosticsStream& diag) {
  if (!OpenControlFile()) {
    diag << "FATAL: error opening " << controlFileName << kEndEntry;
    ThrowExitCode(exit_codes::kInputOpen);
  }
  SeekSection("[substance_transport]", true);
  int count = 0;
  ReadControlValue(controlFile, count, " number of tracers in ");
  // Checked before anything is allocated, so the array below never has more than ten entries.
  if (count > kMaxTracers) {
    diag << "FATAL: not more than 9 tracer species are allowed at one time (they need a very lot "
            "of memory!)"
         << kEndEntry;
    ThrowExitCode(exit_codes::kTooManyTracers);
  }
  // A negative count is taken as none, so that no sub-model sizes arrays by it.
  count = std::max(count, 0);
  // Held by a smart pointer while reading, so that a throw from a later tracer line or from
  // closing the file frees the array.
  std::unique_ptr<TracerDefinition[]> definitions;
  if (count > 0) {
    // One entry more than the count, because tracers are numbered from 1: three tracers need
    // entries 0 to 3.
    definitions = std::make_unique<TracerDefinition[]>(count + 1);
    const NextLine nextLine = LinesOf(controlFile);
    std::string line;
    for (int i = 1; i <= count; ++i) {
      diag << "reading parameters for tracer " << i << " ..." << kEndEntry;
      // When the file has fewer lines than the count promises, an empty line is parsed instead of
      // the previous one again. It lacks the keywords, so the run ends with an error.
      if (!nextLine(line)) line.clear();
      // The parser gets the array while it is being filled and looks just at the entries before i,
      // which are complete by then.
      definitions[i] = ParseTracerLine(diag, i, count, line, definitions.get());
      diag << "done." << kEndEntry;
    }
  }
  std::FILE* file = controlFile;
  // Cleared before closing, because a stream may not be used again after fclose, even if that call
  // fails, and the constructor still calls CloseControlFile afterwards.
  controlFile = nullptr;
  if (std::fclose(file) != 0) {
    diag << "FATAL: error closing " << controlFileName << kEndEntry;
    ThrowExitCode(exit_codes::kControlFileClose);
  }
  // The members are set last, when nothing more can fail, so count and array change together. With
  // no tracers the pointer stays null.
  tracerCount_ = count;
  tracers_ = definitions.release();
}

void TracerSetup::ReleaseModule() {
  delete[] tracers_;
  // Pointer and count are reset together, so the getters report no tracers afterwards and the
  // destructor has nothing left to free.
  tracers_ = nullptr;
  tracerCount_ = 0;
  ModelComponent::ReleaseModule();
}

}  // namespace hydmo
