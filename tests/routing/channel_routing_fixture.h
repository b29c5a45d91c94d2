// The channel routing sub-model built from control files that the tests write, on a grid of
// four sub-basins of 1 km² cells:
//
//   10 10 20 20        code 10: 4 km² (index 1)   code 30: 3 km² (index 3)
//   10 10 20 30        code 20: 3 km² (index 2)   code 40: 2 km² (index 4)
//   40 40 30 30
//
// Runoff arrays (tracers 0..T by sub-basin index 1..4) are made here, as the soil model
// would hand them over.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/tracer_definition.h"
#include "core/zone_statistic.h"
#include "routing/channel_routing_model.h"
#include "sub_model_context_builder.h"
#include "test_util.h"

namespace hydmo::test {

using ::testing::HasSubstr;

class ChannelRoutingTest : public DiagnosticsTest {
 protected:
  static constexpr int kRows = 3;
  static constexpr int kCols = 4;
  static constexpr int kSubbasins = 4;
  static constexpr double kDt = 60;  // minutes

  void SetUp() override {
    DiagnosticsTest::SetUp();
    const int codes[kRows][kCols] = {{10, 10, 20, 20}, {10, 10, 20, 30}, {40, 40, 30, 30}};
    zones_ = memory_.matrix(1, kRows, 1, kCols, kRows);
    soilZones_ = memory_.matrix(1, kRows, 1, kCols, kRows);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        zones_[r][c] = 1;
        soilZones_[r][c] = codes[r - 1][c - 1];
      }
    RegisterNamedGrid(table_[1], "zonegrid", zones_);
    RegisterNamedGrid(table_[2], "zonegrid_soilmodel", soilZones_);
    zoneRecords_[1].zoneCode = 1;
    zoneRecords_[1].relativeArea = 1;

    context_ = SubModelContextBuilder(diag_.get(), &table_, Path(""))
                   .Grid(WholeGridGeometry(kRows, kCols, 0, 0, 1000, -9999))
                   .Zones(zoneIndex_, zoneRecords_, 1)
                   .InputDirectory(TempDir())
                   .OutputDirectory(TempDir())
                   .Period(ModelDate{0, 0, 1, 1, 2001}, ModelDate{0, 0, 31, 12, 2001},
                           static_cast<int>(kDt));
  }
  void TearDown() override {
    model_.reset();
    memory_.FreeMatrix(zones_, 1, kRows, 1, kCols);
    memory_.FreeMatrix(soilZones_, 1, kRows, 1, kCols);
    DiagnosticsTest::TearDown();
  }

 public:
  // Channel values after "=": k_m, k_f, B_m, B_f, h_m, Manning main and flood plain,
  // slope, length and catchment area; by default a long channel that delays its water.
  // Storage constants of 0 take the default 0.01: no retention.
  static std::string Channel(double area, double length = 30000, double storage = 3) {
    return "(kh = " + std::to_string(storage) + ", kv = " + std::to_string(2 * storage) +
           ", Bh = 2, Bv = 20, Th = 0.5, Mh = 30, Mv = 15, I = 0.001, L = " +
           std::to_string(length) + ", AE = " + std::to_string(area) + ")";
  }

  // A tributary (10) into 20, and 20 into 30 with a reservoir at its outlet whose rule
  // (NetworkReservoirRule) releases V/1e6 m³/s; 40 is routed by no description.
  static std::string NetworkDescriptions() {
    return "TG 20 (AE = 7, AErel = 1)\nOL 10 " + Channel(4) +
           "\nTG 30 (AE = 10, AErel = 1)\nOL 20 " + Channel(7) +
           "\nSP 3 file = res3.txt V0 = 5e5 C0 = 0\n";
  }
  static constexpr const char* kNetworkReservoirRule =
      "[abstraction_rule_reservoir_3]\n2\n0 0\n1e6 1\n";

  // "[routing_model]" with switch, time step, the value line, statistic and observed file,
  // the column descriptors and offset, then the description lines and a closing line.
  struct Section {
    int moduleSwitch = 1;
    std::string values = "100 100 1 2";  // one discharge: fixed delays
    std::string statistic = "routed.sta 2001";
    std::string observed = "observed.txt";
    std::string columns = "0";
    int offset = 0;
    std::string descriptions;
    std::string after = "end of routing descriptions\n";
    std::string tail;  // further sections
    int unitFlag = 0;
  };
  static std::string ControlText(const Section& s) {
    return "[output_interval]\n24   progress\n1   warnings\n" + std::to_string(s.unitFlag) +
           "   unit of the routed discharge\n[routing_model]\n" + std::to_string(s.moduleSwitch) +
           "   switch\n" + std::to_string(kDt) + "  time step\n" + s.values +
           "   specific discharges, intervals, sub-intervals\n" + s.statistic + "\n" + s.observed +
           "\n" + s.columns + "\n" + std::to_string(s.offset) + "   offset\n" + s.descriptions +
           s.after + s.tail;
  }

 protected:
  // Builds the model from the section; returns its constructor's result.
  int Build(const Section& s, int readCode = 0) {
    WriteFile(context_.controlFileName, ControlText(s));
    int error = -1;
    model_.reset();
    const int thrown = ExitCodeOf([&] {
      model_ = std::make_unique<ChannelRoutingModel>(
          error, context_, &registry_, kZoneStatisticsCapacity, readCode, TracerCount(),
          tracers_.empty() ? nullptr : tracers_.data());
    });
    EXPECT_EQ(thrown, 0) << "the constructor must not throw";
    return error;
  }

  // Tracers "ta_", "tb_", ... with their statistics (code 2001) in the test's directory.
  void SetTracers(int count) {
    tracers_.assign(static_cast<std::size_t>(count) + 1, TracerDefinition{});
    for (int k = 1; k <= count; ++k) {
      TracerDefinition& t = tracers_[static_cast<std::size_t>(k)];
      t.name = std::string("t") + static_cast<char>('a' + k - 1) + "_";
      t.statext = "sta";
      t.statcode = 2001;
    }
  }
  int TracerCount() const { return tracers_.empty() ? 0 : static_cast<int>(tracers_.size()) - 1; }

  // Runoff rows 0..T over sub-basin indices 0..4.
  SubbasinRunoffArrays Runoff() {
    runoff_.assign(static_cast<std::size_t>(TracerCount() + 1) * (kSubbasins + 1), 0.0);
    runoffRows_.assign(static_cast<std::size_t>(TracerCount()) + 1, nullptr);
    for (std::size_t t = 0; t < runoffRows_.size(); ++t)
      runoffRows_[t] = runoff_.data() + t * (kSubbasins + 1);
    return runoffRows_.data();
  }
  double& RunoffOf(int t, int k) { return runoffRows_[static_cast<std::size_t>(t)][k]; }

  // Set-up as the driver makes it, without the state file.
  void Wire(SubbasinRunoffArrays runoff) {
    model_->SetRunoffInput(runoff);
    model_->SetUpLakeExchange(0);
    model_->InitializeRouting();
    model_->SetInitialised(1);
  }
  void Step(const ModelDate& d) { model_->RunTimeStep(d); }

  // Water in one channel in the units of the channel's flow (mm per step over its flow area)
  // times sub-intervals: the values in transit in the translation buffers and, per sub-interval,
  // the linear storages c/(1 − c) · y of mean channel and flood plain, y the outflow of
  // each (a discrete linear storage (1 − c)·x + c·y holds c/(1 − c)·y).
  static double ChannelContent(const RoutingChannel& channel) {
    const RatingTable& t = channel.table;
    const int g = t.subIntervalCount;
    const int w = t.Width();
    const double cm = t.mainRecession, cf = t.floodPlainRecession;
    double content = 0;
    for (int m = 1; m <= t.subChannelCount; ++m) {
      for (int p = (m - 1) * w + g + 1; p <= t.lastPosition[m]; ++p)
        content += channel.ownBuffer[0][p];
      for (int s = 1; s <= g; ++s) {
        const double plain = t.FloodPlainOutflow(m, s);
        content += cm / (1 - cm) * (t.SubChannelOutflow(m, s) - plain) + cf / (1 - cf) * plain;
      }
    }
    return content;
  }
  // m³ held in the channels and the reservoirs of the built model.
  double StoredWater() {
    const SubbasinAreaTable& areas = *model_->GetSubbasinAreas();
    double m3 = 0;
    for (int d = 1; d <= model_->DescriptionCount(); ++d) {
      SubbasinRouting& r = model_->Description(d);
      for (int c = 1; c <= r.ChannelCount(); ++c) {
        const RoutingChannel& ch = r.Channel(c);
        m3 += ChannelContent(ch) / ch.table.subIntervalCount * areas.FlowArea(ch.flowIndex) * 1000;
      }
      for (int i = 1; i <= r.Elements().reservoirs; ++i) m3 += r.ReservoirElement(i).Volume();
    }
    return m3;
  }

  GridAllocator memory_;
  GridMatrix zones_ = nullptr;
  GridMatrix soilZones_ = nullptr;
  GridTable table_;
  int zoneIndex_[2] = {0, 1};
  ZoneRecord zoneRecords_[2];
  SubModelContext context_;
  ZoneStatisticsRegistry registry_;
  std::vector<TracerDefinition> tracers_;
  std::vector<double> runoff_;
  std::vector<double*> runoffRows_;
  std::unique_ptr<ChannelRoutingModel> model_;
};

// Hour h of 1 January 2001 and the hours after it.
inline ModelDate HourOfRun(int h) {
  return ModelDate{0, h % 24, 1 + h / 24, 1, 2001};
}

}  // namespace hydmo::test
