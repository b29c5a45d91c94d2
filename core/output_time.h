// Wall time this process spends on its outputs: the grids and stacks of the write codes
// (accumulation, gathering and files) and the rows of zone statistics appended to their
// files. The benchmarks report it as the output share of a step.
#pragma once

namespace hydmo {

// Seconds counted since the process started.
double OutputSeconds();

// Counts the wall time of its scope; a scope inside another one counts once. Main thread
// only (outputs are written outside parallel loops).
class OutputTime {
 public:
  OutputTime();
  ~OutputTime();
  OutputTime(const OutputTime&) = delete;
  OutputTime& operator=(const OutputTime&) = delete;

 private:
  double start_ = 0;
  bool outermost_ = false;
};

}  // namespace hydmo
