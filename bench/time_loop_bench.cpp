// The whole time loop of the example basin's sub-models (interpolation, regional
// superposition, precipitation correction, evapotranspiration, interception, snow,
// silting-up and the soil model) on a basin of about 10^6 cells: the grids of
// examples/jacksboro repeated 4 x 4 (896 x 1200 cells, 795,760 of them in the domain), 11
// daily steps from 21 to 31 October 2013, with the example's outputs (the last step ends a
// month and the run). HYDMO_TIME_LOOP_TILES=n repeats the grids n x n instead (1 for a
// quick check on a busy machine). HYDMO_TIME_LOOP_BASIN=folder runs the basin of that folder
// (its jacksboro.ctl) instead, as bench/whole_model_scaling.sh does.
//
// Reported per run: the set-up time (construction of the run), µs per domain cell and
// step, the share of the time loop outside OpenMP parallel regions and the share spent on
// outputs (both of process 0), and for the thread counts after the first the speed-up
// T1/Tp and the efficiency T1/(p·Tp). In one process it runs the thread counts 1, 2, 4
// and 8; under `mpiexec -n P` give --benchmark_filter=threads:1/ for one thread per
// process. bench/time_loop_scaling.sh runs both series and prints the table.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <mpi.h>
#include <omp.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/application.h"
#include "bench_silent_reporter.h"
#include "core/diagnostics.h"
#include "core/output_time.h"
#include "core/platform.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDefaultTiles = 4;  // the example's grids repeated 4 x 4

int TileCount() {
  const char* text = std::getenv("HYDMO_TIME_LOOP_TILES");
  if (text == nullptr || *text == '\0') return kDefaultTiles;
  char* end = nullptr;
  const long tiles = std::strtol(text, &end, 10);
  if (*end != '\0' || tiles < 1 || tiles > 16) {
    std::cerr << "HYDMO_TIME_LOOP_TILES must be a whole number from 1 to 16, not \"" << text
              << "\"\n";
    std::exit(2);
  }
  return static_cast<int>(tiles);
}

int rank = 0;
int size = 1;
std::string basin;         // directory of the generated basin
long domainCells = 0;      // cells of the zone grid with data
double oneThreadLoop = 0;  // seconds of the time loop with one thread (speed-ups)

// ---- time inside OpenMP parallel regions ----
// The compiler turns every parallel region into a call of the OpenMP runtime; these
// definitions take the place of the runtime's for the whole program, time the outermost
// regions and call the runtime's own.

double regionSeconds = 0;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <class Function>
Function Runtime(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

template <class Call>
void Timed(Call call) {
  const bool outermost = omp_get_level() == 0;
  const double start = outermost ? Now() : 0;
  call();
  if (outermost) regionSeconds += Now() - start;
}

}  // namespace

extern "C" {

void GOMP_parallel(void (*fn)(void*), void* data, unsigned threads, unsigned flags) {
  using Function = void (*)(void (*)(void*), void*, unsigned, unsigned);
  static const Function runtime = Runtime<Function>("GOMP_parallel");
  Timed([&] { runtime(fn, data, threads, flags); });
}

void GOMP_parallel_loop_nonmonotonic_dynamic(void (*fn)(void*), void* data, unsigned threads,
                                             long start, long end, long increment, long chunk,
                                             unsigned flags) {
  using Function = void (*)(void (*)(void*), void*, unsigned, long, long, long, long, unsigned);
  static const Function runtime = Runtime<Function>("GOMP_parallel_loop_nonmonotonic_dynamic");
  Timed([&] { runtime(fn, data, threads, start, end, increment, chunk, flags); });
}

void GOMP_parallel_loop_dynamic(void (*fn)(void*), void* data, unsigned threads, long start,
                                long end, long increment, long chunk, unsigned flags) {
  using Function = void (*)(void (*)(void*), void*, unsigned, long, long, long, long, unsigned);
  static const Function runtime = Runtime<Function>("GOMP_parallel_loop_dynamic");
  Timed([&] { runtime(fn, data, threads, start, end, increment, chunk, flags); });
}

void GOMP_parallel_loop_static(void (*fn)(void*), void* data, unsigned threads, long start,
                               long end, long increment, long chunk, unsigned flags) {
  using Function = void (*)(void (*)(void*), void*, unsigned, long, long, long, long, unsigned);
  static const Function runtime = Runtime<Function>("GOMP_parallel_loop_static");
  Timed([&] { runtime(fn, data, threads, start, end, increment, chunk, flags); });
}

}  // extern "C"

namespace {

// ---- the basin ----

// An ASCII grid repeated tiles x tiles: the header's sizes grow, the lower-left corner
// stays; the values keep their text.
long TileGrid(const fs::path& from, const fs::path& to, int tiles, bool countData) {
  std::ifstream in(from);
  std::ofstream out(to);
  std::string key;
  std::string value;
  double nodata = -9999;
  int ncols = 0;
  int nrows = 0;
  for (int i = 0; i < 6 && in >> key >> value; ++i) {
    if (i == 0) ncols = std::stoi(value);
    if (i == 1) nrows = std::stoi(value);
    if (i == 5) nodata = std::stod(value);
    if (i < 2) value = std::to_string(std::stoi(value) * tiles);
    out << key << ' ' << value << '\n';
  }
  std::vector<std::vector<std::string>> rows(static_cast<std::size_t>(nrows));
  long data = 0;
  for (auto& row : rows) {
    row.resize(static_cast<std::size_t>(ncols));
    for (std::string& v : row) {
      in >> v;
      if (countData && std::stod(v) != nodata) ++data;
    }
  }
  for (int t = 0; t < tiles; ++t)
    for (const auto& row : rows) {
      std::string line;
      for (int k = 0; k < tiles; ++k)
        for (const std::string& v : row) {
          if (!line.empty()) line += ' ';
          line += v;
        }
      out << line << '\n';
    }
  return data * tiles * tiles;
}

// The example basin with its grids tiled and a model period of 11 daily steps.
void MakeBasin(const fs::path& dir, int tiles) {
  const fs::path example = HYDMO_EXAMPLE_DIR;
  fs::create_directories(dir / "output");
  for (const auto& entry : fs::directory_iterator(example)) {
    const fs::path name = entry.path().filename();
    if (name.extension() == ".asc")
      TileGrid(entry.path(), dir / name, tiles, false);
    else if (name.extension() != ".ctl")
      fs::copy_file(entry.path(), dir / name, fs::copy_options::overwrite_existing);
  }
  domainCells = TileGrid(example / "zones.asc", dir / "zones.asc", tiles, true);
  std::ifstream in(example / "jacksboro.ctl");
  std::ofstream out(dir / "jacksboro.ctl");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("startday =", 0) == 0) line = "startday = 21";
    if (line.rfind("endyear =", 0) == 0) line = "endyear = 2013";
    if (line.rfind("endmonth =", 0) == 0) line = "endmonth = 10";
    if (line.rfind("endday =", 0) == 0) line = "endday = 31";
    out << line << '\n';
  }
}

// The cells with data of a grid.
long CountDataCells(const fs::path& path) {
  std::ifstream in(path);
  std::string key;
  std::string value;
  double nodata = -9999;
  for (int i = 0; i < 6 && in >> key >> value; ++i)
    if (i == 5) nodata = std::stod(value);
  long data = 0;
  for (double v; in >> v;)
    if (v != nodata) ++data;
  return data;
}

// ---- the run ----

void BM_TimeLoop(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  omp_set_num_threads(threads);
  double setup = 0;
  double loop = 0;
  double outside = 0;
  double output = 0;
  int steps = 0;
  for (auto _ : state) {
    if (rank == 0) {
      fs::remove_all(basin + "/output");
      fs::create_directories(basin + "/output");
    }
    MPI_Barrier(MPI_COMM_WORLD);
    std::ostringstream console;
    hydmo::DiagnosticsStream diag(basin + "/bench.diag.xml", hydmo::kDebug, rank, size, &console);
    std::string program = "hydmo";
    std::string control = "jacksboro.ctl";
    char* argv[] = {program.data(), control.data(), nullptr};
    const double t0 = MPI_Wtime();
    auto app = std::make_unique<hydmo::Application>(&diag, 2, argv, 1);
    MPI_Barrier(MPI_COMM_WORLD);
    const double t1 = MPI_Wtime();
    const double regionsBefore = regionSeconds;
    const double outputBefore = hydmo::OutputSeconds();
    app->run();
    MPI_Barrier(MPI_COMM_WORLD);
    const double t2 = MPI_Wtime();
    const double regions = regionSeconds - regionsBefore;
    const double outputs = hydmo::OutputSeconds() - outputBefore;
    app->ClearMemory();
    steps = app->GetStepCount();
    app.reset();
    setup += t1 - t0;
    loop += t2 - t1;
    outside += 1 - regions / (t2 - t1);
    output += outputs / (t2 - t1);
    state.SetIterationTime(t2 - t1);
  }
  const double n = static_cast<double>(state.iterations());
  const double perLoop = loop / n;
  state.counters["processes"] = size;
  state.counters["steps"] = steps;
  state.counters["cells"] = static_cast<double>(domainCells);
  state.counters["setup_s"] = setup / n;
  state.counters["us_cell_step"] = perLoop * 1e6 / (static_cast<double>(domainCells) * steps);
  state.counters["outside_parallel"] = outside / n;
  state.counters["output_share"] = output / n;
  if (threads == 1) oneThreadLoop = perLoop;
  if (threads > 1 && oneThreadLoop > 0) {
    state.counters["speedup"] = oneThreadLoop / perLoop;
    state.counters["efficiency"] = oneThreadLoop / (threads * perLoop);
  }
}
BENCHMARK(BM_TimeLoop)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  hydmo::StartWithSleepingThreadWaits(argv);
  MPI_Init(&argc, &argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  // Process 0 reports; the others run the same benchmarks silently and write no file.
  if (rank != 0) {
    int kept = 1;
    for (int i = 1; i < argc; ++i)
      if (std::string(argv[i]).rfind("--benchmark_out", 0) != 0) argv[kept++] = argv[i];
    argc = kept;
  }
  benchmark::Initialize(&argc, argv);
  // Every process checks the setting, so that a bad one ends them all.
  const int tiles = TileCount();
  std::string made;
  // A basin folder of its own (bench/whole_model_scaling.sh makes one) runs as it is and
  // is kept.
  const char* given = std::getenv("HYDMO_TIME_LOOP_BASIN");
  const bool own = given != nullptr && *given != '\0';
  if (rank == 0 && own) {
    made = fs::absolute(given).string();
    domainCells = CountDataCells(fs::path(made) / "zones.asc");
  } else if (rank == 0) {
    const char* tmp = std::getenv("TMPDIR");
    made = (fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") /
            ("hydmo_time_loop_" + std::to_string(::getpid())))
               .string();
    MakeBasin(made, tiles);
  }
  long length = static_cast<long>(made.size());
  MPI_Bcast(&length, 1, MPI_LONG, 0, MPI_COMM_WORLD);
  made.resize(static_cast<std::size_t>(length));
  MPI_Bcast(made.data(), static_cast<int>(length), MPI_CHAR, 0, MPI_COMM_WORLD);
  MPI_Bcast(&domainCells, 1, MPI_LONG, 0, MPI_COMM_WORLD);
  basin = made;
  fs::current_path(basin);
  if (rank == 0) {
    benchmark::RunSpecifiedBenchmarks();
  } else {
    hydmo::bench::SilentReporter silent;
    benchmark::RunSpecifiedBenchmarks(&silent);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank == 0 && !own) {
    fs::current_path("/");
    fs::remove_all(basin);
  }
  benchmark::Shutdown();
  MPI_Finalize();
  return 0;
}
