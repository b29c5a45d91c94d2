#include "app/application.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "core/exit_code.h"
#include "core/grid_table.h"
#include "core/zone_statistic.h"
#include "sub_model_shell_test.h"
#include "test_util.h"

namespace hydmo {
namespace test {
// The shell cases belong to the sub-model folders; this file uses only the fixture.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SubModelShellTest);
}  // namespace test

namespace {

using test::ExitCodeOf;
using test::ReadFile;
using test::WriteFile;
using ::testing::HasSubstr;
using ::testing::Not;

// An entry of the diagnostics file with its level (the console shows it without).
void ExpectEntryIn(const std::string& fileName, int level, const std::string& text) {
  EXPECT_THAT(ReadFile(fileName),
              HasSubstr("level=\"" + std::to_string(level) + "\" description= \"" +
                        DiagnosticsStream::EscapeForFile(text)));
}

// ---- command line ----

struct DumpCase {
  const char* name;
  std::vector<const char*> args;  // after the program name
  DumpSettings expected;
  const char* info;  // INFO text expected, or null when none may appear
};

void PrintTo(const DumpCase& c, std::ostream* os) {
  *os << c.name;
}

class LostStateTest : public test::DiagnosticsTest {};

TEST_F(LostStateTest, UnwrittenStorageContentFileEndsWith64) {
  EXPECT_EQ(test::ExitCodeOf([&] { Application::EndIfStateLost(diag_.get(), ""); }), 0);
  EXPECT_THAT(Console(), Not(HasSubstr("storage content file")));
  EXPECT_EQ(test::ExitCodeOf([&] { Application::EndIfStateLost(diag_.get(), "out/state_0"); }),
            exit_codes::kStateFileWrite);
  EXPECT_THAT(Console(), HasSubstr("error writing storage content file out/state_0"));
}

class DumpSettingsTest : public test::DiagnosticsTest,
                         public ::testing::WithParamInterface<DumpCase> {};

TEST_P(DumpSettingsTest, ReadsTheArguments) {
  std::vector<const char*> argv = {"hydmo"};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  const DumpSettings s = ReadDumpSettings(diag_.get(), static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(s.dump, GetParam().expected.dump);
  EXPECT_EQ(s.closeAfterDump, GetParam().expected.closeAfterDump);
  EXPECT_EQ(s.repairAfterDump, GetParam().expected.repairAfterDump);
  EXPECT_EQ(s.maxDumpFiles, GetParam().expected.maxDumpFiles);
  if (GetParam().info != nullptr) {
    EXPECT_THAT(Console(), HasSubstr(GetParam().info));
  } else {
    EXPECT_THAT(Console(), Not(HasSubstr(" read as ")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DumpSettingsTest,
    ::testing::Values(
        DumpCase{"None", {"run.ctl"}, {}, nullptr},
        DumpCase{"DumpWithoutLimit", {"run.ctl", "-dumpmode"}, {true, false, false, 0}, nullptr},
        DumpCase{"DumpLimitFive",
                 {"-dumpmode:5", "run.ctl"},
                 {true, false, false, 5},
                 "max dumpfiles given in argument -dumpmode:5 read as 5"},
        // strtol skips leading blanks and takes a sign.
        DumpCase{"LeadingBlank",
                 {"-dumpmode: +7"},
                 {true, false, false, 7},
                 "max dumpfiles given in argument -dumpmode: +7 read as 7"},
        // An empty count keeps no limit but still says so.
        DumpCase{"EmptyCount",
                 {"-dumpmode:"},
                 {true, false, false, 0},
                 "max dumpfiles given in argument -dumpmode: read as 0"},
        // The conversion stops at the first non-digit.
        DumpCase{"DigitsThenText", {"-dumpmode:12ab"}, {true, false, false, 12}, "read as 12"},
        // One argument holding two options counts as the dump option only.
        DumpCase{"DumpAndCloseInOneArgument",
                 {"-dumpmode-closeAfterDump"},
                 {true, false, false, 0},
                 nullptr},
        DumpCase{"CloseAndRepair",
                 {"-closeAfterDump", "-repairAfterDump"},
                 {false, true, true, 0},
                 nullptr},
        DumpCase{"CloseInsideRepairArgument",
                 {"x-closeAfterDump-repairAfterDump"},
                 {false, true, false, 0},
                 nullptr}),
    test::CaseName());

struct BadDumpCase {
  const char* name;
  const char* arg;
  const char* message;
};

void PrintTo(const BadDumpCase& c, std::ostream* os) {
  *os << c.name;
}

class BadDumpCountTest : public test::DiagnosticsTest,
                         public ::testing::WithParamInterface<BadDumpCase> {};

TEST_P(BadDumpCountTest, EndsWith1061) {
  const char* argv[] = {"hydmo", "run.ctl", GetParam().arg};
  EXPECT_EQ(ExitCodeOf([&] { ReadDumpSettings(diag_.get(), 3, argv); }),
            exit_codes::kDumpFileCount);
  EXPECT_THAT(Console(), HasSubstr(GetParam().message));
  EXPECT_THAT(Console(), Not(HasSubstr(" read as ")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadDumpCountTest,
    ::testing::Values(
        // No digit: errno stays 0, the rest of the text is where conversion stopped.
        BadDumpCase{"Letter", "-dumpmode:x",
                    "Error (C-lib errno: 0) in argument list: invalid number of max dumpfiles "
                    "given in argument -dumpmode:x, stopped at x LONG_MAX is defined "
                    "as2147483647"},
        // 2^31 does not fit a 32-bit count: a range error (ERANGE is 34).
        BadDumpCase{"BeyondInt", "-dumpmode:2147483648",
                    "Error (C-lib errno: 34) in argument list: invalid number of max dumpfiles "
                    "given in argument -dumpmode:2147483648, stopped at  LONG_MAX"}),
    test::CaseName());

TEST(CommandLine, RoutingOnlyModeByPrefix) {
  const char* withMode[] = {"hydmo", "run.ctl", "-mode:"};
  const char* withValue[] = {"hydmo", "-mode:routing", "run.ctl"};
  const char* notPrefix[] = {"hydmo", "run-mode:.ctl", "-mode"};
  EXPECT_TRUE(IsRoutingOnlyMode(3, withMode));
  EXPECT_TRUE(IsRoutingOnlyMode(3, withValue));
  EXPECT_FALSE(IsRoutingOnlyMode(3, notPrefix));
  // The program name is never an option.
  const char* programName[] = {"-mode:hydmo", "run.ctl"};
  EXPECT_FALSE(IsRoutingOnlyMode(2, programName));
}

TEST(CommandLine, InterceptionFromMethod11RunsBeforeSnow) {
  const struct {
    int method;
    char flag;
  } cases[] = {{0, 0}, {2, 0}, {10, 0}, {11, 1}, {12, 1}, {32, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(OrderFlagOf(c.method), c.flag);
  }
}

// ---- commands ----

TEST(Commands, MenuChoiceIsOneDigit) {
  const struct {
    const char* input;
    int choice;
  } cases[] = {{"1", 1}, {"\n 3\n", 3}, {"2x", 2}, {"7", 7}, {"x", 0}, {"", 0}, {"-1", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::istringstream in(c.input);
    EXPECT_EQ(ReadMenuChoice(in), c.choice);
  }
}

TEST(Commands, CouplingLineWord) {
  const struct {
    std::string line;
    int current;
    int expected;
  } cases[] = {
      {"Command=Continue;", 3, 0},
      {"Command=SaveAndContinue;", 0, 3},
      {"Command=Finish;", 0, 1},
      {"Command=Finish; and more text Command=Continue;", 0, 1},
      {"Command=StopWithoutSaving;", 0, 2},
      // "Continue" is tested before "Finish".
      {"Command=FinishContinue;", 1, 0},
      {"Command=finish;", 3, 3},
      {"Command=Pause;", 1, 1},
      {"no command here", 3, 3},
      {"", 1, 1},
      {"Date=2001 Command=Finish", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(CommandFromCouplingLine(c.line, c.current), c.expected);
  }
}

// ---- coupling files ----

class CouplingFileTest : public test::DiagnosticsTest {
 protected:
  void SetUp() override {
    DiagnosticsTest::SetUp();
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    app_ = std::make_unique<Application>(diag_.get());
    app_->menuInput = &input_;
  }
  void TearDown() override {
    app_.reset();
    std::filesystem::current_path(previous_);
    DiagnosticsTest::TearDown();
  }

  void ExpectEntry(int level, const std::string& text) const {
    ExpectEntryIn(DiagnosticsFileName(), level, text);
  }

  std::filesystem::path previous_;
  std::istringstream input_;
  std::unique_ptr<Application> app_;
};

// As an external model hands over its file: whole, under its name at once (renamed), so
// that the waiting run never opens it before its text is in.
void PublishFile(const std::string& name, const std::string& text) {
  WriteFile(name + ".part", text);
  std::filesystem::rename(name + ".part", name);
}

TEST_F(CouplingFileTest, WaitsForTheFileAndTakesItsCommand) {
  std::thread external([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    PublishFile("in.sem", "Command=Finish;\nsecond line Command=Continue;\n");
  });
  EXPECT_TRUE(app_->WaitForFile("in.sem", 10));
  external.join();
  EXPECT_EQ(app_->CommandCode, 1);
  // One entry holds both texts; the file stays for the configuration to remove.
  EXPECT_THAT(Console(),
              HasSubstr("waiting for external synchronisation file in.sem...found it! "));
  EXPECT_TRUE(std::filesystem::exists("in.sem"));
}

TEST_F(CouplingFileTest, OnlyTheFirst2400CharactersAreRead) {
  // "Command=" at 2385: the word's first seven characters "Finish;" are within reach.
  WriteFile("a.sem", std::string(2385, 'x') + "Command=Finish;");
  EXPECT_TRUE(app_->WaitForFile("a.sem", 10));
  EXPECT_EQ(app_->CommandCode, 1);
  // At 2390 only "Fi" is left: no known word, the code stays.
  app_->CommandCode = 3;
  WriteFile("b.sem", std::string(2390, 'x') + "Command=Finish;");
  EXPECT_TRUE(app_->WaitForFile("b.sem", 10));
  EXPECT_EQ(app_->CommandCode, 3);
  WriteFile("c.sem", "");
  EXPECT_TRUE(app_->WaitForFile("c.sem", 10));
  EXPECT_EQ(app_->CommandCode, 3);
}

TEST_F(CouplingFileTest, CtrlCWhileWaitingWithChoice1SurvivesUnlessTheFileSaysOtherwise) {
  input_.str("1");
  app_->CommandCode = 1;  // as the SIGINT handler leaves it
  std::thread external([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    PublishFile("in.sem", "no command\n");
  });
  EXPECT_TRUE(app_->WaitForFile("in.sem", 10));
  external.join();
  EXPECT_EQ(app_->CommandCode, 1);
  EXPECT_THAT(Console(), HasSubstr("Ctrl-C pressed while waiting for in.sem\nCancel the model? "
                                   "\n0 = no (continue)\n2 = cancel now without saving "
                                   "buffers!\n\nchoose one of the above options: "));

  input_.clear();
  input_.str("1");
  app_->CommandCode = 1;
  std::thread continuing([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    WriteFile("in2.sem", "Command=Continue;");
  });
  EXPECT_TRUE(app_->WaitForFile("in2.sem", 10));
  continuing.join();
  EXPECT_EQ(app_->CommandCode, 0);
}

TEST_F(CouplingFileTest, CtrlCWhileWaitingWithChoice2Throws98) {
  input_.str("2");
  app_->CommandCode = 1;
  EXPECT_EQ(ExitCodeOf([&] { app_->WaitForFile("never.sem", 10); }), exit_codes::kKilledByUser);
  ExpectEntry(0, "Exception in Modellapplication::WaitForFile() caught!");
}

TEST_F(CouplingFileTest, OutgoingFileGoesThroughTheTemporaryName) {
  app_->WriteSemaphoreFile("out.sem", "Step=1;\nCommand=Continue;");
  EXPECT_EQ(ReadFile("out.sem"), "Step=1;\nCommand=Continue;");
  EXPECT_FALSE(std::filesystem::exists("Hydmo_KLV_temporary_semaphore.file"));
  // A second point replaces the file the external model has not taken yet.
  app_->WriteSemaphoreFile("out.sem", "Command=Finish;");
  EXPECT_EQ(ReadFile("out.sem"), "Command=Finish;");
}

TEST_F(CouplingFileTest, FailedRenameIsAWarning) {
  std::filesystem::create_directory("taken");
  WriteFile("taken/x", "");
  app_->WriteSemaphoreFile("taken", "Command=Finish;");
  ExpectEntry(2, "the coupling file taken could not be written: Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory("taken"));
}

// ---- construction, time loop and end of a run ----

// A driver on a configuration that finished its set-up: the test fills the global
// parameters of a 2 x 2 domain of one zone and builds the components.
class TestApplication : public Application {
 public:
  TestApplication(DiagnosticsStream* stream, const SubModelContext& c, GridTable* zones)
      : Application(stream) {
    gridTable_ = std::make_unique<GridTable>();
    (*gridTable_)[1] = (*zones)[1];
    registry_ = std::make_unique<ZoneStatisticsRegistry>(kZoneStatisticsCapacity);
    int error = 0;
    AdoptConfiguration(std::make_unique<Configuration>(error, stream, c.controlFileName,
                                                       registry_.get(), kZoneStatisticsCapacity, 2,
                                                       gridTable_.get()));
    EXPECT_EQ(error, 0);
    global_.preprocessedControlFile = c.controlFileName;
    global_.geometry.ncols = c.ncols;
    global_.geometry.nrows = c.nrows;
    global_.geometry.FirstOwnRow = c.firstOwnRow;
    global_.geometry.LastOwnRow = c.lastOwnRow;
    global_.geometry.cellsize = c.cellsize;
    global_.geometry.nodata_value = -9999;
    global_.zoneIndex = c.zoneIndex;
    global_.zoneRecords = c.zoneRecords;
    global_.zoneCount = c.zoneCount;
    global_.maxZoneCode = c.maxZoneCode;
    global_.start = c.startDate;
    global_.end = c.endDate;
    global_.outputDirectory = c.outputDirectory;
    global_.settings.timeStep = 60;
  }
  void Build(std::vector<const char*> args) {
    args.insert(args.begin(), "hydmo");
    BuildComponents(static_cast<int>(args.size()), const_cast<char**>(args.data()));
  }
  void SetMeteoNames(const std::vector<std::string>& names) {
    global_.settings.meteoCount = static_cast<int>(names.size());
    global_.settings.meteoNames = {std::string()};
    for (const auto& name : names) global_.settings.meteoNames.push_back(name);
  }
  // After Build: the loop's settings without the units of a domain.
  void SetSpinUp(int spinUpSwitch, int repeatCount) {
    spinUp_.spinUpSwitch = spinUpSwitch;
    spinUp_.repeatCount = repeatCount;
  }
};

// Every section of the sub-models, each switched off.
const char* const kSections[] = {"substance_transport",
                                 "RegionalSuperposition",
                                 "precipitation_correction",
                                 "radiation_correction",
                                 "evapotranspiration",
                                 "snow_model",
                                 "interception_model",
                                 "SiltingUpModel",
                                 "unsatzon_model",
                                 "SurfaceRoutingModel",
                                 "irrigation",
                                 "groundwater_flow",
                                 "routing_model",
                                 "special_output",
                                 "data_assimilation"};

class ApplicationTest : public test::SubModelContextTest {
 protected:
  void TearDown() override {
    app_.reset();
    SubModelContextTest::TearDown();
  }
  // The control file with every section; skip leaves one out, switchedOn has switch 1.
  void WriteSections(const std::string& skip = "", const std::string& switchedOn = "") {
    std::string text;
    for (const char* section : kSections) {
      if (skip == section) continue;
      text += std::string("[") + section + "]\n" + (switchedOn == section ? "1" : "0") +
              "   switch\n60   time step\n\n";
    }
    WriteControl(text);
  }
  TestApplication& NewApp() {
    app_ = std::make_unique<TestApplication>(diag_.get(), context_, &table_);
    return *app_;
  }
  // Positions of the texts in the console, in the order given; -1 for a missing one.
  std::vector<long> Positions(const std::vector<std::string>& texts) const {
    std::vector<long> positions;
    const std::string console = Console();
    for (const auto& text : texts) {
      const std::size_t at = console.find(text);
      positions.push_back(at == std::string::npos ? -1 : static_cast<long>(at));
    }
    return positions;
  }
  void ExpectInOrder(const std::vector<std::string>& texts) const {
    const std::vector<long> at = Positions(texts);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      SCOPED_TRACE(texts[i]);
      ASSERT_GE(at[i], 0) << "missing";
      if (i > 0) {
        EXPECT_GT(at[i], at[i - 1]) << "out of order";
      }
    }
  }

  void ExpectEntry(int level, const std::string& text) const {
    ExpectEntryIn(DiagnosticsFileName(), level, text);
  }

  std::unique_ptr<TestApplication> app_;
};

TEST_F(ApplicationTest, EverySubModelOffIsBuiltRunForOneStepAndReleased) {
  WriteSections();
  TestApplication& app = NewApp();
  app.Build({"control.intern"});
  EXPECT_TRUE(app.HasEveryComponent());
  EXPECT_EQ(app.initialised, 1);
  EXPECT_EQ(app.GetOrderFlag(), 0);
  EXPECT_EQ(app.GetInterpolatorCount(), 0);
  EXPECT_TRUE(ConsoleHas("end of initialization reached..."));
  // The soil model is off: no re-infiltration set-up.
  EXPECT_FALSE(ConsoleHas("initializing re-infiltration"));

  // Without an interpolator the one step is dated -9999 and ends the run.
  EXPECT_EQ(app.run(), 0);
  EXPECT_EQ(app.GetStepCount(), 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(app.GetStepDate()[i], -9999);

  app.ClearMemory();
  EXPECT_FALSE(app.HasEveryComponent());
  // The release order fixes the sections of the storage content file.
  ExpectInOrder({"reached end of simulation sucessfully", "deleting module routing_model",
                 "deleting module unsatzon_model", "deleting module SiltingUpModel",
                 "deleting module SurfaceRoutingModel", "deleting module interception_model",
                 "deleting module irrigation", "deleting module snow_model",
                 "deleting module evapotranspiration", "deleting module radiation_correction",
                 "deleting module RegionalSuperposition",
                 "deleting module precipitation_correction", "deleting module groundwater_flow",
                 "deleting module special_output", "deleting module data_assimilation",
                 "deleting module defaults", "o.k.\n", "deleting modules..."});
}

TEST_F(ApplicationTest, RoutingOnlyBuildsEverySubModelButNoInterpolator) {
  WriteSections();
  TestApplication& app = NewApp();
  // The file has no "[temperature]" section: without "-mode:" the run stops at its
  // interpolator.
  app.SetMeteoNames({"temperature"});
  EXPECT_NE(ExitCodeOf([&] { app.Build({"control.intern"}); }), exit_codes::kNormalEnd);
  EXPECT_FALSE(app.HasEveryComponent());

  console_.str("");
  TestApplication& routing = NewApp();
  routing.SetMeteoNames({"temperature"});
  routing.SetSpinUp(1, 3);
  routing.Build({"control.intern", "-mode:routing"});
  EXPECT_TRUE(routing.IsRoutingOnly());
  EXPECT_EQ(routing.GetInterpolatorCount(), 0);
  EXPECT_TRUE(routing.HasEveryComponent());
  EXPECT_TRUE(ConsoleHas("end of initialization reached..."));
  // The step date comes from the routing input, which a switched-off routing does not
  // have; its end comes at once. The spin-up of a routing-only run is 0: one pass.
  EXPECT_EQ(routing.run(), 0);
  EXPECT_EQ(routing.GetStepCount(), 1);
  EXPECT_FALSE(ConsoleHas("SpinUp reached end"));
  routing.ClearMemory();
}

class MissingSectionTest : public ApplicationTest,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(MissingSectionTest, EndsWith17UnlessOptional) {
  const std::string section = GetParam();
  WriteSections(section);
  TestApplication& app = NewApp();
  const int code = ExitCodeOf([&] { app.Build({"control.intern"}); });
  if (section == "special_output" || section == "data_assimilation") {
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(app.HasEveryComponent());
  } else {
    EXPECT_EQ(code, exit_codes::kControlFileKey);
    EXPECT_TRUE(ConsoleHas("[" + section + "]")) << Console();
    EXPECT_FALSE(ConsoleHas("end of initialization reached..."));
    // A construction that did not finish writes nothing, but releases what exists.
    app.ClearMemory();
    EXPECT_TRUE(ConsoleHas("deleting modules..."));
  }
}

INSTANTIATE_TEST_SUITE_P(Sections, MissingSectionTest, ::testing::ValuesIn(kSections),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

TEST_F(ApplicationTest, SwitchedOnSubModelStopsTheConstructionWithItsCode) {
  // The irrigation's section lacks its statistic lines.
  WriteSections("", "irrigation");
  TestApplication& app = NewApp();
  EXPECT_EQ(ExitCodeOf([&] { app.Build({"control.intern"}); }), exit_codes::kControlFileKey);
  ExpectFatal("error in control file, Name des GWSTANDstatfiles fuer ; irrigationnot found!");
  EXPECT_FALSE(ConsoleHas("end of initialization reached..."));
  EXPECT_EQ(app.initialised, 0);
  app.ClearMemory();
  EXPECT_FALSE(ConsoleHas("FATAL: Exception in Modellapplication::ClearMemory()"));
}

// The whole construction from the command line: a failing configuration shows its own
// FATAL line first, then the driver's.
TEST_F(ApplicationTest, FailingConfigurationShowsTheFatalChain) {
  const std::string missing = Path("missing.ctl");
  std::vector<const char*> argv = {"hydmo", missing.c_str()};
  const int code =
      ExitCodeOf([&] { Application app(diag_.get(), 2, const_cast<char**>(argv.data()), 1); });
  EXPECT_EQ(code, exit_codes::kInputOpen);
  ExpectEntry(0, "error opening " + missing);
  ExpectInOrder({"error opening ", "exceptions in ModellApplication::init() caught!"});
}

TEST_F(ApplicationTest, SpinUpRepeatsThePeriod) {
  const struct {
    int spinUpSwitch;
    int repeatCount;
    int steps;
  } cases[] = {{1, 3, 3}, {1, 0, 0}, {2, 3, 1}, {0, 0, 1}, {1, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.spinUpSwitch) + " " + std::to_string(c.repeatCount));
    console_.str("");
    WriteSections();
    TestApplication& app = NewApp();
    app.Build({"control.intern"});
    app.SetSpinUp(c.spinUpSwitch, c.repeatCount);
    EXPECT_EQ(app.run(), 0);
    EXPECT_EQ(app.GetStepCount(), c.steps);
    if (c.steps == 3) {
      ExpectInOrder(
          {"SpinUp reached end of defined time range for run #1, resetting inputs "
           "and starting again now (repetition 2 of 3)",
           "SpinUp reached end of defined time range for run #2, resetting inputs "
           "and starting again now (repetition 3 of 3)"});
    } else {
      EXPECT_FALSE(ConsoleHas("SpinUp reached end"));
    }
    app.ClearMemory();
  }
}

TEST_F(ApplicationTest, CancelMenuChoices) {
  const struct {
    const char* input;
    int result;
  } cases[] = {{"1", 99}, {"3", 0}, {"0", 0}, {"9", 0}, {"x", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    console_.str("");
    WriteSections();
    TestApplication& app = NewApp();
    std::istringstream input(c.input);
    app.menuInput = &input;
    app.Build({"control.intern"});
    app.CommandCode = 1;  // Ctrl-C before the first step
    EXPECT_EQ(app.run(), c.result);
    EXPECT_EQ(app.GetStepCount(), 1);
    EXPECT_TRUE(
        ConsoleHas("Ctrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next "
                   "interval (writing all grids and buffers)\n2 = cancel now without "
                   "saving buffers!\n3 = flush buffers and go on\n\nchoose one of the "
                   "above options: "));
    app.ClearMemory();
  }
}

// Choice 1 in a spin-up run ends it: no further repetition starts.
TEST_F(ApplicationTest, CancelInASpinUpRunStartsNoRepetition) {
  WriteSections();
  TestApplication& app = NewApp();
  std::istringstream input("1");
  app.menuInput = &input;
  app.Build({"control.intern"});
  app.SetSpinUp(1, 3);
  app.CommandCode = 1;
  EXPECT_EQ(app.run(), 99);
  EXPECT_EQ(app.GetStepCount(), 1);
  EXPECT_FALSE(ConsoleHas("SpinUp reached end"));
  app.ClearMemory();
}

// A sub-model that only records what the driver asks of it.
class FakeSubModel : public ModelComponent {
 public:
  FakeSubModel(DiagnosticsStream* stream, const std::string& name, std::vector<std::string>& log)
      : log_(log) {
    diagnostics_ = stream;
    SetModuleName(name);
  }
  void SetDate(int year, int month, int day, int hour, int minute) override {
    log_.push_back("date " + std::to_string(year));
    ModelComponent::SetDate(year, month, day, hour, minute);
  }
  void Flush() { log_.push_back("flush"); }
  void ReleaseModule() override {
    log_.push_back("release");
    ModelComponent::ReleaseModule();
  }

 private:
  std::vector<std::string>& log_;
};

// The driver with two fake sub-models, each added by its line in the list (released
// before every other component) and put there once the others are built.
class ApplicationWithFakes : public TestApplication {
 public:
  using TestApplication::TestApplication;
  void PutFakes(std::vector<std::string>& firstLog, std::vector<std::string>& secondLog) {
    first_.Put(std::make_unique<FakeSubModel>(diagnostics_, "first_fake", firstLog),
               {.flush = &FakeSubModel::Flush});
    second_.Put(std::make_unique<FakeSubModel>(diagnostics_, "second_fake", secondLog),
                {.flush = &FakeSubModel::Flush});
  }

 private:
  Slot<FakeSubModel> first_{subModels_, 0};
  Slot<FakeSubModel> second_{subModels_, 0};
};

TEST_F(ApplicationTest, ASubModelAddedToTheListIsDatedFlushedAndReleasedOnce) {
  const struct {
    const char* choice;
    int result;
    std::vector<std::string> calls;
  } cases[] = {
      // The menu writes the buffered rows before it waits. Ended after the step: dated
      // with the step's date (none without interpolators), flushed at the end, released.
      {"1", 99, {"flush", "date -9999", "flush", "release"}},
      // Flushed on request, then again at the end; never dated.
      {"3", 0, {"flush", "flush", "flush", "release"}},
      {"0", 0, {"flush", "flush", "release"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    console_.str("");
    WriteSections();
    auto app = std::make_unique<ApplicationWithFakes>(diag_.get(), context_, &table_);
    std::istringstream input(c.choice);
    app->menuInput = &input;
    app->Build({"control.intern"});
    // The list knows the fakes only once they are put.
    EXPECT_FALSE(app->HasEveryComponent());
    std::vector<std::string> first;
    std::vector<std::string> second;
    app->PutFakes(first, second);
    EXPECT_TRUE(app->HasEveryComponent());
    app->CommandCode = 1;
    EXPECT_EQ(app->run(), c.result);
    app->ClearMemory();
    EXPECT_THAT(first, ::testing::ElementsAreArray(c.calls));
    EXPECT_THAT(second, ::testing::ElementsAreArray(c.calls));
    // Reverse order of the list: the later fake first, both before the routing.
    ExpectInOrder({"deleting module second_fake", "deleting module first_fake",
                   "deleting module routing_model", "deleting modules..."});
  }
}

using ApplicationDeathTest = ApplicationTest;

TEST_F(ApplicationDeathTest, CancelMenuChoice2Exits98AndClosesTheDiagnosticsFile) {
  // Forked, so that the child writes the diagnostics file of this test's directory.
  GTEST_FLAG_SET(death_test_style, "fast");
  WriteSections();
  TestApplication& app = NewApp();
  std::istringstream input("2");
  app.menuInput = &input;
  app.Build({"control.intern"});
  app.CommandCode = 1;
  EXPECT_EXIT(app.run(), ::testing::ExitedWithCode(98), "");
  const std::string file = ReadFile(DiagnosticsFileName());
  EXPECT_THAT(file, HasSubstr("program manually killed by pressing Ctrl-C and selecting 2!"));
  EXPECT_THAT(file, HasSubstr("</Diag>"));
  app.ClearMemory();
}

}  // namespace
}  // namespace hydmo
