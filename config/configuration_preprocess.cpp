// Control-file preprocessing: "$set" symbols, "#" comments and "//" joins are
// resolved once per run, so every reader sees plain key and value lines.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <unordered_map>

#include "config/configuration.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/platform.h"
#include "core/run_files.h"
#include "core/text_lines.h"

namespace hydmo {

namespace {

constexpr const char* kRule = "-----------------------------------------------------------";
// No sound control-file line needs this many substitutions; a value that keeps a
// "$set" is stored as written, so symbols can name each other without end.
constexpr int kMaxSubstitutions = 10000;
// Repeated-value warnings of one control file: each new repeat is reported against
// every earlier one, so a value defined again and again would fill the diagnostics.
constexpr int kMaxRepeatWarnings = 100;
// A line as processed carries a blank in front and its line end.
constexpr std::size_t kLineAllowance = 2;
// Characters of a long line or value quoted in a message (a symbol value of a sound
// control file is far shorter).
constexpr std::size_t kQuotedHead = 300;

bool IsBlankOrTab(char c) {
  return c == ' ' || c == '\t';
}

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The start of a line too long to be quoted whole.
std::string HeadOf(const std::string& line) {
  return line.size() <= kQuotedHead ? line : line.substr(0, kQuotedHead) + "...";
}

// Cuts a comment. A line that holds only blanks before its '#' vanishes completely
// (it becomes a bare line end, which pass 2 writes as nothing), so a comment never
// ends a block of key lines. A '#' at the very start of a buffer is kept: a file
// line always has its blank in front, and a symbol value is a single word.
void CutComment(std::string& text) {
  const std::size_t hash = text.find('#');
  if (hash == std::string::npos || hash == 0) return;
  const bool hadLineEnd = text.back() == '\n' && text.find('\n') > hash;
  std::string kept = text.substr(0, hash);
  while (!kept.empty() && IsBlankOrTab(kept.back())) kept.pop_back();
  if (kept.empty()) {
    text = hadLineEnd ? "\n" : "";
    return;
  }
  if (hadLineEnd) kept.push_back('\n');
  text = std::move(kept);
}

// Deletes every "//", joining the texts around it, until none is left. Each deletion
// shortens the first run of slashes by two and never joins two runs, so of a run of n
// slashes n mod 2 remain; one pass does it.
void RemoveJoins(std::string& line) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] != '/') {
      line[kept++] = line[i++];
      continue;
    }
    std::size_t run = 0;
    for (; i < line.size() && line[i] == '/'; ++i) ++run;
    if (run % 2 == 1) line[kept++] = '/';
  }
  line.resize(kept);
}

// Values that are numbers or look like one ("inf", "nan" in any of the usual
// spellings, even inside a word) may repeat without a warning.
bool MayRepeat(const std::string& value) {
  for (const char* special : {"inf", "nan", "INF", "NAN", "Inf", "Nan"}) {
    if (value.find(special) != std::string::npos) return true;
  }
  const char* begin = value.c_str();
  char* end = nullptr;
  std::strtod(begin, &end);
  return *end == '\0';
}

[[noreturn]] void ReportSymbolError(DiagnosticsStream& diag, const std::string& what,
                                    int lineNumber, const std::string& line) {
  diag << "FATAL: \n"
       << kRule << "\npossible error in control file!\n"
       << what << " at line " << lineNumber << ":\n"
       << line << "\n\n"
       << kRule << "\n"
       << kEndEntry;
  ThrowExitCode(exit_codes::kControlFileKey);
}

const std::string kTooLong =
    "line longer than " + std::to_string(kMaxControlLineLength) + " characters";

// Reads the next line of the control file with its line end; a line beyond the limit
// ends the run.
bool ReadControlLine(DiagnosticsStream& diag, std::FILE* file, std::string& line, int lineNumber) {
  bool tooLong = false;
  const bool got = ReadBoundedLineWithEnd(file, line, kMaxControlLineLength, tooLong);
  if (tooLong) ReportSymbolError(diag, kTooLong, lineNumber, HeadOf(line));
  return got;
}

}  // namespace

ControlSymbol& ControlSymbolTable::Add(ControlSymbol symbol) {
  firstByName_.emplace(symbol.name, symbols_.size());
  symbols_.push_back(std::move(symbol));
  return symbols_.back();
}

const ControlSymbol* ControlSymbolTable::Find(const std::string& name) const {
  const auto found = firstByName_.find(name);
  return found == firstByName_.end() ? nullptr : &symbols_[found->second];
}

void Configuration::SubstituteSymbols(std::string& line, int lineNumber,
                                      const ControlSymbolTable& symbols) {
  CutComment(line);
  if (line.find("$set") != std::string::npos) return;

  if (line.find('$') != std::string::npos) {
    const std::string original = line;
    // Each round replaces the token at the first '$'. The text before it never holds a
    // '$' again, so it is set aside; the text still to scan is kept last character
    // first, so that a value that must be scanned again is put in front of it at the
    // cost of its own length. The work is linear in the line's length.
    std::string done;
    std::string pending(line.rbegin(), line.rend());
    std::size_t rescanned = 0;
    int substitutions = 0;
    auto asItStands = [&] {
      std::string text = done;
      text.append(pending.rbegin(), pending.rend());
      return text;
    };
    for (;;) {
      const std::size_t dollar = pending.find_last_of('$');
      if (dollar == std::string::npos) break;
      done.append(pending.rbegin(), pending.rbegin() + (pending.size() - 1 - dollar));
      pending.resize(dollar + 1);
      if (++substitutions > kMaxSubstitutions) {
        ReportSymbolError(*diagnostics_, "symbol substitution does not end", lineNumber, original);
      }
      // The token runs from the '$' up to white space, "//" or ';'.
      std::size_t length = 1;
      while (length <= dollar) {
        const char c = pending[dollar - length];
        if (IsWhiteSpace(c) || c == ';') break;
        if (c == '/' && length < dollar && pending[dollar - length - 1] == '/') break;
        ++length;
      }
      const std::string token(pending.rbegin(), pending.rbegin() + length);

      const ControlSymbol* found = symbols.Find(token);
      if (found == nullptr) {
        ReportSymbolError(*diagnostics_, "undefined symbol", lineNumber, asItStands());
      }
      // Only a symbol being defined can still hold its own name: substituting it would
      // never end.
      if (found->value.find(found->name) != std::string::npos) {
        ReportSymbolError(*diagnostics_, "symbol " + found->name + " is defined by itself",
                          lineNumber, asItStands());
      }
      pending.resize(pending.size() - length);
      if (found->value.find('$') == std::string::npos) {
        done += found->value;
      } else {
        // Only a value that kept a "$set" holds a '$': symbols naming each other.
        rescanned += found->value.size();
        if (rescanned > kMaxControlLineLength) {
          ReportSymbolError(*diagnostics_, "symbol substitution does not end", lineNumber,
                            HeadOf(original));
        }
        pending.append(found->value.rbegin(), found->value.rend());
      }
      if (done.size() + pending.size() > kMaxControlLineLength + kLineAllowance) {
        ReportSymbolError(*diagnostics_, kTooLong + " after symbol substitution", lineNumber,
                          HeadOf(original));
      }
    }
    done.append(pending.rbegin(), pending.rend());
    line = std::move(done);
  }

  RemoveJoins(line);
}

void Configuration::CompileSymbols(const std::string& controlFile, std::string& preprocessedName) {
  *diagnostics_ << "compiling symbols in control file " << controlFile << kEndEntry;
  preprocessedName = controlFile + ".intern";

  // A directory, a device or a FIFO is refused before anything is written: it would
  // yield no lines, or lines without end.
  std::string reason;
  std::FILE* input = OpenRegularFileForReading(controlFile, &reason);
  if (input == nullptr) {
    *diagnostics_ << "FATAL: error opening " << controlFile;
    if (reason == "not a regular file") *diagnostics_ << " (" << reason << ")";
    *diagnostics_ << kEndEntry;
    ThrowExitCode(exit_codes::kInputOpen);
  }
  NoteInputFile(controlFile, "the control file");
  std::FILE* output = nullptr;
  std::string temporaryName;
  // The files are closed on every way out, and a copy not put in place is removed; a
  // failure while closing is reported on the normal path only.
  struct Closer {
    std::FILE*& input;
    std::FILE*& output;
    std::string& temporaryName;
    ~Closer() {
      if (input != nullptr) std::fclose(input);
      if (output != nullptr) std::fclose(output);
      if (!temporaryName.empty()) RemoveFile(temporaryName);
    }
  } closer{input, output, temporaryName};

  // Pass 1: definitions.
  ControlSymbolTable symbols;
  // Earlier symbols by value, for the repeated-value warning.
  std::unordered_map<std::string, std::vector<std::size_t>> symbolsByValue;
  int repeatWarnings = 0;
  std::size_t symbolContents = 0;
  std::string raw;
  for (int lineNumber = 1; ReadControlLine(*diagnostics_, input, raw, lineNumber); ++lineNumber) {
    std::string line = " " + raw;
    if (raw[0] == '#') continue;
    // A "$set" mentioned in a comment defines nothing.
    CutComment(line);
    if (line.find("$set") == std::string::npos) continue;

    std::istringstream words(line);
    std::string keyword;
    std::string separator;
    ControlSymbol symbol;
    if (!(words >> keyword >> symbol.name >> separator >> symbol.value)) {
      ReportSymbolError(*diagnostics_, "incomplete symbol definition", lineNumber, line);
    }
    // The new symbol is in the table while its value is substituted: a value naming
    // the symbol itself is found and refused.
    ControlSymbol& added = symbols.Add(symbol);
    SubstituteSymbols(symbol.value, lineNumber, symbols);
    added.value = std::move(symbol.value);
    symbolContents += added.value.size();
    if (symbolContents > kMaxSymbolContents) {
      ReportSymbolError(
          *diagnostics_,
          "symbols with more than " + std::to_string(kMaxSymbolContents) + " characters in all",
          lineNumber, HeadOf(line));
    }

    if (MayRepeat(added.value)) continue;
    std::vector<std::size_t>& earlier = symbolsByValue[added.value];
    for (const std::size_t k : earlier) {
      if (++repeatWarnings > kMaxRepeatWarnings) {
        if (repeatWarnings == kMaxRepeatWarnings + 1) {
          *diagnostics_ << "INFO: \nmore symbols repeat the content of earlier ones; they are not "
                           "reported one by one"
                        << kEndEntry;
        }
        break;
      }
      *diagnostics_ << "INFO: \n------------------------ WARNING --------------------------"
                    << "\npossible error in control file!\n"
                    << "content of symbol " << symbols[k].name << " is the same as symbol "
                    << added.name << ", \n (which is: " << HeadOf(symbols[k].value) << ").\n"
                    << "this may lead to collusions!"
                    << "\n"
                    << kRule << "\n"
                    << kEndEntry;
    }
    earlier.push_back(symbols.size() - 1);
  }

  if (std::fseek(input, 0, SEEK_SET) != 0) {
    *diagnostics_ << "FATAL: error rewinding " << controlFile << kEndEntry;
    ThrowExitCode(exit_codes::kInputOpen);
  }
  // The copy is written under a name of its own and renamed into place when complete:
  // a run started at the same time never reads half of it, and a link standing at the
  // name is replaced, not followed.
  output = CreateUniqueFile(preprocessedName + ".", temporaryName);
  if (output == nullptr) {
    *diagnostics_ << "FATAL: error opening " << preprocessedName << kEndEntry;
    ThrowExitCode(exit_codes::kInputOpen);
  }

  // Pass 2: every line without definitions, comments and joins. Each written line
  // ends with a line end, the last one of the file included.
  std::size_t written = 0;
  for (int lineNumber = 1; ReadControlLine(*diagnostics_, input, raw, lineNumber); ++lineNumber) {
    std::string line = " " + raw;
    if (line.back() != '\n') line.push_back('\n');
    SubstituteSymbols(line, lineNumber, symbols);
    if (line.size() < 2 || line[1] == '$') continue;
    written += line.size() - 1;
    if (written > kMaxPreprocessedSize) {
      ReportSymbolError(*diagnostics_,
                        "preprocessed control file longer than " +
                            std::to_string(kMaxPreprocessedSize) + " characters",
                        lineNumber, HeadOf(raw));
    }
    std::fwrite(line.data() + 1, 1, line.size() - 1, output);
  }

  const int inputStatus = std::fclose(input);
  input = nullptr;
  if (inputStatus != 0) {
    *diagnostics_ << "FATAL: error closing " << controlFile << kEndEntry;
    ThrowExitCode(exit_codes::kControlFileClose);
  }
  const bool writeFailed = std::ferror(output) != 0;
  const int outputStatus = std::fclose(output);
  output = nullptr;
  if (writeFailed || outputStatus != 0) {
    *diagnostics_ << "FATAL: error closing " << preprocessedName << kEndEntry;
    ThrowExitCode(exit_codes::kControlFileClose);
  }
  std::string error;
  if (!RenameFile(temporaryName, preprocessedName, &error)) {
    *diagnostics_ << "FATAL: error opening " << preprocessedName << " (" << error << ")"
                  << kEndEntry;
    ThrowExitCode(exit_codes::kInputOpen);
  }
  temporaryName.clear();
  controlFileName = preprocessedName;
}

}  // namespace hydmo
