// The river exchange records travel between processes as a count of records of their
// own datatype: every byte of process 0's records arrives on every process.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "soil/river_exchange.h"

namespace hydmo::test {
namespace {

int Rank() {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  return rank;
}

// Values that differ in every field of every record, with the awkward ones a river may
// hold: -0, a denormal, infinity, the ints at their limits.
RiverExchangeArray Reference(int subbasins) {
  RiverExchangeArray records = MakeRiverExchangeArray(subbasins);
  for (int s = 0; s <= subbasins; ++s) {
    RiverExchangeRecord& r = records[static_cast<std::size_t>(s)];
    for (int k = 0; k <= kRiverExchangeTracers; ++k) r.flow_mm[k] = s * 100.0 + k + 0.125;
    r.flowm3s = s + 0.5;
    r.speed = -0.0;
    r.area_km2 = std::numeric_limits<double>::denorm_min() * (s + 1);
    r.reinfiltration_m3s = s % 2 == 0 ? std::numeric_limits<double>::infinity() : 1e-300;
    r.reinfiltration_sum = -1.0 / 3.0 * s;
    r.reinfiltration_owed = 7.0 / 3.0 * s;
    r.returned_m3s = std::numeric_limits<double>::max() / (s + 1);
    r.returned_sum = -std::numeric_limits<double>::min() * s;
    r.description_no = s == 1 ? std::numeric_limits<std::int32_t>::min() : s;
    r.channel_no = s == 2 ? std::numeric_limits<std::int32_t>::max() : -s;
  }
  return records;
}

TEST(RiverExchangeRecords, DatatypeCoversTheWholeRecordWithoutGaps) {
  const RiverExchangeDatatype type;
  MPI_Aint lower = -1;
  MPI_Aint extent = 0;
  MPI_Type_get_extent(type.get(), &lower, &extent);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(extent, static_cast<MPI_Aint>(sizeof(RiverExchangeRecord)));
  int size = 0;
  MPI_Type_size(type.get(), &size);
  EXPECT_EQ(size, 18 * 8 + 2 * 4);  // 18 doubles and 2 ints carry data
  int integers = 0;
  int addresses = 0;
  int datatypes = 0;
  int combiner = 0;
  MPI_Type_get_envelope(type.get(), &integers, &addresses, &datatypes, &combiner);
  EXPECT_EQ(combiner, MPI_COMBINER_RESIZED);
}

TEST(RiverExchangeRecords, BroadcastArrivesByteIdenticalOnEveryProcess) {
  const int subbasins = 5;
  const RiverExchangeArray expected = Reference(subbasins);
  RiverExchangeArray records = MakeRiverExchangeArray(subbasins);
  if (Rank() == 0) {
    records = expected;
  } else {
    std::memset(static_cast<void*>(records.data()), 0xAB,
                records.size() * sizeof(RiverExchangeRecord));
  }
  BroadcastRiverExchangeRecords(records.data(), static_cast<int>(records.size()));
  EXPECT_EQ(
      std::memcmp(records.data(), expected.data(), records.size() * sizeof(RiverExchangeRecord)),
      0);
  EXPECT_TRUE(std::signbit(records[3].speed));
  EXPECT_EQ(records[2].channel_no, std::numeric_limits<std::int32_t>::max());
}

// A count below the array leaves the records after it untouched everywhere.
TEST(RiverExchangeRecords, BroadcastOfAPrefixLeavesTheRestAlone) {
  const RiverExchangeArray source = Reference(3);
  RiverExchangeArray records = MakeRiverExchangeArray(3);
  if (Rank() == 0) records = source;
  const RiverExchangeRecord untouched = records[3];
  BroadcastRiverExchangeRecords(records.data(), 2);
  EXPECT_EQ(std::memcmp(records.data(), source.data(), 2 * sizeof(RiverExchangeRecord)), 0);
  EXPECT_EQ(std::memcmp(&records[3], &untouched, sizeof(RiverExchangeRecord)), 0);
  EXPECT_EQ(records[1].flow_mm[kRiverExchangeTracers], 100.0 + 9 + 0.125);
}

TEST(RiverExchangeRecords, ArrayHasARecordPerSubbasinAndRecordZeroAllZero) {
  const RiverExchangeArray records = MakeRiverExchangeArray(4);
  ASSERT_EQ(records.size(), 5u);
  for (const RiverExchangeRecord& r : records) {
    EXPECT_EQ(r.flowm3s, 0);
    EXPECT_EQ(r.flow_mm[0], 0);
    EXPECT_EQ(r.description_no, 0);
  }
}

}  // namespace
}  // namespace hydmo::test
