// The soil model's companion sections: "[heat_transfer]", "[unsatzon_tuning]",
// "[permafrost]" and the switch of "[LayeredSnowModel]", and the soil table's heat
// parameters.
#include <string>

#include "unsaturated_zone_fixture.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Builds the soil model from control-file text and checks what the companion sections leave in it.
// A test first registers the grids or the soil table it needs, because the build looks them up,
// then passes its section text to BuildWith and reads the result through the model's getters and
// the console. The heat switch steers much of the rest: it decides whether the permafrost section
// is read, whether layered snow is accepted and whether the soil table gets its heat parameters.
// Several tests also check that the control file pointer is null again after the build, whether it
// succeeded or failed.
class SoilSections : public UnsaturatedZoneTest {
 protected:
  // Appends the text to a complete, valid model section, so a failing build can be put down to the
  // appended part. Returns 0 on success, otherwise the exit code of the fatal error.
  int BuildWith(const std::string& more) { return Build(SectionText(ModelSectionLines()) + more); }
};

TEST_F(SoilSections, NoHeatSectionKeepsTheDefaults) {
  ASSERT_EQ(BuildWith(""), 0) << Console();
  const HeatTransferParameters& h = model_->GetHeatTransfer();
  EXPECT_FALSE(model_->IsHeatTransferActive());
  // These defaults differ from the values HeatLines() supplies (12 against 10, 1.22 against 1.5,
  // 60 against 30), so HeatSwitchOnReadsEveryLine can tell a value that was read from one left at
  // its default.
  EXPECT_EQ(h.dTModLowBoundBase, 12);
  EXPECT_EQ(h.dTModLapseRate, -0.007);
  EXPECT_EQ(h.dTModRhoDrySoil, 1500);
  EXPECT_EQ(h.dTModFactor, 1.22);
  EXPECT_EQ(h.dTModShortestStep, 60);
  EXPECT_EQ(h.dTModLongestStep, 1800);
  EXPECT_EQ(h.dTModNFactorThawing, 1);
  EXPECT_FALSE(h.initialiseSoilTemperature);
  EXPECT_EQ(model_->GetTuning().maxError, 1e-5);
  EXPECT_EQ(model_->GetTuning().maxIterations, 100);
  EXPECT_EQ(model_->GetPermafrost().reducedKsat, 1e-9);
  // A null thaw depth grid, together with the default reduced conductivity, shows that the
  // permafrost section was not read.
  EXPECT_EQ(model_->GetPermafrost().thawDepth, nullptr);
  const LayeredSnowParameters& s = model_->GetLayeredSnow();
  EXPECT_FALSE(model_->IsLayeredSnowActive());
  EXPECT_EQ(s.dWaterHoldingCapacity, 0.1);
  EXPECT_EQ(s.dSEeffectiveness, 0);
  EXPECT_EQ(s.dSEeffectivenessSoil, 1);
  EXPECT_EQ(model_->GetFreshSnowTemperatureOffset(), 0);
}

// Switched off (0 or negative), only the switch line is read: the garbage after it is
// never met.
TEST_F(SoilSections, HeatSwitchZeroOrNegativeReadsOnlyTheSwitch) {
  for (const char* value : {"0", "-1"}) {
    SCOPED_TRACE(value);
    ASSERT_EQ(BuildWith(std::string("[heat_transfer]\n") + value + "\nnot a method\n"), 0)
        << Console();
    EXPECT_FALSE(model_->IsHeatTransferActive());
    // A negative switch is not kept as the method: -1 ends up as 0, just as the switch 0 does.
    EXPECT_EQ(model_->GetHeatTransfer().method, 0);
    EXPECT_EQ(model_->GetHeatTransfer().dTModLowBoundBase, 12);
  }
}

TEST_F(SoilSections, HeatSwitchOnReadsEveryLine) {
  ASSERT_EQ(BuildWith(Section("[heat_transfer]", HeatLines())), 0) << Console();
  const HeatTransferParameters& h = model_->GetHeatTransfer();
  EXPECT_TRUE(model_->IsHeatTransferActive());
  EXPECT_EQ(h.method, 11);
  EXPECT_EQ(h.dTModLowBoundBase, 10);
  EXPECT_EQ(h.dTModLapseRate, -0.006);
  EXPECT_EQ(h.dTModCDrySoil, 850);
  EXPECT_EQ(h.dTModRhoDrySoil, 1400);
  EXPECT_EQ(h.dTModLamDrySoil, 0.6);
  EXPECT_EQ(h.dTModKmin, 1e-11);
  EXPECT_EQ(h.dTModLamWat, 0.56);
  EXPECT_EQ(h.dTModLamIce, 2.2);
  EXPECT_EQ(h.dTModCWater, 4200);
  EXPECT_EQ(h.dTModCIce20, 1950);
  EXPECT_EQ(h.dTModCIce0, 2100);
  EXPECT_EQ(h.dTModLatHeat, 333000);
  EXPECT_EQ(h.dTModRhoWater, 999.9);
  EXPECT_EQ(h.dTModFactor, 1.5);
  EXPECT_EQ(h.dTModSEForStat, 0.4);
  EXPECT_EQ(h.dTModShortestStep, 30);
  EXPECT_EQ(h.dTModLongestStep, 900);
  EXPECT_EQ(h.dTModNFactorFreezing, 0.9);
  EXPECT_EQ(h.dTModNFactorThawing, 0.8);
  // The control point file is expected with its full output path, while the statistic, stack and
  // grid names below stay as they were written in the section.
  EXPECT_EQ(h.controlPointFile, Path("out/temp_point.txt"));
  EXPECT_EQ(h.statistics.name, "temper.stat");
  EXPECT_EQ(h.statistics.code, 2001);
  EXPECT_EQ(h.temperatureStack.name, "temper.stack");
  EXPECT_EQ(h.temperatureStack.code, 1001);
  EXPECT_EQ(h.thawDepthGrid.name, "thaw.asc");
  EXPECT_EQ(h.seStack.name, "se.stack");
  EXPECT_EQ(model_->controlFile, nullptr);
}

TEST_F(SoilSections, BadHeatLinesEndWith17) {
  const struct {
    // Index into HeatLines(): 2 is the method, 5 dTModLowBoundBase, 19 dTModSEForStat. If lines
    // are added to or moved in HeatLines(), these indices must follow.
    int line;
    std::string text;
    // A fragment of the console text, matched as a substring, so it may stop in the middle of a
    // message.
    std::string message;
  } cases[] = {
      {1, "x", "error in control file, ; unsatzon_modelnot found!"},
      {2, "x", "error in control file,  method of heat transfer modelling ; unsatzon_modelnot "},
      {5, "x", "error in control file,  dTModLowBoundBase ; unsatzon_modelnot found!"},
      {23, "x", "error in control file,  dTModNFactorThawing ; unsatzon_modelnot found!"},
      {25, "temper.stat", "error in control file, name of the temperstatfiles in ; "},
      {31, "x", "error in control file, Writecode SE-stack (heat-tr.mod.) in ; "},
      // The heat sub-step count would grow for ever.
      {20, "0", "error in control file, dTModShortestStep = 0 must be greater than 0; "},
      {21, "-5", "error in control file, dTModLongestStep = -5 must be greater than 0; "},
      // Conductivities are bases of powers, capacities and densities divisors.
      {11, "0", "error in control file, dTModLamWat = 0 must be greater than 0; "},
      {17, "-1000", "error in control file, dTModRhoWater = -1000 must be greater than 0; "},
      {16, "-1", "error in control file,  dTModLatHeat in unsatzon_model: -1 lies outside 0 to "},
      {19, "1.5",
       "error in control file,  dTModSEForStat in unsatzon_model: 1.5 lies outside 0 to 1"},
      // Six digits showed it as 1, the bound it broke.
      {19, "1.0000001",
       "error in control file,  dTModSEForStat in unsatzon_model: 1.0000001 lies outside 0 to 1"},
      {22, "-0.5",
       "error in control file,  dTModNFactorFreezing in unsatzon_model: -0.5 lies outside 0 to "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    console_.str("");
    // Each case starts again from the valid lines and spoils a single one, so the error can come
    // from no other line.
    auto lines = HeatLines();
    lines[c.line] = c.text;
    EXPECT_EQ(BuildWith(Section("[heat_transfer]", lines)), exit_codes::kControlFileKey);
    EXPECT_THAT(Console(), HasSubstr(c.message));
    EXPECT_EQ(model_->controlFile, nullptr);
  }
}

// ---- tuning ----

TEST_F(SoilSections, TuningLinesNeedACarriageReturn) {
  const struct {
    const char* name;
    std::string section;
    // Both limits are compared as doubles; the case "Tabs" expects 25.5 iterations to be kept
    // without rounding.
    double maxError, maxIterations;
  } cases[] = {
      {"CrLf", "[unsatzon_tuning]\r\nmax_error = 1e-6\r\n  max_iterations = 50\r\n", 1e-6, 50},
      {"LfOnly", "[unsatzon_tuning]\nmax_error = 1e-6\nmax_iterations = 50\n", 1e-5, 100},
      // The first line without a carriage return ends the section.
      {"LfThenCrLf", "[unsatzon_tuning]\nmax_error = 1e-6\nmax_iterations = 50\r\n", 1e-5, 100},
      {"EmptyLineEnds", "[unsatzon_tuning]\r\n\r\nmax_error = 1e-6\r\n", 1e-5, 100},
      // The key is found as a part of the line; other lines are skipped.
      {"KeyInsideTheLine", "[unsatzon_tuning]\r\nmax_error_x = 3\r\nsomething = 7\r\n", 3, 100},
      {"Tabs", "[unsatzon_tuning]\r\n\t max_iterations=25.5\r\n", 1e-5, 25.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    console_.str("");
    // A line that ends the section also hides what follows it. In "LfThenCrLf" the second line has
    // its carriage return, yet max_iterations stays at 100 because the first line already closed
    // the section.
    ASSERT_EQ(BuildWith(c.section), 0) << Console();
    EXPECT_EQ(model_->GetTuning().maxError, c.maxError);
    EXPECT_EQ(model_->GetTuning().maxIterations, c.maxIterations);
    // The summary of the values in effect is printed in every case, even when the section changed
    // nothing.
    EXPECT_THAT(Console(), HasSubstr("soil water iteration of unsatzon_model: max_error = "));
  }
}

TEST_F(SoilSections, TuningValueWithoutNumberKeepsTheDefaultWithAWarning) {
  // Both lines end in a carriage return, so they belong to the section and a bad value is all that
  // is tested. The build still returns 0: an unusable tuning value is no fatal error, unlike a bad
  // line in the heat section.
  ASSERT_EQ(BuildWith("[unsatzon_tuning]\r\nmax_error = abc\r\nmax_iterations 50\r\n"), 0);
  EXPECT_EQ(model_->GetTuning().maxError, 1e-5);
  EXPECT_EQ(model_->GetTuning().maxIterations, 100);
  EXPECT_THAT(Console(), HasSubstr("[unsatzon_tuning]: no number in the line \"max_error = abc\"; "
                                   "max_error keeps 1e-05"));
  // The line does contain a 50, but without an equals sign it does not count as a value. Its
  // warning also shows that reading went on after the bad max_error line.
  EXPECT_THAT(Console(), HasSubstr("no number in the line \"max_iterations 50\"; "
                                   "max_iterations keeps 100"));
  EXPECT_THAT(Console(), HasSubstr("max_error = 1e-05, max_iterations = 100"));
}

// ---- permafrost ----

class SoilPermafrost : public SoilSections {
 protected:
  // The order matters: the tests expect the thaw depth grid in table slot 3 and
  // ThawCoeffPermaFrost in slot 5.
  void AddPermafrostGrids() {
    AddGrid("PermafrostThawDepth");
    AddGrid("SnowFreeDaysGrid");
    AddGrid("ThawCoeffPermaFrost");
  }
  // The last value is the reduced conductivity, 5e-8 here against the default of 1e-9, which tells
  // a section that was read from one passed over. Text after the number is ignored.
  const std::string kSection = "[permafrost]\n1\n0.5\n0.25\nthaw.asc 0\n5e-8  reduced k_sat\n";
};

TEST_F(SoilPermafrost, ReadWithHeatOffAndTheThreeGrids) {
  AddPermafrostGrids();
  ASSERT_EQ(BuildWith(kSection), 0) << Console();
  EXPECT_EQ(model_->GetPermafrost().reducedKsat, 5e-8);
  // The same pointer is expected, not equal values: the model works on the registered grid itself.
  EXPECT_EQ(model_->GetPermafrost().thawDepth, table_[3].grid);
  EXPECT_EQ(model_->controlFile, nullptr);
}

TEST_F(SoilPermafrost, NotReadWithHeatOnOrAGridMissing) {
  AddPermafrostGrids();
  // The grids and the section are both present here, so active heat transfer alone keeps the
  // section from being read. The build still succeeds.
  ASSERT_EQ(BuildWith(Section("[heat_transfer]", HeatLines()) + kSection), 0) << Console();
  EXPECT_EQ(model_->GetPermafrost().reducedKsat, 1e-9);
  EXPECT_EQ(model_->GetPermafrost().thawDepth, nullptr);

  // Without "ThawCoeffPermaFrost" (the last of the three) the section is not read.
  table_[5].gridName = "SomeOtherGrid";
  // Heat transfer is off again in this build, which leaves the renamed grid as the one reason for
  // the defaults.
  ASSERT_EQ(BuildWith(kSection), 0) << Console();
  EXPECT_EQ(model_->GetPermafrost().reducedKsat, 1e-9);
  EXPECT_EQ(model_->GetPermafrost().thawDepth, nullptr);
}

TEST_F(SoilPermafrost, RequiredWhenTheGridsExist) {
  AddPermafrostGrids();
  // With the three grids registered and heat transfer off the section is mandatory, so the search
  // for it runs to the end of the file and the build fails.
  EXPECT_EQ(BuildWith(""), exit_codes::kControlFileKey);
  ExpectFatal("error in control file, [permafrost]; (EOF)not found!");
  EXPECT_EQ(model_->controlFile, nullptr);

  console_.str("");
  // The word "none" stands where the reduced conductivity is expected. A missing number is fatal
  // here; the default of 1e-9 does not step in.
  EXPECT_EQ(BuildWith("[permafrost]\n1\n0.5\n0.25\nthaw.asc 0\nnone\n"),
            exit_codes::kControlFileKey);
  ExpectFatal("error in control file, ; unsatzon_modelnot found!");
}

// ---- layered snow ----

TEST_F(SoilSections, LayeredSnowNeedsHeatTransfer) {
  // The whole section is read before the check: eight values, ten names with codes.
  std::string section = "[LayeredSnowModel]\n1\n";
  for (int i = 0; i < 8; ++i) section += "0\n";
  for (int i = 0; i < 10; ++i) section += "snow" + std::to_string(i) + ".stack\n0\n";
  // No heat section is appended, so heat transfer stays off and the switch 1 of the snow section
  // is refused.
  EXPECT_EQ(BuildWith(section), exit_codes::kLayeredSnowWithoutHeat);
  EXPECT_THAT(Console(),
              HasSubstr("\n-----------------\n Error in model configuration: when using "
                        "[LayeredSnowModel], [heat_transfer] must be used as well.\nIt is "
                        "currently not implemented to rout water through the snow without "
                        "accounting\nfor the temperature of the snow pack. So you need to either "
                        "switch heat_transfer on or LayeredSnowModel off\n-----------------\n"));
  EXPECT_EQ(model_->controlFile, nullptr);

  // With the switch at 0 the same lack of heat transfer is accepted, and none of the values and
  // names are needed.
  ASSERT_EQ(BuildWith("[LayeredSnowModel]\n0\n"), 0) << Console();
  EXPECT_FALSE(model_->IsLayeredSnowActive());
}

// ---- soil table ----

TEST_F(SoilSections, HeatOnCompletesTheSoilTable) {
  // Soil 1 gives no heat parameters at all; soil 2 gives three of them but no heat capacity.
  // Together they show that gaps are filled per parameter and that given values win over the
  // section's.
  UseSoilTable("2\n" + SoilBlock(1, 3) +
               SoilBlock(2, 3,
                         "  DryDensity = 1200;\n  DryThermalConduct = 0.3;\n"
                         "  KMinFrozenSoil = 1e-9;\n"));
  auto heat = HeatLines();
  heat[8] = "1500  dTModRhoDrySoil";
  ASSERT_EQ(BuildWith(Section("[heat_transfer]", heat)), 0) << Console();
  EXPECT_EQ(model_->GetSoilLayerCount(), 3);
  // Record 0 belongs to neither of the two soils of the table, yet it must have the same number of
  // layers.
  EXPECT_EQ(soil_[0].GetLayerCount(), 3);
  for (int layer = 1; layer <= 3; ++layer) {
    SCOPED_TRACE(layer);
    // Not given: the section's values (dTModRhoDrySoil 1500, dTModCDrySoil 850,
    // dTModLamDrySoil 0.6); given: kept.
    EXPECT_EQ(soil_[1].DryDensity[layer], 1500);
    EXPECT_EQ(soil_[1].DryHeatCapacity[layer], 850);
    EXPECT_EQ(soil_[1].DryThermalConduct[layer], 0.6);
    EXPECT_EQ(soil_[2].DryDensity[layer], 1200);
    EXPECT_EQ(soil_[2].DryThermalConduct[layer], 0.3);
    // The freezing curves are built: liquid at 0 °C, less liquid further down.
    for (int s = 1; s <= 2; ++s) {
      // Entry 0 of the curve stands for 0 °C and higher indices for lower temperatures;
      // kFreezingTableSize is itself a valid index, the coldest one read here.
      const auto& liquid = soil_[s].liquidFraction[static_cast<std::size_t>(layer)];
      EXPECT_EQ(liquid[0], 1);
      EXPECT_GT(liquid[1], liquid[SoilRecord::kFreezingTableSize]);
      // Some liquid water remains even at the cold end. A zero there would look like a curve that
      // was never built, as HeatOffLeavesTheSoilTableAlone expects.
      EXPECT_GT(liquid[SoilRecord::kFreezingTableSize], 0);
    }
  }
  // This parameter is one value per soil, not per layer, so it is checked outside the loop.
  EXPECT_EQ(soil_[1].KMinFrozenSoil, 1e-11);  // dTModKmin of the section
  EXPECT_EQ(soil_[2].KMinFrozenSoil, 1e-9);
}

TEST_F(SoilSections, HeatOffLeavesTheSoilTableAlone) {
  UseSoilTable("1\n" + SoilBlock(1, 2));
  ASSERT_EQ(BuildWith(""), 0) << Console();
  EXPECT_EQ(model_->GetSoilLayerCount(), 2);
  // With heat transfer off, -1 remains as the mark of a parameter the table did not give; no
  // section value replaces it.
  EXPECT_EQ(soil_[1].DryDensity[1], -1);
  EXPECT_EQ(soil_[1].KMinFrozenSoil, -1);
  const auto& liquid = soil_[1].liquidFraction[1];
  EXPECT_EQ(liquid[SoilRecord::kFreezingTableSize], 0);  // no curve
}

}  // namespace
}  // namespace hydmo::test
