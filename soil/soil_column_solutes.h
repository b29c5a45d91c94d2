// The tracers of the soil model as the column solve carries them: the grids and stacks it
// reads and writes per tracer, and the thread's copy of one cell's tracer columns with the
// phases that the solve calls in each solver sub-step (soil/soil_solutes.h holds the
// per-cell kernels they apply).
#pragma once

#include <vector>

#include "core/grid_allocator.h"
#include "soil/soil_solutes.h"

namespace hydmo {

// Per tracer t = 1..count (element 0 unused); a null grid is one the run does not have.
struct SoilSoluteGrids {
  int count = 0;
  std::vector<SoluteTracer> tracers;
  std::vector<StackMatrix> stacks;        // the cell's column, elements 0..N
  std::vector<GridMatrix> arrival;        // concentration of the water reaching the surface
  std::vector<GridMatrix> siltingUp;      // concentration of the silting-up water
  std::vector<GridMatrix> groundwater;    // the groundwater model's layer-1 concentration
  std::vector<GridMatrix> directRunoff;   // concentration of the direct runoff
  std::vector<GridMatrix> interflow;      // concentration of the interflow
  GridMatrix aquiferThickness = nullptr;  // of the first aquifer layer, m

  void Resize(int tracerCount);
};

// What one solver sub-step hands to the solutes after its runoff split.
struct SoluteSubstep {
  double dt = 0;            // s
  double surfaceWater = 0;  // left at the surface after infiltration, m/s
  double runoffRate = 0;    // direct runoff without the silting-up runoff, m/s
  double siltingUp = 0;     // silting-up runoff that joins the direct runoff, mm
  bool ponding = false;     // a positive largest ponding storage
  double pondedWater = 0;   // what stayed at the surface before the overflow, mm
  double maxPonding = 0;    // mm
  double overflowRate = 0;  // m/s
  double baseflow = 0;      // m/s
  double exfiltration = 0;  // m/s
  bool groundwaterModel = false;
  // Tracer concentrations 1.. of the river water of the cell's link; null: none.
  const double* riverConcentrations = nullptr;
};

// One cell's tracer columns on one thread, with what left the column in the coupling
// sub-step: amounts of a non-evaporating tracer; flow-weighted concentrations of an
// evaporating one.
class CellSolutes {
 public:
  // Copies the cell's columns; sized once for the largest counts.
  void Load(const SoilSoluteGrids& s, int r, int c, int layers);
  // Groundwater concentration below the table layer G (with the groundwater model).
  void SetBelowTable(const SoilSoluteGrids& s, int r, int c, const double* theta, const double* dz,
                     int G);
  // Decay and the input at the surface element.
  void AddAtSurface(const SoilSoluteGrids& s, int r, int c, SurfaceTracerInput in);
  // Transport through the column and the runoff loads of the sub-step; signal names the
  // cell to a floating-point signal (its tracer is set here).
  void Move(const SoilSoluteGrids& s, int r, int c, SoluteColumnFlows f, const SoluteSubstep& x,
            SoluteSignalReport signal = {});
  // Keeps the columns at the start of a sub-step of halving depth d, and puts them back
  // when the sub-step starts again as two halves.
  void Save(int depth);
  void Restore(int depth);
  // Writes the columns back and the runoff and interflow values into their grids.
  void Store(const SoilSoluteGrids& s, int r, int c) const;

  double* Column(int t) { return &values_[Offset(t)]; }
  double DirectRunoff(int t) const { return out_[Slot(t, 0)]; }
  double Interflow(int t) const { return out_[Slot(t, 1)]; }
  double Recharge(int t) const { return out_[Slot(t, 2)]; }
  double Exfiltration(int t) const { return out_[Slot(t, 3)]; }

 private:
  static constexpr int kOutflows = 4;  // direct runoff, interflow, recharge, exfiltration
  size_t Offset(int t) const { return static_cast<size_t>(t) * static_cast<size_t>(layers_ + 1); }
  static size_t Slot(int t, int k) { return static_cast<size_t>(t * kOutflows + k); }

  int layers_ = 0;
  std::vector<double> values_;  // tracers 0..count, elements 0..N each; tracer 0 unused
  std::vector<double> work_;    // of the transport (SoluteWorkSize)
  std::vector<double> out_;     // tracers 0..count, kOutflows each
  std::vector<double> water_;   // per tracer and outflow: the water that carried it, mm
  std::vector<double> saved_;   // the columns at the start of each halving depth
};

}  // namespace hydmo
