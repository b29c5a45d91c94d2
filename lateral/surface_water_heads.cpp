#include "lateral/surface_water_heads.h"

namespace hydmo {

double FaceConductance(const HeadCell& a, const HeadCell& b) {
  const auto passes = [](HeadCellClass kind) {
    return kind == HeadCellClass::kLand || kind == HeadCellClass::kRiver;
  };
  if (!passes(a.kind) || !passes(b.kind)) return 0;
  double ka = CellConductance(a);
  double kb = CellConductance(b);
  // A dry side takes the wetter, higher side's conductance.
  if (ka <= 0) ka = kb > 0 && a.head < b.head && a.strickler > 0 ? kb : 0;
  if (kb <= 0) kb = ka > 0 && b.head < a.head && b.strickler > 0 ? ka : 0;
  const double sum = ka + kb;
  return sum > 0 ? 2 * ka * kb / sum : 0;
}

FaceFlows ComputeFaceFlows(const HeadStencil& s) {
  FaceFlows flows;
  const double f = s.head;
  const double g = s.terrain;
  const double h = f - g;
  for (int face = 0; face < kHeadFaces; ++face) {
    const HeadNeighbour& n = s.neighbour[face];
    const double a = s.coefficient[face];
    // The neighbour's head m and the depth l it contributes to the face.
    double m = f;
    double l = h;
    if (n.inGrid) {
      if (n.river) {
        m = g;
        l = 0;
      } else {
        l = n.head - n.terrain;
        if (f < n.terrain) {
          m = f + l;
        } else if (n.head < g) {
          m = g;
          l = 0;
        } else {
          m = n.head;
        }
      }
    }
    // Positive towards the east and the south: into the cell through N and W.
    const bool incoming = face == kFaceNorth || face == kFaceWest;
    const double q = a * (incoming ? m - f : f - m);
    flows.flux[face] = q;
    const double depth = (l + h) / 2;
    const double width = face == kFaceNorth || face == kFaceSouth ? s.dx : s.dy;
    flows.velocity[face] = a != 0 && n.inGrid && depth != 0 ? q / (depth * width) : 0;
  }
  return flows;
}

}  // namespace hydmo
