#include "app/signal_handlers.h"

#include <gtest/gtest.h>

#include <csignal>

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
