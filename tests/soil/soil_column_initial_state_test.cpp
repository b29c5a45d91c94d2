// The start of one soil column: boundaries, cold-start water contents and heads, the
// groundwater table, the drain layer, the start report sums and the control-point headers.
#include "soil/soil_column_initial_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

#include "config/soil_table.h"
#include "soil_column_fixture.h"
#include "test_util.h"

namespace hydmo::test {
namespace {

struct RecordDeleter {
  void operator()(SoilRecord* r) const { DeleteSoilRecords(r); }
};

class SoilColumnStart : public DiagnosticsTest {
 protected:
  // One soil type of n layers of thickness dz (van Genuchten soil vg).
  SoilRecord& Soil(int n, double dz) {
    std::istringstream in(ColumnSoilBlock(vg_, n, dz));
    table_.reset(ReadSoilTable(*diag_, in));
    n_ = n;
    z_.assign(static_cast<std::size_t>(n) + 1, 0);
    theta_.assign(static_cast<std::size_t>(n) + 1, 0);
    heads_.assign(static_cast<std::size_t>(n) + 1, 0);
    ComputeLayerBoundaries(surface_, table_.get()[1].GetThickness(), n, z_.data());
    return table_.get()[1];
  }
  double Mid(int k) const {
    return (z_[static_cast<std::size_t>(k) - 1] + z_[static_cast<std::size_t>(k)]) / 2;
  }

  VanGenuchtenSoil vg_;
  double surface_ = 0;
  int n_ = 0;
  std::unique_ptr<SoilRecord, RecordDeleter> table_;
  std::vector<double> z_, theta_, heads_;
};

TEST_F(SoilColumnStart, BoundariesGoDownByTheThicknesses) {
  surface_ = 500;
  Soil(3, 0.25);
  // 500, 500 − 0.25, 500 − 0.5, 500 − 0.75.
  EXPECT_DOUBLE_EQ(z_[0], 500);
  EXPECT_DOUBLE_EQ(z_[1], 499.75);
  EXPECT_DOUBLE_EQ(z_[2], 499.5);
  EXPECT_DOUBLE_EQ(z_[3], 499.25);
}

TEST(UnsaturatedLayers, FromTheDivisorWithinTheProfile) {
  const struct {
    int n;
    double divisor;
    int expected;
  } cases[] = {
      {10, 3, 4},    // ⌊9 / 3⌋ + 1
      {10, 2, 5},    // ⌊9 / 2⌋ + 1
      {10, 20, 1},   // ⌊0.45⌋ + 1
      {10, 1, 9},    // ⌊9⌋ + 1 = 10, limited to N − 1
      {10, 0.5, 9},  // 19, limited to N − 1
      {1, 3, 0},     // one layer: the table lies in it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " / " + std::to_string(c.divisor));
    EXPECT_EQ(UnsaturatedLayersFromDivisor(c.n, c.divisor), c.expected);
  }
}

TEST_F(SoilColumnStart, UnsaturatedLayersFromATableDepth) {
  Soil(5, 0.2);  // bottoms at 0.2, 0.4, 0.6, 0.8, 1.0 m below the surface of 0
  const struct {
    double depth;
    int expected;
    bool clamped;
  } cases[] = {
      {0.05, 0, false},  // inside layer 1
      {0.2, 0, false},   // at the bottom of layer 1: z0 − z1 ≥ d
      {0.25, 1, false},  // in layer 2: the smallest k with z0 − z[k + 1] ≥ d is 1
      {0.7, 3, false},   // in layer 4
      {1.0, 4, true},    // at the bottom of the profile: the last layer
      {3.0, 4, true},    // below it: clamped into the last layer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    bool clamped = !c.clamped;
    EXPECT_EQ(UnsaturatedLayersFromTableDepth(z_.data(), n_, c.depth, clamped), c.expected);
    EXPECT_EQ(clamped, c.clamped);
  }
}

// Ten layers of 0.2 m and "ini_gw_level" 3: four unsaturated layers over a table at the
// midpoint of layer 5, which lies at the top of layer 5 in the table search.
TEST_F(SoilColumnStart, ColdStartOfTenLayersWithDivisorThree) {
  surface_ = 500;
  const SoilRecord& soil = Soil(10, 0.2);
  const int u = UnsaturatedLayersFromDivisor(10, 3);
  ASSERT_EQ(u, 4);
  ColdStartWaterContents(soil, 10, z_.data(), u, theta_.data());
  EXPECT_EQ(theta_[0], vg_.thetaS);
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    // Height above the midpoint of layer 5: (5 − k) · 0.2 m.
    const double height = (5 - k) * 0.2;
    EXPECT_NEAR(theta_[static_cast<std::size_t>(k)], vg_.Theta(height), 0.005);
    EXPECT_LT(theta_[static_cast<std::size_t>(k)], vg_.thetaS);
  }
  for (int k = 5; k <= 10; ++k) EXPECT_EQ(theta_[static_cast<std::size_t>(k)], vg_.thetaS) << k;

  ComputeHydraulicHeads(soil, 10, z_.data(), theta_.data(), heads_.data());
  EXPECT_EQ(heads_[0], 500);
  // Saturated layers have no suction: the head is the midpoint. The layers above are
  // in equilibrium: midpoint − height above the midpoint of layer 5 = that midpoint.
  for (int k = 5; k <= 10; ++k) EXPECT_DOUBLE_EQ(heads_[static_cast<std::size_t>(k)], Mid(k)) << k;
  for (int k = 1; k <= 4; ++k) EXPECT_NEAR(heads_[static_cast<std::size_t>(k)], Mid(5), 0.02) << k;

  const GroundwaterTable t = FindGroundwaterTable(soil, 10, z_.data(), theta_.data(), false, 0);
  EXPECT_EQ(t.level, 5);
  EXPECT_DOUBLE_EQ(t.distance, z_[4] - z_[0]);  // −0.8 m
  EXPECT_EQ(t.thetaAbove, theta_[4]);
}

TEST_F(SoilColumnStart, TableReadInsideTheFirstLayerSaturatesEveryLayer) {
  const SoilRecord& soil = Soil(4, 0.1);
  bool clamped = true;
  const int u = UnsaturatedLayersFromTableDepth(z_.data(), 4, 0.05, clamped);
  ASSERT_EQ(u, 0);
  ColdStartWaterContents(soil, 4, z_.data(), u, theta_.data());
  for (int k = 0; k <= 4; ++k) EXPECT_EQ(theta_[static_cast<std::size_t>(k)], vg_.thetaS) << k;
  // The read distance stays; the saturated run reaches layer 1.
  const GroundwaterTable t = FindGroundwaterTable(soil, 4, z_.data(), theta_.data(), true, -0.05);
  EXPECT_EQ(t.level, 1);
  EXPECT_EQ(t.distance, -0.05);
  EXPECT_EQ(t.thetaAbove, vg_.thetaS);
}

TEST_F(SoilColumnStart, TableSearchOverSaturatedRuns) {
  SoilRecord& soil = Soil(6, 0.2);
  const double s = vg_.thetaS;
  struct Case {
    const char* name;
    std::vector<double> theta;  // layers 0..6
    double porosity5;           // "theta_sat" of layer 5
    int level;
    double distance;  // m
    double thetaAbove;
  } cases[] = {
      // Nothing saturated above the last layer, equal porosities: no table, bottom of layer 6.
      {"Dry", {s, 0.2, 0.2, 0.2, 0.2, 0.2, s}, s, 0, -1.2, 0.2},
      // The scan passes the dry layer 5 (same porosity as the wet layer 6) and finds the
      // run of layers 3 and 4: the table at the top of layer 3.
      {"RunAboveADryLayer", {s, 0.2, 0.25, s, s, 0.2, s}, s, 3, -0.4, 0.25},
      // Layer 5 of another porosity ends the search before the run.
      {"OtherPorosityEndsTheSearch", {s, 0.2, 0.25, s, s, 0.2, s}, 0.40, 0, -1.2, 0.2},
      // 0.9995 · θs is not yet saturated.
      {"JustBelowSaturation", {s, 0.2, 0.2, 0.2, 0.2, 0.9995 * s, s}, s, 0, -1.2, 0.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    soil.theta_sat[5] = c.porosity5;
    const GroundwaterTable t = FindGroundwaterTable(soil, 6, z_.data(), c.theta.data(), false, 0);
    EXPECT_EQ(t.level, c.level);
    EXPECT_NEAR(t.distance, c.distance, 1e-12);
    EXPECT_EQ(t.thetaAbove, c.thetaAbove);
  }
}

TEST_F(SoilColumnStart, DrainLayer) {
  Soil(5, 0.2);  // bottoms at 0.2 .. 1.0 m
  const struct {
    double depth;
    int layer;
    bool below;
  } cases[] = {
      {0.005, 0, false},  // 0.005 − 0.01 ≤ 0
      {0.01, 0, false},   // exactly 0
      {0.21, 1, false},   // 0.2 m: the bottom of layer 1
      {0.5, 3, false},    // 0.49 m: layer 3 reaches 0.6 m
      {1.01, 5, false},   // 1.0 m: the last layer
      {1.5, 0, true},     // 1.49 m below a profile of 1 m: no drains in the column
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    bool below = !c.below;
    EXPECT_EQ(DrainageLayer(z_.data(), n_, c.depth, below), c.layer);
    EXPECT_EQ(below, c.below);
  }
}

TEST_F(SoilColumnStart, StartReportSumsAndLines) {
  const SoilRecord& soil = Soil(2, 0.5);
  const double theta[] = {0, 0.2, 0.3};  // 0.2 · 0.5 + 0.3 · 0.5 = 0.25 m of water
  const double saturated = 0.43;         // 0.43 · 1.0 m when glacierized
  const struct {
    double g, a;
    double u, gl, wu, wg;  // U, G, Wu, Wg of this one column
  } cases[] = {
      {0, 1, 0.25, 0, 1, 1},      {0.5, 2, 0.125, 0.215, 1.5, 1.5},  // (1 − g)·a + g, g·a + (1 − g)
      {1, 1, 0, saturated, 1, 1}, {1.5, 1, 0, saturated, 1, 1},  // clamped to 1
      {-0.2, 1, 0.25, 0, 1, 1},                                  // clamped to 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.g);
    SoilWaterSums s;
    AddColumnToSoilWaterSums(soil, 2, theta, c.g, c.a, s);
    EXPECT_NEAR(s.unglacierized, c.u, 1e-12);
    EXPECT_NEAR(s.glacierized, c.gl, 1e-12);
    EXPECT_NEAR(s.unglacierizedWeight, c.wu, 1e-12);
    EXPECT_NEAR(s.glacierizedWeight, c.wg, 1e-12);
  }
  EXPECT_DOUBLE_EQ(ColumnWaterMillimetres(soil, 2, theta), 250);

  // U = 0.5, G = 0.2, Wu = 2, Wg = 4: 0.25 + 0.05, 0.25 and 0.05.
  EXPECT_EQ(SoilWaterReportMeans(SoilWaterSums{0.5, 0.2, 2, 4}, "model-start"),
            "mean soil water content for all cells at model-start: 0.300000 m^3/m^2\n"
            "mean soil water content for unglacierized or only partly unglacierized cells at "
            "model-start: 0.250000 m^3/m^2\n"
            "mean soil water content for partly or completely glacierized cells at model-start: "
            "0.050000 m^3/m^2\n");
  // The same lines at the end of the run, so that the two sets compare directly.
  EXPECT_EQ(SoilWaterReportMeans(SoilWaterSums{0.5, 0.2, 2, 4}, "model-end"),
            "mean soil water content for all cells at model-end: 0.300000 m^3/m^2\n"
            "mean soil water content for unglacierized or only partly unglacierized cells at "
            "model-end: 0.250000 m^3/m^2\n"
            "mean soil water content for partly or completely glacierized cells at model-end: "
            "0.050000 m^3/m^2\n");
}

TEST(ProcessFlags, SixPartsInOrder) {
  const struct {
    bool ft, ir;
    int srf;
    bool dr, cl, po;
    const char* text;
  } cases[] = {
      {true, true, 1, true, true, true, "+ft,+ir,+srf1+dr,+cl,+po,"},
      {true, true, 2, true, true, true, "+ft,+ir,+srf2,+dr,+cl,+po,"},
      {false, false, 5, false, false, false, "+srf2,"},
      {false, true, 0, false, true, false, "+ir,+cl,"},
      {false, false, 0, false, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ProcessFlagsText(c.ft, c.ir, c.srf, c.dr, c.cl, c.po), c.text);
  }
}

TEST(ControlPointHeaders, LabelsOfEveryFile) {
  const struct {
    ControlPointFile file;
    const char* text;
  } cases[] = {
      {ControlPointFile::kTheta, "YY\tMM\tDD\tHH\ttheta[5][7][1]\t[2]\t[3]\t\n"},
      {ControlPointFile::kHhyd, "YY\tMM\tDD\tHH\thhyd[5][7][1]\t[2]\t[3]\t\n"},
      {ControlPointFile::kQbottom, "YY\tMM\tDD\tHH\tq_bottom[5][7][1]\t[2]\t[3]\t\n"},
      {ControlPointFile::kInterflow, "YY\tMM\tDD\tHH\tinterflow_per_layer[5][7][1]\t[2]\t[3]\t\n"},
      {ControlPointFile::kTemperature, "YY\tMM\tDD\tHH\ttemper[5][7][1]\t[2]\t[3]\t\n"},
      {ControlPointFile::kEtrDetail,
       "YY\tMM\tDD\tHH\tetr[5][7](etr[0] is evaporation from first layer)[0]\t[1]\t[2]\t[3]\t\n"},
      {ControlPointFile::kOtherdata,
       "YY\tMM\tDD\tHH\totherdata[5][7]QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL"
       "\tMACR\tQDRAIN\tACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE"
       "\tLAI_1\tVCF_1\tRSC_1\tRSI_1\tROOT_1\tZ0_1\tLAI_2\tVCF_2\tRSC_2\tRSI_2\tROOT_2\tZ0_2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ControlPointHeader(c.file, 5, 7, 3, 2), c.text);
  }
}

}  // namespace
}  // namespace hydmo::test
