// Routed steps per second of one routing description with 10 tributary channels of 5
// sub-channels each and 24 sub-intervals per step, without and with tracers.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bench_channels.h"
#include "bench_grids.h"
#include "core/model_component.h"
#include "core/tracer_definition.h"
#include "routing/subbasin_routing.h"

namespace {

using hydmo::ChannelParameters;
using hydmo::ChannelRoutingParameters;

constexpr int kChannels = 10;
constexpr int kSubChannels = 5;
constexpr int kSubIntervals = 24;
constexpr double kDt = 60;  // minutes

ChannelRoutingParameters Settings() {
  return hydmo::bench::BenchChannelSettings();
}

ChannelParameters Channel(double length) {
  return hydmo::bench::BenchChannel(length);
}

// One routing description with its owner, areas, tracers and flow tables, ready to route. The
// constructor fills each array before its address goes into the owner or the setup, and creates
// the tables before the flow arrays are allocated from them.
struct Description : hydmo::bench::BenchGrids {
  explicit Description(int tracers) : BenchGrids("routing", 1) {
    owner = std::make_unique<hydmo::ModelComponent>(
        diag.get(), "", false, false, false, dir, dir + "/", nullptr, nullptr, nullptr, 0, nullptr);
    const int subbasins = kChannels + 1;
    for (int k = 0; k <= subbasins; ++k) zoneIndex.push_back(k);
    // Takes the raw address of the vector's buffer, so zoneIndex must not grow after this line.
    owner->zoneIndex = zoneIndex.data();
    owner->maxZoneCode = subbasins;
    // Entries 1 to 11 sum to 1100, the value setup.area gets below; entry 0 is outside that sum.
    areas.areas.assign(subbasins + 1, 100.0);
    areas.areas[0] = 1;
    areas.flowFactors.assign(subbasins + 1, 1.0);
    // Tracers count from 1; the spare entry 0 keeps its defaults and gives the array an element
    // even without tracers.
    definitions.assign(tracers + 1, hydmo::TracerDefinition{});
    for (int t = 1; t <= tracers; ++t) {
      definitions[t].radioactive = 1;
      definitions[t].half_time = 10.0 * t;
    }

    hydmo::SubbasinRoutingSetup setup;
    setup.subbasinCode = subbasins;
    setup.area = 100.0 * subbasins;
    setup.timeStep = kDt;
    setup.subbasinCount = subbasins;
    setup.elements.tributaryChannels = kChannels;
    setup.subbasinAreas = &areas;
    setup.tracerCount = tracers;
    setup.tracers = definitions.data();
    routing = std::make_unique<hydmo::SubbasinRouting>(*owner, setup);
    // The channels are made 1 to 10 percent longer than this, so no two are alike; the benchmark
    // checks that each still has 5 sub-channels.
    const double length = hydmo::bench::LengthOfSubChannels(kSubChannels);
    for (int i = 1; i <= kChannels; ++i)
      routing->SetUpChannel(i, i, {}, Channel(length * (1 + 0.01 * i)), Settings(), 0, true);
    tables = std::make_unique<hydmo::RoutingFlowTables>(tracers, subbasins + 2, subbasins,
                                                        kSubIntervals);
    routing->CheckSubbasinArea();
    routing->AllocateFlowArrays(*tables, nullptr, nullptr);
    routing->InitStorageCascade();
  }

  std::unique_ptr<hydmo::ModelComponent> owner;
  std::vector<int> zoneIndex;
  hydmo::SubbasinAreaTable areas;
  std::vector<hydmo::TracerDefinition> definitions;
  std::unique_ptr<hydmo::RoutingFlowTables> tables;
  // Declared last and so destroyed first, while the owner, areas, definitions and tables passed to
  // it still exist.
  std::unique_ptr<hydmo::SubbasinRouting> routing;
};

// Argument: tracers.
void BM_RouteDescription(benchmark::State& state) {
  const int tracers = static_cast<int>(state.range(0));
  Description d(tracers);
  // Ends the run before any timing if a channel is divided differently, since the rate would then
  // stand for another amount of work.
  for (int i = 1; i <= kChannels; ++i) {
    if (d.routing->Channel(i).table.subChannelCount != kSubChannels) {
      state.SkipWithError("the channels do not have 5 sub-channels");
      return;
    }
  }
  double** flow = d.tables->Flow();
  const hydmo::ModelDate date{0, 0, 1, 1, 2020};
  // Moves the sine on by 0.05 per iteration, so one wave takes about 126 steps.
  long step = 0;
  for (auto _ : state) {
    // A flood wave through the whole table: 0.01 to 5 mm per step.
    const double runoff = 0.01 + 2.5 * (1 + std::sin(0.05 * static_cast<double>(step++)));
    // Row 0 takes the runoff and row t the values of tracer t, for example 2.3 for tracer 2 in
    // column 3. The fill comes before the spreading and the routing so that both work on this
    // step's values.
    for (int k = 1; k <= kChannels + 1; ++k) {
      flow[0][k] = runoff * (1 + 0.02 * k);
      for (int t = 1; t <= tracers; ++t) flow[t][k] = t + 0.1 * k;
    }
    d.tables->SpreadOverSubIntervals();
    d.routing->Route(date);
    benchmark::DoNotOptimize(flow[0][kChannels + 1]);
  }
  state.counters["steps/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RouteDescription)->Arg(0)->Arg(3);

}  // namespace

BENCHMARK_MAIN();
