#include "meteo/inclined_radiation.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "core/solar_geometry.h"

namespace hydmo {

SubStepDaylight DaylightOfSubStep(double lo, double hi, double sunrise, double sunset) {
  // A sub-step is a short model step ending at hi; the dark part is counted alike.
  const StepDarkness dark = DarknessOfStep(sunrise, sunset, false, (hi - lo) * 60.0, hi);
  SubStepDaylight out;
  out.hoursBeforeSunrise = dark.hoursBeforeSunrise;
  out.daylightFraction = 1.0 - dark.darkFraction;
  out.night = out.daylightFraction < 0.05;
  return out;
}

double DaylightMiddle(double centre, double hours, const SubStepDaylight& daylight) {
  return centre + daylight.hoursBeforeSunrise + (daylight.daylightFraction - 1.0) * hours / 2.0;
}

double DirectBeamEnergy(double elevation, double cosZenith, double daylightFraction, double hours) {
  if (!(elevation > kLowestBeamElevation)) return 0;
  // Clear-sky beam after 0.9 / cos(zenith) relative air masses.
  return kSolarConstant * std::pow(kBeamTransmissivity, 0.9 / cosZenith) * daylightFraction * hours;
}

void CastTerrainShadow(const TerrainGrids& t, double azimuth, double elevation, GridMatrix shadow) {
  const int nrows = t.nrows;
  const int ncols = t.ncols;
  if (nrows < 1 || ncols < 1) return;
  // (xSign, ySign) = (1, 1): the sun stands in the north-east quarter; rays run away from it,
  // to growing rows (south) for ySign = 1 and to falling columns (west) for xSign = 1.
  int xSign = 1;
  int ySign = 1;
  if (azimuth <= 1.570796326795) {
    xSign = 1;
    ySign = 1;
  } else if (azimuth <= 3.14159265359) {
    xSign = 1;
    ySign = -1;
  } else if (azimuth <= 4.7123889803850005) {
    xSign = -1;
    ySign = -1;
  } else {
    xSign = -1;
    ySign = 1;
  }
  const double cosA = std::cos(azimuth);
  const double sinA = std::sin(azimuth);
  const double tanE = std::tan(elevation);
  const bool alongRows = std::fabs(cosA) > 0.707106781;
  // Bresenham: the error grows by the whole part of the minor/major ratio scaled by the
  // grid's extent and is paid back by that extent.
  const long rowErrorStep = static_cast<long>(std::fabs(nrows * std::tan(azimuth)));
  const long columnErrorStep = static_cast<long>(std::fabs(ncols * cosA / sinA));
  const double rowDrop = std::fabs(t.cellsize / cosA) * tanE;
  const double columnDrop = std::fabs(t.cellsize / sinA) * tanE;
  const double nodata = t.nodata;

  // Walks the ray that starts at (row, column) and hands every zone cell it passes to
  // mark(row, column, shaded).
  auto ray = [&](int row, int column, auto mark) {
    double height = t.elevation[row][column];
    if (alongRows) {
      long error = -(nrows / 2);
      for (;;) {
        row += ySign;
        error += rowErrorStep;
        if (error >= 0) {
          error -= nrows;
          column -= xSign;
        }
        height -= rowDrop;
        if (row < 1 || row > nrows || column < 1 || column > ncols) return;
        if (t.zones[row][column] == nodata) continue;
        const double z = t.elevation[row][column];
        if (height > z) {
          mark(row, column, true);
        } else {
          mark(row, column, false);
          height = z;
        }
      }
    } else {
      long error = -(ncols / 2);
      for (;;) {
        column -= xSign;
        error += columnErrorStep;
        if (error >= 0) {
          error -= ncols;
          row += ySign;
        }
        if (height > nodata) height -= columnDrop;
        if (row < 1 || row > nrows || column < 1 || column > ncols) return;
        if (t.zones[row][column] == nodata) continue;
        const double z = t.elevation[row][column];
        if (height > z) {
          mark(row, column, true);
        } else {
          mark(row, column, false);
          height = z;
        }
      }
    }
  };

  // The edge column's cells first, the whole edge row last: where rays cross, the later
  // one holds, and those from the edge row run the full length of the grid.
  const int edgeRow = ySign == 1 ? 1 : nrows;
  const int edgeColumn = xSign == 1 ? ncols : 1;
  const int columnRays = nrows - 1;
  const int rays = columnRays + ncols;
  auto start = [&](int k) -> std::pair<int, int> {
    if (k < columnRays) return {ySign == 1 ? nrows - k : 1 + k, edgeColumn};
    const int c = k - columnRays;
    return {edgeRow, xSign == 1 ? 1 + c : ncols - c};
  };

  if (omp_get_max_threads() < 2 || omp_in_parallel()) {
    for (int k = 0; k < rays; ++k) {
      const auto [row, column] = start(k);
      ray(row, column, [&](int r, int c, bool shaded) { shadow[r][c] = shaded ? 1 : 0; });
    }
    return;
  }
  // On threads each cell keeps the number of the last ray that passed it with its
  // verdict (2 k + shaded, the largest wins), so that the later ray holds as above
  // whichever thread runs it.
  thread_local std::vector<std::int32_t> marks;
  const std::size_t width = static_cast<std::size_t>(ncols);
  marks.assign(static_cast<std::size_t>(nrows) * width, -1);
  auto at = [&](int r, int c) {
    return static_cast<std::size_t>(r - 1) * width + static_cast<std::size_t>(c - 1);
  };
  std::int32_t* cells = marks.data();
#pragma omp parallel for schedule(dynamic, 16)
  for (int k = 0; k < rays; ++k) {
    const auto [row, column] = start(k);
    ray(row, column, [&](int r, int c, bool shaded) {
      const std::int32_t code = 2 * k + (shaded ? 1 : 0);
      std::atomic_ref<std::int32_t> cell(cells[at(r, c)]);
      std::int32_t seen = cell.load(std::memory_order_relaxed);
      while (seen < code && !cell.compare_exchange_weak(seen, code, std::memory_order_relaxed)) {
      }
    });
  }
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (const std::int32_t code = cells[at(r, c)]; code >= 0) shadow[r][c] = code & 1;
}

double InclinedBeamCosine(double slope, double aspect, double shadow, const double* sunshine,
                          const SunOfSubStep& sun) {
  if (sun.night || shadow >= 0.5) return 0;
  const double toRadians = kSolarPi / 180.0;
  double k = CosIncidenceAngle(aspect * toRadians, slope * toRadians, sun.azimuth, sun.zenith);
  if (!(k > 0)) k = 0;
  // Under an overcast sky the light is diffuse: no slope effect.
  if (sunshine != nullptr && *sunshine < 0.1) k = sun.cosZenith;
  return std::min(k, 5.0 * sun.cosZenith);
}

double CorrectedTemperature(double temperature, double factor, double horizontalSum, double scaling,
                            double sunshine) {
  if (factor > 0.2) return temperature + std::log(factor) * scaling * sunshine;
  if (!(horizontalSum > 0)) return temperature;
  return temperature - kLogLowestFactor * scaling * sunshine;
}

void ResetRadiationCorrectionRows(const RadiationCorrectionRowGrids& g) {
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = g.firstRow; r <= g.lastRow; ++r) {
    for (int c = 1; c <= g.ncols; ++c) {
      const bool run = IsCellOfRun(g, r, c);
      if (run) {
        g.correction[r][c] = 0;
        g.inclinedSum[r][c] = 0;
      }
      if (g.correctedTemperature != nullptr)
        g.correctedTemperature[r][c] =
            run && g.temperature != nullptr ? g.temperature[r][c] : g.nodata;
    }
  }
}

void SumInclinedRadiationRows(const RadiationCorrectionRowGrids& g, const SunOfSubStep& sun) {
  if (sun.night) return;  // no cell gets beam
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = g.firstRow; r <= g.lastRow; ++r) {
    for (int c = 1; c <= g.ncols; ++c) {
      if (!IsCellOfRun(g, r, c)) continue;
      const double* sunshine = g.sunshine != nullptr ? &g.sunshine[r][c] : nullptr;
      const double k =
          InclinedBeamCosine(g.slope[r][c], g.aspect[r][c], g.shadow[r][c], sunshine, sun);
      g.correction[r][c] += k * sun.beamEnergy;
    }
  }
}

void ApplyRadiationCorrectionRows(const RadiationCorrectionRowGrids& g, double horizontalSum,
                                  bool correctTemperature, double scaling) {
  const bool temperature =
      correctTemperature && g.correctedTemperature != nullptr && g.temperature != nullptr;
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = g.firstRow; r <= g.lastRow; ++r) {
    for (int c = 1; c <= g.ncols; ++c) {
      if (!IsCellOfRun(g, r, c)) continue;
      const double inclined = g.correction[r][c];
      g.inclinedSum[r][c] = inclined;
      const double factor = horizontalSum > 0 ? inclined / horizontalSum : 0.0;
      g.correction[r][c] = factor;
      if (temperature) {
        const double sunshine = g.sunshine != nullptr ? g.sunshine[r][c] : 0.5;
        g.correctedTemperature[r][c] =
            CorrectedTemperature(g.temperature[r][c], factor, horizontalSum, scaling, sunshine);
      }
    }
  }
}

void CorrectTemperatureRows(const RadiationCorrectionRowGrids& g, double horizontalSum,
                            double scaling) {
  if (g.correctedTemperature == nullptr || g.temperature == nullptr) return;
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = g.firstRow; r <= g.lastRow; ++r) {
    for (int c = 1; c <= g.ncols; ++c) {
      if (!IsCellOfRun(g, r, c)) continue;
      const double sunshine = g.sunshine != nullptr ? g.sunshine[r][c] : 0.5;
      g.correctedTemperature[r][c] = CorrectedTemperature(g.temperature[r][c], g.correction[r][c],
                                                          horizontalSum, scaling, sunshine);
    }
  }
}

}  // namespace hydmo
