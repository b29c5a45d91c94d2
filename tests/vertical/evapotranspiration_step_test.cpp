// Steps of the evapotranspiration model on a 2 x 2 grid: the potential step of each
// method, the snow evaporation taken from the demand and the real totals.
#include <omp.h>

#include <cmath>
#include <utility>
#include <vector>

#include "evapotranspiration_fixture.h"
#include "penman_monteith_by_hand.h"
#include "vertical/evapotranspiration_model.h"

namespace hydmo::test {
namespace {

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SubModelShellTest);

using ::testing::HasSubstr;

double Es(double t) {
  return 6.1078 * std::exp(17.269 * t / (t + 237.3));
}

class EvapotranspirationStepTest : public EvapotranspirationTest {
 protected:
  void SetUp() override {
    EvapotranspirationTest::SetUp();
    context_.latitude = 47.5;
    context_.longitude = 8.5;
    context_.referenceMeridian = 15;
  }
  GridMatrix Grid(const std::string& name) const {
    const int index = model_->FindGrid(name, false);
    EXPECT_GT(index, 0) << name;
    return index > 0 ? table_[index].grid : nullptr;
  }
  GridMatrix Input(const std::string& name) {
    for (int i = 2; i < nextIndex_; ++i)
      if (table_[i].gridName == name) return table_[i].grid;
    ADD_FAILURE() << name;
    return nullptr;
  }
};

TEST_F(EvapotranspirationStepTest, HamonDailyWithNodataAndLandUseFactor) {
  AddPenmanGrids();
  Input("temperature")[1][1] = 20;
  zoneGrid_[2][1] = -9999;  // outside the domain
  UseLandUseTable(1.3);
  EvapotranspirationSection section;
  section.line[1] = "2  Methode fuer ETP";
  ASSERT_EQ(Build(section), 0);
  // A daily step that ends at midnight covers the whole day.
  model_->RunPotentialEvapotranspiration({0, 24, 15, 6, 2001});
  const double fd = model_->daylightFraction;
  ASSERT_GT(fd, 0.5);  // June at 47.5 N
  // PEC 1 in every month; 71.55434·f_d·es(T)/(T + 273.3)·1.3, daily.
  const double hamon20 = 1.3 * 71.55434 * fd * Es(20) / 293.3;
  const double hamon15 = 1.3 * 71.55434 * fd * Es(15) / 288.3;
  EXPECT_NEAR(Grid("pot_transpiration0")[1][1], hamon20, 1e-9 * hamon20);
  EXPECT_NEAR(Grid("pot_transpiration1")[1][1], hamon20, 1e-9 * hamon20);
  EXPECT_NEAR(Grid("potential_InterceptionEvap0")[1][1], hamon20, 1e-9 * hamon20);
  EXPECT_NEAR(Grid("pot_transpiration0")[2][2], hamon15, 1e-9 * hamon15);
  // Soil evaporation: the uncovered share (1 - 0.8) of it.
  EXPECT_NEAR(Grid("potential_evaporation")[1][1], 0.2 * hamon20, 1e-9);
  for (const char* name : {"pot_transpiration0", "pot_transpiration1",
                           "potential_InterceptionEvap0", "potential_evaporation"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Grid(name)[2][1], -9999);
  }
  EXPECT_EQ(Grid("real_transpiration0")[1][1], 0);
  EXPECT_EQ(Grid("cloudiness")[1][1], 0.5);
  EXPECT_EQ(Grid("AspectCorrectedGlobalRadiation")[1][1], 0);
}

// A Hamon lake cell with ponding water above 5 mm takes the open-water correction
// (line 31: 0.8) instead of its land-use factor 1.
TEST_F(EvapotranspirationStepTest, HamonOpenWaterCorrection) {
  AddPenmanGrids();
  GridMatrix lakeCodes = AddGrid("lake_codes", -9999);
  GridMatrix ponding = AddGrid("ponding_storage", 0);
  lakeCodes[1][1] = 2;
  ponding[1][1] = 6;
  lakeCodes[2][2] = 2;
  ponding[2][2] = 5;  // not above 5
  EvapotranspirationSection section;
  section.line[1] = "2  Methode fuer ETP";
  ASSERT_EQ(Build(section), 0);
  WriteControl(ReadFile(context_.controlFileName) +
               "[lake_model]\n1 flow control\n1 init\n0.08 albedo\n0.001 z0\n");
  model_->ReadLakeModel("[lake_model]");
  model_->RunPotentialEvapotranspiration({0, 24, 15, 6, 2001});
  const double hamon15 = 71.55434 * model_->daylightFraction * Es(15) / 288.3;
  EXPECT_NEAR(Grid("pot_transpiration0")[1][1], 0.8 * hamon15, 1e-9);
  EXPECT_NEAR(Grid("pot_transpiration0")[2][2], hamon15, 1e-9);
  EXPECT_NEAR(Grid("pot_transpiration0")[1][2], hamon15, 1e-9);
}

TEST_F(EvapotranspirationStepTest, Haude) {
  AddPenmanGrids();
  AddGrid("temperature_14", 25);
  AddGrid("air_humidity_14", 0.6);
  EvapotranspirationSection section;
  section.line[1] = "4  Methode fuer ETP";
  section.line[3] = "0.3 0.3 0.3 0.3 0.3 0.5 0.3 0.3 0.3 0.3 0.3 0.3";  // June 0.5
  ASSERT_EQ(Build(section), 0);
  model_->RunPotentialEvapotranspiration({0, 0, 15, 6, 2001});
  // es(25) = 6.11·exp(17.62·25/268.12); ETP = es·0.5·(1 - 0.6)
  const double haude = 6.11 * std::exp(17.62 * 25 / 268.12) * 0.5 * 0.4;
  EXPECT_NEAR(Grid("pot_transpiration0")[1][2], haude, 1e-9 * haude);
  // Dry air: es(25)·0.5·1 = 15.8 mm is capped at 7.
  Input("air_humidity_14")[1][2] = 0;
  model_->RunPotentialEvapotranspiration({0, 0, 16, 6, 2001});
  EXPECT_EQ(Grid("pot_transpiration0")[1][2], 7);
}

// After a floating-point signal the step reports the first cell it meets, once.
TEST_F(EvapotranspirationStepTest, FloatingPointReportOnce) {
  AddPenmanGrids();
  ASSERT_EQ(Build(EvapotranspirationSection{}), 0);
  model_->floatingPointFlag = 1;
  model_->RunPotentialEvapotranspiration({0, 24, 15, 6, 2001});
  EXPECT_EQ(model_->floatingPointFlag, 2);
  const std::string console = Console();
  EXPECT_THAT(console, HasSubstr("fpe in i1: "));
  EXPECT_EQ(console.find("fpe in i1: "), console.rfind("fpe in i1: "));
}

TEST_F(EvapotranspirationStepTest, Wendling) {
  AddPenmanGrids();
  EvapotranspirationSection section;
  section.line[1] = "3  Methode fuer ETP";
  ASSERT_EQ(Build(section), 0);
  model_->RunPotentialEvapotranspiration({0, 24, 15, 6, 2001});
  const double g = Grid("AspectCorrectedGlobalRadiation")[1][1];
  EXPECT_EQ(g, 300);  // the measured radiation, no correction grid, below the cap
  // (300·0.36·(1.1 - 0.2) + 93·0.5)·(15 + 22)/(150·15 + 18450)
  const double wendling = (300 * 0.36 * 0.9 + 93 * 0.5) * 37 / 20700;
  EXPECT_NEAR(Grid("pot_transpiration0")[1][1], wendling, 1e-9 * wendling);
  EXPECT_NEAR(Grid("potential_evaporation")[1][1], 0.2 * wendling, 1e-9);
}

// A daily Penman-Monteith step raises the day temperature by its share of the daily
// amplitude; only a grid that its producer rewrites every step takes the raised value.
TEST_F(EvapotranspirationStepTest, DailyPenmanMonteithTemperatureWriteBack) {
  AddPenmanGrids();
  AddGrid("sunshine_duration", 0.5);
  EvapotranspirationSection section;
  ASSERT_EQ(Build(section), 0);
  model_->RunPotentialEvapotranspiration({0, 24, 15, 7, 2001});
  EXPECT_EQ(Input("temperature")[1][1], 15);  // a standard grid keeps its values

  model_->SetInputsRewrittenEachStep({"temperature"});
  model_->RunPotentialEvapotranspiration({0, 24, 15, 7, 2001});
  // r = 0.23 + 0.1·0.5 + 0.6·0.25 + 0.07·0.125 = 0.43875; A_m of July 15 = 8 °C;
  // A = exp(-400/1500)·r·A_m; v = 0.1·cos(196·2pi/365); T_day = 15 + (0.6 + v)·A.
  const double a = std::exp(-400.0 / 1500) * 0.43875 * 8;
  const double v = 0.1 * std::cos(196 * 0.017214206321041096);
  EXPECT_NEAR(Input("temperature")[1][1], 15 + (0.6 + v) * a, 1e-12);
  EXPECT_EQ(Input("temperature_night")[1][1], 8);  // not in the list
}

// A daily step of one layer with radiation and sunshine measured, all the way from the
// inputs: day and night parts at their temperatures, written out by hand.
TEST_F(EvapotranspirationStepTest, DailyPenmanMonteithClosedForm) {
  AddPenmanGrids();
  AddGrid("sunshine_duration", 0.5);
  ASSERT_EQ(Build(EvapotranspirationSection{}), 0);
  model_->RunPotentialEvapotranspiration({0, 24, 15, 7, 2001});
  const double fd = model_->daylightFraction;
  const double fn = model_->darkFraction;
  ASSERT_GT(fd, 0.5);
  // r from the sunshine: 0.23 + 0.1·0.5 + 0.6·0.25 + 0.07·0.125 = 0.43875; the measured
  // 300 Wh/m² stay (no correction grid, below the cap 21·1440·f_d).
  const double r = 0.43875;
  EXPECT_EQ(Grid("AspectCorrectedGlobalRadiation")[1][1], 300);
  EXPECT_NEAR(Grid("cloudiness")[1][1], 0.997 + 0.4473 * r - 1.4059 * r * r, 1e-12);
  const double a = std::exp(-400.0 / 1500) * r * 8;  // amplitude of July 15: 8 °C
  const double v = 0.1 * std::cos(196 * 0.017214206321041096);

  PenmanMonteithWeather w = PenmanGridsWeather(1440);
  w.relativeSunshine = 0.5;
  w.netShortwave = (1 - 0.2) * 300;
  w.diffuseFraction = 0.23;
  const PenmanMonteithLayer layer = PenmanGridsLayer();
  PenmanMonteithWeather night = w;
  night.temperature = 8 - (0.4 - v) * a;
  night.fraction = fn;
  PenmanMonteithWeather day = w;
  day.day = true;
  day.temperature = 15 + (0.6 + v) * a;
  day.fraction = fd;
  const ClosedForm n = PenmanMonteithByHand(night, layer, 0, 0);
  const ClosedForm d = PenmanMonteithByHand(day, layer, 0, 0);
  const double etp = std::max(n.transpiration + d.transpiration, 0.0);
  const double eip = std::max(n.interception + d.interception, 0.0);
  const double soil = n.soil + d.soil;
  auto expectRelative = [](double actual, double expected) {
    EXPECT_NEAR(actual, expected, 1e-9 * std::fabs(expected));
  };
  expectRelative(Grid("pot_transpiration1")[1][1], etp);
  expectRelative(Grid("potential_InterceptionEvap1")[1][1], eip);
  expectRelative(Grid("potential_evaporation")[1][1], soil);
  expectRelative(Grid("pot_transpiration0")[1][1], etp + soil);
  expectRelative(Grid("potential_InterceptionEvap0")[1][1], eip);
}

// A sunny noon hour, its night, and the radiation the correction raises above the cap.
TEST_F(EvapotranspirationStepTest, PenmanMonteithHourlyDayAndNight) {
  AddPenmanGrids();
  GridMatrix radiation = Input("global_radiation");
  radiation[1][1] = 1000;
  GridMatrix correction = memory_.matrix(1, 2, 1, 2, 2);
  grids_.push_back({correction, 2});
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 2; ++c) correction[r][c] = 1;
  correction[1][1] = 3;
  EvapotranspirationSection section;
  section.timeStep = "60";
  ASSERT_EQ(Build(section), 0);
  model_->SetRadiationCorrectionGrid(correction);
  model_->SetInputsRewrittenEachStep({"global_radiation"});

  model_->RunPotentialEvapotranspiration({0, 13, 21, 6, 2001});
  ASSERT_EQ(model_->nightFlag, 0);
  const double fd = model_->daylightFraction;
  const double cap = 21 * 60 * fd;
  // 1000 Wh/m² against a clear sky below it: ratio 1, sunshine 0.072 - 0.808 + 1.749 -
  // 0.239 = 0.774; corrected ((1 - 0.23)·0.774·(3 - 1) + 1)·1000 = 2191.96.
  const double uncut = ((1 - 0.23) * 0.774 * 2 + 1) * 1000;
  EXPECT_NEAR(radiation[1][1], uncut, 1e-9);
  EXPECT_NEAR(Grid("AspectCorrectedGlobalRadiation")[1][1], cap, 1e-9);
  EXPECT_LE(cap, 1260);
  EXPECT_LT(Grid("AspectCorrectedGlobalRadiation")[2][2], cap);
  const double etp = Grid("pot_transpiration1")[1][1];
  EXPECT_GT(etp, 0);
  // One layer: the total is the layer plus the soil evaporation.
  EXPECT_NEAR(Grid("pot_transpiration0")[1][1], etp + Grid("potential_evaporation")[1][1], 1e-12);
  const double memoryAtNoon = Grid("SSDTemp")[1][1];
  EXPECT_NEAR(memoryAtNoon, 0.774, 1e-12);

  // Two in the morning: dark. The sunshine memory of the day feeds the long-wave term.
  model_->RunPotentialEvapotranspiration({0, 2, 22, 6, 2001});
  ASSERT_EQ(model_->nightFlag, 1);
  EXPECT_EQ(Grid("cloudiness")[1][1], 0.5);
  EXPECT_EQ(Grid("AspectCorrectedGlobalRadiation")[1][1], 0);
  EXPECT_NEAR(Grid("SSDTemp")[1][1], memoryAtNoon, 1e-12);  // one daylight step: its mean

  PenmanMonteithWeather w = PenmanGridsWeather(60);
  w.temperature = 15;
  w.fraction = model_->darkFraction;
  w.relativeSunshine = memoryAtNoon;
  w.diffuseFraction = 0.23;
  const PenmanMonteithLayer layer = PenmanGridsLayer();
  PenmanMonteithCarry carry;
  const PenmanMonteithResult night = PenmanMonteithLayerPart(w, layer, carry);
  EXPECT_NEAR(Grid("pot_transpiration1")[1][1], std::max(night.transpiration, 0.0), 1e-12);
}

// A measured net radiation enters every step, night steps too: an hourly night step with
// -40 Wh/m² loses that energy, as the layer formula written out by hand says.
TEST_F(EvapotranspirationStepTest, NetRadiationOfAnHourlyNightStep) {
  AddPenmanGrids();
  AddGrid("net_radiation", -40);
  EvapotranspirationSection section;
  section.timeStep = "60";
  ASSERT_EQ(Build(section), 0);
  model_->RunPotentialEvapotranspiration({0, 2, 22, 6, 2001});
  ASSERT_EQ(model_->nightFlag, 1);
  ASSERT_LT(model_->daylightFraction, 0.01) << "the night part alone";

  PenmanMonteithWeather w = PenmanGridsWeather(60);
  w.temperature = 15;
  w.fraction = model_->darkFraction;
  w.hasNetRadiation = true;
  w.netRadiation = -40;
  const ClosedForm n = PenmanMonteithByHand(w, PenmanGridsLayer(), 0, 0);
  EXPECT_NEAR(Grid("pot_transpiration1")[1][1], std::max(n.transpiration, 0.0), 1e-12);
  EXPECT_NEAR(Grid("potential_evaporation")[1][1], n.soil, 1e-12);
  EXPECT_NEAR(Grid("potential_InterceptionEvap1")[1][1], std::max(n.interception, 0.0), 1e-12);
}

// A daily step split into its night and day parts counts the day's net radiation once:
// each part takes the share of the time it covers, f_n and f_d of 4000 Wh/m².
TEST_F(EvapotranspirationStepTest, NetRadiationOfADailyStepCountsOnce) {
  AddPenmanGrids();
  AddGrid("sunshine_duration", 0.5);
  AddGrid("net_radiation", 4000);
  ASSERT_EQ(Build(EvapotranspirationSection{}), 0);
  model_->RunPotentialEvapotranspiration({0, 24, 15, 7, 2001});
  const double fd = model_->daylightFraction;
  const double fn = model_->darkFraction;
  ASSERT_GT(fd, 0.5);
  ASSERT_NEAR(fd + fn, 1, 1e-12);
  // The day and night temperatures as in the daily step with measured sunshine above.
  const double a = std::exp(-400.0 / 1500) * 0.43875 * 8;
  const double v = 0.1 * std::cos(196 * 0.017214206321041096);

  PenmanMonteithWeather w = PenmanGridsWeather(1440);
  w.hasNetRadiation = true;
  const PenmanMonteithLayer layer = PenmanGridsLayer();
  PenmanMonteithWeather night = w;
  night.temperature = 8 - (0.4 - v) * a;
  night.fraction = fn;
  night.netRadiation = 4000 * fn;
  PenmanMonteithWeather day = w;
  day.day = true;
  day.temperature = 15 + (0.6 + v) * a;
  day.fraction = fd;
  day.netRadiation = 4000 * fd;
  const ClosedForm n = PenmanMonteithByHand(night, layer, 0, 0);
  const ClosedForm d = PenmanMonteithByHand(day, layer, 0, 0);
  auto expectRelative = [](double actual, double expected) {
    EXPECT_NEAR(actual, expected, 1e-9 * std::fabs(expected));
  };
  expectRelative(Grid("pot_transpiration1")[1][1],
                 std::max(n.transpiration + d.transpiration, 0.0));
  expectRelative(Grid("potential_InterceptionEvap1")[1][1],
                 std::max(n.interception + d.interception, 0.0));
  expectRelative(Grid("potential_evaporation")[1][1], n.soil + d.soil);
}

TEST_F(EvapotranspirationStepTest, LakeCellUsesOpenWater) {
  AddPenmanGrids();
  GridMatrix lakeCodes = AddGrid("lake_codes", -9999);
  AddGrid("ponding_storage", 0);
  lakeCodes[1][1] = 3;
  Input("ponding_storage")[1][1] = 50;
  EvapotranspirationSection section;
  section.timeStep = "60";
  ASSERT_EQ(Build(section), 0);
  WriteControl(ReadFile(context_.controlFileName) +
               "[lake_model]\n1 flow control\n1 init\n0.08 albedo\n0.001 z0\n");
  model_->ReadLakeModel("[lake_model]");
  model_->RunPotentialEvapotranspiration({0, 13, 21, 6, 2001});
  // The lake cell takes its energy with the open-water albedo and without canopy.
  const double g = Grid("AspectCorrectedGlobalRadiation")[1][1];
  EXPECT_NEAR(g, Grid("AspectCorrectedGlobalRadiation")[1][2], 1e-9);
  PenmanMonteithWeather w;
  w.temperature = 15;
  w.fraction = model_->daylightFraction;
  w.day = true;
  w.stepMinutes = 60;
  w.elevation = 400;
  w.humidity = 0.6;
  w.windSpeed = 2;
  w.relativeSunshine = Grid("SSDTemp")[1][1];
  w.netShortwave = (1 - 0.08) * g;
  w.diffuseFraction = 0.23;
  PenmanMonteithLayer water;
  water.openWater = true;
  water.roughnessLength = 0.001;
  PenmanMonteithCarry carry;
  const double dayPart = PenmanMonteithLayerPart(w, water, carry).transpiration;
  EXPECT_GT(dayPart, 0);
  EXPECT_NEAR(Grid("pot_transpiration1")[1][1], dayPart, 1e-9 * dayPart + 1e-12);
  EXPECT_EQ(Grid("potential_InterceptionEvap1")[1][1], 0);
  EXPECT_EQ(Grid("potential_evaporation")[1][1], 0);
}

TEST_F(EvapotranspirationStepTest, ThreeLayersSumToTheCellTotal) {
  UseLayers(3);
  AddGrid("temperature", 15);
  AddGrid("[elevation_model]", 400);
  AddGrid("landuse", 1);
  AddLayerGrids(3);
  AddGrid("wind_speed", 2);
  AddGrid("SurfaceEvaporationResistance", 150);
  AddGrid("albedo", 0.2);
  AddGrid("air_humidity", 0.6);
  AddGrid("sunshine_duration", 0.5);
  EvapotranspirationSection section;
  section.timeStep = "60";
  ASSERT_EQ(Build(section), 0);
  model_->RunPotentialEvapotranspiration({0, 13, 21, 6, 2001});
  const double sum = Grid("pot_transpiration1")[1][1] + Grid("pot_transpiration2")[1][1] +
                     Grid("pot_transpiration3")[1][1] + Grid("potential_evaporation")[1][1];
  EXPECT_GT(Grid("pot_transpiration3")[1][1], 0);
  EXPECT_NEAR(Grid("pot_transpiration0")[1][1], sum, 1e-12);
  EXPECT_NEAR(Grid("potential_InterceptionEvap0")[1][1],
              Grid("potential_InterceptionEvap1")[1][1] +
                  Grid("potential_InterceptionEvap2")[1][1] +
                  Grid("potential_InterceptionEvap3")[1][1],
              1e-12);
}

// Every cell is written by one thread from its own inputs: the grids do not depend on
// the thread count.
TEST_F(EvapotranspirationStepTest, SameGridsOnOneAndFourThreads) {
  GridMatrix zones = Resize(40, 30);
  UseLayers(3);
  AddGrid("temperature", 0);
  AddGrid("[elevation_model]", 0);
  AddGrid("landuse", 1);
  AddLayerGrids(3);
  AddGrid("wind_speed", 2);
  AddGrid("SurfaceEvaporationResistance", 150);
  AddGrid("albedo", 0.2);
  AddGrid("air_humidity", 0.6);
  AddGrid("global_radiation", 0);
  for (int r = 1; r <= 40; ++r)
    for (int c = 1; c <= 30; ++c) {
      Input("temperature")[r][c] = 5 + 0.3 * r - 0.1 * c;
      Input("[elevation_model]")[r][c] = 200 + 20 * c;
      Input("global_radiation")[r][c] = 100 + 15 * r;
      Input("leaf_area_index2")[r][c] = 0.1 * c;
      if ((r + c) % 7 == 0) Input("landuse3")[r][c] = -9999;
      if ((r * c) % 11 == 0) zones[r][c] = -9999;
    }
  EvapotranspirationSection section;
  section.timeStep = "60";
  ASSERT_EQ(Build(section), 0);
  const int saved = omp_get_max_threads();
  std::vector<double> one;
  std::vector<double> four;
  for (auto [threads, out] : {std::pair{1, &one}, std::pair{4, &four}}) {
    omp_set_num_threads(threads);
    model_->RunPotentialEvapotranspiration({0, 13, 21, 6, 2001});
    for (const char* name :
         {"pot_transpiration0", "pot_transpiration2", "potential_InterceptionEvap3",
          "potential_evaporation", "AspectCorrectedGlobalRadiation", "cloudiness"})
      for (int r = 1; r <= 40; ++r)
        for (int c = 1; c <= 30; ++c) out->push_back(Grid(name)[r][c]);
  }
  omp_set_num_threads(saved);
  EXPECT_EQ(one, four);
  EXPECT_EQ(Grid("pot_transpiration0")[11][1], -9999);
}

// Snow evaporation and totals on a grid whose four cells carry the same values.
class EvapotranspirationSnowTest : public EvapotranspirationStepTest {
 protected:
  // The demand before the snow: 1.5 mm in layer 1, the soil's `soil` mm (the Hamon
  // method's bare share of the layer's where soil < 0).
  void Prepare(int snowMethod, double glacier, bool glacierGrids, bool hamon = false,
               double soil = 1) {
    AddPenmanGrids();
    snow_ = AddGrid("snowstorage_solid", 2);
    if (glacier >= 0) AddGrid("GlacierizedCells", glacier);
    if (glacierGrids) {
      glacierEvaporation_ = AddGrid("SnowEvaporation_onGlacier", 0);
      glacierSnow_ = AddGrid("SolidSnowStorage_onGlacier", 3);
      AddGrid("TotalSnowStorage_onGlacier", 3);
    }
    EvapotranspirationSection section;
    if (hamon) section.line[1] = "2  Methode fuer ETP";
    section.line[10] = "etr.stat 1001";
    section.line[19] = "sevap.stat 1001";
    ASSERT_EQ(Build(section), 0);
    model_->SetSolidSnowStorageGrid(snow_);
    model_->SetSnowMethod(snowMethod);
    model_->RunPotentialEvapotranspiration({0, 0, 15, 1, 2001});
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 2; ++c) {
        Grid("pot_transpiration1")[r][c] = 1.5;
        Grid("potential_evaporation")[r][c] =
            soil >= 0 ? soil : (1 - Input("vegetation_coverage_degree1")[r][c]) * 1.5;
      }
    model_->RunSnowEvaporation({0, 0, 15, 1, 2001});
  }
  GridMatrix snow_ = nullptr;
  GridMatrix glacierEvaporation_ = nullptr;
  GridMatrix glacierSnow_ = nullptr;
};

TEST_F(EvapotranspirationSnowTest, TemperatureIndexSnowMeetsTheDemandFirst) {
  Prepare(1, -1, false);
  // S 2 mm against ETP 1.5 and PE 1: 1.5 + 0.5 evaporate, PE keeps 0.5.
  EXPECT_EQ(Grid("snow_evaporation")[1][1], 2);
  EXPECT_EQ(snow_[1][1], 0);
  EXPECT_EQ(Grid("pot_transpiration1")[1][1], 0);
  EXPECT_EQ(Grid("potential_evaporation")[1][1], 0.5);
}

TEST_F(EvapotranspirationSnowTest, HamonSnowServesTheSoilsShareWithTheLayers) {
  Prepare(1, -1, false, true, -1);
  // Layer 1 holds the cell's 1.5 mm, the soil its bare share (1 − 0.8) · 1.5 = 0.3 mm of
  // them: the 2 mm of snow meet the 1.5 mm and keep 0.5; the soil has nothing left.
  EXPECT_NEAR(Grid("snow_evaporation")[1][1], 1.5, 1e-12);
  EXPECT_NEAR(snow_[1][1], 0.5, 1e-12);
  EXPECT_EQ(Grid("pot_transpiration1")[1][1], 0);
  EXPECT_NEAR(Grid("potential_evaporation")[1][1], 0, 1e-12);
}

TEST_F(EvapotranspirationSnowTest, EnergyBalanceSnowLeavesNoDemand) {
  Prepare(6, -1, false);
  EXPECT_EQ(Grid("pot_transpiration1")[1][1], 0);
  EXPECT_EQ(Grid("potential_evaporation")[1][1], 0);
  EXPECT_EQ(Grid("snow_evaporation")[1][1], 0);
  EXPECT_EQ(snow_[1][1], 2);
}

TEST_F(EvapotranspirationSnowTest, FullyGlaciatedCellTakesOnlyGlacierSnow) {
  Prepare(1, 1, true);
  // Demand 1.5 + 1 from 3 mm of glacier snow; the grids keep their demand.
  EXPECT_EQ(glacierEvaporation_[1][1], 2.5);
  EXPECT_EQ(glacierSnow_[1][1], 0.5);
  EXPECT_EQ(snow_[1][1], 2);
  EXPECT_EQ(Grid("pot_transpiration1")[1][1], 1.5);
  EXPECT_EQ(Grid("potential_evaporation")[1][1], 1);
  EXPECT_EQ(Grid("snow_evaporation")[1][1], 0);
}

TEST_F(EvapotranspirationSnowTest, TotalsWeightTheGlacierShare) {
  Prepare(1, 0.25, true);
  model_->BeginRealEvapotranspiration({0, 0, 15, 1, 2001});
  // What the soil model wrote: 0 real transpiration and evaporation; the totals then
  // hold the non-glacier snow evaporation (2 mm) and the glacier's 0.4 mm enters the
  // statistics with its share: 0.25·0.4 + 0.75·2 = 1.6.
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 2; ++c) glacierEvaporation_[r][c] = 0.4;
  model_->FinishTimeStep({0, 0, 15, 1, 2001});
  EXPECT_EQ(Grid("real_transpiration0")[1][1], 2);
  model_->FlushBuffers();
  const std::vector<std::string> lines = ReadLines(Path("etr.stat"));
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back(), HasSubstr("1.6000"));
}

TEST_F(EvapotranspirationSnowTest, WithoutInterceptionTheSoilTotalGetsTheSnow) {
  Prepare(1, -1, false);
  model_->BeginRealEvapotranspiration({0, 0, 15, 1, 2001});
  // The soil column solver leaves its total of 0.5 mm in the layer-0 grid.
  Grid("real_transpiration0")[1][1] = 0.5;
  Grid("real_evaporation")[1][1] = 0.2;  // already inside that total
  model_->FinishTimeStep({0, 0, 15, 1, 2001});
  EXPECT_NEAR(Grid("real_transpiration0")[1][1], 0.5 + 2, 1e-12);
}

TEST_F(EvapotranspirationSnowTest, InterceptionGridJoinsTheTotal) {
  Prepare(1, -1, false);
  GridMatrix interception = AddGrid("interception_evaporation0", 0.3);
  model_->BeginRealEvapotranspiration({0, 0, 15, 1, 2001});
  Grid("real_transpiration1")[1][1] = 0.7;
  Grid("real_evaporation")[1][1] = 0.2;
  model_->FinishTimeStep({0, 0, 15, 1, 2001});
  // 0.3 + snow 2 + soil 0.2 + transpiration 0.7
  EXPECT_NEAR(Grid("real_transpiration0")[1][1], 3.2, 1e-12);
  ASSERT_NE(interception, nullptr);
}

}  // namespace
}  // namespace hydmo::test
