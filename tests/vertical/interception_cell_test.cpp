// Interception of one cell: worked cases by hand, the rules of layers without land use
// and of glaciers, the tracers of a single layer, and the water balance of random series.
#include "vertical/interception_cell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace hydmo::test {
namespace {

constexpr double kTight = 1e-12;

InterceptionLayer Layer(double capacity, double cover, double storage, double tp, double ep = 0) {
  InterceptionLayer l;
  l.capacity = capacity;
  l.cover = cover;
  l.storage = storage;
  l.potentialTranspiration = tp;
  l.potentialEvaporation = ep;
  return l;
}

struct OneLayerCase {
  const char* name;
  int method;
  double input;
  InterceptionLayer layer;
  double throughfall, storage, evaporation, tp;
};

TEST(InterceptOneLayer, WorkedCases) {
  const OneLayerCase cases[] = {
      // Cover 0.8 of 5 mm: 1 mm falls through, 4 mm fill the storage of capacity 2 and
      // 2 mm spill: throughfall 3; T_p 0.5 evaporates: storage 1.5, T_p 0.
      {"method 11", 11, 5, Layer(2, 0.8, 0, 0.5), 3, 1.5, 0.5, 0},
      // No input: E_p 0.3, but the layer has only T_p 0.2 of its potential left (snow
      // served the rest): 0.2 evaporates from 1 mm and T_p falls to 0.
      {"method 12", 12, 0, Layer(2, 0.8, 1, 0.2, 0.3), 0, 0.8, 0.2, 0},
      // E_p below T_p: the storage evaporates E_p 0.3 of 1 mm, T_p 0.5 falls by it.
      {"method 12, E_p below T_p", 12, 0, Layer(2, 0.8, 1, 0.5, 0.3), 0, 0.7, 0.3, 0.2},
      // E_p above the storage: all 0.4 mm evaporate, T_p 1 falls by 0.4.
      {"method 12, storage empties", 12, 0, Layer(2, 0.8, 0.4, 1, 0.9), 0, 0, 0.4, 0.6},
      // Storage equal to T_p: all of it evaporates, both end at 0.
      {"storage = T_p, units digit 1", 1, 0, Layer(2, 0.5, 0.4, 0.4), 0, 0, 0.4, 0},
      // Capacity 0: all 5 mm drip through, nothing is left to evaporate, T_p stays.
      {"capacity 0", 11, 5, Layer(0, 0.8, 0, 0.5), 5, 0, 0, 0.5},
      // Below the capacity nothing spills: 0.5 · 2 = 1 mm through, storage 1 − 0.25.
      {"below capacity", 21, 2, Layer(3, 0.5, 0, 0.25), 1, 0.75, 0.25, 0},
  };
  for (const OneLayerCase& c : cases) {
    SCOPED_TRACE(c.name);
    InterceptionLayer layers[2] = {Layer(0, 0, 0, c.layer.potentialTranspiration), c.layer};
    InterceptOneLayer(layers, c.input, RateOfMethod(c.method), nullptr, 0);
    for (const InterceptionLayer& l : layers) {
      EXPECT_NEAR(l.throughfall, c.throughfall, kTight);
      EXPECT_NEAR(l.storage, c.storage, kTight);
      EXPECT_NEAR(l.evaporation, c.evaporation, kTight);
      EXPECT_NEAR(l.potentialTranspiration, c.tp, kTight);
    }
  }
}

TEST(InterceptionCapacity, FromTheLandUseOrTheSection) {
  const struct {
    double intercepCap, lai, thickness, capacity;
  } cases[] = {
      {-1, 3, 0.2, 0.6},   // no "IntercepCap": LAI × thickness
      {0, 3, 0.2, 0},      // "IntercepCap" 0: no storage
      {0.5, 3, 0.2, 1.5},  // "IntercepCap" × LAI
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.intercepCap);
    EXPECT_NEAR(InterceptionCapacity(c.intercepCap, c.lai, c.thickness), c.capacity, kTight);
  }
}

TEST(RateOfMethod, UnitsDigit) {
  for (int method : {1, 11, 21, 31})
    EXPECT_EQ(RateOfMethod(method), InterceptionRate::kPotentialTranspiration) << method;
  for (int method : {2, 12, 22, 32})
    EXPECT_EQ(RateOfMethod(method), InterceptionRate::kInterceptionEvaporation) << method;
}

TEST(InterceptOneLayer, WithoutLandUseTheWaterPassesWithWhatWasHeld) {
  InterceptionLayer layers[2] = {Layer(0, 0, 0, 0.5), Layer(2, 0.8, 0.7, 0.5)};
  layers[1].vegetated = false;
  InterceptOneLayer(layers, 5, InterceptionRate::kPotentialTranspiration, nullptr, 0);
  for (const InterceptionLayer& l : layers) {
    EXPECT_NEAR(l.throughfall, 5.7, kTight);  // 5 mm input + 0.7 mm held
    EXPECT_EQ(l.storage, 0);
    EXPECT_EQ(l.evaporation, 0);
    EXPECT_EQ(l.potentialTranspiration, 0.5);
  }
}

TEST(InterceptLayers, TwoLayersByHand) {
  // Layer 1: 0.5 of 10 mm through (5), 5 mm stored, 4 spill: throughfall 9, storage 1;
  // T_p 0.3 evaporates: storage 0.7. Layer 2 (cover 1) takes 9 mm: storage 0.5 + 9 = 9.5,
  // 7.5 spill; T_p 1 evaporates: storage 1. Totals: E 1.3, S 1.7, throughfall 7.5,
  // T_p0 1.3 − 0.3 − 1 = 0.
  for (const InterceptionRate rate :
       {InterceptionRate::kPotentialTranspiration, InterceptionRate::kInterceptionEvaporation}) {
    SCOPED_TRACE(static_cast<int>(rate));
    // The same evaporation with E_p = T_p.
    InterceptionLayer layers[3] = {Layer(0, 0, 0, 1.3), Layer(1, 0.5, 0, 0.3, 0.3),
                                   Layer(2, 1, 0.5, 1, 1)};
    InterceptLayers(layers, 2, 10, rate);
    EXPECT_NEAR(layers[1].throughfall, 9, kTight);
    EXPECT_NEAR(layers[1].storage, 0.7, kTight);
    EXPECT_NEAR(layers[1].evaporation, 0.3, kTight);
    EXPECT_NEAR(layers[2].throughfall, 7.5, kTight);
    EXPECT_NEAR(layers[2].storage, 1, kTight);
    EXPECT_NEAR(layers[2].evaporation, 1, kTight);
    EXPECT_NEAR(layers[0].throughfall, 7.5, kTight);
    EXPECT_NEAR(layers[0].storage, 1.7, kTight);
    EXPECT_NEAR(layers[0].evaporation, 1.3, kTight);
    EXPECT_NEAR(layers[0].potentialTranspiration, 0, kTight);
    EXPECT_NEAR(layers[1].potentialTranspiration, 0, kTight);
    EXPECT_NEAR(layers[2].potentialTranspiration, 0, kTight);
  }
}

TEST(InterceptLayers, LayersWithoutLandUse) {
  const struct {
    const char* name;
    bool upper, lower;
    double throughfall0, storage0, upperThroughfall, lowerThroughfall;
  } cases[] = {
      // Upper: 0.5 · 4 = 2 through, 2 stored (capacity 3), no demand. Lower without land
      // use: its values 0, it passes the 2 mm and the 1 mm it held to the cell.
      {"lower without land use", true, false, 3, 2, 2, 0},
      // Upper without land use passes 4 mm and the 1 mm it held; lower (cover 0.5,
      // capacity 3, held 1) takes 5: 2.5 through, 1 + 2.5 = 3.5 stored, 0.5 spills.
      {"upper without land use", false, true, 3, 3, 0, 3},
      // Nothing vegetated: the input and both held millimetres leave the cell.
      {"no land use", false, false, 6, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InterceptionLayer layers[3] = {Layer(0, 0, 0, 0), Layer(3, 0.5, 1, 0), Layer(3, 0.5, 1, 0)};
    layers[1].vegetated = c.upper;
    layers[2].vegetated = c.lower;
    if (c.upper) layers[1].storage = 0;
    InterceptLayers(layers, 2, 4, InterceptionRate::kPotentialTranspiration);
    EXPECT_NEAR(layers[0].throughfall, c.throughfall0, kTight);
    EXPECT_NEAR(layers[0].storage, c.storage0, kTight);
    EXPECT_NEAR(layers[1].throughfall, c.upperThroughfall, kTight);
    EXPECT_NEAR(layers[2].throughfall, c.lowerThroughfall, kTight);
    if (!c.upper) {
      EXPECT_EQ(layers[1].storage, 0);
    }
    if (!c.lower) {
      EXPECT_EQ(layers[2].storage, 0);
      EXPECT_EQ(layers[2].evaporation, 0);
    }
  }
}

TEST(ApplyGlacierShare, GlacierPassesTheInput) {
  // One layer after method 11 on 5 mm (throughfall 3, storage 1.5, evaporation 0.5).
  const struct {
    double g, throughfall0, storage, evaporation;
  } cases[] = {
      {0, 3, 1.5, 0.5},
      {0.5, 0.5 * 5 + 0.5 * 3, 1.5, 0.5},
      {0.999995, 0.999995 * 5, 0, 0},
      {1, 5, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.g);
    InterceptionLayer layers[2] = {Layer(0, 0, 0, 0.5), Layer(2, 0.8, 0, 0.5)};
    InterceptOneLayer(layers, 5, InterceptionRate::kPotentialTranspiration, nullptr, 0);
    ApplyGlacierShare(layers, 1, c.g, 5);
    EXPECT_NEAR(layers[0].throughfall, c.throughfall0, kTight);
    for (const InterceptionLayer& l : layers) {
      EXPECT_NEAR(l.storage, c.storage, kTight);
      EXPECT_NEAR(l.evaporation, c.evaporation, kTight);
    }
  }
}

InterceptionTracer Tracer(bool evaporating, double inflow, double stored, double maxConc,
                          double decay = 1) {
  InterceptionTracer t;
  t.evaporating = evaporating;
  t.inflowConcentration = inflow;
  t.stored = stored;
  t.maxConcentration = maxConc;
  t.decayFactor = decay;
  return t;
}

TEST(InterceptOneLayer, Tracers) {
  const struct {
    const char* name;
    double storage, input;
    InterceptionTracer tracer;
    double stored, outflow;
  } cases[] = {
      // 5 mm at 2 on cover 0.8, capacity 2: mass 2 · 1 passes, 8 stored in 4 mm; 2 mm spill
      // with half the mass (4): stored 4, leaving 6 in 3 mm = 2.
      {"mass", 0, 5, Tracer(false, 2, 0, 100), 4, 2},
      // The spill is at most at 0.5: 1 moves, 7 stay, 3 leave in 3 mm = 1.
      {"mass capped", 0, 5, Tracer(false, 2, 0, 0.5), 7, 1},
      // Held 1 mm at 1 mixed with 4 mm at 3: (1 + 12) / 5 = 2.6; 3 mm spill at 2.6 join
      // 1 mm at 3: (7.8 + 3) / 4 = 2.7.
      {"concentration", 1, 5, Tracer(true, 3, 1, 0), 2.6, 2.7},
      // No input: half of the mass 4 decays, nothing leaves.
      {"decay", 1, 0, Tracer(false, 3, 4, 100, 0.5), 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InterceptionLayer layers[2] = {Layer(0, 0, 0, 0), Layer(2, 0.8, c.storage, 0)};
    InterceptionTracer tracers[2] = {InterceptionTracer{}, c.tracer};
    InterceptOneLayer(layers, c.input, InterceptionRate::kPotentialTranspiration, tracers, 1);
    EXPECT_NEAR(tracers[1].stored, c.stored, kTight);
    EXPECT_NEAR(tracers[1].outflowConcentration, c.outflow, kTight);
  }
}

// Random series of 200 steps: every step the input equals what leaves plus what the
// storages gained, no storage exceeds its capacity and no demand falls below 0.
struct BalanceCase {
  const char* name;
  int layers;
  int method;
  double glacier;
};

void PrintTo(const BalanceCase& c, std::ostream* os) {
  *os << c.name;
}

class WaterBalanceTest : public ::testing::TestWithParam<BalanceCase> {};

TEST_P(WaterBalanceTest, InputEqualsOutflowPlusStorageGain) {
  const BalanceCase& bc = GetParam();
  const int n = bc.layers;
  std::mt19937 random(20240 + n * 7 + bc.method);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int cell = 0; cell < 4; ++cell) {
    SCOPED_TRACE(cell);
    std::vector<InterceptionLayer> layers(static_cast<std::size_t>(n) + 1);
    for (int l = 1; l <= n; ++l) {
      // One cell holds a layer without land use, another one of capacity 0.
      layers[l].vegetated = !(cell == 2 && l == n);
      layers[l].capacity = cell == 3 && l == 1 ? 0 : 0.5 + 3 * unit(random);
      layers[l].cover = unit(random);
    }
    InterceptionTracer tracers[2] = {InterceptionTracer{},
                                     Tracer(false, 0, 0, 0.5 + unit(random), 0.97)};
    for (int step = 0; step < 200; ++step) {
      SCOPED_TRACE(step);
      const double input = unit(random) < 0.4 ? 0 : 20 * unit(random) * unit(random);
      double demand = 0;
      double heldBefore = 0;
      for (int l = 1; l <= n; ++l) {
        layers[l].potentialTranspiration = 0.6 * unit(random);
        layers[l].potentialEvaporation = 0.6 * unit(random);
        demand += layers[l].potentialTranspiration;
        heldBefore += layers[l].storage;
      }
      layers[0].potentialTranspiration = demand;
      const double massBefore = tracers[1].stored;
      tracers[1].inflowConcentration = 5 * unit(random);
      const InterceptionRate rate = RateOfMethod(bc.method);
      if (n == 1)
        InterceptOneLayer(layers.data(), input, rate, tracers, 1);
      else
        InterceptLayers(layers.data(), n, input, rate);
      double evaporated = 0;
      double heldAfter = 0;
      for (int l = 1; l <= n; ++l) {
        evaporated += layers[l].evaporation;
        heldAfter += layers[l].storage;
        EXPECT_LE(layers[l].storage, layers[l].capacity + kTight);
        EXPECT_GE(layers[l].potentialTranspiration, 0);
      }
      EXPECT_GE(layers[0].potentialTranspiration, -kTight);
      EXPECT_NEAR(layers[0].evaporation, evaporated, kTight);
      EXPECT_NEAR(layers[0].storage, heldAfter, kTight);
      const double interceptionThroughfall = layers[0].throughfall;
      ApplyGlacierShare(layers.data(), n, bc.glacier, input);
      EXPECT_NEAR(input,
                  layers[0].throughfall + (1 - bc.glacier) * (evaporated + heldAfter - heldBefore),
                  kTight * (1 + input));
      if (n == 1) {
        // stored + leaving = stored before × decay + entering
        const double leaving = tracers[1].outflowConcentration * interceptionThroughfall;
        EXPECT_NEAR(tracers[1].stored + leaving,
                    massBefore * 0.97 + tracers[1].inflowConcentration * input,
                    kTight * (1 + massBefore + 5 * input));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Series, WaterBalanceTest,
                         ::testing::Values(BalanceCase{"one_layer_units_1", 1, 11, 0},
                                           BalanceCase{"one_layer_units_2", 1, 12, 0},
                                           BalanceCase{"three_layers_units_1", 3, 1, 0},
                                           BalanceCase{"three_layers_units_2", 3, 2, 0},
                                           BalanceCase{"one_layer_glacier", 1, 12, 0.3},
                                           BalanceCase{"three_layers_glacier", 3, 11, 0.75}),
                         [](const ::testing::TestParamInfo<BalanceCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace hydmo::test
