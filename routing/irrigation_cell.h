// Per-cell work of the irrigation: how much water a cell asks for in a step, how much a
// short supply leaves it, and the tracer concentration of its water input afterwards.
// Free functions, so that they can be checked without files, MPI or a grid.
#pragma once

#include "config/irrigation_table.h"

namespace hydmo {

// How an irrigation type decides when a cell gets water.
enum IrrigationMethod : int {
  kFixedDates = 1,
  kScheduleRules = 2,
  kBySoilMoisture = 3,
  kByEvapotranspirationRatio = 4,
};

// What the soil model left in a cell for the demand-driven methods.
struct IrrigationCellState {
  double theta = 0;           // relative soil moisture of the root zone
  double thetaLow = 0;        // below it irrigation starts
  double thetaHigh = 0;       // irrigation fills up to it
  double rootDepth = 0;       // m, of the first vegetation layer
  double etrRatio = 1;        // real over potential evapotranspiration
  double previousAmount = 0;  // mm, the cell's irrigation of the previous step
  double maxPumping = 0;      // mm the cell's well can give in a step
};

// Share of a day in a step of dtMinutes (the daily amounts of the table are per day).
inline constexpr double kDaysPerMinute = 0.0006944444444444445;
inline constexpr double kMillimetresPerMetre = 1000;

// The daily amount of the first schedule line of the entry for this month and day, as
// the share of one step; 0 on a day without a line.
double ScheduledIrrigation(const IrrigationRecord& entry, int month, int day, double dtMinutes);

// Methods 3 and 4: while the cell is dry (its trigger is not met) an irrigation starts
// with the water that fills the root zone up to thetaHigh and then goes on at that rate;
// once the trigger is met it stops at daily steps, and at shorter steps only when thetaHigh
// is reached. Never negative.
double DemandDrivenIrrigation(bool triggerMet, const IrrigationCellState& cell, double dtMinutes);

// The amount of a cell with a valid table entry: by the entry's method; an unknown method
// keeps the previous amount. A groundwater cell gets at most what its well can pump; an
// origin other than groundwater and surface water gives no water.
double CellIrrigationDemand(const IrrigationRecord& entry, const IrrigationCellState& cell,
                            int month, int day, double dtMinutes);

// Whether a value the entry needs is missing (the nodata marker, or not a finite number);
// such a cell is not irrigated rather than irrigated from the marker.
bool HasMissingInput(const IrrigationRecord& entry, const IrrigationCellState& cell, double nodata);

// The share of its surface-water demand that a sub-basin's cells receive, 0..1: demand the
// mean demand (mm), fromReservoir what its reservoirs give of it (mm, given first) and
// riverRatio the share of the rest its river can give. 1 without demand.
double SurfaceWaterSupplyRatio(double demand, double fromReservoir, double riverRatio);

}  // namespace hydmo
