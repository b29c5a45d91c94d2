#include "core/key_value.h"

#include <gtest/gtest.h>

namespace hydmo {
namespace {

TEST(KeyValueTest, ScalarReaders) {
  struct Case {
    std::string text, key;
    int i;
    double d;
    std::string word;
  } cases[] = {
      {"numfiles=3;", "numfiles", 3, 3, "3"},
      {"numfiles=3", "numfiles", 3, 3, "3"},  // no ';': the value text runs to the end
      {"a = 1;\n numfiles =\t 42 files; b=2;", "numfiles", 42, 42, "42"},
      {"x = 2.5e1 rest;", "x", 2, 25, "2.5e1"},
      {"name = gauge one;", "name", 0, 0, "gauge"},
      {"{ v = 7 }", "v", 7, 7, "7"},  // last item without ';' keeps the "}"
      {"{ s = word}", "s", 0, 0, "word}"},
      {"Title = ID = 3; ID = 5;", "ID", 3, 3, "3"},  // first occurrence, inside a value
      {"k = 1; k = 2;", "k", 1, 1, "1"},
      {"k = ;", "k", 0, 0, ""},
  };
  for (const Case& c : cases) {
    int i = -1;
    double d = -1;
    std::string word = "old";
    ParseKeyInt(c.text, c.key, i);
    ParseKeyDouble(c.text, c.key, d);
    ParseKeyString(c.text, c.key, word);
    EXPECT_EQ(i, c.i) << c.text;
    EXPECT_DOUBLE_EQ(d, c.d) << c.text;
    EXPECT_EQ(word, c.word) << c.text;
  }
  int i = 0;
  double d = 0;
  std::string s;
  EXPECT_THROW(ParseKeyInt("a=1;", "b", i), std::out_of_range);
  EXPECT_THROW(ParseKeyDouble("a=1;", "b", d), KeyValueMissing);
  EXPECT_THROW(ParseKeyString("", "b", s), KeyValueMissing);
}

TEST(KeyValueTest, ListReaders) {
  struct Case {
    std::string text;
    std::vector<double> expected;
  } cases[] = {
      {"v = 1,2,3;", {1, 2, 3}},
      {"v = 1 2 3;", {1, 2, 3}},
      {"v = 1, 2 ,3,;", {1, 2, 3}},  // a comma after the last number adds nothing
      {"v = 1.5\t-2e1;", {1.5, -20}},
      {"v = 1; w = 4; v = 8, 9;", {8, 9}},  // the last occurrence counts
      {"{ v = 4, 5 }", {4, 5}},             // the closing brace adds nothing
      {"w = 1;", {}},
  };
  for (const Case& c : cases) {
    std::vector<double> values;
    EXPECT_EQ(ParseKeyDoubleList(c.text, "v", values), static_cast<int>(c.expected.size()))
        << c.text;
    EXPECT_EQ(values, c.expected) << c.text;
  }
  std::vector<int> ints{7};
  EXPECT_EQ(ParseKeyIntList("ids = 1, 2;", "ids", ints), 3);
  EXPECT_EQ(ParseKeyIntList("ids = 3;", "ids", ints), 4);  // appended, not cleared
  EXPECT_EQ(ints, (std::vector<int>{7, 1, 2, 3}));
  EXPECT_EQ(ParseKeyIntList("none", "ids", ints), 4);
}

TEST(KeyValueTest, BraceBlocksOneAfterAnother) {
  std::string text = "files { name = a; } entities {id = 2;}\n tail";
  std::string block;
  ExtractBraceBlock(text, block);
  EXPECT_EQ(block, " name = a; }");
  EXPECT_EQ(text, " entities {id = 2;}\n tail");
  ExtractBraceBlock(text, block);
  EXPECT_EQ(block, "id = 2;}");
  EXPECT_EQ(text, "\n tail");
  EXPECT_THROW(ExtractBraceBlock(text, block), KeyValueMissing);

  // Blocks do not nest; an unclosed block hands out the rest.
  text = "{a {b} c}";
  ExtractBraceBlock(text, block);
  EXPECT_EQ(block, "a {b}");
  EXPECT_EQ(text, " c}");
  text = "x } y { open";
  ExtractBraceBlock(text, block);
  EXPECT_EQ(block, " open");
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace hydmo
