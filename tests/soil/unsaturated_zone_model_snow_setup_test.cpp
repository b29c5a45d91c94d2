// The set-up of the snow layers on the soil columns: "[LayeredSnowModel]" with its labels,
// the snow types of "[LayeredSnowProperties]" completed from "[heat_transfer]", the
// snow-layer stacks of a cold start and of a read start, and their refusals.
#include <string>
#include <vector>

#include "core/exit_code.h"
#include "snow_setup_fixture.h"
#include "soil/snow_layers.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;

class SnowSetUp : public UnsaturatedZoneTest {
 protected:
  int BuildSnow(const std::map<int, std::string>& snow,
                const std::string& properties = "[LayeredSnowProperties]\n1\n" + SnowType(1),
                bool heat = true, std::map<int, std::string> model = ModelSectionLines()) {
    std::string text = SectionText(model);
    if (heat) text += Section("[heat_transfer]", HeatLines());
    text += properties;
    text += Section("[LayeredSnowModel]", snow);
    return Build(text);
  }
  // The entry of the grid or stack called name; 0 when none.
  int EntryOf(const std::string& name) const {
    for (int i = 1; i < kGridTableLimit && table_[i].HasFileName(); ++i)
      if (table_[i].gridName == name) return i;
    return 0;
  }
  // The names of the entries from that of first on, count of them.
  std::vector<std::string> NamesFrom(const std::string& first, int count) const {
    std::vector<std::string> names;
    const int e = EntryOf(first);
    for (int i = 0; i < count && e > 0; ++i) names.push_back(table_[e + i].gridName);
    return names;
  }
  StackMatrix Stack(const std::string& name) const { return table_[EntryOf(name)].stack; }
};

TEST_F(SnowSetUp, ReadsEveryEntryOfTheSection) {
  ASSERT_EQ(BuildSnow(SnowLines()), 0) << Console();
  EXPECT_TRUE(model_->IsLayeredSnowActive());
  const LayeredSnowParameters& s = model_->GetLayeredSnow();
  EXPECT_EQ(s.method, 2);
  EXPECT_EQ(s.firstDensity, 400);
  EXPECT_EQ(s.secondDensity, 550);
  EXPECT_EQ(model_->GetFreshSnowTemperatureOffset(), -1.5);
  EXPECT_EQ(s.dDrainageDensitiySnow, 0.3);
  EXPECT_EQ(s.dWaterHoldingCapacity, 0.05);
  EXPECT_EQ(s.dSEeffectiveness, 0.5);
  EXPECT_EQ(s.dSEeffectivenessSoil, 0.9);
  EXPECT_EQ(s.outputs[kSnowSolidStack].name, "swes.stack");
  EXPECT_EQ(s.outputs[kSnowUpperIndexGrid].name, "upper.asc");
  EXPECT_EQ(s.outputs[kSnowUpperIndexGrid].code, 9);
  EXPECT_EQ(s.outputs[kSnowFluxStack].code, 6);
  // The snow types handed to the snow model: the count, and after the registration N.
  SoilRecord* types = model_->GetSnowTypeTable();
  ASSERT_NE(types, nullptr);
  EXPECT_EQ(types[0].GetCode(), 1);
  EXPECT_EQ(types[0].GetLayerCount(), 2);
  EXPECT_EQ(model_->GetSnowLayers().layerCount, 2);
}

// The labels of entries 2..29.
const char* const kSnowLabels[] = {" method of layered snow model ",
                                   " dLayeredSnowMaxDensity",
                                   " dLayeredSnowMaxDensity",
                                   " dTOffsetFreshSnow",
                                   " dDrainageDensitiySnow",
                                   " dWaterHoldingCapacity",
                                   " dSEeffectiveness",
                                   " dSEeffectivenessSoil",
                                   "name of the SWES-stack in ",
                                   "Writecode swes-stack in ",
                                   "name of the SWEL-stack in ",
                                   "Writecode swel-stack in ",
                                   "name of the temperSnow-stack in ",
                                   "Writecode temperSnow-stack in ",
                                   "name of the thetaSnow-stack in ",
                                   "Writecode thetaSnow-stack in ",
                                   "name of the hhydSnow-stack in ",
                                   "Writecode hhydSnow-stack in ",
                                   "name of the hgeoSnow-stack in ",
                                   "Writecode hgeoSnow-stack in ",
                                   "name of the quSnow-stack in ",
                                   "Writecode quSnow-stack in ",
                                   "name of the thickSnow-stack in ",
                                   "Writecode thickSnow-stack in ",
                                   "name of the densSnow-stack in ",
                                   "Writecode densSnow-stack in ",
                                   "name of the upperIndexSnow_grid in ",
                                   "Writecode upperIndexSnow_writegrid in "};

// The section is the last of the control file: cut before entry i, its label is named.
class SnowEntries : public SnowSetUp, public ::testing::WithParamInterface<int> {};

TEST_P(SnowEntries, AMissingEntryNamesItsLabel) {
  const int entry = GetParam();
  std::map<int, std::string> lines = SnowLines();
  for (int i = entry; i <= 29; ++i) lines.erase(i);
  EXPECT_EQ(BuildSnow(lines), exit_codes::kControlFileKey);
  ExpectFatal(std::string("error in control file, ") + kSnowLabels[entry - 2]);
}

INSTANTIATE_TEST_SUITE_P(Entries2To29, SnowEntries, ::testing::Range(2, 30));

struct RefusedSnowValue {
  int line;
  const char* value;
  const char* key;
};

class SnowValues : public SnowSetUp, public ::testing::WithParamInterface<RefusedSnowValue> {};

TEST_P(SnowValues, AValueOutsidePhysicsIs17) {
  auto lines = SnowLines();
  lines[GetParam().line] = GetParam().value;
  EXPECT_EQ(BuildSnow(lines), exit_codes::kControlFileKey);
  ExpectFatal(std::string("error in control file, ") + GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(Shares, SnowValues,
                         ::testing::Values(RefusedSnowValue{6, "-0.1",
                                                            " dDrainageDensitiySnow in "},
                                           RefusedSnowValue{7, "1.5", " dWaterHoldingCapacity in "},
                                           RefusedSnowValue{8, "-0.5", " dSEeffectiveness in "},
                                           RefusedSnowValue{9, "2", " dSEeffectivenessSoil in "},
                                           RefusedSnowValue{7, "nan", " dWaterHoldingCapacity"}));

// Without heat transfer the whole section is read first: a malformed entry is 17, a
// complete section 1041.
TEST_F(SnowSetUp, WithoutHeatTransferAMalformedEntryIs17) {
  auto bad = SnowLines();
  bad[5] = "warm  fresh snow offset";
  EXPECT_EQ(BuildSnow(bad, "", false), exit_codes::kControlFileKey);
  EXPECT_THAT(Console(), HasSubstr(" dTOffsetFreshSnow"));
  EXPECT_THAT(Console(), ::testing::Not(HasSubstr("[heat_transfer] must be used")));
}

TEST_F(SnowSetUp, WithoutHeatTransferTheReadSectionIs1041) {
  EXPECT_EQ(BuildSnow(SnowLines(), "", false), exit_codes::kLayeredSnowWithoutHeat);
  EXPECT_THAT(Console(),
              HasSubstr("ERROR:\n-----------------\n Error in model configuration: when using "
                        "[LayeredSnowModel], [heat_transfer] must be used as well.\nIt is "
                        "currently not implemented to rout water through the snow without "
                        "accounting\nfor the temperature of the snow pack. So you need to either "
                        "switch heat_transfer on or LayeredSnowModel off\n-----------------\n"));
}

// One build per test: each build with heat transfer registers grids of its own.
class SnowSwitchOff : public SnowSetUp, public ::testing::WithParamInterface<const char*> {};

// Off, nothing after the switch is read and no snow type is needed.
TEST_P(SnowSwitchOff, NeedsNothingElse) {
  ASSERT_EQ(BuildSnow({{1, GetParam()}, {2, "not a method"}}, ""), 0) << Console();
  EXPECT_FALSE(model_->IsLayeredSnowActive());
  EXPECT_EQ(model_->GetSnowTypeTable(), nullptr);
  EXPECT_EQ(EntryOf("theta_Snow"), 0);
}

INSTANTIATE_TEST_SUITE_P(ZeroAndNegative, SnowSwitchOff, ::testing::Values("0", "-2"));

TEST_F(SnowSetUp, SnowTypesMustBeBlocks) {
  EXPECT_EQ(BuildSnow(SnowLines(), "[LayeredSnowProperties]\n1\n1 0.1 0.2 0.3\n"),
            exit_codes::kSoilLayers);
  ExpectFatal(
      std::string("entries in [LayeredSnowProperties] must use the "
                  "MultipleHorizons syntax, i.e. no very-old-style soil table "
                  "entries are allowed here\n\n"));
}

TEST_F(SnowSetUp, SnowTypesMustHaveOneLayerCount) {
  EXPECT_EQ(BuildSnow(SnowLines(), "[LayeredSnowProperties]\n2\n" + SnowType(1) + SnowType(2, 1)),
            exit_codes::kSoilLayers);
  ExpectFatal(
      std::string("the numbers of snow layers has to be equal for all "
                  "snow types\n(here: snow type 2: 1 layers, but snow type 1: 2 "
                  "layers)\n\n"));
}

// Properties a type does not give come from "[heat_transfer]" (dTModCDrySoil 850,
// dTModRhoDrySoil 1400, dTModLamDrySoil 0.6, dTModKmin 1e-11); its freezing curves exist.
TEST_F(SnowSetUp, SnowTypesAreCompletedFromHeatTransfer) {
  ASSERT_EQ(BuildSnow(SnowLines(), "[LayeredSnowProperties]\n2\n" + SnowType(1) +
                                       SnowType(2, 2, "  DryDensity = 917;\n")),
            0)
      << Console();
  const SoilRecord* t = model_->GetSnowTypeTable();
  for (int layer = 1; layer <= 2; ++layer) {
    SCOPED_TRACE(layer);
    EXPECT_EQ(t[1].DryDensity[layer], 1400);
    EXPECT_EQ(t[1].DryHeatCapacity[layer], 850);
    EXPECT_EQ(t[1].DryThermalConduct[layer], 0.6);
    EXPECT_EQ(t[2].DryDensity[layer], 917);
    const auto& liquid = t[1].liquidFraction[static_cast<std::size_t>(layer)];
    EXPECT_EQ(liquid[0], 1);
    EXPECT_GT(liquid[1], liquid[SoilRecord::kFreezingTableSize]);
  }
  EXPECT_EQ(t[1].KMinFrozenSoil, 1e-11);
}

// The first step's index and temperatures of a column of three 0.2 m layers on the
// surface at 100 m, the air at the pack's top and the soil's first layer at its bottom.
TEST(InitSnowLayerIndex, IndexAndTemperaturesOfThePack) {
  const double thickness[] = {kNoSnowValue, 0.2, 0.2, 0.2};
  const double height[] = {100.6, 100.4, 100.2, 100};
  const struct {
    const char* what;
    std::vector<double> solid;
    double air, soil;
    int index;
    std::vector<double> temperature;  // levels 0..3
  } cases[] = {
      {"no snow", {5, 5, 5, 0}, -6, 0, 4, {kNoSnowValue, kNoSnowValue, kNoSnowValue, kNoSnowValue}},
      // Middles 0.1, 0.3 and 0.5 m below the top of a 0.6 m pack: −6 · (1 − h / 0.6).
      {"snow in every layer, level 0 never counts",
       {5, 5, 5, 5},
       -6,
       0,
       1,
       {kNoSnowValue, -5, -3, -1}},
      // 6 · (1 − h/D) − 6 · h/D: 4 and 0 become 0 °C, −4 stays.
      {"above 0 becomes 0", {0, 5, 5, 5}, 6, -6, 1, {kNoSnowValue, 0, 0, -4}},
      // The contiguous snow from layer 3 up stops at the gap in layer 2: a 0.2 m pack.
      {"a gap ends the pack",
       {0, 5, 0, 5},
       -6,
       0,
       3,
       {kNoSnowValue, kNoSnowValue, kNoSnowValue, -3}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    double temperature[4] = {9, 9, 9, 9};
    EXPECT_EQ(InitSnowLayerIndex(3, t.solid.data(), thickness, height, t.air, t.soil, temperature),
              t.index);
    for (int k = 0; k <= 3; ++k) EXPECT_NEAR(temperature[k], t.temperature[k], 1e-12) << k;
  }
}

}  // namespace
}  // namespace hydmo::test
