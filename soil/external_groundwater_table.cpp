#include "soil/external_groundwater_table.h"

#include <algorithm>

#include "soil/soil_column.h"

namespace hydmo {

ExternalTableMove MoveColumnToExternalTable(const SoilRecord& soil, int n, const double* z,
                                            double* theta, int oldLayer, double oldTable,
                                            double externalTable) {
  const double* d = soil.GetThickness();
  const double* thetaS = soil.theta_sat.data();
  const int r = std::clamp(oldLayer, 1, n);
  const double c = oldTable;
  double b = externalTable;
  double water = 0;  // m added to the column
  // Drains layer k by amount (m of water), never below an empty layer.
  auto drain = [&](int k, double amount) {
    const double before = theta[k];
    theta[k] = std::max(before - amount / d[k], 0.0);
    water += (theta[k] - before) * d[k];
  };
  // Fills layer k by amount (m of water), never above saturation.
  auto fill = [&](int k, double amount) {
    const double before = theta[k];
    theta[k] = std::min(before + amount / d[k], thetaS[k]);
    water += (theta[k] - before) * d[k];
  };
  auto drainable = [&](int k) {
    return thetaS[k] - soil.WaterContentFromSuction(k, kFieldCapacitySuction);
  };

  int e = r;
  if (b < c) {
    if (b < z[r]) {
      e = 0;
      for (int k = r + 1; k <= n && e == 0; ++k)
        if (z[k] <= b) e = k;
      // The table cannot fall below the lowest layer.
      if (e == 0) {
        e = n;
        b = z[n];
      }
    }
    if (e == r) {
      drain(r, drainable(r) * (c - b));
    } else {
      drain(r, drainable(r) * (c - z[r]));
      for (int k = r + 1; k <= e - 1; ++k) drain(k, drainable(k) * d[k]);
      drain(e, drainable(e) * (z[e - 1] - b));
    }
  } else {
    // The table rises at most into layer 1; above the surface layer 1 only saturates.
    while (e > 1 && b > z[e - 1]) --e;
    if (e == r) {
      fill(r, (thetaS[r] - theta[r]) * (b - c));
    } else {
      // The old table layer fills up whole: what it takes is its own missing water.
      fill(r, (thetaS[r] - theta[r]) * d[r]);
      for (int k = r - 1; k >= e + 1; --k) fill(k, (thetaS[k] - theta[k]) * d[k]);
      fill(e, (b - z[e]) * (thetaS[e] - theta[e]));
    }
  }
  constexpr double kMillimetresPerMetre = 1000;
  return ExternalTableMove{e, b, kMillimetresPerMetre * water};
}

}  // namespace hydmo
