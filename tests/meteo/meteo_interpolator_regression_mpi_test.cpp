// Grid lists and the precipitation correction at the stations on any number of processes:
// every process ends up with the same station values and regression and with its own rows
// of the same grids.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_table.h"
#include "core/output_files.h"
#include "core/sub_model.h"
#include "meteo/band_grid_fixture.h"
#include "meteo/meteo_interpolator.h"
#include "meteo/precipitation_correction.h"
#include "test_util.h"

namespace hydmo {
namespace {

// 3 rows of 4 cells of 1000 m from (0, 0); with 3 processes one row each.
constexpr int kRows = 3;
constexpr int kCols = 4;
constexpr double kNodata = -9999;

// Lines 4 to 18 of an interpolator section (nodata 9998, no limits), scenario switch last.
std::string Tail(const std::string& result, const std::string& scenario) {
  return result + ".asc\n0\n1\n" + result + "_stat.txt 0\n9998\n2\n0.5\n30000\n0\n1\n-1e9\n-1e9\n" +
         "1e9\n1e9\n" + scenario;
}

class RegressionMpiTest : public test::BandGridTest<kRows, kCols> {
 protected:
  void SetUp() override {
    BandGridTest::SetUp();
    // Elevation 200 (3 - r) + 100 c; cell centres; owners by row band.
    for (GridMatrix* g : {&zones_, &elevation_, &area_, &x_, &y_, &regions_, &helper_})
      *g = memory_.matrix(1, kRows, 0, kCols, kRows);
    for (int r = 1; r <= kRows; ++r) {
      const int owner = OwnerOf(r);
      for (int c = 1; c <= kCols; ++c) {
        zones_[r][c] = 1;
        elevation_[r][c] = 200.0 * (3 - r) + 100.0 * c;
        area_[r][c] = 1;
        x_[r][c] = 1000.0 * c - 500;
        y_[r][c] = 3500 - 1000.0 * r;
        regions_[r][c] = owner;
      }
      // The strip table: process 0 lists the owner of every row, the owner its own run.
      if (rank_ == 0) {
        helper_[r][1] = owner;
        helper_[r][2] = kCols;
      } else if (owner == rank_) {
        helper_[r][1] = 1;
        helper_[r][2] = kCols;
      }
    }
    RegisterGrids(
        {"zonegrid", "elevation", "RelCellArea", "CoordX", "CoordY", "MPIRegions", "MPIHelper"},
        {zones_, elevation_, area_, x_, y_, regions_, helper_});
    records_[1].relativeArea = 1;
    SetUpContext(1000, kNodata);
    context_.startDate = ModelDate{0, 0, 1, 1, 2001};
    context_.endDate = ModelDate{0, 23, 31, 12, 2001};
    context_.modelTimeStep = 60;
  }
  void TearDown() override {
    interpolators_.clear();
    for (GridMatrix g : {zones_, elevation_, area_, x_, y_, regions_, helper_})
      memory_.FreeMatrix(g, 1, kRows, 0, kCols);
    BandGridTest::TearDown();
  }

  int OwnerOf(int row) const {
    for (int p = 0; p < size_; ++p)
      if (row >= FirstRow(p) && row < FirstRow(p + 1)) return p;
    return 0;
  }

  // Process 0 writes the file; every process waits for it.
  void Write(const std::string& name, const std::string& text) {
    if (rank_ == 0) std::ofstream(dir_ + name) << text;
    MPI_Barrier(MPI_COMM_WORLD);
  }

  // A station file with one station per (altitude, x, y) and the rows.
  std::string StationFile(const std::string& name, const std::vector<std::array<double, 3>>& st,
                          const std::string& rows) {
    std::ostringstream text;
    text << "stations\nYY MM DD HH";
    for (int line = 0; line < 3; ++line) {
      for (const auto& s : st) text << " " << s[static_cast<std::size_t>(line)];
      text << (line < 2 ? "\n- - - -" : "\nnames\n");
    }
    text << rows;
    Write(name, text.str());
    return dir_ + name;
  }

  // The same scenario grid (its three rows) for every month, and the scenario lines of an
  // interpolator section that name them (method 6: added).
  std::string MonthlyScenarioGrids(const std::string& rows) {
    std::string lines = "1  SzenUse\n6  SzenMeth\n";
    for (int m = 1; m <= 12; ++m) {
      const std::string name = "scen" + std::to_string(m) + ".asc";
      Write(
          name,
          "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n" + rows);
      lines += dir_ + name + "\n";
    }
    return lines;
  }

  // The interpolator, or null when its set-up failed.
  MeteoInterpolator* Build(const std::string& name, int index) {
    int error = -1;
    test::ExitCodeOf([&] {
      interpolators_.push_back(
          std::make_unique<MeteoInterpolator>(error, context_, nullptr, 200, name, index));
    });
    EXPECT_EQ(error, 0) << console_.str();
    return error == 0 ? interpolators_.back().get() : nullptr;
  }

  GridMatrix zones_ = nullptr, elevation_ = nullptr, area_ = nullptr, x_ = nullptr, y_ = nullptr;
  GridMatrix regions_ = nullptr, helper_ = nullptr;
  std::vector<std::unique_ptr<MeteoInterpolator>> interpolators_;
};

// ---- grid lists ----

TEST_F(RegressionMpiTest, ListedGridsComeOutAsListed) {
  auto grid = [&](const std::string& name, int base) {
    std::ostringstream text;
    text << "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n";
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) text << base + 10 * r + c << (c == kCols ? "\n" : " ");
    Write(name, text.str());
    return dir_ + name;
  };
  const std::string a = grid("a.asc", 100), b = grid("b.asc", 200);
  // 500 m cells, all 9: resampled onto the model grid.
  std::ostringstream fine;
  fine << "ncols 8\nnrows 6\nxllcorner 0\nyllcorner 0\ncellsize 500\nNODATA_value -9999\n";
  for (int r = 0; r < 6; ++r) fine << "9 9 9 9 9 9 9 9\n";
  Write("c.asc", fine.str());
  Write("list.txt", "grids\nYY MM DD HH 1000\n- - - - 0\n- - - - 0\nnames\n2001 1 1 0 " + a +
                        "\n2001 1 1 1 " + b + "\n2001 1 1 2 " + dir_ + "c.asc\n2001 1 1 3 -9999\n");
  Write("control.intern",
        "[rain]\n9\n" + dir_ + "list.txt\n8.9e-5 0.0767 127 6e-6 0.098\n" + Tail("rain", "0\n"));
  MeteoInterpolator* built = Build("rain", 8);
  ASSERT_NE(built, nullptr);
  MeteoInterpolator& list = *built;
  // Expected value of cell (r, c) per step: a, b, the resampled 9, the last again.
  auto expected = [](int step, int r, int c) -> double {
    if (step == 0) return 100 + 10 * r + c;
    if (step == 1) return 200 + 10 * r + c;
    return 9;
  };
  for (int step = 0; step < 4; ++step) {
    SCOPED_TRACE(step);
    ModelDate d;
    list.GetCurrentDate(d.minute, d.hour, d.day, d.month, d.year);
    list.InterpolateStep(d);
    const GridMatrix g = list.GetResultGrid();
    for (int r = first_; r <= last_; ++r)
      for (int c = 1; c <= kCols; ++c) ASSERT_EQ(g[r][c], expected(step, r, c)) << r << "," << c;
    // The value at a point is that of its cell, read by the owner of the cell's row; a
    // point without position is read by process 0 at the nearest border cell, (3, 1).
    double scratch[1] = {};
    for (int r = first_; r <= last_; ++r)
      EXPECT_EQ(list.InterpolateAtPoint(1000.0 * 2 - 300, 3500 - 1000.0 * r - 200, 0, scratch),
                expected(step, r, 2));
    if (rank_ == 0) {
      EXPECT_EQ(list.InterpolateAtPoint(kNodata, kNodata, 0, scratch), expected(step, 3, 1));
    }
    list.ReadNextRecord();
  }
  EXPECT_TRUE(list.IsAtEnd());
}

// A cell without data in a listed grid stays without: it has no part in the zone mean of
// its step nor in the mean of the run, whichever process holds it.
TEST_F(RegressionMpiTest, ListedNodataCellsStayOutOfZoneMeansAndRunMeans) {
  // Step 1: 4 everywhere but cell (2, 2); step 2: 8 everywhere.
  auto grid = [&](const std::string& name, double value, bool hole) {
    std::ostringstream text;
    text << "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n";
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        text << (hole && r == 2 && c == 2 ? kNodata : value) << (c == kCols ? "\n" : " ");
    Write(name, text.str());
    return dir_ + name;
  };
  const std::string a = grid("a.asc", 4, true), b = grid("b.asc", 8, false);
  Write("list.txt", "grids\nYY MM DD HH 1000\n- - - - 0\n- - - - 0\nnames\n2001 1 1 0 " + a +
                        "\n2001 1 1 1 " + b + "\n");
  // Write code 50: the mean of the run; statistic code 1001: the zone mean of every step.
  Write("control.intern", "[rain]\n9\n" + dir_ + "list.txt\n8.9e-5 0.0767 127 6e-6 0.098\n" +
                              "rain.asc\n50\n1\nrain_stat.txt 1001\n9998\n2\n0.5\n30000\n0\n1\n" +
                              "-1e9\n-1e9\n1e9\n1e9\n0\n");
  context_.endDate = ModelDate{0, 1, 1, 1, 2001};
  context_.writeAscii = true;
  MeteoInterpolator* built = Build("rain", 8);
  ASSERT_NE(built, nullptr);
  MeteoInterpolator& list = *built;
  for (int step = 0; step < 2; ++step) {
    ModelDate d;
    list.GetCurrentDate(d.minute, d.hour, d.day, d.month, d.year);
    list.InterpolateStep(d);
    if (step == 0 && first_ <= 2 && last_ >= 2) {
      EXPECT_EQ(list.GetResultGrid()[2][2], kNodata);
    }
    list.WriteResultGrid();
    list.ReadNextRecord();
  }
  list.FlushStatistics();
  // Every process writes the rows of its band into the grid files: they are complete once
  // every process has written its part, as at the end of a step of the run.
  WaitForOutputFiles();
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank_ != 0) return;
  // The zone mean of the first step is that of the eleven cells with data.
  const std::vector<std::string> rows = test::ReadLines(dir_ + "rain_stat.txt");
  ASSERT_GE(rows.size(), 5u);
  EXPECT_NE(rows[3].find("\t4.000"), std::string::npos) << rows[3];
  EXPECT_NE(rows[4].find("\t8.000"), std::string::npos) << rows[4];
  // The run mean: (4 + 8) / 2 = 6, and 8 alone at (2, 2).
  const std::vector<std::string> mean = test::ReadLines(dir_ + "rain.mit");
  ASSERT_EQ(mean.size(), 9u);
  for (int r = 1; r <= kRows; ++r) {
    std::istringstream values(mean[static_cast<std::size_t>(5 + r)]);
    for (int c = 1; c <= kCols; ++c) {
      double v = 0;
      values >> v;
      EXPECT_EQ(v, r == 2 && c == 2 ? 8 : 6) << r << "," << c;
    }
  }
}

// A point at a cell outside the basin finds no value of the grids that reach the other
// processes cell by cell: no listed value and no scenario change, whichever process holds
// its row. Cell (2, 4) lies outside the basin; the scenario grid (method 6 adds) holds 7
// there and 0.5 elsewhere, the listed grid 100 + 10 r + c; every station reports 2.
TEST_F(RegressionMpiTest, PointOutsideTheBasinTakesNoCellValues) {
  zones_[2][4] = kNodata;
  regions_[2][4] = kNodata;
  const std::string stations = StationFile(
      "t.txt", {{{100, 500, 2500}, {200, 1500, 1500}, {300, 2500, 500}}}, "2001 1 1 0 2 2 2\n");
  const std::string scenario =
      MonthlyScenarioGrids("0.5 0.5 0.5 0.5\n0.5 0.5 0.5 7\n0.5 0.5 0.5 0.5\n");
  std::ostringstream listed;
  listed << "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n";
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) listed << 100 + 10 * r + c << (c == kCols ? "\n" : " ");
  Write("a.asc", listed.str());
  Write("list.txt",
        "grids\nYY MM DD HH 1000\n- - - - 0\n- - - - 0\nnames\n2001 1 1 0 " + dir_ + "a.asc\n");
  Write("control.intern", "[temperature]\n1\n" + stations + "\nnone.reg\n" + Tail("t", scenario) +
                              "[wind_speed]\n9\n" + dir_ +
                              "list.txt\n8.9e-5 0.0767 127 6e-6 0.098\n" + Tail("w", "0\n"));
  MeteoInterpolator* const temperature = Build("temperature", 8);
  MeteoInterpolator* const wind = Build("wind_speed", 10);
  ASSERT_TRUE(temperature != nullptr && wind != nullptr);
  for (MeteoInterpolator* i : {temperature, wind}) i->InterpolateStep({0, 0, 1, 1, 2001});
  MeteoInterpolator& t = *temperature;
  MeteoInterpolator& w = *wind;
  if (first_ > 2 || last_ < 2) return;  // the owner of row 2 evaluates its points
  double scratch[4] = {};
  // Cell centres: x = 1000 c - 500, y = 3500 - 1000 r.
  EXPECT_EQ(t.InterpolateAtPoint(3500, 1500, 0, scratch), 2) << "no scenario change outside";
  EXPECT_EQ(t.InterpolateAtPoint(2500, 1500, 0, scratch), 2.5);
  EXPECT_EQ(w.InterpolateAtPoint(3500, 1500, 0, scratch), -9999) << "no listed value outside";
  EXPECT_EQ(w.InterpolateAtPoint(2500, 1500, 0, scratch), 123);
  EXPECT_EQ(w.GetResultGrid()[2][4], kNodata);
}

// ---- precipitation corrected at its stations ----

// Least-squares line on centred heights, for the test's own refit.
void OwnLine(const std::vector<double>& z, const std::vector<double>& f, double& a, double& b) {
  double mz = 0, mf = 0;
  for (std::size_t i = 0; i < z.size(); ++i) mz += z[i], mf += f[i];
  mz /= z.size();
  mf /= z.size();
  double szz = 0, szf = 0;
  for (std::size_t i = 0; i < z.size(); ++i) {
    szz += (z[i] - mz) * (z[i] - mz);
    szf += (z[i] - mz) * (f[i] - mf);
  }
  b = szf / szz;
  a = mf - b * mz;
}

TEST_F(RegressionMpiTest, StationCorrectionAndRefitAreAlikeOnEveryProcess) {
  // Temperature by method 10 from three stations: 3 - 0.01 z, plus the January scenario
  // grid (method 6 adds): 0.5 everywhere but -2 in row 2.
  const std::string temperature =
      StationFile("t.txt", {{{100, 0, 0}, {200, 0, 0}, {300, 0, 0}}}, "2001 1 1 0 2 1 0\n");
  const std::string scenario =
      MonthlyScenarioGrids("0.5 0.5 0.5 0.5\n-2 -2 -2 -2\n0.5 0.5 0.5 0.5\n");
  // Precipitation by method 11 from a station in every row:
  //   station  cell    altitude  value  temperature             factor
  //   1        (1, 1)  800       4      3 - 8 + 0.5 = -4.5      snow 1.5
  //   2        (2, 2)  250       3      3 - 2.5 - 2 = -1.5      snow 1.5 (rain without the -2)
  //   3        (3, 3)  200       2      3 - 2 + 0.5 = 1.5       rain 1.1
  //   4        (1, 4)  650       -9999  missing                 stays missing
  const std::string precipitation = StationFile(
      "p.txt", {{{800, 500, 2500}, {250, 1500, 1500}, {200, 2500, 500}, {650, 3500, 2500}}},
      "2001 1 1 0 4 3 2 -9999\n");
  Write("control.intern", "[temperature]\n10\n" + temperature + "\n2000 2500 0 0 1\n" +
                              Tail("t", scenario) + "[precipitation]\n11\n" + precipitation +
                              "\n2000 2500 0 0 1\n" + Tail("p", "0\n") +
                              "[precipitation_correction]\n1\n0\n1.1\n0\n1.5\n0.2\n");
  MeteoInterpolator* builtT = Build("temperature", 8);
  ASSERT_NE(builtT, nullptr);
  MeteoInterpolator* builtP = Build("precipitation", 10);
  ASSERT_NE(builtP, nullptr);
  MeteoInterpolator& t = *builtT;
  MeteoInterpolator& p = *builtP;
  std::vector<MeteoInterpolator*> table = {nullptr, &t, &p};
  int error = -1;
  PrecipitationCorrection correction(error, context_, table.data(), 2,
                                     {"", "temperature", "precipitation"}, 1);
  ASSERT_EQ(error, 0) << console_.str();
  ASSERT_FALSE(correction.IsGridCorrectionMode());
  correction.SetMaxElevation(3000);

  t.ComputeElevationRegression(0);
  p.ComputeElevationRegression(0);
  const ElevationRegression before = p.GetRegression();
  ASSERT_GE(before.a1, -9998);
  correction.CorrectStationValues();

  const double* values = p.GetStationValues();
  EXPECT_NEAR(values[1], 1.5 * 4, 1e-12);
  EXPECT_NEAR(values[2], 1.5 * 3, 1e-12);
  EXPECT_NEAR(values[3], 1.1 * 2, 1e-12);
  EXPECT_EQ(values[4], -9999) << "a missing value stays missing";

  // The test's own refit. The samples have no position: temperature 3 - 0.01 z + 0.5
  // (the corner cell (3, 1)), snow from 350 m up. h1 = 0: zone 2 from 0 to h2, zone 3
  // from h2 to max(2 h2, 3000) in tenths of 3000 - h2.
  auto factor = [](double z) { return 3.5 - 0.01 * z <= 0 ? 1.5 : 1.1; };
  ASSERT_EQ(before.h1, 0);
  std::vector<double> z2, f2, z3, f3;
  for (int i = 0; i <= 10; ++i) {
    const double z = i * 0.1 * before.h2;
    z2.push_back(z);
    f2.push_back((before.b2 * z + before.a2) * factor(z));
  }
  const double d = (3000 - before.h2) * 0.1;
  for (int i = 0;; ++i) {
    const double z = before.h2 + i * d;
    if (z > std::max(2 * before.h2, 3000.0) + 1e-6) break;
    z3.push_back(z);
    f3.push_back((before.b3 * z + before.a3) * factor(z));
  }
  double a2 = 0, b2 = 0, a3 = 0, b3 = 0;
  OwnLine(z2, f2, a2, b2);
  OwnLine(z3, f3, a3, b3);
  const ElevationRegression& after = p.GetRegression();
  EXPECT_NEAR(after.b2, b2, 1e-10 * std::fabs(b2));
  EXPECT_NEAR(after.a2, a2, 1e-10 * std::fabs(a2));
  EXPECT_NEAR(after.b3, b3, 1e-10 * std::fabs(b3));
  EXPECT_NEAR(after.a3, a3, 1e-10 * std::fabs(a3));
  const double h2 = std::fabs(b3 - b2) > 0.0001 ? (a2 - a3) / (b3 - b2) : before.h2;
  EXPECT_NEAR(after.h2, h2, 1e-9 * std::fabs(h2));

  // Every process holds the same regression and station values.
  double mine[8] = {after.a1, after.a2, after.a3,  after.b2,
                    after.b3, after.h2, values[1], values[2]};
  double first[8];
  std::copy(mine, mine + 8, first);
  MPI_Bcast(first, 8, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(mine[i], first[i]) << i;

  // The step's own rows on this process: half the refitted regression (zone 2 at every
  // cell), half the inverse distance (1/d², within 30000 m) of the corrected stations.
  p.InterpolateStep({0, 0, 1, 1, 2001});
  const GridMatrix grid = p.GetResultGrid();
  IdwSettings idw;
  idw.maxDistance = 30000.0 * 30000.0;
  idw.nodataValue = 9998;
  const StationView stations{4, p.GetStationX(), p.GetStationY(), p.GetStationAltitudes(), values};
  for (int r = first_; r <= last_; ++r)
    for (int c = 1; c <= kCols; ++c) {
      const double z = elevation_[r][c];
      ASSERT_LE(z, after.h2);
      const double regression = RegressionValueAt(after, x_[r][c], y_[r][c], z, 9998, kNodata);
      const double distance = InverseDistance(stations, x_[r][c], y_[r][c], idw);
      EXPECT_NEAR(grid[r][c], 0.5 * regression + 0.5 * distance, 1e-12) << r << "," << c;
    }
}

}  // namespace
}  // namespace hydmo
