// The reporter of the processes other than 0 in a benchmark under mpiexec: they run the
// same iterations (the collective calls need them) without printing.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

namespace hydmo::bench {

class SilentReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>&) override {}
};

}  // namespace hydmo::bench
