/*
 * Checks how the multi-layer land-use table is read from text, from a whole section down to a
 * single list of numbers. Sections go through ReadMultiLayerLandUseEntries, from a string stream
 * or an open C file, and come back as an array with the entry count in element 0 and the entries
 * from 1 on. Single records are filled directly with ReadBlock where layer access or refused
 * values matter. Messages go through a shared diagnostics stream into a string, so their wording
 * can be compared.
 */
#include "config/multilayer_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "test_util.h"

// The bad inputs of this table (codes 110, 111, 112) are in the table of bad inputs of
// land_use_table_test.cpp.

namespace hydmo {
namespace {

// Gives the array back through the release function that belongs to the reader. Held in a
// unique_ptr, it is also freed when a failed ASSERT leaves the test early.
struct TableDeleter {
  void operator()(MultiLayerLandUseRecord* table) const { MultiLayerLandUseTableRelease(table); }
};
using TablePtr = std::unique_ptr<MultiLayerLandUseRecord[], TableDeleter>;

// The diagnostics stream keeps a pointer to console, so console has to be declared first: it is
// then built before the stream and destroyed after it.
class MultiLayerTest : public ::testing::Test {
 protected:
  std::ostringstream console;
  DiagnosticsStream diag{test::TestPath("multilayer_test.xml"), 4, 0, 1, &console};
};

// An entry runs to its closing brace, over as many lines as it needs. Keys left out take their
// defaults, 0.3 for k_extinct and 10 for LAI_scale, whereas a key with an unreadable value does
// not.
TEST_F(MultiLayerTest, ReadsLayersWithCommasOrBlanksAndTheDefaults) {
  std::istringstream section(
      "3 types follow\n"
      "12 forest { Landuse_Layers = 11, 25; k_extinct = 0.5; LAI_scale = 8;\n"
      "}\n"
      "13 orchard\t{ Landuse_Layers = 7 9;\n"
      "  k_extinct = none; }\n"
      "14 park { Landuse_Layers = 3,\"x\", 4 ; }\n"
      "[next_section]\n");
  TablePtr table(ReadMultiLayerLandUseEntries(diag, section));
  EXPECT_EQ(table[0].GetCode(), 3);

  const MultiLayerLandUseRecord& forest = table[1];
  EXPECT_EQ(forest.GetCode(), 12);
  EXPECT_EQ(forest.GetName(), "forest");
  ASSERT_EQ(forest.GetLayerCount(), 2);
  EXPECT_EQ(forest.GetLayerCode(1), 11);
  EXPECT_EQ(forest.GetLayerCode(2), 25);
  EXPECT_DOUBLE_EQ(forest.GetKExtinct(), 0.5);
  EXPECT_DOUBLE_EQ(forest.GetLAIScale(), 8);

  const MultiLayerLandUseRecord& orchard = table[2];
  ASSERT_EQ(orchard.GetLayerCount(), 2);
  EXPECT_EQ(orchard.GetLayerCode(1), 7);
  EXPECT_EQ(orchard.GetLayerCode(2), 9);
  EXPECT_DOUBLE_EQ(orchard.GetKExtinct(), 0);  // a value that is no number reads as 0
  EXPECT_DOUBLE_EQ(orchard.GetLAIScale(), 10);

  // A quoted piece is no number and is skipped.
  const MultiLayerLandUseRecord& park = table[3];
  ASSERT_EQ(park.GetLayerCount(), 2);
  EXPECT_EQ(park.GetLayerCode(2), 4);
  EXPECT_DOUBLE_EQ(park.GetKExtinct(), 0.3);

  // The reader stops after the last entry.
  std::string rest;
  std::getline(section, rest);
  // The line break after the last brace is consumed as well; otherwise this would be an empty
  // line.
  EXPECT_EQ(rest, "[next_section]");
}

TEST_F(MultiLayerTest, LayerCodesOutsideTheLayersAndChangedCodes) {
  MultiLayerLandUseRecord record;
  record.ReadBlock(diag, "21 alley { Landuse_Layers = 4, 5, 6; }");
  // Valid layers are 1 to 3 here, so these are the values just outside on both sides and a
  // negative one.
  for (int i : {0, 4, -1}) {
    EXPECT_EQ(record.GetLayerCode(i), MultiLayerLandUseRecord::kNoCode) << i;
    EXPECT_EQ(record.GetLayerCodeAsRead(i), MultiLayerLandUseRecord::kNoCode) << i;
  }
  record.SetLayerCode(2, 40);
  record.SetLayerCode(4, 99);  // outside: nothing happens
  record.SetLayerCode(0, 99);
  EXPECT_EQ(record.GetLayerCode(2), 40);
  // Setting a code changes only the current one; the code from the text stays available beside it.
  EXPECT_EQ(record.GetLayerCodeAsRead(2), 5);
  EXPECT_EQ(record.GetLayerCount(), 3);
  EXPECT_EQ(record.GetLayerCode(3), 6);
  EXPECT_EQ(record.GetCodeAsRead(), 21);
}

// A number that is not finite cannot stand for an extinction coefficient or a scale.
TEST_F(MultiLayerTest, ValuesThatAreNotFiniteAreRefused) {
  // 1e999 is written as an ordinary number but overflows a double to infinity.
  for (const char* value :
       {"k_extinct = nan;", "k_extinct = inf;", "LAI_scale = -inf;", "LAI_scale = 1e999;"}) {
    SCOPED_TRACE(value);
    // Emptied for each value, so that a message from the round before cannot satisfy the check.
    console.str("");
    MultiLayerLandUseRecord record;
    const std::string block = std::string("7 stand { Landuse_Layers = 1, 2; ") + value + " }";
    EXPECT_EQ(test::ExitCodeOf([&] { record.ReadBlock(diag, block); }),
              exit_codes::kMultiLayerEntry);
    // Cuts the text at the first blank: "k_extinct = nan;" gives the key k_extinct.
    const std::string key(value, std::string(value).find(' '));
    // Everything behind the equals sign, here " nan;". The check below drops the semicolon but
    // keeps the leading blank, because the message quotes the value as it stands: "( nan)".
    const std::string number = std::string(value).substr(std::string(value).find('=') + 1);
    EXPECT_THAT(
        console.str(),
        ::testing::HasSubstr("multilayer_landuse_table code 7: the value of " + key + " (" +
                             number.substr(0, number.size() - 1) + ") is not a finite number"));
  }
}

// Without a layer list the other values of the block are not taken over either: the code is 1 and
// not 5, and k_extinct stays at 0.3 and not 0.2.
TEST_F(MultiLayerTest, EntryWithoutLayersKeepsOneLayerWithoutLandUse) {
  std::istringstream section("1\n5 bare { k_extinct = 0.2; }\n");
  TablePtr table(ReadMultiLayerLandUseEntries(diag, section));
  EXPECT_EQ(table[1].GetCode(), 1);
  EXPECT_EQ(table[1].GetLayerCount(), 1);
  EXPECT_EQ(table[1].GetLayerCode(1), MultiLayerLandUseRecord::kNoCode);
  EXPECT_DOUBLE_EQ(table[1].GetKExtinct(), 0.3);
}

// The blank line and the indent before the count are skipped. The reader leaves the file open and
// positioned behind the last entry, so the caller can read on and has to close it.
TEST_F(MultiLayerTest, ReadsFromAnOpenControlFile) {
  const std::string name = test::TestPath("multilayer_control.txt");
  {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("\n  2\n1 a { Landuse_Layers = 1, 2;\n}\n2 b { Landuse_Layers = 3, 4; }\nrest\n", f);
    std::fclose(f);
  }
  std::FILE* f = std::fopen(name.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  TablePtr table(ReadMultiLayerLandUseEntries(diag, f));
  char rest[16] = {};
  EXPECT_NE(std::fgets(rest, sizeof rest, f), nullptr);
  std::fclose(f);
  std::remove(name.c_str());
  EXPECT_STREQ(rest, "rest\n");
  EXPECT_EQ(table[2].GetLayerCode(1), 3);
}

// Repeated commas add no empty values, a comma inside quotes does not split the piece, and a
// second list under the same key is ignored.
TEST(ReadValueListTest, ReadsTheNumbersOfTheFirstOccurrence) {
  struct Case {
    std::string text;
    std::vector<int> values;  // element 0 is the count
  };
  const std::vector<Case> cases = {
      {"Landuse_Layers = 11, 25;", {2, 11, 25}},
      {"Landuse_Layers = 11 25;", {2, 11, 25}},
      {"Landuse_Layers =\t1,,2 , 3;", {3, 1, 2, 3}},
      {"Landuse_Layers = 1, \"a, b\", 2; Landuse_Layers = 9;", {2, 1, 2}},
      {"Landuse_Layers = 12, x, -4;", {2, 12, -4}},  // a piece that is no number is skipped
      {"Landuse_Layers = 12abc, x, -4;", {0}},       // one only begun like a number refused
      {"Landuse_Layers = 1, 2.5;", {0}},
      {"Landuse_Layers 5;", {0}},
      {"nothing here", {0}},
  };
  for (const Case& c : cases) {
    std::vector<int> values;
    std::string refused;
    const int count = ReadValueList(c.text, "Landuse_Layers", values, &refused);
    // An element 0 of zero can mean two things, and refused tells them apart: if it was filled,
    // the list was rejected and the result is -1; if it is empty, nothing was found and the result
    // is the count 0.
    EXPECT_EQ(count, refused.empty() ? c.values[0] : -1) << c.text;
    EXPECT_EQ(values, c.values) << c.text;
  }
}

}  // namespace
}  // namespace hydmo
