// The mesh methods and the regional superposition over bands of rows: gathered, the bands
// give the same grid and zone means as one process computing the whole grid.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_table.h"
#include "core/sub_model.h"
#include "meteo/band_grid_fixture.h"
#include "meteo/meteo_interpolator.h"
#include "meteo/regional_superposition.h"
#include "test_util.h"

namespace hydmo {
namespace {

// Drives MeteoInterpolator and RegionalSuperposition on a small grid whose inputs all come from
// formulas in row and column. Process 0 writes the control and station files, a barrier holds the
// others back until these exist, and then each process builds and steps its models. Gather brings
// the bands together, and process 0 compares the cells. The interpolator is measured against a
// second one that owns every row, the superposition against a sum worked out in the test.
constexpr int kRows = 9;
constexpr int kCols = 8;
constexpr double kNodata = -9999;
constexpr double kPi = 3.14159265359;

// Centres run from x = 50 to 750, while the unturned lattice spans only 150 to 650, so the grid
// has cells beyond the mesh as well as inside it.
double CellX(int c) {
  return 100.0 * c - 50;
}
// Row 1 is the northernmost: y falls from 850 there to 50 in row 9.
double CellY(int r) {
  return 100.0 * (kRows - r) + 50;
}
double Elevation(int r, int c) {
  return 300 + 97.0 * r + 41.0 * c;
}
// The two excluded corners put nodata cells into both the first and the last row.
bool InZone(int r, int c) {
  return !(r == 1 && c == 1) && !(r == kRows && c == kCols);
}

// A 3 x 3 lattice 250 m apart from (150, 100), turned by `degrees`; values of a curved
// surface so that the splines bend.
std::string StationFile(double degrees, double scale) {
  std::ostringstream out;
  // Seventeen significant digits bring a double back unchanged from text, which matters for the
  // turned coordinates.
  out << std::setprecision(17) << "stations\nYY MM DD HH";
  std::vector<double> x, y;
  const double a = degrees * kPi / 180;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      x.push_back(150 + 250 * i * std::cos(a) - 250 * j * std::sin(a));
      y.push_back(100 + 250 * i * std::sin(a) + 250 * j * std::cos(a));
    }
  for (std::size_t s = 0; s < x.size(); ++s) out << " " << 500 + 10 * s;
  out << "\n- - - -";
  for (double v : x) out << " " << v;
  out << "\n- - - -";
  for (double v : y) out << " " << v;
  out << "\nnames\n";
  // Hour 1 raises each station by `scale` over hour 0, so the two steps have different station
  // values.
  for (int h = 0; h < 2; ++h) {
    out << "2001 6 1 " << h;
    for (std::size_t s = 0; s < x.size(); ++s)
      out << " " << scale * (1 + h + std::sin(x[s] / 300) * std::cos(y[s] / 400));
    out << "\n";
  }
  return out.str();
}

struct MeshCase {
  const char* name;
  int method;
  double degrees;
};

class MeshMpiTest : public test::BandGridTest<kRows, kCols>,
                    public ::testing::WithParamInterface<MeshCase> {
 protected:
  // Must not call GetParam: SuperpositionMpiTest inherits this set-up but runs through TEST_F,
  // where there is no parameter.
  void SetUp() override {
    BandGridTest::SetUp();
    AddGrid("zonegrid", [](int r, int c) { return InZone(r, c) ? 1.0 : kNodata; });
    AddGrid("elevation", Elevation);
    AddGrid("RelCellArea", [](int, int) { return 1.0; });
    AddGrid("CoordX", [](int, int c) { return CellX(c); });
    AddGrid("CoordY", [](int r, int) { return CellY(r); });
    records_[1].relativeArea = 1;
    SetUpContext(100, kNodata);
    // ModelDate lists minute, hour, day, month, year, the reverse of the station file's columns.
    // The step of 60 minutes matches the hourly records.
    context_.startDate = ModelDate{0, 0, 1, 6, 2001};
    context_.endDate = ModelDate{0, 23, 1, 6, 2001};
    context_.modelTimeStep = 60;
  }

  // A control file of the case with its statistics file.
  std::string WriteControl(const std::string& name, const std::string& statistics) const {
    const MeshCase& m = GetParam();
    // Every process returns the path but only process 0 writes, so a barrier has to follow before
    // the file is opened. Leaving this block closes it.
    if (rank_ == 0) {
      std::ofstream out(dir_ + name);
      out << "[temperature]\n" << m.method << "\n" << dir_ << "first.txt\n";
      // Methods 6 and 8 add a gradient from the second file times the elevation to the value from
      // the first.
      if (m.method == 6 || m.method == 8) out << dir_ << "second.txt\n";
      out << "none.reg\nresult.asc\n0\n1\n"
          << statistics << " 1001\n9998\n2\n0.5\n100000\n0\n1\n-1e6\n-1e6\n1e6\n1e6\n0\n";
    }
    return dir_ + name;
  }

  // The rows and control file must be in the context before construction, as the constructor gets
  // its settings through it. If construction exits, the pointer stays null and the caller's
  // ASSERT_TRUE stops the test.
  std::unique_ptr<MeteoInterpolator> Build(const std::string& control, int first, int last) {
    context_.controlFileName = control;
    context_.firstOwnRow = first;
    context_.lastOwnRow = last;
    int error = -1;
    std::unique_ptr<MeteoInterpolator> interpolator;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(test::ExitCodeOf([&] {
                interpolator = std::make_unique<MeteoInterpolator>(error, context_, nullptr, 200,
                                                                   "temperature", 6);
              }),
              0)
        << console_.str();
    return interpolator;
  }
};

TEST_P(MeshMpiTest, BandsGiveTheWholeGrid) {
  const MeshCase& m = GetParam();
  if (rank_ == 0) {
    // Each temporary stream closes at its semicolon, so both files are complete before the
    // barrier.
    std::ofstream(dir_ + "first.txt") << StationFile(m.degrees, 1);
    std::ofstream(dir_ + "second.txt") << StationFile(m.degrees, 0.01);
  }
  const std::string banded = WriteControl("banded.intern", "banded.txt");
  // Separate statistics names keep the two interpolators from writing to the same file.
  const std::string whole = WriteControl("whole.intern", "whole.txt");
  MPI_Barrier(MPI_COMM_WORLD);

  // Every process also computes the whole grid alone, as the reference.
  auto bands = Build(banded, first_, last_);
  auto reference = Build(whole, 1, kRows);
  ASSERT_TRUE(bands && reference);
  for (int h = 0; h < 2; ++h) {
    ASSERT_EQ(test::ExitCodeOf([&] {
                bands->InterpolateStep({0, h, 1, 6, 2001});
              }),
              0)
        << console_.str();
    ASSERT_EQ(test::ExitCodeOf([&] { reference->InterpolateStep({0, h, 1, 6, 2001}); }), 0);
    // Called on every process, since each contributes its rows. The result is row-major from zero:
    // cell (2, 3) is at index 1 * 8 + 2 = 10.
    const std::vector<double> gathered = Gather(bands->GetResultGrid());
    if (rank_ == 0) {
      const GridMatrix expected = reference->GetResultGrid();
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c)
          EXPECT_NEAR(gathered[static_cast<std::size_t>((r - 1) * kCols + c - 1)], expected[r][c],
                      1e-12)
              << "hour " << h << ", cell " << r << ", " << c;
    }
    // Both readers advance together, so the next step compares the same hour.
    bands->ReadNextRecord();
    reference->ReadNextRecord();
  }
  bands->FlushStatistics();
  reference->FlushStatistics();
  if (rank_ == 0) {
    // The banded means equal the whole grid's (computed once on every process, so its
    // sums count every cell size times; the mean is the same).
    const auto lines = test::SplitLines(test::ReadFile(dir_ + "banded.txt"));
    const auto reference_lines = test::SplitLines(test::ReadFile(dir_ + "whole.txt"));
    ASSERT_EQ(lines.size(), reference_lines.size());
    EXPECT_EQ(lines.back(), reference_lines.back());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, MeshMpiTest,
    ::testing::Values(MeshCase{"Bilinear", 5, 0}, MeshCase{"BilinearTurned", 5, 25},
                      MeshCase{"BilinearGradient", 6, 0}, MeshCase{"Spline", 7, 0},
                      MeshCase{"SplineTurned", 7, -20}, MeshCase{"SplineGradient", 8, 0}),
    test::CaseName());

// Two entities over three region layers (codes 1, 2, 3; a border cell in every second
// column): the gathered bands against the sum written out cell by cell.
class SuperpositionMpiTest : public MeshMpiTest {};

double Input1(int r, int c) {
  return r + 0.5 * c;
}
double Input2(int r, int c) {
  return 10.0 * r - c;
}
// The code changes with every row (2, 3, 1, ...), so neighbouring rows never share a weight set.
int Region1(int r, int) {
  return 1 + r % 3;
}
// In even columns this is the code following Region1's, wrapping from 3 to 1, so the two layers
// always pick different weights. Zero means no second region.
int Region2(int r, int c) {
  return c % 2 == 0 ? 1 + (r + 1) % 3 : 0;
}
// The second layer gets 1 - Weight1, so the layer weights sum to one: 0.6 + 0.4 in even columns, 1
// + 0 in odd ones.
double Weight1(int, int c) {
  return c % 2 == 0 ? 0.6 : 1.0;
}

TEST_F(SuperpositionMpiTest, BandsGiveTheCellSums) {
  AddGrid("in1", Input1);
  AddGrid("in2", Input2);
  AddGrid("regression_regions", [](int r, int c) { return static_cast<double>(Region1(r, c)); });
  AddGrid("regression_weights1", Weight1);
  AddGrid("regression_regions2", [](int r, int c) { return static_cast<double>(Region2(r, c)); });
  AddGrid("regression_weights2", [](int r, int c) { return 1 - Weight1(r, c); });
  // With code and weight zero everywhere, the third layer adds nothing, and the expected sum has
  // no term for it.
  AddGrid("regression_regions3", [](int, int) { return 0.0; });
  AddGrid("regression_weights3", [](int, int) { return 0.0; });
  // Indexed by region code, so entry 0 is only a filler. The rest must repeat the weights in the
  // control text below.
  const double w1[4] = {0, 0.5, 1.5, 2};
  const double w2[4] = {0, 1, -1, 3};
  if (rank_ == 0) {
    std::ofstream(dir_ + "control.intern")
        << "[RegionalSuperposition]\n1\n60\nNumberOfEntities = 1;\nmix {\n"
        << "entityinputgrid = in1; regions = 1 2 3; weights = 0.5 1.5 2;\n"
        << "entityinputgrid = in2; regions = 1 2 3; weights = 1 -1 3;\n"
        << "outputgrid = mix.asc; writecode = 0; outputtable = mix.txt; statcode = 1001;\n}\n";
  }
  MPI_Barrier(MPI_COMM_WORLD);
  const int ranks[4] = {0, 1, 2, 3};
  int error = -1;
  std::unique_ptr<RegionalSuperposition> model;
  ASSERT_EQ(test::ExitCodeOf([&] {
              model = std::make_unique<RegionalSuperposition>(error, context_, nullptr, 200, 3, 3,
                                                              ranks);
            }),
            0)
      << console_.str();
  model->RunTimeStep({0, 5, 1, 6, 2001});
  const std::vector<double> gathered = Gather(model->GetInstance(0).GetOutputGrid());
  model->WriteOutputs();
  model->FlushStatistics();
  if (rank_ == 0) {
    double sum = 0;
    int cells = 0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        double expected = kNodata;
        if (InZone(r, c)) {
          const int a = Region1(r, c);
          const int b = Region2(r, c);
          // For cell (2, 2) the codes are 3 and 1 and the inputs 3 and 18: 0.6 * (2 * 3 + 3 * 18)
          // + 0.4 * (0.5 * 3 + 1 * 18) = 43.8.
          expected = Weight1(r, c) * (w1[a] * Input1(r, c) + w2[a] * Input2(r, c));
          if (b > 0)
            expected += (1 - Weight1(r, c)) * (w1[b] * Input1(r, c) + w2[b] * Input2(r, c));
          sum += expected;
          ++cells;
        }
        EXPECT_NEAR(gathered[static_cast<std::size_t>((r - 1) * kCols + c - 1)], expected, 1e-12)
            << "cell " << r << ", " << c;
      }
    // RelCellArea is 1 everywhere, so the zone mean is the plain mean of the 70 cells in the zone.
    // It is searched for as text with four decimals.
    char mean[32];
    std::snprintf(mean, sizeof mean, "%.4f", sum / cells);
    EXPECT_THAT(test::ReadFile(dir_ + "mix.txt"), ::testing::HasSubstr(mean));
  }
}

}  // namespace
}  // namespace hydmo
