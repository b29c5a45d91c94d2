#include "core/grid_file.h"

#include <omp.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace hydmo {

GridFileFormat DetectGridFormat(const unsigned char* head, std::size_t size) {
  char first[5] = {};
  std::memcpy(first, head, size < 4 ? size : 4);
  if (std::strlen(first) >= 3 &&
      (std::memcmp(first + 1, "HDF", 3) == 0 || std::memcmp(first, "CDF", 3) == 0))
    return GridFileFormat::kNetCDF;
  if (size >= 4 && (std::memcmp(first, "ncol", 4) == 0 || std::memcmp(first, "NCOL", 4) == 0))
    return GridFileFormat::kAscii;
  if (size >= 12 * sizeof(double)) {
    double sixth = 0;
    std::memcpy(&sixth, head + 5 * sizeof(double), sizeof(double));
    if (sixth == kBinaryNodata) return GridFileFormat::kBinaryDouble;
  }
  if (size >= 6 * sizeof(float)) {
    float sixth = 0;
    std::memcpy(&sixth, head + 5 * sizeof(float), sizeof(float));
    if (sixth == static_cast<float>(kBinaryNodata)) return GridFileFormat::kBinaryFloat;
  }
  if (size >= 4 && std::memcmp(first, "GIF8", 4) == 0) return GridFileFormat::kGif;
  return GridFileFormat::kUnknown;
}

bool ReadRemainingFile(std::FILE* file, std::vector<char>& buffer) {
  buffer.clear();
  const long start = std::ftell(file);
  if (start >= 0 && std::fseek(file, 0, SEEK_END) == 0) {
    const long end = std::ftell(file);
    if (end >= start) buffer.reserve(static_cast<std::size_t>(end - start));
    std::fseek(file, start, SEEK_SET);
  }
  char chunk[1 << 16];
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
    buffer.insert(buffer.end(), chunk, chunk + got);
    if (got < sizeof chunk) break;
  }
  return std::ferror(file) == 0;
}

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

void TextScanner::SkipSpace() {
  while (pos_ != end_ && IsSpace(*pos_)) ++pos_;
}

bool TextScanner::NextWord(std::string_view& word) {
  SkipSpace();
  const char* start = pos_;
  while (pos_ != end_ && !IsSpace(*pos_)) ++pos_;
  word = std::string_view(start, static_cast<std::size_t>(pos_ - start));
  return pos_ != start;
}

bool TextScanner::NextNumber(double& value) {
  SkipSpace();
  const char* p = pos_;
  bool negative = false;
  if (p != end_ && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  // from_chars takes no sign of its own choosing ('+' is refused); it is applied here.
  if (p == end_ || *p == '+' || *p == '-') return false;
  double parsed = 0;
  const auto result = std::from_chars(p, end_, parsed, std::chars_format::general);
  if (result.ec == std::errc::invalid_argument) return false;
  if (result.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: the C library gives +-HUGE_VAL or 0.
    const bool tiny = [&] {
      for (const char* q = p; q != result.ptr; ++q)
        if (*q == 'e' || *q == 'E') return q + 1 != result.ptr && q[1] == '-';
      return false;
    }();
    parsed = tiny ? 0.0 : HUGE_VAL;
  }
  value = negative ? -parsed : parsed;
  pos_ = result.ptr;
  return true;
}

std::size_t ScanNumbers(const char* begin, const char* end, std::size_t count,
                        std::vector<double>& values) {
  values.resize(count);
  const auto length = static_cast<std::size_t>(end - begin);
  // Pieces of about a megabyte, at least one per thread, each starting at white space
  // (or the start), so that no number is cut; a number never spans white space.
  const std::size_t wanted = std::max<std::size_t>(static_cast<std::size_t>(omp_get_max_threads()),
                                                   length / (std::size_t{1} << 20));
  std::vector<const char*> cuts = {begin};
  for (std::size_t k = 1; k < wanted; ++k) {
    const char* cut = std::max(begin + length * k / wanted, cuts.back());
    while (cut != end && !IsSpace(*cut)) ++cut;
    cuts.push_back(cut);
  }
  cuts.push_back(end);
  const int pieces = static_cast<int>(cuts.size()) - 1;
  // Each piece's numbers, and whether its scan stopped at something that is no number.
  std::vector<std::vector<double>> numbers(static_cast<std::size_t>(pieces));
  std::vector<char> stopped(static_cast<std::size_t>(pieces), 0);
#pragma omp parallel for schedule(dynamic, 1)
  for (int k = 0; k < pieces; ++k) {
    TextScanner scanner(cuts[static_cast<std::size_t>(k)], cuts[static_cast<std::size_t>(k) + 1]);
    std::vector<double>& out = numbers[static_cast<std::size_t>(k)];
    double v = 0;
    while (scanner.NextNumber(v)) out.push_back(v);
    // At the end of the piece only white space is left when nothing stopped the scan.
    std::string_view rest;
    stopped[static_cast<std::size_t>(k)] = scanner.NextWord(rest) ? 1 : 0;
  }
  // The numbers in order, up to the first piece that stopped early.
  std::vector<std::size_t> first(static_cast<std::size_t>(pieces) + 1, 0);
  int usable = pieces;
  for (int k = 0; k < pieces; ++k) {
    first[static_cast<std::size_t>(k) + 1] =
        first[static_cast<std::size_t>(k)] + numbers[static_cast<std::size_t>(k)].size();
    if (stopped[static_cast<std::size_t>(k)] != 0) {
      usable = k + 1;
      break;
    }
  }
#pragma omp parallel for schedule(dynamic, 1)
  for (int k = 0; k < usable; ++k) {
    const std::vector<double>& from = numbers[static_cast<std::size_t>(k)];
    const std::size_t at = first[static_cast<std::size_t>(k)];
    if (at >= count) continue;
    const std::size_t n = std::min(from.size(), count - at);
    std::copy_n(from.begin(), n, values.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return std::min(first[static_cast<std::size_t>(usable)], count);
}

bool TextScanner::NextWordIsNumber() {
  SkipSpace();
  const char* start = pos_;
  double value = 0;
  const bool number = NextNumber(value) && (pos_ == end_ || IsSpace(*pos_));
  pos_ = start;
  return number;
}

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

}  // namespace

AsciiHeaderResult ParseAsciiGridHeader(TextScanner& scanner, double (&values)[6]) {
  static constexpr std::string_view kCorner[2] = {"xllcorner", "yllcorner"};
  static constexpr std::string_view kCentre[2] = {"xllcenter", "yllcenter"};
  AsciiHeaderResult result;
  bool centre[2] = {false, false};
  for (int i = 0; i < 6; ++i) {
    // Without a nodata line the first data value stands where its key would.
    if (i == 5 && scanner.NextWordIsNumber()) {
      result.hasNodata = false;
      break;
    }
    std::string_view word;
    if (!scanner.NextWord(word)) {
      result.fault = AsciiHeaderFault::kUnreadable;
      result.item = i + 1;
      return result;
    }
    if (i == 2 || i == 3) {
      const int axis = i - 2;
      centre[axis] = EqualsIgnoringCase(word, kCentre[axis]);
      if (!centre[axis] && !EqualsIgnoringCase(word, kCorner[axis])) {
        result.fault = AsciiHeaderFault::kUnknownKey;
        result.item = i + 1;
        result.key = std::string(word);
        return result;
      }
    }
    if (!scanner.NextNumber(values[i])) {
      result.fault = AsciiHeaderFault::kUnreadable;
      result.item = i + 1;
      return result;
    }
  }
  // The cell size follows the centre keys: the corner is known only now.
  for (int axis = 0; axis < 2; ++axis)
    if (centre[axis]) values[2 + axis] -= values[4] / 2;
  return result;
}

namespace {

// 10^k for k = 0..10, all exact in a double.
constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};

// The six significant digits of a value 1e-4 <= a < 999999.5 in "%g" form, when they can
// be told without doubt: the value scaled to six digits before the point, rounded to the
// nearest integer. The scaled value carries at most half a unit of the last place of
// error (below 1.2e-10 for values below 10^6); within 1e-6 of a midpoint between two
// integers the rounding could go either way and the exact conversion decides instead.
bool AppendSixDigits(std::string& out, double a) {
  int e = 0;  // decimal exponent: 10^e <= a < 10^(e+1), from -4 to 5
  if (a >= 1) {
    while (e < 5 && a >= kPowersOfTen[e + 1]) ++e;
  } else {
    e = -1;
    while (e > -4 && a * kPowersOfTen[-e] < 1) --e;
  }
  double scaled = 0;
  long digits = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    scaled = a * kPowersOfTen[5 - e];  // 0 <= 5 - e <= 9: one rounding
    const double whole = std::floor(scaled);
    const double fraction = scaled - whole;
    if (std::fabs(fraction - 0.5) < 1e-6) return false;
    digits = static_cast<long>(whole) + (fraction > 0.5 ? 1 : 0);
    if (digits >= 1000000) {  // rounded up to the next power of ten
      if (++e > 5) return false;
      continue;
    }
    if (digits < 100000) {  // the estimate of the exponent was one too high
      if (--e < -4) return false;
      continue;
    }
    break;
  }
  if (digits < 100000 || digits >= 1000000) return false;
  char text[6];
  for (int i = 5; i >= 0; --i, digits /= 10) text[i] = static_cast<char>('0' + digits % 10);
  int last = 5;  // the trailing zeros of the fraction go
  if (e >= 0) {
    while (last > e && text[last] == '0') --last;
    out.append(text, static_cast<std::size_t>(e) + 1);
    if (last > e) {
      out.push_back('.');
      out.append(text + e + 1, static_cast<std::size_t>(last - e));
    }
  } else {
    while (text[last] == '0') --last;
    out.append("0.");
    out.append(static_cast<std::size_t>(-e - 1), '0');
    out.append(text, static_cast<std::size_t>(last) + 1);
  }
  return true;
}

}  // namespace

void AppendGeneral(std::string& out, double value) {
  // Most grid values take the fast way; the others, and values at a rounding midpoint,
  // the exact conversion, which gives the C library's "%g".
  const double a = std::fabs(value);
  if (a >= 1e-4 && a < 999999.5) {
    const std::size_t size = out.size();
    if (std::signbit(value)) out.push_back('-');
    if (AppendSixDigits(out, a)) return;
    out.resize(size);
  } else if (value == 0) {
    out.append(std::signbit(value) ? "-0" : "0");
    return;
  }
  char buffer[32];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  out.append(buffer, result.ptr);
}

namespace {

// Rows firstRow..lastRow, each converted by format(r, text) on the threads, appended to out
// in row order.
template <class Format>
void AppendRowsOnThreads(std::string& out, int firstRow, int lastRow, std::size_t rowReserve,
                         std::vector<long long>* rowLengths, Format format) {
  if (rowLengths != nullptr) rowLengths->clear();
  if (lastRow < firstRow) return;
  std::vector<std::string> rows(static_cast<std::size_t>(lastRow - firstRow + 1));
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = firstRow; r <= lastRow; ++r) {
    std::string& text = rows[static_cast<std::size_t>(r - firstRow)];
    text.reserve(rowReserve);
    format(r, text);
  }
  // Each row's place in the text, then the rows copied to their places on the threads.
  std::vector<std::size_t> offsets(rows.size() + 1, out.size());
  for (std::size_t i = 0; i < rows.size(); ++i) offsets[i + 1] = offsets[i] + rows[i].size();
  if (rowLengths != nullptr)
    for (const std::string& text : rows) rowLengths->push_back(static_cast<long long>(text.size()));
  out.resize(offsets.back());
  const int count = static_cast<int>(rows.size());
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < count; ++i) {
    const std::string& text = rows[static_cast<std::size_t>(i)];
    std::copy(text.begin(), text.end(),
              out.begin() + static_cast<std::ptrdiff_t>(offsets[static_cast<std::size_t>(i)]));
  }
}

}  // namespace

void AppendAsciiGridRows(std::string& out, GridMatrix grid, int firstRow, int lastRow, int ncols,
                         double nodata, std::vector<long long>* rowLengths) {
  if (ncols < 1) {
    if (rowLengths != nullptr) rowLengths->clear();
    return;
  }
  AppendRowsOnThreads(out, firstRow, lastRow, static_cast<std::size_t>(ncols) * 13, rowLengths,
                      [&](int r, std::string& text) {
                        const double* row = grid != nullptr ? grid[r] : nullptr;
                        for (int c = 1; c <= ncols; ++c) {
                          if (c > 1) text.push_back('\t');
                          AppendGeneral(text, row != nullptr ? row[c] : nodata);
                        }
                        text.push_back('\n');
                      });
}

void AppendAsciiStackRows(std::string& out, StackMatrix stack, int firstRow, int lastRow, int ncols,
                          int depth, double nodata, std::vector<long long>* rowLengths) {
  if (ncols < 1 || depth < 1) {
    if (rowLengths != nullptr) rowLengths->clear();
    return;
  }
  AppendRowsOnThreads(out, firstRow, lastRow,
                      static_cast<std::size_t>(ncols) * static_cast<std::size_t>(depth) * 13,
                      rowLengths, [&](int r, std::string& text) {
                        double* const* row = stack != nullptr ? stack[r] : nullptr;
                        for (int c = 1; c <= ncols; ++c)
                          for (int l = 0; l < depth; ++l) {
                            AppendGeneral(text, row != nullptr ? row[c][l] : nodata);
                            text.push_back('\n');
                          }
                      });
}

std::string FormatAsciiHeader(int ncols, int nrows, double xllcorner, double yllcorner,
                              double cellsize, double nodata) {
  char buffer[512];
  const int n = std::snprintf(
      buffer, sizeof buffer,
      "ncols\t%d\nnrows\t%d\nxllcorner\t%lf\nyllcorner\t%lf\ncellsize\t%lf\nnodata_value\t%lf\n",
      ncols, nrows, xllcorner, yllcorner, cellsize, nodata);
  if (n < static_cast<int>(sizeof buffer)) return std::string(buffer, static_cast<std::size_t>(n));
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(
      text.data(), text.size(),
      "ncols\t%d\nnrows\t%d\nxllcorner\t%lf\nyllcorner\t%lf\ncellsize\t%lf\nnodata_value\t%lf\n",
      ncols, nrows, xllcorner, yllcorner, cellsize, nodata);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

std::string FormatAsciiStackHeader(int ncols, int nrows, double xllcorner, double yllcorner,
                                   double cellsize, double nodata, int levels) {
  char header[1024];
  const int n = std::snprintf(
      header, sizeof header,
      "stack_ncols\t%lf\nnrows\t%lf\nxll\t%lf\nyll\t%lf\ncs\t%lf\nnodata\t%lf\ncnt\t%lf\nmin\t%"
      "lf\nmax\t%lf\nsum\t%lf\naverage\t%lf\nnumlevels\t%lf\n",
      static_cast<double>(ncols), static_cast<double>(nrows), xllcorner, yllcorner, cellsize,
      nodata, 0.0, 0.0, 0.0, 0.0, 0.0, static_cast<double>(levels));
  return std::string(header, static_cast<std::size_t>(std::min<int>(n, sizeof header - 1)));
}

void ResampleRasterToGrid(GridMatrix raster, int rasterCols, int rasterRows, double rasterX,
                          double rasterY, double rasterCellSize, GridMatrix grid, int gridCols,
                          int gridRows, double gridX, double gridY, double gridCellSize,
                          GridMatrix mask) {
  const double d = rasterCellSize;
  const double u = 1.0 / d;
  // Positions are clamped while still doubles: a raster far from the grid (or a corner of
  // 1e30) would not fit an integer. One cell beyond an edge clamps like any farther one.
  auto cellsFrom = [](double offset, int count) {
    const double k = std::floor(offset);
    return !(k >= -1.0) ? -1 : (k > count + 1.0 ? count + 1 : static_cast<int>(k));
  };
  auto clampRow = [&](int r) { return r < 1 ? 1 : (r > rasterRows ? rasterRows : r); };
  auto clampCol = [&](int c) { return c < 1 ? 1 : (c > rasterCols ? rasterCols : c); };
  // Beyond the outermost cell centres the edge values continue; the weights stay within
  // 0..1, so that far away they are not huge numbers that cancel.
  auto weight = [](double w) { return !(w >= 0.0) ? 0.0 : (w > 1.0 ? 1.0 : w); };
  for (int r = gridRows; r >= 1; --r) {
    if (grid[r] == nullptr) continue;
    const double y = gridY + (gridRows - r) * gridCellSize;
    const int lowerRaw = rasterRows - cellsFrom((y - (rasterY + d / 2)) * u, rasterRows);
    const int lower = clampRow(lowerRaw);
    const int upper = clampRow(lowerRaw - 1);
    const double lowerCentreY = rasterY + (rasterRows - lower + 0.5) * d;
    const double l = weight((y - lowerCentreY) * u);
    for (int c = 1; c <= gridCols; ++c) {
      if (mask != nullptr && mask[r] != nullptr && mask[r][c] <= -9999) {
        grid[r][c] = mask[r][c];
        continue;
      }
      const double x = gridX + (c - 1) * gridCellSize;
      const int leftRaw = cellsFrom((x - (rasterX + d / 2)) * u, rasterCols) + 1;
      const int left = clampCol(leftRaw);
      const int right = clampCol(leftRaw + 1);
      const double ll = raster[lower][left];
      const double lr = raster[lower][right];
      const double ul = raster[upper][left];
      const double ur = raster[upper][right];
      if (ll <= -9999 || lr <= -9999 || ul <= -9999 || ur <= -9999) {
        grid[r][c] = -9999;
        continue;
      }
      const double leftCentreX = rasterX + (left - 0.5) * d;
      const double k = weight((x - leftCentreX) * u);
      grid[r][c] = (1 - k) * (1 - l) * ll + k * (1 - l) * lr + (1 - k) * l * ul + k * l * ur;
    }
  }
}

namespace {

// The data cells of ring k around (r, c), as the search of FillNodataHoles covers it;
// false when it holds none. Else the code they hold most often (the smallest on a tie)
// stands first in codes.
bool MostFrequentCodeInRing(GridMatrix grid, int nrows, int ncols, double nodata, int r, int c,
                            int k, std::vector<double>& codes) {
  codes.clear();
  for (int i = 0; i <= 2 * k; ++i) {
    const int rr = r - k + i;
    if (rr < 1 || rr > nrows) continue;
    for (int cc = std::max(1, c - i); cc <= std::min(ncols, c + i); ++cc)
      if (grid[rr][cc] != nodata) codes.push_back(grid[rr][cc]);
  }
  if (codes.empty()) return false;
  std::sort(codes.begin(), codes.end());
  double best = codes.front();
  std::size_t bestCount = 0;
  for (std::size_t i = 0; i < codes.size();) {
    std::size_t j = i;
    while (j < codes.size() && codes[j] == codes[i]) ++j;
    if (j - i > bestCount) {
      best = codes[i];
      bestCount = j - i;
    }
    i = j;
  }
  codes.front() = best;
  return true;
}

}  // namespace

FillResult FillNodataHoles(GridMatrix grid, GridMatrix zones, int nrows, int ncols,
                           double fileNodata, double nodata, int mode, double fillValue,
                           bool strict, GridValues values) {
  FillResult result;
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (grid[r][c] == fileNodata) grid[r][c] = nodata;

  const std::size_t width = static_cast<std::size_t>(ncols);
  std::vector<double> copy(static_cast<std::size_t>(nrows) * width);
  auto at = [&](int r, int c) -> double& {
    return copy[static_cast<std::size_t>(r - 1) * width + static_cast<std::size_t>(c - 1)];
  };
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) at(r, c) = grid[r][c];

  std::vector<double> neighbours;
  for (int r = 1; r <= nrows; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      const bool inDomain = zones[r][c] > nodata;
      if (!inDomain) {
        if (grid[r][c] != nodata) at(r, c) = nodata;
        continue;
      }
      if (grid[r][c] != nodata) continue;
      ++result.holes;
      if (mode == 2 || (mode == 1 && !strict)) {
        at(r, c) = fillValue;
        continue;
      }
      if (mode != 1) continue;
      bool found = false;
      for (int k = 1; k <= kMaxFillRings && !found; ++k) {
        if (values == GridValues::kCodes) {
          // The code its neighbours hold most often: a mean of two codes is no code.
          found = MostFrequentCodeInRing(grid, nrows, ncols, nodata, r, c, k, neighbours);
          if (found) {
            result.filled.push_back(FilledCell{r, c, grid[r][c], neighbours.front()});
            at(r, c) = neighbours.front();
          }
          continue;
        }
        for (int i = 0; i <= 2 * k && !found; ++i) {
          const int rr = r - k + i;
          if (rr < 1 || rr > nrows) continue;
          for (int cc = c - i; cc <= c + i; ++cc) {
            if (cc < 1 || cc > ncols) continue;
            if (grid[rr][cc] != nodata) {
              result.filled.push_back(FilledCell{r, c, grid[r][c], grid[rr][cc]});
              at(r, c) = grid[rr][cc];
              found = true;
              break;
            }
          }
        }
      }
      if (!found) {
        result.tooBigHole = true;
        result.holeRow = r;
        result.holeColumn = c;
        return result;
      }
    }
  }
  if (result.holes > 0)
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) grid[r][c] = at(r, c);
  return result;
}

}  // namespace hydmo
