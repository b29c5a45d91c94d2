/*
 * Samples grid cells at points listed in a control file and checks the text series that come out.
 * The tests write a [special_output] section, build a SpecialOutput from it and compare its error
 * code, its console text or the lines of its file. The grids are shared through the grid table, so
 * a test changes a cell in place and the next SampleStep must see the new value. Sub-steps are
 * sampled first, with true and a number from 1, and the step itself after them with false and 0.
 * Rows stay in a buffer until it is full or FlushFiles or ReleaseModule is called, so a file is
 * read only after one of these.
 */
#include "core/special_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "sub_model_context_builder.h"
#include "test_util.h"

namespace hydmo {
namespace {

using ::testing::HasSubstr;

// Owns the grids, the table that points to them and the context that points to the table; special_
// works on all of them and so must go first at the end of a test.
class SpecialOutputTest : public test::DiagnosticsTest {
 protected:
  SpecialOutputTest() : DiagnosticsTest() {}

  static constexpr int kRows = 3;
  static constexpr int kCols = 4;
  // Lower left corner of the domain. With 3 rows and 4 columns of 100 the grid spans x from 1000
  // to 1400 and y from 2000 to 2300, and row 1 is the northern one (y from 2200).
  static constexpr double kX = 1000;
  static constexpr double kY = 2000;
  static constexpr double kCell = 100;

  void SetUp() override {
    DiagnosticsTest::SetUp();

    zones_ = Grid("zonegrid", [](int, int) { return 1.0; });
    // The value tells the cell: row 3, column 2 holds 32, so a swap of row and column shows up in
    // the output.
    temperature_ = Grid("temperature", [](int r, int c) { return 10.0 * r + c; });
    directflow_ = Grid("directflow", [](int, int) { return 0.0; });
    stack_ = memory_.Alloc3DMatrix(1, kRows, 1, kCols, 2, kRows);
    // Level, row and column can be read from the value: level 1, row 2, column 3 holds 123. Level
    // 0 is filled too, although the entities ask for levels 1 and 2 only.
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        for (int k = 0; k <= 2; ++k) stack_[r][c][k] = 100.0 * k + 10.0 * r + c;
    // The stack is entered by hand, with its level count, as entry 4 behind the three plain grids.
    GridTableEntry& e = table_[++entries_];
    e.fileName = e.gridName = "soil_moisture";
    e.hasFileName = true;
    e.stack = stack_;
    e.levelCount = 2;

    ctx_ = test::SubModelContextBuilder(diag_.get(), &table_, dir_.string() + "/")
               .Grid(test::WholeGridGeometry(kRows, kCols, kX, kY, kCell, -9999))
               .Zones(zoneIndex_, nullptr, 1);
  }
  void TearDown() override {
    // The sub-model goes before the grids it samples, and the diagnostics of the base class go
    // last. The bounds given when freeing are those used when allocating.
    special_.reset();
    for (GridMatrix g : grids_) memory_.FreeMatrix(g, 1, kRows, 1, kCols);
    memory_.Free3DMatrix(stack_, 1, kRows);
    DiagnosticsTest::TearDown();
  }

  template <class F>
  GridMatrix Grid(const std::string& name, F value) {
    GridMatrix g = memory_.matrix(1, kRows, 1, kCols, kRows);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) g[r][c] = value(r, c);
    // Counting up before use leaves entry 0 of the table free; index 0 is what an entity reports
    // when its grid is not found.
    test::RegisterNamedGrid(table_[++entries_], name, g);
    grids_.push_back(g);
    return g;
  }

  // Builds the sub-model from a [special_output] section with the given file blocks.
  int Make(const std::string& blocks, int numfiles = 1, int substeps = 1) {
    // The stream is a temporary that closes at the end of this statement, so the section is
    // completely on disk before the constructor reads it.
    std::ofstream(ctx_.controlFileName, std::ios::binary)
        << "[special_output]\n1\n60\nnumfiles = " << numfiles << ";\n"
        << blocks << "\n[next_section]\n";
    // Starts at a value that no test expects, so a constructor that leaves it unset is noticed.
    int error = -1;
    special_ = std::make_unique<SpecialOutput>(ctx_, substeps, error);
    return error;
  }
  static std::string Block(const std::string& file, const std::string& entities) {
    return "file {\nheader = my_series;\nfilename = " + file + ";\n" + entities + "}\n";
  }
  // The lists are passed on as text, with blanks or commas between the numbers, so that tests can
  // also hand in wrong ones. An empty level leaves out the Level line, as plain grids need.
  static std::string Entity(const std::string& id, const std::string& symbol, const std::string& x,
                            const std::string& y, const std::string& level = "") {
    std::string text = "entity {\nID = " + id + ";\nSymbol = " + symbol + ";\nXcoords = " + x +
                       ";\nYcoords = " + y + ";\n";
    if (!level.empty()) text += "Level = " + level + ";\n";
    return text + "}\n";
  }

  GridAllocator memory_;
  std::vector<GridMatrix> grids_;
  GridMatrix zones_ = nullptr;
  GridMatrix temperature_ = nullptr;
  GridMatrix directflow_ = nullptr;
  StackMatrix stack_ = nullptr;
  int entries_ = 0;
  GridTable table_;
  int zoneIndex_[2] = {0, 1};
  SubModelContext ctx_;
  std::unique_ptr<SpecialOutput> special_;
};

TEST_F(SpecialOutputTest, WritesHeadersAndOneRowPerStep) {
  ASSERT_EQ(
      Make(Block("series.txt", Entity("temperature", "T", "1050, 1150, 1350", "2250, 2050, 2000") +
                                   Entity("soil_moisture", "SM", "1250 1350", "2150 2150", "1 2"))),
      0);
  ASSERT_EQ(special_->Files().size(), 1u);
  SpecialOutputFile& file = *special_->Files()[0];
  EXPECT_EQ(file.PointCount(), 5);
  EXPECT_EQ(file.FileName(), dir_.string() + "/series.txt");
  EXPECT_EQ(special_->controlFile, nullptr);

  for (int hour = 1; hour <= 2; ++hour) {
    // Only cell 1/1 changes, so the first value column must equal the hour; sampling that kept the
    // first value would fail in the second row.
    temperature_[1][1] = hour;  // changes between the steps
    special_->SampleStep({30, hour, 2, 1, 2001}, false, 0);
  }
  special_->ReleaseModule();

  const std::vector<std::string> lines = test::ReadLines(dir_ / "series.txt");
  ASSERT_EQ(lines.size(), 5u);
  // The first header line names each column by symbol, column, row and, for a stack, level. The
  // point 1150/2050 lies in column 2 and row 3, hence T/2/3; the third line repeats the columns
  // with the coordinates.
  EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH\tT/1/1\tT/2/3\tT/4/3\tSM/3/2/1\tSM/4/2/2");
  EXPECT_EQ(lines[1], "my_series");
  EXPECT_EQ(
      lines[2],
      "YY\tMM\tDD\tHH\tT/1050/2250\tT/1150/2050\tT/1350/2000\tSM/1250/2150/1\tSM/1350/2150/2");
  // For hour 1 this gives 2001, 1, 2, 1 for the date and then 1, 32, 34, 123 and 224. The stack is
  // indexed by row, column and level, while the header puts the column first.
  auto row = [&](int hour) {
    std::ostringstream s;
    s << "2001\t1\t2\t" << hour << "\t" << hour << "\t" << temperature_[3][2] << "\t"
      << temperature_[3][4] << "\t" << stack_[2][3][1] << "\t" << stack_[2][4][2];
    return s.str();
  };
  EXPECT_EQ(lines[3], row(1));
  EXPECT_EQ(lines[4], row(2));
  EXPECT_NE(Console().find("(112 of 2097152 buffer-bytes)"), std::string::npos);  // (5 + 2) * 2 * 8
}

TEST_F(SpecialOutputTest, FluxesAreSummedOverTheSubSteps) {
  ASSERT_EQ(Make(Block("flux.txt", Entity("directflow", "Q", "1150", "2150") +
                                       Entity("temperature", "T", "1150", "2150") +
                                       Entity("no_such_grid", "N", "1150", "2150")),
                 1, 4),
            0);
  // Being a flux depends on the grid name and on the run having sub-steps: directflow is one here
  // with four of them, temperature is not.
  const auto& entities = special_->Files()[0]->Entities();
  EXPECT_TRUE(entities[0]->IsFlux());
  EXPECT_FALSE(entities[1]->IsFlux());
  EXPECT_EQ(entities[2]->GridIndex(), 0);
  double expectedSum = 0;
  // The flux adds up to 0.5 + 1 + 1.5 + 2 = 5. The temperatures 101 to 104 set here must not reach
  // the file.
  for (int k = 1; k <= 4; ++k) {
    directflow_[2][2] = 0.5 * k;
    temperature_[2][2] = 100 + k;
    expectedSum += 0.5 * k;
    special_->SampleStep({0, 5, 1, 1, 2001}, true, k);
  }
  temperature_[2][2] = 7.25;  // the value at the end of the step counts
  special_->SampleStep({0, 5, 1, 1, 2001}, false, 0);
  special_->FlushFiles();
  const std::vector<std::string> lines = test::ReadLines(dir_ / "flux.txt");
  ASSERT_EQ(lines.size(), 4u);
  std::ostringstream want;
  want << "2001\t1\t1\t5\t" << expectedSum << "\t7.25\t-9999";
  EXPECT_EQ(lines[3], want.str());
}

TEST_F(SpecialOutputTest, WithoutSubStepsFluxNamesAreSampledAtTheStep) {
  // With a single sub-step there is nothing to sum, so the value 3 found at the step is written as
  // it is.
  ASSERT_EQ(Make(Block("plain.txt", Entity("directflow", "Q", "1150", "2150")), 1, 1), 0);
  EXPECT_FALSE(special_->Files()[0]->Entities()[0]->IsFlux());
  directflow_[2][2] = 3;
  special_->SampleStep({0, 5, 1, 1, 2001}, false, 0);
  special_->FlushFiles();
  EXPECT_EQ(test::ReadLines(dir_ / "plain.txt")[3], "2001\t1\t1\t5\t3");
}

// A grid that no sub-model of the run computes (one switched off, a re-route) is a
// WARNING at set-up naming the file and the grid; a file of such grids only is not made.
TEST_F(SpecialOutputTest, GridsTheRunDoesNotComputeAreAWarningAndAFileOfOnlyThoseIsNotMade) {
  ASSERT_EQ(Make(Block("mixed.txt", Entity("temperature", "T", "1150", "2150") +
                                        Entity("snow_storage_total", "S", "1150", "2150")) +
                     Block("none.txt", Entity("snow_storage_total", "S", "1150", "2150") +
                                           Entity("Soil_Temperature_Stack", "TS", "1150", "2150")),
                 2),
            0);
  EXPECT_THAT(Console(), HasSubstr("special output file " + dir_.string() +
                                   "/mixed.txt: snow_storage_total is not computed in this run"));
  EXPECT_THAT(Console(), HasSubstr("the columns of this entity hold -9999"));
  EXPECT_THAT(Console(), HasSubstr("special output file " + dir_.string() +
                                   "/none.txt is not written: none of its grids "
                                   "(snow_storage_total, Soil_Temperature_Stack) is computed "
                                   "in this run"));
  // A file that is not made keeps its place in Files(), so the indices still follow the control
  // file.
  EXPECT_TRUE(special_->Files()[0]->IsWritten());
  EXPECT_FALSE(special_->Files()[1]->IsWritten());
  temperature_[2][2] = 4.5;
  special_->SampleStep({0, 5, 1, 1, 2001}, false, 0);
  special_->ReleaseModule();
  const std::vector<std::string> lines = test::ReadLines(dir_ / "mixed.txt");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "2001\t1\t1\t5\t4.5\t-9999");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "none.txt"));
}

TEST_F(SpecialOutputTest, PointsOnCellEdges) {
  // It follows that x may lie above 1000 up to and including 1400, and y from 2000 up to but not
  // including 2300.
  ASSERT_EQ(Make(Block("edges.txt", Entity("temperature", "T", "1100.0 1400", "2000 2299.9"))), 0);
  const SpecialOutputEntity& e = *special_->Files()[0]->Entities()[0];
  // A western edge belongs to the cell to the west; a southern edge to the cell itself.
  EXPECT_EQ(e.GetColumns(), (std::vector<int>{1, 4}));
  EXPECT_EQ(e.GetRows(), (std::vector<int>{3, 1}));
}

TEST_F(SpecialOutputTest, ConstructionErrors) {
  struct Case {
    std::string blocks;
    int code;
    std::string message;
  };
  // Code 1007 stands for both a wrong number of levels and a file that cannot be opened, so the
  // message has to tell them apart. Points are counted from 0 in the messages. An empty message
  // matches any console text, which leaves only the code to check.
  const Case cases[] = {
      {Block("a.txt", Entity("temperature", "T", "1150 1250", "2150")), 1006,
       "count of X coordinates dos not match the number of Y coordinates for entity temperature"},
      {Block("a.txt", Entity("soil_moisture", "S", "1150 1250", "2150 2150", "1")), 1007,
       "number of levels dos not match the number of X and Y coordinates for entity "
       "soil_moisture. EIther each point has a level or none has."},
      {Block("a.txt", Entity("temperature", "T", "1000", "2150")), 1008,
       "x-coordinate 1000, defined as point 0 for entity temperature, is located outside the "
       "actual grid."},
      {Block("a.txt", Entity("temperature", "T", "1150 1450", "2150 2150")), 1008,
       "x-coordinate 1450, defined as point 1"},
      {Block("a.txt", Entity("temperature", "T", "1150", "1999")), 1008, "y-coordinate 1999"},
      {Block("a.txt", Entity("temperature", "T", "1150", "2300")), 1008, "y-coordinate 2300"},
      {Block("no_dir/a.txt", Entity("temperature", "T", "1150", "2150")), 1007,
       "error opening file for special output of file"},
      {"file {\nfilename = a.txt;\n" + Entity("temperature", "T", "1150", "2150") + "}\n", 104, ""},
      {Block("a.txt", "entity {\nSymbol = T;\nXcoords = 1150;\nYcoords = 2150;\n}\n"), 104, ""},
      // A coordinate is one number as a whole: "1150x" was taken as 1150.
      {Block("a.txt", Entity("temperature", "T", "1150x", "2150")), 104,
       "Error in section [special_output]: the value \"1150x\" of Xcoords is not a decimal "
       "number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocks);
    console_.str("");
    EXPECT_EQ(Make(c.blocks), c.code);
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
  }
  // Without "numfiles".
  std::ofstream(ctx_.controlFileName, std::ios::binary) << "[special_output]\n1\n60\n\n";
  int error = 0;
  SpecialOutput missing(ctx_, 1, error);
  EXPECT_EQ(error, exit_codes::kSpecialOutputException);
}

TEST_F(SpecialOutputTest, SwitchedOffOrMissingSectionWritesNothing) {
  std::ofstream(ctx_.controlFileName, std::ios::binary) << "[special_output]\n0\n60\n";
  int error = -1;
  SpecialOutput off(ctx_, 1, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(off.IsActive(), 0);
  // The calls of a run are made for a switched-off sub-model too and have to return without harm.
  off.SampleStep({0, 1, 1, 1, 2001}, false, 0);
  off.FlushFiles();

  std::ofstream(ctx_.controlFileName, std::ios::binary) << "[snow_model]\n1\n60\n";
  SpecialOutput absent(ctx_, 1, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(absent.IsActive(), 0);
}

TEST_F(SpecialOutputTest, FileNamesWithADriveAreKept) {
  ctx_.outputDirectory = dir_.string() + "/";
  const std::string name = "Q:\\special_output_test_drive.txt";
  EXPECT_EQ(Make(Block(name, Entity("temperature", "T", "1150", "2150"))), 0);
  EXPECT_EQ(special_->Files()[0]->FileName(), name);
  // The name was not put below the test directory, so the file made under it has to be removed
  // here.
  std::filesystem::remove(name);
}

TEST_F(SpecialOutputTest, TwoFilesAndAFullBufferIsWrittenAtTheStep) {
  const std::string ten = "1050 1150 1250 1350 1050 1150 1250 1350 1050 1150";
  const std::string tenY = "2050 2050 2050 2050 2150 2150 2150 2150 2250 2250";
  ASSERT_EQ(Make(Block("ten.txt", Entity("temperature", "T", ten, tenY)) +
                     Block("one.txt", Entity("temperature", "T", "1050", "2050")),
                 2),
            0);
  ASSERT_EQ(special_->Files().size(), 2u);
  SpecialOutputFile& file = *special_->Files()[0];
  // A row of ten values takes 104 bytes, so 2097152 / 104 = 20164 whole rows fit and the last 96
  // bytes stay unused.
  EXPECT_EQ(file.Capacity(), 2097152 / 104);
  for (int step = 1; step <= file.Capacity(); ++step)
    special_->SampleStep({0, step % 24, 1, 1, 2001}, false, 0);
  EXPECT_EQ(file.RowCount(), 0);  // written when full
  // Nothing was flushed by hand: the step that filled the buffer wrote the rows below the three
  // header lines.
  EXPECT_EQ(test::ReadLines(dir_ / "ten.txt").size(), 3u + file.Capacity());
  special_->SampleStep({0, 1, 2, 1, 2001}, false, 0);
  EXPECT_EQ(file.RowCount(), 1);
}

TEST_F(SpecialOutputTest, AppendFailureIsFatal) {
  ASSERT_EQ(Make(Block("gone.txt", Entity("temperature", "T", "1150", "2150"))), 0);
  // Leaves one row in the buffer, so that the flush below has something to append.
  special_->SampleStep({0, 1, 1, 1, 2001}, false, 0);
  // The output file has become a directory.
  std::filesystem::remove(dir_ / "gone.txt");
  // Removing the file would not be enough, since opening for appending creates a missing file; a
  // directory of that name makes the opening fail.
  std::filesystem::create_directory(dir_ / "gone.txt");
  try {
    special_->FlushFiles();
    ADD_FAILURE() << "no exit code";
  } catch (const ExitCode& e) {
    EXPECT_EQ(e.code, exit_codes::kSpecialOutputOpen);
  }
  EXPECT_NE(Console().find("error opening file " + dir_.string() + "/gone.txt"), std::string::npos);
}

}  // namespace
}  // namespace hydmo
