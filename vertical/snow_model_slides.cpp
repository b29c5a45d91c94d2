// Gravitational slides of the snow model: the storages are gathered on process 0, which
// moves the snow over the whole domain, and scattered back; the layered snow of the
// soil columns then follows the new solid storage.
#include <cmath>

#include "core/grid_names.h"
#include "core/grid_table.h"
#include "vertical/snow_model.h"

namespace hydmo {

namespace {

// A difference of layered and ordinary snow below this is rounding, not snow.
constexpr double kLayeredSnowTolerance = 5e-4;  // mm

}  // namespace

void SnowModel::RunSlideStep() {
  const StepGrids& s = step_;
  const bool onGlacier = s.totalOnGlacier != nullptr;
  std::vector<int> storages = {FindGrid(grids::kTotalSnowStorage, false),
                               FindGrid(grids::kLiquidSnowStorage, false),
                               FindGrid(grids::kSolidSnowStorage, false)};
  if (onGlacier) {
    storages.push_back(FindGrid(grids::kTotalSnowOnGlacier, false));
    storages.push_back(FindGrid(grids::kLiquidSnowOnGlacier, false));
    storages.push_back(FindGrid(grids::kSolidSnowOnGlacier, false));
  }
  for (int entry : storages) GatherGrid(entry, nullptr);

  if (mpiRank == 0) {
    SlideDomain d;
    d.nrows = geometry.nrows;
    d.ncols = geometry.ncols;
    d.nodata = geometry.nodata_value;
    d.minSlideSlope = parameters_.minSlideSlope;
    d.slideMassFrac = parameters_.slideMassFrac;
    d.zone = zoneGrid;
    d.total = totalStorage_;
    d.liquid = liquidStorage_;
    d.solid = solidStorage_;
    if (onGlacier) {
      d.totalOnGlacier = s.totalOnGlacier;
      d.liquidOnGlacier = s.liquidOnGlacier;
      d.solidOnGlacier = s.solidOnGlacier;
      d.glacierFraction = glacierFraction_;
    }
    d.share[0] = slideFraction1_;
    d.share[1] = slideFraction2_;
    d.share[2] = slideFraction3_;
    d.share[3] = slideFraction4_;
    d.slope = slopeAngle_;
    d.maxDeposition = maxDeposition_;
    d.orderRow = elevationOrderRow_;
    d.orderCol = elevationOrderCol_;
    d.inputMass = s.inputMass;
    d.mobileMass = s.mobileMass;
    d.deposition = s.deposition;
    RunSlides(d);
  }

  for (int entry : storages) ScatterGrid(entry, nullptr);
  for (const CatalogueGrid* name :
       {&grids::kSlideInputMass, &grids::kSlideMobileMass, &grids::kSlideDeposition})
    ScatterGrid(FindGrid(*name, false), nullptr);

  ReconcileLayeredSnow(false);
}

void SnowModel::ReconcileLayeredSnow(bool layerSum) {
  if (!inputs_.layeredSnowActive) return;
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= geometry.ncols; ++c) {
      if (!IsOwnCell(r, c)) continue;
      LayeredSnowCell cell;
      if (!LayeredSnowOf(r, c, cell)) continue;
      double held = cell.solid[0];
      if (layerSum) {
        held = 0;
        for (int k = 1; k <= cell.layers; ++k) held += cell.solid[k];
        // The cell's step takes the snow evaporation out of the layers itself (it left
        // the storage before the step): compared with what they will hold then, else it
        // would be taken twice.
        if (snowEvaporation_ != nullptr && snowEvaporation_[r][c] > 0)
          held -= snowEvaporation_[r][c];
      }
      const double diff = solidStorage_[r][c] - held;
      if (std::abs(diff) <= kLayeredSnowTolerance) continue;
      const double air = selected_.temperature[r][c];
      double t = air < 0 ? air : 0;
      const int n = cell.layers;
      const int u = static_cast<int>(*cell.upperIndex);
      if (inputs_.heatTransferActive && cell.temperature != nullptr && n >= u)
        t = cell.temperature[(n + u) / 2];
      AddLayeredSnow(cell, 1, diff, false, t);
    }
  }
}

}  // namespace hydmo
