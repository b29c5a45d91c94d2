// Grid and stack files read and written by all processes together: the bands read
// back equal the written values, and files written after a gather (grids) or by all
// processes (binary stacks) are byte-identical to the single-process file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "core/exit_code.h"
#include "core/grid_file.h"
#include "mpi_domain_fixture.h"

namespace hydmo::testing {
namespace {

using GridFilesMPI = MPIDomainTest;

using hydmo::test::ReadFile;

TEST_F(GridFilesMPI, GridsRoundTripOnEveryProcess) {
  Decompose();
  struct Case {
    const char* name;
    bool ascii;
    bool isDouble;
  } cases[] = {
      {"g.asc", true, false}, {"g_float.bin", false, false}, {"g_double.bin", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (rank_ == 0) {
      GridMatrix whole = NewGrid(1, kRows, [&](int r, int col) { return DomainValue(r, col); });
      obj_->WriteGrid(c.name, whole, c.ascii, c.isDouble, false);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    for (bool withHalo : {false, true}) {
      GridMatrix grid = nullptr;
      obj_->ReadGrid(c.name, grid, 0, true, false, 0, false, false, false, withHalo);
      const int first = withHalo ? HaloFirst() : OwnFirst();
      const int last = withHalo ? HaloLast() : OwnLast();
      Adopt(grid, first, last);
      // Own cells always; halo cells when the halo was asked for.
      for (int r = first; r <= last; ++r)
        for (int col = 1; col <= kCols; ++col) {
          const bool halo = withHalo && decomposition_.halo[r][col] >= 0;
          if (Own(r, col) || halo) {
            EXPECT_EQ(grid[r][col], DomainValue(r, col)) << r << "/" << col;
          }
        }
      if (first > 1) {
        EXPECT_EQ(grid[first - 1], nullptr);
      }
      GridMatrix copy = obj_->GatherGridCopy(0, grid);
      if (rank_ == 0) {
        Adopt(copy, 1, kRows);
        const std::string again = std::string("again_") + c.name;
        obj_->WriteGrid(again, copy, c.ascii, c.isDouble, false);
        EXPECT_EQ(ReadFile(dir_ + again), ReadFile(dir_ + c.name));
      }
    }
  }
}

TEST_F(GridFilesMPI, KeptWholeGridStaysCompleteOnProcessZero) {
  Decompose();
  if (rank_ == 0) {
    GridMatrix whole = NewGrid(1, kRows, [&](int r, int c) { return DomainValue(r, c); });
    obj_->WriteGrid("whole.bin", whole, false, true, false);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  GridMatrix grid = nullptr;
  obj_->ReadGrid("whole.bin", grid, 0, true, false, 0, false, true, false, false);
  const int first = rank_ == 0 ? 1 : OwnFirst();
  const int last = rank_ == 0 ? kRows : OwnLast();
  Adopt(grid, first, last);
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= kCols; ++c) {
      if (rank_ == 0 || Own(r, c)) {
        EXPECT_EQ(grid[r][c], DomainValue(r, c));
      }
    }
}

// The file every number of processes must produce: header, then every cell's levels.
std::string ExpectedStack(bool isDouble, int levels, double nodata,
                          const std::function<double(int, int, int)>& value) {
  std::vector<double> all = {8, 9, 600000, 200000, 50, nodata,
                             0, 0, 0,      0,      0,  static_cast<double>(levels)};
  for (int r = 1; r <= 9; ++r)
    for (int c = 1; c <= 8; ++c)
      for (int l = 0; l <= levels; ++l) all.push_back(value(r, c, l));
  std::string bytes;
  for (double v : all) {
    if (isDouble) {
      bytes.append(reinterpret_cast<const char*>(&v), 8);
    } else {
      const float f = static_cast<float>(v);
      bytes.append(reinterpret_cast<const char*>(&f), 4);
    }
  }
  return bytes;
}

TEST_F(GridFilesMPI, StacksRoundTripAndBinaryFilesMatchTheSingleProcessFile) {
  Decompose();
  constexpr int kLevels = 3;
  auto value = [&](int r, int c, int l) {
    return DefaultDomain(r, c) ? F(r, c) * 10 + l : kNodata;
  };
  StackMatrix stack = obj_->Alloc3DMatrix(OwnFirst(), OwnLast(), 1, kCols, kLevels, kRows);
  for (int r = OwnFirst(); r <= OwnLast(); ++r)
    for (int c = 1; c <= kCols; ++c)
      for (int l = 0; l <= kLevels; ++l) stack[r][c][l] = Own(r, c) ? value(r, c, l) : kNodata;
  for (bool isDouble : {false, true}) {
    SCOPED_TRACE(isDouble ? "double" : "float");
    const std::string name = isDouble ? "s_double.bin" : "s_float.bin";
    obj_->WriteStack(name, stack, kLevels, false, isDouble, false);
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank_ == 0) {
      EXPECT_EQ(ReadFile(dir_ + name), ExpectedStack(isDouble, kLevels, kNodata, value));
    }
    StackMatrix back = nullptr;
    EXPECT_EQ(obj_->ReadStack(name, back, false), kLevels);
    for (int r = OwnFirst(); r <= OwnLast(); ++r)
      for (int c = 1; c <= kCols; ++c)
        for (int l = 0; l <= kLevels && Own(r, c); ++l) EXPECT_EQ(back[r][c][l], value(r, c, l));
    obj_->Free3DMatrix(back, OwnFirst(), OwnLast());
  }

  // Text stacks are written by process 0 from a gathered copy and read back by all.
  const int index = table_.FirstFreeIndex(1);
  obj_->RegisterGrid(index, "", nullptr, stack, kLevels, "stack", 0, OwnFirst(), OwnLast());
  StackMatrix whole = obj_->GatherStackCopy(index, nullptr);
  obj_->WriteStack("s.txt", whole, kLevels, true, false, false);
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank_ == 0) {
    // The five statistics places of the header hold 0, as in the binary form.
    EXPECT_EQ(
        ReadFile(dir_ + "s.txt")
            .rfind(
                "stack_ncols\t8.000000\nnrows\t9.000000\nxll\t600000.000000\nyll\t200000.000000\n"
                "cs\t50.000000\nnodata\t-9999.000000\ncnt\t0.000000\nmin\t0.000000\n"
                "max\t0.000000\nsum\t0.000000\naverage\t0.000000\nnumlevels\t3.000000\n",
                0),
        0u);
    obj_->Free3DMatrix(whole, 1, kRows);
  }
  StackMatrix text = nullptr;
  EXPECT_EQ(obj_->ReadStack("s.txt", text, false), kLevels);
  for (int r = OwnFirst(); r <= OwnLast(); ++r)
    for (int c = 1; c <= kCols; ++c)
      for (int l = 0; l <= kLevels && Own(r, c); ++l) EXPECT_EQ(text[r][c][l], value(r, c, l));
  // A cell outside the domain holds the file's nodata on every level, level 0 among them,
  // on every process: the bands write it back as one process does.
  for (int r = OwnFirst(); r <= OwnLast(); ++r)
    for (int c = 1; c <= kCols; ++c)
      for (int l = 0; l <= kLevels && !DefaultDomain(r, c); ++l)
        EXPECT_EQ(text[r][c][l], kNodata) << "row " << r << ", column " << c << ", level " << l;
  obj_->Free3DMatrix(text, OwnFirst(), OwnLast());
  obj_->Free3DMatrix(stack, OwnFirst(), OwnLast());
}

TEST_F(GridFilesMPI, StackOfOtherGeometryStops) {
  Decompose();
  if (rank_ == 0) {
    std::vector<double> header = {8, 9, 600000, 200000, 50.000001, -9999, 0, 0, 0, 0, 0, 0};
    header.resize(12 + 72, 1.0);
    std::ofstream(dir_ + "bad_stack.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(header.data()),
               static_cast<std::streamsize>(header.size() * 8));
    StackMatrix stack = nullptr;
    try {
      // Process 0 fails before any collective step, so it may call alone here.
      obj_->ReadStack("bad_stack.bin", stack, true);
      ADD_FAILURE() << "no exit code";
    } catch (const ExitCode& e) {
      EXPECT_EQ(e.code, 24);
    }
    EXPECT_NE(console_.str().find("has not the specified grid measures (in mpitest)"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace hydmo::testing
