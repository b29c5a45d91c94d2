// The groundwater model cut into bands of processes: heads, flows, balances, baseflow and
// tracers equal those of the whole domain computed by one process, for any number of
// processes and threads; and a restart from the grids written at the end of a run goes
// on bit for bit as the run that was not interrupted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/exit_code.h"
#include "core/tracer_definition.h"
#include "groundwater_fixture.h"

namespace hydmo::test {
namespace {

class GroundwaterMpiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    combed_ = false;
    diag_ = std::make_unique<DiagnosticsStream>(TempDir() + "diag.xml", 4, rank_, size_, &console_);
  }
  void TearDown() override {
    threads_.reset();
    MPI_Barrier(MPI_COMM_WORLD);
  }

  // 30 x 20 cells with two zones and ragged edges:
  //   rows 1-3 start at column 5, rows 27-30 end at column 16, every fifth row misses
  //   column 20; zone 1 above row 16, zone 2 from it on. With `combed_` rows 6-25 miss
  //   columns 7, 13 and 18, so that on two and three processes the parts of a row they
  //   share end next to a gap (row 15 on two, rows 10 and 20 on three).
  static double Zone(int r, int c) {
    if ((r <= 3 && c <= 4) || (r >= 27 && c >= 17) || (c == 20 && r % 5 == 0)) return kGwNodata;
    if (combed_ && r >= 6 && r <= 25 && (c == 7 || c == 13 || c == 18)) return kGwNodata;
    return r < 16 ? 1 : 2;
  }
  static inline bool combed_ = false;
  // Two layers under varied tables, conductivities and storage, leaking into each other,
  // held at both ends of layer 2 and pumped in two places.
  static void SetUpAquifer(GroundwaterDomain& d) {
    d.SetDefaults(2);
    d.Set("groundwater_distance", [](int r, int c) { return -1.0 - 0.4 * std::sin(0.3 * r + c); });
    d.Set("gw_k_x_2", [](int r, int c) { return 1e-4 * (1 + 0.5 * std::cos(r - 0.7 * c)); });
    d.Set("gw_k_y_2", [](int r, int c) { return 8e-5 * (1 + 0.5 * std::sin(0.4 * r * c)); });
    d.Set("gw_storage_coeff_2", [](int r, int c) { return 0.05 + 0.01 * ((r + c) % 4); });
    d.Set("gw_kolmation_1", [](int r, int) { return 1e-6 * (1 + r % 3); });
    d.Set("gw_boundary_fix_h_2", [](int r, int c) {
      if (c == 1 || (r <= 3 && c == 5)) return 99.0;
      if (c == 20 || (r >= 27 && c == 16)) return 96.5;
      return kGwNodata;
    });
    d.Set("gw_boundary_fix_q_2", [](int r, int c) {
      return (r == 12 && c == 8) || (r == 22 && c == 14) ? -4e-5 : kGwNodata;
    });
  }
  static TracerDefinition OneTracer() {
    TracerDefinition t;
    t.name = "cl_";
    t.radioactive = 1;
    t.half_time = 10;
    t.gwini = 1;
    t.statext = "sta";
    t.gridext = "asc";
    t.statcode = 2001;  // every zone
    t.gridcode = 3;     // written at the end of the run
    return t;
  }

  // An ASCII grid of the domain: value(r, c) at the cells of the zones, nodata elsewhere.
  static std::string HeadGrid(const std::function<std::string(int, int)>& value) {
    std::ostringstream text;
    text << "ncols 20\nnrows 30\nxllcorner 600000\nyllcorner 200000\ncellsize 50\n"
            "NODATA_value -9999\n";
    for (int r = 1; r <= 30; ++r)
      for (int col = 1; col <= 20; ++col)
        text << (Zone(r, col) == kGwNodata ? "-9999" : value(r, col)) << (col < 20 ? " " : "\n");
    return text.str();
  }

  // Builds the model of a start from the head grids <dir>head<l>.asc and their _old
  // copies (grid read flag 1), decomposed into the bands of the processes; its error.
  int ConstructGridStart(const std::string& dir) {
    GroundwaterSection section;
    section.readGrid = 1;
    section.headPrefix = dir + "head";
    auto d = std::make_unique<GroundwaterDomain>(30, 20, dir, diag_.get(), Zone);
    d->cellsize = 50;
    SetUpAquifer(*d);
    d->Build();
    d->Decompose();
    if (rank_ == 0) d->WriteControl(section.Text());
    MPI_Barrier(MPI_COMM_WORLD);
    return d->Construct(2);
  }

  // A domain with its model and tracer; decomposed into the bands of the processes, or
  // whole on every process (each computes all of it alone).
  std::unique_ptr<GroundwaterDomain> NewRun(const std::string& prefix, bool decompose,
                                            const GroundwaterSection& section,
                                            const ModelDate& end = ModelDate{0, 0, 31, 12, 2001}) {
    auto d = std::make_unique<GroundwaterDomain>(30, 20, TempDir() + prefix, diag_.get(), Zone);
    d->cellsize = 50;
    SetUpAquifer(*d);
    d->Build();
    if (decompose) d->Decompose();
    d->context.endDate = end;
    d->context.writeDouble = true;
    if (rank_ == 0) d->WriteControl(section.Text());
    MPI_Barrier(MPI_COMM_WORLD);
    EXPECT_EQ(d->Construct(2), 0) << console_.str();
    int error = -1;
    tracer_[1] = OneTracer();
    d->model->SetupTracers(error, 1, tracer_, &d->registry, d->registry.Capacity());
    EXPECT_EQ(error, 0);
    return d;
  }
  // Steps first..last (two sub-steps each) with their outputs.
  static void RunSteps(GroundwaterModel& m, int first, int last) {
    for (int step = first; step <= last; ++step) {
      RunModel(m, 2, 2 * step);
      const ModelDate date = StepDate(step, m.GetTimeStep());
      m.WriteOutputs(date);
    }
  }

  // The grid of entry `name` of the decomposed run, gathered on process 0, against the
  // whole-domain grid of the reference, bit for bit at every domain cell.
  void ExpectSameGrid(GroundwaterDomain& run, GridMatrix gathered, GridMatrix reference,
                      const std::string& what) {
    if (rank_ != 0) return;
    ASSERT_NE(gathered, nullptr) << what;
    for (int r = 1; r <= run.Rows(); ++r)
      for (int c = 1; c <= run.Cols(); ++c)
        if (run.InDomain(r, c)) {
          ASSERT_EQ(gathered[r][c], reference[r][c])
              << what << " at row " << r << ", column " << c << " on " << size_ << " processes";
        }
  }
  void CompareWith(GroundwaterDomain& run, GroundwaterDomain& reference) {
    GroundwaterModel& m = *run.model;
    GroundwaterModel& ref = *reference.model;
    auto compare = [&](int index, GridMatrix expected, const std::string& what) {
      GridMatrix whole = m.GatherGridCopy(index, nullptr);
      ExpectSameGrid(run, whole, expected, what);
      if (whole != nullptr) m.FreeMatrix(whole, 1, run.Rows(), 1, run.Cols());
    };
    for (int l = 1; l <= 2; ++l) {
      for (GroundwaterLayerGrid which :
           {kLayerHead, kLayerFlowX, kLayerFlowY, kLayerBalance, kLayerLeakage})
        compare(m.LayerGridIndex(l, which), ref.LayerGrid(l, which),
                "grid " + std::to_string(which) + " of layer " + std::to_string(l));
      compare(m.Tracer(1).layers[static_cast<std::size_t>(l)].index,
              ref.Tracer(1).layers[static_cast<std::size_t>(l)].state,
              "tracer of layer " + std::to_string(l));
    }
    compare(run.Index("baseflow"), reference.Grid("baseflow"), "baseflow");
  }

  int rank_ = 0;
  int size_ = 1;
  std::ostringstream console_;
  std::unique_ptr<DiagnosticsStream> diag_;
  TracerDefinition tracer_[2];
  struct ThreadsRestorer {
    int threads = omp_get_max_threads();
    ~ThreadsRestorer() { omp_set_num_threads(threads); }
  };
  std::unique_ptr<ThreadsRestorer> threads_ = std::make_unique<ThreadsRestorer>();
};

TEST_F(GroundwaterMpiTest, SameResultsForAnyProcessAndThreadCount) {
  // Both solvers sweep in red-black order; the line relaxation solves a row that several
  // processes share as a whole all the same, also where the rows have gaps.
  const struct {
    int method;
    bool combed;
  } variants[] = {{kPointSor, false}, {kLineImplicit, false}, {kLineImplicit, true}};
  for (const auto& [method, combed] : variants) {
    SCOPED_TRACE("method " + std::to_string(method) + (combed ? ", combed rows" : ""));
    const std::string tag = "m" + std::to_string(method) + (combed ? "c_" : "_");
    combed_ = combed;
    GroundwaterSection section;
    section.method = method;
    section.relaxation = 1.3;
    section.allowedError = 1e-6;
    section.controlPointFile = "point.txt";
    omp_set_num_threads(2);
    std::unique_ptr<GroundwaterDomain> reference = NewRun(tag + "ref_", false, section);
    RunSteps(*reference->model, 0, 2);
    std::vector<double> referenceAverages;
    for (int l = 1; l <= 2; ++l)
      for (int z = 1; z <= 2; ++z) {
        const ZoneRecord& rec =
            reference->model->Tracer(1).layers[static_cast<std::size_t>(l)].zoneRecords[z];
        referenceAverages.push_back(rec.valueSum / rec.areaSum);
      }

    // The zone sums of the one-thread run: any other thread count gives the same bits.
    std::vector<double> oneThreadSums;
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      omp_set_num_threads(threads);
      std::unique_ptr<GroundwaterDomain> run =
          NewRun(tag + "band" + std::to_string(threads) + "_", true, section);
      RunSteps(*run->model, 0, 2);
      CompareWith(*run, *reference);
      std::vector<double> sums;
      for (int l = 1; l <= 2; ++l)
        for (int z = 1; z <= 2; ++z) {
          const ZoneRecord& rec =
              run->model->Tracer(1).layers[static_cast<std::size_t>(l)].zoneRecords[z];
          sums.insert(sums.end(), {rec.weightSum, rec.valueSum, rec.areaSum});
        }
      if (threads == 1)
        oneThreadSums = sums;
      else
        EXPECT_EQ(sums, oneThreadSums);
      // Zone averages of the tracer, summed onto process 0, within round-off.
      if (rank_ == 0) {
        std::size_t k = 0;
        for (int l = 1; l <= 2; ++l)
          for (int z = 1; z <= 2; ++z) {
            const ZoneRecord& rec =
                run->model->Tracer(1).layers[static_cast<std::size_t>(l)].zoneRecords[z];
            const double expected = referenceAverages[k++];
            EXPECT_NEAR(rec.valueSum / rec.areaSum, expected, 1e-12 * std::fabs(expected))
                << "layer " << l << ", zone " << z;
          }
      }
      // The same iterations everywhere.
      for (int l = 1; l <= 2; ++l)
        EXPECT_EQ(run->model->LayerCounters(l).iterations,
                  reference->model->LayerCounters(l).iterations)
            << "layer " << l;
    }
  }
  combed_ = false;
}

TEST_F(GroundwaterMpiTest, RestartFromTheGridsOfAnEarlierRunGoesOnBitForBit) {
  GroundwaterSection section;
  section.relaxation = 0;  // adaptive: the previous iterate counts too
  section.allowedError = 1e-6;
  section.headWriteCode = 3;
  std::unique_ptr<GroundwaterDomain> continuous = NewRun("continuous_", true, section);
  RunSteps(*continuous->model, 0, 3);

  // The first two steps, ending the run after them: heads, old heads and the tracer
  // are written as 8-byte grids.
  {
    std::unique_ptr<GroundwaterDomain> first =
        NewRun("", true, section, StepDate(1, static_cast<int>(section.timeStep)));
    RunSteps(*first->model, 0, 1);
    first->model->FreeTracers();
    first->model->ReleaseModule();
  }
  section.readGrid = 1;
  std::unique_ptr<GroundwaterDomain> restarted = NewRun("", true, section);
  RunSteps(*restarted->model, 2, 3);

  // The continuous run's grids on process 0 against the restarted ones, both gathered.
  GroundwaterModel& a = *continuous->model;
  GroundwaterModel& b = *restarted->model;
  auto gather = [&](GroundwaterModel& m, int index) { return m.GatherGridCopy(index, nullptr); };
  std::vector<std::pair<int, int>> entries;
  for (int l = 1; l <= 2; ++l) {
    for (GroundwaterLayerGrid which : {kLayerHead, kLayerOldHead, kLayerFlowX, kLayerBalance})
      entries.emplace_back(a.LayerGridIndex(l, which), b.LayerGridIndex(l, which));
    entries.emplace_back(a.Tracer(1).layers[static_cast<std::size_t>(l)].index,
                         b.Tracer(1).layers[static_cast<std::size_t>(l)].index);
  }
  entries.emplace_back(continuous->Index("baseflow"), restarted->Index("baseflow"));
  for (const auto& [ia, ib] : entries) {
    GridMatrix wa = gather(a, ia);
    GridMatrix wb = gather(b, ib);
    ExpectSameGrid(*restarted, wb, wa, continuous->Table()[ia].gridName);
    if (wa != nullptr) a.FreeMatrix(wa, 1, 30, 1, 20);
    if (wb != nullptr) b.FreeMatrix(wb, 1, 30, 1, 20);
  }
  EXPECT_GT(a.LayerCounters(2).iterations, 1);
}

// Start heads read from files (grid read flag 1, as in a continued run) must hold a
// number within 10000 m of the surface at every cell of the zones: "nan", 1e30 m and
// nodata are refused on every process, whichever band holds the cell, and process 0
// names the grid, its file and the cell.
TEST_F(GroundwaterMpiTest, StartHeadsTheModelCannotUseEndTheRunOnEveryProcess) {
  const struct {
    const char* name;
    std::string file;  // "head<l>.asc" or "head<l>_old.asc"
    int row;
    int column;
    const char* value;
    std::string message;
  } cases[] = {
      {"not a number in the heads of layer 2", "head2.asc", 28, 10, "nan",
       "grid gw_head_2 (file @) holds nan at row 28, column 10; a start head must be a number "
       "within 10000 m of the surface ([elevation_model])"},
      {"1e30 m in the old heads of layer 1", "head1_old.asc", 5, 7, "1e30",
       "grid gw_head_old_1 (file @) holds 1e+30 at row 5, column 7; a start head must be a "
       "number within 10000 m of the surface"},
      {"nodata in the old heads of layer 2", "head2_old.asc", 16, 12, "-9999",
       "grid gw_head_old_2 (file @) holds -9999 at row 16, column 12; every cell of the zones "
       "needs a start head"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    console_.str("");
    const std::string dir = TempDir() + "heads_";
    if (rank_ == 0) {
      for (const char* file : {"head1.asc", "head1_old.asc", "head2.asc", "head2_old.asc"}) {
        WriteFile(dir + file, HeadGrid([&](int r, int col) -> std::string {
                    return c.file == file && r == c.row && col == c.column ? c.value : "98.5";
                  }));
      }
    }
    EXPECT_EQ(ConstructGridStart(dir), exit_codes::kGridValue) << console_.str();
    if (rank_ == 0) {
      std::string message = c.message;
      message.replace(message.find('@'), 1, dir + c.file);
      EXPECT_THAT(console_.str(), ::testing::HasSubstr("in modul groundwater_flow: " + message));
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

// A start from grids (grid read flag 1) reads the heads of every layer and their "_old"
// copies: a copy left behind ends the run with the reader's code, and the last entry says
// what the start needs. One process only: process 0 reads the file, and on more processes
// the others wait for its header until the failed run is aborted.
TEST_F(GroundwaterMpiTest, MissingOldHeadsOfAGridStartAreNamed) {
  if (size_ > 1) GTEST_SKIP() << "the other processes wait for process 0's read";
  const std::string dir = TempDir() + "missing_";
  for (const char* file : {"head1.asc", "head1_old.asc", "head2.asc"})
    WriteFile(dir + file, HeadGrid([](int, int) -> std::string { return "98.5"; }));
  EXPECT_EQ(ConstructGridStart(dir), exit_codes::kGridOpen);
  const std::string console = console_.str();
  const std::string missing = dir + "head2_old.asc";
  const std::string message =
      "in modul groundwater_flow: " + missing +
      " cannot be opened: a groundwater start from grids (grid read parameter 1) reads the "
      "heads of every layer and their \"_old\" copies, the heads of the step before, which a "
      "run writes beside its heads (" +
      missing + " beside " + dir + "head2.asc" +
      "); copy both of every layer from the earlier run's output, or start from the soil "
      "model's table (grid read parameter 0)";
  EXPECT_THAT(console, ::testing::HasSubstr(message));
  // The last entry, after the reader's retries.
  const std::size_t at = console.find(message);
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(console.find("still error opening " + missing + " - no retry."), at);
  EXPECT_THAT(console.substr(at + message.size()), ::testing::Not(::testing::HasSubstr("error")));
}

}  // namespace
}  // namespace hydmo::test
