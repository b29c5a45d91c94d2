// The one reader of numbers written as text: which texts are one number as a whole, which
// are refused (and with which words), and which hold no number at all.
#include "core/number_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace hydmo {
namespace {

using ::testing::StrEq;

// A text read as a double and as an int: the result, the value when read and the refusal
// words otherwise.
struct NumberCase {
  const char* text;
  ScanResult asDouble;
  double value;  // when read as a double
  const char* doubleRefusal;
  ScanResult asInt;
  int whole;  // when read as an int
  const char* intRefusal;
};

constexpr ScanResult kRead = ScanResult::kRead;
constexpr ScanResult kRefused = ScanResult::kRefused;
constexpr ScanResult kNone = ScanResult::kNone;
constexpr const char* kNotDecimal = "is not a decimal number";
constexpr const char* kNotFinite = "is not a finite number";
constexpr const char* kNotWhole = "is not a whole number";

const NumberCase kCases[] = {
    // Read up to their first stray character, these were numbers they do not spell.
    {"1,5e-6", kRefused, 0, kNotDecimal, kRefused, 0, kNotWhole},
    {"1e-06x", kRefused, 0, kNotDecimal, kRefused, 0, kNotWhole},
    {"12abc", kRefused, 0, kNotDecimal, kRefused, 0, kNotWhole},
    {"3.5.1", kRefused, 0, kNotDecimal, kRefused, 0, kNotWhole},
    {"1e", kRefused, 0, kNotDecimal, kRefused, 0, kNotWhole},
    // Hexadecimal forms, which a C conversion reads.
    {"0x1p-20", kRefused, 0, kNotDecimal, kRefused, 0, kNotWhole},
    {"0x5", kRefused, 0, kNotDecimal, kRefused, 0, kNotWhole},
    {"0x1p2", kRefused, 0, kNotDecimal, kRefused, 0, kNotWhole},
    // Not finite.
    {"nan", kRefused, 0, kNotFinite, kRefused, 0, kNotWhole},
    {"-NaN", kRefused, 0, kNotFinite, kRefused, 0, kNotWhole},
    {"inf", kRefused, 0, kNotFinite, kRefused, 0, kNotWhole},
    {"-Infinity", kRefused, 0, kNotFinite, kRefused, 0, kNotWhole},
    {"nan(0x1)", kRefused, 0, kNotFinite, kRefused, 0, kNotWhole},
    {"1e400", kRefused, 0, kNotFinite, kRefused, 0, kNotWhole},
    {"-1e400", kRefused, 0, kNotFinite, kRefused, 0, kNotWhole},
    // Numbers, blanks around them ignored.
    {" 12 ", kRead, 12, "", kRead, 12, ""},
    {"\t-7\r\n", kRead, -7, "", kRead, -7, ""},
    {"+7", kRead, 7, "", kRead, 7, ""},
    {"1.5e-6", kRead, 1.5e-6, "", kRefused, 0, kNotWhole},
    {"-.5", kRead, -0.5, "", kRefused, 0, kNotWhole},
    {"5.", kRead, 5, "", kRefused, 0, kNotWhole},
    {"2E+3", kRead, 2000, "", kRefused, 0, kNotWhole},
    {"1e-400", kRead, 0, "", kRefused, 0, kNotWhole},  // too small for a double: 0
    {"4294967296", kRead, 4294967296.0, "", kRefused, 0, "does not fit an int"},
    {"-2147483648", kRead, -2147483648.0, "", kRead, -2147483647 - 1, ""},
    // No number at all.
    {"", kNone, 0, kNotDecimal, kNone, 0, kNotWhole},
    {"   ", kNone, 0, kNotDecimal, kNone, 0, kNotWhole},
    {"full", kNone, 0, kNotDecimal, kNone, 0, kNotWhole},
    {"-", kNone, 0, kNotDecimal, kNone, 0, kNotWhole},
    {".", kNone, 0, kNotDecimal, kNone, 0, kNotWhole},
    {"x5", kNone, 0, kNotDecimal, kNone, 0, kNotWhole},
    {"infex.stat", kNone, 0, kNotDecimal, kNone, 0, kNotWhole},  // a file name, not "inf"
    {"nano", kNone, 0, kNotDecimal, kNone, 0, kNotWhole},
};

TEST(NumberTextTest, ReadsWhollyOneNumberOrRefusesTheText) {
  for (const NumberCase& c : kCases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    double d = -123;
    EXPECT_EQ(ReadNumber(c.text, d), c.asDouble);
    if (c.asDouble == kRead) {
      EXPECT_DOUBLE_EQ(d, c.value);
    } else {
      EXPECT_EQ(d, -123) << "a text that is not read leaves the value";
      EXPECT_THAT(RefusalOf(d, c.text), StrEq(c.doubleRefusal));
    }
    int i = -123;
    EXPECT_EQ(ReadNumber(c.text, i), c.asInt);
    if (c.asInt == kRead) {
      EXPECT_EQ(i, c.whole);
    } else {
      EXPECT_EQ(i, -123);
      EXPECT_THAT(RefusalOf(i, c.text), StrEq(c.intRefusal));
    }
  }
  long l = 0;
  EXPECT_EQ(ReadNumber("4294967296", l), kRead);
  EXPECT_EQ(l, 4294967296L);
  EXPECT_EQ(ReadNumber("99999999999999999999", l), kRefused);
  EXPECT_THAT(RefusalOf(l, "99999999999999999999"), StrEq("does not fit a long int"));
}

// A word ends at white space or where the caller's rule says; the position moves behind it
// only when it is read, so that the caller can name or read again what stands there.
TEST(NumberTextTest, ScansTheNumberWordAtAPosition) {
  const std::string text = "  3.5 kv=1,5e-6; full";
  std::size_t pos = 0;
  double v = 0;
  std::string word;
  ASSERT_EQ(ScanNumberWord(text, pos, v, word), kRead);
  EXPECT_EQ(v, 3.5);
  EXPECT_EQ(word, "3.5");
  EXPECT_EQ(pos, 5u);

  pos = text.find('=') + 1;
  const std::size_t before = pos;
  EXPECT_EQ(ScanNumberWord(text, pos, v, word), kRefused);
  EXPECT_EQ(word, "1,5e-6;");
  EXPECT_EQ(pos, before);
  auto endsAtSemicolon = [](std::string_view t, std::size_t at) { return t[at] == ';'; };
  EXPECT_EQ(ScanNumberWord(text, pos, v, word, endsAtSemicolon), kRefused);
  EXPECT_EQ(word, "1,5e-6");  // the comma is no end: the word is refused whole

  pos = text.find("full");
  EXPECT_EQ(ScanNumberWord(text, pos, v, word), kNone);
  EXPECT_EQ(word, "full");
  pos = text.size();
  EXPECT_EQ(ScanNumberWord(text, pos, v, word), kNone);
  EXPECT_EQ(word, "");
}

TEST(NumberTextTest, WordReaderTakesNumbersAndWordsInTurn) {
  WordReader in("  7 cropland 0.25 2x rest");
  int code = 0;
  std::string name;
  double albedo = 0;
  double next = 0;
  ASSERT_EQ(in.Number(code), kRead);
  ASSERT_EQ(in.Number(albedo), kNone);  // "cropland" is no number and stays to be read
  ASSERT_TRUE(in.Word(name));
  ASSERT_EQ(in.Number(albedo), kRead);
  EXPECT_EQ(in.Number(next), kRefused);
  EXPECT_EQ(in.LastWord(), "2x");
  EXPECT_EQ(code, 7);
  EXPECT_EQ(name, "cropland");
  EXPECT_EQ(albedo, 0.25);
  EXPECT_EQ(in.Rest(), " 2x rest");
}

// A value in a message: told from its neighbours, at least six digits, and a text a user
// wrote comes back as written.
TEST(NumberTextTest, ExactNumberTextTellsAValueFromItsNeighbours) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0000001, "1.0000001"},  // six digits made it "1", the bound it broke
      {0.36445, "0.36445"},
      {0.1, "0.1"},
      {1000, "1000"},
      {100000, "100000"},  // six digits at least, as a stream writes it
      {123456789, "123456789"},
      {-9999, "-9999"},
      {1e30, "1e+30"},
      {1e-12, "1e-12"},
      {0, "0"},
      {std::nextafter(1000.0, 2000.0), "1000.0000000000001"},  // 1000 + 2^-40
  };
  for (const auto& c : cases) EXPECT_THAT(ExactNumberText(c.value), StrEq(c.text)) << c.text;
  // Read back, every text is the double it shows.
  for (double v : {1.0 / 3, 2.0 / 3 * 1e-300, 123456789.123, std::nextafter(1.0, 0.0),
                   -std::nextafter(0.5, 1.0), 5e-324}) {
    double back = 0;
    ASSERT_EQ(ReadNumber(ExactNumberText(v), back), kRead) << ExactNumberText(v);
    EXPECT_EQ(back, v) << ExactNumberText(v);
  }
}

}  // namespace
}  // namespace hydmo
