#include "vertical/expression_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace hydmo {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Case {
  std::string expression;
  std::string answer;
  std::optional<int> id = std::nullopt;  // of the error, where the case checks it
};

// The answer, and for an error answer the id it carries (none after a value).
void ExpectAnswer(ExpressionParser& parser, const Case& c) {
  SCOPED_TRACE("expression: \"" + c.expression + "\"");
  EXPECT_EQ(parser.Parse(c.expression), c.answer);
  if (c.answer.rfind("Ans = ", 0) == 0) {
    EXPECT_FALSE(parser.LastError().has_value());
  } else if (c.id) {
    ASSERT_TRUE(parser.LastError().has_value());
    EXPECT_EQ(parser.LastError()->id, *c.id);
  }
}

// Each case on a fresh parser whose list holds a = 2 and b = -3.
void ExpectAnswers(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    ExpressionVariableList variables;
    variables.Set("a", 2);
    variables.Set("b", -3);
    ExpressionParser parser(variables);
    ExpectAnswer(parser, c);
  }
}

TEST(ExpressionParser, PrecedenceAndAssociativity) {
  ExpectAnswers({
      {"2+3*4", "Ans = 14"},    {"(2+3)*4", "Ans = 20"},
      {"2^3^2", "Ans = 64"},  // (2^3)^2 = 8^2
      {"-2^2", "Ans = 4"},    // (-2)^2
      {"2*3^2", "Ans = 18"},  // 2*9
      {"2-3-4", "Ans = -5"},  // (2-3)-4
      {"8/4/2", "Ans = 1"},   // (8/4)/2
      {"2--3", "Ans = 5"},    // 2-(-3)
      {"2*-3", "Ans = -6"},     {"2^-1", "Ans = 0.5"},
      {"2+3<4", "Ans = 0"},  // (2+3)<4; with "<" above "+" it would be 3
      {"1<2<3", "Ans = 1"},  // (1<2)<3 = 1<3
      {"3>2>1", "Ans = 0"},  // (3>2)>1 = 1>1
      {"2&2=2", "Ans = 0"},  // 2&(2=2) = 2&1; with "&" above "=" it would be 1
      {"1+2=3", "Ans = 1"},     {"3 = 3", "Ans = 1"},  // a comparison, no assignment
      {"-3!", "Ans = -3"},                             // the factorial of -3 is -3
      {"2^3!", "Ans = 64"},                            // 2^6
      {"a*b", "Ans = -6"},      {"-a", "Ans = -2"},
      {"\t2 +\t3 ", "Ans = 5"}, {"2*pi", "Ans = 6.28319"},  // 6.2831853 to 6 significant digits
  });
}

TEST(ExpressionParser, OperatorsOnIntParts) {
  ExpectAnswers({
      {"7%3", "Ans = 1"},
      {"-7%3", "Ans = -1"},    // remainder takes the sign of the left operand
      {"7%-3", "Ans = 1"},     // 7 = (-2)(-3) + 1
      {"-5.9%4", "Ans = -1"},  // int -5.9 = -5
      {"5||3", "Ans = 6"},     // 101 xor 011 = 110
      {"6&3", "Ans = 2"},      // 110 and 011 = 010
      {"6|3", "Ans = 7"},
      {"5.9&7", "Ans = 5"},  // int 5.9 = 5
      {"1<<4", "Ans = 16"},
      {"1<<33", "Ans = 2"},             // 33 and 31 = 1
      {"1<<31", "Ans = -2.14748e+09"},  // the sign bit: -2^31
      {"1<<-1", "Ans = -2.14748e+09"},  // -1 and 31 = 31
      {"-16>>2", "Ans = -4"},           // the sign is kept
      {"256>>4", "Ans = 16"},
      {"3<>4", "Ans = 1"},
      {"3<=3", "Ans = 1"},
      {"3>=4", "Ans = 0"},
      {"2147483647|0", "Ans = 2.14748e+09"},
      {"-2147483648.9|0", "Ans = -2.14748e+09"},  // truncates to INT_MIN
      {"-2147483648%-1", "Ans = 0"},
  });
}

TEST(ExpressionParser, NumbersFunctionsAndConstants) {
  ExpectAnswers({
      {"1e3", "Ans = 1000"},
      {"2E+2", "Ans = 200"},
      {"1.5e-3*1000", "Ans = 1.5"},
      {".5", "Ans = 0.5"},
      {"1.2.3", "Ans = 1.2"},  // the longest valid prefix
      {"1e999", "Ans = inf"},
      {"-1e999", "Ans = -inf"},
      {"1e-999", "Ans = 0"},
      {"1000000000000000000000000000000", "Ans = 1e+30"},         // 31 characters
      {"12345678901234567890123456789012", "Ans = 1.23457e+31"},  // 32 characters
      {"1/0", "Ans = inf"},
      {"sqrt(16)+abs(-2)", "Ans = 6"},
      {"SQRT (16)", "Ans = 4"},
      {"FACTORIAL(5)", "Ans = 120"},
      {"5!", "Ans = 120"},
      {"0!", "Ans = 1"},
      {"1!", "Ans = 1"},
      {"factorial(-4)", "Ans = -4"},
      {"170!", "Ans = 7.25742e+306"},  // 170! = 7.257415615...e306
      {"171!", "Ans = inf"},           // beyond the double range
      {"1e300!", "Ans = inf"},
      {"sign(-3)", "Ans = -1"},
      {"sign(0)", "Ans = 0"},
      {"Sign(2)", "Ans = 1"},
      {"exp(0)", "Ans = 1"},
      {"log(euler)", "Ans = 1"},
      {"log10(1000)", "Ans = 3"},
      {"sin(pi/2)", "Ans = 1"},
      {"cos(0)", "Ans = 1"},
      {"tan(0)", "Ans = 0"},
      {"atan(1)*4", "Ans = 3.14159"},
      {"asin(1)*2", "Ans = 3.14159"},
      {"acos(-1)", "Ans = 3.14159"},
      {"PI", "Ans = 3.14159"},
      {"Euler", "Ans = 2.71828"},
  });
}

TEST(ExpressionParser, ErrorsWithTheirColumns) {
  ExpectAnswers({
      {"", "Error: Empty expression (col 1)", 4},
      {"   ", "Error: Empty expression (col 4)", 4},
      {"1 != 2", "Error: Unknown operator != (col 3)", 101},
      {"2+*3", "Error: Unknown operator +* (col 2)", 101},
      {"3!!", "Error: Unknown operator !! (col 2)", 101},
      {"2)", "Error: Unknown operator ) (col 2)", 101},
      {"2 3", "Error: Unexpected part: 3 (col 3)", 5},
      {"2 c", "Error: Unexpected part: c (col 3)", 5},
      {"(2+3", "Error: Parentesis ) missing (col 5)", 3},
      {"sqrt(16", "Error: Parentesis ) missing (col 8)", 3},
      {"2+", "Error: Unexpected end of expression (col 3)", 6},
      {"a=a+", "Error: Unexpected end of expression (col 5)", 6},
      {"2+)", "Error: Value expected (col 3)", 7},
      {"--2", "Error: Value expected (col 2)", 7},
      {"2#3", "Error: Syntax error in part: #3 (col 2)", 1},
      {"2*\xC3\xA4", "Error: Syntax error in part: \xC3\xA4 (col 3)", 1},  // a UTF-8 letter
      {"foo(1)", "Error: Unknown function foo (col 1)", 102},
      {"pi(2)", "Error: Unknown function pi (col 1)", 102},
      {"y+1", "Error: Unknown variable y (col 1)", 103},
      {"sqrt 16", "Error: Unknown variable sqrt (col 1)", 103},  // no "(": a variable
      {"2.5!", "Error: Integer value expected in function factorial (col -1)", 400},
      {"(0/0)!", "Error: Integer value expected in function factorial (col -1)", 400},
      // The column of the token after the argument.
      {"factorial(2.5) + 1", "Error: Integer value expected in function factorial (col 16)", 400},
      {"(1/0)!", "Error: Integer value expected in function factorial (col -1)", 400},
      {"-(1/0)!", "Error: Integer value expected in function factorial (col -1)", 400},
      {"FACTORIAL(1/0)", "Error: Integer value expected in function factorial (col 15)", 400},
      {"1 % 0", "Error: Division by zero (col 3)", 14},
      {"1 % 0.5", "Error: Division by zero (col 3)", 14},  // int 0.5 = 0
      {"1e10 & 1", "Error: Integer value out of range (col 6)", 0},
      {"2147483648|0", "Error: Integer value out of range (col 11)", 1},   // INT_MAX + 1
      {"-2147483649|0", "Error: Integer value out of range (col 12)", 1},  // INT_MIN - 1
      {"1 << 1e10", "Error: Integer value out of range (col 3)", 2},
      {"1e10 >> 1", "Error: Integer value out of range (col 6)", 3},
      {"(0/0) % 2", "Error: Integer value out of range (col 7)", 14},
      {"(1/0) || 1", "Error: Integer value out of range (col 7)", 15},
      {"1+abcdefghijklmnopqrstuvwxyz_123456",
       "Error: Unknown variable abcdefghijklmnopqrstuvwxyz_123456 (col 3)", 103},
  });
}

TEST(ExpressionParser, AssignmentKeepsVariablesAndAns) {
  ExpressionVariableList variables;
  ExpressionParser parser(variables);

  EXPECT_EQ(parser.Parse("x = 2*pi"), "Ans = 6.28319");
  ASSERT_EQ(variables.IndexOf("x"), 0);
  EXPECT_DOUBLE_EQ(variables.Value(0), 2 * 3.141592653589793);
  ASSERT_EQ(variables.IndexOf("ANS"), 1);
  EXPECT_DOUBLE_EQ(variables.Value(1), 2 * 3.141592653589793);

  EXPECT_EQ(parser.Parse("X+1"), "Ans = 7.28319");  // the same variable in other case
  EXPECT_EQ(variables.Count(), 2);
  EXPECT_EQ(parser.Parse("ans*2"), "Ans = 14.5664");  // 7.2831853 * 2

  // PI can be assigned, but reading it gives the constant.
  EXPECT_EQ(parser.Parse("PI = 3"), "Ans = 3");
  EXPECT_DOUBLE_EQ(variables.Value(variables.IndexOf("pi")), 3);
  EXPECT_EQ(parser.Parse("pi"), "Ans = 3.14159");

  // "=" after the first name assigns; further "=" compare.
  EXPECT_EQ(parser.Parse("y = x = 2*pi"), "Ans = 1");
  EXPECT_DOUBLE_EQ(variables.Value(variables.IndexOf("y")), 1);
  EXPECT_EQ(parser.Parse("x == 1"), "Error: Unknown operator == (col 3)");
  EXPECT_EQ(parser.Parse("Ans = 5"), "Ans = 5");
  EXPECT_EQ(parser.Parse("ans + 1"), "Ans = 6");
}

TEST(ExpressionParser, FailingTextAssignsNothing) {
  ExpressionVariableList variables;
  ExpressionParser parser(variables);
  ASSERT_EQ(parser.Parse("7"), "Ans = 7");
  for (const char* text : {"z = 1 2", "z = 1 +", "z = q", "Ans = 1 %  0"}) {
    SCOPED_TRACE(text);
    EXPECT_THAT(parser.Parse(text), StartsWith("Error: "));
    EXPECT_EQ(variables.IndexOf("z"), -1);
    EXPECT_EQ(variables.Value(variables.IndexOf("Ans")), 7);
    EXPECT_EQ(parser.LastResult(), 0);
  }
  EXPECT_EQ(parser.Parse("z = 1 2"), "Error: Unexpected part: 2 (col 7)");
}

TEST(ExpressionParser, OwnListWhenNoneIsGiven) {
  ExpressionParser parser;
  EXPECT_EQ(parser.Parse("v = 4"), "Ans = 4");
  EXPECT_EQ(parser.Parse("v*v"), "Ans = 16");
  EXPECT_EQ(parser.Variables().Count(), 2);  // v and Ans
}

TEST(ExpressionVariableList, SetReplacesWithoutRegardToCase) {
  ExpressionVariableList variables;
  variables.Set("abc", 1);
  variables.Set("d", 2);
  variables.Set("ABC", 3);
  ASSERT_EQ(variables.Count(), 2);
  EXPECT_EQ(variables.Name(0), "ABC");  // the new spelling
  EXPECT_EQ(variables.Value(0), 3);
  EXPECT_EQ(variables.IndexOf("aBc"), 0);
  EXPECT_EQ(variables.IndexOf("D"), 1);
  EXPECT_EQ(variables.IndexOf("ab"), -1);
  EXPECT_EQ(variables.IndexOf("abcd"), -1);
  variables.Clear();
  EXPECT_EQ(variables.IndexOf("abc"), -1);
}

TEST(ExpressionVariableList, NamesAreComparedInFull) {
  const std::string name31 = "abcdefghijklmnopqrstuvwxyz01234";
  ExpressionVariableList variables;
  variables.Set(name31, 5);
  EXPECT_EQ(variables.Name(0), name31);
  EXPECT_EQ(variables.IndexOf("ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"), 0);
  EXPECT_EQ(variables.IndexOf("abcdefghijklmnopqrstuvwxyz01239"), -1);  // differs at 31
  EXPECT_EQ(variables.IndexOf("abcdefghijklmnopqrstuvwxyz0123"), -1);   // its first 30
  EXPECT_EQ(variables.IndexOf(name31 + "5"), -1);

  ExpressionParser parser(variables);
  EXPECT_EQ(parser.Parse("abcdefghijklmnopqrstuvwxyz01234 + 1"), "Ans = 6");
  EXPECT_EQ(parser.Parse("abcdefghijklmnopqrstuvwxyz0123_ + 1"),
            "Error: Unknown variable abcdefghijklmnopqrstuvwxyz0123_ (col 1)");
}

TEST(ExpressionParser, LengthLimits) {
  // 127 "(" + "1" + 127 ")" = 255 characters: the deepest nesting there is.
  const std::string nested = std::string(127, '(') + "1" + std::string(127, ')');
  ExpressionParser parser;
  EXPECT_EQ(parser.Parse(nested), "Ans = 1");

  std::string sum = "1";
  for (int i = 0; i < 127; ++i) sum += "+1";
  ASSERT_EQ(sum.size(), 255u);
  EXPECT_EQ(parser.Parse(sum), "Ans = 128");

  const std::string tooLong =
      "Error: Too long expression, maximum number of characters exceeded (col 256)";
  EXPECT_EQ(parser.Parse(sum + " "), tooLong);
  EXPECT_EQ(parser.Parse(std::string(100000, '(')), tooLong);
  EXPECT_EQ(parser.Parse(std::string(100000, '-') + "1"), tooLong);

  // The answer is as long as its message needs: the whole rest of 253 characters is
  // quoted, 7 + 22 + 253 + 8 characters in all.
  const std::string text = "1+#" + std::string(252, 'a');
  ASSERT_EQ(text.size(), 255u);
  const std::string answer = parser.Parse(text);
  EXPECT_EQ(answer.size(), 290u);
  EXPECT_EQ(answer, "Error: Syntax error in part: #" + std::string(252, 'a') + " (col 3)");
}

// Texts built to break fixed buffers, format strings or loops: each gets its defined
// answer at once. One parser in the order of the table (only the long names build on
// earlier rows); its list holds n = NaN and h = 1e300.
TEST(ExpressionParser, HostileTexts) {
  const std::string unknown250 = "#" + std::string(249, 'u');
  const std::string name250 = std::string(250, 'f');
  const std::string digits250 = "1" + std::string(249, '0');
  // Two 60-character names that differ only in their 60th character.
  const std::string name60 = std::string(59, 'v') + "1";
  const std::string other60 = std::string(59, 'v') + "2";
  std::string upper60 = name60;
  for (char& ch : upper60) ch = ch == 'v' ? 'V' : ch;
  const std::string outOfRange = "Error: Integer value out of range (col 3)";
  const std::string tooLong =
      "Error: Too long expression, maximum number of characters exceeded (col 256)";

  const std::vector<Case> cases = {
      // Factorials end at once: beyond 170 the product leaves the double range.
      {"FACTORIAL(1e15)", "Ans = inf"},
      {"171!", "Ans = inf"},                                 // 171! = 1.24e309 > 1.80e308
      {"3! ! !", "Ans = inf"},                               // (3!)! = 720, 720! = inf
      {"3!!!", "Error: Unknown operator !!! (col 2)", 101},  // one operator run
      {"n!", "Error: Integer value expected in function factorial (col -1)", 400},
      {"factorial(n) + 1", "Error: Integer value expected in function factorial (col 14)", 400},
      {"-(-(1/0))!", "Error: Integer value expected in function factorial (col -1)", 400},
      // "%" by 0 and shift counts AND 31.
      {"5%0", "Error: Division by zero (col 2)", 14},
      {"1<<40", "Ans = 256"},  // 40 AND 31 = 8
      {"256>>40", "Ans = 1"},
      // Int parts of NaN and 1e300: the operator's id at its column.
      {"n & 1", outOfRange, 0},
      {"1 | n", outOfRange, 1},
      {"n << 1", outOfRange, 2},
      {"1 >> n", outOfRange, 3},
      {"n % 2", outOfRange, 14},
      {"2 || n", outOfRange, 15},
      {"h & 1", outOfRange, 0},
      {"1 | h", outOfRange, 1},
      {"h << 1", outOfRange, 2},
      {"1 >> h", outOfRange, 3},
      {"h % 2", outOfRange, 14},
      {"2 || h", outOfRange, 15},
      {"2 % -h", outOfRange, 14},
      // Length: the text is bounded, its tokens and the answer are not.
      {std::string(300, '1'), tooLong, 200},
      {"1+" + std::string(254, '1'), tooLong, 200},  // 256 characters
      {"1+" + unknown250, "Error: Syntax error in part: " + unknown250 + " (col 3)", 1},
      {name250 + "(1)", "Error: Unknown function " + name250 + " (col 1)", 102},
      {"2" + std::string(250, '*') + "3",
       "Error: Unknown operator " + std::string(250, '*') + " (col 2)", 101},
      {digits250, "Ans = 1e+249"},
      // Long names are whole names.
      {name60 + " = 7", "Ans = 7"},
      {name60 + " + 1", "Ans = 8"},
      {upper60 + " * 2", "Ans = 14"},
      {other60 + " + 1", "Error: Unknown variable " + other60 + " (col 1)", 103},
      {other60 + " = 9", "Ans = 9"},
      {name60 + " - " + other60, "Ans = -2"},
      // Texts that would be formats are quoted as they are.
      {"#%s%n", "Error: Syntax error in part: #%s%n (col 1)", 1},
      {"1 + #%s%n%s%n%d%%", "Error: Syntax error in part: #%s%n%s%n%d%% (col 5)", 1},
      {"2 %%%n 3", "Error: Unknown operator %%% (col 3)", 101},
      {"%s%n", "Error: Value expected (col 1)", 7},
  };
  ExpressionVariableList variables;
  variables.Set("n", std::numeric_limits<double>::quiet_NaN());
  variables.Set("h", 1e300);
  ExpressionParser parser(variables);
  for (const Case& c : cases) ExpectAnswer(parser, c);
}

TEST(ExpressionParser, TextWithNulCharacterIsRefused) {
  ExpressionParser parser;
  EXPECT_EQ(parser.Parse(std::string("1\0+1", 4)),
            std::string("Error: Syntax error in part: ") + '\0' + "+1 (col 2)");
}

// Per-cell use as in a grid loop: one parser per thread, its list emptied per cell.
TEST(ExpressionParser, OneParserPerThread) {
  constexpr int kRows = 64, kCols = 50;
  std::vector<double> z(kRows * kCols, -1);
#pragma omp parallel
  {
    ExpressionVariableList variables;
    ExpressionParser parser(variables);
#pragma omp for schedule(dynamic, 1)
    for (int row = 0; row < kRows; ++row) {
      for (int col = 0; col < kCols; ++col) {
        variables.Set("A", row);
        variables.Set("B", col);
        parser.Parse("X = A*100");
        parser.Parse("Z = X + B");
        z[row * kCols + col] = variables.Value(variables.IndexOf("Z"));
        variables.Clear();
      }
    }
  }
  int wrong = 0;
  for (int row = 0; row < kRows; ++row)
    for (int col = 0; col < kCols; ++col) wrong += z[row * kCols + col] != row * 100 + col;
  EXPECT_EQ(wrong, 0);
}

// Checks the form of an answer: a value, or an error whose message and column appear
// whole, the column -1 or within the text (256 for a too long one); after an error no
// "Ans" exists (the list was emptied before).
void ExpectWellFormed(const std::string& text, const std::string& answer,
                      ExpressionParser& parser) {
  const ExpressionVariableList& variables = parser.Variables();
  if (answer.rfind("Ans = ", 0) == 0) {
    EXPECT_FALSE(parser.LastError().has_value());
    const double ans = variables.Value(variables.IndexOf("Ans"));
    EXPECT_TRUE(ans == parser.LastResult() || std::isnan(ans));
  } else {
    ASSERT_THAT(answer, StartsWith("Error: "));
    ASSERT_TRUE(parser.LastError().has_value());
    const ExpressionParser::Error& error = *parser.LastError();
    EXPECT_EQ(answer, "Error: " + error.message + " (col " + std::to_string(error.column) + ")");
    const int lastColumn = text.size() > 255 ? 256 : static_cast<int>(text.size()) + 1;
    EXPECT_TRUE(error.column == -1 || (error.column >= 1 && error.column <= lastColumn))
        << error.column;
    EXPECT_EQ(variables.IndexOf("Ans"), -1);
  }
}

// Random texts over the characters the evaluator knows (and a few it refuses).
TEST(ExpressionParser, RandomCharactersAlwaysAnswer) {
  const std::string alphabet = "0123456789.eE&|<>=+-*/%^!()  \t_xyzPiAbs#";
  std::mt19937 random(20240611);
  ExpressionParser parser;
  for (int i = 0; i < 3000; ++i) {
    parser.Variables().Clear();
    parser.Variables().Set("x", 1.5);
    parser.Variables().Set("y", -2);
    const std::size_t length = i % 50 == 0 ? 240 + random() % 40 : random() % 40;
    std::string text;
    for (std::size_t k = 0; k < length; ++k) text += alphabet[random() % alphabet.size()];
    SCOPED_TRACE("expression: \"" + text + "\"");
    ExpectWellFormed(text, parser.Parse(text), parser);
  }
}

// Random well-formed expressions, blank-separated so that no operator run forms.
class ExpressionGenerator {
 public:
  explicit ExpressionGenerator(std::mt19937& random) : random_(random) {}
  std::string Expression(int depth) {
    if (depth == 0 || random_() % 4 == 0)
      return Pick({"0", "1", "2.5", "7", "1e308", "1e-300", ".5", "x", "Y", "pi", "euler"});
    switch (random_() % 5) {
      case 0:
      case 1:
        return Expression(depth - 1) + " " +
               Pick({"&", "|", "<<", ">>", "=", "<>", "<", ">", "<=", ">=", "+", "-", "*", "/", "%",
                     "||", "^"}) +
               " " + Expression(depth - 1);
      case 2:
        return "-(" + Expression(depth - 1) + ")";
      case 3:
        return Pick({"abs", "EXP", "sign", "sqrt", "log", "log10", "sin", "cos", "tan", "asin",
                     "acos", "atan", "factorial"}) +
               "(" + Expression(depth - 1) + ")";
      default:
        return "(" + Expression(depth - 1) + ") !";
    }
  }

 private:
  std::string Pick(const std::vector<std::string>& choices) {
    return choices[random_() % choices.size()];
  }
  std::mt19937& random_;
};

// Well-formed texts fail only for their operand values; with a few characters changed
// they still end in an answer.
TEST(ExpressionParser, GeneratedExpressionsAlwaysAnswer) {
  const std::string alphabet = "0123456789.eE&|<>=+-*/%^!()  _xyz#";
  std::mt19937 random(977);
  ExpressionGenerator generator(random);
  ExpressionParser parser;
  for (int i = 0; i < 3000; ++i) {
    std::string text = generator.Expression(5);
    const bool mutated = i % 2 == 1;
    if (mutated) {
      for (int k = 1 + random() % 3; k > 0; --k) {
        const std::size_t at = random() % (text.size() + 1);
        const char c = alphabet[random() % alphabet.size()];
        switch (random() % 3) {
          case 0:
            text.insert(at, 1, c);
            break;
          case 1:
            if (at < text.size()) text.erase(at, 1);
            break;
          default:
            if (at < text.size()) text[at] = c;
        }
      }
    }
    parser.Variables().Clear();
    parser.Variables().Set("x", 1.5);
    parser.Variables().Set("y", -2);
    SCOPED_TRACE("expression: \"" + text + "\"");
    const std::string answer = parser.Parse(text);
    ExpectWellFormed(text, answer, parser);
    if (!mutated && answer.rfind("Error: ", 0) == 0) {
      EXPECT_TRUE(answer.rfind("Error: Integer value", 0) == 0 ||
                  answer.rfind("Error: Division by zero", 0) == 0 ||
                  answer.rfind("Error: Too long expression", 0) == 0);
    }
  }
}

}  // namespace
}  // namespace hydmo
