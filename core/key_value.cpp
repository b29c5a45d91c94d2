#include "core/key_value.h"

#include <sstream>

#include "core/number_text.h"
#include "core/time_series.h"

namespace hydmo {

namespace {

// The value text of the occurrence of key at pos: after the first '=' up to the
// first ';' after it, or to the end of the text. No '=' gives an empty value text.
std::string ValueText(const std::string& text, std::size_t pos) {
  const std::size_t equals = text.find('=', pos);
  if (equals == std::string::npos) return {};
  const std::size_t semicolon = text.find(';', equals + 1);
  if (semicolon == std::string::npos) return text.substr(equals + 1);
  return text.substr(equals + 1, semicolon - equals - 1);
}

std::string FirstValueText(const std::string& text, const std::string& key) {
  const std::size_t pos = text.find(key);
  if (pos == std::string::npos) throw KeyValueMissing("key not found: " + key);
  return ValueText(text, pos);
}

// The number word at the start of text, which a "}" ends as white space does (the last
// item of a block keeps the closing brace); what follows is ignored. False when no number
// starts there (value untouched); a word that only begins like a number is refused.
template <class T>
bool ReadValueWord(std::string_view text, const std::string& key, T& value) {
  std::size_t pos = 0;
  std::string word;
  const ScanResult read = ScanNumberWord(text, pos, value, word, EndsAtBrace);
  if (read == ScanResult::kRefused)
    throw KeyValueRefused("the value \"" + word + "\" of " + key + " " + RefusalOf(value, word));
  return read == ScanResult::kRead;
}

template <class T>
int ParseList(const std::string& text, const std::string& key, std::vector<T>& target) {
  const std::size_t pos = text.rfind(key);
  if (pos == std::string::npos) return static_cast<int>(target.size());
  std::vector<std::string> tokens;
  Tokenize(ValueText(text, pos), "\t ;,", tokens);
  for (const std::string& token : tokens) {
    // A token without a number (such as a closing "}") adds nothing.
    T value{};
    if (ReadValueWord(token, key, value)) target.push_back(value);
  }
  return static_cast<int>(target.size());
}

}  // namespace

// A value text without a number gives 0, also when it is empty.
template <class T>
void ParseScalar(const std::string& text, const std::string& key, T& target) {
  T value = 0;
  ReadValueWord(FirstValueText(text, key), key, value);
  target = value;
}

void ParseKeyInt(std::string text, std::string key, int& target) {
  ParseScalar(text, key, target);
}

void ParseKeyDouble(std::string text, std::string key, double& target) {
  ParseScalar(text, key, target);
}

void ParseKeyString(std::string text, std::string key, std::string& target) {
  std::istringstream in(FirstValueText(text, key));
  target.clear();
  in >> target;
}

int ParseKeyDoubleList(std::string text, std::string key, std::vector<double>& target) {
  return ParseList(text, key, target);
}

int ParseKeyIntList(std::string text, std::string key, std::vector<int>& target) {
  return ParseList(text, key, target);
}

void ExtractBraceBlock(std::string& text, std::string& block) {
  const std::size_t open = text.find('{');
  if (open == std::string::npos) throw KeyValueMissing("no \"{\" in the text");
  const std::size_t close = text.find('}', open);
  if (close == std::string::npos) {
    block = text.substr(open + 1);
    text.clear();
    return;
  }
  block = text.substr(open + 1, close - open);
  // Cut after the "}" that closed this block, so that a stray "}" before the "{"
  // cannot hand out the same block twice.
  text.erase(0, close + 1);
}

}  // namespace hydmo
