// Day kernels of the dynamic phenology: the forcing and chilling rates of a daily mean
// temperature, the soil-water weight of the forcing, the search of a cell's fix-point
// days, and the advance of one cell's phenology state by one day.
#pragma once

namespace hydmo {

class LandUseRecord;

// Sigmoid forcing rate: 28.4 / (1 + exp(-0.185 (T - Tb - 18.4))) above the base
// temperature Tb, else 0 (half of 28.4 at Tb + 18.4).
double SigmoidForcingRate(double temperature, double baseTemperature);
// Degree-day forcing rate: T - Tb above Tb, else 0.
double DegreeDayRate(double temperature, double baseTemperature);
// Chilling rate of the sequential model: rising from 0 at offset1 to 1 at the optimum
// temperature, falling back to 0 at offset2.
double ChillingRate(double temperature, double offset1, double optimum, double offset2);
// Factor on a forcing rate for soil-water stress: 1 + S * (psi - HReduDry) / (150 - HReduDry)
// when S > 0 and psi >= HReduDry, else 1 (and 1 without a soil-water value).
double SoilWaterForcingFactor(double stressFactor, double meanTheta, double hReduDry,
                              bool hasMeanTheta);

// Interval of day among the fix-point days q[1..levels] of a cell: 1 while day <= q[1],
// else the first k with day <= q[k], stopping at a fix point not yet known (<= 0) or at
// the last level the entry uses (level k + 1 at or below nodata + 1, or beyond levels).
int FindFixPointInStack(const double* q, int levels, int day, double nodata);

// One cell and layer: the state the phenology models keep.
struct PhenologyCell {
  double* forcingSum = nullptr;
  double* startDay = nullptr;
  double* chillingSum = nullptr;  // or cold days of DynamicPhenology_4
  double* forcingThreshold = nullptr;
  double* leafFallStart = nullptr;   // grids::kLeafFallStart, null without the grid
  double* coldDayCounter = nullptr;  // level 0 of the seven-day stack
  double* fixPointDays = nullptr;    // levels 0..levels, null without stacks
  int levels = 0;
};

// Advances the phenology of a cell of entry r by one day: dayOfYear, the daily mean
// temperature, the mean of the last seven days, and the soil-water factor on forcing.
void AdvancePhenologyDay(const LandUseRecord& r, int dayOfYear, double temperature,
                         double weeklyMean, double forcingFactor, double nodata,
                         const PhenologyCell& cell);

}  // namespace hydmo
