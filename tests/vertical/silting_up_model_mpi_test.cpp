// The silting-up step on bands of rows: on any number of processes the gathered grids
// and the zone statistics equal the cell computation over the whole domain in one
// process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "config/land_use_table.h"
#include "config/soil_table.h"
#include "core/mpi_domain_fixture.h"
#include "core/mpi_services.h"
#include "vertical/silting_up_model.h"
#include "vertical/silting_up_model_fixture.h"

namespace hydmo::testing {
namespace {

// Hours 1 to 5 of one day. With `Rain` below they give wet steps, the dry step 3, then two wet
// ones, so the state is also carried across a pause.
constexpr int kSteps = 5;

// Every input is a pure function of row and column. The model reads them as grids, while the
// reference loop calls the same functions directly, so both sides see identical numbers on every
// process.
class SiltingUpMpiTest : public MPIDomainTest {
 protected:
  // Diagonal stripes of zones 1 to 3, so each zone crosses the borders between bands and its mean
  // needs cells from several processes.
  static int ZoneOf(int r, int c) { return 1 + (r + c) % 3; }
  static int LandUseOf(int r, int c) { return (r * c) % 5 == 0 ? 2 : 1; }  // 2: no tillage
  static int SoilOf(int r, int c) { return 1 + (r + 2 * c) % 2; }
  static double CoverOf(int r, int c) { return 0.1 * ((r + c) % 5); }
  // For row 2, column 3, step 2 this gives 9 + 4 + 22 = 35. Step 3 is the only one of the five
  // with 3 as remainder of 4, and gets 0.01 everywhere.
  static double Rain(int r, int c, int s) {
    if (s % 4 == 3) return 0.01;
    return 3.0 * c + 2.0 * r + 11.0 * (s % 3);
  }

  void SetUp() override {
    MPIDomainTest::SetUp();
    // Entry 2 is the elevation model; the decomposition takes the next free entries.
    GridMatrix elevation = Whole([](int r, int c) { return 400.0 + r + c; });
    obj_->RegisterGrid(2, "dem.asc", elevation, nullptr, 1, "elevation", 0, 1, kRows);
    Decompose();
    // Every process holds the whole zone grid and the input grids.
    zoneGrid_ = Whole([](int r, int c) { return DefaultDomain(r, c) ? ZoneOf(r, c) : kNodata; });
    table_[1].grid = zoneGrid_;
    RegisterInput("landuse1", Whole([](int r, int c) { return 1.0 * LandUseOf(r, c); }));
    RegisterInput("vegetation_coverage_degree1", Whole(CoverOf));
    RegisterInput("soil_types", Whole([](int r, int c) { return 1.0 * SoilOf(r, c); }));
    RegisterInput("SurfStorSiltingUp", Whole([](int, int) { return 0.0; }));
    // The index is kept because the test refills this grid before each step and later gathers what
    // the step left in it.
    rainIndex_ = RegisterInput("precipitation", Whole([](int, int) { return 0.0; }));

    std::istringstream landUses(test::kSiltingUpLandUses);
    landUseTable_ = ReadLandUseEntries(*diag_, landUses, 2);
    soils_.resize(3);
    soils_[0].code = 2;
    // Entry 1 keeps its default fractions, so the two codes `SoilOf` returns lead to different
    // soils.
    soils_[2].grainSizeFractions = {0.7, 0.2, 0.1, 0, 0, 0, 0};
    zoneIndex_ = {0, 1, 2, 3};
    zoneRecords_.resize(4);
    for (int z = 1; z <= 3; ++z) zoneRecords_[static_cast<std::size_t>(z)].zoneCode = z;

    // The builder receives raw pointers into these vectors, so they get their final size first and
    // must not be resized while the context is in use.
    context_ = BandContext()
                   .Zones(zoneIndex_.data(), zoneRecords_.data(), 3)
                   .Start(ModelDate{0, 1, 30, 4, 2001})
                   .LandUses(landUseTable_)
                   .Soils(soils_.data());
  }
  void TearDown() override {
    // The model goes first, while the land use table its context points to still exists.
    model_.reset();
    LandUseTableRelease(landUseTable_);
    MPIDomainTest::TearDown();
  }

  // Every process must call this, or the barrier never completes. It keeps the others from opening
  // the control file before process 0 has written it.
  void WriteControl(const std::string& text) {
    if (rank_ == 0) test::WriteFile(context_.controlFileName, text);
    MPI_Barrier(MPI_COMM_WORLD);
  }

  GridMatrix zoneGrid_ = nullptr;
  int rainIndex_ = 0;
  LandUseRecord* landUseTable_ = nullptr;
  std::vector<SoilRecord> soils_;
  std::vector<int> zoneIndex_;
  std::vector<ZoneRecord> zoneRecords_;
  SubModelContext context_;
  std::unique_ptr<SiltingUpModel> model_;
};

// The model works on its own band, while the reference computes the whole domain on each process.
// Comparisons are exact, without tolerance, because both sides run the same arithmetic on the same
// inputs.
TEST_F(SiltingUpMpiTest, GridsAndStatisticsEqualTheWholeDomainInOneProcess) {
  // Both statistics of type 2: every zone, then all cells.
  std::string control = test::SiltingUpHead("2") + "1 2 3\n0.5 1 2\n0\n" +
                        "65\n12.2\n0.52\n-0.64\n0.013\n-1.03\n0.7\n-0.19\n";
  control.replace(control.find("qdsu.sta 1001"), 13, "qdsu.sta 2001");
  control.replace(control.find("sdisp.sta 1001"), 14, "sdisp.sta 2001");
  WriteControl(control);
  int error = -1;
  model_ = std::make_unique<SiltingUpModel>(error, context_, nullptr, 200);
  ASSERT_EQ(error, 0) << console_.str();
  model_->SelectInputGrid(0);

  // The reference: every domain cell through the cell computation, in one process.
  std::vector<SiltingUpCellState> states(static_cast<std::size_t>(kRows + 1) * (kCols + 1));
  std::vector<std::string> expectedRows;
  std::vector<std::string> expectedDispositionRows;
  // Indexed by zone code, entry 0 unused. The values must match the pause line in the control text
  // above.
  const double pauses[4] = {0, 0.5, 1, 2};
  for (int s = 1; s <= kSteps; ++s) {
    SCOPED_TRACE("step " + std::to_string(s));
    // The step overwrites the rain with the water left for the soil, so the grid has to be filled
    // anew each time.
    GridMatrix rain = table_[rainIndex_].grid;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) rain[r][c] = Rain(r, c, s);
    model_->RunTimeStep({0, s, 30, 4, 2001});

    std::vector<double> runoff(static_cast<std::size_t>(kRows + 1) * (kCols + 1), kNodata);
    std::vector<double> left = runoff;
    double sums[4] = {};
    double dispositionSums[4] = {};
    double counts[4] = {};
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        if (!DefaultDomain(r, c)) continue;
        const std::size_t at = static_cast<std::size_t>(r) * (kCols + 1) + c;
        SiltingUpCellInput in;
        in.waterInput = Rain(r, c, s);
        // 0.1 is the residue cover from the arable land use entry. `CoverOf` adds at most 0.4, so
        // the cap of 1 is not reached here.
        in.cover = std::min(0.1 + CoverOf(r, c), 1.0);
        in.grainFractions =
            soils_[static_cast<std::size_t>(SoilOf(r, c))].grainSizeFractions.data();
        landUseTable_[LandUseOf(r, c)].GetSoilTillage(in.tillageCount, in.tillageDays);
        // 30 April 2001 is day 31 + 28 + 31 + 30 = 120, between the tillage days 100 and 250. It
        // must agree with the date passed to `RunTimeStep`.
        in.dayOfYear = 120;
        in.minimumRainPause = pauses[ZoneOf(r, c)];
        in.timeStep = 60;
        SiltingUpCellOutput out;
        // Default coefficients are used here, so the eight parameters in the control text must
        // equal them for the grids to match.
        ASSERT_EQ(ComputeSiltingUpCell(SiltingUpCoefficients{}, nullptr, in, states[at], out), -1);
        runoff[at] = out.directRunoff;
        left[at] = out.waterInput;
        sums[ZoneOf(r, c)] += out.directRunoff;
        dispositionSums[ZoneOf(r, c)] += states[at].disposition;
        counts[ZoneOf(r, c)] += 1;
      }
    }
    // The statistics rows: the zones 1..3, then the mean of all cells.
    auto statisticsRow = [&](const double* zoneSums) {
      std::string row = "2001\t 4\t30\t" + std::string(s < 10 ? " " : "") + std::to_string(s);
      char value[40];
      for (int z = 1; z <= 3; ++z) {
        std::snprintf(value, sizeof value, "\t%.3f", zoneSums[z] / counts[z]);
        row += value;
      }
      // The last column weights by cells, not by zones: one cell of 6 and three cells of 2 in
      // another zone give 12 / 4 = 3, not the 4 that averaging the zone means would give.
      std::snprintf(
          value, sizeof value, "\t%.3f",
          (zoneSums[1] + zoneSums[2] + zoneSums[3]) / (counts[1] + counts[2] + counts[3]));
      return row + value;
    };
    expectedRows.push_back(statisticsRow(sums));
    expectedDispositionRows.push_back(statisticsRow(dispositionSums));

    // Every process's own cells, gathered on process 0.
    auto compare = [&](int index, const char* name, auto expected) {
      // Gathering needs all processes, so the return for the others comes after this call. Process
      // 0 compares and frees the copy.
      GridMatrix whole = model_->GatherGridCopy(index, nullptr);
      if (rank_ != 0) return;
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
          if (!DefaultDomain(r, c)) continue;
          SCOPED_TRACE(std::string(name) + " row " + std::to_string(r) + " column " +
                       std::to_string(c));
          EXPECT_EQ(whole[r][c], expected(static_cast<std::size_t>(r) * (kCols + 1) + c));
        }
      obj_->FreeMatrix(whole, 1, kRows, 1, kCols);
    };
    compare(model_->OwnedGridIndex(SiltingUpModel::kDisposition), "SDISP",
            [&](std::size_t at) { return states[at].disposition; });
    compare(model_->OwnedGridIndex(SiltingUpModel::kRainPause), "rain pause",
            [&](std::size_t at) { return states[at].rainPause; });
    compare(model_->OwnedGridIndex(SiltingUpModel::kKineticEnergy), "energy",
            [&](std::size_t at) { return states[at].kineticEnergy; });
    compare(model_->OwnedGridIndex(SiltingUpModel::kTimeSinceTillage), "TSBB",
            [&](std::size_t at) { return states[at].timeSinceTillage; });
    compare(model_->OwnedGridIndex(SiltingUpModel::kDirectRunoff), "QDSU",
            [&](std::size_t at) { return runoff[at]; });
    compare(rainIndex_, "water input", [&](std::size_t at) { return left[at]; });
  }
  model_->FlushBuffers();
  // Process 0 reads the statistics only after every process has flushed.
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank_ == 0) {
    const std::vector<std::string> lines = test::ReadLines(dir_ + "qdsu.sta");
    // Three heading lines precede one row per step, so step s is at index 2 + s: step 1 at 3, step
    // 5 at 7.
    ASSERT_EQ(lines.size(), 3u + kSteps);
    const std::vector<std::string> dispositionLines = test::ReadLines(dir_ + "sdisp.sta");
    ASSERT_EQ(dispositionLines.size(), 3u + kSteps);
    for (int s = 1; s <= kSteps; ++s) {
      EXPECT_EQ(lines[static_cast<std::size_t>(2 + s)],
                expectedRows[static_cast<std::size_t>(s - 1)]);
      EXPECT_EQ(dispositionLines[static_cast<std::size_t>(2 + s)],
                expectedDispositionRows[static_cast<std::size_t>(s - 1)]);
    }
  }
}

// With the read-grid flag 1 the four state grids come from their files, each process
// its own rows; the direct runoff starts at 0.
TEST_F(SiltingUpMpiTest, StateGridsReadFromTheirFiles) {
  // The order must follow the values of `OwnedGrid`, because the check below casts the same index
  // to it.
  const char* files[] = {"sdisp", "rainpause", "ekin", "tsbb"};
  // The closing 1 is the read-grid flag. Method 1 takes no parameter lines after it.
  std::string control = test::SiltingUpHead("1") + "1 3\n0.5 2\n1\n";
  for (int i = 0; i < 4; ++i) {
    const std::string name = dir_ + files[i] + ".asc";
    if (rank_ == 0) {
      std::string text =
          "ncols 8\nnrows 9\nxllcorner 600000\nyllcorner 200000\ncellsize 50\n"
          "NODATA_value -9999\n";
      for (int r = 1; r <= kRows; ++r) {
        // The offset of 1000 per file makes a grid read from the wrong file show up: the same cell
        // differs by at least 1000 between files.
        for (int c = 1; c <= kCols; ++c)
          text += (DefaultDomain(r, c) ? std::to_string(F(r, c) + 1000 * i) : "-9999") + " ";
        text += "\n";
      }
      test::WriteFile(name, text);
    }
    // Searching with the " 0" and line end skips the statistics line, which also starts with
    // "sdisp".
    const std::string line = std::string(files[i]) + " 0\n";
    control.replace(control.find(line), line.size(), name + "\n");
  }
  // The barrier in here also covers the grid files written above, so no process builds the model
  // before they exist.
  WriteControl(control);
  int error = -1;
  model_ = std::make_unique<SiltingUpModel>(error, context_, nullptr, 200);
  ASSERT_EQ(error, 0) << console_.str();
  EXPECT_EQ(model_->Parameters().readGridFlag, 1);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(files[i]);
    GridMatrix g = model_->OwnedGridMatrix(static_cast<SiltingUpModel::OwnedGrid>(i));
    // Rows keep their numbers in the whole domain, so the expected value needs no shift by the
    // start of the band.
    for (int r = OwnFirst(); r <= OwnLast(); ++r)
      for (int c = 1; c <= kCols; ++c)
        if (Own(r, c)) {
          EXPECT_EQ(g[r][c], F(r, c) + 1000 * i) << r << " " << c;
        }
  }
  GridMatrix runoff = model_->OwnedGridMatrix(SiltingUpModel::kDirectRunoff);
  for (int r = OwnFirst(); r <= OwnLast(); ++r)
    for (int c = 1; c <= kCols; ++c)
      if (Own(r, c)) {
        EXPECT_EQ(runoff[r][c], 0);
      }
}

}  // namespace
}  // namespace hydmo::testing
