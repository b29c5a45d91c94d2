// A square of soil columns for the soil benchmarks: one sub-basin of columns of 15 layers
// of 0.1 m (a loam with macropores) over a groundwater table at the top of layer 12, with
// every grid the soil model reads, its stacks, and a soil model without output files,
// statistics or control point (optionally with heat transfer, and with layered snow on
// the columns); and the daily forcing of wet and dry spells and of the seasons, in which
// the rain of a day below 0 °C falls as a new snow layer.
#pragma once

#include <omp.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/soil/soil_column_solver_grids.h"
#include "bench_grids.h"
#include "config/soil_table.h"
#include "core/grid_table.h"
#include "soil/unsaturated_zone_model.h"

namespace hydmo::bench {

inline constexpr int kSoilBenchLayers = 15;       // of 0.1 m: 1.5 m
inline constexpr double kSoilBenchShortest = 60;  // s, shortest sub-step of method 3
inline constexpr int kSoilBenchSnowLayers = 4;    // of 0.1 m nominal thickness

// "[LayeredSnowProperties]" with one snow type and a switched-on "[LayeredSnowModel]"
// whose stacks are not written.
inline std::string SoilBenchSnowSections() {
  std::ostringstream s;
  s << "[LayeredSnowProperties]\n1\n1 snow {\n method = MultipleHorizons;\n layers = "
    << kSoilBenchSnowLayers
    << ";\n ksat = 1e-4;\n theta_sat = 0.9;\n theta_res = 0.02;\n alpha = 10;\n"
       " Par_n = 2;\n thickness = 0.1;\n DryDensity = 300;\n}\n"
       "[LayeredSnowModel]\n1\n2\n400\n550\n-1.5\n0.3\n0.05\n0.5\n0.9\n";
  for (int i = 0; i < 10; ++i) s << "snow" << i << ".stack\n0\n";
  return s.str();
}

// "[unsatzon_model]" of a run without output files, statistics or control point.
// interaction: the surface-water interaction (2: river re-infiltration across processes).
inline std::string SoilBenchSection(int timeStep, int method, int interaction = 0) {
  std::ostringstream s;
  s << "[unsatzon_model]\n1\n"
    << timeStep << "\n"
    << method << "\n"
    << interaction << "\n0\n0\n0\n1e-8\n2\n";
  for (int i = 0; i < 16; ++i) s << "s" << i << ".stat 0\n";
  for (int i = 0; i < 24; ++i) s << "g" << i << ".asc\n0\n";
  s << "0 0\n";
  for (int i = 0; i < 6; ++i) s << "p" << i << ".txt\n";
  s << "1 8\n2 2\n10 10\n1 1\n4 4\n0.5 0.5\n0.2 0.2\n0\nstorage.ftz\n";
  if (method == 3) s << kSoilBenchShortest << "\nsub.stat 0\nsub.asc\n0\n";
  return s.str();
}

class SoilBenchRun : public BenchGrids {
 public:
  // extraGrids: further grids of the run, by name and value of a cell; interaction: the
  // surface-water interaction; heatMethod above 0: heat transfer of that method under a seasonal
  // air temperature (−7 to 17 °C) over a lower boundary of 5 °C; layeredSnow (with heat):
  // snow layers on the columns.
  SoilBenchRun(const std::string& tag, int size, int timeStep, int method,
               const std::map<std::string, double (*)(int, int)>& extraGrids = {},
               int interaction = 0, int heatMethod = 0, bool layeredSnow = false)
      : BenchGrids(tag, size),
        size_(size),
        heat_(heatMethod > 0),
        snow_(heatMethod > 0 && layeredSnow),
        home_(std::filesystem::current_path()) {
    // The run log of the soil model goes to the working directory: the benchmark's own.
    std::filesystem::current_path(dir);
    std::istringstream soils(
        "1\n1 loam {\n method = MultipleHorizons;\n layers = " + std::to_string(kSoilBenchLayers) +
        ";\n ksat = 1e-5;\n theta_sat = 0.43;\n theta_res = 0.078;\n"
        " alpha = 3.6;\n Par_n = 1.56;\n thickness = 0.1;\n"
        " MacroCapacity = 5;\n PMacroThresh = 2;\n}\n");
    soil_ = ReadSoilTable(*diag, soils);
    AddFilled("zonegrid", 1);
    AddFilled(grids::kSoilModelZones.Name(), 1);
    for (const std::string& name : test::PlainColumnGridNames()) AddFilled(name, 0);
    // The rest of what the set-up requires of the other components (one land-use layer).
    for (const GridRef& grid :
         {GridRef(grids::kSubstepCount), grids::kLeafAreaIndex.Member(1),
          grids::kCanopyResistance.Member(1), grids::kInterceptionResistance.Member(1),
          grids::kRoughnessLength.Member(1), GridRef(grids::kSurfaceEvaporationResistance),
          GridRef(grids::kAlbedo), GridRef(grids::kSlopeAngle)})
      AddFilled(grid.Name(), 0);
    for (const auto& [name, value] : extraGrids) byName_[name] = Add(name, value);
    if (heat_) {
      AddFilled(grids::kTemperature.Name(), 5);
      AddFilled(grids::kLowerBoundaryTemperature.Name(), 5);
    }
    if (snow_)
      for (const CatalogueGrid* grid :
           {&grids::kSolidSnowStorage, &grids::kLiquidSnowStorage, &grids::kTotalSnowStorage,
            &grids::kSnowMelt, &grids::kRainFraction})
        AddFilled(grid->Name(), 0);
    Fill(grids::kSoilTypes.Name(), 1);
    Fill(grids::kLandUseOfLayer.Member(1).Name(), 1);
    Fill(grids::kVegetationCover.Member(1).Name(), 0.7);
    Fill(grids::kRootDepth.Member(1).Name(), 0.6);
    for (const CatalogueGrid* grid :
         {&grids::kTheta, &grids::kHydraulicHeads, &grids::kGeodeticHeads, &grids::kLayerFluxes}) {
      const std::string name = grid->Name();
      StackMatrix s = memory.Alloc3DMatrix(1, size, 1, size, kSoilBenchLayers, size);
      GridTableEntry& e = table[next++];
      e.fileName = e.gridName = name;
      e.hasFileName = true;
      e.stack = s;
      e.levelCount = kSoilBenchLayers;
      stacks_[name] = s;
    }
    // Moist soil over a table at the top of layer 12.
    const SoilRecord& soil = soil_[1];
    StackMatrix heights = stacks_[grids::kGeodeticHeads.Name()];
    StackMatrix contents = stacks_[grids::kTheta.Name()];
    StackMatrix heads = stacks_[grids::kHydraulicHeads.Name()];
    GridMatrix level = byName_[grids::kGroundwaterLevel.Name()];
    GridMatrix thetaAtTable = byName_[grids::kThetaAtGroundwaterTable.Name()];
    GridMatrix distance = byName_[grids::kGroundwaterDistance.Name()];
#pragma omp parallel for schedule(static)
    for (int r = 1; r <= size; ++r)
      for (int c = 1; c <= size; ++c) {
        double* z = heights[r][c];
        double* t = contents[r][c];
        double* h = heads[r][c];
        z[0] = 100;
        for (int k = 1; k <= kSoilBenchLayers; ++k) {
          z[k] = z[k - 1] - 0.1;
          t[k] = k < 12 ? 0.28 : 0.43;
          h[k] = (z[k - 1] + z[k]) / 2 - soil.SuctionFromWaterContent(k, t[k]);
        }
        level[r][c] = 12;
        thetaAtTable[r][c] = 0.43;
        distance[r][c] = -1.1;
      }
    std::ofstream(dir + "/control.intern")
        << SoilBenchSection(timeStep, method, interaction)
        << (heat_ ? test::HeatTransferSection(heatMethod) : std::string())
        << (snow_ ? SoilBenchSnowSections() : std::string());

    SubModelContext context = Context("control.intern");
    UseOneZone(context);
    context.progressInterval = 0;
    context.inputDirectory = dir + "/";
    context.startDate = ModelDate{0, 0, 1, 1, 2001};
    context.endDate = ModelDate{0, 0, 31, 12, 2111};
    context.modelTimeStep = timeStep;
    context.soilTable = soil_;
    int error = 0;
    model_ = std::make_unique<UnsaturatedZoneModel>(error, context, nullptr, 200, 1,
                                                    linkCellsInBand_, ownLinkCells_, links_);
    ExitOnSetUpError(error);
    model_->SetInterceptionOrder(0);
  }
  ~SoilBenchRun() {
    std::filesystem::current_path(home_);
    model_.reset();
    for (auto& [name, s] : stacks_) memory.Free3DMatrix(s, 1, size_);
    DeleteSoilRecords(soil_);
  }

  // Day d of the forcing: four wet days in ten (2 to 14 mm), a seasonal potential
  // evapotranspiration of 0.5 to 4.5 mm.
  void Force(int d) {
    const double rain = d % 10 < 4 ? 2.0 + (d * 7) % 13 : 0.0;
    const double season = 2.5 - 2 * std::cos(2 * 3.14159265 * (d % 365) / 365.0);
    // The names are made once: the forcing is part of every timed day.
    static const std::string precipitation = grids::kPrecipitation.Name();
    static const std::string layerDemand = grids::kPotentialTranspiration.Member(1).Name();
    static const std::string cellDemand = grids::kPotentialTranspiration.Member(0).Name();
    static const std::string evaporation = grids::kPotentialEvaporation.Name();
    static const std::string temperature = grids::kTemperature.Name();
    Fill(precipitation, rain);
    Fill(layerDemand, 0.7 * season);
    Fill(cellDemand, 0.7 * season);
    Fill(evaporation, 0.3 * season);
    if (!heat_) return;
    const double air = 5 - 12 * std::cos(2 * 3.14159265 * (d % 365) / 365.0);
    Fill(temperature, air);
    if (snow_ && air < 0 && rain > 0) Snowfall(rain, air);
  }
  UnsaturatedZoneModel& Model() {
    return *model_;
  }
  // The river links of the run, all on this one process, before the exchange is set up.
  void SetRiverLinks(std::vector<RiverLink> links) {
    links_ = std::move(links);
    BuildLinkCellLists(links_, 0, 1, linkCellsInBand_, ownLinkCells_);
  }

 private:
  void AddFilled(const std::string& name, double value) {
    byName_[name] = Add(name, [value](int, int) { return value; });
  }
  // The day's precipitation as a new snow layer on the pack (on the uppermost level when
  // every level holds snow): its solid water at the air's temperature, thickness and
  // density left to the column's set-up.
  void Snowfall(double amount, double air) {
    Fill(grids::kPrecipitation.Name(), 0);
    StackMatrix solid = ModelStack(grids::kLayeredSnowSolid.Name());
    StackMatrix thickness = ModelStack(grids::kSnowLayerThickness.Name());
    StackMatrix density = ModelStack(grids::kSnowDensity.Name());
    StackMatrix temperature = ModelStack(grids::kSnowLayerTemperature.Name());
    GridMatrix total = byName_[grids::kTotalSnowStorage.Name()];
    GridMatrix solidTotal = byName_[grids::kSolidSnowStorage.Name()];
    const int n = kSoilBenchSnowLayers;
#pragma omp parallel for schedule(static)
    for (int r = 1; r <= size_; ++r)
      for (int c = 1; c <= size_; ++c) {
        int k = n;
        while (k > 1 && solid[r][c][k] > 0) --k;
        if (solid[r][c][k] <= 0) {
          thickness[r][c][k] = density[r][c][k] = -9999;
          temperature[r][c][k] = air;
        }
        solid[r][c][k] += amount;
        total[r][c] += amount;
        solidTotal[r][c] += amount;
      }
  }
  StackMatrix ModelStack(const std::string& name) {
    // The model registers its stacks after the grids of the run.
    for (int i = 1; i < kGridTableLimit && table[i].HasFileName(); ++i)
      if (table[i].gridName == name) return table[i].stack;
    return nullptr;
  }
  void Fill(const std::string& name, double value) {
    GridMatrix g = byName_[name];
#pragma omp parallel for schedule(static)
    for (int r = 1; r <= size_; ++r)
      for (int c = 1; c <= size_; ++c) g[r][c] = value;
  }

  int size_;
  bool heat_;
  bool snow_;
  std::filesystem::path home_;
  std::map<std::string, GridMatrix> byName_;
  std::map<std::string, StackMatrix> stacks_;
  SoilRecord* soil_ = nullptr;
  std::vector<ReinfiltrationCellList> linkCellsInBand_, ownLinkCells_;
  std::vector<RiverLink> links_;
  std::unique_ptr<UnsaturatedZoneModel> model_;
};

}  // namespace hydmo::bench
