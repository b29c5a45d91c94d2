// The exchange with an external model on any number of processes: the coupling
// section, the binding of grids and statistics by name, the external grids read at a
// coupling point, and the grids and statistics written at the end of each period.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mpi.h>

#include <filesystem>
#include <string>
#include <vector>

#include "configuration_setup_fixture.h"
#include "core/zone_statistic.h"

namespace hydmo {
namespace {

using test::AsciiGrid;
using test::ControlFile;
using test::IsCorner;
using test::kNodata;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The fatal messages are compared as whole texts, so the parts they share are kept here once. A
// case reads as kErrorLine, then its own sentence, then kLinefeedHint when a parameter could not
// be read.
const std::string kErrorLine = "-----------------error------------\n";
const std::string kLinefeedHint =
    "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block";

// Fixture for the coupling tests. A test puts a coupling section into control_, runs the set-up
// with RunWith, binds the names through ResolveCouplingGrids, and then calls the read or write
// methods of config_ directly, with no model run around them. Files are prepared and checked on
// rank 0, grid cells on the process that owns them.
class CouplingMpiTest : public test::SetUpMpiTest {
 protected:
  void SetUp() override {
    SetUpMpiTest::SetUp();
    // The zone grid leaves out the four corners, which is why ExpectFile wants nodata there and
    // the set value everywhere else.
    WriteZonesWithoutCorners();
    // These three grids, coupled, extgrid and GWTableExtern, are the internal names that the
    // coupling sections below refer to. Renaming one here makes the binding in those tests fail.
    control_.variableGrids =
        "[variable_grids]\n3\ncoupled.asc coupled 0 0\n0\n0\nextgrid.asc extgrid 0 0\n0\n0\n"
        "table.asc GWTableExtern 0 0\n0\n0\n\n";
    if (rank_ == 0) std::filesystem::create_directory("out");
  }
  // A coupling section of the given lists ("<count>\n<entries>").
  static std::string Section(const std::string& head, const std::string& reads,
                             const std::string& writes, const std::string& statistics) {
    // The lists follow each other without a separator, so each argument must bring its own count
    // line and final linefeed; an empty list is "0\n", not an empty string. The two closing lines
    // are the same for every section built here.
    return "[ExternalCoupling]\n" + head + reads + writes + statistics +
           "inform.txt\nCommand=Continue;\n\n";
  }
  // Replaces the section of the previous call instead of adding to it, and returns the exit code
  // of the set-up, 0 on success. Bindings made before belong to the old lists, so
  // ResolveCouplingGrids has to be called again afterwards.
  int RunWith(const std::string& section) {
    control_.extra = section;
    return Run(control_, 23);
  }
  // Sets every own cell of the grid called name to value.
  void Set(const std::string& name, double value) {
    // The matrix refers to the cells of the registered grid, so writing through this local object
    // changes what the coupling later averages and writes.
    const GridMatrix grid = Grid(name);
    ForOwnCells([&](int r, int c) { grid[r][c] = value; });
  }
  void ExpectFile(const std::string& name, double value) {
    // Every process must call this, or the barrier blocks. It lets all of them finish their part
    // of the writing before rank 0 opens the file.
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank_ != 0) return;
    SCOPED_TRACE(name);
    const auto grid = test::ReadDoubleGrid(name);
    // The grid comes back with an unused row and column 0, so the 6 x 6 basin gives 7 rows and the
    // cells count from 1.
    ASSERT_EQ(grid.size(), 7u);
    for (int r = 1; r <= 6; ++r)
      for (int c = 1; c <= 6; ++c) EXPECT_EQ(grid[r][c], IsCorner(r, c) ? kNodata : value);
  }

  ControlFile control_;
  // In order: mode 1 (coupling active), the semaphore file, the wait interval for scanning, the
  // coupling interval D and the external time step. Tests that need another mode or interval spell
  // out their own head.
  const std::string head_ = "1\nsem.txt\n100\nD\n60\n";
};

TEST_F(CouplingMpiTest, TheSectionIsReadAndBoundByName) {
  ASSERT_EQ(RunWith(Section(head_, "2\next1.asc extgrid 0 0\next2.asc GWTableExtern 2 1\n",
                            "1\nout.asc coupled Mean\n", "0\n")),
            0)
      << Console();
  EXPECT_TRUE(config_->IsCouplingActive());
  EXPECT_EQ(config_->GetCouplingInterval(), 'D');
  EXPECT_EQ(config_->GetExternalTimeStep(), 60);
  ASSERT_EQ(config_->couplingReads.size(), 2u);
  // The two codes of an entry are the fill code and then the rename code. They differ here (2 and
  // 1), so swapping them would show.
  EXPECT_EQ(config_->couplingReads[1].fillCode, 2);
  EXPECT_EQ(config_->couplingReads[1].renameCode, 1);
  EXPECT_TRUE(config_->HasExternalGroundwaterTable());
  ASSERT_EQ(
      test::ExitCodeOf([&] { config_->ResolveCouplingGrids(&registry_, registry_.Capacity()); }),
      0);
  EXPECT_EQ(config_->couplingReads[0].gridIndex, Index("extgrid"));
  EXPECT_EQ(config_->couplingWrites[0].gridIndex, Index("coupled"));

  // Mode 2 reads and binds the lists but never couples; mode 0 reads no further.
  ASSERT_EQ(RunWith(Section("2\nsem.txt\n100\nD\n60\n", "0\n", "1\nout.asc coupled Sum\n", "0\n")),
            0);
  EXPECT_FALSE(config_->IsCouplingActive());
  EXPECT_EQ(config_->couplingWrites.size(), 1u);
  ASSERT_EQ(RunWith("[ExternalCoupling]\n0\nanything after this\n"), 0);
  EXPECT_FALSE(config_->IsCouplingActive());
  // Without the section there is no coupling either.
  ASSERT_EQ(RunWith(""), 0);
  EXPECT_FALSE(config_->IsCouplingActive());
}

TEST_F(CouplingMpiTest, FaultsOfTheSectionAndOfTheBindingStopTheRun) {
  // Each section breaks one entry. The interval is taken as the very next character, so a leading
  // blank is as wrong as an unknown letter. The two short entries lack their last field and are
  // written without Section, so that the text ends right at the gap. In the last case a word
  // stands where the wait interval must be a number.
  struct Case {
    const char* name;
    std::string section;
    int code;
    std::string message;
  } cases[] = {
      {"interval after a blank", Section("1\nsem.txt\n100\n D\n60\n", "0\n", "0\n", "0\n"), 10,
       kErrorLine +
           "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid defaults" +
           kLinefeedHint},
      {"unknown interval", Section("1\nsem.txt\n100\nW\n60\n", "0\n", "0\n", "0\n"), 10,
       kErrorLine +
           "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid defaults" +
           kLinefeedHint},
      {"short read entry", "[ExternalCoupling]\n" + head_ + "1\next1.asc extgrid 0\n", 10,
       kErrorLine +
           "error reading external (read) grid name/entity/fill code/rename code defaults" +
           kLinefeedHint},
      {"short statistics entry", "[ExternalCoupling]\n" + head_ + "0\n0\n1\nstat.txt coupled\n", 10,
       kErrorLine + "error reading external (write) Statfile name/entity/writecode defaults" +
           kLinefeedHint},
      {"missing value", "[ExternalCoupling]\n1\nsem.txt\nsoon\n", 17,
       "error in control file, wait interval for scanning for external grids ; defaultsnot "
       "found!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunWith(c.section), c.code);
    ExpectFatal(c.message);
  }

  // The control file is opened again for the section.
  ASSERT_EQ(Run(control_, 21), 0);
  // The set-up stops just before the coupling section is read, so the changed name is first used
  // by the next stage, which fails on opening the file.
  config_->controlFileName = "gone.ctl";
  bool done = false;
  EXPECT_EQ(test::ExitCodeOf([&] { config_->RunInitStage(done); }), 14);
  ExpectFatal("error opening gone.ctl");

  // These sections are well formed, so RunWith must succeed; the wrong name is only found when the
  // lists are bound. The exit code tells which list was at fault: 1003 reads, 1004 writes, 1005
  // statistics.
  struct Binding {
    const char* name;
    std::string section;
    int code;
    std::string message;
  } bindings[] = {
      {"grid to read", Section(head_, "1\next1.asc extgrids 0 0\n", "0\n", "0\n"), 1003,
       kErrorLine +
           "error looking for internal grid to read from ext1.asc, with internal name "
           "\"extgrids\"\npossible reason: internal name of the grid is wrong (case sensitive!)"},
      {"grid to write", Section(head_, "0\n", "1\nout.asc Coupled Mean\n", "0\n"), 1004,
       kErrorLine +
           "error looking for internal grid to write to out.asc with internal name "
           "\"Coupled\"\npossible reason: internal name of the grid is wrong (case sensitive!)"},
      {"statistic", Section(head_, "0\n", "0\n", "1\nstat.txt nostat Mean\n"), 1005,
       kErrorLine +
           "error looking for zonal statistic with internal name \"nostat\"\npossible reason: "
           "name of the statistic entity is wrong (case sensitive!)"},
  };
  for (const Binding& b : bindings) {
    SCOPED_TRACE(b.name);
    ASSERT_EQ(RunWith(b.section), 0) << Console();
    EXPECT_EQ(
        test::ExitCodeOf([&] { config_->ResolveCouplingGrids(&registry_, registry_.Capacity()); }),
        b.code);
    ExpectFatal(b.message);
  }
}

TEST_F(CouplingMpiTest, ExternalGridsAreReadAndRemovedKeptOrLeft) {
  const auto constant = [&](double v) { return AsciiGrid(shape_, [v](int, int) { return v; }); };
  // 240 characters are still a valid file name, but the suffix "_2001_01_01_00_" adds 15 and
  // reaches 255, the usual limit. Whatever follows it makes the new name too long, so the rename
  // must fail.
  const std::string longName(240, 'x');
  auto writeFiles = [&] {
    Write("ext1.asc", constant(7));
    Write("ext2.asc", constant(8));
    Write("ext3.asc", constant(9));
    Write("sem.txt", "Command=Continue;\n");
  };
  writeFiles();
  // The last number of an entry decides what happens to the file after reading: 0 deletes it, 2
  // leaves it in place, 1 renames it.
  ASSERT_EQ(RunWith(Section(head_,
                            "3\next1.asc extgrid 0 0\next2.asc GWTableExtern 0 2\n"
                            "ext3.asc coupled 0 1\n",
                            "0\n", "0\n")),
            0)
      << Console();
  config_->ResolveCouplingGrids(&registry_, registry_.Capacity());
  ASSERT_EQ(test::ExitCodeOf([&] { config_->ReadExternalGrids(2001, 1, 1, 0); }), 0) << Console();
  ForOwnCells([&](int r, int c) {
    EXPECT_EQ(Grid("extgrid")[r][c], 7);
    EXPECT_EQ(Grid("GWTableExtern")[r][c], 8);
    EXPECT_EQ(Grid("coupled")[r][c], 9);
  });
  // Read again at a second point in the same second: the kept files do not replace each
  // other.
  writeFiles();
  // No process may look for the files before they have all been written again.
  MPI_Barrier(MPI_COMM_WORLD);
  ASSERT_EQ(test::ExitCodeOf([&] { config_->ReadExternalGrids(2001, 1, 1, 0); }), 0) << Console();
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank_ == 0) {
    EXPECT_FALSE(std::filesystem::exists("ext1.asc"));  // deleted
    EXPECT_TRUE(std::filesystem::exists("ext2.asc"));   // left
    EXPECT_FALSE(std::filesystem::exists("ext3.asc"));  // kept under a new name
    EXPECT_FALSE(std::filesystem::exists("sem.txt"));
    // The prefix holds only date and hour, which are equal for both reads. Two matches therefore
    // prove that the rest of the name differs.
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator("."))
      if (entry.path().filename().string().rfind("ext3.asc_2001_01_01_00_", 0) == 0)
        kept.push_back(entry.path().filename().string());
    EXPECT_EQ(kept.size(), 2u);
  }

  // No semaphore file to delete at the next point.
  Write("ext1.asc", constant(7));
  Write("ext3.asc", constant(9));
  MPI_Barrier(MPI_COMM_WORLD);
  // All three grids are in place again, ext2.asc because it was never removed, but the read before
  // deleted sem.txt. Only the deletion of the semaphore can fail here.
  EXPECT_EQ(test::ExitCodeOf([&] { config_->ReadExternalGrids(2001, 1, 1, 1); }), 1001);
  ExpectFatal("error deleting semaphore file sem.txt");

  // A new name that the file system refuses.
  Write(longName, constant(1));
  Write("sem.txt", "x");
  ASSERT_EQ(RunWith(Section(head_, "1\n" + longName + " extgrid 0 1\n", "0\n", "0\n")), 0);
  config_->ResolveCouplingGrids(&registry_, registry_.Capacity());
  EXPECT_EQ(test::ExitCodeOf([&] { config_->ReadExternalGrids(2001, 1, 1, 0); }), 1002);
  if (rank_ == 0) {
    EXPECT_THAT(Console(), HasSubstr("error renaming external grid " + longName + " nach " +
                                     longName + "_2001_01_01_00_"));
  }
}

// The statistic the coupling writes: two zones, codes 2 and 5, shares 0.25 and 0.75.
struct PublishedStatistic {
  // Index 0 is unused in these arrays; the zones stand at 1 and 2, which is why columnCount is 3
  // for two zones.
  double latest[3] = {0, 0, 0};
  double accumulation[3] = {0, 0, 0};
  double fractions[3] = {0, 0.25, 0.75};
  double codes[3] = {0, 2, 5};
  int date[5] = {};

  // The record points into this object's arrays and does not copy them. The object must outlive
  // the use of the registry, and a later change of latest is seen by the coupling without
  // registering again.
  ZoneStatisticsRecord Record(const std::string& name) {
    ZoneStatisticsRecord record;
    record.name = name;
    record.lastRowDate = date;
    record.columnCount = 3;
    record.latestValues = latest;
    record.accumulation = accumulation;
    record.zoneFractions = fractions;
    record.zoneCodes = codes;
    return record;
  }
};

TEST_F(CouplingMpiTest, DailyPeriodsOfHourlyStepsWriteMeansSumsAndTotals) {
  PublishedStatistic other;
  PublishedStatistic coupled;
  other.latest[1] = 3;
  other.latest[2] = 4;
  if (rank_ == 0) {
    // Statistics are registered on rank 0 only. The third record also matches coupled_stat but
    // carries the constant values 3 and 4 of other, so binding to the wrong one would show in the
    // files. The section writes an underscore where the registered name has a blank, as blanks
    // separate the fields of an entry.
    registry_.Register(other.Record("other_submodel:(default)"), registry_.Capacity());
    registry_.Register(coupled.Record("coupled stat_submodel:(default)"), registry_.Capacity());
    registry_.Register(other.Record("coupled stat_submodel:later"), registry_.Capacity());
  }
  ASSERT_EQ(RunWith(Section(head_, "0\n",
                            "4\nmean.asc coupled Mean\nsum.asc coupled Sum\n"
                            "out/total.asc coupled SumTotal_DM\nvalue.asc coupled Value\n",
                            "4\nstat_mean.txt coupled_stat Mean\nstat_sum.txt coupled_stat Sum\n"
                            "stat_total.txt coupled_stat SumTotal\nstat_value.txt other Value\n")),
            0)
      << Console();
  ASSERT_EQ(
      test::ExitCodeOf([&] { config_->ResolveCouplingGrids(&registry_, registry_.Capacity()); }), 0)
      << Console();
  if (rank_ == 0) {
    EXPECT_EQ(config_->couplingStatistics[0].registryIndex, 2);  // the first that matches
    EXPECT_EQ(config_->couplingStatistics[3].registryIndex, 1);
    EXPECT_EQ(registry_[1].name, "other_submodel:(default)");  // the registry as it was
  }

  // 31 January, hours 0..23, step values 1..24; the step after is 1 February: a new day
  // and a new month.
  int step = 0;
  // Runs 24 hourly steps. The last one calls WriteExternalOutputs in place of
  // AccumulateExternalOutputs, and that call must count the step itself: without it the first day
  // would sum to 276, not 300. The date passed is that of the following step, and the new-month
  // flag is set only when that is 1 February.
  auto runDay = [&](int nextDay, int nextMonth) {
    for (int hour = 0; hour < 24; ++hour) {
      ++step;
      Set("coupled", step);
      coupled.latest[1] = step;
      coupled.latest[2] = 2 * step;
      if (hour < 23)
        config_->AccumulateExternalOutputs();
      else
        config_->WriteExternalOutputs(0, nextDay, nextMonth, 2001, true, true,
                                      nextMonth == 2 && nextDay == 1, false);
    }
  };
  ASSERT_EQ(test::ExitCodeOf([&] { runDay(1, 2); }), 0) << Console();
  // 1 + ... + 24 = 300.
  ExpectFile("mean.asc", 12.5);
  ExpectFile("sum.asc", 300);
  ExpectFile("out/total.asc", 300);
  // The letters after SumTotal_ ask for extra files at the end of a day (D) and of a month (M).
  // Their names carry the date after the period, so the total of 31 January is filed under 1
  // February.
  ExpectFile("out/SumTotal_EndOf_Day_2001_02_01_total.asc", 300);
  ExpectFile("out/SumTotal_EndOf_Month_2001_02_total.asc", 300);
  // Value takes the last step as it is, without accumulating.
  ExpectFile("value.asc", 24);
  if (rank_ == 0) {
    EXPECT_FALSE(std::filesystem::exists("out/SumTotal_EndOf_Year_2001_total.asc"));
    // Zone 2 sums 1..24, zone 5 twice that; the average weighs them 0.25 and 0.75:
    // (0.25 * 300 + 0.75 * 600) / 24 = 21.875 for the mean.
    const std::string head =
        "date: 2001-02-01\nhour: 00h\ncoupled stat_submodel:(default); 1 zones\n";
    EXPECT_EQ(test::ReadFile("stat_mean.txt"), head + "2\t12.5\n5\t25\naverage\t21.875\n");
    EXPECT_EQ(test::ReadFile("stat_sum.txt"), head + "2\t300\n5\t600\naverage\t525\n");
    EXPECT_EQ(test::ReadFile("stat_total.txt"), head + "2\t300\n5\t600\naverage\t525\n");
    // other never changes, so its values are still 3 and 4, and the average is 0.25 * 3 + 0.75 * 4
    // = 3.75.
    EXPECT_EQ(test::ReadFile("stat_value.txt"),
              "date: 2001-02-01\nhour: 00h\nother_submodel:(default); 1 zones\n2\t3\n5\t4\n"
              "average\t3.75\n");
  }

  // 1 February, values 25..48 (876): means and sums start again, the total goes on.
  ASSERT_EQ(test::ExitCodeOf([&] { runDay(2, 2); }), 0) << Console();
  // 876 / 24 = 36.5 for the mean, and 300 + 876 = 1176 for the running total.
  ExpectFile("mean.asc", 36.5);
  ExpectFile("sum.asc", 876);
  ExpectFile("out/total.asc", 1176);
  ExpectFile("out/SumTotal_EndOf_Day_2001_02_02_total.asc", 1176);
  // No new month: the month file keeps the total of January.
  ExpectFile("out/SumTotal_EndOf_Month_2001_02_total.asc", 300);
  if (rank_ == 0) {
    EXPECT_THAT(test::ReadFile("stat_total.txt"), HasSubstr("2\t1176\n5\t2352\n"));
    EXPECT_THAT(test::ReadFile("stat_mean.txt"), HasSubstr("2\t36.5\n5\t73\n"));
  }
}

TEST_F(CouplingMpiTest, EveryStepIsAPeriodOfItsOwnWithIntervalI) {
  ASSERT_EQ(RunWith(Section("1\nsem.txt\n100\nI\n60\n", "0\n",
                            "2\nmean.asc coupled Mean\nsum.asc coupled Sum\n", "0\n")),
            0)
      << Console();
  config_->ResolveCouplingGrids(&registry_, registry_.Capacity());
  for (int step = 1; step <= 3; ++step) {
    Set("coupled", 10.0 * step);
    // No new day, month or year is flagged, yet each call must write and start afresh. If step 1
    // were carried over, step 2 would give a sum of 30 and a mean of 15 instead of 20 for both.
    ASSERT_EQ(test::ExitCodeOf([&] {
                config_->WriteExternalOutputs(step, 1, 1, 2001, true, false, false, false);
              }),
              0);
    ExpectFile("mean.asc", 10.0 * step);
    ExpectFile("sum.asc", 10.0 * step);
  }
}

}  // namespace
}  // namespace hydmo
