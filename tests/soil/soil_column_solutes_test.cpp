// Tracers through the column solve: over the eight scenario cells (rain on dry soil,
// ponding below and above its maximum, macropores, transpiration, interflow and drains on
// a slope) a non-evaporating tracer's mass in equals the mass stored plus the mass out.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "soil/soil_column_solver.h"
#include "soil_column_solver_fixture.h"

namespace hydmo::test {
namespace {

class SoluteSolveTest : public SoilSolverTest {
 protected:
  void TearDown() override {
    if (tracerStack_ != nullptr) memory_.Free3DMatrix(tracerStack_, 1, kRows);
    for (GridMatrix g : tracerGrids_) memory_.FreeMatrix(g, 1, kRows, 1, kCols);
    SoilSolverTest::TearDown();
  }
  GridMatrix NewGrid(double v) {
    GridMatrix g = memory_.matrix(1, kRows, 1, kCols, kCols);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) g[r][c] = v;
    tracerGrids_.push_back(g);
    return g;
  }
  // One tracer arriving at concentration cIn; every layer starts with amount k, the
  // surface with 0.
  SoilSolverContext WithTracer(const SoluteTracer& tracer, double cIn) {
    SoilSolverContext context = model_->GetSolverContext();
    tracerStack_ = memory_.Alloc3DMatrix(1, kRows, 1, kCols, n_, kRows);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        for (int k = 0; k <= n_; ++k) tracerStack_[r][c][k] = k;
    SoilSoluteGrids& s = context.solutes;
    s.Resize(1);
    s.tracers[1] = tracer;
    s.stacks[1] = tracerStack_;
    s.arrival[1] = NewGrid(cIn);
    s.directRunoff[1] = NewGrid(0);
    s.interflow[1] = NewGrid(0);
    return context;
  }
  double Stored(int r, int c) const {
    double sum = 0;
    for (int k = 0; k <= n_; ++k) sum += tracerStack_[r][c][k];
    return sum;
  }

  StackMatrix tracerStack_ = nullptr;
  std::vector<GridMatrix> tracerGrids_;
};

TEST_F(SoluteSolveTest, TracerMassIsKeptInEveryScenarioCell) {
  BuildSolver(ScenarioLines(2, false), BalanceSoils(), 0);
  for (double maxConc : {0.0, 1.5}) {
    SCOPED_TRACE("max_conc " + std::to_string(maxConc));
    SetScenarioValues(false);
    SoluteTracer tracer;
    tracer.maxConcentration = maxConc;
    const SoilSolverContext context = WithTracer(tracer, 2);
    SoilColumnWorkspace w;
    w.Allocate(n_, 0, model_->GetLandUseLayerCount());
    SoilSolverStep step;
    step.couplingSeconds = 900;
    const double substeps = std::max(context.parameters.substepCount, 1);
    for (int call = 1; call <= 4; ++call) {
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 4; ++c) {
          SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(c));
          const double before = Stored(r, c);
          const double in = 2 * At("precipitation", r, c) / substeps;  // mm · concentration
          SolveSoilColumn(context, step, r, c, w);
          const double out = w.solutes.DirectRunoff(1) + w.solutes.Interflow(1) +
                             w.solutes.Recharge(1) + w.solutes.Exfiltration(1);
          EXPECT_NEAR(Stored(r, c) + out, before + in, 1e-9 * (before + in));
          EXPECT_GE(w.solutes.DirectRunoff(1), 0);
          // The grids hold what the cell handed out.
          EXPECT_EQ(context.solutes.directRunoff[1][r][c], w.solutes.DirectRunoff(1));
          EXPECT_EQ(context.solutes.interflow[1][r][c], w.solutes.Interflow(1));
        }
    }
    // The slope's interflow and the overflowing pond carry tracer out.
    EXPECT_GT(context.solutes.interflow[1][2][2], 0);
    EXPECT_GT(context.solutes.directRunoff[1][1][3], 0);  // the overflowing pond
    memory_.Free3DMatrix(tracerStack_, 1, kRows);
    tracerStack_ = nullptr;
  }
}

TEST_F(SoluteSolveTest, ClosedColumnKeepsItsMassAndDecaysByTheFactor) {
  BuildSolver(ModelSectionLines(), "1\n" + SolverSoilBlock(1, 6, 1e-6));
  for (int c = 1; c <= 4; ++c) SetUniform(1, c, 0.25, 6);
  Fill("precipitation", 0);
  Fill("potential_evaporation", 0);
  SoluteTracer tracer;
  tracer.radioactive = true;
  tracer.decayFactor = 0.5;
  const SoilSolverContext context = WithTracer(tracer, 0);
  SoilColumnWorkspace w;
  w.Allocate(n_, 0, model_->GetLandUseLayerCount());
  SoilSolverStep step;
  step.couplingSeconds = 900;
  const double before = Stored(1, 1);  // 0 + 1 + ... + 6 = 21
  SolveSoilColumn(context, step, 1, 1, w);
  // One solver sub-step: everything halves, the layers once and the surface once.
  EXPECT_NEAR(Stored(1, 1), before / 2, 1e-9);
}

}  // namespace
}  // namespace hydmo::test
