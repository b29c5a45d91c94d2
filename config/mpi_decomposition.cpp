/*
 * Divides the rows of a grid model among MPI processes in proportion to their speed and prepares
 * the lists with which they swap boundary cells. Process 0 classifies the cells, hands river links
 * and row bands to the processes, and sends out the result; the others rebuild the links and
 * receive their band plus one neighbouring row on each side. The pure steps work on arrays passed
 * in, and CreateMPIRegions runs them in a fixed order between the exchanges. That routine is
 * collective: every process has to call it, and faults are agreed on before the next exchange so
 * that no process is left waiting. Grid rows and columns count from 1.
 */
#include "config/mpi_decomposition.h"

#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/model_component.h"
#include "core/text_lines.h"

namespace hydmo {

// ---- river-link cells ----

void PackRiverLinkCell(const RiverLinkCell& cell, unsigned char* out) {
  // The cell is written byte by byte, lowest byte first, so the message depends neither on struct
  // padding nor on the byte order of the machine. For example, 258 becomes 2, 1, 0, 0. Going
  // through the unsigned type keeps the shifts well defined for negative values.
  auto put32 = [&](int offset, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<unsigned char>(u >> (8 * i));
  };
  put32(0, cell.row);
  put32(4, cell.column);
  put32(8, cell.linkId);
  put32(12, cell.bandProcess);
  put32(16, cell.ownerProcess);
  put32(20, cell.indexInLink);
  std::uint64_t bits;
  // Copies the bit pattern of the double instead of converting its value, so the elevation arrives
  // exactly as it was. The six integers fill bytes 0 to 23 and the elevation fills 24 to 31.
  std::memcpy(&bits, &cell.elevation, 8);
  for (int i = 0; i < 8; ++i) out[24 + i] = static_cast<unsigned char>(bits >> (8 * i));
}

// Mirror of PackRiverLinkCell: the offsets and the byte order must change in both together. Each
// byte is widened before the shift, because a plain shift by 24 would work on a signed int.
RiverLinkCell UnpackRiverLinkCell(const unsigned char* in) {
  auto get32 = [&](int offset) {
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(in[offset + i]) << (8 * i);
    return static_cast<std::int32_t>(u);
  };
  RiverLinkCell cell;
  cell.row = get32(0);
  cell.column = get32(4);
  cell.linkId = get32(8);
  cell.bandProcess = get32(12);
  cell.ownerProcess = get32(16);
  cell.indexInLink = get32(20);
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(in[24 + i]) << (8 * i);
  std::memcpy(&cell.elevation, &bits, 8);
  return cell;
}

// ---- pure steps ----

std::vector<double> SpeedWeights(const std::vector<double>& times) {
  std::vector<double> weights(times.size());
  double total = 0;
  for (std::size_t j = 0; j < times.size(); ++j) {
    // The share is the reciprocal of the time, so times of 2 and 4 give 0.5 and 0.25, which scale
    // to 2/3 and 1/3. A time of 0 means "not measured" and counts as 1.0; if no process has a
    // time, the shares are equal.
    weights[j] = times[j] > 0 ? 1.0 / times[j] : 1.0;
    total += weights[j];
  }
  for (double& w : weights) w /= total;
  return weights;
}

// Returns the number of regular cells for each process and writes the owner into the links and
// their cells. With 100 regular cells, 20 river cells, weights 0.5 and 0.5 and links of 12 and 8
// cells, process 0 starts at 60, takes both links and keeps 40; process 1 gets 100 + 20 - 20 - 40
// = 60. The links should come largest first, because they are handed out strictly in list order.
std::vector<long> ComputeQuotas(long regularCells, long riverCells,
                                const std::vector<double>& weights, std::vector<RiverLink>& links) {
  const int n = static_cast<int>(weights.size());
  const long total = regularCells + riverCells;
  std::vector<long> quotas(static_cast<std::size_t>(n), 0);
  long handedOut = 0;  // river cells of the links already handed out
  long regularSum = 0;
  std::size_t next = 0;
  for (int l = 0; l < n; ++l) {
    // Rounds to the nearest whole number, with exact halves going down: 10.5 gives 10 and 10.6
    // gives 11. The last process gets what remains instead of its rounded share, so rounding
    // differences do not lose or invent cells.
    long q = l < n - 1
                 ? static_cast<long>(std::floor(static_cast<double>(total) * weights[l] + 0.4999))
                 : regularCells + riverCells - handedOut - regularSum;
    auto take = [&](RiverLink& link) {
      q -= link.cellCount;
      link.ownerProcess = l;
      for (RiverLinkCell& cell : link.GetCells()) cell.ownerProcess = l;
      handedOut += link.cellCount;
      // A link may be larger than the whole share of the process. The quota is then held at 1,
      // because AssignRows needs at least one regular cell to give the process a place in the
      // grid.
      if (q < 1) q = 1;
      ++next;
    };
    if (next < links.size()) {
      // The first waiting link is taken whatever its size, so links go out even when each is
      // larger than a share. Further ones follow only while they are smaller than what is left of
      // the quota.
      take(links[next]);
      while (next < links.size() && links[next].cellCount < q) take(links[next]);
    }
    quotas[static_cast<std::size_t>(l)] = q;
    regularSum += q;
  }
  return quotas;
}

// Walks the active cells row by row and gives them to the highest rank first, so process 0 ends up
// with the last part of the grid. Ranks never increase along the scan, which BuildHaloReceiveList
// relies on. The quotas are a copy because they are counted down here. First and last rows stay -1
// for a process that gets no cell.
void AssignRows(GridMatrix zones, GridMatrix isRiver, int nrows, int ncols, double nodata,
                std::vector<long> quotas, GridMatrix regions, std::vector<int>& firstRows,
                std::vector<int>& lastRows) {
  const int n = static_cast<int>(quotas.size());
  firstRows.assign(static_cast<std::size_t>(n), -1);
  lastRows.assign(static_cast<std::size_t>(n), -1);
  int k = n - 1;
  for (int r = 1; r <= nrows; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      if (!(zones[r][c] > nodata)) continue;
      const auto kk = static_cast<std::size_t>(k);
      // Two processes can share a row. With four active regular cells in row 1 and a quota of 3
      // for process 1, columns 1 to 3 go to process 1 and column 4 to process 0, so row 1 is the
      // last row of one and the first row of the other.
      if (firstRows[kk] == -1) firstRows[kk] = lastRows[kk] = r;
      if (k == 0) lastRows[0] = r;
      regions[r][c] = k;
      const bool river = isRiver != nullptr && isRiver[r][c] > 0;
      // River cells get a region but use up no quota, since the quotas count regular cells. Quotas
      // must be at least 1: a quota of 0 would step to -1, miss the test and hold the scan at this
      // process. Process 0 has no limit and takes all the rest.
      if (!river && k > 0 && --quotas[kk] == 0) {
        lastRows[kk] = r;
        --k;
      }
    }
  }
}

// Run-length coding of one region row, in two forms. For the row nodata, 1, 1, 0, process 0 stores
// 1 leading empty column and then the pairs (1, 2) and (0, 1) of region and length; process 1
// stores the pair (2, 2) of first column and length. Unused entries stay 0, which no real run has
// as its length. Returns false when the pairs do not fit, leaving the row partly filled.
bool BuildHelperRow(const double* regions, double* helper, int ncols, double nodata, int rank) {
  std::fill(helper, helper + ncols + 1, 0.0);
  const int maxPairs = MaxStripsPerRow(ncols);
  int pairs = 0;
  auto addPair = [&](double a, double b) {
    if (pairs >= maxPairs) return false;
    ++pairs;
    helper[2 * pairs - 1] = a;
    helper[2 * pairs] = b;
    return true;
  };
  if (rank == 0) {
    int c = 1;
    while (c <= ncols && regions[c] == nodata) ++c;
    helper[0] = c - 1;
    while (c <= ncols) {
      const double value = regions[c];
      int length = 0;
      // Empty cells between two regions form a run of their own with the nodata value, so the
      // lengths plus the leading count always add up to ncols.
      while (c <= ncols && regions[c] == value) {
        ++length;
        ++c;
      }
      if (!addPair(value, length)) return false;
    }
    return true;
  }
  for (int c = 1; c <= ncols;) {
    if (regions[c] != rank) {
      ++c;
      continue;
    }
    const int start = c;
    while (c <= ncols && regions[c] == rank) ++c;
    if (!addPair(start, c - start)) return false;
  }
  return true;
}

// Marks each foreign active cell that touches an own cell, diagonals included, with the rank of
// its owner. Marks can fall one row outside ownFirst to ownLast, so both grids must hold those
// rows wherever they exist.
void MarkHalo(GridMatrix regions, GridMatrix halo, int ownFirst, int ownLast, int nrows, int ncols,
              int rank, double nodata) {
  static constexpr int kNeighbours[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, 1},
                                            {1, 1},   {1, 0},  {1, -1}, {0, -1}};
  for (int r = ownFirst; r <= ownLast; ++r) {
    if (regions[r] == nullptr) continue;
    for (int c = 1; c <= ncols; ++c) {
      if (regions[r][c] != rank) continue;
      for (const auto& d : kNeighbours) {
        const int rr = r + d[0];
        const int cc = c + d[1];
        if (rr < 1 || rr > nrows || cc < 1 || cc > ncols || regions[rr] == nullptr) continue;
        const double v = regions[rr][cc];
        if (v != rank && v != nodata) halo[rr][cc] = v;
      }
    }
  }
}

// Turns the halo marks into runs of columns per row and peer. Unmarked cells are recognised by a
// negative value, so the nodata value that fills the halo grid has to be negative.
std::vector<HaloSegment> BuildHaloReceiveList(GridMatrix regions, GridMatrix halo, int first,
                                              int last, int ncols) {
  std::vector<HaloSegment> list;
  for (int r = first; r <= last; ++r) {
    double previousRegion = -1;
    double previousHalo = -1;
    for (int c = 1; c <= ncols; ++c) {
      const double p = halo[r][c];
      if (p < 0) {
        previousRegion = previousHalo = -1;
        continue;
      }
      if (regions[r][c] == previousRegion && p == previousHalo) {
        ++list.back().length;
      } else if (!list.empty() && list.back().peer == p && list.back().row == r) {
        // Bridges a gap to the previous run of the same peer, which saves a message. Marks for
        // peer 2 in columns 3, 4 and 7 become one segment from column 3 with length 7 - 3 + 1 = 5.
        // The cells in the gap are empty or belong to that same peer, because AssignRows hands out
        // ranks in scan order.
        list.back().length = c - list.back().firstColumn + 1;
      } else {
        list.push_back(HaloSegment{r, c, 1, static_cast<std::int32_t>(p)});
      }
      previousRegion = regions[r][c];
      previousHalo = p;
    }
  }
  return list;
}

// Returns the fourth of the five integers that follow the [unsatzon_model] heading, or 0 when the
// file has no such heading. The heading must be the first word on its line.
int ReadReinfiltrationSwitch(ModelComponent& reader, const std::string& controlFileName) {
  DiagnosticsStream* diag = reader.Diagnostics();
  std::FILE* file = std::fopen(controlFileName.c_str(), "r");
  if (file == nullptr) {
    if (diag) *diag << "FATAL: Error opening " << controlFileName << kEndEntry;
    ThrowExitCode(exit_codes::kInputOpen);
  }
  int value = 0;
  bool found = false;
  std::vector<char> line(kTextBufferLimit + 2);
  while (std::fgets(line.data(), static_cast<int>(line.size()), file) != nullptr) {
    char word[kTextBufferLimit + 1] = {};
    if (std::sscanf(line.data(), "%2400s", word) == 1 &&
        std::strcmp(word, "[unsatzon_model]") == 0) {
      found = true;
      break;
    }
    // Skip the rest of an overlong line.
    while (std::strchr(line.data(), '\n') == nullptr &&
           std::fgets(line.data(), static_cast<int>(line.size()), file) != nullptr) {
    }
  }
  if (found) {
    int values[5] = {};
    try {
      for (int& v : values)
        reader.ReadControlValue(file, v,
                                "looking for re-infiltration parameter in [unsatzon_model]");
    } catch (...) {
      std::fclose(file);
      throw;
    }
    value = values[3];
  }
  if (std::fclose(file) != 0) {
    if (diag) *diag << "FATAL: error closing " << controlFileName << kEndEntry;
    ThrowExitCode(exit_codes::kControlFileClose);
  }
  return value;
}

// ---- the collective operation ----

namespace {

double MeasureSpeedTime(ModelComponent& config, const std::string& speedFactorFile) {
  // An existing file replaces the benchmark, so the division can be set by hand. An unusable entry
  // gives 0, which SpeedWeights turns into the neutral weight 1.0.
  if (std::FILE* f = std::fopen(speedFactorFile.c_str(), "r")) {
    // One number, wholly one ("1,5" is none): anything else counts as no measured time.
    double time = 0;
    std::string word;
    if (!ReadWord(f, word) || ReadNumber(word, time) != ScanResult::kRead) time = 0;
    std::fclose(f);
    return time;
  }
  constexpr int kSize = 1000;
  GridMatrix a = config.matrix(1, kSize, 1, kSize, kSize);
  GridMatrix b = config.matrix(1, kSize, 1, kSize, kSize);
  GridMatrix c = config.matrix(1, kSize, 1, kSize, kSize);
  double time = 0;
  // Only the loop itself is timed and the 30 passes are added up, so allocating the matrices does
  // not count. The time includes the OpenMP threads of the process, which makes it a measure of
  // the whole process and not of one core.
  for (int pass = 0; pass < 30; ++pass) {
    const double start = MPI_Wtime();
#pragma omp parallel for schedule(dynamic, 1)
    for (int i = 1; i <= kSize; ++i)
      for (int j = 1; j <= kSize; ++j) {
        const double x = i + j;
        a[i][j] = std::sin(x);
        b[i][j] = std::cos(x);
        c[i][j] = std::atan(a[i][j] * b[i][j]);
      }
    time += MPI_Wtime() - start;
  }
  config.FreeMatrix(a, 1, kSize, 1, kSize);
  config.FreeMatrix(b, 1, kSize, 1, kSize);
  config.FreeMatrix(c, 1, kSize, 1, kSize);
  if (config.Diagnostics())
    *config.Diagnostics() << "MPI wtime: " << time << "for instance: " << config.mpiRank
                          << kEndEntry;
  return time;
}

// Allocates rows first to last, fills columns 1 to ncols and enters the grid in the table under
// the given name. Index 0 from the table means that no place is free and ends the run.
int RegisterRegionGrid(ModelComponent& config, const std::string& name, int first, int last,
                       double fill, GridMatrix& grid) {
  const int index = config.gridTable->FirstFreeIndex(1);
  if (index == 0) {
    if (config.Diagnostics())
      *config.Diagnostics()
          << "FATAL: when trying to create MPI-Regions: no free grid found in memory (at position "
          << kGridTableLimit << ")" << kEndEntry;
    ThrowExitCode(exit_codes::kGridTable);
  }
  const int ncols = config.geometry.ncols;
  grid = config.matrix(first, last, 1, ncols, config.geometry.nrows);
  for (int r = first; r <= last; ++r) std::fill(grid[r] + 1, grid[r] + ncols + 1, fill);
  config.RegisterGrid(index, "", grid, nullptr, 1, name, 0, first, last);
  return index;
}

// All processes end with the same FATAL entry when any of them found the fault.
void AgreeOnFailure(ModelComponent& config, int localCode, const std::string& message) {
  // The message first: the agreement carries it to process 0's diagnostics file.
  if (localCode != 0 && config.Diagnostics())
    *config.Diagnostics() << "FATAL: " << message << kEndEntry;
  // Every process has to reach this call at the same point, including those without a fault,
  // because the code is agreed among all of them.
  const int code = AgreeOnExitCode(config.Diagnostics(), localCode);
  if (code == 0) return;
  if (localCode == 0 && config.Diagnostics())
    *config.Diagnostics() << "FATAL: MPI decomposition failed on another process" << kEndEntry;
  ThrowExitCode(code);
}

}  // namespace

// Sorts the link cells both ways: by link owner for cells lying in this band, and by band for
// cells of links owned here. Since all processes walk the same links in the same order, the list
// that band b keeps for owner o matches, cell by cell, the one that o keeps for b. A cell in its
// owner's own band appears in both.
void BuildLinkCellLists(std::vector<RiverLink>& links, int rank, int processCount,
                        std::vector<std::vector<RiverLinkCell>>& linkCellsInBand,
                        std::vector<std::vector<RiverLinkCell>>& ownLinkCells) {
  linkCellsInBand.clear();
  ownLinkCells.assign(static_cast<std::size_t>(processCount), {});
  for (RiverLink& link : links) {
    for (const RiverLinkCell& cell : link.GetCells()) {
      if (cell.bandProcess == rank) {
        // This list grows only up to the highest owner met, so it can be shorter than processCount
        // and readers must check its size before indexing.
        if (linkCellsInBand.size() <= static_cast<std::size_t>(link.ownerProcess))
          linkCellsInBand.resize(static_cast<std::size_t>(link.ownerProcess) + 1);
        linkCellsInBand[static_cast<std::size_t>(link.ownerProcess)].push_back(cell);
      }
      if (link.ownerProcess == rank && cell.bandProcess >= 0 && cell.bandProcess < processCount)
        ownLinkCells[static_cast<std::size_t>(cell.bandProcess)].push_back(cell);
    }
  }
}

void CreateMPIRegions(ModelComponent& config, const MPIDecompositionInput& input,
                      MPIDecomposition& out) {
  DiagnosticsStream* diag = config.Diagnostics();
  const int rank = config.mpiRank;
  const int n = config.mpiSize;
  const int nrows = config.geometry.nrows;
  const int ncols = config.geometry.ncols;
  const double nodata = config.geometry.nodata_value;
  const auto un = static_cast<std::size_t>(n);

  // 1. Region grids on process 0.
  if (rank == 0) {
    out.regionsIndex =
        RegisterRegionGrid(config, grids::kMpiRegions.Name(), 1, nrows, nodata, out.regions);
    out.helperIndex =
        RegisterRegionGrid(config, grids::kMpiHelper.Name(), 1, nrows, 0.0, out.helper);
    out.haloIndex = RegisterRegionGrid(config, grids::kMpiHalo.Name(), 1, nrows, nodata, out.halo);
    out.gridFirstRow = 1;
    out.gridLastRow = nrows;
  }

  // 2.-4. Speed times and weights.
  const double time = MeasureSpeedTime(config, input.speedFactorFile);
  std::vector<double> times(un, 0);
  if (rank == 0) {
    times[0] = time;
    for (int j = 1; j < n; ++j)
      MPI_Recv(&times[static_cast<std::size_t>(j)], 1, MPI_DOUBLE, j, j, MPI_COMM_WORLD,
               MPI_STATUS_IGNORE);
    for (int j = 0; j < n; ++j)
      if (diag)
        *diag << "received MPI wtime: " << times[static_cast<std::size_t>(j)]
              << " for instance: " << j << kEndEntry;
    out.weights = SpeedWeights(times);
    for (int j = 0; j < n; ++j)
      if (diag)
        *diag << "MPI performance weight: " << out.weights[static_cast<std::size_t>(j)]
              << " for instance: " << j << kEndEntry;
  } else {
    double t = time;
    MPI_Send(&t, 1, MPI_DOUBLE, 0, rank, MPI_COMM_WORLD);
  }

  // 5.-9. Classification, links, quotas and rows, all on process 0. Faults found here
  // are shared with every process before anything else is sent.
  int failure = 0;
  std::string failureText;
  out.firstRows.assign(un, -1);
  out.lastRows.assign(un, -1);
  if (rank == 0) {
    // Without a link grid, or with a switch below 2, river cells are counted and distributed like
    // regular ones and no links are formed.
    const bool withLinks = input.riverLinks != nullptr && input.reinfiltrationSwitch >= 2;
    GridMatrix river = withLinks ? input.riverLinks : nullptr;
    long regular = 0;
    std::vector<RiverLinkCell> riverCells;
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) {
        if (!(input.zones[r][c] > nodata)) continue;
        if (river != nullptr && river[r][c] > 0) {
          const double elevation = input.elevation != nullptr ? input.elevation[r][c] : 0.0;
          riverCells.emplace_back(r, c, elevation, static_cast<std::int32_t>(river[r][c]), 0, 0, 0);
        } else {
          ++regular;
        }
      }
    if (diag)
      *diag << "MPI regular cells: " << regular
            << "\nMPI river cells: " << static_cast<long>(riverCells.size()) << kEndEntry;
    // The loop below takes neighbouring cells with equal linkId as one link, so the sort has to
    // bring the cells of a link together. It also fixes the order that indexInLink numbers later.
    std::stable_sort(riverCells.begin(), riverCells.end());
    for (std::size_t i = 0; i < riverCells.size();) {
      std::size_t j = i;
      while (j < riverCells.size() && riverCells[j].linkId == riverCells[i].linkId) ++j;
      out.riverLinks.emplace_back(
          riverCells[i].linkId, 0, static_cast<std::int32_t>(j - i),
          std::vector<RiverLinkCell>(riverCells.begin() + i, riverCells.begin() + j));
      i = j;
    }
    std::stable_sort(
        out.riverLinks.begin(), out.riverLinks.end(),
        [](const RiverLink& a, const RiverLink& b) { return a.cellCount > b.cellCount; });

    const std::vector<long> quotas =
        ComputeQuotas(regular, static_cast<long>(riverCells.size()), out.weights, out.riverLinks);
    for (int l = 0; l < n; ++l) {
      const long q = quotas[static_cast<std::size_t>(l)];
      if (diag) *diag << "MPI num cells: " << q << " for instance: " << l << kEndEntry;
      long linkCells = 0;
      for (const RiverLink& link : out.riverLinks)
        if (link.ownerProcess == l) {
          linkCells += link.cellCount;
          if (diag)
            *diag << " + link cells: " << link.cellCount << " for river link " << link.linkId
                  << kEndEntry;
        }
      if (linkCells > 0 && diag)
        *diag << "        total: " << q + linkCells << " for instance " << l << kEndEntry;
      // ComputeQuotas raises a quota to 1 only when it hands out a link, so a process without one
      // can still end up at 0, for instance with more processes than cells.
      if (q <= 0 && failure == 0) {
        failure = exit_codes::kTooManyStrips;
        failureText = "MPI-Regions: mpi-rank " + std::to_string(l) + " gets no cell of the " +
                      "domain (" + std::to_string(regular) + " regular cells for " +
                      std::to_string(n) + " processes); use fewer processes";
      }
    }
    if (failure == 0) {
      AssignRows(input.zones, river, nrows, ncols, nodata, quotas, out.regions, out.firstRows,
                 out.lastRows);
      for (int p = 0; p < n && failure == 0; ++p)
        if (out.firstRows[static_cast<std::size_t>(p)] < 1) {
          failure = exit_codes::kTooManyStrips;
          failureText = "MPI-Regions: mpi-rank " + std::to_string(p) + " gets no grid row";
        }
    }
    // The band of a river cell is known only after AssignRows has filled the regions. It may
    // differ from the owner: the band is where the cell lies, the owner is the process that has
    // the whole link.
    for (RiverLink& link : out.riverLinks) {
      int index = 0;
      for (RiverLinkCell& cell : link.GetCells()) {
        cell.bandProcess = static_cast<std::int32_t>(out.regions[cell.row][cell.column]);
        cell.indexInLink = index++;
      }
    }
    // The strip lists of process 0 are the longest; a row that cannot carry them stops here.
    for (int r = 1; r <= nrows && failure == 0; ++r)
      if (!BuildHelperRow(out.regions[r], out.helper[r], ncols, nodata, 0)) {
        failure = exit_codes::kTooManyStrips;
        failureText = "MPI-Regions: row " + std::to_string(r) + " of the domain is split into " +
                      "more strips than a grid row can store (at most " +
                      std::to_string(MaxStripsPerRow(ncols)) + " for " + std::to_string(ncols) +
                      " columns)";
      }
  }
  AgreeOnFailure(config, failure, failureText);

  // 10. Links to every process.
  std::int32_t linkCount = static_cast<std::int32_t>(out.riverLinks.size());
  MPI_Bcast(&linkCount, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
  if (diag)
    *diag << "After broadcasting numLinks: " << linkCount << " for instance: " << rank << kEndEntry;
  if (rank != 0) out.riverLinks.clear();
  for (std::int32_t i = 0; i < linkCount; ++i) {
    std::int32_t count = rank == 0 ? out.riverLinks[static_cast<std::size_t>(i)].cellCount : 0;
    MPI_Bcast(&count, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(count) * kRiverLinkCellBytes);
    if (rank == 0) {
      const auto& cells = out.riverLinks[static_cast<std::size_t>(i)].GetCells();
      for (std::size_t k = 0; k < cells.size(); ++k)
        PackRiverLinkCell(cells[k], bytes.data() + k * kRiverLinkCellBytes);
    }
    MPI_Bcast(bytes.data(), count * kRiverLinkCellBytes, MPI_CHAR, 0, MPI_COMM_WORLD);
    if (rank != 0) {
      std::vector<RiverLinkCell> cells;
      for (std::int32_t k = 0; k < count; ++k)
        cells.push_back(UnpackRiverLinkCell(bytes.data() + k * kRiverLinkCellBytes));
      // Link id and owner are not sent separately, because every cell of a link carries both.
      const std::int32_t id = count > 0 ? cells[0].linkId : 0;
      const std::int32_t owner = count > 0 ? cells[0].ownerProcess : 0;
      out.riverLinks.emplace_back(id, owner, count, std::move(cells));
    }
  }

  // 11. Band lists.
  MPI_Barrier(MPI_COMM_WORLD);
  BuildLinkCellLists(out.riverLinks, rank, n, out.linkCellsInBand, out.ownLinkCells);
  MPI_Barrier(MPI_COMM_WORLD);

  // 12. Bands.
  MPI_Bcast(out.firstRows.data(), n, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Bcast(out.lastRows.data(), n, MPI_INT, 0, MPI_COMM_WORLD);
  // Widens a band by one row on each side but stays inside the grid: with 100 rows, 40 to 70
  // becomes 39 to 71 and 1 to 40 becomes 1 to 41. Sender and receiver both use it, so they agree
  // on the rows and on the row number as message tag.
  auto bandWithHalo = [&](int p, int& first, int& last) {
    first = out.firstRows[static_cast<std::size_t>(p)];
    last = out.lastRows[static_cast<std::size_t>(p)];
    if (first > 1) --first;
    if (last < nrows) ++last;
  };
  const int ownFirst = out.firstRows[static_cast<std::size_t>(rank)];
  const int ownLast = out.lastRows[static_cast<std::size_t>(rank)];
  config.geometry.FirstOwnRow = ownFirst;
  config.geometry.LastOwnRow = ownLast;

  // 13. Region grids on the other processes.
  if (rank != 0) {
    int first;
    int last;
    bandWithHalo(rank, first, last);
    out.regionsIndex =
        RegisterRegionGrid(config, grids::kMpiRegions.Name(), first, last, nodata, out.regions);
    out.helperIndex =
        RegisterRegionGrid(config, grids::kMpiHelper.Name(), first, last, 0.0, out.helper);
    out.haloIndex =
        RegisterRegionGrid(config, grids::kMpiHalo.Name(), first, last, nodata, out.halo);
    out.gridFirstRow = first;
    out.gridLastRow = last;
    for (int r = first; r <= last; ++r)
      MPI_Recv(out.regions[r] + 1, ncols, MPI_DOUBLE, 0, r, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  } else {
    for (int p = 1; p < n; ++p) {
      int first;
      int last;
      bandWithHalo(p, first, last);
      for (int r = first; r <= last; ++r)
        MPI_Send(out.regions[r] + 1, ncols, MPI_DOUBLE, p, r, MPI_COMM_WORLD);
    }
  }

  // 14. Strip lists of the other processes (process 0's are built above).
  if (rank != 0)
    for (int r = ownFirst; r <= ownLast; ++r)
      BuildHelperRow(out.regions[r], out.helper[r], ncols, nodata, rank);

  // 15. Halo cells.
  MarkHalo(out.regions, out.halo, rank == 0 ? 1 : ownFirst, rank == 0 ? nrows : ownLast, nrows,
           ncols, rank, nodata);

  // 16. Cells per process.
  out.cellCounts.assign(un + 1, 0);
  // Counts by location, so river cells count for the band they lie in and not for the owner of
  // their link. Only process 0 can do this, as it alone holds the full region grid.
  if (rank == 0)
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) {
        const double v = out.regions[r][c];
        if (v > nodata && v >= 0 && v < n) ++out.cellCounts[static_cast<std::size_t>(v)];
      }
  MPI_Bcast(out.cellCounts.data(), n, MPI_INT32_T, 0, MPI_COMM_WORLD);

  // 17. Runs of foreign cells this process needs.
  {
    int first;
    int last;
    bandWithHalo(rank, first, last);
    out.haloReceiveList = BuildHaloReceiveList(out.regions, out.halo, first, last, ncols);
  }

  // 18. Segment counts with each peer.
  std::vector<std::int32_t> wanted(un, 0);
  // Touching is mutual: if this process needs cells of p, then p needs cells of this one. The
  // peers found here are therefore exactly those that will send a count, and each receive below
  // has its matching send.
  for (const HaloSegment& s : out.haloReceiveList) ++wanted[static_cast<std::size_t>(s.peer)];
  std::vector<int> peers;
  for (int p = 0; p < n; ++p)
    if (wanted[static_cast<std::size_t>(p)] > 0) peers.push_back(p);
  std::vector<std::int32_t> sendCounts(2 * peers.size());
  std::vector<std::int32_t> recvCounts(2 * peers.size());
  std::vector<MPI_Request> requests;
  for (std::size_t i = 0; i < peers.size(); ++i) {
    const int p = peers[i];
    sendCounts[2 * i] = p;
    sendCounts[2 * i + 1] = wanted[static_cast<std::size_t>(p)];
    requests.emplace_back();
    MPI_Isend(&sendCounts[2 * i], 2, MPI_INT32_T, p, 0, MPI_COMM_WORLD, &requests.back());
    requests.emplace_back();
    MPI_Irecv(&recvCounts[2 * i], 2, MPI_INT32_T, p, 0, MPI_COMM_WORLD, &requests.back());
  }
  MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
  requests.clear();
  long announced = 0;
  bool countsSound = true;
  for (std::size_t i = 0; i < peers.size(); ++i) {
    const std::int32_t c = recvCounts[2 * i + 1];
    if (c < 0 || c > kMaxHaloRequests) countsSound = false;
    announced += std::max<std::int32_t>(c, 0);
  }
  // Both lists must fit in the request array of the split-phase exchange.
  const long total = announced + static_cast<long>(out.haloReceiveList.size());
  int localFailure = 0;
  std::string localText;
  if (!countsSound || total > kMaxHaloRequests) {
    localFailure = exit_codes::kTooManyStrips;
    localText = "MPI-Regions: the halo of mpi-rank " + std::to_string(rank) + " needs " +
                std::to_string(total) + " segments; at most " + std::to_string(kMaxHaloRequests) +
                " can be exchanged";
  }
  AgreeOnFailure(config, localFailure, localText);

  // 19. The segments themselves.
  std::vector<std::int32_t> outgoing(4 * out.haloReceiveList.size());
  for (std::size_t i = 0; i < out.haloReceiveList.size(); ++i) {
    const HaloSegment& s = out.haloReceiveList[i];
    outgoing[4 * i] = s.row;
    outgoing[4 * i + 1] = s.firstColumn;
    outgoing[4 * i + 2] = s.length;
    // The peer is replaced by the own rank, so the receiver can store the segment as it is and
    // knows where to send the cells.
    outgoing[4 * i + 3] = rank;
    requests.emplace_back();
    MPI_Isend(&outgoing[4 * i], 4, MPI_INT32_T, s.peer, 0, MPI_COMM_WORLD, &requests.back());
  }
  std::vector<std::int32_t> incoming(4 * static_cast<std::size_t>(announced));
  std::vector<int> sources;
  std::size_t slot = 0;
  for (std::size_t i = 0; i < peers.size(); ++i)
    for (std::int32_t k = 0; k < recvCounts[2 * i + 1]; ++k, ++slot) {
      sources.push_back(peers[i]);
      requests.emplace_back();
      // MPI keeps messages with the same sender and tag in order, so the segments of a peer arrive
      // in the order of its receive list. Both sides thus list their shared segments in the same
      // sequence.
      MPI_Irecv(&incoming[4 * slot], 4, MPI_INT32_T, peers[i], 0, MPI_COMM_WORLD, &requests.back());
    }
  MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
  out.haloSendList.clear();
  localFailure = 0;
  for (std::size_t i = 0; i < slot; ++i) {
    HaloSegment s{incoming[4 * i], incoming[4 * i + 1], incoming[4 * i + 2], incoming[4 * i + 3]};
    // The requested cells must lie in this process's own rows, not in its halo rows. With 10
    // columns, a run from column 8 with length 3 ends at 10 and is accepted; length 4 would end at
    // 11 and is refused.
    const bool sound = s.peer == sources[i] && s.row >= ownFirst && s.row <= ownLast &&
                       s.firstColumn >= 1 && s.length >= 1 && s.firstColumn + s.length - 1 <= ncols;
    if (!sound && localFailure == 0) {
      localFailure = exit_codes::kTooManyStrips;
      localText = "MPI-Regions: mpi-rank " + std::to_string(sources[i]) +
                  " asked for halo cells outside the band of mpi-rank " + std::to_string(rank) +
                  " (row " + std::to_string(s.row) + ", column " + std::to_string(s.firstColumn) +
                  ", length " + std::to_string(s.length) + ")";
    }
    out.haloSendList.push_back(s);
  }
  AgreeOnFailure(config, localFailure, localText);

  // The configuration gets pointers into the result, not copies of the lists. The result object
  // must therefore stay in place as long as the configuration is used, and its cell counts must
  // not be resized.
  config.mpiRegions = out.regions;
  config.mpiHelper = out.helper;
  config.HaloSendList = &out.haloSendList;
  config.HaloReceiveList = &out.haloReceiveList;
  config.MPICellCounts = out.cellCounts.data();
}

}  // namespace hydmo
