/*
 * Checks how a ModelComponent registers grids in a GridTable, finds them by name and releases
 * them, and what it prints and which exit code it raises when a name is missing or no entry is
 * free. The fixture attaches one table and one small grid to a fresh object for each test, and the
 * tests drive the table through that object. Searches walk the entries upwards from index 1 and
 * stop at the first free one, so the order of registration and release decides what is found.
 * Messages pile up in console_, which the tests compare as a whole.
 */
#include "core/grid_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/model_component.h"
#include "test_util.h"

namespace hydmo {
namespace {

// Console text that follows each fatal message: the line end and the prefix of the next line. An
// expected text of two messages therefore holds it twice.
constexpr const char* kNext = "\n(mpi-rank  0) ";

class GridTableTest : public test::DiagnosticsTest {
 protected:
  GridTableTest() : DiagnosticsTest() {}
  void SetUp() override {
    // The base goes first, because the object below is built on diag_.
    DiagnosticsTest::SetUp();
    object_ = std::make_unique<ModelComponent>(diag_.get(), "control.intern", false, false, false,
                                               "", "", nullptr, nullptr, nullptr, 0, nullptr);
    object_->SetModuleName("snow_model");
    object_->gridTable = &table_;
    object_->geometry.ncols = 4;
    object_->geometry.nrows = 3;
    grid_ = object_->matrix(1, 3, 1, 4, 3);
  }
  void TearDown() override {
    // Entries may still point to grid_ here; the fixture frees the matrix itself, and
    // unregistering then empties the entries. The object has to live until that loop is done and
    // go before the base tears down the diagnostics it was given.
    object_->FreeMatrix(grid_, 1, 3, 1, 4);
    for (int i = 1; i < kGridTableEntries; ++i) object_->UnregisterGrid(i);
    object_.reset();
    DiagnosticsTest::TearDown();
  }
  // The file name gets ".asc" added, so even an empty name leaves a non-empty file name and the
  // entry counts as taken. With neither grid nor stack the entry is only reserved.
  void Register(int index, const std::string& name, GridMatrix grid = nullptr,
                StackMatrix stack = nullptr, int code = 0) {
    object_->RegisterGrid(index, name + ".asc", grid, stack, 1, name, code, 1, 3);
  }

  std::unique_ptr<ModelComponent> object_;
  GridTable table_;
  GridMatrix grid_ = nullptr;
};

TEST(GridTableEntryTest, EmptyStateAndWriteCodeDigits) {
  GridTable table;
  const GridTableEntry& e = table[500];
  EXPECT_FALSE(e.HasFileName());
  EXPECT_EQ(e.levelCount, 1);
  EXPECT_EQ(e.stepCount, 1.0);
  EXPECT_EQ(e.periodP1, -1);
  EXPECT_EQ(e.periodP2, -1);
  EXPECT_EQ(e.persistentFlag, 1);
  EXPECT_EQ(e.persistenceLength, 1);
  EXPECT_EQ(e.grid, nullptr);
  EXPECT_EQ(table.FirstFreeIndex(), 1);

  // Digits count from the right: 1058 gives digit 1 = 8, digit 2 = 5, digit 3 = 0 and digit 4 = 1.
  // The third digit turns into two flags: 1 sets the minimum, 2 the maximum, 3 both, and 0 or 4
  // neither.
  struct Case {
    int code, d1, d2, d4, minFlag, maxFlag;
  } cases[] = {
      {12341, 1, 4, 2, 1, 1},  // digit 3 = 3: both; five digits cut to the last four
      {200, 0, 0, 0, 0, 1},   {100, 0, 0, 0, 1, 0}, {400, 0, 0, 0, 0, 0},
      {1058, 8, 5, 1, 0, 0},  {0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const WriteCodeDigits d = SplitWriteCode(c.code);
    EXPECT_EQ(d.digit1, c.d1) << c.code;
    EXPECT_EQ(d.digit2, c.d2) << c.code;
    EXPECT_EQ(d.digit4, c.d4) << c.code;
    EXPECT_EQ(d.minFlag, c.minFlag) << c.code;
    EXPECT_EQ(d.maxFlag, c.maxFlag) << c.code;
  }
}

TEST_F(GridTableTest, DenseRegistrationAndSearches) {
  Register(1, "zone", grid_);
  Register(2, "dem", grid_);
  Register(3, "", grid_);  // an empty name is still a registered entry
  Register(4, "temp", grid_);
  EXPECT_EQ(object_->FindGrid("zone", false), 1);
  EXPECT_EQ(object_->FindGrid("temp", false), 4);
  EXPECT_EQ(object_->FindGrid("Temp", false), 0);  // case-sensitive
  EXPECT_EQ(object_->FindGrid("tem", false), 0);   // whole text
  EXPECT_EQ(object_->RequireGrid("temp"), 4);
  EXPECT_EQ(table_.FirstFreeIndex(), 5);

  // An entry holding only a stack ends the search unless grid-less entries are passed.
  StackMatrix stack = object_->Alloc3DMatrix(1, 3, 1, 4, 2, 3);
  Register(5, "soiltemp", nullptr, stack);
  Register(6, "reserved");
  Register(7, "wanted", grid_);
  // The search without grid-less entries ends at entry 5, which has only a stack, and so never
  // reaches 7. RequireGrid below does pass such entries.
  EXPECT_EQ(object_->FindGrid("wanted", false), 0);
  EXPECT_EQ(object_->FindGrid("wanted", true), 7);
  EXPECT_EQ(object_->RequireGrid("wanted"), 7);
  // The order of the arguments decides, not that of the table: "wanted" at 7 wins over "zone" at
  // 1.
  EXPECT_EQ(object_->RequireOneOfThreeGrids("none", "wanted", "zone"), 7);
  EXPECT_EQ(object_->RequireOneOfFourGrids("a", "b", "c", "dem"), 2);

  // Releasing an entry in the middle hides the entries after it.
  object_->UnregisterGrid(3);
  // Entry 4 still holds "temp", but the search ends at the freed entry 3, even when grid-less
  // entries are passed.
  EXPECT_EQ(object_->FindGrid("temp", true), 0);
  EXPECT_EQ(object_->FindGrid("zone", true), 1);
  EXPECT_EQ(table_.FirstFreeIndex(), 3);
  // Indices outside the table are dropped silently; the empty console at the end confirms it.
  object_->UnregisterGrid(1001);  // ignored
  object_->UnregisterGrid(-1);
  object_->Free3DMatrix(stack, 1, 3);
  EXPECT_EQ(console_.str(), "");
}

// The shortest table: the match sits in the first entry and the next one is already free.
TEST_F(GridTableTest, RequireGridFindsEntryOneAlone) {
  Register(1, "zone", grid_);
  EXPECT_EQ(object_->RequireGrid("zone"), 1);
  EXPECT_EQ(object_->FindGrid("zone", false), 1);
}

// Valid indices run from 1 to 999. Both 0 and 1000 are refused with the same message and exit
// code, so the console holds the text twice.
TEST_F(GridTableTest, TableLimits) {
  Register(999, "last", grid_);
  EXPECT_EQ(table_[999].gridName, "last");
  EXPECT_EQ(test::ExitCodeOf([&] { Register(1000, "over", grid_); }, -1), exit_codes::kGridTable);
  EXPECT_EQ(test::ExitCodeOf([&] { Register(0, "zero", grid_); }, -1), exit_codes::kGridTable);
  EXPECT_EQ(console_.str(), std::string("no free grid in memory,(max. 1000)!") + kNext +
                                "no free grid in memory,(max. 1000)!" + kNext);
}

// A sub-model takes its entries one after another, never one that another component holds,
// and a full table ends the run with that sub-model's own words around the table's size.
TEST_F(GridTableTest, FreeEntryFromSkipsTakenEntriesAndNamesAFullTable) {
  Register(1, "zone", grid_);
  Register(2, "a");
  Register(4, "b");
  EXPECT_EQ(object_->FreeEntryFrom(1, "FATAL: full "), 3);
  // The same answer as from 1: the call only looks for a free entry and doesn't reserve it, so a
  // caller has to register before asking again.
  EXPECT_EQ(object_->FreeEntryFrom(3, "FATAL: full "), 3);
  EXPECT_EQ(object_->FreeEntryFrom(4, "FATAL: full "), 5);
  EXPECT_EQ(console_.str(), "");

  // Fills the gaps up to the last index; entry 4 is skipped because "b" already holds it.
  for (int i = 3; i < kGridTableLimit; ++i)
    if (!table_[i].HasFileName()) Register(i, "g" + std::to_string(i));
  EXPECT_EQ(
      test::ExitCodeOf([&] { object_->FreeEntryFrom(1, "FATAL: no free grid left ", "!"); }, -1),
      exit_codes::kGridTable);
  // The "FATAL: " at the start of the caller's text isn't printed; the table's size stands between
  // the opening and the closing text.
  EXPECT_EQ(console_.str(), std::string("no free grid left 1000!") + kNext);
  EXPECT_THAT(test::ReadFile(DiagnosticsFileName()),
              ::testing::HasSubstr("level=\"0\" description= \"no free grid left 1000!"));

  // Without a table nothing is free either; without a closing text the size ends the line.
  object_->gridTable = nullptr;
  EXPECT_EQ(test::ExitCodeOf([&] { object_->FreeEntryFrom(1, "FATAL: no free grid left "); }, -1),
            exit_codes::kGridTable);
  // Put back before TearDown, which unregisters the entries through the object.
  object_->gridTable = &table_;
  EXPECT_EQ(console_.str(),
            std::string("no free grid left 1000!") + kNext + "no free grid left 1000" + kNext);
}

TEST_F(GridTableTest, RegistrationFillsTheEntry) {
  // Code 3310 has digit 1 = 0, digit 2 = 1, digit 3 = 3 and digit 4 = 3, so the sum, minimum,
  // maximum and vegetation grids are all allocated.
  object_->RegisterGrid(1, "out/runoff.asc", grid_, nullptr, 1, "runoff", 3310, 1, 3);
  const GridTableEntry& e = table_[1];
  EXPECT_EQ(e.fileName, "out/runoff.asc");
  EXPECT_EQ(e.outputName, "out/runoff.asc");
  EXPECT_EQ(e.writeDigit1, 0);
  EXPECT_EQ(e.writeDigit2, 1);
  EXPECT_EQ(e.minFlag, 1);
  EXPECT_EQ(e.maxFlag, 1);
  EXPECT_EQ(e.writeDigit4, 3);
  EXPECT_EQ(e.stepCount, 0);
  ASSERT_NE(e.sumGrid, nullptr);
  ASSERT_NE(e.minGrid, nullptr);
  ASSERT_NE(e.maxGrid, nullptr);
  ASSERT_NE(e.vegetationGrid, nullptr);
  // The last cell of the 3 x 4 grid, so the fill must reach the end of the rows.
  EXPECT_EQ(e.sumGrid[3][4], 0.0);  // zero-filled over the entry's rows
  EXPECT_EQ(e.sumFileName, "out/runoff.asc");
  EXPECT_EQ(e.vegetationFileName, "out/runoff.asc");

  // A second registration keeps the first output name.
  object_->RegisterGrid(1, "out/runoff2.asc", grid_, nullptr, 1, "runoff", 0, 1, 3);
  // e is a reference into the table and shows the new registration. Code 0 asks for no sums, so
  // the earlier sum grid is gone.
  EXPECT_EQ(e.fileName, "out/runoff2.asc");
  EXPECT_EQ(e.outputName, "out/runoff.asc");
  EXPECT_EQ(e.sumGrid, nullptr);

  object_->UnregisterGrid(1);
  EXPECT_FALSE(e.HasFileName());
  // A released entry has 0 levels, whereas one never used starts with 1.
  EXPECT_EQ(e.levelCount, 0);
  EXPECT_TRUE(e.outputName.empty());
  EXPECT_EQ(e.grid, nullptr);
}

TEST_F(GridTableTest, MissingGridMessages) {
  Register(1, "zone", grid_);
  EXPECT_EQ(test::ExitCodeOf([&] { object_->RequireGrid("temperature"); }, -1),
            exit_codes::kGridMissing);
  EXPECT_EQ(console_.str(),
            std::string("\n---------------- !!! ERROR !!!  --------------------------\n"
                        "temperature not found in memory,\n"
                        "These data are needed within snow_model \n"
                        "if they are interpolated data, please specify an interpolator for\n"
                        "temperature in the control file or read it in as a standardfile,\n"
                        "-----------------------------------------------------------\n") +
                kNext);

  const std::string head =
      "\n---------------- !!! ERROR !!!  ------------------------------------\nWether ";
  struct Case {
    int count;
    std::string list;
  } cases[] = {{3, "a, b or c"}, {4, "a, b, c or d"}};
  for (const Case& c : cases) {
    // Each case compares the whole console, so the text of the message before it has to go first.
    console_.str("");
    const int code = test::ExitCodeOf(
        [&] {
          if (c.count == 3) object_->RequireOneOfThreeGrids("a", "b", "c");
          if (c.count == 4) object_->RequireOneOfFourGrids("a", "b", "c", "d");
        },
        -1);
    EXPECT_EQ(code, exit_codes::kGridMissing);
    EXPECT_EQ(console_.str(),
              head + c.list +
                  " \nwhere found in memory,\n"
                  "One of these data sets has to be present within snow_model \n"
                  "If the data are to be interpolated, please specify an interpolatior for\n" +
                  c.list +
                  " in the control file,\n"
                  "or read it as a standard grid \n"
                  "-----------------------------------------------------------------------\n" +
                  kNext);
  }
}

}  // namespace
}  // namespace hydmo
