// Grid files finished in the background: complete after the wait, a failed write reported
// with its message and exit code, now or at the wait, and a file made again under the
// same name only after the earlier one is written.
#include "core/output_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "test_util.h"

namespace hydmo {
namespace {

using ::testing::HasSubstr;

class OutputFilesTest : public test::DiagnosticsTest {
 protected:
  void TearDown() override {
    WriteOutputFilesInBackground(false);
    DiagnosticsTest::TearDown();
  }

  std::FILE* Create(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
  }
};

TEST_F(OutputFilesTest, FilesAreCompleteAfterTheWait) {
  for (bool background : {false, true}) {
    SCOPED_TRACE(background);
    WriteOutputFilesInBackground(background);
    // Several files at once, each larger than any buffer of the C library.
    for (int k = 0; k < 6; ++k) {
      const std::string path = Path("grid" + std::to_string(k) + (background ? "b" : "f"));
      FinishOutputFile(Create(path), path, std::string(3'000'000 + k, static_cast<char>('a' + k)),
                       diag_.get());
    }
    WaitForOutputFiles();
    for (int k = 0; k < 6; ++k) {
      const std::string text =
          test::ReadFile(Path("grid" + std::to_string(k) + (background ? "b" : "f")));
      EXPECT_EQ(text.size(), 3'000'000u + k);
      EXPECT_EQ(text.find_first_not_of(static_cast<char>('a' + k)), std::string::npos);
    }
  }
}

TEST_F(OutputFilesTest, AFailedWriteEndsTheRunWithItsCode) {
  std::FILE* probe = std::fopen("/dev/full", "wb");
  if (probe == nullptr) GTEST_SKIP() << "no /dev/full";
  std::fclose(probe);
  for (bool background : {false, true}) {
    SCOPED_TRACE(background);
    WriteOutputFilesInBackground(background);
    // Without background writing the failure comes at once; with it, at the wait.
    const int atHandOver = test::ExitCodeOf([&] {
      FinishOutputFile(Create("/dev/full"), "full.asc", std::string(100000, 'x'), diag_.get());
    });
    const int atWait = test::ExitCodeOf([] { WaitForOutputFiles(); });
    EXPECT_EQ(background ? atWait : atHandOver, 18);
    EXPECT_EQ(background ? atHandOver : atWait, 0);
    EXPECT_THAT(Console(), HasSubstr("write error full.asc ! (18)"));
    console_.str("");
    // The failure is reported once.
    EXPECT_EQ(test::ExitCodeOf([] { WaitForOutputFiles(); }), 0);
  }
}

TEST_F(OutputFilesTest, AFileMadeAgainWaitsForTheEarlierOne) {
  WriteOutputFilesInBackground(true);
  const std::string path = Path("same.asc");
  FinishOutputFile(Create(path), path, std::string(20'000'000, 'o'), diag_.get());
  WaitForOutputFile(path);
  FinishOutputFile(Create(path), path, "new", diag_.get());
  WaitForOutputFiles();
  EXPECT_EQ(test::ReadFile(path), "new");
}

}  // namespace
}  // namespace hydmo
