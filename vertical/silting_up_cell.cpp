#include "vertical/silting_up_cell.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace hydmo {

namespace {

// Variables of the user expressions: A..J the soil's SU_PAR01..SU_PAR10, then the cell.
constexpr const char* kParameterNames[10] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"};

bool HasNoTillage(const int* days, int count) {
  return days == nullptr || count < 1 || days[0] <= -9998;
}

}  // namespace

void SiltingUpExpressions::SetTexts(std::vector<std::string> list) {
  texts = std::move(list);
  capacityStart = texts.size();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].find("V=") != std::string::npos) {
      capacityStart = i;
      break;
    }
  }
}

double SiltingUpEvaluator::ValueOr0(const char* name) const {
  const int index = variables_.IndexOf(name);
  return index < 0 ? 0.0 : variables_.Value(index);
}

int SiltingUpEvaluator::Evaluate(std::size_t first, std::size_t last) {
  for (std::size_t i = first; i < last; ++i) {
    parser_.Parse(expressions_.texts[i]);
    if (parser_.LastError().has_value()) return static_cast<int>(i);
  }
  return -1;
}

double MeanGrainDiameter(const double* fractions) {
  double sum = 0;
  for (std::size_t i = 0; i < kGrainClassLogDiameters.size(); ++i)
    sum += fractions[i] * kGrainClassLogDiameters[i];
  return std::pow(10.0, 0.5 * sum);
}

double TimeSinceTillage(const int* days, int count, int dayOfYear) {
  if (HasNoTillage(days, count)) return 0;
  const int b = dayOfYear;
  double t = b - days[count];
  if (b < days[count]) {
    for (int j = 1; j <= count; ++j) {
      if (b < days[j]) {
        t = b - days[j - 1];
        break;
      }
    }
  }
  return t <= 0 ? kTillageDayTime : t;
}

// Kinetic energy of natural rain (Wischmeier and Smith 1978, metric form).
double RainEnergyPerMm(double intensity) {
  if (!(intensity > kRainThreshold)) return 0;
  if (intensity < kMaxEnergyIntensity) return 11.89 + 8.73 * std::log10(intensity);
  return kMaxEnergyPerMm;
}

double SiltingUpDisposition(const SiltingUpCoefficients& k, double sandFraction, double diameter,
                            double timeSinceTillage) {
  if (!(timeSinceTillage > 0)) return 0;
  return k.E * std::pow(100 * sandFraction, k.F) * std::pow(diameter, k.G) *
         std::pow(timeSinceTillage, k.H);
}

// Capacity decaying with the rain energy from I_0 to I_inf (Horton-type crusting curve).
double InfiltrationCapacity(const SiltingUpCoefficients& k, double sandFraction, double diameter,
                            double kineticEnergy, double disposition) {
  const double finalCapacity = k.B * std::pow(diameter, k.C) * std::pow(100 * sandFraction, k.D);
  return finalCapacity + (k.A - finalCapacity) * std::exp(-kineticEnergy * disposition);
}

int ComputeSiltingUpCell(const SiltingUpCoefficients& k, SiltingUpEvaluator* evaluator,
                         const SiltingUpCellInput& in, SiltingUpCellState& state,
                         SiltingUpCellOutput& out) {
  const double hoursPerStep = in.timeStep / 60;
  const double* f = in.grainFractions;
  const double sand = f[0];
  const double silt = f[1];
  const double clay = f[2];
  const double diameter = MeanGrainDiameter(f);
  const bool noTillage = HasNoTillage(in.tillageDays, in.tillageCount);
  state.timeSinceTillage = TimeSinceTillage(in.tillageDays, in.tillageCount, in.dayOfYear);

  const double intensity = in.waterInput / hoursPerStep;  // mm/h
  if (intensity > kRainThreshold)
    state.rainPause = 0;
  else
    state.rainPause += in.timeStep / 1440;

  double energyPerMm = 0;
  if (evaluator != nullptr) {
    ExpressionVariableList& v = evaluator->Variables();
    v.Clear();
    for (int i = 0; i < 10; ++i) v.Set(kParameterNames[i], in.soilParameters[i]);
    v.Set("K", diameter);
    v.Set("L", sand);
    v.Set("M", clay);
    v.Set("N", silt);
    v.Set("O", state.timeSinceTillage);
    v.Set("P", intensity);
    v.Set("Q", state.kineticEnergy);
    v.Set("R", in.timeStep);
    const int failed = evaluator->Evaluate(0, evaluator->Expressions().capacityStart);
    if (failed >= 0) return failed;
    state.disposition = evaluator->ValueOr0("Z");
    energyPerMm = evaluator->ValueOr0("W");
  } else {
    energyPerMm = RainEnergyPerMm(intensity);
    state.disposition = SiltingUpDisposition(k, sand, diameter, state.timeSinceTillage);
  }

  // Energy on the uncovered soil; it accumulates until the rain pauses long enough.
  if (!(state.timeSinceTillage > 0)) {
    state.kineticEnergy = 0;
  } else {
    double energy = energyPerMm * intensity * (1 - in.cover) * hoursPerStep;
    if (state.rainPause < in.minimumRainPause) energy += state.kineticEnergy;
    state.kineticEnergy = energy;
  }

  double capacity = 0;  // mm in this step
  if (evaluator != nullptr) {
    evaluator->Variables().Set("Q", state.kineticEnergy);
    const SiltingUpExpressions& e = evaluator->Expressions();
    const int failed = evaluator->Evaluate(e.capacityStart, e.texts.size());
    if (failed >= 0) return failed;
    capacity = evaluator->ValueOr0("V");
  } else {
    capacity = InfiltrationCapacity(k, sand, diameter, state.kineticEnergy, state.disposition) *
               hoursPerStep;
  }

  // The water the surface routing left on the cell meets the crust with this step's
  // input: what exceeds the capacity leaves with the direct runoff, the rest goes on to
  // the soil (the surface routing starts its next sub-step from the soil's direct runoff,
  // so water kept back on the surface here would be lost). The standing water was booked
  // as runoff where it arose; the crust admits it first, so that what runs off of it is
  // told apart from the step's own runoff, which is never more than the step's input.
  const double water = in.waterInput + in.surfaceStorage;
  double runoff = 0;
  if (!noTillage && water > capacity) runoff = water - capacity;
  runoff = std::clamp(runoff, 0.0, water);
  const double admitted = water - runoff;
  const double standing = std::max(in.surfaceStorage, 0.0);
  out.surfaceStorage = water;
  out.standingRunoff = standing - std::min(standing, admitted);
  out.directRunoff = std::max(runoff - out.standingRunoff, 0.0);
  out.waterInput = admitted;
  return -1;
}

}  // namespace hydmo
