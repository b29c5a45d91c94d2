// Reservoirs, lakes and abstractions set up the way a routing description sets them up, on
// lake grids and control files that the tests make in their own directory. The harness reads
// "SP <code>" and "AL <code>" from a description text as the routing description does and
// calls the set-up operations in the routing's order.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "core/grid_allocator.h"
#include "core/tracer_definition.h"
#include "routing/abstraction.h"
#include "routing/reservoir.h"
#include "test_util.h"

namespace hydmo::test {

using ::testing::HasSubstr;

// Whole grids of a domain with lakes, [row][column] from 1. Every cell starts outside any lake
// (lake code 0) in sub-basin 1 at 100 m a.s.l. without ponding; zone code c has sub-basin
// index c.
class LakeDomain {
 public:
  LakeDomain(int rows, int cols, double cellsize, int tracers = 0)
      : rows(rows), cols(cols), cellsize(cellsize) {
    lakeCodes = NewGrid(0);
    ponding = NewGrid(0);
    maxPonding = NewGrid(0);
    zones = NewGrid(1);
    elevation = NewGrid(100);
    transpiration = NewGrid(0);
    downward = NewGrid(0);
    baseflow = NewGrid(0);
    precipitation = NewGrid(0);
    concentrations.assign(static_cast<std::size_t>(tracers) + 1, nullptr);
    for (int k = 1; k <= tracers; ++k) concentrations[static_cast<std::size_t>(k)] = NewGrid(0);
    for (int code = 0; code <= kMaxZoneCode; ++code) subbasinIndex.push_back(code);
  }
  ~LakeDomain() {
    for (GridMatrix g : grids_) memory_.FreeMatrix(g, 1, rows, 1, cols);
  }
  LakeDomain(const LakeDomain&) = delete;
  LakeDomain& operator=(const LakeDomain&) = delete;

  GridMatrix NewGrid(double value) {
    GridMatrix g = memory_.matrix(1, rows, 1, cols, rows);
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= cols; ++c) g[r][c] = value;
    grids_.push_back(g);
    return g;
  }

  // One cell of lake code in sub-basin zone, with its DEM (m) and MAXPOND (mm).
  void SetLakeCell(int r, int c, int code, int zone, double dem, double maxPond) {
    lakeCodes[r][c] = code;
    zones[r][c] = zone;
    elevation[r][c] = dem;
    maxPonding[r][c] = maxPond;
  }

  LakeGrids Grids(bool withGroundwater = true) const {
    LakeGrids g;
    g.lakeCodes = lakeCodes;
    g.pondingStorage = ponding;
    g.maxPondingStorage = maxPonding;
    g.zoneGrid = zones;
    g.elevation = elevation;
    g.realTranspiration = transpiration;
    g.downwardFlux = withGroundwater ? downward : nullptr;
    g.baseflow = withGroundwater ? baseflow : nullptr;
    g.precipitation = precipitation;
    g.concentrations = concentrations;
    return g;
  }

  static constexpr int kMaxZoneCode = 9;
  int rows;
  int cols;
  double cellsize;
  GridMatrix lakeCodes, ponding, maxPonding, zones, elevation, transpiration, downward, baseflow,
      precipitation;
  std::vector<GridMatrix> concentrations;  // 1..tracers
  std::vector<int> subbasinIndex;

 private:
  GridAllocator memory_;
  std::vector<GridMatrix> grids_;
};

class ReservoirTest : public DiagnosticsTest {
 protected:
  void TearDown() override {
    if (control_ != nullptr) std::fclose(control_);
    control_ = nullptr;
    DiagnosticsTest::TearDown();
  }

  // Writes the control file and opens it for the rule readers.
  std::FILE* ControlFile(const std::string& text) {
    if (control_ != nullptr) std::fclose(control_);
    WriteFile(Path("control.txt"), text);
    control_ = std::fopen(Path("control.txt").c_str(), "rb");
    return control_;
  }

  // Tracers named "ta_", "tb_", ...; tracer k radioactive with half-life halfLife when given.
  void SetTracers(int count, double halfLife = -9999) {
    tracers_.assign(static_cast<std::size_t>(count) + 1, TracerDefinition{});
    for (int k = 1; k <= count; ++k) {
      TracerDefinition& t = tracers_[static_cast<std::size_t>(k)];
      t.name = std::string("t") + static_cast<char>('a' + k - 1) + "_";
      if (halfLife > 0) {
        t.radioactive = 1;
        t.half_time = halfLife;
      }
    }
  }
  int TracerCount() const { return tracers_.empty() ? 0 : static_cast<int>(tracers_.size()) - 1; }

  // Settings of a reservoir of sub-basin 1 (a lake when a domain is given), output into the
  // test's directory.
  ReservoirSettings Settings(int dt, const LakeDomain* lake = nullptr, int subbasin = 1) {
    ReservoirSettings s;
    s.diagnostics = diag_.get();
    s.tracers = tracers_.empty() ? nullptr : tracers_.data();
    s.tracerCount = TracerCount();
    s.subbasinCode = subbasin;
    s.subbasinIndex = subbasinIndexes_.data();
    s.maxZoneCode = LakeDomain::kMaxZoneCode;
    s.outputDirectory = TempDir();
    s.timeStepMinutes = dt;
    if (lake != nullptr) {
      s.subbasinIndex = lake->subbasinIndex.data();
      s.ncols = lake->cols;
      s.nrows = lake->rows;
      s.cellsize = lake->cellsize;
      s.lakeFlag = 1;
    }
    return s;
  }

  AbstractionSettings AbstractionSettingsOf(double dt, double area, double factor = 1) {
    AbstractionSettings s;
    s.diagnostics = diag_.get();
    s.tracers = tracers_.empty() ? nullptr : tracers_.data();
    s.tracerCount = TracerCount();
    s.subbasinCode = 1;
    s.areaValue = area;
    s.areaDivisor = factor;
    s.timeStepMinutes = dt;
    s.outputDirectory = TempDir();
    return s;
  }

  // Reads the code after the next keyword of the description stream and leaves the stream
  // behind it, as the routing description does.
  static int ReadElementCode(std::istringstream& description, const char* keyword) {
    description.clear();
    const std::streamoff from = description.tellg();
    const std::size_t at = description.str().find(keyword, static_cast<std::size_t>(from));
    EXPECT_NE(at, std::string::npos) << "no " << keyword << " in the description";
    description.seekg(static_cast<std::streamoff>(at + 2));
    int code = 0;
    description >> code;
    return code;
  }

  // The routing description's set-up of its next reservoir.
  void SetUpReservoir(Reservoir& reservoir, std::istringstream& description,
                      bool readGrids = false) {
    reservoir.SetUp(ReadElementCode(description, "SP"), description, readGrids);
  }

  // Two reservoirs of one description (initialised, lakes with their grids) set up in
  // order, their rules read from control and both entered in map.
  void SetUpTwo(Reservoir& first, Reservoir& second, std::istringstream& description,
                std::FILE* control, ReservoirMap& map) {
    SetUpReservoir(first, description);
    SetUpReservoir(second, description);
    first.ReadRules(control);
    second.ReadRules(control);
    first.Register(&map);
    second.Register(&map);
  }

  // The routing description's set-up of its next abstraction, the run starting at date.
  void SetUpAbstraction(Abstraction& abstraction, std::istringstream& description,
                        const ModelDate& start = ModelDate{0, 0, 1, 1, 2021}) {
    const int code = ReadElementCode(description, "AL");
    abstraction.ReadParameters(code, description, start.year, start.month, start.day, start.hour,
                               start.minute);
  }

  std::vector<TracerDefinition> tracers_;
  std::vector<int> subbasinIndexes_ = std::vector<int>(LakeDomain::kMaxZoneCode + 1, 1);
  std::FILE* control_ = nullptr;
};

}  // namespace hydmo::test
