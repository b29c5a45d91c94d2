// Zones of the soil model on several processes: process 0 ranks them and every
// process must end with the same records and id table, whatever its own copy of the
// grid holds.
#include <gtest/gtest.h>
#include <mpi.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_table.h"
#include "core/model_component.h"
#include "core/mpi_services.h"
#include "core/sub_model.h"
#include "test_directory.h"

namespace hydmo {
namespace {

// Rows and columns count from 1, as in the grids from GridAllocator, so the loops run up to and
// including kRows and kCols.
constexpr int kRows = 5;
constexpr int kCols = 6;

// Each process builds the same table entry and area weights but its own zone ids; process 1, for
// instance, fills its grid with 901. A ranking that used the local grid would give other records
// there than on process 0.
class RankZonesMpiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    const std::string tag = test::TempDir() + "diag.xml";
    stream_ = std::make_unique<DiagnosticsStream>(tag, 4, rank_, size_, &console_);
    object_ = std::make_unique<ModelComponent>(stream_.get(), "", false, false, false, "", "",
                                               nullptr, nullptr, nullptr, 0, nullptr);
    object_->SetModuleName("unsatzon_model");
    object_->gridTable = &table_;
    object_->geometry.nrows = kRows;
    object_->geometry.ncols = kCols;
    object_->geometry.nodata_value = -9999;
    object_->geometry.cellsize = 50;

    zones_ = memory_.matrix(1, kRows, 1, kCols, kRows);
    weights_ = memory_.matrix(1, kRows, 1, kCols, kRows);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        // Process 0's grid decides; the others hold ids it never saw.
        zones_[r][c] = rank_ == 0 ? ZoneOf(r, c) : 900 + rank_;
        // The weights are 0.25, 0.375 or 0.5, which doubles hold exactly, so the order of
        // summation cannot change a sum.
        weights_[r][c] = 0.25 + 0.125 * ((r + c) % 3);
      }
    }
    GridTableEntry& e = table_[1];
    e.fileName = "soilzones.asc";
    e.hasFileName = true;
    e.gridName = "zonegrid_soilmodel";
    e.grid = zones_;
    e.firstRow = 1;
    e.lastRow = kRows;
    object_->geometry.RelCellArea = weights_;
  }
  void TearDown() override {
    // The ranking hands over both arrays for the caller to delete; they are still null if it never
    // ran. grid_ is not freed, as it only points to zones_.
    delete[] records_;
    delete[] index_;
    memory_.FreeMatrix(zones_, 1, kRows, 1, kCols);
    memory_.FreeMatrix(weights_, 1, kRows, 1, kCols);
  }

  // Two of the five slots hold 7, so cells whose r * c % 5 is 1 or 3 fall into one zone. The ids
  // 0, 7, 40 and 1200 appear unsorted, with wide gaps, and include 0 as a valid id.
  static double ZoneOf(int r, int c) {
    if (r == 3 && c == 2) return -9999;
    const double ids[] = {40, 7, 1200, 7, 0};
    return ids[(r * c) % 5];
  }

  int rank_ = 0;
  int size_ = 1;
  std::ostringstream console_;
  std::unique_ptr<DiagnosticsStream> stream_;
  std::unique_ptr<ModelComponent> object_;
  GridAllocator memory_;
  GridTable table_;
  GridMatrix zones_ = nullptr;
  GridMatrix weights_ = nullptr;
  GridMatrix grid_ = nullptr;
  ZoneRecord* records_ = nullptr;
  int* index_ = nullptr;
  int count_ = -1;
  int largest_ = -1;
};

TEST_F(RankZonesMpiTest, EveryProcessGetsTheZonesOfProcessZero) {
  RankSoilModelZones(*object_, grid_, records_, index_, count_, largest_);
  EXPECT_EQ(grid_, zones_);

  // Expected from process 0's grid, computed here independently.
  std::map<int, std::pair<double, int>> expected;  // id -> (weight sum, cells)
  double total = 0;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      const double id = ZoneOf(r, c);
      if (id == -9999) continue;
      const double w = 0.25 + 0.125 * ((r + c) % 3);
      expected[static_cast<int>(id)].first += w;
      expected[static_cast<int>(id)].second += 1;
      total += w;
    }
  }
  ASSERT_EQ(count_, static_cast<int>(expected.size()));
  EXPECT_EQ(largest_, 1200);
  ASSERT_NE(records_, nullptr);
  ASSERT_NE(index_, nullptr);
  int z = 0;
  double shares = 0;
  // The map runs through its ids in ascending order, so z is the expected rank: 0, 7, 40 and 1200
  // belong to records 1 to 4.
  for (const auto& [id, sums] : expected) {
    ++z;
    SCOPED_TRACE(id);
    EXPECT_EQ(records_[z].zoneCode, id);
    EXPECT_DOUBLE_EQ(records_[z].weightSum, sums.first);
    EXPECT_DOUBLE_EQ(records_[z].areaSum, sums.first);
    EXPECT_EQ(records_[z].valueSum, sums.second);
    EXPECT_DOUBLE_EQ(records_[z].relativeArea, sums.first / total);
    EXPECT_EQ(index_[id], z);
    shares += records_[z].relativeArea;
  }
  EXPECT_NEAR(shares, 1, 1e-12);
  // Record 0 stands for the whole area: the 29 valid cells weigh 10.75 together, which gives 50 *
  // 10.75 * 50 * 1e-6 = 0.026875.
  EXPECT_DOUBLE_EQ(records_[0].relativeArea, 50 * total * 50 * 1e-6);
  EXPECT_EQ(index_[1], 0);  // an id that no cell holds

  // The same bytes on every process.
  const int bytes = static_cast<int>(sizeof(ZoneRecord)) * (count_ + 1);
  // The raw bytes also cover record 0, fields not compared above and any padding between them. The
  // broadcast replaces first by process 0's bytes, and every process has to take part in it.
  std::string mine(reinterpret_cast<const char*>(records_), static_cast<std::size_t>(bytes));
  std::string first = mine;
  MPI_Bcast(first.data(), bytes, MPI_CHAR, 0, MPI_COMM_WORLD);
  EXPECT_EQ(mine, first);
}

}  // namespace
}  // namespace hydmo
