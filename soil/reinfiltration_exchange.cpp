/*
 * Carries the state of river-link cells between MPI processes and redirects row pointers so that a
 * column solve finds them in the upper halo row. Configure comes first, then AllocateExchangeRow
 * and AllocateBuffers, then any number of In and Out calls in pairs. Both directions use the same
 * two buffer sets: what send_ and receive_ carry on the way in travels back through them in
 * reverse. No cell index is sent, so the packing order of cells, grids and stacks must agree on
 * both sides. An Out call has to follow each In before Free or Configure, which forget the
 * displaced halo pointers.
 */
#include "soil/reinfiltration_exchange.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/mpi_services.h"

namespace hydmo {

namespace {

// Every message of the exchange carries this tag on the world communicator.
constexpr int kExchangeTag = 0;

std::size_t ListCount(const std::vector<ReinfiltrationCellList>* lists) {
  return lists != nullptr ? lists->size() : 0;
}

// Null for a missing list set as well as for a rank past its end, so a set may be shorter than the
// number of processes.
const ReinfiltrationCellList* ListAt(const std::vector<ReinfiltrationCellList>* lists,
                                     std::size_t p) {
  return lists != nullptr && p < lists->size() ? &(*lists)[p] : nullptr;
}

}  // namespace

ReinfiltrationExchange::~ReinfiltrationExchange() {
  Free();
}

// Free releases this memory with std::free, so an override must return memory that std::free
// accepts.
void* ReinfiltrationExchange::AllocateZeroed(std::size_t count, std::size_t size) {
  return std::calloc(count, size);
}

void ReinfiltrationExchange::FailAllocation(const std::string& what) const {
  if (place_.diagnostics != nullptr)
    *place_.diagnostics << ("FATAL: memory allocation error " + what).c_str() << kEndEntry;
  ThrowExitCode(exit_codes::kAllocation);
}

// A count of zero or less gives an empty buffer with a null pointer; the other methods recognise
// it by size 0 and post no message for it.
ReinfiltrationExchange::Buffer ReinfiltrationExchange::AllocateBuffer(long count,
                                                                      const std::string& what) {
  Buffer b;
  if (count <= 0) return b;
  // MPI message lengths and Buffer::size are int, so a count above INT_MAX takes the same fatal
  // path as a failed allocation.
  void* data =
      count <= INT_MAX ? AllocateZeroed(static_cast<std::size_t>(count), sizeof(double)) : nullptr;
  if (data == nullptr) FailAllocation(what);
  b.data = static_cast<double*>(data);
  b.size = static_cast<int>(count);
  return b;
}

// Only the pointers inside lists and place are copied, so the lists, matrices and column ranges
// must outlive the exchange or the next Configure.
int ReinfiltrationExchange::Configure(const ReinfiltrationLists& lists,
                                      std::vector<TravellingGrid> grids,
                                      std::vector<TravellingStack> stacks,
                                      const ReinfiltrationPlace& place) {
  Free();
  lists_ = lists;
  place_ = place;
  grids_.clear();
  // Null matrices are dropped here, which lets the packing and swapping loops dereference each
  // entry without a check.
  for (TravellingGrid& g : grids)
    if (g.grid != nullptr) grids_.push_back(std::move(g));
  stacks_.clear();
  for (TravellingStack& s : stacks)
    if (s.stack != nullptr && s.values > 0) stacks_.push_back(std::move(s));
  width_ = 0;
  for (std::size_t p = 0; p < ListCount(lists_.receiveLists); ++p)
    width_ += static_cast<int>((*lists_.receiveLists)[p].size());
  // One value per grid plus the levels of each stack: three grids and stacks of 4 and 2 values
  // give 3 + 4 + 2 = 9.
  localValuesPerCell_ = static_cast<int>(grids_.size());
  for (const TravellingStack& s : stacks_) localValuesPerCell_ += s.values;
  // Provisional; AllocateBuffers replaces it with the count of process 0 once all processes agree.
  valuesPerCell_ = localValuesPerCell_;
  configured_ = true;
  return localValuesPerCell_;
}

int ReinfiltrationExchange::AllocateGridRow0(const TravellingGrid& grid, int count) {
  if (grid.grid == nullptr) return 0;
  auto* row = static_cast<double*>(AllocateZeroed(static_cast<std::size_t>(count), sizeof(double)));
  if (row == nullptr)
    FailAllocation("in AllocateGridRow0() for the exchange row of grid \"" + grid.name + "\"");
  // Registered for Free here, since the matrix itself does not own its row 0.
  gridRows_.push_back(row);
  grid.grid[0] = row;
  ++row0Grids_;
  return 1;
}

int ReinfiltrationExchange::allocateStackElementsInRow0(const TravellingStack& stack, int count,
                                                        int n) {
  if (stack.stack == nullptr) return 0;
  const auto cells = static_cast<std::size_t>(count);
  auto* elements = static_cast<double**>(AllocateZeroed(cells, sizeof(double*)));
  if (elements == nullptr) FailAllocation("(2) in allocateStackElementsInRow0()");
  // Registered before the second allocation, so that Free still finds the pointer array if that
  // one fails.
  stackElements_.push_back(elements);
  // Each cell gets one value more than travels: packing copies levels 0 to n-1, while level n
  // exists only in the exchange row. With count 3 and n 4 the depth is 5 and the cells start at
  // block + 0, 5 and 10.
  const std::size_t depth = static_cast<std::size_t>(n) + 1;
  auto* block = static_cast<double*>(AllocateZeroed(cells * depth, sizeof(double)));
  if (block == nullptr) FailAllocation("(3) in allocateStackElementsInRow0()");
  stackBlocks_.push_back(block);
  for (std::size_t i = 0; i < cells; ++i) elements[i] = block + i * depth;
  stack.stack[0] = elements;
  ++row0Stacks_;
  return n;
}

// A process that owns no link cells has width 0 and gets no exchange row, but it still takes part
// in the transfers with its send buffers.
void ReinfiltrationExchange::AllocateExchangeRow() {
  if (!configured_ || width_ <= 0) return;
  if (place_.rowColumnRange != nullptr) place_.rowColumnRange[0] = RowColumnRange{0, width_ - 1};
  for (const TravellingGrid& g : grids_) AllocateGridRow0(g, width_);
  for (const TravellingStack& s : stacks_) allocateStackElementsInRow0(s, width_, s.values);
  gridSaves_.assign(static_cast<std::size_t>(row0Grids_) + 1, nullptr);
  stackSaves_.assign(static_cast<std::size_t>(row0Stacks_) + 1, nullptr);
}

void ReinfiltrationExchange::AllocateBuffers() {
  if (!configured_) return;
  const auto processes = static_cast<std::size_t>(std::max(place_.processCount, 1));
  // Receive buffers get one entry per process, also for empty lists, because ForEachOwnLinkCell
  // takes the length of receive_ as the number of valid band processes.
  receive_.assign(processes, Buffer{});
  positions_.assign(processes, 0);
  for (std::size_t p = 0; p < processes; ++p) {
    const ReinfiltrationCellList* list = ListAt(lists_.receiveLists, p);
    if (list == nullptr || list->empty()) continue;
    receive_[p] = AllocateBuffer(static_cast<long>(list->size()) * localValuesPerCell_,
                                 "in prepareMPIReinfiltration() for the receive buffer of the "
                                 "cells from mpi-rank " +
                                     std::to_string(p));
  }

  // Process 0's count holds everywhere; a process that lists other grids or stacks would
  // pack past its buffers, so every process learns of it and stops.
  int values = localValuesPerCell_;
  if (MpiRunning() && place_.processCount > 1) {
    MPI_Bcast(&values, 1, MPI_INT, 0, MPI_COMM_WORLD);
    int differs = values != localValuesPerCell_ ? 1 : 0;
    int anyDiffers = 0;
    // The maximum makes one deviating process visible to all. If rank 0 counts 9 and only rank 2
    // counts 7, rank 2 contributes 1 and every rank gets 1, so none goes on to wait for messages
    // from a stopped one.
    MPI_Allreduce(&differs, &anyDiffers, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (anyDiffers != 0) {
      if (place_.diagnostics != nullptr)
        *place_.diagnostics << "FATAL: re-infiltration exchange: mpi-rank " << place_.rank
                            << " exchanges " << localValuesPerCell_
                            << " values per river cell, mpi-rank 0 " << values
                            << " (the processes list different grids and stacks)" << kEndEntry;
      ThrowExitCode(exit_codes::kTooManyStrips);
    }
  }
  valuesPerCell_ = values;

  send_.assign(ListCount(lists_.sendLists), Buffer{});
  for (std::size_t p = 0; p < send_.size(); ++p) {
    const ReinfiltrationCellList& list = (*lists_.sendLists)[p];
    if (list.empty()) continue;
    send_[p] = AllocateBuffer(static_cast<long>(list.size()) * valuesPerCell_,
                              "in prepareMPIReinfiltration() for the send buffer of the cells "
                              "for mpi-rank " +
                                  std::to_string(p));
  }
  // Enough for one request per buffer; Transfer fills the arrays from the front and skips empty
  // buffers.
  const std::size_t messages = receive_.size() + send_.size();
  requests_.assign(messages, MPI_REQUEST_NULL);
  statuses_.assign(messages, MPI_Status{});
  requestPeers_.assign(messages, -1);
}

// The returned position is the start of the next cell, so calls can be chained over one buffer.
// With 9 values per cell, a cell packed at 9 returns 18.
int ReinfiltrationExchange::PackReinfiltrationCell(int row, int col, double* buffer,
                                                   int position) const {
  for (const TravellingGrid& g : grids_) buffer[position++] = g.grid[row][col];
  for (const TravellingStack& s : stacks_) {
    const double* values = s.stack[row][col];
    std::copy(values, values + s.values, buffer + position);
    position += s.values;
  }
  return position;
}

// Must read in exactly the order PackReinfiltrationCell writes; a change to one of them needs the
// same change in the other.
int ReinfiltrationExchange::UnpackReinfiltrationCell(int row, int col, const double* buffer,
                                                     int position) const {
  for (const TravellingGrid& g : grids_) g.grid[row][col] = buffer[position++];
  for (const TravellingStack& s : stacks_) {
    std::copy(buffer + position, buffer + position + s.values, s.stack[row][col]);
    position += s.values;
  }
  return position;
}

int ReinfiltrationExchange::PackReinfiltrationList(const ReinfiltrationCellList& list,
                                                   double* buffer, int position) const {
  for (const RiverLinkCell& cell : list)
    position = PackReinfiltrationCell(cell.row, cell.column, buffer, position);
  return position;
}

// Defines the column numbering of the exchange row for unpacking, packing and ExchangeRowCells
// alike. The number of cells visited must match width_, which Configure adds up from the receive
// lists, because k indexes the columns allocated from it.
template <class Visit>
void ReinfiltrationExchange::ForEachOwnLinkCell(Visit visit) const {
  if (lists_.links == nullptr) return;
  int k = 0;
  for (const RiverLink& link : *lists_.links) {
    if (link.ownerProcess != place_.rank) continue;
    for (const RiverLinkCell& cell : link.GetCells()) {
      // Cells outside every band are in no receive list either.
      if (cell.bandProcess < 0 || cell.bandProcess >= static_cast<int>(receive_.size())) continue;
      // k advances only for visited cells, so the columns have no gaps: own cells with band
      // processes 1, -1 and 0 give columns 0 and 1, the middle one being skipped.
      visit(k++, static_cast<std::size_t>(cell.bandProcess), cell);
    }
  }
}

// Both sides skip empty buffers, so a non-empty buffer here needs a non-empty counterpart on the
// other process; a receive without its send would keep MPI_Waitall waiting.
void ReinfiltrationExchange::Transfer(std::vector<Buffer>& from, std::vector<Buffer>& into) {
  if (!MpiRunning()) {
    // Without MPI there is one process, which sends only to itself.
    const int sent = from.empty() ? 0 : from[0].size;
    const int expected = into.empty() ? 0 : into[0].size;
    // Both buffers may have null data here, so the copy is left out.
    if (sent == 0 && expected == 0) return;
    if (sent != expected) {
      if (place_.diagnostics != nullptr)
        *place_.diagnostics << "FATAL: re-infiltration exchange: mpi-rank 0 received " << sent
                            << " values from mpi-rank 0 where " << expected << " were expected"
                            << kEndEntry;
      ThrowExitCode(exit_codes::kTooManyStrips);
    }
    std::memcpy(into[0].data, from[0].data, sizeof(double) * static_cast<std::size_t>(sent));
    return;
  }
  // Receives are posted before sends and nothing blocks until MPI_Waitall, so the processes need
  // no agreed order among themselves. posted numbers the requests without gaps, which is why
  // requestPeers_ has to remember the rank.
  int posted = 0;
  for (std::size_t p = 0; p < into.size(); ++p) {
    if (into[p].size <= 0) continue;
    MPI_Irecv(into[p].data, into[p].size, MPI_DOUBLE, static_cast<int>(p), kExchangeTag,
              MPI_COMM_WORLD, &requests_[static_cast<std::size_t>(posted)]);
    requestPeers_[static_cast<std::size_t>(posted++)] = static_cast<int>(p);
  }
  for (std::size_t p = 0; p < from.size(); ++p) {
    if (from[p].size <= 0) continue;
    MPI_Isend(from[p].data, from[p].size, MPI_DOUBLE, static_cast<int>(p), kExchangeTag,
              MPI_COMM_WORLD, &requests_[static_cast<std::size_t>(posted)]);
    requestPeers_[static_cast<std::size_t>(posted++)] = -1;
  }
  if (posted == 0) return;
  MPI_Waitall(posted, requests_.data(), statuses_.data());
  for (int i = 0; i < posted; ++i) {
    const int peer = requestPeers_[static_cast<std::size_t>(i)];
    if (peer < 0) continue;
    int count = 0;
    // A message shorter than its buffer completes without an MPI error, so only the count in the
    // status reveals it.
    MPI_Get_count(&statuses_[static_cast<std::size_t>(i)], MPI_DOUBLE, &count);
    const int expected = into[static_cast<std::size_t>(peer)].size;
    if (count == expected) continue;
    if (place_.diagnostics != nullptr)
      *place_.diagnostics << "FATAL: re-infiltration exchange: mpi-rank " << place_.rank
                          << " received " << count << " values from mpi-rank " << peer << " where "
                          << expected << " were expected" << kEndEntry;
    ThrowExitCode(exit_codes::kTooManyStrips);
  }
}

// The index in the result is the exchange column. The result is empty until AllocateBuffers has
// sized receive_, which the visit checks band processes against.
std::vector<RiverLinkCell> ReinfiltrationExchange::ExchangeRowCells() const {
  std::vector<RiverLinkCell> cells;
  ForEachOwnLinkCell([&](int, std::size_t, const RiverLinkCell& cell) { cells.push_back(cell); });
  return cells;
}

void ReinfiltrationExchange::ExchangeReinfiltrationCellsIn() {
  if (!configured_) return;
  for (std::size_t p = 0; p < send_.size(); ++p)
    if (send_[p].size > 0) PackReinfiltrationList((*lists_.sendLists)[p], send_[p].data, 0);
  Transfer(send_, receive_);
  // Cells of several bands alternate along a link, so each buffer has its own read position. With
  // 9 values per cell and bands 0, 1, 0 in link order, the reads start at 0 in buffer 0, at 0 in
  // buffer 1 and at 9 in buffer 0.
  std::fill(positions_.begin(), positions_.end(), 0);
  ForEachOwnLinkCell([&](int k, std::size_t p, const RiverLinkCell&) {
    positions_[p] = UnpackReinfiltrationCell(0, k, receive_[p].data, positions_[p]);
  });
  SwapReinfiltrationRowsIn();
}

// While swapped in, the halo entry and row 0 point to the same storage, so packing from row 0
// picks up what the solve wrote through the halo row.
void ReinfiltrationExchange::ExchangeReinfiltrationCellsOut() {
  if (!configured_) return;
  std::fill(positions_.begin(), positions_.end(), 0);
  ForEachOwnLinkCell([&](int k, std::size_t p, const RiverLinkCell&) {
    positions_[p] = PackReinfiltrationCell(0, k, receive_[p].data, positions_[p]);
  });
  // The buffers change roles: receive_ is sent back, and send_ takes the returned cells in the
  // order of the send list, overwriting what was packed on the way in.
  Transfer(receive_, send_);
  for (std::size_t p = 0; p < send_.size(); ++p) {
    if (send_[p].size <= 0) continue;
    int position = 0;
    for (const RiverLinkCell& cell : (*lists_.sendLists)[p])
      position = UnpackReinfiltrationCell(cell.row, cell.column, send_[p].data, position);
  }
  SwapReinfiltrationRowsOut();
}

// The swapped_ check keeps a second call from saving the exchange row as if it were the halo row,
// which would lose the real halo pointer.
void ReinfiltrationExchange::SwapReinfiltrationRowsIn() {
  if (width_ <= 0 || swapped_ || row0Grids_ + row0Stacks_ == 0) return;
  // With firstOwnRow 41 the exchange row stands in for row 40; firstOwnRow must be at least 1 for
  // a valid index.
  const int halo = place_.firstOwnRow - 1;
  std::size_t i = 0;
  for (const TravellingGrid& g : grids_) {
    gridSaves_[i++] = g.grid[halo];
    g.grid[halo] = g.grid[0];
  }
  i = 0;
  for (const TravellingStack& s : stacks_) {
    stackSaves_[i++] = s.stack[halo];
    s.stack[halo] = s.stack[0];
  }
  // The halo index also takes over the column range 0 to N-1, so a loop that goes by these ranges
  // covers the exchange row's width.
  if (place_.rowColumnRange != nullptr) {
    savedRange_ = place_.rowColumnRange[halo];
    place_.rowColumnRange[halo] = place_.rowColumnRange[0];
  }
  swapped_ = true;
}

// Does nothing unless a swap is in effect, so Out can call it on a process without an exchange
// row.
void ReinfiltrationExchange::SwapReinfiltrationRowsOut() {
  if (!swapped_) return;
  const int halo = place_.firstOwnRow - 1;
  if (place_.rowColumnRange != nullptr) place_.rowColumnRange[halo] = savedRange_;
  // The last displaced first, so that a matrix listed twice ends with its own halo row.
  for (std::size_t i = stacks_.size(); i-- > 0;) stacks_[i].stack[halo] = stackSaves_[i];
  for (std::size_t i = grids_.size(); i-- > 0;) grids_[i].grid[halo] = gridSaves_[i];
  swapped_ = false;
}

void ReinfiltrationExchange::FillBuffers(double sendValue, double receiveValue) {
  for (Buffer& b : send_) std::fill(b.data, b.data + b.size, sendValue);
  for (Buffer& b : receive_) std::fill(b.data, b.data + b.size, receiveValue);
}

// Can be repeated, because the vectors are emptied and std::free accepts the null data of empty
// buffers. The matrix lists stay, but with configured_ false both exchange calls return at once
// until the next Configure.
void ReinfiltrationExchange::Free() {
  for (double* row : gridRows_) std::free(row);
  for (double** elements : stackElements_) std::free(elements);
  for (double* block : stackBlocks_) std::free(block);
  for (Buffer& b : send_) std::free(b.data);
  for (Buffer& b : receive_) std::free(b.data);
  gridRows_.clear();
  stackElements_.clear();
  stackBlocks_.clear();
  send_.clear();
  receive_.clear();
  positions_.clear();
  gridSaves_.clear();
  stackSaves_.clear();
  requests_.clear();
  statuses_.clear();
  requestPeers_.clear();
  row0Grids_ = row0Stacks_ = 0;
  width_ = 0;
  valuesPerCell_ = localValuesPerCell_ = 0;
  swapped_ = false;
  configured_ = false;
}

}  // namespace hydmo
