#include "app/signal_handlers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include "app/application.h"
#include "core/signals.h"

namespace hydmo {
namespace {

struct CurrentRun {
  explicit CurrentRun(Application* app) { SetCurrentApplication(app); }
  ~CurrentRun() { SetCurrentApplication(nullptr); }
};

TEST(Signals, InterruptSetsTheCommandOnceUntilReinstalled) {
  Application app(nullptr);
  CurrentRun current(&app);
  InstallInterruptHandler();
  std::raise(SIGINT);
  EXPECT_EQ(app.CommandCode, 1);
  // The handler left SIGINT ignored: a second press changes nothing.
  app.CommandCode = 0;
  std::raise(SIGINT);
  EXPECT_EQ(app.CommandCode, 0);
  InstallInterruptHandler();
  std::raise(SIGINT);
  EXPECT_EQ(app.CommandCode, 1);
  // A command already pending is not overwritten.
  app.CommandCode = 3;
  InstallInterruptHandler();
  std::raise(SIGINT);
  EXPECT_EQ(app.CommandCode, 3);
  RestoreDefaultInterruptHandler();
}

// The console of a process under mpiexec is a pipe. A Ctrl-C while a console write waits
// for room in it must not fail that write: the console stream would go into its error
// state and the menu and every later line would be lost.
TEST(Signals, InterruptDuringABlockedConsoleWriteLetsTheWriteFinish) {
  Application app(nullptr);
  CurrentRun current(&app);
  InstallInterruptHandler();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Fill the pipe, so that the next write waits before it transfers a byte.
  const int flags = ::fcntl(fds[1], F_GETFL);
  ::fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
  std::size_t filled = 0;
  const char block[512] = {};
  for (ssize_t n; (n = ::write(fds[1], block, sizeof block)) > 0;) filled += n;
  ::fcntl(fds[1], F_SETFL, flags);
  const std::string line = "choose one of the above options: ";
  ssize_t written = 0;
  int writeError = 0;
  std::thread writer([&] {
    written = ::write(fds[1], line.data(), line.size());
    writeError = written < 0 ? errno : 0;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::pthread_kill(writer.native_handle(), SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Drain until the writer is done; a failed write leaves nothing more to read.
  std::string drained;
  char buffer[4096];
  while (drained.size() < filled + line.size()) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    drained.append(buffer, static_cast<std::size_t>(n));
    if (drained.size() == filled) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (written < 0) break;
    }
  }
  writer.join();
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(app.CommandCode, 1);
  EXPECT_EQ(writeError, 0) << std::strerror(writeError);
  EXPECT_EQ(written, static_cast<ssize_t>(line.size()));
  EXPECT_EQ(drained.substr(filled), line);
  RestoreDefaultInterruptHandler();
}

TEST(Signals, InterruptBetweenRunsDoesNothing) {
  SetCurrentApplication(nullptr);
  // The run's handler itself, reached while no run is current.
  SetInterruptHandler(OnInterruptSignal);
  InstallInterruptHandler();
  std::raise(SIGINT);  // must neither crash nor end the process
  SetInterruptHandler(nullptr);
  InstallInterruptHandler();
  std::raise(SIGINT);
  SUCCEED();
  RestoreDefaultInterruptHandler();
}

TEST(Signals, ShieldKeepsInterruptsAwayWhileWritingAndReinstallsTheHandler) {
  Application app(nullptr);
  CurrentRun current(&app);
  InstallInterruptHandler();
  {
    InterruptShield shield;
    std::raise(SIGINT);
    EXPECT_EQ(app.CommandCode, 0);
  }
  std::raise(SIGINT);  // the program's handler is back, not the default action
  EXPECT_EQ(app.CommandCode, 1);
  RestoreDefaultInterruptHandler();
}

TEST(Signals, FloatingPointFlagsAreSetOnceWhileTheSoilModelReportsNothing) {
  Application app(nullptr);
  volatile std::sig_atomic_t flags[kFloatingPointSlots] = {};
  for (int i = 0; i < kFloatingPointSlots; ++i) app.FloatingPointFlags[i] = &flags[i];
  CurrentRun current(&app);
  InstallFloatingPointHandler();
  std::raise(SIGFPE);  // asynchronous: only the flags change
  for (int i = 0; i < kFloatingPointSlots; ++i) EXPECT_EQ(flags[i], 1) << i;
  flags[kFloatingPointSnow] = 2;  // reported
  std::raise(SIGFPE);             // the soil model's flag is still set: nothing changes
  EXPECT_EQ(flags[kFloatingPointSnow], 2);
  flags[kFloatingPointUnsaturatedZone] = 0;
  std::raise(SIGFPE);
  EXPECT_EQ(flags[kFloatingPointSnow], 1);
}

TEST(Signals, FloatingPointWithoutRunDoesNothing) {
  SetCurrentApplication(nullptr);
  InstallFloatingPointHandler();
  std::raise(SIGFPE);
  SUCCEED();
}

volatile int zeroDivisor = 0;
volatile int quotient = 0;
void DivideByZero() {
  quotient = 7 / zeroDivisor;
}

TEST(SignalsDeathTest, HardwareTrapEndsTheProcessInsteadOfLooping) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InstallFloatingPointHandler();
        DivideByZero();
      },
      ::testing::ExitedWithCode(103), "");
  EXPECT_EQ(quotient, 0);
}

}  // namespace
}  // namespace hydmo
