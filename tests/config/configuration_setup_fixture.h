// The staged set-up of a configuration on a small domain, under mpiexec: every process
// runs the stages on a control file and grids written by process 0 into the test's
// own directory (the working directory, shared by the processes).
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_table.h"
#include "core/zone_statistic.h"
#include "test_util.h"

namespace hydmo::test {

inline constexpr double kNodata = -9999;

// Geometry of the fixture grids.
struct GridShape {
  int rows = 6;
  int cols = 6;
  double xll = 1000;
  double yll = 2000;
  double cellsize = 100;
};

using CellValue = std::function<double(int row, int column)>;

// An ASCII grid; the header key of the column count as given.
inline std::string AsciiGrid(const GridShape& s, const CellValue& value,
                             const char* ncolsKey = "ncols") {
  std::ostringstream text;
  text.precision(17);
  text << ncolsKey << " " << s.cols << "\nnrows " << s.rows << "\nxllcorner " << s.xll
       << "\nyllcorner " << s.yll << "\ncellsize " << s.cellsize << "\nNODATA_value -9999\n";
  for (int r = 1; r <= s.rows; ++r) {
    for (int c = 1; c <= s.cols; ++c) text << " " << value(r, c);
    text << "\n";
  }
  return text.str();
}

// A control file of sections; tests replace the sections they are about.
struct ControlFile {
  std::string outputInterval =
      "[output_interval]\n24\n1\n0\n60\ntimestep = 60\nWriteDoubleGrids = 1\n\n";
  std::string global =
      "[output_list]\n0\n\n[coordinates]\n47.5\n8.25\n15\n1\n\n[meteo_data_count]\n1\n\n"
      "[meteo_names]\ntemperature\n\n";
  std::string zoneGrid = "zones.asc";
  std::string elevationModel = "dem.asc";
  std::vector<std::string> standardGrids;
  std::string modelTime =
      "[model_time]\nstartminute = 0\nstarthour = 0\nstartday = 1\nstartmonth = 1\n"
      "startyear = 2001\nendminute = 0\nendhour = 23\nendday = 31\nendmonth = 12\n"
      "endyear = 2001\n\n";
  // One-line entries: code, name, albedo, 12 monthly rsc, JulDays 100 150 250 300,
  // LAI, Z0, VCF, root depth at the four fix points, RootDist, HReduDry.
  std::string landUse =
      "[landuse_table]\n3\n"
      "5 meadow 0.2 40 60 70 80 90 100 100 90 80 70 60 50 100 150 250 300 2 4 4 1 "
      "0.01 0.1 0.1 0.01 0.2 0.8 0.8 0.2 0.1 0.5 0.5 0.1 1.2 3.45\n"
      "1 field 0.25 40 60 70 80 90 100 100 90 80 70 60 50 100 150 250 300 1 3 3 1 "
      "0.02 0.1 0.1 0.02 1.3 1.3 1.3 1.3 0 0 0 0 1.2 3.45\n"
      "3 forest 0.15 40 60 70 80 90 100 100 90 80 70 60 50 100 150 250 300 5 5 5 5 "
      "1 1 1 1 0.9 0.9 0.9 0.9 1.5 1.5 1.5 1.5 1.2 3.45\n\n";
  std::string multiLayer;  // empty: no multi-layer table
  std::string soil =
      "[soil_table]\n2\n9 sand {\n  method = MultipleHorizons;\n  layers = 3;\n  ksat = 1e-4;\n"
      "  theta_sat = 0.4;\n  theta_res = 0.05;\n  alpha = 3.6;\n  Par_n = 1.56;\n"
      "  thickness = 0.1;\n}\n4 loam {\n  method = MultipleHorizons;\n  layers = 3;\n"
      "  ksat = 1e-5;\n  theta_sat = 0.43;\n  theta_res = 0.078;\n  alpha = 3.6;\n"
      "  Par_n = 1.56;\n  thickness = 0.1;\n}\n\n";
  std::string irrigation = "[irrigation]\n0\n\n";
  std::string radiation = "[radiation_correction]\n1\n\n";
  std::string variableGrids = "[variable_grids]\n0\n\n";
  std::string regions = "[region_transition_distance]\n1000\n\n";
  std::string extra;

  std::string Text() const {
    std::string text = outputInterval + global + "[zone_grid]\n" + zoneGrid +
                       "\n\n[elevation_model]\n" + elevationModel + "\n\n[standard_grids]\n" +
                       std::to_string(standardGrids.size()) + "\n";
    for (const std::string& line : standardGrids) text += line + "\n";
    text += "\n" + modelTime + multiLayer + landUse + soil + irrigation + radiation +
            variableGrids + regions + extra;
    return text;
  }
};

// The values of a binary double grid file (rows 1..nrows of columns 1..ncols, row 0 and
// column 0 unused); empty when the file cannot be read.
inline std::vector<std::vector<double>> ReadDoubleGrid(const std::string& path) {
  const std::string bytes = ReadFile(path);
  if (bytes.size() < 12 * sizeof(double)) return {};
  double header[12];
  std::memcpy(header, bytes.data(), sizeof header);
  const int cols = static_cast<int>(header[0]);
  const int rows = static_cast<int>(header[1]);
  if (bytes.size() < (12 + static_cast<std::size_t>(rows) * cols) * sizeof(double)) return {};
  std::vector<std::vector<double>> grid(static_cast<std::size_t>(rows) + 1,
                                        std::vector<double>(static_cast<std::size_t>(cols) + 1));
  for (int r = 1; r <= rows; ++r)
    std::memcpy(&grid[static_cast<std::size_t>(r)][1],
                bytes.data() + (12 + static_cast<std::size_t>(r - 1) * cols) * sizeof(double),
                static_cast<std::size_t>(cols) * sizeof(double));
  return grid;
}

// The four corner cells of the 6 x 6 grid, which most runs leave outside the domain.
inline bool IsCorner(int r, int c) {
  return (r == 1 || r == 6) && (c == 1 || c == 6);
}

class SetUpMpiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    // Every process gets the same share; the speed benchmark is not run.
    Write("MpiSpeedFactor.dat", "1.0\n");
    Write("zones.asc", AsciiGrid(shape_, [](int, int) { return 1.0; }));
    Write("dem.asc", AsciiGrid(shape_, [](int, int c) { return 500.0 + c; }));
  }

  void TearDown() override {
    if (config_) config_->ReleaseModule();
    config_.reset();
    diag_.reset();
  }

  // Process 0 writes a file of the test's directory; Run makes it visible to all.
  void Write(const std::string& name, const std::string& text) const {
    if (rank_ == 0) WriteFile(name, text);
  }
  // Zone 1 on every cell but the corners.
  void WriteZonesWithoutCorners() const {
    Write("zones.asc",
          AsciiGrid(shape_, [](int r, int c) { return IsCorner(r, c) ? kNodata : 1; }));
  }

  // Runs the stages 0..lastStage of a new configuration; returns the exit code that
  // ended the set-up (0 when none did). Every process ends with the same code.
  int Run(const ControlFile& control, int lastStage = 21) {
    Write("run.ctl", control.Text());
    MPI_Barrier(MPI_COMM_WORLD);
    if (config_) config_->ReleaseModule();
    config_.reset();
    console_.str("");
    diag_ = std::make_unique<DiagnosticsStream>("diag.xml", kDebug, rank_, size_, &console_);
    int error = -1;
    table_ = std::make_unique<GridTable>();
    config_ = std::make_unique<Configuration>(error, diag_.get(), "run.ctl", &registry_,
                                              registry_.Capacity(), 2, table_.get());
    EXPECT_EQ(error, 0);
    int code = ExitCodeOf([&] {
      bool done = false;
      while (!done && config_->GetStage() <= lastStage) config_->RunInitStage(done);
    });
    int lowest = code;
    int highest = code;
    MPI_Allreduce(MPI_IN_PLACE, &lowest, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, &highest, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    EXPECT_EQ(lowest, highest) << "the processes ended the set-up differently";
    return code;
  }

  // The console of process 0 (empty on the others).
  std::string Console() const { return console_.str(); }
  // Process 0 logged an entry of exactly this text (the console shows each entry after
  // the process prefix of the entry before it).
  void ExpectLogged(const std::string& text) const {
    if (rank_ != 0) return;
    EXPECT_THAT(Console(), ::testing::HasSubstr(") " + text + "\n(mpi-rank"));
  }
  // Process 0 wrote a FATAL entry of exactly this text (given without "FATAL: "): on the
  // console and, at level 0, in the diagnostics file.
  void ExpectFatal(const std::string& text) const {
    if (rank_ != 0) return;
    ExpectLogged(text);
    diag_->Finish();
    EXPECT_THAT(ReadFile("diag_0.xml"),
                ::testing::HasSubstr("<line level=\"0\" description= \"" +
                                     DiagnosticsStream::EscapeForFile(text) + "\"/>"));
  }

  // Index of a grid by name, 0 when absent.
  int Index(const std::string& name) const { return config_->FindGrid(name, true); }
  GridMatrix Grid(const std::string& name) const {
    const int index = Index(name);
    return index > 0 ? (*table_)[index].grid : nullptr;
  }
  // Whether this process owns the cell (it holds it in its band and computes it).
  bool Own(int r, int c) const {
    return config_->mpiRegions != nullptr && config_->mpiRegions[r] != nullptr &&
           config_->mpiRegions[r][c] == rank_;
  }
  // Calls check(r, c) for every cell this process owns.
  void ForOwnCells(const std::function<void(int, int)>& check) const {
    for (int r = 1; r <= config_->geometry.nrows; ++r)
      for (int c = 1; c <= config_->geometry.ncols; ++c)
        if (Own(r, c)) check(r, c);
  }
  // Cells owned by all processes together.
  int OwnedTotal() const {
    int own = 0;
    ForOwnCells([&](int, int) { ++own; });
    MPI_Allreduce(MPI_IN_PLACE, &own, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    return own;
  }

  int rank_ = 0;
  int size_ = 1;
  GridShape shape_;
  std::ostringstream console_;
  std::unique_ptr<DiagnosticsStream> diag_;
  std::unique_ptr<GridTable> table_;
  ZoneStatisticsRegistry registry_;
  std::unique_ptr<Configuration> config_;
};

}  // namespace hydmo::test
