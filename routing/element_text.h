// The text of one "SP" or "AL" element of a routing description, read from the position the
// description's stream stands at. The element ends before the next keyword that starts
// another element, so that a key missing from one element is never taken from the next.
#pragma once

#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>

#include "core/number_text.h"

namespace hydmo {

// The keywords of a routing description's entries.
inline constexpr const char* kRoutingKeywords[] = {"TG", "OL", "SUMTRIB", "ZL", "AL", "SP"};
// The text begins with one of kRoutingKeywords.
bool StartsRoutingKeyword(std::string_view text);

// A number of a routing description's text. Its word starts at pos (blanks before it
// skipped) and ends at a blank, at one of ";,(){}", at a keyword of kRoutingKeywords (the
// lines of a description are joined without a separator, so that "3600" at the end of one
// line and "AL" at the start of the next become "3600AL") or at the end; a "," with a digit
// after it is a decimal comma and stays in the word, so that "2,5e6" is refused whole
// instead of being read as 2. kRead when the whole word is a finite decimal number (for an int:
// digits with an optional sign that fit an int), and pos then moves behind it; kNone when the word
// does not begin like a number ("full", "dTmin"); kRefused when it does but is none as a
// whole ("1500000abc", "0x10", "nan", "1e999", "1.5" for an int). word receives the word
// for messages.
ScanResult ScanElementNumber(std::string_view text, std::size_t& pos, double& value,
                             std::string& word);
ScanResult ScanElementInteger(std::string_view text, std::size_t& pos, int& value,
                              std::string& word);

class ElementText {
 public:
  // From the stream's read position up to the first of nextElement (or the end).
  ElementText(std::istringstream& stream, std::initializer_list<const char*> nextElement);

  // Whether key occurs from the current position on.
  bool Has(const std::string& key) const;
  // Moves behind the first key (false and no move when there is none).
  bool SkipPast(const std::string& key);
  // The next blank-separated word (cut at its first ')' when cutAtParenthesis); false when
  // only blanks are left.
  bool ReadWord(std::string& word, bool cutAtParenthesis = false);
  // The next number, as ScanElementNumber reads it (a ";" after it ends it); only kRead
  // consumes it.
  ScanResult ReadNumber(double& value, std::string& word);
  ScanResult ReadInteger(int& value, std::string& word);
  // Sets the stream's read position behind what was read.
  void Commit();

 private:
  void SkipBlanks();

  std::istringstream& stream_;
  std::string text_;
  std::size_t base_ = 0;  // position of text_[0] in the stream
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

}  // namespace hydmo
