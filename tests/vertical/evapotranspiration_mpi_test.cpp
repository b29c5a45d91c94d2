// Evapotranspiration over bands of rows on several processes: every cell gets the value
// of its closed form, spin-up members copy their masters, and the zone statistics of
// process 0 are the same for any process count.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/grid_table.h"
#include "core/mpi_services.h"
#include "core/sub_model.h"
#include "test_util.h"
#include "vertical/evapotranspiration_model.h"
#include "vertical/row_band_fixture.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;

double TemperatureOf(int r, int c) {
  return 4 + 1.5 * r + 0.25 * c;
}
// Spin-up units: one per row, its master in the row's first domain column.
int MasterColumn(int r) {
  return (r == 1 || r == 7) ? 2 : 1;
}

class EvapotranspirationMpiTest : public RowBandTest<EvapotranspirationModel> {
 protected:
  void SetUp() override {
    RowBandTest::SetUp();
    Add("temperature", [](int r, int c) { return TemperatureOf(r, c); });
    Add("[elevation_model]", [](int, int) { return 500; });
    for (const char* name :
         {"landuse1", "leaf_area_index1", "root_depth1", "vegetation_coverage_degree1",
          "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1"})
      Add(name, [](int, int) { return 0.5; });
    Add("HydrologicResponseUnits", [](int r, int) { return r; });
    Add("MasterHydrologicResponseUnits",
        [](int r, int c) { return c == MasterColumn(r) ? r : kNodata; });
    snow_ = Add("snowstorage_solid", [](int r, int c) { return r == 2 ? 0.1 * c : 0.0; });

    context_.latitude = 47;
    context_.longitude = 8;
    context_.referenceMeridian = 15;
    context_.modelTimeStep = 1440;
    context_.spinUpFlag = 1;
    if (rank_ == 0) {
      WriteFile(context_.controlFileName,
                "[evapotranspiration]\n1 switch\n1440 step\n2 method\n"
                "1 1 1 1 1 1 1 1 1 1 1 1\n0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2\n"
                "0.5 fk\netp.grd\n0\netp.stat 1001\netr.grd\n0\netr.stat 1001\npevap.grd\n0\n"
                "pevap.stat 1001\nrevap.grd\n0\nrevap.stat 0\nsevap.grd\n0\nsevap.stat 1001\n"
                "eip.grd\n0\neip.stat 0\nrgex.stat 0\n0.23 0.1 0.6 0.07\n"
                "0.072 -0.808 1.749 -0.239\n0.7 0.05\n1500\n2 3 4 5 6 7 8 7 6 5 4 3\n"
                "0.6 0.1\n\n\n");
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }

  GridMatrix snow_ = nullptr;
};

TEST_F(EvapotranspirationMpiTest, SameGridsAndStatisticsOnAnyProcessCount) {
  int error = -1;
  model_ = std::make_unique<EvapotranspirationModel>(error, context_, nullptr, 200);
  ASSERT_EQ(error, 0) << console_.str();
  model_->SetSolidSnowStorageGrid(snow_);
  model_->SetSnowMethod(1);
  model_->RunPotentialEvapotranspiration({0, 24, 10, 7, 2001});
  const double fd = model_->daylightFraction;
  model_->RunSnowEvaporation({0, 24, 10, 7, 2001});
  model_->BeginRealEvapotranspiration({0, 24, 10, 7, 2001});
  model_->FinishTimeStep({0, 24, 10, 7, 2001});

  // Hamon, PEC 1, daily: each cell takes the temperature of its unit's master.
  auto hamon = [&](int r) {
    const double t = TemperatureOf(r, MasterColumn(r));
    return 71.55434 * fd * 6.1078 * std::exp(17.269 * t / (t + 237.3)) / (t + 273.3);
  };
  double localError = 0;
  for (int r = firstOwn_; r <= lastOwn_; ++r)
    for (int c = 1; c <= kCols; ++c) {
      const double etp = Grid("pot_transpiration0")[r][c];
      if (!Own(r, c)) {
        localError = std::fmax(localError, etp == kNodata ? 0 : 1);
        continue;
      }
      // Row 2 carries snow at its master (0.1 mm) that meets the layer's demand first.
      const double snowTaken = r == 2 ? 0.1 : 0;
      localError = std::fmax(localError, std::fabs(etp - hamon(r)));
      localError = std::fmax(localError,
                             std::fabs(Grid("pot_transpiration1")[r][c] - (hamon(r) - snowTaken)));
      localError = std::fmax(localError, std::fabs(Grid("real_transpiration0")[r][c] - snowTaken));
    }
  double maxError = 0;
  MPI_Allreduce(&localError, &maxError, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  EXPECT_LT(maxError, 1e-12);

  model_->FlushBuffers();
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank_ == 0) {
    // Zone means of the potential step: 13 cells in zone 1, 19 in zone 2.
    double sum1 = 0;
    double sum2 = 0;
    int n1 = 0;
    int n2 = 0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        if (!InDomain(r, c)) continue;
        const double v = hamon(r);
        (ZoneOf(r) == 1 ? sum1 : sum2) += v;
        (ZoneOf(r) == 1 ? n1 : n2) += 1;
      }
    char expected[64];
    // Without a zone output list a row holds the mean over all zones.
    std::snprintf(expected, sizeof expected, "\t%.4f", (sum1 + sum2) / (n1 + n2));
    const std::vector<std::string> lines = ReadLines(dir_ + "etp.stat");
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.back(), HasSubstr(expected));
    std::snprintf(expected, sizeof expected, "\t%.4f", 5 * 0.1 / (n1 + n2));
    const std::vector<std::string> snow = ReadLines(dir_ + "sevap.stat");
    ASSERT_FALSE(snow.empty());
    EXPECT_THAT(snow.back(), HasSubstr(expected));
  }
}

}  // namespace
}  // namespace hydmo::test
