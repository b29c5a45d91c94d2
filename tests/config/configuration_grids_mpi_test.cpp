// Standard grids on a domain cut into bands: every process reads or creates them over
// its rows, and their zone statistics count each cell once, by its owner, so that the
// statistics files are the same whatever the number of processes.
#include <gtest/gtest.h>
#include <mpi.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "config/mpi_decomposition.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_table.h"
#include "core/zone_statistic.h"
#include "test_util.h"

namespace hydmo {
namespace {

// AsciiGrid writes 9 rows, 8 columns and the nodata value into its header as literal text, so a
// change to these constants has to be made there too.
constexpr int kRows = 9;
constexpr int kCols = 8;
constexpr double kNodata = -9999;

// Two blocks of 12 cells (rows of 3) with an empty row between them; three zones. Three
// equal processes get 8 cells each, so their bands share rows.
bool InDomain(int r, int c) {
  return (r <= 4 && c >= 2 && c <= 4) || (r >= 6 && c >= 3 && c <= 5);
}
// The zones have different sizes and rows: code 5 covers 8 cells and code 7 covers 4 in the upper
// block, code 9 the 12 cells of the lower one. Zones 5 and 7 therefore share rows.
int ZoneCode(int r, int c) {
  if (!InDomain(r, c)) return 0;
  if (r >= 6) return 9;
  return c <= 3 ? 5 : 7;
}
// Turns a zone code into its place in records_, where slot 0 stays unused. Codes other than 5 and
// 7, 0 included, end as 3, so callers must check InDomain first.
int ZoneNumber(int code) {
  return code == 5 ? 1 : (code == 7 ? 2 : 3);
}
// Exactly representable values and areas, so sums do not depend on their order.
double FileValue(int r, int c) {
  // Row 3, column 4 gives 304.5. AsciiGrid prints two decimals, so the value comes back from the
  // file unchanged and can be compared with EXPECT_EQ.
  return 100.0 * r + c + 0.5;
}
bool IsHole(int r, int c) {
  return r == 2 && c == 3;  // nodata in the file inside the domain
}
// Neighbouring cells get different weights, so a plain mean and an area-weighted mean of a zone do
// not agree by accident.
double Area(int r, int c) {
  return (r + c) % 2 == 0 ? 1.0 : 0.5;
}
// The step adds quarters, so the row of one step cannot pass for that of another: cell (1, 4)
// holds 14.25 in step 1 and 14.5 in step 2.
double StepValue(int r, int c, int step) {
  return 10.0 * r + c + 0.25 * step;
}

using test::ReadFile;

// The format must hold exactly one floating-point conversion, since one double is passed. Text
// beyond 63 characters would be cut.
std::string Format(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// The first header key is a parameter so that its spelling can vary between files. The value
// callback is a plain function pointer, which admits lambdas only without captures, and it is
// called with rows and columns counted from 1.
std::string AsciiGrid(const char* ncolsKey, double (*value)(int, int)) {
  std::string text = std::string(ncolsKey) +
                     " 8\nnrows 9\nxllcorner 600000\nyllcorner 200000\ncellsize 50\n"
                     "NODATA_value -9999\n";
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) text += Format(" %.2f", value(r, c));
    text += "\n";
  }
  return text;
}

// SetUp writes the inputs on process 0 and builds the configuration on all processes; a test then
// calls SetUpRun to cut the domain and fill the standard grids. Set-up, statistics and output
// involve all processes together, so a test may leave early on one of them only after the last
// such call.
class StandardGridsMpiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    dir_ = test::TempDir();
    if (rank_ == 0) {
      // File names are appended to dir_ without a separator, so it has to end in a slash.
      const std::string cmd = "mkdir -p '" + dir_ + "' && echo 1.0 > '" + dir_ + "speed.dat'";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
      std::ofstream(dir_ + "zones.asc") << AsciiGrid(
          "ncols", [](int r, int c) { return InDomain(r, c) ? ZoneCode(r, c) + 0.0 : kNodata; });
      std::ofstream(dir_ + "dem.asc")
          << AsciiGrid("ncols", [](int r, int c) { return InDomain(r, c) ? 400.0 + r : kNodata; });
      // Upper-case header key: recognised like the lower-case one.
      std::ofstream(dir_ + "soil.asc") << AsciiGrid("NCOLS", [](int r, int c) {
        return InDomain(r, c) && !IsHole(r, c) ? FileValue(r, c) : kNodata;
      });
      std::ofstream(dir_ + "per.asc")
          << AsciiGrid("ncols", [](int r, int c) { return InDomain(r, c) ? 3.0 : kNodata; });
      // The three standard grids land in table entries 3, 4 and 5, after the zone grid and the
      // elevation model. They cover a grid read from a file with a hole, a grid created from its
      // default (readcode=0), and a periodic grid that also keeps a base copy.
      std::ofstream(dir_ + "run.ctl")
          << "[zone_grid]\n"
          << dir_ << "zones.asc\n\n[elevation_model]\n"
          << dir_ << "dem.asc\n\n[standard_grids]\n3\n"
          << dir_ << "soil.asc soil_types 2 defaultValue=7 writecode=1 outname=" << dir_
          << "soil_out.asc statfile=" << dir_ << "soil.stat statcode=2001\n"
          << "created.asc created 0 readcode=0 defaultValue=5 statfile=" << dir_
          << "created.stat statcode=4002\n"
          << dir_ << "per.asc periodic fillcode=0 periodicity = 1 D 1 persistent = 0 3\n";
    }
    // The other processes must not look for the control file before process 0 has written it. The
    // streams above are temporaries, so their files are closed by now.
    MPI_Barrier(MPI_COMM_WORLD);
    diag_ = std::make_unique<DiagnosticsStream>(dir_ + "diag.xml", kDebug, rank_, size_, &console_);
    int error = -1;
    config_ = std::make_unique<Configuration>(error, diag_.get(), dir_ + "run.ctl", &registry_,
                                              registry_.Capacity(), 2, &table_);
    ASSERT_EQ(error, 0);
    config_->globalSettings.timeStep = 60;
  }

  void TearDown() override {
    if (config_) {
      config_->DeleteGridStatistics();
      for (int i = 1; i < kGridTableLimit && table_[i].HasFileName(); ++i) {
        GridTableEntry& e = table_[i];
        // The pointers and the row range are copied before UnregisterGrid, because e refers to the
        // very entry that is given up. FreeMatrix needs the same bounds the matrix was allocated
        // with, and these differ between processes.
        GridMatrix grid = e.grid;
        GridMatrix base = e.baseCopyGrid;
        const int first = e.firstRow;
        const int last = e.lastRow;
        config_->UnregisterGrid(i);
        // The standard grids belong to the configuration, which frees them itself.
        if (i >= 3 && i <= config_->standardGridCount + 2) continue;
        if (grid != nullptr) config_->FreeMatrix(grid, first, last, 1, kCols);
        if (base != nullptr) config_->FreeMatrix(base, first, last, 1, kCols);
      }
      // The area grid is not in the table, so the loop above does not reach it.
      if (area_ != nullptr) config_->FreeMatrix(area_, areaFirst_, areaLast_, 1, kCols);
    }
    config_.reset();
    // Process 0 may remove the directory only after all processes have let go of their files. If
    // process 0 has recorded a failure, the directory stays and its files can be inspected.
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank_ == 0 && !HasFailure()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Stages 1 and 6 to 8 of the set-up, as far as the standard grids need them.
  void SetUpRun() {
    Configuration& c = *config_;
    // A failing ASSERT leaves only this function, not the test, which is why the tests ask
    // HasFatalFailure right after SetUpRun.
    ASSERT_EQ(test::ExitCodeOf([&] { c.RunGridSectionsStage(); }), 0) << console_.str();
    c.CloseControlFile();
    auto& g = c.geometry;
    g.ncols = kCols;
    g.nrows = kRows;
    g.xllcorner = 600000;
    g.yllcorner = 200000;
    g.cellsize = 50;
    g.nodata_value = kNodata;

    // Process 0 holds the zone grid and the elevation model whole.
    ASSERT_EQ(test::ExitCodeOf([&] {
                if (rank_ == 0) {
                  for (int index = 1; index <= 2; ++index) {
                    GridMatrix grid = nullptr;
                    // The strings are copied so that the arguments do not alias the entry
                    // RegisterGrid is asked to fill.
                    const std::string file = table_[index].fileName;
                    const std::string name = table_[index].gridName;
                    c.ReadGrid(file, grid, 0, true, false, 0, false, true, true, false);
                    c.RegisterGrid(index, file, grid, nullptr, 1, name, 0, 1, kRows);
                  }
                }
              }),
              0)
        << console_.str();
    // The range 0 to -1 is empty, and the empty row 5 keeps it, so a loop from first to last does
    // nothing there. Row 2 becomes 2 to 4 and row 7 becomes 3 to 5.
    ranges_.assign(kRows + 1, RowColumnRange{0, -1});
    for (int r = 1; r <= kRows; ++r)
      for (int col = 1; col <= kCols; ++col)
        if (InDomain(r, col)) {
          if (ranges_[r].first < 1) ranges_[r].first = col;
          ranges_[r].last = col;
        }
    c.rowColumnRange = ranges_.data();

    // Only process 0 has registered matrices in entries 1 and 2 so far. The own row range used
    // below is known only after CreateMPIRegions.
    MPIDecompositionInput input;
    input.zones = table_[1].grid;
    input.elevation = table_[2].grid;
    input.speedFactorFile = dir_ + "speed.dat";
    ASSERT_EQ(test::ExitCodeOf([&] { CreateMPIRegions(c, input, decomposition_); }), 0)
        << console_.str();
    c.gridCount += 3;
    // Process 0 keeps all rows. Another process holds its own rows and one more on each side, cut
    // at the domain edge: own rows 4 to 6 give 3 to 7, own rows 7 to 9 give 6 to 9.
    first_ = rank_ == 0 ? 1 : (g.FirstOwnRow > 1 ? g.FirstOwnRow - 1 : 1);
    last_ = rank_ == 0 ? kRows : (g.LastOwnRow < kRows ? g.LastOwnRow + 1 : kRows);

    // The other processes take their band of the two domain grids.
    if (rank_ != 0) {
      for (int index = 1; index <= 2; ++index) {
        // The band starts as nodata, so cells that receive no value count as outside the domain.
        // It has to be registered before the scatter, which addresses grids by table index.
        GridMatrix grid = c.matrix(first_, last_, 1, kCols, kRows);
        for (int r = first_; r <= last_; ++r)
          for (int col = 1; col <= kCols; ++col) grid[r][col] = kNodata;
        const std::string file = table_[index].fileName;
        const std::string name = table_[index].gridName;
        c.RegisterGrid(index, file, grid, nullptr, 1, name, 0, first_, last_);
      }
    }
    // All processes, 0 included, make these calls in the same order. The halo exchange comes
    // second because it can pass on only what the scatter has delivered.
    for (int index = 1; index <= 2; ++index) {
      c.ScatterGrid(index, nullptr);
      c.ExchangeGridHalo(index, nullptr);
    }

    // The zone table of the zone grid.
    records_.assign(4, ZoneRecord{});
    // One slot for each code from 0 to 9: index_[5] is 1, index_[7] is 2, index_[9] is 3, and 0
    // means no zone.
    index_.assign(10, 0);
    const int codes[4] = {0, 5, 7, 9};
    for (int z = 1; z <= 3; ++z) {
      records_[z].zoneCode = codes[z];
      index_[static_cast<std::size_t>(codes[z])] = z;
    }
    double total = 0;
    for (int r = 1; r <= kRows; ++r)
      for (int col = 1; col <= kCols; ++col)
        if (InDomain(r, col)) {
          records_[ZoneNumber(ZoneCode(r, col))].weightSum += 1;
          total += 1;
        }
    for (int z = 1; z <= 3; ++z) {
      // The counts run over the whole domain on each process, not over its band: 8, 4 and 12 of 24
      // cells give shares of 1/3, 1/6 and 1/2.
      records_[z].relativeArea = records_[z].weightSum / total;
      records_[z].areaSum = records_[z].weightSum;
    }
    // The configuration gets bare pointers into vectors of the fixture, which must not be resized
    // from here on.
    c.zoneRecords = records_.data();
    c.zoneIndex = index_.data();
    c.zoneCount = 3;
    c.maxZoneCode = 9;

    areaFirst_ = first_;
    areaLast_ = last_;
    area_ = c.matrix(first_, last_, 1, kCols, kRows);
    for (int r = first_; r <= last_; ++r)
      for (int col = 1; col <= kCols; ++col) area_[r][col] = Area(r, col);
    g.RelCellArea = area_;

    ASSERT_EQ(test::ExitCodeOf([&] { c.ReadOrCreateStandardGrids(); }), 0) << console_.str();
  }

  bool Own(int r, int c) const {
    const GridMatrix regions = config_->mpiRegions;
    // The row test comes first because the region grid is indexed by the rows of this process.
    // Halo cells of a neighbour carry its rank and so are not own cells.
    return r >= first_ && r <= last_ && regions[r] != nullptr && regions[r][c] == rank_;
  }

  int rank_ = 0;
  int size_ = 1;
  std::string dir_;
  std::ostringstream console_;
  std::unique_ptr<DiagnosticsStream> diag_;
  GridTable table_;
  ZoneStatisticsRegistry registry_;
  // Declared after the stream, table and registry it points to, so that it is destroyed before
  // them.
  std::unique_ptr<Configuration> config_;
  MPIDecomposition decomposition_;
  std::vector<RowColumnRange> ranges_;
  std::vector<ZoneRecord> records_;
  std::vector<int> index_;
  GridMatrix area_ = nullptr;
  int areaFirst_ = 1;
  int areaLast_ = 0;
  int first_ = 1;
  int last_ = kRows;
};

TEST_F(StandardGridsMpiTest, GridsAreReadOrCreatedOverTheRowsOfEachProcess) {
  SetUpRun();
  if (HasFatalFailure()) return;
  const GridTableEntry& soil = table_[3];
  const GridTableEntry& created = table_[4];
  const GridTableEntry& periodic = table_[5];
  ASSERT_NE(soil.grid, nullptr);
  ASSERT_NE(created.grid, nullptr);
  ASSERT_NE(periodic.grid, nullptr);
  for (const GridTableEntry* e : {&soil, &created, &periodic}) {
    EXPECT_EQ(e->firstRow, first_);
    EXPECT_EQ(e->lastRow, last_);
  }
  // A grid that is read keeps its path as file name. A created one takes its identifier instead,
  // and the name from the control file remains as output name.
  EXPECT_EQ(soil.fileName, dir_ + "soil.asc");
  EXPECT_EQ(created.fileName, "created");
  EXPECT_EQ(created.outputName, "created.asc");

  int owned = 0;
  for (int r = first_; r <= last_; ++r)
    for (int c = 1; c <= kCols; ++c) {
      if (!Own(r, c)) continue;
      ++owned;
      const double expected = IsHole(r, c) ? 7.0 : FileValue(r, c);  // the hole takes the default
      EXPECT_EQ(soil.grid[r][c], expected) << r << "," << c;
      EXPECT_EQ(created.grid[r][c], 5.0) << r << "," << c;
      EXPECT_EQ(periodic.grid[r][c], 3.0);
      EXPECT_EQ(periodic.baseCopyGrid[r][c], 3.0);
    }
  // Outside the domain a created grid holds nodata on every row of the process.
  for (int r = first_; r <= last_; ++r)
    for (int c = 1; c <= kCols; ++c)
      if (!InDomain(r, c)) {
        EXPECT_EQ(created.grid[r][c], kNodata) << r << "," << c;
      }
  int total = 0;
  MPI_Allreduce(&owned, &total, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  // Two blocks of 12 cells: a domain cell without an owner would lower the sum, one with two
  // owners would raise it.
  EXPECT_EQ(total, 24);
  // Only process 0 writes the console.
  if (rank_ == 0) {
    EXPECT_NE(console_.str().find("before reading variable grids0"), std::string::npos);
  }
}

// Rows of a 2001 statistic of the soil grid: per zone the area-weighted mean of every
// domain cell, then the total.
std::string ExpectedSoilRows(int steps) {
  std::string rows;
  for (int step = 1; step <= steps; ++step) {
    double value[4] = {};
    double area[4] = {};
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        if (!InDomain(r, c)) continue;
        const int z = ZoneNumber(ZoneCode(r, c));
        // Zone 7 in step 1 holds 14.25, 24.25, 34.25 and 44.25 with areas 0.5, 1, 0.5 and 1, which
        // makes 92.75 / 3 = 30.91667.
        value[z] += StepValue(r, c, step) * Area(r, c);
        area[z] += Area(r, c);
      }
    rows += "2001\t 6\t 1\t" + Format("%2.0f", step);
    for (int z = 1; z <= 3; ++z) rows += Format("\t%.5f", value[z] / area[z]);
    // The total divides the sum of all weighted values by the sum of all areas; it is not the mean
    // of the three zone means, since the zones differ in area.
    rows += Format("\t%.5f", (value[1] + value[2] + value[3]) / (area[1] + area[2] + area[3]));
    rows += "\n";
  }
  return rows;
}

TEST_F(StandardGridsMpiTest, ZoneStatisticsCountEveryCellOnceOnAnyNumberOfProcesses) {
  SetUpRun();
  if (HasFatalFailure()) return;
  ASSERT_EQ(test::ExitCodeOf([&] { config_->CreateGridStatistics(); }), 0) << console_.str();
  GridMatrix soil = table_[3].grid;
  for (int step = 1; step <= 4; ++step) {
    // A sub-model changes the cells it owns; the other rows of process 0 keep old values,
    // which must not be counted.
    for (int r = first_; r <= last_; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (Own(r, c)) soil[r][c] = StepValue(r, c, step);
    config_->BeginGridStatistics();
    config_->AddGridStatistics();
    config_->FinishGridStatistics(2001, 6, 1, step, 0);
  }
  // Rows may still be buffered, so the statistics are closed on all processes before process 0
  // reads the files.
  config_->DeleteGridStatistics();
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank_ != 0) return;

  const std::string soilText = ReadFile(dir_ + "soil.stat");
  const std::string header =
      "YY\tMM\tDD\tHH\t\"5\"\t\"7\"\t\"9\"\ttot_average\nsoil_types_submodel:(default)\n";
  EXPECT_EQ(soilText.substr(0, header.size()), header) << soilText;
  const std::string rows = ExpectedSoilRows(4);
  ASSERT_GE(soilText.size(), rows.size()) << soilText;
  EXPECT_EQ(soilText.substr(soilText.size() - rows.size()), rows) << soilText;

  // Sum type over two steps of the constant 5: 10 in every zone, two rows.
  const std::string createdText = ReadFile(dir_ + "created.stat");
  const std::string sumRow = "\t10.00000\t10.00000\t10.00000\t10.00000\n";
  const std::string createdRows = "2001\t 6\t 1\t 2" + sumRow + "2001\t 6\t 1\t 4" + sumRow;
  ASSERT_GE(createdText.size(), createdRows.size()) << createdText;
  EXPECT_EQ(createdText.substr(createdText.size() - createdRows.size()), createdRows)
      << createdText;
  // Registry slots go to grids with a statfile, in list order from 1; the periodic grid has none.
  EXPECT_EQ(registry_[1].name, "soil_types_submodel:(default)");
  EXPECT_EQ(registry_[2].name, "created_submodel:(default)");
}

TEST_F(StandardGridsMpiTest, PerStepOutputGathersEveryOwnersCells) {
  SetUpRun();
  if (HasFatalFailure()) return;
  config_->writeAsciiGrids = true;
  config_->SetDate(2030, 1, 1, 0, 0);
  ASSERT_EQ(test::ExitCodeOf([&] {
              config_->WriteStandardGrids({0, 1, 1, 6, 2001});
            }),
            0)
      << console_.str();
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank_ != 0) return;
  std::istringstream in(ReadFile(dir_ + "soil_out.asc"));
  std::string key;
  double headerValue = 0;
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(in >> key >> headerValue);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      double v = 0;
      // Cells outside the domain are read as well, to keep the stream in step with the loop, but
      // only domain cells are compared.
      ASSERT_TRUE(in >> v) << r << "," << c;
      if (InDomain(r, c)) {
        EXPECT_EQ(v, IsHole(r, c) ? 7.0 : FileValue(r, c)) << r << "," << c;
      }
    }
}

}  // namespace
}  // namespace hydmo
