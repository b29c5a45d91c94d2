// A run context for the silting-up model: 2 x 4 cells of the zones 1..8, an arable land
// use with tillage days 100 and 250 and a grass land use without, two soils, and the
// grids the model reads, registered as the other sub-models would.
//
//   zones        land use                       soil
//   1 2 3 4      arable arable grass  arable     sandy  thirds sandy  thirds
//   5 6 7 8      arable arable arable arable     thirds sandy  thirds sandy
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/land_use_table.h"
#include "config/soil_table.h"
#include "core/grid_table.h"
#include "core/mpi_services.h"
#include "core/sub_model.h"
#include "core/whole_grid_test.h"
#include "sub_model_context_builder.h"
#include "test_util.h"
#include "vertical/silting_up_model.h"

namespace hydmo::test {

inline const std::string kSiltingUpLandUses =
    "2 entries\n"
    "1 arable { method = VariableDayCount;\n"
    "  RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
    "  JulDays = 1, 120, 180, 250, 366;\n"
    "  Albedo = 0.2, 0.2, 0.2, 0.2, 0.2; rsc = 60, 60, 60, 60, 60; LAI = 1, 2, 4, 3, 1;\n"
    "  Z0 = 0.1, 0.1, 0.1, 0.1, 0.1; VCF = 0.5, 0.5, 0.5, 0.5, 0.5;\n"
    "  RootDepth = 0.2, 0.2, 0.2, 0.2, 0.2; AltDep = 0, 0, 0, 0, 0;\n"
    "  SR_ResidCovrg = 0.1, 0.1, 0.1, 0.1, 0.1; SoilTillage = 100, 250;\n"
    "}\n"
    "2 grass { method = VariableDayCount;\n"
    "  RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
    "  JulDays = 1, 120, 180, 250, 366;\n"
    "  Albedo = 0.2, 0.2, 0.2, 0.2, 0.2; rsc = 60, 60, 60, 60, 60; LAI = 1, 2, 4, 3, 1;\n"
    "  Z0 = 0.1, 0.1, 0.1, 0.1, 0.1; VCF = 0.5, 0.5, 0.5, 0.5, 0.5;\n"
    "  RootDepth = 0.2, 0.2, 0.2, 0.2, 0.2; AltDep = 0, 0, 0, 0, 0;\n"
    "}\n";

// The section up to the zone lines: switch, time step, method line, statistics and grids.
inline std::string SiltingUpHead(const std::string& methodLine, int timeStep = 60) {
  return "[SiltingUpModel]\n1   switch\n" + std::to_string(timeStep) + "   time step\n" +
         methodLine +
         "\nsdisp.sta 1001   statistics SDISP\n"
         "qdsu.sta 1001   statistics QDSU\n"
         "sdisp 0\n0\nrainpause 0\n0\nekin 0\n0\ntsbb 0\n0\nqdsu 0\n0\n";
}
inline const std::string kSiltingUpZones = "1 8   zone codes\n0.5 2   minimum rain pause\n0\n";
inline const std::string kSiltingUpMethod2 = SiltingUpHead("2   method") + kSiltingUpZones +
                                             "65\n12.2\n0.52\n-0.64\n0.013\n-1.03\n0.7\n-0.19\n";
// The default formula as user expressions.
inline const std::string kSiltingUpMethod3 =
    SiltingUpHead("3   method") + kSiltingUpZones +
    "SiltingUpExpressions\n{\n"
    "  X = 1; Y = 2;\n"
    "  Z = 0.013*(100*L)^(-1.03)*K^0.7*O^(-0.19);\n"
    "  W = (P>0.05)*((P<76.2)*(11.89+8.73*LOG10(P+(P<=0.05)))+(P>=76.2)*28.33);\n"
    "  V = (12.2*K^0.52*(100*L)^(-0.64)+(65-12.2*K^0.52*(100*L)^(-0.64))*EXP(-Q*Z))*R/60;\n"
    "}\n";

class SiltingUpFixture : public WholeGridTest<2, 4> {
 protected:
  static constexpr double kNodata = -9999;

  void SetUp() override {
    DiagnosticsTest::SetUp();
    std::istringstream landUses(kSiltingUpLandUses);
    landUseTable_ = ReadLandUseEntries(*diag_, landUses, 2);
    soils_.resize(3);
    soils_[0].code = 2;
    soils_[1].code = 1;
    soils_[2].code = 2;
    soils_[2].grainSizeFractions = {0.7, 0.2, 0.1, 0, 0, 0, 0};

    zoneIndex_.assign(9, 0);
    zoneRecords_.resize(9);
    for (int z = 1; z <= 8; ++z) {
      zoneIndex_[static_cast<std::size_t>(z)] = z;
      zoneRecords_[static_cast<std::size_t>(z)].zoneCode = z;
      zoneRecords_[static_cast<std::size_t>(z)].relativeArea = 1.0 / 8;
    }
    zones_ = Grid([](int r, int c) { return 4.0 * (r - 1) + c; });
    Register(1, "zonegrid", zones_);
    Register(2, "elevation", Grid([](int r, int c) { return 300.0 + 10 * r + c; }));
    Register(3, "landuse1", Grid([](int r, int c) { return r == 1 && c == 3 ? 2.0 : 1.0; }));
    Register(4, "vegetation_coverage_degree1",
             Grid([](int r, int c) { return 0.1 * ((r + c) % 4); }));
    Register(5, "soil_types", Grid([](int r, int c) { return 1.0 + (r + c + 1) % 2; }));
    Register(6, "SurfStorSiltingUp", Grid([](int, int) { return 0.0; }));
    Register(7, "precipitation", Grid([](int r, int c) { return Rain(r, c, 1); }));

    context_ = SubModelContextBuilder(diag_.get(), &table_, Path(""))
                   .Grid(WholeGridGeometry(kRows, kCols, 0, 0, 100, kNodata))
                   .Zones(zoneIndex_.data(), zoneRecords_.data(), 8)
                   .InputDirectory(Path(""))
                   .Period(ModelDate{0, 1, 1, 4, 2001}, ModelDate{0, 0, 31, 12, 2001}, 60)
                   .LandUses(landUseTable_)
                   .Soils(soils_.data());
  }
  void TearDown() override {
    model_.reset();
    FreeGrids();
    LandUseTableRelease(landUseTable_);
    DiagnosticsTest::TearDown();
  }

  // Rain of step s in mm (per hour), different in every cell; some steps are dry.
  static double Rain(int r, int c, int s) {
    if (s % 4 == 3) return 0.02;
    return 4.0 * c + 9.0 * (r - 1) + 7.0 * (s % 3);
  }

  void WriteControl(const std::string& text) const { WriteFile(context_.controlFileName, text); }
  int Build() {
    int error = -1;
    model_ = std::make_unique<SiltingUpModel>(error, context_, nullptr, 200);
    if (error == 0) model_->SelectInputGrid(0);
    return error;
  }
  // Step s of an hourly run from day 120 (30 April) on, with that step's rain.
  void Step(int s) {
    GridMatrix rain = TableGrid("precipitation");
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) rain[r][c] = Rain(r, c, s);
    model_->RunTimeStep({0, s % 24, 30, 4, 2001});
  }
  void ExpectFatal(const std::string& text) const {
    EXPECT_THAT(Console(), ::testing::HasSubstr(text));
  }

  GridMatrix zones_ = nullptr;
  std::vector<int> zoneIndex_;
  std::vector<ZoneRecord> zoneRecords_;
  LandUseRecord* landUseTable_ = nullptr;
  std::vector<SoilRecord> soils_;
  SubModelContext context_;
  std::unique_ptr<SiltingUpModel> model_;
};

}  // namespace hydmo::test
