// Control-file preprocessing: "$set" symbols, "#" comments and "//" joins are
// resolved once per run, so every reader sees plain key and value lines.
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "config/configuration.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/text_lines.h"

namespace hydmo {

namespace {

constexpr const char* kRule = "-----------------------------------------------------------";
// No sound control-file line needs this many substitutions; a value that keeps a
// "$set" is stored as written, so symbols can name each other without end.
constexpr int kMaxSubstitutions = 10000;

bool IsBlankOrTab(char c) {
  return c == ' ' || c == '\t';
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

}  // namespace

void Configuration::SubstituteSymbols(std::string& line, int lineNumber,
                                      const std::vector<ControlSymbol>& symbols) {
  CutComment(line);
  if (line.find("$set") != std::string::npos) return;

  const std::string original = line;
  int substitutions = 0;
  for (std::size_t dollar = line.find('$'); dollar != std::string::npos; dollar = line.find('$')) {
    if (++substitutions > kMaxSubstitutions) {
      ReportSymbolError(*diagnostics_, "symbol substitution does not end", lineNumber, original);
    }
    std::size_t end = line.find_first_of(" \t\n\r\v\f", dollar);
    if (end == std::string::npos) end = line.size();
    std::string token = line.substr(dollar, end - dollar);
    const std::size_t join = token.find("//");
    if (join != std::string::npos) token.resize(join);
    const std::size_t semicolon = token.find(';');
    if (semicolon != std::string::npos) token.resize(semicolon);

    const ControlSymbol* found = nullptr;
    for (const ControlSymbol& symbol : symbols) {
      if (symbol.name == token) {
        found = &symbol;
        break;
      }
    }
    if (found == nullptr) ReportSymbolError(*diagnostics_, "undefined symbol", lineNumber, line);
    // Only a symbol being defined can still hold its own name: substituting it would
    // never end.
    if (found->value.find(found->name) != std::string::npos) {
      ReportSymbolError(*diagnostics_, "symbol " + found->name + " is defined by itself",
                        lineNumber, line);
    }
    line.replace(dollar, token.size(), found->value);
  }

  for (std::size_t join = line.find("//"); join != std::string::npos; join = line.find("//")) {
    line.erase(join, 2);
  }
}

void Configuration::CompileSymbols(const std::string& controlFile, std::string& preprocessedName) {
  *diagnostics_ << "compiling symbols in control file " << controlFile << kEndEntry;
  preprocessedName = controlFile + ".intern";

  std::FILE* input = std::fopen(controlFile.c_str(), "rb");
  if (input == nullptr) {
    *diagnostics_ << "FATAL: error opening " << controlFile << kEndEntry;
    ThrowExitCode(exit_codes::kInputOpen);
  }
  std::FILE* output = nullptr;
  // The files are closed on every way out; a failure while closing is reported on
  // the normal path only.
  struct Closer {
    std::FILE*& input;
    std::FILE*& output;
    ~Closer() {
      if (input != nullptr) std::fclose(input);
      if (output != nullptr) std::fclose(output);
    }
  } closer{input, output};

  // Pass 1: definitions.
  std::vector<ControlSymbol> symbols;
  std::string raw;
  for (int lineNumber = 1; ReadLineWithEnd(input, raw); ++lineNumber) {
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
    symbols.push_back(symbol);
    SubstituteSymbols(symbols.back().value, lineNumber, symbols);

    const ControlSymbol& added = symbols.back();
    if (MayRepeat(added.value)) continue;
    for (std::size_t k = 0; k + 1 < symbols.size(); ++k) {
      if (symbols[k].value != added.value) continue;
      *diagnostics_ << "INFO: \n------------------------ WARNING --------------------------"
                    << "\npossible error in control file!\n"
                    << "content of symbol " << symbols[k].name << " is the same as symbol "
                    << added.name << ", \n (which is: " << symbols[k].value << ").\n"
                    << "this may lead to collusions!"
                    << "\n"
                    << kRule << "\n"
                    << kEndEntry;
    }
  }

  if (std::fseek(input, 0, SEEK_SET) != 0) {
    *diagnostics_ << "FATAL: error rewinding " << controlFile << kEndEntry;
    ThrowExitCode(exit_codes::kInputOpen);
  }
  output = std::fopen(preprocessedName.c_str(), "w");
  if (output == nullptr) {
    *diagnostics_ << "FATAL: error opening " << preprocessedName << kEndEntry;
    ThrowExitCode(exit_codes::kInputOpen);
  }

  // Pass 2: every line without definitions, comments and joins. Each written line
  // ends with a line end, the last one of the file included.
  for (int lineNumber = 1; ReadLineWithEnd(input, raw); ++lineNumber) {
    std::string line = " " + raw;
    if (line.back() != '\n') line.push_back('\n');
    SubstituteSymbols(line, lineNumber, symbols);
    if (line.size() < 2 || line[1] == '$') continue;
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
  controlFileName = preprocessedName;
}

}  // namespace hydmo
