// Every process interpolates its own band of rows: gathered, the bands give the same grid
// and the same zone means on any number of processes, equal to the per-cell kernels
// evaluated cell by cell over the whole grid.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <fstream>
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
#include "meteo/station_interpolation.h"
#include "test_util.h"

namespace hydmo {
namespace {

// Rank 0 writes one station file and one control section per parameter case, and every process
// builds a MeteoInterpolator from them on its share of a 7 by 6 grid. Each of the two hourly steps
// interpolates, gathers the bands and compares them on rank 0 with a reference that calls the
// station kernels directly. The reference's in-zone values also accumulate into the means expected
// in the statistics file. The settings exist twice, as text for the interpolator and as literals
// in the reference, so the two must change together.
constexpr int kRows = 7;
constexpr int kCols = 6;
constexpr double kNodata = -9999;
// Stations count from 1; the arrays have one more element, and their entry 0 is only a filler.
constexpr int kStations = 5;
// Stations: x, y, altitude; the values of the two records.
constexpr double kStationX[kStations + 1] = {0, 150, 420, 90, 530, 300};
constexpr double kStationY[kStations + 1] = {0, 80, 610, 560, 240, 330};
constexpr double kAltitude[kStations + 1] = {0, 400, 900, 1500, 650, 1100};
constexpr double kRecord[2][kStations + 1] = {{0, 3.5, -1, 7.25, 12, -9999}, {0, 2, 4, 6, 8, 10}};

double CellX(int, int c) {
  return 100.0 * c - 50;
}
// Row 1 is the northernmost: its centres lie at y = 650, those of row 7 at y = 50.
double CellY(int r, int) {
  return 100.0 * (kRows - r) + 50;
}
double Elevation(int r, int c) {
  return 300 + 97.0 * r + 41.0 * c;
}
// Leaves out the first and the last cell, so 40 of the 42 cells count in the zone mean.
bool InZone(int r, int c) {
  return !(r == 1 && c == 1) && !(r == kRows && c == kCols);
}

// One parameter set: method, line3, slope and ratio go into the control section, and Reference
// picks its kernel by method and ratio.
struct MethodCase {
  const char* name;
  int method;
  const char* line3;
  double slope;  // degrees
  double ratio;
};

class InterpolatorStepMpiTest : public test::BandGridTest<kRows, kCols>,
                                public ::testing::WithParamInterface<MethodCase> {
 protected:
  void SetUp() override {
    BandGridTest::SetUp();
    const MethodCase& m = GetParam();
    // A single writer keeps the processes from overwriting each other's input files.
    if (rank_ == 0) {
      std::ofstream out(dir_ + "stations.txt");
      out << "stations\nYY MM DD HH";
      for (int s = 1; s <= kStations; ++s) out << " " << kAltitude[s];
      out << "\n- - - -";
      for (int s = 1; s <= kStations; ++s) out << " " << kStationX[s];
      out << "\n- - - -";
      for (int s = 1; s <= kStations; ++s) out << " " << kStationY[s];
      out << "\nnames\n";
      for (int i = 0; i < 2; ++i) {
        out << "2001 6 1 " << i;
        for (int s = 1; s <= kStations; ++s) out << " " << kRecord[i][s];
        out << "\n";
      }
      std::ofstream(dir_ + "control.intern")
          << "[temperature]\n"
          << m.method << "\n"
          << dir_ << "stations.txt\n"
          << m.line3 << "\nresult.asc\n0\n1.5\nstat.txt 1001\n9998\n2\n0.5\n350\n"
          << m.slope << "\n"
          << m.ratio << "\n-100\n-100\n100\n100\n0\n";
    }
    // Both files are closed by now, so no process goes on to read them before they are complete.
    MPI_Barrier(MPI_COMM_WORLD);

    AddGrid("zonegrid", [](int r, int c) { return InZone(r, c) ? 1.0 : kNodata; });
    AddGrid("elevation", Elevation);
    AddGrid("RelCellArea", [](int, int) { return 1.0; });
    AddGrid("CoordX", CellX);
    AddGrid("CoordY", CellY);
    records_[1].relativeArea = 1;
    SetUpContext(100, kNodata);
    context_.startDate = ModelDate{0, 0, 1, 6, 2001};
    context_.endDate = ModelDate{0, 23, 1, 6, 2001};
    context_.modelTimeStep = 60;
  }

  // The kernel's value at cell (r, c) for record i, scaled by 1.5 and limited to ±100.
  static double Reference(const MethodCase& m, int i, int r, int c) {
    // The comparison covers the whole grid, so cells outside the zone need an expected value too.
    if (!InZone(r, c)) return kNodata;
    StationView stations{kStations, kStationX, kStationY, kAltitude, kRecord[i]};
    double value = 0;
    if (m.method == kIdw) {
      IdwSettings s;
      s.form = IdwWeightForm::kInverseSquare;
      // The 350 of the control section enters squared here.
      s.maxDistance = 350.0 * 350.0;
      s.nodataValue = 9998;
      s.anisotropyRatio = m.ratio;
      // A ratio of 1 leaves distances unchanged in every direction, so only the case with 0.4
      // needs rotated coordinates.
      if (m.ratio < 1) {
        // Stations and cell in the frame of the ellipse.
        const double slope = m.slope * 3.14159265359 / 180;
        std::vector<double> x(kStations + 1), y(kStations + 1);
        for (int k = 1; k <= kStations; ++k) {
          const Point p = RotateAboutCorner(kStationX[k], kStationY[k], 0, 0, slope);
          x[static_cast<std::size_t>(k)] = p.x;
          y[static_cast<std::size_t>(k)] = p.y;
        }
        // The cell turns about the same corner and by the same angle as the stations; otherwise
        // their differences would mix two frames.
        const Point cell = RotateAboutCorner(CellX(r, c), CellY(r, c), 0, 0, slope);
        const StationView rotated{kStations, x.data(), y.data(), kAltitude, kRecord[i]};
        value = InverseDistanceAnisotropic(rotated, cell.x, cell.y, s);
      } else {
        value = InverseDistance(stations, CellX(r, c), CellY(r, c), s);
      }
    } else if (m.method == kThiessen) {
      value = NearestStation(stations, CellX(r, c), CellY(r, c), 9998);
    } else {
      // The same three numbers as in line3 of the LapseRates case.
      const LapseRates rates{-0.0065, 1000, 0.002, false};
      value =
          NearestStationLapseRate(stations, CellX(r, c), CellY(r, c), Elevation(r, c), rates, 9998);
    }
    // Tested before scaling: -9999 times 1.5 would otherwise be limited to -100 and pass for a
    // real value.
    if (value < -9998) return kNodata;
    value *= 1.5;
    return value < -100 ? -100 : (value > 100 ? 100 : value);
  }
};

TEST_P(InterpolatorStepMpiTest, SameGridOnEveryProcessCount) {
  const MethodCase& m = GetParam();
  int error = -1;
  std::unique_ptr<MeteoInterpolator> interpolator;
  ASSERT_EQ(test::ExitCodeOf([&] {
              interpolator = std::make_unique<MeteoInterpolator>(error, context_, nullptr, 200,
                                                                 "temperature", 6);
            }),
            0)
      << console_.str();
  interpolator->SetStationWarnings(0);
  double sums[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(test::ExitCodeOf([&] {
                interpolator->InterpolateStep({0, i, 1, 6, 2001});
              }),
              0)
        << console_.str();
    // Called on every process, since each one contributes its band; only rank 0 evaluates the
    // result.
    const std::vector<double> whole = Gather(interpolator->GetResultGrid());
    if (rank_ == 0) {
      int cells = 0;
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
          const double expected = Reference(m, i, r, c);
          // The gathered grid is row by row from index 0: cell (2, 3) is at 1 * 6 + 3 - 1 = 8.
          EXPECT_NEAR(whole[static_cast<std::size_t>((r - 1) * kCols + c - 1)], expected, 1e-9)
              << "record " << i << ", cell " << r << ", " << c;
          if (InZone(r, c)) {
            sums[i] += expected;
            ++cells;
          }
        }
      // A plain mean suffices because every cell has the relative area 1.
      sums[i] /= cells;
    }
    // Moves on to the record of hour i + 1, because a step whose date differs from the loaded
    // record ends the run.
    interpolator->ReadNextRecord();
  }
  // Must come before stat.txt is read, so that the rows of both steps are in the file.
  interpolator->FlushStatistics();
  if (rank_ == 0) {
    // The zone means of both steps, written with three decimals.
    const std::string stat = test::ReadFile(dir_ + "stat.txt");
    for (int i = 0; i < 2; ++i) {
      char row[64];
      std::snprintf(row, sizeof row, "2001\t 6\t 1\t %d\t%.3f", i, sums[i]);
      EXPECT_THAT(stat, ::testing::HasSubstr(row));
    }
  }
}

// The four cases reach each branch of Reference: inverse distance with and without rotation,
// nearest station, and the final else for method 12.
INSTANTIATE_TEST_SUITE_P(Methods, InterpolatorStepMpiTest,
                         ::testing::Values(MethodCase{"InverseDistance", 1, "none.reg", 0, 1},
                                           MethodCase{"Anisotropic", 1, "none.reg", 30, 0.4},
                                           MethodCase{"NearestStation", 4, "none.reg", 0, 1},
                                           MethodCase{"LapseRates", 12, "-0.0065 1000 0.002", 0,
                                                      1}),
                         test::CaseName());

}  // namespace
}  // namespace hydmo
