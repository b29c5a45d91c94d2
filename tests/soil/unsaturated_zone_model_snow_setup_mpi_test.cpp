// The snow-layer stacks of a read start (readgrid 1 and 3) on 1, 2 and 3 processes: every
// process reads its own rows, in the order of the registration, and a stack of another
// level count ends every process with 13.
#include <vector>

#include "core/exit_code.h"
#include "snow_setup_fixture.h"
#include "soil_grids_processes_fixture.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;

class SnowColdStart : public SoilGridsProcesses,
                      public ::testing::WithParamInterface<const char*> {};

// Readgrid 0 and 2 (and any flag but 1 and 3) start the snow layers cold, from the snow
// type of SnowSections: two layers of 0.1 m (layer 0 repeats layer 1), theta_res
// 0.02.
TEST_P(SnowColdStart, StacksInTheirOrder) {
  auto lines = ModelSectionLines();
  lines[88] = std::string(GetParam()) + "  readgrid";
  if (rank_ == 0) WriteInputGrid("grid7.asc", -0.5);
  ASSERT_EQ(BuildAll(lines, SnowSections()), 0) << Console();
  const std::vector<std::string> names = RegisteredNames();
  ASSERT_GE(names.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(names.end() - 10, names.end()),
            (std::vector<std::string>{"geodetic_height_Snow", "theta_Snow", "hydraulic_heads_Snow",
                                      "SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid",
                                      "SnowLayerThickness", "SnowDensity", "upperIndexSnow",
                                      "Temperature_Stack_Snow", "q_down_Snow"}));
  EXPECT_TRUE(model_->GetSnowLayers().initialiseIndex);
  StackMatrix z = Stack("geodetic_height_Snow");
  StackMatrix theta = Stack("theta_Snow");
  StackMatrix h = Stack("hydraulic_heads_Snow");
  GridMatrix upper = Grid("upperIndexSnow");
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      if (!Own(r, c) && c < kCols) continue;
      if (c == kCols && r != (rank_ == 0 ? 1 : 2)) continue;
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      if (c == kCols) {
        // Outside the zones: nodata at every level.
        for (const char* name : {"geodetic_height_Snow", "theta_Snow", "hydraulic_heads_Snow",
                                 "SnowWaterEquivalentSolid", "q_down_Snow"})
          for (int k = 0; k <= 2; ++k) EXPECT_EQ(Stack(name)[r][c][k], kNodata) << name;
        EXPECT_EQ(upper[r][c], kNodata);
        continue;
      }
      // The surface is the elevation, the zone code of the cell; up by 0.1 (layer 1 of
      // the type) and 0.1 again (layer 0, which repeats layer 1).
      const double surface = zones_[r][c];
      EXPECT_DOUBLE_EQ(z[r][c][2], surface);
      EXPECT_DOUBLE_EQ(z[r][c][1], surface + 0.1);
      EXPECT_DOUBLE_EQ(z[r][c][0], surface + 0.2);
      EXPECT_EQ(theta[r][c][1], 0.02);
      EXPECT_EQ(theta[r][c][2], 0.02);
      // Equal suction in both layers: the heads differ by the distance of the middles
      // (0.1 m), level 0 lies half of layer 1 above level 1.
      EXPECT_NEAR(h[r][c][1] - h[r][c][2], 0.1, 1e-12);
      EXPECT_NEAR(h[r][c][0] - h[r][c][1], 0.05, 1e-12);
      EXPECT_LT(h[r][c][2], surface + 0.05);
      for (int k = 0; k <= 2; ++k) {
        EXPECT_EQ(Stack("SnowWaterEquivalentSolid")[r][c][k], 0);
        EXPECT_EQ(Stack("SnowWaterEquivalentLiquid")[r][c][k], 0);
        EXPECT_EQ(Stack("SnowLayerThickness")[r][c][k], kNodata);
        EXPECT_EQ(Stack("SnowDensity")[r][c][k], kNodata);
        EXPECT_EQ(Stack("Temperature_Stack_Snow")[r][c][k], kNodata);
        EXPECT_EQ(Stack("q_down_Snow")[r][c][k], 0);
      }
      EXPECT_EQ(upper[r][c], 2);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Readgrid0And2, SnowColdStart, ::testing::Values("0", "2"));

class SnowReadStart : public SoilGridsProcesses {
 protected:
  // The soil state (three layers) and every snow stack of levels 0..2 under the names of
  // SnowLines: theta of snow with thetaLevels, the solid snow with solidLevels.
  void WriteSnowState(int thetaLevels = 2, int solidLevels = 2) {
    if (rank_ != 0) return;
    WriteStateFiles(3);
    WriteInputStack("temper.stack", 3, 2);
    WriteInputStack("thetasnow.stack", thetaLevels, 0.25);
    WriteInputStack("hgeosnow.stack", 2, 7);
    WriteInputStack("hhsnow.stack", 2, 6);
    WriteInputStack("swes.stack", solidLevels, 12);
    WriteInputStack("swel.stack", 2, 1);
    WriteInputStack("thicksnow.stack", 2, 0.1);
    WriteInputStack("denssnow.stack", 2, 0.3);
    WriteInputStack("tsnow.stack", 2, -4);
    WriteInputGrid("upper.asc", 1);
  }
  int BuildRead(const char* flag) {
    auto lines = ModelSectionLines();
    lines[88] = std::string(flag) + "  readgrid";
    return BuildAll(lines, SnowSections());
  }
};

class SnowReadFlags : public SnowReadStart, public ::testing::WithParamInterface<const char*> {};

TEST_P(SnowReadFlags, ReadsEveryStackInItsOrder) {
  WriteSnowState();
  ASSERT_EQ(BuildRead(GetParam()), 0) << Console();
  const std::vector<std::string> names = RegisteredNames();
  const std::vector<std::string> snow = {"theta_Snow",
                                         "geodetic_height_Snow",
                                         "hydraulic_heads_Snow",
                                         "SnowWaterEquivalentSolid",
                                         "SnowWaterEquivalentLiquid",
                                         "SnowLayerThickness",
                                         "SnowDensity",
                                         "upperIndexSnow",
                                         "Temperature_Stack_Snow",
                                         "q_down_Snow"};
  // The snow grids are the last the soil model registers.
  ASSERT_GE(names.size(), snow.size());
  EXPECT_EQ(std::vector<std::string>(names.end() - 10, names.end()), snow);
  EXPECT_FALSE(model_->GetSnowLayers().initialiseIndex);
  const struct {
    const char* name;
    double value;
  } read[] = {{"theta_Snow", 0.25},
              {"geodetic_height_Snow", 7},
              {"hydraulic_heads_Snow", 6},
              {"SnowWaterEquivalentSolid", 12},
              {"SnowWaterEquivalentLiquid", 1},
              {"SnowLayerThickness", 0.1},
              {"SnowDensity", 0.3},
              {"Temperature_Stack_Snow", -4}};
  GridMatrix upper = Grid("upperIndexSnow");
  StackMatrix flux = Stack("q_down_Snow");
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c < kCols; ++c) {
      if (!Own(r, c)) continue;
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      for (const auto& s : read)
        for (int k = 0; k <= 2; ++k) EXPECT_EQ(Stack(s.name)[r][c][k], s.value) << s.name;
      EXPECT_EQ(upper[r][c], 1);
      for (int k = 0; k <= 2; ++k) EXPECT_EQ(flux[r][c][k], 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Readgrid1And3, SnowReadFlags, ::testing::Values("1", "3"));

TEST_F(SnowReadStart, TheFirstStackOfAnotherLevelCountIs13) {
  WriteSnowState(3, 2);
  EXPECT_EQ(BuildRead("1"), exit_codes::kStackLevels);
  if (rank_ == 0) {
    EXPECT_THAT(Console(), HasSubstr("wrong number of snow levels in stack thetasnow.stack "
                                     "(there are 3 level, it must be 2"));
  }
}

TEST_F(SnowReadStart, AnotherStackOfAnotherLevelCountIs13) {
  WriteSnowState(2, 1);
  EXPECT_EQ(BuildRead("1"), exit_codes::kStackLevels);
  if (rank_ == 0) {
    EXPECT_THAT(Console(), HasSubstr("wrong number of levels in stack swes.stack "
                                     "(there are 1 level, it must be 2"));
  }
}

// A value of a snow-layer stack or of the soil temperatures beyond its bound, in a cell of
// any process, ends the set-up with 22 naming the stack, the level, the cell and the value;
// the values of an empty snow layer may be nodata. The surface lies at the cell's zone
// code (1 to 8).
TEST_F(SnowReadStart, StacksBeyondTheirBoundsAre22) {
  const struct {
    const char* name;
    const char* file;
    int levels;
    double kept;
    int row, column, level;
    double value;
    std::string message;  // empty: read
  } cases[] = {
      {"negative solid water", "swes.stack", 2, 12, 2, 2, 1, -1,
       "state stack swes.stack holds -1 at level 1 of row 2, column 2, below 0"},
      {"liquid water of 1e30 mm", "swel.stack", 2, 1, 1, 3, 0, 1e30,
       "state stack swel.stack holds 1e+30 at level 0 of row 1, column 3, above 1e+07"},
      {"water content above 1", "thetasnow.stack", 2, 0.25, 2, 4, 2, 1.5,
       "state stack thetasnow.stack holds 1.5 at level 2 of row 2, column 4, above 1"},
      {"snow at 200 degrees", "tsnow.stack", 2, -4, 1, 1, 1, 200,
       "state stack tsnow.stack holds 200 at level 1 of row 1, column 1, above 100"},
      {"snow head far above the surface", "hhsnow.stack", 2, 6, 2, 1, 0, 2e5,
       "state stack hhsnow.stack holds 200000 at level 0 of row 2, column 1, above 100005"},
      {"soil at -150 degrees", "temper.stack", 3, 2, 2, 3, 3, -150,
       "state stack temper.stack holds -150 at level 3 of row 2, column 3, below -100"},
      {"an empty layer's temperature", "tsnow.stack", 2, -4, 2, 2, 1, kNodata, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSnowState();
    if (rank_ == 0) {
      WriteInputStack(c.file, c.levels, [&](int r, int col, int l) {
        return r == c.row && col == c.column && l == c.level ? c.value : c.kept;
      });
    }
    console_.str("");
    const int error = BuildRead("1");
    if (c.message.empty()) {
      EXPECT_EQ(error, 0) << Console();
    } else {
      EXPECT_EQ(error, exit_codes::kGridValue);
      if (rank_ == 0) ExpectFatal(c.message);
    }
    ResetRun();
  }
}

}  // namespace
}  // namespace hydmo::test
