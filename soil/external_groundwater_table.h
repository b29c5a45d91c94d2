// The soil column when an external model gives its groundwater table: the layers the
// table leaves drain to their content at field capacity, the layers it reaches fill to
// saturation, and the water this takes or gives is the column's balance. A kernel of one
// column: no grids, no MPI, no files.
#pragma once

#include "config/soil_table.h"

namespace hydmo {

struct ExternalTableMove {
  int layer = 1;       // the layer that holds the table now
  double table = 0;    // the table's elevation, m: the given one, or the lowest boundary
  double balance = 0;  // water added to (positive) or taken from the column, mm
};

// Moves the table of a column of n layers from oldTable in oldLayer to externalTable
// (elevations in m). z holds the surface elevation (z[0]) and the lower boundary of every
// layer 1..n; theta the water contents 1..n, changed in place. A table below the lowest
// boundary is held there. No content leaves 0..θs, so the balance is always
// 1000 · Σ Δθ · thickness.
ExternalTableMove MoveColumnToExternalTable(const SoilRecord& soil, int n, const double* z,
                                            double* theta, int oldLayer, double oldTable,
                                            double externalTable);

}  // namespace hydmo
