// The routing descriptions at the end of "[routing_model]": the lines of one description
// ("TG" and the lines of its "OL", "SUMTRIB", "ZL", "AL" and "SP" entries), joined into one
// text, and the values of its sub-basin, channels and inflows read out of that text.
// Keywords are plain substrings; a value is the number after the next "=", one decimal
// number as a whole (ScanElementNumber).
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "routing/rating_table.h"
#include "routing/subbasin_routing.h"

namespace hydmo {

class DiagnosticsStream;

// Characters of one control-file line of a description, its newline included.
inline constexpr std::size_t kDescriptionLineLimit = 2399;
// Characters of one joined description.
inline constexpr std::size_t kDescriptionTextLimit = 24000;
// Codes after "&" in one SUMTRIB entry.
inline constexpr int kMaxJoinedCodes = 9;
// Characters of an inflow's mode word and of an extern inflow's file name.
inline constexpr std::size_t kInflowModeLimit = 19;
inline constexpr std::size_t kInflowFileLimit = 299;

// How often token occurs in text; after each match the search goes on one character
// after the start of the match.
int CountToken(const std::string& text, const std::string& token);
// The line holds one of "TG", "OL", "SUMTRIB", "ZL", "AL", "SP".
bool HoldsRoutingKeyword(const std::string& line);
// The line belongs to the description before it: no "TG", but one of the others.
bool ContinuesDescription(const std::string& line);

// The line holds an entry: one of the six keywords followed (after blanks) by a code.
bool HoldsRoutingEntry(const std::string& line);
// The line opens a section of the control file ("[" its first character after blanks).
bool OpensSection(const std::string& line);

// One line with its newline; false at the end of the file. A line longer than
// kDescriptionLineLimit with its newline ends with 40.
bool ReadDescriptionLine(std::FILE* file, std::string& line, DiagnosticsStream* diagnostics);

// Element counts of a text as CountToken finds them ("&" gives the joined codes).
SubbasinRoutingElements CountElements(const std::string& text);

struct ChannelEntry {
  int code = 0;                  // tributary code, first code of a SUMTRIB, inflow code
  std::vector<int> joinedCodes;  // SUMTRIB: the codes after "&"
  ChannelParameters values;
};

struct InflowEntry {
  InflowSource source;
  ChannelParameters values;
};

// What one description text gives, besides its "AL" and "SP" entries, which the routing
// description reads itself from the text.
struct ParsedDescription {
  int subbasinCode = 0;  // TG
  double area = 0;       // km², as given
  double flowFactor = 0;
  SubbasinRoutingElements elements;
  std::vector<ChannelEntry> tributaries;  // OL, in text order
  std::vector<ChannelEntry> joined;       // SUMTRIB
  std::vector<InflowEntry> inflows;       // ZL
};

// What the codes of a description are checked against.
struct DescriptionCodes {
  std::function<bool(int code)> isSubbasin;
  int inflowTotal = 0;  // ZL entries of the whole section
  std::string controlFileName;
  ModelDate start;  // handed to every inflow
};

// Reads the sub-basin, channels and inflows of a joined description. Codes that are no
// sub-basin, a tributary equal to the TG, more than kMaxJoinedCodes codes after "&" (41),
// inflow codes and mode words (42), missing values and values that are not wholly one
// number (17; 42 for an inflow's constant discharge, row and column) end with their FATAL
// entry.
ParsedDescription ParseDescriptionText(const std::string& text, const DescriptionCodes& codes,
                                       DiagnosticsStream* diagnostics);

}  // namespace hydmo
