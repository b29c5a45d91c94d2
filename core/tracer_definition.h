// TracerDefinition: one solute that the sub-models carry with the water. The
// configuration reads the definitions ([substance_transport], config/tracer_setup.h);
// the sub-model base sets up each sub-model's grids and statistics from them, so the
// record lives here, below both.
#pragma once

#include <string>

namespace hydmo {

class TracerDefinition {
 public:
  // exp(-ln 2 / 1440 / half_time * minutes) for a radioactive tracer, else 1.
  double DecayFactorPerStep(double stepMinutes) const;

  std::string name;  // 3 characters, lower case, padded with '_'
  int radioactive = 0;
  int evaporating = 0;
  double min_conc = 0;
  double max_conc = 0;
  double half_time = -9999;  // days
  double gwini = 0;
  double soilini = 0;
  std::string path;     // directory prefix of the tracer's files
  std::string statext;  // extension of its statistics files (first 3 characters used)
  std::string gridext;  // extension of its grid files (first 3 characters used)
  int statcode = 0;
  int gridcode = 0;
};

}  // namespace hydmo
