// Tracers on the soil model of the runoff fixture (runoff_step_fixture.h): their
// definitions, the arrival concentrations as input grids of the run, the set-up, and
// steps that sum what tracer 1 hands to direct runoff and interflow.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/tracer_definition.h"
#include "runoff_step_fixture.h"

namespace hydmo::test {

constexpr double kTheta = 0.43;     // saturated content of the fixture's soil
constexpr double kThickness = 0.2;  // m, every layer
constexpr double kMassPerConc = kTheta * 1000 * kThickness;  // mm of water of a full layer

struct TracerCase {
  bool evaporating = false;
  double halfLife = 0;  // days; 0: not radioactive
  double soilini = 0;
  double gwini = 0;
  double maxConc = 0;
};

class SoilTracerTest : public RunoffStepTest {
 protected:
  // Tracers "abc", "xyz", ... with their statistics (code 1001) and grids under "out/".
  void Define(const std::vector<TracerCase>& cases) {
    defs_.assign(cases.size() + 1, TracerDefinition{});
    const char* names[] = {"", "abc", "xyz", "pqr"};
    for (std::size_t i = 1; i <= cases.size(); ++i) {
      TracerDefinition& d = defs_[i];
      const TracerCase& s = cases[i - 1];
      d.name = names[i];
      d.path = Path("out/");
      d.statext = "sta";
      d.gridext = "stk";
      d.statcode = 1001;
      d.evaporating = s.evaporating ? 1 : 0;
      d.radioactive = s.halfLife > 0 ? 1 : 0;
      d.half_time = s.halfLife > 0 ? s.halfLife : -9999;
      d.soilini = s.soilini;
      d.gwini = s.gwini;
      d.max_conc = s.maxConc;
    }
  }
  // The arrival concentration of every tracer as an input grid of the run.
  static std::map<std::string, std::vector<double>> Arrivals(const std::vector<double>& c) {
    std::map<std::string, std::vector<double>> grids;
    for (std::size_t t = 1; t <= c.size(); ++t)
      grids["concflux_tracer_" + std::to_string(t) + "_input"] = std::vector<double>(8, c[t - 1]);
    return grids;
  }
  int SetUpSoilTracers() {
    int error = -1;
    model_->SetupTracers(error, static_cast<int>(defs_.size()) - 1, defs_.data(), nullptr, 200);
    return error;
  }
  // A run of the fixture with the tracers and their arrival concentrations.
  void BuildTracerRun(const std::vector<TracerCase>& cases, const std::vector<double>& arrivals,
                      std::map<int, std::string> lines = Lines()) {
    Define(cases);
    BuildRun(lines, true, Arrivals(arrivals));
  }
  GridMatrix Grid(const std::string& name) const { return RegisteredGrid(name); }
  int EntryOf(const std::string& name) const {
    for (int i = 1; i < kGridTableLimit; ++i)
      if (table_[i].HasFileName() && table_[i].gridName == name) return i;
    return 0;
  }
  // Σ over the basin's cells of tracer t in the surface element and the layers.
  double Stored(int t) const {
    StackMatrix s = model_->GetTracerStack(t);
    double sum = 0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c < kCols; ++c)
        for (int k = 0; k <= n_; ++k) sum += s[r][c][k];
    return sum;
  }
  // Sums over the basin what tracer 1 hands to direct runoff and interflow.
  void AfterSubStep() override {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c < kCols; ++c)
        loadsOut_ += Grid("_CONC_QD_1_")[r][c] + Grid("_CONC_QI_1_")[r][c];
  }

  // Everything the steps carry on: the columns, the tracer stacks, the flow-time zones
  // and the linear storages (with the total runoff) of every tracer.
  struct CarriedState {
    std::vector<double> columns;
    std::vector<std::vector<double>> stacks;
    std::vector<FlowTimeZoneRecord> zones[2];
    std::vector<double> storages;
  };
  CarriedState Carried() {
    CarriedState x;
    x.columns = Snapshot();
    const int tracers = static_cast<int>(defs_.size()) - 1;
    for (int t = 1; t <= tracers; ++t) {
      StackMatrix s = model_->GetTracerStack(t);
      std::vector<double> v;
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c < kCols; ++c) v.insert(v.end(), s[r][c], s[r][c] + n_ + 1);
      x.stacks.push_back(v);
    }
    x.zones[0] = model_->GetDirectRunoffTimeZones().Records();
    x.zones[1] = model_->GetInterflowTimeZones().Records();
    const SoilRunoffArrays& a = model_->GetRunoffArrays();
    for (int t = 0; t <= tracers; ++t)
      for (int s = 1; s <= 2; ++s)
        x.storages.insert(x.storages.end(), {a.directRunoffOutflow[t][s], a.interflowOutflow[t][s],
                                             a.totalRunoff[t][s]});
    return x;
  }
  using SoilSolverTest::Restore;
  void Restore(const CarriedState& x) {
    SoilSolverTest::Restore(x.columns);
    for (std::size_t i = 0; i < x.stacks.size(); ++i) {
      StackMatrix s = model_->GetTracerStack(static_cast<int>(i) + 1);
      auto it = x.stacks[i].begin();
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c < kCols; ++c, it += n_ + 1) std::copy(it, it + n_ + 1, s[r][c]);
    }
    model_->GetDirectRunoffTimeZones().Records() = x.zones[0];
    model_->GetInterflowTimeZones().Records() = x.zones[1];
    SoilRunoffArrays& a = model_->GetRunoffArrays();
    auto it = x.storages.begin();
    for (std::size_t t = 0; t <= x.stacks.size(); ++t)
      for (int s = 1; s <= 2; ++s) {
        a.directRunoffOutflow[static_cast<int>(t)][s] = *it++;
        a.interflowOutflow[static_cast<int>(t)][s] = *it++;
        a.totalRunoff[static_cast<int>(t)][s] = *it++;
      }
  }
  // The state as one array, to compare bit for bit.
  static std::vector<double> Flat(const CarriedState& x) {
    std::vector<double> v = x.columns;
    for (const auto& s : x.stacks) v.insert(v.end(), s.begin(), s.end());
    for (const auto& zones : x.zones)
      for (const FlowTimeZoneRecord& z : zones)
        v.insert(v.end(), {z.weightCount, z.runoffSum, z.weightSum});
    v.insert(v.end(), x.storages.begin(), x.storages.end());
    return v;
  }

  std::vector<TracerDefinition> defs_;
  double loadsOut_ = 0;
};

}  // namespace hydmo::test
