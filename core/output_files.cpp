/*
 * Writes finished file contents either at once on the calling thread or through a queue served by
 * a few threads. FinishOutputFileAt packs the open file, its name and the content into a job; in
 * background mode Submit queues it and Run writes it, otherwise WriteAndClose runs in place and a
 * failure is thrown immediately. A background failure is only remembered, and the next wait for
 * all files throws it on the waiting thread. One process-wide Writer, created at first use, keeps
 * the queue, the byte count and that failure under its mutex.
 */
#include "core/output_files.h"

#include <pthread.h>
#include <sys/types.h>

#include <condition_variable>
#include <csignal>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/diagnostics.h"
#include "core/exit_code.h"

namespace hydmo {

namespace {

// Writer threads: the system copies the bytes of several files at once.
constexpr int kWriterThreads = 2;
// Bytes handed over and not yet written; beyond this a writer waits for room.
constexpr std::size_t kMostBytesInFlight = std::size_t{512} << 20;

struct Job {
  std::FILE* file = nullptr;
  std::string name;
  std::string content;
  DiagnosticsStream* diagnostics = nullptr;
  long long offset = -1;  // where content goes; -1: where the file stands
};

struct Failure {
  std::string name;
  int code = 0;  // 0: none
  DiagnosticsStream* diagnostics = nullptr;
};

// Writes and closes; the exit code of a failure, else 0.
int WriteAndClose(Job& job) {
  const std::size_t size = job.content.size();
  const bool placed =
      job.offset < 0 || ::fseeko(job.file, static_cast<off_t>(job.offset), SEEK_SET) == 0;
  // Empty content skips fwrite and counts as written; the file is still closed below.
  const bool written =
      placed && (size == 0 || std::fwrite(job.content.data(), 1, size, job.file) == size);
  // The close runs even after a failed seek or write, so the stream is released on every path. It
  // also flushes what stdio still buffers, so a full disk may show up only here.
  const bool closed = std::fclose(job.file) == 0;
  job.file = nullptr;
  if (!written) return exit_codes::kWriteError;
  if (!closed) return exit_codes::kOutputClose;
  return 0;
}

[[noreturn]] void Report(const Failure& failure) {
  if (failure.code == exit_codes::kOutputClose) {
    if (failure.diagnostics != nullptr)
      *failure.diagnostics << "FATAL: error closing " << failure.name << kEndEntry;
    ThrowExitCode(exit_codes::kOutputClose);
  }
  ReportFileWriteError(failure.diagnostics, failure.name, exit_codes::kWriteError);
}

class Writer {
 public:
  // Stopping drops no queued job: Run returns only when the queue is empty, so the joins last
  // until the remaining files are written.
  ~Writer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  bool Background() {
    std::lock_guard<std::mutex> lock(mutex_);
    return background_;
  }

  void SetBackground(bool on) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waiting before the switch keeps a later write on the calling thread from running beside an
    // older background write.
    if (!on) done_.wait(lock, [&] { return inFlight_.empty(); });
    background_ = on;
  }

  void Submit(Job job) {
    std::unique_lock<std::mutex> lock(mutex_);
    StartThreads();
    // Content larger than the whole limit is admitted once nothing else is in flight; without the
    // zero test it would wait for ever. With 400 MiB in flight, 200 MiB more waits for room under
    // the 512 MiB limit.
    done_.wait(lock,
               [&] { return bytes_ == 0 || bytes_ + job.content.size() <= kMostBytesInFlight; });
    bytes_ += job.content.size();
    // This is a count because several jobs may carry one name, such as pieces of one file; the
    // name is free when it falls to zero.
    ++inFlight_[job.name];
    queue_.push_back(std::move(job));
    wake_.notify_one();
  }

  // Waits for the files of name (all files when null); reports the first failure.
  void Wait(const std::string* name) {
    Failure failure;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock,
                 [&] { return name == nullptr ? inFlight_.empty() : inFlight_.count(*name) == 0; });
      // A wait for one name leaves the failure in place for the next wait for all files.
      if (name != nullptr || failure_.code == 0) return;
      failure = failure_;
      // Cleared before the throw, so that a later wait does not report the same failure again.
      failure_ = Failure{};
    }
    Report(failure);
  }

 private:
  void StartThreads() {
    if (!threads_.empty()) return;
    // The threads take no SIGINT: the handlers act on the main thread.
    sigset_t blocked;
    // A new thread inherits the signal mask of its creator, so SIGINT is blocked just around the
    // creation and the caller's mask is put back.
    sigset_t previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    for (int i = 0; i < kWriterThreads; ++i) threads_.emplace_back([this] { Run(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Job job = std::move(queue_.front());
      queue_.pop_front();
      // The lock is released during the write, so the other thread can write and callers can queue
      // more files.
      lock.unlock();
      const int code = WriteAndClose(job);
      lock.lock();
      // The first failure is kept until a wait takes it; later ones do not replace it.
      if (code != 0 && failure_.code == 0) failure_ = Failure{job.name, code, job.diagnostics};
      // WriteAndClose must leave content unchanged, since its size here has to match what Submit
      // added.
      bytes_ -= job.content.size();
      if (--inFlight_[job.name] == 0) inFlight_.erase(job.name);
      // Waiters want different things (room, one name, an empty queue), so all of them must wake
      // and test again.
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Job> queue_;
  std::map<std::string, int> inFlight_;  // files by name, queued or being written
  std::size_t bytes_ = 0;
  Failure failure_;
  bool background_ = false;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

Writer& TheWriter() {
  static Writer writer;
  return writer;
}

}  // namespace

void ReportFileWriteError(DiagnosticsStream* diagnostics, const std::string& file, int code) {
  if (diagnostics != nullptr)
    *diagnostics << "FATAL: write error " << file << " ! (" << code << ")" << kEndEntry;
  ThrowExitCode(exit_codes::kWriteError);
}

void FinishOutputFile(std::FILE* file, const std::string& name, std::string content,
                      DiagnosticsStream* diagnostics) {
  FinishOutputFileAt(file, name, std::move(content), -1, diagnostics);
}

void FinishOutputFileAt(std::FILE* file, const std::string& name, std::string content,
                        long long offset, DiagnosticsStream* diagnostics) {
  Job job{file, name, std::move(content), diagnostics, offset};
  Writer& writer = TheWriter();
  if (writer.Background()) {
    writer.Submit(std::move(job));
    return;
  }
  const int code = WriteAndClose(job);
  if (code != 0) Report(Failure{name, code, diagnostics});
}

void WriteOutputFilesInBackground(bool on) {
  TheWriter().SetBackground(on);
}

void WaitForOutputFiles() {
  TheWriter().Wait(nullptr);
}

void WaitForOutputFile(const std::string& name) {
  TheWriter().Wait(&name);
}

}  // namespace hydmo
