// Evaluator of one arithmetic and logical expression at a time, in double precision,
// against a list of named variables, optionally assigning the result ("x = 2*pi").
// It answers with a text, "Ans = <value>" or "Error: <message> (col <column>)", and
// never throws for any input text. Standard library only.
//
// Operators, lowest level first, all left-associative ("^" too: 2^3^2 is 64):
//   & | << >>   bitwise AND, OR and shifts of the int parts (shift count AND 31)
//   = <> < > <= >=   comparisons giving 1 or 0
//   + -
//   * / % ||    "%" is the int remainder with the sign of the left operand,
//               "||" the bitwise XOR of the int parts
//   ^
//   an optional unary "-" before a function call or a primary, then postfix "!"
//   (the minus binds first: -2^2 is 4, -3! is the factorial of -3).
// Functions: ABS EXP SIGN SQRT LOG LOG10 SIN COS TAN ASIN ACOS ATAN FACTORIAL;
// constants PI and EULER (before variables of the same name). Names of functions,
// constants and variables ignore case.
//
// Answers for inputs without a natural value (each one defined, none undefined behaviour):
// - The int part of an operand of & | << >> % || is its truncation toward zero; an
//   operand that is NaN or whose truncation lies outside the int range is refused
//   with "Integer value out of range" at the operator's column, with the operator's id
//   (& 0, | 1, << 2, >> 3, % 14, || 15).
// - "%" with a right int part 0 is refused with "Division by zero" (id 14) at the
//   operator's column; INT_MIN % -1 is 0. Shifts work on the 32-bit pattern with the
//   count AND 31: 1<<31 is -2147483648, 1<<32 is 1, ">>" keeps the sign.
// - The factorial of an integer n >= 2 is n*(n-1)*...*2, and +inf at once for n > 170
//   (171! leaves the double range); 0! is 1; for n = 1 and n < 0 it is n. NaN and
//   +-inf are no integer values and are refused (id 400) like fractions.
// - SIGN of NaN is NaN. Other functions and "/" give the IEEE results (1/0 is inf,
//   sqrt(-1) is NaN); the answer prints them as "%g" does ("inf", "nan").
// - A number whose value overflows the double range is inf, one that underflows is 0.
// - A text longer than 255 characters is refused (id 200) at column 256, before any
//   reading; this also bounds the nesting depth of the recursive descent. Within it,
//   tokens, names and messages have any length: names are compared in full and an
//   error answer quotes its message whole.
// - An unknown function name is refused at the column of the name, before its argument.
// - The answer is put together from its pieces, never used as a format: a text holding
//   "%s" or "%n" is quoted as it is.
//
// Give each thread a parser and a variable list of its own; nothing else is shared.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hydmo {

struct ExpressionVariable {
  std::string name;
  double value = 0;
};

inline constexpr std::size_t kExpressionTextLength = 255;  // characters of a text

// Ordered variables; names are compared in full without regard to case. Indices run
// from 0.
class ExpressionVariableList {
 public:
  // Replaces the value of the variable of that name, which takes the new spelling,
  // or appends a new variable.
  void Set(std::string_view name, double value);
  // Index of the variable of that name, or -1.
  int IndexOf(std::string_view name) const;
  // Value of the variable at index (0 <= index < Count(), else std::out_of_range).
  double Value(int index) const { return variables_.at(static_cast<std::size_t>(index)).value; }
  const std::string& Name(int index) const {
    return variables_.at(static_cast<std::size_t>(index)).name;
  }
  int Count() const { return static_cast<int>(variables_.size()); }
  void Clear() { variables_.clear(); }

 private:
  std::vector<ExpressionVariable> variables_;
};

enum class ExpressionTokenType { Delimiter, Number, Variable, Function, Unknown };

class ExpressionParser {
 public:
  // Raised inside the evaluator and turned into the answer text by Parse.
  struct Error {
    int column;  // 1-based position of the token in the expression, -1 when unknown
    int id;
    std::string message;
  };

  // Works on a variable list of its own.
  ExpressionParser();
  // Works on the caller's list, which must outlive the parser.
  explicit ExpressionParser(ExpressionVariableList& variables);
  ExpressionParser(const ExpressionParser&) = delete;
  ExpressionParser& operator=(const ExpressionParser&) = delete;

  // Evaluates the expression (or assignment "name = expression"); on success stores
  // the value in "Ans" (and the assigned variable) and returns "Ans = %g"; on failure
  // assigns nothing and returns "Error: %s (col %i)".
  std::string Parse(std::string_view expression);

  ExpressionVariableList& Variables() { return *variables_; }
  double LastResult() const { return lastResult_; }
  const std::string& ResultText() const { return resultText_; }
  // The error of the last call, none after a value.
  const std::optional<Error>& LastError() const { return lastError_; }

 private:
  void NextToken();
  bool IsDelimiter(std::string_view text) const {
    return tokenType_ == ExpressionTokenType::Delimiter && token_ == text;
  }
  [[noreturn]] static void Raise(int column, int id, std::string message);
  // Truncation toward zero; refuses values without an int with the operator's id.
  static int IntPart(double x, int id, int column);
  // One operation per operator level, lowest first; each starts at the current token
  // and leaves the token after its part current.
  double Bitwise();
  double Comparison();
  double Sum();
  double Product();
  double Power();
  double Factor();
  double FunctionCall();
  double Primary();

  ExpressionVariableList ownVariables_;
  ExpressionVariableList* variables_;
  std::string expression_;
  std::size_t position_ = 0;  // next character to read
  std::string token_;
  ExpressionTokenType tokenType_ = ExpressionTokenType::Delimiter;
  int tokenColumn_ = 1;
  double lastResult_ = 0;
  std::string resultText_;
  std::optional<Error> lastError_;
};

}  // namespace hydmo
