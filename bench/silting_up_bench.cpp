// Cells per second of the silting-up step on 1000 x 1000 cells, by the fixed formula
// (method 2) and by the same formula as user expressions (method 3), on one thread and
// on all; and evaluations per second of the expression evaluator.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_grids.h"
#include "config/land_use_table.h"
#include "config/soil_table.h"
#include "core/diagnostics.h"
#include "core/grid_table.h"
#include "core/mpi_services.h"
#include "core/sub_model.h"
#include "vertical/expression_parser.h"
#include "vertical/silting_up_model.h"

namespace {

using namespace hydmo;

// Side of the square domain. Grid rows and columns are counted from 1 to kSize, and one step
// counts as kSize * kSize = 1,000,000 items.
constexpr int kSize = 1000;

const char* kLandUses =
    "2 entries\n"
    "1 arable { method = VariableDayCount; RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
    "  JulDays = 1, 366; Albedo = 0.2, 0.2; rsc = 60, 60; LAI = 1, 1; Z0 = 0.1, 0.1;\n"
    "  VCF = 0.5, 0.5; RootDepth = 0.2, 0.2; AltDep = 0, 0; SR_ResidCovrg = 0.1, 0.1;\n"
    "  SoilTillage = 100, 250; }\n"
    "2 grass { method = VariableDayCount; RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
    "  JulDays = 1, 366; Albedo = 0.2, 0.2; rsc = 60, 60; LAI = 1, 1; Z0 = 0.1, 0.1;\n"
    "  VCF = 0.5, 0.5; RootDepth = 0.2, 0.2; AltDep = 0, 0; }\n";

// Z stands before V, which uses it. In W the term (P<=0.05) adds 1 to the argument of LOG10 for a
// dry cell: P = 0 gives LOG10(1) = 0, and the factor (P>0.05) then makes W zero. With Q = 0 the
// exponential is 1 and V becomes 65*R/60.
const char* kExpressions =
    "SiltingUpExpressions\n{\n"
    "  X = 1; Y = 2;\n"
    "  Z = 0.013*(100*L)^(-1.03)*K^0.7*O^(-0.19);\n"
    "  W = (P>0.05)*((P<76.2)*(11.89+8.73*LOG10(P+(P<=0.05)))+(P>=76.2)*28.33);\n"
    "  V = (12.2*K^0.52*(100*L)^(-0.64)+(65-12.2*K^0.52*(100*L)^(-0.64))*EXP(-Q*Z))*R/60;\n"
    "}\n";

// A 1000 x 1000 domain of 10 zones with its tables, input grids and control file.
class SiltingUpRun : public bench::BenchGrids {
 public:
  // Builds the run in a fixed order: tables, grids, control file, context, model. Precipitation
  // has to stay the seventh grid added, because Step writes the rain through table[7].
  explicit SiltingUpRun(int method) : BenchGrids("silting", kSize) {
    std::istringstream landUses(kLandUses);
    landUseTable_ = ReadLandUseEntries(*diag, landUses, 2);
    soils_.resize(3);
    soils_[0].code = 2;
    soils_[2].grainSizeFractions = {0.7, 0.2, 0.1, 0, 0, 0, 0};
    // Eleven entries let the zone codes 1 to 10 serve directly as indices; entry 0 stays 0.
    zoneIndex_.assign(11, 0);
    zoneRecords_.resize(11);
    for (int z = 1; z <= 10; ++z) {
      zoneIndex_[static_cast<std::size_t>(z)] = z;
      zoneRecords_[static_cast<std::size_t>(z)].zoneCode = z;
    }
    // Integer division makes blocks of about 100 x 100 cells with codes 1 to 10, the range the
    // zone tables cover. Cell (250, 930) gets 1 + (2 + 9) % 10 = 2.
    Add("zonegrid", [](int r, int c) { return 1.0 + (r / 100 + c / 100) % 10; });
    Add("elevation", [](int r, int c) { return 300.0 + r * 0.1 + c * 0.1; });
    Add(hydmo::grids::kLandUseOfLayer.Member(1).Name(),
        [](int r, int c) { return (r + c) % 7 == 0 ? 2.0 : 1.0; });
    Add(hydmo::grids::kVegetationCover.Member(1).Name(),
        [](int r, int c) { return 0.1 * ((r * c) % 8); });
    Add(hydmo::grids::kSoilTypes.Name(), [](int r, int c) { return 1.0 + (r + 3 * c) % 2; });
    Add(hydmo::grids::kSiltingUpSurfaceStorage.Name(), [](int, int) { return 0.0; });
    Add(hydmo::grids::kPrecipitation.Name(), [](int, int) { return 0.0; });

    std::string control =
        "[SiltingUpModel]\n1\n60\n" + std::to_string(method) +
        "\nsdisp.sta 0\nqdsu.sta 0\nsdisp 0\n0\nrp 0\n0\nekin 0\n0\ntsbb 0\n0\nqdsu 0\n0\n"
        "1 10\n0.5 1\n0\n";
    // The tail of the file depends on the method: the expression block for method 3, otherwise the
    // same eight coefficients as plain numbers, one per line.
    control += method == 3 ? kExpressions : "65\n12.2\n0.52\n-0.64\n0.013\n-1.03\n0.7\n-0.19\n";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the model is set up from it.
    std::ofstream(dir + "/control.intern") << control;

    SubModelContext context = Context("control.intern");
    context.progressInterval = 0;
    // The context takes bare pointers into the vectors, which therefore must not be resized while
    // the model is in use.
    context.zoneIndex = zoneIndex_.data();
    context.zoneRecords = zoneRecords_.data();
    context.zoneCount = 10;
    context.maxZoneCode = 10;
    context.startDate = ModelDate{0, 1, 30, 4, 2001};
    context.endDate = ModelDate{0, 0, 31, 12, 2001};
    context.landUseTable = landUseTable_;
    context.soilTable = soils_.data();
    int error = 0;
    model_ = std::make_unique<SiltingUpModel>(error, context, nullptr, 200);
    ExitOnSetUpError(error);
    model_->SelectInputGrid(0);
  }
  ~SiltingUpRun() {
    // The model was given the land-use table through its context, so it is destroyed before the
    // table is released.
    model_.reset();
    LandUseTableRelease(landUseTable_);
  }

  // Step s: rain on every cell (some steps dry), then the silting-up step.
  void Step(int s) {
    GridMatrix rain = table[7].grid;
#pragma omp parallel for schedule(static)
    // Filling the rain is part of the timed step and runs on the same number of threads. Steps
    // with s % 4 == 3 are dry; the others give 2 to 31, for example 2 + (1 + 1 + 1) % 30 = 5 in
    // cell (1, 1) at step 1.
    for (int r = 1; r <= kSize; ++r)
      for (int c = 1; c <= kSize; ++c) rain[r][c] = s % 4 == 3 ? 0.0 : 2.0 + (r + c + s) % 30;
    model_->RunTimeStep({0, s % 24, 30, 4, 2001});
  }

 private:
  LandUseRecord* landUseTable_ = nullptr;
  std::vector<SoilRecord> soils_;
  std::vector<int> zoneIndex_;
  std::vector<ZoneRecord> zoneRecords_;
  std::unique_ptr<SiltingUpModel> model_;
};

// range(0): method 2 or 3; range(1): OpenMP threads.
void BM_SiltingUpStep(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(1));
  const int previous = omp_get_max_threads();
  // Set before the run is built, so that set-up and timed steps see the same thread count; the
  // earlier value is put back after the loop for the benchmarks that follow.
  omp_set_num_threads(threads);
  SiltingUpRun run(static_cast<int>(state.range(0)));
  int step = 0;
  for (auto _ : state) run.Step(++step);
  omp_set_num_threads(previous);
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
  state.counters["threads"] = threads;
}

void SiltingUpArguments(benchmark::internal::Benchmark* b) {
  bench::MethodsOnOneAndAllThreads(b, {2, 3});
}
// Wall-clock time is used because the CPU time of the main thread alone would not show what the
// other threads do.
BENCHMARK(BM_SiltingUpStep)
    ->Apply(SiltingUpArguments)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One evaluation of the capacity expression with the cell's variables.
void BM_ExpressionEvaluation(benchmark::State& state) {
  ExpressionVariableList variables;
  ExpressionParser parser(variables);
  const std::string text =
      "V=(12.2*K^0.52*(100*L)^(-0.64)+(65-12.2*K^0.52*(100*L)^(-0.64))*EXP(-Q*Z))*R/60";
  variables.Set("K", 42.5);
  variables.Set("L", 0.33);
  variables.Set("Q", 812.0);
  variables.Set("Z", 0.004);
  variables.Set("R", 60);
  double sum = 0;
  for (auto _ : state) {
    // The text is parsed anew in each iteration, so the rate includes parsing as well as
    // arithmetic. With these values Q*Z is 3.248, R/60 is 1 and V comes to about 11.3.
    parser.Parse(text);
    sum += parser.LastResult();
  }
  // Keeps the sum, and with it the evaluations, from being optimized away.
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExpressionEvaluation);

}  // namespace

BENCHMARK_MAIN();
