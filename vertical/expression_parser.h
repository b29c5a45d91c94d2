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
//   with "Integer value out of range in operator <op>" (id 401) at the operator's column.
// - "%" with a right int part 0 is refused with "Division by zero in operator %" (id 402)
//   at the operator's column; INT_MIN % -1 is 0. Shifts work on the 32-bit pattern:
//   1<<31 is -2147483648, 1<<32 is 1, ">>" keeps the sign.
// - The factorial of an integer n >= 2 is n*(n-1)*...*2, +inf once the product leaves
//   the double range (so +inf! is +inf and huge n end quickly); 0! is 1; for n = 1 and
//   n < 0 (also -inf) it is n. NaN is no integer value and is refused.
// - SIGN of NaN is NaN. Other functions and "/" give the IEEE results (1/0 is inf,
//   sqrt(-1) is NaN); the answer prints them as "%g" does ("inf", "nan").
// - A number whose value overflows the double range is inf, one that underflows is 0.
// - A text longer than 255 characters is refused at column 256, before any reading;
//   this also bounds the nesting depth of the recursive descent.
// - A token (number, name or operator run) longer than 31 characters is refused with
//   "Too long token, maximum number of characters exceeded" (id 201) at its column.
// - An unknown function name is refused at the column of the name, before its argument.
// - Variable names have 30 significant characters: longer names are stored cut to 30
//   and names that agree in their first 30 characters (ignoring case) are one variable.
// - An error answer is at most 255 characters: the message is cut so that the column
//   part always remains.
//
// Give each thread a parser and a variable list of its own; nothing else is shared.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hydmo {

struct ExpressionVariable {
  std::string name;  // at most kExpressionNameLength characters
  double value = 0;
};

inline constexpr std::size_t kExpressionNameLength = 30;  // significant characters of a name
inline constexpr std::size_t kExpressionTextLength = 255;
inline constexpr std::size_t kExpressionTokenLength = 31;
inline constexpr std::size_t kExpressionAnswerLength = 255;

// Ordered variables; names are compared without regard to case over their first
// kExpressionNameLength characters. Indices run from 0.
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

 private:
  void NextToken();
  bool IsDelimiter(std::string_view text) const {
    return tokenType_ == ExpressionTokenType::Delimiter && token_ == text;
  }
  [[noreturn]] static void Raise(int column, int id, std::string message);
  // Truncation toward zero; refuses values without an int.
  static int IntPart(double x, const std::string& op, int column);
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
};

}  // namespace hydmo
