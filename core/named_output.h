// A file that a control-file section names for a grid or a zone statistic, with its write
// code (grids) or its statistics code (0: not written).
#pragma once

#include <string>

namespace hydmo {

struct NamedOutput {
  std::string name;
  int code = 0;
};

}  // namespace hydmo
