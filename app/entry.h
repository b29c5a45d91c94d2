// Process entry: options, banner, one run per control file, exit code.
#pragma once

#include <string>
#include <vector>

namespace hydmo {

// What the option scan found.
struct ProcessOptions {
  int maxLevel = 4;           // DiagnosticLevel written to the file
  std::string diagFileName;   // empty: the stream's default name
  int diagLevelPosition = 0;  // argument positions of the last occurrences; 0 when absent
  int diagFilePosition = 0;
  int modePosition = 0;
};

// Every ASCII letter a..z in capitals; all other bytes unchanged.
std::string UpperCaseString(const std::string& text);

// Scans arguments 1..argc-1 for "-diaglevel:", "-diagfile:" and "-mode:" (case-sensitive
// prefixes; the last occurrence of each counts).
ProcessOptions ScanOptions(int argc, const char* const* argv);

// Positions of the arguments that name control files, in command-line order.
std::vector<int> ControlFilePositions(int argc, const char* const* argv,
                                      const ProcessOptions& options);

// Body of the OpenMP announcement region: thread 0 stores the thread count.
void PrintOpenMPThreads(int* threadCount, const int* processNumber);

// The whole life of a process of the MPI job; returns the exit code of the last run,
// or on a single process the code of the failure that ended it.
int RunProcess(int argc, char** argv);

}  // namespace hydmo
