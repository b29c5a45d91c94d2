// A cell's real evapotranspiration within its potential: the potential of one cell as the
// evapotranspiration model splits it, served by the kernels in the order of a step (snow
// evaporation, interception, then the soil column with its ponded water, root uptake and
// soil evaporation), summed as the total "real_transpiration0" sums it. Each case is at
// most the potential the evapotranspiration model computed ("pot_transpiration0" before
// snow and interception lowered it), and equals it where water is ample and no stress
// lowers it: the column is saturated and its land use puts no stress on the roots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "soil_column_solver_fixture.h"
#include "vertical/interception_cell.h"
#include "vertical/potential_evapotranspiration.h"
#include "vertical/snow_evaporation.h"

namespace hydmo::test {
namespace {

constexpr double kTolerance = 1e-9;  // mm; the column's uptake is booked by content changes

// Hamon on a day of 20 °C with half of it light, PEC 1 and factor 1: 71.55434 · 0.5 ·
// es(20) / 293.3 with es(20) = 6.1078 · exp(17.269 · 20 / 257.3) = 23.37 hPa, 2.851 mm.
// Layer 1 holds all of it and the soil's evaporation demand is its bare share.
const double kHamon = HamonEvapotranspiration(1, 0.5, 20, 1440);
// Penman-Monteith gives the layer and the soil below it a potential each; the cell's is
// their sum, 2.5 mm. The wet leaves' own potential (interception evaporation) lies above
// the layer's transpiration, as it does with a smaller interception resistance.
constexpr double kLayer = 2;
constexpr double kSoil = 0.5;
constexpr double kWetLeaves = 3;

enum class Method { kHamon, kPenmanMonteith };

// The water on top of a cell at the start of the step, mm.
struct Waters {
  double snow = 0;
  double intercepted = 0;
  InterceptionRate rate = InterceptionRate::kPotentialTranspiration;
  double ponded = 0;
};

// What each part evaporates, mm: snow, interception, the soil column (ponded water, root
// uptake and soil evaporation).
struct Parts {
  double snow = 0;
  double interception = 0;
  double column = 0;
  double Total() const { return snow + interception + column; }
};

struct BoundCase {
  std::string name;
  Method method;
  double cover;
  Waters waters;
  Parts expected;
};
void PrintTo(const BoundCase& c, std::ostream* os) {
  *os << c.name;
}

// The cases by hand, E the Hamon potential, T and S the layer's and the soil's
// Penman-Monteith potentials, c the cover. 10 mm of a water is ample.
std::vector<BoundCase> Cases() {
  const double E = kHamon, T = kLayer, S = kSoil;
  constexpr auto kLeaves = InterceptionRate::kInterceptionEvaporation;
  struct Water {
    const char* name;
    Waters waters;
    Parts (*hamon)(double E, double c);
    Parts (*penman)(double T, double S, double c);
  };
  const Water kinds[] = {
      // The roots take c·E and the soil its bare share (1 − c)·E; with Penman-Monteith the
      // roots take the cover's share c·T of the layer's potential (the rest is not
      // demanded of the soil), the soil its own S.
      {"no_water",
       {},
       [](double E, double) {
         return Parts{0, 0, E};
       },
       [](double T, double S, double c) {
         return Parts{0, 0, c * T + S};
       }},
      // Snow meets the whole demand: the layer's, then the soil's; nothing is left.
      {"snow",
       {.snow = 10},
       [](double E, double) {
         return Parts{E, 0, 0};
       },
       [](double T, double S, double) {
         return Parts{T + S, 0, 0};
       }},
      // The wet leaves evaporate the layer's potential: with Hamon the whole cell's, so the
      // soil has nothing left; with Penman-Monteith the soil still evaporates its own.
      {"intercepted",
       {.intercepted = 10},
       [](double E, double) {
         return Parts{0, E, 0};
       },
       [](double T, double S, double) {
         return Parts{0, T, S};
       }},
      // Units digit 2: the wet leaves' own potential, E with Hamon, 3 mm with
      // Penman-Monteith, but no more than the layer's T.
      {"intercepted_own_rate",
       {.intercepted = 10, .rate = kLeaves},
       [](double E, double) {
         return Parts{0, E, 0};
       },
       [](double T, double S, double) {
         return Parts{0, T, S};
       }},
      // The pond serves the layer's potential (booked as its real transpiration).
      {"ponded",
       {.ponded = 10},
       [](double E, double) {
         return Parts{0, 0, E};
       },
       [](double T, double S, double) {
         return Parts{0, 0, T + S};
       }},
      // 1 mm of snow, then the column: c·(E − 1) + (1 − c)·(E − 1); with Penman-Monteith
      // c·(T − 1) + S.
      {"snow_short",
       {.snow = 1},
       [](double E, double) {
         return Parts{1, 0, E - 1};
       },
       [](double T, double S, double c) {
         return Parts{1, 0, c * (T - 1) + S};
       }},
      // 1 mm of snow and 0.5 mm on the leaves, the pond the rest of the layer's potential:
      // E − 1.5 (T − 1.5 and the soil's S).
      {"together",
       {.snow = 1, .intercepted = 0.5, .ponded = 10},
       [](double E, double) {
         return Parts{1, 0.5, E - 1.5};
       },
       [](double T, double S, double) {
         return Parts{1, 0.5, T - 1.5 + S};
       }},
      // 1 mm of snow, then wet leaves at their own rate: they evaporate what the snow left
      // of the layer's potential, E − 1 (T − 1), however high their own.
      {"snow_and_leaves_own_rate",
       {.snow = 1, .intercepted = 10, .rate = kLeaves},
       [](double E, double) {
         return Parts{1, E - 1, 0};
       },
       [](double T, double S, double) {
         return Parts{1, T - 1, S};
       }},
  };
  std::vector<BoundCase> cases;
  for (const Water& k : kinds) {
    for (const double c : {0.0, 0.3, 1.0}) {
      const std::string cover = c == 0 ? "cover0" : c == 1 ? "cover1" : "cover03";
      cases.push_back({std::string("hamon_") + k.name + "_" + cover, Method::kHamon, c, k.waters,
                       k.hamon(E, c)});
      cases.push_back({std::string("penman_") + k.name + "_" + cover, Method::kPenmanMonteith, c,
                       k.waters, k.penman(T, S, c)});
    }
  }
  return cases;
}

class EvapotranspirationBound : public SoilSolverTest,
                                public ::testing::WithParamInterface<BoundCase> {
 protected:
  // One daily step of the cell (1, 1); returns what each part evaporated and sets the
  // potential.
  Parts RunCell(const BoundCase& k, double& potential) {
    const bool hamon = k.method == Method::kHamon;
    // The potentials as the evapotranspiration model publishes them.
    double layer = kLayer, soil = kSoil, wetLeaves = kWetLeaves;
    if (hamon) {
      const OneLayerPotentials split = SplitOneLayerPotential(kHamon, k.cover);
      layer = wetLeaves = split.layer;
      soil = split.soilEvaporation;
      potential = split.layer;
    } else {
      potential = layer + soil;
    }
    Parts parts;

    // Snow evaporation.
    double snow = k.waters.snow;
    double layers[2] = {0, layer};
    const bool vegetated[2] = {false, true};
    SnowEvaporationDemand demand{layers, vegetated, 1, soil, hamon ? 1 - k.cover : 0};
    if (snow > 0) parts.snow = EvaporateSnow(snow, demand);

    // Interception, no rain this day.
    InterceptionLayer cell[2];
    cell[1].capacity = 10;
    cell[1].cover = k.cover;
    cell[1].storage = k.waters.intercepted;
    cell[1].potentialTranspiration = demand.layers[1];
    cell[1].potentialEvaporation = wetLeaves;
    cell[0].potentialTranspiration = demand.layers[1];
    InterceptOneLayer(cell, 0, k.waters.rate, nullptr, 0);
    parts.interception = cell[0].evaporation;

    // The soil column: saturated loam, roots to 0.3 m, the pond where there is one.
    RegisterSolverGrids(BalanceSoils());
    FillDefaults();
    SoilSolverContext context = ContextByHand(2, false);
    context.parameters.substepCount = 1;
    context.parameters.surfaceWaterInteraction = 0;
    context.parameters.groundwaterModel = false;
    context.parameters.soilEvaporationFromLayer1 = hamon;
    SetUniform(1, 1, SoilOf(1, 1).theta_sat[1], 1);
    At("landuse1", 1, 1) = 1;
    At("root_depth1", 1, 1) = 0.3;
    At("vegetation_coverage_degree1", 1, 1) = k.cover;
    At("pot_transpiration1", 1, 1) = cell[1].potentialTranspiration;
    At("pot_transpiration0", 1, 1) = cell[0].potentialTranspiration;
    At("potential_evaporation", 1, 1) = demand.soil;
    At("precipitation", 1, 1) = cell[0].throughfall;
    At("max_ponding_storage", 1, 1) = k.waters.ponded > 0 ? 100 : 0;
    At("ponding_storage", 1, 1) = k.waters.ponded;
    SoilColumnWorkspace w;
    w.Allocate(n_, 0, 1);
    SolveSoilColumn(context, KernelStep(24, 86400), 1, 1, w);
    parts.column = At("real_transpiration1", 1, 1) + At("real_evaporation", 1, 1);
    return parts;
  }
};

TEST_P(EvapotranspirationBound, AtMostThePotentialAndAllOfItWhereWaterIsAmple) {
  const BoundCase& k = GetParam();
  double potential = 0;
  const Parts parts = RunCell(k, potential);
  EXPECT_NEAR(parts.snow, k.expected.snow, kTolerance);
  EXPECT_NEAR(parts.interception, k.expected.interception, kTolerance);
  EXPECT_NEAR(parts.column, k.expected.column, kTolerance);
  EXPECT_LE(parts.Total(), potential + kTolerance);
  // Below the potential only where Penman-Monteith's roots take the cover's share of the
  // layer's potential and nothing on top served the rest.
  const bool coverShareLeft = k.method == Method::kPenmanMonteith && k.cover < 1 &&
                              (k.name.find("no_water") != std::string::npos ||
                               k.name.find("snow_short") != std::string::npos);
  if (!coverShareLeft) {
    EXPECT_NEAR(parts.Total(), potential, kTolerance);
  } else {
    EXPECT_NEAR(parts.Total(), potential - (1 - k.cover) * (kLayer - k.waters.snow), kTolerance);
  }
}

INSTANTIATE_TEST_SUITE_P(Cells, EvapotranspirationBound, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace hydmo::test
