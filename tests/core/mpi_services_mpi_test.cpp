// The decomposition and the MPI services on 1, 2 and 3 processes: every result is
// compared with values computed from the cell position, so it is the same for any
// number of processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "core/exit_code.h"
#include "core/mpi_services.h"
#include "mpi_domain_fixture.h"

namespace hydmo::testing {
namespace {

using MPIServices = MPIDomainTest;

TEST_F(MPIServices, DecompositionBandsCountsAndSymmetricHalos) {
  Decompose();
  const auto& d = decomposition_;
  EXPECT_EQ(d.firstRows[static_cast<std::size_t>(size_ - 1)], 1);  // highest rank: north
  int total = 0;
  for (int p = 0; p < size_; ++p) total += d.cellCounts[static_cast<std::size_t>(p)];
  EXPECT_EQ(total, 24);
  // Two processes get four rows of three cells each. Row 5 has no domain cells and belongs to
  // neither band, so rank 1 ends at row 4 and rank 0 starts at row 6.
  if (size_ == 2) {
    EXPECT_EQ(d.cellCounts[0], 12);
    EXPECT_EQ(d.lastRows[1], 4);
    EXPECT_EQ(d.firstRows[0], 6);
  }
  for (int r = OwnFirst(); r <= OwnLast(); ++r)
    for (int c = 1; c <= kCols; ++c)
      if (!DefaultDomain(r, c)) {
        EXPECT_EQ(obj_->mpiRegions[r][c], kNodata);
      }
  if (size_ == 1) {
    EXPECT_TRUE(d.haloSendList.empty());
    EXPECT_TRUE(d.haloReceiveList.empty());
  }
  // Every run this process wants is in its peer's send list, and the other way round.
  auto flatten = [](const std::vector<HaloSegment>& list) {
    std::vector<int> v;
    for (const HaloSegment& s : list) v.insert(v.end(), {s.row, s.firstColumn, s.length, s.peer});
    return v;
  };
  std::vector<int> mine = flatten(d.haloReceiveList);
  std::vector<int> sends = flatten(d.haloSendList);
  // The list lengths go round first, because a receiver of MPI_Bcast has to know the count before
  // it can provide its buffer.
  int counts[2] = {static_cast<int>(mine.size()), static_cast<int>(sends.size())};
  std::vector<int> allCounts(2 * static_cast<std::size_t>(size_));
  MPI_Allgather(counts, 2, MPI_INT, allCounts.data(), 2, MPI_INT, MPI_COMM_WORLD);
  for (int p = 0; p < size_; ++p) {
    std::vector<int> theirs(static_cast<std::size_t>(allCounts[2 * p]));
    std::vector<int> theirSends(static_cast<std::size_t>(allCounts[2 * p + 1]));
    if (p == rank_) {
      theirs = mine;
      theirSends = sends;
    }
    MPI_Bcast(theirs.data(), static_cast<int>(theirs.size()), MPI_INT, p, MPI_COMM_WORLD);
    MPI_Bcast(theirSends.data(), static_cast<int>(theirSends.size()), MPI_INT, p, MPI_COMM_WORLD);
    // The process's own lists need no check, but the skip comes after both broadcasts: they are
    // collective, so every process has to take part in each of them.
    if (p == rank_) continue;
    // A run takes four ints in the order set by flatten, so entry i + 3 is the peer. A run that p
    // wants from this process must be in the send list here with the same row, first column and
    // length.
    for (std::size_t i = 0; i < theirs.size(); i += 4)
      if (theirs[i + 3] == rank_) {
        const auto found =
            std::find_if(d.haloSendList.begin(), d.haloSendList.end(), [&](const HaloSegment& s) {
              return s.row == theirs[i] && s.firstColumn == theirs[i + 1] &&
                     s.length == theirs[i + 2] && s.peer == p;
            });
        EXPECT_NE(found, d.haloSendList.end()) << "row " << theirs[i] << " from " << p;
      }
    // The other direction is checked by number only: the runs p sends here against the runs
    // expected from p.
    int fromP = 0;
    for (std::size_t i = 0; i < theirSends.size(); i += 4) fromP += theirSends[i + 3] == rank_;
    EXPECT_EQ(fromP, std::count_if(d.haloReceiveList.begin(), d.haloReceiveList.end(),
                                   [&](const HaloSegment& s) { return s.peer == p; }));
  }
}

TEST_F(MPIServices, ScatterAndGatherOfGrids) {
  Decompose();
  GridMatrix whole =
      rank_ == 0 ? NewGrid(1, kRows, [&](int r, int c) { return DomainValue(r, c); }) : nullptr;
  // On process 0 the band is the whole grid itself, so a gather into it changes whole as well. The
  // others start with -1, which F() does not yield for cells of the grid, so a cell that was not
  // delivered shows up.
  GridMatrix band =
      rank_ == 0 ? whole : NewGrid(HaloFirst(), HaloLast(), [](int, int) { return -1.0; });
  obj_->ScatterGrid(0, band);
  for (int r = OwnFirst(); r <= OwnLast(); ++r)
    for (int c = 1; c <= kCols; ++c)
      if (Own(r, c)) {
        EXPECT_EQ(band[r][c], F(r, c)) << r << "/" << c;
      }
  // Doubling tells gathered cells from scattered ones: process 0 can hold 2 * F(r, c) for another
  // process's cell only if it was sent back.
  for (int r = OwnFirst(); r <= OwnLast(); ++r)
    for (int c = 1; c <= kCols; ++c)
      if (Own(r, c)) band[r][c] = 2 * F(r, c);
  // The copy is a new grid on process 0 and null elsewhere; Adopt() hands it to the fixture, which
  // frees it in TearDown().
  GridMatrix copy = obj_->GatherGridCopy(0, band);
  if (rank_ == 0) {
    ASSERT_NE(copy, nullptr);
    Adopt(copy, 1, kRows);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        EXPECT_EQ(copy[r][c], DefaultDomain(r, c) ? 2 * F(r, c) : kNodata) << r << "/" << c;
  } else {
    EXPECT_EQ(copy, nullptr);
  }
  obj_->GatherGrid(0, band);
  if (rank_ == 0)
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (DefaultDomain(r, c)) {
          EXPECT_EQ(whole[r][c], 2 * F(r, c));
        }
}

TEST_F(MPIServices, HaloExchangesFillEveryHaloCell) {
  Decompose();
  for (bool splitPhase : {false, true}) {
    // A fresh grid in each pass, with -1 outside the process's own cells, keeps results of the
    // first exchange from hiding a failure of the second.
    GridMatrix g =
        NewGrid(HaloFirst(), HaloLast(), [&](int r, int c) { return Own(r, c) ? F(r, c) : -1.0; });
    if (splitPhase) {
      // The split form posts receives, then sends, and the halo cells can be relied on only after
      // the wait. requestCount has to be back at 0 so that the next exchange starts with no open
      // requests.
      obj_->PostHaloReceives(0, g);
      obj_->PostHaloSends(0, g);
      obj_->WaitHaloRequests(0);
      EXPECT_EQ(obj_->requestCount, 0);
    } else {
      obj_->ExchangeGridHalo(0, g);
    }
    GridMatrix halo = decomposition_.halo;
    int haloCells = 0;
    for (int r = HaloFirst(); r <= HaloLast(); ++r)
      for (int c = 1; c <= kCols; ++c)
        if (halo[r][c] >= 0) {
          ++haloCells;
          EXPECT_EQ(g[r][c], F(r, c)) << r << "/" << c;
        }
    // With three equal shares the cuts fall near 8 and 16 of the 24 cells, away from the gap after
    // 12, so each process borders on another one's cells.
    if (size_ == 3) {
      EXPECT_GT(haloCells, 0);  // two processes meet at the empty row
    }
  }
}

TEST_F(MPIServices, StacksScatterGatherAndExchangeHalos) {
  Decompose();
  constexpr int kLevels = 2;
  // Process 0 holds all rows, as the source of the scatter and the target of the gather; the
  // others hold their band and a halo row on either side, as far as the grid reaches.
  const int first = rank_ == 0 ? 1 : HaloFirst();
  const int last = rank_ == 0 ? kRows : HaloLast();
  StackMatrix stack = obj_->Alloc3DMatrix(first, last, 1, kCols, kLevels, kRows);
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= kCols; ++c)
      for (int l = 0; l <= kLevels; ++l) stack[r][c][l] = rank_ == 0 ? F(r, c) + l : -1;
  const int index = table_.FirstFreeIndex(1);
  obj_->RegisterGrid(index, "stack", nullptr, stack, kLevels, "teststack", 0, first, last);
  obj_->MPIScatterStack(index, nullptr, 0);
  for (int r = OwnFirst(); r <= OwnLast(); ++r)
    for (int c = 1; c <= kCols; ++c)
      for (int l = 0; l <= kLevels && Own(r, c); ++l) EXPECT_EQ(stack[r][c][l], F(r, c) + l);
  obj_->ExchangeStackHalo(index, nullptr);
  for (int r = HaloFirst(); r <= HaloLast(); ++r)
    for (int c = 1; c <= kCols; ++c)
      if (decomposition_.halo[r][c] >= 0) {
        EXPECT_EQ(stack[r][c][kLevels], F(r, c) + kLevels);
      }
  // Only level 1 is changed, so the gathered copy cannot pass with the values process 0 started
  // from.
  for (int r = OwnFirst(); r <= OwnLast(); ++r)
    for (int c = 1; c <= kCols; ++c)
      if (Own(r, c)) stack[r][c][1] = -F(r, c);
  StackMatrix copy = obj_->GatherStackCopy(index, nullptr);
  if (rank_ == 0) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        EXPECT_EQ(copy[r][c][1], DefaultDomain(r, c) ? -F(r, c) : kNodata);
    // Adopt() takes plain grids only, so the fixture does not free stacks and the test does it by
    // hand.
    obj_->Free3DMatrix(copy, 1, kRows);
  }
  obj_->Free3DMatrix(stack, first, last);
  EXPECT_THROW(obj_->MPIScatterStack(0, nullptr, 0), ExitCode);
}

TEST_F(MPIServices, ZoneRecordsReduceAndBroadcast) {
  constexpr int n = 4;
  for (bool sumAreas : {false, true}) {
    ZoneRecord records[n + 1];
    for (int i = 0; i <= n; ++i)
      records[i] = ZoneRecord{1.0 + rank_, 10.0 * i, 100.0 + i + rank_, 0.5 * rank_, 2.0 + rank_};
    ReduceZoneRecords(records, n, sumAreas);
    // The sum of the ranks 0 to size - 1. With three processes it is 3, so weightSum is 1 + 2 + 3
    // = 6 and a summed areaSum is 2 + 3 + 4 = 9.
    const double ranks = size_ * (size_ - 1) / 2.0;
    if (rank_ == 0)
      for (int i = 0; i <= n; ++i) {
        EXPECT_EQ(records[i].weightSum, size_ + ranks);
        EXPECT_EQ(records[i].valueSum, 10.0 * i * size_);
        EXPECT_EQ(records[i].zoneCode, 100.0 + i);
        EXPECT_EQ(records[i].relativeArea, 0.0);
        EXPECT_EQ(records[i].areaSum, sumAreas ? 2.0 * size_ + ranks : 2.0);
      }
    // Start values that differ by rank show what the broadcast leaves alone: weightSum arrives
    // from process 0, while zoneCode and relativeArea keep the local value.
    BroadcastZoneRecords(records, n);
    for (int i = 0; i <= n; ++i) {
      EXPECT_EQ(records[i].weightSum, size_ + ranks);
      EXPECT_EQ(records[i].zoneCode, 100.0 + i + rank_);  // kept by every process
      EXPECT_EQ(records[i].relativeArea, 0.5 * rank_);
    }
  }
}

TEST_F(MPIServices, RegionCellsTravelToProcessZeroAndBack) {
  Decompose();
  auto isMask = [](int r, int c) { return DefaultDomain(r, c) && c == 3; };
  const int first = rank_ == 0 ? 1 : HaloFirst();
  const int last = rank_ == 0 ? kRows : HaloLast();
  GridMatrix mask = NewGrid(first, last, [&](int r, int c) { return isMask(r, c) ? 1 : kNodata; });
  GridMatrix values = NewGrid(first, last, [&](int r, int c) { return Own(r, c) ? F(r, c) : 0; });
  const int maskIndex = table_.FirstFreeIndex(1);
  obj_->RegisterGrid(maskIndex, "mask", mask, nullptr, 1, "mask", 0, first, last);
  // The index is asked for only after the mask is registered; asked for earlier, it would be the
  // mask's own entry.
  const int valueIndex = table_.FirstFreeIndex(1);
  obj_->RegisterGrid(valueIndex, "values", values, nullptr, 1, "values", 0, first, last);
  std::vector<int> counts(static_cast<std::size_t>(size_), 0);
  // Process 0 alone counts, since Owner() reads region rows that can be null on other processes;
  // the broadcast then gives each process the same counts.
  if (rank_ == 0)
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (isMask(r, c)) ++counts[static_cast<std::size_t>(Owner(r, c))];
  MPI_Bcast(counts.data(), size_, MPI_INT, 0, MPI_COMM_WORLD);
  obj_->GatherRegionCells(valueIndex, maskIndex, counts.data(), nullptr);
  if (rank_ == 0)
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (isMask(r, c)) {
          EXPECT_EQ(values[r][c], F(r, c));
        }
  // Negated values make the way back visible: an owner still holding F(r, c) received nothing.
  if (rank_ == 0)
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (isMask(r, c)) values[r][c] = -F(r, c);
  obj_->ScatterRegionCells(valueIndex, maskIndex, counts.data());
  for (int r = OwnFirst(); r <= OwnLast(); ++r)
    for (int c = 1; c <= kCols; ++c)
      if (Own(r, c) && isMask(r, c)) {
        EXPECT_EQ(values[r][c], -F(r, c));
      }
}

TEST_F(MPIServices, FragmentedDomainStopsEveryProcess) {
  try {
    // On this checkerboard no two domain cells touch within a row, so each row of 8 columns falls
    // into four strips of one cell.
    Decompose([](int r, int c) { return (r + c) % 2 == 0; });
    ADD_FAILURE() << "no exit code";
  } catch (const ExitCode& e) {
    EXPECT_EQ(e.code, 120);
  }
  if (rank_ == 0) {
    EXPECT_NE(console_.str().find("more strips than a grid row can store"), std::string::npos);
  }
}

TEST_F(MPIServices, MoreProcessesThanCellsStopEveryProcess) {
  try {
    // One cell cannot be shared, so only a single process gets past this line, and its band is row
    // 5 alone. With more processes each of them has to end in the handler below.
    Decompose([](int r, int c) { return r == 5 && c == 5; });
    EXPECT_EQ(size_, 1);
    EXPECT_EQ(OwnFirst(), 5);
    EXPECT_EQ(OwnLast(), 5);
  } catch (const ExitCode& e) {
    EXPECT_GT(size_, 1);
    EXPECT_EQ(e.code, 120);
  }
}

}  // namespace
}  // namespace hydmo::testing
