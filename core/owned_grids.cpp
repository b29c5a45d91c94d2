/*
 * Keeps each allocated matrix together with its row range, because freeing it needs the same
 * bounds again. New matrices come from the owner's allocator and pass through Adopt; Free gives
 * one grid back early, and Release handles the rest. The column count is not stored but read from
 * the owner's geometry, so it must stay the same from allocation to release.
 */
#include "core/owned_grids.h"

#include "core/model_component.h"

namespace hydmo {

GridMatrix OwnedGrids::NewGrid(ModelComponent& owner, int first, int last) {
  GridMatrix grid = owner.matrix(first, last, 1, owner.geometry.ncols, owner.geometry.nrows);
  Adopt(grid, first, last);
  return grid;
}

StackMatrix OwnedGrids::NewStack(ModelComponent& owner, int first, int last, int levels) {
  StackMatrix stack =
      owner.Alloc3DMatrix(first, last, 1, owner.geometry.ncols, levels, owner.geometry.nrows);
  Adopt(stack, first, last);
  return stack;
}

void OwnedGrids::Adopt(GridMatrix grid, int first, int last) {
  if (grid != nullptr) grids_.push_back({grid, first, last});
}

void OwnedGrids::Adopt(StackMatrix stack, int first, int last) {
  if (stack != nullptr) stacks_.push_back({stack, first, last});
}

bool OwnedGrids::Free(ModelComponent& owner, GridMatrix grid) {
  for (auto it = grids_.begin(); it != grids_.end(); ++it) {
    if (it->matrix != grid) continue;
    owner.FreeMatrix(it->matrix, it->firstRow, it->lastRow, 1, owner.geometry.ncols);
    // The erase invalidates the iterator, so the loop must end here.
    grids_.erase(it);
    return true;
  }
  return false;
}

void OwnedGrids::Release(ModelComponent& owner, bool unregister) {
  // Entries are unregistered while their grids still exist; the list is emptied even when this
  // step is skipped.
  if (unregister && owner.gridTable != nullptr)
    for (int entry : entries_) owner.UnregisterGrid(entry);
  entries_.clear();
  for (auto it = stacks_.rbegin(); it != stacks_.rend(); ++it)
    owner.Free3DMatrix(it->matrix, it->firstRow, it->lastRow);
  stacks_.clear();
  for (auto it = grids_.rbegin(); it != grids_.rend(); ++it)
    owner.FreeMatrix(it->matrix, it->firstRow, it->lastRow, 1, owner.geometry.ncols);
  grids_.clear();
}

// Entry and grid are handled independently, and clearing both makes a second call do nothing.
void ReleaseRegisteredGrid(ModelComponent& owner, GridMatrix& grid, int& entry, int first,
                           int last) {
  if (entry > 0) owner.UnregisterGrid(entry);
  entry = 0;
  if (grid != nullptr) owner.FreeMatrix(grid, first, last, 1, owner.geometry.ncols);
  grid = nullptr;
}

}  // namespace hydmo
