/*
 * Packs matrix rows into one or more contiguous calloc blocks and gives each stack row its own
 * value block. FreeMatrix keeps no record of the layout: it repeats the ForEachGridBlock walk, so
 * it needs the same row bounds and last column that matrix was given. Failures go through
 * ThrowExitCode, after a message when a diagnostics stream is set.
 */
#include "core/grid_allocator.h"

#include <cstdlib>

#include "core/diagnostics.h"
#include "core/exit_code.h"

namespace hydmo {

// The base-2 logarithm rounded up: 1000 and 1024 both give 10, 1025 gives 11, and values up to 1
// give 0.
double GridAllocator::CeilLog2(double x) {
  double n = 0;
  while (x > 1) {
    x /= 2;
    n += 1;
  }
  return n;
}

void GridAllocator::Fatal(const char* message, int code) {
  if (diagnostics_) *diagnostics_ << message << kEndEntry;
  ThrowExitCode(code);
}

void GridAllocator::CheckRowLength(int lastCol) {
  // Column 0 is stored as well, hence lastCol + 1; the largest lastCol that passes is 268434996.
  const std::int64_t rowBytes = 8 * (static_cast<std::int64_t>(lastCol) + 1);
  if (rowBytes + 24 > kMaxBlockBytes) Fatal("FATAL: too long matrix rows", exit_codes::kAllocation);
}

GridMatrix GridAllocator::matrix(int firstRow, int lastRow, int /*firstCol*/, int lastCol,
                                 int rowArraySize) {
  CheckRowLength(lastCol);
  // A rowArraySize above lastRow leaves null pointers for the rows beyond the allocated range.
  const std::size_t pointers =
      static_cast<std::size_t>(rowArraySize > 0 ? rowArraySize : lastRow) + 1;
  auto grid = static_cast<GridMatrix>(std::calloc(pointers, sizeof(double*)));
  if (grid == nullptr)
    Fatal("FATAL: memory allocation error 1 in matrix()", exit_codes::kAllocation);
  const std::size_t width = static_cast<std::size_t>(lastCol) + 1;
  // Rows 1..100 with lastCol 9 (80 bytes a row) come in blocks of 50, 25, 12, 12 and 1 rows.
  ForEachGridBlock(firstRow, lastRow, lastCol, [&](int start, int count) {
    auto block = static_cast<double*>(std::calloc(width * count, sizeof(double)));
    if (block == nullptr)
      Fatal("FATAL: memory allocation error 2 in matrix()", exit_codes::kAllocation);
    for (int k = 0; k < count; ++k) grid[start + k] = block + k * width;
  });
  return grid;
}

void GridAllocator::FreeMatrix(GridMatrix grid, int firstRow, int lastRow, int /*firstCol*/,
                               int lastCol) {
  if (grid == nullptr) return;
  CheckRowLength(lastCol);
  ForEachGridBlock(firstRow, lastRow, lastCol, [&](int start, int /*count*/) {
    // Only a block's first row holds an address that calloc returned; the other rows point inside
    // it.
    std::free(grid[start]);
    grid[start] = nullptr;
  });
  std::free(grid);
}

StackMatrix GridAllocator::Alloc3DMatrix(int firstRow, int lastRow, int firstCol, int lastCol,
                                         int levels, int rowArraySize) {
  const std::size_t pointers =
      static_cast<std::size_t>(rowArraySize > 0 ? rowArraySize : lastRow) + 1;
  auto stack = static_cast<StackMatrix>(std::calloc(pointers, sizeof(double**)));
  if (stack == nullptr)
    Fatal("FATAL: memory allocation error (1) in 3_d_matrix()", exit_codes::kAllocation);
  const std::size_t width = static_cast<std::size_t>(lastCol) + 1;
  const std::size_t depth = static_cast<std::size_t>(levels) + 1;
  for (int r = firstRow; r <= lastRow; ++r) {
    auto columns = static_cast<double**>(std::calloc(width, sizeof(double*)));
    if (columns == nullptr)
      Fatal("FATAL: memory allocation error (2) in 3_d_matrix()", exit_codes::kAllocation);
    auto block = static_cast<double*>(std::calloc(width * depth, sizeof(double)));
    if (block == nullptr)
      Fatal("FATAL: memory allocation error (3) in 3_d_matrix()", exit_codes::kAllocation);
    // Slot 0 keeps the block's start for Free3DMatrix even when firstCol is above 0. With levels
    // 4, column 3 starts at value 15.
    columns[0] = block;
    for (int c = firstCol; c <= lastCol; ++c) columns[c] = block + c * depth;
    stack[r] = columns;
  }
  return stack;
}

void GridAllocator::Free3DMatrix(StackMatrix stack, int firstRow, int lastRow) {
  if (stack == nullptr) return;
  for (int r = firstRow; r <= lastRow; ++r) {
    if (stack[r] == nullptr) continue;
    // The values go first, because their address is stored in the column array freed next.
    std::free(stack[r][0]);
    std::free(stack[r]);
  }
  std::free(stack);
}

char* GridAllocator::AllocBytes(std::int64_t count, int code) {
  // A count of 0 still requests one byte, so null means failure only; a negative count is reported
  // as one.
  void* block =
      count >= 0 ? std::calloc(static_cast<std::size_t>(count) + (count == 0), 1) : nullptr;
  if (block == nullptr) ReportMemoryError(code);
  return static_cast<char*>(block);
}

void GridAllocator::FreeBytes(char* block) {
  std::free(block);
}

void GridAllocator::ReportMemoryError(int code) {
  if (diagnostics_)
    *diagnostics_ << "FATAL: memory allocation error in " << moduleName_ << " (" << code << ")"
                  << kEndEntry;
  // The caller's code appears only in the message; the exit code is the same for each failure.
  ThrowExitCode(exit_codes::kByteBlock);
}

}  // namespace hydmo
