// The implicit water-surface flow of one cell: conductances of its faces from the water
// depth and the Strickler roughness, the new head of one sweep over the four faces, and
// the face fluxes and velocities of the solved heads. Values in, values out: no grids,
// no MPI, no files.
//
// Faces are numbered 0 north, 1 east, 2 south, 3 west; their fluxes and velocities are
// levels 1, 3, 5 and 7 of the flux and velocity stacks, positive towards the east and
// towards growing row numbers (south).
#pragma once

#include <cmath>

namespace hydmo {

// How the head solution treats a cell.
enum class HeadCellClass : unsigned char {
  kOutside = 0,  // no zone data, outside the process regions, or beyond the grid
  kLand = 1,     // river depth or river width nodata: its head moves
  kRiver = 2,    // both above 0: the head stays at the terrain, water entering it leaves
  kHeld = 3,     // both hold values, one 0 or less: the cell neither moves nor passes water
};

inline constexpr int kHeadFaces = 4;
enum HeadFace : int { kFaceNorth = 0, kFaceEast = 1, kFaceSouth = 2, kFaceWest = 3 };
// The stack level of the flux through face f (1 N, 3 E, 5 S, 7 W).
inline constexpr int FaceLevel(int face) {
  return 2 * face + 1;
}

// A cell as the face rule sees it.
struct HeadCell {
  HeadCellClass kind = HeadCellClass::kOutside;
  double head = 0;       // water-surface elevation, m
  double terrain = 0;    // m
  double strickler = 0;  // k_st, m^(1/3)/s
};

// The cell's own conductance: k_st times its water depth on land, k_st on a river cell
// (its water stands at the terrain), 0 otherwise.
inline double CellConductance(const HeadCell& cell) {
  if (cell.kind == HeadCellClass::kRiver) return cell.strickler;
  if (cell.kind != HeadCellClass::kLand) return 0;
  return cell.strickler * (cell.head - cell.terrain);
}

// Conductance of the face between two neighbouring cells, the same whichever is named
// first: the harmonic mean of their conductances, where a side without conductance takes
// the other side's when the other's water stands higher and its own roughness is above
// 0, so that water can run onto dry ground; 0 when either side is outside or held.
double FaceConductance(const HeadCell& a, const HeadCell& b);

// Face coefficient of the head equation: the face's conductance times the face length
// over the distance between the cell centres, both the means of the two cells' sizes
// (across: the sizes along the face, along: the sizes across it), so that both cells of
// a face move the same water.
inline double FaceCoefficient(double conductance, double across1, double across2, double along1,
                              double along2) {
  return conductance * ((across1 + across2) / (along1 + along2));
}

// A neighbour across one face.
struct HeadNeighbour {
  bool inGrid = false;  // false beyond the grid's border: the cell's own head stands in
  bool river = false;
  double head = 0;     // m
  double terrain = 0;  // m
};

// One cell and its four faces in one sweep.
struct HeadStencil {
  double head = 0;     // Q, the current head, m
  double oldHead = 0;  // at the start of the routing step, m
  double terrain = 0;  // m
  double dx = 1;       // m, along the rows
  double dy = 1;       // m, along the columns
  double dt = 1;       // s
  HeadNeighbour neighbour[kHeadFaces];
  double coefficient[kHeadFaces] = {};  // a_N, a_E, a_S, a_W
};

// The neighbour's head as the cell's equation sees it: the cell's own head beyond the
// border, the cell's terrain for a river; a neighbour whose terrain is above the cell's
// head stands the neighbour's depth above that head (it drains down a step); otherwise
// the neighbour's head, no lower than the cell's terrain.
inline double AdjustedNeighbourHead(double head, double terrain, const HeadNeighbour& n) {
  if (!n.inGrid) return head;
  if (n.river) return terrain;
  if (head < n.terrain) return head + (n.head - n.terrain);
  return n.head > terrain ? n.head : terrain;
}

struct HeadUpdate {
  double head = 0;  // the new head, m
  double adjusted[kHeadFaces] = {};
  double products[kHeadFaces] = {};  // a · adjusted head
  double sumCoefficients = 0;        // Σa
  double sumProducts = 0;            // Σa·h
  double diagonal = 0;               // D = Δx·Δy/Δt + Σa
};

// The cell's head after one sweep of the implicit step (backward Euler of the diffusion
// of the head over the faces): (H_old·Δx·Δy/Δt + Σa·h)/(Δx·Δy/Δt + Σa); the terrain
// when that denominator is 0. A face without coefficient adds nothing.
inline HeadUpdate UpdateHead(const HeadStencil& s) {
  HeadUpdate u;
  const double storage = s.dx * s.dy / s.dt;  // m²/s
  double numerator = s.oldHead * storage;
  for (int f = 0; f < kHeadFaces; ++f) {
    const double a = s.coefficient[f];
    const double h = AdjustedNeighbourHead(s.head, s.terrain, s.neighbour[f]);
    u.adjusted[f] = h;
    if (a == 0) continue;
    u.products[f] = a * h;
    u.sumCoefficients += a;
    u.sumProducts += u.products[f];
    numerator += u.products[f];
  }
  u.diagonal = storage + u.sumCoefficients;
  u.head = u.diagonal == 0 ? s.terrain : numerator / u.diagonal;
  return u;
}

// Fluxes (m³/s) and velocities (m/s) through the four faces, positive east and south.
struct FaceFlows {
  double flux[kHeadFaces] = {};
  double velocity[kHeadFaces] = {};
};

// The face flows of a cell at its solved head: a·Δh over every face, Δh between the
// cell's head and the neighbour's head as the cell's equation sees it (so that the
// flows are those the heads were solved with); velocities over the mean depth of the two
// sides times the face width, 0 where the face has no coefficient, lies on the grid's
// border or carries no depth.
FaceFlows ComputeFaceFlows(const HeadStencil& s);

// Magnitude of the mean flow of a cell from its four face values:
// sqrt(((|N| + |S|)² + (|E| + |W|)²) / 4).
inline double MeanFlowMagnitude(const double value[kHeadFaces]) {
  const double ns = std::abs(value[kFaceNorth]) + std::abs(value[kFaceSouth]);
  const double ew = std::abs(value[kFaceEast]) + std::abs(value[kFaceWest]);
  return std::sqrt((ns * ns + ew * ew) / 4);
}

}  // namespace hydmo
