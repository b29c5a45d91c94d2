// Compilation of a control file into "<control file>.intern".
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "configuration_fixture.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "test_util.h"

namespace hydmo {
namespace {

using ::testing::HasSubstr;

// Runs config_->CompileSymbols on control files and checks the copy it writes, the exit code and
// the console text. Tests go through PreprocessTest::Compile, which turns a thrown ExitCode into a
// number; the one for devices and pipes calls CompileSymbols itself, since it needs other file
// names. Two tables cover the rules of substitution, one by the exact copy and one by message and
// code. The single tests behind them cover size limits, unusual input files and what becomes of a
// copy that already exists. console_ keeps the text of earlier runs until a test clears it.
const std::string kRule = "-----------------------------------------------------------";

class PreprocessTest : public test::ConfigurationTest {
 protected:
  PreprocessTest() : ConfigurationTest() {}

  // Compiles the control file; returns the exit code (0 when none was thrown).
  int Compile() {
    // A thrown ExitCode skips the two name checks, so they hold for successful runs only. They are
    // EXPECT_ checks because gtest's ASSERT_ macros return without a value and do not compile in a
    // function that returns int.
    try {
      std::string preprocessed;
      config_->CompileSymbols(ControlName(), preprocessed);
      EXPECT_EQ(preprocessed, ControlName() + ".intern");
      // On success the configuration itself switches to the copy, so that later reading finds the
      // text with its symbols replaced.
      EXPECT_EQ(config_->controlFileName, preprocessed);
      return 0;
    } catch (const ExitCode& e) {
      return e.code;
    }
  }

  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    // The search restarts one character behind each match, so overlapping matches count too: "aa"
    // is found twice in "aaa".
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }
};

struct OutputCase {
  const char* name;
  std::string control;
  std::string intern;
  // gtest picks this up by argument-dependent lookup and prints the short name for a failing case
  // instead of the raw bytes of the object.
  friend void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }
};

class PreprocessOutputTest : public PreprocessTest,
                             public ::testing::WithParamInterface<OutputCase> {};

TEST_P(PreprocessOutputTest, WritesTheExpectedCopy) {
  WriteControl(GetParam().control);
  ASSERT_EQ(Compile(), 0) << console_.str();
  // The whole file is compared, so blanks, line ends and the number of lines have to match as
  // well.
  EXPECT_EQ(test::ReadFile(ControlName() + ".intern"), GetParam().intern);
}

const std::string kLongText(3000, 'x');

// A "//" joins its neighbours and vanishes, with or without a symbol beside it: $p//$q//.txt with
// $p = /d/ and $q = f gives /d/f.txt, and x//y gives xy. A line holding only a comment disappears
// together with its line end, while an empty line is kept, because readers of the copy take an
// empty line as the end of a block. An indented $set still defines its symbol but is also copied
// as it stands.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreprocessOutputTest,
    ::testing::Values(
        OutputCase{"DirectoryJoinedToFile", "$set $dir = c:\\data\\\nsoil = $dir//soil.txt\n",
                   "soil = c:\\data\\soil.txt\n"},
        OutputCase{"SemicolonEndsToken", "$set $x = 7\nlist = $x;8\n", "list = 7;8\n"},
        OutputCase{"SymbolFromSymbol", "$set $a = 5\n$set $b = $a\nv = $b $a\n", "v = 5 5\n"},
        OutputCase{"TwoSymbolsAndJoins", "$set $p = /d/\n$set $q = f\nv = $p//$q//.txt x//y\n",
                   "v = /d/f.txt xy\n"},
        OutputCase{"CommentsVanishEmptyLinesStay",
                   "[sec]\nk1 = 1\n# comment\n   \t# indented comment\nk2 = 2 # note\n\n"
                   "[next]\n",
                   "[sec]\nk1 = 1\nk2 = 2\n\n[next]\n"},
        OutputCase{"ValueAgainstItsComment", "v = 12#note\n", "v = 12\n"},
        OutputCase{"DefinitionWithComment", "$set $f = x.txt # the file\nv = $f\n", "v = x.txt\n"},
        OutputCase{"IndentedDefinitionIsCopied", "  $set $a = 1\nv = $a\n",
                   "  $set $a = 1\nv = 1\n"},
        OutputCase{"HashLineIsNoDefinition", "# $set $a = 1\n$set $a = 2\nv = $a\n", "v = 2\n"},
        OutputCase{"CommentMentioningSetDefinesNothing", "v = 3 # $set $z = $undefined\n",
                   "v = 3\n"},
        OutputCase{"FirstOfTwoNamesakesWins", "$set $a = 1\n$set $a = 2\nv = $a\n", "v = 1\n"},
        OutputCase{"LastLineWithoutLineEnd", "a\nb", "a\nb\n"},
        OutputCase{"LastLineWithLineEnd", "a\nb\n", "a\nb\n"},
        OutputCase{"LongLineStaysWhole", "v = " + kLongText + " # c\n", "v = " + kLongText + "\n"},
        OutputCase{"EmptyFile", "", ""}),
    test::CaseName());

struct ErrorCase {
  const char* name;
  std::string control;
  int code;
  std::string message;
  friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
};

class PreprocessErrorTest : public PreprocessTest,
                            public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(PreprocessErrorTest, StopsWithMessageAndCode) {
  WriteControl(GetParam().control);
  EXPECT_EQ(Compile(), GetParam().code);
  // The message is searched as a part of the output, so a case may give only the piece that
  // identifies the error.
  EXPECT_NE(console_.str().find(GetParam().message), std::string::npos) << console_.str();
  // The diagnostics file keeps the entry as a fatal one.
  EXPECT_NE(test::ReadFile(DiagnosticsFileName())
                .find("<line level=\"0\" description= \";--;possible error in control file!"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreprocessErrorTest,
    ::testing::Values(
        ErrorCase{"UndefinedSymbol", "a\nv = $nope\n", 17,
                  "\n" + kRule +
                      "\npossible error in control file!\nundefined symbol at line 2:\n v = "
                      "$nope\n\n\n" +
                      kRule + "\n"},
        ErrorCase{"UsedBeforeDefinition", "$set $b = $a\n$set $a = 1\n", 17,
                  "undefined symbol at line 1:"},
        ErrorCase{"TokenNotCutAtBackslash", "$set $dir = d\nv = $dir\\file\n", 17,
                  "undefined symbol at line 2:"},
        ErrorCase{"SymbolDefinedByItself", "$set $a = x$a\n", 17,
                  "symbol $a is defined by itself at line 1:"},
        ErrorCase{"IncompleteDefinition", "$set $a =\n", 17,
                  "incomplete symbol definition at line 1:"},
        // A value holding "$set" is kept as written, so two such values can name each
        // other and the substitution of a line using them would never end.
        ErrorCase{"SymbolsDefinedByEachOther", "$set $a = $b//$set\n$set $b = $a//$set\nv = $a\n",
                  17, "symbol substitution does not end at line 3:"}),
    test::CaseName());

// ---- limits of a control file ----

TEST_F(PreprocessTest, SymbolsDoublingEachOtherStopAtTheLineLimit) {
  // $s0 has 8 characters and $sK = $s(K-1)//$s(K-1) twice as many: 8 * 2^K. $s17 has
  // 8 * 131072 = 1048576 characters, the limit; $s18 (line 19) would have twice that.
  std::string control = "$set $s0 = abcdefgh\n";
  // The chain goes on to $s23 so that the run has to stop at the first value that is too long.
  // Without the limit $s23 would reach 8 * 2^23 = 67108864 characters.
  for (int k = 1; k <= 23; ++k) {
    const std::string previous = "$s" + std::to_string(k - 1);
    control += "$set $s" + std::to_string(k) + " = " + previous + "//" + previous + "\n";
  }
  WriteControl(control + "v = $s23\n");
  EXPECT_EQ(Compile(), 17);
  EXPECT_THAT(
      console_.str(),
      HasSubstr("possible error in control file!\nline longer than 1048576 characters after "
                "symbol substitution at line 19:\n$s17//$s17\n"));
}

// $s0 = ab and $sK = $s(K-1)//$s(K-1) on lines 1..19: $s18 has 2^19 = 524288
// characters, the chain 2 + 4 + ... + 2^19 = 1048574 in all.
std::string ChainToHalfTheLineLimit() {
  std::string control = "$set $s0 = ab\n";
  for (int k = 1; k <= 18; ++k) {
    const std::string previous = "$s" + std::to_string(k - 1);
    control += "$set $s" + std::to_string(k) + " = " + previous + "//" + previous + "\n";
  }
  return control;
}

TEST_F(PreprocessTest, SymbolsAndTheCopyAreBoundedInAll) {
  // $tK = $s18//K has 524289 characters: 1048574 + 524289 k > 16777216 from k = 30 on
  // ($t30, line 49).
  std::string control = ChainToHalfTheLineLimit();
  // From k = 10 on the number adds a second digit. The values come to 16252975 characters after
  // $t29, still below the limit, and to 16777265 after $t30.
  for (int k = 1; k <= 40; ++k)
    control += "$set $t" + std::to_string(k) + " = $s18//" + std::to_string(k) + "\n";
  WriteControl(control);
  EXPECT_EQ(Compile(), 17);
  EXPECT_THAT(console_.str(), HasSubstr("possible error in control file!\nsymbols with more than "
                                        "16777216 characters in all at line 49:\n $set $t30"));

  // Each line "v = $s18" gives 4 + 524288 + 1 characters of the copy: the 128th (line
  // 147) passes 67108864.
  control = ChainToHalfTheLineLimit();
  // 127 lines of 524293 characters make 66585211, which still fits; the 128th brings the copy to
  // 67109504.
  for (int k = 1; k <= 140; ++k) control += "v = $s18\n";
  WriteControl(control);
  // The second run uses the same config_, so its totals have to start anew: symbols carried over
  // from the first run would trip the symbol limit before the copy grows too long.
  console_.str("");
  EXPECT_EQ(Compile(), 17);
  EXPECT_THAT(console_.str(),
              HasSubstr("possible error in control file!\npreprocessed control file longer than "
                        "67108864 characters at line 147:\nv = $s18"));
}

TEST_F(PreprocessTest, OverlongLineStopsNamingItsNumber) {
  // Exactly the limit is accepted, and the line end does not count towards it. One more character,
  // the y below, is refused.
  const std::string longest(1048576, 'x');
  WriteControl("a\n" + longest + "\n");
  // Only the first 500 characters are shown on failure, since a message may quote a line of a
  // million characters.
  ASSERT_EQ(Compile(), 0) << console_.str().substr(0, 500);
  EXPECT_EQ(test::ReadFile(ControlName() + ".intern"), "a\n" + longest + "\n");

  WriteControl("a\n" + longest + "y\nb\n");
  EXPECT_EQ(Compile(), 17);
  EXPECT_THAT(console_.str(),
              HasSubstr("possible error in control file!\nline longer than 1048576 characters at "
                        "line 2:\nxxxx"));
}

TEST_F(PreprocessTest, LongRunsOfJoinsAndSymbolsGiveTheirLine) {
  // Joins are removed in pairs: of a run of n slashes n mod 2 remain.
  const std::string odd(500001, '/');
  // The v line has 4 + 500001 + 1 + 500000 + 1 = 1000007 characters, so it stays below the line
  // limit before its joins are removed. One slash of the odd run is left and none of the even one,
  // which gives "/xy".
  const std::string even(500000, '/');
  // 9000 symbols (fewer than the 10000 substitutions a line may take) behind a long text.
  const std::string text(500000, 't');
  std::string used;
  std::string expected;
  for (int i = 0; i < 9000; ++i) {
    used += "$x ";
    // The blank behind the last 7 is expected in the copy: blanks at the end of a line without a
    // comment stay.
    expected += "7 ";
  }
  WriteControl("$set $x = 7\nv = " + odd + "x" + even + "y\nw = " + text + used + "\n");
  ASSERT_EQ(Compile(), 0) << console_.str().substr(0, 500);
  EXPECT_EQ(test::ReadFile(ControlName() + ".intern"), "v = /xy\nw = " + text + expected + "\n");
}

TEST_F(PreprocessTest, DirectoryAsControlFileGives28AndWritesNothing) {
  std::filesystem::create_directory(ControlName());
  EXPECT_EQ(Compile(), 28);
  EXPECT_THAT(console_.str(),
              HasSubstr("error opening " + ControlName() + " (not a regular file)"));
  // The refusal comes before any output, so no copy may appear beside the directory.
  EXPECT_FALSE(std::filesystem::exists(ControlName() + ".intern"));
}

TEST_F(PreprocessTest, DevicesAndPipesAreRefusedWithoutReading) {
  // Opening a pipe for reading blocks until a writer comes, and /dev/zero never ends. The kind of
  // file therefore has to be checked before it is opened or read, or this test would hang.
  ASSERT_EQ(::mkfifo(Path("pipe.ctl").c_str(), 0600), 0);
  for (const std::string& name : {std::string("/dev/zero"), Path("pipe.ctl")}) {
    SCOPED_TRACE(name);
    console_.str("");
    std::string preprocessed;
    EXPECT_EQ(test::ExitCodeOf([&] { config_->CompileSymbols(name, preprocessed); }), 28);
    EXPECT_THAT(console_.str(), HasSubstr("error opening " + name + " (not a regular file)"));
  }
  EXPECT_FALSE(std::filesystem::exists(Path("pipe.ctl.intern")));
}

TEST_F(PreprocessTest, RepeatedValueWarningsAreBoundedInNumber) {
  // 3000 definitions of one value would give 3000 * 2999 / 2 warnings; the first 100 are
  // written, then one note that more are left out.
  std::string control;
  for (int i = 0; i < 3000; ++i) control += "$set $dir = ./input/\n";
  WriteControl(control + "v = $dir\n");
  ASSERT_EQ(Compile(), 0);
  const std::string text = console_.str();
  // Each warning contains this phrase once, so its count is the number of warnings.
  EXPECT_EQ(Count(text, "is the same as symbol"), 100);
  EXPECT_EQ(Count(text, "more symbols repeat the content of earlier ones; they are not reported"),
            1);
  EXPECT_EQ(test::ReadFile(ControlName() + ".intern"), "v = ./input/\n");
}

// ---- the preprocessed copy ----

TEST_F(PreprocessTest, CopyReplacesALinkAtItsNameInsteadOfWritingThroughIt) {
  test::WriteFile(Path("victim.txt"), "keep me\n");
  // Opening the copy's name for writing would follow the link and overwrite victim.txt, so the
  // link itself has to give way to a regular file.
  std::filesystem::create_symlink(Path("victim.txt"), ControlName() + ".intern");
  WriteControl("$set $a = 1\nv = $a\n");
  ASSERT_EQ(Compile(), 0) << console_.str();
  EXPECT_EQ(test::ReadFile(Path("victim.txt")), "keep me\n");
  EXPECT_FALSE(std::filesystem::is_symlink(ControlName() + ".intern"));
  EXPECT_EQ(test::ReadFile(ControlName() + ".intern"), "v = 1\n");
}

TEST_F(PreprocessTest, FailedCompilationLeavesTheFormerCopyAndNoPartOfANewOne) {
  test::WriteFile(ControlName() + ".intern", "former copy\n");
  WriteControl("a\nv = $nope\n");
  EXPECT_EQ(Compile(), 17);
  EXPECT_EQ(test::ReadFile(ControlName() + ".intern"), "former copy\n");
  std::vector<std::string> names;
  // Listing the whole directory also finds a leftover under a name the test does not know. The
  // names are sorted because directory_iterator gives them in no fixed order.
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"control.ctl", "control.ctl.intern", "diag_0.xml"}));
}

TEST_F(PreprocessTest, MissingControlFileGives28) {
  // No control file is written in this test, so the name points to nothing.
  EXPECT_EQ(Compile(), 28);
  EXPECT_NE(console_.str().find("error opening " + ControlName()), std::string::npos);
}

TEST_F(PreprocessTest, RepeatedValuesWarnOnceButNumbersNever) {
  WriteControl(
      "$set $a = 5\n$set $b = $a\n$set $f1 = x.txt\n$set $f2 = x.txt\n$set $i = info.txt\n"
      "$set $j = info.txt\nv = $f2\n");
  ASSERT_EQ(Compile(), 0) << console_.str();
  const std::string text = console_.str();
  // Only the pair $f1 and $f2 is reported. $a and $b share the value 5 and $i and $j share
  // info.txt, and neither pair gives a warning.
  EXPECT_EQ(Count(text, "is the same as symbol"), 1) << text;
  EXPECT_NE(text.find("\n------------------------ WARNING --------------------------\n"
                      "possible error in control file!\ncontent of symbol $f1 is the same as "
                      "symbol $f2, \n (which is: x.txt).\nthis may lead to collusions!\n" +
                      kRule + "\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(test::ReadFile(ControlName() + ".intern"), "v = x.txt\n");
}

}  // namespace
}  // namespace hydmo
