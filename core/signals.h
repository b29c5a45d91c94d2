// SIGINT and SIGFPE handling. The handlers only store plain flags in the run
// that is current; the time loop and the sub-models act on them later.
#pragma once

#include <csignal>

namespace hydmo {

class ModellApplication;

// The run being performed, or none between runs. Set by the process entry.
extern ModellApplication* volatile CurrentApplication;

void OnInterruptSignal(int signalNumber);
void OnFloatingPointSignal(int signalNumber);

// Installs OnInterruptSignal for SIGINT (again).
void InstallInterruptHandler();
// Installs OnFloatingPointSignal for SIGFPE.
void InstallFloatingPointHandler();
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
