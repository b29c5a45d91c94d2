// Routing steps of a generated river network on process 0: 10,000 sub-basins of one cell,
// each sub-basin i ≤ 5000 a routing description whose two tributary channels come from the
// sub-basins 2i and 2i + 1 (a binary tree, 9,999 reaches), every channel of 3 sub-channels,
// 24 sub-intervals per step. Reports reaches routed per second and the time of one step.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_channels.h"
#include "bench_grids.h"
#include "core/zone_statistic.h"
#include "routing/channel_routing_model.h"

namespace {

constexpr int kSide = 100;  // cells of 1 km²
constexpr int kSubbasins = kSide * kSide;
constexpr int kDescriptions = kSubbasins / 2;
constexpr int kReaches = kSubbasins - 1;
constexpr int kSubIntervals = hydmo::bench::kBenchSubIntervals;
constexpr double kDt = hydmo::bench::kBenchStepMinutes;

hydmo::ChannelRoutingParameters Settings() {
  return hydmo::bench::BenchChannelSettings();
}

std::string ChannelText(double length) {
  const hydmo::ChannelParameters c = hydmo::bench::BenchChannel(length);
  std::ostringstream text;
  text.precision(17);
  text << "(kh = " << c.storageConstantMain << ", kv = " << c.storageConstantFloodPlain
       << ", Bh = " << c.mainWidth << ", Bv = " << c.floodPlainWidth << ", Th = " << c.mainDepth
       << ", Mh = " << c.mainRoughness << ", Mv = " << c.floodPlainRoughness << ", I = " << c.slope
       << ", L = " << c.length << ", AE = " << c.catchmentArea << ")";
  return text.str();
}

struct Network : hydmo::bench::BenchGrids {
  Network() : BenchGrids("channel_routing", kSide), home(std::filesystem::current_path()) {
    // The water-level/discharge tables of the channels are written to the working directory.
    std::filesystem::current_path(dir);
    Add("zonegrid", [](int, int) { return 1.0; });
    Add(hydmo::grids::kSoilModelZones.Name(), [](int r, int c) { return (r - 1) * kSide + c; });
    std::vector<int> size(kSubbasins + 2, 0);  // cells upstream of each outlet
    for (int i = kSubbasins; i >= 1; --i) {
      size[i] = 1;
      for (int child : {2 * i, 2 * i + 1})
        if (child <= kSubbasins) size[i] += size[child];
    }
    const double length = hydmo::bench::LengthOfSubChannels(3);
    std::ofstream control(dir + "/control.intern");
    control << "[output_interval]\n24\n1\n0   unit\n[routing_model]\n1\n"
            << kDt << "\n"
            << Settings().minSpecificDischarge << " " << Settings().maxSpecificDischarge << " "
            << Settings().ratingIntervals << " " << kSubIntervals << "\n"
            << "routed.sta 0\nobserved.txt\n0\n0\n";
    // Upstream descriptions first.
    for (int i = kDescriptions; i >= 1; --i) {
      control << "TG " << i << " (AE = " << size[i] << ", AErel = 1)";
      for (int child : {2 * i, 2 * i + 1})
        if (child <= kSubbasins)
          control << " OL " << child << " " << ChannelText(length * (1 + 0.001 * (child % 7)));
      control << "\n";
    }
    control << "end\n";
    control.close();

    hydmo::SubModelContext context = Context("control.intern");
    context.cellsize = 1000;
    UseOneZone(context);
    context.startDate = hydmo::ModelDate{0, 0, 1, 1, 2020};
    context.modelTimeStep = static_cast<int>(kDt);
    int error = 0;
    // A read code of 1: the channels start without warm-up runs.
    model = std::make_unique<hydmo::ChannelRoutingModel>(error, context, &registry,
                                                         hydmo::kZoneStatisticsCapacity, 1);
    ExitOnSetUpError(error);
    runoff.assign(kSubbasins + 1, 0.5);
    rows[0] = runoff.data();
    model->SetRunoffInput(rows);
    model->InitializeRouting();
  }

  ~Network() {
    model.reset();
    std::filesystem::current_path(home);
  }

  std::filesystem::path home;
  hydmo::ZoneStatisticsRegistry registry;
  std::vector<double> runoff;
  double* rows[1] = {nullptr};
  std::unique_ptr<hydmo::ChannelRoutingModel> model;
};

void BM_RouteNetwork(benchmark::State& state) {
  Network n;
  for (int d = 1; d <= n.model->DescriptionCount(); ++d)
    for (int c = 1; c <= n.model->Description(d).ChannelCount(); ++c)
      if (n.model->Description(d).Channel(c).table.subChannelCount != 3) {
        state.SkipWithError("the channels do not have 3 sub-channels");
        return;
      }
  long step = 0;
  for (auto _ : state) {
    // A flood wave through the whole table: 0.01 to 5 mm per step.
    const double wave = 0.01 + 2.5 * (1 + std::sin(0.05 * static_cast<double>(step)));
    for (int k = 1; k <= kSubbasins; ++k) n.runoff[k] = wave * (1 + 0.0001 * (k % 97));
    const hydmo::ModelDate d{0, static_cast<int>(step % 24), 1 + static_cast<int>(step / 24 % 28),
                             1, 2020};
    n.model->RunTimeStep(d);
    benchmark::DoNotOptimize(n.model->RoutedValue(1));
    ++step;
  }
  const double steps = static_cast<double>(state.iterations());
  state.counters["reaches/s"] = benchmark::Counter(steps * kReaches, benchmark::Counter::kIsRate);
  state.counters["time/step"] =
      benchmark::Counter(steps, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RouteNetwork)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
