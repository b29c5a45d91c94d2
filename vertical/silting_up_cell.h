// The silting-up of one cell in one step: the time since the last tillage, the kinetic
// energy of the rain on the uncovered soil, the silting-up disposition, the infiltration
// capacity of the crusted surface and the direct runoff above it. Values in, values out:
// no grid table, no MPI, no files, so that a test can run one cell.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "vertical/expression_parser.h"

namespace hydmo {

// log10 of the mean diameter (µm) of each grain-size class, times 2: sand, silt, clay
// and the four coarser classes; the mean diameter of a soil is 10^(0.5 · Σ F_i · L_i).
inline constexpr std::array<double, 7> kGrainClassLogDiameters = {
    5.100385157531412, 2.1003620619491743, -1.0969100130080562, 7.100370545117563,
    8.100370545117563, 9.100370545117563,  10.100370545117563};

// Rain below this intensity is no rain: it brings no energy and lets the pause grow.
inline constexpr double kRainThreshold = 0.05;  // mm/h
// Above this intensity the energy per mm of rain no longer grows.
inline constexpr double kMaxEnergyIntensity = 76.2;  // mm/h
inline constexpr double kMaxEnergyPerMm = 28.33;     // J/m² per mm
// Time since tillage on the tillage day itself (and on any day that would give 0).
inline constexpr double kTillageDayTime = 0.3;  // days

// The fixed formula's parameters A..H.
struct SiltingUpCoefficients {
  double A = 65.0;   // I_0, mm/h
  double B = 12.2;   // I_inf factor, mm/h
  double C = 0.52;   // I_inf exponent of the grain diameter
  double D = -0.64;  // I_inf exponent of the sand percentage
  double E = 0.013;  // disposition factor
  double F = -1.03;  // disposition exponent of the sand percentage
  double G = 0.7;    // disposition exponent of the grain diameter
  double H = -0.19;  // disposition exponent of the time since tillage
};

// The user's expressions with the point where the capacity part begins: expressions
// before it give Z (disposition) and W (energy per mm), those from it on V (capacity).
struct SiltingUpExpressions {
  std::vector<std::string> texts;  // blanks removed, in order
  std::size_t capacityStart = 0;   // first text containing "V=", texts.size() when none

  void SetTexts(std::vector<std::string> list);
};

// One evaluator and its variable list; each thread owns one.
class SiltingUpEvaluator {
 public:
  explicit SiltingUpEvaluator(const SiltingUpExpressions& expressions)
      : expressions_(expressions), parser_(variables_) {}
  SiltingUpEvaluator(const SiltingUpEvaluator&) = delete;
  SiltingUpEvaluator& operator=(const SiltingUpEvaluator&) = delete;

  const SiltingUpExpressions& Expressions() const { return expressions_; }
  ExpressionVariableList& Variables() { return variables_; }
  ExpressionParser& Parser() { return parser_; }
  // Value of the variable, 0 when the expressions did not define it.
  double ValueOr0(const char* name) const;
  // Evaluates texts [first, last); -1 when all succeed, else the index of the failing text
  // (its answer is Parser().ResultText()).
  int Evaluate(std::size_t first, std::size_t last);

 private:
  const SiltingUpExpressions& expressions_;
  ExpressionVariableList variables_;
  ExpressionParser parser_;
};

// What a cell takes from the tables, the other sub-models and the run.
struct SiltingUpCellInput {
  double waterInput = 0;                   // mm in this step
  double surfaceStorage = 0;               // mm carried on the surface (0 without surface routing)
  double cover = 0;                        // residue and vegetation cover, 0..1
  const double* grainFractions = nullptr;  // 7 fractions: sand, silt, clay, coarser classes
  const double* soilParameters = nullptr;  // SU_PAR01..SU_PAR10 (method 3 only)
  const int* tillageDays = nullptr;        // positions 0..count, position 0 = last - 366
  int tillageCount = 0;
  int dayOfYear = 1;
  double minimumRainPause = 0;  // days
  double timeStep = 1440;       // minutes
};

// What carries over from step to step.
struct SiltingUpCellState {
  double disposition = 0;       // SDISP, m²/J
  double rainPause = 0;         // days since the last rain
  double kineticEnergy = 0;     // J/m² accumulated since the pause
  double timeSinceTillage = 0;  // TSBB, days
};

// Water that stands on the surface (the surface routing left it there) was booked as runoff
// where it arose. It meets the crust first: the crust admits it before the step's new
// water, and what the crust does not admit of it is no runoff of this step.
struct SiltingUpCellOutput {
  double directRunoff = 0;    // QDSU: the step's new water above the crust's capacity, mm
  double standingRunoff = 0;  // the standing water the crust did not admit, mm
  double waterInput = 0;      // the new and the standing water the crust admits, for the soil, mm
  double surfaceStorage = 0;  // the new and the standing water on the surface, mm
};

// Mean grain diameter from the seven class fractions.
double MeanGrainDiameter(const double* fractions);
// Days since the last tillage before or on dayOfYear; 0 without tillage days.
double TimeSinceTillage(const int* days, int count, int dayOfYear);
// Kinetic energy of rain per mm at intensity (mm/h), J/m² per mm.
double RainEnergyPerMm(double intensity);
// Silting-up disposition of the fixed formula.
double SiltingUpDisposition(const SiltingUpCoefficients& k, double sandFraction, double diameter,
                            double timeSinceTillage);
// Infiltration capacity (mm/h) of the fixed formula after kineticEnergy J/m² of rain.
double InfiltrationCapacity(const SiltingUpCoefficients& k, double sandFraction, double diameter,
                            double kineticEnergy, double disposition);

// One cell, one step. evaluator is used when given (the user expressions), else the
// fixed formula with k. Returns -1, or the index of the expression that failed (state
// and output are then incomplete).
int ComputeSiltingUpCell(const SiltingUpCoefficients& k, SiltingUpEvaluator* evaluator,
                         const SiltingUpCellInput& in, SiltingUpCellState& state,
                         SiltingUpCellOutput& out);

}  // namespace hydmo
