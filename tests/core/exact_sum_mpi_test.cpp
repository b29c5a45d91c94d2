// Exact sums over processes: however the cells are split among the processes (also
// within a row), the totals are the bits of the same sums on one process.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <vector>

#include "core/exact_sum.h"
#include "core/mpi_services.h"

namespace hydmo {
namespace {

constexpr double kBig = 9007199254740992.0;  // 2^53

int Rank() {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  return rank;
}
int Size() {
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  return size;
}

// Cell i of a 60-cell row, in zone 1 + i % 3: values of very different size, so that
// a running double sum depends on where the row is cut.
double CellValue(int i) {
  if (i == 0) return kBig;
  if (i == 57) return -kBig;
  return 0.1 * i + std::ldexp(1.0, -(i % 40));
}

// The cells split among the processes at three different cuts give the sums one process
// gets for all cells, on process 0 (kProcessZero) and on every process (kEveryProcess).
TEST(ExactSumMpiTest, ZoneSumsDoNotDependOnTheSplit) {
  const int rank = Rank();
  const int size = Size();
  ZoneSums whole;
  whole.Resize(3);
  for (int i = 0; i < 60; ++i) whole.Add(1 + i % 3, 1, CellValue(i), 0.5 * i);
  std::vector<ZoneRecord> expected(4);
  whole.AddTo(expected.data(), SumScope::kThisProcess);
  // Process p owns cells [cut(p), cut(p + 1)); the cuts move with the shift.
  for (int shift : {0, 7, 23}) {
    SCOPED_TRACE(shift);
    auto cut = [&](int p) { return p == 0 ? 0 : (p == size ? 60 : (60 * p + shift) / size); };
    for (SumScope scope : {SumScope::kProcessZero, SumScope::kEveryProcess}) {
      ZoneSums part;
      part.Resize(3);
      for (int i = cut(rank); i < cut(rank + 1); ++i) part.Add(1 + i % 3, 1, CellValue(i), 0.5 * i);
      std::vector<ZoneRecord> records(4);
      part.AddTo(records.data(), scope);
      if (scope == SumScope::kProcessZero && rank != 0) {
        for (int z = 0; z <= 3; ++z) EXPECT_EQ(records[static_cast<std::size_t>(z)].valueSum, 0);
        continue;
      }
      for (int z = 1; z <= 3; ++z) {
        SCOPED_TRACE(z);
        const auto k = static_cast<std::size_t>(z);
        EXPECT_EQ(records[k].weightSum, expected[k].weightSum);
        EXPECT_EQ(records[k].valueSum, expected[k].valueSum);
        EXPECT_EQ(records[k].areaSum, expected[k].areaSum);
      }
    }
  }
  // Zone 1 holds 2^53 and -2^53: its exact sum keeps every small value.
  ExactSum check;
  for (int i = 3; i < 57; i += 3) check.Add(CellValue(i));
  EXPECT_EQ(expected[1].valueSum, check.Value());
}

// Records reduced onto process 0 add exactly: 2^53 on the first process, -2^53 on the
// last and 0.5 on each between give 0.5 per middle process, where a double sum that met
// 2^53 first would lose the halves. Without area sums process 0 keeps its own; zone code
// and relative area stay.
TEST(ExactSumMpiTest, ReduceZoneRecordsAddsExactly) {
  const int rank = Rank();
  const int size = Size();
  double big = 0;
  if (rank == 0) big += kBig;
  if (rank == size - 1) big -= kBig;
  const bool middle = rank > 0 && rank < size - 1;
  std::vector<ZoneRecord> records(2);
  records[1] = ZoneRecord{1, middle ? 0.5 : big, 5, 0.25, 2.0 + rank};
  ReduceZoneRecords(records.data(), 1, false);
  if (rank == 0) {
    EXPECT_EQ(records[1].valueSum, size > 1 ? 0.5 * (size - 2) : 0.0);
    EXPECT_EQ(records[1].weightSum, size);
    EXPECT_EQ(records[1].areaSum, 2.0);
    EXPECT_EQ(records[1].zoneCode, 5.0);
    EXPECT_EQ(records[1].relativeArea, 0.25);
  }
  // One array of exact sums: 2^53 + 1 on the first, 1 on the middle ones, -2^53 + 1 on
  // the last: exactly the process count everywhere.
  std::vector<ExactSum> sums(1);
  sums[0].Add(big);
  sums[0].Add(1);
  ReduceExactSums(sums.data(), sums.size(), true);
  EXPECT_EQ(sums[0].Value(), size);
}

}  // namespace
}  // namespace hydmo
