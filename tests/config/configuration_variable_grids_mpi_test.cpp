// Variable grids and the periodic re-reading of standard grids on any number of
// processes: the schedules of the periods, the return of non-persistent grids to their
// base values, and re-read code grids getting table positions like at set-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mpi.h>

#include <functional>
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

class VariableGridsMpiTest : public test::SetUpMpiTest {
 protected:
  void SetUp() override {
    SetUpMpiTest::SetUp();
    WriteZonesWithoutCorners();
  }
  std::string Constant(double value) const {
    return AsciiGrid(shape_, [value](int, int) { return value; });
  }
  // The value all own cells of a grid hold; NaN when they differ.
  double OwnValue(const std::string& name) const {
    const GridMatrix grid = Grid(name);
    double value = 0;
    bool first = true;
    bool same = true;
    ForOwnCells([&](int r, int c) {
      if (first) value = grid[r][c];
      same = same && grid[r][c] == value;
      first = false;
    });
    return same ? value : std::nan("");
  }

  ControlFile control_;
};

TEST_F(VariableGridsMpiTest, VariableGridsAreReadOrCreated) {
  Write("store.asc", AsciiGrid(shape_, [](int r, int c) { return 10.0 * r + c; }));
  control_.variableGrids =
      "[variable_grids]\n2\nstore.asc storage 0 0 (read from its file)\n0\n1\n"
      "created.asc created 0 5\n1\n0\n\n";
  ASSERT_EQ(Run(control_, 8), 0) << Console();
  // Entries after the three region grids of the processes.
  EXPECT_EQ(config_->firstVariableGridIndex, 6);
  EXPECT_EQ(config_->variableGridCount, 2);
  EXPECT_EQ(config_->gridCount, 5);
  EXPECT_EQ(Index("storage"), 6);
  EXPECT_EQ(Index("created"), 7);
  EXPECT_EQ((*table_)[7].writeDigit1, 1);
  const GridMatrix storage = Grid("storage");
  const GridMatrix created = Grid("created");
  ForOwnCells([&](int r, int c) {
    EXPECT_EQ(storage[r][c], 10.0 * r + c);
    EXPECT_EQ(created[r][c], 5.0);
  });
  // Outside the domain a created grid holds nodata on every row a process holds.
  const GridTableEntry& entry = (*table_)[7];
  for (int r = entry.firstRow; r <= entry.lastRow; ++r)
    for (int c : {1, 6}) {
      if (IsCorner(r, c)) {
        EXPECT_EQ(created[r][c], kNodata);
      }
    }

  // None: nothing is registered.
  control_.variableGrids = "[variable_grids]\n0\n\n";
  ASSERT_EQ(Run(control_, 8), 0) << Console();
  EXPECT_EQ(config_->gridCount, 3);
  EXPECT_EQ(config_->firstVariableGridIndex, 0);

  control_.variableGrids =
      "[variable_grids]\n2\nstore.asc storage 0 0\n0\n1\ncreated.asc created\n";
  EXPECT_EQ(Run(control_, 8), 17);
  ExpectFatal(
      "error in control file, \nerror reading file name, identifier, fill code and default value "
      "of variable grid 2 in\n; defaultsnot found!");
}

// One date of the model and the value the periodic grid holds after its step.
struct Step {
  int year, month, day, hour;
  double value;
};

// Steps from a date on, every `hours` hours.
std::vector<Step> Steps(int count, int hours, const std::function<double(int, int, int)>& value) {
  std::vector<Step> steps;
  int day = 1;
  int month = 1;
  int hour = 0;
  const int lengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int i = 0; i < count; ++i) {
    steps.push_back(Step{2001, month, day, hour, value(month, day, hour)});
    hour += hours;
    while (hour >= 24) {
      hour -= 24;
      if (++day > lengths[month]) {
        day = 1;
        ++month;
      }
    }
  }
  return steps;
}

TEST_F(VariableGridsMpiTest, PeriodicGridsAreReadAgainOnTheirSchedule) {
  // Each date-stamped file holds its own number; a re-reading at any other step would
  // look for a file that does not exist and stop the run.
  Write("per.asc", Constant(0));
  Write("per.asc_2001010100", Constant(1));
  Write("per.asc_2001010200", Constant(2));
  Write("per.asc_2001011500", Constant(15));
  Write("per.asc_2001021500", Constant(45));
  struct Case {
    const char* name;
    std::string line;
    std::vector<Step> steps;
  } cases[] = {
      // Hourly steps, once a day: at the first step and at each new day.
      {"1 D 1", "per.asc periodic 0 periodicity = 1 D 1",
       Steps(26, 1, [](int, int day, int) { return day; })},
      {"1 H 1", "per.asc periodic 0 periodicity = 1 H 1",
       Steps(26, 1, [](int, int day, int) { return day; })},
      // Daily steps, on the 15th of each month, not at the first step.
      {"1 M 15", "per.asc periodic 0 periodicity = 1 M 15",
       Steps(60, 24,
             [](int month, int day, int) {
               if (month == 1) return day < 15 ? 0.0 : 15.0;
               return month == 2 && day < 15 ? 15.0 : 45.0;
             })},
      // Not persistent: back to the base values 5 steps after each re-reading.
      {"1 D 1 for 5 steps", "per.asc periodic 0 periodicity = 1 D 1 persistent = 0 5",
       Steps(26, 1, [](int, int day, int hour) { return hour < 5 ? day : 0.0; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control_.standardGrids = {c.line};
    ASSERT_EQ(Run(control_, 8), 0) << Console();
    for (const Step& s : c.steps) {
      SCOPED_TRACE(std::to_string(s.month) + "-" + std::to_string(s.day) + " " +
                   std::to_string(s.hour) + "h");
      ASSERT_EQ(test::ExitCodeOf([&] {
                  config_->UpdatePeriodicGrids({0, s.hour, s.day, s.month, s.year}, 60);
                }),
                0)
          << Console();
      EXPECT_EQ(OwnValue("periodic"), s.value);
    }
  }
}

TEST_F(VariableGridsMpiTest, ReReadCodeGridsGetTablePositions) {
  // Land-use codes 5, 1, 3 are positions 1, 2, 3; soil codes 9, 4 positions 1, 2.
  Write("landuse.asc", Constant(5));
  Write("landuse.asc_2001010100", Constant(1));
  Write("soil.asc", Constant(9));
  Write("soil.asc_2001010100", Constant(4));
  control_.standardGrids = {"landuse.asc landuse 0 periodicity = 1 D 1",
                            "soil.asc soil_types 0 periodicity = 1 D 1",
                            "albedo albedo 0 readcode=0 defaultValue=0.2"};
  ASSERT_EQ(Run(control_), 0) << Console();
  EXPECT_EQ(OwnValue("landuse1"), 1);
  EXPECT_EQ(OwnValue("soil_types"), 1);
  ASSERT_EQ(test::ExitCodeOf([&] {
              config_->UpdatePeriodicGrids({0, 0, 1, 1, 2001}, 60);
            }),
            0)
      << Console();
  EXPECT_EQ(OwnValue("landuse1"), 2);
  EXPECT_EQ(OwnValue("soil_types"), 2);

  // With a multi-layer table the layers follow the re-read grid.
  control_.multiLayer =
      "[multilayer_landuse]\n3\n5 meadow { Landuse_Layers = 5, -9999; }\n"
      "1 field { Landuse_Layers = 1, 5; }\n3 forest { Landuse_Layers = 3, 1; }\n\n";
  Write("landuse.asc_2001010100", Constant(3));
  ASSERT_EQ(Run(control_), 0) << Console();
  EXPECT_EQ(OwnValue("landuse1"), 1);
  EXPECT_EQ(OwnValue("landuse2"), -9999);  // meadow has no second layer
  ASSERT_EQ(test::ExitCodeOf([&] {
              config_->UpdatePeriodicGrids({0, 0, 1, 1, 2001}, 60);
            }),
            0)
      << Console();
  EXPECT_EQ(OwnValue("landuse"), 3);
  EXPECT_EQ(OwnValue("landuse1"), 3);  // land use 3 is position 3
  EXPECT_EQ(OwnValue("landuse2"), 2);  // land use 1 is position 2

  // A re-read code that is not in its table stops the run as at set-up.
  Write("landuse.asc_2001010100", Constant(8));
  control_.multiLayer.clear();
  ASSERT_EQ(Run(control_), 0) << Console();
  EXPECT_EQ(test::ExitCodeOf([&] { config_->UpdatePeriodicGrids({0, 0, 1, 1, 2001}, 60); }), 31);
  ExpectFatal(
      "\n-----------------------------------------------------------------------\nland use 8 "
      "in grid landuse.asc (landuse1)\nis not present in the land use table in the control file "
      "\n-----------------------------------------------------------------------\n\n(cell at row "
      "1, "
      "column 2)");
}

}  // namespace
}  // namespace hydmo
