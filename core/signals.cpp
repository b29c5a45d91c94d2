#include "core/signals.h"

#include <unistd.h>

#include <cstring>

#include "core/exitcode.h"
#include "core/modapuzr.h"
#include "core/platform.h"

namespace hydmo {

ModellApplication* volatile CurrentApplication = nullptr;

namespace {

void WriteText(const char* text) {
  // write(2) is async-signal-safe; a short write of these texts is acceptable.
  ssize_t ignored = ::write(STDOUT_FILENO, text, std::strlen(text));
  (void)ignored;
}

void SetAction(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
}

void FloatingPointAction(int signalNumber, siginfo_t* info, void*) {
  if (info != nullptr && info->si_code > 0) {
    // A hardware trap (integer division by zero and the like): returning would
    // re-execute the faulting instruction for ever, so the process ends here.
    WriteText("floating point error\n");
    WriteText("FATAL: arithmetic trap in the computation; program aborted with exit code 103\n");
    ::_exit(ProcessExitStatus(exitcodes::kConstructorException));
  }
  OnFloatingPointSignal(signalNumber);
}

}  // namespace

void OnInterruptSignal(int) {
  SetAction(SIGINT, SIG_IGN);
  ModellApplication* app = CurrentApplication;
  if (app != nullptr && app->CommandCode == 0) {
    app->CommandCode = 1;
    WriteText("\nCntr-C pressed! please wait...\n\n");
  }
}

void OnFloatingPointSignal(int) {
  ModellApplication* app = CurrentApplication;
  if (app == nullptr) return;
  volatile std::sig_atomic_t* unsatzon = app->FloatingPointFlags[kFloatingPointUnsatzon];
  if (unsatzon == nullptr || *unsatzon != 0) return;
  for (volatile std::sig_atomic_t* flag : app->FloatingPointFlags)
    if (flag != nullptr) *flag = 1;
  WriteText("floating point error\n");
}

void InstallInterruptHandler() {
  SetAction(SIGINT, OnInterruptSignal);
}

void InstallFloatingPointHandler() {
  struct sigaction action {};
  action.sa_sigaction = FloatingPointAction;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGFPE, &action, nullptr);
}

void RestoreDefaultInterruptHandler() {
  SetAction(SIGINT, SIG_DFL);
}

InterruptShield::InterruptShield() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  saved_ = sigaction(SIGINT, &ignore, &previous_) == 0;
}

InterruptShield::~InterruptShield() {
  if (CurrentApplication != nullptr)
    InstallInterruptHandler();
  else if (saved_)
    sigaction(SIGINT, &previous_, nullptr);
}

}  // namespace hydmo
