// Allocation of the model's arrays: grid matrices (row pointers to doubles),
// stacks (row -> column -> levels) and byte blocks. Everything is zero-filled
// and addressed by grid row and column from 1; rows a process does not hold are null.
#pragma once

#include <cstdint>
#include <string>

namespace hydmo {

class DiagnosticsStream;

// Grid matrix: grid[r][c], rows firstRow..lastRow, columns 0..lastCol.
using GridMatrix = double**;
// Stack: stack[r][c][k], levels 0..L per cell.
using StackMatrix = double***;

class GridAllocator {
 public:
  explicit GridAllocator(DiagnosticsStream* stream = nullptr, std::string moduleName = {})
      : diagnostics_(stream), moduleName_(std::move(moduleName)) {}
  virtual ~GridAllocator() = default;

  virtual StackMatrix Alloc3DMatrix(int firstRow, int lastRow, int firstCol, int lastCol,
                                    int levels, int rowArraySize);
  virtual void Free3DMatrix(StackMatrix stack, int firstRow, int lastRow);
  virtual GridMatrix matrix(int firstRow, int lastRow, int firstCol, int lastCol, int rowArraySize);
  virtual void FreeMatrix(GridMatrix grid, int firstRow, int lastRow, int firstCol, int lastCol);
  virtual char* AllocBytes(std::int64_t count, int code);
  void FreeBytes(char* block);
  [[noreturn]] virtual void ReportMemoryError(int code);
  // Number of halvings of x until it is at most 1.
  static double CeilLog2(double x);

  // Calls visit(firstRowOfBlock, rowCount) for each contiguous block of a grid
  // with these bounds, in row order. Allocation and release walk the same blocks.
  template <class Visit>
  static void ForEachGridBlock(int firstRow, int lastRow, int lastCol, Visit visit);

  int initialised = 0;
  DiagnosticsStream* Diagnostics() const { return diagnostics_; }
  const std::string& ModuleName() const { return moduleName_; }

 protected:
  DiagnosticsStream* diagnostics_;
  std::string moduleName_;

 private:
  void CheckRowLength(int lastCol);
  [[noreturn]] void Fatal(const char* message, int code);
};

// Largest row a grid may have, in bytes including the allocator's overhead.
inline constexpr std::int64_t kMaxBlockBytes = 2147480000;

template <class Visit>
void GridAllocator::ForEachGridBlock(int firstRow, int lastRow, int lastCol, Visit visit) {
  if (lastRow < firstRow) return;
  const std::int64_t rowBytes = 8 * (static_cast<std::int64_t>(lastCol) + 1);
  const std::int64_t total = rowBytes * (static_cast<std::int64_t>(lastRow) - firstRow + 2);
  const std::int64_t threshold = static_cast<std::int64_t>(0.1 * static_cast<double>(total));
  int cur = firstRow;
  std::int64_t remaining = total;
  for (;;) {
    const int e = static_cast<int>(CeilLog2(static_cast<double>(remaining + 24)));
    const std::int64_t full = std::int64_t{1} << e;
    const std::int64_t half = full >> 1;
    if ((remaining <= threshold && full < kMaxBlockBytes) || half < rowBytes + 24) break;
    std::int64_t blockBytes = half - 24;
    if (blockBytes > kMaxBlockBytes) blockBytes = kMaxBlockBytes;
    const int n = static_cast<int>(blockBytes / rowBytes);
    visit(cur, n);
    cur += n;
    remaining = (static_cast<std::int64_t>(lastRow) + 1 - cur) * rowBytes;
    if (remaining <= 0) return;
  }
  visit(cur, lastRow - cur + 1);
}

}  // namespace hydmo
