// Cubic splines in one dimension on points whose spline is known in closed form, and the
// bicubic surface over small station meshes on a grid of 100 m cells.
#include "meteo/bicubic_spline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include "core/exit_code.h"
#include "test_util.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;

constexpr double kMissing = -9999;  // below the lowest valid value -9998
constexpr double kLowestValid = -9998;
constexpr double kFallback = -7777;

// 1-based arrays with entry 0 unused.
std::vector<double> OneBased(std::vector<double> v) {
  v.insert(v.begin(), 0.0);
  return v;
}

double Evaluate(const std::vector<double>& xa, const std::vector<double>& ya,
                const std::vector<double>& y2, double x, SplineBracket& bracket) {
  return EvaluateSpline(xa.data(), ya.data(), y2.data(), static_cast<int>(xa.size()) - 1, x,
                        bracket, kLowestValid, kFallback, nullptr);
}

// ---- one dimension ----

TEST(CubicSpline, LineThroughItsPoints) {
  const auto xa = OneBased({0, 1, 3, 4, 7});
  std::vector<double> ya(xa.size());
  for (std::size_t i = 1; i < xa.size(); ++i) ya[i] = 2 * xa[i] + 1;
  std::vector<double> y2(xa.size());
  ComputeSecondDerivatives(xa.data(), ya.data(), 1, 5, 1e30, 1e30, y2.data(), nullptr);
  SplineBracket b;
  for (double x : {0.0, 0.3, 1.0, 2.5, 3.999, 6.5, 7.0}) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(Evaluate(xa, ya, y2, x, b), 2 * x + 1, 1e-12);
  }
}

TEST(CubicSpline, CubicWithItsTrueEndSlopes) {
  // f = x³ - 2x² + x + 1, f' = 3x² - 4x + 1: a clamped spline reproduces any cubic.
  auto f = [](double x) { return x * x * x - 2 * x * x + x + 1; };
  auto slope = [](double x) { return 3 * x * x - 4 * x + 1; };
  const auto xa = OneBased({-1, 0, 0.5, 2, 3});
  std::vector<double> ya(xa.size());
  for (std::size_t i = 1; i < xa.size(); ++i) ya[i] = f(xa[i]);
  std::vector<double> y2(xa.size());
  ComputeSecondDerivatives(xa.data(), ya.data(), 1, 5, slope(-1), slope(3), y2.data(), nullptr);
  SplineBracket b;
  for (double x : {-1.0, -0.5, 0.25, 1.0, 1.7, 2.5, 2.99}) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(Evaluate(xa, ya, y2, x, b), f(x), 1e-12);
  }
}

TEST(CubicSpline, NaturalEnds) {
  // Points (0,1), (1,2), (3,0), (4,1), natural ends M1 = M4 = 0. Continuity of the first
  // derivative at x = 1 and x = 3:
  //   (1/6)M1 + (3/3)M2 + (2/6)M3 = (0-2)/2 - (2-1)/1 = -2
  //   (2/6)M2 + (3/3)M3 + (1/6)M4 = (1-0)/1 - (0-2)/2 = 2
  // so M2 + M3/3 = -2 and M2/3 + M3 = 2: M2 = -3, M3 = 3.
  const auto xa = OneBased({0, 1, 3, 4});
  const auto ya = OneBased({1, 2, 0, 1});
  const std::vector<double> m = {0, 0, -3, 3, 0};
  std::vector<double> y2(xa.size());
  ComputeSecondDerivatives(xa.data(), ya.data(), 1, 4, 1e30, 1e30, y2.data(), nullptr);
  for (int i = 1; i <= 4; ++i) EXPECT_NEAR(y2[static_cast<std::size_t>(i)], m[i], 1e-12);
  // Between x = 1 and 3 at x = 1.5: h = 2, a = 0.75, b = 0.25:
  // 0.75·2 + 0.25·0 + ((a³ - a)(-3) + (b³ - b)·3)·4/6 = 1.5 + (0.984375 - 0.703125)·2/3.
  SplineBracket b;
  EXPECT_NEAR(Evaluate(xa, ya, y2, 1.5, b), 1.5 + 0.28125 * 2 / 3, 1e-12);
  // Between 0 and 1 at 0.5: a = b = 0.5: 1.5 + (0 + (0.125 - 0.5)(-3))/6 = 1.6875.
  EXPECT_NEAR(Evaluate(xa, ya, y2, 0.5, b), 1.6875, 1e-12);
  // Outside the points: the fallback.
  EXPECT_EQ(Evaluate(xa, ya, y2, -0.1, b), kFallback);
  EXPECT_EQ(Evaluate(xa, ya, y2, 4.1, b), kFallback);
}

TEST(CubicSpline, RunsOfValidNodes) {
  // Node 3 is a run of one, nodes 5 and 6 a run of two (a straight line).
  const auto xa = OneBased({0, 1, 2, 3, 4, 5});
  const auto ya = OneBased({1, kMissing, 5, kMissing, 2, 4});
  std::vector<double> y2(xa.size(), 99);
  FitValidRuns(xa.data(), ya.data(), 6, kLowestValid, y2.data(), nullptr);
  SplineBracket b;
  const struct {
    double x, expected;
  } cases[] = {
      {0, 1},                                                   // a node of a run of one
      {0.5, kFallback},                                         // node 2 missing
      {2, 5},                                                   // exactly at the lone node
      {1.5, kFallback}, {2.5, kFallback}, {4, 2}, {4.25, 2.5},  // on the line 2 + 2(x - 4)
      {5, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_NEAR(Evaluate(xa, ya, y2, c.x, b), c.expected, 1e-12);
  }
}

TEST(CubicSpline, EvaluationOrderChangesNothing) {
  const auto xa = OneBased({0, 1, 3, 4, 6, 9});
  const auto ya = OneBased({1, 2, 0, 1, kMissing, 3});
  std::vector<double> y2(xa.size());
  FitValidRuns(xa.data(), ya.data(), 6, kLowestValid, y2.data(), nullptr);
  const std::vector<double> points = {8.5, 0.2, 3.5, 1.0, 5.0, 2.2, -1, 0.9, 7, 3.9, 9, 2.9};
  std::vector<double> fresh;
  for (double x : points) {
    SplineBracket b;
    fresh.push_back(Evaluate(xa, ya, y2, x, b));
  }
  SplineBracket kept;
  for (std::size_t i = 0; i < points.size(); ++i) {
    SCOPED_TRACE(points[i]);
    EXPECT_EQ(Evaluate(xa, ya, y2, points[i], kept), fresh[i]);
  }
  SplineBracket backwards{6, 7};
  for (std::size_t i = points.size(); i-- > 0;)
    EXPECT_EQ(Evaluate(xa, ya, y2, points[i], backwards), fresh[i]) << points[i];
}

class SplineFailureTest : public DiagnosticsTest {};

TEST_F(SplineFailureTest, EqualAbscissasEndTheRun) {
  const auto xa = OneBased({0, 1, 1, 2});
  const auto ya = OneBased({0, 1, 2, 3});
  std::vector<double> y2(xa.size());
  EXPECT_EQ(ExitCodeOf([&] {
              FitValidRuns(xa.data(), ya.data(), 4, kLowestValid, y2.data(), diag_.get());
            }),
            82);
  EXPECT_THAT(Console(), HasSubstr("The two input coordinates 1 (index 2) \nand 1 (index 3) for "
                                   "the 1-D-Splineevaluation are the same!\n"));
  diag_->Finish();
  EXPECT_THAT(ReadFile(DiagnosticsFileName()),
              HasSubstr("level=\"0\" description= \"The two input coordinates 1"));
}

// ---- the station mesh ----

// Stations 1..n with coordinates and values.
struct Stations {
  std::vector<double> x{0}, y{0}, altitude{0}, values{0};
  void Add(double px, double py, double v = 0) {
    x.push_back(px);
    y.push_back(py);
    altitude.push_back(0);
    values.push_back(v);
  }
  StationView View() const {
    return StationView{static_cast<int>(x.size()) - 1, x.data(), y.data(), altitude.data(),
                       values.data()};
  }
};

TEST(SplineMeshBuild, ColumnsFromTheWest) {
  // A 4 x 3 lattice 300 m apart listed in a scrambled order: station k at column
  // (k % 4), row (k / 4) from the south-west.
  Stations s;
  const int order[12] = {5, 0, 11, 2, 7, 1, 9, 4, 3, 10, 8, 6};
  for (int k : order) s.Add(50 + 300 * (k % 4), 50 + 300 * (k / 4));
  SplineMesh mesh;
  ASSERT_TRUE(BuildSplineMesh(s.View(), StationSpacing{300, 300}, mesh));
  EXPECT_EQ(mesh.rows, 3);
  EXPECT_EQ(mesh.columns, 4);
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 4; ++j) {
      SCOPED_TRACE(testing::Message() << i << ", " << j);
      EXPECT_EQ(mesh.At(i, j).x, 50 + 300 * (j - 1));
      // Row 1 is the northernmost.
      EXPECT_EQ(mesh.At(i, j).y, 50 + 300 * (3 - i));
      const int k = order[mesh.At(i, j).station - 1];
      EXPECT_EQ(k, (j - 1) + 4 * (3 - i));
    }
  }
}

TEST(SplineMeshBuild, UnequalColumnsOrNoStation) {
  Stations s;
  for (int k = 0; k < 12; ++k)
    if (k != 6) s.Add(300 * (k % 4), 300 * (k / 4));
  SplineMesh mesh;
  EXPECT_FALSE(BuildSplineMesh(s.View(), StationSpacing{300, 300}, mesh));
  EXPECT_FALSE(BuildSplineMesh(Stations{}.View(), StationSpacing{}, mesh));
}

// A grid of 10 rows and 12 columns of 100 m cells, lower-left corner at the origin: cell
// centres x = 50 + 100(c - 1), y = 50 + 100(10 - r).
class SplineSurfaceTest : public ::testing::Test {
 protected:
  static constexpr int kRows = 10;
  static constexpr int kCols = 12;
  static constexpr double kNodata = -9999;
  void SetUp() override {
    x_ = memory_.matrix(1, kRows, 1, kCols, kRows);
    y_ = memory_.matrix(1, kRows, 1, kCols, kRows);
    result_ = memory_.matrix(1, kRows, 1, kCols, kRows);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        x_[r][c] = 50 + 100 * (c - 1);
        y_[r][c] = 50 + 100 * (kRows - r);
      }
    }
  }
  void TearDown() override {
    for (GridMatrix g : {x_, y_, result_}) memory_.FreeMatrix(g, 1, kRows, 1, kCols);
  }
  SplineCells Cells() const { return SplineCells{x_, y_, nullptr, 1, kRows, kCols, 100, kNodata}; }

  GridAllocator memory_;
  GridMatrix x_ = nullptr;
  GridMatrix y_ = nullptr;
  GridMatrix result_ = nullptr;
};

TEST_F(SplineSurfaceTest, PlaneOnCellCentres) {
  // Stations on the centres of columns 1, 4, 7, 10 and rows 10, 7, 4 (x 50..950,
  // y 50..650); v = 3 + 0.01 x - 0.02 y.
  auto plane = [](double x, double y) { return 3 + 0.01 * x - 0.02 * y; };
  Stations s;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 4; ++i)
      s.Add(50 + 300 * i, 50 + 300 * j, plane(50 + 300 * i, 50 + 300 * j));
  SplineMesh mesh;
  ASSERT_TRUE(BuildSplineMesh(s.View(), StationSpacing{300, 300}, mesh));
  BicubicSpline spline(mesh, Cells(), nullptr);
  spline.Interpolate(s.values.data(), kLowestValid, result_);
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      SCOPED_TRACE(testing::Message() << r << ", " << c);
      // Inside the mesh: rows 4..10, columns 1..10.
      if (r >= 4 && c <= 10)
        EXPECT_NEAR(result_[r][c], plane(x_[r][c], y_[r][c]), 1e-9);
      else
        EXPECT_EQ(result_[r][c], kNodata);
    }
  }
}

TEST_F(SplineSurfaceTest, MissingStationSplitsItsColumn) {
  // Two columns (x 50 and 350) of three stations (y 650, 350, 50); the middle station of
  // the west column is missing. Between its rows the west column spline reaches only its
  // nodes, so a row there holds the east column alone: its value exactly at x = 350,
  // nodata elsewhere. On the rows of the mesh nodes both columns count: the line
  // between them.
  Stations s;
  const double v[3][2] = {{10, 40}, {kMissing, 50}, {30, 60}};  // north to south
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 2; ++i) s.Add(50 + 300 * i, 650 - 300 * j, v[j][i]);
  SplineMesh mesh;
  ASSERT_TRUE(BuildSplineMesh(s.View(), StationSpacing{300, 300}, mesh));
  BicubicSpline spline(mesh, Cells(), nullptr);
  spline.Interpolate(s.values.data(), kLowestValid, result_);
  // Row 4 (y 650): 10 at x 50, 40 at x 350: 10 + 0.1(x - 50).
  EXPECT_NEAR(result_[4][1], 10, 1e-9);
  EXPECT_NEAR(result_[4][3], 30, 1e-9);
  EXPECT_NEAR(result_[4][4], 40, 1e-9);
  // Row 5 (y 550), between the north node and the missing one.
  EXPECT_EQ(result_[5][1], kNodata);
  EXPECT_EQ(result_[5][2], kNodata);
  // The east column is a natural spline through 40, 50, 60: a line, 40 + (650 - y)/30.
  EXPECT_NEAR(result_[5][4], 40 + 100.0 / 30, 1e-9);
  // Row 10 (y 50): 30 and 60.
  EXPECT_NEAR(result_[10][2], 40, 1e-9);
  // East of the mesh: nodata.
  EXPECT_EQ(result_[4][5], kNodata);
}

TEST_F(SplineSurfaceTest, SameSurfaceOnAnyThreadCount) {
  // A curved surface over a 4 x 3 mesh: the column and row splines run on the threads,
  // each with its own work arrays; one thread and four must give the same bits.
  Stations s;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 4; ++i)
      s.Add(50 + 300 * i, 50 + 300 * j, std::sin(0.7 * i + 1.3 * j) * 10 + i * j);
  SplineMesh mesh;
  ASSERT_TRUE(BuildSplineMesh(s.View(), StationSpacing{300, 300}, mesh));
  const int threads = omp_get_max_threads();
  std::vector<double> surfaces[2];
  for (int run = 0; run < 2; ++run) {
    omp_set_num_threads(run == 0 ? 1 : 4);
    BicubicSpline spline(mesh, Cells(), nullptr);
    spline.Interpolate(s.values.data(), kLowestValid, result_);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) surfaces[run].push_back(result_[r][c]);
  }
  omp_set_num_threads(threads);
  // The nodes hold their values and the surface is not a plane, so the splines did work.
  EXPECT_NEAR(result_[10][1], s.values[1], 1e-9);
  EXPECT_NEAR(result_[4][10], s.values[12], 1e-9);
  EXPECT_GT(std::abs(result_[9][2] - (result_[10][1] + result_[8][3]) / 2), 1e-6);
  EXPECT_EQ(surfaces[0], surfaces[1]);
}

class SplineRowFailureTest : public DiagnosticsTest {};

TEST_F(SplineRowFailureTest, CrossingColumnsEndTheRunOnceFromTheThreads) {
  // Two mesh columns that cross at their middle nodes (x 200, y 350): on the internal row
  // y = 350 both column positions are 200, so that row's spline has two equal abscissas.
  // The row splines run on the threads; the run must still end with 82 and one message.
  SplineMesh mesh;
  mesh.rows = 3;
  mesh.columns = 2;
  mesh.nodes = {{1, 50, 650},  {2, 350, 650}, {3, 200, 350},
                {4, 200, 350}, {5, 350, 50},  {6, 50, 50}};
  const std::vector<double> values = {0, 1, 2, 3, 4, 5, 6};
  GridAllocator memory;
  const int rows = 10, cols = 12;
  GridMatrix x = memory.matrix(1, rows, 1, cols, rows);
  GridMatrix y = memory.matrix(1, rows, 1, cols, rows);
  GridMatrix result = memory.matrix(1, rows, 1, cols, rows);
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= cols; ++c) {
      x[r][c] = 50 + 100 * (c - 1);
      y[r][c] = 50 + 100 * (rows - r);
    }
  }
  const int threads = omp_get_max_threads();
  omp_set_num_threads(4);
  BicubicSpline spline(mesh, SplineCells{x, y, nullptr, 1, rows, cols, 100, -9999}, diag_.get());
  EXPECT_EQ(ExitCodeOf([&] { spline.Interpolate(values.data(), kLowestValid, result); }), 82);
  omp_set_num_threads(threads);
  const std::string message =
      "The two input coordinates 200 (index 1) \nand 200 (index 2) for the "
      "1-D-Splineevaluation are the same!\n";
  EXPECT_THAT(Console(), HasSubstr(message));
  EXPECT_EQ(Console().find(message), Console().rfind(message));
  for (GridMatrix g : {x, y, result}) memory.FreeMatrix(g, 1, rows, 1, cols);
}

}  // namespace
}  // namespace hydmo::test
