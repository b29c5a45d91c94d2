// The soil column solve: microseconds per column and simulated day for one 1.5 m column
// of 15 layers under daily forcing (wet and dry spells) over ten years, fixed (method 2)
// and dynamic sub-steps (method 3, shortest step 60 s); and columns per second of one
// coupling sub-step on 1000 x 1000 cells with one thread and with all.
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
#include "core/diagnostics.h"
#include "core/grid_table.h"
#include "core/mpi_services.h"
#include "core/sub_model.h"
#include "soil/unsaturated_zone_model.h"

namespace {

using namespace hydmo;

constexpr int kLayers = 15;           // of 0.1 m: 1.5 m
constexpr double kShortestStep = 60;  // s, method 3
constexpr int kYears = 10;

// "[unsatzon_model]" of a run without output files, statistics or control point.
std::string ModelSection(int timeStep, int method) {
  std::ostringstream s;
  s << "[unsatzon_model]\n1\n" << timeStep << "\n" << method << "\n0\n0\n0\n0\n1e-8\n2\n";
  for (int i = 0; i < 16; ++i) s << "s" << i << ".stat 0\n";
  for (int i = 0; i < 24; ++i) s << "g" << i << ".asc\n0\n";
  s << "0 0\n";
  for (int i = 0; i < 6; ++i) s << "p" << i << ".txt\n";
  s << "1 8\n2 2\n10 10\n1 1\n4 4\n0.5 0.5\n0.2 0.2\n0\nstorage.ftz\n";
  if (method == 3) s << kShortestStep << "\nsub.stat 0\nsub.asc\n0\n";
  return s.str();
}

// A size x size domain of one sub-basin with the soil model's grids and stacks.
class SoilRun : public bench::BenchGrids {
 public:
  SoilRun(int size, int timeStep, int method) : BenchGrids("soil_solver", size), size_(size) {
    std::istringstream soils(
        "1\n1 loam {\n method = MultipleHorizons;\n layers = " + std::to_string(kLayers) +
        ";\n ksat = 1e-5;\n theta_sat = 0.43;\n theta_res = 0.078;\n"
        " alpha = 3.6;\n Par_n = 1.56;\n thickness = 0.1;\n"
        " MacroCapacity = 5;\n PMacroThresh = 2;\n}\n");
    soil_ = ReadSoilTable(*diag, soils);
    AddFilled("zonegrid", 1);
    AddFilled("zonegrid_soilmodel", 1);
    for (const std::string& name : test::PlainColumnGridNames()) AddFilled(name, 0);
    // The rest of what the set-up requires of the other components (one land-use layer).
    for (const char* name : {"number_of_substeps", "leaf_area_index1", "SurfaceCanopyResistance1",
                             "SurfaceIntercepResistance1", "RoughnessLength1",
                             "SurfaceEvaporationResistance", "albedo", "slope_angle"})
      AddFilled(name, 0);
    Fill("soil_types", 1);
    Fill("landuse1", 1);
    Fill("vegetation_coverage_degree1", 0.7);
    Fill("root_depth1", 0.6);
    for (const char* name : {"theta", "hydraulic_heads", "geodetic_heads", "q_down"}) {
      StackMatrix s = memory.Alloc3DMatrix(1, size, 1, size, kLayers, size);
      GridTableEntry& e = table[next++];
      e.fileName = e.gridName = name;
      e.hasFileName = true;
      e.stack = s;
      e.levelCount = kLayers;
      stacks_[name] = s;
    }
    // Moist soil over a table at the top of layer 12.
    const SoilRecord& soil = soil_[1];
#pragma omp parallel for schedule(static)
    for (int r = 1; r <= size; ++r)
      for (int c = 1; c <= size; ++c) {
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
    std::ofstream(dir + "/control.intern") << ModelSection(timeStep, method);

    SubModelContext context = Context("control.intern");
    UseOneZone(context);
    context.progressInterval = 0;
    context.inputDirectory = dir + "/";
    context.startDate = ModelDate{0, 0, 1, 1, 2001};
    context.endDate = ModelDate{0, 0, 31, 12, 2011};
    context.modelTimeStep = timeStep;
    context.soilTable = soil_;
    int error = 0;
    model_ = std::make_unique<UnsaturatedZoneModel>(error, context, nullptr, 200, 1, noCells_,
                                                    noCells_, links_);
    ExitOnSetUpError(error);
    model_->SetInterceptionOrder(0);
  }
  ~SoilRun() {
    model_.reset();
    for (auto& [name, s] : stacks_) memory.Free3DMatrix(s, 1, size_);
    DeleteSoilRecords(soil_);
  }

  // Day d of the forcing: four wet days in ten (2 to 14 mm), a seasonal potential
  // evapotranspiration of 0.5 to 4.5 mm.
  void Force(int d) {
    const double rain = d % 10 < 4 ? 2.0 + (d * 7) % 13 : 0.0;
    const double season = 2.5 - 2 * std::cos(2 * 3.14159265 * (d % 365) / 365.0);
    Fill("precipitation", rain);
    Fill("pot_transpiration1", 0.7 * season);
    Fill("pot_transpiration0", 0.7 * season);
    Fill("potential_evaporation", 0.3 * season);
  }
  void Step(int d) {
    model_->SolveSoilColumnRows(1, {0, 0, 1 + d % 28, 1 + (d / 28) % 12, 2001});
  }

 private:
  void AddFilled(const std::string& name, double value) {
    byName_[name] = Add(name, [value](int, int) { return value; });
  }
  void Fill(const std::string& name, double value) {
    GridMatrix g = byName_[name];
#pragma omp parallel for schedule(static)
    for (int r = 1; r <= size_; ++r)
      for (int c = 1; c <= size_; ++c) g[r][c] = value;
  }

  int size_;
  std::map<std::string, GridMatrix> byName_;
  std::map<std::string, StackMatrix> stacks_;
  SoilRecord* soil_ = nullptr;
  std::vector<std::vector<RiverLinkCell>> noCells_;
  std::vector<RiverLink> links_;
  std::unique_ptr<UnsaturatedZoneModel> model_;
};

// range(0): method. One column, daily steps over ten years per iteration.
void BM_ColumnDays(benchmark::State& state) {
  const int previous = omp_get_max_threads();
  omp_set_num_threads(1);
  SoilRun run(1, 1440, static_cast<int>(state.range(0)));
  const int days = 365 * kYears;
  for (auto _ : state)
    for (int d = 0; d < days; ++d) {
      run.Force(d);
      run.Step(d);
    }
  omp_set_num_threads(previous);
  // Invert the rate to read microseconds per column and day.
  state.counters["us_per_column_day"] = benchmark::Counter(
      days * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ColumnDays)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// range(0): method; range(1): threads. One coupling sub-step of an hour on 10⁶ columns.
void BM_GridStep(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(1));
  const int previous = omp_get_max_threads();
  omp_set_num_threads(threads);
  SoilRun run(1000, 60, static_cast<int>(state.range(0)));
  run.Force(1);
  run.Step(0);  // sets up the threads' workspaces
  int d = 0;
  for (auto _ : state) run.Step(++d);
  omp_set_num_threads(previous);
  state.SetItemsProcessed(state.iterations() * 1000 * 1000);
  state.counters["threads"] = threads;
}
void GridArguments(benchmark::internal::Benchmark* b) {
  bench::MethodsOnOneAndAllThreads(b, {2, 3});
}
BENCHMARK(BM_GridStep)->Apply(GridArguments)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
