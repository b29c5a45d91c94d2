// The mesh methods of an interpolator on a grid of 10 rows and 12 columns of 100 m cells
// (lower-left corner at the origin, cell centres x = 50 + 100(c - 1), y = 50 + 100(10 - r),
// elevation 10·c + r): bilinear (5, 6) and spline (7, 8) values on lattices of stations,
// north-aligned and turned, and the inverse distance outside the mesh.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/exit_code.h"
#include "core/sub_model.h"
#include "meteo/meteo_interpolator.h"
#include "meteo/one_zone_fixture.h"
#include "test_util.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;

constexpr double kNodata = -9999;
constexpr int kRows = 10;
constexpr int kCols = 12;
constexpr double kPi = 3.14159265359;

double CellX(int c) {
  return 50 + 100.0 * (c - 1);
}
double CellY(int r) {
  return 50 + 100.0 * (kRows - r);
}
double Elevation(int r, int c) {
  return 10.0 * c + r;
}

struct Station {
  double x, y, value;
};
using Plane = std::function<double(double, double)>;

// A lattice of columns x rows stations `spacing` apart from (x0, y0), turned by `degrees`
// about it; the value of each station from f at its position.
std::vector<Station> Lattice(int columns, int rows, double spacing, double x0, double y0,
                             double degrees, const Plane& f) {
  std::vector<Station> s;
  const double a = degrees * kPi / 180;
  for (int j = 0; j < rows; ++j) {
    for (int i = 0; i < columns; ++i) {
      const double u = i * spacing;
      const double v = j * spacing;
      const double x = x0 + u * std::cos(a) - v * std::sin(a);
      const double y = y0 + u * std::sin(a) + v * std::cos(a);
      s.push_back({x, y, f(x, y)});
    }
  }
  return s;
}

// 1/d² over all stations (no distance limit reached in this grid); in a frame turned by
// `degrees` the difference along its x axis is shortened by `ratio`.
double IdwByHand(const std::vector<Station>& stations, double x, double y, double degrees = 0,
                 double ratio = 1) {
  const double a = degrees * kPi / 180;
  double sum = 0;
  double weights = 0;
  for (const Station& s : stations) {
    const double du = ratio * ((s.x - x) * std::cos(a) + (s.y - y) * std::sin(a));
    const double dv = -(s.x - x) * std::sin(a) + (s.y - y) * std::cos(a);
    double d2 = du * du + dv * dv;
    if (d2 == 0) d2 = 1;  // a station at the cell counts as one metre away
    sum += s.value / d2;
    weights += 1 / d2;
  }
  return sum / weights;
}

class MeshInterpolatorTest : public OneZoneInterpolatorTest<kRows, kCols> {
 protected:
  void SetUp() override {
    DiagnosticsTest::SetUp();
    AddGrid("zonegrid", [](int, int) { return 1.0; });
    AddGrid("elevation", Elevation);
    AddGrid("RelCellArea", [](int, int) { return 1.0; });
    AddGrid("CoordX", [](int, int c) { return CellX(c); });
    AddGrid("CoordY", [](int r, int) { return CellY(r); });
    records_[1].relativeArea = 1;
    SetUpContext(100, kNodata);
    context_.progressInterval = 24;
    context_.startDate = ModelDate{0, 0, 1, 1, 2001};
    context_.endDate = ModelDate{0, 23, 31, 12, 2001};
    context_.modelTimeStep = 60;
  }

  // One record dated 1.1.2001 0 h, and a second one for the end.
  std::string WriteStations(const std::string& name, const std::vector<Station>& stations) const {
    std::ostringstream text;
    text << std::setprecision(17) << "stations of the test\nYY MM DD HH";
    for (std::size_t i = 0; i < stations.size(); ++i) text << " 0";
    text << "\n- - - -";
    for (const Station& s : stations) text << " " << s.x;
    text << "\n- - - -";
    for (const Station& s : stations) text << " " << s.y;
    text << "\nnames\n2001 1 1 0";
    for (const Station& s : stations) text << " " << s.value;
    text << "\n2001 1 1 1";
    for (std::size_t i = 0; i < stations.size(); ++i) text << " 1";
    text << "\n";
    WriteFile(Path(name), text.str());
    return Path(name);
  }

  // The section of method 5 or 7 on one station file, or 6 or 8 on two.
  void WriteSection(int method) const {
    std::ostringstream text;
    text << "[temperature]\n" << method << "   method\n" << Path("first.txt") << "\n";
    if (method == 6 || method == 8) text << Path("second.txt") << "\n";
    text << "none.reg\nresult.asc\n0\n1\nstat.txt 1001\n9998\n2\n0.5\n100000\n0\n1\n-1e6\n-1e6\n"
            "1e6\n1e6\n0\n";
    WriteFile(context_.controlFileName, text.str());
  }

  // Builds, steps and checks every cell: `inside` cells against `expected`, `outside`
  // cells (methods 5 and 7) against the inverse distance of the first file's stations.
  void RunAndCheck(int method, const std::vector<Station>& first,
                   const std::function<bool(double, double)>& inside,
                   const std::function<bool(double, double)>& outside,
                   const std::function<double(int, int)>& expected) {
    WriteSection(method);
    ASSERT_EQ(Build(), 0) << Console();
    ASSERT_EQ(Step(), 0) << Console();
    const GridMatrix result = interpolator_->GetResultGrid();
    int insideCount = 0;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        SCOPED_TRACE(testing::Message() << "cell " << r << ", " << c);
        if (inside(CellX(c), CellY(r))) {
          ++insideCount;
          EXPECT_NEAR(result[r][c], expected(r, c), 1e-9);
        } else if ((method == 5 || method == 7) && outside(CellX(c), CellY(r))) {
          EXPECT_NEAR(result[r][c], IdwByHand(first, CellX(c), CellY(r), idwDegrees_, idwRatio_),
                      1e-6);
        }
      }
    }
    EXPECT_GT(insideCount, 10);
  }

  // The frame of the inverse-distance fallback.
  double idwDegrees_ = 0;
  double idwRatio_ = 1;
};

double TestPlane(double x, double y) {
  return 3 + 0.01 * x - 0.02 * y;
}

// Stations on the centres of columns 1, 4, 7, 10 and rows 10, 7, 4.
bool InsideNorthAligned(double x, double y) {
  return x > 50 && x < 950 && y > 50 && y < 650;
}
// Beyond the edges of the mesh.
bool OutsideNorthAligned(double x, double y) {
  return x < 50 || x > 950 || y < 50 || y > 650;
}

TEST_F(MeshInterpolatorTest, BilinearNorthAlignedPlane) {
  const auto stations = Lattice(4, 3, 300, 50, 50, 0, TestPlane);
  WriteStations("first.txt", stations);
  RunAndCheck(5, stations, InsideNorthAligned, OutsideNorthAligned,
              [](int r, int c) { return TestPlane(CellX(c), CellY(r)); });
  // No rotation: no rotated coordinate grids.
  EXPECT_EQ(interpolator_->GetConfiguration().anisotropySlope, 0);
  EXPECT_EQ(interpolator_->GetConfiguration().anisotropyRatio, 1);
  EXPECT_EQ(table_.FirstFreeIndex(1), 7);  // five grids and the result
  // The corners of cell (5, 3) at (250, 550): nearest station (350, 650), north-east.
  const MeshCorners& m = interpolator_->GetMeshCorners(5, 3);
  EXPECT_EQ(m.northEast, 10);  // stations numbered row by row from the south-west
  EXPECT_EQ(m.northWest, 9);
  EXPECT_EQ(m.southWest, 5);
  EXPECT_EQ(m.southEast, 6);
  EXPECT_THAT(Console(), HasSubstr("choosing look-up-stations..."));
}

// A 3 x 3 lattice 300 m apart from (500, 50), turned by 30 degrees.
double TurnedU(double x, double y) {
  const double a = 30 * kPi / 180;
  return (x - 500) * std::cos(a) + (y - 50) * std::sin(a);
}
double TurnedV(double x, double y) {
  const double a = 30 * kPi / 180;
  return -(x - 500) * std::sin(a) + (y - 50) * std::cos(a);
}
bool InsideTurned(double x, double y) {
  const double u = TurnedU(x, y);
  const double v = TurnedV(x, y);
  return u > 0.5 && u < 599.5 && v > 0.5 && v < 599.5;
}
bool OutsideTurned(double x, double y) {
  const double u = TurnedU(x, y);
  const double v = TurnedV(x, y);
  return u < -0.5 || u > 600.5 || v < -0.5 || v > 600.5;
}

TEST_F(MeshInterpolatorTest, BilinearTurnedPlane) {
  const auto stations = Lattice(3, 3, 300, 500, 50, 30, TestPlane);
  WriteStations("first.txt", stations);
  idwDegrees_ = 30;
  idwRatio_ = 0.995;
  RunAndCheck(5, stations, InsideTurned, OutsideTurned,
              [](int r, int c) { return TestPlane(CellX(c), CellY(r)); });
  EXPECT_NEAR(interpolator_->GetConfiguration().anisotropySlope, 30 * kPi / 180, 1e-12);
  EXPECT_EQ(interpolator_->GetConfiguration().anisotropyRatio, 0.995);
  // The rotated coordinate grids follow the result grid and serve the weighting.
  EXPECT_EQ(table_[7].gridName, "CoordXRot_temperature");
  EXPECT_EQ(table_[8].gridName, "CoordYRot_temperature");
  EXPECT_EQ(interpolator_->GetIdwCoordX(), table_[7].grid);
}

TEST_F(MeshInterpolatorTest, OneStationGivesItsValueEverywhere) {
  WriteStations("first.txt", {{600, 500, 7}});
  RunAndCheck(
      5, {{600, 500, 7}}, [](double, double) { return true; }, [](double, double) { return false; },
      [](int, int) { return 7.0; });
}

TEST_F(MeshInterpolatorTest, BilinearInterceptAndGradient) {
  // Intercepts on the plane, the gradient 0.05 everywhere: plane + 0.05 z.
  const auto first = Lattice(4, 3, 300, 50, 50, 0, TestPlane);
  WriteStations("first.txt", first);
  WriteStations("second.txt", Lattice(4, 3, 300, 50, 50, 0, [](double, double) { return 0.05; }));
  RunAndCheck(6, first, InsideNorthAligned, OutsideNorthAligned,
              [](int r, int c) { return TestPlane(CellX(c), CellY(r)) + 0.05 * Elevation(r, c); });
}

// The splines reach every cell of the mesh, its edges included.
bool InsideOrOnNorthAligned(double x, double y) {
  return x >= 50 && x <= 950 && y >= 50 && y <= 650;
}

TEST_F(MeshInterpolatorTest, SplineNorthAlignedPlane) {
  const auto stations = Lattice(4, 3, 300, 50, 50, 0, TestPlane);
  WriteStations("first.txt", stations);
  RunAndCheck(7, stations, InsideOrOnNorthAligned, OutsideNorthAligned,
              [](int r, int c) { return TestPlane(CellX(c), CellY(r)); });
  EXPECT_EQ(interpolator_->GetSplineMesh().rows, 3);
  EXPECT_EQ(interpolator_->GetSplineMesh().columns, 4);
}

TEST_F(MeshInterpolatorTest, SplineInterceptAndGradient) {
  const auto first = Lattice(4, 3, 300, 50, 50, 0, TestPlane);
  WriteStations("first.txt", first);
  WriteStations("second.txt",
                Lattice(4, 3, 300, 50, 50, 0, [](double x, double) { return 0.001 * x; }));
  RunAndCheck(8, first, InsideOrOnNorthAligned, OutsideNorthAligned, [](int r, int c) {
    return TestPlane(CellX(c), CellY(r)) + 0.001 * CellX(c) * Elevation(r, c);
  });
  EXPECT_NEAR(interpolator_->GetSecondSplineGrid()[5][4], 0.001 * CellX(4), 1e-12);
}

TEST_F(MeshInterpolatorTest, SplineNeedsEqualColumns) {
  auto stations = Lattice(4, 3, 300, 50, 50, 0, TestPlane);
  stations.erase(stations.begin() + 5);
  WriteStations("first.txt", stations);
  WriteSection(7);
  EXPECT_EQ(Build(), 70);
  EXPECT_THAT(Console(),
              HasSubstr("Error converting the station coordinates into a grid:\nThe actual "
                        "version of Hydmo-KLV accepts only station meshs\nwith an equal number of "
                        "more or less equally spaced stations\nin each column, whereas the total "
                        "number of both, rows \nand columns, are each virtually unlimited\n"));
}

}  // namespace
}  // namespace hydmo::test
