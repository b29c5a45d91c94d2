// A failure that one process finds alone reaches the diagnostics file of process 0: by
// the report the failing process hands over (the others may be waiting for it in a
// collective), or by the agreement on an exit code that all processes reach.
#include <gtest/gtest.h>
#include <mpi.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "test_util.h"

namespace hydmo {
namespace {

struct World {
  int rank = 0;
  int size = 1;
  World() {
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
  }
};

// The lines of a finished diagnostics file are the four header lines, then one
// "\t<line level=... />" line per entry, then the closing tag: a cut file fails.
void ExpectWellFormed(const std::string& text) {
  const std::vector<std::string> lines = test::SplitLines(text);
  ASSERT_GE(lines.size(), 6u) << text;
  for (std::size_t i = 4; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("\t<line level=\"", 0), 0u) << lines[i];
    EXPECT_EQ(lines[i].substr(lines[i].size() - 3), "\"/>") << lines[i];
  }
  EXPECT_EQ(lines.back(), "</Diag>");
}

TEST(FailureOfOneProcess, ReportReachesTheFileOfProcessZeroWhileItWaits) {
  const World world;
  std::ostringstream console;
  std::ostringstream errors;
  const std::string name = test::TestPath("d.xml");
  DiagnosticsStream diag(name, 4, world.rank, world.size, &console, &errors);
  std::mutex m;
  std::condition_variable ended;
  int endedWith = 0;
  diag.WatchOtherProcesses([&](int code) {
    const std::lock_guard<std::mutex> lock(m);
    endedWith = code;
    ended.notify_all();
  });
  if (world.size == 1) {
    // Nobody to hand a failure to: the caller ends the job itself.
    EXPECT_FALSE(diag.HandFailureToProcessZero(71));
    return;
  }
  const int failing = world.size - 1;  // the process of the northern band
  if (world.rank == failing) {
    diag << "FATAL: error reading surface_velocity.stk: the cell in row 2, column 80 holds no "
            "velocity"
         << kEndEntry;
    diag << "FATAL: Program aborted with exit code " << 71 << kEndEntry;
    EXPECT_TRUE(diag.HandFailureToProcessZero(71));
  }
  if (world.rank == 0) {
    // Process 0 has begun an entry and waits, as it would in a collective that the failing
    // process never reaches, until the report ends the job.
    diag << "INFO: reading surface_velocity.stk for SurfaceRoutingModel...";
    {
      std::unique_lock<std::mutex> lock(m);
      ended.wait(lock, [&] { return endedWith != 0; });
    }
    EXPECT_EQ(endedWith, 71);
    // What process 0 writes after the end does not reach the finished file.
    diag << " done" << kEndEntry;
    diag.Finish();
    const std::string text = test::ReadFile(DiagnosticsStream::ProcessFileName(name, 0));
    ExpectWellFormed(text);
    const std::string prefix = "(mpi-rank 0" + std::to_string(failing) + ") ";
    EXPECT_NE(text.find("\t<line level=\"3\" description= \"reading surface_velocity.stk for "
                        "SurfaceRoutingModel...\"/>\n\t<line level=\"0\" description= \"" +
                        prefix +
                        "error reading surface_velocity.stk: the cell in row 2, column 80 holds "
                        "no velocity\"/>\n\t<line level=\"0\" description= \"" +
                        prefix + "Program aborted with exit code 71\"/>\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("done"), std::string::npos) << text;
  }
  diag.Finish();
  MPI_Barrier(MPI_COMM_WORLD);
}

TEST(FailureOfOneProcess, AgreementCarriesTheFirstFailureToProcessZero) {
  const World world;
  const int last = world.size - 1;
  struct Case {
    const char* name;
    int codeOfZero;  // exit code with which process 0 fails (0: it does not)
    int codeOfLast;  // exit code of the last process
    int agreed;
    bool recorded;  // the last process's entry in process 0's file
  } cases[] = {
      {"last process alone", 0, 22, 22, true},
      {"both, the last with the larger code", 17, 22, 22, true},
      {"both with one code: process 0 names its own", 22, 22, 22, false},
      {"nobody", 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream console;
    std::ostringstream errors;
    const std::string name = test::TestPath("agree.xml");
    int code = 0;
    {
      DiagnosticsStream diag(name, 4, world.rank, world.size, &console, &errors);
      if (world.rank == 0 && c.codeOfZero != 0) diag << "FATAL: fault of process 0" << kEndEntry;
      if (world.rank == last && world.rank != 0 && c.codeOfLast != 0)
        diag << "FATAL: state grid sdisp.asc holds nan at row 1, column 2" << kEndEntry;
      const int mine = world.rank == 0 ? c.codeOfZero : (world.rank == last ? c.codeOfLast : 0);
      code = AgreeOnExitCode(&diag, mine);
    }
    if (world.size == 1) {
      EXPECT_EQ(code, c.codeOfZero);
      continue;
    }
    EXPECT_EQ(code, c.agreed);
    if (world.rank == 0) {
      const std::string text = test::ReadFile(DiagnosticsStream::ProcessFileName(name, 0));
      ExpectWellFormed(text);
      const std::string line = "\t<line level=\"0\" description= \"(mpi-rank 0" +
                               std::to_string(last) +
                               ") state grid sdisp.asc holds nan at row 1, column 2\"/>";
      EXPECT_EQ(text.find(line) != std::string::npos, c.recorded) << text;
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

}  // namespace
}  // namespace hydmo
