/*
 * Decides from the form of a text whether it is a number before any conversion runs, and formats
 * doubles so that they read back unchanged. ReadNumber trims the text, returns kNone when it does
 * not begin like a number and kRefused when its form or range is wrong, and stores the value only
 * on success. The scanning functions first cut a word out of a longer text, then pass it to
 * ReadNumber and advance the position only when it was read. NumberRefusal repeats the form checks
 * to choose its words, so both must keep the same rules.
 */
#include "core/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace hydmo {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view WithoutSign(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  return text;
}

// The text is folded to lower case by setting bit 0x20, so the second argument must already be
// lower case; '(' has that bit set and matches itself.
bool StartsWithLetters(std::string_view text, std::string_view lower) {
  if (text.size() < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i)
    if ((text[i] | 0x20) != lower[i]) return false;
  return true;
}

// A whole word that a C conversion takes as a number that is not finite: "nan", "inf",
// "infinity" in any case, "nan(...)". A word that merely starts so ("infex.stat") is none.
bool SpellsNonFinite(std::string_view word) {
  for (std::string_view spelling : {"nan", "inf", "infinity"})
    if (word.size() == spelling.size() && StartsWithLetters(word, spelling)) return true;
  return StartsWithLetters(word, "nan(") && word.back() == ')';
}

// Separates kNone from kRefused. One sign is skipped, so "-5x" begins like a number, while "-",
// "." and "--5" do not.
bool BeginsLikeNumber(std::string_view text) {
  const std::string_view t = WithoutSign(text);
  if (t.empty()) return false;
  if (IsDigit(t[0])) return true;
  if (t[0] == '.' && t.size() > 1 && IsDigit(t[1])) return true;
  return SpellsNonFinite(t);
}

// An optional sign, digits with an optional point (or a point and digits), an optional
// exponent with digits, and nothing else.
bool HasDecimalForm(std::string_view t) {
  std::size_t i = 0;
  const std::size_t n = t.size();
  // Advances the shared index past a run of digits and returns its length. For "1.5e-6" the index
  // goes 1, 2, 3, 4, 5, 6 and ends at the size; for "1,5e-6" it stops at 1, so the form fails.
  auto digits = [&] {
    const std::size_t start = i;
    while (i < n && IsDigit(t[i])) ++i;
    return i - start;
  };
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t mantissa = digits();
  if (i < n && t[i] == '.') {
    ++i;
    mantissa += digits();
  }
  // Digits on either side of the point suffice: "5." and ".5" pass, "." does not.
  if (mantissa == 0) return false;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == n;
}

bool HasIntegerForm(std::string_view t) {
  const std::string_view digits = WithoutSign(t);
  if (digits.empty()) return false;
  for (char c : digits)
    if (!IsDigit(c)) return false;
  return true;
}

template <class T>
ScanResult ReadWhole(std::string_view text, T& value) {
  const std::string_view t = Trimmed(text);
  if (!BeginsLikeNumber(t)) return ScanResult::kNone;
  if (!HasIntegerForm(t)) return ScanResult::kRefused;
  // from_chars takes a '-' but no '+'.
  const std::string_view digits = t.front() == '+' ? t.substr(1) : t;
  // Parsing into a local leaves the caller's value untouched when the number is out of range.
  T parsed = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
  if (error != std::errc() || end != digits.data() + digits.size()) return ScanResult::kRefused;
  value = parsed;
  return ScanResult::kRead;
}

// Needs pos no greater than the text size. With "  12;" and EndsAtSemicolon, the word is "12" and
// pos moves from 0 to 4, onto the semicolon, which the caller must step over. On failure pos stays
// before the skipped blanks, though word is still replaced.
template <class T>
ScanResult ScanWord(std::string_view text, std::size_t& pos, T& value, std::string& word,
                    NumberWordEnd endsWord) {
  std::size_t start = pos;
  while (start < text.size() && IsBlank(text[start])) ++start;
  std::size_t end = start;
  while (end < text.size() && !IsBlank(text[end]) && (endsWord == nullptr || !endsWord(text, end)))
    ++end;
  word.assign(text.substr(start, end - start));
  const ScanResult result = ReadNumber(word, value);
  if (result == ScanResult::kRead) pos = end;
  return result;
}

}  // namespace

ScanResult ReadNumber(std::string_view text, double& value) {
  const std::string_view t = Trimmed(text);
  if (!BeginsLikeNumber(t)) return ScanResult::kNone;
  if (!HasDecimalForm(t)) return ScanResult::kRefused;
  // strtod needs a terminated text; the form is checked, so it reads all of it. A number
  // of an ordinary length is copied to the stack: tables read millions of them.
  char shortText[64];
  std::string longText;
  const char* terminated = shortText;
  // The strict comparison keeps one byte for the terminator: 63 characters fit, 64 go to the
  // string.
  if (t.size() < sizeof shortText) {
    t.copy(shortText, t.size());
    shortText[t.size()] = '\0';
  } else {
    longText.assign(t);
    terminated = longText.c_str();
  }
  const double v = std::strtod(terminated, nullptr);
  // An overflowing text such as "1e400" has a valid form but converts to infinity, so it is caught
  // here.
  if (!std::isfinite(v)) return ScanResult::kRefused;
  value = v;
  return ScanResult::kRead;
}

ScanResult ReadNumber(std::string_view text, int& value) {
  return ReadWhole(text, value);
}

ScanResult ReadNumber(std::string_view text, long& value) {
  return ReadWhole(text, value);
}

// Meant for text that ReadNumber has turned down: range is not tested again, so any text of
// integer form is reported as not fitting.
const char* NumberRefusal(std::string_view text, bool integer, bool isLong) {
  const std::string_view t = Trimmed(text);
  if (integer) {
    if (!HasIntegerForm(t)) return "is not a whole number";
    return isLong ? "does not fit a long int" : "does not fit an int";
  }
  if (HasDecimalForm(t) || SpellsNonFinite(WithoutSign(t))) return "is not a finite number";
  return "is not a decimal number";
}

// The position must lie inside the text; ScanWord checks that before it calls.
bool EndsAtSemicolon(std::string_view text, std::size_t at) {
  return text[at] == ';';
}

bool EndsAtBrace(std::string_view text, std::size_t at) {
  return text[at] == '}';
}

ScanResult ScanNumberWord(std::string_view text, std::size_t& pos, double& value, std::string& word,
                          NumberWordEnd endsWord) {
  return ScanWord(text, pos, value, word, endsWord);
}

ScanResult ScanNumberWord(std::string_view text, std::size_t& pos, int& value, std::string& word,
                          NumberWordEnd endsWord) {
  return ScanWord(text, pos, value, word, endsWord);
}

ScanResult ScanNumberWord(std::string_view text, std::size_t& pos, long& value, std::string& word,
                          NumberWordEnd endsWord) {
  return ScanWord(text, pos, value, word, endsWord);
}

// Does not touch the word kept for LastWord. After a refused Number it returns that same word,
// since the position has not moved.
bool WordReader::Word(std::string& word) {
  while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  if (pos_ == text_.size()) return false;
  const std::size_t start = pos_;
  while (pos_ < text_.size() && !IsBlank(text_[pos_])) ++pos_;
  word.assign(text_.substr(start, pos_ - start));
  return true;
}

std::string ExactNumberText(double value) {
  // Six significant digits, as a stream writes a double, unless the value needs more to
  // come back as itself: 100000 stays "100000", 1.0000001 is not "1".
  char text[32];
  if (!std::isfinite(value)) {
    std::snprintf(text, sizeof text, "%g", value);
    return text;
  }
  for (int digits = 6;; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    // Seventeen digits always identify a double, so the loop ends there at the latest. 1.0000001
    // prints as "1" with six and seven digits and is returned at eight.
    if (digits >= std::numeric_limits<double>::max_digits10 || std::strtod(text, nullptr) == value)
      return text;
  }
}

}  // namespace hydmo
