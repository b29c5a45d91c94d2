// Set-up of the evapotranspiration model: its control section with every check, the
// input grids it needs, the grids it publishes, the lake settings.
#include "vertical/evapotranspiration_model.h"

#include <functional>

#include "evapotranspiration_fixture.h"

namespace hydmo::test {
namespace {

// The shared shell tests come with the fixture header; this file does not run them.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SubModelShellTest);

using ::testing::HasSubstr;
using ::testing::Not;

// The ruler that closes the message about a layered vegetation. It starts with two line ends, so
// the expected text also pins the empty line between message and ruler.
const char* const kRule =
    "\n\n-----------------------------------------------------------------------\n";

// One variant of the control section: edit changes lines of a valid section before it is written,
// code is the result Build must give, and text is a part the console must then show.
struct SetUpCase {
  const char* name;
  std::function<void(EvapotranspirationSection&)> edit;
  int code;
  std::string text;  // empty: no FATAL
  // Changes the fixture itself where an edited section is not enough. It runs before Build,
  // because the model takes its set-up from the run context there; a row that has one also gets
  // the multi-layer clean-up after its checks.
  std::function<void(EvapotranspirationTest&)> prepare = nullptr;
};

// Adds no state or set-up; it only gives these tests a suite name of their own on top of the
// shared fixture.
class EvapotranspirationSetUpTest : public EvapotranspirationTest {};

// Starts each row from a fresh copy of the valid section, so a refusal comes from the one thing
// the row changes. The rows share one fixture and one set of input grids, which is why the loop
// has to undo what a row leaves behind.
TEST_F(EvapotranspirationSetUpTest, TableOfControlFiles) {
  auto method = [](int m) {
    return [m](EvapotranspirationSection& s) { s.line[1] = std::to_string(m) + "  Methode"; };
  };
  // Replaces the four coefficients c0..c3 of the radiation ratio, without the comment the default
  // line carries.
  auto coefficients = [](const char* c) {
    return [c](EvapotranspirationSection& s) { s.line[24] = c; };
  };
  // Replaces the line of CS[0..3], the polynomial whose root between 0 and 1 the set-up looks for.
  auto sunshine = [](const char* c) {
    return [c](EvapotranspirationSection& s) { s.line[25] = c; };
  };
  const std::string noRoot =
      "The coefficients for sunshine duration modelling are wrong!\nNo null point (root) was "
      "found between 0 and 1!\nCS[0]=0.25, CS[1]=0.5, CS[2]=0, CS[3]=0\n\nuse e.g.: "
      "CS[0]=0.072, CS[1]=-0.808, CS[2]=1.749, CS[3]=-0.239\n";
  // The rows on the range of c0 change another coefficient along with it to keep the sum at 1, as
  // in 0.04 + 0.29 + 0.6 + 0.07, so that only the range check can refuse them. The rows on the sum
  // leave c0 at 0.23: 1.009 is still accepted, 1.02 is not. Words after the twelve PEC values
  // surface as an error of the fh line that follows, so the expected text there names HAUDE and
  // not HAMON.
  const SetUpCase cases[] = {
      {"valid Penman-Monteith", nullptr, 0, ""},
      {"Hamon with two layers", method(2), 44,
       "Modelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\nfor "
       "unlayered Vegetation. Actual parameters: method: 2, number of layers: 2" +
           std::string(kRule),
       [](EvapotranspirationTest& t) { t.UseLayers(2); }},
      {"PEC with eleven values",
       [](EvapotranspirationSection& s) { s.line[2] = "1 1 1 1 1 1 1 1 1 1 1 x"; }, 45,
       "there have to be 12 (monthly) values for the PEC-parameter for \nHAMON-evaporation in "
       "the control file.\n"},
      {"comment after the PEC values",
       [](EvapotranspirationSection& s) { s.line[2] += "  PEC for Hamon"; }, 45,
       "there have to be 12 (monthly) values for the fh-parameter for \nHAUDE-evaporation in "
       "the control file.\n"},
      {"c0 0.05 passes", coefficients("0.05 0.28 0.6 0.07"), 0, ""},
      {"c0 0.5 passes", coefficients("0.5 0.1 0.33 0.07"), 0, ""},
      {"c0 0.04", coefficients("0.04 0.29 0.6 0.07"), 10,
       "fraction of diffuse radiation is too small: 0.04 (should be 0.05 ... 0.5)\n"},
      {"c0 0.51", coefficients("0.51 0.1 0.32 0.07"), 10,
       "fraction of diffuse radiation is too large: 0.51 (should be 0.05 ... 0.5)\n"},
      {"sum 1.009 passes", coefficients("0.23 0.109 0.6 0.07"), 0, ""},
      {"sum 1.02", coefficients("0.23 0.12 0.6 0.07"), 10,
       "die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer Summe 1 "
       "ergeben\n derzeitige Summe: 0.23 + 0.12 + 0.6 + 0.07 = 1.02"},
      {"CS linear root 0.5", sunshine("-0.25 0.5 0 0"), 0, ""},
      {"CS linear root -0.5", sunshine("0.25 0.5 0 0"), 10, noRoot},
      {"CS without relation", sunshine("0.1 0 0 0"), 10,
       "The coefficients for sunshine duration modelling are wrong!\nThere must be at minimum "
       "a linear relationship\nbetween radiation and sunshine duration\nCS[0]=0.1, CS[1]=0, "
       "CS[2]=0, CS[3]=0\n\n"},
      {"day fraction unreadable",
       [](EvapotranspirationSection& s) { s.line[29] = "0.6 day fraction"; }, 10,
       "error reading fraction for temperature amplitude for day/night\nor the annual "
       "variability\n"},
      {"day fraction 1.2", [](EvapotranspirationSection& s) { s.line[29] = "1.2 0.1"; }, 10,
       "has to be done in a way that the fraction for the bright day is between 0..1\nread: "
       "amplitude_fraction_day: 1.2\n"},
  };
  // Checks with EXPECT and not ASSERT, so that a failing row does not hide the ones after it; the
  // trace names the row in the failure message.
  for (const SetUpCase& c : cases) {
    SCOPED_TRACE(c.name);
    model_.reset();
    // Console text gathers over the whole test. Without this the FATAL of a refused row would
    // still be there when a later valid row checks that there is none.
    console_.str("");
    if (c.prepare) c.prepare(*this);
    EvapotranspirationSection section;
    if (c.edit) c.edit(section);
    // True until the first grid is added: entry 1 holds the zone grid and AddGrid starts at 2. The
    // fifteen Penman-Monteith grids then take entries 2 to 16 and stay for the following rows;
    // adding them again would register the same names twice.
    if (nextIndex_ == 2) AddPenmanGrids();
    EXPECT_EQ(Build(section), c.code);
    if (c.text.empty()) {
      EXPECT_THAT(Console(), Not(HasSubstr("FATAL")));
    } else {
      ExpectText(c.text);
    }
    if (c.prepare) {
      // The layer table belongs to this row only. Both pointers are cleared after the release,
      // since the next Build would otherwise receive a context that still points to the freed
      // table.
      MultiLayerLandUseTableRelease(multiLayer_);
      multiLayer_ = nullptr;
      context_.multiLayerLandUseTable = nullptr;
    }
  }
}

// A line short of a number must not take a 0 in its place nor its number from the next
// line, and a value that no climate gives must not reach the physics: each ends the run
// naming the section, the line and what it holds.
TEST_F(EvapotranspirationSetUpTest, ShortLinesAndValuesOutsidePhysicsAreRefused) {
  // Makes an edit that replaces several lines by their index. The list is captured by value,
  // because the returned function runs long after the argument is gone.
  auto lines = [](std::vector<std::pair<int, std::string>> edits) {
    return [edits](EvapotranspirationSection& s) {
      for (const auto& [k, text] : edits) s.line[static_cast<size_t>(k)] = text;
    };
  };
  // The expected messages are put together as this prefix, the name of the value, the section in
  // et and then the finding. The rows for the method and the coast factor spell out their own
  // wording, as their messages join name and section differently.
  const std::string in = "error in control file, ";
  const std::string et = " for evapotranspiration: ";
  const SetUpCase cases[] = {
      // Method 0 or 5 would compute no evapotranspiration at all.
      {"method 0", lines({{1, "0  Methode"}}), 17,
       in + "Methode fuer evapotranspiration: 0 lies outside 1 to 4"},
      {"method 5", lines({{1, "5  Methode"}}), 17,
       in + "Methode fuer evapotranspiration: 5 lies outside 1 to 4"},
      {"negative PEC", lines({{2, "1 1 1 1 1 1 1 1 1 1 1 -1"}}), 17,
       in + "PEC-parameter of HAMON" + et + "-1 lies outside 0 to "},
      {"negative fh", lines({{3, "0.2 0.2 0.2 0.2 0.2 -0.2 0.2 0.2 0.2 0.2 0.2 0.2"}}), 17,
       in + "fh-parameter of HAUDE" + et + "-0.2 lies outside 0 to "},
      {"negative coast factor", lines({{4, "-0.5  fk"}}), 17,
       in + "fk - Coastfactor (WENDLING) forevapotranspiration: -0.5 lies outside 0 to "},
      // c3 missing: the sum check would blame the sum.
      {"three of c0..c3", lines({{24, "0.23 0.1 0.67   c0..c2"}}), 17,
       in + "c0..c3 (radiation ratio from sunshine duration)" + et +
           "\"0.23 0.1 0.67   c0..c2\" holds 3 numbers, not 4"},
      // CS[3] missing: a quadratic fits as well and the run would go on with it.
      {"three of CS", lines({{25, "0.072 -0.808 1.749   CS[0..2]"}}), 17,
       in + "CS[0..3] (sunshine duration from radiation ratio)" + et +
           "\"0.072 -0.808 1.749   CS[0..2]\" holds 3 numbers, not 4"},
      {"transmissivity without amplitude", lines({{26, "0.7   transmissivity"}}), 17,
       in + "transmissivity mean and amplitude" + et +
           "\"0.7   transmissivity\" holds 1 number, not 2"},
      {"transmissivity mean 1.2", lines({{26, "1.2 0"}}), 17,
       in + "transmissivity mean" + et + "1.2 lies outside 0 to 1"},
      // 0.7 + 0.4 cos(...) would pass 1 in winter. The swing 1 − 0.7 is the double above
      // 0.3, shown with every digit: an amplitude of 0.30000000000000004 is taken.
      {"transmissivity above 1 in a season", lines({{26, "0.7 0.4"}}), 17,
       in + "annual amplitude of the transmissivity" + et +
           "0.4 lies outside -0.30000000000000004 to 0.30000000000000004"},
      {"transmissivity below 0 in a season", lines({{26, "0.2 -0.3"}}), 17,
       in + "annual amplitude of the transmissivity" + et + "-0.3 lies outside -0.2 to 0.2"},
      {"transmissivity from 0 to 1 passes", lines({{26, "0.5 0.5"}}), 0, ""},
      {"elevation scale missing", lines({{27, "elevation scale of the amplitude"}}), 17,
       in + "elevation scale of the temperature amplitude" + et +
           "\"elevation scale of the amplitude\" holds 0 numbers, not 1"},
      {"negative elevation scale", lines({{27, "-1500"}}), 17,
       in + "elevation scale of the temperature amplitude" + et + "-1500 lies outside 0 to "},
      {"elevation scale 0 passes", lines({{27, "0"}}), 0, ""},
      // December would be 0.
      {"eleven amplitudes and a comment", lines({{28, "2 3 4 5 6 7 8 7 6 5 4   amplitudes"}}), 17,
       in + "daily temperature amplitude" + et +
           "\"2 3 4 5 6 7 8 7 6 5 4   amplitudes\" holds 11 numbers, not 12"},
      // December would be the day fraction of the next line, which would be skipped.
      {"eleven amplitudes alone", lines({{28, "2 3 4 5 6 7 8 7 6 5 4"}}), 17,
       in + "daily temperature amplitude" + et +
           "\"2 3 4 5 6 7 8 7 6 5 4\" holds 11 numbers, not 12"},
      {"amplitude written 1,5", lines({{28, "2 3 4 5 6 7 8 7 6 5 4 1,5"}}), 17,
       in + "daily temperature amplitude" + et + "\"1,5\" is not a decimal number"},
      {"negative amplitude", lines({{28, "2 3 4 5 6 7 8 7 6 5 4 -3"}}), 17,
       in + "daily temperature amplitude" + et + "-3 lies outside 0 to 200"},
      // With the day fraction 0.6 a variability above 0.4 turns night into day in a season.
      {"variability above its share", lines({{29, "0.6 0.5"}}), 17,
       in + "annual variability of the amplitude" + et + "0.5 lies outside -0.4 to 0.4"},
      {"variability at its share passes", lines({{29, "0.6 -0.4"}}), 0, ""},
      {"day fraction alone", lines({{29, "0.6"}, {30, "0.1 5"}}), 10,
       "error reading fraction for temperature amplitude for day/night\nor the annual "
       "variability\n"},
      {"cloudiness code not a number", lines({{30, "cloud.stat zero"}}), 17,
       in + "cloudiness statistics file and code" + et + "\"zero\" is not a whole number"},
      // Without the cloudiness line the Hamon line is taken for it.
      {"cloudiness line left out", lines({{30, "HamonCorrectionOpenWater = 0.8"}, {31, ""}}), 17,
       in + "cloudiness statistics file and code" + et + "\"=\" is not a whole number"},
      {"cloudiness file without code passes", lines({{30, "cloud.stat"}}), 0, ""},
      {"Hamon correction without number", lines({{31, "HamonCorrectionOpenWater ="}}), 17,
       in + "HamonCorrectionOpenWater" + et +
           "\"HamonCorrectionOpenWater =\" holds no number after \"=\""},
      {"negative Hamon correction", lines({{31, "HamonCorrectionOpenWater = -0.8"}}), 17,
       in + "HamonCorrectionOpenWater" + et + "-0.8 lies outside 0 to "},
  };
  for (const SetUpCase& c : cases) {
    SCOPED_TRACE(c.name);
    model_.reset();
    console_.str("");
    EvapotranspirationSection section;
    // Called without a test for null, unlike in the table above: a row added here must bring an
    // edit.
    c.edit(section);
    if (nextIndex_ == 2) AddPenmanGrids();
    EXPECT_EQ(Build(section), c.code);
    if (c.text.empty()) {
      EXPECT_THAT(Console(), Not(HasSubstr("FATAL")));
    } else {
      ExpectText(c.text);
    }
  }
}

// Follows values from the unedited section into the parameters and checks which grids the model
// then offers in the grid table.
TEST_F(EvapotranspirationSetUpTest, ReadValuesAndDefaults) {
  AddPenmanGrids();
  EvapotranspirationSection section;
  ASSERT_EQ(Build(section), 0);
  const EvapotranspirationParameters& p = model_->Parameters();
  EXPECT_EQ(p.method, kPenmanMonteith);
  // The monthly tables are read with an entry 0 before January and an entry 13 after December. PEC
  // and fh hold the same number in every month, so these two lines only show that the outer
  // entries are filled.
  EXPECT_EQ(p.hamonPEC[0], 1);
  EXPECT_EQ(p.haudeFactor[13], 0.2);
  EXPECT_EQ(p.coastFactor, 0.5);
  EXPECT_EQ(p.potentialTranspiration.gridFile, "etp.grd");
  EXPECT_EQ(p.snowEvaporation.statisticsFile, "sevap.stat");
  // December and January repeat at both ends of the amplitude table.
  EXPECT_EQ(p.temperatureAmplitude[0], 3);
  EXPECT_EQ(p.temperatureAmplitude[13], 2);
  // Derived and not read: the night gets what the bright day leaves of the amplitude, 1 - 0.6 =
  // 0.4.
  EXPECT_DOUBLE_EQ(p.amplitudeNightFraction, 0.4);
  EXPECT_EQ(p.hamonCorrectionOpenWater, 0.8);
  EXPECT_EQ(p.cloudiness.statisticsFile, "cloud.stat");
  // CS (0.072, -0.808, 1.749, -0.239): the smaller extreme of the cubic, 0.2431.
  EXPECT_NEAR(p.sunshineThreshold, 0.2431, 1e-4);
  // Compared as a whole, so an input flagged without need fails the test just as a missing one
  // does.
  EXPECT_EQ(model_->InputMask(), kInputWind | kInputHumidity | kInputRadiation | kInputTemperature);
  // Three grids for layer 0, the same three for layer 1 and six without a layer. FindGrid gives
  // the index in the grid table and 0 for an unknown name, hence the test for more than 0.
  for (const char* name :
       {"pot_transpiration0", "real_transpiration0", "potential_InterceptionEvap0",
        "pot_transpiration1", "real_transpiration1", "potential_InterceptionEvap1",
        "potential_evaporation", "real_evaporation", "snow_evaporation",
        "AspectCorrectedGlobalRadiation", "cloudiness", "SSDTemp"}) {
    SCOPED_TRACE(name);
    EXPECT_GT(model_->FindGrid(name, false), 0);
  }
  // "SSDTemp" starts at 0.5 in every cell of the zone.
  const GridMatrix memory = table_[model_->FindGrid("SSDTemp", false)].grid;
  EXPECT_EQ(memory[2][2], 0.5);
  // Layer grids get their file name from the control line, here "etr.grd", with the layer put
  // before the extension.
  EXPECT_EQ(table_[model_->FindGrid("real_transpiration1", false)].fileName, "etr_Layer_1.grd");
  // The section names only a statistics file for the cloudiness, so the grid is filed under its
  // own name.
  EXPECT_EQ(table_[model_->FindGrid("cloudiness", false)].fileName, "cloudiness");
}

// Both lines may lack their content: an empty cloudiness line falls back to the name "cloudiness"
// with code 0, and a Hamon line without "=" is not taken as a setting, so its 0.8 is ignored and
// the factor stays 1. A line with "=" but no number is refused instead, as the table above shows.
TEST_F(EvapotranspirationSetUpTest, EmptyCloudinessLineAndNoHamonKey) {
  AddPenmanGrids();
  EvapotranspirationSection section;
  section.line[30] = "";
  section.line[31] = "HamonCorrectionOpenWater 0.8";  // no "="
  ASSERT_EQ(Build(section), 0);
  EXPECT_EQ(model_->Parameters().cloudiness.statisticsFile, "cloudiness");
  EXPECT_EQ(model_->Parameters().cloudiness.statisticsCode, 0);
  EXPECT_EQ(model_->Parameters().hamonCorrectionOpenWater, 1.0);
}

// With a single layer method 2 is allowed, unlike the two-layer row that ends with 44. A step of
// 60 minutes, below the 1440 of a day, brings a message but leaves the result 0.
TEST_F(EvapotranspirationSetUpTest, HamonOnHourlyStepsOnlyWarns) {
  AddPenmanGrids();
  EvapotranspirationSection section;
  section.timeStep = "60";
  section.line[1] = "2  Methode fuer ETP";
  ASSERT_EQ(Build(section), 0);
  EXPECT_THAT(Console(), HasSubstr("Modelling evapotranspiration after HAMON, WENDLING or HAUDE "
                                   "should only be used\nfor daily time steps or larger. The "
                                   "actual time step is less than 1440 min.\nactual parameters: "
                                   "method: 2, timestep: 60 minutes\n"));
  EXPECT_THAT(Console(), Not(HasSubstr("FATAL")));
}

// A missing section ends the run (17); switch 0 leaves the model off and every
// operation returns at once.
TEST_F(EvapotranspirationSetUpTest, MissingSectionAndSwitchZero) {
  WriteControl("[other_model]\n1\n60\n");
  int error = -1;
  // Constructed directly, because Build would write a complete section over the control file this
  // test has just prepared.
  model_ = std::make_unique<EvapotranspirationModel>(error, context_, nullptr, 200);
  EXPECT_EQ(error, exit_codes::kControlFileKey);
  ExpectText("error in control file, [evapotranspiration]; (EOF)not found!");

  WriteControl(EvapotranspirationSection{}.Text(0));
  model_ = std::make_unique<EvapotranspirationModel>(error, context_, nullptr, 200);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(model_->IsActive(), 0);
  // A grid as the model addresses it, from 1 in rows and columns with entry 0 unused; the row
  // pointers share one array, which is enough for a model that is off.
  static double row[3] = {0, 1, 2};
  static double* rows[3] = {row, row, row};
  model_->SetRadiationCorrectionGrid(rows);
  model_->SetSolidSnowStorageGrid(rows);
  model_->SetSnowMethod(5);
  model_->ReadLakeModel("[lake_model]");
  // No weather or land-use grid has been added in this test, so these calls can only succeed by
  // returning at the switch, before they look for input.
  model_->RunPotentialEvapotranspiration({0, 12, 1, 1, 2001});
  model_->RunSnowEvaporation({0, 12, 1, 1, 2001});
  model_->BeginRealEvapotranspiration({0, 12, 1, 1, 2001});
  model_->RunSubStep({0, 12, 1, 1, 2001});
  model_->FinishTimeStep({0, 12, 1, 1, 2001});
  model_->FlushBuffers();
  // Index 0 means that the inactive model has registered no output grid.
  EXPECT_EQ(model_->FindGrid("pot_transpiration0", false), 0);
  // A model that is on prints this text when the lake grid is missing, so its absence shows that
  // ReadLakeModel returned before that search.
  EXPECT_THAT(Console(), Not(HasSubstr("no LAKE-grid")));

  // Routing-only runs have no vertical water balance.
  context_.routingOnly = 1;
  // The section is switched on this time, so the model can only be off because of the run mode.
  // The missing input grids must not matter either.
  WriteControl(EvapotranspirationSection{}.Text(1));
  model_ = std::make_unique<EvapotranspirationModel>(error, context_, nullptr, 200);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(model_->IsActive(), 0);
  EXPECT_EQ(model_->controlFile, nullptr);
}

// A folder with a dot in its name tells the last dot from the first: splitting "out.v2/etp.grd" at
// the first would change the folder. A name without a dot gets the layer at its end.
TEST(LayerFileName, InsertsBeforeTheLastDot) {
  EXPECT_EQ(LayerFileName("etp.grd", 1), "etp_Layer_1.grd");
  EXPECT_EQ(LayerFileName("etp.grd", 2), "etp_Layer_2.grd");
  EXPECT_EQ(LayerFileName("out.v2/etp.grd", 3), "out.v2/etp_Layer_3.grd");
  EXPECT_EQ(LayerFileName("etp", 1), "etp_Layer_1");
}

// Takes one grid at a time out of the complete Penman-Monteith set. Code 46 stands for a group of
// alternatives of which none is there, code 33 for a single grid that cannot be replaced.
TEST_F(EvapotranspirationSetUpTest, MissingInputs) {
  struct Case {
    const char* name;
    const char* skip;   // a grid of the Penman-Monteith set left out
    const char* other;  // registered in its place, when given
    int code;
    const char* text;
  };
  // A null text goes with the rows that must pass, where the alternative input takes the place of
  // the missing one. In the last row "temperature_night" is still registered and must not be
  // accepted for "temperature".
  const Case cases[] = {
      {"no radiation and no sunshine", "global_radiation", nullptr, 46,
       "Evapotranspiration requires at least one of the following entities\nerlative sunshine "
       "duration (SSD, in 1/1)  or global radiation  (RG, in Wh/m^2).\nor net radiation (RN, "
       "in Wh/m^2) (either RG or RN!)\n"},
      {"sunshine instead of radiation", "global_radiation", "sunshine_duration", 0, nullptr},
      {"no humidity and no vapour pressure", "air_humidity", nullptr, 46,
       "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\n"},
      {"vapour pressure instead of humidity", "air_humidity", "vapor_pressure", 0, nullptr},
      {"no albedo", "albedo", nullptr, 33, "albedo not found in memory"},
      {"no roughness", "RoughnessLength1", nullptr, 33, "RoughnessLength1 not found in memory"},
      {"no temperature", "temperature", nullptr, 33,
       "corr_temperature, temperature or temperature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The model goes before the grids it was built on are freed. The loop after it starts at 2 to
    // keep the zone grid in entry 1.
    model_.reset();
    for (int i = 2; i < nextIndex_; ++i) table_[i].SetEmpty();
    for (auto& [grid, rows] : grids_) memory_.FreeMatrix(grid, 1, rows, 1, cols_);
    // The matrices are freed already; left in the list, they would be freed a second time in
    // TearDown. Setting the index back to 2 lets AddPenmanGrids fill the same entries again.
    grids_.clear();
    nextIndex_ = 2;
    console_.str("");
    AddPenmanGrids();
    // The grid is hidden by renaming its entry and not by emptying it, since a search by name can
    // stop at the first entry without a file name and would miss the grids behind it.
    for (int i = 2; i < nextIndex_; ++i)
      if (table_[i].gridName == c.skip) {
        if (c.other != nullptr) {
          table_[i].gridName = table_[i].fileName = c.other;
        } else {
          table_[i].gridName = table_[i].fileName = "unrelated";
        }
      }
    EXPECT_EQ(Build(EvapotranspirationSection{}), c.code);
    if (c.text != nullptr) ExpectText(c.text);
  }
}

// Leaves a chosen number of free entries in the grid table and checks at which grid the set-up
// runs out of them.
TEST_F(EvapotranspirationSetUpTest, FullGridTable) {
  // One layer: six layer grids, then six single grids. Free entries 0, 1 and 2 meet the
  // three texts of the layer-0 grids; 6 free entries the first single grid.
  struct Case {
    // Entries left free below kGridTableLimit once the input grids and the fillers are in.
    int free;
    const char* text;
  };
  // The texts are compared as the program prints them, spelling included, because the differences
  // between them tell which grid found no place.
  const Case cases[] = {
      {0, "no free grid left1000"},
      {1, "no free grid left of 1000!\n"},
      {2, "no free ghrid left of 1000!\n"},
      {6, "no free grid left1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free);
    model_.reset();
    // Clears the fillers of the previous row, which would otherwise take the entries that this row
    // wants free. The input grids below nextIndex_ stay, except in the first row, where none has
    // been added yet.
    for (int i = 1; i < kGridTableEntries; ++i)
      if (i >= nextIndex_) table_[i].SetEmpty();
    console_.str("");
    if (nextIndex_ == 2) AddPenmanGrids();
    // Fills from the first entry after the input grids. With free = 2 the last filler is at
    // kGridTableLimit - 3, which leaves the two entries below the limit. Each filler has its own
    // name and counts as used through hasFileName; it needs no matrix.
    for (int i = nextIndex_; i < kGridTableLimit - c.free; ++i) {
      table_[i].fileName = table_[i].gridName = "filler" + std::to_string(i);
      table_[i].hasFileName = true;
    }
    EXPECT_EQ(Build(EvapotranspirationSection{}), exit_codes::kGridTable);
    ExpectText(c.text);
  }
}

// Builds a valid model for each row and then reads a lake section that is correct, has an unknown
// method, or meets a run without the ponding grid.
TEST_F(EvapotranspirationSetUpTest, LakeSettings) {
  AddPenmanGrids();
  const std::string lake = "[lake_model]\n1  flow control parameter for\n";
  struct Case {
    const char* name;
    std::string lines;
    // Whether the ponding grid can be found under the name the model looks for.
    bool ponding;
    int code;
    const char* text;
  };
  // The last row uses method 1, one of the two allowed values, so that only the missing grid can
  // be the cause of its error.
  const Case cases[] = {
      {"valid", lake + "2  initialization method for\n0.08 Albedo_OpenWater\n0.001 z0\n", true, 0,
       nullptr},
      {"method 3", lake + "3  initialization method for\n0.08\n0.001\n", true, 211,
       "Error in initialization method for [lake_model].\nAllowed values are 1 (no change of "
       "grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"},
      {"no ponding grid", lake + "1\n0.08\n0.001\n", false, exit_codes::kInputOpen,
       "\nLAKE-grid was found, but no POND-Grid. For using lakes,\nboth grids as well as the "
       "MAXPOND grid must be present.\n"},
  };
  AddGrid("lake_codes", 1);
  GridMatrix pond = AddGrid("ponding_storage", 10);
  ASSERT_NE(pond, nullptr);
  // AddGrid has already moved on to the next entry, so the grid just added is one below it.
  const int pondIndex = nextIndex_ - 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model_.reset();
    console_.str("");
    // Renaming switches the grid on and off between rows without freeing or allocating it. It has
    // to be done before Build and ReadLakeModel search the table.
    table_[pondIndex].gridName = c.ponding ? "ponding_storage" : "ponding_elsewhere";
    ASSERT_EQ(Build(EvapotranspirationSection{}), 0);
    // Build has written the control file with the evapotranspiration section, so the lake section
    // is appended only now; written earlier, it would be overwritten.
    std::string control = ReadFile(context_.controlFileName) + c.lines;
    WriteControl(control);
    // ReadLakeModel reports an error by throwing an ExitCode, while the constructor returns its
    // result through a parameter; a normal return counts as 0 here.
    EXPECT_EQ(ExitCodeOf([&] { model_->ReadLakeModel("[lake_model]"); }), c.code);
    if (c.text != nullptr) ExpectText(c.text);
    // Only the valid row gets here, with the values of its own lines; the control file must be
    // closed again after the reading.
    if (c.code == 0) {
      EXPECT_EQ(model_->Lake().initialisationMethod, 2);
      EXPECT_EQ(model_->Lake().albedo, 0.08);
      EXPECT_EQ(model_->Lake().roughnessLength, 0.001);
      EXPECT_EQ(model_->controlFile, nullptr);
    }
  }
}

// The control file has no lake section here. Without a lake grid that is no error: the call prints
// its message and returns.
TEST_F(EvapotranspirationSetUpTest, WithoutLakeGridLakeModellingIsOff) {
  AddPenmanGrids();
  ASSERT_EQ(Build(EvapotranspirationSection{}), 0);
  EXPECT_NO_THROW(model_->ReadLakeModel("[lake_model]"));
  EXPECT_THAT(Console(), HasSubstr("no LAKE-grid was found in evapotranspiration\nLake "
                                   "modelling is switched off for evapotranspiration.\n"));
}

// In a spin-up run a unit needs a master cell. Here unit 2 consists of the single cell in row 2,
// column 2, and no cell of the master grid carries its number, so the set-up must fail and name
// that cell.
TEST_F(EvapotranspirationSetUpTest, SpinUpMemberWithoutMaster) {
  AddPenmanGrids();
  GridMatrix units = AddGrid("HydrologicResponseUnits", 1);
  // Starts with the no-data value of the run's geometry, so no cell is a master until one is set.
  GridMatrix masters = AddGrid("MasterHydrologicResponseUnits", -9999);
  masters[1][1] = 1;  // the master of unit 1
  units[2][2] = 2;    // unit 2 has no master
  context_.spinUpFlag = 1;
  EXPECT_EQ(Build(EvapotranspirationSection{}), exit_codes::kSpinUpGridMissing);
  ExpectText("the cell in row 2, column 2 belongs to the spin-up unit 2");
}

}  // namespace
}  // namespace hydmo::test
