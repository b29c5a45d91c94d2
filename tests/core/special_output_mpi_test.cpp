// Special output on 1, 2 and 3 processes: every process samples only the cells that
// "MPIRegions" gives it, and the file written by process 0 is the same in every case.
#include <gtest/gtest.h>
#include <mpi.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/special_output.h"
#include "sub_model_context_builder.h"
#include "test_util.h"

namespace hydmo {
namespace {

constexpr int kRows = 6;
constexpr int kCols = 4;

// The value every owner holds; cells a process does not own hold a large decoy.
double TrueValue(int r, int c, int step) {
  return 100.0 * r + c + 0.25 * step;
}

class SpecialOutputMpiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    dir_ = test::TestDir();
    diag_ = std::make_unique<DiagnosticsStream>((dir_ / "diag.xml").string(), 4, rank_, size_,
                                                &console_);

    // Bands from the north: the highest process owns row 1. Each band also holds the
    // row north of it, as neighbouring bands may share a row; "MPIRegions" decides.
    regions_ = Grid("MPIRegions");
    int first = kRows + 1;
    int last = 0;
    for (int r = 1; r <= kRows; ++r) {
      const int owner = (kRows - r) * size_ / kRows;
      for (int c = 1; c <= kCols; ++c) regions_[r][c] = owner;
      if (owner == rank_) {
        first = std::min(first, r);
        last = std::max(last, r);
      }
    }
    first = std::max(1, first - 1);

    values_ = Grid("soil_temperature");
    flux_ = Grid("groundwater_recharge");
    zones_ = Grid("zonegrid");

    ctx_ = test::SubModelContextBuilder(diag_.get(), &table_, dir_.string() + "/")
               .Grid(test::WholeGridGeometry(kRows, kCols, 0, 0, 10, -9999))
               .OwnRows(first, last)
               .Zones(zoneIndex_, nullptr, 1);
    if (rank_ == 0) {
      // Points in every row, so that every process owns some of them.
      std::ofstream(ctx_.controlFileName, std::ios::binary)
          << "[special_output]\n1\n60\nnumfiles = 1;\n"
          << "file {\nheader = bands;\nfilename = bands.txt;\n"
          << "entity {\nID = soil_temperature;\nSymbol = T;\n"
          << "Xcoords = 5 15 25 35 5 15;\nYcoords = 55 45 35 25 15 5;\n}\n"
          << "entity {\nID = groundwater_recharge;\nSymbol = R;\n"
          << "Xcoords = 35 5;\nYcoords = 5 55;\n}\n"
          << "}\n";
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
  void TearDown() override {
    special_.reset();
    for (GridMatrix g : grids_) memory_.FreeMatrix(g, 1, kRows, 1, kCols);
    diag_.reset();
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank_ == 0) std::filesystem::remove_all(dir_);
  }

  GridMatrix Grid(const std::string& name) {
    GridMatrix g = memory_.matrix(1, kRows, 1, kCols, kRows);
    test::RegisterNamedGrid(table_[++entries_], name, g);
    grids_.push_back(g);
    return g;
  }
  // The grids of one sub-step: owned cells hold their value, others a decoy.
  void Fill(int step, int substep) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        const bool own = regions_[r][c] == rank_;
        values_[r][c] = own ? TrueValue(r, c, step) : 1e6 + rank_;
        flux_[r][c] = own ? TrueValue(r, c, substep) : 1e6 + rank_;
      }
  }

  int rank_ = 0;
  int size_ = 1;
  std::filesystem::path dir_;
  std::ostringstream console_;
  std::unique_ptr<DiagnosticsStream> diag_;
  GridAllocator memory_;
  std::vector<GridMatrix> grids_;
  GridMatrix regions_ = nullptr;
  GridMatrix values_ = nullptr;
  GridMatrix flux_ = nullptr;
  GridMatrix zones_ = nullptr;
  int entries_ = 0;
  GridTable table_;
  int zoneIndex_[2] = {0, 1};
  SubModelContext ctx_;
  std::unique_ptr<SpecialOutput> special_;
};

TEST_F(SpecialOutputMpiTest, RowsCombineTheOwnersValues) {
  constexpr int kSubsteps = 3;
  int error = -1;
  special_ = std::make_unique<SpecialOutput>(ctx_, kSubsteps, error);
  ASSERT_EQ(error, 0);
  constexpr int kSteps = 4;
  for (int step = 1; step <= kSteps; ++step) {
    for (int k = 1; k <= kSubsteps; ++k) {
      Fill(step, k);
      special_->SampleStep({0, step, 3, 2, 2002}, true, k);
    }
    Fill(step, 0);
    special_->SampleStep({0, step, 3, 2, 2002}, false, 0);
  }
  special_->ReleaseModule();
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank_ != 0) return;

  const std::vector<std::string> lines = test::ReadLines(dir_ / "bands.txt");
  ASSERT_EQ(lines.size(), 3u + kSteps);
  EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH\tT/1/1\tT/2/2\tT/3/3\tT/4/4\tT/1/5\tT/2/6\tR/4/6\tR/1/1");
  // Points: (column, row) of each value column.
  const int points[][2] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {1, 5}, {2, 6}};
  const int fluxPoints[][2] = {{4, 6}, {1, 1}};
  for (int step = 1; step <= kSteps; ++step) {
    std::ostringstream want;
    want << "2002\t2\t3\t" << step;
    for (const auto& p : points) want << "\t" << TrueValue(p[1], p[0], step);
    for (const auto& p : fluxPoints) {
      double sum = 0;
      for (int k = 1; k <= kSubsteps; ++k) sum += TrueValue(p[1], p[0], k);
      want << "\t" << sum;
    }
    EXPECT_EQ(lines[2 + step], want.str());
  }
}

TEST_F(SpecialOutputMpiTest, AppendFailureEndsEveryProcess) {
  int error = -1;
  special_ = std::make_unique<SpecialOutput>(ctx_, 1, error);
  ASSERT_EQ(error, 0);
  Fill(1, 0);
  special_->SampleStep({0, 1, 1, 1, 2002}, false, 0);
  if (rank_ == 0) {
    std::filesystem::remove(dir_ / "bands.txt");
    std::filesystem::create_directory(dir_ / "bands.txt");
  }
  MPI_Barrier(MPI_COMM_WORLD);
  int code = 0;
  try {
    special_->FlushFiles();
  } catch (const ExitCode& e) {
    code = e.code;
  }
  EXPECT_EQ(code, exit_codes::kSpecialOutputOpen);
}

}  // namespace
}  // namespace hydmo
