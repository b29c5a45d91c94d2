// Grid output control on 1, 2 and 3 processes: every write-code digit is run through
// one sequence of step dates (across a year end, a repeated date and the end of a leap
// February) and must leave exactly the files of the table, each byte-identical to a
// file written by process 0 alone from values computed here over the whole domain.
#include <gtest/gtest.h>
#include <mpi.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/grid_table.h"
#include "core/model_component.h"
#include "test_directory.h"
#include "test_util.h"

namespace hydmo {
namespace {

// Runs eight model steps on each process, once per output format, and compares what the write
// codes leave on disk with hand-made tables. Each table entry names a file and the steps whose
// values belong in it. RunModel() registers the entries, refills each process's share of the
// domain at every step and calls the output methods; WriteReferences() then writes the same names
// from formulas. Both use the same writers, so a difference points to naming, timing, accumulation
// or gathering, not to the file format. Decompose() must have run before either of them, and
// process 0 alone judges the result.
constexpr int kRows = 7;
constexpr int kCols = 10;
constexpr int kLevels = 2;
constexpr double kNodata = -9999;
constexpr int kStepCount = 8;

// Row 4 has no data, rows 1 and 7 end early, row 5 has a gap.
bool InDomain(int r, int c) {
  // Leaves 56 cells: 8, 10, 10, 0, 9, 10 and 9 in rows 1 to 7. Two processes get 28 each and part
  // at the end of row 3. Three get a quota of 18, and the border between processes 1 and 0 falls
  // inside row 5, after column 9. Changing a row moves these borders and can lose the shared row.
  if (r == 4) return false;
  if (r == 1) return c >= 2 && c <= 9;
  if (r == 5) return c != 3;
  if (r == 7) return c <= 9;
  return true;
}
// Must be kept in step with InDomain() by hand. The gap in row 5 stays inside its range; the empty
// row 4 returns a first column of 0, by which FillHelper() skips it.
RowColumnRange RangeOf(int r) {
  if (r == 4) return {0, 0};
  if (r == 1) return {2, 9};
  if (r == 7) return {1, 9};
  return {1, kCols};
}

// Not monotonic in the step, so minima and maxima differ from first and last values;
// quarters keep every sum exact.
double Value(int s, int r, int c) {
  // The remainder is taken in int and runs from 0 to 10. In cell (1, 2) step 4 gives 33 % 11 - 4 +
  // 1 = -3, the minimum of the run, and step 7 gives 54 % 11 - 4 + 1.75 = 7.75, the maximum, while
  // steps 1 and 8 give -2.75 and 4.
  return ((s * 7 + r * 3 + c) % 11) - 4 + 0.25 * s;
}
double StackValue(int s, int r, int c, int level, double offset) {
  return offset + 100 * level + Value(s, r, c);
}

// Vegetation grids of layer 1: columns 2 and 3 lie outside the period, column 4 has
// no vegetation days.
double VegetationStart(int, int c) {
  return c == 2 ? -1 : 1;
}
double VegetationStop(int, int c) {
  return c == 3 ? 3 : 0;
}
// Divisor of the vegetation mean: row 3 divides its sum by 3. In column 4 the sum is an ordinary
// number, but the mean has no divisor and is expected as nodata.
double VegetationDuration(int r, int c) {
  return c == 4 ? 0 : r;
}

// Hour 24 is the end of the named day. Element 0 of kDates is filler, so that the step number is
// the index. Step 4 repeats the date of step 3, which forces counters in stamped names and
// overwriting in the others.
struct StepDate {
  int year, month, day, hour;
};
// Steps 1..8; the run ends at step 8, which is not the end of a day.
const StepDate kDates[kStepCount + 1] = {{0, 0, 0, 0},      {2023, 12, 31, 12}, {2023, 12, 31, 24},
                                         {2024, 1, 1, 24},  {2024, 1, 1, 24},   {2024, 2, 28, 24},
                                         {2024, 2, 29, 12}, {2024, 2, 29, 24},  {2024, 3, 1, 12}};
// The flags are raised just before the output call of these steps. The tables expect sums over
// steps 3 to 7, so the step that raises the start flag is not counted and the one that raises the
// end flag is.
constexpr int kVegetationStartStep = 2;
constexpr int kVegetationEndStep = 7;

enum class Kind { kGrid, kSum, kMean, kMin, kMax, kVegSum, kVegMean, kLevelSum, kStack };
// One file that must exist after the run, with the steps that make up its final content. For a
// name written several times these are the steps of the last writing. kGrid and kStack use only
// the last step listed.
struct Expect {
  std::string file;
  Kind kind;
  std::vector<int> steps;
};
// One registered output and all it leaves behind; an empty list means that the code writes
// nothing. The code works digit by digit: in 2371 the 1 gives the grid itself, the 7 monthly
// means, the 3 minimum and maximum, and the 2 the vegetation mean.
struct Case {
  int code;
  std::string name;  // file name of the entry
  bool stack = false;
  double offset = 0;  // of the stack values
  std::vector<Expect> files;
};

std::vector<int> Steps(int from, int to) {
  std::vector<int> s;
  for (int i = from; i <= to; ++i) s.push_back(i);
  return s;
}

// The step lists follow from the periods that end in kDates. The end of January is never reached,
// so steps 3 and 4 stay in the accumulation and the February files hold steps 3 to 7. Daily sums
// restart after each file, and step 4 overwrites the file of step 3 under the same name, which
// leaves step 4 alone for 1 January. Step 8 ends no day, so no daily or monthly sum contains it.
const std::vector<Case>& Table() {
  using K = Kind;
  const std::vector<int> all = Steps(1, 8);
  const std::vector<int> veg = Steps(3, 7);
  static const std::vector<Case> table = {
      {1, "g1.asc", false, 0, {{"g1.asc", K::kGrid, {8}}}},
      {2,
       "g2.asc",
       false,
       0,
       {{"g2_20231231.1200", K::kGrid, {1}},
        {"g2_20231231.2400", K::kGrid, {2}},
        {"g2_20240101.2400", K::kGrid, {3}},
        {"g2_20240101.2400_001", K::kGrid, {4}},
        {"g2_20240228.2400", K::kGrid, {5}},
        {"g2_20240229.1200", K::kGrid, {6}},
        {"g2_20240229.2400", K::kGrid, {7}},
        {"g2_20240301.1200", K::kGrid, {8}},
        {"g2.asc", K::kGrid, {8}}}},
      {3, "g3.asc", false, 0, {{"g3.asc", K::kGrid, {8}}}},
      {4, "g4.asc", false, 0, {{"g4.asc", K::kGrid, {7}}}},
      {5,
       "out/g5.asc",
       false,
       0,
       {{"out/g5_20231231.2400", K::kGrid, {2}},
        {"out/g5_20240101.2400", K::kGrid, {3}},
        {"out/g5_20240101.2400_001", K::kGrid, {4}},
        {"out/g5_20240228.2400", K::kGrid, {5}},
        {"out/g5_20240229.2400", K::kGrid, {7}},
        {"out/g5.asc", K::kGrid, {8}}}},
      {6,
       "g6.asc",
       false,
       0,
       {{"g6_20231231.2400", K::kGrid, {2}},
        {"g6_20240229.2400", K::kGrid, {7}},
        {"g6.asc", K::kGrid, {8}}}},
      {7, "g7.asc", false, 0, {{"g7_20231231.2400", K::kGrid, {2}}, {"g7.asc", K::kGrid, {8}}}},
      {8, "g8.asc", false, 0, {{"g8.asc.filled", K::kGrid, {8}}, {"g8.asc", K::kGrid, {8}}}},
      {9, "g9.asc", false, 0, {}},
      {10, "g10.asc", false, 0, {{"g10.sum", K::kSum, all}}},
      {20, "g20.asc", false, 0, {{"g20_2300.sum", K::kSum, {1, 2}}}},
      {30,
       "g30.asc",
       false,
       0,
       {{"g30_202312.sum", K::kSum, {1, 2}}, {"g30_202402.sum", K::kSum, Steps(3, 7)}}},
      {40,
       "g40.asc",
       false,
       0,
       {{"g40_2312.31s", K::kSum, {1, 2}},
        {"g40_2401.01s", K::kSum, {4}},
        {"g40_2402.28s", K::kSum, {5}},
        {"g40_2402.29s", K::kSum, {6, 7}}}},
      {50, "g50.asc", false, 0, {{"g50.mit", K::kMean, all}}},
      {60, "g60.asc", false, 0, {{"g60_2300.mit", K::kMean, {1, 2}}}},
      {70,
       "g70.asc",
       false,
       0,
       {{"g70_202312.mit", K::kMean, {1, 2}}, {"g70_202402.mit", K::kMean, Steps(3, 7)}}},
      {80,
       "g80.asc",
       false,
       0,
       {{"g80_2312.31m", K::kMean, {1, 2}},
        {"g80_2401.01m", K::kMean, {4}},
        {"g80_2402.28m", K::kMean, {5}},
        {"g80_2402.29m", K::kMean, {6, 7}}}},
      {90, "g90.asc", false, 0, {}},
      {100, "g100", false, 0, {{"g100.min", K::kMin, all}}},
      {200, "g200.asc", false, 0, {{"g200.max", K::kMax, all}}},
      {300, "g300.a.b", false, 0, {{"g300.min", K::kMin, all}, {"g300.max", K::kMax, all}}},
      {400, "g400.asc", false, 0, {}},
      {1000, "g1000.asc", false, 0, {{"g1000_0024_vegper.sum", K::kVegSum, veg}}},
      {2000, "g2000.asc", false, 0, {{"g2000_0024_vegper.mit", K::kVegMean, veg}}},
      {2371,
       "g2371.asc",
       false,
       0,
       {{"g2371.asc", K::kGrid, {8}},
        {"g2371_202312.mit", K::kMean, {1, 2}},
        {"g2371_202402.mit", K::kMean, Steps(3, 7)},
        {"g2371.min", K::kMin, all},
        {"g2371.max", K::kMax, all},
        {"g2371_0024_vegper.mit", K::kVegMean, veg}}},
      // A grid shown from level 1 of its stack.
      {10, "lev.stk", true, 500, {{"lev.sum", K::kLevelSum, all}}},
  };
  return table;
}

// Stacks written by the stack output; two of them share the stamped name "soil".
const std::vector<Case>& StackTable() {
  using K = Kind;
  static const std::vector<Case> table = {
      {2,
       "soiltemp.stk",
       true,
       0,
       {{"soil_20231231.012", K::kStack, {1}},
        {"soil_20231231.024", K::kStack, {2}},
        {"soil_20240101.024", K::kStack, {3}},
        {"soil_20240101.024_002", K::kStack, {4}},
        {"soil_20240228.024", K::kStack, {5}},
        {"soil_20240229.012", K::kStack, {6}},
        {"soil_20240229.024", K::kStack, {7}},
        {"soil_20240301.012", K::kStack, {8}},
        {"soiltemp.stk", K::kStack, {8}}}},
      {2,
       "soilmoist.stk",
       true,
       1000,
       {{"soil_20231231.012_001", K::kStack, {1}},
        {"soil_20231231.024_001", K::kStack, {2}},
        {"soil_20240101.024_001", K::kStack, {3}},
        {"soil_20240101.024_003", K::kStack, {4}},
        {"soil_20240228.024_001", K::kStack, {5}},
        {"soil_20240229.012_001", K::kStack, {6}},
        {"soil_20240229.024_001", K::kStack, {7}},
        {"soil_20240301.012_001", K::kStack, {8}},
        {"soilmoist.stk", K::kStack, {8}}}},
      {5,
       "frost.stk",
       true,
       2000,
       {{"fros_20231231.024", K::kStack, {2}},
        {"fros_20240101.024", K::kStack, {3}},
        {"fros_20240101.024_001", K::kStack, {4}},
        {"fros_20240228.024", K::kStack, {5}},
        {"fros_20240229.024", K::kStack, {7}},
        {"frost.stk", K::kStack, {8}}}},
      {1, "stk1.stk", true, 3000, {{"stk1.stk", K::kStack, {8}}}},
      {3, "stk3.stk", true, 4000, {{"stk3.stk", K::kStack, {8}}}},
      {4, "stk4.stk", true, 5000, {{"stk4.stk", K::kStack, {7}}}},
      {6, "stk6.stk", true, 6000, {}},
  };
  return table;
}

using test::ReadFile;

struct OutputMode {
  bool ascii;
  bool isDouble;
};

class GridOutputMpiTest : public ::testing::TestWithParam<OutputMode> {
 protected:
  void SetUp() override {
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    const std::string tag = test::TempDir() + (GetParam().ascii      ? "ascii"
                                               : GetParam().isDouble ? "double"
                                                                     : "float");
    tag_ = tag;
    outDir_ = tag + "/run/";
    refDir_ = tag + "/ref/";
    // Leftovers of an earlier run have to go, because the test compares the complete list of files
    // in the run directory.
    if (rank_ == 0) {
      std::filesystem::remove_all(tag);
      std::filesystem::create_directories(outDir_ + "out");
      std::filesystem::create_directories(refDir_ + "out");
    }
    // All processes open their diagnostics inside this directory, so the others wait until it is
    // cleared and made.
    MPI_Barrier(MPI_COMM_WORLD);
    diag_ = std::make_unique<DiagnosticsStream>(tag + "/diag.xml", 4, rank_, size_, &console_);
    Decompose();
  }
  void TearDown() override {
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank_ == 0 && !HasFailure()) {
      std::filesystem::remove_all(tag_);
    }
  }

  // Domain cells in row order from the north; process n-1 takes the first share, and
  // a share may end inside a row, so that two processes share it.
  void Decompose() {
    int total = 0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) total += InDomain(r, c);
    // With three processes the quota is 56 / 3 = 18. Cells 0 to 17 go to process 2, 18 to 35 to
    // process 1 and 36 to 53 to process 0. The two left over have share 3, past the last process,
    // and also go to process 0.
    const int quota = total / size_;
    owner_.assign(kRows + 1, std::vector<int>(kCols + 1, -1));
    int seen = 0;
    firstOwn_ = kRows + 1;
    lastOwn_ = 0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        if (!InDomain(r, c)) continue;
        const int share = seen / quota;
        owner_[r][c] = share >= size_ ? 0 : size_ - 1 - share;
        ++seen;
        if (owner_[r][c] == rank_) {
          firstOwn_ = std::min(firstOwn_, r);
          lastOwn_ = std::max(lastOwn_, r);
        }
      }
    // Process 0 holds all rows. The others hold their own rows and one neighbour row on each side,
    // cut off at the grid's edge: process 1 of three owns rows 3 to 5 and holds 2 to 6.
    firstRow_ = rank_ == 0 ? 1 : std::max(1, firstOwn_ - 1);
    lastRow_ = rank_ == 0 ? kRows : std::min(kRows, lastOwn_ + 1);
  }

  // Sets up the object under test and the reference writer alike, so that their files carry the
  // same geometry. The object gets a pointer into ranges_, which must not be resized while it is
  // in use.
  void InitObject(ModelComponent& m, bool ascii, bool isDouble) {
    m.writeAsciiGrids = ascii;
    m.writeDoubleGrids = isDouble;
    m.writeNetCDFGrids = false;
    m.SetModuleName("gridoutput");
    auto& g = m.geometry;
    g.ncols = kCols;
    g.nrows = kRows;
    g.FirstOwnRow = firstOwn_;
    g.LastOwnRow = lastOwn_;
    g.xllcorner = 1000;
    g.yllcorner = 2000;
    g.cellsize = 50;
    g.nodata_value = kNodata;
    m.rowColumnRange = ranges_.data();
  }

  GridMatrix NewGrid(ModelComponent& m, int first, int last) {
    GridMatrix g = m.matrix(first, last, 1, kCols, kRows);
    grids_.push_back({g, first, last});
    return g;
  }

  // The strip lists of the region grid: on process 0 (owner, length) runs from the
  // first column of each row, elsewhere (start column, length) of the own runs.
  void FillHelper(GridMatrix helper) {
    // Row 5 on three processes shows both forms. Process 0 stores (1, 2), (nodata, 1), (1, 6) and
    // (0, 1), whose lengths add up to the 10 columns. Process 1 stores (1, 2) and (4, 6). Two
    // columns per run allow at most five runs in a row.
    for (int r = 1; r <= kRows; ++r) {
      const RowColumnRange range = RangeOf(r);
      if (range.first < 1) continue;
      int k = 0;
      if (rank_ == 0) {
        for (int c = range.first; c <= range.last;) {
          int end = c;
          while (end + 1 <= range.last && owner_[r][end + 1] == owner_[r][c]) ++end;
          ++k;
          // A gap is stored as a run of its own. These pairs hold no start column, so leaving it
          // out would shift every later run of the row.
          helper[r][2 * k - 1] = owner_[r][c] < 0 ? kNodata : owner_[r][c];
          helper[r][2 * k] = end - c + 1;
          c = end + 1;
        }
      } else if (r >= firstOwn_ && r <= lastOwn_) {
        for (int c = 1; c <= kCols;) {
          if (owner_[r][c] != rank_) {
            ++c;
            continue;
          }
          int end = c;
          while (end + 1 <= kCols && owner_[r][end + 1] == rank_) ++end;
          ++k;
          helper[r][2 * k - 1] = c;
          helper[r][2 * k] = end - c + 1;
          c = end + 1;
        }
      }
    }
  }

  // Own cells get the value of the step; cells of other processes a value that must
  // never reach a file; cells outside the domain nodata.
  template <class F>
  void FillOwn(GridMatrix g, int first, int last, F value) {
    // Process 2 marks foreign cells with 7779. A cell taken from the wrong process thus shows up
    // as a difference, and the number tells which process supplied it.
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= kCols; ++c)
        g[r][c] = !InDomain(r, c) ? kNodata : owner_[r][c] == rank_ ? value(r, c) : 7777 + rank_;
  }

  std::string Path(const std::string& dir, const std::string& file) { return dir + file; }

  // Whole-domain expected values of a file.
  double ExpectedValue(const Case& k, const Expect& e, int r, int c, int level) const {
    if (!InDomain(r, c)) return kNodata;
    // Adds in step order; the means below divide once, at the end. The sums are exact, but a mean
    // over five steps is rounded, and with a byte comparison the order of operations counts.
    auto sum = [&](auto f) {
      double s = 0;
      for (int step : e.steps) s += f(step);
      return s;
    };
    auto v = [&](int s) { return Value(s, r, c); };
    switch (e.kind) {
      case Kind::kGrid:
        return Value(e.steps.back(), r, c);
      case Kind::kSum:
        return sum(v);
      case Kind::kMean:
        return sum(v) / static_cast<double>(e.steps.size());
      case Kind::kMin: {
        double m = v(e.steps.front());
        for (int s : e.steps) m = std::min(m, v(s));
        return m;
      }
      case Kind::kMax: {
        double m = v(e.steps.front());
        for (int s : e.steps) m = std::max(m, v(s));
        return m;
      }
      case Kind::kVegSum:
      case Kind::kVegMean: {
        // Outside the period the total is 0, not nodata. Column 2 (start below 0) and column 3
        // (stop above 0) therefore expect 0 in the sum and, divided by the duration, also in the
        // mean.
        const bool inPeriod = VegetationStart(r, c) >= 0 && VegetationStop(r, c) <= 0;
        const double total = inPeriod ? sum(v) : 0.0;
        if (e.kind == Kind::kVegSum) return total;
        return VegetationDuration(r, c) > 0 ? total / VegetationDuration(r, c) : kNodata;
      }
      case Kind::kLevelSum:
        return sum([&](int s) { return StackValue(s, r, c, 1, k.offset); });
      case Kind::kStack:
        return StackValue(e.steps.back(), r, c, level, k.offset);
    }
    return 0;
  }

  // Runs every case of both tables through the eight steps in outDir_.
  void RunModel(bool ascii, bool isDouble) {
    // Declared before the object that is given its address, and so destroyed after it.
    GridTable table;
    ModelComponent m(diag_.get(), "", ascii, isDouble, false, "", "", nullptr, nullptr, nullptr, 0,
                     nullptr);
    InitObject(m, ascii, isDouble);
    m.gridTable = &table;
    // The fields run from minute to year: 1 March 2024, 12:00, the date of step 8. The key is
    // derived from the date and must be renewed with it.
    m.endDate = {0, 12, 1, 3, 2024};
    m.endDateKey = DateKey(m.endDate);

    GridMatrix zones = NewGrid(m, 1, kRows);
    GridMatrix regions = NewGrid(m, 1, kRows);
    GridMatrix helper = NewGrid(m, 1, kRows);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        zones[r][c] = InDomain(r, c) ? 1 + r % 2 : kNodata;
        regions[r][c] = InDomain(r, c) ? owner_[r][c] : kNodata;
      }
    FillHelper(helper);
    int index = 1;
    m.RegisterGrid(index++, "zones.asc", zones, nullptr, 1, "[zone_grid]", 0, 1, kRows);
    m.RegisterGrid(index++, "", regions, nullptr, 1, "MPIRegions", 0, 1, kRows);
    m.RegisterGrid(index++, "", helper, nullptr, 1, "MPIHelper", 0, 1, kRows);
    const char* vegNames[3] = {"VegetationStart1", "VegetationStop1", "VegetationDuration1"};
    double (*vegValues[3])(int, int) = {VegetationStart, VegetationStop, VegetationDuration};
    for (int i = 0; i < 3; ++i) {
      GridMatrix g = NewGrid(m, 1, kRows);
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) g[r][c] = vegValues[i](r, c);
      m.RegisterGrid(index++, "veg.asc", g, nullptr, 1, vegNames[i], 0, 1, kRows);
    }

    struct Registered {
      const Case* k;
      int index;
      GridMatrix grid;
      StackMatrix stack;
    };
    std::vector<Registered> entries;
    // index is captured by reference and moves on only in the last statement, so the table entry,
    // the grid's name and the stored number agree. Entries keep pointers into the static tables.
    auto registerCase = [&](const Case& k, bool withGrid) {
      GridMatrix grid = withGrid ? NewGrid(m, firstRow_, lastRow_) : nullptr;
      StackMatrix stack = nullptr;
      if (k.stack) {
        stack = m.Alloc3DMatrix(firstRow_, lastRow_, 1, kCols, kLevels, kRows);
        stacks_.push_back({stack, firstRow_});
      }
      // The ".filled" file of digit 8 is written at registration already.
      if (grid != nullptr) FillOwn(grid, firstRow_, lastRow_, [](int r, int c) { return -r - c; });
      m.RegisterGrid(index, outDir_ + k.name, grid, stack, kLevels, "case" + std::to_string(index),
                     k.code, firstRow_, lastRow_);
      entries.push_back({&k, index++, grid, stack});
    };
    for (const Case& k : Table()) registerCase(k, true);
    const std::size_t gridCases = entries.size();
    for (const Case& k : StackTable()) registerCase(k, false);

    for (int s = 1; s <= kStepCount; ++s) {
      m.currentDate = {0, kDates[s].hour, kDates[s].day, kDates[s].month, kDates[s].year};
      // Every process takes the entries in the same order. That order also decides which of the
      // two soil stacks gets the lower number.
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const Registered& e = entries[i];
        if (e.stack != nullptr) {
          for (int r = firstRow_; r <= lastRow_; ++r)
            for (int c = 1; c <= kCols; ++c)
              for (int l = 0; l <= kLevels; ++l)
                e.stack[r][c][l] = !InDomain(r, c)         ? kNodata
                                   : owner_[r][c] == rank_ ? StackValue(s, r, c, l, e.k->offset)
                                                           : 8888 + rank_;
        }
        // The grid of a stack entry must come from the stack's level 1.
        if (e.grid != nullptr)
          FillOwn(e.grid, firstRow_, lastRow_,
                  [&](int r, int c) { return e.stack != nullptr ? 6666.0 : Value(s, r, c); });
        // Each entry has its own flags, so they are raised for all of them, whatever their code.
        // They must be set before the output call of the same step, or the period would shift by
        // one step.
        GridTableEntry& entry = table[e.index];
        if (s == kVegetationStartStep) entry.vegetationStartFlag = 1;
        if (s == kVegetationEndStep) entry.vegetationEndFlag = 1;
        if (i < gridCases)
          m.WriteGridOutputs(e.index, 1, false);
        else
          m.WriteStackOutputs(e.index);
      }
    }
    // Entries leave the table before the memory they point to is freed.
    for (int i = 1; i < index; ++i) m.UnregisterGrid(i);
    for (const auto& g : grids_) m.FreeMatrix(g.grid, g.first, g.last, 1, kCols);
    for (const auto& st : stacks_) m.Free3DMatrix(st.stack, st.first, lastRow_);
    grids_.clear();
    stacks_.clear();
  }

  // The expected files, written from whole-domain values by process 0 (binary stacks
  // by every process together, process 0 holding all values).
  void WriteReferences(bool ascii, bool isDouble) {
    // This object gets no grid table and is handed finished file names, so no date, counter or
    // accumulation logic takes part in the references.
    ModelComponent ref(diag_.get(), "", ascii, isDouble, false, "", "", nullptr, nullptr, nullptr,
                       0, nullptr);
    InitObject(ref, ascii, isDouble);
    for (const auto* table : {&Table(), &StackTable()}) {
      for (const Case& k : *table) {
        for (const Expect& e : k.files) {
          const std::string name = Path(refDir_, e.file);
          if (e.kind == Kind::kStack) {
            StackMatrix st = nullptr;
            if (rank_ == 0) {
              st = ref.Alloc3DMatrix(1, kRows, 1, kCols, kLevels, kRows);
              for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c)
                  for (int l = 0; l <= kLevels; ++l) st[r][c][l] = ExpectedValue(k, e, r, c, l);
            }
            // Every process makes this call; all but process 0 pass a null stack, which is why the
            // release below is guarded.
            ref.WriteStack(name, st, kLevels, ascii, isDouble, false);
            if (st != nullptr) ref.Free3DMatrix(st, 1, kRows);
          } else if (rank_ == 0) {
            GridMatrix g = ref.matrix(1, kRows, 1, kCols, kRows);
            for (int r = 1; r <= kRows; ++r)
              for (int c = 1; c <= kCols; ++c) g[r][c] = ExpectedValue(k, e, r, c, 0);
            ref.WriteGrid(name, g, ascii, isDouble, false);
            ref.FreeMatrix(g, 1, kRows, 1, kCols);
          }
        }
      }
    }
  }

  static std::set<std::string> ListFiles(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir))
      if (f.is_regular_file())
        names.insert(std::filesystem::relative(f.path(), dir).generic_string());
    return names;
  }

  int rank_ = 0;
  int size_ = 1;
  int firstOwn_ = 0;
  int lastOwn_ = 0;
  int firstRow_ = 0;
  int lastRow_ = 0;
  // Owning process by row and column, both counted from 1; -1 marks cells outside the domain. Each
  // process computes the whole map.
  std::vector<std::vector<int>> owner_;
  std::vector<RowColumnRange> ranges_ = [] {
    std::vector<RowColumnRange> v(kRows + 1);
    for (int r = 1; r <= kRows; ++r) v[static_cast<std::size_t>(r)] = RangeOf(r);
    return v;
  }();
  struct OwnedGrid {
    GridMatrix grid;
    int first;
    int last;
  };
  struct OwnedStack {
    StackMatrix stack;
    int first;
  };
  std::vector<OwnedGrid> grids_;
  std::vector<OwnedStack> stacks_;
  std::string tag_;
  std::string outDir_;
  std::string refDir_;
  // Declared before diag_, which is given its address, and so destroyed after it.
  std::ostringstream console_;
  std::unique_ptr<DiagnosticsStream> diag_;
};

TEST_P(GridOutputMpiTest, EveryWriteCodeWritesTheFilesOfTheTableOnAnyProcessCount) {
  const OutputMode mode = GetParam();
  RunModel(mode.ascii, mode.isDouble);
  WriteReferences(mode.ascii, mode.isDouble);
  // Other processes may still be writing their part of a binary stack, so process 0 must not read
  // before all have arrived here.
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank_ != 0) return;

  std::set<std::string> expected;
  for (const auto* table : {&Table(), &StackTable()})
    for (const Case& k : *table)
      for (const Expect& e : k.files) expected.insert(e.file);
  // Works both ways: a missing file fails, and so does an extra one, such as a monthly file at a
  // date that ends no month.
  EXPECT_EQ(ListFiles(outDir_), expected);
  for (const std::string& file : expected) {
    const std::string written = ReadFile(outDir_ + file);
    ASSERT_FALSE(written.empty()) << file;
    // EXPECT_TRUE on the comparison makes a failure print the file's name, where EXPECT_EQ would
    // print the bytes of both files.
    EXPECT_TRUE(written == ReadFile(refDir_ + file)) << file << " differs from its reference";
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, GridOutputMpiTest,
                         ::testing::Values(OutputMode{false, true}, OutputMode{false, false},
                                           OutputMode{true, false}),
                         [](const auto& info) {
                           return info.param.ascii      ? std::string("Ascii")
                                  : info.param.isDouble ? std::string("BinaryDouble")
                                                        : std::string("BinaryFloat");
                         });

}  // namespace
}  // namespace hydmo
