// Every test works in a directory of its own in the system's temporary directory. The
// directory is made before the test starts and is the current directory while it runs,
// so that also the files the program writes under relative names (its diagnostics file,
// modell_<rank>.log) land there. It is removed when the test passed and kept, with its
// path printed, when the test failed. Under MPI the processes of the job share one
// directory, made by process 0. The test mains install this for every test.
#pragma once

#include <gtest/gtest.h>
#include <mpi.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace hydmo::test {

namespace internal {

inline std::filesystem::path& CurrentTestDirectory() {
  static std::filesystem::path directory;
  return directory;
}

inline bool MpiActive() {
  int started = 0;
  int finished = 0;
  MPI_Initialized(&started);
  MPI_Finalized(&finished);
  return started && !finished;
}

// A fresh directory named after the test; empty when none could be made. The name is in
// lower case, random part included: routing descriptions count their upper-case element
// keywords ("AL", "SP", ...) anywhere in a line, so a file path in a test's description
// must not spell one by chance.
inline std::string MakeDirectory(const ::testing::TestInfo& info) {
  std::string name = std::string("hydmo_") + info.test_suite_name() + "." + info.name();
  for (char& c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '.' && c != '_' && c != '-') c = '_';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (name.size() > 120) name.resize(120);
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::mt19937 generator(device());
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof(kLetters)) - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix(6, 'a');
    for (char& c : suffix) c = kLetters[pick(generator)];
    const std::string path = (base / (name + "_" + suffix)).string();
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) break;
  }
  return std::string();
}

}  // namespace internal

// The running test's directory.
inline const std::filesystem::path& TestDir() {
  return internal::CurrentTestDirectory();
}

// The running test's directory with a trailing '/', for names built by concatenation.
inline std::string TempDir() {
  return TestDir().string() + "/";
}

// A file in the running test's directory.
inline std::string TestPath(const std::string& base) {
  return (TestDir() / base).string();
}

class TestDirectoryListener : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo& info) override {
    home_ = std::filesystem::current_path();
    if (!GTEST_FLAG_GET(internal_run_death_test).empty()) {
      // The child process of a death test works in the directory of its parent.
      internal::CurrentTestDirectory() = home_;
      return;
    }
    std::string directory;
    int rank = 0;
    if (internal::MpiActive()) {
      MPI_Comm_rank(MPI_COMM_WORLD, &rank);
      if (rank == 0) directory = internal::MakeDirectory(info);
      int length = static_cast<int>(directory.size());
      MPI_Bcast(&length, 1, MPI_INT, 0, MPI_COMM_WORLD);
      directory.resize(static_cast<std::size_t>(length));
      MPI_Bcast(directory.data(), length, MPI_CHAR, 0, MPI_COMM_WORLD);
    } else {
      directory = internal::MakeDirectory(info);
    }
    if (directory.empty() || ::chdir(directory.c_str()) != 0) {
      std::cerr << "cannot make or enter a directory for the test in the temporary directory\n";
      std::abort();
    }
    internal::CurrentTestDirectory() = directory;
  }

  void OnTestEnd(const ::testing::TestInfo& info) override {
    const std::filesystem::path directory = internal::CurrentTestDirectory();
    internal::CurrentTestDirectory().clear();
    std::error_code error;
    std::filesystem::current_path(home_, error);
    if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return;
    int failed = info.result()->Failed() ? 1 : 0;
    int rank = 0;
    if (internal::MpiActive()) {
      // Also a barrier: every process is done with the directory before it goes.
      MPI_Allreduce(MPI_IN_PLACE, &failed, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
      MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    }
    if (rank != 0) return;
    if (failed)
      std::cout << "test files kept in " << directory.string() << std::endl;
    else
      std::filesystem::remove_all(directory, error);
  }

 private:
  std::filesystem::path home_;
};

// Gives every test of the program its own directory; call after InitGoogleTest.
inline void UseTestDirectories() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TestDirectoryListener);
}

}  // namespace hydmo::test
