#include "core/diagnostics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace hydmo {
namespace {

// Lines of the file between the start line and the finish line.
std::vector<std::string> BodyLines(const std::string& text) {
  const std::vector<std::string> lines = test::SplitLines(text);
  // 4 header lines + start line at the front, finish line + closing tag at the end.
  EXPECT_GE(lines.size(), 7u);
  return {lines.begin() + 5, lines.end() - 2};
}

class DiagnosticsFile : public test::ScratchDirTest {
 protected:
  DiagnosticsFile() : ScratchDirTest() {}
};

TEST(DiagnosticsEscape, FileFormOfTexts) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a & b", "a &amp; b"},
      {"x<y>z", "x&lt;y&gt;z"},
      {"it's \"quoted\"", "it&apos;s &quot;quoted&quot;"},
      {"line1\nline2\r\n", "line1;line2;;"},
      {"-", "-"},
      {"--", "--"},
      {"---", "--"},
      {std::string(76, '-'), "--"},
      {"a---b----c", "a--b--c"},
      {std::string("bell\x07tab\tnul", 12), "belltabnul"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},              // valid UTF-8 kept
      {"bad\xFF\xC3(end", "bad(end"},              // invalid bytes dropped
      {"\xE2\x82\xAC euro", "\xE2\x82\xAC euro"},  // three-byte sequence kept
      {"&lt;", "&amp;lt;"},
  };
  for (const Case& c : cases) EXPECT_EQ(DiagnosticsStream::EscapeForFile(c.in), c.out) << c.in;
}

TEST(DiagnosticsFileName, ProcessSuffixFollowsTheLastDot) {
  struct Case {
    std::string name;
    int rank;
    std::string expected;
  } cases[] = {
      {"run.diag.xml", 0, "run.diag_0.xml"}, {"a.b.xml", 2, "a.b_2.xml"},
      {"nodot", 0, "nodot_0.xml"},           {"Hydmo_Diag.xml", 0, "Hydmo_Diag_0.xml"},
      {"dir.v1/file", 1, "dir_1.xml"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DiagnosticsStream::ProcessFileName(c.name, c.rank), c.expected) << c.name;
}

TEST_F(DiagnosticsFile, LevelFilterAndConsole) {
  struct Case {
    int maxLevel;
    std::vector<std::string> expectedLines;
  } cases[] = {
      {0, {"\t<line level=\"0\" description= \"broken\"/>"}},
      {2,
       {"\t<line level=\"0\" description= \"broken\"/>",
        "\t<line level=\"2\" description= \"careful &lt;here&gt;\"/>"}},
      {4,
       {"\t<line level=\"0\" description= \"broken\"/>",
        "\t<line level=\"2\" description= \"careful &lt;here&gt;\"/>",
        "\t<line level=\"3\" description= \"note 42\"/>",
        "\t<line level=\"4\" description= \"7 plain\"/>",
        "\t<line level=\"4\" description= \"debugging\"/>"}},
  };
  for (const Case& c : cases) {
    const std::string file = Path("lvl" + std::to_string(c.maxLevel) + ".xml");
    std::ostringstream console;
    {
      DiagnosticsStream diag(file, c.maxLevel, 0, 1, &console);
      diag << "FATAL: broken" << kEndEntry;
      diag << "WARNING: careful <here>" << kEndEntry;
      diag << "INFO: note " << 42 << kEndEntry;
      diag << 7 << " plain" << kEndEntry;
      diag << "DEBUG: debugging" << kEndEntry;
      diag << "SKIP: console only" << kEndEntry;
    }
    const std::string text = test::ReadFile(DiagnosticsStream::ProcessFileName(file, 0));
    EXPECT_EQ(BodyLines(text), c.expectedLines) << "max level " << c.maxLevel;
    // The console shows every level without its prefix, each line after the first
    // headed by the process prefix.
    EXPECT_EQ(console.str(),
              "broken\n(mpi-rank  0) careful <here>\n(mpi-rank  0) note 42\n(mpi-rank  0) 7 "
              "plain\n(mpi-rank  0) debugging\n(mpi-rank  0) console only\n(mpi-rank  0) ");
  }
}

TEST_F(DiagnosticsFile, HeaderStartFinishAndWellFormedEnd) {
  const std::string file = Path("h.xml");
  std::ostringstream console;
  {
    DiagnosticsStream diag(file, 0, 0, 1, &console);
    diag << "WARNING: never closed";  // open entry at the end of the process
  }
  const std::string text = test::ReadFile(Path("h_0.xml"));
  EXPECT_EQ(text.rfind("<?xml version='1.0' encoding='UTF-8'?>\n<Diag version=\"1.2\" xmlns=\"", 0),
            0u);
  EXPECT_NE(text.find("\t<line level=\"3\" description= \"Hydmo start at "), std::string::npos);
  EXPECT_NE(text.find("\t<line level=\"3\" description= \"Hydmo finished at "), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 8), "</Diag>\n");
  // The open warning is above level 0: nothing of it in the file.
  EXPECT_EQ(text.find("never closed"), std::string::npos);
}

// A process killed between two entries (a second Ctrl-C to mpiexec, a batch system's
// SIGKILL) leaves a complete document: after the start line and after every finished
// entry the file ends with the closing tag, which the next entry overwrites.
TEST_F(DiagnosticsFile, FileIsACompleteDocumentAfterEveryEntry) {
  const std::string name = Path("k_0.xml");
  std::ostringstream console;
  DiagnosticsStream diag(Path("k.xml"), 4, 0, 1, &console);
  auto expectComplete = [&](const std::string& lastLine) {
    const std::string text = test::ReadFile(name);
    EXPECT_EQ(text.substr(text.size() - lastLine.size() - 8), lastLine + "</Diag>\n") << text;
    EXPECT_EQ(text.find("</Diag>"), text.size() - 8) << "one closing tag only";
  };
  expectComplete("\"/>\n");
  diag << "WARNING: first" << kEndEntry;
  expectComplete("\t<line level=\"2\" description= \"first\"/>\n");
  diag << "INFO: x" << kEndEntry;
  expectComplete("\t<line level=\"3\" description= \"x\"/>\n");
  // An entry still open leaves the file as it was.
  diag << "waiting for a file ...";
  expectComplete("\t<line level=\"3\" description= \"x\"/>\n");
  diag << "found it" << kEndEntry;
  expectComplete("\t<line level=\"4\" description= \"waiting for a file ...found it\"/>\n");
  diag.Finish();
  const std::string text = test::ReadFile(name);
  EXPECT_NE(text.find("found it\"/>\n\t<line level=\"3\" description= \"Hydmo finished at "),
            std::string::npos);
  EXPECT_EQ(text.find("</Diag>"), text.size() - 8);
}

TEST_F(DiagnosticsFile, PrefixedTextClosesAnOpenEntry) {
  const std::string file = Path("o.xml");
  std::ostringstream console;
  {
    DiagnosticsStream diag(file, 4, 0, 1, &console);
    diag << "WARNING: first ";
    diag << "ERROR: second" << kEndEntry;
    diag << "INFO: third ";
    diag << "SKIP: hidden" << kEndEntry;  // must not leave the INFO line unclosed
    diag << "INFO: fourth" << kEndEntry;
    diag << "INFO: file " << std::string("name[end-entry]<x>") << kEndEntry;
  }
  EXPECT_EQ(BodyLines(test::ReadFile(Path("o_0.xml"))),
            (std::vector<std::string>{"\t<line level=\"2\" description= \"first \"/>",
                                      "\t<line level=\"1\" description= \"second\"/>",
                                      "\t<line level=\"3\" description= \"third \"/>",
                                      "\t<line level=\"3\" description= \"fourth\"/>",
                                      "\t<line level=\"3\" description= \"file "
                                      "name[end-entry]&lt;x&gt;\"/>"}));
  EXPECT_EQ(console.str().rfind("first second\n(mpi-rank  0) ", 0), 0u);
}

// Other processes have no console and no file; only their failures reach the error
// console, so that a failure found on one process alone is never silent.
TEST_F(DiagnosticsFile, OtherProcessesReportOnlyTheirFailures) {
  const std::string file = Path("r.xml");
  std::ostringstream console;
  std::ostringstream errors;
  {
    DiagnosticsStream diag(file, 4, 1, 2, &console, &errors);
    diag << "FATAL: land use " << 7 << " in grid " << std::string("landuse1") << " missing"
         << kEndEntry;
    diag << "INFO: step done" << kEndEntry;
    diag << "WARNING: no station in range" << kEndEntry;
    diag << "ERROR: value " << std::fixed << std::setprecision(2) << 1.5 << kEndEntry;
    diag << "plain text without level" << kEndEntry;
    // An entry left open is dropped when the next one begins.
    diag << "FATAL: half";
    diag << "ERROR: whole" << kEndEntry;
    // What it keeps for process 0: its finished FATAL entries.
    EXPECT_EQ(diag.FatalEntries(), std::vector<std::string>{"land use 7 in grid landuse1 missing"});
  }
  EXPECT_TRUE(console.str().empty());
  EXPECT_EQ(errors.str(),
            "(mpi-rank 01) land use 7 in grid landuse1 missing\n"
            "(mpi-rank 01) value 1.50\n"
            "(mpi-rank 01) whole\n");
  EXPECT_FALSE(std::filesystem::exists(Path("r_1.xml")));

  // Process 0 shows everything on its console and nothing on the error console.
  std::ostringstream console0;
  std::ostringstream errors0;
  {
    DiagnosticsStream diag(Path("r0.xml"), 4, 0, 2, &console0, &errors0);
    diag << "FATAL: on rank 0" << kEndEntry;
  }
  EXPECT_NE(console0.str().find("on rank 0"), std::string::npos);
  EXPECT_TRUE(errors0.str().empty());
}

TEST_F(DiagnosticsFile, EntriesOfAnotherProcessCloseAnOpenLine) {
  // Process 0 may be in the middle of an entry (waiting for the others) when it records
  // the failure of another process: the open line is closed, the other's lines follow,
  // and the rest of the entry gets a line of its own.
  const std::string file = Path("f.xml");
  std::ostringstream console;
  {
    DiagnosticsStream diag(file, 4, 0, 3, &console);
    diag << "INFO: reading surface_velocity.stk...";
    diag.RecordEntriesOfProcess(2, {"error reading surface_velocity.stk: row 2 <nan>",
                                    "Program aborted with exit code 71"});
    diag << " done" << kEndEntry;
  }
  const std::string text = test::ReadFile(Path("f_0.xml"));
  EXPECT_EQ(BodyLines(text),
            (std::vector<std::string>{
                "\t<line level=\"3\" description= \"reading surface_velocity.stk...\"/>",
                "\t<line level=\"0\" description= \"(mpi-rank 02) error reading "
                "surface_velocity.stk: row 2 &lt;nan&gt;\"/>",
                "\t<line level=\"0\" description= \"(mpi-rank 02) Program aborted with exit code "
                "71\"/>",
                "\t<line level=\"4\" description= \" done\"/>"}));
  // The console of process 0 is not the place: the other process wrote them on its own.
  EXPECT_EQ(console.str().find("exit code 71"), std::string::npos);
}

TEST_F(DiagnosticsFile, UnwritableNameFallsBackToDefault) {
  // The default name is relative: the file lands in the test's (current) directory.
  std::ostringstream console;
  {
    DiagnosticsStream diag(Path("missing/dir/x.xml"), 4, 0, 1, &console);
    diag << "INFO: fallback" << kEndEntry;
  }
  EXPECT_NE(console.str().find("error opening diagnostics output file"), std::string::npos);
  EXPECT_NE(test::ReadFile(Path("Hydmo_Diag.xml")).find("fallback"), std::string::npos);
}

TEST_F(DiagnosticsFile, NumbersFollowStreamFormatting) {
  const std::string file = Path("n.xml");
  std::ostringstream console;
  {
    DiagnosticsStream diag(file, 4, 0, 1, &console);
    diag << "INFO: pi " << 3.14159265 << " " << std::setprecision(3) << 2.718281 << kEndEntry;
  }
  EXPECT_NE(test::ReadFile(Path("n_0.xml")).find("pi 3.14159 2.72\"/>"), std::string::npos);
  EXPECT_EQ(console.str().rfind("pi 3.14159 2.72\n", 0), 0u);
}

// Keeps every piece a stream hands on: the writes that reach the console.
class RecordedConsole : public LineBufferedOutput {
 public:
  std::vector<std::string> writes;

 protected:
  void WriteOut(const char* text, std::size_t size) override { writes.emplace_back(text, size); }
};

class RecordedPieces : public std::streambuf {
 public:
  std::vector<std::string> pieces;

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof()))
      pieces.emplace_back(1, traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* text, std::streamsize size) override {
    pieces.emplace_back(text, static_cast<std::size_t>(size));
    return size;
  }
};

// Console lines go out whole, at most one write per line, with the text a plain stream
// gets; only at the end does the open line (the prefix of the next) go out on its own. Other
// processes hand each failure line to the error console in one piece.
TEST_F(DiagnosticsFile, ConsoleLinesGoOutWholeInOneWriteEach) {
  auto messages = [](DiagnosticsStream& diag) {
    diag << "INFO: reading " << std::string("zones.asc") << " for " << 3 << " zones" << kEndEntry;
    diag << "ERROR: value " << std::fixed << std::setprecision(2) << 1.5 << " at row " << 7
         << kEndEntry;
    diag << "\n ------ error ------\n\n two lines " << 'x' << kEndEntry;
    diag << "WARNING: left open ";
    diag << "FATAL: closes it" << kEndEntry;
    diag << "precipitation"
         << " "
         << "31.10.2013 24. h" << kEndEntry;
  };
  std::ostringstream plain;
  {
    DiagnosticsStream diag(Path("plain.xml"), 4, 0, 1, &plain);
    messages(diag);
  }
  RecordedConsole recorded;
  std::size_t writesBeforeEnd = 0;
  {
    std::ostream console(&recorded);
    DiagnosticsStream diag(Path("lines.xml"), 4, 0, 1, &console);
    messages(diag);
    writesBeforeEnd = recorded.writes.size();
  }
  std::string joined;
  for (const std::string& piece : recorded.writes) joined += piece;
  EXPECT_EQ(joined, plain.str());
  // Eight lines (the third message holds four); the prefix of the next line stays held
  // until the end sends it.
  EXPECT_EQ(std::count(joined.begin(), joined.end(), '\n'), 8);
  EXPECT_GE(writesBeforeEnd, 1u);
  EXPECT_LE(writesBeforeEnd, 8u);
  ASSERT_EQ(recorded.writes.size(), writesBeforeEnd + 1);
  for (std::size_t i = 0; i < writesBeforeEnd; ++i) {
    SCOPED_TRACE(recorded.writes[i]);
    EXPECT_EQ(recorded.writes[i].back(), '\n');
  }
  EXPECT_EQ(recorded.writes.back(), "(mpi-rank  0) ");

  RecordedPieces errors;
  {
    std::ostream errorConsole(&errors);
    std::ostringstream none;
    DiagnosticsStream diag(Path("other.xml"), 4, 3, 4, &none, &errorConsole);
    messages(diag);
  }
  EXPECT_EQ(errors.pieces, (std::vector<std::string>{"(mpi-rank 03) value 1.50 at row 7\n",
                                                     "(mpi-rank 03) closes it\n"}));
}

TEST(DiagnosticsEscape, CharactersThatXmlDoesNotAllowAreDropped) {
  // XML 1.0 allows tab, line ends, U+0020..U+D7FF, U+E000..U+FFFD and U+10000..U+10FFFF;
  // noncharacters are dropped as well.
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"U+FFFE",
       "a\xEF\xBF\xBE"
       "b",
       "ab"},
      {"U+FFFF",
       "a\xEF\xBF\xBF"
       "b",
       "ab"},
      {"U+FDD0",
       "a\xEF\xB7\x90"
       "b",
       "ab"},
      {"U+FDEF",
       "a\xEF\xB7\xAF"
       "b",
       "ab"},
      {"U+1FFFE",
       "a\xF0\x9F\xBF\xBE"
       "b",
       "ab"},
      {"U+10FFFF",
       "a\xF4\x8F\xBF\xBF"
       "b",
       "ab"},
      {"surrogate U+D800 (CESU-style)",
       "a\xED\xA0\x80"
       "b",
       "ab"},
      {"surrogate pair U+D83D U+DE00",
       "a\xED\xA0\xBD\xED\xB8\x80"
       "b",
       "ab"},
      {"U+FFFD kept",
       "a\xEF\xBF\xBD"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"U+FDCF kept",
       "a\xEF\xB7\x8F"
       "b",
       "a\xEF\xB7\x8F"
       "b"},
      {"U+FDF0 kept",
       "a\xEF\xB7\xB0"
       "b",
       "a\xEF\xB7\xB0"
       "b"},
      {"U+D7FF kept",
       "a\xED\x9F\xBF"
       "b",
       "a\xED\x9F\xBF"
       "b"},
      {"U+E000 kept",
       "a\xEE\x80\x80"
       "b",
       "a\xEE\x80\x80"
       "b"},
      {"U+1F600 kept",
       "a\xF0\x9F\x98\x80"
       "b",
       "a\xF0\x9F\x98\x80"
       "b"},
      {"U+10FFFD kept",
       "a\xF4\x8F\xBF\xBD"
       "b",
       "a\xF4\x8F\xBF\xBD"
       "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(DiagnosticsStream::EscapeForFile(c.in), c.out) << c.name;
}

TEST_F(DiagnosticsFile, QuotedTableLineWithNoncharactersKeepsTheFileWellFormed) {
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xmllint";
  const std::string file = Path("x.xml");
  const std::string line = "7 crop\xEF\xBF\xBE\xEF\xBF\xBF\xED\xA0\x80\xF0\x9F\xBF\xBF {";
  std::ostringstream console;
  {
    DiagnosticsStream diag(file, 4, 0, 1, &console);
    diag << "FATAL: landuse table code 7: some values could not be read\n" << line << kEndEntry;
  }
  const std::string text = test::ReadFile(Path("x_0.xml"));
  EXPECT_NE(text.find("some values could not be read;7 crop {\"/>"), std::string::npos) << text;
  const std::string command = "xmllint --noout '" + Path("x_0.xml") + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << text;
  // The console shows the line as it was read.
  EXPECT_NE(console.str().find(line), std::string::npos);
}

}  // namespace
}  // namespace hydmo
