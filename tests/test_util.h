// Helpers shared by the test programs: whole files as strings, per-test scratch
// directories, a diagnostics stream whose console text a test can read, and model
// objects on a grid owned by one process.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_table.h"
#include "core/model_component.h"

namespace hydmo::test {

// The whole file, byte for byte; empty when it cannot be opened.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the file by the text, byte for byte.
inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The lines of a text without their line ends.
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of a file without their line ends.
inline std::vector<std::string> ReadLines(const std::filesystem::path& path) {
  return SplitLines(ReadFile(path));
}

// Runs f; returns the exit code it threw, or noThrow when it returned.
template <class F>
int ExitCodeOf(F&& f, int noThrow = 0) {
  try {
    f();
  } catch (const ExitCode& e) {
    return e.code;
  }
  return noThrow;
}

// The running test's name, fit for a file name (parameterised names hold a '/').
inline std::string CurrentTestName() {
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& c : name)
    if (c == '/') c = '_';
  return name;
}

// A file name in the temporary directory that no other test or test process uses:
// ctest runs the cases of one suite side by side.
inline std::string UniqueTempPath(const std::string& base) {
  return ::testing::TempDir() + "hydmo_" + std::to_string(::getpid()) + "_" + CurrentTestName() +
         "_" + base;
}

// Names parameterised cases by their `name` field, as the last part of the test name:
// INSTANTIATE_TEST_SUITE_P(Cases, Suite, ::testing::Values(...), test::CaseName()).
// Give the case struct a PrintTo as well, so that test lists show the name and not
// the bytes of the case.
struct CaseName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return std::string(info.param.name);
  }
};

// A fresh directory for every test, removed with all it holds after the test.
class ScratchDirTest : public ::testing::Test {
 protected:
  explicit ScratchDirTest(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           (prefix_ + std::to_string(::getpid()) + "_" + CurrentTestName());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& base) const { return (dir_ / base).string(); }

  std::filesystem::path dir_;

 private:
  std::string prefix_;
};

// A scratch directory with a diagnostics stream of one process: its file is
// "diag_0.xml" in the directory, its console text is kept in console_.
class DiagnosticsTest : public ScratchDirTest {
 protected:
  explicit DiagnosticsTest(std::string prefix, int maxLevel = 4)
      : ScratchDirTest(std::move(prefix)), maxLevel_(maxLevel) {}

  void SetUp() override {
    ScratchDirTest::SetUp();
    diag_ = std::make_unique<DiagnosticsStream>(Path("diag.xml"), maxLevel_, 0, 1, &console_);
  }
  void TearDown() override {
    diag_.reset();
    ScratchDirTest::TearDown();
  }

  std::string Console() const { return console_.str(); }
  bool ConsoleHas(const std::string& text) const {
    return console_.str().find(text) != std::string::npos;
  }
  std::string DiagnosticsFileName() const { return Path("diag_0.xml"); }

  std::ostringstream console_;
  std::unique_ptr<DiagnosticsStream> diag_;

 private:
  int maxLevel_;
};

// The geometry of a grid that one process computes whole.
inline ModelGridGeometry WholeGridGeometry(int rows, int cols, double xllcorner, double yllcorner,
                                           double cellsize, double nodata) {
  ModelGridGeometry g;
  g.ncols = cols;
  g.nrows = rows;
  g.FirstOwnRow = 1;
  g.LastOwnRow = rows;
  g.xllcorner = xllcorner;
  g.yllcorner = yllcorner;
  g.cellsize = cellsize;
  g.nodata_value = nodata;
  return g;
}

// A model object without control file that reads and writes its grids in dir.
inline std::unique_ptr<ModelComponent> NewGridObject(DiagnosticsStream* diag,
                                                     const std::string& dir,
                                                     const std::string& module, GridTable* table,
                                                     const ModelGridGeometry& geometry) {
  auto object = std::make_unique<ModelComponent>(diag, "", false, false, false, dir, dir, nullptr,
                                                 nullptr, nullptr, 0, nullptr);
  object->SetModuleName(module);
  object->gridTable = table;
  object->geometry = geometry;
  return object;
}

// Registers grid in the entry under name, as its file name and its grid name.
inline void RegisterNamedGrid(GridTableEntry& entry, const std::string& name, GridMatrix grid) {
  entry.fileName = entry.gridName = name;
  entry.hasFileName = true;
  entry.grid = grid;
}

}  // namespace hydmo::test
