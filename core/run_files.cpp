/*
 * Keeps a process-wide table of input files keyed by device and inode, and refuses an output path
 * that leads to one of them. Between BeginRunFiles and EndRunFiles, NoteInputFile fills the table
 * and InputUseOf looks a path up; RefuseOverwritingInput turns a match into a FATAL entry and a
 * thrown exit code. One mutex guards the table and its open flag.
 */
#include "core/run_files.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <utility>

#include "core/diagnostics.h"
#include "core/exit_code.h"

namespace hydmo {

namespace {

// A file by its device and inode: two names of one file (a relative and an absolute path,
// a link) are the same input.
using FileIdentity = std::pair<dev_t, ino_t>;

struct Ledger {
  std::mutex mutex;
  bool open = false;
  std::map<FileIdentity, std::string> inputs;
};

Ledger& TheLedger() {
  static Ledger ledger;
  return ledger;
}

bool IdentityOf(const std::string& path, FileIdentity& identity) {
  struct stat status {};
  // stat follows symbolic links, so a link yields the identity of its target. A path that does not
  // exist has no identity, so an output yet to be created matches no input.
  if (path.empty() || ::stat(path.c_str(), &status) != 0) return false;
  identity = {status.st_dev, status.st_ino};
  return true;
}

}  // namespace

void BeginRunFiles() {
  Ledger& ledger = TheLedger();
  std::lock_guard<std::mutex> lock(ledger.mutex);
  // Clearing here as well as at the end lets a run start with an empty table even if the earlier
  // one never reached EndRunFiles.
  ledger.inputs.clear();
  ledger.open = true;
}

void EndRunFiles() {
  Ledger& ledger = TheLedger();
  std::lock_guard<std::mutex> lock(ledger.mutex);
  ledger.inputs.clear();
  ledger.open = false;
}

void NoteInputFile(const std::string& path, const std::string& use) {
  Ledger& ledger = TheLedger();
  std::lock_guard<std::mutex> lock(ledger.mutex);
  FileIdentity identity;
  if (!ledger.open || !IdentityOf(path, identity)) return;
  // The first use names the file: later reads of the same file add nothing.
  ledger.inputs.emplace(identity, path + " (" + use + ")");
}

std::string InputUseOf(const std::string& path) {
  Ledger& ledger = TheLedger();
  std::lock_guard<std::mutex> lock(ledger.mutex);
  FileIdentity identity;
  // The cheap tests come first, so no stat call is made when there is nothing to compare with.
  if (!ledger.open || ledger.inputs.empty() || !IdentityOf(path, identity)) return {};
  const auto found = ledger.inputs.find(identity);
  return found == ledger.inputs.end() ? std::string() : found->second;
}

std::string OverwritingInputText(const std::string& path, const std::string& outputUse,
                                 const std::string& inputUse) {
  return "FATAL: the output file " + path + " (" + outputUse +
         ") would overwrite an input of this run: " + inputUse +
         ". Outputs need a folder of their own (DefaultOutputDirectory in [output_interval]) "
         "or names of their own";
}

void RefuseOverwritingInput(DiagnosticsStream* diagnostics, const std::string& path,
                            const std::string& outputUse) {
  const std::string inputUse = InputUseOf(path);
  // A stored use contains at least the brackets around it, so an empty text can only mean no
  // match.
  if (inputUse.empty()) return;
  if (diagnostics != nullptr)
    *diagnostics << OverwritingInputText(path, outputUse, inputUse).c_str() << kEndEntry;
  ThrowExitCode(exit_codes::kOutputCreate);
}

}  // namespace hydmo
