// Moving grid and stack values between process 0, which holds whole-domain copies
// for file input and output, and the processes that own the cells: strip scatter and
// gather along the grids::kMpiHelper lists, halo exchanges along the halo lists, zone-record
// reduction and the region cells the channel routing needs on process 0.
#include <mpi.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/diagnostics.h"
#include "core/exact_sum.h"
#include "core/exit_code.h"
#include "core/grid_file.h"
#include "core/model_component.h"
#include "core/mpi_services.h"
#include "core/output_files.h"
#include "core/run_files.h"
#include "core/signals.h"

namespace hydmo {

// Both questions are needed because MPI_Initialized stays true after MPI_Finalize. MPI allows
// these two calls before its start and after its end, so this function may be asked at either
// time.
bool MpiRunning() {
  int started = 0;
  int finished = 0;
  MPI_Initialized(&started);
  MPI_Finalized(&finished);
  return started && !finished;
}

namespace {

// Chooses only the wording of the message in TooManyStrips; the strips are walked and moved in the
// same way for both values.
enum class StripMessage { kGrid, kStack };

[[noreturn]] void TooManyStrips(ModelComponent& m, int row, StripMessage kind) {
  if (DiagnosticsStream* d = m.Diagnostics()) {
    if (kind == StripMessage::kGrid)
      *d << "FATAL: MPI-Regions: to much strips to be stored in a grid row in row " << row
         << kEndEntry;
    else
      *d << "FATAL: MPI-Regions: to much strips to be stored in a grid row (in row " << row << ")"
         << kEndEntry;
  }
  ThrowExitCode(exit_codes::kTooManyStrips);
}

// Stops the run before a strip reaches past the last column. Without this check the copy of its
// values would run beyond the end of the grid row.
[[noreturn]] void BadStrip(ModelComponent& m, int row, int column, int length) {
  if (DiagnosticsStream* d = m.Diagnostics())
    *d << "FATAL: MPI-Regions: strip list of row " << row
       << " names cells outside the grid (column " << column << ", length " << length << ")"
       << kEndEntry;
  ThrowExitCode(exit_codes::kTooManyStrips);
}

// The strip transfers begin with this test and do nothing when it fails, so a run with one process
// can call them without a special case.
bool HasStripLists(const ModelComponent& m) {
  return m.mpiSize > 1 && m.mpiRegions != nullptr && m.mpiHelper != nullptr;
}

// The column at which the first run of the row starts on process 0. Without column ranges it
// follows from element 0 of the strip list, which holds the column before it: 4 there means that
// the runs start at column 5. A result below 1 marks a row without runs.
int FirstDataColumn(const ModelComponent& m, int row) {
  if (m.rowColumnRange != nullptr) return m.rowColumnRange[row].first;
  return static_cast<int>(m.mpiHelper[row][0]) + 1;
}

// Process 0: visit(owner, row, firstColumn, length) for every run of another process.
template <class Visit>
void WalkRootStrips(ModelComponent& m, StripMessage kind, Visit visit) {
  const int ncols = m.geometry.ncols;
  for (int row = 1; row <= m.geometry.nrows; ++row) {
    int column = FirstDataColumn(m, row);
    if (column < 1) continue;
    if (ncols < 2) TooManyStrips(m, row, kind);
    const double* pairs = m.mpiHelper[row];
    for (int k = 1;; ++k) {
      const int owner = static_cast<int>(pairs[2 * k - 1]);
      const int length = static_cast<int>(pairs[2 * k]);
      if (length <= 0) break;
      if (owner > 0) {
        if (owner >= m.mpiSize || column + length - 1 > ncols) BadStrip(m, row, column, length);
        visit(owner, row, column, length);
      }
      // Runs that are not visited advance the column too, since the start of each later run
      // depends on the lengths before it.
      column += length;
      // The next pair would end at element 2 * k + 2, which must not pass element ncols of the
      // list row. With 6 columns the pairs k = 1 and k = 2 may be followed by another; after k = 3
      // element 8 would be needed, so a list without an end mark by then is fatal.
      if (2 * k + 2 > ncols) TooManyStrips(m, row, kind);
    }
  }
}

// Other processes: visit(row, firstColumn, length) for every run of own cells.
template <class Visit>
void WalkOwnStrips(ModelComponent& m, StripMessage kind, Visit visit) {
  const int ncols = m.geometry.ncols;
  for (int row = m.geometry.FirstOwnRow; row <= m.geometry.LastOwnRow; ++row) {
    if (row < 1 || row > m.geometry.nrows || m.mpiHelper[row] == nullptr) continue;
    if (ncols < 2) TooManyStrips(m, row, kind);
    const double* pairs = m.mpiHelper[row];
    for (int k = 1;; ++k) {
      const int start = static_cast<int>(pairs[2 * k - 1]);
      const int length = static_cast<int>(pairs[2 * k]);
      if (start <= 0) break;
      // A pair without length is skipped and does not end the list, since only the start column
      // marks the end here.
      if (length > 0) {
        if (start + length - 1 > ncols) BadStrip(m, row, start, length);
        visit(row, start, length);
      }
      if (2 * k + 2 > ncols) TooManyStrips(m, row, kind);
    }
  }
}

// A grid handed in takes precedence over the table entry. Index 0, an index beyond the table or a
// missing table leaves a null grid null, which the callers take as nothing to transfer.
GridMatrix EntryGrid(ModelComponent& m, int index, GridMatrix grid) {
  if (grid == nullptr && m.gridTable != nullptr && index > 0 && index < kGridTableEntries)
    return (*m.gridTable)[index].grid;
  return grid;
}

StackMatrix EntryStack(ModelComponent& m, int index, StackMatrix stack) {
  if (stack == nullptr && m.gridTable != nullptr && index > 0 && index < kGridTableEntries)
    return (*m.gridTable)[index].stack;
  return stack;
}

// Gives the highest level index of the stack. A cell holds one value more, levels 0 to levelCount,
// which is why callers add 1 to get the depth. Without a table entry the result 0 leads to a depth
// of 1.
int EntryLevels(ModelComponent& m, int index) {
  if (m.gridTable != nullptr && index > 0 && index < kGridTableEntries)
    return (*m.gridTable)[index].levelCount;
  return 0;
}

std::string EntryName(ModelComponent& m, int index) {
  if (m.gridTable != nullptr && index > 0 && index < kGridTableEntries)
    return (*m.gridTable)[index].gridName;
  return {};
}

[[noreturn]] void RowMissing(ModelComponent& m, int row) {
  if (DiagnosticsStream* d = m.Diagnostics())
    *d << "FATAL: MPI transfer: grid row " << row << " is not held by mpi-rank " << m.mpiRank
       << kEndEntry;
  ThrowExitCode(exit_codes::kTooManyStrips);
}

// Rows that a process does not hold are null pointers. Stopping here keeps the callers from adding
// a column to a null row and copying through the result.
double* RowOf(ModelComponent& m, GridMatrix grid, int row) {
  if (grid[row] == nullptr) RowMissing(m, row);
  return grid[row];
}

// The address of level 0 of the cell. MoveStrips copies length * depth values from it in one go,
// so the cells of a row must lie one behind the other in memory.
double* CellsOf(ModelComponent& m, StackMatrix stack, int row, int column) {
  if (stack[row] == nullptr) RowMissing(m, row);
  return stack[row][column];
}

// Exactly one of grid and stack is expected to be set: with a null grid the stack is read. The row
// range is tested first, so that the pointer of the row is looked up only for a row within the
// grid. A segment whose peer is the process itself is refused as well.
void CheckHaloSegment(ModelComponent& m, const HaloSegment& s, GridMatrix grid, StackMatrix stack) {
  const bool ok = s.row >= 1 && s.row <= m.geometry.nrows && s.firstColumn >= 1 && s.length > 0 &&
                  s.firstColumn + s.length - 1 <= m.geometry.ncols && s.peer >= 0 &&
                  s.peer < m.mpiSize && s.peer != m.mpiRank &&
                  (grid != nullptr ? grid[s.row] != nullptr : stack[s.row] != nullptr);
  if (ok) return;
  if (DiagnosticsStream* d = m.Diagnostics())
    *d << "FATAL: MPI halo exchange: segment (row " << s.row << ", column " << s.firstColumn
       << ", length " << s.length << ", peer " << s.peer << ") lies outside the rows of mpi-rank "
       << m.mpiRank << kEndEntry;
  ThrowExitCode(exit_codes::kTooManyStrips);
}

bool HasHaloLists(const ModelComponent& m) {
  return m.mpiSize > 1 && m.HaloSendList != nullptr && m.HaloReceiveList != nullptr;
}

// The strips of one process: row, first column and length, in the order in which both
// process 0 and the owner walk them.
struct Strip {
  int row;
  int column;
  int length;
};

[[noreturn]] void StripValuesMismatch(ModelComponent& m, int process, long expected, long found) {
  if (DiagnosticsStream* d = m.Diagnostics())
    *d << "FATAL: MPI transfer: the strips of mpi-rank " << process << " hold " << expected
       << " values, but " << found << " arrived" << kEndEntry;
  ThrowExitCode(exit_codes::kTooManyStrips);
}

// Rows tag the messages of single rows from 1 on; all strips of a process in one message
// take tag 0.
constexpr int kPackedStripsTag = 0;

// Moves the values of every strip between process 0 and the strip's owner, all strips of
// an owner in one message: toRoot gathers them on process 0, else process 0 sends them out.
// cells(row, column) is the address of the strip's first cell, each cell holding depth
// values. One message per owner instead of one per strip: messages that wait for process
// 0 in great numbers make every receive search them.
template <class Cells>
void MoveStrips(ModelComponent& m, StripMessage kind, bool toRoot, int depth, Cells cells) {
  // Packs the strips one behind the other in walking order. The receiver can place the values only
  // by walking the same strips in the same order. A strip of 4 cells with depth 3 takes 12 values,
  // and the next strip starts at at + 12.
  auto pack = [&](const std::vector<Strip>& strips, std::vector<double>& buffer) {
    std::size_t at = 0;
    for (const Strip& s : strips) {
      const std::size_t n = static_cast<std::size_t>(s.length) * static_cast<std::size_t>(depth);
      const double* from = cells(s.row, s.column);
      std::copy(from, from + n, buffer.begin() + static_cast<std::ptrdiff_t>(at));
      at += n;
    }
  };
  auto unpack = [&](const std::vector<Strip>& strips, const std::vector<double>& buffer) {
    std::size_t at = 0;
    for (const Strip& s : strips) {
      const std::size_t n = static_cast<std::size_t>(s.length) * static_cast<std::size_t>(depth);
      std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(at),
                buffer.begin() + static_cast<std::ptrdiff_t>(at + n), cells(s.row, s.column));
      at += n;
    }
  };
  // Counts values, not cells: strips of 4 and 2 cells with depth 3 give 18.
  auto valueCount = [&](const std::vector<Strip>& strips) {
    std::size_t n = 0;
    for (const Strip& s : strips) n += static_cast<std::size_t>(s.length);
    return n * static_cast<std::size_t>(depth);
  };

  // An owner sends or receives its one message even when it has no strips; the message is then
  // empty. Process 0 posts a request for each other process regardless of strips, so leaving out
  // the empty message would make it wait forever.
  if (m.mpiRank != 0) {
    std::vector<Strip> strips;
    WalkOwnStrips(m, kind, [&](int row, int column, int length) {
      strips.push_back(Strip{row, column, length});
    });
    std::vector<double> buffer(valueCount(strips));
    const int count = static_cast<int>(buffer.size());
    if (toRoot) {
      pack(strips, buffer);
      MPI_Send(buffer.data(), count, MPI_DOUBLE, 0, kPackedStripsTag, MPI_COMM_WORLD);
    } else {
      MPI_Status status;
      MPI_Recv(buffer.data(), count, MPI_DOUBLE, 0, kPackedStripsTag, MPI_COMM_WORLD, &status);
      // A message shorter than the buffer is no error for MPI, so the count is compared here.
      // Otherwise the rest of the buffer, still 0, would be written into the grid as values.
      int arrived = 0;
      MPI_Get_count(&status, MPI_DOUBLE, &arrived);
      if (arrived != count) StripValuesMismatch(m, m.mpiRank, count, arrived);
      unpack(strips, buffer);
    }
    return;
  }

  const auto size = static_cast<std::size_t>(m.mpiSize);
  std::vector<std::vector<Strip>> strips(size);
  // All strips are collected per owner before the first request is posted, so a broken strip list
  // ends the run while no message of this transfer is on its way from process 0.
  WalkRootStrips(m, kind, [&](int owner, int row, int column, int length) {
    strips[static_cast<std::size_t>(owner)].push_back(Strip{row, column, length});
  });
  std::vector<std::vector<double>> buffers(size);
  // Element 0 keeps MPI_REQUEST_NULL, because process 0 exchanges nothing with itself. MPI_Waitall
  // passes over such an entry, so requests and statuses can be indexed by process number.
  std::vector<MPI_Request> requests(size, MPI_REQUEST_NULL);
  for (std::size_t p = 1; p < size; ++p) {
    buffers[p].resize(valueCount(strips[p]));
    const int count = static_cast<int>(buffers[p].size());
    if (toRoot) {
      MPI_Irecv(buffers[p].data(), count, MPI_DOUBLE, static_cast<int>(p), kPackedStripsTag,
                MPI_COMM_WORLD, &requests[p]);
    } else {
      pack(strips[p], buffers[p]);
      MPI_Isend(buffers[p].data(), count, MPI_DOUBLE, static_cast<int>(p), kPackedStripsTag,
                MPI_COMM_WORLD, &requests[p]);
    }
  }
  std::vector<MPI_Status> statuses(size);
  // The buffers belong to MPI until this returns, for sending as well as receiving. They may be
  // unpacked or destroyed only after it.
  MPI_Waitall(static_cast<int>(size), requests.data(), statuses.data());
  if (!toRoot) return;
  for (std::size_t p = 1; p < size; ++p) {
    int arrived = 0;
    MPI_Get_count(&statuses[p], MPI_DOUBLE, &arrived);
    if (arrived != static_cast<int>(buffers[p].size()))
      StripValuesMismatch(m, static_cast<int>(p), static_cast<long>(buffers[p].size()), arrived);
    unpack(strips[p], buffers[p]);
  }
}

}  // namespace

// Process 0 and all other processes must make this call together and each with a grid, passed in
// or found in the table. A process that returns early for a null grid leaves its partner without
// the matching message.
void ModelComponent::ScatterGrid(int index, GridMatrix grid) {
  if (!HasStripLists(*this)) return;
  grid = EntryGrid(*this, index, grid);
  if (grid == nullptr) return;
  MoveStrips(*this, StripMessage::kGrid, false, 1,
             [&](int row, int column) { return RowOf(*this, grid, row) + column; });
}

void ModelComponent::GatherGrid(int index, GridMatrix grid) {
  if (!HasStripLists(*this)) return;
  grid = EntryGrid(*this, index, grid);
  if (grid == nullptr) return;
  MoveStrips(*this, StripMessage::kGrid, true, 1,
             [&](int row, int column) { return RowOf(*this, grid, row) + column; });
}

// Builds a whole-domain copy on process 0 and leaves the grids of all processes unchanged. The
// other processes only send their strips and get a null pointer. The copy is newly allocated and
// is handed to the caller on process 0.
GridMatrix ModelComponent::GatherGridCopy(int index, GridMatrix grid) {
  grid = EntryGrid(*this, index, grid);
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  auto cellsOf = [&](GridMatrix g) {
    return [this, g](int row, int column) { return RowOf(*this, g, row) + column; };
  };
  if (mpiRank != 0) {
    if (grid != nullptr && HasStripLists(*this))
      MoveStrips(*this, StripMessage::kGrid, true, 1, cellsOf(grid));
    return nullptr;
  }
  // The copy first gets process 0's own cells and nodata elsewhere, then the gathered strips
  // overwrite the cells of the other processes. This order matters: filling after the gather would
  // erase the strips. Where no strip arrives, nodata remains, and without a grid the whole copy is
  // nodata.
  GridMatrix copy = matrix(1, nrows, 1, ncols, nrows);
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = 1; r <= nrows; ++r) {
    const bool held = grid != nullptr && grid[r] != nullptr;
    for (int c = 1; c <= ncols; ++c) {
      const bool own = mpiRegions == nullptr || mpiRegions[r][c] == 0;
      copy[r][c] = held && own ? grid[r][c] : nodata;
    }
  }
  if (grid != nullptr && HasStripLists(*this))
    MoveStrips(*this, StripMessage::kGrid, true, 1, cellsOf(copy));
  return copy;
}

void ModelComponent::GatherStack(int index, StackMatrix stack) {
  if (diagnostics_)
    *diagnostics_ << "synchronising stack " << EntryName(*this, index) << " for mpi-rank "
                  << mpiRank << kEndEntry;
  if (!HasStripLists(*this)) return;
  stack = EntryStack(*this, index, stack);
  if (stack == nullptr) return;
  // The depth comes from the table entry of index even if a stack is passed in. An index without
  // an entry therefore moves only one value per cell.
  const int depth = EntryLevels(*this, index) + 1;
  MoveStrips(*this, StripMessage::kStack, true, depth,
             [&](int row, int column) { return CellsOf(*this, stack, row, column); });
}

namespace {

// The rows of a grid this process converts to ASCII grid text, the length of each row's
// text and the text of all of them in row order.
struct BandText {
  std::vector<int> rows;
  std::vector<long long> lengths;
  std::string text;
};

// A grid (depth 1) or a stack (depth values per cell) whose rows are converted to text.
struct BandCells {
  GridMatrix grid = nullptr;
  StackMatrix stack = nullptr;
  int depth = 1;
  bool Held(int r) const { return stack != nullptr ? stack[r] != nullptr : grid[r] != nullptr; }
  // The depth values of cell (r, c), copied to values.
  void Copy(int r, int c, double* values) const {
    if (stack != nullptr)
      std::copy(stack[r][c], stack[r][c] + depth, values);
    else
      *values = grid[r][c];
  }
};

// Converts the rows of the band of this process whose highest owner it is (or that have
// no owner), with the values a whole-domain copy gathered on process 0 would hold: the
// cells of each process its values, cells of no process nodata, and with masked nodata
// outside each row's columns. The other owners of a shared row send the converting
// process their row (tagged with the row). Process 0 gives nodata for a row it does not
// hold, as its copy would; another process must hold every row with cells of its own.
// Grids become rows of an ASCII grid, stacks rows of an ASCII stack.
BandText ConvertBandRows(ModelComponent& m, const BandCells& cells, bool masked) {
  const int nrows = m.geometry.nrows;
  const int ncols = m.geometry.ncols;
  const double nodata = m.geometry.nodata_value;
  const int size = m.mpiSize;
  const int rank = m.mpiRank;
  const GridMatrix regions = m.mpiRegions;
  const std::size_t depth = static_cast<std::size_t>(cells.depth);
  const std::size_t width = static_cast<std::size_t>(ncols) * depth;  // values of a row
  // A region value below 0 or not below the number of processes means that the cell belongs to no
  // process. Such a cell keeps nodata in the converted row.
  auto ownerOf = [&](int r, int c) {
    const double v = regions[r][c];
    return v >= 0 && v < size ? static_cast<int>(v) : -1;
  };
  auto ownersOf = [&](int r) {
    std::vector<bool> owners(static_cast<std::size_t>(size), false);
    for (int c = 1; c <= ncols; ++c)
      if (const int p = ownerOf(r, c); p >= 0) owners[static_cast<std::size_t>(p)] = true;
    return owners;
  };
  auto highest = [](const std::vector<bool>& owners) {
    for (int p = static_cast<int>(owners.size()) - 1; p >= 0; --p)
      if (owners[static_cast<std::size_t>(p)]) return p;
    return -1;
  };
  // The values of cell c (from column 1) in a row of width values.
  auto at = [&](double* row, int c) { return row + static_cast<std::size_t>(c - 1) * depth; };
  BandText band;
  // A growing outer vector moves the inner vectors without moving their values, so the addresses
  // already given to MPI_Isend stay valid while more rows are added.
  std::vector<std::vector<double>> outgoing;
  std::vector<MPI_Request> requests;
  const int firstOwn = std::max(m.geometry.FirstOwnRow, 1);
  const int lastOwn = std::min(m.geometry.LastOwnRow, nrows);
  // Decides for each row of the band whether to convert it, send it or leave it. All sends are
  // posted before the first blocking receive further down, so two processes that need rows from
  // each other cannot block one another.
  for (int r = firstOwn; r <= lastOwn; ++r) {
    if (regions[r] == nullptr) continue;
    const std::vector<bool> owners = ownersOf(r);
    // Process 0 is exempt because it may lack a row; the row then counts as nodata. For another
    // process a missing row with own cells would silently lose its values, so the run stops.
    if (!cells.Held(r) && rank != 0 && owners[static_cast<std::size_t>(rank)]) RowMissing(m, r);
    // Every process reads the same owners from the regions and so picks the same converter without
    // asking. In a row owned by processes 1 and 2, process 2 converts and process 1 sends. A row
    // without owner may be converted by several processes, and WriteBandText then takes just one
    // of them.
    const int top = highest(owners);
    if (top == rank || top < 0) {
      band.rows.push_back(r);
      continue;
    }
    // A row can lie in the band of a process that owns none of its cells. The converting process
    // expects messages only from owners, so nothing may be sent here.
    if (!owners[static_cast<std::size_t>(rank)]) continue;
    outgoing.emplace_back(width, nodata);
    if (cells.Held(r))
      for (int c = 1; c <= ncols; ++c) cells.Copy(r, c, at(outgoing.back().data(), c));
    requests.emplace_back();
    MPI_Isend(outgoing.back().data(), static_cast<int>(width), MPI_DOUBLE, top, r, MPI_COMM_WORLD,
              &requests.back());
  }
  const int count = static_cast<int>(band.rows.size());
  std::vector<double> values(static_cast<std::size_t>(count) * width, nodata);
  std::vector<double> received(width);
  for (int i = 0; i < count; ++i) {
    const int r = band.rows[static_cast<std::size_t>(i)];
    double* row = values.data() + static_cast<std::size_t>(i) * width;
    const std::vector<bool> owners = ownersOf(r);
    if (cells.Held(r))
      for (int c = 1; c <= ncols; ++c)
        if (ownerOf(r, c) == rank) cells.Copy(r, c, at(row, c));
    // One message is awaited from each other owner of the row, told apart by sender and by the row
    // as tag. Each owner must therefore have the row within its FirstOwnRow to LastOwnRow, or this
    // receive would not end.
    for (int p = 0; p < size; ++p) {
      if (p == rank || !owners[static_cast<std::size_t>(p)]) continue;
      MPI_Recv(received.data(), static_cast<int>(width), MPI_DOUBLE, p, r, MPI_COMM_WORLD,
               MPI_STATUS_IGNORE);
      // The whole row travels, but only the sender's own cells are taken. The others may hold halo
      // copies or outdated values.
      for (int c = 1; c <= ncols; ++c)
        if (ownerOf(r, c) == p) std::copy_n(at(received.data(), c), depth, at(row, c));
    }
    // The mask is applied after all owners' cells are in place, so it also covers received values.
    // A range whose last column is below 1 turns the whole row into nodata.
    if (masked && m.rowColumnRange != nullptr) {
      const RowColumnRange range = m.rowColumnRange[r];
      for (int c = 1; c <= ncols; ++c)
        if (range.last < 1 || c < range.first || c > range.last)
          std::fill_n(at(row, c), depth, nodata);
    }
  }
  // The sent rows live in outgoing, a local of this function, so the sends must be complete before
  // any return.
  MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
  if (cells.stack == nullptr) {
    // The formatting takes rows and columns from 1. View element i + 1 therefore points one value
    // before row i: with a width of 10 and i = 2 it points to value 19, and column 1 is value 20.
    // Element 0 is not used.
    std::vector<double*> view(static_cast<std::size_t>(count) + 1, nullptr);
    for (int i = 0; i < count; ++i)
      view[static_cast<std::size_t>(i) + 1] =
          values.data() + static_cast<std::size_t>(i) * width - 1;
    AppendAsciiGridRows(band.text, view.data(), 1, count, ncols, nodata, &band.lengths);
    return band;
  }
  // Rows of cell pointers (columns from 1) into the values.
  std::vector<double*> cellView(static_cast<std::size_t>(count) *
                                (static_cast<std::size_t>(ncols) + 1));
  std::vector<double**> view(static_cast<std::size_t>(count) + 1, nullptr);
  for (int i = 0; i < count; ++i) {
    double** row =
        cellView.data() + static_cast<std::size_t>(i) * (static_cast<std::size_t>(ncols) + 1);
    for (int c = 1; c <= ncols; ++c)
      row[c] = at(values.data() + static_cast<std::size_t>(i) * width, c);
    view[static_cast<std::size_t>(i) + 1] = row;
  }
  AppendAsciiStackRows(band.text, view.data(), 1, count, ncols, cells.depth, nodata, &band.lengths);
  return band;
}

// Writes the converted rows of every process to their places in the file name: process 0
// makes it with create(), writes the header and the rows that no process converted
// (nodataRow each). Collective.
template <class Create>
void WriteBandText(ModelComponent& m, const std::string& name, const std::string& header,
                   const std::string& nodataRow, const BandText& band, Create create) {
  const int nrows = m.geometry.nrows;
  const int size = m.mpiSize;
  const int rank = m.mpiRank;
  // Every process learns every converted row and the length of its text.
  const int count = static_cast<int>(band.rows.size());
  std::vector<int> counts(static_cast<std::size_t>(size));
  MPI_Allgather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  // Start of each process's part in the joined lists, with the total at the end: counts 3, 0, 2
  // give 0, 3, 3, 5. The loops below use the following element as the end of a part, so a process
  // without rows needs no special case.
  std::vector<int> displacements(static_cast<std::size_t>(size) + 1, 0);
  for (int p = 0; p < size; ++p)
    displacements[static_cast<std::size_t>(p) + 1] =
        displacements[static_cast<std::size_t>(p)] + counts[static_cast<std::size_t>(p)];
  const auto all = static_cast<std::size_t>(displacements.back());
  std::vector<int> rows(all);
  std::vector<long long> lengths(all);
  MPI_Allgatherv(band.rows.data(), count, MPI_INT, rows.data(), counts.data(), displacements.data(),
                 MPI_INT, MPI_COMM_WORLD);
  MPI_Allgatherv(band.lengths.data(), count, MPI_LONG_LONG, lengths.data(), counts.data(),
                 displacements.data(), MPI_LONG_LONG, MPI_COMM_WORLD);

  // Each row comes from the first process that converted it; a row that none converted
  // (it lies in no band) holds no process's cells: a row of nodata, from process 0.
  std::vector<int> source(static_cast<std::size_t>(nrows) + 1, -1);
  std::vector<long long> length(static_cast<std::size_t>(nrows) + 1,
                                static_cast<long long>(nodataRow.size()));
  for (int p = 0; p < size; ++p)
    for (int i = displacements[static_cast<std::size_t>(p)];
         i < displacements[static_cast<std::size_t>(p) + 1]; ++i) {
      const int r = rows[static_cast<std::size_t>(i)];
      // Parts are visited by rising process number, so the lowest process that converted a row
      // supplies it. All processes work on the same lists and reach the same choice, which keeps
      // two of them from writing the same row.
      if (r < 1 || r > nrows || source[static_cast<std::size_t>(r)] >= 0) continue;
      source[static_cast<std::size_t>(r)] = p;
      length[static_cast<std::size_t>(r)] = lengths[static_cast<std::size_t>(i)];
    }
  // offset[r] is the byte at which row r starts, and offset[nrows + 1] is the size of the whole
  // file. A header of 80 bytes and rows of 20 bytes give 80, 100, 120 for rows 1, 2, 3. Since each
  // process computes this itself, header and nodataRow must be the same text on all of them.
  std::vector<long long> offset(static_cast<std::size_t>(nrows) + 2,
                                static_cast<long long>(header.size()));
  for (int r = 1; r <= nrows; ++r)
    offset[static_cast<std::size_t>(r) + 1] =
        offset[static_cast<std::size_t>(r)] + length[static_cast<std::size_t>(r)];

  // Process 0 makes the file (empty) and writes the header; then each process writes its
  // runs of consecutive rows, each run in one write.
  int made = 0;
  std::FILE* headerFile = nullptr;
  if (rank == 0) {
    try {
      headerFile = create();
    } catch (const ExitCode& e) {
      made = e.code;
    }
  }
  // Tells the others whether the file exists. They cannot get the code before process 0 has left
  // create(), so none of them opens the file too early or writes into one that is about to be
  // emptied.
  MPI_Bcast(&made, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (made != 0) {
    // Process 0 ends the run; the others go on to its end.
    if (rank == 0) ThrowExitCode(made);
    return;
  }
  // The header may reach the file after rows of other processes. That does no harm, because each
  // piece has its own fixed place and none overlaps another.
  if (rank == 0) FinishOutputFileAt(headerFile, name, header, 0, m.Diagnostics());
  auto writeRun = [&](std::string text, int firstRow) {
    // Mode r+ opens the existing file without emptying it. Mode w would wipe out what other
    // processes have already written.
    std::FILE* file = std::fopen(name.c_str(), "r+");
    if (file == nullptr) m.ReportWriteError(name, exit_codes::kWriteError);
    std::setvbuf(file, nullptr, _IONBF, 0);
    FinishOutputFileAt(file, name, std::move(text), offset[static_cast<std::size_t>(firstRow)],
                       m.Diagnostics());
  };
  // Own rows: consecutive rows taken from this process form one run.
  std::size_t at = 0;
  // A run with first row above last row, here 0 and -1, is empty. runAt is the place in band.text
  // at which the text of the current run begins.
  int runFirst = 0;
  int runLast = -1;
  std::size_t runAt = 0;
  auto flush = [&] {
    if (runFirst > runLast) return;
    // The size of a run is the distance between two file offsets. It equals the size of its text
    // in the band, because the rows of a run have this process as source and so entered offset
    // with this process's lengths.
    const auto size = static_cast<std::size_t>(offset[static_cast<std::size_t>(runLast) + 1] -
                                               offset[static_cast<std::size_t>(runFirst)]);
    writeRun(band.text.substr(runAt, size), runFirst);
    runFirst = 0;
    runLast = -1;
  };
  for (int i = 0; i < count; ++i) {
    const int r = band.rows[static_cast<std::size_t>(i)];
    const auto n = static_cast<std::size_t>(band.lengths[static_cast<std::size_t>(i)]);
    // A row converted here but taken from another process ends the current run. With own rows 4, 5
    // and 7 there are two writes, rows 4 to 5 and row 7.
    const bool mine = r >= 1 && r <= nrows && source[static_cast<std::size_t>(r)] == rank;
    if (mine && runFirst <= runLast && r == runLast + 1) {
      runLast = r;
    } else {
      flush();
      if (mine) {
        runFirst = runLast = r;
        runAt = at;
      }
    }
    // Advances for rows that are not written here too, since their text still takes up room in
    // band.text.
    at += n;
  }
  flush();
  if (rank == 0) {
    // Rows that no process converted are joined into runs as well, so that a long stretch of empty
    // rows costs one write.
    for (int r = 1; r <= nrows;) {
      if (source[static_cast<std::size_t>(r)] >= 0) {
        ++r;
        continue;
      }
      int last = r;
      while (last < nrows && source[static_cast<std::size_t>(last) + 1] < 0) ++last;
      std::string text;
      for (int k = r; k <= last; ++k) text += nodataRow;
      writeRun(std::move(text), r);
      r = last + 1;
    }
  }
}

}  // namespace

// Collective: all processes must call it with the same name and their part of the grid. The region
// map must be present, because the conversion reads it without a test.
void ModelComponent::WriteAsciiGridTogether(const std::string& nameIn, GridMatrix grid,
                                            bool masked) {
  InterruptShield shield;
  std::string name = nameIn.substr(0, kTextBufferLimit);
  MakeFullPath(outputDirectory, name);
  // An earlier file of this name that this process still writes is finished first; the
  // exchanges of the conversion and of WriteBandText make sure every process has done so
  // before process 0 empties it.
  WaitForOutputFile(name);
  BandText band = ConvertBandRows(*this, BandCells{grid, nullptr, 1}, masked);
  // Every process formats one row of nodata, although only process 0 writes it: its length enters
  // the row offsets that each process computes. The view again starts one value early so that
  // column 1 is the first value.
  std::string nodataRow;
  {
    std::vector<double> values(static_cast<std::size_t>(geometry.ncols), geometry.nodata_value);
    double* view[2] = {nullptr, values.data() - 1};
    AppendAsciiGridRows(nodataRow, view, 1, 1, geometry.ncols, geometry.nodata_value);
  }
  WriteBandText(*this, name,
                FormatAsciiHeader(geometry.ncols, geometry.nrows, geometry.xllcorner,
                                  geometry.yllcorner, geometry.cellsize, geometry.nodata_value),
                nodataRow, band, [&] { return CreateOutputFile(name, true); });
}

void ModelComponent::WriteAsciiStackTogether(const std::string& nameIn, int index) {
  InterruptShield shield;
  std::string name = nameIn.substr(0, kTextBufferLimit);
  MakeFullPath(outputDirectory, name);
  const int levels = EntryLevels(*this, index);
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  // A stack's main level is also written as a grid under the stack's name, possibly still
  // in the background on any process: all of it lands before the stack replaces it.
  WaitForOutputFile(name);
  // The stack is taken from the table alone, and each cell has levels + 1 values. No column mask
  // is applied, unlike for grids written with masked.
  BandText band = ConvertBandRows(
      *this, BandCells{nullptr, EntryStack(*this, index, nullptr), levels + 1}, false);
  std::string nodataRow;
  {
    std::vector<double> values(static_cast<std::size_t>(levels + 1), nodata);
    // All columns point to the same set of nodata levels. This suffices for formatting, as each
    // cell of the row has the same values.
    std::vector<double*> cells(static_cast<std::size_t>(ncols) + 1, values.data());
    double** view[2] = {nullptr, cells.data()};
    AppendAsciiStackRows(nodataRow, view, 1, 1, ncols, levels + 1, nodata);
  }
  WriteBandText(*this, name,
                FormatAsciiStackHeader(ncols, geometry.nrows, geometry.xllcorner,
                                       geometry.yllcorner, geometry.cellsize, nodata, levels),
                nodataRow, band, [&] {
                  // This function runs on process 0 only, inside WriteBandText. The check against
                  // the input files has to come before fopen, because mode w empties an existing
                  // file at once.
                  RefuseOverwritingInput(diagnostics_, name, "a stack written by " + moduleName_);
                  errno = 0;
                  std::FILE* file = std::fopen(name.c_str(), "w");
                  if (file == nullptr) {
                    // errno is saved first, since the output to the diagnostics may change it
                    // before the message is put together.
                    const int error = errno;
                    *diagnostics_ << "FATAL: error opening " << name << " ("
                                  << std::string(std::strerror(error)) << ")" << kEndEntry;
                    ThrowExitCode(exit_codes::kOutputCreate);
                  }
                  std::setvbuf(file, nullptr, _IONBF, 0);
                  return file;
                });
}

// The counterpart of GatherGridCopy for stacks: process 0 gets a new whole-domain stack that the
// caller takes over, the others send their strips and get null. The number of levels comes from
// the table entry of index, also when a stack is passed in.
StackMatrix ModelComponent::GatherStackCopy(int index, StackMatrix stack) {
  stack = EntryStack(*this, index, stack);
  const int levels = EntryLevels(*this, index);
  const int depth = levels + 1;
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  if (mpiRank != 0) {
    if (stack != nullptr && HasStripLists(*this))
      MoveStrips(*this, StripMessage::kStack, true, depth,
                 [&](int row, int column) { return CellsOf(*this, stack, row, column); });
    return nullptr;
  }
  StackMatrix copy = Alloc3DMatrix(1, nrows, 1, ncols, levels, nrows);
  // Fills process 0's own cells and sets the others to nodata in all levels, before the strips of
  // the other processes are gathered over them.
  for (int r = 1; r <= nrows; ++r) {
    const bool held = stack != nullptr && stack[r] != nullptr;
    for (int c = 1; c <= ncols; ++c) {
      const bool own = mpiRegions == nullptr || mpiRegions[r][c] == 0;
      for (int l = 0; l < depth; ++l)
        copy[r][c][l] = held && own ? stack[r][c][l] : geometry.nodata_value;
    }
  }
  if (stack != nullptr && HasStripLists(*this))
    MoveStrips(*this, StripMessage::kStack, true, depth,
               [&](int row, int column) { return CellsOf(*this, copy, row, column); });
  return copy;
}

void ModelComponent::MPIScatterStack(int index, StackMatrix stack, int levelCount) {
  // With a positive index both the stack and the level count come from the table and the arguments
  // passed for them are ignored. Otherwise the caller must give a level count, and 0 ends the run.
  if (index > 0) {
    stack = EntryStack(*this, index, nullptr);
    levelCount = EntryLevels(*this, index);
    if (diagnostics_)
      *diagnostics_ << "re-distributing stack " << EntryName(*this, index) << " for mpi-rank "
                    << mpiRank << kEndEntry;
  } else if (levelCount == 0) {
    if (diagnostics_)
      *diagnostics_ << "FATAL: no level-count given as (optional) parameter to MPIScatterStack. "
                       "Please report to the author."
                    << kEndEntry;
    ThrowExitCode(exit_codes::kStackLevelCount);
  }
  ScatterStackLevels(stack, levelCount);
}

// levels is the highest level index, so 3 moves the 4 values of levels 0 to 3 per cell.
void ModelComponent::ScatterStackLevels(StackMatrix stack, int levels) {
  if (!HasStripLists(*this) || stack == nullptr) return;
  MoveStrips(*this, StripMessage::kGrid, false, levels + 1,
             [&](int row, int column) { return CellsOf(*this, stack, row, column); });
}

void ModelComponent::ExchangeGridHalo(int index, GridMatrix grid) {
  ExchangeGridHalos({{index, grid}});
}

// Exchanges several grids in one go. All processes must pass the grids in the same order and leave
// out the same ones, because the row is the only tag: with two grids the first message of row 7
// between two processes belongs to the first grid. Grids with a negative index or without cells
// are dropped.
void ModelComponent::ExchangeGridHalos(const std::vector<HaloGrid>& grids,
                                       const std::function<void()>& whileTravelling) {
  std::vector<GridMatrix> targets;
  if (HasHaloLists(*this)) {
    for (const HaloGrid& g : grids) {
      if (g.index < 0) continue;
      if (GridMatrix grid = EntryGrid(*this, g.index, g.grid); grid != nullptr)
        targets.push_back(grid);
    }
  }
  // Between two processes the messages of one row match in the order they are posted:
  // grid after grid on both sides.
  std::vector<MPI_Request> pending;
  auto post = [&](const std::vector<HaloSegment>& segments, bool send) {
    for (GridMatrix grid : targets)
      for (const HaloSegment& s : segments) {
        CheckHaloSegment(*this, s, grid, nullptr);
        double* cells = grid[s.row] + s.firstColumn;
        pending.emplace_back();
        if (send)
          MPI_Isend(cells, s.length, MPI_DOUBLE, s.peer, s.row, MPI_COMM_WORLD, &pending.back());
        else
          MPI_Irecv(cells, s.length, MPI_DOUBLE, s.peer, s.row, MPI_COMM_WORLD, &pending.back());
      }
  };
  if (!targets.empty()) {
    pending.reserve(targets.size() * (HaloReceiveList->size() + HaloSendList->size()));
    // Receives are posted before sends, so that arriving values can go straight into the halo
    // cells.
    post(*HaloReceiveList, false);
    post(*HaloSendList, true);
  }
  // Runs even when there is nothing to exchange, for example with one process, so callers can put
  // needed work here. Until the wait below the work must not touch the halo cells being received
  // and must not change the cells being sent.
  if (whileTravelling) whileTravelling();
  if (!pending.empty())
    MPI_Waitall(static_cast<int>(pending.size()), pending.data(), MPI_STATUSES_IGNORE);
}

// All messages have tag 0, so between two processes they match only by order. The sender's send
// list and the receiver's receive list must name their common segments in the same order over all
// rows, not just within one row as for grids.
void ModelComponent::ExchangeStackHalo(int index, StackMatrix stack, int levels) {
  if (index < 0 || !HasHaloLists(*this)) return;
  stack = EntryStack(*this, index, stack);
  if (stack == nullptr) return;
  // A negative levels asks for the level count of the table entry; 0 is a valid count and means
  // one value per cell.
  const int depth = (levels >= 0 ? levels : EntryLevels(*this, index)) + 1;
  std::vector<MPI_Request> pending;
  pending.reserve(HaloReceiveList->size() + HaloSendList->size());
  for (const HaloSegment& s : *HaloSendList) {
    CheckHaloSegment(*this, s, nullptr, stack);
    pending.emplace_back();
    MPI_Isend(stack[s.row][s.firstColumn], s.length * depth, MPI_DOUBLE, s.peer, 0, MPI_COMM_WORLD,
              &pending.back());
  }
  for (const HaloSegment& s : *HaloReceiveList) {
    CheckHaloSegment(*this, s, nullptr, stack);
    pending.emplace_back();
    MPI_Irecv(stack[s.row][s.firstColumn], s.length * depth, MPI_DOUBLE, s.peer, 0, MPI_COMM_WORLD,
              &pending.back());
  }
  MPI_Waitall(static_cast<int>(pending.size()), pending.data(), MPI_STATUSES_IGNORE);
}

namespace {

// Tested for the whole list before its first request is posted, because the request array has a
// fixed size. The requests of receives and sends share it: the sends have only the room that the
// receives left.
void CheckRequestRoom(ModelComponent& m, std::size_t more) {
  if (static_cast<std::size_t>(m.requestCount) + more <= static_cast<std::size_t>(kMaxRequests))
    return;
  if (DiagnosticsStream* d = m.Diagnostics())
    *d << "FATAL: MPI halo exchange: more than " << kMaxRequests
       << " halo segments to be exchanged at once (limit of the request array)" << kEndEntry;
  ThrowExitCode(exit_codes::kTooManyStrips);
}

}  // namespace

// First step of an exchange in three parts: PostHaloReceives, then PostHaloSends, then
// WaitHaloRequests. It sets requestCount to 0, so an earlier exchange must have been waited for,
// or its requests would be overwritten and lost. A negative index leaves everything as it is.
void ModelComponent::PostHaloReceives(int index, GridMatrix grid) {
  if (index < 0) return;
  requestCount = 0;
  if (!HasHaloLists(*this)) return;
  grid = EntryGrid(*this, index, grid);
  if (grid == nullptr) return;
  CheckRequestRoom(*this, HaloReceiveList->size());
  for (const HaloSegment& s : *HaloReceiveList) {
    CheckHaloSegment(*this, s, grid, nullptr);
    MPI_Irecv(grid[s.row] + s.firstColumn, s.length, MPI_DOUBLE, s.peer, s.row, MPI_COMM_WORLD,
              &requests[requestCount++]);
  }
}

// Appends its requests behind those of the receives and does not reset the count. The cells sent
// must stay unchanged until WaitHaloRequests has returned.
void ModelComponent::PostHaloSends(int index, GridMatrix grid) {
  if (index < 0 || !HasHaloLists(*this)) return;
  grid = EntryGrid(*this, index, grid);
  if (grid == nullptr) return;
  CheckRequestRoom(*this, HaloSendList->size());
  for (const HaloSegment& s : *HaloSendList) {
    CheckHaloSegment(*this, s, grid, nullptr);
    MPI_Isend(grid[s.row] + s.firstColumn, s.length, MPI_DOUBLE, s.peer, s.row, MPI_COMM_WORLD,
              &requests[requestCount++]);
  }
}

// Completes receives and sends together; the halo cells are valid only after this. A negative flag
// returns without waiting, matching the negative index with which the two functions above post
// nothing.
void ModelComponent::WaitHaloRequests(int flag) {
  if (flag < 0) return;
  if (requestCount > 0) MPI_Waitall(requestCount, requests, MPI_STATUSES_IGNORE);
  requestCount = 0;
}

// Holds back an ExitCode thrown by work until the processes have exchanged their codes. A process
// whose own work succeeded then throws as well if the agreed code is not 0, instead of going on to
// a transfer in which a failed process would be missing. Other exceptions pass through at once.
void ModelComponent::RunAgreed(const std::function<void()>& work) {
  int code = 0;
  try {
    work();
  } catch (const ExitCode& e) {
    code = e.code;
  }
  if (mpiSize > 1 && MpiRunning()) code = AgreeOnExitCode(diagnostics_, code);
  if (code != 0) ThrowExitCode(code);
}

// ---- zone records ----

void ReduceZoneRecords(ZoneRecord* records, int n, bool sumAreas) {
  if (!MpiRunning() || records == nullptr || n < 0) return;
  int size = 1;
  int rank = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (size == 1) return;
  // Added exactly, so that the totals do not depend on the order in which the
  // processes' parts meet.
  const auto count = static_cast<std::size_t>(n) + 1;
  // Three sums per record in a row: record 4 uses the elements 12, 13 and 14 for weight, value and
  // area.
  std::vector<ExactSum> sums(3 * count);
  for (std::size_t i = 0; i < count; ++i) {
    sums[3 * i].Add(records[i].weightSum);
    sums[3 * i + 1].Add(records[i].valueSum);
    sums[3 * i + 2].Add(records[i].areaSum);
  }
  ReduceExactSums(sums.data(), sums.size(), false);
  if (rank != 0) return;
  for (std::size_t i = 0; i < count; ++i) {
    records[i].weightSum = sums[3 * i].Value();
    records[i].valueSum = sums[3 * i + 1].Value();
    // The areas take part in the reduction in either case, which keeps the number of sums equal on
    // all processes. Without sumAreas process 0 keeps its own area.
    if (sumAreas) records[i].areaSum = sums[3 * i + 2].Value();
  }
}

// Sends records 0 to n of process 0 to the others. Unlike ReduceZoneRecords it does not ask
// whether MPI is running, so it may be called only between MPI_Init and MPI_Finalize.
void BroadcastZoneRecords(ZoneRecord* records, int n) {
  int size = 1;
  int rank = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (size == 1 || records == nullptr || n < 0) return;
  int lengths[5] = {1, 1, 1, 1, 1};
  // Describes a record as five doubles without gaps, 40 bytes in all. This must agree with the
  // layout of ZoneRecord: with another size, all records after the first would be read from the
  // wrong place.
  MPI_Aint displacements[5] = {0, 8, 16, 24, 32};
  MPI_Datatype types[5] = {MPI_DOUBLE, MPI_DOUBLE, MPI_DOUBLE, MPI_DOUBLE, MPI_DOUBLE};
  MPI_Datatype type;
  MPI_Type_create_struct(5, lengths, displacements, types, &type);
  MPI_Type_commit(&type);
  std::vector<ZoneRecord> received(static_cast<std::size_t>(n) + 1);
  if (rank == 0) std::copy(records, records + n + 1, received.begin());
  MPI_Bcast(received.data(), n + 1, type, 0, MPI_COMM_WORLD);
  // The message arrives in a separate array, and only the three sums are taken over. Whatever else
  // a record holds keeps the value it had on the receiving process.
  if (rank != 0) {
    for (int i = 0; i <= n; ++i) {
      records[i].weightSum = received[static_cast<std::size_t>(i)].weightSum;
      records[i].valueSum = received[static_cast<std::size_t>(i)].valueSum;
      records[i].areaSum = received[static_cast<std::size_t>(i)].areaSum;
    }
  }
  MPI_Type_free(&type);
}

// ---- region cells ----

namespace {

// visit(row, column) for every mask cell of the given owner (any owner when owner < 0
// reports the owner through the second overload), in row-major order.
template <class Visit>
void WalkMaskCells(ModelComponent& m, GridMatrix mask, int firstRow, int lastRow, Visit visit) {
  const double nodata = m.geometry.nodata_value;
  for (int r = firstRow; r <= lastRow; ++r) {
    if (r < 1 || r > m.geometry.nrows || mask[r] == nullptr || m.mpiRegions[r] == nullptr) continue;
    const auto [first, last] = ColumnsOfRow(m.rowColumnRange, r, m.geometry.ncols);
    for (int c = first; c <= last; ++c)
      if (mask[r][c] > nodata) visit(r, c, static_cast<int>(m.mpiRegions[r][c]));
  }
}

[[noreturn]] void CountMismatch(ModelComponent& m, int process, int expected, long found) {
  if (DiagnosticsStream* d = m.Diagnostics())
    *d << "FATAL: MPI region cells: mpi-rank " << process << " holds " << found
       << " mask cells, but " << expected << " were announced" << kEndEntry;
  ThrowExitCode(exit_codes::kTooManyStrips);
}

}  // namespace

// Collects the mask cells' values on process 0, in target or, if that is null, in the value grid
// itself. counts[p] must be the number of mask cells of process p, known alike on process 0 and on
// p. Cells outside the mask are left untouched.
void ModelComponent::GatherRegionCells(int valueIndex, int maskIndex, const int* counts,
                                       GridMatrix target) {
  if (mpiSize == 1 || mpiRegions == nullptr || gridTable == nullptr) return;
  GridMatrix values = EntryGrid(*this, valueIndex, nullptr);
  GridMatrix mask = EntryGrid(*this, maskIndex, nullptr);
  if (values == nullptr || mask == nullptr) return;
  if (mpiRank != 0) {
    std::vector<double> buffer;
    WalkMaskCells(*this, mask, geometry.FirstOwnRow, geometry.LastOwnRow, [&](int r, int c, int p) {
      if (p == mpiRank) buffer.push_back(values[r][c]);
    });
    // Checked before sending, because MPI_Send reads counts[mpiRank] values whatever the buffer
    // holds.
    if (static_cast<long>(buffer.size()) != counts[mpiRank])
      CountMismatch(*this, mpiRank, counts[mpiRank], static_cast<long>(buffer.size()));
    MPI_Send(buffer.data(), counts[mpiRank], MPI_DOUBLE, 0, mpiRank, MPI_COMM_WORLD);
    return;
  }
  std::vector<std::vector<double>> received(static_cast<std::size_t>(mpiSize));
  for (int p = 1; p < mpiSize; ++p) {
    received[static_cast<std::size_t>(p)].resize(static_cast<std::size_t>(counts[p]));
    MPI_Recv(received[static_cast<std::size_t>(p)].data(), counts[p], MPI_DOUBLE, p, p,
             MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  }
  // next[p] is the position of the next unused value of process p. If the owners along a row are
  // 1, 2, 1, the cells get value 0 of process 1, value 0 of process 2 and value 1 of process 1.
  std::vector<std::size_t> next(static_cast<std::size_t>(mpiSize), 0);
  WalkMaskCells(*this, mask, 1, geometry.nrows, [&](int r, int c, int p) {
    if (p > 0 && p < mpiSize) {
      auto& from = received[static_cast<std::size_t>(p)];
      std::size_t& i = next[static_cast<std::size_t>(p)];
      // More mask cells here than values announced: stops before reading past the received values.
      if (i >= from.size()) CountMismatch(*this, p, counts[p], static_cast<long>(i) + 1);
      (target != nullptr ? target : values)[r][c] = from[i++];
    } else if (p == 0 && target != nullptr) {
      target[r][c] = values[r][c];
    }
  });
  // Values left over had no place here (rows of the mask or the regions missing on
  // process 0): stop rather than leave those cells unset.
  for (int p = 1; p < mpiSize; ++p)
    if (next[static_cast<std::size_t>(p)] != received[static_cast<std::size_t>(p)].size())
      CountMismatch(*this, p, counts[p], static_cast<long>(next[static_cast<std::size_t>(p)]));
}

// The reverse of GatherRegionCells: process 0 sends each owner the values of its mask cells, and
// the owner puts them into its value grid in the same walking order. The same rule for counts
// holds.
void ModelComponent::ScatterRegionCells(int valueIndex, int maskIndex, const int* counts) {
  if (mpiSize == 1 || mpiRegions == nullptr || gridTable == nullptr) return;
  GridMatrix values = EntryGrid(*this, valueIndex, nullptr);
  GridMatrix mask = EntryGrid(*this, maskIndex, nullptr);
  if (values == nullptr || mask == nullptr) return;
  if (mpiRank == 0) {
    std::vector<std::vector<double>> outgoing(static_cast<std::size_t>(mpiSize));
    WalkMaskCells(*this, mask, 1, geometry.nrows, [&](int r, int c, int p) {
      if (p > 0 && p < mpiSize) outgoing[static_cast<std::size_t>(p)].push_back(values[r][c]);
    });
    for (int p = 1; p < mpiSize; ++p) {
      auto& buffer = outgoing[static_cast<std::size_t>(p)];
      // A wrong count would make MPI_Send read beyond the buffer or leave out values, so it is
      // compared before each send.
      if (static_cast<long>(buffer.size()) != counts[p])
        CountMismatch(*this, p, counts[p], static_cast<long>(buffer.size()));
      MPI_Send(buffer.data(), counts[p], MPI_DOUBLE, p, p, MPI_COMM_WORLD);
    }
    return;
  }
  std::vector<double> buffer(static_cast<std::size_t>(counts[mpiRank]));
  MPI_Recv(buffer.data(), counts[mpiRank], MPI_DOUBLE, 0, mpiRank, MPI_COMM_WORLD,
           MPI_STATUS_IGNORE);
  std::size_t i = 0;
  long found = 0;
  WalkMaskCells(*this, mask, geometry.FirstOwnRow, geometry.LastOwnRow, [&](int r, int c, int p) {
    if (p != mpiRank) return;
    // Counts all own mask cells, also those beyond the buffer, so that the message gives the true
    // number. With 5 values announced and 7 cells found, the first 5 are set, none is read past
    // the buffer, and the run then stops with 7.
    ++found;
    if (i < buffer.size()) values[r][c] = buffer[i++];
  });
  if (found != counts[mpiRank]) CountMismatch(*this, mpiRank, counts[mpiRank], found);
}

}  // namespace hydmo
