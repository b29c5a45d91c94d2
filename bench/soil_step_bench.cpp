// The soil model's whole time step (opening, sub-steps with the column solve and the
// booking of runoff and statistics, end with the runoff concentration; no file output)
// on columns of 15 layers under daily forcing: microseconds per column and simulated day
// with fixed (method 2) and dynamic sub-steps (method 3, shortest step 60 s), and with
// fixed sub-steps and heat transfer (explicit method 1, implicit method 11), with layered
// snow over a snowy winter, with dump mode on and no event, with one and with three
// tracers, on one thread and on all of them.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <memory>
#include <string>
#include <vector>

#include "core/tracer_definition.h"
#include "soil_bench_run.h"

namespace {

using namespace hydmo;

constexpr int kSize = 40;   // 40 x 40 columns
constexpr int kDays = 365;  // simulated days per iteration: wet and dry spells

// Level columns, their travel times to the outlet 0 to 4 days.
double TravelTime(int r, int c) {
  return 1728.0 * (r + c - 2);
}

std::map<std::string, double (*)(int, int)> WithTravelTimes(
    std::map<std::string, double (*)(int, int)> grids) {
  grids[hydmo::grids::kFlowTimes.Name()] = TravelTime;
  return grids;
}

class SoilStepRun : public bench::SoilBenchRun {
 public:
  explicit SoilStepRun(int method, int heatMethod = 0, bool layeredSnow = false)
      : SoilStepRun(method, {}, 0, heatMethod, layeredSnow) {
    int error = 0;
    Model().SetupTracers(error, 0, nullptr, nullptr, 200);
    ExitOnSetUpError(error);
  }
  // With further grids and a surface-water interaction; the tracer set-up is the caller's.
  SoilStepRun(int method, std::map<std::string, double (*)(int, int)> grids, int interaction,
              int heatMethod = 0, bool layeredSnow = false)
      : SoilBenchRun("soil_step", kSize, 1440, method, WithTravelTimes(std::move(grids)),
                     interaction, heatMethod, layeredSnow) {}
  // Day d's forcing, then the whole step.
  void Day(int d) {
    Force(d);
    const ModelDate date{0, 24, 1 + d % 28, 1 + (d / 28) % 12, 2001};
    UnsaturatedZoneModel& m = Model();
    m.PrepareTimeStep(date);
    for (int k = 0; k < m.GetSubstepCount(); ++k) {
      m.RunSubStep(date);
      counted_.Add(m.GetSolverCounters());
    }
    m.FinishTimeStep(date);
  }
  // The solver's counters summed over the days run so far.
  const SoilSolverCounters& Counted() const { return counted_; }
  double TotalRunoff() { return Model().GetRunoffArrays().totalRunoff[0][1]; }

 private:
  SoilSolverCounters counted_;
};

// A year (or the first `days` days of the year, again and again) of daily steps of the run
// make() builds per iteration, on threads threads.
template <class MakeRun>
void YearsOfDays(benchmark::State& state, int threads, MakeRun make, int days = kDays) {
  const int previous = omp_get_max_threads();
  omp_set_num_threads(threads);
  auto run = make();
  run->Day(0);  // sets up the threads' workspaces
  const SoilSolverCounters before = run->Counted();
  int d = 1;
  for (auto _ : state)
    for (int k = 0; k < days; ++k, ++d) run->Day(days < kDays ? d % days : d);
  benchmark::DoNotOptimize(run->TotalRunoff());
  // The work behind the time, per column and day: heat sub-steps run (those skipped as
  // repeats included) and solver sub-steps started again as halves.
  const SoilSolverCounters& after = run->Counted();
  const double columnDays = static_cast<double>(d - 1) * kSize * kSize;
  state.counters["heat_substeps"] =
      static_cast<double>(after.heatSubsteps - before.heatSubsteps) / columnDays;
  state.counters["heat_skipped"] =
      static_cast<double>(after.heatSubstepsSkipped - before.heatSubstepsSkipped) / columnDays;
  state.counters["halved"] = static_cast<double>(after.halved - before.halved) / columnDays;
  omp_set_num_threads(previous);
  // Invert the rate to read microseconds per column and day.
  state.counters["us_per_column_day"] = benchmark::Counter(
      days * kSize * kSize * 1e-6,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["threads"] = threads;
}

// range(0): method; range(1): threads. A year of daily steps of 1600 columns per iteration.
void BM_SoilStep(benchmark::State& state) {
  const int method = static_cast<int>(state.range(0));
  YearsOfDays(state, static_cast<int>(state.range(1)),
              [method] { return std::make_unique<SoilStepRun>(method); });
}
void Arguments(benchmark::internal::Benchmark* b) {
  bench::MethodsOnOneAndAllThreads(b, {2, 3});
}
BENCHMARK(BM_SoilStep)->Apply(Arguments)->Unit(benchmark::kMillisecond)->UseRealTime();

// Fixed sub-steps with heat transfer. range(0): heat method (1 explicit, 11 implicit);
// range(1): threads.
void BM_SoilStepHeat(benchmark::State& state) {
  const int heatMethod = static_cast<int>(state.range(0));
  YearsOfDays(state, static_cast<int>(state.range(1)),
              [heatMethod] { return std::make_unique<SoilStepRun>(2, heatMethod); });
}
void HeatArguments(benchmark::internal::Benchmark* b) {
  bench::MethodsOnOneAndAllThreads(b, {1, 11});
}
BENCHMARK(BM_SoilStepHeat)->Apply(HeatArguments)->Unit(benchmark::kMillisecond)->UseRealTime();

// Layered snow (implicit heat method 11): the first 90 days of the year, a winter of
// snowfall on the columns' snow layers (air −7 to 0 °C), then the melt. range(0): threads.
constexpr int kWinterDays = 90;
void BM_SoilStepLayeredSnow(benchmark::State& state) {
  YearsOfDays(
      state, static_cast<int>(state.range(0)),
      [] {
        auto run = std::make_unique<SoilStepRun>(2, 11, true);
        if (!run->Model().IsLayeredSnowActive()) run->ExitOnSetUpError(1);
        return run;
      },
      kWinterDays);
}
BENCHMARK(BM_SoilStepLayeredSnow)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Dump mode on with fixed sub-steps and heat method 11: the checks of every sub-step, in
// which no column leaves its range ("-closeAfterDump" would end the benchmark at the
// first). range(0): threads.
void BM_SoilStepDumpMode(benchmark::State& state) {
  YearsOfDays(state, static_cast<int>(state.range(0)), [] {
    auto run = std::make_unique<SoilStepRun>(2, 11);
    run->Model().SetDumpOptions(true, true, false, 0);
    return run;
  });
}
BENCHMARK(BM_SoilStepDumpMode)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every eighth column is a river 0.9 m deep and 5 m wide, one link of 200 cells whose
// river carries 2 m³/s: with re-infiltration across processes each of its cells is solved
// in the exchange row, on this one process too.
double RiverLinks(int, int c) {
  return c % 8 == 4 ? 1 : -9999;
}
double RiverDepth(int, int) {
  return 0.9;
}
double RiverWidth(int, int) {
  return 5;
}
double Kolmation(int, int) {
  return 1e-6;
}
double AquiferThickness(int, int) {
  return 10;
}
double StorageCoefficient(int, int) {
  return 0.1;
}

class RiverStepRun : public SoilStepRun {
 public:
  RiverStepRun()
      : SoilStepRun(
            2,
            {{hydmo::grids::kRiverLinks.Name(), RiverLinks},
             {hydmo::grids::kRiverDepth.Name(), RiverDepth},
             {hydmo::grids::kRiverWidth.Name(), RiverWidth},
             {hydmo::grids::kRiverBedColmation.Name(), Kolmation},
             {hydmo::grids::kAquiferThickness.Member(1).Name(), AquiferThickness},
             {hydmo::grids::kGroundwaterStorageCoefficient.Member(1).Name(), StorageCoefficient}},
            2) {
    std::vector<RiverLinkCell> cells;
    for (int r = 1; r <= kSize; ++r)
      for (int c = 1; c <= kSize; ++c)
        if (RiverLinks(r, c) > 0)
          cells.emplace_back(r, c, 0, 1, 0, 0, static_cast<int>(cells.size()));
    const auto count = static_cast<std::int32_t>(cells.size());
    SetRiverLinks({RiverLink(1, 0, count, cells)});
    Model().SetGroundwaterFlag(1);
    int error = 0;
    Model().SetupTracers(error, 0, nullptr, nullptr, 200);
    ExitOnSetUpError(error);
    Model().prepareMPIReinfiltration();
  }
  // The routing's river flow, then the day.
  void Day(int d) {
    RiverExchangeRecord& river = Model().GetRiverExchangeRecords()[1];
    river.flowm3s = 2;
    river.speed = 1;
    river.reinfiltration_m3s = river.reinfiltration_sum = 0;
    SoilStepRun::Day(d);
  }
};

// The concentration of the water reaching the soil, the same for every tracer.
double ArrivalConcentration(int r, int c) {
  return 1 + 0.01 * ((r + c) % 7);
}

// Fixed sub-steps carrying tracers: the first non-evaporating, the second evaporating, the
// third non-evaporating and radioactive (statistics and grids not written).
class TracerStepRun : public SoilStepRun {
 public:
  explicit TracerStepRun(int tracers)
      : SoilStepRun(2, ArrivalGrids(tracers), 0),
        definitions_(static_cast<std::size_t>(tracers) + 1) {
    const char* names[] = {"", "aaa", "bbb", "ccc"};
    for (int t = 1; t <= tracers; ++t) {
      TracerDefinition& d = definitions_[static_cast<std::size_t>(t)];
      d.name = names[t];
      d.evaporating = t == 2 ? 1 : 0;
      d.radioactive = t == 3 ? 1 : 0;
      d.half_time = t == 3 ? 30 : -9999;
      d.soilini = 0.5;
      d.gwini = 0.2;
      d.statext = d.gridext = "txt";
    }
    int error = 0;
    Model().SetupTracers(error, tracers, definitions_.data(), nullptr, 200);
    ExitOnSetUpError(error);
  }

 private:
  static std::map<std::string, double (*)(int, int)> ArrivalGrids(int tracers) {
    std::map<std::string, double (*)(int, int)> grids;
    for (int t = 1; t <= tracers; ++t)
      grids[hydmo::grids::kTracerInputConcentration.Member(t).Name()] = ArrivalConcentration;
    return grids;
  }
  std::vector<TracerDefinition> definitions_;
};

// range(0): tracers (1 or 3); range(1): threads.
void BM_SoilStepTracers(benchmark::State& state) {
  const int tracers = static_cast<int>(state.range(0));
  YearsOfDays(state, static_cast<int>(state.range(1)),
              [tracers] { return std::make_unique<TracerStepRun>(tracers); });
}
void TracerArguments(benchmark::internal::Benchmark* b) {
  bench::MethodsOnOneAndAllThreads(b, {1, 3});
}
BENCHMARK(BM_SoilStepTracers)->Apply(TracerArguments)->Unit(benchmark::kMillisecond)->UseRealTime();

// range(0): threads.
void BM_SoilStepRivers(benchmark::State& state) {
  YearsOfDays(state, static_cast<int>(state.range(0)),
              [] { return std::make_unique<RiverStepRun>(); });
}
BENCHMARK(BM_SoilStepRivers)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
