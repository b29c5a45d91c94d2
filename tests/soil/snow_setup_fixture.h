// The snow layers' sections of a soil model's control file.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "unsaturated_zone_fixture.h"

namespace hydmo::test {

// The 29 lines of a switched-on "[LayeredSnowModel]"; the stacks write nothing.
inline std::map<int, std::string> SnowLines() {
  std::map<int, std::string> l;
  l[1] = "1  switch";
  l[2] = "2  method";
  l[3] = "400  first density";
  l[4] = "550  second density";
  l[5] = "-1.5  fresh snow offset";
  l[6] = "0.3  drainage density";
  l[7] = "0.05  holding capacity";
  l[8] = "0.5  SE snow";
  l[9] = "0.9  SE soil";
  const char* names[] = {"swes.stack",     "swel.stack",     "tsnow.stack", "thetasnow.stack",
                         "hhsnow.stack",   "hgeosnow.stack", "qsnow.stack", "thicksnow.stack",
                         "denssnow.stack", "upper.asc"};
  for (int i = 0; i < 10; ++i) {
    l[10 + 2 * i] = std::string(names[i]) + "  name";
    l[11 + 2 * i] = std::to_string(i) + "  write code";
  }
  return l;
}

// A snow type of two layers of 0.1 m (layer 0 repeats layer 1).
inline std::string SnowType(int code, int layers = 2, const std::string& extra = "") {
  return std::to_string(code) +
         " snow {\n  method = MultipleHorizons;\n  layers = " + std::to_string(layers) +
         ";\n  ksat = 1e-4;\n  theta_sat = 0.9;\n  theta_res = 0.02;\n  alpha = 10;\n"
         "  Par_n = 2;\n  thickness = 0.1;\n" +
         extra + "}\n";
}

// The grids of the other sub-models that the snow layers read, on the 8 cells of the step
// fixture: the air at air °C, the lower boundary at 2 °C, no snow and no melt.
inline std::map<std::string, std::vector<double>> SnowLayerInputs(double air) {
  return {{"temperature", std::vector<double>(8, air)},
          {"T_Lower_Boundary_Condition", std::vector<double>(8, 2)},
          {"snowstorage_solid", std::vector<double>(8, 0)},
          {"snowstorage_liquid", std::vector<double>(8, 0)},
          {"snow_storage_total", std::vector<double>(8, 0)},
          {"melt_from_snowcover", std::vector<double>(8, 0)},
          {"rain_fraction", std::vector<double>(8, 0)}};
}

// "[heat_transfer]", the snow types and "[LayeredSnowModel]" after the soil model's section.
inline std::string SnowSections(const std::map<int, std::string>& snow = SnowLines(),
                                const std::string& properties = "[LayeredSnowProperties]\n1\n" +
                                                                SnowType(1)) {
  return Section("[heat_transfer]", HeatLines()) + properties + Section("[LayeredSnowModel]", snow);
}

}  // namespace hydmo::test
