#include "app/entry.h"

#include <mpi.h>
#include <omp.h>
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>

#include "app/application.h"
#include "app/signal_handlers.h"
#include "config.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/platform.h"
#include "core/signals.h"

namespace hydmo {

std::string UpperCaseString(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

namespace {

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

int LevelFromName(const std::string& name) {
  const std::string upper = UpperCaseString(name);
  if (upper == "FATAL") return kFatal;
  if (upper == "ERROR") return kError;
  if (upper == "WARNING") return kWarning;
  if (upper == "INFO") return kInfo;
  return kDebug;
}

// The version text with every '$' removed (version control keywords leave them).
std::string VersionText() {
  std::string text = std::string("Hydmo ") + kHydmoVersion + " (MPI edition), last change " +
                     kHydmoLastChange + ", built " + kHydmoBuildStamp;
  std::string out;
  for (char c : text)
    if (c != '$') out += c;
  return out;
}

void WriteBanner(DiagnosticsStream& diag) {
  diag << std::string(76, '-').c_str() << kEndEntry;
  diag << "Hydmo-KLV (MPI) " << kEndEntry;
  diag << "64-bit Version on Linux " << kEndEntry;
  diag << "Version: " << VersionText() << kEndEntry;
  diag << "\n  Hydmo - a spatially distributed hydrological model"
          "\n  water balance, snow, soil water and heat, groundwater and river routing"
          "\n  on regular raster grids, with MPI bands of rows and OpenMP threads"
          "\n"
          "\n  developed and maintained by the Hydmo developers"
          "\n  free to use for hydrological research and practice"
          "\n  questions and reports: see the README of the Hydmo sources"
          "\n"
       << std::string(75, '-').c_str() << kEndEntry;
}

void Announce(DiagnosticsStream& diag, int rank, int size) {
  if (rank == 0) {
    diag << "\n this is the MPI-Version of Hydmo, here is instance " << rank + 1 << " of " << size
         << kEndEntry;
  } else {
    // The console lines of the other processes carry their number.
    std::printf("\n(mpi-rank %02d)  this is the MPI-Version of Hydmo, here is instance %d of %d\n",
                rank, rank + 1, size);
  }
  int threadCount = 0;
  // The threads print directly: what the console holds goes first.
  diag.FlushConsole();
#pragma omp parallel default(none) shared(threadCount, rank)
  PrintOpenMPThreads(&threadCount, &rank);
  std::fflush(nullptr);
}

void WriteUsage(DiagnosticsStream& diag) {
  // The program as it is built, and every option the command line takes.
  diag << "FATAL: \nusage: hydmo <1-st cntrl-file> [<2-nd cntrl-file> ... [n-th cntrl-file]] "
          "[-diagfile:<diagnostics_file>] [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>] "
          "[-mode:routing] [-dumpmode[:N] [-closeAfterDump|-repairAfterDump]]\n"
       << kEndEntry;
  diag << "INFO: \n-diagfile: the name of the diagnostics file (process 0 writes <name without "
          "its extension>_0.xml; default Hydmo_Diag_0.xml)"
       << "\n-diaglevel: the least severe messages the diagnostics file keeps (default DEBUG: all)"
       << "\n-mode:routing: only the channel routing runs, on the runoff of an earlier run"
       << "\n-dumpmode: if soil moisture or soil temperatures or hydraulic head (all in "
          "Richards approach only) leave the expected range, a dumpfile is written containing the "
          "actual internal registers (can be used for debugging) "
       << "\n-dumpmode:N: at most N events write dumpfiles on each process (0: no limit)"
       << "\n-closeAfterDump: Hydmo stops the program execution immediately (usefull to prevent "
          "the hard disk from being filled up with dumpfiles)"
       << "\n-repairAfterDump: let Hydmo try to repair the unexpected results, e.g. a soil "
          "temperature that is higher or lower than that of both neighboring soil layers will be "
          "set to the maxumum/minimum of the neighboring layers etc. Although the error is "
          "repaired it may well happen that the hard disk is flooded with other dump files."
       << kEndEntry;
}

// Ends the job after a fatal code. A single process knows its code: it finalises MPI
// and returns the code, so the process manager reports exactly that status (an end
// without MPI_Finalize is sometimes reported as 1). With several processes only this
// one may know the code, so it ends them all with MPI abort.
int EndAfterFailure(std::unique_ptr<DiagnosticsStream>& diag, int code) {
  *diag << "FATAL: Exception " << code << " caught at top level!" << kEndEntry;
  *diag << "FATAL: Program aborted with exit code " << code << kEndEntry;
  const int rank = diag->Rank();
  std::fflush(nullptr);
  // Another process hands its failure to process 0, which writes it to its diagnostics
  // file and ends the job (the failure may be this process's alone, with the others
  // waiting for it; or every process's, process 0's own path then ending the job).
  const bool handed = rank != 0 && diag->HandFailureToProcessZero(code);
  diag.reset();
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  if (size == 1) {
    MPI_Finalize();
    return code;
  }
  if (handed) {
    // Only should process 0 not end the job does this process end it.
    const auto until = std::chrono::steady_clock::now() + DiagnosticsStream::kWaitForTheEnd;
    while (std::chrono::steady_clock::now() < until) SleepMilliseconds(100);
  } else {
    // Without anybody listening, process 0 gets a moment to write its own messages and
    // end the job, so that the user sees why. Process 0 itself waits a moment, so that
    // the process manager forwards its last console lines before the abort tears the
    // job down.
    SleepMilliseconds(rank == 0 ? 500 : 1500);
  }
  MPI_Abort(MPI_COMM_WORLD, code);
  std::_Exit(ProcessExitStatus(code));
}

}  // namespace

ProcessOptions ScanOptions(int argc, const char* const* argv) {
  ProcessOptions options;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (StartsWith(arg, "-diaglevel:")) {
      options.diagLevelPosition = i;
      options.maxLevel = LevelFromName(arg + 11);
    } else if (StartsWith(arg, "-diagfile:")) {
      options.diagFilePosition = i;
      options.diagFileName = arg + 10;
    } else if (StartsWith(arg, "-mode:")) {
      options.modePosition = i;
    }
  }
  return options;
}

std::vector<int> ControlFilePositions(int argc, const char* const* argv,
                                      const ProcessOptions& options) {
  std::vector<int> positions;
  for (int i = 1; i < argc; ++i) {
    if (i == options.diagLevelPosition || i == options.diagFilePosition ||
        i == options.modePosition)
      continue;
    const char* arg = argv[i];
    if (std::strstr(arg, "-dumpmode") || std::strstr(arg, "-closeAfterDump") ||
        std::strstr(arg, "-repairAfterDump"))
      continue;
    positions.push_back(i);
  }
  return positions;
}

void PrintOpenMPThreads(int* threadCount, const int* processNumber) {
  const int thread = omp_get_thread_num();
  // The console lines of the other processes carry their number.
  char prefix[32] = "";
  if (*processNumber != 0) std::snprintf(prefix, sizeof prefix, "(mpi-rank %02d) ", *processNumber);
  std::printf("%sThis is OpenMP thread %d\n", prefix, thread);
#pragma omp barrier
  if (thread == 0) {
    *threadCount = omp_get_num_threads();
    std::printf("%s*** There are %d OpenMP threads total for MPI process %d\n", prefix,
                *threadCount, *processNumber);
  }
}

int RunProcess(int argc, char** argv) {
  StartWithSleepingThreadWaits(argv);
  // SIGINT goes to the main thread alone: the threads of MPI and OpenMP, started below,
  // inherit it blocked. The handshake on the command code relies on that.
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
  // Threads: process 0 listens for the failures of the others on a thread of its own.
  int threadLevel = MPI_THREAD_SINGLE;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &threadLevel);
  int rank = 0;
  int size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  MPI_Barrier(MPI_COMM_WORLD);

  const ProcessOptions options = ScanOptions(argc, argv);
  std::unique_ptr<DiagnosticsStream> diag;
  try {
    diag = std::make_unique<DiagnosticsStream>(options.diagFileName, options.maxLevel);
  } catch (const ExitCode& e) {
    ProcessConsole().flush();
    // Without a stream there is nothing to finish; a single process ends in order.
    if (size == 1) {
      MPI_Finalize();
      return e.code;
    }
    MPI_Abort(MPI_COMM_WORLD, e.code);
    return e.code;
  }
  diag->WatchOtherProcesses();
  SetCurrentApplication(nullptr);
  InstallTerminateHandler();
  // mpiexec passes the first Ctrl-C on to every process. Before a run polls for it, a
  // press must not end the process by the default action (the job would report success
  // and leave the diagnostics file unclosed); until then it is ignored.
  InstallInterruptHandler();

  int processExitCode = exit_codes::kNormalEnd;
  try {
    WriteBanner(*diag);
    Announce(*diag, rank, size);
    pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
    if (argc < 2) {
      WriteUsage(*diag);
      ThrowExitCode(exit_codes::kNoControlFile);
    }
    for (int position : ControlFilePositions(argc, argv, options)) {
      // After SIGTERM no further run starts; every process agrees, so none waits for
      // another in a run it began alone.
      int terminated = TerminationRequested != 0 ? 1 : 0;
      MPI_Allreduce(MPI_IN_PLACE, &terminated, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
      if (terminated != 0) {
        *diag << "WARNING: SIGTERM received: the run of " << std::string(argv[position])
              << " is not started" << kEndEntry;
        processExitCode = exit_codes::kEndedOnRequest;
        continue;
      }
      auto app = std::make_unique<Application>(diag.get(), argc, argv, position);
      SetCurrentApplication(app.get());
      processExitCode = exit_codes::kNormalEnd;
      InstallInterruptHandler();
      InstallFloatingPointHandler();
      processExitCode = app->run();
      app->ClearMemory();
      SetCurrentApplication(nullptr);
      app.reset();
    }
  } catch (const ExitCode& e) {
    SetCurrentApplication(nullptr);
    return EndAfterFailure(diag, e.code);
  } catch (const std::exception& e) {
    SetCurrentApplication(nullptr);
    *diag << "FATAL: unexpected error: " << std::string(e.what()) << kEndEntry;
    return EndAfterFailure(diag, exit_codes::kConstructorException);
  } catch (...) {
    SetCurrentApplication(nullptr);
    *diag << "FATAL: unexpected error of unknown type" << kEndEntry;
    return EndAfterFailure(diag, exit_codes::kConstructorException);
  }

  *diag << "exitcode " << processExitCode << kEndEntry;
  *diag << "o.k.\n\nthe end." << kEndEntry;
  // Process 0 listens until every process has ended its runs: one that fails later
  // would wait for it in vain.
  if (size > 1) MPI_Barrier(MPI_COMM_WORLD);
  diag->StopWatching();
  if (size > 1 && processExitCode != exit_codes::kNormalEnd) {
    // After mpiexec passed on a Ctrl-C it may report a process that exited with 99 as a
    // success; an abort carries the code reliably.
    diag.reset();
    AbortJobInOrder(processExitCode);
  }
  MPI_Finalize();
  diag.reset();
  return processExitCode;
}

}  // namespace hydmo
