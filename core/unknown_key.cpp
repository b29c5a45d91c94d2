/*
 * Cuts the key out of a settings line and, for a key the caller found to be unknown, writes a
 * warning with the most similar known key. WarnUnknownKey does not test whether the key is known;
 * it hands it to ClosestKey, which measures the edit distance to each candidate.
 */
#include "core/unknown_key.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/diagnostics.h"

namespace hydmo {

namespace {

char Lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Fills the edit distance table with a single row: before column j is overwritten, row[j] still
// belongs to a[0..i-2], and diagonal keeps the old row[j - 1]. "Stpe" against "step" gives 2, as
// case is ignored and a swap counts as two replacements.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t replace = diagonal + (Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, replace});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string KeyOfLine(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return {};
  std::string_view key = line.substr(0, equals);
  const std::size_t first = key.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = key.find_last_not_of(" \t");
  return std::string(key.substr(first, last - first + 1));
}

std::string ClosestKey(std::string_view key, std::span<const char* const> known) {
  std::string closest;
  std::size_t best = 0;
  for (const char* candidate : known) {
    const std::size_t distance = EditDistance(key, candidate);
    // The strict comparison keeps the earlier candidate on a tie.
    if (closest.empty() || distance < best) {
      closest = candidate;
      best = distance;
    }
  }
  return closest;
}

void WarnUnknownKey(DiagnosticsStream* diagnostics, std::string_view section, std::string_view key,
                    std::span<const char* const> known) {
  if (diagnostics == nullptr) return;
  const std::string closest = ClosestKey(key, known);
  *diagnostics << "WARNING: unknown key " << std::string(key) << " in " << std::string(section)
               << ", not used";
  if (!closest.empty()) *diagnostics << " (the closest known key: " << closest << ")";
  *diagnostics << kEndEntry;
}

}  // namespace hydmo
