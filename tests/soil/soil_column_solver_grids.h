// The grids of a plain soil column (no ponding, drains, rivers or glaciers) that the
// column solve reads or writes, stacks apart. The solver's tests and its benchmark both
// build their runs from this list, so the header needs nothing of the test framework.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace hydmo::test {

inline const std::vector<std::string>& PlainColumnGridNames() {
  static const std::vector<std::string> names = {"soil_types",
                                                 "precipitation",
                                                 "potential_evaporation",
                                                 "pot_transpiration0",
                                                 "pot_transpiration1",
                                                 "real_transpiration0",
                                                 "real_transpiration1",
                                                 "landuse1",
                                                 "vegetation_coverage_degree1",
                                                 "root_depth1",
                                                 "real_evaporation",
                                                 "groundwater_distance",
                                                 "groundwater_level",
                                                 "Theta_in_GWLEVEL",
                                                 "baseflow",
                                                 "directflow",
                                                 "interflow",
                                                 "groundwater_recharge",
                                                 "Percolation",
                                                 "Capillar_Uprise",
                                                 "infiltration_excess",
                                                 "total_infiltration",
                                                 "macropore_infiltration",
                                                 "SB_1_grid",
                                                 "MeanThetaInRootZone",
                                                 "SB_2_grid",
                                                 "ROOTgrid"};
  return names;
}

// "[heat_transfer]" of the given method with the shortest and longest heat sub-step (s):
// the section's usual constants, n-factors 1, outputs without write codes.
inline std::string HeatTransferSection(int method, double longest = 1800, double shortest = 60) {
  std::ostringstream h;
  h << "[heat_transfer]\n1\n" << method << "\n0\n0\n";
  h << "12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n1940\n2090\n334000\n1000\n"
       "1.22\n0.5\n"
    << shortest << "\n"
    << longest << "\n1\n1\n";
  h << "temp_point.txt\ntemper.stat 0\ntemper.stack\n0\nthaw.asc\n0\nse.stack\n0\n";
  return h.str();
}

}  // namespace hydmo::test
