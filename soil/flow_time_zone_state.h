// The flow-time zones and linear storages of every tracer and sub-basin as the storage
// content file holds them: the soil model's block "[unsatzon_model]" and the surface
// routing's section "[SurfaceRoutingModel]" carry the same lines, from the tracer lines to
// the number of processes.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "soil/runoff_concentration.h"

namespace hydmo {

class StateSectionWriter;

// The registers and storages of one sub-model: "zoneFZT_QD", "zoneFZT_QI", "QDd", "QIi".
struct FlowTimeZoneState {
  FlowTimeZoneRegister* direct = nullptr;
  FlowTimeZoneRegister* interflow = nullptr;
  SubbasinRunoffArrays directOutflow = nullptr;
  SubbasinRunoffArrays interflowOutflow = nullptr;
};

// How a reader ends the run; neither returns (both end with 71).
struct StateReadFailures {
  // A stored value that is not this run's: what, value of the run, value in the file.
  std::function<void(const std::string&, const std::string&, const std::string&)> mismatch;
  // A stored value no state can hold: what, its text, why.
  std::function<void(const std::string&, const std::string&, const char*)> refuse;
};

// Reads a whole number that must be current; another number or none goes to mismatch
// (label, value of the run, value in the file), which must not return.
void ReadExpectedNumber(std::FILE* file, int current, const std::string& label,
                        const std::function<void(const std::string&, const std::string&,
                                                 const std::string&)>& mismatch);

// For every tracer 0..T and sub-basin 1..n: the tracer line, the sub-basin line with its
// number of zones, both registers of its zones, the storages; then the number of
// processes. 17 significant digits, so that every value reads back to the same double.
void WriteFlowTimeZoneState(StateSectionWriter& out, const FlowTimeZoneState& state,
                            int processCount);

// Reads what WriteFlowTimeZoneState wrote (also with fewer digits) into the registers and
// storages; the tracers, sub-basins and zone counts must be this run's. A file that ends
// before the line of the number of processes was written before that line existed.
void ReadFlowTimeZoneState(std::FILE* file, const FlowTimeZoneState& state, int processCount,
                           const StateReadFailures& fail);

}  // namespace hydmo
