// The radiation correction: its kernels on single cells and small terrains, and the
// sub-model on one process from its control-file section to the published grids.
#include "meteo/radiation_correction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/grid_table.h"
#include "core/solar_geometry.h"
#include "meteo/inclined_radiation.h"
#include "meteo/one_zone_fixture.h"
#include "test_util.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;

// ---- daylight and beam of a sub-step ----

TEST(RadiationCorrectionKernels, DaylightOfSubStep) {
  struct Case {
    const char* name;
    double lo, hi, sunrise, sunset;
    double beforeSunrise, daylight;
    bool night;
  };
  const Case cases[] = {
      {"midday", 11, 12, 6, 18, 0, 1, false},
      // Sunrise at 6 in 5..7: one hour dark of two.
      {"sunrise inside", 5, 7, 6, 18, 1, 0.5, false},
      // Sunset at 18 in 17..19: the hour after it is dark.
      {"sunset inside", 17, 19, 6, 18, 0, 0.5, false},
      {"before sunrise", 2, 3, 6, 18, 0, 0, true},
      {"after sunset", 20, 21, 6, 18, 0, 0, true},
      // 1 of 1.04 hours dark = 0.96 > 0.95: counts as wholly dark.
      {"almost dark", 5, 6.04, 6, 18, 1, 0, true},
      // Sunset before sunrise on the clock (a shifted clock): dark from 10 to 22.
      {"dark midday", 11, 12, 22, 10, 0, 0, true},
      {"sunset inside, shifted", 9, 11, 22, 10, 0, 0.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SubStepDaylight d = DaylightOfSubStep(c.lo, c.hi, c.sunrise, c.sunset);
    EXPECT_NEAR(d.hoursBeforeSunrise, c.beforeSunrise, 1e-12);
    EXPECT_NEAR(d.daylightFraction, c.daylight, 1e-12);
    EXPECT_EQ(d.night, c.night);
  }
}

TEST(RadiationCorrectionKernels, DaylightMiddleIsTheCentreOfTheLitPart) {
  // 5..7 with sunrise at 6: lit 6..7, middle 6.5.
  EXPECT_NEAR(DaylightMiddle(6, 2, DaylightOfSubStep(5, 7, 6, 18)), 6.5, 1e-12);
  // 17..19 with sunset at 18: lit 17..18, middle 17.5.
  EXPECT_NEAR(DaylightMiddle(18, 2, DaylightOfSubStep(17, 19, 6, 18)), 17.5, 1e-12);
  EXPECT_NEAR(DaylightMiddle(11.5, 1, DaylightOfSubStep(11, 12, 6, 18)), 11.5, 1e-12);
}

TEST(RadiationCorrectionKernels, DirectBeamEnergy) {
  // cos(zenith) 0.9: one air mass of 0.86 -> 1367 * 0.86 = 1175.62 Wh/m² per lit hour.
  const double high = std::asin(0.9);
  EXPECT_NEAR(DirectBeamEnergy(high, 0.9, 1, 1), 1175.62, 1e-9);
  EXPECT_NEAR(DirectBeamEnergy(high, 0.9, 0.5, 2), 1175.62, 1e-9);
  // cos(zenith) 0.45: 0.86² = 0.7396 -> 1011.0332.
  EXPECT_NEAR(DirectBeamEnergy(std::asin(0.45), 0.45, 1, 1), 1011.0332, 1e-9);
  // At 0.017 radians or lower the sun gives no beam.
  EXPECT_EQ(DirectBeamEnergy(0.017, std::sin(0.017), 1, 1), 0);
  EXPECT_EQ(DirectBeamEnergy(-0.2, 0.1, 1, 1), 0);
  EXPECT_GT(DirectBeamEnergy(0.0171, std::sin(0.0171), 1, 1), 0);
}

// ---- the beam on a slope ----

TEST(RadiationCorrectionKernels, InclinedBeamCosine) {
  const double deg = kSolarPi / 180;
  // The sun in the south, 60° from the zenith.
  SunOfSubStep sun;
  sun.night = false;
  sun.azimuth = 180 * deg;
  sun.zenith = 60 * deg;
  sun.cosZenith = std::cos(sun.zenith);  // 0.5
  SunOfSubStep low = sun;                // 85° from the zenith
  low.zenith = 85 * deg;
  low.cosZenith = std::cos(low.zenith);
  SunOfSubStep night;
  const double overcast = 0.05;
  const double bright = 0.1;
  struct Case {
    const char* name;
    double slope, aspect, shadow;
    const double* sunshine;
    const SunOfSubStep* sun;
    double expected;
  };
  const Case cases[] = {
      {"flat", 0, 0, 0, nullptr, &sun, 0.5},
      // Facing the sun: the zenith angle less the slope, cos 30° = 0.8660254.
      {"south slope", 30, 180, 0, nullptr, &sun, std::sqrt(3.0) / 2},
      // Across the beam: cos 30° cos 60° = 0.4330127.
      {"east slope", 30, 90, 0, nullptr, &sun, std::sqrt(3.0) / 4},
      // The sun behind the slope: 60° + 40° beyond the normal.
      {"north slope", 40, 0, 0, nullptr, &sun, 0},
      {"shaded", 0, 0, 1, nullptr, &sun, 0},
      {"half shaded counts as shade", 0, 0, 0.5, nullptr, &sun, 0},
      {"below half shade", 0, 0, 0.49, nullptr, &sun, 0.5},
      {"night", 30, 180, 0, nullptr, &night, 0},
      // Overcast: a slope counts as flat, even one facing away.
      {"overcast north slope", 40, 0, 0, &overcast, &sun, 0.5},
      {"overcast south slope", 30, 180, 0, &overcast, &sun, 0.5},
      {"sunshine 0.1 is not overcast", 40, 0, 0, &bright, &sun, 0},
      // An 80° slope facing a sun 5° above the horizon: cos 5° = 0.996 is cut to
      // 5 cos 85° = 0.4357787.
      {"limited to five times the horizontal", 80, 180, 0, nullptr, &low,
       5 * std::cos(85 * kSolarPi / 180)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(InclinedBeamCosine(c.slope, c.aspect, c.shadow, c.sunshine, *c.sun), c.expected,
                1e-8);
  }
}

TEST(RadiationCorrectionKernels, CorrectedTemperature) {
  struct Case {
    const char* name;
    double factor, horizontal, expected;
  };
  // T = 10 °C, scaling 2, sunshine 0.5: T + ln(F).
  const Case cases[] = {
      {"factor 1", 1, 100, 10},
      {"factor e", std::exp(1.0), 100, 11},
      {"factor 0.1 counts as 0.2", 0.1, 100, 10 - 1.6094},
      {"factor 0.2", 0.2, 100, 10 - 1.6094},
      {"shaded all step", 0, 100, 10 - 1.6094},
      {"no beam in the step", 0, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(CorrectedTemperature(10, c.factor, c.horizontal, 2, 0.5), c.expected, 1e-12);
  }
}

// ---- terrain shade ----

class TerrainShadowTest : public ::testing::Test {
 protected:
  static constexpr double kNodata = -9999;

  void Make(int rows, int cols) {
    terrain_.nrows = rows;
    terrain_.ncols = cols;
    terrain_.cellsize = 50;
    terrain_.nodata = kNodata;
    terrain_.elevation = memory_.matrix(1, rows, 1, cols, rows);
    terrain_.zones = memory_.matrix(1, rows, 1, cols, rows);
    shadow_ = memory_.matrix(1, rows, 1, cols, rows);
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= cols; ++c) terrain_.zones[r][c] = 1;
  }
  void TearDown() override {
    if (shadow_ == nullptr) return;
    memory_.FreeMatrix(terrain_.elevation, 1, terrain_.nrows, 1, terrain_.ncols);
    memory_.FreeMatrix(terrain_.zones, 1, terrain_.nrows, 1, terrain_.ncols);
    memory_.FreeMatrix(shadow_, 1, terrain_.nrows, 1, terrain_.ncols);
  }
  // The shadow grid as text, one line per row: '#' shaded, '.' lit, '?' anything else.
  std::string Picture() const {
    std::string text;
    for (int r = 1; r <= terrain_.nrows; ++r) {
      for (int c = 1; c <= terrain_.ncols; ++c)
        text += shadow_[r][c] == 1 ? '#' : shadow_[r][c] == 0 ? '.' : '?';
      text += '\n';
    }
    return text;
  }

  GridAllocator memory_;
  TerrainGrids terrain_;
  GridMatrix shadow_ = nullptr;
};

TEST_F(TerrainShadowTest, RidgeShadesTheCellsWestOfItUnderAnEasternSun) {
  // Flat ground at 0 m, a north-south ridge of 90 m in column 7. The sun due east with
  // tan(elevation) = 0.4: the ray sinks 50 m * 0.4 = 20 m per cell, so behind the
  // ridge it stands at 70, 50, 30, 10 and -10 m: columns 6 to 3 lie in shade.
  Make(3, 9);
  for (int r = 1; r <= 3; ++r) terrain_.elevation[r][7] = 90;
  CastTerrainShadow(terrain_, kSolarPi / 2, std::atan(0.4), shadow_);
  EXPECT_EQ(Picture(),
            "..####...\n"
            "..####...\n"
            "..####...\n");
}

TEST_F(TerrainShadowTest, CellsWithoutZoneArePassedOver) {
  // The sun due south, tan(elevation) = 0.4: an east-west ridge of 90 m in row 3
  // shades rows 2 (70 m) and 1 (50 m). A 500 m peak without zone in row 5 casts
  // nothing, and the cell without zone in row 2 keeps its value.
  Make(8, 3);
  for (int c = 1; c <= 3; ++c) terrain_.elevation[3][c] = 90;
  terrain_.elevation[5][2] = 500;
  terrain_.zones[5][2] = kNodata;
  terrain_.zones[2][3] = kNodata;
  shadow_[5][2] = -1;
  shadow_[2][3] = -1;
  CastTerrainShadow(terrain_, kSolarPi, std::atan(0.4), shadow_);
  EXPECT_EQ(Picture(),
            "###\n"
            "##?\n"
            "...\n"
            "...\n"
            ".?.\n"
            "...\n"
            "...\n"
            "...\n");
}

TEST_F(TerrainShadowTest, Oblique) {
  // The sun in the north-north-west, tan(azimuth) = -0.5 (cos 0.894427): rays run
  // south and east. On 9 rows the line error grows by the whole part of 9 * 0.5 = 4
  // from -4 and pays back 9, so the ray from (1, 2) steps through (2,3) (3,3) (4,3)
  // (5,4) (6,4) (7,5) (8,5) (9,6). It sinks 50 / 0.894427 * tan(e) = 25 m per row with
  // tan(e) = 0.4472136: behind a tower of 90 m at (2, 3) it stands at 65, 40, 15 and
  // -10 m, so (3,3), (4,3) and (5,4) lie in shade. No other ray passes the tower.
  Make(9, 9);
  terrain_.elevation[2][3] = 90;
  const double azimuth = 2 * kSolarPi - std::atan(0.5);
  const double tanElevation = 25 * std::cos(std::atan(0.5)) / 50;
  CastTerrainShadow(terrain_, azimuth, std::atan(tanElevation), shadow_);
  EXPECT_EQ(Picture(),
            ".........\n"
            ".........\n"
            "..#......\n"
            "..#......\n"
            "...#.....\n"
            ".........\n"
            ".........\n"
            ".........\n"
            ".........\n");
}

TEST_F(TerrainShadowTest, SameShadeOnAnyNumberOfThreads) {
  // A rough terrain under a low sun from eight directions (both quarters of every side,
  // rays along rows and along columns): rays from the edge column and the edge row cross,
  // and where they do the later one must hold on threads as on one.
  Make(41, 57);
  for (int r = 1; r <= 41; ++r)
    for (int c = 1; c <= 57; ++c) {
      terrain_.elevation[r][c] = 40 * std::sin(0.7 * r) * std::cos(0.45 * c) + (r * c) % 13;
      if ((r * 7 + c * 3) % 29 == 0) terrain_.zones[r][c] = kNodata;
    }
  const int threads = omp_get_max_threads();
  for (const double azimuth : {0.3, 1.2, 2.0, 2.9, 3.6, 4.4, 5.1, 6.0}) {
    SCOPED_TRACE("azimuth " + std::to_string(azimuth));
    std::string pictures[2];
    for (int k = 0; k < 2; ++k) {
      omp_set_num_threads(k == 0 ? 1 : 4);
      for (int r = 1; r <= 41; ++r)
        for (int c = 1; c <= 57; ++c) shadow_[r][c] = -1;
      CastTerrainShadow(terrain_, azimuth, 0.12, shadow_);
      pictures[k] = Picture();
    }
    EXPECT_NE(pictures[0].find('#'), std::string::npos);
    EXPECT_EQ(pictures[1], pictures[0]);
  }
  omp_set_num_threads(threads);
}

// ---- the sub-model ----

// One process, 3 x 9 cells of one zone but for (1, 1); flat ground at 0 m with a
// north-south ridge of 90 m in column 7 and, at (2, 8), a slope of 30° facing east:
//
//   column   1 2 3 4 5 6 7 8 9
//   row 1    - . . . . . R . .      - no zone, R ridge, E east slope
//   row 2    . . . . . . R E .
//   row 3    . . . . . . R . .
//
// At the equator on 21 March the morning sun stands within a degree of due east.
class RadiationCorrectionTest : public OneZoneGridTest<3, 9> {
 protected:
  static constexpr double kNodata = -9999;
  static constexpr double kRidge = 90;

  void SetUp() override {
    DiagnosticsTest::SetUp();
    zones_ = Grid([](int r, int c) { return r == 1 && c == 1 ? kNodata : 1.0; });
    Register(1, "zonegrid", zones_);
    Register(2, "[elevation_model]", Grid([](int, int c) { return c == 7 ? kRidge : 0.0; }));
    Register(3, "slope_angle", Grid([](int r, int c) { return r == 2 && c == 8 ? 30.0 : 0.0; }));
    Register(4, "slope_aspect", Grid([](int r, int c) { return r == 2 && c == 8 ? 90.0 : 0.0; }));
    SetUpContext(50, kNodata);
    context_.startDate = ModelDate{0, 0, 21, 3, 2001};
    context_.endDate = ModelDate{0, 0, 31, 12, 2001};
    context_.modelTimeStep = 60;
  }
  void TearDown() override {
    model_.reset();
    FreeGrids();
    DiagnosticsTest::TearDown();
  }

  // The section: switch, time step, method, TKORR, scaling 2, EXKORR, SHAPE, N, S.
  static std::string Section(int method, int stepInterval = 1, int substeps = 1,
                             int timeStep = 60) {
    return "[other_model]\n1\n60\n[radiation_correction]\n1   switch\n" + std::to_string(timeStep) +
           "   time step\n" + std::to_string(method) +
           "   method\ntkorr.asc  TKORR\n0\n2   scaling\nexkorr.asc  EXKORR\n0\nshadow.asc\n0\n" +
           std::to_string(stepInterval) + "   N\n" + std::to_string(substeps) + "   S\n";
  }
  void WriteControl(const std::string& text) const { WriteFile(context_.controlFileName, text); }
  int Build() {
    int error = -1;
    EXPECT_EQ(ExitCodeOf([&] {
                model_ = std::make_unique<RadiationCorrection>(error, context_, nullptr, 200);
              }),
              0)
        << "the constructor must not throw";
    return error;
  }
  void ExpectFatal(const std::string& text) const { EXPECT_THAT(Console(), HasSubstr(text)); }

  // The sun at the equator on 21 March at clock hour t, as the solar geometry gives it.
  static void Sun(double t, double& azimuth, double& elevation) {
    const int days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const double declination = SolarDeclination(21, 3, days);
    const double equation = EquationOfTime(21, 3, days, kEquationOfTimeTable.data());
    SolarAzimuth(0, 0, t, 0, declination, equation, azimuth, elevation);
  }

  GridMatrix zones_ = nullptr;
  std::unique_ptr<RadiationCorrection> model_;
};

TEST_F(RadiationCorrectionTest, MissingSectionEndsTheRun) {
  WriteControl("[other_model]\n1\n60\n");
  EXPECT_EQ(Build(), exit_codes::kControlFileKey);
  ExpectFatal("error in control file, [radiation_correction]; (EOF)not found!");
}

TEST_F(RadiationCorrectionTest, SwitchedOffOrRoutingOnlyItDoesNothing) {
  for (bool routingOnly : {false, true}) {
    SCOPED_TRACE(routingOnly ? "routing only" : "switch 0");
    context_.routingOnly = routingOnly ? 1 : 0;
    std::string text = Section(1);
    if (!routingOnly) text.replace(text.find("1   switch"), 1, "0");
    WriteControl(text);
    ASSERT_EQ(Build(), 0);
    EXPECT_EQ(model_->IsActive(), 0);
    EXPECT_EQ(model_->controlFile, nullptr);
    EXPECT_EQ(model_->GetCorrectionGrid(), nullptr);
    EXPECT_EQ(model_->CorrectionIndex(), 0);
    EXPECT_EQ(TableGrid("Shadow"), nullptr);
    EXPECT_NO_THROW(model_->RunTimeStep({0, 8, 21, 3, 2001}));
  }
  EXPECT_THAT(Console(), ::testing::Not(HasSubstr("FATAL")));
}

TEST_F(RadiationCorrectionTest, BadValuesOfTheSection) {
  struct Case {
    const char* name;
    const char* find;  // the text of the section replaced
    const char* by;
    int code;
    std::string message;  // after "error in control file, "
  };
  const std::string tail = "; radiation_correctionnot found!";
  const std::string of = " for radiation_correction: ";
  const Case cases[] = {
      {"method", "1   method", "one", 17, "methode of correction for " + tail},
      {"TKORR missing",
       "tkorr.asc  TKORR\n0\n2   scaling\nexkorr.asc  EXKORR\n0\nshadow.asc\n0\n1 "
       "  N\n1   S\n",
       "", 17, "name of the TKORR-Grid for" + tail},
      {"TKORR write code", "TKORR\n0\n", "TKORR\nno\n", 17, "Writegrid TKORR for " + tail},
      {"scaling", "2   scaling", "two", 17, "scaling factor for Tkorr for " + tail},
      // Sun-facing slopes would turn colder than shaded ones.
      {"negative scaling", "2   scaling", "-2   scaling", 17,
       "scaling factor for Tkorr" + of + "-2 lies outside 0 to "},
      {"EXKORR write code", "EXKORR\n0\n", "EXKORR\nno\n", 17, "Writegrid EXKORR for " + tail},
      {"SHAPE write code", "shadow.asc\n0\n", "shadow.asc\nno\n", 17,
       "Writegrid SHAPE for " + tail},
      {"N", "1   N", "x   N", 17, "number if timesteps for " + tail},
      // Every step would be computed, as with 1.
      {"N zero", "1   N", "0   N", 17, "number if timesteps" + of + "0 lies outside 1 to "},
      {"N negative", "1   N", "-3   N", 17, "number if timesteps" + of + "-3 lies outside 1 to "},
      {"S", "1   S", "x   S", 17, "number of splittings for " + tail},
      // A step without sub-steps would never end.
      {"S zero", "1   S", "0   S", 17, "number of splittings" + of + "0 lies outside 1 to "},
      {"time step zero", "60   time step", "0   time step", 17, "time interval for " + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = Section(1);
    text.replace(text.find(c.find), std::string(c.find).size(), c.by);
    WriteControl(text);
    console_.str("");
    EXPECT_EQ(Build(), c.code);
    ExpectFatal("error in control file, " + c.message);
    EXPECT_EQ(model_->controlFile, nullptr);
  }
}

TEST_F(RadiationCorrectionTest, MissingTerrainGridEndsTheRun) {
  table_[3].gridName = "slope";
  table_[3].fileName = "slope";
  WriteControl(Section(1));
  EXPECT_EQ(Build(), exit_codes::kGridMissing);
  ExpectFatal("slope_angle not found in memory");
}

TEST_F(RadiationCorrectionTest, PublishedGridsAndMethods) {
  GridMatrix temperature = Grid([](int, int) { return 10.0; });
  Register(5, "temperature", temperature);
  struct Case {
    int method;
    int effective;
    bool correctedTemperature;
  };
  // Any method outside 1..4 is 2.
  const Case cases[] = {{1, 1, false}, {2, 2, true}, {3, 3, false},
                        {4, 4, true},  {7, 2, true}, {0, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.method));
    WriteControl(Section(c.method));
    ASSERT_EQ(Build(), 0);
    EXPECT_EQ(model_->Parameters().method, c.effective);
    EXPECT_EQ(model_->controlFile, nullptr);
    // The next free entries, in this order.
    EXPECT_EQ(model_->CorrectionIndex(), 6);
    EXPECT_EQ(model_->ShadowIndex(), 7);
    EXPECT_EQ(model_->InclinedSumIndex(), 8);
    EXPECT_EQ(table_[6].gridName, "radiation_correction");
    EXPECT_EQ(table_[6].fileName, "exkorr.asc");
    EXPECT_EQ(table_[7].gridName, "Shadow");
    EXPECT_EQ(table_[8].gridName, "Ieff_max");
    EXPECT_EQ(model_->GetCorrectionGrid(), table_[6].grid);
    EXPECT_EQ(model_->CorrectedTemperatureIndex() > 0, c.correctedTemperature);
    EXPECT_EQ(TableGrid("corr_temperature") != nullptr, c.correctedTemperature);
    EXPECT_EQ(model_->NightTemperatureIndex(), 0);  // hourly steps
    // 0 in the zone, nodata outside.
    EXPECT_EQ(table_[6].grid[1][1], kNodata);
    EXPECT_EQ(table_[6].grid[2][2], 0);
    model_->ReleaseModule();
    EXPECT_FALSE(table_[6].hasFileName);
    EXPECT_FALSE(table_[7].hasFileName);
    EXPECT_FALSE(table_[8].hasFileName);
    EXPECT_EQ(TableGrid("corr_temperature"), nullptr);
    model_.reset();
  }
}

TEST_F(RadiationCorrectionTest, NoTemperatureNoCorrectedTemperature) {
  WriteControl(Section(2));
  ASSERT_EQ(Build(), 0);
  EXPECT_EQ(model_->CorrectedTemperatureIndex(), 0);
  EXPECT_NO_THROW(model_->RunTimeStep({0, 8, 21, 3, 2001}));
}

TEST_F(RadiationCorrectionTest, RidgeShadeFlatAndSlopedCellsInTheMorningSun) {
  GridMatrix temperature = Grid([](int, int) { return 10.0; });
  Register(5, "temperature", temperature);
  WriteControl(Section(2));
  ASSERT_EQ(Build(), 0);
  // The hour ending at 8: one sub-step centred at 7.5, wholly lit.
  model_->RunTimeStep({0, 8, 21, 3, 2001});

  double azimuth = 0;
  double elevation = 0;
  Sun(7.5, azimuth, elevation);
  ASSERT_GT(elevation, 0.2);
  ASSERT_NEAR(azimuth, kSolarPi / 2, 0.02);
  // Behind the ridge the ray sinks 50 m * tan(e) / sin(azimuth) per column; a cell k
  // columns west of it is in shade while 90 m minus k drops is above the ground.
  const double drop = 50 * std::tan(elevation) / std::sin(azimuth);
  int shadedColumns = 0;
  while (kRidge - (shadedColumns + 1) * drop > 0) ++shadedColumns;
  ASSERT_GE(shadedColumns, 1);
  ASSERT_LE(shadedColumns, 5);

  const GridMatrix factor = model_->GetCorrectionGrid();
  const GridMatrix corrected = TableGrid("corr_temperature");
  const double zenith = kSolarPi / 2 - elevation;
  // The east slope: (cos 30° cos z + sin 30° sin z cos(azimuth - 90°)) / cos z.
  const double deg = kSolarPi / 180;
  const double slopeFactor =
      (std::cos(30 * deg) * std::cos(zenith) +
       std::sin(30 * deg) * std::sin(zenith) * std::cos(azimuth - 90 * deg)) /
      std::cos(zenith);
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      SCOPED_TRACE("row " + std::to_string(r) + " column " + std::to_string(c));
      if (r == 1 && c == 1) {
        EXPECT_EQ(factor[r][c], kNodata);
        EXPECT_EQ(corrected[r][c], kNodata);
        continue;
      }
      const bool shaded = c < 7 && c >= 7 - shadedColumns;
      double expected = shaded ? 0.0 : 1.0;
      if (r == 2 && c == 8) expected = slopeFactor;
      EXPECT_NEAR(factor[r][c], expected, 1e-12);
      // Scaling 2, sunshine 0.5 without its grid: T + ln(F), and 10 - 1.6094 in shade.
      EXPECT_NEAR(corrected[r][c], shaded ? 10 - 1.6094 : 10 + std::log(expected), 1e-12);
      EXPECT_EQ(TableGrid("Shadow")[r][c], shaded ? 1 : 0);
    }
  }
  // "Ieff_max": the beam on a flat cell, 1367 * 0.86^(0.9 / cos z) over one hour.
  EXPECT_NEAR(TableGrid("Ieff_max")[3][9],
              std::cos(zenith) * 1367 * std::pow(0.86, 0.9 / std::cos(zenith)), 1e-9);
}

TEST_F(RadiationCorrectionTest, WithoutShadingMethodsTheRidgeCastsNothing) {
  WriteControl(Section(3));
  ASSERT_EQ(Build(), 0);
  model_->RunTimeStep({0, 8, 21, 3, 2001});
  for (int c = 2; c <= kCols; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(TableGrid("Shadow")[1][c], 0);
    EXPECT_NEAR(model_->GetCorrectionGrid()[1][c], 1, 1e-12);
  }
}

TEST_F(RadiationCorrectionTest, NightGivesZeroAndTheTemperatureStays) {
  GridMatrix temperature = Grid([](int r, int c) { return 1.0 * r + 0.1 * c; });
  Register(5, "temperature", temperature);
  WriteControl(Section(2, 1, 4));
  ASSERT_EQ(Build(), 0);
  model_->RunTimeStep({0, 3, 21, 3, 2001});  // 2..3 at night
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      if (r == 1 && c == 1) continue;
      EXPECT_EQ(model_->GetCorrectionGrid()[r][c], 0);
      EXPECT_EQ(TableGrid("Ieff_max")[r][c], 0);
      EXPECT_EQ(TableGrid("corr_temperature")[r][c], temperature[r][c]);
    }
}

TEST_F(RadiationCorrectionTest, EveryThirdStepIsComputed) {
  GridMatrix temperature = Grid([](int, int) { return 10.0; });
  Register(5, "temperature", temperature);
  WriteControl(Section(2, 3));
  ASSERT_EQ(Build(), 0);
  const GridMatrix factor = model_->GetCorrectionGrid();
  const GridMatrix corrected = TableGrid("corr_temperature");
  const double deg = kSolarPi / 180;
  // The east slope's factor under the sun of the hour ending at hour.
  auto slopeFactor = [&](int hour) {
    double azimuth = 0;
    double elevation = 0;
    Sun(hour - 0.5, azimuth, elevation);
    const double z = kSolarPi / 2 - elevation;
    return (std::cos(30 * deg) * std::cos(z) +
            std::sin(30 * deg) * std::sin(z) * std::cos(azimuth - 90 * deg)) /
           std::cos(z);
  };
  // Hours 8 .. 13: computed at 8 and 11, kept at 9, 10, 12 and 13.
  const int computedAt[] = {8, 8, 8, 11, 11, 11};
  for (int s = 0; s < 6; ++s) {
    const int hour = 8 + s;
    SCOPED_TRACE("hour " + std::to_string(hour));
    temperature[2][8] = 10.0 + s;
    model_->RunTimeStep({0, hour, 21, 3, 2001});
    const double f = slopeFactor(computedAt[s]);
    EXPECT_NEAR(factor[2][8], f, 1e-12);
    // The corrected temperature follows the temperature of every step with the kept factor.
    EXPECT_NEAR(corrected[2][8], 10.0 + s + std::log(f), 1e-12);
  }
  EXPECT_GT(std::fabs(slopeFactor(8) - slopeFactor(11)), 0.1);
}

TEST_F(RadiationCorrectionTest, DailyStepsKeepANightTemperature) {
  GridMatrix temperature = Grid([](int r, int c) { return 1.0 * r + 0.1 * c; });
  Register(5, "temperature", temperature);
  // Also with the correction off.
  for (int on : {1, 0}) {
    SCOPED_TRACE(on);
    std::string text = Section(1, 1, 24, 1440);
    if (on == 0) text.replace(text.find("1   switch"), 1, "0");
    WriteControl(text);
    ASSERT_EQ(Build(), 0);
    ASSERT_GT(model_->NightTemperatureIndex(), 0);
    EXPECT_EQ(table_[model_->NightTemperatureIndex()].gridName, "temperature_night");
    EXPECT_EQ(table_[model_->NightTemperatureIndex()].fileName, "$$temperature_night$$");
    model_->RunTimeStep({0, 24, 21, 3, 2001});
    GridMatrix night = TableGrid("temperature_night");
    EXPECT_EQ(night[1][1], kNodata);
    EXPECT_EQ(night[3][4], 3.4);
    EXPECT_EQ(night[2][9], 2.9);
    model_->ReleaseModule();
    EXPECT_EQ(TableGrid("temperature_night"), nullptr);
    model_.reset();
  }
}

TEST_F(RadiationCorrectionTest, DailyStepSumsTheSunOverTheDay) {
  // 24 sub-steps over the day ending at 24: shade east of the ridge in the evening and
  // west of it in the morning, never on the ridge itself, which is flat.
  WriteControl(Section(1, 1, 24, 1440));
  ASSERT_EQ(Build(), 0);
  model_->RunTimeStep({0, 24, 21, 3, 2001});
  const GridMatrix factor = model_->GetCorrectionGrid();
  EXPECT_NEAR(factor[2][7], 1, 1e-12);
  EXPECT_GT(factor[2][6], 0);
  EXPECT_LT(factor[2][6], 1);
  EXPECT_GT(factor[1][9], 0);
  EXPECT_LT(factor[1][9], 1);
}

TEST_F(RadiationCorrectionTest, SpinUpUnitsComputeTheirFirstCellOnlyAndCastNoShade) {
  context_.spinUpFlag = 1;
  WriteControl(Section(1));
  EXPECT_EQ(Build(), exit_codes::kGridMissing);
  ExpectFatal("HydrologicResponseUnits not found in memory");

  // Two units: row 2 (first cell (2, 1)) and the rest (first cell (1, 6), next to the
  // ridge, which would be in its shade).
  Register(5, "HydrologicResponseUnits", Grid([](int r, int) { return r == 2 ? 1.0 : 2.0; }));
  Register(6, "MasterHydrologicResponseUnits", Grid([](int r, int c) {
             return (r == 2 && c == 1) || (r == 1 && c == 6) ? 1.0 : kNodata;
           }));
  ASSERT_EQ(Build(), 0);
  model_->RunTimeStep({0, 8, 21, 3, 2001});
  const GridMatrix factor = model_->GetCorrectionGrid();
  // Without shade the flat first cells west of the ridge get 1; the other cells of the
  // units keep their 0.
  EXPECT_NEAR(factor[2][1], 1, 1e-12);
  EXPECT_NEAR(factor[1][6], 1, 1e-12);
  EXPECT_EQ(factor[1][2], 0);
  EXPECT_EQ(factor[2][5], 0);
  EXPECT_EQ(factor[3][9], 0);
}

}  // namespace
}  // namespace hydmo::test
