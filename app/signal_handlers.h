// SIGINT, SIGTERM and SIGFPE handlers that act on the run. They only store plain flags;
// the time loop and the sub-models act on them later.
#pragma once

#include <csignal>

namespace hydmo {

class Application;

// The run being performed, or none between runs. Set through SetCurrentApplication.
extern Application* volatile CurrentApplication;

// Makes app the current run (null: none) and hands core the SIGINT handler of a
// run while there is one, so that the file writers put it back after each write.
void SetCurrentApplication(Application* app);

void OnInterruptSignal(int signalNumber);
void OnFloatingPointSignal(int signalNumber);
// SIGTERM (what timeout(1), mpiexec passing it on and batch schedulers send): the run in
// progress ends after its step as by choice 1 of the cancel menu, with every file
// complete, and no later run of the command line starts.
void OnTerminateSignal(int signalNumber);

// Installs OnFloatingPointSignal for SIGFPE.
void InstallFloatingPointHandler();
// Installs OnTerminateSignal for SIGTERM (once, before the first run).
void InstallTerminateHandler();

// Set by OnTerminateSignal and never cleared: the process is to end.
extern volatile std::sig_atomic_t TerminationRequested;

}  // namespace hydmo
