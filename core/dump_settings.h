// Dump mode of the command line ("-dumpmode[:N]", "-closeAfterDump", "-repairAfterDump"):
// the driver reads it and hands it to the soil, snow and surface-routing models, whose
// dump files record the cells whose state leaves its valid range.
#pragma once

namespace hydmo {

struct DumpSettings {
  bool dump = false;             // write dump files
  bool closeAfterDump = false;   // stop the run after a dump
  bool repairAfterDump = false;  // repair the state and go on
  int maxDumpFiles = 0;          // 0: no limit
};

}  // namespace hydmo
