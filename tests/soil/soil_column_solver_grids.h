// The grids of a plain soil column (no ponding, drains, rivers or glaciers) that the
// column solve reads or writes, stacks apart. The solver's tests and its benchmark both
// build their runs from this list, so the header needs nothing of the test framework.
#pragma once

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

}  // namespace hydmo::test
