// The surface routing on bands of processes: a 40 x 30 basin of three sub-basins with
// rivers that cross every band border and one tracer, run on the bands with 4 threads,
// gives the stacks and heads bit for bit and the statistics and the sub-basins' runoff to
// 1e-12 of the same model computing the whole basin on process 0 alone with 1 thread; so
// do the explicit methods 1 and 3 and the implicit method 6.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/land_use_table.h"
#include "config/mpi_decomposition.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/sub_model.h"
#include "core/tracer_definition.h"
#include "lateral/surface_routing_model.h"
#include "soil/runoff_concentration.h"
#include "surface_routing_fixture.h"
#include "test_util.h"

namespace hydmo::test {
namespace {

// InDomain, Subbasin, River and the dump test's cell use literal rows and columns, so they must be
// adapted together with these sizes. Rows and columns count from 1 throughout.
constexpr int kRows = 40;
constexpr int kCols = 30;
constexpr double kNodata = -9999;
constexpr double kCellsize = 25;

//   The basin: all cells but the north-west and south-east corners. Sub-basins 1 (columns
//   1-12), 2 (13-20) and 3 (21-30); rivers in column 15 from row 6 and in column 25 from
//   row 20 down to the southern edge, through every band.
bool InDomain(int r, int c) {
  // Cuts 10 cells in the north-west (row 1 starts at column 5, row 4 at column 2) and 16 in the
  // south-east (rows 37 to 40, columns 27 to 30). What remains of each row is one unbroken run of
  // columns, which a single first and last column can describe.
  return r + c > 5 && !(r > 36 && c > 26);
}
double Subbasin(int, int c) {
  return c <= 12 ? 1 : c <= 20 ? 2 : 3;
}
bool River(int r, int c) {
  return (c == 15 && r >= 6) || (c == 25 && r >= 20);
}
double Bump(int r, int c) {
  const unsigned h = static_cast<unsigned>(r * 73856093) ^ static_cast<unsigned>(c * 19349663);
  // The remainder is 0 to 999, so the result lies between -0.5 and 0.499.
  return static_cast<double>(h % 1000) / 1000.0 - 0.5;
}
double Elevation(int r, int c) {
  // The nearer river sets the side slope: column 20 gives min(5, 6) = 5, column 21 gives min(6,
  // 4.8) = 4.8, so the divide between the two valleys lies there.
  const double valley = std::min(std::abs(c - 15.0), 1.2 * std::abs(c - 25.0));
  // The bump moves a cell by at most 0.3 either way. The fall of 2 per row outweighs it, so each
  // cell lies at least 1.4 above its southern neighbour.
  return 200 - 2.0 * r + 0.8 * valley + 0.6 * Bump(r, c);
}
double LandUse(int r, int c) {
  // Some cells inside the basin carry no land use, for example row 1, column 10 (10 % 7 = 3). The
  // others get 1, 2 or 3 by column, since 3 * r drops out of the remainder.
  return (r * c) % 7 == 3 ? kNodata : 1.0 + (3 * r + c) % 3;
}
double Rain(int r, int c, int step, int sub) {
  // Steps 0 and 1 are wet (2.55 to 3.45), the later ones nearly dry (0.425 to 0.575). Row and
  // column are swapped in the call and shifted by sub-step and step, so the pattern differs from
  // that of the elevation and changes with time.
  return (step < 2 ? 3.0 : 0.5) * (1 + 0.3 * Bump(c + sub, r + step));
}

// The parameter is the routing method as the control file spells it. SetUp fills two grid tables
// with the same basin, table_ for the bands and ref_ for the reference; a test then calls Build
// for a model on a table and Step to advance it. Every process must go through the same calls in
// the same order, because many of them are collective.
class SurfaceRoutingMpiTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    dir_ = TempDir();
    if (rank_ == 0) {
      std::ofstream(dir_ + "speed.dat") << "1.0\n";
      std::filesystem::create_directories(dir_ + "ref");
      SurfaceSection section;
      section.method = GetParam();
      section.longest = "120";
      section.velocityTolerance = "1e-6";
      section.statistics[0] = "qdsr.sta 1001";
      WriteFile(dir_ + "control.intern", section.Text());
    }
    // Process 0 alone writes the input files; the barrier keeps the others from going on to read
    // them before they are complete.
    MPI_Barrier(MPI_COMM_WORLD);
    diag_ = std::make_unique<DiagnosticsStream>(dir_ + "diag.xml", 4, rank_, size_, &console_);
    std::istringstream in(kSurfaceLandUses);
    landUseTable_ = ReadLandUseEntries(*diag_, in, 2);

    // The decomposition, from the zones on process 0.
    object_ = NewGridObject(diag_.get(), dir_, "surface routing test", &table_,
                            WholeGridGeometry(kRows, kCols, 0, 0, kCellsize, kNodata));
    auto zones = [](int r, int c) { return InDomain(r, c) ? Subbasin(r, c) : kNodata; };
    Register(table_, 1, "zonegrid", zones);
    Register(table_, 2, "elevation", Elevation);
    ranges_.assign(kRows + 1, RowColumnRange{0, 0});
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (InDomain(r, c)) {
          // A first column of 0 means that no domain cell has been seen in this row yet. Row 1
          // ends up with 5 to 30, row 40 with 1 to 26.
          if (ranges_[r].first < 1) ranges_[r].first = c;
          ranges_[r].last = c;
        }
    // This hands out a pointer into ranges_, as Build does later, so the vector must not be
    // resized from here on.
    object_->rowColumnRange = ranges_.data();
    MPIDecompositionInput input;
    input.zones = table_[1].grid;
    input.speedFactorFile = dir_ + "speed.dat";
    // Needs the zone grid and the row ranges set above. Build takes the halos for the banded model
    // from decomposition_, so this comes first.
    CreateMPIRegions(*object_, input, decomposition_);

    // The reference: every grid whole, no regions; process 0 computes it alone (the others
    // hold no cell but take part in its collective calls).
    const bool alone = rank_ == 0;
    Register(ref_, 1, "zonegrid", [&](int r, int c) { return alone ? zones(r, c) : kNodata; });
    Register(ref_, 2, "elevation", Elevation);
    const bool implicit = std::string(GetParam()) == "6";
    for (GridTable* table : {&table_, &ref_}) {
      // The banded table is filled over the whole basin on every process; the reference table
      // holds values on process 0 only and nodata elsewhere.
      const bool whole = table == &table_ || alone;
      auto onDomain = [whole](std::function<double(int, int)> f) {
        // The function is captured by value because the returned lambda outlives the argument it
        // was made from.
        return [whole, f](int r, int c) { return whole && InDomain(r, c) ? f(r, c) : kNodata; };
      };
      auto add = [&](const std::string& name, std::function<double(int, int)> f) {
        Register(*table, table->FirstFreeIndex(1), name, onDomain(std::move(f)));
      };
      add("zonegrid_soilmodel", Subbasin);
      add("landuse1", LandUse);
      add("vegetation_coverage_degree1", [](int, int) { return 0.5; });
      add("soil_types", [](int, int) { return 1.0; });
      add("SurfStorSiltingUp", [](int, int) { return 0.0; });
      add("directflow", [](int, int) { return 0.0; });
      add("interflow", [](int, int) { return 0.0; });
      // Method 6 takes a cell as land where the river grids hold nodata, and holds a cell
      // where one of them is 0.
      const double land = implicit ? kNodata : 0.0;
      add("river_depth", [land](int r, int c) { return River(r, c) ? 2.0 : land; });
      add("river_width", [land](int r, int c) { return River(r, c) ? 4.0 : land; });
      add("river_links", [](int r, int c) { return River(r, c) ? 1.0 : 0.0; });
      // The division is between integers and gives zones in strips of rows: 29 to 40 are zone 1,
      // 17 to 28 zone 2, 5 to 16 zone 3 and 1 to 4 zone 4.
      add("flow_times", [](int r, int) { return 1.0 + (kRows - r) / 12; });
      add("_CONC_QD_1_", [](int, int) { return 0.0; });
      add("_CONC_QI_1_", [](int, int) { return 0.0; });
    }
  }
  void TearDown() override {
    // The grids of both tables were allocated through object_ and go back through it. The models
    // are locals of the test body, so they are gone before their grids are freed.
    for (GridMatrix g : grids_) object_->FreeMatrix(g, 1, kRows, 1, kCols);
    LandUseTableRelease(landUseTable_);
    // No process starts the next case, whose SetUp writes files again, while another is still busy
    // with this one.
    MPI_Barrier(MPI_COMM_WORLD);
  }

  // Allocates a grid for all rows and columns, fills every cell and enters it in the table as
  // covering rows 1 to kRows, also on a process that computes only a band. The grid is noted in
  // grids_ for TearDown to free.
  void Register(GridTable& table, int entry, const std::string& name,
                const std::function<double(int, int)>& fill) {
    GridMatrix g = object_->matrix(1, kRows, 1, kCols, kRows);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) g[r][c] = fill(r, c);
    grids_.push_back(g);
    RegisterNamedGrid(table[entry], name, g);
    table[entry].firstRow = 1;
    table[entry].lastRow = kRows;
  }

  // The model is given raw pointers into the other members, so these must not be resized or
  // reassigned while it is stepping.
  struct Run {
    std::unique_ptr<SurfaceRoutingModel> model;
    std::vector<TracerDefinition> tracers;
    SubbasinRunoffTable baseflow;
    std::vector<double> directConstants;
    std::vector<double> interflowConstants;
  };
  void Build(Run& run, GridTable& table, bool decomposed, const std::string& out) {
    test::SubModelContextBuilder builder(diag_.get(), &table, dir_);
    builder.Grid(test::WholeGridGeometry(kRows, kCols, 0, 0, kCellsize, kNodata))
        .Zones(zoneIndex_, zoneRecords_, 1)
        .Ranges(ranges_.data())
        .OutputDirectory(out)
        .InputDirectory(dir_)
        .Period(ModelDate{0, 0, 1, 6, 2001}, ModelDate{0, 0, 30, 6, 2001}, 60)
        .LandUses(landUseTable_)
        .ProgressInterval(0);
    // Only the banded model learns of own rows and halos; without them the reference model treats
    // the whole grid as its own.
    if (decomposed)
      builder.OwnRows(object_->geometry.FirstOwnRow, object_->geometry.LastOwnRow)
          .Halos(decomposition_);
    const SubModelContext c = builder;
    // Starting from -1 makes the check below fail if the constructor never sets the code.
    int error = -1;
    run.model = std::make_unique<SurfaceRoutingModel>(error, c, nullptr, 200, 2);
    ASSERT_EQ(error, 0) << console_.str();
    // Tracers count from 1, so two records are needed for one tracer and record 0 stays blank.
    run.tracers.assign(2, TracerDefinition{});
    TracerDefinition& t = run.tracers[1];
    t.name = "tra";
    t.path = out;
    t.statext = "sta";
    t.gridext = "asc";
    t.statcode = 1001;
    t.radioactive = 1;
    t.half_time = 2;
    run.model->SetupTracers(error, 1, run.tracers.data(), nullptr, 200);
    ASSERT_EQ(error, 0) << console_.str();
    const int n = run.model->Subbasins().count;
    // This holds on every process, also for the reference model on those that hold no cell.
    ASSERT_EQ(n, 3);
    run.baseflow.Allocate(1, n);
    for (int s = 1; s <= n; ++s) {
      // Row 0 is the water, row 1 the tracer. The water differs by sub-basin (0.1, 0.2, 0.3), so
      // values landing in the wrong sub-basin would show.
      run.baseflow[0][s] = 0.1 * s;
      run.baseflow[1][s] = 1;
    }
    // Sub-basins count from 1; the leading 0 only fills the unused place.
    run.directConstants = {0, 90, 120, 150};
    run.interflowConstants = {0, 600, 700, 800};
    run.model->SetBaseflowArrays(run.baseflow.Rows());
    run.model->SetDirectRunoffStorageConstants(run.directConstants.data());
    run.model->SetInterflowStorageConstants(run.interflowConstants.data());
    run.model->SetInitialised(1);
  }
  // One step of two sub-steps, the soil model's part done for every cell of the table.
  void Step(Run& run, GridTable& table, int step, int threads) {
    // Set on each call, because one process alternates between the banded model with 4 threads and
    // the reference with 1.
    omp_set_num_threads(threads);
    SurfaceRoutingModel& m = *run.model;
    const int hour = step;
    m.StartTimeStep({0, hour, 1, 6, 2001});
    for (int sub = 0; sub < 2; ++sub) {
      GridMatrix q = GridNamed(table, "directflow");
      GridMatrix i = GridNamed(table, "interflow");
      GridMatrix s = GridNamed(table, "SurfStorSiltingUp");
      GridMatrix cd = GridNamed(table, "_CONC_QD_1_");
      GridMatrix ci = GridNamed(table, "_CONC_QI_1_");
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
          // Cells outside the domain keep their nodata. Inside it, every process fills all rows
          // and not just its own band.
          if (!InDomain(r, c)) continue;
          // Whatever the storage grid holds from the sub-step before is added to the new rain; it
          // starts at 0.
          q[r][c] = s[r][c] + Rain(r, c, step, sub);
          if (r == noNumberRow_ && c == noNumberColumn_) q[r][c] = std::nan("");
          i[r][c] = 0.2 + 0.01 * r;
          cd[r][c] = 1 + (r + c) % 4;
          ci[r][c] = 2;
        }
      m.RunSubStep({0, hour, 1, 6, 2001});
    }
    m.FinishTimeStep({0, hour, 1, 6, 2001});
    // The test reads the statistics files while the models still exist, so buffered output has to
    // reach them first.
    m.FlushBuffers();
  }

  // A cell whose direct runoff is no number (0: none).
  int noNumberRow_ = 0;
  int noNumberColumn_ = 0;
  int rank_ = 0;
  int size_ = 1;
  std::string dir_;
  std::ostringstream console_;
  // Writes to console_ and is declared after it, so it is destroyed before the stream it points
  // to.
  std::unique_ptr<DiagnosticsStream> diag_;
  std::unique_ptr<ModelComponent> object_;
  GridTable table_;
  GridTable ref_;
  std::vector<GridMatrix> grids_;
  std::vector<RowColumnRange> ranges_;
  MPIDecomposition decomposition_;
  LandUseRecord* landUseTable_ = nullptr;
  int zoneIndex_[2] = {0, 1};
  ZoneRecord zoneRecords_[2] = {ZoneRecord{}, ZoneRecord{0, 0, 1, 1, 0}};
};

// Every process steps both models, bands first, so that their collective calls pair up. The
// gathered results are then compared on process 0, the only one with reference values.
TEST_P(SurfaceRoutingMpiTest, BandsAndThreadsGiveTheWholeBasinsResults) {
  Run bands;
  Run whole;
  Build(bands, table_, true, dir_);
  Build(whole, ref_, false, dir_ + "ref/");
  ASSERT_TRUE(bands.model && whole.model);
  for (int step = 0; step < 4; ++step) {
    const int code = ExitCodeOf([&] {
      Step(bands, table_, step, 4);
      Step(whole, ref_, step, 1);
    });
    ASSERT_EQ(code, 0) << console_.str();
  }

  // Stacks bit for bit.
  double moved = 0;
  for (const char* name :
       {"SurfaceRoutingVelocity", "SurfaceRoutingFluxes", "SurfaceRoutingWeights"}) {
    SCOPED_TRACE(name);
    // Gathering is collective: every process makes the call for each name, and only then do the
    // others skip the comparison.
    StackMatrix gathered = bands.model->GatherStackCopy(EntryNamed(table_, name), nullptr);
    if (rank_ != 0) continue;
    ASSERT_NE(gathered, nullptr);
    const StackMatrix expected = ref_[EntryNamed(ref_, name)].stack;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        if (!InDomain(r, c)) continue;
        for (int k = 0; k <= 9; ++k)
          ASSERT_EQ(gathered[r][c][k], expected[r][c][k]) << r << "," << c << " level " << k;
        // Summed from the reference so that the test can show further down that the equal stacks
        // were not merely all zero.
        if (std::string(name) == "SurfaceRoutingFluxes") moved += expected[r][c][0];
      }
    // The gathered copy belongs to the caller.
    bands.model->Free3DMatrix(gathered, 1, kRows);
  }
  // Method 6 hands the rivers water summed over the processes: "directflow" of its river
  // cells agrees to round-off.
  const bool implicit = std::string(GetParam()) == "6";
  for (const char* name : {"SurfStorSiltingUp", "directflow", "Plancurvature",
                           "concstor_tracer_1_SiltingUpModel", "SurfaceRoutingHead"}) {
    SCOPED_TRACE(name);
    GridMatrix gathered = bands.model->GatherGridCopy(EntryNamed(table_, name), nullptr);
    if (rank_ != 0) continue;
    ASSERT_NE(gathered, nullptr);
    const GridMatrix expected = GridNamed(ref_, name);
    const bool summed = implicit && std::string(name) == "directflow";
    double rivers = 0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        if (!InDomain(r, c)) continue;
        if (summed && River(r, c)) {
          rivers += expected[r][c];
          // The tolerance is relative, so an expected 0 must be met exactly.
          ASSERT_NEAR(gathered[r][c], expected[r][c], 1e-12 * std::abs(expected[r][c]))
              << r << "," << c;
        } else {
          ASSERT_EQ(gathered[r][c], expected[r][c]) << r << "," << c;
        }
      }
    if (summed) {
      // Guards the looser comparison: the rivers must really have received water.
      EXPECT_GT(rivers, 0);
    }
    bands.model->FreeMatrix(gathered, 1, kRows, 1, kCols);
  }
  // Leaving here is possible because no collective call of the test body follows.
  if (rank_ != 0) return;
  EXPECT_GT(moved, 0);  // water was moving at the end

  const SubbasinRunoffArrays q = bands.model->GetSubbasinRunoff();
  const SubbasinRunoffArrays expected = whole.model->GetSubbasinRunoff();
  for (int t = 0; t <= 1; ++t)
    for (int s = 1; s <= 3; ++s) {
      EXPECT_GT(expected[t][s], 0) << t << "," << s;
      EXPECT_NEAR(q[t][s], expected[t][s], 1e-12 * std::abs(expected[t][s])) << t << "," << s;
    }
  for (const char* file :
       {"qdsr.sta", "qisr.sta", "qbsr.sta", "qgsr.sta", "storage.sta", "traSurfa.sta"}) {
    SCOPED_TRACE(file);
    const std::vector<double> bandValues = NumbersInFile(dir_ + file);
    const std::vector<double> wholeValues = NumbersInFile(dir_ + "ref/" + file);
    // Two empty or nearly empty files would otherwise compare as equal.
    ASSERT_GT(bandValues.size(), 12u);
    ASSERT_EQ(bandValues.size(), wholeValues.size());
    for (std::size_t i = 0; i < bandValues.size(); ++i)
      EXPECT_NEAR(bandValues[i], wholeValues[i], 1e-12 * std::abs(wholeValues[i])) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, SurfaceRoutingMpiTest, ::testing::Values("1", "3", "6"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Names the cases method1, method3 and method6; GoogleTest accepts only
                           // letters, digits and underscores in such a suffix.
                           return std::string("method") + info.param;
                         });

// A head that is no number in the middle of the basin, with dump mode and the stop after a
// dump: the process that owns the cell writes its dump file, and every process ends with
// 199 and the text, once.
class SurfaceRoutingMpiDumpTest : public SurfaceRoutingMpiTest {};

// Only the banded model is built and stepped. The cell is in the domain, and its runoff turns into
// no number in the first sub-step, from where it reaches the head.
TEST_P(SurfaceRoutingMpiDumpTest, StopAfterADumpEndsEveryProcess) {
  Run bands;
  Build(bands, table_, true, dir_);
  ASSERT_TRUE(bands.model);
  bands.model->SetDumpOptions(true, true, false, 0);
  noNumberRow_ = 20;
  noNumberColumn_ = 10;
  ::testing::internal::CaptureStdout();
  // The exit is caught in each process, so all of them can go on to the checks and the reduction
  // below.
  const int code = ExitCodeOf([&] { Step(bands, table_, 0, 2); });
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, exit_codes::kCloseAfterDump);
  const std::string text = console_.str();
  const std::string stop = "-------- command line option -closeAfterDump active! ";
  EXPECT_THAT(text, ::testing::HasSubstr(stop + "---------------------------------------------"
                                                "\n\n a dumpfile has been written and Hydmo "
                                                "aborts now.\n"));
  // The first and last occurrence coincide only if the text is there once; that it is there at all
  // was checked just before.
  EXPECT_EQ(text.find(stop), text.rfind(stop));
  // Only the owner of the cell reports it.
  int reported = out.find("NaN or Inf found for HEAD[20][10]") != std::string::npos ? 1 : 0;
  // The sum reaches every process, so a second process reporting the cell would give 2 and fail
  // everywhere. It also makes each process wait until the owner has left the step, so the dump
  // file can be looked for afterwards.
  MPI_Allreduce(MPI_IN_PLACE, &reported, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_EQ(reported, 1);
  // The name ends in year, month, day and hour of step 0: 2001, 06, 01, 00.
  const std::string file = dir_ + "surfrout_dump_row_20_col_10_iteration_1_2001060100.dmp";
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(std::filesystem::file_size(file), 472u);
}

INSTANTIATE_TEST_SUITE_P(Implicit, SurfaceRoutingMpiDumpTest, ::testing::Values("6"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string("method") + info.param;
                         });

}  // namespace
}  // namespace hydmo::test
