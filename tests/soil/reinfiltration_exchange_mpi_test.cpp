// River re-infiltration across processes on 1, 2 and 3 processes. Two river links cross
// the bands of the step fixture (row 1 north, the highest process first):
//
//   band process          P = 1    P = 2    P = 3        link 1: (1,1) (2,1) (2,2)
//   row 1:  a a a a       0        1        2            link 2: (1,4) (2,3) (2,4)
//   row 2:  b b c c       0        0        b: 1, c: 0   (row-major is link order)
//
// Link 1 belongs to process 0 (on three processes it holds none of its cells; process 1
// owns no link), link 2 to the highest process. Process 0's upper halo row is row 1 from
// two processes on, so its exchange row stands in a row of real cells.
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "runoff_step_fixture.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;

// River flow of sub-basin 1 (m³/s); sub-basin 2's river is empty.
constexpr double kFlow = 0.002;
constexpr int kSubsteps = 3;
constexpr double kCellArea = 100.0 * 100.0;  // m²

class ExchangeProcesses : public RunoffStepTest {
 protected:
  void SetUp() override {
    RunoffStepTest::SetUp();
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    // The band of this process.
    const bool north = size_ > 1 && rank_ == size_ - 1;
    c_.firstOwnRow = size_ == 1 || north ? 1 : 2;
    c_.lastOwnRow = north ? 1 : 2;
  }
  int BandOf(int r, int c) const {
    if (size_ == 1) return 0;
    if (r == 1) return size_ - 1;
    return size_ == 3 && c <= 2 ? 1 : 0;
  }
  static int OwnerOf(int link, int size) { return link == 1 ? 0 : size - 1; }
  bool Own(int r, int c) const { return BandOf(r, c) == rank_; }

  // The run with the groundwater model (a fixture, baseflow 0) and river re-infiltration
  // across processes; tables 2 m deep, river beds at 0.9 m under rivers 5 m wide.
  void BuildRiverRun() {
    auto lines = Lines();
    lines[4] = "2  surface water interaction";
    BuildRun(lines, true, {{"aquifer_thickness_1", std::vector<double>(8, 10.0)}});
    model_->SetGroundwaterFlag(1);
    model_->SetSubstepCount(kSubsteps);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c < kCols; ++c) {
        At("MPIRegions", r, c) = BandOf(r, c);
        At("river_depth", r, c) = 0.9;
        At("river_width", r, c) = 5;
        At("kolmation", r, c) = 1e-5;
        SetHydrostatic(r, c, 11);
      }
    // The first cell of link 1 takes less than the river carries, the next one more.
    At("kolmation", 1, 1) = 1e-7;
    const int cells[3][3][2] = {{}, {{1, 1}, {2, 1}, {2, 2}}, {{1, 4}, {2, 3}, {2, 4}}};
    for (int link = 1; link <= 2; ++link) {
      std::vector<RiverLinkCell> linkCells;
      for (const auto& [r, c] : cells[link]) {
        At("river_links", r, c) = link;
        linkCells.emplace_back(r, c, 0, link, BandOf(r, c), OwnerOf(link, size_),
                               static_cast<int>(linkCells.size()));
      }
      links_.emplace_back(link, OwnerOf(link, size_), 3, linkCells);
    }
    BuildLinkCellLists(links_, rank_, size_, linkCellsInBand_, ownLinkCells_);
    ASSERT_EQ(SetUpTracers(), 0) << Console();
    model_->SetInitialised(1);
  }
  // What the routing leaves in the records before a step (process 0's count).
  void SetRivers(RiverExchangeRecord* records, bool broadcast) {
    for (int s = 0; s <= 2; ++s) {
      const bool mine = !broadcast || rank_ == 0;
      records[s].flowm3s = mine ? (s == 1 ? kFlow : 0) : -5;
      records[s].speed = mine ? 1 : 0;
      records[s].reinfiltration_m3s = records[s].reinfiltration_sum = 0;
    }
  }
  // A grid's values of every cell from the processes whose band holds them.
  std::vector<double> GatherCells(const std::string& name) {
    std::vector<double> local(8, 0.0), all(8, 0.0);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c < kCols; ++c)
        if (Own(r, c)) local[static_cast<size_t>((r - 1) * 4 + c - 1)] = At(name, r, c);
    MPI_Allreduce(local.data(), all.data(), 8, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    return all;
  }
  int size_ = 1;
};

TEST_F(ExchangeProcesses, StepsAsOnOneProcessInLinkOrder) {
  BuildRiverRun();
  RiverExchangeRecord* records = model_->GetRiverExchangeRecords();
  ASSERT_NE(records, nullptr);
  const double rain[] = {0, 6, 2};
  constexpr int kSteps = 3;

  // Reference: every cell on this process, solved in its row on one thread, row by row
  // (which is link order here), without the exchange.
  const std::vector<double> start = Snapshot();
  const ModelGridGeometry band = model_->geometry;
  const std::vector<RiverLink> links = links_;
  links_.clear();
  model_->geometry.FirstOwnRow = 1;
  model_->geometry.LastOwnRow = kRows;
  Fill("MPIRegions", rank_);
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  double expected[kSteps][3] = {};
  for (int t = 0; t < kSteps; ++t) {
    Fill("precipitation", rain[t]);
    SetRivers(records, false);
    for (int k = 0; k < kSubsteps; ++k) {
      model_->SolveSoilColumnRows(1, {0, t, 1, 1, 2001});
      AverageReinfiltrationOverSubSteps(records, 3, kSubsteps);
    }
    for (int s = 1; s <= 2; ++s) expected[t][s] = records[s].reinfiltration_sum;
  }
  omp_set_num_threads(threads);
  const CellStates reference = AllCellValues();

  // The steps with the exchange on this process's band.
  Restore(start);
  model_->geometry = band;
  links_ = links;
  ASSERT_GT(model_->prepareMPIReinfiltration(), 0);
  const double seconds = 3600.0 / kSubsteps;
  const double available = kFlow / kSubsteps;  // m³/s of one sub-step
  for (int t = 0; t < kSteps; ++t) {
    SCOPED_TRACE("step " + std::to_string(t));
    Fill("precipitation", rain[t]);
    SetRivers(records, true);
    const ModelDate date{0, t, 1, 1, 2001};
    model_->PrepareTimeStep(date);
    for (int k = 0; k < kSubsteps; ++k) {
      model_->RunSubStep(date);
      if (t > 0 || k > 0) continue;
      // The first sub-step in m³/s per cell: link 1's first cell takes what it can, the
      // second the rest of the sub-step's share of the river, the third nothing; the empty
      // river of link 2 gives none.
      std::vector<double> inflow = GatherCells("river_infiltration");
      for (double& v : inflow) v = v / 1000 / seconds * kCellArea;
      EXPECT_GT(inflow[0], 0);
      EXPECT_LT(inflow[0], available);
      EXPECT_NEAR(inflow[0] + inflow[4], available, 1e-12 * available);
      EXPECT_EQ(inflow[5], 0);
      EXPECT_EQ(inflow[3] + inflow[6] + inflow[7], 0);
    }
    model_->FinishTimeStep(date);
    if (rank_ == 0) {
      for (int s = 1; s <= 2; ++s) EXPECT_EQ(records[s].reinfiltration_m3s, expected[t][s]) << s;
    }
  }
  EXPECT_GT(expected[0][1], 0);
  EXPECT_EQ(expected[0][2], 0);

  ExpectOwnCellsAsReference(reference, [&](int r, int c) { return Own(r, c); });
}

TEST_F(ExchangeProcesses, SetUpCycleLeavesEveryValueAndNoFilling) {
  BuildRiverRun();
  const std::vector<double> before = Snapshot();
  const int values = model_->prepareMPIReinfiltration();
  EXPECT_EQ(Snapshot(), before);
  const ReinfiltrationExchange& e = model_->GetReinfiltrationExchange();
  for (const auto* buffers : {&e.SendBuffers(), &e.ReceiveBuffers()})
    for (const auto& b : *buffers)
      for (int i = 0; i < b.size; ++i) {
        EXPECT_NE(b.data[i], -987654321.0);
        EXPECT_NE(b.data[i], 123456789.0);
      }
  // The same count on every process, and what one cell packs.
  int range[2] = {values, -values};
  MPI_Allreduce(MPI_IN_PLACE, range, 2, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  EXPECT_EQ(range[0], -range[1]);
  std::vector<double> buffer(static_cast<size_t>(values) + 1);
  const int row = model_->geometry.FirstOwnRow;
  const int column = Own(row, 1) ? 1 : 4;
  EXPECT_EQ(e.PackReinfiltrationCell(row, column, buffer.data(), 0), values);
  // The exchange row holds the cells of the own links: none on the middle one of three.
  const int width[3][3] = {{6}, {3, 3}, {3, 0, 3}};
  EXPECT_EQ(e.ExchangeRowWidth(), width[size_ - 1][rank_]);
}

TEST_F(ExchangeProcesses, EveryCellReachesItsOwnerInLinkOrderAndReturns) {
  BuildRiverRun();
  ASSERT_GT(model_->prepareMPIReinfiltration(), 0);
  // Each band marks its cells; others' cells hold -1 here.
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c < kCols; ++c) {
      At("tangens_beta", r, c) = Own(r, c) ? 100 * r + c : -1;
      Stack("theta", r, c)[0] = Own(r, c) ? 1000 + 100 * r + c : -1;
    }
  const std::vector<double> before = Snapshot();
  const int halo = model_->geometry.FirstOwnRow - 1;
  GridMatrix slope = Grid("tangens_beta");
  double* const haloRow = slope[halo];
  const RowColumnRange haloRange = ranges_[halo];

  model_->ExchangeReinfiltrationCellsIn();
  const int width = model_->GetReinfiltrationExchange().ExchangeRowWidth();
  std::vector<double> expected;
  for (const RiverLink& link : links_)
    if (link.ownerProcess == rank_)
      for (const RiverLinkCell& cell : link.GetCells())
        expected.push_back(100 * cell.row + cell.column);
  ASSERT_EQ(width, static_cast<int>(expected.size()));
  if (width > 0) {
    EXPECT_EQ(slope[halo], slope[0]);
    EXPECT_EQ(ranges_[halo].first, 0);
    EXPECT_EQ(ranges_[halo].last, width - 1);
    EXPECT_EQ(std::vector<double>(slope[halo], slope[halo] + width), expected);
    for (int k = 0; k < width; ++k)
      EXPECT_EQ(stacks_.at("theta")[halo][k][0], 1000 + expected[static_cast<size_t>(k)]) << k;
  } else {
    EXPECT_EQ(slope[halo], haloRow);
  }
  model_->ExchangeReinfiltrationCellsOut();
  EXPECT_EQ(slope[halo], haloRow);
  EXPECT_EQ(ranges_[halo].first, haloRange.first);
  EXPECT_EQ(ranges_[halo].last, haloRange.last);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(ExchangeProcesses, MessageOfAnotherSizeNamesItsSender) {
  // Every process sends one cell of its own link to itself but waits for two.
  GridAllocator memory;
  GridMatrix g = memory.matrix(1, 2, 1, 2, 2);
  std::vector<RiverLink> links;
  for (int p = 0; p < size_; ++p)
    links.emplace_back(p + 1, p, 2,
                       std::vector<RiverLinkCell>{RiverLinkCell(1, 1, 0, p + 1, p, p, 0),
                                                  RiverLinkCell(1, 2, 0, p + 1, p, p, 1)});
  std::vector<ReinfiltrationCellList> send, receive;
  BuildLinkCellLists(links, rank_, size_, send, receive);
  send[static_cast<size_t>(rank_)].resize(1);
  ReinfiltrationPlace place;
  place.rank = rank_;
  place.processCount = size_;
  place.diagnostics = diag_.get();
  ReinfiltrationExchange e;
  e.Configure(ReinfiltrationLists{&links, &send, &receive}, {{"g", g}}, {}, place);
  e.AllocateExchangeRow();
  e.AllocateBuffers();
  console_.str("");
  EXPECT_EQ(ExitCodeOf([&] { e.ExchangeReinfiltrationCellsIn(); }), exit_codes::kTooManyStrips);
  if (rank_ == 0) {
    EXPECT_THAT(Console(), HasSubstr("re-infiltration exchange: mpi-rank 0 received 1 values from "
                                     "mpi-rank 0 where 2 were expected"));
  }
  memory.FreeMatrix(g, 1, 2, 1, 2);
}

}  // namespace
}  // namespace hydmo::test
