// The station mesh on small lattices whose geometry can be followed by hand: the mesh
// direction, the window search, the corners of a cell and the bilinear value.
#include "meteo/station_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "test_util.h"

namespace hydmo::test {
namespace {

constexpr double kNodata = 9998;  // values below -9998 are missing
constexpr double kMissing = -9999;
constexpr double kDegree = 3.14159265359 / 180;

// Stations 1..n: position and value.
class Lattice {
 public:
  void Add(double x, double y, double value) {
    x_.push_back(x);
    y_.push_back(y);
    altitude_.push_back(0);
    values_.push_back(value);
  }
  // rows x columns stations `spacing` apart, row by row from the south-west corner at
  // the origin, turned by `degrees` about it; value(i, j) of column i, row j.
  template <class F>
  static Lattice Make(int columns, int rows, double dx, double dy, double degrees, F value) {
    Lattice l;
    const double a = degrees * kDegree;
    for (int j = 0; j < rows; ++j) {
      for (int i = 0; i < columns; ++i) {
        const double u = i * dx;
        const double v = j * dy;
        l.Add(u * std::cos(a) - v * std::sin(a), u * std::sin(a) + v * std::cos(a), value(i, j));
      }
    }
    return l;
  }
  StationView View() const {
    return StationView{static_cast<int>(x_.size()) - 1, x_.data(), y_.data(), altitude_.data(),
                       values_.data()};
  }
  std::vector<double>& Values() { return values_; }

 private:
  std::vector<double> x_{0}, y_{0}, altitude_{0}, values_{0};  // entry 0 unused
};

double Zero(int, int) {
  return 0;
}

IdwSettings Idw() {
  IdwSettings s;
  s.form = IdwWeightForm::kInverseSquare;
  s.exponent = 2;
  s.maxDistance = 1e12;  // squared
  s.nodataValue = kNodata;
  s.anisotropyRatio = 1;
  return s;
}

// ---- mesh direction ----

struct OrientationCase {
  const char* name;
  Lattice stations;
  double slope;
  double ratio;
};

TEST(MeshOrientation, Cases) {
  Lattice single;
  single.Add(500, 500, 1);
  const OrientationCase cases[] = {
      // Links along 0 and 90 degrees: class 0 or 9; 90 becomes 0, so no rotation.
      {"NorthAligned", Lattice::Make(3, 3, 1000, 1000, 0, Zero), 0, 1},
      {"NorthAlignedWide", Lattice::Make(4, 3, 2000, 1000, 0, Zero), 0, 1},
      // Links at 30 and 120 (folded to -60) degrees; either class gives 30.
      {"TurnedBy30", Lattice::Make(3, 4, 1000, 1000, 30, Zero), 30, 0.995},
      {"TurnedByMinus20", Lattice::Make(4, 3, 1000, 1000, -20, Zero), -20, 0.995},
      // The nearest neighbours lie along the 1000 m axis at 60 degrees: 60 - 90 = -30.
      {"TurnedBy60", Lattice::Make(4, 3, 1000, 2500, 60, Zero), -30, 0.995},
      // A single station has no link: no rotation.
      {"OneStation", single, 0, 1},
  };
  for (const OrientationCase& c : cases) {
    SCOPED_TRACE(c.name);
    const StationView s = c.stations.View();
    const MeshOrientation o = ComputeMeshOrientation(s.count, s.x, s.y);
    EXPECT_NEAR(o.slopeDegrees, c.slope, 1e-9);
    EXPECT_EQ(o.ratio, c.ratio);
  }
}

TEST(MeshOrientation, OneStationHasNoSpacing) {
  Lattice single;
  single.Add(500, 500, 1);
  const StationView s = single.View();
  const StationSpacing spacing = ComputeStationSpacing(s.count, s.x, s.y);
  EXPECT_EQ(spacing.horizontal, -9999);
  EXPECT_EQ(spacing.vertical, -9999);
  // No window finds a corner: only the station itself, the rest falls to the inverse
  // distance, which is the station's value.
  const MeshCorners m = ChooseMeshCorners(s, 800, 900, spacing);
  EXPECT_EQ(m.southWest, 1);
  EXPECT_EQ(m.northWest + m.northEast + m.southEast, 0);
  EXPECT_DOUBLE_EQ(BilinearFromMesh(m, s, 800, 900, Idw()), 1);
}

// ---- windows and corners ----

// Stations of a 3 x 3 lattice, 1000 m apart, numbered row by row from the south-west:
//
//   7 (0,2000)  8 (1000,2000)  9 (2000,2000)
//   4 (0,1000)  5 (1000,1000)  6 (2000,1000)
//   1 (0,0)     2 (1000,0)     3 (2000,0)
const Lattice kThreeByThree = Lattice::Make(3, 3, 1000, 1000, 0, Zero);
const StationSpacing kSpacing{1000, 1000};

TEST(FindStationInWindow, StrictBoundsAndFileOrder) {
  const StationView s = kThreeByThree.View();
  // East of station 5: x in (1750, 2250), y in (750, 1250) -> station 6.
  EXPECT_EQ(NeighbourInMesh(s, 5, MeshDirection::kEast, kSpacing), 6);
  EXPECT_EQ(NeighbourInMesh(s, 5, MeshDirection::kWest, kSpacing), 4);
  EXPECT_EQ(NeighbourInMesh(s, 5, MeshDirection::kNorth, kSpacing), 8);
  EXPECT_EQ(NeighbourInMesh(s, 5, MeshDirection::kSouth, kSpacing), 2);
  EXPECT_EQ(NeighbourInMesh(s, 6, MeshDirection::kEast, kSpacing), 0);
  EXPECT_EQ(NeighbourInMesh(s, 0, MeshDirection::kEast, kSpacing), 0);
  // Bounds are strict: station 2 lies exactly on the edge x = 1000.
  EXPECT_EQ(FindStationInWindow(s, 0, 0, 500, 1000, -10, 10), 0);
  // Two stations in the window: the first in file order.
  EXPECT_EQ(FindStationInWindow(s, 0, 0, -1, 2500, -1, 1), 1);
}

struct CornerCase {
  const char* name;
  double x, y;
  MeshCorners expected;  // NE, NW, SW, SE
};

TEST(ChooseMeshCorners, FromEachQuadrant) {
  const CornerCase cases[] = {
      // Nearest station 5 lies south-west of the cell.
      {"NearestIsSouthWest", 1250, 1400, {9, 8, 5, 6}},
      // Nearest 5 lies north-west.
      {"NearestIsNorthWest", 1250, 700, {6, 5, 2, 3}},
      // Nearest 5 lies south-east.
      {"NearestIsSouthEast", 700, 1300, {8, 7, 4, 5}},
      // Nearest 5 lies north-east.
      {"NearestIsNorthEast", 700, 600, {5, 4, 1, 2}},
      // At station 5 itself: dx = dy = 0 counts as south-west.
      {"AtAStation", 1000, 1000, {9, 8, 5, 6}},
      // North of the lattice: no station to the north of 8.
      {"NorthOfTheMesh", 1300, 2400, {0, 0, 8, 9}},
  };
  const StationView s = kThreeByThree.View();
  for (const CornerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MeshCorners m = ChooseMeshCorners(s, c.x, c.y, kSpacing);
    EXPECT_EQ(m.northEast, c.expected.northEast);
    EXPECT_EQ(m.northWest, c.expected.northWest);
    EXPECT_EQ(m.southWest, c.expected.southWest);
    EXPECT_EQ(m.southEast, c.expected.southEast);
  }
}

// ---- bilinear value ----

TEST(BilinearFromMesh, PlaneInsideTheLattice) {
  // v = 5 + 0.002 x - 0.003 y at the stations; a bilinear surface reproduces a plane.
  auto plane = [](double x, double y) { return 5 + 0.002 * x - 0.003 * y; };
  const Lattice l =
      Lattice::Make(3, 3, 1000, 1000, 0, [&](int i, int j) { return plane(1000 * i, 1000 * j); });
  const StationView s = l.View();
  for (double x : {10.0, 400.0, 999.0, 1500.0, 1990.0}) {
    for (double y : {5.0, 800.0, 1200.0, 1999.0}) {
      SCOPED_TRACE(testing::Message() << x << ", " << y);
      EXPECT_NEAR(BilinearFromMesh(ChooseMeshCorners(s, x, y, kSpacing), s, x, y, Idw()),
                  plane(x, y), 1e-9);
    }
  }
}

struct BilinearCase {
  const char* name;
  double x, y;
  double missingStation;  // 0: none
  double expected;
};

TEST(BilinearFromMesh, Cases) {
  // Values 10 * station number.
  const BilinearCase cases[] = {
      // At inner station 5 its value.
      {"AtInnerStation", 1000, 1000, 0, 50},
      // Middle of the square 5, 6, 8, 9: (50 + 60 + 80 + 90) / 4 = 70.
      {"MiddleOfASquare", 1500, 1500, 0, 70},
      // fx = 0.25, fy = 0.5 from the NW corner 8: 0.375·80 + 0.125·90 + 0.375·50 +
      // 0.125·60 = 67.5.
      {"QuarterAcross", 1250, 1500, 0, 67.5},
      // Corner 9 missing at (1250, 1250): 1/d² over all eight valid stations. Squared
      // distances /1e4: st5 12.5, st6 62.5, st8 62.5, st2 162.5, st4 162.5, st3 212.5,
      // st7 212.5, st1 312.5 (weights 1/12.5 ... ); by hand the weighted mean is
      // (50/12.5 + 60/62.5 + 80/62.5 + 20/162.5 + 40/162.5 + 30/212.5 + 70/212.5 + 10/312.5)
      //   / (1/12.5 + 2/62.5 + 2/162.5 + 2/212.5 + 1/312.5).
      {"MissingCorner", 1250, 1250, 9,
       (50 / 12.5 + 60 / 62.5 + 80 / 62.5 + 20 / 162.5 + 40 / 162.5 + 30 / 212.5 + 70 / 212.5 +
        10 / 312.5) /
           (1 / 12.5 + 2 / 62.5 + 2 / 162.5 + 2 / 212.5 + 1 / 312.5)},
  };
  for (const BilinearCase& c : cases) {
    SCOPED_TRACE(c.name);
    Lattice l =
        Lattice::Make(3, 3, 1000, 1000, 0, [](int i, int j) { return 10.0 * (3 * j + i + 1); });
    if (c.missingStation > 0) l.Values()[static_cast<std::size_t>(c.missingStation)] = kMissing;
    const StationView s = l.View();
    const MeshCorners m = ChooseMeshCorners(s, c.x, c.y, kSpacing);
    EXPECT_NEAR(BilinearFromMesh(m, s, c.x, c.y, Idw()), c.expected, 1e-9);
  }
}

TEST(BilinearFromMesh, EachFileItsOwnValuesAtTheSameCorners) {
  // The corners found on the first file serve a second file of the same stations.
  const Lattice first = Lattice::Make(3, 3, 1000, 1000, 0, [](int, int) { return 1.0; });
  const Lattice second = Lattice::Make(3, 3, 1000, 1000, 0, [](int i, int) { return 2.0 * i; });
  const MeshCorners m = ChooseMeshCorners(first.View(), 1500, 500, kSpacing);
  EXPECT_DOUBLE_EQ(BilinearFromMesh(m, first.View(), 1500, 500, Idw()), 1);
  // Between columns 1 and 2 (values 2 and 4) halfway: 3.
  EXPECT_DOUBLE_EQ(BilinearFromMesh(m, second.View(), 1500, 500, Idw()), 3);
}

}  // namespace
}  // namespace hydmo::test
