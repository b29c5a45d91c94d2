// Precipitation corrected for wind and snow: the factor, the grid correction cell by cell,
// the refit of a precipitation regression, the cell of a point, and the set-up that
// chooses between correcting the stations and correcting the grid.
#include "meteo/precipitation_correction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/exit_code.h"
#include "meteo/meteo_interpolator.h"
#include "meteo/station_grids_fixture.h"
#include "sub_model_shell_test.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SubModelShellTest);

constexpr double kNodata = -9999;  // of the model grid

PrecipitationCorrectionParameters Parameters() {
  PrecipitationCorrectionParameters p;
  p.correctionSwitch = 1;
  p.thresholdTemperature = 1.0;
  p.rainConstant = 1.05;
  p.rainSlope = 0.01;
  p.snowConstant = 1.2;
  p.snowSlope = 0.1;
  return p;
}

TEST(PrecipitationFactorTest, RainAndSnow) {
  const PrecipitationCorrectionParameters p = Parameters();
  // 1.05 + 0.01 * 4 = 1.09: 10 mm become 10.9 mm.
  EXPECT_DOUBLE_EQ(10 * PrecipitationFactor(p, true, 5, 4), 10.9);
  // At the threshold it snows: 1.2 + 0.1 * 0.
  EXPECT_DOUBLE_EQ(PrecipitationFactor(p, true, 1.0, 0), 1.2);
  EXPECT_DOUBLE_EQ(PrecipitationFactor(p, true, -3, 2), 1.2 + 0.1 * 2);
  // Without a temperature every value is rain.
  EXPECT_DOUBLE_EQ(PrecipitationFactor(p, false, -30, 0), 1.05);
  // A wind speed below 0 is no wind: a negative slope must not come from it.
  PrecipitationCorrectionParameters steep = p;
  steep.rainSlope = 0.5;
  EXPECT_DOUBLE_EQ(PrecipitationFactor(steep, false, 5, -4), 1.05);
}

TEST(CellOfPointTest, InsideAndOutsideTheGrid) {
  // 3 rows, 4 columns of 1000 m from (100, 200).
  ModelGridGeometry g;
  g.nrows = 3;
  g.ncols = 4;
  g.xllcorner = 100;
  g.yllcorner = 200;
  g.cellsize = 1000;
  struct Case {
    double x, y;
    int row, col;
  } cases[] = {
      {600, 2700, 1, 1},      // north-west cell
      {3600, 700, 3, 4},      // south-east cell
      {1100, 1200, 2, 2},     // on the corner of a cell: the cell to its north-east
      {-5e5, 9e6, 1, 1},      // far outside: the nearest border cell
      {1e300, -1e300, 3, 4},  // no overflow of the int
      {kNodata, kNodata, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
    int row = 0, col = 0;
    CellOfPoint(g, c.x, c.y, row, col);
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(col, c.col);
  }
}

// ---- refit of a precipitation regression ----

ZoneRegressionCopy Regression(double h1, double h2, double a1, double b1, double a2, double b2,
                              double a3, double b3) {
  ZoneRegressionCopy r;
  r.h1 = h1;
  r.h2 = h2;
  r.a[1] = a1, r.a[2] = a2, r.a[3] = a3;
  r.b[1] = b1, r.b[2] = b2, r.b[3] = b3;
  return r;
}

TEST(RegressionRefitTest, SampleHeights) {
  // h1 = 0: zone 2 in tenths of h2; zone 3 in tenths of 3000 - h2 up to max(2 h2, 3000).
  RegressionRefitPlan plan = PlanRegressionRefit(Regression(0, 1000, 1, 0, 1, 0.01, 1, 0.01), 3000);
  EXPECT_EQ(plan.lowZone, 2);
  ASSERT_EQ(plan.lowHeights.size(), 11u);
  EXPECT_DOUBLE_EQ(plan.lowHeights[10], 1000);
  ASSERT_EQ(plan.upperHeights.size(), 11u);
  EXPECT_DOUBLE_EQ(plan.upperHeights[1], 1200);
  EXPECT_DOUBLE_EQ(plan.upperHeights[10], 3000);
  plan = PlanRegressionRefit(Regression(0, 2000, 1, 0, 1, 0.01, 1, 0.01), 3000);
  ASSERT_EQ(plan.upperHeights.size(), 21u);  // 2000, 2100, ..., 4000
  EXPECT_DOUBLE_EQ(plan.upperHeights[20], 4000);
  // h1 > 0 with a slope: zone 1 from 0 to h1.
  plan = PlanRegressionRefit(Regression(400, 1000, 1, 0.02, 1, 0.01, 1, 0.01), 3000);
  EXPECT_EQ(plan.lowZone, 1);
  EXPECT_DOUBLE_EQ(plan.lowHeights[10], 400);
  // No slope above h2, or h2 at the top: zone 3 stays; no height above 0: nothing.
  EXPECT_TRUE(
      PlanRegressionRefit(Regression(0, 1000, 1, 0, 1, 0.01, 1, 0), 3000).upperHeights.empty());
  EXPECT_TRUE(
      PlanRegressionRefit(Regression(0, 3000, 1, 0, 1, 0.01, 1, 0.01), 3000).upperHeights.empty());
  EXPECT_EQ(PlanRegressionRefit(Regression(0, 0, 1, 0, 1, 0.01, 1, 0.01), 3000).lowZone, 0);
}

TEST(RegressionRefitTest, ConstantFactorScalesEveryRefittedZone) {
  const double c = 1.25;
  struct Case {
    const char* name;
    ZoneRegressionCopy r;
    int firstScaledZone;  // zone 1 below h1 = 0 (only below 0 m) is not refitted
  } cases[] = {
      // Zones 2 and 3 on one line: h2 stays where it is.
      {"JoinedAtH2", Regression(0, 1000, 3, 0, 3, 0.002, 3, 0.002), 2},
      // Zone 2 joins zone 1 at 400 (3 + 0.004 * 400 = 4.6) to zone 3 at 1000 (2 + 0.003 *
      // 1000 = 5): slope 0.4 / 600, so scaling every zone keeps it joined.
      {"ThreeZones", Regression(400, 1000, 3, 0.004, 4.6 - 400 * 0.4 / 600, 0.4 / 600, 2, 0.003),
       1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ZoneRegressionCopy r = k.r;
    const RegressionRefitPlan plan = PlanRegressionRefit(r, 3000);
    ApplyRegressionRefit(r, plan, std::vector<double>(plan.lowHeights.size(), c),
                         std::vector<double>(plan.upperHeights.size(), c));
    for (int z = 1; z <= 3; ++z) {
      const double factor = z >= k.firstScaledZone ? c : 1;
      EXPECT_NEAR(r.a[z], factor * k.r.a[z], 1e-12) << z;
      EXPECT_NEAR(r.b[z], factor * k.r.b[z], 1e-15) << z;
    }
    EXPECT_NEAR(r.h2, k.r.h2, 1e-9);
    EXPECT_EQ(r.h1, k.r.h1);
  }
}

TEST(RegressionRefitTest, ZonesMeetAgainAfterTheRefit) {
  // h1 = 0, zone 2 = 1 + 0.01 z, zone 3 = 11 (flat), h2 = 1000. A factor 2 doubles zone
  // 2; zone 3 has no slope and is not refitted; 2 + 0.02 z and 11 meet at 450.
  ZoneRegressionCopy r = Regression(0, 1000, 1, 0, 1, 0.01, 11, 0);
  const RegressionRefitPlan plan = PlanRegressionRefit(r, 3000);
  ASSERT_TRUE(plan.upperHeights.empty());
  ApplyRegressionRefit(r, plan, std::vector<double>(plan.lowHeights.size(), 2), {});
  EXPECT_NEAR(r.b[2], 0.02, 1e-15);
  EXPECT_NEAR(r.a[2], 2, 1e-12);
  EXPECT_NEAR(r.h2, (2.0 - 11) / (0 - 0.02), 1e-9);

  // A zone 2 of no width (h1 = h2 > 0) carries zone 1's line.
  r = Regression(500, 500, 1, 0.01, 0, 0, 2, 0.02);
  ApplyRegressionRefit(r, PlanRegressionRefit(r, 3000), std::vector<double>(11, 1),
                       std::vector<double>(11, 1));
  EXPECT_NEAR(r.a[2], r.a[1], 1e-12);
  EXPECT_NEAR(r.b[2], r.b[1], 1e-15);
}

// ---- the grid correction ----

class GridCorrectionTest : public SubModelContextTest {
 protected:
  void SetUp() override {
    SubModelContextTest::SetUp();
    for (GridMatrix* g : {&precipitation_, &temperature_, &wind_})
      *g = memory_.matrix(1, 2, 1, 2, 2);
    ranges_[1] = ranges_[2] = RowColumnRange{1, 2};
    context_.rowColumnRange = ranges_;
  }
  void TearDown() override {
    correction_.reset();
    for (GridMatrix g : {precipitation_, temperature_, wind_}) memory_.FreeMatrix(g, 1, 2, 1, 2);
    SubModelContextTest::TearDown();
  }
  // Plain grids of the grid table (no interpolators), entries from 2 on.
  void Register(const std::vector<std::pair<std::string, GridMatrix>>& grids) {
    int index = 2;
    for (const auto& [name, grid] : grids) {
      GridTableEntry& e = table_[index++];
      e.fileName = name + ".asc";
      e.hasFileName = true;
      e.gridName = name;
      e.grid = grid;
      e.firstRow = 1;
      e.lastRow = 2;
    }
  }
  int Build(const std::string& section = kSection) {
    WriteControl(section);
    int error = -1;
    correction_ = std::make_unique<PrecipitationCorrection>(error, context_, nullptr, 0,
                                                            std::vector<std::string>{""}, 1);
    return error;
  }
  static void Fill(GridMatrix g, double a, double b, double c, double d) {
    g[1][1] = a, g[1][2] = b, g[2][1] = c, g[2][2] = d;
  }
  std::vector<double> Precipitation() const {
    return {precipitation_[1][1], precipitation_[1][2], precipitation_[2][1], precipitation_[2][2]};
  }
  static constexpr const char* kSection =
      "[precipitation_correction]\n1   do it\n1.0\n1.05\n0.01\n1.2\n0.1\n";

  GridMatrix precipitation_ = nullptr, temperature_ = nullptr, wind_ = nullptr;
  RowColumnRange ranges_[3];
  std::unique_ptr<PrecipitationCorrection> correction_;
};

TEST_F(GridCorrectionTest, CellByCellWithTemperatureAndWind) {
  Register(
      {{"precipitation", precipitation_}, {"temperature", temperature_}, {"wind_speed", wind_}});
  ASSERT_EQ(Build(), 0) << Console();
  EXPECT_TRUE(correction_->IsGridCorrectionMode()) << "temperature comes as a grid";
  // Cells: rain with wind 4; snow at the threshold without wind; missing temperature is
  // rain (wind 4); missing wind is none (snow at 0 degrees).
  Fill(precipitation_, 10, 10, 10, 10);
  Fill(temperature_, 5, 1.0, kNodata, 0);
  Fill(wind_, 4, 0, 4, kNodata);
  correction_->CorrectGrid();
  EXPECT_THAT(Precipitation(), ::testing::Pointwise(::testing::DoubleNear(1e-12),
                                                    std::vector<double>{10.9, 12, 10.9, 12}));
  // Missing precipitation stays missing; 0 stays 0.
  Fill(precipitation_, kNodata, 0, 2, 10);
  Fill(temperature_, 5, 5, -5, 5);
  Fill(wind_, 0, 0, 10, 0);
  correction_->CorrectGrid();
  EXPECT_THAT(Precipitation(),
              ::testing::Pointwise(::testing::DoubleNear(1e-12),
                                   std::vector<double>{kNodata, 0, 2 * (1.2 + 0.1 * 10), 10.5}));
}

TEST_F(GridCorrectionTest, WithoutWindOrTemperature) {
  // Without a wind grid the factor is the constant.
  Register({{"precipitation", precipitation_}, {"temperature", temperature_}});
  ASSERT_EQ(Build(), 0) << Console();
  Fill(precipitation_, 10, 10, 10, 10);
  Fill(temperature_, 5, 0, 5, 0);
  correction_->CorrectGrid();
  EXPECT_THAT(Precipitation(), ::testing::Pointwise(::testing::DoubleNear(1e-12),
                                                    std::vector<double>{10.5, 12, 10.5, 12}));
  // Without temperature every cell is rain.
  Register({{"precipitation", precipitation_}});
  table_[3] = GridTableEntry{};
  ASSERT_EQ(Build(), 0) << Console();
  Fill(precipitation_, 10, 10, 10, 10);
  correction_->CorrectGrid();
  EXPECT_THAT(Precipitation(), ::testing::Each(::testing::DoubleNear(10.5, 1e-12)));
}

TEST_F(GridCorrectionTest, UnreadableLinesNameTheirValue) {
  Register({{"precipitation", precipitation_}});
  const char* labels[] = {"Grenztemperatur fuer ", "Konstante Regen fuer ", "Anstieg Regen fuer ",
                          "Konstante Schnee fuer ", "Anstieg Schnee fuer "};
  for (int bad = 0; bad < 5; ++bad) {
    SCOPED_TRACE(labels[bad]);
    std::string section = "[precipitation_correction]\n1\n";
    for (int k = 0; k < 5; ++k) section += k == bad ? "none\n" : "1.0\n";
    EXPECT_EQ(Build(section), exit_codes::kControlFileKey);
    ExpectFatal(std::string("error in control file, ") + labels[bad] +
                "; precipitation_correctionnot found!");
  }
}

// ---- which mode: an interpolator of method 9 anywhere corrects the grid ----

class CorrectionModeTest : public StationGridsTest {
 protected:
  void SetUp() override {
    StationGridsTest::SetUp();
    context_.modelTimeStep = 60;
    WriteFile(Path("st.txt"),
              "stations\nYY MM DD HH 100\n- - - - 0\n- - - - 0\nnames\n2001 1 1 0 1\n");
  }
  void TearDown() override {
    correction_.reset();
    interpolators_.clear();
    StationGridsTest::TearDown();
  }
  // Sections of the two inputs by their methods (9 reads st.txt as its grid list).
  std::string Input(const std::string& name, int method, const std::string& file = "st.txt") const {
    const std::string line3 = method == 9                      ? "8.9e-5 0.0767 127 6e-6 0.098"
                              : (method == 10 || method == 11) ? "1000 1500 0 0 50"
                                                               : "none.reg";
    // Methods 6 and 8 read a second file of the same stations, "g_" before the name.
    const std::string second = (method == 6 || method == 8) ? Path("g_" + file) + "\n" : "";
    return "[" + name + "]\n" + std::to_string(method) + "\n" + Path(file) + "\n" + second + line3 +
           "\n" + name + ".asc\n0\n1\n" + name + ".txt 0\n9998\n2\n0.5\n30000\n0\n1\n-1e9\n-1e9\n" +
           "1e9\n1e9\n0\n";
  }
  int Build(int precipitationMethod, int temperatureMethod,
            const std::string& precipitationFile = "st.txt",
            const std::string& temperatureFile = "st.txt") {
    WriteControl(Input("precipitation", precipitationMethod, precipitationFile) +
                 Input("temperature", temperatureMethod, temperatureFile) +
                 "[precipitation_correction]\n1\n1.0\n1.05\n0.01\n1.2\n0.1\n");
    interpolators_.clear();
    int index = 6;
    for (const char* name : {"precipitation", "temperature"}) {
      int error = -1;
      interpolators_.push_back(
          std::make_unique<MeteoInterpolator>(error, context_, nullptr, 200, name, index));
      EXPECT_EQ(error, 0) << Console();
      ++index;
    }
    std::vector<MeteoInterpolator*> table = {nullptr, interpolators_[0].get(),
                                             interpolators_[1].get()};
    int error = -1;
    correction_ = std::make_unique<PrecipitationCorrection>(
        error, context_, table.data(), 2,
        std::vector<std::string>{"", "precipitation", "temperature"}, 1);
    return error;
  }

  std::vector<std::unique_ptr<MeteoInterpolator>> interpolators_;
  std::unique_ptr<PrecipitationCorrection> correction_;
};

// A factor below 0 (or beyond the numbers) at any wind speed the wind input can give would
// make negative precipitation: such constants and slopes end the set-up with 17.
struct FactorCase {
  const char* name;
  const char* factors;  // rain constant and slope, snow constant and slope, a line each
  double windUpper;     // upper limit and its replacement of the wind speed section
  bool withWind;        // else no wind speed at all: the wind is 0
  const char* message;  // empty: accepted
};
void PrintTo(const FactorCase& c, std::ostream* os) {
  *os << c.name;
}

class FactorRangeTest : public CorrectionModeTest,
                        public ::testing::WithParamInterface<FactorCase> {};

TEST_P(FactorRangeTest, NegativeFactorsAreRefused) {
  const FactorCase& c = GetParam();
  std::vector<std::string> names = {"", "precipitation", "temperature"};
  std::string control = Input("precipitation", 1) + Input("temperature", 1);
  if (c.withWind) {
    std::ostringstream wind;
    wind << "[wind_speed]\n1\n"
         << Path("st.txt") << "\nnone.reg\nwind.asc\n0\n1\nwind.txt 0\n"
         << "9998\n2\n0.5\n30000\n0\n1\n0\n0\n"
         << c.windUpper << "\n"
         << c.windUpper << "\n0\n";
    control += wind.str();
    names.push_back("wind_speed");
  }
  WriteControl(control + "[precipitation_correction]\n1\n1.0\n" + c.factors);
  std::vector<MeteoInterpolator*> table = {nullptr};
  for (std::size_t k = 1; k < names.size(); ++k) {
    int error = -1;
    interpolators_.push_back(std::make_unique<MeteoInterpolator>(
        error, context_, nullptr, 200, names[k], 5 + static_cast<int>(k)));
    ASSERT_EQ(error, 0) << Console();
    table.push_back(interpolators_.back().get());
  }
  int error = -1;
  correction_ = std::make_unique<PrecipitationCorrection>(
      error, context_, table.data(), static_cast<int>(table.size()) - 1, names, 1);
  if (std::string(c.message).empty()) {
    EXPECT_EQ(error, 0) << Console();
  } else {
    EXPECT_EQ(error, exit_codes::kControlFileKey);
    ExpectFatal(std::string("error in control file, [precipitation_correction]: ") + c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Factors, FactorRangeTest,
    ::testing::Values(
        // 1.05 - 0.5 * 100 = -48.95 at the top of the wind range.
        FactorCase{"RainSlopeNegativeAtTheTop", "1.05\n-0.5\n1.2\n0.1\n", 100, true,
                   "\"Konstante Regen\" 1.05 and \"Anstieg Regen\" -0.5 give the factor -48.95 at "
                   "a wind speed of 100 (wind speeds from 0 to 100)"},
        // -1e308 * 100 is -inf.
        FactorCase{"SnowSlopeBeyondTheNumbers", "1.05\n0.01\n1.2\n-1e308\n", 100, true,
                   "\"Konstante Schnee\" 1.2 and \"Anstieg Schnee\" -1e+308 give the factor -inf "
                   "at a wind speed of 100"},
        FactorCase{"NegativeConstantWithoutWind", "-0.1\n0.01\n1.2\n0.1\n", 0, false,
                   "\"Konstante Regen\" -0.1 and \"Anstieg Regen\" 0.01 give the factor -0.1 at a "
                   "wind speed of 0 (wind speeds from 0 to 0)"},
        // 1.05 - 0.1 * 10 = 0.05 within a range up to 10, -8.95 up to 100.
        FactorCase{"NegativeSlopeWithinASmallRange", "1.05\n-0.1\n1.2\n0.1\n", 10, true, ""},
        FactorCase{"NegativeSlopeBeyondALargeRange", "1.05\n-0.1\n1.2\n0.1\n", 100, true,
                   "\"Konstante Regen\" 1.05 and \"Anstieg Regen\" -0.1 give the factor -8.95 at "
                   "a wind speed of 100"},
        // 1 - 0.01 * 100 = 0: no correction at the top, but never negative.
        FactorCase{"ZeroAtTheTop", "1\n-0.01\n1.2\n0.1\n", 100, true, ""}),
    CaseName());

TEST_F(CorrectionModeTest, GridModeWhereverMethod9Is) {
  struct Case {
    int precipitation, temperature;
    bool gridMode;
  } cases[] = {{10, 10, false}, {9, 10, true}, {10, 9, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.precipitation) + " " + std::to_string(c.temperature));
    ASSERT_EQ(Build(c.precipitation, c.temperature), 0) << Console();
    EXPECT_EQ(correction_->IsGridCorrectionMode(), c.gridMode);
  }
}

TEST_F(CorrectionModeTest, StationTemperatureByEachStationMethod) {
  // Precipitation 10 mm at S1 (0, 0) and S2 (1500, 0); temperature stations T1 (0, 0) and
  // T2 (1600, 0); threshold 1 °C, no wind: rain 1.05, snow 1.2.
  WriteFile(Path("p.txt"),
            "p\nYY MM DD HH 100 900\n- - - - 0 1500\n- - - - 0 0\nnames\n2001 1 1 0 10 10\n");
  struct Case {
    int temperatureMethod;
    const char* temperatures;  // of T1 and T2
    double s1, s2;
  } cases[] = {
      // Nearest station: T1 at S1 (rain), T2 at S2 (snow).
      {4, "2 -1", 10 * 1.05, 10 * 1.2},
      // 1/d²: S1 sits on T1 (one unit away, weight 1 against 1/1600²): about 2, rain;
      // S2 is 1500 from T1, 100 from T2: (2/1500² - 1/100²) / (1/1500² + 1/100²) < 0, snow.
      {1, "2 -1", 10 * 1.05, 10 * 1.2},
      // Bilinear: two stations make no mesh square, so both points take the inverse
      // distance, as for method 1.
      {5, "2 -1", 10 * 1.05, 10 * 1.2},
      // No temperature at all: rain everywhere.
      {4, "-9999 -9999", 10 * 1.05, 10 * 1.05},
      {1, "-9999 -9999", 10 * 1.05, 10 * 1.05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.temperatureMethod) + ": " + c.temperatures);
    WriteFile(Path("t.txt"), std::string("t\nYY MM DD HH 100 300\n- - - - 0 1600\n- - - - 0 0\n"
                                         "names\n2001 1 1 0 ") +
                                 c.temperatures + "\n");
    ASSERT_EQ(Build(1, c.temperatureMethod, "p.txt", "t.txt"), 0) << Console();
    correction_->CorrectStationValues();
    EXPECT_DOUBLE_EQ(interpolators_[0]->GetStationValues()[1], c.s1);
    EXPECT_DOUBLE_EQ(interpolators_[0]->GetStationValues()[2], c.s2);
  }
}

TEST_F(CorrectionModeTest, BothFilesOfAGradientMethodAreScaled) {
  // Precipitation b1 + b2 z by method 6: S1 10 mm and 0.002 mm/m, S2 4 mm and a missing
  // gradient. Temperature by the nearest station: rain (1.05) at S1, snow (1.2) at S2.
  WriteFile(Path("p.txt"),
            "p\nYY MM DD HH 100 900\n- - - - 0 1500\n- - - - 0 0\nnames\n2001 1 1 0 10 4\n");
  WriteFile(Path("g_p.txt"),
            "g\nYY MM DD HH 100 900\n- - - - 0 1500\n- - - - 0 0\nnames\n"
            "2001 1 1 0 0.002 -9999\n");
  WriteFile(Path("t.txt"),
            "t\nYY MM DD HH 100 300\n- - - - 0 1600\n- - - - 0 0\nnames\n2001 1 1 0 2 -1\n");
  ASSERT_EQ(Build(6, 4, "p.txt", "t.txt"), 0) << Console();
  correction_->CorrectStationValues();
  MeteoInterpolator& p = *interpolators_[0];
  EXPECT_DOUBLE_EQ(p.GetStationValues(0)[1], 10.5);
  EXPECT_DOUBLE_EQ(p.GetStationValues(0)[2], 4.8);
  EXPECT_DOUBLE_EQ(p.GetStationValues(1)[1], 0.0021);
  EXPECT_EQ(p.GetStationValues(1)[2], -9999) << "a missing gradient stays missing";
}

TEST_F(CorrectionModeTest, CorrectedStationsAreNoLongerUniform) {
  // Precipitation at 100 m and 900 m, both 5 mm in the second hour; temperature 3 - 0.01 z
  // from two stations: rain (2 degrees) at the first, snow (-6) at the second.
  WriteFile(Path("p.txt"),
            "p\nYY MM DD HH 100 900\n- - - - 0 0\n- - - - 0 0\nnames\n2001 1 1 0 1 2\n"
            "2001 1 1 1 5 5\n");
  WriteFile(Path("t.txt"),
            "t\nYY MM DD HH 100 300\n- - - - 0 0\n- - - - 0 0\nnames\n2001 1 1 0 2 0\n"
            "2001 1 1 1 2 0\n");
  ASSERT_EQ(Build(11, 10, "p.txt", "t.txt"), 0) << Console();
  ASSERT_FALSE(correction_->IsGridCorrectionMode());
  for (auto& interpolator : interpolators_) interpolator->ReadNextRecord();
  MeteoInterpolator& p = *interpolators_[0];
  ASSERT_TRUE(p.GetStationFile(0).uniform);
  interpolators_[1]->ComputeElevationRegression(0);
  p.ComputeElevationRegression(0);
  correction_->CorrectStationValues();
  // 5 (1.05 + 0.01 * 0) and 5 * 1.2.
  EXPECT_DOUBLE_EQ(p.GetStationValues()[1], 5.25);
  EXPECT_DOUBLE_EQ(p.GetStationValues()[2], 6);
  EXPECT_FALSE(p.GetStationFile(0).uniform);
}

}  // namespace
}  // namespace hydmo::test
