/*
 * Reads one element of a routing description from a string stream without moving the stream until
 * the reader is done. The constructor copies the text from the stream's position up to the nearest
 * keyword of a following element; the search and read methods then share one cursor, pos_, in that
 * copy. Commit carries the cursor back to the stream, so without it the stream stays where the
 * element began.
 */
#include "routing/element_text.h"

#include <cstring>

namespace hydmo {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Where a number word of a description ends besides white space; see ScanElementNumber.
bool EndsElementNumber(std::string_view text, std::size_t at) {
  const char c = text[at];
  if (c == ';' || c == '(' || c == ')' || c == '{' || c == '}') return true;
  // A comma inside digits stays in the word: "12,5" is one word, while "12, 5" and a trailing
  // "12," end at the comma.
  if (c == ',' && (at + 1 == text.size() || !IsDigit(text[at + 1]))) return true;
  return StartsRoutingKeyword(text.substr(at));
}

}  // namespace

bool StartsRoutingKeyword(std::string_view text) {
  // A text shorter than the keyword cannot match, since substr stops at its end.
  for (const char* keyword : kRoutingKeywords)
    if (text.substr(0, std::strlen(keyword)) == keyword) return true;
  return false;
}

ScanResult ScanElementNumber(std::string_view text, std::size_t& pos, double& value,
                             std::string& word) {
  return ScanNumberWord(text, pos, value, word, EndsElementNumber);
}

ScanResult ScanElementInteger(std::string_view text, std::size_t& pos, int& value,
                              std::string& word) {
  return ScanNumberWord(text, pos, value, word, EndsElementNumber);
}

ElementText::ElementText(std::istringstream& stream, std::initializer_list<const char*> nextElement)
    : stream_(stream), text_(stream.str()) {
  // tellg returns -1 on a stream in a failed state, so the flags go first; a position still
  // negative leaves an empty text.
  stream_.clear();
  const std::streamoff at = stream_.tellg();
  base_ = at < 0 ? text_.size() : static_cast<std::size_t>(at);
  text_.erase(0, base_);
  end_ = text_.size();
  for (const char* keyword : nextElement) {
    const std::size_t p = text_.find(keyword);
    if (p != std::string::npos && p < end_) end_ = p;
  }
  text_.resize(end_);
}

// Looks only from the cursor onwards and leaves it in place.
bool ElementText::Has(const std::string& key) const {
  return text_.find(key, pos_) != std::string::npos;
}

// A missing key leaves the cursor unmoved.
bool ElementText::SkipPast(const std::string& key) {
  const std::size_t p = text_.find(key, pos_);
  if (p == std::string::npos) return false;
  pos_ = p + key.size();
  return true;
}

void ElementText::SkipBlanks() {
  while (pos_ < end_ && IsBlank(text_[pos_])) ++pos_;
}

bool ElementText::ReadWord(std::string& word, bool cutAtParenthesis) {
  SkipBlanks();
  const std::size_t start = pos_;
  while (pos_ < end_ && !IsBlank(text_[pos_])) ++pos_;
  if (pos_ == start) return false;
  word = text_.substr(start, pos_ - start);
  // Only the returned word is shortened; the cursor is already past the whole of it, so for "a)b"
  // the word is "a" and ")b" is passed over.
  if (cutAtParenthesis) {
    const std::size_t paren = word.find(')');
    if (paren != std::string::npos) word.resize(paren);
  }
  return true;
}

ScanResult ElementText::ReadNumber(double& value, std::string& word) {
  return ScanElementNumber(std::string_view(text_).substr(0, end_), pos_, value, word);
}

ScanResult ElementText::ReadInteger(int& value, std::string& word) {
  return ScanElementInteger(std::string_view(text_).substr(0, end_), pos_, value, word);
}

void ElementText::Commit() {
  stream_.clear();
  // pos_ counts from base_, the stream offset at construction, so their sum is the absolute
  // position.
  stream_.seekg(static_cast<std::streamoff>(base_ + pos_));
}

}  // namespace hydmo
