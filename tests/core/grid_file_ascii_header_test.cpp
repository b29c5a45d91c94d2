// The header forms of ASCII grids that GIS programs write: the lower-left corner or
// the centre of the lower-left cell, any case of the keys, and no nodata line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

using ::testing::HasSubstr;

// Model grid: 3 rows, 4 columns of 25 m, lower-left corner 3500000 / 5200000.
class AsciiHeaderTest : public test::DiagnosticsTest {
 protected:
  static constexpr int kRows = 3;
  static constexpr int kCols = 4;

  void SetUp() override {
    DiagnosticsTest::SetUp();
    obj_ = test::NewGridObject(diag_.get(), test::TempDir(), "headertest", &table_,
                               test::WholeGridGeometry(kRows, kCols, 3500000, 5200000, 25, -9999));
  }
  void TearDown() override {
    if (grid_ != nullptr) obj_->FreeMatrix(grid_, 1, kRows, 1, kCols);
    obj_.reset();
    DiagnosticsTest::TearDown();
  }

  // Writes the header lines and the values 1..12 (row by row from the north) and reads
  // the file on this process alone; returns the exit code, 0 on success.
  int ReadWithHeader(const std::string& header, const std::string& values = kValues) {
    test::WriteFile(Path("g.asc"), header + values);
    if (grid_ != nullptr) obj_->FreeMatrix(grid_, 1, kRows, 1, kCols);
    grid_ = nullptr;
    console_.str("");
    return test::ExitCodeOf(
        [&] { obj_->ReadGrid("g.asc", grid_, 0, true, false, 0, false, true, true, false); });
  }
  void ExpectValuesOneToTwelve() const {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) EXPECT_EQ(grid_[r][c], (r - 1) * kCols + c) << r << "/" << c;
  }

  static inline const std::string kValues = "1 2 3 4\n5 6 7 8\n9 10 11 12\n";
  GridTable table_;
  std::unique_ptr<ModelComponent> obj_;
  GridMatrix grid_ = nullptr;
};

TEST_F(AsciiHeaderTest, CentreOfTheLowerLeftCellGivesTheCorner) {
  // Centre 3500012.5 / 5200012.5 with 25 m cells: corner 3500012.5 - 12.5 = 3500000, the
  // model's corner, so the grid is taken cell by cell (no resampling).
  struct Case {
    const char* name;
    std::string header;
  } cases[] = {
      {"centre keys",
       "ncols 4\nnrows 3\nxllcenter 3500012.5\nyllcenter 5200012.5\ncellsize 25\n"
       "NODATA_value -9999\n"},
      {"centre keys in capitals",
       "NCOLS 4\nNROWS 3\nXLLCENTER 3500012.5\nYLLCENTER 5200012.5\nCELLSIZE 25\n"
       "NODATA_VALUE -9999\n"},
      {"mixed case",
       "ncols 4\nnrows 3\nXllCenter 3500012.5\nyllCenter 5200012.5\ncellsize 25\n"
       "nodata_value -9999\n"},
      {"corner keys",
       "ncols 4\nnrows 3\nxllcorner 3500000\nyllcorner 5200000\ncellsize 25\n"
       "nodata_value -9999\n"},
      {"corner keys in capitals",
       "ncols 4\nnrows 3\nXLLCORNER 3500000\nYLLCORNER 5200000\ncellsize 25\n"
       "nodata_value -9999\n"},
      {"x centre, y corner",
       "ncols 4\nnrows 3\nxllcenter 3500012.5\nyllcorner 5200000\n"
       "cellsize 25\nnodata_value -9999\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ReadWithHeader(c.header), 0) << Console();
    ExpectValuesOneToTwelve();
    // The header of the last grid read holds the corner.
    EXPECT_EQ(obj_->gridHeader[2], 3500000);
    EXPECT_EQ(obj_->gridHeader[3], 5200000);
  }
}

TEST_F(AsciiHeaderTest, CentreKeysOfAnotherGeometryAreResampledFromTheirCorner) {
  // 2 x 2 cells of 50 m whose lower-left centre is 3500025 / 5200025: corner 3500000 /
  // 5200000. Values v = x + y/1000 (relative to the corner) are linear, so bilinear
  // resampling at a model cell's lower-left corner (3500000 + 25(c-1), 5200000 +
  // 25(3-r)) returns the field there, clamped to the outermost cell centres (25..75).
  // File cell centres: x 25, 75; y 75 (north row), 25 (south row).
  const std::string header =
      "ncols 2\nnrows 2\nxllcenter 3500025\nyllcenter 5200025\ncellsize 50\n"
      "nodata_value -9999\n";
  obj_->AcceptOtherGeometry(true);  // as an input list with its georeference does
  ASSERT_EQ(ReadWithHeader(header, "25.075 75.075\n25.025 75.025\n"), 0) << Console();
  auto field = [](double x, double y) {
    auto clamp = [](double v) { return v < 25 ? 25 : (v > 75 ? 75 : v); };
    return clamp(x) + clamp(y) / 1000;
  };
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c)
      EXPECT_NEAR(grid_[r][c], field(25.0 * (c - 1), 25.0 * (kRows - r)), 1e-9) << r << "/" << c;
}

TEST_F(AsciiHeaderTest, HeaderWithoutNodataLineHasDataInEveryCell) {
  // The data start where the nodata line would stand; -9999 in the file is then the
  // model's nodata marker, every other value is data.
  ASSERT_EQ(ReadWithHeader("ncols 4\nnrows 3\nxllcorner 3500000\nyllcorner 5200000\ncellsize 25\n"),
            0)
      << Console();
  ExpectValuesOneToTwelve();
  EXPECT_EQ(obj_->gridHeader[5], -9999);

  ASSERT_EQ(ReadWithHeader("ncols 4\nnrows 3\nxllcenter 3500012.5\nyllcenter 5200012.5\n"
                           "cellsize 25\n",
                           "-1 2 3 4 5 6 7 8 9 10 11 -9999\n"),
            0)
      << Console();
  EXPECT_EQ(grid_[1][1], -1);
  EXPECT_EQ(grid_[3][3], 11);
  EXPECT_EQ(grid_[3][4], -9999);

  // A short grid without nodata line still names the missing value.
  EXPECT_EQ(ReadWithHeader("ncols 4\nnrows 3\nxllcorner 3500000\nyllcorner 5200000\ncellsize 25\n",
                           "1 2 3 4 5 6 7 8 9 10 11\n"),
            exit_codes::kGridFormat);
  EXPECT_THAT(Console(), HasSubstr("in ASCII-Format in row 3, col 4"));
}

TEST_F(AsciiHeaderTest, KeyOfNeitherFormStopsNamingFileAndKey) {
  struct Case {
    const char* name;
    std::string header;
    std::string key;
  } cases[] = {
      {"x key", "ncols 4\nnrows 3\nxllmiddle 3500000\nyllcorner 5200000\ncellsize 25\n",
       "xllmiddle"},
      {"y key", "ncols 4\nnrows 3\nxllcorner 3500000\nylcorner 5200000\ncellsize 25\n", "ylcorner"},
      {"y key where x stands",
       "ncols 4\nnrows 3\nyllcorner 5200000\nxllcorner 3500000\ncellsize 25\n", "yllcorner"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadWithHeader(c.header), exit_codes::kGridFormat);
    EXPECT_THAT(Console(), HasSubstr("g.asc"));
    EXPECT_THAT(Console(), HasSubstr("\"" + c.key + "\""));
  }
}

}  // namespace
}  // namespace hydmo
