// Global sections of the control file, the first stage of the configuration's
// set-up, the sub-step count and the hand-over of the global parameters.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include "config/configuration.h"
#include "configuration_fixture.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "test_util.h"

namespace hydmo {
namespace {

// Writes control files and checks what the configuration reads from them, or the exit code and
// message it stops with. The settings tests call RunInitStage, which first compiles the file and
// then reads the first five sections from the copy. The [model_time] tests skip that stage: they
// set globalSettings.timeStep by hand, call OpenControlFile and then ReadModelTime on the file as
// written, and the time step decides which form of the section is expected. The remaining tests
// cover the fresh object, the hand-over of the global parameters and the sub-step count. The
// constants are pieces that the cases join to a whole control file.
const std::string kOutputList = "[output_list]\n2\n3 # first code\n7\n\n";
// The four coordinates are latitude, longitude, reference meridian and time shift, in this order.
// Text behind a number is passed over, and of a name's line only the first word is taken, so
// "temperature  first" gives "temperature".
const std::string kTail =
    "[coordinates]\n47.5 latitude\n8.25\n15.0\n-1.5\n\n"
    "[meteo_data_count]\n2\n\n"
    "[meteo_names]\ntemperature  first\nprecipitation\n";

class SectionsTest : public test::ConfigurationTest {
 protected:
  SectionsTest() : ConfigurationTest() {}
};

// ---- stage 0: preprocessing, then the first five sections ----

struct SettingsCase {
  const char* name;
  std::string outputInterval;  // the whole section
  std::string outputList;
  // Holds only what differs between cases. Coordinates and meteorological names come from kTail,
  // which is the same for all of them, and are compared with fixed values in the test.
  OutputSettings expected;
  friend void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }
};

OutputSettings Expected(int control, int warnings, int third, double minutes) {
  OutputSettings s;
  s.outputControl = control;
  s.stationWarnings = warnings;
  s.thirdOutputSwitch = third;
  s.minToIntEnd = minutes;
  // Slot 0 is a filler and the codes start at index 1, so the list is one longer than its count:
  // the count 2 with the codes 3 and 7 gives {0, 3, 7}.
  s.outputList = {0, 3, 7};
  return s;
}

// Works on its own copy of the settings and returns it, so a case can start from Expected() and
// state just the fields its keys change.
template <class F>
OutputSettings With(OutputSettings s, F change) {
  change(s);
  return s;
}

class OutputSettingsTest : public SectionsTest,
                           public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(OutputSettingsTest, StageZeroReadsTheSections) {
  const SettingsCase& c = GetParam();
  // The added "\n" makes an empty line behind the interval section and so ends its block of keys.
  // Without it the search for keys would run on into [output_list].
  WriteControl(c.outputInterval + "\n" + c.outputList + kTail);
  // Starts as true, so the check below fails unless stage 0 itself sets it to false.
  bool done = true;
  // The inner check on the returned 1 is reached only if no exit code is thrown; the outer one
  // stops the test otherwise, since the settings would then be incomplete.
  ASSERT_EQ(test::ExitCodeOf([&] { EXPECT_EQ(config_->RunInitStage(done), 1); }), 0)
      << console_.str();
  EXPECT_FALSE(done);

  const OutputSettings& got = config_->GetOutputSettings();
  const OutputSettings& want = c.expected;
  EXPECT_EQ(got.outputControl, want.outputControl);
  EXPECT_EQ(got.stationWarnings, want.stationWarnings);
  EXPECT_EQ(got.thirdOutputSwitch, want.thirdOutputSwitch);
  EXPECT_DOUBLE_EQ(got.minToIntEnd, want.minToIntEnd);
  EXPECT_EQ(got.writeAsciiGrids, want.writeAsciiGrids);
  EXPECT_EQ(got.writeDoubleGrids, want.writeDoubleGrids);
  EXPECT_EQ(got.writeNetCDFGrids, want.writeNetCDFGrids);
  EXPECT_EQ(got.inputDirectory, want.inputDirectory);
  EXPECT_EQ(got.outputDirectory, want.outputDirectory);
  EXPECT_EQ(got.timeStep, want.timeStep);
  EXPECT_EQ(got.outputList, want.outputList);
  EXPECT_DOUBLE_EQ(got.latitude, 47.5);
  EXPECT_DOUBLE_EQ(got.longitude, 8.25);
  EXPECT_DOUBLE_EQ(got.referenceMeridian, 15.0);
  EXPECT_DOUBLE_EQ(got.timeShift, -1.5);
  EXPECT_EQ(got.meteoCount, 2);
  // As in outputList, index 0 is a filler, so variable n is found at index n and the vector has
  // meteoCount + 1 entries.
  EXPECT_EQ(got.meteoNames, (std::vector<std::string>{"", "temperature", "precipitation"}));

  // The model-object part carries what every component needs.
  EXPECT_EQ(config_->controlFileName, ControlName() + ".intern");
  EXPECT_DOUBLE_EQ(config_->minToIntEnd, want.minToIntEnd);
  // The same span in hours: the 30 minutes of the AllKeys case become 0.5.
  EXPECT_DOUBLE_EQ(config_->minToIntEndHours, want.minToIntEnd / 60.0);
  EXPECT_EQ(config_->writeAsciiGrids, want.writeAsciiGrids);
  EXPECT_EQ(config_->outputDirectory, want.outputDirectory);
  EXPECT_EQ(config_->inputDirectory, want.inputDirectory);
  EXPECT_EQ(config_->timeStepMinutes, want.timeStep);
}

// The first four values are positional and are normalised. For the warning switch both -1 and 5
// become 1; for the third switch 5 becomes 0 and only the case with 1 gives 1; -30 minutes become
// 0. Keys follow until an empty line. A comment line does not end them, and neither does a section
// header, so the timestep = 30 below [free_text] replaces the earlier 15. A line counts for one
// key: "WriteDoubleGrids = 1 WriteAsciiGrids = 0" is expected to set writeAsciiGrids, with the 1
// behind the first equals sign, and to leave writeDoubleGrids alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputSettingsTest,
    ::testing::Values(
        SettingsCase{"PositionalOnly", "[output_interval]\n24 hours\n1\n0\n60\n", kOutputList,
                     Expected(24, 1, 0, 60)},
        SettingsCase{"NormalisedSwitches", "[output_interval]\n24\n-1\n5\n-30\n", kOutputList,
                     Expected(24, 1, 0, 0)},
        SettingsCase{"LargeWarningSwitch", "[output_interval]\n6\n5\n1\n30.5\n", kOutputList,
                     Expected(6, 1, 1, 30.5)},
        SettingsCase{"AllKeys",
                     "[output_interval]\n12\n0\n1\n30\n  WriteAsciiGrids = 1\n"
                     "\tWriteDoubleGrids=1\nWriteNetcdfGrids = 1\ntimestep = 60\n"
                     "InitialStateDirectory = ./init/ rest\n"
                     "DefaultOutputDirectory = out dir/\nunknown = 5\n",
                     kOutputList,
                     With(Expected(12, 0, 1, 30),
                          [](OutputSettings& s) {
                            // The three keys are written with leading blanks, with a tab and no
                            // blanks around the equals sign, and plainly; all three forms have to
                            // be found. The line "unknown = 5" changes nothing.
                            s.writeAsciiGrids = s.writeDoubleGrids = s.writeNetCDFGrids = true;
                            s.timeStep = 60;
                            // A value ends at the first blank: "./init/ rest" gives "./init/", and
                            // "out dir/" below gives just "out".
                            s.inputDirectory = "./init/";
                            s.outputDirectory = "out";
                          })},
        SettingsCase{
            "FirstKeyOfALineWins",
            "[output_interval]\n24\n0\n0\n0\nWriteDoubleGrids = 1 WriteAsciiGrids = 0\n",
            kOutputList,
            With(Expected(24, 0, 0, 0), [](OutputSettings& s) { s.writeAsciiGrids = true; })},
        SettingsCase{"CommentDoesNotEndTheBlock",
                     "[output_interval]\n24\n0\n0\n0\n# the step\ntimestep = 15 # minutes\n",
                     kOutputList,
                     With(Expected(24, 0, 0, 0), [](OutputSettings& s) { s.timeStep = 15; })},
        SettingsCase{
            "EmptyLineEndsTheBlock",
            "[output_interval]\n24\n0\n0\n0\nWriteAsciiGrids = 1\n\ntimestep = 15\n", kOutputList,
            With(Expected(24, 0, 0, 0), [](OutputSettings& s) { s.writeAsciiGrids = true; })},
        SettingsCase{"BlockRunsIntoNextHeader",
                     "[output_interval]\n24\n0\n0\n0\ntimestep = 15\n[free_text]\ntimestep = 30\n",
                     kOutputList,
                     With(Expected(24, 0, 0, 0), [](OutputSettings& s) { s.timeStep = 30; })},
        SettingsCase{"SymbolsInKeys",
                     "$set $out = results/\n$set $dt = 1440\n[output_interval]\n24\n0\n0\n0\n"
                     "DefaultOutputDirectory = $out//run1/\ntimestep = $dt\n",
                     kOutputList,
                     With(Expected(24, 0, 0, 0),
                          [](OutputSettings& s) {
                            // Stage 0 reads the compiled copy, so $out//run1/ has already become
                            // results/ followed by run1/, and $dt has become 1440 when the keys
                            // are searched.
                            s.outputDirectory = "results/run1/";
                            s.timeStep = 1440;
                          })},
        SettingsCase{"EmptyOutputList", "[output_interval]\n24\n0\n0\n0\n", "[output_list]\n0\n\n",
                     With(Expected(24, 0, 0, 0), [](OutputSettings& s) { s.outputList = {0}; })},
        SettingsCase{"SingleOutputCode", "[output_interval]\n24\n0\n0\n0\n",
                     "[output_list]\n1\n9\n\n",
                     With(Expected(24, 0, 0, 0),
                          [](OutputSettings& s) {
                            // A single code has no neighbour, so the rule of ascending order
                            // cannot fail here. The filler in slot 0 is there even for a count of
                            // 0, where the list is {0}.
                            s.outputList = {0, 9};
                          })}),
    test::CaseName());

struct BadCase {
  const char* name;
  // The whole file, unlike SettingsCase, because a case may leave out a section or break one off.
  std::string control;
  int code;
  std::string message;
  friend void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }
};

class BadSectionsTest : public SectionsTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadSectionsTest, StopsWithMessageAndCode) {
  WriteControl(GetParam().control);
  bool done = false;
  // The return value and done are of no interest here, since the stage is left by the exit code.
  EXPECT_EQ(test::ExitCodeOf([&] { config_->RunInitStage(done); }), GetParam().code);
  EXPECT_TRUE(ConsoleHas(GetParam().message)) << console_.str();
}

// Ends with the empty line that closes the block of keys, so the next section can be appended
// directly.
const std::string kInterval = "[output_interval]\n24\n0\n0\n0\n\n";

// Each file is correct up to the place under test, because the first error ends the run. Missing
// or unreadable values give 17, output codes out of order give 97. The order is strict: 3 followed
// by 3 is refused just like 5 followed by 4. In FourthValueMissing a key line stands where the
// fourth number is expected, so the message names min_to_int_end and not the key. With a count of
// 3 and two names, the message names variable 3. UndefinedSymbol fails while the file is compiled,
// before a section is read.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadSectionsTest,
    ::testing::Values(
        BadCase{"MissingOutputInterval", kOutputList + kTail, 17,
                "error in control file, [output_interval]; (EOF)not found!"},
        BadCase{"OutputControlNotANumber", "[output_interval]\nall\n" + kOutputList + kTail, 17,
                "error in control file, output control; not found!"},
        BadCase{"FourthValueMissing",
                "[output_interval]\n24\n1\n0\nWriteAsciiGrids = 1\n\n" + kOutputList + kTail, 17,
                "min_to_int_end"},
        BadCase{"FlagOtherThanZeroOrOne",
                "[output_interval]\n24\n1\n0\n0\nWriteNetcdfGrids = 2\n\n" + kOutputList + kTail,
                17, "WriteNetcdfGrids"},
        BadCase{"TimestepWithoutValue",
                "[output_interval]\n24\n1\n0\n0\ntimestep =\n\n" + kOutputList + kTail, 17,
                "timestep"},
        BadCase{"OutputCodesRepeated", kInterval + "[output_list]\n2\n3\n3\n\n" + kTail, 97,
                "\nError in control file: order of subbasin codes in output_list!\nif "
                "output should be written for a specified set of subbasins,\n(specified by a "
                "statcode of 5 for averaging in time or 6 for summing in time)\nthan the codes "
                "has to be arranged in ascendend order\n.look in [output_list]\n"},
        BadCase{"OutputCodesDescending", kInterval + "[output_list]\n3\n1\n5\n4\n\n" + kTail, 97,
                "order of subbasin codes"},
        BadCase{"OutputCountMissing", kInterval + "[output_list]\n\n" + kTail, 17,
                "number of subbasins in output list; not found!"},
        BadCase{"OutputCodeMissing", kInterval + "[output_list]\n3\n1\n2\n\n" + kTail, 17,
                "codes in output-list; not found!"},
        BadCase{"CoordinatesMissing",
                kInterval + kOutputList + "[meteo_data_count]\n0\n\n[meteo_names]\n", 17,
                "[coordinates]; (EOF)not found!"},
        BadCase{"TimeShiftMissing",
                kInterval + kOutputList +
                    "[coordinates]\n47\n8\n15\n\n[meteo_data_count]\n0\n\n[meteo_names]\n",
                17, "time shift of data time to lokal time; not found!"},
        // A latitude a hair beyond a pole is shown with the digits that put it there.
        BadCase{"LatitudeBeyondThePole",
                kInterval + kOutputList +
                    "[coordinates]\n90.0000001\n8\n15\n1\n[meteo_data_count]\n0\n\n"
                    "[meteo_names]\n",
                17,
                "error in control file, geographic latitude in [coordinates]: 90.0000001 lies "
                "outside -90 to 90 degrees"},
        BadCase{"MeteoCountMissing",
                kInterval + kOutputList + "[coordinates]\n1\n2\n3\n4\n[meteo_data_count]\nx\n", 17,
                "number of meteorological variables; not found!"},
        BadCase{"MeteoNamesTooFew",
                kInterval + kOutputList +
                    "[coordinates]\n1\n2\n3\n4\n[meteo_data_count]\n3\n[meteo_names]\na\nb\n",
                17, "name of meteorological variable 3"},
        BadCase{"UndefinedSymbol", "[output_interval]\n$hours\n", 17,
                "undefined symbol at line 2"}),
    test::CaseName());

// A key line that no key of the section matches is passed over, with a WARNING naming the
// section, the key and the known key closest to it; a line without '=' names no key.
struct UnknownKeyCase {
  const char* name;
  std::string keyLines;  // after the four values of [output_interval]
  std::string warning;   // "" when none is expected
  std::string outputDirectory;
  friend void PrintTo(const UnknownKeyCase& c, std::ostream* os) { *os << c.name; }
};

class UnknownKeyTest : public SectionsTest, public ::testing::WithParamInterface<UnknownKeyCase> {};

TEST_P(UnknownKeyTest, IsNamedWithTheClosestKnownKey) {
  const UnknownKeyCase& c = GetParam();
  // The "\n" behind the key lines is the empty line that ends the block. Without it the lines of
  // [output_list] would be taken for key lines as well.
  WriteControl("[output_interval]\n24\n0\n0\n0\n" + c.keyLines + "\n" + kOutputList + kTail);
  bool done = false;
  ASSERT_EQ(test::ExitCodeOf([&] { config_->RunInitStage(done); }), 0) << console_.str();
  EXPECT_EQ(config_->GetOutputSettings().outputDirectory, c.outputDirectory);
  // Ends the diagnostics before the file is read, so that the warning is certain to have been
  // written out. Nothing may be reported through diag_ after this.
  diag_.reset();
  const std::string file = test::ReadFile(DiagnosticsFileName());
  // Searching for the bare phrase "unknown key" makes sure that no key at all was reported,
  // whatever its name.
  if (c.warning.empty()) {
    EXPECT_EQ(file.find("unknown key"), std::string::npos) << file;
  } else {
    // Warnings are entries of level 2; the fatal errors of the preprocessing tests have level 0.
    EXPECT_NE(file.find("<line level=\"2\" description= \"" + c.warning + "\"/>"),
              std::string::npos)
        << file;
  }
}

// An unknown key is not treated as the key it resembles: DefaultOutputDir leaves the output
// directory empty, although the warning names DefaultOutputDirectory. The run goes on, so in the
// second case the correct key on the next line still takes effect.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnknownKeyTest,
    ::testing::Values(
        UnknownKeyCase{"ShortenedKey", "DefaultOutputDir = output/\n",
                       "unknown key DefaultOutputDir in [output_interval], not used (the "
                       "closest known key: DefaultOutputDirectory)",
                       ""},
        // Keys are found case-sensitively: another case is another key.
        UnknownKeyCase{"OtherCase", "writeasciigrids = 1\nDefaultOutputDirectory = out/\n",
                       "unknown key writeasciigrids in [output_interval], not used (the closest "
                       "known key: WriteAsciiGrids)",
                       "out/"},
        UnknownKeyCase{"LineWithoutEquals", "DefaultOutputDirectory = out/\nthe outputs\n", "",
                       "out/"}),
    test::CaseName());

TEST_F(SectionsTest, MissingControlFileGives28) {
  bool done = false;
  EXPECT_EQ(test::ExitCodeOf([&] { config_->RunInitStage(done); }), 28);
  EXPECT_TRUE(ConsoleHas("error opening " + ControlName()));
}

// ---- [model_time] ----

struct TimeCase {
  const char* name;
  int timeStep;  // the "timestep" key of [output_interval]
  std::string section;
  ModelDate start;  // minute, hour, day, month, year
  ModelDate end;
  // What daysPerMonth[2] holds after the reading. It follows the year of the end date: a start in
  // 2004 and an end in 2005 leave 28, a start in 2005 and an end in 2008 leave 29.
  int februaryDays;
  friend void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }
};

class ModelTimeTest : public SectionsTest, public ::testing::WithParamInterface<TimeCase> {
 protected:
  // Prepares by hand what stage 0 would have set: the time step and the open control file. A time
  // step of 60 asks for the form with keys, 0 for the positional form. The section [other] in
  // front makes sure that [model_time] is searched for and not just read from the top.
  int Read(int timeStep, const std::string& text) {
    WriteControl("[other]\n1\n\n" + text);
    config_->globalSettings.timeStep = timeStep;
    // ASSERT_TRUE is not possible in a function returning int, so a failed opening is recorded
    // here and the reading is tried all the same.
    EXPECT_TRUE(config_->OpenControlFile());
    return test::ExitCodeOf([&] { config_->ReadModelTime(); });
  }
};

// Compares field by field, so a failure shows which part of the date is wrong; the text in what
// tells the start from the end.
void ExpectDate(const ModelDate& got, const ModelDate& want, const char* what) {
  EXPECT_EQ(got.minute, want.minute) << what;
  EXPECT_EQ(got.hour, want.hour) << what;
  EXPECT_EQ(got.day, want.day) << what;
  EXPECT_EQ(got.month, want.month) << what;
  EXPECT_EQ(got.year, want.year) << what;
}

TEST_P(ModelTimeTest, ReadsAndBoundsTheDates) {
  const TimeCase& c = GetParam();
  ASSERT_EQ(Read(c.timeStep, c.section), 0) << console_.str();
  ExpectDate(config_->startDate, c.start, "start");
  ExpectDate(config_->endDate, c.end, "end");
  // Months are counted from 1 here, so index 2 is February.
  EXPECT_EQ(config_->daysPerMonth[2], c.februaryDays);
}

// All ten keys in mixed order, each on a line of its own, so that WithoutLine can take out one and
// leave the others valid.
const std::string kKeyLines =
    "endyear = 2002\nstartminute = 15\nendday = 31\nstarthour = 6\nendmonth = 12\n"
    "startday = 2\nendhour = 23\nstartmonth = 3\nendminute = 45\nstartyear = 2001\n";

// The positional form gives hour, day, month and year for each date and no minute, which becomes
// 0. Values outside the calendar are moved to the nearest valid one: in LegacyBounds day 0 becomes
// 1, month 13 becomes 12 and April 31 becomes April 30, while the year 95 is read as 1995. 1900
// and 2100 are divisible by 100 but not by 400, so their February has 28 days and the 29 or 30
// given is cut to 28. An hour of 24 is kept as it is and not turned into hour 0 of the next day.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelTimeTest,
    ::testing::Values(
        TimeCase{"KeysInAnyOrder",
                 60,
                 "[model_time]\n" + kKeyLines,
                 {15, 6, 2, 3, 2001},
                 {45, 23, 31, 12, 2002},
                 28},
        TimeCase{"SeveralKeysOnALine",
                 60,
                 "[model_time]\n  startminute = 30 starthour = 6\nstartday=2 startmonth=3 "
                 "startyear=2001\nendminute = 0 endhour = 0 endday = 29 endmonth = 2 endyear = "
                 "2004\n",
                 {30, 6, 2, 3, 2001},
                 {0, 0, 29, 2, 2004},
                 29},
        TimeCase{"Legacy",
                 0,
                 "[model_time]\n0\n1\n1\n2000\n23 end hour\n31\n12\n2000\n",
                 {0, 0, 1, 1, 2000},
                 {0, 23, 31, 12, 2000},
                 29},
        TimeCase{"LegacyBounds",
                 0,
                 "[model_time]\n7\n0\n13\n95\n0\n31\n4\n96\n",
                 {0, 7, 1, 12, 1995},
                 {0, 0, 30, 4, 1996},
                 29},
        TimeCase{"EndYear1900",
                 0,
                 "[model_time]\n0\n1\n1\n1900\n0\n30\n2\n1900\n",
                 {0, 0, 1, 1, 1900},
                 {0, 0, 28, 2, 1900},
                 28},
        TimeCase{"EndYear2100",
                 0,
                 "[model_time]\n0\n1\n1\n2099\n0\n29\n2\n2100\n",
                 {0, 0, 1, 1, 2099},
                 {0, 0, 28, 2, 2100},
                 28},
        // Each date is bounded by its own year's February.
        TimeCase{"StartLeapDayKept",
                 0,
                 "[model_time]\n0\n29\n2\n2004\n0\n1\n3\n2005\n",
                 {0, 0, 29, 2, 2004},
                 {0, 0, 1, 3, 2005},
                 28},
        TimeCase{"StartLeapDayBounded",
                 0,
                 "[model_time]\n0\n30\n2\n2005\n0\n1\n3\n2008\n",
                 {0, 0, 28, 2, 2005},
                 {0, 0, 1, 3, 2008},
                 29},
        // A period of one step ends where it starts.
        TimeCase{"EndEqualsStart",
                 60,
                 "[model_time]\nstartminute = 0\nstarthour = 24\nstartday = 10\nstartmonth = "
                 "1\nstartyear = 2014\nendminute = 0\nendhour = 24\nendday = 10\nendmonth = "
                 "1\nendyear = 2014\n",
                 {0, 24, 10, 1, 2014},
                 {0, 24, 10, 1, 2014},
                 28}),
    test::CaseName());

struct BadTimeCase {
  const char* name;
  int timeStep;
  // The section only; the test puts [other] in front of it.
  std::string section;
  int code;
  std::string message;
  friend void PrintTo(const BadTimeCase& c, std::ostream* os) { *os << c.name; }
};

class BadModelTimeCases : public SectionsTest, public ::testing::WithParamInterface<BadTimeCase> {};

TEST_P(BadModelTimeCases, StopsWithMessageAndCode) {
  const BadTimeCase& c = GetParam();
  WriteControl("[other]\n1\n\n" + c.section);
  // Has to be set before ReadModelTime, which chooses the form of the section by it.
  config_->globalSettings.timeStep = c.timeStep;
  ASSERT_TRUE(config_->OpenControlFile());
  EXPECT_EQ(test::ExitCodeOf([&] { config_->ReadModelTime(); }), c.code);
  EXPECT_TRUE(ConsoleHas(c.message)) << console_.str();
}

// Removes the first occurrence from its own copy of the text. The line has to be present, as erase
// throws std::out_of_range for a position of npos. It also has to be given with its line end:
// otherwise an empty line would stay behind and end the block of keys, so that more keys than the
// intended one would be missing.
std::string WithoutLine(std::string text, const std::string& line) {
  text.erase(text.find(line), line.size());
  return text;
}

// The names with a dollar sign are part of the printed advice and are compared literally. They are
// not symbols of a control file.
const std::string kModelTimeHelp =
    "one or more values of start and end time couldn't be read in section "
    "[model_time]\nwhen using the optional parameter timestep in section [output_interval], the "
    "start and end date/time must be provided in the new format of key = value pairs like "
    "this:\n[model_time]\nstartminute = $startminute\nstarthour = $starthour\nstartday = "
    "$startday\nstartmonth = $startmonth\nstartyear = $startyear\nendminute = "
    "$endminute\nendhour = $endhour\nendday = $endday\nendmonth = $endmonth\nendyear = "
    "$endyear\n\n(or, of course, by using the actual values without using variables)";

// Errors in the form with keys end with 1301, those in the positional form and a missing section
// with 17. A key behind an empty line counts as missing, even though it stands in the file.
// Positional values together with a time step of 60 give 1301 as well, since no key is found in
// them. The header has to match in full: [model_times] is not taken for [model_time].
INSTANTIATE_TEST_SUITE_P(
    Cases, BadModelTimeCases,
    ::testing::Values(
        BadTimeCase{"KeyMissing", 60, "[model_time]\n" + WithoutLine(kKeyLines, "endminute = 45\n"),
                    1301, kModelTimeHelp},
        BadTimeCase{"EmptyLineEndsKeys", 60,
                    "[model_time]\n" + WithoutLine(kKeyLines, "startyear = 2001\n") +
                        "\nstartyear = 2001\n",
                    1301, "one or more values"},
        BadTimeCase{"KeyWithoutNumber", 60,
                    "[model_time]\n" + WithoutLine(kKeyLines, "endday = 31\n") + "endday = x\n",
                    1301, "one or more values"},
        BadTimeCase{"LegacyFormWithTimestep", 60, "[model_time]\n0\n1\n1\n2000\n0\n1\n1\n2001\n",
                    1301, "one or more values"},
        BadTimeCase{"LegacyValueMissing", 0, "[model_time]\n0\nfirst\n1\n2000\n", 17,
                    "error in control file, starting day in ; defaultsnot found!"},
        BadTimeCase{"SectionMissing", 0, "[model_times]\n0\n", 17,
                    "error in control file, [model_time]; (EOF)not found!"}),
    test::CaseName());

// A period that ends before it starts would run one step and report success: it is
// refused, naming both dates, with the code of the form it is written in.
const std::string kReversedKeys =
    "startminute = 0\nstarthour = 24\nstartday = 10\nstartmonth = 1\nstartyear = 2014\n"
    "endminute = 0\nendhour = 24\nendday = 5\nendmonth = 1\nendyear = 2014\n";

// A second table for the same tests; its own prefix keeps the test names apart. OneMinute differs
// only in the minute, 06:30 against 06:29, and HourPastTheDay only in the hour, so the comparison
// has to go down to the minute and must not stop at the day.
INSTANTIATE_TEST_SUITE_P(
    EndBeforeStart, BadModelTimeCases,
    ::testing::Values(
        BadTimeCase{"Days", 60, "[model_time]\n" + kReversedKeys, 1301,
                    "[model_time]: the model period ends before it starts: start 2014-01-10 "
                    "24:00, end 2014-01-05 24:00"},
        BadTimeCase{"OneMinute", 60,
                    "[model_time]\nstartminute = 30\nstarthour = 6\nstartday = 10\nstartmonth = "
                    "1\nstartyear = 2014\nendminute = 29\nendhour = 6\nendday = 10\nendmonth = "
                    "1\nendyear = 2014\n",
                    1301,
                    "the model period ends before it starts: start 2014-01-10 06:30, end "
                    "2014-01-10 06:29"},
        // A start hour of 24 is the end of its day, after 23:00 of the same day.
        BadTimeCase{"HourPastTheDay", 60,
                    "[model_time]\nstartminute = 0\nstarthour = 24\nstartday = 10\nstartmonth = "
                    "1\nstartyear = 2014\nendminute = 0\nendhour = 23\nendday = 10\nendmonth = "
                    "1\nendyear = 2014\n",
                    1301,
                    "the model period ends before it starts: start 2014-01-10 24:00, end "
                    "2014-01-10 23:00"},
        BadTimeCase{"Legacy", 0, "[model_time]\n24\n10\n1\n2014\n24\n5\n1\n2014\n", 17,
                    "[model_time]: the model period ends before it starts: start 2014-01-10 "
                    "24:00, end 2014-01-05 24:00"}),
    test::CaseName());

// A date's key must fit an int: years far in the future or not after year 0 (after the
// century rule) are refused like any other bad [model_time] value.
INSTANTIATE_TEST_SUITE_P(
    YearsOutsideTheDateKey, BadModelTimeCases,
    ::testing::Values(BadTimeCase{"KeyYearTooLarge", 60,
                                  "[model_time]\n" + WithoutLine(kKeyLines, "startyear = 2001\n") +
                                      "startyear = 100001\n",
                                  1301, kModelTimeHelp},
                      BadTimeCase{"KeyEndYearMostNegative", 60,
                                  "[model_time]\n" + WithoutLine(kKeyLines, "endyear = 2002\n") +
                                      "endyear = -2147483648\n",
                                  1301, kModelTimeHelp},
                      BadTimeCase{"KeyYearOutsideInt", 60,
                                  "[model_time]\n" + WithoutLine(kKeyLines, "endyear = 2002\n") +
                                      "endyear = 4294969298\n",  // 2002 + 2^32
                                  1301, kModelTimeHelp},
                      BadTimeCase{"KeyYearZeroAfterCenturyRule", 60,
                                  "[model_time]\n" + WithoutLine(kKeyLines, "startyear = 2001\n") +
                                      "startyear = -1900\n",
                                  1301, kModelTimeHelp},
                      BadTimeCase{"KeyHourBeyondTheKey", 60,
                                  "[model_time]\n" + WithoutLine(kKeyLines, "endhour = 23\n") +
                                      "endhour = 2147483647\n",
                                  1301, kModelTimeHelp},
                      BadTimeCase{"LegacyEndYearTooLarge", 0,
                                  "[model_time]\n0\n1\n1\n2000\n0\n1\n1\n100001\n", 17,
                                  "error in control file, end year in ; defaultsnot found!"},
                      BadTimeCase{"LegacyStartYearMostNegative", 0,
                                  "[model_time]\n0\n1\n1\n-2147483648\n0\n1\n1\n2001\n", 17,
                                  "error in control file, starting year in ; defaultsnot found!"}),
    test::CaseName());

TEST_F(SectionsTest, MisspeltModelTimeKeyIsNamedWithTheKeyItLacks) {
  // The misspelt line replaces the correct one, so two messages are due: a warning that names the
  // unknown key, and the key for which no value could be read. Either of them alone would not show
  // how the two belong together.
  WriteControl("[other]\n1\n\n[model_time]\n" + WithoutLine(kKeyLines, "endmonth = 12\n") +
               "endmonht = 12\n");
  config_->globalSettings.timeStep = 60;
  ASSERT_TRUE(config_->OpenControlFile());
  EXPECT_EQ(test::ExitCodeOf([&] { config_->ReadModelTime(); }), 1301);
  EXPECT_TRUE(
      ConsoleHas("unknown key endmonht in [model_time], not used (the closest known key: "
                 "endmonth)"))
      << console_.str();
  EXPECT_TRUE(ConsoleHas("[model_time]: no value could be read for endmonth\n")) << console_.str();
}

// ---- the configuration object ----

TEST_F(SectionsTest, ConstructorKeepsTableLevelTwoAndDefaults) {
  // No control file is written in this test, so these are the values the object has before any
  // stage has run.
  EXPECT_EQ(config_->GetTableLevel(), 2);  // level 1 was asked for
  EXPECT_EQ(config_->GetStage(), 0);
  EXPECT_EQ(config_->GetSubstepCount(), 1);
  EXPECT_EQ(config_->couplingWaitInterval, 100);
  EXPECT_EQ(config_->couplingInterval, 'I');
  EXPECT_EQ(config_->landUseLayers.size(), 1u);
  EXPECT_EQ(config_->ModuleName(), "defaults");
  EXPECT_TRUE(ConsoleHas("file defltuzr, compiled at "));
}

TEST_F(SectionsTest, PreprocessedNameIsHandedOverOnce) {
  WriteControl(kInterval + kOutputList + kTail);
  bool done = false;
  ASSERT_EQ(test::ExitCodeOf([&] { config_->RunInitStage(done); }), 0) << console_.str();
  GlobalParameters first;
  // Hands over the settings and the name of the copy, and empties the name held by config_. A
  // second caller therefore gets an empty name and cannot take the same copy for its own.
  config_->GetGlobalParameters(first);
  EXPECT_EQ(first.preprocessedControlFile, ControlName() + ".intern");
  EXPECT_EQ(first.settings.outputList, (std::vector<int>{0, 3, 7}));
  EXPECT_EQ(first.settings.meteoNames.at(2), "precipitation");
  EXPECT_TRUE(config_->GetPreprocessedControlFile().empty());
  GlobalParameters second;
  config_->GetGlobalParameters(second);
  EXPECT_TRUE(second.preprocessedControlFile.empty());
}

TEST_F(SectionsTest, SubstepCount) {
  WriteControl("[other]\n1\n");
  // A missing section is no error and means one sub-step. A section that is present but holds no
  // number stops with 17, as the third file below shows.
  EXPECT_EQ(config_->ReadSubstepCount(), 1);
  WriteControl("[other]\n1\n[soil_surface_groundwater_substeps]\n4 sub steps\n");
  EXPECT_EQ(config_->ReadSubstepCount(), 4);
  // The method opens the control file itself and has to close it again, so that the next call
  // reads the file newly written under the same name.
  EXPECT_EQ(config_->controlFile, nullptr);
  WriteControl("[soil_surface_groundwater_substeps]\nfour\n");
  EXPECT_EQ(test::ExitCodeOf([&] { config_->ReadSubstepCount(); }), 17);
  EXPECT_TRUE(ConsoleHas(
      "error in control file, sub step counter from [soil_surface_groundwater_substeps]; "
      "not found!"));
  // With the file gone even the default of 1 is not returned: the opening fails with 28 before the
  // section is searched. The message starts with a capital here, unlike the one from stage 0.
  std::remove(ControlName().c_str());
  EXPECT_EQ(test::ExitCodeOf([&] { config_->ReadSubstepCount(); }), 28);
  EXPECT_TRUE(ConsoleHas("Error opening " + ControlName()));
}

}  // namespace
}  // namespace hydmo
