// Flow-time zones of the surface routing: every cell's water that reached a river and its
// interflow are booked into the zone of its flow time; each step the zones move one on
// towards the outlet, and what zone 1 releases passes a linear storage per sub-basin into
// the total runoff that the channel routing takes.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "config/land_use_table.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/mpi_services.h"
#include "core/platform.h"
#include "core/tracer_definition.h"
#include "core/zone_statistic.h"
#include "lateral/surface_routing_model.h"

namespace hydmo {

// Sub-basins count from 1 and entry 0 is unused. An index outside the table gives 0, as does every
// index before the set-up and after FreeTracers, when the table is empty.
int SurfaceRoutingModel::FlowTimeZoneCount(int subbasin) const {
  if (subbasin < 1 || subbasin >= static_cast<int>(flowTimeZoneCount_.size())) return 0;
  return flowTimeZoneCount_[static_cast<std::size_t>(subbasin)];
}

namespace {

// The soil model has refused travel times beyond the longest; their zones count its time
// steps, of a minute at least. A zone beyond is refused before the zones are made.
const int kLongestZone = LongestFlowTimeZone(1);

}  // namespace

// Returns 0 for a flow time that cannot be used and neither reports nor throws, so that the
// threads of RegisterSubStep can call it. FlowTimeZoneOfCell turns that 0 into the end of the run.
int SurfaceRoutingModel::CheckedFlowTimeZone(int r, int c) const {
  if (flowTimes_ == nullptr) return 1;
  const double v = flowTimes_[r][c];
  // The soil model has turned the travel times into zones, a missing time or a time of 0
  // into zone 1.
  if (v == geometry.nodata_value) return 1;
  // The range is tested before the conversion below, because converting a NaN or a number too
  // large for int is undefined in C++.
  if (!std::isfinite(v) || v > kLongestZone) return 0;
  // Fractions are cut off and small values raised to the first zone: 3.7 gives zone 3, 0.4 gives
  // zone 1.
  return v < 1 ? 1 : static_cast<int>(v);
}

int SurfaceRoutingModel::FlowTimeZoneOfCell(int r, int c) const {
  const int zone = CheckedFlowTimeZone(r, c);
  if (zone > 0) return zone;
  const int entry = FindGrid(grids::kFlowTimes, false);
  // From here on the flow-time grid exists, since without one the zone would have been 1 and the
  // method would have returned.
  const double v = flowTimes_[r][c];
  if (diagnostics_) {
    DiagnosticsStream& d = *diagnostics_;
    d << "FATAL: in flow-travel-time grid " << (*gridTable)[entry].fileName
      << ": the flow-time zone " << v << " of the cell in row " << r << ", column " << c;
    if (std::isfinite(v))
      d << " lies beyond zone " << kLongestZone << ", the longest travel time to a sub-basin's "
        << "outlet (" << kLongestTravelTimeDays << " days) at the shortest time step (1 minute)";
    else
      d << " is not a whole number of time steps";
    d << kEndEntry;
  }
  ThrowExitCode(exit_codes::kFlowTimesNodata);
}

// Exceptions from the steps below end here as a code in error, so the caller must look at error.
// The zones are made first, then the tracer grids, then the runoff tables with row 0 for the water
// and a row for each tracer.
void SurfaceRoutingModel::SetupTracers(int& error, int count, TracerDefinition* definitions,
                                       ZoneStatisticsRegistry* registry, int registryCapacity) {
  error = 0;
  if (!IsActive()) return;
  SubModel::SetupTracers(error, count, definitions, registry, registryCapacity);
  // A failure of the base class leaves the zones and tables unallocated, the state in which
  // ReadState and WriteState do nothing.
  if (error != 0) return;
  try {
    ComputeFlowTimeZones();
    SetUpTracerGrids();
    const int tracers = std::max(tracerCount, 0);
    for (SubbasinRunoffTable* table : {&totalRunoff_, &directRelease_, &interflowRelease_,
                                       &directRunoffOutflow_, &interflowOutflow_})
      table->Allocate(tracers, subbasins_.count);
  } catch (const ExitCode& e) {
    error = e.code;
  } catch (...) {
    error = exit_codes::kConstructorException;
  }
}

// Undoes SetupTracers, with the base class last. The grids go first, because the loop needs the
// indices and pointers that are cleared after it.
void SurfaceRoutingModel::FreeTracers() {
  for (std::size_t t = 1; t < ownStorageConcentrationIndex_.size(); ++t) {
    const int index = ownStorageConcentrationIndex_[t];
    // Index 0 marks a concentration grid that belongs to another model; its pointer is dropped
    // below but its memory is left alone.
    if (index <= 0) continue;
    const GridTableEntry& entry = (*gridTable)[index];
    // The row range comes from the table entry, so the matrix is freed before the entry is
    // unregistered.
    FreeMatrix(storageConcentration_[t], entry.firstRow, entry.lastRow, 1, geometry.ncols);
    UnregisterGrid(index);
  }
  ownStorageConcentrationIndex_.clear();
  directConcentration_.clear();
  interflowConcentration_.clear();
  storageConcentration_.clear();
  subStepDecay_.clear();
  siltingUpStorage_ = true;
  for (SubbasinRunoffTable* table : {&totalRunoff_, &directRelease_, &interflowRelease_,
                                     &directRunoffOutflow_, &interflowOutflow_})
    table->Free();
  directRunoffTimeZones_.Clear();
  interflowTimeZones_.Clear();
  flowTimeZoneCount_.clear();
  SubModel::FreeTracers();
}

// Goes over the cells twice: the first pass finds each sub-basin's highest zone, which sizes the
// registers, and the second adds the cells' weights into them. Without a flow-time grid each
// sub-basin has a single zone.
void SurfaceRoutingModel::ComputeFlowTimeZones() {
  const int n = subbasins_.count;
  const int tracers = std::max(tracerCount, 0);
  if (diagnostics_) *diagnostics_ << "looking for longest flow travel time" << kEndEntry;
  std::vector<int> zones(static_cast<std::size_t>(n) + 1, 0);
  if (flowTimes_ == nullptr) {
    std::fill(zones.begin() + 1, zones.end(), 1);
  } else {
    for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
      const RowColumnRange range = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
      for (int c = range.first; c <= range.last; ++c) {
        if (!IsOwnCell(r, c)) continue;
        const int s = SubbasinIndexAt(r, c);
        if (s < 1) continue;
        int& z = zones[static_cast<std::size_t>(s)];
        // Cells in zones 2, 5 and 3 give their sub-basin 5 zones. A flow time that cannot be used
        // ends the run here, before anything is allocated.
        z = std::max(z, FlowTimeZoneOfCell(r, c));
      }
    }
  }
  if (MpiRunning() && mpiSize > 1) {
    MPI_Barrier(MPI_COMM_WORLD);
    // Starts at entry 1 because entry 0 is no sub-basin. After the maximum every process has the
    // same zone counts, also for sub-basins it has no cells in, so the registers have the same
    // shape everywhere.
    MPI_Allreduce(MPI_IN_PLACE, zones.data() + 1, n, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    MPI_Barrier(MPI_COMM_WORLD);
  }
  if (diagnostics_) *diagnostics_ << "done and reduced to rank 0" << kEndEntry;
  flowTimeZoneCount_ = zones;

  // Too many zones can show in two ways, as memory that is refused or as a length that a container
  // cannot hold; both are reported as a memory error.
  try {
    directRunoffTimeZones_.Allocate(tracers, zones);
    interflowTimeZones_.Allocate(tracers, zones);
  } catch (const std::bad_alloc&) {
    ReportMemoryError(1);
  } catch (const std::length_error&) {
    ReportMemoryError(1);
  }

  if (flowTimes_ == nullptr) {
    // Index 0 is the water and the tracers follow from 1. The one zone takes the whole sub-basin,
    // hence a share of 1.
    for (int t = 0; t <= tracers; ++t)
      for (int s = 1; s <= n; ++s) {
        directRunoffTimeZones_.Zones(t, s)[1].share = 1;
        interflowTimeZones_.Zones(t, s)[1].share = 1;
      }
    if (mpiRank == 0) {
      ScopedFile log(std::fopen(kRunLogName, "a"));
      if (log == nullptr) {
        if (diagnostics_)
          *diagnostics_ << "WARNING: log-file " << kRunLogName << " could not be opened"
                        << kEndEntry;
      } else {
        std::fputs("flow time distribution will not be calculated (no flow time grid provided)\n",
                   log.get());
      }
    }
    return;
  }

  // The cells' weights per zone, over every process.
  const GridMatrix area = geometry.RelCellArea;
  std::string dots;
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    dots += '.';
    const RowColumnRange range = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
    for (int c = range.first; c <= range.last; ++c) {
      if (!IsOwnCell(r, c)) continue;
      const int s = SubbasinIndexAt(r, c);
      if (s < 1) continue;
      // The zone lies within the register because the first pass took its maximum over these same
      // cells.
      FlowTimeZoneRecord& zone = directRunoffTimeZones_.Zones(0, s)[FlowTimeZoneOfCell(r, c)];
      const double w = area != nullptr ? area[r][c] : 1;
      // Both sums get the same weight but serve differently: WriteFlowTimeDistribution turns the
      // count into shares and then clears it, while it leaves the weight sum as it is.
      zone.weightCount += w;
      zone.weightSum += w;
    }
  }
  if (diagnostics_) *diagnostics_ << dots << kEndEntry;
  // Has to come before the distribution is written, because that step divides by the weights of
  // the whole sub-basin and this process has added just its own cells so far.
  ShareFlowTimeZoneWeights(directRunoffTimeZones_, interflowTimeZones_,
                           MpiRunning() && mpiSize > 1);
  WriteFlowTimeDistribution();
  for (FlowTimeZoneRegister* reg : {&directRunoffTimeZones_, &interflowTimeZones_})
    SetStartWeights(*reg, n, mpiRank == 0);
}

// Does more than write: it also sets the share and number of each zone, for the water and all
// tracers and in both registers. So every process must run it, though only process 0 has the log
// open.
void SurfaceRoutingModel::WriteFlowTimeDistribution() {
  const std::string flowTimesFile = (*gridTable)[FindGrid(grids::kFlowTimes, false)].fileName;
  ScopedFile log;
  if (mpiRank == 0) {
    log.reset(std::fopen(kRunLogName, "a"));
    if (log == nullptr) {
      if (diagnostics_)
        *diagnostics_ << "WARNING:warning: error opening log-file " << kRunLogName << kEndEntry;
    } else {
      std::fputs("Flow time distribution:\n", log.get());
    }
  }
  const int tracers = directRunoffTimeZones_.TracerCount();
  for (int s = 1; s <= subbasins_.count; ++s) {
    const int zoneCount = directRunoffTimeZones_.ZoneCount(s);
    const int code = static_cast<int>(subbasins_.records[s].zoneCode);
    if (log) std::fprintf(log.get(), "TG\t%4d\t(%3d\tZonen):", code, zoneCount);
    FlowTimeZoneRecord* water = directRunoffTimeZones_.Zones(0, s);
    double cells = 0;
    for (int z = 1; z <= zoneCount; ++z) cells += water[z].weightCount;
    // A total weight of 0 would make the shares below a division by zero, so a sub-basin without
    // weighted cells ends the run.
    if (zoneCount < 1 || cells == 0) {
      if (log) std::fputc('\n', log.get());
      if (diagnostics_) {
        *diagnostics_ << "FATAL: all cells in " << flowTimesFile << ", subbasin " << code
                      << " are NODATA!" << kEndEntry;
      }
      ThrowExitCode(exit_codes::kFlowTimesNodata);
    }
    // The shares of the water's zones for every tracer; the water's counts are cleared.
    for (int z = 1; z <= zoneCount; ++z) {
      // Weights of 30, 50 and 20 give the shares 0.3, 0.5 and 0.2. The total was summed
      // beforehand, so clearing the counts inside this loop does not change it.
      const double share = water[z].weightCount / cells;
      for (int t = 0; t <= tracers; ++t) {
        FlowTimeZoneRecord& direct = directRunoffTimeZones_.Zones(t, s)[z];
        FlowTimeZoneRecord& inter = interflowTimeZones_.Zones(t, s)[z];
        direct.share = inter.share = share;
        direct.zoneNumber = inter.zoneNumber = z;
      }
      if (log) std::fprintf(log.get(), "\t%5.3f", share);
      // Written as a negation so that a share that is no number is refused as well.
      if (z == 1 && !(share > 0)) {
        if (log) std::fputc('\n', log.get());
        if (diagnostics_) {
          *diagnostics_ << "FATAL: in flow-travel-time grid: the first time zone of subbasin "
                        << code << " has no cells!" << kEndEntry;
        }
        ThrowExitCode(exit_codes::kFlowTimeFirstZoneEmpty);
      }
      water[z].weightCount = 0;
    }
    if (log) std::fputc('\n', log.get());
  }
}

// Concentrations of direct runoff and interflow must exist as grids already. That of the surface
// storage is taken from the grid table if it is there and otherwise made, registered and owned
// here.
void SurfaceRoutingModel::SetUpTracerGrids() {
  const int tracers = std::max(tracerCount, 0);
  directConcentration_.assign(static_cast<std::size_t>(tracers) + 1, nullptr);
  interflowConcentration_.assign(static_cast<std::size_t>(tracers) + 1, nullptr);
  storageConcentration_.assign(static_cast<std::size_t>(tracers) + 1, nullptr);
  ownStorageConcentrationIndex_.assign(static_cast<std::size_t>(tracers) + 1, 0);
  // A factor of 1 means no decay; entry 0, which is no tracer, keeps it.
  subStepDecay_.assign(static_cast<std::size_t>(tracers) + 1, 1.0);
  siltingUpStorage_ = true;
  if (tracers == 0) return;
  // The decay is applied by sub-step, so the time step is divided: 60 with 4 sub-steps gives 15. A
  // sub-step count of 0 is taken as 1 to avoid dividing by zero.
  for (int t = 1; t <= tracers; ++t)
    subStepDecay_[static_cast<std::size_t>(t)] =
        tracerDefinitions[t].DecayFactorPerStep(timeStep / std::max(substepCount, 1));
  int index = NextFreeGridIndex(1);
  const int nrows = geometry.nrows;
  // One row of each neighbour is kept beside the own rows: own rows 11 to 20 of 40 give 10 to 21.
  // At the upper and lower edge of the grid there is no such row.
  const int first = geometry.FirstOwnRow > 1 ? geometry.FirstOwnRow - 1 : geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow < nrows ? geometry.LastOwnRow + 1 : geometry.LastOwnRow;
  for (int t = 1; t <= tracers; ++t) {
    const auto i = static_cast<std::size_t>(t);
    directConcentration_[i] = RequireGridMatrix(grids::kDirectRunoffConcentration.Member(t));
    interflowConcentration_[i] = RequireGridMatrix(grids::kInterflowConcentration.Member(t));
    // The silting-up model's, or kept here under its name.
    const std::string name = NameOf(grids::kStoredConcentration.Member(t, "SiltingUpModel"));
    const int existing = FindGrid(name, false);
    // The grid is borrowed. Its entry in ownStorageConcentrationIndex_ stays 0, which keeps
    // FreeTracers from freeing it and FinishTimeStep from writing it.
    if (existing > 0) {
      storageConcentration_[i] = (*gridTable)[existing].grid;
      continue;
    }
    // Without the silting-up model the surface storage's concentration is kept here.
    GridMatrix grid = matrix(first, last, 1, geometry.ncols, nrows);
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= geometry.ncols; ++c)
        grid[r][c] = IsOwnCell(r, c) ? 0.0 : geometry.nodata_value;
    // Looked up again for each tracer, since registering the previous grid has taken the index
    // found before.
    index = NextFreeGridIndex(index);
    RegisterGrid(index, name, grid, nullptr, 1, name, tracerDefinitions[t].gridcode, first, last);
    // Follows the registration because the exchange is given the grid's index. It fills the
    // neighbours' rows, which the loop above set to nodata.
    ExchangeGridHalo(index, grid);
    storageConcentration_[i] = grid;
    ownStorageConcentrationIndex_[i] = index;
    siltingUpStorage_ = false;
  }
}

void SurfaceRoutingModel::StartTimeStep(const ModelDate& date) {
  BeginTimeStep(date);
  if (!IsActive()) return;
  GetSubbasinRunoff();  // the zones and arrays come with the tracer set-up
  for (ZoneStatistic* statistic : statistics_) statistic->BeginStep();
  for (int t = 1; t <= tracerCount; ++t) tracerStates[t].statistics->BeginStep();
  // The zones move before the step's first booking. Water booked into zone 3 in step 1 is in zone
  // 2 in step 2 and in zone 1 in step 3, and is released at the end of step 3; water booked into
  // zone 1 leaves in the same step.
  for (FlowTimeZoneRegister* reg : {&directRunoffTimeZones_, &interflowTimeZones_})
    for (int t = 0; t <= reg->TracerCount(); ++t)
      for (int s = 1; s <= reg->SubbasinCount(); ++s)
        ShiftFlowTimeZones(reg->Zones(t, s), reg->ZoneCount(s));
}

// Runs once for each sub-step, between StartTimeStep and FinishTimeStep. It leaves the zones
// themselves alone and collects the bookings in the two sums, which ReduceOutletZones brings into
// the registers.
void SurfaceRoutingModel::RegisterSubStep() {
  const int N = substepCount;
  const int tracers = tracerCount;
  const GridMatrix area = geometry.RelCellArea;
  ZoneStatistic* storage = statistics_[kStorage];
  // The zone records are keyed by their place in their register (every tracer's).
  FlowTimeZoneRecord* const directRecords = directRunoffTimeZones_.Records().data();
  FlowTimeZoneRecord* const interRecords = interflowTimeZones_.Records().data();
  ZoneSums& directSums = directZoneSums_;
  ZoneSums& interSums = interflowZoneSums_;
  // A negative key count marks sums that have no size yet. They are sized here, before the
  // parallel loop, because the threads share them; the highest key is the number of records less
  // one.
  if (directSums.Keys() < 0) {
    directSums.Resize(static_cast<int>(directRunoffTimeZones_.Records().size()) - 1);
    interSums.Resize(static_cast<int>(interflowTimeZones_.Records().size()) - 1);
  }
  // An exception must not leave an OpenMP parallel region. The threads therefore note a cell
  // without a usable zone, and the call after the loop finds the same fault again and throws.
  CellFailure failure;
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  // The cells on the threads: a cell changes its own grid cells and adds to exact sums,
  // which the end of the step rounds once: the same bits for any number of threads and
  // processes.
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = first; r <= last; ++r) {
    const RowColumnRange range = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
    for (int c = range.first; c <= range.last; ++c) {
      if (!IsOwnCell(r, c)) continue;
      // Hands the sub-step's stored concentration over and empties it for the next one. This
      // stands before the test for a sub-basin, so own cells outside all sub-basins are treated
      // too.
      for (int t = 1; t <= tracers; ++t) {
        double& stored = tracerStates[t].storedConcentration[r][c];
        storageConcentration_[static_cast<std::size_t>(t)][r][c] = stored;
        stored = 0;
      }
      const bool river = IsRiverCell(r, c);
      const double dq = directflow_[r][c];
      const double iq = interflow_[r][c];
      // The tracer mass that reached the river becomes the concentration of its water.
      if (river)
        for (int t = 1; t <= tracers; ++t) {
          double& cd = directConcentration_[static_cast<std::size_t>(t)][r][c];
          // A mass of 6 in a runoff of 2 becomes a concentration of 3. Without runoff it is set to
          // 0, so no mass is left standing as a concentration.
          cd = dq > 0 ? cd / dq : 0;
        }
      const int s = SubbasinIndexAt(r, c);
      if (s < 1) continue;
      storage->AddCellValue(r, c, s, surfaceStorage_[r][c], 1);
      const int zone = CheckedFlowTimeZone(r, c);
      if (zone == 0) {
        // Reported after the loop, the first cell in row order.
        RecordFailure(failure, exit_codes::kFlowTimesNodata, r, c, {});
        continue;
      }
      // Keeps the index inside the sub-basin's zones, since a higher one would book into records
      // that are not its own.
      const int g = std::min(zone, directRunoffTimeZones_.ZoneCount(s));
      const double w = area != nullptr ? area[r][c] : 1;
      // The key is the record's distance from the start of its register, so it is unique over
      // tracers, sub-basins and zones. It holds as long as the register is not allocated anew.
      auto key = [](const FlowTimeZoneRecord* zones, const FlowTimeZoneRecord* records) {
        return static_cast<int>(zones - records);
      };
      // Amounts of a sub-step, booked N times over: the zones hold per-step amounts.
      // Sums in the order weight count, runoff, weight sum.
      directSums.Add(key(directRunoffTimeZones_.Zones(0, s) + g, directRecords), 1,
                     river ? dq * w * N : 0, w);
      // Interflow is booked from every cell of a sub-basin, while direct runoff counts only where
      // it has reached a river. With iq 0.5, w 1 and N 4 the zone gets 2.
      interSums.Add(key(interflowTimeZones_.Zones(0, s) + g, interRecords), 1, iq * w * N, w);
      // For a tracer the weight is the cell's water, not its area alone, so a cell without runoff
      // adds no weight to the tracer's zone.
      for (int t = 1; t <= tracers; ++t) {
        const auto i = static_cast<std::size_t>(t);
        const bool evaporating = tracerDefinitions[t].evaporating == 1;
        const double cd = directConcentration_[i][r][c];
        const double ci = interflowConcentration_[i][r][c];
        directSums.Add(key(directRunoffTimeZones_.Zones(t, s) + g, directRecords), dq,
                       river ? N * w * cd * (evaporating ? dq : 1) : 0, dq * w);
        interSums.Add(key(interflowTimeZones_.Zones(t, s) + g, interRecords), iq,
                      w * ci * (evaporating ? iq : 1), iq * w);
      }
    }
  }
  // The FATAL entry of the first cell without a zone, as the cell alone would give it.
  if (failure.code != 0) FlowTimeZoneOfCell(failure.row, failure.column);
}

// Must run after the last sub-step and before ConcentrateRunoff, which reads zone 1 on process 0
// and would otherwise miss the step's bookings.
void SurfaceRoutingModel::ReduceOutletZones() {
  // The step's bookings of every process, added exactly, on process 0.
  BookStepSums(directRunoffTimeZones_, directZoneSums_);
  BookStepSums(interflowTimeZones_, interflowZoneSums_);
}

// Arrays handed in from outside take precedence over the own table. ConcentrateRunoff writes the
// releases through this pointer, so such arrays need row 0 for the water and a row for each
// tracer, with sub-basins from 1.
SubbasinRunoffArrays SurfaceRoutingModel::DirectRelease() const {
  return directReleaseInput_ != nullptr ? directReleaseInput_ : directRelease_.Rows();
}

SubbasinRunoffArrays SurfaceRoutingModel::InterflowRelease() const {
  return interflowReleaseInput_ != nullptr ? interflowReleaseInput_ : interflowRelease_.Rows();
}

// Turns the release of zone 1 into the outflow of each sub-basin's two linear storages and adds
// the baseflow. Tracer rows hold concentrations of the outflow; mixing them into the total is left
// to MixTracerRunoff.
void SurfaceRoutingModel::ConcentrateRunoff() {
  const int tracers = directRunoffTimeZones_.TracerCount();
  const double* kd = inputs_.directRunoffStorageConstants;
  const double* ki = inputs_.interflowStorageConstants;
  SubbasinRunoffArrays baseflow = inputs_.baseflow;
  // Tested before the other processes return, so that missing input ends the run on all of them
  // and not on process 0 alone.
  if (kd == nullptr || ki == nullptr || baseflow == nullptr) {
    if (diagnostics_) {
      *diagnostics_ << "FATAL: " << moduleName_
                    << ": the soil model's baseflow and storage constants were not handed over "
                       "(programmers error!)"
                    << kEndEntry;
    }
    ThrowExitCode(exit_codes::kRunoffArraysMissing);
  }
  // The bookings of all processes are gathered on process 0, so the outflows and the total are
  // computed there alone.
  if (mpiRank != 0) return;
  ZoneRecord* records[5];
  for (int i = 0; i < 5; ++i) records[i] = statisticRecords_[i].data();
  // Weight and value both carry the relative area, so value sum over weight sum gives the value
  // back: 3 on an area of 0.25 is stored as 0.75 and 0.25. The record is overwritten, not added
  // to.
  auto setRecord = [](ZoneRecord& record, double value) {
    record.weightSum = record.areaSum = record.relativeArea;
    record.valueSum = value * record.relativeArea;
  };
  // Released from zone 1, then through the sub-basin's linear storage.
  auto concentrate = [&](FlowTimeZoneRegister& zones, SubbasinRunoffArrays released,
                         SubbasinRunoffTable& outflow, double storageConstant, int s) {
    const FlowTimeZoneRecord& water = zones.Zones(0, s)[1];
    released[0][s] = ReleasedRunoff(water);
    for (int t = 1; t <= tracers; ++t) released[t][s] = ReleasedRunoff(zones.Zones(t, s)[1]);
    const double e = LinearStorageRecession(timeStep, storageConstant, false);
    // Held back in a variable because the tracers' mixing below needs the storage's outflow of the
    // previous step as well as the new one.
    const double next = LinearStorageOutflow(released[0][s], outflow[0][s], e);
    for (int t = 1; t <= tracers; ++t)
      outflow[t][s] = StorageOutflowConcentration(released[0][s], released[t][s], outflow[0][s],
                                                  outflow[t][s], e, next);
    // Stored last: set any earlier, the tracer loop would take the new outflow for the old one.
    outflow[0][s] = next;
  };
  for (int s = 1; s <= subbasins_.count; ++s) {
    concentrate(directRunoffTimeZones_, DirectRelease(), directRunoffOutflow_, kd[s], s);
    setRecord(records[kDirectRunoff][s], directRunoffOutflow_[0][s]);
    concentrate(interflowTimeZones_, InterflowRelease(), interflowOutflow_, ki[s], s);
    setRecord(records[kInterflow][s], interflowOutflow_[0][s]);
    // Needs both outflows of this step, so it follows the two calls of concentrate for the
    // sub-basin.
    double& total = totalRunoff_[0][s];
    total = directRunoffOutflow_[0][s] + interflowOutflow_[0][s] + baseflow[0][s];
    setRecord(records[kBaseflow][s], baseflow[0][s]);
    setRecord(records[kTotalRunoff][s], total);
  }
}

// Weights each source's concentration with its water. It relies on the outflows of the current
// step, so ConcentrateRunoff has to come first.
void SurfaceRoutingModel::MixTracerRunoff() {
  if (mpiRank != 0) return;
  SubbasinRunoffArrays baseflow = inputs_.baseflow;
  for (int t = 1; t <= tracerCount; ++t) {
    ZoneRecord* records = tracerStates[t].zoneRecords;
    for (int s = 1; s <= subbasins_.count; ++s) {
      const double qb = baseflow[0][s];
      const double qi = interflowOutflow_[0][s];
      const double qd = directRunoffOutflow_[0][s];
      const double sum = qb + qi + qd;
      double& c = totalRunoff_[t][s];
      // Baseflow 2 at concentration 1, interflow 1 at 4 and direct runoff 1 at 10 give (2 + 4 +
      // 10) / 4 = 4. Without any runoff the concentration is 0 instead of a division by zero.
      c = sum > 0 ? (qb * baseflow[t][s] + qi * interflowOutflow_[t][s] +
                     qd * directRunoffOutflow_[t][s]) /
                        sum
                  : 0;
      // These records are added to, unlike those of the runoff, and each sub-basin counts with
      // weight 1 whatever its area.
      records[s].valueSum += c;
      records[s].weightSum += 1;
      records[s].areaSum += 1;
    }
  }
}

void SurfaceRoutingModel::FinishTimeStep(const ModelDate& date) {
  if (!IsActive()) return;
  GetSubbasinRunoff();
  currentDate = date;
  const auto [minute, hour, day, month, year] = date;
  // The order is fixed: gather the bookings, route them, close the runoff statistics, then mix the
  // tracers. Each step reads what the one before has left, and the tracers' statistics are closed
  // only after the mixing has filled their records.
  ReduceOutletZones();
  ConcentrateRunoff();
  for (Statistic which : {kDirectRunoff, kInterflow, kTotalRunoff, kBaseflow, kStorage})
    statistics_[which]->FinishStep(year, month, day, hour, minute, 1);
  MixTracerRunoff();
  for (int t = 1; t <= tracerCount; ++t) {
    tracerStates[t].statistics->FinishStep(year, month, day, hour, minute, 1);
    // Only grids made here are written; for a borrowed grid the index is 0.
    const int index = ownStorageConcentrationIndex_[static_cast<std::size_t>(t)];
    if (index > 0) WriteGridOutputs(index, 1, false);
  }
  for (OwnGrid which : {kVelocity, kFluxes}) {
    // The grid and its stack share the file name; the stack waits for the grid and is the
    // file a later run reads.
    WriteGridOutputs(own_[which].index, 1, false);
    WriteStackOutputs(own_[which].index);
  }
}

}  // namespace hydmo
