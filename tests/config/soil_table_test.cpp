/*
 * Feeds soil table sections, written as text, to the reader and checks the records that come back
 * or the exit code and console message of a refused section. The fixture owns the console buffer
 * and the diagnostics stream that the reader writes to, so a test can look for a message after a
 * read. Blocks come from small builders which a test extends or edits. Later tests take the
 * finished record and compare its retention, conductivity and freezing look-ups with closed forms
 * computed here, independently of the record's tables.
 */
#include "config/soil_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "test_util.h"

namespace hydmo {
namespace {

// DeleteSoilRecords sets the pointer it is given to null, so it needs an lvalue; the by-value
// parameter p serves as that local copy.
struct TableDeleter {
  void operator()(SoilRecord* p) const { DeleteSoilRecords(p); }
};
using Table = std::unique_ptr<SoilRecord, TableDeleter>;

// Table wraps a pointer to an array in the non-array form of unique_ptr, which has no index
// operator. Hence the t.get()[1] throughout: the first soil type stands at index 1.
class SoilTableTest : public ::testing::Test {
 protected:
  SoilTableTest() : diag_(test::TestPath("soiltable_diag.xml"), kDebug, 0, 1, &console_) {}

  Table Read(const std::string& section) {
    std::istringstream in(section);
    return Table(ReadSoilTable(diag_, in));
  }

  // Reads the section, expects the exit code and that every text reached the console.
  void ExpectFailure(const std::string& section, int code, const std::vector<std::string>& texts) {
    // Clears what earlier reads in the same test left behind, so that an old message cannot
    // satisfy the search below.
    console_.str("");
    try {
      Read(section);
      // ADD_FAILURE is not fatal, so the message checks below still run and show what the console
      // did receive.
      ADD_FAILURE() << "no error for\n" << section;
    } catch (const ExitCode& e) {
      EXPECT_EQ(e.code, code) << section;
    }
    for (const std::string& t : texts)
      EXPECT_NE(console_.str().find(t), std::string::npos) << "missing \"" << t << "\" in\n"
                                                           << console_.str();
  }

  // Must stay declared before diag_, which is given its address: members are built in declaration
  // order and destroyed in reverse, so the buffer outlives the stream that writes to it.
  std::ostringstream console_;
  DiagnosticsStream diag_;
};

// A block entry; `extra` lines are added before the closing brace.
std::string Block(int code, const std::string& layers, const std::string& extra) {
  // The standard keys come before `extra`, and a key is read at its first occurrence. A test can
  // therefore add new keys through `extra` but must edit or insert into the returned text to
  // change one of these.
  return std::to_string(code) + " loam {\n  method = MultipleHorizons;\n  layers = " + layers +
         ";\n  ksat = 1e-5;\n  theta_sat = 0.43;\n  theta_res = 0.078;\n  alpha = 3.6;\n"
         "  Par_n = 1.56;\n  thickness = 0.1;\n" +
         extra + "}\n";
}

TEST_F(SoilTableTest, BlockLayersExpandPerHorizonWithDefaults) {
  Table t = Read("1\n" + Block(7, "2 3", "  theta_sat = 0.40 0.35;\n  Par_tau = 0.4 0.6 ;\n"));
  // Element 0 is not a soil type: its code is 1 here, while the single soil type of the section
  // has code 7 and sits at index 1.
  ASSERT_EQ(t.get()[0].code, 1);
  const SoilRecord& r = t.get()[1];
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(r.name, "loam");
  EXPECT_EQ(r.horizonCount, 2);
  // The total comes first, then the layers of each horizon: 2 + 3 = 5.
  EXPECT_EQ(r.layersPerHorizon, (std::vector<int>{5, 2, 3}));
  ASSERT_EQ(r.GetLayerCount(), 5);
  // The first "theta_sat" (a single value) is the one read; the later line is ignored.
  for (int i = 0; i <= 5; ++i) {
    EXPECT_DOUBLE_EQ(r.ksat[i], 1e-5) << i;
    EXPECT_DOUBLE_EQ(r.theta_sat[i], 0.43) << i;
    // Per-layer arrays run from 0 to the layer count. Layers 1 and 2 belong to the first horizon
    // and 3 to 5 to the second; element 0 repeats the first horizon's value.
    EXPECT_DOUBLE_EQ(r.Par_tau[i], i <= 2 ? 0.4 : 0.6) << i;
    EXPECT_DOUBLE_EQ(r.Par_m[i], 1 - 1 / 1.56) << i;
    EXPECT_DOUBLE_EQ(r.k_recession[i], 1) << i;
    EXPECT_DOUBLE_EQ(r.DryDensity[i], -1) << i;
  }
  // Five layers of 0.1 m; element 0 of the thicknesses does not count towards the depth.
  EXPECT_DOUBLE_EQ(r.GetTotalDepth(), 0.5);
  // From here on most values are defaults, because the block names none of these keys.
  // EvapMaxDepth takes the layer thickness of 0.1, and capacityDifference follows from the two
  // default capacities as (35 - 25) / 100 = 0.1.
  EXPECT_DOUBLE_EQ(r.EvapMaxDepth, 0.1);
  EXPECT_DOUBLE_EQ(r.GetFCap(), 25);
  EXPECT_DOUBLE_EQ(r.GetmSB(), 35);
  EXPECT_DOUBLE_EQ(r.capacityDifference, 0.1);
  EXPECT_DOUBLE_EQ(r.ksatScalar, 0.00001);
  EXPECT_DOUBLE_EQ(r.suction, 300);
  EXPECT_DOUBLE_EQ(r.maxratio, 1000);
  EXPECT_DOUBLE_EQ(r.MaxInterflowDepth, 2);
  EXPECT_DOUBLE_EQ(r.PMacroThresh, 1000 / 3600000.0);
  EXPECT_DOUBLE_EQ(r.GetLogKMinFrozenSoil(), -20);
  EXPECT_DOUBLE_EQ(r.grainSizeFractions[2], 0.3334);
  EXPECT_EQ(r.liquidFraction.size(), 6u);
}

TEST_F(SoilTableTest, KeysAreFoundAtTheirFirstOccurrence) {
  // "ksat" first matches inside "ksat_topmodel" when that line comes first.
  std::string block = Block(1, "2", "");
  // A replace of length 0 is an insertion, so the longer key ends up ahead of the plain one.
  block.replace(block.find("  ksat = 1e-5;"), 0, "  ksat_topmodel = 3e-4;\n");
  Table t = Read("1\n" + block);
  EXPECT_DOUBLE_EQ(t.get()[1].ksat[1], 3e-4);
  EXPECT_DOUBLE_EQ(t.get()[1].ksatScalar, 3e-4);
}

TEST_F(SoilTableTest, SingleValuesAndMacroporeUnits) {
  // FCap and mSB share a line on purpose: keys are found by searching the block, not by splitting
  // it into lines. Derived values: (40 - 20) / 100 = 0.2, 36 / 3600000 = 1e-5 and 7.2 / 3600000 =
  // 2e-6.
  Table t = Read("1\n" + Block(1, "1",
                               "  FCap = 20; mSB = 40;\n  PMacroThresh = 36;\n"
                               "  MacroCapacity = 7.2;\n  KMinFrozenSoil = 0.001;\n"
                               "  SU_PAR03 = 4.5;\n  SU_PAR10 = 2;\n  EvapMaxDepth = 0.3;\n"));
  const SoilRecord& r = t.get()[1];
  EXPECT_DOUBLE_EQ(r.capacityDifference, 0.2);
  EXPECT_DOUBLE_EQ(r.PMacroThresh, 1e-5);
  EXPECT_DOUBLE_EQ(r.MacroCapacity, 2e-6);
  EXPECT_DOUBLE_EQ(r.GetLogKMinFrozenSoil(), std::log(0.001));
  // The two digits of the key are the array index, so SU_PAR03 fills element 3; an element whose
  // key is absent stays 0.
  EXPECT_DOUBLE_EQ(r.SU_PAR[3], 4.5);
  EXPECT_DOUBLE_EQ(r.SU_PAR[10], 2);
  EXPECT_DOUBLE_EQ(r.SU_PAR[0], 0);
  EXPECT_DOUBLE_EQ(r.EvapMaxDepth, 0.3);
  // The logarithm of 0 is minus infinity, so a zero takes a fixed finite value instead. It differs
  // from the -20 that a block without the key gets.
  Table z = Read("1\n" + Block(1, "1", "  KMinFrozenSoil = 0;\n"));
  EXPECT_DOUBLE_EQ(z.get()[1].GetLogKMinFrozenSoil(), -27.631);
}

TEST_F(SoilTableTest, ThicknessScalingScalesEveryLayerAndLogsOnlyWhenNotOne) {
  Table t = Read("1\n" + Block(4, "3", "  ThicknessScaling = 2;\n"));
  const SoilRecord& r = t.get()[1];
  for (int i = 0; i <= 3; ++i) EXPECT_DOUBLE_EQ(r.GetThickness()[i], 0.2);
  // Three layers of 0.1 * 2 = 0.2 m; the scaled element 0 is again left out of the sum.
  EXPECT_DOUBLE_EQ(r.GetTotalDepth(), 0.6);
  EXPECT_DOUBLE_EQ(r.EvapMaxDepth, 0.1);  // taken before the scaling
  EXPECT_NE(console_.str().find("Soil layers for soil type 4 will be scaled by a factor of 2"),
            std::string::npos);
  // Needed because the first read has already logged the sentence that must be absent after the
  // second.
  console_.str("");
  Read("1\n" + Block(4, "3", "  ThicknessScaling = 1;\n"));
  EXPECT_EQ(console_.str().find("will be scaled"), std::string::npos);
}

TEST_F(SoilTableTest, KsatDecreasesWithDepthDownToMaxInterflowDepth) {
  // Two horizons of two 0.5 m layers: centres 0.25, 0.75 | 1.25, 1.75 m, i.e. 0.25 and
  // 0.75 m below the top of their horizon; the walk stops at the layer below 1.5 m.
  std::string block = Block(1, "2 2", "  k_recession = 0.5 0.25;\n  MaxInterflowDepth = 1.5;\n");
  block.replace(block.find("thickness = 0.1"), 15, "thickness = 0.5");
  Table t = Read("1\n" + block);
  const SoilRecord& r = t.get()[1];
  // The factor is k_recession raised to the depth below the top of the layer's own horizon:
  // 0.5^0.25 is about 0.841, giving 8.41e-6. The depth starts again at 0.25 in layer 3, which uses
  // the second horizon's 0.25.
  EXPECT_DOUBLE_EQ(r.ksat[1], 1e-5 * std::pow(0.5, 0.25));
  EXPECT_DOUBLE_EQ(r.ksat[2], 1e-5 * std::pow(0.5, 0.75));
  EXPECT_DOUBLE_EQ(r.ksat[3], 1e-5 * std::pow(0.25, 0.25));
  // The centre at 1.75 m lies below 1.5 m, so this layer keeps the full conductivity rather than
  // the reduced value of the layer above it.
  EXPECT_DOUBLE_EQ(r.ksat[4], 1e-5);
}

TEST_F(SoilTableTest, GrainSizeDistributionIsChecked) {
  // The sum may miss 1 by a little: 0.99995 passes here, while 0.9998 in the next case is refused.
  Table ok = Read("1\n" + Block(1, "1", "  GrainSizeDist = 0.5 0.3 0.19995 0 0 0 0;\n"));
  EXPECT_DOUBLE_EQ(ok.get()[1].grainSizeFractions[2], 0.19995);
  const std::string general = "Soil table code 9: some values could not be read";
  ExpectFailure("1\n" + Block(9, "1", "  GrainSizeDist = 0.5 0.3 0.1998 0 0 0 0;\n"),
                exit_codes::kTableEntry,
                {"sum of all fractions (sand, silt, clay, stones1..4) must be 1.0", general});
  // These fractions add up to 1, as do those of the next case (0.6 + 0.5 - 0.1), so the sum check
  // cannot be what refuses them and each case reaches its own message.
  ExpectFailure("1\n" + Block(9, "1", "  GrainSizeDist = 0 0.5 0.5 0 0 0 0;\n"),
                exit_codes::kTableEntry, {"fraction of sand must be > 0", general});
  ExpectFailure("1\n" + Block(9, "1", "  GrainSizeDist = 0.6 0.5 -0.1 0 0 0 0;\n"),
                exit_codes::kTableEntry, {"all grain size fractions must be >= 0", general});
  ExpectFailure("1\n" + Block(9, "1", "  GrainSizeDist = 0.6 0.4;\n"), exit_codes::kTableEntry,
                {general});
}

TEST_F(SoilTableTest, ErrorsEndWithTheirCodes) {
  std::string noKsat = Block(3, "1", "");
  // The 15 characters are the whole line with its indent and newline. No other "ksat" remains in
  // the block, so the key is really absent.
  noKsat.erase(noKsat.find("  ksat = 1e-5;\n"), 15);
  std::string badList = Block(3, "2", "");
  badList.replace(badList.find("ksat = 1e-5"), 11, "ksat = 1e-5,2e-5");
  // The exit code depends on the form of the entry. A broken block ends with kTableEntry and a
  // broken old-format line with kSoilLayers, except that an unsupported method has its own code.
  // Blocks which are each readable but differ in layer count also end with kSoilLayers. In the
  // old-format lines the seventh field is the method, the twelfth the layer count and the
  // thirteenth the thickness.
  struct Case {
    std::string section;
    int code;
    std::string text;
  } cases[] = {
      {"2\n" + Block(1, "10", "") + Block(2, "12", ""), exit_codes::kSoilLayers,
       "(here: soil type 2: 12 layers, but soil type 1: 10 layers)"},
      {"1\n3 clay { method = Richards; layers = 1; }\n", exit_codes::kTableEntry,
       "soil table definition method unknown 3 clay"},
      {"1\n" + noKsat, exit_codes::kTableEntry, "Soil table code 3: some values could not be read"},
      {"1\n" + badList, exit_codes::kTableEntry, "Soil table code 3: some values"},
      {"1\n" + Block(3, "2 x", ""), exit_codes::kTableEntry, "Soil table code 3: some values"},
      {"1\n1 loam {\n method = MultipleHorizons;\n layers = 1;\n", exit_codes::kTableEntry,
       "some values could not be read"},
      {"1\n5 sand 25 35 1e-5 300 2 0.4 0.05 14.5 2.68 4 0.2 1000 0.5\n",
       exit_codes::kSoilMethodUnsupported, "only old method 1 (van-Genuchten Parameter)"},
      {"1\n5 sand 25 35 1e-5 300 1 0.4 0.05 14.5 2.68 4 0.08 1000 0.5\n", exit_codes::kSoilLayers,
       "thickness of single layers (here 0.08 m)"},
      {"1\n5 sand 25 35 1e-5 300 1 0.4 0.05 14.5 2.68 4 0.2 many 0.5\n", exit_codes::kSoilLayers,
       "error reading maxratio for soil type 5"},
      {"1\n5 sand 25 35 1e-5 300 1 0.4 0.05 14.5 2.68 4 0.2 1000\n", exit_codes::kSoilLayers,
       "error reading k reduction for soil type 5"},
      {"1\n5 sand 25 35 1e-5 300 1 0.4 0.05\n", exit_codes::kSoilLayers,
       "soil table code 5: some values could not be read"},
      {"2\n5 sand 25 35 1e-5 300 1 0.4 0.05 14.5 2.68 4 0.2 1000 0.5\n", exit_codes::kSoilLayers,
       "soil table code 2: some values could not be read"},
      {"many\n", exit_codes::kControlFileKey, "number of soil types"},
  };
  // One diagnostics stream serves all cases, so a failed read must leave it usable for the next
  // one.
  for (const Case& c : cases) ExpectFailure(c.section, c.code, {c.text});
}

// A list holds one value per horizon, or one value that every horizon takes; a key of one
// value holds one, GrainSizeDist seven and an old-format line its fifteen. A list longer than
// the horizons (its surplus was dropped) or between one and their count ends the run with 29
// naming the soil type, the key and both counts; an old-format line with a value too many
// with 30.
TEST_F(SoilTableTest, ListsHoldOneValuePerHorizonOrOneForAll) {
  struct Case {
    const char* name;
    std::string layers;
    std::string extra;    // key lines of the block
    std::string message;  // empty: read, with ksat 1.25e-6 in layers 1 to 3 and deeper below
    // Looked at just for cases that are read; a case with a message leaves the loop before it is
    // used.
    double deeper = 0;
  };
  const Case cases[] = {
      {"one value per horizon", "3 5", "  ksat = 1.25e-6 6e-7;\n", "", 6e-7},
      {"one value for every horizon", "3 5", "  ksat = 1.25e-6;\n", "", 1.25e-6},
      {"one value too many", "3 5", "  ksat = 1.25e-6 6e-7 5;\n",
       "Soil table code 1: ksat has 3 values where the soil type has 2 horizons (one value per "
       "horizon, or one for all): 1.25e-6 6e-7 5"},
      {"one value too few", "1 1 1", "  theta_sat = 0.45 0.43;\n",
       "Soil table code 1: theta_sat has 2 values where the soil type has 3 horizons"},
      {"optional list one value too many", "3 5", "  Par_tau = 0.5 0.5 0.5;\n",
       "Soil table code 1: Par_tau has 3 values where the soil type has 2 horizons"},
      {"decimal comma", "3 5", "  ksat = 1.25e-6 6,5e-7;\n",
       "soil table code 1: the value \"6,5e-7\" of ksat is not a decimal number"},
      {"one value and a second", "3 5", "  FCap = 25 30;\n",
       "Soil table code 1: FCap has 2 values where it takes one: 25 30"},
      {"grain sizes and an eighth", "3 5", "  GrainSizeDist = 0.2 0.65 0.15 0 0 0 0 0;\n",
       "Soil table code 1: GrainSizeDist has 8 values where it takes 7 (sand, silt, clay, stones "
       "1 to 4)"},
      {"grain sizes one short", "3 5", "  GrainSizeDist = 0.2 0.65 0.15 0 0 0;\n",
       "Soil table code 1: GrainSizeDist has 6 values where it takes 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The key lines stand before the block's own, so that theirs are the values read.
    std::string block = Block(1, c.layers, "");
    block.insert(block.find("  ksat = 1e-5;"), c.extra);
    if (!c.message.empty()) {
      // A refused list has to produce two messages: the specific one with the counts or the bad
      // value, and the general one naming the soil type.
      ExpectFailure("1\n" + block, exit_codes::kTableEntry,
                    {c.message, "Soil table code 1: some values could not be read"});
      continue;
    }
    Table t = Read("1\n" + block);
    const SoilRecord& r = t.get()[1];
    // Fatal on purpose: the loop below indexes up to 8 and would run past the array if fewer
    // layers had been built.
    ASSERT_EQ(r.GetLayerCount(), 8);
    // "3 5" puts layers 1 to 3 in the first horizon and 4 to 8 in the second. Element 0 goes with
    // the first horizon.
    for (int i = 0; i <= 8; ++i) EXPECT_DOUBLE_EQ(r.ksat[i], i <= 3 ? 1.25e-6 : c.deeper) << i;
  }
  // Code and name count among the fifteen values, so the second 0.5 is the sixteenth.
  ExpectFailure("1\n5 sand 25 35 1e-5 300 1 0.4 0.05 14.5 2.68 4 0.2 1000 0.5 0.5\n",
                exit_codes::kSoilLayers,
                {"soil table code 5: the line has 16 values where the old format takes 15"});
}

TEST_F(SoilTableTest, LayerCountsAreBoundedByAGenerousLimit) {
  // Each layer carries lookup tables of some 25 kB: 1000 layers are accepted, more stop
  // the run before a single table is built.
  Table t = Read("1\n" + Block(4, "400 600", ""));
  EXPECT_EQ(t.get()[1].GetLayerCount(), 1000);
  // The two counts of 2147483647 add up to 4294967294, beyond a signed 32-bit integer. A sum kept
  // in such a type would overflow, and wrapped to -2 it would pass a check for more than 1000; the
  // message must show the true sum.
  struct Case {
    std::string section;
    int code;
    std::string text;
  } cases[] = {
      {"1\n" + Block(4, "2 65536", ""), exit_codes::kTableEntry,
       "Soil table code 4: 65538 soil layers, more than the 1000 allowed"},
      {"1\n" + Block(4, "2147483647 2147483647", ""), exit_codes::kTableEntry,
       "Soil table code 4: 4294967294 soil layers, more than the 1000 allowed"},
      {"1\n5 sand 25 35 1e-5 300 1 0.4 0.05 14.5 2.68 1001 0.2 1000 0.5\n", exit_codes::kSoilLayers,
       "soil table code 5: 1001 soil layers, more than the 1000 allowed"},
  };
  for (const Case& c : cases) ExpectFailure(c.section, c.code, {c.text});
}

TEST_F(SoilTableTest, OldFormatLayersAndKsat) {
  Table t = Read("1\n5 sand 25 35 2e-5 300 1 0.43 0.045 14.5 2.68 6 0.8 500 0.5\n");
  const SoilRecord& r = t.get()[1];
  EXPECT_EQ(r.code, 5);
  ASSERT_EQ(r.GetLayerCount(), 6);
  // The old format splits the first 0.8 m into a top layer of 0.05 m and a remainder of 0.75 m,
  // while layers 3 to 6 keep the full 0.8 m. Element 0 holds the unsplit thickness.
  const std::vector<double> thick{0.8, 0.05, 0.75, 0.8, 0.8, 0.8, 0.8};
  for (int i = 0; i <= 6; ++i) EXPECT_DOUBLE_EQ(r.GetThickness()[i], thick[i]) << i;
  EXPECT_DOUBLE_EQ(r.GetTotalDepth(), 0.05 + 0.75 + 4 * 0.8);
  EXPECT_DOUBLE_EQ(r.maxratio, 500);
  // The reduction factor 0.5 is raised to a depth in metres: 0.025 is the middle of the 0.05 m top
  // layer. The exponents of layers 2 to 4 come to 0.4, 1.2 and 2.0.
  EXPECT_DOUBLE_EQ(r.ksat[1], std::pow(0.5, 0.025) * 2e-5);
  EXPECT_DOUBLE_EQ(r.ksat[2], std::pow(0.5, 0.7 * 0.5 + 0.05) * 2e-5);
  EXPECT_DOUBLE_EQ(r.ksat[3], std::pow(0.5, 1.5 * 0.8) * 2e-5);
  // (4 - 1.5) * 0.8 = 2 is still within reach; from layer 5 on the value stays.
  EXPECT_DOUBLE_EQ(r.ksat[4], std::pow(0.5, 2.0) * 2e-5);
  // Unlike in a block, where layers out of reach keep the full conductivity, deeper layers here
  // repeat the last reduced value: 0.25 * 2e-5 = 5e-6.
  EXPECT_DOUBLE_EQ(r.ksat[5], r.ksat[4]);
  EXPECT_DOUBLE_EQ(r.ksat[6], r.ksat[4]);
  EXPECT_DOUBLE_EQ(r.GetParM(3), 1 - 1 / 2.68);

  // With 0.1 m the split gives 0.05 and 0.1 - 0.05 = 0.05. The comparison allows for rounding in
  // that subtraction. A thickness of 0.08 m is refused in the error cases above.
  Table thin = Read("1\n5 sand 25 35 2e-5 300 1 0.43 0.045 14.5 2.68 4 0.1 500 0.5\n");
  const std::vector<double> layers{0.1, 0.05, 0.05, 0.1, 0.1};
  for (int i = 0; i <= 4; ++i) EXPECT_NEAR(thin.get()[1].GetThickness()[i], layers[i], 1e-15);
}

// Van Genuchten-Mualem closed forms, written independently of the tables.
struct VanGenuchten {
  double thetaS, thetaR, alpha, n;
  double m() const { return 1 - 1 / n; }
  // Expects psi >= 0, as a negative base with a fractional exponent gives NaN. At psi = 0 the
  // power is 1 and the result is thetaS.
  double Theta(double psi) const {
    return thetaR + (thetaS - thetaR) * std::pow(1 + std::pow(alpha * psi, n), -m());
  }
  // Relative to saturation, hence 1 at thetaS and 0 at thetaR. It expects theta within these two
  // and thetaS above thetaR: outside, the powers take negative bases, and equal limits would
  // divide by zero.
  double Conductivity(double theta) const {
    const double se = (theta - thetaR) / (thetaS - thetaR);
    const double b = 1 - std::pow(1 - std::pow(se, 1 / m()), m());
    return std::sqrt(se) * b * b;
  }
};

// Published textbook parameters (suction in m): a loam and a sand.
const VanGenuchten kLoam{0.43, 0.078, 3.6, 1.56};
const VanGenuchten kSand{0.43, 0.045, 14.5, 2.68};

std::string OneLayerBlock(const VanGenuchten& s) {
  std::ostringstream b;
  // Seventeen significant digits let a double survive the trip through text unchanged. With the
  // default six, the reader could work with slightly different parameters than the closed forms
  // compared to 1e-12.
  b.precision(17);
  b << "1 soil {\n method = MultipleHorizons;\n layers = 1;\n ksat = 1e-5;\n theta_sat = "
    << s.thetaS << ";\n theta_res = " << s.thetaR << ";\n alpha = " << s.alpha
    << ";\n Par_n = " << s.n << ";\n thickness = 0.2;\n}\n";
  return b.str();
}

// Largest distance between f and its chord on [a, b], found by dense sampling.
double ChordError(const std::function<double(double)>& f, double a, double b) {
  double worst = 0;
  for (int k = 0; k <= 400; ++k) {
    const double x = a + (b - a) * k / 400;
    // a and b may come in either order but must differ, since their difference is the divisor.
    const double chord = f(a) + (f(b) - f(a)) * (x - a) / (b - a);
    worst = std::max(worst, std::fabs(chord - f(x)));
  }
  return worst;
}

TEST_F(SoilTableTest, RetentionAndConductivityFollowVanGenuchtenMualem) {
  const SoilRecord::Table& psi = SoilRecord::SuctionScale();
  for (const VanGenuchten& soil : {kLoam, kSand}) {
    Table t = Read("1\n" + OneLayerBlock(soil));
    const SoilRecord& r = t.get()[1];
    auto theta = [&](double p) { return soil.Theta(p); };
    // At the nodes.
    for (int k = 1; k < SoilRecord::kTableSize; ++k) {
      // The last node is left out because the table does not follow the curve there: at the
      // largest suction it holds thetaR itself.
      const double th = soil.Theta(psi[k]);
      EXPECT_NEAR(r.waterContent[1][k], th, 1e-12) << k;
      // Below 1 mm the suction steps are too small to interpolate: nodes 2 and 3 give
      // the water content of the node before them.
      const double expected = k == 2 || k == 3 ? soil.Theta(psi[k - 1]) : th;
      EXPECT_NEAR(r.WaterContentFromSuction(1, psi[k]), expected, 1e-12) << k;
      // Where two neighbouring nodes hold the same water content, that content does not determine
      // one suction, so the way back is checked just where the content falls.
      if (k >= 2 && r.waterContent[1][k] < r.waterContent[1][k - 1]) {
        EXPECT_NEAR(r.SuctionFromWaterContent(1, th), psi[k], 1e-9 * (1 + psi[k])) << k;
      }
      // The smaller of the two water contents decides. Passing 1.0 as the second, above any
      // content of these soils, leaves the decision to th.
      EXPECT_NEAR(r.RelativeConductivityFromWaterContent(1, th, 1.0), soil.Conductivity(th), 1e-10)
          << k;
    }
    // Between the nodes: the chord through the closed-form node values, which is within
    // the interpolation error of the closed form.
    for (int k = 3; k < SoilRecord::kTableSize; ++k) {
      // Starts at node 3 because the two gaps before it are the ones too small to interpolate.
      const double a = psi[k], b = psi[k + 1];
      const double mid = 0.5 * (a + b);
      const double got = r.WaterContentFromSuction(1, mid);
      const double tb = k + 1 == SoilRecord::kTableSize ? soil.thetaR : soil.Theta(b);
      EXPECT_NEAR(got, 0.5 * (soil.Theta(a) + tb), 1e-12) << k;
      // The last piece ends at thetaR, which is off the closed form, so the chord error of the
      // curve is no bound there.
      if (k + 1 < SoilRecord::kTableSize) {
        EXPECT_LE(std::fabs(got - soil.Theta(mid)), ChordError(theta, a, b) + 1e-12) << k;
      }
    }
    // Starts at node 2, one earlier than above: the 1 mm rule concerns the look-up from suction to
    // content, and the opposite direction does interpolate that gap.
    for (int k = 2; k < SoilRecord::kTableSize - 1; ++k) {
      const double ta = soil.Theta(psi[k]), tb = soil.Theta(psi[k + 1]);
      // On a nearly flat piece the two contents are too close for their middle to identify the
      // piece reliably.
      if (!(ta > tb + 1e-9)) continue;
      const double mid = 0.5 * (ta + tb);
      const double k_got = r.RelativeConductivityFromWaterContent(1, mid, mid);
      auto cond = [&](double x) { return soil.Conductivity(x); };
      // Interpolation is linear in the water content, so the middle content must give the mean of
      // the two node values.
      EXPECT_NEAR(k_got, 0.5 * (soil.Conductivity(ta) + soil.Conductivity(tb)), 1e-10) << k;
      EXPECT_LE(std::fabs(k_got - soil.Conductivity(mid)), ChordError(cond, tb, ta) + 1e-10) << k;
      const double p_got = r.SuctionFromWaterContent(1, mid);
      EXPECT_NEAR(p_got, 0.5 * (psi[k] + psi[k + 1]), 1e-9 * (1 + psi[k + 1])) << k;
    }
  }
}

TEST_F(SoilTableTest, LookupEdges) {
  Table t = Read("1\n" + OneLayerBlock(kLoam));
  const SoilRecord& r = t.get()[1];
  // Contents at or above saturation give suction 0, and those at or below residual give the end of
  // the suction scale, 150.
  EXPECT_EQ(r.SuctionFromWaterContent(1, kLoam.thetaS), 0);
  EXPECT_EQ(r.SuctionFromWaterContent(1, 0.5), 0);
  EXPECT_EQ(r.SuctionFromWaterContent(1, kLoam.thetaR - 0.01), 150);
  EXPECT_EQ(r.SuctionFromWaterContent(1, kLoam.thetaR), 150);
  // Suction gaps below 1 mm are not interpolated.
  EXPECT_DOUBLE_EQ(r.WaterContentFromSuction(1, 0.0007), kLoam.Theta(0.0005));
  EXPECT_DOUBLE_EQ(r.WaterContentFromSuction(1, 0.0003), kLoam.thetaS);
  EXPECT_DOUBLE_EQ(r.WaterContentFromSuction(1, -1), kLoam.thetaS);
  EXPECT_DOUBLE_EQ(r.WaterContentFromSuction(1, 150), kLoam.thetaR);
  EXPECT_DOUBLE_EQ(r.WaterContentFromSuction(1, 1e6), kLoam.thetaR);
  EXPECT_EQ(r.RelativeConductivityFromWaterContent(1, kLoam.thetaS, 1), 1);
  // The second content lies below residual and is the smaller one, so the conductivity is 0
  // although the first is above saturation.
  EXPECT_EQ(r.RelativeConductivityFromWaterContent(1, 0.5, kLoam.thetaR - 0.01), 0);
  EXPECT_EQ(r.RelativeConductivityFromWaterContent(1, kLoam.thetaR, 0.3), 0);
  // The smaller water content decides.
  EXPECT_DOUBLE_EQ(r.RelativeConductivityFromWaterContent(1, 0.3, 0.2),
                   r.RelativeConductivityFromWaterContent(1, 0.2, 0.2));
}

// The look-ups that start at a piece find the interval the binary search finds, whatever
// the piece they start at, so they give the same bits: over dense contents, at and next to
// every node, beyond both ends and at NaN and infinities; for tables whose contents fall,
// with a flat stretch at the top (an α so small that the first suctions leave the soil
// saturated), and for tables that do not fall (a Par_n below 1 makes the contents rise;
// equal contents throughout), which take the plain look-up.
TEST_F(SoilTableTest, LookupsFromAPieceGiveThePlainLookupsBits) {
  const VanGenuchten soils[] = {
      kLoam, kSand, {0.43, 0.078, 1e-9, 1.56}, {0.43, 0.078, 3.6, 0.8}, {0.3, 0.3, 3.6, 1.56}};
  // Comparing the bits accepts two equal NaNs, which == would reject, and tells 0 from -0, which
  // == would not. memcpy reads the representation without breaking the aliasing rules.
  auto bits = [](double v) {
    std::uint64_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  for (const VanGenuchten& soil : soils) {
    SCOPED_TRACE("alpha " + std::to_string(soil.alpha) + ", n " + std::to_string(soil.n) +
                 ", theta_res " + std::to_string(soil.thetaR));
    Table t = Read("1\n" + OneLayerBlock(soil));
    const SoilRecord& r = t.get()[1];
    std::vector<double> contents = {std::nan(""), HUGE_VAL, -HUGE_VAL, -1, 2};
    // Runs from -0.05 to 0.75 in steps of 0.0002, past both ends of the contents of these soils.
    for (int k = 0; k <= 4000; ++k) contents.push_back(-0.05 + k * 0.0002);
    for (const SoilRecord::Table* table : {&r.waterContent[1], &r.conductivityWaterContent[1]})
      for (int k = 1; k <= SoilRecord::kTableSize; ++k) {
        const double node = (*table)[static_cast<size_t>(k)];
        // Adds the closest double on either side of the node, where a comparison using < in place
        // of <= would select another interval.
        contents.insert(contents.end(),
                        {node, std::nextafter(node, -1.0), std::nextafter(node, 2.0)});
      }
    // Declared outside the loop and not reset, so each look-up starts from whatever piece the
    // previous one left, as successive calls would.
    int chained = 7, chainedK = 7;
    for (double theta : contents) {
      const double suction = r.SuctionFromWaterContent(1, theta);
      const double conductivity = r.RelativeConductivityFromWaterContent(1, theta, 0.9);
      for (int start : {-1, 0, 1, 2, 15, 28, 29, 30, 31}) {
        // Fresh copies for each start: the look-up gets a variable it may move, and a moved piece
        // must not become the next start.
        int piece = start, pieceK = start;
        EXPECT_EQ(bits(r.SuctionFromWaterContent(1, theta, piece)), bits(suction))
            << theta << " from piece " << start;
        EXPECT_EQ(bits(r.RelativeConductivityFromWaterContent(1, theta, 0.9, pieceK)),
                  bits(conductivity))
            << theta << " from piece " << start;
      }
      EXPECT_EQ(bits(r.SuctionFromWaterContent(1, theta, chained)), bits(suction)) << theta;
      // The varying content goes second here and first above, so both positions of the deciding
      // value are covered.
      EXPECT_EQ(bits(r.RelativeConductivityFromWaterContent(1, 0.9, theta, chainedK)),
                bits(r.RelativeConductivityFromWaterContent(1, 0.9, theta)))
          << theta;
    }
    // Field capacity is kept per layer as the look-up at its suction gives it.
    EXPECT_EQ(bits(r.FieldCapacity(1)),
              bits(r.WaterContentFromSuction(1, SoilRecord::kFieldCapacitySuction)));
  }
}

TEST_F(SoilTableTest, FreezingCurveIsTheRetentionCurveOverTemperature) {
  Table t = Read("1\n" + OneLayerBlock(kLoam));
  // Not const, unlike in the other tests, because building the curve fills the record's freezing
  // tables.
  SoilRecord& r = t.get()[1];
  const double x = 1.23;
  r.BuildFreezingCurve(1, x);
  const auto& L = r.liquidFraction[1];
  const auto& D = r.liquidFractionDerivative[1];
  // Each index step is 0.01 degrees of cooling, so index 1000 stands for -10 degrees.
  const double dT = -10.0 / 1000;
  EXPECT_EQ(L[0], 1);
  for (int j : {10, 100, 500, 999}) {
    const double u = std::fabs(kLoam.alpha * j * dT * x);
    EXPECT_NEAR(L[j], std::pow(1 + std::pow(u, kLoam.n), -kLoam.m()), 1e-12) << j;
    // The derivative table is dL/dT.
    EXPECT_NEAR(D[j], (L[j + 1] - L[j - 1]) / (2 * dT), 1e-2 * std::fabs(D[j]) + 1e-9) << j;
  }
  // The offset vanishes at the derivative's peak level and is finite everywhere.
  EXPECT_EQ(r.temperatureOffset[1][1000], 0);
  for (double s : {-5.0, -0.5, 0.0, 0.3337, 0.5, 1.0, 7.0})
    EXPECT_TRUE(std::isfinite(r.FreezingTemperatureOffset(1, s))) << s;
  // Saturations outside 0 to 1 are held at the ends of the table, and the result is the absolute
  // value of the stored offset. Inside, level 500 belongs to 0.5, so the index is the saturation
  // times 1000.
  EXPECT_EQ(r.FreezingTemperatureOffset(1, -5), std::fabs(r.temperatureOffset[1][0]));
  EXPECT_EQ(r.FreezingTemperatureOffset(1, 7), std::fabs(r.temperatureOffset[1][1000]));
  EXPECT_DOUBLE_EQ(r.FreezingTemperatureOffset(1, 0.5), std::fabs(r.temperatureOffset[1][500]));

  // A column with the record's layer 1 at element 3 (offset 2).
  double temps[4] = {0, 0, 0, 0};
  // The layer is saturated, which is why the offset is later looked up at a saturation of 1.0.
  double water[4] = {0, 0, 0, kLoam.thetaS};
  double frac[4] = {}, deriv[4] = {};
  for (double temp : {0.5, -10.0, -12.0, -2.0, -0.3}) {
    temps[3] = temp;
    r.GetLiquidFractions(2, frac, deriv, temps, water);
    const double shifted = temp + r.FreezingTemperatureOffset(1, 1.0);
    if (temp > 0 || shifted >= 0) {
      EXPECT_EQ(frac[3], 1) << temp;
      EXPECT_EQ(deriv[3], 0) << temp;
    } else if (temp <= -10) {
      // From -10 degrees downwards, where the curve ends, no liquid water is left.
      EXPECT_EQ(frac[3], 0) << temp;
    } else {
      const double u = std::fabs(kLoam.alpha * shifted * x);
      EXPECT_NEAR(frac[3], std::pow(1 + std::pow(u, kLoam.n), -kLoam.m()), 1e-4) << temp;
    }
  }
}

TEST_F(SoilTableTest, FreezingCoefficientsBlendByTemperatureAndFraction) {
  Table t = Read("1\n" + Block(1, "1", "  DryDensity = 1500;\n  DryHeatCapacity = 800;\n"));
  const SoilRecord& r = t.get()[1];
  const double a = 2, b = 3, c = 4, d = 10;
  struct Case {
    double temperature, fraction, g;
  } cases[] = {{5, 0.25, c}, {-30, 0.5, d}, {-10, 0.0, 0.5 * c + 0.5 * d}};
  for (const Case& k : cases) {
    double temps[2] = {0, k.temperature}, out[2] = {}, fr[2] = {0, k.fraction}, add[2] = {0, 7},
           amount[2] = {0, 0.2};
    // Element 1 is the layer under test, as the offset is 0 and layers count from 1.
    r.ComputeFreezingCoefficients(0, temps, out, fr, add, amount, a, b, c, d);
    // The first case gives (0.75 * 4 + 0.25 * 3) * 2 * 0.2 = 1.5, then 1500 * 800 for the dry soil
    // and 7 from `add`. At 5 degrees the frozen share uses c, at -30 it uses d, and at -10 half of
    // each: 0.5 * 4 + 0.5 * 10 = 7.
    EXPECT_DOUBLE_EQ(out[1], ((1 - k.fraction) * k.g + k.fraction * b) * a * 0.2 + 1500 * 800 + 7)
        << k.temperature;
  }
}

TEST_F(SoilTableTest, FileReaderLeavesTheFileAfterTheTable) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  const std::string text = "1\n" + OneLayerBlock(kSand) + "[next_section]\n";
  std::fputs(text.c_str(), f);
  // Switching a stream from writing to reading requires repositioning it; this also puts the
  // reader at the start.
  std::rewind(f);
  // A raw pointer rather than Table, so that the test can see it set to null by the deletion
  // below.
  SoilRecord* table = ReadSoilTable(diag_, f);
  EXPECT_EQ(table[1].GetLayerCount(), 1);
  char word[32] = {};
  // Passes only if the reader consumed the closing brace and nothing of the following section, so
  // that another reader can continue on the same file. The width 31 leaves room for the terminator
  // in word.
  EXPECT_EQ(std::fscanf(f, "%31s", word), 1);
  EXPECT_STREQ(word, "[next_section]");
  DeleteSoilRecords(table);
  EXPECT_EQ(table, nullptr);
  std::fclose(f);
}

}  // namespace
}  // namespace hydmo
