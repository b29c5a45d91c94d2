/*
 * Drives the land-use table reader and the lookups of its records with small tables held as
 * strings, comparing results with hand-worked numbers. The string entries are edited by text
 * replacement to make each good or bad variant, and the fixture turns them into a table or into
 * one copied record. A table keeps its head, with the entry count and table-wide days, at index 0
 * and its entries from index 1. Bad input is judged by the exit code thrown, by the message order
 * on a captured console and by counting lines in the diagnostics file. The later tests ask records
 * for values by day, date, elevation and cell, some after attaching start-day, fix-point or
 * forcing-sum grids, and the last repeats such lookups from several threads.
 */
#include "config/land_use_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/multilayer_table.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "test_util.h"

namespace hydmo {
namespace {

// Gives a table back through its own release function instead of delete[], so a test that fails or
// throws halfway still frees it. The array form of unique_ptr used with it lets tests write
// table[1] directly.
struct LandUseTableDeleter {
  void operator()(LandUseRecord* table) const { LandUseTableRelease(table); }
};
using LandUseTablePtr = std::unique_ptr<LandUseRecord[], LandUseTableDeleter>;
// The same ownership for multilayer tables, which have a release function of their own; the two
// deleters are not interchangeable.
struct MultiLayerTableDeleter {
  void operator()(MultiLayerLandUseRecord* table) const { MultiLayerLandUseTableRelease(table); }
};
using MultiLayerTablePtr = std::unique_ptr<MultiLayerLandUseRecord[], MultiLayerTableDeleter>;

// Removes the first occurrence of part from text.
std::string Without(std::string text, const std::string& part) {
  // A part that does not occur leaves the text as it is, so a case whose part no longer matches
  // the entry tests the good entry. Taking out just a key, as with "JulDays", leaves its "= 1, 120
  // ..." behind without a name.
  const std::size_t pos = text.find(part);
  if (pos != std::string::npos) text.erase(pos, part.size());
  return text;
}

// Swaps the first occurrence of from and leaves the text alone when there is none. Tests add
// statements by replacing "}", which works because each block has a single closing brace; the new
// text must therefore bring its own "}".
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t pos = text.find(from);
  if (pos != std::string::npos) text.replace(pos, from.size(), to);
  return text;
}

// Seven lists of five values each, one per fix point, so they fit the blocks whose JulDays has
// five entries. This string must stay defined above the blocks below, which join it in while the
// program's globals are being initialised in order.
const std::string kLists5 =
    "  Albedo = 0.15, 0.2, 0.25, 0.2, 0.15;\n"
    "  rsc = 80, 60, 50, 60, 80;\n"
    "  LAI = 1, 2, 4, 3, 1;\n"
    "  Z0 = 0.1, 0.2, 0.4, 0.3, 0.1;\n"
    "  VCF = 0.5, 0.6, 0.9, 0.8, 0.5;\n"
    "  RootDepth = 0.2, 0.4, 0.8, 0.6, 0.2;\n"
    "  AltDep = 0, 0, 0, 0, 0;\n";

// The day list mixes comma, blank and tab on purpose, and the test for the day count replaces it
// by its exact text, tab included.
const std::string kVariableDayCount =
    "3 grass { method = VariableDayCount;\n"
    "  RootDist = 1.2; TReduWet = 0.95; HReduDry = 3.45;\n"
    "  JulDays = 1, 120 180\t250,366;\n" +
    kLists5 + "}\n";

// Shared by the DynamicPhenology_1, 2 and 4 entries. The DynamicPhenology_3 entry writes its own
// set because it has no F* and other reset values.
const std::string kPhenologyDp1Keys =
    "  F* = 20; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 150;\n";

// The -1 in third place marks the fix point that moves with the dynamic start, and the 30 after it
// is counted in days from that start. With a start on day 120, fix point 4 falls on day 150.
const std::string kDynamicPhenology1 =
    "4 larch { method = DynamicPhenology_1;\n"
    "  RootDist = 1; TReduWet = 0.9; HReduDry = 3;\n"
    "  JulDays = 1, 90, -1, 30, 366;\n" +
    kPhenologyDp1Keys + kLists5 + "}\n";

// Leaves out DP2_Offset_1 and DP2_Offset_2 so that the test can see their defaults being reported.
const std::string kDynamicPhenology2 =
    "5 birch { method = DynamicPhenology_2;\n"
    "  RootDist = 1; TReduWet = 0.9; HReduDry = 3;\n"
    "  JulDays = 1, 90, -1, 30, 366;\n" +
    kPhenologyDp1Keys +
    "  DP2_t0_dorm = 244; DP2_t1_dorm = 30; DP2_T_Bf = 5; DP2_T_Bc = 4;\n"
    "  DP2_Par_a = 1000; DP2_Par_b = -0.01;\n" +
    kLists5 + "}\n";

// Has four fix points and so carries its own lists instead of the five-value ones. Its first and
// last day must be 1 and 366, which two of the bad-input cases break. A threshold of -1 means
// none; here fix point 3 alone waits for a forcing sum, of 50.
const std::string kDynamicPhenology3 =
    "6 maize { method = DynamicPhenology_3;\n"
    "  RootDist = 1; TReduWet = 0.9; HReduDry = 3;\n"
    "  JulDays = 1, 100, 200, 366;\n"
    "  DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 1; maxStartJDforDP1 = 150;\n"
    "  ForcingThreshold = -1, -1, 50, -1;\n"
    "  Albedo = 0.2, 0.2, 0.2, 0.2; rsc = 50, 50, 50, 50; LAI = 1, 1, 5, 1;\n"
    "  Z0 = 0.1, 0.1, 0.1, 0.1; VCF = 1, 1, 1, 1; RootDepth = 0.2, 0.2, 0.2, 0.2;\n"
    "  AltDep = 0, 0, 0, 0;\n"
    "}\n";

// Carries the DP1 keys as well as its own DP4 keys: the method needs both, and an entry without F*
// or without DP4_SPSLF is refused.
const std::string kDynamicPhenology4 =
    "7 beech { method = DynamicPhenology_4;\n"
    "  RootDist = 1; TReduWet = 0.9; HReduDry = 3;\n"
    "  JulDays = 1, 90, -1, 30, 366;\n" +
    kPhenologyDp1Keys +
    "  DP4_t0_dorm = 250; DP4_t1_dorm = 30; DP4_T0 = 5; DP4_T1 = 5; DP4_Par_a = 100;\n"
    "  DP4_Par_b = -10; DP4_T_xylstop = 8; DP4_t_xs1 = 250; DP4_SPSLF = 4;\n" +
    kLists5 + "}\n";

// code, name, albedo, 12 monthly rsc, 4 JulDays, 4 LAI, 4 Z0, 4 VCF, 4 RootDepth,
// and at table level 2 RootDist and HReduDry.
const std::string kOneLine =
    "8 meadow 0.2 40 60 70 80 90 100 100 90 80 70 60 50 100 150 250 300 1 3 3 1 "
    "0.01 0.1 0.1 0.01 0.2 0.8 0.8 0.2 0.1 0.5 0.5 0.1 1.2 3.45\n";

// Holds the console capture and the diagnostics stream that the readers and lookups report to. The
// test framework builds a new fixture for each test, so console text does not pass from one test
// to the next, but it does build up between the cases inside a test.
class LandUseTest : public ::testing::Test {
 protected:
  // Writes the head line with the given count before the entries. The count is not checked against
  // the entries here, so callers must keep the two in step. At table level 2 the one-line form
  // also carries RootDist and HReduDry.
  LandUseTablePtr Read(const std::string& entries, int count, int tableLevel = 2) {
    std::istringstream section(std::to_string(count) + " entries\n" + entries);
    return LandUseTablePtr(ReadLandUseEntries(diag, section, tableLevel));
  }
  // One record, read as a one-entry table.
  LandUseRecord ReadOne(const std::string& entry, int tableLevel = 2) {
    // The record is copied out before the table is released at the end of this function, so what
    // the tests use afterwards must not point into the table's memory.
    LandUseTablePtr table = Read(entry, 1, tableLevel);
    return table[1];
  }
  // The exit code of f, 0 when it returns.
  static int ExitCodeOf(const std::function<void()>& f) {
    // Only ExitCode is turned into a number. Any other exception passes through and fails the test
    // instead of looking like an exit code.
    try {
      f();
    } catch (const ExitCode& e) {
      return e.code;
    }
    return 0;
  }
  // True when the console holds the texts in this order. The console shows a message
  // without its level prefix, which the diagnostics file keeps as the line's level.
  bool ConsoleHoldsInOrder(const std::vector<std::string>& texts) const {
    const std::string out = console.str();
    // Each search starts where the last match ended, so the order counts and a text listed twice
    // must occur twice. An empty list is held by any console.
    std::size_t pos = 0;
    for (std::string text : texts) {
      for (const char* prefix : {"FATAL: ", "WARNING: ", "INFO: "}) {
        // rfind with position 0 matches at the start of the text only, so a level word further
        // inside a message is kept.
        if (text.rfind(prefix, 0) == 0) text.erase(0, std::string(prefix).size());
      }
      pos = out.find(text, pos);
      if (pos == std::string::npos) return false;
      pos += text.size();
    }
    return true;
  }

  // Lines of the given level in the diagnostics file so far.
  int FileLinesOfLevel(int level) const {
    // The name differs from the one given to diag by the added _0, so both have to change
    // together. The file is read afresh on each call; callers take a count before and after a step
    // and compare the difference.
    std::ifstream file(test::TestPath("landuse_test_0.xml"));
    // The closing quote belongs to the search text, since without it level 1 would also match a
    // level 10.
    const std::string tag = "<line level=\"" + std::to_string(level) + "\"";
    int count = 0;
    for (std::string line; std::getline(file, line);) {
      if (line.find(tag) != std::string::npos) ++count;
    }
    return count;
  }

  // Tests empty it with str("") between cases, so that messages of an earlier case cannot satisfy
  // a later search.
  std::ostringstream console;
  // Declared after console because it is given its address: members are built in this order and
  // destroyed in reverse, so the console outlives the stream.
  DiagnosticsStream diag{test::TestPath("landuse_test.xml"), 4, 0, 1, &console};
};

// Mixes block and one-line entries in one table, so it also shows that entries keep their input
// order at indices 1 to 3. Keys left out of a block are checked against their defaults.
TEST_F(LandUseTest, ReadsBlocksOneLineEntriesAndTheTableHead) {
  LandUseTablePtr table = Read(kVariableDayCount + kOneLine + kDynamicPhenology1, 3);
  // The code of entry 0 is the number of entries, not the code of a land use. Grass having code 3
  // as well is a coincidence of this input.
  EXPECT_EQ(table[0].GetCode(), 3);

  const LandUseRecord& grass = table[1];
  EXPECT_EQ(grass.GetCode(), 3);
  EXPECT_EQ(grass.GetName(), "grass");
  EXPECT_EQ(grass.GetMethod(), LandUseRecord::kVariableDayCount);
  // Blanks, tabs and commas all separate list items.
  ASSERT_EQ(grass.GetFixPointCount(), 5);
  // Six numbers for five fix points: index 0 holds the last day moved back one year, 366 - 366 =
  // 0, so that a day before the first fix point also has an interval to lie in.
  EXPECT_THAT(std::vector<int>(grass.GetJulDays(), grass.GetJulDays() + 6),
              ::testing::ElementsAre(0, 1, 120, 180, 250, 366));
  EXPECT_DOUBLE_EQ(grass.GetRootDist(), 1.2);
  EXPECT_DOUBLE_EQ(grass.GetTReduWet(), 0.95);
  EXPECT_DOUBLE_EQ(grass.GetHReduDry(), 3.45);
  // -1 stands for a dynamic start that is not known.
  EXPECT_EQ(grass.GetStartOffset(), -1);
  // Defaults of the keys the block leaves out.
  EXPECT_EQ(grass.GetInternalParameterMask(), 255);
  EXPECT_DOUBLE_EQ(grass.GetLimitReduWet(), 0);
  EXPECT_DOUBLE_EQ(grass.GetETPHamonFactor(), 1.0);
  EXPECT_EQ(grass.GetStartVegetationPeriod(), 0);
  EXPECT_EQ(grass.GetStopVegetationPeriod(), 0);
  // The entry keeps -1 for days it does not set. The defaults 1 and 365 appear only in the table
  // head.
  EXPECT_EQ(grass.GetJDVegetationReset(), -1);
  EXPECT_EQ(grass.GetJDVegetationWrite(), -1);
  EXPECT_DOUBLE_EQ(grass.GetIntercepCap(), -1.0);
  EXPECT_EQ(grass.GetSR_cultivation(), 3);
  EXPECT_DOUBLE_EQ(grass.GetSR_CropDistX(), 0.3);
  EXPECT_DOUBLE_EQ(grass.GetSR_CropDistY(), 0.3);
  EXPECT_DOUBLE_EQ(grass.GetSR_K_ST(), 10);
  EXPECT_DOUBLE_EQ(grass.GetSR_C_WR(), 1.5);
  double c1, c2, c3;
  grass.GetSR_rough_coeff2(c1, c2, c3);
  EXPECT_DOUBLE_EQ(c1, 0.0198);
  EXPECT_DOUBLE_EQ(c2, 0.712);
  EXPECT_DOUBLE_EQ(c3, 0.142);
  EXPECT_DOUBLE_EQ(grass.Get_nf_freezing(), -9999.9);
  int tillageCount = -1;
  const int* tillage = nullptr;
  grass.GetSoilTillage(tillageCount, tillage);
  EXPECT_EQ(tillageCount, 0);
  // The array can be read even with a count of 0; its first element is then the marker -9999.
  EXPECT_EQ(tillage[0], -9999);
  for (int day : {1, 100, 200, 366}) {
    // At 400 m the elevation shift is zero, so lookups at this height use the days as written in
    // the table.
    EXPECT_DOUBLE_EQ(grass.GetRsInterceptionAtDay(diag, day, 400, 1, 1, 1), 20.0);
    EXPECT_DOUBLE_EQ(grass.GetRsEvaporationAtDay(diag, day, 400, 1, 1, 1), 200.0);
    EXPECT_DOUBLE_EQ(grass.GetStemDiameterAtDay(diag, day, 400, 1, 1), 0.01);
    EXPECT_DOUBLE_EQ(grass.GetResidCovrgAtDay(diag, day, 400, 1, 1, 1), 0.01);
    EXPECT_DOUBLE_EQ(grass.GetNFactorAtDay(diag, day), -9999.9);
  }

  const LandUseRecord& meadow = table[2];
  EXPECT_EQ(meadow.GetMethod(), LandUseRecord::kOneLine);
  EXPECT_EQ(meadow.GetFixPointCount(), 4);
  // Wrap entry of the one-line form: the last day, 300, seen from the following year is -66.
  EXPECT_EQ(meadow.GetJulDay(0), 300 - 366);
  EXPECT_EQ(meadow.GetJulDay(4), 300);
  // Past the fourth fix point the getter answers -1 instead of reading beyond the list.
  EXPECT_EQ(meadow.GetJulDay(5), -1);
  EXPECT_DOUBLE_EQ(meadow.GetAltDep(1), 0.025);
  EXPECT_DOUBLE_EQ(meadow.GetAltDep(3), -0.025);
  // Index 0 takes the factor of the last fix point, just as the wrap entry takes its day.
  EXPECT_DOUBLE_EQ(meadow.GetAltDep(0), -0.025);
  EXPECT_DOUBLE_EQ(meadow.GetTReduWet(), 0.95);
  EXPECT_DOUBLE_EQ(meadow.GetRootDist(), 1.2);
  EXPECT_DOUBLE_EQ(meadow.GetHReduDry(), 3.45);
  EXPECT_EQ(meadow.GetStopVegetationPeriod(), 1000);
  EXPECT_EQ(meadow.GetJDVegetationReset(), 1);
  EXPECT_DOUBLE_EQ(meadow.GetSR_K_ST(), 0);
  EXPECT_EQ(meadow.GetSR_cultivation(), 0);
  // The albedo holds at every fix point; the fix-point lists interpolate.
  EXPECT_DOUBLE_EQ(meadow.GetAlbedoAtDay(diag, 180, 400, 1, 1, 1), 0.2);
  EXPECT_DOUBLE_EQ(meadow.GetLAIAtDay(diag, 150, 400, 1, 1, 1), 3.0);
  // Day 125 is half way from day 100 (LAI 1) to day 150 (LAI 3), which gives 2.
  EXPECT_DOUBLE_EQ(meadow.GetLAIAtDay(diag, 125, 400, 1, 1, 1), 2.0);

  const LandUseRecord& larch = table[3];
  EXPECT_EQ(larch.GetMethod(), LandUseRecord::kDynamicPhenology1);
  // The position of the -1 in JulDays, counted from 1.
  EXPECT_EQ(larch.GetMovingFixPoint(), 3);
  EXPECT_DOUBLE_EQ(larch.GetFStar(), 20);
  EXPECT_EQ(larch.GetDP1_t1_dorm(), 30);
  EXPECT_DOUBLE_EQ(larch.GetDP1_T_Bf(), 5);
  EXPECT_EQ(larch.GetJDReset_TStart(), 300);
  EXPECT_EQ(larch.GetMaxStartJDforDP1(), 150);

  // The one-line entry (reset day 1) comes before any block that sets the key.
  EXPECT_EQ(table[0].GetJDVegetationReset(), 1);
  EXPECT_EQ(table[0].GetJDVegetationWrite(), 365);

  // Table level 1 ends the one-line form after the root depths.
  std::string levelOne = kOneLine;
  // rfind picks the pair at the end of the line and erase cuts everything after it, the newline
  // included, which is why one is added again below.
  levelOne.erase(levelOne.rfind(" 1.2 3.45"));
  LandUseRecord one = ReadOne(levelOne + "\n", 1);
  EXPECT_DOUBLE_EQ(one.GetRootDist(), 0);
}

// Reads one entry per dynamic method, then a block with the optional keys set, to show that each
// value reaches its own getter.
TEST_F(LandUseTest, ReadsEveryPhenologyMethodAndTheOptionalKeys) {
  const std::string dp2 = kDynamicPhenology2;
  LandUseRecord birch = ReadOne(dp2);
  EXPECT_EQ(birch.GetDP2_t0_dorm(), 244);
  EXPECT_EQ(birch.GetDP2_t1_dorm(), 30);
  EXPECT_DOUBLE_EQ(birch.GetDP2_T_Bc(), 4);
  EXPECT_DOUBLE_EQ(birch.GetDP2_Par_b(), -0.01);
  // A missing offset is not an error: the default is used and an INFO message names the key and
  // the value taken.
  EXPECT_DOUBLE_EQ(birch.GetDP2_Offset_1(), -3.4);
  EXPECT_DOUBLE_EQ(birch.GetDP2_Offset_2(), 12);
  EXPECT_TRUE(ConsoleHoldsInOrder(
      {"INFO: parameter \"DP2_Offset_1\" not found for land use 5; Using default of -3.4",
       "INFO: parameter \"DP2_Offset_2\" not found for land use 5; Using default of 12"}));

  LandUseRecord maize = ReadOne(kDynamicPhenology3);
  EXPECT_EQ(maize.GetMethod(), LandUseRecord::kDynamicPhenology3);
  // No day in this entry is -1, so there is no moving fix point and the answer is 0. This method
  // gets its days from the cell's stack instead.
  EXPECT_EQ(maize.GetMovingFixPoint(), 0);
  EXPECT_DOUBLE_EQ(maize.GetForcingThreshold(3), 50);
  EXPECT_DOUBLE_EQ(maize.GetForcingThreshold(0), -1);
  // Fix point 5 does not exist in an entry with four days; the getter answers -1, the same as for
  // no threshold.
  EXPECT_DOUBLE_EQ(maize.GetForcingThreshold(5), -1);

  LandUseRecord beech = ReadOne(kDynamicPhenology4);
  EXPECT_EQ(beech.GetDP4_SPSLF(), 4);
  EXPECT_EQ(beech.GetDP4_t_xs1(), 250);
  EXPECT_DOUBLE_EQ(beech.GetDP4_T_xylstop(), 8);
  EXPECT_DOUBLE_EQ(beech.GetDP4_Par_b(), -10);
  EXPECT_DOUBLE_EQ(beech.GetForcingThreshold(1), -1);  // only DynamicPhenology_3 has them

  // The lists here have five values to match the five days of the grass block, except
  // SR_rough_coeff1, which takes three, and SoilTillage, which is a list of days of its own
  // length.
  const std::string optional =
      "  useInternalParameters = 10111111; LimitReduWet = 0.7; ETPHamonFactor = 0.8;\n"
      "  StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 4;\n"
      "  JDVegetationResetForBalance = 91; JDVegetationWriteForBalance = 300;\n"
      "  IntercepCap = 0.4; StressFactorDynPhen = 0.5; SoilTillage = 100, 250;\n"
      "  SR_CropDistX = 0.5; SR_CropDistY = 0.7; SR_K_ST = 12; SR_C_WR = 2;\n"
      "  SR_rough_coeff1 = 0.1, 0.2, 0.3; SR_StemDiameter = 1, 2, 3, 4, 5;\n"
      "  n-factor = 0.5, 0.6, 0.7, 0.8, 0.9; nf_freezing = 0.4; nf_thawing = 1.1;\n"
      "  rs_interception = 21, 22, 23, 24, 25; rs_evaporation = 201, 202, 203, 204, 205;\n";
  LandUseRecord full = ReadOne(Replace(kVariableDayCount, "}", optional + "}"));
  // The leftmost digit weighs 128 and the next 64. The one zero in 10111111 stands at 64, so the
  // mask is 255 - 64 = 191.
  EXPECT_EQ(full.GetInternalParameterMask(), 191);
  EXPECT_EQ(full.GetInternalParameterText(), "10111111");
  // The answer is the masked bit itself, so a parameter in use gives its weight, here 128, and not
  // 1.
  EXPECT_EQ(full.UsesInternalParameter(64), 0);
  EXPECT_EQ(full.UsesInternalParameter(128), 128);
  EXPECT_DOUBLE_EQ(full.GetLimitReduWet(), 0.7);
  EXPECT_DOUBLE_EQ(full.GetETPHamonFactor(), 0.8);
  EXPECT_EQ(full.GetStartVegetationPeriod(), 2);
  EXPECT_EQ(full.GetStopVegetationPeriod(), 4);
  EXPECT_DOUBLE_EQ(full.GetIntercepCap(), 0.4);
  EXPECT_DOUBLE_EQ(full.GetStressFactorDynPhen(), 0.5);
  int tillageCount = 0;
  const int* tillage = nullptr;
  full.GetSoilTillage(tillageCount, tillage);
  ASSERT_EQ(tillageCount, 2);
  // Tillage days have a wrap entry like the fix points: the last day, 250, becomes -116 at index
  // 0, and the days themselves start at index 1.
  EXPECT_EQ(tillage[0], 250 - 366);
  EXPECT_EQ(tillage[2], 250);
  EXPECT_DOUBLE_EQ(full.GetSR_CropDistY(), 0.7);
  EXPECT_DOUBLE_EQ(full.GetSR_K_ST(), 12);
  double c1, c2, c3;
  full.GetSR_rough_coeff1(c1, c2, c3);
  EXPECT_DOUBLE_EQ(c1 + c2 + c3, 0.6);
  // Days 180, 120, 250 and 1 in these checks are fix points themselves, so each lookup returns a
  // list value unchanged: the third, second, fourth and first.
  EXPECT_DOUBLE_EQ(full.GetStemDiameterAtDay(diag, 180, 400, 1, 1), 3);
  EXPECT_DOUBLE_EQ(full.GetNFactorAtDay(diag, 120), 0.6);
  EXPECT_DOUBLE_EQ(full.Get_nf_thawing(), 1.1);
  EXPECT_DOUBLE_EQ(full.GetRsInterceptionAtDay(diag, 250, 400, 1, 1, 1), 24);
  EXPECT_DOUBLE_EQ(full.GetRsEvaporationAtDay(diag, 1, 400, 1, 1, 1), 201);
}

// Shows how the digit text becomes a bit mask and how the cultivation word becomes a number.
TEST_F(LandUseTest, InternalParameterMaskAndCultivationFollowTheirText) {
  struct Case {
    std::string statement;
    int mask;
    int cultivation;
  };
  // Digits fill the mask from the left and missing ones count as 0, so "11" is 128 + 64 = 192. The
  // leading x takes no place: in x00000001 the last digit still weighs 1. "nonconserving" contains
  // "conserving" but must give 2, not 1.
  const std::vector<Case> cases = {
      {"useInternalParameters = 11;", 192, 3},     {"useInternalParameters = x00000001;", 1, 3},
      {"useInternalParameters = 00000000;", 0, 3}, {"SR_cultivation = nonconserving;", 255, 2},
      {"SR_cultivation = conserving;", 255, 1},    {"SR_cultivation = other;", 255, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    LandUseRecord r = ReadOne(Replace(kVariableDayCount, "}", c.statement + "\n}"));
    EXPECT_EQ(r.GetInternalParameterMask(), c.mask);
    EXPECT_EQ(r.GetSR_cultivation(), c.cultivation);
  }
}

// The two days are looked up separately, so the head may take them from different entries.
TEST_F(LandUseTest, GlobalResetAndWriteDaysComeFromTheFirstEntryThatSetsThem) {
  // A write day of 0 counts as not set, so the head must pass over this entry and take 280 from
  // the second one.
  const std::string first = Replace(kVariableDayCount, "}", "JDVegetationWriteForBalance = 0;}");
  const std::string second =
      Replace(kVariableDayCount, "}",
              "JDVegetationResetForBalance = 91; JDVegetationWriteForBalance = 280;}");
  const std::string third = Replace(kVariableDayCount, "}", "JDVegetationResetForBalance = 120;}");
  LandUseTablePtr table = Read(first + second + third, 3);
  // The second entry's 91 wins over the 120 of the third, because the search ends at the first day
  // that is set.
  EXPECT_EQ(table[0].GetJDVegetationReset(), 91);
  EXPECT_EQ(table[0].GetJDVegetationWrite(), 280);

  LandUseTablePtr plain = Read(kVariableDayCount, 1);
  // With no entry setting the days, the head falls back to 1 and 365.
  EXPECT_EQ(plain[0].GetJDVegetationReset(), 1);
  EXPECT_EQ(plain[0].GetJDVegetationWrite(), 365);

  // A count of 0 is valid and still yields a table, made up of the head alone.
  LandUseTablePtr empty = Read("", 0);
  EXPECT_EQ(empty[0].GetCode(), 0);
  // Entry 0 has no fix points; its lookups answer without touching lists.
  EXPECT_EQ(empty[0].GetJulDay(0), -1);
  EXPECT_DOUBLE_EQ(empty[0].GetAltDep(0), 0.0);
  EXPECT_DOUBLE_EQ(empty[0].GetLAIAtDay(diag, 100, 400, 1, 1, 1), LandUseRecord::kNoValue);
  // 31 days of January, 29 of February in the leap year 2000, and 1 make 61.
  EXPECT_EQ(empty[0].DayOfYear(1, 3, 2000), 61);
}

// Every bad input of both tables: its exit code and its messages in order.
TEST_F(LandUseTest, BadInputsEndWithTheirMessagesAndCodes) {
  // Chooses the call a case goes through. kMultiLayerBlock hands the text straight to one record,
  // so its input has no count line and its error has a code of its own.
  enum Reader { kLandUse, kMultiLayer, kMultiLayerBlock };
  struct Case {
    const char* name;
    Reader reader;
    std::string input;
    int code;
    std::vector<std::string> messages;
    std::string absent;  // a text that must not be written
  };
  // The line break and brace at the end tie the general message to the block text that follows it,
  // so a message without the quoted block does not match.
  const std::string general3 = "FATAL: landuse table code 3: some values could not be read\n{";
  // Where no code could be read, the message gives the entry's position: the unclosed block is
  // reported as 1 although its text says 3, and a missing second entry as 2. "JulDays = ;" is a
  // key that exists without a value, so the message about a missing key must not appear. A layer
  // entry without Landuse_Layers counts as one layer, which clashes with the two layers before it.
  const std::vector<Case> cases = {
      {"missing HReduDry",
       kLandUse,
       "1\n" + Without(kVariableDayCount, "HReduDry = 3.45;"),
       29,
       {"FATAL: parameter \"HReduDry\" not found for land use 3", general3},
       ""},
      {"missing RootDist",
       kLandUse,
       "1\n" + Without(kVariableDayCount, "RootDist = 1.2;"),
       29,
       {"FATAL: parameter \"RootDist\" not found for land use 3", general3},
       ""},
      {"missing JulDays",
       kLandUse,
       "1\n" + Without(kVariableDayCount, "JulDays"),
       29,
       {"FATAL: parameter \"JulDays\" not found for land use 3", general3},
       ""},
      {"JulDays without a day",
       kLandUse,
       "1\n" + Replace(kVariableDayCount, "JulDays = 1, 120 180\t250,366;", "JulDays = ;"),
       29,
       {general3},
       "not found for land use"},
      {"missing list",
       kLandUse,
       "1\n" + Without(kVariableDayCount, "Z0 = 0.1, 0.2, 0.4, 0.3, 0.1;"),
       29,
       {"FATAL: parameter \"Z0\" not found for land use 3", general3},
       ""},
      {"short list",
       kLandUse,
       "1\n" + Replace(kVariableDayCount, "0.5, 0.6,", "0.5;"),
       29,
       {"FATAL: landuse table code 3: VCF has 1 value where JulDays has 5 days"},
       ""},
      {"no number",
       kLandUse,
       "1\n" + Replace(kVariableDayCount, "0.95", "wet"),
       29,
       {general3},
       ""},
      {"DP4 without DP4_SPSLF",
       kLandUse,
       "1\n" + Without(kDynamicPhenology4, "DP4_SPSLF = 4;"),
       29,
       {"FATAL: parameter \"DP4_SPSLF\" not found for land use 7",
        "FATAL: landuse table code 7: some values could not be read\n{"},
       ""},
      {"DP1 without F*",
       kLandUse,
       "1\n" + Without(kDynamicPhenology1, "F* = 20;"),
       29,
       {"FATAL: parameter \"F*\" not found for land use 4",
        "FATAL: landuse table code 4: some values could not be read\n{"},
       ""},
      {"DP2 without DP2_Par_a",
       kLandUse,
       "1\n" + Without(kDynamicPhenology2, "DP2_Par_a = 1000;"),
       29,
       {"FATAL: parameter \"DP2_Par_a\" not found for land use 5",
        "FATAL: landuse table code 5: some values could not be read"},
       ""},
      {"bad SR_cultivation",
       kLandUse,
       "1\n" + Replace(kVariableDayCount, "}", "SR_cultivation = sometimes;}"),
       29,
       {"FATAL: no valid value for parameter \"SR_cultivation\" for land use 3", general3},
       ""},
      {"DP3 first day",
       kLandUse,
       "1\n" + Replace(kDynamicPhenology3, "JulDays = 1,", "JulDays = 2,"),
       29,
       {"FATAL: Error in Landuse Table (Code: 6): for Method DynamicPhenology_3 the first sample "
        "day (JulDay) must be 1 and not 2",
        "FATAL: landuse table code 6: some values could not be read\n{"},
       ""},
      {"DP3 last day",
       kLandUse,
       "1\n" + Replace(kDynamicPhenology3, "200, 366", "200, 365"),
       29,
       {"FATAL: Error in Landuse Table (Code: 6): for Method DynamicPhenology_3 the last sample "
        "day (JulDay) must be 366 and not 365",
        "FATAL: landuse table code 6: some values could not be read"},
       ""},
      {"method on the second line",
       kLandUse,
       "1\n" + Replace(kVariableDayCount, "{ method", "{\n method"),
       29,
       {"FATAL: landuse table code 3: some values could not be read\n3 grass {"},
       ""},
      {"one-line albedo",
       kLandUse,
       "1\n" + Replace(kOneLine, "0.2 40", "bright 40"),
       29,
       {"FATAL: landuse table code 8: some values could not be read\n8 meadow bright"},
       ""},
      {"one-line too short",
       kLandUse,
       "1\n8 meadow 0.2 40 60\n",
       29,
       {"FATAL: landuse table code 8: some values could not be read\n8 meadow 0.2 40 60"},
       ""},
      {"block not closed",
       kLandUse,
       "1\n" + Without(kVariableDayCount, "}"),
       29,
       {"FATAL: landuse table code 1: some values could not be read\n{"},
       ""},
      {"fewer entries",
       kLandUse,
       "2\n" + kVariableDayCount,
       29,
       {"FATAL: landuse table code 2: some values could not be read"},
       ""},
      {"no count",
       kLandUse,
       "many\n",
       17,
       {"FATAL: error in control file, number of landuse types; [landuse_table]not found!"},
       ""},
      {"unreadable layer entry",
       kMultiLayer,
       "1\nforest { Landuse_Layers = 11, 25; }\n",
       110,
       {"FATAL: multilayer_landuse_table code 1: some parameters could not be read\nforest {"},
       ""},
      {"layer list without numbers",
       kMultiLayer,
       "1\n7 forest { Landuse_Layers = none; }\n",
       110,
       {"FATAL: multilayer_landuse_table code 7: some parameters could not be read\n7 forest"},
       ""},
      {"unequal layer counts",
       kMultiLayer,
       "2\n1 forest { Landuse_Layers = 11, 25; }\n2 field { Landuse_Layers = 5; }\n",
       111,
       {"FATAL: \nThe numbers of landuse layers has to be equal for all multilayer-landuse "
        "types\n(here: multilayer-landuse type 2: 1 layers, but multilayer-landuse type 1: 2 "
        "layers)\n\n"},
       ""},
      {"entry without Landuse_Layers after two layers",
       kMultiLayer,
       "2\n1 forest { Landuse_Layers = 11, 25; }\n2 field { k_extinct = 0.5; }\n",
       111,
       {"(here: multilayer-landuse type 2: 1 layers, but multilayer-landuse type 1: 2 layers)"},
       ""},
      {"block without Landuse_Layers",
       kMultiLayerBlock,
       "3 field { k_extinct = 0.5; }",
       112,
       {"FATAL: multiple landuse table: parameter Landuse_Layers not found 3 field {"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, messages left by an earlier case could satisfy the ordered search below.
    console.str("");
    const int fatalLines = FileLinesOfLevel(kFatal);
    const int code = ExitCodeOf([&] {
      std::istringstream in(c.input);
      if (c.reader == kLandUse) {
        // The pointer owns the table inside the lambda, so a case that is read against expectation
        // is released before the code is compared.
        LandUseTablePtr table(ReadLandUseEntries(diag, in, 2));
      } else if (c.reader == kMultiLayer) {
        MultiLayerTablePtr table(ReadMultiLayerLandUseEntries(diag, in));
      } else {
        MultiLayerLandUseRecord record;
        record.ReadBlock(diag, c.input);
      }
    });
    EXPECT_EQ(code, c.code);
    EXPECT_TRUE(ConsoleHoldsInOrder(c.messages)) << console.str();
    // Each listed text stands for one fatal line, even if it contains line breaks, so an extra or
    // repeated fatal message fails the case although the ordered search would accept it.
    EXPECT_EQ(FileLinesOfLevel(kFatal) - fatalLines, static_cast<int>(c.messages.size()));
    // An empty text is found at position 0 of any string, so cases with nothing to exclude must
    // skip this check.
    if (!c.absent.empty()) {
      EXPECT_EQ(console.str().find(c.absent), std::string::npos);
    }
  }
}

// A list of a block holds one value per day of JulDays, SR_rough_coeff1 and 2 three values
// and the one-line form its 37: a list one value too long (its surplus was dropped) or with
// a decimal comma in it ("0,4" as 0 and 4: every later day moved on by one) ends the run as
// one value too short does, with 29 and one message naming the class, the key and both
// counts. One value does not serve every day.
TEST_F(LandUseTest, ListsHoldExactlyTheValuesTheTableAsksFor) {
  // Must equal the RootDepth line of the five-value lists character by character; otherwise the
  // replacement below does nothing and the entry stays good.
  const std::string rootDepth = "RootDepth = 0.2, 0.4, 0.8, 0.6, 0.2;";
  auto rootDepthAs = [&](const std::string& values) {
    return Replace(kVariableDayCount, rootDepth, "RootDepth = " + values + ";");
  };
  struct Case {
    const char* name;
    std::string entry;
    std::string message;  // empty: read
  };
  // In the decimal comma case "0,4" splits into 0 and 4, so five intended values become six. The
  // one-line form counts 3 for code, name and albedo, 12 for rsc, 5 times 4 for the lists and 2 at
  // the end: 37, and the added 0.5 makes 38.
  const std::vector<Case> cases = {
      {"one value per day", kVariableDayCount, ""},
      {"one value too many", rootDepthAs("0.2, 0.4, 0.8, 0.6, 0.2, 0.2"),
       "landuse table code 3: RootDepth has 6 values where JulDays has 5 days (one value per "
       "day): 0.2, 0.4, 0.8, 0.6, 0.2, 0.2"},
      {"decimal comma", rootDepthAs("0.2, 0,4, 0.8, 0.6, 0.2"),
       "landuse table code 3: RootDepth has 6 values where JulDays has 5 days (one value per "
       "day): 0.2, 0,4, 0.8, 0.6, 0.2 (\"0,4\" is two values: write a decimal point)"},
      {"one value too few", rootDepthAs("0.2, 0.4, 0.8, 0.6"),
       "landuse table code 3: RootDepth has 4 values where JulDays has 5 days"},
      {"one value for every day", rootDepthAs("0.5"),
       "landuse table code 3: RootDepth has 1 value where JulDays has 5 days"},
      {"optional list one value too many",
       Replace(kVariableDayCount, "}", "rs_interception = 21, 22, 23, 24, 25, 26;\n}"),
       "landuse table code 3: rs_interception has 6 values where JulDays has 5 days"},
      {"forcing thresholds one value too many",
       Replace(kDynamicPhenology3, "ForcingThreshold = -1, -1, 50, -1;",
               "ForcingThreshold = -1, -1, 50, -1, -1;"),
       "landuse table code 6: ForcingThreshold has 5 values where JulDays has 4 days"},
      {"three coefficients and a fourth",
       Replace(kVariableDayCount, "}", "SR_rough_coeff1 = 0.02, 0.7, 0.1, 0.5;\n}"),
       "landuse table code 3: SR_rough_coeff1 has 4 values where it takes 3: 0.02, 0.7, 0.1, 0.5"},
      {"one-line form", kOneLine, ""},
      {"one-line form with a value too many", Replace(kOneLine, "1.2 3.45", "1.2 3.45 0.5"),
       "landuse table code 8: the one-line form has 38 values where it takes 37 (code, name, "
       "albedo, 12 rsc, 4 each of JulDays, LAI, Z0, VCF and RootDepth, RootDist and HReduDry)\n8 "
       "meadow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console.str("");
    const int fatals = FileLinesOfLevel(kFatal);
    LandUseTablePtr table;
    const int code = ExitCodeOf([&] { table = Read(c.entry, 1); });
    // Entries without a message must be read; the checks for code 29 below do not apply to them.
    if (c.message.empty()) {
      EXPECT_EQ(code, 0) << console.str();
      continue;
    }
    EXPECT_EQ(code, 29);
    EXPECT_THAT(console.str(), ::testing::HasSubstr(c.message));
    // One fatal line only: a wrong number of values is reported by itself, without the general
    // message that follows a missing key.
    EXPECT_EQ(FileLinesOfLevel(kFatal) - fatals, 1) << console.str();
  }
  // Read whole, the lists give their values on their days.
  LandUseRecord grass = ReadOne(kVariableDayCount);
  // Day 180 is the third fix point and day 366 the fifth, so the lookups return the third and
  // fifth list values. A list moved on by one value would show here.
  EXPECT_DOUBLE_EQ(grass.GetRootDepthAtDay(diag, 180, 400, 1, 1, 1), 0.8);
  EXPECT_DOUBLE_EQ(grass.GetRootDepthAtDay(diag, 366, 400, 1, 1, 1), 0.2);
}

// A misspelt key of a block entry is named with the known key it comes closest to, and
// every required key the entry lacks is named with the entry's code, before the general
// message with the block.
TEST_F(LandUseTest, UnknownAndMissingKeysAreNamedWithTheEntrysCode) {
  const std::string rootDepth = "RootDepth = 0.2, 0.4, 0.8, 0.6, 0.2;";
  const std::string general3 = "landuse table code 3: some values could not be read\n{";
  struct Case {
    const char* name;
    std::string entry;
    int code;
    std::vector<std::string> messages;  // in this order
    int warnings;
    int fatals;
  };
  // Warnings come in the order of the keys in the block and before the fatal messages. In the
  // combined case three required keys are missing after two misspellings and one removal, so there
  // are two warnings and 3 + 1 = 4 fatal lines, the last being the general one.
  const std::vector<Case> cases = {
      {"misspelt required key",
       Replace(kVariableDayCount, "RootDepth =", "RootDepht ="),
       29,
       {"WARNING: unknown key RootDepht in landuse table code 3, not used (the closest known key: "
        "RootDepth)",
        "FATAL: parameter \"RootDepth\" not found for land use 3", general3},
       1,
       2},
      {"missing required key",
       Without(kVariableDayCount, rootDepth),
       29,
       {"FATAL: parameter \"RootDepth\" not found for land use 3", general3},
       0,
       2},
      {"misspelt and missing keys",
       Without(Replace(Replace(kVariableDayCount, "RootDepth =", "RootDepht ="), "TReduWet",
                       "TreduWet"),
               "AltDep = 0, 0, 0, 0, 0;"),
       29,
       {"WARNING: unknown key TreduWet in landuse table code 3, not used (the closest known key: "
        "TReduWet)",
        "WARNING: unknown key RootDepht in landuse table code 3, not used (the closest known key: "
        "RootDepth)",
        "FATAL: parameter \"TReduWet\" not found for land use 3",
        "FATAL: parameter \"RootDepth\" not found for land use 3",
        "FATAL: parameter \"AltDep\" not found for land use 3", general3},
       2,
       4},
      {"misspelt optional key takes its default",
       Replace(kVariableDayCount, "}", "rs_interseption = 21, 22, 23, 24, 25;\n}"),
       0,
       {"WARNING: unknown key rs_interseption in landuse table code 3, not used (the closest "
        "known key: rs_interception)"},
       1,
       0},
      {"phenology keys missing in a DynamicPhenology_4 entry",
       Without(Without(kDynamicPhenology4, "DP4_SPSLF = 4;"), "F* = 20;"),
       29,
       {"FATAL: parameter \"F*\" not found for land use 7",
        "FATAL: parameter \"DP4_SPSLF\" not found for land use 7",
        "landuse table code 7: some values could not be read\n{"},
       0,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console.str("");
    const int warnings = FileLinesOfLevel(kWarning);
    const int fatals = FileLinesOfLevel(kFatal);
    LandUseTablePtr table;
    EXPECT_EQ(ExitCodeOf([&] { table = Read(c.entry, 1); }), c.code);
    EXPECT_TRUE(ConsoleHoldsInOrder(c.messages)) << console.str();
    EXPECT_EQ(FileLinesOfLevel(kWarning) - warnings, c.warnings);
    EXPECT_EQ(FileLinesOfLevel(kFatal) - fatals, c.fatals);
    // The table pointer is still null after a refused entry, so it may be used only when the read
    // returned.
    if (c.code == 0) {
      // The misspelt list would have given 24 on day 250; the 20 is the default, which shows that
      // the values under the wrong name were not taken.
      EXPECT_DOUBLE_EQ(table[1].GetRsInterceptionAtDay(diag, 250, 400, 1, 1, 1), 20);
    }
  }

  // Entries that use every key of their method are read without a warning.
  const int warnings = FileLinesOfLevel(kWarning);
  // The one-line entry is left out because it has no keys. The missing DP2 offsets are reported at
  // the INFO level and so do not disturb the count of warnings.
  for (const std::string& entry : {kVariableDayCount, kDynamicPhenology1, kDynamicPhenology2,
                                   kDynamicPhenology3, kDynamicPhenology4}) {
    ReadOne(entry);
  }
  EXPECT_EQ(FileLinesOfLevel(kWarning), warnings) << console.str();
}

// Covers both century rules: 2000 is a leap year and 1900 is not, so 1 March is day 31 + 29 + 1 =
// 61 in one and 60 in the other.
TEST_F(LandUseTest, DayOfYearCountsGregorianLeapYears) {
  LandUseRecord r;
  // DayOfYear takes no stream argument, so the record needs one set beforehand to report the bad
  // date further down.
  r.SetDiagnostics(&diag);
  struct Case {
    int day, month, year, expected;
  };
  for (const Case& c : std::vector<Case>{{1, 3, 2000, 61},
                                         {1, 3, 1900, 60},
                                         {1, 3, 2004, 61},
                                         {31, 12, 2001, 365},
                                         {31, 12, 2000, 366},
                                         {15, 1, 2001, 15}}) {
    EXPECT_EQ(r.DayOfYear(c.day, c.month, c.year), c.expected)
        << c.day << "." << c.month << "." << c.year;
  }
  // Day 40 of December would be 334 + 40 = 374, past the end of any year, so the call ends with an
  // exit code instead of returning a number.
  EXPECT_EQ(ExitCodeOf([&] { r.DayOfYear(40, 12, 2001); }), exit_codes::kDayOfYearRange);
  EXPECT_TRUE(ConsoleHoldsInOrder({"FATAL: the date 40.12.2001"}));
}

// A block whose two fix points lie 100 days apart, so that day 150 gives the plain means: LAI 2,
// rsc 60, root depth 1. The altDep text needs two values, and extra must hold complete statements
// because it is placed just before the closing brace.
std::string TwoPointBlock(const std::string& altDep, const std::string& extra = "") {
  return "9 field { method = VariableDayCount;\n"
         "  RootDist = 1; TReduWet = 0.9; HReduDry = 3; JulDays = 100, 200;\n"
         "  Albedo = 0.1, 0.1; rsc = 50, 70; LAI = 1, 3; Z0 = 0.1, 0.1; VCF = 1, 1;\n"
         "  RootDepth = 0.5, 1.5; AltDep = " +
         altDep + ";\n" + extra + "}\n";
}

// With two fix points each day of the year lies either between them or in the interval that runs
// across the new year, 266 days long.
TEST_F(LandUseTest, FixPointValuesInterpolateAndWrapIntoTheNextYear) {
  LandUseRecord r = ReadOne(TwoPointBlock("0, 0"));
  EXPECT_DOUBLE_EQ(r.GetLAIAtDay(diag, 150, 400, 1, 1, 1), 2.0);
  EXPECT_DOUBLE_EQ(r.GetLAIAtDay(diag, 100, 400, 1, 1, 1), 1.0);
  EXPECT_DOUBLE_EQ(r.GetLAIAtDay(diag, 200, 400, 1, 1, 1), 3.0);
  // After day 200: from fix point 2 to fix point 1 of the next year (wrap entry -166).
  EXPECT_DOUBLE_EQ(r.GetLAIAtDay(diag, 300, 400, 1, 1, 1), (100.0 * 1 + 166.0 * 3) / 266.0);
  // Before day 100: the same interval seen from this year.
  EXPECT_DOUBLE_EQ(r.GetLAIAtDay(diag, 50, 400, 1, 1, 1), (216.0 * 1 + 50.0 * 3) / 266.0);
  // 30 May 2001 is day 31 + 28 + 31 + 30 + 30 = 150, so the lookup by date must agree with the one
  // by day.
  EXPECT_DOUBLE_EQ(r.GetLAIAtDate(diag, 30, 5, 2001, 400, 1, 1, 1),
                   r.GetLAIAtDay(diag, 150, 400, 1, 1, 1));
  EXPECT_DOUBLE_EQ(r.GetRscAtDay(diag, 150, 400, 1, 1, 1), 60.0);
  EXPECT_DOUBLE_EQ(r.GetRootDepthAtDate(diag, 30, 5, 2001, 400, 1, 1, 1), 1.0);
  // After the last fix point the answer is one more than their number, here 3 for two points,
  // which callers must treat as the interval into the next year.
  EXPECT_EQ(r.FindFixPoint(diag, 201, 400, -1), 3);
  // Both fix points lie on day 5, so the interval has no length to divide by; the first value is
  // returned.
  EXPECT_DOUBLE_EQ(InterpolateBetweenFixPoints(5, 1, 5, 9, 7), 1);
}

// A fix point moves by its own AltDep times the height above 400 m, in whole days. The lookups do
// this themselves, while ShiftFixPoints makes the shifted days visible.
TEST_F(LandUseTest, ElevationShiftsFixPointsAndEndsTheRunWhenTheyLeaveTheYear) {
  LandUseRecord high = ReadOne(TwoPointBlock("0.025, 0"));
  // (1400 - 400) * 0.025 = 25 days later.
  high.ShiftFixPoints(diag, 1400, -1);
  EXPECT_EQ(high.GetShiftedJulDays()[1], 125);
  // The second fix point has factor 0, so its wrap entry stays at -166 while the first point
  // moves.
  EXPECT_EQ(high.GetShiftedJulDays()[0], 200 - 366);
  EXPECT_DOUBLE_EQ(high.GetLAIAtDay(diag, 125, 1400, 1, 1, 1), 1.0);
  EXPECT_DOUBLE_EQ(high.GetLAIAtDay(diag, 150, 1400, 1, 1, 1), 1.0 + 2.0 * 25.0 / 75.0);
  // Below 400 m the shift runs the other way, truncated toward zero: -9.9 -> -9.
  EXPECT_DOUBLE_EQ(high.GetLAIAtDay(diag, 91, 4, 1, 1, 1), 1.0);

  // At 700 m the first fix point moves by 300 * -0.5 = -150 days, from day 100 to day -50, which
  // is outside the year.
  LandUseRecord steep = ReadOne(TwoPointBlock("-0.5, 0"));
  console.str("");
  EXPECT_EQ(ExitCodeOf([&] { steep.GetLAIAtDay(diag, 150, 700, 1, 1, 1); }),
            exit_codes::kAltitudeCorrection);
  EXPECT_TRUE(ConsoleHoldsInOrder(
      {"FATAL: \n---ERROR--\naltitude correction resulted in a Julian day of -50 for fix point 1 "
       "(JD should be between 1 and 366)"}));
  console.str("");
  // The last three arguments are layer, row and column; distinct values show that the message
  // names them in the right places.
  EXPECT_EQ(ExitCodeOf([&] { steep.GetRootDepthAtDay(diag, 150, 700, 1, 4, 5); }),
            exit_codes::kAltitudeCorrection);
  EXPECT_TRUE(
      ConsoleHoldsInOrder({"altitude correction resulted in a Julian day of -50",
                           "FATAL: Coordinates: i=4, j=5\nLayer=1\nAltitude=700m\nJulday=150"
                           "\nLanduse Code=9\nTStart=-1"}));
  EXPECT_EQ(ExitCodeOf([&] { steep.ShiftFixPoints(diag, 700, -1); }),
            exit_codes::kAltitudeCorrection);
  // Day -1 is still accepted (an unknown dynamic start).
  EXPECT_EQ(ExitCodeOf([&] { steep.GetLAIAtDay(diag, 150, 602, 1, 1, 1); }), 0);
  EXPECT_EQ(ExitCodeOf([&] { steep.GetLAIAtDay(diag, 150, 604, 1, 1, 1); }),
            exit_codes::kAltitudeCorrection);
}

TEST_F(LandUseTest, DynamicStartHoldsTheValueBeforeTheMovingFixPoint) {
  // JulDays 1, 90, -1, 30, 366 with LAI 1, 2, 4, 3, 1: fix point 3 is the dynamic start and
  // fix point 4 comes 30 days after it.
  LandUseRecord larch = ReadOne(kDynamicPhenology1);
  // With no start-day grid attached the start is unknown, so the LAI of fix point 2 holds to the
  // end, even on day 365, the day before fix point 5 with its LAI of 1.
  for (int day : {91, 120, 200, 365}) {
    EXPECT_DOUBLE_EQ(larch.GetLAIAtDay(diag, day, 400, 1, 1, 1), 2.0) << day;
  }

  // Layers, rows and columns count from 1, so the entries at index 0 are fillers and cell (1, 1,
  // 1) has its start on day 120.
  double startCells[2] = {0, 120};
  double* startRows[2] = {nullptr, startCells};
  GridMatrix startLayers[2] = {nullptr, startRows};
  larch.SetStartDayGrids(startLayers);
  EXPECT_DOUBLE_EQ(larch.GetLAIAtDay(diag, 100, 400, 1, 1, 1), 2.0);
  EXPECT_DOUBLE_EQ(larch.GetLAIAtDay(diag, 120, 400, 1, 1, 1), 2.0);  // still fix point 3's turn
  // From the day after the start the value falls from 4 on day 120 to 3 on day 150, by 1/30 a day.
  // Day 120 itself still belongs to the held value, so LAI jumps from 2 to almost 4 here.
  EXPECT_DOUBLE_EQ(larch.GetLAIAtDay(diag, 121, 400, 1, 1, 1), 4.0 - 1.0 / 30);
  EXPECT_DOUBLE_EQ(larch.GetLAIAtDay(diag, 135, 400, 1, 1, 1), 3.5);
  EXPECT_DOUBLE_EQ(larch.GetLAIAtDay(diag, 150, 400, 1, 1, 1), 3.0);
  // Half way from fix point 4 on day 150 (LAI 3) to day 366 (LAI 1): 108 of 216 days.
  EXPECT_DOUBLE_EQ(larch.GetLAIAtDay(diag, 258, 400, 1, 1, 1), 2.0);

  // A run that starts after maxStartJDforDP1 (150) starts 30 days before it.
  larch.InitDynamicStart(1, 6, 2001);
  EXPECT_EQ(larch.GetStartFlag(), 1);
  EXPECT_EQ(larch.GetStartOffset(), 150 - 30);
  LandUseRecord early = ReadOne(kDynamicPhenology1);
  early.InitDynamicStart(1, 1, 2001);
  EXPECT_EQ(early.GetStartFlag(), 1);
  // 1 January lies before day 150, so the start can still be found during the run and stays
  // unknown.
  EXPECT_EQ(early.GetStartOffset(), -1);
  LandUseRecord grass = ReadOne(kVariableDayCount);
  grass.InitDynamicStart(1, 6, 2001);
  // The flag stays 0 for a method without a dynamic start.
  EXPECT_EQ(grass.GetStartFlag(), 0);
}

// Here the days come from a stack per cell and, where a threshold is set, progress is measured by
// the forcing sum instead of the calendar.
TEST_F(LandUseTest, FixPointStacksOfTheCellDriveDynamicPhenology3) {
  LandUseRecord maize = ReadOne(kDynamicPhenology3);
  // Fix point 2 passed on day 110 with threshold 0 behind it; fix point 3 waits for the
  // forcing sum 50; LAI 1, 1, 5, 1.
  double levels[5] = {0, 1, 110, 200, 366};
  // Stacks have one pointer level more than grids: layer, row, column and then the fix point, each
  // counted from 1. The arrays must stay alive as long as the record is used for lookups.
  double* cells[2] = {nullptr, levels};
  double** rows[2] = {nullptr, cells};
  StackMatrix stacks[2] = {nullptr, rows};
  double sums[2] = {0, 25};
  double* sumRows[2] = {nullptr, sums};
  GridMatrix sumLayers[2] = {nullptr, sumRows};
  // The level count equals the number of fix points in the entry, so that each one finds its day
  // in the stack.
  maize.SetFixPointDayStacks(stacks, 4);
  maize.SetForcingSumGrids(sumLayers);
  EXPECT_EQ(maize.GetStackLevelCount(), 4);
  // Between fix points 2 and 3 the forcing sum decides: half of the threshold, half way.
  EXPECT_DOUBLE_EQ(maize.GetLAIAtDay(diag, 105, 400, 1, 1, 1), 1.0);  // before day 110
  // The sum of 25 is half of the threshold 50, so LAI is 1 + 0.5 * (5 - 1) = 3, whatever the day.
  EXPECT_DOUBLE_EQ(maize.GetLAIAtDay(diag, 150, 400, 1, 1, 1), 3.0);
  // Changed after the grid was attached: the record reads the caller's array at each lookup and
  // keeps no copy of the sums.
  sums[1] = 50;
  EXPECT_DOUBLE_EQ(maize.GetLAIAtDay(diag, 111, 400, 1, 1, 1), 5.0);
  // After fix point 3 (no threshold) the calendar days of the stack apply.
  EXPECT_DOUBLE_EQ(maize.GetLAIAtDay(diag, 283, 400, 1, 1, 1), 3.0);
}

// In the one-line form each monthly value holds on the 15th of its month, and days between are
// interpolated without using fix points or elevation.
TEST_F(LandUseTest, OneLineResistancesFollowTheMonths) {
  LandUseRecord meadow = ReadOne(kOneLine);
  // January 40, February 60, February of 28 days.
  const double jan15 = meadow.GetRscAtDate(diag, 15, 1, 2001, 0, 1, 1, 1);
  EXPECT_DOUBLE_EQ(jan15, 40);
  // 31 January is 16 days after the 15th, so February's 60 gets a weight of 16 and January's 40
  // the remaining 15 of 31.
  EXPECT_NEAR(meadow.GetRscAtDate(diag, 31, 1, 2001, 0, 1, 1, 1), (16 * 60 + 15 * 40) / 31.0,
              1e-12);
  // Again 16 days after 15 January, but the weights are taken over the 28 days of February, the
  // month of the date itself.
  EXPECT_NEAR(meadow.GetRscAtDate(diag, 1, 2, 2001, 0, 1, 1, 1), (16 * 60 + 12 * 40) / 28.0, 1e-12);
  EXPECT_NEAR(meadow.GetRscAtDate(diag, 14, 2, 2001, 0, 1, 1, 1), (29 * 60 - 1 * 40) / 28.0, 1e-12);
  EXPECT_DOUBLE_EQ(meadow.GetRscAtDate(diag, 15, 2, 2001, 0, 1, 1, 1), 60);
  // In a leap year February is one day longer.
  EXPECT_NEAR(meadow.GetRscAtDate(diag, 1, 2, 2004, 0, 1, 1, 1), (16 * 60 + 13 * 40) / 29.0, 1e-12);
  // The year wraps: early January interpolates from December (50).
  EXPECT_NEAR(meadow.GetRscAtDate(diag, 1, 1, 2001, 0, 1, 1, 1), (16 * 40 + 15 * 50) / 31.0, 1e-12);
  // By day of the year on a year of 365 days; the elevation plays no part.
  EXPECT_DOUBLE_EQ(meadow.GetRscAtDay(diag, 32, 3000, 1, 1, 1),
                   meadow.GetRscAtDate(diag, 1, 2, 2001, 0, 1, 1, 1));
  // Day 366 wraps round to day 1, since this lookup has no year and counts 365 days.
  EXPECT_DOUBLE_EQ(meadow.GetRscAtDay(diag, 366, 0, 1, 1, 1),
                   meadow.GetRscAtDay(diag, 1, 0, 1, 1, 1));
  // Day 0 is accepted and read as day 1; negative days are not, as checked below.
  EXPECT_DOUBLE_EQ(meadow.GetRscAtDay(diag, 0, 0, 1, 1, 1),
                   meadow.GetRscAtDay(diag, 1, 0, 1, 1, 1));
  // Day 46 is 15 February. In the one-line form the evaporation resistance follows the monthly rsc
  // values, while interception keeps its default of 20.
  EXPECT_DOUBLE_EQ(meadow.GetRsEvaporationAtDay(diag, 46, 0, 1, 1, 1), 60);
  EXPECT_DOUBLE_EQ(meadow.GetRsInterceptionAtDay(diag, 46, 0, 1, 1, 1), 20);

  console.str("");
  // A negative day and a month past 12 end the run with separate codes, and both messages name the
  // entry's code.
  EXPECT_EQ(ExitCodeOf([&] { meadow.GetRscAtDay(diag, -5, 0, 1, 1, 1); }),
            exit_codes::kMonthlyDayNegative);
  EXPECT_EQ(ExitCodeOf([&] { meadow.GetRscAtDate(diag, 1, 13, 2001, 0, 1, 1, 1); }),
            exit_codes::kMonthlyMonthRange);
  EXPECT_TRUE(ConsoleHoldsInOrder({"FATAL: landuse table code 8: the day of the year -5",
                                   "FATAL: landuse table code 8: month 13"}));
}

// AltDep is set to 0.5 so that a shift applied by mistake would move both fix points and change
// the results.
TEST_F(LandUseTest, NFactorUsesTheUnshiftedFixPoints) {
  LandUseRecord r = ReadOne(TwoPointBlock("0.5, 0.5", "n-factor = 0.4, 0.8;"));
  // The elevation shift does not apply, so any elevation gives the same values.
  EXPECT_DOUBLE_EQ(r.GetNFactorAtDay(diag, 150), 0.6);
  // The same weights as for LAI on day 300: 100 days after fix point 2 and 166 before fix point 1
  // of the next year.
  EXPECT_DOUBLE_EQ(r.GetNFactorAtDay(diag, 300), (100.0 * 0.4 + 166.0 * 0.8) / 266.0);
  EXPECT_DOUBLE_EQ(r.GetNFactorAtDate(diag, 30, 5, 2001), 0.6);
  LandUseRecord without = ReadOne(TwoPointBlock("0, 0"));
  // Steps of 73 days reach both day 1 and day 366. Without the list the marker -9999.9 comes back
  // unchanged, not interpolated.
  for (int day = 1; day <= 366; day += 73) {
    EXPECT_DOUBLE_EQ(without.GetNFactorAtDay(diag, day), -9999.9);
  }
}

// The two keys hold fix point numbers, not days: 2 and 3 mean days 200 and 300, moved by (500 -
// 400) * 0.1 = 10.
TEST_F(LandUseTest, VegetationPeriodStartsAndStopsOnItsFixPoints) {
  const std::string block =
      "9 field { method = VariableDayCount;\n"
      "  RootDist = 1; TReduWet = 0.9; HReduDry = 3; JulDays = 100, 200, 300;\n"
      "  Albedo = 0.1, 0.1, 0.1; rsc = 50, 70, 50; LAI = 1, 3, 1; Z0 = 0.1, 0.1, 0.1;\n"
      "  VCF = 1, 1, 1; RootDepth = 0.5, 1.5, 0.5; AltDep = 0.1, 0.1, 0.1;\n"
      "  StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 3;\n"
      "}\n";
  LandUseRecord r = ReadOne(block);
  std::vector<int> starts, stops;
  for (int day = 1; day <= 366; ++day) {
    // At 500 m every fix point is 10 days later.
    if (r.GetVegetationPeriodStartAtDay(diag, day, 500, 1, 1, 1) > 0) starts.push_back(day);
    if (r.GetVegetationPeriodStopAtDay(diag, day, 500, 1, 1, 1) > 0) stops.push_back(day);
  }
  EXPECT_THAT(starts, ::testing::ElementsAre(210));
  EXPECT_THAT(stops, ::testing::ElementsAre(310));
  // Any other day gives -1 when the key is set, while an entry without the key gives 0, as checked
  // at the end. Testing for values above 0 covers both.
  EXPECT_DOUBLE_EQ(r.GetVegetationPeriodStartAtDay(diag, 150, 500, 1, 1, 1), -1);
  // 29 July 2001 is day 181 + 29 = 210, and 6 November below is day 304 + 6 = 310.
  EXPECT_DOUBLE_EQ(r.GetVegetationPeriodStart(diag, 29, 7, 2001, 500, 1, 1, 1), 210);
  EXPECT_DOUBLE_EQ(r.GetVegetationPeriodStop(diag, 6, 11, 2001, 500, 1, 1, 1), 310);

  LandUseRecord unused = ReadOne(TwoPointBlock("0, 0"));
  for (int day = 1; day <= 366; day += 5) {
    EXPECT_DOUBLE_EQ(unused.GetVegetationPeriodStartAtDay(diag, day, 400, 1, 1, 1), 0);
    EXPECT_DOUBLE_EQ(unused.GetVegetationPeriodStopAtDay(diag, day, 400, 1, 1, 1), 0);
  }
}

// The cell loops of the sub-models call the lookups on one record from many threads.
TEST_F(LandUseTest, LookupsFromManyThreadsMatchTheSerialResults) {
  // One entry of each kind: monthly values, dynamic start and elevation shift, at indices 1, 2 and
  // 3.
  LandUseTablePtr table = Read(kOneLine + kDynamicPhenology1 + TwoPointBlock("0.025, -0.02"), 3);
  // Columns 1 to 3 differ in kind: start unknown, start on day 120 and start on day 200. Index 0
  // is a filler.
  double startCells[4] = {0, -1, 120, 200};
  double* startRows[2] = {nullptr, startCells};
  GridMatrix startLayers[2] = {nullptr, startRows};
  // The grid is attached before the threads start; inside the loops the records are only read.
  table[2].SetStartDayGrids(startLayers);

  // Three entries, 366 days, three columns and four elevations: 13176 combinations, each met once.
  const int queries = 3 * 366 * 3 * 4;
  auto evaluate = [&](int q, double* out) {
    // q is taken apart like a number with mixed digits, the entry changing fastest. Neighbouring
    // queries therefore go to different records, and threads working at the same time share them.
    const LandUseRecord& r = table[1 + q % 3];
    const int day = 1 + (q / 3) % 366;
    const int col = 1 + (q / (3 * 366)) % 3;
    // Gives 400, 800, 1200 and 1600 m. At the top the fix points of the third entry move by 30 and
    // -24 days, to 130 and 176, so they keep their order and stay in the year.
    const double elevation = 400 + 400 * ((q / (3 * 366 * 3)) % 4);
    const int month = 1 + (day * 7) % 12;
    // The years 1999 to 2004 include leap and common years, and days 1 to 28 exist in every month,
    // so no date is refused.
    const int year = 1999 + q % 6;
    out[0] = r.GetLAIAtDay(diag, day, elevation, 1, 1, col);
    out[1] = r.GetRscAtDay(diag, day, elevation, 1, 1, col);
    out[2] = r.GetRootDepthAtDate(diag, 1 + day % 28, month, year, elevation, 1, 1, col);
    out[3] = r.GetRsEvaporationAtDate(diag, 1 + day % 28, month, year, elevation, 1, 1, col);
    out[4] = r.DayOfYear(1 + day % 28, month, year);
    out[5] = r.GetNFactorAtDay(diag, day) +
             r.GetVegetationPeriodStartAtDay(diag, day, elevation, 1, 1, col);
  };
  // Six results per query, laid out one query after the other. The -1 filling makes slots that
  // were not written stand out from the serial results.
  std::vector<double> serial(queries * 6), parallel(queries * 6, -1);
  for (int q = 0; q < queries; ++q) evaluate(q, &serial[q * 6]);
  int failures = 0;
  // Repeated because a clash between threads depends on timing and may not show in a single pass.
  for (int round = 0; round < 3; ++round) {
#pragma omp parallel for num_threads(8) schedule(dynamic, 7) reduction(+ : failures)
    for (int q = 0; q < queries; ++q) {
      try {
        // Each query writes to its own six slots, so the threads need no lock for the output.
        evaluate(q, &parallel[q * 6]);
      } catch (...) {
        // An exception must not leave an OpenMP loop, as that would end the program. It is counted
        // instead, and the reduction adds up the counts of the threads.
        ++failures;
      }
    }
    EXPECT_EQ(failures, 0);
    // Compared for exact equality, not within a tolerance: the same lookup on the same record must
    // give the same number on any thread.
    EXPECT_EQ(parallel, serial);
  }
}

}  // namespace
}  // namespace hydmo
