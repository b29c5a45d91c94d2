// Grid files finished in the background. A writer builds the whole content of a file in
// memory and hands it over with the open file; with background writing on, writer threads
// write it in one write and close it while the run goes on, so that the system's copying
// of the bytes neither holds up the step nor waits for the other files. The run turns it
// on and waits for the files wherever they must be complete: at the end of every step,
// before a grid file is read, before a file of the same name is made again, and before
// the process ends.
#pragma once

#include <cstdio>
#include <string>

namespace hydmo {

class DiagnosticsStream;

// Writes content to the open file (made by the caller, without buffer of its own) in one
// write and closes it: in the background when that is on, else here and now. A failure
// is reported as the writers always reported it, now or by the next WaitForOutputFiles.
void FinishOutputFile(std::FILE* file, const std::string& name, std::string content,
                      DiagnosticsStream* diagnostics);
// The same for a piece of a file that others write as well: content goes to the byte
// offset in the file (opened without truncation by the caller).
void FinishOutputFileAt(std::FILE* file, const std::string& name, std::string content,
                        long long offset, DiagnosticsStream* diagnostics);
// Turns background writing on or off. Turning it off waits for the files in flight and
// throws nothing (a failure among them waits for the next WaitForOutputFiles).
void WriteOutputFilesInBackground(bool on);
// Waits until every file handed over is written and closed. The first failure among them
// gets its FATAL entry and its exit code is thrown: "FATAL: write error <name> ! (18)"
// with 18, or "FATAL: error closing <name>" with 27.
void WaitForOutputFiles();
// Waits until no file of this name is in flight.
void WaitForOutputFile(const std::string& name);

// The FATAL entry of a failed write of a file and the exit code 18 thrown.
[[noreturn]] void ReportFileWriteError(DiagnosticsStream* diagnostics, const std::string& file,
                                       int code);

}  // namespace hydmo
