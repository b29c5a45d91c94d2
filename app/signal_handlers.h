// SIGINT and SIGFPE handlers that act on the run. They only store plain flags in
// the run that is current; the time loop and the sub-models act on them later.
#pragma once

namespace hydmo {

class Application;

// The run being performed, or none between runs. Set through SetCurrentApplication.
extern Application* volatile CurrentApplication;

// Makes app the current run (null: none) and hands core the SIGINT handler of a
// run while there is one, so that the file writers put it back after each write.
void SetCurrentApplication(Application* app);

void OnInterruptSignal(int signalNumber);
void OnFloatingPointSignal(int signalNumber);

// Installs OnFloatingPointSignal for SIGFPE.
void InstallFloatingPointHandler();

}  // namespace hydmo
