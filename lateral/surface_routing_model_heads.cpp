// The implicit water-surface flow (flow-path method 6): in every routing step the head
// (the water-surface elevation) diffuses over the four faces of every cell, with face
// conductances from the water depth and the land use's Strickler value, solved by sweeps
// over the cells whose row plus column is even and then over the odd ones. River cells
// hold their head at the terrain; the water that flows into them in a step is handed to
// their direct runoff. Tracers go with the water.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/mpi_services.h"
#include "core/tracer_definition.h"
#include "lateral/surface_routing_model.h"

namespace hydmo {

namespace {

constexpr double kMillimetresPerMetre = 1000;
constexpr unsigned char kClassBits = 0x0f;
constexpr unsigned char kOwnBit = 0x10;
constexpr int kDumpValues = 59;           // doubles of a dump file
constexpr double kBeyondTheGrid = -9999;  // dump value of a neighbour beyond the grid
// Row and column offsets of the faces N, E, S, W.
constexpr int kFaceRow[kHeadFaces] = {-1, 0, 1, 0};
constexpr int kFaceColumn[kHeadFaces] = {0, 1, 0, -1};

// What flows into a cell through face f (m³/s) from its flux levels, positive towards the
// east and the south.
double FaceInflow(const double* q, int face) {
  const double flux = q[FaceLevel(face)];
  return face == kFaceNorth || face == kFaceWest ? flux : -flux;
}

}  // namespace

// ---- cells ----

void SurfaceRoutingModel::PrepareHeadCells() {
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  const int first = std::max(geometry.FirstOwnRow - 1, 1);
  const int last = std::min(geometry.LastOwnRow + 1, nrows);
  headCellsFirstRow_ = first;
  headCellsStride_ = ncols + 2;
  headCells_.assign(
      static_cast<std::size_t>(last - first + 1) * static_cast<std::size_t>(headCellsStride_), 0);
  long held = 0;
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : held)
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      if (zoneGrid[r][c] == nodata ||
          (mpiRegions != nullptr && mpiRegions[r] != nullptr && mpiRegions[r][c] == nodata))
        continue;
      HeadCellClass kind = HeadCellClass::kLand;
      const double depth = riverDepth_[r][c];
      const double width = riverWidth_[r][c];
      if (depth != nodata && width != nodata)
        kind = depth > 0 && width > 0 ? HeadCellClass::kRiver : HeadCellClass::kHeld;
      const bool own = r >= geometry.FirstOwnRow && r <= geometry.LastOwnRow && IsOwnCell(r, c);
      if (own && kind == HeadCellClass::kHeld) ++held;
      headCells_[static_cast<std::size_t>(r - first) * static_cast<std::size_t>(headCellsStride_) +
                 static_cast<std::size_t>(c)] =
          static_cast<unsigned char>(static_cast<unsigned char>(kind) | (own ? kOwnBit : 0));
    }
  }
  riverCells_.clear();
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (IsOwnHeadCell(r, c) && HeadClassAt(r, c) == HeadCellClass::kRiver)
        riverCells_.push_back({r, c});
  if (heldCellsReported_) return;
  heldCellsReported_ = true;
  if (MpiRunning() && mpiSize > 1)
    MPI_Allreduce(MPI_IN_PLACE, &held, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  if (held > 0 && mpiRank == 0 && diagnostics_ != nullptr) {
    *diagnostics_ << "WARNING: " << moduleName_ << ": " << held
                  << " cells hold values in \"river_depth\" and \"river_width\" of which one is 0 "
                     "or less; flow-path method 6 neither moves their water nor lets water pass "
                     "them (nodata in the river grids marks land)"
                  << kEndEntry;
  }
}

unsigned char SurfaceRoutingModel::HeadCellByte(int r, int c) const {
  return headCells_[static_cast<std::size_t>(r - headCellsFirstRow_) *
                        static_cast<std::size_t>(headCellsStride_) +
                    static_cast<std::size_t>(c)];
}

HeadCellClass SurfaceRoutingModel::HeadClassAt(int r, int c) const {
  return static_cast<HeadCellClass>(HeadCellByte(r, c) & kClassBits);
}

bool SurfaceRoutingModel::IsOwnHeadCell(int r, int c) const {
  return (HeadCellByte(r, c) & kOwnBit) != 0;
}

double SurfaceRoutingModel::CellSizeXAt(int r, int c) const {
  return cellSizeX_ != nullptr ? cellSizeX_[r][c] : geometry.cellsize;
}

double SurfaceRoutingModel::CellSizeYAt(int r, int c) const {
  return cellSizeY_ != nullptr ? cellSizeY_[r][c] : geometry.cellsize;
}

HeadCell SurfaceRoutingModel::HeadCellAt(int r, int c) const {
  return HeadCell{HeadClassAt(r, c), own_[kHead].grid[r][c], elevation_[r][c],
                  own_[kManningCoeff].grid[r][c]};
}

// A neighbour counts when it has zone data; with the switch 3 only within the zone.
bool SurfaceRoutingModel::FaceExists(int r, int c, int rr, int cc) const {
  if (rr < 1 || rr > geometry.nrows || cc < 1 || cc > geometry.ncols) return false;
  if (HeadClassAt(rr, cc) == HeadCellClass::kOutside) return false;
  return moduleSwitch != 3 || zoneGrid[rr][cc] == zoneGrid[r][c];
}

HeadStencil SurfaceRoutingModel::HeadStencilOf(int r, int c, double dt) const {
  const GridMatrix head = own_[kHead].grid;
  const GridMatrix east = own_[kRoughnessX].grid;
  const GridMatrix south = own_[kRoughnessY].grid;
  HeadStencil s;
  s.head = head[r][c];
  s.oldHead = own_[kHeadOld].grid[r][c];
  s.terrain = elevation_[r][c];
  s.dx = CellSizeXAt(r, c);
  s.dy = CellSizeYAt(r, c);
  s.dt = dt;
  for (int f = 0; f < kHeadFaces; ++f) {
    const int rr = r + kFaceRow[f];
    const int cc = c + kFaceColumn[f];
    HeadNeighbour& n = s.neighbour[f];
    n.inGrid = rr >= 1 && rr <= geometry.nrows && cc >= 1 && cc <= geometry.ncols;
    if (!n.inGrid) continue;
    n.river = HeadClassAt(rr, cc) == HeadCellClass::kRiver;
    n.head = head[rr][cc];
    n.terrain = elevation_[rr][cc];
  }
  // Beyond the northern and western border the cell's own south and east faces stand in.
  const bool north = r > 1;
  const bool west = c > 1;
  const double kN = north ? south[r - 1][c] : south[r][c];
  const double kE = east[r][c];
  const double kS = south[r][c];
  const double kW = west ? east[r][c - 1] : east[r][c];
  if (kN != 0)
    s.coefficient[kFaceNorth] =
        north ? FaceCoefficient(kN, CellSizeXAt(r - 1, c), s.dx, CellSizeYAt(r - 1, c), s.dy)
              : kN * (s.dx / s.dy);
  if (kE != 0)
    s.coefficient[kFaceEast] =
        FaceCoefficient(kE, s.dy, CellSizeYAt(r, c + 1), s.dx, CellSizeXAt(r, c + 1));
  if (kS != 0)
    s.coefficient[kFaceSouth] =
        FaceCoefficient(kS, s.dx, CellSizeXAt(r + 1, c), s.dy, CellSizeYAt(r + 1, c));
  if (kW != 0)
    s.coefficient[kFaceWest] =
        west ? FaceCoefficient(kW, CellSizeYAt(r, c - 1), s.dy, CellSizeXAt(r, c - 1), s.dx)
             : kW * (s.dy / s.dx);
  return s;
}

// Whether any of the four faces of a cell has conductance (the grid's border has none).
bool SurfaceRoutingModel::HasConductingFace(int r, int c) const {
  const GridMatrix east = own_[kRoughnessX].grid;
  const GridMatrix south = own_[kRoughnessY].grid;
  return (r > 1 && south[r - 1][c] > 0) || east[r][c] > 0 || south[r][c] > 0 ||
         (c > 1 && east[r][c - 1] > 0);
}

// ---- face conductances ----

void SurfaceRoutingModel::ComputeFaceConductances() {
  ComputeFaceConductanceRows();
  if (!MpiRunning() || mpiSize < 2) return;
  ExchangeGridHalo(own_[kRoughnessX].index, own_[kRoughnessX].grid);
  ExchangeGridHalo(own_[kRoughnessY].index, own_[kRoughnessY].grid);
}

void SurfaceRoutingModel::ComputeFaceConductanceRows() {
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  GridMatrix east = own_[kRoughnessX].grid;
  GridMatrix south = own_[kRoughnessY].grid;
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      if (!IsOwnHeadCell(r, c)) {
        east[r][c] = south[r][c] = 0;
        continue;
      }
      const HeadCell self = HeadCellAt(r, c);
      east[r][c] =
          c < ncols && FaceExists(r, c, r, c + 1) ? FaceConductance(self, HeadCellAt(r, c + 1)) : 0;
      south[r][c] =
          r < nrows && FaceExists(r, c, r + 1, c) ? FaceConductance(self, HeadCellAt(r + 1, c)) : 0;
    }
  }
}

// ---- head iteration ----

void SurfaceRoutingModel::ExchangeHeadHalo() {
  if (!MpiRunning() || mpiSize < 2) return;
  ExchangeGridHalo(own_[kHead].index, own_[kHead].grid);
}

double SurfaceRoutingModel::IterateHeads(double dt, int iteration) {
  // The cells of one half have their four neighbours in the other half, so a sweep
  // reads no head that it writes: the same heads for any threads and processes.
  ExchangeHeadHalo();
  const double even = IterateHeadRows(dt, iteration, 0);
  ExchangeHeadHalo();
  const double odd = IterateHeadRows(dt, iteration, 1);
  return std::max(even, odd);
}

double SurfaceRoutingModel::IterateHeadRows(double dt, int iteration, int parity) {
  GridMatrix head = own_[kHead].grid;
  GridMatrix oldHead = own_[kHeadOld].grid;
  double largest = 0;
#pragma omp parallel for schedule(dynamic, 1) reduction(max : largest)
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    const RowColumnRange range = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
    int first = range.first;
    if (((r + first) & 1) != parity) ++first;
    for (int c = first; c <= range.last; c += 2) {
      const unsigned char cell = HeadCellByte(r, c);
      if ((cell & kOwnBit) == 0) continue;
      const auto kind = static_cast<HeadCellClass>(cell & kClassBits);
      if (kind == HeadCellClass::kRiver) {
        head[r][c] = oldHead[r][c] = elevation_[r][c];
        continue;
      }
      if (kind != HeadCellClass::kLand) continue;
      const double current = head[r][c];
      // A cell without a conducting face keeps its head.
      if (!HasConductingFace(r, c)) {
        if (!std::isfinite(current)) {
          const HeadStencil s = HeadStencilOf(r, c, dt);
          HeadUpdate kept;
          kept.head = current;
          ReportNonFiniteHead(r, c, iteration, s, kept);
        }
        continue;
      }
      const HeadStencil s = HeadStencilOf(r, c, dt);
      const HeadUpdate u = UpdateHead(s);
      if (!std::isfinite(u.head)) {
        ReportNonFiniteHead(r, c, iteration, s, u);
        continue;
      }
      largest = std::max(largest, std::abs(u.head - current));
      head[r][c] = u.head;
    }
  }
  return largest;
}

// Dump mode writes the cell's dump file while the limit allows (counting and testing
// are one step, so the limit holds for any threads); the run ends after the sweep.
void SurfaceRoutingModel::ReportNonFiniteHead(int r, int c, int iteration, const HeadStencil& s,
                                              const HeadUpdate& u) {
  const DumpSettings& dump = inputs_.dump;
  if (dump.dump) {
    long event = 0;
#pragma omp atomic capture
    event = headDumpEvents_++;
    if (dump.maxDumpFiles == 0 || event < dump.maxDumpFiles) {
      std::ostringstream text;
      text << "NaN or Inf found for HEAD[" << r << "][" << c << "] (value: " << u.head
           << ") in rank " << mpiRank << "\nwriting dump file...\n";
#pragma omp critical(hydmo_surface_routing_dump)
      {
        std::fputs(text.str().c_str(), stdout);
        std::fflush(stdout);
      }
      WriteHeadDump(r, c, iteration, s, u);
    }
    if (dump.closeAfterDump) {
#pragma omp atomic write
      headStop_ = 1;
    }
  }
  std::ostringstream message;
  message << "FATAL: " << moduleName_ << ": the water-surface elevation of the cell in row " << r
          << ", column " << c << " is not a finite number (" << u.head << " m) in iteration "
          << iteration << " of the head solution; its head was " << s.head
          << " m, at the step's start " << s.oldHead << " m, its terrain " << s.terrain << " m";
  RecordFailure(headFailure_, exit_codes::kTableEntry, r, c, message.str());
}

std::string SurfaceRoutingModel::HeadDumpFileName(int r, int c, int iteration) const {
  const ModelDate& d = currentDate;
  char date[48];
  std::snprintf(date, sizeof date, "%d%02d%02d%02d", d.year, d.month, d.day, d.hour);
  return "surfrout_dump_row_" + std::to_string(r) + "_col_" + std::to_string(c) + "_iteration_" +
         std::to_string(iteration) + "_" + date + ".dmp";
}

void SurfaceRoutingModel::WriteHeadDump(int r, int c, int iteration, const HeadStencil& s,
                                        const HeadUpdate& u) const {
  // Slot k of the file is v[k]; the slots the layout leaves open hold 0.
  double v[kDumpValues + 1] = {};
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  // The cell, then N, E, S, W.
  const int rows[5] = {r, r - 1, r, r + 1, r};
  const int columns[5] = {c, c, c + 1, c, c - 1};
  const auto at = [&](GridMatrix g, int i) {
    const int rr = rows[i];
    const int cc = columns[i];
    if (rr < 1 || rr > nrows || cc < 1 || cc > ncols) return kBeyondTheGrid;
    return g[rr][cc];
  };
  v[1] = s.dt;
  for (int i = 0; i < 4; ++i) v[2 + i] = at(elevation_, i);
  for (int i = 0; i < 5; ++i) {
    v[6 + i] = at(elevation_, i);
    v[11 + i] = at(own_[kRoughnessX].grid, i);
    v[16 + i] = at(own_[kRoughnessY].grid, i);
    v[21 + i] = at(riverDepth_, i);
    v[26 + i] = at(riverWidth_, i);
    v[31 + i] = at(own_[kHead].grid, i);
  }
  v[31] = s.head;
  v[36] = u.head;
  for (int f = 0; f < kHeadFaces; ++f) {
    v[38 + f] = u.adjusted[f];
    v[43 + f] = s.coefficient[f];
    v[48 + f] = u.products[f];
  }
  v[52] = s.dx;
  v[53] = s.dy;
  v[54] = s.head;
  v[55] = u.sumCoefficients;
  v[56] = u.sumProducts;
  v[57] = u.diagonal;
  const std::string name = HeadDumpFileName(r, c, iteration);
  std::FILE* file = std::fopen(name.c_str(), "wb");
  const bool written =
      file != nullptr && std::fwrite(v + 1, sizeof(double), kDumpValues, file) == kDumpValues;
  const bool closed = file != nullptr && std::fclose(file) == 0;
  if ((!written || !closed) && diagnostics_ != nullptr) {
#pragma omp critical(hydmo_surface_routing_dump)
    *diagnostics_ << "WARNING: " << moduleName_ << ": could not write the dump file " << name
                  << kEndEntry;
  }
}

void SurfaceRoutingModel::FailOnHeads(bool stop) {
  if (stop) {
    if (diagnostics_ != nullptr) {
      *diagnostics_ << "FATAL: \n\n -------- command line option -closeAfterDump active! "
                       "---------------------------------------------\n\n"
                    << " a dumpfile has been written and Hydmo aborts now.\n"
                    << "-------------------------------------------------------------\n\n"
                    << kEndEntry;
    }
    ThrowExitCode(exit_codes::kCloseAfterDump);
  }
  ThrowFailure(headFailure_);
  // Another process met the head that is no number; this one ends as well.
  if (diagnostics_ != nullptr) {
    *diagnostics_ << "FATAL: " << moduleName_
                  << ": a water-surface elevation of another process is not a finite number"
                  << kEndEntry;
  }
  ThrowExitCode(exit_codes::kTableEntry);
}

void SurfaceRoutingModel::RunImplicitStep(double dt) {
  ComputeFaceConductances();
  const SurfaceFlowSettings& settings = parameters_.flow;
  headFailure_ = CellFailure{};
  headStop_ = 0;
  int iteration = 0;
  double change = 0;
  do {
    ++iteration;
    // Largest change, a head that is no number, the stop after a dump: over all processes,
    // so that every process makes the same iterations and ends together.
    double state[3] = {IterateHeads(dt, iteration), headFailure_.code != 0 ? 1.0 : 0.0,
                       headStop_ != 0 ? 1.0 : 0.0};
    if (MpiRunning() && mpiSize > 1)
      MPI_Allreduce(MPI_IN_PLACE, state, 3, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    lastHeadIterations_ = iteration;
    if (state[1] > 0 || state[2] > 0) FailOnHeads(state[2] > 0);
    change = state[0];
  } while (iteration < settings.velocitySteps && change > settings.velocityTolerance);
  lastHeadChange_ = change;
  headIterationTotal_ += iteration;
  ExchangeHeadHalo();
  ComputeHeadFluxes();
}

// ---- face fluxes ----

void SurfaceRoutingModel::ComputeHeadFluxes() {
  ComputeHeadGradientRows();
  if (MpiRunning() && mpiSize > 1) {
    ExchangeStackHalo(own_[kFluxes].index, own_[kFluxes].stack, 9);
    ExchangeStackHalo(own_[kVelocity].index, own_[kVelocity].stack, 9);
  }
  CollectNeighbourFluxRows();
}

void SurfaceRoutingModel::ComputeHeadGradientRows() {
  StackMatrix fluxes = own_[kFluxes].stack;
  StackMatrix velocity = own_[kVelocity].stack;
  GridMatrix meanFlux = own_[kFluxes].grid;
  GridMatrix meanVelocity = own_[kVelocity].grid;
  constexpr double kAnyStep = 1;  // s; the flows of solved heads do not depend on it
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    const RowColumnRange range = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
    for (int c = range.first; c <= range.last; ++c) {
      if (!IsOwnHeadCell(r, c) || HeadClassAt(r, c) != HeadCellClass::kLand) continue;
      double* q = fluxes[r][c];
      double* v = velocity[r][c];
      std::fill(q, q + 9, 0.0);
      std::fill(v, v + 9, 0.0);
      if (HasConductingFace(r, c)) {
        const FaceFlows flows = ComputeFaceFlows(HeadStencilOf(r, c, kAnyStep));
        for (int f = 0; f < kHeadFaces; ++f) {
          q[FaceLevel(f)] = flows.flux[f];
          v[FaceLevel(f)] = flows.velocity[f];
        }
        q[0] = MeanFlowMagnitude(flows.flux);
        v[0] = MeanFlowMagnitude(flows.velocity);
      }
      meanFlux[r][c] = q[0];
      meanVelocity[r][c] = v[0];
    }
  }
}

void SurfaceRoutingModel::CollectNeighbourFluxRows() {
  const double nodata = geometry.nodata_value;
  StackMatrix fluxes = own_[kFluxes].stack;
  StackMatrix velocity = own_[kVelocity].stack;
  GridMatrix meanFlux = own_[kFluxes].grid;
  GridMatrix meanVelocity = own_[kVelocity].grid;
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    const RowColumnRange range = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
    for (int c = range.first; c <= range.last; ++c) {
      if (!IsOwnHeadCell(r, c)) continue;
      const HeadCellClass kind = HeadClassAt(r, c);
      if (kind != HeadCellClass::kRiver && kind != HeadCellClass::kHeld) continue;
      double* q = fluxes[r][c];
      double* v = velocity[r][c];
      std::fill(q, q + 9, 0.0);
      std::fill(v, v + 9, 0.0);
      double faceFlux[kHeadFaces] = {};
      double faceVelocity[kHeadFaces] = {};
      // Each face takes what the land cell across it computed for the same face; faces
      // towards river-grid cells carry nothing, both heads being held.
      for (int f = 0; f < kHeadFaces; ++f) {
        const int rr = r + kFaceRow[f];
        const int cc = c + kFaceColumn[f];
        if (rr < 1 || rr > geometry.nrows || cc < 1 || cc > geometry.ncols) continue;
        if (HeadClassAt(rr, cc) != HeadCellClass::kLand) continue;
        const int opposite = FaceLevel((f + 2) % kHeadFaces);
        const double across = fluxes[rr][cc][opposite];
        faceFlux[f] = across == nodata ? 0 : across;
        faceVelocity[f] = velocity[rr][cc][opposite] == nodata ? 0 : velocity[rr][cc][opposite];
      }
      for (int f = 0; f < kHeadFaces; ++f) {
        q[FaceLevel(f)] = faceFlux[f];
        v[FaceLevel(f)] = faceVelocity[f];
      }
      q[0] = MeanFlowMagnitude(faceFlux);
      v[0] = MeanFlowMagnitude(faceVelocity);
      meanFlux[r][c] = q[0];
      meanVelocity[r][c] = v[0];
    }
  }
}

// ---- the hand-over to the rivers ----

void SurfaceRoutingModel::HandOverToRivers(double dt) {
  const int n = subbasins_.count;
  const int tracers = tracerCount;
  const std::size_t block = static_cast<std::size_t>(n) + 1;
  const std::size_t width = 1 + static_cast<std::size_t>(tracers);
  // Per sub-basin the water that flowed into its river cells (m³), then its river cells
  // and the sum of their mean fluxes, then per tracer the mass that came with the water.
  riverRecords_.assign((1 + width) * block, ZoneRecord{});
  riverInflow_.assign(riverCells_.size() * width, 0.0);
  ExchangeStorageConcentrations();
  const StackMatrix fluxes = own_[kFluxes].stack;
  // The sums are exact until every process has added its cells: the same bits for any
  // number of processes.
  ZoneSums& sums = riverSums_;
  if (sums.Keys() != static_cast<int>(riverRecords_.size()) - 1)
    sums.Resize(static_cast<int>(riverRecords_.size()) - 1);
  for (std::size_t i = 0; i < riverCells_.size(); ++i) {
    const auto [r, c] = riverCells_[i];
    const double* q = fluxes[r][c];
    double* own = riverInflow_.data() + i * width;
    for (int f = 0; f < kHeadFaces; ++f) {
      const int rr = r + kFaceRow[f];
      const int cc = c + kFaceColumn[f];
      const double volume = FaceInflow(q, f) * dt;
      if (volume == 0 || rr < 1 || rr > geometry.nrows || cc < 1 || cc > geometry.ncols) continue;
      own[0] += volume;
      for (int t = 1; t <= tracers; ++t)
        own[t] += volume * tracerStates[t].storedConcentration[rr][cc];
    }
    const int s = SubbasinIndexAt(r, c);
    if (s < 1) continue;
    sums.Add(s, 0, own[0], 0);
    sums.Add(static_cast<int>(block) + s, 1, std::abs(q[0]), 0);
    for (std::size_t t = 1; t < width; ++t)
      sums.Add(static_cast<int>((1 + t) * block) + s, 0, own[t], 0);
  }
  sums.AddTo(riverRecords_.data(), SumScope::kEveryProcess);
}

void SurfaceRoutingModel::FinishImplicitStepRows(double dt) {
  const int tracers = tracerCount;
  GridMatrix head = own_[kHead].grid;
  GridMatrix oldHead = own_[kHeadOld].grid;
  const StackMatrix fluxes = own_[kFluxes].stack;
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    const RowColumnRange range = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
    for (int c = range.first; c <= range.last; ++c) {
      if (!IsOwnHeadCell(r, c)) continue;
      const double z = elevation_[r][c];
      if (HeadClassAt(r, c) == HeadCellClass::kRiver) {
        head[r][c] = oldHead[r][c] = z;
        surfaceStorage_[r][c] = 0;
        continue;
      }
      directflow_[r][c] = 0;
      double h = head[r][c];
      const bool moving = HeadClassAt(r, c) == HeadCellClass::kLand && HasConductingFace(r, c);
      const double* q = fluxes[r][c];
      const double area = CellSizeXAt(r, c) * CellSizeYAt(r, c);
      // The face flows move the water: what a cell loses its neighbours and the rivers
      // gain, to round-off, however closely the iteration converged.
      if (moving) h = oldHead[r][c] + (q[1] - q[5] + q[7] - q[3]) * dt / area;
      h = std::max(h, z);
      const double before = surfaceStorage_[r][c];
      const double after = std::max((h - z) * kMillimetresPerMetre, 0.0);
      head[r][c] = oldHead[r][c] = h;
      surfaceStorage_[r][c] = after;
      // Tracers go with the water, at the concentration of the cell it leaves.
      for (int t = 1; t <= tracers; ++t) {
        const GridMatrix stored = tracerStates[t].storedConcentration;
        const double own = stored[r][c];
        double mass = own * before;
        for (int f = 0; moving && f < kHeadFaces; ++f) {
          const double in = FaceInflow(q, f) * dt / area * kMillimetresPerMetre;  // mm
          const int rr = r + kFaceRow[f];
          const int cc = c + kFaceColumn[f];
          const bool upwind = in > 0 && rr >= 1 && rr <= geometry.nrows && cc >= 1 &&
                              cc <= geometry.ncols && HeadClassAt(rr, cc) == HeadCellClass::kLand;
          if (in != 0) mass += in * (upwind ? stored[rr][cc] : own);
        }
        tracerStates[t].fluxConcentration[r][c] = after > 0 ? std::max(mass, 0.0) / after : 0;
      }
    }
  }
  if (tracers > 0) {
#pragma omp parallel for schedule(dynamic, 1)
    for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
      const RowColumnRange range = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
      for (int c = range.first; c <= range.last; ++c) {
        if (!IsOwnHeadCell(r, c) || HeadClassAt(r, c) == HeadCellClass::kRiver) continue;
        for (int t = 1; t <= tracers; ++t)
          tracerStates[t].storedConcentration[r][c] = tracerStates[t].fluxConcentration[r][c];
      }
    }
  }
  // The river cells of a sub-basin share the water that flowed into them, and its tracer
  // mass, by their mean flux (equally when none has one); a river cell outside the
  // sub-basins keeps its own.
  const int n = subbasins_.count;
  const std::size_t block = static_cast<std::size_t>(n) + 1;
  const std::size_t width = 1 + static_cast<std::size_t>(tracers);
  const ZoneRecord* pooled = riverRecords_.data();
  const ZoneRecord* rivers = riverRecords_.data() + block;
  for (std::size_t i = 0; i < riverCells_.size(); ++i) {
    const auto [r, c] = riverCells_[i];
    const double* own = riverInflow_.data() + i * width;
    const int s = SubbasinIndexAt(r, c);
    const auto j = static_cast<std::size_t>(s);
    double share = 1;
    if (s >= 1) {
      const double total = rivers[j].valueSum;
      share = total > 0 ? std::abs(fluxes[r][c][0]) / total : 1 / rivers[j].weightSum;
    }
    const double perArea = kMillimetresPerMetre / (CellSizeXAt(r, c) * CellSizeYAt(r, c));
    directflow_[r][c] += (s >= 1 ? pooled[j].valueSum * share : own[0]) * perArea;
    for (std::size_t t = 1; t < width; ++t) {
      const double mass = s >= 1 ? pooled[(1 + t) * block + j].valueSum * share : own[t];
      directConcentration_[t][r][c] += mass * perArea;
    }
  }
}

}  // namespace hydmo
