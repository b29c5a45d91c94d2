// Grid files of another geometry, where resampling is specified, are resampled from their
// own georeference; a header whose cell size or corner cannot describe a raster, or places
// it wholly outside the model grid, stops the read instead of filling the grid with values
// computed from it. Rasters read from other sources keep their edge values beyond their
// edges, however far away.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_file.h"
#include "core/grid_table.h"
#include "core/model_component.h"
#include "test_util.h"

namespace hydmo {
namespace {

// A 1-based matrix of rows x cols doubles, zero-filled.
class Matrix {
 public:
  Matrix(int rows, int cols)
      : values_(static_cast<std::size_t>(rows * (cols + 1)), 0.0),
        rows_(static_cast<std::size_t>(rows) + 1, nullptr) {
    for (int r = 1; r <= rows; ++r) rows_[r] = values_.data() + (r - 1) * (cols + 1);
  }
  GridMatrix get() { return rows_.data(); }
  double* operator[](int r) { return rows_[static_cast<std::size_t>(r)]; }

 private:
  std::vector<double> values_;
  std::vector<double*> rows_;
};

TEST(GridGeoreference, UnusableHeaderOfAGridToBeResampledStops) {
  const std::string dir = test::TempDir();
  std::ostringstream console;
  DiagnosticsStream diag(dir + "diag.xml", 4, 0, 1, &console);
  GridTable table;
  auto obj = test::NewGridObject(&diag, dir, "georeference", &table,
                                 test::WholeGridGeometry(4, 5, 3500000, 5200000, 100, -9999));
  // The model grid covers 3500000..3500500 east and 5200000..5200400 north.
  // Where resampling is specified: elsewhere another geometry is refused before.
  obj->AcceptOtherGeometry(true);
  struct Case {
    const char* what;
    const char* xll;
    const char* yll;
    const char* cellsize;
    const char* named;  // the value the message names
  } cases[] = {{"zero cell size", "3500000", "5200000", "0", "cellsize 0"},
               {"negative cell size", "3500000", "5200000", "-100", "cellsize -100"},
               {"cell size not a number", "3500000", "5200000", "nan", "cellsize nan"},
               {"infinite cell size", "3500000", "5200000", "inf", "cellsize inf"},
               {"corner not a number", "nan", "5200000", "50", "xllcorner nan"},
               {"far north", "3500000", "1e30", "50", "yllcorner 1e+30"},
               {"far west", "-1e30", "5200000", "50", "xllcorner -1e+30"},
               // 3 x 2 cells of 50 m ending 1 m south of the model grid.
               {"just south", "3500000", "5199899", "50", "yllcorner 5199899"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = std::string("ncols 3\nnrows 2\nxllcorner ") + c.xll + "\nyllcorner " +
                       c.yll + "\ncellsize " + c.cellsize + "\nnodata_value -9999\n1 2 3\n4 5 6\n";
    test::WriteFile(dir + "odd.asc", text);
    console.str("");
    GridMatrix grid = nullptr;
    const int code = test::ExitCodeOf(
        [&] { obj->ReadGrid("odd.asc", grid, 0, true, false, 0, false, true, true, false); });
    EXPECT_EQ(code, 22);
    EXPECT_NE(console.str().find("odd.asc"), std::string::npos) << console.str();
    EXPECT_NE(console.str().find(c.named), std::string::npos) << console.str();
    if (code == 0) obj->FreeMatrix(grid, 1, 4, 1, 5);
  }
}

TEST(GridGeoreference, RasterFarAwayGivesItsNearestEdgeValues) {
  // A raster of 2 x 2 cells of 1 m; its rows hold 1 2 (north) and 3 4 (south). The model
  // grid of 2 x 2 cells of 1 m at 0 / 0 is sampled at its cells' lower-left corners, x 0 and
  // 1, y 1 (row 1) and 0 (row 2). Far south of the raster it takes the southern row, between
  // the cell centres (x 0.5 and 1.5) linearly: 3 at x 0 (west of the first centre), 3.5 at x
  // 1. Far west of it, the western column: y 1 lies halfway between the centres (1.5 north,
  // 0.5 south), so (1 + 3) / 2 = 2; y 0 south of them, 3. Far north-east, the north-eastern
  // cell. Far north of a raster whose corner does not fit a long, the northern row.
  Matrix raster(2, 2);
  raster[1][1] = 1;
  raster[1][2] = 2;
  raster[2][1] = 3;
  raster[2][2] = 4;
  struct Case {
    const char* what;
    double rasterX, rasterY;
    double expected[2][2];
  } cases[] = {{"model far south", 0, 1e30, {{3, 3.5}, {3, 3.5}}},
               {"model far west", 1e30, 0, {{2, 2}, {3, 3}}},
               {"model far north-east", -1e300, -1e300, {{2, 2}, {2, 2}}},
               {"raster beyond every long", 0, -1e19, {{1, 1.5}, {1, 1.5}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Matrix grid(2, 2);
    ResampleRasterToGrid(raster.get(), 2, 2, c.rasterX, c.rasterY, 1, grid.get(), 2, 2, 0, 0, 1,
                         nullptr);
    for (int r = 1; r <= 2; ++r)
      for (int col = 1; col <= 2; ++col)
        EXPECT_EQ(grid[r][col], c.expected[r - 1][col - 1]) << r << "/" << col;
  }
}

}  // namespace
}  // namespace hydmo
