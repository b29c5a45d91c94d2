// Starting soil temperatures of one column: the straight line of the first step between
// the air and the lower boundary, and the profile of the pre-spin-up from the degree days
// of the air temperature (the temperature at the top of permafrost by the TTOP relation
// with n-factors, the geothermal gradient through the layers below). Values and arrays
// in, values out: no grids, no MPI, no allocation.
//
// Profiles are the levels 0..n of a column of the soil-temperature stack; z holds the
// geodetic heights of the levels (z[0] the surface, z[k] the bottom of layer k).
#pragma once

namespace hydmo {

class SoilRecord;

// The first step without a pre-spin-up: level 0 takes the lower-boundary temperature and
// level l = 1..n the straight line from the air (at the surface) to the lower boundary
// (at the bottom of the profile) at the relative depth of the middle of layer l.
void StraightLineSoilTemperatures(int n, const double* z, double air, double lower, double* t);

// The air temperatures of the pre-spin-up summed per cell, °C and °C·d.
struct DegreeDays {
  double freezing = 0;  // freezing degree days: the negative daily means, as positive numbers
  double thawing = 0;   // thawing degree days: the daily means from 0 up
  double daily = 0;     // the current day's step temperatures
  double annual = 0;    // every step temperature
};
// One step of air temperature t; at the end of a day of daySteps steps its mean counts.
void AddDegreeDayStep(double t, bool endOfDay, int daySteps, DegreeDays& d);

// Conductivity (W/(m·K)) of a layer of porosity thetaS holding theta, of dry conductivity
// dry, with water or ice (phase) in its pores and air in the rest.
double PreSpinUpConductivity(double thetaS, double theta, double dry, double phase);

// What the pre-spin-up profile of a cell needs besides its column.
struct PreSpinUpCell {
  double meanAir = 0;       // °C, the pre-spin-up's mean air temperature
  double freezingDays = 0;  // °C·d
  double thawingDays = 0;   // °C·d
  double years = 0;         // length of the pre-spin-up, years of 365.25 days
  double nFreezing = 1;     // n-factors of the surface
  double nThawing = 1;
  double heatFlux = 0.06;             // geothermal heat flux, W/m²
  double waterConductivity = 0.5562;  // "dTModLamWat", W/(m·K)
  double iceConductivity = 2.33;      // "dTModLamIce", W/(m·K)
};

// Temperature at the top of permafrost (TTOP), °C: from the thawing and freezing degree
// days weighted by the n-factors and the thawed and frozen conductivities kT and kF.
double PermafrostTopTemperature(const PreSpinUpCell& cell, double kT, double kF);

// The profile of a cell after the pre-spin-up into t (levels 0..n; level 0 is kept when
// there is no permafrost). theta holds the layers' contents (1..n).
void PreSpinUpSoilTemperatures(const SoilRecord& soil, int n, const double* theta, const double* z,
                               const PreSpinUpCell& cell, double* t);

}  // namespace hydmo
