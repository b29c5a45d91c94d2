// The one message channel of a process: the console of process 0 and the
// diagnostics file (Diag XML 1.2). A message is a chain of pieces ended by
// the marker "[end-entry]"; its first text may carry a level prefix.
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <iomanip>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace hydmo {

// Level of a message, taken from the prefix of its first text.
enum DiagnosticLevel : int {
  kFatal = 0,
  kError = 1,
  kWarning = 2,
  kInfo = 3,
  kDebug = 4,
  kSkip = 5,
};

// The end marker of every entry.
inline constexpr const char* kEndEntry = "[end-entry]";

// Standard output held line by line: text waits until its line is complete and then goes
// out in one write, so that a line costs one system call and the lines of processes that
// share a console (under mpiexec) never mix within a line. A flush (std::flush, or before
// the process waits for input or a file, or ends) sends what is held of an unfinished
// line as well.
class LineBufferedOutput : public std::streambuf {
 public:
  LineBufferedOutput() = default;
  ~LineBufferedOutput() override;
  LineBufferedOutput(const LineBufferedOutput&) = delete;
  LineBufferedOutput& operator=(const LineBufferedOutput&) = delete;

 protected:
  // Sends text on: whole lines, or after a flush the rest. Writes to standard output
  // (after whatever the C library holds for it, so that the order stays).
  virtual void WriteOut(const char* text, std::size_t size);

  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize size) override;
  int sync() override;

 private:
  void SendCompleteLines();
  std::string held_;
};

// The console of this process: standard output through a LineBufferedOutput. Text that
// the process writes to standard output in other ways goes out at once, so a writer that
// mixes both flushes this one first.
std::ostream& ProcessConsole();

class DiagnosticsStream {
 public:
  // Queries the MPI world communicator for the process number and count
  // (process 0 of 1 when MPI is not running) and writes to the ProcessConsole.
  DiagnosticsStream(const std::string& fileName, int maxLevel);
  // For embedding and tests: explicit process number, count and console. On processes
  // other than 0, FATAL and ERROR entries go to errorConsole (the console when null).
  DiagnosticsStream(const std::string& fileName, int maxLevel, int rank, int size,
                    std::ostream* console, std::ostream* errorConsole = nullptr);
  ~DiagnosticsStream();

  DiagnosticsStream(const DiagnosticsStream&) = delete;
  DiagnosticsStream& operator=(const DiagnosticsStream&) = delete;

  // ---- failures found by one process alone ----
  // A process other than 0 that fails alone has no diagnostics file, and the others may be
  // waiting for it; process 0 listens for such failures on a thread of its own and records
  // them in its file before it ends the job, so that the file tells why the job ended.

  // Collective over the world communicator (every process calls it once, after MPI
  // started with MPI_THREAD_MULTIPLE; otherwise, or on one process, nothing listens).
  // endJob ends the job with an exit code (default: MPI abort of the world).
  void WatchOtherProcesses(std::function<void(int code)> endJob = {});
  // Process 0 stops listening (called by Finish, and before MPI is finalised). Every
  // process must have ended its runs by then: a later failure would find nobody.
  void StopWatching();
  // On a process other than 0: hands its FATAL entries and the code to process 0. False
  // when nobody listens; the caller then ends the job itself.
  bool HandFailureToProcessZero(int code);
  // On process 0: writes the FATAL entries of another process to the file, each headed
  // by that process's console prefix "(mpi-rank NN) ".
  void RecordEntriesOfProcess(int rank, const std::vector<std::string>& entries);
  // The FATAL entries this process (other than 0) has written, without their prefix.
  std::vector<std::string> FatalEntries() const;
  // How long process 0 leaves a reported failure to its own failure path (the failure
  // may have been found by every process at once, process 0 among them) before it
  // records the report and ends the job; and how long a failing process waits for that
  // end before it ends the job itself.
  static constexpr std::chrono::milliseconds kGraceForProcessZero{1000};
  static constexpr std::chrono::milliseconds kWaitForTheEnd{30000};

  DiagnosticsStream& operator<<(int value) { return WriteValue(value); }
  DiagnosticsStream& operator<<(long value) { return WriteValue(value); }
  DiagnosticsStream& operator<<(long long value) { return WriteValue(value); }
  DiagnosticsStream& operator<<(unsigned value) { return WriteValue(value); }
  DiagnosticsStream& operator<<(unsigned long value) { return WriteValue(value); }
  DiagnosticsStream& operator<<(double value) { return WriteValue(value); }
  DiagnosticsStream& operator<<(const std::string& text);
  DiagnosticsStream& operator<<(const char* text);
  DiagnosticsStream& operator<<(char c);

  // Manipulators stay in force on both streams until changed.
  DiagnosticsStream& operator<<(std::ios_base& (*manip)(std::ios_base&));
  DiagnosticsStream& operator<<(decltype(std::setw(0)) manip) { return Apply(manip); }
  DiagnosticsStream& operator<<(decltype(std::setprecision(0)) manip) { return Apply(manip); }
  DiagnosticsStream& operator<<(decltype(std::setfill(' ')) manip) { return Apply(manip); }

  // Writes the finish line and the closing tag and closes the file (once).
  void Finish();
  // Sends what the console holds of an unfinished line (the process is about to wait for
  // input or a file, or to end): complete lines go out by themselves.
  void FlushConsole();

  int Rank() const { return rank_; }
  int Size() const { return size_; }
  const std::string& FileName() const { return fileName_; }
  int MaxLevel() const { return maxLevel_; }

  // The name of the diagnostics file of a process: the name up to its last '.',
  // then "_", the process number and ".xml".
  static std::string ProcessFileName(const std::string& name, int rank);

  // The file form of a text: XML entities, line ends as ';', no other control
  // bytes or invalid UTF-8, runs of three or more '-' shortened to "--".
  static std::string EscapeForFile(std::string_view text);

 private:
  void Open(const std::string& fileName);
  // Keeps the entry state; returns the file form of the text (empty without one).
  std::string BuildEntry(std::string_view text, bool isText);
  void CloseOpenLine();
  // Flushes the file with the closing tag after its last line and stands before the tag,
  // which the next line overwrites.
  void FlushWithClosingTag();
  bool FileGood() const { return rank_ == 0 && file_.is_open() && file_.good(); }

  // Processes other than 0 have no console: their FATAL and ERROR entries are kept
  // here and written to the error console at the entry's end, so that a failure found
  // on one process alone is never silent.
  void KeepForErrorConsole(std::string_view text);
  template <class T>
  void KeepValueForErrorConsole(const T& value) {
    if (rank_ != 0 && level_ <= kError) pending_ << value;
  }

  template <class T>
  DiagnosticsStream& WriteValue(const T& value) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (rank_ == 0) *console_ << value;
    BuildEntry({}, false);
    KeepValueForErrorConsole(value);
    if (FileGood() && !suppressed_) file_ << value;
    return *this;
  }
  template <class M>
  DiagnosticsStream& Apply(const M& manip) {
    const std::lock_guard<std::mutex> lock(mutex_);
    *console_ << manip;
    file_ << manip;
    pending_ << manip;
    return *this;
  }
  DiagnosticsStream& WriteText(const char* text);
  void WriteEntriesOfProcess(int rank, const std::vector<std::string>& entries);
  void FinishFile();
  // The listening thread of process 0.
  void Watch();

  int rank_ = 0;
  int size_ = 1;
  std::ofstream file_;
  std::ostream* console_;
  std::ostream* errorConsole_;
  std::ostringstream pending_;  // entry text kept for the error console
  bool start_ = true;
  bool suppressed_ = false;
  int level_ = 0;
  std::string lastFileText_;
  std::string fileName_;
  int maxLevel_ = kDebug;
  bool finished_ = false;

  // Guards everything above: the listening thread writes to the file as well.
  mutable std::mutex mutex_;
  std::vector<std::string> fatalEntries_;  // processes other than 0: their FATAL entries
  bool ownFailure_ = false;                // process 0 has written a FATAL entry

  // The communicator of the failure reports and, on process 0, the listening thread.
  struct FailureWatch;
  std::unique_ptr<FailureWatch> watch_;
};

// Collective: every process passes the exit code with which it fails (0 when it does not)
// and receives the largest. When the first process that failed with it is not process 0,
// its FATAL entries go to process 0's diagnostics file, so that the file names the fault
// found elsewhere.
int AgreeOnExitCode(DiagnosticsStream* diag, int code);

}  // namespace hydmo
