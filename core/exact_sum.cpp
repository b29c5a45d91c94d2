/*
 * Adds doubles without rounding error by spreading each over 32-bit digits held in 64-bit
 * integers, whose spare bits take up the carries until Normalize moves them on. Value rounds the
 * digits to a double once, and ReduceExactSums adds them as integers across the MPI processes.
 * ZoneSums builds on this with one slot of sums per thread: Add fills the slots inside a parallel
 * loop, Gather merges them into the totals and combines the processes. Resize must come before the
 * first Add, and gathering must wait until the threads have finished adding.
 */
#include "core/exact_sum.h"

#include <mpi.h>
#include <omp.h>

#include <cmath>
#include <limits>

namespace hydmo {

// ---- ExactSum ----

std::uint64_t ExactSum::RoundToLowestBit(std::uint64_t mantissa, int shift) {
  // The mantissa is below 2^53, so with a shift of 54 or more it stays under half of the lowest
  // bit.
  if (shift > 53) return 0;  // less than half of the lowest bit
  const std::uint64_t kept = mantissa >> shift;
  const std::uint64_t rest = mantissa & ((std::uint64_t{1} << shift) - 1);
  // Needs a shift of at least 1, which holds because the caller comes here only when the addend
  // reaches below the lowest bit.
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  // Ties go to the even neighbour. With shift 2, mantissa 11 is 2 rest 3 and rounds to 3; 10 is 2
  // rest 2, a tie, and stays 2; 14 is 3 rest 2 and becomes 4.
  return rest > half || (rest == half && (kept & 1) != 0) ? kept + 1 : kept;
}

void ExactSum::Add(const ExactSum& other) {
  if (other.high_ < other.low_) {
    outside_ += other.outside_;
    return;
  }
  // The extra 1 stands for digits left over from a carry: they can be nearly 2^32 although
  // additions_ is 0.
  if (additions_ + other.additions_ + 1 >= kAdditionsBeforeCarry) Normalize();
  if (other.additions_ + 1 >= kAdditionsBeforeCarry) {
    // other is const, so a copy is carried. Its count is then 0, and the nested call cannot come
    // back to this branch.
    ExactSum carried = other;
    carried.Normalize();
    Add(carried);
    return;
  }
  for (int k = other.low_; k <= other.high_; ++k) digit_[k] += other.digit_[k];
  low_ = std::min(low_, other.low_);
  high_ = std::max(high_, other.high_);
  additions_ += other.additions_ + 1;
  outside_ += other.outside_;
  if (additions_ >= kAdditionsBeforeCarry) Normalize();
}

void ExactSum::Normalize() {
  additions_ = 0;
  if (high_ < low_) return;
  // Runs up to the top digit, beyond high_, because a carry may travel that far. A negative sum
  // borrows all the way, leaving its sign in the top digit alone.
  for (int k = low_; k < kDigits - 1; ++k) {
    // A digit of -5 gives carry -1: the digit becomes 4294967291 and the next one loses 1, which
    // leaves the value unchanged.
    const std::int64_t carry = digit_[k] >> kDigitBits;  // rounds toward -infinity
    digit_[k] -= carry * (std::int64_t{1} << kDigitBits);
    digit_[k + 1] += carry;
  }
  int low = 0;
  while (low < kDigits && digit_[low] == 0) ++low;
  int high = kDigits - 1;
  while (high >= 0 && digit_[high] == 0) --high;
  low_ = low;
  high_ = high;
}

double ExactSum::Value() const {
  // Works on a copy, so reading a sum leaves its digits and its count of additions as they are.
  ExactSum t = *this;
  t.Normalize();
  if (t.high_ < t.low_) return outside_;
  // Below the top digit every digit is in [0, 2^32): the top digit holds the sign.
  const bool negative = t.digit_[kDigits - 1] < 0;
  if (negative) {
    // Negating the digits breaks their range again, hence the second carry; after it the digits
    // hold the magnitude.
    for (int k = t.low_; k < kDigits; ++k) t.digit_[k] = -t.digit_[k];
    t.Normalize();
  }
  const int h = t.high_;
  auto digit = [&](int k) { return k >= 0 ? static_cast<std::uint64_t>(t.digit_[k]) : 0; };
  // The top 64 bits from the leading one, and whether any bit below them is set.
  std::uint64_t m = (digit(h) << 32) | digit(h - 1);
  const std::uint64_t next = digit(h - 2);
  bool sticky = false;
  // Digits h to h - 2 are looked at separately, so only those further down are scanned here.
  for (int k = t.low_; k <= h - 3; ++k) sticky = sticky || t.digit_[k] != 0;
  const int lead = std::countl_zero(m);  // below 32: digit h is nonzero
  if (lead > 0) {
    m = (m << lead) | (next >> (32 - lead));
    sticky = sticky || (next & ((std::uint64_t{1} << (32 - lead)) - 1)) != 0;
  } else {
    sticky = sticky || next != 0;
  }
  // 64 bits with the rest folded into the last one round to the 53 of a double as the
  // whole would (ties to even).
  if (sticky) m |= 1;
  // For the sum 1.0 only digit 13 is set, to 1. Then m starts as 2^32, lead is 31, the shifted m
  // is 2^63 and the exponent is 32 * 12 - 416 - 31 = -63, which gives 1.0 again.
  const double magnitude =
      std::ldexp(static_cast<double>(m), kDigitBits * (h - 1) + kLowestBit - lead);
  return (negative ? -magnitude : magnitude) + outside_;
}

void ExactSum::Clear() {
  // Digits outside low_..high_ are zero already, so clearing a narrow sum is cheap.
  if (high_ >= low_)
    for (int k = low_; k <= high_; ++k) digit_[k] = 0;
  outside_ = 0;
  additions_ = 0;
  low_ = kDigits;
  high_ = -1;
}

void ReduceExactSums(ExactSum* sums, std::size_t count, bool everyProcess) {
  if (!MpiRunning() || sums == nullptr) return;
  int size = 1;
  int rank = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  // Every process has to get here with the same count, as the calls below are collective.
  if (size == 1) return;
  // Only the digits that some process uses travel: agree on their span first.
  int span[3] = {ExactSum::kDigits, 1, 0};  // lowest digit, -highest digit, -(outside used)
  for (std::size_t i = 0; i < count; ++i) {
    ExactSum& s = sums[i];
    s.Normalize();
    if (s.high_ >= s.low_) {
      span[0] = std::min(span[0], s.low_);
      // The highest digit is negated so that one MPI_MIN finds both the lowest and the highest
      // digit. If no process holds digits, the span stays 26 to -1 and the digit exchange is
      // skipped everywhere.
      span[1] = std::min(span[1], -s.high_);
    }
    if (s.outside_ != 0 || std::isnan(s.outside_)) span[2] = -1;
  }
  MPI_Allreduce(MPI_IN_PLACE, span, 3, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  const int low = span[0];
  const int high = -span[1];
  const bool receives = everyProcess || rank == 0;
  if (high >= low) {
    const auto width = static_cast<std::size_t>(high - low + 1);
    std::vector<std::int64_t> digits(count * width);
    for (std::size_t i = 0; i < count; ++i)
      for (std::size_t k = 0; k < width; ++k)
        digits[i * width + k] = sums[i].digit_[static_cast<std::size_t>(low) + k];
    // Integers add in any order to the same total: the digits are below 2^32 after the
    // carries, so no process count can overflow them.
    const int n = static_cast<int>(digits.size());
    // MPI_IN_PLACE is valid in MPI_Reduce only at the root, so the other ranks pass their digits
    // as the send buffer. Their own sums keep their old contents.
    if (everyProcess)
      MPI_Allreduce(MPI_IN_PLACE, digits.data(), n, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
    else if (rank == 0)
      MPI_Reduce(MPI_IN_PLACE, digits.data(), n, MPI_INT64_T, MPI_SUM, 0, MPI_COMM_WORLD);
    else
      MPI_Reduce(digits.data(), nullptr, n, MPI_INT64_T, MPI_SUM, 0, MPI_COMM_WORLD);
    if (receives) {
      for (std::size_t i = 0; i < count; ++i) {
        ExactSum& s = sums[i];
        for (std::size_t k = 0; k < width; ++k)
          s.digit_[static_cast<std::size_t>(low) + k] = digits[i * width + k];
        s.low_ = low;
        s.high_ = high;
        // Each process contributed digits below 2^32, so the total counts as that many additions
        // until the carry that follows.
        s.additions_ = static_cast<std::uint32_t>(size);
        s.Normalize();
      }
    }
  }
  // The flag was agreed in the first exchange, so all processes take this branch together or none
  // does.
  if (span[2] != 0) {
    std::vector<double> outside(count);
    for (std::size_t i = 0; i < count; ++i) outside[i] = sums[i].outside_;
    const int n = static_cast<int>(count);
    if (everyProcess)
      MPI_Allreduce(MPI_IN_PLACE, outside.data(), n, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    else if (rank == 0)
      MPI_Reduce(MPI_IN_PLACE, outside.data(), n, MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);
    else
      MPI_Reduce(outside.data(), nullptr, n, MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);
    if (receives)
      for (std::size_t i = 0; i < count; ++i) sums[i].outside_ = outside[i];
  }
}

// ---- ZoneSums ----

void ZoneSums::Resize(int keys) {
  keys_ = keys;
  const auto n = static_cast<std::size_t>(std::max(keys + 1, 0));
  // One slot more than the threads: with 8 threads, 0 to 7 have their own and slot 8 is shared by
  // those beyond.
  slots_.assign(static_cast<std::size_t>(omp_get_max_threads()) + 1, Slot{});
  for (Slot& slot : slots_) {
    slot.sums.assign(3 * n, ExactSum{});
    slot.touched.assign(n, 0);
    slot.touchedKeys.clear();
    // A key is listed at most once per slot, so the list never has to grow inside a parallel loop.
    slot.touchedKeys.reserve(n);
  }
  total_.assign(3 * n, ExactSum{});
}

void ZoneSums::ClearTotals() {
  for (ExactSum& s : total_) s.Clear();
}

void ZoneSums::Add(int key, double weight, double value, double area) {
  // Keys out of range are dropped silently. Before the first Resize keys_ is -1, so every key is.
  if (key < 0 || key > keys_) return;
  auto add = [&](Slot& slot) {
    const auto k = static_cast<std::size_t>(key);
    if (slot.touched[k] == 0) {
      slot.touched[k] = 1;
      slot.touchedKeys.push_back(key);
    }
    ExactSum* s = &slot.sums[3 * k];
    s[0].Add(weight);
    s[1].Add(value);
    s[2].Add(area);
  };
  const auto thread = static_cast<std::size_t>(omp_get_thread_num());
  if (thread + 1 < slots_.size()) {
    add(slots_[thread]);
    return;
  }
  // A thread beyond those counted at Resize shares the last slot.
#pragma omp critical(hydmo_zone_sums)
  add(slots_.back());
}

bool ZoneSums::Gather(SumScope scope) {
  for (Slot& slot : slots_) {
    // Only the touched keys are visited, which spares a walk over all keys for each thread.
    for (int key : slot.touchedKeys) {
      const auto k = static_cast<std::size_t>(key);
      for (std::size_t f = 0; f < 3; ++f) {
        total_[3 * k + f].Add(slot.sums[3 * k + f]);
        slot.sums[3 * k + f].Clear();
      }
      slot.touched[k] = 0;
    }
    slot.touchedKeys.clear();
  }
  // All totals take part, touched or not, so that the processes pass equal counts.
  if (scope != SumScope::kThisProcess)
    ReduceExactSums(total_.data(), total_.size(), scope == SumScope::kEveryProcess);
  bool holds = true;
  if (scope == SumScope::kProcessZero && MpiRunning()) {
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    holds = rank == 0;
  }
  // The other processes still hold their own part; left in place, it would be counted again at the
  // next Gather.
  if (!holds) ClearTotals();
  return holds;
}

void ZoneSums::AddTo(ZoneRecord* records, SumScope scope) {
  Collect(scope, [records](int key, double weight, double value, double area) {
    records[key].weightSum += weight;
    records[key].valueSum += value;
    records[key].areaSum += area;
  });
}

void ZoneSums::Clear() {
  for (Slot& slot : slots_) {
    for (int key : slot.touchedKeys) {
      const auto k = static_cast<std::size_t>(key);
      for (std::size_t f = 0; f < 3; ++f) slot.sums[3 * k + f].Clear();
      slot.touched[k] = 0;
    }
    slot.touchedKeys.clear();
  }
  ClearTotals();
}

}  // namespace hydmo
