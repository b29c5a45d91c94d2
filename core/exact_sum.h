// Sums whose result does not depend on the order of their additions: the same on any
// number of threads and processes, however the rows are split among them. Each addend
// is held exactly in a fixed-point accumulator, so that adding is associative; the sum
// is rounded to a double once, when it is read.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/mpi_services.h"

namespace hydmo {

class ExactSum {
 public:
  // Weight of the lowest bit held (2^-416, about 6e-126): a smaller part of an addend is
  // rounded to it, the same way wherever the addend is added.
  static constexpr int kLowestBit = -416;
  static constexpr int kDigitBits = 32;
  static constexpr int kDigits = 26;
  // Addends of 2^384 (about 4e115) or more in magnitude, and those that are not finite,
  // are summed apart as plain doubles (no physical quantity comes near).
  static constexpr int kLargestExponent = 384;

  void Add(double x) {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    if (biased >= 1023 + kLargestExponent) {
      outside_ += x;
      return;
    }
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    if (biased == 0) {
      if (mantissa == 0) return;
      mantissa = 0;  // subnormal: far below the lowest bit held
    } else {
      mantissa |= std::uint64_t{1} << 52;
    }
    int lowest = biased - 1075;  // x = ±mantissa · 2^lowest
    if (lowest < kLowestBit) {
      mantissa = RoundToLowestBit(mantissa, kLowestBit - lowest);
      if (mantissa == 0) return;
      lowest = kLowestBit;
    }
    const int position = lowest - kLowestBit;
    const int k = position / kDigitBits;
    const int shift = position % kDigitBits;
    const std::uint64_t low = mantissa << shift;
    const std::uint64_t high = shift > 0 ? mantissa >> (64 - shift) : 0;
    const auto d0 = static_cast<std::int64_t>(low & 0xffffffffu);
    const auto d1 = static_cast<std::int64_t>(low >> 32);
    const auto d2 = static_cast<std::int64_t>(high);
    if (x < 0) {
      digit_[k] -= d0;
      digit_[k + 1] -= d1;
      digit_[k + 2] -= d2;
    } else {
      digit_[k] += d0;
      digit_[k + 1] += d1;
      digit_[k + 2] += d2;
    }
    low_ = std::min(low_, k);
    high_ = std::max(high_, k + 2);
    if (++additions_ >= kAdditionsBeforeCarry) Normalize();
  }
  void Add(const ExactSum& other);
  // The exact sum rounded to the nearest double (ties to even).
  double Value() const;
  // True while nothing was added since the last Clear.
  bool Empty() const { return high_ < low_ && outside_ == 0; }
  void Clear();

  // Carries between digits: every digit below the top one in [0, 2^32). The value is
  // unchanged.
  void Normalize();

 private:
  friend void ReduceExactSums(ExactSum* sums, std::size_t count, bool everyProcess);
  // Each addition adds less than 2^32 to a digit: carries are due before 2^31 of them.
  static constexpr std::uint32_t kAdditionsBeforeCarry = std::uint32_t{1} << 30;

  static std::uint64_t RoundToLowestBit(std::uint64_t mantissa, int shift);

  std::array<std::int64_t, kDigits> digit_{};
  double outside_ = 0;
  std::uint32_t additions_ = 0;  // since the last carry
  int low_ = kDigits;            // digits low_..high_ may be nonzero
  int high_ = -1;
};

// Adds the sums of every process exactly: afterwards process 0 (or, with everyProcess,
// every process) holds in sums[i] the total of all processes' sums[i]. Collective; with
// one process or outside MPI nothing changes.
void ReduceExactSums(ExactSum* sums, std::size_t count, bool everyProcess);

// Where the sums of a ZoneSums are complete when they are read.
enum class SumScope {
  kThisProcess,   // the threads of this process
  kProcessZero,   // every process's, on process 0 (collective)
  kEveryProcess,  // every process's, on every process (collective)
};

// Per-key (zone, sub-basin, record) exact sums of a weight, a value and an area, fed from
// the threads of a parallel loop at the same time: each thread adds to sums of its own,
// and Collect adds them together exactly. So the result is the same for any number of
// threads and processes and any order of the cells.
class ZoneSums {
 public:
  // Keys 0..keys can take sums; every sum is empty.
  void Resize(int keys);
  int Keys() const { return keys_; }
  // From any thread of a parallel region, or outside one.
  void Add(int key, double weight, double value, double area);
  // Adds what the threads summed (and, as the scope says, what the other processes
  // summed), then calls add(key, weight, value, area) with every key's three sums, each
  // rounded once (with kProcessZero on process 0 only). The sums are empty afterwards.
  // Outside parallel regions; collective unless the scope is kThisProcess.
  template <class AddSums>
  void Collect(SumScope scope, AddSums add) {
    if (!Gather(scope)) return;
    for (int key = 0; key <= keys_; ++key) {
      const ExactSum* s = &total_[3 * static_cast<std::size_t>(key)];
      if (s[0].Empty() && s[1].Empty() && s[2].Empty()) continue;
      add(key, s[0].Value(), s[1].Value(), s[2].Value());
    }
    ClearTotals();
  }
  // The same into ZoneRecords: weight, value and area sums added to records[key].
  void AddTo(ZoneRecord* records, SumScope scope);
  void Clear();

 private:
  struct alignas(64) Slot {
    std::vector<ExactSum> sums;          // 3 per key: weight, value, area
    std::vector<unsigned char> touched;  // per key
    std::vector<int> touchedKeys;        // in the order first touched
  };
  // Adds the slots into total_ and empties them; combines the processes as the scope says.
  // False when this process holds no result (kProcessZero elsewhere than on process 0).
  bool Gather(SumScope scope);
  void ClearTotals();

  int keys_ = -1;
  std::vector<Slot> slots_;  // one per thread, the last one for a thread beyond them
  std::vector<ExactSum> total_;
};

}  // namespace hydmo
