// Grid files of another geometry, where resampling is specified, are resampled from their
// own georeference; a header whose cell size or corner cannot describe a raster stops the
// read instead of filling the grid with values computed from it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_table.h"
#include "core/model_component.h"
#include "test_util.h"

namespace hydmo {
namespace {

TEST(GridGeoreference, UnusableHeaderOfAGridToBeResampledStops) {
  const std::string dir = test::TempDir();
  std::ostringstream console;
  DiagnosticsStream diag(dir + "diag.xml", 4, 0, 1, &console);
  GridTable table;
  auto obj = test::NewGridObject(&diag, dir, "georeference", &table,
                                 test::WholeGridGeometry(4, 5, 3500000, 5200000, 100, -9999));
  // Where resampling is specified: elsewhere another geometry is refused before.
  obj->AcceptOtherGeometry(true);
  struct Case {
    const char* what;
    const char* xll;
    const char* cellsize;
  } cases[] = {{"zero cell size", "3500000", "0"},
               {"negative cell size", "3500000", "-100"},
               {"cell size not a number", "3500000", "nan"},
               {"infinite cell size", "3500000", "inf"},
               {"corner not a number", "nan", "50"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = std::string("ncols 3\nnrows 2\nxllcorner ") + c.xll +
                       "\nyllcorner 5200000\ncellsize " + c.cellsize +
                       "\nnodata_value -9999\n1 2 3\n4 5 6\n";
    test::WriteFile(dir + "odd.asc", text);
    console.str("");
    GridMatrix grid = nullptr;
    const int code = test::ExitCodeOf(
        [&] { obj->ReadGrid("odd.asc", grid, 0, true, false, 0, false, true, true, false); });
    EXPECT_EQ(code, 22);
    EXPECT_NE(console.str().find("odd.asc"), std::string::npos) << console.str();
    if (code == 0) obj->FreeMatrix(grid, 1, 4, 1, 5);
  }
}

}  // namespace
}  // namespace hydmo
