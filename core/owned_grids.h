// The grids and stacks a component allocated, each with the rows it was allocated over,
// and the grid-table entries it registered, so that its release frees and unregisters
// exactly these. The component's own allocator does the work.
#pragma once

#include <vector>

#include "core/grid_allocator.h"

namespace hydmo {

class ModelComponent;

class OwnedGrids {
 public:
  // Zero-filled over rows first..last and the owner's columns.
  GridMatrix NewGrid(ModelComponent& owner, int first, int last);
  StackMatrix NewStack(ModelComponent& owner, int first, int last, int levels);
  // A grid or stack allocated elsewhere for the owner (null: nothing).
  void Adopt(GridMatrix grid, int first, int last);
  void Adopt(StackMatrix stack, int first, int last);
  // A grid-table entry the owner registered, to be unregistered at the release.
  void Registered(int entry) { entries_.push_back(entry); }
  const std::vector<int>& Entries() const { return entries_; }

  // Frees one owned grid now; false when it is not among them.
  bool Free(ModelComponent& owner, GridMatrix grid);
  // Unregisters the entries (when unregister is set and the owner has a grid table), then
  // frees every stack and grid, the latest first, and forgets them all.
  void Release(ModelComponent& owner, bool unregister);

 private:
  template <class Matrix>
  struct Owned {
    Matrix matrix = nullptr;
    int firstRow = 0;
    int lastRow = -1;
  };
  std::vector<Owned<GridMatrix>> grids_;
  std::vector<Owned<StackMatrix>> stacks_;
  std::vector<int> entries_;
};

// For a component that keeps each grid in a field of its own: unregisters the grid's entry
// (when above 0) and frees the grid (when not null) over rows first..last; both are cleared.
void ReleaseRegisteredGrid(ModelComponent& owner, GridMatrix& grid, int& entry, int first,
                           int last);

}  // namespace hydmo
