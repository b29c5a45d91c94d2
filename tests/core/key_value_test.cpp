#include "core/key_value.h"

#include <gmock/gmock.h>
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
      {"x = 25 rest;", "x", 25, 25, "25"},  // the words after the number are ignored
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

// A number is one as a whole: read up to its first stray character, "2.5e1" was an int of 2
// and "3x" a count of 3.
TEST(KeyValueTest, NumbersThatAreNoneAsAWholeAreRefused) {
  const struct {
    std::string text;
    bool asInt, asDouble;  // refused as
    std::string what;      // of the refusal
  } cases[] = {
      {"x = 2.5e1 rest;", true, false, "the value \"2.5e1\" of x is not a whole number"},
      {"x = 3x;", true, true, "the value \"3x\" of x is not a"},
      {"x = 0x10;", true, true, "the value \"0x10\" of x"},
      {"x = nan;", true, true, "the value \"nan\" of x is not a"},
      {"{ x = 1e400 }", true, true, "the value \"1e400\" of x is not a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int i = 0;
    double d = 0;
    if (c.asInt) {
      try {
        ParseKeyInt(c.text, "x", i);
        ADD_FAILURE() << "taken as " << i;
      } catch (const KeyValueRefused& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr(c.what));
      }
    }
    if (c.asDouble) {
      EXPECT_THROW(ParseKeyDouble(c.text, "x", d), KeyValueRefused);
    } else {
      ParseKeyDouble(c.text, "x", d);
      EXPECT_EQ(d, 25);
    }
  }
  std::vector<double> values;
  EXPECT_THROW(ParseKeyDoubleList("v = 1, 2x, 3;", "v", values), KeyValueRefused);
  std::vector<int> ints;
  EXPECT_THROW(ParseKeyIntList("ids = 1, 2.5;", "ids", ints), KeyValueRefused);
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
