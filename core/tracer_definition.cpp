/*
 * Gives the share of a radioactive tracer left after a step: half_time 1 and 1440 minutes give
 * exp(-ln 2) = 0.5.
 */
#include "core/tracer_definition.h"

#include <cmath>

namespace hydmo {

namespace {
constexpr double kLn2PerDayInMinutes = 0.00048135220864810215;  // ln 2 / 1440
}  // namespace

double TracerDefinition::DecayFactorPerStep(double stepMinutes) const {
  if (!radioactive) return 1;
  return std::exp(-kLn2PerDayInMinutes / half_time * stepMinutes);
}

}  // namespace hydmo
