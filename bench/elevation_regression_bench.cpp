// Cells per second of one interpolation step on a 1000 x 1000 grid from 50 stations:
// inverse distance (method 1), a prepared regression with trend (method 2), the
// regression fitted to the stations, fit included (method 10), and that regression
// blended with the inverse distance (method 11); and the wind and snow correction of a
// precipitation grid. On 1 and on all OpenMP threads (the last argument is the thread
// count, 0 every processor).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/grid_names.h"
#include "core/grid_table.h"
#include "core/sub_model.h"
#include "meteo/meteo_interpolator.h"
#include "meteo/precipitation_correction.h"

namespace {

// Measures two grid computations on made-up data: the interpolation of station values and the
// correction of precipitation. For the first, station, regression and control files are written to
// /tmp, the domain's grids are entered in a grid table, and a context ties both together for the
// interpolator. The second builds its own four grids and a small control file. Set-up stays
// outside the timed loops, and each benchmark sets the OpenMP thread count for itself, as that
// setting outlives it.
constexpr int kSide = 1000;
constexpr int kStations = 50;
// A prefix and not a directory: the file names are appended directly after the last underscore.
const std::string kDir = "/tmp/elevation_regression_bench_";

// The whole domain on one process near map coordinates 5e5 / 5e6 m: zones, elevation
// from 200 to 2700 m, cell areas and coordinates.
class Domain {
 public:
  Domain() {
    const std::string names[] = {"zonegrid", "elevation", hydmo::grids::kRelCellArea.Name(),
                                 hydmo::grids::kCoordX.Name(), hydmo::grids::kCoordY.Name()};
    // Grid i goes to table slot i + 1, so slots 1 to 5 are filled in the order of the names.
    for (int i = 0; i < 5; ++i) {
      hydmo::GridMatrix g = memory_.matrix(1, kSide, 1, kSide, kSide);
      for (int r = 1; r <= kSide; ++r)
        for (int c = 1; c <= kSide; ++c) {
          // All five values are computed for each cell and i picks one. The coordinates are cell
          // centres with row 1 in the north: cell (1, 1) lies at 500050 / 5099950. They have to
          // agree with the cell size and corner set in BM_InterpolateStep.
          const double values[] = {1, 200 + 2.5 * ((r * 7 + c * 3) % 1000), 1, 5e5 + 100.0 * c - 50,
                                   5e6 + 100.0 * (kSide - r) + 50};
          g[r][c] = values[i];
        }
      grids_.push_back(g);
      hydmo::GridTableEntry& e = table_[i + 1];
      e.fileName = e.gridName = names[i];
      e.hasFileName = true;
      e.grid = g;
      e.firstRow = 1;
      e.lastRow = kSide;
    }
    ranges_.assign(kSide + 1, hydmo::RowColumnRange{1, kSide});
  }
  // The bounds repeat those of the allocation. This body runs before the allocator member is
  // destroyed.
  ~Domain() {
    for (hydmo::GridMatrix g : grids_) memory_.FreeMatrix(g, 1, kSide, 1, kSide);
  }

  // The context points into the table and the ranges, so the domain has to outlive the
  // interpolator built on them.
  hydmo::GridTable table_;
  std::vector<hydmo::RowColumnRange> ranges_;

 private:
  hydmo::GridAllocator memory_;
  std::vector<hydmo::GridMatrix> grids_;
};

// Stations spread over the domain, temperatures falling with altitude plus noise; a
// regression file of one record with all three zones and a trend.
void WriteInputs(int method) {
  // The fixed seed gives each method the same stations and values.
  std::mt19937 random(3);
  std::uniform_real_distribution<double> altitude(200, 2700), offset(0, 1e5), noise(-1, 1);
  std::ostringstream h, x, y, v;
  for (int s = 0; s < kStations; ++s) {
    // The altitude is drawn on its own and not taken from the elevation grid at the station's
    // position.
    const double z = altitude(random);
    h << " " << z;
    // Offsets up to 1e5 m match 1000 cells of 100 m, so the stations lie inside the domain.
    x << " " << 5e5 + offset(random);
    y << " " << 5e6 + offset(random);
    // A station at 1000 m gets 15 - 6 = 9, plus noise of at most 1.
    v << " " << 15 - 0.006 * z + noise(random);
  }
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // the set-up needs it. Its single record has the date that the benchmark interpolates.
  std::ofstream(kDir + "stations.txt")
      << "stations\nYY MM DD HH" << h.str() << "\n- - - -" << x.str() << "\n- - - -" << y.str()
      << "\nnames\n2001 1 1 0" << v.str() << "\n";
  std::ofstream(kDir + "regression.txt")
      << "jr mo dd hh a1 b1 h1 a2 b2 h2 a3 b3 c0 cx cy\n"
      << "2001 1 1 0 12 -0.004 600 14 -0.0065 1800 10 -0.0042 11.5 1e-6 -2e-6\n";
  // The line after the station file depends on the method: the regression file for 2, five numbers
  // for 10 and 11, otherwise a placeholder name.
  const std::string line3 = method == 2                      ? kDir + "regression.txt"
                            : (method == 10 || method == 11) ? "800 1600 100 0 20"
                                                             : "none.reg";
  std::ofstream(kDir + "control.intern")
      << "[temperature]\n"
      << method << "\n"
      << kDir << "stations.txt\n"
      << line3 << "\nresult\n0\n1\nstat.txt 0\n9998\n2\n0.5\n100000\n0\n1\n-100\n-100\n"
      << "100\n100\n0\n";
}

void BM_InterpolateStep(benchmark::State& state) {
  const int method = static_cast<int>(state.range(0));
  // The processor count does not change with omp_set_num_threads, so 0 means the same after an
  // earlier run has set one thread.
  const int threads = state.range(1) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(1));
  WriteInputs(method);
  std::ostringstream console;
  hydmo::DiagnosticsStream stream(kDir + "diag.xml", 0, 0, 1, &console);
  Domain domain;
  hydmo::ZoneRecord records[2];
  // Zone code 1 leads to record 1; entry 0 only fills the place below it.
  int zoneIndex[2] = {0, 1};
  hydmo::SubModelContext c;
  c.diagnostics = &stream;
  c.controlFileName = kDir + "control.intern";
  c.gridTable = &domain.table_;
  c.zoneIndex = zoneIndex;
  c.zoneRecords = records;
  c.zoneCount = 1;
  c.maxZoneCode = 1;
  c.rowColumnRange = domain.ranges_.data();
  c.ncols = c.nrows = kSide;
  c.firstOwnRow = 1;
  c.lastOwnRow = kSide;
  c.cellsize = 100;
  c.xllcorner = 5e5;
  c.yllcorner = 5e6;
  c.progressInterval = 24;
  c.startDate = hydmo::ModelDate{0, 0, 1, 1, 2001};
  c.endDate = hydmo::ModelDate{0, 23, 1, 1, 2001};
  c.modelTimeStep = 60;
  int error = 0;
  hydmo::MeteoInterpolator interpolator(error, c, nullptr, 200, hydmo::grids::kTemperature.Name(),
                                        6);
  // After this call the loop over state makes no iterations, so the interpolator is not stepped.
  if (error != 0) state.SkipWithError("set-up failed");
  omp_set_num_threads(threads);
  const bool fit = method == 10 || method == 11;
  for (auto _ : state) {
    // The fit is repeated before each step, so the time of methods 10 and 11 includes it. Methods
    // 1 and 2 skip it.
    if (fit) interpolator.ComputeElevationRegression(0);
    interpolator.InterpolateStep({0, 0, 1, 1, 2001});
    benchmark::DoNotOptimize(interpolator.GetResultGrid()[kSide / 2][kSide / 2]);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
  state.counters["threads"] = threads;
}
// Method, threads (0: every processor).
BENCHMARK(BM_InterpolateStep)
    ->ArgsProduct({{1, 2, 10, 11}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PrecipitationGridCorrection(benchmark::State& state) {
  // Here the argument is the thread count itself; 0 has no special meaning as it has in
  // BM_InterpolateStep.
  omp_set_num_threads(static_cast<int>(state.range(0)));
  const std::string control = "/tmp/precipitation_correction_bench.ctl";
  std::ofstream(control) << "[precipitation_correction]\n1\n0.5\n1.05\n0.01\n1.2\n0.1\n";
  std::ostringstream console;
  hydmo::DiagnosticsStream stream("/tmp/precipitation_correction_bench_diag.xml", 0, 0, 1,
                                  &console);
  hydmo::GridAllocator memory;
  hydmo::GridTable table;
  const std::string names[] = {"zonegrid", hydmo::grids::kPrecipitation.Name(),
                               hydmo::grids::kTemperature.Name(), hydmo::grids::kWindSpeed.Name()};
  std::vector<hydmo::GridMatrix> grids;
  for (int i = 0; i < 4; ++i) {
    hydmo::GridMatrix g = memory.matrix(1, kSide, 1, kSide, kSide);
    // Temperatures run from -3 to 3, on both sides of zero. The other grids hold 0 to 4, with 0
    // wherever the row or the column is a multiple of 5, which is 36 % of the cells.
    for (int r = 1; r <= kSide; ++r)
      for (int c = 1; c <= kSide; ++c) g[r][c] = i == 2 ? ((r + c) % 7) - 3.0 : (r * c) % 5;
    hydmo::GridTableEntry& e = table[i + 1];
    e.fileName = e.gridName = names[i];
    e.hasFileName = true;
    e.grid = g;
    e.firstRow = 1;
    e.lastRow = kSide;
    grids.push_back(g);
  }
  std::vector<hydmo::RowColumnRange> ranges(static_cast<std::size_t>(kSide) + 1, {1, kSide});
  hydmo::SubModelContext context;
  context.diagnostics = &stream;
  context.controlFileName = control;
  context.gridTable = &table;
  context.rowColumnRange = ranges.data();
  context.ncols = kSide;
  context.nrows = kSide;
  context.firstOwnRow = 1;
  context.lastOwnRow = kSide;
  context.cellsize = 100;
  int error = 0;
  hydmo::PrecipitationCorrection correction(error, context, nullptr, 0, {""}, 1);
  if (error != 0) state.SkipWithError("set-up failed");
  for (auto _ : state) {
    correction.CorrectGrid();
    // Back to small values, so that repeated factors do not overflow.
    state.PauseTiming();
    // The same formula as at the start, so each iteration corrects identical input. Index 1 is the
    // precipitation grid, which sits in table slot 2.
    for (int r = 1; r <= kSide; ++r)
      for (int c = 1; c <= kSide; ++c) grids[1][r][c] = (r * c) % 5;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
  for (hydmo::GridMatrix g : grids) memory.FreeMatrix(g, 1, kSide, 1, kSide);
}

void Threads(benchmark::internal::Benchmark* b) {
  // Evaluated at registration, before a benchmark has changed the thread count, so the second run
  // uses the default of the process. Wall time is used because the CPU time of the main thread
  // leaves out the other threads.
  b->Arg(1)->Arg(omp_get_max_threads())->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PrecipitationGridCorrection)->Apply(Threads);

}  // namespace

BENCHMARK_MAIN();
