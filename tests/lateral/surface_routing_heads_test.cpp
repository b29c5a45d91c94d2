// The implicit water-surface flow (method 6) over whole domains: closed basins that level
// out, a ripple that decays by the factor of the implicit scheme, a plane that reaches its
// steady flux, the water handed to the rivers of sub-basins, the cases of the face rule and
// of the routing steps, and the dump files of heads that are no number.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "core/exit_code.h"
#include "surface_routing_fixture.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;

constexpr double kPi = 3.14159265358979323846;

// Method 6 takes a cell as land where the river grids hold nodata; river cells hold 1.5 m
// in both.
SurfaceDomain WithRiverGrids(SurfaceDomain d) {
  auto river = d.river;
  d.riverDepth = [river](int r, int c) { return river(r, c) ? 1.5 : kSurfaceNodata; };
  d.riverWidth = d.riverDepth;
  return d;
}

// Method 6 with sub-steps of `minutes`, routing steps of `shortest` to `longest` seconds
// and the head tolerance (m).
SurfaceSection Implicit(const char* minutes, const char* shortest, const char* longest,
                        const char* tolerance = "1e-12", const char* iterations = "5000") {
  SurfaceSection s;
  s.method = "6";
  s.timeStep = minutes;
  s.shortest = shortest;
  s.longest = longest;
  s.velocityTolerance = tolerance;
  s.velocitySteps = iterations;
  return s;
}

class SurfaceRoutingHeadsTest : public SurfaceRoutingTest {
 protected:
  double Area(int r, int c) const {
    return domain_.cellSizeX ? domain_.cellSizeX(r, c) * domain_.cellSizeY(r, c)
                             : domain_.cellsize * domain_.cellsize;
  }
  // Water (m³) on the land cells, or in "directflow" of the river cells, of sub-basin code
  // `zone` (0: all).
  double Volume(const std::string& grid, Cells which, double zone = 0) const {
    const GridMatrix g = TableGrid(grid);
    double v = 0;
    for (int r = 1; r <= domain_.rows; ++r)
      for (int c = 1; c <= domain_.cols; ++c) {
        if (domain_.zone(r, c) == kSurfaceNodata) continue;
        if (zone != 0 && domain_.zone(r, c) != zone) continue;
        const bool river = domain_.river(r, c);
        if ((which == Cells::kRiver && !river) || (which == Cells::kLand && river)) continue;
        v += g[r][c] / 1000 * Area(r, c);
      }
    return v;
  }
  double Depth(int r, int c) const { return TableGrid("SurfStorSiltingUp")[r][c] / 1000; }
  double FaceFlux(int r, int c, int level) const {
    return table_[TableIndex("SurfaceRoutingFluxes")].stack[r][c][level];
  }
};

// 7 x 7 cells of 10 m on flat ground, 40 mm of water with a mound of 120 mm more in the
// middle, no rivers. The heads keep the basin's symmetries (mirrored rows, mirrored
// columns, rows and columns swapped) after the first hour, to ten times the head
// tolerance of 1e-13 m (the first row and column take their own face for the missing one,
// so the iteration approaches the solution there otherwise than at the last), and after
// ten hours stand flat at the mean depth; the volume stays what it was to round-off.
TEST_F(SurfaceRoutingHeadsTest, ClosedBasinLevelsOutAtItsMeanDepth) {
  SurfaceDomain d;
  d.rows = 7;
  d.cols = 7;
  d.elevation = [](int, int) { return 50.0; };
  UseDomain(WithRiverGrids(d));
  ASSERT_EQ(Build(Implicit("60", "60", "600", "1e-13")), 0) << Console();
  const auto mound = [](int r, int c) {
    return 40 + 120 * std::exp(-((r - 4) * (r - 4) + (c - 4) * (c - 4)) / 3.0);
  };
  double input = 0;  // m³
  for (int r = 1; r <= 7; ++r)
    for (int c = 1; c <= 7; ++c) input += mound(r, c) / 1000 * 100;

  Step(0, mound);
  EXPECT_GT(model_->LastRoutingStepCount(), 1);
  for (int r = 1; r <= 7; ++r)
    for (int c = 1; c <= 7; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      EXPECT_NEAR(Depth(r, c), Depth(8 - r, c), 1e-12);
      EXPECT_NEAR(Depth(r, c), Depth(r, 8 - c), 1e-12);
      EXPECT_NEAR(Depth(r, c), Depth(c, r), 1e-12);
    }
  // The mound has spread: its top fell, the corners rose.
  EXPECT_LT(Depth(4, 4), 0.16 - 0.01);
  EXPECT_GT(Depth(1, 1), 0.040 + 1e-4);
  EXPECT_NEAR(Volume("SurfStorSiltingUp", Cells::kAll), input, 1e-12 * input);

  for (int k = 1; k < 10; ++k) {
    Step(k, [](int, int) { return 0.0; });
    EXPECT_NEAR(Volume("SurfStorSiltingUp", Cells::kAll), input, 1e-12 * input) << k;
  }
  const double mean = input / (49 * 100);
  for (int r = 1; r <= 7; ++r)
    for (int c = 1; c <= 7; ++c) EXPECT_NEAR(Depth(r, c), mean, 1e-9) << r << "," << c;
  EXPECT_EQ(Sum("directflow"), 0);
}

// A ripple of 1e-4 of a uniform depth of 0.1 m on flat ground, cells of 10 m along the
// rows and 20 m along the columns: cos(π(i - 1/2)/8) over 8 cells, the slowest mode of a
// closed basin (wavelength λ = 16 cells), uniform across. Each routing step of Δt = 600 s
// multiplies its amplitude by 1/(1 + 4·a·Δt/(Δx·Δy)·sin²(π/16)) with a = (Δy/Δx)·k_st·depth
// along the rows and (Δx/Δy)·k_st·depth along the columns, k_st = 12.
TEST_F(SurfaceRoutingHeadsTest, RippleDecaysByTheFactorOfTheImplicitScheme) {
  const double depth = 0.1;
  const double ripple = 1e-4 * depth;
  const double dx = 10;
  const double dy = 20;
  const double dt = 600;
  const double sine = std::sin(kPi / 16);
  struct Case {
    const char* name;
    bool alongRows;
    double a;
  } cases[] = {
      {"along the rows", true, dy / dx * 12 * depth},
      {"along the columns", false, dx / dy * 12 * depth},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SurfaceDomain d;
    d.rows = k.alongRows ? 3 : 8;
    d.cols = k.alongRows ? 8 : 3;
    d.elevation = [](int, int) { return 0.0; };
    d.cellSizeX = [dx](int, int) { return dx; };
    d.cellSizeY = [dy](int, int) { return dy; };
    UseFreshDomain(WithRiverGrids(d));
    ASSERT_EQ(Build(Implicit("10", "600", "600", "1e-15")), 0) << Console();
    const bool rows = k.alongRows;
    const auto mode = [rows](int r, int c) { return std::cos(kPi * ((rows ? c : r) - 0.5) / 8); };
    // The ripple's amplitude: the projection of the depths onto the mode.
    const auto amplitude = [&] {
      double num = 0;
      double den = 0;
      for (int r = 1; r <= d.rows; ++r)
        for (int c = 1; c <= d.cols; ++c) {
          num += (Depth(r, c) - depth) * mode(r, c);
          den += mode(r, c) * mode(r, c);
        }
      return num / den;
    };
    const double factor = 1 / (1 + 4 * k.a * dt / (dx * dy) * sine * sine);
    double expected = ripple;
    for (int step = 0; step < 3; ++step) {
      Step(step,
           [&](int r, int c) { return step == 0 ? (depth + ripple * mode(r, c)) * 1000 : 0.0; });
      EXPECT_EQ(model_->LastRoutingStepCount(), 1);
      expected *= factor;
      EXPECT_NEAR(amplitude(), expected, 1e-3 * expected) << step;
      // Uniform across the ripple.
      for (int r = 1; r <= d.rows; ++r)
        for (int c = 1; c <= d.cols; ++c)
          EXPECT_NEAR(Depth(r, c), rows ? Depth(1, c) : Depth(r, 1), 1e-13);
    }
  }
}

//   column 1 2 3
//   row 1   . . .     a plane of 10 rows of 10 m falling 0.1 m per row, rain of 36 mm/h
//   ...                (1e-5 m/s) on it, one routing step of 60 s per sub-step
//   row 10  . . .
//   row 11  R R R     river
// Once every step repeats the last, each row passes on the rain of all rows above it:
// the south face of row r carries i·A·r = 1e-3·r m³/s, the river cells take the rain of
// the whole plane, 6 mm each per sub-step, and no water crosses between columns.
TEST_F(SurfaceRoutingHeadsTest, TiltedPlaneReachesTheSteadyFlux) {
  SurfaceDomain d;
  d.rows = 11;
  d.cols = 3;
  d.elevation = [](int r, int) { return 100 - 0.1 * r; };
  d.river = [](int r, int) { return r == 11; };
  UseDomain(WithRiverGrids(d));
  ASSERT_EQ(Build(Implicit("1", "60", "60")), 0) << Console();
  const auto rain = [](int r, int) { return r <= 10 ? 0.6 : 0.0; };
  for (int k = 0; k < 400; ++k) Step(k, rain);
  for (int r = 1; r <= 10; ++r)
    for (int c = 1; c <= 3; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      EXPECT_NEAR(FaceFlux(r, c, 5), 1e-3 * r, 1e-9 * r);
      EXPECT_NEAR(FaceFlux(r, c, 3), 0, 1e-12);
      // Row r's north face carries what row r - 1's south face does.
      EXPECT_NEAR(FaceFlux(r, c, 1), 1e-3 * (r - 1), 1e-9 * r);
    }
  for (int c = 1; c <= 3; ++c) {
    EXPECT_NEAR(TableGrid("directflow")[11][c], 6, 1e-6) << c;
    EXPECT_NEAR(FaceFlux(11, c, 1), 1e-2, 1e-8) << c;  // the river's north face
  }
  EXPECT_EQ(Sum("directflow", Cells::kLand), 0);
  EXPECT_EQ(Sum("SurfStorSiltingUp", Cells::kRiver), 0);
}

//   column 1 2 3 4 | 5 6 7 8
//   row 1   R . . . | . . . .    sub-basin 1 (columns 1-4) with a river in column 1,
//   ...             |            sub-basin 2 (columns 5-8) without river cells; the ground
//   row 6   R . . . | . . . .    falls towards the west
// The land's water plus what the river cells received stays the rain that fell, to
// round-off, in volumes also where the cells differ in size, and also when a river cell
// lies outside the sub-basins (it keeps what flows into it). With switch 3 no face
// between the sub-basins carries water and sub-basin 2 keeps all its rain; with switch 1
// its water crosses to the river of sub-basin 1. No land cell gets "directflow".
TEST_F(SurfaceRoutingHeadsTest, RiversTakeWhatTheSurfaceLoses) {
  struct Case {
    const char* name;
    const char* moduleSwitch;
    bool varyingCells;
    bool riverOutside;  // the river cell in row 6 lies outside the sub-basins
  } cases[] = {
      {"switch 1", "1", false, false},
      {"switch 3", "3", false, false},
      {"switch 1, cells of varying size", "1", true, false},
      {"switch 1, a river cell outside the sub-basins", "1", false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SurfaceDomain d;
    d.rows = 6;
    d.cols = 8;
    d.zone = [](int, int c) { return c <= 4 ? 1.0 : 2.0; };
    d.elevation = [](int r, int c) { return 100 + 0.2 * c + 0.03 * ((r * 7 + c * 3) % 5); };
    d.river = [](int, int c) { return c == 1; };
    d.landUse = [](int r, int c) { return 1.0 + (r + c) % 3; };
    if (k.riverOutside) {
      d.subbasin = [](int r, int c) {
        return r == 6 && c == 1 ? kSurfaceNodata : c <= 4 ? 1.0 : 2.0;
      };
    }
    if (k.varyingCells) {
      d.cellSizeX = [](int, int c) { return 8.0 + c; };
      d.cellSizeY = [](int r, int) { return 12.0 - r; };
    }
    UseFreshDomain(WithRiverGrids(d));
    SurfaceSection section = Implicit("15", "60", "300", "1e-10");
    section.moduleSwitch = k.moduleSwitch;
    ASSERT_EQ(Build(section, 2), 0) << Console();
    double input[3] = {};  // m³, all and per sub-basin
    double delivered = 0;
    for (int step = 0; step < 6; ++step) {
      const double mm = step < 3 ? 4.0 : 0.0;
      const auto rain = [&](int r, int c) { return d.river(r, c) ? 0.0 : mm * (1 + 0.1 * r); };
      const ModelDate date = DateOf(step);
      model_->StartTimeStep(date);
      for (int sub = 0; sub < 2; ++sub) {
        SubStep(step, rain);
        for (int r = 1; r <= 6; ++r)
          for (int c = 1; c <= 8; ++c) {
            const double v = rain(r, c) / 1000 * Area(r, c);
            input[0] += v;
            input[c <= 4 ? 1 : 2] += v;
          }
        delivered += Volume("directflow", Cells::kRiver);
        EXPECT_EQ(Sum("directflow", Cells::kLand), 0);
        EXPECT_NEAR(Volume("SurfStorSiltingUp", Cells::kLand) + delivered, input[0],
                    1e-12 * input[0]);
        if (std::string(k.moduleSwitch) == "3") {
          EXPECT_NEAR(Volume("SurfStorSiltingUp", Cells::kLand, 2), input[2], 1e-12 * input[2]);
          for (int r = 1; r <= 6; ++r) {
            EXPECT_EQ(FaceFlux(r, 4, 3), 0) << r;
            EXPECT_EQ(FaceFlux(r, 5, 7), 0) << r;
          }
        }
      }
      model_->FinishTimeStep(date);
    }
    EXPECT_GT(delivered, 0.2 * input[1]);
    if (std::string(k.moduleSwitch) == "3") {
      EXPECT_LT(delivered, input[1]);
    } else {
      EXPECT_LT(Volume("SurfStorSiltingUp", Cells::kLand, 2), 0.9 * input[2]);
    }
  }
}

// A tracer goes with the water: on the basin of the case above (switch 1), 4 mm of rain
// with a concentration of its own on every land cell, then the water left on the surface
// handed back with its concentration; the mass on the land plus the mass that reached the
// rivers stays the mass that fell, to round-off.
TEST_F(SurfaceRoutingHeadsTest, TracerMassGoesWithTheWater) {
  SurfaceDomain d;
  d.rows = 6;
  d.cols = 8;
  d.zone = [](int, int c) { return c <= 4 ? 1.0 : 2.0; };
  d.elevation = [](int r, int c) { return 100 + 0.2 * c + 0.03 * ((r * 7 + c * 3) % 5); };
  d.river = [](int, int c) { return c == 1; };
  UseDomain(WithRiverGrids(d));
  ASSERT_EQ(Build(Implicit("15", "60", "300", "1e-10"), 1, 1), 0) << Console();
  const GridMatrix incoming = TableGrid("_CONC_QD_1_");
  const GridMatrix left = TableGrid("concstor_tracer_1_SiltingUpModel");
  const GridMatrix storage = TableGrid("SurfStorSiltingUp");
  const GridMatrix directflow = TableGrid("directflow");
  double fallen = 0;  // m³ times concentration
  for (int r = 1; r <= 6; ++r)
    for (int c = 2; c <= 8; ++c) {
      incoming[r][c] = 1 + (r * c) % 5;
      fallen += incoming[r][c] * 4.0 / 1000 * 100;
    }
  double delivered = 0;
  for (int k = 0; k < 5; ++k) {
    if (k > 0)
      for (int r = 1; r <= 6; ++r)
        for (int c = 2; c <= 8; ++c) incoming[r][c] = left[r][c];
    Step(k, [k](int, int c) { return k == 0 && c > 1 ? 4.0 : 0.0; });
    double onLand = 0;
    for (int r = 1; r <= 6; ++r) {
      delivered += incoming[r][1] * directflow[r][1] / 1000 * 100;
      for (int c = 2; c <= 8; ++c) onLand += left[r][c] * storage[r][c] / 1000 * 100;
    }
    EXPECT_NEAR(onLand + delivered, fallen, 1e-12 * fallen) << k;
  }
  EXPECT_GT(delivered, 0.2 * fallen);
}

// The cases of the face rule, of the routing steps and of the cell classes, on a row of
// cells of 10 m with k_st 12; one routing step of 60 s per sub-step unless a case says
// otherwise.
TEST_F(SurfaceRoutingHeadsTest, FaceRuleStepsAndCellClasses) {
  struct Case {
    const char* name;
    std::vector<double> terrain;  // m, columns 1..n
    std::vector<double> water;    // mm at the start
    SurfaceSection section;
    std::vector<double> expected;  // depth after the sub-step, m
    int iterations;                // head iterations of the step; 0: not checked
  };
  // 50 mm at 100 m between dry cells at 99.9 m and a dry cell at 100.5 m. Both faces
  // of the wet cell take its conductance 12·0.05 = 0.6 (the dry cell west of it as the
  // lower cell beside a higher one, the dry cell east of it as the lower cell of the wet
  // cell's face); the cell above stays dry. Each lower cell drains the depth over its own
  // ground, μ = 0.6·60/100 = 0.36: 0.05/(1 + 2μ) stays, 0.05·μ/(1 + 2μ) reaches each side.
  const double mu = 0.36;
  // Two cells on flat ground at 0.11 and 0.10 m, routing step 0 of S = 1 s in a sub-step
  // of 60 s: a = 2·1.32·1.2/2.52, μ = a·1 s/100 m², the difference falls to 0.01/(1 + 2μ).
  const double a2 = 2 * 1.32 * 1.2 / 2.52;
  const double mu2 = a2 / 100;
  const Case cases[] = {
      {"dry cells beside a wet cell",
       {99.9, 100, 99.9, 100.5},
       {0, 50, 0, 0},
       Implicit("1", "60", "60"),
       {0.05 * mu / (1 + 2 * mu), 0.05 / (1 + 2 * mu), 0.05 * mu / (1 + 2 * mu), 0},
       0},
      {"routing step 0 moves water over the shortest step",
       {100, 100},
       {110, 100},
       Implicit("1", "1", "60"),
       {0.105 + 0.005 / (1 + 2 * mu2), 0.105 - 0.005 / (1 + 2 * mu2)},
       0},
      // Two iterations of the first case leave the heads unconverged; the face flows
      // still move the water from cell to cell.
      {"iteration limit",
       {99.9, 100, 99.9, 100.5},
       {0, 50, 0, 0},
       Implicit("1", "60", "60", "1e-15", "2"),
       {},
       2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SurfaceDomain d;
    d.rows = 1;
    d.cols = static_cast<int>(k.terrain.size());
    const std::vector<double> terrain = k.terrain;
    d.elevation = [terrain](int, int c) { return terrain[static_cast<std::size_t>(c - 1)]; };
    UseFreshDomain(WithRiverGrids(d));
    ASSERT_EQ(Build(k.section), 0) << Console();
    const std::vector<double> water = k.water;
    Step(0, [&](int, int c) { return water[static_cast<std::size_t>(c - 1)]; });
    EXPECT_EQ(model_->LastRoutingStepCount(), 1);
    EXPECT_EQ(model_->LastRoutingStepLength(), 60);
    for (std::size_t c = 0; c < k.expected.size(); ++c)
      EXPECT_NEAR(Depth(1, static_cast<int>(c) + 1), k.expected[c], 1e-12) << c + 1;
    double input = 0;
    for (double w : water) input += w;
    EXPECT_NEAR(Sum("SurfStorSiltingUp"), input, 1e-12 * input);
    if (k.iterations > 0) {
      EXPECT_EQ(model_->LastHeadIterationCount(), k.iterations);
      EXPECT_GT(model_->LastHeadChange(), 1e-6);
    } else {
      EXPECT_LE(model_->LastHeadChange(), 1e-12);
    }
  }
}

//   column 1 2 3
//   row 1   . H .     a held cell ("river_depth" 1.5, "river_width" 0) between a wet
//                     cell and a lower dry one: it keeps its water, passes none, and has
//                     no face flows; the run is warned once
TEST_F(SurfaceRoutingHeadsTest, CellWithARiverGridAtZeroIsHeld) {
  SurfaceDomain d;
  d.rows = 1;
  d.cols = 3;
  d.elevation = [](int, int c) { return 101.0 - c; };
  d.riverDepth = [](int, int c) { return c == 2 ? 1.5 : kSurfaceNodata; };
  d.riverWidth = [](int, int c) { return c == 2 ? 0.0 : kSurfaceNodata; };
  UseDomain(d);
  ASSERT_EQ(Build(Implicit("1", "60", "60")), 0) << Console();
  for (int k = 0; k < 3; ++k) Step(k, [k](int, int c) { return k == 0 ? 10.0 * c : 0.0; });
  for (int c = 1; c <= 3; ++c) EXPECT_NEAR(Depth(1, c), 0.010 * c, 1e-12) << c;
  for (int level = 0; level <= 8; ++level) EXPECT_EQ(FaceFlux(1, 2, level), 0) << level;
  const std::string warning = "1 cells hold values in \"river_depth\" and \"river_width\"";
  const std::string console = Console();
  EXPECT_THAT(console, HasSubstr(warning));
  EXPECT_EQ(console.find(warning), console.rfind(warning));
}

// A head that is no number: with dump mode on, the dump file of the cell in the current
// directory, 59 doubles, as many files as the limit allows; the run ends with 29, or with
// 199 when it is to stop after a dump.
TEST_F(SurfaceRoutingHeadsTest, HeadThatIsNoNumberIsDumped) {
  struct Case {
    const char* name;
    bool dump;
    bool close;
    int maxFiles;
    int files;  // dump files written
    int code;
  } cases[] = {
      {"no dump mode", false, false, 0, 0, exit_codes::kTableEntry},
      {"dump mode, no limit", true, false, 0, 2, exit_codes::kTableEntry},
      {"dump mode, one file", true, false, 1, 1, exit_codes::kTableEntry},
      {"close after the dump", true, true, 0, 2, exit_codes::kCloseAfterDump},
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::filesystem::path dir = std::filesystem::current_path();
  const auto dumps = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".dmp") names.push_back(e.path().filename().string());
    return names;
  };
  const std::string centre = "surfrout_dump_row_2_col_2_iteration_1_2001060100.dmp";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (const std::string& name : dumps()) std::filesystem::remove(dir / name);
    SurfaceDomain d;
    d.elevation = [](int r, int c) { return 100 + r + 0.1 * c; };
    UseFreshDomain(WithRiverGrids(d));
    ASSERT_EQ(Build(Implicit("1", "60", "60")), 0) << Console();
    model_->SetDumpOptions(k.dump, k.close, false, k.maxFiles);
    const std::string before = Console();
    ::testing::internal::CaptureStdout();
    const int code = ExitCodeOf([&] {
      Step(0, [&](int r, int c) { return (r == 2 && c == 2) || (r == 1 && c == 1) ? nan : 5.0; });
    });
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string added = Console().substr(before.size());
    EXPECT_EQ(code, k.code);
    EXPECT_EQ(static_cast<int>(dumps().size()), k.files);
    if (k.code == exit_codes::kCloseAfterDump) {
      const std::string text =
          "\n\n -------- command line option -closeAfterDump active! "
          "---------------------------------------------\n\n a dumpfile has been written and "
          "Hydmo aborts now.\n-------------------------------------------------------------\n\n";
      EXPECT_THAT(added, HasSubstr(text));
      EXPECT_EQ(added.find("closeAfterDump active"), added.rfind("closeAfterDump active"));
    } else {
      EXPECT_THAT(added, HasSubstr("FATAL: SurfaceRoutingModel: the water-surface elevation of "
                                   "the cell in row 1, column 1 is not a finite number"));
    }
    if (k.files == 0) {
      EXPECT_EQ(out.find("NaN or Inf found"), std::string::npos);
      continue;
    }
    EXPECT_THAT(out, HasSubstr("NaN or Inf found for HEAD["));
    EXPECT_THAT(out, HasSubstr("] (value: nan) in rank 0\nwriting dump file..."));
    if (k.files < 2) continue;
    // The centre cell's file: its terrain 102.2 m, N 101.2, E 102.3, S 103.2, W 102.1;
    // the neighbours' heads 5 mm over their terrain; land, so nodata in the river grids.
    std::ifstream in(dir / centre, std::ios::binary);
    ASSERT_TRUE(in) << centre;
    std::vector<double> v(60, -1);
    in.read(reinterpret_cast<char*>(&v[1]), 59 * sizeof(double));
    EXPECT_EQ(in.gcount(), 472);
    EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
    const double terrain[5] = {102.2, 101.2, 102.3, 103.2, 102.1};
    EXPECT_EQ(v[1], 60);
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(v[2 + i], terrain[i]) << i;
    for (int i = 0; i < 5; ++i) {
      EXPECT_DOUBLE_EQ(v[6 + i], terrain[i]) << i;
      EXPECT_EQ(v[21 + i], kSurfaceNodata) << i;
      EXPECT_EQ(v[26 + i], kSurfaceNodata) << i;
      if (i > 0) {
        EXPECT_NEAR(v[31 + i], terrain[i] + 0.005, 1e-12) << i;
      }
    }
    EXPECT_TRUE(std::isnan(v[31]));
    EXPECT_TRUE(std::isnan(v[36]));
    EXPECT_TRUE(std::isnan(v[54]));
    EXPECT_EQ(v[52], 10);
    EXPECT_EQ(v[53], 10);
    for (int slot : {37, 42, 47, 58, 59}) EXPECT_EQ(v[slot], 0) << slot;
  }
}

}  // namespace
}  // namespace hydmo::test
