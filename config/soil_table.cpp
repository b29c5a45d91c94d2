/*
 * Turns the text of a soil or snow type table into an array of SoilRecord and evaluates the
 * look-up tables built from it. ReadSoilRecords takes the entry count, gathers one line or one
 * braced block per entry and hands it to ReadOldFormat or ReadMultipleHorizons. Both set the layer
 * count, size the per-layer arrays, fill in the parameters and then call BuildAllTables, which
 * needs those parameters in place. The freezing tables are only reserved there; BuildFreezingCurve
 * must fill them before GetLiquidFractions can use them. Unreadable input is written to the
 * diagnostics stream and ends the read by throwing an exit code.
 */
#include "config/soil_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/number_text.h"
#include "core/text_lines.h"
#include "core/time_series.h"

namespace hydmo {

namespace {

// Splits at blanks, tabs and line ends.
std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  size_t pos = 0;
  constexpr std::string_view kBlanks = " \t\r\n";
  while ((pos = text.find_first_not_of(kBlanks, pos)) != std::string_view::npos) {
    // A word that ends the text has no blank after it; min turns the npos of that search into the
    // text's length, so pos stops at the end and the next search finishes the loop.
    const size_t end = std::min(text.find_first_of(kBlanks, pos), text.size());
    words.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

// Keeps a missing key apart from a broken one: callers can fall back to a default for kAbsent,
// while BlockParser ends the entry on kMalformed.
enum class KeyState { kAbsent, kMalformed, kFound };

// The value of a key in a block: the text between the first '=' after the first
// occurrence of the key and the next ';'.
KeyState FindValue(const std::string& text, const std::string& key, std::string& value) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return KeyState::kAbsent;
  const size_t eq = text.find('=', at + key.size());
  if (eq == std::string::npos) return KeyState::kMalformed;
  const size_t semicolon = text.find(';', eq + 1);
  if (semicolon == std::string::npos) return KeyState::kMalformed;
  value = text.substr(eq + 1, semicolon - eq - 1);
  return KeyState::kFound;
}

// Ends a block entry with kTableEntry; the old format's counterpart below throws kSoilLayers
// instead.
[[noreturn]] void BlockReadError(DiagnosticsStream& diag, int code, const std::string& block) {
  diag << "FATAL: Soil table code " << code << ": some values could not be read\n"
       << block << kEndEntry;
  ThrowExitCode(exit_codes::kTableEntry);
}

// A value that only begins like a number ("0,45", "2x", "nan"), named with its key; the
// entry's own report follows.
void ReportRefusedValue(DiagnosticsStream& diag, int code, const std::string& key,
                        const std::string& word, const char* refusal) {
  diag << "FATAL: soil table code " << code << ": the value \"" << word << "\" of " << key << " "
       << refusal << kEndEntry;
}

[[noreturn]] void OldFormatError(DiagnosticsStream& diag, int code, const std::string& line) {
  diag << "FATAL: soil table code " << code << ": some values could not be read\n"
       << line << kEndEntry;
  ThrowExitCode(exit_codes::kSoilLayers);
}

// Reads the per-layer values of the block format.
class BlockParser {
 public:
  // The parser keeps references, so the record and both strings must outlive it. The whole block
  // is kept for the error reports, while keys are searched in keyText alone.
  BlockParser(DiagnosticsStream& diag, SoilRecord& record, const std::string& block,
              const std::string& keyText)
      : diag_(diag), record_(record), block_(block), keyText_(keyText) {}

  [[noreturn]] void Fail() const { BlockReadError(diag_, record_.code, block_); }

  // Numbers of a key's value; false when the key is absent.
  bool Numbers(const std::string& key, std::vector<double>& values) const {
    std::string text;
    switch (FindValue(keyText_, key, text)) {
      case KeyState::kAbsent:
        return false;
      case KeyState::kMalformed:
        Fail();
      case KeyState::kFound:
        break;
    }
    values.clear();
    for (const std::string& word : SplitWords(text)) {
      double v = 0;
      const ScanResult read = ReadNumber(word, v);
      // A refused word gets its own report naming key and word first, because Fail prints just the
      // block and throws.
      if (read == ScanResult::kRefused)
        ReportRefusedValue(diag_, record_.code, key, word, RefusalOf(v, word));
      if (read != ScanResult::kRead) Fail();
      values.push_back(v);
    }
    if (values.empty()) Fail();
    return true;
  }

  // Ends the entry: the key has found values where it takes expected (what names them).
  [[noreturn]] void FailCount(const std::string& key, size_t found, const std::string& expected,
                              const char* what) const {
    std::string text;
    FindValue(keyText_, key, text);
    const std::vector<std::string> words = SplitWords(text);
    diag_ << "FATAL: Soil table code " << record_.code << ": " << key << " has " << found
          << (found == 1 ? " value" : " values") << " where " << expected << what << ":";
    for (const std::string& word : words) diag_ << " " << word;
    diag_ << kEndEntry;
    Fail();
  }

  // One value per horizon, handed to every layer of the horizon, or one value for all of
  // them; a list of another length (its surplus was dropped, or the last value stood for
  // the horizons it did not reach) ends the entry. Element 0 repeats layer 1.
  bool HorizonList(const std::string& key, std::vector<double>& perLayer) const {
    std::vector<double> values;
    if (!Numbers(key, values)) return false;
    const size_t horizons = static_cast<size_t>(record_.horizonCount);
    if (values.size() != 1 && values.size() != horizons) {
      FailCount(key, values.size(),
                "the soil type has " + std::to_string(horizons) +
                    (horizons == 1 ? " horizon" : " horizons"),
                " (one value per horizon, or one for all)");
    }
    int layer = 1;
    for (int h = 1; h <= record_.horizonCount; ++h) {
      // With a single value, min(h, 1) - 1 is 0 for every horizon, so that value serves them all;
      // with a full list the index is h - 1.
      const double v = values[std::min<size_t>(h, values.size()) - 1];
      for (int k = 0; k < record_.layersPerHorizon[h]; ++k) perLayer[layer++] = v;
    }
    perLayer[0] = perLayer[1];
    return true;
  }

  void RequiredHorizonList(const std::string& key, std::vector<double>& perLayer) const {
    if (!HorizonList(key, perLayer)) Fail();
  }

  // An absent key fills the whole array, element 0 included, with the fallback. A key that is
  // present but has a wrong number of values still ends the entry.
  void OptionalHorizonList(const std::string& key, std::vector<double>& perLayer,
                           double fallback) const {
    if (!HorizonList(key, perLayer)) std::fill(perLayer.begin(), perLayer.end(), fallback);
  }

  // Leaves target as it was when the key is absent, so a caller can store the default first and
  // ignore the result.
  bool Single(const std::string& key, double& target) const {
    std::vector<double> values;
    if (!Numbers(key, values)) return false;
    if (values.size() != 1) FailCount(key, values.size(), "it takes one", "");
    target = values.front();
    return true;
  }

 private:
  DiagnosticsStream& diag_;
  SoilRecord& record_;
  const std::string& block_;
  const std::string& keyText_;
};

// ys at x on a table whose xs fall from entry 1 to the last; x in [xs[last], xs[1]).
double InterpolateFalling(const SoilRecord::Table& xs, const SoilRecord::Table& ys, double x) {
  int lo = 1, hi = SoilRecord::kTableSize;  // xs[lo] > x >= xs[hi]
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (xs[mid] > x)
      lo = mid;
    else
      hi = mid;
  }
  return ys[hi] + (ys[lo] - ys[hi]) * (x - xs[hi]) / (xs[lo] - xs[hi]);
}

}  // namespace

// The scale is one shared static table; BuildRetentionTables copies it into each layer. Entries 0
// and 1 are both 0, and entry 22 is 3.45, the suction at field capacity.
const SoilRecord::Table& SoilRecord::SuctionScale() {
  static const Table scale{0,    0,   0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05,
                           0.07, 0.1, 0.15,   0.2,   0.3,   0.4,   0.6,   0.8,  1.2,  1.6,  2.6,
                           3.45, 6.9, 20,     35,    50,    75,    100,   125,  150};
  return scale;
}

// Sizes for layerCount + 1 elements, so layerCount must be set first. assign also overwrites what
// was there, so parameters have to be read after this call. The freezing tables are sized in
// BuildAllTables instead.
void SoilRecord::AllocateLayers() {
  const size_t n = static_cast<size_t>(layerCount) + 1;
  for (auto* v : {&ksat, &thickness, &theta_sat, &theta_res, &Par_n, &Par_m, &alpha, &Par_tau,
                  &k_recession, &DryHeatCapacity, &DryDensity, &DryThermalConduct})
    v->assign(n, 0.0);
  for (auto* t : {&conductivityWaterContent, &relativeConductivity, &waterContent, &suctionScale})
    t->assign(n, Table{});
  suctionPieces.assign(n, PieceTable{});
  conductivityPieces.assign(n, PieceTable{});
  fieldCapacity.assign(n, 0.0);
}

// Contents are expected to fall from entry 1 to entry 30; piece k then spans contents[k + 1] to
// contents[k], with its base at the drier end. Other contents still give a table, but with falls_
// false, and the look-ups that take a piece then use the plain search.
SoilRecord::PieceTable SoilRecord::MakePieceTable(const Table& contents, const Table& values,
                                                  double above, double below) {
  PieceTable t;
  // A flat piece has rise 0 and width 1, so At returns its value for a finite content.
  auto flat = [](double lower, double upper, double value) {
    return Piece{lower, upper, value, 0, 1, 0, 0, std::fabs(value)};
  };
  t.falls_ = contents[1] > contents[kTableSize];
  // Flat above the first and below the last content; x − lower stays finite for every
  // finite x.
  t.pieces_[0] = flat(contents[1], std::numeric_limits<double>::infinity(), above);
  for (int k = 1; k < kTableSize; ++k) {
    Piece& v = t.pieces_[static_cast<size_t>(k)];
    v.lower = contents[k + 1];
    v.upper = contents[k];
    v.base = values[k + 1];
    v.rise = values[k] - values[k + 1];
    v.width = contents[k] - contents[k + 1];
    // Two equal contents give a piece of width 0. Holds is false for every content there, so its
    // At is not reached through Holds, and the slope is set to 0 rather than divided by zero.
    v.slope = v.width > 0 ? v.rise / v.width : 0;
    v.steepness = std::fabs(v.slope);
    v.size = std::fabs(v.base) + std::fabs(v.rise);
    // The negated comparison also clears falls_ when either content is NaN, which a plain
    // less-than test would let through.
    if (!(contents[k] >= contents[k + 1])) t.falls_ = false;
  }
  t.pieces_[kTableSize] = flat(-std::numeric_limits<double>::max(), contents[kTableSize], below);
  if (t.falls_) {
    t.binOrigin_ = contents[kTableSize];
    // The span is positive here because falls_ requires the first content to lie above the last.
    // Contents from 0.45 down to 0.05 give 128 / 0.4 = 320 bins per unit of content, each 0.003125
    // wide.
    t.binsPerContent_ = PieceTable::kBins / (contents[1] - contents[kTableSize]);
    // Bin b starts at the interval of the upper end of bin b + 1, so that a content
    // rounded into the bin below its own still lies at or below it.
    int k = kTableSize - 1;
    for (int b = 0; b < PieceTable::kBins; ++b) {
      // In the example above, bin 0 uses 0.05 + 2 / 320 = 0.05625 as its limit. k moves to wetter
      // intervals until the upper content of interval k exceeds that limit. It never moves back as
      // b grows, so one pass serves all bins, and NearInterval has to step only towards drier
      // intervals.
      const double upper = t.binOrigin_ + (b + 2) / t.binsPerContent_;
      while (k > 1 && contents[k] <= upper) --k;
      t.binStart_[static_cast<size_t>(b)] = static_cast<unsigned char>(k);
    }
  }
  return t;
}

// Needs x at or above the last content and below the first, which Find has checked before it gets
// here. mid stays within 2 to 29, so the flat end pieces are not consulted.
int SoilRecord::PieceTable::SearchInterval(double x) const {
  // The content of entry j is the upper content of interval j.
  int lo = 1, hi = kTableSize;  // entry lo > x >= entry hi
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (pieces_[static_cast<size_t>(mid)].upper > x)
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

// Layer 0 gets tables as well, so the parameters must be set from element 0 on. ksat and thickness
// play no part in the tables and may still change afterwards.
void SoilRecord::BuildAllTables() {
  conductivityTableSize = kTableSize;
  waterContentTableSize = kTableSize;
  for (int i = 0; i <= layerCount; ++i) BuildRetentionTables(i);
  const size_t n = static_cast<size_t>(layerCount) + 1;
  for (auto* t : {&liquidFraction, &liquidFractionDerivative, &temperatureOffset})
    t->assign(n, FreezingTable{});
}

void SoilRecord::ReadMultipleHorizons(DiagnosticsStream& diag, const std::string& block) {
  if (block.find("MultipleHorizons") == std::string::npos) {
    diag << "FATAL: soil table definition method unknown " << block << kEndEntry;
    ThrowExitCode(exit_codes::kTableEntry);
  }
  {
    WordReader head(block);
    int readCode = 0;
    std::string readName;
    // The code and name are stored only once both are read; until then the record keeps the
    // entry's position as its code, and that is what the error names.
    if (head.Number(readCode) != ScanResult::kRead || !head.Word(readName))
      BlockReadError(diag, code, block);
    code = readCode;
    name = readName;
  }
  const size_t brace = block.find('{');
  if (brace == std::string::npos) BlockReadError(diag, code, block);
  // Searching from the brace on keeps the code and name in front of it from being taken for a key.
  const std::string keys = block.substr(brace);
  BlockParser parse(diag, *this, block, keys);

  // Layering.
  std::string layersText;
  if (FindValue(keys, "layers", layersText) != KeyState::kFound) parse.Fail();
  std::vector<std::string> pieces;
  horizonCount = Tokenize(layersText, "\t ;,", pieces);
  const std::vector<std::string> words = SplitWords(layersText);
  // The count comes from Tokenize and the numbers from SplitWords; without this check words[h - 1]
  // below could run past the end.
  if (horizonCount < 1 || words.size() < static_cast<size_t>(horizonCount)) parse.Fail();
  layersPerHorizon.assign(horizonCount + 1, 0);
  long total = 0;
  for (int h = 1; h <= horizonCount; ++h) {
    // A horizon may have 0 layers: it still takes up a place in each value list, but its value
    // reaches no layer.
    if (!ParseWholeInt(words[h - 1], layersPerHorizon[h]) || layersPerHorizon[h] < 0) parse.Fail();
    total += layersPerHorizon[h];
  }
  // Checked before AllocateLayers, so that an excessive layer number is reported instead of
  // demanding memory for its tables.
  if (total > kMaxLayers) {
    diag << "FATAL: Soil table code " << code << ": " << total << " soil layers, more than the "
         << kMaxLayers << " allowed\n"
         << block << kEndEntry;
    ThrowExitCode(exit_codes::kTableEntry);
  }
  // At least one layer must exist, because HorizonList copies element 1 to element 0 and the
  // evaporation depth defaults to thickness[1].
  if (total < 1) parse.Fail();
  layerCount = static_cast<int>(total);
  layersPerHorizon[0] = layerCount;
  AllocateLayers();

  parse.RequiredHorizonList("ksat", ksat);
  parse.RequiredHorizonList("theta_sat", theta_sat);
  parse.RequiredHorizonList("theta_res", theta_res);
  parse.RequiredHorizonList("alpha", alpha);
  parse.RequiredHorizonList("Par_n", Par_n);
  parse.RequiredHorizonList("thickness", thickness);
  parse.OptionalHorizonList("Par_tau", Par_tau, 0.5);
  parse.OptionalHorizonList("k_recession", k_recession, 1.0);
  parse.OptionalHorizonList("DryHeatCapacity", DryHeatCapacity, -1.0);
  parse.OptionalHorizonList("DryDensity", DryDensity, -1.0);
  parse.OptionalHorizonList("DryThermalConduct", DryThermalConduct, -1.0);
  // Without Par_m it is derived as 1 - 1 / Par_n: 2 gives 0.5 and 1.25 gives 0.2. Par_n = 0 gives
  // 0 in place of a division by zero.
  if (!parse.HorizonList("Par_m", Par_m)) {
    for (int i = 0; i <= layerCount; ++i) Par_m[i] = Par_n[i] == 0 ? 0 : 1 - 1 / Par_n[i];
  }

  // Single values, each with its default.
  if (!parse.Single("EvapMaxDepth", EvapMaxDepth)) EvapMaxDepth = thickness[1];
  ThicknessScaling = 1;
  if (parse.Single("ThicknessScaling", ThicknessScaling) && ThicknessScaling != 1) {
    diag << "INFO: Soil layers for soil type " << code << " will be scaled by a factor of "
         << ThicknessScaling << kEndEntry;
  }
  // Element 0 is scaled too, so it goes on repeating layer 1. The depth sum starts at 1, as
  // element 0 would count the top layer twice.
  for (double& t : thickness) t *= ThicknessScaling;
  totalDepth = 0;
  for (int i = 1; i <= layerCount; ++i) totalDepth += thickness[i];

  std::vector<double> grains;
  if (parse.Numbers("GrainSizeDist", grains)) {
    if (grains.size() != grainSizeFractions.size())
      parse.FailCount("GrainSizeDist", grains.size(), "it takes 7",
                      " (sand, silt, clay, stones 1 to 4)");
    std::copy_n(grains.begin(), grainSizeFractions.size(), grainSizeFractions.begin());
    double sum = 0;
    for (double f : grainSizeFractions) sum += f;
    const char* problem = nullptr;
    if (!(grainSizeFractions[0] > 0)) {
      problem = "FATAL: Grainsize distribution: fraction of sand must be > 0 \nsoil type: ";
    } else if (std::any_of(grainSizeFractions.begin() + 1, grainSizeFractions.end(),
                           [](double f) { return f < 0; })) {
      problem =
          "FATAL: Grainsize distribution: all grain size fractions must be >= 0 (sand must be "
          ">0)\nsoil type: ";
    } else if (!(std::fabs(sum - 1.0) <= 0.0001)) {
      problem =
          "FATAL: Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) "
          "must be 1.0\n soil type: ";
    }
    if (problem) {
      diag << problem << code << "\n" << block << kEndEntry;
      parse.Fail();
    }
  } else {
    grainSizeFractions = {0.3333, 0.3333, 0.3334, 0, 0, 0, 0};
  }

  // Defaults are stored first because Single leaves an absent key's target alone. They are in the
  // input's units, so they pass through the conversion below like a value read: 1000 mm per hour
  // becomes about 2.78e-4 m per second.
  PMacroThresh = 1000;
  MacroCapacity = 0;
  CapacityRedu = 1;
  MacroDepth = 1;
  parse.Single("PMacroThresh", PMacroThresh);
  parse.Single("MacroCapacity", MacroCapacity);
  parse.Single("CapacityRedu", CapacityRedu);
  parse.Single("MacroDepth", MacroDepth);
  PMacroThresh *= kPerHourToPerSecond;
  MacroCapacity *= kPerHourToPerSecond;
  KMinFrozenSoil = -1;
  logKMinFrozenSoil = -20;
  // The natural logarithm is stored: 1e-9 gives about -20.72. A key that is present with zero or
  // less has no logarithm and takes the fixed -27.631, while an absent key keeps -1 and -20.
  if (parse.Single("KMinFrozenSoil", KMinFrozenSoil))
    logKMinFrozenSoil = KMinFrozenSoil > 0 ? std::log(KMinFrozenSoil) : -27.631;

  maxratio = 1000;
  FCap = 25;
  mSB = 35;
  ksatScalar = 0.00001;
  suction = 300;
  MaxInterflowDepth = 2;
  parse.Single("maxratio", maxratio);
  parse.Single("FCap", FCap);
  parse.Single("mSB", mSB);
  parse.Single("ksat_topmodel", ksatScalar);
  parse.Single("suction", suction);
  parse.Single("MaxInterflowDepth", MaxInterflowDepth);
  // The defaults give (35 - 25) * 0.01 = 0.1.
  capacityDifference = (mSB - FCap) * 0.01;
  for (int k = 0; k < static_cast<int>(SU_PAR.size()); ++k) {
    // SU_PAR00 .. SU_PAR10: two digits at least.
    const std::string key = (k < 10 ? "SU_PAR0" : "SU_PAR") + std::to_string(k);
    SU_PAR[k] = 0;
    parse.Single(key, SU_PAR[k]);
  }

  // Has to follow the reading of theta_sat, theta_res, alpha, Par_n, Par_m and Par_tau, from which
  // the tables are computed.
  BuildAllTables();

  // Conductivity decreases with depth within each horizon down to MaxInterflowDepth.
  double centre = 0;
  double horizonTop = 0;
  int layer = 1;
  bool stop = false;
  for (int h = 1; h <= horizonCount && !stop; ++h) {
    double horizonThickness = 0;
    for (int k = 0; k < layersPerHorizon[h]; ++k, ++layer) {
      // centre is the depth of the layer's middle and runs on across horizons. Layers of 0.1 and
      // 0.2 m have centres at 0.05 and 0.05 + 0.15 = 0.2 m; with k_recession 0.5 in the first
      // horizon their ksat is multiplied by 0.5^0.05 = 0.966 and 0.5^0.2 = 0.871.
      centre += layer == 1 ? thickness[1] / 2 : (thickness[layer - 1] + thickness[layer]) / 2;
      // From the first layer whose centre lies deeper, ksat stays as read; stop ends the outer
      // loop as well, so later horizons are not touched.
      if (centre > MaxInterflowDepth) {
        stop = true;
        break;
      }
      ksat[layer] *= std::pow(k_recession[layer], centre - horizonTop);
      horizonThickness += thickness[layer];
    }
    horizonTop += horizonThickness;
  }
  // Layer 1 may have been reduced since HorizonList copied it, so element 0 is set again.
  ksat[0] = ksat[1];
}

void SoilRecord::ReadOldFormat(DiagnosticsStream& diag, const std::string& line) {
  // The values are words of the line, each wholly one number.
  WordReader in(line);
  // Each call consumes the next word of the line, so the order of the calls is the order of the
  // columns. The chained || conditions below keep that order and stop at the first failure. A
  // refused word is reported here with its key before the caller reports the line.
  auto next = [&](auto& target, const char* key) {
    const ScanResult read = in.Number(target);
    if (read == ScanResult::kRefused)
      ReportRefusedValue(diag, code, key, in.LastWord(), RefusalOf(target, in.LastWord()));
    return read == ScanResult::kRead;
  };
  int readCode = 0;
  std::string readName;
  if (!next(readCode, "the code") || !in.Word(readName)) OldFormatError(diag, code, line);
  code = readCode;
  name = readName;
  if (!next(FCap, "FCap") || !next(mSB, "mSB") || !next(ksatScalar, "ksat") ||
      !next(suction, "suction"))
    OldFormatError(diag, code, line);
  capacityDifference = (mSB - FCap) * 0.01;
  if (!next(method, "method")) OldFormatError(diag, code, line);
  if (method != 1) {
    diag << "FATAL: error reading soil parameters for soil type " << code
         << ": only old method 1 (van-Genuchten Parameter) is supported in Hydmo newer than "
            "6.4.\n"
         << "Use the new soil type table format instead." << kEndEntry;
    ThrowExitCode(exit_codes::kSoilMethodUnsupported);
  }
  double thetaS = 0, thetaR = 0, a = 0, n = 0;
  int layers = 0;
  if (!next(thetaS, "theta_sat") || !next(thetaR, "theta_res") || !next(a, "alpha") ||
      !next(n, "n") || !next(layers, "layers"))
    OldFormatError(diag, code, line);
  // The layering below needs at least the top layer.
  if (layers > kMaxLayers) {
    diag << "FATAL: soil table code " << code << ": " << layers << " soil layers, more than the "
         << kMaxLayers << " allowed\n"
         << line << kEndEntry;
    ThrowExitCode(exit_codes::kSoilLayers);
  }
  if (layers < 1) OldFormatError(diag, code, line);
  layerCount = layers;
  horizonCount = 1;
  // The braces give two elements: the total in element 0 and the same number for the single
  // horizon.
  layersPerHorizon = {layerCount, layerCount};
  AllocateLayers();
  for (int i = 0; i <= layerCount; ++i) {
    theta_sat[i] = thetaS;
    theta_res[i] = thetaR;
    alpha[i] = a;
    Par_n[i] = n;
    Par_m[i] = 1 - 1 / n;
    Par_tau[i] = 0.5;
    k_recession[i] = 1;
    DryHeatCapacity[i] = DryDensity[i] = DryThermalConduct[i] = -1;
  }
  double t = 0;
  if (!next(t, "thickness")) {
    diag << "FATAL: error reading layer thickness for soiltype " << code << kEndEntry;
    ThrowExitCode(exit_codes::kSoilLayers);
  }
  if (!next(maxratio, "maxratio")) {
    diag << "FATAL: error reading maxratio for soil type " << code << kEndEntry;
    ThrowExitCode(exit_codes::kSoilLayers);
  }
  if (!next(kReduction, "k reduction")) {
    diag << "FATAL: error reading k reduction for soil type " << code << kEndEntry;
    ThrowExitCode(exit_codes::kSoilLayers);
  }
  // A value too many would have moved every later one to the value after its own.
  if (std::string extra; in.Word(extra)) {
    int found = 0;
    // Counts the words again from the start of the line, because the reader above stopped at the
    // first surplus one.
    for (WordReader all(line); all.Word(extra);) ++found;
    diag << "FATAL: soil table code " << code << ": the line has " << found
         << " values where the old format takes 15 (code, name, FCap, mSB, ksat, suction, "
            "method, theta_sat, theta_res, alpha, n, layers, thickness, maxratio, k reduction)\n"
         << line << kEndEntry;
    ThrowExitCode(exit_codes::kSoilLayers);
  }
  BuildAllTables();
  // The second layer is t - 0.05 thick, so t of at least 0.1 keeps it no thinner than the 0.05 m
  // top layer.
  if (t < 0.1) {
    diag << "FATAL: \nerror soil type " << code << ":\nthickness of single layers (here " << t
         << " m)\nhas to be at minimum twice as thick as the\nthickness of the top layer (here "
         << 0.05 << " m)" << kEndEntry;
    ThrowExitCode(exit_codes::kSoilLayers);
  }
  // Element 0 holds t here, not a copy of layer 1. With t = 0.2 and four layers the thicknesses
  // are 0.05, 0.15, 0.2 and 0.2: the first two share one t, and the total is 0.6 m.
  thickness[0] = t;
  for (int i = 1; i <= layerCount; ++i) thickness[i] = i == 1 ? 0.05 : i == 2 ? t - 0.05 : t;
  totalDepth = 0;
  for (int i = 1; i <= layerCount; ++i) totalDepth += thickness[i];

  const double ks = ksatScalar;
  const double r = kReduction;
  // r is the factor by which conductivity changes per metre of depth, and 0.025 is the middle of
  // the 0.05 m top layer: r = 0.1 gives 0.944 * ks.
  ksat[1] = std::pow(r, 0.025) * ks;
  if (layerCount >= 2) ksat[2] = std::pow(r, (thickness[2] - 0.05) * 0.5 + 0.05) * ks;
  // Layer j starts at (j - 2) * t, so its middle lies at (j - 1.5) * t. Below 2 m the value of the
  // layer above is repeated: with t = 0.2, layer 11 at 1.9 m is still computed and layer 12 at 2.1
  // m copies it. The loop must run downwards for that.
  for (int j = 3; j <= layerCount; ++j) {
    const double v = (j - 1.5) * t;
    ksat[j] = v <= 2 ? std::pow(r, v) * ks : ksat[j - 1];
  }
  ksat[0] = ksat[1];
}

// Tabulates the van Genuchten curves over the suction scale. With alpha 1, n 2, m 0.5, tau 0.5 and
// contents 0.45 and 0.05, suction 1.2 gives se = (1 / 2.44)^0.5 = 0.640, a content of 0.05 + 0.4 *
// 0.640 = 0.306 and a relative conductivity of 0.640^0.5 * 0.232^2 = 0.043.
void SoilRecord::BuildRetentionTables(int layer) {
  const Table& scale = SuctionScale();
  const double ts = theta_sat[layer], tr = theta_res[layer], a = alpha[layer], n = Par_n[layer],
               m = Par_m[layer], tau = Par_tau[layer];
  Table& theta = waterContent[layer];
  Table& kTheta = conductivityWaterContent[layer];
  Table& kRel = relativeConductivity[layer];
  suctionScale[layer] = scale;
  theta[0] = theta[1] = ts;
  kTheta[0] = ts;
  kRel[0] = 1;
  for (int k = 1; k < kTableSize; ++k) {
    const double se = std::pow(1 / (1 + std::pow(a * scale[k], n)), m);
    theta[k] = tr + (ts - tr) * se;
    kTheta[k] = theta[k];
    const double inner = 1 - std::pow(1 - std::pow(se, 1 / m), m);
    kRel[k] = std::pow(se, tau) * inner * inner;
  }
  // The ends are set outright: entry 1 to exactly theta_sat, free of round-off, and entry 30 to
  // theta_res with conductivity 0, although the curve itself only approaches them.
  theta[1] = ts;
  theta[kTableSize] = tr;
  kTheta[kTableSize] = tr;
  kRel[kTableSize] = 0;
  // Above the first content the suction is 0, below the last it is the scale's 150; the
  // conductivity table uses 1 and 0 likewise.
  suctionPieces[layer] =
      MakePieceTable(theta, suctionScale[layer], 0, suctionScale[layer][kTableSize]);
  conductivityPieces[layer] = MakePieceTable(kTheta, kRel, 1, kRel[kTableSize]);
  // Reads this layer's waterContent and suctionScale, so it has to come after both are filled.
  fieldCapacity[layer] = WaterContentFromSuction(layer, kFieldCapacitySuction);
}

// Needs the freezing tables sized by BuildAllTables. L and D are indexed by temperature, entry j
// standing for j * tmin / N, which is steps of 0.01 degrees for -10. S is indexed by relative
// saturation in thousandths. GetLiquidFractions scales by the same lowestFreezingTemperature, so
// changing that field calls for a rebuild.
void SoilRecord::BuildFreezingCurve(int layer, double x) {
  constexpr int N = kFreezingTableSize;
  const double tmin = lowestFreezingTemperature;
  const double a = alpha[layer], n = Par_n[layer], m = Par_m[layer];
  FreezingTable& L = liquidFraction[layer];
  FreezingTable& D = liquidFractionDerivative[layer];
  FreezingTable& S = temperatureOffset[layer];
  L[0] = 1;
  D[0] = 0;
  S[0] = std::fabs(tmin);
  double dmax = 0;
  double tmax = 0;
  bool first = true;
  for (int j = 1; j <= N; ++j) {
    const double t = j * tmin / N;
    // u is alpha times the suction that x makes of the temperature, so L is the retention curve
    // read along temperature and D its slope. The loop also records the steepest slope, dmax, and
    // its temperature, tmax.
    const double u = std::fabs(a * t * x);
    L[j] = std::pow(1 / (1 + std::pow(u, n)), m);
    D[j] = std::pow(std::pow(u, n) + 1, -m - 1) * std::pow(u, n - 1) * m * n * a * x;
    if (first || D[j] > dmax) {
      dmax = D[j];
      tmax = t;
      first = false;
    }
  }
  for (int j = 0; j <= N; ++j) {
    // For saturation j / N, looks for the temperature at which the slope has dropped to that share
    // of its peak, searching from the cold end. If the coldest entry is still at or above h, p
    // stays at N.
    const double h = static_cast<double>(j) / N * dmax;
    double p = N;
    if (!(D[N] >= h)) {
      int k = N;
      while (k > 0 && !(D[k] >= h)) --k;
      // Places p between two entries: slopes of 2 at k + 1 and 4 at k with h = 3 give t = 0.5 and
      // p = k + 0.5.
      const double t = (h - D[k + 1]) / (D[k] - D[k + 1]);
      p = (1 - t) * (k + 1) + t * k;
    }
    const double tau = p * tmin / N;
    // Temperatures are negative, so a larger tau is warmer. The middle case equals (tau - tmax) /
    // 2, and the two cold cases meet at 1.3 * tmax. With tmax = -1, tau = -1.2 gives -0.1, -1.3
    // gives -0.15 from either formula, and -3 gives -1.85. Readers take the magnitude.
    if (tmax <= tau)
      S[j] = 0;
    else if (tau >= 1.2999999999999998 * tmax)
      S[j] = tau - ((tau - tmax) * (0.5 / tmax) + 1) * tmax;
    else
      S[j] = tau - 1.15 * tmax;
  }
}

double SoilRecord::FreezingTemperatureOffset(int layer, double s) const {
  const FreezingTable& S = temperatureOffset[layer];
  const double q = 1000 * s;
  // Out-of-range saturations are taken as the ends, so the int conversion stays defined.
  if (!(q > -1)) return std::fabs(S[0]);
  if (q >= kFreezingTableSize) return std::fabs(S[kFreezingTableSize]);
  const int k = static_cast<int>(q);
  const double f = q - k;
  return std::fabs((1 - f) * S[k] + f * S[k + 1]);
}

double SoilRecord::SuctionFromWaterContent(int layer, double theta) const {
  const Table& th = waterContent[layer];
  const Table& ps = suctionScale[layer];
  // The two end tests also establish the range InterpolateFalling needs, so they must stay in
  // front of it.
  if (theta <= th[kTableSize]) return ps[kTableSize];
  if (theta >= th[1]) return 0;
  return InterpolateFalling(th, ps, theta);
}

double SoilRecord::WaterContentFromSuction(int layer, double psi) const {
  const Table& th = waterContent[layer];
  const Table& ps = suctionScale[layer];
  if (psi >= ps[kTableSize]) return th[kTableSize];
  int k = 0;
  // A suction of zero or less keeps k = 0, where the scale's first two entries are both 0 and the
  // gap test below returns the saturated content.
  if (psi > 0) {
    int lo = 1, hi = kTableSize;  // ps[lo] < psi <= ps[hi]
    while (hi - lo > 1) {
      const int mid = (lo + hi) / 2;
      if (ps[mid] < psi)
        lo = mid;
      else
        hi = mid;
    }
    k = lo;
  }
  const double gap = ps[k + 1] - ps[k];
  // The scale's first gaps, 0 and twice 0.0005, are not interpolated: they return the content at
  // their wetter end, which also avoids dividing by zero. Wider gaps are linear, so a suction of 1
  // gives the mean of the contents at 0.8 and 1.2.
  if (gap < 0.001) return th[k];
  return th[k] + (th[k + 1] - th[k]) * (psi - ps[k]) / gap;
}

double SoilRecord::RelativeConductivityFromWaterContent(int layer, double theta1,
                                                        double theta2) const {
  const Table& th = conductivityWaterContent[layer];
  const Table& kr = relativeConductivity[layer];
  const double theta = std::min(theta1, theta2);
  // Strictly below, unlike the suction look-up: at the last content itself the interpolation
  // already yields the last entry.
  if (theta < th[kTableSize]) return kr[kTableSize];
  if (theta >= th[1]) return 1;
  return InterpolateFalling(th, kr, theta);
}

// Frost-free and fully frozen layers are settled first. Between them the temperature is raised by
// the offset for the layer's relative saturation, and the layer counts as liquid if that reaches
// zero.
void SoilRecord::GetLiquidFractions(int offset, double* fractions, double* derivatives,
                                    const double* temperatures, const double* waterContents) const {
  constexpr int N = kFreezingTableSize;
  const double tmin = lowestFreezingTemperature;
  for (int i = 1; i <= layerCount; ++i) {
    const int c = offset + i;
    const double t = temperatures[c];
    if (t > 0) {
      fractions[c] = 1;
      derivatives[c] = 0;
      continue;
    }
    if (t <= tmin) {
      fractions[c] = 0;
      derivatives[c] = 0;
      continue;
    }
    const double s = (waterContents[c] - theta_res[i]) / (theta_sat[i] - theta_res[i]);
    const double shifted = t + FreezingTemperatureOffset(i, s);
    if (shifted >= 0) {
      fractions[c] = 1;
      derivatives[c] = 0;
      continue;
    }
    // Turns the shifted temperature into a table position: -2.005 with an offset of 0.5 and a
    // lowest temperature of -10 gives 1000 * -1.505 / -10 = 150.5. The clamp keeps k + 1 within
    // the table.
    const double q = std::min(N * shifted / tmin, static_cast<double>(N));
    const int k = std::clamp(static_cast<int>(q), 0, N - 1);
    const double f = q - static_cast<int>(q);
    const FreezingTable& L = liquidFraction[i];
    const FreezingTable& D = liquidFractionDerivative[i];
    fractions[c] = (1 - f) * L[k] + f * L[k + 1];
    derivatives[c] = (1 - f) * D[k] + f * D[k + 1];
  }
}

void SoilRecord::ComputeFreezingCoefficients(int offset, const double* temperatures, double* out,
                                             const double* fractions, const double* addends,
                                             const double* amounts, double a, double b, double c,
                                             double d) const {
  for (int i = 1; i <= layerCount; ++i) {
    const int k = offset + i;
    const double t = temperatures[k];
    // The weight of the non-liquid share goes linearly from c at 0 degrees to d at -20 and stays
    // at d below that; at -10 it is 0.5 * c + 0.5 * d. The liquid share is weighted with b.
    const double g = t >= 0 ? c : t < -20 ? d : (1 + 0.05 * t) * c - 0.05 * t * d;
    const double f = fractions[k];
    out[k] =
        ((1 - f) * g + f * b) * a * amounts[k] + DryDensity[i] * DryHeatCapacity[i] + addends[k];
  }
}

namespace {

// The soil table and the snow types differ in their count's label, the entries they take
// and the words of their layer-count message.
struct SoilTableKind {
  const char* countLabel;
  const char* section;
  bool blocksOnly;
  const char* layers;  // "soil" or "snow"
  const char* type;
};
constexpr SoilTableKind kSoilTableKind{"number of soil types", "[soil_table]", false, "soil",
                                       "soil type"};
constexpr SoilTableKind kSnowTableKind{"number of snow types", "[LayeredSnowProperties]", true,
                                       "snow", "snow type"};

// The caller owns the returned array. Records are indexed by their position in the table, which
// can differ from the code an entry gives itself.
SoilRecord* ReadSoilRecords(DiagnosticsStream& diag, const NextLine& nextLine,
                            const SoilTableKind& kind) {
  const int count = ReadTableCountOrFail(diag, nextLine, kind.countLabel, kind.section);
  // Records are collected first so that a table cut short fails before a large count
  // can demand memory.
  std::vector<SoilRecord> entries;
  std::string line;
  for (int i = 1; i <= count; ++i) {
    SoilRecord record;
    record.code = i;
    // At the end of the input the entry is read as an empty line, so a table with too few entries
    // fails as unreadable instead of reusing the previous line.
    if (!nextLine(line)) line.clear();
    // One of the three marks is enough to start a block. A block without "MultipleHorizons" is
    // then rejected by ReadMultipleHorizons.
    const bool isBlock = line.find("MultipleHorizons") != std::string::npos ||
                         line.find("method") != std::string::npos ||
                         line.find('{') != std::string::npos;
    if (isBlock) {
      std::string block = line;
      // Only the line just added can hold the closing brace: the search stays linear.
      while (line.find('}') == std::string::npos) {
        // Input that ends before the closing brace is fatal, and the report shows what was
        // gathered so far.
        if (!nextLine(line)) BlockReadError(diag, i, block);
        block += line;
      }
      record.ReadMultipleHorizons(diag, block);
    } else if (kind.blocksOnly) {
      diag << "FATAL: entries in [LayeredSnowProperties] must use the MultipleHorizons syntax, "
              "i.e. no very-old-style soil table entries are allowed here\n\n"
           << kEndEntry;
      ThrowExitCode(exit_codes::kSoilLayers);
    } else {
      record.ReadOldFormat(diag, line);
    }
    // Comparing with the entry before is enough: if neighbours agree throughout, all entries do.
    if (!entries.empty() && entries.back().layerCount != record.layerCount) {
      const SoilRecord& previous = entries.back();
      diag << "FATAL: the numbers of " << kind.layers << " layers has to be equal for all "
           << kind.type << "s\n(here: " << kind.type << " " << record.code << ": "
           << record.layerCount << " layers, but " << kind.type << " " << previous.code << ": "
           << previous.layerCount << " layers)\n\n"
           << kEndEntry;
      ThrowExitCode(exit_codes::kSoilLayers);
    }
    entries.push_back(std::move(record));
  }

  // The unique_ptr frees the array if something throws while it is being filled; release then
  // passes it to the caller, to be freed by DeleteSoilRecords.
  auto table = std::make_unique<SoilRecord[]>(static_cast<size_t>(count) + 1);
  table[0].code = count;
  for (int i = 1; i <= count; ++i) table[i] = std::move(entries[i - 1]);
  return table.release();
}

}  // namespace

SoilRecord* ReadSoilTable(DiagnosticsStream& diag, const NextLine& nextLine) {
  return ReadSoilRecords(diag, nextLine, kSoilTableKind);
}

SoilRecord* ReadSnowTypeTable(DiagnosticsStream& diag, const NextLine& nextLine) {
  return ReadSoilRecords(diag, nextLine, kSnowTableKind);
}

SoilRecord* ReadSoilTable(DiagnosticsStream& diag, std::FILE* file) {
  return ReadSoilTable(diag, LinesOf(file));
}

SoilRecord* ReadSoilTable(DiagnosticsStream& diag, std::istream& section) {
  return ReadSoilTable(diag, LinesOf(section));
}

// Takes the pointer by reference and clears it, so a second call on the same variable deletes
// null, which does nothing.
void DeleteSoilRecords(SoilRecord*& records) {
  delete[] records;
  records = nullptr;
}

}  // namespace hydmo
