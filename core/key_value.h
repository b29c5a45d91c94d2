// Readers of "key = value;" texts with blocks in braces. A key is found as plain
// text anywhere (case-sensitive, no word boundaries); its value text runs from
// the first '=' after it to the first ';' after it (or the end of the text).
// None of them reads a file or writes diagnostics.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace hydmo {

// Thrown for a missing key of a scalar reader and for a text without "{". It is a
// program error type, not an ExitCode: callers that see outside input turn it into
// a FATAL entry with their own code.
class KeyValueMissing : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

// First occurrence of key. A value text without a number leaves target 0.
void ParseKeyInt(std::string text, std::string key, int& target);
void ParseKeyDouble(std::string text, std::string key, double& target);
// The first word of the value text (empty when there is none).
void ParseKeyString(std::string text, std::string key, std::string& target);

// Last occurrence of key; the numbers of its value text (split at tab, blank, ';'
// and ',') are appended to target. Returns target's size; a missing key appends nothing.
int ParseKeyDoubleList(std::string text, std::string key, std::vector<double>& target);
int ParseKeyIntList(std::string text, std::string key, std::vector<int>& target);

// Hands out the text after the first "{" up to and including the first "}" after it
// and cuts text to what follows that "}". Blocks do not nest.
void ExtractBraceBlock(std::string& text, std::string& block);

}  // namespace hydmo
