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

// Thrown for a value that begins like a number but is none as a whole ("3x", "1,5" for one
// number, "0x10", "nan"); what() names the value and the key. Like KeyValueMissing it is
// no ExitCode: callers turn it into a FATAL entry with their own code.
class KeyValueRefused : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// First occurrence of key. The number is the first word of the value text (a "}" ends it
// too; the rest is ignored), wholly one number or KeyValueRefused. A value text without a
// number leaves target 0.
void ParseKeyInt(std::string text, std::string key, int& target);
void ParseKeyDouble(std::string text, std::string key, double& target);
// The first word of the value text (empty when there is none).
void ParseKeyString(std::string text, std::string key, std::string& target);

// Last occurrence of key; the numbers of its value text (split at tab, blank, ';'
// and ',') are appended to target, each wholly one number (up to a "}") or
// KeyValueRefused. Returns target's size; a missing key appends nothing.
int ParseKeyDoubleList(std::string text, std::string key, std::vector<double>& target);
int ParseKeyIntList(std::string text, std::string key, std::vector<int>& target);

// Hands out the text after the first "{" up to and including the first "}" after it
// and cuts text to what follows that "}". Blocks do not nest.
void ExtractBraceBlock(std::string& text, std::string& block);

}  // namespace hydmo
