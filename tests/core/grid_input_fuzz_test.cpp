// Truncated and corrupted GIF and netCDF inputs must end in the format codes (22 for GIF,
// 26 for netCDF) or decode to something, never crash. Run it under AddressSanitizer too.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <filesystem>
#include <random>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/gif_reader.h"
#include "core/netcdf_grid.h"
#include "gif_test_encoder.h"
#include "test_util.h"

namespace hydmo {
namespace {

using hydmo::testing::Bytes;
using hydmo::testing::GifBuilder;

class GridFuzz : public test::DiagnosticsTest {
 protected:
  GridFuzz() : DiagnosticsTest(0) {}

  // Counts the outcomes of one input: decoded or the expected code; anything else fails.
  void TryGif(const Bytes& bytes, int& decoded, int& rejected) {
    const std::string file = Path("fuzz.gif");
    hydmo::testing::WriteBytes(file, bytes);
    console_.str("");
    int w = 0, h = 0;
    try {
      GridMatrix raster = ReadGifRaster(memory_, diag_.get(), file, w, h);
      memory_.FreeMatrix(raster, 1, h, 1, w);
      ++decoded;
    } catch (const ExitCode& e) {
      ASSERT_EQ(e.code, exit_codes::kGridFormat);
      ++rejected;
    }
  }

  void TryNetCDF(const Bytes& bytes, int n, int& decoded, int& rejected) {
    const std::string file = Path("fuzz" + std::to_string(n) + ".nc");
    hydmo::testing::WriteBytes(file, bytes);
    NetCDFInputCache cache(diag_.get());
    std::vector<double> values;
    int nr = 0, nc = 0;
    try {
      cache.ReadGrid(file + "<g>1", values, nr, nc);
      ASSERT_EQ(values.size(), static_cast<std::size_t>(nr) * nc);
      ++decoded;
    } catch (const ExitCode& e) {
      ASSERT_EQ(e.code, exit_codes::kOutputCreate);
      ++rejected;
    }
    cache.CloseAll();
    std::filesystem::remove(file);
  }

  GridAllocator memory_;
};

TEST_F(GridFuzz, TruncatedAndCorruptedGifs) {
  std::mt19937 rng(1234);
  std::vector<int> pixels(48 * 32), small(48 * 5);
  for (int& p : pixels) p = static_cast<int>(rng() % 256);
  for (int& p : small) p = static_cast<int>(rng() % 8);
  GifBuilder gif("GIF89a", 48, 32, 7);
  gif.Application().Comment("fuzz").GraphicControl().Image(48, 32, pixels, 8);
  gif.PlainText().Image(48, 5, small, 3, 2, true, 40).Trailer();
  const Bytes base = gif.bytes;

  int decoded = 0, rejected = 0;
  for (std::size_t n = 0; n < base.size(); ++n) {
    TryGif(Bytes(base.begin(), base.begin() + n), decoded, rejected);
    if (HasFatalFailure()) return;
  }
  // Bytes 6 to 9 hold the screen size; changing them only tests the allocator.
  std::uniform_int_distribution<std::size_t> offset(10, base.size() - 1);
  for (int i = 0; i < 3000; ++i) {
    Bytes bytes = base;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < flips; ++k) bytes[offset(rng)] = static_cast<std::uint8_t>(rng());
    TryGif(bytes, decoded, rejected);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(decoded, 0);
  EXPECT_GT(rejected, 0);
  std::cout << "GIF inputs decoded " << decoded << ", rejected with 22: " << rejected << "\n";
}

TEST_F(GridFuzz, TruncatedAndCorruptedNetCDFFiles) {
  // One file of each on-disk format: netCDF-4 written by the grid writer, and classic.
  const int nrows = 6, ncols = 5;
  std::vector<double> v(nrows * ncols);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.5 * i;
  {
    NetCDFGridWriter writer(diag_.get());
    for (int s = 0; s < 2; ++s)
      writer.WriteGrid(true, v.data(), nullptr, Path("base4.nc"), "g", nrows, ncols, -9999);
  }
  {
    int nc, d[3], var, vy;
    ASSERT_EQ(nc_create(Path("base3.nc").c_str(), NC_CLOBBER, &nc), NC_NOERR);
    nc_def_dim(nc, "t", NC_UNLIMITED, &d[0]);
    nc_def_dim(nc, "y", nrows, &d[1]);
    nc_def_dim(nc, "x", ncols, &d[2]);
    nc_def_var(nc, "g", NC_FLOAT, 3, d, &var);
    nc_def_var(nc, "y", NC_DOUBLE, 1, &d[1], &vy);
    nc_enddef(nc);
    const std::size_t start[3] = {0, 0, 0}, count[3] = {2, nrows, ncols};
    std::vector<double> both(v);
    both.insert(both.end(), v.begin(), v.end());
    nc_put_vara_double(nc, var, start, count, both.data());
    std::vector<double> ys(nrows);
    for (int i = 0; i < nrows; ++i) ys[i] = i;
    nc_put_var_double(nc, vy, ys.data());
    ASSERT_EQ(nc_close(nc), NC_NOERR);
  }
  std::mt19937 rng(99);
  int decoded = 0, rejected = 0, n = 0;
  for (const char* name : {"base4.nc", "base3.nc"}) {
    SCOPED_TRACE(name);
    const Bytes base = hydmo::testing::ReadBytes(Path(name));
    ASSERT_GT(base.size(), 100u);
    TryNetCDF(base, n++, decoded, rejected);
    const std::size_t step = std::max<std::size_t>(1, base.size() / 150);
    for (std::size_t len = 0; len < base.size(); len += step) {
      TryNetCDF(Bytes(base.begin(), base.begin() + len), n++, decoded, rejected);
      if (HasFatalFailure()) return;
    }
    // Byte corruption is left to the classic format: the HDF5 library under netCDF-4
    // trusts its internal heaps and crashes on some corrupted ones, which no caller can
    // prevent.
    if (std::string(name) == "base4.nc") continue;
    for (int i = 0; i < 600; ++i) {
      Bytes bytes = base;
      const int flips = 1 + static_cast<int>(rng() % 3);
      for (int k = 0; k < flips; ++k)
        bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
      TryNetCDF(bytes, n++, decoded, rejected);
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(decoded, 0);
  EXPECT_GT(rejected, 0);
  std::cout << "netCDF inputs read " << decoded << ", rejected with 26: " << rejected << "\n";
}

}  // namespace
}  // namespace hydmo
