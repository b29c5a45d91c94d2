// Routing descriptions built from values given in code, on a zone table and area table
// made here, with the shared flow tables of a routing of one or more descriptions.
//
// Sub-basin codes 10, 20, .., 60 have indexes 1..6 and zone-grid areas 10, 20, .., 60
// units of 0.5 km²; code 70 shares index 5 with code 50; code 80 is no sub-basin.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/tracer_definition.h"
#include "routing/subbasin_routing.h"
#include "test_util.h"

namespace hydmo::test {

using ::testing::HasSubstr;

class SubbasinRoutingTest : public DiagnosticsTest {
 protected:
  static constexpr int kSubbasins = 6;
  static constexpr double kUnitArea = 0.5;  // km² per zone-grid area unit
  static constexpr double kDt = 60;         // minutes

  void SetUp() override {
    DiagnosticsTest::SetUp();
    owner_ = NewGridObject(diag_.get(), TempDir(), "routing_model", &grids_,
                           WholeGridGeometry(2, 2, 0, 0, 100, -9999));
    zoneIndex_.assign(81, 0);
    for (int i = 1; i <= kSubbasins; ++i) zoneIndex_[static_cast<std::size_t>(10 * i)] = i;
    zoneIndex_[70] = 5;
    owner_->zoneIndex = zoneIndex_.data();
    owner_->maxZoneCode = 80;
    owner_->zoneCount = kSubbasins;
    ResetAreas();
  }
  // The zone-grid areas before any area check summed them up.
  void ResetAreas() {
    areas_.areas = {kUnitArea, 10, 20, 30, 40, 50, 60};
    areas_.flowFactors.assign(kSubbasins + 1, 1.0);
  }
  void TearDown() override {
    descriptions_.clear();
    if (control_ != nullptr) std::fclose(control_);
    DiagnosticsTest::TearDown();
  }

  // Tracers "ta_", "tb_", ...; stable unless a half-life (days) is given.
  void SetTracers(int count, double halfLife = -9999) {
    tracers_.assign(static_cast<std::size_t>(count) + 1, TracerDefinition{});
    for (int k = 1; k <= count; ++k) {
      TracerDefinition& t = tracers_[static_cast<std::size_t>(k)];
      t.name = std::string("t") + static_cast<char>('a' + k - 1) + "_";
      t.radioactive = halfLife > 0;
      t.half_time = halfLife;
    }
  }
  int TracerCount() const { return tracers_.empty() ? 0 : static_cast<int>(tracers_.size()) - 1; }

  SubbasinRoutingSetup Setup(int tg, const SubbasinRoutingElements& elements, double area,
                             double flowFactor = 1) {
    SubbasinRoutingSetup s;
    s.subbasinCode = tg;
    s.area = area;
    s.flowFactor = flowFactor;
    s.timeStep = kDt;
    s.subbasinCount = kSubbasins;
    s.elements = elements;
    s.subbasinAreas = &areas_;
    s.tracerCount = TracerCount();
    s.tracers = tracers_.empty() ? nullptr : tracers_.data();
    return s;
  }

  // A description of the next number, kept until the test ends.
  SubbasinRouting& Describe(const SubbasinRoutingSetup& setup) {
    descriptions_.push_back(std::make_unique<SubbasinRouting>(*owner_, setup));
    return *descriptions_.back();
  }

  static SubbasinRoutingElements Elements(int ol, int sumtrib = 0, int zl = 0, int al = 0,
                                          int sp = 0, int joined = 0) {
    SubbasinRoutingElements e;
    e.tributaryChannels = ol;
    e.joinedChannels = sumtrib;
    e.joinedCodeCount = joined;
    e.inflows = zl;
    e.abstractions = al;
    e.reservoirs = sp;
    return e;
  }

  // One discharge: a single interval, a fixed delay and flood-plain share.
  static ChannelRoutingParameters OneDischarge(int g) { return {100, 100, 1, g}; }
  // q = 1, 10, 100, 1000 l/s/km².
  static ChannelRoutingParameters Spread(int g) { return {1, 1000, 3, g}; }
  // A 10 m short, deep channel: no delay, no flood plain, recession exp(−1/km).
  static ChannelParameters ShortChannel(double km = 4, double area = 10) {
    ChannelParameters c;
    c.storageConstantMain = km;
    c.storageConstantFloodPlain = 2 * km;
    c.mainWidth = 5;
    c.floodPlainWidth = 20;
    c.mainDepth = 10;
    c.mainRoughness = 30;
    c.floodPlainRoughness = 15;
    c.slope = 0.001;
    c.length = 10;
    c.catchmentArea = area;
    return c;
  }
  // A long channel with delays and a flood plain.
  static ChannelParameters LongChannel(double area = 100) {
    ChannelParameters c = ShortChannel(3, area);
    c.mainWidth = 2;
    c.mainDepth = 0.5;
    c.length = 30000;
    return c;
  }

  // The shared tables of a routing with `inflows` inflows and G sub-intervals.
  RoutingFlowTables& Tables(int g, int inflows = 2) {
    tables_ = std::make_unique<RoutingFlowTables>(TracerCount(), kSubbasins + inflows + 2,
                                                  kSubbasins + inflows, g);
    return *tables_;
  }

  // Area check, tables and flow arrays, storage cascade: a description ready to route.
  void Prepare(SubbasinRouting& d) {
    d.CheckSubbasinArea();
    d.AllocateFlowArrays(*tables_, &observedRow_, observedColumns_.data());
    d.InitStorageCascade();
  }

  // One step as the routing sub-model makes it: runoff (mm) per sub-basin index 1..6 into
  // the flow table, inflows, every sub-interval, every description routed in order.
  void RouteStep(const ModelDate& date, const std::vector<double>& runoff) {
    double** flow = tables_->Flow();
    for (int k = 1; k <= kSubbasins; ++k) flow[0][k] = runoff[static_cast<std::size_t>(k - 1)];
    for (auto& d : descriptions_) d->ReadInflows(date);
    tables_->SpreadOverSubIntervals();
    for (auto& d : descriptions_) {
      d->Route(date);
      d->UpdateRiverExchangeRecords();
    }
  }
  double Flow(int t, int k) const { return tables_->Flow()[t][k]; }

  std::FILE* ControlFile(const std::string& text) {
    if (control_ != nullptr) std::fclose(control_);
    WriteFile(Path("control.txt"), text);
    control_ = std::fopen(Path("control.txt").c_str(), "rb");
    return control_;
  }

  template <class F>
  void ExpectFatal(F&& f, int code, const std::string& message) {
    EXPECT_EQ(ExitCodeOf(f, -1), code);
    EXPECT_THAT(Console(), HasSubstr(message));
  }

  GridTable grids_;
  std::unique_ptr<ModelComponent> owner_;
  std::vector<int> zoneIndex_;
  SubbasinAreaTable areas_;
  std::vector<TracerDefinition> tracers_;
  std::unique_ptr<RoutingFlowTables> tables_;
  std::vector<std::unique_ptr<SubbasinRouting>> descriptions_;
  const double* observedRow_ = nullptr;
  std::vector<int> observedColumns_ = std::vector<int>(kSubbasins + 1, 0);
  std::FILE* control_ = nullptr;
};

inline constexpr ModelDate kWarmUp{};
inline ModelDate Date(int year, int month, int day, int hour, int minute = 0) {
  return ModelDate{minute, hour, day, month, year};
}

}  // namespace hydmo::test
