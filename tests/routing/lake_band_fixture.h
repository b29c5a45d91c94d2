// A band-decomposed domain with one routed lake whose cells lie in every band, for the
// tests of the channel routing and of what sets its lake across processes.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mpi.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/mpi_domain_fixture.h"
#include "core/zone_statistic.h"
#include "routing/channel_routing_model.h"

namespace hydmo::testing {

// Columns 2..6 of every row; sub-basin 1 in columns 2 and 3, sub-basin 2 in 4..6. The lake
// (code 5) fills column 5 of rows 2..8, 100 m deep ground and full at 101 m.
inline bool InRectangle(int, int c) {
  return c >= 2 && c <= 6;
}
inline bool IsLakeCell(int r, int c) {
  return c == 5 && r >= 2 && r <= 8;
}
constexpr int kLakeCells = 7;
constexpr double kCellArea = 50.0 * 50.0;  // m²
constexpr double kPrecipitation = 1.5;     // mm per step on the lake
constexpr double kTranspiration = 0.2;     // mm per step from the lake

inline const char* const kLakes = "[lake_model]\n1  flow control\n1\n1\n1\n0  readgrids\n";

class LakeBandTest : public MPIDomainTest {
 protected:
  void SetUp() override {
    MPIDomainTest::SetUp();
    Decompose(InRectangle);
    context_ = BandContext().Zones(zoneIndex_, zoneRecords_, 1).Start(ModelDate{0, 0, 1, 1, 2001});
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

  // The routing of one description whose reservoir 5 is the lake, then lakeSection and
  // the lake's rules; more is appended after them.
  void WriteControl(const std::string& lakeSection, const std::string& more = "") {
    if (rank_ == 0) {
      std::ofstream(dir_ + "control.intern")
          << "[output_interval]\n24\n1\n0   unit\n"
          << "[routing_model]\n1\n60\n100 100 1 2\nrouted.sta 2001\nobserved.txt\n0\n0\n"
          << "TG 2 (AE = 0.1125, AErel = 1)\n"
          << "OL 1 (kh = 0, kv = 0, Bh = 2, Bv = 20, Th = 0.5, Mh = 30, Mv = 15, I = 0.001, "
             "L = 10, AE = 0.0225)\n"
          << "SP 5 file = lake5.txt V0 = 5000 C0 = 0\nend\n"
          << lakeSection << "[abstraction_rule_reservoir_5]\n2\n0 0\n1e6 1\n"
          << more;
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }

  int Build() {
    int error = -1;
    model_ = std::make_unique<ChannelRoutingModel>(error, context_, &registry_,
                                                   kZoneStatisticsCapacity, 0);
    return error;
  }

  // The lake's routing built and set up on every process with the given runoff of the
  // two sub-basins (process 0 routes it).
  void SetUpLakeRun(std::vector<double>& runoff) {
    RegisterLakeGrids();
    WriteControl(kLakes);
    ASSERT_EQ(Build(), 0);
    runoffRows_[0] = runoff.data();
    if (rank_ == 0) model_->SetRunoffInput(runoffRows_);
    model_->SetUpLakeExchange(0);
  }
  void InitializeOnProcess0() {
    if (rank_ != 0) return;
    model_->InitializeRouting();
    model_->SetInitialised(1);
  }
  GridMatrix PondingStorage() const {
    for (int i = 1; i < kGridTableEntries; ++i)
      if (table_[i].gridName == "ponding_storage") return table_[i].grid;
    return nullptr;
  }

  SubModelContext context_;
  double* runoffRows_[1] = {nullptr};
  int zoneIndex_[2] = {0, 1};
  ZoneRecord zoneRecords_[2];
  ZoneStatisticsRegistry registry_;
  std::unique_ptr<ChannelRoutingModel> model_;
};

}  // namespace hydmo::testing
