// The files a run reads. No output of a run may replace one of them: a run whose outputs
// land beside its inputs (an output directory left out or misspelt, an output named like
// an input) would otherwise overwrite the grids it started from. Readers note the files
// they open; writers ask before they create a file, and the driver checks every output the
// run will write under a name of its own before the first step.
#pragma once

#include <string>

namespace hydmo {

class DiagnosticsStream;

// Starts the ledger of a run (forgetting an earlier run's) and ends it; outside a run
// nothing is noted and no file counts as an input.
void BeginRunFiles();
void EndRunFiles();

// Notes that the run reads the file at path (a file that does not exist is not noted);
// use says how, for the messages ("grid file of groundwater_flow").
void NoteInputFile(const std::string& path, const std::string& use);

// The use of the input that path names (the same file, however its name is spelt), or
// empty when path is no input of the run.
std::string InputUseOf(const std::string& path);

// When path is an input of the run: FATAL naming the file with both uses and exit code 26
// (an output file cannot be created). Nothing has been written to it then.
void RefuseOverwritingInput(DiagnosticsStream* diagnostics, const std::string& path,
                            const std::string& outputUse);

// The FATAL text of RefuseOverwritingInput, for callers that report it themselves.
std::string OverwritingInputText(const std::string& path, const std::string& outputUse,
                                 const std::string& inputUse);

}  // namespace hydmo
