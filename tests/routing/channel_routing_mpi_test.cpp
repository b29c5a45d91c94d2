// The channel routing under 1, 2 and 3 processes: only process 0 reads descriptions and
// routes, the others keep the switch they read for the lake exchange; a lake whose cells
// lie in every band gets the water of all its cells and hands its ponding storage back to
// every owner, the same on every process count.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/mpi_domain_fixture.h"
#include "core/tracer_definition.h"
#include "core/zone_statistic.h"
#include "lake_band_fixture.h"
#include "routing/channel_routing_model.h"

namespace hydmo::testing {
namespace {

using ::testing::HasSubstr;
using ChannelRoutingMpiTest = LakeBandTest;

TEST_F(ChannelRoutingMpiTest, OnlyProcessZeroReadsTheDescriptions) {
  WriteControl("");
  ASSERT_EQ(Build(), 0);
  EXPECT_EQ(model_->RememberedSwitch(), 1);
  EXPECT_EQ(model_->controlFile, nullptr);
  if (rank_ == 0) {
    EXPECT_EQ(model_->IsActive(), 1);
    EXPECT_EQ(model_->DescriptionCount(), 1);
    EXPECT_NE(model_->GetRoutingTargets(), nullptr);
  } else {
    // Switched off: the storage writers of this process know the routing wrote nothing.
    EXPECT_EQ(model_->IsActive(), 0);
    EXPECT_EQ(model_->DescriptionCount(), 0);
    EXPECT_EQ(model_->GetRoutingTargets(), nullptr);
    EXPECT_EQ(model_->GetMaxIrrigation(), nullptr);
    EXPECT_THAT(console_.str(), ::testing::Not(HasSubstr("reading routing description")));
  }
  // Without "lake_codes" there is nothing to count.
  model_->SetUpLakeExchange(0);
  EXPECT_EQ(model_->GetLakeCellsPerMPIRank(), nullptr);
}

TEST_F(ChannelRoutingMpiTest, LakeAcrossEveryBand) {
  std::vector<double> runoff = {0, 0.1, 0.2};
  ASSERT_NO_FATAL_FAILURE(SetUpLakeRun(runoff));
  const int* counts = model_->GetLakeCellsPerMPIRank();
  ASSERT_NE(counts, nullptr);
  int total = 0;
  for (int p = 0; p < size_; ++p) {
    int own = 0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (IsLakeCell(r, c) && obj_->mpiRegions[r] != nullptr && Own(r, c) && p == rank_) ++own;
    if (p == rank_) {
      EXPECT_EQ(counts[p], own);
    }
    total += counts[p];
    // Process 0 writes the run's messages.
    if (rank_ == 0) {
      EXPECT_THAT(console_.str(), HasSubstr("lakeCellsPerMPIRank[" + std::to_string(p) + "] " +
                                            std::to_string(counts[p])));
    }
  }
  EXPECT_EQ(total, kLakeCells);
  InitializeOnProcess0();

  GridMatrix pond = PondingStorage();
  ASSERT_NE(pond, nullptr);
  for (int h = 0; h < 6; ++h) {
    model_->RunTimeStep(ModelDate{0, h, 1, 1, 2001});
    double level = 0;
    double balance[3] = {};
    if (rank_ == 0) {
      Reservoir& lake = model_->Description(1).ReservoirElement(1);
      level = lake.Level();
      const ReservoirBalance& b = lake.Balance();
      balance[0] = b.area;
      balance[1] = b.precipitation.volume;
      balance[2] = b.evaporation.volume;
    }
    MPI_Bcast(&level, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    MPI_Bcast(balance, 3, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    SCOPED_TRACE(h);
    // Every wet cell of every band brought its water and its evaporation.
    EXPECT_NEAR(balance[0], kLakeCells * kCellArea, 1e-9);
    EXPECT_NEAR(balance[1], kLakeCells * kCellArea * kPrecipitation / 1000, 1e-9);
    EXPECT_NEAR(balance[2], kLakeCells * kCellArea * kTranspiration / 1000, 1e-9);
    // Each owner holds the flat lake's ponding storage after the step.
    for (int r = OwnFirst(); r <= OwnLast(); ++r)
      for (int c = 1; c <= kCols; ++c)
        if (IsLakeCell(r, c) && Own(r, c)) {
          EXPECT_NEAR(pond[r][c], (level - 100) * 1000, 1e-6);
        }
  }
}

// A run that continues from a stored state starts its lake cells, on every process, at the
// level of the lake's stored volume, where the earlier run's last routing step left them:
// half a metre over the 7 cells of 2500 m² at 100 m holds 8750 m³, 500 mm on each. A
// cold start leaves the ponding grid as it is.
TEST_F(ChannelRoutingMpiTest, WarmStartSetsTheLakeCellsFromTheStoredVolume) {
  std::vector<double> runoff(3, 0.0);
  ASSERT_NO_FATAL_FAILURE(SetUpLakeRun(runoff));
  InitializeOnProcess0();
  GridMatrix pond = PondingStorage();
  ASSERT_NE(pond, nullptr);
  const struct {
    int readGridFlag;
    double ponding;  // mm on every lake cell afterwards
  } cases[] = {{0, 0}, {2, 0}, {1, 500}, {3, 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.readGridFlag);
    for (int r = OwnFirst(); r <= OwnLast(); ++r)
      for (int col = 1; col <= kCols; ++col)
        if (IsLakeCell(r, col) && Own(r, col)) pond[r][col] = 0;
    // The stored volume, as the routing's state section gives it.
    if (rank_ == 0) model_->Description(1).ReservoirElement(1).State()[0] = 8750;
    model_->ContinueLakeCells(c.readGridFlag);
    for (int r = OwnFirst(); r <= OwnLast(); ++r)
      for (int col = 1; col <= kCols; ++col)
        if (IsLakeCell(r, col) && Own(r, col)) {
          EXPECT_NEAR(pond[r][col], c.ponding, 1e-6) << r;
        }
  }
}

TEST_F(ChannelRoutingMpiTest, SpinUpExchangesNoLakeCells) {
  RegisterLakeGrids();
  WriteControl(kLakes);
  context_.spinUpFlag = 1;
  // A lake of a spin-up run is an ordinary reservoir: the description reads no lake grids.
  ASSERT_EQ(Build(), 0);
  model_->SetUpLakeExchange(0);
  EXPECT_EQ(model_->GetLakeCellsPerMPIRank(), nullptr);
  EXPECT_EQ(model_->LakeFlag(), 0);
  EXPECT_EQ(model_->ReadCode(), 0);
}

}  // namespace
}  // namespace hydmo::testing
