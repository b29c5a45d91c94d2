// Exact sums: the value is the exact sum of the addends rounded once, whatever the order
// of the additions, the grouping into partial sums or the number of threads.
#include "core/exact_sum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace hydmo {
namespace {

constexpr double kBig = 9007199254740992.0;  // 2^53

double SumOf(const std::vector<double>& values) {
  ExactSum s;
  for (double v : values) s.Add(v);
  return s.Value();
}

// Expected values by hand: each is the exact sum rounded to nearest, ties to even.
TEST(ExactSumTest, ValueIsTheExactSumRoundedOnce) {
  struct Case {
    std::string name;
    std::vector<double> values;
    double expected;
  };
  const double tiny = std::ldexp(1.0, -53);  // half a unit in the last place of 1
  const std::vector<Case> cases = {
      {"empty", {}, 0.0},
      {"ones_between_two_to_the_53", {kBig, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -kBig}, 10.0},
      {"cancelling_tenths", {0.1, 0.2, -0.1, -0.2}, 0.0},
      {"negative_result", {-3.5, 1.25}, -2.25},
      {"below_half_an_ulp_of_one", {1, std::ldexp(1.0, -60)}, 1.0},
      {"tie_to_even_stays", {1, tiny}, 1.0},
      {"just_above_the_tie", {1, tiny, std::ldexp(1.0, -100)}, 1.0 + 2 * tiny},
      {"tie_to_even_up", {1 + 2 * tiny, tiny}, 1.0 + 4 * tiny},
      {"negative_tie", {-1, -tiny, -std::ldexp(1.0, -100)}, -1.0 - 2 * tiny},
      // 2^100 + 2^-100 - 2^100 leaves 2^-100, 200 bits below the first addend.
      {"far_apart",
       {std::ldexp(1.0, 100), std::ldexp(1.0, -100), -std::ldexp(1.0, 100)},
       std::ldexp(1.0, -100)},
      // Parts below 2^-416 are rounded to it: 3 * 2^-417 = 1.5 * 2^-416 rounds to 2 * 2^-416.
      {"rounded_to_the_lowest_bit", {3 * std::ldexp(1.0, -417)}, std::ldexp(1.0, -415)},
      {"below_half_the_lowest_bit", {std::ldexp(1.0, -420)}, 0.0},
      {"subnormal", {std::numeric_limits<double>::denorm_min()}, 0.0},
      {"largest_held", {std::ldexp(1.0, 383), std::ldexp(1.0, 383)}, std::ldexp(1.0, 384)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SumOf(c.values), c.expected);
  }
}

// Addends beyond the range held, and those that are not numbers, are summed as plain
// doubles: infinity and NaN come through.
TEST(ExactSumTest, HugeAndNonFiniteAddendsComeThrough) {
  EXPECT_EQ(SumOf({1e300, 1.0, -1e300}), 1.0);
  EXPECT_EQ(SumOf({1.0, std::numeric_limits<double>::infinity()}),
            std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(SumOf({1.0, std::numeric_limits<double>::quiet_NaN()})));
  ExactSum s;
  s.Add(2.0);
  EXPECT_FALSE(s.Empty());
  s.Clear();
  EXPECT_TRUE(s.Empty());
  EXPECT_EQ(s.Value(), 0.0);
}

// Values of very different size in any order and any grouping give the same bits, and
// those bits are the exact sum: the values are multiples of 2^-20 below 2^31, whose exact
// sum is a whole number of 2^-20 that a 64-bit integer holds.
TEST(ExactSumTest, AnyOrderAndGroupingGivesTheSameBits) {
  std::mt19937_64 random(7);
  std::vector<double> values;
  long long units = 0;  // the exact sum in units of 2^-20
  for (int i = 0; i < 5000; ++i) {
    const long long u =
        static_cast<long long>(random() % (std::uint64_t{1} << 51)) - (std::int64_t{1} << 50);
    const long long scaled = i % 3 == 0 ? u : u >> 30;
    values.push_back(std::ldexp(static_cast<double>(scaled), -20));
    units += scaled;
  }
  const double exact = std::ldexp(static_cast<double>(units), -20);
  EXPECT_EQ(SumOf(values), exact);
  std::vector<double> reversed(values.rbegin(), values.rend());
  EXPECT_EQ(SumOf(reversed), exact);
  std::shuffle(values.begin(), values.end(), random);
  EXPECT_EQ(SumOf(values), exact);
  // Four partial sums, merged in two orders.
  ExactSum parts[4];
  for (std::size_t i = 0; i < values.size(); ++i) parts[i % 4].Add(values[i]);
  ExactSum forward = parts[0];
  for (int k = 1; k < 4; ++k) forward.Add(parts[k]);
  ExactSum backward = parts[3];
  for (int k = 2; k >= 0; --k) backward.Add(parts[k]);
  EXPECT_EQ(forward.Value(), exact);
  EXPECT_EQ(backward.Value(), exact);
}

// Many additions of large digits keep the sum exact across the carries.
TEST(ExactSumTest, CarriesKeepTheSumExact) {
  ExactSum s;
  const double v = std::ldexp(1.0, 31) - 1;  // fills a digit's lower 31 bits
  for (int i = 0; i < 1 << 20; ++i) s.Add(v);
  s.Normalize();
  EXPECT_EQ(s.Value(), v * static_cast<double>(1 << 20));
  ExactSum copy = s;
  copy.Add(-v * static_cast<double>(1 << 20));
  EXPECT_EQ(copy.Value(), 0.0);
}

// The threads of a parallel loop add to per-key sums at the same time; collected, each
// key's sums are the same bits as on one thread, and the sums are empty afterwards.
TEST(ZoneSumsTest, ThreadsGiveTheSumsOfOneThread) {
  constexpr int kRows = 40;
  auto feed = [](ZoneSums& sums, int r) {
    // Key 1: 2^53 in row 1, -2^53 in the last row, 1 in every other: 38 exactly.
    sums.Add(1, 1, r == 1 ? kBig : (r == kRows ? -kBig : 1.0), 0.5);
    // Key 3: 0.1 from every row (the exact sum of 40 times the double 0.1, rounded).
    sums.Add(3, 2, 0.1, 0.25);
    sums.Add(99, 1, 1, 1);  // beyond the keys: ignored
  };
  std::vector<double> one(8), four(8);
  for (int threads : {1, 4}) {
    ZoneSums sums;
    sums.Resize(3);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (int r = kRows; r >= 1; --r) feed(sums, r);
    std::vector<double>& out = threads == 1 ? one : four;
    int calls = 0;
    sums.Collect(SumScope::kThisProcess, [&](int key, double w, double v, double a) {
      ++calls;
      out[static_cast<std::size_t>(key)] = v;
      out[static_cast<std::size_t>(key) + 4] = w + a;
    });
    EXPECT_EQ(calls, 2);  // keys 0 and 2 got nothing
    int later = 0;
    sums.Collect(SumScope::kThisProcess, [&](int, double, double, double) { ++later; });
    EXPECT_EQ(later, 0);
  }
  EXPECT_EQ(one[1], 38.0);
  EXPECT_EQ(one[5], 40 + 20.0);
  ExactSum tenths;
  for (int r = 0; r < kRows; ++r) tenths.Add(0.1);
  EXPECT_EQ(one[3], tenths.Value());
  EXPECT_EQ(one, four);
}

// AddTo adds the rounded sums to records that already hold values and leaves their code
// and relative area.
TEST(ZoneSumsTest, AddToAddsToTheRecords) {
  ZoneSums sums;
  sums.Resize(2);
  std::vector<ZoneRecord> records(3);
  records[2] = ZoneRecord{1, 10, 7, 0.5, 2};
  sums.Add(2, 1, kBig, 3);
  sums.Add(2, 1, 1, 3);
  sums.Add(2, 1, -kBig, 3);
  sums.AddTo(records.data(), SumScope::kThisProcess);
  EXPECT_EQ(records[2].weightSum, 4.0);
  EXPECT_EQ(records[2].valueSum, 11.0);
  EXPECT_EQ(records[2].areaSum, 11.0);
  EXPECT_EQ(records[2].zoneCode, 7.0);
  EXPECT_EQ(records[2].relativeArea, 0.5);
  EXPECT_EQ(records[1].weightSum, 0.0);
}

}  // namespace
}  // namespace hydmo
