// The three-zone elevation regression of an interpolated input: a straight line of the
// value against elevation in each of three elevation zones, optionally with a horizontal
// linear trend. Methods 2 and 3 read it for every step from a prepared regression file,
// methods 10 and 11 fit it to the stations of the step. Free functions, so that a test
// calls them on a handful of numbers.
#pragma once

#include <array>
#include <vector>

namespace hydmo {

// One regression. A missing coefficient is the missing marker of its interpolator
// (-nodata - 1); the whole regression is missing where a1 is.
struct ElevationRegression {
  double a1 = 0, b1 = 0;          // zone 1, below h1
  double h1 = 0;                  // zone 2 starts at h1
  double a2 = 0, b2 = 0;          // zone 2, from h1 to h2
  double h2 = 0;                  // zone 3 starts above h2
  double a3 = 0, b3 = 0;          // zone 3, above h2
  double c0 = 0, cx = 0, cy = 0;  // trend c0 + cx x + cy y, in place of a1 where valid

  // Sets every coefficient to the missing marker.
  void SetMissing(double marker);
  // Takes the eleven values of a regression record in file order (a1, b1, h1, a2, b2, h2,
  // a3, b3, c0, cx, cy).
  void SetFromValues(const double* values);
};

// One record of a regression file: its date (minute always 0) and the eleven values in
// file order, values[1..11].
struct RegressionRecord {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  std::array<double, 12> values{};
};

// Settings of the fit of methods 10 and 11.
struct ElevationRegressionSettings {
  double lowerInversion = 0;      // LI
  double upperInversion = 0;      // UI
  double tolerance = 0;           // T: an intersection outside [LI - T, UI + T] is not trusted
  int overlap = 0;                // O > 0: the stations next to LI count in both groups
  double clusterRange = 0;        // C: stations closer in altitude than this count as one
  double upperLapseRate = -9999;  // fixed slope above h2 when above -9998
};

// Value of the regression at elevation z and map position (x, y); modelNodata in x or y
// switches the trend off. The missing marker (-nodataValue - 1) where a1 is missing.
double RegressionValueAt(const ElevationRegression& r, double x, double y, double z,
                         double nodataValue, double modelNodata);

// Methods 3 and 11: regression and inverse distance weighted by idwFraction; the
// regression alone where no station was in range, the inverse distance alone where the
// regression is missing.
double BlendRegressionAndIdw(double regression, double idw, double idwFraction, double nodataValue);

// The determinant of the rows (a, b, c), (d, e, f), (g, h, i).
double Determinant3x3(const double* row1, const double* row2, const double* row3);

// Fits the regression to the stations 1..count (altitude, value, x, y); a value counts
// when it is above -nodataValue. Degenerate cases (no station, coinciding altitudes)
// leave missing coefficients. No allocation.
void FitElevationRegression(const ElevationRegressionSettings& settings, int count,
                            const double* altitude, const double* value, const double* x,
                            const double* y, double nodataValue, ElevationRegression& result);

// Least-squares line through (z[i], f[i]), i = 0..n-1: false when the heights coincide.
bool FitLeastSquaresLine(const double* z, const double* f, int n, double& slope, double& intercept);

// Sampling heights of a refit: start + i * step for i = 0, 1, ... up to limit (with a
// margin of 1e-9 step against rounding, and never a running sum); none for a step that
// is not positive.
std::vector<double> SampleHeights(double start, double step, double limit);

}  // namespace hydmo
