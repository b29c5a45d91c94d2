// The one reader of numbers written as text: the values of the control file and of its
// tables, of the lists and files it names and of the storage content files. A value is
// taken only when its text is wholly one number; text that merely begins like one
// ("1,5e-6", "1e-06x", "0x1p-20", "nan", "1e400") is refused instead of being read up to
// its first stray character, as a C scan would read it.
//
//   ReadNumber: a text as one number of a type.
//   ScanNumberWord: the number word at a position of a longer text.
//   RefusalOf: the words that say why a text is no number of a type.
//   WordReader: the successive words of a line, numbers among them.
//   ExactNumberText: a double in a message, as few digits as tell it from every other.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace hydmo {

// What a reader found.
//   kRead: the text is wholly one number of the type; it is stored.
//   kNone: no number: the text is empty or does not begin like one (a word such as "full").
//   kRefused: the text begins like a number (a sign, a digit, a point and a digit) but is
//     none as a whole, is not finite, does not fit the type, or spells "nan" or "inf".
// Nothing is stored unless the result is kRead.
enum class ScanResult { kNone, kRead, kRefused };

// The text, blanks at either end ignored, as one finite decimal number: an optional sign,
// digits with an optional point (or a point and digits), an optional exponent with digits.
// No hexadecimal form, no "nan" or "inf", no decimal comma, nothing after the number. A value
// too small for a double becomes 0 or a subnormal.
ScanResult ReadNumber(std::string_view text, double& value);
// The text, blanks at either end ignored, as digits with an optional sign that fit the type.
ScanResult ReadNumber(std::string_view text, int& value);
ScanResult ReadNumber(std::string_view text, long& value);

// Why ReadNumber did not read text as a number of the type: "is not a decimal number",
// "is not a finite number", "is not a whole number", "does not fit an int", "does not fit a
// long int".
const char* NumberRefusal(std::string_view text, bool integer, bool isLong);
template <class T>
const char* RefusalOf(const T&, std::string_view text) {
  return NumberRefusal(text, !std::is_same_v<T, double>, std::is_same_v<T, long>);
}

// Ends a number word at a position of a text besides white space and the end of the text
// (routing descriptions end one at their keywords, for example); null: only those.
using NumberWordEnd = bool (*)(std::string_view text, std::size_t at);

// A ";" ends a number word as white space does: the end of a "key = value;" item or of a
// schedule rule.
bool EndsAtSemicolon(std::string_view text, std::size_t at);
// A "}" ends a number word as white space does: the last value of a block keeps the brace
// that closes it.
bool EndsAtBrace(std::string_view text, std::size_t at);

// The number word at pos of text: blanks before it are skipped; it ends at white space, at
// the end of the text or where endsWord says. word receives it (empty when none starts
// there). As ReadNumber reads the word; pos moves behind it only when it is read.
ScanResult ScanNumberWord(std::string_view text, std::size_t& pos, double& value, std::string& word,
                          NumberWordEnd endsWord = nullptr);
ScanResult ScanNumberWord(std::string_view text, std::size_t& pos, int& value, std::string& word,
                          NumberWordEnd endsWord = nullptr);
ScanResult ScanNumberWord(std::string_view text, std::size_t& pos, long& value, std::string& word,
                          NumberWordEnd endsWord = nullptr);

// The words of a text one after the other, each up to white space: numbers as
// ScanNumberWord reads them, and plain words. A number that is not read leaves the position
// at its word.
class WordReader {
 public:
  explicit WordReader(std::string_view text) : text_(text) {}

  template <class T>
  ScanResult Number(T& value) {
    return ScanNumberWord(text_, pos_, value, word_);
  }
  // The next word whatever it holds; false when only white space is left.
  bool Word(std::string& word);
  // The word of the last Number (empty when none started there).
  const std::string& LastWord() const { return word_; }
  // The text after the words read.
  std::string_view Rest() const { return text_.substr(pos_); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::string word_;
};

// A double with as many significant digits as it needs to read back as itself, at least six
// ("%g" style: "1.0000001", "0.1", "100000", "1e+30"): the form of a value a message judges
// against a bound. Six digits alone made 1.0000001 "1", a refused value that seemed to keep
// its bound, and a bound shown with fewer digits than it holds is one that values taken fall
// short of. A value read from a text of up to fifteen significant digits comes back as that
// text (in this form).
std::string ExactNumberText(double value);

}  // namespace hydmo
