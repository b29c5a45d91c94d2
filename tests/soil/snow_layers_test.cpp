// The kernels of the snow layers on a soil column: the cell's set-up of its levels, the
// drainage, compaction and merging of the layers, and the surface temperature under snow.
#include "soil/snow_layers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>

#include "config/soil_table.h"
#include "core/diagnostics.h"
#include "test_util.h"

namespace hydmo::test {
namespace {

constexpr double kNo = kNoSnowValue;

// A snow type of three layers of 0.1 m, porosity 0.9, α 10, n 2 (m 0.5) and the dry density.
SoilRecord* SnowTypes(DiagnosticsStream& diag, double dryDensity) {
  std::istringstream in(
      "1\n1 snow {\n  method = MultipleHorizons;\n  layers = 3;\n  ksat = 1e-4;\n"
      "  theta_sat = 0.9;\n  theta_res = 0.02;\n  alpha = 10;\n  Par_n = 2;\n"
      "  thickness = 0.1;\n  DryDensity = " +
      std::to_string(dryDensity) + ";\n}\n");
  return ReadSnowTypeTable(diag, LinesOf(in));
}

// One snow level: its water and the column's values at it.
struct Level {
  double solid = 0, liquid = 0, dz = kNo, theta = kNo, share = 0, temperature = kNo, density = kNo;
};
// A layer of solid and liquid water (mm) over dz at temperature t: θ and the density are
// its water over its thickness, SE its liquid share.
Level Layer(double solid, double liquid, double dz, double t) {
  const double theta = (solid + liquid) * 0.001 / dz;
  return {solid, liquid, dz, theta, liquid / (solid + liquid), t, theta};
}
const Level kMissing{};

// Levels 0..3 of a cell with soil layer 1 below (element 4) and the views of them.
struct Cell {
  explicit Cell(const std::array<Level, 4>& levels) {
    for (int i = 0; i <= 3; ++i) {
      const Level& l = levels[static_cast<std::size_t>(i)];
      solid[i] = l.solid;
      liquid[i] = l.liquid;
      dz[i] = l.dz;
      theta[i] = l.theta;
      share[i] = l.share;
      temperature[i] = l.temperature;
      density[i] = l.density;
      thetaS[i] = 0.9;
    }
    v.n = 3;
    v.solid = solid;
    v.liquid = liquid;
    v.density = density;
    v.theta = theta;
    v.thetaS = thetaS;
    v.dz = dz;
    v.share = share;
    v.temperature = temperature;
  }
  void Expect(int i, const Level& e) const {
    SCOPED_TRACE("level " + std::to_string(i));
    EXPECT_NEAR(solid[i], e.solid, 1e-9);
    EXPECT_NEAR(liquid[i], e.liquid, 1e-9);
    EXPECT_NEAR(dz[i], e.dz, 1e-9);
    EXPECT_NEAR(theta[i], e.theta, 1e-9);
    if (e.theta >= 0) {
      EXPECT_NEAR(share[i], e.share, 1e-9);
    }
    EXPECT_NEAR(temperature[i], e.temperature, 1e-9);
    EXPECT_NEAR(density[i], e.density, 1e-9);
  }
  double solid[5] = {}, liquid[5] = {}, dz[5] = {}, theta[5] = {}, share[5] = {},
         temperature[5] = {0, 0, 0, 0, 3}, density[5] = {}, thetaS[5] = {};
  SnowLevels v;
};

class SnowLayerKernels : public DiagnosticsTest {
 protected:
  void TearDown() override {
    for (SoilRecord*& t : types_) DeleteSoilRecords(t);
    DiagnosticsTest::TearDown();
  }
  // Snow type 1 of the dry density, with its freezing curves (dTModFactor 1.22).
  const SoilRecord& Type(double dryDensity) {
    types_.push_back(SnowTypes(*diag_, dryDensity));
    SoilRecord& t = types_.back()[1];
    for (int i = 1; i <= 3; ++i) t.BuildFreezingCurve(i, 1.22);
    return t;
  }
  std::vector<SoilRecord*> types_;
};

TEST_F(SnowLayerKernels, SetUpTakesMissingValuesAndFindsTheTop) {
  const SoilRecord& type = Type(100);  // 0.1 of water's density
  // Level 2: neither density nor thickness; level 3 with both and a temperature; level 1
  // without solid snow.
  Cell cell({kMissing, Level{0, 1, 0.5, 0.4, 0, 4, 0.3}, Level{10, 2, kNo, kNo, 0, kNo, kNo},
             Level{5, 0, kNo, kNo, 0, -2, 0.25}});
  double thickness[4] = {kNo, 0.5, kNo, 0.04};
  EXPECT_EQ(SetUpSnowLevels(type, cell.v, thickness), 2);
  // Level 1 is no layer although it holds liquid water.
  cell.Expect(1, Level{0, 1, kNo, kNo, 0, kNo, kNo});
  EXPECT_EQ(thickness[1], kNo);
  // Level 2: density 100 · 0.001; thickness 12 mm · 0.001 / 0.1 = 0.12 m; θ 0.1; the
  // temperature of level 3.
  cell.Expect(2, Level{10, 2, 0.12, 0.1, 0, -2, 0.1});
  EXPECT_NEAR(thickness[2], 0.12, 1e-12);
  // Level 3: 5 mm over 0.04 m.
  cell.Expect(3, Level{5, 0, 0.04, 0.125, 0, -2, 0.25});
  EXPECT_EQ(ContiguousSnowLevels(3, cell.solid), 2);

  // Above 0 °C the soil's temperature is not taken; without snow at level 3 there is no
  // pack on the soil.
  Cell warm({kMissing, kMissing, kMissing, Level{5, 0, kNo, kNo, 0, kNo, 0.25}});
  double thick[4] = {kNo, kNo, kNo, 0.05};
  EXPECT_EQ(SetUpSnowLevels(type, warm.v, thick), 3);
  EXPECT_EQ(warm.temperature[3], 0);
  const double gap[4] = {0, 0, 5, 0};
  EXPECT_EQ(ContiguousSnowLevels(3, gap), 0);
}

struct DrainCase {
  const char* what;
  double dryDensity;
  std::array<Level, 4> before;
  double drained;
  std::array<Level, 4> after;
};

TEST_F(SnowLayerKernels, DrainageCompactionAndMerging) {
  // −1/(α · 1.22 · SE) · (1 − SE) with m·n = 1 at SE = 2/22: −(1/12.2) · 10.
  const double frozen = -10 / 12.2;
  // Merging 8 mm of solid at −2 °C into 40 mm of solid and 2 mm of liquid at −4 °C.
  const double wBelow = 2090 * 8.0, wAbove = 4187 * 2.0 + 2090 * 40.0;
  const double mergedT = (wBelow * -2 + wAbove * -4) / (wBelow + wAbove);
  const DrainCase cases[] = {
      // The layer keeps no water: 0.04 + 0.5 mm drain.
      {"0.04 mm of solid vanishes, it and its 0.5 mm of liquid drain, the layer above moves down",
       100,
       {kMissing, kMissing, Layer(20, 1, 0.1, -3), Layer(0.04, 0.5, 0.01, -1)},
       0.54,
       {kMissing, kMissing, kMissing, Layer(20, 1, 0.1, -3)}},
      // 20 mm of solid hold 2 mm of 5: 3 drain, the layer shrinks by 22/25 to 0.088 m.
      {"holding capacity",
       100,
       {kMissing, kMissing, kMissing, Layer(20, 5, 0.1, -1)},
       3,
       {kMissing, kMissing, kMissing, Level{20, 2, 0.088, 0.25, 1.0 / 11, frozen, 0.25}}},
      // 0.9 · 0.017 m · 1000 − 15 mm = 0.3 mm of pore room for 1.4 mm of liquid.
      {"pore room",
       100,
       {kMissing, kMissing, kMissing, Layer(15, 1.4, 0.017, -1)},
       1.1,
       {kMissing, kMissing, kMissing, Level{15, 0.3, 0.017, 0.9, 1.4 / 16.4, -1, 0.9}}},
      // 15 mm of solid water in 0.01 m: no pore room, and the layer widens to the 0.015 m
      // its water takes at the density of water, keeping all of it.
      {"a layer thinner than its solid water keeps the water",
       100,
       {kMissing, kMissing, kMissing, Layer(15, 0, 0.01, -1)},
       0,
       {kMissing, kMissing, kMissing, Level{15, 0, 0.015, 1, 0, -1, 1}}},
      // 22.5 mm at θs in 0.025 m, half of it melted (SE 0.5) from 20 mm of solid: the layer
      // shrinks by 11.25/20 to 0.0140625 m, 10.125 mm beyond the 1.125 mm held drain and
      // it shrinks by 12.375/22.5 to 0.00773 m, too thin for its 11.25 mm of solid: the
      // 1.125 mm held drain for want of pore room, and the layer keeps its solid water
      // in 0.01125 m.
      {"a melted layer shrunk below its solid water keeps the solid water",
       100,
       {kMissing, kMissing, kMissing, Level{20, 2.5, 0.025, 0.9, 0.5, -0.5, 0.9}},
       11.25,
       {kMissing, kMissing, kMissing, Level{11.25, 0, 0.01125, 1, 1.0 / 11, frozen, 1}}},
      // Density 0.2 under a wet layer, below 0.8 · 0.4: 20 mm at 0.4 take 0.05 m.
      {"compaction to the dry density",
       400,
       {kMissing, kMissing, Layer(40, 0, 0.1, -4), Layer(20, 0, 0.1, -2)},
       0,
       {kMissing, kMissing, Layer(40, 0, 0.1, -4), Level{20, 0, 0.05, 0.4, 0, -2, 0.4}}},
      // 8 mm compact to 0.02 m, below 0.25 · 0.1 m: merged with the layer above into 50 mm
      // over 0.12 m.
      {"merging below a quarter of the nominal thickness",
       400,
       {kMissing, kMissing, Layer(40, 2, 0.1, -4), Layer(8, 0, 0.1, -2)},
       0,
       {kMissing, kMissing, kMissing, Level{48, 2, 0.12, 0.05 / 0.12, 0.04, mergedT, 0.05 / 0.12}}},
      // Level 2 vanishes; level 1 (0.3 m) moves down and is re-split: the nominal 0.1 m
      // with a third of its water go back to level 1.
      {"the levels above move down and the uppermost is re-split",
       100,
       {kMissing, Layer(30, 0, 0.3, -5), Layer(0.03, 0.2, 0.01, -3), Layer(20, 0, 0.1, -1)},
       0.23,
       {kMissing, Layer(10, 0, 0.1, -5), Layer(20, 0, 0.2, -5), Layer(20, 0, 0.1, -1)}},
  };
  for (const DrainCase& t : cases) {
    SCOPED_TRACE(t.what);
    SnowDrainageSettings s;
    s.type = &Type(t.dryDensity);
    s.holdingCapacity = 0.1;
    s.freezingFactor = 1.22;
    s.waterHeatCapacity = 4187;
    s.iceHeatCapacity = 2090;
    Cell cell(t.before);
    EXPECT_NEAR(DrainSnowLayers(s, cell.v), t.drained, 1e-9);
    for (int i = 1; i <= 3; ++i) cell.Expect(i, t.after[static_cast<std::size_t>(i)]);
  }
}

struct SurfaceCase {
  const char* what;
  double energy;
  bool hasSurface;
  double kelvin;
  int top;
  double temperature, nFactor, energyAfter;
};

TEST_F(SnowLayerKernels, SurfaceTemperatureUnderSnow) {
  // Level 2: 10 mm of solid at −4 °C; level 3 (on the soil): 20 mm of solid and 2 mm of
  // liquid for the weights, θ 0.3 over 0.1 m with SE 0.1 for the single layer, at −1 °C.
  Cell cell({kMissing, kMissing, Level{10, 0, 0.1, 0.1, 0, -4, 0.1},
             Level{20, 2, 0.1, 0.3, 0.1, -1, 0.3}});
  double lambdaStorage[7] = {0, 0, 0.4, 0.5, 1, 1, 1};  // column indices −3..3
  const double* lambda = lambdaStorage + 3;
  // One layer of 30 mm (3 mm liquid) at −1 °C in 60 min takes
  // 5625/60 · 3 + (0.9 · 30 · 69.78333/60 + 35/60 · 3) · 1 = 314.4025.
  const double takes = 5625.0 / 60 * 3 + (0.9 * 30 * 69.78333333333333 / 60 + 35.0 / 60 * 3);
  // Two layers: T_m weighted by 2090 · solid + 4187 · liquid, over 0.2 m with λ 0.4.
  const double w1 = 2090 * 10.0, w2 = 2090 * 20.0 + 4187 * 2.0;
  const double twoLayers = (w1 * -4 + w2 * -1) / (w1 + w2);
  const SurfaceCase cases[] = {
      {"E 0, snow surface at −5 °C", 0, true, 268.16, -1, -5, 0.7, 0},
      {"E 0, a cold surface stops at the air − 13", 0, true, 250, -1, -13, 0.7, 0},
      {"E 0, a surface at melting: the uppermost layer", 0, true, 273.5, -1, -1, 1, 0},
      {"E 0 without a snow surface: the uppermost layer", 0, false, 0, -1, -1, 1, 0},
      {"E below 0: the uppermost layer", -5, true, 260, -2, -4, 1, -5},
      // 0.5/0.5 · 100 · 0.1 − 1 = 9.
      {"E 100 in one layer", 100, true, 260, -1, 9, 0.9, 100},
      // Cut to 314.4025: 0.5/0.5 · 314.4 · 0.1 − 1 = 30.4, at most the air + 13.
      {"E 400 above what one layer takes", 400, true, 260, -1, 13, 0.9, takes},
      // From a pack at −5 °C: 0.5/0.5 · 1 · 0.1 − 5 is negative.
      {"E 1 below 0 °C gives 0", 1, true, 260, -1, 0, 0.9, 1},
      {"E 50 in two layers", 50, true, 260, -2, 0.5 / 0.4 * 50 * 0.2 + twoLayers, 0.9, 50},
  };
  for (const SurfaceCase& t : cases) {
    SCOPED_TRACE(t.what);
    SnowSurfaceInput in;
    in.energy = t.energy;
    in.hasSurfaceTemperature = t.hasSurface;
    in.surfaceKelvin = t.kelvin;
    in.airTemperature = 0;
    in.stepMinutes = 60;
    in.nFactorFreezing = 0.7;
    in.nFactorThawing = 0.9;
    double* packTemperature = &cell.temperature[3];
    const double keep = *packTemperature;
    // The single-layer case with 1 W/m² starts from a pack at −5 °C: 0.1 − 5 < 0.
    if (t.energy == 1) *packTemperature = -5;
    const SnowSurface s = SurfaceTemperatureUnderSnow(in, t.top, cell.v, lambda);
    *packTemperature = keep;
    EXPECT_NEAR(s.temperature, t.temperature, 1e-9);
    EXPECT_EQ(s.nFactor, t.nFactor);
    EXPECT_NEAR(s.energy, t.energyAfter, 1e-9);
  }
}

}  // namespace
}  // namespace hydmo::test
