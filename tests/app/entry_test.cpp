/*
 * Checks ASCII upper-casing and a command-line scan driven by a table of argument lists. Each row
 * goes through ScanOptions, and the resulting options are then passed with the same arguments to
 * ControlFilePositions, so the second result depends on the first.
 */
#include "app/entry.h"

#include <gtest/gtest.h>

namespace hydmo {
namespace {

TEST(ProcessEntry, UpperCaseTouchesOnlyAsciiLetters) {
  EXPECT_EQ(UpperCaseString("warning"), "WARNING");
  // The two bytes above 0x7F must come through unchanged, as must the digit, hyphen and
  // underscore.
  EXPECT_EQ(UpperCaseString("Info-1_\xC3\xA9"), "INFO-1_\xC3\xA9");
  EXPECT_EQ(UpperCaseString(""), "");
}

TEST(ProcessEntry, OptionScan) {
  struct Case {
    std::vector<const char*> args;
    // Expected values run from 0 for fatal to 3 for info, in any letter case; an absent, empty or
    // unknown level gives 4.
    int maxLevel;
    std::string diagFile;
    // Indexes into args; 0 means the option is absent, since that slot holds the program name.
    int levelPos, filePos, modePos;
    std::vector<int> controlFiles;
  } cases[] = {
      {{"hydmo"}, 4, "", 0, 0, 0, {}},
      {{"hydmo", "-diagfile:run.xml"}, 4, "run.xml", 0, 1, 0, {}},
      {{"hydmo", "-diaglevel:warning"}, 2, "", 1, 0, 0, {}},
      {{"hydmo", "-diaglevel:FATAL"}, 0, "", 1, 0, 0, {}},
      {{"hydmo", "-diaglevel:Error"}, 1, "", 1, 0, 0, {}},
      {{"hydmo", "-diaglevel:info"}, 3, "", 1, 0, 0, {}},
      {{"hydmo", "-diaglevel:SKIP"}, 4, "", 1, 0, 0, {}},
      {{"hydmo", "-diaglevel:"}, 4, "", 1, 0, 0, {}},
      // Only the last occurrence is an option; the earlier one names a control file.
      {{"hydmo", "-diaglevel:error", "a.ctl", "-diaglevel:info"}, 3, "", 3, 0, 0, {1, 2}},
      {{"hydmo", "-diagfile:x.xml", "-diagfile:y.xml"}, 4, "y.xml", 0, 2, 0, {1}},
      {{"hydmo", "-mode:routing", "b.ctl"}, 4, "", 0, 0, 1, {2}},
      {{"hydmo", "-mode:anything", "a", "b"}, 4, "", 0, 0, 1, {2, 3}},
      // Dump options anywhere in an argument are never control files.
      {{"hydmo", "a.ctl", "-dumpmode", "5", "-closeAfterDump", "dir-dumpmode/c.ctl"},
       4,
       "",
       0,
       0,
       0,
       {1, 3}},
      {{"hydmo", "x-repairAfterDump"}, 4, "", 0, 0, 0, {}},
      // Prefixes are case-sensitive.
      {{"hydmo", "-DIAGLEVEL:fatal"}, 4, "", 0, 0, 0, {1}},
  };
  for (const Case& c : cases) {
    const int argc = static_cast<int>(c.args.size());
    const ProcessOptions o = ScanOptions(argc, c.args.data());
    // Names the failing row by its first real argument; the size check avoids reading past a lone
    // program name.
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(none)");
    EXPECT_EQ(o.maxLevel, c.maxLevel);
    EXPECT_EQ(o.diagFileName, c.diagFile);
    EXPECT_EQ(o.diagLevelPosition, c.levelPos);
    EXPECT_EQ(o.diagFilePosition, c.filePos);
    EXPECT_EQ(o.modePosition, c.modePos);
    EXPECT_EQ(ControlFilePositions(argc, c.args.data(), o), c.controlFiles);
  }
}

}  // namespace
}  // namespace hydmo
