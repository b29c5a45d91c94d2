// Cells per second of the irrigation step on 1000 x 1000 cells of 10 sub-basins on one
// process: every third cell irrigated by dates from the river, by soil moisture from a
// well or by the evapotranspiration ratio from the river; the rivers give half of what is
// asked in every other sub-basin, so each step also limits the surface water.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_grids.h"
#include "config/irrigation_table.h"
#include "core/grid_table.h"
#include "core/sub_model.h"
#include "routing/channel_routing_model.h"
#include "routing/irrigation_cell.h"
#include "routing/irrigation_model.h"
#include "routing/routing_tables.h"

namespace {

using namespace hydmo;

// Times the irrigation model on a synthetic domain with three irrigation codes and a chain of ten
// sub-basins. IrrigationRun prepares the grids, the irrigation table, the control file and the
// routing tables, then hands the model pointers to its own members. Each Step refills rain, river
// and reservoir values before running the model, so the refill is part of the measured time. The
// benchmark sets the thread count first and restores the old one afterwards.
constexpr int kSize = 1000;
constexpr int kSubbasins = 10;

// Owns everything the model is given by pointer, so the vectors must not be resized once the
// constructor has passed their addresses on.
class IrrigationRun : public bench::BenchGrids {
 public:
  IrrigationRun() : BenchGrids("irrigation", kSize) {
    Add("zonegrid", [](int, int) { return 1.0; });
    // Sub-basins are blocks of 100 x 100 cells, numbered 1 to 10 along diagonals. Row 250, column
    // 930 gives 1 + (2 + 9) % 10 = 2.
    Add(hydmo::grids::kSoilModelZones.Name(),
        [](int r, int c) { return 1.0 + (r / 100 + c / 100) % kSubbasins; });
    precipitation_ = Add(hydmo::grids::kPrecipitation.Name(), [](int, int) { return 1.0; });
    Add(hydmo::grids::kIrrigationCodes.Name(), [](int r, int c) { return 1.0 + (r + c) % 3; });
    Add(hydmo::grids::kMaxPumping.Name(), [](int r, int) { return 5.0 + r % 7; });
    Add(hydmo::grids::kIrrigationAmounts.Name(), [](int, int) { return 0.0; });
    // Values run from 0.15 to 0.24, so cells fall on both sides of the lower limit of 0.2 set
    // below.
    Add(hydmo::grids::kRootZoneSoilWater.Name(),
        [](int r, int c) { return 0.15 + 0.01 * ((r * c) % 10); });
    Add(hydmo::grids::kLowerIrrigationLimit.Name(), [](int, int) { return 0.2; });
    Add(hydmo::grids::kUpperIrrigationLimit.Name(), [](int, int) { return 0.35; });
    // Ratios run from 0.5 to 0.95, on both sides of the 0.7 given to entry 3 as minEtrEtp.
    Add(hydmo::grids::kRealToPotentialEvapotranspiration.Name(),
        [](int r, int c) { return 0.5 + 0.05 * ((r + 2 * c) % 10); });
    Add(hydmo::grids::kRootDepth.Member(1).Name(), [](int, int) { return 0.6; });
    UseOneZone(context_);

    // Entries are indexed by irrigation code. Entry 0 has no method of its own; its code is set to
    // 3, here both the number of entries after it and the highest code.
    entries_.resize(4);
    entries_[0].code = 3;
    // The leading 0 is a filler that lets the loop use the code itself as index.
    const int methods[4] = {0, kFixedDates, kBySoilMoisture, kByEvapotranspirationRatio};
    const int origins[4] = {0, kFromSurfaceWater, kFromGroundwater, kFromSurfaceWater};
    for (int k = 1; k <= 3; ++k) {
      entries_[static_cast<std::size_t>(k)].code = k;
      entries_[static_cast<std::size_t>(k)].method = methods[k];
      entries_[static_cast<std::size_t>(k)].origin = origins[k];
    }
    // Covers every June day that Step can produce, so the dated entry has a date on each simulated
    // day.
    for (int day = 1; day <= 30; ++day) entries_[1].AddDate(6, day, 4);
    entries_[3].minEtrEtp = 0.7;

    std::ofstream(dir + "/control.intern")
        << "[irrigation]\n1\n60\nirrigation_gw.sta 2001\nirrigation_sw.sta 2001\n";
    // A second context carries the control file, while the zone data are copied from context_,
    // which UseOneZone filled.
    SubModelContext context = Context("control.intern");
    context.progressInterval = 0;
    context.zoneIndex = context_.zoneIndex;
    context.zoneRecords = context_.zoneRecords;
    context.rowColumnRange = context_.rowColumnRange;
    context.zoneCount = 1;
    context.maxZoneCode = 1;
    context.startDate = ModelDate{0, 0, 1, 6, 2001};
    context.endDate = ModelDate{0, 0, 31, 12, 2001};
    context.irrigationTable = entries_.data();
    int error = 0;
    model_ = std::make_unique<IrrigationModel>(error, context, nullptr, 200);
    ExitOnSetUpError(error);

    // Sub-basins count from 1, so the tables need 11 places and place 0 stays unused.
    const std::size_t width = kSubbasins + 1;
    rivers_.assign(width, 0.0);
    reservoirs_.assign(width, 0.0);
    riverRow_[0] = rivers_.data();
    reservoirRow_[0] = reservoirs_.data();
    targets_.downstream.assign(width, 0);
    // Links the sub-basins as 1 to 2 to 3 and on to 10; the last keeps 0 as its target.
    for (int j = 1; j < kSubbasins; ++j) targets_.downstream[static_cast<std::size_t>(j)] = j + 1;
    areas_.areas.assign(width, 1.0);
    areas_.flowFactors.assign(width, 1.0);
    model_->SetMaxIrrigation(riverRow_, reservoirRow_);
    model_->SetRoutingTargets(&targets_);
    model_->SetSubbasinAreas(&areas_);
    model_->SetInitialised(1);
  }

  // Step s: rain on every cell; the routing's tables as it leaves them each step.
  void Step(int s) {
#pragma omp parallel for schedule(static)
    for (int r = 1; r <= kSize; ++r)
      for (int c = 1; c <= kSize; ++c) precipitation_[r][c] = 1.0;
    for (int j = 1; j <= kSubbasins; ++j) {
      // Even sub-basins get the scarce 0.5 and odd ones 100. Sub-basin 10 is even, but it alone
      // also has a reservoir value.
      rivers_[static_cast<std::size_t>(j)] = j % 2 == 0 ? 0.5 : 100.0;
      reservoirs_[static_cast<std::size_t>(j)] = j == kSubbasins ? 10.0 : 0.0;
    }
    // Hours advance with s and days wrap after 30, so the date never leaves June. Step 49 is hour
    // 1 of 3 June.
    model_->RunTimeStep({0, s % 24, 1 + s / 24 % 30, 6, 2001});
  }

 private:
  SubModelContext context_;
  GridMatrix precipitation_ = nullptr;
  std::vector<IrrigationRecord> entries_;
  std::vector<double> rivers_;
  std::vector<double> reservoirs_;
  double* riverRow_[1] = {};
  double* reservoirRow_[1] = {};
  RoutingTargetTable targets_;
  SubbasinAreaTable areas_;
  // Declared last and so destroyed first, before the tables it was given pointers to.
  std::unique_ptr<IrrigationModel> model_;
};

// range(0): OpenMP threads.
void BM_IrrigationStep(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int previous = omp_get_max_threads();
  omp_set_num_threads(threads);
  IrrigationRun run;
  int step = 0;
  for (auto _ : state) run.Step(++step);
  omp_set_num_threads(previous);
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
  state.counters["threads"] = threads;
}

// Skips the second argument on a single-threaded machine, where it would only repeat the first
// run.
void ThreadArguments(benchmark::internal::Benchmark* b) {
  b->Arg(1);
  if (omp_get_max_threads() > 1) b->Arg(omp_get_max_threads());
}
BENCHMARK(BM_IrrigationStep)->Apply(ThreadArguments)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
