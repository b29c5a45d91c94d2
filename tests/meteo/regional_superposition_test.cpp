// Regional superposition on a grid of two rows and three columns with the regions 10 and
// 20: the weighted sums of one step, the output grid, its statistics and the bad blocks.
#include "meteo/regional_superposition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/exit_code.h"
#include "core/grid_table.h"
#include "meteo/one_zone_fixture.h"
#include "test_util.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each test writes a control file section, builds the model from it over a small set of registered
// grids and compares results or failures with values worked out by hand. The fixture fills the
// grid table, the region ranks and the run context; Build then constructs the model and turns a
// fatal exit into a return code, so failing input can be checked like any other result. The
// control file must be written before Build, because the constructor does the parsing. The tests
// share the table, so a registered output grid shows up there under the instance name as well as
// in the instance itself.
constexpr double kNodata = -9999;
constexpr int kRows = 2;
constexpr int kCols = 3;

// Cell (2, 3) lies outside the zones. Region layers (code/transition weight):
//
//   row 1:  20/1.0          10/0.7 + 20/0.3   10/1.0
//   row 2:  10/1.0          15/1.0 (no region) outside
//
// in1 = r + c, in2 = 10·c; in1 is nodata at (2, 1).
class SuperpositionTest : public OneZoneGridTest<kRows, kCols> {
 protected:
  // The grids have to be registered before a test calls Build, as the entities name their inputs
  // and a name that is not in the table ends construction with code 33. The lambdas receive rows
  // and columns counted from 1.
  void SetUp() override {
    DiagnosticsTest::SetUp();
    AddGrid("zonegrid", [](int r, int c) { return r == 2 && c == 3 ? kNodata : 1.0; });
    AddGrid("RelCellArea", [](int, int) { return 1.0; });
    // The local array counts from 0, hence the r - 1 and c - 1. Code 15 is a number within the
    // rank array but has no rank, which separates "no region" from "outside the zones" at (2, 3).
    AddGrid("regression_regions", [](int r, int c) {
      const double codes[2][3] = {{20, 10, 10}, {10, 15, kNodata}};
      return codes[r - 1][c - 1];
    });
    AddGrid("regression_weights1", [](int r, int c) { return r == 1 && c == 2 ? 0.7 : 1.0; });
    // Only (1, 2) has a second layer. Elsewhere region 0 with weight 0 adds nothing, so those
    // cells depend on the first layer alone; at (1, 2) the weights 0.7 and 0.3 add up to 1.
    AddGrid("regression_regions2", [](int r, int c) { return r == 1 && c == 2 ? 20.0 : 0.0; });
    AddGrid("regression_weights2", [](int r, int c) { return r == 1 && c == 2 ? 0.3 : 0.0; });
    AddGrid("in1", [](int r, int c) { return r == 2 && c == 1 ? kNodata : r + c; });
    AddGrid("in2", [](int, int c) { return 10.0 * c; });
    records_[1].relativeArea = 1;
    // Indexed directly by region code: 31 entries cover the codes 0 to 30, matching the largest
    // code 30 that Build passes. Rank 0 means no region; 10 and 20 get the ranks 1 and 2 in
    // ascending order of code, the order the region lists must follow. Raising the largest code in
    // Build needs a longer array here.
    ranks_.assign(31, 0);
    ranks_[10] = 1;
    ranks_[20] = 2;
    SetUpContext(1000, kNodata);
    context_.writeAscii = true;
    context_.startDate = ModelDate{0, 0, 1, 1, 2001};
    context_.endDate = ModelDate{0, 0, 31, 12, 2001};
    context_.modelTimeStep = 1440;
  }
  // The model goes first, while the context and the grids it was built on still exist; the base
  // class is torn down last.
  void TearDown() override {
    model_.reset();
    FreeGrids();
    DiagnosticsTest::TearDown();
  }

  // The leading [other] section makes the reader search for its own heading instead of finding it
  // at the top. The switch and the step length 1440, equal to modelTimeStep, come before the tail,
  // so a tail starts at NumberOfEntities.
  void WriteSection(const std::string& tail, int moduleSwitch = 1) const {
    WriteFile(context_.controlFileName, "[other]\n1\n[RegionalSuperposition]\n" +
                                            std::to_string(moduleSwitch) + "\n1440\n" + tail);
  }

  // Returns 0 when construction succeeds, otherwise the exit code. The error starts at -1 so that
  // the check for 0 proves the constructor set it. After a fatal exit the assignment never happens
  // and model_ keeps what it held before, so only use it after a result of 0.
  int Build(int regionCount = 2) {
    int error = -1;
    const int thrown = ExitCodeOf([&] {
      model_ = std::make_unique<RegionalSuperposition>(error, context_, nullptr, 200, regionCount,
                                                       30, ranks_.data());
    });
    if (thrown == 0) {
      EXPECT_EQ(error, 0);
    }
    return thrown;
  }

  // The same message is expected twice: as plain text on the console, and in the diagnostics file
  // as a level 0 entry in its escaped form.
  void ExpectFatal(const std::string& text) const {
    EXPECT_THAT(Console(), HasSubstr(text));
    EXPECT_THAT(ReadFile(DiagnosticsFileName()),
                HasSubstr("level=\"0\" description= \"" + DiagnosticsStream::EscapeForFile(text)));
  }

  // A member, because Build hands its raw pointer to the model. Resizing it while a model exists
  // could move the data.
  std::vector<int> ranks_;
  std::unique_ptr<RegionalSuperposition> model_;
};

// Entity in1 with weights 0.5 (region 10) and 2 (region 20), in2 with 1 and 3, written
// over several lines.
const char* const kBlock =
    "NumberOfEntities = 1;\n"
    "snowfactor {\n"
    "  entityinputgrid = in1; regions = 10, 20; weights = 0.5 2;\n"
    "  entityinputgrid = in2;\n  regions = 10\t20;\n  weights = 1,3;\n"
    "  outputtable = snowfactor.txt; outputgrid = snowfactor.asc; writecode = 1;\n"
    "  statcode = 1001;\n"
    "}\n";

// Covers one instance from parsing to release. The order matters: the step fills the output grid,
// WriteOutputs follows it, and the statistics file is read only after FlushStatistics.
TEST_F(SuperpositionTest, WeightedSumsPerRegionLayer) {
  WriteSection(kBlock);
  ASSERT_EQ(Build(), 0) << Console();
  ASSERT_EQ(model_->GetInstanceCount(), 1);
  const Superposition& s = model_->GetInstance(0);
  EXPECT_EQ(s.GetName(), "snowfactor");
  ASSERT_EQ(s.GetEntities().size(), 2u);
  EXPECT_EQ(s.GetEntities()[1].inputName, "in2");
  EXPECT_EQ(s.GetEntities()[1].weights, (std::vector<double>{1, 3}));
  EXPECT_EQ(model_->controlFile, nullptr);

  model_->RunTimeStep({0, 0, 31, 12, 2001});
  const GridMatrix out = s.GetOutputGrid();
  // (1,1) inside region 20: 2·2 + 3·10 = 34.
  EXPECT_NEAR(out[1][1], 34, 1e-12);
  // (1,2) at the border: 0.7·(0.5·3 + 1·20) + 0.3·(2·3 + 3·20) = 15.05 + 19.8 = 34.85.
  EXPECT_NEAR(out[1][2], 34.85, 1e-12);
  // (1,3) region 10: 0.5·4 + 1·30 = 32.
  EXPECT_NEAR(out[1][3], 32, 1e-12);
  // (2,1): an input without a value.
  EXPECT_EQ(out[2][1], kNodata);
  // (2,2): code 15 is no region of the grid: nothing added.
  EXPECT_EQ(out[2][2], 0);
  // Both inputs have values here, 5 and 30, so the nodata comes from the zone grid. At (2, 2) the
  // inputs are also valid, yet the result is 0 and that cell still counts in the zone mean.
  EXPECT_EQ(out[2][3], kNodata);

  // Found by the instance name, its file name from outputgrid.
  const int index = table_.FirstFreeIndex(1) - 1;
  // The fixture fills the table from the front, so the entry before the first free one is the grid
  // the model added last.
  EXPECT_EQ(index, s.GetOutputIndex());
  EXPECT_EQ(table_[index].gridName, "snowfactor");
  // Compares pointers: the table entry and the instance share one matrix.
  EXPECT_EQ(table_[index].grid, out);
  EXPECT_EQ(s.GetOutputFileName(), "snowfactor.asc");

  // Write code 1 writes every step; the zone mean of the valid cells:
  // (34 + 34.85 + 32 + 0) / 4 = 25.2125.
  model_->WriteOutputs();
  EXPECT_TRUE(std::filesystem::exists(Path("snowfactor.asc"))) << Console();
  model_->FlushStatistics();
  EXPECT_THAT(ReadFile(Path("snowfactor.txt")), HasSubstr("25.2125"));
  EXPECT_THAT(ReadFile(Path("snowfactor.txt")), HasSubstr("snowfactor"));

  model_->ReleaseModule();
  // Releasing clears the pointer in the table, so out must not be read from here on. The index was
  // saved earlier for this check.
  EXPECT_EQ(table_[index].grid, nullptr);
}

// With the switch at 0 the missing NumberOfEntities is no error, and the calls of a normal run
// must pass without any instance.
TEST_F(SuperpositionTest, SwitchZeroReadsNothingMore) {
  WriteSection("", 0);
  ASSERT_EQ(Build(), 0);
  EXPECT_EQ(model_->IsActive(), 0);
  EXPECT_EQ(model_->controlFile, nullptr);
  model_->RunTimeStep({0, 0, 1, 1, 2001});
  model_->WriteOutputs();
  model_->FlushStatistics();
  EXPECT_EQ(model_->GetInstanceCount(), 0);
  EXPECT_THAT(Console(), Not(HasSubstr("FATAL")));
}

TEST_F(SuperpositionTest, MissingSection) {
  WriteFile(context_.controlFileName, "[other]\n1\n");
  EXPECT_EQ(Build(), 17);
  ExpectFatal("error in control file, [RegionalSuperposition]; (EOF)not found!");
}

struct BadBlockCase {
  const char* name;
  std::string tail;
  int code;
  std::string message;
};

// The default outputs end with the closing brace of the instance. A caller that passes its own
// must supply that brace too.
std::string Block(const std::string& entities,
                  const std::string& outputs =
                      "outputgrid = o.asc; writecode = 0; outputtable = "
                      "o.txt; statcode = 0;\n}\n") {
  return "NumberOfEntities = 1;\nsf {\n" + entities + outputs;
}

const std::string kRegionHead =
    "\nerror reading regions in RegionalSuperposition entity: sf, inputgrid in1";

TEST_F(SuperpositionTest, BadBlocks) {
  // Each case breaks one rule. Code 133 stands for a keyword or value that cannot be read, 134 for
  // the region list, 135 for the weight count and 33 for an input grid that is not registered. The
  // codes 25, 40000 and -1 differ in kind: 25 has an entry in ranks_ but rank 0, while the other
  // two lie outside the array and must be refused before any lookup.
  const BadBlockCase cases[] = {
      {"NoNumberOfEntities", "Entities = 1;\n", 133,
       "could not read \"NumberOfEntities\" keyword in section [RegionalSuperposition]\n\n"},
      {"RegionCount", Block("entityinputgrid = in1; regions = 10; weights = 1;\n"), 134,
       kRegionHead + "\nThe number of regions here (1) does not equal the number of\nregions in "
                     "the regiongrid (2)\n"},
      {"RegionOrder", Block("entityinputgrid = in1; regions = 20 10; weights = 1 2;\n"), 134,
       kRegionHead + "\nregion on position 1 in the region list should have value 10\nbut was "
                     "read as 20\nAll regions must be listet in ascending order here\nregardless "
                     "of their actual weight for this superposition instance\n"},
      {"RegionNotInTheGrid", Block("entityinputgrid = in1; regions = 10 25; weights = 1 2;\n"), 134,
       kRegionHead + "\nregion on position 2 was read as 25\nThere is now region with this code "
                     "in the region grid\n\nOnly the region codes from the region grid must be "
                     "listet in ascending order here\nregardless of their actual weight for this "
                     "superposition instance\n"},
      {"RegionAboveTheLargestCode",
       Block("entityinputgrid = in1; regions = 10 40000; weights = 1 2;\n"), 134,
       kRegionHead + "\nregion on position 2 was read as 40000\n"},
      {"NegativeRegion", Block("entityinputgrid = in1; regions = -1 20; weights = 1 2;\n"), 134,
       kRegionHead + "\nregion on position 1 was read as -1\n"},
      {"WeightCount", Block("entityinputgrid = in1; regions = 10 20; weights = 1 2 3;\n"), 135,
       "\nerror reading weights for regions in RegionalSuperposition entity: sf, inputgrid "
       "in1\nThe number of regions (2) does not equal the number of weights (3)\n"},
      {"EntityGridMissing", Block("entityinputgrid = nowhere; regions = 10 20; weights = 1 2;\n"),
       33, "nowhere not found in memory"},
      {"WeightsKeyMissing", Block("entityinputgrid = in1; regions = 10 20;\n"), 133,
       "could not read \"weights\" keyword in section [RegionalSuperposition] of instance sf"},
      {"RegionsWithoutEquals", Block("entityinputgrid = in1; regions 10 20; weights = 1 2;\n"), 133,
       "could not read \"regions\" keyword in section [RegionalSuperposition] of instance sf"},
      {"UnreadableWeight", Block("entityinputgrid = in1; regions = 10 20; weights = 1 x;\n"), 133,
       "could not read \"weights\" keyword"},
      {"StatcodeMissing",
       Block("entityinputgrid = in1; regions = 10 20; weights = 1 2;\n",
             "outputgrid = o.asc; writecode = 0; outputtable = o.txt;\n}\n"),
       133,
       "could not read \"statcode\" keyword in section [RegionalSuperposition] of instance sf"},
      {"FileEndsBeforeTheBrace", "NumberOfEntities = 1;\nsf {\nentityinputgrid = in1;\n", 133,
       "could not read \"}\" keyword in section [RegionalSuperposition] of instance sf"},
      {"FewerBlocksThanAnnounced",
       "NumberOfEntities = 2;\nsf { outputgrid = o.asc; writecode = "
       "0; outputtable = o.txt; statcode = 0; }\n",
       133, "could not read \"{\" keyword in section [RegionalSuperposition]"},
  };
  for (const BadBlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Without emptying the console, a message left by an earlier case could satisfy this one.
    console_.str("");
    WriteSection(c.tail);
    EXPECT_EQ(Build(), c.code);
    EXPECT_THAT(Console(), HasSubstr(c.message));
    // Nothing of the failed instance stays registered.
    EXPECT_EQ(table_.FirstFreeIndex(1), static_cast<int>(grids_.size()) + 1);
  }
}

// Fewer weights than regions, the opposite of the WeightCount case, and here the diagnostics file
// is checked as well as the console.
TEST_F(SuperpositionTest, RegionFailuresAreFatalEntries) {
  WriteSection(Block("entityinputgrid = in1; regions = 10 20; weights = 1;\n"));
  EXPECT_EQ(Build(), 135);
  ExpectFatal(
      "\nerror reading weights for regions in RegionalSuperposition entity: sf, inputgrid "
      "in1\nThe number of regions (2) does not equal the number of weights (1)\n");
}

TEST_F(SuperpositionTest, NoFreeGridEntry) {
  // Marks the entries behind the fixture's grids up to 999, the last index of a table of 1000, as
  // taken. The block itself is valid, so the lack of an entry for the output grid is what ends
  // construction with code 12.
  for (int i = static_cast<int>(grids_.size()) + 1; i <= 999; ++i) {
    table_[i].hasFileName = true;
    table_[i].gridName = "taken" + std::to_string(i);
  }
  WriteSection(Block("entityinputgrid = in1; regions = 10 20; weights = 1 2;\n"));
  EXPECT_EQ(Build(), 12);
  ExpectFatal("no free grid anymore, allowed number of grids is 1000!");
}

}  // namespace
}  // namespace hydmo::test
