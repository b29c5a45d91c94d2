// The text of one "SP" or "AL" element of a routing description, read from the position the
// description's stream stands at. The element ends before the next keyword that starts
// another element, so that a key missing from one element is never taken from the next.
#pragma once

#include <initializer_list>
#include <sstream>
#include <string>

namespace hydmo {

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
  // A number at the next word's start, as a stream reads it (a ";" after it ends it); false
  // when none or not finite, and then nothing is consumed.
  bool ReadNumber(double& value);
  bool ReadInteger(int& value);
  // The word at the current position, for messages.
  std::string PeekWord() const;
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
