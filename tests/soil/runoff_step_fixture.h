// Whole time steps of the soil model over the fixture grid of the column solve, its cells
// grouped into two sub-basins with flow times to their outlets (hourly steps):
//
//   sub-basin           flow_times (s)              flow-time zone
//   row 1:  1 1 1 1 -   0      3600  3601  10800     1 1 2 3
//   row 2:  2 2 2 2 -   -9999  7200  0     7199      1 2 1 2
//
// The columns lie on a slope over the layered soil (two fast layers over ten slow ones);
// those of columns 1 and 3 are saturated, so that rain becomes direct runoff, those of
// columns 2 and 4 have their groundwater table at the top of layer 3, so that they give
// interflow. The groundwater model is off.
#pragma once

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "soil_column_solver_fixture.h"

namespace hydmo::test {

inline constexpr double kFlowTimes[3][5] = {
    {}, {0, 0, 3600, 3601, 10800}, {0, -9999, 7200, 0, 7199}};
inline constexpr int kFlowTimeZones[3][5] = {{}, {0, 1, 1, 2, 3}, {0, 1, 2, 1, 2}};

// Amounts of a step per cell, mm: [row][column].
using CellAmounts = std::map<int, std::map<int, double>>;

// What makes a run's zone-1 releases: sub-steps, the surface-routing flag, the relative
// cell areas and glacier shares of the eight cells (empty: 1 and 0).
struct RunoffLayout {
  int substeps = 1;
  bool surfaceRouting = false;
  std::vector<double> area;
  std::vector<double> glacier;
};

// What zone 1 of sub-basin s releases at step t (from 0) of a register whose cells booked
// the amounts (by step): the runoff of the cells that reach the outlet now over their
// weight, with the weights of the cells that, before the start, booked no runoff
// arriving now (one per cell: those of zone t + 2 and beyond).
inline double ExpectedRelease(const std::map<int, CellAmounts>& amounts, int t, int s,
                              const RunoffLayout& l) {
  const int n = l.substeps;
  double runoff = 0;
  double weight = 0;
  for (int c = 1; c <= 4; ++c) {
    const auto i = static_cast<std::size_t>((s - 1) * 4 + c - 1);
    const double w = l.area.empty() ? 1 : l.area[i];
    const double g = l.glacier.empty() ? 0 : l.glacier[i];
    const int zone = kFlowTimeZones[s][c];
    if (zone >= t + 2) weight += w;
    const int booked = t - (l.surfaceRouting ? 1 : zone) + 1;
    if (booked < 0) continue;
    runoff += (1 - g) * w * n * amounts.at(booked).at(s).at(c);
    weight += n * w;
  }
  return runoff / weight;
}

// Rows of a written table that belong to the run (they start with its year, 2001).
inline int DataRows(const std::string& file) {
  std::istringstream in(ReadFile(file));
  int rows = 0;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("2001", 0) == 0) ++rows;
  return rows;
}

class RunoffStepTest : public SoilSolverTest {
 protected:
  // The section over sub-basins 1 and 2: storage constants of 2 h (direct runoff) and 10 h
  // (interflow), kelsqlat 4, a maximum baseflow of 0.5 mm.
  static std::map<int, std::string> Lines() {
    auto lines = ModelSectionLines();
    lines[81] = "1 2  codes";
    return lines;
  }

  // Builds the model with the fixture's sub-basins, the flow times (unless withheld) and
  // the extra grids, sets the columns up and runs the tracer set-up.
  void BuildRun(const std::map<int, std::string>& lines = Lines(), bool flowTimes = true,
                const std::map<std::string, std::vector<double>>& extra = {}) {
    for (int c = 1; c < kCols; ++c) {
      zones_[1][c] = 1;
      zones_[2][c] = 2;
    }
    if (flowTimes) AddCellGrid("flow_times", [](int r, int c) { return kFlowTimes[r][c]; });
    for (const auto& [name, values] : extra)
      AddCellGrid(name, [&values](int r, int c) { return values[(r - 1) * 4 + c - 1]; });
    BuildSolver(lines, BalanceSoils(), 0, more_);
    Fill("soil_types", 3);
    Fill("tangens_beta", 0.2);
    Fill("MPIRegions", rank_);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c < kCols; ++c) SetHydrostatic(r, c, c % 2 == 1 ? 1 : 3);
  }
  // A grid of the value of each cell 1..4 of both rows (nodata in column 5).
  template <class Value>
  void AddCellGrid(const std::string& name, Value value) {
    AddGrid(name);
    GridMatrix g = extraGrids_.back();
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) g[r][c] = c < kCols ? value(r, c) : kNodata;
  }
  // A spin-up run of two units: row 1 with its master in column 1, row 2 with its master
  // in column 3 (none without secondMaster); the members' columns start apart from their
  // masters'.
  void BuildSpinUpRun(bool secondMaster = true) {
    c_.spinUpFlag = 1;
    BuildRun(
        Lines(), true,
        {{"HydrologicResponseUnits", {1, 1, 1, 1, 2, 2, 2, 2}},
         {"MasterHydrologicResponseUnits",
          {1, kNodata, kNodata, kNodata, kNodata, kNodata, secondMaster ? 2 : kNodata, kNodata}}});
    SetHydrostatic(1, 2, 5);
    SetHydrostatic(2, 4, 7);
  }
  int SetUpTracers(int count = 0) {
    int error = -1;
    model_->SetupTracers(error, count, nullptr, nullptr, 200);
    return error;
  }

  // One time step (hour t of the run) with rain mm per step on every cell; the direct
  // runoff and interflow of every sub-step are kept per cell.
  void Step(int t, double rain) {
    Fill("precipitation", rain);
    const ModelDate date{0, t % 24, 1 + t / 24, 1, 2001};
    model_->PrepareTimeStep(date);
    for (int k = 0; k < model_->GetSubstepCount(); ++k) {
      model_->RunSubStep(date);
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c < kCols; ++c) {
          direct_[t][r][c] += At("directflow", r, c);
          inter_[t][r][c] += At("interflow", r, c);
        }
      AfterSubStep();
    }
    model_->FinishTimeStep(date);
  }
  // What a test keeps of every sub-step besides the runoff.
  virtual void AfterSubStep() {}

  // The cell's grid values and stack levels, in a fixed order ("MPIRegions" apart).
  std::vector<double> CellValues(int r, int c) {
    std::vector<double> v;
    for (auto& [name, g] : grids_)
      if (name != "MPIRegions") v.push_back(g[r][c]);
    for (auto& [name, st] : stacks_) v.insert(v.end(), st[r][c], st[r][c] + n_ + 1);
    return v;
  }
  // The values of every cell of the sub-basins, by row and column.
  using CellStates = std::map<std::pair<int, int>, std::vector<double>>;
  CellStates AllCellValues() {
    CellStates states;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c < kCols; ++c) states[{r, c}] = CellValues(r, c);
    return states;
  }
  // Every cell that own(r, c) gives this process equals its reference bit for bit, and
  // the processes together hold every cell once.
  template <class Own>
  void ExpectOwnCellsAsReference(const CellStates& reference, Own own) {
    int owned = 0;
    for (const auto& [cell, values] : reference) {
      const auto [r, c] = cell;
      if (!own(r, c)) continue;
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      const std::vector<double> now = CellValues(r, c);
      ASSERT_EQ(now.size(), values.size());
      EXPECT_EQ(std::memcmp(now.data(), values.data(), now.size() * sizeof(double)), 0);
      ++owned;
    }
    int total = owned;
    if (MpiRunning()) MPI_Allreduce(&owned, &total, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_EQ(total, static_cast<int>(reference.size()));
  }

  std::map<int, CellAmounts> direct_, inter_;  // by step
  std::string more_;                           // sections after "[unsatzon_model]"
};

}  // namespace hydmo::test
