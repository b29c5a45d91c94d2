// Every process reads the station files of its interpolators itself: on any number of
// processes each one steps through the same records with the same dates, across block
// borders and after a rewind.
#include <gtest/gtest.h>
#include <mpi.h>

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
#include "test_util.h"

namespace hydmo {
namespace {

constexpr int kRows = 3;
constexpr int kCols = 2;
constexpr double kNodata = -9999;
// 1000 stations: 261 rows per block, so the 399 rows after the start row take two blocks.
constexpr int kStations = 1000;
constexpr int kDataRows = 400;

double Value(int row, int station) {
  return (row * 13 + station) % 997 - 400;
}

class InterpolatorMpiTest : public test::BandGridTest<kRows, kCols> {
 protected:
  void SetUp() override {
    BandGridTest::SetUp();
    stationFile_ = dir_ + "stations.txt";
    if (rank_ == 0) {
      std::ofstream out(stationFile_);
      out << "test stations\nYY MM DD HH mm id";
      for (int s = 1; s <= kStations; ++s) out << " " << s;
      for (const char* lead : {"\n- - - - - -", "\n- - - - - -"}) {
        out << lead;
        for (int s = 1; s <= kStations; ++s) out << " " << 100 * s;
      }
      out << "\nnames\n";
      // Half-hourly rows from 31.12.2000 23:00 with a two-digit year.
      for (int i = 0; i < kDataRows; ++i) {
        const int minutes = 23 * 60 + 30 * i;
        const int day = minutes / 1440;
        out << (day == 0 ? "00 12 31 " : "2001 1 ") << (day == 0 ? "" : std::to_string(day) + " ")
            << (minutes % 1440) / 60 << " " << minutes % 60 << " x" << i;
        for (int s = 1; s <= kStations; ++s) out << " " << Value(i, s);
        out << "\n";
      }
      out << "0 0 0 0 0\n";
      std::ofstream(dir_ + "control.intern")
          << "[temperature]\n1\n"
          << stationFile_ << " AdditionalColumns=1\nnone.reg\nresult.asc\n0\n1\nstat.txt 0\n"
          << "999\n2\n0.5\n30000\n0\n1\n-100\n-100\n100\n100\n0\n";
    }
    MPI_Barrier(MPI_COMM_WORLD);

    for (GridMatrix* g : {&zones_, &elevation_, &area_, &x_, &y_}) {
      *g = memory_.matrix(1, kRows, 1, kCols, kRows);
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) (*g)[r][c] = 1;
    }
    RegisterGrids({"zonegrid", "elevation", "RelCellArea", "CoordX", "CoordY"},
                  {zones_, elevation_, area_, x_, y_});
    records_[1].relativeArea = 1;
    SetUpContext(1000, kNodata);
    context_.startDate = ModelDate{0, 0, 1, 1, 2001};
    context_.endDate = ModelDate{0, 0, 1, 1, 2002};
    context_.modelTimeStep = 30;
  }
  void TearDown() override {
    for (GridMatrix g : {zones_, elevation_, area_, x_, y_})
      memory_.FreeMatrix(g, 1, kRows, 1, kCols);
    BandGridTest::TearDown();
  }

  std::string stationFile_;
  GridMatrix zones_ = nullptr, elevation_ = nullptr, area_ = nullptr, x_ = nullptr, y_ = nullptr;
};

TEST_F(InterpolatorMpiTest, EveryProcessReadsTheSameRecords) {
  int error = -1;
  std::unique_ptr<MeteoInterpolator> interpolator;
  ASSERT_EQ(test::ExitCodeOf([&] {
              interpolator = std::make_unique<MeteoInterpolator>(error, context_, nullptr, 200,
                                                                 "temperature", 6);
            }),
            0)
      << console_.str();
  ASSERT_EQ(error, 0);

  // The start row is row 2 (1.1.2001 0:00); the rows after it follow every 30 minutes.
  std::vector<int> seen;  // date key and value sum of every record, on this process
  auto check = [&](int i) {
    int minute, hour, day, month, year;
    interpolator->GetCurrentDate(minute, hour, day, month, year);
    const int minutes = 23 * 60 + 30 * i;
    ASSERT_EQ(DateKey(year, month, day, hour, minute),
              DateKey(2001, 1, minutes / 1440, (minutes % 1440) / 60, minutes % 60))
        << "row " << i;
    const double* values = interpolator->GetStationValues();
    long sum = 0;
    for (int s = 1; s <= kStations; ++s) {
      ASSERT_EQ(values[s], Value(i, s)) << "row " << i << " station " << s;
      sum += static_cast<long>(values[s]);
    }
    seen.push_back(DateKey(year, month, day, hour, minute));
    seen.push_back(static_cast<int>(sum));
  };
  for (int pass = 0; pass < 2; ++pass) {
    check(2);
    for (int i = 3; i < kDataRows; ++i) {
      interpolator->ReadNextRecord();
      ASSERT_FALSE(interpolator->IsAtEnd()) << "row " << i;
      check(i);
    }
    interpolator->ReadNextRecord();
    EXPECT_TRUE(interpolator->IsAtEnd()) << "the row of zeros ends the data";
    check(kDataRows - 1);
    interpolator->Rewind();
    interpolator->ReadNextRecord();
  }

  // The same sequence on every process.
  int count = static_cast<int>(seen.size());
  std::vector<int> first = seen;
  MPI_Bcast(&count, 1, MPI_INT, 0, MPI_COMM_WORLD);
  first.resize(static_cast<std::size_t>(count));
  MPI_Bcast(first.data(), count, MPI_INT, 0, MPI_COMM_WORLD);
  EXPECT_EQ(seen, first);
}

// The monthly scenario grid of the start month is read collectively and kept whole on
// process 0.
TEST_F(InterpolatorMpiTest, MonthlyScenarioGridOfTheStartMonth) {
  const std::string dir = test::TempDir();
  if (rank_ == 0) {
    std::ofstream control(dir + "scenario.intern");
    control << "[temperature]\n1\n"
            << stationFile_ << " AdditionalColumns=1\nnone.reg\nresult.asc\n0\n1\nstat.txt 0\n"
            << "999\n2\n0.5\n30000\n0\n1\n-100\n-100\n100\n100\n1  SzenUse\n6  SzenMeth\n";
    for (int m = 1; m <= 12; ++m) {
      const std::string name = dir + "scen" + std::to_string(m) + ".asc";
      control << name << "   month " << m << "\n";
      std::ofstream(name) << "ncols 2\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1000\n"
                          << "nodata_value -9999\n"
                          << m << " 0.5\n2 -1.25\n7 8\n";
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
  context_.controlFileName = dir + "scenario.intern";
  int error = -1;
  auto interpolator =
      std::make_unique<MeteoInterpolator>(error, context_, nullptr, 200, "temperature", 6);
  ASSERT_EQ(error, 0) << console_.str();
  const GridTableEntry& entry = table_[7];
  EXPECT_EQ(entry.gridName, "scenariogrid_temperature");
  EXPECT_EQ(entry.fileName, dir + "scen1.asc");
  ASSERT_EQ(entry.grid, interpolator->GetScenarioGrid());
  const double expected[kRows + 1][kCols + 1] = {{}, {0, 1, 0.5}, {0, 2, -1.25}, {0, 7, 8}};
  // Process 0 holds the whole grid; handing rows to the others is the scatter's job and
  // needs the domain's strip table, which this fixture does not build.
  if (rank_ == 0) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) EXPECT_EQ(entry.grid[r][c], expected[r][c]) << r << " " << c;
  }
  interpolator->ReleaseModule();
  EXPECT_FALSE(table_[7].hasFileName);
  EXPECT_FALSE(table_[6].hasFileName);
}

// At the first step of a new month the scenario grid of that month replaces the held one
// (scenario method 6 adds it to the interpolated value).
TEST_F(InterpolatorMpiTest, MonthlyScenarioGridFollowsTheRecord) {
  const std::string dir = test::TempDir();
  if (rank_ == 0) {
    std::ofstream(dir + "two.txt") << "two stations\nYY MM DD HH 100 200\n- - - - 1 3\n"
                                   << "- - - - 1 3\nnames\n2001 1 31 23 5 5\n2001 2 1 0 5 5\n";
    std::ofstream control(dir + "monthly.intern");
    control << "[temperature]\n1\n"
            << dir << "two.txt\nnone.reg\nresult.asc\n0\n1\nstat.txt 0\n"
            << "999\n2\n0.5\n30000\n0\n1\n-100\n-100\n100\n100\n1  SzenUse\n6  SzenMeth\n";
    for (int m = 1; m <= 12; ++m) {
      const std::string name = dir + "monthly" + std::to_string(m) + ".asc";
      control << name << "\n";
      std::ofstream(name) << "ncols 2\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1000\n"
                          << "nodata_value -9999\n"
                          << (m == 1 ? "1 0.5\n2 -1.25\n7 8\n" : "10 10\n10 10\n10 10\n");
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
  context_.controlFileName = dir + "monthly.intern";
  context_.startDate = ModelDate{0, 23, 31, 1, 2001};
  context_.modelTimeStep = 60;
  int error = -1;
  auto interpolator =
      std::make_unique<MeteoInterpolator>(error, context_, nullptr, 200, "temperature", 6);
  ASSERT_EQ(error, 0) << console_.str();
  // Both stations report 5, so every cell interpolates 5 before the scenario.
  const double january[kRows + 1][kCols + 1] = {{}, {0, 6, 5.5}, {0, 7, 3.75}, {0, 12, 13}};
  ASSERT_EQ(test::ExitCodeOf([&] {
              interpolator->InterpolateStep({0, 23, 31, 1, 2001});
            }),
            0)
      << console_.str();
  const GridMatrix result = interpolator->GetResultGrid();
  // Only process 0 holds the scenario grid's values in this fixture (see above).
  if (rank_ == 0) {
    for (int r = context_.firstOwnRow; r <= context_.lastOwnRow; ++r)
      for (int c = 1; c <= kCols; ++c) EXPECT_EQ(result[r][c], january[r][c]) << r << " " << c;
  }
  interpolator->ReadNextRecord();
  ASSERT_EQ(test::ExitCodeOf([&] {
              interpolator->InterpolateStep({0, 0, 1, 2, 2001});
            }),
            0)
      << console_.str();
  if (rank_ == 0) {
    for (int r = context_.firstOwnRow; r <= context_.lastOwnRow; ++r)
      for (int c = 1; c <= kCols; ++c) EXPECT_EQ(result[r][c], 15) << r << " " << c;
  }
  EXPECT_EQ(table_[7].gridName, "scenariogrid_temperature");
  EXPECT_EQ(table_[7].fileName, dir + "monthly2.asc");
  EXPECT_EQ(table_[7].grid, interpolator->GetScenarioGrid());
}

}  // namespace
}  // namespace hydmo
