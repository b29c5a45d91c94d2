#include "core/diagnostics.h"

#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "core/exit_code.h"
#include "core/platform.h"

namespace hydmo {

namespace {

constexpr std::string_view kMarker = "[end-entry]";
// Written after every finished line and overwritten by the next one, so that the file is
// a complete document whenever the process is killed between two entries.
constexpr std::string_view kClosingTag = "</Diag>\n";
constexpr std::string_view kDefaultName = "Hydmo_Diag.xml";
constexpr const char* kNamespace = "http://www.wldelft.nl/fews/PI";
constexpr const char* kSchemaInstance = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* kSchemaLocation =
    "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd";

struct Prefix {
  std::string_view text;
  int level;
};
// Order of the tests matters only for readability; the prefixes do not overlap.
constexpr Prefix kPrefixes[] = {{"FATAL: ", kFatal}, {"ERROR: ", kError}, {"WARNING: ", kWarning},
                                {"INFO: ", kInfo},   {"DEBUG: ", kDebug}, {"SKIP: ", kSkip}};

const Prefix* FindPrefix(std::string_view text) {
  for (const Prefix& p : kPrefixes)
    if (text.substr(0, p.text.size()) == p.text) return &p;
  return nullptr;
}

// Noncharacters: U+FDD0..U+FDEF and the last two code points of every plane. XML 1.0
// refuses U+FFFE and U+FFFF; the others are kept out of the file as well.
bool IsNoncharacter(unsigned cp) {
  return (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is invalid or
// encodes a surrogate (also the CESU form of a pair) or a noncharacter.
size_t Utf8Length(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  size_t n;
  unsigned min;
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) {
    n = 2;
    min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3;
    min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4;
    min = 0x10000;
  } else
    return 0;
  if (i + n > s.size()) return 0;
  unsigned cp = b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || IsNoncharacter(cp)) return 0;
  return n;
}

// Failure reports travel alone on their communicator.
constexpr int kFailureTag = 1;
// Process 0 looks for a report this often.
constexpr std::chrono::milliseconds kWatchInterval{50};
// A process keeps this many of its latest FATAL entries for process 0.
constexpr std::size_t kKeptFatalEntries = 16;

// The code, then the entries, each ended by a zero byte.
std::string EncodeFailure(int code, const std::vector<std::string>& entries) {
  std::string message = std::to_string(code);
  message.push_back('\0');
  for (const std::string& e : entries) {
    message += e;
    message.push_back('\0');
  }
  return message;
}

int DecodeFailure(const std::string& message, std::vector<std::string>& entries) {
  entries.clear();
  std::size_t start = message.find('\0');
  const int code = std::atoi(message.substr(0, start).c_str());
  while (start != std::string::npos && start + 1 < message.size()) {
    const std::size_t end = message.find('\0', start + 1);
    entries.push_back(message.substr(start + 1, end == std::string::npos ? end : end - start - 1));
    start = end;
  }
  return code;
}

std::string RankPrefix(int rank, char fill) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%2d", rank);
  std::string number = buffer;
  if (fill != ' ')
    for (char& c : number)
      if (c == ' ') c = fill;
  return "(mpi-rank " + number + ") ";
}

}  // namespace

std::string DiagnosticsStream::ProcessFileName(const std::string& name, int rank) {
  const auto dot = name.rfind('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  return stem + "_" + std::to_string(rank) + ".xml";
}

std::string DiagnosticsStream::EscapeForFile(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\n':
      case '\r':
        out += ';';
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) break;  // other control bytes
        if (const size_t n = Utf8Length(text, i); n > 1) {
          out.append(text.substr(i, n));
          i += n;
          continue;
        } else if (n == 0) {
          break;  // invalid UTF-8 or no XML character: dropped byte by byte
        }
        // A run of '-' keeps at most two.
        if (c == '-' && out.size() >= 2 && out[out.size() - 1] == '-' && out[out.size() - 2] == '-')
          break;
        out += c;
    }
    ++i;
  }
  return out;
}

// ---- console ----

LineBufferedOutput::~LineBufferedOutput() {
  if (!held_.empty()) WriteOut(held_.data(), held_.size());
}

void LineBufferedOutput::WriteOut(const char* text, std::size_t size) {
  std::fflush(stdout);
  while (size > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, text, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a console that cannot take the text loses it, as it would lose printf's
    }
    text += written;
    size -= static_cast<std::size_t>(written);
  }
}

void LineBufferedOutput::SendCompleteLines() {
  const std::size_t end = held_.rfind('\n');
  if (end == std::string::npos) return;
  WriteOut(held_.data(), end + 1);
  held_.erase(0, end + 1);
}

LineBufferedOutput::int_type LineBufferedOutput::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  held_.push_back(traits_type::to_char_type(c));
  if (c == '\n') SendCompleteLines();
  return c;
}

std::streamsize LineBufferedOutput::xsputn(const char* text, std::streamsize size) {
  if (size <= 0) return 0;
  held_.append(text, static_cast<std::size_t>(size));
  if (std::memchr(text, '\n', static_cast<std::size_t>(size)) != nullptr) SendCompleteLines();
  return size;
}

int LineBufferedOutput::sync() {
  if (!held_.empty()) {
    WriteOut(held_.data(), held_.size());
    held_.clear();
  }
  return 0;
}

std::ostream& ProcessConsole() {
  // At the end of the process the buffer sends what it still holds.
  static LineBufferedOutput buffer;
  static std::ostream console(&buffer);
  return console;
}

// ---- DiagnosticsStream ----

DiagnosticsStream::DiagnosticsStream(const std::string& fileName, int maxLevel)
    : console_(&ProcessConsole()), errorConsole_(&std::cerr), maxLevel_(maxLevel) {
  int initialised = 0;
  MPI_Initialized(&initialised);
  if (initialised) {
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
  }
  Open(fileName);
}

DiagnosticsStream::DiagnosticsStream(const std::string& fileName, int maxLevel, int rank, int size,
                                     std::ostream* console, std::ostream* errorConsole)
    : rank_(rank),
      size_(size),
      console_(console),
      errorConsole_(errorConsole != nullptr ? errorConsole : console),
      maxLevel_(maxLevel) {
  Open(fileName);
}

void DiagnosticsStream::Open(const std::string& fileName) {
  const std::string name = fileName.empty() ? std::string(kDefaultName) : fileName;
  fileName_ = ProcessFileName(name, rank_);
  if (rank_ != 0) return;
  const std::string prefix = RankPrefix(rank_, ' ');
  file_.open(fileName_, std::ios::out | std::ios::trunc);
  if (!file_.is_open()) {
    *console_ << prefix << "\n ----- Warning -----\n error opening diagnostics output file "
              << fileName_ << std::endl;
    *console_ << prefix
              << "\nusing default name Hydmo_Diag.xml in actual working directory\n "
                 "-------------------\n\n"
              << std::endl;
    file_.clear();
    fileName_ = std::string(kDefaultName);
    file_.open(fileName_, std::ios::out | std::ios::trunc);
    if (!file_.is_open()) {
      *console_ << prefix << "Error opening diagnostics output file " << fileName_ << std::endl;
      ThrowExitCode(exit_codes::kDiagnosticsFile);
    }
  }
  file_ << "<?xml version='1.0' encoding='UTF-8'?>\n"
        << "<Diag version=\"1.2\" xmlns=\"" << kNamespace << "\" \n"
        << "xmlns:xsi=\"" << kSchemaInstance << "\" \n"
        << "xsi:schemaLocation=\"" << kNamespace << " " << kSchemaLocation << "\">\n"
        << "\t<line level=\"3\" description= \"Hydmo start at " << LocalTimeStamp() << "\"/>\n";
  FlushWithClosingTag();
}

void DiagnosticsStream::FlushWithClosingTag() {
  file_ << kClosingTag;
  file_.flush();
  file_.seekp(-static_cast<std::streamoff>(kClosingTag.size()), std::ios::cur);
}

struct DiagnosticsStream::FailureWatch {
  MPI_Comm comm = MPI_COMM_NULL;  // failure reports, apart from all other messages
  std::function<void(int)> endJob;
  std::thread thread;
  std::mutex mutex;  // guards stop
  std::condition_variable wake;
  bool stop = false;
};

DiagnosticsStream::~DiagnosticsStream() {
  Finish();
}

void DiagnosticsStream::WatchOtherProcesses(std::function<void(int)> endJob) {
  int started = 0;
  MPI_Initialized(&started);
  if (size_ < 2 || !started || watch_ != nullptr) return;
  // Every process runs the same MPI library, so all of them take the same branch.
  int level = MPI_THREAD_SINGLE;
  MPI_Query_thread(&level);
  if (level < MPI_THREAD_MULTIPLE) return;
  watch_ = std::make_unique<FailureWatch>();
  MPI_Comm_dup(MPI_COMM_WORLD, &watch_->comm);
  watch_->endJob = endJob ? std::move(endJob) : [](int code) { MPI_Abort(MPI_COMM_WORLD, code); };
  if (rank_ == 0) watch_->thread = std::thread([this] { Watch(); });
}

void DiagnosticsStream::StopWatching() {
  if (watch_ == nullptr || !watch_->thread.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(watch_->mutex);
    watch_->stop = true;
  }
  watch_->wake.notify_all();
  watch_->thread.join();
}

void DiagnosticsStream::Watch() {
  using Clock = std::chrono::steady_clock;
  std::vector<std::string> entries;
  int code = 0;
  int from = -1;
  Clock::time_point reported;
  FailureWatch& w = *watch_;
  std::unique_lock<std::mutex> wake(w.mutex);
  for (;;) {
    if (w.wake.wait_for(wake, kWatchInterval, [&w] { return w.stop; })) return;
    if (from < 0) {
      int arrived = 0;
      MPI_Status status;
      MPI_Iprobe(MPI_ANY_SOURCE, kFailureTag, w.comm, &arrived, &status);
      if (!arrived) continue;
      int length = 0;
      MPI_Get_count(&status, MPI_CHAR, &length);
      std::string message(static_cast<std::size_t>(std::max(length, 0)), '\0');
      MPI_Recv(message.data(), length, MPI_CHAR, status.MPI_SOURCE, kFailureTag, w.comm,
               MPI_STATUS_IGNORE);
      code = DecodeFailure(message, entries);
      from = status.MPI_SOURCE;
      reported = Clock::now();
    }
    // When this process fails as well, its own failure path writes the file and ends the
    // job (and stops this thread); only should it not come to that end, this thread does.
    const auto waited = Clock::now() - reported;
    bool ownFailure = false;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ownFailure = ownFailure_ || finished_;
    }
    if (waited < kGraceForProcessZero || (ownFailure && waited < kWaitForTheEnd)) continue;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      WriteEntriesOfProcess(from, entries);
      FinishFile();
    }
    wake.unlock();
    w.endJob(code);
    return;
  }
}

bool DiagnosticsStream::HandFailureToProcessZero(int code) {
  if (rank_ == 0 || watch_ == nullptr) return false;
  const std::string message = EncodeFailure(code, FatalEntries());
  MPI_Send(message.data(), static_cast<int>(message.size()), MPI_CHAR, 0, kFailureTag,
           watch_->comm);
  return true;
}

std::vector<std::string> DiagnosticsStream::FatalEntries() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return fatalEntries_;
}

void DiagnosticsStream::RecordEntriesOfProcess(int rank, const std::vector<std::string>& entries) {
  const std::lock_guard<std::mutex> lock(mutex_);
  WriteEntriesOfProcess(rank, entries);
}

void DiagnosticsStream::WriteEntriesOfProcess(int rank, const std::vector<std::string>& entries) {
  if (!FileGood() || entries.empty()) return;
  // An entry of this process still open gets its line closed; its further pieces start
  // a line of their own.
  CloseOpenLine();
  start_ = true;
  std::string lines;
  for (const std::string& e : entries) {
    lines += "\t<line level=\"0\" description= \"";
    lines += EscapeForFile(RankPrefix(rank, '0') + e);
    lines += "\"/>\n";
  }
  file_.write(lines.data(), static_cast<std::streamsize>(lines.size()));
  file_.flush();
}

int AgreeOnExitCode(DiagnosticsStream* diag, int code) {
  int started = 0;
  MPI_Initialized(&started);
  int finalized = 0;
  MPI_Finalized(&finalized);
  if (!started || finalized) return code;
  int size = 1;
  int rank = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (size == 1) return code;
  struct {
    int code;
    int rank;
  } mine{code, rank}, first{0, 0};
  // The largest code; of the processes that failed with it, the first.
  MPI_Allreduce(&mine, &first, 1, MPI_2INT, MPI_MAXLOC, MPI_COMM_WORLD);
  if (first.code == 0 || first.rank == 0) return first.code;
  std::string message;
  if (rank == first.rank)
    message = EncodeFailure(first.code,
                            diag != nullptr ? diag->FatalEntries() : std::vector<std::string>{});
  int length = static_cast<int>(message.size());
  MPI_Bcast(&length, 1, MPI_INT, first.rank, MPI_COMM_WORLD);
  message.resize(static_cast<std::size_t>(length));
  MPI_Bcast(message.data(), length, MPI_CHAR, first.rank, MPI_COMM_WORLD);
  if (rank == 0 && diag != nullptr) {
    std::vector<std::string> entries;
    DecodeFailure(message, entries);
    diag->RecordEntriesOfProcess(first.rank, entries);
  }
  return first.code;
}

void DiagnosticsStream::CloseOpenLine() {
  if (!start_ && !suppressed_ && FileGood()) {
    file_ << "\"/>\n";
    FlushWithClosingTag();
  }
}

std::string DiagnosticsStream::BuildEntry(std::string_view text, bool isText) {
  if (isText) {
    if (const Prefix* p = FindPrefix(text)) {
      // A level prefix always begins a new file line; an entry left open without
      // its marker is closed first so the file stays well-formed.
      CloseOpenLine();
      start_ = true;
      pending_.str({});
      level_ = p->level;
      if (level_ == kFatal && rank_ == 0) ownFailure_ = true;
      text.remove_prefix(p->text.size());
    } else if (start_) {
      level_ = kDebug;
    }
  } else if (start_) {
    level_ = kDebug;
  }
  suppressed_ = level_ > maxLevel_;
  if (start_) {
    if (FileGood() && !suppressed_) file_ << "\t<line level=\"" << level_ << "\" description= \"";
    start_ = false;
  }
  std::string form;
  if (isText) {
    const auto marker = text.rfind(kMarker);
    if (marker != std::string_view::npos) {
      form = EscapeForFile(text.substr(0, marker));
      form += "\"/>";
    } else {
      form = EscapeForFile(text);
    }
  }
  lastFileText_ = form;
  return form;
}

DiagnosticsStream& DiagnosticsStream::operator<<(const char* text) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return WriteText(text);
}

DiagnosticsStream& DiagnosticsStream::WriteText(const char* text) {
  if (text == nullptr) text = "(null)";
  std::string_view whole(text);
  const auto marker = whole.rfind(kMarker);
  const bool ends = marker != std::string_view::npos;
  std::string_view console = ends ? whole.substr(0, marker) : whole;
  if (const Prefix* p = FindPrefix(console)) console.remove_prefix(p->text.size());
  if (rank_ == 0 && !console.empty()) *console_ << console;

  const std::string form = BuildEntry(whole, true);
  if (FileGood() && !suppressed_) file_ << form;
  KeepForErrorConsole(console);

  if (ends) {
    if (rank_ != 0 && level_ <= kError) {
      // One piece, so that the line of this process is not cut by those of others.
      *errorConsole_ << (RankPrefix(rank_, '0') + pending_.str() + '\n') << std::flush;
      if (level_ == kFatal) {
        if (fatalEntries_.size() == kKeptFatalEntries) fatalEntries_.erase(fatalEntries_.begin());
        fatalEntries_.push_back(pending_.str());
      }
    }
    pending_.str({});
    if (rank_ == 0) {
      // The line goes out whole; the prefix heads the next one.
      *console_ << '\n';
      *console_ << RankPrefix(rank_, console_->fill());
    }
    if (FileGood() && !suppressed_) {
      file_ << '\n';
      FlushWithClosingTag();
    }
    start_ = true;
    suppressed_ = false;
  }
  return *this;
}

DiagnosticsStream& DiagnosticsStream::operator<<(const std::string& text) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // A string is data (a file name, a key): no prefix and no marker are taken from it.
  if (rank_ == 0) *console_ << text;
  BuildEntry({}, false);
  KeepForErrorConsole(text);
  if (FileGood() && !suppressed_) {
    lastFileText_ = EscapeForFile(text);
    file_ << lastFileText_;
  }
  return *this;
}

DiagnosticsStream& DiagnosticsStream::operator<<(char c) {
  return *this << std::string(1, c);
}

DiagnosticsStream& DiagnosticsStream::operator<<(std::ios_base& (*manip)(std::ios_base&)) {
  const std::lock_guard<std::mutex> lock(mutex_);
  manip(*console_);
  manip(file_);
  manip(pending_);
  return *this;
}

void DiagnosticsStream::KeepForErrorConsole(std::string_view text) {
  if (rank_ != 0 && level_ <= kError) pending_ << text;
}

void DiagnosticsStream::Finish() {
  StopWatching();
  const std::lock_guard<std::mutex> lock(mutex_);
  FinishFile();
  if (rank_ == 0) console_->flush();
}

void DiagnosticsStream::FinishFile() {
  if (finished_) return;
  finished_ = true;
  if (FileGood()) {
    if (!start_ && !suppressed_) file_ << "\"/>\n";
    file_ << "\t<line level=\"3\" description= \"Hydmo finished at " << LocalTimeStamp()
          << "\"/>\n";
    file_ << "</Diag>\n";
  }
  if (file_.is_open()) file_.close();
}

void DiagnosticsStream::FlushConsole() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (rank_ == 0) console_->flush();
}

}  // namespace hydmo
