#include "core/signals.h"

namespace hydmo {

namespace {

// Written by the driver between runs, read by the file writers of its run.
volatile SignalHandler runInterruptHandler = nullptr;

void SetAction(int signalNumber, SignalHandler handler) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // A console write blocked on a full pipe must go on after the handler: failed with
  // EINTR it would put the console stream into its error state and lose every later line.
  action.sa_flags = SA_RESTART;
  sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void SetInterruptHandler(SignalHandler handler) {
  runInterruptHandler = handler;
}

void InstallInterruptHandler() {
  const SignalHandler handler = runInterruptHandler;
  SetAction(SIGINT, handler != nullptr ? handler : SIG_IGN);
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
  if (runInterruptHandler != nullptr)
    InstallInterruptHandler();
  else if (saved_)
    sigaction(SIGINT, &previous_, nullptr);
}

}  // namespace hydmo
