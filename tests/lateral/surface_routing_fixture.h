// The surface routing on one process over a domain that a test draws with functions of
// row and column: the grids the soil model, the configuration and the silting-up model
// would have registered, a land-use table with one land use of every cultivation type,
// the section, and the soil model's part of every sub-step (its direct runoff is the water
// left on the surface plus the new runoff).
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/land_use_table.h"
#include "core/diagnostics.h"
#include "core/grid_table.h"
#include "core/storage_content_file.h"
#include "core/sub_model.h"
#include "core/tracer_definition.h"
#include "lateral/surface_routing_model.h"
#include "soil/runoff_concentration.h"
#include "sub_model_context_builder.h"
#include "test_util.h"

namespace hydmo::test {

inline constexpr double kSurfaceNodata = -9999;

// Land uses 1 "other" (k_st 12), 2 "conserving" (residue cover 0.3, k_st 15), 3
// "nonconserving" (stems of 2 cm in rows 0.75 m by 0.25 m, k_st 20).
inline const std::string kSurfaceLandUses =
    "3 entries\n"
    "1 meadow { method = VariableDayCount;\n"
    "  RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
    "  JulDays = 1, 120, 180, 250, 366;\n"
    "  Albedo = 0.2, 0.2, 0.2, 0.2, 0.2; rsc = 60, 60, 60, 60, 60; LAI = 1, 2, 4, 3, 1;\n"
    "  Z0 = 0.1, 0.1, 0.1, 0.1, 0.1; VCF = 0.5, 0.5, 0.5, 0.5, 0.5;\n"
    "  RootDepth = 0.2, 0.2, 0.2, 0.2, 0.2; AltDep = 0, 0, 0, 0, 0;\n"
    "  SR_K_ST = 12; SR_cultivation = other;\n"
    "}\n"
    "2 mulch { method = VariableDayCount;\n"
    "  RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
    "  JulDays = 1, 120, 180, 250, 366;\n"
    "  Albedo = 0.2, 0.2, 0.2, 0.2, 0.2; rsc = 60, 60, 60, 60, 60; LAI = 1, 2, 4, 3, 1;\n"
    "  Z0 = 0.1, 0.1, 0.1, 0.1, 0.1; VCF = 0.5, 0.5, 0.5, 0.5, 0.5;\n"
    "  RootDepth = 0.2, 0.2, 0.2, 0.2, 0.2; AltDep = 0, 0, 0, 0, 0;\n"
    "  SR_K_ST = 15; SR_cultivation = conserving;\n"
    "  SR_ResidCovrg = 0.3, 0.3, 0.3, 0.3, 0.3;\n"
    "}\n"
    "3 maize { method = VariableDayCount;\n"
    "  RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
    "  JulDays = 1, 120, 180, 250, 366;\n"
    "  Albedo = 0.2, 0.2, 0.2, 0.2, 0.2; rsc = 60, 60, 60, 60, 60; LAI = 1, 2, 4, 3, 1;\n"
    "  Z0 = 0.1, 0.1, 0.1, 0.1, 0.1; VCF = 0.5, 0.5, 0.5, 0.5, 0.5;\n"
    "  RootDepth = 0.2, 0.2, 0.2, 0.2, 0.2; AltDep = 0, 0, 0, 0, 0;\n"
    "  SR_K_ST = 20; SR_cultivation = nonconserving; SR_CropDistX = 0.75; SR_CropDistY = 0.25;\n"
    "  SR_StemDiameter = 0.02, 0.02, 0.02, 0.02, 0.02;\n"
    "}\n";

// "[SurfaceRoutingModel]" with every value as text, so that a case can spoil one.
struct SurfaceSection {
  std::string moduleSwitch = "1";
  std::string timeStep = "60";  // minutes
  std::string method = "1";
  std::string statistics[4] = {"qdsr.sta 1001", "qisr.sta 1001", "qbsr.sta 1001", "qgsr.sta 1001"};
  std::string velocityStack = "velocity.stk";
  std::string velocityCode = "0";
  std::string fluxStack = "fluxes.stk";
  std::string fluxCode = "0";
  std::string wakeTolerance = "0.001";
  std::string wakeSteps = "20";
  std::string velocityTolerance = "1e-10";
  std::string velocitySteps = "200";
  std::string shortest = "1";
  std::string longest = "60";
  std::string cropDepth = "0.001";
  std::string concentration = "1";
  std::string readGrid = "0";
  std::string storageLine = "storage.sta 1001";  // empty: the line is left out

  std::string Text() const {
    std::string t = "[other_model]\n1\n60\n[SurfaceRoutingModel]\n" + moduleSwitch + "   switch\n" +
                    timeStep + "   time step\n" + method + "   method\n";
    for (const std::string& s : statistics) t += s + "   statistics\n";
    t += velocityStack + "\n" + velocityCode + "\n" + fluxStack + "\n" + fluxCode + "\n";
    for (const std::string* v : {&wakeTolerance, &wakeSteps, &velocityTolerance, &velocitySteps,
                                 &shortest, &longest, &cropDepth, &concentration, &readGrid})
      t += *v + "   value\n";
    if (!storageLine.empty()) t += storageLine + "\n";
    return t + "[irrigation]\n0\n60\n";
  }
};

// A domain drawn by functions of row and column; cells whose zone is nodata lie outside.
struct SurfaceDomain {
  int rows = 3;
  int cols = 3;
  double cellsize = 10;  // m
  std::function<double(int, int)> zone = [](int, int) { return 1.0; };
  // The sub-basin code ("zonegrid_soilmodel", nodata where it has none); null: the zone.
  std::function<double(int, int)> subbasin;
  std::function<double(int, int)> elevation = [](int, int) { return 100.0; };
  std::function<bool(int, int)> river = [](int, int) { return false; };
  // "river_depth" and "river_width"; null: 1.5 on river cells and 0 elsewhere.
  std::function<double(int, int)> riverDepth;
  std::function<double(int, int)> riverWidth;
  // "CellSizeX" and "CellSizeY" (m), with a "RelCellArea" of 1; null: neither grid.
  std::function<double(int, int)> cellSizeX;
  std::function<double(int, int)> cellSizeY;
  std::function<double(int, int)> landUse = [](int, int) { return 1.0; };
  // Flow-time zone of every cell as the soil model leaves it; null: no "flow_times".
  std::function<double(int, int)> flowTime;
  // Optional grids: "Plancurvature" given as input.
  std::function<double(int, int)> planCurvature;
};

class SurfaceRoutingTest : public DiagnosticsTest {
 protected:
  void SetUp() override {
    DiagnosticsTest::SetUp();
    std::istringstream in(kSurfaceLandUses);
    landUseTable_ = ReadLandUseEntries(*diag_, in, 2);
  }
  void TearDown() override {
    model_.reset();
    for (GridMatrix g : grids_) memory_.FreeMatrix(g, 1, domain_.rows, 1, domain_.cols);
    grids_.clear();
    LandUseTableRelease(landUseTable_);
    DiagnosticsTest::TearDown();
  }

  // Drops the model and every grid, then registers the grids of d in an empty table.
  void UseFreshDomain(const SurfaceDomain& d) {
    model_.reset();
    for (GridMatrix g : grids_) memory_.FreeMatrix(g, 1, domain_.rows, 1, domain_.cols);
    grids_.clear();
    table_ = GridTable{};
    UseDomain(d);
  }
  // Registers the grids of the domain; entry 1 the zones, entry 2 the elevation model.
  void UseDomain(const SurfaceDomain& d) {
    domain_ = d;
    const auto inside = [d](int r, int c) { return d.zone(r, c) != kSurfaceNodata; };
    const auto onDomain = [inside](std::function<double(int, int)> f) {
      return [inside, f](int r, int c) { return inside(r, c) ? f(r, c) : kSurfaceNodata; };
    };
    Add(1, "zonegrid", d.zone);
    Add(2, "elevation", d.elevation);
    // A sub-basin may reach cells outside the zones (nodata there otherwise).
    Add(0, "zonegrid_soilmodel", d.subbasin ? d.subbasin : onDomain(d.zone));
    Add(0, "landuse1", onDomain(d.landUse));
    Add(0, "vegetation_coverage_degree1", onDomain([](int, int) { return 0.5; }));
    Add(0, "soil_types", onDomain([](int, int) { return 1.0; }));
    Add(0, "SurfStorSiltingUp", onDomain([](int, int) { return 0.0; }));
    Add(0, "directflow", onDomain([](int, int) { return 0.0; }));
    Add(0, "interflow", onDomain([](int, int) { return 0.0; }));
    const auto river = [d](int r, int c) { return d.river(r, c) ? 1.5 : 0.0; };
    Add(0, "river_depth", onDomain(d.riverDepth ? d.riverDepth : river));
    Add(0, "river_width", onDomain(d.riverWidth ? d.riverWidth : river));
    Add(0, "river_links", onDomain([d](int r, int c) { return d.river(r, c) ? 1.0 : 0.0; }));
    if (d.flowTime) Add(0, "flow_times", onDomain(d.flowTime));
    if (d.planCurvature) Add(0, "Plancurvature", d.planCurvature);
    if (d.cellSizeX) {
      Add(0, "RelCellArea", [](int, int) { return 1.0; });
      Add(0, "CellSizeX", d.cellSizeX);
      Add(0, "CellSizeY", d.cellSizeY);
    }
    ranges_.assign(static_cast<std::size_t>(d.rows) + 1, RowColumnRange{0, 0});
    for (int r = 1; r <= d.rows; ++r)
      for (int c = 1; c <= d.cols; ++c)
        if (inside(r, c)) {
          RowColumnRange& range = ranges_[static_cast<std::size_t>(r)];
          if (range.first < 1) range.first = c;
          range.last = c;
        }
  }
  // A whole grid at entry `index` (0: the next free one).
  GridMatrix Add(int index, const std::string& name, const std::function<double(int, int)>& fill) {
    GridMatrix g = memory_.matrix(1, domain_.rows, 1, domain_.cols, domain_.rows);
    for (int r = 1; r <= domain_.rows; ++r)
      for (int c = 1; c <= domain_.cols; ++c) g[r][c] = fill(r, c);
    grids_.push_back(g);
    GridTableEntry& e = table_[index > 0 ? index : table_.FirstFreeIndex(1)];
    RegisterNamedGrid(e, name, g);
    e.firstRow = 1;
    e.lastRow = domain_.rows;
    return g;
  }
  // A diagnostics entry of the level on the console and in the diagnostics file.
  void ExpectEntry(int level, const std::string& text) const {
    EXPECT_THAT(Console(), ::testing::HasSubstr(text));
    EXPECT_THAT(ReadFile(DiagnosticsFileName()),
                ::testing::HasSubstr("level=\"" + std::to_string(level) + "\" description= \"" +
                                     DiagnosticsStream::EscapeForFile(text)));
  }
  GridMatrix TableGrid(const std::string& name) const { return GridNamed(table_, name); }
  int TableIndex(const std::string& name) const { return EntryNamed(table_, name); }

  SubModelContext Context(int timeStep) {
    SubModelContext c =
        SubModelContextBuilder(diag_.get(), &table_, Path(""))
            .Grid(WholeGridGeometry(domain_.rows, domain_.cols, 0, 0, domain_.cellsize,
                                    kSurfaceNodata))
            .Zones(zoneIndex_, zoneRecords_, 1)
            .Ranges(ranges_.data())
            .InputDirectory(Path(""))
            .Period(ModelDate{0, 0, 1, 6, 2001}, ModelDate{0, 0, 30, 6, 2001}, timeStep)
            .LandUses(landUseTable_)
            .ProgressInterval(0);
    c.writeDouble = writeDoubleGrids_;
    c.storageContent = ledger_;
    return c;
  }

  // Builds the model from the section, sets up its tracers and wires it as the driver
  // does; returns the first error.
  int Build(const SurfaceSection& section, int substeps = 1, int tracers = 0) {
    WriteFile(Path("control.intern"), section.Text());
    timeStep_ = std::stoi(section.timeStep);
    substeps_ = substeps;
    int error = -1;
    const int thrown = ExitCodeOf([&] {
      model_ =
          std::make_unique<SurfaceRoutingModel>(error, Context(timeStep_), nullptr, 200, substeps);
    });
    EXPECT_EQ(thrown, 0) << "the constructor must not throw";
    if (error != 0) return error;
    tracers_.assign(static_cast<std::size_t>(tracers) + 1, TracerDefinition{});
    for (int t = 1; t <= tracers; ++t) {
      TracerDefinition& d = tracers_[static_cast<std::size_t>(t)];
      d.name = "tr" + std::to_string(t);
      d.statext = "sta";
      d.gridext = "asc";
      d.statcode = 1001;
      d.path = Path("");
    }
    for (int t = 1; t <= tracers; ++t) {
      Add(0, "_CONC_QD_" + std::to_string(t) + "_", [](int, int) { return 0.0; });
      Add(0, "_CONC_QI_" + std::to_string(t) + "_", [](int, int) { return 0.0; });
    }
    model_->SetupTracers(error, tracers, tracers_.data(), nullptr, 200);
    if (error != 0) return error;
    const int n = model_->Subbasins().count;
    baseflow_.Allocate(tracers, n);
    kelsqd_.assign(static_cast<std::size_t>(n) + 1, 60.0);
    kelsqi_.assign(static_cast<std::size_t>(n) + 1, 60.0);
    model_->SetBaseflowArrays(baseflow_.Rows());
    model_->SetDirectRunoffStorageConstants(kelsqd_.data());
    model_->SetInterflowStorageConstants(kelsqi_.data());
    model_->SetInitialised(1);
    return 0;
  }

  // The date of step k (0 the first) of the run, steps of timeStep_ minutes from 1 June.
  ModelDate DateOf(int k) const {
    const long minutes = static_cast<long>(k) * timeStep_;
    return ModelDate{static_cast<int>(minutes % 60), static_cast<int>(minutes / 60 % 24),
                     1 + static_cast<int>(minutes / 1440), 6, 2001};
  }
  // The soil model's part of a sub-step: the water left on the surface plus the new
  // runoff becomes its direct runoff (mm).
  void SubStep(int k, const std::function<double(int, int)>& runoff,
               const std::function<double(int, int)>& interflow = nullptr) {
    GridMatrix q = TableGrid("directflow");
    GridMatrix i = TableGrid("interflow");
    GridMatrix s = TableGrid("SurfStorSiltingUp");
    for (int r = 1; r <= domain_.rows; ++r)
      for (int c = 1; c <= domain_.cols; ++c) {
        if (domain_.zone(r, c) == kSurfaceNodata) continue;
        q[r][c] = s[r][c] + runoff(r, c);
        i[r][c] = interflow ? interflow(r, c) : 0;
      }
    const ModelDate d = DateOf(k);
    model_->RunSubStep(d);
  }
  // Step k with its sub-steps.
  void Step(int k, const std::function<double(int, int)>& runoff,
            const std::function<double(int, int)>& interflow = nullptr) {
    const ModelDate d = DateOf(k);
    model_->StartTimeStep(d);
    for (int n = 0; n < substeps_; ++n) SubStep(k, runoff, interflow);
    model_->FinishTimeStep(d);
  }
  // Sum over the domain's cells of a grid, those of river cells or the others.
  enum class Cells { kAll, kRiver, kLand };
  double Sum(const std::string& name, Cells which = Cells::kAll) const {
    GridMatrix g = TableGrid(name);
    double sum = 0;
    for (int r = 1; r <= domain_.rows; ++r)
      for (int c = 1; c <= domain_.cols; ++c) {
        if (domain_.zone(r, c) == kSurfaceNodata) continue;
        const bool river = domain_.river(r, c);
        if ((which == Cells::kRiver && !river) || (which == Cells::kLand && river)) continue;
        sum += g[r][c];
      }
    return sum;
  }
  double TotalRunoff(int subbasin, int tracer = 0) const {
    return model_->GetSubbasinRunoff()[tracer][subbasin];
  }

  SurfaceDomain domain_;
  GridAllocator memory_;
  std::vector<GridMatrix> grids_;
  GridTable table_;
  std::vector<RowColumnRange> ranges_;
  int zoneIndex_[2] = {0, 1};
  ZoneRecord zoneRecords_[2] = {ZoneRecord{}, ZoneRecord{0, 0, 1, 1, 0}};
  LandUseRecord* landUseTable_ = nullptr;
  std::vector<TracerDefinition> tracers_;
  SubbasinRunoffTable baseflow_;
  std::vector<double> kelsqd_;
  std::vector<double> kelsqi_;
  int timeStep_ = 60;
  int substeps_ = 1;
  bool writeDoubleGrids_ = false;           // binary grids and stacks of 8-byte values
  StorageContentLedger* ledger_ = nullptr;  // the run's sections of the storage content file
  std::unique_ptr<SurfaceRoutingModel> model_;
};

}  // namespace hydmo::test
