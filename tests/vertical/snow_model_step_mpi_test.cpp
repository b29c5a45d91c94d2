// The snow step on bands of processes: after several steps with slides and static
// glaciers every grid, the glacier runoff and the zone statistics equal those of the
// same model computing the whole domain on each process alone.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/exit_code.h"
#include "core/sub_model.h"
#include "core/zone_statistic.h"
#include "test_util.h"
#include "vertical/snow_model.h"
#include "vertical/snow_model_mpi_fixture.h"
#include "vertical/snow_sections.h"

namespace hydmo::testing {
namespace {

using hydmo::test::DefaultGlacierLines;
using hydmo::test::DefaultSnowLines;
using hydmo::test::Join;

// Static glacier cells: ice, firn and part of a cell.
double IceFirn(int r, int c) {
  // Two of the five residues give no ice: cell (1,1) has k = 3 and gets 0, while (1,2) has k = 0
  // and gets 1, (2,2) gets 2 and (1,3) gets 0.5.
  const int k = (r + 2 * c) % 5;
  return k == 0 ? 1 : k == 1 ? 2 : k == 2 ? 0.5 : 0;
}
// The factor keeps the statistics off the midpoints between printed values: the bands
// sum in another order than the whole domain, which may move the last bit.
double Precipitation(int r, int c, int step) {
  return ((r * 7 + c * 3 + step * 5) % 11) * 0.987654321;
}
// Whole degrees from -6 to 6, so the steps see values on both sides of zero; cell (1,1) at step 0
// gives 7 - 6 = 1.
double Temperature(int r, int c, int step) {
  return ((r * 5 + c * 2 + step * 3) % 13) - 6.0;
}

// Runs two models side by side on each process: model_ on this process's band with table_,
// reference_ on all rows with ref_. Both tables get the same inputs under the same names, so
// results are looked up by name and entry numbers need not agree.
class SnowStepMpiTest : public SnowModelMpiFixture {
 protected:
  void SetUp() override {
    MPIDomainTest::SetUp();
    GridMatrix elevation = NewGrid(1, kRows, Elevation);
    obj_->RegisterGrid(2, "dem.asc", elevation, nullptr, 0, "elevation", 0, 1, kRows);
    Decompose();
    if (rank_ != 0)
      table_[1].grid =
          NewGrid(1, kRows, [](int r, int c) { return DefaultDomain(r, c) ? 1 : kNodata; });
    // The reference: every grid whole, no regions; process 0 computes it alone (the
    // others hold no domain cell but take part in its collective calls).
    const bool alone = rank_ == 0;
    Register(ref_, 1, "zones",
             [alone](int r, int c) { return alone && DefaultDomain(r, c) ? 1 : kNodata; });
    Register(ref_, 2, "elevation", Elevation);
    // Asks each table for its free entry at the time of the call, so grids must be added one after
    // the other. Returns the reference's grid.
    auto both = [&](const std::string& name, const std::function<double(int, int)>& fill) {
      Register(table_, table_.FirstFreeIndex(1), name, fill);
      return Register(ref_, ref_.FirstFreeIndex(1), name, fill);
    };
    Register(table_, table_.FirstFreeIndex(1), "zonegrid_soilmodel",
             [](int r, int c) { return DefaultDomain(r, c) ? Subbasin(r) : kNodata; });
    Register(ref_, ref_.FirstFreeIndex(1), "zonegrid_soilmodel", [alone](int r, int c) {
      return alone && DefaultDomain(r, c) ? Subbasin(r) : kNodata;
    });
    both("albedo", [](int, int) { return 0.2; });
    both("landuse1", [](int, int) { return 3; });
    // Values are 0, 1 or 2 and do not add up to 1: cell (1,1) gets 0, 1, 2, 0 for k = 1 to 4. The
    // sum is 3 to 5, so no cell lacks a positive fraction.
    for (int k = 1; k <= 4; ++k)
      both("slidefraction" + std::to_string(k), [k](int r, int c) { return (r + c + k) % 3; });
    both("slope_angle", [](int r, int c) { return 8.0 * r + c; });
    both("ice_firn", IceFirn);
    // Zeros only until the test's time loop overwrites both grids in place before each step.
    both("precipitation", [](int, int) { return 0; });
    both("temperature", [](int, int) { return 0; });

    SetOneZone();
    // Build() gives each model its table, band and output directory.
    context_ = test::SubModelContextBuilder(diag_.get(), nullptr, dir_)
                   .Grid(test::WholeGridGeometry(kRows, kCols, 0, 0, 50, kNodata))
                   .Zones(zoneIndex_, zoneRecords_, 1)
                   .Ranges(ranges_.data())
                   .InputDirectory(dir_)
                   .Period(ModelDate{0, 0, 1, 1, 2001}, ModelDate{0, 0, 31, 12, 2001}, 720);

    auto lines = DefaultSnowLines(8);  // temperature index with slides
    // The statistics files named here and in the glacier lines are read back at the end of the
    // test from both output directories; a name changed here must change in that list too.
    lines[36 + 3] = "stotal.sta 1001";
    lines[27 + 1] = "albedo.sta 1001";
    lines[29 + 2] = "outflow.sta 1001";
    lines[54] = "mobile.sta 1001";
    auto glacier = DefaultGlacierLines(1);
    glacier[20] = "qice.sta 1001";
    glacier[21] = "q.sta 1001";
    const std::string control =
        "[snow_model]\n" + Join(lines, 65) + "[ice_firn]\n" + Join(glacier, 22);
    if (rank_ == 0) {
      hydmo::test::WriteFile(context_.controlFileName, control);
      std::filesystem::create_directories(dir_ + "ref");
    }
    // Keeps the other processes from building a model before process 0 has written the control
    // file and created the reference's directory.
    MPI_Barrier(MPI_COMM_WORLD);
  }
  // Both models go before the grids their tables point to, and the grids are freed through obj_
  // before the base class tears down.
  void TearDown() override {
    model_.reset();
    reference_.reset();
    for (GridMatrix g : refGrids_) obj_->FreeMatrix(g, 1, kRows, 1, kCols);
    SnowModelMpiFixture::TearDown();
  }
  // Allocates a whole grid on every process and enters it as rows 1 to kRows of the given table.
  // TearDown frees it through refGrids_, whichever table it went into.
  GridMatrix Register(GridTable& table, int entry, const std::string& name,
                      const std::function<double(int, int)>& fill) {
    GridMatrix g = obj_->matrix(1, kRows, 1, kCols, kRows);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) g[r][c] = fill(r, c);
    refGrids_.push_back(g);
    GridTableEntry& e = table[entry];
    hydmo::test::RegisterNamedGrid(e, name, g);
    e.fileName = name + ".asc";
    e.firstRow = 1;
    e.lastRow = kRows;
    return g;
  }
  // Only the table, the output directory, the own rows and the decomposition differ between the
  // two models. Null cell counts and halo lists with rows 1 to kRows make the reference compute
  // without neighbours. The context keeps the table's address, so the table must outlive the
  // model.
  std::unique_ptr<SnowModel> Build(GridTable& table, bool decomposed, const std::string& out) {
    SubModelContext context = context_;
    context.gridTable = &table;
    context.outputDirectory = out;
    context.firstOwnRow = decomposed ? OwnFirst() : 1;
    context.lastOwnRow = decomposed ? OwnLast() : kRows;
    context.mpiCellCounts = decomposed ? decomposition_.cellCounts.data() : nullptr;
    context.haloSendList = decomposed ? &decomposition_.haloSendList : nullptr;
    context.haloReceiveList = decomposed ? &decomposition_.haloReceiveList : nullptr;
    int error = -1;
    auto model = std::make_unique<SnowModel>(error, context, &registry_, 200);
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(error, 0) << console_.str();
    model->SelectInputGrids(0);
    return model;
  }
  static GridMatrix GridOf(const GridTable& table, const std::string& name) {
    return hydmo::test::GridNamed(table, name);
  }
  static int EntryOf(const GridTable& table, const std::string& name) {
    return hydmo::test::EntryNamed(table, name);
  }

  GridTable ref_;
  std::vector<GridMatrix> refGrids_;
  std::unique_ptr<SnowModel> reference_;
};

TEST_F(SnowStepMpiTest, BandsGiveTheResultsOfTheWholeDomain) {
  model_ = Build(table_, true, dir_);
  reference_ = Build(ref_, false, dir_ + "ref/");
  // Row 0 belongs to the bands, row 1 to the reference. Sub-basins count from 1, so index 0 stays
  // unused.
  double runoff[2][3] = {{0, 0, 0}, {0, 0, 0}};
  double* rows[2][1] = {{runoff[0]}, {runoff[1]}};
  model_->SetSubbasinRunoff(rows[0]);
  reference_->SetSubbasinRunoff(rows[1]);
  // Some snow to start with, so that the slides have something to move.
  for (auto [table, model] : {std::pair{&table_, model_.get()}, {&ref_, reference_.get()}}) {
    for (const char* name : {"snowstorage_solid", "snow_storage_total"}) {
      GridMatrix g = GridOf(*table, name);
      // With slides process 0 holds the band model's storages whole; the other processes fill just
      // their own rows.
      const bool whole = model == reference_.get() || rank_ == 0;
      for (int r = whole ? 1 : OwnFirst(); r <= (whole ? kRows : OwnLast()); ++r)
        for (int c = 1; c <= kCols; ++c)
          if (DefaultDomain(r, c)) g[r][c] = 20.0 * ((r + c) % 4);
    }
  }
  for (int step = 0; step < 6; ++step) {
    for (GridTable* table : {&table_, &ref_}) {
      GridMatrix p = GridOf(*table, "precipitation");
      GridMatrix t = GridOf(*table, "temperature");
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
          p[r][c] = Precipitation(r, c, step);
          t[r][c] = Temperature(r, c, step);
        }
    }
    // Steps of 720 minutes make two a day: step 0 is 10 March at 0 h, step 5 is 12 March at 12 h.
    const int hour = step % 2 == 0 ? 0 : 12;
    const int day = 10 + step / 2;
    // Every process steps the models in the same order, since both take part in collective calls.
    for (SnowModel* m : {model_.get(), reference_.get()}) {
      const int code = hydmo::test::ExitCodeOf([&] {
        m->RunTimeStep({0, hour, day, 3, 2001});
        m->FinishTimeStep({0, hour, day, 3, 2001});
      });
      ASSERT_EQ(code, 0) << console_.str();
    }
  }
  model_->FlushBuffers();
  reference_->FlushBuffers();
  MPI_Barrier(MPI_COMM_WORLD);

  double moved = 0;
  for (const char* name :
       {"snow_storage_total", "snowstorage_solid", "snowstorage_liquid", "snowcover_outflow",
        "melt_from_snowcover", "input_mass", "mobile_mass", "deposition", "days_snow", "snow_age",
        "albedo", "snow_fraction", "rain_fraction", "melt_from_ice", "melt_from_firn"}) {
    SCOPED_TRACE(name);
    // Collective, so every process must call it for every name; the others skip only the
    // comparison after it.
    GridMatrix whole = model_->GatherGridCopy(EntryOf(table_, name), nullptr);
    if (rank_ != 0) continue;
    ASSERT_NE(whole, nullptr);
    GridMatrix expected = GridOf(ref_, name);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (DefaultDomain(r, c)) {
          EXPECT_NEAR(whole[r][c], expected[r][c], 1e-9) << r << "," << c;
          // Adds up the reference's slide input as it stands after the last step, to prove below
          // that the comparison was not between grids of zeros.
          if (std::string(name) == "input_mass") moved += expected[r][c];
        }
    model_->FreeMatrix(whole, 1, kRows, 1, kCols);
  }
  // From here on process 0 works alone, so no collective call may follow.
  if (rank_ != 0) return;
  EXPECT_GT(moved, 0.5);  // the slides did move snow
  for (int k = 1; k <= 2; ++k) {
    EXPECT_NEAR(model_->GlacierRunoff(k), reference_->GlacierRunoff(k), 1e-9) << k;
    EXPECT_NEAR(runoff[0][k], runoff[1][k], 1e-9) << k;
  }
  // Two models without any glacier runoff would also agree, so some is required.
  EXPECT_GT(runoff[0][1] + runoff[0][2], 0);
  for (const char* file :
       {"stotal.sta", "albedo.sta", "outflow.sta", "mobile.sta", "qice.sta", "q.sta"}) {
    SCOPED_TRACE(file);
    const std::vector<double> bands = hydmo::test::NumbersInFile(dir_ + file);
    const std::vector<double> whole = hydmo::test::NumbersInFile(dir_ + "ref/" + file);
    ASSERT_GT(bands.size(), 6u);
    ASSERT_EQ(bands.size(), whole.size());
    // The tolerance is absolute near zero and relative for large values: 1e-6 at 0, about 1e-4 at
    // 100.
    for (size_t i = 0; i < bands.size(); ++i)
      EXPECT_NEAR(bands[i], whole[i], 1e-6 * (1 + std::abs(whole[i]))) << i;
  }
}

}  // namespace
}  // namespace hydmo::testing
