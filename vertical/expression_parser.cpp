/*
 * Evaluates one line of arithmetic text by recursive descent and gives back either "Ans = value"
 * or an error text with a column. Parse loads the text, and NextToken cuts it into single tokens
 * held in members that all grammar levels share. The levels call each other from loosest to
 * tightest binding: Bitwise, Comparison, Sum, Product, Power, Factor, then Primary or
 * FunctionCall; a parenthesis in Primary leads back to Bitwise. Each level expects its first token
 * to be loaded already and leaves the first token it cannot use to its caller. Errors travel as
 * exceptions from Raise to Parse.
 */
#include "vertical/expression_parser.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <string>
#include <system_error>
#include <utility>

namespace hydmo {
namespace {

constexpr double kPi = 3.141592653589793;
// Base of the natural logarithm, not the Euler-Mascheroni constant 0.577.
constexpr double kEuler = 2.718281828459045;

// Character classes in plain ASCII: <cctype> depends on the locale and is undefined
// for negative char values, which bytes of UTF-8 text are.
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
// "-" is left out on purpose: NextToken makes it a token of its own, so "2*-3" splits into "*" and
// "-" instead of one unknown operator "*-".
bool IsOperatorChar(char c) {
  return std::string_view("&|<>=+/*%^!").find(c) != std::string_view::npos;
}
char UpperCase(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Folds ASCII letters only; other bytes, such as those of UTF-8 text, must match exactly. The size
// check keeps LOG from matching LOG10.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UpperCase(a[i]) != UpperCase(b[i])) return false;
  return true;
}

// Decimal value of the longest valid prefix of a number token, independent of the
// locale. Out of the double range: inf for a too large value, 0 for a too small one
// (within a text of 255 characters the digits alone stay between 1e-254 and 1e255, so
// only a negative exponent can underflow).
double NumberValue(std::string_view token) {
  double value = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  (void)end;
  if (error == std::errc::invalid_argument) return 0;  // "." or ".e5": no digits
  // from_chars leaves value unchanged when the number is out of range, so the direction has to be
  // read from the token: "1e-400" gives 0 and "1e400" gives infinity.
  if (error == std::errc::result_out_of_range) {
    const std::size_t e = token.find_first_of("eE");
    const bool negativeExponent =
        e != std::string_view::npos && e + 1 < token.size() && token[e + 1] == '-';
    return negativeExponent ? 0.0 : HUGE_VAL;
  }
  return value;
}

// Largest n whose factorial is a finite double: 170! = 7.26e306, 171! = 1.24e309.
constexpr double kLargestFiniteFactorial = 170;

// n! for a finite integer value n: n*(n-1)*...*2 for n >= 2, 1 for n = 0, n itself for
// n = 1 and n < 0; +inf at once beyond 170. False for NaN, inf and fractions.
bool Factorial(double n, double& result) {
  if (!std::isfinite(n) || n != std::trunc(n)) return false;
  if (n == 0) {
    result = 1;
  } else if (n < 2) {
    result = n;
  } else if (n > kLargestFiniteFactorial) {
    result = HUGE_VAL;
  } else {
    result = 1;
    // For n = 5 this multiplies 2*3*4*5 = 120.
    for (double i = 2; i <= n; ++i) result *= i;
  }
  return true;
}

// "%g" in the "C" locale.
std::string FormatG(double value) {
  // Six significant digits need far less than 64 characters, even with sign and exponent, so the
  // result is used without checking its error code.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  return std::string(buffer, result.ptr);
}

// "Error: %s (col %i)", put together piece by piece: the message quotes the user's
// text, which may hold "%", and is never cut.
std::string ErrorText(const ExpressionParser::Error& error) {
  return "Error: " + error.message + " (col " + std::to_string(error.column) + ")";
}

// Ids of the operators whose operands are taken as ints.
constexpr int kAndId = 0;
constexpr int kOrId = 1;
constexpr int kShiftLeftId = 2;
constexpr int kShiftRightId = 3;
constexpr int kModuloId = 14;
constexpr int kXorId = 15;

enum class Function { Abs, Exp, Sign, Sqrt, Log, Log10, Sin, Cos, Tan, Asin, Acos, Atan, Fact };

struct FunctionName {
  std::string_view name;
  Function function;
};

// Names are compared without regard to case. A new function needs a row here, an enumerator in
// Function and a case in FunctionCall.
constexpr FunctionName kFunctions[] = {
    {"ABS", Function::Abs},        {"EXP", Function::Exp},   {"SIGN", Function::Sign},
    {"SQRT", Function::Sqrt},      {"LOG", Function::Log},   {"LOG10", Function::Log10},
    {"SIN", Function::Sin},        {"COS", Function::Cos},   {"TAN", Function::Tan},
    {"ASIN", Function::Asin},      {"ACOS", Function::Acos}, {"ATAN", Function::Atan},
    {"FACTORIAL", Function::Fact},
};

}  // namespace

// An existing entry takes over the new spelling along with the value, so names differing only in
// case never occupy two entries. New entries go to the end, which keeps earlier indices valid.
void ExpressionVariableList::Set(std::string_view name, double value) {
  const int index = IndexOf(name);
  if (index < 0) {
    variables_.push_back({std::string(name), value});
    return;
  }
  ExpressionVariable& variable = variables_[static_cast<std::size_t>(index)];
  variable.name = name;
  variable.value = value;
}

int ExpressionVariableList::IndexOf(std::string_view name) const {
  for (std::size_t i = 0; i < variables_.size(); ++i)
    if (EqualsIgnoreCase(variables_[i].name, name)) return static_cast<int>(i);
  return -1;
}

// variables_ points into this same object, so a memberwise copy would go on using the original's
// list.
ExpressionParser::ExpressionParser() : variables_(&ownVariables_) {}

// The list stays with the caller and must outlive the parser. Every successful Parse writes to it,
// at least the entry "Ans".
ExpressionParser::ExpressionParser(ExpressionVariableList& variables) : variables_(&variables) {}

// Always throws, so code after a failed check can rely on the checked condition.
void ExpressionParser::Raise(int column, int id, std::string message) {
  throw Error{column, id, std::move(message)};
}

// Overwrites token_, tokenType_ and tokenColumn_, so a caller that still needs the old token must
// save it first.
void ExpressionParser::NextToken() {
  const std::size_t length = expression_.size();
  while (position_ < length && IsBlank(expression_[position_])) ++position_;
  // Columns count bytes from 1 and are taken after the blanks, so they point at the token itself.
  tokenColumn_ = static_cast<int>(position_) + 1;
  token_.clear();
  tokenType_ = ExpressionTokenType::Delimiter;
  if (position_ >= length) return;  // the empty token at the end

  const std::size_t start = position_;
  const char c = expression_[position_];
  if (c == '(' || c == ')' || c == '-') {
    ++position_;
  } else if (IsOperatorChar(c)) {
    while (position_ < length && IsOperatorChar(expression_[position_])) ++position_;
  } else if (IsDigit(c) || c == '.') {
    tokenType_ = ExpressionTokenType::Number;
    while (position_ < length && (IsDigit(expression_[position_]) || expression_[position_] == '.'))
      ++position_;
    // A sign belongs to the number only directly after the exponent letter: "2e-3" is one token,
    // while "2-3" gives three.
    if (position_ < length && (expression_[position_] == 'E' || expression_[position_] == 'e')) {
      ++position_;
      if (position_ < length && (expression_[position_] == '+' || expression_[position_] == '-'))
        ++position_;
      while (position_ < length && IsDigit(expression_[position_])) ++position_;
    }
  } else if (IsLetter(c) || c == '_') {
    while (position_ < length && (IsLetter(expression_[position_]) ||
                                  IsDigit(expression_[position_]) || expression_[position_] == '_'))
      ++position_;
    // Looks past blanks without moving position_. A name counts as a function only if "(" follows,
    // so "sin (x)" is a call and "sin" alone is a variable.
    std::size_t next = position_;
    while (next < length && IsBlank(expression_[next])) ++next;
    tokenType_ = next < length && expression_[next] == '(' ? ExpressionTokenType::Function
                                                           : ExpressionTokenType::Variable;
  } else {
    tokenType_ = ExpressionTokenType::Unknown;
    // The whole rest of the text becomes the token, so that the message can quote it.
    token_ = expression_.substr(start);
    position_ = length;
    Raise(tokenColumn_, 1, "Syntax error in part: " + token_);
  }
  token_.assign(expression_, start, position_ - start);
}

// Cuts toward zero: 7.9 becomes 7 and -7.9 becomes -7. The range test must come before the cast,
// because converting a double that does not fit an int is undefined.
int ExpressionParser::IntPart(double x, int id, int column) {
  // The bounds are exact doubles; NaN fails both comparisons.
  if (!(x > static_cast<double>(INT_MIN) - 1.0 && x < static_cast<double>(INT_MAX) + 1.0))
    Raise(column, id, "Integer value out of range");
  return static_cast<int>(x);
}

// Loosest level, with all four operators of equal rank from left to right: 1 | 2 & 2 is (1 | 2) &
// 2 = 2. Comparisons bind tighter, so 1 & 2 > 1 is 1 & (2 > 1) = 1.
double ExpressionParser::Bitwise() {
  double value = Comparison();
  for (;;) {
    int id;
    if (IsDelimiter("&")) {
      id = kAndId;
    } else if (IsDelimiter("|")) {
      id = kOrId;
    } else if (IsDelimiter("<<")) {
      id = kShiftLeftId;
    } else if (IsDelimiter(">>")) {
      id = kShiftRightId;
    } else {
      return value;
    }
    // Saved before NextToken moves on, so that a range error points at the operator and not at
    // what follows the right operand.
    const int column = tokenColumn_;
    NextToken();
    const double right = Comparison();
    const int a = IntPart(value, id, column);
    const int b = IntPart(right, id, column);
    if (id == kAndId) {
      value = a & b;
    } else if (id == kOrId) {
      value = a | b;
    } else if (id == kShiftLeftId) {
      // On the unsigned pattern: a negative a shifts without overflow.
      value = static_cast<int>(static_cast<unsigned>(a) << (b & 31));
    } else {
      value = a >> (b & 31);
    }
  }
}

// Yields 1 or 0, and chains run from left to right: 3 > 2 > 1 becomes 1 > 1 = 0. With a NaN
// operand only "<>" is true.
double ExpressionParser::Comparison() {
  double value = Sum();
  for (;;) {
    const bool equal = IsDelimiter("="), notEqual = IsDelimiter("<>"), less = IsDelimiter("<"),
               greater = IsDelimiter(">"), notGreater = IsDelimiter("<="),
               notLess = IsDelimiter(">=");
    if (!(equal || notEqual || less || greater || notGreater || notLess)) return value;
    NextToken();
    const double right = Sum();
    bool result;
    if (equal) {
      result = value == right;
    } else if (notEqual) {
      result = value != right;
    } else if (less) {
      result = value < right;
    } else if (greater) {
      result = value > right;
    } else if (notGreater) {
      result = value <= right;
    } else {
      result = value >= right;
    }
    value = result ? 1 : 0;
  }
}

double ExpressionParser::Sum() {
  double value = Product();
  while (IsDelimiter("+") || IsDelimiter("-")) {
    const bool add = token_ == "+";
    NextToken();
    const double right = Product();
    value = add ? value + right : value - right;
  }
  return value;
}

// "*" and "/" work on doubles and raise no error here, whereas "%" and "||" first cut both
// operands to int. "||" is exclusive or: 5 || 3 = 6. The remainder takes the sign of the left
// operand: -7 % 3 = -1.
double ExpressionParser::Product() {
  double value = Power();
  while (IsDelimiter("*") || IsDelimiter("/") || IsDelimiter("%") || IsDelimiter("||")) {
    const bool multiply = token_ == "*", divide = token_ == "/", xorBits = token_ == "||";
    const int column = tokenColumn_;
    NextToken();
    const double right = Power();
    if (multiply) {
      value *= right;
    } else if (divide) {
      value /= right;
    } else {
      const int id = xorBits ? kXorId : kModuloId;
      const int a = IntPart(value, id, column);
      const int b = IntPart(right, id, column);
      if (xorBits) {
        value = a ^ b;
      } else if (b == 0) {
        Raise(column, kModuloId, "Division by zero");
      } else {
        value = b == -1 ? 0 : a % b;  // INT_MIN % -1 overflows in C++
      }
    }
  }
  return value;
}

// Groups from the left: 2^3^2 is 8^2 = 64. The minus is consumed in Factor and so binds tighter:
// -2^2 is 4, and 2^-1 is 0.5.
double ExpressionParser::Power() {
  double value = Factor();
  while (IsDelimiter("^")) {
    NextToken();
    value = std::pow(value, Factor());
  }
  return value;
}

// Takes at most one leading minus; a second one reaches Primary and fails with "Value expected".
// Postfix "!" may repeat: 3!! is 6! = 720.
double ExpressionParser::Factor() {
  const bool negate = IsDelimiter("-");
  if (negate) NextToken();
  double value = tokenType_ == ExpressionTokenType::Function ? FunctionCall() : Primary();
  if (negate) value = -value;
  while (IsDelimiter("!")) {
    NextToken();
    if (!Factorial(value, value)) Raise(-1, 400, "Integer value expected in function factorial");
  }
  return value;
}

double ExpressionParser::FunctionCall() {
  const FunctionName* found = nullptr;
  for (const FunctionName& f : kFunctions)
    if (EqualsIgnoreCase(token_, f.name)) found = &f;
  if (!found) Raise(tokenColumn_, 102, "Unknown function " + token_);
  NextToken();
  // NextToken marks a name as a function only before "(", so Primary reads exactly the
  // parenthesised argument here and also consumes the ")".
  const double x = Primary();
  switch (found->function) {
    case Function::Abs:
      return std::fabs(x);
    case Function::Exp:
      return std::exp(x);
    case Function::Sign:
      // The last branch returns x itself, which passes NaN through.
      return x > 0 ? 1.0 : x < 0 ? -1.0 : x == 0 ? 0.0 : x;
    case Function::Sqrt:
      return std::sqrt(x);
    case Function::Log:
      return std::log(x);
    case Function::Log10:
      return std::log10(x);
    case Function::Sin:
      return std::sin(x);
    case Function::Cos:
      return std::cos(x);
    case Function::Tan:
      return std::tan(x);
    case Function::Asin:
      return std::asin(x);
    case Function::Acos:
      return std::acos(x);
    case Function::Atan:
      return std::atan(x);
    case Function::Fact:
      // Handled after the switch, because it can fail and needs a result variable.
      break;
  }
  double result = 0;
  if (!Factorial(x, result))
    Raise(tokenColumn_, 400, "Integer value expected in function factorial");
  return result;
}

// Reads one number, variable or parenthesised expression and then loads the token behind it, on
// which the loops of the callers depend.
double ExpressionParser::Primary() {
  if (IsDelimiter("(")) {
    NextToken();
    const double value = Bitwise();
    if (!IsDelimiter(")")) Raise(tokenColumn_, 3, "Parentesis ) missing");
    NextToken();
    return value;
  }
  double value = 0;
  if (tokenType_ == ExpressionTokenType::Number) {
    value = NumberValue(token_);
  } else if (tokenType_ == ExpressionTokenType::Variable) {
    // The constants are tested before the variable list, so an entry named PI or EULER is not
    // reached from an expression.
    if (EqualsIgnoreCase(token_, "PI")) {
      value = kPi;
    } else if (EqualsIgnoreCase(token_, "EULER")) {
      value = kEuler;
    } else {
      const int index = variables_->IndexOf(token_);
      if (index < 0) Raise(tokenColumn_, 103, "Unknown variable " + token_);
      value = variables_->Value(index);
    }
  } else if (IsDelimiter("")) {
    Raise(tokenColumn_, 6, "Unexpected end of expression");
  } else {
    Raise(tokenColumn_, 7, "Value expected");
  }
  // Must come after the value is taken, since it overwrites token_.
  NextToken();
  return value;
}

// Does not throw Error to the caller: a failure is kept in lastError_, leaves lastResult_ at 0 and
// returns the message. The length limit also bounds how deep nested parentheses can recurse.
std::string ExpressionParser::Parse(std::string_view expression) {
  lastError_.reset();
  try {
    lastResult_ = 0;
    if (expression.size() > kExpressionTextLength)
      Raise(static_cast<int>(kExpressionTextLength) + 1, 200,
            "Too long expression, maximum number of characters exceeded");
    expression_.assign(expression);
    position_ = 0;
    NextToken();
    if (IsDelimiter("")) Raise(tokenColumn_, 4, "Empty expression");

    std::string target;  // the assigned variable, if any
    // Only a variable name at the very start followed by "=" is an assignment: "x = 3*2" sets x to
    // 6, while "(x) = 6" compares. Telling them apart takes one token of lookahead.
    if (tokenType_ == ExpressionTokenType::Variable) {
      const std::string name = token_;
      const int column = tokenColumn_;
      const std::size_t after = position_;
      NextToken();
      if (IsDelimiter("=")) {
        target = name;
        NextToken();
      } else {
        // No assignment, so the name becomes the current token again; resetting position_ makes
        // the next NextToken read the token behind it a second time.
        token_ = name;
        tokenType_ = ExpressionTokenType::Variable;
        tokenColumn_ = column;
        position_ = after;
      }
    }
    const double value = Bitwise();
    // Bitwise stops at the first token it cannot use, so anything left is an error: "2 3" reports
    // the part 3, and "2 )" reports the operator ")".
    if (tokenType_ != ExpressionTokenType::Delimiter)
      Raise(tokenColumn_, 5, "Unexpected part: " + token_);
    if (!token_.empty()) Raise(tokenColumn_, 101, "Unknown operator " + token_);

    // Assigned only now, so that a failing text changes no variable.
    lastResult_ = value;
    if (!target.empty()) variables_->Set(target, value);
    // Makes the result available to the next expression, as in "Ans*2". After a failed text, Ans
    // keeps its earlier value.
    variables_->Set("Ans", value);
    resultText_ = "Ans = " + FormatG(value);
  } catch (const Error& error) {
    lastError_ = error;
    resultText_ = ErrorText(error);
  }
  return resultText_;
}

}  // namespace hydmo
