// Zone statistics fed on several processes: each process adds only the cells it
// owns and the records are reduced to process 0, whose file must equal the file of
// a statistic that was fed every cell on one process.
#include <gtest/gtest.h>
#include <mpi.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/zone_statistic.h"
#include "test_util.h"

namespace hydmo {
namespace {

constexpr int kRows = 7;
constexpr int kCols = 5;

using test::ReadFile;

class ZoneStatisticMpiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    tag_ = test::TempDir();
    stream_ = std::make_unique<DiagnosticsStream>(tag_ + "diag.xml", 4, rank_, size_, &console_);
    // Relative cell areas of a few exactly representable values, one row missing data.
    areaRows_.assign(kRows + 1, std::vector<double>(kCols + 1, 0.0));
    for (int r = 1; r <= kRows; ++r) {
      area_[r] = areaRows_[static_cast<size_t>(r)].data();
      for (int c = 1; c <= kCols; ++c)
        area_[r][c] = (r == 4 && c == 1) ? -9999.0 : 0.5 * (1 + (r * c) % 4);
    }
    area_[0] = areaRows_[0].data();
  }

  static int ZoneOf(int r, int c) { return (r + 2 * c) % 4; /* 0: cell outside all zones */ }
  static double ValueOf(int r, int c, int step) { return r * 10 + c + 3 * step - 20; }
  // Bands of rows in an order that differs from the rank order.
  int OwnerOf(int r) const { return (kRows - r) % size_; }

  void Fill(std::vector<ZoneRecord>& records) const {
    records.assign(4, ZoneRecord{});
    const double codes[4] = {0, 101, 202, 303};
    const double shares[4] = {0, 0.25, 0.25, 0.5};
    for (int z = 1; z <= 3; ++z) {
      records[static_cast<size_t>(z)].zoneCode = codes[z];
      records[static_cast<size_t>(z)].relativeArea = shares[z];
    }
  }

  std::unique_ptr<ZoneStatistic> Make(std::vector<ZoneRecord>& records, int code,
                                      const std::string& file) {
    static const int list[3] = {2, 101, 303};
    int error = -1;
    auto s = std::make_unique<ZoneStatistic>(error, stream_.get(), area_, kRows, kCols,
                                             records.data(), 3, code, 99, file, "", 2, list, false);
    EXPECT_EQ(error, 0);
    return s;
  }

  int rank_ = 0;
  int size_ = 1;
  std::string tag_;
  std::ostringstream console_;
  std::unique_ptr<DiagnosticsStream> stream_;
  std::vector<std::vector<double>> areaRows_;
  double* area_[kRows + 1] = {};
};

TEST_F(ZoneStatisticMpiTest, ReducedFileEqualsSingleProcessFile) {
  for (int code : {2001, 5003, 4003, 1002}) {
    SCOPED_TRACE(code);
    const std::string shared = tag_ + std::to_string(code) + "_reduced.stat";
    const std::string single = tag_ + std::to_string(code) + "_single.stat";
    std::vector<ZoneRecord> records, allRecords;
    Fill(records);
    Fill(allRecords);
    ZoneStatisticsRegistry registry;
    auto reduced = Make(records, code, shared);
    const int index = reduced->WriteHeader("grid", "(default)", &registry, 200);
    EXPECT_EQ(index, rank_ == 0 ? 1 : -1);
    std::unique_ptr<ZoneStatistic> reference;
    if (rank_ == 0) {
      reference = Make(allRecords, code, single);
      reference->WriteHeader("grid", "(default)", nullptr, 0);
    }
    for (int step = 1; step <= 10; ++step) {
      reduced->BeginStep();
      if (reference) reference->BeginStep();
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) {
          if (OwnerOf(r) == rank_)
            reduced->AddCellValue(r, c, ZoneOf(r, c), ValueOf(r, c, step), 1.0);
          if (reference) reference->AddCellValue(r, c, ZoneOf(r, c), ValueOf(r, c, step), 1.0);
        }
      }
      reduced->FinishStep(2000, 2, 29, step, 0, 1);
      if (reference) reference->FinishStep(2000, 2, 29, step, 0, 0);
      if (rank_ != 0) {
        EXPECT_EQ(reduced->BufferedRows(), 0);
      }
      if (step == 5) reduced->FlushRows();
    }
    if (rank_ == 0) {
      // The registry shows the last row that the reference wrote too.
      EXPECT_GT(registry[1].latestValues[registry[1].columnCount], 0.0);
    }
    reduced.reset();
    reference.reset();
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank_ == 0) {
      const std::string expected = ReadFile(single);
      EXPECT_GT(expected.size(), 50u);
      EXPECT_EQ(ReadFile(shared), expected);
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

}  // namespace
}  // namespace hydmo
