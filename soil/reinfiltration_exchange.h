// The exchange that lets one process solve every cell of a river link in link order,
// although the link's cells lie in the bands of several processes. Before a column solve
// each process sends the complete state of its band's link cells to the owners of their
// links; an owner lays the cells of its links out, in link order, in one extra row (the
// exchange row, row 0 of every grid and stack that travels) and puts that row in the place
// of its upper halo row, so that the ordinary row loop solves them. After the solve the
// cells travel back and the halo rows return. Only row pointers move; buffers and the
// exchange row are allocated once and reused every sub-step.
#pragma once

#include <mpi.h>

#include <string>
#include <vector>

#include "core/grid_allocator.h"
#include "core/model_component.h"
#include "soil/river_exchange.h"

namespace hydmo {

class DiagnosticsStream;

// A grid that travels with every link cell: one value per cell.
struct TravellingGrid {
  std::string name;  // named in messages
  GridMatrix grid = nullptr;
};

// A stack that travels with every link cell: values levels 0..values-1 per cell.
struct TravellingStack {
  std::string name;
  StackMatrix stack = nullptr;
  int values = 0;
};

// What the MPI decomposition hands over; not owned.
struct ReinfiltrationLists {
  const std::vector<RiverLink>* links = nullptr;  // the same on every process
  // By the owner of their link: the cells of this process's band (as long as the largest
  // such owner needs).
  const std::vector<ReinfiltrationCellList>* sendLists = nullptr;
  // By the process whose band holds them: the cells of the links this process owns.
  const std::vector<ReinfiltrationCellList>* receiveLists = nullptr;
};

// Where the exchange stands on this process.
struct ReinfiltrationPlace {
  int rank = 0;
  int processCount = 1;
  int firstOwnRow = 1;                       // F; the upper halo row is F - 1
  RowColumnRange* rowColumnRange = nullptr;  // by row; null: none
  DiagnosticsStream* diagnostics = nullptr;
};

class ReinfiltrationExchange {
 public:
  ReinfiltrationExchange() = default;
  virtual ~ReinfiltrationExchange();
  ReinfiltrationExchange(const ReinfiltrationExchange&) = delete;
  ReinfiltrationExchange& operator=(const ReinfiltrationExchange&) = delete;

  // Takes the lists and what travels per cell (grids first, then stacks, each in the
  // order of packing; absent ones left out); frees what an earlier set-up allocated.
  // Returns the values per cell this process counts.
  int Configure(const ReinfiltrationLists& lists, std::vector<TravellingGrid> grids,
                std::vector<TravellingStack> stacks, const ReinfiltrationPlace& place);
  // Cells of all receive lists: the width of the exchange row (columns 0..N-1).
  int ExchangeRowWidth() const { return width_; }
  // The cell that each column of the exchange row holds, in column order.
  std::vector<RiverLinkCell> ExchangeRowCells() const;
  // With a width above 0: the exchange row of every grid and stack, and the row-0 entry
  // of the column ranges (columns 0 to N-1). FATAL 1 when memory runs out.
  void AllocateExchangeRow();
  // Gives grid a zero-filled exchange row of count values as its row 0; returns 1, or 0
  // for a null grid.
  int AllocateGridRow0(const TravellingGrid& grid, int count);
  // Gives stack count zero-filled exchange-row elements of n + 1 values as its row 0;
  // returns n, or 0 for a null stack.
  int allocateStackElementsInRow0(const TravellingStack& stack, int count, int n);
  // The receive buffers, the values per cell of process 0 on every process (collective)
  // and the send buffers. FATAL 1 when memory runs out, 120 when processes count
  // different values per cell.
  void AllocateBuffers();

  // The values of cell (row, col) of every grid and stack from buffer[position] on, in
  // list order; returns the position after the last value.
  int PackReinfiltrationCell(int row, int col, double* buffer, int position) const;
  int UnpackReinfiltrationCell(int row, int col, const double* buffer, int position) const;
  int PackReinfiltrationList(const ReinfiltrationCellList& list, double* buffer,
                             int position) const;

  // Collective: the band cells to the owners, the own links' cells into the exchange row,
  // the exchange row swapped in.
  void ExchangeReinfiltrationCellsIn();
  // Collective: the exchange row's cells back into the bands, the halo rows swapped back.
  void ExchangeReinfiltrationCellsOut();
  void SwapReinfiltrationRowsIn();
  void SwapReinfiltrationRowsOut();
  // Fills every send buffer with value and every non-empty receive buffer with other.
  void FillBuffers(double sendValue, double receiveValue);
  // Frees the buffers, save lists and exchange rows (the matrices keep their row 0
  // pointers, which nobody reads any more).
  void Free();

  bool IsConfigured() const { return configured_; }
  int ValuesPerCell() const { return valuesPerCell_; }
  int Row0GridCount() const { return row0Grids_; }
  int Row0StackCount() const { return row0Stacks_; }
  // Values of the exchange buffers by process; none where the list is empty.
  struct Buffer {
    double* data = nullptr;
    int size = 0;
  };
  const std::vector<Buffer>& SendBuffers() const { return send_; }
  const std::vector<Buffer>& ReceiveBuffers() const { return receive_; }

 protected:
  // Zero-filled count values of size bytes; null when memory runs out.
  virtual void* AllocateZeroed(std::size_t count, std::size_t size);

 private:
  [[noreturn]] void FailAllocation(const std::string& what) const;
  // A zero-filled buffer of count values; FATAL 1 naming what when memory runs out.
  Buffer AllocateBuffer(long count, const std::string& what);
  // Posts the sends of from[p] to p and the receives of into[p] from p, waits for all
  // and checks every received message against its buffer.
  void Transfer(std::vector<Buffer>& from, std::vector<Buffer>& into);
  // Visits (exchange column k, band process, cell) of every cell of the own links in
  // link order.
  template <class Visit>
  void ForEachOwnLinkCell(Visit visit) const;

  bool configured_ = false;
  ReinfiltrationLists lists_;
  ReinfiltrationPlace place_;
  std::vector<TravellingGrid> grids_;
  std::vector<TravellingStack> stacks_;
  int width_ = 0;
  int valuesPerCell_ = 0;
  int localValuesPerCell_ = 0;
  int row0Grids_ = 0;
  int row0Stacks_ = 0;
  // Exchange rows: one array per grid, element pointers and one block per stack.
  std::vector<double*> gridRows_;
  std::vector<double**> stackElements_;
  std::vector<double*> stackBlocks_;
  // The upper halo rows the swap displaced, and the column range of the halo row.
  std::vector<double*> gridSaves_;
  std::vector<double**> stackSaves_;
  RowColumnRange savedRange_;
  bool swapped_ = false;
  // By process: buffers of (cells of the list) x (values per cell); running positions.
  std::vector<Buffer> send_;
  std::vector<Buffer> receive_;
  std::vector<int> positions_;
  std::vector<MPI_Request> requests_;
  std::vector<MPI_Status> statuses_;
  std::vector<int> requestPeers_;  // of each posted receive, -1 for a send
};

}  // namespace hydmo
