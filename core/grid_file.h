// Grid files on disk: the 12-value header of binary grids, recognition of the
// file format from its first bytes, a fast locale-free parser of ASCII grids and
// stacks, number formatting for the writers, bilinear resampling of rasters of
// other geometry and the filling of nodata holes inside the zone area.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/grid_allocator.h"

namespace hydmo {

// The 12 header values of a binary grid (and, with other meanings of 7-12, of a stack).
struct GridHeader {
  std::array<double, 12> values{};

  double& ncols() { return values[0]; }
  double& nrows() { return values[1]; }
  double& xllcorner() { return values[2]; }
  double& yllcorner() { return values[3]; }
  double& cellsize() { return values[4]; }
  double& nodata() { return values[5]; }
  double& count() { return values[6]; }
  double& minimum() { return values[7]; }
  double& maximum() { return values[8]; }
  double& sum() { return values[9]; }
  double& mean() { return values[10]; }
  double& standardDeviation() { return values[11]; }
};

// The one nodata value by which a binary grid or stack shows its value type.
inline constexpr double kBinaryNodata = -9999.0;
inline constexpr int kHeaderValues = 12;
inline constexpr std::size_t kFormatProbeBytes = 12 * sizeof(double);

enum class GridFileFormat { kUnknown, kAscii, kBinaryFloat, kBinaryDouble, kNetCDF, kGif };

// Recognises a grid file from its first bytes (up to kFormatProbeBytes; fewer when the
// file is shorter): netCDF, ASCII ("ncol"/"NCOL"), binary double, binary float, GIF.
GridFileFormat DetectGridFormat(const unsigned char* head, std::size_t size);

// Reads the rest of an open file into buffer; false on a read error.
bool ReadRemainingFile(std::FILE* file, std::vector<char>& buffer);

// Whitespace-separated words and numbers of a text buffer, without locale or stream
// state. Numbers follow the C library's decimal syntax (sign, digits, point, exponent,
// "inf", "nan").
class TextScanner {
 public:
  TextScanner(const char* begin, const char* end) : pos_(begin), end_(end) {}
  explicit TextScanner(const std::vector<char>& text)
      : TextScanner(text.data(), text.data() + text.size()) {}

  // Next word; false at the end of the text.
  bool NextWord(std::string_view& word);
  // Next number; false (position unchanged but past white space) when none can be read.
  bool NextNumber(double& value);
  // Whether the next word is a number as a whole; the position does not move.
  bool NextWordIsNumber();
  // Where the next word or number would be read.
  const char* Position() const { return pos_; }

 private:
  void SkipSpace();
  const char* pos_;
  const char* end_;
};

// The first count numbers of a text as TextScanner::NextNumber reads them one after the
// other, into values (resized to count): the text is cut at white space into pieces that
// the threads read at once. Returns how many were read before the first that could not
// be (count when all were; the rest of values is then undefined).
std::size_t ScanNumbers(const char* begin, const char* end, std::size_t count,
                        std::vector<double>& values);

// Why an ASCII grid header could not be read.
enum class AsciiHeaderFault { kNone, kUnreadable, kUnknownKey };

struct AsciiHeaderResult {
  AsciiHeaderFault fault = AsciiHeaderFault::kNone;
  int item = 0;     // 1-based number of the pair at fault
  std::string key;  // kUnknownKey: the word found
  bool hasNodata = true;
};

// The six header pairs of an ASCII grid, read by position into values: ncols, nrows,
// the lower-left corner, cellsize and nodata. The third and fourth keys are
// "xllcorner"/"yllcorner" or "xllcenter"/"yllcenter" in any case; a centre key gives
// the centre of the lower-left cell, so the corner is the value less half a cell. The
// nodata pair may be missing (values[5] is then left as it is). The scanner is left at
// the first data value.
AsciiHeaderResult ParseAsciiGridHeader(TextScanner& scanner, double (&values)[6]);

// "%g" of the value (six significant digits), appended to out.
void AppendGeneral(std::string& out, double value);
// Rows firstRow..lastRow of an ASCII grid, appended to out: ncols values of each row with
// "%g", a tab between two values, a newline after each row; an absent row (null row
// pointer) is written as ncols nodata values. The rows are converted on the threads and
// joined in row order, so the text is that of a conversion row by row.
// rowLengths, when given, receives the length of each row's text.
void AppendAsciiGridRows(std::string& out, GridMatrix grid, int firstRow, int lastRow, int ncols,
                         double nodata, std::vector<long long>* rowLengths = nullptr);
// Rows firstRow..lastRow of an ASCII stack, appended to out: the depth values of each cell
// from column 1 to ncols, each with "%g" and a newline; an absent row (null row pointer) as
// nodata values. Converted on the threads and joined in row order, as the grid rows above.
void AppendAsciiStackRows(std::string& out, StackMatrix stack, int firstRow, int lastRow, int ncols,
                          int depth, double nodata, std::vector<long long>* rowLengths = nullptr);
// The six header lines of an ASCII grid.
std::string FormatAsciiHeader(int ncols, int nrows, double xllcorner, double yllcorner,
                              double cellsize, double nodata);
// The twelve header lines of an ASCII stack of levels + 1 values per cell (at most 1023
// characters).
std::string FormatAsciiStackHeader(int ncols, int nrows, double xllcorner, double yllcorner,
                                   double cellsize, double nodata, int levels);

// Bilinear resampling of a raster (rows 1..rasterRows, row 1 northern) onto a grid; both
// origins are lower-left corners. Grid cells are sampled at their lower-left corner;
// outside the raster the edge values continue; mask cells at or below -9999 are copied.
void ResampleRasterToGrid(GridMatrix raster, int rasterCols, int rasterRows, double rasterX,
                          double rasterY, double rasterCellSize, GridMatrix grid, int gridCols,
                          int gridRows, double gridX, double gridY, double gridCellSize,
                          GridMatrix mask);

// One hole filled from a neighbour (reported in strict mode).
struct FilledCell {
  int row = 0;
  int column = 0;
  double oldValue = 0;
  double newValue = 0;
};

struct FillResult {
  long holes = 0;                  // domain cells without data
  std::vector<FilledCell> filled;  // strict mode: the holes filled from a neighbour
  bool tooBigHole = false;         // strict mode: a hole without data within 10 rings
  int holeRow = 0;
  int holeColumn = 0;
};

inline constexpr int kMaxFillRings = 10;

// What the values of a grid are: measures (elevations, depths, conductivities) or codes
// of a table (zones, land uses, soils), which are never averaged.
enum class GridValues { kMeasures, kCodes };

// Fills nodata holes of the domain (zone cells above nodata) in grid (rows 1..nrows).
// Cells equal to fileNodata become nodata first. mode 1: the first value in the widening
// ring search (strict) or fillValue (not strict); mode 2: fillValue. In a grid of codes
// the strict search takes, of the data cells of the first ring that holds any, the code
// they hold most often (on a tie the smallest). Data outside the domain become nodata
// when at least one hole was found. Stops at a too big hole.
FillResult FillNodataHoles(GridMatrix grid, GridMatrix zones, int nrows, int ncols,
                           double fileNodata, double nodata, int mode, double fillValue,
                           bool strict, GridValues values = GridValues::kMeasures);

}  // namespace hydmo
