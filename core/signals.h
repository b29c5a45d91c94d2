// SIGINT handling around file writes. The driver hands core the handler of the run
// it performs; the file writers keep Ctrl-C away while they write and put that
// handler back afterwards.
#pragma once

#include <csignal>

namespace hydmo {

using SignalHandler = void (*)(int);

// The SIGINT handler of the run being performed, or null between runs. Set by the
// driver when a run starts and cleared when it ends.
void SetInterruptHandler(SignalHandler handler);

// Installs the handler set by SetInterruptHandler for SIGINT (again); with none set,
// SIGINT is ignored (there is no run to act on).
void InstallInterruptHandler();
// Sets SIGINT back to the system's default action.
void RestoreDefaultInterruptHandler();

// Keeps SIGINT ignored while a file is written, so that Ctrl-C never leaves it
// half written. Afterwards the program's handler is installed again while a run
// is current; otherwise the disposition found at the start is restored.
class InterruptShield {
 public:
  InterruptShield();
  ~InterruptShield();
  InterruptShield(const InterruptShield&) = delete;
  InterruptShield& operator=(const InterruptShield&) = delete;

 private:
  struct sigaction previous_ {};
  bool saved_ = false;
};

}  // namespace hydmo
