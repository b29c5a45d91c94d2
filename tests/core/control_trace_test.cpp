#include "core/control_trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/text_lines.h"

namespace hydmo {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The trace file is named before the first hook runs: the variable is read once. The name
// outlives the static destructors, so that the file is removed at exit.
const std::string& TracePath() {
  static const std::string& path = *[] {
    auto* p = new std::string("/tmp/hydmo_control_trace_test_" + std::to_string(getpid()) + ".txt");
    std::remove(p->c_str());
    setenv("HYDMO_CONTROL_TRACE", p->c_str(), 1);
    std::atexit([] { std::remove(TracePath().c_str()); });
    return p;
  }();
  return path;
}
[[maybe_unused]] const bool kTraceNamed = !TracePath().empty();

std::string TraceText() {
  std::ifstream in(TracePath());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes text to name and opens it for reading.
std::FILE* FileWith(const std::string& name, const std::string& text) {
  std::FILE* out = std::fopen(name.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
  return std::fopen(name.c_str(), "rb");
}

TEST(ControlTraceTest, RecordsTheBytesOfEachValueReadFromTheControlFile) {
  // Offsets: "[a]\n" 0..3, "  12 rest\n" 4..13, "x 7\n" 14..17, "last line\n" 18..27.
  std::FILE* file = FileWith("trace.ctl", "[a]\n  12 rest\nx 7\nlast line\n");
  ASSERT_NE(file, nullptr);
  const std::size_t before = TraceText().size();
  TraceSection(file, "[a]", true);
  std::string word;
  {
    const QuietControlTrace searching;  // the search's own reads are no values
    ASSERT_TRUE(ReadWord(file, word));
    SkipRestOfLine(file);
  }
  ASSERT_TRUE(ReadWord(file, word));  // "12" at 6..7
  SkipRestOfLine(file);               // a comment is no value
  ASSERT_TRUE(ReadWord(file, word));  // "x" at 14
  int value = 0;
  std::string refused;
  ASSERT_EQ(ScanNumber(file, value, refused), ScanResult::kRead);  // "7" at 16, the blank skipped
  EXPECT_EQ(value, 7);
  SkipRestOfLine(file);
  std::string line;
  ASSERT_TRUE(ReadLineWithEnd(file, line));  // "last line" at 18..26, its line end not counted
  TraceSection(file, "[missing]", false);
  std::fclose(file);

  EXPECT_EQ(TraceText().substr(before),
            "section [a] found\n"
            "read 6 8\n"
            "read 14 15\n"
            "read 16 17\n"
            "read 18 27\n"
            "section [missing] absent\n");
}

TEST(ControlTraceTest, ReadsOfOtherFilesAreNotRecorded) {
  std::FILE* control = FileWith("other.ctl", "[b]\n1\n");
  std::FILE* station = FileWith("stations.txt", "2013 10 1 24 5.5\n");
  ASSERT_NE(control, nullptr);
  ASSERT_NE(station, nullptr);
  TraceSection(control, "[b]", true);
  const std::size_t before = TraceText().size();
  std::string word;
  while (ReadWord(station, word)) {
  }
  std::fclose(station);
  std::fclose(control);
  EXPECT_THAT(TraceText().substr(before), Not(HasSubstr("read ")));
}

}  // namespace
}  // namespace hydmo
