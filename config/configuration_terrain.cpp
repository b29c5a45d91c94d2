// The grids derived from the domain: cell sizes and relative cell areas, the coordinates
// of the cell centres, the highest elevation, slope and aspect, and the check for an
// ice and firn grid.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "config/terrain.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/mpi_services.h"

namespace hydmo {

namespace {

// What can be wrong with the cell sizes of one domain cell.
enum class CellSizeFault { kNone, kXZero, kYZero, kInconsistent };

}  // namespace

// ---- cell sizes ----

void Configuration::CheckCellSizes() {
  // The method makes the three grids obey x * y = cellsize * cellsize * relative area. Grids that
  // were given are checked, and missing ones are created and filled from the others.
  const std::string noFreeEntry =
      "no free grid found in memory (at position " + std::to_string(kGridTableLimit) + ")";
  const std::string zoneFile = (*gridTable)[1].fileName;
  int first = 1;
  int last = geometry.nrows;
  DomainRows(first, last);

  cellSizeXIndex = FindGridWithData(grids::kCellSizeX.Name());
  cellSizeYIndex = FindGridWithData(grids::kCellSizeY.Name());
  cellSizeXGiven = cellSizeXIndex > 0;
  cellSizeYGiven = cellSizeYIndex > 0;
  // Whether relative areas were given is decided by the pointer in the geometry. The table index
  // is looked up only to reach the matrix and its file name.
  relCellAreaGiven = geometry.RelCellArea != nullptr;
  relCellAreaIndex = relCellAreaGiven ? FindGridWithData(grids::kRelCellArea.Name()) : 0;

  // One cell size without the other and without relative areas leaves the other size
  // unknown: nothing sound can be derived.
  if (cellSizeXGiven != cellSizeYGiven && !relCellAreaGiven) {
    const std::string given = cellSizeXGiven ? grids::kCellSizeX.Name() : grids::kCellSizeY.Name();
    const std::string missing =
        cellSizeXGiven ? grids::kCellSizeY.Name() : grids::kCellSizeX.Name();
    const int index = cellSizeXGiven ? cellSizeXIndex : cellSizeYIndex;
    *diagnostics_ << "FATAL: the grid " << missing << " is missing: with the grid " << given
                  << " (from " << (*gridTable)[index].fileName
                  << ") either it or the grid RelCellArea must be given as well" << kEndEntry;
    ThrowExitCode(exit_codes::kCellSize);
  }

  // Missing grids are created before the loop, so that the loop can write to x, y and area in any
  // combination of given and derived grids.
  if (!cellSizeXGiven)
    cellSizeXIndex =
        CreateGrid(grids::kCellSizeX.Name(), DerivedGridFileName(zoneFile, ".intern.csx"), first,
                   last, 0, noFreeEntry);
  if (!cellSizeYGiven)
    cellSizeYIndex =
        CreateGrid(grids::kCellSizeY.Name(), DerivedGridFileName(zoneFile, ".intern.csy"), first,
                   last, 0, noFreeEntry);
  if (!relCellAreaGiven) {
    relCellAreaIndex =
        CreateGrid(grids::kRelCellArea.Name(), DerivedGridFileName(zoneFile, ".intern.rca"), first,
                   last, 0, noFreeEntry);
    // The geometry gets the pointer to the new matrix, whose values are filled in by the loop
    // below.
    geometry.RelCellArea = (*gridTable)[relCellAreaIndex].grid;
  }
  *diagnostics_ << "Checking cell sizes for variable Cells..." << kEndEntry;

  const GridMatrix zones = (*gridTable)[1].grid;
  const GridMatrix x = (*gridTable)[cellSizeXIndex].grid;
  const GridMatrix y = (*gridTable)[cellSizeYIndex].grid;
  const GridMatrix area = (*gridTable)[relCellAreaIndex].grid;
  const double cs = geometry.cellsize;
  // A relative area of 1 stands for this product, the area of a square cell with the header's cell
  // size.
  const double cs2 = cs * cs;
  const double nodata = geometry.nodata_value;
  const int ncols = geometry.ncols;
  const bool xGiven = cellSizeXGiven;
  const bool yGiven = cellSizeYGiven;
  const bool areaGiven = relCellAreaGiven;

  // The first fault in row order is reported; every row is independent of the others.
  const int rowCount = last - first + 1;
  // The start value is one past the last slot and means that no fault was found. The min reduction
  // then yields the lowest faulty row, whichever thread meets its fault first.
  int firstFault = rowCount;  // row slot of the first fault
  // One slot for each row lets the threads record faults without locking, because a row is handled
  // by a single thread.
  std::vector<CellSizeFault> faultOfRow(static_cast<std::size_t>(last - first + 1),
                                        CellSizeFault::kNone);
  std::vector<int> columnOfRow(static_cast<std::size_t>(last - first + 1), 0);
#pragma omp parallel for schedule(dynamic, 1) reduction(min : firstFault)
  for (int r = first; r <= last; ++r) {
    const double* zoneRow = zones[r];
    double* xr = x[r];
    double* yr = y[r];
    double* ar = area[r];
    const std::size_t slot = static_cast<std::size_t>(r - first);
    for (int c = 1; c <= ncols; ++c) {
      if (zoneRow[c] == nodata) {
        // Cells outside the domain become nodata in the given grids too, so the three grids share
        // one mask.
        xr[c] = yr[c] = ar[c] = nodata;
        continue;
      }
      CellSizeFault fault = CellSizeFault::kNone;
      // With none of the grids given, the area of 1 leads to the last branch below, which then
      // yields the header's cell size for x and y.
      if (!areaGiven && !xGiven && !yGiven) ar[c] = 1;
      // The zero tests stand ahead of the branches that derive a size, because those divide by the
      // size that was given.
      if (xGiven && xr[c] == 0) {
        fault = CellSizeFault::kXZero;
      } else if (!xGiven && yGiven && yr[c] == 0) {
        fault = CellSizeFault::kYZero;
      } else if (xGiven && yGiven && areaGiven) {
        // Relative areas that differ from the cell sizes by more than 0.001 % mean one of
        // the three grids is wrong.
        if (std::fabs(ar[c] - xr[c] * yr[c] / cs2) > 1e-5) fault = CellSizeFault::kInconsistent;
      } else if (xGiven && yGiven) {
        // With a cell size of 100, x = 120 and y = 50 give 6000 / 10000 = 0.6.
        ar[c] = xr[c] * yr[c] / cs2;
      } else if (xGiven) {
        // The same relation solved for y: a cell size of 100, an area of 0.6 and x = 120 give
        // 10000 * 0.6 / 120 = 50.
        yr[c] = cs2 * ar[c] / xr[c];
      } else if (yGiven) {
        xr[c] = cs2 * ar[c] / yr[c];
      } else {
        // Only the area is known here, so the cell is taken as square: an area of 0.25 at a cell
        // size of 100 gives 50 by 50.
        xr[c] = yr[c] = std::sqrt(cs2 * ar[c]);
      }
      // Columns run from left to right and a filled slot is not overwritten, so the leftmost fault
      // of a row is kept. The loop goes on after a fault.
      if (fault != CellSizeFault::kNone && faultOfRow[slot] == CellSizeFault::kNone) {
        faultOfRow[slot] = fault;
        columnOfRow[slot] = c;
        firstFault = std::min(firstFault, static_cast<int>(slot));
      }
    }
  }

  // The fault is reported after the loop, because an exception must not leave an OpenMP parallel
  // region.
  RunAgreed([&] {
    if (firstFault == rowCount) return;
    // The slot counts from the first row of this process: with first = 11, slot 4 is row 15.
    const int r = first + firstFault;
    const std::size_t slot = static_cast<std::size_t>(firstFault);
    const int c = columnOfRow[slot];
    DiagnosticsStream& d = *diagnostics_;
    switch (faultOfRow[slot]) {
      case CellSizeFault::kXZero:
        d << "FATAL: cell size in x direction is zero at row " << r << ", column " << c
          << ",\nread from file " << (*gridTable)[cellSizeXIndex].fileName << "\n"
          << kEndEntry;
        break;
      case CellSizeFault::kYZero:
        d << "FATAL: cell size in y direction is zero at row " << r << ", column " << c
          << ",\nread from file " << (*gridTable)[cellSizeYIndex].fileName << kEndEntry;
        break;
      default:
        d << "FATAL: Cell size Y (" << y[r][c] << ", from " << (*gridTable)[cellSizeYIndex].fileName
          << ") times\ncell size X (" << x[r][c] << ", from "
          << (*gridTable)[cellSizeXIndex].fileName << ") \ndivided by the mean cell area is "
          << x[r][c] * y[r][c] / cs2 << " and differs from \nthe relative grid cell size "
          << area[r][c] << " (from " << (*gridTable)[relCellAreaIndex].fileName
          << ") by more than 0.001%%\n"
          << kEndEntry;
        break;
    }
    ThrowExitCode(exit_codes::kCellSize);
  });

  // Only derived grids are written out, since the given ones were read from files.
  if (!relCellAreaGiven) WriteOnce(relCellAreaIndex);
  if (!cellSizeXGiven) WriteOnce(cellSizeXIndex);
  if (!cellSizeYGiven) WriteOnce(cellSizeYIndex);
}

// ---- coordinates of the cell centres ----

void Configuration::CreateCoordinateGrids() {
  const std::string noFreeEntry =
      "no free grid found in memory (at position " + std::to_string(kGridTableLimit) + ")";
  const std::string zoneFile = (*gridTable)[1].fileName;
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  int first = 1;
  int last = nrows;
  // Process 0 creates the coordinate grids for the full domain because it computes all rows. The
  // other processes need only the rows they own.
  if (mpiRank != 0) {
    first = geometry.FirstOwnRow;
    last = geometry.LastOwnRow;
  }
  coordXIndex = CreateGrid(grids::kCoordX.Name(), DerivedGridFileName(zoneFile, ".intern.cx"),
                           first, last, 0, noFreeEntry);
  coordYIndex = CreateGrid(grids::kCoordY.Name(), DerivedGridFileName(zoneFile, ".intern.cy"),
                           first, last, 0, noFreeEntry);

  // Process 0 holds the whole cell-size grids: the sizes are summed from the lower-left
  // corner of the grid, the same way whatever the number of processes.
  if (mpiRank == 0) {
    const GridMatrix zones = (*gridTable)[1].grid;
    const GridMatrix sizeX = (*gridTable)[cellSizeXIndex].grid;
    const GridMatrix sizeY = (*gridTable)[cellSizeYIndex].grid;
    const GridMatrix coordX = (*gridTable)[coordXIndex].grid;
    const GridMatrix coordY = (*gridTable)[coordYIndex].grid;
    const double cs = geometry.cellsize;
    const double nodata = geometry.nodata_value;
    // A missing grid or a nodata size falls back on the header's cell size, so the running corner
    // still moves on across gaps. Without this, cells behind a gap would be shifted by the nodata
    // value.
    auto size = [&](GridMatrix grid, int r, int c) {
      const double v = grid != nullptr ? grid[r][c] : nodata;
      return v <= nodata ? cs : v;
    };
    // Corners first: x grows along each row, y from the southern row upward.
#pragma omp parallel for schedule(dynamic, 1)
    for (int r = 1; r <= nrows; ++r) {
      double corner = geometry.xllcorner;
      for (int c = 1; c <= ncols; ++c) {
        const double width = size(sizeX, r, c);
        // The centre lies half a width past the left corner. Starting at 1000 with widths of 100
        // and 50, the centres are 1050 and 1125.
        coordX[r][c] = corner + 0.5 * width;
        corner += width;
      }
    }
#pragma omp parallel for schedule(dynamic, 1)
    for (int c = 1; c <= ncols; ++c) {
      double corner = geometry.yllcorner;
      // Row 1 is the northernmost row, so the sum starts at the last row, whose lower edge is
      // yllcorner. Each column is a sum of its own, which is why the parallel loop runs over
      // columns here.
      for (int r = nrows; r >= 1; --r) {
        const double height = size(sizeY, r, c);
        coordY[r][c] = corner + 0.5 * height;
        corner += height;
      }
    }
    // The mask is applied last, because both loops above also write coordinates to cells outside
    // the domain.
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c)
        if (zones[r][c] == nodata) coordX[r][c] = coordY[r][c] = nodata;
  } else {
    const double nodata = geometry.nodata_value;
    // The other processes start from nodata, and the scatter below brings in the values computed
    // on process 0.
    for (int index : {coordXIndex, coordYIndex}) {
      GridMatrix grid = (*gridTable)[index].grid;
      for (int r = first; r <= last; ++r)
        for (int c = 1; c <= ncols; ++c) grid[r][c] = nodata;
    }
  }
  ScatterGrid(coordXIndex, nullptr);
  ScatterGrid(coordYIndex, nullptr);
  WriteOnce(coordXIndex);
  WriteOnce(coordYIndex);
}

// ---- highest elevation ----

double Configuration::GlobalMaximum(int index) {
  const GridMatrix grid = (*gridTable)[index].grid;
  const double nodata = geometry.nodata_value;
  // Starting at nodata means that a grid without a valid cell returns nodata, which callers have
  // to expect.
  double maximum = nodata;
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    if (grid == nullptr || grid[r] == nullptr || rowColumnRange == nullptr) continue;
    for (auto [c, c1] = ColumnsOfRow(rowColumnRange, r, geometry.ncols); c <= c1; ++c)
      if (grid[r][c] > nodata && grid[r][c] > maximum) maximum = grid[r][c];
  }
  // Each process has searched only its own rows. The reduction gives all of them the same result,
  // and a process without valid cells contributes nodata, which is lower than any value accepted
  // above.
  if (mpiSize > 1 && MpiRunning())
    MPI_Allreduce(MPI_IN_PLACE, &maximum, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return maximum;
}

// ---- slope and aspect ----

double Configuration::MeanOfValidNeighbours(int row, int column, GridMatrix grid) {
  double values[8];
  const int count = ValidNeighbours(row, column, grid, values);
  // Without a valid neighbour the cell keeps its content. The returned 0 is then no mean, and it
  // cannot be told apart from a true mean of 0.
  if (count == 0) return 0;
  double sum = 0;
  for (int i = 0; i < count; ++i) sum += values[i];
  grid[row][column] = sum / count;
  return grid[row][column];
}

// The array passed in must have room for eight values. Positions beyond the grid edge and rows not
// held in memory are skipped, so the corner cell (1, 1) can yield at most three values: east,
// south-east and south.
int Configuration::ValidNeighbours(int row, int column, GridMatrix grid, double* values) const {
  // North-east, east, south-east, south, south-west, west, north-west, north.
  static constexpr int kRowStep[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
  static constexpr int kColumnStep[8] = {1, 1, 1, 0, -1, -1, -1, 0};
  const double nodata = geometry.nodata_value;
  int count = 0;
  for (int k = 0; k < 8; ++k) {
    const int r = row + kRowStep[k];
    const int c = column + kColumnStep[k];
    // The bounds are tested before grid[r] is looked at, so no row pointer outside the matrix is
    // read.
    if (r < 1 || r > geometry.nrows || c < 1 || c > geometry.ncols || grid[r] == nullptr) continue;
    if (grid[r][c] != nodata) values[count++] = grid[r][c];
  }
  return count;
}

void Configuration::make_Slope_and_Aspect() {
  if ((*gridTable)[2].grid == nullptr || (*gridTable)[2].gridName != grids::kElevationModel.Name())
    return;
  slopeIndex = FindGridWithData(grids::kSlopeAngle.Name());
  aspectIndex = FindGridWithData(grids::kSlopeAspect.Name());
  if (slopeIndex > 0 && aspectIndex > 0) return;
  // Both flags are taken before the grids are created, because creation overwrites the indices
  // they are derived from. A grid that was given keeps its values, and only the missing one is
  // computed.
  const bool computeSlope = slopeIndex == 0;
  const bool computeAspect = aspectIndex == 0;
  const std::string demFile = (*gridTable)[2].fileName;
  int first = 1;
  int last = geometry.nrows;
  DomainRows(first, last);
  if (computeSlope)
    slopeIndex = CreateGrid(
        grids::kSlopeAngle.Name(), DerivedGridFileName(demFile, ".intern.sl"), first, last, 0,
        "no free grid found in memeory (at position " + std::to_string(kGridTableLimit) + ")");
  if (computeAspect)
    aspectIndex = CreateGrid(
        grids::kSlopeAspect.Name(), DerivedGridFileName(demFile, ".intern.ex"), first, last, 0,
        "no free grid left (at position " + std::to_string(kGridTableLimit) + ")\n");
  *diagnostics_ << "calculating the lokal topography (aspect, slope ...).. " << kEndEntry;

  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  const GridMatrix slope = (*gridTable)[slopeIndex].grid;
  const GridMatrix aspect = (*gridTable)[aspectIndex].grid;
  // Nodata marks a cell as not yet derived, and the gap filling below depends on that mark.
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols; ++c) {
      if (computeSlope) slope[r][c] = nodata;
      if (computeAspect) aspect[r][c] = nodata;
    }
  // Process 0 holds the whole elevation model. The gap filling runs through the grid in
  // sequence (a filled cell feeds the next), which a band alone cannot repeat, so the
  // whole grid is derived here and handed to the bands.
  if (mpiRank == 0) {
    const GridMatrix dem = (*gridTable)[2].grid;
    const double cs = geometry.cellsize;
#pragma omp parallel for schedule(dynamic, 1)
    // Edge rows and columns lack one of the four direct neighbours. They are left out here and get
    // their values from the gap filling.
    for (int r = 2; r <= nrows - 1; ++r) {
      for (int c = 2; c <= ncols - 1; ++c) {
        const double north = dem[r - 1][c];
        const double south = dem[r + 1][c];
        const double west = dem[r][c - 1];
        const double east = dem[r][c + 1];
        if (north == nodata || south == nodata || west == nodata || east == nodata) continue;
        const SlopeAndAspect sa = ComputeSlopeAndAspect(north, south, west, east, cs);
        if (computeSlope) slope[r][c] = sa.slope;
        if (computeAspect) aspect[r][c] = sa.aspect;
      }
    }
    // Two passes: a gap next to a gap gets a value once its neighbour has one.
    for (int pass = 0; pass < 2; ++pass)
      for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
          // Cells without an elevation stay nodata, so the filling does not spread beyond the
          // elevation model.
          if (dem[r][c] == nodata) continue;
          if (computeAspect && aspect[r][c] == nodata) {
            double values[8];
            const int count = ValidNeighbours(r, c, aspect, values);
            // Aspects are angles and need a circular mean: the plain mean of 350 and 10 degrees
            // would be 180, the opposite of the true direction 0.
            if (count > 0) aspect[r][c] = CircularMeanDegrees(values, count);
          }
          // The mean is stored in the grid at once, so the cells visited next already count it as
          // a neighbour.
          if (computeSlope && slope[r][c] == nodata) MeanOfValidNeighbours(r, c, slope);
        }
  }
  if (computeSlope) {
    // The scatter has to come before the halo exchange, because the halo rows are filled from the
    // rows their owners have just received.
    ScatterGrid(slopeIndex, nullptr);
    ExchangeGridHalo(slopeIndex, nullptr);
  }
  if (computeAspect) {
    ScatterGrid(aspectIndex, nullptr);
    ExchangeGridHalo(aspectIndex, nullptr);
  }
  if (computeSlope) WriteOnce(slopeIndex);
  if (computeAspect) WriteOnce(aspectIndex);
}

// ---- ice and firn ----

void Configuration::check_ice_firn_grid() {
  const int index = FindGrid(grids::kIceFirn.Name(), true);
  // Only a missing grid leads to a message, and the run goes on without it.
  if (index > 0) return;
  int position = gridTable->FirstFreeIndex(1);
  // When the table has no free entry the index is 0, and the message then names the table limit as
  // the position.
  if (position == 0) position = kGridTableLimit;
  *diagnostics_ << "INFO: ice-grid not found in memory (at position " << position << ")"
                << kEndEntry;
}

}  // namespace hydmo
