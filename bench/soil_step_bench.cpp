// The soil model's whole time step (opening, sub-steps with the column solve and the
// booking of runoff and statistics, end with the runoff concentration; no file output)
// on columns of 15 layers under daily forcing: microseconds per column and simulated day
// with fixed (method 2) and dynamic sub-steps (method 3, shortest step 60 s), on one
// thread and on all of them.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/soil/soil_column_solver_grids.h"
#include "bench_grids.h"
#include "config/soil_table.h"
#include "core/grid_table.h"
#include "soil/unsaturated_zone_model.h"

namespace {

using namespace hydmo;

constexpr int kLayers = 15;           // of 0.1 m: 1.5 m
constexpr double kShortestStep = 60;  // s, method 3
constexpr int kSize = 40;             // 40 x 40 columns
constexpr int kDays = 365;            // simulated days per iteration: wet and dry spells

// "[unsatzon_model]" of daily steps without output files, statistics or control point,
// over one sub-basin (code 1).
std::string ModelSection(int method) {
  std::ostringstream s;
  s << "[unsatzon_model]\n1\n1440\n" << method << "\n0\n0\n0\n0\n1e-8\n2\n";
  for (int i = 0; i < 16; ++i) s << "s" << i << ".stat 0\n";
  for (int i = 0; i < 24; ++i) s << "g" << i << ".asc\n0\n";
  s << "0 0\n";
  for (int i = 0; i < 6; ++i) s << "p" << i << ".txt\n";
  s << "1\n2\n10\n1\n4\n0.5\n0.2\n0\nstorage.ftz\n";
  if (method == 3) s << kShortestStep << "\nsub.stat 0\nsub.asc\n0\n";
  return s.str();
}

// A square of level columns, their travel times to the outlet 0 to 4 days.
class SoilStepRun : public bench::BenchGrids {
 public:
  explicit SoilStepRun(int method) : BenchGrids("soil_step", kSize) {
    std::istringstream soils(
        "1\n1 loam {\n method = MultipleHorizons;\n layers = " + std::to_string(kLayers) +
        ";\n ksat = 1e-5;\n theta_sat = 0.43;\n theta_res = 0.078;\n"
        " alpha = 3.6;\n Par_n = 1.56;\n thickness = 0.1;\n"
        " MacroCapacity = 5;\n PMacroThresh = 2;\n}\n");
    soil_ = ReadSoilTable(*diag, soils);
    AddFilled("zonegrid", 1);
    AddFilled("zonegrid_soilmodel", 1);
    for (const std::string& name : test::PlainColumnGridNames()) AddFilled(name, 0);
    for (const char* name : {"number_of_substeps", "leaf_area_index1", "SurfaceCanopyResistance1",
                             "SurfaceIntercepResistance1", "RoughnessLength1",
                             "SurfaceEvaporationResistance", "albedo", "slope_angle"})
      AddFilled(name, 0);
    byName_["flow_times"] = Add("flow_times", [](int r, int c) { return 1728.0 * (r + c - 2); });
    Fill("soil_types", 1);
    Fill("landuse1", 1);
    Fill("vegetation_coverage_degree1", 0.7);
    Fill("root_depth1", 0.6);
    for (const char* name : {"theta", "hydraulic_heads", "geodetic_heads", "q_down"}) {
      StackMatrix s = memory.Alloc3DMatrix(1, kSize, 1, kSize, kLayers, kSize);
      GridTableEntry& e = table[next++];
      e.fileName = e.gridName = name;
      e.hasFileName = true;
      e.stack = s;
      e.levelCount = kLayers;
      stacks_[name] = s;
    }
    // Moist soil over a table at the top of layer 12.
    const SoilRecord& soil = soil_[1];
    for (int r = 1; r <= kSize; ++r)
      for (int c = 1; c <= kSize; ++c) {
        double* z = stacks_["geodetic_heads"][r][c];
        double* t = stacks_["theta"][r][c];
        double* h = stacks_["hydraulic_heads"][r][c];
        z[0] = 100;
        for (int k = 1; k <= kLayers; ++k) {
          z[k] = z[k - 1] - 0.1;
          t[k] = k < 12 ? 0.28 : 0.43;
          h[k] = (z[k - 1] + z[k]) / 2 - soil.SuctionFromWaterContent(k, t[k]);
        }
        byName_["groundwater_level"][r][c] = 12;
        byName_["Theta_in_GWLEVEL"][r][c] = 0.43;
        byName_["groundwater_distance"][r][c] = -1.1;
      }
    std::ofstream(dir + "/control.intern") << ModelSection(method);

    SubModelContext context = Context("control.intern");
    UseOneZone(context);
    context.progressInterval = 0;
    context.inputDirectory = dir + "/";
    context.startDate = ModelDate{0, 24, 1, 1, 2001};
    context.endDate = ModelDate{0, 24, 31, 12, 2101};
    context.modelTimeStep = 1440;
    context.soilTable = soil_;
    int error = 0;
    model_ = std::make_unique<UnsaturatedZoneModel>(error, context, nullptr, 200, 1, noCells_,
                                                    noCells_, links_);
    ExitOnSetUpError(error);
    model_->SetInterceptionOrder(0);
    model_->SetupTracers(error, 0, nullptr, nullptr, 200);
    ExitOnSetUpError(error);
  }
  ~SoilStepRun() {
    model_.reset();
    for (auto& [name, s] : stacks_) memory.Free3DMatrix(s, 1, kSize);
    DeleteSoilRecords(soil_);
  }

  // Day d: four wet days in ten (2 to 14 mm), a seasonal potential evapotranspiration of
  // 0.5 to 4.5 mm; then the whole step.
  void Day(int d) {
    const double rain = d % 10 < 4 ? 2.0 + (d * 7) % 13 : 0.0;
    const double season = 2.5 - 2 * std::cos(2 * 3.14159265 * (d % 365) / 365.0);
    Fill("precipitation", rain);
    Fill("pot_transpiration1", 0.7 * season);
    Fill("pot_transpiration0", 0.7 * season);
    Fill("potential_evaporation", 0.3 * season);
    const int day = 1 + d % 28;
    const int month = 1 + (d / 28) % 12;
    model_->PrepareTimeStep(0, 24, day, month, 2001);
    for (int k = 0; k < model_->GetSubstepCount(); ++k) model_->RunSubStep(0, 24, day, month, 2001);
    model_->FinishTimeStep(0, 24, day, month, 2001);
  }
  double TotalRunoff() const { return model_->GetRunoffArrays().totalRunoff[0][1]; }

 private:
  void AddFilled(const std::string& name, double value) {
    byName_[name] = Add(name, [value](int, int) { return value; });
  }
  void Fill(const std::string& name, double value) {
    GridMatrix g = byName_[name];
#pragma omp parallel for schedule(static)
    for (int r = 1; r <= kSize; ++r)
      for (int c = 1; c <= kSize; ++c) g[r][c] = value;
  }

  std::map<std::string, GridMatrix> byName_;
  std::map<std::string, StackMatrix> stacks_;
  SoilRecord* soil_ = nullptr;
  std::vector<std::vector<RiverLinkCell>> noCells_;
  std::vector<RiverLink> links_;
  std::unique_ptr<UnsaturatedZoneModel> model_;
};

// range(0): method; range(1): threads. A year of daily steps of 1600 columns per iteration.
void BM_SoilStep(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(1));
  const int previous = omp_get_max_threads();
  omp_set_num_threads(threads);
  SoilStepRun run(static_cast<int>(state.range(0)));
  run.Day(0);  // sets up the threads' workspaces
  int d = 1;
  for (auto _ : state)
    for (int k = 0; k < kDays; ++k) run.Day(d++);
  benchmark::DoNotOptimize(run.TotalRunoff());
  omp_set_num_threads(previous);
  // Invert the rate to read microseconds per column and day.
  state.counters["us_per_column_day"] =
      benchmark::Counter(kDays * kSize * kSize * 1e-6,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["threads"] = threads;
}
void Arguments(benchmark::internal::Benchmark* b) {
  bench::MethodsOnOneAndAllThreads(b, {2, 3});
}
BENCHMARK(BM_SoilStep)->Apply(Arguments)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
