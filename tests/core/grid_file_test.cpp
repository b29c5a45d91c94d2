// Grid files on one process: format recognition, the ASCII parser and formatter,
// round trips of ASCII and binary grids, the binary header statistics, the error
// table, resampling of grids of other geometry and the filling of nodata holes.
#include "core/grid_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_table.h"
#include "core/model_component.h"
#include "test_util.h"

namespace hydmo {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using test::ReadFile;
using test::WriteFile;

// Copies the object bytes of the values as they lie in memory, so the result has the machine's
// byte order and sizeof(T) bytes per value: a header of 12 values is 48 bytes as float and 96 as
// double.
template <class T>
std::string BinaryFile(std::vector<T> values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

// Gives each test a fresh directory, console buffer and grid object. Read and Write turn a thrown
// ExitCode into a return value, so that a test can compare codes directly. Matrices from NewGrid
// and from successful calls of Read are collected in owned_ and freed together in TearDown.
class GridFileTest : public ::testing::Test {
 protected:
  // Row and column counts differ, so exchanging the two indexes changes headers, file contents and
  // the row and column named in messages.
  static constexpr int kRows = 4;
  static constexpr int kCols = 5;

  // The stream must exist before the grid object, which receives its raw pointer. The corner has
  // fractions (.25 and .5) because several tests depend on them: the ASCII header shows them,
  // while a read leaves the whole number in gridHeader.
  void SetUp() override {
    dir_ = test::TempDir();
    diag_ = std::make_unique<DiagnosticsStream>(dir_ + "diag.xml", 4, 0, 1, &console_);
    obj_ = test::NewGridObject(
        diag_.get(), dir_, "gridtest", &table_,
        test::WholeGridGeometry(kRows, kCols, 3500000.25, 5200000.5, 100, -9999));
  }
  // Frees every collected matrix with the bounds 1..kRows and 1..kCols, so only matrices of that
  // shape may be put into owned_. It runs while obj_ is still alive, which it needs for the
  // freeing.
  void TearDown() override {
    for (GridMatrix m : owned_) obj_->FreeMatrix(m, 1, kRows, 1, kCols);
  }

  // Indexes start at 1 in both directions. Without an argument every cell holds the nodata value,
  // and the matrix belongs to owned_, so a test must not free it itself.
  GridMatrix NewGrid(double fill = -9999) {
    GridMatrix m = obj_->matrix(1, kRows, 1, kCols, kRows);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) m[r][c] = fill;
    owned_.push_back(m);
    return m;
  }
  // Mixes positive and negative values with three decimals, for example 1.251 at (1, 1) and -4.745
  // at (1, 5), and puts one nodata cell at (2, 3).
  GridMatrix SampleGrid() {
    GridMatrix m = NewGrid();
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) m[r][c] = 1.5 * r - 0.25 * c * c + 1e-3 * r * c;
    m[2][3] = -9999;
    return m;
  }
  // The console shows messages without their level prefix ("FATAL: ").
  // Reads on process 0 alone (no MPI needed) and returns the exit code, 0 on success.
  int Read(const std::string& name, GridMatrix& grid, int fillcode = 0, bool strict = false,
           double fillValue = 0) {
    // Only ExitCode is caught; another exception fails the test. The grid joins owned_ only after
    // a successful read, so TearDown never sees the pointer of a failed one.
    try {
      obj_->ReadGrid(name, grid, fillcode, true, true, fillValue, strict, true, true, false);
    } catch (const ExitCode& e) {
      return e.code;
    }
    owned_.push_back(grid);
    return 0;
  }
  // Relative names end up under dir_, the output directory the object was made with, which is why
  // tests read the result back from dir_ + name.
  int Write(const std::string& name, GridMatrix grid, bool ascii, bool isDouble) {
    try {
      obj_->WriteGrid(name, grid, ascii, isDouble, false);
    } catch (const ExitCode& e) {
      return e.code;
    }
    return 0;
  }

  std::string dir_;
  // Members are destroyed in reverse order of declaration: obj_ goes before the stream it points
  // to, and the stream before the console buffer it writes to. Keep this order when adding
  // members.
  std::ostringstream console_;
  std::unique_ptr<DiagnosticsStream> diag_;
  std::unique_ptr<ModelComponent> obj_;
  GridTable table_;
  // Matrices to be freed by TearDown. A test that calls ReadGrid itself has to add its grid here.
  std::vector<GridMatrix> owned_;
};

// A binary file is recognised by its sixth header value: the same twelve numbers count as a grid
// with -9999 there and as unknown with -1. The ASCII key may be all lower or all upper case, but
// not mixed, and nothing may stand before it.
TEST(GridFormat, RecognisesEachFormatByItsFirstBytes) {
  std::vector<double> d(12, 0);
  d[5] = -9999;
  std::vector<float> f(12, 0);
  f[5] = -9999;
  std::vector<double> wrongNodata(12, 0);
  wrongNodata[5] = -1;
  struct Case {
    std::string bytes;
    GridFileFormat expected;
  } cases[] = {
      {"ncols 3\n", GridFileFormat::kAscii},
      {"NCOLS 3\n", GridFileFormat::kAscii},
      {"Ncols 3\n", GridFileFormat::kUnknown},
      {"\nncols 3\n", GridFileFormat::kUnknown},
      {BinaryFile(d), GridFileFormat::kBinaryDouble},
      {BinaryFile(f), GridFileFormat::kBinaryFloat},
      {BinaryFile(wrongNodata), GridFileFormat::kUnknown},
      {std::string("CDF\x01rest", 8), GridFileFormat::kNetCDF},
      {std::string("\x89HDF\r\n", 6), GridFileFormat::kNetCDF},
      {"GIF89a.....", GridFileFormat::kGif},
      {"", GridFileFormat::kUnknown},
  };
  // The length is passed separately because the bytes are not text and may contain zeros, as the
  // binary headers do. The empty case passes length 0.
  for (const Case& c : cases) {
    EXPECT_EQ(
        DetectGridFormat(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()),
        c.expected)
        << c.bytes.substr(0, 6);
  }
}

// One scanner walks through the whole text, so each check depends on the position the previous
// call left behind.
TEST(TextScannerTest, ReadsNumbersLikeTheCLibrary) {
  const std::string text = " +1.5\t-2e3\n7 .25 -inf 1e999 abc";
  TextScanner s(text.data(), text.data() + text.size());
  double v = 0;
  ASSERT_TRUE(s.NextNumber(v));
  EXPECT_EQ(v, 1.5);
  ASSERT_TRUE(s.NextNumber(v));
  EXPECT_EQ(v, -2000);
  ASSERT_TRUE(s.NextNumber(v));
  EXPECT_EQ(v, 7);
  ASSERT_TRUE(s.NextNumber(v));
  EXPECT_EQ(v, 0.25);
  ASSERT_TRUE(s.NextNumber(v));
  EXPECT_TRUE(std::isinf(v) && v < 0);
  // 1e999 is beyond the range of a double; it still counts as a number and becomes infinity
  // instead of ending the scan.
  ASSERT_TRUE(s.NextNumber(v));
  EXPECT_TRUE(std::isinf(v));
  // A failed NextNumber must leave the word unread: the following NextWord still returns "abc",
  // which lets a caller look at the offending word.
  EXPECT_FALSE(s.NextNumber(v));
  std::string_view word;
  ASSERT_TRUE(s.NextWord(word));
  EXPECT_EQ(word, "abc");
  EXPECT_FALSE(s.NextWord(word));
}

// With six significant digits 1234567 becomes 1.23457e+06 and 123456.5 becomes 123456, the even
// neighbour of an exact midpoint.
TEST(TextScannerTest, FormatsLikePrintfG) {
  for (double v : {0.0, 1.0, -9999.0, 1234567.0, 0.000012345678, 3.14159265, 1e-300, 123456.5}) {
    std::string ours;
    // The function appends to the string, so each value needs an empty one for the comparison.
    AppendGeneral(ours, v);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%g", v);
    EXPECT_EQ(ours, expected);
  }
}

// The ASCII writer's conversion is the C library's "%g" for every value: the fixed and
// the exponent forms, their borders, exact midpoints between six-digit values (which
// round to even), values a hair off them, and a sweep over many magnitudes.
TEST(TextScannerTest, GeneralFormatIsPrintfForEveryKindOfValue) {
  // Examples of the borders: 999999.4999 stays 999999 while 999999.5 rounds up to 1e+06 and
  // changes to the exponent form; 100000.5 gives 100000 but 100001.5 gives 100002, both to the
  // even digit; -0.0 keeps its sign as -0.
  std::vector<double> values = {0.0,
                                -0.0,
                                1e-4,
                                9.99999e-5,
                                9.999995e-5,
                                0.00010000049,
                                0.000123456,
                                0.1,
                                0.5,
                                1.0,
                                9.999995,
                                9.9999949999,
                                99999.95,
                                999999.0,
                                999999.4999,
                                999999.5,
                                999999.5001,
                                1e6,
                                100000.5,
                                100001.5,
                                1.5,
                                2.5,
                                0.125,
                                1234.5625,
                                12345.25,
                                123456.5,
                                -123456.5,
                                -0.000244140625,
                                65535.99999,
                                3.0e-320,
                                1.7976931348623157e308,
                                -2.5e-7,
                                7.0e21,
                                -9999.0,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()};
  // Midpoints between six-digit values and their neighbours one unit in the last place away.
  for (double m : {1.000005, 12.34565, 0.3000005, 4321.995, 99999.85}) {
    values.push_back(m);
    values.push_back(std::nextafter(m, 0.0));
    values.push_back(std::nextafter(m, 1e9));
  }
  // A fixed pseudo-random sweep over 24 decades, both signs.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 200000; ++i) {
    // Unsigned arithmetic wraps modulo 2^64, so the sequence is the same in every run and a
    // reported mismatch can be reproduced.
    state = state * 6364136223846793005u + 1442695040888963407u;
    // The shift leaves 53 bits, as many as a double holds exactly, and the divisor is 2^53, so the
    // quotient is below 1 without rounding.
    const double mantissa = static_cast<double>(state >> 11) / 9007199254740992.0;  // [0, 1)
    // The remainder 0..23 less 12 gives powers of ten from -12 to 11. The sign alternates with i
    // below.
    const int decade = static_cast<int>((state >> 3) % 24) - 12;
    values.push_back((i % 2 == 0 ? 1 : -1) * mantissa * std::pow(10.0, decade));
  }
  // Every mismatch is counted, but only the first ten are printed; a broken formatter would
  // otherwise flood the output with up to 200000 lines.
  int mismatches = 0;
  for (double v : values) {
    std::string ours;
    AppendGeneral(ours, v);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%g", v);
    if (ours != expected && ++mismatches <= 10)
      ADD_FAILURE() << std::hexfloat << v << std::defaultfloat << ": " << ours << " instead of "
                    << expected;
  }
  EXPECT_EQ(mismatches, 0);
}

// The numbers of a grid's text read on the threads are those of one scanner reading them
// one after the other, up to the same first failure: small texts of every kind, and texts
// of several megabytes cut into many pieces, with a bad word early, late or not at all.
TEST(TextScannerTest, NumbersScannedInPiecesAreThoseOfOneScanner) {
  // Each pair is a text and the number of values asked for. The count may exceed what the text
  // holds, as in "1 2" with 5, and then the scan has to end early with what it found.
  std::vector<std::pair<std::string, std::size_t>> cases = {
      {"1 2 3", 3}, {"1 2 x 4", 4}, {"1e5 -2.5\n\t3", 3},     {"12abc 5", 2}, {"", 1},
      {"  7  ", 1}, {"1 2", 5},     {"+4 -inf nan 0x1p3", 4}, {"-", 1},       {"1\r\n2\v3\f4", 4}};
  std::string big;
  // The counter is long long because i * 7919 reaches about 4.75e9, beyond 32 bits. The values run
  // from 0 to 1000.02 with six decimals, so the second one is written as 79.190000, and lines end
  // after every 17th number.
  for (long long i = 0; i < 600000; ++i)
    big += std::to_string(i * 7919 % 100003 * 0.01) + (i % 17 == 0 ? "\n" : " ");
  cases.push_back({big, 600000});
  // Asks for one number more than the text has, so the end of the text and not the count stops the
  // scan.
  cases.push_back({big, 600001});
  std::string early = big;
  // Replacing a single blank leaves the numbers on both sides whole; the scan has to stop near
  // character 1000 although later pieces contain good numbers.
  early.replace(early.find(' ', 1000), 1, " junk ");
  cases.push_back({early, 600000});
  std::string late = big;
  // This word begins with digits and sits in the last part of the text, so nearly all the numbers
  // before it must be kept and the count must end exactly there.
  late.replace(late.rfind(' ', late.size() - 100), 1, " 12x ");
  cases.push_back({late, 600000});
  // The same texts run with one thread and with four, since the result must not depend on how the
  // text is divided.
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    for (const auto& [text, count] : cases) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, " << text.substr(0, 30));
      // The expected values come from a plain serial scan that stops at the count or at the first
      // failure. The count is tested first, so no number is read beyond it.
      std::vector<double> expected;
      TextScanner one(text.data(), text.data() + text.size());
      double v = 0;
      while (expected.size() < count && one.NextNumber(v)) expected.push_back(v);
      std::vector<double> values;
      const std::size_t read = ScanNumbers(text.data(), text.data() + text.size(), count, values);
      // The counts have to agree before the loop below may index both vectors; an EXPECT here
      // would go on and could read past the end.
      ASSERT_EQ(read, expected.size());
      // NaN is unequal to itself, so a pair of NaNs, which the text with "nan" can produce, is
      // accepted before the exact comparison.
      for (std::size_t i = 0; i < read; ++i)
        if (!(std::isnan(expected[i]) && std::isnan(values[i]))) {
          ASSERT_EQ(values[i], expected[i]) << i;
        }
    }
  }
}

// Writes a grid, reads it and writes it again; the second file must equal the first, so no digit
// is lost on the way.
TEST_F(GridFileTest, AsciiGridRoundTripsByteForByte) {
  GridMatrix grid = SampleGrid();
  ASSERT_EQ(Write("a.asc", grid, true, false), 0);
  const std::string first = ReadFile(dir_ + "a.asc");
  // rfind with position 0 looks only at the start of the text, so a result of 0 means that the
  // file begins with this header.
  EXPECT_EQ(first.rfind("ncols\t5\nnrows\t4\nxllcorner\t3500000.250000\nyllcorner\t5200000.500000\n"
                        "cellsize\t100.000000\nnodata_value\t-9999.000000\n",
                        0),
            0u);
  GridMatrix back = nullptr;
  ASSERT_EQ(Read("a.asc", back), 0);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) EXPECT_NEAR(back[r][c], grid[r][c], 1e-4);
  EXPECT_EQ(obj_->gridHeader[2], 3500000);  // lower-left corner rounded down
  // The read left 3500000 in gridHeader, yet the second file must show the corner 3500000.250000
  // again, so the rounded number may not reach the written header.
  ASSERT_EQ(Write("b.asc", back, true, false), 0);
  EXPECT_EQ(ReadFile(dir_ + "b.asc"), first);
}

// Writes the sample grid as float and as double, checks the six statistics in the header against a
// separate calculation, reads the file back and writes it again for a byte comparison.
TEST_F(GridFileTest, BinaryGridsRoundTripWithHeaderStatistics) {
  for (bool isDouble : {false, true}) {
    SCOPED_TRACE(isDouble ? "double" : "float");
    GridMatrix grid = SampleGrid();
    GridMatrix weights = NewGrid(1.0);
    // One cell with half its area makes weighted and unweighted statistics differ: 19 cells with
    // data give a count of 18.5.
    weights[1][1] = 0.5;
    obj_->geometry.RelCellArea = weights;
    const std::string name = isDouble ? "d.bin" : "f.bin";
    ASSERT_EQ(Write(name, grid, false, isDouble), 0);
    // The geometry only borrows the weights. It is cleared after each write so that it does not
    // keep pointing to a matrix that TearDown frees.
    obj_->geometry.RelCellArea = nullptr;
    const std::string bytes = ReadFile(dir_ + name);
    const std::size_t s = isDouble ? 8 : 4;
    // Twelve header values and 20 cells: 256 bytes as double, 128 as float.
    ASSERT_EQ(bytes.size(), (12 + kRows * kCols) * s);

    double count = 0, sum = 0, sq = 0, mn = 1e300, mx = -1e300;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        const double v = grid[r][c];
        // Skips the nodata cell with a threshold just above -9999, so it enters neither the count
        // nor the minimum.
        if (v <= -9998) continue;
        const double w = weights[r][c];
        count += w;
        sum += v * w;
        sq += v * v * w;
        mn = std::min(mn, v);
        mx = std::max(mx, v);
      }
    // In header order: weighted count, minimum, maximum, weighted sum, mean and sample deviation.
    // The minimum and maximum ignore the weights, and the deviation divides by count - 1, here
    // 17.5.
    const double expected[6] = {
        count, mn, mx, sum, sum / count, std::sqrt((sq - sum * sum / count) / (count - 1))};
    // The statistics follow six other header values, so they start at byte 48 as double and at
    // byte 24 as float. The bytes are copied with memcpy, since the string's data need not be
    // aligned for either type.
    for (int i = 0; i < 6; ++i) {
      double value;
      if (isDouble) {
        std::memcpy(&value, bytes.data() + 48 + 8 * i, 8);
      } else {
        float f;
        std::memcpy(&f, bytes.data() + 24 + 4 * i, 4);
        value = f;
      }
      // The tolerance grows with the expected value, which leaves room for the rounding of the
      // float header. The failure text counts header places from 1, so the count is value 7.
      EXPECT_NEAR(value, expected[i], 1e-4 * (1 + std::fabs(expected[i]))) << "value " << 7 + i;
    }
    GridMatrix back = nullptr;
    ASSERT_EQ(Read(name, back), 0);
    // A double file returns every value unchanged. A float file returns the value rounded to
    // float, so the expected side is rounded in the same way and can be compared exactly.
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        EXPECT_EQ(back[r][c], isDouble ? grid[r][c] : static_cast<float>(grid[r][c]));
    // The weights have to be in place again for the second write; with whole cells the count would
    // be 19 instead of 18.5 and the files would differ.
    obj_->geometry.RelCellArea = weights;
    ASSERT_EQ(Write("again_" + name, back, false, isDouble), 0);
    obj_->geometry.RelCellArea = nullptr;
    EXPECT_EQ(ReadFile(dir_ + "again_" + name), bytes);
  }
}

// Row ranges affect only WriteMaskedGrid, which changes the caller's matrix as well as the file.
TEST_F(GridFileTest, MaskedWriteClearsCellsOutsideTheRowRanges) {
  // Ranges are indexed by row from 1, so the vector has one unused entry at the front. Columns 2
  // to 4 are kept, both ends included, and {0, 0} keeps no cell of row 3.
  std::vector<RowColumnRange> ranges(kRows + 1, RowColumnRange{2, 4});
  ranges[3] = RowColumnRange{0, 0};
  obj_->rowColumnRange = ranges.data();
  GridMatrix grid = NewGrid(7);
  GridMatrix plain = NewGrid(7);
  // The ranges are already set here, so the untouched first row shows that the ordinary write
  // ignores them.
  ASSERT_EQ(Write("plain.bin", plain, false, true), 0);
  for (int c = 1; c <= kCols; ++c) EXPECT_EQ(plain[1][c], 7);
  obj_->WriteMaskedGrid("masked.bin", grid, false, true, false);
  EXPECT_EQ(grid[1][1], -9999);
  EXPECT_EQ(grid[1][2], 7);
  EXPECT_EQ(grid[1][5], -9999);
  EXPECT_EQ(grid[3][3], -9999);
  const std::string bytes = ReadFile(dir_ + "masked.bin");
  double count;
  // Byte 48 is the seventh double of the header, the count of cells with data.
  std::memcpy(&count, bytes.data() + 48, 8);
  EXPECT_EQ(count, 3 * 3);  // three rows with three cells each
  // The object points into the local vector, so the pointer has to be cleared before the vector
  // goes out of scope.
  obj_->rowColumnRange = nullptr;
}

// Each case is damaged in one place and must end with both the code and a message telling where or
// how the reading failed.
TEST_F(GridFileTest, BadFilesEndWithTheirExitCodes) {
  std::vector<float> shortFloat(12, 0);
  shortFloat[0] = kCols;
  shortFloat[1] = kRows;
  shortFloat[2] = 3500000;
  shortFloat[3] = 5200000;
  shortFloat[4] = 100;
  shortFloat[5] = -9999;
  // The header is complete, but only 19 of the 20 cells follow, so the reader fails on the last
  // value.
  shortFloat.resize(12 + kCols * kRows - 1, 1.0f);
  std::vector<float> shortIrregular = shortFloat;
  // A cell size of 50 no longer fits the model grid, which leads the reader to its branch for
  // other geometry and to that branch's own message.
  shortIrregular[4] = 50;
  // Three of the 20 cells follow the header here.
  std::vector<double> shortDouble(12 + 3, 0);
  shortDouble[0] = kCols;
  shortDouble[1] = kRows;
  shortDouble[2] = 3500000;
  shortDouble[3] = 5200000;
  shortDouble[4] = 100;
  shortDouble[5] = -9999;
  // In the cases below, a full first row and three values in the second make row 2, column 4 the
  // first missing cell, and an x as fifth word is reported as row 1, column 5. Header values are
  // counted from 1 too, so a bad xllcorner is #3.
  const std::string asciiHeader =
      "ncols 5\nnrows 4\nxllcorner 3500000\nyllcorner 5200000\ncellsize 100\nNODATA -9999\n";
  struct Case {
    const char* what;
    std::string bytes;
    int code;
    const char* message;
  } cases[] = {
      {"unknown format", "hello world, this is not a grid at all....", 22,
       "could not recognise file format (neither ascii, nor single, double, or GIF) for "},
      {"first key capitalised", "Ncols 5\n", 22, "could not recognise"},
      {"blank first line", "\nncols 5\n", 22, "could not recognise"},
      {"ascii header", "ncols 5\nnrows 4\nxllcorner abc\n", 22,
       "error reading ascii value #3 from "},
      {"ascii data truncated", asciiHeader + "1 2 3 4 5\n1 2 3\n", 22,
       "in ASCII-Format in row 2, col 4"},
      {"ascii data not a number", asciiHeader + "1 2 3 4 x\n", 22, "in row 1, col 5"},
      {"float data truncated", BinaryFile(shortFloat), 22, "error reading double grid "},
      {"float irregular truncated", BinaryFile(shortIrregular), 22,
       "error reading (irregular) float  grid "},
      {"double data truncated", BinaryFile(shortDouble), 22, "error reading double grid "},
  };
  // The irregular file is one that resampling would take (an input list's grids).
  obj_->AcceptOtherGeometry(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_ + "bad.grd", c.bytes);
    // Without this a message from an earlier case could satisfy the search below.
    console_.str("");
    GridMatrix grid = nullptr;
    EXPECT_EQ(Read("bad.grd", grid), c.code);
    EXPECT_NE(console_.str().find(c.message), std::string::npos) << console_.str();
  }
}

TEST_F(GridFileTest, MissingFileIsRetriedFiveTimes) {
  GridMatrix grid = nullptr;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Read("absent.asc", grid), 21);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Five waits of 200 ms, less 50 ms of tolerance: at least 950 ms must pass. There is no upper
  // limit, so a busy machine does not fail the test.
  EXPECT_GE(elapsed, std::chrono::milliseconds(5 * 200 - 50));
  const std::string text = console_.str();
  // The messages count down from 5 to 1, and each of them has to appear.
  for (int n = 5; n >= 1; --n)
    EXPECT_NE(text.find("(retriesleft = " + std::to_string(n) + ")"), std::string::npos);
  EXPECT_NE(text.find("still error opening " + dir_ + "absent.asc - no retry."), std::string::npos);
}

TEST_F(GridFileTest, ReaderWithoutGridOrWriterWithoutFileStops) {
  // The file itself is complete, so the failure can only come from the null matrix.
  std::string ok =
      "ncols 5\nnrows 4\nxllcorner 3500000\nyllcorner 5200000\ncellsize 100\nnodata -9999\n";
  for (int i = 0; i < kRows * kCols; ++i) ok += "1 ";
  WriteFile(dir_ + "ok.asc", ok);
  GridMatrix none = nullptr;
  try {
    // Read cannot be used here, because it asks the reader to allocate the matrix. With the fourth
    // argument false the caller has to supply one, and a null pointer ends with code 22.
    obj_->ReadGrid("ok.asc", none, 0, false, false, 0, false, true, true, false);
    ADD_FAILURE() << "no exit code";
  } catch (const ExitCode& e) {
    EXPECT_EQ(e.code, 22);
  }
  EXPECT_NE(console_.str().find("no memory allocated (pointer given to function is NULL)"),
            std::string::npos);

  GridMatrix grid = SampleGrid();
  // A missing directory fails at opening, with the same code for both formats.
  EXPECT_EQ(Write("no/such/dir.asc", grid, true, false), 26);
  EXPECT_EQ(Write("no/such/dir.bin", grid, false, false), 26);
  // /dev/full can be opened, but writing to it fails as on a full disk. Where the device does not
  // exist the part is skipped.
  if (std::FILE* full = std::fopen("/dev/full", "w")) {
    std::fclose(full);
    // The output directory would be put before the name, so it is emptied to reach the device.
    // Later writes of this object no longer go to dir_, which is why this part stands last.
    obj_->outputDirectory.clear();
    EXPECT_EQ(Write("/dev/full", grid, false, true), 18);
    const int code = Write("/dev/full", grid, true, false);
    // Two codes are accepted for text, whereas the binary write above must give exactly 18.
    EXPECT_TRUE(code == 18 || code == 27) << code;
  }
}

// A fraction in the corner is ignored (3500000.9 still fits), and so is a nodata value below the
// model's. A nodata value above it, or a corner half a cell away, leads to resampling.
TEST_F(GridFileTest, GeometryDecidesBetweenDirectReadAndResampling) {
  // Where resampling is specified (an input list with its georeference) a grid of another
  // geometry is resampled; a linear field is reproduced exactly away from the edges.
  obj_->AcceptOtherGeometry(true);
  // Takes full coordinates and subtracts the corner first, which keeps the values small enough for
  // the six decimals written to the file.
  auto field = [](double x, double y) { return 0.01 * (x - 3500000) + 0.02 * (y - 5200000); };
  auto writeAscii = [&](const std::string& name, double xll, double nodata) {
    std::ostringstream s;
    // Without the fixed notation the stream would print 3500000.9 as 3.5e+06 and the case would
    // lose its fraction.
    s << "ncols 5\nnrows 4\nxllcorner " << std::fixed << xll
      << "\nyllcorner 5200000\ncellsize 100\nnodata_value " << nodata << "\n";
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        s << field(xll + (c - 0.5) * 100, 5200000 + (kRows - r + 0.5) * 100) << " ";
    WriteFile(dir_ + name, s.str());
  };
  struct Case {
    double xll;
    double nodata;
    bool resampled;
  } cases[] = {{3500000.9, -9999, false},
               {3500000, -99999, false},
               {3500000, -1, true},
               {3499950, -9999, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xll);
    writeAscii("geo.asc", c.xll, c.nodata);
    GridMatrix grid = nullptr;
    ASSERT_EQ(Read("geo.asc", grid), 0);
    // Direct: the file's own cell centre. Resampled: the model cell's lower-left corner.
    const int r = 2;
    const int col = 3;
    // For row 2, column 3 the resampled value is 0.01 * 200.25 + 0.02 * 200.5 = 6.0125. The direct
    // read of the first case gives 0.01 * 250.9 + 0.02 * 250 = 7.509, so the two ways cannot be
    // confused within the tolerance.
    const double expected =
        c.resampled ? field(3500000.25 + (col - 1) * 100, 5200000.5 + (kRows - r) * 100)
                    : field(c.xll + (col - 0.5) * 100, 5200000 + (kRows - r + 0.5) * 100);
    EXPECT_NEAR(grid[r][col], expected, 1e-3);
  }
}

// Outside an interpolator's grid list, a header that does not describe the model grid ends
// the run with the grid-file code, naming the file, its header and the header to bring it
// to; nothing is made up.
TEST_F(GridFileTest, OtherGeometryIsRefusedOutsideAGridList) {
  // This end of the message is the same for every case. It shows the model's corner as whole
  // numbers, although the fixture's geometry has fractions.
  const std::string model =
      ". Bring it to the header of the zone grid: ncols 5, nrows 4, xllcorner 3500000, "
      "yllcorner 5200000, cellsize 100, nodata_value -9999 (or a lower nodata_value); grids "
      "of another geometry are resampled only in an interpolator's grid list";
  struct Case {
    const char* what;
    int ncols;
    int nrows;
    double xll;
    double cellsize;
    double nodata;
    const char* header;
  } cases[] = {
      {"a row short", 5, 3, 3500000, 100, -9999,
       "ncols 5, nrows 3, xllcorner 3500000, yllcorner 5200000, cellsize 100, nodata_value "
       "-9999"},
      {"another cell size", 10, 8, 3500000, 50, -9999,
       "ncols 10, nrows 8, xllcorner 3500000, yllcorner 5200000, cellsize 50, nodata_value "
       "-9999"},
      {"another corner", 5, 4, 3499900, 100, -9999,
       "ncols 5, nrows 4, xllcorner 3499900, yllcorner 5200000, cellsize 100, nodata_value "
       "-9999"},
      {"a nodata value above the model's", 5, 4, 3500000, 100, -1,
       "ncols 5, nrows 4, xllcorner 3500000, yllcorner 5200000, cellsize 100, nodata_value -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ostringstream text;
    // The stream prints six significant digits, so 3499900 is written as 3.4999e+06, which the
    // reader takes as the same number. A corner with more digits would need another notation here.
    text << "ncols " << c.ncols << "\nnrows " << c.nrows << "\nxllcorner " << c.xll
         << "\nyllcorner 5200000\ncellsize " << c.cellsize << "\nnodata_value " << c.nodata << "\n";
    // Writes as many values as the header announces, so the geometry is the only thing wrong with
    // the file.
    for (int i = 0; i < c.ncols * c.nrows; ++i) text << (i % 3 + 1) << " ";
    WriteFile(dir_ + "codes.asc", text.str());
    console_.str("");
    GridMatrix grid = nullptr;
    EXPECT_EQ(Read("codes.asc", grid), 22);
    EXPECT_THAT(console_.str(),
                HasSubstr("the grid file " + dir_ +
                          "codes.asc does not fit the model grid: its header " + c.header + model));
    EXPECT_THAT(console_.str(), Not(HasSubstr("no resampling is specified")));
  }
}

// An independent reader sees the same grid: size, georeference and statistics.
TEST_F(GridFileTest, IndependentReaderAgreesWithOurHeaderStatistics) {
  // The program is optional: without it the test is reported as skipped, not as failed.
  if (std::system("command -v gdalinfo >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gdalinfo";
  GridMatrix grid = NewGrid();
  // The values are whole numbers plus 0.25, exact in text and in binary, so the minimum and
  // maximum of the two files can be compared without a tolerance.
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) grid[r][c] = (r * 7 + c * 3) % 11 + 0.25;
  grid[2][2] = -9999;
  ASSERT_EQ(Write("stats.asc", grid, true, false), 0);
  // The text file goes to the other reader; the binary file of the same grid is written for the
  // statistics in its header.
  ASSERT_EQ(Write("stats.bin", grid, false, true), 0);
  const std::string bytes = ReadFile(dir_ + "stats.bin");
  double h[12];
  std::memcpy(h, bytes.data(), sizeof h);

  const std::string cmd = "gdalinfo -stats '" + dir_ + "stats.asc' 2>/dev/null";
  std::FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ASSERT_EQ(::pclose(pipe), 0) << out;
  // Finds the first place of the key and reads the number directly behind it; strtod stops at the
  // following comma or bracket. A missing key fails the test and yields 0, so nothing is read
  // outside the text.
  auto number = [&](const std::string& key) {
    const std::size_t at = out.find(key);
    EXPECT_NE(at, std::string::npos) << key << " in " << out;
    return at == std::string::npos ? 0.0 : std::strtod(out.c_str() + at + key.size(), nullptr);
  };
  EXPECT_NE(out.find("Size is 5, 4"), std::string::npos) << out;
  EXPECT_DOUBLE_EQ(number("Origin = ("), 3500000.25);
  EXPECT_DOUBLE_EQ(number("Pixel Size = ("), 100);
  EXPECT_DOUBLE_EQ(number("Minimum="), h[7]);
  EXPECT_DOUBLE_EQ(number("Maximum="), h[8]);
  // It prints mean and deviation with three decimals; its deviation is the population
  // deviation, ours the sample deviation.
  EXPECT_NEAR(number("Mean="), h[10], 6e-4);
  // For the 19 cells with data the factor is the root of 18/19, about 0.973. The tolerance of 6e-4
  // covers the rounding to three decimals, at most 5e-4.
  EXPECT_NEAR(number("StdDev="), h[11] * std::sqrt((h[6] - 1) / h[6]), 6e-4);
  // Its origin is the upper-left corner: yllcorner + nrows * cellsize.
  const std::size_t comma = out.find(',', out.find("Origin = ("));
  // The second number of the pair starts after the comma; expected is 5200000.5 + 400 = 5200400.5.
  EXPECT_DOUBLE_EQ(std::strtod(out.c_str() + comma + 1, nullptr), 5200000.5 + kRows * 100);
}

// Nodata filling --------------------------------------------------------------

struct FillGrids {
  // Starts with every cell a hole inside the zone area; a test then places its data and takes
  // cells out of the zone. Both matrices are freed in the destructor, so an object must not be
  // copied.
  explicit FillGrids(int rows, int cols) : rows(rows), cols(cols) {
    grid = m.matrix(1, rows, 1, cols, rows);
    zones = m.matrix(1, rows, 1, cols, rows);
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= cols; ++c) {
        grid[r][c] = -9999;
        zones[r][c] = 1;
      }
  }
  ~FillGrids() {
    m.FreeMatrix(grid, 1, rows, 1, cols);
    m.FreeMatrix(zones, 1, rows, 1, cols);
  }
  GridAllocator m;
  int rows;
  int cols;
  GridMatrix grid;
  GridMatrix zones;
};

TEST(FillNodataHolesTest, RingSearchFollowsTheWideningWindow) {
  struct Neighbour {
    // Offsets from the hole at (5, 5): a positive dr lies to the south, a positive dc to the east.
    int dr;
    int dc;
    double value;
  };
  struct Case {
    const char* what;
    std::vector<Neighbour> data;
    double expected;
  } cases[] = {
      // North-east is only in ring 2; south and two east is in ring 1 and wins.
      {"ring 1 before north-east", {{-1, 1, 5}, {1, 2, 9}}, 9},
      {"north-east from ring 2", {{-1, 1, 5}, {2, 0, 9}}, 5},
      {"straight north in ring 1", {{-1, 0, 4}, {0, -1, 6}}, 4},
      {"west before east in a row", {{0, -1, 6}, {0, 1, 8}}, 6},
  };
  // The first ring with data decides, and within a ring rows are searched from north to south and
  // each row from west to east. In the second case both cells are in ring 2, and row 4 comes
  // before row 7, which gives 5.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FillGrids g(9, 9);
    // Only the centre belongs to the zone area, so there is exactly one hole although nearly all
    // the other cells are nodata too.
    for (int r = 1; r <= 9; ++r)
      for (int col = 1; col <= 9; ++col) g.zones[r][col] = (r == 5 && col == 5) ? 1 : -9999;
    for (const Neighbour& n : c.data) g.grid[5 + n.dr][5 + n.dc] = n.value;
    const FillResult result = FillNodataHoles(g.grid, g.zones, 9, 9, -9999, -9999, 1, 0, true);
    EXPECT_EQ(result.holes, 1);
    ASSERT_EQ(result.filled.size(), 1u);
    EXPECT_EQ(g.grid[5][5], c.expected);
    // Data outside the zone area become nodata once a hole was found.
    for (const Neighbour& n : c.data) EXPECT_EQ(g.grid[5 + n.dr][5 + n.dc], -9999);
  }
}

TEST(FillNodataHolesTest, EdgesModesAndTooBigHoles) {
  {
    FillGrids g(3, 3);  // hole at the northern edge, data straight south
    g.grid[2][1] = 3;
    // Fills all cells but (1, 1), with 3 directly south of it and 1 elsewhere, so the result tells
    // which neighbour was found first.
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 3; ++c)
        if (!(r == 1 && c == 1)) g.grid[r][c] = r == 2 && c == 1 ? 3 : 1;
    const FillResult result = FillNodataHoles(g.grid, g.zones, 3, 3, -9999, -9999, 1, 0, true);
    EXPECT_EQ(result.holes, 1);
    EXPECT_EQ(g.grid[1][1], 1);  // ring 1 row 1 holds (1,2) west-to-east before row 2
  }
  {
    FillGrids g(3, 3);
    g.grid[1][2] = 4;
    const FillResult result = FillNodataHoles(g.grid, g.zones, 3, 3, -9999, -9999, 1, 7, false);
    // Nine cells less the one with data.
    EXPECT_EQ(result.holes, 8);
    EXPECT_EQ(g.grid[1][1], 7);  // not strict: fillValue even next to data
    EXPECT_EQ(g.grid[1][2], 4);
  }
  {
    FillGrids g(3, 3);
    g.grid[2][2] = -1;  // the file's own nodata value
    g.grid[1][1] = 2;
    const FillResult result = FillNodataHoles(g.grid, g.zones, 3, 3, -1, -9999, 2, 5, false);
    // Both nodata values mark a hole: the -1 in the centre and the seven cells still at -9999.
    // Only (1, 1) holds data.
    EXPECT_EQ(result.holes, 8);
    EXPECT_EQ(g.grid[2][2], 5);
  }
  {
    FillGrids g(3, 3);  // no hole: data outside the zone area stay
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 3; ++c) g.grid[r][c] = 1;
    // This cell lies outside the zone area and holds data. It keeps its value because no hole was
    // found, whereas the ring test expects such data to be cleared after a fill.
    g.zones[1][1] = -9999;
    const FillResult result = FillNodataHoles(g.grid, g.zones, 3, 3, -9999, -9999, 1, 0, true);
    EXPECT_EQ(result.holes, 0);
    EXPECT_EQ(g.grid[1][1], 1);
  }
  {
    // The only data cell is in the corner. Holes up to column 11, ten columns away, are within
    // reach; (1, 12) is the first that is not. Cells filled before it do not count as data, or the
    // search would always find a neighbour.
    FillGrids g(25, 25);
    g.grid[1][1] = 1;
    const FillResult result = FillNodataHoles(g.grid, g.zones, 25, 25, -9999, -9999, 1, 0, true);
    EXPECT_TRUE(result.tooBigHole);
    EXPECT_EQ(result.holeRow, 1);
    EXPECT_EQ(result.holeColumn, 12);
  }
}

// A hole in a grid of codes takes the code that the data cells of the first ring holding
// any have most often, the smallest on a tie: never a value that no neighbour holds.
TEST(FillNodataHolesTest, CodesTakeTheMostFrequentCodeOfTheirRing) {
  struct Neighbour {
    int dr;
    int dc;
    double value;
  };
  struct Case {
    const char* what;
    std::vector<Neighbour> data;
    double code;     // with GridValues::kCodes
    double measure;  // the first value of the search, as before
  } cases[] = {
      // Ring 1 of (5, 5): row 4 column 5, row 5 columns 4..6, row 6 columns 3..7.
      {"two of three", {{-1, 0, 2}, {0, 1, 3}, {1, -2, 3}}, 3, 2},
      {"a tie takes the smaller", {{0, -1, 7}, {1, 2, 4}}, 4, 7},
      {"ring 2 when ring 1 is empty", {{-2, 0, 1}, {-1, -1, 6}, {2, 2, 6}}, 6, 1},
      {"a ring-2 cell does not join ring 1", {{0, 1, 5}, {-1, 1, 9}, {-2, 0, 9}}, 5, 5},
  };
  // The third case shows the difference: ring 2 holds 1, 6 and 6, so codes give 6, while measures
  // give the 1 met first in the northernmost row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const GridValues values : {GridValues::kCodes, GridValues::kMeasures}) {
      // Each mode needs new grids, because filling changes the grid in place and clears the data
      // outside the zone area.
      FillGrids g(9, 9);
      for (int r = 1; r <= 9; ++r)
        for (int col = 1; col <= 9; ++col) g.zones[r][col] = (r == 5 && col == 5) ? 1 : -9999;
      for (const Neighbour& n : c.data) g.grid[5 + n.dr][5 + n.dc] = n.value;
      const FillResult result =
          FillNodataHoles(g.grid, g.zones, 9, 9, -9999, -9999, 1, 0, true, values);
      EXPECT_EQ(result.holes, 1);
      EXPECT_EQ(g.grid[5][5], values == GridValues::kCodes ? c.code : c.measure);
    }
  }
}

// The fill is a WARNING with the count and the grid, not only lines on the console.
TEST_F(GridFileTest, FilledCodesAreAWarningWithTheirCount) {
  GridMatrix zones = NewGrid(1);
  // ReadGrid has no argument for the zones; they reach it through entry 1 of the table the object
  // was created with.
  table_[1].grid = zones;
  table_[1].hasFileName = true;
  std::string asc =
      "ncols 5\nnrows 4\nxllcorner 3500000\nyllcorner 5200000\ncellsize 100\nnodata -9999\n"
      "1 1 2 2 2\n1 -9999 2 2 2\n1 1 -9999 2 2\n1 1 2 2 2\n";
  WriteFile(dir_ + "landuse.asc", asc);
  GridMatrix grid = nullptr;
  // Calls ReadGrid directly, because the helper Read does not pass the kind of values.
  ASSERT_EQ(test::ExitCodeOf([&] {
              obj_->ReadGrid("landuse.asc", grid, 1, true, true, 0, true, true, true, false,
                             GridValues::kCodes);
            }),
            0);
  owned_.push_back(grid);
  // (2, 2): ring 1 holds 1; 1, 2; 1, 1, 2 (four 1s) → 1. (3, 3): 2; 1, 2; 1, 1, 2, 2, 2
  // (five 2s) → 2. The other hole counts as no data.
  EXPECT_EQ(grid[2][2], 1);
  EXPECT_EQ(grid[3][3], 2);
  // Closing the stream completes the file before it is read. The object still holds the old
  // pointer, so nothing that reports a message may be called after this.
  diag_.reset();
  EXPECT_NE(ReadFile(dir_ + "diag_0.xml")
                .find("<line level=\"2\" description= \"2 cells of the domain without a value "
                      "in " +
                      dir_ +
                      "landuse.asc were filled with the code their neighbours hold most often "
                      "(fillcode 1; every cell in modell_0.log)\"/>"),
            std::string::npos)
      << ReadFile(dir_ + "diag_0.xml");
  // The table borrows the matrix, so the entry is cleared before TearDown frees it.
  table_[1].grid = nullptr;
}

TEST_F(GridFileTest, StrictFillingStopsAtATooBigHoleAndLogsIt) {
  GridMatrix zones = NewGrid(1);
  table_[1].grid = zones;
  table_[1].hasFileName = true;
  std::string asc =
      "ncols 5\nnrows 4\nxllcorner 3500000\nyllcorner 5200000\ncellsize 100\nnodata -9999\n";
  for (int i = 0; i < 20; ++i) asc += i == 0 ? "3 " : "-9999 ";
  WriteFile(dir_ + "holes.asc", asc);
  // The run log is written to the current directory, the test's own.
  GridMatrix grid = nullptr;
  // The value 3 at (1, 1) is the only data, and all 19 holes lie within reach of it. The read
  // therefore succeeds, and even the farthest cell, (4, 5), receives 3.
  EXPECT_EQ(Read("holes.asc", grid, 1, true), 0);
  EXPECT_EQ(grid[4][5], 3);
  EXPECT_NE(ReadFile("modell_0.log").find("nodata values replaced!"), std::string::npos);
  // The run log cannot be opened: code 5.
  std::remove("modell_0.log");
  // A directory with the log's name cannot be opened for writing. The log left by the first read
  // has to be removed beforehand, or mkdir would fail.
  ASSERT_EQ(std::system("mkdir modell_0.log"), 0);
  GridMatrix again = nullptr;
  EXPECT_EQ(Read("holes.asc", again, 1, true), 5);
  table_[1].grid = nullptr;
}

}  // namespace
}  // namespace hydmo
