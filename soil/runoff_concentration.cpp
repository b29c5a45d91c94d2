#include "soil/runoff_concentration.h"

#include <limits>

namespace hydmo {

void SubbasinParameterTable::Resize(int subbasinCount) {
  const auto n = static_cast<std::size_t>(subbasinCount) + 1;
  for (std::vector<double>* v :
       {&code, &directRunoffStorageConstant, &interflowStorageConstant, &channelNetworkDensity,
        &inverseBaseflowRecession, &maxBaseflow, &snowRunoffFraction})
    v->assign(n, 0.0);
}

double StorageConstantMinutes(double hours) {
  constexpr double kShortestHours = 0.001;  // a storage constant of 3.6 s
  return hours >= kShortestHours ? hours * 60 : kShortestHours * 60;
}

double InverseBaseflowRecession(double value) {
  if (value < 0 || value != value) return 0;
  if (value == 0) return std::numeric_limits<double>::infinity();
  return 1 / value;
}

}  // namespace hydmo
