// The whole time loop of the example basin's sub-models (interpolation, regional
// superposition, precipitation correction, evapotranspiration, interception, snow,
// silting-up and the soil model) on a basin of about 10^6 cells: the grids of
// examples/jacksboro repeated 4 x 4 (896 x 1200 cells, 795,760 of them in the domain), 11
// daily steps from 21 to 31 October 2013, with the example's outputs (the last step ends a
// month and the run). HYDMO_TIME_LOOP_TILES=n repeats the grids n x n instead (1 for a
// quick check on a busy machine). HYDMO_TIME_LOOP_BASIN=folder runs the basin of that folder
// (its jacksboro.ctl) instead, as bench/whole_model_scaling.sh does.
// HYDMO_TIME_LOOP_SPEED0=t gives process 0 the speed time t in a "MpiSpeedFactor.dat" of
// its own (the others keep the basin's), so that the decomposition hands it a smaller band.
//
// Reported per run: the set-up time (construction of the run), µs per domain cell and
// step, the share of the time loop outside OpenMP parallel regions and the share spent on
// outputs (both of process 0), and for the thread counts after the first the speed-up
// T1/Tp and the efficiency T1/(p·Tp). In one process it runs the thread counts 1, 2, 4
// and 8; under `mpiexec -n P` give --benchmark_filter=threads:1/ for one thread per
// process. bench/time_loop_scaling.sh runs both series and prints the table.
//
// After each run process 0 prints to the error stream where the loop's time went, part by
// part of a step (the parts the time loop marks): wall time, time inside MPI calls (waiting
// for the other processes, the exchanges, the gathers of grids to process 0), time inside
// OpenMP regions and processor time outside MPI (the work itself; on a machine shared with
// other work the processor time is the figure to trust), for process 0 and for the slowest
// and the mean of the others; then one line per process with its totals (the balance of the
// bands).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <mpi.h>
#include <omp.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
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
#include "core/step_phase_time.h"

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

// HYDMO_TIME_LOOP_SPEED0: the speed time of process 0 ("MpiSpeedFactor.dat"; the others
// keep the basin's, 1.0 in the example): above 1 it gets a smaller band. Empty when unset.
std::string ProcessZeroSpeedTime() {
  const char* text = std::getenv("HYDMO_TIME_LOOP_SPEED0");
  if (text == nullptr || *text == '\0') return "";
  char* end = nullptr;
  const double time = std::strtod(text, &end);
  if (*end != '\0' || !(time > 0 && time < 100)) {
    std::cerr << "HYDMO_TIME_LOOP_SPEED0 must be a number above 0 and below 100, not \"" << text
              << "\"\n";
    std::exit(2);
  }
  return text;
}

int rank = 0;
int size = 1;
std::string basin;                          // directory of the generated basin
std::string controlFile = "jacksboro.ctl";  // as the run is given it
long domainCells = 0;                       // cells of the zone grid with data
double oneThreadLoop = 0;                   // seconds of the time loop with one thread (speed-ups)

// ---- time inside OpenMP parallel regions ----
// The compiler turns every parallel region into a call of the OpenMP runtime; these
// definitions take the place of the runtime's for the whole program, time the outermost
// regions and call the runtime's own.

constexpr int kPhases = static_cast<int>(hydmo::StepPhase::kCount);

double regionSeconds = 0;
// By the part of the step that opened them: wall time and the main thread's processor time.
std::array<double, kPhases> phaseRegionSeconds{};
std::array<double, kPhases> phaseRegionProcessorSeconds{};

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::size_t PhaseIndex() {
  return static_cast<std::size_t>(hydmo::CurrentStepPhase());
}

template <class Function>
Function Runtime(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

template <class Call>
void Timed(Call call) {
  const bool outermost = omp_get_level() == 0;
  const double start = outermost ? Now() : 0;
  const double processor = outermost ? hydmo::ThreadProcessorSeconds() : 0;
  call();
  if (outermost) {
    const double seconds = Now() - start;
    regionSeconds += seconds;
    phaseRegionSeconds[PhaseIndex()] += seconds;
    phaseRegionProcessorSeconds[PhaseIndex()] += hydmo::ThreadProcessorSeconds() - processor;
  }
}

// ---- time inside MPI calls ----
// The same for the MPI calls of the model: these definitions take the place of the
// library's, time them under the current part of the step and call the library's own
// (the profiling names). The benchmark's own calls fall outside the figures of a run.

struct MpiTime {
  double wall = 0;
  double processor = 0;
  double calls = 0;
};
std::array<MpiTime, kPhases> mpiTime{};

// The work between two collective calls (processor time outside MPI calls), interval by
// interval, with the part of the step that ends it. Every process makes the same
// collective calls in the same order, so interval i is the same stretch of the run on
// every process; without load from elsewhere none of them gets past the end of it before
// the slowest, and the sum over the intervals of the slowest process's work is what the
// loop takes at least.
bool recordingIntervals = false;
double workSinceCollective = 0;
double lastMpiEnd = 0;  // processor time at the end of the last MPI call
std::vector<double> intervalWork;
std::vector<double> intervalPhase;

void StartIntervals() {
  intervalWork.clear();
  intervalPhase.clear();
  workSinceCollective = 0;
  lastMpiEnd = hydmo::ThreadProcessorSeconds();
  recordingIntervals = true;
}

void CloseInterval(double processorNow) {
  workSinceCollective += processorNow - lastMpiEnd;
  intervalWork.push_back(workSinceCollective);
  intervalPhase.push_back(static_cast<double>(PhaseIndex()));
  workSinceCollective = 0;
}

void StopIntervals() {
  CloseInterval(hydmo::ThreadProcessorSeconds());
  recordingIntervals = false;
}

enum class Sync : bool { kNone, kCollective };

int InMpi(Sync sync, int (*call)(void*), void* data) {
  const double wall = Now();
  const double processor = hydmo::ThreadProcessorSeconds();
  if (recordingIntervals) {
    if (sync == Sync::kCollective)
      CloseInterval(processor);
    else
      workSinceCollective += processor - lastMpiEnd;
  }
  const int result = call(data);
  const double processorAfter = hydmo::ThreadProcessorSeconds();
  lastMpiEnd = processorAfter;
  MpiTime& t = mpiTime[PhaseIndex()];
  t.wall += Now() - wall;
  t.processor += processorAfter - processor;
  t.calls += 1;
  return result;
}

template <class Call>
int Mpi(Sync sync, Call call) {
  return InMpi(
      sync, [](void* data) { return (*static_cast<Call*>(data))(); }, &call);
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

int MPI_Barrier(MPI_Comm comm) {
  return Mpi(Sync::kCollective, [&] { return PMPI_Barrier(comm); });
}

int MPI_Bcast(void* buffer, int count, MPI_Datatype type, int root, MPI_Comm comm) {
  return Mpi(Sync::kCollective, [&] { return PMPI_Bcast(buffer, count, type, root, comm); });
}

int MPI_Allreduce(const void* in, void* out, int count, MPI_Datatype type, MPI_Op op,
                  MPI_Comm comm) {
  return Mpi(Sync::kCollective, [&] { return PMPI_Allreduce(in, out, count, type, op, comm); });
}

int MPI_Reduce(const void* in, void* out, int count, MPI_Datatype type, MPI_Op op, int root,
               MPI_Comm comm) {
  return Mpi(Sync::kCollective, [&] { return PMPI_Reduce(in, out, count, type, op, root, comm); });
}

int MPI_Allgather(const void* in, int inCount, MPI_Datatype inType, void* out, int outCount,
                  MPI_Datatype outType, MPI_Comm comm) {
  return Mpi(Sync::kCollective,
             [&] { return PMPI_Allgather(in, inCount, inType, out, outCount, outType, comm); });
}

int MPI_Allgatherv(const void* in, int inCount, MPI_Datatype inType, void* out,
                   const int outCounts[], const int displacements[], MPI_Datatype outType,
                   MPI_Comm comm) {
  return Mpi(Sync::kCollective, [&] {
    return PMPI_Allgatherv(in, inCount, inType, out, outCounts, displacements, outType, comm);
  });
}

int MPI_Send(const void* buffer, int count, MPI_Datatype type, int to, int tag, MPI_Comm comm) {
  return Mpi(Sync::kNone, [&] { return PMPI_Send(buffer, count, type, to, tag, comm); });
}

int MPI_Recv(void* buffer, int count, MPI_Datatype type, int from, int tag, MPI_Comm comm,
             MPI_Status* status) {
  return Mpi(Sync::kNone, [&] { return PMPI_Recv(buffer, count, type, from, tag, comm, status); });
}

int MPI_Isend(const void* buffer, int count, MPI_Datatype type, int to, int tag, MPI_Comm comm,
              MPI_Request* request) {
  return Mpi(Sync::kNone, [&] { return PMPI_Isend(buffer, count, type, to, tag, comm, request); });
}

int MPI_Irecv(void* buffer, int count, MPI_Datatype type, int from, int tag, MPI_Comm comm,
              MPI_Request* request) {
  return Mpi(Sync::kNone,
             [&] { return PMPI_Irecv(buffer, count, type, from, tag, comm, request); });
}

int MPI_Waitall(int count, MPI_Request requests[], MPI_Status statuses[]) {
  return Mpi(Sync::kNone, [&] { return PMPI_Waitall(count, requests, statuses); });
}

int MPI_File_open(MPI_Comm comm, const char* name, int mode, MPI_Info info, MPI_File* file) {
  return Mpi(Sync::kCollective, [&] { return PMPI_File_open(comm, name, mode, info, file); });
}

int MPI_File_close(MPI_File* file) {
  return Mpi(Sync::kCollective, [&] { return PMPI_File_close(file); });
}

int MPI_File_write_at(MPI_File file, MPI_Offset offset, const void* buffer, int count,
                      MPI_Datatype type, MPI_Status* status) {
  return Mpi(Sync::kNone,
             [&] { return PMPI_File_write_at(file, offset, buffer, count, type, status); });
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

// ---- where the time went ----

// The figures of one part of the step (or of the whole loop) on one process, in seconds.
struct PartFigures {
  double wall = 0;
  double mpiWall = 0;          // inside MPI calls
  double mpiProcessor = 0;     // processor time inside MPI calls (they poll while waiting)
  double regionWall = 0;       // inside OpenMP regions
  double regionProcessor = 0;  // processor time of the main thread inside them
  double processor = 0;        // processor time of the main thread
  double mpiCalls = 0;
  // The work: processor time outside MPI calls; its serial part outside OpenMP regions.
  double Work() const { return processor - mpiProcessor; }
  double SerialWork() const { return Work() - regionProcessor; }
};
constexpr int kFields = sizeof(PartFigures) / sizeof(double);
static_assert(sizeof(PartFigures) == kFields * sizeof(double));
// The parts of the step, then the whole loop.
using RunParts = std::array<PartFigures, kPhases + 1>;

RunParts Snapshot() {
  RunParts f{};
  for (int k = 0; k < kPhases; ++k) {
    const auto phase = static_cast<hydmo::StepPhase>(k);
    const auto i = static_cast<std::size_t>(k);
    f[i].wall = hydmo::StepPhaseWallSeconds(phase);
    f[i].mpiWall = mpiTime[i].wall;
    f[i].mpiProcessor = mpiTime[i].processor;
    f[i].regionWall = phaseRegionSeconds[i];
    f[i].regionProcessor = phaseRegionProcessorSeconds[i];
    f[i].processor = hydmo::StepPhaseProcessorSeconds(phase);
    f[i].mpiCalls = mpiTime[i].calls;
  }
  return f;
}

// The figures of this run (after - before). The loop's wall and processor time go to the
// last entry, and what no part counted (the loop's own few lines) to "other".
RunParts RunFigures(const RunParts& before, const RunParts& after, double loopWall,
                    double loopProcessor) {
  RunParts f{};
  PartFigures& total = f[kPhases];
  for (std::size_t k = 0; k < kPhases; ++k) {
    f[k].wall = after[k].wall - before[k].wall;
    f[k].mpiWall = after[k].mpiWall - before[k].mpiWall;
    f[k].mpiProcessor = after[k].mpiProcessor - before[k].mpiProcessor;
    f[k].regionWall = after[k].regionWall - before[k].regionWall;
    f[k].regionProcessor = after[k].regionProcessor - before[k].regionProcessor;
    f[k].processor = after[k].processor - before[k].processor;
    f[k].mpiCalls = after[k].mpiCalls - before[k].mpiCalls;
    if (k > 0) {
      total.wall += f[k].wall;
      total.processor += f[k].processor;
    }
    total.mpiWall += f[k].mpiWall;
    total.mpiProcessor += f[k].mpiProcessor;
    total.regionWall += f[k].regionWall;
    total.regionProcessor += f[k].regionProcessor;
    total.mpiCalls += f[k].mpiCalls;
  }
  f[0].wall = loopWall - total.wall;
  f[0].processor = loopProcessor - total.processor;
  total.wall = loopWall;
  total.processor = loopProcessor;
  return f;
}

// Process 0 prints the table of every process's figures.
void ReportPhases(const RunParts& own, int threads) {
  const int count = static_cast<int>(own.size()) * kFields;
  std::vector<RunParts> all(rank == 0 ? static_cast<std::size_t>(size) : 0);
  PMPI_Gather(own.data(), count, MPI_DOUBLE, all.data(), count, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  if (rank != 0) return;
  std::fprintf(stderr,
               "\nwhere the time loop went: %d processes of %d threads, seconds over the run\n"
               "%-18s %8s %8s %7s %8s %8s %8s | %8s %8s %8s\n",
               size, threads, "part (process 0)", "wall", "in MPI", "calls", "in OpenMP",
               "work CPU", "serial", "others:", "work max", "MPI mean");
  // The parts in the order of a step, then what no part counted, then the whole loop.
  for (int k = 1; k <= kPhases + 1; ++k) {
    const int phase = k == kPhases ? 0 : k == kPhases + 1 ? kPhases : k;
    const auto i = static_cast<std::size_t>(phase);
    const char* name = phase == kPhases
                           ? "whole loop"
                           : hydmo::StepPhaseName(static_cast<hydmo::StepPhase>(phase));
    double workMax = 0;
    double mpiMean = 0;
    for (int p = 1; p < size; ++p) {
      workMax = std::max(workMax, all[static_cast<std::size_t>(p)][i].Work());
      mpiMean += all[static_cast<std::size_t>(p)][i].mpiWall / (size - 1);
    }
    const PartFigures& f = all[0][i];
    std::fprintf(stderr, "%-18s %8.3f %8.3f %7.0f %8.3f %8.3f %8.3f | %8s %8.3f %8.3f\n", name,
                 f.wall, f.mpiWall, f.mpiCalls, f.regionWall, f.Work(), f.SerialWork(), "", workMax,
                 mpiMean);
  }
  std::fprintf(stderr, "%-8s %8s %8s %8s %8s %8s\n", "process", "loop", "in MPI", "in OpenMP",
               "work CPU", "serial");
  for (int p = 0; p < size; ++p) {
    const PartFigures& f = all[static_cast<std::size_t>(p)][kPhases];
    std::fprintf(stderr, "%-8d %8.3f %8.3f %8.3f %8.3f %8.3f\n", p, f.wall, f.mpiWall, f.regionWall,
                 f.Work(), f.SerialWork());
  }
}

// Process 0 prints, per part of the step, the work of the mean band and of the slowest
// band over the run, and the sum over the intervals between collective calls of the
// slowest process's work in each (the least the loop takes when MPI itself costs nothing).
void ReportIntervals() {
  int count = static_cast<int>(intervalWork.size());
  std::vector<int> counts(static_cast<std::size_t>(size));
  PMPI_Gather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
  bool same = true;
  for (int c : counts) same = same && c == count;
  PMPI_Bcast(&same, 1, MPI_CXX_BOOL, 0, MPI_COMM_WORLD);
  if (!same) {
    if (rank == 0) std::fprintf(stderr, "the processes made different collective calls\n");
    return;
  }
  const std::size_t n = intervalWork.size();
  std::vector<double> work(rank == 0 ? n * static_cast<std::size_t>(size) : 0);
  PMPI_Gather(intervalWork.data(), count, MPI_DOUBLE, work.data(), count, MPI_DOUBLE, 0,
              MPI_COMM_WORLD);
  if (rank != 0) return;
  const auto processes = static_cast<std::size_t>(size);
  std::vector<double> perInterval(kPhases + 1);
  std::vector<double> intervals(kPhases + 1);
  std::vector<std::vector<double>> band(processes, std::vector<double>(kPhases + 1));
  for (std::size_t i = 0; i < n; ++i) {
    const auto phase = static_cast<std::size_t>(intervalPhase[i]);
    double slowest = 0;
    for (std::size_t p = 0; p < processes; ++p) {
      const double w = work[p * n + i];
      slowest = std::max(slowest, w);
      band[p][phase] += w;
      band[p][kPhases] += w;
    }
    perInterval[phase] += slowest;
    perInterval[kPhases] += slowest;
    intervals[phase] += 1;
    intervals[kPhases] += 1;
  }
  std::fprintf(stderr,
               "work between collective calls, processor seconds (the parts that end the "
               "intervals)\n%-18s %9s %9s %9s %12s %9s\n",
               "part", "intervals", "mean band", "process 0", "slowest band", "per interval");
  for (int k = 1; k <= kPhases + 1; ++k) {
    const auto phase = static_cast<std::size_t>(k == kPhases ? 0 : k == kPhases + 1 ? kPhases : k);
    if (intervals[phase] == 0) continue;
    double mean = 0;
    double slowest = 0;
    for (std::size_t p = 0; p < processes; ++p) {
      mean += band[p][phase] / static_cast<double>(size);
      slowest = std::max(slowest, band[p][phase]);
    }
    const char* name = phase == kPhases
                           ? "whole loop"
                           : hydmo::StepPhaseName(static_cast<hydmo::StepPhase>(phase));
    std::fprintf(stderr, "%-18s %9.0f %9.3f %9.3f %12.3f %9.3f\n", name, intervals[phase], mean,
                 band[0][phase], slowest, perInterval[phase]);
  }
}

// Process 0 prints the set-up's wall time, time in MPI calls and processor time outside
// them (the work) of every process.
void ReportSetup(double wall, double processor, const RunParts& before, const RunParts& after) {
  const std::size_t none = 0;  // set-up runs outside every part of a step
  const double own[3] = {wall, after[none].mpiWall - before[none].mpiWall,
                         processor - (after[none].mpiProcessor - before[none].mpiProcessor)};
  std::vector<double> all(rank == 0 ? 3 * static_cast<std::size_t>(size) : 0);
  PMPI_Gather(own, 3, MPI_DOUBLE, all.data(), 3, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  if (rank != 0) return;
  std::fprintf(stderr, "\nset-up, seconds\n%-8s %8s %8s %8s\n", "process", "wall", "in MPI",
               "work CPU");
  for (int p = 0; p < size; ++p) {
    const double* f = all.data() + 3 * static_cast<std::size_t>(p);
    std::fprintf(stderr, "%-8d %8.3f %8.3f %8.3f\n", p, f[0], f[1], f[2]);
  }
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
    std::string control = controlFile;
    char* argv[] = {program.data(), control.data(), nullptr};
    const RunParts setupBefore = Snapshot();
    const double setupProcessor = hydmo::ThreadProcessorSeconds();
    const double t0 = MPI_Wtime();
    auto app = std::make_unique<hydmo::Application>(&diag, 2, argv, 1);
    const double setupEnd = MPI_Wtime();
    ReportSetup(setupEnd - t0, hydmo::ThreadProcessorSeconds() - setupProcessor, setupBefore,
                Snapshot());
    MPI_Barrier(MPI_COMM_WORLD);
    const double t1 = MPI_Wtime();
    const double regionsBefore = regionSeconds;
    const double outputBefore = hydmo::OutputSeconds();
    const RunParts phasesBefore = Snapshot();
    const double processorBefore = hydmo::ThreadProcessorSeconds();
    StartIntervals();
    app->run();
    StopIntervals();
    const double processorAfter = hydmo::ThreadProcessorSeconds();
    const double ownEnd = MPI_Wtime();
    const RunParts phasesAfter = Snapshot();
    MPI_Barrier(MPI_COMM_WORLD);
    const double t2 = MPI_Wtime();
    ReportPhases(
        RunFigures(phasesBefore, phasesAfter, ownEnd - t1, processorAfter - processorBefore),
        threads);
    ReportIntervals();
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
  const std::string lighter = ProcessZeroSpeedTime();
  if (!lighter.empty()) {
    // Process 0 runs in a folder of its own with its own speed time; every other file of
    // the basin is linked there, so that the control file's relative names find the
    // same files (the control file itself is given by its whole path).
    controlFile = (fs::path(basin) / "jacksboro.ctl").string();
    if (rank == 0) {
      const fs::path own = fs::path(basin + "_process0");
      fs::remove_all(own);
      fs::create_directories(own);
      for (const auto& entry : fs::directory_iterator(basin))
        if (entry.path().filename() != "MpiSpeedFactor.dat")
          fs::create_symlink(entry.path(), own / entry.path().filename());
      std::ofstream(own / "MpiSpeedFactor.dat") << lighter << '\n';
      fs::current_path(own);
    }
  }
  if (rank == 0) {
    benchmark::RunSpecifiedBenchmarks();
  } else {
    hydmo::bench::SilentReporter silent;
    benchmark::RunSpecifiedBenchmarks(&silent);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank == 0 && !lighter.empty()) {
    fs::current_path("/");
    fs::remove_all(basin + "_process0");
  }
  if (rank == 0 && !own) {
    fs::current_path("/");
    fs::remove_all(basin);
  }
  benchmark::Shutdown();
  MPI_Finalize();
  return 0;
}
