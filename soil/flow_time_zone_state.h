// The flow-time zones and linear storages of every tracer and sub-basin as the storage
// content file holds them: the soil model's block "[unsatzon_model]" and the surface
// routing's section "[SurfaceRoutingModel]" carry the same lines, from the tracer lines to
// the number of processes.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/storage_content_file.h"
#include "soil/runoff_concentration.h"

namespace hydmo {

// What the own cells of one process book into the water's zones of every sub-basin at
// every step: per zone the weights of the cells (one per cell and booking) and of their
// relative areas whose flow time falls into that zone or a later one (the runoff still on
// its way was booked by those of the earlier steps). A file written by a process of the
// same rows holds no more in a zone.
class FlowTimeZoneCoverage {
 public:
  // Zero for the zones of the register's sub-basins.
  void Reset(const FlowTimeZoneRegister& zones);
  // A cell of relative area area whose flow time falls into zone of subbasin.
  void AddCell(int subbasin, int zone, double area);
  // From the cells per zone to the cells of the zone and the later ones, each booked
  // bookings times in a step (once per sub-step).
  void Accumulate(int bookings);
  double Cells(int subbasin, int zone) const { return cells_[Index(subbasin, zone)]; }
  double Area(int subbasin, int zone) const { return area_[Index(subbasin, zone)]; }

 private:
  std::size_t Index(int subbasin, int zone) const {
    return offsets_[static_cast<std::size_t>(subbasin)] + static_cast<std::size_t>(zone);
  }
  std::vector<int> zoneCounts_;
  std::vector<std::size_t> offsets_;
  std::vector<double> cells_;
  std::vector<double> area_;
};

// The registers and storages of one sub-model: "zoneFZT_QD", "zoneFZT_QI", "QDd", "QIi".
struct FlowTimeZoneState {
  FlowTimeZoneRegister* direct = nullptr;
  FlowTimeZoneRegister* interflow = nullptr;
  SubbasinRunoffArrays directOutflow = nullptr;
  SubbasinRunoffArrays interflowOutflow = nullptr;
};

// How a reader ends the run and checks the ranges of what it reads.
struct StateReadFailures {
  using Mismatch = StateMismatch;
  using Refuse = StateRefusal;
  // A stored value that is not this run's: what, value of the run, value in the file.
  // Must not return (71).
  Mismatch mismatch;
  // A stored value no state can hold: what, its text, why. Must not return (71).
  Refuse refuse;
  // The ranges of the stored values with the round-off rule (required).
  StoredValueCheck* values = nullptr;
  // For a file without the line of the number of processes (written before it existed),
  // what can be compared of the rows it covers: the cells of this process's own rows
  // (null on process 0, whose zones hold sums over every process), and the storage
  // content file of the first process this run does not have (empty: not looked for),
  // which must not exist.
  const FlowTimeZoneCoverage* coverage = nullptr;
  std::string fileOfNextProcess;
  // A file with the line of the number of processes holds the runoff on its way of every
  // process when it is process 0's (the zones are gathered there after every step) and
  // none when it is another's: it continues on any number of processes when the section
  // holds nothing else of a process's own cells.
  bool anyProcessCount = false;
};

// The sections of the soil model and the surface routing are read line by line, each line
// whole (ExpectWholeNumber and RefuseSurplusValues of core/storage_content_file.h): a line
// holds exactly the values of its item before its comment, so that a value inserted or
// appended is refused instead of moving the values on or being dropped.
//
// The next line: one whole number that must be current (label), nothing more.
void ReadExpectedLine(StateSectionLines& lines, int current, const std::string& label,
                      const StateReadFailures& fail);

// For every tracer 0..T and sub-basin 1..n: the tracer line, the sub-basin line with its
// number of zones, both registers of its zones, the storages; then the number of
// processes. 17 significant digits, so that every value reads back to the same double.
void WriteFlowTimeZoneState(StateSectionWriter& out, const FlowTimeZoneState& state,
                            int processCount);

// Reads what WriteFlowTimeZoneState wrote (also with fewer digits) into the registers and
// storages, from the line after lines' current one on; the tracers, sub-basins and zone
// counts must be this run's. Every number is decimal; weights, runoff sums and storages
// are not negative, the water's runoff at most state_bounds::kWaterMm per cell, a zone's
// share within 0..1. The number of processes must be this run's unless
// fail.anyProcessCount. A file whose line after the storages holds no such number (a blank
// line, the next section, the end of the file) was written before that line existed: what
// it covers is compared as fail.coverage and fail.fileOfNextProcess say, and a line that
// is not blank is handed on to the next reader. Returns the number of processes of the
// file, 0 for a file without that line.
int ReadFlowTimeZoneState(StateSectionLines& lines, const FlowTimeZoneState& state,
                          int processCount, const StateReadFailures& fail);

}  // namespace hydmo
