/*
 * Encodes known pixel indices into GIF bytes, writes them to disk, reads them back as rasters with
 * rows and columns from 1 and compares cell by cell. Most file tests go through ReadGifRaster; the
 * truncation test drives GifReader itself, because it has to fill the raster with a marker before
 * decoding. Errors are checked by exit code and by console text, and images written by ImageMagick
 * guard against an encoder and a decoder that share a mistake. The last test needs no file: it
 * maps indices to values on grids in memory.
 */
#include "core/gif_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "gif_test_encoder.h"
#include "test_util.h"

namespace hydmo {
namespace {

using hydmo::testing::Bytes;
using hydmo::testing::GifBuilder;
using hydmo::testing::LzwEncode;
using hydmo::testing::ReadBytes;
using hydmo::testing::WriteBytes;

class GifFiles : public test::DiagnosticsTest {
 protected:
  GifFiles() : DiagnosticsTest() {}
  std::string Write(const std::string& base, const Bytes& bytes) {
    WriteBytes(Path(base), bytes);
    return Path(base);
  }

  // Decodes through the grid reader's entry point; the raster is compared and freed.
  void ExpectRaster(const std::string& file, int width, int height,
                    const std::vector<int>& expected) {
    int w = 0, h = 0;
    GridMatrix raster = ReadGifRaster(memory_, diag_.get(), file, w, h);
    // A wrong size ends the helper here, before the loops could index expected beyond its end.
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    int mismatches = 0;
    for (int r = 1; r <= h; ++r)
      for (int c = 1; c <= w; ++c) {
        // The expected pixels are row-major from 0, the raster counts from 1: with width 16, row 2
        // column 3 is element 1 * 16 + 2 = 18.
        const int p = expected[(r - 1) * w + (c - 1)];
        // Index 255 means nodata and arrives in the raster as -9999.
        const double want = p == 255 ? -9999.0 : p;
        // The counter rises only on a mismatch, and the first four are printed; the rest only
        // count, so a wholly wrong raster does not flood the log.
        if (raster[r][c] != want && ++mismatches < 5)
          ADD_FAILURE() << file << " row " << r << " col " << c << ": " << raster[r][c]
                        << " != " << want;
      }
    EXPECT_EQ(mismatches, 0);
    memory_.FreeMatrix(raster, 1, h, 1, w);
  }

  GridAllocator memory_;
};

// The seed makes runs repeatable. Expected values come from the same vector that is encoded, so a
// library that draws other numbers does no harm.
std::vector<int> RandomPixels(int n, int colours, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, colours - 1);
  std::vector<int> p(n);
  for (int& v : p) v = pick(rng);
  return p;
}

TEST_F(GifFiles, DecodesPixelIndicesForSeveralVersionsAndCodeSizes) {
  struct Case {
    const char* version;
    int m, tableBits, width, height;
    std::vector<int> pixels;
  };
  std::vector<int> stripes(40 * 7);
  // Runs of 9 equal pixels cycle through 0 to 3 and do not line up with the 40-pixel rows, so runs
  // cross row ends.
  for (std::size_t i = 0; i < stripes.size(); ++i) stripes[i] = static_cast<int>(i / 9) % 4;
  std::vector<int> constant(64 * 64, 3);  // long runs: codes equal to the table size
  std::vector<int> withNodata = RandomPixels(30 * 20, 256, 7);
  // Forces nodata whatever the random draw gives: elements 0 and 17 are columns 1 and 18 of the
  // first row.
  withNodata[0] = 255;
  withNodata[17] = 255;
  const Case cases[] = {
      {"GIF87a", 2, 0, 16, 9, RandomPixels(16 * 9, 2, 1)},  // two colours: clear code 4
      {"GIF89a", 2, 1, 40, 7, stripes},
      {"GIF89a", 3, 2, 13, 11, RandomPixels(13 * 11, 8, 2)},
      {"GIF87a", 5, 4, 50, 40, RandomPixels(50 * 40, 32, 3)},
      {"GIF89a", 8, 7, 64, 64, constant},
      {"GIF89a", 8, 7, 30, 20, withNodata},
      // 256 colours at random: the table fills several times and is cleared.
      {"GIF87a", 8, 7, 150, 120, RandomPixels(150 * 120, 256, 4)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " m=" + std::to_string(c.m));
    GifBuilder gif(c.version, c.width, c.height, c.tableBits);
    gif.Image(c.width, c.height, c.pixels, c.m).Trailer();
    ExpectRaster(Write("case" + std::to_string(n++) + ".gif", gif.bytes), c.width, c.height,
                 c.pixels);
  }
}

TEST_F(GifFiles, ExtensionsAreSkippedAndImagesFillTheScreenInStreamOrder) {
  const int w = 5, h = 4;
  const std::vector<int> first = RandomPixels(w * h, 4, 11);
  // A 3 x 2 image with a local table: its six pixels fill the screen rows left to right.
  const std::vector<int> second{9, 8, 7, 6, 5, 4};
  GifBuilder gif("GIF89a", w, h, 1);
  gif.Application().Comment("made by the test").GraphicControl().Image(w, h, first, 2);
  // The second image differs in each respect from the first: a local table of 16 entries, the
  // interlace flag and sub-blocks of a single byte, so codes cross block borders.
  gif.PlainText().GraphicControl().Image(3, 2, second, 4, 3, /*interlaced=*/true, 1).Trailer();
  std::vector<int> expected = first;
  // Neither the 3 x 2 shape nor the interlace flag moves a pixel: the six values cover row 1 and
  // the first cell of row 2, and the other 14 cells keep the first image.
  for (std::size_t i = 0; i < second.size(); ++i) expected[i] = second[i];
  ExpectRaster(Write("two.gif", gif.bytes), w, h, expected);
}

TEST_F(GifFiles, TruncatedFileKeepsWhatWasDecoded) {
  const int w = 40, h = 30;
  const std::vector<int> pixels = RandomPixels(w * h, 16, 5);
  GifBuilder gif("GIF89a", w, h, 3);
  gif.Image(w, h, pixels, 4, -1, false, 16).Trailer();
  // Header and colour table take 13 + 48 = 61 bytes, so half of the file ends within the pixel
  // data.
  Bytes cut(gif.bytes.begin(), gif.bytes.begin() + gif.bytes.size() / 2);
  const std::string file = Write("cut.gif", cut);

  GridAllocator mem;
  GridMatrix raster = mem.matrix(1, h, 1, w, h);
  // The marker -5 is no pixel index (these are 0 to 15), so it shows which cells the decoder never
  // wrote.
  for (int r = 1; r <= h; ++r)
    for (int c = 1; c <= w; ++c) raster[r][c] = -5;
  GifReader reader(file);
  int rw = 0, rh = 0;
  // The descriptor comes first in the file and must be read before the image is decoded.
  reader.ReadScreenDescriptor(rw, rh);
  reader.DecodeImage(raster);
  int decoded = 0;
  while (decoded < w * h && raster[decoded / w + 1][decoded % w + 1] != -5) {
    EXPECT_EQ(raster[decoded / w + 1][decoded % w + 1], pixels[decoded]) << decoded;
    ++decoded;
  }
  // Some pixels but not all: otherwise the cut missed the data and the test would prove nothing.
  EXPECT_GT(decoded, 0);
  EXPECT_LT(decoded, w * h);
  for (int i = decoded; i < w * h; ++i) EXPECT_EQ(raster[i / w + 1][i % w + 1], -5) << i;
  mem.FreeMatrix(raster, 1, h, 1, w);
}

TEST_F(GifFiles, FormatErrorsStopWithCode22AndTheirText) {
  const std::vector<int> px = RandomPixels(12, 4, 9);
  // Each call returns a fresh 4 x 3 builder, so no case adds to the bytes of another.
  auto base = [&] {
    GifBuilder g("GIF89a", 4, 3, 1);
    return g;
  };
  // Codes by hand with m = 2 (3-bit codes): clear, literal 1, then 7 while the table has 6.
  testing::GifBitWriter above;
  // With m = 2, code 4 clears and 5 ends, so 6 is the first free entry. A 6 here could still be
  // defined by its own arrival; a 7 cannot.
  above.Put(4, 3);
  above.Put(1, 3);
  above.Put(7, 3);
  struct Case {
    std::string name;
    Bytes bytes;
    std::string text;
  };
  std::vector<Case> cases;
  cases.push_back({"label02", base().Raw({0x21, 0x02, 0}).Trailer().bytes,
                   "invalid extension type ID \"0x2\" found"});
  cases.push_back(
      {"block99", base().Raw({0x99}).bytes, "invalid extension type ID \"0x99\" found"});
  cases.push_back({"blockAB", base().Image(4, 3, px, 2).Raw({0xAB}).bytes,
                   "invalid extension type ID \"0xAB\" found"});
  cases.push_back({"gce", base().GraphicControl(7).Image(4, 3, px, 2).Trailer().bytes,
                   "Graphics COntrol extension found, but block end not found as 0x00 after 4 "
                   "bytes\n"});
  cases.push_back({"above", base().ImageData(4, 3, above.Finish(), 2).Trailer().bytes,
                   "LZW code 7 above the code table size 6"});
  // Without clear codes, 18000 random pixels fill the 4096 entries and codes keep coming; the
  // reader is expected to refuse such a stream.
  cases.push_back({"deferred",
                   GifBuilder("GIF89a", 150, 120, 7)
                       .ImageData(150, 120, LzwEncode(RandomPixels(150 * 120, 256, 4), 8, false), 8)
                       .Trailer()
                       .bytes,
                   "LZW code table would pass 4096 entries"});
  // Sizes 1 and 9 lie just outside 2 and 8, the smallest and largest that the first test decodes.
  cases.push_back({"m1", base().Image(4, 3, px, 1).bytes, "invalid LZW minimum code size 1"});
  cases.push_back({"m9", base().Image(4, 3, px, 9).bytes, "invalid LZW minimum code size 9"});
  cases.push_back({"short", Bytes{'G', 'I', 'F', '8', '9', 'a', 4, 0},
                   "file ends inside the logical screen descriptor"});
  cases.push_back(
      {"empty", GifBuilder("GIF89a", 0, 3, -1).Trailer().bytes, "logical screen without pixels"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Write(c.name + ".gif", c.bytes);
    // Emptied for each case, so that text from an earlier one cannot satisfy the check.
    console_.str("");
    int w = 0, h = 0;
    try {
      ReadGifRaster(memory_, diag_.get(), file, w, h);
      ADD_FAILURE() << "no error";
    } catch (const ExitCode& e) {
      EXPECT_EQ(e.code, exit_codes::kGridFormat);
    }
    EXPECT_NE(console_.str().find("error reading GIF " + file + " (" + c.text + ")"),
              std::string::npos)
        << console_.str();
  }
  // A file that does not exist is a format error of the same kind.
  int w = 0, h = 0;
  EXPECT_THROW(ReadGifRaster(memory_, diag_.get(), Path("missing.gif"), w, h), ExitCode);
}

// An independent encoder: the decoded indices, looked up in the file's colour table,
// must give the colours of the source image.
TEST_F(GifFiles, ImagesOfAnotherEncoderDecodeToTheirColours) {
  if (std::system("command -v convert >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ImageMagick convert not installed";
  const int w = 120, h = 90;
  std::mt19937 rng(21);
  // At most 200 colours fit a GIF table of 256, so the encoder need not approximate any. It may
  // order its table freely, since colours are compared, not indices.
  std::vector<std::array<std::uint8_t, 3>> palette(200);
  for (auto& p : palette)
    for (auto& ch : p) ch = static_cast<std::uint8_t>(rng() & 0xFF);
  std::vector<std::array<std::uint8_t, 3>> image(w * h);
  for (auto& px : image) px = palette[rng() % palette.size()];
  {
    // The inner block closes the stream, so the file is complete before convert reads it.
    std::ofstream ppm(Path("src.ppm"), std::ios::binary);
    ppm << "P6\n" << w << " " << h << "\n255\n";
    for (auto& px : image) ppm.write(reinterpret_cast<const char*>(px.data()), 3);
  }
  struct Case {
    std::string options, target;
    bool interlaced;
  } cases[] = {{"", "GIF87:" + Path("a87.gif"), false},
               {"", Path("a89.gif"), false},
               {"-interlace GIF", Path("inter.gif"), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string command =
        "convert " + Path("src.ppm") + " " + c.options + " " + c.target + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // Drops a format prefix such as "GIF87:". Without a colon, find gives npos, and npos + 1 wraps
    // to 0, which keeps the whole name.
    const std::string file = c.target.substr(c.target.find(':') + 1);
    const Bytes bytes = ReadBytes(file);
    ASSERT_GT(bytes.size(), 13u);
    ASSERT_TRUE(bytes[10] & 0x80) << "expected a global colour table";
    // The low three bits hold N for a table of 2^(N+1) entries: 7 gives 256.
    const std::size_t colours = std::size_t{2} << (bytes[10] & 7);

    // Interlaced rows arrive in the order of the four passes.
    std::vector<int> sourceRow;
    if (c.interlaced) {
      // For 90 rows the passes bring 12, 11, 22 and 45 rows.
      for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int r = start; r < h; r += step) sourceRow.push_back(r);
    } else {
      for (int r = 0; r < h; ++r) sourceRow.push_back(r);
    }
    int rw = 0, rh = 0;
    GridMatrix raster = ReadGifRaster(memory_, diag_.get(), file, rw, rh);
    ASSERT_EQ(rw, w);
    ASSERT_EQ(rh, h);
    int mismatches = 0;
    for (int r = 1; r <= h; ++r)
      for (int c2 = 1; c2 <= w; ++c2) {
        const int index = raster[r][c2] == -9999 ? 255 : static_cast<int>(raster[r][c2]);
        ASSERT_LT(static_cast<std::size_t>(index), colours);
        // The raster keeps the file's row order, so in the interlaced case raster row 2 is
        // compared with source row 8.
        const auto& want = image[sourceRow[r - 1] * w + (c2 - 1)];
        // The table starts at byte 13 with three bytes per colour: index 2 is at bytes 19 to 21.
        for (int k = 0; k < 3; ++k)
          if (bytes[13 + 3 * index + k] != want[k]) ++mismatches;
      }
    EXPECT_EQ(mismatches, 0);
    memory_.FreeMatrix(raster, 1, h, 1, w);
  }
}

// The threshold is tested before the nodata range: 252 is nodata with threshold 127 but takes the
// first formula with 253. Above the threshold, 128 and 250 take the second formula, while 251 and
// 254 become -9999. Zero, -9999 and -10000 stay as they are, yet -3 is mapped.
TEST(MapGifRadarValues, MapsIndicesByThresholdAndKeepsNodata) {
  const double x1 = 0.05, f1 = 0.002, x2 = 0.08, f2 = 0.0004;
  struct Case {
    double in;
    int threshold;
    double out;
  } cases[] = {
      {0, 127, 0},
      {1, 127, f1 * std::exp(x1 * 1)},
      {127, 127, f1 * std::exp(x1 * 127)},  // the threshold itself: first branch
      {128, 127, f2 * std::exp(x2 * 128)},
      {250, 127, f2 * std::exp(x2 * 250)},
      {251, 127, -9999},
      {254, 127, -9999},
      {-9999, 127, -9999},
      {-10000, 127, -10000},
      {-3, 127, f1 * std::exp(x1 * -3)},
      {252, 253, f1 * std::exp(x1 * 252)},  // threshold above 250
      {254, 253, -9999},
  };
  GridAllocator mem;
  const int n = static_cast<int>(std::size(cases));
  for (const Case& c : cases) {
    GridMatrix g = mem.matrix(1, 1, 1, 1, 1);
    g[1][1] = c.in;
    MapGifRadarValues(g, 1, 1, x1, f1, x2, f2, c.threshold);
    EXPECT_DOUBLE_EQ(g[1][1], c.out) << c.in << " threshold " << c.threshold;
    mem.FreeMatrix(g, 1, 1, 1, 1);
  }
  // Whole grids: rows and columns beyond the given counts and absent rows are untouched.
  GridMatrix g = mem.matrix(1, 3, 1, n, 3);
  for (int c = 1; c <= n; ++c) g[1][c] = g[3][c] = 127;
  double* absent = g[2];
  // A null pointer stands for an absent row; the real one is kept aside and put back before the
  // matrix is freed.
  g[2] = nullptr;
  MapGifRadarValues(g, n - 1, 3, 0.0767528404, 8.916787e-05, 0.0767528404, 8.916787e-05, 127);
  // 0.0767528404 * 127 is about 9.748, its exponential about 17113, and times 8.916787e-05 that
  // gives about 1.526.
  EXPECT_NEAR(g[1][1], 1.52, 0.01);  // the component defaults
  // Row 3 is still mapped after the absent row 2, and column n, one beyond the count passed, keeps
  // its 127.
  EXPECT_DOUBLE_EQ(g[3][n - 1], g[1][1]);
  EXPECT_EQ(g[1][n], 127);
  g[2] = absent;
  mem.FreeMatrix(g, 1, 3, 1, n);
}

}  // namespace
}  // namespace hydmo
