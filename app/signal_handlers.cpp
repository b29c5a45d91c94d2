#include "app/signal_handlers.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

#include "app/application.h"
#include "core/exit_code.h"
#include "core/platform.h"
#include "core/signals.h"

namespace hydmo {

Application* volatile CurrentApplication = nullptr;
volatile std::sig_atomic_t TerminationRequested = 0;

namespace {

void WriteText(const char* text) {
  // write(2) is async-signal-safe; a short write of these texts is acceptable.
  ssize_t ignored = ::write(STDOUT_FILENO, text, std::strlen(text));
  (void)ignored;
}

void FloatingPointAction(int signalNumber, siginfo_t* info, void*) {
  if (info != nullptr && info->si_code > 0) {
    // A hardware trap (integer division by zero and the like): returning would
    // re-execute the faulting instruction for ever, so the process ends here.
    WriteText("floating point error\n");
    WriteText("FATAL: arithmetic trap in the computation; program aborted with exit code 103\n");
    ::_exit(ProcessExitStatus(exit_codes::kConstructorException));
  }
  OnFloatingPointSignal(signalNumber);
}

}  // namespace

void SetCurrentApplication(Application* app) {
  CurrentApplication = app;
  SetInterruptHandler(app != nullptr ? OnInterruptSignal : nullptr);
}

void OnInterruptSignal(int) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, nullptr);
  Application* app = CurrentApplication;
  if (app != nullptr && app->CommandCode == 0) {
    app->CommandCode = 1;
    WriteText("\nCntr-C pressed! please wait...\n\n");
  }
}

void OnFloatingPointSignal(int) {
  Application* app = CurrentApplication;
  if (app == nullptr) return;
  volatile std::sig_atomic_t* unsaturatedZone =
      app->FloatingPointFlags[kFloatingPointUnsaturatedZone];
  if (unsaturatedZone == nullptr || *unsaturatedZone != 0) return;
  for (volatile std::sig_atomic_t* flag : app->FloatingPointFlags)
    if (flag != nullptr) *flag = 1;
  WriteText("floating point error\n");
}

void OnTerminateSignal(int) {
  if (TerminationRequested != 0) return;
  TerminationRequested = 1;
  WriteText("\nSIGTERM received: the run ends after this step, its files complete\n\n");
}

void InstallTerminateHandler() {
  struct sigaction action {};
  action.sa_handler = OnTerminateSignal;
  // A console write or a menu read interrupted by the signal goes on; the loops that wait
  // look at the flag themselves.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
}

void InstallFloatingPointHandler() {
  struct sigaction action {};
  action.sa_sigaction = FloatingPointAction;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGFPE, &action, nullptr);
}

}  // namespace hydmo
