/*
 * Allocates zeroed grids, stacks and byte blocks with calloc and turns a failed request into a
 * diagnostics entry followed by an exit code. Grid rows lie together in larger blocks; matrix and
 * FreeMatrix both take the division into blocks from ForEachGridBlock, so a grid must be freed
 * with the row and column limits it was made with. A stack instead has one value block per row,
 * which Free3DMatrix finds through column 0.
 */
#include "core/memory_handling.h"

#include <cstdlib>

#include "core/diagnostics.h"
#include "core/exitcode.h"

namespace hydmo {

// Counts halvings until x is at most 1: 5 goes to 2.5, 1.25 and 0.625, which gives 3. Any x up to
// 1 gives 0.
double memory_handling::CeilLog2(double x) {
  double n = 0;
  while (x > 1) {
    x /= 2;
    n += 1;
  }
  return n;
}

void memory_handling::Fatal(const char* message, int code) {
  if (diagnostics_) *diagnostics_ << message << kEndEntry;
  ThrowExitCode(code);
}

void memory_handling::CheckRowLength(int lastCol) {
  // Widened to 64 bits before the addition, so even the largest int column cannot overflow. A
  // lastCol of 99 gives 800 bytes, and 824 is compared with the limit.
  const std::int64_t rowBytes = 8 * (static_cast<std::int64_t>(lastCol) + 1);
  if (rowBytes + 24 > kMaxBlockBytes) Fatal("FATAL: too long matrix rows", exitcodes::kAllocation);
}

GridMatrix memory_handling::matrix(int firstRow, int lastRow, int /*firstCol*/, int lastCol,
                                   int rowArraySize) {
  CheckRowLength(lastCol);
  const std::size_t pointers =
      static_cast<std::size_t>(rowArraySize > 0 ? rowArraySize : lastRow) + 1;
  auto grid = static_cast<GridMatrix>(std::calloc(pointers, sizeof(double*)));
  if (grid == nullptr)
    Fatal("FATAL: memory allocation error 1 in matrix()", exitcodes::kAllocation);
  // Column 0 is part of every row whatever the first column is. With lastCol 4 the width is 5, and
  // the third row of a block begins at value 10.
  const std::size_t width = static_cast<std::size_t>(lastCol) + 1;
  ForEachGridBlock(firstRow, lastRow, lastCol, [&](int start, int count) {
    auto block = static_cast<double*>(std::calloc(width * count, sizeof(double)));
    if (block == nullptr)
      Fatal("FATAL: memory allocation error 2 in matrix()", exitcodes::kAllocation);
    for (int k = 0; k < count; ++k) grid[start + k] = block + k * width;
  });
  return grid;
}

void memory_handling::FreeMatrix(GridMatrix grid, int firstRow, int lastRow, int /*firstCol*/,
                                 int lastCol) {
  if (grid == nullptr) return;
  CheckRowLength(lastCol);
  ForEachGridBlock(firstRow, lastRow, lastCol, [&](int start, int /*count*/) {
    // Only the first row of a block holds an address that calloc returned; the other rows point
    // inside it.
    std::free(grid[start]);
    grid[start] = nullptr;
  });
  std::free(grid);
}

StackMatrix memory_handling::Alloc3DMatrix(int firstRow, int lastRow, int firstCol, int lastCol,
                                           int levels, int rowArraySize) {
  const std::size_t pointers =
      static_cast<std::size_t>(rowArraySize > 0 ? rowArraySize : lastRow) + 1;
  auto stack = static_cast<StackMatrix>(std::calloc(pointers, sizeof(double**)));
  if (stack == nullptr)
    Fatal("FATAL: memory allocation error (1) in 3_d_matrix()", exitcodes::kAllocation);
  const std::size_t width = static_cast<std::size_t>(lastCol) + 1;
  const std::size_t depth = static_cast<std::size_t>(levels) + 1;
  for (int r = firstRow; r <= lastRow; ++r) {
    auto columns = static_cast<double**>(std::calloc(width, sizeof(double*)));
    if (columns == nullptr)
      Fatal("FATAL: memory allocation error (2) in 3_d_matrix()", exitcodes::kAllocation);
    auto block = static_cast<double*>(std::calloc(width * depth, sizeof(double)));
    if (block == nullptr)
      Fatal("FATAL: memory allocation error (3) in 3_d_matrix()", exitcodes::kAllocation);
    // Set even when firstCol is above 0, because Free3DMatrix releases the values through this
    // pointer.
    columns[0] = block;
    // The levels of one column are adjacent: with levels 3 the depth is 4, and column 2 begins at
    // value 8.
    for (int c = firstCol; c <= lastCol; ++c) columns[c] = block + c * depth;
    stack[r] = columns;
  }
  return stack;
}

void memory_handling::Free3DMatrix(StackMatrix stack, int firstRow, int lastRow) {
  if (stack == nullptr) return;
  for (int r = firstRow; r <= lastRow; ++r) {
    if (stack[r] == nullptr) continue;
    std::free(stack[r][0]);
    std::free(stack[r]);
  }
  std::free(stack);
}

char* memory_handling::AllocBytes(std::int64_t count, int code) {
  // A count of 0 asks for one byte, since calloc may return null for an empty request and that
  // would pass for a failure. A negative count is reported as a memory error.
  void* block =
      count >= 0 ? std::calloc(static_cast<std::size_t>(count) + (count == 0), 1) : nullptr;
  if (block == nullptr) ReportMemoryError(code);
  return static_cast<char*>(block);
}

void memory_handling::FreeBytes(char* block) {
  std::free(block);
}

// The code appears only in the message; the exit code is the same for every byte block.
void memory_handling::ReportMemoryError(int code) {
  if (diagnostics_)
    *diagnostics_ << "FATAL: memory allocation error in " << moduleName_ << " (" << code << ")"
                  << kEndEntry;
  ThrowExitCode(exitcodes::kByteBlock);
}

}  // namespace hydmo
