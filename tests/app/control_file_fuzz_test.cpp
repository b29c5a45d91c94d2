// Mutants of a complete control file run through the set-up of a run, each in a child
// process of its own: every one must end with its FATAL entry and exit code (or the
// normal end), in time, without a signal or a sanitizer report, and with a
// diagnostics file that an XML parser accepts.
//
// HYDMO_FUZZ_MUTANTS sets the number of mutants (default 300), HYDMO_FUZZ_SEED the
// seed (default 20240611), HYDMO_FUZZ_SECONDS the time one mutant may take (default 5).
//
// A second test runs the example basin over a few days with mutated station files and a
// mutated state grid, the hydmo executable in a child process of its own: no signal, no
// hang, an exit code with its FATAL entry, and a run that ends with 0 has only finite
// values in its output grids and statistics, and no missing marker where the run of the
// unchanged basin has a value. HYDMO_FUZZ_RUN_MUTANTS sets the number of runs (default
// 40, which fits the suite's time limit on a machine busy with other work; more for a
// longer search), HYDMO_FUZZ_RUN_SECONDS the time one run may take (default 60); two run at
// a time. Both tests print their seed first, so that a failure can be replayed.
// HYDMO_FUZZ_EXECUTABLE runs another hydmo (a sanitizer build, say) instead of this build's.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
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
    // Relative paths of the control file (its output folder, "./input/") lie in the test's
    // own folder, not in the build tree.
    if (::chdir(std::filesystem::path(control).parent_path().c_str()) != 0) std::_Exit(127);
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

// The seed and the count first, in the test's output even when it is stopped from outside.
void PrintReplay(std::uint32_t seed, const char* countName, long count) {
  std::printf("seed %u, %ld mutants (replay with HYDMO_FUZZ_SEED=%u %s=%ld)\n", seed, count, seed,
              countName, count);
  std::fflush(stdout);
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
  PrintReplay(seed, "HYDMO_FUZZ_MUTANTS", mutants);
  const std::filesystem::path dir = test::TestDir();
  const std::string control = (dir / "run.ctl").string();
  const std::string diagnostics = (dir / "run.xml").string();
  const std::string diagnosticsFile = (dir / "run_0.xml").string();
  const std::string errors = (dir / "stderr.txt").string();

  // The complete file itself passes the preprocessing, the global sections and every
  // table, and stops at the domain stage, whose zone grid the test does not make. Its
  // output folder exists: a missing one ends the set-up before.
  std::filesystem::create_directories(dir / "results_dir");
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

// ---- the time loop of the example basin on mutated station files and a state grid ----

#if defined(HYDMO_EXECUTABLE) && defined(HYDMO_EXAMPLE_DIR)

namespace fs = std::filesystem;

// The station files of the example and the silting-up state grid that is mutated; the
// run reads the four state grids of the silting-up model (readgrid 1).
const char* const kStationFiles[] = {"precipitation.txt", "temperature.txt", "wind_speed.txt",
                                     "temperature_lattice.txt"};
const char* const kStateGrids[] = {"sdisp.asc", "rainpause.asc", "ekin.asc", "tsbb.asc"};
constexpr const char* kMutatedStateGrid = "ekin.asc";

// The example's control file for 1 to 4 October 2013, warm-started silting-up.
std::string ShortRunControl() {
  std::string text = test::ReadFile(fs::path(HYDMO_EXAMPLE_DIR) / "jacksboro.ctl");
  const std::pair<const char*, const char*> edits[] = {
      {"\nendyear = 2014\n", "\nendyear = 2013\n"},
      {"\nendmonth = 3\n", "\nendmonth = 10\n"},
      {"\nendday = 31\n", "\nendday = 4\n"},
      // The mutants change the forcing and a silting-up state; the soil columns would only
      // make each run many times longer.
      {"\n[unsatzon_model]\n1      switch\n", "\n[unsatzon_model]\n0      switch\n"},
      // The groundwater reads the soil model's groundwater table, both routings its runoff.
      {"\n[groundwater_flow]\n1      switch\n", "\n[groundwater_flow]\n0      switch\n"},
      {"\n[SurfaceRoutingModel]\n1      switch\n", "\n[SurfaceRoutingModel]\n0      switch\n"},
      {"\n[routing_model]\n1      switch\n", "\n[routing_model]\n0      switch\n"},
      // Without the soil model no lake (its grid goes), without the routing no lake level.
      {"\n[standard_grids]\n26\n", "\n[standard_grids]\n25\n"},
      {"\nlake_codes.asc lake_codes fillcode=0\n", "\n"},
      {"\n2      rules\n", "\n1      rules\n"}};
  for (const auto& [from, to] : edits) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) return {};
    text.replace(at, std::strlen(from), to);
  }
  return text;
}

// Zeros on the basin's cells of the zone grid, nodata elsewhere.
std::string ZeroStateGrid() {
  const std::vector<std::string> lines = test::ReadLines(fs::path(HYDMO_EXAMPLE_DIR) / "zones.asc");
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i < 6) {
      text += lines[i] + "\n";
      continue;
    }
    std::istringstream words(lines[i]);
    std::string word;
    std::string row;
    while (words >> word)
      row += (row.empty() ? "" : " ") + std::string(word == "-9999" ? "-9999" : "0");
    text += row + "\n";
  }
  return text;
}

// Mutations of the station files (near the rows of the run's days) and of the state grid.
class InputMutator {
 public:
  explicit InputMutator(std::uint32_t seed) : random_(seed) {}

  // Chooses a file of the inputs and returns its mutated text.
  std::pair<std::string, std::string> Mutate(const std::map<std::string, std::string>& inputs) {
    const bool grid = Next(5) == 0;
    const std::string name =
        grid ? kMutatedStateGrid : kStationFiles[Next(std::size(kStationFiles))];
    std::vector<std::string> lines = test::SplitLines(inputs.at(name));
    const int operations = 1 + static_cast<int>(Next(3));
    for (int i = 0; i < operations && !lines.empty(); ++i) {
      if (grid)
        MutateGrid(lines);
      else
        MutateStations(lines);
    }
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    if (Next(20) == 0) text.resize(Next(text.size() + 1));  // cut short anywhere
    return {name, text};
  }

 private:
  std::size_t Next(std::size_t n) { return n == 0 ? 0 : random_() % n; }

  const char* Value() {
    static const char* const kValues[] = {"-9999",
                                          "nan",
                                          "1e308",
                                          "-1e308",
                                          "1,5",
                                          "x",
                                          "0x10",
                                          "1e",
                                          "+",
                                          "inf",
                                          "-0",
                                          "1e-320",
                                          "99999999999999999999",
                                          "-1",
                                          "",
                                          "1e999",
                                          "NaN",
                                          "-inf"};
    return kValues[Next(std::size(kValues))];
  }

  static std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
  }
  static std::string Join(const std::vector<std::string>& words) {
    std::string line;
    for (std::size_t i = 0; i < words.size(); ++i) line += (i > 0 ? "\t" : "") + words[i];
    return line;
  }

  // A line of the header's station rows (2..4) or of the run's days, mostly the latter.
  std::size_t StationLine(const std::vector<std::string>& lines) {
    std::vector<std::size_t> days;
    for (std::size_t i = 5; i < lines.size(); ++i)
      if (lines[i].rfind("2013\t10\t0", 0) == 0) days.push_back(i);
    if (days.empty() || Next(4) == 0) return 1 + Next(std::min<std::size_t>(3, lines.size() - 1));
    return days[Next(days.size())];
  }

  void MutateStations(std::vector<std::string>& lines) {
    const std::size_t line = std::min(StationLine(lines), lines.size() - 1);
    std::vector<std::string> words = Words(lines[line]);
    switch (Next(8)) {
      case 0:  // a value replaced
      case 1:
        if (words.size() > 4) words[4 + Next(words.size() - 4)] = Value();
        break;
      case 2:  // every station missing that day
        for (std::size_t k = 4; k < words.size(); ++k) words[k] = "-9999";
        break;
      case 3:  // a word less
        if (!words.empty())
          words.erase(words.begin() + static_cast<std::ptrdiff_t>(Next(words.size())));
        break;
      case 4:  // the row twice
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(line), lines[line]);
        return;
      case 5:  // the row gone
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(line));
        return;
      case 6:  // the file ends after the row
        lines.resize(line + 1);
        return;
      default:  // bytes of the row changed
        for (int k = 1 + static_cast<int>(Next(3)); k > 0 && !lines[line].empty(); --k)
          lines[line][Next(lines[line].size())] ^= static_cast<char>(1 + Next(127));
        return;
    }
    lines[line] = Join(words);
  }

  void MutateGrid(std::vector<std::string>& lines) {
    if (lines.size() <= 6 || Next(6) == 0) {  // a header line
      const std::size_t line = Next(std::min<std::size_t>(6, lines.size()));
      std::vector<std::string> words = Words(lines[line]);
      if (words.size() >= 2) words[1] = Value();
      lines[line] = Join(words);
      return;
    }
    const std::size_t line = 6 + Next(lines.size() - 6);
    std::vector<std::string> words = Words(lines[line]);
    switch (Next(4)) {
      case 0:  // a row less
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(line));
        return;
      case 1:  // a value less
        if (!words.empty()) words.pop_back();
        break;
      default:  // a cell of the basin replaced
        for (int tries = 0; tries < 50 && !words.empty(); ++tries) {
          std::string& w = words[Next(words.size())];
          if (w == "-9999") continue;
          w = Value();
          break;
        }
        break;
    }
    lines[line] = Join(words);
  }

  std::mt19937 random_;
};

// A run of hydmo in its own directory: the child's pid and the time it must end by.
struct RunningChild {
  pid_t pid = -1;
  std::chrono::steady_clock::time_point deadline;
  long mutant = 0;
  fs::path dir;
  std::string mutatedFile;
};

pid_t StartRun(const fs::path& dir) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (::chdir(dir.c_str()) != 0) std::_Exit(127);
  const int out = ::open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out >= 0) {
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
  }
  ::setenv("OMP_NUM_THREADS", "1", 1);
  const char* other = std::getenv("HYDMO_FUZZ_EXECUTABLE");
  const std::string executable = other != nullptr && *other != '\0' ? other : HYDMO_EXECUTABLE;
  char* argv[] = {const_cast<char*>(executable.c_str()), const_cast<char*>("jacksboro.ctl"),
                  const_cast<char*>("-diagfile:diag.xml"), nullptr};
  ::execv(executable.c_str(), argv);
  std::_Exit(127);
}

// The numbers of an output file in order, "nan" and "inf" as written among them; the
// other words (titles, names) are passed over.
std::vector<double> Numbers(const fs::path& file) {
  std::vector<double> numbers;
  std::istringstream in(test::ReadFile(file));
  std::string word;
  while (in >> word) {
    char* end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    if (end != word.c_str() && *end == '\0') numbers.push_back(v);
  }
  return numbers;
}

bool IsValue(double v) {
  return std::isfinite(v) && v != -9999;
}

// What is wrong with a run that ended with 0: a value that is not finite in an output
// file, or a missing marker where the unchanged run has a value.
std::string CheckOutputs(const fs::path& dir,
                         const std::map<std::string, std::vector<double>>& base) {
  for (const auto& [name, expected] : base) {
    const fs::path file = dir / "output" / name;
    if (!fs::exists(file)) continue;  // a run whose input ended early writes less
    const std::vector<double> got = Numbers(file);
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (!std::isfinite(got[i])) return "a value that is not finite in output/" + name;
      if (i < expected.size() && IsValue(expected[i]) && got[i] == -9999)
        return "the missing marker where a value belongs in output/" + name + " (number " +
               std::to_string(i) + ")";
    }
  }
  return {};
}

TEST(TimeLoopFuzz, StationFilesAndAStateGridOfTheExampleBasin) {
  const long mutants = EnvironmentNumber("HYDMO_FUZZ_RUN_MUTANTS", 40);
  const auto seed = static_cast<std::uint32_t>(EnvironmentNumber("HYDMO_FUZZ_SEED", 20240611));
  const std::chrono::seconds limit(EnvironmentNumber("HYDMO_FUZZ_RUN_SECONDS", 60));
  PrintReplay(seed, "HYDMO_FUZZ_RUN_MUTANTS", mutants);
  const fs::path example = HYDMO_EXAMPLE_DIR;
  const fs::path dir = test::TestDir();
  const std::string control = ShortRunControl();
  ASSERT_FALSE(control.empty()) << "the example's control file no longer has the lines changed";
  std::map<std::string, std::string> inputs;
  for (const char* name : kStationFiles) inputs[name] = test::ReadFile(example / name);
  const std::string zeros = ZeroStateGrid();
  inputs[kMutatedStateGrid] = zeros;

  // A run's directory: the example's files linked, the control file, the state grids and
  // the mutated file written.
  auto prepare = [&](const fs::path& run, const std::string& mutated, const std::string& text) {
    fs::create_directories(run / "output");
    // The state grids are written below, not linked: written through a link they would
    // replace the example's own (its start from the spin-up).
    auto written = [&](const std::string& name) {
      if (name == mutated || name == "jacksboro.ctl") return true;
      for (const char* grid : kStateGrids)
        if (name == grid) return true;
      return false;
    };
    for (const fs::directory_entry& e : fs::directory_iterator(example)) {
      const std::string name = e.path().filename().string();
      if (!written(name)) fs::create_symlink(e.path(), run / name);
    }
    test::WriteFile(run / "jacksboro.ctl", control);
    for (const char* grid : kStateGrids)
      if (grid != mutated) test::WriteFile(run / grid, zeros);
    if (!mutated.empty()) test::WriteFile(run / mutated, text);
  };
  auto wait = [&](pid_t pid, std::chrono::steady_clock::time_point deadline, bool& timedOut) {
    int status = 0;
    timedOut = false;
    for (;;) {
      if (::waitpid(pid, &status, WNOHANG) == pid) return status;
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        timedOut = true;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };

  // The unchanged basin: its outputs are what the mutants are held against.
  const fs::path baseDir = dir / "base";
  prepare(baseDir, "", "");
  bool timedOut = false;
  const int baseStatus =
      wait(StartRun(baseDir), std::chrono::steady_clock::now() + limit, timedOut);
  ASSERT_FALSE(timedOut);
  ASSERT_TRUE(WIFEXITED(baseStatus) && WEXITSTATUS(baseStatus) == 0)
      << test::ReadFile(baseDir / "console.txt");
  std::map<std::string, std::vector<double>> base;
  for (const fs::directory_entry& e : fs::directory_iterator(baseDir / "output")) {
    const std::string name = e.path().filename().string();
    const std::string ext = e.path().extension().string();
    if (ext == ".asc" || ext == ".txt" || ext == ".sum" || ext == ".mit" || ext == ".min" ||
        ext == ".max")
      base[name] = Numbers(e.path());
  }
  ASSERT_GE(base.size(), 20u);

  InputMutator mutator(seed);
  std::vector<int> codes(256, 0);
  int failures = 0;
  std::vector<RunningChild> running;
  auto finish = [&](RunningChild& child) {
    bool late = false;
    const int status = wait(child.pid, child.deadline, late);
    const std::string diag = test::ReadFile(child.dir / "diag_0.xml");
    const std::string console = test::ReadFile(child.dir / "console.txt");
    std::string problem;
    if (late) {
      problem = "no end within " + std::to_string(limit.count()) + " s";
    } else if (WIFSIGNALED(status)) {
      problem = "ended by signal " + std::to_string(WTERMSIG(status));
    } else if (console.find("Sanitizer") != std::string::npos ||
               console.find("runtime error") != std::string::npos) {
      problem = "sanitizer report";
    } else if (WEXITSTATUS(status) != 0 && (AbortCode(diag) & 0xff) != WEXITSTATUS(status)) {
      problem = "exit " + std::to_string(WEXITSTATUS(status)) + " without its FATAL entry";
    } else if (WEXITSTATUS(status) != 0 && !ExplainsTheFailure(diag)) {
      problem = "exit " + std::to_string(WEXITSTATUS(status)) + " without an entry saying why";
    } else if (WEXITSTATUS(status) == 0) {
      problem = CheckOutputs(child.dir, base);
    }
    if (WIFEXITED(status)) ++codes[static_cast<std::size_t>(WEXITSTATUS(status))];
    if (problem.empty()) {
      fs::remove_all(child.dir);
      return;
    }
    ++failures;
    ADD_FAILURE() << "mutant " << child.mutant << " of " << child.mutatedFile << " (seed " << seed
                  << ", kept in " << child.dir.string() << "): " << problem;
  };

  constexpr std::size_t kAtOnce = 2;
  for (long m = 0; m < mutants && failures < 10; ++m) {
    const auto [name, text] = mutator.Mutate(inputs);
    RunningChild child;
    child.mutant = m;
    child.dir = dir / ("mutant" + std::to_string(m));
    child.mutatedFile = name;
    prepare(child.dir, name, text);
    child.pid = StartRun(child.dir);
    child.deadline = std::chrono::steady_clock::now() + limit;
    running.push_back(child);
    if (running.size() == kAtOnce) {
      finish(running.front());
      running.erase(running.begin());
    }
  }
  for (RunningChild& child : running) finish(child);

  std::ostringstream summary;
  int distinct = 0;
  for (int code = 0; code < 256; ++code) {
    if (codes[static_cast<std::size_t>(code)] == 0) continue;
    ++distinct;
    summary << " " << code << ":" << codes[static_cast<std::size_t>(code)];
  }
  // The mutants reach the readers and the time loop: runs that end normally and runs
  // that are refused.
  EXPECT_GT(codes[0], 0);
  EXPECT_GE(distinct, 3);
  std::printf("exit statuses of the runs (status:count):%s\n", summary.str().c_str());
}

#endif

}  // namespace
}  // namespace hydmo
