/*
 * Checks that grids written to netCDF files, and read back from them, keep their values, row
 * order, sizes and time steps. Slice builds grids whose numbers tell their own slice, row and
 * column. They go to disk through NetCDFGridWriter, or through MakeLayoutFile when a foreign
 * layout is wanted, and come back through the plain netCDF C functions or NetCDFInputCache.
 * Failing calls run inside ExpectFatal, which compares both the exit code and the console text.
 * Two tests at the start deal with names alone and touch no file.
 */
#include "core/netcdf_grid.h"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "test_util.h"

namespace hydmo {
namespace {

// ASSERT_EQ returns from the function it stands in, so this fits only functions that return void.
// Used in a helper, it leaves just that helper and the calling test goes on. The do-while makes it
// a single statement, which lets it follow an if without braces.
#define NC_OK(call)                                       \
  do {                                                    \
    const int status_ = (call);                           \
    ASSERT_EQ(status_, NC_NOERR) << nc_strerror(status_); \
  } while (0)

// The tests take diag_, console_ and Path from DiagnosticsTest; this class adds only the check for
// fatal errors.
class NetCDFFiles : public test::DiagnosticsTest {
 protected:
  NetCDFFiles() : DiagnosticsTest() {}

  // Expects code and the text (without its level prefix) on the console.
  template <class F>
  void ExpectFatal(F f, int code, const std::string& text) {
    // Text left by an earlier call is dropped first, otherwise an old message could satisfy the
    // search below.
    console_.str("");
    try {
      f();
      ADD_FAILURE() << "no error, expected " << code;
    } catch (const ExitCode& e) {
      // Only ExitCode is caught. An exception of another type leaves this method and reaches the
      // test framework as a failure.
      EXPECT_EQ(e.code, code);
    }
    // A search for a part of the text, so callers may leave out the level prefix and the library's
    // own words at the end of a message.
    EXPECT_NE(console_.str().find(text), std::string::npos) << console_.str();
  }
};

// Returns the variable flattened in file order, the last dimension varying fastest, and converted
// to double whatever its stored type. It uses EXPECT instead of NC_OK because it returns a value.
// An unknown name leaves id at -1 and gives an empty vector.
std::vector<double> ReadWholeVar(int nc, const char* name) {
  int id = -1;
  int ndims = 0;
  int dims[NC_MAX_VAR_DIMS];
  std::size_t total = 1;
  EXPECT_EQ(nc_inq_varid(nc, name, &id), NC_NOERR) << name;
  if (id < 0) return {};
  nc_inq_varndims(nc, id, &ndims);
  nc_inq_vardimid(nc, id, dims);
  for (int i = 0; i < ndims; ++i) {
    std::size_t len = 0;
    // For the unlimited dimension this is the number of slices written so far, so three slices of
    // a 4 by 3 grid make a total of 36.
    nc_inq_dimlen(nc, dims[i], &len);
    total *= len;
  }
  std::vector<double> v(total);
  EXPECT_EQ(nc_get_var_double(nc, id, v.data()), NC_NOERR) << name;
  return v;
}

// Collects standard output only and ignores the exit status; a command that cannot be started
// gives an empty string. Lines longer than the buffer arrive in pieces and are joined again.
std::string RunCommand(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

// The file name keeps its extension and gets ".nc" behind it. The variable name drops the
// directory, with either kind of slash, then everything from the first dot on, then '_' and '-'.
// The directory "dir.v2" is there to show that a dot in the path must not cut the name.
TEST(NetCDFNames, FileAndVariableNames) {
  struct Case {
    std::string name, file, variable;
  } cases[] = {
      {"out/dir.v2/snow_cover-x.2020.grd", "out/dir.v2/snow_cover-x.2020.grd.nc", "snowcoverx"},
      {"C:\\runs\\a_b\\evap_real.mit", "C:\\runs\\a_b\\evap_real.mit.nc", "evapreal"},
      {"plain", "plain.nc", "plain"},
      {"dir/x-_-y", "dir/x-_-y.nc", "xy"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeNetCDFFileName(c.name), c.file);
    EXPECT_EQ(MakeNetCDFVariableName(c.name), c.variable) << c.name;
  }
}

// The form is file<variable>step. A missing or unreadable step counts as 0, and digits after the
// tenth character are ignored. An empty variable name still parses here; ReadGrid refuses it later
// with its own message, as ReadFailuresGiveTheirCodes shows.
TEST(NetCDFNames, InputNames) {
  struct Case {
    std::string name;
    bool ok;
    std::string file, variable;
    long long step;
  } cases[] = {
      {"dir/rain.nc<precip>12", true, "dir/rain.nc", "precip", 12},
      {"a.nc<v>0", true, "a.nc", "v", 0},
      {"a.nc<v>", true, "a.nc", "v", 0},
      {"a.nc<v>abc", true, "a.nc", "v", 0},
      {"a.nc<v>12345678901234", true, "a.nc", "v", 1234567890},  // ten characters at most
      {"a.nc<>3", true, "a.nc", "", 3},
      {"a.nc", false, "", "", 0},
      {"<v>1", false, "", "", 0},
      {">a<v>1", false, "", "", 0},
      {"a.nc<v", false, "", "", 0},
      {"a>b<v", false, "", "", 0},  // no '>' after the '<'
  };
  for (const Case& c : cases) {
    NetCDFInputName parts;
    ASSERT_EQ(ParseNetCDFInputName(c.name, parts), c.ok) << c.name;
    // For a refused name only the result counts; its other columns are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(parts.fileName, c.file);
    EXPECT_EQ(parts.variableName, c.variable);
    EXPECT_EQ(parts.step, c.step) << c.name;
  }
}

// Grid value of slice s at row r (1 = north), column c, stored in the column layout.
std::vector<double> Slice(int s, int nrows, int ncols) {
  std::vector<double> v(static_cast<std::size_t>(nrows) * ncols);
  // Columns follow one another, each from north to south. With 3 rows, slice 1 has 1023 for row 2,
  // column 3, at index 2 * 3 + 1 = 7. The grids here have fewer than ten columns, so no two cells
  // share a value and a swapped or shifted cell shows up.
  for (int c = 1; c <= ncols; ++c)
    for (int r = 1; r <= nrows; ++r) v[(c - 1) * nrows + (r - 1)] = s * 1000 + r * 10 + c;
  return v;
}

TEST_F(NetCDFFiles, FirstWriteCreatesLaterWritesAppend) {
  const int nrows = 3, ncols = 4;
  const std::string file = Path("snow.nc");
  // This is plain text and no netCDF file, so the first write has to replace it; trying to append
  // to it could not work.
  std::ofstream(file) << "an older file of that name";
  std::vector<double> lat(nrows * ncols), lon(nrows * ncols);
  for (std::size_t i = 0; i < lat.size(); ++i) {
    lat[i] = 47 + 0.01 * i;
    lon[i] = 8 + 0.02 * i;
  }
  NetCDFGridWriter writer(diag_.get());
  for (int s = 0; s < 3; ++s) {
    // Origin and coordinates are handed over again before each write, yet the file must hold them
    // just once, as checked below.
    writer.SetOrigin(1000, 2000, 50);
    writer.SetLatitude(lat.data());
    writer.SetLongitude(lon.data());
    const std::vector<double> values = Slice(s, nrows, ncols);
    writer.WriteGrid(true, values.data(), nullptr, file, "snow", nrows, ncols, -9999);
  }
  EXPECT_TRUE(writer.HasCreated(file));

  // The header check needs the ncdump program, so it is left out where the shell does not find it.
  // The checks through the C functions further down run in either case.
  if (std::system("command -v ncdump >/dev/null 2>&1") == 0) {
    const std::string header = RunCommand("ncdump -hs " + file);
    const char* expected[] = {
        "dimensions:",
        "x = 4 ;",
        "y = 3 ;",
        "t = UNLIMITED ; // (3 currently)",
        "variables:",
        "double x(x) ;",
        "x:units = \"m East of reference point\" ;",
        "double y(y) ;",
        "y:units = \"m North of reference point\" ;",
        "double t(t) ;",
        "double lat(x, y) ;",
        "lat:units = \"degrees north\" ;",
        "double lon(x, y) ;",
        "lon:units = \"degrees east\" ;",
        "double snow(t, x, y) ;",
        "snow:missing_value = -9999. ;",
        "snow:_DeflateLevel = 9 ;",
        ":_Format = \"netCDF-4\" ;",
    };
    std::size_t at = 0;
    for (const char* line : expected) {
      // The search goes on from the previous match, so the lines must appear in this order and not
      // merely somewhere in the header.
      const std::size_t found = header.find(line, at);
      ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << header;
      at = found;
    }
    EXPECT_EQ(header.find("_Shuffle = \"true\""), std::string::npos) << header;
  } else {
    std::cout << "ncdump not installed: header layout not checked\n";
  }

  int nc = -1;
  NC_OK(nc_open(file.c_str(), NC_NOWRITE, &nc));
  EXPECT_EQ(ReadWholeVar(nc, "t"), (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(ReadWholeVar(nc, "x"), (std::vector<double>{1000, 1050, 1100, 1150}));
  // The origin is the south-west corner value while the northern row is stored first: with 3 rows
  // of size 50 the first y is 2000 + 2 * 50 = 2100. The x values simply rise from 1000.
  EXPECT_EQ(ReadWholeVar(nc, "y"), (std::vector<double>{2100, 2050, 2000}));
  EXPECT_EQ(ReadWholeVar(nc, "lat"), lat);
  EXPECT_EQ(ReadWholeVar(nc, "lon"), lon);
  std::vector<double> all;
  for (int s = 0; s < 3; ++s) {
    const std::vector<double> v = Slice(s, nrows, ncols);
    all.insert(all.end(), v.begin(), v.end());
  }
  // In the order (t, x, y) the row varies fastest, which is the column layout itself. The slices
  // put end to end must therefore equal the data of the variable without any reordering.
  EXPECT_EQ(ReadWholeVar(nc, "snow"), all);
  for (const char* name : {"x", "y", "lat", "lon", "snow"}) {
    int id = -1, shuffle = -1, deflate = -1, level = -1;
    NC_OK(nc_inq_varid(nc, name, &id));
    NC_OK(nc_inq_var_deflate(nc, id, &shuffle, &deflate, &level));
    EXPECT_EQ(shuffle, 0) << name;
    EXPECT_EQ(deflate, 1) << name;
    EXPECT_EQ(level, 9) << name;
  }
  int id = -1;
  double missing = 0;
  nc_type type = NC_NAT;
  NC_OK(nc_inq_varid(nc, "snow", &id));
  NC_OK(nc_get_att_double(nc, id, "missing_value", &missing));
  // nc_get_att_double converts to double, so the value alone would not tell how the attribute is
  // stored; its type is asked for separately.
  NC_OK(nc_inq_atttype(nc, id, "missing_value", &type));
  EXPECT_EQ(missing, -9999);
  EXPECT_EQ(type, NC_DOUBLE);
  nc_close(nc);
}

// The first argument of WriteGrid chooses between the double and the float array, and the unused
// one is null. Two variables share a.nc here, each with its own count of written slices.
TEST_F(NetCDFFiles, FloatVariablesSecondVariablesAndCoordinatesForOneWriteOnly) {
  const int nrows = 2, ncols = 3;
  NetCDFGridWriter writer(diag_.get());
  const std::vector<double> lat(nrows * ncols, 46.5);
  std::vector<float> f0{1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f}, f1(6, 7.25f);
  writer.SetLatitude(lat.data());
  writer.WriteGrid(false, nullptr, f0.data(), Path("a.nc"), "a", nrows, ncols, -1);
  writer.WriteGrid(false, nullptr, f1.data(), Path("a.nc"), "a", nrows, ncols, -1);
  const std::vector<double> b = Slice(4, nrows, ncols);
  writer.WriteGrid(true, b.data(), nullptr, Path("a.nc"), "b", nrows, ncols, -9999);
  // The latitude array was for the first write only.
  writer.WriteGrid(true, b.data(), nullptr, Path("c.nc"), "c", nrows, ncols, -9999);

  int nc = -1, id = -1;
  nc_type type = NC_NAT;
  NC_OK(nc_open(Path("a.nc").c_str(), NC_NOWRITE, &nc));
  NC_OK(nc_inq_varid(nc, "a", &id));
  NC_OK(nc_inq_vartype(nc, id, &type));
  EXPECT_EQ(type, NC_FLOAT);
  std::vector<double> a = ReadWholeVar(nc, "a");
  std::vector<double> expectA(f0.begin(), f0.end());
  expectA.insert(expectA.end(), f1.begin(), f1.end());
  EXPECT_EQ(a, expectA);
  EXPECT_EQ(ReadWholeVar(nc, "t"), (std::vector<double>{0, 1}));
  std::vector<double> bRead = ReadWholeVar(nc, "b");
  // Both variables share the dimension t, which "a" has already brought to 2, so "b" reads back as
  // 2 * 6 values although it was written once. Its only slice must be the first one; the other six
  // values are not checked.
  ASSERT_EQ(bRead.size(), 12u);
  EXPECT_EQ(std::vector<double>(bRead.begin(), bRead.begin() + 6), b);
  EXPECT_EQ(ReadWholeVar(nc, "lat"), lat);
  nc_close(nc);
  NC_OK(nc_open(Path("c.nc").c_str(), NC_NOWRITE, &nc));
  EXPECT_EQ(nc_inq_varid(nc, "lat", &id), NC_ENOTVAR);
  nc_close(nc);
}

// The same writer is used throughout, so it must remain usable after a failed write: s.nc is
// written properly after two refusals.
TEST_F(NetCDFFiles, WriteFailuresStopWith26) {
  NetCDFGridWriter writer(diag_.get());
  const std::vector<double> v(4, 1.0);
  const std::string noDir = Path("missing/dir/g.nc");
  ExpectFatal([&] { writer.WriteGrid(true, v.data(), nullptr, noDir, "g", 2, 2, -9999); },
              exit_codes::kOutputCreate, "error creating " + noDir + " for writing in netCDF: ");
  ExpectFatal([&] { writer.WriteGrid(true, v.data(), nullptr, Path("e.nc"), "g", 0, 4, -9999); },
              exit_codes::kOutputCreate, "for writing in netCDF: grid without rows or columns");
  // An appended slice of another size does not fit the file's dimensions.
  writer.WriteGrid(true, v.data(), nullptr, Path("s.nc"), "g", 2, 2, -9999);
  const std::vector<double> big(9, 2.0);
  ExpectFatal([&] { writer.WriteGrid(true, big.data(), nullptr, Path("s.nc"), "g", 3, 3, -9999); },
              exit_codes::kOutputCreate, "error creating " + Path("s.nc") + " for writing");
}

TEST_F(NetCDFFiles, WrittenFilesReadBackUnchanged) {
  const int nrows = 5, ncols = 3;
  NetCDFGridWriter writer(diag_.get());
  writer.SetOrigin(0, 0, 100);
  for (int s = 0; s < 3; ++s) {
    const std::vector<double> v = Slice(s, nrows, ncols);
    writer.WriteGrid(true, v.data(), nullptr, Path("g.nc"), "g", nrows, ncols, -9999);
  }
  // The writer still exists at this point, so slices must be visible to a second opening of the
  // file as soon as WriteGrid has returned.
  NetCDFInputCache cache(diag_.get());
  struct Case {
    std::string suffix;
    int slice;
  } cases[] = {{"1", 1}, {"2", 2}, {"0", 0}, {"", 0}, {"zz", 0}};
  // Slices are asked for out of order, and an empty or unreadable step must give slice 0. All five
  // reads go through one open file, which the count at the end confirms.
  for (const Case& c : cases) {
    std::vector<double> values;
    int nr = 0, nc = 0;
    cache.ReadGrid(Path("g.nc") + "<g>" + c.suffix, values, nr, nc);
    EXPECT_EQ(nr, nrows);
    EXPECT_EQ(nc, ncols);
    EXPECT_EQ(values, Slice(c.slice, nrows, ncols)) << c.suffix;
  }
  EXPECT_EQ(cache.OpenFileCount(), 1u);
}

// Writes variable "v" of two slices in the given layout with the netCDF-C API: the grid
// of Slice(s) stored as the layout demands.
struct Layout {
  // Serves both as the file name and as the label in failure messages.
  std::string name;
  bool xFirst;     // (t, x, y) instead of (t, y, x)
  bool ascending;  // southern row stored first
  // Whether a coordinate variable y is written, from whose values the row order can be told.
  bool withY;
  nc_type type;
  // Written as attributes only when they differ from 1 and 0. The data are stored unscaled, so a
  // reader has to return stored * scale + offset.
  double scale, offset;
};

void MakeLayoutFile(const std::string& path, const Layout& l, int nrows, int ncols) {
  int nc, dt, dx, dy, v;
  // The netCDF-4 format allows variables to be defined and filled in turn, so no nc_enddef is
  // needed before the data are written.
  NC_OK(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc));
  NC_OK(nc_def_dim(nc, "t", NC_UNLIMITED, &dt));
  NC_OK(nc_def_dim(nc, "x", ncols, &dx));
  NC_OK(nc_def_dim(nc, "y", nrows, &dy));
  const int dims[3] = {dt, l.xFirst ? dx : dy, l.xFirst ? dy : dx};
  NC_OK(nc_def_var(nc, "v", l.type, 3, dims, &v));
  if (l.scale != 1.0) NC_OK(nc_put_att_double(nc, v, "scale_factor", NC_DOUBLE, 1, &l.scale));
  if (l.offset != 0.0) NC_OK(nc_put_att_double(nc, v, "add_offset", NC_DOUBLE, 1, &l.offset));
  std::vector<double> ys(nrows);
  // File row i holds model row r.
  auto modelRow = [&](int i) { return l.ascending ? nrows - i : i + 1; };
  // y grows to the north in steps of 10. With 4 rows in ascending order, file row 0 holds model
  // row 4 and gets y = 0, and file row 3 holds model row 1 and gets y = 30.
  for (int i = 0; i < nrows; ++i) ys[i] = (nrows - modelRow(i)) * 10.0;
  if (l.withY) {
    int vy;
    NC_OK(nc_def_var(nc, "y", NC_DOUBLE, 1, &dy, &vy));
    NC_OK(nc_put_var_double(nc, vy, ys.data()));
  }
  std::vector<double> data;
  for (int s = 0; s < 2; ++s) {
    const std::vector<double> g = Slice(s, nrows, ncols);
    // Here c counts from 0, unlike in Slice, while modelRow counts from 1, hence the single - 1.
    auto at = [&](int i, int c) { return g[c * nrows + modelRow(i) - 1]; };
    // The library expects the last dimension to vary fastest, so the inner loop runs over rows for
    // (t, x, y) and over columns for (t, y, x).
    if (l.xFirst) {
      for (int c = 0; c < ncols; ++c)
        for (int i = 0; i < nrows; ++i) data.push_back(at(i, c));
    } else {
      for (int i = 0; i < nrows; ++i)
        for (int c = 0; c < ncols; ++c) data.push_back(at(i, c));
    }
  }
  const std::size_t start[3] = {0, 0, 0};
  // Writing two slices at once extends the unlimited dimension to length 2, so steps 0 and 1 exist
  // and step 2 does not.
  const std::size_t count[3] = {2, static_cast<std::size_t>(l.xFirst ? ncols : nrows),
                                static_cast<std::size_t>(l.xFirst ? nrows : ncols)};
  NC_OK(nc_put_vara_double(nc, v, start, count, data.data()));
  NC_OK(nc_close(nc));
}

// Every layout must come back as the same grid. The one without y is stored with its southern row
// first and is expected in the normal order, so that order is what the reader must assume when it
// has no coordinates.
TEST_F(NetCDFFiles, LayoutsAreReorderedNorthernRowFirstAndScaled) {
  const int nrows = 4, ncols = 3;
  const Layout layouts[] = {
      {"tyx_ascending", false, true, true, NC_DOUBLE, 1, 0},
      {"tyx_falling", false, false, true, NC_DOUBLE, 1, 0},
      {"txy_ascending", true, true, true, NC_DOUBLE, 1, 0},
      {"txy_falling", true, false, true, NC_DOUBLE, 1, 0},
      {"txy_without_y", true, true, false, NC_DOUBLE, 1, 0},
      {"tyx_float", false, true, true, NC_FLOAT, 1, 0},
      {"tyx_short_scaled", false, false, true, NC_SHORT, 0.01, 273.15},
  };
  NetCDFInputCache cache(diag_.get());
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    const std::string file = Path(l.name + ".nc");
    MakeLayoutFile(file, l, nrows, ncols);
    std::vector<double> values;
    int nr = 0, nc = 0;
    cache.ReadGrid(file + "<v>1", values, nr, nc);
    ASSERT_EQ(nr, nrows);
    ASSERT_EQ(nc, ncols);
    std::vector<double> expected = Slice(1, nrows, ncols);
    // For the scaled layout the stored 1011 becomes 1011 * 0.01 + 273.15 = 283.26; the other
    // layouts stay as they are.
    for (double& e : expected) e = e * l.scale + l.offset;
    ASSERT_EQ(values.size(), expected.size());
    for (std::size_t i = 0; i < values.size(); ++i)
      EXPECT_NEAR(values[i], expected[i], 1e-9 * std::abs(expected[i])) << i;
  }
}

TEST_F(NetCDFFiles, DimensionsWithoutXOrYGiveNoRowsAndColumns) {
  const std::string file = Path("geo.nc");
  int nc, dims[3], v;
  NC_OK(nc_create(file.c_str(), NC_CLOBBER, &nc));  // classic format, "CDF" magic
  NC_OK(nc_def_dim(nc, "time", NC_UNLIMITED, &dims[0]));
  NC_OK(nc_def_dim(nc, "lat", 2, &dims[1]));
  NC_OK(nc_def_dim(nc, "lon", 3, &dims[2]));
  NC_OK(nc_def_var(nc, "pr", NC_FLOAT, 3, dims, &v));
  // Closing the file also ends its define mode, so a file without data needs no nc_enddef.
  NC_OK(nc_close(nc));
  NetCDFInputCache cache(diag_.get());
  // The outputs start with values that a correct read must replace, so a reader that leaves them
  // untouched is noticed. Missing x and y dimensions are no error: the call returns with sizes of
  // 0 and no values.
  std::vector<double> values{1, 2};
  int nr = -1, ncols = -1;
  cache.ReadGrid(file + "<pr>0", values, nr, ncols);
  EXPECT_EQ(nr, 0);
  EXPECT_EQ(ncols, 0);
  EXPECT_TRUE(values.empty());
}

// Code 50 stands for names that do not have the form file<variable>step. Names that parse but lead
// to no usable data give 26: an empty or unknown variable, a step beyond the last slice, a
// variable without a time dimension, or a missing file.
TEST_F(NetCDFFiles, ReadFailuresGiveTheirCodes) {
  const Layout plain{"plain", true, false, true, NC_DOUBLE, 1, 0};
  const std::string file = Path("in.nc");
  MakeLayoutFile(file, plain, 2, 2);
  {  // a variable of two dimensions only
    // Within this block nc is the file handle; the nc declared further down is the number of
    // columns.
    int nc, d[2], v;
    NC_OK(nc_open(file.c_str(), NC_WRITE, &nc));
    NC_OK(nc_inq_dimid(nc, "x", &d[0]));
    NC_OK(nc_inq_dimid(nc, "y", &d[1]));
    NC_OK(nc_def_var(nc, "flat", NC_DOUBLE, 2, d, &v));
    NC_OK(nc_close(nc));
  }
  NetCDFInputCache cache(diag_.get());
  std::vector<double> values;
  int nr = 0, nc = 0;
  auto read = [&](const std::string& name) {
    // The name is captured by copy because the outer lambda has returned, and its parameter is
    // gone, by the time ExpectFatal calls the inner one.
    return [&, name] { cache.ReadGrid(name, values, nr, nc); };
  };
  const std::string nameText = "Give netcdf input files as filename<varname>timestep.";
  struct Case {
    std::string name;
    int code;
    std::string text;
  } cases[] = {
      {file, 50, nameText},
      {"<v>0", 50, nameText},
      {file + "<v", 50, nameText},
      {file + "<>0", 26, "No variable name given for reading from netCDF."},
      {file + "<zz>0", 26, "cannot find variable zz in file " + file + " for reading from netCDF."},
      {file + "<v>2", 26,
       "exception occured when reading from netCDF file " + file + "<v>2. Internal message is: "},
      {file + "<flat>0", 26, "exception occured when reading from netCDF file"},
      {Path("none.nc") + "<v>0", 26,
       "exception occured when reading from netCDF file " + Path("none.nc")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFatal(read(c.name), c.code, c.text);
  }
  EXPECT_EQ(cache.OpenFileCount(), 1u);  // the missing file was not entered
}

// A grid without its own georeference must have the model's sizes; a file of other sizes
// (here with its dimensions the other way round) is refused from its header with 22,
// before its data is read: the variable holds text, whose reading would fail with 26.
TEST_F(NetCDFFiles, GridOfOtherSizesIsRefusedBeforeItsDataIsRead) {
  const std::string file = Path("flipped.nc");
  int nc, dims[3], v;
  NC_OK(nc_create(file.c_str(), NC_CLOBBER, &nc));
  NC_OK(nc_def_dim(nc, "t", NC_UNLIMITED, &dims[0]));
  NC_OK(nc_def_dim(nc, "x", 4, &dims[1]));
  NC_OK(nc_def_dim(nc, "y", 3, &dims[2]));
  NC_OK(nc_def_var(nc, "v", NC_CHAR, 3, dims, &v));
  // The classic format, unlike netCDF-4, must leave define mode before data can be written.
  NC_OK(nc_enddef(nc));
  const std::size_t start[3] = {0, 0, 0};
  const std::size_t count[3] = {1, 4, 3};
  const std::string text(12, 'a');
  NC_OK(nc_put_vara_text(nc, v, start, count, text.data()));
  NC_OK(nc_close(nc));

  // Declared before the object that receives its address, so that it is destroyed after it.
  GridTable table;
  // The model grid: 4 rows of 3 columns.
  auto object = test::NewGridObject(diag_.get(), "", "netcdf_reader", &table,
                                    test::WholeGridGeometry(4, 3, 0, 0, 100, -9999));
  GridMatrix grid = nullptr;
  ExpectFatal([&] { object->ReadGrid(file + "<v>0", grid, 0, true, false, 0, false, false, true); },
              exit_codes::kGridFormat,
              "number of columns (4) and/or rows (3) in nc-file not matching those in Hydmo (3 "
              "and 4 resp.)");
  EXPECT_EQ(grid, nullptr) << "nothing is handed out";

  // The reader itself: with the model's sizes given, nothing is read, the sizes are told.
  NetCDFInputCache cache(diag_.get());
  std::vector<double> values{1};
  int rows = 0, cols = 0;
  // The last two arguments are the expected rows and columns, 4 and 3, while the file has 3 and 4.
  // The cache does not fail on this: it empties the values and reports the file's sizes, which
  // leaves the refusal to its caller.
  cache.ReadGrid(file + "<v>0", values, rows, cols, 4, 3);
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(cols, 4);
}

TEST_F(NetCDFFiles, AtMost200FilesAreKeptOpen) {
  const std::string first = Path("f0.nc");
  MakeLayoutFile(first, {"plain", true, false, true, NC_DOUBLE, 1, 0}, 2, 2);
  // With f0 this makes 201 files, one more than may be open. Copies will do, since the files are
  // told apart by name.
  for (int i = 1; i <= 200; ++i)
    std::filesystem::copy_file(first, Path("f" + std::to_string(i) + ".nc"));
  NetCDFInputCache cache(diag_.get());
  std::vector<double> values;
  int nr = 0, nc = 0;
  for (int i = 0; i < 200; ++i)
    cache.ReadGrid(Path("f" + std::to_string(i) + ".nc") + "<v>1", values, nr, nc);
  EXPECT_EQ(cache.OpenFileCount(), 200u);
  // A file that is already entered needs no new place, so this read must succeed even though the
  // limit is reached.
  cache.ReadGrid(first + "<v>0", values, nr, nc);  // already open
  ExpectFatal([&] { cache.ReadGrid(Path("f200.nc") + "<v>0", values, nr, nc); },
              exit_codes::kNetCDFTooManyFiles,
              "more than 200 different netCDF files can not be hold open at the same time. If "
              "you read time series of input grids from netCDF, please put all the single nc "
              "files into one large file or into some groups of files");
  EXPECT_EQ(cache.OpenFileCount(), 200u);
  // Closing gives all places back, so f200.nc, refused a moment ago, can now be read by the same
  // cache.
  cache.CloseAll();
  EXPECT_EQ(cache.OpenFileCount(), 0u);
  cache.ReadGrid(Path("f200.nc") + "<v>0", values, nr, nc);
  EXPECT_EQ(values, Slice(0, 2, 2));
}

}  // namespace
}  // namespace hydmo
