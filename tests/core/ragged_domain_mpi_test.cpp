// Grids and stacks on a domain with empty rows at both edges, a nodata gap inside rows and
// bands that meet inside a row: files written by any number of processes equal the file
// built cell by cell, and values read back reach their owners.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/exit_code.h"
#include "mpi_domain_fixture.h"

namespace hydmo::testing {
namespace {

using RaggedDomain = MPIDomainTest;

// 42 cells. Two equal processes share row 5; three meet at the row ends of rows 3 and 5,
// so that the bands below begin with nodata cells (row 4) or an empty row (row 6).
bool Ragged(int r, int c) {
  if (r == 2 || r == 5) return true;
  if (r == 3) return c <= 6;
  if (r == 4) return c >= 3;
  if (r == 7 || r == 8) return c >= 2;
  return false;
}

std::string ExpectedFile(bool isDouble, int levels, const std::function<double(int, int, int)>& v) {
  std::vector<double> all = {8, 9, 600000, 200000, 50, -9999,
                             0, 0, 0,      0,      0,  static_cast<double>(levels)};
  for (int r = 1; r <= 9; ++r)
    for (int c = 1; c <= 8; ++c)
      for (int l = 0; l <= levels; ++l) all.push_back(v(r, c, l));
  std::string bytes;
  for (double x : all) {
    if (isDouble) {
      bytes.append(reinterpret_cast<const char*>(&x), 8);
    } else {
      const float f = static_cast<float>(x);
      bytes.append(reinterpret_cast<const char*>(&f), 4);
    }
  }
  return bytes;
}

TEST_F(RaggedDomain, BinaryStackFileDoesNotDependOnTheProcessCount) {
  Decompose(Ragged);
  const auto& d = decomposition_;
  if (size_ == 2) {
    EXPECT_EQ(d.lastRows[1], 5);
    EXPECT_EQ(d.firstRows[0], 5);
  }
  if (size_ == 3) {
    EXPECT_EQ(d.lastRows[2], 3);
    EXPECT_EQ(d.firstRows[1], 4);
    EXPECT_EQ(d.lastRows[1], 5);
    EXPECT_EQ(d.firstRows[0], 7);
  }
  constexpr int kLevels = 2;
  auto value = [](int r, int c, int l) { return Ragged(r, c) ? F(r, c) * 10 + l : kNodata; };
  StackMatrix stack = obj_->Alloc3DMatrix(OwnFirst(), OwnLast(), 1, kCols, kLevels, kRows);
  for (int r = OwnFirst(); r <= OwnLast(); ++r)
    for (int c = 1; c <= kCols; ++c)
      for (int l = 0; l <= kLevels; ++l) stack[r][c][l] = Own(r, c) ? value(r, c, l) : kNodata;
  for (bool isDouble : {false, true}) {
    const std::string name = isDouble ? "r_double.bin" : "r_float.bin";
    obj_->WriteStack(name, stack, kLevels, false, isDouble, false);
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank_ == 0) {
      EXPECT_EQ(hydmo::test::ReadFile(dir_ + name), ExpectedFile(isDouble, kLevels, value))
          << (isDouble ? "double" : "float");
    }
  }
  obj_->Free3DMatrix(stack, OwnFirst(), OwnLast());
}

TEST_F(RaggedDomain, GridsReadWithHaloAndGatheredAgainAreUnchanged) {
  Decompose(Ragged);
  for (bool ascii : {true, false}) {
    const std::string name = ascii ? "r.asc" : "r.bin";
    if (rank_ == 0) {
      GridMatrix whole = NewGrid(1, kRows, [&](int r, int c) { return DomainValue(r, c); });
      obj_->WriteGrid(name, whole, ascii, false, false);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    GridMatrix grid = nullptr;
    obj_->ReadGrid(name, grid, 0, true, false, 0, false, false, false, true);
    Adopt(grid, HaloFirst(), HaloLast());
    for (int r = HaloFirst(); r <= HaloLast(); ++r)
      for (int c = 1; c <= kCols; ++c)
        if (Own(r, c) || decomposition_.halo[r][c] >= 0) {
          EXPECT_EQ(grid[r][c], DomainValue(r, c)) << r << "/" << c;
        }
    GridMatrix copy = obj_->GatherGridCopy(0, grid);
    if (rank_ == 0) {
      Adopt(copy, 1, kRows);
      obj_->WriteGrid("again_" + name, copy, ascii, false, false);
      EXPECT_EQ(hydmo::test::ReadFile(dir_ + "again_" + name), hydmo::test::ReadFile(dir_ + name));
    }
  }
}

// Process 0 must see every mask cell of the domain to place the values it receives; with
// only its own rows of the mask it cannot, and that must stop the run instead of leaving
// the values of the other processes' cells silently unset.
TEST_F(RaggedDomain, RegionCellsNeedTheWholeMaskOnProcessZero) {
  Decompose(Ragged);
  auto isMask = [](int r, int c) { return Ragged(r, c) && c == 3; };
  GridMatrix mask =
      NewGrid(HaloFirst(), HaloLast(), [&](int r, int c) { return isMask(r, c) ? 1 : kNodata; });
  GridMatrix values = NewGrid(HaloFirst(), HaloLast(), [&](int r, int c) { return F(r, c); });
  const int maskIndex = table_.FirstFreeIndex(1);
  obj_->RegisterGrid(maskIndex, "mask", mask, nullptr, 1, "mask", 0, HaloFirst(), HaloLast());
  const int valueIndex = table_.FirstFreeIndex(1);
  obj_->RegisterGrid(valueIndex, "values", values, nullptr, 1, "values", 0, HaloFirst(),
                     HaloLast());
  std::vector<int> counts(static_cast<std::size_t>(size_), 0);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c)
      if (isMask(r, c) && obj_->mpiRegions[r] != nullptr && Own(r, c)) ++counts[rank_];
  MPI_Allreduce(MPI_IN_PLACE, counts.data(), size_, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  const int code = hydmo::test::ExitCodeOf(
      [&] { obj_->GatherRegionCells(valueIndex, maskIndex, counts.data(), nullptr); });
  EXPECT_EQ(code, rank_ == 0 && size_ > 1 ? 120 : 0);
}

}  // namespace
}  // namespace hydmo::testing
