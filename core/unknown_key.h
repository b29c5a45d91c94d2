// Keys of "key = value" blocks that the reader does not know. A misspelt key is passed
// over by the readers (a block may hold lines for other readers), so the user would never
// learn that a setting was not taken: each gets a WARNING naming the section, the key and
// the known key it comes closest to.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace hydmo {

class DiagnosticsStream;

// The key of a block line: the text before its first '=' without surrounding blanks;
// empty when the line has no '=' or nothing before it.
std::string KeyOfLine(std::string_view line);

// The known key with the fewest single-character edits (insert, delete, replace, case
// ignored) from key; on a tie the first in the list. Empty when known is empty.
std::string ClosestKey(std::string_view key, std::span<const char* const> known);

// "WARNING: unknown key <key> in <section>, not used (the closest known key: <closest>)".
void WarnUnknownKey(DiagnosticsStream* diagnostics, std::string_view section, std::string_view key,
                    std::span<const char* const> known);

}  // namespace hydmo
