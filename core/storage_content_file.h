// The storage content file: one text file per process in which every sub-model that keeps
// a state for a later run writes its section at the end of the run, headed by its section
// name in brackets, and in which a later run finds each section by its header. What the
// writers and readers of the sections share:
//
//   StorageContentLedger: the sections a run has written into its files, and the files it
//     could not write; the driver keeps one per run.
//   StateSectionWriter: one section written, every failure of the file kept.
//   OpenStateFile, FindStateSection, FullPrecisionText, StoredValueDiffers: reading and
//     comparing.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/signals.h"

namespace hydmo {

class DiagnosticsStream;

// What the sections of one run did to their files. A section is appended only to a file
// that already holds a section of the same run; any other file is created anew, so that no
// section ever follows one of an earlier run.
class StorageContentLedger {
 public:
  bool HasSectionOfThisRun(const std::string& path) const;
  void RecordSection(const std::string& path);
  // A file that could not be opened, written or closed (error: the system's errno); the
  // first one is kept.
  void RecordLost(const std::string& path, int error);
  // The first file lost; empty when every section was written.
  const std::string& FirstLost() const { return lost_; }
  // The first file lost and the system's error, "path (error)"; empty when none was lost.
  std::string FirstLostWithError() const;

 private:
  std::vector<std::string> sections_;
  std::string lost_;
  int lostError_ = 0;
};

// One section of the storage content file. The file is opened for appending or created
// anew; SIGINT is ignored while it is open, so that Ctrl-C never cuts a section in half.
// The first system error of opening, writing, flushing or closing is kept.
class StateSectionWriter {
 public:
  StateSectionWriter(const std::string& path, bool append);
  ~StateSectionWriter();
  StateSectionWriter(const StateSectionWriter&) = delete;
  StateSectionWriter& operator=(const StateSectionWriter&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  // printf into the file; nothing once the file failed to open.
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Flushes and closes the file; 0, or the first system error (errno) of the section.
  int Close();

 private:
  InterruptShield shield_;
  std::FILE* file_ = nullptr;
  int error_ = 0;
};

// A double with 17 significant digits ("%.17g"): read back, it is the same double.
std::string FullPrecisionText(double value);

// Opens a storage content file for reading; null when it cannot be read as a file, reason
// then the system's error text (a directory opens, but reads nothing).
std::FILE* OpenStateFile(const std::string& path, std::string& reason);

// Reads lines until one holds name within its first 2400 characters; the file then stands
// at the start of the next line. False when the file ends first.
bool FindStateSection(std::FILE* file, const char* name);

// "FATAL: error in storage file content reading <what>:\nvalue in actual control is:   "
// <current> "\nbut value in storage file is: " <stored> "\nHydmo throws...", then exit
// code 71: the file belongs to another set-up.
[[noreturn]] void EndWithStateMismatch(DiagnosticsStream* diagnostics, const std::string& what,
                                       const std::string& current, const std::string& stored);

// Relative difference up to which a value stored in a section matches this run's.
inline constexpr double kStoredValueTolerance = 1e-5;
// Whether a stored value belongs to another set-up than this run's current value: a stored
// value other than 0 differs when |(stored − current) / stored| exceeds the tolerance, a
// stored 0 when the current value is not 0. A value that is not finite matches only
// itself.
bool StoredValueDiffers(double stored, double current);

}  // namespace hydmo
