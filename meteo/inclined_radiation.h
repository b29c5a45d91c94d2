// Kernels of the radiation correction: the daylight and the beam energy of one
// sub-step, the shade that the terrain casts, the direct beam on an inclined cell and
// the temperature corrected with the resulting factor. Values in, values out; the row
// loops take their grids in one small struct, so that tests need neither a grid table
// nor MPI nor files.
#pragma once

#include "core/grid_allocator.h"

namespace hydmo {

inline constexpr double kSolarConstant = 1367;         // W/m²
inline constexpr double kBeamTransmissivity = 0.86;    // clear sky, per air mass
inline constexpr double kLowestBeamElevation = 0.017;  // radians; below it no beam counts
// ln(0.2): the corrected temperature of factors at or below 0.2 is that of 0.2.
inline constexpr double kLogLowestFactor = 1.6094;

// The sun over one sub-step.
struct SunOfSubStep {
  double daylightFraction = 0;  // of the sub-step
  bool night = true;            // daylight below 5 % of the sub-step
  double azimuth = 0;           // radians from north over east
  double zenith = 0;            // radians
  double cosZenith = 1;         // 1 at night
  double beamEnergy = 0;        // direct beam of the sub-step, Wh/m² on a surface facing the sun
};

// Daylight of the sub-step lo..hi (clock hours) with sunrise and sunset in [0, 24):
// the hours before sunrise inside it and the daylight fraction, as the dark part of a
// model step (core/solar_geometry.h) of the sub-step's length ending at hi.
struct SubStepDaylight {
  double hoursBeforeSunrise = 0;
  double daylightFraction = 0;
  bool night = true;
};
SubStepDaylight DaylightOfSubStep(double lo, double hi, double sunrise, double sunset);

// Clock hour of the middle of the daylight part of a sub-step centred at centre.
double DaylightMiddle(double centre, double hours, const SubStepDaylight& daylight);

// Direct beam energy of a sub-step of hours length, daylightFraction of it lit, with the
// sun at elevation (radians) and cosZenith: the solar constant through 0.9/cosZenith air
// masses of a clear sky; none while the sun is lower than kLowestBeamElevation.
double DirectBeamEnergy(double elevation, double cosZenith, double daylightFraction, double hours);

// The terrain as the shading sees it: whole grids (every row present) of elevations and
// zones; cells without a zone do not take part.
struct TerrainGrids {
  GridMatrix elevation = nullptr;
  GridMatrix zones = nullptr;
  int nrows = 0;
  int ncols = 0;
  double cellsize = 0;  // m
  double nodata = -9999;
};

// Marks in shadow (rows 1..nrows) 1 for every zone cell that the terrain hides from a sun
// at azimuth (radians, from north over east) and elevation (radians), 0 for every zone
// cell a ray reaches in sunlight; other cells keep their values. From every cell of the
// grid edges facing the sun a ray runs away from it along a line of cells, sinking by
// the sun's slope; a cell below the ray is shaded, a cell above lifts the ray to itself.
void CastTerrainShadow(const TerrainGrids& terrain, double azimuth, double elevation,
                       GridMatrix shadow);

// Cosine of the incidence of the beam on a cell of slope and aspect (degrees, aspect
// clockwise from north), limited to 5 · cosZenith; 0 at night, in shade (shadow 0.5 or
// more) and where the sun stands behind the slope. Where sunshine is given (relative
// sunshine, not null) and below 0.1, the sky is overcast and the cell counts as flat.
double InclinedBeamCosine(double slope, double aspect, double shadow, const double* sunshine,
                          const SunOfSubStep& sun);

// The temperature of a cell whose correction factor of the step is factor: warmer on
// sunny slopes, colder in shade, by ln(factor) · scaling · sunshine (relative, 0.5
// without a sunshine grid); factors at or below 0.2 count as 0.2, and without any
// beam in the step (horizontalSum not above 0) the temperature stays.
double CorrectedTemperature(double temperature, double factor, double horizontalSum, double scaling,
                            double sunshine);

// The grids of the row loops over the own rows firstRow..lastRow. The cells of the run
// are those that cells marks with 1: the cells this process computes, with spin-up units
// only the first cell of each unit.
struct RadiationCorrectionRowGrids {
  int firstRow = 0;
  int lastRow = -1;
  int ncols = 0;
  double nodata = -9999;
  GridMatrix cells = nullptr;
  GridMatrix slope = nullptr;   // degrees
  GridMatrix aspect = nullptr;  // degrees
  GridMatrix shadow = nullptr;
  GridMatrix sunshine = nullptr;              // relative sunshine; may be null
  GridMatrix temperature = nullptr;           // °C; may be null
  GridMatrix correction = nullptr;            // inclined beam sum during the step, then the factor
  GridMatrix inclinedSum = nullptr;           // grids::kInclinedRadiationSum
  GridMatrix correctedTemperature = nullptr;  // may be null
};

inline bool IsCellOfRun(const RadiationCorrectionRowGrids& g, int r, int c) {
  return g.cells[r][c] != 0;
}

// Start of a computed step: the inclined sums to 0 and the corrected temperature to the
// temperature in the cells of the run, nodata elsewhere in the own rows.
void ResetRadiationCorrectionRows(const RadiationCorrectionRowGrids& g);

// Adds the beam on the inclined surface of every cell of the run in one sub-step.
void SumInclinedRadiationRows(const RadiationCorrectionRowGrids& g, const SunOfSubStep& sun);

// End of a computed step: grids::kInclinedRadiationSum takes the inclined sums and the correction
// grid their ratio to the horizontal sum (0 without beam); with correctTemperature the corrected
// temperature follows (CorrectTemperatureRows).
void ApplyRadiationCorrectionRows(const RadiationCorrectionRowGrids& g, double horizontalSum,
                                  bool correctTemperature, double scaling);

// The corrected temperature of every cell of the run from the current temperature and
// the kept correction factor.
void CorrectTemperatureRows(const RadiationCorrectionRowGrids& g, double horizontalSum,
                            double scaling);

}  // namespace hydmo
