// Grid output control on one process: the file names derived from output names and
// dates (directory parts, names without or with several dots, counters, the shift of
// the end of the day, Gregorian Februaries, stack names), the values of means, the
// suppression of the end files, the vegetation grids of a land-use layer, and a stack
// written under the name of a file still being written in the background.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_table.h"
#include "core/model_component.h"
#include "core/output_files.h"
#include "test_directory.h"
#include "test_util.h"

namespace hydmo {
namespace {

// Drives one ModelComponent on a 3 by 4 grid through short lists of dates and checks the names and
// contents of the files it leaves. A test calls Start() for a fresh object, table and output
// directory, adds outputs with AddGrid() or AddStack(), and then calls Step(), which sets the
// date, fills the memory and triggers the output. Start() puts the end of the run far away; a test
// that needs end files moves it with EndAt() first. Release() gives all memory back through the
// object that allocated it.
constexpr int kRows = 3;
constexpr int kCols = 4;
constexpr double kNodata = -9999;

bool IsData(int r, int c) {
  return !(r == 2 && c == 2);
}
// Even columns rise with the step and odd ones fall, so the minimum of a run comes from its last
// step in column 1 and from its first in column 2. Cell (1, 1) goes 10.5, 10, 9.5 and cell (1, 2)
// goes 12.5, 13, 13.5.
double Value(int step, int r, int c) {
  return 10 * r + c + 0.5 * step * (c % 2 == 0 ? 1 : -1);
}

// Listed from year to minute, the reverse of the order in which the model's dates are filled. The
// suppress flag reaches grid outputs only.
struct Call {
  int year, month, day, hour, minute;
  bool suppress = false;
};

// A run of one output: its calls in order and the complete set of files that must exist
// afterwards, relative to the output directory.
struct NameCase {
  std::string label;
  std::string name;
  int code;
  bool stack;
  double shiftHours;
  std::vector<Call> calls;
  std::set<std::string> files;
};

class GridOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::TempDir();
    diag_ = std::make_unique<DiagnosticsStream>(dir_ + "diag.xml", 4, 0, 1, &console_);
  }
  void TearDown() override {
    Release();
    if (!HasFailure()) std::filesystem::remove_all(dir_);
  }

  // A fresh object and table writing into out/ below the test's directory.
  void Start(bool ascii = false) {
    // The previous object must free its grids while it and its table still exist; both are
    // replaced below.
    Release();
    // A new directory for each start (out1/, out2/ and so on) keeps files of an earlier case out
    // of Files().
    outDir_ = dir_ + "out" + std::to_string(++runs_) + "/";
    std::filesystem::create_directories(outDir_ + "sub");
    table_ = std::make_unique<GridTable>();
    // Without text output the files are binary doubles, the format that ReadValues() expects.
    obj_ = std::make_unique<ModelComponent>(diag_.get(), "", ascii, !ascii, false, "", "", nullptr,
                                            nullptr, nullptr, 0, nullptr);
    obj_->SetModuleName("gridoutput");
    obj_->gridTable = table_.get();
    auto& g = obj_->geometry;
    g.ncols = kCols;
    g.nrows = kRows;
    g.FirstOwnRow = 1;
    g.LastOwnRow = kRows;
    g.cellsize = 10;
    g.nodata_value = kNodata;
    ranges_.assign(kRows + 1, RowColumnRange{1, kCols});
    obj_->rowColumnRange = ranges_.data();
    // Far beyond the dates used in the tests, so that no step ends the run by accident.
    obj_->endDate = {0, 24, 31, 12, 2099};
    obj_->endDateKey = DateKey(obj_->endDate);
    GridMatrix zones = NewGrid();
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) zones[r][c] = IsData(r, c) ? 1 : kNodata;
    obj_->RegisterGrid(1, "zones.asc", zones, nullptr, 1, "[zone_grid]", 0, 1, kRows);
    next_ = 2;
  }
  void Release() {
    // Does nothing without an object, so Start() and TearDown() may both call it. Otherwise next_
    // is one past the last registered index.
    if (!obj_) return;
    for (int i = 1; i < next_; ++i) obj_->UnregisterGrid(i);
    for (GridMatrix g : grids_) obj_->FreeMatrix(g, 1, kRows, 1, kCols);
    for (StackMatrix s : stacks_) obj_->Free3DMatrix(s, 1, kRows);
    grids_.clear();
    stacks_.clear();
    obj_.reset();
  }
  GridMatrix NewGrid(double fill = 0) {
    GridMatrix g = obj_->matrix(1, kRows, 1, kCols, kRows);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) g[r][c] = fill;
    grids_.push_back(g);
    return g;
  }
  int AddGrid(const std::string& name, int code, const std::string& gridName = "") {
    const int index = next_++;
    obj_->RegisterGrid(index, outDir_ + name, NewGrid(), nullptr, 1,
                       gridName.empty() ? "grid" + std::to_string(index) : gridName, code, 1,
                       kRows);
    return index;
  }
  // Registers a stack without a grid, which makes Step() use the stack output. Its levels are 0
  // and 1.
  int AddStack(const std::string& name, int code) {
    StackMatrix s = obj_->Alloc3DMatrix(1, kRows, 1, kCols, 1, kRows);
    stacks_.push_back(s);
    const int index = next_++;
    obj_->RegisterGrid(index, outDir_ + name, nullptr, s, 1, "stack" + std::to_string(index), code,
                       1, kRows);
    return index;
  }
  void Step(int index, int step, const Call& call) {
    GridTableEntry& e = (*table_)[index];
    obj_->currentDate = {call.minute, call.hour, call.day, call.month, call.year};
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        if (e.grid != nullptr) e.grid[r][c] = IsData(r, c) ? Value(step, r, c) : kNodata;
        // Both levels get the same value, and unlike the grid the stack has no gap at (2, 2).
        if (e.stack != nullptr) e.stack[r][c][0] = e.stack[r][c][1] = Value(step, r, c);
      }
    if (e.stack != nullptr && e.grid == nullptr)
      obj_->WriteStackOutputs(index);
    else
      obj_->WriteGridOutputs(index, 1, call.suppress);
  }
  // Date and key have to change together.
  void EndAt(const Call& call) {
    obj_->endDate = {call.minute, call.hour, call.day, call.month, call.year};
    obj_->endDateKey = DateKey(obj_->endDate);
  }

  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& f : std::filesystem::recursive_directory_iterator(outDir_))
      if (f.is_regular_file())
        names.insert(std::filesystem::relative(f.path(), outDir_).generic_string());
    return names;
  }
  // Values of a binary grid of doubles, row by row; empty when the file is not one.
  std::vector<double> ReadValues(const std::string& file) const {
    // Reads 12 header numbers and 12 cells, 192 bytes in all. A missing or shorter file, such as
    // one of floats, fails the read, and a wrong column count, row count or nodata value fails the
    // check; the tests then stop at the empty result.
    std::ifstream in(outDir_ + file, std::ios::binary);
    std::vector<double> all(12 + kRows * kCols);
    in.read(reinterpret_cast<char*>(all.data()), static_cast<std::streamsize>(all.size() * 8));
    if (!in || all[0] != kCols || all[1] != kRows || all[5] != kNodata) return {};
    return std::vector<double>(all.begin() + 12, all.end());
  }
  static double At(const std::vector<double>& v, int r, int c) {
    // Row and column count from 1: cell (2, 2) is element 5 after the header.
    return v[static_cast<std::size_t>((r - 1) * kCols + c - 1)];
  }

  std::string dir_;
  std::string outDir_;
  int runs_ = 0;
  int next_ = 2;
  std::ostringstream console_;
  std::unique_ptr<DiagnosticsStream> diag_;
  std::unique_ptr<GridTable> table_;
  std::unique_ptr<ModelComponent> obj_;
  std::vector<RowColumnRange> ranges_;
  std::vector<GridMatrix> grids_;
  std::vector<StackMatrix> stacks_;
};

// The cases fix these rules: the base name ends at the first dot, so .hidden leaves just .mit; a
// repeated stamp gets a counter, which a new date resets; a stack stamp keeps only the hour, so
// 12:00 and 12:30 collide and the second is counted; a period file appears only when a step falls
// on the end of its period, so 29 February 2000 at 12:00 writes no monthly sum.
TEST_F(GridOutputTest, FileNamesFollowTheOutputNameTheDateAndTheWriteCode) {
  // The last call of every case is the end of the run.
  const std::vector<NameCase> cases = {
      {"daily stamped in a directory, same date counted",
       "sub/tempr.asc",
       5,
       false,
       0,
       {{2023, 1, 15, 24, 0}, {2023, 1, 15, 24, 0}, {2023, 1, 15, 24, 0}, {2023, 1, 16, 12, 0}},
       {"sub/tempr_20230115.2400", "sub/tempr_20230115.2400_001", "sub/tempr_20230115.2400_002",
        "sub/tempr.asc"}},
      {"a new date resets the counter",
       "t.asc",
       2,
       false,
       0,
       {{2023, 1, 15, 12, 0}, {2023, 1, 15, 12, 0}, {2023, 1, 15, 12, 30}, {2023, 1, 15, 12, 30}},
       {"t_20230115.1200", "t_20230115.1200_001", "t_20230115.1230", "t_20230115.1230_001",
        "t.asc"}},
      {"name without a dot",
       "runoff",
       110,
       false,
       0,
       {{2023, 5, 1, 24, 0}},
       {"runoff.sum", "runoff.min"}},
      {"name beginning with a dot", ".hidden", 50, false, 0, {{2023, 5, 1, 24, 0}}, {".mit"}},
      {"base ends at the first dot", "a.b.c", 200, false, 0, {{2023, 5, 1, 24, 0}}, {"a.max"}},
      {"yearly sum at the end of 31 December",
       "name.asc",
       20,
       false,
       0,
       {{2023, 12, 30, 24, 0}, {2023, 12, 31, 24, 0}, {2024, 1, 1, 12, 0}},
       {"name_2300.sum"}},
      {"daily means",
       "name.asc",
       80,
       false,
       0,
       {{2023, 3, 3, 12, 0}, {2023, 3, 3, 24, 0}},
       {"name_2303.03m"}},
      {"the shift moves the end of the day",
       "shift.asc",
       5,
       false,
       1,
       {{2023, 6, 1, 23, 0}, {2023, 6, 1, 24, 0}, {2023, 6, 2, 23, 0}, {2023, 6, 3, 12, 0}},
       {"shift_20230601.2300", "shift_20230602.2300", "shift.asc"}},
      {"a shift of half an hour",
       "half.asc",
       4,
       false,
       0.5,
       {{2023, 6, 1, 24, 0}, {2023, 6, 2, 23, 30}},
       {"half.asc"}},
      // 1010 / 60 hours times 60, plus 10, is just below 1020 in binary floating point.
      {"a shift of 1010 minutes ends the day at 07:10",
       "odd.asc",
       4,
       false,
       1010 / 60.0,
       {{2023, 6, 1, 7, 10}, {2023, 6, 2, 12, 0}},
       {"odd.asc"}},
      {"a stack with a shift of 1010 minutes",
       "odd.stk",
       4,
       true,
       1010 / 60.0,
       {{2023, 6, 1, 7, 10}, {2023, 6, 2, 12, 0}},
       {"odd.stk"}},
      {"February of a common year ends on the 28th",
       "feb.asc",
       30,
       false,
       0,
       {{2023, 2, 28, 24, 0}, {2023, 3, 1, 12, 0}},
       {"feb_202302.sum"}},
      {"1900 is a common year",
       "feb.asc",
       30,
       false,
       0,
       {{1900, 2, 28, 24, 0}, {1900, 3, 1, 12, 0}},
       {"feb_190002.sum"}},
      {"2000 is a leap year",
       "feb.asc",
       30,
       false,
       0,
       {{2000, 2, 28, 24, 0}, {2000, 2, 29, 12, 0}},
       {}},
      {"monthly grid in a leap year",
       "m.asc",
       6,
       false,
       0,
       {{2024, 2, 28, 24, 0}, {2024, 2, 29, 24, 0}, {2024, 3, 1, 12, 0}},
       {"m_20240229.2400", "m.asc"}},
      {"suppression keeps the grid itself",
       "sup.asc",
       311,
       false,
       0,
       {{2023, 5, 1, 24, 0, true}},
       {"sup.asc"}},
      {"digits 9 and a third digit of 4 write nothing",
       "none.asc",
       499,
       false,
       0,
       {{2023, 5, 1, 24, 0}},
       {}},
      {"stack stamped by the hour",
       "soiltemp.stk",
       2,
       true,
       0,
       {{2023, 1, 15, 24, 0}},
       {"soil_20230115.024", "soiltemp.stk"}},
      {"stack stamps within one hour never share a file",
       "ab.stk",
       2,
       true,
       0,
       {{2023, 1, 15, 12, 0}, {2023, 1, 15, 12, 30}},
       {"ab_20230115.012", "ab_20230115.012_001", "ab.stk"}},
      {"stack written at the end of the day",
       "sd.stk",
       4,
       true,
       0,
       {{2023, 1, 15, 24, 0}, {2023, 1, 16, 12, 0}},
       {"sd.stk"}},
      {"stack without output", "s0.stk", 7, true, 0, {{2023, 1, 15, 24, 0}}, {}},
  };
  for (const NameCase& k : cases) {
    SCOPED_TRACE(k.label);
    Start(k.stack);
    // The day ends when the time plus this shift makes 24 hours. With 1 hour, 23:00 ends the day
    // and 24:00 does not; with 1010 minutes it is 07:10, as 430 + 1010 = 1440. A comparison
    // without rounding to minutes would miss that last case.
    obj_->minToIntEndHours = k.shiftHours;
    const int index = k.stack ? AddStack(k.name, k.code) : AddGrid(k.name, k.code);
    EndAt(k.calls.back());
    for (std::size_t i = 0; i < k.calls.size(); ++i)
      Step(index, static_cast<int>(i) + 1, k.calls[i]);
    EXPECT_EQ(Files(), k.files);
  }
}

TEST_F(GridOutputTest, DailyMeanHoldsTheSumOfTheDaysStepsOverTheirCount) {
  Start();
  const int index = AddGrid("name.asc", 80);
  Step(index, 1, {2023, 3, 3, 12, 0});
  Step(index, 2, {2023, 3, 3, 24, 0});
  Step(index, 3, {2023, 3, 4, 24, 0});
  const std::vector<double> first = ReadValues("name_2303.03m");
  const std::vector<double> second = ReadValues("name_2303.04m");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      SCOPED_TRACE(::testing::Message() << "row " << r << " column " << c);
      if (!IsData(r, c)) {
        EXPECT_EQ(At(first, r, c), kNodata);
        EXPECT_EQ(At(second, r, c), kNodata);
        continue;
      }
      EXPECT_DOUBLE_EQ(At(first, r, c), (Value(1, r, c) + Value(2, r, c)) / 2);
      // The mean restarts after its file.
      EXPECT_DOUBLE_EQ(At(second, r, c), Value(3, r, c));
    }
}

TEST_F(GridOutputTest, SuppressedEndFilesKeepAccumulatingUntilTheyAreWritten) {
  Start();
  const int index = AddGrid("sup.asc", 351);  // grid, mean over the run, minimum and maximum
  EndAt({2023, 5, 1, 24, 0});
  // This step is already at the end of the run, but only the grid itself may appear; its values
  // must still enter the mean, minimum and maximum.
  Step(index, 1, {2023, 5, 1, 24, 0, true});
  EXPECT_EQ(Files(), std::set<std::string>{"sup.asc"});
  Step(index, 2, {2023, 5, 1, 24, 0, false});
  const std::vector<double> mean = ReadValues("sup.mit");
  const std::vector<double> low = ReadValues("sup.min");
  const std::vector<double> high = ReadValues("sup.max");
  const std::vector<double> grid = ReadValues("sup.asc");
  ASSERT_FALSE(mean.empty() || low.empty() || high.empty() || grid.empty());
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      SCOPED_TRACE(::testing::Message() << "row " << r << " column " << c);
      const double a = Value(1, r, c);
      const double b = Value(2, r, c);
      EXPECT_EQ(At(grid, r, c), IsData(r, c) ? b : kNodata);
      // Exact comparison works because the values are halves and their means quarters: cell (1, 1)
      // gives (10.5 + 10) / 2 = 10.25.
      EXPECT_EQ(At(mean, r, c), IsData(r, c) ? (a + b) / 2 : kNodata);
      EXPECT_EQ(At(low, r, c), IsData(r, c) ? std::min(a, b) : kNodata);
      EXPECT_EQ(At(high, r, c), IsData(r, c) ? std::max(a, b) : kNodata);
    }
}

TEST_F(GridOutputTest, VegetationGridsOfTheLayerInTheOutputName) {
  Start();
  // Only the grids of layer 1 exist; an output of layer 2 must end the run.
  for (const char* name : {"VegetationStart1", "VegetationStop1", "VegetationDuration1"}) {
    const int i = AddGrid("veg.asc", 0, name);
    GridMatrix g = (*table_)[i].grid;
    // Start and stop of 0 put every cell inside the period. The duration of 2 differs from the
    // single step taken, so dividing by the step count would be noticed: 10.5 / 2 = 5.25 is
    // expected in cell (1, 1).
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) g[r][c] = std::string(name) == "VegetationDuration1" ? 2 : 0;
  }
  const int layer1 = AddGrid("etp.asc", 2000);
  // The layer comes from the output's name; a name without one, like etp.asc, uses layer 1.
  const int layer2 = AddGrid("etp_Layer_2.asc", 1000);
  (*table_)[layer1].vegetationEndFlag = 1;
  Step(layer1, 1, {2023, 9, 30, 24, 0});
  const std::vector<double> mean = ReadValues("etp_0023_vegper.mit");
  ASSERT_FALSE(mean.empty());
  EXPECT_DOUBLE_EQ(At(mean, 1, 1), Value(1, 1, 1) / 2);
  EXPECT_EQ(At(mean, 2, 2), kNodata);
  // The output call itself takes the flag back once the file is written.
  EXPECT_EQ((*table_)[layer1].vegetationEndFlag, 0);

  try {
    Step(layer2, 1, {2023, 9, 30, 24, 0});
    FAIL() << "a missing vegetation grid must end the run";
  } catch (const ExitCode& e) {
    // The run ends by an exception carrying the code, which lets the test go on and read the
    // message.
    EXPECT_EQ(e.code, exit_codes::kGridMissing);
  }
  EXPECT_NE(console_.str().find("VegetationStart2 not found in memory"), std::string::npos);
}

// An entry with a grid and a stack writes both under the same name at the end of a run,
// the grid in the background. The stack, written last, must be what the file holds: here
// a file of 20 MB of that name is still in flight when the (text) stack comes.
TEST_F(GridOutputTest, AStackWaitsForTheFileOfItsNameInFlight) {
  Start(true);
  const int index = AddStack("velocity.stk", 1);
  const std::string path = outDir_ + "velocity.stk";
  WriteOutputFilesInBackground(true);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  // Must come before anything is written to the file.
  std::setvbuf(file, nullptr, _IONBF, 0);
  // Hands over the open file with its content; the test does not touch or close it afterwards.
  FinishOutputFile(file, path, std::string(20'000'000, '#'), diag_.get());
  Step(index, 1, {2023, 9, 30, 24, 0});
  // Reading earlier could catch a file that is still being written.
  WaitForOutputFiles();
  // The setting lies outside the fixture, so it is switched back for the tests that follow.
  WriteOutputFilesInBackground(false);
  const std::string text = test::ReadFile(path);
  // A single # would show that the big file was written after or over the stack.
  EXPECT_EQ(text.find('#'), std::string::npos);
  EXPECT_EQ(text.rfind("stack_ncols\t4.000000\n", 0), 0u);
  // Twelve header lines, then two levels of each of the 3 x 4 cells, one value a line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12 + 2 * kRows * kCols);
}

}  // namespace
}  // namespace hydmo
