/*
 * Feeds TracerSetup small control files and checks what it hands back: the tracer table, the
 * count, the exit code and the console text. The fixture writes each section body to a file,
 * builds the component from it and returns the error code, so a test only supplies the text. Good
 * input must fill the table from index 1 and failing input must leave the caller's count alone.
 * The decay factor is checked separately on plain TracerDefinition objects.
 */
#include "config/tracer_setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "test_util.h"

namespace hydmo {
namespace {

// Begins with a blank and has no line end, so it can be appended directly to a name and its flags;
// the caller adds the newline.
const std::string kTail =
    " min_conc = 0 max_conc = 100 mg/l soilini = 1.5 gwini = 2.5 statcode = 1001 gridcode = 2002 "
    "path = out/ statext = stat gridext = grd";

// Member order matters: diag_ is given the address of console_, so console_ must be constructed
// before it and destroyed after it. object_ receives a pointer to diag_ and therefore comes last.
class TracerTest : public ::testing::Test {
 protected:
  TracerTest() : diag_(test::TestPath("tracer_diag.xml"), kDebug, 0, 1, &console_) {}

  // Writes a control file with the given section body and builds the component.
  int Build(const std::string& body, int& count, TracerDefinition*& tracers) {
    const std::string name = test::TempDir() + "tracer.intern";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before TracerSetup opens it.
    std::ofstream(name) << "[model_time]\n1\n\n[substance_transport]\n" << body;
    // Emptied for each build, so that a message found later cannot stem from an earlier one.
    console_.str("");
    // Starts at a value that no test expects, so a constructor that leaves the code unset is
    // noticed.
    int error = -1;
    object_ = std::make_unique<TracerSetup>(error, &diag_, name, 0, count, tracers, false, false,
                                            false, "", "", nullptr, nullptr, nullptr, 0, nullptr);
    std::remove(name.c_str());
    return error;
  }

  std::ostringstream console_;
  DiagnosticsStream diag_;
  std::unique_ptr<TracerSetup> object_;
};

TEST_F(TracerTest, ReadsNamesFlagsBoundsAndFiles) {
  int count = -1;
  TracerDefinition* t = nullptr;
  // The three lines vary the order of the flags and keys. In the last one max_conc has no unit and
  // stands at the end, because a word following the value would be read as its unit.
  ASSERT_EQ(Build("3 tracers\n"
                  "NO3x non_radioactive non_evaporating" +
                      kTail +
                      "\n"
                      "N evaporating radioactive half_time = 30 d" +
                      kTail +
                      "\n"
                      "Cl   non_radioactive  radioactiveish evaporating min_conc = 0.1 soilini = 0 "
                      "gwini = 0 statcode = 5 gridcode = 6 path = p statext = s gridext = g "
                      "max_conc = 2\n",
                  count, t),
            0)
      << console_.str();
  // Stops the test on a wrong count, since the entries up to t[3] are read below.
  ASSERT_EQ(count, 3);
  ASSERT_EQ(t, object_->GetTracers());
  // Names are brought to three lowercase characters: "NO3x" is cut to "no3", while "N" is filled
  // up to "n__".
  EXPECT_EQ(t[1].name, "no3");
  EXPECT_EQ(t[1].radioactive, 0);
  EXPECT_EQ(t[1].evaporating, 0);
  // A tracer that is not radioactive needs no half_time in its line and shows -9999 here.
  EXPECT_EQ(t[1].half_time, -9999);
  EXPECT_EQ(t[1].max_conc, 100);
  EXPECT_EQ(t[1].soilini, 1.5);
  EXPECT_EQ(t[1].gwini, 2.5);
  EXPECT_EQ(t[1].statcode, 1001);
  EXPECT_EQ(t[1].gridcode, 2002);
  EXPECT_EQ(t[1].path, "out/");
  EXPECT_EQ(t[1].statext, "stat");
  EXPECT_EQ(t[1].gridext, "grd");
  EXPECT_EQ(t[2].name, "n__");
  EXPECT_EQ(t[2].radioactive, 1);
  EXPECT_EQ(t[2].evaporating, 1);
  EXPECT_EQ(t[2].half_time, 30);
  // "radioactive" inside another word does not make the tracer radioactive.
  EXPECT_EQ(t[3].name, "cl_");
  EXPECT_EQ(t[3].radioactive, 0);
  EXPECT_EQ(t[3].max_conc, 2);  // no unit: kg/kg
  EXPECT_NE(console_.str().find("reading parameters for tracer 3 ..."), std::string::npos);

  object_->ReleaseModule();
  EXPECT_EQ(object_->GetTracers(), nullptr);
}

TEST_F(TracerTest, EachSubModelComputesItsOwnDecayFactor) {
  TracerDefinition t;
  t.radioactive = 1;
  t.half_time = 30;
  const double daily = t.DecayFactorPerStep(1440);
  const double hourly = t.DecayFactorPerStep(60);
  // The constant is ln 2 / 1440, as half_time is in days and the step in minutes. For 1440 minutes
  // and 30 days the exponent is -ln 2 / 30, a factor of about 0.977.
  EXPECT_DOUBLE_EQ(daily, std::exp(-0.00048135220864810215 * 1440 / 30));
  // Factors of different steps stay consistent with each other and with the half-life.
  EXPECT_NEAR(std::pow(hourly, 24), daily, 1e-14);
  EXPECT_NEAR(std::pow(daily, 30), 0.5, 1e-9);
  EXPECT_EQ(t.DecayFactorPerStep(1440), daily);  // asking again changes nothing
  TracerDefinition stable;
  EXPECT_EQ(stable.DecayFactorPerStep(1440), 1);
}

TEST_F(TracerTest, CountsOutsideTheRange) {
  int count = -1;
  // A non-null start value, never dereferenced, so that the check for nullptr below proves that a
  // count of 0 resets the pointer.
  TracerDefinition* t = reinterpret_cast<TracerDefinition*>(&count);
  EXPECT_EQ(Build("0\n", count, t), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(t, nullptr);

  count = -1;
  t = nullptr;
  EXPECT_EQ(Build("10\n", count, t), exit_codes::kTooManyTracers);
  EXPECT_NE(console_.str().find("not more than 9 tracer species are allowed at one time"),
            std::string::npos);
  EXPECT_EQ(count, -1);  // nothing handed out
  EXPECT_EQ(Build("many\n", count, t), exit_codes::kControlFileKey);
  EXPECT_EQ(Build("2\nab non_radioactive evaporating" + kTail + "\n", count, t),
            exit_codes::kTracerRead);  // the second line is missing
  EXPECT_EQ(count, -1);

  int error = -1;
  // Constructed directly because Build would create the file first.
  TracerSetup missing(error, &diag_, test::TempDir() + "no_such_control_file", 0, count, t, false,
                      false, false, "", "", nullptr, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(error, exit_codes::kInputOpen);
}

// Each case breaks one tracer section and expects both the code and a part of the message. Some
// lines lack several items, and the expected text then shows which is reported first: "a1
// radioactive half_time 3 d" also lacks the evaporating flag, yet the half_time message is
// expected.
TEST_F(TracerTest, BadLinesGiveTheirCodeAndText) {
  // A complete remainder of a line, so that in the first case only the names clash: "NO3" and
  // "no3x" both become "no3".
  const std::string ok = " non_radioactive evaporating" + kTail;
  struct Case {
    std::string lines;
    int code;
    std::string text;
  } cases[] = {
      {"NO3" + ok + "\nno3x" + ok, exit_codes::kTracerNameClash,
       "substance #2 and substance #1 have the same\nfirst 3 chars (lowercase) in its name (no3 "
       "<-> no3)"},
      {"a1 evaporating" + kTail, exit_codes::kTracerRead,
       "need a key word \"radioactive\" or \"non_radioactive\"\n(may be, the number of tracers (1) "
       "is wrong?"},
      {"a1 radioactive evaporating" + kTail, exit_codes::kTracerRead,
       "need a \"half_time = xxxx d\" sequence!"},
      {"a1 radioactive half_time 3 d", exit_codes::kTracerRead, "no \"half_time =\" found!"},
      {"a1 radioactive evaporating half_time = 3 days" + kTail, exit_codes::kTracerRead,
       "no \"d\" for measure found!"},
      {"a1 radioactive evaporating half_time = 0 d" + kTail, exit_codes::kTracerRead,
       "error in half_time for tracer 1: must be greater than 0!"},
      {"a1 radioactive evaporating half_time = x d" + kTail, exit_codes::kTracerRead,
       "error reading half_time for tracer 1"},
      {"a1 non_radioactive" + kTail, exit_codes::kTracerRead,
       "need a key word \"evaporating\" or \"non_evaporating\""},
      {"a1 non_radioactive evaporating max_conc = 1", exit_codes::kTracerRead,
       "need a key word \"min_conc = xxxx\""},
      {"a1 non_radioactive evaporating min_conc 1", exit_codes::kTracerRead,
       "error reading min_conc for tracer 1: no \"min_conc =\" found!"},
      {"a1 non_radioactive evaporating min_conc = 0 max_conc = 5 soilini = 1",
       exit_codes::kTracerRead,
       "wrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\nread here: soilini"},
      {"a1 non_radioactive evaporating min_conc = 0 max_conc = 5 mg/l gwini = 1",
       exit_codes::kTracerRead, "need a key word \"soilini = xxxx\""},
      {"a1 non_radioactive evaporating min_conc = 0 max_conc = 5 mg/l soilini = 1 gwini = x",
       exit_codes::kTracerRead, "error reading gwini for tracer 1!"},
      {"a1 non_radioactive evaporating min_conc = 0 max_conc = 5 mg/l soilini = 1 gwini = 1",
       exit_codes::kTracerRead, "error reading statcode for tracer 1:\nneed a key word"},
      {"a1 non_radioactive evaporating min_conc = 0 max_conc = 5 mg/l soilini = 1 gwini = 1 "
       "statcode = x",
       exit_codes::kTracerRead, "error reading statcode for tracer 1!"},
      {"a1 non_radioactive evaporating min_conc = 0 max_conc = 5 mg/l soilini = 1 gwini = 1 "
       "statcode = 1 gridcode = 2 path = p statext = s",
       exit_codes::kTracerRead, "error reading gridext for tracer 1:\nneed a key word"},
  };
  for (const Case& c : cases) {
    // The lines are joined without a final newline, so one newline means two tracers. The
    // announced number then matches the lines given, and the failure comes from their content.
    const int n = static_cast<int>(std::count(c.lines.begin(), c.lines.end(), '\n')) + 1;
    int count = -1;
    TracerDefinition* t = nullptr;
    EXPECT_EQ(Build(std::to_string(n) + "\n" + c.lines + "\n", count, t), c.code) << c.lines;
    EXPECT_NE(console_.str().find(c.text), std::string::npos) << c.lines << "\n" << console_.str();
    // As with a bad tracer number, a bad line must not change the caller's count.
    EXPECT_EQ(count, -1);
  }
}

}  // namespace
}  // namespace hydmo
