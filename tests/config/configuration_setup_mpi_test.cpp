// The whole staged set-up of a run with every global section, on any number of
// processes: the stages in order, the files they write, the final call and the release.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "configuration_setup_fixture.h"

namespace hydmo {
namespace {

using test::AsciiGrid;
using test::ControlFile;
using test::IsCorner;
using test::kNodata;
using ::testing::HasSubstr;

// Runs the whole staged set-up on a 6 x 6 grid whose control file fills the sections for
// irrigation, variable grids, coupling, spin-up and substeps. SetUp writes the input grids and
// fills control_; each test may still replace a section before the text goes to run.ctl. One test
// steps through the stages itself to check their numbering, log order, results and release. The
// other lets Run do the stages and then reads a binary file back. Grid values are compared on a
// process's own cells, while console and files are checked on process 0 alone.
class SetUpRunMpiTest : public test::SetUpMpiTest {
 protected:
  void SetUp() override {
    SetUpMpiTest::SetUp();
    // Replaces the zone grid the base class has just written, so the four corners hold nodata and
    // lie outside the domain. No barrier is needed between the writes, because the tests pass one
    // before the configuration reads anything.
    WriteZonesWithoutCorners();
    Write("landuse.asc", AsciiGrid(shape_, [](int, int c) { return c <= 3 ? 5.0 : 1.0; }));
    Write("soil.asc", AsciiGrid(shape_, [](int, int) { return 4.0; }));
    // Code 12 is the one code of the irrigation table below; rows 4 to 6 hold 0, which has no
    // table entry.
    Write("irrigation.asc", AsciiGrid(shape_, [](int r, int) { return r <= 3 ? 12.0 : 0.0; }));
    // Every global section, with coupling and spin-up.
    control_.standardGrids = {"landuse.asc landuse 0", "soil.asc soil_types 0",
                              "irrigation.asc irrigation_codes 0",
                              "albedo albedo 0 readcode=0 defaultValue=0.2"};
    control_.irrigation =
        "[irrigation]\n1\n\n[irrigation_table]\n1\n12 field 2 0 3.45 0.5 starting from 05 01 "
        "with 10 mm to 05 31 with 20 mm every 10 days\n\n";
    control_.variableGrids = "[variable_grids]\n1\nstore.asc storage 0 3\n0\n0\n\n";
    // The values differ from each other so that the getters checked later cannot be mixed up: wait
    // interval 250, interval D, external time step 60, 3 spin-up repetitions and 4 substeps.
    control_.extra =
        "[ExternalCoupling]\n1\nsemaphore.txt\n250\nD\n60\n1\next_in.asc storage 0 2\n"
        "1\next_out.asc storage Mean\n0\ninform.txt\nCommand=Continue;\n\n"
        "[SpinUp]\n1\n0\n3\n1\nelevation_model 1 linear\n\n"
        "[soil_surface_groundwater_substeps]\n4\n\n";
  }

  ControlFile control_;
};

TEST_F(SetUpRunMpiTest, EveryStageRunsInOrderAndTheRunIsReleased) {
  // The steps of Run are spelled out here because Run hides the stage number before and after each
  // call.
  Write("run.ctl", control_.Text());
  // Process 0 alone writes the input files; the others must not open run.ctl before it is
  // complete.
  MPI_Barrier(MPI_COMM_WORLD);
  console_.str("");
  diag_ = std::make_unique<DiagnosticsStream>("diag.xml", kDebug, rank_, size_, &console_);
  table_ = std::make_unique<GridTable>();
  // Starts at a value other than 0, so the check below passes only if the constructor sets it.
  int error = -1;
  config_ = std::make_unique<Configuration>(error, diag_.get(), "run.ctl", &registry_,
                                            registry_.Capacity(), 2, table_.get());
  ASSERT_EQ(error, 0);
  // 23 stages, then the final call: 24 calls in all.
  int calls = 0;
  bool done = false;
  int code = test::ExitCodeOf([&] {
    while (!done) {
      const int before = config_->GetStage();
      const int after = config_->RunInitStage(done);
      ++calls;
      // A stage returns the next stage number, and the final call sets done and leaves the number
      // alone. Calls 1 to 23 lead from 0 to 23, and call 24 returns 23 again.
      EXPECT_EQ(after, done ? before : before + 1);
    }
  });
  ASSERT_EQ(code, 0) << Console();
  EXPECT_EQ(calls, 24);
  EXPECT_EQ(config_->GetStage(), 23);
  EXPECT_EQ(config_->controlFile, nullptr);
  EXPECT_EQ(config_->GetProgressInterval(), 1);
  EXPECT_EQ(config_->GetPreprocessedControlFile(), "run.ctl.intern");

  // The entries of the stages, in their order.
  if (rank_ == 0) {
    const std::string console = Console();
    // Each search starts one character past the last match, so the repeated "...ok" entries must
    // be separate occurrences in the right order. A missing entry leaves the position where it
    // was, and the later ones are still checked.
    std::size_t at = 0;
    for (const char* entry : {") compiling symbols in control file run.ctl\n",
                              ") ranking zones from zones.asc",
                              ") before reading variable grids0\n",
                              ") Checking cell sizes for variable Cells...\n",
                              ") 1.: checking codes in land use grid\n",
                              ") generateMultiLayerParameterGrids...\n",
                              ") ...ok\n",
                              ") check_irrig_Codes\n",
                              ") 1.: checking codes in irrigation grid\n",
                              ") ...ok\n",
                              ") check_SOIL_Codes...\n",
                              ") ...ok\n",
                              ") make_Slope_and_Aspect...\n",
                              ") ...ok\n",
                              ") check_ice_firn_grid...\n",
                              ") ...ok\n",
                              ") MakeRegionWeightGrids...\n",
                              ") ...ok\n",
                              ") GetCouplingParameters...\n",
                              ") ...ok\n"}) {
      const std::size_t found = console.find(entry, at);
      EXPECT_NE(found, std::string::npos) << "missing or out of order: " << entry;
      if (found != std::string::npos) at = found + 1;
    }
  }
  // What the stages built.
  EXPECT_EQ(config_->zoneCount, 1);
  EXPECT_EQ(config_->landUseLayerCount, 1);
  EXPECT_TRUE(config_->IsCouplingActive());
  EXPECT_EQ(config_->GetCouplingInterval(), 'D');
  EXPECT_EQ(config_->GetCouplingWaitInterval(), 250);
  EXPECT_EQ(config_->GetSemaphoreFileName(), "semaphore.txt");
  EXPECT_EQ(config_->GetInformSemaphoreFileName(), "inform.txt");
  EXPECT_EQ(config_->GetInformSemaphoreContent(), "Command=Continue;");
  EXPECT_EQ(config_->GetExternalTimeStep(), 60);
  EXPECT_FALSE(config_->HasExternalGroundwaterTable());
  EXPECT_EQ(config_->ReadSubstepCount(), 4);
  ASSERT_NE(config_->irrigationTable, nullptr);
  const GridMatrix irrigation = Grid("irrigation_codes");
  // Code 12 has been replaced by 1, the position of its entry in the irrigation table, and 0 has
  // stayed 0.
  ForOwnCells([&](int r, int c) { EXPECT_EQ(irrigation[r][c], r <= 3 ? 1.0 : 0.0); });

  // The driver's part after the stages.
  ASSERT_EQ(test::ExitCodeOf([&] { config_->CreateGridStatistics(); }), 0) << Console();
  GlobalParameters parameters;
  // Hands over the name of the preprocessed control file: the configuration's own getter is empty
  // afterwards, so the name had to be checked before this call.
  config_->GetGlobalParameters(parameters);
  EXPECT_EQ(parameters.preprocessedControlFile, "run.ctl.intern");
  EXPECT_EQ(config_->GetPreprocessedControlFile(), "");
  EXPECT_EQ(parameters.zoneCount, 1);
  EXPECT_EQ(parameters.regionCount, 1);
  EXPECT_EQ(parameters.geometry.nrows, 6);
  SpinUpSettings spinUp;
  std::vector<HydrologicResponseUnit> units;
  ASSERT_EQ(test::ExitCodeOf([&] { config_->CreateSpinUpHRUs(spinUp, units); }), 0) << Console();
  EXPECT_EQ(spinUp.spinUpSwitch, 1);
  EXPECT_EQ(spinUp.repeatCount, 3);
  ASSERT_EQ(
      test::ExitCodeOf([&] { config_->ResolveCouplingGrids(&registry_, registry_.Capacity()); }), 0)
      << Console();

  // Process 0 looks for the files only after every process has finished the calls above.
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank_ == 0) {
    for (const char* file : {"MPIRegions_0", "zones.intern.csx", "zones.intern.csy",
                             "zones.intern.rca", "zones.intern.cx", "zones.intern.cy",
                             "dem.intern.sl", "dem.intern.ex", "zones.intern.intern.w1",
                             "All_HydrologicResponseUnits", "Master_HydrologicResponseUnits"})
      EXPECT_TRUE(std::filesystem::exists(file)) << file;
  }

  // The release frees every grid and entry of the configuration.
  const int entries = config_->gridCount + 2;
  // TearDown calls ReleaseModule again on the same configuration, so a second release has to be
  // harmless. The entry count is taken beforehand, so the loop does not depend on what the release
  // leaves in gridCount.
  config_->ReleaseModule();
  for (int i = 1; i <= entries; ++i) {
    EXPECT_FALSE((*table_)[i].HasFileName()) << i;
  }
  EXPECT_EQ(config_->landUseTable, nullptr);
  EXPECT_EQ(config_->rowColumnRange, nullptr);
  ExpectLogged("deleting module defaults");
}

TEST_F(SetUpRunMpiTest, TheEndWritesTheFixPointDaysOfLayer1) {
  // Only codes 5 and 1 are defined because landuse.asc holds no others: 5 in columns 1 to 3 and 1
  // in columns 4 to 6.
  control_.landUse =
      "[landuse_table]\n2\n"
      "5 maize { method = DynamicPhenology_3;\n  RootDist = 1; TReduWet = 0.9; HReduDry = 3;\n"
      "  JulDays = 1, 100, 200, 366;\n"
      "  DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 1; maxStartJDforDP1 = 150;\n"
      "  ForcingThreshold = -1, -1, 50, -1;\n"
      "  Albedo = 0.2, 0.2, 0.2, 0.2; rsc = 50, 50, 50, 50; LAI = 1, 1, 5, 1;\n"
      "  Z0 = 0.1, 0.1, 0.1, 0.1; VCF = 1, 1, 1, 1; RootDepth = 0.2, 0.2, 0.2, 0.2;\n"
      "  AltDep = 0, 0, 0, 0;\n}\n"
      "1 field 0.25 40 60 70 80 90 100 100 90 80 70 60 50 100 150 250 300 1 3 3 1 "
      "0.02 0.1 0.1 0.02 1.3 1.3 1.3 1.3 0 0 0 0 1.2 3.45\n\n";
  // The limit of 23 lets the loop in Run make the final call as well; with the default of 21 it
  // would stop once stage 22 is reached.
  ASSERT_EQ(Run(control_, 23), 0) << Console();
  ASSERT_GT(config_->multipleStartTimesIndex, 0);
  // Every process releases before the barrier, so process 0 reads the file only when all of them
  // are through.
  config_->ReleaseModule();
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank_ != 0) return;
  // The stack of levels 0..4 of every cell, written as binary doubles: 12 header values,
  // then 5 values per cell. The maize cells (columns 1-3) hold 0, 1, 100, -1, 366.
  const std::string bytes = test::ReadFile("MultipleStartTimes1_End");
  // Must stop the test on a mismatch: the copy below takes bytes.size() bytes into a vector of
  // exactly 192 doubles.
  ASSERT_EQ(bytes.size(), (12 + 36 * 5) * sizeof(double));
  std::vector<double> values(12 + 36 * 5);
  std::memcpy(values.data(), bytes.data(), bytes.size());
  EXPECT_EQ(values[11], 4);  // highest level
  const auto cell = [&](int r, int c, int level) {
    // The level runs fastest, then the column, then the row: cell(3, 2, 1) is value 12 + (2 * 6 +
    // 1) * 5 + 1 = 78.
    return values[12 + ((r - 1) * 6 + c - 1) * 5 + level];
  };
  // The third fix point has a ForcingThreshold of 50 and holds -1 instead of its JulDay 200; the
  // points with threshold -1 keep their days 1, 100 and 366.
  const double maize[5] = {0, 1, 100, -1, 366};
  for (int level = 0; level <= 4; ++level) EXPECT_EQ(cell(3, 2, level), maize[level]) << level;
  EXPECT_EQ(cell(3, 5, 1), 100 + 2);  // the field: JulDay 100 shifted by 2 days at 505 m
}

}  // namespace
}  // namespace hydmo
