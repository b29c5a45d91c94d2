// Regression regions: the domain divided into regions that the meteorological
// interpolation treats with regressions of their own, the centre of every region, and
// per cell up to three regions with weights that blend them across the borders.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "config/region_weights.h"
#include "config/terrain.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/mpi_services.h"

namespace hydmo {

namespace {

// Codes index regionIndexTable directly, so this limit also bounds that table to 32768 entries.
constexpr int kMaxRegionCode = 32767;
// Limit on distinct codes, not on the code values. It also keeps the linear search through the
// codes found so far, done for each domain cell in RankRegions, to at most 30 comparisons.
constexpr int kMaxRegions = 30;

}  // namespace

// Finds or builds the region grid, ranks its codes, creates the output grids, fills them and
// distributes them. RankRegions must run before the outputs are created, because regionCount
// decides whether the grids of the second and third layer exist at all.
void Configuration::MakeRegionWeightGrids() {
  regionCount = 0;
  maxRegionCode = 0;
  regionIndexTable.clear();
  regionRecordTable.clear();
  const std::string zoneFile = (*gridTable)[1].fileName;
  const double nodata = geometry.nodata_value;
  int first = 1;
  int last = geometry.nrows;
  DomainRows(first, last);

  regionGridIndex = FindGridWithData(grids::kRegressionRegions.Name());
  if (regionGridIndex == 0) {
    regionGridIndex = CreateGrid(
        grids::kRegressionRegions.Name(), DerivedGridFileName(zoneFile, ".intern.r1"), first, last,
        0, "no free grid found in memory (at position " + std::to_string(kGridTableLimit) + ")\n");
    // Without a region grid the whole domain becomes region 1. RankRegions then counts one region,
    // and only the first weight grid is created and computed.
    const GridMatrix zones = (*gridTable)[1].grid;
    GridMatrix regions = (*gridTable)[regionGridIndex].grid;
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= geometry.ncols; ++c) regions[r][c] = zones[r][c] != nodata ? 1 : nodata;
  }

  // The distance is read even when the region grid was just built from the zones, since the weight
  // computation below uses it in either case.
  OpenControlFileChecked();
  SeekSection("[region_transition_distance]", true);
  ReadControlValue(controlFile, transitionDistance,
                   "transition distance (if or if not using a region grid) ");
  CloseControlFileChecked();

  RankRegions(regionGridIndex);

  const std::string regionFile = (*gridTable)[regionGridIndex].fileName;
  const bool extension = HasExtension(regionFile);
  const std::string message =
      "no free grid found in memory (at position " + std::to_string(kGridTableLimit) + ")";
  // New grids start as nodata, so a domain row whose column range is narrower than the grid keeps
  // nodata in the columns the computation never visits.
  auto create = [&](const GridRef& name, const char* suffix) {
    const int index =
        CreateGrid(name.Name(), DerivedGridFileName(regionFile, suffix), first, last, 0, message);
    GridMatrix grid = (*gridTable)[index].grid;
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= geometry.ncols; ++c) grid[r][c] = nodata;
    return index;
  };
  regionWeightIndices[1] =
      create(grids::kRegressionWeights.Member(1), extension ? ".intern.w1" : ".intern.rw1");
  // The indices of layers 2 and 3 are set only here and below, so any use of them must be guarded
  // by the same tests of regionCount.
  if (regionCount >= 2) {
    regionGridIndices[2] = create(grids::kRegressionRegionsOfLayer.Member(2), ".intern.r2");
    regionWeightIndices[2] = create(grids::kRegressionWeights.Member(2), ".intern.w2");
  }
  if (regionCount >= 3) {
    regionGridIndices[3] = create(grids::kRegressionRegionsOfLayer.Member(3), ".intern.r3");
    regionWeightIndices[3] = create(grids::kRegressionWeights.Member(3), ".intern.w3");
  }

  if (mpiSize > 1 && MpiRunning())
    ComputeRegionWeightsTogether();
  else
    ComputeRegionWeights();
  // Every process learns the distance as it was used.
  if (mpiSize > 1 && MpiRunning()) MPI_Bcast(&transitionDistance, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);

  std::vector<int> outputs = {regionWeightIndices[1]};
  if (regionCount >= 2)
    outputs.insert(outputs.end(), {regionGridIndices[2], regionWeightIndices[2]});
  if (regionCount >= 3)
    outputs.insert(outputs.end(), {regionGridIndices[3], regionWeightIndices[3]});
  // After the joint computation only process 0 holds the results. They must be scattered before
  // the halo exchange, which would otherwise pass on border rows still holding nodata.
  for (int index : outputs) {
    ScatterGrid(index, nullptr);
    ExchangeGridHalo(index, nullptr);
    WriteOnce(index);
  }
}

// Maps each region code to a rank from 1 to n in ascending code order and records the cell count
// and centre of each region. Codes 7, 3 and 12 become ranks 2, 1 and 3, and the index table gets
// 13 entries with 0 for unused codes. Process 0 does the work on the whole grids, then the tables
// are broadcast, so every process has to call this.
void Configuration::RankRegions(int index) {
  // Region count and largest code. They travel ahead of the tables because the receivers size
  // their tables from them.
  std::int32_t counts[2] = {0, 0};
  RunOnRoot([&] {
    const std::string file = (*gridTable)[index].fileName;
    const GridMatrix regions = (*gridTable)[index].grid;
    const GridMatrix zones = (*gridTable)[1].grid;
    const double nodata = geometry.nodata_value;
    *diagnostics_ << "ranking regions from " << file << " for " << ModuleName() << kEndEntry;
    std::vector<int> codes;
    for (int r = 1; r <= geometry.nrows; ++r)
      for (int c = 1; c <= geometry.ncols; ++c) {
        // Cells outside the domain may hold any region value; it is neither checked nor counted.
        if (zones[r][c] == nodata) continue;
        // For the codes accepted here this simply drops the fraction: 2.9 becomes 2, then 2.5,
        // then 2. A value of 0.9 becomes 0 and is refused.
        const double code = std::trunc(std::trunc(regions[r][c]) + 0.5);
        // Written as a negated range test so that NaN, for which every comparison is false, is
        // refused too and never reaches the integer cast.
        if (!(code >= 1 && code <= kMaxRegionCode)) {
          *diagnostics_ << "FATAL: invalid region code in " << file
                        << "!\n (codes has to be between 1 and " << kMaxRegionCode << ")!\n"
                        << kEndEntry;
          ThrowExitCode(exit_codes::kZoneCodeRange);
        }
        const int k = static_cast<int>(code);
        if (std::find(codes.begin(), codes.end(), k) != codes.end()) continue;
        // Tested only after the search for a known code, so exactly 30 regions pass and the
        // thirty-first distinct code ends the run.
        if (static_cast<int>(codes.size()) == kMaxRegions) {
          *diagnostics_ << "FATAL: too much zones in " << file << ", (max. " << kMaxRegions
                        << ")!\n"
                        << kEndEntry;
          ThrowExitCode(exit_codes::kTooManyZones);
        }
        codes.push_back(k);
      }
    // Sorting makes the ranks depend on the codes alone and not on where in the grid each one is
    // met first.
    std::sort(codes.begin(), codes.end());
    const int n = static_cast<int>(codes.size());
    const int largest = n > 0 ? codes.back() : 0;
    // Both tables count from 1 and leave entry 0 unused as a rank or record. With no domain cell
    // at all, each still has that one entry, so the broadcasts below have valid data.
    regionIndexTable.assign(static_cast<std::size_t>(largest) + 1, 0);
    regionRecordTable.assign(static_cast<std::size_t>(n) + 1, RegionRecord{});
    for (int k = 1; k <= n; ++k)
      regionIndexTable[static_cast<std::size_t>(codes[static_cast<std::size_t>(k - 1)])] = k;
    std::vector<double> rowSum(static_cast<std::size_t>(n) + 1, 0);
    std::vector<double> columnSum(static_cast<std::size_t>(n) + 1, 0);
    for (int r = 1; r <= geometry.nrows; ++r)
      for (int c = 1; c <= geometry.ncols; ++c) {
        // Each cell that gets past this test had its code accepted by the first pass, so the
        // lookup stays inside the table and yields a rank of at least 1.
        if (zones[r][c] == nodata || regions[r][c] == nodata) continue;
        const int code = static_cast<int>(std::trunc(std::trunc(regions[r][c]) + 0.5));
        const std::size_t k =
            static_cast<std::size_t>(regionIndexTable[static_cast<std::size_t>(code)]);
        rowSum[k] += r;
        columnSum[k] += c;
        regionRecordTable[k].cellCount += 1;
      }
    // The centre is the mean position of the cells, truncated to a cell: rows 2, 3 and 3 give a
    // mean of 2.67 and centre row 2. For a bent or ring-shaped region it can lie outside the
    // region.
    for (int k = 1; k <= n; ++k) {
      RegionRecord& record = regionRecordTable[static_cast<std::size_t>(k)];
      const double count = record.cellCount;
      record.meanRow = rowSum[static_cast<std::size_t>(k)] / count;
      record.meanColumn = columnSum[static_cast<std::size_t>(k)] / count;
      record.centreRow = static_cast<std::int32_t>(record.meanRow);
      record.centreColumn = static_cast<std::int32_t>(record.meanColumn);
    }
    counts[0] = n;
    counts[1] = largest;
  });
  if (mpiSize > 1 && MpiRunning()) {
    MPI_Barrier(MPI_COMM_WORLD);
    MPI_Bcast(counts, 2, MPI_INT32_T, 0, MPI_COMM_WORLD);
    // MPI_Bcast writes into existing memory, so the receivers must give their tables the final
    // size first. Process 0 keeps the tables it has filled.
    if (mpiRank != 0) {
      regionIndexTable.assign(static_cast<std::size_t>(counts[1]) + 1, 0);
      regionRecordTable.assign(static_cast<std::size_t>(counts[0]) + 1, RegionRecord{});
    }
    MPI_Barrier(MPI_COMM_WORLD);
    MPI_Bcast(regionIndexTable.data(), counts[1] + 1, MPI_INT, 0, MPI_COMM_WORLD);
    MPI_Barrier(MPI_COMM_WORLD);
    // The records are sent as raw bytes. RegionRecord must therefore stay trivially copyable,
    // without pointers or strings, and have the same layout on all processes.
    MPI_Bcast(regionRecordTable.data(), static_cast<int>(sizeof(RegionRecord)) * (counts[0] + 1),
              MPI_BYTE, 0, MPI_COMM_WORLD);
  }
  regionCount = counts[0];
  maxRegionCode = counts[1];
}

namespace {

// The region grids of the rows computed together: rows hold pointers into blocks of
// values (columns from 1), null for rows not held.
struct RegionRows {
  GridMatrix zones = nullptr;
  GridMatrix regions = nullptr;
  GridMatrix weights1 = nullptr;
  // The grids of layer 2 stay null with fewer than two regions, those of layer 3 with fewer than
  // three.
  GridMatrix regions2 = nullptr;
  GridMatrix weights2 = nullptr;
  GridMatrix regions3 = nullptr;
  GridMatrix weights3 = nullptr;
};

// The zone grid and the region and weight grids of n regions in the grid table.
RegionRows TableRegionRows(const GridTable& table, int regionGrid, const int* regionGrids,
                           const int* weightGrids, int n) {
  RegionRows grids;
  // Grid 1 of the table supplies the zones. The two index arrays are read from entry 1 upwards,
  // and layer 1 takes its regions from regionGrid itself.
  grids.zones = table[1].grid;
  grids.regions = table[regionGrid].grid;
  grids.weights1 = table[weightGrids[1]].grid;
  if (n >= 2) {
    grids.regions2 = table[regionGrids[2]].grid;
    grids.weights2 = table[weightGrids[2]].grid;
  }
  if (n >= 3) {
    grids.regions3 = table[regionGrids[3]].grid;
    grids.weights3 = table[weightGrids[3]].grid;
  }
  return grids;
}

// Regions and weights of the domain cells of rows first..last, on the threads. The search
// reads the region grid up to trunc(d) rows above and below.
void ComputeRegionWeightRows(int first, int last, int nrows, int ncols, double nodata, int n,
                             double d, const RowColumnRange* ranges, const RegionRows& grids,
                             DiagnosticsStream* dots) {
  // Distances are in cells. Since no row offset exceeds trunc(d), the root of d * d - di * di
  // below never has a negative argument.
  const int reach = static_cast<int>(d);
  const GridMatrix zones = grids.zones;
  const GridMatrix regions = grids.regions;
  const GridMatrix weights1 = grids.weights1;
  const GridMatrix regions2 = grids.regions2;
  const GridMatrix weights2 = grids.weights2;
  const GridMatrix regions3 = grids.regions3;
  const GridMatrix weights3 = grids.weights3;
#pragma omp parallel for schedule(dynamic, 1)
  // Each thread writes only to the output row it has taken and the region grid is only read, so
  // the rows need no locking. Rows are handed out one by one because their cost varies with the
  // number of domain cells in them.
  for (int i = first; i <= last; ++i) {
    for (auto [j, j1] = ColumnsOfRow(ranges, i, ncols); j <= j1; ++j) {
      if (zones[i][j] <= nodata) {
        weights1[i][j] = nodata;
        if (n >= 2) regions2[i][j] = weights2[i][j] = nodata;
        if (n >= 3) regions3[i][j] = weights3[i][j] = nodata;
        continue;
      }
      const double own = regions[i][j];
      // A start value of d means that nothing nearer has been found; no cell visited by the search
      // has a larger truncated distance.
      double w1 = d;
      double w2 = d;
      double w3 = d;
      // Zero means "no such region yet", which works because valid codes start at 1.
      double second = 0;
      double third = 0;
      // Starting at the cell itself makes the distances to the second and third cell 0 when no
      // such region is within reach.
      int secondRow = i, secondColumn = j, thirdRow = i, thirdColumn = j;
      if (n >= 2) {
        for (int r = std::max(1, i - reach); r <= std::min(nrows, i + reach); ++r) {
          const double di = i - r;
          // Half the width of the search circle in this row: with d = 5, a row 3 away is searched
          // 4 columns to each side.
          const int h = static_cast<int>(std::sqrt(d * d - di * di));
          for (int c = std::max(1, j - h); c <= std::min(ncols, j + h); ++c) {
            const double v = regions[r][c];
            // Skips cells marked nodata, NaN and the cell's own region. Only the region grid is
            // tested, so cells outside the domain must have been set to nodata in it beforehand.
            if (!(v > nodata) || v == own) continue;
            const double dj = j - c;
            // Distances are compared in whole cells: offsets of 1 and 2 give 2.24, taken as 2. Of
            // equally near cells of one region, the last one scanned is kept.
            const double t = std::trunc(std::sqrt(di * di + dj * dj));
            if (second == 0) second = v;
            if (v == second) {
              if (t <= w1) {
                w1 = w2 = t;
                secondRow = r;
                secondColumn = c;
              }
              continue;
            }
            if (third == 0) third = v;
            if (v == third) {
              if (t <= w3) {
                w3 = t;
                thirdRow = r;
                thirdColumn = c;
              }
            } else if (w3 <= w2 && t < w2) {
              // With both places taken, a further region replaces the farther of the two, the
              // second on a tie, and only if it is nearer. With w2 = 4 and w3 = 6, a cell at
              // distance 5 becomes the third region.
              second = v;
              w2 = t;
              secondRow = r;
              secondColumn = c;
            } else if (w3 > w2 && t < w3) {
              third = v;
              w3 = t;
              thirdRow = r;
              thirdColumn = c;
            }
          }
        }
      }
      RegionSearchResult found;
      found.distanceToSecond = w1;
      found.secondRegion = second;
      found.thirdRegion = third;
      // Unlike the distances used in the search, these two are not truncated.
      found.distanceToSecondCell = std::hypot(i - secondRow, j - secondColumn);
      found.distanceToThirdCell = std::hypot(i - thirdRow, j - thirdColumn);
      const RegionWeights w = ComputeRegionWeightsOfCell(n, d, found);
      weights1[i][j] = w.own;
      if (n >= 2) {
        // A domain cell without a neighbouring region in reach stores 0 here, which differs from
        // the nodata written outside the domain.
        regions2[i][j] = second;
        weights2[i][j] = w.second;
      }
      if (n >= 3) {
        regions3[i][j] = third;
        weights3[i][j] = w.third;
      }
    }
    if (dots != nullptr) {
#pragma omp critical(hydmo_diagnostics)
      *dots << ".";
    }
  }
}

}  // namespace

void Configuration::ComputeRegionWeights() {
  *diagnostics_ << "generating region weight grids" << kEndEntry;
  // Keeps the distance positive. With a cell size of 100 it gives d = 0.0001 and a reach of 0, so
  // no cell finds a neighbour.
  if (transitionDistance <= 0) transitionDistance = 0.01;
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  const int n = regionCount;
  const RegionRows grids =
      TableRegionRows(*gridTable, regionGridIndex, regionGridIndices, regionWeightIndices, n);
  // Changes the region grid in the table itself, and has to be finished before the threads start
  // searching it.
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (grids.zones[r][c] <= nodata) grids.regions[r][c] = nodata;
  ComputeRegionWeightRows(1, nrows, nrows, ncols, nodata, n, transitionDistance / geometry.cellsize,
                          rowColumnRange, grids, diagnostics_);
  *diagnostics_ << kEndEntry;
}

void Configuration::ComputeRegionWeightsTogether() {
  // Process 0 holds the whole grids; process k computes the rows FirstRow(k)..FirstRow(k +
  // 1) - 1 from the region rows within reach of them and hands its results back. Every
  // cell is computed as process 0 alone would compute it.
  if (mpiRank == 0) *diagnostics_ << "generating region weight grids" << kEndEntry;
  // Every process applies this itself. The distance must be equal on all of them, because the
  // reach derived from it sets the sizes of the messages exchanged below.
  if (transitionDistance <= 0) transitionDistance = 0.01;
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  const int n = regionCount;
  const int size = mpiSize;
  const double d = transitionDistance / geometry.cellsize;
  const int reach = static_cast<int>(d);
  // One weight grid, plus a region grid and a weight grid for each further layer.
  const int outputs = n >= 3 ? 5 : (n >= 2 ? 3 : 1);
  const std::size_t width = static_cast<std::size_t>(ncols);
  auto firstRow = [&](int k) {
    // Ten rows on four processes start at 1, 3, 6 and 8, and k = 4 gives 11, one past the end.
    // With more processes than rows some get none. The product is formed in 64 bits so that it
    // cannot overflow an int.
    return 1 + static_cast<int>(static_cast<long long>(k) * nrows / size);
  };
  auto lowRow = [&](int k) { return std::max(1, firstRow(k) - reach); };
  auto highRow = [&](int k) { return std::min(nrows, firstRow(k + 1) - 1 + reach); };
  // Row pointers into a block of rows from..to (columns from 1).
  auto view = [&](std::vector<double>& block, int from, int to) {
    // The pointers are shifted back by one value so that column 1 is the first value of a row.
    // They point into the block, which must outlive them and keep its size.
    std::vector<double*> rows(static_cast<std::size_t>(nrows) + 1, nullptr);
    for (int r = from; r <= to; ++r)
      rows[static_cast<std::size_t>(r)] =
          block.data() + static_cast<std::size_t>(r - from) * width - 1;
    return rows;
  };
  auto rowCount = [](int from, int to) {
    return static_cast<std::size_t>(std::max(to - from + 1, 0));
  };
  // One tag serves all messages: MPI keeps the order between two processes, so receives must be
  // posted in the order of the sends, regions, zones, then column ranges.
  constexpr int kTag = 0;

  if (mpiRank != 0) {
    const int first = firstRow(mpiRank);
    const int last = firstRow(mpiRank + 1) - 1;
    const int low = lowRow(mpiRank);
    const int high = highRow(mpiRank);
    std::vector<double> regionBlock(rowCount(low, high) * width);
    // Zones are looked up only for the cell being computed, so they need no rows beyond the
    // process's own.
    std::vector<double> zoneBlock(rowCount(first, last) * width);
    std::vector<RowColumnRange> ranges(static_cast<std::size_t>(nrows) + 1, RowColumnRange{0, -1});
    MPI_Recv(regionBlock.data(), static_cast<int>(regionBlock.size()), MPI_DOUBLE, 0, kTag,
             MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    MPI_Recv(zoneBlock.data(), static_cast<int>(zoneBlock.size()), MPI_DOUBLE, 0, kTag,
             MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    // Each range travels as two ints, which ties this message to RowColumnRange consisting of
    // exactly two of them.
    MPI_Recv(ranges.data() + std::max(first, 0), 2 * static_cast<int>(rowCount(first, last)),
             MPI_INT, 0, kTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    std::vector<double> results(static_cast<std::size_t>(outputs) * rowCount(first, last) * width,
                                nodata);
    // Results are laid out by output, then row, then column. With 2 rows of 10 columns, output 1
    // starts at value 20.
    const std::size_t resultSize = rowCount(first, last) * width;
    std::vector<std::vector<double*>> outs;
    for (int o = 0; o < outputs; ++o) {
      std::vector<double*> rows(static_cast<std::size_t>(nrows) + 1, nullptr);
      for (int r = first; r <= last; ++r)
        rows[static_cast<std::size_t>(r)] = results.data() +
                                            static_cast<std::size_t>(o) * resultSize +
                                            static_cast<std::size_t>(r - first) * width - 1;
      outs.push_back(std::move(rows));
    }
    std::vector<double*> regionRows = view(regionBlock, low, high);
    std::vector<double*> zoneRows = view(zoneBlock, first, last);
    RegionRows grids;
    grids.zones = zoneRows.data();
    grids.regions = regionRows.data();
    grids.weights1 = outs[0].data();
    if (n >= 2) {
      grids.regions2 = outs[1].data();
      grids.weights2 = outs[2].data();
    }
    if (n >= 3) {
      grids.regions3 = outs[3].data();
      grids.weights3 = outs[4].data();
    }
    ComputeRegionWeightRows(first, last, nrows, ncols, nodata, n, d, ranges.data(), grids, nullptr);
    // This process's own table grids are left as they were; the new values reach them when
    // MakeRegionWeightGrids scatters the outputs.
    MPI_Send(results.data(), static_cast<int>(results.size()), MPI_DOUBLE, 0, kTag, MPI_COMM_WORLD);
    return;
  }

  const RegionRows grids =
      TableRegionRows(*gridTable, regionGridIndex, regionGridIndices, regionWeightIndices, n);
  // This order must match the way the other processes fill outs, since the results carry no
  // labels.
  const GridMatrix outGrids[5] = {grids.weights1, grids.regions2, grids.weights2, grids.regions3,
                                  grids.weights3};
  // Must come before packing, so that the copies sent out carry the same nodata marks that process
  // 0 searches.
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (grids.zones[r][c] <= nodata) grids.regions[r][c] = nodata;

  // Each process's rows, packed; sent all at once.
  auto pack = [&](GridMatrix grid, int from, int to) {
    std::vector<double> block(rowCount(from, to) * width);
    for (int r = from; r <= to; ++r)
      std::copy(
          grid[r] + 1, grid[r] + ncols + 1,
          block.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(r - from) * width));
    return block;
  };
  // Nonblocking sends read these blocks until MPI_Waitall returns, so they have to stay alive and
  // unchanged up to there.
  std::vector<std::vector<double>> outgoing;
  std::vector<MPI_Request> requests;
  outgoing.reserve(static_cast<std::size_t>(3 * size));
  requests.reserve(static_cast<std::size_t>(3 * size));
  for (int k = 1; k < size; ++k) {
    const int first = firstRow(k);
    const int last = firstRow(k + 1) - 1;
    outgoing.push_back(pack(grids.regions, lowRow(k), highRow(k)));
    outgoing.push_back(pack(grids.zones, first, last));
    for (auto* block : {&outgoing[outgoing.size() - 2], &outgoing.back()}) {
      requests.emplace_back();
      MPI_Isend(block->data(), static_cast<int>(block->size()), MPI_DOUBLE, k, kTag, MPI_COMM_WORLD,
                &requests.back());
    }
    requests.emplace_back();
    MPI_Isend(rowColumnRange + std::max(first, 0), 2 * static_cast<int>(rowCount(first, last)),
              MPI_INT, k, kTag, MPI_COMM_WORLD, &requests.back());
  }
  // Process 0 computes its share straight into the table grids while the sends are under way; this
  // is allowed because the computation does not write to the region grid, the zones or the ranges.
  ComputeRegionWeightRows(1, firstRow(1) - 1, nrows, ncols, nodata, n, d, rowColumnRange, grids,
                          nullptr);
  // This cannot wait forever on the other processes: each receives its three messages before it
  // computes or sends anything.
  MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
  for (int k = 1; k < size; ++k) {
    const int first = firstRow(k);
    const int last = firstRow(k + 1) - 1;
    const std::size_t resultSize = rowCount(first, last) * width;
    std::vector<double> results(static_cast<std::size_t>(outputs) * resultSize);
    // Results are taken in rank order. A process that finishes early may wait in its send until
    // its turn comes.
    MPI_Recv(results.data(), static_cast<int>(results.size()), MPI_DOUBLE, k, kTag, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
    for (int o = 0; o < outputs; ++o)
      for (int r = first; r <= last; ++r) {
        const double* from = results.data() + static_cast<std::size_t>(o) * resultSize +
                             static_cast<std::size_t>(r - first) * width;
        std::copy(from, from + ncols, outGrids[o][r] + 1);
      }
  }
  *diagnostics_ << std::string(static_cast<std::size_t>(nrows), '.') << kEndEntry;
}

}  // namespace hydmo
