// Spin-up units on any number of processes: [SpinUp], the class keys of classified
// grids, the renumbering of a given unit grid, and the files of both unit grids.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mpi.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "configuration_setup_fixture.h"

namespace hydmo {
namespace {

using test::AsciiGrid;
using test::ControlFile;
using test::kNodata;

// Six by six cells, all in the domain: the bands of 2 and 3 processes share no row.
class SpinUpMpiTest : public test::SetUpMpiTest {
 protected:
  void SetUp() override {
    SetUpMpiTest::SetUp();
    // Elevation 1250 m in columns 1-3, 1380 m in columns 4-6.
    Write("dem.asc", AsciiGrid(shape_, [](int, int c) { return c <= 3 ? 1250.0 : 1380.0; }));
    // Depth 3 everywhere but at (2,2) and (2,5).
    Write("depth.asc", AsciiGrid(shape_, [](int r, int c) {
            return r == 2 && (c == 2 || c == 5) ? kNodata : 3.0;
          }));
    control_.standardGrids = {"depth.asc depth 0"};
  }
  int Units(const std::string& spinUp) {
    control_.extra = spinUp;
    const int code = Run(control_, 23);
    if (code != 0) return code;
    return test::ExitCodeOf([&] { config_->CreateSpinUpHRUs(settings_, units_); });
  }
  // Each own cell's unit carries the expected key; one key is one unit; the units are
  // numbered 1, 2, ... in the order of their first cells, where the master grid holds
  // their number.
  void ExpectUnits(const std::function<std::string(int, int)>& key) {
    const GridMatrix unit = Grid("HydrologicResponseUnits");
    const GridMatrix master = Grid("MasterHydrologicResponseUnits");
    ASSERT_NE(unit, nullptr);
    ASSERT_NE(master, nullptr);
    std::map<std::string, int> seen;
    int next = 1;
    ForOwnCells([&](int r, int c) {
      const int id = static_cast<int>(unit[r][c]);
      ASSERT_TRUE(id >= 1 && id < static_cast<int>(units_.size())) << r << "," << c;
      const HydrologicResponseUnit& u = units_[static_cast<std::size_t>(id)];
      EXPECT_EQ(u.key, key(r, c)) << r << "," << c;
      EXPECT_EQ(u.id, id);
      const auto found = seen.find(u.key);
      if (found == seen.end()) {
        EXPECT_EQ(id, next++) << "first cell of a new key at " << r << "," << c;
        EXPECT_EQ(u.row, r);
        EXPECT_EQ(u.column, c);
        EXPECT_EQ(master[r][c], id);
        seen.emplace(u.key, id);
      } else {
        EXPECT_EQ(id, found->second);
        EXPECT_EQ(master[r][c], kNodata);
      }
    });
    EXPECT_EQ(units_.size(), seen.size() + 1);
    EXPECT_EQ(units_[0].id, 0);
  }

  ControlFile control_;
  SpinUpSettings settings_;
  std::vector<HydrologicResponseUnit> units_;
};

TEST_F(SpinUpMpiTest, WithoutSpinUpThereAreNoUnits) {
  for (const char* section : {"", "[SpinUp]\n0\n"}) {
    SCOPED_TRACE(section);
    ASSERT_EQ(Units(section), 0) << Console();
    EXPECT_EQ(settings_.spinUpSwitch, 0);
    EXPECT_EQ(settings_.doTemperaturePreSpinUp, 0);
    EXPECT_EQ(settings_.repeatCount, 0);
    EXPECT_EQ(units_.size(), 1u);
    EXPECT_EQ(Index("HydrologicResponseUnits"), 0);
  }
}

TEST_F(SpinUpMpiTest, ClassesOfSeveralGridsMakeTheKeys) {
  ASSERT_EQ(Units("[SpinUp]\n1 spin up\n1\n3\n2\nelevation_model 100 linear\ndepth 1 linear\n"), 0)
      << Console();
  EXPECT_EQ(settings_.spinUpSwitch, 1);
  EXPECT_EQ(settings_.doTemperaturePreSpinUp, 1);
  EXPECT_EQ(settings_.repeatCount, 3);
  // 1250 / 100 gives class 12, 1380 class 13, depth 3 class 3; without a depth the key
  // holds the elevation class alone.
  ExpectUnits([](int r, int c) {
    const std::string elevation = c <= 3 ? "0012'" : "0013'";
    return r == 2 && (c == 2 || c == 5) ? elevation : elevation + "0003'";
  });
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank_ == 0) {
    // Every process's own numbering, and the whole grid gathered by process 0.
    for (int p = 0; p < size_; ++p) {
      char name[64];
      std::snprintf(name, sizeof name, "All_HydrologicResponseUnits_%03d", p);
      EXPECT_TRUE(std::filesystem::exists(name)) << name;
    }
    const auto whole = test::ReadDoubleGrid("All_HydrologicResponseUnits");
    ASSERT_EQ(whole.size(), 7u);
    for (int r = 1; r <= 6; ++r)
      for (int c = 1; c <= 6; ++c) EXPECT_GE(whole[r][c], 1) << r << "," << c;
    EXPECT_TRUE(std::filesystem::exists("Master_HydrologicResponseUnits"));
  }

  // The square root of 1250 m is 35.36: class 35 for a width of 1; negative values keep
  // their sign: -25 with width 10 is class -3.
  Write("negative.asc", AsciiGrid(shape_, [](int, int) { return -25.0; }));
  control_.standardGrids.push_back("negative.asc negative 0");
  ASSERT_EQ(Units("[SpinUp]\n1\n0\n1\n2\nelevation_model 1 sqrt\nnegative 10 linear\n"), 0)
      << Console();
  ExpectUnits([](int, int c) { return std::string(c <= 3 ? "0035'" : "0037'") + "-003'"; });
}

TEST_F(SpinUpMpiTest, AGivenUnitGridIsRenumberedUnderANameOfItsOwn) {
  // Every row 7 7 3 7 3 9: each process finds 7, 3, 9 in this order in its first row.
  const std::string given = AsciiGrid(shape_, [](int, int c) {
    const double row[7] = {0, 7, 7, 3, 7, 3, 9};
    return row[c];
  });
  Write("hru.asc", given);
  control_.standardGrids.push_back("hru.asc HydrologicResponseUnits 0");
  ASSERT_EQ(Units("[SpinUp]\n1\n0\n2\n0\n"), 0) << Console();
  const GridMatrix unit = Grid("HydrologicResponseUnits");
  const GridMatrix master = Grid("MasterHydrologicResponseUnits");
  const double ids[7] = {0, 1, 1, 2, 1, 2, 3};
  const int firstRow = config_->geometry.FirstOwnRow;
  ForOwnCells([&](int r, int c) {
    EXPECT_EQ(unit[r][c], ids[c]) << r << "," << c;
    const bool first = r == firstRow && (c == 1 || c == 3 || c == 6);
    EXPECT_EQ(master[r][c], first ? ids[c] : kNodata) << r << "," << c;
  });
  ASSERT_EQ(units_.size(), 4u);
  EXPECT_EQ(units_[1].key, "7");
  EXPECT_EQ(units_[2].key, "3");
  EXPECT_EQ(units_[3].key, "9");
  EXPECT_EQ(units_[2].row, firstRow);
  EXPECT_EQ(units_[2].column, 3);
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank_ == 0) {
    EXPECT_EQ(test::ReadFile("hru.asc"), given);  // the input stays as it was
    const auto renumbered = test::ReadDoubleGrid("hru.asc_renumbered");
    ASSERT_EQ(renumbered.size(), 7u);
    for (int r = 1; r <= 6; ++r)
      for (int c = 1; c <= 6; ++c) EXPECT_EQ(renumbered[r][c], ids[c]);
    EXPECT_TRUE(std::filesystem::exists("MasterHydrologicResponseUnits"));
  }
}

TEST_F(SpinUpMpiTest, FaultsOfTheUnitsStopTheRun) {
  Write("huge.asc",
        AsciiGrid(shape_, [](int r, int c) { return r == 4 && c == 2 ? 999999.0 : 1.0; }));
  control_.standardGrids.push_back("huge.asc huge 0");
  struct Case {
    const char* name;
    std::string section;
    int code;
    std::string message;
  } cases[] = {
      {"class width 0", "[SpinUp]\n1\n0\n1\n1\ndepth 0 linear\n", 17,
       "the class width of grid depth in [SpinUp] is 0; it must be greater than 0"},
      {"unknown grid", "[SpinUp]\n1\n0\n1\n1\nslope 10 linear\n", 33,
       "Wether slope, [slope] or slope "},
      {"no unit grid", "[SpinUp]\n1\n0\n1\n0\n", 1030,
       "standard grid with identifier HydrologicResponseUnits not found (Hydrologic Respond "
       "Units, HRU; used for SpinUp mode)"},
      {"repetitions unreadable", "[SpinUp]\n1\n0\nmany\n", 17,
       "error in control file, repeatCnt not found; not found!"},
      {"definition unreadable", "[SpinUp]\n1\n0\n1\n1\ndepth\n", 17,
       "error in control file,  error reading HRU defintions ; not found!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Units(c.section), c.code);
    if (c.code == 33 && rank_ == 0) {
      EXPECT_THAT(Console(), ::testing::HasSubstr(c.message));
    } else if (c.code != 33) {
      ExpectFatal(c.message);
    }
  }
  // 999999 / 100 is class 9999, still allowed; 1000000 / 100 is not.
  EXPECT_EQ(Units("[SpinUp]\n1\n0\n1\n1\nhuge 100 linear\n"), 0) << Console();
  Write("huge.asc",
        AsciiGrid(shape_, [](int r, int c) { return r == 4 && c == 2 ? 1000000.0 : 1.0; }));
  EXPECT_EQ(Units("[SpinUp]\n1\n0\n1\n1\nhuge 100 linear\n"), 1031);
  ExpectFatal(
      "Creating HRUs resulted in a re-classify result of 10000 for grid huge at row=4 and col=2. "
      "Only 10'000 Classes are allowed for each grid. Choose a larger class width or use lg2 "
      "spacing to reduce the amount of HRUs.");
}

}  // namespace
}  // namespace hydmo
