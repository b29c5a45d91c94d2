#include "vertical/interception_cell.h"

#include <algorithm>

#include "core/sub_model.h"

namespace hydmo {

namespace {

// Glacier shares from here on count as the whole cell.
constexpr double kWholeGlacier = 0.99999;

// Storage of a layer without land use: what reaches it and what it held leave at once.
void PassThrough(InterceptionLayer& layer, double input) {
  layer.throughfall = input + layer.storage;
  layer.storage = 0;
  layer.evaporation = 0;
}

}  // namespace

InterceptionRate RateOfMethod(int method) {
  return method % 10 == 2 ? InterceptionRate::kInterceptionEvaporation
                          : InterceptionRate::kPotentialTranspiration;
}

double InterceptionCapacity(double intercepCap, double leafAreaIndex, double maxThickness) {
  return intercepCap >= 0 ? intercepCap * leafAreaIndex : leafAreaIndex * maxThickness;
}

double EvaporateStorage(InterceptionLayer& layer, InterceptionRate rate) {
  double& s = layer.storage;
  double& tp = layer.potentialTranspiration;
  const double before = tp;
  if (rate == InterceptionRate::kPotentialTranspiration) {
    // The storage meets the transpiration demand first.
    if (tp < s) {
      layer.evaporation = tp;
      tp = 0;
      s -= layer.evaporation;
    } else {
      layer.evaporation = s;
      tp -= s;
      s = 0;
    }
  } else {
    // The wet leaves evaporate at their own potential, but no more than the layer's
    // potential transpiration left: that is the layer's part of the cell's potential, of
    // which snow may have served some already.
    const double ep = std::min(layer.potentialEvaporation, std::max(tp, 0.0));
    if (ep < s) {
      layer.evaporation = ep;
      s -= ep;
    } else {
      layer.evaporation = s;
      s = 0;
    }
    tp -= std::min(tp, layer.evaporation);
  }
  return before - tp;
}

void InterceptOneLayer(InterceptionLayer* layers, double input, InterceptionRate rate,
                       InterceptionTracer* tracers, int tracerCount) {
  InterceptionLayer& layer = layers[1];
  if (!layer.vegetated) {
    const double held = layer.storage;
    PassThrough(layer, input);
    for (int i = 1; i <= tracerCount; ++i) {
      InterceptionTracer& t = tracers[i];
      t.stored *= t.decayFactor;
      if (t.evaporating) {
        t.outflowConcentration = MixedConcentration(t.stored, t.inflowConcentration, held, input);
        t.stored = 0;
      } else if (layer.throughfall > 0) {
        t.outflowConcentration = (t.stored + t.inflowConcentration * input) / layer.throughfall;
        t.stored = 0;
      } else {
        // No water leaves: the mass stays where it is.
        t.outflowConcentration = 0;
      }
    }
    layers[0] = layer;
    return;
  }

  const double covered = layer.cover * input;
  layer.throughfall = (1 - layer.cover) * input;
  for (int i = 1; i <= tracerCount; ++i) {
    InterceptionTracer& t = tracers[i];
    t.stored *= t.decayFactor;
    if (t.evaporating) {
      t.outflowConcentration = t.inflowConcentration;
      t.stored = MixedConcentration(t.stored, t.inflowConcentration, layer.storage, covered);
    } else {
      t.outflowConcentration = layer.throughfall * t.inflowConcentration;  // mass for now
      t.stored += t.inflowConcentration * covered;
    }
  }
  layer.storage += covered;

  if (layer.storage > layer.capacity) {
    const double excess = layer.storage - layer.capacity;
    for (int i = 1; i <= tracerCount; ++i) {
      InterceptionTracer& t = tracers[i];
      if (t.evaporating) {
        t.outflowConcentration =
            MixedConcentration(t.stored, t.outflowConcentration, excess, layer.throughfall);
      } else {
        // The spill carries its share of the mass, at most at the highest concentration.
        const double share = layer.storage > 0 ? excess / layer.storage * t.stored : 0;
        const double moved = std::min(share, excess * t.maxConcentration);
        t.stored -= moved;
        t.outflowConcentration += moved;
      }
    }
    layer.throughfall += excess;
    layer.storage = layer.capacity;
  }
  for (int i = 1; i <= tracerCount; ++i) {
    InterceptionTracer& t = tracers[i];
    if (!t.evaporating)
      t.outflowConcentration =
          layer.throughfall > 0 ? t.outflowConcentration / layer.throughfall : 0;
  }

  EvaporateStorage(layer, rate);
  layers[0] = layer;
}

void InterceptLayers(InterceptionLayer* layers, int n, double input, InterceptionRate rate) {
  InterceptionLayer& total = layers[0];
  total.evaporation = 0;
  total.throughfall = 0;
  total.storage = 0;
  double water = input;  // what reaches the next layer down
  for (int l = 1; l <= n; ++l) {
    InterceptionLayer& layer = layers[l];
    if (!layer.vegetated) {
      PassThrough(layer, water);
      water = layer.throughfall;
      layer.throughfall = 0;
      continue;
    }
    layer.throughfall = (1 - layer.cover) * water;
    layer.storage += layer.cover * water;
    if (layer.storage > layer.capacity) {
      layer.throughfall += layer.storage - layer.capacity;
      layer.storage = layer.capacity;
    }
    total.potentialTranspiration -= EvaporateStorage(layer, rate);
    total.evaporation += layer.evaporation;
    total.storage += layer.storage;
    water = layer.throughfall;
  }
  total.throughfall = water;
}

void ApplyGlacierShare(InterceptionLayer* layers, int n, double glacierFraction, double input) {
  const double g = glacierFraction;
  if (g <= 0) return;
  if (g >= kWholeGlacier) {
    for (int l = 0; l <= n; ++l) {
      layers[l].evaporation = 0;
      layers[l].storage = 0;
    }
    layers[0].throughfall = 0;
  }
  layers[0].throughfall = g * input + (1 - g) * layers[0].throughfall;
}

}  // namespace hydmo
