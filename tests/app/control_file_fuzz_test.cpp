// Mutants of a complete control file run through the set-up of a run, each in a child
// process of its own: every one must end with its FATAL entry and exit code (or the
// normal end), in time, without a signal or a sanitizer report, and with a
// diagnostics file that an XML parser accepts.
//
// HYDMO_FUZZ_MUTANTS sets the number of mutants (default 300), HYDMO_FUZZ_SEED the
// seed (default 20240611), HYDMO_FUZZ_SECONDS the time one mutant may take (default 5).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "test_util.h"

namespace hydmo {
namespace {

long EnvironmentNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

// A control file that passes every stage of the set-up that this build has, using
// symbols, comments and joins, and every table reader.
const std::string kComplete =
    "# complete control file of the set-up\n"
    "$set $dir = ./input/\n"
    "$set $year = 2001\n"
    "$set $out = results\n"
    "[output_interval]\n24\n1\n0\n60\n"
    "WriteAsciiGrids = 0\nDefaultOutputDirectory = $out//_dir/   # output\n"
    "InitialStateDirectory = $dir\ntimestep = 60\n\n"
    "[output_list]\n2\n5\n7\n\n"
    "[coordinates]\n47.5\n8.25\n15\n1\n\n"
    "[meteo_data_count]\n2\n\n"
    "[meteo_names]\ntemperature\nprecipitation\n\n"
    "[zone_grid]\n$dir//zones.asc\n\n"
    "[elevation_model]\n$dir//dem.asc\n\n"
    "[standard_grids]\n2\n$dir//soil.asc soil_types 0\n"
    "$dir//lu.asc landuse 0 readcode=0 defaultValue=3 writecode=0\n\n"
    "[model_time]\nstartyear = $year\nstartmonth = 3\nstartday = 2\nstarthour = 6\n"
    "startminute = 0\nendyear = $year\nendmonth = 12\nendday = 31\nendhour = 23\n"
    "endminute = 0\n\n"
    "[multilayer_landuse]\n1\n1 forest_stand { Landuse_Layers = 8, 9; k_extinct = 0.5; "
    "LAI_scale = 1; }\n\n"
    "[landuse_table]\n2\n"
    "8 meadow 0.2 40 60 70 80 90 100 100 90 80 70 60 50 100 150 250 300 1 3 3 1 0.01 0.1 0.1 "
    "0.01 0.2 0.8 0.8 0.2 0.1 0.5 0.5 0.1 1.2 3.45\n"
    "9 field { method = VariableDayCount;\n"
    "  RootDist = 1.2; TReduWet = 0.95; HReduDry = 3.45;\n"
    "  JulDays = 1, 120 180\t250,366;\n"
    "  Albedo = 0.15, 0.2, 0.25, 0.2, 0.15;\n  rsc = 80, 60, 50, 60, 80;\n"
    "  LAI = 1, 2, 4, 3, 1;\n  Z0 = 0.1, 0.2, 0.4, 0.3, 0.1;\n"
    "  VCF = 0.5, 0.6, 0.9, 0.8, 0.5;\n  RootDepth = 0.2, 0.4, 0.8, 0.6, 0.2;\n"
    "  AltDep = 0, 0, 0, 0, 0;\n}\n\n"
    "[soil_table]\n2\n4 loam {\n  method = MultipleHorizons;\n  layers = 2 3;\n"
    "  ksat = 1e-5 2e-6;\n  theta_sat = 0.43;\n  theta_res = 0.078;\n  alpha = 3.6;\n"
    "  Par_n = 1.56;\n  thickness = 0.1 0.2;\n  GrainSizeDist = 0.4 0.4 0.2 0 0 0 0;\n}\n"
    "5 sand 25 35 1e-5 300 1 0.4 0.05 14.5 2.68 5 0.2 1000 0.5\n\n"
    "[irrigation]\n1\n\n"
    "[irrigation_table]\n2\n"
    "1 field 2 0 3.45 0.5 starting from 05 01 with 10 mm to 05 31 with 20 mm every 10 days\n"
    "2 garden 1 0 20 3.45 2 6 1 5.0 7 15 7.5\n\n"
    "[radiation_correction]\n1\n";

// A fixed-seed source of mutations. The raw generator output is used, so the mutants
// are the same with every standard library.
class Mutator {
 public:
  explicit Mutator(std::uint32_t seed) : random_(seed) {}

  std::string Mutate(const std::string& base) {
    std::string text = base;
    const int operations = 1 + static_cast<int>(Next(3));
    for (int i = 0; i < operations; ++i) Apply(text);
    return text;
  }

 private:
  std::size_t Next(std::size_t n) { return n == 0 ? 0 : random_() % n; }

  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      const std::size_t stop = end == std::string::npos ? text.size() : end + 1;
      lines.push_back(text.substr(start, stop - start));
      start = stop;
    }
    return lines;
  }
  static std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l;
    return text;
  }

  void Apply(std::string& text) {
    static const char* const kNumbers[] = {"2147483647", "-2147483648", "99999999999999999999",
                                           "1e308",      "-1e308",      "nan",
                                           "inf",        "-1",          "0",
                                           "-0",         "x1",          "",
                                           "65536",      "100001",      "0x10",
                                           "1e-320",     "4294967296",  "2 65536",
                                           "-9999"};
    static const char* const kBytes[] = {"\xEF\xBF\xBE",
                                         "\xEF\xBF\xBF",
                                         "\xED\xA0\x80",
                                         "\xF4\x8F\xBF\xBF",
                                         "\xFF",
                                         "\x01",
                                         "&<\"'>",
                                         "[end-entry]",
                                         "FATAL: ",
                                         "{",
                                         "}",
                                         ";",
                                         "=",
                                         "#"};
    std::vector<std::string> lines = Lines(text);
    if (lines.empty()) lines.push_back("\n");
    const std::size_t line = Next(lines.size());
    switch (Next(11)) {
      case 0: {  // byte flips
        for (int k = 1 + static_cast<int>(Next(4)); k > 0 && !text.empty(); --k)
          text[Next(text.size())] ^= static_cast<char>(1 + Next(255));
        return;
      }
      case 1:
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(line));
        break;
      case 2:
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(line), lines[line]);
        break;
      case 3:
        std::swap(lines[line], lines[Next(lines.size())]);
        break;
      case 4: {  // a number replaced
        std::string& l = lines[line];
        const std::size_t digit = l.find_first_of("0123456789");
        if (digit == std::string::npos) break;
        std::size_t end = l.find_first_not_of("0123456789.eE+-", digit);
        if (end == std::string::npos) end = l.size();
        if (end > digit && l[end - 1] == '\n') --end;
        l.replace(digit, end - digit, kNumbers[Next(std::size(kNumbers))]);
        break;
      }
      case 5: {  // a chain of symbols, each twice the one before
        const int length = 1 + static_cast<int>(Next(35));
        std::string chain = "$set $c0 = ab\n";
        for (int k = 1; k < length; ++k) {
          const std::string before = "$c" + std::to_string(k - 1);
          chain += "$set $c" + std::to_string(k) + " = " + before + "//" + before + "\n";
        }
        lines.insert(lines.begin(), chain);
        lines[Next(lines.size())] += "x = $c" + std::to_string(length - 1) + "\n";
        break;
      }
      case 6: {  // a run of joins or of symbol marks
        const std::size_t length = Next(8) == 0 ? 1 + Next(1200000) : 1 + Next(5000);
        const char c = Next(3) == 0 ? '$' : '/';
        std::string& l = lines[line];
        l.insert(Next(l.size() + 1), std::string(length, c));
        break;
      }
      case 7: {  // symbols naming each other
        lines.insert(lines.begin(), "$set $p = $q//$set\n$set $q = $p//$set\n");
        lines[Next(lines.size())] += "y = $p\n";
        break;
      }
      case 8: {  // bytes that the diagnostics file must not carry as they are
        std::string& l = lines[line];
        l.insert(Next(l.size() + 1), kBytes[Next(std::size(kBytes))]);
        break;
      }
      case 9:  // cut short
        text.resize(Next(text.size() + 1));
        return;
      default: {  // a line repeated many times
        const std::size_t times = 2 + Next(2000);
        const std::string copy = lines[line];
        for (std::size_t k = 0; k < times; ++k) lines[line] += copy;
        break;
      }
    }
    text = Join(lines);
  }

  std::mt19937 random_;
};

// The set-up of one run as the process entry performs it, without MPI: the code it
// ends with, after the entries the entry would write.
int RunSetUp(const std::string& control, const std::string& diagnostics) {
  std::ostringstream console;
  int code = exit_codes::kNormalEnd;
  DiagnosticsStream diag(diagnostics, 4, 0, 1, &console);
  std::string name = control;
  char program[] = "hydmo";
  char* argv[] = {program, name.data(), nullptr};
  try {
    Application app(&diag, 2, argv, 1);
    code = app.run();
    app.ClearMemory();
  } catch (const ExitCode& e) {
    code = e.code;
  } catch (const std::exception& e) {
    diag << "FATAL: unexpected error: " << std::string(e.what()) << kEndEntry;
    code = exit_codes::kConstructorException;
  }
  if (code != exit_codes::kNormalEnd) {
    diag << "FATAL: Exception " << code << " caught at top level!" << kEndEntry;
    diag << "FATAL: Program aborted with exit code " << code << kEndEntry;
  }
  return code;
}

bool SanitizedBuild() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

struct Outcome {
  bool timedOut = false;
  int signal = 0;
  int status = -1;
};

// Runs the set-up on the control file in a child process, its standard error into
// errorFile; the child is killed when it takes longer than the time limit.
Outcome RunInChild(const std::string& control, const std::string& diagnostics,
                   const std::string& errorFile, std::chrono::seconds limit) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int err = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) ::dup2(err, STDERR_FILENO);
    const int out = ::open("/dev/null", O_WRONLY);
    if (out >= 0) ::dup2(out, STDOUT_FILENO);
    if (!SanitizedBuild()) {
      // A runaway allocation fails instead of taking the machine's memory.
      const rlimit memory{4UL << 30, 4UL << 30};
      ::setrlimit(RLIMIT_AS, &memory);
    }
    const int code = RunSetUp(control, diagnostics);
    std::_Exit(code & 0xff);
  }
  Outcome outcome;
  if (pid < 0) return outcome;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      outcome.timedOut = true;
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  return outcome;
}

// The code of the entry "Program aborted with exit code N" in a diagnostics file; -1
// when there is none.
int AbortCode(const std::string& text) {
  const std::string marker = "description= \"Program aborted with exit code ";
  const std::size_t at = text.rfind(marker);
  if (at == std::string::npos) return -1;
  return std::atoi(text.c_str() + at + marker.size());
}

// An entry of level 0 or 1 that says what went wrong, besides the driver's and the
// entry's own lines.
bool ExplainsTheFailure(const std::string& text) {
  for (const std::string& line : test::SplitLines(text)) {
    if (line.find("<line level=\"0\"") == std::string::npos &&
        line.find("<line level=\"1\"") == std::string::npos)
      continue;
    if (line.find("exceptions in ModellApplication::init() caught!") != std::string::npos ||
        line.find("caught at top level!") != std::string::npos ||
        line.find("Program aborted with exit code") != std::string::npos)
      continue;
    return true;
  }
  return false;
}

TEST(ControlFileFuzz, EveryMutantEndsWithItsCodeAndAWellFormedDiagnosticsFile) {
  ASSERT_EQ(std::system("command -v xmllint >/dev/null 2>&1"), 0) << "xmllint is needed";
  const long mutants = EnvironmentNumber("HYDMO_FUZZ_MUTANTS", 300);
  const auto seed = static_cast<std::uint32_t>(EnvironmentNumber("HYDMO_FUZZ_SEED", 20240611));
  const std::chrono::seconds limit(EnvironmentNumber("HYDMO_FUZZ_SECONDS", 5));
  const std::filesystem::path dir = test::TestDir();
  const std::string control = (dir / "run.ctl").string();
  const std::string diagnostics = (dir / "run.xml").string();
  const std::string diagnosticsFile = (dir / "run_0.xml").string();
  const std::string errors = (dir / "stderr.txt").string();

  // The complete file itself passes the preprocessing, the global sections and every
  // table, and stops at the domain stage, whose zone grid the test does not make.
  test::WriteFile(control, kComplete);
  const Outcome base = RunInChild(control, diagnostics, errors, limit);
  ASSERT_EQ(base.status, exit_codes::kGridOpen) << test::ReadFile(diagnosticsFile);
  ASSERT_THAT(test::ReadFile(diagnosticsFile), ::testing::HasSubstr("error opening ./input/"));

  Mutator mutator(seed);
  std::vector<int> codes(256, 0);
  std::vector<long> toParse;
  int failures = 0;
  for (long m = 0; m < mutants && failures < 10; ++m) {
    const std::string text = mutator.Mutate(kComplete);
    test::WriteFile(control, text);
    std::filesystem::remove(diagnosticsFile);
    const Outcome o = RunInChild(control, diagnostics, errors, limit);
    const std::string diag = test::ReadFile(diagnosticsFile);
    const std::string report = test::ReadFile(errors);
    std::string problem;
    if (o.timedOut) {
      problem = "no end within " + std::to_string(limit.count()) + " s";
    } else if (o.signal != 0) {
      problem = "ended by signal " + std::to_string(o.signal);
    } else if (report.find("runtime error") != std::string::npos ||
               report.find("Sanitizer") != std::string::npos) {
      problem = "sanitizer report:\n" + report.substr(0, 2000);
    } else if (o.status != 0 && (AbortCode(diag) & 0xff) != o.status) {
      problem = "exit " + std::to_string(o.status) + " without its FATAL entry";
    } else if (o.status != 0 && !ExplainsTheFailure(diag)) {
      problem = "exit " + std::to_string(o.status) + " without an entry saying why";
    } else if (diag.find("bad_alloc") != std::string::npos) {
      problem = "memory exhausted";
    }
    if (o.status >= 0) ++codes[static_cast<std::size_t>(o.status)];
    const std::string kept = (dir / ("mutant" + std::to_string(m))).string();
    if (problem.empty()) {
      // Parsed together at the end: one parser run for many files.
      std::filesystem::rename(diagnosticsFile, kept + ".xml");
      toParse.push_back(m);
      continue;
    }
    ++failures;
    test::WriteFile(kept + ".ctl", text);
    ADD_FAILURE() << "mutant " << m << " (seed " << seed << ", kept as " << kept
                  << ".ctl): " << problem;
  }

  // Every diagnostics file is well-formed XML; a refused batch is parsed file by file to
  // name the mutants.
  auto parses = [&](std::size_t first, std::size_t last) {
    std::string command = "xmllint --noout";
    for (std::size_t i = first; i < last; ++i)
      command += " '" + (dir / ("mutant" + std::to_string(toParse[i]) + ".xml")).string() + "'";
    return std::system((command + " 2>/dev/null").c_str()) == 0;
  };
  constexpr std::size_t kBatch = 100;
  for (std::size_t first = 0; first < toParse.size(); first += kBatch) {
    const std::size_t last = std::min(first + kBatch, toParse.size());
    if (parses(first, last)) continue;
    for (std::size_t i = first; i < last; ++i)
      if (!parses(i, i + 1))
        ADD_FAILURE() << "mutant " << toParse[i] << " (seed " << seed
                      << "): diagnostics file refused by xmllint, kept as mutant" << toParse[i]
                      << ".xml";
  }
  // The mutants reach many places: more than a few different codes come out.
  int distinct = 0;
  for (int count : codes) distinct += count > 0 ? 1 : 0;
  EXPECT_GE(distinct, 5);
  std::ostringstream summary;
  for (int code = 0; code < 256; ++code)
    if (codes[static_cast<std::size_t>(code)] > 0)
      summary << " " << code << ":" << codes[static_cast<std::size_t>(code)];
  std::printf("exit statuses (status:count):%s\n", summary.str().c_str());
}

}  // namespace
}  // namespace hydmo
