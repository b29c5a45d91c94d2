// Runoff concentration of the soil model: the flow-time zones of every sub-basin, the
// set-up of what the soil model shares with rivers, groundwater and routing (the water
// part of its tracer set-up), and at the end of every step the runoff released at the
// outlets through the linear storages into the total runoff per sub-basin.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/mpi_services.h"
#include "core/platform.h"
#include "core/zone_statistic.h"
#include "soil/unsaturated_zone_model.h"

namespace hydmo {

int UnsaturatedZoneModel::SubbasinIndexAt(int r, int c) const {
  const long code = std::lround(subbasins_.zoneGrid[r][c]);
  if (code < 0 || code > subbasins_.largestCode) return 0;
  return subbasins_.codeToIndex[code];
}

void UnsaturatedZoneModel::FailTravelTimes(long count, int r, int c, double value) const {
  const int entry = FindGrid(grids::kFlowTimes, false);
  if (diagnostics_) {
    DiagnosticsStream& d = *diagnostics_;
    d << "FATAL: in flow-travel-time grid " << (*gridTable)[entry].fileName << ": ";
    if (r > 0 && std::isfinite(value) && value > kLongestTravelTimeSeconds) {
      // All its digits: a time just beyond the bound must not read as the bound.
      std::ostringstream time;
      time << std::setprecision(15) << value;
      d << "the travel time " << time.str() << " s of the cell in row " << r << ", column " << c
        << " lies beyond the longest travel time to a sub-basin's outlet, "
        << static_cast<long>(kLongestTravelTimeSeconds) << " s (" << kLongestTravelTimeDays
        << " days)";
    } else if (r > 0) {
      d << "the travel time " << value << " of the cell in row " << r << ", column " << c
        << " is not a number of seconds from 0 up";
    } else {
      d << "the travel times of " << count
        << " cells of other processes are not numbers of seconds from 0 up to "
        << static_cast<long>(kLongestTravelTimeSeconds) << " (" << kLongestTravelTimeDays
        << " days)";
    }
    d << kEndEntry;
  }
  ThrowExitCode(exit_codes::kFlowTimesNodata);
}

void UnsaturatedZoneModel::InitRunoffConcentration() {
  const int subbasinCount = subbasins_.count;
  const int tracers = std::max(tracerCount, 0);
  if (diagnostics_) *diagnostics_ << "looking for longest flow travel time" << kEndEntry;

  // Z(s): the longest flow time in steps of every sub-basin.
  std::vector<int> zones(static_cast<std::size_t>(subbasinCount) + 1, 0);
  GridMatrix flow = in_.flowTimes;
  const double nodata = geometry.nodata_value;
  long withoutTravelTime = 0;
  // The first travel time of this process that is no number of seconds or lies beyond the
  // longest, and their count.
  long invalid = 0;
  long allInvalid = 0;
  int invalidRow = 0, invalidColumn = 0;
  double invalidValue = 0;
  if (flow == nullptr) {
    std::fill(zones.begin() + 1, zones.end(), 1);
  } else {
    ForEachSubbasinCell([&](int r, int c, int s) {
      double& v = flow[r][c];
      int zone = 1;
      if (v == nodata) {
        // A cell without travel time, like a travel time of 0, arrives within its step.
        ++withoutTravelTime;
      } else {
        // Refused before the zones are made: their number follows the longest time.
        if (!(v >= 0 && v <= kLongestTravelTimeSeconds)) {
          if (invalid++ == 0) {
            invalidRow = r;
            invalidColumn = c;
            invalidValue = v;
          }
          return;
        }
        zone = FlowTimeZoneOfTravelTime(v, timeStep);
      }
      v = zone;
      zones[static_cast<std::size_t>(s)] = std::max(zones[static_cast<std::size_t>(s)], zone);
    });
  }
  if (MpiRunning()) {
    MPI_Barrier(MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, zones.data() + 1, subbasinCount, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    long counts[2] = {withoutTravelTime, invalid};
    MPI_Allreduce(MPI_IN_PLACE, counts, 2, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
    withoutTravelTime = counts[0];
    allInvalid = counts[1];
    MPI_Barrier(MPI_COMM_WORLD);
  }
  // Every process ends, so that none waits for the others.
  if (invalid > 0) FailTravelTimes(invalid, invalidRow, invalidColumn, invalidValue);
  if (allInvalid > 0) FailTravelTimes(allInvalid, 0, 0, 0);
  if (diagnostics_) *diagnostics_ << "done and reduced to rank 0" << kEndEntry;
  if (withoutTravelTime > 0 && mpiRank == 0 && diagnostics_) {
    *diagnostics_ << "WARNING: " << moduleName_ << ": " << withoutTravelTime
                  << " cells of the sub-basins have no value in \"flow_times\"; their runoff "
                     "reaches the outlet within its step (flow-time zone 1)"
                  << kEndEntry;
  }

  try {
    directRunoffTimeZones_.Allocate(tracers, zones);
    interflowTimeZones_.Allocate(tracers, zones);
  } catch (const std::bad_alloc&) {
    if (diagnostics_) {
      *diagnostics_ << "FATAL: memory allocation error in InitRunoffConcentration(): the "
                       "flow-time zones of the sub-basins do not fit into memory"
                    << kEndEntry;
    }
    ThrowExitCode(exit_codes::kByteBlock);
  }

  if (flow == nullptr) {
    for (int t = 0; t <= tracers; ++t)
      for (int s = 1; s <= subbasinCount; ++s) {
        directRunoffTimeZones_.Zones(t, s)[1].share = 1;
        interflowTimeZones_.Zones(t, s)[1].share = 1;
      }
    if (mpiRank == 0) {
      ScopedFile log(std::fopen(kRunLogName, "a+"));
      if (log == nullptr) {
        if (diagnostics_)
          *diagnostics_ << "WARNING: log file " << kRunLogName << " could not be opened"
                        << kEndEntry;
      } else {
        std::fputs(
            "flow time distribution will not be calculated since no flow time grid was "
            "provided\n",
            log.get());
      }
    }
    return;
  }

  // The cell weights per zone, over every process.
  const GridMatrix area = geometry.RelCellArea;
  ForEachSubbasinCell([&](int r, int c, int s) {
    FlowTimeZoneRecord& zone = directRunoffTimeZones_.Zones(0, s)[static_cast<int>(flow[r][c])];
    const double w = area != nullptr ? area[r][c] : 1;
    zone.weightCount += w;
    zone.weightSum += w;
  });
  // A dot per row of the band.
  const std::string dots(
      static_cast<std::size_t>(std::max(geometry.LastOwnRow - geometry.FirstOwnRow + 1, 0)), '.');
  if (diagnostics_) *diagnostics_ << dots << kEndEntry;
  ShareFlowTimeZoneWeights(directRunoffTimeZones_, interflowTimeZones_, MpiRunning());

  WriteFlowTimeDistribution((*gridTable)[FindGrid(grids::kFlowTimes, false)].fileName);
  for (FlowTimeZoneRegister* reg : {&directRunoffTimeZones_, &interflowTimeZones_})
    SetStartWeights(*reg, subbasinCount, mpiRank == 0);
}

void UnsaturatedZoneModel::WriteFlowTimeDistribution(const std::string& flowTimesFile) {
  ScopedFile log;
  if (mpiRank == 0) {
    log.reset(std::fopen(kRunLogName, "a+"));
    if (log == nullptr) {
      if (diagnostics_)
        *diagnostics_ << "WARNING: error opening log-file " << kRunLogName << kEndEntry;
    } else {
      std::fputs("flow time distribution:\n", log.get());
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
    if (zoneCount < 1 || cells == 0) {
      if (log) std::fputc('\n', log.get());
      if (diagnostics_) {
        *diagnostics_ << "FATAL: all cells in " << flowTimesFile << ", subbasin " << code
                      << " are NODATA!" << kEndEntry;
      }
      ThrowExitCode(exit_codes::kFlowTimesNodata);
    }
    // The shares of the water's zones, then (their counts cleared) 0 for every tracer.
    for (int t = 0; t <= tracers; ++t) {
      FlowTimeZoneRecord* direct = directRunoffTimeZones_.Zones(t, s);
      FlowTimeZoneRecord* inter = interflowTimeZones_.Zones(t, s);
      for (int z = 1; z <= zoneCount; ++z) {
        const double share = water[z].weightCount / cells;
        direct[z].share = inter[z].share = share;
        direct[z].zoneNumber = inter[z].zoneNumber = z;
        if (t > 0) continue;
        if (log) std::fprintf(log.get(), "\t%5.3f", share);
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
    }
    if (log) std::fputc('\n', log.get());
  }
}

void UnsaturatedZoneModel::SetupTracers(int& error, int count, TracerDefinition* definitions,
                                        ZoneStatisticsRegistry*, int) {
  error = 0;
  if (!IsActive()) return;
  CatchFailure(error, [&] {
    tracerCount = count;
    tracerDefinitions = definitions;
    CheckStoredBaseflow();
    InitRunoffConcentration();
    tracers_.clear();
    if (count > 0) {
      tracers_.resize(static_cast<std::size_t>(count) + 1);
      BindSolverGrids();
      BindGridStage(kTracerStage);
      for (int t = 1; t <= count; ++t) SetUpSoilTracer(t);
    }
    // What the columns owe the groundwater model travels with the river-link cells.
    AllocateOwedBaseflow();
    if (inputs_.groundwaterFlag != 0) SetUpRiverExchange();
    WarnOfOutputsNotWritten();
    // Every grid of the step exists from here on.
    BindSolverGrids();
    BindSoluteGrids();
    AllocateRunoffArrays();
    StartTracerConcentrations();
    StartBaseflowAndTotalRunoff();
    // The runoff in transit and in the linear storages continues from the earlier run.
    if (readGridFlag == 1) ReadState();
    if (readGridFlag == 3 && diagnostics_) {
      *diagnostics_ << "INFO: " << moduleName_
                    << ": readgrid 3 reads the soil columns only; the flow-time zones and the "
                       "linear storages of the sub-basins start empty"
                    << (inputs_.groundwaterFlag != 0
                            ? ", and the columns owe the groundwater model no baseflow"
                            : "")
                    << kEndEntry;
    }
  });
}

void UnsaturatedZoneModel::SetUpRiverExchange() {
  BindGridStage(kRiverStage);
  const NamedOutput* f = parameters_.statistics;
  AddStatistic(kStatGWIN, f[kStatGWIN], 7, "re-infiltration from rivers [mm per Zone]");
  AddStatistic(kStatGWEX, f[kStatGWEX], 7,
               "base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]");
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  CreateZoneGrid(grids::kRiverInfiltration, parameters_.grids[kGridGWIN], first, last);
  CreateZoneGrid(grids::kRiverExfiltration, parameters_.grids[kGridGWEX], first, last);
  if (tracerCount > 0) BindGridStage(kTracerGroundwaterStage);
  riverExchange_ = MakeRiverExchangeArray(subbasins_.count);
  BindGridStage(kAquiferStage);
}

void UnsaturatedZoneModel::AllocateRunoffArrays() {
  runoff_.Allocate(std::max(tracerCount, 0), subbasins_.count);
}

void UnsaturatedZoneModel::StartBaseflowAndTotalRunoff() {
  const int subbasinCount = subbasins_.count;
  const bool groundwaterModel = inputs_.groundwaterFlag != 0;
  const GridMatrix area = geometry.RelCellArea;
  GridMatrix baseflow = solverContext_.grids.baseflow;
  GridMatrix distance = solverContext_.grids.groundwaterDistance;
  const SubbasinParameterTable& p = subbasinParameters_;
  const int tracers = static_cast<int>(std::max<std::size_t>(tracers_.size(), 1)) - 1;
  // Per tracer 0..T the records of the sub-basins: water, then the baseflow-weighted soil
  // concentrations.
  const std::size_t perTracer = static_cast<std::size_t>(subbasinCount) + 1;
  std::vector<ZoneRecord> sums(perTracer * static_cast<std::size_t>(tracers + 1));
  ZoneSums cellSums;
  cellSums.Resize(static_cast<int>(sums.size()) - 1);
  ForEachSubbasinCell([&](int r, int c, int s) {
    const auto i = static_cast<std::size_t>(s);
    if (!groundwaterModel)
      baseflow[r][c] =
          BaseflowOfTableDepth(p.maxBaseflow[i], p.inverseBaseflowRecession[i], distance[r][c]);
    const double w = area != nullptr ? area[r][c] : 1;
    const double q = baseflow[r][c];
    cellSums.Add(s, 1, q * w, w);
    for (int t = 1; t <= tracers; ++t)
      cellSums.Add(t * static_cast<int>(perTracer) + s, q,
                   tracers_[static_cast<std::size_t>(t)].soilConcentration[r][c] * q * w, q * w);
  });
  // Every process starts from the mean of the whole sub-basin, whatever its share of it.
  cellSums.AddTo(sums.data(), SumScope::kEveryProcess);
  for (int t = 0; t <= tracers; ++t) {
    double* total = runoff_.totalRunoff[t];
    for (int s = 1; s <= subbasinCount; ++s) {
      const ZoneRecord& sum =
          sums[static_cast<std::size_t>(t) * perTracer + static_cast<std::size_t>(s)];
      total[s] = (t == 0 ? sum.areaSum != 0 : sum.areaSum > 0) ? sum.valueSum / sum.areaSum : 0;
    }
  }
}

void UnsaturatedZoneModel::FreeTracers() {
  FreeSoilTracers();
  SubModel::FreeTracers();
  runoff_.Free();
  riverExchange_ = {};
  directRunoffTimeZones_.Clear();
  interflowTimeZones_.Clear();
}

// ---- end of step ----

void UnsaturatedZoneModel::ReduceOutletZones() {
  // The step's bookings of every process, added exactly, on process 0.
  BookStepSums(directRunoffTimeZones_, step_.directZones);
  BookStepSums(interflowTimeZones_, step_.interflowZones);
  step_.baseflow.AddTo(statistics_[static_cast<std::size_t>(kStatQB)].records.data(),
                       SumScope::kProcessZero);
}

void UnsaturatedZoneModel::ConcentrateRunoff() {
  if (mpiRank != 0) return;
  const bool passThrough = inputs_.surfaceRoutingActive != 0;
  const SubbasinParameterTable& p = subbasinParameters_;
  auto records = [&](int slot) {
    return statistics_[static_cast<std::size_t>(slot)].records.data();
  };
  ZoneRecord* qd = records(kStatQD);
  ZoneRecord* qi = records(kStatQI);
  ZoneRecord* qb = records(kStatQB);
  ZoneRecord* qg = records(kStatQg);
  // A statistic record of a runoff: weight and area the sub-basin's share a, value · a.
  auto setRecord = [](ZoneRecord& record, double value) {
    record.weightSum = record.areaSum = record.relativeArea;
    record.valueSum = value * record.relativeArea;
  };
  // Released from zone 1, then through the sub-basin's linear storage.
  auto concentrate = [&](FlowTimeZoneRegister& zones, SubbasinRunoffTable& released,
                         SubbasinRunoffTable& outflow, double storageConstant, int s) {
    released[0][s] = ReleasedRunoff(zones.Zones(0, s)[1]);
    const double e = LinearStorageRecession(timeStep, storageConstant, passThrough);
    // The tracers mix into the storage's outflow before it takes its new value.
    for (int t = 1; t <= zones.TracerCount(); ++t) {
      released[t][s] = ReleasedRunoff(zones.Zones(t, s)[1]);
      outflow[t][s] = LinearStorageConcentration(released[0][s], released[t][s], outflow[0][s],
                                                 outflow[t][s], e);
    }
    outflow[0][s] = LinearStorageOutflow(released[0][s], outflow[0][s], e);
  };
  for (int s = 1; s <= subbasins_.count; ++s) {
    // The arrays and the zones come with the tracer set-up.
    if (!runoff_.totalRunoff.Allocated()) {
      if (diagnostics_) {
        *diagnostics_ << "FATAL: Qg[" << s
                      << "] not initialized (may be, tracer module not linked? -> programmers "
                         "error!)"
                      << kEndEntry;
      }
      ThrowExitCode(exit_codes::kRunoffArraysMissing);
    }
    const auto i = static_cast<std::size_t>(s);
    concentrate(directRunoffTimeZones_, runoff_.directRunoff, runoff_.directRunoffOutflow,
                p.directRunoffStorageConstant[i], s);
    setRecord(qd[s], runoff_.directRunoffOutflow[0][s]);
    runoff_.baseflow[0][s] = SubbasinBaseflowMean(qb[s].valueSum, qb[s].areaSum);
    setRecord(qb[s], runoff_.baseflow[0][s]);
    concentrate(interflowTimeZones_, runoff_.interflow, runoff_.interflowOutflow,
                p.interflowStorageConstant[i], s);
    setRecord(qi[s], runoff_.interflowOutflow[0][s]);
    double& total = runoff_.totalRunoff[0][s];
    // The snow model has put the glacier runoff of a glacierized sub-basin there.
    const bool glacier = i < glacierShares_.size() && glacierShares_[i].hasGlacier != 0;
    total = runoff_.directRunoffOutflow[0][s] + runoff_.interflowOutflow[0][s] +
            runoff_.baseflow[0][s] + (glacier ? total : 0);
    setRecord(qg[s], total);
  }
}

}  // namespace hydmo
