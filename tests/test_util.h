// Helpers shared by the test programs: whole files as strings, the running test's
// own directory (test_directory.h), a diagnostics stream whose console text a test
// can read, and model components on a grid owned by one process.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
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
#include "test_directory.h"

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

// The numbers among the white-space-separated words of a file, in their order.
inline std::vector<double> NumbersInFile(const std::string& path) {
  std::ifstream in(path);
  std::vector<double> values;
  std::string word;
  while (in >> word) {
    char* end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    if (end != word.c_str() && *end == '\0') values.push_back(v);
  }
  return values;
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

// A fixture whose files go to the running test's own directory.
class ScratchDirTest : public ::testing::Test {
 protected:
  ScratchDirTest() : dir_(TestDir()) {}

  std::string Path(const std::string& base) const { return (dir_ / base).string(); }

  std::filesystem::path dir_;
};

// The test's directory with a diagnostics stream of one process: its file is
// "diag_0.xml" in the directory, its console text is kept in console_.
class DiagnosticsTest : public ScratchDirTest {
 protected:
  explicit DiagnosticsTest(int maxLevel = 4) : maxLevel_(maxLevel) {}

  void SetUp() override {
    diag_ = std::make_unique<DiagnosticsStream>(Path("diag.xml"), maxLevel_, 0, 1, &console_);
  }
  void TearDown() override { diag_.reset(); }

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

// The entry of the grid called name, searched up to the first entry without file name; 0
// when absent. Its grid, null then.
inline int EntryNamed(const GridTable& table, const std::string& name) {
  for (int i = 1; i < kGridTableLimit && table[i].hasFileName; ++i)
    if (table[i].gridName == name) return i;
  return 0;
}
inline GridMatrix GridNamed(const GridTable& table, const std::string& name) {
  const int entry = EntryNamed(table, name);
  return entry > 0 ? table[entry].grid : nullptr;
}

// Registers grid in the entry under name, as its file name and its grid name.
inline void RegisterNamedGrid(GridTableEntry& entry, const std::string& name, GridMatrix grid) {
  entry.fileName = entry.gridName = name;
  entry.hasFileName = true;
  entry.grid = grid;
}

}  // namespace hydmo::test
