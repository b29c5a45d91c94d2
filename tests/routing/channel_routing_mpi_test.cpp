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
#include "routing/channel_routing_model.h"

namespace hydmo::testing {
namespace {

using ::testing::HasSubstr;

// Columns 2..6 of every row; sub-basin 1 in columns 2 and 3, sub-basin 2 in 4..6. The lake
// (code 5) fills column 5 of rows 2..8, 100 m deep ground and full at 101 m.
bool InRectangle(int, int c) {
  return c >= 2 && c <= 6;
}
bool IsLakeCell(int r, int c) {
  return c == 5 && r >= 2 && r <= 8;
}
constexpr int kLakeCells = 7;
constexpr double kCellArea = 50.0 * 50.0;  // m²
constexpr double kPrecipitation = 1.5;     // mm per step on the lake
constexpr double kTranspiration = 0.2;     // mm per step from the lake

class ChannelRoutingMpiTest : public MPIDomainTest {
 protected:
  void SetUp() override {
    MPIDomainTest::SetUp();
    Decompose(InRectangle);
    SetBandContext(context_);
    context_.zoneIndex = zoneIndex_;
    context_.zoneRecords = zoneRecords_;
    context_.zoneCount = 1;
    context_.maxZoneCode = 1;
    context_.startDate = ModelDate{0, 0, 1, 1, 2001};
    zoneRecords_[1].zoneCode = 1;
    zoneRecords_[1].relativeArea = 1;
    const auto zone = [](int r, int c) { return InRectangle(r, c) ? (c <= 3 ? 1 : 2) : kNodata; };
    RegisterInput("zonegrid_soilmodel", Whole(zone));
  }
  void TearDown() override {
    model_.reset();
    MPIDomainTest::TearDown();
  }

  // Whole lake grids on every process. Values of cells a process does not own are set to
  // what the owner would not have, so that only the exchange can bring the right ones.
  void RegisterLakeGrids() {
    auto owned = [this](double value) {
      return [this, value](int r, int c) { return Own(r, c) ? value : -1.0; };
    };
    RegisterInput("lake_codes", Whole([](int r, int c) { return IsLakeCell(r, c) ? 5 : kNodata; }));
    RegisterInput("ponding_storage", Whole([](int, int) { return 0.0; }));
    RegisterInput("max_ponding_storage", Whole([](int, int) { return 1000.0; }));
    RegisterInput("[elevation_model]", Whole([](int, int) { return 100.0; }));
    RegisterInput("real_transpiration0", Whole(owned(kTranspiration)));
    RegisterInput("precipitation", Whole(owned(kPrecipitation)));
  }

  void WriteControl(const std::string& lakeSection) {
    if (rank_ == 0) {
      std::ofstream(dir_ + "control.intern")
          << "[output_interval]\n24\n1\n0   unit\n"
          << "[routing_model]\n1\n60\n100 100 1 2\nrouted.sta 2001\nobserved.txt\n0\n0\n"
          << "TG 2 (AE = 0.1125, AErel = 1)\n"
          << "OL 1 (kh = 0, kv = 0, Bh = 2, Bv = 20, Th = 0.5, Mh = 30, Mv = 15, I = 0.001, "
             "L = 10, AE = 0.0225)\n"
          << "SP 5 file = lake5.txt V0 = 5000 C0 = 0\nend\n"
          << lakeSection << "[abstraction_rule_reservoir_5]\n2\n0 0\n1e6 1\n";
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }

  int Build() {
    int error = -1;
    model_ = std::make_unique<ChannelRoutingModel>(error, context_, &registry_,
                                                   kZoneStatisticsCapacity, 0);
    return error;
  }

  SubModelContext context_;
  int zoneIndex_[2] = {0, 1};
  ZoneRecord zoneRecords_[2];
  ZoneStatisticsRegistry registry_;
  std::unique_ptr<ChannelRoutingModel> model_;
};

const char* kLakes = "[lake_model]\n1  flow control\n1\n1\n1\n0  readgrids\n";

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
  RegisterLakeGrids();
  WriteControl(kLakes);
  ASSERT_EQ(Build(), 0);
  std::vector<double> runoff(3, 0.0);
  double* rows[1] = {runoff.data()};
  runoff[1] = 0.1;
  runoff[2] = 0.2;
  if (rank_ == 0) model_->SetRunoffInput(rows);
  model_->SetUpLakeExchange(0);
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
  if (rank_ == 0) {
    model_->InitializeRouting();
    model_->SetInitialised(1);
  }

  GridMatrix pond = nullptr;
  for (int i = 1; i < kGridTableEntries; ++i)
    if (table_[i].gridName == "ponding_storage") pond = table_[i].grid;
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
